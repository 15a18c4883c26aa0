/*
 * Describes each service endpoint and turns it into a request. kEndpoints gives each endpoint's
 * method, path, headers and inactivity time-out, and buildRequest applies them to a URL from
 * ServiceConfig with the stored token and device id. watchInactivity and limitBody can abort a
 * reply in flight, marking it with a dynamic property. readReply then reads those marks to build a
 * Reply carrying a timeout or too-large outcome, and it schedules the network reply for deletion.
 */
#include "services/ServiceApi.h"

#include "storage/DeviceId.h"

#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace ServiceApi {

const char kAppVersion[] = "2.0.0";
const char kUserAgent[] = "Quorlix/2.0.0";

// These property names are how abortOnPurpose, watchInactivity and limitBody tell readReply why a
// reply was aborted; without them, all three aborts end with the same network error.
static const char kTimedOutProperty[] = "quorlixInactivityTimedOut";
static const char kTooLargeProperty[] = "quorlixBodyTooLarge";
static const char kAbortedProperty[] = "quorlixAbortedOnPurpose";

// The mark lets readReply tell a deliberate abort from Qt's own transfer time-out, which ends with
// the same canceled error.
void abortOnPurpose(QNetworkReply *reply)
{
    // A finished reply is left alone, so the mark is never set after the outcome is known.
    if (!reply || reply->isFinished())
        return;
    reply->setProperty(kAbortedProperty, true);
    reply->abort();
}

namespace {

// Which headers each endpoint carries, in the order of Endpoint.
struct EndpointRow
{
    Endpoint endpoint;
    const char *method;
    const char *path;
    // Each flag turns on one header in buildRequest. The authorization flag also means no request
    // is built without a token.
    bool authorization, deviceId, accept, jsonBody, userAgent, appVersion;
    int inactivityTimeoutMs;
};

constexpr int kDefault = kInactivityTimeoutMs;

// clang-format off
constexpr EndpointRow kEndpoints[] = {
    //                                  method  path                            auth   device accept json   agent  version timeout
    {Endpoint::UserLogin,              "POST", "/api/auth/user-login",          false, true,  false, true,  false, false, kDefault},
    {Endpoint::DiscordLogin,           "POST", "/api/auth/discord/login",       false, true,  false, true,  false, false, kDefault},
    {Endpoint::ValidateToken,          "GET",  "/api/auth/validate",            true,  true,  false, false, false, false, kDefault},
    {Endpoint::Heartbeat,              "POST", "/api/auth/heartbeat",           true,  true,  false, true,  false, false, kDefault},
    {Endpoint::AppUpdates,             "GET",  "/api/app-updates?latest=true",  false, false, true,  false, false, false, kDefault},
    {Endpoint::VersionValidate,        "GET",  "/api/app-version/validate",     false, false, true,  false, false, true,  kDefault},
    {Endpoint::PromoEvaluate,          "GET",  "/api/promo/evaluate",           true,  true,  false, false, false, false, kDefault},
    // The promotion event gives up sooner than the rest.
    {Endpoint::PromoEvent,             "POST", "/api/promo/event",              true,  true,  false, true,  false, false, 4000},
    {Endpoint::PromoLinkCreate,        "POST", "/api/promo/link/create",        true,  true,  false, true,  false, false, kDefault},
    {Endpoint::Games,                  "GET",  "/api/games",                    false, false, true,  false, true,  false, kDefault},
    // The synchronisation and the ping sweep announce JSON instead of asking for it.
    {Endpoint::ServersSync,            "GET",  "/api/servers",                  false, false, false, true,  false, false, kDefault},
    {Endpoint::ServersPicker,          "GET",  "/api/servers",                  false, false, true,  false, false, false, kDefault},
    {Endpoint::Notifications,          "GET",  "/api/notifications",            true,  false, false, false, true,  false, kDefault},
    {Endpoint::NotificationsMarkRead,  "POST", "/api/notifications/mark-read",  true,  false, false, true,  true,  false, kDefault},
};
// clang-format on

constexpr bool rowsInEnumOrder()
{
    // This runs at compile time, so a row added out of step with the enum stops the build instead
    // of mapping one endpoint to another endpoint's row.
    for (int i = 0; i < int(sizeof kEndpoints / sizeof kEndpoints[0]); ++i) {
        if (int(kEndpoints[i].endpoint) != i)
            return false;
    }
    return true;
}
static_assert(rowsInEnumOrder(), "kEndpoints must follow the order of Endpoint");
// Together with the order check, this lets info index kEndpoints directly by the enum value, with
// NotificationsMarkRead as the enum's last member.
static_assert(sizeof kEndpoints / sizeof kEndpoints[0] == size_t(Endpoint::NotificationsMarkRead) + 1,
              "kEndpoints must list every Endpoint");

} // namespace

EndpointInfo info(Endpoint endpoint)
{
    // Precondition: endpoint is one of Endpoint's members, since the value is used as the table
    // index.
    const EndpointRow &row = kEndpoints[int(endpoint)];
    EndpointInfo e;
    e.method = row.method;
    e.path = QString::fromLatin1(row.path);
    e.authorization = row.authorization;
    e.deviceId = row.deviceId;
    e.accept = row.accept;
    e.jsonBody = row.jsonBody;
    e.userAgent = row.userAgent;
    e.appVersion = row.appVersion;
    e.inactivityTimeoutMs = row.inactivityTimeoutMs;
    return e;
}

Credentials storedCredentials()
{
    Credentials c;
    // The native user settings are read on each call, so a token saved since the last request is
    // picked up. Whitespace around the token is dropped.
    const QSettings account(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quorlix"),
                            QStringLiteral("QuorlixApp"));
    c.token = account.value(QStringLiteral("auth/token")).toString().trimmed();
    c.deviceId = DeviceId::get();
    return c;
}

std::optional<QNetworkRequest> buildRequest(Endpoint endpoint, const ServiceConfig &config,
                                            const Credentials &credentials, const QUrlQuery &query)
{
    const EndpointInfo e = info(endpoint);
    const QString token = credentials.token.trimmed();
    // An endpoint that needs authorization yields no request at all without a token, so nothing is
    // sent with an empty Bearer header.
    if (e.authorization && token.isEmpty())
        return std::nullopt;

    QUrl url = config.serviceUrl(e.path);
    // The extra items are added after any query the URL already carries; an invalid URL gets none.
    if (!query.isEmpty() && url.isValid()) {
        QUrlQuery merged(url);
        for (const auto &item : query.queryItems(QUrl::FullyEncoded))
            merged.addQueryItem(item.first, item.second);
        url.setQuery(merged);
    }
    QNetworkRequest request(url);
    if (e.jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (e.accept)
        request.setRawHeader("Accept", "application/json");
    if (e.authorization)
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (e.deviceId)
        request.setRawHeader("X-Device-Id", credentials.deviceId.toUtf8());
    if (e.userAgent)
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    if (e.appVersion)
        request.setRawHeader("X-App-Version", kAppVersion);
    return request;
}

QNetworkRequest imageRequest(const QUrl &url)
{
    // Image requests carry only the user agent; no token or device id goes to an image host.
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    return request;
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The timer measures silence, not total time: each header change and each download or upload
// progress restarts it. Example: with 4000 ms, a reply that sends a chunk every 3 s runs on, while
// one silent for 4 s is aborted and later reported as timed out.
void watchInactivity(QNetworkReply *reply, int ms)
{
    if (!reply || ms <= 0 || reply->isFinished())
        return;
    // Parented to the reply, the timer dies with it. The guard still covers the slot, since the
    // reply may already be finished when the timer fires.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(timer, &QTimer::timeout, reply, [guard]() {
        if (!guard || guard->isFinished())
            return;
        guard->setProperty(kTimedOutProperty, true);
        guard->abort();
    });
    auto restart = [timer]() { timer->start(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
}

// A negative bound sets no limit, and a bound of 0 refuses any body that has bytes.
void limitBody(QNetworkReply *reply, qint64 maxBytes)
{
    if (!reply || maxBytes < 0 || reply->isFinished())
        return;
    QPointer<QNetworkReply> guard(reply);
    auto refuse = [guard]() {
        if (!guard || guard->isFinished())
            return;
        guard->setProperty(kTooLargeProperty, true);
        guard->abort();
    };
    // The announced length ends it before a byte of the body is buffered.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [guard, maxBytes, refuse]() {
        // A missing Content-Length reads as 0 and never refuses here; the progress check below
        // still applies.
        if (guard && guard->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [maxBytes, refuse](qint64 received, qint64 total) {
                         // When the length is unknown, total is -1, so only the bytes received so
                         // far count.
                         if (received > maxBytes || total > maxBytes)
                             refuse();
                     });
}

void keepCredentialsAtOrigin(QNetworkRequest *request)
{
    // A request carrying a token or device id is only redirected within its own scheme, host and
    // port.
    if (request && (request->hasRawHeader("Authorization") || request->hasRawHeader("X-Device-Id")))
        request->setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::SameOriginRedirectPolicy);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // Scheme and host compare without case, and an absent port counts as 443 for https and 80 for
    // http. For example, an https URL with no port matches the same host with port 443. For any
    // other scheme an absent port stays -1 and must match exactly.
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    return a.isValid() && b.isValid() && scheme == b.scheme().toLower() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort) == b.port(defaultPort);
}

bool unableToConnect(QNetworkReply::NetworkError error)
{
    // These errors mean the service was never reached, as opposed to a reply that came back with
    // an error.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

bool Reply::unableToConnect() const
{
    return ServiceApi::unableToConnect(error);
}

QJsonDocument Reply::document() const
{
    // A body parsed earlier is reused; otherwise it is parsed again on each call. Invalid JSON
    // gives an empty document, whose object() is empty.
    return parsed ? *parsed : QJsonDocument::fromJson(body);
}

QJsonObject Reply::object() const
{
    return document().object();
}

Reply readReply(QNetworkReply *reply)
{
    Reply r;
    // A null reply gives a default Reply.
    if (!reply)
        return r;
    r.error = reply->error();
    r.errorString = reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status of 0 means no HTTP status was received, as when the connection failed before any
    // reply.
    r.httpStatus = status.isValid() ? status.toInt() : 0;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        r.contentLength = length.toLongLong();
    r.url = reply->url();
    r.contentEncoding = reply->rawHeader("Content-Encoding");
    if (reply->property(kTooLargeProperty).toBool()) {
        // Whatever arrived before the abort is dropped unread.
        refuseAsTooLarge(&r);
        reply->deleteLater();
        return r;
    }
    if (reply->isOpen())
        r.body = reply->readAll();
    // Qt ends a reply whose own transfer time-out ran out with "operation
    // canceled"; for the caller that is a service that could not be reached.
    const bool qtTimedOut = r.error == QNetworkReply::OperationCanceledError &&
                            reply->request().transferTimeout() > 0 &&
                            !reply->property(kAbortedProperty).toBool();
    // Either time-out, this one or Qt's, ends as TimeoutError with timedOut set, which
    // unableToConnect treats as the service not being reached. The body read so far is kept.
    if (reply->property(kTimedOutProperty).toBool() || qtTimedOut) {
        r.timedOut = true;
        r.error = QNetworkReply::TimeoutError;
        r.errorString = QStringLiteral("The service did not answer in time");
    }
    // The reply is deleted later rather than now, because the caller may still be inside one of
    // this reply's slots.
    reply->deleteLater();
    return r;
}

// tooLarge is set in addition to the error, so a caller can tell an oversize reply from
// refuseAsUnreadable, which gives the same error code.
void refuseAsTooLarge(Reply *reply)
{
    reply->tooLarge = true;
    reply->body.clear();
    reply->error = QNetworkReply::UnknownContentError;
    reply->errorString = QStringLiteral("The reply was larger than the client takes in");
}

// tooLarge stays unset, so the two refusals differ only in that flag and the message.
void refuseAsUnreadable(Reply *reply)
{
    reply->body.clear();
    reply->error = QNetworkReply::UnknownContentError;
    reply->errorString = QStringLiteral("The reply's content coding could not be read");
}

} // namespace ServiceApi
