/*
 * Tests the server region page that opens over the connection view and the route settings panel,
 * on a real window built over a fake tunnel engine. Each test builds a TestWindow, calls
 * openConnectionPage, then drives the widgets by object name through clicks and emitted signals.
 * It checks visibility, geometry, label texts and what SettingsManager and QSettings hold
 * afterwards. init gives every test a database in a new folder, so servers cached by one test
 * never reach the next.
 */
#include "app/ClientComposition.h"
#include "connection/RelayChoice.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/PainterWarnings.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/RouteSettings.h"
#include "ui/pages/servers/ServerPicker.h"
#include "ui/pages/servers/ServerRegionPage.h"
#include "ui/pages/signin/AuthPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>

namespace {

// A window under test whose services are built over a freshly reset fake tunnel engine, with its
// pages built in the constructor.
class TestWindow : public WindowUnderTest
{
public:
    // freshEngine is evaluated as an argument of createClientServices, so the fake engine is reset
    // before the services receive its api.
    TestWindow() : WindowUnderTest(createClientServices(WindowIntervals(), freshEngine()), WindowIntervals())
    {
        buildPages(); // the tests reach into the pages at once
    }

private:
    // Static, because it runs in the base-class initializer before this object exists.
    static TunnelEngineApi freshEngine()
    {
        FakeTunnelEngine::reset();
        return FakeTunnelEngine::api();
    }
};

// allShown and allHidden take a reference to an array of exactly four names, so each of these
// arrays must keep four entries.
const char *const kConnectionParts[] = {"QuorlixConnLeft", "QuorlixConnRightScroll", "QuorlixConnRight",
                                        "QuorlixConnHeader"};
const char *const kRegionParts[] = {"ServerRegionBack", "ServerRegionPageTitle", "ServerRegionLeftPanel",
                                    "ServerRegionRightPanel"};

// Looks a widget up by object name anywhere below root. It returns null when no widget of type T
// has that name, and T defaults to QWidget so visibility checks need no template argument.
template <typename T = QWidget> T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1String(name));
}

// True only when each part is visible, which also needs every ancestor to be shown; a single
// hidden part makes it false.
bool allShown(QWidget *root, const char *const (&names)[4])
{
    for (const char *name : names) {
        if (!named(root, name)->isVisible())
            return false;
    }
    return true;
}

// Tests isHidden rather than !isVisible, so a part counts only if it is hidden itself; a part left
// shown under a hidden parent fails this check.
bool allHidden(QWidget *root, const char *const (&names)[4])
{
    for (const char *name : names) {
        if (!named(root, name)->isHidden())
            return false;
    }
    return true;
}

// Matches on the srvRegionName property rather than the shown text, and returns null when no row
// carries that name.
QPushButton *regionRow(WindowUnderTest &window, const QString &englishName)
{
    for (QPushButton *row : window.serverRegionPage()->pickerWidgets().regionRows) {
        if (row->property("srvRegionName").toString() == englishName)
            return row;
    }
    return nullptr;
}

// The point is local to target, so the same point works wherever the widget sits in the window.
void click(QWidget *target, const QPoint &at)
{
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
}

// These are indices into the buttons array of routeCountersFollowTheArrows, so their order must
// stay tcpUp, tcpDown, udpUp, udpDown.
enum Arrow { TcpUp, TcpDown, UdpUp, UdpDown };

} // namespace

class TestServerRegionWindow : public QObject
{
    Q_OBJECT

    int m_dbFolder = 0;

    // Each call opens the database in a new folder (the first call uses db1, the next db2), so no
    // test sees rows an earlier one wrote. A non-empty windowSize is stored as metadata before any
    // window is built, in the form "(1080 x 608)" used by the small-window test.
    void freshDatabase(const QString &windowSize = QString())
    {
        QVERIFY(WindowFixture::openDatabase(QStringLiteral("db%1").arg(++m_dbFolder)));
        if (!windowSize.isEmpty())
            DatabaseManager::instance()->setMetadata(QStringLiteral("settings/window_size"), windowSize);
    }

    // The connection page of an opened game, shown.
    static void openConnectionPage(WindowUnderTest &window)
    {
        // The sign-in page is hidden so it does not cover the connection view. The window must be
        // exposed before the isVisible checks can pass, and allShown then confirms that page index
        // 2 is the connection view.
        window.authPage()->hide();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.navigateToPage(2);
        // Lets the events queued by the navigation run before the visibility check.
        QCoreApplication::processEvents();
        QVERIFY(allShown(&window, kConnectionParts));
    }

private slots:
    void initTestCase() { WindowFixture::useClientNames(); }
    void init()
    {
        // Runs before every test: a painter warning fails the test, and the database starts empty.
        TestSupport::failOnPainterWarnings();
        freshDatabase();
    }

    // The region page replaces the connection view in the same window rather than opening one of
    // its own, and it goes away with that view.
    void cardOpensTheRegionPageInPlace()
    {
        TestWindow window;
        // Built hidden, whatever the navigation does.
        QVERIFY(allHidden(&window, kRegionParts));
        openConnectionPage(window);
        QVERIFY(allHidden(&window, kRegionParts));
        // Clicking the card swaps the two sets of parts: the region parts become visible and the
        // connection parts hidden.
        window.connectionPageArea()->regionClickArea()->click();
        QVERIFY(allShown(&window, kRegionParts));
        QVERIFY(allHidden(&window, kConnectionParts));
        // The left panel spans x 120 to 1085 and the right panel x 1105 to 1420, so the two panels
        // are 20 pixels apart.
        QCOMPARE(named(&window, "ServerRegionLeftPanel")->geometry(), QRect(120, 180, 965, 610));
        QCOMPARE(named(&window, "ServerRegionRightPanel")->geometry(), QRect(1105, 180, 315, 610));
        QCOMPARE(named<QLabel>(&window, "ServerRegionPageTitle")->text(), QStringLiteral("Server region"));
        named<QPushButton>(&window, "ServerRegionBack")->click();
        QVERIFY(allHidden(&window, kRegionParts));
        QVERIFY(allShown(&window, kConnectionParts));
        // Leaving the connection view hides the page with it.
        window.connectionPageArea()->regionClickArea()->click();
        // Navigating away while the region page is open must hide the page as well.
        window.navigateToPage(0);
        QVERIFY(allHidden(&window, kRegionParts));
    }

    // Opening and closing keeps the view, the search text and an open list.
    void reopeningKeepsThePickersState()
    {
        // Two cached relays, in Central Asia and East Asia, give the search something to match and
        // something to leave out.
        DatabaseManager::instance()->replaceServersCache(
            {QVariantMap{
                 {"id", "a1"}, {"name", "Almaty 1"}, {"region", "Central Asia"}, {"status", "active"}},
             QVariantMap{{"id", "t1"}, {"name", "Tokyo 1"}, {"region", "East Asia"}, {"status", "active"}}});
        TestWindow window;
        openConnectionPage(window);
        window.connectionPageArea()->regionClickArea()->click();
        // Picks the automatic view before typing, so the test can check that both the view and the
        // text survive a close and reopen.
        named<QPushButton>(&window, "SrvAutoClick")->click();
        auto *edit = named<QLineEdit>(&window, "SrvSearchEdit");
        edit->setText(QStringLiteral("asia"));
        named<QPushButton>(&window, "ServerRegionBack")->click();
        // This time the page is reopened through the signal itself rather than the card's click
        // area.
        emit window.connectionPageArea()->serverRegionClicked();
        QVERIFY(!window.serverPicker()->isManual());
        QCOMPARE(edit->text(), QStringLiteral("asia"));
        // After reopening, the kept text "asia" still filters the rows: Central Asia is shown
        // while the Asia row stays hidden.
        QVERIFY(regionRow(window, "Central Asia")->isVisible());
        QVERIFY(regionRow(window, "Asia")->isHidden());

        // In the manual view the search text leads to the servers list, and that list is what a
        // reopen must bring back.
        named<QPushButton>(&window, "SrvManualClick")->click();
        edit->setText(QStringLiteral("tokyo"));
        // Closes through the page's signal instead of the Back button, so both ways of closing are
        // covered.
        emit window.serverRegionPage()->backClicked();
        emit window.connectionPageArea()->serverRegionClicked();
        QVERIFY(named(&window, "SrvServersPage")->isVisible());
        QCOMPARE(edit->text(), QStringLiteral("tokyo"));
        // The search results' way back: to the regions, the field cleared.
        window.serverPicker()->leaveServerSearch();
        QVERIFY(named(&window, "SrvServersPage")->isHidden());
        QVERIFY(edit->text().isEmpty());
        QVERIFY(regionRow(window, "East Asia")->isVisible());
    }

    void pickFillsTheCardAndClosesThePage()
    {
        // Frankfurt has an address and a port of 0. Istanbul has neither, and it is not the relay
        // this test picks.
        DatabaseManager::instance()->replaceServersCache(
            {QVariantMap{{"id", "eu-fra-1"},
                         {"name", "Frankfurt 1"},
                         {"ip_address", "127.0.0.11"},
                         {"port", 0},
                         {"region", "Europe"},
                         {"country_code", "DE"},
                         {"status", "active"}},
             QVariantMap{{"id", "as-1"}, {"name", "Istanbul 1"}, {"region", "Asia"}, {"status", "active"}}});
        // The stored mode starts as true, so the check after the pick proves that the pick itself
        // turned it to false.
        SettingsManager::instance()->setConnectionMode(true);
        TestWindow window;
        openConnectionPage(window);
        window.connectionPageArea()->regionClickArea()->click();
        // The regions of the cached relays only.
        QVERIFY(regionRow(window, "Europe")->isVisible());
        QVERIFY(regionRow(window, "Africa")->isHidden());
        regionRow(window, "Europe")->click();
        // findChild returns the first row with this name; Europe holds only Frankfurt 1 among the
        // cached relays.
        auto *row = named<QPushButton>(&window, "SrvServerRow");
        QVERIFY(row);
        row->click();

        // The pick stores the relay's address and a port of 50000, even though the cache held 0
        // for it.
        QVERIFY(!SettingsManager::instance()->connectionMode());
        QCOMPARE(SettingsManager::instance()->serverIp(), QStringLiteral("127.0.0.11"));
        QCOMPARE(SettingsManager::instance()->serverPort(), 50000);
        // A default-constructed QSettings reads the store under the application's organisation and
        // name.
        QSettings settings;
        QCOMPARE(settings.value("server/key").toString(), QStringLiteral("eu-fra-1"));
        QCOMPARE(settings.value("server/name").toString(), QStringLiteral("Frankfurt 1"));
        QCOMPARE(settings.value("server/country_code").toString(), QStringLiteral("DE"));

        ConnectionPage *page = window.connectionPageArea();
        QCOMPARE(page->regionValue()->text(), QStringLiteral("Frankfurt 1"));
        QCOMPARE(page->regionMode()->text(), QStringLiteral("Manual"));
        // The flag pixmap comes from the relay's country code, DE.
        QVERIFY(!page->regionFlag()->pixmap().isNull());
        QVERIFY(allHidden(&window, kRegionParts));
        QVERIFY(allShown(&window, kConnectionParts));
    }

    // After a pick by hand, "Automatic server" goes back to the automatic
    // choice: stored, and shown on the card as "Auto" with the chosen relay.
    void automaticCardReturnsToTheAutomaticChoice()
    {
        // Both relays share region, port 50001 and country NL, and differ only in id, name and
        // address.
        const auto europe = [](const char *id, const char *name, const char *address) {
            return QVariantMap{{"id", id},          {"name", name},       {"ip_address", address},
                               {"port", 50001},     {"region", "Europe"}, {"country_code", "NL"},
                               {"status", "active"}};
        };
        DatabaseManager::instance()->replaceServersCache({europe("eu-fra-1", "Frankfurt 1", "127.0.0.11"),
                                                          europe("eu-ams-1", "Amsterdam 1", "127.0.0.12")});
        QFile pings(RelayChoice::serverPingsPath());
        // The folder may not exist yet in a fresh database setup, so it is created before the file
        // is written.
        QVERIFY(QDir().mkpath(QFileInfo(pings).absolutePath()));
        QVERIFY(pings.open(QIODevice::WriteOnly));
        pings.write(R"({"servers":{"eu-fra-1":{"ping":70},"eu-ams-1":{"ping":30}}})");
        pings.close();
        TestWindow window;
        openConnectionPage(window);
        ConnectionPage *page = window.connectionPageArea();
        // Taken while the card still shows the automatic choice, so the test can check that "Auto"
        // returns to the same place after a manual pick.
        const QPoint autoPlace = page->regionMode()->pos();

        page->regionClickArea()->click();
        regionRow(window, "Europe")->click();
        named<QPushButton>(&window, "SrvServerRow")->click();
        QVERIFY(!SettingsManager::instance()->connectionMode());
        QCOMPARE(page->regionMode()->text(), QStringLiteral("Manual"));

        page->regionClickArea()->click();
        // The Auto card stores the mode and the chosen relay at once, while the Manual card stores
        // nothing.
        named<QPushButton>(&window, "SrvAutoClick")->click();
        QVERIFY(!window.serverPicker()->isManual());
        QVERIFY(SettingsManager::instance()->connectionMode());
        QCOMPARE(SettingsManager::instance()->serverIp(), QStringLiteral("127.0.0.12"));
        QCOMPARE(SettingsManager::instance()->serverPort(), 50001);
        named<QPushButton>(&window, "ServerRegionBack")->click();
        QCOMPARE(page->regionValue()->text(), QStringLiteral("Amsterdam 1"));
        QCOMPARE(page->regionMode()->text(), QStringLiteral("Auto"));
        QCOMPARE(page->regionMode()->pos(), autoPlace);

        // The Manual card only changes the view; the stored mode waits for a pick.
        page->regionClickArea()->click();
        named<QPushButton>(&window, "SrvManualClick")->click();
        QVERIFY(SettingsManager::instance()->connectionMode());
        // The file is removed so that a later test does not choose its relay by these pings.
        QFile::remove(RelayChoice::serverPingsPath());
    }

    // The window starts with tcp 0, udp 1 and one route. Three routes is the ceiling: a fourth tcp
    // up is ignored, and tcp up three times takes the udp route, giving 3, 0, 3. Removing every
    // route still shows one route.
    void routeCountersFollowTheArrows_data()
    {
        QTest::addColumn<QList<int>>("arrows");
        QTest::addColumn<int>("tcp");
        QTest::addColumn<int>("udp");
        QTest::addColumn<int>("routes");
        QTest::newRow("as built") << QList<int>{} << 0 << 1 << 1;
        QTest::newRow("tcp up") << QList<int>{TcpUp} << 1 << 1 << 2;
        QTest::newRow("tcp up twice") << QList<int>{TcpUp, TcpUp} << 2 << 1 << 3;
        QTest::newRow("a udp route turns tcp") << QList<int>{TcpUp, TcpUp, TcpUp} << 3 << 0 << 3;
        QTest::newRow("tcp at most three") << QList<int>{TcpUp, TcpUp, TcpUp, TcpUp} << 3 << 0 << 3;
        QTest::newRow("none left") << QList<int>{UdpDown, TcpDown} << 0 << 0 << 1;
        QTest::newRow("udp at most three") << QList<int>{UdpUp, UdpUp, UdpUp} << 0 << 3 << 3;
        QTest::newRow("a tcp route turns udp") << QList<int>{TcpUp, UdpUp, UdpUp} << 0 << 3 << 3;
        QTest::newRow("three back to two") << QList<int>{TcpUp, TcpUp, TcpDown} << 1 << 1 << 2;
    }
    // The route count decides which route pieces are visible and how tall the right panel is.
    void routeCountersFollowTheArrows()
    {
        QFETCH(QList<int>, arrows);
        QFETCH(int, tcp);
        QFETCH(int, udp);
        QFETCH(int, routes);
        TestWindow window;
        openConnectionPage(window);
        RouteSettings *settings = window.routeSettings();
        QPushButton *buttons[] = {settings->tcpUp(), settings->tcpDown(), settings->udpUp(),
                                  settings->udpDown()};
        // The arrows belong to the overlay panel, so it is opened before any click.
        window.routeSettings()->toggleRouteSettings();
        // (8, 8) lies inside each arrow button, whatever its size.
        for (int arrow : arrows)
            click(buttons[arrow], QPoint(8, 8));
        QCOMPARE(named<QLabel>(&window, "RouteSettingsTcpValue")->text(), QString::number(tcp));
        QCOMPARE(named<QLabel>(&window, "RouteSettingsUdpValue")->text(), QString::number(udp));
        QCOMPARE(named(&window, "RoutingRoute2CenterFrame")->isVisible(), routes >= 2);
        QCOMPARE(named(&window, "RoutingRoute3LatencyMiddlePill")->isVisible(), routes >= 3);
        QCOMPARE(named(&window, "RoutingBackgroundLine")->isVisible(), routes < 2);
        // The right panel is 706 high with three routes and 631 with one or two.
        QCOMPARE(named(&window, "QuorlixConnRight")->height(), routes >= 3 ? 706 : 631);
        // Only after a click does the latency label read "0 ms"; with no clicks the test makes no
        // claim about it.
        if (!arrows.isEmpty())
            QCOMPARE(named<QLabel>(&window, "RoutingLatencyLabel")->text(), QStringLiteral("0 ms"));
        // The panel stays open through the clicks on it.
        QVERIFY(settings->overlay()->isVisible());
    }

    // Opening, staying open and closing of the route settings overlay in the full-size window.
    void routeSettingsPanelOpensAndCloses()
    {
        TestWindow window;
        openConnectionPage(window);
        RouteSettings *settings = window.routeSettings();
        QWidget *overlay = settings->overlay();
        QVERIFY(overlay->isHidden());
        // The overlay covers the whole 1440 by 810 window, while the panel runs from x 1071 to
        // 1400 and from y 479 to 719.
        QCOMPARE(overlay->geometry(), QRect(0, 0, 1440, 810));
        QCOMPARE(settings->panel()->geometry(), QRect(1071, 479, 329, 240));
        QCOMPARE(settings->button()->text(), QStringLiteral("Route setting"));
        QCOMPARE(settings->button()->parentWidget()->objectName(), QStringLiteral("QuorlixConnRight"));
        // Right-aligned at 841, the text never cut by the paddings (44 and 14).
        QCOMPARE(settings->button()->geometry().right() + 1, 841);
        // The 58 pixels are the two paddings, 44 plus 14; the width left between them must hold
        // the full advance of the text.
        QVERIFY(settings->button()->width() - 58 >=
                QFontMetrics(settings->button()->font()).horizontalAdvance(settings->button()->text()));

        // The overlay is a child of the window frame; the check after this click confirms it was
        // raised to the top.
        click(settings->button(), QPoint(20, 18));
        QVERIFY(overlay->isVisible());
        // Raised over every sibling in the window frame.
        QCOMPARE(overlay->parentWidget()->children().last(), overlay);
        // A click on the panel, on a switch or on a caption leaves it open;
        // the switches stay as they are.
        QWidget *local = named(&window, "RouteSettingsLocalSwitchTrack");
        QWidget *ipv6 = named(&window, "RouteSettingsIPv6SwitchTrack");
        click(settings->panel(), QPoint(160, 130));
        click(local, QPoint(20, 11));
        click(ipv6, QPoint(20, 11));
        QVERIFY(overlay->isVisible());
        // The local switch keeps its knob at x 21 and the track colour #FA8207, and IPv6 keeps x 3
        // and #414245, so the clicks on the tracks changed neither.
        QCOMPARE(named(&window, "RouteSettingsLocalSwitchKnob")->pos(), QPoint(21, 3));
        QCOMPARE(named(&window, "RouteSettingsIPv6SwitchKnob")->pos(), QPoint(3, 3));
        QVERIFY(local->styleSheet().contains(QLatin1String("#FA8207")));
        QVERIFY(ipv6->styleSheet().contains(QLatin1String("#414245")));
        // The dimmed area outside the panel closes it.
        click(settings->backdrop(), QPoint(200, 200));
        QVERIFY(overlay->isHidden());
        // The button opens and closes it in turn.
        window.routeSettings()->toggleRouteSettings();
        QVERIFY(overlay->isVisible());
        window.routeSettings()->toggleRouteSettings();
        QVERIFY(overlay->isHidden());
    }

    // A stored size of "(1080 x 608)" makes the window 1080 by 608.
    void routeSettingsPanelInTheSmallWindow()
    {
        freshDatabase(QStringLiteral("(1080 x 608)"));
        TestWindow window;
        QCOMPARE(window.size(), QSize(1080, 608));
        QCOMPARE(window.routeSettings()->overlay()->geometry(), QRect(0, 0, 1080, 608));
        // The panel sits at x 711 here against 1071 in the full window, and the region's right
        // panel at 745 against 1105. Both moved left by 360, which is 1440 minus 1080, so they
        // stay the same distance from the right edge.
        QCOMPARE(window.routeSettings()->panel()->geometry(), QRect(711, 479, 329, 240));
        QCOMPARE(named(&window, "ServerRegionRightPanel")->geometry(), QRect(745, 180, 315, 610));
    }
};

QTEST_MAIN(TestServerRegionWindow)
#include "tst_serverregionwindow.moc"
