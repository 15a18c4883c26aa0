// The PC connect flow against fakes: a recording tunnel, a scripted ping and
// nslookup (an answer only while the tunnel is set to a relay that works),
// in-memory relay lists, selected relay and route cache. Covers the happy
// path, failover, refusals, the traffic handed to the tunnel, and that a
// stop in any phase leaves nothing running and nothing starting later.

#include "connection/ConnectFlow.h"
#include "connection/MtuProbe.h"
#include "connection/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "support/TestRecords.h"
#include "support/WaitLimits.h"
#include "support/faketools/DebugLog.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/RecordingTunnel.h"

#include <QtTest>

#include <memory>

using SystemTools::ToolCommand;
using SystemTools::ToolKind;

namespace {

// Keeps the selected relay in public fields, so a test can set the mode, address and port before a
// press and afterwards read back what an automatic choice wrote through setServer and
// setServerPort.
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

    // A fresh store is in automatic mode, so a plain fixture takes the failover path; a port of 0
    // is what the manual test stores to show that the tunnel then gets 50000.
    bool automatic = true;
    QString ip, key, name, countryCode;
    int port = 0;
};

// Every relay it builds is active and in the Europe region, which matters because the fixture's
// region lookup answers only for Europe; the port defaults to 50000, the value the tests expect to
// reach the tunnel.
RelayRecord relay(const QString &id, const QString &address, int port = 50000)
{
    RelayRecord r;
    r.id = id;
    r.name = "Relay " + id;
    r.ipAddress = address;
    r.port = port;
    r.region = QStringLiteral("Europe");
    r.countryCode = QStringLiteral("DE");
    r.status = QStringLiteral("active");
    return r;
}

// How the scripted tools behave.
struct Script
{
    QStringList goodRelays; // an nslookup answers while the tunnel points at one of these
    // pingHangs keeps every ping job from finishing, which holds the flow inside the MTU probe;
    // lookupHangs does the same for nslookup, which holds it inside the DNS check.
    bool pingHangs = false;
    bool lookupHangs = false;
};

// The fixture owns every fake the flow talks to; the members are declared so that the script and
// runner exist before the probe that takes the runner's address, and the flow, declared last, is
// destroyed first.
struct Fixture
{
    // The runner answers through answer() at the moment each command runs, so changes to the
    // script or the tunnel between presses reach the next commands.
    Fixture()
        : runner([this](const ToolCommand &c) { return answer(c); }), probe(&runner),
          state(std::make_shared<ConnectFlowState>())
    {
        services.tunnel = &tunnel;
        services.mtuProbe = &probe;
        services.sessions = &sessions;
        // Each call is counted, so a test can tell a failover list built afresh (one lookup per
        // build) from a manual attempt that never asks for region relays.
        services.relays.activeServersInRegion = [this](const QString &region) {
            ++regionLookups;
            return region == QLatin1String("Europe") ? europe : QList<RelayRecord>();
        };
        services.relays.activeServers = [this] { return europe; };
        services.relays.pings = [] { return QHash<QString, int>(); };
        services.relayStore = &store;
        services.gameTitle = [this] { return title; };
        services.gameLogo = [] { return QStringLiteral("/uploads/logo.png"); };
        // The title is compared with the fixture's current title, so setting title to another name
        // moves the record to that game; setting meta to nullopt yields the "no game record"
        // refusal.
        services.findGameMeta = [this](const QString &t) { return t == title ? meta : std::nullopt; };
        services.gameTraffic = [](const QString &, const GameRecord &m) {
            return GamePorts::recordTraffic(m);
        };
        services.isConsoleGame = [this](const QString &) { return consoleSelected; };
        // Every verifier runs its nslookups through the same fake runner, and its intervals are
        // set short so a failing check ends quickly.
        services.makeDnsVerifier = [this](DnsVerifier::TunnelCheck check, QObject *parent) {
            auto *v = new DnsVerifier(&runner, std::move(check), DnsVerifier::chatDomain(), parent);
            v->setIntervals({60, 10});
            return v;
        };
        // Only "Game" has a game id, so only it has a route cache row; the row key is
        // gameId|region|fingerprint, e.g. "g1|Europe|fp1", which a failed attempt removes.
        services.routeCache.gameId = [](const QString &t) {
            return t == QLatin1String("Game") ? QStringLiteral("g1") : QString();
        };
        services.routeCache.row = [](const QString &gameId, const QString &region, const QString &fp) {
            RouteCacheRecord row;
            row.cacheKey = gameId + '|' + region + '|' + fp;
            return std::optional<RouteCacheRecord>(row);
        };
        services.routeCache.remove = [this](const QString &key) { removedRows << key; };
        services.networkFingerprint = [] { return QStringLiteral("fp1"); };
        services.workingDirectory = QStringLiteral("/opt/quorlix");
        // The default record carries a UDP range, a TCP port and a domain, so the plain fixture
        // has traffic to hand to the tunnel and is not refused.
        meta = TestRecords::game(QString(), "Game", QString(), {"27015-27030"}, {"27015"}, {"game.example"});
        meta->executable = QStringLiteral("game.exe");
        // Three relays let an automatic attempt switch twice (idx 1 and 2) before it fails;
        // build() runs here so tests that change only data can press at once.
        europe = {relay("r1", "127.0.0.11"), relay("r2", "127.0.0.12"), relay("r3", "127.0.0.13")};
        build();
    }

    // Replaces the flow with a new one on the same shared state and reconnects every recording
    // list; tests that change services or intervals call it again before their first press.
    void build()
    {
        flow = std::make_unique<ConnectFlow>(services, state);
        flow->setIntervals(intervals);
        QObject::connect(flow.get(), &ConnectFlow::buttonStateChanged,
                         [this](ButtonState s) { states << int(s); });
        QObject::connect(flow.get(), &ConnectFlow::refusal, [this](const QString &t) { texts << t; });
        // The end of a refusal goes into the same list as "<reset>", so texts keeps the order of a
        // refusal and its end.
        QObject::connect(flow.get(), &ConnectFlow::refusalEnded,
                         [this] { texts << QStringLiteral("<reset>"); });
        QObject::connect(flow.get(), &ConnectFlow::failureShown, [this](const QString &t) { failures << t; });
        QObject::connect(flow.get(), &ConnectFlow::connectedClockStarted, [this] { ++clockStarts; });
        QObject::connect(flow.get(), &ConnectFlow::autoRelayChosen,
                         [this](const RelayRecord &r) { autoRelays << r.id; });
    }

    // A ping answers at once with exit code 0 unless pingHangs is set; an nslookup first records
    // its delay, then hangs, succeeds with the chat domain's address, or fails with exit code 1
    // and a timeout line.
    FakeRunner::Reply answer(const ToolCommand &c)
    {
        if (c.kind == ToolKind::Ping) {
            if (script.pingHangs)
                return FakeRunner::hang();
            // Every ping of the probe answers, so the probe settles on a large MTU, which
            // connectsAndDisconnects checks as above 1400; the host is the command's last
            // argument.
            return FakeRunner::reply(
                FakeRunner::exited(c, 0, FakeRunner::linuxPingText(c.arguments.last(), {"0.05"}, 1)));
        }
        // The delay is recorded before the hang check, so a hanging lookup is also counted; -1
        // means the tunnel had never been started.
        lookupDelays << (tunnel.startedAt.isValid() ? tunnel.startedAt.elapsed() : -1);
        if (script.lookupHangs)
            return FakeRunner::hang();
        // The answer depends on the tunnel's state when the lookup runs, which is what ties the
        // DNS check to the relay being tried.
        if (tunnel.running && script.goodRelays.contains(tunnel.server))
            return FakeRunner::reply(FakeRunner::exited(
                c, 0, FakeRunner::linuxNslookupAnswer(DnsVerifier::chatDomain(), "162.159.128.233")));
        return FakeRunner::reply(FakeRunner::exited(
            c, 1, QStringLiteral(";; connection timed out; no servers could be reached\n")));
    }

    // Counts only nslookup commands among everything the runner has seen; pings are left out.
    int lookups() const
    {
        int n = 0;
        for (const ToolCommand &c : runner.commands())
            n += c.kind == ToolKind::Nslookup;
        return n;
    }

    Script script;
    FakeRunner runner;
    MtuProbe probe;
    RecordingTunnel tunnel;
    SessionManager sessions;
    MemoryRelayStore store;
    ConnectFlow::Services services;
    // Short intervals keep each case fast; the failure display and stop cases lengthen some of
    // them and call build() so the new flow uses them.
    ConnectFlow::Intervals intervals{25, 60, 30, 40, 30};
    // Shared with the flow, so a test reads connecting, connected, the current attempt and the
    // failover fields directly.
    std::shared_ptr<ConnectFlowState> state;
    std::unique_ptr<ConnectFlow> flow;

    QString title = QStringLiteral("Game");
    std::optional<GameRecord> meta;
    QList<RelayRecord> europe;
    bool consoleSelected = false;
    int regionLookups = 0;
    QStringList removedRows;
    QList<qint64> lookupDelays;
    QList<int> states;
    QStringList texts, failures, autoRelays;
    int clockStarts = 0;
};

// One text is shown for every failed attempt, whether it failed over or not.
const QString kFailed = QStringLiteral("Connection failed. Please try another server.");

} // namespace

class TestConnectFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectsAndDisconnects();
    void failoverThroughEuropeRelays();
    void manualModeFailsAtOnce();
    void tunnelThatDoesNotStartFailsOver();
    void refusals_data();
    void refusals();
    void trafficHandedToTheTunnel_data();
    void trafficHandedToTheTunnel();
    void secondStartWhileConnectingChangesNothing();
    void stopLeavesNothingRunning_data();
    void stopLeavesNothingRunning();
    void disconnectStopsTheRunningEngine();
    void pressDuringFailureDisplayKeepsTheNewAttempt();
    void retryWithoutARelayEndsIdle();
    void pressForAnotherGameConnectsIt();
    void failoverRetryKeepsItsGame();

private:
    QTemporaryDir m_dir;
};

// The database singleton is set up once for all cases, in a temporary folder that lives as long as
// the test object.
void TestConnectFlow::initTestCase()
{
    // The session manager saves to the (isolated) data folder and metadata.
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.path()));
}

void TestConnectFlow::connectsAndDisconnects()
{
    Fixture f;
    f.script.goodRelays = {"127.0.0.11"};
    QSignalSpy started(&f.sessions, &SessionManager::sessionStarted);
    QSignalSpy probed(&f.probe, &MtuProbe::finished);
    // Only the first relay answers, so this attempt connects without any failover; the second
    // press on the same game is a disconnect.
    f.flow->press();
    // The button turns to connecting inside press itself, before any tool has run.
    QCOMPARE(f.states, QList<int>{1});
    QVERIFY(f.state->connecting);
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);

    // Any earlier tunnel is stopped and its statistics reset before the first setting, and start
    // comes only after every setting.
    QCOMPARE(f.tunnel.calls, (QStringList{"stop", "resetStats", "setWorkingDirectory", "setServer",
                                          "setDomains", "setPorts", "setMtu", "setDebugMode", "start"}));
    QCOMPARE(f.tunnel.server, QStringLiteral("127.0.0.11"));
    QCOMPARE(f.tunnel.port, 50000);
    QCOMPARE(f.tunnel.workingDirectory, QStringLiteral("/opt/quorlix"));
    QCOMPARE(probed.size(), 1);
    // The MTU handed to the tunnel is the second argument of the probe's finished signal.
    QCOMPARE(f.tunnel.mtu, probed.first().at(1).toInt());
    QVERIFY(f.tunnel.mtu > 1400); // every probe step answered
    QVERIFY(f.tunnel.tcpEnabled);
    QVERIFY(!f.tunnel.debug);
    // The DNS check waits for the pause after the tunnel start.
    QCOMPARE(f.lookupDelays.size(), 1);
    // A 5% margin lets the check pass when a timer fires slightly early.
    QVERIFY2(f.lookupDelays.first() >= f.intervals.verifyDelayMs * 95 / 100,
             qPrintable(QString::number(f.lookupDelays.first())));

    // The automatic choice is written back as the selected relay.
    QCOMPARE(f.store.ip, QStringLiteral("127.0.0.11"));
    QCOMPARE(f.store.key, QStringLiteral("r1"));
    QCOMPARE(f.store.name, QStringLiteral("Relay r1"));
    QCOMPARE(f.store.port, 50000);
    QVERIFY(f.store.automatic);
    QCOMPARE(f.autoRelays, QStringList{"r1"});

    QCOMPARE(f.states, (QList<int>{1, 2}));
    QVERIFY(!f.state->connecting);
    QCOMPARE(f.clockStarts, 1);
    // The connected clock starts with no second shown yet (-1).
    QCOMPARE(f.state->lastShownSecond, qint64(-1));
    // The failover list is dropped once connected, so a later attempt builds a new one.
    QVERIFY(!f.state->failover.built);
    QCOMPARE(started.size(), 1);
    const SessionData s = f.sessions.currentSession();
    QCOMPARE(s.gameTitle, QStringLiteral("Game"));
    QCOMPARE(s.gameExecutable, QStringLiteral("game.exe"));
    QCOMPARE(s.gameLogoPath, QStringLiteral("/uploads/logo.png"));

    QSignalSpy clockStopped(f.flow.get(), &ConnectFlow::connectedClockStopped);
    QSignalSpy ended(&f.sessions, &SessionManager::sessionEnded);
    f.flow->press();
    // The disconnect is synchronous: tunnel stop, session end and clock stop have all happened
    // when press returns.
    QCOMPARE(f.tunnel.calls.last(), QStringLiteral("stop"));
    QVERIFY(!f.tunnel.running);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(clockStopped.size(), 1);
    QCOMPARE(f.states.last(), 0);
    QVERIFY(!f.state->connected);
}

void TestConnectFlow::failoverThroughEuropeRelays()
{
    // No relay is good here, so every Europe relay is tried in order before one failure is shown.
    Fixture f;
    f.intervals.failureDisplayMs = 300; // long enough to look at the button while the failure shows
    f.build();
    // The log captures lines with this prefix only while the object lives.
    DebugLog log(QStringLiteral("[Connect]"));
    f.flow->press();
    QTRY_COMPARE_WITH_TIMEOUT(f.failures.size(), 1, kConditionWaitMs);
    QCOMPARE(f.failures.first(), kFailed);
    QCOMPARE(f.tunnel.servers, (QStringList{"127.0.0.11", "127.0.0.12", "127.0.0.13"}));
    // The filter "[Connect][Fail" keeps both the Failover lines and the final Fail line.
    const QStringList failover = log.lines().filter(QStringLiteral("[Connect][Fail"));
    QCOMPARE(failover, (QStringList{"[Connect][Failover] Switching to next Europe server idx = 1",
                                    "[Connect][Failover] Switching to next Europe server idx = 2",
                                    "[Connect][Fail] DNS verification failed"}));
    // The whole failed attempt removes its route cache row once, not once per relay.
    QCOMPARE(f.removedRows, QStringList{"g1|Europe|fp1"});
    QVERIFY(!f.tunnel.running);
    // The button stays "connecting" through the retries, then goes idle after
    // the failure display.
    QVERIFY(!f.states.contains(0));
    QTRY_COMPARE_WITH_TIMEOUT(f.states.last(), 0, kConditionWaitMs);
    QVERIFY(!f.state->connecting);
    QVERIFY(!f.state->failover.built);
    QVERIFY(!f.sessions.isActive());

    // The next press builds the list afresh and starts with its first relay.
    const int lookupsBefore = f.regionLookups;
    f.script.goodRelays = {"127.0.0.11"};
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    QCOMPARE(f.regionLookups, lookupsBefore + 1);
    QCOMPARE(f.tunnel.servers.last(), QStringLiteral("127.0.0.11"));
}

void TestConnectFlow::manualModeFailsAtOnce()
{
    // Manual mode tries only the stored address: no region lookup and no Failover line, yet the
    // route cache row is still removed on failure.
    Fixture f;
    DebugLog log(QStringLiteral("[Connect]"));
    f.store.automatic = false;
    f.store.ip = QStringLiteral("127.0.0.12");
    // A stored port of 0 leads to port 50000 on the tunnel.
    f.store.port = 0;
    f.flow->press();
    QTRY_COMPARE_WITH_TIMEOUT(f.failures.size(), 1, kConditionWaitMs);
    QCOMPARE(f.tunnel.servers, QStringList{"127.0.0.12"});
    QCOMPARE(f.tunnel.port, 50000);
    QCOMPARE(f.regionLookups, 0);
    QVERIFY(log.lines().filter(QStringLiteral("[Connect][Failover]")).isEmpty());
    QCOMPARE(f.removedRows.size(), 1);
    QVERIFY(!f.store.automatic); // a manual choice is never written over
    QTRY_COMPARE_WITH_TIMEOUT(f.states.last(), 0, kConditionWaitMs);
}

void TestConnectFlow::tunnelThatDoesNotStartFailsOver()
{
    Fixture f;
    DebugLog log(QStringLiteral("[Connect]"));
    // The tunnel refuses to start; manual mode keeps the case to one relay, and no DNS lookup is
    // ever made.
    f.tunnel.startResult = false;
    f.store.automatic = false;
    f.store.ip = QStringLiteral("127.0.0.11");
    f.flow->press();
    QTRY_COMPARE_WITH_TIMEOUT(f.failures.size(), 1, kConditionWaitMs);
    QVERIFY(log.lines().contains(QStringLiteral("[Connect] Failed to start tunnel!")));
    QVERIFY(log.lines().contains(QStringLiteral("[Connect][Fail] Tunnel start failed")));
    QCOMPARE(f.lookups(), 0);
}

void TestConnectFlow::refusals_data()
{
    QTest::addColumn<bool>("noRelay");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<GameRecord>("meta");
    QTest::addColumn<QString>("text");

    // "no relay" empties the Europe list and sets manual mode with no stored address, so neither
    // mode finds a relay; the other two rows differ only in whether a record exists, and both give
    // the same text.
    QTest::newRow("no relay") << true << false << GameRecord() << "Select a server first";
    QTest::newRow("nothing to carry")
        << false << true << TestRecords::game(QString(), "Game") << "This game has no ports/domains";
    QTest::newRow("no game record") << false << false << GameRecord() << "This game has no ports/domains";
}

void TestConnectFlow::refusals()
{
    QFETCH(bool, noRelay);
    QFETCH(bool, hasRecord);
    QFETCH(GameRecord, meta);
    QFETCH(QString, text);
    Fixture f;
    // The record is used only when hasRecord is set; otherwise findGameMeta finds nothing for the
    // title.
    f.meta = hasRecord ? std::optional<GameRecord>(meta) : std::nullopt;
    if (noRelay) {
        f.europe.clear();
        f.store.automatic = false;
    }
    QSignalSpy animation(f.flow.get(), &ConnectFlow::connectingAnimationChanged);
    // A refusal happens before anything starts: no button state, no tunnel call, no tool command,
    // and the connecting animation is never switched on.
    f.flow->press();
    QCOMPARE(f.texts, QStringList{text});
    QVERIFY(f.states.isEmpty()); // the button's state is not touched
    QVERIFY(!f.state->connecting);
    // The refusal text ends on its own, shown by the "<reset>" that follows it.
    QTRY_COMPARE_WITH_TIMEOUT(f.texts, (QStringList{text, "<reset>"}), kConditionWaitMs);
    QVERIFY(f.tunnel.calls.isEmpty());
    QVERIFY(f.runner.commands().isEmpty());
    for (const QList<QVariant> &a : animation)
        QCOMPARE(a.first().toBool(), false);
}

// relayPort is the relay's own port and port is what the tunnel and the store end up with;
// udpCount is the number of UDP ports handed over.
void TestConnectFlow::trafficHandedToTheTunnel_data()
{
    QTest::addColumn<GameRecord>("meta");
    QTest::addColumn<int>("relayPort");
    QTest::addColumn<QList<int>>("udp");
    QTest::addColumn<QList<int>>("tcp");
    QTest::addColumn<int>("udpCount");
    QTest::addColumn<int>("port");

    using TestRecords::game;
    // A record with only domains still gets DNS port 53 over UDP and 53, 80 and 443 over TCP.
    QTest::newRow("only domains") << game({}, {}, {}, {}, {}, {"app.example"}) << 50000 << QList<int>{53}
                                  << QList<int>{53, 80, 443} << 1 << 50000;
    // "1-65535" covers every port, so 65535 UDP ports are handed over and no DNS port is added;
    // the relay port 50001 is kept.
    QTest::newRow("catch-all UDP") << game({}, {}, {}, {"1-65535"}) << 50001 << QList<int>() << QList<int>{53}
                                   << 65535 << 50001;
    // 60000 covered ports are not a catch-all: the range plus the DNS port.
    QTest::newRow("60000 ports") << game({}, {}, {}, {"5001-65000"}) << 0 << QList<int>() << QList<int>{53}
                                 << 60001 << 50000;
    // A negative relay port becomes 50000, on the tunnel and in the store.
    QTest::newRow("negative relay port")
        << game({}, {}, {}, {}, {"443"}) << -4 << QList<int>{53} << QList<int>{53, 443} << 1 << 50000;
}

void TestConnectFlow::trafficHandedToTheTunnel()
{
    QFETCH(GameRecord, meta);
    QFETCH(int, relayPort);
    QFETCH(QList<int>, udp);
    QFETCH(QList<int>, tcp);
    Fixture f;
    meta.name = QStringLiteral("Game");
    f.meta = meta;
    f.europe = {relay("r1", "127.0.0.11", relayPort)};
    f.script.goodRelays = {"127.0.0.11"};
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // For large ranges only the count is checked, since the full list is not spelled out in the
    // row.
    if (!udp.isEmpty())
        QCOMPARE(f.tunnel.udp, udp);
    QTEST(int(f.tunnel.udp.size()), "udpCount");
    QCOMPARE(f.tunnel.tcp, tcp);
    QTEST(f.tunnel.port, "port");
    QTEST(f.store.port, "port");
    // The chat service's domain and its wildcard ride along once.
    QCOMPARE(f.tunnel.domains.filter(QStringLiteral("discord.com")).size(), 2);
}

void TestConnectFlow::secondStartWhileConnectingChangesNothing()
{
    Fixture f;
    // The probe never ends, so the attempt stays in the connecting state for the whole case.
    f.script.pingHangs = true;
    f.flow->press();
    QVERIFY(f.state->connecting);
    const auto attempt = f.state->currentAttempt;
    // Created after the first press, so it holds only the lines of the second start.
    DebugLog log(QStringLiteral("[Connect]"));
    f.flow->startConnect();
    QCOMPARE(log.lines(),
             (QStringList{"[Connect] startConnect called", "[Connect] Already connecting/connected"}));
    QCOMPARE(f.state->currentAttempt, attempt);
    QCOMPARE(f.states, QList<int>{1});
    // Stopped so the fixture is destroyed with nothing pending.
    f.flow->stopConnection();
}

void TestConnectFlow::stopLeavesNothingRunning_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("during the MTU probe") << "probe";
    QTest::newRow("during the pause before the DNS check") << "pause";
    QTest::newRow("during the lookup") << "lookup";
    QTest::newRow("during the failover wait") << "failover";
}

void TestConnectFlow::stopLeavesNothingRunning()
{
    QFETCH(QString, phase);
    Fixture f;
    // The first two intervals become 150 ms so the waits they time last long enough to press
    // inside them; build() is needed for the new flow to use them.
    f.intervals = {150, 150, 30, 40, 30};
    f.build();
    // The probe and lookup phases need a hanging job; the pause and failover phases are reached by
    // themselves because no relay answers.
    f.script.pingHangs = phase == QLatin1String("probe");
    f.script.lookupHangs = phase == QLatin1String("lookup");
    f.flow->press();
    if (phase == QLatin1String("probe")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.runner.commands().size(), 1, kConditionWaitMs);
    } else if (phase == QLatin1String("pause")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.tunnel.starts, 1, kConditionWaitMs);
    } else if (phase == QLatin1String("lookup")) {
        QTRY_COMPARE_WITH_TIMEOUT(f.lookups(), 1, kConditionWaitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(f.flow->isFailoverPending(), kConditionWaitMs);
    }
    const auto attempt = f.state->currentAttempt;
    const int serial = f.state->attemptSerial;
    // A stop during a hanging job must kill it, counted against this value.
    const int killedBefore = f.runner.jobsKilled();

    // The press is a stop in every phase, the failover wait included.
    f.flow->press();
    QCOMPARE(f.states.last(), 0);
    QVERIFY(!f.state->connecting);
    QVERIFY(attempt->cancelled);
    QVERIFY(!f.tunnel.running);
    QVERIFY(!f.state->failover.built);
    QCOMPARE(f.probe.pending(), 0);
    QVERIFY(!f.flow->isFailoverPending());
    if (phase == QLatin1String("probe") || phase == QLatin1String("lookup"))
        QCOMPARE(f.runner.jobsKilled(), killedBefore + 1);

    const int starts = f.tunnel.starts;
    const int commands = int(f.runner.commands().size());
    const int stateChanges = int(f.states.size());
    // 400 ms is longer than every interval set above, so any timer left by the stopped attempt
    // would have fired.
    QTest::qWait(400); // past every interval of the attempt
    QCOMPARE(f.tunnel.starts, starts);
    QCOMPARE(int(f.runner.commands().size()), commands);
    QCOMPARE(int(f.states.size()), stateChanges);
    // An unchanged serial shows no new attempt was started late.
    QCOMPARE(f.state->attemptSerial, serial);
    QVERIFY(f.failures.isEmpty());
    QVERIFY(!f.sessions.isActive());
}

void TestConnectFlow::disconnectStopsTheRunningEngine()
{
    // The stop follows the kind of connection running, not the game now selected: a console title
    // selected while the PC tunnel runs still stops the tunnel, and no console stop is asked for.
    Fixture f;
    f.script.goodRelays = {"127.0.0.11"};
    QSignalSpy consoleStops(f.flow.get(), &ConnectFlow::consoleStopRequested);
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The user opens a console game while the PC connection runs.
    f.consoleSelected = true;
    f.flow->press();
    QCOMPARE(consoleStops.size(), 0);
    QCOMPARE(f.tunnel.calls.last(), QStringLiteral("stop"));
    QVERIFY(!f.sessions.isActive());
    QCOMPARE(f.states.last(), 0);
}

void TestConnectFlow::pressDuringFailureDisplayKeepsTheNewAttempt()
{
    Fixture f;
    // The fourth interval is 200 ms, long enough to press again while the failure still shows.
    f.intervals = {25, 60, 30, 200, 30};
    f.build();
    f.store.automatic = false;
    f.store.ip = QStringLiteral("127.0.0.11");
    f.flow->press();
    QTRY_COMPARE_WITH_TIMEOUT(f.failures.size(), 1, kConditionWaitMs);
    f.script.goodRelays = {"127.0.0.11"};
    const int before = int(f.states.size());
    f.flow->press(); // while the failure still shows
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // If the old display's end still ran, it would add an idle state after connected.
    QTest::qWait(250); // past the old failure display
    QCOMPARE(f.states.mid(before), (QList<int>{1, 2}));
    QVERIFY(f.state->connected);
}

void TestConnectFlow::retryWithoutARelayEndsIdle()
{
    Fixture f;
    // The second list entry has no address and no other relay is active, so
    // the retry finds nothing to connect to.
    RelayRecord broken = relay("r2", "");
    // r1 fails because no relay is good, the retry reaches r2 without an address, and the fallback
    // list is empty, so the attempt ends with the no-relay refusal.
    f.europe = {relay("r1", "127.0.0.11"), broken};
    f.services.relays.activeServers = [] { return QList<RelayRecord>(); };
    f.build();
    f.flow->press();
    QTRY_COMPARE_WITH_TIMEOUT(f.texts.value(0), QStringLiteral("Select a server first"), kConditionWaitMs);
    QCOMPARE(f.states.last(), 0);
    QVERIFY(!f.state->connecting);
    QVERIFY(!f.state->failover.built);
    QVERIFY(!f.tunnel.running);
    // The next press is a fresh start, not a stop.
    f.script.goodRelays = {"127.0.0.11"};
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
}

void TestConnectFlow::pressForAnotherGameConnectsIt()
{
    Fixture f;
    f.script.goodRelays = {"127.0.0.11"};
    f.flow->press();
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The state remembers which game the connection is for, separately from the game now shown.
    QCOMPARE(f.state->connectionGame(), QStringLiteral("Game"));

    // Another game is opened (its page shows it idle) and its button pressed:
    // the running connection ends and that game connects in its place.
    f.title = QStringLiteral("Other");
    QSignalSpy ended(&f.sessions, &SessionManager::sessionEnded);
    f.flow->press();
    // The running connection's session ends before the new attempt begins, inside the same press.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().value<SessionData>().gameTitle, QStringLiteral("Game"));
    QVERIFY(f.state->connecting);
    QCOMPARE(f.state->connectionGame(), QStringLiteral("Other"));
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    QCOMPARE(f.sessions.currentSession().gameTitle, QStringLiteral("Other"));

    // Its own game's press is a Disconnect, as always.
    f.flow->press();
    QVERIFY(!f.state->connected);
    QVERIFY(!f.state->connecting);
    QVERIFY(f.state->connectionGame().isEmpty());
    QVERIFY(!f.tunnel.running);
}

void TestConnectFlow::failoverRetryKeepsItsGame()
{
    Fixture f;
    // Both lambdas read the fixture when called, so the title change after the press would reach
    // any call made later; findGameMeta answers for every title, so the retry connects either way.
    f.services.findGameMeta = [&f](const QString &) { return f.meta; };
    f.services.gameLogo = [&f] { return QStringLiteral("/uploads/%1.png").arg(f.title); };
    f.build();
    f.script.goodRelays = {"127.0.0.12"};
    f.flow->press();
    // While the first relay fails, the user opens another game's page.
    f.title = QStringLiteral("Other");
    QTRY_VERIFY_WITH_TIMEOUT(f.state->connected, kConditionWaitMs);
    // The first relay fails and the retry reaches the second one, which answers.
    QCOMPARE(f.tunnel.servers, (QStringList{"127.0.0.11", "127.0.0.12"}));
    QCOMPARE(f.state->connectionGame(), QStringLiteral("Game"));
    QCOMPARE(f.sessions.currentSession().gameTitle, QStringLiteral("Game"));
    // The logo of the connection's own game is used, not that of the page now shown.
    QCOMPARE(f.sessions.currentSession().gameLogoPath, QStringLiteral("/uploads/Game.png"));
}

QTEST_GUILESS_MAIN(TestConnectFlow)
#include "tst_connectflow.moc"
