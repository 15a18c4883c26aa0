// The games request against the fake service: when a call sends a request,
// what each kind of reply does to the items, the disk copy and the database,
// the loading label's texts, the rendering rule and the log lines.

#include "ServiceTestSupport.h"
#include "services/GamesCache.h"
#include "services/GamesCatalogue.h"
#include "services/ReplyBounds.h"
#include "storage/DatabaseManager.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "support/faketools/DebugLog.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

static const QString kGames = QStringLiteral("/api/games");

// Builds count games whose id and cover path share one index. For example, games(2, "n") gives ids
// n0 and n1, titles and names "Game 0" and "Game 1", and covers /uploads/covers/n0.png and n1.png;
// a count of 0 gives an empty array.
static QJsonArray games(int count, const QString &prefix = QStringLiteral("g"))
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(QJsonObject{{"id", QString("%1%2").arg(prefix).arg(i)},
                               {"title", QString("Game %1").arg(i)},
                               {"name", QString("Game %1").arg(i)},
                               {"coverImage", QString("/uploads/covers/%1%2.png").arg(prefix).arg(i)}});
    return out;
}

// Keeps the reply order, so comparing with a QStringList also checks that the items were not
// reordered.
static QStringList ids(const QList<GameApiItem> &items)
{
    QStringList out;
    for (const GameApiItem &item : items)
        out << item.id;
    return out;
}

// One catalogue wired to the fake, a disk copy in a temporary folder and
// recorders in place of the window and the database.
struct Rig
{
    // Members are built in declaration order, not list order: owner and dir come before client and
    // cache, which need the owner as parent and the folder's paths. The catalogue comes last and
    // gets a writer that appends each batch to dbWrites.
    explicit Rig(const FakeService &fake)
        : client(ServiceTest::clientFor(fake, &owner)),
          cache(dir.filePath("cache"), DataProtection(dir.filePath("keys"))),
          catalogue(std::make_unique<GamesCatalogue>(
              client, cache, [this](const QList<GameRecord> &games) { dbWrites << games; }))
    {
        // Counts renders and marks the grid rendered on the shared state, as the window would
        // after drawing.
        auto render = [this]() {
            ++renders;
            catalogue->state()->gridRendered = true;
        };
        QObject::connect(catalogue.get(), &GamesCatalogue::renderRequested, &owner, render);
        // A refresh renders only while sectionVisible is set, the case renderRule toggles;
        // renderRequested renders with no condition.
        QObject::connect(catalogue.get(), &GamesCatalogue::catalogueRefreshed, &owner, [this, render]() {
            if (sectionVisible)
                render();
        });
        // Each prefetch signal records one list, so the number of lists equals the number of
        // signals.
        QObject::connect(catalogue.get(), &GamesCatalogue::prefetchRequested, &owner,
                         [this]() { prefetched << catalogue->coversToPrefetch(); });
        // Every text is appended, repeats included, so tests can count how often the label was
        // set.
        QObject::connect(catalogue.get(), &GamesCatalogue::loadingTextChanged, &owner,
                         [this](const QString &text) { labelTexts << text; });
    }

    // Goes through the catalogue, so it must not be called after catalogue has been reset;
    // catalogueGoneBeforeTheReply holds its own pointer instead.
    CatalogueState &state() { return *catalogue->state(); }
    // Waits for the request under way to be answered.
    bool settle()
    {
        // Returns at once when nothing is in flight, and false after kConditionWaitMs if the flag
        // never clears, which callers turn into a failure with QVERIFY.
        return QTest::qWaitFor([this]() { return !state().requestInFlight; }, kConditionWaitMs);
    }
    // Reads the decrypted disk copy; the markers for a missing or undecryptable file differ from
    // any JSON body, so comparing with an earlier body still tells change from no change.
    QByteArray diskBody()
    {
        QFile file(cache.path());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<none>");
        QByteArray plain;
        return cache.decryptGamesCache(file.readAll(), &plain) ? plain : QByteArray("<unreadable>");
    }

    QObject owner;
    QTemporaryDir dir;
    ServiceClient *client;
    GamesCache cache;
    std::unique_ptr<GamesCatalogue> catalogue;
    // One entry per writer call, so its size counts writes and each entry is one slice.
    QList<QList<GameRecord>> dbWrites;
    QList<QStringList> prefetched;
    QStringList labelTexts;
    int renders = 0;
    // False by default, so a refresh without renderNow renders nothing unless a test sets it.
    bool sectionVisible = false;
};

class TestGamesCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void gatingBeforeLoad();
    void gatingAfterLoad();
    void replies_data();
    void replies();
    void renderRule_data();
    void renderRule();
    void logLines();
    void prefetchesTheFirst35Covers();
    void hungReplyEndsAsFailure();
    void catalogueGoneBeforeTheReply();
    void storesGamesInTheDatabase();
    void catalogueFromAnotherHostIsNotKept();
    void longCatalogueIsCutAndStoredInSlices();

private:
    // One server for the whole run; init resets its scripts and request counts between tests.
    FakeService m_fake;
};

void TestGamesCatalogue::initTestCase()
{
    // Installed before any client exists, so every manager the tests create goes through the
    // guard.
    LoopbackGuard::install();
    QVERIFY(m_fake.listen());
}

void TestGamesCatalogue::init()
{
    m_fake.clearScripts();
    m_fake.clearRequests();
    // Unscripted GETs answer with three games, ids g0 to g2.
    m_fake.setGames(games(3));
}

void TestGamesCatalogue::cleanupTestCase()
{
    // Checked once at the end, after every test has sent its requests.
    QCOMPARE(LoopbackGuard::violations(), QList<QUrl>());
}

void TestGamesCatalogue::gatingBeforeLoad()
{
    FakeReply slow = FakeReply::json(QJsonObject{{"data", games(2)}});
    // The delay keeps the request in flight while the next calls are made.
    slow.delayMs = 300;
    m_fake.script("GET", kGames, slow);
    Rig rig(m_fake);

    rig.catalogue->requestGames(false, true);
    QVERIFY(rig.state().requestInFlight);
    QVERIFY(rig.state().silentRequestIssued);
    QVERIFY(rig.labelTexts.isEmpty());

    // While it is under way: a visible call shows the text again, a silent one nothing; neither sends.
    rig.catalogue->requestGames(true, true);
    // The visible call during the silent request sets the loading text but sends nothing.
    QCOMPARE(rig.labelTexts, QStringList{GamesCatalogue::loadingText()});
    rig.catalogue->requestGames(false, true);
    QCOMPARE(rig.labelTexts.size(), 1);
    QVERIFY(rig.settle());
    // Three calls but one request: the later two found requestInFlight set.
    QCOMPARE(m_fake.requestCount(kGames), 1);
    QVERIFY(rig.state().catalogueLoaded);
    // The scripted two games won over the default three.
    QCOMPARE(ids(*rig.catalogue->items()), (QStringList{"g0", "g1"}));
}

void TestGamesCatalogue::gatingAfterLoad()
{
    Rig rig(m_fake);
    // Loaded silently and not rendered (the games section is hidden).
    rig.catalogue->requestGames(false, false);
    QVERIFY(rig.settle());
    QVERIFY(rig.state().catalogueLoaded);
    QCOMPARE(rig.renders, 0);

    // A second silent call renders the grid once but asks nothing.
    rig.catalogue->requestGames(false, true);
    rig.catalogue->requestGames(false, true);
    // Two calls give one render, and the request count stays at the first load.
    QCOMPARE(rig.renders, 1);
    QCOMPARE(m_fake.requestCount(kGames), 1);

    // Selecting "Games" asks again, with the text ...
    FakeReply slow = FakeReply::json(QJsonObject{{"data", games(4)}});
    slow.delayMs = 300;
    m_fake.script("GET", kGames, slow);
    rig.catalogue->requestGames(true, true);
    QCOMPARE(rig.labelTexts, QStringList{GamesCatalogue::loadingText()});
    // A visible request clears the silent flag, which the last step relies on.
    QVERIFY(!rig.state().silentRequestIssued);
    // ... but not while that request is under way, and without showing the text again.
    rig.catalogue->requestGames(true, true);
    rig.catalogue->requestGames(false, true);
    QCOMPARE(rig.labelTexts.size(), 1);
    QVERIFY(rig.settle());
    QCOMPARE(m_fake.requestCount(kGames), 2);
    QCOMPARE(rig.catalogue->items()->size(), 4);

    // After a visible request a silent one may refresh again.
    rig.catalogue->requestGames(false, true);
    QVERIFY(rig.settle());
    QCOMPARE(m_fake.requestCount(kGames), 3);
}

void TestGamesCatalogue::replies_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("showLoading");
    QTest::addColumn<QStringList>("ids");   // the items afterwards ("old": kept)
    QTest::addColumn<bool>("replacesDisk"); // the disk copy holds the new body
    QTest::addColumn<int>("dbWrites");      // database writes by this reply
    QTest::addColumn<QString>("label");     // the last label text, "" none

    // The single item from the load that replies() makes before the scripted reply.
    const QStringList kept{"old0"};
    const QString failed = GamesCatalogue::failedText();
    const QString loading = GamesCatalogue::loadingText();
    // A failing status fails even with a well-formed body, and the visible call ends on the
    // failure text.
    QTest::newRow("500 visible") << FakeReply::json(QJsonObject{{"data", games(2)}}, 500) << true << kept
                                 << false << 0 << failed;
    // A silent failure sets no text at all.
    QTest::newRow("500 silent") << FakeReply::statusOnly(500) << false << kept << false << 0 << QString();
    QTest::newRow("dropped connection") << FakeReply::dropped() << true << kept << false << 0 << failed;
    // An empty array is accepted: it replaces the items and the disk copy but writes nothing to
    // the database, and the last text stays the loading text since no failure followed.
    QTest::newRow("empty array empties the list")
        << FakeReply::json(QJsonArray{}) << true << QStringList() << true << 0 << loading;
    // A list under "games" is taken like one under "data", and both games go to the database in
    // one write.
    QTest::newRow("games under games") << FakeReply::json(QJsonObject{{"games", games(2, "n")}}) << false
                                       << QStringList{"n0", "n1"} << true << 1 << QString();
    QTest::newRow("HTML page") << FakeReply::text("<html>maintenance</html>", 200, "text/html") << true
                               << kept << false << 0 << failed;
    QTest::newRow("empty object") << FakeReply::json(QJsonObject{}) << true << kept << false << 0 << failed;
    QTest::newRow("cut JSON") << FakeReply::text(R"({"data":[{"id":"n0"},)", 200, "application/json") << true
                              << kept << false << 0 << failed;
    // Silent, so the failure leaves no text, and the items are kept.
    QTest::newRow("empty body") << FakeReply::text("", 200, "application/json") << false << kept << false << 0
                                << QString();
    // Over the body bound: dropped unread, whatever it holds.
    QTest::newRow("body over the bound")
        << FakeReply::sized(ReplyBounds::kMaxBodyBytes + 1, "application/json") << true << kept << false << 0
        << failed;
    // The first entry has only an id and a 100000-character title; it is still accepted, and the
    // checks in replies() show the title cut to kMaxTextChars.
    QJsonArray longTitle = games(2, "n");
    longTitle[0] = QJsonObject{{"id", "n0"}, {"title", QString(100000, 'x')}};
    QTest::newRow("title far over the bound is cut")
        << FakeReply::json(longTitle) << false << QStringList{"n0", "n1"} << true << 1 << QString();
}

void TestGamesCatalogue::replies()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, showLoading);
    QFETCH(QStringList, ids);
    QFETCH(bool, replacesDisk);
    QFETCH(int, dbWrites);
    QFETCH(QString, label);

    // Loads one known game first so there is something to keep or replace.
    m_fake.setGames(games(1, "old"));
    Rig rig(m_fake);
    rig.catalogue->requestGames(true, false);
    QVERIFY(rig.settle());
    const QByteArray oldBody = rig.diskBody();
    QVERIFY(oldBody.contains("old0"));
    // Held across the reply to show the list is changed inside the same object, not swapped for a
    // new one.
    const auto itemsHolder = rig.catalogue->items();
    // Cleared so only the reply under test is counted.
    rig.dbWrites.clear();
    rig.labelTexts.clear();

    m_fake.script("GET", kGames, reply);
    rig.catalogue->requestGames(showLoading, false);
    QVERIFY(rig.settle());
    // Qt's network access retries a GET once on a dropped connection.
    QVERIFY(m_fake.requestCount(kGames) >= 2);

    QCOMPARE(::ids(*rig.catalogue->items()), ids);
    QCOMPARE(::ids(*itemsHolder), ids); // replaced in place: every holder sees it
    QVERIFY(rig.state().catalogueLoaded);
    // The disk copy changed exactly when the row says it should.
    QCOMPARE(rig.diskBody() != oldBody, replacesDisk);
    QCOMPARE(rig.dbWrites.size(), dbWrites);
    QCOMPARE(rig.labelTexts.isEmpty() ? QString() : rig.labelTexts.last(), label);
    // No partial file is left behind, whether the reply was written or rejected.
    QVERIFY(!QFile::exists(rig.cache.path() + ".part"));
    // Whatever came, the items, the copy and the database hold no text over its bound.
    for (const GameApiItem &item : *rig.catalogue->items())
        QVERIFY(item.title.size() <= ReplyBounds::kMaxTextChars);
    // Bounds the whole stored body, so one uncut oversized title would fail it.
    QVERIFY(rig.diskBody().size() < 3 * ReplyBounds::kMaxTextChars);
    for (const QList<GameRecord> &write : std::as_const(rig.dbWrites)) {
        for (const GameRecord &game : write) {
            QVERIFY(game.name.size() <= ReplyBounds::kMaxTextChars);
            QVERIFY(game.description.size() <= ReplyBounds::kMaxTextChars);
        }
    }
}

// A catalogue that a redirect brought from another host is shown, but
// neither the disk copy nor the database takes it.
void TestGamesCatalogue::catalogueFromAnotherHostIsNotKept()
{
    FakeService elsewhere;
    // A second server on another loopback address, so the redirect changes host while staying on
    // loopback.
    QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    elsewhere.setGames(games(2, "far"));
    m_fake.setGames(games(1, "old"));
    Rig rig(m_fake);
    rig.catalogue->requestGames(true, false);
    QVERIFY(rig.settle());
    const QByteArray oldBody = rig.diskBody();
    rig.dbWrites.clear();

    FakeReply moved = FakeReply::statusOnly(302);
    moved.headers.append({"Location", elsewhere.url(kGames).toEncoded()});
    m_fake.script("GET", kGames, moved);
    DebugLog log(QStringLiteral("[GamesAPI]"), true);
    rig.catalogue->requestGames(true, true);
    QVERIFY(rig.settle());
    // The redirect was followed, with one request at the other host.
    QCOMPARE(elsewhere.requestCount(kGames), 1);
    QCOMPARE(ids(*rig.catalogue->items()), (QStringList{"far0", "far1"}));
    // Unchanged disk copy and no database writes, although the items show the redirected games.
    QCOMPARE(rig.diskBody(), oldBody);
    QVERIFY(rig.dbWrites.isEmpty());
    QVERIFY(log.lines().join('\n').contains(QStringLiteral("came from another host (127.0.0.2)")));
}

// A long catalogue is cut to its bound and reaches the database a slice
// at a time, in order.
void TestGamesCatalogue::longCatalogueIsCutAndStoredInSlices()
{
    // Ten games past the bound, so the tail must be dropped.
    m_fake.setGames(games(ReplyBounds::kMaxGames + 10));
    Rig rig(m_fake);
    rig.catalogue->requestGames(false, false);
    QVERIFY(rig.settle());
    QCOMPARE(rig.catalogue->items()->size(), ReplyBounds::kMaxGames);
    // Integer division; the size check on each slice assumes kMaxGames is a multiple of
    // kSaveSlice.
    const int slices = ReplyBounds::kMaxGames / GamesCatalogue::kSaveSlice;
    // Waits for the writes, which need not all be done when the request clears.
    QTRY_COMPARE_WITH_TIMEOUT(rig.dbWrites.size(), slices, kConditionWaitMs);
    for (const QList<GameRecord> &slice : std::as_const(rig.dbWrites))
        QCOMPARE(slice.size(), GamesCatalogue::kSaveSlice);
    // First id g0 and last g(kMaxGames - 1) show the slices keep order and that the dropped ten
    // are the last ones.
    QCOMPARE(rig.dbWrites.first().first().id, QString("g0"));
    QCOMPARE(rig.dbWrites.last().last().id, QString("g%1").arg(ReplyBounds::kMaxGames - 1));
}

void TestGamesCatalogue::renderRule_data()
{
    QTest::addColumn<bool>("renderNow");
    QTest::addColumn<bool>("sectionVisible");
    QTest::addColumn<int>("renders");
    // renderNow renders even with the section hidden; without it only a visible section renders on
    // refresh; with neither nothing renders.
    QTest::newRow("render now") << true << false << 1;
    QTest::newRow("games section showing") << false << true << 1;
    QTest::newRow("games section hidden") << false << false << 0;
}

void TestGamesCatalogue::renderRule()
{
    QFETCH(bool, renderNow);
    QFETCH(bool, sectionVisible);
    QFETCH(int, renders);
    Rig rig(m_fake);
    rig.sectionVisible = sectionVisible;
    rig.catalogue->requestGames(false, renderNow);
    QVERIFY(rig.settle());
    QCOMPARE(rig.renders, renders);
}

void TestGamesCatalogue::logLines()
{
    // Rebuilds the compact body sent for three games, so its size matches the byte count in the
    // success line.
    const QByteArray body = QJsonDocument(QJsonObject{{"data", games(3)}}).toJson(QJsonDocument::Compact);
    QStringList lines;
    {
        DebugLog log(QStringLiteral("[GamesAPI]"));
        Rig rig(m_fake);
        rig.catalogue->requestGames(true, true);
        QVERIFY(rig.settle());
        lines = log.lines();
    }
    QCOMPARE(lines, (QStringList{"[GamesAPI] request start",
                                 QString("[GamesAPI] success http: 200 bytes: %1").arg(body.size()),
                                 "[GamesAPI] parsed items: 3", "[GamesAPI] render tiles: 3"}));

    // "oops" is four bytes, hence "bytes: 4" below.
    m_fake.script("GET", kGames, FakeReply::text("oops", 500));
    {
        DebugLog log(QStringLiteral("[GamesAPI]"));
        Rig rig(m_fake);
        rig.catalogue->requestGames(true, true);
        QVERIFY(rig.settle());
        lines = log.lines();
    }
    // Start and failure only: a failed reply logs no parsed or render line.
    QCOMPARE(lines.size(), 2);
    // Only the ends are fixed; the error text between them is not checked.
    QVERIFY2(lines.last().startsWith("[GamesAPI] failed: ") && lines.last().endsWith(" http: 500 bytes: 4"),
             qPrintable(lines.last()));
}

void TestGamesCatalogue::prefetchesTheFirst35Covers()
{
    // 50 games, more than the 35 covers prefetched.
    m_fake.setGames(games(50));
    Rig rig(m_fake);
    rig.catalogue->requestGames(false, true);
    QVERIFY(rig.settle());
    QCOMPARE(rig.prefetched.size(), 1);
    // One list of the first 35 covers in item order, g0 to g34.
    QCOMPARE(rig.prefetched.first().size(), 35);
    QCOMPARE(rig.prefetched.first().first(), QString("/uploads/covers/g0.png"));
    QCOMPARE(rig.prefetched.first().last(), QString("/uploads/covers/g34.png"));
}

void TestGamesCatalogue::hungReplyEndsAsFailure()
{
    FakeReply hang = FakeReply::hanging();
    // Only the first request hangs; the next gets the default games.
    hang.times = 1;
    m_fake.script("GET", kGames, hang);
    Rig rig(m_fake);
    // Sets a 2000 ms inactivity timeout so the hanging request ends as a failure.
    rig.client->setInactivityTimeout(2000);
    DebugLog log(QStringLiteral("[GamesAPI] failed"));
    rig.catalogue->requestGames(true, true);
    QVERIFY(rig.settle());
    QCOMPARE(log.lines().size(), 1);
    QCOMPARE(rig.labelTexts.last(), GamesCatalogue::failedText());
    QVERIFY(!rig.state().catalogueLoaded);

    // Nothing is stuck: the next request goes out and loads.
    rig.catalogue->requestGames(true, true);
    QVERIFY(rig.settle());
    // A second request goes out, so the hang left no request marked in flight.
    QCOMPARE(m_fake.requestCount(kGames), 2);
    QCOMPARE(rig.catalogue->items()->size(), 3);
}

void TestGamesCatalogue::catalogueGoneBeforeTheReply()
{
    FakeReply slow = FakeReply::json(QJsonObject{{"data", games(2)}});
    slow.delayMs = 150;
    m_fake.script("GET", kGames, slow);
    Rig rig(m_fake);
    // A copy of the shared state that outlives the catalogue.
    const std::shared_ptr<CatalogueState> state = rig.catalogue->state();
    rig.catalogue->requestGames(true, true);
    // Destroys the catalogue while its request is still under way.
    rig.catalogue.reset();
    // Waits on the held state, since rig.state() would go through the reset catalogue.
    QVERIFY(QTest::qWaitFor([&]() { return !state->requestInFlight; }, kConditionWaitMs));
    // The late reply changes no items, renders nothing and writes nothing.
    QVERIFY(state->items->isEmpty());
    QCOMPARE(rig.renders, 0);
    QVERIFY(rig.dbWrites.isEmpty());
}

void TestGamesCatalogue::storesGamesInTheDatabase()
{
    QTemporaryDir dbDir;
    QVERIFY(DatabaseManager::instance()->initialize(dbDir.path()));
    m_fake.setGames(FakeService::sampleGames());
    QObject owner;
    GamesCache cache(dbDir.filePath("cache"), DataProtection(dbDir.filePath("keys")));
    // Built without a writer, and the checks below find its games through DatabaseManager.
    GamesCatalogue catalogue(ServiceTest::clientFor(m_fake, &owner), cache);
    catalogue.requestGames(false, true);
    // No Rig here, so it waits on the loaded flag directly.
    QVERIFY(QTest::qWaitFor([&]() { return catalogue.state()->catalogueLoaded; }, kConditionWaitMs));

    const GameRecord arena =
        DatabaseManager::instance()->gameRecordById("arena-strike").value_or(GameRecord());
    QCOMPARE(arena.name, QString("Arena Strike"));
    QCOMPARE(arena.coverImage, QString("/uploads/covers/arena-strike.png"));
    // Every sample game is stored as active.
    QCOMPARE(DatabaseManager::instance()->activeGameRecords().size(), FakeService::sampleGames().size());
    // Closed before dbDir is removed at the end of the scope.
    DatabaseManager::instance()->close();
}

QTEST_MAIN(TestGamesCatalogue)
#include "tst_gamescatalogue.moc"
