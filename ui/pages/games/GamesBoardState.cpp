/*
 * Keeps the games page's shared in-memory state and writes it through to a GameRecordsStore.
 * DatabaseGameRecords fills that role by forwarding each call unchanged to the DatabaseManager
 * instance. GamesBoardState reads favourites and click counts from its store once, in readStore.
 * It then updates its own maps first on each change and passes the change on to the store when
 * there is one.
 */
#include "ui/pages/games/GamesBoardState.h"

#include "i18n/Language.h"
#include "storage/DatabaseManager.h"
#include "ui/pages/games/GamesGridRules.h"

bool DatabaseGameRecords::addFavorite(const QString &title, const QString &platform, const QString &logo)
{
    return DatabaseManager::instance()->addFavorite(title, platform, logo);
}

bool DatabaseGameRecords::removeFavorite(const QString &title, const QString &platform)
{
    return DatabaseManager::instance()->removeFavorite(title, platform);
}

QList<FavoriteRecord> DatabaseGameRecords::favoriteGames()
{
    return DatabaseManager::instance()->favoriteGames();
}

bool DatabaseGameRecords::recordGameClick(const QString &clickKey, const QString &gameId,
                                          const QString &gameTitle, const QString &platform)
{
    return DatabaseManager::instance()->recordGameClick(clickKey, gameId, gameTitle, platform);
}

QHash<QString, int> DatabaseGameRecords::getGameClicks()
{
    return DatabaseManager::instance()->getGameClicks();
}

QString GamesBoardState::platformName(bool pc)
{
    return pc ? QStringLiteral("PC") : QStringLiteral("Console");
}

QString GamesBoardState::platformLabel(const QString &platform)
{
    if (platform == QLatin1String("PC") || platform == QLatin1String("Console"))
        return Language::objectText(platform.toLatin1().constData());
    return platform;
}

QString GamesBoardState::favoriteKey(const QString &title, const QString &platform)
{
    // "Chess" on "PC" gives "Chess|PC"; the same title on "Console" is a separate favourite.
    return title + QLatin1Char('|') + platform;
}

GamesBoardState::GamesBoardState(GameRecordsStore *store, QObject *parent, bool readNow)
    : QObject(parent), m_store(store)
{
    if (readNow)
        readStore();
}

bool GamesBoardState::readStore()
{
    if (m_read)
        return false;
    // Set before the store check, so even without a store the first call returns true and each
    // later call returns false.
    m_read = true;
    if (!m_store)
        return true;
    // Replaces the in-memory counts wholesale. For favourites, a later row with the same title and
    // platform overwrites an earlier one.
    m_clicks = m_store->getGameClicks();
    for (const FavoriteRecord &row : m_store->favoriteGames()) {
        if (row.gameTitle.isEmpty() || row.platform.isEmpty())
            continue;
        const QString key = favoriteKey(row.gameTitle, row.platform);
        m_favorites.insert(key, {key, row.gameTitle, row.platform, row.gameLogo});
    }
    return true;
}

bool GamesBoardState::selectCategory(int chipId)
{
    QString key;
    if (!GamesGridRules::chipCategoryKey(chipId, &key))
        return false;
    m_categoryChip = chipId;
    m_categoryKey = key;
    return true;
}

void GamesBoardState::recordClick(const QString &id, const QString &title, const QString &platform)
{
    const QString key = GamesGridRules::gameClickKey(id, title, platform);
    // Whitespace-only keys are ignored. The in-memory count uses the trimmed key, while the store
    // receives the key as built.
    if (key.trimmed().isEmpty())
        return;
    m_clicks[key.trimmed()] += 1;
    // The store's result is not checked: the in-memory count has already gone up either way.
    if (m_store)
        m_store->recordGameClick(key, id, title, platform);
}

bool GamesBoardState::isFavorite(const QString &title, const QString &platform) const
{
    return m_favorites.contains(favoriteKey(title, platform));
}

void GamesBoardState::setFavorite(const QString &title, const QString &platform, const QString &logo, bool on)
{
    const QString key = favoriteKey(title, platform);
    if (on) {
        // Inserting again replaces the stored logo of an existing favourite; removing an absent
        // key is harmless.
        m_favorites.insert(key, {key, title, platform, logo});
        if (m_store)
            m_store->addFavorite(title, platform, logo);
    } else {
        m_favorites.remove(key);
        if (m_store)
            m_store->removeFavorite(title, platform);
    }
    // Emitted on every call, even when the favourite was already in the requested state.
    emit favoritesChanged();
}
