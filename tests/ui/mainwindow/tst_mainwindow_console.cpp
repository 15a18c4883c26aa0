// The console set-up overlay: the area on a plain frame (widgets, looks,
// positions, the snapshot), and in the window the slots of the network watch
// and the gateway, the warning boxes through the window's presenter, the
// console path's progress texts on the overlay, and a failed start pressed on
// the connection page told where the user looks, in English and Persian.

#include "app/ClientComposition.h"
#include "connection/ConsoleConnect.h"
#include "connection/NetworkFingerprint.h"
#include "engine/qt/ConsoleGatewayEmbedded.h"
#include "engine/qt/ConsoleNetworkManager.h"
#include "i18n/TranslationManager.h"
#include "platform/driver/driver_wire.h"
#include "storage/DatabaseManager.h"
#include "support/PainterWarnings.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "support/WindowUnderTest.h"
#include "support/fakeconsole/FakeConsoleGateway.h"
#include "support/faketools/DebugLog.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/widgets/DecorativeWidgets.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

namespace {

WindowIntervals consoleIntervals()
{
    WindowIntervals intervals = WindowFixture::shortIntervals();
    intervals.closeDelayMs = 50;
    intervals.consoleNetworkSetupMs = 10;
    intervals.consoleConnectPressMs = 20;
    return intervals;
}

struct Warning
{
    QString title, text;
};

// A network watch whose adapter cannot be prepared.
class FailingNetworkManager : public ConsoleNetworkManager
{
public:
    bool setupConsoleMode() override { return false; }
};

ClientServices servicesWith(QList<Warning> *warnings, ConsoleNetworkManager *network = nullptr)
{
    FakeTunnelEngine::reset();
    ClientServices services = createClientServices(consoleIntervals(), FakeTunnelEngine::api());
    services.showWarning = [warnings](QWidget *, const QString &title, const QString &text) {
        warnings->append({title, text});
    };
    if (network) {
        delete services.consoleNetwork;
        services.consoleNetwork = network;
    }
    return services;
}

QStringList texts(const QList<QLabel *> &labels)
{
    QStringList out;
    for (QLabel *label : labels)
        out << label->text();
    return out;
}

// Two of the console path's failure lines in Persian, as the catalogue has
// them.
const char kNoAdapterPersian[] = "هیچ کارت شبکهٔ سیمی وصل نیست. "
                                 "این رایانه را با کابل به روتر یا سوییچ کنسول وصل کنید.";
const char kInUsePersian[] = "یک Quorlix دیگر هم‌اکنون روی این کارت شبکه "
                             "دروازهٔ کنسول است. "
                             "اتصال کنسول را در آن قطع کنید و دوباره تلاش کنید.";

const QString kConsoleGame = QStringLiteral("Gran Turismo 7");
const QString kPcGame = QStringLiteral("Counter Arena");

// The window's services with the console path on the scripted gateway
// engine, its driver's latest error read from `driverError`, and the game's
// relay pings cached: a press starts the gateway at once, and a start the
// engine fails is explained as the driver's error says. Wired as the
// composition root wires the client's own.
ClientServices scriptedConsoleServices(QList<Warning> *warnings, const int *driverError,
                                       const WindowIntervals &intervals)
{
    ClientServices services = servicesWith(warnings);
    delete services.consoleConnect;
    delete services.consoleGateway;
    FakeConsoleGateway::reset();
    services.consoleGateway = new ConsoleGatewayEmbedded(FakeConsoleGateway::api());
    ConsoleConnect::Services console =
        ConsoleConnect::defaultServices(services.consoleGateway, services.sessions);
    console.driverError = [driverError] { return *driverError; };
    console.adapterLost = nullptr;
    console.routeCacheRow = [](const QString &, const QString &, const QString &) {
        RouteCacheRecord row;
        row.pingJson = QStringLiteral("{\"r1\":{\"ping\":12}}");
        row.updatedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        return std::optional<RouteCacheRecord>(row);
    };
    services.consoleConnect = new ConsoleConnect(console, services.connectFlow->sharedState());
    services.consoleConnect->setIntervals({intervals.consoleStartCheckMs, intervals.noPortsTextMs});
    QObject::connect(services.connectFlow, &ConnectFlow::consoleConnectRequested, services.consoleConnect,
                     &ConsoleConnect::startConsoleBranch);
    QObject::connect(services.connectFlow, &ConnectFlow::consoleStopRequested, services.consoleConnect,
                     &ConsoleConnect::stopConsole);
    QObject::connect(services.consoleGateway, &ConsoleGatewayEmbedded::stopped, services.consoleConnect,
                     &ConsoleConnect::gatewayStopped);
    return services;
}

// A console game and a PC game in the catalogue, a relay, and a window on
// the scripted console engine (see scriptedConsoleServices).
struct ScriptedConsoleWindow
{
    ScriptedConsoleWindow()
    {
        DatabaseManager *db = DatabaseManager::instance();
        db->saveGames({QVariantMap{{"id", "gt7"},
                                   {"name", kConsoleGame},
                                   {"category", "PlayStation 5"},
                                   {"status", "active"},
                                   {"udp_ports", QStringList{"3074"}}},
                       QVariantMap{{"id", "ca"},
                                   {"name", kPcGame},
                                   {"category", "Shooter"},
                                   {"status", "active"},
                                   {"udp_ports", QStringList{"27015"}}}});
        db->replaceServersCache({QVariantMap{{"id", "r1"},
                                             {"name", "Relay One"},
                                             {"ip_address", "127.0.0.1"},
                                             {"port", 50000},
                                             {"region", "Europe"},
                                             {"country", "Germany"},
                                             {"country_code", "DE"},
                                             {"status", "active"}}});
        // The PC game's pings are fresh: its page opens without a sweep.
        const QString fingerprint = networkFingerprint();
        db->saveRouteCache("ca|Europe|" + fingerprint, "ca", "Europe", fingerprint, "{\"r1\":{\"ping\":12}}",
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        WindowIntervals intervals = consoleIntervals();
        intervals.consoleStartCheckMs = 50;
        window = std::make_unique<WindowUnderTest>(
            scriptedConsoleServices(&warnings, &driverError, intervals), intervals);
        window->authPage()->hide();
        window->show();
    }

    // Opened as its tile opens it and connected; the console shows up on the
    // network (the set-up goes); Disconnect, pressed where the user presses.
    bool connectedAndDisconnected()
    {
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        ConnectDisplay *display = window->connectDisplay();
        window->gameView()->openGame(kConsoleGame, QString(), QStringLiteral("PlayStation 5"));
        if (!QTest::qWaitFor([display] { return display->buttonState() == ButtonState::Connected; },
                             kConditionWaitMs))
            return false;
        window->consoleNetworkManager()->destroyAdapter(); // no polls of this machine's own network
        emit window->consoleNetworkManager()->consoleConnected();
        return window->consoleOverlay()->overlay()->isHidden() &&
               UserPress::click(window->connectionPageArea()->tapButton()) &&
               display->buttonState() == ButtonState::Idle;
    }

    // The next starts fail as the driver's error says; the engine's run
    // is over before start returns, so a start check never finds it still
    // on its way, however busy the machine.
    void failStarts(int error)
    {
        FakeConsoleGateway::controls().failStartup = true;
        driverError = error;
        window->consoleGateway()->setThreadLauncher([](std::function<void()> body) {
            body();
            return std::thread();
        });
    }

    int driverError = 0;
    QList<Warning> warnings;
    std::unique_ptr<WindowUnderTest> window;
};

// A label of the window that shows `text` where the user sees it: shown, and
// what the window has at its middle (nothing laid over it).
QLabel *lineOnScreen(QWidget &window, const QString &text)
{
    for (QLabel *label : window.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible() && UserPress::reaches(label))
            return label;
    }
    return nullptr;
}

} // namespace

class TestMainWindowConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WindowFixture::useClientNames();
        QVERIFY(WindowFixture::openDatabase());
    }
    void init() { TestSupport::failOnPainterWarnings(); }

    void overlayWidgets_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("top");
        QTest::newRow("1440 x 810") << QSize(1440, 810) << 171;
        QTest::newRow("1080 x 608") << QSize(1080, 608) << 608 - 8 - 631;
    }
    void overlayWidgets()
    {
        QFETCH(QSize, windowSize);
        QFETCH(int, top);
        QWidget frame;
        frame.resize(windowSize);
        ConsoleOverlay area(&frame, windowSize, nullptr);
        QWidget *overlay = area.overlay();
        QCOMPARE(overlay->objectName(), QStringLiteral("ConsoleConnOverlay"));
        QCOMPARE(overlay->parentWidget(), &frame);
        QCOMPARE(overlay->geometry(), QRect(120, top, 1300, 631));
        QVERIFY(overlay->isHidden());

        QCOMPARE(area.blurBackground()->objectName(), QStringLiteral("ConsoleConnBlurBg"));
        QCOMPARE(area.blurBackground()->geometry(), QRect(0, 0, 1300, 631));
        auto *blur = qobject_cast<QGraphicsBlurEffect *>(area.blurBackground()->graphicsEffect());
        QVERIFY(blur);
        QCOMPARE(blur->blurRadius(), 20.0);
        QCOMPARE(area.tint()->objectName(), QStringLiteral("ConsoleConnTint"));

        const QList<QWidget *> boxes = overlay->findChildren<QWidget *>(QStringLiteral("ConsoleConnCfgBox"));
        QCOMPARE(boxes.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(boxes.at(i)->geometry(), QRect(QList<int>{20, 203, 386, 569}.at(i), 60, 173, 90));
            QCOMPARE(boxes.at(i)->parentWidget()->objectName(), QStringLiteral("ConsoleConnStep3"));
        }
        const QList<QLabel *> values{area.gatewayValue(), area.ipAddressValue(), area.dnsValue(),
                                     area.subnetMaskValue()};
        QCOMPARE(texts(values), (QStringList{"172.22.255.34", "172.22.255.37", "1.1.1.1", "255.255.0.0"}));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(values.at(i)->objectName(), QStringLiteral("ConsoleConnCfgValue"));
            QCOMPARE(values.at(i)->parentWidget(), boxes.at(i));
            QCOMPARE(values.at(i)->geometry(), QRect(0, 42, 173, 20));
        }
        QCOMPARE(texts(overlay->findChildren<QLabel *>(QStringLiteral("ConsoleConnCfgLabel"))),
                 (QStringList{"Default gateway", "IP Address:", "DNS:", "Subnet mask:"}));

        // Every line of the sheet fits its label.
        for (QLabel *label : overlay->findChildren<QLabel *>()) {
            if (!label->text().isEmpty() && !label->styleSheet().contains(QLatin1String("padding")))
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                         qPrintable(label->objectName()));
        }
        QCOMPARE(area.spinner()->objectName(), QStringLiteral("ConsoleConnSpinner"));
        QCOMPARE(area.spinner()->geometry(), QRect(633, 503, 34, 34));
        QCOMPARE(area.status()->objectName(), QStringLiteral("ConsoleConnVerifying"));
        QCOMPARE(area.status()->geometry(), QRect(0, 547, 1300, 20));
        QCOMPARE(area.status()->text(), QStringLiteral("Verifying configuration"));
        QVERIFY(area.spinner()->isVisibleTo(area.tint()));
        QVERIFY(area.status()->isVisibleTo(area.tint()));
    }

    // Shown over a still picture of what lies beneath, rounded; shown again
    // it takes a fresh picture.
    void snapshotOverThePage()
    {
        QWidget frame;
        frame.resize(1440, 810);
        frame.setStyleSheet(QStringLiteral("background: #2050A0;"));
        ConsoleOverlay area(&frame, frame.size(), nullptr);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        area.showSnapshot(true);
        QVERIFY(area.overlay()->isVisible());
        const QPixmap picture = area.blurBackground()->pixmap();
        QCOMPARE(picture.size(), QSize(1300, 631));
        QCOMPARE(picture.toImage().pixelColor(650, 300), QColor(0x20, 0x50, 0xA0));
        const QRegion mask = area.overlay()->mask();
        QVERIFY(mask.contains(QPoint(650, 300)));
        QVERIFY(!mask.contains(QPoint(1, 1))); // the rounded corner
        QVERIFY(mask.contains(QPoint(40, 1)));

        area.showSnapshot(false);
        QVERIFY(area.overlay()->isHidden());
    }

    // The network watch's configuration fills the boxes in their order and
    // starts the watch; the console seen hides the overlay, its spinner and
    // line, again after the overlay was shown once more.
    void networkWatchSlots()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        ConsoleNetworkManager *network = window.consoleNetworkManager();
        QVERIFY(area && network);
        DebugLog lines(QStringLiteral("[ConsoleConn]"), true);

        ConsoleNetworkManager::NetworkConfig config;
        config.gateway = QStringLiteral("10.0.0.1");
        config.ipAddress = QStringLiteral("10.0.0.2");
        config.dns = QStringLiteral("10.0.0.3");
        config.subnetMask = QStringLiteral("255.0.0.0");
        config.valid = true;
        // The values arrive while the set-up shows (they are asked for when
        // a console game opens).
        window.consoleOverlay()->showSnapshot(true);
        emit network->configurationReady(config);
        QCOMPARE(
            texts({area->gatewayValue(), area->ipAddressValue(), area->dnsValue(), area->subnetMaskValue()}),
            (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "255.0.0.0"}));
        QVERIFY(network->isMonitoring());
        network->destroyAdapter(); // no real polls from here on

        window.consoleOverlay()->showSnapshot(true);
        QVERIFY(area->overlay()->isVisibleTo(&window));
        emit network->consoleConnected();
        QVERIFY(area->overlay()->isHidden());
        QVERIFY(area->spinner()->isHidden());
        QVERIFY(area->status()->isHidden());
        // A console game opened again: the overlay is back, the spinner and
        // line stay as the last step left them until progress shows.
        window.consoleOverlay()->showSnapshot(true);
        QVERIFY(!area->overlay()->isHidden());
        QVERIFY(area->spinner()->isHidden());
        emit network->consoleConnected();
        QVERIFY(area->overlay()->isHidden());

        emit network->errorOccurred(QStringLiteral("cable unplugged"));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().title, QStringLiteral("Console Connection Error"));
        QCOMPARE(warnings.first().text,
                 QStringLiteral("Failed to setup console connection: cable unplugged"));

        const QStringList log = lines.lines();
        QVERIFY(log.contains("[ConsoleConn] Configuration ready: 10.0.0.2"));
        QCOMPARE(log.count("[ConsoleConn] Console connected! Hiding overlay..."), 2);
        QVERIFY(log.contains("[ConsoleConn] Error: cable unplugged"));
    }

    void setupOfTheNetworkWatch()
    {
        {
            QList<Warning> warnings;
            WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
            QSignalSpy ready(window.consoleNetworkManager(), &ConsoleNetworkManager::configurationReady);
            window.consoleOverlay()->showSnapshot(true);
            emit window.gameView()->setupConsoleNetworkDue();
            QCOMPARE(ready.size(), 1);
            QVERIFY(warnings.isEmpty());
            QCOMPARE(window.consoleOverlay()->ipAddressValue()->text(), QStringLiteral("172.22.255.37"));
            QVERIFY(window.consoleNetworkManager()->isMonitoring());
        }
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings, new FailingNetworkManager), consoleIntervals());
        DebugLog lines(QStringLiteral("[ConsoleConn]"), true);
        emit window.gameView()->setupConsoleNetworkDue();
        QVERIFY(lines.lines().contains("[ConsoleConn] Failed to create adapter"));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().title, QStringLiteral("Console Connection"));
        QCOMPARE(
            warnings.first().text,
            QStringLiteral("Failed to create network adapter. Please run the application as administrator."));
        QVERIFY(!window.consoleNetworkManager()->isMonitoring());
    }

    void gatewaySlotsLog()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleGatewayEmbedded *gateway = window.consoleGateway();
        DebugLog lines(QStringLiteral("[ConsoleGW]"), true);
        emit gateway->started();
        emit gateway->stopped(3);
        emit gateway->errorOccurred(QStringLiteral("Invalid server IP/port for console gateway"));
        QCOMPARE(lines.lines(),
                 (QStringList{"[ConsoleGW] started", "[ConsoleGW] stopped rc= 3",
                              "[ConsoleGW] error: Invalid server IP/port for console gateway"}));
        QVERIFY(warnings.isEmpty());
    }

    // The console network is polled only while the set-up shows or a
    // console connection is made or runs; paused, it waits and resumes.
    void networkWatchFollowsTheSetupAndTheConnection()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleNetworkManager *network = window.consoleNetworkManager();
        ConsoleConnect *console = window.services().consoleConnect;
        QVERIFY(!network->isMonitoringWanted());
        window.consoleOverlay()->showSnapshot(true);
        QVERIFY(network->isMonitoringWanted());
        emit window.gameView()->setupConsoleNetworkDue();
        QVERIFY(network->isMonitoring());

        // Another section: nobody looks.
        window.openGamesPage();
        QVERIFY(window.consoleOverlay()->overlay()->isHidden());
        QVERIFY(!network->isMonitoringWanted());
        QVERIFY(!network->isMonitoring());

        // A console connection that runs keeps the watch, overlay or not.
        window.connectState()->kind = ConnectionKind::Console;
        window.connectState()->connected = true;
        console->setSetupShown(false); // asks again with the new state
        QVERIFY(network->isMonitoring());
        window.consoleOverlay()->showSnapshot(true);
        window.consoleOverlay()->showSnapshot(false);
        QVERIFY(network->isMonitoring());
        console->stopConsole(false);
        QVERIFY(!network->isMonitoring());
        network->destroyAdapter();
    }

    // With two wired adapters the set-up names the one the gateway runs on,
    // as the adapter listing names it (the other keeps its device name),
    // and the line fits the sheet; with none the line goes.
    void overlayNamesTheAdapter()
    {
        using Interface = ConsoleNetworkManager::Interface;
        QList<Interface> interfaces{{QStringLiteral("lo"), true, {}},
                                    {QStringLiteral("enp4s0"), false, {}},
                                    {QStringLiteral("Ethernet (enp3s0)"), false, {}}};
        ConsoleNetworkManager::Options watch;
        watch.interfaces = [&interfaces] { return interfaces; };
        watch.pollIntervalMs = 3600 * 1000; // the set-up alone names it
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings, new ConsoleNetworkManager(watch)), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        QLabel *line = area->adapter();
        QVERIFY(line->isHidden());

        area->showSnapshot(true);
        emit window.gameView()->setupConsoleNetworkDue();
        QVERIFY(line->isVisibleTo(area->overlay()));
        QCOMPARE(line->text(),
                 QString::fromUtf8(
                     "The PC is the console's gateway on the network adapter Ethernet (enp3s0)\u200E"));
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->width());
        // Below the status line, inside the sheet.
        QVERIFY(line->geometry().top() >= area->status()->geometry().bottom());
        QVERIFY(area->tint()->rect().contains(line->geometry()));

        interfaces.removeLast();
        window.consoleNetworkManager()->setupConsoleMode();
        QVERIFY(line->isHidden());
        window.consoleNetworkManager()->destroyAdapter();
    }

    // The gateway could not start: the spinner stops and the line tells so.
    void failureEndsTheSpinner()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        emit window.services().consoleConnect->progressShown(QStringLiteral("Starting boost..."));
        QVERIFY(!area->spinner()->isHidden());
        emit window.services().consoleConnect->progressEnded(
            QStringLiteral("Connection failed. Please try another server."));
        QVERIFY(area->spinner()->isHidden());
        QVERIFY(!area->status()->isHidden());
        QCOMPARE(area->status()->text(), QStringLiteral("Connection failed. Please try another server."));
        // The next attempt's progress brings the spinner back.
        emit window.services().consoleConnect->progressShown(QStringLiteral("Analyzing routes (Europe)"));
        QVERIFY(!area->spinner()->isHidden());
    }

    // A failed start says nothing runs: the line naming the adapter the PC
    // is the gateway on goes with it, also when the adapter turns up only
    // after the failure ("No wired network adapter is connected" beside it
    // would contradict it), and comes back with the next attempt.
    void failureHidesTheAdapterLine()
    {
        using Interface = ConsoleNetworkManager::Interface;
        QList<Interface> interfaces{{QStringLiteral("Ethernet (enp3s0)"), false, {}}};
        ConsoleNetworkManager::Options watch;
        watch.interfaces = [&interfaces] { return interfaces; };
        watch.pollIntervalMs = 3600 * 1000;
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings, new ConsoleNetworkManager(watch)), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        QLabel *line = area->adapter();
        area->showSnapshot(true);
        ConsoleConnect *connect = window.services().consoleConnect;

        for (const bool foundFirst : {true, false}) {
            if (foundFirst)
                window.consoleNetworkManager()->setupConsoleMode();
            emit connect->progressShown(QStringLiteral("Starting boost..."));
            emit connect->progressEnded(QStringLiteral("No wired network adapter is connected."));
            QVERIFY2(line->isHidden(), qPrintable(line->text()));
            if (!foundFirst)
                window.consoleNetworkManager()->setupConsoleMode();
            QVERIFY2(line->isHidden(), qPrintable(line->text()));
            emit connect->progressShown(QStringLiteral("Starting boost..."));
            QVERIFY(line->isVisibleTo(area->overlay()));
            window.consoleNetworkManager()->destroyAdapter();
        }
    }

    // The adapter goes while the set-up still shows (waiting for the console,
    // or opened again over a running console connection): the sheet covers
    // the page's status line, so it says so itself instead of spinning on;
    // once the adapter is back it shows what it showed before.
    void goneAdapterIsToldOnTheOverlay()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        ConsoleConnect *console = window.services().consoleConnect;
        const QString gone = ConsoleConnect::adapterLostText();

        emit console->progressShown(QStringLiteral("Starting boost..."));
        emit console->connectedStatusChanged(gone);
        QVERIFY(area->spinner()->isHidden());
        QVERIFY(!area->status()->isHidden());
        QCOMPARE(area->status()->text(), gone);
        emit console->connectedStatusChanged(QString());
        QVERIFY(!area->spinner()->isHidden());
        QVERIFY(!area->status()->isHidden());
        QCOMPARE(area->status()->text(), QStringLiteral("Starting boost..."));

        // Opened again over a running connection: no spinner, no line.
        area->hideForConsole();
        emit console->connectedStatusChanged(gone);
        QVERIFY(area->spinner()->isHidden());
        QVERIFY(!area->status()->isHidden());
        QCOMPARE(area->status()->text(), gone);
        emit console->connectedStatusChanged(QString());
        QVERIFY(area->spinner()->isHidden());
        QVERIFY(area->status()->isHidden());

        // A new attempt's progress while the adapter is away replaces the
        // text; the adapter's return then leaves that progress as it is.
        emit console->connectedStatusChanged(gone);
        emit console->progressShown(QStringLiteral("Analyzing routes (Europe)"));
        emit console->connectedStatusChanged(QString());
        QVERIFY(!area->spinner()->isHidden());
        QCOMPARE(area->status()->text(), QStringLiteral("Analyzing routes (Europe)"));
    }

    void aFailedPressOnThePageIsShown_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("line");
        const QString noAdapter =
            QStringLiteral("No wired network adapter is connected. Connect this PC to the "
                           "console's router or switch by cable.");
        const QString inUse =
            QStringLiteral("Another Quorlix already plays the console's gateway on this network "
                           "adapter. Disconnect the console there, then try again.");
        QTest::newRow("no wired adapter, English")
            << "en-US" << int(QUORLIX_DRVWIRE_ERR_NO_ADAPTER) << noAdapter;
        QTest::newRow("no wired adapter, Persian")
            << "fa-IR" << int(QUORLIX_DRVWIRE_ERR_NO_ADAPTER) << QString::fromUtf8(kNoAdapterPersian);
        QTest::newRow("adapter in use, English")
            << "en-US" << int(QUORLIX_DRVWIRE_ERR_ADAPTER_IN_USE) << inUse;
        QTest::newRow("adapter in use, Persian")
            << "fa-IR" << int(QUORLIX_DRVWIRE_ERR_ADAPTER_IN_USE) << QString::fromUtf8(kInUsePersian);
    }
    // A console game connected through its tile, its console seen (the
    // set-up sheet gone) and disconnected; the next start, pressed on the
    // game's page, fails. Within a second of the failure its line is on
    // screen where the user looks, in the window's language and whole; the
    // page never says connected. Left and opened again from a favourite,
    // the set-up goes once the console is seen, as it always did.
    void aFailedPressOnThePageIsShown()
    {
        QFETCH(QString, language);
        QFETCH(int, error);
        QFETCH(QString, line);
        const QString appFolder = qEnvironmentVariable("QUORLIX_BINARY_DIR") + QStringLiteral("/app");
        QVERIFY(QFile::exists(appFolder + QStringLiteral("/translations/app/quorlix_fa.qm")));
        TranslationManager::instance()->setTranslationFolders(appFolder, QString());
        TranslationManager::instance()->setLanguage(language, false);
        auto restore = qScopeGuard([] {
            TranslationManager::instance()->setLanguage(QStringLiteral("en-US"), false);
            TranslationManager::instance()->setTranslationFolders(QString(), QString());
        });
        ScriptedConsoleWindow f;
        QVERIFY(f.connectedAndDisconnected());
        WindowUnderTest &window = *f.window;
        ConnectDisplay *display = window.connectDisplay();

        f.failStarts(error);
        // When the line first shows: already once the failure is handled (at
        // the next turn of the event loop), or else how long after it.
        QElapsedTimer sinceFailure;
        bool atOnce = false;
        QObject recording;
        connect(window.services().consoleConnect, &ConsoleConnect::progressEnded, &recording,
                [&] { sinceFailure.start(); });
        connect(
            window.services().consoleConnect, &ConsoleConnect::progressEnded, &recording,
            [&] { atOnce = lineOnScreen(window, line) != nullptr; }, Qt::QueuedConnection);
        qint64 shownAfter = -1;
        bool connectedMeanwhile = false;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, &recording, [&] {
            connectedMeanwhile = connectedMeanwhile || display->buttonState() == ButtonState::Connected;
            if (shownAfter < 0 && sinceFailure.isValid() && lineOnScreen(window, line))
                shownAfter = sinceFailure.elapsed();
        });
        sampler.start(5);
        QVERIFY(UserPress::click(window.connectionPageArea()->tapButton())); // Tap to connect
        QTRY_VERIFY2_WITH_TIMEOUT(atOnce || shownAfter >= 0 ||
                                      (sinceFailure.isValid() && sinceFailure.elapsed() > 2000),
                                  "no failure", kConditionWaitMs);
        QVERIFY2(atOnce || shownAfter >= 0, qPrintable("not on screen: " + line));
        QVERIFY2(atOnce || shownAfter <= 1000, qPrintable(QString::number(shownAfter)));
        // Whole: one line, as wide as its label at most.
        QLabel *shown = lineOnScreen(window, line);
        QVERIFY(shown);
        QVERIFY2(shown->wordWrap() ||
                     shown->fontMetrics().horizontalAdvance(line) <= shown->contentsRect().width(),
                 qPrintable(shown->objectName()));
        QCOMPARE(display->buttonState(), ButtonState::Idle);
        QVERIFY(!window.connectState()->connected);
        QVERIFY(!connectedMeanwhile);

        QVERIFY(UserPress::click(window.connectionPageArea()->backButton()));
        QVERIFY(!lineOnScreen(window, line));
        window.gameView()->openGame(kConsoleGame, QString());
        QVERIFY(window.consoleOverlay()->overlay()->isVisible());
        emit window.consoleNetworkManager()->consoleConnected();
        QVERIFY(window.consoleOverlay()->overlay()->isHidden());
    }

    void aFailureElsewhereBringsNoSheet_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("the home page") << "home";
        QTest::newRow("a PC game's page") << "pc game";
    }
    // The start pressed on the page fails once the user has gone on to
    // another page: the set-up sheet does not come over that page.
    void aFailureElsewhereBringsNoSheet()
    {
        QFETCH(QString, where);
        ScriptedConsoleWindow f;
        QVERIFY(f.connectedAndDisconnected());
        WindowUnderTest &window = *f.window;
        f.failStarts(QUORLIX_DRVWIRE_ERR_NO_ADAPTER);
        QSignalSpy ended(window.services().consoleConnect, &ConsoleConnect::progressEnded);
        QVERIFY(UserPress::click(window.connectionPageArea()->tapButton()));
        if (where == "home")
            QVERIFY(UserPress::click(window.navGroup()->button(0)));
        else
            window.gameView()->openGame(kPcGame, QString());
        QVERIFY(ended.wait(kConditionWaitMs));
        QVERIFY(window.consoleOverlay()->overlay()->isHidden());
        QVERIFY(!lineOnScreen(window, ended.first().first().toString()));
        QVERIFY(!window.connectState()->connected);
    }

    // The console path's progress reaches the overlay's spinner and line.
    void progressOnTheOverlay()
    {
        QList<Warning> warnings;
        WindowUnderTest window(servicesWith(&warnings), consoleIntervals());
        ConsoleOverlay *area = window.consoleOverlay();
        area->hideForConsole();
        emit window.services().consoleConnect->progressShown(QStringLiteral("Analyzing routes (Europe)"));
        QVERIFY(!area->spinner()->isHidden());
        QVERIFY(!area->status()->isHidden());
        QCOMPARE(area->status()->text(), QStringLiteral("Analyzing routes (Europe)"));
        emit window.services().consoleConnect->statusChanged(QStringLiteral("Starting boost..."));
        QCOMPARE(area->status()->text(), QStringLiteral("Starting boost..."));
    }
};

QTEST_MAIN(TestMainWindowConsole)
#include "tst_mainwindow_console.moc"
