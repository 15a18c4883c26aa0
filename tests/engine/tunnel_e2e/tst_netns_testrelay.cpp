// The test relay itself: it must refuse every malformed datagram (a lenient
// relay would let engine faults through the end-to-end tests) and answer
// valid ones in the forms the engine has to handle.

#include "E2eSupport.h"
#include "support/WaitLimits.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>

using namespace e2e;

namespace {

// A datagram as a correct client builds it (16-byte header, or 40 with seq).
Bytes wrap(const Bytes &inner, uint32_t seq = 0)
{
    // Delegates to testrelay::clientDatagram; with the default seq of 0 the header is the 16-byte
    // form, and a nonzero seq gives the 40-byte form whose sequence field the relay checks.
    return testrelay::clientDatagram(inner, seq);
}

class Client
{
public:
    Client()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        // sin_port stays zero, so the kernel picks an ephemeral port and the relay sees one fixed
        // source for the client's whole life, which is where its answers go.
        bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Client() { close(m_fd); }
    void send(const Bytes &d)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(50000);
        sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    // Waits up to timeoutMs for one datagram; returns false on timeout, on a receive error or when
    // the sender's port is not 50000. The 65536-byte buffer holds any UDP payload and is then cut
    // to the received length.
    bool receive(Bytes *out, int timeoutMs = 2000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        out->resize(65536);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n =
            recvfrom(m_fd, out->data(), out->size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0 || ntohs(from.sin_port) != 50000)
            return false;
        out->resize(size_t(n));
        return true;
    }

private:
    int m_fd = -1;
};

// Copies the bytes into a QByteArray so they can be a data-table cell or be compared as hex.
QByteArray qb(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

} // namespace

class TestTestRelay : public QObject
{
    Q_OBJECT

private slots:
    void refusesMalformedDatagrams_data();
    void refusesMalformedDatagrams();
    void answersUdpDnsAndTcp();
    void acknowledgesWithItsOwnSequence();
    void servesTheConsoleBesideThePcClient_data();
    void servesTheConsoleBesideThePcClient();
};

// Each row starts from one well-formed data datagram and breaks one thing in it; the reason column
// must equal, text for text, what the relay records as its last rejection.
void TestTestRelay::refusesMalformedDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("reason");

    const Bytes inner = udp("10.0.0.2", 50000, "1.2.3.4", 3074, Bytes{'h', 'i'});
    const Bytes good = wrap(inner);
    // Indexes below 16 reach the outer header; from 16 on they reach the inner IPv4 packet.
    auto with = [&](size_t at, uint8_t v) {
        Bytes d = good;
        d[at] = v;
        return qb(d);
    };
    QTest::newRow("15 bytes") << qb(Bytes(good.begin(), good.begin() + 15))
                              << "datagram shorter than 16 bytes";
    // Byte 0 holds the version in its high nibble and the flags in its low one: 0x28 keeps the
    // data flag with version 2, while 0x12 and 0x10 keep version 1 with other flags.
    QTest::newRow("version 2") << with(0, 0x28) << "version is not 1";
    QTest::newRow("neither data nor keepalive") << with(0, 0x12) << "flags are neither data nor keepalive";
    // Without flags it is the console gateway's: its own ConnID is wanted.
    QTest::newRow("no flags, the PC's ConnID") << with(0, 0x10) << "ConnID does not match the inner flow";
    // Byte 1 names the carried protocol, 17 for UDP or 6 for TCP.
    QTest::newRow("protocol 1") << with(1, 1) << "protocol byte is not 17 or 6";
    // Byte 9 is the header length, only 16 or 40 allowed.
    QTest::newRow("header length 28") << with(9, 28) << "header length is not 16 or 40";
    QTest::newRow("reserved set") << with(11, 1) << "reserved field not zero";
    // Bytes 4 to 7 hold the ConnID; flipping its low bit makes it disagree with the inner flow.
    QTest::newRow("wrong ConnID") << with(7, uint8_t(good[7] ^ 1)) << "ConnID does not match the inner flow";
    // Bytes 2 and 3 hold the destination port (0x0c02 is 3074) and bytes 12 to 15 the destination
    // address, both checked against the inner packet.
    QTest::newRow("wrong port field")
        << with(3, uint8_t(good[3] ^ 1)) << "destination port field differs from the inner packet";
    QTest::newRow("wrong address field")
        << with(15, 9) << "destination address field differs from the inner packet";
    // The inner IPv4 checksum sits at byte 10 of the IP header, so 16 + 10 = 26.
    QTest::newRow("inner IPv4 checksum")
        << with(16 + 10, uint8_t(good[26] ^ 0xFF)) << "inner IPv4 header checksum wrong";
    // The UDP checksum sits 6 bytes into the UDP header after a 20-byte IP header: 16 + 20 + 6 =
    // 42.
    QTest::newRow("inner UDP checksum")
        << with(16 + 26, uint8_t(good[42] ^ 0xFF)) << "inner UDP checksum wrong";
    // One extra byte makes the datagram longer than the inner IPv4 total length says.
    QTest::newRow("trailing byte") << qb([&] {
        Bytes d = good;
        d.push_back(0);
        return d;
    }()) << "inner total length differs from the carried bytes";
    // Unlike the valid keepalive sent in answersUdpDnsAndTcp, its last byte is 1.
    QTest::newRow("malformed keepalive")
        << qb(Bytes{0x14, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 1}) << "malformed keepalive";
    // wrap(inner, 1) puts the sequence's low byte at 19; zeroing it leaves a 40-byte header with
    // sequence 0.
    Bytes noSeq = wrap(inner, 1);
    noSeq[19] = 0;
    QTest::newRow("acknowledging header without a sequence")
        << qb(noSeq) << "acknowledging header without a sequence number";
}

// A fresh relay per row gets exactly one datagram, so the stats belong to that row alone.
void TestTestRelay::refusesMalformedDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, reason);
    testrelay::TestRelay relay;
    QVERIFY2(relay.start(), relay.errorString().c_str());
    Client c;
    c.send(Bytes(datagram.begin(), datagram.end()));
    // Waiting until the relay has counted the datagram keeps the stats read below from racing its
    // handling.
    QVERIFY(relay.waitFor([](const testrelay::RelayStats &s) { return s.datagrams == 1; }, kConditionWaitMs));
    const testrelay::RelayStats s = relay.stats();
    QCOMPARE(s.rejected, uint64_t(1));
    QCOMPARE(QString::fromStdString(s.lastRejection), reason);
    Bytes reply;
    QVERIFY(!c.receive(&reply, 50));
}

void TestTestRelay::answersUdpDnsAndTcp()
{
    testrelay::TestRelay relay;
    testrelay::DnsAnswer answer;
    answer.addresses = {"203.0.113.5"};
    relay.setDnsAnswer("eu.game.test", answer);
    QVERIFY2(relay.start(), relay.errorString().c_str());
    Client c;

    // Keepalive: counted, not answered.
    c.send(Bytes{0x14, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0});
    QVERIFY(
        relay.waitFor([](const testrelay::RelayStats &s) { return s.keepalives == 1; }, kConditionWaitMs));

    // UDP: the payload comes back bare with the flow's ConnID.
    const Bytes game = udp("10.0.0.2", 50000, "1.2.3.4", 3074, Bytes{'h', 'i'});
    c.send(wrap(game));
    Bytes r;
    QVERIFY(c.receive(&r));
    // Decoded: 18 version 1 and data flag, 11 protocol 17, 0c 02 port 3074, 3b 90 f7 e4 the flow's
    // ConnID, 00 10 header length 16, 00 00 reserved, 01 02 03 04 the address, then "hi" with no
    // IP or UDP header.
    QCOMPARE(qb(r).toHex(' '), QByteArray("18 11 0c 02 3b 90 f7 e4 00 10 00 00 01 02 03 04 68 69"));

    // DNS: a response to the question, with the A record.
    c.send(wrap(udp("10.0.0.2", 40053, "8.8.8.8", 53, dnsQuery(7, "eu.game.test"))));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[1]), 17);
    const Bytes dns(r.begin() + 16, r.end());
    QCOMPARE(int(dns[0] << 8 | dns[1]), 7);
    QVERIFY(dns[2] & 0x80);
    QCOMPARE(int(dns[7]), 1);
    QCOMPARE(qb(Bytes(dns.end() - 4, dns.end())).toHex('.'), QByteArray("cb.00.71.05"));
    c.send(wrap(udp("10.0.0.2", 40053, "8.8.8.8", 53, dnsQuery(8, "unknown.test"))));
    QVERIFY(c.receive(&r));
    // The low nibble of the DNS flags' second byte is the response code.
    QCOMPARE(int(r[16 + 3] & 0x0F), 3); // NXDOMAIN

    // TCP: a whole IPv4 packet with valid checksums.
    c.send(wrap(tcpSyn("10.0.0.2", 41000, "203.0.113.5", 443, 1000)));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[1]), 6);
    const Bytes ip(r.begin() + 16, r.end());
    QVERIFY(quorlix_packet_checksums_ok(ip.data(), ip.size()));
    // Byte 13 of the TCP header after a 20-byte IP header holds the flags; 0x12 is SYN plus ACK.
    QCOMPARE(int(ip[20 + 13]), 0x12);
    QCOMPARE(relay.stats().rejected, uint64_t(0));
}

void TestTestRelay::acknowledgesWithItsOwnSequence()
{
    testrelay::TestRelay::Options o;
    o.ackMode = true;
    o.silentPorts = {4000};
    testrelay::TestRelay relay(o);
    // The script drops sequence 2, as the checks below show.
    relay.setAckPolicy(testrelay::TestRelay::script({2}, {}));
    QVERIFY2(relay.start(), relay.errorString().c_str());
    Client c;
    const Bytes game = udp("10.0.0.2", 50000, "1.2.3.4", 3074, Bytes{'x'});
    Bytes r;
    c.send(wrap(game, 1));
    QVERIFY(c.receive(&r));
    // Acknowledging replies use the 40-byte header: bytes 16 to 19 the relay's own sequence, 20 to
    // 23 the acknowledged one, 24 to 27 a bitmap of earlier arrivals.
    QCOMPARE(int(r[9]), 40);
    QCOMPARE(int(r[19]), 1); // the relay's own sequence 1
    QCOMPARE(int(r[23]), 1); // acknowledges 1
    c.send(wrap(game, 2));   // dropped: no answer
    QVERIFY(!c.receive(&r, 50));
    c.send(wrap(game, 3));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[19]), 2);
    QCOMPARE(int(r[23]), 3);
    // Acknowledging 3, bit 0 stands for sequence 2 and bit 1 for sequence 1, giving 0x02.
    QCOMPARE(int(r[27]), 0x02); // bit 1: sequence 1 arrived, bit 0 (sequence 2) not
    // A silent port gets an acknowledgement-only datagram.
    c.send(wrap(udp("10.0.0.2", 50000, "1.2.3.4", 4000, Bytes{'y'}), 4));
    QVERIFY(c.receive(&r));
    // The acknowledgement-only form is the bare 40-byte header with protocol byte 0.
    QCOMPARE(int(r.size()), 40);
    QCOMPARE(int(r[1]), 0);
    QCOMPARE(int(r[23]), 4);
    QCOMPARE(relay.droppedSequences(), std::set<uint32_t>({2}));
    QCOMPARE(relay.receivedSequences(), std::set<uint32_t>({1, 3, 4}));
}

// The development relays run in acknowledgement mode and serve both paths:
// the PC client's datagram gets its 40-byte answer, the console gateway's
// (no flags, its own ConnID) a 16-byte one in the chosen form.
void TestTestRelay::servesTheConsoleBesideThePcClient_data()
{
    QTest::addColumn<int>("form");
    QTest::newRow("udp-payload") << int(testrelay::ConsoleForm::UdpPayload);
    QTest::newRow("ipv4") << int(testrelay::ConsoleForm::Ipv4);
    QTest::newRow("eth+ipv4") << int(testrelay::ConsoleForm::EthIpv4);
}

// One client socket sends both kinds, so the relay tells them apart by header content alone.
void TestTestRelay::servesTheConsoleBesideThePcClient()
{
    QFETCH(int, form);
    testrelay::TestRelay::Options o;
    o.ackMode = true;
    o.consoleForm = testrelay::ConsoleForm(form);
    testrelay::TestRelay relay(o);
    QVERIFY2(relay.start(), relay.errorString().c_str());
    Client c;
    Bytes r;
    c.send(wrap(udp("10.0.0.2", 50000, "1.2.3.4", 3074, Bytes{'p', 'c'}), 1));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[9]), 40);
    QCOMPARE(qb(Bytes(r.begin() + 40, r.end())), QByteArray("pc"));

    const Bytes game = udp("172.22.255.37", 40000, "198.51.100.7", 3074, Bytes{'h', 'i'});
    c.send(testrelay::consoleDatagram(game));
    QVERIFY(c.receive(&r));
    QVERIFY(r.size() > 16);
    QCOMPARE(int(r[0] & 0x0F), 0);
    QCOMPARE(int(r[1]), 17);
    QCOMPARE(int(r[9]), 16);
    // The ConnID is derived from source address, source port, destination address, destination
    // port and protocol 17, taken from the inner packet's offsets 12, 20, 16 and 22.
    const uint32_t connId = testrelay::consoleConnIdFor(&game[12], &game[20], &game[16], &game[22], 17);
    QCOMPARE(uint32_t(r[4] << 24 | r[5] << 16 | r[6] << 8 | r[7]), connId);
    Bytes body(r.begin() + 16, r.end());
    if (form == int(testrelay::ConsoleForm::UdpPayload)) {
        QCOMPARE(qb(body), QByteArray("hi"));
    } else {
        if (form == int(testrelay::ConsoleForm::EthIpv4)) {
            QVERIFY(body.size() > 14);
            // EtherType 0x0800 marks IPv4; the 14-byte Ethernet header is removed so the IP checks
            // below are shared.
            QCOMPARE(int(body[12] << 8 | body[13]), 0x0800);
            body.erase(body.begin(), body.begin() + 14);
        }
        // From the game's server to the console, checksums and all.
        QCOMPARE(int(body.size()), 30);
        QVERIFY(quorlix_packet_checksums_ok(body.data(), body.size()));
        // Addresses and ports are swapped against the query, since the packet runs from server to
        // console.
        QVERIFY(std::equal(body.begin() + 12, body.begin() + 16, game.begin() + 16));
        QVERIFY(std::equal(body.begin() + 16, body.begin() + 20, game.begin() + 12));
        QVERIFY(std::equal(body.begin() + 20, body.begin() + 22, game.begin() + 22));
        QVERIFY(std::equal(body.begin() + 22, body.begin() + 24, game.begin() + 20));
        QCOMPARE(qb(Bytes(body.end() - 2, body.end())), QByteArray("hi"));
    }
    // An answer nobody asked for reaches the same flow the same way.
    QVERIFY(relay.sendUdpToFlow(connId, Bytes{'!'}));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[9]), 16);
    QCOMPARE(int(r.back()), int('!'));

    // The console's TCP: a whole IPv4 packet.
    c.send(testrelay::consoleDatagram(tcpSyn("172.22.255.37", 41000, "198.51.100.7", 443, 1000)));
    QVERIFY(c.receive(&r));
    QCOMPARE(int(r[1]), 6);
    QCOMPARE(int(r[9]), 16);
    const size_t front = form == int(testrelay::ConsoleForm::EthIpv4) ? 16 + 14 : 16;
    const Bytes ip(r.begin() + long(front), r.end());
    QVERIFY(quorlix_packet_checksums_ok(ip.data(), ip.size()));
    QCOMPARE(int(ip[20 + 13]), 0x12);
    const testrelay::RelayStats s = relay.stats();
    QCOMPARE(s.rejected, uint64_t(0));
    // The three accepted datagrams are the PC's, the console's UDP and the console's TCP;
    // sendUdpToFlow adds none.
    QCOMPARE(s.accepted, uint64_t(3));
    QCOMPARE(s.ackOnly, uint64_t(0));
}

QTEST_GUILESS_MAIN(TestTestRelay)
#include "tst_netns_testrelay.moc"
