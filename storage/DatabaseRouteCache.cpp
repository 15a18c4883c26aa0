// The route_cache table: the last ping results per game, region and network.

#include "storage/DatabaseManager.h"

#include "storage/DatabaseSupport.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlQuery>

using namespace DatabaseSupport;

bool DatabaseManager::saveRouteCache(const QString &cacheKey, const QString &gameId, const QString &region,
                                     const QString &networkFingerprint, const QString &pingJson,
                                     const QString &updatedAt)
{
    // A key that is only whitespace counts as blank and is refused before the mutex is taken.
    if (isBlank(cacheKey)) {
        qWarning() << "[DB] saveRouteCache: empty cache key";
        return false;
    }
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO route_cache (cache_key, game_id, region, network_fingerprint, ping_json, "
        "updated_at, created_at) VALUES (:cache_key, :game_id, :region, :fp, :ping_json, :updated_at, "
        ":created_at)"));
    q.bindValue(QStringLiteral(":cache_key"), cacheKey);
    q.bindValue(QStringLiteral(":game_id"), gameId);
    q.bindValue(QStringLiteral(":region"), region);
    q.bindValue(QStringLiteral(":fp"), networkFingerprint);
    q.bindValue(QStringLiteral(":ping_json"), pingJson);
    q.bindValue(QStringLiteral(":updated_at"), updatedAt);
    // created_at is always stamped here in UTC with a trailing Z. updated_at is stored exactly as
    // the caller passes it.
    q.bindValue(QStringLiteral(":created_at"), nowUtc());
    return q.exec();
}

// Returns an empty map both when nothing matches and when the query fails. The keys mirror the
// column names of the record.
QVariantMap DatabaseManager::getRouteCache(const QString &gameId, const QString &region,
                                           const QString &networkFingerprint)
{
    const std::optional<RouteCacheRecord> row = routeCacheRecord(gameId, region, networkFingerprint);
    if (!row)
        return QVariantMap();
    return {{QStringLiteral("cache_key"), row->cacheKey},
            {QStringLiteral("game_id"), row->gameId},
            {QStringLiteral("region"), row->region},
            {QStringLiteral("network_fingerprint"), row->networkFingerprint},
            {QStringLiteral("ping_json"), row->pingJson},
            {QStringLiteral("updated_at"), row->updatedAt}};
}

// All three values must match exactly. When several rows match, the one with the greatest
// updated_at wins by string comparison, so this picks the newest only while every updated_at uses
// one ISO 8601 form.
std::optional<RouteCacheRecord> DatabaseManager::routeCacheRecord(const QString &gameId,
                                                                  const QString &region,
                                                                  const QString &networkFingerprint)
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT cache_key, game_id, region, network_fingerprint, ping_json, updated_at FROM route_cache "
        "WHERE game_id = :game_id AND region = :region AND network_fingerprint = :fp "
        "ORDER BY updated_at DESC LIMIT 1"));
    q.bindValue(QStringLiteral(":game_id"), gameId);
    q.bindValue(QStringLiteral(":region"), region);
    q.bindValue(QStringLiteral(":fp"), networkFingerprint);
    // A failed query and a missing row both give nullopt, so callers cannot tell them apart.
    if (!q.exec() || !q.next())
        return std::nullopt;
    // RouteCacheRecord is filled by position, so the SELECT's column order must follow its field
    // order.
    return RouteCacheRecord{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            q.value(3).toString(), q.value(4).toString(), q.value(5).toString()};
}

// Succeeds whenever the statement runs, even if no row had that key.
bool DatabaseManager::deleteRouteCache(const QString &cacheKey)
{
    if (isBlank(cacheKey))
        return false;
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM route_cache WHERE cache_key = :k"));
    q.bindValue(QStringLiteral(":k"), cacheKey);
    return q.exec();
}
