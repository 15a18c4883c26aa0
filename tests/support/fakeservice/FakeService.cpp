/*
 * Runs a local HTTP server that answers the account, catalogue, notification and OAuth routes from
 * built-in sample data, for tests and trials by hand. Every request reaches handle through the
 * server's missing-route handler and is recorded for later queries. It is then answered by a
 * scripted FakeReply keyed on method and path, or, failing that, by builtIn, which serves the
 * sample data and keeps one signed-in session. Replies that carry a fault (a hang, a drop, a
 * delay, a hold, or a cut or slowly streamed body) skip the responder: deliver and writeSized
 * write them straight to the socket. Session state can be kept in a file, so tokens from ended
 * sessions are still recognised after a restart.
 */
#include "support/fakeservice/FakeService.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

// Credentials of the single built-in account. loadSampleData copies them into m_account, and the
// login routes compare against that copy.
const char FakeService::kDemoEmail[] = "demo@quorlix.test";
const char FakeService::kDemoPassword[] = "demo-password";
const char FakeService::kDemoDiscordEmail[] = "discord-demo@quorlix.test";

// --- RecordedRequest ------------------------------------------------------

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    // Header names match without regard to case, so hasHeader("content-type") finds a Content-Type
    // header.
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Returns the value of the first matching header. An absent header and one sent empty both give an
// empty array, so use hasHeader to tell them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QJsonObject RecordedRequest::json() const
{
    // A body that is not JSON, or whose top level is an array, yields an empty object rather than
    // an error.
    return QJsonDocument::fromJson(body).object();
}

// --- FakeReply ------------------------------------------------------------

FakeReply FakeReply::json(const QJsonValue &value, int status)
{
    FakeReply r;
    r.status = status;
    // Objects and arrays are serialised directly. Any other value is wrapped in a one-element
    // array and the brackets are cut off, so 5 becomes "[5]" and then "5", and a string becomes
    // its quoted form.
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return r;
}

FakeReply FakeReply::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

FakeReply FakeReply::statusOnly(int status)
{
    FakeReply r;
    r.status = status;
    return r;
}

FakeReply FakeReply::hanging()
{
    FakeReply r;
    // In deliver, a hanging reply only parks the socket in m_hanging and writes nothing, so the
    // client gets no reply until it gives up or the destructor aborts the connection.
    r.hang = true;
    return r;
}

FakeReply FakeReply::dropped()
{
    FakeReply r;
    // deliver aborts the connection without writing a status line, so the client sees the
    // connection reset rather than an HTTP error.
    r.drop = true;
    return r;
}

FakeReply FakeReply::sized(qint64 bytes, const QByteArray &contentType)
{
    FakeReply r;
    // No body is stored. deliver announces this many bytes, and writeSized streams them as filler,
    // so a body of many megabytes costs no memory here.
    r.sizedBody = bytes;
    r.contentType = contentType;
    return r;
}

FakeReply FakeReply::shortBody(const QByteArray &body, qint64 bytesSent, const QByteArray &contentType)
{
    FakeReply r;
    r.body = body;
    // The head still announces the full body length, but deliver sends only bytesSent bytes and
    // then closes, so the body ends early. A bytesSent beyond the body's size sends all of it.
    r.cutAfter = bytesSent;
    r.contentType = contentType;
    return r;
}

// --- helpers --------------------------------------------------------------

static QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

static QByteArray reasonPhrase(int status)
{
    // Any status not listed still gets a well-formed status line, with the generic phrase
    // "Status".
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

static QByteArray headBlock(int status, const QByteArray &contentType, qint64 length,
                            const HttpHeaders &extra)
{
    // Builds the raw head that deliver writes to the socket itself. Content-Length is always
    // present, even when it is 0, and gives the announced length, which for cut or stalled replies
    // can exceed what is actually sent. Extra headers follow in their given order.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &h : extra)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    return head;
}

static QString scriptKey(const QByteArray &method, const QString &path)
{
    // Upper-casing the method lets script("get", ...) and a recorded GET share a key. Only the
    // path is used, so a script applies whatever the query string is.
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

static QByteArray methodName(const QHttpServerRequest &request)
{
    // Methods outside this list become "UNKNOWN". No built-in route accepts that, so such requests
    // get the 404 answer unless a script covers them.
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

// A small picture whose colour follows its path, so covers tell apart.
static QByteArray generatedPng(const QString &path)
{
    // The first three digest bytes give the fill colour, so one path always yields the same colour
    // and different covers usually differ.
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5);
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(quint8(digest[0]), quint8(digest[1]), quint8(digest[2])));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// --- FakeService ----------------------------------------------------------

FakeService::FakeService(QObject *parent) : QObject(parent), m_server(std::make_unique<QHttpServer>())
{
    // No routes are registered, so every request lands in this handler and therefore in handle,
    // which does its own routing.
    m_server->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
    // The sample data is in place before listen is called, so the very first request already finds
    // the account, servers and games.
    loadSampleData();
}

FakeService::~FakeService()
{
    // Sockets parked by hanging or stalled replies, and requests still held, are aborted so their
    // clients see the connection end. Entries whose socket is already gone are null through
    // QPointer and are skipped.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_hanging)) {
        if (socket)
            socket->abort();
    }
    for (const auto &held : std::as_const(m_held)) {
        if (held.first)
            held.first->abort();
    }
}

bool FakeService::listen(const QHostAddress &address, quint16 port)
{
    // The fake never serves anything but this machine.
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    const bool loopback = v4 ? (ip >> 24) == 127 : address == QHostAddress(QHostAddress::LocalHostIPv6);
    if (!loopback)
        return false;
    // QHttpServer::listen returns the port actually bound, or 0 on failure. Asking for port 0
    // therefore leaves the chosen port in m_port for origin to use.
    m_port = m_server->listen(address, port);
    if (m_port != 0)
        m_address = address;
    return m_port != 0;
}

QUrl FakeService::origin() const
{
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + m_address.toString() + QLatin1Char(']')
                             : m_address.toString();
    return QUrl(QStringLiteral("http://%1:%2").arg(host).arg(m_port));
}

QUrl FakeService::url(const QString &pathAndQuery) const
{
    // pathAndQuery is appended as plain text to an origin that has no trailing slash, so it must
    // begin with a slash, as in "/api/games?x=1".
    return QUrl(origin().toString() + pathAndQuery);
}

void FakeService::script(const QByteArray &method, const QString &path, const FakeReply &reply)
{
    // A later script for the same method and path replaces the earlier one.
    m_scripts.insert(scriptKey(method, path), reply);
}

void FakeService::clearScript(const QByteArray &method, const QString &path)
{
    m_scripts.remove(scriptKey(method, path));
}

void FakeService::clearScripts()
{
    m_scripts.clear();
}

int FakeService::releaseHeld()
{
    // The list is taken and emptied first, so m_held is empty afterwards. The returned count
    // includes requests whose socket has since closed; deliver skips those.
    const auto held = std::exchange(m_held, {});
    for (const auto &entry : held)
        deliver(entry.first, entry.second);
    return int(held.size());
}

QList<RecordedRequest> FakeService::requests(const QString &path) const
{
    QList<RecordedRequest> out;
    // The path must match exactly, and the query string is not compared, so requests to
    // /api/notifications with scope=public and with scope=personal are both returned.
    for (const RecordedRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int FakeService::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

RecordedRequest FakeService::lastRequest(const QString &path) const
{
    // Searches from the newest request. When nothing matches, it returns a default
    // RecordedRequest, recognisable by its empty path.
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->path == path)
            return *it;
    }
    return RecordedRequest();
}

void FakeService::setUpload(const QString &path, const QByteArray &bytes, const QByteArray &contentType)
{
    // Registered bytes take precedence over the generated PNG for the same path. They are served
    // only for paths under /uploads/, and only when no script covers the request.
    m_uploads.insert(path, {bytes, contentType});
}

QByteArray FakeService::paddedPicture(qint64 bytes)
{
    // Builds a valid 16×16 PNG followed by zero bytes up to the requested size, so the image still
    // decodes while its byte count is large. When bytes is smaller than the PNG itself, the PNG is
    // returned unpadded.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    buffer.close();
    if (out.size() < bytes)
        out.append(QByteArray(bytes - out.size(), '\0'));
    return out;
}

QByteArray FakeService::picturePixels(const QSize &size)
{
    // A blank one-bit image of the given pixel size, encoded as PNG. Its pixel dimensions can be
    // large while its byte count stays small.
    QImage image(size, QImage::Format_Mono);
    image.fill(0);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

void FakeService::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // Each request is recorded and announced before it is answered, so even hung, dropped or held
    // requests show up in requests().
    RecordedRequest recorded;
    recorded.method = methodName(request);
    recorded.path = request.url().path();
    recorded.query = QUrlQuery(request.url());
    recorded.headers = request.headers();
    recorded.body = request.body();
    m_requests.append(recorded);
    emit requestReceived(recorded);

    FakeReply reply;
    const QString key = scriptKey(recorded.method, recorded.path);
    // Scripts take precedence over the built-in routes. A positive times counts down: with times
    // 2, the first two matching requests get the script and the third reaches builtIn. A times of
    // 0 or below keeps the script until it is cleared.
    auto scripted = m_scripts.find(key);
    if (scripted != m_scripts.end()) {
        reply = scripted.value();
        if (scripted->times > 0 && --scripted->times == 0)
            m_scripts.erase(scripted);
    } else {
        const Answer answer = builtIn(recorded);
        reply.status = answer.status;
        reply.body = answer.body;
        reply.contentType = answer.contentType;
        reply.headers = answer.headers;
    }

    // A reply with none of the fault options set goes through the responder and finishes as a
    // normal QHttpServer response. Any fault option sends the reply down the raw-socket path
    // below.
    const bool plain = !reply.hang && !reply.held && !reply.drop && reply.delayMs <= 0 &&
                       reply.sizedBody < 0 && reply.stallAfter < 0 && reply.cutAfter < 0;
    if (plain) {
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        if (!reply.contentType.isEmpty())
            responder.writeHeader("Content-Type", reply.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        for (const auto &h : std::as_const(reply.headers))
            responder.writeHeader(h.first, h.second);
        responder.writeBody(reply.body);
        return;
    }
    // Faults are written straight to the connection, at the time the script asks.
    QPointer<QTcpSocket> socket(responder.socket());
    // Held replies wait in m_held until releaseHeld, stored with held cleared. releaseHeld calls
    // deliver directly, so a delayMs on a held reply is not applied on release.
    if (reply.held) {
        FakeReply answer = reply;
        answer.held = false;
        m_held.append({socket, answer});
        return;
    }
    if (reply.delayMs > 0) {
        // The timer is tied to this service's lifetime as its context object. The socket is
        // checked again when the timer fires, because the client may have gone in the meantime.
        QTimer::singleShot(reply.delayMs, this, [this, socket, reply]() {
            if (socket)
                deliver(socket, reply);
        });
        return;
    }
    deliver(socket, reply);
}

void FakeService::deliver(QTcpSocket *socket, const FakeReply &reply)
{
    // The options are checked in a fixed order: drop, then hang, then cutAfter, then sized or
    // stalled bodies, and the first one set decides. A reply that gets past all of them carried
    // only a delay or a hold, and is written whole in one go at the end.
    if (!socket)
        return;
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (reply.hang) {
        m_hanging.append(socket);
        return;
    }
    if (reply.cutAfter >= 0) {
        // Example: a 100-byte body with cutAfter 40 announces Content-Length 100, sends the first
        // 40 bytes and closes. With sizedBody 1,000,000 and cutAfter 1,000, it sends 1,000 filler
        // bytes. disconnectFromHost lets the pending bytes flush before the close, which abort
        // would not.
        const qint64 total = reply.sizedBody >= 0 ? reply.sizedBody : reply.body.size();
        const qint64 sent = std::min(total, reply.cutAfter);
        socket->write(headBlock(reply.status, reply.contentType, total, reply.headers));
        socket->write(reply.sizedBody >= 0 ? QByteArray(int(sent), 'q') : reply.body.left(sent));
        socket->disconnectFromHost();
        return;
    }
    if (reply.sizedBody >= 0 || reply.stallAfter >= 0) {
        const qint64 total = reply.sizedBody >= 0 ? reply.sizedBody : reply.body.size();
        socket->write(headBlock(reply.status, reply.contentType, total, reply.headers));
        qint64 toSend = total;
        // Example: sizedBody 10,000 with stallAfter 4,000 announces 10,000 bytes, sends 4,000 and
        // then goes quiet. The socket is parked in m_hanging so that the destructor can abort it.
        if (reply.stallAfter >= 0) {
            toSend = std::min(total, reply.stallAfter);
            m_hanging.append(socket);
        }
        // A stalled reply with a real body sends its leading bytes in one write. Sized bodies go
        // to writeSized to be streamed.
        if (reply.sizedBody < 0) {
            socket->write(reply.body.left(toSend));
            return;
        }
        writeSized(socket, toSend, reply);
        return;
    }
    socket->write(headBlock(reply.status, reply.contentType, reply.body.size(), reply.headers) + reply.body);
}

void FakeService::writeSized(QPointer<QTcpSocket> socket, qint64 remaining, const FakeReply &reply)
{
    // A chunkSize below 1 is treated as 1, so every pass writes at least one byte.
    const qint64 chunk = std::max(1, reply.chunkSize);
    // Paced mode writes one chunk per interval. With 2,500 bytes remaining, chunkSize 1,000 and
    // chunkIntervalMs 50, it writes 1,000 bytes now, 1,000 after 50 ms and 500 after 100 ms, then
    // stops.
    if (reply.chunkIntervalMs > 0) {
        if (!socket || remaining <= 0)
            return;
        const qint64 n = std::min(remaining, chunk);
        socket->write(QByteArray(int(n), 'q'));
        remaining -= n;
        if (remaining > 0)
            QTimer::singleShot(reply.chunkIntervalMs, this,
                               [this, socket, remaining, reply]() { writeSized(socket, remaining, reply); });
        return;
    }
    // Streamed as a server would: no more than a window ahead of what the
    // connection took, so a body of many megabytes is never held whole, and
    // a client that hangs up after the head stops it.
    constexpr qint64 kWindow = 256 * 1024;
    // One filler block is allocated and reused for every write in this pass.
    const QByteArray block(int(std::min(remaining, chunk)), 'q');
    // Example: with a 64 KiB block, four writes reach the 256 KiB window, and the loop stops until
    // the socket reports bytes written.
    while (socket && socket->state() == QAbstractSocket::ConnectedState && remaining > 0 &&
           socket->bytesToWrite() < kWindow) {
        const qint64 n = std::min<qint64>(remaining, block.size());
        socket->write(block.constData(), n);
        remaining -= n;
    }
    // The single-shot connection resumes with the new remaining count on the next bytesWritten and
    // removes itself, so only one resumption is pending at a time. A socket that is no longer
    // connected ends the stream.
    if (socket && socket->state() == QAbstractSocket::ConnectedState && remaining > 0)
        connect(
            socket, &QTcpSocket::bytesWritten, this,
            [this, socket, remaining, reply]() { writeSized(socket, remaining, reply); },
            Qt::SingleShotConnection);
}

// --- the built-in service -------------------------------------------------

QJsonObject FakeService::userObject() const
{
    // The user record shared by the sign-in and validate replies.
    return QJsonObject{{QStringLiteral("id"), m_account.id},
                       {QStringLiteral("email"), m_account.email},
                       {QStringLiteral("first_name"), m_account.firstName}};
}

void FakeService::newSession()
{
    // The previous token moves to the expired list, so a client still using it is told its session
    // expired rather than that it is unauthorized.
    if (!m_token.isEmpty())
        m_expiredTokens.append(m_token);
    // The counter keeps session ids distinct: the fourth session is session-4, and its token is
    // demo-token-4 followed by twelve hex digits of a SHA-1 over the current time plus the
    // counter.
    ++m_sessionCounter;
    m_token = QStringLiteral("demo-token-%1-%2")
                  .arg(m_sessionCounter)
                  .arg(QString::fromLatin1(
                      QCryptographicHash::hash(
                          QByteArray::number(QDateTime::currentMSecsSinceEpoch() + m_sessionCounter),
                          QCryptographicHash::Sha1)
                          .toHex()
                          .left(12)));
    m_sessionId = QStringLiteral("session-%1").arg(m_sessionCounter);
    // Every new session is written to the session file, when one is set.
    saveSessions();
}

void FakeService::startSessionElsewhere()
{
    // Acts as a sign-in on another device: the client's current token becomes expired, so its next
    // heartbeat gets the "Session expired" reply.
    newSession();
}

namespace {

// Ended sessions a stored file remembers (their heartbeats then get "Session
// expired" rather than "Unauthorized"): enough for any trial by hand.
constexpr int kStoredExpiredTokens = 32;

} // namespace

bool FakeService::setSessionFile(const QString &path, QString *error)
{
    // The path is kept even when loading fails, so later saves overwrite an unreadable or invalid
    // file.
    m_sessionFile = path;
    QFile file(path);
    // A missing file is not an error. The in-memory session stays as it is and is written out at
    // the next new session.
    if (!file.exists())
        return true;
    QJsonParseError parse{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &parse) : QJsonDocument();
    const QJsonObject stored = document.object();
    const int counter = stored.value(QStringLiteral("counter")).toInt(-1);
    const QString token = stored.value(QStringLiteral("token")).toString();
    const QString sessionId = stored.value(QStringLiteral("session_id")).toString();
    // A stored file must hold a JSON object with a non-negative counter, and token and session_id
    // must be both set or both empty. Otherwise nothing is loaded.
    if (!document.isObject() || counter < 0 || token.isEmpty() != sessionId.isEmpty()) {
        if (error)
            *error = file.error() != QFileDevice::NoError      ? file.errorString()
                     : parse.error != QJsonParseError::NoError ? parse.errorString()
                                                               : QStringLiteral("not a sessions file");
        return false;
    }
    m_sessionCounter = counter;
    m_token = token;
    m_sessionId = sessionId;
    // Expired tokens from the file replace those in memory; empty and non-string entries are
    // dropped.
    m_expiredTokens.clear();
    for (const QJsonValue &expired : stored.value(QStringLiteral("expired")).toArray()) {
        if (!expired.toString().isEmpty())
            m_expiredTokens.append(expired.toString());
    }
    return true;
}

void FakeService::saveSessions() const
{
    // Without a session file, sessions live only in memory.
    if (m_sessionFile.isEmpty())
        return;
    QJsonArray expired;
    // Only the newest 32 expired tokens are written: with 40 in memory, mid(8) keeps the last 32.
    for (const QString &token :
         m_expiredTokens.mid(qMax(0, int(m_expiredTokens.size()) - kStoredExpiredTokens)))
        expired.append(token);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // leaves the previous file intact. Failures only produce a warning.
    QSaveFile file(m_sessionFile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(compact(QJsonObject{{QStringLiteral("counter"), m_sessionCounter},
                                       {QStringLiteral("token"), m_token},
                                       {QStringLiteral("session_id"), m_sessionId},
                                       {QStringLiteral("expired"), expired}})) < 0 ||
        !file.commit())
        qWarning().noquote() << "fake service: cannot store the sessions in" << m_sessionFile
                             << file.errorString();
}

bool FakeService::bearerIsCurrent(const RecordedRequest &request) const
{
    // Requires exactly "Bearer " plus the current token. Before any sign-in the token is empty, so
    // every request fails, even one that sends a bare "Bearer ".
    const QByteArray auth = request.header("Authorization");
    return !m_token.isEmpty() && auth == "Bearer " + m_token.toUtf8();
}

FakeService::Answer FakeService::builtIn(const RecordedRequest &r)
{
    // Routes on the exact method and path, with the query excluded. The json helper sets both
    // status and body, while routes that set only the body keep the status Answer starts with.
    Answer a;
    auto json = [&a](const QJsonObject &o, int status = 200) {
        a.status = status;
        a.body = compact(o);
    };
    auto unauthorized = [&]() {
        json({{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Unauthorized")}},
             401);
    };
    auto signedIn = [&]() {
        newSession();
        json({{QStringLiteral("success"), true},
              {QStringLiteral("token"), m_token},
              {QStringLiteral("session_id"), m_sessionId},
              {QStringLiteral("user"), userObject()}});
    };
    const QString &p = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";

    // The email matches without regard to case and the password must match exactly. Success starts
    // a new session, which expires any previous token.
    if (post && p == QLatin1String("/api/auth/user-login")) {
        const QJsonObject body = r.json();
        if (body.value(QStringLiteral("email")).toString().compare(m_account.email, Qt::CaseInsensitive) ==
                0 &&
            body.value(QStringLiteral("password")).toString() == m_account.password)
            signedIn();
        else
            json({{QStringLiteral("success"), false},
                  {QStringLiteral("message"), QStringLiteral("Invalid email or password")}},
                 401);
    } else if (post && p == QLatin1String("/api/auth/discord/login")) {
        // This route asks for no password. An email equal to either the linked email or the
        // primary account email signs in, and any other email gets 404.
        const QString email = r.json().value(QStringLiteral("email")).toString();
        if (!email.isEmpty() && (email.compare(m_account.discordEmail, Qt::CaseInsensitive) == 0 ||
                                 email.compare(m_account.email, Qt::CaseInsensitive) == 0))
            signedIn();
        else
            json({{QStringLiteral("success"), false},
                  {QStringLiteral("message"), QStringLiteral("No account")}},
                 404);
    } else if (get && p == QLatin1String("/api/auth/validate")) {
        if (bearerIsCurrent(r))
            json({{QStringLiteral("success"), true},
                  {QStringLiteral("session_id"), m_sessionId},
                  {QStringLiteral("user"), userObject()}});
        else
            unauthorized();
    } else if (post && p == QLatin1String("/api/auth/heartbeat")) {
        const QByteArray auth = r.header("Authorization");
        const QString sent = r.json().value(QStringLiteral("session_id")).toString();
        // Three outcomes. The current token with a matching or absent session_id gets success. A
        // token from the expired list, or the current token with a different session_id, gets 401
        // "Session expired". Anything else, such as no header or an unknown token, gets 401
        // "Unauthorized". auth.mid(7) drops the "Bearer " prefix.
        const bool expiredToken =
            auth.startsWith("Bearer ") && m_expiredTokens.contains(QString::fromUtf8(auth.mid(7)));
        if (bearerIsCurrent(r) && (sent.isEmpty() || sent == m_sessionId))
            json({{QStringLiteral("success"), true}});
        else if (expiredToken || bearerIsCurrent(r))
            json({{QStringLiteral("error"), QStringLiteral("Session expired")},
                  {QStringLiteral("reason"), QStringLiteral("Signed in on another device")}},
                 401);
        else
            unauthorized();
    } else if (get && p == QLatin1String("/api/app-updates")) {
        // The single latest release is wrapped in a one-element array.
        json({{QStringLiteral("success"), true}, {QStringLiteral("data"), QJsonArray{m_latestRelease}}});
    } else if (get && p == QLatin1String("/api/app-version/validate")) {
        json(m_versionVerdict);
    } else if (get && p == QLatin1String("/api/promo/evaluate")) {
        if (bearerIsCurrent(r))
            json(m_promo);
        else
            unauthorized();
    } else if (post && p == QLatin1String("/api/promo/event")) {
        if (bearerIsCurrent(r)) {
            // Event names are only collected in m_promoEvents; the reply does not depend on them.
            m_promoEvents.append(r.json().value(QStringLiteral("event_name")).toString());
            json({{QStringLiteral("ok"), true}});
        } else {
            unauthorized();
        }
    } else if (post && p == QLatin1String("/api/promo/link/create")) {
        if (bearerIsCurrent(r))
            json({{QStringLiteral("ok"), true},
                  {QStringLiteral("url"), url(QStringLiteral("/pricing?ref=demo")).toString()}});
        else
            unauthorized();
    } else if (get && p == QLatin1String("/api/games")) {
        json({{QStringLiteral("data"), m_games}});
    } else if (get && p == QLatin1String("/api/servers")) {
        // The servers list is served unfiltered, including entries whose status is not active.
        json({{QStringLiteral("servers"), m_servers}});
    } else if (get && p == QLatin1String("/api/notifications")) {
        if (!bearerIsCurrent(r)) {
            unauthorized();
        } else {
            // An unknown or missing scope yields an empty list, answered with an empty items array
            // rather than an error.
            const QJsonArray all = m_notifications.value(r.query.queryItemValue(QStringLiteral("scope")));
            bool ok = false;
            int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
            // limit falls back to 20 when it is absent, not a number, or negative. A limit of 0
            // returns no items.
            if (!ok || limit < 0)
                limit = 20;
            QJsonArray items;
            for (int i = 0; i < all.size() && i < limit; ++i) {
                QJsonObject item = all.at(i).toObject();
                // The read state is applied only to the copy in the reply; the stored sample items
                // keep their original unread flag.
                if (m_readIds.contains(item.value(QStringLiteral("id")).toString()))
                    item.insert(QStringLiteral("unread"), false);
                items.append(item);
            }
            json({{QStringLiteral("items"), items}});
        }
    } else if (post && p == QLatin1String("/api/notifications/mark-read")) {
        if (bearerIsCurrent(r)) {
            // Ids already marked are not added twice. The reply is success even for ids that match
            // no notification.
            for (const QJsonValue &id : r.json().value(QStringLiteral("ids")).toArray()) {
                if (!m_readIds.contains(id.toString()))
                    m_readIds.append(id.toString());
            }
            json({{QStringLiteral("success"), true}});
        } else {
            unauthorized();
        }
    } else if (get && p == QLatin1String("/json/")) {
        json(m_geo);
    } else if (post && p == QLatin1String("/api/v10/oauth2/token")) {
        // The token request is form-encoded, so the body is parsed as a query string. Both code
        // and code_verifier must be non-empty.
        const QUrlQuery form(QString::fromUtf8(r.body));
        const QString code = form.queryItemValue(QStringLiteral("code"));
        if (code.isEmpty() || form.queryItemValue(QStringLiteral("code_verifier")).isEmpty())
            json({{QStringLiteral("error"), QStringLiteral("invalid_grant")},
                  {QStringLiteral("error_description"), QStringLiteral("Invalid \"code\" in request.")}},
                 400);
        else
            json({{QStringLiteral("access_token"), QStringLiteral("discord-access-") + code},
                  {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                  {QStringLiteral("expires_in"), 604800},
                  {QStringLiteral("scope"), QStringLiteral("identify email")}});
    } else if (get && p == QLatin1String("/api/users/@me")) {
        // The access token issued by the token route is the code behind a fixed prefix, and this
        // route accepts any bearer token that carries that prefix.
        if (r.header("Authorization").startsWith("Bearer discord-access-"))
            json({{QStringLiteral("id"), QStringLiteral("100000000000000001")},
                  {QStringLiteral("username"), QStringLiteral("demo")},
                  {QStringLiteral("email"), m_account.discordEmail}});
        else
            json({{QStringLiteral("message"), QStringLiteral("401: Unauthorized")},
                  {QStringLiteral("code"), 0}},
                 401);
    } else if (get && p == QLatin1String("/api/v10/oauth2/authorize")) {
        // The provider sends the browser to the redirect URI with a code ...
        QUrl target(r.query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        // Any query already on redirect_uri is replaced by code and the echoed state, and the code
        // is always demo-code.
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("code"), QStringLiteral("demo-code"));
        q.addQueryItem(QStringLiteral("state"), r.query.queryItemValue(QStringLiteral("state")));
        target.setQuery(q);
        a.status = 302;
        a.contentType = "text/plain";
        a.headers.append({"Location", target.toEncoded()});
    } else if (get && p == QLatin1String("/callback")) {
        // ... and the service's callback page hands the code to the client's listener.
        a.status = 302;
        a.contentType = "text/plain";
        QUrl listener(QStringLiteral("http://127.0.0.1/callback"));
        listener.setPort(m_discordListenerPort);
        QByteArray query = "code=" + QUrl::toPercentEncoding(
                                         r.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
        if (r.query.hasQueryItem(QStringLiteral("state")))
            query += "&state=" + QUrl::toPercentEncoding(
                                     r.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
        a.headers.append({"Location", listener.toEncoded() + '?' + query});
    } else if (get && p.startsWith(QLatin1String("/uploads/"))) {
        // A registered upload wins. Otherwise .png and .jpg paths get a generated PNG, served as
        // image/png for both, and any other path gets 404.
        const auto upload = m_uploads.constFind(p);
        if (upload != m_uploads.constEnd()) {
            a.body = upload->first;
            a.contentType = upload->second;
        } else if (p.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ||
                   p.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)) {
            a.body = generatedPng(p);
            a.contentType = "image/png";
        } else {
            json({{QStringLiteral("error"), QStringLiteral("Not found")}}, 404);
        }
    } else if (get && (p == QLatin1String("/pricing") || p == QLatin1String("/register") ||
                       p == QLatin1String("/password/reset"))) {
        // The path is HTML-escaped before it is placed in the page.
        a.contentType = "text/html; charset=utf-8";
        a.body = "<html><body><h3>Quorlix development service</h3><p>" + p.toHtmlEscaped().toUtf8() +
                 "</p></body></html>";
    } else {
        // Any other method or path gets a JSON 404.
        json({{QStringLiteral("error"), QStringLiteral("Not found")}}, 404);
    }
    return a;
}

// --- sample data ----------------------------------------------------------

QJsonArray FakeService::sampleServers()
{
    struct Relay
    {
        const char *id, *name, *ip, *region, *country, *code, *city;
        int port;
        const char *status;
    };
    // Six relays on distinct loopback addresses, all on port 50000; the last one is in maintenance
    // rather than active.
    const Relay relays[] = {
        {"eu-fra-1", "Frankfurt 1", "127.0.0.11", "Europe", "Germany", "DE", "Frankfurt", 50000, "active"},
        {"eu-ams-1", "Amsterdam 1", "127.0.0.12", "Europe", "Netherlands", "NL", "Amsterdam", 50000,
         "active"},
        {"eu-par-1", "Paris 1", "127.0.0.13", "Europe", "France", "FR", "Paris", 50000, "active"},
        {"me-dxb-1", "Dubai 1", "127.0.0.21", "Middle East", "United Arab Emirates", "AE", "Dubai", 50000,
         "active"},
        {"as-ist-1", "Istanbul 1", "127.0.0.22", "Asia", "Turkey", "TR", "Istanbul", 50000, "active"},
        {"eu-lon-1", "London 1", "127.0.0.14", "Europe", "United Kingdom", "GB", "London", 50000,
         "maintenance"},
    };
    QJsonArray out;
    for (const Relay &r : relays) {
        // The hostname is the id followed by a fixed relay domain. The flag path comes from the
        // lower-cased country code, so DE becomes /uploads/flags/de.png, which the uploads route
        // answers with a generated PNG unless one is registered.
        out.append(QJsonObject{
            {QStringLiteral("id"), QLatin1String(r.id)},
            {QStringLiteral("name"), QLatin1String(r.name)},
            {QStringLiteral("hostname"), QStringLiteral("%1.relay.quorlix.test").arg(QLatin1String(r.id))},
            {QStringLiteral("ip_address"), QLatin1String(r.ip)},
            {QStringLiteral("port"), r.port},
            {QStringLiteral("region"), QLatin1String(r.region)},
            {QStringLiteral("country"), QLatin1String(r.country)},
            {QStringLiteral("country_code"), QLatin1String(r.code)},
            {QStringLiteral("city"), QLatin1String(r.city)},
            {QStringLiteral("flag"),
             QStringLiteral("/uploads/flags/%1.png").arg(QString::fromLatin1(r.code).toLower())},
            {QStringLiteral("provider"), QStringLiteral("Loopback Hosting")},
            {QStringLiteral("status"), QLatin1String(r.status)},
            {QStringLiteral("capacity_mbps"), 1000},
            {QStringLiteral("active_connections"), 12},
            {QStringLiteral("max_connections"), 500},
            {QStringLiteral("created_at"), QStringLiteral("2026-01-05T10:00:00Z")},
            {QStringLiteral("updated_at"), QStringLiteral("2026-11-20T08:30:00Z")},
        });
    }
    return out;
}

QJsonArray FakeService::sampleGames()
{
    // Builds one game record. free sets three fields together: is_free_effective, a "promo"
    // free_source and seven days left. A game that is not free gets an empty source and zero days.
    auto game = [](const char *id, const char *name, const char *category, const char *type, QJsonArray udp,
                   QJsonArray tcp, QJsonArray domains, QJsonArray profiles, bool free) {
        const QString slug = QString::fromLatin1(id);
        return QJsonObject{
            {QStringLiteral("id"), slug},
            {QStringLiteral("title"), QLatin1String(name)},
            {QStringLiteral("name"), QLatin1String(name)},
            {QStringLiteral("description"), QStringLiteral("Sample title of the development service.")},
            {QStringLiteral("category"), QLatin1String(category)},
            {QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("tags"), QJsonArray{QStringLiteral("sample"), QLatin1String(type)}},
            {QStringLiteral("executable"), slug + QStringLiteral(".exe")},
            {QStringLiteral("coverImage"), QStringLiteral("/uploads/covers/%1.png").arg(slug)},
            {QStringLiteral("logo"), QStringLiteral("/uploads/logos/%1.png").arg(slug)},
            {QStringLiteral("udp_ports"), udp},
            {QStringLiteral("tcp_ports"), tcp},
            {QStringLiteral("domains"), domains},
            {QStringLiteral("profiles"), profiles},
            {QStringLiteral("is_free_effective"), free},
            {QStringLiteral("free_source"), free ? QStringLiteral("promo") : QString()},
            {QStringLiteral("free_days_left"), free ? 7 : 0},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("created_at"), QStringLiteral("2026-02-01T12:00:00")},
            {QStringLiteral("updated_at"), QStringLiteral("2026-11-01T12:00:00")},
        };
    };
    // Two profiles, each with its own ports and domain, attached to the first game below.
    const QJsonObject steam{{QStringLiteral("id"), QStringLiteral("steam")},
                            {QStringLiteral("title"), QStringLiteral("Steam Launcher")},
                            {QStringLiteral("udp_ports"), QJsonArray{QStringLiteral("27000-27100")}},
                            {QStringLiteral("tcp_ports"), QJsonArray{27015}},
                            {QStringLiteral("domains"), QJsonArray{QStringLiteral("steam.example.test")}}};
    const QJsonObject voice{{QStringLiteral("id"), QStringLiteral("voice")},
                            {QStringLiteral("title"), QStringLiteral("Voice Chat")},
                            {QStringLiteral("udp_ports"), QJsonArray{QStringLiteral("50000-50100")}},
                            {QStringLiteral("tcp_ports"), QJsonArray{}},
                            {QStringLiteral("domains"), QJsonArray{QStringLiteral("voice.example.test")}}};
    QJsonArray out;
    // Port lists mix range strings such as "27015-27030" with plain numbers. The four games differ
    // in what they carry: the third has no ports, and the fourth has no domains.
    out.append(game("arena-strike", "Arena Strike", "PC", "Shooter", {QStringLiteral("27015-27030"), 3478},
                    {QStringLiteral("27015")}, {QStringLiteral("arena.example.test")}, {steam, voice}, true));
    out.append(game("sky-racers", "Sky Racers", "PC", "Racing", {QStringLiteral("7000-7100")}, {443},
                    {QStringLiteral("racers.example.test")}, {}, false));
    out.append(game("web-tactics", "Web Tactics", "PC", "Strategy", {}, {},
                    {QStringLiteral("tactics.example.test")}, {}, false));
    out.append(game("console-legends", "Console Legends", "PlayStation 5", "Action",
                    {QStringLiteral("3478-3480")}, {QStringLiteral("3480")}, {}, {}, false));
    return out;
}

void FakeService::loadSampleData()
{
    // The account takes the demo constants, so the login routes accept kDemoEmail with
    // kDemoPassword, and the other login route accepts kDemoDiscordEmail.
    m_account = Account{QStringLiteral("user-1001"), QLatin1String(kDemoEmail), QLatin1String(kDemoPassword),
                        QStringLiteral("Demo"), QLatin1String(kDemoDiscordEmail)};
    m_servers = sampleServers();
    m_games = sampleGames();
    // Unread and read ones in both scopes, a few minutes to days old.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto note = [&now](const char *id, const char *title, const char *body, qint64 ageSeconds, bool unread) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                           {QStringLiteral("title"), QLatin1String(title)},
                           {QStringLiteral("body"), QLatin1String(body)},
                           {QStringLiteral("created_at"), now.addSecs(-ageSeconds).toString(Qt::ISODate)},
                           {QStringLiteral("unread"), unread}};
    };
    m_notifications[QStringLiteral("personal")] = QJsonArray{
        note("n-p-1", "Welcome to Quorlix", "Your demo account is ready.", 0, true),
        note("n-p-2", "Ticket answered: #1042", "Support replied to your question about relay choice.", 300,
             true),
        note("n-p-3", "Your weekly summary", "You played 6 hours through 3 relays this week.", 3 * 3600,
             false),
        note("n-p-4", "Password changed", "The password of your account was changed.", 2 * 86400, false)};
    m_notifications[QStringLiteral("public")] = QJsonArray{
        note("n-g-1", "New relays in Europe", "Frankfurt, Amsterdam and Paris are online.", 0, true),
        note("n-g-2", "Maintenance finished", "All relays are back after the planned maintenance.", 26 * 3600,
             false)};
    m_latestRelease = QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0.0")},
                                  {QStringLiteral("download_url"), QStringLiteral("#")},
                                  {QStringLiteral("is_required"), 0}};
    m_versionVerdict = QJsonObject{{QStringLiteral("valid"), true},
                                   {QStringLiteral("blocked"), false},
                                   {QStringLiteral("force_update"), false}};
    m_promo = QJsonObject{
        {QStringLiteral("cta"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("upgrade")},
                                            {QStringLiteral("title"), QString()}}},
        {QStringLiteral("badge"),
         QJsonObject{{QStringLiteral("percent"), 20}, {QStringLiteral("text"), QStringLiteral("20% OFF")}}}};
    m_geo = QJsonObject{{QStringLiteral("isp"), QStringLiteral("Loopback Networks")},
                        {QStringLiteral("country"), QStringLiteral("Germany")},
                        {QStringLiteral("countryCode"), QStringLiteral("DE")},
                        {QStringLiteral("city"), QStringLiteral("Frankfurt")}};
}
