/*
 * Picks the relay a connection uses. Pings are read from the sweep's results file as relay id to
 * ping, with -1 meaning unknown. Relays are ordered or scanned by those pings, and unknown ones
 * come last. chooseRelay walks a FailoverList built once per connection and writes the current
 * entry back to the store. It falls back to pickServer in manual mode or when the list gives no
 * usable address.
 */
#include "connection/RelayChoice.h"

#include "storage/StoredFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <cmath>

namespace RelayChoice {

const char kAutomaticRegion[] = "Europe";

QString relayAddress(const RelayRecord &relay)
{
    return relay.ipAddress.trimmed();
}

int usablePort(int port)
{
    // 0 and 70000 both become kDefaultRelayPort, while 443 is kept.
    return (port < 1 || port > 65535) ? kDefaultRelayPort : port;
}

int relayPort(const RelayRecord &relay)
{
    return usablePort(relay.port);
}

QHash<QString, int> parsePingJson(const QByteArray &text)
{
    QHash<QString, int> pings;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return pings;
    const QJsonValue servers = doc.object().value(QStringLiteral("servers"));
    if (!servers.isObject())
        return pings;
    const QJsonObject map = servers.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonValue ping = it.value().toObject().value(QStringLiteral("ping"));
        int value = -1;
        if (ping.isDouble()) {
            const double d = ping.toDouble();
            // Only a finite whole number in int range is a ping. 12.0 reads as 12, while 12.5, a
            // string or a missing value read as -1.
            if (std::isfinite(d) && d == std::floor(d) && d >= double(INT_MIN) && d <= double(INT_MAX))
                value = int(d);
        }
        pings.insert(it.key(), value);
    }
    return pings;
}

QHash<QString, int> loadServerPings(const QString &path)
{
    return parsePingJson(StoredFile::readBounded(path, StoredFile::kMaxPingsBytes));
}

QString serverPingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/server_pings.json");
}

bool lessByPing(const QPair<RelayRecord, int> &a, const QPair<RelayRecord, int> &b)
{
    const bool aKnown = a.second >= 0;
    const bool bKnown = b.second >= 0;
    // Any known ping sorts before any unknown one, so 900 ms comes ahead of an unmeasured relay.
    if (aKnown != bKnown)
        return aKnown;
    if (aKnown)
        return a.second < b.second;
    return a.first.name < b.first.name;
}

static int pingOf(const RelayRecord &relay, const QHash<QString, int> &pings)
{
    return pings.value(relay.id, -1);
}

QList<RelayRecord> orderByPing(const QList<RelayRecord> &relays, const QHash<QString, int> &pings)
{
    QList<QPair<RelayRecord, int>> pairs;
    pairs.reserve(relays.size());
    for (const RelayRecord &relay : relays)
        pairs.append({relay, pingOf(relay, pings)});
    // The stable sort keeps the input order for relays with equal pings, or with equal names when
    // both pings are unknown.
    std::stable_sort(pairs.begin(), pairs.end(), lessByPing);
    QList<RelayRecord> out;
    out.reserve(pairs.size());
    for (const auto &pair : std::as_const(pairs))
        out.append(pair.first);
    return out;
}

QList<RelayRecord> failoverOrder(const QList<RelayRecord> &regionRelays,
                                 const QList<RelayRecord> &activeRelays, const QHash<QString, int> &pings)
{
    return orderByPing(regionRelays.isEmpty() ? activeRelays : regionRelays, pings);
}

int bestRelayIndex(const QList<RelayRecord> &relays, const QHash<QString, int> &pings)
{
    if (relays.isEmpty())
        return -1;
    int best = -1;
    int bestPing = -1;
    for (int i = 0; i < relays.size(); ++i) {
        const int ping = pingOf(relays.at(i), pings);
        // Unknown pings are skipped. The strict < keeps the first of equal pings: pings [-1, 30,
        // 20, 20] give index 2.
        if (ping < 0)
            continue;
        if (best < 0 || ping < bestPing) {
            best = i;
            bestPing = ping;
        }
    }
    // When no ping is known, the first relay is taken rather than none.
    return best < 0 ? 0 : best;
}

std::optional<RelayRecord> selectAutomatic(const QList<RelayRecord> &regionRelays,
                                           const QHash<QString, int> &pings, SelectedRelayStore *store)
{
    const int best = bestRelayIndex(regionRelays, pings);
    if (best < 0)
        return std::nullopt;
    const RelayRecord &relay = regionRelays.at(best);
    if (store) {
        store->setServer(relay.id, relay.ipAddress, relay.name, relay.countryCode);
        store->setServerPort(relayPort(relay));
        store->setConnectionMode(true);
    }
    return relay;
}

Pick pickBest(const QList<RelayRecord> &activeRelays, const QHash<QString, int> &pings)
{
    Pick pick;
    const int best = bestRelayIndex(activeRelays, pings);
    if (best < 0)
        return pick;
    const RelayRecord &relay = activeRelays.at(best);
    pick.address = relayAddress(relay);
    pick.port = relayPort(relay);
    // The port still gets its default when the address is empty, but ok then stays false.
    pick.ok = !pick.address.isEmpty();
    return pick;
}

Pick pickManual(const QString &serverIp, int serverPort)
{
    Pick pick;
    pick.address = serverIp.trimmed();
    pick.port = usablePort(serverPort);
    pick.ok = !pick.address.isEmpty();
    return pick;
}

bool FailoverList::advance()
{
    if (!canAdvance())
        return false;
    ++index;
    return true;
}

void FailoverList::reset()
{
    built = false;
    index = 0;
}

static QHash<QString, int> sourcePings(const Sources &sources)
{
    return sources.pings ? sources.pings() : QHash<QString, int>();
}

Pick pickServer(const Sources &sources, const SelectedRelayStore *store)
{
    if (!store)
        return {};
    if (!store->connectionMode())
        return pickManual(store->serverIp(), store->serverPort());
    const QList<RelayRecord> relays = sources.activeServers ? sources.activeServers() : QList<RelayRecord>();
    return pickBest(relays, sourcePings(sources));
}

QList<RelayRecord> europeServers(const Sources &sources)
{
    const QList<RelayRecord> region = sources.activeServersInRegion
                                          ? sources.activeServersInRegion(QLatin1String(kAutomaticRegion))
                                          : QList<RelayRecord>();
    const QList<RelayRecord> all =
        region.isEmpty() && sources.activeServers ? sources.activeServers() : QList<RelayRecord>();
    return failoverOrder(region, all, sourcePings(sources));
}

Choice chooseRelay(FailoverList &list, const Sources &sources, SelectedRelayStore *store)
{
    Choice choice;
    // Without a store, the automatic path is taken, but nothing is written back.
    const bool automatic = store ? store->connectionMode() : true;
    if (automatic) {
        // The list is built once per connection. Later calls reuse it at whatever index advance()
        // has reached.
        if (!list.built) {
            list.relays = europeServers(sources);
            list.index = 0;
            list.built = true;
        }
        if (list.hasCurrent()) {
            const RelayRecord relay = list.current();
            const QString address = relayAddress(relay);
            // A list entry without an address must not replace a good selected relay.
            if (!address.isEmpty()) {
                choice.pick = Pick{true, address, relayPort(relay)};
                choice.fromFailoverList = true;
                choice.relay = relay;
                if (store) {
                    store->setServer(relay.id, address, relay.name, relay.countryCode);
                    store->setServerPort(choice.pick.port);
                    store->setConnectionMode(true);
                }
                return choice;
            }
        }
    }
    // Reached in manual mode, when the list is empty or exhausted, or when the current entry has
    // no address. In automatic mode pickServer then takes the best of all active relays.
    choice.pick = pickServer(sources, store);
    return choice;
}

} // namespace RelayChoice
