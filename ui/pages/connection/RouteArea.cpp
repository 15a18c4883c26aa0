/*
 * Builds the right panel's route display: two value cards for estimated ping and packet loss, and
 * a routing diagram of the PC node, relay nodes, latency pills, connector lines and the game node.
 * The constructor builds the cards first and then the diagram, and every diagram widget is
 * recorded in the RouteDiagramState member m_diagram. updateRouteDiagram passes that state with a
 * route count to RouteDiagram::updateRouteDiagram. The second and third routes' widgets are made
 * hidden at the origin, and only their handles are kept in the state. showEstimatedPing,
 * setGameRouteValue and updateRoutingPcIcon change texts and icons after the build and re-centre
 * what moved.
 */
#include "ui/pages/connection/RouteArea.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/Theme.h"

#include <QBitmap>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QWidget>

using PageLooks::interFont;

namespace {

// The texts are the window's: the translation files hold them under
// "MainWindow".
using Language::windowText;

// The pill label's text look; the label's font is also set through setFont before this sheet is
// applied.
const char kPillLabelStyle[] =
    "color: " QX_SOFT ";background: transparent;font-family: " QX_FONT ";font-size: 10px;font-weight: 400;";
const char kCaptionStyle[] = "color: " QX_SOFT ";background: transparent;";
const char kTransparent[] = "background: transparent;";

// Scopes the sheet to the widget's object name ("QWidget#name { ... }") so the rule does not
// cascade into child labels; WA_StyledBackground is what lets a plain QWidget paint the sheet's
// background and border.
QWidget *box(QWidget *parent, const char *name, const char *body, const QRect &geometry)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QStringLiteral("QWidget#%1 {  %2}").arg(QLatin1String(name), QLatin1String(body)));
    w->setGeometry(geometry);
    return w;
}

// Raised, bordered, rounded square; the diagram uses it for every 80x80 relay server node.
QWidget *nodeBox(QWidget *parent, const char *name, const QRect &geometry)
{
    return box(parent, name,
               "background-color: " QX_RAISED
               ";  border-radius: " QX_PX(QX_ROW_RADIUS) ";  border: 1px solid " QX_BORDER ";",
               geometry);
}

// A connector drawn as the top border of a transparent widget; with a height of 1 that border is
// the whole visible line.
QWidget *line(QWidget *parent, const char *name, const QRect &geometry)
{
    return box(parent, name, "background: transparent;  border-top: 1px solid " QX_BORDER ";", geometry);
}

// A latency pill and its centred label.
QWidget *pill(QWidget *parent, const char *name, const char *labelName, const QString &text,
              const QRect &geometry, QLabel **labelOut = nullptr)
{
    QWidget *w = box(parent, name,
                     "background-color: " QX_RAISED
                     ";  border-radius: " QX_PX(QX_PANEL_RADIUS) ";  border: 1px solid " QX_BORDER ";",
                     geometry);
    auto *label = new QLabel(text, w);
    label->setObjectName(QLatin1String(labelName));
    // The label covers the whole pill, which is 54x24 at every call in this file, so centred text
    // sits in the middle of the pill.
    label->setGeometry(0, 0, 54, 24);
    label->setFont(interFont(7, 400));
    label->setStyleSheet(QLatin1String(kPillLabelStyle));
    label->setAlignment(Qt::AlignCenter);
    // Optional, so that callers can keep the label and rewrite its text later, as
    // showEstimatedPing does with the first pill's label.
    if (labelOut)
        *labelOut = label;
    return w;
}

// No geometry is set here; each caller places the caption itself, and some also replace the
// alignment.
QLabel *caption(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(interFont(12, 400));
    label->setStyleSheet(QLatin1String(kCaptionStyle));
    // Left of its place in every language: a translated caption is drawn
    // right-to-left, which would mirror a plain left.
    label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    return label;
}

QLabel *iconLabel(QWidget *parent, const char *name, const QSize &size, const QPixmap &pixmap)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedSize(size);
    label->setStyleSheet(QLatin1String(kTransparent));
    PageLooks::setScaledPixmap(label, pixmap, size);
    return label;
}

// (25, 24) centres the 30x31 icon in an 80x80 node: (80-30)/2 = 25 and (80-31)/2 = 24 after
// rounding down.
QLabel *serverIcon(QWidget *node, const char *name, const QPixmap &pixmap)
{
    QLabel *label = iconLabel(node, name, QSize(30, 31), pixmap);
    label->move(25, 24);
    return label;
}

// Left at the origin; the callers move the visible logos themselves.
QLabel *relayLogo(QWidget *parent, const char *name, const QPixmap &pixmap)
{
    return iconLabel(parent, name, QSize(14, 12), pixmap);
}

} // namespace

// The cards must exist first: buildDiagram ends with showEstimatedPing(0), which writes into
// m_pingValue and re-centres it against m_pingUnit.
RouteArea::RouteArea(QWidget *rightPanel, QScrollArea *rightScroll, QObject *parent) : QObject(parent)
{
    buildRouteCards(rightPanel);
    buildDiagram(rightPanel, rightScroll);
}

void RouteArea::buildRouteCards(QWidget *panel)
{
    m_routeArea = new QWidget(panel);
    m_routeArea->setObjectName(QStringLiteral("GameRouteArea"));
    // 861 wide, matching the panel width that buildDiagram falls back to when there is no panel.
    m_routeArea->setGeometry(0, 0, 861, 234);
    m_routeArea->setAttribute(Qt::WA_StyledBackground, true);
    // Together with the alpha-0 background below, nothing is painted behind the cards, so the
    // panel shows through the area.
    m_routeArea->setAttribute(Qt::WA_TranslucentBackground, true);
    m_routeArea->setAutoFillBackground(false);
    m_routeArea->setAttribute(Qt::WA_NoSystemBackground, true);
    m_routeArea->setStyleSheet(QStringLiteral("background-color: rgba(" QX_BLACK_RGB ", 0);"));

    auto *title = new QLabel(windowText("Game route"), m_routeArea);
    title->setObjectName(QStringLiteral("GameRouteTitle"));
    title->move(20, 20);
    title->setFont(interFont(16, 600));
    title->setStyleSheet(Theme::text(QX_WHITE));

    const QString valueStyle = Theme::text(QX_ACCENT, 32, 600);
    const QString subtitleStyle = Theme::text(QX_MUTED);

    // Two 396-wide cards at x 20 and 445: the first ends at 416, leaving a 29 px gap, and the
    // second ends at 841, leaving a 20 px margin inside 861.
    QWidget *pingCard = box(m_routeArea, "GameRoutePingCard",
                            "background-color: " QX_RAISED ";  border-radius: " QX_PX(QX_ROW_RADIUS) ";",
                            QRect(20, 84, 396, 130));
    m_pingValue = new QLabel(QStringLiteral("0"), pingCard);
    m_pingValue->setObjectName(QStringLiteral("GameRoutePingValue"));
    m_pingValue->setFont(interFont(32, 600));
    m_pingValue->setStyleSheet(valueStyle);
    m_pingUnit = new QLabel(windowText("ms"), pingCard);
    m_pingUnit->setObjectName(QStringLiteral("GameRoutePingUnit"));
    m_pingUnit->setFont(interFont(20, 600));
    m_pingUnit->setStyleSheet(Theme::text(QX_ACCENT, 20, 600));
    // Places the number and its unit together; showEstimatedPing calls this again because the
    // number's width changes with its text.
    RouteDiagram::centerLabelPair(m_pingValue, m_pingUnit);
    auto *pingSubtitle = new QLabel(windowText("Estimated ping"), pingCard);
    pingSubtitle->setObjectName(QStringLiteral("GameRoutePingSubtitle"));
    // 14 + 368 + 14 = 396, so the subtitle spans the card with equal margins and is centred in it.
    pingSubtitle->setGeometry(14, 80, 368, 20);
    pingSubtitle->setFont(interFont(14, 600));
    pingSubtitle->setStyleSheet(subtitleStyle);
    pingSubtitle->setAlignment(Qt::AlignCenter);

    QWidget *lossCard = box(m_routeArea, "GameRouteLossCard",
                            "background-color: " QX_RAISED ";  border-radius: " QX_PX(QX_ROW_RADIUS) ";",
                            QRect(445, 84, 396, 130));
    m_lossValue = new QLabel(QStringLiteral("0%"), lossCard);
    m_lossValue->setObjectName(QStringLiteral("GameRouteLossValue"));
    m_lossValue->setFont(interFont(32, 600));
    m_lossValue->setStyleSheet(valueStyle);
    // setGameRouteValue calls this again with the same card width whenever the text changes.
    RouteDiagram::centerLabelByText(m_lossValue, 396, 30);
    auto *lossSubtitle = new QLabel(windowText("Packet loss"), lossCard);
    lossSubtitle->setObjectName(QStringLiteral("GameRouteLossSubtitle"));
    lossSubtitle->setGeometry(14, 80, 368, 20);
    lossSubtitle->setFont(interFont(14, 600));
    lossSubtitle->setStyleSheet(subtitleStyle);
    lossSubtitle->setAlignment(Qt::AlignCenter);
}

void RouteArea::buildDiagram(QWidget *panel, QScrollArea *scroll)
{
    RouteDiagramState &s = m_diagram;
    // Loaded once and shared by every server icon and relay logo below.
    const QPixmap serverPixmap(QStringLiteral(":/icons/routing-server.png"));
    const QPixmap logoPixmap(QStringLiteral(":/icons/routing-auto-logo.png"));

    auto *title = new QLabel(windowText("Routing detail"), panel);
    title->setObjectName(QStringLiteral("RoutingDetailTitle"));
    title->move(20, 254);
    title->setFont(interFont(16, 600));
    title->setStyleSheet(Theme::text(QX_WHITE));

    // Styled here rather than with nodeBox because its 40 px radius on an 80x80 box makes it a
    // circle.
    auto *pcNode = new QWidget(panel);
    pcNode->setObjectName(QStringLiteral("RoutingPcBackground"));
    pcNode->setAttribute(Qt::WA_StyledBackground, true);
    pcNode->setStyleSheet(QStringLiteral("QWidget#RoutingPcBackground {  background-color: " QX_RAISED ";  "
                                         "border-radius: 40px;  border: 1px solid " QX_BORDER ";}"));
    pcNode->setGeometry(20, 355, 80, 80);
    s.pcNode = pcNode;
    // Runs from the PC node's right edge (20 + 80 = 100) at its vertical centre (355 + 40 = 395)
    // for 58 px, to x 158 where the first pill starts.
    s.pcLine = line(panel, "RoutingPcToRouteLine", QRect(100, 395, 58, 1));
    m_pcIcon =
        iconLabel(pcNode, "RoutingPcIcon", QSize(30, 29), QPixmap(QStringLiteral(":/icons/routing-pc.png")));
    // (80-30)/2 = 25 and (80-29)/2 = 25 after rounding down, so the 30x29 icon is centred in the
    // node.
    m_pcIcon->move(25, 25);
    QLabel *pcCaption = caption(panel, "RoutingPcLabel", windowText("Your PC"));
    pcCaption->setGeometry(20, 445, 80, 16);
    // Replaces caption()'s absolute-left alignment so the caption is centred under the 80-wide
    // node.
    pcCaption->setAlignment(Qt::AlignCenter);
    s.pcCaption = pcCaption;

    // One out-parameter for every pill; each label is stored right after its call, before the next
    // call overwrites it.
    QLabel *label = nullptr;
    s.pillA = pill(panel, "RoutingLatencyPill", "RoutingLatencyLabel", QStringLiteral("0 ms"),
                   QRect(158, 384, 54, 24), &label);
    s.pillALabel = label;
    // The same label as pillALabel, so the first pill also shows the estimated ping written by
    // showEstimatedPing.
    m_latencyLabel = label;
    s.relayA = nodeBox(panel, "RoutingServerBackground", QRect(260, 355, 80, 80));
    serverIcon(s.relayA, "RoutingServerIcon", serverPixmap);
    s.pillB = pill(panel, "RoutingLatencyPill2", "RoutingLatencyLabel2", QStringLiteral("1 ms"),
                   QRect(398, 384, 54, 24), &label);
    s.pillBLabel = label;

    // The second and third route's widgets, hidden together below.
    auto *frame = new QWidget(panel);
    // lower() puts the frame under its sibling widgets on the panel, so nodes and pills cover its
    // border.
    frame->setObjectName(QStringLiteral("RoutingRoute2CenterFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(
        QStringLiteral("QWidget#RoutingRoute2CenterFrame {  background-color: transparent;  "
                       "border-radius: " QX_PX(QX_ROW_RADIUS) ";  border: 1px solid " QX_BORDER ";}"));
    frame->setGeometry(0, 0, 520, 136);
    frame->lower();
    s.routeFrame = frame;
    s.middleLine = line(panel, "RoutingRoute3CenterLine", QRect(0, 0, 520, 1));
    s.gameLine = line(panel, "RoutingRoute2ToGameLine", QRect(0, 0, 10, 1));
    // Starting text shared by the three right-hand pills.
    const QString sample = QStringLiteral("226 ms");
    s.rightPillU = pill(panel, "RoutingRoute2PingRightTop", "RoutingRoute2PingRightTopLabel", sample,
                        QRect(0, 0, 54, 24), &label);
    s.rightPillULabel = label;
    s.rightPillL = pill(panel, "RoutingRoute2PingRightBottom", "RoutingRoute2PingRightBottomLabel", sample,
                        QRect(0, 0, 54, 24), &label);
    s.rightPillLLabel = label;
    s.rightRelayU = nodeBox(panel, "RoutingRoute2ServerRightTop", QRect(0, 0, 80, 80));
    serverIcon(s.rightRelayU, "RoutingRoute2ServerRightTopIcon", serverPixmap);
    s.rightRelayL = nodeBox(panel, "RoutingRoute2ServerRightBottom", QRect(0, 0, 80, 80));
    serverIcon(s.rightRelayL, "RoutingRoute2ServerRightBottomIcon", serverPixmap);
    const QString dubai = windowText("Dubai,AE");
    s.rightRelayULogo = relayLogo(panel, "RoutingRoute2ServerRightTopLogo", logoPixmap);
    s.rightRelayUCaption = caption(panel, "RoutingRoute2ServerRightTopLabel", dubai);
    s.rightRelayLLogo = relayLogo(panel, "RoutingRoute2ServerRightBottomLogo", logoPixmap);
    s.rightRelayLCaption = caption(panel, "RoutingRoute2ServerRightBottomLabel", dubai);
    s.pillC = pill(panel, "RoutingRoute3LatencyMiddlePill", "RoutingRoute3LatencyMiddleLabel",
                   QStringLiteral("1 ms"), QRect(0, 0, 54, 24), &label);
    s.pillCLabel = label;
    s.relayC = nodeBox(panel, "RoutingRoute3ServerMiddleBg", QRect(0, 0, 80, 80));
    serverIcon(s.relayC, "RoutingRoute3ServerMiddleIcon", serverPixmap);
    s.relayCLogo = relayLogo(panel, "RoutingRoute3AutoLogoMiddle", logoPixmap);
    s.relayCCaption = caption(panel, "RoutingRoute3AutoLabelMiddle", windowText("Auto"));
    s.rightPillM = pill(panel, "RoutingRoute3PingRightMiddle", "RoutingRoute3PingRightMiddleLabel", sample,
                        QRect(0, 0, 54, 24), &label);
    s.rightPillMLabel = label;
    s.rightRelayM = nodeBox(panel, "RoutingRoute3ServerRightMiddle", QRect(0, 0, 80, 80));
    serverIcon(s.rightRelayM, "RoutingRoute3ServerRightMiddleIcon", serverPixmap);
    s.rightRelayMLogo = relayLogo(panel, "RoutingRoute3ServerRightMiddleLogo", logoPixmap);
    s.rightRelayMCaption = caption(panel, "RoutingRoute3ServerRightMiddleLabel", dubai);
    // The captions are QLabel pointers, and the braced list needs every element to have the same
    // type, so they are cast to QWidget*; data() takes the raw pointer from each QPointer.
    for (QWidget *w :
         {s.routeFrame.data(), s.middleLine.data(), s.gameLine.data(), s.rightPillU.data(),
          s.rightPillL.data(), s.rightRelayU.data(), s.rightRelayL.data(), s.rightRelayULogo.data(),
          static_cast<QWidget *>(s.rightRelayUCaption.data()), s.rightRelayLLogo.data(),
          static_cast<QWidget *>(s.rightRelayLCaption.data()), s.pillC.data(), s.relayC.data(),
          s.relayCLogo.data(), static_cast<QWidget *>(s.relayCCaption.data()), s.rightPillM.data(),
          s.rightRelayM.data(), s.rightRelayMLogo.data(),
          static_cast<QWidget *>(s.rightRelayMCaption.data())})
        w->hide();

    // The first route's logo and caption stay visible: the 14 px logo at x 278, and the caption
    // from x 296 to its right.
    s.relayALogo = relayLogo(panel, "RoutingAutoLogo", logoPixmap);
    s.relayALogo->move(278, 447);
    QLabel *autoCaption = caption(panel, "RoutingAutoLabel", windowText("Auto"));
    autoCaption->setGeometry(296, 443, 80, 16);
    autoCaption->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    s.relayACaption = autoCaption;

    s.relayB = nodeBox(panel, "RoutingDubaiBackground", QRect(500, 355, 80, 80));
    serverIcon(s.relayB, "RoutingDubaiIcon", serverPixmap);
    QLabel *dubaiCaption = caption(panel, "RoutingDubaiLabel", dubai);
    // Logo and caption centred together under the node, for the font in use.
    const int t = QFontMetrics(dubaiCaption->font()).horizontalAdvance(dubai);
    const int d = RouteDiagram::centredLogoX(500, t);
    dubaiCaption->setGeometry(d + 20, 445, t + 4, 16);
    dubaiCaption->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    s.relayBCaption = dubaiCaption;
    s.relayBLogo = relayLogo(panel, "RoutingDubaiLogo", logoPixmap);
    s.relayBLogo->move(d, 447);
    s.relayBLogoX = d;
    s.relayBCaptionX = d + 20;
    s.relayBCaptionW = t + 4;

    // Rounded square (14 px radius) at x 745 to 825, the right end of the diagram.
    auto *gameNode = new QWidget(panel);
    gameNode->setObjectName(QStringLiteral("RoutingGameBackground"));
    gameNode->setAttribute(Qt::WA_StyledBackground, true);
    gameNode->setStyleSheet(QStringLiteral("QWidget#RoutingGameBackground {  background-color: " QX_RAISED
                                           ";  "
                                           "border-radius: 14px;  border: 1px solid " QX_BORDER ";}"));
    gameNode->setGeometry(745, 355, 80, 80);
    s.gameNode = gameNode;
    m_gameIcon = new QLabel(gameNode);
    m_gameIcon->setObjectName(QStringLiteral("RoutingGameIcon"));
    m_gameIcon->setFixedSize(60, 60);
    m_gameIcon->move(10, 10);
    PageLooks::setScaledPixmap(m_gameIcon, QStringLiteral(":/icons/conn-lol.png"), QSize(60, 60));
    // The mask clips the 60x60 pixmap itself to a square with 10 px rounded corners; the style
    // sheet's radius below only shapes the label's background.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 60, 60), 10, 10);
    m_gameIcon->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    m_gameIcon->setStyleSheet(
        QStringLiteral("background: transparent; border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
    m_gameLabel = caption(panel, "RoutingGameLabel", windowText("league of legends"));
    m_gameLabel->setGeometry(715, 445, 140, 16);
    m_gameLabel->setAlignment(Qt::AlignCenter);
    s.gameCaption = m_gameLabel;

    // Spans x 80 to 746 just under the first row's connector; lowered so the nodes and pills drawn
    // above cover it.
    s.backgroundLine = line(panel, "RoutingBackgroundLine", QRect(80, 397, 666, 1));
    s.backgroundLine->lower();

    s.panel = panel;
    s.panelScroll = scroll;
    // Without a panel the state falls back to 631 by 861.
    s.panelHeight = panel ? panel->height() : 631;
    s.panelWidth = panel ? panel->width() : 861;

    // Fills the ping card and the first pill through the same path later updates use.
    showEstimatedPing(0);
}

void RouteArea::updateRouteDiagram(int routes)
{
    RouteDiagram::updateRouteDiagram(m_diagram, routes);
}

void RouteArea::showEstimatedPing(int ms)
{
    // Anything below 1 shows as 0: -5 gives "0" on the card and "0 ms" in the pill.
    const int v = ms < 1 ? 0 : ms;
    if (m_pingValue) {
        m_pingValue->setText(QString::number(v));
        // The number's width changes with its text, so the unit is placed again.
        RouteDiagram::centerLabelPair(m_pingValue, m_pingUnit);
    }
    if (m_latencyLabel)
        m_latencyLabel->setText(QString::number(v) + QStringLiteral(" ms"));
}

void RouteArea::setGameRouteValue(const QString &text)
{
    if (!m_lossValue)
        return;
    m_lossValue->setText(text);
    // Re-centred because the new text can have a different width.
    RouteDiagram::centerLabelByText(m_lossValue, 396, 30);
}

void RouteArea::updateRoutingPcIcon(bool console)
{
    QLabel *icon = m_pcIcon;
    if (!icon)
        return;
    // The base size is kept as dynamic properties on the first call, so console doubling always
    // starts from the original size rather than an already doubled one.
    int baseW = icon->property("baseW").toInt();
    int baseH = icon->property("baseH").toInt();
    if (baseW <= 0 || baseH <= 0) {
        // Falls back to 30x29 when the label has no size yet.
        baseW = icon->width() > 0 ? icon->width() : 30;
        baseH = icon->height() > 0 ? icon->height() : 29;
        icon->setProperty("baseW", baseW);
        icon->setProperty("baseH", baseH);
    }
    QSize size(baseW, baseH);
    if (console)
        size *= 2;
    if (QWidget *parent = icon->parentWidget()) {
        // Caps the icon at the parent's size minus 10, keeping at least a 5 px margin on each side
        // once centred; max(0, ...) covers a parent under 10 px. With an 80x80 node and a 30x29
        // base, console gives 60x58 at (10, 11), and PC gives 30x29 at (25, 25).
        size = QSize(std::max(0, std::min(size.width(), parent->width() - 10)),
                     std::max(0, std::min(size.height(), parent->height() - 10)));
        icon->setFixedSize(size);
        icon->move((parent->width() - size.width()) / 2, (parent->height() - size.height()) / 2);
    } else {
        icon->setFixedSize(size);
    }
    PageLooks::setScaledPixmap(
        icon, console ? QStringLiteral(":/icons/consol.png") : QStringLiteral(":/icons/routing-pc.png"),
        size);
}
