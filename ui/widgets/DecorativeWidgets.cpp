/*
 * Paints three decorative widgets with QPainter: a rounded card with a diagonal gradient border, a
 * see-through overlay that sweeps a fading highlight segment along a rounded border, and a small
 * turning busy arc. Each setter stores its value and calls update(), so the next paintEvent reads
 * the members afresh; nothing is kept between paints. The two animated widgets step on a 16 ms
 * QTimer handed to a VisibilityGate through runWhileSeen, and each tick changes one member (a
 * position or an angle) and asks for a repaint.
 */
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/Theme.h"
#include "ui/widgets/VisibilityGate.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Interval shared by both animated widgets, about 60 ticks a second.
constexpr int kTickMs = 16;

// Setters accept any int, so negative widths are clamped to 0 here; a width of 0 gives Qt's
// cosmetic one-pixel pen.
QPen roundPen(const QBrush &brush, qreal width)
{
    return QPen(brush, std::max<qreal>(0, width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

GradientBorderCard::GradientBorderCard(QWidget *parent) : QWidget(parent)
{
    // Corners outside the rounded path stay see-through, and the styled background is off because
    // paintEvent draws the fill itself.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground, false);
}

void GradientBorderCard::setRadius(int radius)
{
    m_radius = radius;
    update();
}

void GradientBorderCard::setBorderWidth(int width)
{
    m_borderWidth = width;
    update();
}

void GradientBorderCard::setFillColor(const QColor &colour)
{
    m_fill = colour;
    update();
}

void GradientBorderCard::setBorderGradient(const QColor &start, const QColor &end, double middleStop)
{
    m_start = start;
    m_end = end;
    m_middleStop = middleStop;
    update();
}

QRectF GradientBorderCard::shapeRect(const QRectF &bounds, int borderWidth)
{
    // With a border of 1 the inset is 0.5, so in a 100 px wide card the pen's centre runs at 0.5
    // and 99.5 and covers whole pixel columns; a border of 4 gives an inset of 2.
    const qreal inset = std::max(0.5, borderWidth / 2.0);
    return bounds.adjusted(inset, inset, -inset, -inset);
}

void GradientBorderCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = shapeRect(QRectF(rect()), m_borderWidth);
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius, Qt::AbsoluteSize);
    // The fill goes first so the border stroke, drawn over it, covers the fill's antialiased edge.
    painter.fillPath(path, m_fill);

    // Stops outside 0..1 would be dropped by the gradient with a warning.
    const double stop = std::clamp(m_middleStop, 0.0, 1.0);
    // Along the diagonal the colour blends from start to end up to `stop` (0.42 by default) and
    // stays the end colour from there to the bottom-right.
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, m_start);
    gradient.setColorAt(stop, m_end);
    gradient.setColorAt(1, m_end);
    painter.setPen(roundPen(gradient, m_borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

AnimatedStrokeBorder::AnimatedStrokeBorder(QWidget *parent) : QWidget(parent)
{
    // The overlay lies over other widgets and must not take their clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { advance(); });
    (new VisibilityGate(this))->runWhileSeen(m_timer);
}

void AnimatedStrokeBorder::setRadius(int radius)
{
    m_radius = radius;
    update();
}

void AnimatedStrokeBorder::setStrokeWidth(int width)
{
    m_strokeWidth = width;
    update();
}

void AnimatedStrokeBorder::setHighlightColor(const QColor &colour)
{
    m_highlight = colour;
    update();
}

void AnimatedStrokeBorder::setSegmentLength(int length)
{
    // At least 20 px long; the speed below is at least 1 px per tick so the segment always moves.
    m_segmentLength = std::max(20, length);
    update();
}

void AnimatedStrokeBorder::setSpeed(int pixelsPerTick)
{
    m_speed = std::max(1, pixelsPerTick);
}

void AnimatedStrokeBorder::advance()
{
    m_position += m_speed;
    // With width 300 and length 120 the position climbs from -120 until it passes 420, when the
    // tail has left the right edge, then restarts with its head at the left edge; while the width
    // is 0 it does not wrap.
    if (width() > 0 && m_position > width() + m_segmentLength)
        m_position = -m_segmentLength;
    update();
}

void AnimatedStrokeBorder::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal h = m_strokeWidth / 2.0;
    const qreal length = m_segmentLength;
    const qreal x0 = m_position;
    const qreal x1 = x0 + length;
    const qreal w = width();
    const qreal ht = height();

    // Lines are centred half a stroke inside the edges, and the clip keeps the straight top and
    // bottom lines from poking past the rounded corners.
    const QRectF r = QRectF(rect()).adjusted(h, h, -h, -h);
    QPainterPath clip;
    clip.addRoundedRect(r, m_radius, m_radius);
    painter.setClipPath(clip);
    if (w < 1 || ht < 1)
        return;

    // The segment fades in while it enters at the left and out while it
    // leaves at the right.
    qreal fade = 1;
    if (x0 < 0) {
        // Entering with length 120 and x0 = -90, x1 is 30 and fade is 0.25, giving alpha 0.4 × 255
        // = 102; full strength is reached once 75 px are in view.
        fade = std::clamp(x1 / std::max<qreal>(length, 1), 0.0, 1.0);
        if (fade <= 0.01)
            return;
    } else if (x1 > w) {
        fade = std::clamp((w - x0) / std::max<qreal>(length, 1), 0.0, 1.0);
        if (fade <= 0.01)
            return;
    }
    QColor colour = m_highlight;
    colour.setAlpha(int(std::min<qreal>(1, fade * 1.6) * 255));
    QColor clear = colour;
    clear.setAlpha(0);

    // Clear at both ends and solid over the middle half: with x0 = 50 and length 120, clear at 50,
    // solid from 80 to 140, clear at 170.
    QLinearGradient gradient(QPointF(x0, 0), QPointF(x1, 0));
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.25, colour);
    gradient.setColorAt(0.75, colour);
    gradient.setColorAt(1, clear);
    const QPen gradientPen = roundPen(gradient, m_strokeWidth);
    painter.setPen(gradientPen);
    // The gradient is horizontal only, so one pen draws matching segments on the top and bottom
    // edges.
    painter.drawLine(QPointF(x0, h), QPointF(x1, h));
    painter.drawLine(QPointF(x0, ht - h), QPointF(x1, ht - h));

    // The side's strength is the lesser of how far the head is past it and how far the tail is
    // short of it, over at most 40 px: side at 299.5, x1 = 319.5, x0 = 199.5 gives min(0.5, 1) =
    // 0.5.
    const qreal ramp = std::max<qreal>(std::min<qreal>(length, 40), 1);
    const qreal k = m_radius - h;
    // The rounded corners are quarter arcs in d × d boxes, k being the corner radius at the
    // stroke's centre line; with k of 0 or less only the straight side is lit.
    const qreal d = 2 * k;
    // A side is lit with a solid pen whose strength ramps up as the segment
    // reaches it and down as it leaves.
    auto sidePen = [&](qreal f) {
        QColor side = m_highlight;
        side.setAlpha(int(std::min<qreal>(1, fade * f * 1.6) * 255));
        return roundPen(side, m_strokeWidth);
    };

    const qreal right = w - h;
    if (x1 > right && x0 < right) {
        const qreal f =
            std::min(std::clamp((x1 - right) / ramp, 0.0, 1.0), std::clamp((right - x0) / ramp, 0.0, 1.0));
        if (f > 0.01) {
            painter.setPen(sidePen(f));
            painter.drawLine(QPointF(right, h), QPointF(right, ht - h));
            if (k > 0) {
                // Top-right corner spans 0° to 90°, bottom-right 270° to 360°.
                painter.drawArc(QRectF(right - d, h, d, d), 0 * 16, 90 * 16);
                painter.drawArc(QRectF(right - d, ht - h - d, d, d), 270 * 16, 90 * 16);
            }
            painter.setPen(gradientPen);
        }
    }
    if (h > x0 && h < x1) {
        const qreal f =
            std::min(std::clamp((x1 - h) / ramp, 0.0, 1.0), std::clamp((h - x0) / ramp, 0.0, 1.0));
        if (f > 0.01) {
            painter.setPen(sidePen(f));
            painter.drawLine(QPointF(h, h), QPointF(h, ht - h));
            if (k > 0) {
                // Top-left corner spans 90° to 180°, bottom-left 180° to 270°.
                painter.drawArc(QRectF(h, h, d, d), 90 * 16, 90 * 16);
                painter.drawArc(QRectF(h, ht - h - d, d, d), 180 * 16, 90 * 16);
            }
            painter.setPen(gradientPen);
        }
    }
}

ConsoleSpinner::ConsoleSpinner(QWidget *parent) : QWidget(parent)
{
    setFixedSize(34, 34);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(Theme::transparent());
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { advance(); });
    (new VisibilityGate(this))->runWhileSeen(&m_timer);
}

void ConsoleSpinner::advance()
{
    // Six degrees a tick is one turn in 60 ticks, about 0.96 s; fmod keeps the angle within 0 to
    // 360.
    m_angle = std::fmod(m_angle + 6, 360.0);
    update();
}

void ConsoleSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset is half the 2.87 pen plus 1, so the ring's outer edge sits one pixel inside the
    // widget.
    const QRectF r(2.435, 2.435, width() - 4.87, height() - 4.87);
    const qreal penWidth = 2.87;

    painter.setBrush(Qt::NoBrush);
    painter.setPen(roundPen(QColor(QX_BORDER), penWidth));
    painter.drawEllipse(r);

    const QPointF centre(width() / 2.0, height() / 2.0);
    // Rotation is about the widget's centre rather than its top-left.
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.translate(-centre);

    painter.setPen(roundPen(Theme::colour(QX_BLACK, 64), penWidth));
    // A dark copy 2 px lower is drawn first as a shadow; the negative span makes both arcs run
    // clockwise from 12 to 3 o'clock before rotation.
    painter.drawArc(r.translated(0, 2), 90 * 16, -90 * 16);
    painter.setPen(roundPen(QColor(QX_ACCENT), penWidth));
    painter.drawArc(r, 90 * 16, -90 * 16);
}
