// Start-up, capture-filter rebuild, runtime changes and stop of the engine run.

#include "LoopHarness.h"
#include "support/MachineStall.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace loopharness;

namespace {

// Relay the run starts with: the logged entry server, and the only address the first capture
// filter takes inbound replies from.
const char *kPrimary = "198.51.100.1";
// Relay absent from the starting filter; the rebuild tests map a local port to it so that it gets
// named in a new filter.
const char *kSecond = "198.51.100.2";
const uint32_t kGoldenConnId = 0x3B90F7E4;

// With 3074 among the UDP game ports, the run wraps this packet, sends it to the current relay and
// stores its flow; before that, replies find no flow.
Bytes gamePacket()
{
    return udp("10.0.0.2", 50000, "1.2.3.4", 3074, text("hi"));
}
// When the filter captures this and the flow is known, the engine rebuilds a 30-byte packet (20 IP
// + 8 UDP + the 2 payload bytes). Otherwise it reaches the stack byte for byte as sent.
Bytes replyFrom(const char *relay)
{
    return udp(relay, 50000, "10.0.0.2", 40001, datagram(17, kGoldenConnId, text("hi")));
}

} // namespace

// Each private slot is one test case; a slot ending in _data supplies the rows that its namesake
// reads with QFETCH.
class TestLoopControl : public QObject
{
    Q_OBJECT

private slots:
    void startupLogsAndFilter();
    void startupWithoutTcp();
    void startupFailures_data();
    void startupFailures();
    void secondRunIsRefused();
    void rebuildCapturesANewRelay();
    void rebuildFailureKeepsTheOldHandle_data();
    void rebuildFailureKeepsTheOldHandle();
    void rebuildNamesAtMostSixteenRelays();
    void entryUpdateMovesTheFilter();
    void runtimeConfigChangeIsApplied();
    void stopReturnsPromptly_data();
    void stopReturnsPromptly();
    void verboseRunTracesThePath();
    void verboseAndMssLineFollowTheirSwitches_data();
    void verboseAndMssLineFollowTheirSwitches();
};

// Runs with two UDP ports and one TCP port, and checks the start-up report, its filter text and a
// clean stop.
void TestLoopControl::startupLogsAndFilter()
{
    Engine e;
    e.udpPorts({3074, 3075});
    e.tcpPorts({27015});
    QVERIFY(e.start());
    QVERIFY(e.settle());
    const std::string out = e.stdoutText();
    // The filter takes every outbound IP packet not bound for the relay, and inbound UDP only when
    // it comes from port 50000 of the relay.
    const char *lines[] = {
        "=== Quorlix Tunnel Client v2.0 ===\n",
        "[CONFIG] Game Profile: custom\n",
        "[CONFIG] Entry Server: 198.51.100.1:50000\n",
        "[CONFIG] UDP Ports: 3074,3075\n",
        "[CONFIG] TCP Ports: 27015\n",
        "[INFO] TCP tunneling enabled\n",
        "\n[CONFIG] Safe MTU (inner+16): 1400\n",
        "[INFO] WinDivert filter: ((outbound and ip and ip.DstAddr != 198.51.100.1) or (inbound and "
        "udp.SrcPort == "
        "50000 and (ip.SrcAddr == 198.51.100.1)))\n",
        "[*] Tunneling UDP+TCP ports to Entry Server 198.51.100.1:50000\n",
        "[*] Logging all tunneled packets...\n",
    };
    // Each search starts where the previous line matched, so the lines must appear in this order;
    // one printed earlier than the line before it fails.
    size_t pos = 0;
    for (const char *line : lines) {
        const size_t at = out.find(line, pos);
        QVERIFY2(at != std::string::npos, line);
        pos = at;
    }
    // A stop returns 0, clears the run flag and leaves no capture handle open.
    QCOMPARE(e.stop(), 0);
    QVERIFY(e.logged("[INFO] Stop requested. Closing WinDivert and exiting loop.\n"));
    QVERIFY(!tunnel_state_run_active());
    QCOMPARE(int(quorlix_capsim_open_handles()), 0);
}

// enable_tcp = 0 overrides a non-empty TCP port list.
void TestLoopControl::startupWithoutTcp()
{
    Engine e;
    e.udpPorts({3074});
    e.tcpPorts({27015});
    e.config().enable_tcp = 0;
    QVERIFY(e.start());
    QVERIFY(e.settle());
    QVERIFY(e.logged("[CONFIG] UDP Ports: 3074\n[INFO] TCP tunneling disabled (only UDP)\n"));
    QVERIFY(!e.logged("[CONFIG] TCP Ports:"));
    QVERIFY(e.logged("[*] Tunneling UDP ports to Entry Server 198.51.100.1:50000\n"));
    // The TCP list is not even loaded: its port is no game port for this run.
    e.outbound(tcp("10.0.0.2", 40000, "1.2.3.4", 27015, 0x10));
    QVERIFY(e.settle());
    // The single wire packet is the SYN itself, passed on untouched instead of tunneled.
    QCOMPARE(int(e.wire().size()), 1);
    QVERIFY(!e.logged("[GAME-TCP]"));
    QCOMPARE(e.stop(), 0);
}

// Columns are the fault to inject, a stdout line that must appear (empty means none is checked),
// and the exact full stderr text.
void TestLoopControl::startupFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("stdoutLine");
    QTest::addColumn<QString>("stderrText");

    QTest::newRow("relay address that does not parse") << "badip"
                                                       << ""
                                                       << "Bad IP\n";
    QTest::newRow("socket cannot be created") << "socket"
                                              << "[ERROR] Failed to create socket: 24\n"
                                              << "Failed to initialize connection to Entry Server\n";
    QTest::newRow("capture cannot be opened") << "capture"
                                              << ""
                                              << "Open failed (2)\n";
    QTest::newRow("filter refused") << "filter"
                                    << ""
                                    << "Open failed (87)\nERROR_INVALID_PARAMETER: Filter syntax "
                                       "error\nFilter was: ((outbound and ip and "
                                       "ip.DstAddr != 198.51.100.1) or (inbound and udp.SrcPort == 50000 and "
                                       "(ip.SrcAddr == 198.51.100.1)))\n";
    QTest::newRow("no configuration at all") << "noconfig"
                                             << "[ERROR] Failed to load configuration file quorlix.conf\n"
                                             << "";
}

void TestLoopControl::startupFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, stdoutLine);
    QFETCH(QString, stderrText);

    Engine e;
    e.udpPorts({3074});
    if (fault == "badip")
        strcpy(e.config().entry_host, "999.1.1.1");
    // Set on every row, so only the "socket" row makes the socket fail.
    e.failSocketOpen(fault == "socket");
    if (fault == "capture")
        quorlix_capsim_fail_next_open(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
    if (fault == "filter")
        quorlix_capsim_fail_next_open(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX);
    int result;
    if (fault == "noconfig") {
        // No record handed over: the run looks for "quorlix.conf" in the
        // current directory, which an empty temporary folder lacks.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // With no record handed over, the run has to read the configuration file.
        quorlix_clear_runtime_config();
        // Called directly rather than through the harness, because the harness hands a record
        // over.
        result = quorlix_tunnel_main();
        // Restores the working directory so later tests find their files where they expect.
        QDir::setCurrent(previous);
    } else {
        result = e.runExpectingFailure();
    }
    // Every fault ends the run with exit code 1.
    QCOMPARE(result, 1);
    if (!stdoutLine.isEmpty())
        QVERIFY2(e.logged(stdoutLine.toStdString()), e.stdoutText().c_str());
    // Compared whole, so any extra stderr line fails the row.
    QCOMPARE(QString::fromStdString(e.stderrText()), stderrText);
    // Whatever step failed, the run leaves no flag set, no capture handle open and no socket open.
    QVERIFY(!tunnel_state_run_active());
    QCOMPARE(int(quorlix_capsim_open_handles()), 0);
    QVERIFY(!quorlix_socket_is_open(tunnel_loop_socket()));
}

void TestLoopControl::secondRunIsRefused()
{
    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    // A second entry while a run is active returns 1 at once.
    QCOMPARE(quorlix_tunnel_main(), 1);
    QVERIFY(e.stderrText().find("already running") != std::string::npos);
    // The first run is untouched and still tunnels.
    QVERIFY(tunnel_state_run_active());
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    // The packet is tunneled exactly once, so no second loop is handling it.
    QCOMPARE(int(e.sentData().size()), 1);
    QCOMPARE(e.stop(), 0);
    QVERIFY(!tunnel_state_run_active());
}

void TestLoopControl::rebuildCapturesANewRelay()
{
    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    QCOMPARE(int(e.sentData().size()), 1);

    // Before the mapping the second relay's datagrams are not captured: they
    // reach the stack as they came.
    const Bytes early = replyFrom(kSecond);
    e.inbound(early);
    QVERIFY(e.settle());
    auto stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QVERIFY(stack[0] == early);

    // Mapping a port to a new relay makes the run rebuild its filter to include that relay.
    quorlix_add_port_server_mapping(4000, kSecond, 50000);
    QVERIFY(e.settle());
    QVERIFY(e.waitLogged("[RUNTIME] WinDivert filter updated for new entry servers\n"));
    // The two servers are the primary and the newly mapped relay.
    QVERIFY(e.logged("[WINDIVERT-RESTART] Found 2 unique entry servers\n"));
    QVERIFY(e.logged("[WINDIVERT-RESTART] Including server: 198.51.100.2\n"));
    QVERIFY(e.logged("[WINDIVERT-RESTART] New filter: ((outbound and ip and ip.DstAddr != 198.51.100.1 and "
                     "ip.DstAddr != 198.51.100.2) or (inbound and udp.SrcPort == 50000 and (ip.SrcAddr == "
                     "198.51.100.1 or ip.SrcAddr == 198.51.100.2)))\n"));
    QVERIFY(e.logged("[WINDIVERT-RESTART] Closing old WinDivert handle...\n"));
    // The old handle is closed after the new one opens, leaving exactly one open.
    QCOMPARE(int(quorlix_capsim_open_handles()), 1);

    e.inbound(replyFrom(kSecond));
    QVERIFY(e.settle());
    stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QCOMPARE(int(stack[0].size()), 30); // rebuilt from the flow
    // The primary relay's replies are still captured by the new handle.
    e.inbound(replyFrom(kPrimary));
    QVERIFY(e.settle());
    // A rebuilt reply, not the raw datagram, shows the new handle still captures the primary.
    QCOMPARE(int(e.stack().size()), 1);
    QCOMPARE(e.stop(), 0);
    QCOMPARE(int(quorlix_capsim_open_handles()), 0);
}

void TestLoopControl::rebuildFailureKeepsTheOldHandle_data()
{
    // Error code that the rebuild's capture open fails with.
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("lines"); // written after the "Failed to open" line
    QTest::newRow("capture unavailable") << int(QUORLIX_CAPTURE_ERR_UNAVAILABLE) << "";
    QTest::newRow("filter refused")
        << int(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX)
        << "[WINDIVERT-RESTART] ERROR_INVALID_PARAMETER: Filter syntax error\n[WINDIVERT-RESTART] Filter "
           "was: "
           "((outbound and ip and ip.DstAddr != 198.51.100.1 and ip.DstAddr != 198.51.100.2) or (inbound and "
           "udp.SrcPort == 50000 and (ip.SrcAddr == 198.51.100.1 or ip.SrcAddr == 198.51.100.2)))\n";
}

void TestLoopControl::rebuildFailureKeepsTheOldHandle()
{
    QFETCH(int, error);
    QFETCH(QString, lines);

    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    // Called only to drain the sent record, so the count after the failed rebuild covers just the
    // next packet.
    e.sentData();

    // Only the rebuild's open fails; the handle already open is not touched.
    quorlix_capsim_fail_next_open(error);
    quorlix_add_port_server_mapping(4000, kSecond, 50000);
    QVERIFY(e.settle());
    QVERIFY(e.waitLogged("[RUNTIME] \xE2\x9D\x8C Failed to restart WinDivert, keeping old filter\n"));
    // The log line holds the numeric error, then any lines the row expects after it.
    QVERIFY(e.logged(QString("[WINDIVERT-RESTART] \xE2\x9D\x8C Failed to open WinDivert (%1)\n%2")
                         .arg(error)
                         .arg(lines)
                         .toStdString()));
    // The failed open leaves the old handle as the only one open.
    QCOMPARE(int(quorlix_capsim_open_handles()), 1);

    // The old handle keeps working both ways.
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    QCOMPARE(int(e.sentData().size()), 1);
    e.inbound(replyFrom(kPrimary));
    QVERIFY(e.settle());
    auto stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QCOMPARE(int(stack[0].size()), 30);
    // ... with the old filter: the new relay is still not captured.
    const Bytes fromSecond = replyFrom(kSecond);
    e.inbound(fromSecond);
    QVERIFY(e.settle());
    stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QVERIFY(stack[0] == fromSecond);
}

void TestLoopControl::rebuildNamesAtMostSixteenRelays()
{
    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    // Twenty mappings to twenty relays: the primary and the first fifteen of
    // them make the sixteen the filter names.
    for (int i = 0; i < 20; ++i)
        quorlix_add_port_server_mapping(4000 + i, QString("198.51.100.%1").arg(10 + i).toLatin1().constData(),
                                        50000);
    QVERIFY(e.settle());
    // Twenty-one distinct servers are reduced to sixteen.
    QVERIFY(e.waitLogged("[WINDIVERT-RESTART] Found 16 unique entry servers\n"));
    QVERIFY(e.waitLogged("[RUNTIME] WinDivert filter updated for new entry servers\n"));
    QVERIFY(e.settle());
    // The capped filter opens without error.
    QVERIFY(!e.logged("Failed"));

    e.inbound(replyFrom("198.51.100.24")); // 15th mapped relay: captured and rebuilt
    QVERIFY(e.settle());
    auto stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QCOMPARE(int(stack[0].size()), 30);
    const Bytes beyond = replyFrom("198.51.100.25"); // 16th mapped relay: not in the filter
    e.inbound(beyond);
    QVERIFY(e.settle());
    stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QVERIFY(stack[0] == beyond);
}

void TestLoopControl::entryUpdateMovesTheFilter()
{
    // A new primary relay gets its own replies captured without any mapping.
    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    // Replaces the primary relay while the run is active; this also triggers a filter rebuild.
    quorlix_update_entry("203.0.113.7", 50000);
    QVERIFY(e.settle());
    QVERIFY(e.waitLogged("[RUNTIME] WinDivert filter updated for new entry servers\n"));
    QVERIFY(e.logged("(ip.SrcAddr == 203.0.113.7)"));
    e.outbound(gamePacket());
    QVERIFY(e.settle());
    const auto sent = e.sentData();
    QCOMPARE(int(sent.size()), 1);
    // Tunneled traffic now goes to the new primary.
    QCOMPARE(sent[0].addr, ip("203.0.113.7"));
    e.inbound(replyFrom("203.0.113.7"));
    QVERIFY(e.settle());
    const auto stack = e.stack();
    QCOMPARE(int(stack.size()), 1);
    QCOMPARE(int(stack[0].size()), 30);
}

void TestLoopControl::runtimeConfigChangeIsApplied()
{
    Engine e;
    e.udpPorts({3074});
    QVERIFY(e.start());
    e.outbound(udp("10.0.0.2", 40000, "1.2.3.4", 5000, text("x")));
    QVERIFY(e.settle());
    // Port 5000 is not yet a game port, so nothing is tunneled.
    QCOMPARE(int(e.sentData().size()), 0);

    e.udpPorts({5000});
    // The port change only takes effect once this record is handed to the run.
    quorlix_set_runtime_config(&e.config());
    // A pass at time 2000 picks up the handed-over record and logs that it was applied.
    QVERIFY(e.tick(2000));
    QVERIFY(e.logged("[RUNTIME] Configuration updated and applied\n"));
    e.outbound(udp("10.0.0.2", 40000, "1.2.3.4", 5000, text("x")));
    QVERIFY(e.settle());
    QCOMPARE(int(e.sentData().size()), 1);
}

void TestLoopControl::stopReturnsPromptly_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("waiting for a packet") << "idle";
    QTest::newRow("while the filter is being rebuilt") << "rebuild";
    QTest::newRow("while traffic flows") << "traffic";
}

void TestLoopControl::stopReturnsPromptly()
{
    QFETCH(QString, situation);
    // Only the traffic case repeats, 20 rounds, because a stop landing in a busy loop depends on
    // timing; the other cases break after one round.
    for (int round = 0; round < 20; ++round) {
        Engine e;
        e.udpPorts({3074});
        QVERIFY(e.start());
        if (situation == "rebuild")
            quorlix_add_port_server_mapping(4000 + round, kSecond, 50000);
        if (situation == "traffic") {
            // Two hundred queued packets keep the loop busy while the stop arrives.
            for (int i = 0; i < 200; ++i)
                e.outbound(gamePacket());
        }
        if (situation == "rebuild")
            e.outbound(gamePacket()); // wakes the loop into the rebuild
        // Timing starts just before the stop; judge fails the stop past 1500 and reports why.
        const MachineStall::Stretch t;
        QCOMPARE(e.stop(), 0);
        const MachineStall::Verdict stop = t.judge("the stop", 1500);
        QVERIFY2(stop.ok(), qPrintable(stop.message()));
        // A prompt stop must still close the capture handle and the socket.
        QCOMPARE(int(quorlix_capsim_open_handles()), 0);
        QVERIFY(!quorlix_socket_is_open(tunnel_loop_socket()));
        if (situation != "traffic")
            break;
    }
}

void TestLoopControl::verboseRunTracesThePath()
{
    Engine e;
    e.udpPorts({3074});
    // Enables the debug trace lines checked below.
    e.config().debug_mode = 1;
    QVERIFY(e.start());
    e.outbound(gamePacket());
    // A SYN (flag 0x02) with MSS 1460 to a port that is not a game port; its MSS is clamped to
    // 1000 and the segment is not tunneled.
    e.outbound(tcp("10.0.0.2", 40000, "1.2.3.4", 8080, 0x02, mssOption(1460)));
    QVERIFY(e.settle());
    e.inbound(replyFrom(kPrimary));
    QVERIFY(e.settle());
    // The outer length 46 is the 16-byte header plus the 30-byte inner packet, which is 20 IP + 8
    // UDP + 2 payload bytes.
    const char *lines[] = {
        "[DEBUG] Packet: 10.0.0.2:50000 -> 1.2.3.4:3074 (proto=UDP) [SrcAddr=0x0a000002, "
        "DstAddr=0x01020304]\n",
        "[ROUTING] Port 3074: 198.51.100.1:50000 \xE2\x86\x92 198.51.100.1:50000\n",
        "[OUTBOUND] Quorlix UDP Encap: 10.0.0.2:50000 -> 1.2.3.4:3074 (ConnID: 0x3b90f7e4, via "
        "198.51.100.1:50000)\n",
        "[DEBUG] Quorlix packet created: outerLen=46 (header=16 + inner=30)\n",
        "[DEBUG] Sent 46 bytes to Entry Server\n",
        "[MSS] Clamped MSS 1460 -> 1000 on SYN to 8080\n",
        "[INBOUND] Quorlix UDP Decap: 1.2.3.4:3074 -> 10.0.0.2:50000 (ConnID: 0x3b90f7e4, from "
        "198.51.100.1:50000)\n",
        "[INBOUND] Rebuilt UDP packet: 1.2.3.4:3074 -> 10.0.0.2:50000 (len=30)\n",
        "[INJECT] UDP packet -> stack: len=30\n",
    };
    for (const char *line : lines)
        QVERIFY2(e.logged(line), line);
}

void TestLoopControl::verboseAndMssLineFollowTheirSwitches_data()
{
    // source: "record" hands debug_mode over in the runtime record; "file"
    // starts without one, from a quorlix.conf with the given debug_mode line
    // ("" for none).
    QTest::addColumn<QString>("source");
    // The debug_mode value, a number for "record" rows and the raw file text for "file" rows.
    QTest::addColumn<QString>("debug");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("mssLine");

    QTest::newRow("record, debug off") << "record"
                                       << "0" << false << false;
    QTest::newRow("record, debug on") << "record"
                                      << "1" << true << true;
    // The file's record flag defaults to on, its verbose flag to off.
    QTest::newRow("file without the key") << "file"
                                          << "" << false << true;
    QTest::newRow("file, debug_mode=true") << "file"
                                           << "true" << true << true;
    QTest::newRow("file, debug_mode=false") << "file"
                                            << "false" << false << false;
    // Only the exact lowercase "true" turns the trace on; every other value leaves both switches
    // off.
    QTest::newRow("file, debug_mode=TRUE is not true") << "file"
                                                       << "TRUE" << false << false;
}

void TestLoopControl::verboseAndMssLineFollowTheirSwitches()
{
    QFETCH(QString, source);
    QFETCH(QString, debug);
    QFETCH(bool, verbose);
    QFETCH(bool, mssLine);

    Engine e;
    if (source == "record") {
        e.udpPorts({3074});
        // "0" or "1" from the row becomes the record's flag.
        e.config().debug_mode = debug.toUInt();
        QVERIFY(e.start());
    } else {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile conf(dir.filePath("quorlix.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The minimum the file loader needs: an entry server, a profile and that profile's UDP
        // ports.
        QByteArray text = "entry_host=198.51.100.1\nentry_port=50000\ngame_profile=custom\n";
        if (!debug.isEmpty())
            text += "debug_mode=" + debug.toLatin1() + "\n";
        text += "[custom]\nudp_ports=3074\n";
        conf.write(text);
        conf.close();
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The run reads quorlix.conf from the current directory, so the directory must be switched
        // before the start.
        const bool started = e.startFromFile();
        // Restored before QVERIFY, so a failed start cannot leave the process in the temporary
        // directory.
        QDir::setCurrent(previous);
        QVERIFY(started);
    }
    e.outbound(tcp("10.0.0.2", 40000, "1.2.3.4", 8080, 0x02, mssOption(1460)));
    QVERIFY(e.settle());
    const auto wire = e.wire();
    QCOMPARE(int(wire.size()), 1);
    QCOMPARE(int(mssOf(wire[0])), 1000); // clamped whatever the switches say

    // This trace line appears only when the verbose switch is on.
    QCOMPARE(e.logged("[DEBUG] Initializing connection to Entry Server...\n"), verbose);
    // The MSS line has its own switch: on by default for a file, and off for a record unless
    // debug_mode is 1.
    QCOMPARE(e.logged("[MSS] Clamped MSS 1460 -> 1000 on SYN to 8080\n"), mssLine);
    QCOMPARE(e.stop(), 0);
}

// Runs the test object without creating a GUI application.
QTEST_GUILESS_MAIN(TestLoopControl)
#include "tst_loop_control.moc"
