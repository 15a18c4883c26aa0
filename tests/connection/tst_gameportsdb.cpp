// The connect flow's view of a cached game: its record found by title, and the
// traffic of its record plus its switched-on boost profiles, read from the cache
// database and the application settings.

#include "connection/GamePorts.h"
#include "connection/RelayChoice.h"
#include "services/GamePlatform.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/ClientNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestGamePortsDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trafficOfACachedGame();
    void relayChoiceFromTheCache();

private:
    QTemporaryDir m_dir;
};

void TestGamePortsDb::initTestCase()
{
    useClientNames();
    QVERIFY(m_dir.isValid());
    // Both test functions read through DatabaseManager's singleton, so it must point at m_dir
    // before any game or relay is saved.
    QVERIFY(DatabaseManager::instance()->initialize(m_dir.path()));
    // A catalogue entry as the games API delivers it, JSON lists and all.
    const QJsonObject game{
        {"id", "g7"},
        {"name", "Arena Strike"},
        {"status", "active"},
        {"udp_ports", QJsonArray{"27015-27016"}},
        {"tcp_ports", "443"},
        {"domains", QJsonArray{"Arena.Example.test."}},
        {"profiles",
         QJsonArray{QJsonObject{{"id", "steam"}, {"title", "Steam"}, {"udp_ports", QJsonArray{"3478"}}},
                    QJsonObject{{"title", "Voice"}, {"domains", QJsonArray{"voice.example.test"}}}}},
    };
    // The map keeps the catalogue's mixed forms: UDP ports and domains as lists, TCP ports as a
    // bare string, and one profile with an id and one without. The checks below show that each
    // form is read.
    QVERIFY(DatabaseManager::instance()->saveGames({game.toVariantMap()}));
}

// The database that initTestCase opens lives in this directory, so each run starts from an empty
// cache.
void TestGamePortsDb::trafficOfACachedGame()
{
    // "arena" must find "Arena Strike", so the title lookup has to match regardless of case and on
    // part of the name. value_or leaves an empty id when nothing is found, which the next
    // comparison would catch.
    const GameRecord meta = GamePorts::findGameMetaInDatabase(QStringLiteral("arena")).value_or(GameRecord());
    QCOMPARE(meta.id, QStringLiteral("g7"));

    // Steam on by default; the voice profile switched on by the user.
    const QVariantMap voice{{"title", "Voice"}, {"domains", QVariantList{"voice.example.test"}}};
    // The voice profile has no id, so its settings key is built from the profile map itself. This
    // map carries the same title and domain as the catalogue entry, so the key matches the one the
    // traffic builder looks up.
    QSettings().setValue(
        GamePlatform::platformBoostSettingsKey("g7", GamePlatform::platformBoostProfileKey(voice)), true);

    // The range 27015-27016 opens into both ports, and the bare string "443" counts like a
    // one-item list. Steam, on by default, adds 3478, 53 is in both lists, and both lists come
    // back in ascending order.
    const GamePorts::PcTraffic t = GamePorts::buildPcTraffic(GamePorts::gameTraffic("Arena Strike", meta));
    QCOMPARE(t.udpPorts, (QList<int>{53, 3478, 27015, 27016}));
    QCOMPARE(t.tcpPorts, (QList<int>{53, 443}));
    // The game's domain "Arena.Example.test." is expected in lower case with its trailing dot
    // gone, while the profile's domain comes back as a wildcard.
    QVERIFY(t.domains.contains("arena.example.test"));
    QVERIFY(t.domains.contains("*.voice.example.test"));
    // The chat service domain is present even though neither the game nor its profiles list it.
    QVERIFY(t.domains.contains(QLatin1String(GamePorts::kChatServiceDomain)));

    // Steam switched off: its port goes.
    QSettings().setValue(GamePlatform::platformBoostSettingsKey("g7", "steam"), false);
    // Writing false under the "steam" key overrides the default, so Steam's 3478 is no longer in
    // the UDP list.
    const GamePorts::PcTraffic off = GamePorts::buildPcTraffic(GamePorts::gameTraffic("Arena Strike", meta));
    QVERIFY(!off.udpPorts.contains(3478));

    // An unknown title contributes nothing and finds no record.
    QVERIFY(!GamePorts::findGameMetaInDatabase(QStringLiteral("Chess")).has_value());
    // An empty GameRecord under an unmatched title yields traffic marked not connectable.
    QVERIFY(!GamePorts::buildPcTraffic(GamePorts::gameTraffic("Chess", {})).connectable);
}

void TestGamePortsDb::relayChoiceFromTheCache()
{
    auto relay = [](const char *id, const char *name, const char *ip, const char *region) {
        RelayRecord r;
        r.id = QString::fromLatin1(id);
        r.name = QString::fromLatin1(name);
        r.ipAddress = QString::fromLatin1(ip);
        r.region = QString::fromLatin1(region);
        r.status = QStringLiteral("active");
        r.countryCode = QStringLiteral("DE");
        return r;
    };
    // Bravo's region " europe " differs from "Europe" in case and spacing, yet the failover list
    // below still takes it. Charlie, in Asia, is left out.
    QVERIFY(DatabaseManager::instance()->replaceRelays({relay("a", "Alpha", "127.0.0.31", "Europe"),
                                                        relay("b", "Bravo", "127.0.0.32", " europe "),
                                                        relay("c", "Charlie", "127.0.0.33", "Asia")}));
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QVERIFY(QDir().mkpath(dataDir));
    // The ping file is written where RelayChoice reads it, under the app-local data directory
    // created above. Charlie has the lowest ping (1) but is outside the Europe list.
    QFile pings(RelayChoice::serverPingsPath());
    QVERIFY(pings.open(QIODevice::WriteOnly));
    pings.write(
        R"({"servers":{"a":{"ping":40},"b":{"ping":12},"c":{"ping":1}},"updated_at":"2026-12-10T10:00:00Z"})");
    pings.close();

    // With connection mode on, this stored manual server is not what gets used; the pick comes
    // from the failover list.
    SettingsManager::instance()->setServer("manual", "127.0.0.99", "Picked", "FR");
    SettingsManager::instance()->setConnectionMode(true);
    RelayChoice::FailoverList list;
    const RelayChoice::Choice choice =
        RelayChoice::chooseRelay(list, RelayChoice::databaseSources(), RelayChoice::settingsStore());
    QCOMPARE(list.relays.size(), 2); // Europe only, however its region was written
    // Bravo's 12 ms beats Alpha's 40 ms. The pick is written back as the settings' server IP, and
    // the mode stays on.
    QCOMPARE(choice.pick.address, QStringLiteral("127.0.0.32"));
    QCOMPARE(choice.pick.port, 50000);
    QCOMPARE(SettingsManager::instance()->serverIp(), QStringLiteral("127.0.0.32"));
    QVERIFY(SettingsManager::instance()->connectionMode());

    // Manual mode takes "server/ip" as the picker stored it; no stored port means 50000.
    SettingsManager::instance()->setServer("manual", " 127.0.0.99 ", "Picked", "FR");
    // A stored port of 0 counts as none, so the default 50000 applies.
    SettingsManager::instance()->setServerPort(0);
    SettingsManager::instance()->setConnectionMode(false);
    RelayChoice::FailoverList manual;
    const RelayChoice::Choice picked =
        RelayChoice::chooseRelay(manual, RelayChoice::databaseSources(), RelayChoice::settingsStore());
    // In manual mode the pick does not come from the failover list, and the connection mode
    // setting stays off.
    QVERIFY(!picked.fromFailoverList);
    QCOMPARE(picked.pick.address, QStringLiteral("127.0.0.99"));
    QCOMPARE(picked.pick.port, 50000);
    QVERIFY(!SettingsManager::instance()->connectionMode());
    // pickServer, which builds no failover list, honours a stored non-zero port.
    SettingsManager::instance()->setServerPort(41000);
    QCOMPARE(RelayChoice::pickServer(RelayChoice::databaseSources(), RelayChoice::settingsStore()).port,
             41000);
}

QTEST_GUILESS_MAIN(TestGamePortsDb)
#include "tst_gameportsdb.moc"
