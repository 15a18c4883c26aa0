/*
 * Rewrites Linux ping and nslookup output into the Windows English wording line by line with
 * anchored patterns. Recognised lines are rebuilt in their order, and unknown ones are kept rather
 * than dropped. It also renders the kernel's ARP table, merged with the gateway's neighbours, in
 * the "arp -a" layout. normalizeOutput picks the rewrite by tool kind. Each rewrite's text ends in
 * a single newline unless it is empty, and isIpv4Literal also guards addresses when commands are
 * built.
 */
#include "platform/SystemTools.h"

// The readers of the tools' text (and the one address check they share),
// apart from the code that runs the tools, so that they build on their own.
// Everything here reads text a tool or the kernel printed: every number is
// read with its range checked before it is used.

#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace SystemTools {

bool isIpv4Literal(const QString &text)
{
    // \z, not $: "$" would let a trailing newline through.
    // The pattern pins the dotted-quad form first: QHostAddress alone accepts
    // shorthand forms that ping would read as another address.
    static const QRegularExpression quad(QStringLiteral(
        "\\A(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\z"));
    if (!quad.match(text).hasMatch())
        return false;
    QHostAddress address;
    if (!address.setAddress(text))
        return false;
    return address.protocol() == QAbstractSocket::IPv4Protocol;
}

namespace {

// A time as ping prints it ("24.3"), in the whole milliseconds Windows
// prints; false when the text is no number or the time does not fit an int
// (no reply takes 24 days: such a figure is not a reading).
bool readWholeMs(const QString &text, qint64 *whole)
{
    bool ok = false;
    const double ms = text.toDouble(&ok);
    // !(ms >= 0) also rejects NaN; the value is floored, so "24.9" gives 24 and "0.4" gives 0.
    if (!ok || !(ms >= 0) || ms >= double(INT_MAX) + 1.0)
        return false;
    *whole = static_cast<qint64>(std::floor(ms));
    return true;
}

QString replyTime(qint64 wholeMs)
{
    // Below one whole millisecond Windows prints "time<1ms": 0.412 ms floors to 0 and so prints
    // that form.
    if (wholeMs < 1)
        return QStringLiteral("time<1ms");
    return QStringLiteral("time=%1ms").arg(wholeMs);
}

// A count of the summary line; false when it does not fit an int.
bool readCount(const QString &text, int *count)
{
    bool ok = false;
    // An optional group that did not match captures empty text and counts as 0, so a summary
    // without "+N errors" reads no errors.
    const int value = text.isEmpty() ? 0 : text.toInt(&ok);
    if (!text.isEmpty() && !ok)
        return false;
    *count = value;
    return true;
}

} // namespace

QString normalizePingOutput(const QString &linuxText)
{
    static const QRegularExpression header(
        QStringLiteral("^PING\\s+(\\S+)\\s+\\(([^)]*)\\)\\s+(\\d+)\\(\\d+\\)\\s+bytes of data"));
    // The time group is optional, so a reply line without a time still matches and its time is
    // simply left out.
    static const QRegularExpression reply(QStringLiteral(
        "^(\\d+)\\s+bytes "
        "from\\s+([^\\s:]+)(?:\\s+\\([^)]*\\))?:\\s.*?ttl=(\\d+)(?:.*?time=([0-9.]+)\\s*ms)?"));
    static const QRegularExpression fromLine(
        QStringLiteral("^From\\s+([^\\s:]+)(?:\\s+\\([^)]*\\))?:?\\s+(.*)$"));
    static const QRegularExpression totals(
        QStringLiteral("^(\\d+) packets transmitted, (\\d+) (?:packets )?received(?:, \\+(\\d+) duplicates)?"
                       "(?:, \\+(\\d+) errors)?"));
    static const QRegularExpression rtt(
        QStringLiteral("^(?:rtt|round-trip) min/avg/max(?:/[a-z]+)? = ([0-9.]+)/([0-9.]+)/([0-9.]+)"));

    QStringList body;
    QString target;
    QString summaryTarget;
    // -1 until a totals line is read; the statistics block is written only after one was.
    int transmitted = -1;
    int received = 0;
    int reportedErrors = 0;
    // Counts every per-packet error line, so packets reported as errors are not also reported as
    // timeouts.
    int errorLines = 0;
    bool haveRtt = false;
    qint64 rttMin = 0, rttAvg = 0, rttMax = 0;
    // Unrecognised lines, placed after the statistics block.
    QStringList passThrough;

    const QStringList lines = linuxText.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        // Trimming first keeps a trailing '\r' or indentation from defeating the anchored
        // patterns.
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QRegularExpressionMatch m;
        if ((m = header.match(line)).hasMatch()) {
            target = m.captured(2);
            body << QStringLiteral("Pinging %1 with %2 bytes of data:").arg(target, m.captured(3));
        } else if ((m = reply.match(line)).hasMatch()) {
            const int bytes = qMax(0, m.captured(1).toInt() - 8); // Linux counts the ICMP header
            QString text =
                QStringLiteral("Reply from %1: bytes=%2").arg(m.captured(2), QString::number(bytes));
            qint64 ms = 0;
            // A time that fails the range check is left out instead of printed.
            if (!m.captured(4).isEmpty() && readWholeMs(m.captured(4), &ms))
                text += QLatin1Char(' ') + replyTime(ms);
            text += QStringLiteral(" TTL=") + m.captured(3);
            body << text;
        } else if ((m = fromLine.match(line)).hasMatch()) {
            const QString from = m.captured(1);
            const QString what = m.captured(2);
            ++errorLines;
            // The first matching phrase decides; any other "From" line still becomes a generic
            // unreachable reply.
            if (what.contains(QLatin1String("Frag needed"), Qt::CaseInsensitive))
                body << QStringLiteral("Packet needs to be fragmented but DF set.");
            else if (what.contains(QLatin1String("Host Unreachable"), Qt::CaseInsensitive))
                body << QStringLiteral("Reply from %1: Destination host unreachable.").arg(from);
            else if (what.contains(QLatin1String("Net Unreachable"), Qt::CaseInsensitive))
                body << QStringLiteral("Reply from %1: Destination net unreachable.").arg(from);
            else if (what.contains(QLatin1String("Time to live exceeded"), Qt::CaseInsensitive))
                body << QStringLiteral("Reply from %1: TTL expired in transit.").arg(from);
            else
                body << QStringLiteral("Reply from %1: Destination unreachable.").arg(from);
        } else if (line.contains(QLatin1String("message too long"), Qt::CaseInsensitive)) {
            ++errorLines;
            body << QStringLiteral("Packet needs to be fragmented but DF set.");
        } else if (line.startsWith(QLatin1String("---")) && line.contains(QLatin1String("statistics"))) {
            summaryTarget = line.mid(3).section(QLatin1Char(' '), 1, 1);
        } else if ((m = totals.match(line)).hasMatch()) {
            // Counts that do not fit are no summary the tool printed.
            int sent = 0, got = 0, errors = 0;
            // All three counts must read or the whole line is ignored; the duplicates count, group
            // 3, is not used.
            if (readCount(m.captured(1), &sent) && readCount(m.captured(2), &got) &&
                readCount(m.captured(4), &errors)) {
                transmitted = sent;
                received = got;
                reportedErrors = errors;
            }
        } else if ((m = rtt.match(line)).hasMatch()) {
            // Any unreadable figure drops the whole round-trip line, and a later such line
            // replaces an earlier one.
            haveRtt = readWholeMs(m.captured(1), &rttMin) && readWholeMs(m.captured(2), &rttAvg) &&
                      readWholeMs(m.captured(3), &rttMax);
        } else if (line.startsWith(QLatin1String("ping:"))) {
            // Send-side failures ("connect: Network is unreachable", "sendmsg: ...").
            ++errorLines;
            body << QStringLiteral("PING: transmit failed. General failure.");
        } else if (line.startsWith(QLatin1String("WARNING:"))) {
            // Warnings are dropped, not passed through.
            continue;
        } else {
            passThrough << line;
        }
    }

    if (transmitted >= 0) {
        // The counts are read from text and need not agree: one line per
        // missing reply, but never an unbounded number of them, and every
        // difference and the percentage in 64 bits.
        const qint64 unanswered = qBound(
            qint64(0), qint64(transmitted) - received - qMax(reportedErrors, errorLines), qint64(1000));
        // 3 sent, 1 received and no errors give two "Request timed out." lines; the larger of the
        // reported and counted errors is subtracted.
        for (qint64 i = 0; i < unanswered; ++i)
            body << QStringLiteral("Request timed out.");
        const QString who = target.isEmpty() ? summaryTarget : target;
        const qint64 lost = qMax<qint64>(0, qint64(transmitted) - received);
        // Integer division rounds down, so 1 lost of 3 gives 33; nothing sent gives 0 instead of a
        // division by zero.
        const qint64 percent = transmitted > 0 ? lost * 100 / transmitted : 0;
        body << QString();
        body << QStringLiteral("Ping statistics for %1:").arg(who);
        body << QStringLiteral("    Packets: Sent = %1, Received = %2, Lost = %3 (%4% loss),")
                    .arg(transmitted)
                    .arg(received)
                    .arg(lost)
                    .arg(percent);
        if (haveRtt) {
            body << QStringLiteral("Approximate round trip times in milli-seconds:");
            body << QStringLiteral("    Minimum = %1ms, Maximum = %2ms, Average = %3ms")
                        .arg(rttMin)
                        .arg(rttMax)
                        .arg(rttAvg);
        }
    }
    // Unrecognised lines come last, after the statistics.
    body << passThrough;
    QString out = body.join(QLatin1Char('\n'));
    if (!out.isEmpty())
        out += QLatin1Char('\n');
    return out;
}

QString normalizeNslookupOutput(const QString &linuxText)
{
    // The keys are rebuilt below with Windows' fixed padding, whatever spacing Linux used.
    static const QRegularExpression keyValue(QStringLiteral("^(Server|Address|Name):\\s*(.*)$"));
    static const QRegularExpression cantFind(QStringLiteral("^\\*\\* server can't find (.+): ([A-Z]+)$"));
    static const QRegularExpression commsError(QStringLiteral("^;; communications error to (\\S+): (.+)$"));

    QStringList out;
    // Adds a line only if an identical one is nowhere in the output yet, so repeated retries print
    // once.
    auto addOnce = [&out](const QString &line) {
        if (!out.contains(line))
            out << line;
    };
    const QStringList lines = linuxText.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        // Runs of blank lines collapse to one, and no blank line leads the output.
        if (line.isEmpty()) {
            if (!out.isEmpty() && !out.last().isEmpty())
                out << QString();
            continue;
        }
        QRegularExpressionMatch m;
        if ((m = keyValue.match(line)).hasMatch()) {
            const QString key = m.captured(1);
            QString value = m.captured(2).trimmed();
            if (key == QLatin1String("Address")) {
                const int hash = value.indexOf(QLatin1Char('#'));
                if (hash >= 0)
                    value.truncate(hash);
                out << QStringLiteral("Address:  ") + value;
            } else if (key == QLatin1String("Name")) {
                out << QStringLiteral("Name:    ") + value;
            } else {
                out << QStringLiteral("Server:  ") + value;
            }
        } else if ((m = cantFind.match(line)).hasMatch()) {
            const QString code = m.captured(2);
            QString why;
            if (code == QLatin1String("NXDOMAIN"))
                why = QStringLiteral("Non-existent domain");
            else if (code == QLatin1String("SERVFAIL"))
                why = QStringLiteral("Server failed");
            else if (code == QLatin1String("REFUSED"))
                why = QStringLiteral("Query refused");
            else
                why = code;
            // "** server can't find x.invalid: NXDOMAIN" becomes "*** UnKnown can't find
            // x.invalid: Non-existent domain"; codes not listed are kept as printed.
            out << QStringLiteral("*** UnKnown can't find %1: %2").arg(m.captured(1), why);
        } else if (line.contains(QLatin1String("timed out"), Qt::CaseInsensitive) &&
                   line.startsWith(QLatin1String(";;"))) {
            // This test runs before the communications-error pattern, so ";; communications error
            // to S: timed out" takes the timeout wording instead.
            addOnce(QStringLiteral("DNS request timed out."));
            addOnce(QStringLiteral("    timeout was 2 seconds."));
        } else if ((m = commsError.match(line)).hasMatch()) {
            QString server = m.captured(1);
            const int hash = server.indexOf(QLatin1Char('#'));
            if (hash >= 0)
                server.truncate(hash);
            addOnce(QStringLiteral("*** Request to %1 failed: %2.").arg(server, m.captured(2)));
        } else if (line.startsWith(QLatin1String(";; no servers could be reached"))) {
            addOnce(QStringLiteral("*** No servers could be reached."));
        } else if (line.startsWith(QLatin1String(";;"))) {
            // Resolver chatter ("Got recursion not available", "Truncated, retrying").
            continue;
        } else {
            out << line;
        }
    }
    // Trailing blank lines go before the one final newline is added.
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    QString text = out.join(QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

namespace {

// An unknown device gives index 0 and an empty address; otherwise the first IPv4 address in the
// interface's list is used.
ArpInterface hostInterface(const QString &device)
{
    ArpInterface result;
    const QNetworkInterface iface = QNetworkInterface::interfaceFromName(device);
    if (!iface.isValid())
        return result;
    result.index = iface.index();
    const QList<QNetworkAddressEntry> entries = iface.addressEntries();
    for (const QNetworkAddressEntry &entry : entries) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            result.address = entry.ip().toString();
            break;
        }
    }
    return result;
}

} // namespace

QString renderArpTable(const QString &procNetArp, const ArpInterfaceLookup &lookup,
                       const QList<ArpNeighbour> &gateway)
{
    struct Entry
    {
        QString address;
        QString mac;
        bool permanent;
    };
    // Devices in first-seen order, since QHash iteration order is unspecified.
    QStringList devices;
    QHash<QString, QList<Entry>> byDevice;

    const QStringList lines = procNetArp.split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) { // the first line is the column header
        // The kernel's columns are address, hardware type, flags, hardware address, mask and
        // device; lines with fewer than six fields are skipped.
        const QStringList f =
            lines.at(i).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (f.size() < 6)
            continue;
        if (!isIpv4Literal(f.at(0)))
            continue;
        bool ok = false;
        // Flags are hexadecimal ("0x2"); base 16 accepts the 0x prefix, and unreadable flags skip
        // the line.
        const uint flags = f.at(2).toUInt(&ok, 16);
        if (!ok)
            continue;
        // 0x4 marks a permanent entry and 0x2 a completed one, as the kernel sets them.
        const bool permanent = flags & 0x4;
        const bool complete = flags & 0x2;
        if (!permanent && !complete)
            continue; // incomplete: no answer from that address yet
        const QString device = f.at(5);
        if (!byDevice.contains(device))
            devices << device;
        // MACs take the Windows form: "AA:BB:CC:00:11:22" becomes "aa-bb-cc-00-11-22".
        byDevice[device].append(
            {f.at(0), f.at(3).toLower().replace(QLatin1Char(':'), QLatin1Char('-')), permanent});
    }
    // Gateway entries never count as permanent, so they print as dynamic; ones with a bad address
    // or no device are skipped.
    for (const ArpNeighbour &n : gateway) {
        if (!isIpv4Literal(n.address) || n.device.isEmpty())
            continue;
        if (!byDevice.contains(n.device))
            devices << n.device;
        QList<Entry> &entries = byDevice[n.device];
        const Entry seen{n.address, n.mac.toLower().replace(QLatin1Char(':'), QLatin1Char('-')), false};
        bool replaced = false;
        // Every entry on that device with the same address is replaced, not only the first; the
        // same address on another device is left alone.
        for (Entry &e : entries) {
            if (e.address == n.address) {
                e = seen;
                replaced = true;
            }
        }
        if (!replaced)
            entries.append(seen);
    }

    QString out;
    for (const QString &device : devices) {
        // A given lookup is used instead of querying the host's interfaces.
        const ArpInterface iface = lookup ? lookup(device) : hostInterface(device);
        const QString name = iface.address.isEmpty() ? device : iface.address;
        // The index prints in hex, so 12 shows as "0xc"; with the host lookup an unknown device
        // shows its own name and "0x0".
        out += QStringLiteral("\nInterface: %1 --- 0x%2\n").arg(name, QString::number(iface.index, 16));
        out += QStringLiteral("  Internet Address      Physical Address      Type\n");
        // leftJustified pads to 22 but never cuts, so a longer field pushes the next column right.
        for (const Entry &e : byDevice.value(device)) {
            // Joined, not filled in one after another: a "%3" in the
            // table's text must stay text.
            out += QStringLiteral("  ") + e.address.leftJustified(22) + e.mac.leftJustified(22) +
                   (e.permanent ? QStringLiteral("static") : QStringLiteral("dynamic")) + QLatin1Char('\n');
        }
    }
    // Empty when no complete, permanent or gateway entry was found; each section starts with a
    // blank line.
    return out;
}

QString normalizeOutput(ToolKind kind, const QString &linuxText)
{
    // Only ping and nslookup are rewritten; the other kinds, and any value outside the
    // enumeration, come back unchanged.
    switch (kind) {
    case ToolKind::Ping:
        return normalizePingOutput(linuxText);
    case ToolKind::Nslookup:
        return normalizeNslookupOutput(linuxText);
    case ToolKind::Arp:
    case ToolKind::DnsFlush:
    case ToolKind::OpenLink:
        break;
    }
    return linuxText;
}

} // namespace SystemTools
