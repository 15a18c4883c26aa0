#pragma once

#include <QColor>
#include <QGraphicsBlurEffect>
#include <QGraphicsEffect>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <map>

// Graphics effects for widgets whose look under the effect rarely changes:
// the blur or shadow is worked out once and kept, where Qt's own effects
// render the widget offscreen and blur it again on every paint (a blinking
// cursor inside a card with a shadow blurred the whole card twice a second).
//
// Both blur with Qt's own blur (QGraphicsBlurEffect) on a copy a quarter of
// the size in each direction and scale the result back up; for blurs as wide
// as these (tens of pixels) the difference to the eye is none, and the work
// is a small part.

// A blurred copy of a widget whose content changes seldom (a label with a
// picture): blurred when first drawn, and again when the widget's size
// changes or its owner says that what it shows changed.
class CachedBlurEffect : public QGraphicsEffect
{
public:
    explicit CachedBlurEffect(qreal blurRadius, QGraphicsBlurEffect::BlurHints hints = {},
                              QObject *parent = nullptr);

    qreal blurRadius() const { return m_radius; }
    // The widget shows something else now: blurred again when next drawn.
    void contentChanged();
    // How many times the blur has been worked out (tests).
    int blurCount() const { return m_blurs; }

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_radius;
    QGraphicsBlurEffect::BlurHints m_hints;
    QImage m_blurred;
    QSize m_blurredFor; // the widget's size it was made for, device pixels
    QPoint m_offset;    // of m_blurred from the source's top-left, device pixels
    int m_blurs = 0;
};

// A drop shadow behind a widget of fixed outline and see-through (a card
// over a picture): the shadow of the widget as it was first drawn (its
// transparency blurred and filled with the colour) is kept while the
// widget's size stays the same. The widget is drawn through its offscreen
// copy, as under Qt's effect, so it blends with what lies beneath exactly
// as it did (Qt renders that copy on every paint of a widget; only the blur
// is saved).
class CachedShadowEffect : public QGraphicsEffect
{
public:
    CachedShadowEffect(qreal blurRadius, const QPointF &offset, const QColor &color,
                       QObject *parent = nullptr);

    qreal blurRadius() const { return m_radius; }
    QPointF offset() const { return m_shadowOffset; }
    QColor color() const { return m_color; }
    // How many times the shadow has been worked out (tests).
    int shadowCount() const { return m_shadows; }

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_radius;
    QPointF m_shadowOffset;
    QColor m_color;
    QImage m_shadow;   // at a quarter of the size, drawn scaled up
    QSize m_shadowFor; // the widget's size it was made for
    QRectF m_target;   // where it goes, from the source's top-left, device pixels
    int m_shadows = 0;
};

// A drop shadow straight beneath a widget of fixed outline whose blur radius
// an animation moves (the connect circle's glow), drawn as
// QGraphicsDropShadowEffect draws it with no offset, pixel for pixel. The
// radius is taken to the nearest kRadiusStep, and each step's blurred shadow
// is worked out once and kept: an animation between two radii shows a fixed
// set of shadows however long it runs. The effect claims the area of its
// largest radius throughout, so that its area never changes (Qt's effect
// repaints the whole parent widget whenever its radius changes); a new
// radius repaints only where the old or the new shadow shows, and a radius
// that stays within its step repaints nothing. Made with the widget it is
// set on as its parent, it can repaint less than its whole area. The kept
// shadows are dropped when the effect is disabled.
class AnimatedShadowEffect : public QGraphicsEffect
{
    Q_OBJECT
    Q_PROPERTY(qreal blurRadius READ blurRadius WRITE setBlurRadius)

public:
    static constexpr qreal kRadiusStep = 0.5;

    // `largestRadius`: the most the radius is ever set to (the animation's far end).
    AnimatedShadowEffect(qreal blurRadius, qreal largestRadius, const QColor &color,
                         QObject *parent = nullptr);

    // As last set, limited to 0..largestRadius.
    qreal blurRadius() const { return m_radius; }
    void setBlurRadius(qreal radius);
    // The radius drawn: blurRadius() to the nearest step.
    qreal shownRadius() const { return m_step * kRadiusStep; }
    // How many shadows have been worked out, and how many are kept (tests).
    int shadowCount() const { return m_shadows; }
    int keptShadows() const { return int(m_kept.size()); }

    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    struct Shadow
    {
        QImage alpha;  // the blurred shadow's alpha (Format_Alpha8), where it shows
        QPoint offset; // from the widget's top-left, device pixels
        qreal pixelRatio = 1;
        // Where it shows, from the widget's top-left, in the widget's pixels.
        QRect area() const;
    };
    const Shadow *shadowFor(int step, const QRect &device);
    void colourise(const Shadow &shadow);
    // Repaints where the shadow of step `from` or of the current step shows.
    void repaintBetween(int from);

    QPointer<QWidget> m_widget; // the parent, when it is a widget
    qreal m_radius;
    qreal m_largest;
    int m_step = 0;
    // While a shadow is worked out: the radius whose area the effect claims.
    qreal m_padding = -1;
    std::map<int, Shadow> m_kept; // by step
    QSize m_keptFor;              // the widget's device size they were made for
    QImage m_coloured;            // the shadow being drawn, in its colour; reused
    uint m_colourOf[256] = {};    // the colour at each alpha, as Qt's fill makes it
    int m_shadows = 0;
};
