/*
 * Builds the home page's two rows on the root frame and positions them. The upper row holds the
 * connection section, with its empty state and favourites strip, and the hero card beside it. The
 * lower row holds the last-session card and a plain lower-right card. Add-game clicks from both
 * the empty state and the last-session card, and games opened from a favourite card, are
 * re-emitted as this object's own signals. place() lets each child object retranslate and mirror
 * its own widgets, then moves the four outer containers to their column for the language.
 */
#include "ui/pages/home/HomeDashboard.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/common/ThinScrollBar.h"
#include "ui/pages/home/HeroCard.h"
#include "ui/pages/home/HomeFavorites.h"
#include "ui/pages/home/HomeMetrics.h"
#include "ui/pages/home/LastSessionCard.h"
#include "ui/widgets/Theme.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <utility>

namespace {

using Language::windowText;

} // namespace

// m_rootFrame and m_upperY are set in the initializer list, before the body runs, because
// buildConnectionSection and the hero card both position themselves from them; a title height of
// 60 puts the upper row at y 175.
HomeDashboard::HomeDashboard(QWidget *rootFrame, const Setup &setup, QObject *parent)
    : QObject(parent), m_rootFrame(rootFrame), m_upperY(setup.dashboardTitleHeight + 115)
{
    // The section and its favourites object are created here, so HomeFavorites builds its first
    // cards before the hero card exists.
    buildConnectionSection(setup);

    m_hero = new HeroCard(rootFrame, m_upperY, setup.persianFontFamily, setup.openUrl, setup.site, this);

    // The last-session card and the lower-right card share lowerRowY() as their y, so they line up
    // as one row. The card's add-connection click is relayed as gamesRequested, the same signal as
    // the empty state's button.
    m_lastSession =
        new LastSessionCard(rootFrame, lowerRowY(), setup.config, setup.dataFolder, setup.logoManager,
                            setup.logoInactivityMs, setup.persianFontFamily, this);
    connect(m_lastSession, &LastSessionCard::addConnectionClicked, this, &HomeDashboard::gamesRequested);

    m_lowerRight = new QWidget(rootFrame);
    m_lowerRight->setObjectName(QStringLiteral("DashboardLowerRight"));
    m_lowerRight->setAttribute(Qt::WA_StyledBackground, true);
    m_lowerRight->setStyleSheet(Theme::card(QStringLiteral("QWidget#DashboardLowerRight"),
                                            QStringLiteral("padding: 20px 20px 10px 20px;")));
    // The size and x 781 match the English entry for this container in HomeMetrics::containerX.
    // placeHomeSections later moves it to that table's column, for example to 681 in Persian.
    m_lowerRight->setFixedSize(641, 382);
    m_lowerRight->move(781, lowerRowY());
    m_lowerRight->raise();
}

void HomeDashboard::buildConnectionSection(const Setup &setup)
{
    m_connectionTitle = new QLabel(windowText("Quorlix Connection"), m_rootFrame);
    m_connectionTitle->setObjectName(QStringLiteral("QuorlixConnectionTitle"));
    m_connectionTitle->setFont(PageWidgets::interFont(32, QFont::DemiBold));
    m_connectionTitle->move(120, 95);
    m_connectionTitle->adjustSize();
    m_connectionTitle->hide();

    // A 640 by 382 card at x 120, the English column of ConnectionsSection; its children below are
    // placed by absolute coordinates inside it.
    m_section = new QWidget(m_rootFrame);
    m_section->setObjectName(QStringLiteral("ConnectionsSection"));
    m_section->setAttribute(Qt::WA_StyledBackground, true);
    m_section->setStyleSheet(
        Theme::card(QStringLiteral("QWidget#ConnectionsSection"), QStringLiteral("padding: 20px;")));
    m_section->setFixedSize(640, 382);
    m_section->move(120, m_upperY);
    m_section->raise();

    auto *rocket = new QLabel(m_section);
    rocket->setObjectName(QStringLiteral("HomeReadyRocket"));
    rocket->setStyleSheet(Theme::transparent());
    rocket->setFixedSize(78, 78);
    // 281 + 78 / 2 = 320, half the section's 640 width, so the rocket is centred. If the resource
    // fails to load, the label stays empty.
    rocket->move(281, 82);
    const QPixmap rocketPicture(QStringLiteral(":/icons/home-ready-rocket.png"));
    if (!rocketPicture.isNull())
        rocket->setPixmap(rocketPicture.scaled(78, 78, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto *title = new QLabel(windowText("Ready to optimize?"), m_section);
    title->setObjectName(QStringLiteral("HomeReadyTitle"));
    // 151 + 338 / 2 = 320, also centred. HomeFavorites::retranslateHomeEmptyState later widens
    // this label, and the hint, to span 24 to w - 24.
    title->setGeometry(151, 180, 338, 28);
    title->setFont(PageWidgets::interFont(20, QFont::DemiBold));
    title->setStyleSheet(Theme::text(QX_WHITE, 20, 600));
    title->setAlignment(Qt::AlignCenter);

    auto *hint = new QLabel(windowText("Add a game to ensure the best connection route."), m_section);
    hint->setObjectName(QStringLiteral("HomeReadySub"));
    hint->setGeometry(151, 212, 338, 40);
    hint->setFont(PageWidgets::interFont(14, QFont::Normal));
    hint->setStyleSheet(Theme::text(QX_SECONDARY, 14, 400) + QStringLiteral("line-height: 20px;"));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_addGame = new QPushButton(windowText("Add a game"), m_section);
    m_addGame->setObjectName(QStringLiteral("HomeAddGameBtn"));
    m_addGame->setFixedSize(126, 48);
    // 257 + 126 / 2 = 320. The button is re-centred when retranslation changes its width to fit
    // the text.
    m_addGame->move(257, 252);
    m_addGame->setFont(PageWidgets::interFont(14, QFont::DemiBold));
    m_addGame->setCursor(Qt::PointingHandCursor);
    m_addGame->setStyleSheet(QStringLiteral(
        "QPushButton#HomeAddGameBtn{background-color:" QX_ACCENT ";border:none;border-radius:" QX_PX(
            QX_PILL_RADIUS) ";color:" QX_BACKGROUND ";"
                            "font-size:14px;font-weight:600;line-height:20px;}"
                            "QPushButton#HomeAddGameBtn:hover{background-color:" QX_ADD_GAME_HOVER ";}"
                            "QPushButton#HomeAddGameBtn:pressed{background-color:" QX_ADD_GAME_PRESSED ";}"));
    connect(m_addGame, &QPushButton::clicked, this, &HomeDashboard::gamesRequested);

    // The wrap covers the whole section and starts hidden. HomeFavorites shows it and hides the
    // rocket, title, hint and button whenever there is at least one favourite.
    m_favWrap = new QWidget(m_section);
    m_favWrap->setObjectName(QStringLiteral("HomeFavWrap"));
    m_favWrap->setAttribute(Qt::WA_StyledBackground, true);
    m_favWrap->setStyleSheet(Theme::transparent());
    m_favWrap->setGeometry(0, 0, m_section->width(), m_section->height());
    m_favWrap->hide();
    auto *favTitle = new QLabel(windowText("Favorite games"), m_favWrap);
    favTitle->setObjectName(QStringLiteral("HomeFavTitle"));
    favTitle->setGeometry(24, 24, m_section->width() - 48, 24);
    favTitle->setFont(PageWidgets::interFont(16, QFont::DemiBold));
    favTitle->setStyleSheet(Theme::text(QX_WHITE, 16, 600) +
                            QStringLiteral("line-height: 24px;letter-spacing: 0px;"));
    favTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_favScroll = new QScrollArea(m_favWrap);
    m_favScroll->setObjectName(QStringLiteral("HomeFavScroll"));
    // With the 640 by 382 section this gives a 592 by 286 area, 24 px from the sides and bottom
    // and below the 24 px heading.
    m_favScroll->setGeometry(24, 72, m_section->width() - 48, m_section->height() - 72 - 24);
    m_favScroll->setFrameShape(QFrame::NoFrame);
    // The host is not resized by the area; HomeFavorites sets its size to the rows it lays out, so
    // the area scrolls once the host is taller than 286 px.
    m_favScroll->setWidgetResizable(false);
    m_favScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_favScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_favScroll->setStyleSheet(thinScrollAreaStyle(QStringLiteral("HomeFavScroll")));
    // The host is created without a parent; setWidget makes the scroll area take it over.
    auto *host = new QWidget;
    host->setObjectName(QStringLiteral("HomeFavCardsHost"));
    host->setAttribute(Qt::WA_StyledBackground, true);
    host->setStyleSheet(Theme::transparent());
    m_favScroll->setWidget(host);

    // Every widget must exist before HomeFavorites is constructed, because its constructor builds
    // the cards at once.
    HomeFavorites::Hosts hosts;
    hosts.section = m_section;
    hosts.wrap = m_favWrap;
    hosts.cardsHost = host;
    hosts.scroll = m_favScroll;
    hosts.stripTitle = favTitle;
    hosts.rocket = rocket;
    hosts.title = title;
    hosts.hint = hint;
    hosts.addGame = m_addGame;
    m_favorites =
        new HomeFavorites(hosts, setup.board, setup.images, setup.persianFontFamily, setup.hoverFilter, this);
    connect(m_favorites, &HomeFavorites::gameOpened, this, &HomeDashboard::gameOpened);
}

void HomeDashboard::showLastSession(const SessionData &session)
{
    m_lastSession->showLastSession(session);
}

void HomeDashboard::placeHomeSections(bool persian)
{
    // The same table as the metrics strip's hook and the window's resize
    // handling: whichever runs last, the four containers end up in one place.
    const std::pair<QWidget *, HomeMetrics::Container> columns[] = {
        {m_section, HomeMetrics::ConnectionsSection},
        {m_hero->card(), HomeMetrics::ConnectionsSectionRight},
        {m_lastSession->card(), HomeMetrics::DashboardLowerLeft},
        {m_lowerRight, HomeMetrics::DashboardLowerRight},
    };
    // Only x changes and y is kept, so the rows set at construction stay. For example, the hero
    // card moves from 780 to 680 in Persian. Hidden containers are moved but not raised.
    for (const auto &[widget, container] : columns) {
        widget->move(HomeMetrics::containerX(container, persian), widget->y());
        if (widget->isVisible())
            widget->raise();
    }
}

// The children run first and the outer containers are moved last, so the final positions come from
// the shared table whatever the children did.
void HomeDashboard::place(bool persian)
{
    m_favorites->place(persian);
    m_lastSession->place(persian);
    m_hero->place(persian);
    placeHomeSections(persian);
}
