// The window's construction: the constructor and destructor, the services it
// adopts and wires, the frame and the sign-in page built at once, the building
// of the parts that follow the first frame (their builders are in
// MainWindowPages.cpp and MainWindowConnection.cpp), and the one language hook.
#include "ui/mainwindow/MainWindow.h"

#include "connection/ConsoleConnect.h"
#include "connection/LivePing.h"
#include "connection/MtuProbe.h"
#include "connection/SessionManager.h"
#include "connection/SweepResults.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "i18n/TranslationManager.h"
#include "platform/LinkOpener.h"
#include "resources/AppIcon.h"
#include "resources/BundledFonts.h"
#include "services/AccountSession.h"
#include "services/AccountStore.h"
#include "services/DiscordSignIn.h"
#include "services/NetworkAccess.h"
#include "services/PromoService.h"
#include "services/ServerSync.h"
#include "services/UpdateController.h"
#include "services/UsageEvents.h"
#include "services/VersionGate.h"
#include "storage/DatabaseManager.h"
#include "ui/mainwindow/AccountPill.h"
#include "ui/mainwindow/AuthPageView.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/HeaderBand.h"
#include "ui/mainwindow/HeaderSearch.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/mainwindow/PageStack.h"
#include "ui/mainwindow/PromoPill.h"
#include "ui/mainwindow/SideNavigation.h"
#include "ui/mainwindow/WindowButtons.h"
#include "ui/mainwindow/WindowRules.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/common/LinkNotice.h"
#include "ui/pages/common/TitlesAndLanding.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPanels.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/pages/connection/RouteArea.h"
#include "ui/pages/connection/RouteSettings.h"
#include "ui/pages/games/GamesBoardState.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/pages/home/HeroCard.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/home/HomeMetrics.h"
#include "ui/pages/home/LastSessionCard.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/pages/servers/ServerRegionPage.h"
#include "ui/pages/settings/SettingsSection.h"
#include "ui/pages/settings/SettingsStore.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/ProxyStatusOverlay.h"
#include "ui/widgets/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {
const QString kWindowSizeKey = QStringLiteral("settings/window_size");
const QString kDefaultWindowSize = QStringLiteral("(1440 x 810)");
const QString kPersianFallbackFamily = QStringLiteral("IRANYekanXVF");

// Fonts go into the process-wide font database once, however many windows are built.
bool g_latinFontsLoaded = false;
bool g_persianFontsLoaded = false;
QString g_persianFontFamily;
} // namespace

namespace {

// Every display covers the whole window and comes to the front.
class WindowBusyOverlay : public BusyOverlay
{
public:
    WindowBusyOverlay(QWidget *window, ProxyStatusOverlay *overlay) : m_window(window), m_overlay(overlay) {}

    void showMessage(const QString &title) override
    {
        if (!bringUp())
            return;
        m_overlay->showMessage(title);
        m_overlay->raise();
    }
    void showProgress(const QString &title, int percent, qint64 receivedBytes, qint64 totalBytes) override
    {
        if (!bringUp())
            return;
        m_overlay->showProgress(title, percent, receivedBytes, totalBytes);
        m_overlay->raise();
    }

private:
    bool bringUp()
    {
        if (!m_window || !m_overlay)
            return false;
        m_overlay->setGeometry(m_window->rect());
        return true;
    }

    QPointer<QWidget> m_window;
    QPointer<ProxyStatusOverlay> m_overlay;
};

} // namespace

MainWindow::MainWindow(const ClientServices &services, const WindowIntervals &intervals, QWidget *parent)
    : QMainWindow(parent), m_services(services), m_intervals(intervals)
{
    setupWindow();
    adoptServices();
    loadApplicationFonts();
    buildRootFrame();

    m_headerBand = new HeaderBand(this, m_rootFrame);
    // The header's contents (promotion pill, search, bell, account pill) and
    // the page sections are built after the first frame (buildPages): the
    // signed-out user sees only the sign-in page. They keep their place in
    // the building order: the header's contents here, the sections after the
    // window buttons; these two stand in for them until they are built.
    m_frameSlot = new QWidget(m_rootFrame);
    m_frameSlot->hide();
    m_windowSlot = new QWidget(this);
    m_windowSlot->hide();
    m_languageRank = LanguageRankHeaderContents;
    wirePromotion();

    m_languageRank = LanguageRankWindowButtons;
    m_windowButtons = new WindowButtons(m_headerBand, this);
    connect(m_windowButtons, &WindowButtons::minimizeClicked, this, &QWidget::showMinimized);
    connect(m_windowButtons, &WindowButtons::closeClicked, this, &QWidget::close);
    m_rootLayout->addWidget(m_headerBand->header(), 0);
    addLanguageArea(m_windowButtons, /*alsoWhenLoopStarts=*/true);
    wireAccountService();
    // The server picker's relay list, once the event loop runs; its reply
    // reloads the regions of a picker built by then (a picker built later
    // reads the stored list itself).
    if (ServerSync *sync = m_services.serverSync) {
        QTimer::singleShot(0, sync, [this, sync] {
            const QPointer<MainWindow> self(this);
            sync->requestPickerServers([self] {
                if (self && self->m_serverPicker)
                    self->m_serverPicker->reloadServerPicker();
            });
        });
    }

    m_languageRank = LanguageRankSideNavigation;
    m_sideNavigation = new SideNavigation(this, m_headerBand->fixedLogo(), m_headerBand->fixedLogoLine());
    connect(m_sideNavigation, &SideNavigation::sectionClicked, this, &MainWindow::onSectionClicked);
    // The Home state; the sections take it (or the state shown by then) as
    // they are built.
    addLanguageArea(m_sideNavigation, /*alsoWhenLoopStarts=*/true);
    m_sections.placeForLanguage(currentLanguageIsPersian());

    m_pageStack = new PageStack(this, m_scroll, m_rootFrame, m_rootLayout, m_sections);
    // The root frame's width is final once the event loop runs (titles built
    // later are placed as they join).
    QTimer::singleShot(0, this, [this] {
        if (m_titles)
            m_titles->placeDashboardTitle(currentLanguageIsPersian());
    });
    m_sideNavigation->raiseAll();

    buildSignInPage();

    m_busyOverlay = new ProxyStatusOverlay(this, m_intervals.busyOverlayFadeMs);
    m_busyOverlay->setGeometry(rect());
    m_busyOverlay->hide();
    // An address no browser took, given to the user to open elsewhere.
    m_linkNotice = new LinkNotice(this, persianFontFamily(), this);
    if (m_services.promo)
        connect(m_services.promo, &PromoService::linkNotOpened, m_linkNotice, &LinkNotice::showAddress);
    wireUpdates();

    startDeferredCallsAndTimers();
    wireConsoleServices();

    // Selecting "Games" asks for the catalogue with the loading text.
    if (GamesCatalogue *games = m_services.games)
        connect(this, &MainWindow::gamesSectionOpened, games, [games] { games->requestGames(true, true); });

    if (m_services.translations) {
        connect(m_services.translations, &TranslationManager::languageChanged, this,
                &MainWindow::applyLanguage);
    }
}

MainWindow::~MainWindow()
{
    // The page view goes with the window's members, before its children: the
    // sign-in must not reach it while they are taken down.
    if (m_services.signIn)
        m_services.signIn->setView(nullptr);
    // The services outlive this body (they are children); nothing they finish
    // from here on may reach the overlay or the window.
    if (m_services.updates) {
        m_services.updates->abandon();
        m_services.updates->setOverlay(nullptr);
        m_services.updates->setResumeCallback({});
        m_services.updates->setQuitCallback([] {});
    }
    if (m_services.versionGate) {
        m_services.versionGate->setOverlay(nullptr);
        m_services.versionGate->setWindowControlsCallback({});
        m_services.versionGate->setQuitCallback([] {});
    }
}

bool MainWindow::pagesBuilt() const
{
    return m_pagePartsBuilt == int(PagePart::Count);
}

void MainWindow::buildPages()
{
    // A part being built reaches here through the operations it calls; the
    // parts before it are there, the ones after it are not needed yet.
    while (!m_buildingPagePart && !pagesBuilt())
        buildNextPagePart();
}

void MainWindow::buildNextPagePart()
{
    if (m_buildingPagePart || pagesBuilt())
        return;
    m_buildingPagePart = true;
    const QObjectList frameBefore = m_rootFrame->children();
    const QObjectList windowBefore = children();
    const int sectionsBefore = m_sections.added();
    const auto part = PagePart(m_pagePartsBuilt);
    m_languageRank = part == PagePart::HeaderContents ? LanguageRankHeaderContents : LanguageRankPages;
    switch (part) {
    case PagePart::HeaderContents:
        buildHeaderContents();
        break;
    case PagePart::Titles:
        buildTitles();
        break;
    case PagePart::Profile:
        buildProfile();
        break;
    case PagePart::Settings:
        buildSettings();
        break;
    case PagePart::HomeAndGames:
        buildHomeAndGames();
        break;
    case PagePart::Connection:
        buildConnectionPart();
        break;
    case PagePart::Metrics:
        buildMetricsAndHardware();
        break;
    case PagePart::Count:
        break;
    }
    ++m_pagePartsBuilt;
    settlePagePart(frameBefore, windowBefore, sectionsBefore);
    m_buildingPagePart = false;
    if (pagesBuilt()) {
        delete m_frameSlot;
        delete m_windowSlot;
        m_frameSlot = nullptr;
        m_windowSlot = nullptr;
    }
}

void MainWindow::settlePagePart(const QObjectList &frameBefore, const QObjectList &windowBefore,
                                int sectionsBefore)
{
    // Stacked where the part would have been had it been built with the
    // window: above what came before it, below what the window built after.
    const auto stackIntoSlot = [](QWidget *parent, const QObjectList &before, QWidget *slot) {
        for (QObject *child : parent->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && w != slot && !before.contains(child))
                w->stackUnder(slot);
        }
    };
    stackIntoSlot(m_rootFrame, frameBefore, m_frameSlot);
    stackIntoSlot(this, windowBefore, m_windowSlot);

    // A widget made under one that is already on screen stays hidden until
    // it is shown, where one made with the window appears with it: the part
    // may have added to what an earlier part or the frame put up (the header's
    // bell and pill, the hardware card's gauges). Show what nobody hid.
    std::function<void(QWidget *)> showUnhidden = [&showUnhidden](QWidget *parent) {
        for (QObject *child : parent->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (!w || w->isWindow())
                continue;
            if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w->setVisible(true);
            showUnhidden(w);
        }
    };
    showUnhidden(this);

    // The part's sections as the navigation shows the current section.
    const QVector<WindowRules::Section> built = m_sections.addedSince(sectionsBefore);
    for (const WindowRules::SectionVisibility &rule :
         WindowRules::sectionVisibility(m_navId, m_navProgrammatic)) {
        if (!built.contains(rule.section))
            continue;
        QWidget *w = m_sections.widget(rule.section);
        if (w && (rule.rule == WindowRules::SectionRule::Show || !rule.visible))
            w->setVisible(rule.visible);
    }
    // Until the first navigation the sections lie in the window's initial
    // stacking order; a navigation raises what it shows itself.
    if (!m_navigated) {
        for (WindowRules::Section section : WindowRules::initialStackingOrder()) {
            if (QWidget *w = m_sections.widget(section))
                w->raise();
        }
    }
    // As the window's resize placed what it found (a resize after the first
    // show raises nothing that is not shown yet).
    if (m_placedForWindow)
        placeSectionsForWindow(currentLanguageIsPersian(), /*raiseShown=*/false);
    m_pageStack->sectionsBuilt();
}

void MainWindow::startIdlePageBuilding()
{
    if (m_closing || pagesBuilt())
        return;
    // One part per turn of the event loop, so input and painting go on in
    // between.
    QTimer::singleShot(0, this, [this] {
        if (m_closing)
            return;
        buildNextPagePart();
        startIdlePageBuilding();
    });
}

void MainWindow::buildRootFrame()
{
    // Built straight into the scroll area's viewport: handing the finished
    // frame to the scroll area later would polish every widget on it again.
    m_scroll = PageStack::makeScrollArea(this);
    m_rootFrame = new QWidget(m_scroll->viewport());
    m_rootFrame->setObjectName(QStringLiteral("WindowFrame"));
    m_rootFrame->setAttribute(Qt::WA_StyledBackground, true);
    m_rootFrame->setStyleSheet(QStringLiteral("QWidget#WindowFrame { background: " QX_PANEL
                                              "; border-radius: " QX_PX(QX_BUTTON_RADIUS) "; }"));
    m_rootLayout = new QVBoxLayout(m_rootFrame);
    m_rootLayout->setContentsMargins(0, 0, 0, 0);
    m_rootLayout->setSpacing(0);
}

void MainWindow::addLanguageArea(WindowArea *area, bool alsoWhenLoopStarts)
{
    // In the window's building order, whenever the area is built.
    auto at = m_languageAreas.begin();
    while (at != m_languageAreas.end() && at->first <= m_languageRank)
        ++at;
    m_languageAreas.insert(at, qMakePair(m_languageRank, area));
    area->retranslate();
    area->place(currentLanguageIsPersian());
    if (alsoWhenLoopStarts) {
        // Placement against widths that are only final once the window has
        // been laid out: once more when the event loop starts.
        QTimer::singleShot(0, this, [this, area] {
            area->retranslate();
            area->place(currentLanguageIsPersian());
        });
    }
}

void MainWindow::applyLanguage(const QString &languageCode)
{
    const bool persian = WindowRules::isPersian(languageCode);
    for (const auto &joined : std::as_const(m_languageAreas)) {
        joined.second->retranslate();
        joined.second->place(persian);
    }
    m_sections.placeForLanguage(persian);
    // What the pill shows without a name or an e-mail ("Account", "Not signed
    // in") is translated when the texts are made: make them again.
    if (m_accountPill)
        m_accountPill->showAccount(currentAccountTexts());
}

QString MainWindow::persianFontFamily()
{
    return g_persianFontFamily.isEmpty() ? kPersianFallbackFamily : g_persianFontFamily;
}

QSize MainWindow::storedWindowSize()
{
    QString sizeText = kDefaultWindowSize;
    if (DatabaseManager *db = DatabaseManager::instance())
        sizeText = db->getMetadataOrInit(kWindowSizeKey, kDefaultWindowSize);
    return WindowRules::windowSizeForOption(sizeText);
}

void MainWindow::startPreparingFirstPage()
{
    AuthPage::startLoadingBackground();
}

void MainWindow::setupWindow()
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowIcon(QApplication::windowIcon());

    setFixedSize(storedWindowSize());

    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowTitle(QStringLiteral("Quorlix v") + QLatin1String(ServiceApi::kAppVersion));
}

void MainWindow::adoptServices()
{
    // The translation manager is process-wide; everything else lives and
    // dies with the window.
    for (QObject *service :
         {static_cast<QObject *>(m_services.sessions), static_cast<QObject *>(m_services.tunnel),
          static_cast<QObject *>(m_services.account), static_cast<QObject *>(m_services.signIn),
          static_cast<QObject *>(m_services.session), static_cast<QObject *>(m_services.accountInfo),
          static_cast<QObject *>(m_services.serviceClient), static_cast<QObject *>(m_services.serverSync),
          static_cast<QObject *>(m_services.usage), static_cast<QObject *>(m_services.promo),
          static_cast<QObject *>(m_services.games), static_cast<QObject *>(m_services.notifications),
          static_cast<QObject *>(m_services.updates), static_cast<QObject *>(m_services.versionGate),
          static_cast<QObject *>(m_services.settings), static_cast<QObject *>(m_services.coverNetwork),
          static_cast<QObject *>(m_services.pingSweep), static_cast<QObject *>(m_services.sweepResults),
          static_cast<QObject *>(m_services.flags)}) {
        if (service && !service->parent())
            service->setParent(this);
    }
    // The desktop's opener of the window's links goes with them.
    if (m_services.links && !m_services.links->parent())
        m_services.links->setParent(this);
    // The connect flow, its MTU probe and the connected state's meters.
    for (QObject *service :
         {static_cast<QObject *>(m_services.connectFlow), static_cast<QObject *>(m_services.mtuProbe),
          static_cast<QObject *>(m_services.livePing), static_cast<QObject *>(m_services.packetLoss),
          static_cast<QObject *>(m_services.discord), static_cast<QObject *>(m_services.consoleNetwork),
          static_cast<QObject *>(m_services.consoleGateway),
          static_cast<QObject *>(m_services.consoleConnect)}) {
        if (service && !service->parent())
            service->setParent(this);
    }
}

void MainWindow::loadApplicationFonts()
{
    // Start-up may have registered the bundled fonts already; registering
    // them goes through one idempotent place so the files are parsed once.
    static QString bundledPersianFamily;
    if (!g_latinFontsLoaded) {
        g_latinFontsLoaded = true;
        const QStringList bundled = registerBundledFonts();
        if (bundled.contains(QStringLiteral(QX_PERSIAN_FONT)))
            bundledPersianFamily = QStringLiteral(QX_PERSIAN_FONT);
    }
    if (!g_persianFontsLoaded) {
        g_persianFontsLoaded = true;
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/icons/IRANYekanX-DemiBold.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral(":/icons/IRANYekanX-Regular.ttf"));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                g_persianFontFamily = families.first();
        }
        // This build bundles its own Persian face; it stands in for the
        // designed one when that is not among the resources.
        if (g_persianFontFamily.isEmpty())
            g_persianFontFamily = bundledPersianFamily;
        if (g_persianFontFamily.isEmpty())
            g_persianFontFamily = kPersianFallbackFamily;
    }
}

void MainWindow::buildSignInPage()
{
    // ":/icons/app-icon.ico" when it exists, else ":/icons/logo.png": the
    // application's icon, made once for the process.
    setWindowIcon(appIcon());

    m_authPage = new AuthPage(this);
    m_authPage->setUrlOpener(m_services.openUrl);
    m_authPage->setDiscordSignIn(m_services.discord);
    m_authPage->setGeometry(rect());
    m_authPage->raise();
    m_authPage->show();
    m_authPage->installEventFilter(this);
    // A sign-out that did not reach the disk is said on the page once it is
    // back, which it is by the end of the same event.
    if (m_services.session)
        connect(m_services.session, &AccountSession::signOutNotSaved, m_authPage,
                &AuthPage::showSignOutNotSaved, Qt::QueuedConnection);

    // Signed out, the side navigation waits under the sign-in page.
    QTimer::singleShot(0, this, [this] {
        if (m_authPage && m_authPage->isVisible())
            m_sideNavigation->hide();
    });

    wireSignIn();
}

void MainWindow::startDeferredCallsAndTimers()
{
    // The start-up checks: the version, the update, the server list.
    QTimer::singleShot(0, this, [this] {
        if (m_services.versionGate)
            m_services.versionGate->validateAppVersion();
        if (m_services.updates)
            m_services.updates->checkForAppUpdate();
        if (m_services.serverSync)
            m_services.serverSync->syncServers({});
    });

    m_versionTimer = new QTimer(this);
    if (m_services.versionGate)
        connect(m_versionTimer, &QTimer::timeout, m_services.versionGate, &VersionGate::validateAppVersion);
    m_versionTimer->start(m_intervals.versionCheckMs);

    m_heartbeatTimer = new QTimer(this);
    if (AccountSession *session = m_services.session) {
        connect(m_heartbeatTimer, &QTimer::timeout, session, &AccountSession::sendHeartbeat);
        QTimer::singleShot(m_intervals.firstHeartbeatMs, session, &AccountSession::sendHeartbeat);
    }
    m_heartbeatTimer->start(m_intervals.heartbeatMs);
}

void MainWindow::wireSignIn()
{
    SignInController *signIn = m_services.signIn;
    if (!signIn)
        return;
    m_authPageView = std::make_unique<AuthPageView>(m_authPage, this, signIn);
    signIn->setView(m_authPageView.get());
    signIn->setUpdateGate({[this] { return m_services.updates && m_services.updates->updateCheckRunning(); },
                           [this] { return m_services.updates && m_services.updates->updateRequired(); },
                           [this] {
                               if (m_services.updates)
                                   m_services.updates->checkForAppUpdate();
                           }});
    if (m_services.usage)
        connect(signIn, &SignInController::eventToTrack, m_services.usage, &UsageEvents::track);
    if (m_services.notifications) {
        connect(signIn, &SignInController::notificationsNeeded, m_services.notifications,
                &NotificationService::fetchNotifications);
    }
    if (m_services.accountInfo) {
        connect(signIn, &SignInController::accountRefreshNeeded, m_services.accountInfo,
                &AccountInfo::refreshAccountInfo);
    }
    if (m_services.promo)
        connect(signIn, &SignInController::promotionRefreshNeeded, m_services.promo,
                &PromoService::evaluatePromo);

    // The stored sign-in waits for the start-up update check.
    if (m_authPage->hasRememberedSession())
        signIn->prepareRememberedSignIn();
    connect(m_authPage, &AuthPage::loginRequested, signIn, &SignInController::onLoginRequested);
}

void MainWindow::wireUpdates()
{
    m_updateOverlay = std::make_unique<WindowBusyOverlay>(this, m_busyOverlay);
    if (UpdateController *updates = m_services.updates) {
        updates->setOverlay(m_updateOverlay.get());
        // A check that found no required update hands back to the sign-in.
        updates->setResumeCallback([this] {
            m_services.updates->setUpdateCheckRunning(false);
            if (m_services.signIn)
                m_services.signIn->resumeLoginAfterUpdateCheck();
        });
        updates->setQuitCallback([this] { quitNow(); });
    }
    if (VersionGate *gate = m_services.versionGate) {
        gate->setOverlay(m_updateOverlay.get());
        gate->setWindowControlsCallback([this](bool enabled) { m_windowButtons->setEnabled(enabled); });
        gate->setQuitCallback([this] { quitNow(); });
    }
}

void MainWindow::wireAccountService()
{
    if (AccountInfo *info = m_services.accountInfo)
        QTimer::singleShot(0, info, &AccountInfo::refreshAccountInfo);
    if (m_services.session) {
        connect(m_services.session, &AccountSession::sessionEnding, this,
                &MainWindow::endConnectionForSignOut);
        connect(m_services.session, &AccountSession::sessionExpired, this, &MainWindow::onSessionExpired);
    }
}

void MainWindow::wirePromotion()
{
    PromoService *promo = m_services.promo;
    if (!promo)
        return;

    // What the promotion says is kept for the pill, which may be built after
    // the answer came.
    connect(promo, &PromoService::labelChanged, this, [this](const QString &text) {
        m_promoLook.label = text;
        if (m_promoPill)
            m_promoPill->setLabelText(text);
    });
    connect(promo, &PromoService::badgeChanged, this, [this](bool shown, const QString &text) {
        m_promoLook.badge = qMakePair(shown, text);
        if (m_promoPill)
            m_promoPill->setBadge(shown, text);
    });
    connect(promo, &PromoService::pillVisibleChanged, this, [this](bool visible) {
        m_promoLook.pillVisible = visible;
        if (m_promoPill)
            m_promoPill->setHeaderPromoSpacing(visible);
    });
    connect(promo, &PromoService::signInNeeded, this, [this] {
        if (m_authPageView)
            m_authPageView->showPage();
    });
    // A sign-out asks again: the pill goes back to "Sign Up Now", hidden.
    connect(this, &MainWindow::promotionRefreshNeeded, promo, &PromoService::evaluatePromo);
    if (m_services.usage)
        connect(m_services.usage, &UsageEvents::promotionRefreshDue, promo, &PromoService::evaluatePromo);
    // The first look once the event loop runs; until then the row keeps its gaps.
    QTimer::singleShot(0, promo, &PromoService::evaluatePromo);
}

void MainWindow::wireConsoleServices()
{
    // The network watch's values and the console seen reach the set-up
    // overlay (wireConsoleDisplay); its errors are the window's to show.
    ConsoleNetworkManager *network = m_services.consoleNetwork;
    if (network)
        connect(network, &ConsoleNetworkManager::errorOccurred, this, &MainWindow::onConsoleNetworkError);

    ConsoleConnect *console = m_services.consoleConnect;
    if (!console)
        return;
    // The route analysis runs on the window's sweep page, out of sight.
    ConsoleConnect::RouteSweep sweep;
    sweep.start = [this](std::function<void()> finished) {
        PingOptimizerPage *page = pingSweepPage();
        page->setGeometry(rect());
        page->hide();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(page, &PingOptimizerPage::finished, this, [once, finished] {
            QObject::disconnect(*once);
            finished();
        });
        page->startAnalysis();
    };
    sweep.hide = [this] {
        if (m_pingSweepPage)
            m_pingSweepPage->hide();
    };
    console->setRouteSweep(sweep);
    // The console network is polled only while someone looks at the console
    // (its set-up overlay joins with the pages) or a console connection runs.
    if (!network)
        return;
    connect(console, &ConsoleConnect::consoleWatchWanted, network,
            &ConsoleNetworkManager::setMonitoringWanted);
    network->setMonitoringWanted(false);
}
