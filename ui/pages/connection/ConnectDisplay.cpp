/*
 * Drives the connection page's widgets from the connect flow's signals, which follow() wires to
 * the slots here. Each state change is recorded in m_connectionState, and layOut() then derives
 * the state the page shows: the connection's own when showsConnection() holds, idle otherwise. It
 * then places and styles the circle, the card, the boost section and the button in that order. The
 * connecting dots, the clocks and the connected flag live in the ConnectFlowState shared with the
 * flow. The relay card, ping and loss are cached here so that showGame() can put the connection's
 * values back when its game is shown again.
 */
#include "ui/pages/connection/ConnectDisplay.h"

#include "connection/ConnectFlow.h"
#include "connection/LivePing.h"
#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/RouteArea.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/RestyledWidget.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>

namespace {

// The button's texts are the window's ("MainWindow" in the translation
// files), the verified status a plain one ("QObject").
using Language::windowText;

} // namespace

ConnectDisplay::ConnectDisplay(ConnectionPage *page, RouteArea *route,
                               std::shared_ptr<ConnectFlowState> state, const Meters &meters,
                               QTimer *connectedClockTimer, QObject *parent)
    : QObject(parent), m_page(page), m_route(route),
      m_state(state ? std::move(state) : std::make_shared<ConnectFlowState>()), m_ping(meters.ping),
      m_loss(meters.loss), m_flags(meters.flags), m_clockTimer(connectedClockTimer)
{
    // Parented to the connect button, so it goes away with the page; at 250 ms the dots cycle
    // through 0 to 3 once per second.
    m_connectingTimer = new QTimer(page->tapButton());
    m_connectingTimer->setInterval(250);
    connect(m_connectingTimer, &QTimer::timeout, this, &ConnectDisplay::updateConnectingText);
    // Without a clock timer nothing calls updateConnectedTime, and the connected clock stays at
    // what showConnected wrote.
    if (m_clockTimer)
        connect(m_clockTimer, &QTimer::timeout, this, &ConnectDisplay::updateConnectedTime);

    connect(page->pulseAnimation(), &QVariantAnimation::valueChanged, this,
            &ConnectDisplay::pulseConnectCircle);
    // Both buttons stay enabled in every state, so a press while connecting or connected also
    // emits pressed.
    connect(page->circleButton(), &QPushButton::clicked, this, &ConnectDisplay::pressed);
    connect(page->tapButton(), &QPushButton::clicked, this, &ConnectDisplay::pressed);
    if (m_ping)
        connect(m_ping, &LivePing::pingChanged, this, &ConnectDisplay::showEstimatedPing);
    if (m_loss)
        connect(m_loss, &PacketLossMeter::lossChanged, this, &ConnectDisplay::setGameRouteValue);

    // State is already Idle here, so this only takes the idle branch: it drops any kept card,
    // resets the meters to 0 and "0%", and lays the page out idle.
    applyConnectButtonState(ButtonState::Idle);
}

QString ConnectDisplay::connectingText(int n)
{
    // The double modulo keeps negative counts in range: n = -1 gives 3 dots and n = 5 gives 1.
    return QStringLiteral("Connecting%1").arg(QString(((n % 4) + 4) % 4, QLatin1Char('.')));
}

QString ConnectDisplay::secondsText(qint64 elapsedMs)
{
    // Rounds to one decimal, e.g. 2870 ms gives "2.9s".
    return QString::number(double(elapsedMs) / 1000.0, 'f', 1) + QLatin1Char('s');
}

QString ConnectDisplay::clockText(qint64 seconds)
{
    // The field width of 2 is only a minimum, so 360000 s prints "100:00:00"; 3725 s gives
    // "01:02:05".
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two((seconds % 3600) / 60) + QLatin1Char(':') +
           two(seconds % 60);
}

QString ConnectDisplay::pulseStyle(double value)
{
    // The alphas grow with the value: 0.5 gives fill 70 and border 140, and 1.0 gives 100 and 200.
    const int fill = int(value * 60.0 + 40.0);
    const int border = int(value * 120.0 + 80.0);
    // The accent's RGB is joined into the literal at compile time, so only the two alphas change
    // between calls.
    return QStringLiteral("QWidget#ConnOuterCircle {  background-color: rgba(" QX_ACCENT_RGB
                          ", %1);  border-radius: "
                          "60px;  border: 1px solid rgba(" QX_ACCENT_RGB ", %2);}")
        .arg(fill)
        .arg(border);
}

// Nothing guards against duplicates, so calling this twice for one controller makes every slot run
// twice per signal.
void ConnectDisplay::follow(ConnectStatus *controller)
{
    connect(controller, &ConnectStatus::buttonStateChanged, this, &ConnectDisplay::applyConnectButtonState);
    connect(controller, &ConnectStatus::connectingAnimationChanged, this,
            &ConnectDisplay::resetConnectingTimer);
    connect(controller, &ConnectStatus::refusal, this, &ConnectDisplay::showRefusal);
    connect(controller, &ConnectStatus::refusalEnded, this, &ConnectDisplay::resetTapToConnectText);
    connect(controller, &ConnectStatus::connectedClockStarted, this, &ConnectDisplay::showConnected);
    connect(controller, &ConnectStatus::connectedClockStopped, this, &ConnectDisplay::stopConnectedClock);
    // An automatic choice always gets the "Auto" mode and a downloadable flag, and goes through
    // the kept-connection path.
    connect(controller, &ConnectStatus::autoRelayChosen, this, [this](const RelayRecord &relay) {
        showRelay(RelayFrom::Connection, Relay::fromRecord(relay, QStringLiteral("Auto"), true));
    });
}

bool ConnectDisplay::showsConnection() const
{
    // A null game means none was opened yet. After the first showGame the name is never null
    // again.
    if (m_shownGame.isNull())
        return true;
    const QString running = m_state->connectionGame();
    // Only the shown title is trimmed. If the shown title is empty and a connection game runs, the
    // page does not show the connection.
    return running.isEmpty() || running == m_shownGame.trimmed();
}

bool ConnectDisplay::showsRunningConnection() const
{
    return m_connectionState != ButtonState::Idle && showsConnection() &&
           !m_state->connectionGame().isEmpty();
}

bool ConnectDisplay::showsPageOf(const QString &title) const
{
    if (!m_page)
        return false;
    const QPushButton *button = m_page->tapButton();
    // Visibility is judged relative to the button's own window, so this holds for the current page
    // even when that window is itself hidden.
    if (!button->isVisibleTo(button->window()))
        return false;
    return m_shownGame.isNull() || m_shownGame.trimmed() == title.trimmed();
}

void ConnectDisplay::applyConnectButtonState(ButtonState state)
{
    if (!m_page)
        return;
    // The card as the press left it is the connection's relay, until the
    // flow names another.
    if (m_connectionState == ButtonState::Idle && state != ButtonState::Idle && showsConnection()) {
        // The card is snapshotted only on the step out of Idle, and only if the connection's game
        // is on screen. The flag code is cleared so that a later restore uses this card's own flag
        // until keepConnectionRelay names one.
        m_connectionCard = m_page->relayCard();
        m_connectionFlagCode.clear();
        m_connectionFlagUrl.clear();
        m_hasConnectionCard = true;
    } else if (state == ButtonState::Idle) {
        m_hasConnectionCard = false;
    }
    m_connectionState = state;
    // The shared flag gates updateConnectedTime, so the clock text stops advancing as soon as the
    // state leaves Connected.
    m_state->connected = state == ButtonState::Connected;
    // The meters follow the connection, whatever game the page shows: the
    // session's ping samples come from them.
    runMeters(state == ButtonState::Connected);
    layOut();
}

void ConnectDisplay::showGame(const QString &title)
{
    // An empty but non-null name keeps showsConnection from falling back to "no game opened yet".
    m_shownGame = title.isNull() ? QStringLiteral("") : title;
    if (!m_page)
        return;
    layOut();
    // The connected game's card shows the relay in use, whatever another
    // game's page put there meanwhile.
    if (showsRunningConnection() && m_hasConnectionCard) {
        m_page->showRelayCard(m_connectionCard);
        // keepConnectionRelay cleared the card's pixmap when it stored a code, so the flag has to
        // be loaded again from that code.
        if (!m_connectionFlagCode.isEmpty())
            showFlag(m_connectionFlagCode, m_connectionFlagUrl, m_connectionFlagDownloadable);
    }
    // The cards show this game's values: the connection's, or none.
    const bool own = showsConnection();
    if (m_route) {
        // Another game's cards read 0 and "0%", while the connection's cached values wait in
        // m_lastPing and m_lastLoss.
        m_route->showEstimatedPing(own ? m_lastPing : 0);
        m_route->setGameRouteValue(own ? m_lastLoss : QStringLiteral("0%"));
    }
}

void ConnectDisplay::layOut()
{
    // Another game's page is laid out as idle. m_buttonState keeps this shown state for
    // resetTapToConnectText, while m_connectionState keeps the real one.
    const ButtonState state = showsConnection() ? m_connectionState : ButtonState::Idle;
    const bool active = state == ButtonState::Connecting || state == ButtonState::Connected;
    m_buttonState = state;
    placeCircle(active);
    styleCircle(active, state == ButtonState::Connected);
    placeCardAndButton(active);
    showBoostSection(active);
    styleButton(state);
}

void ConnectDisplay::placeCircle(bool active)
{
    const int top = active ? ConnectionPage::kCircleTopActive : ConnectionPage::kCircleTopIdle;
    const QRect inner(ConnectionPage::kCircleX + ConnectionPage::kInnerOffset,
                      top + ConnectionPage::kInnerOffset, ConnectionPage::kInnerSize,
                      ConnectionPage::kInnerSize);
    m_page->circleBackdrop()->setGeometry(ConnectionPage::circleBackdropRect(top));
    m_page->outerCircle()->setGeometry(ConnectionPage::kCircleX, top, ConnectionPage::kOuterSize,
                                       ConnectionPage::kOuterSize);
    m_page->innerCircle()->setGeometry(inner);
    m_page->circleButton()->setGeometry(inner);
    // The circle is enabled in every state, so pressing it is how the user disconnects.
    m_page->circleButton()->setEnabled(true);
    m_page->circleButton()->setCursor(Qt::PointingHandCursor);
}

void ConnectDisplay::styleCircle(bool active, bool connected)
{
    RestyledWidget *ring = m_page->outerCircle();
    // A running animation may be waiting while the circle is out of sight
    // (paused): it goes on from there when the circle shows again.
    if (QVariantAnimation *pulse = m_page->pulseAnimation()) {
        if (active) {
            // Only a stopped animation is started: a paused or running one is left as it is, so
            // start() does not throw it back to its beginning.
            if (pulse->state() == QAbstractAnimation::Stopped)
                pulse->start();
        } else {
            pulse->stop();
            // Clearing the shown sheet lets the idle style sheet show. The empty sheet also makes
            // the next pulse tick repaint even if its alphas match the last ones.
            ring->showSheet(QString());
            ring->setStyleSheet(ConnectionPage::outerCircleIdleStyle());
        }
    } else {
        ring->showSheet(QString());
        ring->setStyleSheet(active ? ConnectionPage::outerCircleActiveStyle()
                                   : ConnectionPage::outerCircleIdleStyle());
    }
    m_page->innerCircle()->setStyleSheet(connected ? ConnectionPage::innerCircleConnectedStyle()
                                                   : ConnectionPage::innerCircleIdleStyle());

    if (AnimatedShadowEffect *glow = m_page->glow())
        glow->setEnabled(connected);
    if (QPropertyAnimation *glowAnimation = m_page->glowAnimation()) {
        if (!connected)
            glowAnimation->stop();
        else if (glowAnimation->state() == QAbstractAnimation::Stopped)
            glowAnimation->start();
    }

    const QPixmap &icon = connected ? m_page->powerConnected() : m_page->powerIdle();
    // If either power picture failed to load, the icon keeps whatever it showed before.
    if (!m_page->powerIdle().isNull() && !m_page->powerConnected().isNull())
        PageLooks::setScaledPixmap(m_page->powerIcon(), icon, m_page->powerIcon()->size());
}

void ConnectDisplay::placeCardAndButton(bool active)
{
    // While active, the card drops from y 206 to 354 and dims to 0.55 opacity; its click area is
    // disabled so the relay cannot be changed mid-connection.
    m_page->regionCard()->setGeometry(kCardX, active ? kCardYActive : kCardYIdle, ConnectionPage::kCardWidth,
                                      kCardHeight);
    if (QGraphicsOpacityEffect *opacity = m_page->regionOpacity())
        opacity->setOpacity(active ? kCardOpacityActive : 1.0);
    QPushButton *click = m_page->regionClickArea();
    click->setEnabled(!active);
    click->setCursor(active ? Qt::ArrowCursor : Qt::PointingHandCursor);

    QPushButton *button = m_page->tapButton();
    int y = kButtonYActive;
    if (!active) {
        // A positive "tapDynamicY" property on the button overrides the base position; a missing
        // value or 0 falls back to kTapBaseY.
        const int dynamicY = button->property("tapDynamicY").toInt();
        y = dynamicY > 0 ? dynamicY : ConnectionPage::kTapBaseY;
    }
    button->setGeometry(kCardX, y, ConnectionPage::kCardWidth, kButtonHeight);
}

void ConnectDisplay::showBoostSection(bool active)
{
    m_page->boostTitle()->setVisible(!active);
    m_page->boostInfoButton()->setVisible(!active);
    QScrollArea *scroll = m_page->boostScroll();
    // The list shows only at idle, and then only if the button's "boostHasItems" property is true.
    scroll->setVisible(!active && scroll->property("boostHasItems").toBool());
    // Back at idle the track keeps whatever the boost list last decided.
    if (active)
        m_page->boostTrack()->hide();
}

void ConnectDisplay::runMeters(bool connected)
{
    if (connected) {
        // The ping is started only when it is not already ticking, so a repeated Connected state
        // does not restart it. startSampling is called every time.
        if (m_ping && !m_ping->isTicking())
            m_ping->start(); // one measurement at once, then one per tick
        if (m_loss)
            m_loss->startSampling();
        return;
    }
    // Reset kills a running ping and shows 0; the loss reads "0%" again.
    if (m_ping)
        m_ping->reset();
    else
        showEstimatedPing(0);
    if (m_loss)
        m_loss->reset();
    else
        setGameRouteValue(QStringLiteral("0%"));
}

void ConnectDisplay::styleButton(ButtonState state)
{
    QPushButton *button = m_page->tapButton();
    if (state == ButtonState::Connected) {
        button->setText(windowText("Disconnect"));
        button->setStyleSheet(ConnectionPage::tapButtonDisconnectStyle());
    } else if (state == ButtonState::Connecting) {
        button->setText(windowText("Connecting"));
        button->setStyleSheet(ConnectionPage::tapButtonConnectingStyle());
    } else {
        button->setText(windowText("Tap to connect"));
        button->setStyleSheet(ConnectionPage::tapButtonNormalStyle());
    }
    // The button is enabled in every state, so it also works as the disconnect and cancel control.
    button->setEnabled(true);
    button->setCursor(Qt::PointingHandCursor);
    const bool labels = state == ButtonState::Connecting || state == ButtonState::Connected;
    m_page->statusLabel()->setVisible(labels);
    m_page->timerLabel()->setVisible(labels);
}

void ConnectDisplay::resetConnectingTimer(bool start)
{
    if (!m_page)
        return;
    if (!start) {
        m_connectingTimer->stop();
        return;
    }
    m_state->connectingClock.restart();
    m_state->connectingDots = 0;
    // The state is set to Connecting before the first tick, so the layout and button text match
    // the labels written next.
    applyConnectButtonState(ButtonState::Connecting);
    m_page->statusLabel()->setText(connectingText(0));
    m_page->timerLabel()->setText(QStringLiteral("0.0s"));
    m_connectingTimer->start();
}

void ConnectDisplay::updateConnectingText()
{
    if (!m_page)
        return;
    // A clock that was never started reads "0.0s".
    const qint64 elapsed = m_state->connectingClock.isValid() ? m_state->connectingClock.elapsed() : 0;
    // After a reset the counter is 0, so the first tick shows no dots again, then 1, 2, 3 and 0 in
    // turn.
    const int n = m_state->connectingDots++;
    m_page->statusLabel()->setText(connectingText(n));
    m_page->timerLabel()->setText(secondsText(elapsed));
}

void ConnectDisplay::updateConnectedTime()
{
    if (!m_page || !m_state->connected)
        return;
    const qint64 seconds = m_state->connectedClock.isValid() ? m_state->connectedClock.elapsed() / 1000 : 0;
    // The timer fires more often than once a second, so the label is rewritten only when the whole
    // second changes: 1750 ms and 1999 ms both give 1.
    if (seconds == m_state->lastShownSecond)
        return;
    m_state->lastShownSecond = seconds;
    m_page->timerLabel()->setText(clockText(seconds));
}

void ConnectDisplay::pulseConnectCircle(const QVariant &value)
{
    if (!m_page)
        return;
    // Most ticks change the look; one that does not costs nothing.
    const double v = value.toDouble();
    // These are the same alphas pulseStyle computes. Truncating to int maps neighbouring animation
    // values to one look, which is then skipped.
    const QPair<int, int> alphas(int(v * 60.0 + 40.0), int(v * 120.0 + 80.0));
    RestyledWidget *ring = m_page->outerCircle();
    if (alphas == m_pulseAlphas && !ring->shownSheet().isEmpty())
        return;
    m_pulseAlphas = alphas;
    // Each distinct look is parsed once and kept as a picture.
    ring->showSheet(pulseStyle(v));
}

void ConnectDisplay::showRefusal(const QString &text)
{
    if (m_page)
        m_page->tapButton()->setText(text);
}

void ConnectDisplay::resetTapToConnectText()
{
    // This checks the shown state, so a refusal on another game's idle page is still cleared even
    // while the connection runs.
    if (m_page && m_buttonState != ButtonState::Connected)
        m_page->tapButton()->setText(windowText("Tap to connect"));
}

void ConnectDisplay::showConnected()
{
    if (!m_page)
        return;
    m_connectingTimer->stop();
    // This status text is looked up in the plain "QObject" context, not the window's.
    m_page->statusLabel()->setText(Language::objectText("You are connected!"));
    m_page->timerLabel()->setText(clockText(0));
    if (m_clockTimer)
        m_clockTimer->start();
}

void ConnectDisplay::showConnectedStatus(const QString &text)
{
    // This checks the connection's own state, so the text is written even when another game's page
    // hides the label.
    if (!m_page || m_connectionState != ButtonState::Connected)
        return;
    m_page->statusLabel()->setText(text.isEmpty() ? Language::objectText("You are connected!") : text);
}

void ConnectDisplay::stopConnectedClock()
{
    if (m_clockTimer)
        m_clockTimer->stop();
}

void ConnectDisplay::showFailure(const QString &message)
{
    if (!m_page)
        return;
    m_connectingTimer->stop();
    m_page->statusLabel()->setText(message);
    // The message is always written, but the label's visibility changes only on the connection's
    // game page.
    if (!showsConnection())
        return;
    m_page->statusLabel()->show();
    m_page->timerLabel()->hide();
}

ConnectDisplay::Relay ConnectDisplay::Relay::fromRecord(const RelayRecord &relay, const QString &mode,
                                                        bool downloadFlag)
{
    // A record without a name shows the automatic region's name.
    return {relay.name.isEmpty() ? QString::fromLatin1(RelayChoice::kAutomaticRegion) : relay.name, mode,
            relay.countryCode, relay.flag, downloadFlag};
}

void ConnectDisplay::showRelay(RelayFrom from, const Relay &relay)
{
    if (!m_page)
        return;
    switch (from) {
    case RelayFrom::Connection:
        // The Connection case handles its own flag, so it returns before the shared flag step
        // below.
        keepConnectionRelay(relay.name, relay.mode, relay.countryCode, relay.flagUrl, relay.downloadFlag);
        return;
    case RelayFrom::Sweep:
        m_page->showRelayName(relay.name);
        // Only the text: the label keeps the place of its last placement.
        m_page->setModeText(relay.mode);
        break;
    case RelayFrom::Picker:
        m_page->showRelayName(relay.name);
        m_page->showManualServerLabel(relay.mode);
        break;
    }
    // A blank code leaves the current flag on the card.
    if (!relay.countryCode.trimmed().isEmpty())
        showFlag(relay.countryCode, relay.flagUrl, relay.downloadFlag);
}

void ConnectDisplay::keepConnectionRelay(const QString &name, const QString &mode, const QString &countryCode,
                                         const QString &flagUrl, bool downloadable)
{
    if (!m_page)
        return;
    m_connectionCard.name = name;
    // An empty mode keeps the card's earlier mode.
    if (!mode.isEmpty())
        m_connectionCard.mode = mode;
    if (!countryCode.trimmed().isEmpty()) {
        m_connectionFlagCode = countryCode;
        m_connectionFlagUrl = flagUrl;
        m_connectionFlagDownloadable = downloadable;
        // The pixmap is dropped so that a later restore in showGame loads the flag from the stored
        // code instead.
        m_connectionCard.flag = QPixmap();
    }
    // Another game's page keeps its own card; this one is shown with its game.
    if (!showsConnection())
        return;
    m_page->showRelayName(name);
    if (!mode.isEmpty())
        m_page->showManualServerLabel(mode);
    if (countryCode.trimmed().isEmpty())
        return;
    showFlag(countryCode, flagUrl, downloadable);
}

void ConnectDisplay::showFlag(const QString &countryCode, const QString &flagUrl, bool downloadable)
{
    // The flag is downloaded only when the relay allows it and a flag loader exists; otherwise the
    // bundled 24×24 picture for the code is used.
    if (downloadable && m_flags)
        m_flags->loadCountryFlag(m_page->regionFlag(), countryCode, flagUrl);
    else
        CountryFlags::showResourceFlag(m_page->regionFlag(), countryCode, QSize(24, 24));
}

void ConnectDisplay::showEstimatedPing(int ms)
{
    // The cache is always updated, so showGame can put the connection's ping back when its game
    // returns to the screen.
    m_lastPing = ms;
    if (m_route && showsConnection())
        m_route->showEstimatedPing(ms);
}

void ConnectDisplay::setGameRouteValue(const QString &text)
{
    // As with the ping, the text is cached whatever the page shows, and it reaches the card only
    // on the connection's game.
    m_lastLoss = text;
    if (m_route && showsConnection())
        m_route->setGameRouteValue(text);
}
