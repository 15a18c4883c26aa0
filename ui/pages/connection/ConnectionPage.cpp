/*
 * Builds the connection page's header and left-panel widgets once, at fixed positions, and keeps
 * pointers to them so that other code can restyle and move them through the accessors. The
 * constructor runs the builders in a fixed order: header, circle, relay card, then boost section.
 * Only after these does it add the subtitle and game title, which are children of the header that
 * buildHeader creates. The static style functions return the looks that are switched between. The
 * relay card's labels share one layout: showManualServerLabel places the mode label against the
 * arrow, then showRelayName fits the name into the room left of it and keeps the last name in
 * m_relayName.
 */
#include "ui/pages/connection/ConnectionPage.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/FittedText.h"
#include "ui/widgets/IconTint.h"
#include "ui/widgets/PlainBackdrop.h"
#include "ui/widgets/RestyledWidget.h"
#include "ui/widgets/Theme.h"
#include "ui/widgets/VisibilityGate.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using PageLooks::flatButton;
using PageLooks::interFont;
using PageLooks::label;
using PageLooks::styled;

namespace {

// The texts are the window's: the translation files hold them under
// "MainWindow".
using Language::windowText;

// One transparent style sheet, built at static initialisation and shared by the plain labels and
// icons below.
const QString kTransparent = Theme::transparent();

} // namespace

QString ConnectionPage::outerCircleIdleStyle()
{
    // The 60-pixel radius is half of kOuterSize (120), so the square widget draws as a circle; the
    // idle look is only an outline.
    return QStringLiteral("QWidget#ConnOuterCircle {  background: transparent;  border-radius: 60px;  "
                          "border: 1px solid " QX_BORDER ";}");
}

QString ConnectionPage::outerCircleActiveStyle()
{
    // Active: the same circle filled with the accent at 30% opacity inside an accent outline.
    return QStringLiteral("QWidget#ConnOuterCircle {  background-color: rgba(" QX_ACCENT_RGB
                          ", 0.30);  border-radius: "
                          "60px;  border: 1px solid " QX_ACCENT ";}");
}

QString ConnectionPage::innerCircleIdleStyle()
{
    // The 50-pixel radius is half of kInnerSize (100), which makes the inner square round.
    return QStringLiteral("QWidget#ConnInnerCircle {  background-color: " QX_RAISED
                          ";  border-radius: 50px;}");
}

QString ConnectionPage::innerCircleConnectedStyle()
{
    return QStringLiteral("QWidget#ConnInnerCircle {  background-color: " QX_ACCENT
                          ";  border-radius: 50px;}");
}

QString ConnectionPage::tapButtonNormalStyle()
{
    // The 24-pixel radius is half of the tap button's 48-pixel height, giving it fully rounded
    // ends; hover and pressed each have their own accent shade.
    return QStringLiteral("QPushButton#TapToConnectButton {  background-color: " QX_ACCENT
                          ";  border-radius: 24px;  padding-left: "
                          "30px;  "
                          "padding-right: 30px;  color: " QX_BACKGROUND ";  border: 1px solid " QX_ACCENT
                          ";}QPushButton#TapToConnectButton:hover {  "
                          "background-color: " QX_ACCENT_HOVER ";  border: 1px solid " QX_ACCENT_HOVER
                          ";}QPushButton#TapToConnectButton:pressed {  "
                          "background-color: " QX_ACCENT_PRESSED ";  border: 1px solid " QX_ACCENT_PRESSED
                          ";}");
}

QString ConnectionPage::tapButtonConnectingStyle()
{
    // This look has no hover or pressed rules, so while it is set the button keeps one dimmed look
    // whatever the pointer does.
    return QStringLiteral(
        "QPushButton#TapToConnectButton {  background-color: rgba(" QX_ACCENT_RGB ", 0.55);  "
        "border-radius: 24px;  padding-left: 30px;  padding-right: 30px;  color: rgba(" QX_BACKGROUND_RGB ", "
        "0.85);  border: 1px solid rgba(" QX_ACCENT_RGB ", 0.35);}");
}

QString ConnectionPage::tapButtonDisconnectStyle()
{
    // The gradient runs from the top-right corner (x1:1, y1:0) to the bottom-left (x2:0, y2:1);
    // hover and pressed keep the same direction and stops and change only the two colours.
    return QStringLiteral(
        "QPushButton#TapToConnectButton {  background-color: qlineargradient(x1:1, y1:0, x2:0, y2:1,    "
        "stop:0.2559 " QX_MUTED ", stop:0.674 " QX_BORDER
        ");  border-radius: 24px;  padding-left: 30px;  padding-right: 30px;  "
        "color: " QX_WHITE ";  border: 1px solid " QX_MUTED
        ";}QPushButton#TapToConnectButton:hover {  background-color: "
        "qlineargradient(x1:1, y1:0, x2:0, y2:1,    stop:0.2559 " QX_CONNECT_IDLE_TOP
        ", stop:0.674 " QX_CONNECT_IDLE_BOTTOM ");  border: 1px "
        "solid " QX_CONNECT_IDLE_TOP
        ";}QPushButton#TapToConnectButton:pressed {  background-color: qlineargradient(x1:1, y1:0, "
        "x2:0, "
        "y2:1,    stop:0.2559 " QX_CONNECT_PRESSED_TOP ", stop:0.674 " QX_CONNECT_PRESSED_BOTTOM
        ");  border: 1px solid " QX_CONNECT_PRESSED_TOP ";}");
}

ConnectionPage::ConnectionPage(QWidget *rootFrame, QWidget *leftPanel, const QSize &windowSize,
                               GameLookup games, QObject *parent)
    : QObject(parent)
{
    // The header must exist before the subtitle and title below, because both are created as its
    // children.
    buildHeader(rootFrame, windowSize.height());
    buildCircle(leftPanel);
    buildRegionCard(leftPanel);
    // The game lookup is moved on to the boost list built inside this call.
    buildBoostSection(rootFrame, leftPanel, windowSize, std::move(games));

    m_subtitle = label(
        m_header, "QuorlixConnSubtitle", windowText("Connect To"), QFont(QStringLiteral("IRANYekanXVF")),
        QStringLiteral("color: " QX_SECONDARY ";background: transparent;text-transform: capitalize;"));
    // The font passed to label() is then overridden here with a 12-pixel DemiBold size.
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPixelSize(12);
    subtitleFont.setWeight(QFont::DemiBold);
    m_subtitle->setFont(subtitleFont);
    // x 144 puts the text 24 pixels right of the game icon, which spans 60 to 120.
    m_subtitle->move(144, 31);
    m_gameTitle = label(m_header, "QuorlixConnGameTitle", windowText("League of legend"), interFont(24, 600),
                        Theme::text(QX_WHITE));
    // The title starts 28 pixels below the subtitle, in the same column.
    m_gameTitle->move(144, 59);
}

void ConnectionPage::buildHeader(QWidget *rootFrame, int windowHeight)
{
    m_header = styled(rootFrame, "QuorlixConnHeader",
                      QStringLiteral("QWidget#QuorlixConnHeader { background: transparent; }"));
    // The header is placed from the window's bottom. In a window of height H its top is H - 749,
    // so its 110-pixel height ends at H - 639, the same top and x (120) that ConnectionPanels
    // gives its left card. For H = 1000, the header runs from 251 to 361.
    m_header->setGeometry(120, windowHeight - 749, 419, 110);

    m_back = flatButton(
        m_header, "QuorlixConnBack",
        QStringLiteral("QPushButton#QuorlixConnBack {  background-color: " QX_PANEL ";  border-radius: "
                       "18px;  border: 1px solid " QX_RAISED ";  padding: 16px;}QPushButton#QuorlixConnBack:"
                       "hover {  background-color: " QX_PANEL_HOVER ";}"));
    m_back->setFixedSize(36, 36);
    m_back->move(0, 35);
    // The elliptic mask limits both painting and clicks to the 36-pixel circle, so the square's
    // corners do not respond.
    m_back->setMask(QRegion(0, 0, 36, 36, QRegion::Ellipse));
    m_back->setIcon(QIcon(QStringLiteral(":/icons/conn-back.png")));
    m_back->setIconSize(QSize(12, 12));
    connect(m_back, &QPushButton::clicked, this, &ConnectionPage::backClicked);

    m_gameIcon = new QLabel(m_header);
    m_gameIcon->setObjectName(QStringLiteral("QuorlixConnGameIcon"));
    m_gameIcon->setFixedSize(60, 60);
    m_gameIcon->move(60, 23);
    m_gameIcon->setStyleSheet(
        QStringLiteral("background: transparent; border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
    // Expanding scaling covers the whole 60-pixel square and crops the overflow, rather than
    // leaving empty bands.
    PageLooks::setScaledPixmap(m_gameIcon, QStringLiteral(":/icons/conn-lol.png"), m_gameIcon->size(),
                               Qt::KeepAspectRatioByExpanding);
}

QRect ConnectionPage::circleBackdropRect(int circleTop)
{
    // The glow's reach around the inner circle; the ring lies inside it.
    const int reach = int(std::ceil(kGlowLargestRadius));
    return QRect(kCircleX + kInnerOffset - reach, circleTop + kInnerOffset - reach, kInnerSize + 2 * reach,
                 kInnerSize + 2 * reach);
}

void ConnectionPage::buildCircle(QWidget *left)
{
    // Beneath the circle and its glow, the panel's plain fill painted by a
    // patch of its own: the animations' repaints stop at the patch instead
    // of painting the panel, the page and the window frame beneath again.
    m_circleBackdrop = new PlainBackdrop(QColor(QStringLiteral(QX_PANEL)), left);
    // The backdrop is placed for the idle circle; when the circle moves, the backdrop must be
    // moved with it through circleBackdrop().
    m_circleBackdrop->setGeometry(circleBackdropRect(kCircleTopIdle));
    // Lowering it keeps it beneath the circle widgets created after it in the same panel.
    m_circleBackdrop->lower();

    // The pulse changes the ring's look on every tick: drawn from each
    // look's rules, parsed once, rather than by setting its style sheet.
    m_outerCircle = new RestyledWidget(left);
    m_outerCircle->setObjectName(QStringLiteral("ConnOuterCircle"));
    // The ring starts in its idle look.
    m_outerCircle->setStyleSheet(outerCircleIdleStyle());
    m_outerCircle->setGeometry(kCircleX, kCircleTopIdle, kOuterSize, kOuterSize);
    // It lies inside the left panel's plain fill (a card of QX_PANEL), in
    // each of its places: each look is kept as a picture over that colour.
    m_outerCircle->setPlainUnderlay(QColor(QStringLiteral(QX_PANEL)));
    // The pulse yields values from 0.35 to 1.0 over 900 ms, then restarts at 0.35, with no end
    // (-1). This file neither starts it nor reads its values.
    m_pulse = new QVariantAnimation(m_outerCircle);
    m_pulse->setStartValue(0.35);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(900);
    m_pulse->setLoopCount(-1);
    m_pulse->setEasingCurve(QEasingCurve::InOutQuad);

    // The inner circle is offset by 10 so that it centres in the ring: (120 - 100) / 2 = 10.
    m_innerCircle = styled(left, "ConnInnerCircle", innerCircleIdleStyle());
    m_innerCircle->setGeometry(kCircleX + kInnerOffset, kCircleTopIdle + kInnerOffset, kInnerSize,
                               kInnerSize);
    // The glow's blurred shadows are worked out once per radius its
    // animation passes through and kept while it shows.
    m_glow = new AnimatedShadowEffect(43.6, kGlowLargestRadius, Theme::colour(QX_ACCENT, 115), m_innerCircle);
    m_innerCircle->setGraphicsEffect(m_glow);
    // The effect stays attached but starts disabled, so no glow shows until something enables it
    // through glow().
    m_glow->setEnabled(false);
    // It drives the effect's "blurRadius" property from 20 to 55 in the same 900 ms as the pulse,
    // so the two keep in step when they are started together.
    m_glowAnimation = new QPropertyAnimation(m_glow, "blurRadius", m_glow);
    m_glowAnimation->setStartValue(20.0);
    m_glowAnimation->setEndValue(kGlowLargestRadius);
    m_glowAnimation->setDuration(900);
    m_glowAnimation->setLoopCount(-1);
    m_glowAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    // Both animations only draw: they wait while the circle cannot be seen
    // (another page, the window minimised or covered).
    auto *visibility = new VisibilityGate(m_outerCircle);
    visibility->pauseWhileUnseen(m_pulse);
    visibility->pauseWhileUnseen(m_glowAnimation);

    m_powerIcon = new QLabel(m_innerCircle);
    m_powerIcon->setObjectName(QStringLiteral("ConnPowerIcon"));
    m_powerIcon->setFixedSize(26, 26);
    // (100 - 26) / 2 = 37 centres the 26-pixel icon inside the inner circle.
    m_powerIcon->move(37, 37);
    m_powerIcon->setStyleSheet(kTransparent);
    const QPixmap power(QStringLiteral(":/icons/conn-power.png"));
    // If the picture fails to load, both tinted pixmaps stay null and the label is left empty.
    if (!power.isNull()) {
        // Both tints are made once from one source picture, so the connect state can swap them
        // without reloading.
        m_powerIdle = tintPixmap(power, QColor(QStringLiteral(QX_SECONDARY)));
        m_powerConnected = tintPixmap(power, QColor(QStringLiteral(QX_WHITE)));
        PageLooks::setScaledPixmap(m_powerIcon, m_powerIdle, m_powerIcon->size());
    }

    m_circleButton =
        flatButton(left, "ConnCircleButton",
                   QStringLiteral("QPushButton#ConnCircleButton {  background: transparent;  border: "
                                  "none;}QPushButton#ConnCircleButton:hover {  background: transparent;}"));
    m_circleButton->setGeometry(kCircleX + kInnerOffset, kCircleTopIdle + kInnerOffset, kInnerSize,
                                kInnerSize);
    // The transparent button exactly covers the inner circle. Raising it above its siblings makes
    // clicks on the circle, its icon or its glow area reach the button.
    m_circleButton->raise();
}

void ConnectionPage::buildRegionCard(QWidget *left)
{
    m_regionCard = styled(left, "ServerRegionCard",
                          QStringLiteral("QWidget#ServerRegionCard {  background-color: " QX_RAISED
                                         ";  border-radius: " QX_PX(QX_BUTTON_RADIUS) ";}"));
    // The card is kCardWidth (299) wide and 76 high, at the panel's 60-pixel left margin.
    m_regionCard->setGeometry(60, 206, kCardWidth, 76);
    m_regionOpacity = new QGraphicsOpacityEffect(m_regionCard);
    // The card starts fully opaque; regionOpacity() exposes the effect for fading the card.
    m_regionOpacity->setOpacity(1.0);
    m_regionCard->setGraphicsEffect(m_regionOpacity);

    QLabel *title = label(m_regionCard, "ServerRegionTitle", windowText("Server Region"), interFont(12, 600),
                          Theme::text(QX_SECONDARY, 12, 600) + QStringLiteral("text-transform: capitalize;"));
    title->move(14, 10);
    m_regionFlag = new QLabel(m_regionCard);
    m_regionFlag->setObjectName(QStringLiteral("ServerRegionFlag"));
    m_regionFlag->setFixedSize(24, 24);
    m_regionFlag->move(14, 42);
    m_regionFlag->setStyleSheet(
        QStringLiteral("background: transparent; border-radius: " QX_PX(QX_PANEL_RADIUS) ";"));
    // Until a relay card is shown, the card shows this flag.
    PageLooks::setScaledPixmap(m_regionFlag, QStringLiteral(":/icons/flag-us.png"), QSize(24, 24));
    m_regionValue =
        label(m_regionCard, "ServerRegionValue", windowText("United States"), interFont(14, 500),
              QStringLiteral("color: " QX_WHITE ";background: transparent;text-transform: capitalize;"));
    m_regionValue->move(50, 43);
    m_regionMode = label(m_regionCard, "ServerRegionAuto", windowText("Auto"), interFont(12, 400),
                         Theme::text(QX_WHITE));
    m_regionArrow = new QLabel(m_regionCard);
    m_regionArrow->setObjectName(QStringLiteral("ServerRegionArrow"));
    m_regionArrow->setFixedSize(18, 18);
    // 267 + 18 = 285 leaves 14 pixels to the card's right edge, the same inset the title and flag
    // keep on the left.
    m_regionArrow->move(267, 44);
    m_regionArrow->setStyleSheet(kTransparent);
    PageLooks::setScaledPixmap(m_regionArrow, QStringLiteral(":/icons/caret-right 1.png"), QSize(18, 18));
    // This call must come after the arrow is placed and after m_regionValue exists. With no relay
    // name stored yet, it fits the value label's own text.
    showManualServerLabel(m_regionMode->text());

    m_regionClickArea =
        flatButton(m_regionCard, "ServerRegionClickArea",
                   QStringLiteral("QPushButton#ServerRegionClickArea {  background: transparent;  "
                                  "border: none;}QPushButton#ServerRegionClickArea:hover {  "
                                  "background: transparent;}"));
    // The click area covers the whole card. It is created last, so it lies above the labels and
    // receives their clicks.
    m_regionClickArea->setGeometry(0, 0, kCardWidth, 76);
    connect(m_regionClickArea, &QPushButton::clicked, this, &ConnectionPage::serverRegionClicked);

    m_statusLabel = label(left, "ConnStatusLabel", windowText("You are connected!"), interFont(14, 600),
                          Theme::text(QX_ACCENT, 14, 600));
    m_statusLabel->setGeometry(60, 272, 299, 20);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    // Both the status and timer labels start hidden.
    m_statusLabel->hide();
    m_timerLabel = label(left, "ConnTimerLabel", QStringLiteral("00:34:56"), interFont(24, 600),
                         Theme::text(QX_WHITE, 24, 600));
    m_timerLabel->setGeometry(60, 302, 299, 32);
    m_timerLabel->setAlignment(Qt::AlignCenter);
    m_timerLabel->hide();
}

void ConnectionPage::buildBoostSection(QWidget *rootFrame, QWidget *left, const QSize &windowSize,
                                       GameLookup games)
{
    const QString capitalised =
        QStringLiteral("color: " QX_SECONDARY ";background: transparent;text-transform: capitalize;");
    m_boostTitle = label(left, "PlatformBoostTitle", windowText("Platform Boost Setting"), interFont(24, 600),
                         capitalised);
    // This y is temporary; the title is moved again once its height is known, below.
    m_boostTitle->move(60, 302);
    m_boostInfo =
        flatButton(left, "PlatformBoostInfoIcon",
                   QStringLiteral("QPushButton#PlatformBoostInfoIcon {  background: transparent;  border: "
                                  "none;}QPushButton#PlatformBoostInfoIcon:hover {  background: "
                                  "transparent;}"));
    m_boostInfo->setFixedSize(20, 20);
    // 339 + 20 = 359 is the list's right edge (60 + 299), so the info button ends flush with it.
    m_boostInfo->move(339, 303);
    const QPixmap info(QStringLiteral(":/icons/platform-info.png"));
    // Without the picture, the button still works but shows no icon.
    if (!info.isNull()) {
        m_boostInfo->setIcon(QIcon(info));
        m_boostInfo->setIconSize(QSize(20, 20));
    }
    connect(m_boostInfo, &QPushButton::clicked, this, &ConnectionPage::showPlatformBoostInfo);

    // The explanation dialog over the whole window, on a dimmed backdrop
    // that closes it when clicked.
    m_boostOverlay = styled(
        rootFrame, "PlatformBoostOverlay",
        QStringLiteral("QWidget#PlatformBoostOverlay {  background-color: rgba(" QX_BLACK_RGB ", 0.60);}"));
    // The overlay is a child of the root frame and spans the whole window.
    m_boostOverlay->setGeometry(0, 0, windowSize.width(), windowSize.height());
    auto *backdrop =
        flatButton(m_boostOverlay, "PlatformBoostBackdrop",
                   QStringLiteral("QPushButton#PlatformBoostBackdrop {  background: transparent;  "
                                  "border: none;}"));
    // Although the backdrop is a button, it shows the ordinary arrow cursor.
    backdrop->setCursor(Qt::ArrowCursor);
    backdrop->setGeometry(0, 0, windowSize.width(), windowSize.height());
    // The backdrop is lowered beneath the dialog, so only clicks outside the dialog reach it and
    // hide the overlay.
    backdrop->lower();
    connect(backdrop, &QPushButton::clicked, m_boostOverlay, &QWidget::hide);
    QWidget *dialog = styled(m_boostOverlay, "PlatformBoostDialog",
                             Theme::card(QStringLiteral("QWidget#PlatformBoostDialog")));
    dialog->setGeometry(510, 257, 420, 312);
    dialog->raise();
    QWidget *circle =
        styled(dialog, "PlatformBoostDialogInfoCircle",
               QStringLiteral("QWidget#PlatformBoostDialogInfoCircle {  background-color: " QX_RAISED ";  "
                              "border-radius: 24px;}"));
    circle->setGeometry(185, 30, 48, 48);
    auto *circleIcon = new QLabel(circle);
    circleIcon->setObjectName(QStringLiteral("PlatformBoostDialogInfoIcon"));
    circleIcon->setFixedSize(13, 13);
    circleIcon->move(17, 17);
    circleIcon->setStyleSheet(kTransparent);
    PageLooks::setScaledPixmap(circleIcon, QStringLiteral(":/icons/info2.png"), QSize(13, 13));
    QLabel *dialogTitle = label(dialog, "PlatformBoostDialogTitle", windowText("What is this section?"),
                                interFont(16, 600), Theme::text(QX_WHITE));
    // The 338-pixel title at x 41 centres in the 420-pixel dialog: (420 - 338) / 2 = 41.
    dialogTitle->setGeometry(41, 98, 338, 24);
    dialogTitle->setAlignment(Qt::AlignCenter);
    QLabel *body = label(
        dialog, "PlatformBoostDialogBody",
        windowText("Some games and companion apps (like Discord for voice chat or Steam to launch your "
                   "game) may be restricted or blocked. Any options you enable will be routed through this "
                   "app\u2019s optimized path, so they can run smoothly alongside your game."),
        interFont(14, 400), Theme::text(QX_SECONDARY));
    body->setGeometry(40, 142, 340, 120);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto *gotIt = new QPushButton(windowText("Got it!"), dialog);
    gotIt->setObjectName(QStringLiteral("PlatformBoostDialogGotIt"));
    // (420 - 82) / 2 = 169 centres the button horizontally in the dialog.
    gotIt->setGeometry(169, 250, 82, 32);
    gotIt->setFlat(false);
    gotIt->setCursor(Qt::PointingHandCursor);
    gotIt->setFocusPolicy(Qt::NoFocus);
    gotIt->setAttribute(Qt::WA_StyledBackground, true);
    gotIt->setFont(interFont(14, 600));
    gotIt->setStyleSheet(QStringLiteral(
        "QPushButton#PlatformBoostDialogGotIt {  background-color: " QX_ACCENT ";  border-radius: 16px;  "
        "padding-left: "
        "20px;  padding-right: 20px;  color: " QX_BACKGROUND ";  border: 1px solid " QX_ACCENT
        ";}QPushButton#"
        "PlatformBoostDialogGotIt:hover {  background-color: " QX_ACCENT_HOVER
        ";  border: 1px solid " QX_ACCENT_HOVER ";}QPushButton#"
        "PlatformBoostDialogGotIt:before {  content: '';}QPushButton#PlatformBoostDialogGotIt:pressed {  "
        "background-color: " QX_ACCENT_PRESSED ";  border: 1px solid " QX_ACCENT_PRESSED ";}"));
    connect(gotIt, &QPushButton::clicked, m_boostOverlay, &QWidget::hide);
    // The overlay stays hidden until showPlatformBoostInfo.
    m_boostOverlay->hide();

    m_boostScroll = new QScrollArea(left);
    m_boostScroll->setObjectName(QStringLiteral("PlatformBoostScroll"));
    // Both scroll bars are turned off; in their place a 5-pixel track is drawn just right of the
    // area, at x 359 (60 + 299).
    m_boostScroll->setGeometry(60, 328, 299, 170);
    m_boostScroll->setFrameShape(QFrame::NoFrame);
    // Resizable content takes the viewport's width, so rows never scroll sideways.
    m_boostScroll->setWidgetResizable(true);
    m_boostScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_boostScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_boostScroll->setStyleSheet(Theme::bare());

    m_boostTrack = styled(left, "PlatformBoostScrollBarBg", Theme::fill(QX_PANEL, QX_CARD_RADIUS));
    m_boostTrack->setGeometry(359, 328, 5, PlatformBoostList::kTrackHeight);
    m_boostTrack->hide();
    // The track only shows the position; mouse events pass through it to the widgets below.
    m_boostTrack->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_boostTrack->raise();
    QWidget *thumb =
        styled(m_boostTrack, "PlatformBoostScrollBarThumb", Theme::fill(QX_RAISED, QX_CARD_RADIUS));
    // The thumb starts at the top, 124 pixels high; syncThumb is called on every scroll change
    // connected below.
    thumb->setGeometry(0, 0, 5, 124);
    qDebug() << "[PlatformBoostScrollBar][Init] track" << m_boostTrack << "parent"
             << m_boostTrack->parentWidget() << left->objectName() << m_boostTrack->geometry() << "visible"
             << m_boostTrack->isVisible() << "hidden" << m_boostTrack->isHidden() << "panel" << left->size()
             << "area" << m_boostScroll->geometry();

    auto *content = new QWidget(m_boostScroll);
    content->setObjectName(QStringLiteral("PlatformBoostContent"));
    content->setStyleSheet(Theme::bare());
    auto *layout = new QVBoxLayout(content);
    layout->setObjectName(QStringLiteral("PlatformBoostLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // One stretch at the end keeps anything inserted before it packed at the top.
    layout->addStretch(1);
    m_boostScroll->setWidget(content);
    // The title's whole line, descenders too, ends above the list; the info
    // button keeps its place beside the title.
    m_boostTitle->adjustSize();
    // With the list at y 328 and a 4-pixel gap, the title's top is 324 minus its height; a title
    // 29 pixels high lands at 295.
    m_boostTitle->move(m_boostTitle->x(), m_boostScroll->y() - kBoostTitleGap - m_boostTitle->height());
    // The info button follows the title, 1 pixel below its top.
    m_boostInfo->move(m_boostInfo->x(), m_boostTitle->y() + 1);

    m_tapButton = new QPushButton(windowText("Tap to connect"), left);
    m_tapButton->setObjectName(QStringLiteral("TapToConnectButton"));
    m_tapButton->setGeometry(60, kTapBaseY, 299, 48);
    // The base y is also stored on the button as a property, so it can be read back from the
    // button itself.
    m_tapButton->setProperty("tapBaseY", kTapBaseY);
    m_tapButton->setCursor(Qt::PointingHandCursor);
    m_tapButton->setFlat(false);
    m_tapButton->setFocusPolicy(Qt::NoFocus);
    m_tapButton->setAttribute(Qt::WA_StyledBackground, true);
    m_tapButton->setFont(interFont(14, 600));
    m_tapButton->setStyleSheet(tapButtonNormalStyle());

    PlatformBoostList::Widgets widgets;
    widgets.scroll = m_boostScroll;
    widgets.content = content;
    widgets.layout = layout;
    widgets.track = m_boostTrack;
    widgets.thumb = thumb;
    widgets.tapButton = m_tapButton;
    // The list gets the tap button as well as the scroll widgets, and is parented to this page.
    m_boostList = new PlatformBoostList(widgets, std::move(games), this);
    const QScrollBar *bar = m_boostScroll->verticalScrollBar();
    // Value and range changes both refresh the thumb. The track is the context, so these
    // connections end when the track is destroyed.
    connect(bar, &QScrollBar::valueChanged, m_boostTrack, [this] { m_boostList->syncThumb(); });
    connect(bar, &QScrollBar::rangeChanged, m_boostTrack, [this] { m_boostList->syncThumb(); });
}

void ConnectionPage::showManualServerLabel(const QString &text)
{
    // The guard covers calls made before buildRegionCard has created the labels.
    if (!m_regionMode || !m_regionArrow)
        return;
    const QString trimmed = text.trimmed();
    // Only "Manual", trimmed and in any letter case, counts as manual; any other text is placed as
    // the non-manual look.
    const bool manual = trimmed.compare(QLatin1String("Manual"), Qt::CaseInsensitive) == 0;
    // Its own width for every text ("Manual" after "Auto" is wider).
    FittedText::fit(m_regionMode, trimmed, kCardWidth);
    // With the arrow at x 267, a 30-pixel "Auto" lands at 267 - 30 - 6 = 231, and a 44-pixel
    // "Manual" at 267 - 44 - 12 = 211.
    const int x = m_regionArrow->x() - m_regionMode->width() - 6 - (manual ? 6 : 0);
    // (18 - 16) / 2 = 1 puts the label at y 45 beside the arrow at 44; "Manual" is set 2 higher,
    // at 43.
    const int y = m_regionArrow->y() + (m_regionArrow->height() - 16) / 2 - (manual ? 2 : 0);
    m_regionMode->move(x, y);
    // The mode label's x has changed, so the name is fitted again into the new room, reusing the
    // stored name when there is one.
    showRelayName(m_relayName.isNull() ? m_regionValue->text() : m_relayName);
}

void ConnectionPage::setModeText(const QString &text)
{
    if (!m_regionMode)
        return;
    // The label is not re-placed: a wider text grows rightward from its current x, limited by the
    // card's right edge.
    FittedText::fit(m_regionMode, text, kCardWidth - m_regionMode->x());
    showRelayName(m_relayName.isNull() ? m_regionValue->text() : m_relayName);
}

void ConnectionPage::showRelayName(const QString &name)
{
    if (!m_regionValue)
        return;
    // The full name is kept, so later refits can use the whole text even after the label has
    // elided it.
    m_relayName = name;
    // With the mode label at 231, the name may reach 221, giving a width of 221 - 50 = 171;
    // without a mode label the limit is 259.
    const int end = m_regionMode ? m_regionMode->x() - 10 : kCardWidth - 40;
    FittedText::fit(m_regionValue, name, end - m_regionValue->x());
}

ConnectionPage::RelayCard ConnectionPage::relayCard() const
{
    RelayCard card;
    // A null m_relayName means no name has been shown yet, so the label's own text is returned
    // instead.
    card.name = m_relayName.isNull() ? m_regionValue->text() : m_relayName;
    card.mode = m_regionMode->text();
    card.flag = m_regionFlag->pixmap();
    return card;
}

void ConnectionPage::showRelayCard(const RelayCard &card)
{
    // The name is stored first, so the mode placement that follows refits it into the room beside
    // the new mode label.
    showRelayName(card.name);
    showManualServerLabel(card.mode);
    // A null flag leaves the current flag in place.
    if (!card.flag.isNull())
        m_regionFlag->setPixmap(card.flag);
}

void ConnectionPage::showPlatformBoostInfo()
{
    m_boostOverlay->show();
    // Raising after showing puts the overlay above every other child of the root frame, including
    // widgets created after it.
    m_boostOverlay->raise();
}

void ConnectionPage::buildPlatformBoostSection(const QString &gameTitle)
{
    // The whole build, for the given game title, is handed to the boost list.
    m_boostList->build(gameTitle);
}
