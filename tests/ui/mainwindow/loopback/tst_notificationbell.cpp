// The bell and its drop-down on a plain window, against the fake service:
// placement, opening and closing, the fetches, clicks and the language.

#include "WindowAgainstFake.h"
#include "services/AccountStore.h"
#include "services/NotificationService.h"
#include "services/ServiceClient.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/pages/notifications/NotificationDropdown.h"
#include "ui/widgets/CardOverlay.h"

#include <QApplication>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

namespace {
QJsonObject note(const QString &id, const QString &title, bool unread)
{
    return QJsonObject{{"id", id},
                       {"title", title},
                       {"body", "About " + title},
                       {"created_at", QDateTime::currentDateTimeUtc().addSecs(-300).toString(Qt::ISODate)},
                       {"unread", unread}};
}

// A 1440 x 810 window with a header, the bell area and its services.
struct Fixture
{
    QWidget window;
    QWidget *header = nullptr;
    AccountStore account;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<NotificationService> service;
    NotificationBell *area = nullptr;

    // firstFetchMs goes to NotificationBell as the delay before its first fetch. The tests rely on
    // the default of 5 to fill the lists without opening the bell. With 60000, nothing is fetched
    // until the bell is clicked, so each opening adds exactly two requests.
    explicit Fixture(const FakeService &fake, int firstFetchMs = 5)
    {
        window.resize(1440, 810);
        header = new QWidget(&window);
        header->setGeometry(0, 0, 1440, 90);
        // All three origins point at the fake, so every request this client makes goes to the
        // loopback service.
        client = std::make_unique<ServiceClient>(ServiceConfig(fake.origin(), fake.origin(), fake.origin()),
                                                 account.credentialsSource());
        // service keeps client.get(), so client is declared before it and must outlive it.
        service = std::make_unique<NotificationService>(client.get(), &account);
        // The bell area is a child of window and is freed with it. The last argument is its
        // parent, and header is where the bell itself sits.
        area = new NotificationBell(&window, header, service.get(), QStringLiteral("Vazirmatn"), firstFetchMs,
                                    &window);
        // place(false) lays everything out in English. place(true) switches to Persian, as
        // theLanguageReRendersOpenRows shows.
        area->place(false);
    }
    NotifListView *personal() const { return area->list(NotificationService::Personal); }
};
} // namespace

class TestNotificationBell : public QObject
{
    Q_OBJECT
private slots:
    // The guard is installed before the fake starts listening, so any request leaving loopback
    // during any test is recorded. cleanupTestCase then expects that record to be empty.
    void initTestCase()
    {
        LoopbackGuard::install();
        QVERIFY(m_fake.listen());
        m_fake.loadSampleData();
    }
    void cleanupTestCase() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    // Runs before each test. It clears recorded requests and scripted replies, reseeds both scopes
    // and leaves the stored account signed out with no locally read ids.
    void init()
    {
        TestSupport::failOnPainterWarnings();
        m_fake.clearRequests();
        m_fake.clearScripts();
        m_fake.setNotifications("personal",
                                {note("n1", "Ticket answered: #7", true), note("n2", "Old news", false)});
        m_fake.setNotifications("public", {note("g1", "New relays", false)});
        // The tests depend on separate AccountStore instances seeing the same stored values: this
        // one, signIn's one and each Fixture's own.
        AccountStore store;
        store.signOut();
        store.setValue(AccountStore::ReadIds, QStringList());
    }

    void placesAndLooks()
    {
        Fixture f(m_fake);
        QCOMPARE(f.area->bell()->parentWidget(), f.header);
        // Worked layout: the card's top, 90, is the header's bottom. The scroll area is 296 - 2 *
        // 10 = 276 wide. "See all" starts at 382, which is 60 + 312 + 10. The card is 416 tall.
        QCOMPARE(f.area->bell()->geometry(), QRect(958, 20, 54, 54));
        QVERIFY(f.area->dot()->isHidden());
        QVERIFY(f.area->overlay()->isHidden());
        QCOMPARE(f.area->overlay()->geometry(), f.window.rect());
        QCOMPARE(f.area->card()->geometry(), QRect(880, 90, 296, 416));
        QCOMPARE(f.area->scrollArea()->geometry(), QRect(10, 60, 276, 312));
        QCOMPARE(f.area->seeAll()->geometry(), QRect(0, 382, 296, 20));
        QCOMPARE(f.area->seeAll()->text(), QStringLiteral("See all"));
        QVERIFY(f.area->tab(0)->isChecked());
        QCOMPARE(f.area->stack()->currentIndex(), 0);
        QTest::mouseClick(f.area->tab(1), Qt::LeftButton);
        QCOMPARE(f.area->stack()->currentIndex(), 1);
        QVERIFY(!f.area->tab(0)->isChecked());

        // A narrow window keeps the card on screen.
        f.window.resize(400, 600);
        // A 296-wide card at x 880 would leave a 400-wide window, so placeDropdown pulls it to x
        // 0. The resize alone is not relied on; placeDropdown is called explicitly.
        f.area->placeDropdown();
        QCOMPARE(f.area->card()->pos(), QPoint(0, 90));
    }

    void openingFetchesAndClosingKeys()
    {
        signIn();
        Fixture f(m_fake, 60000);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QVERIFY(f.area->overlay()->isVisible());
        // The overlay takes focus after opening, which is what lets the Escape key at the next
        // step reach it.
        QTRY_VERIFY_WITH_TIMEOUT(f.area->overlay()->hasFocus(), kConditionWaitMs);
        // One opening asks for each scope in turn, personal first, then public.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount("/api/notifications"), 2, kConditionWaitMs);
        QCOMPARE(m_fake.requests("/api/notifications")[0].query.queryItemValue("scope"),
                 QStringLiteral("personal"));
        QCOMPARE(m_fake.requests("/api/notifications")[1].query.queryItemValue("scope"),
                 QStringLiteral("public"));
        QTRY_COMPARE_WITH_TIMEOUT(f.personal()->rows().size(), 2, kConditionWaitMs);

        QTest::keyClick(f.area->overlay(), Qt::Key_Escape);
        QVERIFY(f.area->overlay()->isHidden());

        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QVERIFY(f.area->overlay()->isVisible());
        // Each opening fetches again, so the count goes from 2 to 4.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount("/api/notifications"), 4, kConditionWaitMs);
        // The overlay covers the whole window, so these points are in window coordinates. The card
        // spans x 880 to 1175 and y 90 to 505. (900, 200) lands inside it, and the overlay stays.
        // (879, 200) is one pixel to its left and closes it.
        QTest::mousePress(f.area->overlay(), Qt::LeftButton, Qt::NoModifier, QPoint(900, 200));
        QVERIFY(f.area->overlay()->isVisible());
        QTest::mousePress(f.area->overlay(), Qt::LeftButton, Qt::NoModifier, QPoint(879, 200));
        QVERIFY(f.area->overlay()->isHidden());

        // The bell closes what it opened.
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        // The first click opens, the second closes.
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QVERIFY(f.area->overlay()->isHidden());
    }

    void theFirstFetchFillsTheListsAndClicksReadRows()
    {
        signIn();
        Fixture f(m_fake);
        f.window.show();
        QTRY_COMPARE_WITH_TIMEOUT(f.personal()->rows().size(), 2, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.area->list(NotificationService::Public)->rows().size(), 1,
                                  kConditionWaitMs);
        // The dot shows because n1 arrives unread.
        QVERIFY(!f.area->dot()->isHidden());
        NotifItem *unread = f.personal()->rows().at(0);
        QCOMPARE(unread->objectName(), QStringLiteral("NotifItemUnread"));
        QCOMPARE(f.personal()->rows().at(1)->objectName(), QStringLiteral("NotifItemRead"));

        // One press on an unread row does three things at once: it marks the row read, expands it
        // and hides the dot, since n2 and g1 are already read. The id then reaches both the fake's
        // read list and the account's ReadIds.
        QTest::mousePress(unread, Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
        QVERIFY(!unread->isUnread());
        QVERIFY(unread->isExpanded());
        QVERIFY(f.area->dot()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.markedReadIds(), QStringList{"n1"}, kConditionWaitMs);
        QCOMPARE(f.account.value(AccountStore::ReadIds).toStringList(), QStringList{"n1"});

        // Another row of the scope collapses the first.
        QTest::mousePress(f.personal()->rows().at(1), Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
        QVERIFY(!unread->isExpanded());
        QVERIFY(f.personal()->rows().at(1)->isExpanded());
    }

    void theLanguageReRendersOpenRows()
    {
        signIn();
        Fixture f(m_fake, 60000);
        f.window.show();
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.personal()->rows().size(), 2, kConditionWaitMs);
        NotifItem *row = f.personal()->rows().at(0);
        QCOMPARE(row->titleText(), QStringLiteral("Ticket answered: #7"));
        // "5 min ago" follows from note's created_at, set 300 seconds before now.
        QCOMPARE(row->timeText(), QStringLiteral("5 min ago"));

        // Switching language re-renders the same row objects: row still points at the first row
        // and now reads Persian text.
        f.area->place(true);
        QCOMPARE(row->titleText(), QStringLiteral("پاسخ تیکت: #7"));
        QCOMPARE(row->timeText(), QStringLiteral("۵ دقیقه پیش"));
        QCOMPARE(f.area->tab(0)->text(), QStringLiteral("شخصی"));
        QCOMPARE(f.area->tab(1)->text(), QStringLiteral("عمومی"));
        QCOMPARE(f.area->seeAll()->text(), QStringLiteral("مشاهده همه"));
        // The tab strip turns right to left, which puts the first tab at x 4 and the second at x
        // 140.
        QCOMPARE(f.area->tab(0)->parentWidget()->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(f.area->tab(0)->pos(), QPoint(4, 3));
        QCOMPARE(f.area->tab(1)->pos(), QPoint(140, 3));
        QVERIFY(f.area->overlay()->isVisible());
        // No new fetch for a language change: once every request made so
        // far is answered, the opening's two are all the fake received.
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(f.client.get()), kConditionWaitMs);
        QCOMPARE(m_fake.requestCount("/api/notifications"), 2);

        f.area->place(false);
        QCOMPARE(row->titleText(), QStringLiteral("Ticket answered: #7"));
        QCOMPARE(f.area->tab(0)->text(), QStringLiteral("Personal"));
    }

    // With the service down, the drop-down keeps what the last answer
    // listed (and the dot with it) and says so in a line above the rows;
    // with nothing listed before, the line says the list could not be
    // loaded, so it never opens blank. A later answer takes the line away.
    void serviceDownKeepsTheListAndSaysSo_data()
    {
        // listedBefore says whether one opening succeeds before the service goes down. persian
        // selects the language the bell is placed in.
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<bool>("persian");
        QTest::newRow("listed before") << true << false;
        QTest::newRow("listed before, Persian") << true << true;
        QTest::newRow("nothing listed yet") << false << false;
    }
    void serviceDownKeepsTheListAndSaysSo()
    {
        QFETCH(bool, listedBefore);
        QFETCH(bool, persian);
        // Ids of their own: the fake remembers what earlier tests marked read.
        m_fake.setNotifications("personal", {note("d1", "Relay news", true), note("d2", "Old news", false)});
        m_fake.setNotifications("public", {note("d3", "Maintenance", true)});
        signIn();
        Fixture f(m_fake, 60000);
        f.area->place(persian);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        QLabel *line = f.area->statusLine();
        if (listedBefore) {
            QTest::mouseClick(f.area->bell(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(f.personal()->rows().size(), 2, kConditionWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!f.area->dot()->isHidden(), kConditionWaitMs);
            QVERIFY(line->isHidden());
            QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        }

        m_fake.script("GET", "/api/notifications", FakeReply::dropped());
        // asked is taken before the failing opening. That opening asks for both scopes, hence
        // asked + 2. A dropped connection may be retried, so the check is >= rather than equality.
        const int asked = m_fake.requestCount("/api/notifications");
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        // (A connection closed without an answer may be tried once more.)
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.requestCount("/api/notifications") >= asked + 2, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), kConditionWaitMs);
        QVERIFY(!line->text().isEmpty());
        // Rows from the last good answer are kept. With nothing listed before, the list stays
        // empty and only the line shows.
        QCOMPARE(f.personal()->rows().size(), listedBefore ? 2 : 0);
        // The dot follows the kept rows: d1 is unread, so it stays visible when listed, and hidden
        // when nothing was listed.
        QCOMPARE(f.area->dot()->isHidden(), !listedBefore);
        // The line sits above the rows, inside the card.
        const QRect lineBox = line->geometry();
        QVERIFY(f.area->card()->rect().contains(lineBox));
        QVERIFY(lineBox.bottom() < f.area->scrollArea()->y());
        // heightForWidth at the current width must fit in the line's height, so the message is not
        // cut off.
        QVERIFY(line->heightForWidth(line->width()) <= line->height());
        // The same for the other tab, once its own fetch (which may be on
        // its second try) has failed too.
        QTest::mouseClick(f.area->tab(1), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(line->isVisible(), kConditionWaitMs);
        QCOMPARE(f.area->list(NotificationService::Public)->rows().size(), listedBefore ? 1 : 0);
        QTest::mouseClick(f.area->tab(0), Qt::LeftButton);

        // The service is back: the next opening lists afresh, without the line.
        m_fake.clearScripts();
        // The overlay is still open from the failing opening. This click closes it, and the next
        // opens it again, with the script cleared, to fetch afresh.
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(line->isHidden(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.personal()->rows().size(), 2, kConditionWaitMs);
        // With the line gone, the scroll area is back at the same box placesAndLooks checks.
        QCOMPARE(f.area->scrollArea()->geometry(), QRect(10, 60, 276, 312));
    }

    void signedOutTheBellFetchesNothing()
    {
        Fixture f(m_fake);
        // With the default 5 ms first fetch, the first fetch and the opening each settle both
        // scopes. That makes 2 x 2 = 4 signals even though no request is sent.
        QSignalSpy fetched(f.service.get(), &NotificationService::scopeFetched);
        f.window.show();
        QTest::mouseClick(f.area->bell(), Qt::LeftButton);
        // Both scopes of the first fetch and of the opening are done with,
        // and nothing they might have sent is still on its way.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 4, kConditionWaitMs);
        QVERIFY(WindowAgainstFake::nothingInFlight(f.client.get()));
        // Signed out, not one request reaches the fake, so the lists stay empty and the dot
        // hidden.
        QCOMPARE(m_fake.requestCount("/api/notifications"), 0);
        QVERIFY(f.personal()->rows().isEmpty());
        QVERIFY(f.area->dot()->isHidden());
    }

private:
    // Logs in against the fake with a throwaway client that carries empty credentials. It waits
    // for any reply, since done is set whatever the outcome. It then stores the fake's current
    // token, so that a Fixture built afterwards starts signed in.
    void signIn()
    {
        bool done = false;
        ServiceClient client(ServiceConfig(m_fake.origin(), m_fake.origin(), m_fake.origin()),
                             [] { return ServiceApi::Credentials(); });
        // done is captured by reference. The wait below keeps it alive until the reply arrives.
        client.send(
            ServiceApi::Endpoint::UserLogin, [&done](const ServiceApi::Reply &) { done = true; },
            QJsonObject{{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}});
        QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
        AccountStore store;
        AccountStore::Account account;
        account.token = m_fake.currentToken();
        store.storeSignIn(account);
    }

    // One fake serves every test in the class. init resets its requests, scripts and
    // notifications, but not what it remembers as read.
    FakeService m_fake;
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestNotificationBell)
#include "tst_notificationbell.moc"
