#include "ui/widgets/RestyledWidget.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

RestyledWidget::RestyledWidget(QWidget *parent) : QWidget(parent)
{
    // The background is drawn by paintEvent below, as a styled background
    // would draw it, from this widget's rules or a stand-in's.
    setAttribute(Qt::WA_StyledBackground, false);
}

RestyledWidget::~RestyledWidget() = default;

void RestyledWidget::showSheet(const QString &sheet)
{
    if (sheet == m_shown)
        return;
    m_shown = sheet;
    if (sheet.isEmpty()) {
        m_standIns.clear();
        m_looks.clear();
    }
    update();
}

void RestyledWidget::setPlainUnderlay(const QColor &colour)
{
    m_underlay = colour;
    m_looks.clear();
    // Painting every pixel itself, it asks for nothing beneath to be painted.
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

QWidget *RestyledWidget::standInFor(const QString &sheet)
{
    if (const auto found = m_standIns.constFind(sheet); found != m_standIns.constEnd())
        return found->get();
    if (m_standIns.size() >= kMostStandIns)
        m_standIns.clear();
    // Without a parent: a stand-in is no part of any window, and its name
    // is free for the sheet's selectors to match.
    auto standIn = std::make_shared<QWidget>();
    standIn->setObjectName(objectName());
    standIn->setAttribute(Qt::WA_StyledBackground, true);
    standIn->setAttribute(Qt::WA_DontShowOnScreen, true);
    standIn->setStyleSheet(sheet);
    standIn->resize(size());
    standIn->ensurePolished();
    m_standIns.insert(sheet, standIn);
    return standIn.get();
}

void RestyledWidget::changeEvent(QEvent *event)
{
    // Its own look is kept by its sheet's text as well; a new palette or
    // font could change it too.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        m_looks.clear();
    QWidget::changeEvent(event);
}

void RestyledWidget::drawLook(QPainter &painter)
{
    // What Qt draws for a widget with a styled background: the style's
    // widget primitive, with this widget's state and size.
    QStyleOption option;
    option.initFrom(this);
    QWidget *rules = m_shown.isEmpty() ? this : standInFor(m_shown);
    rules->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, rules);
}

void RestyledWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_underlay.isValid()) {
        drawLook(painter);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (size() != m_looksSize || ratio != m_looksRatio) {
        m_looks.clear();
        m_looksSize = size();
        m_looksRatio = ratio;
    }
    if (m_looks.size() >= kMostStandIns)
        m_looks.clear();
    // Its own look goes by its sheet's text, so a new sheet is drawn anew.
    const QString key = m_shown.isEmpty() ? QLatin1Char('\n') + styleSheet() : m_shown;
    QImage &look = m_looks[key];
    if (look.isNull()) {
        // The plain area, then the look over it: the very operations that
        // painted the widget where it lies.
        look = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        look.setDevicePixelRatio(ratio);
        look.fill(m_underlay);
        QPainter onLook(&look);
        drawLook(onLook);
        onLook.end();
        // The picture is what the stand-in was for.
        m_standIns.remove(m_shown);
    }
    painter.drawImage(QPoint(0, 0), look);
}
