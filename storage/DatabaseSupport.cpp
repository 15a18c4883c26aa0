/*
 * Small helpers shared by the per-table DatabaseManager files: ISO 8601 time stamps, a
 * blank-string test, and transaction begin and commit wrappers that log failures under the
 * caller's operation name.
 */
#include "storage/DatabaseSupport.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>

namespace DatabaseSupport {

QString nowLocal()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

bool isBlank(const QString &s)
{
    // A null string and a whitespace-only string are both blank.
    return s.trimmed().isEmpty();
}

bool beginTransaction(QSqlDatabase &db, const char *operation)
{
    if (db.transaction())
        return true;
    qWarning().noquote()
        << QStringLiteral("[DB] %1: failed to begin transaction:").arg(QLatin1String(operation))
        << db.lastError().text();
    return false;
}

bool commitOrRollback(QSqlDatabase &db, const char *operation)
{
    if (db.commit())
        return true;
    qWarning().noquote() << QStringLiteral("[DB] %1: commit failed:").arg(QLatin1String(operation))
                         << db.lastError().text();
    db.rollback();
    return false;
}

} // namespace DatabaseSupport
