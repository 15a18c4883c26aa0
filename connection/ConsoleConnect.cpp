/*
 * Connects a console game through a gateway process on this PC, and ends it again.
 * startConsoleBranch refuses when there is no gateway or the game has no ports. It then reads the
 * route cache: with fresh pings, or with no sweep service, it goes straight to
 * startConsoleGateway. Otherwise it runs a route sweep first, and startConsoleBoostAfterSweep
 * saves the sweep's pings and starts the gateway. After startCheckMs, checkConsoleGatewayStarted
 * either switches the shared ConnectFlowState to connected and starts adapter polling, or ends the
 * attempt with the driver's error. m_sweepToken, m_runSerial and m_connectedRun let late sweep
 * callbacks and late gateway stops of replaced runs do nothing.
 */
#include "connection/ConsoleConnect.h"

#include "connection/NetworkFingerprint.h"
#include "connection/RouteCache.h"
#include "connection/SessionManager.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "platform/driver/driver_wire.h"
#include "services/GamePlatform.h"
#include "storage/DatabaseManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

namespace {

// Cache rows are read and written under this one region key, so the row saved after a sweep is the
// row the next attempt looks up.
const QString kRegion = QLatin1String(RelayChoice::kAutomaticRegion);
// slugifyName cuts profile names to this many characters.
constexpr int kMaxProfileLength = 48;

} // namespace

// ---- ConsoleGatewayEmbeddedControl ----

ConsoleGatewayEmbeddedControl::ConsoleGatewayEmbeddedControl(ConsoleGatewayEmbedded *gateway)
    : m_gateway(gateway)
{}

// Without a gateway this counts as a failed start, which ends the attempt in startConsoleGateway.
bool ConsoleGatewayEmbeddedControl::start(const QString &serverIp, int port, const QString &profile,
                                          const QString &udpPorts, const QString &tcpPorts, bool tunnelAll)
{
    return m_gateway && m_gateway->start(serverIp, port, profile, udpPorts, tcpPorts, tunnelAll);
}

void ConsoleGatewayEmbeddedControl::stop()
{
    if (m_gateway)
        m_gateway->stop();
}

// Polled by checkConsoleGatewayStarted and gatewayStopped; false when no gateway is held.
bool ConsoleGatewayEmbeddedControl::isRunning() const
{
    return m_gateway && m_gateway->isRunning();
}

// ---- ConsoleConnect ----

ConsoleConnect::GameRecords ConsoleConnect::GameRecords::database()
{
    // Both lookups answer empty when the database is missing or closed, so isConsoleGameTitle then
    // treats every title as a non-console game.
    GameRecords games;
    games.findGameIdByName = [](const QString &name) {
        DatabaseManager *db = DatabaseManager::instance();
        return db && db->isOpen() ? db->findGameIdByName(name) : QString();
    };
    games.gameById = [](const QString &id) -> std::optional<GameRecord> {
        DatabaseManager *db = DatabaseManager::instance();
        return db && db->isOpen() ? db->gameRecordById(id) : std::nullopt;
    };
    return games;
}

ConsoleConnect::Services ConsoleConnect::defaultServices(ConsoleGatewayEmbedded *gateway,
                                                         SessionManager *sessions)
{
    Services s;
    // The QPointer lets the callback skip a session manager that has since been destroyed.
    const QPointer<SessionManager> sessionManager(sessions);
    s.endActiveSession = [sessionManager] {
        if (sessionManager && sessionManager->isActive())
            sessionManager->endSession();
    };
    // Without a gateway, s.gateway stays null and startConsoleBranch refuses; ownedGateway keeps
    // the adapter alive as long as any copy of these services.
    if (gateway) {
        s.ownedGateway = std::make_shared<ConsoleGatewayEmbeddedControl>(gateway);
        s.gateway = s.ownedGateway.get();
    }
    s.relays = RelayChoice::databaseSources();
    s.relayStore = RelayChoice::settingsStore();
    s.games = GameRecords::database();
    s.gameTraffic = &GamePorts::gameTraffic;
    s.routeCacheRow = [](const QString &gameId, const QString &region, const QString &fingerprint) {
        DatabaseManager *db = DatabaseManager::instance();
        return db && db->isOpen() ? db->routeCacheRecord(gameId, region, fingerprint) : std::nullopt;
    };
    s.saveRouteCache = [](const QString &key, const QString &gameId, const QString &region,
                          const QString &fingerprint, const QString &pingsText, const QString &updatedAt) {
        DatabaseManager *db = DatabaseManager::instance();
        return db && db->isOpen() &&
               db->saveRouteCache(key, gameId, region, fingerprint, pingsText, updatedAt);
    };
    s.networkFingerprint = [] { return networkFingerprint(); };
    s.readPingsText = [] { return RouteCache::readPingsText(RelayChoice::serverPingsPath()); };
    s.nowUtc = [] { return QDateTime::currentDateTimeUtc(); };
    // Read only after a start fails or a run ends; driverErrorText turns a code it does not know,
    // such as 0, into empty text.
    s.driverError = [] { return quorlix_drvwire_last_error(); };
    s.adapterLost = [] { return quorlix_drvwire_adapter_lost() != 0; };
    return s;
}

ConsoleConnect::ConsoleConnect(const Services &services, std::shared_ptr<ConnectFlowState> state,
                               QObject *parent)
    : ConnectStatus(parent), m_services(services),
      m_state(state ? std::move(state) : std::make_shared<ConnectFlowState>()), m_refusalTimer(this),
      m_checkTimer(this), m_adapterTimer(this)
{
    // Both of these fire once; m_adapterTimer is left repeating so it polls every adapterCheckMs
    // while connected.
    m_refusalTimer.setSingleShot(true);
    m_checkTimer.setSingleShot(true);
    // Once connected, the button keeps its connected look, so a refusal timing out afterwards asks
    // for nothing.
    connect(&m_refusalTimer, &QTimer::timeout, this, [this] {
        if (!m_state->connected)
            emit refusalEnded();
    });
    connect(&m_checkTimer, &QTimer::timeout, this, &ConsoleConnect::checkConsoleGatewayStarted);
    connect(&m_adapterTimer, &QTimer::timeout, this, &ConsoleConnect::checkAdapter);
}

ConsoleConnect::~ConsoleConnect() = default;

// Example: " Console_Halo: MCC " is trimmed and lowered, the run ": " becomes "_", giving
// "console_halo_mcc". Runs of underscores collapse to one, and any character outside a-z, 0-9, "_"
// and "-" is replaced, including non-ASCII letters.
QString ConsoleConnect::slugifyName(const QString &text)
{
    static const QRegularExpression other(QStringLiteral("[^a-z0-9_\\-]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    QString s = text.trimmed().toLower();
    s.replace(other, QStringLiteral("_"));
    s.replace(underscores, QStringLiteral("_"));
    if (s.isEmpty())
        return QStringLiteral("console");
    return s.left(kMaxProfileLength);
}

bool ConsoleConnect::isConsoleRecord(const GameRecord &record)
{
    return GamePlatform::isConsolePlatform(record.category.trimmed());
}

// A title is a console game only when both lookups are set, the name maps to an id, and that id's
// record has a console platform category; each other case answers false.
bool ConsoleConnect::isConsoleGameTitle(const GameRecords &games, const QString &title)
{
    const QString name = title.trimmed();
    if (name.isEmpty() || !games.findGameIdByName || !games.gameById)
        return false;
    const QString id = games.findGameIdByName(name);
    if (id.isEmpty())
        return false;
    const std::optional<GameRecord> game = games.gameById(id);
    return game && isConsoleRecord(*game);
}

bool ConsoleConnect::isConsoleGameTitle(const QString &title) const
{
    return isConsoleGameTitle(m_services.games, title);
}

// Example: updatedAt 10:00Z and now 10:05Z give an age of 300 s, which is usable if
// kUsableCacheSeconds allows it. An empty ping text, an unparsable time, or a time in the future
// (negative age) makes the row unusable.
bool ConsoleConnect::routeCacheUsable(const std::optional<RouteCacheRecord> &row, const QDateTime &nowUtc)
{
    if (!row || row->pingJson.isEmpty())
        return false;
    const QDateTime updated = QDateTime::fromString(row->updatedAt, Qt::ISODate);
    if (!updated.isValid())
        return false;
    const qint64 age = updated.toUTC().secsTo(nowUtc.toUTC());
    return age >= 0 && age <= kUsableCacheSeconds;
}

// With no relay store, automatic mode is assumed.
bool ConsoleConnect::automaticMode() const
{
    return m_services.relayStore ? m_services.relayStore->connectionMode() : true;
}

// Keeps the shared connected flag equal to "button shows Connected", which the refusal timer and
// gatewayStopped test.
void ConsoleConnect::applyButtonState(ButtonState state)
{
    m_state->connected = state == ButtonState::Connected;
    emit buttonStateChanged(state);
}

// Starting resets the connecting clock and dots and shows the Connecting button. Stopping only
// stops the animation; the caller sets the button.
void ConsoleConnect::setConnectingAnimation(bool running)
{
    if (running) {
        m_state->connectingClock.restart();
        m_state->connectingDots = 0;
        applyButtonState(ButtonState::Connecting);
    }
    emit connectingAnimationChanged(running);
}

// Maps the driver's last error to translated advice; any other code gives an empty string, which
// reportFailure replaces with ConnectFlow's generic failure message.
QString ConsoleConnect::driverErrorText(int error)
{
    switch (error) {
    case QUORLIX_DRVWIRE_ERR_ACCESS_DENIED:
        return QCoreApplication::translate(
            "MainWindow", "Quorlix lacks the permission to manage this PC's network traffic, "
                          "which a console needs. Grant it as the set-up steps describe, "
                          "then start Quorlix again.");
    case QUORLIX_DRVWIRE_ERR_ADAPTER_IN_USE:
        return QCoreApplication::translate("MainWindow",
                                           "Another Quorlix already plays the console's gateway on this "
                                           "network adapter. Disconnect the console there, then try again.");
    case QUORLIX_DRVWIRE_ERR_CLAIM_TAKEN:
        return QCoreApplication::translate("MainWindow",
                                           "Another program on this PC, such as a packet capture tool, uses "
                                           "the packet fanout groups by which Quorlix claims the wired "
                                           "adapter. Close that program, then try again.");
    case QUORLIX_DRVWIRE_ERR_NO_ADAPTER:
        return QCoreApplication::translate("MainWindow",
                                           "No wired network adapter is connected. Connect this PC to "
                                           "the console's router or switch by cable.");
    case QUORLIX_DRVWIRE_ERR_NO_NFT:
        return QCoreApplication::translate(
            "MainWindow", "A console needs the nft program, which is not installed. Install "
                          "the nftables package (sudo apt install nftables), then try again.");
    case QUORLIX_DRVWIRE_ERR_NFT_FAILED:
        return QCoreApplication::translate("MainWindow",
                                           "nft could not set up the console's filter on the wired adapter. "
                                           "Check nftables with sudo nft list ruleset, then try again.");
    case QUORLIX_DRVWIRE_ERR_ADAPTER_SOCKET:
        return QCoreApplication::translate("MainWindow",
                                           "The console's traffic could not be read from the wired adapter. "
                                           "Check that it is up (ip link), then try again.");
    case QUORLIX_DRVWIRE_ERR_WATCH_STOPPED:
        return QCoreApplication::translate("MainWindow",
                                           "Quorlix could no longer watch the wired network adapter, so the "
                                           "console connection ended. Connect again.");
    default:
        return QString();
    }
}

QString ConsoleConnect::driverFailureText() const
{
    return driverErrorText(m_services.driverError ? m_services.driverError() : 0);
}

QString ConsoleConnect::adapterLostText()
{
    return QCoreApplication::translate("MainWindow", "The console's network adapter is gone");
}

// Runs on each m_adapterTimer tick and reports only changes: one status text when the adapter
// goes, one empty text when it returns. The gateway keeps running either way.
void ConsoleConnect::checkAdapter()
{
    const bool lost = m_services.adapterLost && m_services.adapterLost();
    if (lost == m_adapterLost)
        return;
    m_adapterLost = lost;
    qWarning().noquote() << (lost ? "[ConsoleConn] The console's adapter is gone; the gateway waits for it"
                                  : "[ConsoleConn] The console's adapter is back");
    emit connectedStatusChanged(lost ? adapterLostText() : QString());
}

// Clearing the flag lets the next connected run start from "adapter present".
void ConsoleConnect::stopAdapterChecks()
{
    m_adapterTimer.stop();
    m_adapterLost = false;
}

// Zeroing m_sweepToken makes a pending sweep callback start nothing. The shared state is set to
// idle before updateWatchWanted, so the watch sees no console run.
void ConsoleConnect::endAttempt(bool failed, const QString &text)
{
    m_checkTimer.stop();
    m_sweepToken = 0;
    emit connectingAnimationChanged(false);
    m_state->connecting = false;
    m_state->kind = ConnectionKind::None;
    applyButtonState(ButtonState::Idle);
    // The overlay's spinner said "Starting boost..."; nothing starts now.
    if (failed)
        reportFailure(text);
    updateWatchWanted();
}

// failureUnseen is sent only while the set-up is not shown, carrying the title of the game whose
// gateway was being started.
void ConsoleConnect::reportFailure(const QString &text)
{
    const QString line = text.isEmpty() ? ConnectFlow::failureMessage() : text;
    emit progressEnded(line);
    if (!m_setupShown)
        emit failureUnseen(m_gatewayTitle, line);
}

void ConsoleConnect::setSetupShown(bool shown)
{
    m_setupShown = shown;
    updateWatchWanted();
}

// A console run counts while connecting, while connected, or while a sweep is pending (non-zero
// token). The set-up being shown wants the watch too. The signal goes out only when the answer
// changes.
void ConsoleConnect::updateWatchWanted()
{
    const bool running = m_state->kind == ConnectionKind::Console &&
                         (m_state->connecting || m_state->connected || m_sweepToken != 0);
    const bool wanted = m_setupShown || running;
    if (wanted == m_watchWanted)
        return;
    m_watchWanted = wanted;
    emit consoleWatchWanted(wanted);
}

void ConsoleConnect::startConsoleBranch(const QString &address, int port, const QString &title,
                                        const GameRecord &meta)
{
    // The refusals leave the button as it is (its text shows the refusal);
    // nothing runs, so the next press starts afresh.
    if (!m_services.gateway) {
        qWarning().noquote() << "[ConsoleConn] Console gateway not initialized";
        // Clearing the kind leaves connectionGame() empty, so the shared state shows no connection
        // for this refused press.
        m_state->kind = ConnectionKind::None;
        return;
    }
    // Without a gameTraffic service, the ports come from the catalogue record alone.
    const GamePorts::TrafficTokens tokens =
        m_services.gameTraffic ? m_services.gameTraffic(title, meta) : GamePorts::recordTraffic(meta);
    const GamePorts::ConsoleTraffic traffic = GamePorts::buildConsoleTraffic(tokens);
    // A game with no usable ports shows the refusal for noPortsTextMs; the refusal timer then asks
    // for the normal button text.
    if (!traffic.connectable) {
        emit refusal(QStringLiteral("This game has no ports"));
        m_refusalTimer.start(m_intervals.noPortsTextMs);
        m_state->kind = ConnectionKind::None;
        return;
    }

    const QString fingerprint = m_services.networkFingerprint ? m_services.networkFingerprint() : QString();
    const QString trimmedTitle = title.trimmed();
    // A game missing from the catalogue is keyed by its trimmed title, so it still gets its own
    // cache row.
    QString gameId =
        m_services.games.findGameIdByName ? m_services.games.findGameIdByName(trimmedTitle) : QString();
    if (gameId.isEmpty())
        gameId = trimmedTitle;
    const std::optional<RouteCacheRecord> row =
        m_services.routeCacheRow ? m_services.routeCacheRow(gameId, kRegion, fingerprint) : std::nullopt;
    const QDateTime now = m_services.nowUtc ? m_services.nowUtc() : QDateTime::currentDateTimeUtc();
    // The analysis is skipped when the cached pings are fresh or when there is no sweep service to
    // run one.
    if (routeCacheUsable(row, now) || !m_services.sweep.start) {
        // No analysis to show, but the set-up may still show how an earlier
        // attempt ended (often the one whose analysis made these pings
        // usable): this attempt shows its own progress from its start.
        emit progressShown(QCoreApplication::translate("MainWindow", "Starting boost..."));
        startConsoleGateway(address, port, title, traffic.udpTokens, traffic.tcpTokens);
        return;
    }

    qDebug().noquote() << "[ConsoleConn] No usable Europe ping cache; starting route analyze...";
    emit progressShown(QCoreApplication::translate("MainWindow", "Analyzing routes (Europe)"));
    // Each analysis gets a new token; 0 means none is pending, as endAttempt and stopConsole write
    // it. So a stop, or a newer press, makes the old callback return.
    const quint64 token = ++m_nextSweepToken;
    m_sweepToken = token;
    // The callback holds the controller only weakly, so a controller destroyed before the sweep
    // ends is left alone.
    const QPointer<ConsoleConnect> self(this);
    const QStringList udp = traffic.udpTokens;
    const QStringList tcp = traffic.tcpTokens;
    // During the analysis the button and the shared state already show connecting, so the next
    // press is handled as a stop.
    setConnectingAnimation(true);
    m_state->connecting = true;
    updateWatchWanted();
    m_services.sweep.start([self, token, gameId, fingerprint, address, port, title, udp, tcp] {
        // A disconnect during the analysis, or a newer attempt, owns the
        // button now: this sweep starts nothing.
        if (!self || self->m_sweepToken != token)
            return;
        self->m_sweepToken = 0;
        self->startConsoleBoostAfterSweep(gameId, kRegion, fingerprint, address, port, title, udp, tcp);
    });
}

// Hides the sweep overlay and stores the new pings with a time taken from their own text. A later
// attempt within the cache age can then skip the analysis. A failed read or save still starts the
// gateway.
void ConsoleConnect::startConsoleBoostAfterSweep(const QString &gameId, const QString &region,
                                                 const QString &fingerprint, const QString &address, int port,
                                                 const QString &title, const QStringList &udp,
                                                 const QStringList &tcp)
{
    if (m_services.sweep.hide)
        m_services.sweep.hide();
    emit statusChanged(QCoreApplication::translate("MainWindow", "Starting boost..."));
    const QString text = m_services.readPingsText ? m_services.readPingsText() : QString();
    if (!text.isEmpty() && m_services.saveRouteCache) {
        m_services.saveRouteCache(RouteCache::cacheKey(gameId, region, fingerprint), gameId, region,
                                  fingerprint, text, RouteCache::updatedAt(text));
    }
    startConsoleGateway(address, port, title, udp, tcp);
}

void ConsoleConnect::startConsoleGateway(const QString &handedAddress, int handedPort, const QString &title,
                                         const QStringList &udp, const QStringList &tcp)
{
    m_gatewayTitle = title.trimmed();
    QString address = handedAddress.trimmed();
    // The handed port is normalised by usablePort before any relay choice overrides it.
    int port = RelayChoice::usablePort(handedPort);
    RelayChoice::FailoverList &failover = m_state->failover;
    // The relay list is rebuilt from the Europe servers on every start, so relays changed since
    // the last attempt are seen.
    failover.relays = RelayChoice::europeServers(m_services.relays);

    const bool automatic = automaticMode();
    if (automatic) {
        // The index is reset only when the list is first built, so a PC failover's position is
        // kept for the PC flow.
        if (!failover.built) {
            failover.index = 0;
            failover.built = true;
        }
        // Always the first relay, whatever a PC failover left the index at.
        if (!failover.relays.isEmpty()) {
            const RelayRecord relay = failover.relays.first();
            address = RelayChoice::relayAddress(relay);
            port = RelayChoice::relayPort(relay);
            // The automatic choice is written back as the selected relay, in automatic mode,
            // before the page is told by autoRelayChosen.
            if (m_services.relayStore) {
                m_services.relayStore->setServer(relay.id, address, relay.name, relay.countryCode);
                m_services.relayStore->setServerPort(port);
                m_services.relayStore->setConnectionMode(true);
            }
            emit autoRelayChosen(relay);
        }
    }

    // With no relay and no handed address, nothing can start, and the attempt returns to idle.
    if (address.isEmpty()) {
        qWarning().noquote() << "[ConsoleConn] No server selected; cannot start gateway";
        endAttempt();
        return;
    }

    // The address is looked up among the active relays to show its name, country and mode, and to
    // store it as selected. An address not found there is shown bare, with no mode.
    const QList<RelayRecord> active =
        m_services.relays.activeServers ? m_services.relays.activeServers() : QList<RelayRecord>();
    bool found = false;
    for (const RelayRecord &relay : active) {
        if (RelayChoice::relayAddress(relay) != address)
            continue;
        found = true;
        const QString name = relay.name;
        const QString code = relay.countryCode;
        if (m_services.relayStore) {
            m_services.relayStore->setServer(relay.id, address, name, code);
            m_services.relayStore->setServerPort(port);
        }
        emit relayShown(name.isEmpty() ? address : name,
                        automatic ? QStringLiteral("Auto") : QStringLiteral("Manual"), code);
        break;
    }
    if (!found)
        emit relayShown(address, QString(), QString());

    // Example: title "Halo" gives the profile "console_halo".
    const QString profile = slugifyName(QStringLiteral("console_%1").arg(title));
    const QString udpText = udp.join(QLatin1Char(','));
    const QString tcpText = tcp.join(QLatin1Char(','));

    // The state turns connecting, with kind Console, before the gateway starts, so a press during
    // start-up stops it.
    setConnectingAnimation(true);
    m_state->connecting = true;
    m_state->kind = ConnectionKind::Console;
    updateWatchWanted();

    qDebug().noquote() << "[ConsoleConn] Starting Console Gateway:" << address << port << profile;
    qDebug().noquote() << "[ConsoleConn] UDP ports:" << udpText;
    qDebug().noquote() << "[ConsoleConn] TCP ports:" << tcpText;

    ConsoleGatewayControl *gateway = m_services.gateway;
    // The previous run is stopped first, and the serial is bumped with m_connectedRun cleared. A
    // late stop from that run then fails gatewayStopped's serial test.
    stopAdapterChecks();
    gateway->stop();
    ++m_runSerial;
    m_connectedRun = 0;
    // The last argument false asks the gateway not to tunnel all traffic; only the listed ports
    // are passed.
    if (!gateway->start(address, port, profile, udpText, tcpText, false)) {
        qWarning().noquote() << "[ConsoleConn] start() failed";
        endAttempt();
        return;
    }
    // Whether the gateway really came up is checked once, after startCheckMs, rather than awaited.
    m_checkTimer.start(m_intervals.startCheckMs);
}

// On success the connected clock restarts from zero, this run is marked as the connected one, and
// adapter polling starts only when an adapterLost service exists. A gateway not running by then
// ends the attempt with the driver's error text.
void ConsoleConnect::checkConsoleGatewayStarted()
{
    m_checkTimer.stop();
    if (m_services.gateway && m_services.gateway->isRunning()) {
        emit connectingAnimationChanged(false);
        m_state->connecting = false;
        m_state->lastShownSecond = -1;
        m_state->connectedClock.restart();
        emit connectedClockStarted();
        m_connectedRun = m_runSerial;
        applyButtonState(ButtonState::Connected);
        if (m_services.adapterLost) {
            m_adapterLost = false;
            m_adapterTimer.start(m_intervals.adapterCheckMs);
        }
        return;
    }
    qWarning().noquote() << "[ConsoleConn] Gateway is not running after start";
    endAttempt(true, driverFailureText());
}

// wasConnecting tells which phase is stopped: during connecting, the sweep overlay hides and the
// animation stops; once connected, the clock stops and the active session ends. Both paths stop
// the gateway and return the shared state to idle.
void ConsoleConnect::stopConsole(bool wasConnecting)
{
    m_checkTimer.stop();
    stopAdapterChecks();
    m_sweepToken = 0;
    m_connectedRun = 0;
    if (wasConnecting) {
        if (m_services.sweep.hide)
            m_services.sweep.hide();
        if (m_services.gateway)
            m_services.gateway->stop();
        emit connectingAnimationChanged(false);
    } else {
        if (m_services.gateway)
            m_services.gateway->stop();
        emit connectedClockStopped();
        if (m_services.endActiveSession)
            m_services.endActiveSession();
    }
    m_state->connecting = false;
    m_state->kind = ConnectionKind::None;
    applyButtonState(ButtonState::Idle);
    updateWatchWanted();
}

void ConsoleConnect::gatewayStopped(int exitCode)
{
    Q_UNUSED(exitCode);
    // Only the run shown as connected, once it has really ended: a late
    // `stopped` of an earlier run finds another run (or none) in its place.
    if (!m_state->connected || m_state->kind != ConnectionKind::Console || m_connectedRun == 0 ||
        m_connectedRun != m_runSerial)
        return;
    // The gateway still reports running, so nothing has ended and the connected state stays.
    if (m_services.gateway && m_services.gateway->isRunning())
        return;
    qWarning().noquote() << "[ConsoleConn] Gateway stopped while connected";
    stopAdapterChecks();
    m_connectedRun = 0;
    emit connectedClockStopped();
    m_state->kind = ConnectionKind::None;
    applyButtonState(ButtonState::Idle);
    // A table nft gave up on after a while ends the run this late too.
    reportFailure(driverFailureText());
    updateWatchWanted();
}

// Only logs; the state changes happen in checkConsoleGatewayStarted and gatewayStopped.
void ConsoleConnect::onConsoleGatewayStarted()
{
    qDebug().noquote() << "[ConsoleGW] started";
}

void ConsoleConnect::onConsoleGatewayStopped(int exitCode)
{
    qWarning().noquote() << "[ConsoleGW] stopped rc=" << exitCode;
}

void ConsoleConnect::onConsoleGatewayError(const QString &message)
{
    qWarning().noquote() << "[ConsoleGW] error:" << message;
}
