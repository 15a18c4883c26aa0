// A console game end to end, offscreen: the fake service hands out a console
// game and two Europe relays on loopback, the console engine runs on the
// simulated driver, the network watch reads a scripted ARP listing, and the
// test relay serves the console gateway on 127.0.0.1. Opening the game lays
// the set-up overlay over the page and hides it when the console shows up;
// the connect press starts the gateway with the first Europe relay; frames
// from the console reach the relay and its answers come back to the console;
// Disconnect returns the page to idle. Opening a console game from the games
// page while the connection runs leaves it running. A start pressed on the
// page after a Disconnect that fails is told on screen.

#include "ConsoleFixture.h"
#include "WindowAgainstFake.h"
#include "app/ClientComposition.h"
#include "connection/ConnectFlow.h"
#include "connection/ConsoleConnect.h"
#include "connection/NetworkFingerprint.h"
#include "connection/PingSweep.h"
#include "connection/RelayChoice.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "engine/qt/ConsoleNetworkManager.h"
#include "platform/driver/console_device.h"
#include "platform/driver/driver_sim.h"
#include "storage/DatabaseManager.h"
#include "support/PainterWarnings.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "support/WindowUnderTest.h"
#include "support/faketools/DebugLog.h"
#include "support/faketools/FakeRunner.h"
#include "support/testrelay/TestRelay.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/games/GameTile.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/DecorativeWidgets.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

using SystemTools::ToolCommand;

namespace {

const QString kGame = QStringLiteral("Gran Turismo 7");
const QString kOtherGame = QStringLiteral("Forza Horizon 5");
// What the window logs when opening a console game leaves a running
// connection alone.
const QString kNotPressed =
    QStringLiteral("[ConsoleConn] A connection runs; opening %1 does not press connect");

WindowIntervals intervals()
{
    WindowIntervals i;
    i.firstHeartbeatMs = 10;
    i.promoRefreshMs = 10;
    i.consoleNetworkSetupMs = 100;
    i.consoleConnectPressMs = 350;
    i.consoleStartCheckMs = 300;
    i.consoleTileBarMs = 30;
    i.consoleTileOpenMs = 60;
    i.pingSweep.tickMs = 2;
    i.pingSweep.finishDelayMs = 10;
    i.pingSweep.fallbackMs = 200;
    return i;
}

QJsonObject relayJson(const QString &id, const QString &name, const QString &address, int port)
{
    return QJsonObject{
        {"id", id},           {"name", name},         {"ip_address", address}, {"port", port},
        {"region", "Europe"}, {"country", "Germany"}, {"country_code", "DE"},  {"status", "active"}};
}

// A Windows "arp -a" listing of the wired adapter, with the console in it or not.
QString arpListing(bool console)
{
    QString text = QStringLiteral(
        "\r\nInterface: 172.22.255.34 --- 0x5\r\n  Internet Address      Physical Address      Type\r\n"
        "  172.22.255.1          00-11-22-33-44-01     static\r\n");
    if (console)
        text += QStringLiteral("  172.22.255.37         00-22-48-aa-bb-01     dynamic\r\n");
    return text;
}

testpackets::Bytes waitFrame(int ms)
{
    QElapsedTimer t;
    t.start();
    uint8_t buf[RING_MAX_FRAME];
    size_t n = 0;
    while (t.elapsed() < ms) {
        if (quorlix_drvsim_pop_u2c(buf, sizeof buf, &n) == 1)
            return testpackets::Bytes(buf, buf + n);
        QTest::qWait(2);
    }
    return testpackets::Bytes();
}

GameTile *tileOf(WindowUnderTest &window, const QString &title)
{
    for (GameTile *tile : window.gamesSection()->grid()->tiles()) {
        if (tile->data().title == title)
            return tile;
    }
    return nullptr;
}

// Games, the console titles, and the game's tile clicked where the user
// clicks: on the widget the window has at the tile's middle. The grid is
// built again when the catalogue's answer to the page comes in, and a
// tile's opening goes with it: the player clicks again.
bool openFromGamesPage(WindowUnderTest &window, const QString &title)
{
    window.openGamesPage();
    auto *consoles = window.findChild<QPushButton *>(QStringLiteral("GamesConsoleBtn"));
    if (!consoles)
        return false;
    QTest::mouseClick(consoles, Qt::LeftButton);
    QSignalSpy shown(window.gameView(), &GameConnectionView::gameShown);
    for (int attempt = 0; attempt < 10; ++attempt) {
        GameTile *tile = nullptr;
        if (!QTest::qWaitFor([&] { return (tile = tileOf(window, title)) != nullptr; }, kConditionWaitMs))
            return false;
        const QPoint at = tile->hit()->mapTo(&window, tile->hit()->rect().center());
        QWidget *top = window.childAt(at);
        if (!top)
            return false;
        QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&window, at));
        if (QTest::qWaitFor(
                [&] {
                    for (const QList<QVariant> &args : shown) {
                        if (args.value(0).toString() == title)
                            return true;
                    }
                    return false;
                },
                1000))
            return true;
    }
    return false;
}

// A label of the window that shows `text` where the user sees it: shown, and
// what the window has at its middle (nothing laid over it).
QLabel *lineOnScreen(QWidget &window, const QString &text)
{
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible() && UserPress::reaches(label))
            return label;
    }
    return nullptr;
}

} // namespace

class TestMainWindowConsoleE2E : public QObject
{
    Q_OBJECT

private:
    FakeService m_service;
    std::unique_ptr<testrelay::TestRelay> m_relay;
    QString m_listing;
    FakeRunner m_arp; // the ARP listing, and the route analysis's pings

    // The client's services with the network watch on the scripted listing
    // and these adapters, polled every `pollMs`, and the route analysis
    // pinging through the same script (every relay answers at once).
    ClientServices servicesWatching(const QList<ConsoleNetworkManager::Interface> &interfaces,
                                    int pollMs = 30)
    {
        ClientServices services = createClientServices(intervals());
        ConsoleNetworkManager::Options watch;
        watch.runner = &m_arp;
        watch.interfaces = [interfaces] { return interfaces; };
        watch.arpCommand = SystemTools::arpCommand(SystemTools::HostOs::Windows);
        watch.pollIntervalMs = pollMs;
        delete services.consoleNetwork;
        services.consoleNetwork = new ConsoleNetworkManager(watch);
        delete services.pingSweep;
        services.pingSweep = new PingSweep(services.serviceClient, &m_arp, RelayChoice::serverPingsPath(),
                                           intervals().pingSweep);
        return services;
    }

    // The catalogue and the relays arrive from the service; the game's
    // pings are cached from yesterday, or not at all.
    bool catalogueArrived(bool pingsCached)
    {
        DatabaseManager *db = DatabaseManager::instance();
        if (!QTest::qWaitFor([db] { return !db->findGameIdByName(kGame).isEmpty(); }, kConditionWaitMs) ||
            !QTest::qWaitFor([db] { return db->getActiveServersInRegion("Europe").size() == 2; },
                             kConditionWaitMs))
            return false;
        const QString gameId = db->findGameIdByName(kGame);
        const QString fingerprint = networkFingerprint();
        const QString key = gameId + "|Europe|" + fingerprint;
        db->deleteRouteCache(key);
        return !pingsCached ||
               db->saveRouteCache(key, gameId, "Europe", fingerprint, "{\"r1\":{\"ping\":12}}",
                                  QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate));
    }

    int arpPolls() const
    {
        int n = 0;
        for (const ToolCommand &c : m_arp.commands())
            n += c.kind == SystemTools::ToolKind::Arp ? 1 : 0;
        return n;
    }

    // The set-up overlay waits for the console while the boost starts; the
    // gateway ends at once: the spinner stops and the line says so. Leaving
    // the page ends the polls of the console network; coming back resumes them.
    void gatewayFailsBeforeTheConsoleShows(WindowUnderTest &window, DebugLog &log,
                                           const QStringList &statusLines)
    {
        ConsoleOverlay *overlay = window.consoleOverlay();
        ConsoleNetworkManager *network = window.consoleNetworkManager();
        QTRY_VERIFY_WITH_TIMEOUT(statusLines.contains(QStringLiteral("Starting boost...")), kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains("[ConsoleConn] Gateway is not running after start"),
                                 kConditionWaitMs);
        QCOMPARE(window.connectDisplay()->buttonState(), ButtonState::Idle);
        QVERIFY(overlay->overlay()->isVisible());
        QVERIFY(overlay->spinner()->isHidden());
        QVERIFY(overlay->status()->isVisible());
        QCOMPARE(overlay->status()->text(), ConnectFlow::failureMessage());

        QVERIFY(network->isMonitoring());
        QTRY_VERIFY_WITH_TIMEOUT(arpPolls() > 0, kConditionWaitMs);
        window.openGamesPage();
        QVERIFY(overlay->overlay()->isHidden());
        QVERIFY(!network->isMonitoring());
        const int polls = arpPolls();
        QTest::qWait(150);
        QCOMPARE(arpPolls(), polls);

        window.gameView()->openGame(kGame, QString());
        QVERIFY(overlay->overlay()->isVisible());
        QVERIFY(network->isMonitoring());
        QTRY_VERIFY_WITH_TIMEOUT(arpPolls() > polls, kConditionWaitMs);
        // The console shows up: the overlay goes, as it does at the first set-up.
        m_listing = arpListing(true);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->overlay()->isHidden(), kConditionWaitMs);
    }

private slots:
    void initTestCase()
    {
        testrelay::TestRelay::Options options;
        options.port = 0;
        options.consoleClient = true;
        m_relay = std::make_unique<testrelay::TestRelay>(options);
        QVERIFY2(m_relay->start(), m_relay->errorString().c_str());
        QVERIFY(WindowAgainstFake::start(m_service));
        const int port = m_relay->boundPort();
        m_service.setServers(QJsonArray{relayJson("r1", "Relay One", "127.0.0.1", port),
                                        relayJson("r2", "Relay Two", "127.0.0.2", port)});
        m_service.setGames(QJsonArray{QJsonObject{{"id", "gt7"},
                                                  {"name", kGame},
                                                  {"category", "PlayStation 5"},
                                                  {"status", "active"},
                                                  {"udp_ports", QJsonArray{"3074", "3075"}},
                                                  {"tcp_ports", QJsonArray{}},
                                                  {"domains", QJsonArray{}}},
                                      QJsonObject{{"id", "fh5"},
                                                  {"name", kOtherGame},
                                                  {"category", "Xbox"},
                                                  {"status", "active"},
                                                  {"udp_ports", QJsonArray{"3076"}},
                                                  {"tcp_ports", QJsonArray{}},
                                                  {"domains", QJsonArray{}}}});
        m_arp.setScript([this](const ToolCommand &c) {
            if (c.kind == SystemTools::ToolKind::Ping)
                return FakeRunner::reply(
                    FakeRunner::exited(c, 0, FakeRunner::linuxPingText(c.arguments.last(), {"0.05"}, 1)));
            return FakeRunner::reply(FakeRunner::exited(c, 0, m_listing));
        });
    }

    void init()
    {
        TestSupport::failOnPainterWarnings();
        quorlix_drvsim_install();
        m_listing = arpListing(false);
    }
    void cleanup() { quorlix_drvsim_uninstall(); }
    void cleanupTestCase() { m_relay->stop(); }

    void consoleGameConnects_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("pings cached yesterday") << "cached";
        QTest::newRow("no cached pings: hidden route analysis") << "no cache";
        QTest::newRow("the driver cannot be opened") << "no driver";
        QTest::newRow("the driver cannot be opened, the console not seen yet") << "no driver, no console";
        // Profile, Log Out, Confirm while the console is connected: the
        // connection ends as Disconnect ends it.
        QTest::newRow("signed out while connected") << "sign out";
        // Games, Console, the connected game's tile again: its connected
        // page, and nothing pressed (the press meant Disconnect by then).
        QTest::newRow("the game's tile clicked again while connected") << "same tile";
        // Another console game: its own idle page, the connection runs on.
        QTest::newRow("another console game's tile clicked while connected") << "other tile";
    }
    void consoleGameConnects()
    {
        QFETCH(QString, variant);
        FakeHost host; // the engine sees one wired adapter, whatever the machine has
        host.adapters = {FakeHost::adapter("Ethernet", kPcMac)};
        LogCapture engineLog; // keeps the engine's lines out of the output
        DebugLog log(QStringLiteral("[ConsoleConn]"), true);

        ClientServices services = servicesWatching({});
        WindowUnderTest window(services, intervals());
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(catalogueArrived(!variant.startsWith("no cache") && variant != "no driver, no console"));
        if (variant.startsWith("no driver"))
            quorlix_drvsim_fail(QUORLIX_DRVSIM_OPEN, 2);

        ConsoleOverlay *overlay = window.consoleOverlay();
        ConsoleNetworkManager *network = window.consoleNetworkManager();
        ConnectDisplay *display = window.connectDisplay();
        ConnectionPage *page = window.connectionPageArea();
        ConsoleGatewayEmbedded *gateway = window.consoleGateway();

        // What the overlay shows the moment the console turns up; the connect
        // press may follow at any time after and show its own progress.
        bool consoleSeen = false;
        bool overlayHiddenForConsole = false;
        bool spinnerHiddenForConsole = false;
        connect(network, &ConsoleNetworkManager::consoleConnected, this, [&] {
            consoleSeen = true;
            overlayHiddenForConsole = overlay->overlay()->isHidden();
            spinnerHiddenForConsole = overlay->spinner()->isHidden();
        });

        // The overlay's status line each time the connection sets it: one
        // that shows only until the start check is still seen on a busy machine.
        QStringList statusLines;
        QObject recording; // gone before the list is
        connect(services.consoleConnect, &ConsoleConnect::statusChanged, &recording,
                [&] { statusLines << overlay->status()->text(); });
        // Whether a failure's line is on screen once the failure is handled.
        bool failureOnScreen = false;
        connect(
            services.consoleConnect, &ConsoleConnect::progressEnded, &recording,
            [&](const QString &text) { failureOnScreen = lineOnScreen(window, text) != nullptr; },
            Qt::QueuedConnection);

        window.gameView()->openGame(kGame, QString(), QStringLiteral("PlayStation 5"));
        QVERIFY(overlay->overlay()->isVisible());
        QVERIFY(!overlay->blurBackground()->pixmap().isNull());
        QVERIFY(!overlay->overlay()->mask().isEmpty());
        QVERIFY(!overlay->overlay()->mask().contains(QPoint(0, 0)));

        // The network values are published and the watch polls the listing.
        QTRY_VERIFY_WITH_TIMEOUT(network->isMonitoring(), kConditionWaitMs);
        QCOMPARE(overlay->ipAddressValue()->text(), QStringLiteral("172.22.255.37"));
        QCOMPARE(overlay->gatewayValue()->text(), QStringLiteral("172.22.255.34"));
        QVERIFY(overlay->overlay()->isVisible());
        if (variant == "no driver, no console") {
            gatewayFailsBeforeTheConsoleShows(window, log, statusLines);
            return;
        }
        m_listing = arpListing(true);
        QTRY_VERIFY_WITH_TIMEOUT(consoleSeen, kConditionWaitMs);
        QVERIFY(overlayHiddenForConsole);
        QVERIFY(spinnerHiddenForConsole);

        if (variant == "no driver") {
            QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains("[ConsoleConn] Gateway is not running after start"),
                                     kConditionWaitMs);
            QCOMPARE(display->buttonState(), ButtonState::Idle);
            QVERIFY(!gateway->isRunning());
            QVERIFY(!window.connectState()->connecting);
            // Told on the set-up, whether the console had taken it away by
            // then (it comes back) or not yet.
            QTRY_VERIFY_WITH_TIMEOUT(failureOnScreen, kConditionWaitMs);
            return;
        }
        QVERIFY(overlay->overlay()->isHidden());

        // The press 350 ms after opening: the gateway runs with the first
        // Europe relay, and 300 ms later the page is connected.
        QTRY_VERIFY_WITH_TIMEOUT(gateway->isRunning(), kConditionWaitMs);
        QCOMPARE(page->regionValue()->text(), QStringLiteral("Relay One"));
        QCOMPARE(page->regionMode()->text(), QStringLiteral("Auto"));
        QTRY_COMPARE_WITH_TIMEOUT(display->buttonState(), ButtonState::Connected, kConditionWaitMs);
        QCOMPARE(page->tapButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(window.connectState()->connected);
        QVERIFY(log.lines().contains(
            QStringLiteral("[ConsoleConn] Starting Console Gateway: 127.0.0.1 %1 console_gran_turismo_7")
                .arg(m_relay->boundPort())));
        if (variant == "no cache")
            QVERIFY(
                log.lines().contains("[ConsoleConn] No usable Europe ping cache; starting route analyze..."));

        // A frame from the console reaches the relay; its echo comes back to
        // the console in the U2C ring.
        QVERIFY(quorlix_drvsim_wait_mapped(1, kConditionWaitMs));
        const uint64_t accepted = m_relay->stats().accepted;
        const testpackets::Bytes udp = testpackets::udp("172.22.255.37", 3074, "203.0.113.50", 3075,
                                                        testpackets::Bytes{'p', 'i', 'n', 'g'});
        const testpackets::Bytes frame = ethFrame(kPcMac, kConsoleMac, udp);
        QCOMPARE(quorlix_drvsim_push_rx(frame.data(), frame.size()), 1);
        const testpackets::Bytes back = waitFrame(5000);
        QVERIFY2(!back.empty(), m_relay->stats().lastRejection.c_str());
        QCOMPARE(testpackets::Bytes(back.end() - 4, back.end()), (testpackets::Bytes{'p', 'i', 'n', 'g'}));
        QCOMPARE(m_relay->stats().accepted, accepted + 1);

        if (variant.endsWith("tile")) {
            const QString title = variant == "same tile" ? kGame : kOtherGame;
            const size_t sets = quorlix_drvsim_set_count();
            QVERIFY(openFromGamesPage(window, title));
            // The press would come 350 ms after the opening.
            QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(kNotPressed.arg(title)) || !gateway->isRunning(),
                                     kConditionWaitMs);
            QVERIFY(gateway->isRunning());
            QVERIFY(window.connectState()->connected);
            QCOMPARE(display->connectionState(), ButtonState::Connected);
            QCOMPARE(quorlix_drvsim_set_count(), sets); // console mode was not switched off
            if (variant == "same tile") {
                QCOMPARE(display->buttonState(), ButtonState::Connected);
                QCOMPARE(page->tapButton()->text(), QStringLiteral("Disconnect"));
                QVERIFY(overlay->overlay()->isHidden()); // the console is there already
            } else {
                QCOMPARE(display->buttonState(), ButtonState::Idle);
                QCOMPARE(page->tapButton()->text(), QStringLiteral("Tap to connect"));
                // Its set-up goes as soon as the watch sees the console again.
                QTRY_VERIFY_WITH_TIMEOUT(overlay->overlay()->isHidden(), kConditionWaitMs);
            }
            // The console is still carried.
            QCOMPARE(quorlix_drvsim_push_rx(frame.data(), frame.size()), 1);
            QVERIFY(!waitFrame(5000).empty());
            if (variant == "other tile") {
                QVERIFY(openFromGamesPage(window, kGame));
                QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(kNotPressed.arg(kGame)), kConditionWaitMs);
                QCOMPARE(display->buttonState(), ButtonState::Connected);
            }
        }

        // Disconnect (or a sign-out): idle, and the driver was handed the
        // all-zero configuration.
        if (variant == "sign out") {
            window.navGroup()->button(4)->click();
            QTest::mouseClick(window.profileSection()->logoutButton(), Qt::LeftButton, {}, QPoint(69, 24));
            QTest::mouseClick(window.profileSection()->confirmButton(), Qt::LeftButton);
            QVERIFY(window.authPage()->isVisible());
            QVERIFY(!window.connectState()->connecting);
            QCOMPARE(window.connectState()->kind, ConnectionKind::None);
        } else {
            page->tapButton()->click();
        }
        QVERIFY(!gateway->isRunning());
        QCOMPARE(display->buttonState(), ButtonState::Idle);
        QVERIFY(!window.connectState()->connected);
        const size_t sets = quorlix_drvsim_set_count();
        QVERIFY(sets > 0);
        std::vector<uint8_t> last(CCFG_SIZE, 0xFF);
        QVERIFY(quorlix_drvsim_set_record(sets - 1, last.data()));
        QVERIFY(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0; }));
    }

    void aRetryShowsItsOwnProgress_data()
    {
        QTest::addColumn<bool>("analysedFirst");
        QTest::newRow("the first attempt analysed the routes") << true;
        QTest::newRow("pings cached for both attempts") << false;
    }
    // The console start fails (the driver cannot be opened); mended, the
    // game's tile is opened again. Its set-up shows the new attempt from the
    // first moment (spinner, the adapter line) and never the earlier
    // failure, also once the gateway runs and the quiet console sends nothing.
    void aRetryShowsItsOwnProgress()
    {
        QFETCH(bool, analysedFirst);
        FakeHost host;
        host.adapters = {FakeHost::adapter("Ethernet", kPcMac)};
        LogCapture engineLog;
        DebugLog log(QStringLiteral("[ConsoleConn]"), true);
        WindowUnderTest window(servicesWatching({{QStringLiteral("Ethernet (enp3s0)"), false, {}}}),
                               intervals());
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(catalogueArrived(!analysedFirst));
        ConsoleOverlay *overlay = window.consoleOverlay();
        ConsoleGatewayEmbedded *gateway = window.consoleGateway();
        auto shown = [overlay](QWidget *w) { return w->isVisibleTo(overlay->overlay()); };

        quorlix_drvsim_fail(QUORLIX_DRVSIM_OPEN, 2);
        QVERIFY(openFromGamesPage(window, kGame));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains("[ConsoleConn] Gateway is not running after start"),
                                 kConditionWaitMs);
        QCOMPARE(log.lines().contains("[ConsoleConn] No usable Europe ping cache; starting route analyze..."),
                 analysedFirst);
        const QString failure = ConnectFlow::failureMessage();
        QCOMPARE(overlay->status()->text(), failure);
        QVERIFY(!shown(overlay->spinner()));
        QVERIFY(!shown(overlay->adapter()));

        // The driver opens now. Whatever the sheet shows from the tile's
        // click on is noted.
        quorlix_drvsim_fail(QUORLIX_DRVSIM_OPEN, 0);
        QStringList seen;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            const QString now = overlay->overlay()->isVisible() && shown(overlay->status())
                                    ? overlay->status()->text()
                                    : QString();
            if (!now.isEmpty() && seen.value(seen.size() - 1) != now)
                seen << now;
        });
        sampler.start(1);
        QVERIFY(openFromGamesPage(window, kGame));
        QVERIFY(overlay->overlay()->isVisible());
        QVERIFY2(overlay->status()->text() != failure, qPrintable(seen.join('\n')));
        QVERIFY(shown(overlay->spinner()));
        QVERIFY(shown(overlay->adapter()));

        QTRY_VERIFY_WITH_TIMEOUT(window.connectState()->connected, kConditionWaitMs);
        QVERIFY(gateway->isRunning());
        QCOMPARE(overlay->status()->text(), QStringLiteral("Starting boost..."));
        QVERIFY(overlay->overlay()->isVisible());
        QVERIFY(shown(overlay->spinner()));
        QVERIFY(shown(overlay->adapter()));
        QCOMPARE(overlay->adapter()->text(),
                 QString::fromUtf8(
                     "The PC is the console's gateway on the network adapter Ethernet (enp3s0)\u200E"));
        sampler.stop();
        QVERIFY2(!seen.contains(failure), qPrintable(seen.join('\n')));

        window.connectionPageArea()->tapButton()->click();
        QVERIFY(!gateway->isRunning());
    }

    // The console set up through its tile plays; Disconnect. The next start,
    // pressed on the game's page, fails (the driver cannot be opened): from
    // the press until the failure nothing says failed, then within a second
    // the line is on screen and stays, though the network watch, polling
    // again since the press, sees the console there after the failure; the
    // page never says connected. Mended, the game's tile is opened again:
    // the console seen takes its set-up away as at the first set-up, the
    // connection runs, and the failure never shows again.
    void aFailedPressOnThePageIsShown()
    {
        FakeHost host;
        host.adapters = {FakeHost::adapter("Ethernet", kPcMac)};
        LogCapture engineLog;
        DebugLog log(QStringLiteral("[ConsoleConn]"), true);
        // The first poll after the press comes after the start check, as
        // in the client (1000 ms and 900 ms).
        WindowUnderTest window(servicesWatching({}, intervals().consoleStartCheckMs * 2), intervals());
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(catalogueArrived(true));
        ConsoleOverlay *overlay = window.consoleOverlay();
        ConnectDisplay *display = window.connectDisplay();
        ConsoleGatewayEmbedded *gateway = window.consoleGateway();
        QPushButton *button = window.connectionPageArea()->tapButton();

        QVERIFY(openFromGamesPage(window, kGame));
        m_listing = arpListing(true);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->overlay()->isHidden(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(display->buttonState(), ButtonState::Connected, kConditionWaitMs);
        QVERIFY(UserPress::click(button)); // Disconnect
        QCOMPARE(display->buttonState(), ButtonState::Idle);
        QVERIFY(!gateway->isRunning());

        // What the window shows from the press on: the failure's line on
        // screen before the failure, the time it first shows after it, and
        // whether the page said connected.
        const QString failure = ConnectFlow::failureMessage();
        QElapsedTimer sinceFailure;
        QObject recording;
        connect(window.services().consoleConnect, &ConsoleConnect::progressEnded, &recording,
                [&] { sinceFailure.start(); });
        // On screen already once the failure is handled (at the next turn of
        // the event loop)?
        bool atOnce = false;
        connect(
            window.services().consoleConnect, &ConsoleConnect::progressEnded, &recording,
            [&] { atOnce = lineOnScreen(window, failure) != nullptr; }, Qt::QueuedConnection);
        int seenAfterFailure = 0;
        connect(window.consoleNetworkManager(), &ConsoleNetworkManager::consoleConnected, &recording, [&] {
            if (sinceFailure.isValid())
                ++seenAfterFailure;
        });
        bool shownEarly = false, connectedMeanwhile = false;
        qint64 shownAfter = -1;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &recording, [&] {
            const bool onScreen = lineOnScreen(window, failure) != nullptr;
            connectedMeanwhile = connectedMeanwhile || display->buttonState() == ButtonState::Connected;
            shownEarly = shownEarly || (onScreen && !sinceFailure.isValid());
            if (onScreen && shownAfter < 0 && sinceFailure.isValid())
                shownAfter = sinceFailure.elapsed();
        });
        sampler.start(2);
        // The driver cannot be opened; the engine's run is over before start
        // returns, so the start check never finds it still on its way,
        // however busy the machine.
        quorlix_drvsim_fail(QUORLIX_DRVSIM_OPEN, 2);
        gateway->setThreadLauncher([](std::function<void()> body) {
            body();
            return std::thread();
        });
        QVERIFY(UserPress::click(button)); // Tap to connect
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains("[ConsoleConn] Gateway is not running after start"),
                                 kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(atOnce || shownAfter >= 0 || sinceFailure.elapsed() > 2000,
                                 kConditionWaitMs);
        QVERIFY2(atOnce || shownAfter >= 0, "the failure's line is not on screen");
        QVERIFY2(atOnce || shownAfter <= 1000, qPrintable(QString::number(shownAfter)));
        QVERIFY(!shownEarly);
        QCOMPARE(display->buttonState(), ButtonState::Idle);

        // The network watch sees the console again: the line stays.
        QTRY_VERIFY_WITH_TIMEOUT(seenAfterFailure > 0, kConditionWaitMs);
        QVERIFY(lineOnScreen(window, failure));
        QVERIFY(!connectedMeanwhile);

        // Back to the games, the cause mended, the tile again.
        QVERIFY(UserPress::click(window.connectionPageArea()->backButton()));
        QVERIFY(overlay->overlay()->isHidden());
        quorlix_drvsim_fail(QUORLIX_DRVSIM_OPEN, 0);
        gateway->setThreadLauncher([](std::function<void()> body) { return std::thread(std::move(body)); });
        bool failureAgain = false;
        connect(&sampler, &QTimer::timeout, &recording,
                [&] { failureAgain = failureAgain || lineOnScreen(window, failure) != nullptr; });
        QVERIFY(openFromGamesPage(window, kGame));
        QTRY_VERIFY_WITH_TIMEOUT(overlay->overlay()->isHidden(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(display->buttonState(), ButtonState::Connected, kConditionWaitMs);
        QVERIFY(gateway->isRunning());
        QVERIFY(!failureAgain);
        QVERIFY(UserPress::click(button)); // Disconnect
        QVERIFY(!gateway->isRunning());
    }
};

QTEST_MAIN(TestMainWindowConsoleE2E)
#include "tst_mainwindow_console_e2e.moc"
