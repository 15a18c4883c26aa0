// The console side of the connect flow against fakes: ConnectFlow chooses the
// relay and hands a console title over to ConsoleConnect, which checks the
// ports and the route cache, runs the hidden route analysis when needed and
// starts a recording gateway; a short start check stands in for 900 ms. The
// last cases run the real ConsoleGatewayEmbedded on the scripted engine and
// on the real engine with the simulated driver.

#include "connection/ConnectFlow.h"
#include "connection/ConsoleConnect.h"
#include "connection/SessionManager.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "platform/driver/driver_sim.h"
#include "support/EngineLogCapture.h"
#include "support/TestRecords.h"
#include "support/WaitLimits.h"
#include "support/fakeconsole/FakeConsoleGateway.h"
#include "support/faketools/DebugLog.h"

#include <QtTest>

#include <memory>

namespace {

// Records each call and its arguments; after start it counts as running only when startResult and
// runsAfterStart are both set, so a test can make start refuse or succeed while leaving nothing
// running at the start check.
class RecordingGateway : public ConsoleGatewayControl
{
public:
    bool start(const QString &ip, int p, const QString &prof, const QString &udp, const QString &tcp,
               bool all) override
    {
        calls << QStringLiteral("start");
        address = ip;
        port = p;
        profile = prof;
        udpText = udp;
        tcpText = tcp;
        tunnelAll = all;
        running = startResult && runsAfterStart;
        return startResult;
    }
    void stop() override
    {
        calls << QStringLiteral("stop");
        running = false;
    }
    bool isRunning() const override { return running; }

    // Counts the "start" entries in calls, ignoring the stops around them.
    int starts() const { return int(calls.count(QStringLiteral("start"))); }

    QStringList calls;
    QString address, profile, udpText, tcpText;
    int port = 0;
    bool tunnelAll = true;
    bool running = false;
    bool startResult = true;
    bool runsAfterStart = true;
};

// Keeps the selected relay in public fields, so a case sets the mode, address and port before a
// press and reads back what an automatic choice wrote.
class MemoryRelayStore : public RelayChoice::SelectedRelayStore
{
public:
    bool connectionMode() const override { return automatic; }
    QString serverIp() const override { return ip; }
    int serverPort() const override { return port; }
    void setServer(const QString &k, const QString &i, const QString &n, const QString &cc) override
    {
        key = k;
        ip = i;
        name = n;
        countryCode = cc;
    }
    void setServerPort(int p) override { port = p; }
    void setConnectionMode(bool a) override { automatic = a; }

    bool automatic = true;
    QString ip, key, name, countryCode;
    int port = 0;
};

// The country code parameter lets one relay differ from the others, so the relay card shows the
// country of the relay actually used.
RelayRecord relay(const QString &id, const QString &address, int port = 50000, const QString &code = "DE")
{
    RelayRecord r;
    r.id = id;
    r.name = "Relay " + id;
    r.ipAddress = address;
    r.port = port;
    r.region = QStringLiteral("Europe");
    r.countryCode = code;
    r.status = QStringLiteral("active");
    return r;
}

// Every age the console code computes is measured from this fixed instant, returned by nowUtc.
const QDateTime kNow = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// One saveRouteCache call's arguments in their order.
struct SavedRow
{
    QString key, gameId, region, fingerprint, pings, updatedAt;
};

// A ConnectFlow without a tunnel (console titles never reach it) and a
// ConsoleConnect on the same state, wired as the composition root does.
struct Fixture
{
    // The flow here has no tunnel; console titles are handed to ConsoleConnect through the flow's
    // signals, and both objects read and write one shared state.
    Fixture() : state(std::make_shared<ConnectFlowState>())
    {
        flowServices.relays.activeServersInRegion = [this](const QString &region) {
            return region == QLatin1String("Europe") ? europe : QList<RelayRecord>();
        };
        // The fallback list is the Europe relays followed by others.
        flowServices.relays.activeServers = [this] { return active(); };
        flowServices.relays.pings = [] { return QHash<QString, int>(); };
        flowServices.relayStore = &store;
        flowServices.sessions = &sessions;
        flowServices.gameTitle = [this] { return title; };
        // Records are keyed by title; a title without one gives nullopt.
        flowServices.findGameMeta = [this](const QString &t) -> std::optional<GameRecord> {
            if (!records.contains(t))
                return std::nullopt;
            return records.value(t);
        };
        flowServices.gameTraffic = [](const QString &, const GameRecord &m) {
            return GamePorts::recordTraffic(m);
        };
        // Both lookups read records when called, so a case that edits a record changes what the
        // next press sees.
        games.findGameIdByName = [this](const QString &name) {
            return records.contains(name) ? records.value(name).id : QString();
        };
        games.gameById = [this](const QString &id) -> std::optional<GameRecord> {
            for (const GameRecord &r : std::as_const(records)) {
                if (r.id == id)
                    return r;
            }
            return std::nullopt;
        };
        // The flow asks ConsoleConnect, so the category of the title's record decides between the
        // console branch and the PC branch.
        flowServices.isConsoleGame = [this](const QString &t) {
            return ConsoleConnect::isConsoleGameTitle(games, t);
        };

        consoleServices.gateway = &gateway;
        // The console side shares the flow's relay functions and traffic function, so both
        // branches choose from the same lists.
        consoleServices.relays = flowServices.relays;
        consoleServices.relayStore = &store;
        consoleServices.games = games;
        consoleServices.gameTraffic = flowServices.gameTraffic;
        // Each lookup's key is recorded and the current row returned, so a case can replace or
        // reset the row between presses.
        consoleServices.routeCacheRow = [this](const QString &gameId, const QString &region,
                                               const QString &fingerprint) {
            rowLookups << gameId + '|' + region + '|' + fingerprint;
            return row;
        };
        // Records every save and always reports success.
        consoleServices.saveRouteCache = [this](const QString &key, const QString &gameId,
                                                const QString &region, const QString &fingerprint,
                                                const QString &pings, const QString &updatedAt) {
            saved.append({key, gameId, region, fingerprint, pings, updatedAt});
            return true;
        };
        consoleServices.networkFingerprint = [] { return QStringLiteral("fp1"); };
        consoleServices.readPingsText = [this] { return pingsFile; };
        consoleServices.nowUtc = [] { return kNow; };
        // Counts the session ends the console stop asks for.
        consoleServices.endActiveSession = [this] { ++sessionEnds; };
        // No analysis actually runs: start keeps the callback, and a case calls sweepFinished when
        // it wants the analysis to end.
        consoleServices.sweep.start = [this](std::function<void()> finished) {
            ++sweepStarts;
            sweepFinished = std::move(finished);
        };
        consoleServices.sweep.hide = [this] { ++sweepHides; };

        // The console record lists UDP 3074 twice, which the gateway receives as "3074,3075", and
        // a TCP range; the PC record's category is not a console one.
        records.insert("Space Race: Turbo!", TestRecords::game("g7", "Space Race: Turbo!", "PlayStation 5",
                                                               {"3074", "3075", "3074"}, {"3478-3480"}));
        records.insert("PC Game", TestRecords::game("g9", "PC Game", "Shooter", {"27015"}));
        // r2 has port 0 and another country, which the manual relay case uses.
        europe = {relay("r1", "127.0.0.11"), relay("r2", "127.0.0.12", 0, "FR"), relay("r3", "127.0.0.13")};
        // By default the cached pings are a day old, so a press skips the analysis.
        row = freshRow(1);
    }

    // Builds the row for g7|Europe|fp1 with a ping for r1, dated daysOld days before kNow; a
    // negative count dates it in the future, e.g. -1 gives tomorrow.
    static RouteCacheRecord freshRow(int daysOld)
    {
        RouteCacheRecord row;
        row.cacheKey = QStringLiteral("g7|Europe|fp1");
        row.pingJson = QStringLiteral("{\"r1\":{\"ping\":20}}");
        row.updatedAt = kNow.addDays(-daysOld).toString(Qt::ISODate);
        return row;
    }

    QList<RelayRecord> active() const { return europe + others; }

    // Both objects are built on the same state, with the flow's console signals wired to the
    // console's slots; the button states of both go into one list, so a case sees the full
    // sequence.
    void build()
    {
        flow = std::make_unique<ConnectFlow>(flowServices, state);
        console = std::make_unique<ConsoleConnect>(consoleServices, state);
        // Short intervals keep the start check quick.
        console->setIntervals({40, 30});
        QObject::connect(flow.get(), &ConnectFlow::consoleConnectRequested, console.get(),
                         &ConsoleConnect::startConsoleBranch);
        QObject::connect(flow.get(), &ConnectFlow::consoleStopRequested, console.get(),
                         &ConsoleConnect::stopConsole);
        QObject::connect(console.get(), &ConsoleConnect::buttonStateChanged,
                         [this](ButtonState s) { states << int(s); });
        QObject::connect(flow.get(), &ConnectFlow::buttonStateChanged,
                         [this](ButtonState s) { states << int(s); });
        QObject::connect(console.get(), &ConsoleConnect::refusal, [this](const QString &t) { texts << t; });
        QObject::connect(console.get(), &ConsoleConnect::refusalEnded, [this] { texts << "<reset>"; });
        // Spinner lines, status lines and ending lines share one list with their prefixes, so a
        // case can check their order and the last line.
        QObject::connect(console.get(), &ConsoleConnect::progressShown,
                         [this](const QString &t) { overlayTexts << "spinner:" + t; });
        QObject::connect(console.get(), &ConsoleConnect::statusChanged,
                         [this](const QString &t) { overlayTexts << t; });
        QObject::connect(console.get(), &ConsoleConnect::progressEnded,
                         [this](const QString &t) { overlayTexts << "ended:" + t; });
        // A failure handed on is recorded as game|text.
        QObject::connect(console.get(), &ConsoleConnect::failureUnseen,
                         [this](const QString &game, const QString &t) { unseen << game + "|" + t; });
        QObject::connect(console.get(), &ConsoleConnect::connectedClockStarted, [this] { ++clockStarts; });
        QObject::connect(console.get(), &ConsoleConnect::connectedClockStopped, [this] { ++clockStops; });
        QObject::connect(console.get(), &ConsoleConnect::autoRelayChosen,
                         [this](const RelayRecord &r) { autoRelays << r.id; });
        // A relay card is recorded as value/mode/country; an address no relay has gives an empty
        // mode and country.
        QObject::connect(console.get(), &ConsoleConnect::relayShown,
                         [this](const QString &value, const QString &mode, const QString &code) {
                             cards << QStringList{value, mode, code}.join('/');
                         });
    }

    // Idle means neither connecting nor connected, no connection kind, and a button that is idle
    // or was never touched.
    bool idle() const
    {
        return !state->connecting && !state->connected && state->kind == ConnectionKind::None &&
               (states.isEmpty() || states.last() == 0);
    }

    std::shared_ptr<ConnectFlowState> state;
    ConnectFlow::Services flowServices;
    ConsoleConnect::Services consoleServices;
    ConsoleConnect::GameRecords games;
    RecordingGateway gateway;
    MemoryRelayStore store;
    SessionManager sessions;
    std::unique_ptr<ConnectFlow> flow;
    std::unique_ptr<ConsoleConnect> console;

    QString title = QStringLiteral("Space Race: Turbo!");
    QHash<QString, GameRecord> records;
    QList<RelayRecord> europe, others;
    std::optional<RouteCacheRecord> row;
    // The results file carries its own updated_at, and that value, not the clock, is what gets
    // saved with the pings.
    QString pingsFile = QStringLiteral("{\"updated_at\":\"2026-03-10T11:59:00Z\",\"r1\":{\"ping\":20}}");
    QStringList rowLookups;
    QList<SavedRow> saved;
    int sweepStarts = 0, sweepHides = 0, sessionEnds = 0;
    std::function<void()> sweepFinished;
    QList<int> states;
    QStringList texts, overlayTexts, autoRelays, cards, unseen;
    int clockStarts = 0, clockStops = 0;
};

} // namespace

class TestConsoleConnect : public QObject
{
    Q_OBJECT

private slots:
    void slugifyName_data();
    void slugifyName();
    void consoleTitles_data();
    void consoleTitles();
    void routeCacheAge_data();
    void routeCacheAge();
    void consoleBranch_data();
    void consoleBranch();
    void driverFailureIsExplained_data();
    void driverFailureIsExplained();
    void analysisThenStart_data();
    void analysisThenStart();
    void relayOfTheGateway_data();
    void relayOfTheGateway();
    void noRelayAfterTheAnalysis();
    void disconnectDuringAnalysis();
    void disconnectWhileConnected();
    void gatewayEndsAfterTheCheck();
    void aRetryShowsItsOwnProgress_data();
    void aRetryShowsItsOwnProgress();
    void aFailureOutOfSightIsHandedOn_data();
    void aFailureOutOfSightIsHandedOn();
    void aGoneAdapterIsNotConnected();
    void stopFollowsTheRunningKind();
    void embeddedGatewayOnScriptedEngine();
    void realEngineBadInput();
};

void TestConsoleConnect::slugifyName_data()
{
    // Rows show the rules: letters lower-cased, each run of other characters except digits and
    // hyphens becomes one underscore, and the result is cut to 48 characters.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("profile");
    QTest::newRow("title with a colon and a bang") << "console_Space Race: Turbo!"
                                                   << "console_space_race_turbo_";
    QTest::newRow("symbols only") << "console_!!! ###"
                                  << "console_";
    // The prefix's 8 characters plus 60 letters are cut to 48, leaving 40 letters.
    QTest::newRow("60 letters") << "console_" + QString(60, 'a') << "console_" + QString(40, 'a');
    QTest::newRow("hyphen and digits kept") << "console_FIFA-24 Ultimate"
                                            << "console_fifa-24_ultimate";
    QTest::newRow("runs of underscores") << "console___a__b"
                                         << "console_a_b";
    // A blank name gives the bare prefix without an underscore.
    QTest::newRow("blank") << "   "
                           << "console";
    QTest::newRow("non-latin letters") << "console_\u0628\u0627\u0632\u06cc"
                                       << "console_";
}

void TestConsoleConnect::slugifyName()
{
    QFETCH(QString, text);
    QFETCH(QString, profile);
    QCOMPARE(ConsoleConnect::slugifyName(text), profile);
    QVERIFY(ConsoleConnect::slugifyName(text).size() <= 48);
}

void TestConsoleConnect::consoleTitles_data()
{
    // Only the categories of the first five rows count as console ones, with surrounding spaces
    // ignored; an empty or unknown title is never a console title.
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("console");
    QTest::newRow("PS4 Pro") << "PS4 Pro"
                             << "Game" << true;
    QTest::newRow("PlayStation 5") << " PlayStation 5 "
                                   << "Game" << true;
    QTest::newRow("bare PS") << "PS"
                             << "Game" << true;
    QTest::newRow("PS VR") << "PS VR"
                           << "Game" << true;
    QTest::newRow("Xbox") << "Xbox"
                          << "Game" << true;
    QTest::newRow("empty category") << ""
                                    << "Game" << false;
    QTest::newRow("Sports") << "Sports"
                            << "Game" << false;
    QTest::newRow("PSP") << "PSP"
                         << "Game" << false;
    QTest::newRow("empty title") << "PlayStation 5"
                                 << "" << false;
    QTest::newRow("unknown title") << "PlayStation 5"
                                   << "Other" << false;
}

void TestConsoleConnect::consoleTitles()
{
    QFETCH(QString, category);
    QFETCH(QString, title);
    QFETCH(bool, console);
    const GameRecord record = TestRecords::game("g1", "Game", category);
    ConsoleConnect::GameRecords games;
    QStringList asked;
    // The fake lookup ignores case and records every name it is asked about.
    games.findGameIdByName = [&asked](const QString &name) {
        asked << name;
        return name.compare("game", Qt::CaseInsensitive) == 0 ? QStringLiteral("g1") : QString();
    };
    games.gameById = [record](const QString &id) {
        return id == "g1" ? std::optional<GameRecord>(record) : std::nullopt;
    };
    QCOMPARE(ConsoleConnect::isConsoleGameTitle(games, title), console);
    // An empty title must be refused before any lookup.
    if (title.isEmpty())
        QVERIFY(asked.isEmpty());
}

void TestConsoleConnect::routeCacheAge_data()
{
    // A row is usable up to and including 7 days old; older, future-dated, without pings, with an
    // unreadable date or missing, it is not.
    QTest::addColumn<bool>("found");
    QTest::addColumn<RouteCacheRecord>("row");
    QTest::addColumn<bool>("usable");
    QTest::newRow("1 day") << true << Fixture::freshRow(1) << true;
    QTest::newRow("exactly 7 days") << true << Fixture::freshRow(7) << true;
    QTest::newRow("8 days") << true << Fixture::freshRow(8) << false;
    QTest::newRow("tomorrow") << true << Fixture::freshRow(-1) << false;
    RouteCacheRecord noPings = Fixture::freshRow(1);
    noPings.pingJson = QStringLiteral("");
    QTest::newRow("no pings") << true << noPings << false;
    RouteCacheRecord badDate = Fixture::freshRow(1);
    badDate.updatedAt = QStringLiteral("yesterday");
    QTest::newRow("unreadable date") << true << badDate << false;
    QTest::newRow("no row") << false << RouteCacheRecord() << false;
}

void TestConsoleConnect::routeCacheAge()
{
    QFETCH(bool, found);
    QFETCH(RouteCacheRecord, row);
    QFETCH(bool, usable);
    QCOMPARE(
        ConsoleConnect::routeCacheUsable(found ? std::optional<RouteCacheRecord>(row) : std::nullopt, kNow),
        usable);
}

void TestConsoleConnect::consoleBranch_data()
{
    QTest::addColumn<QString>("situation");
    // Each row gives a situation, an expected log line, the expected number of gateway starts, and
    // whether it ends connected.
    QTest::addColumn<QString>("log"); // a line the attempt must write, empty for none
    QTest::addColumn<int>("gatewayStarts");
    QTest::addColumn<bool>("connected");
    QTest::newRow("no gateway") << "no gateway"
                                << "[ConsoleConn] Console gateway not initialized" << 0 << false;
    QTest::newRow("no ports") << "no ports"
                              << "" << 0 << false;
    QTest::newRow("start refused") << "start false"
                                   << "[ConsoleConn] start() failed" << 1 << false;
    QTest::newRow("not running at the check")
        << "stops at once"
        << "[ConsoleConn] Gateway is not running after start" << 1 << false;
    QTest::newRow("running at the check") << "runs"
                                          << "" << 1 << true;
}

void TestConsoleConnect::consoleBranch()
{
    QFETCH(QString, situation);
    QFETCH(QString, log);
    QFETCH(int, gatewayStarts);
    QFETCH(bool, connected);
    Fixture f;
    if (situation == "no gateway")
        f.consoleServices.gateway = nullptr;
    if (situation == "no ports") {
        f.records["Space Race: Turbo!"].udpPortsJson.clear();
        f.records["Space Race: Turbo!"].tcpPortsJson.clear();
    }
    // "start false" makes start return false; "stops at once" lets start succeed but leaves
    // nothing running at the check.
    f.gateway.startResult = situation != "start false";
    f.gateway.runsAfterStart = situation != "stops at once";
    // Left by an earlier PC connection that failed over twice.
    f.state->failover.relays = f.europe;
    f.state->failover.built = true;
    f.state->failover.index = 2;
    f.build();
    DebugLog lines(QStringLiteral("[ConsoleConn]"), true);

    f.flow->press();
    QCOMPARE(f.gateway.starts(), gatewayStarts);
    // The default row is a day old, so no analysis runs.
    QCOMPARE(f.sweepStarts, 0); // the cached pings are a day old
    // Once start returns true, the button shows connecting until the start check decides.
    if (gatewayStarts && f.gateway.startResult) {
        QCOMPARE(f.states.last(), 1);
        QVERIFY(f.state->connecting);
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->connecting, kConditionWaitMs);
    }
    if (!log.isEmpty())
        QVERIFY2(lines.lines().contains(log), qPrintable(lines.lines().join('\n')));

    if (connected) {
        QCOMPARE(f.states.last(), 2);
        QVERIFY(f.state->connected);
        QCOMPARE(f.state->kind, ConnectionKind::Console);
        QCOMPARE(f.clockStarts, 1);
        QCOMPARE(f.state->lastShownSecond, -1);
        QVERIFY(f.state->connectedClock.isValid());
        // A console connection opens no play session.
        QVERIFY(!f.sessions.isActive()); // no play session for a console
        // The failover fields stay as the start left them.
        QVERIFY(f.state->failover.built);
        QCOMPARE(f.state->failover.index, 2);
        QCOMPARE(f.state->failover.relays.size(), 3);
        return;
    }
    // Every failing row ends idle with no clock started.
    QVERIFY(f.idle());
    QCOMPARE(f.clockStarts, 0);
    // A refusal before anything starts leaves the button's state alone.
    if (gatewayStarts == 0)
        QVERIFY(f.states.isEmpty());
    if (situation == "no ports") {
        QCOMPARE(f.texts, QStringList{"This game has no ports"});
        QTRY_COMPARE_WITH_TIMEOUT(f.texts, (QStringList{"This game has no ports", "<reset>"}),
                                  kConditionWaitMs);
    }
    // Idle means a press starts again.
    f.gateway.startResult = true;
    f.gateway.runsAfterStart = true;
    f.flow->press();
    if (situation != "no gateway" && situation != "no ports")
        QCOMPARE(f.gateway.starts(), gatewayStarts + 1);
}

void TestConsoleConnect::driverFailureIsExplained_data()
{
    // Each row pairs a recorded driver error number with the last overlay line; 0, 2 and 31 fall
    // back to the generic failure message.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    const QString generic = ConnectFlow::failureMessage();
    QTest::newRow("none recorded") << 0 << generic;
    QTest::newRow("no such device") << 2 << generic;
    QTest::newRow("no capabilities") << 5
                                     << "Quorlix lacks the permission to manage this PC's network traffic, "
                                        "which a console needs. Grant it "
                                        "as the set-up steps describe, then start Quorlix again.";
    QTest::newRow("the adapter serves another gateway")
        << 170
        << "Another Quorlix already plays the console's gateway on this network adapter. Disconnect the "
           "console there, then try again.";
    QTest::newRow("no Ethernet adapter")
        << 1167
        << "No wired network adapter is connected. Connect this PC to the console's router or switch by "
           "cable.";
    // The driver opened; console mode could not start on the adapter.
    QTest::newRow("nft not installed") << 126
                                       << "A console needs the nft program, which is not installed. Install "
                                          "the nftables package (sudo apt install nftables), then try again.";
    QTest::newRow("nft could not make the table")
        << 1627
        << "nft could not set up the console's filter on the wired adapter. Check nftables with sudo nft "
           "list ruleset, then try again.";
    QTest::newRow("the adapter's sockets")
        << 1231
        << "The console's traffic could not be read from the wired adapter. Check that it is up (ip link), "
           "then try again.";
    QTest::newRow("the adapter's claim groups taken by another program")
        << 183
        << "Another program on this PC, such as a packet capture tool, uses the packet fanout groups by "
           "which Quorlix claims the wired adapter. Close that program, then try again.";
    // Console mode ran and ended on its own.
    QTest::newRow("the adapter's watch stopped")
        << 995
        << "Quorlix could no longer watch the wired network adapter, so the console connection ended. "
           "Connect again.";
    QTest::newRow("any other failure") << 31 << generic;
}

// A gateway that ended at once because the console driver could not be
// opened or console mode not started: the overlay's last line says why and
// what to do.
void TestConsoleConnect::driverFailureIsExplained()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    Fixture f;
    // Start succeeds but nothing runs at the check, so the failure's text comes from driverError.
    f.gateway.runsAfterStart = false;
    f.consoleServices.driverError = [error] { return error; };
    f.build();
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.idle(), kConditionWaitMs);
    QVERIFY(!f.overlayTexts.isEmpty());
    QCOMPARE(f.overlayTexts.last(), "ended:" + text);
}

void TestConsoleConnect::analysisThenStart_data()
{
    // The first three rows give a cache that is not usable; the last has no row and leaves the
    // results file empty.
    QTest::addColumn<bool>("found");
    QTest::addColumn<RouteCacheRecord>("row");
    QTest::addColumn<bool>("resultsFile");
    QTest::newRow("8 days old") << true << Fixture::freshRow(8) << true;
    QTest::newRow("no row") << false << RouteCacheRecord() << true;
    QTest::newRow("dated in the future") << true << Fixture::freshRow(-2) << true;
    QTest::newRow("no results file") << false << RouteCacheRecord() << false;
}

void TestConsoleConnect::analysisThenStart()
{
    QFETCH(bool, found);
    QFETCH(RouteCacheRecord, row);
    QFETCH(bool, resultsFile);
    Fixture f;
    f.row = found ? std::optional<RouteCacheRecord>(row) : std::nullopt;
    if (!resultsFile)
        f.pingsFile.clear();
    f.build();
    DebugLog lines(QStringLiteral("[ConsoleConn]"), true);

    // The press runs up to the analysis at once: one row lookup, one analysis start, no gateway
    // start, and a spinner naming the region.
    f.flow->press();
    QCOMPARE(f.rowLookups, QStringList{"g7|Europe|fp1"});
    QCOMPARE(f.sweepStarts, 1);
    QCOMPARE(f.gateway.starts(), 0);
    QCOMPARE(f.overlayTexts, QStringList{"spinner:Analyzing routes (Europe)"});
    QCOMPARE(f.states.last(), 1);
    QVERIFY(f.state->connecting);
    QVERIFY(lines.lines().contains("[ConsoleConn] No usable Europe ping cache; starting route analyze..."));
    // A press while the analysis runs is a stop, not a second analysis:
    // covered by disconnectDuringAnalysis.

    f.sweepFinished();
    QCOMPARE(f.sweepHides, 1);
    QCOMPARE(f.overlayTexts.last(), QStringLiteral("Starting boost..."));
    QCOMPARE(f.gateway.starts(), 1);
    if (resultsFile) {
        QCOMPARE(f.saved.size(), 1);
        const SavedRow &s = f.saved.first();
        QCOMPARE(s.key, QStringLiteral("g7|Europe|fp1"));
        QCOMPARE(s.gameId, QStringLiteral("g7"));
        QCOMPARE(s.region, QStringLiteral("Europe"));
        QCOMPARE(s.fingerprint, QStringLiteral("fp1"));
        QCOMPARE(s.pings, f.pingsFile);
        QCOMPARE(s.updatedAt, QStringLiteral("2026-03-10T11:59:00Z")); // from the file
    } else {
        QVERIFY(f.saved.isEmpty());
    }
    // The start check then decides, and the connection is reported after it.
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    QCOMPARE(f.states.last(), 2);
}

void TestConsoleConnect::relayOfTheGateway_data()
{
    // Automatic mode takes the first Europe relay even though the failover index is 2; manual mode
    // takes the stored address and port, and an address no relay has shows only the address on the
    // card.
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("manualAddress");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("card");
    QTest::newRow("automatic: the first Europe relay") << true << ""
                                                       << "127.0.0.11" << 50000 << "Relay r1/Auto/DE";
    QTest::newRow("manual: a known relay") << false << "127.0.0.12"
                                           << "127.0.0.12" << 50001 << "Relay r2/Manual/FR";
    QTest::newRow("manual: an address no relay has") << false << "127.0.0.99"
                                                     << "127.0.0.99" << 50001 << "127.0.0.99//";
}

void TestConsoleConnect::relayOfTheGateway()
{
    QFETCH(bool, automatic);
    QFETCH(QString, manualAddress);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, card);
    Fixture f;
    f.store.automatic = automatic;
    f.store.ip = manualAddress;
    f.store.port = 50001;
    // An earlier PC connection failed over twice: the console still takes
    // the first relay.
    f.state->failover.relays = f.europe;
    f.state->failover.built = true;
    f.state->failover.index = 2;
    f.build();
    DebugLog lines(QStringLiteral("[ConsoleConn]"), true);

    f.flow->press();
    // The gateway is stopped before it is started.
    QCOMPARE(f.gateway.calls, (QStringList{"stop", "start"}));
    QCOMPARE(f.gateway.address, address);
    QCOMPARE(f.gateway.port, port);
    QCOMPARE(f.gateway.profile, QStringLiteral("console_space_race_turbo_"));
    QCOMPARE(f.gateway.udpText, QStringLiteral("3074,3075"));
    QCOMPARE(f.gateway.tcpText, QStringLiteral("3478-3480"));
    // A game with port lists is not tunnelled whole.
    QCOMPARE(f.gateway.tunnelAll, false);
    QCOMPARE(f.cards.last(), card);
    if (automatic) {
        QCOMPARE(f.autoRelays.last(), QStringLiteral("r1"));
        QCOMPARE(f.store.key, QStringLiteral("r1"));
        QCOMPARE(f.store.ip, QStringLiteral("127.0.0.11"));
        QVERIFY(f.store.automatic);
    } else {
        QVERIFY(f.autoRelays.isEmpty());
        QVERIFY(!f.store.automatic);
    }
    const QStringList log = lines.lines();
    QVERIFY2(
        log.contains(QStringLiteral("[ConsoleConn] Starting Console Gateway: %1 %2 console_space_race_turbo_")
                         .arg(address)
                         .arg(port)),
        qPrintable(log.join('\n')));
    QVERIFY(log.contains("[ConsoleConn] UDP ports: 3074,3075"));
    QVERIFY(log.contains("[ConsoleConn] TCP ports: 3478-3480"));
}

// The analysis ran (the button shows "Connecting") and left no relay to
// start with: the attempt ends instead of connecting for ever.
void TestConsoleConnect::noRelayAfterTheAnalysis()
{
    Fixture f;
    f.row.reset();
    f.build();
    DebugLog lines(QStringLiteral("[ConsoleConn]"), true);
    f.flow->press();
    QVERIFY(f.state->connecting);
    // The relays are withdrawn after the analysis started, so none is left when it ends.
    f.europe.clear(); // the relays were withdrawn meanwhile
    // Called as the end of an analysis would, with no address and port 0; the attempt must end
    // idle without a gateway start.
    f.console->startConsoleGateway(QString(), 0, f.title, {"3074"}, {});
    QVERIFY(lines.lines().contains("[ConsoleConn] No server selected; cannot start gateway"));
    QCOMPARE(f.gateway.starts(), 0);
    QVERIFY(f.idle());
}

void TestConsoleConnect::disconnectDuringAnalysis()
{
    Fixture f;
    f.row.reset();
    f.build();
    f.flow->press();
    QCOMPARE(f.sweepStarts, 1);
    // The analysis is pending, so the next press is a stop.
    QVERIFY(f.console->isSweepPending());

    // The stop hides the analysis and stops the gateway; the clock was never started, so it is not
    // stopped.
    f.flow->press(); // Disconnect
    QCOMPARE(f.sweepHides, 1);
    QCOMPARE(f.gateway.calls, QStringList{"stop"});
    QVERIFY(f.idle());
    QCOMPARE(f.clockStops, 0);

    // The analysis ends later: it starts nothing and stores nothing.
    f.sweepFinished();
    QCOMPARE(f.gateway.starts(), 0);
    QVERIFY(f.saved.isEmpty());
    QVERIFY(f.idle());

    // The next press analyses again and connects.
    f.flow->press();
    // A new press analyses again because the row is still missing.
    QCOMPARE(f.sweepStarts, 2);
    f.sweepFinished();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
}

void TestConsoleConnect::disconnectWhileConnected()
{
    Fixture f;
    f.build();
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    f.flow->press(); // Disconnect
    // A disconnect adds one stop to the stop and start of the connect, ends the session once and
    // hides no analysis.
    QCOMPARE(f.gateway.calls, (QStringList{"stop", "start", "stop"}));
    QVERIFY(!f.gateway.running);
    QCOMPARE(f.clockStops, 1);
    QCOMPARE(f.sessionEnds, 1);
    QCOMPARE(f.sweepHides, 0);
    QVERIFY(f.idle());
}

void TestConsoleConnect::gatewayEndsAfterTheCheck()
{
    Fixture f;
    f.build();
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);

    // The engine ends on its own (driver gone): the page goes idle.
    f.gateway.running = false;
    // The engine reports its own end with a code; the clock stops and the page goes idle.
    f.console->gatewayStopped(1);
    QCOMPARE(f.clockStops, 1);
    QVERIFY(f.idle());

    // Connect again, disconnect, connect once more: the `stopped` of the
    // first runs arriving late changes nothing.
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The first press disconnects and the second starts a new run, which is connecting while its
    // start check is pending.
    f.flow->press();
    f.flow->press();
    QVERIFY(f.state->connecting);
    // A late stop from an earlier run must not end the run now starting.
    f.console->gatewayStopped(0); // late, while the new run is starting
    QVERIFY(f.state->connecting);
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    const int stops = f.clockStops;
    // Nor may it end the run once connected: no extra clock stop.
    f.console->gatewayStopped(0); // late, the new run still runs
    QVERIFY(f.state->connected);
    QCOMPARE(f.clockStops, stops);
}

void TestConsoleConnect::aRetryShowsItsOwnProgress_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    // Each failure kind runs after an analysis and with cached pings; the last row makes the
    // second attempt analyse again.
    QTest::addColumn<bool>("firstAnalyses");  // the first attempt ran the route analysis
    QTest::addColumn<bool>("secondAnalyses"); // its results are too old by the second
    // Each entry names the row, the way the attempt fails and the driver error it reports.
    const struct
    {
        const char *name, *failure;
        int error;
    } failures[] = {
        {"no wired adapter", "at the check", 1167},
        {"nft not installed", "at the check", 126},
        {"another gateway on the adapter", "at the check", 170},
        {"the start refused", "start refused", 0},
        {"ended after it connected", "after connected", 1627},
    };
    for (const auto &f : failures) {
        QTest::addRow("%s, after the analysis", f.name) << f.failure << f.error << true << false;
        QTest::addRow("%s, pings cached", f.name) << f.failure << f.error << false << false;
    }
    QTest::newRow("no wired adapter, analysed again") << "at the check" << 1167 << false << true;
}

// A console start fails, the user mends the cause and presses again: from its
// first signal on, the overlay shows the new attempt's progress (spinner and
// status line), whichever way it goes; the earlier failure never comes back.
void TestConsoleConnect::aRetryShowsItsOwnProgress()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
    QFETCH(bool, firstAnalyses);
    QFETCH(bool, secondAnalyses);
    Fixture f;
    // Captured by reference so the case can clear the error before the second press.
    int driverError = error;
    f.consoleServices.driverError = [&driverError] { return driverError; };
    if (firstAnalyses)
        f.row.reset();
    f.gateway.startResult = failure != "start refused";
    f.gateway.runsAfterStart = failure != "at the check";
    f.build();

    f.flow->press();
    if (firstAnalyses) {
        QCOMPARE(f.sweepStarts, 1);
        f.sweepFinished();
        // What the analysis measured is in the route cache now.
        f.row = Fixture::freshRow(0);
    }
    if (failure == "after connected") {
        QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
        f.gateway.running = false;
        f.console->gatewayStopped(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.idle(), kConditionWaitMs);
    const QString failed = f.overlayTexts.last();
    QVERIFY2(failed.startsWith("ended:"), qPrintable(f.overlayTexts.join('\n')));

    // Mended: the gateway starts and runs, the driver has nothing to say.
    driverError = 0;
    f.gateway.startResult = true;
    f.gateway.runsAfterStart = true;
    if (secondAnalyses)
        f.row = Fixture::freshRow(8);
    // Cleared so the first line is the new attempt's first overlay line.
    f.overlayTexts.clear();
    f.flow->press();
    // The second attempt's first line is its own spinner, either for the analysis or for the
    // start.
    const QString progress =
        secondAnalyses ? "spinner:Analyzing routes (Europe)" : "spinner:Starting boost...";
    QCOMPARE(f.overlayTexts.value(0), progress);
    if (secondAnalyses)
        f.sweepFinished();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    for (const QString &text : std::as_const(f.overlayTexts))
        QVERIFY2(!text.startsWith("ended:"), qPrintable(f.overlayTexts.join('\n')));
    // One start per attempt, two in all.
    QCOMPARE(f.gateway.starts(), 2);
}

void TestConsoleConnect::aFailureOutOfSightIsHandedOn_data()
{
    // Each row gives the failure, the driver error, whether the set-up overlay is shown, and the
    // ending line expected.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("setupShown");
    QTest::addColumn<QString>("text");
    const QString noAdapter =
        "No wired network adapter is connected. Connect this PC to the console's router or switch by cable.";
    const QString watchStopped = "Quorlix could no longer watch the wired network adapter, so the console "
                                 "connection ended. Connect again.";
    QTest::newRow("at the check, the set-up away") << "at the check" << 1167 << false << noAdapter;
    QTest::newRow("at the check, the set-up shown") << "at the check" << 1167 << true << noAdapter;
    QTest::newRow("the start refused, the set-up away")
        << "start refused" << 0 << false << ConnectFlow::failureMessage();
    QTest::newRow("ended after it connected, the set-up away")
        << "after connected" << 995 << false << watchStopped;
    QTest::newRow("ended after it connected, the set-up shown")
        << "after connected" << 995 << true << watchStopped;
}

// However an attempt ends, the overlay's line says why. When the overlay is
// not shown (the set-up was done before, the start pressed on the page), the
// same line is handed on with the attempt's game, so that it can be brought
// into view; a new attempt that works hands on nothing.
void TestConsoleConnect::aFailureOutOfSightIsHandedOn()
{
    QFETCH(QString, failure);
    QFETCH(int, error);
    QFETCH(bool, setupShown);
    QFETCH(QString, text);
    Fixture f;
    int driverError = error;
    f.consoleServices.driverError = [&driverError] { return driverError; };
    f.gateway.startResult = failure != "start refused";
    f.gateway.runsAfterStart = failure != "at the check";
    f.build();
    // With the set-up shown the failure is seen there, and nothing is handed on.
    f.console->setSetupShown(setupShown);

    f.flow->press();
    if (failure == "after connected") {
        QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
        f.gateway.running = false;
        f.console->gatewayStopped(1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.idle(), kConditionWaitMs);
    QCOMPARE(f.overlayTexts.last(), "ended:" + text);
    // When the overlay is away the same line is handed on with the attempt's game title.
    QCOMPARE(f.unseen, setupShown ? QStringList() : QStringList{"Space Race: Turbo!|" + text});

    driverError = 0;
    f.gateway.startResult = true;
    f.gateway.runsAfterStart = true;
    f.unseen.clear();
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // A working attempt hands nothing on.
    QCOMPARE(f.unseen, QStringList());
}

// The gateway runs on while its adapter is away (unplugged), waiting for it:
// the page must not say connected then, and says it again once it is back.
void TestConsoleConnect::aGoneAdapterIsNotConnected()
{
    Fixture f;
    bool lost = false;
    int looks = 0;
    // Counts every poll of adapterLost and returns the flag the case sets.
    f.consoleServices.adapterLost = [&] {
        ++looks;
        return lost;
    };
    f.build();
    // The third interval makes the connected console check the adapter while connected.
    f.console->setIntervals({40, 30, 10});
    QStringList lines;
    QObject::connect(f.console.get(), &ConsoleConnect::connectedStatusChanged,
                     [&](const QString &t) { lines << (t.isEmpty() ? "<connected>" : t); });
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // At least two polls have passed while the adapter was present, and nothing was said.
    QTRY_VERIFY_WITH_TIMEOUT(looks >= 2, kConditionWaitMs);
    QVERIFY(lines.isEmpty());

    lost = true;
    QTRY_COMPARE_WITH_TIMEOUT(lines, QStringList{"The console's network adapter is gone"}, kConditionWaitMs);
    QVERIFY(f.state->connected); // the gateway still runs: Disconnect stays
    QCOMPARE(f.gateway.calls, (QStringList{"stop", "start"}));
    lost = false;
    QTRY_COMPARE_WITH_TIMEOUT(lines, (QStringList{"The console's network adapter is gone", "<connected>"}),
                              kConditionWaitMs);

    // A new connection starts from a present adapter; one lost since the
    // disconnect is said again.
    lost = true;
    // Losing the adapter again while connected adds a third line.
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 3, kConditionWaitMs);
    f.flow->press(); // Disconnect
    QVERIFY(f.idle());
    f.flow->press();
    // After a disconnect and a new connection the adapter is still lost, so it is said again as a
    // fourth line.
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 4, kConditionWaitMs);
    QCOMPARE(lines.last(), QStringLiteral("The console's network adapter is gone"));
}

void TestConsoleConnect::stopFollowsTheRunningKind()
{
    // Both presses on the console page disconnect the gateway; the later press for a PC game must
    // also end the running console gateway first.
    Fixture f;
    f.build();
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The console game's page pressed again: Disconnect ends the gateway.
    f.flow->press();
    QCOMPARE(f.gateway.calls.last(), QStringLiteral("stop"));
    QVERIFY(!f.gateway.running);
    QVERIFY(f.idle());

    // A PC game's page pressed while the console connection runs: the
    // gateway ends (not the tunnel) before that game is connected.
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    f.title = QStringLiteral("PC Game");
    // The PC game's press stops the gateway, and the connection kind is no longer console.
    f.flow->press();
    QVERIFY(!f.gateway.running);
    QCOMPARE(f.gateway.calls.mid(f.gateway.calls.size() - 1), QStringList{"stop"});
    QCOMPARE(f.state->kind == ConnectionKind::Console, false);
}

// The real ConsoleGatewayEmbedded on the scripted engine, in manual mode with
// a stored port that is none: the run gets the address and port 50000.
void TestConsoleConnect::embeddedGatewayOnScriptedEngine()
{
    // Clears what the scripted engine recorded before, so lastConfig reflects this run only.
    FakeConsoleGateway::reset();
    ConsoleGatewayEmbedded embedded(FakeConsoleGateway::api());
    ConsoleGatewayEmbeddedControl control(&embedded);
    Fixture f;
    f.consoleServices.gateway = &control;
    // An address of spaces only counts as none, so the manual address is used.
    f.europe = {relay("r1", "  ")}; // a relay without an address
    f.store.automatic = false;
    f.store.ip = QStringLiteral("127.0.0.5");
    f.store.port = 70000; // not a port: 50000 is used
    f.build();
    DebugLog lines(QStringLiteral("[ConsoleConn]"), true);
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The engine's config arrives after the connect, so it is awaited.
    QTRY_COMPARE_WITH_TIMEOUT(FakeConsoleGateway::lastConfig().serverIp, QStringLiteral("127.0.0.5"),
                              kConditionWaitMs);
    QCOMPARE(FakeConsoleGateway::lastConfig().port, 50000);
    QCOMPARE(FakeConsoleGateway::lastConfig().profile, QStringLiteral("console_space_race_turbo_"));
    // The manual address matches no relay, so the card shows it with an empty mode and country.
    QCOMPARE(f.cards.last(), QStringLiteral("127.0.0.5//"));
    f.flow->press();
    QVERIFY(!embedded.isRunning());
    QVERIFY(f.idle());
}

// The real engine on the simulated driver: a relay address that is no IPv4
// literal, and port lists far longer than any game's.
void TestConsoleConnect::realEngineBadInput()
{
    EngineLogCapture engineLog;
    // The simulated driver is installed before the gateway is created and removed only after both
    // fixtures in the blocks below are destroyed.
    quorlix_drvsim_install();
    ConsoleGatewayEmbedded embedded;
    ConsoleGatewayEmbeddedControl control(&embedded);
    {
        Fixture f;
        f.consoleServices.gateway = &control;
        // A host name instead of a numeric address: the engine is not running at the start check,
        // which is given 1500 ms for the real engine.
        f.europe = {relay("r1", "relay.example")};
        f.build();
        f.console->setIntervals({1500, 30});
        DebugLog lines(QStringLiteral("[ConsoleConn]"), true);
        f.flow->press();
        QTRY_VERIFY_WITH_TIMEOUT(f.idle(), kConditionWaitMs);
        QVERIFY2(lines.lines().contains("[ConsoleConn] Gateway is not running after start"),
                 qPrintable(lines.lines().join('\n')));
    }
    {
        Fixture f;
        f.consoleServices.gateway = &control;
        QStringList udp, tcp;
        // 2000 entries per list: UDP ports 1000 to 2999, and TCP ranges from 2000-2001 to
        // 2999-3000, each range listed twice.
        for (int i = 0; i < 2000; ++i) {
            udp << QString::number(1000 + i % 60000);
            tcp << QStringLiteral("%1-%2").arg(2000 + i % 1000).arg(2001 + i % 1000);
        }
        f.records["Space Race: Turbo!"].udpPortsJson = TestRecords::listJson(udp);
        f.records["Space Race: Turbo!"].tcpPortsJson = TestRecords::listJson(tcp);
        f.europe = {relay("r1", "127.0.0.1", 9)};
        f.build();
        f.console->setIntervals({1500, 30});
        f.flow->press();
        // The fixture's recording gateway is not wired in, so its call list stays empty; only the
        // embedded control runs.
        QVERIFY(f.gateway.calls.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->connecting, kConditionWaitMs);
        // Both outcomes are accepted; a run that connected is disconnected, and in either case the
        // engine ends not running.
        if (f.state->connected)
            f.flow->press(); // Disconnect
        QVERIFY(!embedded.isRunning());
        QVERIFY(f.idle());
    }
    quorlix_drvsim_uninstall();
}

QTEST_GUILESS_MAIN(TestConsoleConnect)
#include "tst_consoleconnect.moc"
