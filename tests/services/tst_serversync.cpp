// Relay-list synchronisation and the picker refresh against the fake service:
// how each converts the service's relays, when each stores them, and that the
// synchronisation reports exactly once.

#include "ServiceTestSupport.h"
#include "services/ServerSync.h"
#include "storage/DatabaseManager.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Records = QList<RelayRecord>;

// The synchronisation's log lines while a LogCapture lives, "D " (debug) or
// "W " (warning) in front of each.
static QStringList g_syncLog;
// Keeps only messages carrying the [ServerSync] prefix, tagging warnings "W " and every other
// message type "D ". It does not pass them on to the handler it replaced.
static void captureSyncLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[ServerSync]")))
        g_syncLog << (type == QtWarningMsg ? QStringLiteral("W ") : QStringLiteral("D ")) + message;
}

// Construction empties g_syncLog before installing the handler, so lines from earlier tests never
// leak in; destruction puts back whatever handler was active before.
struct LogCapture
{
    LogCapture()
    {
        g_syncLog.clear();
        m_previous = qInstallMessageHandler(captureSyncLog);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// The relay cache kept in memory.
struct MemoryCache
{
    // Starts with one record whose id is "old", so a test can tell a replaced cache ("old" gone)
    // from one left alone.
    Records stored = {RelayRecord::fromMap({{"id", "old"}})};
    // Counts every replace call, including those refused because of failWrites.
    int writes = 0;
    // When set, replace still counts the call but returns false before assigning, so stored keeps
    // its old contents.
    bool failWrites = false;
    // Counts stampLoaded calls; each picker reload is expected to stamp exactly once.
    int stamps = 0;

    // All three callbacks capture this, so the MemoryCache must outlive any ServerSync given the
    // result; runSync and runPicker keep both alive for the whole run.
    ServersCache cache()
    {
        ServersCache c;
        c.replace = [this](const Records &servers) {
            ++writes;
            if (failWrites)
                return false;
            stored = servers;
            return true;
        };
        // Counts every stored record whatever its status; its value is what the sync logs as "DB
        // active servers count".
        c.countActive = [this]() { return int(stored.size()); };
        c.stampLoaded = [this]() { ++stamps; };
        return c;
    }
};

class TestServerSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void conversion_data();
    void conversion();
    void outcomes_data();
    void outcomes();
    void failedWriteReportsFalse();
    void logLines_data();
    void logLines();
    void emptyCompletionStillRuns();
    void writesThroughTheCacheDatabase();

private:
    // Runs the synchronisation; returns the completion's values (one element when it ran once).
    QList<bool> runSync(MemoryCache &cache, ServiceClient *client = nullptr);
    // Runs the picker refresh; true when it reloaded.
    bool runPicker(MemoryCache &cache);

    // A single fake service listens for the whole test case; init clears its scripts and request
    // log before each test function.
    FakeService m_fake;
};

void TestServerSync::initTestCase()
{
    // Installed before any request goes out; cleanupTestCase fails if the guard recorded any URL
    // as a violation.
    LoopbackGuard::install();
    QVERIFY(m_fake.listen());
}

void TestServerSync::init()
{
    // Without a script, the fake answers with its sample relay list, which
    // emptyCompletionStillRuns and the first half of writesThroughTheCacheDatabase rely on.
    m_fake.clearScripts();
    m_fake.clearRequests();
}

void TestServerSync::cleanupTestCase()
{
    QCOMPARE(LoopbackGuard::violations(), QList<QUrl>());
}

// The wait ends at the first completion or after kConditionWaitMs, and the extra 50 ms then
// collects any second call. The client is owned by a local owner unless one is passed in, and the
// ServerSync is destroyed on return, so later calls cannot be seen.
QList<bool> TestServerSync::runSync(MemoryCache &cache, ServiceClient *client)
{
    QObject owner;
    if (!client)
        client = ServiceTest::clientFor(m_fake, &owner);
    ServerSync sync(client, cache.cache());
    QList<bool> results;
    // Appending instead of assigning makes a duplicate report show up as a longer list.
    sync.syncServers([&results](bool ok) { results << ok; });
    (void)QTest::qWaitFor([&]() { return !results.isEmpty(); }, kConditionWaitMs);
    // Give a second call the chance to show up.
    QTest::qWait(50);
    return results;
}

// The callback runs only on a reload, so waiting for it would stall the full timeout whenever the
// picker keeps the cache; waiting on the manager's finished signal returns promptly in both cases.
bool TestServerSync::runPicker(MemoryCache &cache)
{
    QObject owner;
    ServiceClient *client = ServiceTest::clientFor(m_fake, &owner);
    ServerSync sync(client, cache.cache());
    // The reply's handler runs within the emission that reports the reply
    // finished, so once the manager has reported it, the picker has decided.
    QSignalSpy finished(client->manager(), &QNetworkAccessManager::finished);
    bool reloaded = false;
    sync.requestPickerServers([&reloaded]() { reloaded = true; });
    (void)QTest::qWaitFor([&]() { return finished.count() > 0; }, kConditionWaitMs);
    return reloaded;
}

void TestServerSync::conversion_data()
{
    QTest::addColumn<QJsonObject>("server");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("sync");
    QTest::addColumn<QVariant>("picker");

    // A relay with every field valid; each row changes a single key through with.
    const QJsonObject base{{"id", "r1"},    {"name", "Frankfurt"}, {"ip_address", "127.0.0.11"},
                           {"port", 50000}, {"region", "Europe"},  {"status", "active"}};
    // A value of Undefined removes the key from the copy; any other value overwrites it.
    auto with = [&base](const char *key, const QJsonValue &value) {
        QJsonObject o = base;
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return o;
    };
    // The two paths differ: the sync defaults a missing status to "active" and lowercases and
    // trims it, while the picker keeps the text as given, or empty when missing.
    QTest::newRow("missing status") << with("status", QJsonValue::Undefined) << "status" << QVariant("active")
                                    << QVariant("");
    QTest::newRow("padded capital status")
        << with("status", " Active ") << "status" << QVariant("active") << QVariant(" Active ");
    QTest::newRow("numeric id") << with("id", 42) << "id" << QVariant("42") << QVariant("42");
    // For region it is the other way round: the sync keeps the padding and the picker trims it.
    QTest::newRow("padded region") << with("region", "  Europe ") << "region" << QVariant("  Europe ")
                                   << QVariant("Europe");
    // Both paths read port only from a JSON number; the text "50000" is stored as 0.
    QTest::newRow("port as text") << with("port", "50000") << "port" << QVariant(0) << QVariant(0);
    QTest::newRow("port as number") << base << "port" << QVariant(50000) << QVariant(50000);
    QTest::newRow("missing name") << with("name", QJsonValue::Undefined) << "name" << QVariant("")
                                  << QVariant("");
    // Only the picker turns a numeric flag into text, "7"; the sync stores it as empty text.
    QTest::newRow("numeric flag") << with("flag", 7) << "flag" << QVariant("") << QVariant("7");
}

void TestServerSync::conversion()
{
    QFETCH(QJsonObject, server);
    QFETCH(QString, key);
    QFETCH(QVariant, sync);
    QFETCH(QVariant, picker);
    // Both runs below fetch this same scripted reply, one through the sync and one through the
    // picker refresh.
    m_fake.script("GET", "/api/servers", FakeReply::json(QJsonObject{{"servers", QJsonArray{server}}}));

    MemoryCache syncCache;
    // Exactly one completion call, reporting success.
    QCOMPARE(runSync(syncCache), QList<bool>{true});
    QCOMPARE(syncCache.stored.size(), 1);
    // Read through the record's map form, keyed by column name.
    const QVariantMap stored = syncCache.stored.first().toMap();
    QCOMPARE(stored.value(key), sync);
    // Every record has the full set of columns, text and integers typed.
    QCOMPARE(stored.size(), 17);
    // Although the relay has no max_connections key, the column is still present and typed Int.
    QCOMPARE(stored.value("max_connections").typeId(), QMetaType::Int);

    MemoryCache pickerCache;
    QVERIFY(runPicker(pickerCache));
    QCOMPARE(pickerCache.stored.size(), 1);
    QCOMPARE(pickerCache.stored.first().toMap().value(key), picker);
    QCOMPARE(pickerCache.stamps, 1);
}

void TestServerSync::outcomes_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("syncOk");
    QTest::addColumn<QStringList>("syncIds");   // stored by the synchronisation (when it succeeded)
    QTest::addColumn<QStringList>("pickerIds"); // stored by the picker refresh ("old": untouched)

    // Two relays with ids a and b.
    const QJsonArray two{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}, {"name", "B"}}};
    QTest::newRow("relays under servers") << FakeReply::json(QJsonObject{{"servers", two}}) << true
                                          << QStringList{"a", "b"} << QStringList{"a", "b"};
    // Only the picker also reads relays under "data", so this reply fails the sync but still
    // reloads the picker.
    QTest::newRow("relays only under data")
        << FakeReply::json(QJsonObject{{"data", two}}) << false << QStringList{} << QStringList{"a", "b"};
    // A 503 fails both paths even though the body holds valid relays.
    QTest::newRow("HTTP 503") << FakeReply::json(QJsonObject{{"servers", two}}, 503) << false << QStringList{}
                              << QStringList{"old"};
    // The servers array holds no objects, so nothing is stored and both paths keep "old".
    QTest::newRow("only non-object elements keep the cache")
        << FakeReply::json(QJsonObject{{"servers", QJsonArray{1, "x", QJsonValue::Null}}}) << false
        << QStringList{} << QStringList{"old"};
    // Both paths turn ids 1 and 2 into the separate texts "1" and "2" and drop the relays with a
    // missing or blank id. Only the picker also keeps the boolean id, as "true".
    QTest::newRow("numeric ids stay apart, relays without id dropped")
        << FakeReply::json(
               QJsonObject{{"servers", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}},
                                                  QJsonObject{{"name", "no id"}}, QJsonObject{{"id", "  "}},
                                                  QJsonObject{{"id", true}}}}})
        << true << QStringList{"1", "2"} << QStringList{"1", "2", "true"};
    // An empty list counts as a failure, so the cache is never replaced with nothing.
    QTest::newRow("empty list") << FakeReply::json(QJsonObject{{"servers", QJsonArray{}}}) << false
                                << QStringList{} << QStringList{"old"};
    QTest::newRow("body not JSON") << FakeReply::text("<html/>") << false << QStringList{}
                                   << QStringList{"old"};
    // A top-level array is refused even though its elements are valid relays.
    QTest::newRow("body is an array") << FakeReply::json(two) << false << QStringList{} << QStringList{"old"};
    QTest::newRow("connection dropped")
        << FakeReply::dropped() << false << QStringList{} << QStringList{"old"};
}

// Keeps the stored order, so the comparisons check order as well as content.
static QStringList idsOf(const Records &records)
{
    QStringList ids;
    for (const RelayRecord &r : records)
        ids << r.id;
    return ids;
}

void TestServerSync::outcomes()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, syncOk);
    QFETCH(QStringList, syncIds);
    QFETCH(QStringList, pickerIds);
    m_fake.script("GET", "/api/servers", reply);

    MemoryCache syncCache;
    QCOMPARE(runSync(syncCache), QList<bool>{syncOk});
    // A failed sync must leave the cache holding only "old".
    QCOMPARE(idsOf(syncCache.stored), syncOk ? syncIds : QStringList{"old"});
    // Without failWrites, a write is attempted exactly when the sync succeeds.
    QCOMPARE(syncCache.writes, syncOk ? 1 : 0);

    MemoryCache pickerCache;
    const bool reloaded = runPicker(pickerCache);
    QCOMPARE(idsOf(pickerCache.stored), pickerIds);
    // Every row that keeps "old" expects no reload, and every row that changes the ids expects
    // one.
    QCOMPARE(reloaded, pickerIds != QStringList{"old"});
    QCOMPARE(pickerCache.stamps, reloaded ? 1 : 0);
}

void TestServerSync::failedWriteReportsFalse()
{
    MemoryCache cache;
    cache.failWrites = true;
    // The refused write is reported as false, stored is untouched because replace returns before
    // assigning, and there is no retry.
    QCOMPARE(runSync(cache), QList<bool>{false});
    QCOMPARE(cache.writes, 1);
    QCOMPARE(idsOf(cache.stored), QStringList{"old"});
}

void TestServerSync::logLines_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<bool>("failWrite");
    // Expected lines in order; a line ending in "*" is compared up to the star.
    QTest::addColumn<QStringList>("lines");

    const QJsonArray two{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}, {"name", "B"}}};
    const QString fetching = QStringLiteral("D [ServerSync] Fetching servers from API...");
    const QString status200 = QStringLiteral("D [ServerSync] HTTP status: 200");
    // Lines ending in "*" carry the byte count and the key list, which these rows do not pin down.
    QTest::newRow("stored") << FakeReply::json(QJsonObject{{"servers", two}}) << false
                            << QStringList{fetching,
                                           status200,
                                           "D [ServerSync] bytes: *",
                                           "D [ServerSync] keys: *",
                                           "D [ServerSync] Received 2 servers from API",
                                           "D [ServerSync] Successfully cached 2 servers in DB",
                                           "D [ServerSync] DB active servers count: 2"};
    QTest::newRow("HTTP 503") << FakeReply::json(QJsonObject{{"servers", two}}, 503) << false
                              << QStringList{fetching, "D [ServerSync] HTTP status: 503",
                                             "W [ServerSync] Failed to fetch servers: *"};
    QTest::newRow("relays only under data")
        << FakeReply::json(QJsonObject{{"data", two}}) << false
        << QStringList{fetching, status200, "D [ServerSync] bytes: *", "D [ServerSync] keys: *",
                       "W [ServerSync] No servers in API response"};
    // "bytes: 7" is the length of "<html/>", and no keys line follows because parsing failed
    // first.
    QTest::newRow("body not JSON") << FakeReply::text("<html/>") << false
                                   << QStringList{fetching, status200, "D [ServerSync] bytes: 7",
                                                  "W [ServerSync] Invalid JSON response"};
    // A refused write ends the log before the "cached" and "count" lines.
    QTest::newRow("database refuses") << FakeReply::json(QJsonObject{{"servers", two}}) << true
                                      << QStringList{fetching,
                                                     status200,
                                                     "D [ServerSync] bytes: *",
                                                     "D [ServerSync] keys: *",
                                                     "D [ServerSync] Received 2 servers from API",
                                                     "W [ServerSync] Failed to save servers to DB"};
}

void TestServerSync::logLines()
{
    QFETCH(FakeReply, reply);
    QFETCH(bool, failWrite);
    QFETCH(QStringList, lines);
    m_fake.script("GET", "/api/servers", reply);

    MemoryCache cache;
    cache.failWrites = failWrite;
    QStringList got;
    {
        LogCapture capture;
        // Running inside the capture scope covers the 50 ms tail too, so a repeated report adds
        // lines and fails the size check.
        runSync(cache);
        got = g_syncLog;
    }
    // Comparing sizes first keeps got.at(i) in range in the loop below.
    QCOMPARE(got.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QString &want = lines.at(i);
        // For example, "D [ServerSync] bytes: *" is chopped to "D [ServerSync] bytes: " and
        // matched as a prefix.
        const bool matches =
            want.endsWith(QLatin1Char('*')) ? got.at(i).startsWith(want.chopped(1)) : got.at(i) == want;
        QVERIFY2(matches,
                 qPrintable(QStringLiteral("line %1: got \"%2\", want \"%3\"").arg(i).arg(got.at(i), want)));
    }
}

void TestServerSync::emptyCompletionStillRuns()
{
    MemoryCache cache;
    QObject owner;
    ServerSync sync(ServiceTest::clientFor(m_fake, &owner), cache.cache());
    // Called with no completion, the sync must still fetch and write.
    sync.syncServers();
    QTRY_COMPARE_WITH_TIMEOUT(cache.writes, 1, kConditionWaitMs);
    // The unscripted fake serves its sample list, so every sample relay is written.
    QCOMPARE(cache.stored.size(), FakeService::sampleServers().size());
}

void TestServerSync::writesThroughTheCacheDatabase()
{
    QTemporaryDir dir;
    // The manager is a shared instance; pointing it at a new, empty temporary directory gives this
    // test its own database, removed with dir at the end.
    QVERIFY(DatabaseManager::instance()->initialize(dir.path()));
    QObject owner;
    // ServersCache::database() sends the writes and counts to the database instead of memory.
    ServerSync sync(ServiceTest::clientFor(m_fake, &owner), ServersCache::database());
    QList<bool> results;
    sync.syncServers([&results](bool ok) { results << ok; });
    QTRY_COMPARE_WITH_TIMEOUT(results, QList<bool>{true}, kConditionWaitMs);

    // The sample list holds five active relays (three in Europe) and one in maintenance.
    const Records active = DatabaseManager::instance()->activeRelays();
    QCOMPARE(active.size(), 5);
    // The count agrees with activeRelays, so the relay in maintenance is left out of both.
    QCOMPARE(DatabaseManager::instance()->countActiveServers(), 5);
    QCOMPARE(DatabaseManager::instance()->activeRelaysInRegion("Europe").size(), 3);
    QVERIFY(idsOf(active).contains("eu-fra-1"));

    // The picker refresh: a relay with a blank id does not cost the others their place.
    m_fake.script(
        "GET", "/api/servers",
        FakeReply::json(QJsonObject{
            {"data", QJsonArray{QJsonObject{{"id", "  "}, {"name", "Blank"}, {"status", "active"}},
                                QJsonObject{{"id", 7}, {"name", "Seven"}, {"status", "active"}}}}}));
    bool reloaded = false;
    // Reuses the same ServerSync and client; this time the reply lists its relays under "data",
    // which only the picker reads.
    sync.requestPickerServers([&reloaded]() { reloaded = true; });
    QTRY_VERIFY_WITH_TIMEOUT(reloaded, kConditionWaitMs);
    // The blank id is dropped, 7 is stored as "7", and the five relays from the earlier sync are
    // replaced.
    QCOMPARE(idsOf(DatabaseManager::instance()->activeRelays()), QStringList{"7"});
}

QTEST_GUILESS_MAIN(TestServerSync)
#include "tst_serversync.moc"
