// The DNS route check against a scripted nslookup: what counts as an answer,
// the single retry shared by failures and time-outs, the immediate failure of
// a lookup that cannot run, and the silence of a cancelled attempt.

#include "connection/DnsVerifier.h"
#include "support/WaitLimits.h"
#include "support/faketools/DebugLog.h"
#include "support/faketools/FakeRunner.h"

#include <QtTest>

using SystemTools::ToolCommand;
using SystemTools::ToolResult;

namespace {

// Linux-style reply with an answer section that carries a name line and an address line after the
// server header; mode "ok" returns it with exit code 0 and mode "exit1answer" with exit code 1.
const char *const kAnswer = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nNon-authoritative answer:\n"
                            "Name:\tdiscord.com\nAddress: 162.159.128.233\n";
// Reply with only the server header and a can't-find line, so no answer address; it is scripted
// with exit code 1.
const char *const kNxdomain =
    "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n** server can't find discord.com: NXDOMAIN\n";
// Has the answer heading but no address under it, and exits 0, so the only "Address" lines come
// from the server header and the verifier must judge by content rather than by exit code.
const char *const kNoAnswer = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nNon-authoritative answer:\n"
                              "*** Can't find discord.com: No answer\n";

// One scripted lookup: "ok", "nxdomain", "noanswer", "exit1answer", "hang",
// "notfound", "failedtostart", "crashed".
FakeRunner::Reply scripted(const ToolCommand &c, const QString &what)
{
    // Modes are tested in turn; any word not listed, "crashed" included, falls through to a
    // Crashed status.
    if (what == QLatin1String("ok"))
        return FakeRunner::reply(FakeRunner::exited(c, 0, QString::fromLatin1(kAnswer)));
    if (what == QLatin1String("nxdomain"))
        return FakeRunner::reply(FakeRunner::exited(c, 1, QString::fromLatin1(kNxdomain)));
    if (what == QLatin1String("noanswer"))
        return FakeRunner::reply(FakeRunner::exited(c, 0, QString::fromLatin1(kNoAnswer)));
    if (what == QLatin1String("exit1answer"))
        return FakeRunner::reply(FakeRunner::exited(c, 1, QString::fromLatin1(kAnswer)));
    // A hung job never replies, so only the verifier's own lookup time limit can end it.
    if (what == QLatin1String("hang"))
        return FakeRunner::hang();
    // These two statuses carry no process output; outcomes_data expects just one lookup for each,
    // so they fail without the retry.
    if (what == QLatin1String("notfound"))
        return FakeRunner::reply(FakeRunner::status(ToolResult::Status::NotFound));
    if (what == QLatin1String("failedtostart"))
        return FakeRunner::reply(FakeRunner::status(ToolResult::Status::FailedToStart));
    return FakeRunner::reply(FakeRunner::status(ToolResult::Status::Crashed));
}

// Holds a fake runner and a verifier wired to it: the runner's lambda counts each lookup and picks
// its scripted reply by index, and both verifier signals are logged into outcomes and messages.
struct Fixture
{
    // The members are initialised in declaration order, so calls and tunnelRunning exist before
    // runner, and runner exists before verifier receives its address.
    explicit Fixture(const QStringList &lookups)
        : runner([this, lookups](const ToolCommand &c) {
              // Post-increment gives a zero-based index, so the first lookup reads lookups[0] and
              // the retry reads lookups[1].
              const int n = calls++;
              // Past the end value() repeats the last mode, so {"hang"} scripts two hangs; the
              // list must not be empty, because last() needs an element.
              return scripted(c, lookups.value(n, lookups.last()));
          }),
          verifier(
              &runner, [this] { return tunnelRunning; }, DnsVerifier::chatDomain())
    {
        // Judging by lookupCommand and timeLimitAndRetryDelay, the pair is a lookup time limit
        // then a retry delay: 40 ms and 10 ms keep the hang rows short.
        verifier.setIntervals({40, 10});
        // A success is recorded as the word "verified", so both kinds of outcome can be compared
        // in one list.
        QObject::connect(&verifier, &DnsVerifier::verified,
                         [this] { outcomes << QStringLiteral("verified"); });
        // The reason goes to outcomes and the user-facing text to messages, so each can be checked
        // on its own.
        QObject::connect(&verifier, &DnsVerifier::failed,
                         [this](const QString &reason, const QString &message) {
                             outcomes << reason;
                             messages << message;
                         });
    }
    // Counted when the runner is called, before any reply, so a hung lookup still counts.
    int calls = 0;
    // Read through the lambda each time the verifier asks, so a test can change it halfway through
    // a run.
    bool tunnelRunning = true;
    FakeRunner runner;
    DnsVerifier verifier;
    QStringList outcomes;
    QStringList messages;
};

} // namespace

class TestDnsVerifier : public QObject
{
    Q_OBJECT

private slots:
    void answerCheck_data();
    void answerCheck();
    void outcomes_data();
    void outcomes();
    void lookupCommand();
    void tunnelNotRunning();
    void cancelIsSilent_data();
    void cancelIsSilent();
    void logLines_data();
    void logLines();
    void timeLimitAndRetryDelay();
};

// Each row feeds lookupSucceeded an exit code and an nslookup text; both must agree for a pass.
void TestDnsVerifier::answerCheck_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("ok");

    // CRLF output with the plural "Addresses:" label and a second address on a continuation line.
    const QString windows =
        "Server:  dns.example\r\nAddress:  192.0.2.53\r\n\r\nNon-authoritative answer:\r\n"
        "Name:    discord.com\r\nAddresses:  162.159.128.233\r\n          162.159.135.232\r\n";
    QTest::newRow("windows answer, two addresses") << 0 << windows << true;
    // The same text with exit code 1 fails, so a non-zero exit rejects even a reply that carries
    // addresses.
    QTest::newRow("windows answer, failing exit code") << 1 << windows << false;
    // A time-out notice ahead of a full answer still fails, even with exit code 0.
    QTest::newRow("windows timed out despite an address")
        << 0 << "DNS request timed out.\r\n    timeout was 2 seconds.\r\n" + windows << false;
    // Exit code 0 alone is not enough: the not-found line and the lack of an answer address
    // decide.
    QTest::newRow("windows non-existent domain")
        << 0
        << "Server:  dns.example\r\nAddress:  192.0.2.53\r\n\r\n*** dns.example can't find discord.com: "
           "Non-existent domain\r\n"
        << false;
    // There is no answer heading here, yet it passes, so a name line followed by an address is
    // enough.
    QTest::newRow("windows single address") << 0
                                            << "Server:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\nName:    "
                                               "discord.com\r\nAddress:  162.159.128.233\r\n"
                                            << true;
    // The Linux texts go through SystemTools::normalizeNslookupOutput before the check.
    QTest::newRow("linux answer") << 0 << SystemTools::normalizeNslookupOutput(QString::fromLatin1(kAnswer))
                                  << true;
    // Only the server header says "Address": no answer.
    QTest::newRow("linux no answer") << 0
                                     << SystemTools::normalizeNslookupOutput(QString::fromLatin1(kNoAnswer))
                                     << false;
    QTest::newRow("linux nxdomain") << 1
                                    << SystemTools::normalizeNslookupOutput(QString::fromLatin1(kNxdomain))
                                    << false;
    // An address label with nothing after it does not count as an address.
    QTest::newRow("name with empty address") << 0 << "Name:    discord.com\nAddress:\n" << false;
}

void TestDnsVerifier::answerCheck()
{
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(bool, ok);
    QCOMPARE(DnsVerifier::lookupSucceeded(exitCode, output), ok);
}

// lookupsRun is the exact number of lookups expected to run, retry included.
void TestDnsVerifier::outcomes_data()
{
    QTest::addColumn<QStringList>("lookups");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("lookupsRun");

    QTest::newRow("answer") << QStringList{"ok"} << "verified" << 1;
    QTest::newRow("failure then answer") << QStringList{"nxdomain", "ok"} << "verified" << 2;
    QTest::newRow("time-out then answer") << QStringList{"hang", "ok"} << "verified" << 2;
    QTest::newRow("two failures") << QStringList{"nxdomain", "nxdomain"} << "DNS verification failed" << 2;
    // One mode is enough: the fixture repeats it for the retry, which gives two lookups.
    QTest::newRow("answer without address twice")
        << QStringList{"noanswer"} << "DNS verification failed" << 2;
    QTest::newRow("exit code 1 with an address")
        << QStringList{"exit1answer"} << "DNS verification failed" << 2;
    QTest::newRow("two time-outs") << QStringList{"hang"} << "DNS verification timeout" << 2;
    // The reason follows the last attempt: a failure followed by a time-out reports the time-out,
    // and the next row reports the reverse.
    QTest::newRow("failure then time-out")
        << QStringList{"nxdomain", "hang"} << "DNS verification timeout" << 2;
    QTest::newRow("time-out then failure")
        << QStringList{"hang", "crashed"} << "DNS verification failed" << 2;
    // A missing tool fails at once, with no retry, so only one lookup runs.
    QTest::newRow("tool missing") << QStringList{"notfound"} << "DNS verification failed" << 1;
    QTest::newRow("tool cannot start") << QStringList{"failedtostart"} << "DNS verification failed" << 1;
}

void TestDnsVerifier::outcomes()
{
    QFETCH(QStringList, lookups);
    QFETCH(QString, outcome);
    QFETCH(int, lookupsRun);

    Fixture f(lookups);
    f.verifier.verify();
    // kConditionWaitMs comes from support/WaitLimits.h.
    QTRY_COMPARE_WITH_TIMEOUT(f.outcomes.size(), 1, kConditionWaitMs);
    QCOMPARE(f.outcomes.first(), outcome);
    // Every failure reason shows the user the same message.
    if (outcome != QLatin1String("verified"))
        QCOMPARE(f.messages.first(), QStringLiteral("Connection failed. Please try another server."));
    QCOMPARE(f.verifier.isVerified(), outcome == QLatin1String("verified"));
    QCOMPARE(f.verifier.isFinished(), true);
    // Exactly one outcome, and no further lookups once decided.
    QTest::qWait(100);
    QCOMPARE(f.outcomes.size(), 1);
    QCOMPARE(f.calls, lookupsRun);
    // Calling verify() again after an outcome starts no new lookup, so calls stays the same.
    f.verifier.verify();
    QTest::qWait(20);
    QCOMPARE(f.calls, lookupsRun);
}

void TestDnsVerifier::lookupCommand()
{
    Fixture f({"ok"});
    // Port 5353 is turned into "-port=5353", and the server address goes last, after the domain.
    f.verifier.setServer(QStringLiteral("127.0.0.1"), 5353);
    f.verifier.setIntervals({4000, 600});
    f.verifier.verify();
    QTRY_COMPARE_WITH_TIMEOUT(f.outcomes.size(), 1, kConditionWaitMs);
    const QList<ToolCommand> commands = f.runner.commands();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().program, QStringLiteral("nslookup"));
    QCOMPARE(commands.first().arguments, (QStringList{"-port=5353", "discord.com", "127.0.0.1"}));
    // timeoutMs carries the first interval given to setIntervals.
    QCOMPARE(commands.first().timeoutMs, 4000);
}

void TestDnsVerifier::tunnelNotRunning()
{
    {
        // With the tunnel down, verify() fails straight away: the outcome is compared with no
        // wait, and no lookup runs.
        Fixture f({"ok"});
        f.tunnelRunning = false;
        f.verifier.verify();
        QCOMPARE(f.outcomes, QStringList{"Tunnel is not running"});
        QCOMPARE(f.calls, 0);
    }
    {
        // The tunnel dies between the first lookup and its retry.
        Fixture f({"nxdomain", "ok"});
        f.verifier.verify();
        QTRY_COMPARE_WITH_TIMEOUT(f.calls, 1, kConditionWaitMs);
        // This is changed during the 10 ms retry delay; the verifier asks again before the retry,
        // so the reason is the tunnel rather than DNS, and calls stays 1.
        f.tunnelRunning = false;
        QTRY_COMPARE_WITH_TIMEOUT(f.outcomes, QStringList{"Tunnel is not running"}, kConditionWaitMs);
        QCOMPARE(f.calls, 1);
    }
}

void TestDnsVerifier::cancelIsSilent_data()
{
    QTest::addColumn<QStringList>("lookups");
    QTest::addColumn<int>("cancelAfterCalls");
    // One row cancels a lookup that is still running; the other cancels between the failed first
    // lookup and its retry.
    QTest::newRow("during the lookup") << QStringList{"hang"} << 1;
    QTest::newRow("during the retry delay") << QStringList{"nxdomain", "ok"} << 1;
}

void TestDnsVerifier::cancelIsSilent()
{
    QFETCH(QStringList, lookups);
    QFETCH(int, cancelAfterCalls);

    Fixture f(lookups);
    // A 10000 ms limit keeps the hang from timing out before the cancel, and the 50 ms delay is
    // short enough to wait out.
    f.verifier.setIntervals({10000, 50});
    f.verifier.verify();
    QTRY_COMPARE_WITH_TIMEOUT(f.calls, cancelAfterCalls, kConditionWaitMs);
    // When retriesUsed reaches 1 the verifier is waiting out the retry delay, which is the point
    // to cancel in.
    if (lookups.first() == QLatin1String("nxdomain"))
        QTRY_COMPARE_WITH_TIMEOUT(f.verifier.retriesUsed(), 1, kConditionWaitMs);
    f.verifier.cancel();
    QVERIFY(f.verifier.isCancelled());
    // 150 ms is longer than the 50 ms delay, so a retry that was not stopped would have raised
    // calls.
    QTest::qWait(150);
    QVERIFY(f.outcomes.isEmpty());
    QCOMPARE(f.calls, cancelAfterCalls);
    QVERIFY(!f.verifier.isBusy());
    // Cancelling a running lookup kills its job exactly once.
    if (lookups.first() == QLatin1String("hang"))
        QCOMPARE(f.runner.jobsKilled(), 1);
}

void TestDnsVerifier::logLines_data()
{
    QTest::addColumn<QStringList>("lookups");
    QTest::addColumn<QStringList>("expected");
    // Each lookup logs this start line, then "ok: true/false" or "timeout"; a "retry..." line
    // comes before the second start.
    const QString start = QStringLiteral("[Verify] DNS nslookup: discord.com");
    QTest::newRow("answer") << QStringList{"ok"} << QStringList{start, "[Verify] DNS ok: true"};
    QTest::newRow("failure then answer")
        << QStringList{"nxdomain", "ok"}
        << QStringList{start, "[Verify] DNS ok: false", "[Verify] DNS retry...", start,
                       "[Verify] DNS ok: true"};
    QTest::newRow("two time-outs") << QStringList{"hang"}
                                   << QStringList{start, "[Verify] DNS timeout", "[Verify] DNS retry...",
                                                  start, "[Verify] DNS timeout"};
}

void TestDnsVerifier::logLines()
{
    QFETCH(QStringList, lookups);
    QFETCH(QStringList, expected);
    Fixture f(lookups);
    // The capture is created before verify(), so it holds every line from the first start line on.
    DebugLog log(QStringLiteral("[Verify]"));
    f.verifier.verify();
    QTRY_COMPARE_WITH_TIMEOUT(f.outcomes.size(), 1, kConditionWaitMs);
    QCOMPARE(log.lines(), expected);
}

void TestDnsVerifier::timeLimitAndRetryDelay()
{
    // Without intervals of its own a lookup may take 4000 ms and the retry
    // waits 600 ms; the retry below waits the delay it was given.
    QCOMPARE(DnsVerifier::Intervals().retryDelayMs, 600);
    QElapsedTimer clock;
    QList<qint64> startedAt;
    // The first lookup the runner sees fails and every later one answers; the runner is shared by
    // both verifiers, and startedAt is cleared in between.
    FakeRunner runner([&](const ToolCommand &c) {
        startedAt << clock.elapsed();
        return scripted(c, startedAt.size() == 1 ? QStringLiteral("nxdomain") : QStringLiteral("ok"));
    });
    // No setIntervals call, so this verifier runs on its default intervals.
    DnsVerifier verifier(
        &runner, [] { return true; }, DnsVerifier::chatDomain());
    QSignalSpy verified(&verifier, &DnsVerifier::verified);
    clock.start();
    verifier.verify();
    QTRY_COMPARE_WITH_TIMEOUT(startedAt.size(), 1, kConditionWaitMs);
    // With no intervals of its own, the lookup's limit is 4000 ms.
    QCOMPARE(runner.commands().first().timeoutMs, 4000);
    verifier.cancel(); // no real 600 ms wait here

    startedAt.clear();
    DnsVerifier quick(
        &runner, [] { return true; }, DnsVerifier::chatDomain());
    // The retry delay of 200 ms is the gap measured below.
    quick.setIntervals({4000, 200});
    QSignalSpy quickVerified(&quick, &DnsVerifier::verified);
    clock.restart();
    quick.verify();
    QTRY_COMPARE_WITH_TIMEOUT(quickVerified.size(), 1, kConditionWaitMs);
    QCOMPARE(startedAt.size(), 2);
    // The retry's timer is a coarse one (QTimer's default), which may fire up
    // to 5 % early, and both readings are whole milliseconds.
    const qint64 leastGap = 200 * 95 / 100 - 1;
    QVERIFY2(startedAt.at(1) - startedAt.at(0) >= leastGap,
             qPrintable(QString::number(startedAt.at(1) - startedAt.at(0))));
    // The first verifier was cancelled after its failed lookup, so even though the runner answers
    // later lookups, it never reports success.
    QCOMPARE(verified.size(), 0);
}

QTEST_GUILESS_MAIN(TestDnsVerifier)
#include "tst_dnsverifier.moc"
