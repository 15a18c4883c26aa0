// The tool descriptions and the Linux-to-Windows output rewrite: argument
// vectors per OS, the address guard, and the normalised forms the connection
// parsers read.

#include "platform/SystemTools.h"

#include <QRegularExpression>
#include <QtTest>

using namespace SystemTools;

// HostOs is used as a QTest column type, so it must be a registered metatype for addColumn and
// QFETCH to accept it.
Q_DECLARE_METATYPE(SystemTools::HostOs)

class TestSystemTools : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot once per row that its matching _data slot adds; slots without a _data
    // partner run once.
    void ipv4Literal_data();
    void ipv4Literal();
    void pingArguments_data();
    void pingArguments();
    void linuxPingNeverGetsWindowsOptions();
    void refusedAddresses_data();
    void refusedAddresses();
    void dnsLookupArguments();
    void dnsFlushAndArp();
    void normalizePing_data();
    void normalizePing();
    void normalizedPingFeedsTimeParsers();
    void normalizeNslookup_data();
    void normalizeNslookup();
    void arpTable();
};

// The rows describe the only accepted form: four dot-separated decimal parts of ASCII digits, each
// 0 to 255, with no leading zero and nothing before or after. Shorthand and leading-zero forms are
// refused because other parsers read them as different addresses.
void TestSystemTools::ipv4Literal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("plain") << "192.0.2.10" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    QTest::newRow("broadcast") << "255.255.255.255" << true;
    QTest::newRow("option") << "-f" << false;
    QTest::newRow("double dash") << "--" << false;
    QTest::newRow("shell text") << "1.2.3.4; x" << false;
    QTest::newRow("trailing option") << "1.2.3.4 -f" << false;
    QTest::newRow("leading blank") << " 1.2.3.4" << false;
    // A trailing line break must fail as well, so the check has to cover the whole string rather
    // than its first line.
    QTest::newRow("newline") << "1.2.3.4\n" << false;
    QTest::newRow("newline inside") << "1.2.3.4\n-f" << false;
    QTest::newRow("shorthand") << "127.1" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("octal-looking") << "010.1.1.1" << false;
    QTest::newRow("part too big") << "256.1.1.1" << false;
    QTest::newRow("ipv6") << "::1" << false;
    QTest::newRow("name") << "relay.example" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("arabic digits") << QString::fromUtf8("١.٢.٣.٤") << false;
}

void TestSystemTools::ipv4Literal()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QCOMPARE(isIpv4Literal(text), ok);
}

// The which column picks the builder: 0 the MTU probe, 1 the live ping, 2 the sweep. Linux
// timeouts are in seconds and Windows timeouts in milliseconds, so 0.9 s becomes 900 and 1.5 s
// becomes 1500. On Linux -n means numeric output, while on Windows it is the count. The Linux
// don't-fragment flag is -M do and the payload size is -s; on Windows they are -f and -l.
void TestSystemTools::pingArguments_data()
{
    QTest::addColumn<int>("which"); // 0 MTU step, 1 live, 2 sweep
    QTest::addColumn<HostOs>("os");
    QTest::addColumn<QStringList>("expected");
    const QString a = QStringLiteral("192.0.2.10");
    QTest::newRow("mtu linux") << 0 << HostOs::Linux
                               << QStringList{"-n", "-c", "1", "-W", "1", "-M", "do", "-s", "1336", "--", a};
    QTest::newRow("mtu windows") << 0 << HostOs::Windows
                                 << QStringList{"-n", "1", "-w", "1000", "-f", "-l", "1336", a};
    QTest::newRow("live linux") << 1 << HostOs::Linux << QStringList{"-n", "-c", "3", "-W", "0.9", "--", a};
    QTest::newRow("live windows") << 1 << HostOs::Windows << QStringList{"-n", "3", "-w", "900", a};
    QTest::newRow("sweep linux") << 2 << HostOs::Linux << QStringList{"-n", "-c", "3", "-W", "1.5", "--", a};
    QTest::newRow("sweep windows") << 2 << HostOs::Windows << QStringList{"-n", "3", "-w", "1500", a};
}

// Each builder must give a valid ping command of kind Ping whose arguments match the row exactly,
// in order.
void TestSystemTools::pingArguments()
{
    QFETCH(int, which);
    QFETCH(HostOs, os);
    QFETCH(QStringList, expected);
    const QString a = QStringLiteral("192.0.2.10");
    const ToolCommand c = which == 0   ? mtuProbeCommand(a, 1336, os)
                          : which == 1 ? livePingCommand(a, os)
                                       : sweepPingCommand(a, os);
    QVERIFY(c.isValid());
    QCOMPARE(c.program, QStringLiteral("ping"));
    QCOMPARE(c.kind, ToolKind::Ping);
    QCOMPARE(c.arguments, expected);
}

void TestSystemTools::linuxPingNeverGetsWindowsOptions()
{
    // "-f" floods, "-l" preloads and "-w" is a deadline in seconds on Linux.
    const QString a = QStringLiteral("198.51.100.4");
    // Two payload sizes are used, so the probe is checked with more than the one size the data
    // rows use.
    const QList<ToolCommand> commands = {
        mtuProbeCommand(a, 1200, HostOs::Linux), mtuProbeCommand(a, 1472, HostOs::Linux),
        livePingCommand(a, HostOs::Linux), sweepPingCommand(a, HostOs::Linux)};
    for (const ToolCommand &c : commands) {
        for (const char *bad : {"-f", "-l", "-w"})
            QVERIFY2(!c.arguments.contains(QLatin1String(bad)), qPrintable(c.arguments.join(' ')));
        // The size check comes first so that reading the second-to-last argument cannot go out of
        // range.
        QCOMPARE(c.arguments.size() >= 2, true);
        // The "--" must come directly before the address, so ping reads nothing after it as an
        // option.
        QCOMPARE(c.arguments.at(c.arguments.size() - 2), QStringLiteral("--"));
        QCOMPARE(c.arguments.last(), a);
    }
}

// Each address here fails isIpv4Literal: an option, text with a shell separator, an empty string
// and a host name.
void TestSystemTools::refusedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("flood option") << "-f";
    QTest::newRow("shell text") << "1.2.3.4; x";
    QTest::newRow("empty") << "";
    QTest::newRow("name") << "relay.example";
}

// For both systems, every ping builder must return an invalid command whose argument list is
// empty, so no part of the refused text reaches a command line.
void TestSystemTools::refusedAddresses()
{
    QFETCH(QString, address);
    for (HostOs os : {HostOs::Linux, HostOs::Windows}) {
        for (const ToolCommand &c : {mtuProbeCommand(address, 1300, os), livePingCommand(address, os),
                                     sweepPingCommand(address, os)}) {
            QVERIFY(!c.isValid());
            QVERIFY(c.arguments.isEmpty());
        }
        // An empty server is accepted by dnsLookupCommand and means no server argument, as
        // dnsLookupArguments shows, so the empty row is exempt here.
        QVERIFY(!dnsLookupCommand(QStringLiteral("discord.com"), address, 53, os).isValid() ||
                address.isEmpty());
    }
}

// Port 0 adds no port option. Any other port becomes "-port=N" ahead of the name, and a given
// server follows the name.
void TestSystemTools::dnsLookupArguments()
{
    QCOMPARE(dnsLookupCommand("discord.com", QString(), 0, HostOs::Linux).arguments,
             QStringList{"discord.com"});
    QCOMPARE(dnsLookupCommand("discord.com", "127.0.0.1", 5353, HostOs::Linux).arguments,
             (QStringList{"-port=5353", "discord.com", "127.0.0.1"}));
    QCOMPARE(dnsLookupCommand("discord.com", "127.0.0.1", 0, HostOs::Linux).arguments,
             (QStringList{"discord.com", "127.0.0.1"}));
    QCOMPARE(dnsLookupCommand("discord.com", QString(), 0, HostOs::Linux).program,
             QStringLiteral("nslookup"));
    // nslookup takes no "--": names that could be read as options are refused.
    for (const char *bad : {"-port=1", "-", "a b", "x;y", "-x.com", "", "a..b"})
        QVERIFY2(!dnsLookupCommand(QString::fromLatin1(bad), QString(), 0, HostOs::Linux).isValid(), bad);
    // 70000 is above the largest TCP/UDP port, 65535, so the command is refused.
    QVERIFY(!dnsLookupCommand("discord.com", "127.0.0.1", 70000, HostOs::Linux).isValid());
}

// On Linux the flush runs resolvectl and is marked optional, while Windows runs ipconfig /flushdns
// and is not. On Linux, ARP is builtin and reads the kernel table at /proc/net/arp instead of
// starting a program; Windows runs arp -a.
void TestSystemTools::dnsFlushAndArp()
{
    const ToolCommand flushLinux = dnsFlushCommand(HostOs::Linux);
    QCOMPARE(flushLinux.program, QStringLiteral("resolvectl"));
    QCOMPARE(flushLinux.arguments, QStringList{"flush-caches"});
    QVERIFY(flushLinux.optional);
    const ToolCommand flushWindows = dnsFlushCommand(HostOs::Windows);
    QCOMPARE(flushWindows.program, QStringLiteral("ipconfig"));
    QCOMPARE(flushWindows.arguments, QStringList{"/flushdns"});
    QVERIFY(!flushWindows.optional);

    const ToolCommand arpLinux = arpCommand(HostOs::Linux);
    QVERIFY(arpLinux.builtin);
    QCOMPARE(arpLinux.tablePath, QStringLiteral("/proc/net/arp"));
    const ToolCommand arpWindows = arpCommand(HostOs::Windows);
    QVERIFY(!arpWindows.builtin);
    QCOMPARE(arpWindows.arguments, QStringList{"-a"});
}

// Each row pairs Linux ping output with the Windows-style text that normalizePingOutput must
// return character for character, blank lines included.
void TestSystemTools::normalizePing_data()
{
    QTest::addColumn<QString>("linux");
    QTest::addColumn<QString>("windows");

    // The header's first size, 1372, is the payload, and it appears both in "with 1372 bytes" and
    // as bytes=1372 on the reply. A 0.032 ms reply becomes time<1ms, and the summary figures
    // become 0ms.
    QTest::newRow("one sub-millisecond reply")
        << "PING 127.0.0.1 (127.0.0.1) 1372(1400) bytes of data.\n"
           "1380 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.032 ms\n\n"
           "--- 127.0.0.1 ping statistics ---\n"
           "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
           "rtt min/avg/max/mdev = 0.032/0.032/0.032/0.000 ms\n"
        << "Pinging 127.0.0.1 with 1372 bytes of data:\n"
           "Reply from 127.0.0.1: bytes=1372 time<1ms TTL=64\n\n"
           "Ping statistics for 127.0.0.1:\n"
           "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\n"
           "Approximate round trip times in milli-seconds:\n"
           "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\n";

    // Times are cut down, not rounded: 31.9 becomes 31, and the 28.066 average becomes 28.
    QTest::newRow("three timed replies") << "PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n"
                                            "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=24.3 ms\n"
                                            "64 bytes from 192.0.2.1: icmp_seq=2 ttl=57 time=31.9 ms\n"
                                            "64 bytes from 192.0.2.1: icmp_seq=3 ttl=57 time=28.0 ms\n\n"
                                            "--- 192.0.2.1 ping statistics ---\n"
                                            "3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n"
                                            "rtt min/avg/max/mdev = 24.300/28.066/31.900/3.104 ms\n"
                                         << "Pinging 192.0.2.1 with 56 bytes of data:\n"
                                            "Reply from 192.0.2.1: bytes=56 time=24ms TTL=57\n"
                                            "Reply from 192.0.2.1: bytes=56 time=31ms TTL=57\n"
                                            "Reply from 192.0.2.1: bytes=56 time=28ms TTL=57\n\n"
                                            "Ping statistics for 192.0.2.1:\n"
                                            "    Packets: Sent = 3, Received = 3, Lost = 0 (0% loss),\n"
                                            "Approximate round trip times in milli-seconds:\n"
                                            "    Minimum = 24ms, Maximum = 31ms, Average = 28ms\n";

    // The missing reply is written as one "Request timed out." after both replies, not at its
    // place in the sequence. Lost is sent minus received, 3 - 2 = 1, and 33.3333% prints as 33%.
    QTest::newRow("one of three lost")
        << "PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n"
           "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=20.1 ms\n"
           "64 bytes from 192.0.2.1: icmp_seq=3 ttl=57 time=22.7 ms\n\n"
           "--- 192.0.2.1 ping statistics ---\n"
           "3 packets transmitted, 2 received, 33.3333% packet loss, time 2004ms\n"
           "rtt min/avg/max/mdev = 20.100/21.400/22.700/1.300 ms\n"
        << "Pinging 192.0.2.1 with 56 bytes of data:\n"
           "Reply from 192.0.2.1: bytes=56 time=20ms TTL=57\n"
           "Reply from 192.0.2.1: bytes=56 time=22ms TTL=57\n"
           "Request timed out.\n\n"
           "Ping statistics for 192.0.2.1:\n"
           "    Packets: Sent = 3, Received = 2, Lost = 1 (33% loss),\n"
           "Approximate round trip times in milli-seconds:\n"
           "    Minimum = 20ms, Maximum = 22ms, Average = 21ms\n";

    // With nothing received, one timeout line is written per packet sent, and the summary has no
    // round-trip lines.
    QTest::newRow("no reply") << "PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n\n"
                                 "--- 192.0.2.1 ping statistics ---\n"
                                 "3 packets transmitted, 0 received, 100% packet loss, time 2041ms\n\n"
                              << "Pinging 192.0.2.1 with 56 bytes of data:\n"
                                 "Request timed out.\nRequest timed out.\nRequest timed out.\n\n"
                                 "Ping statistics for 192.0.2.1:\n"
                                 "    Packets: Sent = 3, Received = 0, Lost = 3 (100% loss),\n";

    // The local refusal arrives on standard error, after standard output.
    QTest::newRow("message too long")
        << "PING 127.0.0.1 (127.0.0.1) 1400(1428) bytes of data.\n\n"
           "--- 127.0.0.1 ping statistics ---\n"
           "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n\n"
           "ping: local error: message too long, mtu=1400\n"
        << "Pinging 127.0.0.1 with 1400 bytes of data:\n"
           "Packet needs to be fragmented but DF set.\n\n"
           "Ping statistics for 127.0.0.1:\n"
           "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\n";

    // Here a router's fragmentation-needed report gives the don't-fragment line, and its own
    // address and MTU are dropped.
    QTest::newRow("fragmentation needed on the path")
        << "PING 192.0.2.1 (192.0.2.1) 1472(1500) bytes of data.\n"
           "From 10.0.0.1 icmp_seq=1 Frag needed and DF set (mtu = 1400)\n\n"
           "--- 192.0.2.1 ping statistics ---\n"
           "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n"
        << "Pinging 192.0.2.1 with 1472 bytes of data:\n"
           "Packet needs to be fragmented but DF set.\n\n"
           "Ping statistics for 192.0.2.1:\n"
           "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\n";

    // The unreachable report keeps the reporting router's address in a Windows-style reply line,
    // and the packet counts as lost.
    QTest::newRow("host unreachable")
        << "PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n"
           "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n\n"
           "--- 192.0.2.1 ping statistics ---\n"
           "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n"
        << "Pinging 192.0.2.1 with 56 bytes of data:\n"
           "Reply from 10.0.0.1: Destination host unreachable.\n\n"
           "Ping statistics for 192.0.2.1:\n"
           "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\n";

    // A failure before any packet was sent gives only the Windows general-failure line, because
    // Linux printed no header or summary.
    QTest::newRow("no route") << "ping: connect: Network is unreachable\n"
                              << "PING: transmit failed. General failure.\n";

    // Counts near the int limit: a bounded number of lines, a sound percentage.
    QString capped;
    // Here a billion lost packets produce 1000 timeout lines, and with no header line the
    // statistics heading carries an empty address.
    for (int i = 0; i < 1000; ++i)
        capped += QStringLiteral("Request timed out.\n");
    // The Sent, Received and Lost figures must hold 2000000000 = 1000000000 + 1000000000. Working
    // out 50% from these counts must not overflow, although 2000000000 × 100 would not fit in an
    // int.
    QTest::newRow("absurd counts")
        << "2000000000 packets transmitted, 1000000000 received, 50% packet loss, time 1ms\n"
        << capped + "\nPing statistics for :\n"
                    "    Packets: Sent = 2000000000, Received = 1000000000, Lost = 1000000000 (50% loss),\n";

    // Numbers no ping prints: a time or count that does not fit is not read
    // (the reply stays a reply, without a time; the summary is left out),
    // and the figures derived from the counts never overflow.
    const QString header = QStringLiteral("PING 192.0.2.1 (192.0.2.1) 56(84) bytes of data.\n");
    const QString pinging = QStringLiteral("Pinging 192.0.2.1 with 56 bytes of data:\n");
    // The reply stays a reply, keeping bytes=56 from the header and the TTL, but its time is left
    // out.
    QTest::newRow("reply time beyond any clock")
        << header + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=99999999999999999999999 ms\n"
        << pinging + "Reply from 192.0.2.1: bytes=56 TTL=57\n";
    // 2147483648.5 cuts to one past the largest int, so this time is dropped.
    QTest::newRow("reply time just past the int range")
        << header + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=2147483648.5 ms\n"
        << pinging + "Reply from 192.0.2.1: bytes=56 TTL=57\n";
    // 2147483647.9 cuts to 2147483647, the largest int, so it is still written.
    QTest::newRow("largest reply time read")
        << header + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=2147483647.9 ms\n"
        << pinging + "Reply from 192.0.2.1: bytes=56 time=2147483647ms TTL=57\n";
    // One unreadable figure in the rtt line drops the whole round-trip section, while the packet
    // counts are kept.
    QTest::newRow("round trip summary beyond any clock")
        << header + "64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=20.1 ms\n"
                    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                    "rtt min/avg/max/mdev = 20.100/99999999999999999999999.0/20.100/0.000 ms\n"
        << pinging + "Reply from 192.0.2.1: bytes=56 time=20ms TTL=57\n\n"
                     "Ping statistics for 192.0.2.1:\n"
                     "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\n";
    // The "%2" in the address is copied as it stands and never filled in as a format placeholder.
    QTest::newRow("placeholder in the address") << "64 bytes from %2: icmp_seq=1 ttl=57 time=20.1 ms\n"
                                                << "Reply from %2: bytes=56 time=20ms TTL=57\n";
    // When a count does not fit an int, the whole statistics section is left out, and only the
    // Pinging line remains.
    QTest::newRow("sent count beyond int")
        << header + "2147483648 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
        << pinging;
    // An error count that does not fit an int also drops the statistics section.
    QTest::newRow("error count beyond int")
        << header + "3 packets transmitted, 0 received, +99999999999 errors, 100% packet loss\n"
        << pinging;
    // Received is far above Sent here. Lost stays at 0 instead of going negative, and the
    // percentage is 0% rather than a division by zero.
    QTest::newRow("more received and failed than sent")
        << header + "0 packets transmitted, 2147483647 received, +2147483647 errors, 0% packet loss\n"
        << pinging + "\nPing statistics for 192.0.2.1:\n"
                     "    Packets: Sent = 0, Received = 2147483647, Lost = 0 (0% loss),\n";
}

// The comparison is exact, so spacing, line order and the final newline all count.
void TestSystemTools::normalizePing()
{
    QFETCH(QString, linux);
    QFETCH(QString, windows);
    QCOMPARE(normalizePingOutput(linux), windows);
}

void TestSystemTools::normalizedPingFeedsTimeParsers()
{
    // The live ping and the sweep read reply times with these expressions.
    const QRegularExpression sweep(QStringLiteral("time[<=](\\d+)ms"));
    // The live expression also accepts a second, non-Latin spelling of the word, spaces around the
    // sign, and any letter case.
    const QRegularExpression live(
        QStringLiteral("(?:time|\\x{0632}\\x{0645}\\x{0627}\\x{0646})\\s*[=<]\\s*(\\d+)\\s*ms"),
        QRegularExpression::CaseInsensitiveOption);
    // The input has only reply lines, with no header or summary, and the times must still come out
    // as the cut-down values 24, 31 and 28.
    const QString timed = normalizePingOutput("64 bytes from 192.0.2.1: icmp_seq=1 ttl=57 time=24.3 ms\n"
                                              "64 bytes from 192.0.2.1: icmp_seq=2 ttl=57 time=31.9 ms\n"
                                              "64 bytes from 192.0.2.1: icmp_seq=3 ttl=57 time=28.0 ms\n");
    // Both expressions must find the same values in the same order.
    for (const QRegularExpression &re : {sweep, live}) {
        QStringList found;
        for (auto it = re.globalMatch(timed); it.hasNext();)
            found << it.next().captured(1);
        QCOMPARE(found, (QStringList{"24", "31", "28"}));
    }
    // A sub-millisecond reply becomes time<1ms, so the sweep's expression reads it as 1.
    const QString fast = normalizePingOutput("64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n");
    QVERIFY(fast.contains(QLatin1String("time<"), Qt::CaseInsensitive));
    QCOMPARE(sweep.match(fast).captured(1), QStringLiteral("1"));
}

// Each row pairs Linux nslookup output with the Windows-style text expected. Tabs become runs of
// spaces, the "#port" suffix on the server address is dropped, and the trailing blank line goes.
void TestSystemTools::normalizeNslookup_data()
{
    QTest::addColumn<QString>("linux");
    QTest::addColumn<QString>("windows");

    QTest::newRow("answer") << "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#5353\n\n"
                               "Non-authoritative answer:\nName:\tdiscord.com\nAddress: 162.159.128.233\n"
                               "Name:\tdiscord.com\nAddress: 162.159.135.232\n\n"
                            << "Server:  127.0.0.1\nAddress:  127.0.0.1\n\n"
                               "Non-authoritative answer:\nName:    discord.com\nAddress:  162.159.128.233\n"
                               "Name:    discord.com\nAddress:  162.159.135.232\n";
    // The NXDOMAIN line is rewritten into the Windows wording, which names the server as UnKnown
    // and the error as Non-existent domain.
    QTest::newRow("nxdomain") << "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
                                 "** server can't find nowhere.test: NXDOMAIN\n\n"
                              << "Server:  127.0.0.1\nAddress:  127.0.0.1\n\n"
                                 "*** UnKnown can't find nowhere.test: Non-existent domain\n";
    // Two identical communication errors become one "Request to … failed" line without the port,
    // followed by the no-servers line.
    QTest::newRow("connection refused") << ";; communications error to 127.0.0.1#9: connection refused\n"
                                           ";; communications error to 127.0.0.1#9: connection refused\n"
                                           ";; no servers could be reached\n\n"
                                        << "*** Request to 127.0.0.1 failed: connection refused.\n"
                                           "*** No servers could be reached.\n";
    // The timeout line always reads 2 seconds, because the Linux text gives no figure.
    QTest::newRow("timed out") << ";; connection timed out; no servers could be reached\n\n"
                               << "DNS request timed out.\n    timeout was 2 seconds.\n";
    // The no-answer line already has the Windows form and passes through unchanged; only the
    // server lines and the trailing blank change.
    QTest::newRow("no answer") << "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\n"
                                  "Non-authoritative answer:\n*** Can't find discord.com: No answer\n\n"
                               << "Server:  127.0.0.1\nAddress:  127.0.0.1\n\n"
                                  "Non-authoritative answer:\n*** Can't find discord.com: No answer\n";
}

// The comparison is exact, as for ping.
void TestSystemTools::normalizeNslookup()
{
    QFETCH(QString, linux);
    QFETCH(QString, windows);
    QCOMPARE(normalizeNslookupOutput(linux), windows);
}

// The header row is skipped. Flag 0x2 shows as dynamic and 0x6 as static. The 0x0 entry, with its
// all-zero hardware address, and the row whose address is not a literal are left out. MAC
// addresses are lowercased with dashes, and entries are grouped by device in first-seen order.
void TestSystemTools::arpTable()
{
    const QString table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                          "192.0.2.1        0x1         0x2         02:FC:00:00:00:05     *        eth0\n"
                          "192.0.2.77       0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                          "172.22.255.37    0x1         0x2         7c:bb:8a:01:02:03     *        enp3s0\n"
                          "172.22.255.34    0x1         0x6         02:00:00:00:00:22     *        enp3s0\n"
                          "not-an-address   0x1         0x2         02:00:00:00:00:99     *        eth0\n"
                          "198.51.100.9     0x1         0x2         02:00:00:00:00:09     *        wg0\n";
    // The lookup gives each device's own address and index. For an unknown device it returns no
    // address, so that section is titled with the device name (wg0), and its index 9 prints as
    // 0x9.
    const ArpInterfaceLookup lookup = [](const QString &device) {
        if (device == QLatin1String("eth0"))
            return ArpInterface{QStringLiteral("192.0.2.10"), 2};
        if (device == QLatin1String("enp3s0"))
            return ArpInterface{QStringLiteral("172.22.255.34"), 0x1a};
        return ArpInterface{QString(), 9};
    };
    // Section headings show the index in hex: 2 becomes 0x2 and 0x1a stays 0x1a. Addresses and MAC
    // addresses are padded to 22 columns after two leading spaces.
    const QString expected = "\nInterface: 192.0.2.10 --- 0x2\n"
                             "  Internet Address      Physical Address      Type\n"
                             "  192.0.2.1             02-fc-00-00-00-05     dynamic\n"
                             "\nInterface: 172.22.255.34 --- 0x1a\n"
                             "  Internet Address      Physical Address      Type\n"
                             "  172.22.255.37         7c-bb-8a-01-02-03     dynamic\n"
                             "  172.22.255.34         02-00-00-00-00-22     static\n"
                             "\nInterface: wg0 --- 0x9\n"
                             "  Internet Address      Physical Address      Type\n"
                             "  198.51.100.9          02-00-00-00-00-09     dynamic\n";
    QCOMPARE(renderArpTable(table, lookup), expected);
    // Empty table text gives empty output, with no section headings.
    QCOMPARE(renderArpTable(QString(), lookup), QString());

    // What the console gateway has seen joins its adapter's section, in
    // place of what the kernel knew of the same address, or makes a section
    // of its own; a malformed one is left out.
    const QList<ArpNeighbour> gateway = {{"enp3s0", "172.22.255.37", "02:AA:00:00:00:37"},
                                         {"enp3s0", "172.22.0.10", "02:aa:00:00:00:10"},
                                         {"eth1", "172.22.0.11", "02:aa:00:00:00:11"},
                                         {"eth1", "172.22.0", "02:aa:00:00:00:12"}};
    const QString withGateway = "\nInterface: 192.0.2.10 --- 0x2\n"
                                "  Internet Address      Physical Address      Type\n"
                                "  192.0.2.1             02-fc-00-00-00-05     dynamic\n"
                                "\nInterface: 172.22.255.34 --- 0x1a\n"
                                "  Internet Address      Physical Address      Type\n"
                                "  172.22.255.37         02-aa-00-00-00-37     dynamic\n"
                                "  172.22.255.34         02-00-00-00-00-22     static\n"
                                "  172.22.0.10           02-aa-00-00-00-10     dynamic\n"
                                "\nInterface: wg0 --- 0x9\n"
                                "  Internet Address      Physical Address      Type\n"
                                "  198.51.100.9          02-00-00-00-00-09     dynamic\n"
                                "\nInterface: eth1 --- 0x9\n"
                                "  Internet Address      Physical Address      Type\n"
                                "  172.22.0.11           02-aa-00-00-00-11     dynamic\n";
    QCOMPARE(renderArpTable(table, lookup, gateway), withGateway);

    // The table's text is text: a "%3" in a field is shown as it is, never
    // filled in with the entry's type.
    const QString marked = "IP address       HW type     Flags       HW address            Mask     Device\n"
                           "192.0.2.1        0x1         0x2         02:00:%3:00:00:05     *        eth0\n";
    // The hardware address is still lowercased and dash-joined around the literal %3.
    QCOMPARE(renderArpTable(marked, lookup),
             QStringLiteral("\nInterface: 192.0.2.10 --- 0x2\n"
                            "  Internet Address      Physical Address      Type\n"
                            "  192.0.2.1             02-00-%3-00-00-05     dynamic\n"));
}

QTEST_GUILESS_MAIN(TestSystemTools)
#include "tst_systemtools.moc"
