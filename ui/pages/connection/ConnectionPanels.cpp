/*
 * Creates the connection page's two panel cards, both ending 8 pixels above the window's bottom.
 * One is a fixed 419 by 631 left card at x 120. The other is an 861 by 631 right card inside a
 * transparent scroll area 20 pixels from the right edge. The right card keeps its own fixed size
 * instead of following the viewport, so the vertical bar appears only if the card is made taller.
 */
#include "ui/pages/connection/ConnectionPanels.h"

#include "ui/widgets/Theme.h"

#include <QScrollArea>
#include <QWidget>

ConnectionPanels::ConnectionPanels(QWidget *rootFrame, const QSize &windowSize, QObject *parent)
    : QObject(parent)
{
    const int W = windowSize.width();
    const int H = windowSize.height();
    m_left = new QWidget(rootFrame);
    m_left->setObjectName(QStringLiteral("QuorlixConnLeft"));
    m_left->setAttribute(Qt::WA_StyledBackground, true);
    m_left->setStyleSheet(Theme::card(QStringLiteral("QWidget#QuorlixConnLeft")));
    m_left->setFixedSize(419, 631);
    m_left->move(120, H - 8 - 631);

    m_rightScroll = new QScrollArea(rootFrame);
    m_rightScroll->setObjectName(QStringLiteral("QuorlixConnRightScroll"));
    // For a window 1400 by 1000, the area sits at (519, 361): 1400 - 20 - 861 and 1000 - 8 - 631.
    m_rightScroll->setGeometry(W - 20 - 861, H - 8 - 631, 861, 631);
    m_rightScroll->setFrameShape(QFrame::NoFrame);
    m_rightScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rightScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rightScroll->setWidgetResizable(false);
    m_rightScroll->setStyleSheet(
        QStringLiteral("QScrollArea#QuorlixConnRightScroll{ background: transparent; }"
                       "QScrollArea#QuorlixConnRightScroll > QWidget{ background: transparent; }"
                       "QScrollArea#QuorlixConnRightScroll > QWidget > QWidget{ background: transparent; }"));
    QWidget *viewport = m_rightScroll->viewport();
    // The viewport fills nothing itself, so the transparent styles above show the window behind
    // the card.
    viewport->setAutoFillBackground(false);
    viewport->setAttribute(Qt::WA_StyledBackground, true);
    viewport->setStyleSheet(Theme::transparent());

    m_right = new QWidget;
    m_right->setObjectName(QStringLiteral("QuorlixConnRight"));
    m_right->setAttribute(Qt::WA_StyledBackground, true);
    m_right->setStyleSheet(Theme::card(QStringLiteral("QWidget#QuorlixConnRight")));
    m_right->setFixedSize(861, 631);
    m_rightScroll->setWidget(m_right);
}
