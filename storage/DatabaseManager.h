#pragma once
// The process-wide SQLite cache "quorlix_cache.db": games catalogue, relay
// list, favourites, click counts, flag images, route cache, saved game
// connections and a key/value metadata table (settings page options, UI
// language, last session). Callers read and write rows as the typed records
// (GameRecord, RelayRecord, FavoriteRecord, RouteCacheRecord); the
// operations that take or give rows as maps keyed by column name convert at
// this edge.
// All callers are on the GUI thread; one mutex guards the operations that are
// documented as locked. The file keeps its journal as a write-ahead log with
// the sync level a cache needs (synchronous=NORMAL): a commit waits for no
// sync to disk, and the log is copied back into the file on a worker thread
// (WalCheckpointer). A crash or power loss may lose the last commits, never
// the file.
//
// One class over one connection, its operations in one file per table
// (DatabaseGames.cpp, DatabaseServers.cpp, ...): every caller keeps the one
// object it knows, and the lock and the connection stay in one place.

#include "storage/FavoriteRecord.h"
#include "storage/GameRecord.h"
#include "storage/RelayRecord.h"
#include "storage/RouteCacheRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class WalCheckpointer;

class DatabaseManager : public QObject
{
    Q_OBJECT

public:
    static DatabaseManager *instance();
    ~DatabaseManager() override;

    // Opens "quorlix_cache.db" in the local data folder and creates the
    // schema. alsoInSchemaTransaction (metadata reads and writes only) runs
    // inside the schema's transaction once the schema is there, so a first
    // start storing its defaults costs one commit with the schema; it does
    // not run when the database cannot be opened or the schema not made.
    bool initialize(const std::function<void()> &alsoInSchemaTransaction = {});
    // Same, in the given folder (tests point it at a temporary folder). An
    // empty folder fails with a log line.
    // A file that SQLite cannot read as a database (disk damage, a file cut
    // short, another program's bytes) would stay so on every start, and all
    // the user changes would be lost: it is set aside once, with its log,
    // and a new database is made in its place. A file that is only locked by
    // another program or cannot be written is kept as it is, and the cache
    // stays closed for this run.
    bool initialize(const QString &dataFolder, const std::function<void()> &alsoInSchemaTransaction = {});
    // How long a statement waits for another program's lock on the file
    // before it fails, from the next initialize on; the SQLite driver's own
    // 5 s until set.
    void setLockWait(int milliseconds);
    // Closes the connection and releases the file; operations then find no
    // rows and write nothing until the next initialize.
    void close();
    bool isOpen() const;
    QString databasePath() const;
    // Checkpoints of the write-ahead log that the worker ran to the end of
    // the log since the database was opened (0 while it keeps a rollback
    // journal): commits never copy the log back themselves.
    int checkpointsByWorker() const;

    bool createTables(const std::function<void()> &alsoInSchemaTransaction = {});

    // metadata
    bool tryGetMetadata(const QString &key, QString *value = nullptr);
    bool setMetadata(const QString &key, const QString &value);
    QString getMetadataOrInit(const QString &key, const QString &defaultValue);
    bool getMetadataBool(const QString &key, bool defaultValue);
    bool setMetadataBool(const QString &key, bool on);
    void setMetadataTimestamp(const QString &key, const QDateTime &when);
    // Runs `writes` (metadata reads and writes only) in one transaction, so
    // a page storing the defaults of all its options on a first start costs
    // one commit instead of one each. Other threads wait until it is done.
    // Without an open database the writes run as they are.
    void inOneTransaction(const std::function<void()> &writes);

    // games
    // Catalogue entries as the games API delivers them
    // (GameRecord::fromCatalogueMap); all of them or none.
    bool saveGames(const QList<QVariantMap> &games);
    bool saveGameRecords(const QList<GameRecord> &games);
    // Every column of each active game under its name, as the driver gives
    // it, the list columns parsed.
    QList<QVariantMap> getActiveGames();
    // The active games, last updated first. Served from a copy kept until the
    // next write to games.
    QList<GameRecord> activeGameRecords();
    QVariantMap getGameById(const QString &gameId);
    // The game of that id, every column; none when there is no such row.
    std::optional<GameRecord> gameRecordById(const QString &gameId);
    QString findGameIdByName(const QString &name);

    // servers
    bool replaceServersCache(const QList<QVariantMap> &servers);
    bool replaceRelays(const QList<RelayRecord> &relays);
    QList<QVariantMap> getActiveServers();
    // The active relays, by region and then name.
    QList<RelayRecord> activeRelays();
    QList<QVariantMap> getActiveServersInRegion(const QString &region);
    // The active relays whose region, simplified and in lower case, is the
    // given one's; none for a blank region.
    QList<RelayRecord> activeRelaysInRegion(const QString &region);
    int countActiveServers();
    QStringList getServerRegions();

    // favourites and clicks
    bool addFavorite(const QString &gameTitle, const QString &platform, const QString &gameLogo);
    bool removeFavorite(const QString &gameTitle, const QString &platform);
    QList<QVariantMap> getFavoriteGames();
    // The favourites, last added first.
    QList<FavoriteRecord> favoriteGames();
    bool recordGameClick(const QString &clickKey, const QString &gameId, const QString &gameTitle,
                         const QString &platform);
    QHash<QString, int> getGameClicks();

    // flags
    bool saveFlagImage(const QString &countryCode, const QByteArray &imageData);
    QByteArray getFlagImage(const QString &countryCode);

    // route cache
    bool saveRouteCache(const QString &cacheKey, const QString &gameId, const QString &region,
                        const QString &networkFingerprint, const QString &pingJson, const QString &updatedAt);
    QVariantMap getRouteCache(const QString &gameId, const QString &region,
                              const QString &networkFingerprint);
    // The latest row of (game id, region, fingerprint); none when there is none.
    std::optional<RouteCacheRecord> routeCacheRecord(const QString &gameId, const QString &region,
                                                     const QString &networkFingerprint);
    bool deleteRouteCache(const QString &cacheKey);

    // saved game connections
    bool saveUserConnection(const QString &gameTitle, const QString &gameLogo, const QString &gameExecutable,
                            const QString &serverId, const QString &serverName, const QString &serverIp,
                            int serverPort, const QString &serverCountryCode);

private:
    explicit DatabaseManager(QObject *parent = nullptr);

    // Opens the file and makes the schema. On failure the connection is
    // closed again, and *damage says why when the file is damaged as a
    // database (empty when it failed for another reason).
    bool openAndMakeSchema(const QString &path, const std::function<void()> &alsoInSchemaTransaction,
                           QString *damage);
    enum class FileState { Readable, Damaged, Unreadable };
    FileState checkFile(const QString &path, QString *damage);

    enum class Lookup { Found, Missing, Failed };
    // Every value the client stores (settings, the last session's JSON) is
    // far smaller; a larger one is damaged and read as missing.
    static constexpr qint64 kMaxMetadataBytes = 1024 * 1024;
    Lookup readMetadata(const QString &key, QString *value);
    // The journal and sync settings of the open connection; false (logged)
    // when the file keeps its rollback journal.
    bool useWriteAheadLog(const QString &path);
    void dropActiveGames();
    // SQLite's count of commits by other connections to the file; -1 when
    // it cannot be read.
    qint64 dataVersion();

    QSqlDatabase m_db;
    // Recursive so that inOneTransaction can hold it around the operations
    // it runs.
    QRecursiveMutex m_mutex;
    QString m_connectionName;
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    int m_lockWaitMs = -1;
    // SQLite's result code of the schema statement that failed, 0 after none.
    int m_schemaFailure = 0;

    // The last activeGameRecords result: served until games is written, then
    // read over by the next read where no caller holds it.
    QMutex m_activeGamesLock;
    QList<GameRecord> m_activeGames;
    qint64 m_activeGamesVersion = -1;
    bool m_activeGamesValid = false;
};
