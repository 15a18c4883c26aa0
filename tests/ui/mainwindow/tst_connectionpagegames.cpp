// The connection page as a user moves between games, in the window with the
// real connect flow on a recording tunnel and scripted system tools: a game
// other than the connected one shows its own idle state while the connection
// goes on unseen, the connected game shows it again, a press on another
// game's page connects that game instead, re-opening a game lays the page out
// as the first opening did, and the labels whose texts change fit them.

#include "app/ClientComposition.h"
#include "connection/ConnectFlow.h"
#include "connection/ConsoleConnect.h"
#include "connection/DnsVerifier.h"
#include "connection/LivePing.h"
#include "connection/MtuProbe.h"
#include "connection/NetworkFingerprint.h"
#include "connection/SessionManager.h"
#include "services/AccountSession.h"
#include "services/ServiceApi.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "support/faketunnel/RecordingTunnel.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/account/ProfileSection.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/RouteArea.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/FittedText.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

using SystemTools::ToolCommand;
using SystemTools::ToolKind;

namespace {

// Both titles match names saved by init() through game(), so open() finds a stored game for each;
// Sky Racers is the one most tests connect, Arena Strike the one they move to.
const QString kSky = QStringLiteral("Sky Racers");
const QString kArena = QStringLiteral("Arena Strike");

// Every delay is cut to tens of milliseconds so heartbeats, verify retries and live ping ticks
// fall inside the test's waits. The same values go to the services in Rig::services() and to the
// window in init(). Fields not set here keep their WindowIntervals defaults.
WindowIntervals intervals()
{
    WindowIntervals i;
    i.closeDelayMs = 20;
    i.firstHeartbeatMs = 10;
    i.promoRefreshMs = 10;
    i.verifyDelayMs = 10;
    i.failoverRetryMs = 10;
    i.livePingMs = 40;
    i.packetLossMs = 40;
    i.packetLossGraceMs = 10;
    return i;
}

// Titles count up from one, so profiles(2) gives "Helper 1" and "Helper 2"; a count of zero gives
// an empty list.
QVariantList profiles(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << QVariantMap{{"title", QStringLiteral("Helper %1").arg(i + 1)}};
    return list;
}

// Each stored game shares the category, the active status and the single UDP port 3074. Only id,
// name and profile count differ, and the reopening test relies on the counts 0, 1, 2 and 5.
QVariantMap game(const QString &id, const QString &name, int profileCount)
{
    return {{"id", id},
            {"name", name},
            {"category", "Racing"},
            {"status", "active"},
            {"udp_ports", QStringList{"3074"}},
            {"profiles", profiles(profileCount)}};
}

// Both relays sit in the Europe region on port 50000, which matches the "Europe" part of the route
// cache key written by cachePings().
QVariantMap relay(const QString &id, const QString &name, const QString &address)
{
    return {{"id", id},           {"name", name},         {"ip_address", address}, {"port", 50000},
            {"region", "Europe"}, {"country", "Germany"}, {"country_code", "DE"},  {"status", "active"}};
}

// Fresh pings for the game: its page opens at once, showing the relay the
// pings favour.
void cachePings(const QString &gameId, const QString &favoured)
{
    // The favoured relay gets 20 and the other 60. With favoured "r2" the servers object is
    // {"r1":{"ping":60},"r2":{"ping":20}}, so r2 is the one the page picks.
    QJsonObject servers;
    for (const QString &id : {QStringLiteral("r1"), QStringLiteral("r2")})
        servers.insert(id, QJsonObject{{"ping", id == favoured ? 20 : 60}});
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject{{"servers", servers}}).toJson());
    // The key joins game id, region and the current network fingerprint, for example
    // "sky|Europe|<fingerprint>". The entry is stamped with the present UTC time, so it is as new
    // as it can be when the page reads it.
    const QString fingerprint = networkFingerprint();
    DatabaseManager::instance()->saveRouteCache(gameId + "|Europe|" + fingerprint, gameId, "Europe",
                                                fingerprint, text,
                                                QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
}

// The client's services with the connect flow on the recording tunnel and
// the scripted tools: every ping answers, and the DNS check through the
// tunnel answers while the tunnel runs.
struct Rig
{
    // Every command the runner receives goes to answer(). The lambda captures this, so a Rig must
    // stay where it was built; the fixture keeps it behind a unique_ptr for that reason.
    FakeRunner runner{[this](const ToolCommand &c) { return answer(c); }};
    RecordingTunnel tunnel;

    // The MTU probe's pings (they carry the don't-fragment option) never
    // answer: a connection stays "Connecting".
    bool probeHangs = false;
    QStringList warnings; // the titles of the modal warnings the window showed

    // The hang check runs first, so MTU probe pings hang only while probeHangs is set. Any other
    // ping exits 0 with a 24.3 ms reply for its last argument, which the page rounds to "24".
    // Every non-ping command answers with the chat domain's address while the tunnel runs, and
    // otherwise exits 1 with a timeout line.
    FakeRunner::Reply answer(const ToolCommand &c)
    {
        if (probeHangs && c.kind == ToolKind::Ping && c.arguments.contains(QStringLiteral("do")))
            return FakeRunner::hang();
        if (c.kind == ToolKind::Ping)
            return FakeRunner::reply(
                FakeRunner::exited(c, 0, FakeRunner::linuxPingText(c.arguments.last(), {"24.3"}, 1)));
        if (tunnel.running)
            return FakeRunner::reply(FakeRunner::exited(
                c, 0, FakeRunner::linuxNslookupAnswer(DnsVerifier::chatDomain(), "162.159.128.233")));
        return FakeRunner::reply(FakeRunner::exited(c, 1, QStringLiteral(";; connection timed out\n")));
    }

    // Builds the real composition, then swaps its connect flow, MTU probe and live ping for ones
    // that run on the scripted runner. The flow's shared state is taken before the old flow is
    // deleted and is handed to the new one, so the new flow uses that same state object.
    ClientServices services()
    {
        // Resets the fake engine before the composition is built, so each test starts from a fresh
        // engine.
        FakeTunnelEngine::reset();
        const WindowIntervals shortened = intervals();
        ClientServices s = createClientServices(shortened, FakeTunnelEngine::api());
        const std::shared_ptr<ConnectFlowState> state = s.connectFlow->sharedState();
        delete s.connectFlow;
        delete s.mtuProbe;
        s.mtuProbe = new MtuProbe(&runner);
        ConnectFlow::Services flow = ConnectFlow::defaultServices(s.tunnel, s.mtuProbe, s.sessions);
        // The flow drives the Rig's recording tunnel. ownedTunnel is cleared so the flow holds no
        // tunnel of its own; the Rig owns this one.
        flow.tunnel = &tunnel;
        flow.ownedTunnel.reset();
        // Each DNS verifier the flow asks for runs its lookups through the scripted runner, so it
        // succeeds only while tunnel.running is true.
        flow.makeDnsVerifier = [this](DnsVerifier::TunnelCheck check, QObject *parent) {
            auto *verifier = new DnsVerifier(&runner, std::move(check), DnsVerifier::chatDomain(), parent);
            verifier->setIntervals({200, 10});
            return verifier;
        };
        s.connectFlow = new ConnectFlow(flow, state);
        // The order of these values is fixed by the flow's interval struct: failover, verify,
        // no-server text, connect failure, then no-ports text.
        s.connectFlow->setIntervals({shortened.failoverRetryMs, shortened.verifyDelayMs,
                                     shortened.noServerTextMs, shortened.connectFailureMs,
                                     shortened.noPortsTextMs});
        // These connections are made again because the original flow was deleted, and Qt drops a
        // deleted sender's connections.
        QObject::connect(s.connectFlow, &ConnectFlow::consoleConnectRequested, s.consoleConnect,
                         &ConsoleConnect::startConsoleBranch);
        QObject::connect(s.connectFlow, &ConnectFlow::consoleStopRequested, s.consoleConnect,
                         &ConsoleConnect::stopConsole);
        delete s.livePing;
        // The live ping measures through the runner. Its address comes from runningRelayAddress
        // over the shared state, together with a callback that reads the settings' server IP.
        s.livePing = new LivePing(
            &runner, runningRelayAddress(state, [] { return SettingsManager::instance()->serverIp(); }));
        s.livePing->setTickInterval(shortened.livePingMs);
        s.livePing->setSessionManager(s.sessions);
        // Warnings are only recorded as titles, so no modal dialog blocks the test; the sign-out
        // test checks this list.
        s.showWarning = [this](QWidget *, const QString &title, const QString &) { warnings << title; };
        return s;
    }

    // The addresses the live ping measured (not the MTU probe's pings, which
    // carry the don't-fragment option).
    QStringList livePings() const
    {
        // Probe pings are left out by their "do" argument. The last argument of each remaining
        // ping is the address it measured.
        QStringList out;
        for (const ToolCommand &c : runner.commands()) {
            if (c.kind == ToolKind::Ping && !c.arguments.contains(QStringLiteral("do")))
                out << c.arguments.last();
        }
        return out;
    }
};

// A missing label yields a placeholder naming it, so a comparison fails readably instead of
// dereferencing null.
QString text(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// What the left panel and the header show: each widget's place and whether it shows.
QStringList layoutOf(ConnectionPage *page)
{
    // The order is fixed, so comparing two results points at the widget that moved. Each entry
    // reads like "clock 10,20 100x16" or "status hidden"; a hidden widget's geometry is not
    // recorded, so moves it makes while hidden never count as a difference.
    const QList<QPair<const char *, QWidget *>> widgets = {
        {"outer circle", page->outerCircle()}, {"inner circle", page->innerCircle()},
        {"relay card", page->regionCard()},    {"connect button", page->tapButton()},
        {"status", page->statusLabel()},       {"clock", page->timerLabel()},
        {"boost title", page->boostTitle()},   {"boost info", page->boostInfoButton()},
        {"boost list", page->boostScroll()},   {"boost scroll bar", page->boostTrack()},
        {"game title", page->gameTitle()},     {"relay name", page->regionValue()},
        {"relay mode", page->regionMode()},
    };
    QStringList out;
    for (const auto &entry : widgets) {
        const QRect g = entry.second->geometry();
        if (!entry.second->isVisible()) {
            out << QLatin1String(entry.first) + QStringLiteral(" hidden");
            continue;
        }
        out << QStringLiteral("%1 %2,%3 %4x%5")
                   .arg(QLatin1String(entry.first))
                   .arg(g.x())
                   .arg(g.y())
                   .arg(g.width())
                   .arg(g.height());
    }
    return out;
}

// No shown widget of the left panel lies over another; the boost title's
// line (its descenders too) ends above the list.
void verifyNothingOverlaps(ConnectionPage *page)
{
    // The header labels are not in this list; only the left panel's pieces are checked. Seven
    // pieces give 21 pairs, and a pair is checked only when both of its widgets show.
    const QList<QWidget *> pieces = {page->regionCard(), page->tapButton(),  page->statusLabel(),
                                     page->timerLabel(), page->boostTitle(), page->boostScroll(),
                                     page->outerCircle()};
    for (int i = 0; i < pieces.size(); ++i) {
        for (int j = i + 1; j < pieces.size(); ++j) {
            QWidget *a = pieces.at(i);
            QWidget *b = pieces.at(j);
            if (a->isVisible() && b->isVisible())
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " over " + b->objectName()));
        }
    }
}

// A label shows its text whole, or cut on purpose with the whole text as its tooltip.
void verifyFits(QLabel *label)
{
    // A label cut on purpose is exempt, since its shown text is shorter than the text it stands
    // for.
    if (FittedText::isElidedOnPurpose(label))
        return;
    // Compares the width the text needs with the label's actual width; the failure message names
    // the label, its text and its width.
    QVERIFY2(FittedText::neededWidth(label, label->text()) <= label->width(),
             qPrintable(QStringLiteral("%1 \"%2\" is %3 wide")
                            .arg(label->objectName(), label->text())
                            .arg(label->width())));
}

} // namespace

class TestConnectionPageGames : public QObject
{
    Q_OBJECT

private:
    // Both are created in init() and reset in cleanup(), window first, because the window's
    // services use the rig's runner and tunnel.
    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<WindowUnderTest> m_window;

    ConnectionPage *page() const { return m_window->connectionPageArea(); }

    // Opens a game by title with an empty second argument, the same way for every test.
    void open(const QString &title) { m_window->gameView()->openGame(title, QString()); }

    // Returns only once the flow reports a connection, and checks that the connection belongs to
    // the title just opened.
    void connectGame(const QString &title)
    {
        open(title);
        page()->tapButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->connectState()->connected, kConditionWaitMs);
        QCOMPARE(m_window->connectState()->connectionGame(), title);
    }

private slots:
    void initTestCase()
    {
        WindowFixture::useClientNames();
        QVERIFY(WindowFixture::openDatabase());
    }

    // Runs before every test, so each test starts with the same two relays, seven games and fresh
    // pings favouring r1 for every game. The auth page is hidden so the main pages show as they do
    // after sign-in.
    void init()
    {
        TestSupport::failOnPainterWarnings();
        DatabaseManager *db = DatabaseManager::instance();
        QVERIFY(db->replaceServersCache(
            {relay("r1", "Frankfurt 1", "127.0.0.11"), relay("r2", "Amsterdam 1", "127.0.0.12")}));
        QVERIFY(
            db->saveGames({game("sky", kSky, 2), game("arena", kArena, 5), game("five", "Five", 5),
                           game("one", "One", 1), game("two", "Two", 2), game("none", "None", 0),
                           game("long", "Console Legends of the Northern Kingdom: Complete Edition", 0)}));
        // Every game gets cached pings so its page opens at once instead of waiting to measure.
        for (const char *id : {"sky", "arena", "five", "one", "two", "none", "long"})
            cachePings(QLatin1String(id), QStringLiteral("r1"));
        SettingsManager::instance()->setConnectionMode(true);
        m_rig = std::make_unique<Rig>();
        m_window = std::make_unique<WindowUnderTest>(m_rig->services(), intervals());
        m_window->authPage()->hide();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Stops any connection before the window goes, then destroys the window before the rig its
    // services point into.
    void cleanup()
    {
        if (m_window)
            m_window->services().connectFlow->stopConnection();
        m_window.reset();
        m_rig.reset();
    }

    // Connected, the circle's pulse and glow run only while the user can
    // see them, and the home page's hardware card reads only while it shows;
    // the connection itself goes on throughout.
    void animationsAndReadersWorkOnlyWhileSeen()
    {
        connectGame(kSky);
        QVariantAnimation *pulse = page()->pulseAnimation();
        QPropertyAnimation *glow = page()->glowAnimation();
        QTimer *readings = m_window->hardwareCard()->timer();
        const auto running = [&] {
            return pulse->state() == QAbstractAnimation::Running &&
                   glow->state() == QAbstractAnimation::Running;
        };
        // Once connected, the circle's animations must start on the visible page while the
        // hardware card's reader stays off.
        QTRY_VERIFY_WITH_TIMEOUT(running(), kConditionWaitMs);
        QVERIFY(!readings->isActive());

        // Home: the circle waits where it is, the card reads.
        m_window->navGroup()->button(0)->click();
        QCOMPARE(pulse->state(), QAbstractAnimation::Paused);
        QCOMPARE(glow->state(), QAbstractAnimation::Paused);
        QTRY_VERIFY_WITH_TIMEOUT(readings->isActive(), kConditionWaitMs);
        // The time is read again after 50 ms. An unchanged value shows the pulse really stands
        // still, not just that it reports Paused.
        const int pulseAt = pulse->currentTime();
        QTest::qWait(50);
        QCOMPARE(pulse->currentTime(), pulseAt);

        // Network again: the connected game, its circle going on.
        m_window->navGroup()->button(2)->click();
        QTRY_VERIFY_WITH_TIMEOUT(running(), kConditionWaitMs);
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(!readings->isActive());

        // The window minimised: nothing that only draws runs.
        m_window->showMinimized();
        QCOMPARE(pulse->state(), QAbstractAnimation::Paused);
        QCOMPARE(glow->state(), QAbstractAnimation::Paused);
        QVERIFY(!readings->isActive());
        m_window->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(running(), kConditionWaitMs);

        // The paused drawing must not have touched the connection: the tunnel, flow and live ping
        // all still run.
        QVERIFY(m_window->connectState()->connected);
        QVERIFY(m_rig->tunnel.running);
        QVERIFY(m_window->services().livePing->isTicking());
    }

    void anotherGameShowsItsOwnIdleState()
    {
        connectGame(kSky);
        // Remembers the relay the connection actually uses, to tell it apart from the relay Arena
        // Strike's page shows.
        const QString relayInUse = m_window->connectState()->currentAttempt->address;
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Disconnect"));
        // The scripted 24.3 ms reply shows as "24" once the live ping has measured.
        QTRY_COMPARE_WITH_TIMEOUT(text(m_window.get(), "GameRoutePingValue"), QStringLiteral("24"),
                                  kConditionWaitMs);
        const QStringList connectedLayout = layoutOf(page());

        // Arena Strike's cached pings favour the relay the connection does not use.
        cachePings(QStringLiteral("arena"), relayInUse == QLatin1String("127.0.0.11") ? "r2" : "r1");
        open(kArena);
        QCOMPARE(page()->gameTitle()->text(), kArena);
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Tap to connect"));
        QCOMPARE(page()->tapButton()->styleSheet(), ConnectionPage::tapButtonNormalStyle());
        QVERIFY(!page()->statusLabel()->isVisible());
        QVERIFY(!page()->timerLabel()->isVisible());
        // Arena Strike's page must sit in its idle positions even though a connection is up for
        // another game.
        QCOMPARE(page()->outerCircle()->y(), ConnectionPage::kCircleTopIdle);
        QCOMPARE(page()->regionCard()->y(), ConnectDisplay::kCardYIdle);
        QVERIFY(page()->regionClickArea()->isEnabled());
        QVERIFY(page()->boostTitle()->isVisible());
        QVERIFY(page()->boostScroll()->isVisible());
        // Route figures belong to the connected game, so another game's page shows zero ping and
        // zero loss.
        QCOMPARE(text(m_window.get(), "GameRoutePingValue"), QStringLiteral("0"));
        QCOMPARE(text(m_window.get(), "GameRouteLossValue"), QStringLiteral("0%"));
        verifyNothingOverlaps(page());

        // The connection goes on unseen: its tunnel, session and live ping,
        // which keeps measuring the connection's relay, not the one shown.
        QVERIFY(m_window->connectState()->connected);
        QVERIFY(m_rig->tunnel.running);
        QVERIFY(m_window->services().sessions->isActive());
        QVERIFY(m_window->services().livePing->isTicking());
        QVERIFY(SettingsManager::instance()->serverIp() != relayInUse);
        // Waits for at least two new live ping commands, then checks the newest one still targets
        // the connection's relay and not the relay on screen.
        const int measured = m_rig->livePings().size();
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->livePings().size() > measured + 1, kConditionWaitMs);
        QCOMPARE(m_rig->livePings().last(), relayInUse);
        QCOMPARE(text(m_window.get(), "GameRoutePingValue"), QStringLiteral("0"));
        QCOMPARE(m_window->connectState()->connectionGame(), kSky);

        // Back on Sky Racers: connected, as it was.
        open(kSky);
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Disconnect"));
        QVERIFY(page()->timerLabel()->isVisible());
        QCOMPARE(page()->statusLabel()->text(), QStringLiteral("You are connected!"));
        QCOMPARE(text(m_window.get(), "GameRoutePingValue"), QStringLiteral("24"));
        // Returning must restore every position and visibility exactly as they were before
        // leaving.
        QCOMPARE(layoutOf(page()), connectedLayout);
    }

    // Network in the side navigation: the connected game's page while a
    // connection is up (whatever game was opened since), the landing once
    // nothing is connected.
    void networkShowsTheConnectedGame()
    {
        QButtonGroup *navigation = m_window->navGroup();
        connectGame(kSky);
        QWidget *landing = m_window->findChild<QWidget *>(QStringLiteral("ConnectionsLandingBody"));
        QVERIFY(landing);
        // The same check runs after opening each game, so the page Network shows does not depend
        // on which game was opened last.
        for (const QString &opened : {kSky, kArena}) {
            open(opened);
            navigation->button(0)->click();
            navigation->button(2)->click();
            QCOMPARE(navigation->checkedId(), 2);
            QVERIFY2(!landing->isVisible(), qPrintable(opened));
            QVERIFY(page()->header()->isVisible());
            QCOMPARE(page()->gameTitle()->text(), kSky);
            QCOMPARE(page()->tapButton()->text(), QStringLiteral("Disconnect"));
            QVERIFY(page()->timerLabel()->isVisible());
        }

        // After the connection stops, Network goes to the landing and the game header hides.
        m_window->services().connectFlow->stopConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->connectState()->connected, kConditionWaitMs);
        navigation->button(0)->click();
        navigation->button(2)->click();
        QVERIFY(landing->isVisible());
        QVERIFY(!page()->header()->isVisible());
    }

    // Signing out, or the account signing in on another device, ends the
    // connection first, as Disconnect would: nothing of this machine's
    // traffic goes on for an account that is gone, and the next sign-in
    // finds the page idle.
    void signingOutEndsTheConnection_data()
    {
        // Four rows: each way of losing the account, both with the connection up and while it is
        // still connecting.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("connected");
        QTest::newRow("Log Out, Confirm, connected") << "log out" << true;
        QTest::newRow("Log Out, Confirm, connecting") << "log out" << false;
        QTest::newRow("signed in elsewhere, connected") << "elsewhere" << true;
        QTest::newRow("signed in elsewhere, connecting") << "elsewhere" << false;
    }
    void signingOutEndsTheConnection()
    {
        QFETCH(QString, how);
        QFETCH(bool, connected);
        // With no connection wanted, the MTU probe hangs, so the flow stays in the connecting
        // state.
        m_rig->probeHangs = !connected;
        if (connected) {
            connectGame(kSky);
            QVERIFY(m_window->services().sessions->isActive());
            QVERIFY(m_window->services().livePing->isTicking());
        } else {
            open(kSky);
            page()->tapButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(m_window->connectState()->connecting, kConditionWaitMs);
        }
        // The spy starts after the connection is made, so it counts only a session ending caused
        // by the sign-out.
        QSignalSpy ended(m_window->services().sessions, &SessionManager::sessionEnded);

        if (how == QLatin1String("log out")) {
            m_window->navGroup()->button(4)->click();
            ProfileClickableFrame *pill = m_window->profileSection()->logoutButton();
            QVERIFY(pill->isVisible());
            QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(69, 24));
            QTest::mouseClick(m_window->profileSection()->confirmButton(), Qt::LeftButton);
        } else {
            // A 401 reply with reason new_login is fed straight into the heartbeat handler, the
            // reply the account gets when it signs in elsewhere.
            ServiceApi::Reply expired;
            expired.error = QNetworkReply::AuthenticationRequiredError;
            expired.httpStatus = 401;
            expired.body = R"({"error":"Session expired","reason":"new_login"})";
            m_window->services().session->onHeartbeatReply(expired);
            QCOMPARE(m_rig->warnings, QStringList{QStringLiteral("Session Expired")});
        }
        QVERIFY(m_window->authPage()->isVisible());

        // Ended at once, before anyone signs in again.
        const ConnectFlowState &state = *m_window->connectState();
        QVERIFY(!state.connected);
        QVERIFY(!state.connecting);
        QCOMPARE(state.kind, ConnectionKind::None);
        QVERIFY(!m_rig->tunnel.running);
        QCOMPARE(m_rig->tunnel.calls.last(), QStringLiteral("stop"));
        QVERIFY(!m_window->services().sessions->isActive());
        // One session end is expected when connected and none while connecting, since only a
        // finished connection had a session to end.
        QCOMPARE(ended.size(), connected ? 1 : 0);
        QVERIFY(!m_window->services().livePing->isTicking());
        QVERIFY(!m_window->connectTimer()->isActive());

        // Signed in again: nothing connected, nothing starts.
        m_window->authPage()->hide();
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Tap to connect"));
        QVERIFY(!page()->timerLabel()->isVisible());
        QWidget *landing = m_window->findChild<QWidget *>(QStringLiteral("ConnectionsLandingBody"));
        m_window->navGroup()->button(2)->click();
        QVERIFY(landing->isVisible());
        // Counts tunnel starts and waits 50 ms to show that nothing reconnects on its own.
        const int starts = m_rig->tunnel.starts;
        QTest::qWait(50);
        QCOMPARE(m_rig->tunnel.starts, starts);
        QVERIFY(!m_window->connectState()->connected);
    }

    void pressOnAnotherGamesPageConnectsThatGame()
    {
        connectGame(kSky);
        // The spy starts after Sky Racers is connected, so it sees only the ending the press
        // causes.
        QSignalSpy ended(m_window->services().sessions, &SessionManager::sessionEnded);
        open(kArena);
        page()->tapButton()->click();
        // The old session must already have ended when click() returns, before the new connection
        // completes.
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.first().first().value<SessionData>().gameTitle, kSky);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->connectState()->connected, kConditionWaitMs);
        QCOMPARE(m_window->connectState()->connectionGame(), kArena);
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Disconnect"));
        QCOMPARE(m_window->services().sessions->currentSession().gameTitle, kArena);

        // The previously connected game is idle again, since the one connection now belongs to
        // Arena Strike.
        open(kSky);
        QCOMPARE(page()->tapButton()->text(), QStringLiteral("Tap to connect"));
        QVERIFY(!page()->timerLabel()->isVisible());
    }

    void reopeningLaysThePageOutAsTheFirstOpening_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("connected");
        // Eight rows: games with 0, 1, 2 and 5 profiles, each opened idle and opened connected.
        for (const char *title : {"None", "One", "Two", "Five"}) {
            QTest::addRow("%s profiles, idle", title) << QString::fromLatin1(title) << false;
            QTest::addRow("%s profiles, connected", title) << QString::fromLatin1(title) << true;
        }
    }
    void reopeningLaysThePageOutAsTheFirstOpening()
    {
        QFETCH(QString, title);
        QFETCH(bool, connected);
        if (connected)
            connectGame(title);
        else
            open(title);
        const QStringList first = layoutOf(page());
        verifyNothingOverlaps(page());
        // The boost list shows only while idle, and the clock only while connected.
        QCOMPARE(page()->boostTitle()->isVisible(), !connected);
        QVERIFY(page()->regionCard()->isVisible());
        QCOMPARE(page()->timerLabel()->isVisible(), connected);

        open(title);
        QCOMPARE(layoutOf(page()), first);
        // By way of another game, twice.
        for (int i = 0; i < 2; ++i) {
            // None of the data titles is Sky Racers, so the detour always goes through Sky Racers
            // itself.
            open(title == kSky ? kArena : kSky);
            verifyNothingOverlaps(page());
            open(title);
            QCOMPARE(layoutOf(page()), first);
        }
        verifyNothingOverlaps(page());
    }

    void labelsFitTheirLaterTexts()
    {
        // Opening Sky Racers first means Arena Strike's title replaces an earlier text, which is
        // the case the fit check is for.
        open(kSky);
        open(kArena);
        QCOMPARE(page()->gameTitle()->text(), kArena);
        verifyFits(page()->gameTitle());

        // A title longer than the header has room for ends in an ellipsis,
        // whole in the tooltip, and stays inside the header.
        const QString longTitle = QStringLiteral("Console Legends of the Northern Kingdom: Complete Edition");
        open(longTitle);
        QVERIFY(FittedText::isElidedOnPurpose(page()->gameTitle()));
        QCOMPARE(page()->gameTitle()->toolTip(), longTitle);
        QVERIFY(page()->gameTitle()->geometry().right() < page()->header()->width());
        // The routing area's game label keeps a fixed geometry even for the long title, and its
        // cut text carries the whole title in lower case as its tooltip.
        QLabel *routing = m_window->routeArea()->gameLabel();
        QCOMPARE(routing->geometry(), QRect(715, 445, 140, 16));
        QVERIFY(FittedText::isElidedOnPurpose(routing));
        QCOMPARE(routing->toolTip(), longTitle.toLower());
        open(kSky);
        QCOMPARE(page()->gameTitle()->text(), kSky);
        // A title that fits leaves no tooltip behind from the long one.
        QVERIFY(page()->gameTitle()->toolTip().isEmpty());
        verifyFits(routing);

        // The relay card after each relay and mode: the name and the mode
        // show whole, side by side, before the arrow.
        for (const char *favoured : {"r1", "r2", "r1"}) {
            cachePings(QStringLiteral("sky"), QLatin1String(favoured));
            open(kSky);
            QCOMPARE(page()->regionValue()->text(), QLatin1String(favoured) == QLatin1String("r1")
                                                        ? QStringLiteral("Frankfurt 1")
                                                        : QStringLiteral("Amsterdam 1"));
            QCOMPARE(page()->regionMode()->text(), QStringLiteral("Auto"));
            verifyFits(page()->regionValue());
            verifyFits(page()->regionMode());
            QVERIFY(page()->regionValue()->geometry().right() < page()->regionMode()->x());
            QVERIFY(page()->regionMode()->geometry().right() < 267);
        }
        // The manual label replaces the mode text; both labels must still fit side by side within
        // the same bound of 267 used above.
        page()->showManualServerLabel(QStringLiteral("Manual"));
        verifyFits(page()->regionMode());
        verifyFits(page()->regionValue());
        QVERIFY(page()->regionValue()->geometry().right() < page()->regionMode()->x());
        QVERIFY(page()->regionMode()->geometry().right() < 267);
    }
};

// Creates the application and runs every slot of the test class.
QTEST_MAIN(TestConnectionPageGames)
#include "tst_connectionpagegames.moc"
