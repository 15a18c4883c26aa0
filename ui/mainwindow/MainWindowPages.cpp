// The page parts built after the first frame, but the connection part: the
// header's contents, the titles, the Profile and Setting sections, the home
// dashboard with the games grid, and the metrics strip with the hardware card;
// and what the sign-in page going away lets them show.
#include "ui/mainwindow/MainWindow.h"

#include "connection/SessionManager.h"
#include "services/GamesCatalogue.h"
#include "services/NetworkAccess.h"
#include "services/PromoService.h"
#include "services/ServiceClient.h"
#include "storage/DatabaseManager.h"
#include "ui/mainwindow/AccountPill.h"
#include "ui/mainwindow/HeaderBand.h"
#include "ui/mainwindow/HeaderSearch.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/mainwindow/PromoPill.h"
#include "ui/mainwindow/WindowRules.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/common/LinkNotice.h"
#include "ui/pages/common/TitlesAndLanding.h"
#include "ui/pages/games/GamesBoardState.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/pages/home/HeroCard.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/home/HomeFavorites.h"
#include "ui/pages/home/HomeMetrics.h"
#include "ui/pages/home/LastSessionCard.h"
#include "ui/pages/settings/SettingsSection.h"
#include "ui/pages/signin/AuthPage.h"

#include <QDir>
#include <QLabel>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The cache database holds favourites and clicks for the whole process.
GameRecordsStore *databaseGameRecords()
{
    // A function-local static, built on the first call and kept until the process ends, so every
    // caller gets the same store and the games board sees one set of favourites and click counts.
    static DatabaseGameRecords records;
    return &records;
}

} // namespace

// The promotion pill must exist before the search is placed and wired, because addToRow sets the
// pill beside the search bar and wireHeaderSearchAndPromo writes to the pill. wireAccount later
// connects to m_accountPill, so this method has to run before buildProfile.
void MainWindow::buildHeaderContents()
{
    // As children of the header band, in this order: promotion pill and
    // header search; notification bell and drop-down; account pill and
    // profile pop-up. The account pill sits at (1022, 20) and the bell at
    // (958, 20) until their language pass places them.
    m_promoPill = new PromoPill(m_headerBand->header(), this);
    // The search gets the service client, a /cache folder under the app's local data location (the
    // same folder buildHomeAndGames creates with mkpath) and the configured debounce interval.
    m_headerSearch = new HeaderSearch(m_headerBand->header(), this, m_services.serviceClient,
                                      QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                          QStringLiteral("/cache"),
                                      m_intervals.headerSearchDebounceMs, this);
    addLanguageArea(m_headerSearch, false);
    // Needs both the pill and the search bar, so it comes after both constructors.
    m_promoPill->addToRow(m_headerBand->row(), m_headerSearch->bar());
    wireHeaderSearchAndPromo();
    m_notifications = new NotificationBell(this, m_headerBand->header(), m_services.notifications,
                                           persianFontFamily(), m_intervals.firstNotificationsMs, this);
    addLanguageArea(m_notifications, false);
    // Registering the drop-down overlay as a section lets code that looks widgets up by section,
    // such as the raise orders in PageStack, reach it.
    m_sections.add(WindowRules::Section::NotifDropdownOverlay, m_notifications->overlay());
    m_accountPill =
        new AccountPill(m_headerBand->header(), this, persianFontFamily(), currentAccountTexts(), this);
    addLanguageArea(m_accountPill, false);
}

// Each part of m_promoLook is optional, and only the parts that are set reach the pill; an unset
// label, badge or visibility leaves the pill as it was built. Without a promotion service the
// pill's clicks are connected to nothing.
void MainWindow::wireHeaderSearchAndPromo()
{
    if (m_promoLook.label)
        m_promoPill->setLabelText(*m_promoLook.label);
    if (m_promoLook.badge)
        m_promoPill->setBadge(m_promoLook.badge->first, m_promoLook.badge->second);
    if (m_promoLook.pillVisible)
        m_promoPill->setHeaderPromoSpacing(*m_promoLook.pillVisible);
    if (PromoService *promo = m_services.promo)
        connect(m_promoPill, &PromoPill::clicked, promo, &PromoService::openPromoLink);
}

// buildHomeAndGames reads the dashboard and games title heights from m_titles, so the titles have
// to be built first.
void MainWindow::buildTitles()
{
    m_titles = new TitlesAndLanding(m_rootFrame, persianFontFamily(), this);
    addLanguageArea(m_titles, false);
    m_sections.add(WindowRules::Section::DashboardTitle, m_titles->dashboardTitle());
    m_sections.add(WindowRules::Section::GamesTitle, m_titles->gamesTitle());
    m_sections.add(WindowRules::Section::SettingsTitle, m_titles->settingsTitle());
    m_sections.add(WindowRules::Section::ProfileTitle, m_titles->profileTitle());
    m_sections.add(WindowRules::Section::ConnectionsLandingTitle, m_titles->landingTitle());
    m_sections.add(WindowRules::Section::ConnectionsLandingBanner, m_titles->banner());
    m_sections.add(WindowRules::Section::ConnectionsLandingBody, m_titles->body());
    connect(this, &MainWindow::landingBannerBackdropNeeded, m_titles,
            &TitlesAndLanding::snapshotBannerBackground);
    connect(m_titles, &TitlesAndLanding::gamesRequested, this, &MainWindow::openGamesPage);
}

void MainWindow::buildProfile()
{
    // Starts from the account texts of this moment; later changes arrive through wireAccount.
    m_profile = new ProfileSection(m_rootFrame, this, currentAccountTexts(), this);
    m_sections.add(WindowRules::Section::ProfileLeftSection, m_profile->card());
    m_sections.add(WindowRules::Section::ProfileLogoutButton, m_profile->logoutButton());
    m_sections.add(WindowRules::Section::LogoutConfirmOverlay, m_profile->overlay());
    wireAccount();
}

// Both the header pill and the profile section listen to the same accountTextsChanged signal, so
// one change updates both. With no account service they keep the texts they were built with.
// m_accountPill must already exist, which buildHeaderContents provides.
void MainWindow::wireAccount()
{
    // The pill and the section were made with the texts of the moment.
    if (AccountInfo *info = m_services.accountInfo) {
        connect(info, &AccountInfo::accountTextsChanged, m_accountPill, &AccountPill::showAccount);
        connect(info, &AccountInfo::accountTextsChanged, m_profile, &ProfileSection::showAccount);
    }
    connect(m_profile, &ProfileSection::logoutConfirmed, this, &MainWindow::logout);
}

void MainWindow::buildSettings()
{
    // The section receives the window width at build time, not a live value.
    m_settings =
        new SettingsSection(m_rootFrame, this, m_services.settings, m_services.translations, width(), this);
    m_sections.add(WindowRules::Section::SettingsResetDefaultButton, m_settings->resetButton());
    m_sections.add(WindowRules::Section::SettingsPreferencesCard, m_settings->preferencesCard());
    m_sections.add(WindowRules::Section::SettingsLeftSectionCard, m_settings->behaviorCard());
    m_sections.add(WindowRules::Section::SettingsRightSectionCard, m_settings->notificationsCard());
    m_sections.add(WindowRules::Section::SettingsBottomLeftSectionCard, m_settings->optimizationCard());
    m_sections.add(WindowRules::Section::SettingsBottomRightSectionCard, m_settings->advancedCard());
}

void MainWindow::buildHomeAndGames()
{
    // Uses the service client's config when there is one, otherwise the shared ServiceConfig
    // instance; buildMetricsAndHardware makes the same choice, so both read one config.
    const ServiceConfig config =
        m_services.serviceClient ? m_services.serviceClient->config() : ServiceConfig::instance();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // mkpath also succeeds when the folder already exists, so running this again changes nothing.
    QDir().mkpath(dataFolder + QStringLiteral("/covers"));
    QDir().mkpath(dataFolder + QStringLiteral("/cache"));
    // Sets the process-wide pixmap cache limit, which QPixmapCache counts in kilobytes, to the
    // image cache's constant.
    QPixmapCache::setCacheLimit(ImageCache::kPixmapCacheKb);

    // Favourites (and the click counts the grid sorts by) are read once
    // someone has signed in: nobody sees them behind the sign-in page.
    m_gamesBoard = new GamesBoardState(databaseGameRecords(), this, /*readNow=*/!signInPageCovers());
    // The image cache gets two separate network managers, both parented to the window, and the
    // same inactivity interval that the logo manager below uses.
    m_images = new ImageCache(config, dataFolder, NetworkAccess::createManager(this),
                              NetworkAccess::createManager(this), m_intervals.imageInactivityMs, this);

    // The home dashboard takes every input through this Setup, including the board and image cache
    // it shares with the games section, so both read favourites and covers from the same objects.
    HomeDashboard::Setup home;
    home.dashboardTitleHeight = m_titles->dashboardTitle()->height();
    home.board = m_gamesBoard;
    home.images = m_images;
    home.hoverFilter = this;
    home.persianFontFamily = persianFontFamily();
    home.config = config;
    home.dataFolder = dataFolder;
    home.logoManager = NetworkAccess::createManager(this);
    home.logoInactivityMs = m_intervals.imageInactivityMs;
    home.openUrl = m_services.openUrl;
    home.site = config.siteOrigin();
    m_home = new HomeDashboard(m_rootFrame, home, this);
    // m_linkNotice must already exist here; a null receiver would leave the hero's failure signal
    // unconnected.
    connect(m_home->hero(), &HeroCard::linkNotOpened, m_linkNotice, &LinkNotice::showAddress);
    m_sections.add(WindowRules::Section::QuorlixConnectionTitle, m_home->connectionTitle());
    m_sections.add(WindowRules::Section::ConnectionsSection, m_home->connectionSection());
    m_sections.add(WindowRules::Section::ConnectionsSectionRight, m_home->hero()->card());
    m_sections.add(WindowRules::Section::DashboardLowerLeft, m_home->lastSession()->card());
    m_sections.add(WindowRules::Section::DashboardLowerRight, m_home->lowerRight());
    // The titles and the home dashboard both route gamesRequested to the same openGamesPage slot.
    connect(m_home, &HomeDashboard::gamesRequested, this, &MainWindow::openGamesPage);

    GamesSection::Setup games;
    games.gamesTitleHeight = m_titles->gamesTitle()->height();
    games.windowHeight = height();
    // With no catalogue service the grid gets a newly made CatalogueState of its own, and
    // startGamesCatalogue then returns early.
    games.catalogue = m_services.games ? m_services.games->state() : std::make_shared<CatalogueState>();
    games.board = m_gamesBoard;
    games.images = m_images;
    games.timings = {m_intervals.consoleTileBarMs, m_intervals.consoleTileOpenMs};
    games.hoverFilter = this;
    games.persianFontFamily = persianFontFamily();
    m_games = new GamesSection(m_rootFrame, games, this);
    m_sections.add(WindowRules::Section::GamesSectionWrap, m_games->wrap());
    addLanguageArea(m_games, false);
    // Comes after m_games exists, because the catalogue's signals are connected to it.
    startGamesCatalogue();

    // Started, updated and ended sessions all refresh the same last-session card.
    if (SessionManager *sessions = m_services.sessions) {
        connect(sessions, &SessionManager::sessionStarted, m_home, &HomeDashboard::showLastSession);
        connect(sessions, &SessionManager::sessionUpdated, m_home, &HomeDashboard::showLastSession);
        connect(sessions, &SessionManager::sessionEnded, m_home, &HomeDashboard::showLastSession);
        const SessionData last = sessions->lastSession();
        // A title that is empty or only spaces, such as "  ", counts as no session, so the card
        // keeps its initial look.
        if (!last.gameTitle.trimmed().isEmpty())
            m_home->showLastSession(last);
    }
    addLanguageArea(m_home, false);
}

// Order: the image cache gets the catalogue items, the signals are connected, the disk copy starts
// loading, and the network request is deferred with a zero-delay timer until the event loop runs.
// Without a catalogue service nothing is started.
void MainWindow::startGamesCatalogue()
{
    GamesCatalogue *catalogue = m_services.games;
    if (!catalogue)
        return;
    m_images->setCatalogueItems(catalogue->items());
    connect(catalogue, &GamesCatalogue::renderRequested, m_games, [this] { renderGamesGridWhenSeen(); });
    // A refresh while the games section is hidden triggers no render here.
    connect(catalogue, &GamesCatalogue::catalogueRefreshed, m_games, [this] {
        if (m_games->isShown())
            renderGamesGridWhenSeen();
    });
    connect(catalogue, &GamesCatalogue::prefetchRequested, m_images, &ImageCache::prefetchGameCovers);
    connect(catalogue, &GamesCatalogue::loadingTextChanged, m_games, &GamesSection::showLoadingText);
    connect(catalogue, &GamesCatalogue::loadFailedChanged, m_games, &GamesSection::setLoadFailed);
    // A retry passes true as its first argument, where the startup request below passes false.
    connect(m_games, &GamesSection::retryRequested, catalogue,
            [catalogue] { catalogue->requestGames(true, true); });

    // The disk copy is read and opened on a worker thread, so the window
    // shows at once; its games reach the grid when they are ready.
    connect(catalogue, &GamesCatalogue::cacheLoaded, m_games, [this] {
        m_images->prefetchGameCovers();
        // m_services.games is non-null here, since the method returned earlier otherwise. Checking
        // gridRendered keeps a grid that is already rendered from being built again when the disk
        // copy arrives.
        if (!m_services.games->state()->gridRendered)
            renderGamesGridWhenSeen();
    });
    catalogue->loadGamesCacheInBackground();
    QTimer::singleShot(0, this, [catalogue] { catalogue->requestGames(false, true); });
}

// Needs m_home, whose last-session card and containers it measures and passes on, so it runs after
// buildHomeAndGames.
void MainWindow::buildMetricsAndHardware()
{
    const ServiceConfig config =
        m_services.serviceClient ? m_services.serviceClient->config() : ServiceConfig::instance();

    HomeMetrics::Setup metrics;
    // The strip lies 402 px below the dashboard's lower row.
    metrics.y = m_home->lastSession()->card()->y() + 402;
    metrics.persianFontFamily = persianFontFamily();
    metrics.openUrl = m_services.openUrl;
    metrics.supportLink = config.siteUrl(QStringLiteral("/clientarea.php?tab=tickets"));
    metrics.discordLink = config.communityInvite();
    metrics.upperContainers = {m_home->connectionSection(), m_home->hero()->card(),
                               m_home->lastSession()->card(), m_home->lowerRight()};
    m_metrics = new HomeMetrics(m_rootFrame, metrics, this);
    connect(m_metrics, &HomeMetrics::linkNotOpened, m_linkNotice, &LinkNotice::showAddress);
    m_sections.add(WindowRules::Section::BottomBreakerSection, m_metrics->strip());
    m_sections.add(WindowRules::Section::HelpCardTutorials, m_metrics->card(HomeMetrics::Tutorials));
    m_sections.add(WindowRules::Section::HelpCardSupport, m_metrics->card(HomeMetrics::Support));
    m_sections.add(WindowRules::Section::HelpCardDiscord, m_metrics->card(HomeMetrics::Discord));
    // Joins after the dashboard, so its places are the ones that hold.
    addLanguageArea(m_metrics, false);

    // Null reader: the process-wide one, which tests replace with a fake.
    m_hardware = new HardwareCard(m_home->lowerRight(), persianFontFamily(), nullptr,
                                  m_intervals.hardwareRefreshMs, this);
    addLanguageArea(m_hardware, false);

    // The hero card's picture and link, last.
    m_home->hero()->addPictureAndLink();
    // The picture exists only after addPictureAndLink, so it is registered here rather than with
    // the other hero sections in buildHomeAndGames.
    m_sections.add(WindowRules::Section::ConnectionsHero, m_home->hero()->picture());
    // Applies the current language at once, since this picture is added after the dashboard joined
    // the language areas.
    m_home->hero()->retranslateConnectionsHero(currentLanguage());
}

AccountTexts MainWindow::currentAccountTexts() const
{
    // Without an account service, the texts are built from four empty values.
    return m_services.accountInfo ? m_services.accountInfo->texts() : AccountTexts::from({}, {}, {}, {});
}

bool MainWindow::signInPageCovers() const
{
    // False when there is no sign-in page at all, so such a window renders the grid and reads
    // favourites at once.
    return m_authPage && !m_authPage->isHidden();
}

// m_gridRenderWaits records a render that was skipped behind the sign-in page, and
// showSignedInPages checks it to run that render later. Calls made after sign-in clear the flag
// and render at once.
void MainWindow::renderGamesGridWhenSeen()
{
    // The grid is built once someone has signed in: behind the sign-in page
    // nobody sees it.
    if (signInPageCovers()) {
        m_gridRenderWaits = true;
        return;
    }
    m_gridRenderWaits = false;
    m_games->renderGamesGrid();
}

void MainWindow::showSignedInPages()
{
    buildPages();
    // Favourites are rebuilt only when the board and dashboard exist and readStore() returns true;
    // the board was made without reading while the sign-in page covered the window.
    if (m_gamesBoard && m_home && m_gamesBoard->readStore())
        m_home->favorites()->rebuildHomeFavorites();
    // The render is posted with a zero-delay timer tied to m_games, and the flag is checked again
    // when it runs, because a render in between would already have cleared it.
    if (m_gridRenderWaits)
        QTimer::singleShot(0, m_games, [this] {
            if (m_gridRenderWaits)
                renderGamesGridWhenSeen();
        });
}
