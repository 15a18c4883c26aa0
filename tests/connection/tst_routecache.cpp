// Storing a finished sweep in the route cache: the key, the stamp, the text.

#include "connection/RouteCache.h"
#include "storage/DatabaseManager.h"

#include <QtTest>

class TestRouteCache : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        // The database lives in the temporary directory for the whole test case, so every data row
        // writes into the same tables; the third row stores under the same key as the first, and
        // the test expects the later text to replace the earlier.
        QVERIFY(DatabaseManager::instance()->initialize(m_dir.path()));
        // One game is saved so that a title matching its name is keyed by that game's id, while a
        // title with no match is keyed by the title itself.
        QVERIFY(DatabaseManager::instance()->saveGames(
            {QVariantMap{{"id", "g-7"}, {"name", "Skyward"}, {"status", "active"}}}));
    }

    void storesTheSweep_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("gameId");
        // An empty stamp means the stored time must be the moment of storing, checked against a
        // lower bound instead of an exact value.
        QTest::addColumn<QString>("stamp"); // empty: now
        // When the text is JSON with a non-empty updated_at, that value becomes the row's stamp
        // unchanged.
        QTest::newRow("known game, stamp from the file")
            << "Skyward"
            << R"({"updated_at":"2026-01-02T03:04:05Z","servers":{"a":{"ping":35}}})"
            << "g-7"
            << "2026-01-02T03:04:05Z";
        // Surrounding spaces are trimmed before keying, and the empty updated_at falls back to the
        // current time.
        QTest::newRow("unknown title keys by its trimmed self") << "  Other Game "
                                                                << R"({"updated_at":"","servers":{}})"
                                                                << "Other Game"
                                                                << "";
        // Text that does not parse as JSON is still stored as it is, stamped with the current
        // time.
        QTest::newRow("no JSON is stored raw") << "Skyward"
                                               << "not json at all"
                                               << "g-7"
                                               << "";
    }
    void storesTheSweep()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, gameId);
        QFETCH(QString, stamp);
        DatabaseManager *db = DatabaseManager::instance();
        // A second's margin, so a stamp stored in whole seconds still does not compare earlier
        // than the start of the call.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        QVERIFY(RouteCache::storeSweep(db, title, "Europe", text, "fp1"));
        // A missing row becomes a default record, so the test fails on the key comparison rather
        // than on an empty optional.
        const RouteCacheRecord row =
            db->routeCacheRecord(gameId, "Europe", "fp1").value_or(RouteCacheRecord());
        // The key joins game id, region and fingerprint with bars, for example "g-7|Europe|fp1".
        QCOMPARE(row.cacheKey, gameId + "|Europe|fp1");
        QCOMPARE(row.pingJson, text);
        if (!stamp.isEmpty()) {
            QCOMPARE(row.updatedAt, stamp);
        } else {
            const QDateTime stored = QDateTime::fromString(row.updatedAt, Qt::ISODate);
            QVERIFY(stored.isValid());
            QVERIFY(stored >= before);
        }
    }

    void nothingToStore()
    {
        // A results file that does not exist reads as empty text.
        QVERIFY(RouteCache::readPingsText(m_dir.filePath("missing.json")).isEmpty());
        // Empty text is refused: the call returns false and, as the next check shows, no row is
        // written.
        QVERIFY(!RouteCache::storeSweep(DatabaseManager::instance(), "Skyward", "Europe", QString(), "fp2"));
        QVERIFY(!DatabaseManager::instance()->routeCacheRecord("g-7", "Europe", "fp2").has_value());
        // A null database is refused as well, even with valid JSON text.
        QVERIFY(!RouteCache::storeSweep(nullptr, "Skyward", "Europe", "{}", "fp2"));
    }
};

QTEST_MAIN(TestRouteCache)
#include "tst_routecache.moc"
