// The downlink: relay datagrams in, Ethernet frames in the U2C ring out. The
// three answer forms, what is dropped and why, the frame's addresses and tag,
// and the receive thread's own rules (sender, size, the alive line).

#include "ConsoleFixture.h"

#include <cstring>

#include "engine/console/console_downlink.h"
#include "engine/console/console_gateway.h"
#include "engine/console/console_state.h"
#include "engine/console/console_uplink.h"
#include "platform/driver/console_device.h"
#include "platform/driver/driver.h"
#include "platform/driver/driver_sim.h"
#include "support/MachineStall.h"
#include "support/testrelay/TestRelay.h"

#include <QElapsedTimer>
#include <QtTest>
#include <arpa/inet.h>
#include <thread>

namespace {

const char *kConsole = "172.22.0.5";
const char *kRemote = "203.0.113.50";
const char *kRelay = "198.51.100.9";

Bytes datagram(uint8_t proto, uint32_t connId, const Bytes &payload)
{
    Bytes d(16, 0);
    d[0] = 0x18;
    d[1] = proto;
    d[4] = uint8_t(connId >> 24);
    d[5] = uint8_t(connId >> 16);
    d[6] = uint8_t(connId >> 8);
    d[7] = uint8_t(connId);
    d[9] = 16;
    // resize + copy rather than insert: GCC 12 reports a false overread for insert here.
    d.resize(16 + payload.size());
    if (!payload.empty())
        std::memcpy(d.data() + 16, payload.data(), payload.size());
    return d;
}

// The ConnID of 172.22.0.5:3074 -> 203.0.113.50:3075, UDP.
uint32_t flowId()
{
    return gateway_conn_id(inet_addr(kConsole), 3074, inet_addr(kRemote), 3075, 17);
}

uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

} // namespace

class TestConsoleDownlink : public QObject
{
    Q_OBJECT
    quorlix_driver_handle m_dev = QUORLIX_DRIVER_INVALID;

    Bytes popFrame()
    {
        uint8_t buf[RING_MAX_FRAME];
        size_t n = 0;
        if (quorlix_drvsim_pop_u2c(buf, sizeof buf, &n) != 1)
            return Bytes();
        return Bytes(buf, buf + n);
    }
    // Lets the uplink record the flow (and, with a MAC, learn the console).
    void sendUplink(bool withMac, int vlan = -1)
    {
        FakeSocket sock;
        int err = 0;
        quorlix_socket_open(&gateway_state().sock, &err);
        const Bytes udp = testpackets::udp(kConsole, 3074, kRemote, 3075, Bytes(10, 1));
        const Bytes frame = withMac ? ethFrame(kPcMac, kConsoleMac, udp, vlan) : udp;
        gateway_handle_console_frame(frame.data(), frame.size());
    }

private slots:
    void init()
    {
        resetGateway();
        quorlix_drvsim_install();
        uint8_t *region = openSimRegion(&m_dev);
        QVERIFY(region);
        gateway_state().region.store(region);
        gateway_state().adapter_mac.store(gateway_mac_pack(kPcMac));
        gateway_state().relay_addr.store(inet_addr(kRelay));
    }
    void cleanup()
    {
        quorlix_driver_close(m_dev);
        quorlix_drvsim_uninstall();
    }

    void answerForms_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<Bytes>("packet"); // what the console gets behind the Ethernet header
        QTest::addColumn<QString>("mode");
        const Bytes udpAnswer = testpackets::udp(kRemote, 3075, kConsole, 3074, Bytes(12, 0x33));
        const Bytes tcpAnswer = tcpPacket(kRemote, 443, kConsole, 50001, 0x12, 1400);
        QTest::newRow("ipv4, TCP") << datagram(6, 0, tcpAnswer) << tcpAnswer << "ipv4";
        QTest::newRow("ipv4, protocol 0 takes UDP") << datagram(0, 0, udpAnswer) << udpAnswer << "ipv4";
        Bytes trailing = udpAnswer;
        trailing.push_back(0xEE); // bytes after the total length go along
        QTest::newRow("ipv4, trailing byte") << datagram(17, 0, trailing) << trailing << "ipv4";
        const Bytes eth = ethFrame(kConsoleMac, kPcMac, tcpAnswer);
        QTest::newRow("eth+ipv4") << datagram(6, 0, eth) << tcpAnswer << "eth+ipv4";
        // A bare UDP payload: completed from the flow, remote to console.
        Bytes built = testpackets::udp(kRemote, 3075, kConsole, 3074, Bytes{'p', 'o', 'n', 'g'});
        built[8] = 64;
        built[4] = built[5] = 0;
        built[26] = built[27] = 0; // no UDP checksum
        built[10] = built[11] = 0;
        const uint16_t sum = testrelay::ipv4HeaderChecksum(built.data(), 20);
        built[10] = uint8_t(sum >> 8);
        built[11] = uint8_t(sum);
        QTest::newRow("udp-payload") << datagram(17, flowId(), Bytes{'p', 'o', 'n', 'g'}) << built
                                     << "udp-payload";
    }
    void answerForms()
    {
        QFETCH(Bytes, datagram);
        QFETCH(Bytes, packet);
        QFETCH(QString, mode);
        sendUplink(true);
        gateway_state().settings.verbose_packets = 1;
        LogCapture log;
        gateway_handle_relay_datagram(datagram.data(), datagram.size());
        const Bytes f = popFrame();
        QVERIFY2(!f.empty(), qPrintable(log.lines().join('\n')));
        QCOMPARE(Bytes(f.begin(), f.begin() + 6), Bytes(kConsoleMac, kConsoleMac + 6));
        QCOMPARE(Bytes(f.begin() + 6, f.begin() + 12), Bytes(kPcMac, kPcMac + 6));
        QCOMPARE(be16(&f[12]), uint16_t(0x0800));
        QCOMPARE(Bytes(f.begin() + 14, f.end()), packet);
        QCOMPARE(testrelay::ipv4HeaderChecksum(&f[14], 20), uint16_t(0));
        QVERIFY(log.has(QString("[RX<-SERVER] Injected response (len=%1 mode=%2)").arg(f.size()).arg(mode)));
    }

    void droppedAnswers_data()
    {
        QTest::addColumn<Bytes>("datagram");
        QTest::addColumn<QString>("line");
        const Bytes udpAnswer = testpackets::udp(kRemote, 3075, kConsole, 3074, Bytes(12, 0x33));
        QTest::newRow("15 bytes") << Bytes(15, 0)
                                  << "[RX-WARN] Packet too small (15 bytes), need at least 16";
        QTest::newRow("unknown ConnID")
            << datagram(17, flowId() ^ 1, Bytes{'h', 'e', 'l', 'l', 'o'})
            << "[RX-WARN] Dropped response: couldn't parse (innerLen=5, proto=17, ver=6, ihl=8, ConnID "
               "lookup=notfound)";
        QTest::newRow("2021 payload bytes")
            << datagram(17, flowId(), Bytes(2021, 0x11))
            << "[RX-WARN] Dropped response: couldn't parse (innerLen=2021, proto=17, ver=1, ihl=1, ConnID "
               "lookup=found)";
        QTest::newRow("TCP header, UDP inside")
            << datagram(6, flowId(), udpAnswer)
            << "[RX-WARN] Dropped response: couldn't parse (innerLen=40, proto=6, ver=4, ihl=5, ConnID "
               "lookup=notfound)";
        QTest::newRow("empty payload")
            << datagram(17, 0x12345678, Bytes())
            << "[RX-WARN] Dropped response: couldn't parse (innerLen=0, proto=17, ver=0, ihl=0, ConnID "
               "lookup=notfound)";
    }
    void droppedAnswers()
    {
        QFETCH(Bytes, datagram);
        QFETCH(QString, line);
        sendUplink(true);
        LogCapture log;
        gateway_handle_relay_datagram(datagram.data(), datagram.size());
        QCOMPARE(log.lines(), QStringList{line});
        QVERIFY(popFrame().empty());
    }

    void answersLongerThanASlot()
    {
        // A slot holds 2048 bytes of frame: 2006 payload bytes + 28 + 14 fill it.
        sendUplink(true);
        LogCapture log;
        Bytes dg = datagram(17, flowId(), Bytes(2006, 0x11));
        gateway_handle_relay_datagram(dg.data(), dg.size());
        QCOMPARE(popFrame().size(), size_t(2048));
        // 2020 bytes pass the payload form's own test (2048 with the headers)
        // but make a 2062-byte frame: dropped at once, the ring left as it was.
        dg = datagram(17, flowId(), Bytes(2020, 0x11));
        // A wait for ring space would show; one for a processor does not.
        const MachineStall::Stretch t(MachineStall::Stretch::ThisThread);
        gateway_handle_relay_datagram(dg.data(), dg.size());
        const MachineStall::Verdict drop = t.judge("the drop", 40);
        QVERIFY2(drop.ok(), qPrintable(drop.message()));
        QCOMPARE(log.errLines(), QStringList{"[ERROR] Ring buffer full, dropped response"});
        QVERIFY(popFrame().empty());
    }

    void learnedTagGoesOnReplies()
    {
        sendUplink(true, 0x0064);
        const Bytes dg = datagram(17, flowId(), Bytes{'x'});
        gateway_handle_relay_datagram(dg.data(), dg.size());
        const Bytes f = popFrame();
        QCOMPARE(f.size(), size_t(18 + 29));
        QCOMPARE(Bytes(f.begin() + 12, f.begin() + 18), (Bytes{0x81, 0x00, 0x00, 0x64, 0x08, 0x00}));
        QCOMPARE(f[18], uint8_t(0x45));
    }

    void noConsoleMacYet()
    {
        sendUplink(false); // a bare packet: flow recorded, no MAC learned
        LogCapture log;
        const Bytes dg = datagram(17, flowId(), Bytes(5, 'x'));
        gateway_handle_relay_datagram(dg.data(), dg.size());
        QCOMPARE(
            log.lines(),
            QStringList{"[RX-WARN] No console MAC yet, can't inject (response len=33 mode=udp-payload)"});
        QVERIFY(popFrame().empty());
        // Once the driver has seen the console, answers get through.
        const uint8_t mac[6] = {0x00, 0x22, 0x48, 0x0A, 0x0B, 0x0C};
        gateway_adopt_console_mac(mac);
        gateway_handle_relay_datagram(dg.data(), dg.size());
        const Bytes f = popFrame();
        QCOMPARE(Bytes(f.begin(), f.begin() + 6), Bytes(mac, mac + 6));
    }

    void receiveThreadRules()
    {
        sendUplink(true);
        TestClock clock;
        FakeSocket sock;
        GatewayState &s = gateway_state();
        int err = 0;
        QVERIFY(quorlix_socket_open(&s.sock, &err));
        s.run_state.store(CONSOLE_GATEWAY_RUNNING);
        LogCapture log;
        std::thread rx([] { gateway_server_rx_thread(); });
        const Bytes good = datagram(17, flowId(), Bytes{'o', 'k'});
        sock.queue(good, inet_addr("198.51.100.10"), 50000); // not the relay
        sock.queue(datagram(17, flowId(), Bytes(3000 - 16, 'x')), inet_addr(kRelay), 50000);
        sock.queue(good, inet_addr(kRelay), 40000); // the relay, from any port
        QElapsedTimer t;
        t.start();
        Bytes f;
        while (f.empty() && t.elapsed() < 5000) {
            f = popFrame();
            QThread::msleep(1);
        }
        QCOMPARE(f.size(), size_t(14 + 28 + 2));
        QVERIFY(popFrame().empty());
        QCOMPARE(s.rx_foreign.load(), uint64_t(1));
        QCOMPARE(s.rx_received.load(), uint64_t(1));
        QVERIFY(
            log.errLines().contains("[RX-WARN] Dropped datagram from 198.51.100.10:50000 (not the relay)"));
        QVERIFY(log.errLines().contains(QString("[ERROR] recvfrom failed: -1 (WSA err=%1)").arg(EMSGSIZE)));

        // Ten seconds of silence (on the engine's clock) give the alive line.
        QCOMPARE(log.count("[RX-DEBUG] Thread alive"), 0);
        clock.now += 10000;
        t.restart();
        while (log.count("[RX-DEBUG] Thread alive") == 0 && t.elapsed() < 5000)
            QThread::msleep(2);
        QVERIFY(log.has(
            QString("[RX-DEBUG] Thread alive, waiting for packets (received 1 so far, last err=%1)...")
                .arg(ETIMEDOUT)));
        console_gateway_stop();
        rx.join();
        QCOMPARE(log.lines().last(), QString("[RX] Server receive thread stopped"));
        quorlix_socket_close(&s.sock);
    }

    // Datagrams too long for the buffer, from the relay's address or any
    // other, are dropped as they come: the relay's answer queued behind
    // thirty of them reaches the console at once, and the log tells of
    // them once.
    void oversizedDatagramsCostNoPause()
    {
        sendUplink(true);
        FakeSocket sock;
        GatewayState &s = gateway_state();
        int err = 0;
        QVERIFY(quorlix_socket_open(&s.sock, &err));
        s.run_state.store(CONSOLE_GATEWAY_RUNNING);
        LogCapture log;
        const Bytes oversized = datagram(17, flowId(), Bytes(4000, 'x'));
        for (int i = 0; i < 30; ++i)
            sock.queue(oversized, inet_addr(i % 2 ? kRelay : "198.51.100.77"), 50000);
        sock.queue(datagram(17, flowId(), Bytes{'o', 'k'}), inet_addr(kRelay), 50000);
        QElapsedTimer t;
        t.start();
        const MachineStall::Stretch answering;
        std::thread rx([] { gateway_server_rx_thread(); });
        Bytes f;
        while (f.empty() && t.elapsed() < 5000) {
            f = popFrame();
            QThread::msleep(1);
        }
        const MachineStall::Verdict took = answering.judge("the answer", 250);
        console_gateway_stop();
        rx.join();
        quorlix_socket_close(&s.sock);
        QCOMPARE(f.size(), size_t(14 + 28 + 2));
        // A 100 ms pause per datagram made this 3 s; a busy machine still
        // stays far below the bound.
        QVERIFY2(took.ok(), qPrintable(took.message()));
        QCOMPARE(log.errLines().count(QString("[ERROR] recvfrom failed: -1 (WSA err=%1)").arg(EMSGSIZE)), 1);
    }
};

QTEST_GUILESS_MAIN(TestConsoleDownlink)
#include "tst_console_downlink.moc"
