// The path-MTU bisection against a scripted ping: which payloads it tries,
// what it decides, and that every probe completes exactly once whatever the
// tool does (no reply, hang, missing, repeated reports).

#include "connection/MtuProbe.h"
#include "support/WaitLimits.h"
#include "support/faketools/DebugLog.h"
#include "support/faketools/FakeRunner.h"

#include <QtTest>

using SystemTools::ToolCommand;
using SystemTools::ToolResult;

namespace {

// Returns the payload size that follows "-s", or -1 when the flag or its value is missing.
int payloadOf(const ToolCommand &c)
{
    const int i = c.arguments.indexOf(QStringLiteral("-s"));
    return i >= 0 && i + 1 < c.arguments.size() ? c.arguments.at(i + 1).toInt() : -1;
}

// What iputils ping prints for one don't-fragment request on a path that
// carries payloads up to `maxPayload`.
FakeRunner::Reply linuxPing(const ToolCommand &c, int maxPayload)
{
    // The target address is the command's last argument.
    const QString a = c.arguments.last();
    const int size = payloadOf(c);
    // Payloads up to maxPayload get a reply with exit code 0. Larger ones get exit code 1 and a
    // "message too long" error naming maxPayload + 28 as the MTU.
    if (size <= maxPayload) {
        return FakeRunner::reply(FakeRunner::exited(
            c, 0,
            QStringLiteral(
                "PING %1 (%1) %2(%3) bytes of data.\n%4 bytes from %1: icmp_seq=1 ttl=64 time=0.05 ms\n\n"
                "--- %1 ping statistics ---\n1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                "rtt min/avg/max/mdev = 0.05/0.05/0.05/0.000 ms\n")
                .arg(a)
                .arg(size)
                .arg(size + 28)
                .arg(size + 8)));
    }
    return FakeRunner::reply(FakeRunner::exited(
        c, 1,
        QStringLiteral("PING %1 (%1) %2(%3) bytes of data.\n\n--- %1 ping statistics ---\n"
                       "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n\n"
                       "ping: local error: message too long, mtu=%4\n")
            .arg(a)
            .arg(size)
            .arg(size + 28)
            .arg(maxPayload + 28)));
}

// Collects every completion in arrival order, so a second call would show up as a second entry.
struct Outcome
{
    QList<quint64> ids;
    QList<int> mtus;
};

} // namespace

class TestMtuProbe : public QObject
{
    Q_OBJECT

private slots:
    void bisection_data();
    void bisection();
    void stepCheck_data();
    void stepCheck();
    void completesOnceWhateverTheTool_data();
    void completesOnceWhateverTheTool();
    void concurrentProbesKeepTheirIds();
    void refusesAddressesThatAreNotLiterals();
    void logLinesAndStepTimeLimit_data();
    void logLinesAndStepTimeLimit();
};

void TestMtuProbe::bisection_data()
{
    QTest::addColumn<int>("maxPayload");
    QTest::addColumn<QList<int>>("payloads");
    QTest::addColumn<int>("mtu");
    // With every step passing, the payload climbs from 1336 in gaps of 68, 34, 17, 9 and 4,
    // halving each time. The decision 1496 is the best pass, 1468, plus 28, the same offset the
    // fake prints as the packet size.
    QTest::newRow("every step passes") << 100000 << QList<int>{1336, 1404, 1438, 1455, 1464, 1468} << 1496;
    // Nothing passes, so the decision falls back to 1200 + 28 = 1228, the figure the failure tests
    // below also expect.
    QTest::newRow("every step fails") << 0 << QList<int>{1336, 1267, 1233, 1216, 1207, 1203} << 1228;
    // 1336 passes, 1404 fails, 1370 passes, then 1387, 1378 and 1374 fail. After six steps the
    // best pass is 1370, so the result is 1398 even though the path would carry 1372.
    QTest::newRow("path passes up to 1372") << 1372 << QList<int>{1336, 1404, 1370, 1387, 1378, 1374} << 1398;
    // 1200 itself is never sent; the lowest step, 1203, fails, so this path reads the same as one
    // where everything fails.
    QTest::newRow("path passes up to 1200 exactly")
        << 1200 << QList<int>{1336, 1267, 1233, 1216, 1207, 1203} << 1228;
}

void TestMtuProbe::bisection()
{
    QFETCH(int, maxPayload);
    QFETCH(QList<int>, payloads);
    QFETCH(int, mtu);

    FakeRunner runner([maxPayload](const ToolCommand &c) { return linuxPing(c, maxPayload); });
    MtuProbe probe(&runner);
    Outcome out;
    // probe returns an id at once and passes the same id to the callback later, so one callback
    // can serve several probes.
    const quint64 id = probe.probe(QStringLiteral("198.51.100.20"), [&out](quint64 i, int m) {
        out.ids << i;
        out.mtus << m;
    });
    // out.ids holding only this id also shows that no second completion arrived.
    QTRY_COMPARE_WITH_TIMEOUT(out.mtus.size(), 1, kConditionWaitMs);
    QCOMPARE(out.ids, QList<quint64>{id});
    QCOMPARE(out.mtus.first(), mtu);

    QList<int> tried;
    for (const ToolCommand &c : runner.commands()) {
        QCOMPARE(c.arguments.last(), QStringLiteral("198.51.100.20"));
        tried << payloadOf(c);
    }
    // Each command targets the probed address, and the payloads, in order, must be exactly the
    // expected steps.
    QCOMPARE(tried, payloads);
    // pending() counts unfinished probes; 0 shows the finished one was removed.
    QCOMPARE(probe.pending(), 0);
}

void TestMtuProbe::stepCheck_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("success");

    const QString windowsReply = "\r\nPinging 192.0.2.1 with 1400 bytes of data:\r\n"
                                 "Reply from 192.0.2.1: bytes=1400 time=31ms TTL=57\r\n\r\n"
                                 "Ping statistics for 192.0.2.1:\r\n"
                                 "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n";
    QTest::newRow("windows reply") << 0 << windowsReply << true;
    // A reply in the text does not outweigh a failing exit code.
    QTest::newRow("windows reply, failing exit code") << 1 << windowsReply << false;
    QTest::newRow("windows needs fragmenting")
        << 1 << "Pinging 192.0.2.1 with 1472 bytes of data:\r\nPacket needs to be fragmented but DF set.\r\n"
        << false;
    QTest::newRow("windows timed out")
        << 1 << "Pinging 192.0.2.1 with 1472 bytes of data:\r\nRequest timed out.\r\n"
        << false;
    // "reply from" matches regardless of case.
    QTest::newRow("lower-case words") << 0 << "reply from 192.0.2.1: bytes=1400 time=3ms TTL=57" << true;
    // Exit code 0 and a reply are not enough when "Request timed out." also appears.
    QTest::newRow("reply and a later time-out") << 0 << windowsReply + "Request timed out.\r\n" << false;
    // A localised Windows ping has no English "Reply from": the step fails.
    QTest::newRow("persian windows reply")
        << 0
        << QString::fromUtf8("در حال ارسال پینگ به 192.0.2.1 با 1400 بایت داده:\r\n"
                             "پاسخ از 192.0.2.1: بایت=1400 زمان=31ms TTL=57\r\n")
        << false;
    // Empty output fails even with exit code 0.
    QTest::newRow("empty") << 0 << QString() << false;
}

void TestMtuProbe::stepCheck()
{
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(bool, success);
    QCOMPARE(MtuProbe::stepSucceeded(exitCode, output), success);
}

void TestMtuProbe::completesOnceWhateverTheTool_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<int>("mtu");
    QTest::newRow("tool hangs") << "hang" << 1228;
    QTest::newRow("tool missing") << "notfound" << 1228;
    QTest::newRow("tool cannot start") << "failedtostart" << 1228;
    QTest::newRow("tool crashes") << "crashed" << 1228;
    QTest::newRow("persian output") << "persian" << 1228;
    QTest::newRow("job reports twice") << "twice" << 1398;
}

void TestMtuProbe::completesOnceWhateverTheTool()
{
    QFETCH(QString, behaviour);
    QFETCH(int, mtu);

    FakeRunner runner([behaviour](const ToolCommand &c) {
        if (behaviour == QLatin1String("hang"))
            return FakeRunner::hang();
        if (behaviour == QLatin1String("notfound"))
            return FakeRunner::reply(FakeRunner::status(ToolResult::Status::NotFound));
        if (behaviour == QLatin1String("failedtostart"))
            return FakeRunner::reply(FakeRunner::status(ToolResult::Status::FailedToStart));
        if (behaviour == QLatin1String("crashed"))
            return FakeRunner::reply(FakeRunner::status(ToolResult::Status::Crashed));
        if (behaviour == QLatin1String("persian")) {
            SystemTools::ToolResult r;
            r.status = ToolResult::Status::Finished;
            r.exitCode = 0;
            r.output = QString::fromUtf8("پاسخ از 192.0.2.1: بایت=1400 زمان=31ms TTL=57\r\n");
            return FakeRunner::reply(r);
        }
        // "twice" is a normal path up to 1372 whose job reports each result two times. The extra
        // reports must neither advance the bisection nor complete the probe again, so the result
        // stays 1398.
        FakeRunner::Reply r = linuxPing(c, 1372);
        r.reportTwice = true;
        return r;
    });
    MtuProbe probe(&runner);
    // 20 ms steps let six hung pings time out quickly.
    probe.setStepTimeout(20);
    QCOMPARE(probe.stepTimeout(), 20);
    QSignalSpy steps(&probe, &MtuProbe::stepFinished);
    QSignalSpy done(&probe, &MtuProbe::finished);
    int calls = 0;
    int result = -1;
    probe.probe(QStringLiteral("192.0.2.1"), [&](quint64, int m) {
        ++calls;
        result = m;
    });
    // Every failing behaviour reads as six failed steps, hence the fallback 1228.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, kConditionWaitMs);
    QCOMPARE(result, mtu);
    // Exactly six steps and six commands: no step is retried or skipped, and no duplicate report
    // adds a step.
    QCOMPARE(steps.size(), 6);
    QCOMPARE(runner.commands().size(), 6);
    if (behaviour == QLatin1String("hang"))
        QCOMPARE(runner.jobsKilled(), 6); // each hung step was ended by the step time-out
    // Nothing more arrives later.
    QTest::qWait(60);
    // After 60 ms, three step time-outs' worth, neither the callback nor finished has fired again.
    QCOMPARE(calls, 1);
    QCOMPARE(done.size(), 1);
}

void TestMtuProbe::concurrentProbesKeepTheirIds()
{
    FakeRunner runner([](const ToolCommand &c) {
        return linuxPing(c, c.arguments.last() == QLatin1String("192.0.2.1") ? 100000 : 0);
    });
    MtuProbe probe(&runner);
    QHash<quint64, int> results;
    // insideCall stays true until both probe() calls return, so a callback run during them would
    // set completedInsideCall.
    bool insideCall = true;
    bool completedInsideCall = false;
    auto record = [&](quint64 id, int m) {
        completedInsideCall |= insideCall;
        results.insert(id, m);
    };
    const quint64 first = probe.probe(QStringLiteral("192.0.2.1"), record);
    const quint64 second = probe.probe(QStringLiteral("192.0.2.2"), record);
    insideCall = false;
    QVERIFY(first != second);
    // Both probes are outstanding at once, under distinct ids.
    QCOMPARE(probe.pending(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, kConditionWaitMs);
    // Neither completion ran inside probe(); results arrive only later.
    QVERIFY(!completedInsideCall);
    // 1496 and 1228 are the all-pass and all-fail results from the bisection rows.
    QCOMPARE(results.value(first), 1496);
    QCOMPARE(results.value(second), 1228);
}

void TestMtuProbe::refusesAddressesThatAreNotLiterals()
{
    // An option-like string and one carrying a shell separator are not address literals.
    for (const QString &address : {QStringLiteral("-f"), QStringLiteral("1.2.3.4; x")}) {
        FakeRunner runner([](const ToolCommand &c) { return linuxPing(c, 100000); });
        MtuProbe probe(&runner);
        int mtu = -1;
        probe.probe(address, [&mtu](quint64, int m) { mtu = m; });
        QTRY_VERIFY_WITH_TIMEOUT(mtu != -1, kConditionWaitMs);
        // A refused address still completes with the fallback 1228. Any command recorded is
        // invalid and does not carry the address as an argument.
        QCOMPARE(mtu, 1228);
        for (const ToolCommand &c : runner.commands()) {
            QVERIFY(!c.isValid());
            QVERIFY(!c.arguments.contains(address));
        }
    }
}

void TestMtuProbe::logLinesAndStepTimeLimit_data()
{
    QTest::addColumn<bool>("toolMissing");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("path passes up to 1372") << false
                                            << QStringList{"[MTU] Payload: 1336 success: true",
                                                           "[MTU] Payload: 1404 success: false",
                                                           "[MTU] Payload: 1370 success: true",
                                                           "[MTU] Payload: 1387 success: false",
                                                           "[MTU] Payload: 1378 success: false",
                                                           "[MTU] Payload: 1374 success: false",
                                                           "[MTU] Final decision: 1398 (best payload: 1370)"};
    // With ping missing, each of the six steps logs the runner's error before its failed-payload
    // line, and the decision falls back to 1200.
    QStringList missing;
    for (int payload : {1336, 1267, 1233, 1216, 1207, 1203})
        missing << "[MTU] Process error: NotFound"
                << QStringLiteral("[MTU] Payload: %1 success: false").arg(payload);
    missing << "[MTU] Final decision: 1228 (best payload: 1200)";
    QTest::newRow("ping missing") << true << missing;
}

void TestMtuProbe::logLinesAndStepTimeLimit()
{
    QFETCH(bool, toolMissing);
    QFETCH(QStringList, expected);

    FakeRunner runner([toolMissing](const ToolCommand &c) {
        return toolMissing ? FakeRunner::reply(FakeRunner::status(ToolResult::Status::NotFound))
                           : linuxPing(c, 1372);
    });
    MtuProbe probe(&runner);
    DebugLog log(QStringLiteral("[MTU]"));
    int mtu = -1;
    probe.probe(QStringLiteral("198.51.100.20"), [&mtu](quint64, int m) { mtu = m; });
    QTRY_VERIFY_WITH_TIMEOUT(mtu != -1, kConditionWaitMs);

    QStringList lines = log.lines();
    // The error line goes on with the runner's own reason; only its start is fixed.
    for (QString &line : lines) {
        // Sections 0 to 3 keep "[MTU] Process error: NotFound" and drop the runner's wording after
        // it.
        if (line.startsWith(QLatin1String("[MTU] Process error: ")))
            line = line.section(QLatin1Char(' '), 0, 3);
    }
    QCOMPARE(lines, expected);
    // A hung ping is ended after about three seconds unless told otherwise.
    const QList<ToolCommand> commands = runner.commands();
    QCOMPARE(commands.size(), 6);
    // Without setStepTimeout, each step's command carries a 3000 ms time-out.
    for (const ToolCommand &c : commands)
        QCOMPARE(c.timeoutMs, 3000);
}

QTEST_GUILESS_MAIN(TestMtuProbe)
#include "tst_mtuprobe.moc"
