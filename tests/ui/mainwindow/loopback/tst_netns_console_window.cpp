// A console game as a user meets it on Linux. The client is the window
// (offscreen) in a process of its own: this test program copied with the
// capabilities tools/run.sh grants and started as an unprivileged user, on
// the real console backend. The console sits in a namespace of its own
// behind the PC's wired adapter and uses ordinary sockets only, set up with
// the values the set-up overlay shows; an independent relay (the test
// relay, in the peer namespace of NetnsPeer.h) serves it:
//   console  qcb 172.22.255.37/16 ---- qca  window (here)  qxa ---- qxb 203.0.113.2  relay
//
// The window opens the console game from the games page; the overlay closes
// once the console has shown itself to the gateway, game UDP goes both ways
// through the relay, and the wire's faults stay mended while it runs: a
// merged TCP frame below 2048 bytes reaches the relay as the console's own
// segments, a console that changes its MAC and a stray tagged frame from
// the subnet leave the answers where they belong, and a second gateway on
// the adapter is refused while the first runs on, and opening the game
// again leaves it connected. Disconnect leaves no table, no packet socket
// and no nft history behind. A client without a working nft is told so, and
// so is a start pressed on the game's page after a Disconnect that fails.

#include "WindowAgainstFake.h"
#include "app/ClientComposition.h"
#include "connection/ConsoleConnect.h"
#include "connection/NetworkFingerprint.h"
#include "platform/driver/console_wire.h"
#include "storage/DatabaseManager.h"
#include "support/ConsoleLan.h"
#include "support/NetnsPeer.h"
#include "support/UserPress.h"
#include "support/UserWithCapabilities.h"
#include "support/WaitLimits.h"
#include "support/WindowUnderTest.h"
#include "support/fakeservice/FakeService.h"
#include "support/faketools/FakeRunner.h"
#include "support/testrelay/TestRelay.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/games/GameTile.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/DecorativeWidgets.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace netnspeer;
using namespace consolelan;

namespace {

const char kGame[] = "Gran Turismo 7";
// The overlay's values: the console's address; its gateway is kGateway.
const char kConsole[] = "172.22.255.37";
const uint16_t kConsolePort = 40000;
// What the console's TCP sends at most in one segment: the relay's SYN/ACK
// names no MSS, so the console keeps to the smallest one (RFC 1122).
const size_t kConsoleMss = 536;
const char kNewMac[] = "02:00:00:00:c0:99";

// ---- the window host (runs as the user) --------------------------------------

void say(const QString &line)
{
    fprintf(stdout, "[window] %s\n", qPrintable(line));
    fflush(stdout);
}

bool waitFor(const std::function<bool()> &cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return cond();
        QTest::qWait(10);
    }
    return true;
}

QJsonObject relayJson()
{
    return QJsonObject{{"id", "r1"},           {"name", "Relay One"}, {"ip_address", kRelay},
                       {"port", 50000},        {"region", "Europe"},  {"country", "Germany"},
                       {"country_code", "DE"}, {"status", "active"}};
}

// The client with its own composition (the console backend on the PC's
// wired adapter, the network watch on the host's own listings), against a
// fake service that lists the relay and a console game. Opens the game from
// the games page, reports what the window shows as lines, and disconnects,
// presses the connect button where the user presses it, or ends when told
// on its standard input.
int windowHost(int argc, char **argv)
{
    QApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    FakeService service;
    if (!WindowAgainstFake::start(service)) {
        say("no fake service");
        return 2;
    }
    service.setServers(QJsonArray{relayJson()});
    service.setGames(QJsonArray{QJsonObject{{"id", "gt7"},
                                            {"name", kGame},
                                            {"category", "PlayStation 5"},
                                            {"status", "active"},
                                            {"udp_ports", QJsonArray{QString::number(kGameUdpPort)}},
                                            {"tcp_ports", QJsonArray{QString::number(kGameTcpPort)}},
                                            {"domains", QJsonArray{}}}});

    // The real console backend, checked as long after a start as the client
    // checks it: on a busy machine a start that fails may take longer than a
    // shorter check, which would find it still on its way and say connected.
    WindowIntervals intervals = clientIntervals();
    intervals.consoleTileBarMs = 30;
    intervals.consoleTileOpenMs = 60;
    WindowUnderTest window(createClientServices(intervals), intervals);
    window.authPage()->hide();
    window.show();

    // The catalogue and the relay arrive; the relay's ping is known.
    DatabaseManager *db = DatabaseManager::instance();
    if (!waitFor([&] { return !db->findGameIdByName(kGame).isEmpty(); }, kConditionWaitMs) ||
        !waitFor([&] { return db->getActiveServersInRegion("Europe").size() == 1; }, kConditionWaitMs)) {
        say("the catalogue did not arrive");
        return 2;
    }
    const QString gameId = db->findGameIdByName(kGame);
    const QString fingerprint = networkFingerprint();
    db->saveRouteCache(gameId + "|Europe|" + fingerprint, gameId, "Europe", fingerprint,
                       "{\"r1\":{\"ping\":12}}", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));

    // The games page, its console titles, the game's tile, clicked where
    // the user clicks: on the widget the window has at the tile's middle.
    GamesSection *games = window.gamesSection();
    ConsoleOverlay *overlay = window.consoleOverlay();
    QSignalSpy shownGames(window.gameView(), &GameConnectionView::gameShown);
    auto openTile = [&] {
        window.openGamesPage();
        QPushButton *consoles = window.findChild<QPushButton *>("GamesConsoleBtn");
        if (!consoles) {
            say("no console button");
            return false;
        }
        QTest::mouseClick(consoles, Qt::LeftButton);
        shownGames.clear();
        // The grid is built again when the catalogue's answer to the page
        // comes in, and a tile's opening goes with it: the player clicks again.
        for (int attempt = 0; attempt < 10; ++attempt) {
            GameTile *tile = nullptr;
            waitFor(
                [&] {
                    for (GameTile *t : games->grid()->tiles()) {
                        if (t->data().title == QLatin1String(kGame))
                            tile = t;
                    }
                    return tile != nullptr;
                },
                kConditionWaitMs);
            if (!tile) {
                say("no tile for the game");
                return false;
            }
            const QPoint at = tile->hit()->mapTo(&window, tile->hit()->rect().center());
            QWidget *top = window.childAt(at);
            if (!top) {
                say("nothing under the tile");
                return false;
            }
            QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&window, at));
            if (waitFor([&] { return !shownGames.isEmpty(); }, 1000))
                return true;
        }
        say("the tile did not open the game");
        return false;
    };
    if (!openTile())
        return 2;

    // What the window shows, line by line as it changes.
    ConnectDisplay *display = window.connectDisplay();
    bool shown = false, hidden = false, connected = false;
    int lastState = -1;
    QString lastStatus, lastAdapter, lastPageStatus, lastSheet;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!shown && overlay->overlay()->isVisible()) {
            shown = true;
            const QLabel *step4 = overlay->overlay()->findChild<QLabel *>("ConsoleConnStep4");
            say(QString("overlay shown: gateway %1, address %2, dns %3, mask %4; step 4 \"%5\"%6")
                    .arg(overlay->gatewayValue()->text(), overlay->ipAddressValue()->text(),
                         overlay->dnsValue()->text(), overlay->subnetMaskValue()->text(),
                         step4 ? step4->text() : QString(),
                         step4 && step4->isVisibleTo(overlay->overlay()) ? "" : " (not shown)"));
        }
        if (shown && !hidden && overlay->overlay()->isHidden()) {
            hidden = true;
            say(QString("overlay hidden; spinner %1, status line %2")
                    .arg(overlay->spinner()->isHidden() ? "hidden" : "shown",
                         overlay->status()->isHidden() ? "hidden" : "shown"));
        }
        if (overlay->adapter()->text() != lastAdapter) {
            lastAdapter = overlay->adapter()->text();
            say(QString("adapter line: %1%2")
                    .arg(lastAdapter,
                         overlay->adapter()->isVisibleTo(overlay->overlay()) ? "" : " (not shown)"));
        }
        if (overlay->status()->text() != lastStatus) {
            lastStatus = overlay->status()->text();
            say("status: " + lastStatus);
        }
        const QString sheet =
            QString("sheet: spinner %1, adapter line %2")
                .arg(overlay->spinner()->isVisibleTo(overlay->overlay()) ? "shown" : "hidden",
                     overlay->adapter()->isVisibleTo(overlay->overlay()) ? "shown" : "hidden");
        if (sheet != lastSheet) {
            lastSheet = sheet;
            say(sheet);
        }
        const QLabel *pageStatus = window.connectionPageArea()->statusLabel();
        if (connected && pageStatus->text() != lastPageStatus) {
            lastPageStatus = pageStatus->text();
            say("page status: " + lastPageStatus);
        }
        const ButtonState state = display->buttonState();
        if (int(state) != lastState) {
            lastState = int(state);
            say(QString("button: %1").arg(window.connectionPageArea()->tapButton()->text()));
            connected = connected || state == ButtonState::Connected;
            if (connected && state == ButtonState::Idle)
                say("idle after a connection");
        }
    });
    watch.start(20);

    // How a console start ended, and when its line first shows where the
    // user sees it: a label of the window with its text, shown, and the
    // widget the window has at its middle (nothing laid over it).
    // "At once": already once the failure is handled, at the next turn of
    // the event loop.
    QString failure;
    QElapsedTimer sinceFailure;
    bool failureSeen = true;
    auto lookForFailure = [&](bool atOnce) {
        if (failureSeen)
            return;
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (label->text() == failure && label->isVisible() && UserPress::reaches(label)) {
                failureSeen = true;
                say(QString("failure on screen%1 after %2 ms: %3")
                        .arg(atOnce ? " at once" : "")
                        .arg(sinceFailure.elapsed())
                        .arg(failure));
                return;
            }
        }
    };
    QObject::connect(&watch, &QTimer::timeout, [&] { lookForFailure(false); });
    QObject::connect(window.services().consoleConnect, &ConsoleConnect::progressEnded, &window,
                     [&](const QString &text) {
                         failure = text;
                         failureSeen = false;
                         sinceFailure.start();
                         say("failed: " + text);
                         QTimer::singleShot(0, &window, [&] { lookForFailure(true); });
                     });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, int(n));
        while (pending.contains('\n')) {
            const QByteArray command = pending.left(pending.indexOf('\n'));
            pending.remove(0, command.size() + 1);
            if (command == "disconnect") {
                QTest::mouseClick(window.connectionPageArea()->tapButton(), Qt::LeftButton);
            } else if (command == "press") {
                QPushButton *button = window.connectionPageArea()->tapButton();
                const QString text = button->text();
                say(UserPress::click(button) ? "pressed " + text : "the press on " + text + " missed");
            } else if (command == "reopen") {
                if (openTile())
                    say(QString("reopened: overlay %1, button: %2; spinner %3, status: %4")
                            .arg(overlay->overlay()->isVisible() ? "shown" : "hidden",
                                 window.connectionPageArea()->tapButton()->text(),
                                 overlay->spinner()->isVisibleTo(overlay->overlay()) ? "shown" : "hidden",
                                 overlay->status()->text()));
            } else if (command == "break-watch") {
                quorlix_drvwire_inject_fault(QUORLIX_DRVWIRE_FAULT_WATCH_POLL);
            } else if (command == "quit")
                app.quit();
        }
    });
    say("ready");
    return app.exec();
}

// ---- the console's side --------------------------------------------------------

// A tagged UDP frame (VID 100) from another address of the subnet to the
// gateway, on a port of the game's.
std::vector<uint8_t> strayTaggedFrame(const uint8_t gatewayMac[6])
{
    const QByteArray payload = "stray";
    std::vector<uint8_t> f(18 + 28 + size_t(payload.size()), 0);
    memcpy(f.data(), gatewayMac, 6);
    const uint8_t src[6] = {0x02, 0, 0, 0, 0x0b, 0xad};
    memcpy(f.data() + 6, src, 6);
    const uint8_t tag[6] = {0x81, 0x00, 0x00, 0x64, 0x08, 0x00};
    memcpy(f.data() + 12, tag, 6);
    uint8_t *ip = f.data() + 18;
    ip[0] = 0x45;
    ip[2] = uint8_t((28 + payload.size()) >> 8);
    ip[3] = uint8_t(28 + payload.size());
    ip[8] = 64;
    ip[9] = 17;
    inet_pton(AF_INET, "172.22.0.99", ip + 12);
    inet_pton(AF_INET, kServer, ip + 16);
    const uint16_t h = testrelay::ipv4HeaderChecksum(ip, 20);
    ip[10] = uint8_t(h >> 8);
    ip[11] = uint8_t(h);
    ip[20] = 0x9c;
    ip[21] = 0x41;
    ip[22] = uint8_t(kGameUdpPort >> 8);
    ip[23] = uint8_t(kGameUdpPort);
    ip[25] = uint8_t(8 + payload.size());
    memcpy(ip + 28, payload.constData(), size_t(payload.size()));
    return f;
}

struct FileMark
{
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const FileMark &o) const
    {
        return exists == o.exists && size == o.size && modified == o.modified;
    }
};

FileMark markOf(const QString &path)
{
    const QFileInfo info(path);
    return {info.exists(), info.exists() ? info.size() : 0,
            info.exists() ? info.lastModified() : QDateTime()};
}

} // namespace

class TestNetnsConsoleWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void overlayClosesOnceTheGatewaySeesTheConsole();
    void gameUdpGoesBothWaysThroughTheRelay();
    void mergedFramesReachTheRelayAsTheConsolesSegments();
    void answersFollowAConsoleThatChangesItsMac();
    void aStrayTaggedFrameRedirectsNothing();
    void aSecondGatewayOnTheAdapterIsRefused();
    void openingTheGameAgainKeepsItConnected();
    void theAdapterMadeAgainIsFollowed();
    void disconnectLeavesNothingBehind();
    void aStoppedWatchEndsTheConnection();
    void withoutNftTheOverlaySaysWhatIsMissing_data();
    void withoutNftTheOverlaySaysWhatIsMissing();
    void claimGroupsTakenByAnotherProgramAreNamed();
    void aRetryAfterTheCauseIsMendedShowsItself_data();
    void aRetryAfterTheCauseIsMendedShowsItself();
    void aFailedPressOnThePageIsShown_data();
    void aFailedPressOnThePageIsShown();

private:
    // A datagram from the console's game socket and the answer it gets
    // (the relay echoes it), on the way the console's own kernel takes.
    // Late answers to earlier datagrams are passed over.
    QByteArray consoleExchange(const QByteArray &payload, int timeoutMs = kConditionWaitMs)
    {
        sendTo(m_consoleUdp, kServer, kGameUdpPort, payload);
        QElapsedTimer t;
        t.start();
        QByteArray got;
        while (t.elapsed() < timeoutMs) {
            sockaddr_in from{};
            got = receive(m_consoleUdp, int(timeoutMs - t.elapsed()), &from);
            if (!got.isEmpty() &&
                (from.sin_addr.s_addr != inet_addr(kServer) || ntohs(from.sin_port) != kGameUdpPort))
                return "from the wrong place: " + got;
            if (got == payload)
                return got;
        }
        return got;
    }

    // The same, sent again every half second until answered: the first
    // may go while the link or the gateway is still on its way.
    QByteArray consoleExchangeAgain(const QByteArray &payload)
    {
        QByteArray got;
        waitUntil([&] { return (got = consoleExchange(payload, 500)) == payload; }, kConditionWaitMs);
        return got;
    }

    // `payload` when it reaches the console's socket, passing over others.
    QByteArray receiveThis(const QByteArray &payload)
    {
        QElapsedTimer t;
        t.start();
        QByteArray got;
        while (t.elapsed() < kConditionWaitMs && got != payload)
            got = receive(m_consoleUdp, int(kConditionWaitMs - t.elapsed()));
        return got;
    }

    uint32_t consoleFlow() const
    {
        uint8_t src[4], dst[4], sport[2] = {kConsolePort >> 8, kConsolePort & 0xFF},
                                dport[2] = {kGameUdpPort >> 8, kGameUdpPort & 0xFF};
        inet_pton(AF_INET, kConsole, src);
        inet_pton(AF_INET, kServer, dst);
        return testrelay::consoleConnIdFor(src, sport, dst, dport, 17);
    }

    // Whether the window's log holds `needle` after the offset `from`.
    bool loggedAfter(int from, const QString &needle)
    {
        m_window.logged(needle);
        return QString::fromUtf8(m_window.log()).indexOf(needle, from) >= 0;
    }
    int logEnd()
    {
        m_window.logged(QString());
        return QString::fromUtf8(m_window.log()).size();
    }

    // A window of its own, started as the user; with a stand-in, in a mount
    // namespace of its own where only it sees `standIn` over /usr/sbin/nft.
    void launchWindow(LoggedChild *window, const QString &standIn = QString())
    {
        window->process.setProcessEnvironment(m_user->environment());
        const QStringList client = m_user->command() + QStringList{"--window-host"};
        if (standIn.isEmpty()) {
            window->launch("window", client.first(), client.mid(1));
            return;
        }
        const QStringList mountThen{"--mount",
                                    "--propagation",
                                    "private",
                                    "--",
                                    "sh",
                                    "-c",
                                    "mount --bind \"$0\" /usr/sbin/nft && exec \"$@\"",
                                    standIn};
        window->launch("window", "unshare", mountThen + client);
    }

    // An nft stand-in that cannot be run (nft not installed), in `dir`.
    static QString unrunnableNft(const QTemporaryDir &dir)
    {
        const QString path = dir.filePath("nft");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
        return path;
    }

    // What a window host said, without the client's own log lines.
    static QByteArray said(LoggedChild &window)
    {
        window.logged(QString()); // reads the log up to now
        QList<QByteArray> lines = QByteArray(window.log()).split('\n');
        lines.removeLast(); // not written to its end yet, or empty
        QByteArray out;
        for (const QByteArray &line : std::as_const(lines)) {
            if (line.startsWith("[window] "))
                out += line + '\n';
        }
        return out;
    }

    static void quit(LoggedChild *window)
    {
        window->process.write("quit\n");
        if (!window->ended(kConditionWaitMs))
            window->process.kill();
    }

    // The console's link made again (after "ip link del qca") ahead of the
    // relay's in the PC's list of adapters, at the lowest free interface
    // index: the PC's gateway takes the first wired adapter, and a link made
    // again would come last.
    bool relinkConsoleFirst(std::string *why)
    {
        char name[IF_NAMESIZE];
        int index = 2;
        while (if_indextoname(unsigned(index), name))
            ++index;
        return m_lan.link(kConsole, why, index) && sh("sysctl -qw net.ipv4.conf.qca.rp_filter=0") &&
               if_nametoindex("qca") < if_nametoindex("qxa");
    }

    void tell(const QByteArray &command)
    {
        m_window.process.write(command + "\n");
        m_window.process.waitForBytesWritten(kConditionWaitMs);
    }

    ConsoleLan m_lan;
    Peer m_peer;
    std::unique_ptr<testrelay::TestRelay> m_relay;
    std::unique_ptr<UserWithCapabilities> m_user;
    LoggedChild m_window;
    int m_consoleUdp = -1;
    // The game server's own port in the relay namespace: what the host
    // forwarded past the tunnel lands here.
    int m_directGame = -1;
    FileMark m_rootHistory;
};

void TestNetnsConsoleWindow::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs a network namespace of its own (tests/support/isolated-run.sh --netns)");
    if (!sh("command -v nft && command -v nsenter"))
        QSKIP("needs nft and nsenter");
    m_user = std::make_unique<UserWithCapabilities>();
    if (!m_user->ok())
        QSKIP(qPrintable(m_user->why()));
    m_rootHistory = markOf("/.nft.history");

    std::string why;
    QVERIFY2(m_lan.start(kConsole, &why), why.c_str());
    QVERIFY2(m_peer.start(&why), why.c_str());
    // The PC forwards: what the backend failed to keep would go on.
    QVERIFY(
        sh("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.qca.rp_filter=0"));
    testrelay::TestRelay::Options options;
    options.address = kRelay;
    options.inPrivateNamespace = true;
    m_relay = std::make_unique<testrelay::TestRelay>(options);
    const bool started = m_peer.inside([&] {
        m_directGame = udpSocket(kServer, kGameUdpPort);
        return m_relay->start() && m_directGame >= 0;
    });
    QVERIFY2(started, m_relay->errorString().c_str());
    m_consoleUdp = m_lan.console.inside([] { return udpSocket(kConsole, kConsolePort); });
    QVERIFY(m_consoleUdp >= 0);
    QCOMPARE(ourTables(), QString());

    m_window.process.setProcessEnvironment(m_user->environment());
    const QStringList command = m_user->command();
    m_window.launch("window", command.first(), command.mid(1) + QStringList{"--window-host"});
    QVERIFY2(m_window.waitLogged("[window] ready", kConditionWaitMs), m_window.log());
}

void TestNetnsConsoleWindow::cleanupTestCase()
{
    if (m_window.running()) {
        tell("quit");
        if (!m_window.process.waitForFinished(kConditionWaitMs))
            m_window.process.kill();
    }
    for (int *fd : {&m_consoleUdp, &m_directGame}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_peer.inside([&] {
        if (m_relay)
            m_relay->stop();
        return 0;
    });
    m_peer.stop();
    m_lan.console.stop();
}

void TestNetnsConsoleWindow::overlayClosesOnceTheGatewaySeesTheConsole()
{
    // The game opens with the set-up overlay and the values to type in.
    QVERIFY2(m_window.waitLogged("[window] overlay shown:", kConditionWaitMs), m_window.log());
    QVERIFY2(m_window.logged("overlay shown: gateway 172.22.255.34, address 172.22.255.37, dns 1.1.1.1, "
                             "mask 255.255.0.0; step 4 \"4.Configured! You\u2019ll be redirected.\"\n"),
             m_window.log());
    // The boost starts by itself, and the gateway takes the PC's wired adapter.
    QVERIFY2(m_window.waitLogged("[CONSOLE] Console mode on qca", kConditionWaitMs), m_window.log());
    // The network watch names that adapter as its wired one, and so does
    // the overlay.
    QVERIFY2(m_window.waitLogged("[ConsoleNet] Found Ethernet adapter: Ethernet (qca)", kConditionWaitMs),
             m_window.log());
    QVERIFY2(
        m_window.waitLogged("[window] adapter line: The PC is the console's gateway on the network adapter "
                            "Ethernet (qca)\u200E\n",
                            kConditionWaitMs),
        m_window.log());
    QVERIFY(!m_window.logged("[window] overlay hidden"));

    // The console, set up by hand with those values, plays: its kernel asks
    // for the gateway, the PC answers, the game's datagram is answered.
    QCOMPARE(consoleExchangeAgain("hello"), QByteArray("hello"));
    // The overlay goes once the network watch sees the console (it polls
    // every second), and the connection page is connected.
    QVERIFY2(
        m_window.waitLogged("[window] overlay hidden; spinner hidden, status line hidden", kConditionWaitMs),
        m_window.log());
    QVERIFY2(m_window.logged("[ConsoleConn] Console connected! Hiding overlay..."), m_window.log());
    QVERIFY2(m_window.waitLogged("[window] button: Disconnect", kConditionWaitMs), m_window.log());
    QVERIFY(!m_window.logged("No suitable Ethernet adapter found"));
}

void TestNetnsConsoleWindow::gameUdpGoesBothWaysThroughTheRelay()
{
    const testrelay::RelayStats before = m_relay->stats();
    for (int i = 0; i < 20; ++i) {
        const QByteArray payload = "game datagram " + QByteArray::number(i);
        QCOMPARE(consoleExchange(payload), payload);
    }
    // Each went through the relay once, under the console's flow, and
    // nothing went past it, though the host forwards.
    const testrelay::RelayStats after = m_relay->stats();
    QCOMPARE(after.accepted, before.accepted + 20);
    QCOMPARE(after.rejected, uint64_t(0));
    testrelay::RelayFlow flow;
    QVERIFY(m_relay->flow(consoleFlow(), &flow));
    QVERIFY(flow.console);
    QCOMPARE(receive(m_directGame, 0), QByteArray());
}

// The console's TCP, written in pieces of 1760 bytes with a pause between:
// its link merges each into one frame of 1814 bytes (four of its segments),
// as an adapter that merges received segments would. At the relay every
// segment is the console's own.
void TestNetnsConsoleWindow::mergedFramesReachTheRelayAsTheConsolesSegments()
{
    const int fd = m_lan.console.inside([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    QVERIFY(fd >= 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval tv = {kConditionWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to = endpoint(kServer, kGameTcpPort);
    QVERIFY2(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0, strerror(errno));
    const size_t kWrites = 10, kWrite = 1760;
    const std::vector<char> piece(kWrite, 'm');
    for (size_t i = 0; i < kWrites; ++i) {
        QCOMPARE(write(fd, piece.data(), piece.size()), ssize_t(kWrite));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The console's data, counted at the relay.
    auto carried = [this](size_t *largest) {
        size_t total = 0;
        *largest = 0;
        for (const std::vector<uint8_t> &d : m_relay->lastDatagrams()) {
            if (d.size() < 16 + 40 || (d[0] & 0x0F) != 0 || d[1] != 6)
                continue;
            const uint8_t *ip = d.data() + 16;
            const size_t ihl = size_t(ip[0] & 0x0F) * 4, thl = size_t(ip[ihl + 12] >> 4) * 4;
            const size_t payload = size_t(ip[2] << 8 | ip[3]) - ihl - thl;
            total += payload;
            *largest = std::max(*largest, payload);
        }
        return total;
    };
    size_t largest = 0;
    QVERIFY2(waitUntil([&] { return carried(&largest) >= kWrites * kWrite; }, kConditionWaitMs),
             qPrintable(QString::number(carried(&largest))));
    close(fd);
    QVERIFY2(largest <= kConsoleMss, qPrintable(QString::number(largest)));
    QCOMPARE(m_relay->stats().rejected, uint64_t(0));
}

// After the console changes its MAC it sends once; from then on the relay's
// answers reach it, also after the engine's next look at the console (every
// 5 s), when it used to take the first MAC back.
void TestNetnsConsoleWindow::answersFollowAConsoleThatChangesItsMac()
{
    const std::string change = m_lan.console.enter() + "ip link set qcb address " + kNewMac;
    std::string out;
    QVERIFY2(sh(change, &out), out.c_str());
    QCOMPARE(consoleExchangeAgain("new mac"), QByteArray("new mac"));
    QVERIFY2(m_window.waitLogged("[DEBUG] ConsoleDetected=1 ConsoleMAC=02:00:00:00:C0:99", kConditionWaitMs),
             m_window.log());
    // Answers nobody asked for: a stream from the game's server.
    for (int i = 0; i < 3; ++i) {
        const QByteArray late = "late " + QByteArray::number(i);
        QVERIFY(m_relay->sendUdpToFlow(consoleFlow(), std::vector<uint8_t>(late.begin(), late.end())));
        QCOMPARE(receiveThis(late), late);
    }
}

// One tagged frame (VID 100) from another address of the subnet: the engine
// learns the tag, but the answers to the untagged console still reach it.
void TestNetnsConsoleWindow::aStrayTaggedFrameRedirectsNothing()
{
    uint8_t gatewayMac[6];
    QVERIFY(macOf("qca", gatewayMac));
    QVERIFY(sendRawFrame(m_lan.console, strayTaggedFrame(gatewayMac)));
    QVERIFY2(m_window.waitLogged("[VLAN] Learned VLAN TCI=0x0064", kConditionWaitMs), m_window.log());
    const QByteArray late = "after the stray frame";
    QVERIFY(m_relay->sendUdpToFlow(consoleFlow(), std::vector<uint8_t>(late.begin(), late.end())));
    QCOMPARE(receiveThis(late), late);
    QCOMPARE(consoleExchange("untagged"), QByteArray("untagged"));
}

// A second client's gateway on the same adapter is refused with a clear
// error; the first runs on, and each datagram reaches the relay once.
void TestNetnsConsoleWindow::aSecondGatewayOnTheAdapterIsRefused()
{
    GatewayHost second;
    second.process.setProcessEnvironment(m_user->environment());
    QString why;
    QVERIFY(second.start(&why, m_user->command(), false));
    QVERIFY(second.ended(kConditionWaitMs));
    QCOMPARE(second.process.exitCode(), 1);
    QVERIFY2(second.logged("[CONSOLE] The adapter qca is in use by another gateway"), second.log());
    QVERIFY2(second.logged("[ERROR] Failed to open driver: error 170"), second.log());
    QCOMPARE(ourTables().split('\n').size(), 1);

    const uint64_t accepted = m_relay->stats().accepted;
    QCOMPARE(consoleExchange("still here"), QByteArray("still here"));
    QCOMPARE(m_relay->stats().accepted, accepted + 1);
}

// Games, Console, the connected game's tile again: its connected page. The
// press that opening a console game makes would mean Disconnect by now; the
// window makes none, and the console plays on through the same table.
void TestNetnsConsoleWindow::openingTheGameAgainKeepsItConnected()
{
    const QString tables = ourTables();
    QVERIFY(tables.contains("quorlix_console_"));
    tell("reopen");
    QVERIFY2(m_window.waitLogged("[window] reopened: overlay hidden, button: Disconnect", kConditionWaitMs),
             m_window.log());
    QVERIFY2(waitUntil(
                 [&] {
                     return m_window.logged(
                                "[ConsoleConn] A connection runs; opening Gran Turismo 7 does not "
                                "press connect") ||
                            m_window.logged("[window] idle after a connection");
                 },
                 kConditionWaitMs),
             m_window.log());
    QVERIFY2(!m_window.logged("[window] idle after a connection"), m_window.log());
    QCOMPARE(ourTables(), tables);
    QCOMPARE(consoleExchange("after opening again"), QByteArray("after opening again"));
}

// The PC's adapter unplugged and plugged back in while the console plays
// ("ip link del" and the link made again under its name): while it is away
// the page does not say connected; once it is back the console plays on,
// with no new connect.
void TestNetnsConsoleWindow::theAdapterMadeAgainIsFollowed()
{
    QVERIFY(sh("ip link del qca"));
    const QString gone = "[window] page status: The console's network adapter is gone";
    const bool said = m_window.waitLogged(gone, kConditionWaitMs);
    std::string why;
    QVERIFY2(m_lan.link(kConsole, &why), why.c_str());
    QVERIFY(sh("sysctl -qw net.ipv4.conf.qca.rp_filter=0"));
    QCOMPARE(consoleExchangeAgain("plugged in again"), QByteArray("plugged in again"));
    QVERIFY2(said, m_window.log());
    QVERIFY2(waitUntil(
                 [&] {
                     m_window.logged(gone);
                     const QString log = QString::fromUtf8(m_window.log());
                     return log.indexOf("[window] page status: You are connected!", log.lastIndexOf(gone)) >
                            0;
                 },
                 kConditionWaitMs),
             m_window.log());
    QVERIFY(!m_window.logged("idle after a connection"));
    QCOMPARE(ourTables().split('\n').size(), 1);
}

void TestNetnsConsoleWindow::disconnectLeavesNothingBehind()
{
    QVERIFY(ourTables().contains("quorlix_console_"));
    tell("disconnect");
    QVERIFY2(m_window.waitLogged("[window] idle after a connection", kConditionWaitMs), m_window.log());
    QVERIFY2(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs), qPrintable(ourTables()));
    QVERIFY(waitUntil([] { return packetSockets() == 0; }, kConditionWaitMs));
    // The nft session kept no history, in the user's home or in /.
    QVERIFY(!QFileInfo::exists(m_user->environment().value("HOME") + "/.nft.history"));
    QVERIFY(markOf("/.nft.history") == m_rootHistory);
}

// The driver's watch of the adapter fails while the console plays: the
// connection ends and the overlay says why, rather than the page saying
// connected over an adapter nobody follows any more.
void TestNetnsConsoleWindow::aStoppedWatchEndsTheConnection()
{
    int from = logEnd();
    tell("reopen");
    QVERIFY2(waitUntil([&] { return loggedAfter(from, "[window] button: Disconnect"); }, kConditionWaitMs),
             m_window.log());

    from = logEnd();
    tell("break-watch");
    QVERIFY2(
        waitUntil([&] { return loggedAfter(from, "[window] idle after a connection"); }, kConditionWaitMs),
        m_window.log());
    QVERIFY2(loggedAfter(from, "[CONSOLE] Watching the adapter "), m_window.log());
    QVERIFY2(waitUntil(
                 [&] {
                     return loggedAfter(from,
                                        "[window] status: Quorlix could no longer watch the wired network "
                                        "adapter, so the console connection ended. Connect again.\n");
                 },
                 kConditionWaitMs),
             m_window.log());
    QVERIFY2(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs), qPrintable(ourTables()));
}

void TestNetnsConsoleWindow::withoutNftTheOverlaySaysWhatIsMissing_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("status");
    QTest::newRow("nft not installed")
        << false
        << "A console needs the nft program, which is not installed. Install the "
           "nftables package (sudo apt install nftables), then try again.";
    QTest::newRow("nft fails") << true
                               << "nft could not set up the console's filter on the wired adapter. Check "
                                  "nftables with sudo nft list ruleset, then try again.";
}

// The client starts where /usr/sbin/nft is a file it cannot run, or the
// fake that fails every command: the driver opens, console mode cannot
// start on the adapter, and the overlay says what is missing and what to
// run, not that the relay failed.
void TestNetnsConsoleWindow::withoutNftTheOverlaySaysWhatIsMissing()
{
    QFETCH(bool, installed);
    QFETCH(QString, status);
    if (m_window.running()) {
        tell("quit");
        if (!m_window.ended(kConditionWaitMs))
            m_window.process.kill();
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString standIn = installed ? FakeTools::binDir() + "/nft" : unrunnableNft(dir);
    QVERIFY(!standIn.isEmpty());
    LoggedChild window;
    launchWindow(&window, standIn);
    QVERIFY2(window.waitLogged("[window] ready", kConditionWaitMs), window.log());
    QVERIFY2(window.waitLogged("[window] status: " + status + "\n", kConditionWaitMs), window.log());
    QVERIFY2(window.logged("[OK] Driver opened"), window.log());
    // Which adapter: qca, or the relay's link once an earlier case made qca
    // again after it.
    QVERIFY2(window.logged(installed
                               ? "[CONSOLE] Cannot install the console rule on "
                               : "[CONSOLE] Cannot start nft: nft was not found (the nftables package)"),
             window.log());
    QVERIFY(!window.logged("Please try another server"));
    QCOMPARE(ourTables(), QString());
    quit(&window);
}

void TestNetnsConsoleWindow::aRetryAfterTheCauseIsMendedShowsItself_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("failure");
    QTest::newRow("another gateway on the adapter")
        << "gateway"
        << "Another Quorlix already plays the console's gateway on this network adapter. Disconnect the "
           "console there, then try again.";
    QTest::newRow("nft not installed") << "no nft"
                                       << "A console needs the nft program, which is not installed. Install "
                                          "the nftables package (sudo apt install nftables), then try again.";
    QTest::newRow("nft fails") << "nft fails"
                               << "nft could not set up the console's filter on the wired adapter. Check "
                                  "nftables with sudo nft list ruleset, then try again.";
}

// The console start fails; the user mends the cause (the other gateway
// ends, nft is installed or works again) and opens the game's tile again.
// The route analysis is not needed this time (the pings are cached): the
// set-up shows this attempt's own progress from its first moment, with the
// adapter line, and keeps showing it while the gateway runs and the quiet
// console sends nothing; the earlier failure does not come back.
void TestNetnsConsoleWindow::aRetryAfterTheCauseIsMendedShowsItself()
{
    QFETCH(QString, cause);
    QFETCH(QString, failure);
    if (m_window.running())
        quit(&m_window);
    QCOMPARE(ourTables(), QString());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GatewayHost holder;
    QString standIn;
    if (cause == "gateway") {
        holder.process.setProcessEnvironment(m_user->environment());
        QString why;
        QVERIFY2(holder.start(&why, m_user->command()), qPrintable(why));
    } else {
        standIn = cause == "no nft" ? unrunnableNft(dir) : FakeTools::binDir() + "/nft";
        QVERIFY(!standIn.isEmpty());
    }
    LoggedChild window;
    launchWindow(&window, standIn);
    QVERIFY2(window.waitLogged("[window] ready", kConditionWaitMs), window.log());
    QVERIFY2(window.waitLogged("[window] status: " + failure + "\n", kConditionWaitMs),
             said(window).constData());

    // Mended: the other client's gateway ends, or the client's nft is the real one.
    if (cause == "gateway") {
        holder.stop();
        QVERIFY(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs));
    } else {
        // Entering a mount namespace moves to that namespace's own root; in a
        // chroot (a bare Debian made by debootstrap, say) the client's root
        // is another, and the path must be read under it.
        const QString unmount = QString("nsenter --target %1 --mount --root umount /usr/sbin/nft")
                                    .arg(window.process.processId());
        std::string out;
        QVERIFY2(sh(unmount.toStdString(), &out), out.c_str());
    }
    const int before = int(said(window).size());
    window.process.write("reopen\n");
    QVERIFY2(
        window.waitLogged("[window] reopened: overlay shown, button: Tap to connect; spinner shown, status: ",
                          kConditionWaitMs),
        said(window).constData());
    // Connected: the gateway's table is there, and the sheet still shows the
    // attempt's progress.
    QVERIFY2(window.waitLogged("[window] button: Disconnect", kConditionWaitMs), said(window).constData());
    QVERIFY(waitUntil([] { return ourTables().contains("quorlix_console_"); }, kConditionWaitMs));
    // What the window said from the reopening on: the latest of each kind.
    const QStringList since = QString::fromUtf8(said(window).mid(before)).split('\n');
    const QString log = since.join('\n');
    auto latest = [&since](const QString &prefix) {
        QString last;
        for (const QString &line : since) {
            if (line.startsWith("[window] " + prefix))
                last = line.mid(int(qstrlen("[window] ")) + prefix.size());
        }
        return last;
    };
    QVERIFY2(!log.contains(failure), qPrintable(log));
    QCOMPARE(latest("status: "), QString("Starting boost..."));
    QCOMPARE(latest("sheet: "), QString("spinner shown, adapter line shown"));
    const QString adapter = latest("adapter line: ");
    QVERIFY2(adapter.isEmpty() || adapter.startsWith("The PC is the console's gateway on the network adapter "
                                                     "Ethernet ("),
             qPrintable(log));
    quit(&window);
    QVERIFY(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs));
}

// Another program (a capture tool) holds every packet fanout group by which
// a gateway claims an adapter: the overlay says so and what to do, not that
// the relay failed.
void TestNetnsConsoleWindow::claimGroupsTakenByAnotherProgramAreNamed()
{
    if (m_window.running()) {
        tell("quit");
        if (!m_window.ended(kConditionWaitMs))
            m_window.process.kill();
    }
    // Every adapter's, whichever the gateway takes.
    ForeignFanoutGroups held;
    struct if_nameindex *names = if_nameindex();
    QVERIFY(names);
    for (const struct if_nameindex *n = names; n->if_index != 0; ++n) {
        for (int c = 0; c < conwire::kClaimGroups; ++c)
            held.hold(conwire::claim_group(int(n->if_index), c).id);
    }
    if_freenameindex(names);
    QVERIFY(held.size() > 0);

    LoggedChild window;
    window.process.setProcessEnvironment(m_user->environment());
    const QStringList command = m_user->command();
    window.launch("window", command.first(), command.mid(1) + QStringList{"--window-host"});
    QVERIFY2(window.waitLogged("[window] ready", kConditionWaitMs), window.log());
    QVERIFY2(window.waitLogged("[window] status: Another program on this PC, such as a packet capture tool, "
                               "uses the packet fanout groups by which Quorlix claims the wired adapter. "
                               "Close that program, then try again.\n",
                               kConditionWaitMs),
             window.log());
    QVERIFY2(window.logged("[ERROR] Failed to open driver: error 183"), window.log());
    QVERIFY(!window.logged("Please try another server"));
    QCOMPARE(ourTables(), QString());
    window.process.write("quit\n");
    if (!window.ended(kConditionWaitMs))
        window.process.kill();
}

void TestNetnsConsoleWindow::aFailedPressOnThePageIsShown_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("failure");
    QTest::newRow("the wired adapter deleted") << "no adapter"
                                               << "No wired network adapter is connected. Connect this PC to "
                                                  "the console's router or switch by cable.";
    QTest::newRow("another gateway on the adapter")
        << "gateway"
        << "Another Quorlix already plays the console's gateway on this network adapter. Disconnect the "
           "console there, then try again.";
    QTest::newRow("nft not installed") << "no nft"
                                       << "A console needs the nft program, which is not installed. Install "
                                          "the nftables package (sudo apt install nftables), then try again.";
}

// The console game connected through its tile and played, its set-up gone;
// Disconnect. Then the next start cannot work: the wired adapter is deleted
// (with the PC's other link unplugged too: no wired adapter at all), another
// client's gateway holds the adapter, or nft is gone. "Tap to connect",
// pressed on the game's page where the user presses it: within a second of
// the failure its line is on screen, and the page never says connected.
void TestNetnsConsoleWindow::aFailedPressOnThePageIsShown()
{
    QFETCH(QString, cause);
    QFETCH(QString, failure);
    if (m_window.running())
        quit(&m_window);
    QCOMPARE(ourTables(), QString());
    std::string out;
    // The console on the adapter the gateway takes, whatever an earlier
    // case unplugged and plugged in again.
    if (if_nametoindex("qca") > if_nametoindex("qxa")) {
        QVERIFY(sh("ip link del qca"));
        QVERIFY2(relinkConsoleFirst(&out), out.c_str());
    }
    QVERIFY(sh("command -v nft", &out));
    const QString nft = QString::fromStdString(out).trimmed();
    LoggedChild window;
    // With nft its own, in a mount namespace where it can go later.
    launchWindow(&window, cause == "no nft" ? nft : QString());
    QVERIFY2(window.waitLogged("[window] ready", kConditionWaitMs), window.log());
    QVERIFY2(window.waitLogged("[window] button: Disconnect", kConditionWaitMs), window.log());
    QCOMPARE(consoleExchangeAgain("before the failure"), QByteArray("before the failure"));
    QVERIFY2(window.waitLogged("[window] overlay hidden", kConditionWaitMs), said(window).constData());

    int from = int(said(window).size());
    window.process.write("press\n");
    QVERIFY2(window.waitLogged("[window] pressed Disconnect", kConditionWaitMs), said(window).constData());
    QVERIFY2(window.waitLogged("[window] idle after a connection", kConditionWaitMs),
             said(window).constData());
    QVERIFY(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs));

    GatewayHost holder;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (cause == "no adapter") {
        QVERIFY(sh("ip link del qca && ip link set qxa down"));
    } else if (cause == "gateway") {
        holder.process.setProcessEnvironment(m_user->environment());
        QString why;
        QVERIFY2(holder.start(&why, m_user->command()), qPrintable(why));
    } else {
        const QString standIn = unrunnableNft(dir);
        QVERIFY(!standIn.isEmpty());
        const QString mount = QString("nsenter --target %1 --mount --root mount --bind %2 %3")
                                  .arg(window.process.processId())
                                  .arg(standIn, nft);
        QVERIFY2(sh(mount.toStdString(), &out), out.c_str());
    }

    from = int(said(window).size());
    window.process.write("press\n");
    QVERIFY2(window.waitLogged("[window] pressed Tap to connect", kConditionWaitMs),
             said(window).constData());
    const bool shown = window.waitLogged("[window] failure on screen", kConditionWaitMs);
    const QString since = QString::fromUtf8(said(window).mid(from));

    // Put back what the row took away, for the rows after it.
    quit(&window);
    if (cause == "no adapter") {
        std::string why;
        QVERIFY(sh("ip link set qxa up && ip route replace 198.51.100.0/24 via " + std::string(kRelay)));
        QVERIFY2(relinkConsoleFirst(&why), why.c_str());
    } else if (cause == "gateway") {
        holder.stop();
    }
    QVERIFY(waitUntil([] { return ourTables().isEmpty(); }, kConditionWaitMs));

    QVERIFY2(since.contains("[window] failed: " + failure + "\n"), qPrintable(since));
    QVERIFY2(shown, qPrintable(since));
    // On screen once the failure is handled, or else within a second.
    static const QRegularExpression onScreen(
        "\\[window\\] failure on screen( at once)? after (\\d+) ms: ([^\n]*)\n");
    const QRegularExpressionMatch match = onScreen.match(since);
    QVERIFY2(match.hasMatch(), qPrintable(since));
    QCOMPARE(match.captured(3), failure);
    qInfo().noquote() << "on screen" + match.captured(1) << match.captured(2) << "ms after the failure";
    QVERIFY2(!match.captured(1).isEmpty() || match.captured(2).toInt() <= 1000, qPrintable(since));
    QVERIFY2(!since.contains("[window] button: Disconnect"), qPrintable(since));
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--gateway-host") == 0)
            return gatewayHost(argc - i - 1, argv + i + 1);
        if (strcmp(argv[i], "--window-host") == 0)
            return windowHost(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestNetnsConsoleWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns_console_window.moc"
