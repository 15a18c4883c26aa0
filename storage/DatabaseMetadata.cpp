// The metadata table: settings page options, UI language, last session.

#include "storage/DatabaseManager.h"

#include "storage/DatabaseSupport.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

using namespace DatabaseSupport;

namespace {

// Stores one metadata value with the time it was written; the caller takes
// the lock where it needs one.
bool writeMetadataRow(const QSqlDatabase &db, const QString &key, const QString &value, QString *error)
{
    // INSERT OR REPLACE on the key column, the table's primary key, overwrites an existing key's
    // value and updated_at instead of adding a second row.
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO metadata (key, value, updated_at) VALUES (:key, :value, :ts)"));
    q.bindValue(QStringLiteral(":key"), key);
    q.bindValue(QStringLiteral(":value"), value);
    q.bindValue(QStringLiteral(":ts"), nowLocal());
    if (q.exec())
        return true;
    // The error text is optional: setMetadataTimestamp passes nullptr and gets no message.
    if (error)
        *error = q.lastError().text();
    return false;
}

// Starts the transaction of a batch write, logging under the operation's

} // namespace

// Returns Failed for a blank key, a closed database or a failed statement. Returns Missing for no
// row or an oversized value. *value is emptied first, so callers see an empty string on every
// result but Found.
DatabaseManager::Lookup DatabaseManager::readMetadata(const QString &key, QString *value)
{
    if (value)
        value->clear();
    if (isBlank(key))
        return Lookup::Failed;
    QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return Lookup::Failed;
    QSqlQuery q(m_db);
    // The length is asked first, so a value far over anything the client
    // stores is never read into memory.
    q.prepare(QStringLiteral("SELECT CASE WHEN length(CAST(value AS BLOB)) <= :max THEN value END, "
                             "length(CAST(value AS BLOB)) FROM metadata WHERE key = :key"));
    // The length is taken from the value cast to BLOB, so it counts bytes, not characters. A
    // 2000000-byte value gives NULL in column 0 and 2000000 in column 1, which is over the
    // 1048576-byte bound.
    q.bindValue(QStringLiteral(":max"), kMaxMetadataBytes);
    q.bindValue(QStringLiteral(":key"), key);
    if (!q.exec()) {
        qWarning().noquote() << "[DB] metadata read failed for" << key << ":" << q.lastError().text();
        return Lookup::Failed;
    }
    // No row means the key has never been stored. Callers such as getMetadataOrInit then store the
    // default.
    if (!q.next())
        return Lookup::Missing;
    const qint64 size = q.value(1).toLongLong();
    if (size > kMaxMetadataBytes) {
        qWarning().noquote() << QStringLiteral("[DB] metadata %1 of %2 bytes is over the bound of %3 bytes; "
                                               "read as missing")
                                    .arg(key)
                                    .arg(size)
                                    .arg(kMaxMetadataBytes);
        return Lookup::Missing;
    }
    if (value)
        *value = q.value(0).toString();
    return Lookup::Found;
}

bool DatabaseManager::tryGetMetadata(const QString &key, QString *value)
{
    return readMetadata(key, value) == Lookup::Found;
}

bool DatabaseManager::setMetadata(const QString &key, const QString &value)
{
    if (isBlank(key)) {
        qWarning() << "[DB] setMetadata: empty key";
        return false;
    }
    QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return false;
    QString error;
    // A null QString becomes an empty string, so the value column never receives a null from here.
    if (!writeMetadataRow(m_db, key, value.isNull() ? QStringLiteral("") : value, &error)) {
        qWarning().noquote() << "[DB] setMetadata failed for" << key << ":" << error;
        return false;
    }
    return true;
}

void DatabaseManager::inOneTransaction(const std::function<void()> &writes)
{
    QMutexLocker locker(&m_mutex);
    // The transaction starts only on an open database, but writes always runs. m_mutex is held
    // throughout, so other threads wait until it is done.
    const bool inTransaction = m_db.isOpen() && beginTransaction(m_db, "inOneTransaction");
    writes();
    if (inTransaction)
        commitOrRollback(m_db, "inOneTransaction");
}

QString DatabaseManager::getMetadataOrInit(const QString &key, const QString &defaultValue)
{
    QString value;
    switch (readMetadata(key, &value)) {
    case Lookup::Found:
        return value;
    case Lookup::Missing:
        // The default is stored so that the next read finds it. A failed store is only logged by
        // setMetadata, and the default is still returned.
        setMetadata(key, defaultValue);
        return defaultValue;
    case Lookup::Failed:
        // The stored value may be fine and only unreadable right now: never
        // overwrite it with the default.
        break;
    }
    return defaultValue;
}

bool DatabaseManager::getMetadataBool(const QString &key, bool defaultValue)
{
    const QString defaultText = defaultValue ? QStringLiteral("1") : QStringLiteral("0");
    // Stored text is trimmed and lowercased first, so " Yes " reads as true and "FALSE" as false.
    const QString value = getMetadataOrInit(key, defaultText).trimmed().toLower();
    if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes"))
        return true;
    if (value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("no"))
        return false;
    // Any other stored text, such as "maybe", is overwritten with "1" or "0" from the default, and
    // the default is returned.
    setMetadata(key, defaultText);
    return defaultValue;
}

bool DatabaseManager::setMetadataBool(const QString &key, bool on)
{
    return setMetadata(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

void DatabaseManager::setMetadataTimestamp(const QString &key, const QDateTime &when)
{
    if (isBlank(key) || !m_db.isOpen())
        return;
    // The time is stored as Qt::ISODate text, with updated_at set by writeMetadataRow. A failed
    // write is silently ignored.
    writeMetadataRow(m_db, key, when.toString(Qt::ISODate), nullptr);
}
