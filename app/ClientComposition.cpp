/*
 * Builds the client's long-lived service objects, wires them to one another and hands them, with
 * the intervals, to the main window. createClientServices makes the tunnel client and session
 * manager first, then the connect flow over them, then the console branch sharing the flow's
 * state, then the ping and loss meters, then the account-backed objects over one ServiceClient.
 * createMainWindow runs clientIntervals first, so the driver backend and its stop hook are
 * installed before any service exists, then starts the capture-rule clean-up and builds the
 * services with the linked engine.
 */
#include "app/ClientComposition.h"

#include "connection/ConnectFlow.h"
#include "connection/ConsoleConnect.h"
#include "connection/LivePing.h"
#include "connection/MtuProbe.h"
#include "connection/PingSweep.h"
#include "connection/RelayChoice.h"
#include "connection/SessionManager.h"
#include "connection/SweepResults.h"
#include "engine/console/console_gateway.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "engine/qt/ConsoleNetworkManager.h"
#include "engine/qt/TunnelClient.h"
#include "i18n/TranslationManager.h"
#include "platform/InstallerLauncher.h"
#include "platform/LinkOpener.h"
#include "platform/capture/capture.h"
#include "platform/driver/driver_wire.h"
#include "services/AccountInfo.h"
#include "services/AccountSession.h"
#include "services/AccountStore.h"
#include "services/DiscordSignIn.h"
#include "services/GamesCache.h"
#include "services/GamesCatalogue.h"
#include "services/NetworkAccess.h"
#include "services/NotificationService.h"
#include "services/PromoService.h"
#include "services/ServerSync.h"
#include "services/ServiceClient.h"
#include "services/ServiceConfig.h"
#include "services/SignInController.h"
#include "services/UpdateController.h"
#include "services/UsageEvents.h"
#include "services/VersionGate.h"
#include "storage/SettingsManager.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/pages/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThreadPool>

ClientServices createClientServices(const WindowIntervals &intervals, const TunnelEngineApi &engine)
{
    ClientServices services;
    services.sessions = new SessionManager;
    services.tunnel = new TunnelClient(engine, SystemTools::ProcessRunner::system());
    services.tunnel->setWorkingDirectory(QCoreApplication::applicationDirPath());
    // The session manager gets the tunnel client before ConnectFlow::defaultServices is handed
    // both, so the flow's services see a session manager already tied to the tunnel.
    services.sessions->setTunnelClient(services.tunnel);
    services.mtuProbe = new MtuProbe;
    services.connectFlow = new ConnectFlow(
        ConnectFlow::defaultServices(services.tunnel, services.mtuProbe, services.sessions), nullptr);
    services.connectFlow->setIntervals({intervals.failoverRetryMs, intervals.verifyDelayMs,
                                        intervals.noServerTextMs, intervals.connectFailureMs,
                                        intervals.noPortsTextMs});
    services.consoleNetwork = new ConsoleNetworkManager;
    services.consoleGateway = new ConsoleGatewayEmbedded;
    // The console branch is given the connect flow's shared state, so the flow must exist before
    // it; both then read and write that one state.
    services.consoleConnect =
        new ConsoleConnect(ConsoleConnect::defaultServices(services.consoleGateway, services.sessions),
                           services.connectFlow->sharedState());
    services.consoleConnect->setIntervals({intervals.consoleStartCheckMs, intervals.noPortsTextMs});
    // The flow never calls the console branch directly: it asks for a console start or stop
    // through these two signals.
    QObject::connect(services.connectFlow, &ConnectFlow::consoleConnectRequested, services.consoleConnect,
                     &ConsoleConnect::startConsoleBranch);
    QObject::connect(services.connectFlow, &ConnectFlow::consoleStopRequested, services.consoleConnect,
                     &ConsoleConnect::stopConsole);
    QObject::connect(services.consoleGateway, &ConsoleGatewayEmbedded::stopped, services.consoleConnect,
                     &ConsoleConnect::gatewayStopped);
    QObject::connect(services.consoleGateway, &ConsoleGatewayEmbedded::started, services.consoleConnect,
                     &ConsoleConnect::onConsoleGatewayStarted);
    // A second slot on the same stopped signal; Qt runs slots in the order they were connected, so
    // gatewayStopped runs before onConsoleGatewayStopped.
    QObject::connect(services.consoleGateway, &ConsoleGatewayEmbedded::stopped, services.consoleConnect,
                     &ConsoleConnect::onConsoleGatewayStopped);
    QObject::connect(services.consoleGateway, &ConsoleGatewayEmbedded::errorOccurred, services.consoleConnect,
                     &ConsoleConnect::onConsoleGatewayError);
    // The lambda reads the server IP from settings each time it is called, not once here, so a
    // later change in settings is seen by the live ping.
    services.livePing = new LivePing(SystemTools::ProcessRunner::system(),
                                     runningRelayAddress(services.connectFlow->sharedState(), [] {
                                         return SettingsManager::instance()->serverIp();
                                     }));
    services.livePing->setTickInterval(intervals.livePingMs);
    services.livePing->setSessionManager(services.sessions);
    services.packetLoss = new PacketLossMeter(services.tunnel);
    services.packetLoss->setTickInterval(intervals.packetLossMs);
    services.packetLoss->setGraceMs(intervals.packetLossGraceMs);
    services.account = new AccountStore;
    // Every service below that talks to the service shares this one client, whose credentials come
    // from the account store made just above.
    services.serviceClient =
        new ServiceClient(ServiceConfig::instance(), services.account->credentialsSource());
    services.session = new AccountSession(services.serviceClient, services.account);
    services.accountInfo = new AccountInfo(services.account, services.serviceClient);
    services.serverSync = new ServerSync(services.serviceClient, ServersCache::database());
    services.pingSweep = new PingSweep(services.serviceClient, SystemTools::ProcessRunner::system(),
                                       RelayChoice::serverPingsPath(), intervals.pingSweep);
    services.sweepResults = new SweepResults(SweepResults::defaultSources());
    services.flags = new CountryFlags(ServiceConfig::instance());
    services.signIn = new SignInController(services.serviceClient, services.account, services.serverSync,
                                           intervals.signInConfigurationMs);
    services.usage = new UsageEvents(services.serviceClient, intervals.promoRefreshMs, services.account);
    services.updates = new UpdateController(services.serviceClient, &InstallerLauncher::system());
    services.versionGate = new VersionGate(services.serviceClient, services.updates);
    services.games = new GamesCatalogue(services.serviceClient, GamesCache());
    services.notifications = new NotificationService(services.serviceClient, services.account);
    services.translations = TranslationManager::instance();
    services.settings = new MetadataSettingsStore;
    services.coverNetwork = NetworkAccess::createManager(nullptr);
    // The desktop's opener, run as a child so its answer is known.
    services.links = new LinkOpener(SystemTools::ProcessRunner::system());
    // The lambda holds only a guarded pointer: once the LinkOpener is destroyed a call does
    // nothing, and notOpened is not called either.
    services.openUrl = [links = QPointer<LinkOpener>(services.links)](const QUrl &url, QObject *context,
                                                                      std::function<void()> notOpened) {
        if (links)
            links->open(url, context, std::move(notOpened));
    };
    services.discord = new DiscordSignIn(services.serviceClient, services.openUrl);
    // Modal: exec blocks the caller until the user dismisses the box.
    services.showWarning = [](QWidget *window, const QString &title, const QString &text) {
        // The text may carry what a system tool or the service said: shown
        // as it stands, never as markup.
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    services.promo =
        new PromoService(services.serviceClient, services.account, services.usage, services.openUrl);
    // Returned by value; the objects it points to have no parent yet, so until the window adopts
    // them nothing frees them.
    return services;
}

WindowIntervals clientIntervals()
{
    // The console gateway drives the console on the PC's Ethernet adapter
    // (tests that build their own services keep the simulated driver); when
    // console mode stops there on its own, so does the gateway's run, and
    // the window hears why from its end.
    quorlix_drvwire_install();
    quorlix_drvwire_set_stop_hook(console_gateway_stop);
    WindowIntervals intervals;
    // set is false when the variable is absent or not an integer; with it false, or with a
    // negative value, the default close delay stays. For example "0" sets no wait, while "-5" or
    // "abc" keeps the default.
    bool set = false;
    const int closeDelay = qEnvironmentVariableIntValue("QUORLIX_CLOSE_DELAY_MS", &set);
    if (set && closeDelay >= 0)
        intervals.closeDelayMs = closeDelay;
    return intervals;
}

namespace {

// A client killed while connected leaves its capture rules in place: every
// packet of the machine then goes to a queue nobody reads before the kernel
// lets it past. A client's connect removes them, and so does its start, for
// the user who only opens the client again. The rule tools are child
// processes: off the GUI thread. Rules of a capture that runs stay.
void removeLeftoverCaptureRules()
{
    // Queued on the global pool and not awaited: createMainWindow returns while the removal may
    // still be running.
    QThreadPool::globalInstance()->start([] { quorlix_capture_remove_leftovers(); });
}

} // namespace

std::unique_ptr<MainWindow> createMainWindow()
{
    // Computed once and passed to both the services and the window, so both see the same values,
    // including the close delay from the environment.
    const WindowIntervals intervals = clientIntervals();
    removeLeftoverCaptureRules();
    return std::make_unique<MainWindow>(createClientServices(intervals), intervals);
}
