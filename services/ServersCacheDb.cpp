/*
 * Builds the database-backed ServersCache. Each function looks up DatabaseManager::instance() when
 * it is called, not when the cache is built, and the load stamp uses local time.
 */
#include "services/ServerSync.h"

#include "storage/DatabaseManager.h"

#include <QDateTime>

ServersCache ServersCache::database()
{
    ServersCache cache;
    cache.replace = [](const QList<RelayRecord> &servers) {
        return DatabaseManager::instance()->replaceRelays(servers);
    };
    cache.countActive = []() { return DatabaseManager::instance()->countActiveServers(); };
    cache.stampLoaded = []() {
        DatabaseManager::instance()->setMetadataTimestamp(QStringLiteral("servers"),
                                                          QDateTime::currentDateTime());
    };
    return cache;
}
