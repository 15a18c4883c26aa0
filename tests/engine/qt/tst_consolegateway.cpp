// ConsoleGatewayEmbedded against a scripted engine: refused starts, what the
// engine is handed, the order of events on the GUI thread, the running flag,
// and stopping: idle, before the engine's main, after a run ended on its own,
// when the worker cannot be created, and from the destructor.

#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "support/MachineStall.h"
#include "support/WaitLimits.h"
#include "support/fakeconsole/FakeConsoleGateway.h"
#include "support/faketools/DebugLog.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <system_error>

namespace Fake = FakeConsoleGateway;

// Each private slot runs as a separate test, and init runs before every one of them, so each test
// starts from a reset fake engine and builds its own gateway through make.
class TestConsoleGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusedStarts_data();
    void refusedStarts();
    void secondStartWhileRunning();
    void settingsReachTheEngine_data();
    void settingsReachTheEngine();
    void eventsArriveInOrderOnTheGuiThread();
    void runningFlagFollowsTheRun();
    void idleStopReturnsAtOnce();
    void stopBeforeTheEngineMainEndsTheRun();
    void endedRunIsJoinedByTheNextStart();
    void workerThatCannotBeCreated();
    void destructorStopsAndJoins();

private:
    // Builds a gateway wired to the fake engine's entry points; the test owns it through the
    // returned pointer, so the gateway is destroyed when the test function returns.
    std::unique_ptr<ConsoleGatewayEmbedded> make()
    {
        return std::make_unique<ConsoleGatewayEmbedded>(Fake::api());
    }
};

void TestConsoleGateway::init()
{
    // Clears what earlier tests left in the fake: its call log, its counters and controls such as
    // configDelayMs and failStartup. Without this, counts like arms or stops would carry over
    // between tests.
    Fake::reset();
}

// Each row is an address and port that start must refuse: ports 0, -1 and 70000 against an
// accepted 50000, and addresses that are empty or become empty once whitespace is trimmed.
void TestConsoleGateway::refusedStarts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("port 0") << "127.0.0.1" << 0;
    QTest::newRow("port 70000") << "127.0.0.1" << 70000;
    QTest::newRow("negative port") << "127.0.0.1" << -1;
    QTest::newRow("empty address") << "" << 50000;
    QTest::newRow("blank address") << " \t " << 50000;
}

void TestConsoleGateway::refusedStarts()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    auto gw = make();
    QSignalSpy errors(gw.get(), &ConsoleGatewayEmbedded::errorOccurred);
    QSignalSpy started(gw.get(), &ConsoleGatewayEmbedded::started);
    // The arguments are address, port, profile, UDP port list, TCP port list and the tunnel-all
    // flag.
    QVERIFY(!gw->start(address, port, "custom", "3074", "", false));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QString("Invalid server IP/port for console gateway"));
    QVERIFY(!gw->isRunning());
    // The short wait lets a queued started signal be delivered if one was posted, so the zero
    // count below is not just a signal still in flight.
    QTest::qWait(20);
    QCOMPARE(started.count(), 0);
    // An empty call log shows the input is rejected before the engine is armed or a worker thread
    // is launched.
    QCOMPARE(Fake::calls(), QStringList()); // no arm, no worker
}

void TestConsoleGateway::secondStartWhileRunning()
{
    auto gw = make();
    QSignalSpy errors(gw.get(), &ConsoleGatewayEmbedded::errorOccurred);
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    // Waits until the fake engine is inside its main, so the second start meets a run that is
    // fully under way rather than one still starting.
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    QVERIFY(!gw->start("127.0.0.2", 50001, "xbox", "", "", false));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QString("Console gateway is already running"));
    // The first run goes on untouched.
    QVERIFY(gw->isRunning());
    QVERIFY(Fake::inMain());
    // A single arm and the first address in the last config show that the refused start handed
    // nothing to the engine.
    QCOMPARE(Fake::record().arms.load(), 1);
    QCOMPARE(Fake::lastConfig().serverIp, QString("127.0.0.1"));
    gw->stop();
    // stop returns only after the engine's main has returned, so the count is already 1 without
    // any wait.
    QCOMPARE(Fake::record().mainsReturned.load(), 1);
}

// Pairs raw input with what the engine should receive: address, profile and port lists trimmed, an
// empty or blank profile replaced by "custom", and the flag passed through.
void TestConsoleGateway::settingsReachTheEngine_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("udp");
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<bool>("tunnelAll");
    QTest::addColumn<QString>("wantAddress");
    QTest::addColumn<QString>("wantProfile");
    QTest::addColumn<QString>("wantUdp");
    QTest::addColumn<QString>("wantTcp");

    QTest::newRow("as given") << "127.0.0.1"
                              << "warzone"
                              << "3074,3478-3480"
                              << "3074" << true << "127.0.0.1"
                              << "warzone"
                              << "3074,3478-3480"
                              << "3074";
    QTest::newRow("padded address is trimmed") << " 127.0.0.1 "
                                               << "steam"
                                               << ""
                                               << "" << false << "127.0.0.1"
                                               << "steam"
                                               << ""
                                               << "";
    QTest::newRow("empty profile runs as custom") << "127.0.0.1"
                                                  << ""
                                                  << "1"
                                                  << "2" << false << "127.0.0.1"
                                                  << "custom"
                                                  << "1"
                                                  << "2";
    QTest::newRow("blank profile runs as custom") << "127.0.0.1"
                                                  << "  \t"
                                                  << ""
                                                  << "" << false << "127.0.0.1"
                                                  << "custom"
                                                  << ""
                                                  << "";
    QTest::newRow("padded profile and lists are trimmed") << "127.0.0.1"
                                                          << " xbox "
                                                          << " 88, 500 "
                                                          << "\t3074 " << false << "127.0.0.1"
                                                          << "xbox"
                                                          << "88, 500"
                                                          << "3074";
    // 20,000 copies of the five-character "3074," make 100,000 characters; the row checks that
    // text this long reaches the engine whole.
    const QString longList = QString("3074,").repeated(20000); // 100,000 characters
    QTest::newRow("long port text whole") << "127.0.0.1"
                                          << "custom" << longList << longList << false << "127.0.0.1"
                                          << "custom" << longList.trimmed() << longList;
}

void TestConsoleGateway::settingsReachTheEngine()
{
    QFETCH(QString, address);
    QFETCH(QString, profile);
    QFETCH(QString, udp);
    QFETCH(QString, tcp);
    QFETCH(bool, tunnelAll);
    QFETCH(QString, wantAddress);
    QFETCH(QString, wantProfile);
    QFETCH(QString, wantUdp);
    QFETCH(QString, wantTcp);

    auto gw = make();
    // The port stays 50123 in every row; only the text settings and the flag vary.
    QVERIFY(gw->start(address, 50123, profile, udp, tcp, tunnelAll));
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    const Fake::Config c = Fake::lastConfig();
    QCOMPARE(c.serverIp, wantAddress);
    QCOMPARE(c.port, 50123);
    QCOMPARE(c.profile, wantProfile);
    QCOMPARE(c.udpPorts, wantUdp);
    QCOMPARE(c.tcpPorts, wantTcp);
    // The flag reaches the engine's config as an integer, 1 for true and 0 for false.
    QCOMPARE(c.tunnelAll, tunnelAll ? 1 : 0);
    // The engine's main gets an argv-style list of program name, address, port as text and
    // profile; the port lists and the flag are not in it and reach the engine through the config.
    QCOMPARE(Fake::lastArguments(),
             QStringList({"quorlix_console_gateway", wantAddress, "50123", wantProfile}));
    gw->stop();
    // The complete call sequence for one run: the engine is armed, given its config, its main
    // runs, then it is asked to stop.
    QCOMPARE(Fake::calls(), QStringList({"arm", "config", "main", "stop"}));
}

void TestConsoleGateway::eventsArriveInOrderOnTheGuiThread()
{
    DebugLog log("[ConsoleGW]");
    auto gw = make();
    QThread *const gui = QThread::currentThread();
    bool offThread = false;
    // The signals write into the same log, so their place among the lines shows.
    connect(gw.get(), &ConsoleGatewayEmbedded::started, this, [&] {
        offThread = offThread || QThread::currentThread() != gui;
        qDebug().noquote() << "[ConsoleGW] (started)";
    });
    connect(gw.get(), &ConsoleGatewayEmbedded::stopped, this, [&](int rc) {
        offThread = offThread || QThread::currentThread() != gui;
        qDebug().noquote() << "[ConsoleGW] (stopped" << rc << ")";
    });

    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    // Three lines are the worker's first message, the started marker and the config message.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines().size(), 3, kConditionWaitMs);
    QVERIFY(Fake::inMain());
    gw->stop();
    // After stop, the main's return message and the stopped marker bring the count to five.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines().size(), 5, kConditionWaitMs);
    // started lands between the worker's first message and the config handover, and stopped comes
    // last, carrying the return code 0.
    QCOMPARE(log.lines(),
             QStringList({"[ConsoleGW] Thread started, server: 127.0.0.1 : 50000", "[ConsoleGW] (started)",
                          "[ConsoleGW] Runtime config set, starting main()...",
                          "[ConsoleGW] main() returned rc: 0", "[ConsoleGW] (stopped 0 )"}));
    // Both slots ran on the test's own thread.
    QVERIFY(!offThread);
}

void TestConsoleGateway::runningFlagFollowsTheRun()
{
    auto gw = make();
    QSignalSpy stopped(gw.get(), &ConsoleGatewayEmbedded::stopped);
    QVERIFY(!gw->isRunning());

    // Set by start itself, before the worker did anything; cleared by stop.
    Fake::controls().configDelayMs = 100;
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QVERIFY(gw->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    QVERIFY(gw->isRunning());
    gw->stop();
    // The flag is already false when stop returns, while stopped may still be queued, hence the
    // wait on the spy that follows.
    QVERIFY(!gw->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kConditionWaitMs);

    // Cleared by the worker when the engine's main returns on its own.
    Fake::controls().configDelayMs = 0;
    // failStartup makes the fake main return on its own with code 1, as the checks below confirm.
    Fake::controls().failStartup = true;
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 2, kConditionWaitMs);
    QCOMPARE(stopped.at(1).at(0).toInt(), 1);
    QVERIFY(!gw->isRunning());
    QCOMPARE(Fake::record().stops.load(), 1); // nobody asked the engine to stop the second run
    gw->stop();
    // Stopping a run that already ended only joins the finished worker and does not ask the engine
    // to stop again.
    QCOMPARE(Fake::record().stops.load(), 1); // the run had ended: only the join remains
}

void TestConsoleGateway::idleStopReturnsAtOnce()
{
    auto gw = make();
    // Times this thread across the two stops; judge compares the elapsed time with the limit
    // passed to it.
    const MachineStall::Stretch t(MachineStall::Stretch::ThisThread);
    gw->stop();
    gw->stop();
    const MachineStall::Verdict idle = t.judge("two idle stops", 100);
    QVERIFY2(idle.ok(), qPrintable(idle.message()));
    // Neither idle stop touched the engine, because no run exists to stop or join.
    QCOMPARE(Fake::calls(), QStringList());
}

void TestConsoleGateway::stopBeforeTheEngineMainEndsTheRun()
{
    // The worker is still handing over the settings when the stop comes: the
    // engine has not begun its run, so only the arm made before the worker
    // started lets the stop count.
    auto gw = make();
    QSignalSpy started(gw.get(), &ConsoleGatewayEmbedded::started);
    QSignalSpy stopped(gw.get(), &ConsoleGatewayEmbedded::stopped);
    // The 150 ms config delay means the stop below arrives while the worker is still handing over
    // settings, before the engine's main is entered.
    Fake::controls().configDelayMs = 150;
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    const MachineStall::Stretch t;
    gw->stop();
    // stop must end the run promptly rather than wait on the engine; the stretch is judged against
    // the 2000 limit.
    const MachineStall::Verdict stop = t.judge("the stop", 2000);
    QVERIFY2(stop.ok(), qPrintable(stop.message()));
    QCOMPARE(Fake::record().mainsEntered.load(), 0);
    QCOMPARE(Fake::calls().value(0), QString("arm"));
    // The stop is recorded before main, so the engine has the request before its main starts and
    // that main ends the run.
    QVERIFY(Fake::calls().indexOf("stop") < Fake::calls().indexOf("main"));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kConditionWaitMs);
    // The early stop still ends in a normal stopped signal with code 0, and started was emitted
    // once for the run.
    QCOMPARE(stopped.at(0).at(0).toInt(), 0);
    QCOMPARE(started.count(), 1);
}

void TestConsoleGateway::endedRunIsJoinedByTheNextStart()
{
    auto gw = make();
    QSignalSpy stopped(gw.get(), &ConsoleGatewayEmbedded::stopped);
    // The first run ends on its own with code 1, leaving a finished worker that no stop has
    // joined.
    Fake::controls().failStartup = true;
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kConditionWaitMs);
    // No stop in between: the ended worker is still attached.
    Fake::controls().failStartup = false;
    // This start must accept the ended run and start a new one instead of refusing it as already
    // running.
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    gw->stop();
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 2, kConditionWaitMs);
    QCOMPARE(stopped.at(1).at(0).toInt(), 0);
}

void TestConsoleGateway::workerThatCannotBeCreated()
{
    auto gw = make();
    QSignalSpy errors(gw.get(), &ConsoleGatewayEmbedded::errorOccurred);
    QSignalSpy started(gw.get(), &ConsoleGatewayEmbedded::started);
    // The launcher throws the same error std::thread raises when the system cannot create another
    // thread.
    gw->setThreadLauncher([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    QVERIFY(!gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QVERIFY(!gw->isRunning());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), QString("Failed to start console gateway thread"));
    // No worker was created, so stop has nothing to join and returns.
    gw->stop(); // nothing to join

    // The refused run left nothing behind: the next start runs normally.
    gw->setThreadLauncher([](std::function<void()> body) { return std::thread(std::move(body)); });
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kConditionWaitMs);
    gw->stop();
    QCOMPARE(Fake::record().mainsReturned.load(), 1);
}

void TestConsoleGateway::destructorStopsAndJoins()
{
    auto gw = make();
    QVERIFY(gw->start("127.0.0.1", 50000, "custom", "", "", false));
    QTRY_VERIFY_WITH_TIMEOUT(Fake::inMain(), kConditionWaitMs);
    // Destroying the gateway while its main runs must stop the engine and join the worker before
    // the destructor returns, as the three checks after it show.
    gw.reset();
    QCOMPARE(Fake::record().stops.load(), 1);
    QCOMPARE(Fake::record().mainsReturned.load(), 1);
    QVERIFY(!Fake::inMain());
    // What the worker queued for the dead object is dropped.
    QCoreApplication::processEvents();
    QTest::qWait(10);
}

QTEST_MAIN(TestConsoleGateway)
#include "tst_consolegateway.moc"
