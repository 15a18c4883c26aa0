// fuzz-sources: platform/SystemToolsText.cpp engine/qt/ConsoleArpListing.cpp
// fuzz-pkg: Qt6Core Qt6Network
//
// The kernel's neighbour table (/proc/net/arp, or whatever a file there
// holds) rendered as the Windows ARP listing, with and without the console
// gateway's neighbours, and that listing read by the console watcher.

#include "engine/qt/ConsoleArpListing.h"
#include "platform/SystemTools.h"

#include <QStringList>

#include <stdlib.h>

using namespace SystemTools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString table =
        QString::fromLocal8Bit(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QList<ArpNeighbour> gateway;
    if (data[0] & 1) {
        gateway.append(
            {QStringLiteral("w0"), QStringLiteral("172.22.255.34"), QStringLiteral("0a:1b:2c:3d:4e:5f")});
        gateway.append(
            {QStringLiteral("v0"), QStringLiteral("10.9.0.2"), QStringLiteral("02:00:00:00:00:02")});
    }
    if (data[0] & 2)
        gateway.append({QString(), QStringLiteral("not an address"), QString()});
    const auto lookup = [&](const QString &device) {
        ArpInterface iface;
        if (data[0] & 4) {
            iface.address = device == QLatin1String("w0") ? QStringLiteral("172.22.255.1") : QString();
            iface.index = int(device.size());
        }
        return iface;
    };
    const QString listing = renderArpTable(table, lookup, gateway);

    // Only complete or permanent entries with a dotted-quad address, never
    // more of them than the table has lines and the gateway neighbours.
    int entries = 0;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1String("Interface: ")) ||
            line == QLatin1String("  Internet Address      Physical Address      Type"))
            continue;
        ++entries;
        const QString address = line.mid(2).section(QLatin1Char(' '), 0, 0);
        if (!isIpv4Literal(address) ||
            !(line.endsWith(QLatin1String("dynamic")) || line.endsWith(QLatin1String("static"))))
            abort();
    }
    if (entries > table.count(QLatin1Char('\n')) + gateway.size())
        abort();

    // The console watcher reads what was rendered.
    const bool shows = ConsoleArpListing::showsConsole(listing, QStringLiteral("172.22.255.1"),
                                                       QStringLiteral("172.22.255.34"));
    if (shows && !ConsoleArpListing::showsConsole(listing, QString(), QStringLiteral("172.22.255.34")))
        abort();
    return 0;
}
