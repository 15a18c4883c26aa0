/*
 * Paints two ring gauges. CircularGauge draws a track and a value arc and repaints only when its
 * value or accent changes. CircularProgressWidget draws a percentage arc with a glow, a head dot
 * whose size follows a pulse, three arcs turned by a rotation, and two text lines; a 16 ms timer
 * run by a VisibilityGate calls updateAnimation, which steps rotation and pulse, while setProgress
 * and setRouteCounts only store and repaint. Painter angles are in sixteenths of a degree, 0 at 3
 * o'clock, positive counter-clockwise.
 */
#include "ui/widgets/Gauges.h"

#include "ui/widgets/Theme.h"
#include "ui/widgets/VisibilityGate.h"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Used when the accent set is not a valid colour.
const QColor kDefaultAccent(0x00, 0xA0, 0xDF);
const QColor kOrange(245, 119, 17);

QColor withAlpha(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// Painter angles are sixteenths of a degree, cut to whole numbers.
int sixteenths(double degrees)
{
    // 12.34° gives 197.44, cut to 197; -45.3° gives -724.8, cut to -724.
    return int(degrees * 16);
}

} // namespace

CircularGauge::CircularGauge(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void CircularGauge::setValue(int value)
{
    // Clamping first means setValue(150) at 100 is no change and emits nothing.
    value = std::clamp(value, 0, 100);
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit valueChanged(m_value);
}

void CircularGauge::setAccentColor(const QColor &colour)
{
    m_accent = colour;
    update();
}

QSize CircularGauge::sizeHint() const
{
    return QSize(160, 160);
}

void CircularGauge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal side = std::min(width(), height());
    QRectF square(0, 0, side, side);
    // A 200 × 160 widget gets a 160 px square centred at x = 20.
    square.moveCenter(QRectF(rect()).center());

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral(QX_RAISED)));
    painter.drawEllipse(square.adjusted(1, 1, -1, -1));

    // 1.355 is half the 2.71 pen, so the pen's outer edge sits side × 0.091 inside the square; a
    // side of 160 gives an inset of 15.915.
    const qreal inset = side * 0.091 + 1.355;
    const QRectF ring = square.adjusted(inset, inset, -inset, -inset);
    painter.setBrush(Qt::NoBrush);
    QPen track(QColor(QStringLiteral(QX_BORDER)), 2.71);
    track.setCapStyle(Qt::RoundCap);
    painter.setPen(track);
    painter.drawEllipse(ring);

    const qreal f = std::clamp(m_value / 100.0, 0.0, 1.0);
    if (f <= 0.001)
        return;
    // Negative means clockwise from 12 o'clock: value 25 gives -90, ending at 3 o'clock.
    const qreal span = -f * 360;
    const QColor accent = m_accent.isValid() ? m_accent : kDefaultAccent;
    // The gradient runs counter-clockwise from the arc's far end, so along
    // the arc it falls from f at 12 o'clock to 0 where the arc ends.
    QConicalGradient gradient(square.center(), span + 90);
    gradient.setColorAt(0, withAlpha(accent, 0));
    // The arc's last 0.15 of a turn (54°) fades from clear to full; an arc shorter than that fades
    // along its whole length. Positions beyond f are never drawn.
    gradient.setColorAt(std::min<qreal>(f, 0.15), accent);
    gradient.setColorAt(1, accent);
    QPen arc(QBrush(gradient), 2.71);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(ring, 90 * 16, sixteenths(span));
}

CircularProgressWidget::CircularProgressWidget(QWidget *parent) : QWidget(parent)
{
    // 244 px square; the glow reaches r + 8 and the largest head halo about r + 10.3, both within
    // the r + 12 half-width.
    setFixedSize(2 * (m_radius + m_thickness), 2 * (m_radius + m_thickness));
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer = new QTimer(this);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, &CircularProgressWidget::updateAnimation);
    (new VisibilityGate(this))->runWhileSeen(m_timer);
}

void CircularProgressWidget::setProgress(int percent)
{
    // Route counts below are stored unclamped.
    m_percent = std::clamp(percent, 0, 100);
    update();
}

void CircularProgressWidget::setRouteCounts(int done, int total)
{
    m_routesDone = done;
    m_routesTotal = total;
    update();
}

int CircularProgressWidget::stageFor(int routesDone)
{
    // 272 is stage 1, 273 stage 2, 544 stage 2, 545 stage 3.
    if (routesDone <= 272)
        return 1;
    if (routesDone > 544)
        return 3;
    return 2;
}

QString CircularProgressWidget::stageLine(int routesDone, int routesTotal)
{
    // stageLine(300, 817) gives "2 / 3  (Routes: 300 / 817)".
    return QStringLiteral("%1 / 3  (Routes: %2 / %3)")
        .arg(stageFor(routesDone))
        .arg(routesDone)
        .arg(routesTotal);
}

void CircularProgressWidget::updateAnimation()
{
    // One degree a tick, a full turn in 360 ticks, about 5.8 s.
    m_rotation += 1;
    if (m_rotation >= 360)
        m_rotation = 0;
    // The steps bounce between 90 and 110, 20 ticks each way, so pulse() swings between 0.9 and
    // 1.1.
    if (m_pulseGrowing) {
        ++m_pulseSteps;
        if (m_pulseSteps >= 110)
            m_pulseGrowing = false;
    } else {
        --m_pulseSteps;
        if (m_pulseSteps <= 90)
            m_pulseGrowing = true;
    }
    update();
}

void CircularProgressWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal r = m_radius;
    const qreal t = m_thickness;
    const QRectF circle(-r, -r, 2 * r, 2 * r);

    painter.setBrush(Qt::NoBrush);
    QPen track(m_trackColor, t);
    track.setCapStyle(Qt::RoundCap);
    painter.setPen(track);
    painter.drawEllipse(QPointF(0, 0), r, r);

    if (m_percent > 0) {
        const double sweep = m_percent * 360.0 / 100.0;
        // On the ring at r the gradient is about 90% of the way to the progress colour, so the arc
        // is mostly that colour with an orange tint toward its inner edge.
        QRadialGradient gradient(QPointF(0, 0), r + 12);
        gradient.setColorAt(0, kOrange);
        gradient.setColorAt(1, m_progressColor);
        QPen arc(QBrush(gradient), t);
        arc.setCapStyle(Qt::RoundCap);

        // Drawn first and 4 px wider, so 2 px of glow shows on each side of the arc.
        QPen glow(Theme::colour(QX_PROGRESS, 100), t + 4);
        glow.setCapStyle(Qt::RoundCap);
        painter.setPen(glow);
        // From 6 o'clock counter-clockwise: 50% sweeps 180° and ends at 12 o'clock, while the head
        // dot is then at 6.
        painter.drawArc(circle, -90 * 16, sixteenths(sweep));
        painter.setPen(arc);
        painter.drawArc(circle, -90 * 16, sixteenths(sweep));

        // The head dot runs clockwise from 12 o'clock while the arc grows
        // counter-clockwise from 6; they meet at a quarter and three quarters.
        const double theta = (sweep - 90) * M_PI / 180.0;
        const QPointF head(std::cos(theta) * r, std::sin(theta) * r);
        // 6.6 px times the pulse, 5.94 to 7.26, with a halo 3 px larger.
        const qreal dot = t * 0.55 * pulse();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::colour(QX_PROGRESS, 150));
        painter.drawEllipse(head, dot + 3, dot + 3);
        painter.setBrush(kOrange);
        painter.drawEllipse(head, dot, dot);
        painter.setBrush(Qt::NoBrush);
    }

    struct Orbit
    {
        double start;
        double span;
        qreal alpha;
        qreal width;
    };
    // Each arc's start adds the rotation, so all three turn counter-clockwise together, fainter
    // and thinner from first to last.
    const Orbit orbits[] = {{-40, 40, 0.45, t * 0.7}, {35, 55, 0.35, t * 0.55}, {110, 35, 0.25, t * 0.45}};
    for (const Orbit &orbit : orbits) {
        QPen pen(withAlpha(m_progressColor, orbit.alpha), orbit.width);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(circle, sixteenths(orbit.start + m_rotation), sixteenths(orbit.span));
    }

    // Text rectangles are laid out in widget coordinates, not the centred ones.
    painter.resetTransform();
    QFont percentFont = font();
    percentFont.setPixelSize(44);
    percentFont.setWeight(QFont::Bold);
    painter.setFont(percentFont);
    painter.setPen(m_textColor);
    // A 50 px box centred 10 px above the middle; the stage line sits in a 20 px box from 25 px
    // below it.
    painter.drawText(QRectF(0, height() / 2.0 - 35, width(), 50), Qt::AlignCenter,
                     QStringLiteral("%1%").arg(m_percent));

    QFont stageFont = font();
    stageFont.setPixelSize(12);
    painter.setFont(stageFont);
    painter.setPen(QColor(QStringLiteral(QX_GAUGE_CAPTION)));
    painter.drawText(QRectF(0, height() / 2.0 + 25, width(), 20), Qt::AlignCenter,
                     stageLine(m_routesDone, m_routesTotal));
}
