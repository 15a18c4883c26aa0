#include "WindowAgainstFake.h"
#include "app/ClientComposition.h"
#include "services/AccountStore.h"
#include "services/GamesCache.h"
#include "services/GamesCatalogue.h"
#include "services/ServiceConfig.h"
#include "services/VersionGate.h"
#include "storage/DatabaseManager.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/games/GameTile.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/servers/ServerPicker.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/ProxyStatusOverlay.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The window as the composition root builds it, with intervals short enough
// that its first deferred calls and timers have run within a few ms.
class TestWindow : public WindowUnderTest
{
public:
    TestWindow()
        : WindowUnderTest(createClientServices(WindowFixture::shortIntervals()),
                          WindowFixture::shortIntervals())
    {
        buildPages(); // the tests reach into the pages at once
    }
};

// Holds the games files' turn, which every games list on disk of this
// process takes for its reads and writes, from construction until release()
// or destruction: another thread reads a named pipe in a folder of its own
// under that turn, and the pipe gives nothing until it is released.
class GamesFilesHeld
{
public:
    GamesFilesHeld() : m_pipe(QFile::encodeName(m_folder.filePath(QStringLiteral("games_list.dat"))))
    {
        if (!m_folder.isValid() || ::mkfifo(m_pipe.constData(), 0600) != 0)
            return;
        m_reader = std::thread([folder = m_folder.path()] { (void)GamesCache(folder).readCatalogue(); });
        // The writing end opens once the reader has the pipe open, under the turn.
        const bool opened = QTest::qWaitFor(
            [this] { return (m_writer = ::open(m_pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0; },
            kConditionWaitMs);
        if (!opened)
            m_writer = -1; // holds() says so
    }
    ~GamesFilesHeld() { release(); }
    bool holds() const { return m_writer >= 0; }
    void release()
    {
        if (!m_reader.joinable())
            return;
        // A reader still waiting for a writer gets one, and the end at once.
        if (m_writer < 0)
            m_writer = ::open(m_pipe.constData(), O_WRONLY);
        ::close(m_writer);
        m_writer = -1;
        m_reader.join();
    }

private:
    QTemporaryDir m_folder;
    const QByteArray m_pipe;
    std::thread m_reader;
    int m_writer = -1;
};

} // namespace

// What the window sends on its own, from construction through its first
// deferred calls and timers, and when navigation records a usage event.
class TestMainWindowNetwork : public QObject
{
    Q_OBJECT

private:
    FakeService m_service;

    // Usage events the window posted, by name, whatever the service answered.
    int posted(const QString &eventName) const
    {
        int count = 0;
        for (const RecordedRequest &request : m_service.requests(QStringLiteral("/api/promo/event")))
            count += request.json().value(QStringLiteral("event_name")).toString() == eventName;
        return count;
    }

    static void storeToken(const QString &token)
    {
        // What the client wrote is in the file first.
        AccountStore::waitForWrites();
        QSettings account(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlix"),
                          QStringLiteral("QuorlixApp"));
        account.setValue(QStringLiteral("auth/token"), token);
        account.sync();
    }

private slots:
    void initTestCase() { QVERIFY(WindowAgainstFake::start(m_service)); }

    void init()
    {
        TestSupport::failOnPainterWarnings();
        LoopbackGuard::reset();
        m_service.clearRequests();
        // The busy overlay stays up for whole flows here: what it paints must paint cleanly.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QPainter|Painter not active")));
    }
    void cleanup()
    {
        m_service.setVersionVerdict(QJsonObject{{QStringLiteral("valid"), true}});
        m_service.clearScripts();
    }

    void startupChecksOnce()
    {
        storeToken(QString());
        const QStringList paths = {QStringLiteral("/api/app-version/validate"),
                                   QStringLiteral("/api/app-updates"), QStringLiteral("/api/servers")};
        TestWindow window;
        // The relay list is asked for twice: the synchronisation and the
        // server picker's own refresh.
        const auto expected = [](const QString &path) {
            return path.endsWith(QLatin1String("servers")) ? 2 : 1;
        };
        for (const QString &path : paths)
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(path), expected(path), kConditionWaitMs);
        // Their answers handled, whatever the window does next is counted too.
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(window.services().serviceClient),
                                 kConditionWaitMs);
        for (const QString &path : paths)
            QCOMPARE(m_service.requestCount(path), expected(path));
        QVERIFY(!window.services().versionGate->isBlocked());
        QVERIFY(!window.services().updates->updateCheckRunning());
        QVERIFY(!window.services().updates->updateRequired());
    }

    // A refused version holds the window: "Version Blocked" over it, its
    // buttons gone, a close refused, then the closing notice and the quit.
    void refusedVersionHoldsTheWindow_data()
    {
        QTest::addColumn<bool>("forceUpdate");
        QTest::newRow("refused") << false;
        QTest::newRow("refused, update demanded, nothing newer") << true;
    }
    void refusedVersionHoldsTheWindow()
    {
        QFETCH(bool, forceUpdate);
        storeToken(QString());
        m_service.setVersionVerdict(
            QJsonObject{{QStringLiteral("valid"), false}, {QStringLiteral("force_update"), forceUpdate}});
        TestWindow window;
        QList<int> asked;
        window.services().versionGate->setTimerSource(
            [&asked](int ms, QObject *context, std::function<void()> fn) {
                asked.append(ms);
                QTimer::singleShot(ms / 10, context, std::move(fn));
            });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ProxyStatusOverlay *overlay = window.busyOverlay();

        QTRY_VERIFY_WITH_TIMEOUT(window.services().versionGate->isBlocked(), kConditionWaitMs);
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->geometry(), window.rect());
        if (!forceUpdate)
            QCOMPARE(overlay->titleText(), QStringLiteral("Version Blocked"));
        QVERIFY(window.findChild<QPushButton *>(QStringLiteral("WindowCloseButton"))->isHidden());
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(overlay->titleText() != QLatin1String("Closing Quorlyx"));

        QTRY_COMPARE_WITH_TIMEOUT(overlay->titleText(), QStringLiteral("Application Closing..."),
                                  kConditionWaitMs);
        // The quit allows the close that was refused until then.
        QTRY_VERIFY_WITH_TIMEOUT(window.close(), kConditionWaitMs);
        QVERIFY(!window.isVisible());
        QCOMPARE(asked, forceUpdate ? QList<int>{3000} : QList<int>({5000, 3000}));
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/app-updates")), forceUpdate ? 2 : 1);
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/app-version/validate")), 1);
    }

    void startupTalksOnlyToLoopback()
    {
        storeToken(QStringLiteral("token-1"));
        {
            TestWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Let every start-up deferral and the first heartbeat run.
            QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount(QStringLiteral("/api/servers")) > 0,
                                     kConditionWaitMs);
            QTest::qWait(2 * WindowFixture::shortIntervals().firstHeartbeatMs);
            window.navigateToPage(2);
            QTRY_COMPARE_WITH_TIMEOUT(posted(QStringLiteral("view_connections")), 1, kConditionWaitMs);
        }
        const QList<QUrl> offenders = LoopbackGuard::violations();
        if (!offenders.isEmpty())
            QFAIL(qPrintable(QStringLiteral("left loopback: ") + offenders.first().toString()));
        // The guard saw the window's requests, so the check above was not vacuous.
        QVERIFY(!LoopbackGuard::seen().isEmpty());
    }

    void startupSynchronisesRelayList()
    {
        // No sign-in is needed: the relay list is fetched once the event loop
        // runs, and the cached list is replaced by what the service sent.
        storeToken(QString());
        DatabaseManager::instance()->replaceServersCache({});
        QCOMPARE(DatabaseManager::instance()->countActiveServers(), 0);
        TestWindow window;
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/servers")), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(QStringLiteral("/api/servers")), 2,
                                  kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(DatabaseManager::instance()->countActiveServers() > 0, kConditionWaitMs);
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }

    // The server picker's refresh: its reply replaces the cached relays and
    // lays the region rows out again for the regions they use.
    void pickerRefreshReloadsTheRegions()
    {
        storeToken(QString());
        DatabaseManager::instance()->replaceServersCache({});
        TestWindow window;
        QVERIFY(window.serverPicker()->regionSet().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            window.serverPicker()->regionSet(),
            (QSet<QString>{QStringLiteral("Europe"), QStringLiteral("Asia"), QStringLiteral("Middle East")}),
            kConditionWaitMs);
        int shown = 0;
        for (QPushButton *row : window.findChildren<QPushButton *>(QStringLiteral("SrvRegionRowBtn")))
            shown += !row->isHidden();
        QCOMPARE(shown, 3);
    }

    void navigationRecordsViewConnectionsOnce()
    {
        storeToken(QStringLiteral("token-1"));
        TestWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int before = posted(QStringLiteral("view_connections"));

        window.navigateToPage(2);
        QTRY_COMPARE_WITH_TIMEOUT(posted(QStringLiteral("view_connections")), before + 1, kConditionWaitMs);
        // Other sections, a click on Network and a bad index record nothing:
        // the next event the service sees is the one of the next navigation.
        const int eventsBefore = m_service.requestCount(QStringLiteral("/api/promo/event"));
        window.navigateToPage(0);
        window.navGroup()->button(2)->click();
        window.navigateToPage(9);
        window.openGamesPage();
        window.navigateToPage(2);
        QTRY_COMPARE_WITH_TIMEOUT(posted(QStringLiteral("view_connections")), before + 2, kConditionWaitMs);
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/promo/event")), eventsBefore + 1);
        const RecordedRequest sent = m_service.lastRequest(QStringLiteral("/api/promo/event"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer token-1"));
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }

    // Opening a game records both views, then the connection view's own
    // record when the page comes up after the sweep.
    void openingAGameRecordsItsViews()
    {
        storeToken(QStringLiteral("token-1"));
        TestWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(2 * WindowFixture::shortIntervals().firstHeartbeatMs);
        const int before = m_service.requestCount(QStringLiteral("/api/promo/event"));
        window.gameView()->openGame(QStringLiteral("Some PC Game"), QString());
        const auto views = [&] {
            QStringList names;
            for (const RecordedRequest &r :
                 m_service.requests(QStringLiteral("/api/promo/event")).mid(before)) {
                const QString name = r.json().value(QStringLiteral("event_name")).toString();
                if (name.startsWith(QLatin1String("view_")))
                    names << name;
            }
            // Separate requests may arrive in any order.
            names.sort();
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT(
            views(), (QStringList{"view_connections", "view_connections", "view_routing"}), kConditionWaitMs);
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }

    void selectingGamesFetchesAndKeepsTheCatalogue()
    {
        // Without a token too: the catalogue is public.
        storeToken(QString());
        m_service.setGames(FakeService::sampleGames());
        const QString games = QStringLiteral("/api/games");
        {
            // Earlier visits to the Games section left a copy; start without one.
            QFile::remove(GamesCache().path());
            TestWindow window;
            QVERIFY(!window.services().games->loadGamesCache());
            window.openGamesPage();
            QTRY_VERIFY_WITH_TIMEOUT(window.gamesCatalogue()->state()->catalogueLoaded, kConditionWaitMs);
            QCOMPARE(m_service.requestCount(games), 1);
            QCOMPARE(window.gamesCatalogue()->items()->size(), FakeService::sampleGames().size());
            QCOMPARE(DatabaseManager::instance()
                         ->getGameById(QStringLiteral("arena-strike"))
                         .value(QStringLiteral("name"))
                         .toString(),
                     QStringLiteral("Arena Strike"));

            // A second visit while nothing is under way asks again; the
            // disk copy the first reply left opens through the window.
            window.openGamesPage();
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(games), 2, kConditionWaitMs);
            QFile file(window.gamesCatalogue()->cache().path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray plain;
            QVERIFY(window.services().games->cache().decryptGamesCache(file.readAll(), &plain));
            QList<GameApiItem> items;
            QVERIFY(parseGamesJson(plain, &items));
            QCOMPARE(items.first().id, QStringLiteral("arena-strike"));
        }
        // The next window has the games before the network answers.
        TestWindow next;
        QVERIFY(next.services().games->loadGamesCache());
        QCOMPARE(next.gamesCatalogue()->items()->size(), FakeService::sampleGames().size());
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }

    // The disk copy reaches the grid before the reply; behind the sign-in
    // page the grid waits until someone has signed in.
    void cachedCatalogueRendersBeforeTheReplyOnceSignedIn()
    {
        storeToken(QString());
        // A copy on disk holding one game; the service knows the sample list.
        QJsonArray cached;
        cached.append(QJsonObject{{"id", "cached-1"}, {"name", "Cached Game"}, {"category", "FPS"}});
        QVERIFY(GamesCache().saveGamesCache(GamesCache().path(), QJsonDocument(cached).toJson()));
        m_service.setGames(FakeService::sampleGames());
        FakeReply slow;
        slow.status = 200;
        slow.body = QJsonDocument(FakeService::sampleGames()).toJson();
        slow.delayMs = 200;
        m_service.script("GET", QStringLiteral("/api/games"), slow);

        TestWindow window;
        // Its worker's answer arrives through the event loop, not before.
        QSignalSpy loaded(window.gamesCatalogue(), &GamesCatalogue::cacheLoaded);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GamesSection *games = window.gamesSection();
        QSignalSpy rendered(games->grid(), &GamesGrid::rendered);
        // The window is built without waiting for the disk copy, which a
        // worker thread reads; the grid waits for the sign-in.
        QCOMPARE(games->grid()->tiles().size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kConditionWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(rendered.size(), 0);
        QCOMPARE(games->grid()->tiles().size(), 0);

        window.authPage()->hide();
        // It reaches the grid long before the reply.
        QTRY_COMPARE_WITH_TIMEOUT(rendered.size(), 1, kConditionWaitMs);
        QCOMPARE(games->grid()->tiles().size(), 1);
        QVERIFY(games->loadingLabel()->isHidden());

        // Opening Games while the request runs sends nothing more and
        // renders nothing more; the reply then brings the service's list.
        window.openGamesPage();
        QCOMPARE(rendered.size(), 1);
        // Three of the service's four games are for PC.
        QTRY_COMPARE_WITH_TIMEOUT(games->grid()->tiles().size(), 3, kConditionWaitMs);
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/games")), 1);
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }

    // Games opened after the silent start-up request failed asks again;
    // opened while that request runs, it says it is loading and asks
    // nothing more. Either way, the failure is said in the end.
    void failedCatalogueSaysSoWhenGamesIsOpen_data()
    {
        QTest::addColumn<bool>("openedWhileAsking");
        QTest::newRow("opened after the start-up request failed") << false;
        QTest::newRow("opened while the start-up request runs") << true;
    }
    void failedCatalogueSaysSoWhenGamesIsOpen()
    {
        QFETCH(bool, openedWhileAsking);
        storeToken(QString());
        QFile::remove(GamesCache().path());
        const QString games = QStringLiteral("/api/games");
        FakeReply failing;
        failing.status = 500;
        failing.held = openedWhileAsking;
        m_service.script("GET", games, failing);
        TestWindow window;
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(games), 1, kConditionWaitMs);
        QLabel *label = window.gamesSection()->loadingLabel();
        if (openedWhileAsking) {
            window.openGamesPage();
            QCOMPARE(label->text(), QStringLiteral("Loading..."));
            QVERIFY(label->isVisible());
            QCOMPARE(m_service.releaseHeld(), 1);
        } else {
            // The silent start-up request fails without a word.
            QTRY_VERIFY_WITH_TIMEOUT(!window.gamesCatalogue()->state()->requestInFlight, kConditionWaitMs);
            QVERIFY(label->isHidden());
            window.openGamesPage();
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount(games), 2, kConditionWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Failed to load games"), kConditionWaitMs);
        QVERIFY(label->isVisible());
        QCOMPARE(window.gamesSection()->grid()->tiles().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(window.services().serviceClient),
                                 kConditionWaitMs);
        QCOMPARE(m_service.requestCount(games), openedWhileAsking ? 1 : 2);
    }

    // The refused reply comes before the disk copy is read (a slow disk):
    // Games says the list could not be loaded, then shows the copy's games
    // under the line that says they are the last ones the service sent.
    void diskCopyReadAfterARefusedReplyStillFillsTheGrid()
    {
        storeToken(QString());
        QVERIFY(GamesCache().saveGamesCache(GamesCache().path(),
                                            QJsonDocument(FakeService::sampleGames()).toJson()));
        const QString games = QStringLiteral("/api/games");
        m_service.script("GET", games, FakeReply::statusOnly(500));
        // Declared first, gone last: the hold is let go before the window
        // waits for its disk reads.
        std::unique_ptr<TestWindow> window;
        GamesFilesHeld held;
        QVERIFY(held.holds());
        window = std::make_unique<TestWindow>();
        window->authPage()->hide();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->openGamesPage();
        GamesSection *section = window->gamesSection();
        QTRY_COMPARE_WITH_TIMEOUT(section->loadingLabel()->text(), QStringLiteral("Failed to load games"),
                                  kConditionWaitMs);
        QVERIFY(!window->gamesCatalogue()->state()->catalogueLoaded);
        QCOMPARE(section->grid()->tiles().size(), 0);

        held.release();
        // Three of the four games on disk are for PC.
        QTRY_COMPARE_WITH_TIMEOUT(section->grid()->tiles().size(), 3, kConditionWaitMs);
        QVERIFY(section->loadingLabel()->isHidden());
        QVERIFY(section->refreshFailedLine()->isVisible());
        QVERIFY(section->tryAgainButton()->isVisible());
        QCOMPARE(window->gamesCatalogue()->items()->size(), FakeService::sampleGames().size());
    }

    // The service goes away while the Games section shows the catalogue:
    // the tiles stay and a line above them says they are the last list
    // (nothing is written where a tile would be); once a later request
    // brings the list, the line goes: its "Try again", or the next visit.
    void failedRefreshKeepsTheGamesAndSaysSo_data()
    {
        QTest::addColumn<bool>("tryAgain");
        QTest::newRow("Try again") << true;
        QTest::newRow("the next visit") << false;
    }
    void failedRefreshKeepsTheGamesAndSaysSo()
    {
        QFETCH(bool, tryAgain);
        storeToken(QString());
        QFile::remove(GamesCache().path());
        m_service.setGames(FakeService::sampleGames());
        const QString path = QStringLiteral("/api/games");
        TestWindow window;
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GamesSection *games = window.gamesSection();
        window.openGamesPage();
        // Three of the service's four games are for PC.
        QTRY_COMPARE_WITH_TIMEOUT(games->grid()->tiles().size(), 3, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.gamesCatalogue()->state()->requestInFlight, kConditionWaitMs);
        QWidget *line = games->refreshFailedLine();
        QVERIFY(line->isHidden());

        m_service.script("GET", path, FakeReply::dropped());
        int asked = m_service.requestCount(path);
        window.navGroup()->button(0)->click();
        window.navGroup()->button(1)->click();
        // (A connection closed without an answer may be tried once more.)
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount(path) > asked, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), kConditionWaitMs);
        QCOMPARE(games->grid()->tiles().size(), 3);
        QVERIFY(games->loadingLabel()->isHidden());
        for (GameTile *tile : games->grid()->tiles()) {
            const QRect r(tile->mapTo(&window, QPoint(0, 0)), tile->size());
            QVERIFY(!QRect(line->mapTo(&window, QPoint(0, 0)), line->size()).intersects(r));
        }
        QVERIFY(games->refreshFailedText()->text().contains(QStringLiteral("last")));
        QVERIFY(games->tryAgainButton()->isVisible());

        // The service is back.
        m_service.clearScripts();
        asked = m_service.requestCount(path);
        if (tryAgain) {
            QTest::mouseClick(games->tryAgainButton(), Qt::LeftButton);
        } else {
            window.navGroup()->button(0)->click();
            window.navGroup()->button(1)->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount(path) > asked, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(games->grid()->tiles().size(), 3, kConditionWaitMs);
        QVERIFY(games->loadingLabel()->isHidden());
    }

    void noTokenNoUsageEvent()
    {
        storeToken(QString());
        TestWindow window;
        window.navigateToPage(2);
        // An event would have gone out at once: once every request made so
        // far is answered, the fake has counted it.
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(window.services().serviceClient),
                                 kConditionWaitMs);
        QCOMPARE(m_service.requestCount(QStringLiteral("/api/promo/event")), 0);
    }
};

QTEST_MAIN(TestMainWindowNetwork)
#include "tst_mainwindow_network.moc"
