/*
 * Turns a game's port and domain entries into what the tunnel or console gateway is configured
 * with, and finds a game's record by its title. recordTraffic reads the record's JSON lists
 * through portsFromVariant into text tokens, and collectBoostTraffic appends the entries of
 * enabled boost profiles. buildPcTraffic then adds the chat domain and the DNS port and expands
 * the tokens into sorted port lists through splitToken, expandPortTokens and sortUniquePorts.
 * buildConsoleTraffic only removes duplicate tokens. All functions are stateless.
 */
#include "connection/GamePorts.h"

#include <QDebug>
#include <QSet>

#include "services/GamePlatform.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace GamePorts {

const char kChatServiceDomain[] = "discord.com";

static constexpr int kMaxPort = 65535;

// En dash, em dash and minus sign all become '-', and every space is removed, so " 27015 – 27030 "
// becomes "27015-27030".
QString normalizePortToken(const QString &text)
{
    QString s = text.trimmed();
    s.replace(QChar(0x2013), QLatin1Char('-'));
    s.replace(QChar(0x2014), QLatin1Char('-'));
    s.replace(QChar(0x2212), QLatin1Char('-'));
    s.remove(QLatin1Char(' '));
    return s;
}

static bool isTextVariant(const QVariant &v)
{
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}

// Each list item becomes one token: texts are normalised, booleans and numbers outside int are
// skipped, and other numbers are written in decimal. Items that are neither texts nor numbers
// yield no token.
QStringList portsFromVariant(const QVariant &value)
{
    QStringList tokens;
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        const QVariantList items = value.toList();
        for (const QVariant &item : items) {
            if (isTextVariant(item)) {
                tokens << normalizePortToken(item.toString());
                continue;
            }
            // A JSON true would otherwise read as port 1.
            if (item.typeId() == QMetaType::Bool)
                continue;
            // A number beyond int would be cut to its low bits: 4294967306 must not become port 10.
            bool isNumber = false;
            const double wide = item.toDouble(&isNumber);
            if (isNumber && !(std::isfinite(wide) && wide >= double(INT_MIN) && wide <= double(INT_MAX)))
                continue;
            bool ok = false;
            const int n = item.toInt(&ok);
            if (ok)
                tokens << QString::number(n);
        }
    } else if (isTextVariant(value)) {
        // One text is one token: "10,11" is not split and later yields no port.
        const QString text = value.toString().trimmed();
        if (!text.isEmpty())
            tokens << normalizePortToken(text);
    }
    // Blank texts in a list, and texts that normalise to nothing, are dropped here.
    tokens.removeAll(QString());
    return tokens;
}

// Splits a normalised token into its one or two numbers; false for any other shape.
static bool splitToken(const QString &token, int &low, int &high)
{
    // Empty parts are skipped, so "-5" reads as the single number 5, while "10-20-30" has three
    // parts and is refused.
    const QStringList parts = normalizePortToken(token).split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (parts.size() != 1 && parts.size() != 2)
        return false;
    // Read wide so that "2000000000" or "70000" are refused instead of wrapping.
    bool ok = false;
    const qlonglong a = parts.first().toLongLong(&ok, 10);
    // An unreadable part becomes 0, which passes the range test, so "abc" gives (0, 0).
    // expandPortTokens and coveredPortCount drop it through their low <= 0 test.
    const qlonglong first = ok ? a : 0;
    qlonglong second = first;
    if (parts.size() == 2) {
        const qlonglong b = parts.last().toLongLong(&ok, 10);
        second = ok ? b : 0;
    }
    auto inRange = [](qlonglong v) { return v >= 0 && v <= kMaxPort; };
    if (!inRange(first) || !inRange(second))
        return false;
    low = int(first);
    high = int(second);
    return true;
}

QPair<int, int> parsePortRange(const QString &token)
{
    int low = 0, high = 0;
    if (!splitToken(token, low, high))
        return {0, 0};
    return {low, high};
}

QList<int> expandPortTokens(const QStringList &tokens, bool catchAll)
{
    QList<int> ports;
    if (catchAll) {
        // Catch-all ignores the tokens and lists every port from 1 to 65535.
        ports.reserve(kMaxPort);
        for (int p = 1; p <= kMaxPort; ++p)
            ports.append(p);
        return ports;
    }
    for (const QString &token : tokens) {
        int low = 0, high = 0;
        if (!splitToken(token, low, high) || low <= 0 || high <= 0)
            continue;
        // A reversed range expands the same way: "20-10" gives 10..20.
        for (int p = std::min(low, high); p <= std::max(low, high); ++p)
            ports.append(p);
    }
    return ports;
}

void sortUniquePorts(QList<int> &ports)
{
    // std::unique only removes adjacent equal values, so the list must be sorted first.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
}

void normalizeDomains(QStringList &entries)
{
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString &x) {
        if (x.isEmpty() || seen.contains(x))
            return;
        seen.insert(x);
        out.append(x);
    };
    for (const QString &entry : std::as_const(entries)) {
        // "Example.com." becomes "example.com" and also adds "*.example.com". "*.example.com" also
        // adds "example.com". Entries starting with "http" get no wildcard. The order of first
        // appearance is kept.
        QString x = entry.trimmed().toLower();
        while (x.endsWith(QLatin1Char('.')))
            x.chop(1);
        if (x.isEmpty())
            continue;
        add(x);
        if (!x.contains(QLatin1Char('*')) && x.contains(QLatin1Char('.')) &&
            !x.startsWith(QLatin1String("http")))
            add(QStringLiteral("*.") + x);
        if (x.startsWith(QLatin1String("*.")) && x.size() > 2)
            add(x.mid(2));
    }
    entries = out;
}

qint64 coveredPortCount(const QStringList &tokens)
{
    qint64 sum = 0;
    for (const QString &token : tokens) {
        int low = 0, high = 0;
        if (!splitToken(token, low, high) || low <= 0 || high <= 0)
            continue;
        // std::abs makes reversed ranges count the same; "10-20" covers 11 ports.
        sum += qint64(std::abs(high - low)) + 1;
    }
    return sum;
}

void removeDuplicateTexts(QStringList &list)
{
    list.removeDuplicates();
}

static QString normalisedName(const QString &s)
{
    return s.simplified().toLower();
}

std::optional<GameRecord> findGameMeta(const QString &title, const QList<GameRecord> &activeGames)
{
    QStringList names;
    names.reserve(activeGames.size());
    for (const GameRecord &game : activeGames)
        names.append(game.name);
    const int index = findGameIndex(title, names);
    if (index < 0)
        return std::nullopt;
    return activeGames.at(index);
}

int findGameIndex(const QString &title, const QStringList &names)
{
    // The exact pass runs first so that an exact name wins over an earlier containment match. For
    // "Rust" against ["Rusty Lake", "Rust"], the result is index 1; a containment-only search
    // would return 0.
    const QString target = normalisedName(title);
    // A blank title or a blank name would be "contained" in everything.
    if (target.isEmpty())
        return -1;
    qDebug().noquote() << "[GameMeta] Searching for target:" << target;
    for (int i = 0; i < names.size(); ++i) {
        if (normalisedName(names.at(i)) == target)
            return i;
    }
    for (int i = 0; i < names.size(); ++i) {
        const QString name = normalisedName(names.at(i));
        if (name.isEmpty())
            continue;
        if (name.contains(target) || target.contains(name)) {
            qDebug().noquote() << "[GameMeta] Fuzzy matched:" << title << "with DB game:" << names.at(i);
            return i;
        }
    }
    qDebug().noquote() << "[GameMeta] FAILED to find game. Dumping DB names (first 10):";
    for (int i = 0; i < names.size() && i < 10; ++i)
        qDebug().noquote() << " - " << names.at(i);
    return -1;
}

void collectBoostTraffic(const QString &gameId, const QList<GamePlatform::BoostProfile> &profiles,
                         const BoostSwitchReader &isOn, QStringList &udp, QStringList &tcp,
                         QStringList &domains)
{
    if (profiles.isEmpty())
        return;
    for (const GamePlatform::BoostProfile &profile : profiles) {
        const QString key = GamePlatform::platformBoostSettingsKey(gameId, profile.key);
        // Without a reader, the profile's steam flag alone decides whether it is on. The settings
        // key is built per game and per profile.
        if (!(isOn ? isOn(key, profile.steam) : profile.steam))
            continue;
        udp << portsFromVariant(profile.udpPorts);
        tcp << portsFromVariant(profile.tcpPorts);
        domains << portsFromVariant(profile.domains);
    }
    // Duplicates are removed across each whole list, including entries the caller passed in
    // before.
    removeDuplicateTexts(udp);
    removeDuplicateTexts(tcp);
    removeDuplicateTexts(domains);
}

TrafficTokens recordTraffic(const GameRecord &record)
{
    TrafficTokens t;
    // Each JSON column is parsed into a list first, so its items go through the same token rules
    // as profile entries.
    t.udp = portsFromVariant(GameRecord::parseList(record.udpPortsJson));
    t.tcp = portsFromVariant(GameRecord::parseList(record.tcpPortsJson));
    t.domains = portsFromVariant(GameRecord::parseList(record.domainsJson));
    return t;
}

static bool containsIgnoringCase(const QStringList &list, const QString &text)
{
    return list.contains(text, Qt::CaseInsensitive);
}

PcTraffic buildPcTraffic(const TrafficTokens &tokens, const QString &chatDomain)
{
    PcTraffic out;
    QStringList udp = tokens.udp;
    QStringList tcp = tokens.tcp;
    QStringList domains = tokens.domains;

    // With only domains, TCP 80 and 443 are added so the tunnel still has ports to carry the web
    // traffic.
    if (udp.isEmpty() && tcp.isEmpty() && !domains.isEmpty()) {
        tcp << QStringLiteral("80") << QStringLiteral("443");
        out.fallbackTcp = true;
    }
    if (udp.isEmpty() && tcp.isEmpty() && domains.isEmpty())
        return out;
    out.connectable = true;
    out.udpTokenCount = int(udp.size());
    // The catch-all choice and the token count are taken before DNS and chat are added. "1-65535"
    // covers 65535 ports, which is above 60000, so every UDP port is tunnelled.
    out.catchAllUdp = coveredPortCount(udp) > kCatchAllThreshold;

    // The chat domain and its wildcard are added unless already present in any case;
    // normalizeDomains then lowercases and deduplicates them.
    if (!containsIgnoringCase(domains, chatDomain))
        domains << chatDomain;
    const QString wildcard = QStringLiteral("*.") + chatDomain;
    if (!containsIgnoringCase(domains, wildcard))
        domains << wildcard;
    normalizeDomains(domains);

    // Port 53 is added to both protocols so DNS lookups go through the tunnel.
    const QString dns = QStringLiteral("53");
    if (!udp.contains(dns))
        udp << dns;
    removeDuplicateTexts(udp);
    if (!tcp.contains(dns))
        tcp << dns;

    out.udpTokens = udp;
    out.tcpTokens = tcp;
    out.domains = domains;
    // When catch-all is set, the UDP tokens play no part in the expanded ports.
    out.udpPorts = expandPortTokens(udp, out.catchAllUdp);
    sortUniquePorts(out.udpPorts);
    out.tcpPorts = expandPortTokens(tcp, false);
    sortUniquePorts(out.tcpPorts);
    return out;
}

ConsoleTraffic buildConsoleTraffic(const TrafficTokens &tokens)
{
    ConsoleTraffic out;
    out.udpTokens = tokens.udp;
    out.tcpTokens = tokens.tcp;
    removeDuplicateTexts(out.udpTokens);
    removeDuplicateTexts(out.tcpTokens);
    // A console gets no chat domain and no DNS port. Domains do not count, so a record with
    // domains alone is not connectable.
    out.connectable = !out.udpTokens.isEmpty() || !out.tcpTokens.isEmpty();
    return out;
}

} // namespace GamePorts
