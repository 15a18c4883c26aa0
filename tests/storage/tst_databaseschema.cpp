// The cache database's connection, schema and metadata store.

#include "StorageFixture.h"
#include "storage/DatabaseManager.h"

#include "support/WaitLimits.h"
#include "support/faketools/DebugLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace StorageFixture;

// Every test drives the one DatabaseManager instance, so each begins from a closed manager and
// opens its own temporary folder, while raw connections from StorageFixture inspect the same file.
class tst_DatabaseSchema : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void freshDatabaseHasEveryTableAndIndex();
    void reopeningKeepsDataAndSchema();
    void oldSchemaGainsAddedColumns();
    void commitsGoToALogCopiedBackByAWorker();
    void emptyDataFolderFailsWithoutTouchingRoot();
    void unusableDatabaseFile_data();
    void unusableDatabaseFile();
    void readOnlyDataFolder();
    void damagedFileIsSetAsideAndMadeAnew_data();
    void damagedFileIsSetAsideAndMadeAnew();
    void readableFileIsKept_data();
    void readableFileIsKept();
    void lockedFileIsKept();

    void metadataEmptyValueIsNotReplaced();
    void metadataDefaultsAreStoredOnFirstRead_data();
    void metadataDefaultsAreStoredOnFirstRead();
    void metadataBoolParsing_data();
    void metadataBoolParsing();
    void metadataWrittenInOneTransactionArriveTogether();
    void firstStartDefaultsJoinTheSchemasCommit();
    void metadataTimestampsAreLocalIso();
    void failedReadNeverOverwritesStoredValue();
    void oversizedMetadataIsReadAsMissing();
    void closedDatabaseReturnsDefaultsAndStoresNothing();
    void blankKeysAreRefused();
};

// Closes the shared manager and any raw connections after each test, so no connection or lock
// outlives its temporary folder and the next initialize starts from a closed manager.
void tst_DatabaseSchema::cleanup()
{
    DatabaseManager::instance()->close();
    closeRaw();
}

void tst_DatabaseSchema::freshDatabaseHasEveryTableAndIndex()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    QSqlDatabase raw = openRaw(dir.path());

    // Ordered by rowid, which follows creation order, so the list also pins the order in which the
    // schema creates its tables.
    const QStringList tables =
        column(raw, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
    QCOMPARE(tables, QStringList({"games", "servers", "user_connections", "favorite_games", "game_clicks",
                                  "route_cache", "flag_cache", "game_cover_cache", "metadata"}));

    const QStringList indexes =
        column(raw, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY rowid");
    QCOMPARE(indexes, QStringList({"idx_games_updated", "idx_games_status", "idx_servers_status",
                                   "idx_servers_region", "idx_fav_added", "idx_game_clicks_clicks",
                                   "idx_game_clicks_updated", "idx_route_cache_lookup"}));

    // The column additions must not have doubled anything up.
    const QStringList gameColumns = column(raw, "SELECT name FROM pragma_table_info('games')");
    // Twenty columns and a single profiles entry, so an added column applied twice would show up
    // as an extra count.
    QCOMPARE(gameColumns.size(), 20);
    QCOMPARE(gameColumns.count("profiles"), 1);
    QCOMPARE(
        column(raw, "SELECT name FROM pragma_table_info('user_connections')").count("monitoring_enabled"), 1);
    // The lookup index must cover these four columns in this order.
    QCOMPARE(
        scalar(raw, "SELECT sql FROM sqlite_master WHERE name='idx_route_cache_lookup'").toString(),
        QString("CREATE INDEX idx_route_cache_lookup ON route_cache(game_id, region, network_fingerprint, "
                "updated_at)"));
}

void tst_DatabaseSchema::reopeningKeepsDataAndSchema()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    QVERIFY(DatabaseManager::instance()->setMetadata("settings/window_size", "(1920 x 1080)"));
    // Closing and initializing the same folder again must reuse the file rather than recreate it,
    // so the stored value survives.
    DatabaseManager::instance()->close();
    QVERIFY(DatabaseManager::instance()->initialize(dir.path()));
    QString value;
    QVERIFY(DatabaseManager::instance()->tryGetMetadata("settings/window_size", &value));
    QCOMPARE(value, QString("(1920 x 1080)"));
}

void tst_DatabaseSchema::oldSchemaGainsAddedColumns()
{
    QTemporaryDir dir;
    {
        // A database as an older version left it: no free-game columns, no
        // profiles, no monitoring flag.
        QSqlDatabase old = openRaw(dir.path(), "old");
        QSqlQuery q(old);
        QVERIFY(q.exec(
            "CREATE TABLE games (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, category "
            "TEXT, tags TEXT, executable TEXT, cover_image TEXT, logo TEXT, logo_cached_path TEXT, "
            "tcp_ports TEXT, udp_ports TEXT, domains TEXT, status TEXT, created_at TEXT, updated_at TEXT, "
            "last_synced TEXT)"));
        QVERIFY(q.exec(
            "INSERT INTO games (id, name, status, tags) VALUES ('g1', 'Old Game', 'active', '[\"x\"]')"));
        QVERIFY(q.exec(
            "CREATE TABLE user_connections (game_title TEXT PRIMARY KEY, game_logo TEXT, game_executable "
            "TEXT, server_id TEXT, server_name TEXT, server_ip TEXT, server_port INTEGER, "
            "server_country_code TEXT, created_at TEXT, updated_at TEXT)"));
        QVERIFY(q.exec("INSERT INTO user_connections (game_title) VALUES ('Old Game')"));
        old.close();
    }
    // The raw connection is closed and removed before the manager opens the file, so only the
    // manager's connection runs the upgrade.
    closeRaw("old");

    // Initializing over the old tables should add the missing columns while keeping the existing
    // rows.
    QVERIFY(DatabaseManager::instance()->initialize(dir.path()));
    QSqlDatabase raw = openRaw(dir.path());
    const QStringList gameColumns = column(raw, "SELECT name FROM pragma_table_info('games')");
    for (const char *c : {"profiles", "is_free_effective", "free_days_left", "free_source"})
        QVERIFY2(gameColumns.contains(c), c);
    // Existing rows take the added columns' defaults: 0 for is_free_effective, -1 for
    // free_days_left, NULL for free_source and 1 for monitoring_enabled.
    QCOMPARE(scalar(raw, "SELECT is_free_effective FROM games WHERE id='g1'").toInt(), 0);
    QCOMPARE(scalar(raw, "SELECT free_days_left FROM games WHERE id='g1'").toInt(), -1);
    QVERIFY(scalar(raw, "SELECT free_source FROM games WHERE id='g1'").isNull());
    QCOMPARE(scalar(raw, "SELECT monitoring_enabled FROM user_connections").toInt(), 1);

    // The old row is still readable through the manager, lists parsed.
    const QVariantMap game = DatabaseManager::instance()->getGameById("g1");
    QCOMPARE(game.value("name").toString(), QString("Old Game"));
    // The tags column was stored as JSON text holding one string and comes back as a one-item
    // list.
    QCOMPARE(game.value("tags").toList(), QVariantList({"x"}));
    QCOMPARE(game.value("free_days_left").toInt(), -1);
}

// A commit appends to a write-ahead log and waits for no sync to disk; the
// log is copied back into the file by a worker, without another commit
// asking, and the file alone holds everything once the database is closed.
void tst_DatabaseSchema::commitsGoToALogCopiedBackByAWorker()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    QSqlDatabase raw = openRaw(dir.path());
    // Write-ahead logging is a property of the file, read here through the raw connection; the
    // synchronous level is per connection, so it is read on the manager's own.
    QCOMPARE(scalar(raw, "PRAGMA journal_mode").toString(), QString("wal"));
    QString managers;
    // Finds the manager's connection by its name prefix; if several matched, the last one listed
    // would be used.
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith("quorlix_cache_"))
            managers = name;
    }
    // Passing false fetches the existing connection without opening it again.
    QSqlDatabase manager = QSqlDatabase::database(managers, false);
    QCOMPARE(scalar(manager, "PRAGMA synchronous").toInt(), 1); // NORMAL

    // Far over the log length after which it is copied back: about 8 MB.
    QList<GameRecord> games;
    // 4000 rows with a 2000-character description each, about 8 MB of text, far past the log
    // length at which a copy-back is due.
    for (int i = 0; i < 4000; ++i) {
        GameRecord game;
        game.id = QStringLiteral("g%1").arg(i);
        game.name = QStringLiteral("Game %1").arg(i);
        game.description = QString(2000, QLatin1Char('d'));
        game.status = QStringLiteral("active");
        games.append(game);
    }
    QVERIFY(DatabaseManager::instance()->saveGameRecords(games));
    const QString file = dir.filePath("quorlix_cache.db");
    // SQLite's own checkpoint, run inside the commit, would grow the file
    // the same way: the copying must have been the worker's.
    QTRY_VERIFY_WITH_TIMEOUT(DatabaseManager::instance()->checkpointsByWorker() > 0, kConditionWaitMs);
    // Polled because the copy runs on a worker after the commit returns; the file passes 8,000,000
    // bytes only once the log's pages are in it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 8'000'000, kConditionWaitMs);

    QVERIFY(DatabaseManager::instance()->setMetadata("after", "copied"));
    // The raw connection closes first, so the manager's close is the last on the file, and SQLite
    // then folds the log in and deletes the -wal file.
    closeRaw();
    DatabaseManager::instance()->close();
    QVERIFY(!QFile::exists(file + "-wal"));
    QSqlDatabase reopened = openRaw(dir.path());
    // Reopened raw, the file alone must hold all 4000 rows and the write made after the copy-back.
    QCOMPARE(scalar(reopened, "SELECT COUNT(*) FROM games").toInt(), 4000);
    QCOMPARE(scalar(reopened, "SELECT value FROM metadata WHERE key='after'").toString(), QString("copied"));
}

void tst_DatabaseSchema::emptyDataFolderFailsWithoutTouchingRoot()
{
    // An empty folder path must fail with a warning and must not fall back to a cache file at the
    // filesystem root.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no local data folder location"));
    QVERIFY(!DatabaseManager::instance()->initialize(QString()));
    QVERIFY(!DatabaseManager::instance()->isOpen());
    QVERIFY(!QFile::exists("/quorlix_cache.db"));
    // With no database open, getMetadataOrInit still hands back the given default.
    QCOMPARE(DatabaseManager::instance()->getMetadataOrInit("settings/ui_language", "en-US"),
             QString("en-US"));
}

void tst_DatabaseSchema::unusableDatabaseFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("path is a folder") << "folder";
    QTest::newRow("data folder under a file") << "blocked";
}

void tst_DatabaseSchema::unusableDatabaseFile()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString folder = dir.path();
    const QString path = dir.filePath("quorlix_cache.db");
    // blocked: a regular file stands where a parent folder is needed, so the data folder cannot be
    // created.
    if (kind == "blocked") {
        QFile blocker(dir.filePath("plain-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder = dir.filePath("plain-file/data");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not create the data folder"));
    } else {
        // folder: the database path itself is a directory holding a file, which the failed open
        // must leave in place.
        QVERIFY(QDir().mkpath(path));
        QFile marker(path + "/keep.txt");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("mine");
    }

    // Either warning is accepted, since the two cases fail at different steps.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[DB\\] (the database path is a folder|cannot)"));
    bool ranInSchemaTransaction = false;
    // The callback would run inside the schema transaction; a failed open must never reach it.
    QVERIFY(!DatabaseManager::instance()->initialize(folder, [&] { ranInSchemaTransaction = true; }));
    QVERIFY(!ranInSchemaTransaction);
    QVERIFY(!DatabaseManager::instance()->isOpen());

    // Every later read gives the default and nothing is written anywhere.
    QCOMPARE(DatabaseManager::instance()->getMetadataOrInit("settings/window_size", "(1440 x 810)"),
             QString("(1440 x 810)"));
    QCOMPARE(DatabaseManager::instance()->getMetadataBool("settings/toggle_smart_optimization", true), true);
    QVERIFY(!DatabaseManager::instance()->tryGetMetadata("settings/window_size", nullptr));
    QVERIFY(!DatabaseManager::instance()->setMetadata("k", "v"));
    QVERIFY(!DatabaseManager::instance()->replaceServersCache({}));
    QVERIFY(DatabaseManager::instance()->getActiveServers().isEmpty());

    // In each case the obstacle is still there, untouched, afterwards.
    if (kind == "blocked") {
        QVERIFY(QFileInfo(dir.filePath("plain-file")).isFile());
    } else {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QFile::exists(path + "/keep.txt"));
    }
}

namespace {

// Returns an empty array when the file cannot be opened, so a missing -wal or -shm reads as empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opened, was truncated and took every byte.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A cache of several pages as the client leaves it, every page full of rows;
// with `companions`, the file, its write-ahead log and the log's index as
// they lie while a client runs (or after it was killed), the log holding a
// commit not yet copied back into the file.
struct HealthyCache
{
    // The database file and, when companions were asked for, its -wal and -shm files as raw bytes;
    // any not captured stay empty.
    QByteArray file, wal, shm;
};

// Builds the cache in a throwaway folder through the shared manager, keeps only the bytes and
// leaves the manager closed; on a failed initialize it returns with every field empty, which
// callers catch through their size checks.
HealthyCache healthyCache(bool companions)
{
    HealthyCache cache;
    QTemporaryDir dir;
    auto *db = DatabaseManager::instance();
    if (!db->initialize(dir.path()))
        return cache;
    // 300 rows of 200 characters in one transaction; keys are padded to four digits, row/0000
    // through row/0299.
    db->inOneTransaction([db] {
        for (int i = 0; i < 300; ++i)
            db->setMetadata(QStringLiteral("row/%1").arg(i, 4, 10, QLatin1Char('0')), QString(200, 'v'));
    });
    if (companions) {
        db->close();
        if (!db->initialize(dir.path()))
            return cache;
        // The one commit after reopening is read from the log, together with the file and its
        // index, while the manager still has them open, before close folds the log in.
        db->setMetadata(QStringLiteral("in the log"), QStringLiteral("yes"));
        cache.wal = fileBytes(dir.filePath("quorlix_cache.db-wal"));
        cache.shm = fileBytes(dir.filePath("quorlix_cache.db-shm"));
        cache.file = fileBytes(dir.filePath("quorlix_cache.db"));
        db->close();
        return cache;
    }
    db->close();
    cache.file = fileBytes(dir.filePath("quorlix_cache.db"));
    return cache;
}

} // namespace

void tst_DatabaseSchema::damagedFileIsSetAsideAndMadeAnew_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("staleCompanions");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("setAsideBefore");
    QTest::newRow("64 KiB of random bytes") << "random" << false << "file is not a database" << false;
    QTest::newRow("random bytes beside a stale -wal and -shm")
        << "random" << true << "file is not a database" << false;
    QTest::newRow("random bytes, one set aside before")
        << "random" << false << "file is not a database" << true;
    QTest::newRow("the header only") << "header" << false << "malformed" << false;
    QTest::newRow("the first page only") << "first page" << false << "malformed" << false;
    QTest::newRow("truncated inside its last page") << "mid-page" << false << "ends inside a page" << false;
}

// A file SQLite cannot read as a database is set aside once, with its log
// and index, one line naming it and why; a new database takes its place and
// keeps what is written from then on.
void tst_DatabaseSchema::damagedFileIsSetAsideAndMadeAnew()
{
    QFETCH(QString, damage);
    QFETCH(bool, staleCompanions);
    QFETCH(QString, why);
    QFETCH(bool, setAsideBefore);

    const HealthyCache healthy = healthyCache(staleCompanions);
    // The healthy file must exceed sixteen 4096-byte pages, so each cut below still leaves a
    // damaged database.
    QVERIFY(healthy.file.size() > 16 * 4096);
    QVERIFY(!staleCompanions || (!healthy.wal.isEmpty() && !healthy.shm.isEmpty()));
    QByteArray damaged;
    // random replaces the file with 64 KiB of noise filled as 16384 32-bit words; header keeps the
    // first 100 bytes; first page keeps 4096; mid-page drops 2048 bytes off the end, so a 20-page
    // file of 81920 bytes becomes 79872.
    if (damage == "random") {
        damaged.resize(64 * 1024);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(damaged.data()),
                                              damaged.size() / 4);
    } else if (damage == "header") {
        damaged = healthy.file.left(100);
    } else if (damage == "first page") {
        damaged = healthy.file.left(4096);
    } else {
        damaged = healthy.file.left(healthy.file.size() - 4096 / 2);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("quorlix_cache.db");
    QVERIFY(writeFile(path, damaged));
    // The healthy cache's log and index lie beside the damaged file as a killed client's would.
    if (staleCompanions) {
        QVERIFY(writeFile(path + "-wal", healthy.wal));
        QVERIFY(writeFile(path + "-shm", healthy.shm));
    }
    // A .damaged file from an earlier start must be replaced, and the log line must say so.
    if (setAsideBefore)
        QVERIFY(writeFile(path + ".damaged", "set aside on an earlier start"));

    auto *db = DatabaseManager::instance();
    {
        DebugLog log(QStringLiteral("["), true);
        QVERIFY(db->initialize(dir.path()));
        // Exactly one logged line may mention setting aside; it must name the path followed by a
        // space, the reason and the .damaged file name.
        const QStringList said = log.lines().filter(QStringLiteral("set aside"));
        QVERIFY2(said.size() == 1, qPrintable(log.lines().join('\n')));
        const QString line = said.first();
        QVERIFY2(line.contains(path + " ") && line.contains(why) && line.contains("quorlix_cache.db.damaged"),
                 qPrintable(line));
        QCOMPARE(line.contains("-wal"), staleCompanions);
        QCOMPARE(line.contains("replacing an older one"), setAsideBefore);
    }
    QVERIFY(db->isOpen());
    // The set-aside file keeps the damaged bytes exactly.
    QCOMPARE(fileBytes(path + ".damaged"), damaged);
    if (staleCompanions) {
        // The log keeps the old commits; the index is SQLite's to rewrite.
        QCOMPARE(fileBytes(path + ".damaged-wal"), healthy.wal);
        QVERIFY(QFile::exists(path + ".damaged-shm"));
    }

    // The new database holds nothing of the old one and keeps what is
    // stored in it across a restart, which sets nothing aside.
    QVERIFY(!db->tryGetMetadata("row/0001"));
    QVERIFY(!db->tryGetMetadata("in the log"));
    // Written to the new database so the restart below can show it was kept.
    QVERIFY(db->setMetadataBool("settings/toggle_notify_connection_start", true));
    db->close();
    {
        DebugLog log(QStringLiteral("["), true);
        QVERIFY(db->initialize(dir.path()));
        QVERIFY2(log.lines().filter(QStringLiteral("set aside")).isEmpty(),
                 qPrintable(log.lines().join('\n')));
    }
    QCOMPARE(db->getMetadataBool("settings/toggle_notify_connection_start", false), true);
    // The restart leaves the earlier .damaged file as it was.
    QCOMPARE(fileBytes(path + ".damaged"), damaged);
}

void tst_DatabaseSchema::readableFileIsKept_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a cache with rows") << "healthy";
    QTest::newRow("a cache with commits still in its log") << "with log";
    QTest::newRow("emptied to 0 bytes") << "empty";
}

// A database SQLite reads is never set aside: a file emptied to nothing is a
// database with no tables, and commits still in the log are read with it.
void tst_DatabaseSchema::readableFileIsKept()
{
    QFETCH(QString, kind);
    const HealthyCache healthy = healthyCache(kind == "with log");
    QTemporaryDir dir;
    const QString path = dir.filePath("quorlix_cache.db");
    // empty: a zero-byte file, which SQLite opens as a database with no tables.
    QVERIFY(writeFile(path, kind == "empty" ? QByteArray() : healthy.file));
    if (kind == "with log") {
        QVERIFY(writeFile(path + "-wal", healthy.wal));
        QVERIFY(writeFile(path + "-shm", healthy.shm));
    }

    auto *db = DatabaseManager::instance();
    // Any warning about setting aside or failing makes the test fail.
    QTest::failOnWarning(QRegularExpression("set aside|cannot"));
    QVERIFY(db->initialize(dir.path()));
    // row/0299 is read unless the file was emptied, and the log's commit only when the log was
    // laid beside the file.
    QCOMPARE(db->tryGetMetadata("row/0299"), kind != "empty");
    QCOMPARE(db->tryGetMetadata("in the log"), kind == "with log");
    QVERIFY(!QFile::exists(path + ".damaged"));
}

// Another program holding the file's lock says nothing against the file: the
// cache stays closed for that run, and the file, kept as it is, opens on the
// next start.
void tst_DatabaseSchema::lockedFileIsKept()
{
    const HealthyCache healthy = healthyCache(false);
    QTemporaryDir dir;
    const QString path = dir.filePath("quorlix_cache.db");
    QVERIFY(writeFile(path, healthy.file));
    {
        QSqlDatabase other = openRaw(dir.path(), "other program");
        QSqlQuery q(other);
        // In exclusive locking mode the connection keeps its lock after the insert; leaving this
        // scope drops only the handle, so the lock lasts until closeRaw below.
        QVERIFY(q.exec("PRAGMA locking_mode=EXCLUSIVE"));
        QVERIFY(q.exec("INSERT INTO metadata (key, value) VALUES ('written by the other', 'kept')"));
    }

    auto *db = DatabaseManager::instance();
    // Cuts the wait for the lock to 50 ms; the guard puts 5000 back when the test returns, also
    // after an early failed check.
    db->setLockWait(50);
    const auto driverDefault = qScopeGuard([db] { db->setLockWait(5000); });
    {
        DebugLog log(QStringLiteral("["), true);
        // The open fails, the log names a lock, and nothing is set aside.
        QVERIFY(!db->initialize(dir.path()));
        QVERIFY2(log.lines().filter(QStringLiteral("set aside")).isEmpty(),
                 qPrintable(log.lines().join('\n')));
        QVERIFY2(!log.lines().filter(QStringLiteral("locked")).isEmpty(), qPrintable(log.lines().join('\n')));
    }
    QVERIFY(!db->isOpen());
    QVERIFY(!QFile::exists(path + ".damaged"));

    // Once the other connection is gone, the same file opens with the healthy rows and the other
    // connection's row both present.
    closeRaw("other program");
    QVERIFY(db->initialize(dir.path()));
    QVERIFY(db->tryGetMetadata("row/0299"));
    QVERIFY(db->tryGetMetadata("written by the other"));
}

void tst_DatabaseSchema::readOnlyDataFolder()
{
    // Skipped for root, which can create files in a folder without write permission.
    if (geteuid() == 0)
        QSKIP("root ignores folder permissions");
    QTemporaryDir dir;
    const QString folder = dir.filePath("ro");
    QVERIFY(QDir().mkpath(folder));
    // Read and search only, so no database file can be created inside.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\[DB\\] cannot"));
    QVERIFY(!DatabaseManager::instance()->initialize(folder));
    QVERIFY(!DatabaseManager::instance()->isOpen());
    // Write permission is given back so the temporary folder can be removed.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_DatabaseSchema::metadataEmptyValueIsNotReplaced()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    // An empty string is a stored value: neither getMetadataOrInit nor tryGetMetadata treats it as
    // missing.
    QVERIFY(db->setMetadata("settings/route_accuracy_level", ""));
    QCOMPARE(db->getMetadataOrInit("settings/route_accuracy_level", "High"), QString(""));
    QString value = "stale";
    QVERIFY(db->tryGetMetadata("settings/route_accuracy_level", &value));
    QCOMPARE(value, QString(""));
    QVERIFY(!db->tryGetMetadata("session/last_session_json", &value));
    QVERIFY(value.isEmpty()); // the out-parameter is cleared on a miss
}

void tst_DatabaseSchema::metadataDefaultsAreStoredOnFirstRead_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::newRow("language") << "settings/ui_language"
                              << "en-US";
    QTest::newRow("window size") << "settings/window_size"
                                 << "(1440 x 810)";
    QTest::newRow("accuracy") << "settings/route_accuracy_level"
                              << "High";
    QTest::newRow("protocol") << "settings/route_analysis_protocol"
                              << "Automatic";
}

void tst_DatabaseSchema::metadataDefaultsAreStoredOnFirstRead()
{
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    // The first read of a missing key stores the default, visible to a separate raw connection.
    QCOMPARE(db->getMetadataOrInit(key, defaultValue), defaultValue);
    QSqlDatabase raw = openRaw(dir.path());
    QCOMPARE(scalar(raw, QString("SELECT value FROM metadata WHERE key='%1'").arg(key)).toString(),
             defaultValue);
    // A later default does not replace what is stored.
    QCOMPARE(db->getMetadataOrInit(key, "other"), defaultValue);
}

void tst_DatabaseSchema::metadataBoolParsing_data()
{
    QTest::addColumn<QString>("stored"); // "<none>" for a missing key
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("storedAfter");

    // Trimmed, case-insensitive 1, yes and true read as true, and 0, no and false as false, with
    // the text left as stored; anything else, empty included, gives the default and overwrites the
    // text with 1 or 0. For example, maybe with default true reads true and is stored as 1.
    QTest::newRow("missing, default true") << "<none>" << true << true << "1";
    QTest::newRow("missing, default false") << "<none>" << false << false << "0";
    QTest::newRow("1") << "1" << false << true << "1";
    QTest::newRow("0") << "0" << true << false << "0";
    QTest::newRow("padded YES") << "  YES " << false << true << "  YES ";
    QTest::newRow("True") << "True" << false << true << "True";
    QTest::newRow("no") << "no" << true << false << "no";
    QTest::newRow("FALSE") << "FALSE" << true << false << "FALSE";
    QTest::newRow("unlisted word, default true") << "maybe" << true << true << "1";
    QTest::newRow("unlisted word, default false") << "on" << false << false << "0";
    QTest::newRow("empty") << "" << true << true << "1";
    QTest::newRow("2 is not a bool") << "2" << false << false << "0";
}

void tst_DatabaseSchema::metadataBoolParsing()
{
    QFETCH(QString, stored);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    QFETCH(QString, storedAfter);
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    const QString key = "settings/toggle_use_dual_routes";
    if (stored != "<none>")
        QVERIFY(db->setMetadata(key, stored));
    QCOMPARE(db->getMetadataBool(key, defaultValue), expected);
    QString after;
    QVERIFY(db->tryGetMetadata(key, &after));
    QCOMPARE(after, storedAfter);

    // setMetadataBool stores 1 or 0, whatever text was there before.
    QVERIFY(db->setMetadataBool(key, !expected));
    QVERIFY(db->tryGetMetadata(key, &after));
    QCOMPARE(after, expected ? QString("0") : QString("1"));
}

void tst_DatabaseSchema::metadataWrittenInOneTransactionArriveTogether()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    QSqlDatabase raw = openRaw(dir.path());
    const auto storedCount = [&raw] {
        return scalar(raw, "SELECT COUNT(*) FROM metadata WHERE key LIKE 'settings/toggle_%'").toInt();
    };
    // Stays -1 if the work never ran, so a skipped callback cannot pass the check below.
    int seenInside = -1;
    db->inOneTransaction([&] {
        QCOMPARE(db->getMetadataOrInit("settings/toggle_a", "1"), QString("1"));
        QCOMPARE(db->getMetadataOrInit("settings/toggle_b", "0"), QString("0"));
        // The manager reads its own writes; nobody else sees them yet.
        QCOMPARE(db->getMetadataOrInit("settings/toggle_a", "other"), QString("1"));
        // Counted through the raw connection before the commit, so it sees none of the writes.
        seenInside = storedCount();
    });
    QCOMPARE(seenInside, 0);
    // After the transaction commits, both defaults are visible.
    QCOMPARE(storedCount(), 2);

    // Without an open database the work still runs, storing nothing.
    db->close();
    bool ran = false;
    // With the manager closed, inOneTransaction still runs the work, and getMetadataOrInit returns
    // its default without storing it.
    db->inOneTransaction([&] { ran = db->getMetadataOrInit("settings/toggle_c", "1") == "1"; });
    QVERIFY(ran);
    QCOMPARE(storedCount(), 2);
}

void tst_DatabaseSchema::firstStartDefaultsJoinTheSchemasCommit()
{
    QTemporaryDir dir;
    auto *db = DatabaseManager::instance();
    int tablesSeenInside = -1;
    // The callback runs inside the transaction that creates the schema, so its defaults commit
    // together with the tables.
    QVERIFY(db->initialize(dir.path(), [&] {
        QCOMPARE(db->getMetadataOrInit("settings/ui_language", "en-US"), QString("en-US"));
        QCOMPARE(db->getMetadataOrInit("settings/window_size", "(1440 x 810)"), QString("(1440 x 810)"));
        // Another connection sees neither the schema nor the defaults yet.
        QSqlDatabase raw = openRaw(dir.path(), "inside");
        // Zero entries in sqlite_master: not even the tables are committed yet.
        tablesSeenInside = scalar(raw, "SELECT COUNT(*) FROM sqlite_master").toInt();
    }));
    QCOMPARE(tablesSeenInside, 0);
    QSqlDatabase raw = openRaw(dir.path());
    // Two rows: exactly the defaults written by the callback.
    QCOMPARE(scalar(raw, "SELECT COUNT(*) FROM metadata").toInt(), 2);

    // Opened again, the stored values are read and nothing is replaced.
    db->close();
    // On a second start the callback reads the stored en-US, not its own fa-IR default.
    QVERIFY(db->initialize(dir.path(), [&] {
        QCOMPARE(db->getMetadataOrInit("settings/ui_language", "fa-IR"), QString("en-US"));
    }));
}

void tst_DatabaseSchema::metadataTimestampsAreLocalIso()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    db->setMetadataTimestamp("servers", when);
    QString value;
    QVERIFY(db->tryGetMetadata("servers", &value));
    // Stored as ISO text to the second, with no zone suffix and no milliseconds.
    QCOMPARE(value, QString("2026-03-04T05:06:07"));

    QSqlDatabase raw = openRaw(dir.path());
    const QString updated = scalar(raw, "SELECT updated_at FROM metadata WHERE key='servers'").toString();
    // updated_at is set at write time, so only its shape is checked: date, T, then time to the
    // second.
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$").match(updated).hasMatch(),
             qPrintable(updated));
}

// A value far over anything the client stores (disk damage, another
// program) is not read: it counts as missing, so a default takes its place,
// and one line says so.
void tst_DatabaseSchema::oversizedMetadataIsReadAsMissing()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    DatabaseManager *db = DatabaseManager::instance();
    // 3 MiB, written through the normal path under two keys.
    const QString huge(3 * 1024 * 1024, QLatin1Char('x'));
    QVERIFY(db->setMetadata("last_session", huge));
    QVERIFY(db->setMetadata("settings/ui_language", huge));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("last_session .*over the bound"));
    QString text = "before";
    // The oversized value reads as missing, with a warning naming the key, and the out-parameter
    // is cleared.
    QVERIFY(!db->tryGetMetadata("last_session", &text));
    QVERIFY(text.isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings/ui_language .*over the bound"));
    // getMetadataOrInit treats it as missing too and stores the default over it, so a later call
    // with another default still returns en-US.
    QCOMPARE(db->getMetadataOrInit("settings/ui_language", "en-US"), QString("en-US"));
    QCOMPARE(db->getMetadataOrInit("settings/ui_language", "fa-IR"), QString("en-US"));
}

void tst_DatabaseSchema::failedReadNeverOverwritesStoredValue()
{
    // Make reads of one stored value fail while writes still work: the table
    // moves behind a view whose value column raises an error when read, and an
    // INSTEAD OF trigger passes writes through. A manager that wrote the
    // default after a failed read would replace the user's value.
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    QVERIFY(db->setMetadata("settings/ui_language", "fa-IR"));

    QSqlDatabase raw = openRaw(dir.path());
    QSqlQuery q(raw);
    QVERIFY(q.exec("ALTER TABLE metadata RENAME TO metadata_store"));
    // json_extract on malformed JSON raises an error, so reading this one key's value fails while
    // every other key reads normally.
    QVERIFY(q.exec(
        "CREATE VIEW metadata AS SELECT key, "
        "CASE WHEN key = 'settings/ui_language' THEN json_extract('{bad', '$') ELSE value END AS value, "
        "updated_at FROM metadata_store"));
    // A view takes no inserts without an INSTEAD OF trigger, so this one carries writes through to
    // the renamed table.
    QVERIFY(q.exec("CREATE TRIGGER metadata_write INSTEAD OF INSERT ON metadata BEGIN "
                   "INSERT OR REPLACE INTO metadata_store (key, value, updated_at) "
                   "VALUES (NEW.key, NEW.value, NEW.updated_at); END"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("metadata read failed"));
    // The failed read yields the default but must not store it: the underlying row still holds
    // fa-IR.
    QCOMPARE(db->getMetadataOrInit("settings/ui_language", "en-US"), QString("en-US"));
    QCOMPARE(scalar(raw, "SELECT value FROM metadata_store WHERE key='settings/ui_language'").toString(),
             QString("fa-IR"));

    // The same view lets a missing key be written: the write path itself works.
    QCOMPARE(db->getMetadataOrInit("settings/window_size", "(1440 x 810)"), QString("(1440 x 810)"));
    QCOMPARE(scalar(raw, "SELECT value FROM metadata_store WHERE key='settings/window_size'").toString(),
             QString("(1440 x 810)"));
}

void tst_DatabaseSchema::closedDatabaseReturnsDefaultsAndStoresNothing()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    QVERIFY(db->setMetadataBool("settings/toggle_realtime_optimization", true));
    db->close();
    // While closed, the bool read gives its default and the timestamp write is dropped.
    QCOMPARE(db->getMetadataBool("settings/toggle_realtime_optimization", false), false);
    QCOMPARE(db->getMetadataOrInit("settings/ui_language", "en-US"), QString("en-US"));
    db->setMetadataTimestamp("servers", QDateTime::currentDateTime());

    QVERIFY(db->initialize(dir.path()));
    // After reopening, the value written before the close is there, while nothing from the calls
    // made while closed was stored.
    QCOMPARE(db->getMetadataBool("settings/toggle_realtime_optimization", false), true);
    QVERIFY(!db->tryGetMetadata("settings/ui_language", nullptr));
    QVERIFY(!db->tryGetMetadata("servers", nullptr));
}

void tst_DatabaseSchema::blankKeysAreRefused()
{
    QTemporaryDir dir;
    QVERIFY(openFresh(dir));
    auto *db = DatabaseManager::instance();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("empty key"));
    // A key of only spaces is refused with a warning and an empty key reads as missing; nothing
    // reaches the table.
    QVERIFY(!db->setMetadata("  ", "x"));
    QVERIFY(!db->tryGetMetadata("", nullptr));
    QSqlDatabase raw = openRaw(dir.path());
    QCOMPARE(scalar(raw, "SELECT COUNT(*) FROM metadata").toInt(), 0);
}

QTEST_GUILESS_MAIN(tst_DatabaseSchema)
#include "tst_databaseschema.moc"
