// The promotion pill's offer, its personal link and the usage events, against
// the fake service, with the account store as the client keeps it.

#include "ServiceTestSupport.h"
#include "services/AccountStore.h"
#include "services/PromoService.h"
#include "services/UsageEvents.h"
#include "support/TestOpeners.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Drives PromoService against the fake service, with a recording opener in place of a browser.
// Each test builds a new service set through build().
class TestPromoService : public QObject
{
    Q_OBJECT

private:
    FakeService m_fake;
    // Parent of everything build creates. Resetting it, in cleanup or in the next build, deletes
    // the store, client, usage events and promo service together, which leaves the raw pointers
    // below dangling until build sets them again.
    std::unique_ptr<QObject> m_owner;
    AccountStore *m_account = nullptr;
    UsageEvents *m_usage = nullptr;
    PromoService *m_promo = nullptr;
    // Every address handed to the opener, in order, whether or not the opener reported success.
    QList<QUrl> m_opened;
    bool m_browserOpens = true; // false: a machine without a browser

    // A service built as the client builds it, signed in for this run only
    // (or not at all).
    void build(bool signedIn)
    {
        // A session started at the fake without this client's own login supplies the token, kept
        // for this run only. The fake's origin serves as all four service addresses, so every
        // request lands there, and the opener records each address and answers with
        // m_browserOpens.
        m_owner = std::make_unique<QObject>();
        m_opened.clear();
        m_account = new AccountStore(m_owner.get());
        m_account->signOut();
        if (signedIn) {
            m_fake.startSessionElsewhere();
            AccountStore::Account account;
            account.token = m_fake.currentToken();
            m_account->keepForThisRun(account);
        }
        const QUrl origin = m_fake.origin();
        auto *client = new ServiceClient(ServiceConfig(origin, origin, origin, origin),
                                         m_account->credentialsSource(), m_owner.get());
        m_usage = new UsageEvents(client, 10, m_account, m_owner.get());
        m_promo = new PromoService(client, m_account, m_usage, TestOpeners::opener([this](const QUrl &url) {
                                       m_opened << url;
                                       return m_browserOpens;
                                   }),
                                   m_owner.get());
    }

    // Names of the events the fake received, in arrival order.
    QStringList postedEvents() const
    {
        QStringList names;
        for (const RecordedRequest &request : m_fake.requests(QStringLiteral("/api/promo/event")))
            names << request.json().value(QStringLiteral("event_name")).toString();
        return names;
    }

    // A reply with a cta of the given kind and title. The badge key is left out when the value is
    // undefined, as an empty {} argument gives.
    static QJsonObject promo(const QString &kind, const QString &title, const QJsonValue &badge)
    {
        QJsonObject reply{{QStringLiteral("cta"),
                           QJsonObject{{QStringLiteral("kind"), kind}, {QStringLiteral("title"), title}}}};
        if (!badge.isUndefined())
            reply.insert(QStringLiteral("badge"), badge);
        return reply;
    }
    static QJsonObject badge(int percent, const QString &text)
    {
        return {{QStringLiteral("percent"), percent}, {QStringLiteral("text"), text}};
    }

private slots:
    void initTestCase()
    {
        LoopbackGuard::install();
        QVERIFY(m_fake.listen());
        m_fake.loadSampleData();
    }
    void init()
    {
        m_browserOpens = true;
        m_fake.clearRequests();
        m_fake.clearScripts();
    }
    void cleanup() { m_owner.reset(); }
    void cleanupTestCase() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    // A nonempty title beats the kind. Without one, manage_plan reads Manage plan, upgrade and
    // try_trial read Upgrade Now, and an unknown kind leaves the label unchanged. A badge with
    // percent 0, empty text or no object stays hidden. Once a badge shows, the label is Upgrade
    // Now, even for manage_plan titled Go Pro.
    void lookFromReply_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("label"); // empty: the label stays as it is
        QTest::addColumn<bool>("badgeShown");
        QTest::addColumn<QString>("badgeText");
        QTest::newRow("title wins over kind") << promo("upgrade", "Go Pro", {}) << "Go Pro" << false << "";
        QTest::newRow("manage_plan") << promo("manage_plan", "", {}) << "Manage plan" << false << "";
        QTest::newRow("upgrade") << promo("upgrade", "", {}) << "Upgrade Now" << false << "";
        QTest::newRow("try_trial") << promo("try_trial", "", {}) << "Upgrade Now" << false << "";
        QTest::newRow("unknown kind") << promo("mystery", "", {}) << "" << false << "";
        QTest::newRow("badge") << promo("manage_plan", "Go Pro", badge(1, "20% OFF")) << "Upgrade Now" << true
                               << "20% OFF";
        QTest::newRow("badge percent 0")
            << promo("upgrade", "", badge(0, "20% OFF")) << "Upgrade Now" << false << "";
        QTest::newRow("badge text empty")
            << promo("upgrade", "", badge(5, "")) << "Upgrade Now" << false << "";
        QTest::newRow("badge not an object")
            << promo("upgrade", "", QJsonValue(3)) << "Upgrade Now" << false << "";
        QTest::newRow("empty reply") << QJsonObject() << "" << false << "";
    }
    void lookFromReply()
    {
        QFETCH(QJsonObject, reply);
        const PromoService::Look look = PromoService::lookFromReply(reply);
        QTEST(look.label, "label");
        QTEST(look.badgeShown, "badgeShown");
        QTEST(look.badgeText, "badgeText");
    }

    // When signed out, the label becomes Sign Up Now and the pill reports hidden exactly once, at
    // once. After 50 ms the fake still has no evaluate request.
    void signedOutResetsAndAsksNothing()
    {
        build(false);
        QSignalSpy labels(m_promo, &PromoService::labelChanged);
        QSignalSpy pill(m_promo, &PromoService::pillVisibleChanged);
        m_promo->evaluatePromo();
        QCOMPARE(labels.value(0).value(0).toString(), QStringLiteral("Sign Up Now"));
        QCOMPARE(pill.count(), 1);
        QCOMPARE(pill.value(0).value(0).toBool(), false);
        QTest::qWait(50);
        QCOMPARE(m_fake.requestCount(QStringLiteral("/api/promo/evaluate")), 0);
    }

    // The sample offer carries a badge: the pill shows, from a sign-in kept
    // only for this run; the reply is recorded.
    void signedInShowsOfferAndRecordsReply()
    {
        build(true);
        QSignalSpy pill(m_promo, &PromoService::pillVisibleChanged);
        QSignalSpy badges(m_promo, &PromoService::badgeChanged);
        QSignalSpy labels(m_promo, &PromoService::labelChanged);
        m_promo->evaluatePromo();
        // Right after the call the kind is still none. The pill changes twice, the second time to
        // shown when the sample reply arrives, along with the badge's text and the Upgrade Now
        // label.
        QCOMPARE(m_promo->kind(), QStringLiteral("none"));
        QTRY_COMPARE_WITH_TIMEOUT(pill.count(), 2, kConditionWaitMs);
        QCOMPARE(pill.value(1).value(0).toBool(), true);
        QCOMPARE(badges.value(1), (QVariantList{true, QStringLiteral("20% OFF")}));
        QCOMPARE(labels.last().value(0).toString(), QStringLiteral("Upgrade Now"));
        QCOMPARE(m_promo->kind(), QStringLiteral("upgrade"));
        const RecordedRequest request = m_fake.lastRequest(QStringLiteral("/api/promo/evaluate"));
        QCOMPARE(request.header("Authorization"), "Bearer " + m_fake.currentToken().toUtf8());
        // Unlike the notification fetch, this request carries the device id header.
        QVERIFY(request.hasHeader("X-Device-Id"));

        // The debug keys describe the last evaluation: status 200, network error 0, an error
        // string, the raw body containing the badge text, and a UTC ISO time within a minute of
        // now.
        QCOMPARE(m_account->value(QStringLiteral("debug/promo_last_http")).toInt(), 200);
        QCOMPARE(m_account->value(QStringLiteral("debug/promo_last_net_err")).toInt(), 0);
        QVERIFY(m_account->value(QStringLiteral("debug/promo_last_net_err_str")).isValid());
        QVERIFY(m_account->value(QStringLiteral("debug/promo_last_raw")).toString().contains("20% OFF"));
        const QDateTime at = QDateTime::fromString(
            m_account->value(QStringLiteral("debug/promo_last_at")).toString(), Qt::ISODate);
        QVERIFY(at.isValid());
        QCOMPARE(at.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void replyWithoutOfferHidesAndWarns_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("badge percent 0") << QJsonDocument(promo("upgrade", "", badge(0, "20% OFF"))).toJson();
        QTest::newRow("title, no badge") << QJsonDocument(promo("upgrade", "Go Pro", {})).toJson();
        QTest::newRow("malformed") << QByteArray("{\"cta\": {\"kind\": ");
    }
    // Each body ends with the pill hidden and a warning that starts with the status and network
    // error. ignoreMessage also fails the test if that warning never comes. A title without a
    // badge hides the pill as well.
    void replyWithoutOfferHidesAndWarns()
    {
        QFETCH(QByteArray, body);
        build(true);
        m_fake.script("GET", QStringLiteral("/api/promo/evaluate"),
                      FakeReply::text(body, 200, "application/json"));
        QSignalSpy pill(m_promo, &PromoService::pillVisibleChanged);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^\\[Promo\\] evaluate: http= 200 netErr= 0 err="));
        m_promo->evaluatePromo();
        QTRY_COMPARE_WITH_TIMEOUT(pill.count(), 2, kConditionWaitMs);
        QCOMPARE(pill.value(1).value(0).toBool(), false);
    }

    // Bodies are kept only up to their limit: 16,384 bytes for the offer and
    // the link, 4,096 for an event.
    void rawBodiesAreCut()
    {
        build(true);
        // A JSON string of 20,002 bytes, past both limits.
        const QByteArray big = "\"" + QByteArray(20000, 'x') + "\"";
        m_fake.script("GET", QStringLiteral("/api/promo/evaluate"),
                      FakeReply::text(big, 200, "application/json"));
        m_fake.script("POST", QStringLiteral("/api/promo/event"),
                      FakeReply::text(big, 500, "application/json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Promo\\] evaluate:"));
        m_promo->evaluatePromo();
        // The event goes out through the usage events object, yet its 500 reply is recorded under
        // the promo event keys of the same store.
        m_usage->track(QStringLiteral("view_games"));
        QTRY_COMPARE_WITH_TIMEOUT(m_account->value(QStringLiteral("debug/promo_last_raw")).toString().size(),
                                  16384, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_account->value(QStringLiteral("debug/promo_event_last_raw")).toString().size(), 4096,
            kConditionWaitMs);
        QCOMPARE(m_account->value(QStringLiteral("debug/promo_event_last_http")).toInt(), 500);
    }

    // An evaluation overtaken by a newer one (a sign-out, say) never reaches the pill.
    void overtakenReplyIsDropped()
    {
        build(true);
        // The reply is held for 200 ms, so the sign-out and the second evaluation happen while it
        // is in flight.
        m_fake.script("GET", QStringLiteral("/api/promo/evaluate"), [] {
            FakeReply slow = FakeReply::json(promo("upgrade", "", badge(1, "20% OFF")));
            slow.delayMs = 200;
            return slow;
        }());
        QSignalSpy pill(m_promo, &PromoService::pillVisibleChanged);
        m_promo->evaluatePromo();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/api/promo/evaluate")), 1,
                                  kConditionWaitMs);
        m_account->signOut();
        m_promo->evaluatePromo();
        // Waiting until the slow reply's 200 is recorded proves it arrived, and the extra 20 ms
        // gives any pill change it could cause time to appear. Exactly two changes are expected,
        // the last one hiding the pill.
        QTRY_VERIFY_WITH_TIMEOUT(m_account->value(QStringLiteral("debug/promo_last_http")).toInt() == 200,
                                 kConditionWaitMs);
        QTest::qWait(20);
        QCOMPARE(pill.count(), 2);
        QCOMPARE(pill.value(1).value(0).toBool(), false);
    }

    void linkOpensOnlyWebAddresses_data()
    {
        // Only ok true with an https url string opens that url. Every other row opens the fake's
        // /pricing page instead and must log the create-failed warning.
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("opened"); // "pricing": the site's pricing page
        QTest::newRow("ok with https")
            << QJsonObject{{"ok", true}, {"url", "https://pay.example.test/checkout?id=7"}}
            << "https://pay.example.test/checkout?id=7";
        QTest::newRow("ok false") << QJsonObject{{"ok", false}, {"url", "https://pay.example.test/x"}}
                                  << "pricing";
        QTest::newRow("no url") << QJsonObject{{"ok", true}} << "pricing";
        QTest::newRow("url not a string") << QJsonObject{{"ok", true}, {"url", 7}} << "pricing";
        QTest::newRow("file scheme") << QJsonObject{{"ok", true}, {"url", "file:///etc/passwd"}} << "pricing";
        QTest::newRow("script scheme")
            << QJsonObject{{"ok", true}, {"url", "javascript:alert(1)"}} << "pricing";
    }
    void linkOpensOnlyWebAddresses()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, opened);
        build(true);
        m_fake.script("POST", QStringLiteral("/api/promo/link/create"), FakeReply::json(reply));
        if (opened == QLatin1String("pricing"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^\\[PromoLink\\] create failed: http= 200"));
        m_promo->openPromoLink();
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, kConditionWaitMs);
        const QUrl expected = opened == QLatin1String("pricing")
                                  ? QUrl(m_fake.origin().toString() + QStringLiteral("/pricing"))
                                  : QUrl(opened);
        QCOMPARE(m_opened.first(), expected);
        // The raw link reply is recorded even when the pricing page is used instead.
        QVERIFY(m_account->value(QStringLiteral("debug/promo_link_last_raw")).toString().contains("ok"));
    }

    // Signed in, the click asks for no sign-in and posts click_promo_cta, then view_pricing. The
    // link request, carrying an empty JSON object, is the third request the fake recorded.
    void clickSignedInSendsEventsThenAsksForLink()
    {
        build(true);
        QSignalSpy signIn(m_promo, &PromoService::signInNeeded);
        m_promo->openPromoLink();
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, kConditionWaitMs);
        QCOMPARE(signIn.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents(), (QStringList{"click_promo_cta", "view_pricing"}),
                                  kConditionWaitMs);
        const RecordedRequest link = m_fake.lastRequest(QStringLiteral("/api/promo/link/create"));
        QCOMPARE(link.body, QByteArray("{}"));
        QCOMPARE(link.header("Content-Type"), QByteArray("application/json"));
        // The requests went out in this order.
        QStringList paths;
        for (const RecordedRequest &r : m_fake.requests())
            paths << r.path;
        QCOMPARE(paths.indexOf("/api/promo/link/create"), 2);
    }

    // No browser takes the offer's address: it is handed on to be shown,
    // the personal link and the pricing page alike.
    void linkNoBrowserTookIsReported_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("address"); // "pricing": the site's pricing page
        QTest::newRow("personal link")
            << QJsonObject{{"ok", true}, {"url", "https://pay.example.test/checkout?id=7"}}
            << "https://pay.example.test/checkout?id=7";
        QTest::newRow("pricing page") << QJsonObject{{"ok", false}} << "pricing";
    }
    void linkNoBrowserTookIsReported()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, address);
        build(true);
        m_browserOpens = false;
        m_fake.script("POST", QStringLiteral("/api/promo/link/create"), FakeReply::json(reply));
        if (address == QLatin1String("pricing"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[PromoLink\\] create failed"));
        QSignalSpy notOpened(m_promo, &PromoService::linkNotOpened);
        m_promo->openPromoLink();
        QTRY_COMPARE_WITH_TIMEOUT(notOpened.size(), 1, kConditionWaitMs);
        const QUrl expected = address == QLatin1String("pricing")
                                  ? QUrl(m_fake.origin().toString() + QStringLiteral("/pricing"))
                                  : QUrl(address);
        // The signal carries the address the opener turned down, and the opener was asked for that
        // address exactly once.
        QCOMPARE(notOpened.first().first().toUrl(), expected);
        QCOMPARE(m_opened, QList<QUrl>{expected});
    }

    // When signed out, the click emits signInNeeded at once. The fake gets no request of any kind,
    // and nothing is opened.
    void clickSignedOutAsksForSignInOnly()
    {
        build(false);
        QSignalSpy signIn(m_promo, &PromoService::signInNeeded);
        m_promo->openPromoLink();
        QCOMPARE(signIn.count(), 1);
        QTest::qWait(50);
        QCOMPARE(m_fake.requests().size(), 0);
        QVERIFY(m_opened.isEmpty());
    }

    // Two app_open calls send a single event, and the name with spaces is sent untrimmed. Arrival
    // order is not fixed, so the names are sorted, and the 30 ms wait lets a second app_open
    // appear if one were sent.
    void appOpenOncePerRun()
    {
        build(true);
        m_promo->trackEvent(QStringLiteral("app_open"));
        m_promo->trackEvent(QStringLiteral("app_open"));
        m_promo->trackEvent(QStringLiteral(" view_routing ")); // sent as given
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents().size(), 2, kConditionWaitMs);
        QTest::qWait(30);
        QStringList names = postedEvents();
        names.sort();
        QCOMPARE(names, (QStringList{" view_routing ", "app_open"}));
        QVERIFY(m_promo->appOpenSent());
        QTRY_COMPARE_WITH_TIMEOUT(m_account->value(QStringLiteral("debug/promo_event_last_http")).toInt(),
                                  200, kConditionWaitMs);
    }

    // Asked for while signed out, "app_open" is spent: a later sign-in in the
    // same run does not send it.
    void appOpenSignedOutIsNeverSentLater()
    {
        build(false);
        m_promo->trackEvent(QStringLiteral("app_open"));
        m_fake.startSessionElsewhere();
        AccountStore::Account account;
        account.token = m_fake.currentToken();
        m_account->keepForThisRun(account);
        m_promo->trackEvent(QStringLiteral("app_open"));
        // view_games shows that events do go out after the sign-in. The 30 ms wait leaves room for
        // a late app_open before the final check.
        m_promo->trackEvent(QStringLiteral("view_games"));
        QTRY_COMPARE_WITH_TIMEOUT(postedEvents(), QStringList{"view_games"}, kConditionWaitMs);
        QTest::qWait(30);
        QCOMPARE(postedEvents(), QStringList{"view_games"});
    }
};

QTEST_MAIN(TestPromoService)
#include "tst_promoservice.moc"
