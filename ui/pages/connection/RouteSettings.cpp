/*
 * Builds the "Route setting" button on the right panel and the popup it opens: a dimming overlay
 * over the whole window, with a full-size backdrop button behind a shadowed panel holding two
 * switches and TCP and UDP route counters. The button toggles the overlay, and a click on the
 * backdrop hides it. Each counter arrow calls a RouteDiagram increment or decrement function with
 * both value labels and the diagram state held in m_diagram, so the counters and the route diagram
 * stay tied together.
 */
#include "ui/pages/connection/RouteSettings.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/Theme.h"

#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

using PageLooks::interFont;
using PageLooks::styled;

namespace {

using Language::windowText;

// adjustSize sizes the label to its text, so the caller gives only the top-left point.
QLabel *caption(QWidget *parent, const char *name, const QString &text, const QPoint &at)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(interFont(14, 400));
    l->setStyleSheet(
        QStringLiteral("color: " QX_WHITE ";background: transparent;text-transform: capitalize;"));
    l->adjustSize();
    l->move(at);
    return l;
}

// A 16x16 icon-only button, kept transparent and borderless on hover as well.
QPushButton *arrow(QWidget *parent, const char *icon, const QPoint &at)
{
    auto *b = new QPushButton(parent);
    b->setFixedSize(16, 16);
    b->move(at);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setIcon(QIcon(QLatin1String(icon)));
    b->setIconSize(QSize(16, 16));
    b->setStyleSheet(QStringLiteral("QPushButton {  background: transparent;  border: "
                                    "none;}QPushButton:hover {  background: transparent;}"));
    return b;
}

} // namespace

RouteSettings::RouteSettings(QWidget *rightPanel, QWidget *rootFrame, const QSize &windowSize,
                             const RouteDiagramState &diagram, QObject *parent)
    : QObject(parent), m_diagram(diagram)
{
    m_button = new QPushButton(windowText("Route setting"), rightPanel);
    m_button->setObjectName(QStringLiteral("RouteSettingButton"));
    // 145 px wide with its right edge at 841, wider to the left when the
    // text needs it, so that it is never cut.
    const int textWidth = QFontMetrics(interFont(14, 600)).horizontalAdvance(m_button->text());
    // 44 px left padding for the icon, then the text, 14 px right padding and 4 px slack, with 145
    // at the least; a 120 px text gives 182, and x = 841 - 182 = 659.
    const int buttonWidth = std::max(145, 44 + textWidth + 14 + 4);
    m_button->setGeometry(696 + 145 - buttonWidth, 250, buttonWidth, 36);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFlat(false);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAttribute(Qt::WA_StyledBackground, true);
    m_button->setFont(interFont(14, 600));
    m_button->setStyleSheet(
        QStringLiteral("QPushButton#RouteSettingButton {  background-color: transparent;  border-radius: "
                       "18px;  border: 1px solid " QX_BORDER ";  color: " QX_WHITE
                       ";  padding-left: 44px;  padding-right: 14px;  text-align: "
                       "left;}QPushButton#RouteSettingButton:hover {  background-color: " QX_RAISED ";}"));
    auto *icon = new QLabel(m_button);
    icon->setObjectName(QStringLiteral("RouteSettingIcon"));
    icon->setFixedSize(16, 16);
    icon->move(16, 10);
    icon->setStyleSheet(Theme::transparent());
    icon->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A 13x13 pixmap inside the 16x16 label.
    PageLooks::setScaledPixmap(icon, QStringLiteral(":/icons/route-setting.png"), QSize(13, 13));

    // Parented to the root frame and sized to the whole window, so the 60% black dims everything
    // behind the panel.
    m_overlay = styled(
        rootFrame, "RouteSettingsOverlay",
        QStringLiteral("QWidget#RouteSettingsOverlay {  background-color: rgba(" QX_BLACK_RGB ", 0.60);}"));
    m_overlay->setGeometry(0, 0, windowSize.width(), windowSize.height());
    // A full-size button that takes clicks outside the panel; it is lowered below the panel after
    // the build.
    m_backdrop = new QPushButton(m_overlay);
    m_backdrop->setObjectName(QStringLiteral("RouteSettingsBackdrop"));
    m_backdrop->setFlat(true);
    m_backdrop->setStyleSheet(
        QStringLiteral("QPushButton#RouteSettingsBackdrop {  background: transparent;  border: none;}"));
    m_backdrop->setGeometry(0, 0, windowSize.width(), windowSize.height());

    // Style sheets have no shadows (Qt warns about "box-shadow" on every
    // polish), so the panel's shadow is a graphics effect.
    m_panel =
        styled(m_overlay, "RouteSettingsPanel",
               QStringLiteral(
                   "QWidget#RouteSettingsPanel {  background-color: " QX_RAISED ";  border-radius: 14px;  "
                   "padding-top: 10px;  padding-right: 20px;  padding-bottom: 20px;  padding-left: "
                   "20px;}"));
    // 329x240 with its right edge 40 px inside the window's right edge: a 1200-wide window puts it
    // at x 831.
    m_panel->setGeometry(windowSize.width() - 40 - 329, 479, 329, 240);
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setOffset(0, 9);
    shadow->setBlurRadius(20);
    shadow->setColor(Theme::colour(QX_BACKGROUND, 77));
    m_panel->setGraphicsEffect(shadow);
    buildPanel();

    const int max = RouteDiagram::kMaxRoutes;
    // Each lambda runs with this object as the connection's context, so the connection goes away
    // when the object is destroyed.
    connect(m_tcpUp, &QPushButton::clicked, this,
            [this, max] { RouteDiagram::incrementTcpRoutes(m_tcpValue, m_udpValue, max, m_diagram); });
    connect(m_tcpDown, &QPushButton::clicked, this,
            [this] { RouteDiagram::decrementTcpRoutes(m_tcpValue, m_udpValue, m_diagram); });
    connect(m_udpUp, &QPushButton::clicked, this,
            [this, max] { RouteDiagram::incrementUdpRoutes(m_tcpValue, m_udpValue, max, m_diagram); });
    connect(m_udpDown, &QPushButton::clicked, this,
            [this] { RouteDiagram::decrementUdpRoutes(m_tcpValue, m_udpValue, m_diagram); });

    // The backdrop goes below the panel, so clicks on the panel reach the panel and not the
    // backdrop.
    m_backdrop->lower();
    m_panel->raise();
    m_overlay->hide();
    connect(m_button, &QPushButton::clicked, this, &RouteSettings::toggleRouteSettings);
    // The backdrop hides the overlay directly, without going through toggleRouteSettings.
    connect(m_backdrop, &QPushButton::clicked, m_overlay, &QWidget::hide);
}

void RouteSettings::buildPanel()
{
    caption(m_panel, "RouteSettingsLocalLabel", windowText("Use Local Routes First"), QPoint(20, 25));
    buildSwitch("RouteSettingsLocalSwitchTrack", "RouteSettingsLocalSwitchKnob", QX_ACCENT, QX_BACKGROUND, 24,
                true);
    QWidget *sep1 = styled(m_panel, "RouteSettingsSeparator1",
                           QStringLiteral("QWidget#RouteSettingsSeparator1 {  background: transparent;  "
                                          "border-bottom: 1px dashed " QX_BORDER ";}"));
    // A transparent 50 px tall box whose dashed bottom border is the visible rule at y 59; made
    // after the switch and over it, so it passes mouse events through.
    sep1->setGeometry(20, 10, 289, 50);
    sep1->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    caption(m_panel, "RouteSettingsIPv6Label", windowText("Prefer IPv6 Routes"), QPoint(20, 75));
    buildSwitch("RouteSettingsIPv6SwitchTrack", "RouteSettingsIPv6SwitchKnob", QX_BORDER, QX_RAISED, 74,
                false);
    QWidget *sep2 = styled(m_panel, "RouteSettingsSeparator2",
                           QStringLiteral("QWidget#RouteSettingsSeparator2 {  background: transparent;  "
                                          "border-bottom: 1px dashed " QX_BORDER ";}"));
    sep2->setGeometry(20, 60, 289, 50);
    sep2->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    caption(m_panel, "RouteSettingsTcpLabel", windowText("TCP Routes"), QPoint(20, 143));
    caption(m_panel, "RouteSettingsUdpLabel", windowText("UDP Routes"), QPoint(175, 143));
    // TCP box at x 20 (135 wide) and UDP box at x 175 (134 wide), both at y 171, starting at 0 and
    // 1.
    buildCounter("RouteSettingsTcpInput", "RouteSettingsTcpValue", QStringLiteral("0"), 20, 135, &m_tcpValue,
                 &m_tcpUp, &m_tcpDown);
    buildCounter("RouteSettingsUdpInput", "RouteSettingsUdpValue", QStringLiteral("1"), 175, 134, &m_udpValue,
                 &m_udpUp, &m_udpDown);
}

QWidget *RouteSettings::buildSwitch(const char *trackName, const char *knobName, const char *trackColour,
                                    const char *knobColour, int y, bool on)
{
    QWidget *track = styled(m_panel, trackName,
                            QStringLiteral("QWidget#%1 {  background-color: %2;  border-radius: 11px;}")
                                .arg(QLatin1String(trackName), QLatin1String(trackColour)));
    // 40x22 with an 11 px radius, so the track's ends are fully round.
    track->setGeometry(269, y, 40, 22);
    const QString knobLook =
        QStringLiteral("QWidget#%1 {  background-color: %2;  border-radius: " QX_PX(QX_BUTTON_RADIUS) ";}");
    QWidget *knob = styled(track, knobName, knobLook.arg(QLatin1String(knobName), QLatin1String(knobColour)));
    knob->setFixedSize(16, 16);
    // The 16 px knob keeps a 3 px margin in the 22 px track: x 21 (40 - 16 - 3) when on, x 3 when
    // off.
    knob->move(on ? 21 : 3, 3);
    return track;
}

QWidget *RouteSettings::buildCounter(const char *boxName, const char *valueName, const QString &value, int x,
                                     int width, QLabel **valueLabel, QPushButton **up, QPushButton **down)
{
    QWidget *box = styled(m_panel, boxName,
                          QStringLiteral("QWidget#%1 {  background-color: " QX_PANEL
                                         ";  border-radius: " QX_PX(QX_BUTTON_RADIUS) ";}")
                              .arg(QLatin1String(boxName)));
    box->setGeometry(x, 171, width, 48);
    auto *label = new QLabel(value, box);
    label->setObjectName(QLatin1String(valueName));
    label->setFont(interFont(14, 400));
    label->setStyleSheet(Theme::text(QX_WHITE));
    // Leaves the right 30 px for the arrows, which sit at width - 26 and end 10 px before the
    // box's right edge.
    label->setGeometry(0, 0, width - 30, 48);
    label->setAlignment(Qt::AlignCenter);
    *valueLabel = label;
    *up = arrow(box, ":/icons/caret-up-1.png", QPoint(width - 26, 6));
    *down = arrow(box, ":/icons/caret-up-2.png", QPoint(width - 26, 26));
    return box;
}

void RouteSettings::toggleRouteSettings()
{
    // isHidden reflects only the overlay's own hide or show, so the toggle does not depend on
    // whether its ancestors are visible.
    const bool wasVisible = !m_overlay->isHidden();
    m_overlay->setVisible(!wasVisible);
    // Raised on showing so it covers siblings under the root frame that were added after it.
    if (!wasVisible)
        m_overlay->raise();
}
