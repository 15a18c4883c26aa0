// What the netfilter backend asks of the kernel: the bounds it proves from a
// filter (never narrower than the filter), the rule text built from them, how
// the iptables tools' failures map onto capture errors, and the choice of
// backend. Nothing here touches the kernel.

#include "PacketBuilder.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_filter.h"
#include "platform/capture/capture_netfilter.h"

#include <QtTest>

using namespace testpkt;

namespace {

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
        for (size_t i = 0; i < s.skip_dst_count; ++i)
            o += " -" + dotted(s.skip_dst[i]);
        out << o;
    }
    if (s.inbound) {
        QString in = "in";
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
    return out.join(" | ");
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
        QTest::newRow("only inbound, any protocol") << "inbound and ip.SrcAddr == 192.0.2.9"
                                                    << "in src 192.0.2.9";
        QTest::newRow("inbound port without address") << "inbound and udp.SrcPort == 50000"
                                                      << "in udp sport 50000";
        QTest::newRow("direction both ways") << "ip.DstAddr != 192.0.2.1"
                                             << "out -192.0.2.1 | in";
        QTest::newRow("a port that can never match")
            << "outbound or (inbound and udp.SrcPort == 1 and udp.SrcPort == 2)"
            << "out";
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
            for (int dir = 0; dir < 2; ++dir) {
                for (const QByteArray &p : packets) {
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
        QVERIFY(quorlix_capture_nf_rules(&s, 4471, buf, sizeof buf) > 0);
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
        QCOMPARE(buf[0], '\0');
    }

    // Each handle's bit of the mark: its own for any 8 queue numbers in a
    // row, inside the mask, whichever number the range starts at.
    void handleBits()
    {
        for (uint16_t first : {uint16_t(QUORLIX_CAPTURE_NF_QUEUE_FIRST), uint16_t(4400), uint16_t(65528)}) {
            uint32_t all = 0;
            for (uint16_t i = 0; i < QUORLIX_CAPTURE_NF_QUEUE_TRIES; ++i) {
                const uint32_t bit = quorlix_capture_nf_handle_bit(uint16_t(first + i));
                QCOMPARE(bit & (bit - 1), 0u); // one bit
                QCOMPARE(bit & ~QUORLIX_CAPTURE_NF_HANDLE_MASK, 0u);
                QCOMPARE(all & bit, 0u);
                all |= bit;
            }
            QCOMPARE(all, QUORLIX_CAPTURE_NF_HANDLE_MASK);
        }
        QVERIFY((QUORLIX_CAPTURE_NF_MARK & QUORLIX_CAPTURE_NF_HANDLE_MASK) != QUORLIX_CAPTURE_NF_HANDLE_MASK);
    }

    // What a listing of the filter table says to a handle that has just
    // bound its queue (or looks for owners that are gone): whose chains are
    // left over.
    void chainsInAListing_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QList<int>>("listened");
        QTest::addColumn<int>("ownQueue");
        QTest::addColumn<QStringList>("stale");

        const QString two =
            "-P OUTPUT ACCEPT\n"
            "-N QUORLIX_IN_4470\n-N QUORLIX_IN_4471\n-N QUORLIX_OUT_4470\n-N QUORLIX_OUT_4471\n"
            "-N other\n"
            "-A INPUT -j QUORLIX_IN_4471\n-A INPUT -j QUORLIX_IN_4470\n"
            "-A OUTPUT -j QUORLIX_OUT_4471\n-A OUTPUT -j QUORLIX_OUT_4470\n"
            "-A OUTPUT -j other\n"
            "-A QUORLIX_OUT_4470 -j NFQUEUE --queue-num 4470 --queue-bypass\n"
            "-A QUORLIX_OUT_4471 -j NFQUEUE --queue-num 4471 --queue-bypass\n";
        QTest::newRow("both alive: nothing stale")
            << two << QList<int>{4470, 4471, 4472} << 4472 << QStringList{};
        QTest::newRow("the newest was killed: its chains go")
            << two << QList<int>{4470, 4472} << 4472 << QStringList{"QUORLIX_IN_4471", "QUORLIX_OUT_4471"};
        QTest::newRow("the oldest was killed, looked for by a survivor")
            << two << QList<int>{4471} << -1 << QStringList{"QUORLIX_IN_4470", "QUORLIX_OUT_4470"};
        QTest::newRow("a killed owner's number bound again: its chains are left over")
            << two << QList<int>{4470, 4471} << 4471 << QStringList{"QUORLIX_IN_4471", "QUORLIX_OUT_4471"};
        QTest::newRow("nobody alive")
            << two << QList<int>{7} << 4472
            << QStringList{"QUORLIX_IN_4470", "QUORLIX_IN_4471", "QUORLIX_OUT_4470", "QUORLIX_OUT_4471"};
        const QString older =
            "-N QUORLIX_IN\n-N QUORLIX_OUT\n-A INPUT -j QUORLIX_IN\n-A OUTPUT -j QUORLIX_OUT\n"
            "-A QUORLIX_IN -p udp -j NFQUEUE --queue-num 4470 --queue-bypass\n"
            "-A QUORLIX_OUT -j NFQUEUE --queue-num 4470 --queue-bypass\n";
        QTest::newRow("an older client's chains, its queue alive")
            << older << QList<int>{4470, 4471} << 4471 << QStringList{};
        QTest::newRow("an older client's chains, its queue gone")
            << older << QList<int>{4471} << 4471 << QStringList{"QUORLIX_IN", "QUORLIX_OUT"};
        QTest::newRow("an empty chain of ours") << "-N QUORLIX_OUT\n"
                                                << QList<int>{} << 4470 << QStringList{"QUORLIX_OUT"};
        QTest::newRow("empty listing") << "" << QList<int>{4470} << 4470 << QStringList{};
    }

    void chainsInAListing()
    {
        QFETCH(QString, listing);
        QFETCH(QList<int>, listened);
        QFETCH(int, ownQueue);
        QFETCH(QStringList, stale);
        std::vector<uint16_t> queues(listened.begin(), listened.end());
        const QByteArray text = listing.toLatin1();
        char names[8][QUORLIX_CAPTURE_NF_CHAIN_LEN];
        const size_t n =
            quorlix_capture_nf_stale(text.constData(), queues.data(), queues.size(), ownQueue, names, 8);
        QStringList got;
        for (size_t i = 0; i < n; ++i)
            got << names[i];
        QCOMPARE(got, stale);
    }

    void removalOfChains()
    {
        const char listing[] = "-N QUORLIX_IN_4471\n-N QUORLIX_OUT_4471\n-N QUORLIX_OUT_4470\n"
                               "-A INPUT -j QUORLIX_IN_4471\n"
                               "-A OUTPUT -j QUORLIX_OUT_4471\n-A OUTPUT -j QUORLIX_OUT_4470\n"
                               "-A OUTPUT -p tcp -j QUORLIX_OUT_4471\n"
                               "-A QUORLIX_OUT_4471 -j NFQUEUE --queue-num 4471 --queue-bypass";
        const char chains[2][QUORLIX_CAPTURE_NF_CHAIN_LEN] = {"QUORLIX_OUT_4471", "QUORLIX_IN_4471"};
        char buf[1024];
        QVERIFY(quorlix_capture_nf_removal(listing, chains, 2, buf, sizeof buf) > 0);
        QCOMPARE(QString(buf), QString("*filter\n"
                                       "-D INPUT -j QUORLIX_IN_4471\n"
                                       "-D OUTPUT -j QUORLIX_OUT_4471\n"
                                       "-D OUTPUT -p tcp -j QUORLIX_OUT_4471\n"
                                       "-F QUORLIX_OUT_4471\n-F QUORLIX_IN_4471\n"
                                       "-X QUORLIX_OUT_4471\n-X QUORLIX_IN_4471\n"
                                       "COMMIT\n"));
        QCOMPARE(quorlix_capture_nf_removal(listing, chains, 2, buf, 40), size_t(0));

        // From a listing with counters (iptables -S -v): the counters are no
        // part of the rule to delete.
        const char counted[] = "-N QUORLIX_OUT_4471\n-A OUTPUT -c 12 3456 -j QUORLIX_OUT_4471\n"
                               "-A OUTPUT -p tcp -c 0 0 -j QUORLIX_OUT_4471\n";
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
        QCOMPARE(quorlix_capture_nf_queued_packets(listing, 4472), uint64_t(0));
        QCOMPARE(quorlix_capture_nf_queued_packets("", 4470), uint64_t(0));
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
        QCOMPARE(quorlix_capture_nf_listened(text, queues, nullptr, 1), size_t(1));
    }

    // Inbound rules that name the relays also take their datagrams on
    // loopback (a relay on this machine); rules for any sender never do.
    void loopbackOnlyForNamedSources_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("inbound");
        QTest::newRow("relay on loopback")
            << "((outbound and ip and ip.DstAddr != 127.0.0.11) or (inbound and udp.SrcPort == 50000 and "
               "(ip.SrcAddr == 127.0.0.11)))"
            << "-A QUORLIX_IN_4471 -p udp -s 127.0.0.11/32 --sport 50000 -j NFQUEUE --queue-num 4471 "
               "--queue-bypass\n";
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
        QTest::newRow("not root")
            << 4
            << "iptables-restore v1.8.9 (nf_tables): Could not fetch rule set generation id: Permission "
               "denied (you must be root)"
            << int(QUORLIX_CAPTURE_ERR_ACCESS_DENIED);
        QTest::newRow("no target") << 1
                                   << "iptables-restore: line 7 failed: No chain/target/match by that name."
                                   << int(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
        QTest::newRow("killed") << 128 << "" << int(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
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
        qputenv("QUORLIX_CAPTURE", "windivert");
        h = quorlix_capture_open("outbound", &err);
        qputenv("QUORLIX_CAPTURE", "sim");
        QCOMPARE(h, QUORLIX_CAPTURE_INVALID);
        QCOMPARE(err, int(QUORLIX_CAPTURE_ERR_UNAVAILABLE));
    }
};

QTEST_GUILESS_MAIN(TestCaptureNetfilterRules)
#include "tst_capture_netfilter_rules.moc"
