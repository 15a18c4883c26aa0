// The console wire backend's frame decisions, without a kernel: which frames
// are the console's and which of those the policy selects, the ARP answer
// for the gateway, the nft table text, and the names by which a dead owner's
// tables are found.

#include "platform/driver/console_device.h"
#include "platform/driver/console_wire.h"

#include <QHash>
#include <QSet>
#include <QVector>
#include <QtTest>

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include <vector>

using Bytes = std::vector<uint8_t>;
// Registers Bytes with Qt's meta-type system so that QTest data columns and QFETCH can carry raw
// frames as row values.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The MAC the policy names as the gateway's. Frames from frame() go to it unless dstMac says
// otherwise, and ARP replies must come from it.
const uint8_t kGwMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
// The source MAC of every built frame and the ARP sender hardware address, so it is also where an
// ARP reply must be sent.
const uint8_t kConsoleMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

// inet_addr gives the address in network byte order, the same order that memcpy places into the
// headers below, so results compare directly with bytes read from a frame.
uint32_t ip(const char *text)
{
    return inet_addr(text);
}

// One bit per port: byte p >> 3, bit p & 7, counting from the least significant bit. For example,
// 3074 sets bit 2 of byte 384. Port 65535 lands in byte 8191, so every bitmap passed here must
// hold 8192 bytes.
void setPort(uint8_t *bitmap, uint16_t p)
{
    bitmap[p >> 3] |= uint8_t(1u << (p & 7));
}

conwire::Policy policy(bool tunnelAll = false)
{
    conwire::Policy p;
    p.gateway_ip = ip("172.22.255.34");
    p.subnet_mask = ip("255.255.0.0");
    memcpy(p.gateway_mac, kGwMac, 6);
    p.tunnel_all = tunnelAll;
    setPort(p.udp_bitmap, 3074);
    setPort(p.tcp_bitmap, 443);
    return p;
}

// Settings for one synthetic frame. The defaults give a well-formed, untagged, unfragmented UDP
// packet from inside the subnet to port 3074, addressed to the gateway MAC.
struct Ip
{
    const char *src = "172.22.0.10";
    const char *dst = "1.2.3.4";
    uint8_t proto = 17;
    uint16_t sport = 50000;
    uint16_t dport = 3074;
    uint16_t fragment = 0; // flags and offset word
    int transport = -1;    // bytes of transport header and data; -1: a full header and 4 bytes
    int lengthDelta = 0;   // added to the IPv4 total length field
    uint8_t versionIhl = 0x45;
    const uint8_t *dstMac = kGwMac;
    int vlan = -1;      // a tag control word, or -1 for none
    size_t padding = 0; // bytes after the packet
};

// Writes the Ethernet addresses, an optional 802.1Q tag, EtherType 0x0800, a 20-byte IPv4 header
// and then the transport bytes. Checksum, id and TOS stay zero. With the defaults, UDP has 8 + 4
// transport bytes, so the total length is 32 and the frame is 14 + 32 = 46 bytes.
Bytes frame(const Ip &p)
{
    Bytes f(p.dstMac, p.dstMac + 6);
    f.insert(f.end(), kConsoleMac, kConsoleMac + 6);
    if (p.vlan >= 0) {
        f.push_back(0x81);
        f.push_back(0x00);
        f.push_back(uint8_t(p.vlan >> 8));
        f.push_back(uint8_t(p.vlan));
    }
    f.push_back(0x08);
    f.push_back(0x00);
    // Every protocol other than 6 counts as having an 8-byte header, so the ICMP rows also get 12
    // transport bytes.
    const int header = p.proto == 6 ? 20 : 8;
    const size_t l4 = size_t(p.transport >= 0 ? p.transport : header + 4);
    const size_t total = 20 + l4;
    const size_t at = f.size();
    // Padding is zero bytes beyond the IPv4 total length, like the padding Ethernet adds to reach
    // its minimum frame size.
    f.resize(at + total + p.padding, 0);
    uint8_t *h = f.data() + at;
    h[0] = p.versionIhl;
    // lengthDelta makes the stated total length disagree with the bytes present. For example, +1
    // on the default UDP frame claims 33 bytes when only 32 follow the Ethernet header.
    const int len = int(total) + p.lengthDelta;
    h[2] = uint8_t(len >> 8);
    h[3] = uint8_t(len);
    h[6] = uint8_t(p.fragment >> 8);
    h[7] = uint8_t(p.fragment);
    h[8] = 64;
    h[9] = p.proto;
    const uint32_t s = ip(p.src), d = ip(p.dst);
    memcpy(h + 12, &s, 4);
    memcpy(h + 16, &d, 4);
    // Ports are written only when at least four transport bytes exist. A shorter transport section
    // would put these offsets past the packet.
    if (l4 >= 4) {
        h[20] = uint8_t(p.sport >> 8);
        h[21] = uint8_t(p.sport);
        h[22] = uint8_t(p.dport >> 8);
        h[23] = uint8_t(p.dport);
    }
    return f;
}

// Builds a broadcast ARP packet for IPv4 over Ethernet, with the console as sender hardware
// address and a zeroed target hardware address. Op 1 is a request and op 2 a reply. Untagged it is
// 14 + 28 = 42 bytes, with no padding added.
Bytes arp(uint16_t op, const char *sender, const char *target, int vlan = -1)
{
    Bytes f(6, 0xFF);
    f.insert(f.end(), kConsoleMac, kConsoleMac + 6);
    if (vlan >= 0) {
        f.insert(f.end(), {0x81, 0x00, uint8_t(vlan >> 8), uint8_t(vlan)});
    }
    // EtherType 0x0806, then hardware type 1, protocol 0x0800, address lengths 6 and 4, and the
    // opcode.
    f.insert(f.end(), {0x08, 0x06, 0, 1, 0x08, 0x00, 6, 4, uint8_t(op >> 8), uint8_t(op)});
    f.insert(f.end(), kConsoleMac, kConsoleMac + 6);
    const uint32_t s = ip(sender), t = ip(target);
    f.insert(f.end(), reinterpret_cast<const uint8_t *>(&s), reinterpret_cast<const uint8_t *>(&s) + 4);
    f.insert(f.end(), 6, 0);
    f.insert(f.end(), reinterpret_cast<const uint8_t *>(&t), reinterpret_cast<const uint8_t *>(&t) + 4);
    return f;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class TstConsoleWire : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a frame, the tunnel-all flag, the expected kind and whether the policy
    // selects the frame. kConsoleIp means parseable IPv4 from inside the subnet to the gateway
    // MAC, kOther means not the console's, and kBad means malformed framing.
    void classifiesFrames_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<bool>("tunnelAll");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("selected");

        const int console = conwire::kConsoleIp, other = conwire::kOther, bad = conwire::kBad;
        Ip udp;
        QTest::newRow("udp, destination port in the set") << frame(udp) << false << console << true;
        Ip fromPort;
        fromPort.sport = 3074;
        fromPort.dport = 9999;
        QTest::newRow("udp, source port in the set") << frame(fromPort) << false << console << true;
        Ip outside;
        outside.dport = 9999;
        QTest::newRow("udp, no port in the set") << frame(outside) << false << console << false;
        // Tunnel all selects every console frame whatever its ports, including the ICMP row below,
        // which has no ports at all.
        QTest::newRow("no port in the set, tunnel all") << frame(outside) << true << console << true;
        Ip tcp;
        tcp.proto = 6;
        tcp.dport = 443;
        QTest::newRow("tcp, port in the tcp set") << frame(tcp) << false << console << true;
        Ip tcpUdpPort;
        tcpUdpPort.proto = 6;
        // The port sets are kept per protocol: 3074 is only in the UDP set, so TCP to 3074 is not
        // selected.
        QTest::newRow("tcp on a port of the udp set only") << frame(tcpUdpPort) << false << console << false;
        Ip icmp;
        icmp.proto = 1;
        QTest::newRow("icmp") << frame(icmp) << false << console << false;
        QTest::newRow("icmp, tunnel all") << frame(icmp) << true << console << true;
        Ip elsewhere;
        elsewhere.src = "192.168.1.5";
        QTest::newRow("source outside the subnet") << frame(elsewhere) << true << other << false;
        Ip gateway;
        gateway.src = "172.22.255.34";
        QTest::newRow("source is the gateway address") << frame(gateway) << true << other << false;
        Ip broadcast;
        static const uint8_t everyone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        broadcast.dstMac = everyone;
        QTest::newRow("not to the gateway's MAC") << frame(broadcast) << true << other << false;
        Ip tagged;
        tagged.vlan = 0x0064;
        QTest::newRow("tagged") << frame(tagged) << false << console << true;
        Ip padded;
        padded.padding = 20;
        // Twenty trailing zero bytes must not disturb classification, so the IPv4 total length,
        // not the frame length, has to bound the packet.
        QTest::newRow("Ethernet padding after the packet") << frame(padded) << false << console << true;
        Ip later;
        later.fragment = 0x00B9; // offset 1480: the bytes where ports would be are data
        // The fragment word 0x00B9 gives 185 units of 8 bytes. A nonzero offset carries no
        // transport header, so it stays a console frame but no port rule can select it.
        QTest::newRow("later fragment") << frame(later) << false << console << false;
        Ip shortUdp;
        shortUdp.transport = 4;
        // Four transport bytes hold both ports but not a full 8-byte UDP header; the frame is
        // still console but is not selected.
        QTest::newRow("udp header cut short") << frame(shortUdp) << false << console << false;
        Ip longer;
        longer.lengthDelta = 1;
        // The frame claims 33 bytes where 32 are present, and that is bad even under tunnel all.
        QTest::newRow("total length past the frame") << frame(longer) << true << bad << false;
        Ip shorter;
        shorter.lengthDelta = -13; // below the header length
        // 32 − 13 = 19, which is less than the 20-byte header the frame itself declares.
        QTest::newRow("total length below the header") << frame(shorter) << true << bad << false;
        Ip ihl;
        ihl.versionIhl = 0x44;
        // An IHL of 4 declares a 16-byte header, below the 20-byte IPv4 minimum.
        QTest::newRow("header length below 20") << frame(ihl) << true << bad << false;
        Ip v6;
        v6.versionIhl = 0x65;
        // Version 6 inside an IPv4 EtherType frame is bad, not other.
        QTest::newRow("version 6 under the IPv4 type") << frame(v6) << true << bad << false;
        // Thirteen bytes cannot hold even the 14-byte Ethernet header.
        QTest::newRow("13 bytes") << Bytes(13, 0) << true << bad << false;
        Bytes cutTag = frame(tagged);
        cutTag.resize(17);
        // Seventeen bytes stops one byte into the inner EtherType that follows the four tag bytes
        // at offsets 12 to 15.
        QTest::newRow("tag cut short") << cutTag << true << bad << false;
        Bytes cutIp = frame(udp);
        cutIp.resize(14 + 19);
        // Fourteen bytes of Ethernet header plus 19 leaves the IPv4 header one byte short of 20.
        QTest::newRow("IPv4 header cut short") << cutIp << true << bad << false;
        Bytes ipv6 = frame(udp);
        ipv6[12] = 0x86;
        ipv6[13] = 0xDD;
        // EtherType 0x86DD is IPv6, which is other rather than bad: only IPv4 framing is judged
        // for malformation.
        QTest::newRow("another type") << ipv6 << true << other << false;
    }

    void classifiesFrames()
    {
        QFETCH(Bytes, bytes);
        QFETCH(bool, tunnelAll);
        QFETCH(int, kind);
        QFETCH(bool, selected);
        const conwire::Frame f = conwire::classify(policy(tunnelAll), bytes.data(), bytes.size());
        QCOMPARE(int(f.kind), kind);
        QCOMPARE(f.selected, selected);
    }

    // TCI 0x2064 has a nonzero priority in its top three bits, so this checks that all 16 bits are
    // kept. The network header must start at 14 + 4 = 18.
    void readsTheTagAndPorts()
    {
        Ip p;
        p.vlan = 0x2064;
        const Bytes b = frame(p);
        const conwire::Frame f = conwire::classify(policy(), b.data(), b.size());
        QVERIFY(f.tagged);
        QCOMPARE(f.vlan_tci, uint16_t(0x2064));
        QCOMPARE(f.l3, size_t(18));
        QVERIFY(f.has_ports);
        QCOMPARE(f.src_port, uint16_t(50000));
        QCOMPARE(f.dst_port, uint16_t(3074));
        // src_ip is compared with inet_addr's network-order value, so the field holds the address
        // as it sits in the frame.
        QCOMPARE(f.src_ip, ip("172.22.0.10"));
    }

    // The rows expect an answer only for a complete request (op 1) for the gateway's address, in
    // IPv4-over-Ethernet form, from a sender other than the gateway.
    void answersArpForTheGatewayOnly_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<bool>("answered");
        QTest::newRow("request for the gateway") << arp(1, "172.22.0.10", "172.22.255.34") << true;
        QTest::newRow("tagged request") << arp(1, "172.22.0.10", "172.22.255.34", 0x0064) << true;
        QTest::newRow("request for another address") << arp(1, "172.22.0.10", "172.22.0.1") << false;
        QTest::newRow("a reply") << arp(2, "172.22.0.10", "172.22.255.34") << false;
        QTest::newRow("the gateway announcing itself") << arp(1, "172.22.255.34", "172.22.255.34") << false;
        Bytes notIpv4 = arp(1, "172.22.0.10", "172.22.255.34");
        // In an untagged ARP frame, bytes 16 and 17 are the protocol type; here 0x86DD replaces
        // 0x0800.
        notIpv4[16] = 0x86;
        notIpv4[17] = 0xDD;
        QTest::newRow("not IPv4 over Ethernet") << notIpv4 << false;
        Bytes cut = arp(1, "172.22.0.10", "172.22.255.34");
        // Forty-one bytes drops the last byte of the target IP address.
        cut.resize(cut.size() - 1);
        QTest::newRow("cut short") << cut << false;
    }

    void answersArpForTheGatewayOnly()
    {
        QFETCH(Bytes, bytes);
        QFETCH(bool, answered);
        const conwire::Policy pol = policy();
        const conwire::Frame f = conwire::classify(pol, bytes.data(), bytes.size());
        QCOMPARE(conwire::arp_request_for_gateway(pol, f), answered);
        if (!answered)
            return;
        uint8_t out[64];
        // Sixty bytes is expected for both the tagged and untagged rows, so the reply is padded to
        // the Ethernet minimum beyond its 42 or 46 bytes of content.
        QCOMPARE(conwire::arp_reply(pol, bytes.data(), f, out, sizeof out), size_t(60));
        // The reply goes back to the asker's MAC and comes from the gateway's MAC.
        QVERIFY(memcmp(out, kConsoleMac, 6) == 0);
        QVERIFY(memcmp(out + 6, kGwMac, 6) == 0);
        // off is where the ARP EtherType sits; it moves by four when the request's tag is copied
        // into the reply.
        const size_t off = f.tagged ? 16 : 12;
        if (f.tagged)
            QVERIFY(out[12] == 0x81 && out[13] == 0x00 && out[14] == 0x00 && out[15] == 0x64);
        // a points at the ARP body: a[7] is the low opcode byte, then sender MAC at 8, sender IP
        // at 14, target MAC at 18 and target IP at 24.
        const uint8_t *a = out + off + 2;
        QVERIFY(out[off] == 0x08 && out[off + 1] == 0x06);
        QCOMPARE(a[7], uint8_t(2));
        QVERIFY(memcmp(a + 8, kGwMac, 6) == 0);
        const uint32_t gw = ip("172.22.255.34"), asker = ip("172.22.0.10");
        QVERIFY(memcmp(a + 14, &gw, 4) == 0);
        QVERIFY(memcmp(a + 18, kConsoleMac, 6) == 0);
        QVERIFY(memcmp(a + 24, &asker, 4) == 0);
        // One byte short of the 60 needed, the call is expected to return 0 rather than a
        // truncated reply.
        QCOMPARE(conwire::arp_reply(pol, bytes.data(), f, out, 59), size_t(0));
    }

    // policy_from_config reads a CCFG_SIZE record at its CCFG_ offsets and takes the gateway MAC
    // as a separate argument.
    void policyFromTheRecord()
    {
        std::vector<uint8_t> record(CCFG_SIZE, 0);
        const uint32_t gw = ip("172.22.255.34"), mask = ip("255.255.0.0");
        memcpy(&record[CCFG_GATEWAY_IP], &gw, 4);
        memcpy(&record[CCFG_SUBNET_MASK], &mask, 4);
        record[CCFG_TUNNEL_ALL_PORTS] = 1;
        setPort(&record[CCFG_UDP_BITMAP], 65535);
        // Ports 65535 and 0 touch the last and first bits of their maps, and each must stay out of
        // the other protocol's map.
        setPort(&record[CCFG_TCP_BITMAP], 0);
        conwire::Policy p;
        conwire::policy_from_config(record.data(), kGwMac, &p);
        QCOMPARE(p.gateway_ip, gw);
        QCOMPARE(p.subnet_mask, mask);
        QVERIFY(p.tunnel_all);
        QVERIFY(memcmp(p.gateway_mac, kGwMac, 6) == 0);
        QVERIFY(conwire::port_in(p.udp_bitmap, 65535));
        QVERIFY(!conwire::port_in(p.udp_bitmap, 0));
        QVERIFY(conwire::port_in(p.tcp_bitmap, 0));
    }

    void dropTableText()
    {
        conwire::Policy p = policy();
        // The default 3074 plus port 0, then 3478 to 3480 and 65535.
        setPort(p.udp_bitmap, 0);
        for (uint16_t port : {3478, 3479, 3480, 65535})
            setPort(p.udp_bitmap, port);
        // port_ranges lists the set ports in ascending order and joins consecutive ports into
        // start-end ranges, so 3478, 3479 and 3480 become 3478-3480.
        QCOMPARE(QString::fromStdString(conwire::port_ranges(p.udp_bitmap)),
                 QStringLiteral("0, 3074, 3478-3480, 65535"));
        const QString script =
            QString::fromStdString(conwire::drop_table_script("quorlix_console_7_9", "eth0", p));
        QVERIFY(script.startsWith("add table netdev quorlix_console_7_9 { flags owner; "));
        QVERIFY(script.contains("hook ingress device \"eth0\""));
        const QString console = "ether daddr 02:00:00:00:00:01 ip saddr & 255.255.0.0 == 172.22.0.0 "
                                "ip saddr != 172.22.255.34 ";
        QVERIFY(script.contains(console + "udp dport { 0, 3074, 3478-3480, 65535 } drop;"));
        QVERIFY(script.contains(console + "udp sport { 0, 3074, 3478-3480, 65535 } drop;"));
        QVERIFY(script.contains(console + "tcp dport { 443 } drop;"));
        // There are exactly four drop rules, three of which are matched by text above.
        QCOMPARE(script.count(" drop;"), 4);

        const QString all = QString::fromStdString(conwire::drop_table_script("t", "eth0", policy(true)));
        // With tunnel all, the port sets are ignored and one rule drops every console frame.
        QCOMPARE(all.count(" drop;"), 1);
        QVERIFY(all.contains(console.trimmed() + " drop;"));

        conwire::Policy none = policy();
        memset(none.udp_bitmap, 0, sizeof none.udp_bitmap);
        memset(none.tcp_bitmap, 0, sizeof none.tcp_bitmap);
        // With no ports and no tunnel all, the script has no drop rule at all rather than a rule
        // with an empty set.
        QCOMPARE(QString::fromStdString(conwire::drop_table_script("t", "eth0", none)).count(" drop;"), 0);
    }

    void tableNamesFindTheirOwner()
    {
        // table_name packs a pid and a start time into one name, and parse_table_name must recover
        // both exactly.
        const std::string name = conwire::table_name(4242, 987654321ULL);
        long pid = 0;
        unsigned long long start = 0;
        QVERIFY(conwire::parse_table_name(name, &pid, &start));
        QCOMPARE(pid, 4242L);
        QCOMPARE(start, 987654321ULL);
        // Rejected forms: no numbers, a missing start, a non-digit pid, an empty start, pid 0,
        // trailing characters, another prefix, and a 23-digit start too large for unsigned long
        // long.
        for (const char *bad : {"quorlix_console_", "quorlix_console_12", "quorlix_console_x_1",
                                "quorlix_console_1_", "quorlix_console_0_5", "quorlix_console_1_2x",
                                "filter_1_2", "quorlix_console_1_99999999999999999999999"})
            QVERIFY2(!conwire::parse_table_name(bad, &pid, &start), bad);

        // Only netdev tables whose names parse are expected. The inet table and the unparsable
        // names are skipped, while text after the name, as on the third line, is tolerated.
        const std::string listing = "table netdev quorlix_console_10_20\n"
                                    "table netdev other\n"
                                    "table inet quorlix_console_11_21\n"
                                    "table netdev quorlix_console_12_22 { # progname nft\n"
                                    "table netdev quorlix_console_bad\n";
        const std::vector<std::string> names = conwire::listed_tables(listing);
        QCOMPARE(names.size(), size_t(2));
        QCOMPARE(QString::fromStdString(names[0]), QStringLiteral("quorlix_console_10_20"));
        QCOMPARE(QString::fromStdString(names[1]), QStringLiteral("quorlix_console_12_22"));
    }

    void startTimeFromStat_data()
    {
        QTest::addColumn<QString>("stat");
        QTest::addColumn<qulonglong>("start");
        // In stat order, the pid is field 1, the name field 2 and S field 3, so 424242 is field
        // 22, the start time.
        const QString tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21\n";
        QTest::newRow("plain") << ("77 (quorlix)" + tail) << qulonglong(424242);
        // The name itself holds blanks and brackets, so the fields must be counted from the last
        // ')' and not the first.
        QTest::newRow("name with blanks and brackets") << ("77 (a) b (c d)" + tail) << qulonglong(424242);
        // Every failure, including too few fields, no bracketed name and empty input, is expected
        // to yield 0.
        QTest::newRow("too few fields") << QString("77 (x) S 1 2 3") << qulonglong(0);
        QTest::newRow("no name") << QString("77 x S") << qulonglong(0);
        QTest::newRow("empty") << QString() << qulonglong(0);
    }

    void startTimeFromStat()
    {
        QFETCH(QString, stat);
        QFETCH(qulonglong, start);
        QCOMPARE(qulonglong(conwire::stat_start_time(stat.toStdString())), start);
    }

    // The table keeps each address's latest MAC and tag, says when one
    // changed, and makes room by forgetting the address seen longest ago.
    void neighboursFollowTheWire()
    {
        conwire::Neighbours table;
        const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x70};
        // learn returns true when an address is new or its MAC or tag changed, and false for a
        // repeat; the last argument is the tick at which it was seen.
        QVERIFY(table.learn(ip("172.22.0.10"), kConsoleMac, false, 0, 100));
        QVERIFY(!table.learn(ip("172.22.0.10"), kConsoleMac, false, 0, 200));
        QVERIFY(table.learn(ip("172.22.0.10"), other, false, 0, 300)); // a new MAC
        // Gaining a tag counts as a change even with the same MAC.
        QVERIFY(table.learn(ip("172.22.0.10"), other, true, 0x0064, 400));
        QVERIFY(!table.learn(ip("172.22.0.10"), other, true, 0x0064, 500));
        QVERIFY(table.learn(ip("172.22.0.10"), other, false, 0, 600)); // untagged again
        QCOMPARE(table.size(), size_t(1));
        QVERIFY(memcmp(table.find(ip("172.22.0.10"))->mac, other, 6) == 0);
        QVERIFY(!table.find(ip("172.22.0.11")));

        // Full: the oldest goes, across a wrap of the tick count.
        conwire::Neighbours full;
        // Starting 256 ticks below 2^32, the tick wraps to zero once i * 16 reaches 256, so later
        // entries have numerically smaller ticks.
        const uint32_t start = 0xFFFFFF00u;
        for (uint32_t i = 0; i < conwire::Neighbours::kCapacity; ++i)
            full.learn(htonl(0xAC160100u + i), kConsoleMac, false, 0, start + i * 16);
        // The refreshed first entry now has tick 0xF00 after the wrap, smaller than the second's
        // 0xFFFFFF10. Age must therefore be judged across the wrap for the second entry to be the
        // oldest.
        full.learn(htonl(0xAC160100u), kConsoleMac, false, 0, start + 4096); // the first, seen again
        // A new address still goes into a full table and returns true, which forces an eviction.
        QVERIFY(full.learn(ip("172.22.9.9"), kConsoleMac, false, 0, start + 4097));
        QCOMPARE(full.size(), conwire::Neighbours::kCapacity);
        QVERIFY(full.find(htonl(0xAC160100u)));
        QVERIFY(!full.find(htonl(0xAC160101u)));
        QVERIFY(full.find(ip("172.22.9.9")));
    }

    // A frame for the subnet leaves as its destination was last seen: to
    // that address's MAC, with that address's own tag or none.
    void readdressesByTheDestination_data()
    {
        QTest::addColumn<int>("engineTag");    // the tag the engine put on, -1 none
        QTest::addColumn<int>("neighbourTag"); // the destination's own frames' tag, -1 none
        QTest::addColumn<bool>("known");       // the destination is in the table
        QTest::addColumn<int>("room");         // bytes more than the frame the buffer holds
        QTest::addColumn<int>("expectedTag");
        QTest::addColumn<bool>("toNeighbour"); // addressed to the table's MAC
        QTest::newRow("untagged console, untagged answer") << -1 << -1 << true << 4 << -1 << true;
        QTest::newRow("a stray frame's tag taken off") << 0x0064 << -1 << true << 4 << -1 << true;
        QTest::newRow("a tagging console's tag put on") << -1 << 0x0064 << true << 4 << 0x0064 << true;
        QTest::newRow("another tag of the console's") << 0x0064 << 0x0005 << true << 4 << 0x0005 << true;
        QTest::newRow("the same tag") << 0x0005 << 0x0005 << true << 4 << 0x0005 << true;
        // With no spare bytes, the 4-byte tag cannot be inserted, so the frame leaves untagged
        // even though the neighbour tags its frames.
        QTest::newRow("no room for the tag") << -1 << 0x0064 << true << 0 << -1 << true;
        // For an address the table lacks, both the MAC and the engine's tag stay as sent.
        QTest::newRow("an address never seen") << 0x0064 << -1 << false << 4 << 0x0064 << false;
    }
    void readdressesByTheDestination()
    {
        QFETCH(int, engineTag);
        QFETCH(int, neighbourTag);
        QFETCH(bool, known);
        QFETCH(int, room);
        QFETCH(int, expectedTag);
        QFETCH(bool, toNeighbour);
        const uint8_t now[6] = {0x02, 0, 0, 0, 0, 0x70};
        conwire::Neighbours table;
        // Seen at tick 1; an untagged neighbour stores tag 0 with the flag false.
        if (known)
            table.learn(ip("172.22.0.10"), now, neighbourTag >= 0, uint16_t(neighbourTag), 1);
        // The engine's answer to the console: from the gateway's MAC to the
        // MAC it knows (here the console's first).
        Ip answer;
        answer.src = "198.51.100.7";
        answer.dst = "172.22.0.10";
        answer.dstMac = kConsoleMac;
        answer.vlan = engineTag;
        const Bytes sent = frame(answer);
        Bytes buf = sent;
        // The extra room gives readdress space to insert a tag; it receives the frame length and
        // the buffer capacity separately.
        buf.resize(sent.size() + size_t(room));
        // readdress returns the new frame length, which grows or shrinks by four as a tag is added
        // or removed.
        const size_t len = conwire::readdress(table, buf.data(), sent.size(), buf.size());
        buf.resize(len);

        QVERIFY(memcmp(buf.data(), toNeighbour ? now : kConsoleMac, 6) == 0);
        // The source MAC is never touched.
        QVERIFY(memcmp(buf.data() + 6, sent.data() + 6, 6) == 0);
        const bool tagged = buf[12] == 0x81 && buf[13] == 0x00;
        QCOMPARE(tagged ? (buf[14] << 8 | buf[15]) : -1, expectedTag);
        // The packet itself goes unchanged.
        const size_t l3 = tagged ? 18 : 14, sentL3 = engineTag >= 0 ? 18 : 14;
        QCOMPARE(len - l3, sent.size() - sentL3);
        // Starting two bytes before the network header compares the inner EtherType along with the
        // whole packet.
        QVERIFY(std::equal(buf.begin() + long(l3) - 2, buf.end(), sent.begin() + long(sentL3) - 2));
    }

    void readdressLeavesOtherFramesAlone()
    {
        conwire::Neighbours table;
        table.learn(ip("172.22.0.10"), kConsoleMac, false, 0, 1);
        // An ARP frame is not IPv4, so it is expected to pass unchanged even though its target is
        // in the table.
        const Bytes request = arp(1, "172.22.255.34", "172.22.0.10");
        Bytes buf = request;
        buf.resize(request.size() + 4);
        QCOMPARE(conwire::readdress(table, buf.data(), request.size(), buf.size()), request.size());
        QVERIFY(std::equal(request.begin(), request.end(), buf.begin()));
        const Bytes shortFrame(request.begin(), request.begin() + 13);
        buf = shortFrame;
        // A frame shorter than an Ethernet header is returned at its own length.
        QCOMPARE(conwire::readdress(table, buf.data(), buf.size(), buf.size()), shortFrame.size());
    }

    // A gateway takes a full claim group for a gateway on its own adapter:
    // the kernel matches a group by its number and its socket's protocol,
    // so those two must name one adapter alone, and stay out of the low
    // numbers other programs pick and off every protocol a frame carries.
    void claimGroupsNameTheirAdapterAlone()
    {
        // Indexes 1 to 70000, plus runs of 3000 near 2^20 and just below 2^22, so that collisions
        // from dropped high bits would show.
        QVector<int> indexes;
        for (int i = 1; i <= 70000; ++i)
            indexes << i;
        for (int base : {1 << 20, (1 << 22) - 3000})
            for (int i = 0; i < 3000; ++i)
                indexes << base + i;
        // The key packs the group number into the high 16 bits and the protocol into the low 16.
        QHash<quint32, int> owner; // (number, protocol) -> the adapter's index
        for (int index : indexes) {
            QSet<int> numbers;
            for (int c = 0; c < conwire::kClaimGroups; ++c) {
                const conwire::ClaimGroup g = conwire::claim_group(index, c);
                const QString what = QString("adapter %1, group %2 (0x%3, protocol 0x%4)")
                                         .arg(index)
                                         .arg(c)
                                         .arg(g.id, 0, 16)
                                         .arg(g.protocol, 0, 16);
                QVERIFY2(g.id >= 0xC000, qPrintable(what));
                // Values below 0x0600 lie under the smallest Ethernet II EtherType, so no frame
                // carries them as its type.
                QVERIFY2(g.protocol >= 0x0100 && g.protocol < 0x0600, qPrintable(what));
                const quint32 key = quint32(g.id) << 16 | g.protocol;
                const auto other = owner.constFind(key);
                if (other != owner.constEnd())
                    QFAIL(qPrintable(what + " is also adapter " + QString::number(other.value()) + "'s"));
                owner.insert(key, index);
                numbers.insert(g.id);
            }
            // A number another program holds leaves the adapter others.
            QCOMPARE(numbers.size(), conwire::kClaimGroups);
        }
        QVERIFY(conwire::kClaimGroups > 1);
        // Adapters whose indexes share their low bits still differ in a
        // number, so one claim does not fill every number of the other.
        for (int index : {1, 5000, 16383})
            for (int apart : {16384, 65536, 1 << 20}) {
                QSet<int> a, b;
                for (int c = 0; c < conwire::kClaimGroups; ++c) {
                    a.insert(conwire::claim_group(index, c).id);
                    b.insert(conwire::claim_group(index + apart, c).id);
                }
                QVERIFY2(a != b, qPrintable(QString("%1 and %2").arg(index).arg(index + apart)));
            }
    }
};

// Runs the tests under QCoreApplication without a GUI. The moc include supplies the meta-object
// for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(TstConsoleWire)
#include "tst_console_wire.moc"
