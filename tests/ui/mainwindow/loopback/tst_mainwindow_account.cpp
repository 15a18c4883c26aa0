// The account in the real window against the fake service: the heartbeat on
// its timer, the "signed in elsewhere" end, sign-out through the Profile
// section's card (also in a window process killed right after it), and the
// header's and profile's texts with the location.

#include "WindowAgainstFake.h"
#include "app/ClientComposition.h"
#include "app/SettingsStores.h"
#include "services/AccountStore.h"
#include "services/ServiceClient.h"
#include "services/ServiceConfig.h"
#include "services/SignInController.h"
#include "storage/DatabaseManager.h"
#include "support/LoggedChild.h"
#include "support/PainterWarnings.h"
#include "support/SmallHome.h"
#include "support/StoredSettings.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/mainwindow/AccountPill.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/CardOverlay.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using StoredSettings::signInLines;

struct Warning
{
    QString title;
    QString text;
};
QList<Warning> g_warnings;

WindowIntervals accountIntervals()
{
    WindowIntervals intervals = WindowFixture::shortIntervals();
    intervals.heartbeatMs = 40;
    intervals.signInConfigurationMs = 10;
    intervals.closeDelayMs = 10;
    return intervals;
}

ClientServices recordingServices()
{
    ClientServices services = createClientServices(accountIntervals());
    services.showWarning = [](QWidget *, const QString &title, const QString &text) {
        g_warnings.append({title, text});
    };
    return services;
}

class TestWindow : public WindowUnderTest
{
public:
    TestWindow() : WindowUnderTest(recordingServices(), accountIntervals())
    {
        buildPages(); // the tests reach into the pages at once
    }
};

std::unique_ptr<QSettings> store(QSettings::Format format)
{
    // What the client wrote is in the file first.
    AccountStore::waitForWrites();
    return std::make_unique<QSettings>(format, QSettings::UserScope, QStringLiteral("Quorlix"),
                                       QStringLiteral("QuorlixApp"));
}

const QStringList kSessionKeys = {"auth/token", "auth/session_id", "auth/email",
                                  "user/id",    "user/email",      "user/first_name"};
const QString kHeartbeat = QStringLiteral("/api/auth/heartbeat");

// Every key as a remembered sign-in with a known location leaves them, in both stores.
QVariantMap storeFullSession(const QString &token)
{
    const QVariantMap values = {{"auth/token", token},      {"auth/session_id", "s1"},
                                {"auth/email", "ana@x.io"}, {"auth/remember", true},
                                {"user/id", "7"},           {"user/email", "ana@x.io"},
                                {"user/first_name", "Ana"}, {"user/isp", "Net Co"},
                                {"user/country", "Iran"},   {"user/country_code", "IR"}};
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        auto s = store(format);
        for (auto it = values.begin(); it != values.end(); ++it)
            s->setValue(it.key(), it.value());
    }
    return values;
}

// Every key but the promotion's diagnostics ("debug/..."), which any
// promotion reply rewrites.
QVariantMap everyKey(QSettings::Format format)
{
    QVariantMap all;
    auto s = store(format);
    for (const QString &key : s->allKeys()) {
        if (!key.startsWith(QLatin1String("debug/")))
            all.insert(key, s->value(key));
    }
    return all;
}

template <typename T = QWidget> T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// The files of the account store and of its INI copy, as this process
// resolves them now.
QStringList accountFiles()
{
    return {QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorlix", "QuorlixApp").fileName(),
            QSettings(QSettings::IniFormat, QSettings::UserScope, "Quorlix", "QuorlixApp").fileName()};
}

// Runs `then` once, the moment `widget` is shown (before it is painted).
class WhenShown : public QObject
{
public:
    WhenShown(QWidget *widget, std::function<void()> then) : QObject(widget), m_then(std::move(then))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show && m_then)
            std::exchange(m_then, nullptr)();
        return false;
    }

private:
    std::function<void()> m_then;
};

// The Profile section's Log Out pressed: true once its confirmation shows.
bool openLogoutCard(WindowUnderTest &window)
{
    window.navigateToPage(4);
    ProfileClickableFrame *pill = window.profileSection()->logoutButton();
    if (!pill->isVisible())
        return false;
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(69, 24));
    return window.profileSection()->overlay()->isVisible();
}

// A helper role of this program, run as a process of its own: the window as
// the client starts it (the account store's copy in `dataFolder`), signed
// in with what the stores hold; it signs out with Log Out and the
// confirmation, says "sign-in page shown" the moment that page shows, and
// then runs on until it is killed.
int signOutHost(int argc, char **argv, const QString &dataFolder)
{
    QApplication app(argc, argv);
    FakeService service;
    if (!service.listen() ||
        !WindowAgainstFake::startAt(service.origin(), QStringLiteral("sign-out-host-db")))
        return 2;
    service.loadSampleData();
    setupSettingsStorage(dataFolder);
    TestWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    window.authPage()->hide();
    if (!openLogoutCard(window))
        return 4;
    new WhenShown(window.authPage(), [] {
        std::printf("sign-in page shown\n");
        std::fflush(stdout);
    });
    QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmConfirm"), Qt::LeftButton);
    return app.exec();
}

// Lines a helper prints for the test to read.
void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The account keys a start finds in a store's file, but the sign-in's.
QString keptKeys(const QString &file)
{
    QStringList kept;
    const QVariantMap values = StoredSettings::onDisk(file);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("user/")) && !kSessionKeys.contains(it.key()))
            kept << it.key() + QLatin1Char('=') + it.value().toString();
    }
    return kept.join(QLatin1Char(' '));
}

// A helper role, run on a small home of its own (SmallHome.h): the client's
// stores there hold a remembered sign-in, the window shows it signed in, and
// the disk turns full or read-only just before the user confirms Log Out.
// It prints what the window then shows and what the stores' files hold, and
// then what a new start of the client reads from them.
int signOutOnSmallHome(int argc, char **argv, const QString &disk)
{
    QApplication app(argc, argv);
    FakeService service;
    if (!service.listen() || !WindowAgainstFake::startAt(service.origin(), QStringLiteral("small-home-db")))
        return 2;
    service.loadSampleData();
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(dataFolder);
    setupSettingsStorage(dataFolder);
    storeFullSession(QStringLiteral("tok-9"));
    const QStringList files = accountFiles();
    TestWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kConditionWaitMs))
        return 3;
    window.authPage()->hide();
    if (!openLogoutCard(window))
        return 4;
    AccountStore::waitForWrites();
    const QString home = QDir::homePath();
    if (disk == QLatin1String("full") && !SmallHome::fillDisk(home))
        return 5;
    if (disk == QLatin1String("read-only") &&
        ::mount("none", QFile::encodeName(home).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return 6;

    QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmConfirm"), Qt::LeftButton);
    if (!window.authPage()->isVisible())
        return 7;
    // What the window shows once the events of the click have run.
    QTest::qWait(0);
    auto *banner = named<QFrame>(window.authPage(), "AuthLoginErrorBanner");
    say(QStringLiteral("banner: ") + (banner->isVisible() ? named<QLabel>(banner, "AuthLoginErrorText")
                                                                ->text()
                                                                .replace(QLatin1Char('\n'), QLatin1Char(' '))
                                                          : QStringLiteral("none")));
    AccountStore::waitForWrites();
    // Space again, as for the next start; nothing writes the stores by then.
    QFile::remove(home + QStringLiteral("/filler"));
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        say(name + QStringLiteral(" sign-in: ") + signInLines(file).join(QLatin1Char(' ')));
        say(name + QStringLiteral(" kept: ") + keptKeys(file));
    }

    // The client started again on the same home.
    QProcess next;
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start-on-small-home")});
    return next.waitForFinished(kConditionWaitMs) && next.exitCode() == 0 ? 0 : 8;
}

// The helper's second part: a start of the client, as far as it decides
// whether someone is still signed in.
int startOnSmallHome(int argc, char **argv)
{
    QApplication app(argc, argv);
    FakeService service;
    if (!service.listen() || !WindowAgainstFake::startAt(service.origin(), QStringLiteral("small-home-db-2")))
        return 2;
    setupSettingsStorage(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    TestWindow window;
    say(QStringLiteral("next start: ") + (window.authPage()->hasRememberedSession()
                                              ? QStringLiteral("signs in with the stored token")
                                              : QStringLiteral("shows the sign-in form")));
    say(QStringLiteral("next start's token: ") + AccountStore().storedToken());
    return 0;
}

void showAndSettle(WindowUnderTest &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
}

// The sign-in page as sign-out and expiry leave it: over the window, its form enabled.
void verifySignInFormShown(WindowUnderTest &window)
{
    AuthPage *page = window.authPage();
    QVERIFY(page->isVisible());
    QCOMPARE(page->geometry(), window.rect());
    QVERIFY(!page->isProgressViewShown());
    QVERIFY(named<QLineEdit>(page, "AuthEmailInput")->isEnabled());
}

} // namespace

class TestMainWindowAccount : public QObject
{
    Q_OBJECT

private:
    FakeService m_service;

    // Signs the demo account in at the fake for this run only, as a sign-in
    // without "keep me login" leaves it.
    void signInForThisRun(WindowUnderTest &window)
    {
        bool done = false;
        window.services().serviceClient->send(
            ServiceApi::Endpoint::UserLogin,
            [&](const ServiceApi::Reply &reply) {
                window.services().account->keepForThisRun(AccountStore::Account::fromReply(reply.object()));
                done = true;
            },
            {{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}});
        QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
        QVERIFY(window.services().account->hasSessionForThisRun());
    }

    // Proof that a later request would have arrived by now: one more
    // round trip through the fake.
    void settle(WindowUnderTest &window)
    {
        bool done = false;
        window.services().serviceClient->send(ServiceApi::Endpoint::AppUpdates,
                                              [&](const ServiceApi::Reply &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
    }

    void openLogoutConfirm(WindowUnderTest &window) { QVERIFY(openLogoutCard(window)); }

private slots:
    void initTestCase() { QVERIFY(WindowAgainstFake::start(m_service)); }

    void init()
    {
        TestSupport::failOnPainterWarnings();
        LoopbackGuard::reset();
        m_service.clearScripts();
        m_service.loadSampleData();
        m_service.clearRequests();
        store(QSettings::NativeFormat)->clear();
        store(QSettings::IniFormat)->clear();
        g_warnings.clear();
    }

    // Every window here but the location's own finds the location stored, so
    // no geolocation request of one test reaches the fake during the next.
    void cleanup() { QVERIFY(LoopbackGuard::violations().isEmpty()); }

    void heartbeatFollowsTheTokenUntilTheSessionEndsElsewhere()
    {
        // A location already known keeps the geolocation service out of it.
        store(QSettings::NativeFormat)->setValue("user/isp", "Net Co");
        store(QSettings::NativeFormat)->setValue("user/country", "Iran");
        store(QSettings::NativeFormat)->setValue("auth/remember", true);
        TestWindow window;
        showAndSettle(window);
        // The first shot and a few ticks pass without a token; a beat one
        // of them sent would be counted once every request is answered.
        QTest::qWait(150);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(window.services().serviceClient),
                                 kConditionWaitMs);
        QCOMPARE(m_service.requestCount(kHeartbeat), 0);

        signInForThisRun(window);
        const QString token = m_service.currentToken();
        const QString sessionId = m_service.currentSessionId();
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount(kHeartbeat) > 0, kConditionWaitMs);
        const RecordedRequest beat = m_service.lastRequest(kHeartbeat);
        QCOMPARE(beat.header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(beat.json(), QJsonObject({{"session_id", sessionId}}));
        QVERIFY(!beat.header("X-Device-Id").isEmpty());
        QVERIFY(g_warnings.isEmpty());

        // Kept for this run only: nothing of it was written.
        window.authPage()->hide();
        m_service.startSessionElsewhere();
        QTRY_COMPARE_WITH_TIMEOUT(g_warnings.size(), 1, kConditionWaitMs);
        QCOMPARE(g_warnings.first().title, QStringLiteral("Session Expired"));
        QCOMPARE(g_warnings.first().text,
                 QStringLiteral("Your session has expired because you logged in from "
                                "another device. Please login again."));
        verifySignInFormShown(window);
        QVERIFY(!window.services().account->hasSessionForThisRun());
        QVERIFY(window.services().account->token().isEmpty());
        QCOMPARE(store(QSettings::NativeFormat)->value("auth/remember").toBool(), true);
        QCOMPARE(store(QSettings::NativeFormat)->value("user/isp").toString(), QStringLiteral("Net Co"));

        // The next ticks send nothing. Beats already on their way when the
        // session ended land first; they are not the ticks' doing.
        ServiceClient *client = window.services().serviceClient;
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(client), kConditionWaitMs);
        const int sent = m_service.requestCount(kHeartbeat);
        QTest::qWait(4 * accountIntervals().heartbeatMs);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(client), kConditionWaitMs);
        QCOMPARE(m_service.requestCount(kHeartbeat), sent);
        QCOMPARE(g_warnings.size(), 1);
    }

    void expiryClearsTheStoredSessionInBothStores()
    {
        // A remembered sign-in of the fake's current session.
        bool done = false;
        {
            ServiceClient client(ServiceConfig::instance(), [] { return ServiceApi::Credentials{}; });
            client.send(ServiceApi::Endpoint::UserLogin, [&](const ServiceApi::Reply &) { done = true; },
                        {{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}});
            QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
        }
        QVariantMap stored = storeFullSession(m_service.currentToken());
        // Not remembered: the start-up sign-in stays out of the way.
        stored["auth/remember"] = false;
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            store(format)->setValue("auth/session_id", m_service.currentSessionId());
            store(format)->setValue("auth/remember", false);
        }
        m_service.startSessionElsewhere();

        TestWindow window;
        showAndSettle(window);
        QTRY_COMPARE_WITH_TIMEOUT(g_warnings.size(), 1, kConditionWaitMs);
        verifySignInFormShown(window);
        for (const QString &key : kSessionKeys)
            stored.remove(key);
        QCOMPARE(everyKey(QSettings::NativeFormat), stored);
        QCOMPARE(everyKey(QSettings::IniFormat), stored);
    }

    void signOutThroughTheConfirmation()
    {
        QVariantMap stored = storeFullSession(QStringLiteral("tok-9"));
        TestWindow window;
        showAndSettle(window);
        window.authPage()->hide();
        QSignalSpy promo(&window, &MainWindow::promotionRefreshNeeded);
        // The start-up look at the promotion, with the stored token.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(QStringLiteral("/api/promo/evaluate")), 1,
                                  kConditionWaitMs);
        const int evaluations = 1;
        openLogoutConfirm(window);
        QCOMPARE(window.profileSection()->logoutCard()->pos(), QPoint(527, 289));

        QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmConfirm"), Qt::LeftButton);
        for (const QString &key : kSessionKeys)
            stored.remove(key);
        stored["auth/remember"] = false;
        QCOMPARE(everyKey(QSettings::NativeFormat).value("auth/remember").toBool(), false);
        QVariantMap native = everyKey(QSettings::NativeFormat);
        native["auth/remember"] = native.value("auth/remember").toBool();
        QCOMPARE(native, stored);
        for (const QString &key : kSessionKeys)
            QVERIFY2(!store(QSettings::IniFormat)->contains(key), qPrintable(key));
        QVERIFY(window.profileSection()->overlay()->isHidden());
        QCOMPARE(promo.count(), 1);
        verifySignInFormShown(window);
        settle(window);
        // Signed out, the refresh asks the service nothing.
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/promo/evaluate")), evaluations);
        // The labels keep their texts until the next refresh.
        QCOMPARE(named<QLabel>(&window, "HeaderUserName")->text(), QStringLiteral("Ana"));
    }

    // The sign-out is in both files, the store and its INI copy, before the
    // window shows the sign-in page: a process that ends right then keeps
    // no part of the sign-in on disk, however long the disk holds up the
    // store's writer (here: a lock the test holds).
    void signOutIsOnDiskBeforeTheSignInPageShows()
    {
        storeFullSession(QStringLiteral("tok-9"));
        TestWindow window;
        showAndSettle(window);
        window.authPage()->hide();
        openLogoutConfirm(window);
        const QStringList files = accountFiles();
        QLockFile writerHeld(files.first() + QStringLiteral(".next.lock"));
        QVERIFY(writerHeld.tryLock(0));
        QMap<QString, QStringList> atShow;
        new WhenShown(window.authPage(), [&] {
            for (const QString &file : files)
                atShow.insert(file, signInLines(file));
        });

        QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmConfirm"), Qt::LeftButton);

        QVERIFY(window.authPage()->isVisible());
        QCOMPARE(atShow.size(), files.size());
        for (const QString &file : files)
            QVERIFY2(atShow.value(file).isEmpty(), qPrintable(file + ": " + atShow.value(file).join(", ")));
        writerHeld.unlock();
    }

    // As a user meets it: the window in a process of its own, with the copy
    // in the data folder where the client keeps it, signed out through the
    // confirmation and killed (SIGKILL) as soon as the sign-in page shows,
    // while the disk holds up the store's writer.
    void signOutSurvivesAKillRightAfterIt()
    {
        const QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString dataFolder = data.filePath(QStringLiteral("Quorlix/Quorlix"));
        const QString copy = dataFolder + QStringLiteral("/QuorlixApp.ini");
        const QVariantMap session = storeFullSession(QStringLiteral("tok-9"));
        {
            QSettings seeded(copy, QSettings::IniFormat);
            for (auto it = session.cbegin(); it != session.cend(); ++it)
                seeded.setValue(it.key(), it.value());
        }
        const QString native = accountFiles().first();
        QCOMPARE(signInLines(copy).size(), 4);
        QLockFile writerHeld(native + QStringLiteral(".next.lock"));
        QVERIFY(writerHeld.tryLock(0));

        LoggedChild host;
        host.launch(QStringLiteral("sign-out-host"), QString(),
                    {QStringLiteral("--sign-out-host"), dataFolder});
        QVERIFY2(host.waitLogged(QStringLiteral("sign-in page shown"), kConditionWaitMs), host.log());
        QCOMPARE(::kill(pid_t(host.process.processId()), SIGKILL), 0);
        QVERIFY(host.ended(kConditionWaitMs));
        writerHeld.unlock();

        QCOMPARE(signInLines(native), QStringList());
        QCOMPARE(signInLines(copy), QStringList());
        QVERIFY(QFileInfo::exists(copy)); // still there: the next start takes it as made
    }

    void signOutOnAFullOrReadOnlyHome_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QStringList>("said");
        // A full disk takes no rewritten file, but the sign-in's lines can
        // still be blanked where they are: nothing else of the stores goes.
        QTest::newRow("home full") << "full"
                                   << QStringList{"banner: none",
                                                  "QuorlixApp.conf sign-in: ",
                                                  "QuorlixApp.conf kept: user/country=Iran "
                                                  "user/country_code=IR user/isp=Net Co",
                                                  "QuorlixApp.ini sign-in: ",
                                                  "QuorlixApp.ini kept: user/country=Iran "
                                                  "user/country_code=IR user/isp=Net Co",
                                                  "next start: shows the sign-in form",
                                                  "next start's token: "};
        // Nothing can change there: the window says that the sign-out
        // did not reach the disk.
        QTest::newRow("home read-only")
            << "read-only"
            << QStringList{"banner: Your sign-out could not be saved. You may still be signed in next time.",
                           "next start: signs in with the stored token"};
    }

    // Log Out confirmed while the home folder is full or read-only, in a
    // window process of its own on a small home (a tmpfs of its own), and
    // the client started again there.
    void signOutOnAFullOrReadOnlyHome()
    {
        QFETCH(QString, disk);
        QFETCH(QStringList, said);
        QString why;
        if (!SmallHome::available(&why))
            QSKIP(qPrintable(why));
        const QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString home = base.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        LoggedChild host;
        SmallHome::launch(host, QStringLiteral("small-home"), home, QStringLiteral("size=1m"),
                          {QStringLiteral("--sign-out-on-small-home"), disk});
        QVERIFY(host.ended(4 * kConditionWaitMs));
        host.logged(QString());
        QVERIFY2(host.process.exitStatus() == QProcess::NormalExit && host.process.exitCode() == 0,
                 host.log());
        // Each expected line against the helper's lines that start alike.
        const QStringList lines = QString::fromUtf8(host.log()).split(QLatin1Char('\n'));
        for (const QString &line : said) {
            const QString start = line.section(QStringLiteral(": "), 0, 0) + QStringLiteral(": ");
            QCOMPARE(lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(start))),
                     QStringList{line});
        }
    }

    // What was typed into the form before the sign-in does not wait there
    // for the next person at the machine: sign-out and an ended session both
    // empty the password; the e-mail stays only with "keep me login".
    void signInFormForgetsThePassword_data()
    {
        QTest::addColumn<bool>("expiry");
        QTest::addColumn<bool>("keep");
        QTest::newRow("sign-out, keep me login") << false << true;
        QTest::newRow("sign-out, not kept") << false << false;
        QTest::newRow("session ended elsewhere, keep me login") << true << true;
        QTest::newRow("session ended elsewhere, not kept") << true << false;
    }
    void signInFormForgetsThePassword()
    {
        QFETCH(bool, expiry);
        QFETCH(bool, keep);
        store(QSettings::NativeFormat)->setValue("user/isp", "Net Co");
        store(QSettings::NativeFormat)->setValue("user/country", "Iran");
        if (!expiry)
            storeFullSession(QStringLiteral("tok-9"));
        TestWindow window;
        showAndSettle(window);
        AuthPage *page = window.authPage();
        auto *email = named<QLineEdit>(page, "AuthEmailInput");
        auto *password = named<QLineEdit>(page, "AuthPasswordInput");
        auto *keepBox = named<QAbstractButton>(page, "AuthKeepLoginCheckLogic");
        email->setText(QStringLiteral("ana@x.io"));
        password->setText(QStringLiteral("secret-123"));
        keepBox->setChecked(keep);
        // Signed in: the page goes away with what was typed still in it.
        page->hide();

        if (expiry) {
            signInForThisRun(window);
            m_service.startSessionElsewhere();
            QTRY_COMPARE_WITH_TIMEOUT(g_warnings.size(), 1, kConditionWaitMs);
        } else {
            openLogoutConfirm(window);
            QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmConfirm"), Qt::LeftButton);
        }
        verifySignInFormShown(window);
        QVERIFY(password->text().isEmpty());
        QCOMPARE(email->text(), keep ? QStringLiteral("ana@x.io") : QString());
        // Emptied by the client, not by the user: no field error shows.
        QVERIFY(!password->property("hasError").toBool());
        QVERIFY(!email->property("hasError").toBool());
        // The button that would sign in again is marked unusable.
        QVERIFY(named<QPushButton>(page, "AuthV2LoginBtn")->property("invalid").toBool());
    }

    void leavingTheConfirmationChangesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("press beside the card") << "beside";
    }
    void leavingTheConfirmationChangesNothing()
    {
        QFETCH(QString, how);
        storeFullSession(QStringLiteral("tok-9"));
        const QVariantMap before = everyKey(QSettings::NativeFormat);
        const QVariantMap beforeIni = everyKey(QSettings::IniFormat);
        TestWindow window;
        showAndSettle(window);
        window.authPage()->hide();
        openLogoutConfirm(window);
        CardOverlay *overlay = window.profileSection()->overlay();
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(named<QPushButton>(&window, "LogoutConfirmCancel"), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(overlay, Qt::Key_Escape);
        else
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(overlay->isHidden());
        QVERIFY(window.authPage()->isHidden());
        QCOMPARE(everyKey(QSettings::NativeFormat), before);
        QCOMPARE(everyKey(QSettings::IniFormat), beforeIni);
    }

    void overlayFollowsTheWindowAndTheSection()
    {
        storeFullSession(QStringLiteral("tok-9"));
        TestWindow window;
        showAndSettle(window);
        window.authPage()->hide();
        openLogoutConfirm(window);
        QVERIFY(window.profileSection()->overlay()->hasFocus());
        window.setFixedSize(1080, 608);
        QTRY_COMPARE_WITH_TIMEOUT(window.profileSection()->overlay()->geometry(), QRect(0, 0, 1080, 608),
                                  kConditionWaitMs);
        QCOMPARE(window.profileSection()->logoutCard()->pos(), QPoint((1080 - 386) / 2, (608 - 232) / 2));
        window.navigateToPage(0);
        QVERIFY(window.profileSection()->overlay()->isHidden());
    }

    void accountTextsAndLocation()
    {
        store(QSettings::NativeFormat)->setValue("auth/email", " sam@x.io ");
        m_service.setGeo({{"isp", "Net Co"}, {"country", "Iran"}, {"countryCode", "IR"}, {"city", "Tehran"}});
        TestWindow window;
        // At construction, before the event loop: the store as it is.
        QCOMPARE(named<QLabel>(&window, "HeaderUserName")->text(), QStringLiteral("sam"));
        QCOMPARE(named<QLabel>(&window, "HeaderUserEmail")->text(), QStringLiteral("sam@x.io"));
        QCOMPARE(named<QLabel>(&window, "ProfileEmailValue")->text(), QStringLiteral("sam@x.io"));
        QCOMPARE(named<QLabel>(&window, "ProfileIspValue")->text(), QStringLiteral("-"));
        showAndSettle(window);
        // The first refresh asks for the location once and shows it.
        QTRY_COMPARE_WITH_TIMEOUT(named<QLabel>(&window, "ProfileIspValue")->text(), QStringLiteral("Net Co"),
                                  kConditionWaitMs);
        QCOMPARE(named<QLabel>(&window, "ProfileCountryValue")->text(), QStringLiteral("Iran"));
        QCOMPARE(store(QSettings::NativeFormat)->value("user/country_code").toString(), QStringLiteral("IR"));
        QCOMPARE(m_service.requestCount(QStringLiteral("/json/")), 1);

        // A sign-in asks for a refresh.
        store(QSettings::NativeFormat)->setValue("user/first_name", "Ana");
        emit window.services().signIn->accountRefreshNeeded();
        QCOMPARE(named<QLabel>(&window, "HeaderUserName")->text(), QStringLiteral("Ana"));
        settle(window);
        QCOMPARE(m_service.requestCount(QStringLiteral("/json/")), 1);
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--sign-out-host") == 0)
        return signOutHost(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "--sign-out-on-small-home") == 0)
        return signOutOnSmallHome(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 2 && std::strcmp(argv[1], "--start-on-small-home") == 0)
        return startOnSmallHome(argc, argv);
    QApplication app(argc, argv);
    TestMainWindowAccount test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow_account.moc"
