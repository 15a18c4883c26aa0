/*
 * Sends requests through a network access manager and hands each finished reply to a handler. send
 * and sendAlone build an endpoint's request from credentials, while get, post and download take a
 * request as given; all of them end in track. track arms the inactivity watch and, for JSON
 * bodies, the size bound, then reads and releases the reply when it finishes. A small, unencoded
 * body goes straight to the handler; a compressed or large one is decoded and parsed on the
 * two-thread replyWorkers pool, and the handler then runs back on the client's thread. Every
 * request goes through keepCredentialsAtOrigin before it is sent.
 */
#include "services/ServiceClient.h"

#include "services/NetworkAccess.h"
#include "services/ReplyBounds.h"
#include "services/ReplyEncoding.h"

#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// A JSON request takes a compressed body, which is inflated here, off the
// GUI thread and within the bound.
QNetworkRequest acceptingCompressed(QNetworkRequest request)
{
    // The request is taken by value, so the caller's own request keeps its headers; download does
    // not call this, so a file is asked for as it is.
    request.setRawHeader("Accept-Encoding", ReplyEncoding::kAccepted);
    return request;
}

// A body as the worker thread leaves it for the handler.
struct PreparedBody
{
    // Stays AsIs until decode reports otherwise; document stays empty for TooLarge and Unreadable,
    // because the worker parses only AsIs or Inflated bodies.
    ReplyEncoding::Outcome outcome = ReplyEncoding::Outcome::AsIs;
    QByteArray body;
    QJsonDocument document;
};

} // namespace

// A pool of the client's own, created on first use and destroyed at exit by Q_GLOBAL_STATIC.
Q_GLOBAL_STATIC(QThreadPool, g_replyWorkers)

QThreadPool *ServiceClient::replyWorkers()
{
    // A function-local static is initialised once, even when several threads call first, so the
    // pool is sized before this function hands it out.
    static const bool sized = [] {
        g_replyWorkers()->setMaxThreadCount(2);
        return true;
    }();
    (void)sized;
    return g_replyWorkers();
}

ServiceClient::ServiceClient(QObject *parent)
    : ServiceClient(ServiceConfig::instance(), &ServiceApi::storedCredentials, parent)
{}

ServiceClient::ServiceClient(const ServiceConfig &config, CredentialsSource credentials, QObject *parent)
    : QObject(parent), m_config(config), m_credentials(std::move(credentials)),
      m_manager(NetworkAccess::createManager(this))
{}

QNetworkReply *ServiceClient::send(ServiceApi::Endpoint endpoint, Handler handler, const QJsonObject &body,
                                   const QUrlQuery &query)
{
    // Credentials are read fresh on each send, so a token stored after the client was built is
    // used. Without a source the token is empty, and buildRequest then refuses any endpoint that
    // needs one.
    const ServiceApi::Credentials credentials = m_credentials ? m_credentials() : ServiceApi::Credentials();
    return dispatch(m_manager, endpoint, credentials, std::move(handler), body, query);
}

QNetworkReply *ServiceClient::sendAlone(ServiceApi::Endpoint endpoint, const QString &token, Handler handler,
                                        const QJsonObject &body)
{
    ServiceApi::Credentials credentials = m_credentials ? m_credentials() : ServiceApi::Credentials();
    credentials.token = token;
    // One manager per call, parented to the client. The new cookie jar replaces the one it came
    // with, so cookies from other replies are not sent.
    QNetworkAccessManager *manager = NetworkAccess::createManager(this);
    manager->setCookieJar(new QNetworkCookieJar(manager));
    QNetworkReply *reply = dispatch(manager, endpoint, credentials, std::move(handler), body, {});
    // buildRequest refused the request: the manager is released at once, and no handler will run.
    if (!reply) {
        manager->deleteLater();
        return nullptr;
    }
    // Queued behind the handler's own connection, so the handler has run.
    connect(reply, &QNetworkReply::finished, manager, &QObject::deleteLater);
    return reply;
}

QNetworkReply *ServiceClient::dispatch(QNetworkAccessManager *manager, ServiceApi::Endpoint endpoint,
                                       const ServiceApi::Credentials &credentials, Handler handler,
                                       const QJsonObject &body, const QUrlQuery &query)
{
    const ServiceApi::EndpointInfo e = ServiceApi::info(endpoint);
    std::optional<QNetworkRequest> request = ServiceApi::buildRequest(endpoint, m_config, credentials, query);
    if (!request)
        return nullptr;
    // Applied before the method is chosen, so GET and POST alike keep the token and device id from
    // following a redirect to another host.
    ServiceApi::keepCredentialsAtOrigin(&*request);
    QNetworkReply *reply = nullptr;
    if (e.method == "POST")
        reply = manager->post(acceptingCompressed(*request), ServiceApi::compactJson(body));
    else
        reply = manager->get(acceptingCompressed(*request));
    // The shorter of the client's and the endpoint's time-out wins. For example, a client at 30000
    // and an endpoint at 10000 give 10000, while an endpoint value of 0 or less leaves the
    // client's value.
    int inactivity = m_inactivityTimeoutMs;
    if (e.inactivityTimeoutMs > 0 && e.inactivityTimeoutMs < inactivity)
        inactivity = e.inactivityTimeoutMs;
    return track(reply, inactivity, std::move(handler));
}

QNetworkReply *ServiceClient::get(const QNetworkRequest &request, Handler handler)
{
    QNetworkRequest sent = acceptingCompressed(request);
    ServiceApi::keepCredentialsAtOrigin(&sent);
    return track(m_manager->get(sent), m_inactivityTimeoutMs, std::move(handler));
}

QNetworkReply *ServiceClient::post(const QNetworkRequest &request, const QByteArray &body, Handler handler)
{
    QNetworkRequest sent = acceptingCompressed(request);
    ServiceApi::keepCredentialsAtOrigin(&sent);
    return track(m_manager->post(sent, body), m_inactivityTimeoutMs, std::move(handler));
}

QNetworkReply *ServiceClient::download(const QNetworkRequest &request, Handler handler)
{
    QNetworkRequest sent(request);
    ServiceApi::keepCredentialsAtOrigin(&sent);
    // Body::File means no body bound, no Accept-Encoding and no JSON parse, so the file arrives
    // exactly as the server sends it.
    return track(m_manager->get(sent), m_inactivityTimeoutMs, std::move(handler), Body::File);
}

QNetworkReply *ServiceClient::track(QNetworkReply *reply, int inactivityMs, Handler handler, Body kind)
{
    // Both guards are connected before the event loop can deliver any data, so a stalled or
    // oversized reply is aborted however early it happens.
    ServiceApi::watchInactivity(reply, inactivityMs);
    if (kind == Body::Json)
        ServiceApi::limitBody(reply, ReplyBounds::kMaxBodyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, kind, handler = std::move(handler)]() {
        // readReply copies the body out and schedules the reply for deletion; from here on, only
        // the Reply value is used.
        ServiceApi::Reply result = ServiceApi::readReply(reply);
        const bool encoded = kind == Body::Json && ReplyEncoding::isEncoded(result.contentEncoding);
        // Fast path: a file, or an unencoded body of at most kParseOffThreadBytes, reaches the
        // handler at once, and document() parses it when asked.
        if (!encoded && (kind == Body::File || result.body.size() <= ReplyBounds::kParseOffThreadBytes)) {
            if (handler)
                handler(result);
            return;
        }
        // A compressed body is inflated, and a large one parsed, on a worker
        // thread; the handler runs on this thread once it is done, unless
        // the client is gone by then.
        auto *watcher = new QFutureWatcher<PreparedBody>(this);
        // The body is moved out so that the result captured below does not carry it along; the
        // worker gets its own copy.
        const QByteArray body = std::exchange(result.body, QByteArray());
        connect(watcher, &QFutureWatcherBase::finished, this, [watcher, result, handler]() mutable {
            PreparedBody prepared = watcher->result();
            watcher->deleteLater();
            // TooLarge and Unreadable drop the body through ServiceApi. Otherwise the worker's
            // body, inflated or as it came, and its parse replace the originals, so document()
            // does not parse again.
            switch (prepared.outcome) {
            case ReplyEncoding::Outcome::TooLarge:
                ServiceApi::refuseAsTooLarge(&result);
                break;
            case ReplyEncoding::Outcome::Unreadable:
                ServiceApi::refuseAsUnreadable(&result);
                break;
            case ReplyEncoding::Outcome::AsIs:
            case ReplyEncoding::Outcome::Inflated:
                result.body = std::move(prepared.body);
                result.parsed = std::make_shared<const QJsonDocument>(std::move(prepared.document));
                break;
            }
            if (handler)
                handler(result);
        });
        const QByteArray encoding = result.contentEncoding;
        // The worker touches only its captured copies of the body and encoding, never the client
        // or the reply.
        watcher->setFuture(QtConcurrent::run(replyWorkers(), [body, encoding] {
            PreparedBody prepared;
            prepared.outcome =
                ReplyEncoding::decode(encoding, body, ReplyBounds::kMaxBodyBytes, &prepared.body);
            if (prepared.outcome == ReplyEncoding::Outcome::AsIs ||
                prepared.outcome == ReplyEncoding::Outcome::Inflated)
                prepared.document = QJsonDocument::fromJson(prepared.body);
            return prepared;
        }));
    });
    return reply;
}
