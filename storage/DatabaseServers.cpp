// The servers table: the relay list, replaced as a whole by every
// synchronisation.

#include "storage/DatabaseManager.h"

#include "storage/DatabaseSupport.h"
#include "storage/RecordStatement.h"
#include "storage/SqliteStatement.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

using namespace DatabaseSupport;

// Each map becomes a RelayRecord through RelayRecord::fromMap before the whole list is stored, so
// fromMap decides which keys are read.
bool DatabaseManager::replaceServersCache(const QList<QVariantMap> &servers)
{
    QList<RelayRecord> relays;
    relays.reserve(servers.size());
    for (const QVariantMap &server : servers)
        relays.append(RelayRecord::fromMap(server));
    return replaceRelays(relays);
}

// The whole table is replaced in one transaction: delete every row, insert each relay, then
// commit. Any failure rolls back, so the previous list survives. An empty list, once committed,
// leaves the table empty.
bool DatabaseManager::replaceRelays(const QList<RelayRecord> &relays)
{
    QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return false;

    // Without a transaction the delete below could not be undone.
    if (!beginTransaction(m_db, "replaceServersCache"))
        return false;

    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("DELETE FROM servers"))) {
        qWarning().noquote() << "[DB] replaceServersCache: failed to clear servers:" << q.lastError().text();
        m_db.rollback();
        return false;
    }

    // One local time stamp is shared by every row of the batch.
    const QString lastSynced = nowLocal();
    bool failed = false;
    {
        static const QByteArray sql =
            RecordStatement::insertOrReplace("servers", RelayRecord::kColumns, "last_synced");
        SqliteStatement insert(m_db, sql.constData());
        for (const RelayRecord &relay : relays) {
            // A relay without an id or name is kept but noted.
            if (isBlank(relay.id) || isBlank(relay.name))
                qWarning().noquote() << "[DB] replaceServersCache: relay without"
                                     << (isBlank(relay.id) ? "an id" : "a name") << "id=" << relay.id;
            // The returned index is the parameter slot after the record's own columns, and
            // last_synced goes there.
            const int stamp = RecordStatement::bindWritten(insert, RelayRecord::kColumns, relay);
            insert.bindText(stamp, lastSynced);
            if (!insert.exec()) {
                qWarning().noquote() << "[DB] replaceServersCache: insert failed id=" << relay.id
                                     << "err=" << insert.errorText();
                failed = true;
                // The first failed insert ends the loop. The rollback below also restores the rows
                // deleted above.
                break;
            }
        }
    }

    if (failed) {
        m_db.rollback();
        return false;
    }
    // commitOrRollback has already rolled back and logged when it returns false.
    if (!commitOrRollback(m_db, "replaceServersCache"))
        return false;
    // The count is only logged. If it fails, the result is still true, because the commit has
    // already happened.
    QSqlQuery count(m_db);
    if (count.exec(QStringLiteral("SELECT COUNT(*) FROM servers")) && count.next())
        qInfo().noquote() << "[DB] replaceServersCache: servers total now =" << count.value(0).toInt();
    return true;
}

QList<QVariantMap> DatabaseManager::getActiveServers()
{
    QList<QVariantMap> out;
    for (const RelayRecord &relay : activeRelays())
        out.append(relay.toMap());
    return out;
}

// Status is trimmed and lowercased and NULL is treated as empty, so " Active " counts. Rows are
// ordered by trimmed region, ignoring case, then by name.
QList<RelayRecord> DatabaseManager::activeRelays()
{
    QMutexLocker locker(&m_mutex);
    static const QByteArray sql = "SELECT " + RecordStatement::columnNames(RelayRecord::kColumns, false) +
                                  " FROM servers WHERE lower(trim(ifnull(status,''))) = 'active' "
                                  "ORDER BY trim(region) COLLATE NOCASE, name";
    QList<RelayRecord> out;
    SqliteStatement q(m_db, sql.constData());
    while (q.next())
        RecordStatement::read(q, RelayRecord::kColumns, out.emplaceBack());
    // A step that fails partway gives an empty list rather than the rows read so far.
    if (q.failed())
        return QList<RelayRecord>();
    return out;
}

QList<QVariantMap> DatabaseManager::getActiveServersInRegion(const QString &region)
{
    QList<QVariantMap> out;
    for (const RelayRecord &relay : activeRelaysInRegion(region))
        out.append(relay.toMap());
    return out;
}

// Holds no lock of its own; activeRelays takes the mutex. simplified() also collapses inner
// whitespace, so "North  America" matches "north america". A blank region returns nothing.
QList<RelayRecord> DatabaseManager::activeRelaysInRegion(const QString &region)
{
    const QString wanted = region.simplified().toLower();
    if (wanted.isEmpty())
        return {};
    QList<RelayRecord> out;
    for (const RelayRecord &relay : activeRelays()) {
        if (relay.region.simplified().toLower() == wanted)
            out.append(relay);
    }
    return out;
}

int DatabaseManager::countActiveServers()
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    // Uses the same status rule as activeRelays. A failed query counts as 0.
    if (!q.exec(
            QStringLiteral("SELECT COUNT(*) FROM servers WHERE lower(trim(ifnull(status,''))) = 'active'")) ||
        !q.next())
        return 0;
    return q.value(0).toInt();
}

QStringList DatabaseManager::getServerRegions()
{
    QMutexLocker locker(&m_mutex);
    QStringList out;
    QSqlQuery q(m_db);
    // Unlike activeRelays, status must equal 'active' exactly here, so a relay whose status is
    // "Active" is counted elsewhere but its region is not listed.
    if (!q.exec(
            QStringLiteral("SELECT DISTINCT TRIM(region) AS region FROM servers WHERE status = 'active' AND "
                           "region IS NOT NULL AND TRIM(region) <> '' ORDER BY TRIM(region) COLLATE NOCASE")))
        return out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}
