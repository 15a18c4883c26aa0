/*
 * Wires RelayChoice to live data. Relay lists come from the DatabaseManager singleton, pings come
 * from re-reading the results file, and the selected relay lives in the SettingsManager singleton.
 * Each lambda and store method looks up its singleton when called, not when the Sources are built.
 * Every pings() call reads the file afresh.
 */
#include "connection/RelayChoice.h"

#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"

namespace RelayChoice {

Sources databaseSources()
{
    Sources sources;
    sources.activeServersInRegion = [](const QString &region) {
        return DatabaseManager::instance()->activeRelaysInRegion(region);
    };
    sources.activeServers = []() { return DatabaseManager::instance()->activeRelays(); };
    // Reading on each call means a sweep that finished after the Sources were built is still seen.
    sources.pings = []() { return loadServerPings(serverPingsPath()); };
    return sources;
}

namespace {

// The selected relay in the application settings.
class SettingsManagerStore : public SelectedRelayStore
{
public:
    bool connectionMode() const override { return SettingsManager::instance()->connectionMode(); }
    QString serverIp() const override { return SettingsManager::instance()->serverIp(); }
    int serverPort() const override { return SettingsManager::instance()->serverPort(); }
    void setServer(const QString &key, const QString &ip, const QString &name,
                   const QString &countryCode) override
    {
        SettingsManager::instance()->setServer(key, ip, name, countryCode);
    }
    void setServerPort(int port) override { SettingsManager::instance()->setServerPort(port); }
    void setConnectionMode(bool automatic) override
    {
        SettingsManager::instance()->setConnectionMode(automatic);
    }
};

} // namespace

SelectedRelayStore *settingsStore()
{
    // One function-local static, created on first call. Every caller shares it, and it lives until
    // program exit.
    static SettingsManagerStore store;
    return &store;
}

} // namespace RelayChoice
