/*
 * Builds the ToolCommand for each system tool and host OS. Each caller-supplied address or name is
 * checked before it enters an argument list, and a failed check yields a refused command rather
 * than a runnable one. Linux and Windows option lists are given side by side so one address check
 * serves both forms. The runtime helpers the runner and ARP listing use live here too: the PATH
 * lookup, the C-locale environment, and the console gateway's neighbour and adapter queries.
 */
#include "platform/SystemTools.h"

#include "platform/driver/driver_wire.h"

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <string.h>

namespace SystemTools {

// Decided at compile time: every non-Windows build counts as Linux.
HostOs hostOs()
{
#ifdef Q_OS_WIN
    return HostOs::Windows;
#else
    return HostOs::Linux;
#endif
}

// The 253-character limit is checked before a trailing dot is dropped, so the dot counts toward
// it. A name that is only "." becomes empty and is refused, and "a..b" yields an empty label,
// which the pattern rejects.
bool isDomainName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    // \A and \z anchor the whole label, and its first character cannot be '-', so no name can
    // begin like an option.
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9_-]{0,62}\\z"));
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty())
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

namespace {

// Keeps kind, os and program for the caller; the arguments stay empty and the non-empty reason
// makes isValid() false.
ToolCommand refused(ToolKind kind, HostOs os, const QString &program, const QString &why)
{
    ToolCommand command;
    command.kind = kind;
    command.os = os;
    command.program = program;
    command.refusal = why;
    return command;
}

ToolCommand pingCommand(const QString &address, HostOs os, const QStringList &linuxOptions,
                        const QStringList &windowsOptions)
{
    // The input is quoted back cut to 64 characters, so an overlong value cannot swell the refusal
    // text.
    if (!isIpv4Literal(address))
        return refused(ToolKind::Ping, os, QStringLiteral("ping"),
                       QStringLiteral("not an IPv4 address: \"%1\"").arg(address.left(64)));
    ToolCommand command;
    command.kind = ToolKind::Ping;
    command.os = os;
    command.program = QStringLiteral("ping");
    if (os == HostOs::Windows) {
        // Windows ping has no end-of-options marker; the literal check above is
        // what keeps the address from being read as an option there.
        command.arguments = windowsOptions;
        command.arguments << address;
    } else {
        command.arguments = linuxOptions;
        // "--" ends option parsing for Linux ping, a second guard beside the literal check.
        command.arguments << QStringLiteral("--") << address;
    }
    return command;
}

} // namespace

ToolCommand mtuProbeCommand(const QString &address, int payload, HostOs os)
{
    // 65507 is the largest ICMP payload an IPv4 packet holds: 65535 minus the 20-byte IP header
    // and the 8-byte ICMP header.
    if (payload < 0 || payload > 65507)
        return refused(ToolKind::Ping, os, QStringLiteral("ping"), QStringLiteral("payload out of range"));
    const QString size = QString::number(payload);
    // Linux: numeric output, one request, one-second wait, don't-fragment via "-M do", payload via
    // -s. Windows: one request, 1000 ms wait, -f for don't-fragment, payload via -l.
    return pingCommand(address, os,
                       {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                        QStringLiteral("1"), QStringLiteral("-M"), QStringLiteral("do"), QStringLiteral("-s"),
                        size},
                       {QStringLiteral("-n"), QStringLiteral("1"), QStringLiteral("-w"),
                        QStringLiteral("1000"), QStringLiteral("-f"), QStringLiteral("-l"), size});
}

ToolCommand livePingCommand(const QString &address, HostOs os)
{
    // Linux -W takes seconds, so 0.9 matches the 900 ms Windows wait.
    return pingCommand(
        address, os,
        {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-W"),
         QStringLiteral("0.9")},
        {QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("-w"), QStringLiteral("900")});
}

ToolCommand sweepPingCommand(const QString &address, HostOs os)
{
    // 1.5 s on Linux and 1500 ms on Windows are the same wait per request.
    return pingCommand(
        address, os,
        {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-W"),
         QStringLiteral("1.5")},
        {QStringLiteral("-n"), QStringLiteral("3"), QStringLiteral("-w"), QStringLiteral("1500")});
}

ToolCommand dnsLookupCommand(const QString &domain, const QString &server, int port, HostOs os)
{
    const QString program = QStringLiteral("nslookup");
    // nslookup knows no "--": a name that cannot start with '-' is the guard.
    if (!isDomainName(domain))
        return refused(ToolKind::Nslookup, os, program,
                       QStringLiteral("not a domain name: \"%1\"").arg(domain.left(64)));
    // An empty server means the system resolver; any other value must pass the literal check,
    // since nslookup has no "--" to protect it.
    if (!server.isEmpty() && !isIpv4Literal(server))
        return refused(ToolKind::Nslookup, os, program,
                       QStringLiteral("not an IPv4 address: \"%1\"").arg(server.left(64)));
    if (port < 0 || port > 65535)
        return refused(ToolKind::Nslookup, os, program, QStringLiteral("port out of range"));
    ToolCommand command;
    command.kind = ToolKind::Nslookup;
    command.os = os;
    command.program = program;
    // A port without a server is dropped, and 0 keeps the tool's default port.
    if (port > 0 && !server.isEmpty())
        command.arguments << QStringLiteral("-port=%1").arg(port);
    // Options come first, then the domain, then the server.
    command.arguments << domain;
    if (!server.isEmpty())
        command.arguments << server;
    return command;
}

ToolCommand dnsFlushCommand(HostOs os)
{
    ToolCommand command;
    command.kind = ToolKind::DnsFlush;
    command.os = os;
    if (os == HostOs::Windows) {
        command.program = QStringLiteral("ipconfig");
        command.arguments << QStringLiteral("/flushdns");
    } else {
        // Systems without systemd-resolved keep no shared cache to flush.
        command.program = QStringLiteral("resolvectl");
        command.arguments << QStringLiteral("flush-caches");
        // Only the Linux flush is optional; a missing ipconfig on Windows is reported as not
        // found.
        command.optional = true;
    }
    return command;
}

ToolCommand arpCommand(HostOs os, const QString &tablePath)
{
    ToolCommand command;
    command.kind = ToolKind::Arp;
    command.os = os;
    command.program = QStringLiteral("arp");
    if (os == HostOs::Windows) {
        command.arguments << QStringLiteral("-a");
    } else {
        // Linux "arp -a" prints another layout (and net-tools is often absent);
        // the kernel's table holds the same facts.
        command.builtin = true;
        command.tablePath = tablePath;
    }
    return command;
}

QString findTool(const QString &name)
{
    // A name with '/' is refused, so only a bare name found on PATH can run, never a path handed
    // in.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    return QStandardPaths::findExecutable(name);
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both LC_ALL and LANG are forced to C, and LANGUAGE is removed so no language preference list
    // is passed on to the tool.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANGUAGE"));
    return env;
}

QList<ArpNeighbour> gatewayNeighbours()
{
    // A fixed buffer of 64 entries; the call returns how many it filled, and 0 or a negative count
    // leaves the list empty.
    QuorlixWireNeighbour seen[64];
    const int n = quorlix_drvwire_neighbours(seen, 64);
    QList<ArpNeighbour> result;
    for (int i = 0; i < n; ++i) {
        const uint8_t *m = seen[i].mac;
        // The IPv4 field's four bytes are printed in the order they lie in memory.
        const uint8_t *a = reinterpret_cast<const uint8_t *>(&seen[i].ipv4);
        result.append(
            {QString::fromLocal8Bit(seen[i].device, int(strnlen(seen[i].device, sizeof seen[i].device))),
             QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]),
             QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5])});
    }
    return result;
}

QString consoleAdapterDevice()
{
    char name[64];
    // Empty when the call reports failure; on success the name is read up to its terminating NUL.
    return quorlix_drvwire_adapter(name, sizeof name) ? QString::fromLocal8Bit(name) : QString();
}

} // namespace SystemTools
