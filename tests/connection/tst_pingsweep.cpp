// The ping sweep: what a ping run reads as, which relays are pinged and
// written, how many run at once, and when `finished()` comes.

#include "connection/PingSweep.h"
#include "services/ServiceClient.h"
#include "support/MachineStall.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/faketools/FakeRunner.h"

#include <QtTest>

#include <memory>

using SystemTools::ToolCommand;
using SystemTools::ToolResult;

namespace {

// Fast enough for tests, slow enough that a ping of a few ms ends inside the animation.
PingSweepIntervals fastIntervals()
{
    // fallbackMs is how long the sweep waits for the relay list before running its animation with
    // kFallbackTotal: emptyListFinishesAfterFallbackAnimation expects a finish no earlier than it,
    // and lateListRestartsAnimation delays the list by fallbackMs + 50 so that it arrives after
    // the fallback.
    PingSweepIntervals i;
    i.fallbackMs = 150;
    // One animation lasts kAnimationSteps * tickMs, and finishDelayMs more passes before
    // finished(); finishedTiming's slow row (260 ms) relies on a ping outliving that sum.
    i.tickMs = 2;
    i.finishDelayMs = 40;
    // A ping still running after killMs is killed; stuckAndDoubleReportedPings expects the finish
    // no earlier than this.
    i.killMs = 300;
    i.regionDotMs = 5;
    return i;
}

// Builds one relay entry of the list the fake service serves; a null status leaves the "status"
// key out, which is how fileHoldsQueuedRelaysOnly shows that a relay without a status is still
// pinged.
QJsonObject relay(const QJsonValue &id, const QJsonValue &ip,
                  const QString &status = QStringLiteral("active"),
                  const QString &name = QStringLiteral("Relay"))
{
    QJsonObject o{{"id", id}, {"ip_address", ip}, {"name", name}};
    // Only a null QString omits the key; an empty one would still be inserted as "".
    if (!status.isNull())
        o.insert("status", status);
    return o;
}

// A ping that answered after `ms` of tool time with `times` replies.
FakeRunner::Reply answered(const ToolCommand &command, const QStringList &times, int delayMs = 1)
{
    // Exit code 0 with Linux-style ping text for the address the command targets (its last
    // argument), delivered after delayMs of tool time.
    return FakeRunner::reply(
        FakeRunner::exited(command, 0, FakeRunner::linuxPingText(command.arguments.last(), times)), delayMs);
}

// The fake service, temp dir and fake runner are declared before client and sweep, so members are
// destroyed in reverse order and the sweep goes first, before anything it uses.
struct Rig
{
    FakeService service;
    QTemporaryDir dir;
    FakeRunner runner;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<PingSweep> sweep;
    QString path;
    // Counts every finished() emission, so a test can catch a second one.
    int finishedCount = 0;
    QElapsedTimer clock;
    // Stays -1 until finished(); otherwise ms since clock.start() in run().
    qint64 finishedAt = -1;
    // Taken on MachineStall's clock so that MachineStall::judge can weigh the finish time against
    // stalls of the machine.
    MachineStall::Clock::time_point startedAt, endedAt;

    Rig()
    {
        // Must listen first: the client's config reads service.origin().
        service.listen();
        client = std::make_unique<ServiceClient>(
            ServiceConfig(service.origin(), service.origin(), service.origin()),
            [] { return ServiceApi::Credentials{}; });
        // The "data" subdirectory does not exist in a fresh temp dir; unusableListEndsAtOnce
        // creates it before writing an old file.
        path = dir.filePath("data/server_pings.json");
        sweep = std::make_unique<PingSweep>(client.get(), &runner, path, fastIntervals());
        // sweep.get() as context ties the connection's lifetime to the sweep.
        QObject::connect(sweep.get(), &PingSweep::finished, sweep.get(), [this] {
            ++finishedCount;
            finishedAt = clock.elapsed();
            endedAt = MachineStall::Clock::now();
        });
    }
    void run()
    {
        MachineStall::start();
        clock.start();
        startedAt = MachineStall::Clock::now();
        sweep->start();
        // Blocks in the event loop until the first finished() or kConditionWaitMs.
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, kConditionWaitMs);
    }
    QJsonObject file() const
    {
        QFile f(path);
        // An unopenable or missing file reads as an empty object, as does text that is not a JSON
        // object.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
    QStringList pinged() const
    {
        QStringList ips;
        for (const ToolCommand &c : runner.commands())
            ips << c.arguments.last();
        return ips;
    }
};

} // namespace

class TestPingSweep : public QObject
{
    Q_OBJECT

private slots:
    void replyTimes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<int>("expected");
        // 23 + 24 + 26 = 73, / 3 = 24.33, read as 24.
        QTest::newRow("mean") << 0 << QStringList{"23", "24", "26"} << 24;
        // A mean below 1 ms reports 1, not 0.
        QTest::newRow("all below 1 ms") << 0 << QStringList{"0.041", "0.052", "0.060"} << 1;
        // 0 is read as 1, so (1 + 4) / 2 = 2.5, rounded up to 3.
        QTest::newRow("0 counts as 1, half rounds up") << 0 << QStringList{"0", "4"} << 3;
        QTest::newRow("no reply") << 1 << QStringList{} << -1;
        QTest::newRow("non-zero exit ignores replies") << 1 << QStringList{"20"} << -1;
    }
    void replyTimes()
    {
        QFETCH(int, exitCode);
        QFETCH(QStringList, times);
        QFETCH(int, expected);
        // The same command shape the sweep sends, so the fake text matches what pingFromResult
        // parses.
        const ToolCommand command = SystemTools::sweepPingCommand(QStringLiteral("127.0.0.5"));
        QCOMPARE(PingSweep::pingFromResult(
                     FakeRunner::exited(command, exitCode, FakeRunner::linuxPingText("127.0.0.5", times))),
                 expected);
        // A crashed run is -1 whatever the row.
        QCOMPARE(PingSweep::pingFromResult(FakeRunner::status(ToolResult::Status::Crashed)), -1);
    }

    // Reply times as the tool's text gives them, the absurd ones included: a
    // time beyond the int range is not a reading, and no sum overflows.
    void replyTimesOfAnyText_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("expected");
        // Builds lines of the "Reply from … time=…ms" form; each row gives the "=" or "<" part
        // itself.
        const auto replies = [](const QStringList &times) {
            QString text;
            for (const QString &t : times)
                text += QStringLiteral("Reply from 127.0.0.5: bytes=32 time%1ms TTL=64\n").arg(t);
            return text;
        };
        QTest::newRow("largest times")
            << replies({"=2147483647", "=2147483647", "=2147483647"}) << 2147483647;
        // "<1" counts as 1: (2147483647 + 1) / 2 = 1073741824, a sum that has passed the int range
        // yet still gives a valid mean.
        QTest::newRow("largest and smallest") << replies({"=2147483647", "<1"}) << 1073741824;
        // INT_MAX + 1 is dropped as a reading; with nothing left the result is -1.
        QTest::newRow("time past the int range") << replies({"=2147483648"}) << -1;
        // Each time is the largest 64-bit value and beyond int, so both are dropped and the result
        // is -1.
        QTest::newRow("times that overflow a sum")
            << replies({"=9223372036854775807", "=9223372036854775807"}) << -1;
        // The overlong number is dropped alone; the mean of what remains is 20.
        QTest::newRow("digits beyond 64 bits beside a real time")
            << replies({"=20", "=99999999999999999999999"}) << 20;
        // The digit count alone does not reject a time: the value 30 is what counts.
        QTest::newRow("leading zeros") << replies({"=0000000000000000000000000000030"}) << 30;
    }
    void replyTimesOfAnyText()
    {
        QFETCH(QString, output);
        QFETCH(int, expected);
        QCOMPARE(PingSweep::meanReplyTime(output), expected);
    }

    // Which relays are pinged and what the file holds.
    void fileHoldsQueuedRelaysOnly()
    {
        Rig rig;
        // Only "b" and "a" reach the tool: "m" is in maintenance, "noip" has a null address, 7 has
        // a numeric id, "n" a numeric address, "x" is not dotted-quad, and the string is not an
        // object.
        rig.service.setServers(QJsonArray{
            relay("b", "127.0.0.2", "active", " Bee "),
            relay("a", "127.0.0.1", QString(), "Ay"),
            relay("m", "127.0.0.3", "maintenance"),
            relay("noip", QJsonValue()),
            relay(7, "127.0.0.4"),
            relay("n", 127),
            relay("x", "127.1"),
            QJsonValue("not an object"),
        });
        rig.runner.setScript([](const ToolCommand &c) {
            return answered(c, c.arguments.last() == "127.0.0.1" ? QStringList{"35"} : QStringList{"9"});
        });
        rig.run();

        // Pinged in list order, not id order.
        QCOMPARE(rig.pinged(), (QStringList{"127.0.0.2", "127.0.0.1"}));
        const QJsonObject file = rig.file();
        QVERIFY(file.value("updated_at").toString().endsWith('Z'));
        const QJsonObject servers = file.value("servers").toObject();
        // QJsonObject::keys() is always sorted, so the write order is checked on the raw bytes
        // further down.
        QCOMPARE(servers.keys(), (QStringList{"a", "b", "x"}));
        QCOMPARE(servers.value("a").toObject(),
                 (QJsonObject{{"ping", 35}, {"ip", "127.0.0.1"}, {"name", "Ay"}}));
        QCOMPARE(servers.value("b").toObject(),
                 (QJsonObject{{"ping", 9}, {"ip", "127.0.0.2"}, {"name", "Bee"}}));
        // Not an IPv4 literal: never handed to the tool, unknown.
        QCOMPARE(servers.value("x").toObject().value("ping").toInt(), -1);
        // The list request carries no token.
        QVERIFY(!rig.service.lastRequest("/api/servers").hasHeader("Authorization"));
        // Members come out sorted by id.
        QFile f(rig.path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.indexOf("\"a\"") < raw.indexOf("\"b\""));
        // The write leaves no ".part" file behind.
        QVERIFY(!QFile::exists(rig.path + ".part"));
    }

    void atMostFourAtOnce()
    {
        Rig rig;
        QJsonArray list;
        for (int i = 1; i <= 9; ++i)
            list << relay(QString::number(i), QStringLiteral("127.0.0.%1").arg(i));
        rig.service.setServers(list);
        // 20 ms per ping keeps runs overlapping long enough for the 1 ms sampling below to see the
        // peak.
        rig.runner.setScript([](const ToolCommand &c) { return answered(c, {"5"}, 20); });
        int peak = 0;
        QTimer probe;
        // probe is declared after rig and destroyed first, so the capture of rig stays valid while
        // the timer lives.
        QObject::connect(&probe, &QTimer::timeout, [&] { peak = qMax(peak, rig.sweep->runningPings()); });
        probe.start(1);
        rig.run();
        // The peak must reach kMaxConcurrent exactly: nine relays are more than enough to fill
        // every slot.
        QCOMPARE(peak, PingSweep::kMaxConcurrent);
        QCOMPARE(rig.runner.commands().size(), 9);
        QCOMPARE(rig.file().value("servers").toObject().size(), 9);
    }

    // When `finished()` comes: after the animation and its pause, or at a later last ping.
    void finishedTiming_data()
    {
        QTest::addColumn<int>("pingMs");
        QTest::newRow("pings end early") << 1;
        QTest::newRow("last ping ends after the animation") << 260;
    }
    void finishedTiming()
    {
        QFETCH(int, pingMs);
        Rig rig;
        rig.service.setServers(QJsonArray{relay("a", "127.0.0.1")});
        rig.runner.setScript([pingMs](const ToolCommand &c) { return answered(c, {"5"}, pingMs); });
        QList<int> percents;
        QObject::connect(rig.sweep.get(), &PingSweep::progress,
                         [&](int, int, int percent) { percents << percent; });
        rig.run();
        const PingSweepIntervals i = fastIntervals();
        QVERIFY(percents.contains(100));
        QVERIFY(rig.finishedAt >=
                qMax<qint64>(PingSweep::kAnimationSteps * i.tickMs + i.finishDelayMs, pingMs));
        QVERIFY(QFile::exists(rig.path));
        // Waits past fallbackMs to show that the fallback timer brings no second finished().
        QTest::qWait(i.fallbackMs + 100);
        QCOMPARE(rig.finishedCount, 1);
    }

    // A list that cannot be used ends the analysis at once and leaves the old file.
    void unusableListEndsAtOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("{}");
        QTest::newRow("no servers array") << 200 << QByteArray("{\"servers\":{}}");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
    }
    void unusableListEndsAtOnce()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig rig;
        FakeReply reply;
        reply.status = status;
        reply.body = body;
        rig.service.script("GET", "/api/servers", reply);
        // Creates the missing "data" directory so the old file can be written where the sweep
        // would write.
        QDir().mkpath(QFileInfo(rig.path).absolutePath());
        QFile old(rig.path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        rig.run();
        // The finish is judged against fallbackMs, so the sweep must not wait for the fallback
        // animation.
        const MachineStall::Verdict ended = MachineStall::judge(
            "the analysis took", fastIntervals().fallbackMs, rig.startedAt, rig.endedAt, rig.finishedAt);
        QVERIFY2(ended.ok(), qPrintable(ended.message()));
        // No ping runs for an unusable list.
        QVERIFY(rig.runner.commands().isEmpty());
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The old file keeps its bytes.
        QCOMPARE(old.readAll(), QByteArray("old"));
    }

    void emptyListFinishesAfterFallbackAnimation()
    {
        Rig rig;
        rig.service.setServers(QJsonArray());
        QList<int> totals;
        QObject::connect(rig.sweep.get(), &PingSweep::progress,
                         [&](int, int total, int) { totals << total; });
        rig.run();
        const PingSweepIntervals i = fastIntervals();
        // An empty list still waits out the fallback, then the full animation and its pause.
        QVERIFY(rig.finishedAt >= i.fallbackMs + PingSweep::kAnimationSteps * i.tickMs + i.finishDelayMs);
        QCOMPARE(totals.last(), PingSweep::kFallbackTotal);
        // With no relays nothing is written, not even an empty file.
        QVERIFY(!QFile::exists(rig.path));
    }

    // A list later than the fallback restarts the animation with the real total.
    void lateListRestartsAnimation()
    {
        Rig rig;
        rig.service.setServers(QJsonArray{relay("a", "127.0.0.1"), relay("b", "127.0.0.2")});
        FakeReply reply;
        // Same list as setServers, only delayed past fallbackMs.
        reply.body = QJsonDocument(QJsonObject{{"servers", rig.service.servers()}}).toJson();
        reply.delayMs = fastIntervals().fallbackMs + 50;
        rig.service.script("GET", "/api/servers", reply);
        rig.runner.setScript([](const ToolCommand &c) { return answered(c, {"5"}); });
        QList<int> totals;
        int animations = 0;
        QObject::connect(rig.sweep.get(), &PingSweep::progress, [&](int, int total, int percent) {
            // Only the first progress of each animation (percent 0) is recorded, to see each total
            // once.
            if (percent == 0)
                totals << total;
        });
        QObject::connect(rig.sweep.get(), &PingSweep::animationStarted, [&] { ++animations; });
        rig.run();
        // One fallback animation, then one restarted with the real total of 2.
        QCOMPARE(animations, 2);
        QVERIFY(totals.indexOf(PingSweep::kFallbackTotal) >= 0);
        QCOMPARE(totals.last(), 2);
        QCOMPARE(rig.file().value("servers").toObject().size(), 2);
    }

    // A ping that hangs is killed and counts unknown; a run reporting twice counts once.
    void stuckAndDoubleReportedPings()
    {
        Rig rig;
        rig.service.setServers(QJsonArray{relay("a", "127.0.0.1"), relay("b", "127.0.0.2")});
        rig.runner.setScript([](const ToolCommand &c) {
            // Relay "a" hangs until killed; relay "b" reports its result twice.
            if (c.arguments.last() == "127.0.0.1")
                return FakeRunner::hang();
            FakeRunner::Reply r = answered(c, {"12"});
            r.reportTwice = true;
            return r;
        });
        rig.run();
        QVERIFY(rig.finishedAt >= fastIntervals().killMs);
        QCOMPARE(rig.runner.jobsKilled(), 1);
        const QJsonObject servers = rig.file().value("servers").toObject();
        QCOMPARE(servers.value("a").toObject().value("ping").toInt(), -1);
        // The double report still counts once, and run() already waited for a single finished().
        QCOMPARE(servers.value("b").toObject().value("ping").toInt(), 12);
    }

    // A second analysis ignores what the first still has running.
    void newAnalysisIgnoresEarlierPings()
    {
        Rig rig;
        rig.service.setServers(QJsonArray{relay("a", "127.0.0.1")});
        int calls = 0;
        // The first run answers 99 after 60 ms, the second 7 after 120 ms, so the first result
        // lands while the second analysis is running.
        rig.runner.setScript([&calls](const ToolCommand &c) {
            ++calls;
            return calls == 1 ? answered(c, {"99"}, 60) : answered(c, {"7"}, 120);
        });
        // run() is not used because start() must be called twice.
        rig.clock.start();
        rig.sweep->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.runner.commands().size(), 1, kConditionWaitMs);
        rig.sweep->start();
        QTRY_COMPARE_WITH_TIMEOUT(rig.finishedCount, 1, kConditionWaitMs);
        // The file holds the second run's 7; the earlier run's 99 was ignored.
        QCOMPARE(rig.file().value("servers").toObject().value("a").toObject().value("ping").toInt(), 7);
    }
};

QTEST_MAIN(TestPingSweep)
#include "tst_pingsweep.moc"
