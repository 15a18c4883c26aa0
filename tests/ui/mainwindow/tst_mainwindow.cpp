/*
 * A Qt Test suite for the client's main window as the composition root builds it, running on a
 * fake tunnel engine whose record is cleared for each window. Most tests build a TestWindow, which
 * is a WindowUnderTest whose pages are built at once; some first open a fresh, numbered cache
 * database or switch the process-wide language. They then check the window's geometry, widget
 * parentage, navigation, the delayed close sequence, language switching and link opening. The
 * translation, database and settings singletons and the engine record are shared across tests, so
 * cleanup() puts the language back to en-US after every test. The helpers showAndSettle, signIn
 * and sendMouse show the window and drain its events, hide the sign-in page, and send synthetic
 * mouse events.
 */
#include "app/ClientComposition.h"
#include "connection/ConnectFlow.h"
#include "connection/LivePing.h"
#include "connection/MtuProbe.h"
#include "connection/SessionManager.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "engine/qt/TunnelClient.h"
#include "i18n/Language.h"
#include "i18n/TranslationManager.h"
#include "resources/AppIcon.h"
#include "services/ServerSync.h"
#include "services/ServiceClient.h"
#include "services/ServiceConfig.h"
#include "services/UsageEvents.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/FakeSystemInfo.h"
#include "support/PainterWarnings.h"
#include "support/TestOpeners.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/PageStack.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/Gauges.h"
#include "ui/widgets/HoverPartner.h"
#include "ui/widgets/IconTint.h"
#include "ui/widgets/ProxyStatusOverlay.h"
#include "ui/widgets/QuorlixConnection.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTranslator>

namespace {

// Every named section the navigation shows or hides. The areas that build
// them are separate; here plain widgets stand in for them under the root frame.
const char *const kSections[] = {"DashboardTitle",
                                 "ConnectionsLandingTitle",
                                 "QuorlixConnectionTitle",
                                 "GamesTitle",
                                 "ProfileTitle",
                                 "SettingsTitle",
                                 "SettingsResetDefaultButton",
                                 "SettingsPreferencesCard",
                                 "SettingsLeftSectionCard",
                                 "SettingsRightSectionCard",
                                 "SettingsBottomLeftSectionCard",
                                 "SettingsBottomRightSectionCard",
                                 "ProfileLeftSection",
                                 "ProfileLogoutButton",
                                 "ConnectionsSection",
                                 "GamesSectionWrap",
                                 "ConnectionsSectionRight",
                                 "DashboardLowerLeft",
                                 "DashboardLowerRight",
                                 "BottomBreakerSection",
                                 "HelpCardTutorials",
                                 "HelpCardSupport",
                                 "HelpCardDiscord",
                                 "ConnectionsHero",
                                 "QuorlixConnLeft",
                                 "QuorlixConnRightScroll",
                                 "QuorlixConnRight",
                                 "QuorlixConnHeader",
                                 "ConnectionsLandingBanner",
                                 "ConnectionsLandingBody",
                                 "ServerRegionBack",
                                 "ServerRegionPageTitle",
                                 "ServerRegionLeftPanel",
                                 "ServerRegionRightPanel"};
// Overlays the navigation only ever hides.
const char *const kHideOnly[] = {"LogoutConfirmOverlay", "ConsoleConnOverlay", "NotifDropdownOverlay"};

// Short intervals, so nothing here waits for the client's real ones.
// The window as the composition root builds it, on the fake engine (whose
// record starts afresh with each window).
TunnelEngineApi freshFakeEngine()
{
    // The engine's record is process-wide, so it is cleared before each window gets its entry
    // points. Without this, counts such as mainsEntered and stops in closeSequence would carry
    // over from earlier tests and the exact comparisons would fail.
    FakeTunnelEngine::reset();
    return FakeTunnelEngine::api();
}

// The tests reach into the pages: they are built at once, through the path
// the window takes when something needs them before the event loop got to it.
class TestWindow : public WindowUnderTest
{
public:
    // The window and its services receive the same intervals object. Tests that need a longer
    // close delay or a faster hardware refresh copy connectIntervals(), change one field and pass
    // the copy in.
    explicit TestWindow(const WindowIntervals &intervals = WindowFixture::connectIntervals())
        : WindowUnderTest(createClientServices(intervals, freshFakeEngine()), intervals)
    {
        // This runs in the constructor body, after WindowUnderTest is fully built. Each test can
        // then look up page widgets by object name straight after construction, with no event loop
        // run first.
        buildPages();
    }
};

void setLanguage(const QString &code)
{
    // The language is global to the process, so a test that switches it either switches back
    // itself or relies on cleanup() to restore en-US before the next test.
    TranslationManager::instance()->setLanguage(code, false);
}

QWidget *named(QWidget *root, const char *name)
{
    // findChild searches recursively by default, so widgets at any depth under root are found. It
    // returns null when no widget has the name, and navigation() relies on that to decide whether
    // to add its own widget.
    return root->findChild<QWidget *>(QLatin1String(name));
}

void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, const QPoint &global)
{
    // For a release, Qt expects the buttons still held after the release, so the released button
    // goes in button while buttons is empty. A press or a move carries the button itself. A move
    // with Qt::NoButton therefore has no buttons held, which models a hover.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // The local position comes from the global one, so the pair the header receives agrees.
    // sendEvent delivers at once, which lets dragByHeader read window.pos() straight after each
    // call without processing events.
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Qt Test runs each private slot as a test in declaration order, with init() before and cleanup()
// after each. Each slot ending in _data supplies the rows for the slot of the same name, and the
// test runs once per row.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // This counter gives each fresh database its own folder name, db1, db2 and so on. It is
    // incremented before use, so no two calls in one run share a folder.
    int m_dbFolder = 0;

    // A fresh cache database, optionally with a stored window size.
    void freshDatabase(const QString *windowSize)
    {
        // QVERIFY inside this helper returns from the helper alone, but Qt Test still records the
        // failure for the running test.
        QVERIFY(WindowFixture::openDatabase(QStringLiteral("db%1").arg(++m_dbFolder)));
        // The size is stored under settings/window_size before the window is constructed, so the
        // constructor reads it. A null pointer leaves the key unwritten, which frameAndSize uses
        // to tell "nothing stored" apart from "empty text stored".
        if (windowSize)
            DatabaseManager::instance()->setMetadata(QStringLiteral("settings/window_size"), *windowSize);
    }

    static void showAndSettle(WindowUnderTest &window)
    {
        window.show();
        // qWaitForWindowExposed returns false if the window is not exposed within its timeout. The
        // processEvents call after it runs events that showing queued, such as deferred layout, so
        // later geometry checks see settled positions.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }

    static void signIn(WindowUnderTest &window)
    {
        // Hiding the sign-in page is how these tests stand for a completed sign-in. processEvents
        // lets the handlers of that hide run, such as the side column's visibility, which
        // sideColumnHiddenWhileSignInShows checks.
        window.authPage()->hide();
        QCoreApplication::processEvents();
    }

private slots:
    // initTestCase runs once, before the first test.
    void initTestCase() { WindowFixture::useClientNames(); }

    // This runs before every test and every data row, so its effect covers the whole suite.
    void init() { TestSupport::failOnPainterWarnings(); }
    // cleanup also runs after a failed test, so a language switched part-way through cannot leak
    // into the next one.
    void cleanup() { setLanguage(QStringLiteral("en-US")); }

    void frameAndSize_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QSize>("size");
        // An empty database gives the design size, 1440 x 810. A stored "(1080 x 608)" gives that
        // size for this run. An empty stored text falls back to 1440 x 810, the same as storing
        // nothing.
        QTest::newRow("nothing stored") << false << QString() << QSize(1440, 810);
        QTest::newRow("design size stored") << true << "(1440 x 810)" << QSize(1440, 810);
        QTest::newRow("small size stored") << true << "(1080 x 608)" << QSize(1080, 608);
        QTest::newRow("empty text") << true << "" << QSize(1440, 810);
    }
    void frameAndSize()
    {
        QFETCH(bool, stored);
        QFETCH(QString, sizeText);
        QFETCH(QSize, size);
        // Only stored rows pass a pointer. The "empty text" row therefore writes the key with an
        // empty value instead of leaving it out.
        freshDatabase(stored ? &sizeText : nullptr);

        TestWindow window;
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(window.windowTitle(), QStringLiteral("Quorlix v2.0.0"));
        // The size, the minimum size and the maximum size must all be equal, so the window cannot
        // be resized.
        QCOMPARE(window.size(), size);
        QCOMPARE(window.minimumSize(), size);
        QCOMPARE(window.maximumSize(), size);
        // The stored size serves this run only: the design size is written back.
        QString text;
        QVERIFY(DatabaseManager::instance()->tryGetMetadata(QStringLiteral("settings/window_size"), &text));
        QCOMPARE(text, QStringLiteral("(1440 x 810)"));
        // The reset button stays 118 px from the right edge at y 97. That is x 1322 for the design
        // size and x 962 for the small one.
        QCOMPARE(named(&window, "SettingsResetDefaultButton")->pos(), QPoint(size.width() - 118, 97));

        // Home is where the window starts; the sign-in page covers it.
        QCOMPARE(window.navGroup()->checkedId(), 0);
        // isVisibleTo checks visibility relative to the window, which works before the window
        // itself is shown.
        QVERIFY(window.authPage()->isVisibleTo(&window));
        QVERIFY(!window.busyOverlay()->isVisibleTo(&window));
        // Only the connection page's parent is checked here; frameStructure checks the rest of the
        // stack.
        QVERIFY(qobject_cast<QStackedWidget *>(window.connectionPage()->parentWidget()));
        QVERIFY(named(&window, "NewHeader"));
        // The header band is 330 px high in every row, whatever size the window has.
        QCOMPARE(named(&window, "NewHeader")->height(), 330);
    }

    void frameStructure()
    {
        TestWindow window;
        // The scrolling page: scroll area -> root frame -> header band, stack.
        auto *scroll = qobject_cast<QScrollArea *>(window.centralWidget());
        QVERIFY(scroll);
        QCOMPARE(scroll->objectName(), QStringLiteral("MainScrollArea"));
        // WindowFrame is the widget held by the scroll area, so everything parented to it scrolls
        // with the page.
        QWidget *frame = named(&window, "WindowFrame");
        QCOMPARE(scroll->widget(), frame);
        QCOMPARE(window.header()->objectName(), QStringLiteral("NewHeader"));
        QCOMPARE(window.header()->parentWidget(), frame);
        auto *stack = qobject_cast<QStackedWidget *>(window.connectionPage()->parentWidget());
        QVERIFY(stack);
        QCOMPARE(stack->parentWidget(), frame);
        // The stack holds exactly two pages. HomeRoot, at index 0, serves every section except the
        // connection view, and the connection page is at index 1. The window starts on index 0.
        QCOMPARE(stack->count(), 2);
        QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("HomeRoot"));
        QCOMPARE(stack->widget(1), window.connectionPage());
        QCOMPARE(stack->currentIndex(), 0);

        // What must not scroll with the page, and the long-lived services, are
        // the window's own children.
        for (const char *name : {"HeaderNavDots", "FixedMiniLogo", "FixedMiniLogoLine"})
            QCOMPARE(named(&window, name)->parentWidget(), &window);
        // Qt deletes children with their parent. Each service in this list having the window as
        // its parent means it is destroyed together with the window.
        const ClientServices &services = window.services();
        for (QObject *child :
             {static_cast<QObject *>(window.authPage()), static_cast<QObject *>(window.busyOverlay()),
              static_cast<QObject *>(window.sessionManager()), static_cast<QObject *>(window.tunnelClient()),
              static_cast<QObject *>(services.serviceClient), static_cast<QObject *>(services.serverSync),
              static_cast<QObject *>(services.usage), static_cast<QObject *>(services.connectFlow),
              static_cast<QObject *>(services.mtuProbe), static_cast<QObject *>(services.livePing),
              static_cast<QObject *>(services.packetLoss),
              static_cast<QObject *>(window.consoleNetworkManager()),
              static_cast<QObject *>(window.consoleGateway())}) {
            // The null check comes first so that a missing service fails cleanly instead of
            // dereferencing null in the parent comparison.
            QVERIFY(child);
            QCOMPARE(child->parent(), &window);
        }
        QCOMPARE(window.busyOverlay()->objectName(), QStringLiteral("ProxyStatusOverlay"));
        // Both full-window layers span the window's client rectangle, whose origin is always (0,
        // 0).
        QCOMPARE(window.busyOverlay()->geometry(), window.rect());
        QCOMPARE(window.authPage()->geometry(), window.rect());
        // The window buttons and the mini logo wrap sit in the header, unlike the floating column
        // and logo checked above, which are the window's own children.
        for (const char *name : {"WindowMinimizeButton", "WindowCloseButton", "MiniLogoWrap"})
            QCOMPARE(named(&window, name)->parentWidget(), window.header());
    }

    void windowIconIsTheApplicationsOwn()
    {
        // One icon for the process: the window does not read the file again.
        QApplication::setWindowIcon(appIcon());
        TestWindow window;
        QVERIFY(!window.windowIcon().isNull());
        // Copies of one QIcon share a cache key. Matching keys show the window took the
        // application's icon object rather than building a new icon from the file.
        QCOMPARE(window.windowIcon().cacheKey(), appIcon().cacheKey());
        QCOMPARE(QApplication::windowIcon().cacheKey(), appIcon().cacheKey());
    }

    void sideNavigationItems()
    {
        TestWindow window;
        // The label order matches the button ids, 0 to 4. Other tests pass these ids to
        // navGroup()->button() and navigateToPage().
        const QStringList labels = {"Home", "Games", "Network", "Setting", "Profile"};
        QCOMPARE(window.navGroup()->buttons().size(), labels.size());
        // Because the group is exclusive, checking one button unchecks the others. navigation()
        // relies on this when it checks that only the target stays checked.
        QVERIFY(window.navGroup()->exclusive());
        for (int id = 0; id < labels.size(); ++id) {
            QAbstractButton *button = window.navGroup()->button(id);
            QVERIFY(button);
            QCOMPARE(button->objectName(), QStringLiteral("HeaderNavDot"));
            QCOMPARE(button->toolTip(), labels.at(id));
            QCOMPARE(button->parentWidget(), named(&window, "HeaderNavDots"));
            // Each button is 54 x 54 inside the 70 px column and takes no focus, so the keyboard
            // focus never lands on the navigation.
            QCOMPARE(button->size(), QSize(54, 54));
            QVERIFY(button->isCheckable());
            QCOMPARE(button->isChecked(), id == 0);
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        }
        auto *version = qobject_cast<QLabel *>(named(&window, "sideVersion"));
        QVERIFY(version);
        QCOMPARE(version->text(), QStringLiteral("v2.0.0"));
        QVERIFY(named(&window, "SideFooterDivider"));
        QCOMPARE(named(&window, "HeaderNavDots")->width(), 70);
    }

    void startupTimers()
    {
        // The client's window: the version check every 30 minutes and the
        // heartbeat every 30 seconds run from construction on; every other
        // timer waits for its flow.
        const std::unique_ptr<MainWindow> window = createMainWindow();
        // The map goes from a timer's interval to whether that timer is active and repeating. A
        // missing interval reads as false through value(). If two direct child timers share an
        // interval, the one found later overwrites the earlier entry.
        QMap<int, bool> running;
        // FindDirectChildrenOnly limits the search to timers the window owns directly, leaving out
        // timers that belong to pages, such as the display's clock.
        for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            running.insert(timer->interval(), timer->isActive() && !timer->isSingleShot());
        // 1800000 ms is 30 minutes and 30000 ms is 30 seconds. Both must be running and repeating
        // from construction on.
        QCOMPARE(running.value(1800000), true);
        QCOMPARE(running.value(30000), true);
        // "Closing Quorlyx" stays up for two seconds; the connection view's
        // promotion look follows 350 ms after it opens.
        // The connection page waits hidden in its idle look; its clock and
        // "Connecting" timers (250 ms each) wait for the connect flow.
        ConnectDisplay *display = WindowFixture::area<ConnectDisplay>(*window);
        ConnectionPage *page = WindowFixture::area<ConnectionPage>(*window);
        // The display's clock timer has a 250 ms interval but stays inactive, as does the
        // connecting timer, until a connect flow starts them.
        QCOMPARE(display->connectedClockTimer()->interval(), 250);
        QVERIFY(!display->connectedClockTimer()->isActive());
        QVERIFY(!display->connectingTimer()->isActive());
        QVERIFY(page->header()->isHidden());
        QCOMPARE(page->tapButton()->text(), QStringLiteral("Tap to connect"));
        // The client's intervals, which the composition root built it with.
        QCOMPARE(clientIntervals().closeDelayMs, 2000);
        QCOMPARE(clientIntervals().promoRefreshMs, 350);
        QCOMPARE(clientIntervals().firstHeartbeatMs, 1000);
    }

    void dragByHeader()
    {
        TestWindow window;
        // The window is moved before it is shown so its start position is known. The grab point,
        // (600, 200) in header coordinates, is then turned into a global position.
        window.move(100, 50);
        showAndSettle(window);
        QWidget *header = window.header();
        QVERIFY(header);
        const QPoint start = window.pos();
        const QPoint grab = header->mapToGlobal(QPoint(600, 200));

        // Moving without a press does nothing; a right press does not start a drag.
        sendMouse(header, QEvent::MouseMove, Qt::NoButton, grab + QPoint(30, 40));
        QCOMPARE(window.pos(), start);
        // A right press followed by a move and a release must not count as a drag, so the position
        // is compared with start again afterwards.
        sendMouse(header, QEvent::MouseButtonPress, Qt::RightButton, grab);
        sendMouse(header, QEvent::MouseMove, Qt::NoButton, grab + QPoint(30, 40));
        sendMouse(header, QEvent::MouseButtonRelease, Qt::RightButton, grab + QPoint(30, 40));
        QCOMPARE(window.pos(), start);

        // After a left press at grab, each move puts the window at start plus the cursor's offset
        // from grab. The offset is absolute, not added to earlier moves: the second move to grab +
        // (-20, 10) gives start + (-20, 10), not start + (10, 50).
        sendMouse(header, QEvent::MouseButtonPress, Qt::LeftButton, grab);
        sendMouse(header, QEvent::MouseMove, Qt::LeftButton, grab + QPoint(30, 40));
        QCOMPARE(window.pos(), start + QPoint(30, 40));
        sendMouse(header, QEvent::MouseMove, Qt::LeftButton, grab + QPoint(-20, 10));
        QCOMPARE(window.pos(), start + QPoint(-20, 10));
        sendMouse(header, QEvent::MouseButtonRelease, Qt::LeftButton, grab + QPoint(-20, 10));
        // After the release, a hover move of (200, 200) leaves the window where the drag ended.
        sendMouse(header, QEvent::MouseMove, Qt::NoButton, grab + QPoint(200, 200));
        QCOMPARE(window.pos(), start + QPoint(-20, 10));
    }

    void connectOperationsReachTheFlow()
    {
        // The database holds no relays and the server settings are blanked next, so the connect
        // flow has nothing to pick.
        freshDatabase(nullptr); // no relays stored
        SettingsManager::instance()->setServer(QString(), QString(), QString(), QString());
        TestWindow window;
        ConnectFlow *flow = window.services().connectFlow;
        QVERIFY(flow);
        // The spies are attached before startConnect. The refusal count is read straight after the
        // call with no waiting, which shows the refusal is emitted synchronously.
        QSignalSpy refusals(flow, &ConnectFlow::refusal);
        QSignalSpy refusalEnded(flow, &ConnectFlow::refusalEnded);
        window.services().connectFlow->startConnect();
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first().first().toString(), QStringLiteral("Select a server first"));
        // refusalEnded comes later, on a timer, so the test polls for up to kConditionWaitMs.
        QTRY_COMPARE_WITH_TIMEOUT(refusalEnded.size(), 1, kConditionWaitMs); // on the window's interval
        QVERIFY(!flow->state().connecting);
        // The relay-choice helpers confirm the cause of the refusal: no Europe servers come from
        // the database sources, and pickServer reports no success.
        QVERIFY(RelayChoice::europeServers(RelayChoice::databaseSources()).isEmpty());
        QVERIFY(!RelayChoice::pickServer(RelayChoice::databaseSources(), RelayChoice::settingsStore()).ok);
        window.services().connectFlow->stopConnection(); // idle: nothing to stop, nothing breaks
        QVERIFY(!flow->state().connected);

        // Without a selected relay the ping reads 0 and runs nothing; the loss
        // reads 0% while the tunnel does not run.
        QSignalSpy ping(window.services().livePing, &LivePing::pingChanged);
        // With no relay chosen, measure() emits pingChanged once, synchronously, with 0, and
        // leaves no measurement running.
        window.services().livePing->measure();
        QCOMPARE(ping.size(), 1);
        QCOMPARE(ping.first().first().toInt(), 0);
        QVERIFY(!window.services().livePing->isMeasuring());
        QSignalSpy loss(window.services().packetLoss, &PacketLossMeter::lossChanged);
        // Sampling must report itself running before update() is called. last() takes the newest
        // lossChanged emission, which reads "0%" because no tunnel runs. reset() leaves the meter
        // idle for the window's destruction.
        window.services().packetLoss->startSampling();
        QVERIFY(window.services().packetLoss->isSampling());
        window.services().packetLoss->update();
        QCOMPARE(loss.last().first().toString(), QStringLiteral("0%"));
        window.services().packetLoss->reset();
    }

    void closeSequence_data()
    {
        QTest::addColumn<bool>("tunnelRunning");
        QTest::addColumn<bool>("sessionActive");
        // The rows add a running tunnel, then a running tunnel plus an active session, so every
        // stop path of the close sequence is taken.
        QTest::newRow("nothing running") << false << false;
        QTest::newRow("tunnel running") << true << false;
        QTest::newRow("tunnel and session running") << true << true;
    }
    void closeSequence()
    {
        QFETCH(bool, tunnelRunning);
        QFETCH(bool, sessionActive);
        TestWindow window;
        TunnelClient *tunnel = window.tunnelClient();
        showAndSettle(window);
        if (tunnelRunning) {
            // The fake engine runs its entry point on its own thread, so the test waits until it
            // has been entered once before asking the window to close.
            QVERIFY(tunnel->start());
            QTRY_COMPARE_WITH_TIMEOUT(FakeTunnelEngine::record().mainsEntered.load(), 1, kConditionWaitMs);
        }
        SessionManager *sessions = window.sessionManager();
        QVERIFY(sessions);
        // The session starts before the spy is created, so the spy counts only its end.
        if (sessionActive)
            sessions->startSession(QStringLiteral("Game"), QStringLiteral("game.exe"), QString());
        QSignalSpy ended(sessions, &SessionManager::sessionEnded);

        // Closing does not happen at once. The window stays visible, the busy overlay covers it
        // with the closing title, and the sign-in page is hidden.
        QVERIFY(!window.close()); // the first request is turned down
        QVERIFY(window.isVisible());
        QVERIFY(window.busyOverlay()->isVisible());
        QCOMPARE(window.busyOverlay()->titleText(), QStringLiteral("Closing Quorlyx"));
        QCOMPARE(window.busyOverlay()->geometry(), window.rect());
        QVERIFY(!window.authPage()->isVisible());

        QCOMPARE(FakeTunnelEngine::record().stops.load(), 0); // nothing stops before the overlay's time is up

        // The window hides only after its close delay, so the test polls instead of checking right
        // away.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kConditionWaitMs);
        // The client repeats its stop until the engine's thread has ended (a
        // stop that lands before the run clears its flag is lost), so how
        // many it takes depends on when that thread gets a processor.
        if (tunnelRunning)
            QVERIFY(FakeTunnelEngine::record().stops.load() >= 1);
        else
            QCOMPARE(FakeTunnelEngine::record().stops.load(), 0);
        // Returned and entered counts are equal when every engine thread that started has
        // finished. Both stay 0 in the row without a tunnel.
        QCOMPARE(FakeTunnelEngine::record().mainsReturned.load(),
                 FakeTunnelEngine::record().mainsEntered.load());
        QVERIFY(!tunnel->isRunning());
        // sessionEnded is emitted exactly once if a session was active, and never otherwise. In
        // both cases no session is left active.
        QCOMPARE(ended.count(), sessionActive ? 1 : 0);
        QVERIFY(!sessions->currentSession().isActive);
    }

    void closeAbandonsUpdate_data()
    {
        QTest::addColumn<bool>("versionBlocked");
        QTest::newRow("update check and download under way") << false;
        QTest::newRow("version block shown: nothing is touched") << true;
    }
    void closeAbandonsUpdate()
    {
        QFETCH(bool, versionBlocked);
        // A download that never ends: the loopback server accepts and stays silent.
        QTcpServer silent;
        // Port 0 lets the system pick a free loopback port. The server never accepts or answers,
        // so the reply stays running until something aborts it.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QNetworkAccessManager network;
        QNetworkReply *download = network.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/setup.exe").arg(silent.serverPort()))));
        // A QPointer becomes null when the reply is deleted, which is how the test sees at the end
        // that the window released it.
        QPointer<QNetworkReply> watched = download;
        QSignalSpy failed(download, &QNetworkReply::errorOccurred);

        WindowIntervals intervals = WindowFixture::connectIntervals();
        // 5000 ms exceeds the polling limits used in this test, so the window is still open when
        // the update state is checked.
        intervals.closeDelayMs = 5000; // the window itself must not close during the test
        TestWindow window(intervals);
        showAndSettle(window);
        // The block, the update check flags and the kept reply are all set directly on the
        // services, without running a real update check.
        window.services().versionGate->setBlocked(versionBlocked);
        window.services().updates->setUpdateCheckRunning(true);
        window.services().updates->setUpdateRequired(true);
        window.services().updates->keepUpdateReply(download);
        // The test waits until the request has reached the server or is running, so that close()
        // acts on a live download.
        QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections() || download->isRunning(), kConditionWaitMs);

        QVERIFY(!window.close());
        // A blocked version leaves both flags true. Otherwise close() clears them.
        QCOMPARE(window.services().updates->updateCheckRunning(), versionBlocked);
        QCOMPARE(window.services().updates->updateRequired(), versionBlocked);
        if (versionBlocked) {
            // While the version is blocked, close() leaves the download alone: it is still kept,
            // still running and has raised no error.
            QCOMPARE(window.services().updates->updateReply(), download);
            QVERIFY(download->isRunning());
            QCOMPARE(failed.count(), 0);
            // In the blocked row the window never released the reply, so the test deletes it
            // itself and ends here.
            delete download;
            return;
        }
        // Otherwise the window drops the reply and aborts it, which Qt reports as exactly one
        // OperationCanceledError.
        QCOMPARE(window.services().updates->updateReply(), nullptr);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().value<QNetworkReply::NetworkError>(),
                 QNetworkReply::OperationCanceledError);
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), kConditionWaitMs); // released, not leaked
    }

    void closeRefusedWhileVersionBlocked()
    {
        TestWindow window;
        showAndSettle(window);
        window.services().versionGate->setBlocked(true);
        QVERIFY(!window.close());
        // Waiting a full close delay shows that no delayed close was scheduled. The window stays
        // visible, no overlay appears, and the sign-in page still shows.
        QTest::qWait(window.intervals().closeDelayMs);
        QVERIFY(window.isVisible());
        QVERIFY(!window.busyOverlay()->isVisible());
        QVERIFY(window.authPage()->isVisible());

        // Once the block is lifted the window closes through the overlay again.
        window.services().versionGate->setBlocked(false);
        // close() still returns false once the block is lifted, but the window now hides after the
        // delay.
        QVERIFY(!window.close());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kConditionWaitMs);
    }

    void placementForLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("switchAfterShow");
        QTest::addColumn<QPoint>("close");
        QTest::addColumn<QPoint>("minimize");
        QTest::addColumn<int>("columnX");
        QTest::addColumn<int>("logoX");
        QTest::addColumn<int>("lineX");
        QTest::addColumn<int>("spacer");
        // In English the close button is at x 1366 and minimize 64 px to its left at 1302. Persian
        // mirrors this to 20 and 84. The 70 px column moves from x 24 to 1346, and 1346 + 70 =
        // 1416 = 1440 - 24. The logo and its line move by the same 1322 px. The header's spacer is
        // 35 px in English and 54 px in Persian.
        QTest::newRow("English") << "en-US" << false << QPoint(1366, 20) << QPoint(1302, 20) << 24 << 36 << 37
                                 << 35;
        QTest::newRow("Persian at start")
            << "fa-IR" << false << QPoint(20, 20) << QPoint(84, 20) << 1346 << 1358 << 1359 << 54;
        QTest::newRow("Persian chosen later")
            << "fa-IR" << true << QPoint(20, 20) << QPoint(84, 20) << 1346 << 1358 << 1359 << 54;
    }
    void placementForLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, switchAfterShow);
        QFETCH(QPoint, close);
        QFETCH(QPoint, minimize);
        QFETCH(int, columnX);
        QFETCH(int, logoX);
        QFETCH(int, lineX);
        QFETCH(int, spacer);
        freshDatabase(nullptr);
        // For "at start" rows the language is set before construction. For "chosen later" rows it
        // is set after show and sign-in, and both paths must end at the same places.
        if (!switchAfterShow)
            setLanguage(language);

        TestWindow window;
        showAndSettle(window);
        signIn(window);
        if (switchAfterShow)
            setLanguage(language);
        // processEvents runs placement queued by the language switch before any position is read.
        QCoreApplication::processEvents();

        QCOMPARE(named(&window, "WindowCloseButton")->pos(), close);
        QCOMPARE(named(&window, "WindowMinimizeButton")->pos(), minimize);
        QWidget *column = named(&window, "HeaderNavDots");
        // The column appears only once the sign-in page is hidden, so the test polls for its
        // visibility.
        QTRY_VERIFY_WITH_TIMEOUT(column->isVisible(), kConditionWaitMs);
        QCOMPARE(column->x(), columnX);
        QCOMPARE(column->y(), 111);
        QCOMPARE(named(&window, "FixedMiniLogo")->pos(), QPoint(logoX, 28));
        QCOMPARE(named(&window, "FixedMiniLogoLine")->pos(), QPoint(lineX, 92));
        auto *row = qobject_cast<QHBoxLayout *>(window.header()->layout());
        QVERIFY(row);
        // Item 1 of the header row is the spacer whose width depends on the language.
        QSpacerItem *gap = row->itemAt(1)->spacerItem();
        QVERIFY(gap);
        QCOMPARE(gap->sizeHint().width(), spacer);
        // The floating widgets belong to the window, not to the scrolling page.
        QCOMPARE(column->parentWidget(), &window);
    }

    // The resize handling, the dashboard's column hook and the metrics hook
    // all place the dashboard's containers from one table: at construction,
    // after the first show, after a resize and after fa -> en -> fa, every
    // container is at the table's x and no two of them overlap.
    void dashboardContainersKeepOnePlace()
    {
        // The x values below follow the order of these names. Every Persian value is the English
        // value minus 100, for example 120 becomes 20 and 1000 becomes 900.
        const char *const names[] = {"ConnectionsSection",  "ConnectionsSectionRight", "DashboardLowerLeft",
                                     "DashboardLowerRight", "BottomBreakerSection",    "HelpCardTutorials",
                                     "HelpCardSupport",     "HelpCardDiscord"};
        const QList<int> english{120, 780, 120, 781, 120, 120, 560, 1000};
        const QList<int> persian{20, 680, 20, 681, 20, 20, 460, 900};
        setLanguage(QStringLiteral("fa-IR"));
        TestWindow window;
        signIn(window);
        // check compares every x in order, then every unordered pair of the eight containers, 28
        // pairs, for overlap. A failing QVERIFY2 leaves only the lambda, and the caller goes on to
        // the next stage.
        const auto check = [&](const QList<int> &xs, const char *when) {
            QList<int> got;
            for (const char *name : names)
                got << named(&window, name)->x();
            QVERIFY2(got == xs, when);
            for (int i = 0; i < 8; ++i) {
                for (int j = i + 1; j < 8; ++j) {
                    QVERIFY2(!named(&window, names[i])
                                  ->geometry()
                                  .intersects(named(&window, names[j])->geometry()),
                             qPrintable(QStringLiteral("%1: %2 over %3").arg(when, names[i], names[j])));
                }
            }
        };
        check(persian, "construction");
        showAndSettle(window);
        check(persian, "first show");
        // Each container is pushed to x 0, keeping its y. The resize event that follows has to put
        // them back. The sent QResizeEvent has the same old and new size, but it still reaches the
        // window's resize handling.
        for (const char *name : names)
            named(&window, name)->move(0, named(&window, name)->y());
        QResizeEvent resize(window.size(), window.size());
        QApplication::sendEvent(&window, &resize);
        check(persian, "resize");
        // A language switch alone, with no resize, must move the containers to the English table.
        setLanguage(QStringLiteral("en-US"));
        check(english, "English");
        QApplication::sendEvent(&window, &resize);
        check(english, "English resize");
        setLanguage(QStringLiteral("fa-IR"));
        check(persian, "Persian again");
        // The two upper cards side by side.
        QCOMPARE(named(&window, "ConnectionsSection")->geometry().right() + 21,
                 named(&window, "ConnectionsSectionRight")->x());
        setLanguage(QStringLiteral("en-US"));
    }

    void homeDashboardColumns_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<int>>("xs");
        QTest::newRow("English") << "en-US" << QList<int>{120, 780, 120, 781};
        QTest::newRow("Persian") << "fa-IR" << QList<int>{20, 680, 20, 681};
    }
    void homeDashboardColumns()
    {
        QFETCH(QString, language);
        QFETCH(QList<int>, xs);
        TestWindow window;
        // The upper cards sit 115 px below the top of the Dashboard title's height, and the lower
        // cards 402 px below the upper ones.
        const int upper = named(&window, "DashboardTitle")->height() + 115;
        const char *const names[] = {"ConnectionsSection", "ConnectionsSectionRight", "DashboardLowerLeft",
                                     "DashboardLowerRight"};
        const int ys[] = {upper, upper, upper + 402, upper + 402};
        // The games grid sits 114 px below the top of the Games title's height. This is checked
        // once, before the language switch.
        QCOMPARE(named(&window, "GamesSectionWrap")->y(), named(&window, "GamesTitle")->height() + 114);

        setLanguage(language);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(named(&window, names[i])->pos(), QPoint(xs[i], ys[i]));
        // The adapter places them the same way from anywhere.
        for (const char *name : names)
            named(&window, name)->move(0, named(&window, name)->y());
        // After moving the four containers to x 0, calling placeHomeSections directly with the
        // current language's flag must give the same positions the language switch gave.
        window.homeDashboard()->placeHomeSections(
            Language::isPersian(TranslationManager::instance()->currentLanguage()));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(named(&window, names[i])->pos(), QPoint(xs[i], ys[i]));
    }

    void hardwareCardInTheLowerRightCard()
    {
        FakeSystemInfo fake;
        fake.cpuPercent = 37;
        fake.gpuCelsius = 61;
        // Badge 2 below reads "16", matching the first memory field, 16 << 30.
        fake.memory = {16ull << 30, 11ull << 30, 5ull << 30, 31};
        WindowIntervals intervals = WindowFixture::connectIntervals();
        // A 15 ms refresh lets the card's timer tick many times within the polling limit.
        intervals.hardwareRefreshMs = 15;
        setLanguage(QStringLiteral("en-US"));
        TestWindow window(intervals);
        HardwareCard *card = window.hardwareCard();
        QVERIFY(card);
        // The card is hosted in the dashboard's lower-right card, and its timer is parented there
        // too.
        QCOMPARE(card->card(), window.homeDashboard()->lowerRight());
        // The first reading is there before any tick.
        QCOMPARE(card->cpuFigure()->text(), QStringLiteral("37%"));
        QCOMPARE(card->cpuGauge()->value(), 37);
        // No GPU figure read: no ring beside the missing figure.
        QCOMPARE(card->gpuGauge()->value(), 0);
        QCOMPARE(card->badgeText(2)->text(), QStringLiteral("16"));
        QCOMPARE(card->timer()->parent(), window.homeDashboard()->lowerRight());
        QCOMPARE(card->timer()->interval(), 15);
        // It reads on while the home page shows (not behind the sign-in page).
        QVERIFY(!card->timer()->isActive());
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(card->timer()->isActive(), kConditionWaitMs);
        // The fake is changed after the timer has started, so a changed figure shows the card
        // reads the source again on its ticks, not only once.
        fake.gpuPercent = 0;
        QTRY_COMPARE_WITH_TIMEOUT(card->gpuFigure()->text(), QStringLiteral("1%"), kConditionWaitMs);

        setLanguage(QStringLiteral("fa-IR"));
        // Badge 2 sits at x 548 in Persian and 474 in English, and the CPU name line is
        // retranslated both ways.
        QCOMPARE(card->badge(2)->x(), 548);
        QCOMPARE(card->cpuNameLine()->text(), QStringLiteral("پردازنده"));
        setLanguage(QStringLiteral("en-US"));
        QCOMPARE(card->badge(2)->x(), 474);
        QCOMPARE(card->cpuNameLine()->text(), QStringLiteral("CPU"));
    }

    // No figure, no ring: a gauge shows no load it has not read.
    void hardwareCardDrawsNoRingWithoutReadings()
    {
        // The fake is left with no readings. Both gauges stay at 0, both figures are empty, and
        // the GPU temperature line shows "--".
        FakeSystemInfo silent;
        setLanguage(QStringLiteral("en-US"));
        TestWindow window;
        HardwareCard *card = window.hardwareCard();
        QCOMPARE(card->cpuGauge()->value(), 0);
        QCOMPARE(card->gpuGauge()->value(), 0);
        QCOMPARE(card->cpuFigure()->text(), QString());
        QCOMPARE(card->gpuFigure()->text(), QString());
        QCOMPARE(card->gpuTemperatureLine()->text(), QStringLiteral("--"));
        QCOMPARE(card->caption(2)->text(), QStringLiteral("Total"));
    }

    void metricsStripAndHelpCardsBelowTheDashboard()
    {
        QList<QUrl> opened;
        // The services are built by hand so that openUrl can be swapped for a recorder that
        // reports success. That is why the window and buildPages() are set up here rather than
        // through TestWindow.
        ClientServices services = createClientServices(WindowFixture::connectIntervals(), freshFakeEngine());
        services.openUrl = TestOpeners::opener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        setLanguage(QStringLiteral("en-US"));
        WindowUnderTest window(services, WindowFixture::connectIntervals());
        window.buildPages();
        signIn(window);
        QWidget *strip = named(&window, "BottomBreakerSection");
        QVERIFY(strip);
        QCOMPARE(strip->parentWidget(), named(&window, "WindowFrame"));
        // y2 is the strip's top: the lower cards' y plus 402. The strip is 1300 x 160 at x 120,
        // and the help cards start at y2 + 180, 20 px below the strip.
        const int y2 = named(&window, "DashboardLowerLeft")->y() + 402;
        QCOMPARE(strip->geometry(), QRect(120, y2, 1300, 160));
        for (const char *name : {"HelpCardTutorials", "HelpCardSupport", "HelpCardDiscord"})
            QCOMPARE(named(&window, name)->y(), y2 + 180);
        // The home page scrolls down to below the help cards.
        window.navGroup()->button(0)->click();
        // On Home the frame must be at least y2 + 494 high, which lets the page scroll to below
        // the help cards.
        QCOMPARE(named(&window, "WindowFrame")->minimumHeight(), y2 + 494);
        QVERIFY(strip->isVisibleTo(&window));
        // Switching to Games hides the strip and the help cards, and switching back to Home shows
        // them again.
        window.navGroup()->button(1)->click();
        QVERIFY(!strip->isVisibleTo(&window));
        QVERIFY(!named(&window, "HelpCardDiscord")->isVisibleTo(&window));
        window.navGroup()->button(0)->click();
        QVERIFY(named(&window, "HelpCardDiscord")->isVisibleTo(&window));

        // Pressed where a user presses them, scrolled into sight.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *scroll = window.findChild<QScrollArea *>(QStringLiteral("MainScrollArea"));
        for (const char *name : {"HelpCardTutorialsBtn", "HelpCardSupportBtn", "HelpCardDiscordBtn"}) {
            auto *button = window.findChild<QPushButton *>(QLatin1String(name));
            // ensureWidgetVisible scrolls the button into sight with a 60 px vertical margin, so
            // the press lands where a user would see the button.
            scroll->ensureWidgetVisible(button, 0, 60);
            QVERIFY(UserPress::click(button));
            // The tutorials button records nothing. Only the support and community buttons open an
            // address, in that order.
            if (QLatin1String(name) == QLatin1String("HelpCardTutorialsBtn"))
                QVERIFY(opened.isEmpty());
        }
        const ServiceConfig &config = ServiceConfig::instance();
        // Exactly two addresses are expected, so no button opened more than one.
        QCOMPARE(opened, (QList<QUrl>{config.siteUrl(QStringLiteral("/clientarea.php?tab=tickets")),
                                      config.communityInvite()}));
        QVERIFY(!opened.last().isEmpty());

        // The adapters reach the same hooks.
        window.homeMetrics()->retranslateHomeCards(QStringLiteral("fa-IR"));
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("HomeMetric4Subtitle"))->text(),
                 QStringLiteral("سرورها"));
        window.homeMetrics()->layoutHomeMetrics(QStringLiteral("fa-IR"));
        QCOMPARE(strip->x(), 20);
        window.homeMetrics()->layoutHomeMetrics(QStringLiteral("en-US"));
        window.homeMetrics()->retranslateHomeCards(QStringLiteral("en-US"));
        QCOMPARE(strip->x(), 120);
        // openHelpCardLink passes its URL through the same openUrl the services carry, so the
        // recorder sees it as the newest entry.
        window.homeMetrics()->openHelpCardLink(QUrl(QStringLiteral("http://127.0.0.1:9/x")));
        QCOMPARE(opened.last(), QUrl(QStringLiteral("http://127.0.0.1:9/x")));
    }

    void homeButtonsOpenGames_data()
    {
        QTest::addColumn<QString>("button");
        // Both rows must land on Games (id 1) and emit gamesSectionOpened exactly once.
        QTest::newRow("Add a game") << "HomeAddGameBtn";
        QTest::newRow("Add connection") << "LastSessionEmptyAddBtn";
    }
    void homeButtonsOpenGames()
    {
        QFETCH(QString, button);
        TestWindow window;
        window.authPage()->hide();
        window.show();
        // The spy is attached after the window is built, so only the click's emission is counted.
        QSignalSpy opened(&window, &MainWindow::gamesSectionOpened);
        auto *add = window.findChild<QPushButton *>(button);
        QVERIFY(add);
        add->click();
        QCOMPARE(window.navGroup()->checkedId(), 1);
        QCOMPARE(opened.size(), 1);
        QVERIFY(named(&window, "GamesSectionWrap")->isVisible());
        QVERIFY(!named(&window, "ConnectionsSection")->isVisible());
    }

    void lastSessionFollowsTheSessionManager()
    {
        // A session saved by an earlier run fills the card as the window starts.
        SessionData saved;
        // 3725 s is 1 h 2 min 5 s, so the card shows "01:02:05". The session is stored as JSON
        // metadata under SessionManager's key before the window reads it.
        saved.gameTitle = QStringLiteral("Arena Strike");
        saved.duration = 3725;
        saved.packetLoss = 0.5;
        DatabaseManager::instance()->setMetadata(SessionManager::metadataKey(),
                                                 QString::fromUtf8(QJsonDocument(saved.toJson()).toJson()));
        {
            // The block scope destroys this window before the stored session is cleared.
            TestWindow window;
            auto *value = window.findChild<QLabel *>(QStringLiteral("LastSessionDurationValue"));
            QCOMPARE(value->text(), QStringLiteral("01:02:05"));
            QVERIFY(!named(&window, "LastSessionEmpty")->isVisibleTo(&window));
        }
        // Both the metadata and the session file are cleared, so the second window starts with no
        // last session and shows the empty card.
        DatabaseManager::instance()->setMetadata(SessionManager::metadataKey(), QString());
        QFile::remove(SessionManager::sessionFilePath());

        TestWindow window;
        QVERIFY(named(&window, "LastSessionEmpty")->isVisibleTo(&window));
        SessionData live;
        live.gameTitle = QStringLiteral("Sky Racers");
        // The signals are emitted directly, as the session manager would emit them. A fresh
        // session has duration 0 and reads "00:00". A duration of 75 s reads "01:15", two fields
        // under an hour against three for 3725 s.
        emit window.sessionManager()->sessionStarted(live);
        QVERIFY(!named(&window, "LastSessionEmpty")->isVisibleTo(&window));
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("LastSessionDurationValue"))->text(),
                 QStringLiteral("00:00"));
        live.duration = 75;
        emit window.sessionManager()->sessionUpdated(live);
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("LastSessionDurationValue"))->text(),
                 QStringLiteral("01:15"));
    }

    // The games grid's line about an unreachable service and its "Try
    // again" take the language the window switches to, whichever it
    // started in; "Try again" stays wide enough for its text.
    void gamesFailedLineFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("then");
        QTest::newRow("Persian, then English") << "fa-IR"
                                               << "en-US";
        QTest::newRow("English, then Persian") << "en-US"
                                               << "fa-IR";
    }
    void gamesFailedLineFollowsTheLanguage()
    {
        QFETCH(QString, start);
        QFETCH(QString, then);
        // expect gives the refresh-failed line and the "Try again" text for a language code. Any
        // code other than fa-IR gets the English pair.
        const auto expect = [](const QString &code) {
            const bool persian = code == QLatin1String("fa-IR");
            return QStringList{
                persian ? QStringLiteral(
                              "اتصال به سرویس برقرار نشد. این‌ها آخرین "
                              "بازی‌های "
                              "دریافت‌شده هستند.")
                        : QStringLiteral("Could not reach the service. These are the games it "
                                         "sent last."),
                persian ? QStringLiteral("تلاش دوباره") : QStringLiteral("Try again")};
        };
        // The translated catalogue must exist in the build folder. The test fails early if it is
        // absent rather than comparing against untranslated text.
        const QString appFolder = qEnvironmentVariable("QUORLIX_BINARY_DIR") + QStringLiteral("/app");
        QVERIFY(QFile::exists(appFolder + QStringLiteral("/translations/app/quorlix_fa.qm")));
        TranslationManager::instance()->setTranslationFolders(appFolder, QString());
        // The scope guard resets the translation folders on every exit from the test, including an
        // early return from a failed check.
        auto folders =
            qScopeGuard([] { TranslationManager::instance()->setTranslationFolders(QString(), QString()); });
        setLanguage(start);
        TestWindow window;
        GamesSection *games = window.gamesSection();
        const auto shown = [games] {
            return QStringList{games->refreshFailedText()->text(), games->tryAgainButton()->text()};
        };
        QCOMPARE(shown(), expect(start));
        // The language goes to the other one, back, and to the other again. Each switch must
        // update both texts and keep the button clear of the line.
        for (const QString &code : {then, start, then}) {
            setLanguage(code);
            QCOMPARE(shown(), expect(code));
            QPushButton *again = games->tryAgainButton();
            // The button must be at least as wide as its text's advance, and the failed line's
            // right edge must lie left of the button.
            QVERIFY(again->width() >= again->fontMetrics().horizontalAdvance(again->text()));
            QVERIFY(games->refreshFailedText()->geometry().right() < again->x());
        }
    }

    // After a plain start in either language, a press on "Visit website"
    // where the user sees it reaches the link (the card's picture lies
    // beside and under it).
    void visitWebsiteOpensTheSite_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en-US";
        QTest::newRow("Persian") << "fa-IR";
    }
    void visitWebsiteOpensTheSite()
    {
        QFETCH(QString, language);
        QList<QUrl> opened;
        ClientServices services = createClientServices(WindowFixture::connectIntervals(), freshFakeEngine());
        services.openUrl = TestOpeners::opener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        setLanguage(language);
        WindowUnderTest window(services, WindowFixture::connectIntervals());
        window.buildPages();
        signIn(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *hit = window.findChild<QPushButton *>(QStringLiteral("ConnectionsVisitHit"));
        QVERIFY(hit);
        QVERIFY(UserPress::click(hit));
        // One press opens exactly one address, the site origin.
        QCOMPARE(opened, QList<QUrl>{ServiceConfig::instance().siteOrigin()});
        // After switching back to English, the hero headline is expected at (40, 104).
        setLanguage(QStringLiteral("en-US"));
        auto *headline = window.findChild<QLabel *>(QStringLiteral("ConnectionsHeroTitle"));
        QCOMPARE(headline->pos(), QPoint(40, 104));
    }

    // A machine without a web browser: the buttons that open the web show
    // the address on a card over the window instead of doing nothing.
    void linksWithoutABrowserShowTheAddress_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QUrl>("address");
        const ServiceConfig &config = ServiceConfig::instance();
        QTest::newRow("Visit website") << "ConnectionsVisitHit" << config.siteOrigin();
        QTest::newRow("Support") << "HelpCardSupportBtn"
                                 << config.siteUrl(QStringLiteral("/clientarea.php?tab=tickets"));
        QTest::newRow("Discord community") << "HelpCardDiscordBtn" << config.communityInvite();
    }
    void linksWithoutABrowserShowTheAddress()
    {
        QFETCH(QString, button);
        QFETCH(QUrl, address);
        QList<QUrl> tried;
        ClientServices services = createClientServices(WindowFixture::connectIntervals(), freshFakeEngine());
        // This opener reports failure for every address, which is how a machine without a browser
        // is modelled.
        services.openUrl = TestOpeners::opener([&tried](const QUrl &url) {
            tried << url;
            return false;
        });
        setLanguage(QStringLiteral("en-US"));
        WindowUnderTest window(services, WindowFixture::connectIntervals());
        window.buildPages();
        signIn(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *hit = window.findChild<QPushButton *>(button);
        QVERIFY(hit);
        // The scroll area is looked up by name, and the button is scrolled into sight only if the
        // area is found.
        if (auto *scroll = window.findChild<QScrollArea *>(QStringLiteral("MainScrollArea")))
            scroll->ensureWidgetVisible(hit, 0, 60);
        QVERIFY(UserPress::click(hit));
        // The window still tries the address exactly once before falling back to the notice.
        QCOMPARE(tried, QList<QUrl>{address});

        auto *overlay = window.findChild<QWidget *>(QStringLiteral("LinkNoticeOverlay"));
        // The notice may appear after the press returns, so the test polls for the overlay.
        QTRY_VERIFY_WITH_TIMEOUT(overlay && overlay->isVisible(), kConditionWaitMs);
        QCOMPARE(overlay->geometry(), window.rect());
        QWidget *card = window.findChild<QWidget *>(QStringLiteral("LinkNoticeCard"));
        // The card's geometry is relative to the overlay. Translating it by the overlay's position
        // gives window coordinates, which must lie within the window.
        QVERIFY(window.rect().contains(card->geometry().translated(overlay->pos())));
        auto *field = window.findChild<QLineEdit *>(QStringLiteral("LinkNoticeAddress"));
        // The field shows the address in its fully encoded form and is read-only, so the user can
        // copy it but not edit it.
        QCOMPARE(field->text(), address.toString(QUrl::FullyEncoded));
        QVERIFY(field->isReadOnly());
        // It lies over everything: a press anywhere reaches it first.
        for (const QPoint &at : {window.rect().center(), QPoint(200, 700), QPoint(1300, 100)}) {
            QWidget *top = window.childAt(at);
            QVERIFY(top == overlay || overlay->isAncestorOf(top));
        }
        // The notice's close button hides the overlay again.
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("LinkNoticeClose")), Qt::LeftButton);
        QVERIFY(!overlay->isVisible());
    }

    void overlaysAndTitleFollowTheWindow_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("persian");
        QTest::newRow("English") << "en-US" << false;
        QTest::newRow("Persian") << "fa-IR" << true;
    }
    void overlaysAndTitleFollowTheWindow()
    {
        QFETCH(QString, language);
        QFETCH(bool, persian);
        setLanguage(language);
        TestWindow window;
        QWidget *notif = named(&window, "NotifDropdownOverlay");
        QWidget *notifCard = named(&window, "NotifDropdownCard");
        QVERIFY(notif && notifCard);
        // The window's own sign-out overlay when an area builds it, else a stand-in.
        QWidget *logout = named(&window, "LogoutConfirmOverlay");
        if (!logout) {
            logout = new QWidget(&window);
            logout->setObjectName(QStringLiteral("LogoutConfirmOverlay"));
            auto *standInCard = new QFrame(logout);
            standInCard->setObjectName(QStringLiteral("LogoutConfirmCard"));
            standInCard->resize(401, 211);
        }
        QWidget *logoutCard = named(logout, "LogoutConfirmCard");
        showAndSettle(window);

        QCOMPARE(notif->geometry(), window.rect());
        // The notifications card has a fixed rectangle, the same in both languages.
        QCOMPARE(notifCard->geometry(), QRect(880, 90, 296, 416));
        QCOMPARE(logout->geometry(), window.rect());
        // The card is centred on the design size. A 401 x 211 card lands at ((1440 - 401) / 2,
        // (810 - 211) / 2) = (519, 299), using integer division.
        QCOMPARE(logoutCard->pos(),
                 QPoint((1440 - logoutCard->width()) / 2, (810 - logoutCard->height()) / 2));
        // The Dashboard title against the root frame's right edge for Persian.
        QWidget *title = named(&window, "DashboardTitle");
        // In Persian the title's right edge sits 120 px from the frame's right edge. In English
        // its left edge sits at 120.
        QCOMPARE(title->pos(), QPoint(persian ? 1440 - title->width() - 120 : 120, 95));
        QCOMPARE(window.authPage()->geometry(), window.rect());
        QCOMPARE(window.busyOverlay()->geometry(), window.rect());
    }

    void navigation_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("byIndex");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("connectionPage");
        // These are the sections Home must show. Every other name in kSections must be hidden.
        const QStringList home = {"DashboardTitle",     "ConnectionsSection",  "ConnectionsSectionRight",
                                  "DashboardLowerLeft", "DashboardLowerRight", "BottomBreakerSection",
                                  "HelpCardTutorials",  "HelpCardSupport",     "HelpCardDiscord",
                                  "ConnectionsHero"};
        const QStringList settings = {"SettingsTitle",
                                      "SettingsResetDefaultButton",
                                      "SettingsPreferencesCard",
                                      "SettingsLeftSectionCard",
                                      "SettingsRightSectionCard",
                                      "SettingsBottomLeftSectionCard",
                                      "SettingsBottomRightSectionCard"};
        QTest::newRow("Home") << 0 << false << home << false;
        QTest::newRow("Games") << 1 << false << QStringList{"GamesTitle", "GamesSectionWrap"} << false;
        // Clicking Network shows the landing, while navigating to index 2 shows the connection
        // page's parts. Both rows put the connection page on the stack.
        QTest::newRow("Network clicked: landing")
            << 2 << false
            << QStringList{"ConnectionsLandingTitle", "ConnectionsLandingBanner", "ConnectionsLandingBody"}
            << true;
        QTest::newRow("Network by index: connection page")
            << 2 << true
            << QStringList{"QuorlixConnLeft", "QuorlixConnRightScroll", "QuorlixConnRight",
                           "QuorlixConnHeader"}
            << true;
        QTest::newRow("Setting") << 3 << false << settings << false;
        QTest::newRow("Profile") << 4 << false
                                 << QStringList{"ProfileTitle", "ProfileLeftSection", "ProfileLogoutButton"}
                                 << false;
        QTest::newRow("Home by index") << 0 << true << home << false;
    }
    void navigation()
    {
        QFETCH(int, id);
        QFETCH(bool, byIndex);
        QFETCH(QStringList, shown);
        QFETCH(bool, connectionPage);

        TestWindow window;
        QWidget *frame = named(&window, "WindowFrame");
        // Stand-ins for the sections no area builds yet.
        for (const char *name : kSections) {
            if (named(&window, name))
                continue;
            auto *w = new QWidget(frame);
            w->setObjectName(QLatin1String(name));
        }
        // Overlay names with no widget get a plain widget directly under the window, matching
        // where the window places its overlays.
        for (const char *name : kHideOnly) {
            if (named(&window, name))
                continue;
            auto *w = new QWidget(&window);
            w->setObjectName(QLatin1String(name));
        }
        showAndSettle(window);
        // Leave the row's section first so that every row is a real switch.
        window.navigateToPage(id == 1 ? 3 : 1);
        // Every section and overlay is shown after the pre-switch, so the switch under test has to
        // hide whatever does not belong.
        for (const char *name : kSections)
            named(&window, name)->show();
        for (const char *name : kHideOnly)
            named(&window, name)->show();

        if (byIndex)
            window.navigateToPage(id);
        else
            window.navGroup()->button(id)->click();

        QCOMPARE(window.navGroup()->checkedId(), id);
        for (QAbstractButton *b : window.navGroup()->buttons())
            QCOMPARE(b->isChecked(), window.navGroup()->id(b) == id);
        for (const char *name : kSections) {
            const bool expected = shown.contains(QLatin1String(name));
            // A widget whose hidden state equals the expected "shown" flag is in the wrong state,
            // so the message names it and what it should be.
            if (named(&window, name)->isHidden() == expected)
                QFAIL(qPrintable(QStringLiteral("%1 should be %2")
                                     .arg(QLatin1String(name),
                                          expected ? QStringLiteral("shown") : QStringLiteral("hidden"))));
        }
        // The notifications overlay is always hidden. The logout overlay is hidden except on
        // Profile, where it stays as the test left it. The console overlay stays only when Network
        // is reached by index.
        QVERIFY(named(&window, "NotifDropdownOverlay")->isHidden());
        QCOMPARE(named(&window, "LogoutConfirmOverlay")->isHidden(), id != 4);
        QCOMPARE(named(&window, "ConsoleConnOverlay")->isHidden(), !(id == 2 && byIndex));

        auto *stack = qobject_cast<QStackedWidget *>(window.connectionPage()->parentWidget());
        QCOMPARE(stack->currentWidget() == window.connectionPage(), connectionPage);
        // Besides the current widget, the page's object name tells the connection page apart from
        // HomeRoot.
        QCOMPARE(stack->currentWidget()->objectName(),
                 connectionPage ? QStringLiteral("QuorlixConnectionPage") : QStringLiteral("HomeRoot"));
    }

    // A PC game without measured pings: the sweep page first, then the
    // game's connection page; its back button returns to the Games section.
    void openingAGameShowsItsPage()
    {
        freshDatabase(nullptr);
        TestWindow window;
        signIn(window);
        showAndSettle(window);
        // A PC game (no platform argument) first shows the sweep page over the whole window. When
        // the sweep ends, the navigation moves to Network and the sweep page hides.
        window.gameView()->openGame(QStringLiteral("Some PC Game"), QString());
        PingOptimizerPage *sweep = window.pingSweepPage();
        QVERIFY(sweep->isVisible());
        QCOMPARE(sweep->geometry(), window.rect());
        QTRY_COMPARE_WITH_TIMEOUT(window.navGroup()->checkedId(), 2, kConditionWaitMs);
        QVERIFY(!sweep->isVisible());
        auto *stack = qobject_cast<QStackedWidget *>(window.connectionPage()->parentWidget());
        QCOMPARE(stack->currentWidget(), window.connectionPage());
        for (const char *name :
             {"QuorlixConnLeft", "QuorlixConnRightScroll", "QuorlixConnRight", "QuorlixConnHeader"})
            QVERIFY2(named(&window, name)->isVisible(), name);
        ConnectionPage *page = window.connectionPageArea();
        QCOMPARE(page->gameTitle()->text(), QStringLiteral("Some PC Game"));
        // The routing label shows the game's title in lower case.
        QCOMPARE(qobject_cast<QLabel *>(named(&window, "RoutingGameLabel"))->text(),
                 QStringLiteral("some pc game"));

        // The back button returns to Games (id 1) and hides the connection page's parts.
        page->backButton()->click();
        QCOMPARE(window.navGroup()->checkedId(), 1);
        QVERIFY(!named(&window, "QuorlixConnLeft")->isVisible());
    }

    // A console game from the games grid: the set-up overlay over the page,
    // then the connect button pressed.
    void consoleGamePressesConnect()
    {
        freshDatabase(nullptr);
        TestWindow window;
        QWidget *overlay = named(&window, "ConsoleConnOverlay");
        QVERIFY(overlay->isHidden());
        signIn(window);
        showAndSettle(window);
        // The spy watches the tap button's clicked signal. It reads 0 straight after openGame and
        // 1 later, so the press happens after a delay, not inside openGame.
        QSignalSpy pressed(window.connectionPageArea()->tapButton(), &QPushButton::clicked);
        window.gameView()->openGame(QStringLiteral("Gran Turismo 7"), QString(),
                                    QStringLiteral("PlayStation 5"));
        QVERIFY(overlay->isVisible());
        QCOMPARE(window.navGroup()->checkedId(), 2);
        QCOMPARE(pressed.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, kConditionWaitMs);
        // With a console game the routing icon is 60 x 58. Opening a PC game next brings it back
        // to 30 x 29 and hides the console overlay.
        QCOMPARE(named(&window, "RoutingPcIcon")->size(), QSize(60, 58));

        // A PC game next hides what the console game left.
        window.gameView()->openGame(QStringLiteral("Some PC Game"), QString());
        QVERIFY(overlay->isHidden());
        QCOMPARE(named(&window, "RoutingPcIcon")->size(), QSize(30, 29));
    }

    void boostDialogOverThePage()
    {
        TestWindow window;
        signIn(window);
        showAndSettle(window);
        window.navigateToPage(2);
        window.connectionPageArea()->showPlatformBoostInfo();
        QWidget *overlay = named(&window, "PlatformBoostOverlay");
        QVERIFY(overlay->isVisible());
        // The boost overlay covers the whole window from (0, 0), and its "got it" button hides it
        // again.
        QCOMPARE(overlay->geometry(), QRect(QPoint(0, 0), window.size()));
        qobject_cast<QPushButton *>(named(&window, "PlatformBoostDialogGotIt"))->click();
        QVERIFY(!overlay->isVisible());
    }

    void promoRefreshFollowsConnectionView_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("byIndex");
        QTest::addColumn<int>("runs");
        // Only navigation by index to Network schedules a promotion refresh. Clicking Network,
        // which shows the landing, and other sections schedule none.
        QTest::newRow("Network by index") << 2 << true << 1;
        QTest::newRow("Network clicked") << 2 << false << 0;
        QTest::newRow("Games by index") << 1 << true << 0;
        QTest::newRow("Home by index") << 0 << true << 0;
    }
    void promoRefreshFollowsConnectionView()
    {
        QFETCH(int, id);
        QFETCH(bool, byIndex);
        QFETCH(int, runs);
        TestWindow window;
        showAndSettle(window);
        QSignalSpy refreshes(window.services().usage, &UsageEvents::promotionRefreshDue);
        if (byIndex)
            window.navigateToPage(id);
        else
            window.navGroup()->button(id)->click();
        QCOMPARE(refreshes.count(), 0); // not before its delay
        if (runs > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(refreshes.count(), runs, kConditionWaitMs);
        } else {
            // Twice the delay is long enough for a scheduled refresh to fire, so a count of 0
            // after it means none was scheduled.
            QTest::qWait(2 * window.intervals().promoRefreshMs);
            QCOMPARE(refreshes.count(), 0);
        }
    }

    void promoRefreshDroppedWithWindow()
    {
        int refreshes = 0;
        int delayMs = 0;
        {
            TestWindow window;
            // The delay is copied out so it can still be used after the window is gone.
            delayMs = window.intervals().promoRefreshMs;
            // The counter is declared outside the block, so the lambda's reference stays valid
            // after the window and its usage service are destroyed.
            connect(window.services().usage, &UsageEvents::promotionRefreshDue,
                    [&refreshes] { ++refreshes; });
            window.navigateToPage(2);
        }
        QTest::qWait(2 * delayMs);
        QCOMPARE(refreshes, 0);
    }

    void badIndexDoesNothing_data()
    {
        QTest::addColumn<int>("index");
        // Valid ids run from 0 to 4. Each of these indexes must leave Setting (3) checked.
        QTest::newRow("negative") << -1;
        QTest::newRow("one past the last") << 5;
        QTest::newRow("far out") << 1000;
    }
    void badIndexDoesNothing()
    {
        QFETCH(int, index);
        TestWindow window;
        showAndSettle(window);
        window.navigateToPage(3);
        window.navigateToPage(index);
        QCOMPARE(window.navGroup()->checkedId(), 3);
    }

    void sectionSwitchSignals()
    {
        // The games area asks for the catalogue when Games opens; the landing
        // takes its banner's backdrop while the banner is out of the way.
        TestWindow window;
        QWidget *banner = named(&window, "ConnectionsLandingBanner");
        showAndSettle(window);
        QSignalSpy games(&window, &MainWindow::gamesSectionOpened);
        // The handler records whether the banner was hidden at the moment the backdrop was
        // requested. The banner must be visible again once the switch is done.
        bool bannerHiddenForBackdrop = false;
        connect(&window, &MainWindow::landingBannerBackdropNeeded,
                [&] { bannerHiddenForBackdrop = banner->isHidden(); });

        window.openGamesPage();
        QCOMPARE(window.navGroup()->checkedId(), 1);
        QCOMPARE(games.count(), 1);
        window.navGroup()->button(2)->click();
        QVERIFY(bannerHiddenForBackdrop);
        QVERIFY(!banner->isHidden());
        auto *backdrop = qobject_cast<QLabel *>(named(&window, "ConnectionsLandingBannerBlurBg"));
        // The backdrop's pixmap is 1300 x 83.
        QCOMPARE(backdrop->pixmap().size(), QSize(1300, 83));
        // Going back to Home by index must not emit gamesSectionOpened a second time.
        window.navigateToPage(0);
        QCOMPARE(games.count(), 1);
    }

    void dashboardTitleFollowsLanguageCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("persian");
        // These rows show that Language::isPersian accepts surrounding spaces, upper case and an
        // underscore, and that an empty code is not Persian.
        QTest::newRow("padded, upper case, underscore") << " FA_ir " << true;
        QTest::newRow("fa") << "fa" << true;
        QTest::newRow("en-US") << "en-US" << false;
        QTest::newRow("empty") << "" << false;
    }
    void dashboardTitleFollowsLanguageCode()
    {
        QFETCH(QString, code);
        QFETCH(bool, persian);
        TestWindow window;
        showAndSettle(window);
        QWidget *frame = named(&window, "WindowFrame");
        auto *title = qobject_cast<QLabel *>(named(&window, "DashboardTitle"));
        // The title adapter is called directly with the flag, without changing the application's
        // language.
        window.titles()->placeDashboardTitle(Language::isPersian(code));
        QCOMPARE(title->text(), persian ? QStringLiteral("داشبورد") : QStringLiteral("Dashboard"));
        // Absolute: the Persian word is drawn right-to-left, which would
        // mirror a plain right back to the left.
        QCOMPARE(title->alignment() & Qt::AlignHorizontal_Mask,
                 (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
        QCOMPARE(title->y(), 95);
        if (persian) {
            QCOMPARE(title->height(), 40);
            // In Persian the title is 40 px high and its right edge sits 120 px from the frame's
            // right edge.
            QCOMPARE(frame->width() - (title->x() + title->width()), 120);
        } else {
            QCOMPARE(title->x(), 120);
        }
    }

    void dashboardTitlePlacedAgainWhenLoopStarts()
    {
        setLanguage(QStringLiteral("fa-IR"));
        TestWindow window;
        QWidget *title = named(&window, "DashboardTitle");
        window.show();
        // The title is moved to (0, 0) after show but before exposure, so only the placement that
        // runs when the event loop starts can put it back at y 95 and 120 px from the frame's
        // right edge.
        title->move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        QCOMPARE(title->y(), 95);
        QCOMPARE(title->x(), named(&window, "WindowFrame")->width() - 120 - title->width());
    }

    void titlesOtherThanDashboardTranslatedOnce()
    {
        // A catalogue that marks every window text, so a lookup shows.
        struct Marking : QTranslator
        {
            // An empty result from a QTranslator counts as "no translation", so only texts in the
            // MainWindow context get the ~ mark.
            QString translate(const char *context, const char *source, const char *, int) const override
            {
                return QLatin1String(context) == QLatin1String("MainWindow") ? QStringLiteral("~") + source
                                                                             : QString();
            }
        };
        const char *const names[] = {"GamesTitle", "ProfileTitle", "ConnectionsLandingTitle"};
        Marking marking;
        {
            // The marking catalogue is installed only while the window is built, so a mark on a
            // title shows it was translated at construction.
            QCoreApplication::installTranslator(&marking);
            TestWindow window;
            QCoreApplication::removeTranslator(&marking);
            for (const char *name : names)
                QVERIFY2(qobject_cast<QLabel *>(named(&window, name))->text().startsWith(u'~'), name);
        }
        TestWindow window;
        // This time it is installed only around the switch to Persian. No mark on these titles
        // shows they are not looked up again on a language switch.
        QCoreApplication::installTranslator(&marking);
        setLanguage(QStringLiteral("fa-IR"));
        QCoreApplication::removeTranslator(&marking);
        for (const char *name : names) {
            auto *title = qobject_cast<QLabel *>(named(&window, name));
            QVERIFY2(!title->text().startsWith(u'~'), name);
            // Not mirrored; a page under the side navigation's Persian place
            // moves left with its title, the Profile page as its neighbours.
            QCOMPARE(title->pos(), QPoint(20, 94));
        }
        QCOMPARE(named(&window, "GamesSectionWrap")->x(), 20);
        QCOMPARE(named(&window, "ProfileLeftSection")->x(), 20);
        QCOMPARE(named(&window, "ProfileLogoutButton")->x(), 20);
        // The right settings card moves from 780 in English to 680 in Persian, the same 100 px
        // shift.
        QCOMPARE(named(&window, "SettingsRightSectionCard")->x(), 680);
        // Back in English everything is where it was built.
        setLanguage(QStringLiteral("en-US"));
        QCOMPARE(named(&window, "GamesTitle")->pos(), QPoint(120, 94));
        QCOMPARE(named(&window, "GamesSectionWrap")->x(), 120);
        QCOMPARE(named(&window, "SettingsRightSectionCard")->x(), 780);
        QCOMPARE(named(&window, "ProfileLeftSection")->x(), 120);
        QCOMPARE(named(&window, "ProfileLogoutButton")->x(), 120);
    }

    void landingLinksOpenGames_data()
    {
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("Add") << false;
        QTest::newRow("Tutorial link") << true;
    }
    void landingLinksOpenGames()
    {
        QFETCH(bool, viaLink);
        TestWindow window;
        showAndSettle(window);
        signIn(window);
        window.navGroup()->button(2)->click();
        QSignalSpy games(&window, &MainWindow::gamesSectionOpened);
        if (viaLink) {
            auto *guide = qobject_cast<QLabel *>(named(&window, "ConnectionsLandingEmptyGuide"));
            // The guide's link signal is emitted directly with the "tutorial" link, with no click
            // on the label.
            emit guide->linkActivated(QStringLiteral("tutorial"));
        } else {
            QTest::mouseClick(qobject_cast<QPushButton *>(named(&window, "ConnectionsLandingAddBtn")),
                              Qt::LeftButton);
        }
        QCOMPARE(window.navGroup()->checkedId(), 1);
        QCOMPARE(games.count(), 1);
        // Games' title must be shown and every landing part hidden after either route.
        QVERIFY(!named(&window, "GamesTitle")->isHidden());
        for (const char *name :
             {"ConnectionsLandingTitle", "ConnectionsLandingBanner", "ConnectionsLandingBody"})
            QVERIFY2(named(&window, name)->isHidden(), name);
    }

    void settingsSectionInTheWindow()
    {
        freshDatabase(nullptr);
        TestWindow window;
        // On a fresh database, construction must write each of these settings keys.
        const char *const keys[] = {"settings/toggle_launch_on_windows_startup",
                                    "settings/toggle_minimize_to_tray_on_close",
                                    "settings/toggle_notify_connection_start",
                                    "settings/toggle_notify_server_unavailable",
                                    "settings/toggle_realtime_optimization",
                                    "settings/toggle_smart_optimization",
                                    "settings/toggle_use_dual_routes",
                                    "settings/toggle_hardware_data_monitoring",
                                    "settings/toggle_shortcut_restart_all_connections",
                                    "settings/route_accuracy_level",
                                    "settings/route_analysis_protocol",
                                    "settings/ip_version_for_route_analysis",
                                    "settings/packet_redirection_method"};
        for (const char *key : keys)
            QVERIFY2(DatabaseManager::instance()->tryGetMetadata(QLatin1String(key)), key);
        // Home is the starting section, so every settings card and the reset button start hidden.
        for (const char *card : {"SettingsPreferencesCard", "SettingsLeftSectionCard",
                                 "SettingsRightSectionCard", "SettingsBottomLeftSectionCard",
                                 "SettingsBottomRightSectionCard", "SettingsResetDefaultButton"})
            QVERIFY2(named(&window, card)->isHidden(), card);

        // The page is as tall as the Optimization card plus the space above and below it.
        window.pageStack()->showFor(3);
        QCOMPARE(named(&window, "WindowFrame")->minimumHeight(),
                 named(&window, "SettingsBottomLeftSectionCard")->height() + 528);

        // The cards keep the language they were built in.
        setLanguage(QStringLiteral("fa-IR"));
        QCOMPARE(qobject_cast<QLabel *>(named(&window, "SettingsBottomLeftSectionTitle"))->text(),
                 QStringLiteral("Optimization"));

        // Choosing option 4 of the route protocol select stores "UDP/TCP" under its key.
        window.settingsSection()->chooseSelect(SettingsSection::RouteProtocol, 4);
        QString value;
        QVERIFY(DatabaseManager::instance()->tryGetMetadata(
            QStringLiteral("settings/route_analysis_protocol"), &value));
        QCOMPARE(value, QStringLiteral("UDP/TCP"));
        // Resetting the preferences also puts the application's language back to en-US.
        window.settingsSection()->resetPreferences();
        QCOMPARE(TranslationManager::instance()->currentLanguage(), QStringLiteral("en-US"));
    }

    void windowControls()
    {
        // The version gate takes the window buttons away and gives them back.
        TestWindow window;
        showAndSettle(window);
        auto *minimize = qobject_cast<QPushButton *>(named(&window, "WindowMinimizeButton"));
        auto *close = qobject_cast<QPushButton *>(named(&window, "WindowCloseButton"));
        // Disabling the window buttons hides them too, and enabling them shows them again.
        window.windowButtons()->setEnabled(false);
        for (QPushButton *button : {minimize, close}) {
            QVERIFY(!button->isEnabled());
            QVERIFY(button->isHidden());
        }
        window.windowButtons()->setEnabled(true);
        for (QPushButton *button : {minimize, close}) {
            QVERIFY(button->isEnabled());
            QVERIFY(!button->isHidden());
        }
    }

    void contentHeights_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("frameMin");
        QTest::addColumn<int>("frameMax");
        // 16777215 is Qt's largest widget size, so that maximum means no cap. Only Games pins the
        // frame to 810. Home and Setting require their content heights as minimums.
        QTest::newRow("Home scrolls to its content") << 0 << 1794 << 16777215;
        QTest::newRow("Games is one screen") << 1 << 810 << 810;
        QTest::newRow("Network is one screen") << 2 << 810 << 16777215;
        QTest::newRow("Setting scrolls to its content") << 3 << 928 << 16777215;
        QTest::newRow("Profile is one screen") << 4 << 810 << 16777215;
    }
    void contentHeights()
    {
        QFETCH(int, id);
        QFETCH(int, frameMin);
        QFETCH(int, frameMax);
        TestWindow window;
        QWidget *frame = named(&window, "WindowFrame");
        // The home page reaches 494 px below the metrics strip.
        QCOMPARE(frame->minimumHeight(), named(&window, "BottomBreakerSection")->y() + 494);

        // The stack switch as the navigation runs it, with the content heights
        // of a full page (metrics strip at 1300, lower settings card 400 high).
        auto *stack = qobject_cast<QStackedWidget *>(window.connectionPage()->parentWidget());
        frame->setMaximumHeight(810); // as Games left it: every row must undo or keep it
        // 1794 is 1300 + 494 for Home, and 928 is 400 + 528 for Setting, matching the heights
        // named above.
        window.pageStack()->setContentHeights(1794, 928);
        window.pageStack()->showFor(id);
        QCOMPARE(frame->minimumHeight(), frameMin);
        QCOMPARE(frame->maximumHeight(), frameMax);
        QCOMPARE(stack->currentWidget() == window.connectionPage(), id == 2);
    }

    // A section the user switches to opens at its top; navigation by the
    // program, or a click on the section already shown, keeps the place.
    void scrollPlaceAcrossSections_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<bool>("atTop");
        QTest::newRow("Setting scrolled, Home clicked") << 3 << 0 << true << true;
        QTest::newRow("Home scrolled, Setting clicked") << 0 << 3 << true << true;
        QTest::newRow("Home scrolled, Home clicked again") << 0 << 0 << true << false;
        QTest::newRow("Home scrolled, Home by index") << 0 << 0 << false << false;
    }
    void scrollPlaceAcrossSections()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(bool, byUser);
        QFETCH(bool, atTop);
        TestWindow window;
        signIn(window);
        showAndSettle(window);
        QScrollBar *bar = window.pageStack()->scrollArea()->verticalScrollBar();
        window.navGroup()->button(from)->click();
        // The test waits until the page can scroll past 300 px, so setValue(300) is not clamped.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 300, kConditionWaitMs);
        bar->setValue(300);

        if (byUser)
            window.navGroup()->button(to)->click();
        else
            window.navigateToPage(to);
        // processEvents lets any queued scroll reset run before the bar's value is read.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), atTop ? 0 : 300);
    }

    void sideColumnHiddenWhileSignInShows()
    {
        TestWindow window;
        showAndSettle(window);
        QWidget *column = named(&window, "HeaderNavDots");
        QWidget *logo = named(&window, "FixedMiniLogo");
        QWidget *line = named(&window, "FixedMiniLogoLine");
        // While the sign-in page shows, the column, the logo and its line are hidden.
        QTRY_VERIFY_WITH_TIMEOUT(column->isHidden(), kConditionWaitMs);
        QVERIFY(logo->isHidden());
        QVERIFY(line->isHidden());

        window.authPage()->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!column->isHidden(), kConditionWaitMs);
        QVERIFY(!logo->isHidden());
        QVERIFY(!line->isHidden());

        window.authPage()->show();
        QTRY_VERIFY_WITH_TIMEOUT(column->isHidden(), kConditionWaitMs);

        // Signing in while the busy overlay is up keeps the column away.
        window.busyOverlay()->showMessage(QStringLiteral("Installing update..."));
        window.authPage()->hide();
        QTest::qWait(50);
        QVERIFY(column->isHidden());
        window.busyOverlay()->hide();
        // After the overlay is hidden, syncSideNavVisibility is called directly to evaluate the
        // column again.
        window.syncSideNavVisibility();
        QVERIFY(!column->isHidden());
    }

    void hoverPartners()
    {
        TestWindow window;
        showAndSettle(window);
        auto *hit = new QPushButton(&window);
        auto *partner = new QWidget(&window);
        partner->hide();
        // The partner is linked to the button under a key, and the window is installed as the
        // button's event filter, so Enter and Leave on the button reach the window's handling.
        HoverPartner::set(hit, HoverPartner::kGamesFavOverlay, partner);
        hit->installEventFilter(&window);

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(hit, &enter);
        QVERIFY(!partner->isHidden());
        // A Leave onto the partner itself keeps it (the heart over a tile):
        // this pointer leaves for somewhere else.
        QCursor::setPos(window.mapToGlobal(QPoint(window.width() - 2, window.height() - 2)));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(hit, &leave);
        QVERIFY(partner->isHidden());

        // A partner deleted before the pointer arrives is skipped.
        delete partner;
        QApplication::sendEvent(hit, &enter);
        QApplication::sendEvent(hit, &leave);

        // A bare address in the property is never trusted.
        auto *other = new QWidget(&window);
        other->hide();
        // A raw address stored as an integer under another key must not make Enter show that
        // widget.
        hit->setProperty(HoverPartner::kHomeFavClose, QVariant::fromValue<quint64>(quintptr(other)));
        QApplication::sendEvent(hit, &enter);
        QVERIFY(other->isHidden());
    }

    void windowButtons()
    {
        TestWindow window;
        showAndSettle(window);
        auto *minimize = qobject_cast<QPushButton *>(named(&window, "WindowMinimizeButton"));
        auto *close = qobject_cast<QPushButton *>(named(&window, "WindowCloseButton"));
        QVERIFY(minimize && close);
        QCOMPARE(minimize->parentWidget(), window.header());
        QCOMPARE(minimize->size(), QSize(54, 54));
        QCOMPARE(close->focusPolicy(), Qt::NoFocus);
        // Minimizing is asynchronous on some platforms, so the state is polled. showNormal
        // restores the window before the close button is tried.
        minimize->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.windowState().testFlag(Qt::WindowMinimized), kConditionWaitMs);
        window.showNormal();
        // The close button goes through the same delayed close: the overlay first, then the window
        // hides.
        close->click();
        QVERIFY(window.busyOverlay()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kConditionWaitMs);
    }

    void tintKeepsAlpha()
    {
        QImage source(4, 4, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        // The opaque pixel must become exactly the tint colour. The half-transparent pixel keeps
        // alpha 128, and the transparent corner stays at alpha 0.
        source.setPixelColor(1, 1, QColor(10, 20, 30, 255));
        source.setPixelColor(2, 2, QColor(200, 100, 0, 128));
        const QImage tinted = tintPixmap(QPixmap::fromImage(source), QColor("#FA8207")).toImage();
        QCOMPARE(tinted.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(tinted.pixelColor(1, 1), QColor("#FA8207"));
        QCOMPARE(tinted.pixelColor(2, 2).alpha(), 128);
        // A missing image gives back the plain icon rather than nothing.
        QVERIFY(
            tintedIcon(QStringLiteral(":/no/such.png"), QSize(24, 24), Qt::white).availableSizes().isEmpty());
    }

    // The search bar leads the header row, then a 16 px gap, the promotion
    // pill and a 306 px gap. They keep their widths until the first
    // evaluation runs; signed out, it collapses them and leaves the pill hidden.
    void headerSearchAndPromoRow()
    {
        TestWindow window;
        QHBoxLayout *row = qobject_cast<QHBoxLayout *>(window.header()->layout());
        QVERIFY(row);
        QWidget *bar = named(&window, "HeaderSearchBar");
        QWidget *pill = named(&window, "HeaderSignUpCta");
        // The row holds the search bar, then the leading spacer, the pill and the trailing spacer,
        // in that order.
        const int at = row->indexOf(bar);
        QVERIFY(at >= 0);
        QCOMPARE(row->itemAt(at + 2)->widget(), pill);
        QSpacerItem *leading = row->itemAt(at + 1)->spacerItem();
        QSpacerItem *trailing = row->itemAt(at + 3)->spacerItem();
        QVERIFY(leading && trailing);
        QCOMPARE(leading->sizeHint().width(), 16);
        QCOMPARE(trailing->sizeHint().width(), 306);
        QVERIFY(pill->isHidden());

        // A press anywhere on the pill, its label included, lands on the hit button.
        auto *label = qobject_cast<QLabel *>(named(&window, "HeaderSignUpCtaLabel"));
        QCOMPARE(label->text(), QStringLiteral("Sign Up Now"));
        // childAt returns the hit button both at the label's centre and near the pill's corner, so
        // the button lies over the whole pill.
        QCOMPARE(pill->childAt(label->geometry().center()), named(&window, "HeaderSignUpCtaHit"));
        QCOMPARE(pill->childAt(QPoint(2, 2)), named(&window, "HeaderSignUpCtaHit"));

        // Once the first promotion evaluation runs, both spacers shrink to 0 and the pill stays
        // hidden.
        QTRY_COMPARE_WITH_TIMEOUT(leading->sizeHint().width(), 0, kConditionWaitMs);
        QCOMPARE(trailing->sizeHint().width(), 0);
        QVERIFY(pill->isHidden());

        // Signed out, the pill's click asks for the sign-in page.
        window.authPage()->hide();
        // With the sign-in page hidden, clicking the pill shows it again over the whole window.
        qobject_cast<QPushButton *>(named(&window, "HeaderSignUpCtaHit"))->click();
        QVERIFY(!window.authPage()->isHidden());
        QCOMPARE(window.authPage()->geometry(), window.rect());
    }

    // The search bar and the promotion pill follow the header spacer; the
    // bell, the account pill and the window buttons sit at fixed places on
    // the band. Nothing may cover a part of the bar, in either language, with
    // the pill shown or not (the Persian edit and glass once lay under the
    // bell and the account pill).
    void headerRowKeepsClearOfTheFixedButtons_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("promo");
        QTest::newRow("English") << "en-US" << false;
        QTest::newRow("Persian") << "fa-IR" << false;
        QTest::newRow("English with the pill") << "en-US" << true;
        QTest::newRow("Persian with the pill") << "fa-IR" << true;
    }

    void headerRowKeepsClearOfTheFixedButtons()
    {
        QFETCH(QString, language);
        QFETCH(bool, promo);
        setLanguage(language);
        TestWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first promotion evaluation collapses the gaps; then the pill as asked.
        QTRY_COMPARE_WITH_TIMEOUT(
            qobject_cast<QHBoxLayout *>(window.header()->layout())
                ->itemAt(window.header()->layout()->indexOf(named(&window, "HeaderSearchBar")) + 1)
                ->sizeHint()
                .width(),
            0, kConditionWaitMs);
        // The pill and its spacing are then turned on or off as the row asks.
        window.promoPill()->setHeaderPromoSpacing(promo);
        window.authPage()->hide(); // signed out, the sign-in page covers the window
        // Switching away and back forces a relayout in the row's language. activate() then applies
        // the header layout at once.
        setLanguage(QStringLiteral("en-US"));
        setLanguage(language);
        window.header()->layout()->activate();

        QWidget *header = window.header();
        // area maps a widget's origin into header coordinates, so parts nested at different depths
        // are compared in one space.
        const auto area = [header](QWidget *w) { return QRect(w->mapTo(header, QPoint(0, 0)), w->size()); };
        QWidget *bar = named(&window, "HeaderSearchBar");
        QList<QWidget *> row{bar};
        if (promo)
            row << named(&window, "HeaderSignUpCta");
        for (QWidget *part : row) {
            QVERIFY(part->isVisible());
            // Each part must lie within the header and must not intersect the bell, the account
            // pill or either window button.
            QVERIFY2(header->rect().contains(area(part)), part->objectName().toLatin1());
            for (const char *fixed :
                 {"NotifBellButton", "AccountPill", "WindowMinimizeButton", "WindowCloseButton"}) {
                QWidget *other = named(&window, fixed);
                const QRect at = area(part);
                QVERIFY2(!at.intersects(area(other)), qPrintable(QStringLiteral("%1 at x %2..%3 overlaps %4")
                                                                     .arg(part->objectName())
                                                                     .arg(at.left())
                                                                     .arg(at.right())
                                                                     .arg(QLatin1String(fixed))));
            }
        }
        // Each part of the bar is what a press at its ends and middle reaches.
        auto *search = bar->findChild<QLineEdit *>();
        // For the edit, the arrow and the label, points 2 px inside the corners and at the centre
        // must reach that part or one of its descendants.
        for (QWidget *part : {static_cast<QWidget *>(search), named(&window, "HeaderSearchArrow"),
                              static_cast<QWidget *>(bar->findChild<QLabel *>())}) {
            const QRect r = part->rect().adjusted(2, 2, -2, -2);
            for (const QPoint p : {r.topLeft(), r.center(), r.bottomRight()}) {
                QWidget *top = window.childAt(part->mapTo(&window, p));
                QVERIFY2(top == part || part->isAncestorOf(top),
                         qPrintable(QStringLiteral("%1 is covered by %2")
                                        .arg(part->metaObject()->className(),
                                             top ? top->objectName() : QStringLiteral("nothing"))));
            }
        }
        setLanguage(QStringLiteral("en-US"));
    }

    // Texts that go through the client's catalogue follow a language change
    // made while the window is open: the stand-ins the account pill shows
    // with nobody signed in, and the favourites strip's heading.
    void accountPillAndFavouritesHeadingFollowLanguage()
    {
        const QString appFolder = qEnvironmentVariable("QUORLIX_BINARY_DIR") + QStringLiteral("/app");
        QVERIFY2(QFile::exists(appFolder + QStringLiteral("/translations/app/quorlix_fa.qm")),
                 "the client's catalogue was not built beside the executable");
        TranslationManager::instance()->setTranslationFolders(appFolder, QString());
        setLanguage(QStringLiteral("en-US"));
        TestWindow window;
        auto *name = qobject_cast<QLabel *>(named(&window, "HeaderUserName"));
        auto *email = qobject_cast<QLabel *>(named(&window, "HeaderUserEmail"));
        auto *heading = qobject_cast<QLabel *>(named(&window, "HomeFavTitle"));
        QVERIFY(name && email && heading);
        QTRY_COMPARE_WITH_TIMEOUT(name->text(), QStringLiteral("Account"), kConditionWaitMs);
        QCOMPARE(email->text(), QStringLiteral("Not signed in"));
        QCOMPARE(heading->text(), QStringLiteral("Favorite games"));

        setLanguage(QStringLiteral("fa-IR"));
        // With the catalogue in place, the account pill's name and email lines and the favourites
        // heading switch to the Persian texts.
        QCOMPARE(name->text(), QString::fromUtf8("حساب کاربری"));
        QCOMPARE(email->text(), QString::fromUtf8("وارد نشده\u200cاید"));
        QCOMPARE(heading->text(), QString::fromUtf8("بازی\u200cهای مورد علاقه"));
        const auto shownAt = [heading] {
            // visualAlignment resolves the label's alignment against its layout direction, giving
            // the side it really shows on: right in Persian, left in English.
            return QStyle::visualAlignment(heading->layoutDirection(), heading->alignment()) &
                   (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
        };
        QCOMPARE(shownAt(), Qt::AlignRight);

        setLanguage(QStringLiteral("en-US"));
        QCOMPARE(name->text(), QStringLiteral("Account"));
        QCOMPARE(email->text(), QStringLiteral("Not signed in"));
        QCOMPARE(heading->text(), QStringLiteral("Favorite games"));
        QCOMPARE(shownAt(), Qt::AlignLeft);
        // The translation folders are reset here, at the end of the test.
        TranslationManager::instance()->setTranslationFolders(QString(), QString());
    }

    // Built in Persian, the bar is mirrored before the window first shows,
    // and the window goes cleanly in either language.
    void headerSearchFollowsLanguage()
    {
        setLanguage(QStringLiteral("fa-IR"));
        {
            TestWindow window;
            QLineEdit *edit = named(&window, "HeaderSearchBar")->findChild<QLineEdit *>();
            QCOMPARE(edit->placeholderText(), QStringLiteral("جستجو"));
            // Built in Persian, the bar's margins are 10, 12, 20, 12 before the window is first
            // shown.
            QCOMPARE(named(&window, "HeaderSearchBar")->layout()->contentsMargins(),
                     QMargins(10, 12, 20, 12));
            setLanguage(QStringLiteral("en-US"));
            QCOMPARE(edit->placeholderText(), QStringLiteral("Search"));
            // The inner window is destroyed while Persian is active. The second window is then
            // built in English and must show the English placeholder.
            setLanguage(QStringLiteral("fa-IR"));
        }
        setLanguage(QStringLiteral("en-US"));
        TestWindow english;
        QCOMPARE(named(&english, "HeaderSearchBar")->findChild<QLineEdit *>()->placeholderText(),
                 QStringLiteral("Search"));
    }
};

// QTEST_MAIN creates the QApplication and runs every test slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
