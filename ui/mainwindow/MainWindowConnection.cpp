// The connection part of the pages: the connection page with its route area
// and route settings, the server region page and its picker, the connect
// button's display following the connect flow and the console path, the
// console's set-up overlay, and the ping sweep page with what a finished
// sweep hands on.
#include "ui/mainwindow/MainWindow.h"

#include "connection/ConsoleConnect.h"
#include "connection/SweepResults.h"
#include "services/UsageEvents.h"
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/mainwindow/HeaderSearch.h"
#include "ui/mainwindow/WindowRules.h"
#include "ui/pages/connection/ConnectDisplay.h"
#include "ui/pages/connection/ConnectionPanels.h"
#include "ui/pages/connection/GameConnectionView.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/pages/connection/RouteArea.h"
#include "ui/pages/connection/RouteSettings.h"
#include "ui/pages/games/GamesSection.h"
#include "ui/pages/home/HomeDashboard.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/pages/servers/ServerRegionPage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

void MainWindow::buildConnectionPart()
{
    // The connection page: its two panels, the console set-up overlay over
    // them, the route area and diagram in the right panel, then the header
    // and left panel.
    m_connectionPanels = new ConnectionPanels(m_rootFrame, size(), this);
    m_sections.add(WindowRules::Section::QuorlixConnLeft, m_connectionPanels->left());
    m_sections.add(WindowRules::Section::QuorlixConnRightScroll, m_connectionPanels->rightScroll());
    m_sections.add(WindowRules::Section::QuorlixConnRight, m_connectionPanels->right());
    m_consoleOverlay = new ConsoleOverlay(m_rootFrame, size(), this);
    m_sections.add(WindowRules::Section::ConsoleConnOverlay, m_consoleOverlay->overlay());
    m_routeArea = new RouteArea(m_connectionPanels->right(), m_connectionPanels->rightScroll(), this);
    addLanguageArea(m_routeArea, false);
    buildRouteSettings();
    m_connectionPage =
        new ConnectionPage(m_rootFrame, m_connectionPanels->left(), size(), GameLookup::database(), this);
    addLanguageArea(m_connectionPage, false);
    m_sections.add(WindowRules::Section::QuorlixConnHeader, m_connectionPage->header());
    wireConnectionPage();
    buildServerRegionPage();
    buildConnectWiring();
    wireConsoleDisplay();
}

void MainWindow::wireConnectionPage()
{
    connect(m_connectionPage, &ConnectionPage::backClicked, this, &MainWindow::openGamesPage);
    connect(m_connectionPage, &ConnectionPage::serverRegionClicked, this,
            [this] { showServerRegionPage(true); });

    GameConnectionView::Services services = GameConnectionView::Services::defaults();
    services.sweepPage = [this] { return pingSweepPage(); };
    services.windowRect = [this] { return rect(); };
    services.network = m_services.coverNetwork;
    services.hasConsoleNetwork = [this] { return m_services.consoleNetwork != nullptr; };
    services.connectionGame = [this] {
        return m_connectState ? m_connectState->connectionGame() : QString();
    };
    services.consoleSeen = [this] {
        return m_services.consoleNetwork && m_services.consoleNetwork->isConnected();
    };
    GameConnectionView::Intervals intervals;
    intervals.promoRefreshMs = m_intervals.promoRefreshMs;
    intervals.consoleNetworkMs = m_intervals.consoleNetworkSetupMs;
    intervals.tapToConnectMs = m_intervals.consoleConnectPressMs;
    GameConnectionView::HeaderLabels labels;
    labels.title = m_connectionPage->gameTitle();
    labels.icon = m_connectionPage->gameIcon();
    labels.routingLabel = m_routeArea->gameLabel();
    labels.routingIcon = m_routeArea->gameIcon();
    m_gameView = new GameConnectionView(services, intervals, labels, this);

    // A game opened from the header's search, the home page's favourites or
    // the games grid.
    connect(m_headerSearch, &HeaderSearch::gameOpened, m_gameView,
            qOverload<const QString &, const QString &>(&GameConnectionView::openGame));
    connect(m_home, &HomeDashboard::gameOpened, m_gameView,
            qOverload<const QString &, const QString &, const QString &>(&GameConnectionView::openGame));
    connect(m_games, &GamesSection::gameOpened, m_gameView,
            qOverload<const QString &, const QString &, const QString &>(&GameConnectionView::openGame));

    if (m_services.usage) {
        connect(m_gameView, &GameConnectionView::trackEvent, m_services.usage, &UsageEvents::track);
        connect(m_gameView, &GameConnectionView::promotionRefreshDue, m_services.usage,
                &UsageEvents::promotionRefreshDue);
    }
    connect(m_gameView, &GameConnectionView::navigateToPage, this, &MainWindow::navigateToPage);
    connect(m_gameView, &GameConnectionView::routingPcIconRequested, m_routeArea,
            &RouteArea::updateRoutingPcIcon);
    connect(m_gameView, &GameConnectionView::boostSectionRequested, m_connectionPage,
            &ConnectionPage::buildPlatformBoostSection);
    connect(m_gameView, &GameConnectionView::consoleSetupRestarted, m_consoleOverlay,
            &ConsoleOverlay::startOver);
    connect(m_gameView, &GameConnectionView::snapshotOverlayRequested, m_consoleOverlay,
            &ConsoleOverlay::showSnapshot);
    connect(m_gameView, &GameConnectionView::setupConsoleNetworkDue, this, &MainWindow::setupConsoleNetwork);
    connect(m_gameView, &GameConnectionView::tapToConnectDue, m_connectionPage->tapButton(),
            &QAbstractButton::click);
    if (SweepResults *results = m_services.sweepResults) {
        // The automatic choice among the "Europe" relays, stored and shown.
        connect(m_gameView, &GameConnectionView::selectedRegionRequested, results,
                [this, results](const QHash<QString, int> &pings) {
                    results->chooseAutomatic(pings, relayInUse());
                });
    }
    connect(m_gameView, &GameConnectionView::applyServerPingsRequested, this, &MainWindow::applyServerPings);
    connect(m_gameView, &GameConnectionView::backgroundSweepFinished, this,
            &MainWindow::onBackgroundPingSweepFinished);
}

void MainWindow::buildRouteSettings()
{
    m_routeSettings = new RouteSettings(m_connectionPanels->right(), m_rootFrame, size(),
                                        m_routeArea->diagramState(), this);
    m_sections.add(WindowRules::Section::RouteSettingsPanel, m_routeSettings->panel());
}

void MainWindow::buildServerRegionPage()
{
    m_serverRegion = new ServerRegionPage(m_rootFrame, width(), this);
    m_sections.add(WindowRules::Section::ServerRegionBack, m_serverRegion->backButton());
    m_sections.add(WindowRules::Section::ServerRegionPageTitle, m_serverRegion->title());
    m_sections.add(WindowRules::Section::ServerRegionLeftPanel, m_serverRegion->leftPanel());
    m_sections.add(WindowRules::Section::ServerRegionRightPanel, m_serverRegion->rightPanel());

    ServerPicker::Sources sources = ServerPicker::Sources::defaults();
    if (m_services.flags) {
        const QPointer<CountryFlags> flags(m_services.flags);
        sources.loadFlag = [flags](QLabel *label, const QString &countryCode, const QString &flagUrl) {
            if (flags)
                flags->loadCountryFlag(label, countryCode, flagUrl);
        };
    }
    m_serverPicker = new ServerPicker(m_serverRegion->pickerWidgets(), std::move(sources), this);
    connect(m_serverPicker, &ServerPicker::relayPicked, this, &MainWindow::onRelayPicked);
    if (m_services.sweepResults) {
        connect(m_services.sweepResults, &SweepResults::pingsMeasured, m_serverPicker,
                &ServerPicker::showSweepPings);
        connect(m_serverPicker, &ServerPicker::automaticChosen, m_services.sweepResults,
                &SweepResults::returnToAutomatic);
    }
    connect(m_serverRegion, &ServerRegionPage::backClicked, this, [this] { showServerRegionPage(false); });
}

void MainWindow::buildConnectWiring()
{
    ConnectFlow *flow = m_services.connectFlow;
    m_connectState = flow ? flow->sharedState() : std::make_shared<ConnectFlowState>();

    m_connectTimer = new QTimer(this);
    m_connectTimer->setTimerType(Qt::PreciseTimer);
    m_connectTimer->setInterval(250);

    ConnectDisplay::Meters meters;
    meters.ping = m_services.livePing;
    meters.loss = m_services.packetLoss;
    meters.flags = m_services.flags;
    // Puts the page into its idle look.
    m_connectDisplay =
        new ConnectDisplay(m_connectionPage, m_routeArea, m_connectState, meters, m_connectTimer, this);
    // A press while connecting, connected or waiting to retry on the next
    // relay stops; otherwise it starts.
    if (flow)
        connect(m_connectDisplay, &ConnectDisplay::pressed, flow, &ConnectFlow::press);
    // Opening a game lays the page out for that game's state.
    connect(m_gameView, &GameConnectionView::gameShown, m_connectDisplay, &ConnectDisplay::showGame);

    if (m_services.sweepResults) {
        connect(m_services.sweepResults, &SweepResults::automaticRelayChosen, m_connectDisplay,
                [display = m_connectDisplay](const RelayRecord &relay) {
                    display->showRelay(ConnectDisplay::RelayFrom::Sweep,
                                       ConnectDisplay::Relay::fromRecord(
                                           relay, QCoreApplication::translate("MainWindow", "Auto"), false));
                });
        // Chosen by the user: the mode label is placed for "Auto" again.
        connect(m_services.sweepResults, &SweepResults::automaticModeChosen, m_connectDisplay,
                [display = m_connectDisplay](const RelayRecord &relay) {
                    display->showRelay(ConnectDisplay::RelayFrom::Picker,
                                       ConnectDisplay::Relay::fromRecord(
                                           relay, QCoreApplication::translate("MainWindow", "Auto"), false));
                });
    }
    if (flow) {
        m_connectDisplay->follow(flow);
        connect(flow, &ConnectFlow::failureShown, m_connectDisplay, &ConnectDisplay::showFailure);
    }

    // The page shows when a game is opened.
    m_connectionPanels->left()->hide();
    m_connectionPanels->right()->hide();
    m_connectionPage->header()->hide();
}

void MainWindow::wireConsoleDisplay()
{
    // The network watch's values fill the set-up overlay, and the watch
    // goes on; the console seen hides the overlay.
    if (ConsoleNetworkManager *network = m_services.consoleNetwork) {
        connect(network, &ConsoleNetworkManager::configurationReady, m_consoleOverlay,
                &ConsoleOverlay::onConsoleConfigurationReady);
        connect(network, &ConsoleNetworkManager::configurationReady, network,
                &ConsoleNetworkManager::startMonitoring);
        connect(network, &ConsoleNetworkManager::consoleConnected, m_consoleOverlay,
                &ConsoleOverlay::onConsoleConnected);
        connect(network, &ConsoleNetworkManager::adapterFound, m_consoleOverlay,
                &ConsoleOverlay::showAdapter);
    }
    ConsoleConnect *console = m_services.consoleConnect;
    if (!console)
        return;
    // The console path moves the connection page as the connect flow does.
    m_connectDisplay->follow(console);
    connect(console, &ConsoleConnect::relayShown, m_connectDisplay,
            [display = m_connectDisplay](const QString &value, const QString &modeText,
                                         const QString &countryCode) {
                display->showRelay(ConnectDisplay::RelayFrom::Connection,
                                   {value, modeText, countryCode, {}, false});
            });
    connect(console, &ConsoleConnect::progressShown, m_consoleOverlay, &ConsoleOverlay::showProgress);
    connect(console, &ConsoleConnect::statusChanged, m_consoleOverlay, &ConsoleOverlay::setStatus);
    connect(console, &ConsoleConnect::progressEnded, m_consoleOverlay, &ConsoleOverlay::showFailure);
    // A failure while the sheet is away (a start pressed on the page after
    // the console was set up, a connection that ended on its own) reaches
    // the user all the same: the sheet comes over the game's page with it,
    // when the user looks at that page.
    connect(
        console, &ConsoleConnect::failureUnseen, m_consoleOverlay,
        [overlay = m_consoleOverlay, display = m_connectDisplay](const QString &title, const QString &text) {
            if (display->showsPageOf(title))
                overlay->showFailureOverPage(text);
        });
    connect(console, &ConsoleConnect::connectedStatusChanged, m_connectDisplay,
            &ConnectDisplay::showConnectedStatus);
    // The set-up sheet covers the page's status line: a gone adapter is told there too.
    connect(console, &ConsoleConnect::connectedStatusChanged, m_consoleOverlay,
            &ConsoleOverlay::showAdapterLost);
    // The console network is polled only while someone looks at the console.
    connect(m_consoleOverlay, &ConsoleOverlay::shownChanged, console, &ConsoleConnect::setSetupShown);
}

void MainWindow::showServerRegionPage(bool open)
{
    for (WindowRules::Section section :
         {WindowRules::Section::QuorlixConnLeft, WindowRules::Section::QuorlixConnRightScroll,
          WindowRules::Section::QuorlixConnRight, WindowRules::Section::QuorlixConnHeader}) {
        if (QWidget *w = m_sections.widget(section))
            w->setVisible(!open);
    }
    m_serverRegion->setShown(open);
    m_sections.placeForLanguage(currentLanguageIsPersian());
}

void MainWindow::onRelayPicked(const QString &cardText, const QString &countryCode, const QString &flagUrl)
{
    m_connectDisplay->showRelay(ConnectDisplay::RelayFrom::Picker,
                                {cardText, QStringLiteral("Manual"), countryCode, flagUrl, true});
    m_serverRegion->backButton()->click();
}

// The page of the game being connected keeps the relay in use: neither its
// card nor the stored selection takes another choice meanwhile.
bool MainWindow::relayInUse() const
{
    return m_connectDisplay && m_connectDisplay->showsRunningConnection();
}

PingOptimizerPage *MainWindow::pingSweepPage()
{
    if (!m_pingSweepPage) {
        m_pingSweepPage = new PingOptimizerPage(this, m_services.pingSweep);
        m_pingSweepPage->setGeometry(rect());
        m_pingSweepPage->hide();
    }
    return m_pingSweepPage;
}

void MainWindow::applyServerPings(const QString &title, const QString &logo, const QString &region)
{
    if (m_pingSweepPage)
        m_pingSweepPage->hide();
    m_gameView->updateConnectionGameHeader(title, logo);
    navigateToPage(WindowRules::NavNetwork);

    if (m_services.sweepResults)
        m_services.sweepResults->takeShownSweep(title, region, relayInUse());
}

void MainWindow::onBackgroundPingSweepFinished(const QString &title, const QString &region)
{
    if (m_pingSweepPage) {
        // Another hidden sweep may start from now on.
        m_pingSweepPage->setProperty("qxBgPingSweep", false);
        m_pingSweepPage->hide();
    }
    // Nothing is shown: the page keeps what it showed from the older entry.
    if (m_services.sweepResults)
        m_services.sweepResults->takeHiddenSweep(title, region);
}

void MainWindow::setupConsoleNetwork()
{
    if (!m_services.consoleNetwork || m_services.consoleNetwork->setupConsoleMode())
        return;
    qWarning().noquote() << "[ConsoleConn] Failed to create adapter";
    if (m_services.showWarning) {
        m_services.showWarning(
            this, tr("Console Connection"),
            tr("Failed to create network adapter. Please run the application as administrator."));
    }
}

void MainWindow::onConsoleNetworkError(const QString &error)
{
    qWarning().noquote() << "[ConsoleConn] Error:" << error;
    if (m_services.showWarning) {
        m_services.showWarning(this, tr("Console Connection Error"),
                               tr("Failed to setup console connection: %1").arg(error));
    }
}
