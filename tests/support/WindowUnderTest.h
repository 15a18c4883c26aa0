#pragma once
// The window's areas and services as the tests reach them. The window hands
// none of them out: a test drives the area or the service that owns a
// behaviour, and finds it here among the window's children (each area and
// each adopted service is the window's only direct child of its class).
// Asking for an area builds the pages first, as the window does when
// something needs them.

#include "connection/ConnectFlow.h"
#include "connection/LivePing.h"
#include "connection/SessionManager.h"
#include "connection/SweepResults.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "engine/qt/ConsoleNetworkManager.h"
#include "engine/qt/TunnelClient.h"
#include "services/AccountInfo.h"
#include "services/GamesCache.h"
#include "services/GamesCatalogue.h"
#include "services/UpdateController.h"
#include "services/VersionGate.h"
#include "ui/mainwindow/AccountPill.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/HeaderBand.h"
#include "ui/mainwindow/HeaderSearch.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/mainwindow/PageStack.h"
#include "ui/mainwindow/PromoPill.h"
#include "ui/mainwindow/SideNavigation.h"
#include "ui/mainwindow/WindowButtons.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/common/TitlesAndLanding.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/connection/RouteArea.h"
#include "ui/pages/connection/RouteSettings.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/home/HomeMetrics.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/pages/servers/ServerPicker.h"
#include "ui/pages/servers/ServerRegionPage.h"
#include "ui/pages/settings/SettingsSection.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/ProxyStatusOverlay.h"
#include "ui/widgets/StyleSheetCacheGuard.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QtGlobal>

namespace WindowFixture {

// The window's one direct child of class T (an area, an overlay or a
// service), or null when the window has none. Two of them is a fault of the
// fixture's assumption, and stops the test.
template <typename T> T *child(const MainWindow &window)
{
    const QList<T *> found = window.findChildren<T *>(QString(), Qt::FindDirectChildrenOnly);
    if (found.size() > 1)
        qFatal("WindowFixture: the window has %d children of one class", int(found.size()));
    return found.isEmpty() ? nullptr : found.first();
}

// An area of the pages, built first.
template <typename T> T *area(MainWindow &window)
{
    window.buildPages();
    return child<T>(window);
}

} // namespace WindowFixture

// The window built from the services a test hands it, with what the tests
// reach by name: the services and intervals it was built with, its areas and
// the services it adopted.
class WindowUnderTest : public MainWindow
{
public:
    WindowUnderTest(const ClientServices &services, const WindowIntervals &intervals,
                    QWidget *parent = nullptr)
        : MainWindow(services, intervals, parent), m_testServices(services), m_testIntervals(intervals)
    {
        // As the client's start does; the window's widgets are first
        // polished when it is shown or grabbed.
        StyleSheetCacheGuard::install(QCoreApplication::instance());
    }

    const ClientServices &services() const { return m_testServices; }
    const WindowIntervals &intervals() const { return m_testIntervals; }

    // An area of the pages, built first (building does not change what the
    // window is, only when its parts are made).
    template <typename T> T *area() const
    {
        return WindowFixture::area<T>(const_cast<WindowUnderTest &>(*this));
    }

    // The frame, built with the window.
    AuthPage *authPage() const { return WindowFixture::child<AuthPage>(*this); }
    ProxyStatusOverlay *busyOverlay() const { return WindowFixture::child<ProxyStatusOverlay>(*this); }
    PageStack *pageStack() const { return WindowFixture::child<PageStack>(*this); }
    QuorlixConnection *connectionPage() const { return pageStack()->connectionPage(); }
    QWidget *header() const { return WindowFixture::child<HeaderBand>(*this)->header(); }
    SideNavigation *sideNavigation() const { return WindowFixture::child<SideNavigation>(*this); }
    QButtonGroup *navGroup() const { return sideNavigation()->group(); }
    WindowButtons *windowButtons() const { return WindowFixture::child<WindowButtons>(*this); }

    // The page sections and the header's contents.
    NotificationBell *notificationBell() const { return area<NotificationBell>(); }
    AccountPill *accountPill() const { return area<AccountPill>(); }
    PromoPill *promoPill() const { return area<PromoPill>(); }
    HeaderSearch *headerSearch() const { return area<HeaderSearch>(); }
    TitlesAndLanding *titles() const { return area<TitlesAndLanding>(); }
    ProfileSection *profileSection() const { return area<ProfileSection>(); }
    SettingsSection *settingsSection() const { return area<SettingsSection>(); }
    HomeDashboard *homeDashboard() const { return area<HomeDashboard>(); }
    HomeMetrics *homeMetrics() const { return area<HomeMetrics>(); }
    HardwareCard *hardwareCard() const { return area<HardwareCard>(); }
    GamesSection *gamesSection() const { return area<GamesSection>(); }
    ConnectionPage *connectionPageArea() const { return area<ConnectionPage>(); }
    GameConnectionView *gameView() const { return area<GameConnectionView>(); }
    RouteArea *routeArea() const { return area<RouteArea>(); }
    RouteSettings *routeSettings() const { return area<RouteSettings>(); }
    ConsoleOverlay *consoleOverlay() const { return area<ConsoleOverlay>(); }
    ConnectDisplay *connectDisplay() const { return area<ConnectDisplay>(); }
    QTimer *connectTimer() const { return connectDisplay()->connectedClockTimer(); }
    ServerRegionPage *serverRegionPage() const { return area<ServerRegionPage>(); }
    ServerPicker *serverPicker() const { return area<ServerPicker>(); }

    // The services, as the window was handed them.
    SessionManager *sessionManager() const { return m_testServices.sessions; }
    TunnelClient *tunnelClient() const { return m_testServices.tunnel; }
    GamesCatalogue *gamesCatalogue() const { return m_testServices.games; }
    ConsoleNetworkManager *consoleNetworkManager() const { return m_testServices.consoleNetwork; }
    ConsoleGatewayEmbedded *consoleGateway() const { return m_testServices.consoleGateway; }
    CountryFlags *countryFlags() const { return m_testServices.flags; }
    // The connect flow's state, which the console path shares.
    std::shared_ptr<ConnectFlowState> connectState() const
    {
        return m_testServices.connectFlow ? m_testServices.connectFlow->sharedState() : nullptr;
    }

private:
    ClientServices m_testServices;
    WindowIntervals m_testIntervals;
};
