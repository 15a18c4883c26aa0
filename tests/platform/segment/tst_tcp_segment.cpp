// Cutting a long TCP packet back into segments, as both real packet backends
// do: a bare IPv4 packet (the capture's) and a console's frame behind an
// Ethernet header, tagged or not (the console wire backend's).

#include "platform/segment/tcp_segment.h"

#include <QtTest>

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <vector>

using Bytes = std::vector<uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

const uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;

// A TCP packet with `payload` bytes of data and `options` bytes of TCP
// options, behind `l3` bytes of link header (0, 14 or 18 with a tag). Its
// identification and sequence number wrap within the first few segments.
Bytes tcpPacket(int payload, int options, size_t l3, uint8_t flags)
{
    Bytes f(l3, 0);
    if (l3 >= 14) {
        const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x07};
        memcpy(f.data(), macs, 12);
        if (l3 == 18) {
            f[12] = 0x81;
            f[15] = 0x05;
        }
        f[l3 - 2] = 0x08;
    }
    const size_t total = 20 + 20 + size_t(options + payload);
    f.resize(l3 + total, 0);
    uint8_t *h = f.data() + l3;
    h[0] = 0x45;
    h[2] = uint8_t(total >> 8);
    h[3] = uint8_t(total);
    h[4] = 0xFF; // identification 0xFFFE
    h[5] = 0xFE;
    h[6] = 0x40; // don't fragment
    h[8] = 64;
    h[9] = 6;
    const uint32_t s = inet_addr("172.22.0.10"), d = inet_addr("198.51.100.7");
    memcpy(h + 12, &s, 4);
    memcpy(h + 16, &d, 4);
    uint8_t *t = h + 20;
    t[0] = 0x9C;
    t[1] = 0x40;
    t[2] = 0x01;
    t[3] = 0xBB;
    t[4] = 0xFF; // sequence number 0xFFFFFA00
    t[5] = 0xFF;
    t[6] = 0xFA;
    t[12] = uint8_t(((20 + options) / 4) << 4);
    t[13] = flags;
    for (int i = 0; i < options; ++i)
        t[20 + i] = 1; // no-operation
    for (int i = 0; i < payload; ++i)
        t[20 + options + i] = uint8_t(i * 13 + i / 256);
    return f;
}

uint32_t be(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The one's complement sum folded: 0xFFFF over data whose checksum is right.
uint16_t folded(const uint8_t *p, size_t len, uint32_t sum = 0)
{
    for (; len > 1; p += 2, len -= 2)
        sum += uint32_t((p[0] << 8) | p[1]);
    if (len)
        sum += uint32_t(p[0] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// The segments, each a vector of its own; empty when nothing was cut.
std::vector<Bytes> cut(const Bytes &f, size_t l3, size_t segment, size_t cap = 1 << 17, size_t entries = 64)
{
    Bytes out(cap);
    std::vector<size_t> lens(entries);
    const size_t n =
        quorlix_tcp_segment(f.data(), f.size(), l3, segment, out.data(), cap, lens.data(), entries);
    std::vector<Bytes> pieces;
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        pieces.emplace_back(out.begin() + long(at), out.begin() + long(at + lens[i]));
        at += lens[i];
    }
    return pieces;
}

} // namespace

class TstTcpSegment : public QObject
{
    Q_OBJECT

private slots:
    // Each segment with its own lengths, identification, sequence number,
    // flags and checksums, the link header and options copied, the data
    // whole and in order.
    void cutsIntoSegments_data()
    {
        QTest::addColumn<int>("payload");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("l3");
        QTest::newRow("bare packet, the capture's segment size") << 2500 << 1000 << 0 << 0;
        QTest::newRow("three full pieces and a short one") << 4000 << 1200 << 0 << 14;
        QTest::newRow("an exact multiple, tagged, with options") << 2896 << 1448 << 12 << 18;
        QTest::newRow("odd lengths") << 2001 << 999 << 0 << 14;
        QTest::newRow("two segments merged into less than 2048 bytes") << 1760 << 1404 << 12 << 14;
    }
    void cutsIntoSegments()
    {
        QFETCH(int, payload);
        QFETCH(int, segment);
        QFETCH(int, options);
        QFETCH(int, l3);
        const Bytes merged = tcpPacket(payload, options, size_t(l3), kFin | kPsh | kAck | kCwr);
        const size_t headers = size_t(l3) + 20 + size_t(20 + options);
        // Bytes after the packet (Ethernet padding) are no part of it.
        Bytes padded = merged;
        padded.insert(padded.end(), 6, 0xEE);
        const std::vector<Bytes> pieces = cut(padded, size_t(l3), size_t(segment));
        QCOMPARE(int(pieces.size()), (payload + segment - 1) / segment);

        Bytes data;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Bytes &p = pieces[i];
            const bool last = i + 1 == pieces.size();
            const size_t take = last ? size_t(payload) - i * size_t(segment) : size_t(segment);
            QCOMPARE(p.size(), headers + take);
            QVERIFY(std::equal(p.begin(), p.begin() + l3, merged.begin())); // addresses and tag
            const uint8_t *h = p.data() + l3;
            const uint8_t *t = h + 20;
            QCOMPARE(be(h + 2, 2), uint32_t(20 + 20 + options + int(take)));
            QCOMPARE(be(h + 4, 2), uint32_t((0xFFFE + i) & 0xFFFF));
            QCOMPARE(be(h + 6, 2), uint32_t(0x4000));
            QCOMPARE(folded(h, 20), uint16_t(0xFFFF));
            QCOMPARE(be(t + 4, 4), uint32_t(0xFFFFFA00u + uint32_t(i) * uint32_t(segment)));
            QCOMPARE(int(t[13]), kAck | (last ? kFin | kPsh : 0) | (i == 0 ? kCwr : 0));
            QVERIFY(std::equal(t + 20, t + 20 + options, merged.begin() + long(l3) + 40));
            const size_t tcpLen = size_t(20 + options) + take;
            const uint32_t pseudo = folded(h + 12, 8) + 6u + uint32_t(tcpLen);
            QCOMPARE(folded(t, tcpLen, pseudo), uint16_t(0xFFFF));
            data.insert(data.end(), p.begin() + long(headers), p.end());
        }
        QVERIFY(data == Bytes(merged.begin() + long(headers), merged.end()));
    }

    // What need not or cannot be cut is left alone: nothing is written.
    void leavesAloneWhatItCannotCut_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("l3");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("entries");
        const Bytes tcp = tcpPacket(3000, 0, 14, kAck);
        QTest::newRow("the payload fits one segment") << tcp << 14 << 3000 << (1 << 17) << 64;
        QTest::newRow("no segment size") << tcp << 14 << 0 << (1 << 17) << 64;
        QTest::newRow("no room for the pieces") << tcp << 14 << 1448 << 3100 << 64;
        QTest::newRow("more pieces than entries") << tcp << 14 << 1000 << (1 << 17) << 2;
        QTest::newRow("the packet lies beyond the bytes") << tcp << 3100 << 1448 << (1 << 17) << 64;
        Bytes fragment = tcp;
        fragment[14 + 6] = 0x20; // more fragments follow
        QTest::newRow("a first fragment") << fragment << 14 << 1448 << (1 << 17) << 64;
        Bytes later = tcp;
        later[14 + 7] = 0x10; // an offset
        QTest::newRow("a later fragment") << later << 14 << 1448 << (1 << 17) << 64;
        Bytes longHeader = tcpPacket(20, 0, 14, kAck);
        longHeader[14 + 20 + 12] = 0xF0; // 60 bytes of TCP header, 40 there
        QTest::newRow("a TCP header longer than the packet") << longHeader << 14 << 10 << (1 << 17) << 64;
        Bytes udp = tcp;
        udp[14 + 9] = 17;
        QTest::newRow("udp") << udp << 14 << 1448 << (1 << 17) << 64;
        Bytes v6 = tcp;
        v6[14] = 0x65;
        QTest::newRow("not IPv4") << v6 << 14 << 1448 << (1 << 17) << 64;
        Bytes longTotal = tcp;
        longTotal[14 + 2] = 0x0F; // 3840 bytes, more than are there
        QTest::newRow("a total length beyond the bytes") << longTotal << 14 << 1448 << (1 << 17) << 64;
        const Bytes shortFrame(tcp.begin(), tcp.begin() + 30);
        QTest::newRow("cut short inside the IPv4 header") << shortFrame << 14 << 1448 << (1 << 17) << 64;
    }
    void leavesAloneWhatItCannotCut()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, l3);
        QFETCH(int, segment);
        QFETCH(int, room);
        QFETCH(int, entries);
        Bytes out(static_cast<size_t>(room), 0xAA);
        std::vector<size_t> lens(static_cast<size_t>(entries));
        QCOMPARE(quorlix_tcp_segment(bytes.data(), bytes.size(), size_t(l3), size_t(segment), out.data(),
                                     out.size(), lens.data(), lens.size()),
                 size_t(0));
        QVERIFY(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));
    }
};

QTEST_GUILESS_MAIN(TstTcpSegment)
#include "tst_tcp_segment.moc"
