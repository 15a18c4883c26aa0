#pragma once
#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

#include "connection/ConnectStatus.h"
#include "connection/RelayChoice.h"
#include "connection/SessionData.h"
#include "engine/qt/ConsoleNetworkManager.h"
#include "services/AccountInfo.h"
#include "services/BusyOverlay.h"
#include "ui/mainwindow/ClientServices.h"
#include "ui/mainwindow/SectionWidgets.h"
#include "ui/mainwindow/WindowIntervals.h"

class AccountPill;
class AuthPage;
class AuthPageView;
class ConnectDisplay;
class ConnectionPage;
class ConnectionPanels;
struct ConnectFlowState;
class ConsoleOverlay;
class GameConnectionView;
class GamesBoardState;
class GamesSection;
class HardwareCard;
class HeaderBand;
class HeaderSearch;
class HomeDashboard;
class HomeMetrics;
class ImageCache;
class LinkNotice;
class NotificationBell;
class PageStack;
class PingOptimizerPage;
class ProfileSection;
class PromoPill;
class ProxyStatusOverlay;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class RouteArea;
class RouteSettings;
class ServerPicker;
class ServerRegionPage;
class SettingsSection;
class SideNavigation;
class TitlesAndLanding;
class WindowArea;
class WindowButtons;

// The client's one top-level window: frameless, fixed size, one long scrolling
// page with five sections, a connection page and full-window overlays.
//
// The window is a composition of areas (ui/README.md says how to add one, and
// which class owns each of the window's named operations). It builds them in
// the window's building order and connects their signals straight to the
// area or service that acts; each area keeps typed pointers to its own
// widgets. The services and intervals come from the composition root (app/).
// MainWindow.cpp builds the frame and wires the services, MainWindowPages.cpp
// and MainWindowConnection.cpp build the page parts, MainWindowEvents.cpp
// holds the window's events and its navigation. The window hands no area
// out: tests reach them through tests/support/WindowUnderTest.h.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(const ClientServices &services, const WindowIntervals &intervals, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The constructor builds the window's frame and the sign-in page: all a
    // signed-out user sees. The header's contents and the page sections
    // follow after the first frame, one part per idle turn of the event
    // loop, or all at once when something needs them first: a navigation,
    // the sign-in page going away, or a test (through this call). Builds
    // every part not built yet, in the window's building order.
    void buildPages();
    bool pagesBuilt() const;

    // The window's size as stored in the cache database (its default stored
    // there when missing). The window reads it as it is built; the start-up
    // reads it first, with the other stored options in one commit.
    static QSize storedWindowSize();
    // Starts, on a worker thread, what the first page shown (the sign-in
    // page) needs before it can paint: its background picture decoded.
    static void startPreparingFirstPage();
    static QString persianFontFamily();

    // Navigation between the sections, as a press on their buttons would.
    void navigateToPage(int index);
    void openGamesPage();

    // The ping sweep page over the whole window (the sweep from app/),
    // created on first need and kept.
    PingOptimizerPage *pingSweepPage();

    // The side navigation shows unless the sign-in page or the busy overlay
    // covers the window.
    void syncSideNavVisibility();

signals:
    // The Games section was switched to; the games area asks for the catalogue.
    void gamesSectionOpened();
    // The Connections landing is about to show; its banner is hidden for the
    // moment, so its frosted backdrop can be taken of what lies beneath.
    void landingBannerBackdropNeeded();
    // The promotion is to be looked at again (after a sign-out: with no token
    // it hides and asks nothing).
    void promotionRefreshNeeded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The parts built after the first frame, in the window's building order.
    enum class PagePart {
        HeaderContents,
        Titles,
        Profile,
        Settings,
        HomeAndGames,
        Connection,
        Metrics,
        Count
    };
    // Where an area's language pass runs among the others: the order in
    // which the window builds them, whenever each is built.
    enum LanguageRank {
        LanguageRankHeaderContents,
        LanguageRankWindowButtons,
        LanguageRankPages,
        LanguageRankSideNavigation
    };

    // Construction (MainWindow.cpp): the frame, the sign-in page, the
    // services' wiring and the building of the page parts.
    void setupWindow();
    void adoptServices();
    void loadApplicationFonts();
    void buildRootFrame();
    void buildSignInPage();
    void wireSignIn();
    void wireUpdates();
    void wireAccountService();
    void wirePromotion();
    void startDeferredCallsAndTimers();
    void wireConsoleServices();
    void buildNextPagePart();
    void settlePagePart(const QObjectList &frameBefore, const QObjectList &windowBefore, int sectionsBefore);
    void startIdlePageBuilding();

    // The page parts (MainWindowPages.cpp).
    void buildHeaderContents();
    void wireHeaderSearchAndPromo();
    void buildTitles();
    void buildProfile();
    void wireAccount();
    void buildSettings();
    void buildHomeAndGames();
    void startGamesCatalogue();
    void buildMetricsAndHardware();
    // What the sign-in page covered is seen now: every page, the favourites
    // and a grid that waited.
    void showSignedInPages();
    bool signInPageCovers() const;
    void renderGamesGridWhenSeen();
    AccountTexts currentAccountTexts() const;

    // The connection part (MainWindowConnection.cpp): the connection page,
    // the route settings, the server region page, the connect button's
    // display and the console's set-up overlay.
    void buildConnectionPart();
    void wireConnectionPage();
    void buildRouteSettings();
    void buildServerRegionPage();
    void buildConnectWiring();
    void wireConsoleDisplay();
    // The server region page in place of the connection page, or back.
    void showServerRegionPage(bool open);
    void onRelayPicked(const QString &cardText, const QString &countryCode, const QString &flagUrl);
    // Whether the page shows a running connection, whose relay stays.
    bool relayInUse() const;
    // A finished sweep, shown or hidden: the results go to the route cache.
    void applyServerPings(const QString &title, const QString &logo, const QString &region);
    void onBackgroundPingSweepFinished(const QString &title, const QString &region);
    // An opened console game: its network set-up, and the set-up's errors.
    void setupConsoleNetwork();
    void onConsoleNetworkError(const QString &error);

    // The window as a window (MainWindowEvents.cpp): its navigation, the
    // sign-in page coming back, the placement on resize and the delayed close.
    void onSectionClicked(int id);
    void switchNavSection(int id);
    void logout();
    void onSessionExpired();
    // Sign-out and an ended session stop the running connection first.
    void endConnectionForSignOut();
    // The sign-in page back over the whole window with its form enabled.
    void showSignInForm();
    // The resize handling's part for the sections: the card overlays over
    // the window, the Dashboard title's and the home containers' x; those
    // shown are raised when raiseShown.
    void placeSectionsForWindow(bool persian, bool raiseShown);
    void placeFloatingSections(bool persian, bool raiseShown);
    void finishClose();
    void quitNow();

    // The one language hook: every area that joined re-sets its texts and
    // placement, in the order the areas joined.
    void addLanguageArea(WindowArea *area, bool alsoWhenLoopStarts);
    void applyLanguage(const QString &languageCode);
    QString currentLanguage() const;
    bool currentLanguageIsPersian() const;

    ClientServices m_services;
    WindowIntervals m_intervals;
    SectionWidgets m_sections;
    QVector<QPair<int, WindowArea *>> m_languageAreas; // (rank, area) in language-pass order
    int m_languageRank = LanguageRankHeaderContents;

    int m_pagePartsBuilt = 0;
    bool m_buildingPagePart = false;
    // Hold the places of the parts not built yet in the root frame's and the
    // window's stacking order; gone once every part is built.
    QWidget *m_frameSlot = nullptr;
    QWidget *m_windowSlot = nullptr;
    // The section the navigation shows (parts built later take its look).
    bool m_navigated = false;
    int m_navId = 0;
    // True while a navigation is the window's own rather than the user's:
    // while the window presses a navigation button itself (navigateToPage,
    // openGamesPage), or shows the connected game for the user's Network.
    bool m_navProgrammatic = false;
    bool m_placedForWindow = false;
    bool m_firstShown = false;
    bool m_watchFirstPaint = false; // until the first frame is drawn
    bool m_closing = false;
    bool m_gridRenderWaits = false;
    // The promotion's last look, for a pill built after it came.
    struct PromoLook
    {
        std::optional<QString> label;
        std::optional<QPair<bool, QString>> badge;
        std::optional<bool> pillVisible;
    } m_promoLook;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_rootFrame = nullptr;
    QVBoxLayout *m_rootLayout = nullptr;
    HeaderBand *m_headerBand = nullptr;
    NotificationBell *m_notifications = nullptr;
    AccountPill *m_accountPill = nullptr;
    PromoPill *m_promoPill = nullptr;
    HeaderSearch *m_headerSearch = nullptr;
    TitlesAndLanding *m_titles = nullptr;
    ProfileSection *m_profile = nullptr;
    SettingsSection *m_settings = nullptr;
    GamesBoardState *m_gamesBoard = nullptr;
    ImageCache *m_images = nullptr;
    HomeDashboard *m_home = nullptr;
    HardwareCard *m_hardware = nullptr;
    HomeMetrics *m_metrics = nullptr;
    GamesSection *m_games = nullptr;
    ConnectionPanels *m_connectionPanels = nullptr;
    ConsoleOverlay *m_consoleOverlay = nullptr;
    RouteArea *m_routeArea = nullptr;
    RouteSettings *m_routeSettings = nullptr;
    ConnectionPage *m_connectionPage = nullptr;
    ServerRegionPage *m_serverRegion = nullptr;
    ServerPicker *m_serverPicker = nullptr;
    GameConnectionView *m_gameView = nullptr;
    std::shared_ptr<ConnectFlowState> m_connectState;
    ConnectDisplay *m_connectDisplay = nullptr;
    QTimer *m_connectTimer = nullptr;
    QPointer<PingOptimizerPage> m_pingSweepPage;
    WindowButtons *m_windowButtons = nullptr;
    SideNavigation *m_sideNavigation = nullptr;
    PageStack *m_pageStack = nullptr;
    AuthPage *m_authPage = nullptr;
    std::unique_ptr<AuthPageView> m_authPageView;
    ProxyStatusOverlay *m_busyOverlay = nullptr;
    LinkNotice *m_linkNotice = nullptr;
    QTimer *m_versionTimer = nullptr;
    QTimer *m_heartbeatTimer = nullptr;

    bool m_allowClose = false;
    // The busy overlay as the update flow and the version gate see it.
    std::unique_ptr<BusyOverlay> m_updateOverlay;
};
