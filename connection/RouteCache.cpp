/*
 * Stores a finished sweep's ping results text in the database route cache. The key joins game id,
 * region and fingerprint. The cache entry's time is the sweep's own "updated_at" when present.
 */
#include "connection/RouteCache.h"

#include "storage/DatabaseManager.h"
#include "storage/StoredFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace RouteCache {

QString cacheKey(const QString &gameId, const QString &region, const QString &fingerprint)
{
    // "g1", "Europe" and "abc" give "g1|Europe|abc".
    return gameId + QLatin1Char('|') + region + QLatin1Char('|') + fingerprint;
}

QString readPingsText(const QString &path)
{
    return QString::fromUtf8(StoredFile::readBounded(path, StoredFile::kMaxPingsBytes));
}

QString updatedAt(const QString &pingsText)
{
    const QJsonDocument doc = QJsonDocument::fromJson(pingsText.toUtf8());
    if (doc.isObject()) {
        const QString stamp = doc.object().value(QStringLiteral("updated_at")).toString();
        if (!stamp.isEmpty())
            return stamp;
    }
    // Text that is unreadable or has no stamp is dated now, in UTC.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

bool storeSweep(DatabaseManager *db, const QString &title, const QString &region, const QString &pingsText,
                const QString &fingerprint)
{
    // An empty results text stores nothing and reports false.
    if (!db || pingsText.isEmpty())
        return false;
    QString gameId = db->findGameIdByName(title);
    // A title with no known game is cached under its trimmed self, so the same title keeps one
    // key.
    if (gameId.isEmpty())
        gameId = title.trimmed();
    return db->saveRouteCache(cacheKey(gameId, region, fingerprint), gameId, region, fingerprint, pingsText,
                              updatedAt(pingsText));
}

} // namespace RouteCache
