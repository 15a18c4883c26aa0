// The link opener: which ends of the desktop's opener count as an address
// opened, through a scripted runner; then the real runner with the fake
// xdg-open on PATH, as the client starts it.

#include "platform/LinkOpener.h"
#include "support/WaitLimits.h"
#include "support/faketools/FakeRunner.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using SystemTools::ToolResult;

namespace {

const QUrl kSite(QStringLiteral("https://www.quorlix.test/register?utm_source=app&x=a%20b"));

ToolResult ended(ToolResult::Status status, int exitCode = -1)
{
    ToolResult result;
    result.status = status;
    result.exitCode = exitCode;
    return result;
}

} // namespace

class TestLinkOpener : public QObject
{
    Q_OBJECT

private slots:
    void onlyWebAddressesReachTheOpener_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("runs");
        QTest::newRow("https page with a query") << kSite.toString() << true;
        QTest::newRow("http origin") << "http://127.0.0.1:9" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.test/" << true;
        QTest::newRow("a local file") << "file:///etc/passwd" << false;
        QTest::newRow("a script") << "javascript:alert(1)" << false;
        QTest::newRow("an option") << "--manual" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyWebAddressesReachTheOpener()
    {
        QFETCH(QString, url);
        QFETCH(bool, runs);
        const SystemTools::ToolCommand command = LinkOpener::command(QUrl(url));
        QCOMPARE(command.isValid(), runs);
        QCOMPARE(command.program, QStringLiteral("xdg-open"));
        QVERIFY(command.userSession);
        if (runs) {
            QCOMPARE(command.arguments.size(), 1);
            QVERIFY(command.arguments.first().startsWith(QLatin1String("http"), Qt::CaseInsensitive));
            QCOMPARE(QUrl(command.arguments.first()), QUrl(url));
        }
    }

    // How the opener ends decides; an opener still running at the settle
    // time (a browser run in the foreground) has opened, whatever follows.
    void howTheOpenerEndsDecides_data()
    {
        QTest::addColumn<ToolResult>("result");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("settleMs");
        QTest::addColumn<bool>("opened");
        QTest::newRow("handed on") << ended(ToolResult::Status::Finished, 0) << 0 << 60000 << true;
        QTest::newRow("no application for it")
            << ended(ToolResult::Status::Finished, 3) << 0 << 60000 << false;
        QTest::newRow("the application failed")
            << ended(ToolResult::Status::Finished, 4) << 0 << 60000 << false;
        QTest::newRow("no opener installed") << ended(ToolResult::Status::NotFound) << 0 << 60000 << false;
        QTest::newRow("opener cannot start")
            << ended(ToolResult::Status::FailedToStart) << 0 << 60000 << false;
        QTest::newRow("opener crashed") << ended(ToolResult::Status::Crashed) << 0 << 60000 << false;
        QTest::newRow("browser closed with an error long after")
            << ended(ToolResult::Status::Finished, 1) << 400 << 1 << true;
    }
    void howTheOpenerEndsDecides()
    {
        QFETCH(ToolResult, result);
        QFETCH(int, delayMs);
        QFETCH(int, settleMs);
        QFETCH(bool, opened);
        FakeRunner runner([&](const SystemTools::ToolCommand &) {
            FakeRunner::Reply reply;
            reply.result = result;
            reply.delayMs = delayMs;
            reply.reportTwice = true;
            return reply;
        });
        LinkOpener opener(&runner, settleMs);
        QSignalSpy decided(&opener, &LinkOpener::decided);
        QObject context;
        int notOpened = 0;
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                                   "^\\[Links\\] the desktop's opener did not open "
                                                   "https://www.quorlix.test/register - ")));
        opener.open(kSite, &context, [&notOpened] { ++notOpened; });
        // Never answered inside the call.
        QCOMPARE(decided.size(), 0);
        QCOMPARE(runner.commands().size(), 1);
        QCOMPARE(runner.commands().first().arguments, QStringList{kSite.toString(QUrl::FullyEncoded)});
        QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, kConditionWaitMs);
        QCOMPARE(decided.first().at(0).toUrl(), kSite);
        QCOMPARE(decided.first().at(1).toBool(), opened);
        // The opener's own end (here after the verdict, for the late row)
        // adds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(opener.findChildren<SystemTools::ToolJob *>().isEmpty(), kConditionWaitMs);
        QCOMPARE(notOpened, opened ? 0 : 1);
        QCOMPARE(decided.size(), 1);
    }

    // Whoever asked may be gone by the time the answer comes.
    void nothingRunsForAContextThatIsGone()
    {
        FakeRunner runner([](const SystemTools::ToolCommand &) {
            FakeRunner::Reply reply;
            reply.result = ended(ToolResult::Status::Finished, 3);
            reply.delayMs = 20;
            return reply;
        });
        LinkOpener opener(&runner, 60000);
        QSignalSpy decided(&opener, &LinkOpener::decided);
        bool ran = false;
        auto *context = new QObject;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not open")));
        opener.open(kSite, context, [&ran] { ran = true; });
        delete context;
        QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, kConditionWaitMs);
        QVERIFY(!ran);
    }

    // The real runner and the fake xdg-open: the address arrives as one
    // argument, with the user's own locale (not the C locale the other
    // tools run in); its exit status decides; one that runs the browser
    // itself counts as opened at the settle time; none installed at all
    // opens nothing.
    void theDesktopsOpener_data()
    {
        QTest::addColumn<QByteArray>("mode"); // empty: no xdg-open on PATH
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("settleMs"); // long: the verdict is the opener's exit
        QTest::newRow("handed on") << QByteArray("ok") << true << kConditionWaitMs;
        QTest::newRow("no application for it") << QByteArray("none") << false << kConditionWaitMs;
        QTest::newRow("the application failed") << QByteArray("fail") << false << kConditionWaitMs;
        QTest::newRow("runs the browser itself") << QByteArray("browser") << true << 300;
        QTest::newRow("not installed") << QByteArray() << false << kConditionWaitMs;
    }
    void theDesktopsOpener()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, opened);
        QFETCH(int, settleMs);
        QTemporaryDir scratch(qEnvironmentVariable("QUORLIX_TEST_TMP") + QStringLiteral("/opener-XXXXXX"));
        QVERIFY(scratch.isValid());
        const QString log = scratch.filePath(QStringLiteral("calls"));
        const QByteArray oldPath = qgetenv("PATH");
        // Without the fakes, PATH holds only an empty folder.
        qputenv("PATH", mode.isEmpty() ? scratch.path().toLocal8Bit()
                                       : FakeTools::binDir().toLocal8Bit() + ':' + oldPath);
        qputenv("FAKE_XDG_OPEN_MODE", mode);
        qputenv("FAKE_TOOL_LOG", log.toLocal8Bit());
        qputenv("LC_ALL", "fa_IR.UTF-8");
        auto restore = qScopeGuard([&oldPath] {
            qputenv("PATH", oldPath);
            qputenv("LC_ALL", "C");
        });

        LinkOpener opener(SystemTools::ProcessRunner::system(), settleMs);
        QSignalSpy decided(&opener, &LinkOpener::decided);
        QObject context;
        bool notOpened = false;
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not open")));
        opener.open(kSite, &context, [&notOpened] { notOpened = true; });
        QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, kConditionWaitMs + settleMs);
        QCOMPARE(decided.first().at(1).toBool(), opened);
        QCOMPARE(notOpened, !opened);
        if (mode.isEmpty())
            return;
        QFile calls(log);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(calls.readAll()).trimmed(),
                 QStringLiteral("xdg-open [%1] LC_ALL=fa_IR.UTF-8 LANG=C")
                     .arg(kSite.toString(QUrl::FullyEncoded)));
    }
};

QTEST_MAIN(TestLinkOpener)
#include "tst_linkopener.moc"
