// The real window with a remembered sign-in: the sign-in page starts in its
// progress view, the form disabled, waiting for the update check. And the
// sign-in page's web links as the client opens them, through the desktop's
// opener (the fake xdg-open).

#include "app/ClientComposition.h"
#include "platform/LinkOpener.h"
#include "storage/AccountStoreFiles.h"
#include "storage/DatabaseManager.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/faketools/FakeRunner.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/pages/signin/LoginProgressRun.h"
#include "ui/widgets/PaintedWidgetTest.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class TestMainWindowSignIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WindowFixture::useClientNames();
        QVERIFY(WindowFixture::openDatabase());
    }

    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void startup_data()
    {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("progress");
        QTest::newRow("remembered with a token") << true << "t0k" << true;
        QTest::newRow("token but not remembered") << false << "t0k" << false;
    }
    void startup()
    {
        QFETCH(bool, remember);
        QFETCH(QString, token);
        QFETCH(bool, progress);
        {
            QSettings store{QLatin1String(AccountStoreFiles::Organisation),
                            QLatin1String(AccountStoreFiles::Application)};
            store.clear();
            store.setValue(QStringLiteral("auth/remember"), remember);
            store.setValue(QStringLiteral("auth/token"), token);
            store.setValue(QStringLiteral("auth/email"), QStringLiteral("me@example.test"));
            store.sync();
            restrictAccountStoreFiles();
        }
        const WindowIntervals intervals;
        WindowUnderTest window(createClientServices(intervals), intervals);
        AuthPage *page = window.authPage();
        // Before the event loop runs the start-up update check, the stored
        // sign-in waits for it: "Checking for update ..." at 5 %.
        QCOMPARE(page->hasRememberedSession(), progress);
        QCOMPARE(page->isProgressViewShown(), progress);
        auto *email = page->findChild<QLineEdit *>(QStringLiteral("AuthEmailInput"));
        QCOMPARE(email->text(), QStringLiteral("me@example.test"));
        QCOMPARE(email->isEnabled(), !progress);
        if (progress) {
            // The run starts at "Logging in ..." and the 5 % stage is queued behind it.
            QCOMPARE(page->progressRun()->status(), QStringLiteral("Logging in ..."));
            QCOMPARE(page->progressRun()->queuedStages(), 1);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(page->isVisible());
    }

    // A link the desktop's opener handed on shows nothing more; one it
    // found nothing to open with, or whose application failed, shows its
    // address on the card, as where no opener is installed.
    void linksSayWhetherTheDesktopOpenedThem_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opened");
        QTest::newRow("Register, handed on") << QByteArray("ok") << "AuthV2RegisterBtn" << true;
        QTest::newRow("Register, no application for it")
            << QByteArray("none") << "AuthV2RegisterBtn" << false;
        QTest::newRow("Forgot password?, the application failed")
            << QByteArray("fail") << "AuthV2Forgot" << false;
    }
    void linksSayWhetherTheDesktopOpenedThem()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, button);
        QFETCH(bool, opened);
        const QString log = qEnvironmentVariable("QUORLIX_TEST_TMP") + QStringLiteral("/xdg-open-calls");
        QFile::remove(log);
        FakeTools::PathGuard fakes;
        qputenv("FAKE_XDG_OPEN_MODE", mode);
        qputenv("FAKE_TOOL_LOG", log.toLocal8Bit());
        auto unset = qScopeGuard([] {
            qunsetenv("FAKE_XDG_OPEN_MODE");
            qunsetenv("FAKE_TOOL_LOG");
        });
        {
            QSettings store{QLatin1String(AccountStoreFiles::Organisation),
                            QLatin1String(AccountStoreFiles::Application)};
            store.clear();
        }
        const WindowIntervals intervals;
        WindowUnderTest window(createClientServices(intervals), intervals);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AuthPage *page = window.authPage();
        auto *link = page->findChild<QPushButton *>(button);
        QVERIFY(link);
        QVERIFY(window.services().links);
        QSignalSpy decided(window.services().links, &LinkOpener::decided);
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not open")));
        QVERIFY(UserPress::click(link));
        // The opener is asked with the link's address.
        const auto calls = [&log] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(calls().startsWith(QLatin1String("xdg-open [http://127.0.0.1:9/")),
                                 kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(decided.size(), 1, kConditionWaitMs);
        QCOMPARE(decided.first().at(1).toBool(), opened);
        if (opened) {
            QVERIFY(!page->linkNotice() || !page->linkNotice()->isShown());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(page->linkNotice() && page->linkNotice()->isShown(), kConditionWaitMs);
        QCOMPARE(calls().section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0),
                 page->linkNotice()->address()->text());
    }
};

QTEST_MAIN(TestMainWindowSignIn)
#include "tst_mainwindow_signin.moc"
