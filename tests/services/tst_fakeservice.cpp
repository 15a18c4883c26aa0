// The fake web service itself: what it records, how scripts change its
// answers, and the demo account's flows that later tests and the dev service
// rely on.

#include "ServiceTestSupport.h"
#include "services/NetworkAccess.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using ServiceApi::Endpoint;

// Exercises an in-process fake HTTP service over real loopback sockets, using one instance that is
// started once and reset before each test function by clearing its scripts and recorded requests.
// Plain QNetworkAccessManager requests check what the fake sees and sends at the wire level:
// method, path, query, headers and status. The call helper drives the app's own ServiceClient and
// blocks until that client's handler runs. Scripts replace a route's built-in answer for a set
// number of hits, while the demo account's sign-in, session, notification and location flows use
// the built-in answers. A loopback guard is installed before anything else and must have recorded
// no outside URL by the end of the run.
class TestFakeService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void listensOnLoopbackOnly();
    void recordsEveryRequest();
    void scriptsOverrideForAWhile();
    void sizedDownloadsAndDelays();
    void demoAccountSession();
    void notificationsAndReadMarks();
    void signInProviderAndLocation();
    void sessionsKeptInAFile();

private:
    // Builds a short-lived ServiceClient for the given fake, or the shared one when fake is null.
    // It lets send issue one request with a handler that copies the reply into got. It then spins
    // the event loop until that handler has run or the wait limit passes.
    ServiceApi::Reply
    call(const std::function<QNetworkReply *(ServiceClient *, ServiceClient::Handler)> &send,
         const QString &token = QString(), const FakeService *fake = nullptr);

    // Shared by every test function: it listens once in initTestCase and keeps its port for the
    // whole run.
    FakeService m_fake;
    // Parented to the test object, so it lives for the whole run; it is used for requests that
    // bypass ServiceClient.
    QNetworkAccessManager *m_manager = nullptr;
};

void TestFakeService::initTestCase()
{
    // Installed before the fake listens or anything is sent, so every request of the run is
    // checked; cleanupTestCase then expects an empty violation list.
    LoopbackGuard::install();
    QVERIFY(m_fake.listen());
    m_manager = NetworkAccess::createManager(this);
}

void TestFakeService::init()
{
    // Runs before each test function. Without it, a script left by one test would still answer in
    // the next, and the single recorded request expected in recordsEveryRequest would include
    // earlier traffic.
    m_fake.clearScripts();
    m_fake.clearRequests();
}

void TestFakeService::cleanupTestCase()
{
    // Comparing against an empty list makes a failure print the offending URLs themselves rather
    // than a count.
    QCOMPARE(LoopbackGuard::violations(), QList<QUrl>());
}

ServiceApi::Reply
TestFakeService::call(const std::function<QNetworkReply *(ServiceClient *, ServiceClient::Handler)> &send,
                      const QString &token, const FakeService *fake)
{
    // Owns the client, so the client is deleted when call returns; by then the reply has been
    // copied into got, or the wait has given up.
    QObject owner;
    ServiceClient *client = ServiceTest::clientFor(fake ? *fake : m_fake, &owner, token);
    ServiceApi::Reply got;
    bool done = false;
    // When send returns no reply object nothing was sent, so the function returns at once instead
    // of waiting out the full limit.
    if (!send(client, [&](const ServiceApi::Reply &r) {
            got = r;
            done = true;
        }))
        return got;
    (void)QTest::qWaitFor([&]() { return done; }, kConditionWaitMs);
    return got;
}

void TestFakeService::listensOnLoopbackOnly()
{
    FakeService other;
    // Both a non-loopback address and the any-address are refused, so the fake can only be reached
    // from the same machine.
    QVERIFY(!other.listen(QHostAddress(QStringLiteral("192.0.2.1"))));
    QVERIFY(!other.listen(QHostAddress::Any));
    QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost)));
    QVERIFY(other.port() != 0);
    // A second instance takes its own port, which lets several fakes run side by side as
    // sessionsKeptInAFile needs.
    QVERIFY(other.port() != m_fake.port());
}

void TestFakeService::recordsEveryRequest()
{
    // The query carries a percent-encoded space, which the recorded query is expected to hand back
    // decoded as "two words".
    QNetworkRequest request(m_fake.url("/api/promo/event?x=1&y=two%20words"));
    request.setRawHeader("X-Custom", "value");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = m_manager->post(request, R"({"event_name":"app_open"})");
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kConditionWaitMs);
    reply->deleteLater();

    QCOMPARE(m_fake.requests().size(), 1);
    const RecordedRequest r = m_fake.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QStringLiteral("/api/promo/event"));
    QCOMPARE(r.query.queryItemValue("y"), QStringLiteral("two words"));
    // The lookup uses a lower-case name for a header that was sent in mixed case, so recorded
    // header names match regardless of case.
    QCOMPARE(r.header("x-custom"), QByteArray("value"));
    QCOMPARE(r.json().value("event_name").toString(), QStringLiteral("app_open"));
    // Without a current token the built-in answer refuses.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
}

void TestFakeService::scriptsOverrideForAWhile()
{
    // Status 418 and an extra header make the scripted answer easy to tell apart from the route's
    // built-in 200.
    FakeReply teapot = FakeReply::text("short and stout", 418);
    teapot.headers.append(qMakePair(QByteArray("X-Extra"), QByteArray("yes")));
    // Counts down once per matching request. The third GET therefore falls back to the built-in
    // answer, which gives statuses 418, 418, 200 and an empty X-Extra on the last reply.
    teapot.times = 2;
    m_fake.script("GET", "/api/games", teapot);

    QList<int> statuses;
    QList<QByteArray> extras;
    for (int i = 0; i < 3; ++i) {
        QNetworkReply *reply = m_manager->get(QNetworkRequest(m_fake.url("/api/games")));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kConditionWaitMs);
        statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        extras << reply->rawHeader("X-Extra");
        reply->deleteLater();
    }
    QCOMPARE(statuses, (QList<int>{418, 418, 200}));
    QCOMPARE(extras, (QList<QByteArray>{"yes", "yes", ""}));
    // A script for one method leaves the other alone.
    m_fake.script("POST", "/api/servers", FakeReply::statusOnly(500));
    // The ServersPicker endpoint must use a method other than the scripted POST, because its
    // built-in 200 is what arrives.
    QCOMPARE(call([](ServiceClient *c, auto h) { return c->send(Endpoint::ServersPicker, h); }).httpStatus,
             200);
}

void TestFakeService::sizedDownloadsAndDelays()
{
    // A sized reply serves a body of exactly the given length, here 1 << 20 = 1048576 bytes, and
    // announces that length.
    m_fake.script("GET", "/uploads/Quorlix-Setup-2.1.0.exe", FakeReply::sized(1 << 20));
    QNetworkReply *reply = m_manager->get(QNetworkRequest(m_fake.url("/uploads/Quorlix-Setup-2.1.0.exe")));
    // Qt reports an unknown total as -1, so a value still at -2 means no progress signal fired at
    // all.
    qint64 lastTotal = -2;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [&lastTotal](qint64, qint64 total) { lastTotal = total; });
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kConditionWaitMs);
    QCOMPARE(reply->readAll().size(), 1 << 20);
    // The last progress total equals the full size, which shows that the fake announces a length
    // for sized bodies.
    QCOMPARE(lastTotal, qint64(1 << 20));
    reply->deleteLater();

    // A body cut short: the whole length announced, ten bytes sent, then the
    // connection closes.
    m_fake.script("GET", "/uploads/short.exe", FakeReply::shortBody(QByteArray(100, 'x'), 10));
    const ServiceApi::Reply cut = call([this](ServiceClient *c, auto h) {
        return c->get(QNetworkRequest(m_fake.url("/uploads/short.exe")), h);
    });
    QCOMPARE(cut.contentLength, qint64(100));
    // At most ten bytes may arrive. The client may or may not flag the early close as an error, so
    // the next check accepts either a failure or a body shorter than the announced 100 bytes.
    QVERIFY(cut.body.size() <= 10);
    QVERIFY(!cut.ok() || cut.body.size() != cut.contentLength);

    FakeReply late = FakeReply::json(QJsonObject{{"valid", true}});
    // The fake holds this answer for 300 ms; the elapsed check below allows 20 ms of timer slack.
    late.delayMs = 300;
    m_fake.script("GET", "/api/app-version/validate", late);
    QElapsedTimer clock;
    clock.start();
    const ServiceApi::Reply r =
        call([](ServiceClient *c, auto h) { return c->send(Endpoint::VersionValidate, h); });
    QVERIFY(r.ok());
    QVERIFY(clock.elapsed() >= 280);
    QVERIFY(r.object().value("valid").toBool());
}

void TestFakeService::demoAccountSession()
{
    // Each call builds a fresh client without a token, so only the email and password fields
    // decide the outcome.
    auto login = [this](const QString &email, const QString &password) {
        return call([&](ServiceClient *c, auto h) {
            return c->send(Endpoint::UserLogin, h,
                           {{"email", email}, {"password", password}, {"remember", true}});
        });
    };
    QCOMPARE(login(FakeService::kDemoEmail, "wrong").httpStatus, 401);

    // The upper-cased email still signs in, and the user object reports it in lower case. So the
    // fake matches the demo email regardless of case.
    const ServiceApi::Reply ok = login(QStringLiteral("DEMO@quorlix.test"), FakeService::kDemoPassword);
    QVERIFY(ok.ok());
    const QJsonObject body = ok.object();
    QVERIFY(body.value("success").toBool());
    const QString token = body.value("token").toString();
    const QString session = body.value("session_id").toString();
    // Signing in sets the fake's current token, which later heartbeats and validations are checked
    // against.
    QCOMPARE(token, m_fake.currentToken());
    QCOMPARE(body.value("user").toObject().value("email").toString(), QStringLiteral("demo@quorlix.test"));

    const ServiceApi::Reply valid =
        call([](ServiceClient *c, auto h) { return c->send(Endpoint::ValidateToken, h); }, token);
    QVERIFY(valid.ok());
    QCOMPARE(valid.object().value("session_id").toString(), session);

    // Sends the session id in the body and the token as the client's credential; only the token
    // differs between calls.
    auto heartbeat = [&](const QString &withToken) {
        return call(
            [&](ServiceClient *c, auto h) {
                return c->send(Endpoint::Heartbeat, h, {{"session_id", session}});
            },
            withToken);
    };
    QVERIFY(heartbeat(token).ok());
    // An unknown token gets the generic Unauthorized error, which differs from the Session expired
    // answer given below to a token that was once valid.
    QCOMPARE(heartbeat("made-up").object().value("error").toString(), QStringLiteral("Unauthorized"));

    // One device per account: a sign-in elsewhere expires this session.
    m_fake.startSessionElsewhere();
    // The token is still the one that signed in, but the fake's current token has moved on, so the
    // answer is 401 with Session expired.
    const ServiceApi::Reply expired = heartbeat(token);
    QCOMPARE(expired.httpStatus, 401);
    QCOMPARE(expired.object().value("error").toString(), QStringLiteral("Session expired"));

    // The provider sign-in sends only an email: the demo provider email succeeds, and an unknown
    // email gets 404.
    const ServiceApi::Reply discord = call([](ServiceClient *c, auto h) {
        return c->send(Endpoint::DiscordLogin, h, {{"email", FakeService::kDemoDiscordEmail}});
    });
    QVERIFY(discord.object().value("success").toBool());
    const ServiceApi::Reply unknown = call([](ServiceClient *c, auto h) {
        return c->send(Endpoint::DiscordLogin, h, {{"email", "x@y.test"}});
    });
    QCOMPARE(unknown.httpStatus, 404);
}

void TestFakeService::notificationsAndReadMarks()
{
    // Starting a session elsewhere creates a fresh current token without a login call, which gives
    // this test a valid token no matter what earlier tests did.
    const QString token = [this]() {
        m_fake.startSessionElsewhere();
        return m_fake.currentToken();
    }();
    // Seeds 25 personal items, more than the limit of 20 used below, so the cut-off shows.
    QJsonArray many;
    for (int i = 0; i < 25; ++i)
        many.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"title", "T"}, {"unread", true}});
    m_fake.setNotifications("personal", many);

    auto fetch = [&](const QString &scope, const QString &limit) {
        QUrlQuery q;
        q.addQueryItem("scope", scope);
        q.addQueryItem("limit", limit);
        return call([&](ServiceClient *c, auto h) { return c->send(Endpoint::Notifications, h, {}, q); },
                    token)
            .object()
            .value("items")
            .toArray();
    };
    QCOMPARE(fetch("personal", "20").size(), 20);
    QCOMPARE(fetch("public", "20").size(), 2); // the sample public notices
    // An unknown scope yields an empty items array.
    QCOMPARE(fetch("nobody", "20").size(), 0);

    QVERIFY(call(
                [](ServiceClient *c, auto h) {
                    return c->send(Endpoint::NotificationsMarkRead, h, {{"ids", QJsonArray{"p0"}}});
                },
                token)
                .ok());
    // The fake keeps the ids it was asked to mark, so the test can check exactly what the client
    // sent.
    QCOMPARE(m_fake.markedReadIds(), QStringList{"p0"});
    // With limit 2, the first two items come back in the order they were set: p0 is now read and
    // p1 is still unread.
    const QJsonArray after = fetch("personal", "2");
    QCOMPARE(after.at(0).toObject().value("unread").toBool(), false);
    QCOMPARE(after.at(1).toObject().value("unread").toBool(), true);
}

void TestFakeService::signInProviderAndLocation()
{
    // Token exchange, then the account's email.
    QNetworkRequest tokenRequest(m_fake.url("/api/v10/oauth2/token"));
    // The code exchange is posted form-encoded, and the access token expected back ends in the
    // posted code value, abc.
    tokenRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *tokenReply =
        m_manager->post(tokenRequest, "client_id=1&grant_type=authorization_code&code=abc&"
                                      "redirect_uri=x&code_verifier=v");
    QTRY_VERIFY_WITH_TIMEOUT(tokenReply->isFinished(), kConditionWaitMs);
    const QString access =
        QJsonDocument::fromJson(tokenReply->readAll()).object().value("access_token").toString();
    tokenReply->deleteLater();
    QCOMPARE(access, QStringLiteral("discord-access-abc"));

    QNetworkRequest me(m_fake.url("/api/users/@me"));
    // The exchanged access token is sent as a bearer credential, and the fake answers with the
    // demo provider email.
    me.setRawHeader("Authorization", "Bearer " + access.toUtf8());
    QNetworkReply *meReply = m_manager->get(me);
    QTRY_VERIFY_WITH_TIMEOUT(meReply->isFinished(), kConditionWaitMs);
    QCOMPARE(QJsonDocument::fromJson(meReply->readAll()).object().value("email").toString(),
             QString::fromLatin1(FakeService::kDemoDiscordEmail));
    meReply->deleteLater();

    // The browser leg ends at the client's loopback listener.
    QNetworkRequest authorize(m_fake.url("/api/v10/oauth2/authorize?client_id=1&redirect_uri=" +
                                         QUrl::toPercentEncoding(m_fake.url("/callback").toString()) +
                                         "&state=9"));
    // Redirects are not followed, so the Location header of each hop can be read.
    authorize.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *first = m_manager->get(authorize);
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), kConditionWaitMs);
    // The authorize step redirects to the given redirect_uri, here the fake's own /callback, and
    // carries the state value 9 through.
    const QUrl callback(QString::fromUtf8(first->rawHeader("Location")));
    first->deleteLater();
    QCOMPARE(callback.path(), QStringLiteral("/callback"));
    QCOMPARE(QUrlQuery(callback).queryItemValue("state"), QStringLiteral("9"));
    QNetworkRequest second(callback);
    second.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The callback page redirects on to the client's loopback listener, at its configured port,
    // with a fixed demo code and the same state.
    QNetworkReply *handOver = m_manager->get(second);
    QTRY_VERIFY_WITH_TIMEOUT(handOver->isFinished(), kConditionWaitMs);
    QCOMPARE(handOver->rawHeader("Location"),
             QByteArray("http://127.0.0.1:17860/callback?code=demo-code&state=9"));
    handOver->deleteLater();
    // Tests listen on a free port and tell the callback page which.
    m_fake.setDiscordListenerPort(40123);
    // The same request, sent again, now points at the newly set port, so the port is read on each
    // request rather than fixed at start.
    QNetworkReply *moved = m_manager->get(second);
    QTRY_VERIFY_WITH_TIMEOUT(moved->isFinished(), kConditionWaitMs);
    QCOMPARE(moved->rawHeader("Location"),
             QByteArray("http://127.0.0.1:40123/callback?code=demo-code&state=9"));
    moved->deleteLater();
    // Restores the port expected by the earlier Location check, so later uses of the shared fake
    // see the default redirect.
    m_fake.setDiscordListenerPort(17860);

    QNetworkReply *geo =
        m_manager->get(QNetworkRequest(m_fake.url("/json/?fields=isp,country,countryCode,city")));
    QTRY_VERIFY_WITH_TIMEOUT(geo->isFinished(), kConditionWaitMs);
    const QJsonObject location = QJsonDocument::fromJson(geo->readAll()).object();
    geo->deleteLater();
    QVERIFY(!location.value("isp").toString().isEmpty());
    // The fake's location answer is fixed, so the country code can be compared exactly.
    QCOMPARE(location.value("countryCode").toString(), QStringLiteral("DE"));
}

// The development service keeps its sessions in a file, so a remembered
// sign-in outlives a restart of the service.
void TestFakeService::sessionsKeptInAFile()
{
    // Each fake below is destroyed at the end of its block, so the next one starts with nothing
    // but what the file holds.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("sessions.json"));
    // Signs in the demo account with remember set, against the fake passed in rather than the
    // shared one.
    auto login = [this](const FakeService &fake) {
        return call(
                   [](ServiceClient *c, auto h) {
                       return c->send(Endpoint::UserLogin, h,
                                      {{"email", FakeService::kDemoEmail},
                                       {"password", FakeService::kDemoPassword},
                                       {"remember", true}});
                   },
                   QString(), &fake)
            .object();
    };
    auto validate = [this](const FakeService &fake, const QString &token) {
        return call([](ServiceClient *c, auto h) { return c->send(Endpoint::ValidateToken, h); }, token,
                    &fake);
    };
    auto heartbeat = [this](const FakeService &fake, const QString &token, const QString &session) {
        return call(
            [&](ServiceClient *c, auto h) {
                return c->send(Endpoint::Heartbeat, h, {{"session_id", session}});
            },
            token, &fake);
    };

    QString token, session;
    {
        FakeService first;
        QVERIFY(first.listen());
        // Attaching a file that does not exist yet succeeds; the sign-in that follows writes it,
        // since the next fake finds the session there.
        QVERIFY(first.setSessionFile(file));
        const QJsonObject signedIn = login(first);
        token = signedIn.value("token").toString();
        session = signedIn.value("session_id").toString();
        QVERIFY(!token.isEmpty());
    }

    // Started again, the service knows the remembered session; a sign-in
    // there ends it, for the start after that too.
    QString newer;
    {
        FakeService again;
        QVERIFY(again.listen());
        QVERIFY(again.setSessionFile(file));
        // A fresh fake that loaded the file accepts the old token and reports the same session id.
        const ServiceApi::Reply valid = validate(again, token);
        QVERIFY(valid.ok());
        QCOMPARE(valid.object().value("session_id").toString(), session);
        QVERIFY(heartbeat(again, token, session).ok());
        // Signing in again issues a different token and replaces the remembered session in the
        // file.
        newer = login(again).value("token").toString();
        QVERIFY(!newer.isEmpty() && newer != token);
    }
    {
        FakeService third;
        QVERIFY(third.listen());
        QVERIFY(third.setSessionFile(file));
        // The third fake knows only the newer session, so a heartbeat with the first token is told
        // its session expired rather than Unauthorized.
        QCOMPARE(heartbeat(third, token, session).object().value("error").toString(),
                 QStringLiteral("Session expired"));
        QVERIFY(validate(third, newer).ok());
    }

    // A file that does not hold sessions is reported and left out; the next
    // sign-in replaces it.
    for (const QByteArray &bad : {QByteArray("{\"token\": "), QByteArray("[1, 2]"),
                                  QByteArray("{\"counter\": 3, \"token\": \"t\"}")}) {
        // Each round overwrites the file with one of three bodies: cut-off JSON, an array instead
        // of an object, and an object that must still not be taken as sessions.
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write(bad);
        damaged.close();
        FakeService broken;
        QVERIFY(broken.listen());
        QString why;
        // A refusal returns false with a reason, and the refusing fake starts with no sessions, so
        // the token that was valid before now gets 401.
        QVERIFY2(!broken.setSessionFile(file, &why), bad.constData());
        QVERIFY(!why.isEmpty());
        QCOMPARE(validate(broken, newer).httpStatus, 401);
        // This sign-in overwrites the bad file, and mended must load it and accept the new token;
        // newer then carries into the next round.
        newer = login(broken).value("token").toString();
        FakeService mended;
        QVERIFY(mended.listen());
        QVERIFY(mended.setSessionFile(file));
        QVERIFY(validate(mended, newer).ok());
    }
}

// Runs without a GUI application object; the moc include supplies the meta-object code for the
// private slots.
QTEST_GUILESS_MAIN(TestFakeService)
#include "tst_fakeservice.moc"
