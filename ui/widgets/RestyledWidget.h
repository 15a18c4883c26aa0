#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

// A widget whose style sheet an animation changes on every tick (the connect
// circle's pulsing ring). Setting a style sheet parses it and polishes the
// widget again each time; this widget is instead shown as a given sheet
// would show it, pixel for pixel, while its own style sheet stays as it is:
// each distinct sheet is parsed and polished once, on a stand-in of the same
// class and name that is never shown, and drawn from then on with the
// stand-in's rules. A sheet that is already shown repaints nothing.
//
// Lying on a plain area of one colour (setPlainUnderlay), it also paints
// that colour itself and keeps each look, drawn over it, as a picture: a
// new look is then one copy of pixels, and nothing beneath the widget is
// painted again (a style sheet's rounded shapes are filled span by span,
// which costs the raster engine far more than the copy). The stand-in of a
// look kept as a picture is let go.
class RestyledWidget : public QWidget
{
    // A class of its own: the style sheet style gives a plain QWidget with
    // a styled look a styled background as well, drawn beneath paintEvent.
    Q_OBJECT

public:
    explicit RestyledWidget(QWidget *parent = nullptr);
    ~RestyledWidget() override;

    // Shows the widget as the style sheet `sheet` would; empty: as its own,
    // which also lets the other looks' stand-ins and pictures go.
    void showSheet(const QString &sheet);
    // What is shown: a sheet given to showSheet, or empty for its own.
    const QString &shownSheet() const { return m_shown; }

    // The colour of the plain area the widget lies on, all of it; invalid
    // (the default): the widget is see-through where its look is.
    void setPlainUnderlay(const QColor &colour);

    // How many sheets have stand-ins (a look kept as a picture needs none),
    // and how many looks are kept as pictures (tests).
    int standInCount() const { return int(m_standIns.size()); }
    int keptLooks() const { return int(m_looks.size()); }

    // More distinct sheets than this and the stand-ins and pictures are made afresh.
    static constexpr int kMostStandIns = 256;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *standInFor(const QString &sheet);
    void drawLook(QPainter &painter);

    QString m_shown;
    QHash<QString, std::shared_ptr<QWidget>> m_standIns;
    QColor m_underlay;
    QHash<QString, QImage> m_looks; // by sheet; its own under an empty key
    QSize m_looksSize;
    qreal m_looksRatio = 0;
};
