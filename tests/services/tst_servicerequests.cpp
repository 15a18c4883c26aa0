// The headers, bodies and addresses of the web API requests, as the service
// receives them.

#include "ServiceTestSupport.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using ServiceApi::Endpoint;

// Registers Endpoint with Qt's meta-type system, which the data tables below need in order to
// carry it through addColumn and QFETCH.
Q_DECLARE_METATYPE(ServiceApi::Endpoint)

class TestServiceRequests : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void headers_data();
    void headers();
    void compactBodiesAndQueries();
    void tokenIsTrimmed();
    void imageRequestsCarryTheUserAgent();
    void credentialsStayWithTheirOrigin_data();
    void credentialsStayWithTheirOrigin();

private:
    // One fake service serves the whole test case. init clears only its request log, not its
    // scripts, so a test that scripts a reply clears that script itself, as
    // credentialsStayWithTheirOrigin does.
    FakeService m_fake;
};

void TestServiceRequests::initTestCase()
{
    // cleanupTestCase expects the guard's list of violating URLs to be empty at the end of the
    // run, so any address it flags fails the case.
    LoopbackGuard::install();
    QVERIFY(m_fake.listen());
}

void TestServiceRequests::init()
{
    // Clearing the log before each row makes counts such as requests().size() start from zero.
    m_fake.clearRequests();
}

void TestServiceRequests::cleanupTestCase()
{
    QCOMPARE(LoopbackGuard::violations(), QList<QUrl>());
}

// Each endpoint in the table yields two rows: one signed in with token "tok-1", and one signed out
// with an empty token. For example, "games" becomes "games signed in" and "games signed out".
void TestServiceRequests::headers_data()
{
    QTest::addColumn<Endpoint>("endpoint");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    // Expected headers, one letter each: A Authorization, D X-Device-Id,
    // V X-App-Version, U User-Agent "Quorlix/2.0.0", C Accept, J Content-Type JSON.
    // "-" means the request is not sent at all.
    QTest::addColumn<QString>("expected");

    // An endpoint with the header letters expected with a token and without one. A withoutToken of
    // "-" marks an endpoint that is never sent while signed out.
    struct Row
    {
        const char *name;
        Endpoint endpoint;
        const char *method;
        const char *path;
        const char *withToken;
        const char *withoutToken;
    };
    // Example: validate expects "AD" when signed in, so Authorization and X-Device-Id must be
    // present and Accept, Content-Type and X-App-Version absent. Signed out it expects "-".
    // servers-sync and servers-picker share /api/servers but differ: one sends a JSON
    // Content-Type, the other an Accept header.
    const Row rows[] = {
        {"user-login", Endpoint::UserLogin, "POST", "/api/auth/user-login", "DJ", "DJ"},
        {"discord-login", Endpoint::DiscordLogin, "POST", "/api/auth/discord/login", "DJ", "DJ"},
        {"validate", Endpoint::ValidateToken, "GET", "/api/auth/validate", "AD", "-"},
        {"heartbeat", Endpoint::Heartbeat, "POST", "/api/auth/heartbeat", "ADJ", "-"},
        {"app-updates", Endpoint::AppUpdates, "GET", "/api/app-updates", "C", "C"},
        {"version-validate", Endpoint::VersionValidate, "GET", "/api/app-version/validate", "VC", "VC"},
        {"promo-evaluate", Endpoint::PromoEvaluate, "GET", "/api/promo/evaluate", "AD", "-"},
        {"promo-event", Endpoint::PromoEvent, "POST", "/api/promo/event", "ADJ", "-"},
        {"promo-link", Endpoint::PromoLinkCreate, "POST", "/api/promo/link/create", "ADJ", "-"},
        {"games", Endpoint::Games, "GET", "/api/games", "UC", "UC"},
        {"servers-sync", Endpoint::ServersSync, "GET", "/api/servers", "J", "J"},
        {"servers-picker", Endpoint::ServersPicker, "GET", "/api/servers", "C", "C"},
        {"notifications", Endpoint::Notifications, "GET", "/api/notifications", "AU", "-"},
        {"mark-read", Endpoint::NotificationsMarkRead, "POST", "/api/notifications/mark-read", "AUJ", "-"},
    };
    for (const Row &r : rows) {
        QTest::addRow("%s signed in", r.name)
            << r.endpoint << QStringLiteral("tok-1") << QByteArray(r.method) << QString::fromLatin1(r.path)
            << QString::fromLatin1(r.withToken);
        QTest::addRow("%s signed out", r.name)
            << r.endpoint << QString() << QByteArray(r.method) << QString::fromLatin1(r.path)
            << QString::fromLatin1(r.withoutToken);
    }
}

void TestServiceRequests::headers()
{
    QFETCH(Endpoint, endpoint);
    QFETCH(QString, token);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    QObject owner;
    // The client gets the row's token and device id "dev-42". An empty token makes it a signed-out
    // client.
    ServiceClient *client = ServiceTest::clientFor(m_fake, &owner, token, QStringLiteral("dev-42"));
    int handled = 0;
    QNetworkReply *reply = client->send(endpoint, [&handled](const ServiceApi::Reply &) { ++handled; });

    // When a request needs a token that is missing, send returns null, the handler never runs and
    // nothing reaches the fake. The 50 ms wait gives a late handler or request time to show up.
    if (expected == QLatin1String("-")) {
        QVERIFY(!reply);
        QTest::qWait(50);
        QCOMPARE(handled, 0);
        QCOMPARE(m_fake.requests().size(), 0);
        return;
    }
    QVERIFY(reply);
    // Waiting for the handler ensures the request is complete before its record is read.
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, kConditionWaitMs);
    QCOMPARE(m_fake.requests().size(), 1);
    const RecordedRequest r = m_fake.requests().first();
    QCOMPARE(r.method, method);
    QCOMPARE(r.path, path);

    // For each letter, the header must be present exactly when the letter is in expected, and when
    // present it must hold the given value. So a missing letter asserts a missing header.
    auto check = [&](QChar letter, const QByteArray &name, const QByteArray &value) {
        const bool want = expected.contains(letter);
        QVERIFY2(r.hasHeader(name) == want,
                 qPrintable(QStringLiteral("%1 expected %2").arg(QString::fromLatin1(name)).arg(want)));
        if (want)
            QCOMPARE(r.header(name), value);
    };
    check('A', "Authorization", "Bearer tok-1");
    check('D', "X-Device-Id", "dev-42");
    check('V', "X-App-Version", "2.0.0");
    check('C', "Accept", "application/json");
    check('J', "Content-Type", "application/json");
    // Qt may send a User-Agent of its own; only these requests carry the client's.
    QCOMPARE(r.header("User-Agent") == "Quorlix/2.0.0", expected.contains('U'));
}

void TestServiceRequests::compactBodiesAndQueries()
{
    QObject owner;
    ServiceClient *client = ServiceTest::clientFor(m_fake, &owner);
    int handled = 0;
    auto count = [&handled](const ServiceApi::Reply &) { ++handled; };

    // The bodies must arrive compact, with no spaces between tokens; the comparisons below are
    // exact byte matches.
    client->send(Endpoint::Heartbeat, count, QJsonObject{{"session_id", "abc"}});
    client->send(Endpoint::NotificationsMarkRead, count, QJsonObject{{"ids", QJsonArray{"n 1"}}});
    client->send(Endpoint::UserLogin, count,
                 QJsonObject{{"email", "a@b.test"}, {"password", "p w"}, {"remember", true}});
    // An empty object is still sent, as the body "{}", and becomes the second heartbeat record.
    client->send(Endpoint::Heartbeat, count, QJsonObject{});
    QUrlQuery query;
    query.addQueryItem("scope", "personal");
    query.addQueryItem("limit", "20");
    // The empty braces give no body; only the query travels with this GET.
    client->send(Endpoint::Notifications, count, {}, query);
    // Sent with no query, yet it must arrive with latest=true, so the client adds that query for
    // this endpoint.
    client->send(Endpoint::AppUpdates, count);
    // All six handlers must run before any record is read.
    QTRY_COMPARE_WITH_TIMEOUT(handled, 6, kConditionWaitMs);

    // The test relies on the heartbeat records keeping send order: index 0 holds the first body
    // and index 1 the empty one.
    QCOMPARE(m_fake.requests("/api/auth/heartbeat").at(0).body, QByteArray(R"({"session_id":"abc"})"));
    QCOMPARE(m_fake.requests("/api/auth/heartbeat").at(1).body, QByteArray("{}"));
    QCOMPARE(m_fake.lastRequest("/api/notifications/mark-read").body, QByteArray(R"({"ids":["n 1"]})"));
    QCOMPARE(m_fake.lastRequest("/api/auth/user-login").body,
             QByteArray(R"({"email":"a@b.test","password":"p w","remember":true})"));
    // The query keeps its order: scope first, then limit.
    QCOMPARE(m_fake.lastRequest("/api/notifications").query.toString(),
             QStringLiteral("scope=personal&limit=20"));
    QCOMPARE(m_fake.lastRequest("/api/app-updates").query.toString(), QStringLiteral("latest=true"));
    // A GET carries no body.
    QVERIFY(m_fake.lastRequest("/api/notifications").body.isEmpty());
}

// A token of only spaces counts as none, and a padded token is sent trimmed.
void TestServiceRequests::tokenIsTrimmed()
{
    QObject owner;
    ServiceClient *blank = ServiceTest::clientFor(m_fake, &owner, QStringLiteral("   "));
    // Heartbeat needs a token, so the blank one leaves send returning null.
    QVERIFY(!blank->send(Endpoint::Heartbeat, {}));

    ServiceClient *padded = ServiceTest::clientFor(m_fake, &owner, QStringLiteral("  tok-9 \n"));
    int handled = 0;
    QVERIFY(padded->send(Endpoint::ValidateToken, [&handled](const ServiceApi::Reply &) { ++handled; }));
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, kConditionWaitMs);
    // The leading spaces, the trailing space and the newline are all gone from the bearer value.
    QCOMPARE(m_fake.lastRequest("/api/auth/validate").header("Authorization"), QByteArray("Bearer tok-9"));
}

void TestServiceRequests::imageRequestsCarryTheUserAgent()
{
    QObject owner;
    ServiceClient *client = ServiceTest::clientFor(m_fake, &owner);
    // The path's surrounding spaces are trimmed, and the path is placed on the fake's uploads
    // origin, as the comparison that follows requires.
    const QUrl image(client->config().resolveUploadsUrl(QStringLiteral(" /uploads/covers/a.png ")));
    QCOMPARE(image, m_fake.url(QStringLiteral("/uploads/covers/a.png")));
    ServiceApi::Reply got;
    int handled = 0;
    client->get(ServiceApi::imageRequest(image), [&](const ServiceApi::Reply &r) {
        got = r;
        ++handled;
    });
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, kConditionWaitMs);
    QVERIFY(got.ok());
    // The body must begin with the PNG signature bytes.
    QVERIFY(got.body.startsWith("\x89PNG"));
    // The image request must carry the client's own User-Agent, the same value the headers test
    // checks for the letter U.
    QCOMPARE(m_fake.lastRequest("/uploads/covers/a.png").header("User-Agent"), QByteArray("Quorlix/2.0.0"));
}

// A redirect to another host is followed only by requests that carry no
// credentials: what answers in the service's place must not be able to
// collect the token or the device id.
void TestServiceRequests::credentialsStayWithTheirOrigin_data()
{
    QTest::addColumn<Endpoint>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("followed");
    QTest::newRow("validate") << Endpoint::ValidateToken << QByteArray("GET") << "/api/auth/validate"
                              << false;
    QTest::newRow("heartbeat") << Endpoint::Heartbeat << QByteArray("POST") << "/api/auth/heartbeat" << false;
    QTest::newRow("user login") << Endpoint::UserLogin << QByteArray("POST") << "/api/auth/user-login"
                                << false;
    QTest::newRow("notifications") << Endpoint::Notifications << QByteArray("GET") << "/api/notifications"
                                   << false;
    QTest::newRow("mark read") << Endpoint::NotificationsMarkRead << QByteArray("POST")
                               << "/api/notifications/mark-read" << false;
    QTest::newRow("promotion") << Endpoint::PromoEvaluate << QByteArray("GET") << "/api/promo/evaluate"
                               << false;
    QTest::newRow("promotion event") << Endpoint::PromoEvent << QByteArray("POST") << "/api/promo/event"
                                     << false;
    QTest::newRow("promotion link") << Endpoint::PromoLinkCreate << QByteArray("POST")
                                    << "/api/promo/link/create" << false;
    QTest::newRow("games carry nothing") << Endpoint::Games << QByteArray("GET") << "/api/games" << true;
    QTest::newRow("relays carry nothing")
        << Endpoint::ServersPicker << QByteArray("GET") << "/api/servers" << true;
}

void TestServiceRequests::credentialsStayWithTheirOrigin()
{
    QFETCH(Endpoint, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, followed);
    FakeService elsewhere;
    QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    // A POST is redirected with 307, which keeps the method and body when followed; a GET gets
    // 302.
    FakeReply moved = FakeReply::statusOnly(method == "POST" ? 307 : 302);
    moved.headers.append({"Location", elsewhere.url(path).toEncoded()});
    m_fake.script(method, path, moved);

    QObject owner;
    ServiceClient *client = ServiceTest::clientFor(m_fake, &owner);
    ServiceApi::Reply got;
    int handled = 0;
    QVERIFY(client->send(endpoint, [&](const ServiceApi::Reply &r) {
        got = r;
        ++handled;
    }));
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, kConditionWaitMs);
    // The redirect script is removed right away because init does not clear scripts between rows.
    m_fake.clearScript(method, path);
    // The origin sees exactly one request in every row. The second host sees one only for rows
    // marked followed.
    QCOMPARE(m_fake.requestCount(path), 1);
    QCOMPARE(elsewhere.requestCount(path), followed ? 1 : 0);
    QCOMPARE(got.ok(), followed);
    if (followed)
        QCOMPARE(got.url.host(), QStringLiteral("127.0.0.2"));

    // The same holds for any request the client is handed with a token in it.
    FakeReply again = FakeReply::statusOnly(302);
    again.headers.append({"Location", elsewhere.url(path).toEncoded()});
    m_fake.script("GET", path, again);
    QNetworkRequest own(m_fake.url(path));
    own.setRawHeader("Authorization", "Bearer provider-token");
    handled = 0;
    // This plain request carries its own Authorization header, which the client must treat like
    // its own credentials.
    client->get(own, [&](const ServiceApi::Reply &) { ++handled; });
    QTRY_COMPARE_WITH_TIMEOUT(handled, 1, kConditionWaitMs);
    // The count must be unchanged from the first part: 1 for followed rows and 0 for the others.
    // So this token-bearing request is never followed, whatever the row.
    QCOMPARE(elsewhere.requestCount(path), followed ? 1 : 0);
    m_fake.clearScript("GET", path);
    // Whatever the second host did receive must lack both credential headers.
    for (const RecordedRequest &r : elsewhere.requests()) {
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!r.hasHeader("X-Device-Id"));
    }
}

QTEST_GUILESS_MAIN(TestServiceRequests)
#include "tst_servicerequests.moc"
