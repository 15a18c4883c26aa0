// The session heartbeat against the fake service, the service's "signed in
// elsewhere" answer, and sign-out: which keys go, which stay, in both stores.

#include "ServiceTestSupport.h"
#include "services/AccountSession.h"
#include "services/AccountStore.h"
#include "support/ClientNames.h"
#include "support/WaitLimits.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Opens either the native file or the INI copy for the same organisation and application. Expiry
// and sign-out are checked in both.
std::unique_ptr<QSettings> store(QSettings::Format format)
{
    // What the client wrote is in the file first.
    AccountStore::waitForWrites();
    return std::make_unique<QSettings>(format, QSettings::UserScope, QStringLiteral("Quorlix"),
                                       QStringLiteral("QuorlixApp"));
}

// The session keys must be gone from both files after an expiry or a logout.
const QStringList kSessionKeys = {"auth/token", "auth/session_id", "auth/email",
                                  "user/id",    "user/email",      "user/first_name"};
// These keys must survive an expiry. A logout keeps them too, except auth/remember, which must
// become false.
const QVariantMap kKept = {{"auth/remember", true},
                           {"user/isp", "Example ISP"},
                           {"user/country", "Germany"},
                           {"user/country_code", "DE"}};

const QString kHeartbeat = QStringLiteral("/api/auth/heartbeat");

// Every Qt message is appended here, so tests can look for log lines. The handler is installed in
// initTestCase, and the list is cleared in each init.
QStringList g_log;
QtMessageHandler g_previous = nullptr;
void recordLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    // Each message is also passed on to the handler that was installed before, so the output still
    // appears.
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

class TestAccountSession : public QObject
{
    Q_OBJECT

private:
    FakeService m_fake;
    AccountStore *m_account = nullptr;
    ServiceClient *m_client = nullptr;
    AccountSession *m_session = nullptr;
    // Declared after m_fake, so on destruction it is destroyed first. The client is therefore
    // deleted while the fake still exists.
    std::unique_ptr<QObject> m_owner;

    // The fake's demo account signed in and remembered in both stores, with a location.
    void storeSignedIn(const QString &token, const QString &sessionId)
    {
        // The unique_ptr is destroyed at the end of each pass, and the QSettings destructor writes
        // the values to that file.
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            auto s = store(format);
            s->setValue("auth/token", token);
            s->setValue("auth/session_id", sessionId);
            s->setValue("auth/email", "demo@example.test");
            s->setValue("user/id", "7");
            s->setValue("user/email", "demo@example.test");
            s->setValue("user/first_name", "Demo");
            for (auto it = kKept.begin(); it != kKept.end(); ++it)
                s->setValue(it.key(), it.value());
        }
    }

    void signInAtTheFake()
    {
        // The fake hands out its token and session id to a sign-in.
        bool finished = false;
        // Signs in with the fake's demo account. Afterwards, currentToken() and currentSessionId()
        // are what the fake accepts from a heartbeat.
        m_client->send(ServiceApi::Endpoint::UserLogin, [&](const ServiceApi::Reply &) { finished = true; },
                       {{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}});
        QTRY_VERIFY_WITH_TIMEOUT(finished, kConditionWaitMs);
        QVERIFY(!m_fake.currentToken().isEmpty());
    }

    // One heartbeat, waited for until the fake has it; its request.
    RecordedRequest beat()
    {
        const int before = m_fake.requestCount(kHeartbeat);
        m_session->sendHeartbeat();
        // On timeout this returns a default RecordedRequest, which the caller's comparisons then
        // reject.
        if (!QTest::qWaitFor([&] { return m_fake.requestCount(kHeartbeat) > before; }, kConditionWaitMs))
            return {};
        return m_fake.lastRequest(kHeartbeat);
    }

private slots:
    void initTestCase()
    {
        useClientNames();
        QVERIFY(m_fake.listen());
        // The previous handler is kept so that recordLog can forward to it.
        g_previous = qInstallMessageHandler(recordLog);
    }

    void init()
    {
        m_fake.clearScripts();
        m_fake.loadSampleData();
        m_fake.clearRequests();
        // Both files are emptied before the store is built, so nothing from an earlier test is
        // read.
        store(QSettings::NativeFormat)->clear();
        store(QSettings::IniFormat)->clear();
        m_owner = std::make_unique<QObject>();
        m_account = new AccountStore(m_owner.get());
        m_client =
            new ServiceClient(ServiceTest::configFor(m_fake), m_account->credentialsSource(), m_owner.get());
        m_session = new AccountSession(m_client, m_account, m_owner.get());
        // The log is cleared last, so messages logged while building the objects are dropped as
        // well.
        g_log.clear();
    }

    void cleanup() { m_owner.reset(); }

    void noTokenSendsNothing_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("nothing stored") << QString();
        QTest::newRow("blank token") << QStringLiteral("   ");
    }
    void noTokenSendsNothing()
    {
        QFETCH(QString, token);
        // A null token means nothing is stored. "   " is stored, and it must count as no token.
        if (!token.isNull())
            store(QSettings::NativeFormat)->setValue("auth/token", token);
        m_session->sendHeartbeat();
        m_session->sendHeartbeat();
        // A request that went out would be recorded long before the next one is answered.
        m_client->send(ServiceApi::Endpoint::AppUpdates, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/api/app-updates")), 1,
                                  kConditionWaitMs);
        QCOMPARE(m_fake.requestCount(kHeartbeat), 0);
    }

    void heartbeatCarriesSessionAndHeaders_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<QByteArray>("body");
        // The stored token " tok-9 " must go out trimmed as "Bearer tok-9". A trimmed session id
        // goes in the body, and without one the body is "{}".
        QTest::newRow("session id") << QStringLiteral("s1") << QByteArray(R"({"session_id":"s1"})");
        QTest::newRow("trimmed session id") << QStringLiteral(" s1 ") << QByteArray(R"({"session_id":"s1"})");
        QTest::newRow("no session id") << QString() << QByteArray("{}");
    }
    void heartbeatCarriesSessionAndHeaders()
    {
        QFETCH(QString, sessionId);
        QFETCH(QByteArray, body);
        storeSignedIn(QStringLiteral(" tok-9 "), sessionId);
        const RecordedRequest r = beat();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-9"));
        QVERIFY(!r.header("X-Device-Id").isEmpty());
    }

    void thisRunsSessionIsUsedFirst()
    {
        storeSignedIn(QStringLiteral("stored-token"), QStringLiteral("stored-session"));
        AccountStore::Account run;
        run.token = QStringLiteral("run-token");
        run.sessionId = QStringLiteral("run-session");
        // The session kept for this run must win over the tokens stored in both files.
        m_account->keepForThisRun(run);
        const RecordedRequest r = beat();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer run-token"));
        QCOMPARE(r.json().value("session_id").toString(), QStringLiteral("run-session"));
    }

    void signedInElsewhereEndsTheSession()
    {
        signInAtTheFake();
        storeSignedIn(m_fake.currentToken(), m_fake.currentSessionId());
        AccountStore::Account run;
        run.token = m_fake.currentToken();
        run.sessionId = m_fake.currentSessionId();
        m_account->keepForThisRun(run);
        QSignalSpy expired(m_session, &AccountSession::sessionExpired);
        // Whatever ran for the account is told while the account is still there.
        QStringList tokenWhenEnding;
        // The lambda records the token at the moment sessionEnding fires. It must still be
        // run.token, which shows the signal comes before the account is cleared.
        connect(m_session, &AccountSession::sessionEnding, this,
                [&] { tokenWhenEnding << m_account->token(); });

        beat();
        QTRY_VERIFY_WITH_TIMEOUT(g_log.contains(QStringLiteral("✅ Heartbeat sent successfully")),
                                 kConditionWaitMs);
        QCOMPARE(expired.count(), 0);

        // After this call, the fake answers the next heartbeat as a session signed in elsewhere.
        m_fake.startSessionElsewhere();
        beat();
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, kConditionWaitMs);
        QCOMPARE(tokenWhenEnding, QStringList{run.token});
        // After the expiry, the session keys are gone from both files, and every kKept key,
        // auth/remember included, keeps its value.
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            auto s = store(format);
            for (const QString &key : kSessionKeys)
                QVERIFY2(!s->contains(key), qPrintable(key));
            for (auto it = kKept.begin(); it != kKept.end(); ++it)
                QCOMPARE(s->value(it.key()).toString(), it.value().toString());
        }
        QVERIFY(!m_account->hasSessionForThisRun());
        QVERIFY(m_account->token().isEmpty());
        QVERIFY(std::any_of(g_log.begin(), g_log.end(), [](const QString &l) {
            return l.startsWith("⚠️ Session expired (reason:");
        }));

        // Nothing is left to send.
        const int sent = m_fake.requestCount(kHeartbeat);
        m_session->sendHeartbeat();
        m_client->send(ServiceApi::Endpoint::AppUpdates, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/api/app-updates")), 1,
                                  kConditionWaitMs);
        // init cleared the requests, so the app-updates marker is at 1. Once it has arrived, a
        // heartbeat sent before it would already be counted.
        QCOMPARE(m_fake.requestCount(kHeartbeat), sent);
    }

    // Heartbeats still under way when the session ends: one end, one signal;
    // and an old session's answer never ends a newer sign-in.
    void staleExpiryAnswersChangeNothing()
    {
        signInAtTheFake();
        storeSignedIn(m_fake.currentToken(), m_fake.currentSessionId());
        m_fake.startSessionElsewhere();
        QSignalSpy expired(m_session, &AccountSession::sessionExpired);
        // Two heartbeats are sent back to back while the session is signed in elsewhere. Both
        // reach the fake, yet sessionExpired may fire only once.
        m_session->sendHeartbeat();
        m_session->sendHeartbeat();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(kHeartbeat), 2, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, kConditionWaitMs);

        // A new sign-in while an old heartbeat's answer is on its way.
        storeSignedIn(QStringLiteral("old-token"), QStringLiteral("s1"));
        // This reply has the exact expiry shape, a 401 with error "Session expired", so only its
        // staleness can keep it from ending the session.
        m_fake.script("POST", kHeartbeat,
                      FakeReply::json(QJsonObject{{"error", "Session expired"}, {"reason", "r"}}, 401));
        m_session->sendHeartbeat();
        // The token changes in the native file while the old heartbeat's answer is on its way.
        // That answer must neither emit sessionExpired nor remove "new-token".
        store(QSettings::NativeFormat)->setValue("auth/token", "new-token");
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(kHeartbeat), 3, kConditionWaitMs);
        m_client->send(ServiceApi::Endpoint::AppUpdates, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/api/app-updates")), 1,
                                  kConditionWaitMs);
        QCOMPARE(expired.count(), 1);
        QCOMPARE(m_account->token(), QStringLiteral("new-token"));
    }

    void otherFailuresKeepTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("logged");
        // Only a 401 whose error is exactly "Session expired" ends the session. The other 401 rows
        // are neither an expiry nor logged as failures. The 500 row is logged as a failure, though
        // its body reads "Session expired".
        QTest::newRow("401 other letter case")
            << 401 << QByteArray(R"({"error":"session expired","reason":"r"})") << false;
        QTest::newRow("401 other error") << 401 << QByteArray(R"({"error":"Unauthorized"})") << false;
        QTest::newRow("401 not JSON") << 401 << QByteArray("nope") << false;
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"Session expired"})") << true;
    }
    void otherFailuresKeepTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, logged);
        storeSignedIn(QStringLiteral("tok-9"), QStringLiteral("s1"));
        m_fake.script("POST", kHeartbeat, FakeReply::text(body, status, "application/json"));
        QSignalSpy expired(m_session, &AccountSession::sessionExpired);
        bool replied = false;
        // The heartbeat is sent straight through the client, and its reply is handed to
        // onHeartbeatReply. replied turns true only after that handler returns.
        m_client->send(ServiceApi::Endpoint::Heartbeat, [&](const ServiceApi::Reply &reply) {
            m_session->onHeartbeatReply(reply);
            replied = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(replied, kConditionWaitMs);
        QCOMPARE(expired.count(), 0);
        QCOMPARE(store(QSettings::NativeFormat)->value("auth/token").toString(), QStringLiteral("tok-9"));
        QCOMPARE(store(QSettings::IniFormat)->value("auth/token").toString(), QStringLiteral("tok-9"));
        const bool failureLogged = std::any_of(g_log.begin(), g_log.end(), [](const QString &l) {
            return l.startsWith(QStringLiteral("⚠️ Heartbeat failed:"));
        });
        QCOMPARE(failureLogged, logged);
        // No log line, the 500 failure included, may contain the words "Session expired".
        QVERIFY(!std::any_of(g_log.begin(), g_log.end(),
                             [](const QString &l) { return l.contains(QStringLiteral("Session expired")); }));
    }

    void logoutRemovesTheSessionKeysOnly()
    {
        storeSignedIn(QStringLiteral("tok-9"), QStringLiteral("s1"));
        AccountStore::Account run;
        run.token = QStringLiteral("run-token");
        m_account->keepForThisRun(run);
        // The logout must also drop the session kept for this run, not just the stored one.
        m_session->logout();
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            auto s = store(format);
            for (const QString &key : kSessionKeys)
                QVERIFY2(!s->contains(key), qPrintable(key));
            for (auto it = kKept.begin(); it != kKept.end(); ++it) {
                if (it.key() != QLatin1String("auth/remember"))
                    QCOMPARE(s->value(it.key()).toString(), it.value().toString());
            }
        }
        // auth/remember is checked only in the native file, where it must now read false.
        QCOMPARE(store(QSettings::NativeFormat)->value("auth/remember").toBool(), false);
        QVERIFY(m_account->token().isEmpty());
        QVERIFY(!m_account->hasSessionForThisRun());
    }
};

// The event loop that QTEST_MAIN provides drives the QTRY waits, the network replies and the
// queued signals.
QTEST_MAIN(TestAccountSession)
#include "tst_accountsession.moc"
