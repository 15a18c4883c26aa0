/*
 * Paints one colour over each exposed rectangle and lets clicks through to the widgets beneath.
 */
#include "ui/widgets/PlainBackdrop.h"

#include <QPaintEvent>
#include <QPainter>

PlainBackdrop::PlainBackdrop(const QColor &colour, QWidget *parent) : QWidget(parent), m_colour(colour)
{
    setAttribute(Qt::WA_OpaquePaintEvent, colour.alpha() == 255);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlainBackdrop::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Source mode stores the colour, alpha included, instead of blending it.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &rect : event->region())
        painter.fillRect(rect, m_colour);
}
