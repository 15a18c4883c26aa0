/*
 * Turns the service's relay list into RelayRecord rows and stores them through a ServersCache.
 * Both requests to the servers endpoint take the same path: reply, then boundRelays, then
 * syncRecords or pickerRecords, then cache.replace. syncServers logs each step and reports the
 * outcome to a completion that runs once. requestPickerServers fails silently, and after a
 * conversion it stamps the load time and calls reload. convert bounds and converts short lists on
 * the calling thread and long ones on the client's worker pool, and in both cases hands the
 * records back on this object's thread.
 */
#include "services/ServerSync.h"

#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace ServerRecords {

// The id as text: a string as it is, a number as its digits.
static QString idText(const QJsonValue &value)
{
    // Only a string or a number counts; a bool, array, object or null gives empty text, which
    // baseRecord then refuses. Example: 42 becomes "42", and "eu-1" stays "eu-1".
    if (value.isString() || value.isDouble())
        return value.toVariant().toString();
    return QString();
}

// Empty text, never none: the cache stores a missing text as empty.
static QString orEmpty(const QString &value)
{
    // A null QString and the empty literal differ only in isNull; returning the literal turns a
    // null string into an empty, non-null one.
    return value.isNull() ? QStringLiteral("") : value;
}

// A text member; a missing one (or one of another type) is kept as empty text.
static QString text(const QJsonObject &server, const char *key)
{
    return orEmpty(server.value(QLatin1String(key)).toString());
}

// A member as text whatever its JSON type (a number as its digits).
static QString anyText(const QJsonObject &server, const char *key)
{
    // Unlike text(), a number or bool here becomes text too. For example, 5 becomes "5" and true
    // becomes "true".
    return orEmpty(server.value(QLatin1String(key)).toVariant().toString());
}

static int number(const QJsonObject &server, const char *key)
{
    // A missing member, or one that is not a whole number, reads as 0.
    return server.value(QLatin1String(key)).toInt();
}

// The columns both relay lists fill the same way; none for a blank id.
static std::optional<RelayRecord> baseRecord(const QJsonObject &server, const QString &id)
{
    // An id of only whitespace is refused as well, so "  " never becomes a row.
    if (id.trimmed().isEmpty())
        return std::nullopt;
    RelayRecord r;
    r.id = id;
    r.name = text(server, "name");
    r.hostname = text(server, "hostname");
    r.ipAddress = text(server, "ip_address");
    r.port = number(server, "port");
    r.region = text(server, "region");
    r.country = text(server, "country");
    r.countryCode = text(server, "country_code");
    r.city = text(server, "city");
    r.flag = text(server, "flag");
    r.provider = text(server, "provider");
    r.status = text(server, "status");
    r.capacityMbps = number(server, "capacity_mbps");
    r.activeConnections = number(server, "active_connections");
    r.maxConnections = number(server, "max_connections");
    r.createdAt = text(server, "created_at");
    r.updatedAt = text(server, "updated_at");
    return r;
}

std::optional<RelayRecord> syncRecord(const QJsonObject &server)
{
    // A numeric id kept as its digits (as the picker does), so distinct relays
    // never collapse into one empty-id row.
    std::optional<RelayRecord> record = baseRecord(server, idText(server.value(QStringLiteral("id"))));
    if (!record)
        return record;
    // The status is lower-cased and trimmed, and a missing or blank status is taken as "active".
    // For example, " Maintenance " is stored as "maintenance" and "" as "active".
    record->status = orEmpty(record->status.trimmed().toLower());
    if (record->status.isEmpty())
        record->status = QStringLiteral("active");
    return record;
}

std::optional<RelayRecord> pickerRecord(const QJsonObject &server)
{
    // A blank id is as unusable as none, and the cache refuses it, which would
    // throw away the whole refresh.
    std::optional<RelayRecord> record =
        baseRecord(server, server.value(QStringLiteral("id")).toVariant().toString());
    if (!record)
        return record;
    // The picker trims the region but keeps the status as sent, and it reads flag and both time
    // stamps whatever their JSON type.
    record->region = orEmpty(record->region.trimmed());
    record->flag = anyText(server, "flag");
    record->createdAt = anyText(server, "created_at");
    record->updatedAt = anyText(server, "updated_at");
    return record;
}

// Non-object elements are skipped silently, as are elements the converter refuses, so the result
// can be shorter than the input, or empty.
template <typename Convert> static QList<RelayRecord> convertAll(const QJsonArray &servers, Convert convert)
{
    QList<RelayRecord> records;
    for (const QJsonValue &value : servers) {
        if (!value.isObject())
            continue;
        std::optional<RelayRecord> record = convert(value.toObject());
        if (record)
            records.append(std::move(*record));
    }
    return records;
}

QList<RelayRecord> syncRecords(const QJsonArray &servers)
{
    return convertAll(servers, syncRecord);
}

QList<RelayRecord> pickerRecords(const QJsonArray &servers)
{
    return convertAll(servers, pickerRecord);
}

} // namespace ServerRecords

// The relays of a reply within ReplyBounds, with one log line when that
// changed anything.
static QJsonArray boundRelays(const QJsonArray &servers)
{
    ReplyBounds::Report report;
    // The report only tells whether bounding altered anything; the bounded array is used either
    // way.
    const QJsonArray bounded = ReplyBounds::bound(servers, ReplyBounds::relayRules(), &report);
    if (report.any())
        qWarning().noquote() << "[ServerSync] reply over its bounds:"
                             << report.summary(QStringLiteral("relays"));
    return bounded;
}

ServerSync::ServerSync(ServiceClient *client, ServersCache cache, QObject *parent)
    : QObject(parent), m_client(client), m_cache(std::move(cache))
{}

void ServerSync::syncServers(std::function<void(bool ok)> completion)
{
    // The completion is shared by every exit of the reply handler; it runs once.
    auto done = std::make_shared<std::function<void(bool)>>(std::move(completion));
    auto finish = [done](bool ok) {
        if (*done) {
            auto call = std::move(*done);
            *done = nullptr;
            call(ok);
        }
    };

    qDebug().noquote() << "[ServerSync] Fetching servers from API...";
    if (!m_client) {
        qWarning().noquote() << "[ServerSync] Failed to fetch servers: no service client";
        finish(false);
        return;
    }
    QPointer<ServerSync> self(this);
    m_client->send(
        ServiceApi::Endpoint::ServersSync, [self, cache = m_cache, finish](const ServiceApi::Reply &reply) {
            // If this object was destroyed before the reply arrived, the completion still runs,
            // with false.
            if (!self) {
                finish(false);
                return;
            }
            qDebug().noquote() << "[ServerSync] HTTP status:" << reply.httpStatus;
            if (!reply.ok()) {
                qWarning().noquote() << "[ServerSync] Failed to fetch servers:" << reply.errorString;
                finish(false);
                return;
            }
            qDebug().noquote() << "[ServerSync] bytes:" << reply.body.size();
            const QJsonDocument doc = reply.document();
            if (!doc.isObject()) {
                qWarning().noquote() << "[ServerSync] Invalid JSON response";
                finish(false);
                return;
            }
            const QJsonObject root = doc.object();
            qDebug().noquote() << "[ServerSync] keys:" << root.keys();
            const QJsonArray servers = root.value(QStringLiteral("servers")).toArray();
            // A missing or empty "servers" array fails here, before conversion, so the cached list
            // is kept.
            if (servers.isEmpty()) {
                qWarning().noquote() << "[ServerSync] No servers in API response";
                finish(false);
                return;
            }
            qDebug().noquote() << "[ServerSync] Received" << servers.size() << "servers from API";
            // The conversion callback captures the cache copy and finish rather than self, so once
            // the records exist it needs nothing from this object.
            self->convert(servers, false, [cache, finish](const QList<RelayRecord> &records) {
                // A reply whose entries are all unusable must not wipe a good cached list.
                if (records.isEmpty()) {
                    qWarning().noquote() << "[ServerSync] No usable servers in API response";
                    finish(false);
                    return;
                }
                // A cache without a replace function counts as a failed save.
                if (!cache.replace || !cache.replace(records)) {
                    qWarning().noquote() << "[ServerSync] Failed to save servers to DB";
                    finish(false);
                    return;
                }
                qDebug().noquote() << "[ServerSync] Successfully cached" << records.size() << "servers in DB";
                qDebug().noquote() << "[ServerSync] DB active servers count:"
                                   << (cache.countActive ? cache.countActive() : 0);
                finish(true);
            });
        });
}

void ServerSync::convert(const QJsonArray &servers, bool picker,
                         const std::function<void(const QList<RelayRecord> &)> &use)
{
    // Wrapping the work once gives both paths the same bounding and conversion. The array is
    // captured by value, so the worker can still use it after convert returns.
    const auto records = [servers, picker]() {
        const QJsonArray bounded = boundRelays(servers);
        return picker ? ServerRecords::pickerRecords(bounded) : ServerRecords::syncRecords(bounded);
    };
    // Example: 500 relays are converted here at once, while 501 go to the worker pool.
    if (servers.size() <= kConvertHereUpTo) {
        use(records());
        return;
    }
    // The watcher is a child of this object and deletes itself after handing over the result.
    // Because this object is the connection's context, finished and so use run on this object's
    // thread.
    auto *watcher = new QFutureWatcher<QList<RelayRecord>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, use]() {
        watcher->deleteLater();
        use(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(ServiceClient::replyWorkers(), records));
}

void ServerSync::requestPickerServers(std::function<void()> reload)
{
    if (!m_client)
        return;
    QPointer<ServerSync> self(this);
    m_client->send(ServiceApi::Endpoint::ServersPicker,
                   [self, cache = m_cache, reload](const ServiceApi::Reply &reply) {
                       // Every failure here simply returns: no log, no cache change, no reload.
                       if (!self || !reply.ok() || reply.body.isEmpty())
                           return;
                       const QJsonDocument doc = reply.document();
                       if (!doc.isObject())
                           return;
                       const QJsonObject root = doc.object();
                       QJsonArray servers;
                       // The relays are read from "servers", or from "data" when "servers" is not
                       // an array.
                       if (root.value(QStringLiteral("servers")).isArray())
                           servers = root.value(QStringLiteral("servers")).toArray();
                       else if (root.value(QStringLiteral("data")).isArray())
                           servers = root.value(QStringLiteral("data")).toArray();
                       if (servers.isEmpty())
                           return;
                       self->convert(servers, true, [cache, reload](const QList<RelayRecord> &records) {
                           if (records.isEmpty())
                               return;
                           // The stamp and the reload follow whenever some records were converted,
                           // whatever replace returned.
                           if (cache.replace)
                               cache.replace(records);
                           if (cache.stampLoaded)
                               cache.stampLoaded();
                           if (reload)
                               reload();
                       });
                   });
}
