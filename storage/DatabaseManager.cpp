/*
 * Opens the SQLite cache file, checks that it reads as a database, switches it to a write-ahead
 * log and makes its tables, indexes and late-added columns in one transaction. initialize drives
 * this: it closes any earlier connection and calls openAndMakeSchema. When that reports damage, it
 * sets the file aside with its -wal and -shm files and tries once more on a new file.
 * openAndMakeSchema runs checkFile, useWriteAheadLog and createTables in that order, and closes
 * the connection on any failure. A WalCheckpointer exists only while the file is in WAL mode, and
 * close waits for it and detaches it before the connection goes.
 */
#include "storage/DatabaseManager.h"

#include "storage/DatabaseSupport.h"
#include "storage/SqliteStatement.h"
#include "storage/StoredFile.h"
#include "storage/WalCheckpointer.h"

#include <QAtomicInt>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <sqlite3.h>

using namespace DatabaseSupport;

namespace {

// Every statement uses IF NOT EXISTS, so running the whole list on each start leaves an existing
// file unchanged. A failure here ends createTables and rolls its transaction back.
const char *const kTableStatements[] = {
    "CREATE TABLE IF NOT EXISTS games (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, category "
    "TEXT, "
    "tags TEXT, executable TEXT, cover_image TEXT, logo TEXT, logo_cached_path TEXT, tcp_ports TEXT, "
    "udp_ports TEXT, "
    "domains TEXT, profiles TEXT, is_free_effective INTEGER DEFAULT 0, free_days_left INTEGER DEFAULT -1, "
    "free_source TEXT, status TEXT, created_at TEXT, updated_at TEXT, last_synced TEXT)",
    "CREATE TABLE IF NOT EXISTS servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, hostname TEXT, ip_address "
    "TEXT, "
    "port INTEGER, region TEXT, country TEXT, country_code TEXT, city TEXT, flag TEXT, provider TEXT, status "
    "TEXT, "
    "capacity_mbps INTEGER, active_connections INTEGER, max_connections INTEGER, created_at TEXT, updated_at "
    "TEXT, "
    "last_synced TEXT)",
    "CREATE TABLE IF NOT EXISTS user_connections (game_title TEXT PRIMARY KEY, game_logo TEXT, "
    "game_executable TEXT, "
    "server_id TEXT, server_name TEXT, server_ip TEXT, server_port INTEGER, server_country_code TEXT, "
    "monitoring_enabled INTEGER DEFAULT 1, created_at TEXT, updated_at TEXT)",
    "CREATE TABLE IF NOT EXISTS favorite_games (game_title TEXT NOT NULL, platform TEXT NOT NULL, game_logo "
    "TEXT, "
    "added_at TEXT, PRIMARY KEY (game_title, platform))",
    "CREATE TABLE IF NOT EXISTS game_clicks (click_key TEXT PRIMARY KEY, game_id TEXT, game_title TEXT, "
    "platform TEXT, clicks INTEGER DEFAULT 0, updated_at TEXT)",
    "CREATE TABLE IF NOT EXISTS route_cache (cache_key TEXT PRIMARY KEY, game_id TEXT, region TEXT, "
    "network_fingerprint TEXT, ping_json TEXT, updated_at TEXT, created_at TEXT)",
    "CREATE TABLE IF NOT EXISTS flag_cache (country_code TEXT PRIMARY KEY, image_data BLOB NOT NULL, "
    "cached_at TEXT)",
    "CREATE TABLE IF NOT EXISTS game_cover_cache (game_id TEXT PRIMARY KEY, image_data BLOB NOT NULL, "
    "cached_at TEXT)",
    "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT)",
};

// createTables ignores the result of each index statement, so a missing index costs only speed and
// never fails the open.
const char *const kIndexStatements[] = {
    "CREATE INDEX IF NOT EXISTS idx_games_updated ON games(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_games_status ON games(status)",
    "CREATE INDEX IF NOT EXISTS idx_servers_status ON servers(status)",
    "CREATE INDEX IF NOT EXISTS idx_servers_region ON servers(region)",
    "CREATE INDEX IF NOT EXISTS idx_fav_added ON favorite_games(added_at)",
    "CREATE INDEX IF NOT EXISTS idx_game_clicks_clicks ON game_clicks(clicks DESC)",
    "CREATE INDEX IF NOT EXISTS idx_game_clicks_updated ON game_clicks(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_route_cache_lookup ON route_cache(game_id, region, network_fingerprint, "
    "updated_at)",
};

// Older databases lack these columns; on a current one they fail harmlessly.
const char *const kColumnAdditions[] = {
    "ALTER TABLE user_connections ADD COLUMN monitoring_enabled INTEGER DEFAULT 1",
    "ALTER TABLE games ADD COLUMN profiles TEXT",
    "ALTER TABLE games ADD COLUMN is_free_effective INTEGER DEFAULT 0",
    "ALTER TABLE games ADD COLUMN free_days_left INTEGER DEFAULT -1",
    "ALTER TABLE games ADD COLUMN free_source TEXT",
};

// Gives each open its own connection name, so a later open never reuses the name of an earlier
// connection. Relaxed ordering is enough because only the uniqueness of the number matters.
QAtomicInt g_connectionCounter;

// SQLite's primary result code behind a failed statement; 0 when the driver
// gave none.
int resultCode(const QSqlError &error)
{
    bool ok = false;
    // Masking with 0xff turns an extended result code into its primary code: 267 & 0xff = 11,
    // which is SQLITE_CORRUPT. An empty or non-numeric code gives 0, which meansDamaged rejects.
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : 0;
}

// The two answers that only a new file mends. Every other failure (a lock,
// no permission, a full disk) says nothing against the file's contents.
bool meansDamaged(int code)
{
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

} // namespace

DatabaseManager *DatabaseManager::instance()
{
    // Built on the first call and never deleted, so nothing through this pointer runs the
    // destructor or its close at exit.
    static DatabaseManager *const manager = new DatabaseManager;
    return manager;
}

DatabaseManager::DatabaseManager(QObject *parent) : QObject(parent) {}

DatabaseManager::~DatabaseManager()
{
    close();
}

bool DatabaseManager::initialize(const std::function<void()> &alsoInSchemaTransaction)
{
    // writableLocation can return an empty string, and the overload below turns that into a logged
    // false.
    return initialize(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                      alsoInSchemaTransaction);
}

bool DatabaseManager::initialize(const QString &dataFolder,
                                 const std::function<void()> &alsoInSchemaTransaction)
{
    // Closing first lets initialize run again, even with another folder, without leaving the
    // earlier connection or checkpointer behind.
    close();
    if (dataFolder.trimmed().isEmpty()) {
        qWarning() << "[DB] no local data folder location; the cache database stays closed";
        return false;
    }
    // A failed mkpath is only logged; the open below still runs and succeeds or fails on its own.
    if (!QDir().mkpath(dataFolder))
        qWarning().noquote() << "[DB] could not create the data folder" << dataFolder;
    const QString path = dataFolder + QStringLiteral("/quorlix_cache.db");
    qInfo().noquote() << "[DB] AppLocalDataLocation:" << dataFolder;
    qInfo().noquote() << "[DB] SQLite path:" << path;

    // A folder in the file's place is never set aside, so this returns before any open.
    if (QFileInfo(path).isDir()) {
        qWarning().noquote() << "[DB] the database path is a folder; the cache database stays closed:"
                             << path;
        return false;
    }

    QString damage;
    if (openAndMakeSchema(path, alsoInSchemaTransaction, &damage))
        return true;
    // An empty reason means a lock, no permission or a similar failure. The file stays as it is
    // and the cache stays closed.
    if (damage.isEmpty())
        return false;
    // Its log goes with it: left behind, it would be read into the new file.
    if (!StoredFile::setAside(path, damage, {QStringLiteral("-wal"), QStringLiteral("-shm")}))
        return false;
    // This retry runs on the new, empty path. If it reports damage too, nothing more is set aside,
    // so each initialize moves at most one file.
    if (openAndMakeSchema(path, alsoInSchemaTransaction, &damage))
        return true;
    qWarning().noquote()
        << "[DB] a new cache database cannot be made either; the cache database stays closed";
    return false;
}

void DatabaseManager::setLockWait(int milliseconds)
{
    m_lockWaitMs = milliseconds;
}

bool DatabaseManager::openAndMakeSchema(const QString &path,
                                        const std::function<void()> &alsoInSchemaTransaction, QString *damage)
{
    // Cleared so that the reason from the first attempt never carries into the retry.
    damage->clear();
    m_connectionName = QStringLiteral("quorlix_cache_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    // The default of -1 keeps the driver's own busy timeout.
    if (m_lockWaitMs >= 0)
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_lockWaitMs));
    // close() also removes the connection name that was just added, so a failed open leaves no
    // connection registered.
    if (!m_db.open()) {
        qWarning().noquote() << "[DB] cannot open the cache database:" << m_db.lastError().text();
        close();
        return false;
    }
    // Damaged and Unreadable both close the connection, but only Damaged has filled *damage.
    if (checkFile(path, damage) != FileState::Readable) {
        close();
        return false;
    }
    // The result is ignored: with a rollback journal the cache still works, only without a
    // checkpointer.
    useWriteAheadLog(path);
    // Reset so that a code left from an earlier open never makes a later, unrelated failure look
    // like damage.
    m_schemaFailure = 0;
    if (!createTables(alsoInSchemaTransaction)) {
        // Only SQLITE_NOTADB or SQLITE_CORRUPT counts as damage. SQLITE_BUSY (5), for example,
        // leaves *damage empty and the file is kept.
        if (meansDamaged(m_schemaFailure))
            *damage = QStringLiteral("(SQLite cannot make its tables in it: the file is damaged)");
        close();
        return false;
    }
    return true;
}

DatabaseManager::FileState DatabaseManager::checkFile(const QString &path, QString *damage)
{
    QSqlQuery q(m_db);
    // Sorts q's last error into two cases: NOTADB or CORRUPT gives Damaged, with the driver's text
    // in *damage; anything else is logged as Unreadable, which leaves the file alone.
    const auto failed = [&q, damage] {
        const QSqlError error = q.lastError();
        if (meansDamaged(resultCode(error))) {
            *damage = QStringLiteral("(SQLite cannot read it as a database: %1)").arg(error.databaseText());
            return FileState::Damaged;
        }
        qWarning().noquote() << "[DB] cannot read the cache database; it is kept as it is and stays closed:"
                             << error.text();
        return FileState::Unreadable;
    };
    // Reading the schema reads the file's header and first page, and a file
    // cut short before the pages its header counts is found there.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) ||
        !q.exec(QStringLiteral("PRAGMA page_size")) || !q.next())
        return failed();
    // SQLite writes whole pages. A file that ends inside one was cut short in
    // its last pages, where nothing fails until a statement reads them: SQLite's
    // check of every page decides. It reads the whole file, so only then.
    const qint64 pageSize = q.value(0).toLongLong();
    // finish releases the active statement before q runs the next one.
    q.finish();
    // With 4096-byte pages, a file of 12288 bytes (three whole pages) passes, while 12000 bytes
    // leaves a remainder and goes on to quick_check. An empty file, and a page size of 0 or less,
    // count as readable.
    if (pageSize <= 0 || QFileInfo(path).size() % pageSize == 0)
        return FileState::Readable;
    // quick_check(1) stops at the first problem, which keeps the verdict short.
    if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")) || !q.next())
        return failed();
    const QString verdict = q.value(0).toString();
    q.finish();
    // When it finds nothing, quick_check answers with the single value "ok".
    if (verdict == QLatin1String("ok"))
        return FileState::Readable;
    // The first finding, past the line naming the schema.
    QString finding;
    // Lines that start with "***" are skipped. The first other line is collapsed and cut to 200
    // characters. If every line starts with "***", the finding stays empty.
    for (const QString &line : verdict.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("***"))) {
            finding = line.simplified().left(200);
            break;
        }
    }
    *damage = QStringLiteral("(it ends inside a page, and SQLite finds it damaged: %1)").arg(finding);
    // This Damaged leads initialize to set the file aside, even though reading the schema
    // succeeded.
    return FileState::Damaged;
}

bool DatabaseManager::useWriteAheadLog(const QString &path)
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
        q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        // Each commit then syncs the file itself; the cache still works.
        qWarning().noquote() << "[DB] the cache database keeps its rollback journal:" << q.lastError().text();
        return false;
    }
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The log is reused from its start after each checkpoint; this much of
    // it is kept on disk between uses.
    q.exec(QStringLiteral("PRAGMA journal_size_limit=8388608"));
    q.finish();
    // Made only once WAL mode is on, so checkpointsByWorker gives 0 with a rollback journal.
    m_checkpointer = std::make_unique<WalCheckpointer>(path);
    // attach gets the driver's SQLite handle, and close detaches that same handle before the
    // connection is released.
    m_checkpointer->attach(SqliteStatement::connectionOf(m_db));
    return true;
}

void DatabaseManager::close()
{
    dropActiveGames();
    if (m_checkpointer) {
        // Waits for the worker before detaching and resetting it, so it is done before the handle
        // goes away.
        m_checkpointer->waitForDone();
        WalCheckpointer::detach(SqliteStatement::connectionOf(m_db));
        m_checkpointer.reset();
    }
    // An empty name means no connection was added since the last close, so a repeated close stops
    // here.
    if (m_connectionName.isEmpty())
        return;
    if (m_db.isOpen())
        m_db.close();
    // m_db is emptied before removeDatabase, because Qt warns when a connection is removed while a
    // QSqlDatabase still refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

bool DatabaseManager::isOpen() const
{
    return m_db.isOpen();
}

int DatabaseManager::checkpointsByWorker() const
{
    return m_checkpointer ? m_checkpointer->completed() : 0;
}

QString DatabaseManager::databasePath() const
{
    return m_db.databaseName();
}

bool DatabaseManager::createTables(const std::function<void()> &alsoInSchemaTransaction)
{
    // One transaction: on a first start every statement writes, and each on
    // its own would wait for its own sync to disk.
    QMutexLocker locker(&m_mutex);
    // When transaction() fails, each statement commits on its own and the final commit is skipped.
    const bool inTransaction = m_db.transaction();
    QSqlQuery q(m_db);
    for (const char *statement : kTableStatements) {
        if (!q.exec(QString::fromLatin1(statement))) {
            qWarning().noquote() << "[DB] cannot create the schema:" << q.lastError().text();
            // Kept so that openAndMakeSchema can tell damage from other failures.
            m_schemaFailure = resultCode(q.lastError());
            q.finish();
            if (inTransaction)
                m_db.rollback();
            return false;
        }
    }
    for (const char *statement : kIndexStatements)
        q.exec(QString::fromLatin1(statement));
    // On a database that has them, these fail harmlessly, each undoing only
    // itself.
    for (const char *statement : kColumnAdditions)
        q.exec(QString::fromLatin1(statement));
    q.finish();
    // Runs inside the transaction with m_mutex held. Because the mutex is recursive, the metadata
    // operations it calls can lock it again.
    if (alsoInSchemaTransaction)
        alsoInSchemaTransaction();
    // Without a transaction this returns true once the tables exist; otherwise it returns the
    // result of the commit.
    return !inTransaction || commitOrRollback(m_db, "createTables");
}
