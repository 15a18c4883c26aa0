// TunnelClient against a scripted engine: the record each run hands over, the
// one-run MTU, the DNS flush (skipped without domains, bounded, cut short by a
// stop), the counters, and stopping: idle, during preparation, just before the
// engine's own start-up, and from the destructor.

#include "engine/qt/TunnelClient.h"
#include "support/MachineStall.h"
#include "support/WaitLimits.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/FakeTunnelEngine.h"

#include <QtTest>

#include <cstdlib>
#include <memory>

using SystemTools::ToolCommand;

namespace {

// Releases records made by fill, which allocates them with calloc, so they must be released with
// free.
struct RecordDeleter
{
    void operator()(TunnelRuntimeConfig *p) const { std::free(p); }
};
using RecordPtr = std::unique_ptr<TunnelRuntimeConfig, RecordDeleter>;

// calloc zeroes the whole record. Any field fillRuntimeConfig leaves alone reads as zero, and
// every string starts empty, which the "nothing" row relies on.
RecordPtr fill(const TunnelClient::RunSettings &s)
{
    RecordPtr r(static_cast<TunnelRuntimeConfig *>(std::calloc(1, sizeof(TunnelRuntimeConfig))));
    TunnelClient::fillRuntimeConfig(r.get(), s);
    return r;
}

// holder keeps the copied bytes alive, and the returned pointer is valid only until holder
// changes. A size that is not exactly one record gives nullptr, which each caller checks before
// use.
const TunnelRuntimeConfig *lastRecord(QByteArray &holder)
{
    holder = FakeTunnelEngine::lastConfig();
    return holder.size() == int(sizeof(TunnelRuntimeConfig))
               ? reinterpret_cast<const TunnelRuntimeConfig *>(holder.constData())
               : nullptr;
}

} // namespace

class TestTunnelClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runtimeRecord_data();
    void runtimeRecord();
    void domainsAreTrimmedAndLowerCased();
    void runHandsOverSettingsInOrder();
    void defaultsReachTheEngine();
    void flagsReachTheEngine_data();
    void flagsReachTheEngine();
    void mtuServesOneRun();
    void dnsFlushOnlyWithDomains();
    void countersOnlyWhileRunning();
    void idleStopCallsNothing();
    void secondStartKeepsOneEngine();
    void stopDuringFlushKeepsEngineFromStarting();
    void quickStartStopCyclesNeverDoubleAnEngine();
    void hungFlushIsBounded();
    void stopIsNotLostBeforeEngineStartUp();
    void engineStartFailureLeavesThreadIdle();
    void destructorStopsTheEngine();
    void destructorLeavesAStuckEngineRunning();
    void destructorAfterATimedOutStop();

private:
    // A new runner is created for each test in init, so recorded commands and kills never carry
    // over from an earlier test.
    std::unique_ptr<FakeRunner> m_runnerHolder;
};

void TestTunnelClient::init()
{
    // The fake engine's record and controls persist across tests, so they are reset before each
    // one.
    FakeTunnelEngine::reset();
    m_runnerHolder = std::make_unique<FakeRunner>();
}

// Each row states the input sizes and the values fillRuntimeConfig must keep. It keeps at most 128
// domains, 127 characters per domain, 254 characters of address and 65536 UDP ports, and leaves
// smaller inputs whole.
void TestTunnelClient::runtimeRecord_data()
{
    QTest::addColumn<int>("domainCount");
    QTest::addColumn<int>("domainLength");
    QTest::addColumn<int>("addressLength");
    QTest::addColumn<int>("udpCount");
    QTest::addColumn<int>("expectedDomains");
    QTest::addColumn<int>("expectedDomainLength");
    QTest::addColumn<int>("expectedAddressLength");
    QTest::addColumn<int>("expectedUdp");

    QTest::newRow("ordinary") << 3 << 11 << 11 << 4 << 3 << 11 << 11 << 4;
    QTest::newRow("300 domains") << 300 << 10 << 11 << 1 << 128 << 10 << 11 << 1;
    QTest::newRow("200-character domain") << 1 << 200 << 11 << 1 << 1 << 127 << 11 << 1;
    QTest::newRow("300-character address") << 1 << 10 << 300 << 1 << 1 << 10 << 254 << 1;
    QTest::newRow("70000 ports") << 1 << 10 << 11 << 70000 << 1 << 10 << 11 << 65536;
    QTest::newRow("nothing") << 0 << 0 << 0 << 0 << 0 << 0 << 0 << 0;
}

void TestTunnelClient::runtimeRecord()
{
    QFETCH(int, domainCount);
    QFETCH(int, domainLength);
    QFETCH(int, addressLength);
    QFETCH(int, udpCount);
    QFETCH(int, expectedDomains);
    QFETCH(int, expectedDomainLength);
    QFETCH(int, expectedAddressLength);
    QFETCH(int, expectedUdp);

    TunnelClient::RunSettings s;
    s.serverAddress = QString(addressLength, QLatin1Char('7'));
    s.serverPort = 50123;
    for (int i = 0; i < domainCount; ++i)
        s.domains << QString(domainLength, QLatin1Char('a' + i % 26));
    for (int i = 0; i < udpCount; ++i)
        s.udpPorts << (i % 65535) + 1;
    s.tcpPorts = {80, 443, 53};
    s.tcpEnabled = true;
    s.debugMode = false;
    s.mtu = 1398;

    const RecordPtr r = fill(s);
    // Bounding the length by the field size and then reading the next byte proves the kept string
    // is terminated inside the field.
    QCOMPARE(int(qstrnlen(r->entry_host, QUORLIX_HOST_LEN)), expectedAddressLength);
    QCOMPARE(r->entry_host[expectedAddressLength], '\0');
    QCOMPARE(r->entry_port, 50123);
    // No profile is set in RunSettings, yet the record names "custom".
    QCOMPARE(QByteArray(r->game_profile), QByteArrayLiteral("custom"));
    QCOMPARE(r->app_domain_count, expectedDomains);
    for (int i = 0; i < expectedDomains; ++i) {
        QCOMPARE(int(qstrnlen(r->app_domains[i], QUORLIX_DOMAIN_LEN)), expectedDomainLength);
        QCOMPARE(r->app_domains[i][expectedDomainLength], '\0');
    }
    QCOMPARE(r->udp_port_count, expectedUdp);
    if (expectedUdp > 0) {
        QCOMPARE(r->udp_ports[0], 1u);
        QCOMPARE(r->udp_ports[expectedUdp - 1], uint32_t(((expectedUdp - 1) % 65535) + 1));
    }
    QCOMPARE(r->tcp_port_count, 3);
    QCOMPARE(r->tcp_ports[2], 53u);
    // No IP list is set, so the count stays zero.
    QCOMPARE(r->app_ip_count, 0);
    QCOMPARE(r->enable_tcp, 1u);
    QCOMPARE(r->debug_mode, 0u);
    QCOMPARE(r->mtu, 1398u);
}

// setDomains trims each name, lowercases it and drops names that are empty or blank. A wildcard
// prefix is kept as it is.
void TestTunnelClient::domainsAreTrimmedAndLowerCased()
{
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    client.setDomains({QStringLiteral(" Foo.COM "), QString(), QStringLiteral("   ")});
    QCOMPARE(client.domains(), QStringList{"foo.com"});
    client.setDomains({QStringLiteral("*.Discord.com"), QStringLiteral("\tdiscord.com\n")});
    QCOMPARE(client.domains(), (QStringList{"*.discord.com", "discord.com"}));

    // A multi-byte name is cut on a character boundary, never inside one.
    TunnelClient::RunSettings s;
    // "é" takes two bytes in UTF-8, so the name needs 128 bytes against a 127-byte limit. The
    // whole character is dropped, which leaves 126.
    s.domains << QString(126, QLatin1Char('a')) + QString::fromUtf8("é");
    const RecordPtr r = fill(s);
    QCOMPARE(int(qstrlen(r->app_domains[0])), 126);
}

void TestTunnelClient::runHandsOverSettingsInOrder()
{
    QTemporaryDir dir;
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    client.setWorkingDirectory(dir.path());
    client.setServer(QStringLiteral("127.0.0.1"), 50000);
    client.setDomains({QStringLiteral("Game.Test")});
    client.setPorts({27015, 53}, {80, 443, 53}, true);
    client.setMtu(1398);
    client.setDebugMode(false);
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    // The engine is called in this order for every run: configuration, MTU, reset, then main.
    QCOMPARE(FakeTunnelEngine::calls(), (QStringList{"config", "mtu", "reset", "main"}));
    // Both paths are canonicalised, so a symlinked temporary folder still compares equal.
    QCOMPARE(FakeTunnelEngine::mainWorkingDirectory(), QDir(dir.path()).canonicalPath());

    QByteArray holder;
    const TunnelRuntimeConfig *r = lastRecord(holder);
    QVERIFY(r);
    QCOMPARE(QByteArray(r->entry_host), QByteArrayLiteral("127.0.0.1"));
    QCOMPARE(r->entry_port, 50000);
    QCOMPARE(r->udp_port_count, 2);
    QCOMPARE(r->udp_ports[0], 27015u);
    // The domain reaches the engine lowercased, as setDomains stores it.
    QCOMPARE(QByteArray(r->app_domains[0]), QByteArrayLiteral("game.test"));
    QCOMPARE(FakeTunnelEngine::record().lastMtuSafe.load(), 1398);
    QVERIFY(client.stop());
}

void TestTunnelClient::defaultsReachTheEngine()
{
    // A client nobody configured still hands the engine a complete record:
    // port 50000, TCP on, verbose, MTU 1200, the "custom" profile.
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QByteArray holder;
    const TunnelRuntimeConfig *r = lastRecord(holder);
    QVERIFY(r);
    // No server was set, so the host field stays empty.
    QCOMPARE(QByteArray(r->entry_host), QByteArray());
    QCOMPARE(r->entry_port, 50000);
    QCOMPARE(QByteArray(r->game_profile), QByteArrayLiteral("custom"));
    QCOMPARE(r->enable_tcp, 1u);
    QCOMPARE(r->debug_mode, 1u);
    QCOMPARE(r->mtu, 1200u);
    QCOMPARE(FakeTunnelEngine::record().lastMtuSafe.load(), 1200);
    QCOMPARE(r->udp_port_count, 0);
    QCOMPARE(r->tcp_port_count, 0);
    QCOMPARE(r->app_ip_count, 0);
    QCOMPARE(r->app_domain_count, 0);
    QVERIFY(client.stop());
}

// All four combinations are covered, so each flag is shown to reach the record independently of
// the other.
void TestTunnelClient::flagsReachTheEngine_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("debug");
    QTest::newRow("tcp on, verbose") << true << true;
    QTest::newRow("tcp on, quiet") << true << false;
    QTest::newRow("tcp off, verbose") << false << true;
    QTest::newRow("tcp off, quiet") << false << false;
}

void TestTunnelClient::flagsReachTheEngine()
{
    QFETCH(bool, tcp);
    QFETCH(bool, debug);
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    client.setServer(QStringLiteral("127.0.0.1"), 50001);
    client.setPorts({27015}, {443}, tcp);
    client.setDebugMode(debug);
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QByteArray holder;
    const TunnelRuntimeConfig *r = lastRecord(holder);
    QVERIFY(r);
    QCOMPARE(r->enable_tcp, tcp ? 1u : 0u);
    QCOMPARE(r->debug_mode, debug ? 1u : 0u);
    QCOMPARE(r->entry_port, 50001);
    QCOMPARE(r->tcp_port_count, 1);
    QCOMPARE(r->tcp_ports[0], 443u);
    QVERIFY(client.stop());
}

// Traced by run: no setMtu gives 1200, setMtu(1300) gives 1300, and the third run, with no new
// setMtu, is back at 1200. A set MTU serves only the next start.
void TestTunnelClient::mtuServesOneRun()
{
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    client.setServer(QStringLiteral("127.0.0.1"), 50000);
    QByteArray holder;

    const QList<QPair<int, int>> runs = {{0, 1200}, {1300, 1300}, {0, 1200}};
    int run = 0;
    for (const auto &[set, expected] : runs) {
        if (set)
            client.setMtu(set);
        QVERIFY(client.start());
        ++run;
        QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), run, kConditionWaitMs);
        QCOMPARE(FakeTunnelEngine::record().lastMtuSafe.load(), expected);
        QCOMPARE(int(lastRecord(holder)->mtu), expected);
        QVERIFY(client.stop());
    }
}

// A run without domains runs no tool. The run with one domain adds exactly one DNS flush with a
// positive time limit.
void TestTunnelClient::dnsFlushOnlyWithDomains()
{
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QVERIFY(client.stop());
    QVERIFY(m_runnerHolder->commands().isEmpty());

    client.setDomains({QStringLiteral("discord.com")});
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 2, kConditionWaitMs);
    QVERIFY(client.stop());
    const QList<ToolCommand> commands = m_runnerHolder->commands();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().kind, SystemTools::ToolKind::DnsFlush);
    QCOMPARE(commands.first().program, SystemTools::dnsFlushCommand().program);
    QVERIFY(commands.first().timeoutMs > 0);
}

// The counters read zero before start and after stop. While running they show the engine's values,
// read at each call, as the change to 26 shows.
void TestTunnelClient::countersOnlyWhileRunning()
{
    auto &c = FakeTunnelEngine::controls();
    c.bytesSent = 1000;
    c.bytesReceived = 2000;
    c.txSent = 30;
    c.txAcked = 25;
    c.txLost = 5;
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    auto all = [&client] {
        return QList<quint64>{client.bytesSent(), client.bytesReceived(), client.txSent(), client.txAcked(),
                              client.txLost()};
    };
    QCOMPARE(all(), (QList<quint64>{0, 0, 0, 0, 0}));
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QCOMPARE(all(), (QList<quint64>{1000, 2000, 30, 25, 5}));
    c.txAcked = 26;
    QCOMPARE(client.txAcked(), quint64(26));
    QVERIFY(client.stop());
    QCOMPARE(all(), (QList<quint64>{0, 0, 0, 0, 0}));
}

// stop returns false when nothing runs, and the engine is not called at all.
void TestTunnelClient::idleStopCallsNothing()
{
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(!client.isRunning());
    QVERIFY(!client.stop());
    QCOMPARE(FakeTunnelEngine::record().stops.load(), 0);
    QVERIFY(FakeTunnelEngine::calls().isEmpty());
}

// start returns true while a run is active but starts no second engine. The 50 ms wait gives a
// wrongly started second main time to show up.
void TestTunnelClient::secondStartKeepsOneEngine()
{
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client.start());
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QVERIFY(client.start());
    QTest::qWait(50);
    QCOMPARE(FakeTunnelEngine::record().mainsEntered.load(), 1);
    QVERIFY(client.isRunning());
    QVERIFY(client.stop());
    QVERIFY(!client.isRunning());
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), 1);
}

// The flush never ends by itself, so only a stop can end it. The engine must then never be
// configured or entered.
void TestTunnelClient::stopDuringFlushKeepsEngineFromStarting()
{
    m_runnerHolder->setScript([](const ToolCommand &) { return FakeRunner::hang(); });
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    // A flush limit no stop comes near, even on a busy machine.
    const int flushLimitMs = 60000;
    client.setDnsFlushTimeout(flushLimitMs);
    client.setDomains({QStringLiteral("discord.com")});
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(m_runnerHolder->commands().size(), 1,
                              kConditionWaitMs); // the flush is under way
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.stop());
    // Returning in under 30 s shows that the stop cut the flush short instead of waiting out its
    // 60 s limit.
    QVERIFY2(clock.elapsed() < flushLimitMs / 2, "a stop must cut the flush short");
    QCOMPARE(m_runnerHolder->jobsKilled(), 1);
    QCOMPARE(FakeTunnelEngine::record().mainsEntered.load(), 0);
    QCOMPARE(FakeTunnelEngine::record().configs.load(), 0);
}

// A cycle's engine may never start at all, which is why entered is bounded by cycles and not equal
// to it.
void TestTunnelClient::quickStartStopCyclesNeverDoubleAnEngine()
{
    // A stop can land before the thread's event loop ran the queued start of
    // the engine; that run must then never happen, not even at a later start.
    // Each start names its own relay port, so the run that comes up at the
    // end is known to be the last start's and not one left from a cycle.
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    const int cycles = 30;
    for (int i = 0; i < cycles; ++i) {
        client.setServer(QStringLiteral("127.0.0.1"), 40000 + i);
        QVERIFY(client.start());
        QVERIFY(client.stop());
    }
    // Every stop ended its thread, so every engine that began has returned.
    const int entered = FakeTunnelEngine::record().mainsEntered.load();
    QVERIFY(entered <= cycles);
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), entered);

    client.setServer(QStringLiteral("127.0.0.1"), 41000);
    QVERIFY(client.start());
    // The run that comes up uses port 41000 from the last setServer, not a port from an earlier
    // cycle.
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), entered + 1, kConditionWaitMs);
    QByteArray holder;
    const TunnelRuntimeConfig *r = lastRecord(holder);
    QVERIFY(r);
    QCOMPARE(r->entry_port, 41000);
    QVERIFY(client.isRunning());
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), entered);

    QVERIFY(client.stop());
    // Nothing else ran on the thread before it ended.
    QCOMPARE(FakeTunnelEngine::record().mainsEntered.load(), entered + 1);
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), entered + 1);
}

// With a 100 ms flush limit, the engine must start well inside the 4000 ms wait even though the
// flush never ends.
void TestTunnelClient::hungFlushIsBounded()
{
    m_runnerHolder->setScript([](const ToolCommand &) { return FakeRunner::hang(); });
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    client.setDnsFlushTimeout(100);
    client.setDomains({QStringLiteral("discord.com")});
    QVERIFY(client.start());
    // Well past the 100 ms asked for, yet short of the 5 s default limit.
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, 4000);
    QVERIFY(client.stop());
}

void TestTunnelClient::stopIsNotLostBeforeEngineStartUp()
{
    // The stop arrives after the run passed its stop check but before the
    // engine cleared its own stop flag: the first engine stop is wiped out.
    FakeTunnelEngine::controls().startupMs = 200;
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    QVERIFY(client.stop());
    QVERIFY(!client.isRunning());
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), 1);
    // A single stop would be wiped out during the 200 ms start-up, so the client must have stopped
    // the engine at least twice.
    QVERIFY(FakeTunnelEngine::record().stops.load() >= 2);
}

// The engine's main returns at once. The client keeps reporting a running tunnel until stop is
// called.
void TestTunnelClient::engineStartFailureLeavesThreadIdle()
{
    FakeTunnelEngine::controls().failStartup = true;
    TunnelClient client(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsReturned.load(), 1, kConditionWaitMs);
    QTest::qWait(30);
    QVERIFY(client.isRunning()); // idle until stopped; the DNS check finds the dead tunnel
    QVERIFY(client.stop());
    QVERIFY(!client.isRunning());
}

void TestTunnelClient::destructorStopsTheEngine()
{
    auto client = std::make_unique<TunnelClient>(FakeTunnelEngine::api(), m_runnerHolder.get());
    QVERIFY(client->start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    // The thread that ran main is watched through a QPointer, which becomes null once that QThread
    // object is deleted.
    const QPointer<QThread> thread = FakeTunnelEngine::record().mainThread.load();
    QVERIFY(thread);
    client.reset();
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), 1);
    // The destructor ended the engine's run and deleted its thread before returning.
    QVERIFY(thread.isNull()); // the ended thread went with its owner
}

void TestTunnelClient::destructorLeavesAStuckEngineRunning()
{
    FakeTunnelEngine::controls().ignoreStops = true;
    auto client = std::make_unique<TunnelClient>(FakeTunnelEngine::api(), m_runnerHolder.get());
    // With a stop wait of 150 ms, the destructor gives up on the stuck engine quickly.
    client->setStopWait(150);
    QVERIFY(client->start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    const QPointer<QThread> thread = FakeTunnelEngine::record().mainThread.load();
    QVERIFY(thread);
    const MachineStall::Stretch clock;
    client.reset(); // must neither hang nor destroy the running thread
    const MachineStall::Verdict gone = clock.judge("the destructor", 2000);
    QVERIFY2(gone.ok(), qPrintable(gone.message()));
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), 0);
    QVERIFY(!thread.isNull());
    // The destructor left the thread running. Destroying it then would end the process.
    QVERIFY(thread->isRunning());
    FakeTunnelEngine::controls().ignoreStops = false;
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsReturned.load(), 1, kConditionWaitMs);
    // Once the engine returns, the thread ends and deletes itself without its former owner.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(),
                             kConditionWaitMs); // the thread ends and deletes itself: nothing leaks
}

void TestTunnelClient::destructorAfterATimedOutStop()
{
    // stop gave up on a stuck engine; the client is destroyed while the
    // engine is still stuck, and later the engine ends after all.
    FakeTunnelEngine::controls().ignoreStops = true;
    auto client = std::make_unique<TunnelClient>(FakeTunnelEngine::api(), m_runnerHolder.get());
    client->setStopWait(100);
    QVERIFY(client->start());
    QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
    const QPointer<QThread> thread = FakeTunnelEngine::record().mainThread.load();
    // stop returns false once the 100 ms wait runs out, and the client still reports running.
    QVERIFY(!client->stop());
    QVERIFY(client->isRunning());
    QVERIFY(client->start()); // still running: no second engine
    client.reset();
    QVERIFY(!thread.isNull());
    FakeTunnelEngine::controls().ignoreStops = false;
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), kConditionWaitMs);
    // Across the timed-out stop, the extra start and the destructor, exactly one engine ran and it
    // returned once.
    QCOMPARE(FakeTunnelEngine::record().mainsEntered.load(), 1);
    QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(), 1);
}

// Uses a core application with no GUI, which is enough for the event loop the queued starts and
// the timed waits need.
QTEST_GUILESS_MAIN(TestTunnelClient)
#include "tst_tunnelclient.moc"
