#pragma once

#include <QColor>
#include <QWidget>

// An opaque patch of one colour, laid under an animation that lies on a
// plain area of that colour (the connection page's glowing circle on its
// panel). The pixels are those the area had; but as the patch paints every
// pixel itself, a repaint of the animation stops there instead of painting
// again every widget beneath it, with their rounded backgrounds and
// borders. Lower it beneath its siblings.
class PlainBackdrop : public QWidget
{
    Q_OBJECT

public:
    PlainBackdrop(const QColor &colour, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};
