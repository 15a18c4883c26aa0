/*
 * Tests GameConnectionView against a fake upload service on loopback, with each dependency in its
 * Services struct replaced by lambdas over Fixture fields. Fixture builds a shown window, header
 * labels, a temporary covers folder and a manager from NetworkAccess, and records each route-cache
 * lookup and game selection. The test class starts the FakeService once, points ServiceConfig at
 * it and installs LoopbackGuard, and cleanup checks after each test that the guard logged no
 * violations. The cases cover how the route cache's age chooses between cached pings, a hidden
 * sweep and the sweep page, console set-up timing, header texts, and how covers are loaded,
 * fetched, kept or dropped.
 */
#include "services/NetworkAccess.h"
#include "services/ServiceConfig.h"
#include "support/PainterWarnings.h"
#include "support/TestRecords.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/pages/games/ImageCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The sweep's saved form: relay id to its ping.
const char kPings[] = "{\"servers\":{\"7\":{\"ping\":40}}}";
// A fixed clock shared by s.nowUtc and the cacheAge rows, so every age is an exact count of
// seconds before it.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Kept in the anonymous namespace; the image is 80 by 80, while the header is checked at 60 by 60.
QByteArray pngBytes(const QColor &colour)
{
    QImage image(80, 80, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The controller with everything it reaches replaced: a catalogue of three
// games, one route-cache row, a clock, a fingerprint and a sweep page.
struct Fixture
{
    QWidget window;
    QLabel title, routingLabel, icon, routingIcon;
    QTemporaryDir covers;
    // From the factory the loopback guard watches.
    std::unique_ptr<QNetworkAccessManager> network{NetworkAccess::createManager(nullptr)};
    std::unique_ptr<GameConnectionView> view;
    // Returned by the routeCache lambda at the moment of each lookup; nullopt stands for no row.
    std::optional<RouteCacheRecord> cacheRow;
    QStringList cacheAsked;
    QStringList selected;
    // A QPointer, so a destroyed page reads as null and the next sweepPage call builds a new one.
    QPointer<PingOptimizerPage> sweep;
    // Read by hasConsoleNetwork at call time, so a test may change it after construction.
    bool consoleNetwork = true;
    QString runningGame; // the game whose connection is made or runs

    // The default intervals go with the timings consoleFromTheGrid asserts: the network signal
    // comes no earlier than 20 ms after the open, and the press no earlier than 40 ms.
    explicit Fixture(GameConnectionView::Intervals intervals = {10, 20, 40})
    {
        window.resize(1440, 810);
        // Shown, so that showing the sweep page starts its analysis.
        window.show();
        const QHash<QString, GameRecord> games = {
            {"Apex Legends", TestRecords::game("g-apex", "Apex Legends", "Shooter")},
            {"Gran Turismo", TestRecords::game("g-gt", "Gran Turismo", "PlayStation 5")},
        };
        GameConnectionView::Services s;
        // A name not in the hash gives a default GameRecord's id; unknownGameKeysTheCacheByTitle
        // shows the view then keys the cache by the trimmed title.
        s.games.findGameIdByName = [games](const QString &name) { return games.value(name).id; };
        s.games.gameById = [games](const QString &id) -> std::optional<GameRecord> {
            for (const GameRecord &g : games) {
                if (g.id == id)
                    return g;
            }
            return std::nullopt;
        };
        // Logs "id|region|fingerprint" for each lookup, then returns whatever cacheRow holds, so
        // tests set the row before calling openGame.
        s.routeCache = [this](const QString &id, const QString &region, const QString &fingerprint) {
            cacheAsked << id + QLatin1Char('|') + region + QLatin1Char('|') + fingerprint;
            return cacheRow;
        };
        s.networkFingerprint = [] { return QStringLiteral("fp-1"); };
        s.nowUtc = [] { return kNow; };
        s.selectGame = [this](const QString &t, const QString &l) { selected << t + QLatin1Char('|') + l; };
        // Builds the page once, parented to the window, and returns that same page on later calls.
        // This is why the double open in openingAPcGame finds a single sweep.
        s.sweepPage = [this] {
            if (!sweep)
                sweep = new PingOptimizerPage(&window);
            return sweep.data();
        };
        s.windowRect = [this] { return window.rect(); };
        s.network = network.get();
        s.resolveLogoUrl = [](const QString &logo) {
            return ServiceConfig::instance().resolveUploadsUrl(logo);
        };
        // The subfolder is not created here; tests that seed a cover call mkpath first.
        s.coversFolder = covers.path() + QStringLiteral("/covers");
        s.hasConsoleNetwork = [this] { return consoleNetwork; };
        s.connectionGame = [this] { return runningGame; };
        GameConnectionView::HeaderLabels labels;
        labels.title = &title;
        labels.routingLabel = &routingLabel;
        labels.icon = &icon;
        labels.routingIcon = &routingIcon;
        // The view is declared after the network manager, labels and window, so it is destroyed
        // before them.
        view = std::make_unique<GameConnectionView>(s, intervals, labels, nullptr);
    }

    // The default row holds two relays, 7 and 9. cachedAgo(86401) stamps updatedAt at kNow minus
    // 86401 seconds in ISO form.
    void cachedAgo(qint64 seconds, const QString &pingJson = QStringLiteral(
                                       "{\"servers\":{\"7\":{\"ping\":40},\"9\":{\"ping\":12}}}"))
    {
        cacheRow = row(pingJson, kNow.addSecs(-seconds).toString(Qt::ISODate));
    }

    // Static, so the _data functions can build rows without a fixture.
    static RouteCacheRecord row(const QString &pingJson, const QString &updatedAt)
    {
        RouteCacheRecord r;
        r.pingJson = pingJson;
        r.updatedAt = updatedAt;
        return r;
    }

    // Uses the view's own coverFileName, so tests can seed or check the exact file the view reads
    // and writes.
    QString coverPath(const QString &logo) const
    {
        return covers.path() + QStringLiteral("/covers/") + GameConnectionView::coverFileName(logo);
    }
};

} // namespace

class TestGameConnectionView : public QObject
{
    Q_OBJECT

private:
    // One fake service serves every test; init clears its request log before each.
    FakeService m_service;

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.listen());
        // All three origins point at the fake service, so every address the view resolves goes to
        // loopback.
        ServiceConfig::setInstance(ServiceConfig(m_service.origin(), m_service.origin(), m_service.origin()));
        LoopbackGuard::install();
    }
    void init()
    {
        TestSupport::failOnPainterWarnings();
        m_service.clearRequests();
    }
    void cleanup() { QVERIFY(LoopbackGuard::violations().isEmpty()); }

    // Rows mark the edges: up to 86400 s is Fresh, 86401 to 604800 s is Refresh, and beyond that
    // is Sweep. A future stamp, no row, an empty ping text or an unreadable date also gives Sweep.
    // "11:00:00Z" is 3600 s before kNow's 12:00 UTC, so it is Fresh.
    void cacheAge_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<RouteCacheRecord>("row");
        QTest::addColumn<int>("use");
        const auto ago = [](qint64 s) { return kNow.addSecs(-s).toString(Qt::ISODate); };
        const QString pings = QStringLiteral("{\"1\":20}");
        using U = GameConnectionView::CacheUse;
        using F = Fixture;
        QTest::newRow("just now") << true << F::row(pings, ago(0)) << int(U::Fresh);
        QTest::newRow("86400 s") << true << F::row(pings, ago(86400)) << int(U::Fresh);
        QTest::newRow("86401 s") << true << F::row(pings, ago(86401)) << int(U::Refresh);
        QTest::newRow("604800 s") << true << F::row(pings, ago(604800)) << int(U::Refresh);
        QTest::newRow("604801 s") << true << F::row(pings, ago(604801)) << int(U::Sweep);
        QTest::newRow("in the future") << true << F::row(pings, ago(-5)) << int(U::Sweep);
        QTest::newRow("no row") << false << RouteCacheRecord() << int(U::Sweep);
        QTest::newRow("empty pings") << true << F::row("", ago(10)) << int(U::Sweep);
        QTest::newRow("unreadable date") << true << F::row(pings, "yesterday") << int(U::Sweep);
        QTest::newRow("stored in UTC with Z")
            << true << F::row(pings, "2026-03-01T11:00:00Z") << int(U::Fresh);
    }
    void cacheAge()
    {
        QFETCH(bool, found);
        QFETCH(RouteCacheRecord, row);
        QFETCH(int, use);
        // found=false becomes nullopt; otherwise the "no row" default record would count as a
        // present row.
        const std::optional<RouteCacheRecord> cached =
            found ? std::optional<RouteCacheRecord>(row) : std::nullopt;
        QCOMPARE(int(GameConnectionView::cacheUse(cached, kNow)), use);
    }

    void openingAPcGame_data()
    {
        // atOnce means each open applies the cached region straight away; hiddenSweep means a
        // sweep page exists that is marked for background work and not visible.
        QTest::addColumn<qint64>("age"); // -1: no row
        QTest::addColumn<QString>("pingJson");
        QTest::addColumn<bool>("atOnce");
        QTest::addColumn<bool>("hiddenSweep");
        QTest::newRow("a day old: cached pings only") << qint64(86400) << kPings << true << false;
        QTest::newRow("a day and a second: hidden sweep") << qint64(86401) << kPings << true << true;
        QTest::newRow("a week: hidden sweep") << qint64(604800) << kPings << true << true;
        QTest::newRow("over a week: sweep page") << qint64(604801) << kPings << false << false;
        QTest::newRow("dated in the future: sweep page") << qint64(-60) << kPings << false << false;
        QTest::newRow("no row: sweep page") << qint64(-1) << "" << false << false;
        QTest::newRow("empty ping text: sweep page") << qint64(10) << "" << false << false;
    }
    void openingAPcGame()
    {
        QFETCH(qint64, age);
        QFETCH(QString, pingJson);
        QFETCH(bool, atOnce);
        QFETCH(bool, hiddenSweep);
        Fixture f;
        if (age != -1)
            f.cachedAgo(age, pingJson);
        QSignalSpy navigate(f.view.get(), &GameConnectionView::navigateToPage);
        QSignalSpy region(f.view.get(), &GameConnectionView::selectedRegionRequested);
        QSignalSpy background(f.view.get(), &GameConnectionView::backgroundSweepFinished);
        QSignalSpy apply(f.view.get(), &GameConnectionView::applyServerPingsRequested);
        QSignalSpy overlay(f.view.get(), &GameConnectionView::snapshotOverlayRequested);
        QSignalSpy pcIcon(f.view.get(), &GameConnectionView::routingPcIconRequested);

        f.view->openGame(QStringLiteral("Apex Legends"), QString());
        // The second open checks that repeating an open doubles the navigation and region signals
        // but starts no second hidden sweep.
        f.view->openGame(QStringLiteral("Apex Legends"), QString()); // again, at once
        // Europe is the region the view asks with, and fp-1 comes from the networkFingerprint
        // lambda.
        QCOMPARE(f.cacheAsked.first(), QStringLiteral("g-apex|Europe|fp-1"));
        QCOMPARE(f.selected.first(), QStringLiteral("Apex Legends|"));
        // A PC game hides a set-up overlay an earlier console game left.
        QCOMPARE(overlay.first().first().toBool(), false);
        QCOMPARE(pcIcon.first().first().toBool(), false);
        // With a fresh or refreshable row, each of the two opens navigates and applies the region
        // once; when the sweep page is due, neither happens.
        QCOMPARE(navigate.count(), atOnce ? 2 : 0);
        QCOMPARE(region.count(), atOnce ? 2 : 0);
        if (atOnce) {
            // The region's pings come from kPings, where relay 7 is at 40.
            const auto pings = region.first().first().value<QHash<QString, int>>();
            QCOMPARE(pings.value(QStringLiteral("7")), 40);
        }
        // A hidden sweep shows as a page that exists, is not visible, and carries the
        // qxBgPingSweep property.
        QCOMPARE(f.sweep && f.sweep->isVisible() == false && f.sweep->property("qxBgPingSweep").toBool(),
                 hiddenSweep);
        if (!atOnce) {
            QVERIFY(f.sweep);
            QVERIFY(!f.sweep->isHidden());
            // A shown sweep page takes the rectangle from s.windowRect, which covers the whole
            // window.
            QCOMPARE(f.sweep->geometry(), f.window.rect());
        }
        // Gives the timers and the sweep page's work time to run before the signals are counted.
        QTest::qWait(30);
        // One hidden sweep for both opens; the sweep page's end runs the
        // handler it was shown with.
        QCOMPARE(background.count(), hiddenSweep ? 1 : 0);
        // At most one apply per open, and only when the sweep page ran.
        QVERIFY(apply.count() <= 2);
        if (!atOnce) {
            QVERIFY(apply.count() >= 1);
            QCOMPARE(apply.first(), (QVariantList{"Apex Legends", "", "Europe"}));
        } else {
            QCOMPARE(apply.count(), 0);
        }
        if (hiddenSweep)
            QCOMPARE(background.first(), (QVariantList{"Apex Legends", "Europe"}));
    }

    void unknownGameKeysTheCacheByTitle()
    {
        Fixture f;
        // Surrounding spaces are trimmed, and a name missing from the catalogue stands in as the
        // id in the cache key.
        f.view->openGame(QStringLiteral("  Not In Catalogue "), QString());
        QCOMPARE(f.cacheAsked, QStringList{"Not In Catalogue|Europe|fp-1"});
    }

    void consoleFromTheGrid_data()
    {
        QTest::addColumn<bool>("consoleNetwork");
        QTest::newRow("with the console network watch") << true;
        QTest::newRow("without it") << false;
    }
    void consoleFromTheGrid()
    {
        QFETCH(bool, consoleNetwork);
        Fixture f;
        f.consoleNetwork = consoleNetwork;
        // Records each signal in order, and the times of the timed ones since the open, to check
        // both sequence and delay.
        QStringList events;
        QElapsedTimer clock;
        QHash<QString, qint64> at;
        connect(f.view.get(), &GameConnectionView::snapshotOverlayRequested, this,
                [&](bool show) { events << (show ? "overlay" : "no overlay"); });
        connect(f.view.get(), &GameConnectionView::consoleSetupRestarted, this, [&] { events << "anew"; });
        connect(f.view.get(), &GameConnectionView::navigateToPage, this,
                [&](int page) { events << QStringLiteral("page %1").arg(page); });
        connect(f.view.get(), &GameConnectionView::setupConsoleNetworkDue, this, [&] {
            events << "network";
            at.insert("network", clock.elapsed());
        });
        connect(f.view.get(), &GameConnectionView::tapToConnectDue, this, [&] {
            events << "press";
            at.insert("press", clock.elapsed());
        });
        QSignalSpy pcIcon(f.view.get(), &GameConnectionView::routingPcIconRequested);
        clock.start();
        f.view->openGame(QStringLiteral("Gran Turismo"), QString(), QStringLiteral("PlayStation 5"));
        // These three come at once during openGame, before any timer fires.
        QCOMPARE(events, (QStringList{"page 2", "anew", "overlay"}));
        QCOMPARE(pcIcon.count(), 1);
        QVERIFY(pcIcon.first().first().toBool());
        // A console game never consults the route cache.
        QVERIFY(f.cacheAsked.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(events.contains("press"), kConditionWaitMs);
        QStringList expected{"page 2", "anew", "overlay"};
        if (consoleNetwork)
            expected << "network";
        expected << "press";
        QCOMPARE(events, expected);
        // Lower bounds only, since timers may fire late but never early.
        QVERIFY(at.value("press") >= 40);
        if (consoleNetwork)
            QVERIFY(at.value("network") >= 20);
    }

    // The set-up starts over only when the press that follows makes a new
    // attempt: a running connection keeps what its set-up shows.
    void consoleSetupStartsOverWithNothingRunning()
    {
        Fixture f;
        QSignalSpy anew(f.view.get(), &GameConnectionView::consoleSetupRestarted);
        // A running connection, whether of this game or another, keeps its set-up, so no restart
        // is signalled.
        for (const QString &running : {QStringLiteral("Apex Legends"), QStringLiteral("Gran Turismo")}) {
            f.runningGame = running;
            f.view->openGame(QStringLiteral("Gran Turismo"), QString(), QStringLiteral("PlayStation 5"));
            QCOMPARE(anew.count(), 0);
        }
        f.runningGame.clear();
        f.view->openGame(QStringLiteral("Gran Turismo"), QString(), QStringLiteral("PlayStation 5"));
        QCOMPARE(anew.count(), 1);
        // The two-argument slot presses nothing.
        f.view->openGame(QStringLiteral("Gran Turismo"), QString());
        QCOMPARE(anew.count(), 1);
    }

    void consoleRecordThroughTheTwoArgumentSlot()
    {
        Fixture f;
        QSignalSpy overlay(f.view.get(), &GameConnectionView::snapshotOverlayRequested);
        QSignalSpy press(f.view.get(), &GameConnectionView::tapToConnectDue);
        QSignalSpy network(f.view.get(), &GameConnectionView::setupConsoleNetworkDue);
        QSignalSpy pcIcon(f.view.get(), &GameConnectionView::routingPcIconRequested);
        // With no console argument, the record's platform makes this a console game: the overlay
        // ends shown and the icon is the PC one turned on. Yet 60 ms, past both delays, pass
        // without a press or a network signal.
        f.view->openGame(QStringLiteral("Gran Turismo"), QString());
        QCOMPARE(overlay.count(), 2);
        QCOMPARE(overlay.last().first().toBool(), true);
        QCOMPARE(pcIcon.last().first().toBool(), true);
        QTest::qWait(60);
        QCOMPARE(press.count(), 0);
        QCOMPARE(network.count(), 0);
        QVERIFY(f.cacheAsked.isEmpty());
    }

    void usageEventsOfEachOpen()
    {
        Fixture f;
        f.cachedAgo(10);
        QStringList tracked;
        connect(f.view.get(), &GameConnectionView::trackEvent, this, [&](const QString &n) { tracked << n; });
        QSignalSpy promo(f.view.get(), &GameConnectionView::promotionRefreshDue);
        f.view->openGame(QStringLiteral("Apex Legends"), QString());
        // The same two events follow a PC open and a console open.
        QCOMPARE(tracked, (QStringList{"view_connections", "view_routing"}));
        // The promotion refresh is not signalled during the open; it arrives later.
        QCOMPARE(promo.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(promo.count(), 1, kConditionWaitMs);
        tracked.clear();
        f.view->openGame(QStringLiteral("Gran Turismo"), QString(), QStringLiteral("PlayStation 5"));
        QCOMPARE(tracked, (QStringList{"view_connections", "view_routing"}));
    }

    void headerTexts()
    {
        Fixture f;
        f.cachedAgo(10);
        QSignalSpy boost(f.view.get(), &GameConnectionView::boostSectionRequested);
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), QString());
        QCOMPARE(f.title.text(), QStringLiteral("Apex Legends"));
        // The routing label holds the lower-cased title, while an empty title gives "-" in both
        // labels.
        QCOMPARE(f.routingLabel.text(), QStringLiteral("apex legends"));
        QCOMPARE(boost.count(), 1);
        QCOMPARE(boost.first().first().toString(), QStringLiteral("Apex Legends"));
        f.view->updateConnectionGameHeader(QString(), QString());
        QCOMPARE(f.title.text(), QStringLiteral("-"));
        QCOMPARE(f.routingLabel.text(), QStringLiteral("-"));
    }

    void logoAddressesThatAreNotFetched_data()
    {
        QTest::addColumn<QString>("logo");
        // Each logo is empty, a non-web scheme, a resource path, unparseable, or a web address
        // with no host, so none should be fetched.
        QTest::newRow("empty") << QString();
        QTest::newRow("local file") << "file:///etc/hostname";
        QTest::newRow("resource") << "qrc:/icons/conn-lol.png";
        QTest::newRow("resource path") << ":/icons/conn-lol.png";
        QTest::newRow("not an address") << "%%%::??";
        QTest::newRow("no host") << "http:///uploads/x.png";
    }
    void logoAddressesThatAreNotFetched()
    {
        QFETCH(QString, logo);
        Fixture f;
        QPixmap before(10, 10);
        before.fill(Qt::red);
        f.icon.setPixmap(before);
        f.routingIcon.setPixmap(before);
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        QTest::qWait(30);
        // The same cacheKey proves the pixmaps were not even replaced.
        QCOMPARE(f.icon.pixmap().cacheKey(), before.cacheKey());
        QCOMPARE(f.routingIcon.pixmap().cacheKey(), before.cacheKey());
        QCOMPARE(m_service.requests().size(), 0);
        QVERIFY(QDir(f.covers.path() + QStringLiteral("/covers")).entryList(QDir::Files).isEmpty());
    }

    void cachedCoverNeedsNoRequest()
    {
        Fixture f;
        const QString logo = QStringLiteral("/uploads/cached.png");
        QDir().mkpath(f.covers.path() + QStringLiteral("/covers"));
        QFile file(f.coverPath(logo));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(Qt::blue));
        file.close();
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        // A seeded file shows at 60 by 60 within the call itself, with no wait; the wait that
        // follows confirms no request was made.
        QCOMPARE(f.icon.pixmap().size(), QSize(60, 60));
        QCOMPARE(f.routingIcon.pixmap().size(), QSize(60, 60));
        QTest::qWait(30);
        QCOMPARE(m_service.requests().size(), 0);
    }

    void fetchedCoverIsStoredAndShownRounded()
    {
        Fixture f;
        const QString logo = QStringLiteral("/uploads/fresh.png");
        m_service.setUpload(logo, pngBytes(Qt::green));
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        QTRY_COMPARE_WITH_TIMEOUT(f.icon.pixmap().size(), QSize(60, 60), kConditionWaitMs);
        // A single request; the guard's log shows it went through the manager it watches.
        QCOMPARE(m_service.requestCount(logo), 1);
        QVERIFY(!LoopbackGuard::seen().isEmpty());
        QVERIFY(QFile::exists(f.coverPath(logo)));
        // The stored file has the size of the bytes served, so the download is kept as it came
        // rather than re-encoded.
        QCOMPARE(QFile(f.coverPath(logo)).size(), pngBytes(Qt::green).size());
        QCOMPARE(f.icon.size(), QSize(60, 60));
        // Rounded by 10: the corner is clear, the middle is the cover.
        const QImage shown = f.routingIcon.pixmap().toImage();
        // Rounding clears the corner pixel, while (30, 30), the middle of 60 by 60, keeps the
        // cover's colour.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(QColor(shown.pixel(30, 30)), QColor(Qt::green));
        QCOMPARE(QDir(f.covers.path() + QStringLiteral("/covers")).entryList(QDir::Files).size(), 1);

        // The next open of the game takes it from the folder.
        Fixture again;
        QDir().mkpath(again.covers.path() + QStringLiteral("/covers"));
        QVERIFY(QFile::copy(f.coverPath(logo), again.coverPath(logo)));
        again.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        QCOMPARE(again.icon.pixmap().size(), QSize(60, 60));
        QCOMPARE(m_service.requestCount(logo), 1);
    }

    void failedDownloadsAddNoFile_data()
    {
        QTest::addColumn<QString>("logo");
        QTest::addColumn<QByteArray>("body");  // served when not empty
        QTest::addColumn<bool>("blockedFile"); // a folder stands where the file would go
        // The 404 row passes a null array and sets no upload, while the empty-body row passes a
        // non-null empty array, which is served.
        QTest::newRow("404") << "/uploads/missing.gif" << QByteArray() << false;
        QTest::newRow("empty body") << "/uploads/empty.png" << QByteArray("") << false;
        QTest::newRow("not a picture") << "/uploads/text.png" << QByteArray("hello") << false;
        QTest::newRow("write fails") << "/uploads/blocked.png" << pngBytes(Qt::yellow) << true;
    }
    void failedDownloadsAddNoFile()
    {
        QFETCH(QString, logo);
        QFETCH(QByteArray, body);
        QFETCH(bool, blockedFile);
        Fixture f;
        if (!body.isNull())
            m_service.setUpload(logo, body);
        if (blockedFile)
            QVERIFY(QDir().mkpath(f.coverPath(logo)));
        // The view handles the reply within the signal the manager reports it with.
        QSignalSpy answered(f.network.get(), &QNetworkAccessManager::finished);
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        // Waits for the manager's finished signal, because the view handles the reply inside that
        // signal.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, kConditionWaitMs);
        QCOMPARE(m_service.requestCount(logo), 1);
        QVERIFY(QDir(f.covers.path() + QStringLiteral("/covers")).entryList(QDir::Files).isEmpty());
        // A picture that arrived still shows, though it could not be kept.
        QCOMPARE(f.icon.pixmap().isNull(), !blockedFile);
    }

    // A cover beyond the picture bounds (a body too long, or a picture of too
    // many pixels) is neither shown nor kept.
    void coverBeyondTheBoundsIsDropped_data()
    {
        QTest::addColumn<QByteArray>("body");
        // One row exceeds the byte limit by 1024. The other is 8000 wide and kMaxImagePixels /
        // 8000 + 1 tall, so its pixel count, 8000 times that height, is always above
        // kMaxImagePixels.
        QTest::newRow("body too long") << FakeService::paddedPicture(ImageCache::kMaxImageBytes + 1024);
        QTest::newRow("too many pixels")
            << FakeService::picturePixels(QSize(8000, int(ImageCache::kMaxImagePixels / 8000) + 1));
    }
    void coverBeyondTheBoundsIsDropped()
    {
        QFETCH(QByteArray, body);
        Fixture f;
        const QString logo = QStringLiteral("/uploads/huge.png");
        m_service.setUpload(logo, body);
        QSignalSpy answered(f.network.get(), &QNetworkAccessManager::finished);
        f.view->updateConnectionGameHeader(QStringLiteral("Apex Legends"), logo);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, kConditionWaitMs);
        // Neither label gets the dropped picture.
        QVERIFY(f.icon.pixmap().isNull());
        QVERIFY(f.routingIcon.pixmap().isNull());
        QVERIFY(QDir(f.covers.path() + QStringLiteral("/covers")).entryList(QDir::Files).isEmpty());
    }
};

// The moc include is needed because the Q_OBJECT test class lives in this .cpp file.
QTEST_MAIN(TestGameConnectionView)
#include "tst_gameconnectionview.moc"
