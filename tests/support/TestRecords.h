#pragma once
// Small builders for the typed storage records tests hand to the code under
// test in place of the cache database's rows.

#include "storage/GameRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace TestRecords {

// A list column as the games table stores it: compact JSON text.
inline QByteArray listJson(const QStringList &items)
{
    return QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact);
}

// A game with its name, category and port and domain lists.
inline GameRecord game(const QString &id, const QString &name, const QString &category = QString(),
                       const QStringList &udpPorts = {}, const QStringList &tcpPorts = {},
                       const QStringList &domains = {})
{
    GameRecord g;
    g.id = id;
    g.name = name;
    g.category = category;
    if (!udpPorts.isEmpty())
        g.udpPortsJson = listJson(udpPorts);
    if (!tcpPorts.isEmpty())
        g.tcpPortsJson = listJson(tcpPorts);
    if (!domains.isEmpty())
        g.domainsJson = listJson(domains);
    return g;
}

} // namespace TestRecords
