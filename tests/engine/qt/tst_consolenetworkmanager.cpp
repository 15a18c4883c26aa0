// ConsoleNetworkManager: the published console network, the wired-adapter
// choice, which ARP listings show a console, the connected/disconnected
// sequence over polls, and polls whose listing hangs or cannot be read.

#include "engine/qt/ConsoleNetworkManager.h"
#include "support/MachineStall.h"
#include "support/WaitLimits.h"
#include "support/faketools/DebugLog.h"
#include "support/faketools/FakeRunner.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Interface = ConsoleNetworkManager::Interface;
using SystemTools::HostOs;
using SystemTools::ToolCommand;

// Registers the list type with Qt's meta-type system, which QTest needs before a QList<Interface>
// can be used as a data column in the _data functions below.
Q_DECLARE_METATYPE(QList<ConsoleNetworkManager::Interface>)

namespace {

// Builds one host interface for the tests. An empty ipv4 leaves the address list empty, and the
// "wired adapter without an IPv4 address" row depends on that. The loopback flag is set only for
// the "lo" and loopback rows.
Interface iface(const QString &name, const QString &ipv4 = QString(), bool loopback = false)
{
    Interface i;
    i.humanReadableName = name;
    i.loopback = loopback;
    if (!ipv4.isEmpty())
        i.ipv4 << QHostAddress(ipv4);
    return i;
}

// A Windows "arp -a" section.
QString section(const QString &address, const QStringList &entries)
{
    // Produces a header line with the adapter's own address and a column heading, using CRLF line
    // ends. The index after "---" is always 0x5, because no row here depends on it.
    QString text =
        QStringLiteral("\r\nInterface: %1 --- 0x5\r\n  Internet Address      Physical Address      Type\r\n")
            .arg(address);
    // Every entry is indented by two spaces, as in the listing the manager parses, and ends in
    // CRLF.
    for (const QString &e : entries)
        text += QStringLiteral("  ") + e + QStringLiteral("\r\n");
    return text;
}

QString entry(const QString &address, const QString &type = QStringLiteral("dynamic"))
{
    return QStringLiteral("%1%2%3").arg(address, -22).arg(QStringLiteral("00-11-22-33-44-55"), -22).arg(type);
}

// A manager whose listing is `*listing` (Windows wording) and whose host has
// `*interfaces`; both can change between polls.
struct Rig
{
    // Read afresh by the runner's script at every tool call, so assigning a new listing between
    // polls changes what the next poll sees.
    QString listing;
    // Returned by the manager's interface callback at each poll, so a test can swap adapters
    // between checks.
    QList<Interface> interfaces;
    FakeRunner runner;
    // Created last, after runner and options are set, because the options hold a pointer to runner
    // and lambdas that capture this.
    std::unique_ptr<ConsoleNetworkManager> manager;

    // Every tool call exits with code 0 and prints the current listing, so a test controls the
    // outcome only through listing and interfaces. The defaults of a 1000 ms poll and a 2000 ms
    // tool limit are the ones listingDecides checks on the recorded command.
    explicit Rig(int pollMs = 1000, int toolMs = 2000)
    {
        runner.setScript(
            [this](const ToolCommand &c) { return FakeRunner::reply(FakeRunner::exited(c, 0, listing)); });
        ConsoleNetworkManager::Options o;
        o.runner = &runner;
        o.interfaces = [this] { return interfaces; };
        o.arpCommand = SystemTools::arpCommand(HostOs::Windows);
        o.pollIntervalMs = pollMs;
        o.toolTimeoutMs = toolMs;
        manager = std::make_unique<ConsoleNetworkManager>(o);
    }
};

} // namespace

class TestConsoleNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void setupPublishesTheConsoleNetwork();
    void destroyAdapterForgetsEverything();
    void wiredAdapterChoice_data();
    void wiredAdapterChoice();
    void listingDecides_data();
    void listingDecides();
    void connectSequence();
    void startMonitoringReportsAgain();
    void adapterLoggedOncePerChange();
    void pollsOnlyWhileWanted();
    void hangingToolEndsAtItsLimit();
    void kernelTableMissingOrUnreadable();
    void linuxStandInsShowWhatTheGatewaySaw();
};

// Uses a default-constructed manager with no Rig, because setupConsoleMode alone runs no tool and
// only publishes the fixed console network.
void TestConsoleNetworkManager::setupPublishesTheConsoleNetwork()
{
    DebugLog log("[ConsoleNet]");
    ConsoleNetworkManager manager;
    QVERIFY(!manager.configuration().valid);
    // Queued, as a receiver on another thread would get it: needs the meta-type.
    QList<ConsoleNetworkManager::NetworkConfig> received;
    // With a queued connection the lambda runs only once the event loop turns. That is why
    // received is checked with QTRY_COMPARE and not right after setupConsoleMode returns.
    connect(
        &manager, &ConsoleNetworkManager::configurationReady, this,
        [&](const ConsoleNetworkManager::NetworkConfig &c) { received << c; }, Qt::QueuedConnection);
    QVERIFY(manager.setupConsoleMode());
    QCOMPARE(log.lines(), QStringList{"[ConsoleNet] Console mode (monitor-only): no netsh/ICS/NAT changes"});
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kConditionWaitMs);
    const ConsoleNetworkManager::NetworkConfig c = received.at(0);
    QCOMPARE(c.ipAddress, QString("172.22.255.37"));
    QCOMPARE(c.subnetMask, QString("255.255.0.0"));
    QCOMPARE(c.gateway, QString("172.22.255.34"));
    QCOMPARE(c.dns, QString("1.1.1.1"));
    QVERIFY(c.valid);
    QCOMPARE(manager.configuration().gateway, c.gateway);
    QVERIFY(!manager.isMonitoring()); // set-up alone does not poll
}

// Brings the manager to connected and monitoring first, so that each field destroyAdapter must
// clear holds a value beforehand.
void TestConsoleNetworkManager::destroyAdapterForgetsEverything()
{
    Rig rig;
    rig.listing = section("192.168.1.10", {entry("172.22.1.50")});
    QVERIFY(rig.manager->setupConsoleMode());
    rig.manager->startMonitoring();
    rig.manager->checkConsoleConnection();
    QVERIFY(rig.manager->isConnected());
    QVERIFY(rig.manager->isMonitoring());

    DebugLog log("[ConsoleNet]");
    rig.manager->destroyAdapter();
    // destroyAdapter stops monitoring itself, and its own log line falls between the two adapter
    // lines.
    QCOMPARE(log.lines(),
             QStringList({"[ConsoleNet] Destroying adapter...", "[ConsoleNet] Stopping connection monitoring",
                          "[ConsoleNet] Adapter destroyed"}));
    const ConsoleNetworkManager::NetworkConfig c = rig.manager->configuration();
    QVERIFY(c.ipAddress.isEmpty() && c.subnetMask.isEmpty() && c.gateway.isEmpty() && c.dns.isEmpty());
    QVERIFY(!c.valid);
    QVERIFY(!rig.manager->isMonitoring());
    QVERIFY(!rig.manager->isConnected());
}

// In the first row the loopback entry, the names with "Wi-Fi" and "VirtualBox", and the
// Linux-style rows are all passed over. "any case" shows the match ignores letter case, and a list
// with no candidate yields an empty name.
void TestConsoleNetworkManager::wiredAdapterChoice_data()
{
    QTest::addColumn<QList<Interface>>("interfaces");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("numbered adapter after excluded ones")
        << QList<Interface>{iface("Ethernet loop", "127.0.0.1", true), iface("Wi-Fi Ethernet"),
                            iface("VirtualBox Host-Only Ethernet Adapter"), iface("Ethernet 2")}
        << "Ethernet 2";
    QTest::newRow("Hyper-V switch first")
        << QList<Interface>{iface("vEthernet (Default Switch)"), iface("Ethernet")}
        << "vEthernet (Default Switch)";
    QTest::newRow("any case") << QList<Interface>{iface("wifi"), iface("ETHERNET 3")} << "ETHERNET 3";
    QTest::newRow("excluded words in any case")
        << QList<Interface>{iface("wireless ethernet"), iface("VMWARE Ethernet 1"), iface("WI-FI ethernet")}
        << "";
    QTest::newRow("Linux names") << QList<Interface>{iface("lo", "127.0.0.1", true), iface("eth0"),
                                                     iface("enp3s0")}
                                 << "";
    QTest::newRow("none") << QList<Interface>{} << "";
}

void TestConsoleNetworkManager::wiredAdapterChoice()
{
    QFETCH(QList<Interface>, interfaces);
    QFETCH(QString, chosen);
    Rig rig;
    rig.interfaces = interfaces;
    // findEthernetAdapter returns the choice alone. The poll below then shows how the same choice
    // is logged.
    QCOMPARE(rig.manager->findEthernetAdapter(), chosen);
    // A poll reports what it found, on the log's own line for each outcome.
    DebugLog log("[ConsoleNet]");
    // QTest fails the test if an expected ignored message never arrives, so this also asserts that
    // the warning is emitted when no adapter is found.
    if (chosen.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "[ConsoleNet] No suitable Ethernet adapter found");
    rig.manager->checkConsoleConnection();
    // The warning does not appear among the captured lines. When no adapter is chosen, no line
    // containing "adapter" is expected.
    QCOMPARE(log.lines().filter("adapter"),
             chosen.isEmpty() ? QStringList()
                              : QStringList{"[ConsoleNet] Found Ethernet adapter: " + chosen});
}

void TestConsoleNetworkManager::adapterLoggedOncePerChange()
{
    // A PC without a wired adapter polled every second: one warning, not
    // one a poll; the log speaks again only when the outcome changes.
    Rig rig;
    rig.interfaces = {iface("Wi-Fi", "10.0.0.5")};
    DebugLog log("[ConsoleNet]");
    // Expects the warning for the first Wi-Fi-only poll. Polls 1 and 2 find the same outcome and
    // log nothing.
    QTest::ignoreMessage(QtWarningMsg, "[ConsoleNet] No suitable Ethernet adapter found");
    const QList<QList<Interface>> polls = {
        {iface("Wi-Fi", "10.0.0.5")},        {iface("Wi-Fi", "10.0.0.5")},
        {iface("Wi-Fi", "10.0.0.5")},        {iface("Ethernet", "192.168.1.10")},
        {iface("Ethernet", "192.168.1.10")}, {iface("Ethernet 2", "192.168.1.10")},
        {iface("Wi-Fi", "10.0.0.5")},        {iface("Wi-Fi", "10.0.0.5")},
    };
    // Outcomes traced by index: 0 warns, 3 finds "Ethernet", 4 repeats it silently, 5 finds
    // "Ethernet 2", 6 is back to Wi-Fi and warns again, and 7 repeats silently.
    for (int i = 0; i < polls.size(); ++i) {
        rig.interfaces = polls.at(i);
        // The outcome changes back to "no adapter" at index 6, so a second warning is expected
        // there.
        if (i == 6)
            QTest::ignoreMessage(QtWarningMsg, "[ConsoleNet] No suitable Ethernet adapter found");
        rig.manager->checkConsoleConnection();
    }
    QCOMPARE(log.lines().filter("adapter"), QStringList({"[ConsoleNet] Found Ethernet adapter: Ethernet",
                                                         "[ConsoleNet] Found Ethernet adapter: Ethernet 2"}));
}

// A 10 ms poll interval lets several polls happen within the short waits below.
void TestConsoleNetworkManager::pollsOnlyWhileWanted()
{
    Rig rig(10);
    rig.interfaces = {iface("Ethernet", "192.168.1.10")};
    rig.listing = section("192.168.1.10", {entry("172.22.1.50")});
    QVERIFY(rig.manager->setupConsoleMode());
    QSignalSpy seen(rig.manager.get(), &ConsoleNetworkManager::consoleConnected);
    rig.manager->startMonitoring();
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 1, kConditionWaitMs);

    // Nobody looks at the console: the polls pause.
    rig.manager->setMonitoringWanted(false);
    QVERIFY(!rig.manager->isMonitoring());
    // Counts the tool calls made so far. With 10 ms polls, the 60 ms wait would allow about six
    // more if polling had not paused.
    const int polls = rig.runner.commands().size();
    QTest::qWait(60);
    QCOMPARE(rig.runner.commands().size(), polls);
    // A set-up while nobody looks waits too.
    rig.manager->startMonitoring();
    // startMonitoring is refused while monitoring is unwanted. It does not override
    // setMonitoringWanted(false).
    QVERIFY(!rig.manager->isMonitoring());

    // Looked at again: the watch starts afresh and reports the console that
    // is still there, so a set-up shown again can hide.
    rig.manager->setMonitoringWanted(true);
    QVERIFY(rig.manager->isMonitoring());
    // The console never left the listing, yet a second consoleConnected arrives, because resuming
    // resets the connected state.
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 2, kConditionWaitMs);

    // Never started, a watch that is wanted again starts nothing.
    Rig idle(10);
    idle.manager->setMonitoringWanted(false);
    idle.manager->setMonitoringWanted(true);
    QVERIFY(!idle.manager->isMonitoring());
}

void TestConsoleNetworkManager::listingDecides_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QList<Interface>>("interfaces");
    QTest::addColumn<bool>("connected");

    const QList<Interface> wired{iface("Wi-Fi", "10.0.0.5"), iface("Ethernet", "192.168.1.10")};
    const QList<Interface> noWired{iface("Wi-Fi", "10.0.0.5"), iface("eth0", "192.168.1.10")};
    const QString other = section("10.0.0.5", {entry("10.0.0.1")});

    QTest::newRow("only the gateway") << section("192.168.1.10", {entry("172.22.255.34")}) << wired << false;
    QTest::newRow("console in another adapter's section")
        << other + section("10.0.0.5", {entry("172.22.1.50")}) +
               section("192.168.1.10", {entry("192.168.1.1")})
        << wired << false;
    QTest::newRow("the same without a wired adapter") << other + section("10.0.0.5", {entry("172.22.1.50")}) +
                                                             section("192.168.1.10", {entry("192.168.1.1")})
                                                      << noWired << true;
    // Entries of type "static" never count, whether one section or the whole listing is searched.
    QTest::newRow("static entry") << section("192.168.1.10", {entry("172.22.1.50", "static")}) << wired
                                  << false;
    QTest::newRow("static entry, whole listing")
        << section("192.168.1.10", {entry("172.22.1.50", "static")}) << noWired << false;
    // The address must stand at the start of an entry. "172.22" in the middle of an address or
    // after another address does not match.
    QTest::newRow("172.22 inside another address")
        << section("192.168.1.10", {entry("10.172.22.5")}) << noWired << false;
    QTest::newRow("172.22 after another address")
        << section("192.168.1.10", {entry("10.1.1.1") + " 172.22.1.50"}) << noWired << false;
    // An entry before the first section header counts even when a wired adapter is chosen.
    QTest::newRow("entry before any section")
        << entry("172.22.1.50") + "\n" + section("192.168.1.10", {}) << wired << true;
    QTest::newRow("console in the wired section")
        << other + section("192.168.1.10", {entry("172.22.255.34"), entry("172.22.1.50")}) << wired << true;
    QTest::newRow("type in capitals")
        << section("192.168.1.10", {entry("172.22.0.9", "DYNAMIC")}) << wired << true;
    QTest::newRow("wired adapter without an IPv4 address")
        << section("10.0.0.5", {entry("172.22.1.50")})
        << QList<Interface>{iface("Wi-Fi", "10.0.0.5"), iface("Ethernet")} << true;
    QTest::newRow("section without an address")
        << "Interface: --- 0x3\n" + entry("172.22.1.50") << wired << true;
    // Mixes truncated and out-of-range addresses, control bytes, a blank line and a 5000-character
    // line. None of these may be taken for a console, and parsing must not fail on them.
    QTest::newRow("broken lines")
        << "Interface: 192.168.1.10\n172.22.\n172.22.1\n999.22.1.50 dynamic\n172.22.300.1 dynamic\n"
           "\x01\x02 dynamic\n   \n" +
               QString(5000, 'x')
        << wired << false;
    QTest::newRow("empty listing") << QString() << wired << false;
}

// Each row runs exactly one check after set-up, so the runner records exactly one command.
void TestConsoleNetworkManager::listingDecides()
{
    QFETCH(QString, listing);
    QFETCH(QList<Interface>, interfaces);
    QFETCH(bool, connected);
    Rig rig;
    rig.listing = listing;
    rig.interfaces = interfaces;
    QVERIFY(rig.manager->setupConsoleMode());
    QSignalSpy seen(rig.manager.get(), &ConsoleNetworkManager::consoleConnected);
    rig.manager->checkConsoleConnection();
    QCOMPARE(rig.manager->isConnected(), connected);
    QCOMPARE(seen.count(), connected ? 1 : 0);
    // The listing was asked for with the poll's time limit.
    QCOMPARE(rig.runner.commands().size(), 1);
    // 2000 is the Rig's default toolMs, passed through to the command unchanged.
    QCOMPARE(rig.runner.commands().at(0).timeoutMs, 2000);
    QCOMPARE(rig.runner.commands().at(0).arguments, QStringList{"-a"});
}

// The signals fire only when the state changes. Five polls (seen, seen, gone, gone, seen) give
// three events, and the log lines follow the same three changes.
void TestConsoleNetworkManager::connectSequence()
{
    Rig rig;
    rig.interfaces = {iface("Ethernet", "192.168.1.10")};
    QVERIFY(rig.manager->setupConsoleMode());
    QStringList events;
    connect(rig.manager.get(), &ConsoleNetworkManager::consoleConnected, this,
            [&] { events << "connected"; });
    connect(rig.manager.get(), &ConsoleNetworkManager::consoleDisconnected, this,
            [&] { events << "disconnected"; });
    const QString seen = section("192.168.1.10", {entry("172.22.255.34"), entry("172.22.1.50")});
    const QString gone = section("192.168.1.10", {entry("172.22.255.34")});

    DebugLog log("[ConsoleNet]");
    for (const QString &listing : {seen, seen, gone, gone, seen}) {
        rig.listing = listing;
        rig.manager->checkConsoleConnection();
    }
    QCOMPARE(events, QStringList({"connected", "disconnected", "connected"}));
    QCOMPARE(log.lines().filter("Console "),
             QStringList({"[ConsoleNet] Console connected!", "[ConsoleNet] Console disconnected",
                          "[ConsoleNet] Console connected!"}));
}

// A 10 ms poll interval keeps the wait for three further polls short.
void TestConsoleNetworkManager::startMonitoringReportsAgain()
{
    Rig rig(10);
    rig.interfaces = {iface("Ethernet", "192.168.1.10")};
    rig.listing = section("192.168.1.10", {entry("172.22.1.50")});
    QVERIFY(rig.manager->setupConsoleMode());
    QSignalSpy seen(rig.manager.get(), &ConsoleNetworkManager::consoleConnected);
    QVERIFY(!rig.manager->isMonitoring());
    {
        DebugLog log("[ConsoleNet]");
        rig.manager->startMonitoring();
        // value(0) yields an empty string if nothing was logged, so the comparison fails instead
        // of the list access going out of range.
        QCOMPARE(log.lines().value(0), QString("[ConsoleNet] Starting connection monitoring..."));
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 1, kConditionWaitMs);
    // Polls go on; the console stays connected without a second signal.
    const int polls = rig.runner.commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.runner.commands().size() >= polls + 3, kConditionWaitMs);
    QCOMPARE(seen.count(), 1);
    // A new set-up's monitoring reports the console again at its next poll.
    rig.manager->startMonitoring();
    // A repeated startMonitoring clears the connected state at once, before any poll has run.
    QVERIFY(!rig.manager->isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(seen.count(), 2, kConditionWaitMs);
}

// The tool limit is 60 ms and the poll interval 1000 ms, so the timed check below is the only poll
// that hangs.
void TestConsoleNetworkManager::hangingToolEndsAtItsLimit()
{
    Rig rig(1000, 60);
    rig.interfaces = {iface("Ethernet", "192.168.1.10")};
    rig.listing = section("192.168.1.10", {entry("172.22.1.50")});
    QVERIFY(rig.manager->setupConsoleMode());
    rig.manager->checkConsoleConnection();
    QVERIFY(rig.manager->isConnected());

    QSignalSpy gone(rig.manager.get(), &ConsoleNetworkManager::consoleDisconnected);
    // From here every tool call hangs, and only the 60 ms limit can end it.
    rig.runner.setScript([](const ToolCommand &) { return FakeRunner::hang(); });
    const MachineStall::Stretch t(MachineStall::Stretch::ThisThread);
    rig.manager->checkConsoleConnection();
    // The check must return within 1500 ms, far above the 60 ms tool limit.
    const MachineStall::Verdict check = t.judge("the check", 1500);
    QVERIFY2(check.ok(), qPrintable(check.message()));
    // The hung call was made with the Rig's tool limit and not some longer default.
    QCOMPARE(rig.runner.commands().last().timeoutMs, 60);
    // A listing that times out leaves the earlier connected state as it was, and no disconnect is
    // signalled.
    QCOMPARE(gone.count(), 0);
    QVERIFY(rig.manager->isConnected());
}

void TestConsoleNetworkManager::kernelTableMissingOrUnreadable()
{
    // On Linux the listing comes from the kernel's neighbour table; the wired
    // adapter has a Linux name, so the whole listing is searched.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString table = dir.filePath("arp");
    ConsoleNetworkManager::Options o;
    o.interfaces = [] { return QList<Interface>{iface("enp3s0", "192.168.1.10")}; };
    // Points the Linux command at a file in the temporary folder, so the test decides the table's
    // contents, its absence and its type.
    o.arpCommand = SystemTools::arpCommand(HostOs::Linux, table);
    ConsoleNetworkManager manager(o);
    QVERIFY(manager.setupConsoleMode());
    QSignalSpy seen(&manager, &ConsoleNetworkManager::consoleConnected);
    QSignalSpy gone(&manager, &ConsoleNetworkManager::consoleDisconnected);

    // Truncates and rewrites the whole table on each call, always with the header line followed by
    // the given rows.
    auto write = [&](const QByteArray &rows) {
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("IP address       HW type     Flags       HW address            Mask     Device\n" + rows);
    };
    write("172.22.1.50      0x1         0x6         02:11:22:33:44:55     *        qxnodev0\n");
    manager.checkConsoleConnection(); // permanent ("static"): not a console
    QCOMPARE(seen.count(), 0);
    write("172.22.1.50      0x1         0x2         02:11:22:33:44:55     *        qxnodev0\n");
    manager.checkConsoleConnection();
    QCOMPARE(seen.count(), 1);

    QVERIFY(QFile::remove(table)); // missing
    // A missing table must keep the connected state, like the directory case below.
    manager.checkConsoleConnection();
    QVERIFY(QDir().mkdir(table)); // a folder in its place: cannot be read
    manager.checkConsoleConnection();
    // Neither the missing nor the unreadable table produced a disconnect, so both count as "no
    // answer" rather than "console gone".
    QCOMPARE(gone.count(), 0);
    QVERIFY(manager.isConnected());
}

// On Linux the console gateway answers ARP itself and keeps the console's
// frames from the host's stack: the kernel's table never holds the console.
// The stand-ins report what the gateway has seen, on the adapter it runs on
// under the Windows name of a wired adapter, and the search finds it there.
void TestConsoleNetworkManager::linuxStandInsShowWhatTheGatewaySaw()
{
    // Holds only the router's entry, so any console the manager finds must come from the gateway
    // rows added by renderArpTable.
    const QString kernel = "IP address       HW type     Flags       HW address            Mask     Device\n"
                           "192.168.1.1      0x1         0x2         02:fc:00:00:00:01     *        enp3s0\n";
    const SystemTools::ArpInterfaceLookup lookup = [](const QString &device) {
        return device == QLatin1String("enp3s0") ? SystemTools::ArpInterface{"192.168.1.10", 2}
                                                 : SystemTools::ArpInterface{"10.9.0.2", 3};
    };
    Rig rig;
    rig.interfaces = {iface("lo", "127.0.0.1", true), iface("Ethernet (enp3s0)", "192.168.1.10"),
                      iface("wlp2s0", "10.9.0.2")};
    QVERIFY(rig.manager->setupConsoleMode());
    QSignalSpy seen(rig.manager.get(), &ConsoleNetworkManager::consoleConnected);
    DebugLog log(QStringLiteral("[ConsoleNet]"), true);
    rig.listing = SystemTools::renderArpTable(kernel, lookup);
    rig.manager->checkConsoleConnection();
    QCOMPARE(seen.count(), 0);
    // The only line logged is the chosen adapter. The first poll finds no console, so no connect
    // line follows.
    QCOMPARE(log.lines(), QStringList{"[ConsoleNet] Found Ethernet adapter: Ethernet (enp3s0)"});
    // Seen by the gateway on another adapter only: not the console.
    rig.listing =
        SystemTools::renderArpTable(kernel, lookup, {{"wlp2s0", "172.22.255.37", "02:aa:00:00:00:37"}});
    rig.manager->checkConsoleConnection();
    QCOMPARE(seen.count(), 0);
    rig.listing =
        SystemTools::renderArpTable(kernel, lookup, {{"enp3s0", "172.22.255.37", "02:aa:00:00:00:37"}});
    rig.manager->checkConsoleConnection();
    QCOMPARE(seen.count(), 1);
}

QTEST_MAIN(TestConsoleNetworkManager)
#include "tst_consolenetworkmanager.moc"
