/*
 * Turns the results text a finished ping sweep leaves behind into an automatic relay choice, a
 * cached copy and signals. Sources holds four injectable hooks, and defaultSources wires them to
 * the results file, the database's relays, the settings store and a cache write tagged with the
 * network fingerprint. Each function hook is checked before it is called, so a partly filled
 * Sources just skips that step. takeShownSweep reads and parses the text once and then chooses,
 * keeps and emits, while returnToAutomatic rereads the file on its own.
 */
#include "connection/SweepResults.h"

#include "connection/NetworkFingerprint.h"
#include "connection/RouteCache.h"
#include "storage/DatabaseManager.h"

SweepResults::Sources SweepResults::defaultSources()
{
    Sources sources;
    sources.readPingsText = [] { return RouteCache::readPingsText(RelayChoice::serverPingsPath()); };
    sources.regionRelays = [](const QString &region) {
        return RelayChoice::databaseSources().activeServersInRegion(region);
    };
    sources.relayStore = RelayChoice::settingsStore();
    sources.keep = [](const QString &title, const QString &region, const QString &pingsText) {
        RouteCache::storeSweep(DatabaseManager::instance(), title, region, pingsText, networkFingerprint());
    };
    return sources;
}

SweepResults::SweepResults(Sources sources, QObject *parent) : QObject(parent), m_sources(std::move(sources))
{}

std::optional<RelayRecord> SweepResults::chooseAutomatic(const QHash<QString, int> &pings, bool relayInUse)
{
    // A running connection keeps its relay: nothing is selected, stored or emitted, whatever the
    // pings say.
    if (relayInUse)
        return std::nullopt;
    const QString region = QString::fromLatin1(RelayChoice::kAutomaticRegion);
    const QList<RelayRecord> relays =
        m_sources.regionRelays ? m_sources.regionRelays(region) : QList<RelayRecord>();
    const std::optional<RelayRecord> best = RelayChoice::selectAutomatic(relays, pings, m_sources.relayStore);
    if (best)
        emit automaticRelayChosen(*best);
    return best;
}

std::optional<RelayRecord> SweepResults::returnToAutomatic()
{
    const QString text = m_sources.readPingsText ? m_sources.readPingsText() : QString();
    // An empty or unreadable results file gives empty pings without parsing, and selectAutomatic
    // still sees the region's relays.
    const QHash<QString, int> pings =
        text.isEmpty() ? QHash<QString, int>() : RelayChoice::parsePingJson(text.toUtf8());
    const QString region = QString::fromLatin1(RelayChoice::kAutomaticRegion);
    const QList<RelayRecord> relays =
        m_sources.regionRelays ? m_sources.regionRelays(region) : QList<RelayRecord>();
    const std::optional<RelayRecord> best = RelayChoice::selectAutomatic(relays, pings, m_sources.relayStore);
    // With no relay chosen, the automatic mode is stored here, so the mode switch holds even
    // without a relay.
    if (!best && m_sources.relayStore)
        m_sources.relayStore->setConnectionMode(true);
    // value_or sends an empty RelayRecord when nothing was chosen, so listeners hear of every
    // switch.
    emit automaticModeChosen(best.value_or(RelayRecord()));
    return best;
}

void SweepResults::takeShownSweep(const QString &title, const QString &region, bool relayInUse)
{
    const QString text = m_sources.readPingsText ? m_sources.readPingsText() : QString();
    const QHash<QString, int> pings =
        text.isEmpty() ? QHash<QString, int>() : RelayChoice::parsePingJson(text.toUtf8());
    chooseAutomatic(pings, relayInUse);
    // keep gets the raw text rather than the parsed pings, so the cache stores the file as read.
    if (m_sources.keep)
        m_sources.keep(title, region, text);
    emit pingsMeasured(pings);
}

void SweepResults::takeHiddenSweep(const QString &title, const QString &region)
{
    if (m_sources.keep)
        m_sources.keep(title, region, m_sources.readPingsText ? m_sources.readPingsText() : QString());
}
