// The window against a service that answers every endpoint in a hostile
// way, and then started again over what that left on disk. For each mode
// and both starts: the GUI thread never stops for long (a 10 ms timer runs
// from before the window is built), the games list on disk is the good one
// it started with or one within the bounds, and the other host a redirect
// points to never receives the token or the device id.
//
// The service runs on a thread of its own, so that what it takes to send a
// hostile reply is never counted against the window.

#include "WindowAgainstFake.h"
#include "app/ClientComposition.h"
#include "services/AccountStore.h"
#include "services/GamesCache.h"
#include "services/GamesCatalogue.h"
#include "services/NotificationService.h"
#include "services/ReplyBounds.h"
#include "services/ServiceConfig.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/MachineStall.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/WindowUnderTest.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/HostileModes.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/mainwindow/AccountPill.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/home/LastSessionCard.h"
#include "ui/pages/servers/ServerPicker.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <functional>

Q_DECLARE_METATYPE(HostileModes::Mode)

namespace {

// The longest the GUI thread may stop (a sanitizer's build and a busy
// machine scale it: support/MachineStall.h).
constexpr qint64 kStallBoundMs = 500;

// The service and the other host, on a thread of their own.
class ServiceThread
{
public:
    ~ServiceThread() { stop(); }

    bool start()
    {
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
        bool ok = false;
        run([&] {
            m_service = new FakeService;
            m_elsewhere = new FakeService;
            ok = m_service->listen() && m_elsewhere->listen(QHostAddress(QStringLiteral("127.0.0.2")));
            // Each request is counted on this (the GUI) thread as well, so
            // reading the counts never waits for the service's thread.
            QObject::connect(
                m_service, &FakeService::requestReceived, &m_counted,
                [this](const RecordedRequest &request) { ++m_counts[request.path]; }, Qt::QueuedConnection);
        });
        return ok;
    }
    void stop()
    {
        if (!m_context)
            return;
        run([this] {
            delete m_service;
            delete m_elsewhere;
            delete m_context;
        });
        m_context = nullptr;
        m_thread.quit();
        m_thread.wait();
    }
    // Runs fn on the service's thread and waits for it.
    void run(const std::function<void()> &fn)
    {
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
    }
    QUrl origin() const { return m_service->origin(); }
    QUrl elsewhereOrigin() const { return m_elsewhere->origin(); }
    // Requests counted since the last clear, as far as the GUI thread has
    // taken them in. Never blocks: a wait here would be counted as the
    // window's own stop.
    int requestCount(const QString &path) const { return m_counts.value(path); }
    QList<RecordedRequest> elsewhereRequests()
    {
        QList<RecordedRequest> out;
        run([&] { out = m_elsewhere->requests(); });
        return out;
    }
    void clearRequests()
    {
        run([this] {
            m_service->clearRequests();
            m_elsewhere->clearRequests();
        });
        forgetCounts();
    }
    void reset(HostileModes::Mode mode, const HostileModes::Sizes &sizes)
    {
        run([&] {
            m_service->clearScripts();
            m_service->clearRequests();
            m_elsewhere->clearRequests();
            HostileModes::apply(*m_service, mode, sizes, m_elsewhere->origin());
        });
        m_mode = mode;
        forgetCounts();
    }
    HostileModes::Mode mode() const { return m_mode; }

private:
    // The counts of requests the service received before it was cleared
    // arrive first: they are taken in, then dropped.
    void forgetCounts()
    {
        QCoreApplication::sendPostedEvents(&m_counted);
        m_counts.clear();
    }

    QThread m_thread;
    QObject *m_context = nullptr;
    FakeService *m_service = nullptr;
    FakeService *m_elsewhere = nullptr;
    QObject m_counted;
    QHash<QString, int> m_counts;
    HostileModes::Mode m_mode = HostileModes::Mode::HugeField;
};

class TestWindow : public WindowUnderTest
{
public:
    static WindowIntervals intervals()
    {
        WindowIntervals shortened;
        shortened.firstHeartbeatMs = 10;
        shortened.promoRefreshMs = 10;
        shortened.firstNotificationsMs = 10;
        shortened.closeDelayMs = 0;
        return shortened;
    }
    TestWindow() : WindowUnderTest(createClientServices(intervals()), intervals()) {}
};

void storeToken(const QString &token)
{
    // What the client wrote is in the file first.
    AccountStore::waitForWrites();
    QSettings account(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlix"),
                      QStringLiteral("QuorlixApp"));
    account.setValue(QStringLiteral("auth/token"), token);
    account.setValue(QStringLiteral("auth/remember"), true);
    account.sync();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A catalogue of the size the service really has.
QByteArray goodCatalogue()
{
    QJsonArray games;
    for (int i = 0; i < 200; ++i)
        games.append(QJsonObject{{"id", QStringLiteral("good-%1").arg(i)},
                                 {"name", QStringLiteral("Good game %1").arg(i)},
                                 {"category", i % 10 == 9 ? "PlayStation 5" : "PC"},
                                 {"coverImage", QStringLiteral("/uploads/covers/good-%1.png").arg(i)},
                                 {"udp_ports", QJsonArray{"27015-27030"}},
                                 {"status", "active"}});
    return QJsonDocument(QJsonObject{{"data", games}}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestMainWindowHostile : public QObject
{
    Q_OBJECT

private:
    ServiceThread m_service;

    // Until the window has asked for everything it asks for at start and
    // has taken in the answers it got.
    void settle(WindowUnderTest &window)
    {
        GamesCatalogue *catalogue = window.gamesCatalogue();
        const auto &state = catalogue->state();
        NotificationService *notifications = window.services().notifications;
        GamesGrid *grid = window.gamesSection()->grid();
        // The stored sign-in goes out after the update check, unless the
        // version check's reply was taken for a refusal (any 2xx body that
        // does not say "valid": true), which holds every sign-in back.
        const auto asked = [this](const char *path) { return m_service.requestCount(QLatin1String(path)); };
        // What is still missing is named when a wait gives up.
        const auto counts = [&] {
            return QStringLiteral("games %1, servers %2, version %3, updates %4, sign-in %5, blocked %6")
                .arg(asked("/api/games"))
                .arg(asked("/api/servers"))
                .arg(asked("/api/app-version/validate"))
                .arg(asked("/api/app-updates"))
                .arg(asked("/api/auth/validate"))
                .arg(window.services().versionGate->isBlocked());
        };
        // Both relay lists are asked for (the one kept for connecting and the
        // picker's). Where every reply is cut short mid-body and its
        // connection closed, the picker's request (sent with the event
        // loop's first turn, beside a dozen others) was seen once, under
        // AddressSanitizer on a loaded machine, never to reach the service
        // within the wait. The client does not ask again and the picker
        // keeps the stored list, so there one of the two is enough.
        const int serverAsks = m_service.mode() == HostileModes::Mode::Truncated ? 1 : 2;
        QTRY_VERIFY2_WITH_TIMEOUT(
            asked("/api/games") >= 1 && asked("/api/servers") >= serverAsks &&
                asked("/api/app-version/validate") >= 1 &&
                (asked("/api/auth/validate") >= 1 || window.services().versionGate->isBlocked()),
            qPrintable(counts()), kConditionWaitMs);
        // Every start here has games on disk, read on a worker thread: the
        // list is loaded once that copy is read or a reply brought one. A
        // refused reply can come before the copy is read, which then fills
        // the list, the database and the grid.
        const auto busy = [&] {
            return QStringLiteral("games request %1, loaded %2, saving %3, filling %4, listing %5")
                .arg(state->requestInFlight)
                .arg(state->catalogueLoaded)
                .arg(catalogue->isSaving())
                .arg(grid->isFilling())
                .arg(notifications->isListing());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(!state->requestInFlight && state->catalogueLoaded &&
                                      !catalogue->isSaving() && !grid->isFilling() &&
                                      !notifications->isListing(),
                                  qPrintable(busy()), kConditionWaitMs);
    }

    // The games list on disk is the good one, or one within the bounds.
    static void checkCache(const QByteArray &good)
    {
        const GamesCache cache;
        const QByteArray blob = readFile(cache.path());
        QVERIFY(blob.size() <= GamesCache::kMaxFileBytes);
        QByteArray plain;
        QVERIFY(cache.decryptGamesCache(blob, &plain));
        if (plain == good)
            return;
        QVERIFY(plain.size() <= ReplyBounds::kMaxBodyBytes);
        const PreparedCatalogue kept = prepareCatalogue(plain);
        QVERIFY(kept.isCatalogue);
        QVERIFY2(!kept.report.any(), qPrintable(kept.report.summary(QStringLiteral("games"))));
    }

    // The account file keeps texts within their bounds: a few small values
    // and the last replies' diagnostics, never a reply's megabytes.
    static void checkAccountFile()
    {
        // What the client wrote is in the file first.
        AccountStore::waitForWrites();
        const QSettings account(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlix"),
                                QStringLiteral("QuorlixApp"));
        const qint64 size = QFileInfo(account.fileName()).size();
        QVERIFY2(size < 256 * 1024, qPrintable(QStringLiteral("the account file holds %1 bytes").arg(size)));
    }

    void checkElsewhere(HostileModes::Mode mode)
    {
        const QList<RecordedRequest> reached = m_service.elsewhereRequests();
        for (const RecordedRequest &r : reached) {
            QVERIFY2(!r.hasHeader("Authorization"), qPrintable(r.path));
            QVERIFY2(!r.hasHeader("X-Device-Id"), qPrintable(r.path));
        }
        // The redirects that may be followed were: the check above saw them.
        if (mode == HostileModes::Mode::Redirect)
            QVERIFY(!reached.isEmpty());
    }

    // One start of the window until it has settled; the worst stop of the
    // GUI thread from its construction on.
    MachineStall::Verdict runOnce(int start)
    {
        storeToken(QStringLiteral("token-1"));
        m_service.clearRequests();
        MachineStall::EventLoopGaps meter(kStallBoundMs);
        TestWindow window;
        window.show();
        settle(window);
        if (start == 2)
            [&] { QVERIFY(window.gamesCatalogue()->state()->catalogueLoaded); }();
        return meter.worst();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.start());
        QVERIFY(WindowAgainstFake::startAt(m_service.origin()));
        // What the first window of a process sets up once (fonts, pictures,
        // style sheets, the first tiles and rows, the worker threads) is no
        // reply's doing: one start, unmeasured, against replies that parse
        // and fill every list.
        m_service.reset(HostileModes::Mode::HugeField, HostileModes::Sizes());
        QVERIFY(GamesCache().saveGamesCache(GamesCache().path(), goodCatalogue()));
        runOnce(1);
    }
    void cleanupTestCase() { m_service.stop(); }

    void init() { TestSupport::failOnPainterWarnings(); }

    // Every text from outside (the service, the location service, the
    // catalogue, the files the client keeps) is markup here, in every place
    // the window shows one: the window lays none of it out as markup, so it
    // never freezes on it and draws nothing it was sent.
    void outsideTextIsShownAsText()
    {
        const QString rich = QString::fromLatin1(HostileModes::kRichText);
        m_service.reset(HostileModes::Mode::RichText, HostileModes::Sizes());
        // What the client keeps on disk: the last session, the game and the
        // relay last chosen, a favourite.
        DatabaseManager *db = DatabaseManager::instance();
        QVERIFY(db->setMetadata(QStringLiteral("session/last_session_json"), QString()));
        QFile session(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                      QStringLiteral("/session_data.json"));
        QVERIFY(session.open(QIODevice::WriteOnly | QIODevice::Truncate));
        session.write(QJsonDocument(QJsonObject{{"gameTitle", rich},
                                                {"duration", 90},
                                                {"sampleCount", 3},
                                                {"averagePing", 40},
                                                {"minimumPing", 30}})
                          .toJson());
        session.close();
        SettingsManager::instance()->setGame(rich, QString());
        SettingsManager::instance()->setServer(QStringLiteral("r-1"), QStringLiteral("127.0.0.31"), rich,
                                               QStringLiteral("DE"));
        QVERIFY(db->addFavorite(rich, QStringLiteral("PC"), QString()));
        storeToken(QStringLiteral("token-1"));
        QSettings account(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlix"),
                          QStringLiteral("QuorlixApp"));
        account.remove(QStringLiteral("user/isp"));
        account.remove(QStringLiteral("user/country"));
        account.sync();

        MachineStall::EventLoopGaps meter(kStallBoundMs);
        TestWindow window;
        window.show();
        settle(window);
        // Every page, and the parts that open over them.
        const auto look = [&] {
            QCoreApplication::processEvents();
            window.grab();
        };
        for (int section = 0; section < 5; ++section) {
            window.navigateToPage(section);
            look();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window.profileSection()->ispValue()->text().startsWith(QLatin1Char('-')),
                                 kConditionWaitMs);
        window.navigateToPage(4);
        look();
        window.notificationBell()->onBellClicked();
        look();
        window.notificationBell()->onBellClicked();
        window.accountPill()->setAccountPillOpen(true);
        look();
        window.accountPill()->setAccountPillOpen(false);
        window.gameView()->openGame(rich, QString(), QStringLiteral("PC"));
        look();
        window.connectionPageArea()->regionClickArea()->click();
        look();
        const QList<RelayRecord> relays = db->activeRelays();
        QVERIFY(!relays.isEmpty());
        window.serverPicker()->showServerSearchResults(relays, rich);
        look();
        ServerPicker::PickedRow picked;
        picked.record = relays.first();
        picked.id = picked.record.id;
        picked.name = picked.record.name;
        picked.ipAddress = picked.record.ipAddress;
        picked.region = picked.record.region;
        window.serverPicker()->onServerRowClicked(picked);
        look();
        // The catalogue asked for again by the Games page is taken in, and
        // its tiles are made.
        settle(window);
        window.navigateToPage(1);
        QTRY_VERIFY_WITH_TIMEOUT(!window.gamesSection()->grid()->tiles().isEmpty() &&
                                     !window.gamesSection()->grid()->isFilling(),
                                 kConditionWaitMs);
        look();
        window.navigateToPage(0);
        look();
        const MachineStall::Verdict stop = meter.worst();

        QStringList shown;
        for (const QLabel *label : window.findChildren<QLabel *>()) {
            if (!label->text().contains(QLatin1String("<font")))
                continue;
            shown << label->objectName();
            const bool asMarkup = label->textFormat() == Qt::RichText ||
                                  (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            QVERIFY2(!asMarkup,
                     qPrintable(QStringLiteral("label %1 lays out markup").arg(label->objectName())));
        }
        for (const QWidget *widget : window.findChildren<QWidget *>()) {
            const QString tip = widget->toolTip();
            QVERIFY2(!(tip.contains(QLatin1String("<font")) && Qt::mightBeRichText(tip)),
                     qPrintable(QStringLiteral("tooltip of %1 lays out markup").arg(widget->objectName())));
        }
        // The places the markup was sent to show it, as text.
        for (const char *name : {"HeaderUserName", "ProfileIspValue", "ProfileCountryValue", "GamesTileTitle",
                                 "HomeFavCardTitle", "SrvServerName"})
            QVERIFY2(shown.contains(QLatin1String(name)),
                     qPrintable(shown.join(QLatin1String(", ")) + " lacks " + name));
        // What is drawn: the markup's letters as they stand, in the label's
        // own colour, never the big red letters it asks for.
        window.navigateToPage(4);
        const QImage isp = window.profileSection()->ispValue()->grab().toImage();
        int red = 0;
        for (int y = 0; y < isp.height(); ++y) {
            for (int x = 0; x < isp.width(); ++x) {
                const QColor c = isp.pixelColor(x, y);
                red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
            }
        }
        QCOMPARE(red, 0);
        // The last session's game, from the file.
        const QLabel *sessionGame = window.homeDashboard()->lastSession()->gameName();
        QCOMPARE(sessionGame->text(), rich);
        QCOMPARE(sessionGame->textFormat(), Qt::PlainText);
        QVERIFY2(stop.ok(), qPrintable(stop.message()));
    }

    void everyModeTwice_data()
    {
        QTest::addColumn<HostileModes::Mode>("mode");
        for (HostileModes::Mode mode : HostileModes::all())
            QTest::newRow(qPrintable(HostileModes::name(mode))) << mode;
    }

    void everyModeTwice()
    {
        QFETCH(HostileModes::Mode, mode);
        // Sized so that a sound client is far below the bound; each is still
        // far over the bound it meets.
        HostileModes::Sizes sizes;
        sizes.hugeText = 300 * 1024;
        sizes.hugeArray = 30000;
        sizes.dripBytes = 512;
        m_service.reset(mode, sizes);

        const QByteArray good = goodCatalogue();
        for (int start = 1; start <= 2; ++start) {
            // A start whose longest stop went over the bound runs once more
            // over the same disk copy: a freeze of the client's own comes
            // back, a stall of a busy machine does not.
            const QByteArray before = readFile(GamesCache().path());
            MachineStall::Verdict stop;
            for (int attempt = 1; attempt <= 2; ++attempt) {
                if (start == 1)
                    QVERIFY(GamesCache().saveGamesCache(GamesCache().path(), good));
                else
                    QVERIFY(QFile(GamesCache().path()).exists());
                stop = runOnce(start);
                if (QTest::currentTestFailed())
                    return;
                qInfo().noquote() << QStringLiteral("%1, start %2, attempt %3: %4")
                                         .arg(HostileModes::name(mode))
                                         .arg(start)
                                         .arg(attempt)
                                         .arg(stop.message());
                if (stop.ok())
                    break;
                if (start == 2 && attempt == 1) {
                    QFile file(GamesCache().path());
                    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    file.write(before);
                }
            }
            QVERIFY2(stop.ok(), qPrintable(QStringLiteral("start %1: ").arg(start) + stop.message()));
            checkCache(good);
            checkAccountFile();
            checkElsewhere(mode);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(LoopbackGuard::violations().isEmpty());
    }
};

QTEST_MAIN(TestMainWindowHostile)
#include "tst_mainwindow_hostile.moc"
