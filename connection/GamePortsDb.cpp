/*
 * Looks up a game's stored record and gathers the UDP ports, TCP ports and domains its traffic
 * uses. The record's own tokens come first, then the tokens of the boost profiles stored for that
 * game. Each profile's on or off state is read from QSettings.
 */
#include "connection/GamePorts.h"

#include "storage/DatabaseManager.h"

#include <QSettings>

namespace GamePorts {

std::optional<GameRecord> findGameMetaInDatabase(const QString &title)
{
    if (title.isEmpty())
        return std::nullopt;
    // An empty title skips the database and gives nothing. Any other title is matched against the
    // active game records.
    return findGameMeta(title, DatabaseManager::instance()->activeGameRecords());
}

void collectGameTraffic(const QString &title, QStringList &udp, QStringList &tcp, QStringList &domains)
{
    const QString t = title.trimmed();
    if (t.isEmpty())
        return;
    DatabaseManager *db = DatabaseManager::instance();
    const QString id = db->findGameIdByName(t);
    if (id.isEmpty())
        return;
    const std::optional<GameRecord> game = db->gameRecordById(id);
    // A game that is found but has no profile JSON, or whose JSON does not parse to a list, ends
    // up here as an empty list and adds nothing.
    const QVariantList profiles = game ? GameRecord::parseList(game->profilesJson).toList() : QVariantList();
    if (profiles.isEmpty())
        return;
    const QSettings settings;
    collectBoostTraffic(
        id, GamePlatform::boostProfiles(profiles),
        [&settings](const QString &key, bool defaultOn) { return settings.value(key, defaultOn).toBool(); },
        udp, tcp, domains);
}

TrafficTokens gameTraffic(const QString &title, const GameRecord &record)
{
    TrafficTokens tokens = recordTraffic(record);
    // Appends to the record's tokens rather than replacing them, so a game with no usable profiles
    // still returns recordTraffic's lists.
    collectGameTraffic(title, tokens.udp, tokens.tcp, tokens.domains);
    return tokens;
}

} // namespace GamePorts
