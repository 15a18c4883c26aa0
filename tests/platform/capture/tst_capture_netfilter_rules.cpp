// What the netfilter backend asks of the kernel: the bounds it proves from a
// filter (never narrower than the filter), the rule text built from them, how
// the iptables tools' failures map onto capture errors, and the choice of
// backend. Nothing here touches the kernel.

#include "PacketBuilder.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_filter.h"
#include "platform/capture/capture_netfilter.h"

#include <QtTest>

#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

using namespace testpkt;

namespace {

// Owns a compiled filter and frees it on destruction. The text is passed as Latin-1, with no error
// out-parameter, so f is null when compiling fails and each test checks it.
struct Compiled
{
    explicit Compiled(const QString &text) : f(quorlix_filter_compile(text.toLatin1().constData(), nullptr))
    {}
    ~Compiled() { quorlix_filter_free(f); }
    quorlix_filter *f;
};

QString dotted(uint32_t a)
{
    return QString("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

// The scope in a few words: "out -A -B | in udp src X,Y sport P".
QString describe(const quorlix_filter_scope &s)
{
    QStringList out;
    if (s.outbound) {
        QString o = "out";
        // The outbound part lists each destination the scope skips, each prefixed with "-".
        for (size_t i = 0; i < s.skip_dst_count; ++i)
            o += " -" + dotted(s.skip_dst[i]);
        out << o;
    }
    if (s.inbound) {
        QString in = "in";
        // "udp" appears only when the scope limits inbound traffic to UDP.
        if (s.inbound_udp_only)
            in += " udp";
        QStringList src, ports;
        for (size_t i = 0; i < s.in_src_count; ++i)
            src << dotted(s.in_src[i]);
        for (size_t i = 0; i < s.in_sport_count; ++i)
            ports << QString::number(s.in_sport[i]);
        if (!src.isEmpty())
            in += " src " + src.join(',');
        if (!ports.isEmpty())
            in += " sport " + ports.join(',');
        out << in;
    }
    // An empty scope gives "", as in the "nothing" row.
    return out.join(" | ");
}

// Netlink messages as the kernel writes them in answer to a dump of
// nf_tables rules.
QByteArray nlAttr(uint16_t type, const QByteArray &payload)
{
    // The length is the 4-byte header plus the payload, without padding. Type and length are in
    // host order, and the padding that follows keeps the next attribute 4-aligned. For example, a
    // 2-byte payload gives length 6 followed by 2 padding bytes.
    QByteArray a(4, 0);
    const uint16_t len = uint16_t(4 + payload.size());
    memcpy(a.data(), &len, 2);
    memcpy(a.data() + 2, &type, 2);
    a += payload;
    while (a.size() % 4)
        a += '\0';
    return a;
}

QByteArray nested(uint16_t type, const QByteArray &inner)
{
    // Marks the attribute as holding further attributes, as the kernel's nested attributes are.
    return nlAttr(uint16_t(type | NLA_F_NESTED), inner);
}

QByteArray text(const char *s)
{
    // Keeps the terminating NUL, since the kernel's string attributes carry it.
    return QByteArray(s, int(strlen(s)) + 1);
}

QByteArray bigEndian(uint64_t v, int bytes)
{
    // Writes most significant byte first, so bigEndian(4470, 2) gives 0x11 0x76.
    QByteArray b(bytes, 0);
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = char(v & 0xFF);
    return b;
}

QByteArray expression(const char *name, const QByteArray &data)
{
    // One list element holding the expression's name and its data.
    return nested(NFTA_LIST_ELEM, nlAttr(NFTA_EXPR_NAME, text(name)) + nested(NFTA_EXPR_DATA, data));
}

QByteArray counter(uint64_t packets)
{
    // Bytes are set to 100 per packet so they never equal the packet count; a reader that summed
    // the wrong attribute would give a different total.
    return expression("counter", nlAttr(NFTA_COUNTER_BYTES, bigEndian(packets * 100, 8)) +
                                     nlAttr(NFTA_COUNTER_PACKETS, bigEndian(packets, 8)));
}

// iptables' NFQUEUE target (revision 3: queue number, total, flags, in host
// order).
QByteArray nfqueueTarget(uint16_t queue)
{
    // Unlike the big-endian numbers elsewhere, these three values go in host order, as the comment
    // above says.
    const uint16_t info[3] = {queue, 1, 1};
    return expression("target",
                      nlAttr(NFTA_TARGET_NAME, text("NFQUEUE")) + nlAttr(NFTA_TARGET_REV, bigEndian(3, 4)) +
                          nlAttr(NFTA_TARGET_INFO, QByteArray(reinterpret_cast<const char *>(info), 6)));
}

QByteArray message(uint16_t type, const QByteArray &body)
{
    nlmsghdr nh{};
    // The header length counts the body without the padding added below.
    nh.nlmsg_len = uint32_t(NLMSG_HDRLEN + body.size());
    nh.nlmsg_type = type;
    // Marked as part of a multi-part answer, as a dump's messages are.
    nh.nlmsg_flags = NLM_F_MULTI;
    QByteArray m(reinterpret_cast<const char *>(&nh), sizeof nh);
    m += body;
    while (m.size() % 4)
        m += '\0';
    return m;
}

QByteArray rule(const char *chain, const QByteArray &expressions)
{
    // Four zero bytes in place of the nfgenmsg header that comes before the attributes.
    const QByteArray head(4, 0); // nfgenmsg
    // The message type puts the nf_tables subsystem in the high byte and NEWRULE in the low byte.
    return message(uint16_t((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWRULE),
                   head + nlAttr(NFTA_RULE_TABLE, text("filter")) + nlAttr(NFTA_RULE_CHAIN, text(chain)) +
                       nested(NFTA_RULE_EXPRESSIONS, expressions));
}

QByteArray done()
{
    // NLMSG_DONE is what ends a dump.
    return message(NLMSG_DONE, QByteArray(4, 0));
}

QByteArray failure(int32_t error)
{
    // A negative errno followed by 16 zero bytes where the kernel echoes the request's header.
    return message(NLMSG_ERROR, QByteArray(reinterpret_cast<const char *>(&error), 4) + QByteArray(16, 0));
}

} // namespace

class TestCaptureNetfilterRules : public QObject
{
    Q_OBJECT

private slots:
    void scopes_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("scope");
        QTest::newRow("engine, one relay")
            << "((outbound and ip and ip.DstAddr != 192.0.2.1) or (inbound and udp.SrcPort == 50000 and "
               "(ip.SrcAddr == 192.0.2.1)))"
            << "out -192.0.2.1 | in udp src 192.0.2.1 sport 50000";
        // Each relay is skipped on the way out and listed as a source on the way in.
        QTest::newRow("engine, two relays")
            << "((outbound and ip and ip.DstAddr != 192.0.2.1 and ip.DstAddr != 198.51.100.7) or (inbound "
               "and "
               "udp.SrcPort == 50000 and (ip.SrcAddr == 192.0.2.1 or ip.SrcAddr == 198.51.100.7)))"
            << "out -192.0.2.1 -198.51.100.7 | in udp src 192.0.2.1,198.51.100.7 sport 50000";
        // A second clause that admits the relay's address keeps it queued.
        QTest::newRow("relay admitted elsewhere")
            << "(outbound and ip.DstAddr != 192.0.2.1) or (outbound and udp.DstPort == 53)"
            << "out";
        // "not ==" also holds for bytes that do not parse as IPv4, whatever
        // they would say as an address.
        QTest::newRow("negated equality") << "outbound and not ip.DstAddr == 192.0.2.1"
                                          << "out";
        // With no port test there is nothing to confine the inbound side to UDP, so no "udp"
        // appears.
        QTest::newRow("only inbound, any protocol") << "inbound and ip.SrcAddr == 192.0.2.9"
                                                    << "in src 192.0.2.9";
        QTest::newRow("inbound port without address") << "inbound and udp.SrcPort == 50000"
                                                      << "in udp sport 50000";
        // With no direction given, the scope covers both. The inbound side has no field for a
        // destination, so it stays unrestricted: wider than the filter, which a scope may be.
        QTest::newRow("direction both ways") << "ip.DstAddr != 192.0.2.1"
                                             << "out -192.0.2.1 | in";
        // Two different values for one port can never both hold, so the inbound clause adds
        // nothing.
        QTest::newRow("a port that can never match")
            << "outbound or (inbound and udp.SrcPort == 1 and udp.SrcPort == 2)"
            << "out";
        // Contradictory directions leave an empty scope.
        QTest::newRow("nothing") << "inbound and outbound"
                                 << "";
    }

    void scopes()
    {
        QFETCH(QString, filter);
        QFETCH(QString, scope);
        Compiled c(filter);
        QVERIFY(c.f);
        quorlix_filter_scope s;
        quorlix_filter_scope_of(c.f, &s);
        QCOMPARE(describe(s), scope);
    }

    // Whatever the filter admits lies inside its scope.
    void scopeHoldsWhatTheFilterAdmits()
    {
        const QStringList filters = {
            "((outbound and ip and ip.DstAddr != 192.0.2.1) or (inbound and udp.SrcPort == 50000 and "
            "(ip.SrcAddr == 192.0.2.1)))",
            "(outbound and ip.DstAddr != 192.0.2.1) or (outbound and udp.DstPort == 53)",
            "inbound and (udp.SrcPort == 50000 or tcp.SrcPort == 80) and not ip.SrcAddr == 10.0.0.1",
            "not (inbound and ip.SrcAddr != 192.0.2.1) and not (outbound and ip.DstAddr == 192.0.2.1)",
        };
        // Packets both to and from the relay, on UDP and TCP, plus 40 raw bytes that need not
        // parse as a packet at all.
        const QList<QByteArray> packets = {
            udp("10.0.0.2", 4000, "192.0.2.1", 50000),
            udp("192.0.2.1", 50000, "10.0.0.2", 4000),
            udp("192.0.2.1", 50001, "10.0.0.2", 4000),
            tcp("192.0.2.1", 50000, "10.0.0.2", 4000),
            tcp("10.0.0.1", 80, "10.0.0.2", 4000),
            udp("10.0.0.1", 50000, "10.0.0.2", 53),
            udp("10.0.0.2", 4000, "198.51.100.1", 53),
            tcp("10.0.0.2", 4000, "192.0.2.1", 443),
            QByteArray(40, '\x45'),
        };
        for (const QString &text : filters) {
            Compiled c(text);
            QVERIFY(c.f);
            quorlix_filter_scope s;
            quorlix_filter_scope_of(c.f, &s);
            // Every packet is tried as inbound and as outbound.
            for (int dir = 0; dir < 2; ++dir) {
                for (const QByteArray &p : packets) {
                    // Only packets the filter admits are checked: the scope must hold them, but it
                    // may also hold more.
                    if (quorlix_filter_match(c.f, p.constData(), size_t(p.size()), dir))
                        QVERIFY2(quorlix_filter_scope_contains(&s, p.constData(), size_t(p.size()), dir),
                                 qPrintable(text + " / " + p.toHex()));
                }
            }
        }
    }

    void rulesForTheEngineFilter()
    {
        Compiled c("((outbound and ip and ip.DstAddr != 192.0.2.1) or (inbound and udp.SrcPort == 50000 and "
                   "(ip.SrcAddr == 192.0.2.1 or ip.SrcAddr == 192.0.2.2)))");
        quorlix_filter_scope s;
        quorlix_filter_scope_of(c.f, &s);
        char buf[4096];
        // The result is a length; a positive one means the whole rule set fitted.
        QVERIFY(quorlix_capture_nf_rules(&s, 4471, buf, sizeof buf) > 0);
        // The chains are named after the queue. Loopback and marked traffic return first, the
        // relay is skipped, and everything else is queued with --queue-bypass. There is one
        // inbound rule per relay source. The jumps go in at position 1 of OUTPUT and INPUT.
        QCOMPARE(QString(buf), QString("*filter\n"
                                       ":QUORLIX_OUT_4471 - [0:0]\n"
                                       ":QUORLIX_IN_4471 - [0:0]\n"
                                       "-A QUORLIX_OUT_4471 -o lo -j RETURN\n"
                                       "-A QUORLIX_OUT_4471 -m mark --mark 0x51584c58 -j RETURN\n"
                                       "-A QUORLIX_OUT_4471 -m mark --mark 0x80000000/0x80000000 -j RETURN\n"
                                       "-A QUORLIX_OUT_4471 -d 192.0.2.1/32 -j RETURN\n"
                                       "-A QUORLIX_OUT_4471 -j NFQUEUE --queue-num 4471 --queue-bypass\n"
                                       "-A QUORLIX_IN_4471 -m mark --mark 0x80000000/0x80000000 -j RETURN\n"
                                       "-A QUORLIX_IN_4471 -p udp -s 192.0.2.1/32 --sport 50000 -j NFQUEUE "
                                       "--queue-num 4471 --queue-bypass\n"
                                       "-A QUORLIX_IN_4471 -p udp -s 192.0.2.2/32 --sport 50000 -j NFQUEUE "
                                       "--queue-num 4471 --queue-bypass\n"
                                       "-I OUTPUT 1 -j QUORLIX_OUT_4471\n"
                                       "-I INPUT 1 -j QUORLIX_IN_4471\n"
                                       "COMMIT\n"));
        // A buffer too small gives nothing rather than half a rule set.
        QCOMPARE(quorlix_capture_nf_rules(&s, 4471, buf, 200), size_t(0));
        // After a failure the buffer holds an empty string.
        QCOMPARE(buf[0], '\0');
    }

    // Each handle's bit of the mark: its own for any 8 queue numbers in a
    // row, inside the mask, whichever number the range starts at.
    void handleBits()
    {
        // 65528 is the highest start whose eight numbers all fit in 16 bits.
        for (uint16_t first : {uint16_t(QUORLIX_CAPTURE_NF_QUEUE_FIRST), uint16_t(4400), uint16_t(65528)}) {
            uint32_t all = 0;
            for (uint16_t i = 0; i < QUORLIX_CAPTURE_NF_QUEUE_TRIES; ++i) {
                const uint32_t bit = quorlix_capture_nf_handle_bit(uint16_t(first + i));
                // bit & (bit - 1) is zero only for a power of two or zero. The mask check that
                // ends the loop rules out zero.
                QCOMPARE(bit & (bit - 1), 0u); // one bit
                QCOMPARE(bit & ~QUORLIX_CAPTURE_NF_HANDLE_MASK, 0u);
                QCOMPARE(all & bit, 0u);
                all |= bit;
            }
            // Together the bits fill the handle mask exactly.
            QCOMPARE(all, QUORLIX_CAPTURE_NF_HANDLE_MASK);
        }
        // The fixed mark must not set every bit of the handle mask.
        QVERIFY((QUORLIX_CAPTURE_NF_MARK & QUORLIX_CAPTURE_NF_HANDLE_MASK) != QUORLIX_CAPTURE_NF_HANDLE_MASK);
    }

    // The chains of ours a listing of the filter table shows, and whose
    // queue each belongs to: the one its name says, else (an older client's)
    // the one its rules send to.
    void chainsInAListing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QStringList>("chains");

        // Results follow the order of the listing's -N lines. The "other" chain queues to 4470 but
        // is not ours, so it is left out.
        const QString two =
            "-P OUTPUT ACCEPT\n"
            "-N QUORLIX_IN_4470\n-N QUORLIX_IN_4471\n-N QUORLIX_OUT_4470\n-N QUORLIX_OUT_4471\n"
            "-N other\n"
            "-A INPUT -j QUORLIX_IN_4471\n-A INPUT -j QUORLIX_IN_4470\n"
            "-A OUTPUT -j QUORLIX_OUT_4471\n-A OUTPUT -j QUORLIX_OUT_4470\n"
            "-A OUTPUT -j other\n"
            "-A QUORLIX_OUT_4470 -j NFQUEUE --queue-num 4470 --queue-bypass\n"
            "-A QUORLIX_OUT_4471 -j NFQUEUE --queue-num 4471 --queue-bypass\n"
            "-A other -j NFQUEUE --queue-num 4470\n";
        QTest::newRow("two clients'") << two
                                      << QStringList{"QUORLIX_IN_4470 4470", "QUORLIX_IN_4471 4471",
                                                     "QUORLIX_OUT_4470 4470", "QUORLIX_OUT_4471 4471"};
        // The chain names carry no queue, so each queue comes from the NFQUEUE rule, even with
        // counters written into that rule.
        const QString older =
            "-N QUORLIX_IN\n-N QUORLIX_OUT\n-A INPUT -j QUORLIX_IN\n-A OUTPUT -j QUORLIX_OUT\n"
            "-A QUORLIX_IN -p udp -j NFQUEUE --queue-num 4470 --queue-bypass\n"
            "-A QUORLIX_OUT -c 12 3456 -j NFQUEUE --queue-num 4471 --queue-bypass\n";
        QTest::newRow("an older client's, named without their queue")
            << older << QStringList{"QUORLIX_IN 4470", "QUORLIX_OUT 4471"};
        // A chain with no queue in its name and no rules gets -1, as does a suffix that is not a
        // number.
        QTest::newRow("an empty chain of ours: nobody's")
            << "-N QUORLIX_OUT\n-N QUORLIX_OUT_x\n"
            << QStringList{"QUORLIX_OUT -1", "QUORLIX_OUT_x -1"};
        // 70000 does not fit a 16-bit queue number, so the chain is listed with -1.
        QTest::newRow("a queue number out of range")
            << "-N QUORLIX_OUT_70000\n-A QUORLIX_OUT_70000 -j NFQUEUE --queue-num 70000\n"
            << QStringList{"QUORLIX_OUT_70000 -1"};
        // A name this long is not listed at all.
        QTest::newRow("a name too long") << "-N QUORLIX_" + QString(40, 'X') + "\n" << QStringList{};
        QTest::newRow("empty listing") << "" << QStringList{};
    }

    void chainsInAListing()
    {
        QFETCH(QString, listing);
        QFETCH(QStringList, chains);
        const QByteArray text = listing.toLatin1();
        quorlix_capture_nf_chain found[8];
        const size_t n = quorlix_capture_nf_chains(text.constData(), found, 8);
        QStringList got;
        for (size_t i = 0; i < n; ++i)
            got << QString("%1 %2").arg(found[i].name).arg(found[i].queue);
        QCOMPARE(got, chains);
        // No more than asked for.
        QCOMPARE(quorlix_capture_nf_chains(text.constData(), found, 1), size_t(chains.isEmpty() ? 0 : 1));
    }

    // Whether someone listens on a queue, from the kernel's answer to a
    // configuration message without a command: another socket's queue is
    // refused with EPERM, a queue nobody has with ENODEV. Anything else
    // tells nothing, and what cannot be told is never taken for gone.
    void queueStateFromTheKernel_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("state");
        // Builds an NLMSG_ERROR answer with the given sequence number and errno, followed by a
        // zeroed copy of the request's header, as the kernel sends.
        const auto answer = [](int32_t error, uint32_t seq) {
            nlmsghdr nh{};
            nh.nlmsg_len = NLMSG_HDRLEN + 4 + NLMSG_HDRLEN;
            nh.nlmsg_type = NLMSG_ERROR;
            nh.nlmsg_seq = seq;
            QByteArray m(reinterpret_cast<const char *>(&nh), sizeof nh);
            m += QByteArray(reinterpret_cast<const char *>(&error), 4);
            return m + QByteArray(NLMSG_HDRLEN, 0); // the request's header
        };
        QTest::newRow("bound by another") << answer(-EPERM, 7) << int(QUORLIX_CAPTURE_NF_QUEUE_BOUND);
        QTest::newRow("bound by nobody") << answer(-ENODEV, 7) << int(QUORLIX_CAPTURE_NF_QUEUE_UNBOUND);
        QTest::newRow("acknowledged") << answer(0, 7) << int(QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN);
        QTest::newRow("another error") << answer(-ENOBUFS, 7) << int(QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN);
        // Only the answer carrying the request's sequence number (7) counts. The earlier answer
        // for 6 is skipped.
        QTest::newRow("an answer to another request, then ours")
            << answer(-ENODEV, 6) + answer(-EPERM, 7) << int(QUORLIX_CAPTURE_NF_QUEUE_BOUND);
        QTest::newRow("only another request's")
            << answer(-ENODEV, 6) << int(QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN);
        // Two bytes of the error field are too few to read, so nothing can be told.
        QTest::newRow("cut short") << answer(-ENODEV, 7).left(NLMSG_HDRLEN + 2)
                                   << int(QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN);
        QTest::newRow("nothing") << QByteArray() << int(QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN);
    }

    void queueStateFromTheKernel()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, state);
        // 7 is the sequence number of the request being answered.
        QCOMPARE(quorlix_capture_nf_queue_state(reinterpret_cast<const uint8_t *>(reply.constData()),
                                                size_t(reply.size()), 7),
                 state);
    }

    void removalOfChains()
    {
        // The chain list names only the 4471 chains, so OUTPUT's jump to QUORLIX_OUT_4470 must
        // stay.
        const char listing[] = "-N QUORLIX_IN_4471\n-N QUORLIX_OUT_4471\n-N QUORLIX_OUT_4470\n"
                               "-A INPUT -j QUORLIX_IN_4471\n"
                               "-A OUTPUT -j QUORLIX_OUT_4471\n-A OUTPUT -j QUORLIX_OUT_4470\n"
                               "-A OUTPUT -p tcp -j QUORLIX_OUT_4471\n"
                               "-A QUORLIX_OUT_4471 -j NFQUEUE --queue-num 4471 --queue-bypass";
        const char chains[2][QUORLIX_CAPTURE_NF_CHAIN_LEN] = {"QUORLIX_OUT_4471", "QUORLIX_IN_4471"};
        char buf[1024];
        QVERIFY(quorlix_capture_nf_removal(listing, chains, 2, buf, sizeof buf) > 0);
        // Each jump to a removed chain is deleted in listing order, then the chains are flushed,
        // then deleted. iptables refuses -X on a chain that still has rules or is still jumped to.
        QCOMPARE(QString(buf), QString("*filter\n"
                                       "-D INPUT -j QUORLIX_IN_4471\n"
                                       "-D OUTPUT -j QUORLIX_OUT_4471\n"
                                       "-D OUTPUT -p tcp -j QUORLIX_OUT_4471\n"
                                       "-F QUORLIX_OUT_4471\n-F QUORLIX_IN_4471\n"
                                       "-X QUORLIX_OUT_4471\n-X QUORLIX_IN_4471\n"
                                       "COMMIT\n"));
        // Forty bytes cannot hold the rule set, so nothing is written.
        QCOMPARE(quorlix_capture_nf_removal(listing, chains, 2, buf, 40), size_t(0));

        // From a listing with counters (iptables -S -v): the counters are no
        // part of the rule to delete.
        const char counted[] = "-N QUORLIX_OUT_4471\n-A OUTPUT -c 12 3456 -j QUORLIX_OUT_4471\n"
                               "-A OUTPUT -p tcp -c 0 0 -j QUORLIX_OUT_4471\n";
        // Only the first chain is given, so only QUORLIX_OUT_4471 is removed.
        QVERIFY(quorlix_capture_nf_removal(counted, chains, 1, buf, sizeof buf) > 0);
        QCOMPARE(QString(buf), QString("*filter\n"
                                       "-D OUTPUT -j QUORLIX_OUT_4471\n"
                                       "-D OUTPUT -p tcp -j QUORLIX_OUT_4471\n"
                                       "-F QUORLIX_OUT_4471\n-X QUORLIX_OUT_4471\n"
                                       "COMMIT\n"));
    }

    // What the rules of a queue sent there, from the counters of a listing:
    // both chains, only the queue's own rules.
    void queuedPackets()
    {
        // The expected 127 is 120 from QUORLIX_OUT_4470's NFQUEUE rule plus 7 from
        // QUORLIX_IN_4470's. Not counted: the OUTPUT jump and the RETURN rule (not NFQUEUE
        // targets), the chain ending in 44701 (another queue despite the shared prefix), "other"
        // (not our chain), and the overflowing counter, which queues to 4471.
        const char listing[] =
            "-P OUTPUT ACCEPT -c 0 0\n"
            "-N QUORLIX_IN_4470\n-N QUORLIX_OUT_4470\n-N QUORLIX_OUT_44701\n"
            "-A OUTPUT -c 900 1000 -j QUORLIX_OUT_4470\n"
            "-A QUORLIX_OUT_4470 -o lo -c 500 0 -j RETURN\n"
            "-A QUORLIX_OUT_4470 -c 120 9000 -j NFQUEUE --queue-num 4470 --queue-bypass\n"
            "-A QUORLIX_IN_4470 -p udp -s 192.0.2.1/32 -m udp --sport 50000 -c 7 700 -j NFQUEUE --queue-num "
            "4470 --queue-bypass\n"
            "-A QUORLIX_OUT_44701 -c 5 0 -j NFQUEUE --queue-num 44701\n"
            "-A other -c 99 0 -j NFQUEUE --queue-num 4470\n"
            "-A QUORLIX_IN_4470 -c 18446744073709551615999 0 -j NFQUEUE --queue-num 4471\n";
        QCOMPARE(quorlix_capture_nf_queued_packets(listing, 4470), uint64_t(127));
        // A queue no rule sends to sums to 0, as does an empty listing.
        QCOMPARE(quorlix_capture_nf_queued_packets(listing, 4472), uint64_t(0));
        QCOMPARE(quorlix_capture_nf_queued_packets("", 4470), uint64_t(0));
    }

    // What the rules of a queue sent there, from the kernel's answer to a
    // dump of the rules (the counters a user may read, unlike the list of
    // bound queues): the counters of the rules that queue to it, and nothing
    // from an answer that does not add up.
    void queuedPacketsFromTheKernel_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("ends");
        QTest::addColumn<qulonglong>("packets");
        QTest::addColumn<int>("rules");
        // Three of these rules count toward queue 4470: the NFQUEUE rules with 120 and 7, and the
        // rule with a queue expression and 3. That gives 130 over 3 rules. The counter of 500 has
        // no queue target, and the counter of 5 queues to 4471.
        const QByteArray rules =
            rule("QUORLIX_OUT_4470", counter(500) + expression("immediate", QByteArray())) +
            rule("QUORLIX_OUT_4470", counter(120) + nfqueueTarget(4470)) +
            rule("QUORLIX_IN_4470", expression("meta", QByteArray()) + counter(7) + nfqueueTarget(4470)) +
            rule("QUORLIX_OUT_4471", counter(5) + nfqueueTarget(4471)) +
            rule("QUORLIX_OUT_4470",
                 counter(3) + expression("queue", nlAttr(NFTA_QUEUE_NUM, bigEndian(4470, 2))));
        // A read that ends with NLMSG_DONE returns 1.
        QTest::newRow("in one read") << QList<QByteArray>{rules + done()} << 1 << 130ull << 3;
        // sum and found carry over between calls, so the second read adds 1 more packet and 1 more
        // rule: 131 over 4.
        QTest::newRow("over two reads")
            << QList<QByteArray>{rules, rule("QUORLIX_IN_4470", counter(1) + nfqueueTarget(4470)) + done()}
            << 1 << 131ull << 4;
        // Without NLMSG_DONE the result is 0, with the totals read so far.
        QTest::newRow("not yet ended") << QList<QByteArray>{rules} << 0 << 130ull << 3;
        // What the kernel answers for a chain that is not there.
        QTest::newRow("no rule of the queue") << QList<QByteArray>{done()} << 1 << 0ull << 0;
        // An error message gives -1.
        QTest::newRow("an error") << QList<QByteArray>{failure(-2)} << -1 << 0ull << 0;
        // The DONE message is cut to 12 bytes, shorter than its header's length, so the read is
        // rejected.
        QTest::newRow("a message longer than the read")
            << QList<QByteArray>{rules + done().left(12)} << -1 << 0ull << 0;
        QByteArray overrun = rule("QUORLIX_OUT_4470", counter(9) + nfqueueTarget(4470));
        // Sets the first byte of the table attribute's length, just after the 4-byte nfgenmsg,
        // making the attribute run past its message.
        overrun[NLMSG_HDRLEN + 4] = char(0x7f); // the table's attribute runs past the message
        QTest::newRow("an attribute longer than its message")
            << QList<QByteArray>{overrun + done()} << -1 << 0ull << 0;
        // A 4-byte packet counter is too short to read: nothing is added to the sum, yet the rule
        // still counts as found.
        QByteArray shortCounter =
            rule("QUORLIX_OUT_4470",
                 expression("counter", nlAttr(NFTA_COUNTER_PACKETS, bigEndian(9, 4))) + nfqueueTarget(4470));
        QTest::newRow("a counter too short to read")
            << QList<QByteArray>{shortCounter + done()} << 1 << 0ull << 1;
    }

    void queuedPacketsFromTheKernel()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, ends);
        QFETCH(qulonglong, packets);
        QFETCH(int, rules);
        uint64_t sum = 0;
        uint32_t found = 0;
        int result = 0;
        // The reads go in order through the same totals. Only the last read's result is compared.
        for (const QByteArray &r : reads)
            result = quorlix_capture_nf_dump_hits(reinterpret_cast<const uint8_t *>(r.constData()),
                                                  size_t(r.size()), 4470, &sum, &found);
        QCOMPARE(result, ends);
        // Totals are checked only when no error was reported.
        if (ends >= 0) {
            QCOMPARE(qulonglong(sum), packets);
            QCOMPARE(int(found), rules);
        }
    }

    void listenedQueues()
    {
        // /proc/net/netfilter/nfnetlink_queue, one line per bound queue.
        const char text[] = " 4470  12345     0 2 65535     0     0       12  1\n"
                            "    7 -4001     3 2 65535     0     0        3  1\n"
                            "garbage\n";
        uint16_t queues[4] = {};
        uint32_t ids[4] = {};
        QCOMPARE(quorlix_capture_nf_listened(text, queues, ids, 4), size_t(2));
        QCOMPARE(int(queues[0]), 4470);
        QCOMPARE(ids[0], 12u);
        QCOMPARE(int(queues[1]), 7);
        QCOMPARE(ids[1], 3u);
        // ids may be null, and a capacity of 1 stops after the first queue.
        QCOMPARE(quorlix_capture_nf_listened(text, queues, nullptr, 1), size_t(1));
    }

    // Inbound rules that name the relays also take their datagrams on
    // loopback (a relay on this machine); rules for any sender never do.
    void loopbackOnlyForNamedSources_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("inbound");
        // The named relay on loopback gets no "-i lo -j RETURN", so its datagrams on loopback are
        // still queued.
        QTest::newRow("relay on loopback")
            << "((outbound and ip and ip.DstAddr != 127.0.0.11) or (inbound and udp.SrcPort == 50000 and "
               "(ip.SrcAddr == 127.0.0.11)))"
            << "-A QUORLIX_IN_4471 -p udp -s 127.0.0.11/32 --sport 50000 -j NFQUEUE --queue-num 4471 "
               "--queue-bypass\n";
        // Without named sources, a loopback RETURN comes before the queueing rule.
        QTest::newRow("any sender on a port") << "inbound and udp.SrcPort == 50000"
                                              << "-A QUORLIX_IN_4471 -i lo -j RETURN\n"
                                                 "-A QUORLIX_IN_4471 -p udp --sport 50000 -j NFQUEUE "
                                                 "--queue-num 4471 --queue-bypass\n";
        QTest::newRow("any sender at all")
            << "inbound"
            << "-A QUORLIX_IN_4471 -i lo -j RETURN\n"
               "-A QUORLIX_IN_4471 -j NFQUEUE --queue-num 4471 --queue-bypass\n";
    }

    void loopbackOnlyForNamedSources()
    {
        QFETCH(QString, filter);
        QFETCH(QString, inbound);
        Compiled c(filter);
        QVERIFY(c.f);
        quorlix_filter_scope s;
        quorlix_filter_scope_of(c.f, &s);
        char buf[4096];
        QVERIFY(quorlix_capture_nf_rules(&s, 4471, buf, sizeof buf) > 0);
        QStringList lines;
        for (const QString &line : QString(buf).split('\n')) {
            // Keeps only the inbound chain's rules, leaving out the rule that tests the handle's
            // own mark bit.
            if (line.startsWith("-A QUORLIX_IN") && !line.contains("-m mark")) // the handle's own bit
                lines << line + '\n';
        }
        QCOMPARE(lines.join(QString()), inbound);
    }

    void toolErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<int>("error");
        QTest::newRow("fine") << 0 << "" << int(QUORLIX_CAPTURE_OK);
        // A refused generation-id fetch with "must be root" maps to ACCESS_DENIED.
        QTest::newRow("not root")
            << 4
            << "iptables-restore v1.8.9 (nf_tables): Could not fetch rule set generation id: Permission "
               "denied (you must be root)"
            << int(QUORLIX_CAPTURE_ERR_ACCESS_DENIED);
        // A missing chain, target or match maps to UNAVAILABLE, as does a status of 128 with no
        // text.
        QTest::newRow("no target") << 1
                                   << "iptables-restore: line 7 failed: No chain/target/match by that name."
                                   << int(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
        QTest::newRow("killed") << 128 << "" << int(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
        // The legacy tools as a user: the capabilities are there, the lock
        // file is root's.
        QTest::newRow("legacy lock") << 4
                                     << "Fatal: can't open lock file /run/xtables.lock: Permission denied"
                                     << int(QUORLIX_CAPTURE_ERR_RULES_REFUSED);
    }

    void toolErrors()
    {
        QFETCH(int, status);
        QFETCH(QString, stderrText);
        QFETCH(int, error);
        QCOMPARE(quorlix_capture_nf_tool_error(status, stderrText.toLatin1().constData()), error);
    }

    void backendChoice()
    {
        // The runner sets the simulator; an unknown name opens nothing.
        QCOMPARE(qgetenv("QUORLIX_CAPTURE"), QByteArray("sim"));
        int err = -1;
        quorlix_capture_handle h = quorlix_capture_open("outbound", &err);
        QCOMPARE(err, 0);
        QVERIFY(h != QUORLIX_CAPTURE_INVALID);
        quorlix_capture_close(h);
        // Asks for a backend other than the simulator.
        qputenv("QUORLIX_CAPTURE", "windivert");
        h = quorlix_capture_open("outbound", &err);
        // Restored before the comparisons, so a failing one cannot leave the wrong backend for
        // later tests.
        qputenv("QUORLIX_CAPTURE", "sim");
        QCOMPARE(h, QUORLIX_CAPTURE_INVALID);
        QCOMPARE(err, int(QUORLIX_CAPTURE_ERR_UNAVAILABLE));
    }
};

QTEST_GUILESS_MAIN(TestCaptureNetfilterRules)
#include "tst_capture_netfilter_rules.moc"
