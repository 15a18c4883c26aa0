// The favorite_games table.

#include "storage/DatabaseManager.h"

#include "storage/DatabaseSupport.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlQuery>

using namespace DatabaseSupport;

bool DatabaseManager::addFavorite(const QString &gameTitle, const QString &platform, const QString &gameLogo)
{
    // A blank title is refused before the lock is taken; removeFavorite has no such check.
    if (isBlank(gameTitle)) {
        qWarning() << "[DB] addFavorite: empty game title";
        return false;
    }
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    // When the row conflicts with a key or unique rule of the table, the old row is replaced
    // instead of the insert failing, and added_at is set to now.
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO favorite_games (game_title, platform, game_logo, added_at) "
                       "VALUES (:game_title, :platform, :game_logo, :added_at)"));
    q.bindValue(QStringLiteral(":game_title"), gameTitle);
    // A null platform is stored as an empty string, and removeFavorite maps it the same way. A
    // favorite added without a platform can therefore be removed without one, where a SQL NULL
    // would never match "=".
    q.bindValue(QStringLiteral(":platform"), platform.isNull() ? QStringLiteral("") : platform);
    q.bindValue(QStringLiteral(":game_logo"), gameLogo);
    q.bindValue(QStringLiteral(":added_at"), nowLocal());
    return q.exec();
}

bool DatabaseManager::removeFavorite(const QString &gameTitle, const QString &platform)
{
    QMutexLocker locker(&m_mutex);
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("DELETE FROM favorite_games WHERE game_title = :game_title AND platform = :platform"));
    q.bindValue(QStringLiteral(":game_title"), gameTitle);
    q.bindValue(QStringLiteral(":platform"), platform.isNull() ? QStringLiteral("") : platform);
    return q.exec();
}

QList<QVariantMap> DatabaseManager::getFavoriteGames()
{
    QList<QVariantMap> out;
    // This method takes no lock of its own; favoriteGames locks m_mutex.
    for (const FavoriteRecord &f : favoriteGames()) {
        QVariantMap m;
        m.insert(QStringLiteral("game_title"), f.gameTitle);
        m.insert(QStringLiteral("platform"), f.platform);
        m.insert(QStringLiteral("game_logo"), f.gameLogo);
        m.insert(QStringLiteral("added_at"), f.addedAt);
        out.append(m);
    }
    return out;
}

QList<FavoriteRecord> DatabaseManager::favoriteGames()
{
    QMutexLocker locker(&m_mutex);
    QList<FavoriteRecord> out;
    QSqlQuery q(m_db);
    // A failed query returns an empty list, the same as having no favorites; rows come sorted by
    // the stored added_at text, highest first.
    if (!q.exec(QStringLiteral(
            "SELECT game_title, platform, game_logo, added_at FROM favorite_games ORDER BY added_at DESC")))
        return out;
    while (q.next())
        out.append(
            {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
    return out;
}
