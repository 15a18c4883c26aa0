#include "ui/widgets/CachedEffects.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QtMath>

#include <algorithm>
#include <cmath>

// Qt's own blur, as its drop shadow and blur effects use it (exported by Qt
// Widgets for its other modules, not declared in a public header).
Q_DECL_IMPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed = 0);

namespace {

// How much smaller, in each direction, the copy is that gets blurred.
constexpr int kScaleDown = 4;
// Qt's blur effect reaches this many radii beyond what it blurs.
constexpr qreal kBlurReach = 2.5;

QSize scaledDown(const QSize &size)
{
    return QSize(std::max(1, (size.width() + kScaleDown - 1) / kScaleDown),
                 std::max(1, (size.height() + kScaleDown - 1) / kScaleDown));
}

// `small` blurred by QGraphicsBlurEffect with `effectRadius`, on a canvas of
// `canvas` pixels with `small` at `at`; what lies outside `small` counts as
// transparent.
QImage blurredOnCanvas(const QImage &small, const QSize &canvas, const QPoint &at, qreal effectRadius,
                       QGraphicsBlurEffect::BlurHints hints)
{
    QGraphicsScene scene;
    QGraphicsPixmapItem *item = scene.addPixmap(QPixmap::fromImage(small));
    item->setPos(at);
    auto *blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(effectRadius);
    blur->setBlurHints(hints);
    item->setGraphicsEffect(blur);
    QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const QRectF area(QPointF(0, 0), QSizeF(canvas));
    scene.render(&painter, area, area);
    painter.end();
    return out;
}

} // namespace

CachedBlurEffect::CachedBlurEffect(qreal blurRadius, QGraphicsBlurEffect::BlurHints hints, QObject *parent)
    : QGraphicsEffect(parent), m_radius(blurRadius), m_hints(hints)
{}

QRectF CachedBlurEffect::boundingRectFor(const QRectF &rect) const
{
    // As far as QGraphicsBlurEffect reaches, so that the same area is
    // repainted when the widget changes.
    const qreal reach = kBlurReach * m_radius + 1;
    return rect.adjusted(-reach, -reach, reach, reach);
}

void CachedBlurEffect::setExact(bool exact)
{
    if (exact == m_exact)
        return;
    m_exact = exact;
    contentChanged();
}

void CachedBlurEffect::contentChanged()
{
    m_blurred = QImage();
    update();
}

void CachedBlurEffect::draw(QPainter *painter)
{
    if (m_radius < 1) {
        drawSource(painter);
        return;
    }
    if (m_exact) {
        drawExact(painter);
        return;
    }
    const QRect device = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
    if (device.size() != m_blurredFor)
        m_blurred = QImage();
    if (m_blurred.isNull()) {
        // Qt renders a widget anew for every call, so it is asked for only
        // when there is something to blur.
        QPoint at;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, NoPad);
        if (source.isNull())
            return;
        m_blurredFor = device.size();
        const qreal scale = source.devicePixelRatio();
        const QSize small = scaledDown(source.size());
        const QImage copy = source.toImage().scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Blurred as far as the blur reaches, so the result fades at the
        // edges as Qt's does, then cut back to the widget's own rectangle:
        // that is all a widget inside its parent can show.
        const int reach = qCeil((kBlurReach * m_radius * scale + 1) / kScaleDown);
        const QImage blurred = blurredOnCanvas(copy, small + QSize(2 * reach, 2 * reach),
                                               QPoint(reach, reach), m_radius * scale / kScaleDown, m_hints)
                                   .copy(QRect(QPoint(reach, reach), small));
        m_blurred = blurred.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_offset = at - device.topLeft();
        ++m_blurs;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->drawImage(device.topLeft() + m_offset, m_blurred);
    painter->restore();
}

void CachedBlurEffect::drawExact(QPainter *painter)
{
    // As QGraphicsBlurEffect draws (through QPixmapBlurFilter): the widget
    // padded by the blur's reach, in logical pixels, blurred by Qt's blur
    // with 2.5 times the radius, which draws its half-size result scaled up
    // where the widget is. Here it draws into a clear picture that is kept
    // and drawn where the widget is instead: the same pixels, blended over
    // what lies beneath the same way. Painted with a scale (never, for a
    // widget on screen), the blur would be narrower in Qt's; this keeps it
    // as on screen.
    const QSize logical = sourceBoundingRect(Qt::LogicalCoordinates).toAlignedRect().size();
    if (logical != m_blurredFor)
        m_blurred = QImage();
    if (m_blurred.isNull()) {
        QPoint at;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &at, PadToEffectiveBoundingRect);
        if (source.isNull())
            return;
        m_blurredFor = logical;
        m_offset = at;
        QImage image = source.toImage();
        m_blurred = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
        m_blurred.setDevicePixelRatio(image.devicePixelRatio());
        m_blurred.fill(0);
        QPainter blur(&m_blurred);
        if (m_radius <= 1) {
            blur.drawImage(QPointF(0, 0), image);
        } else {
            qt_blurImage(&blur, image, kBlurReach * m_radius,
                         m_hints.testFlag(QGraphicsBlurEffect::QualityHint), false);
        }
        blur.end();
        ++m_blurs;
    }
    painter->drawImage(QPointF(m_offset), m_blurred);
}

void FaintOpacityEffect::draw(QPainter *painter)
{
    if (!shows(opacity()))
        return;
    QGraphicsOpacityEffect::draw(painter);
}

CachedShadowEffect::CachedShadowEffect(qreal blurRadius, const QPointF &offset, const QColor &color,
                                       QObject *parent)
    : QGraphicsEffect(parent), m_radius(blurRadius), m_shadowOffset(offset), m_color(color)
{}

QRectF CachedShadowEffect::boundingRectFor(const QRectF &rect) const
{
    // The same area as QGraphicsDropShadowEffect's.
    return rect.united(rect.translated(m_shadowOffset).adjusted(-m_radius, -m_radius, m_radius, m_radius));
}

void CachedShadowEffect::draw(QPainter *painter)
{
    // Qt keeps the offscreen copy until the widget changes.
    QPoint at;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, NoPad);
    if (source.isNull())
        return;
    const QRect device = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
    // What the widget shows changes (a cursor, a hover); how far it lets the
    // picture beneath through does not, unless its size does.
    if (source.size() != m_shadowFor)
        m_shadow = QImage();
    if (m_shadow.isNull() && m_color.alpha() > 0) {
        m_shadowFor = source.size();
        // The widget a quarter of the size, on a canvas reaching `radius`
        // beyond it: as far as QGraphicsDropShadowEffect's shadow reaches.
        // Only its transparency counts, and a blur this wide leaves nothing
        // of the detail a closer sampling would keep.
        const qreal scale = source.devicePixelRatio();
        const qreal pad = m_radius * scale;
        const QSizeF full = QSizeF(source.size()) + QSizeF(2 * pad, 2 * pad);
        const QSize small(qCeil(full.width() / kScaleDown), qCeil(full.height() / kScaleDown));
        QImage canvas(small, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter place(&canvas);
        place.drawImage(QRectF(QPointF(pad, pad) / kScaleDown, QSizeF(source.size()) / kScaleDown),
                        source.toImage());
        place.end();
        // The drop shadow blurs with its radius as it is; the blur effect's
        // radius reaches 2.5 times as far.
        m_shadow =
            blurredOnCanvas(canvas, small, QPoint(0, 0), m_radius * scale / kBlurReach / kScaleDown, {});
        QPainter tint(&m_shadow);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(m_shadow.rect(), m_color);
        tint.end();
        m_target = QRectF(QPointF(at - device.topLeft()) - QPointF(pad, pad) + m_shadowOffset * scale,
                          QSizeF(small) * kScaleDown);
        ++m_shadows;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    if (!m_shadow.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(m_target.translated(device.topLeft()), m_shadow);
    }
    painter->drawPixmap(at, source);
    painter->restore();
}

AnimatedShadowEffect::AnimatedShadowEffect(qreal blurRadius, qreal largestRadius, const QColor &color,
                                           QObject *parent)
    : QGraphicsEffect(parent), m_widget(qobject_cast<QWidget *>(parent)), m_radius(0),
      m_largest(std::max<qreal>(0, largestRadius))
{
    // The colour a pixel of the shadow gets for each alpha of the blurred
    // picture, made by the very fill QPixmapDropShadowFilter uses (a
    // source-in fill keeps only the alpha of what it fills over).
    QImage ramp(256, 1, QImage::Format_ARGB32_Premultiplied);
    auto *row = reinterpret_cast<uint *>(ramp.scanLine(0));
    for (uint alpha = 0; alpha < 256; ++alpha)
        row[alpha] = alpha << 24;
    QPainter fill(&ramp);
    fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
    fill.fillRect(ramp.rect(), color);
    fill.end();
    const auto *filled = reinterpret_cast<const uint *>(ramp.constScanLine(0));
    std::copy(filled, filled + 256, m_colourOf);

    connect(this, &QGraphicsEffect::enabledChanged, this, [this](bool enabled) {
        if (!enabled) {
            forget();
            m_coloured = QImage();
        }
    });
    setBlurRadius(blurRadius);
}

void AnimatedShadowEffect::forget()
{
    m_kept.clear();
    m_colouredStep = -1;
}

void AnimatedShadowEffect::setOffset(const QPointF &offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    forget();
    updateBoundingRect();
}

void AnimatedShadowEffect::contentChanged()
{
    forget();
    update();
}

void AnimatedShadowEffect::setBlurRadius(qreal radius)
{
    m_radius = std::clamp<qreal>(radius, 0, m_largest);
    const int step = qRound(m_radius / kRadiusStep);
    if (step == m_step)
        return;
    const int from = m_step;
    m_step = step;
    repaintBetween(from);
}

QRect AnimatedShadowEffect::Shadow::area() const
{
    return QRectF(QPointF(offset) / pixelRatio, QSizeF(alpha.size()) / pixelRatio).toAlignedRect();
}

void AnimatedShadowEffect::repaintBetween(int from)
{
    QWidget *widget = m_widget;
    const auto was = m_kept.find(from);
    const auto now = m_kept.find(m_step);
    if (!isEnabled() || !widget || !widget->parentWidget() || widget->graphicsEffect() != this ||
        (castsShadow(from) && was == m_kept.end()) || (castsShadow(m_step) && now == m_kept.end())) {
        // A shadow not worked out yet: the whole area.
        update();
        return;
    }
    QRect area = widget->rect();
    if (castsShadow(from))
        area |= was->second.area();
    if (castsShadow(m_step))
        area |= now->second.area();
    widget->parentWidget()->update(area.translated(widget->pos()));
}

QRectF AnimatedShadowEffect::boundingRectFor(const QRectF &rect) const
{
    // As QGraphicsDropShadowEffect's area for that radius.
    const qreal reach = m_padding >= 0 ? m_padding : m_largest;
    return rect.united(rect.translated(m_offset).adjusted(-reach, -reach, reach, reach));
}

const AnimatedShadowEffect::Shadow *AnimatedShadowEffect::shadowFor(int step, const QRect &device)
{
    const auto kept = m_kept.find(step);
    if (kept != m_kept.end())
        return &kept->second;

    const qreal radius = step * kRadiusStep;
    // The source as QGraphicsDropShadowEffect would be given it at this
    // radius: padded by the radius, in device pixels.
    m_padding = radius;
    QPoint at;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
    m_padding = -1;
    if (source.isNull())
        return nullptr;

    // Then as QPixmapDropShadowFilter::draw works: the source copied into a
    // clear picture at the offset, and its alpha blurred.
    QImage copy(source.size(), QImage::Format_ARGB32_Premultiplied);
    copy.setDevicePixelRatio(source.devicePixelRatio());
    copy.fill(0);
    QPainter place(&copy);
    place.setCompositionMode(QPainter::CompositionMode_Source);
    place.drawPixmap(m_offset, source);
    place.end();
    QImage blurred(copy.size(), QImage::Format_ARGB32_Premultiplied);
    blurred.setDevicePixelRatio(source.devicePixelRatio());
    blurred.fill(0);
    QPainter blur(&blurred);
    qt_blurImage(&blur, copy, radius, false, true);
    blur.end();

    // Kept only where it shows: where its colour at that alpha is not
    // wholly clear (drawing a clear pixel changes nothing).
    const QImage alpha = blurred.convertToFormat(QImage::Format_Alpha8);
    int top = alpha.height(), bottom = -1, left = alpha.width(), right = -1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *row = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            if (m_colourOf[row[x]] == 0)
                continue;
            top = std::min(top, y);
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    Shadow shadow;
    shadow.pixelRatio = source.devicePixelRatio();
    shadow.offset = at - device.topLeft();
    if (bottom >= 0) {
        shadow.alpha = alpha.copy(left, top, right - left + 1, bottom - top + 1);
        shadow.offset += QPoint(left, top);
    }
    ++m_shadows;
    return &m_kept.emplace(step, std::move(shadow)).first->second;
}

void AnimatedShadowEffect::colourise(int step, const Shadow &shadow)
{
    if (step == m_colouredStep)
        return;
    // Into the top-left corner of one picture kept for the largest shadow,
    // rather than a new picture on every paint (fresh memory is dear).
    const QSize size = shadow.alpha.size();
    if (m_coloured.width() < size.width() || m_coloured.height() < size.height())
        m_coloured = QImage(m_coloured.size().expandedTo(size), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        const uchar *alpha = shadow.alpha.constScanLine(y);
        auto *out = reinterpret_cast<uint *>(m_coloured.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            out[x] = m_colourOf[alpha[x]];
    }
    m_colouredStep = step;
}

void AnimatedShadowEffect::draw(QPainter *painter)
{
    if (!castsShadow(m_step)) {
        drawSource(painter);
        return;
    }
    const QTransform transform = painter->worldTransform();
    const QRect device = sourceBoundingRect(Qt::DeviceCoordinates).toAlignedRect();
    const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatio() : 1;
    // Shadows are kept for one size of the widget drawn at whole-pixel
    // places; anything else is worked out for this paint alone.
    const bool keepable = transform.type() <= QTransform::TxTranslate &&
                          transform.dx() == std::floor(transform.dx()) &&
                          transform.dy() == std::floor(transform.dy());
    if (!keepable || device.size() != m_keptFor ||
        (!m_kept.empty() && m_kept.begin()->second.pixelRatio != pixelRatio)) {
        forget();
        m_keptFor = keepable ? device.size() : QSize();
    }
    const Shadow *shadow = shadowFor(m_step, device);
    if (!shadow)
        return;
    if (!shadow->alpha.isNull()) {
        colourise(m_step, *shadow);
        const QSize size = shadow->alpha.size();
        painter->setWorldTransform(QTransform());
        painter->drawImage(
            QRectF(QPointF(device.topLeft() + shadow->offset), QSizeF(size) / shadow->pixelRatio), m_coloured,
            QRectF(QPointF(0, 0), QSizeF(size)));
        painter->setWorldTransform(transform);
    }
    if (!keepable)
        forget();
    drawWidget(painter);
}

void AnimatedShadowEffect::drawWidget(QPainter *painter)
{
    QWidget *widget = m_widget;
    const auto hasEffect = [](const QWidget *child) { return child->graphicsEffect() != nullptr; };
    const QList<QWidget *> inside = widget ? widget->findChildren<QWidget *>() : QList<QWidget *>();
    if (!widget || widget->graphicsEffect() != this ||
        std::none_of(inside.begin(), inside.end(), hasEffect)) {
        drawSource(painter);
        return;
    }
    // Qt draws the widget straight onto the window with a painter of the
    // effect's own, which a child's effect cannot share: painting the window
    // too, the child's painter fails and the child is left out. So the
    // widget is rendered offscreen, as Qt's drop shadow renders it, and
    // drawn over the shadow; but only the part being painted (a moving
    // outline's strips), where Qt's effect renders the whole widget.
    QRegion part(widget->rect());
    const QTransform transform = painter->worldTransform();
    const QRegion clip = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
    const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatio() : 1;
    if (!clip.isEmpty() && transform.type() <= QTransform::TxTranslate && pixelRatio == 1)
        part &= clip.translated(-qRound(transform.dx()), -qRound(transform.dy()));
    if (part.isEmpty())
        return;
    // One rendering of the whole part into a picture of its bounds, kept
    // for the next paint; only the part's own pixels are cleared and copied.
    const QRect bounds = part.boundingRect();
    const QSize size = bounds.size() * pixelRatio;
    if (m_part.width() < size.width() || m_part.height() < size.height())
        m_part = QImage(m_part.size().expandedTo(size), QImage::Format_ARGB32_Premultiplied);
    m_part.setDevicePixelRatio(pixelRatio);
    const auto inPicture = [&](const QRect &rect) {
        return QRect(((rect.topLeft() - bounds.topLeft()) * pixelRatio), rect.size() * pixelRatio);
    };
    for (const QRect &rect : part) {
        const QRect pixels = inPicture(rect);
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            std::fill_n(reinterpret_cast<uint *>(m_part.scanLine(y)) + pixels.left(), pixels.width(), 0u);
    }
    widget->render(&m_part, QPoint(), part, QWidget::DrawChildren);
    for (const QRect &rect : part)
        painter->drawImage(QRectF(rect), m_part, QRectF(inPicture(rect)));
}
