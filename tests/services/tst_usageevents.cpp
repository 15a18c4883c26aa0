// The usage events as the service receives them, and the promotion look that
// follows the connection view.

#include "ServiceTestSupport.h"
#include "services/UsageEvents.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QSignalSpy>
#include <QTest>

class TestUsageEvents : public QObject
{
    Q_OBJECT

private:
    // One fake service serves every test here: it starts listening once in initTestCase, and init
    // clears its recorded requests so each test counts only its own posts.
    FakeService m_fake;

    // Reads the event_name field from the JSON body of each request recorded at the promotion
    // event path, in the order the fake recorded them.
    QStringList postedNames() const
    {
        QStringList names;
        for (const RecordedRequest &request : m_fake.requests(QStringLiteral("/api/promo/event")))
            names << request.json().value(QStringLiteral("event_name")).toString();
        return names;
    }

private slots:
    void initTestCase()
    {
        // The guard goes in before the fake listens, and cleanupTestCase expects it to have seen
        // no request leave loopback during the whole run.
        LoopbackGuard::install();
        QVERIFY(m_fake.listen());
    }
    void init() { m_fake.clearRequests(); }
    void cleanupTestCase() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    void appOpenGoesOutOnce()
    {
        QObject owner;
        UsageEvents events(ServiceTest::clientFor(m_fake, &owner), 10);
        events.track(QStringLiteral("app_open"));
        events.track(QStringLiteral("app_open"));
        events.track(QStringLiteral("   ")); // a blank name is never sent
        events.track(QStringLiteral("view_games"));
        events.track(QStringLiteral("view_games")); // other events go out each time
        // Five calls should yield three posts: app_open once, the blank name dropped, and
        // view_games twice.
        QTRY_COMPARE_WITH_TIMEOUT(postedNames().size(), 3, kConditionWaitMs);
        QStringList names = postedNames();
        // Sorted before comparing because the test does not pin the order in which the posts
        // arrive.
        names.sort();
        QCOMPARE(names, (QStringList{"app_open", "view_games", "view_games"}));
    }

    void connectionViewRecordsAndRefreshesLater()
    {
        QObject owner;
        UsageEvents events(ServiceTest::clientFor(m_fake, &owner), 10);
        QSignalSpy due(&events, &UsageEvents::promotionRefreshDue);
        events.connectionViewOpened();
        // Checked straight after the call, before the event loop has run, so an emit made inside
        // connectionViewOpened would show here.
        QCOMPARE(due.count(), 0); // never at once
        QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(postedNames(), QStringList{"view_connections"}, kConditionWaitMs);
    }

    void withoutTokenNothingIsSent()
    {
        QObject owner;
        // The empty QString is the token this test's name says is absent.
        UsageEvents events(ServiceTest::clientFor(m_fake, &owner, QString()), 10);
        QSignalSpy due(&events, &UsageEvents::promotionRefreshDue);
        events.track(QStringLiteral("app_open"));
        events.connectionViewOpened();
        QTRY_COMPARE_WITH_TIMEOUT(due.count(), 1,
                                  kConditionWaitMs); // the promotion look does not need the event
        // Read after the refresh signal fired, the point at which the test expects any event post
        // to have gone out.
        QCOMPARE(m_fake.requestCount(QStringLiteral("/api/promo/event")), 0);
    }
};

QTEST_MAIN(TestUsageEvents)
#include "tst_usageevents.moc"
