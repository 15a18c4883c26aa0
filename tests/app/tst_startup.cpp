// The start-up sequence in this process, with names and notifier of the
// test's own.

#include "app/ClientComposition.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "storage/DatabaseManager.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "support/WindowUnderTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLocalSocket>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <csignal>

namespace {

SingleInstanceNames freshNames()
{
    return SingleInstanceNames::placesForCurrentUser(QStringLiteral("startup_") +
                                                     QUuid::createUuid().toString(QUuid::Id128).left(12))
        .value(0);
}

// The debug log of one start and its warnings, kept while a LogCapture lives.
QStringList g_log;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_log << message;
    if (type == QtWarningMsg)
        g_warnings << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

struct LogCapture
{
    LogCapture()
    {
        g_log.clear();
        g_warnings.clear();
        g_previousHandler = qInstallMessageHandler(captureMessage);
    }
    ~LogCapture() { qInstallMessageHandler(g_previousHandler); }
};

// Whether a fatal-signal handler of ours (rather than the default action)
// is in place; tests reset it first, as the test framework sets its own.
bool crashHandlerInstalled()
{
    struct sigaction action;
    sigaction(SIGSEGV, nullptr, &action);
    return (action.sa_flags & SA_SIGINFO) && (action.sa_flags & SA_ONSTACK);
}

void resetCrashHandler()
{
    std::signal(SIGSEGV, SIG_DFL);
}

const QStringList kFirstStartLines = {
    QStringLiteral("========================================"),
    QStringLiteral("🚀 Quorlix UI Starting..."),
    QStringLiteral("🔧 SESSION MANAGEMENT FIX APPLIED v2024"),
    QStringLiteral("✅ Single Instance Protection ENABLED"),
    QStringLiteral("========================================"),
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // A second start runs the stored-state steps, hands over, tells the
    // user and ends with 0 without building a window.
    void secondStartHandsOverWithoutAWindow()
    {
        const SingleInstanceNames names = freshNames();
        SingleInstance first(names);
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
        QVERIFY(first.listen());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        StartupOptions options;
        options.places = {names};
        int notified = 0;
        int windows = 0;
        options.alreadyRunningNotifier = [&notified] { ++notified; };
        options.createWindow = [&windows] {
            ++windows;
            return std::make_unique<QWidget>();
        };
        resetCrashHandler();
        {
            LogCapture log;
            QCOMPARE(runStartedClient(*qApp, options), 0);
            // The hand-over's line only: the first instance's banner, the
            // crash handler and the style belong to a first start.
            QVERIFY2(g_log.contains(QStringLiteral("⚠️ Another instance of Quorlix is already running!")),
                     qPrintable(g_log.join(QLatin1Char('\n'))));
            for (const QString &line : kFirstStartLines)
                QVERIFY2(!g_log.contains(line), qPrintable(line));
        }
        QVERIFY(!crashHandlerInstalled());
        QCOMPARE(notified, 1);
        QCOMPARE(windows, 0);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kConditionWaitMs);

        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY2(data.endsWith(QStringLiteral("/Quorlix/Quorlix")), qPrintable(data));
        for (const char *sub : {"cache", "flags", "covers"})
            QVERIFY2(QDir(data + QLatin1Char('/') + QLatin1String(sub)).exists(), sub);
    }

    void placeThatCannotHoldAClaim_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("stale link at the claim's path") << "link";
        QTest::newRow("a folder at the claim's path") << "folder";
        QTest::newRow("folder that cannot be made") << "under a file";
    }

    // A place where no claim can be made says nothing about another
    // instance: the client starts without the claim and says so once,
    // never telling the user that another instance runs.
    void placeThatCannotHoldAClaim()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QString folder = base.filePath(QStringLiteral("instance"));
        QVERIFY(QDir().mkdir(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (kind == QLatin1String("under a file")) {
            QFile file(base.filePath(QStringLiteral("file")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            folder = file.fileName() + QStringLiteral("/instance");
        }
        const SingleInstanceNames names = SingleInstanceNames::inFolder(folder);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(base.filePath(QStringLiteral("gone")), names.claimPath));
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(names.claimPath));

        StartupOptions options;
        options.places = {names};
        int notified = 0;
        int windows = 0;
        options.alreadyRunningNotifier = [&notified] { ++notified; };
        options.createWindow = [&windows] {
            ++windows;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return std::make_unique<QWidget>();
        };
        resetCrashHandler();
        {
            LogCapture log;
            QCOMPARE(runStartedClient(*qApp, options), 0);
            QVERIFY2(
                !g_log.contains(QStringLiteral("⚠️ Another instance of Quorlix is already running!")),
                qPrintable(g_log.join(QLatin1Char('\n'))));
            const QStringList said =
                g_warnings.filter(QStringLiteral("starting without the single-instance claim"));
            QVERIFY2(said.size() == 1, qPrintable(g_warnings.join(QLatin1Char('\n'))));
        }
        QCOMPARE(notified, 0);
        QCOMPARE(windows, 1);
        resetCrashHandler();
    }

    // By the time the window is built, the instance is claimed and listening,
    // the crash handler is in place, the banner is logged in its order and the
    // style sheet and icon are set.
    void firstStartPreparesEverythingBeforeTheWindow()
    {
        const SingleInstanceNames names = freshNames();
        qApp->setStyleSheet(QString());
        QApplication::setWindowIcon(QIcon());
        resetCrashHandler();

        StartupOptions options;
        options.places = {names};
        QStringList logBeforeWindow;
        bool claimed = false, listening = false, crashHandler = false, styled = false, icon = false;
        options.createWindow = [&] {
            logBeforeWindow = g_log;
            SingleInstance rival(names);
            claimed = rival.claim() == SingleInstance::Claim::HeldByRunningInstance;
            QLocalSocket peer;
            peer.connectToServer(names.serverName);
            listening = peer.waitForConnected(1000);
            crashHandler = crashHandlerInstalled();
            styled = !qApp->styleSheet().isEmpty();
            icon = !QGuiApplication::windowIcon().isNull();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return std::make_unique<QWidget>();
        };
        {
            LogCapture log;
            QCOMPARE(runStartedClient(*qApp, options), 0);
        }
        const qsizetype banner = logBeforeWindow.indexOf(kFirstStartLines.at(1));
        QVERIFY2(banner >= 1, qPrintable(logBeforeWindow.join(QLatin1Char('\n'))));
        QCOMPARE(logBeforeWindow.mid(banner - 1, kFirstStartLines.size()), kFirstStartLines);
        QVERIFY(claimed);
        QVERIFY(listening);
        QVERIFY(crashHandler);
        QVERIFY(styled);
        QVERIFY(icon);
        resetCrashHandler();
    }

    // The first instance brings its window forward, un-minimised, when a
    // later start says "SHOW", and gives up its claim when the loop ends.
    void firstInstanceBringsItsWindowForward()
    {
        const SingleInstanceNames names = freshNames();
        StartupOptions options;
        options.places = {names};
        QPointer<QWidget> window;
        options.createWindow = [&window] {
            auto w = std::make_unique<QWidget>();
            window = w.get();
            return w;
        };

        bool cameForward = false;
        bool styled = false;
        QElapsedTimer clock;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!window)
                return;
            if (!clock.isValid()) {
                styled = !qApp->styleSheet().isEmpty() && !qApp->windowIcon().isNull();
                window->showMinimized();
                SingleInstance::notifyRunningInstance(names.serverName);
                clock.start();
                return;
            }
            if (window->isVisible() && !(window->windowState() & Qt::WindowMinimized)) {
                cameForward = true;
                qApp->quit();
            } else if (clock.elapsed() > 5000) {
                qApp->quit();
            }
        });
        poll.start();

        QCOMPARE(runStartedClient(*qApp, options), 0);
        QVERIFY(styled);
        QVERIFY(cameForward);
        QVERIFY(window.isNull()); // destroyed by the start-up code on the way out

        SingleInstance next(names);
        QCOMPARE(next.claim(), SingleInstance::Claim::Taken);
    }

    // A cache database that disk damage turned into noise costs the user
    // what it held, once: the start sets it aside and makes a new one, so a
    // switch the user turns on in the window is still on after a restart.
    void damagedCacheDatabaseKeepsWhatTheUserSetsNext()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quorlix"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorlix"));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QVERIFY(QDir().mkpath(data));
        const QString path = data + QStringLiteral("/quorlix_cache.db");
        QByteArray noise(64 * 1024, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        {
            DatabaseManager::instance()->close();
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(noise), qint64(noise.size()));
        }

        // One start of the real window; `inWindow` acts in it once it shows,
        // as a signed-in user on the Setting section.
        const auto start = [](const std::function<void(MainWindow &, QPushButton *)> &inWindow) {
            StartupOptions options;
            options.places = {freshNames()};
            options.createWindow = [&inWindow] {
                std::unique_ptr<MainWindow> window = createMainWindow();
                MainWindow *w = window.get();
                QTimer::singleShot(0, w, [w, &inWindow] {
                    const auto quit = qScopeGuard([] { qApp->quit(); });
                    QVERIFY(QTest::qWaitForWindowExposed(w));
                    WindowFixture::child<AuthPage>(*w)->hide();
                    SettingsSection *settings = WindowFixture::area<SettingsSection>(*w);
                    QAbstractButton *settingNav =
                        WindowFixture::child<SideNavigation>(*w)->group()->button(3);
                    QTRY_VERIFY_WITH_TIMEOUT(settingNav->isVisible(), kConditionWaitMs);
                    QVERIFY(UserPress::click(settingNav));
                    QPushButton *alert = settings->switchHit(QStringLiteral("SettingsNotifConn"));
                    QTRY_VERIFY_WITH_TIMEOUT(UserPress::reaches(alert), kConditionWaitMs);
                    inWindow(*w, alert);
                });
                return std::unique_ptr<QWidget>(std::move(window));
            };
            resetCrashHandler();
            QCOMPARE(runStartedClient(*qApp, options), 0);
            resetCrashHandler();
        };

        bool offBefore = false, onAfterClick = false;
        {
            LogCapture log;
            start([&](MainWindow &, QPushButton *alert) {
                offBefore = !alert->property("on").toBool();
                QVERIFY(UserPress::click(alert));
                onAfterClick = alert->property("on").toBool();
            });
            const QStringList setAside = g_warnings.filter(QStringLiteral("set aside"));
            QVERIFY2(setAside.size() == 1 && setAside.first().contains(path + QLatin1Char(' ')),
                     qPrintable(g_warnings.join(QLatin1Char('\n'))));
        }
        QVERIFY(offBefore);
        QVERIFY(onAfterClick);

        bool onAfterRestart = false;
        {
            LogCapture log;
            start([&](MainWindow &, QPushButton *alert) { onAfterRestart = alert->property("on").toBool(); });
            QVERIFY2(g_warnings.filter(QStringLiteral("set aside")).isEmpty(),
                     qPrintable(g_warnings.join(QLatin1Char('\n'))));
        }
        QVERIFY(onAfterRestart);
        QVERIFY(DatabaseManager::instance()->getMetadataBool(
            QStringLiteral("settings/toggle_notify_connection_start"), false));
        QFile aside(path + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), noise);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
