/*
 * Runs a Discord sign-in with PKCE. startDiscordLogin opens a loopback QTcpServer, arms a wait
 * timer, creates a random verifier and state, and hands the authorize address to the URL opener.
 * onCallbackConnection and onCallbackReadyRead buffer each browser request, let DiscordCallback
 * parse it against m_state and answer it; the first complete request moves the phase to
 * Exchanging. After a short delay the code is posted to the token endpoint, the access token
 * fetches the user, and either the e-mail or a failure text is emitted. Every deferred step
 * captures m_attempt and does nothing once a start, cancel or the destructor has bumped it.
 */
#include "services/DiscordSignIn.h"

#include "services/DiscordCallback.h"
#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

// authorizeUrl inserts this into the query verbatim, unlike the client id and redirect URI, so it
// must already be valid query text.
const char DiscordSignIn::kScope[] = "identify+email";
// Raw HTTP response written straight to the callback socket; it has no Content-Length, so the
// browser reads the body until disconnectFromHost closes the socket.
const char DiscordSignIn::kBrowserAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body style='background:#0b0c0f;color:#e6e6e6;font-family:Segoe UI'>"
    "<h3>Login with Discord received. You can close this tab.</h3></body></html>";
// Sent instead of kBrowserAnswer when DiscordCallback reports TooLarge.
const char DiscordSignIn::kTooLargeAnswer[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nRequest too large.";
const char DiscordSignIn::kUserAgent[] = "QuorlixDesktop/1.0";

namespace {

const char kBufProperty[] = "buf";
const char kProcessedProperty[] = "processed";

// Draws each byte from the system generator; bounded(256) yields 0..255, so every byte value can
// occur. After base64Url, 32 bytes give a 43-character verifier and 16 bytes a 22-character state.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &b : bytes)
        b = char(random->bounded(256));
    return bytes;
}

QString invalidCodeText()
{
    return QStringLiteral("Invalid code received from Discord.");
}

} // namespace

// The client id and redirect URI are copied once here, so later configuration changes are not
// seen; setRedirectUri can still replace the URI. client is dereferenced, so it must not be null.
DiscordSignIn::DiscordSignIn(ServiceClient *client, UrlOpener openUrl, QObject *parent)
    : QObject(parent), m_client(client), m_openUrl(std::move(openUrl)),
      m_clientId(client->config().discordClientId()), m_redirectUri(client->config().discordRedirectUri())
{}

// Bumps m_attempt before aborting the pending reply, the same order start and cancel use, so no
// callback of the ended attempt reports.
DiscordSignIn::~DiscordSignIn()
{
    ++m_attempt;
    abortRequest();
}

// Returns serverPort rather than m_port, because m_port 0 lets the system choose the port; a
// closed or failed listener gives 0.
quint16 DiscordSignIn::listeningPort() const
{
    return m_listener && m_listener->isListening() ? m_listener->serverPort() : 0;
}

// QPointer entries turn null once a socket's deleteLater has run after its disconnect; those, and
// sockets already unconnected, are not counted.
int DiscordSignIn::openConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket> &socket : m_connections)
        open += socket && socket->state() != QAbstractSocket::UnconnectedState;
    return open;
}

// Uses the URL-safe alphabet with '-' and '_' and no '=' padding, the form both PKCE values are
// sent in.
QString DiscordSignIn::base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// S256 challenge: the SHA-256 digest of the verifier's UTF-8 bytes, base64url-encoded; a 32-byte
// digest always gives 43 characters.
QString DiscordSignIn::challengeFor(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

// Builds the query by hand. Only the client id and redirect URI are percent-encoded; challenge and
// state are base64url and already safe. The redirect URI is first made fully encoded, then
// percent-encoded as a value, so its ':' becomes %3A and any '%' becomes %25. An empty origin
// yields an empty QUrl, and StrictMode makes fromEncoded give an invalid URL instead of repairing
// stray characters.
QUrl DiscordSignIn::authorizeUrl(const QString &challenge, const QString &state) const
{
    const QString query =
        QStringLiteral("client_id=%1&code_challenge=%2&code_challenge_method=S256&redirect_uri=%3"
                       "&response_type=code&scope=%4&state=%5")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_clientId)), challenge,
                 QString::fromLatin1(QUrl::toPercentEncoding(m_redirectUri.toString(QUrl::FullyEncoded))),
                 QLatin1String(kScope), state);
    const QUrl base = m_client->config().discordUrl(QStringLiteral("/api/v10/oauth2/authorize"));
    if (base.isEmpty())
        return QUrl();
    return QUrl::fromEncoded(base.toEncoded() + '?' + query.toLatin1(), QUrl::StrictMode);
}

// Joins the pairs with '&' in the listed order, percent-encoding only the values. For example, a=1
// and b="x y" give "a=1&b=x%20y". The redirect URI uses the same FullyEncoded form as
// authorizeUrl, so both requests carry the same text.
QByteArray DiscordSignIn::tokenForm(const QString &code, const QString &verifier) const
{
    const QPair<const char *, QString> items[] = {
        {"client_id", m_clientId},
        {"grant_type", QStringLiteral("authorization_code")},
        {"code", code},
        {"redirect_uri", m_redirectUri.toString(QUrl::FullyEncoded)},
        {"code_verifier", verifier},
    };
    QByteArray form;
    for (const auto &item : items) {
        if (!form.isEmpty())
            form += '&';
        form += item.first;
        form += '=';
        form += QUrl::toPercentEncoding(item.second);
    }
    return form;
}

// Builds the multi-line failure text. It holds the translated heading, the network error unless
// there is none or it is UnknownNetworkError, and the code's first 10 characters plus "...". Then
// come the provider's error and error_description when present, the HTTP status, and at most 500
// bytes of the body.
QString DiscordSignIn::tokenFailureText(const ServiceApi::Reply &reply, const QString &code)
{
    const QJsonObject object = reply.object();
    QString text = QCoreApplication::translate("AuthPage", "ورود با دیسکورد ناموفق بود.\n");
    if (reply.error != QNetworkReply::NoError && reply.error != QNetworkReply::UnknownNetworkError)
        text += QStringLiteral("Network Error: %1 - %2\n").arg(int(reply.error)).arg(reply.errorString);
    text += QStringLiteral("OAuth Code: %1\n").arg(code.left(10) + QStringLiteral("..."));
    const QString error = ReplyBounds::text(object.value(QStringLiteral("error")));
    if (!error.isEmpty())
        text += QStringLiteral("Error: %1\n").arg(error);
    const QString description = ReplyBounds::text(object.value(QStringLiteral("error_description")));
    if (!description.isEmpty())
        text += QStringLiteral("Description: %1\n").arg(description);
    text += QStringLiteral("HTTP Status: %1\n").arg(reply.httpStatus);
    if (reply.body.isEmpty())
        text += QStringLiteral("\nNo response received from Discord");
    else
        text += QStringLiteral("\nRaw Response: %1").arg(QString::fromUtf8(reply.body.left(500)));
    return text;
}

// Restarting an active timer counts the new length from now, not from the attempt's start; an
// inactive timer only keeps the value for the next start.
void DiscordSignIn::setWaitTimeout(int ms)
{
    m_waitTimeoutMs = ms;
    if (m_waitTimer && m_waitTimer->isActive())
        m_waitTimer->start(ms);
}

void DiscordSignIn::startDiscordLogin()
{
    // A new start ends whatever the previous attempt still had running.
    ++m_attempt;
    abortRequest();
    closeConnections();
    dropListener();
    // Set before listen, so a failing listen still passes through fail, which sets Idle again.
    m_phase = Phase::Listening;

    m_listener = new QTcpServer(this);
    // Listens on IPv4 loopback only. On failure the timer is never started and no address is
    // produced.
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        qWarning().noquote() << "[Discord] listen on port" << m_port
                             << "failed:" << m_listener->errorString();
        fail(QStringLiteral("Unable to open port %1 for Discord login. Please check firewall/ports.")
                 .arg(m_port));
        return;
    }
    connect(m_listener.data(), &QTcpServer::newConnection, this, &DiscordSignIn::onCallbackConnection);
    const quint64 attempt = m_attempt;
    // Created once and reused by every later attempt. Nothing here stops it, so the handler checks
    // the phase: an expiry during Exchanging or Idle does nothing.
    if (!m_waitTimer) {
        m_waitTimer = new QTimer(this);
        m_waitTimer->setSingleShot(true);
        connect(m_waitTimer, &QTimer::timeout, this, [this] {
            if (m_phase != Phase::Listening)
                return;
            qWarning().noquote() << "[Discord] no browser came back within" << m_waitTimer->interval()
                                 << "ms; the sign-in ends";
            fail(QCoreApplication::translate("AuthPage", "Discord sign-in timed out. Please try again."));
        });
    }
    m_waitTimer->start(m_waitTimeoutMs);

    // A fresh pair for each attempt: the state goes to DiscordCallback::parse with every request,
    // and the verifier is sent only in the token form.
    m_verifier = base64Url(randomBytes(32));
    m_state = base64Url(randomBytes(16));
    const QUrl url = authorizeUrl(challengeFor(m_verifier), m_state);
    // Without an opener, the address is reported at once and waiting is never emitted, but the
    // listener and timer stay up so the address can be opened by hand.
    if (!m_openUrl) {
        qWarning().noquote() << "[Discord] no web browser took the sign-in address";
        emit browserNotOpened(url);
        return;
    }
    // Only this attempt, still waiting for the browser, shows its address.
    m_openUrl(url, this, [this, attempt, url] {
        if (attempt != m_attempt || m_phase != Phase::Listening)
            return;
        qWarning().noquote() << "[Discord] no web browser took the sign-in address";
        emit browserNotOpened(url);
    });
    emit waiting();
}

void DiscordSignIn::cancelDiscordLogin()
{
    ++m_attempt;
    abortRequest();
    closeListener();
    closeConnections();
    m_phase = Phase::Idle;
}

// Each accepted socket starts with an empty buffer and an unanswered flag, kept as dynamic
// properties. Null entries are pruned before the append so the list does not grow with deleted
// sockets. readyRead is bound to the accepting attempt, so data arriving after a new start or
// cancel is never parsed.
void DiscordSignIn::onCallbackConnection()
{
    QTcpServer *listener = qobject_cast<QTcpServer *>(sender());
    while (listener && listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        m_connections.removeIf([](const QPointer<QTcpSocket> &gone) { return gone.isNull(); });
        m_connections.append(socket);
        socket->setProperty(kBufProperty, QByteArray());
        socket->setProperty(kProcessedProperty, false);
        const quint64 attempt = m_attempt;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, attempt] {
            if (attempt == m_attempt)
                onCallbackReadyRead(socket);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void DiscordSignIn::onCallbackReadyRead(QTcpSocket *socket)
{
    // A socket that has already been answered only has its further input drained.
    if (socket->property(kProcessedProperty).toBool()) {
        socket->readAll();
        return;
    }
    QByteArray buf = socket->property(kBufProperty).toByteArray();
    // Caps the buffer at kMaxRequestBytes + 1 bytes in total: one byte past the limit is enough
    // for parse to report TooLarge. For example, with 100 bytes buffered, at most kMaxRequestBytes
    // - 99 more are read.
    buf += socket->read(DiscordCallback::kMaxRequestBytes + 1 - buf.size());
    socket->setProperty(kBufProperty, buf);

    const DiscordCallback::Result result = DiscordCallback::parse(buf, m_state);
    // The bytes stay in the property, and the next readyRead parses the longer buffer again.
    if (result.status == DiscordCallback::Status::Incomplete)
        return;
    const bool tooLarge = result.status == DiscordCallback::Status::TooLarge;
    // Unread bytes would turn the close into a reset that can swallow the answer.
    if (tooLarge)
        socket->readAll();
    // Every complete request gets an answer, including one with an empty code. disconnectFromHost
    // closes only after the pending answer is written.
    socket->write(tooLarge ? kTooLargeAnswer : kBrowserAnswer);
    socket->flush();
    socket->setProperty(kProcessedProperty, true);
    socket->disconnectFromHost();

    // The first request that completes decides the attempt; any other
    // browser's request is answered and otherwise ignored.
    if (m_phase != Phase::Listening)
        return;
    closeListener();
    if (result.code.isEmpty()) {
        fail(invalidCodeText());
        return;
    }
    // Exchanging is set at once, so a second request finds the phase changed and is only answered.
    // The exchange runs after m_answerDelayMs, 150 ms by default, and only if no start or cancel
    // came in between.
    m_phase = Phase::Exchanging;
    const quint64 attempt = m_attempt;
    const QString code = result.code;
    QTimer::singleShot(m_answerDelayMs, this, [this, attempt, code] {
        if (attempt == m_attempt)
            exchangeDiscordCode(code);
    });
}

void DiscordSignIn::exchangeDiscordCode(const QString &code)
{
#if QT_CONFIG(ssl)
    static bool tlsRaised = false;
    if (!tlsRaised) {
        // Once raised, the floor stays for every later connection of the process.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        QSslConfiguration::setDefaultConfiguration(tls);
        tlsRaised = true;
    }
#endif
    // HTTP/2 is turned off, redirects may not drop from https to http, and the transfer is aborted
    // after kTokenTimeoutMs without data.
    QNetworkRequest request(m_client->config().discordUrl(QStringLiteral("/api/v10/oauth2/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", kUserAgent);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTokenTimeoutMs);

    const quint64 attempt = m_attempt;
    // The QPointer guards against this object being gone when the reply arrives, and the attempt
    // check drops replies of ended attempts. m_reply is kept so abortRequest can cancel the
    // request.
    QPointer<DiscordSignIn> self(this);
    m_reply = m_client->post(request, tokenForm(code, m_verifier),
                             [self, attempt, code](const ServiceApi::Reply &reply) {
                                 if (self && attempt == self->m_attempt)
                                     self->onDiscordTokenReply(reply, code);
                             });
}

void DiscordSignIn::onDiscordTokenReply(const ServiceApi::Reply &reply, const QString &code)
{
    // The reply is finished, so it is forgotten and no later abortRequest touches it.
    m_reply = nullptr;
    // The token decides, not the status: an error status with a token goes on.
    const QString token = ReplyBounds::wholeText(reply.object().value(QStringLiteral("access_token")));
    if (token.isEmpty()) {
        qWarning().noquote() << "[Discord] token exchange failed, status" << reply.httpStatus;
        fail(tokenFailureText(reply, code));
        return;
    }
    // The code's job ends here; only the bearer token authorises the user request.
    QNetworkRequest request(m_client->config().discordUrl(QStringLiteral("/api/users/@me")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    const quint64 attempt = m_attempt;
    QPointer<DiscordSignIn> self(this);
    m_reply = m_client->get(request, [self, attempt](const ServiceApi::Reply &reply) {
        if (self && attempt == self->m_attempt)
            self->onDiscordUserReply(reply);
    });
}

void DiscordSignIn::onDiscordUserReply(const ServiceApi::Reply &reply)
{
    m_reply = nullptr;
    const QString email = ReplyBounds::wholeText(reply.object().value(QStringLiteral("email")));
    // Both an ok reply and a non-empty e-mail are required; any other reply fails with the same
    // text.
    if (!reply.ok() || email.isEmpty()) {
        fail(QStringLiteral("Discord email not accessible. Please enable the 'email' scope."));
        return;
    }
    // The phase goes Idle before the signal, so isRunning already reads false in its handlers.
    m_phase = Phase::Idle;
    closeConnections();
    emit emailReceived(email);
}

void DiscordSignIn::closeListener()
{
    // Closed only: its sockets are its children and still write their answers.
    if (m_listener)
        m_listener->close();
}

void DiscordSignIn::dropListener()
{
    // Only startDiscordLogin calls this. Setting the pointer to null makes listeningPort give 0
    // until the next listen.
    if (!m_listener)
        return;
    m_listener->close();
    m_listener->deleteLater();
    m_listener = nullptr;
}

void DiscordSignIn::closeConnections()
{
    // The list is taken out first, so m_connections is already empty whatever the aborts set off.
    const QList<QPointer<QTcpSocket>> connections = std::exchange(m_connections, {});
    for (const QPointer<QTcpSocket> &socket : connections) {
        // An answered one is already closing once its answer is out.
        if (socket && !socket->property(kProcessedProperty).toBool())
            socket->abort();
    }
}

void DiscordSignIn::abortRequest()
{
    // m_reply is cleared before the abort, so nothing running during it finds the reply still
    // recorded.
    if (QNetworkReply *reply = m_reply.data()) {
        m_reply = nullptr;
        ServiceApi::abortOnPurpose(reply);
    }
}

// The listener is only closed, not deleted. failed is emitted last, after Idle, so a handler can
// call startDiscordLogin at once.
void DiscordSignIn::fail(const QString &text)
{
    closeListener();
    closeConnections();
    m_phase = Phase::Idle;
    emit failed(text);
}
