// The connect button in the window: what idle, connecting and connected
// show, the "Connecting" animation and the connection clock on a fake clock,
// refusal texts, the route cards' ping and loss values, and the presses that
// reach the connect flow. The live ping runs on a scripted runner.

#include "app/ClientComposition.h"
#include "connection/ConnectFlow.h"
#include "connection/LivePing.h"
#include "connection/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/RouteArea.h"

#include <QDir>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVariantAnimation>

namespace {

// The client's services on the fake engine; the live ping's tool hangs
// until it is killed (or answers as `runner` is told) unless `systemPing`.
ClientServices windowServices(FakeRunner *runner, const WindowIntervals &intervals)
{
    // Clears the fake engine's state so each window starts from a fresh tunnel, then builds the
    // client services on the fake engine's API.
    FakeTunnelEngine::reset();
    ClientServices s = createClientServices(intervals, FakeTunnelEngine::api());
    // With a runner, the default live ping is replaced by one that runs its tool through the fake
    // runner; with null, the client's own live ping and runner stay.
    if (runner) {
        delete s.livePing;
        // The lambda reads the server IP from the settings at each call, so the address set in
        // init() or by a test before measuring is the one pinged.
        s.livePing = new LivePing(runner, [] { return SettingsManager::instance()->serverIp(); });
        // The replacement is given the fixture's tick interval and the shared session manager
        // before any window uses it.
        s.livePing->setTickInterval(intervals.livePingMs);
        s.livePing->setSessionManager(s.sessions);
    }
    return s;
}

class TestWindow : public WindowUnderTest
{
public:
    explicit TestWindow(FakeRunner *runner,
                        const WindowIntervals &intervals = WindowFixture::connectIntervals())
        : WindowUnderTest(windowServices(runner, intervals), intervals)
    {
        buildPages(); // the tests reach into the pages at once
    }
    ConnectionPage *page() const { return connectionPageArea(); }
};

// A clock the test moves by hand.
struct FakeClock
{
    // Held in a shared pointer so the lambda from source() keeps reading this same counter after
    // it is handed to the flow state; the time starts at 1000 ms.
    std::shared_ptr<qint64> now = std::make_shared<qint64>(1000);
    FlowStopwatch::Source source() const
    {
        // The capture copies the shared pointer, not the value, so later advance() calls are seen
        // by every copy.
        return [now = now] { return *now; };
    }
    void advance(qint64 ms) { *now += ms; }
};

QString text(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QLatin1String(name));
    // A missing label yields "<missing name>", so a comparison failure names the absent widget
    // instead of dereferencing null.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

class TestConnectButton : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WindowFixture::useClientNames();
        // Opens the database once for the whole test case; pressesReachTheFlow switches to another
        // and reopens this one at its end.
        QVERIFY(WindowFixture::openDatabase());
    }
    void init()
    {
        TestSupport::failOnPainterWarnings();
        SettingsManager::instance()->setServer(QStringLiteral("r1"), QStringLiteral("127.0.0.12"),
                                               QStringLiteral("Alpha"), QStringLiteral("DE"));
    }

    void idleAfterConstruction()
    {
        // A hanging tool never finishes, so any ping started stays in flight and is recorded in
        // runner.commands().
        FakeRunner runner([](const SystemTools::ToolCommand &) { return FakeRunner::hang(); });
        TestWindow window(&runner);
        ConnectionPage *page = window.page();
        QCOMPARE(page->tapButton()->text(), QStringLiteral("Tap to connect"));
        QCOMPARE(page->tapButton()->styleSheet(), ConnectionPage::tapButtonNormalStyle());
        QVERIFY(page->header()->isHidden());
        QVERIFY(page->tapButton()->window() == &window);
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("QuorlixConnLeft"))->isHidden());
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("QuorlixConnRight"))->isHidden());

        // Both 250 ms timers exist and wait; the clock's is precise and the
        // window's, the animation's belongs to the button.
        QTimer *clock = window.connectTimer();
        QVERIFY(clock);
        QCOMPARE(clock->parent(), &window);
        // Both timers tick every 250 ms: the connection clock is precise and owned by the window,
        // the connecting animation's timer is owned by the tap button.
        QCOMPARE(clock->interval(), 250);
        QCOMPARE(clock->timerType(), Qt::PreciseTimer);
        QVERIFY(!clock->isActive());
        QTimer *connecting = window.connectDisplay()->connectingTimer();
        QCOMPARE(connecting->parent(), page->tapButton());
        QCOMPARE(connecting->interval(), 250);
        QVERIFY(!connecting->isActive());
        // Building the window idle must start no ping.
        QVERIFY(runner.commands().isEmpty());

        // The window holds the flow's own state.
        QCOMPARE(window.connectState().get(), window.services().connectFlow->sharedState().get());
    }

    void buttonStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("boostHasItems");
        QTest::addColumn<int>("dynamicY");
        // The state column is cast to ButtonState: 0 idle, 1 connecting, 2 connected; a dynamicY
        // of 0 means no moved button.
        QTest::newRow("idle, with boost items") << 0 << true << 0;
        QTest::newRow("idle, no boost items, moved button") << 0 << false << 430;
        QTest::newRow("connecting") << 1 << true << 430;
        QTest::newRow("connected") << 2 << true << 0;
    }
    void buttonStates()
    {
        QFETCH(int, state);
        QFETCH(bool, boostHasItems);
        QFETCH(int, dynamicY);
        FakeRunner runner([](const SystemTools::ToolCommand &) { return FakeRunner::hang(); });
        TestWindow window(&runner);
        ConnectionPage *page = window.page();
        page->boostScroll()->setProperty("boostHasItems", boostHasItems);
        // A positive tapDynamicY moves the idle tap button to that y; active states ignore it and
        // use y 450.
        page->tapButton()->setProperty("tapDynamicY", dynamicY);
        // Every state is reached from another one, the way the flow moves.
        window.connectDisplay()->applyConnectButtonState(state == 0 ? ButtonState::Connected
                                                                    : ButtonState::Idle);
        page->boostTrack()->show();
        // Counted after the preliminary state, so for the idle row the ping started by the
        // preliminary Connected is not charged to the Idle transition.
        const int pingsBefore = int(runner.commands().size());
        window.connectDisplay()->applyConnectButtonState(ButtonState(state));

        const bool active = state != 0;
        const bool connected = state == 2;
        QCOMPARE(window.connectState()->connected, connected);
        // An active state moves the circles down 66 px, the outer one from y 66 to 132, and the
        // region card from y 206 to 354.
        QCOMPARE(page->outerCircle()->geometry(), QRect(149, active ? 132 : 66, 120, 120));
        QCOMPARE(page->innerCircle()->geometry(), QRect(159, active ? 142 : 76, 100, 100));
        QCOMPARE(page->circleButton()->geometry(), page->innerCircle()->geometry());
        // Started (it waits, paused, while the window is not shown).
        QCOMPARE(page->pulseAnimation()->state() != QAbstractAnimation::Stopped, active);
        if (!active)
            QCOMPARE(page->outerCircle()->styleSheet(), ConnectionPage::outerCircleIdleStyle());
        QCOMPARE(page->innerCircle()->styleSheet(), connected ? ConnectionPage::innerCircleConnectedStyle()
                                                              : ConnectionPage::innerCircleIdleStyle());
        QCOMPARE(page->glow()->isEnabled(), connected);
        QCOMPARE(page->glowAnimation()->state() != QAbstractAnimation::Stopped, connected);
        // The power icon is compared only when the page has an idle pixmap; the shown image must
        // equal the chosen source scaled to the icon label, keeping aspect ratio with smooth
        // scaling.
        if (!page->powerIdle().isNull()) {
            const QImage shown = page->powerIcon()->pixmap().toImage();
            const QImage expected =
                (connected ? page->powerConnected() : page->powerIdle())
                    .scaled(page->powerIcon()->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    .toImage();
            QCOMPARE(shown, expected);
        }

        QCOMPARE(page->regionCard()->geometry(), QRect(60, active ? 354 : 206, 299, 76));
        // While active the region card is dimmed to 0.55 opacity, and its click area is disabled
        // with an arrow cursor, so it takes no clicks.
        QCOMPARE(page->regionOpacity()->opacity(), active ? 0.55 : 1.0);
        QCOMPARE(page->regionClickArea()->isEnabled(), !active);
        QCOMPARE(page->regionClickArea()->cursor().shape(),
                 active ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // The circle button stays enabled in every state.
        QVERIFY(page->circleButton()->isEnabled());

        // Idle uses the moved y when one is given, else 518; the row with 430 expects the tap
        // button at (60, 430, 299, 48).
        const int idleY = dynamicY > 0 ? dynamicY : 518;
        QCOMPARE(page->tapButton()->geometry(), QRect(60, active ? 450 : idleY, 299, 48));
        const QStringList texts = {"Tap to connect", "Connecting", "Disconnect"};
        const QStringList looks = {ConnectionPage::tapButtonNormalStyle(),
                                   ConnectionPage::tapButtonConnectingStyle(),
                                   ConnectionPage::tapButtonDisconnectStyle()};
        // The state indexes both lists: 0 gives "Tap to connect", 1 "Connecting", 2 "Disconnect",
        // each with its own style sheet.
        QCOMPARE(page->tapButton()->text(), texts.at(state));
        QCOMPARE(page->tapButton()->styleSheet(), looks.at(state));
        QVERIFY(page->tapButton()->isEnabled());
        // isVisibleTo the parent checks the labels' own visibility, which works although the
        // window is never shown.
        QCOMPARE(page->statusLabel()->isVisibleTo(page->statusLabel()->parentWidget()), active);
        QCOMPARE(page->timerLabel()->isVisibleTo(page->timerLabel()->parentWidget()), active);

        QWidget *left = page->boostTitle()->parentWidget();
        QCOMPARE(page->boostTitle()->isVisibleTo(left), !active);
        QCOMPARE(page->boostInfoButton()->isVisibleTo(left), !active);
        // The boost list shows only when idle and it has items.
        QCOMPARE(page->boostScroll()->isVisibleTo(left), !active && boostHasItems);
        // Idle leaves the track as the boost list last put it.
        QCOMPARE(page->boostTrack()->isVisibleTo(left), !active);

        // Connected: one measurement at once, then the ticks; otherwise both
        // meters stopped with 0 and "0%".
        QCOMPARE(window.services().livePing->isTicking(), connected);
        QCOMPARE(window.services().packetLoss->isSampling(), connected);
        // Entering Connected starts exactly one ping command at once; any other state starts none.
        QCOMPARE(int(runner.commands().size()) - pingsBefore, connected ? 1 : 0);
        if (!connected) {
            // When not connected, the ping and loss values read zero on both the card and the
            // routing detail.
            QCOMPARE(text(&window, "GameRoutePingValue"), QStringLiteral("0"));
            QCOMPARE(text(&window, "RoutingLatencyLabel"), QStringLiteral("0 ms"));
            QCOMPARE(text(&window, "GameRouteLossValue"), QStringLiteral("0%"));
        }
    }

    void leavingConnectedKillsThePing()
    {
        FakeRunner runner([](const SystemTools::ToolCommand &) { return FakeRunner::hang(); });
        TestWindow window(&runner);
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        // The hanging tool keeps this first measurement running.
        QVERIFY(window.services().livePing->isMeasuring());
        // A second connected state starts nothing more.
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        QCOMPARE(runner.commands().size(), 1);
        // Nonzero values are shown first, so the reset on leaving Connected is visible.
        window.connectDisplay()->showEstimatedPing(35);
        window.connectDisplay()->setGameRouteValue(QStringLiteral("7%"));

        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
        QVERIFY(!window.services().livePing->isMeasuring());
        // Leaving Connected kills the one ping job in flight and zeroes both values.
        QCOMPARE(runner.jobsKilled(), 1);
        QCOMPARE(text(&window, "GameRoutePingValue"), QStringLiteral("0"));
        QCOMPARE(text(&window, "GameRouteLossValue"), QStringLiteral("0%"));
    }

    void measuredPingReachesTheCards()
    {
        FakeRunner runner([](const SystemTools::ToolCommand &command) {
            return FakeRunner::reply(FakeRunner::exited(
                command, 0,
                FakeRunner::linuxPingText(QStringLiteral("127.0.0.12"), {"24.3", "31.9", "28.1"})));
        });
        TestWindow window(&runner);
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        // The value appears only once the scripted reply has been read, so the test waits; from
        // these three times the card shows 27.
        QTRY_COMPARE_WITH_TIMEOUT(text(&window, "GameRoutePingValue"), QStringLiteral("27"),
                                  kConditionWaitMs);
        QCOMPARE(text(&window, "RoutingLatencyLabel"), QStringLiteral("27 ms"));
        QCOMPARE(text(&window, "GameRoutePingUnit"), QStringLiteral("ms"));
        // The tunnel does not run: the loss reads "0%".
        QTRY_VERIFY_WITH_TIMEOUT(runner.commands().size() >= 2, kConditionWaitMs);
        QCOMPARE(text(&window, "GameRouteLossValue"), QStringLiteral("0%"));
        // Leaves Connected before the window is destroyed, stopping the live ping.
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
    }

    void relayAddressThatIsNoIpv4ShowsZero()
    {
        // The client's own runner: it refuses the address and starts nothing.
        SettingsManager::instance()->setServer(QStringLiteral("r9"), QStringLiteral("relay.example -f"),
                                               QStringLiteral("Bad"), QStringLiteral("DE"));
        // A null runner keeps the client's own live ping and runner.
        TestWindow window(nullptr);
        QSignalSpy ping(window.services().livePing, &LivePing::pingChanged);
        // 50 is shown first, so the final 0 proves the refused address overwrote it.
        window.connectDisplay()->showEstimatedPing(50);
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        QTRY_VERIFY_WITH_TIMEOUT(!window.services().livePing->isMeasuring(), kConditionWaitMs);
        // No QProcess under the window means the ping tool was never launched for the refused
        // address.
        QVERIFY(window.findChildren<QProcess *>().isEmpty());
        // The refusal is still reported through pingChanged, with 0 as its value.
        QTRY_VERIFY_WITH_TIMEOUT(!ping.isEmpty(), kConditionWaitMs);
        QCOMPARE(ping.last().first().toInt(), 0);
        QCOMPARE(text(&window, "GameRoutePingValue"), QStringLiteral("0"));
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
    }

    void pulseLook_data()
    {
        // The rows fit fill = 40 + 60 × value and border = 2 × fill: 0.35 gives 40 + 21 = 61 and
        // 122; 1.0 gives 100 and 200.
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("fill");
        QTest::addColumn<int>("border");
        QTest::newRow("start") << 0.35 << 61 << 122;
        QTest::newRow("middle") << 0.5 << 70 << 140;
        QTest::newRow("end") << 1.0 << 100 << 200;
    }
    void pulseLook()
    {
        QFETCH(double, value);
        QFETCH(int, fill);
        QFETCH(int, border);
        TestWindow window(nullptr);
        const QString look =
            QStringLiteral("QWidget#ConnOuterCircle {  background-color: rgba(250, 130, 7, %1);  "
                           "border-radius: 60px;  border: 1px solid rgba(250, 130, 7, %2);}")
                .arg(fill)
                .arg(border);
        window.connectDisplay()->pulseConnectCircle(QVariant(value));
        // The ring shows that look (drawn as that style sheet draws it; its
        // own style sheet stays).
        QCOMPARE(window.page()->outerCircle()->shownSheet(), look);
        QCOMPARE(window.page()->outerCircle()->styleSheet(), ConnectionPage::outerCircleIdleStyle());
        // The running pulse drives the same look.
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connecting);
        QVariantAnimation *pulse = window.page()->pulseAnimation();
        QVERIFY(pulse->state() != QAbstractAnimation::Stopped);
        // Jumping to 450 ms checks a mid-run frame against pulseStyle rather than fixed numbers,
        // so the running pulse and the direct call share one formula.
        pulse->setCurrentTime(450);
        QCOMPARE(window.page()->outerCircle()->shownSheet(),
                 ConnectDisplay::pulseStyle(pulse->currentValue().toDouble()));
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
        // Idle clears the pulse look, leaving only the idle style sheet.
        QVERIFY(window.page()->outerCircle()->shownSheet().isEmpty());
        QCOMPARE(window.page()->outerCircle()->styleSheet(), ConnectionPage::outerCircleIdleStyle());
    }

    void connectingTextOnAFakeClock()
    {
        TestWindow window(nullptr);
        FakeClock clock;
        // Swaps the state's clock for the hand-moved one, so elapsed times are exact.
        window.connectState()->setClock(clock.source());
        QLabel *status = window.page()->statusLabel();
        QLabel *seconds = window.page()->timerLabel();

        // true starts the connecting animation, puts the button in the Connecting state and starts
        // the counter at 0.0s.
        window.connectDisplay()->resetConnectingTimer(true);
        QCOMPARE(window.connectDisplay()->buttonState(), ButtonState::Connecting);
        QCOMPARE(status->text(), QStringLiteral("Connecting"));
        QCOMPARE(seconds->text(), QStringLiteral("0.0s"));
        QVERIFY(window.connectDisplay()->connectingTimer()->isActive());

        // Each update adds one dot up to three, then wraps to none, so five calls end back on
        // "Connecting".
        const QStringList dots = {"Connecting", "Connecting.", "Connecting..", "Connecting...", "Connecting"};
        for (const QString &expected : dots) {
            window.connectDisplay()->updateConnectingText();
            QCOMPARE(status->text(), expected);
        }
        clock.advance(1300);
        window.connectDisplay()->updateConnectingText();
        // 1300 ms shows in tenths of a second as 1.3s; this sixth update is step 5 of the
        // four-step cycle, so one dot.
        QCOMPARE(seconds->text(), QStringLiteral("1.3s"));
        QCOMPARE(status->text(), QStringLiteral("Connecting."));

        // A new start counts from zero again; stopping stops the animation only.
        window.connectDisplay()->resetConnectingTimer(true);
        window.connectDisplay()->updateConnectingText();
        QCOMPARE(status->text(), QStringLiteral("Connecting"));
        QCOMPARE(seconds->text(), QStringLiteral("0.0s"));
        // false stops only the timer; the button stays Connecting until another state is applied.
        window.connectDisplay()->resetConnectingTimer(false);
        QVERIFY(!window.connectDisplay()->connectingTimer()->isActive());
        QCOMPARE(window.connectDisplay()->buttonState(), ButtonState::Connecting);
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
    }

    void connectionClock()
    {
        TestWindow window(nullptr);
        FakeClock clock;
        window.connectState()->setClock(clock.source());
        QLabel *label = window.page()->timerLabel();
        // As the flow does once the route is verified.
        window.connectState()->lastShownSecond = -1;
        // With lastShownSecond at -1, which matches no real second, and the clock restarted at
        // fake time 1000, the first update always draws 00:00:00.
        window.connectState()->connectedClock.restart();
        window.connectDisplay()->showConnected();
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        QVERIFY(window.connectTimer()->isActive());
        QCOMPARE(label->text(), QStringLiteral("00:00:00"));
        QCOMPARE(window.page()->statusLabel()->text(), QStringLiteral("You are connected!"));

        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("00:00:00"));
        // Within the same second nothing is redrawn.
        label->setText(QStringLiteral("marker"));
        // The marker shows whether an update redraws: at 999 ms elapsed the whole second is still
        // 0, as last shown, so the label must stay untouched.
        clock.advance(999);
        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("marker"));
        clock.advance(1);
        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("00:00:01"));
        // Elapsed becomes 1000 + 3 661 000 = 3 662 000 ms, 3662 s, which is 1 h 1 min 2 s.
        clock.advance(3600 * 1000 + 61 * 1000);
        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("01:01:02"));
        // Brings elapsed to exactly 360 000 000 ms, 100 hours; the hours field grows past two
        // digits rather than wrapping.
        clock.advance(qint64(100) * 3600 * 1000 - (3600 + 62) * 1000);
        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("100:00:00"));

        // Not connected: the clock leaves the label alone.
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
        clock.advance(5000);
        // updateConnectedTime is called directly, so this checks that the method itself ignores a
        // state other than connected, not only that its timer stopped.
        window.connectDisplay()->updateConnectedTime();
        QCOMPARE(label->text(), QStringLiteral("100:00:00"));
    }

    void refusalText()
    {
        TestWindow window(nullptr);
        QPushButton *button = window.page()->tapButton();
        // A refusal replaces the tap button's text until resetTapToConnectText restores the idle
        // text and style.
        window.connectDisplay()->showRefusal(QStringLiteral("Select a server first"));
        QCOMPARE(button->text(), QStringLiteral("Select a server first"));
        window.connectDisplay()->resetTapToConnectText();
        QCOMPARE(button->text(), QStringLiteral("Tap to connect"));
        QCOMPARE(button->styleSheet(), ConnectionPage::tapButtonNormalStyle());

        // Connected meanwhile: the reset leaves "Disconnect" alone.
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        window.connectDisplay()->resetTapToConnectText();
        QCOMPARE(button->text(), QStringLiteral("Disconnect"));
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
    }

    void pressesReachTheFlow()
    {
        // No relay stored: a press is refused on the button, then the text
        // comes back on the window's interval.
        QVERIFY(WindowFixture::openDatabase(QStringLiteral("empty")));
        // Empty settings leave no relay to connect to; the connection mode switched off here is
        // switched back on at the end.
        SettingsManager::instance()->setServer(QString(), QString(), QString(), QString());
        SettingsManager::instance()->setConnectionMode(false);
        WindowIntervals intervals = WindowFixture::connectIntervals();
        // Cuts the refusal text's lifetime to 200 ms so it comes back within the wait limit.
        intervals.noServerTextMs = 200;
        TestWindow window(nullptr, intervals);
        QPushButton *button = window.page()->tapButton();
        QSignalSpy refusals(window.services().connectFlow, &ConnectFlow::refusal);

        // Both press targets, the tap button and then the circle button, must reach the flow and
        // each be refused once.
        window.connectionPageArea()->tapButton()->click();
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(button->text(), QStringLiteral("Select a server first"));
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Tap to connect"), kConditionWaitMs);
        window.page()->circleButton()->click();
        QCOMPARE(refusals.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("Tap to connect"), kConditionWaitMs);
        // Refused presses never leave the idle state.
        QCOMPARE(window.connectDisplay()->buttonState(), ButtonState::Idle);
        // Settings and the database are shared by every test, so they are put back as init() and
        // initTestCase() leave them.
        SettingsManager::instance()->setConnectionMode(true);
        QVERIFY(WindowFixture::openDatabase());
    }

    void flowSignalsMoveThePage()
    {
        TestWindow window(nullptr);
        ConnectFlow *flow = window.services().connectFlow;
        ConnectionPage *page = window.page();
        // Signals are emitted straight from the flow object, so only the window's wiring to them
        // is tested.
        emit flow->connectingAnimationChanged(true);
        QCOMPARE(window.connectDisplay()->buttonState(), ButtonState::Connecting);
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Connecting"));
        QVERIFY(window.connectDisplay()->connectingTimer()->isActive());

        emit flow->failureShown(QStringLiteral("Connection failed. Please try another server."));
        // A shown failure stops the connecting animation and puts the message in the status label,
        // with the timer label hidden.
        QVERIFY(!window.connectDisplay()->connectingTimer()->isActive());
        QCOMPARE(page->statusLabel()->text(),
                 QStringLiteral("Connection failed. Please try another server."));
        QVERIFY(page->statusLabel()->isVisibleTo(page->statusLabel()->parentWidget()));
        QVERIFY(!page->timerLabel()->isVisibleTo(page->timerLabel()->parentWidget()));
        emit flow->buttonStateChanged(ButtonState::Idle);
        QCOMPARE(page->tapButton()->text(), QStringLiteral("Tap to connect"));

        // The clock is started before the Connected state arrives; together they start the
        // window's timer with the label at 00:00:00.
        emit flow->connectedClockStarted();
        emit flow->buttonStateChanged(ButtonState::Connected);
        QVERIFY(window.connectTimer()->isActive());
        QCOMPARE(page->timerLabel()->text(), QStringLiteral("00:00:00"));
        // Stopping the clock stops the window's timer although the state is still Connected.
        emit flow->connectedClockStopped();
        QVERIFY(!window.connectTimer()->isActive());
        emit flow->buttonStateChanged(ButtonState::Idle);

        // The flow's own choice of relay on the card, marked "Auto".
        RelayRecord bravo;
        bravo.name = QStringLiteral("Bravo");
        bravo.countryCode = QStringLiteral("DE");
        emit flow->autoRelayChosen(bravo);
        QCOMPARE(page->regionValue()->text(), QStringLiteral("Bravo"));
        QCOMPARE(page->regionMode()->text(), QStringLiteral("Auto"));
        RelayRecord unnamed;
        unnamed.name = QStringLiteral("");
        // A relay with an empty name falls back to "Europe" on the card.
        emit flow->autoRelayChosen(unnamed);
        QCOMPARE(page->regionValue()->text(), QStringLiteral("Europe"));
    }

    void routeCardValues_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("value");
        // Negative values show as 0, and wide values are printed in full.
        QTest::newRow("negative") << -5 << "0";
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("42") << 42 << "42";
        QTest::newRow("wide") << 12345 << "12345";
    }
    void routeCardValues()
    {
        QFETCH(int, ms);
        QFETCH(QString, value);
        TestWindow window(nullptr);
        RouteArea *route = window.routeArea();
        window.connectDisplay()->showEstimatedPing(ms);
        QCOMPARE(route->pingValue()->text(), value);
        QCOMPARE(route->latencyLabel()->text(), value + QStringLiteral(" ms"));
        QCOMPARE(route->pingUnit()->text(), QStringLiteral("ms"));
        // Value and unit centred together on the 396 px card.
        const int a = QFontMetrics(route->pingValue()->font()).horizontalAdvance(value);
        const int b = QFontMetrics(route->pingUnit()->font()).horizontalAdvance(QStringLiteral("ms"));
        QCOMPARE(route->pingValue()->x(), (396 - 30 - b - a) / 2 + 10);
        QCOMPARE(route->pingUnit()->x(), (396 - 30 - b - a) / 2 + 10 + a + 30 - 6);
    }

    void lossValues_data()
    {
        QTest::addColumn<quint64>("acked");
        QTest::addColumn<quint64>("lost");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing counted") << quint64(0) << quint64(0) << "0%";
        // 2 lost of 40 counted gives 5%; 3 lost of 18 is expected as "--%" instead of a
        // percentage.
        QTest::newRow("38 acknowledged, 2 lost") << quint64(38) << quint64(2) << "5%";
        QTest::newRow("15 acknowledged, 3 lost") << quint64(15) << quint64(3) << "--%";
        QTest::newRow("500 acknowledged") << quint64(500) << quint64(0) << "0%";
    }
    void lossValues()
    {
        QFETCH(quint64, acked);
        QFETCH(quint64, lost);
        QFETCH(QString, shown);
        TestWindow window(nullptr);
        window.connectDisplay()->setGameRouteValue(PacketLossMeter::lossText(acked, lost, 0, 0));
        QLabel *label = window.routeArea()->lossValue();
        QCOMPARE(label->text(), shown);
        // The loss text is centred on the 396 px card and shifted 15 px left: a 30 px text gives
        // (396 − 30) / 2 − 15 = 168.
        QCOMPARE(label->x(), (396 - QFontMetrics(label->font()).horizontalAdvance(shown)) / 2 - 15);
    }

    void textsComeFromTheWindowsCatalogue()
    {
        // A catalogue that marks what it is asked for, with its context.
        struct Marking : QTranslator
        {
            // Returns context:source for every lookup, so each shown text reveals which
            // translation context was asked.
            QString translate(const char *context, const char *source, const char *, int) const override
            {
                return QLatin1String(context) + QLatin1Char(':') + QLatin1String(source);
            }
        };
        Marking marking;
        // Installed before the window is built, so texts set during construction pass through it
        // too.
        QCoreApplication::installTranslator(&marking);
        TestWindow window(nullptr);
        QPushButton *button = window.page()->tapButton();
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connecting);
        QCOMPARE(button->text(), QStringLiteral("MainWindow:Connecting"));
        window.connectDisplay()->showConnected();
        window.connectDisplay()->applyConnectButtonState(ButtonState::Connected);
        QCOMPARE(button->text(), QStringLiteral("MainWindow:Disconnect"));
        // The status text is looked up under QObject, unlike the button texts under MainWindow.
        QCOMPARE(window.page()->statusLabel()->text(), QStringLiteral("QObject:You are connected!"));
        window.connectDisplay()->applyConnectButtonState(ButtonState::Idle);
        QCOMPARE(button->text(), QStringLiteral("MainWindow:Tap to connect"));

        // The page's and the route area's own texts are the window's too:
        // the translation files hold them under "MainWindow".
        const char *const windowTexts[][2] = {
            {"QuorlixConnSubtitle", "Connect To"},    {"ServerRegionTitle", "Server Region"},
            {"ServerRegionValue", "United States"},   {"PlatformBoostTitle", "Platform Boost Setting"},
            {"GameRouteTitle", "Game route"},         {"GameRoutePingSubtitle", "Estimated ping"},
            {"RoutingDetailTitle", "Routing detail"}, {"RoutingPcLabel", "Your PC"},
        };
        for (const auto &entry : windowTexts) {
            // A text marked this way may be too long for its label: then it
            // is whole in the tooltip.
            auto *label = window.findChild<QLabel *>(QLatin1String(entry[0]));
            QVERIFY2(label, entry[0]);
            // Uses the tooltip when the label's text is shortened, because only the tooltip then
            // holds the whole marked text.
            const QString shown = label->toolTip().isEmpty() ? label->text() : label->toolTip();
            QCOMPARE(shown, QStringLiteral("MainWindow:") + QLatin1String(entry[1]));
        }
        // The translator is installed for the whole application, so it is removed before it can
        // mark texts in later tests.
        QCoreApplication::removeTranslator(&marking);
    }

    void destroyedPillIsSkipped()
    {
        TestWindow window(nullptr);
        // Destroys the latency label while the route area and its other labels remain.
        delete window.routeArea()->latencyLabel();
        // Showing a ping must pass over the destroyed label and still update the value label.
        window.connectDisplay()->showEstimatedPing(42);
        QCOMPARE(window.routeArea()->pingValue()->text(), QStringLiteral("42"));
    }
};

QTEST_MAIN(TestConnectButton)
#include "tst_connectbutton.moc"
