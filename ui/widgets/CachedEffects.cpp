#include "ui/widgets/CachedEffects.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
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
            m_kept.clear();
            m_coloured = QImage();
        }
    });
    setBlurRadius(blurRadius);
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
        (from != 0 && was == m_kept.end()) || (m_step != 0 && now == m_kept.end())) {
        // A shadow not worked out yet: the whole area.
        update();
        return;
    }
    QRect area = widget->rect();
    if (from != 0)
        area |= was->second.area();
    if (m_step != 0)
        area |= now->second.area();
    widget->parentWidget()->update(area.translated(widget->pos()));
}

QRectF AnimatedShadowEffect::boundingRectFor(const QRectF &rect) const
{
    const qreal reach = m_padding >= 0 ? m_padding : m_largest;
    return rect.adjusted(-reach, -reach, reach, reach);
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
    // clear picture, and its alpha blurred.
    QImage copy(source.size(), QImage::Format_ARGB32_Premultiplied);
    copy.setDevicePixelRatio(source.devicePixelRatio());
    copy.fill(0);
    QPainter place(&copy);
    place.setCompositionMode(QPainter::CompositionMode_Source);
    place.drawPixmap(QPointF(0, 0), source);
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

void AnimatedShadowEffect::colourise(const Shadow &shadow)
{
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
}

void AnimatedShadowEffect::draw(QPainter *painter)
{
    if (m_step == 0) {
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
        m_kept.clear();
        m_keptFor = keepable ? device.size() : QSize();
    }
    const Shadow *shadow = shadowFor(m_step, device);
    if (!shadow)
        return;
    if (!shadow->alpha.isNull()) {
        colourise(*shadow);
        const QSize size = shadow->alpha.size();
        painter->setWorldTransform(QTransform());
        painter->drawImage(
            QRectF(QPointF(device.topLeft() + shadow->offset), QSizeF(size) / shadow->pixelRatio), m_coloured,
            QRectF(QPointF(0, 0), QSizeF(size)));
        painter->setWorldTransform(transform);
    }
    if (!keepable)
        m_kept.clear();
    drawSource(painter);
}
