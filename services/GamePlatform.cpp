/*
 * Shared helpers over a game's catalogue data. A platform text is tested for console words, and
 * each boost profile map becomes a BoostProfile whose key is its own id or a digest of its title
 * and domains. platformBoostSettingsKey joins a game id and that key into the settings path of the
 * profile's switch.
 */
#include "services/GamePlatform.h"

#include <QCryptographicHash>

namespace GamePlatform {

// Matching is by substring on the trimmed, lowercased text, so "Nintendo Switch" and "Xbox Series
// X" match. "ps" counts only alone or followed by a space, as in "PS 5", while "ps4" and "ps5"
// match anywhere.
bool isConsolePlatform(const QString &text)
{
    const QString s = text.trimmed().toLower();
    if (s.isEmpty())
        return false;
    for (const char *word : {"playstation", "xbox", "nintendo", "switch", "console"}) {
        if (s.contains(QLatin1String(word)))
            return true;
    }
    if (s == QLatin1String("ps") || s.startsWith(QLatin1String("ps ")))
        return true;
    return s.contains(QLatin1String("ps4")) || s.contains(QLatin1String("ps5"));
}

static QString profileTitle(const QVariantMap &profile)
{
    const QString title = profile.value(QStringLiteral("title")).toString().trimmed();
    if (!title.isEmpty())
        return title;
    return profile.value(QStringLiteral("name")).toString().trimmed();
}

QString platformBoostProfileKey(const QVariantMap &profile)
{
    // The first non-blank of the three id keys wins, checked in this order.
    for (const char *key : {"id", "profile_id", "profileId"}) {
        const QString value = profile.value(QLatin1String(key)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    // Switches already stored under these keys depend on the exact digest input,
    // including "domains" read as plain text (a list reads as empty text).
    const QString domains = profile.value(QStringLiteral("domains")).toString().trimmed();
    // The digest input is title + "|" + domains. For example, a title of "Steam" with a list of
    // domains reads as "Steam|". The key is "anon_" plus the first 16 hex characters of the SHA-1.
    const QByteArray digest =
        QCryptographicHash::hash((profileTitle(profile) + QLatin1Char('|') + domains).toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex();
    return QStringLiteral("anon_") + QString::fromLatin1(digest.left(16));
}

bool isSteamBoostProfile(const QVariantMap &profile)
{
    return profileTitle(profile).toLower().contains(QLatin1String("steam"));
}

BoostProfile BoostProfile::fromJson(const QVariantMap &profile)
{
    BoostProfile p;
    p.key = platformBoostProfileKey(profile);
    p.title = profileTitle(profile);
    p.steam = isSteamBoostProfile(profile);
    p.udpPorts = profile.value(QStringLiteral("udp_ports"));
    p.tcpPorts = profile.value(QStringLiteral("tcp_ports"));
    p.domains = profile.value(QStringLiteral("domains"));
    return p;
}

QList<BoostProfile> boostProfiles(const QVariantList &profiles)
{
    QList<BoostProfile> out;
    out.reserve(profiles.size());
    for (const QVariant &item : profiles)
        out.append(BoostProfile::fromJson(item.toMap()));
    return out;
}

QString platformBoostSettingsKey(const QString &gameId, const QString &profileKey)
{
    return QStringLiteral("platform_boost/enabled/%1/%2").arg(gameId, profileKey);
}

} // namespace GamePlatform
