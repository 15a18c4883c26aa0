// Notifications against the fake service: the two scope requests, what a
// reply lists and counts, and what a click on a row remembers and reports.

#include "ServiceTestSupport.h"
#include "services/AccountStore.h"
#include "services/NotificationService.h"
#include "services/ReplyBounds.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "support/faketools/DebugLog.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

// Registers FakeReply with Qt's meta-type system so it can serve as a column type in the
// data-driven aFailedFetchKeepsTheList, where QTest keeps each row's value in a QVariant.
Q_DECLARE_METATYPE(FakeReply)

namespace {

// A row without any widget. It keeps the entry addRow was given, so after markNotificationRead a
// test can read the unread flag that markRead cleared and the expanded state the service set.
struct FakeRow : NotificationRow
{
    NotificationEntry entry;
    // Starts collapsed, and only setExpanded changes it, which lets the click test see one row
    // collapse as another expands.
    bool expanded = false;
    QString notificationId() const override { return entry.id; }
    bool isUnread() const override { return entry.unread; }
    void markRead() override { entry.unread = false; }
    bool isExpanded() const override { return expanded; }
    void setExpanded(bool e) override { expanded = e; }
};

// Stands in for one scope's visible list. Each row lives in its own unique_ptr, so the pointer
// addRow hands back stays valid while the vector grows, until clearRows destroys it.
struct FakeList : NotificationList
{
    std::vector<std::unique_ptr<FakeRow>> rows;
    // Counts clearRows calls. The flood test waits for a second one to see that a newer fetch has
    // started the list over.
    int clears = 0;
    void clearRows() override
    {
        // Any FakeRow pointer taken before this call dangles afterwards; the click test takes its
        // pointers only after the fetch it waited for.
        rows.clear();
        ++clears;
    }
    NotificationRow *addRow(const NotificationEntry &entry) override
    {
        rows.push_back(std::make_unique<FakeRow>());
        rows.back()->entry = entry;
        return rows.back().get();
    }
    // Titles in listing order, the form the expected title lists are compared against.
    QStringList titles() const
    {
        QStringList out;
        for (const auto &r : rows)
            out << r->entry.title;
        return out;
    }
    // Each row's current unread flag, in order. markRead changes it in place, so this reflects
    // local marks as well as the reply's values.
    QList<bool> unread() const
    {
        QList<bool> out;
        for (const auto &r : rows)
            out << r->entry.unread;
        return out;
    }
};

// Builds one notification as the fake serves it. The unread key is left out unless a value is
// given, so note("a", "A") exercises the service's default, which the expected data treats as
// unread.
QJsonObject note(const QString &id, const QString &title, const QJsonValue &unread = QJsonValue::Undefined)
{
    QJsonObject o{{"id", id}, {"title", title}, {"body", "b-" + id}, {"created_at", "2026-01-02T03:04:05Z"}};
    if (!unread.isUndefined())
        o.insert("unread", unread);
    return o;
}

} // namespace

class TestNotificationService : public QObject
{
    Q_OBJECT
private slots:
    // The guard is installed before the fake listens or anything is sent; cleanupTestCase then
    // requires that it recorded no violations for the whole run.
    void initTestCase()
    {
        LoopbackGuard::install();
        QVERIFY(m_fake.listen());
        m_fake.loadSampleData();
    }
    void cleanupTestCase() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    // Each test gets a new store, client and service on the one fake. The store starts signed out
    // with an empty read list, and both scopes at the fake are empty, so a test lists only what it
    // sets up itself.
    void init()
    {
        m_fake.clearRequests();
        m_fake.clearScripts();
        m_fake.setNotifications("personal", {});
        m_fake.setNotifications("public", {});
        m_account = std::make_unique<AccountStore>();
        m_account->signOut();
        m_account->setValue(AccountStore::ReadIds, QStringList());
        m_client =
            std::make_unique<ServiceClient>(ServiceTest::configFor(m_fake), m_account->credentialsSource());
        m_service = std::make_unique<NotificationService>(m_client.get(), m_account.get());
        // Fresh lists, with their rows gone and clears back to zero, are assigned before setList
        // hands their addresses to the new service.
        m_personal = FakeList();
        m_public = FakeList();
        m_service->setList(NotificationService::Personal, &m_personal);
        m_service->setList(NotificationService::Public, &m_public);
    }

    // The service goes first, then the client, then the store, because the service was built on
    // the client and the store, and the client on the store's credentials source. The store is
    // signed out and its read list emptied before it is dropped.
    void cleanup()
    {
        m_service.reset();
        m_client.reset();
        if (m_account) {
            m_account->signOut();
            m_account->setValue(AccountStore::ReadIds, QStringList());
        }
        m_account.reset();
    }

    // With the token kept in the store, one fetch asks for personal and then public, twenty of
    // each, as GETs with the bearer and the client's user agent but no device id header.
    void bothScopesAreAskedForWithTheBearerOnly()
    {
        signIn(true);
        fetchAndWait();
        const QList<RecordedRequest> requests = m_fake.requests("/api/notifications");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].query.toString(), QStringLiteral("scope=personal&limit=20"));
        QCOMPARE(requests[1].query.toString(), QStringLiteral("scope=public&limit=20"));
        for (const RecordedRequest &r : requests) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.header("Authorization"), "Bearer " + m_fake.currentToken().toUtf8());
            QCOMPARE(r.header("User-Agent"), QByteArray("Quorlix/2.0.0"));
            QVERIFY(!r.hasHeader("X-Device-Id"));
        }
    }

    // A sign-in kept only for this run leaves storedToken empty, yet the fetch still carries the
    // run's token and lists the reply.
    void aSignInForThisRunOnlyFetchesWithItsToken()
    {
        signIn(false);
        QVERIFY(m_account->storedToken().isEmpty());
        m_fake.setNotifications("personal", {note("n1", "Hello")});
        fetchAndWait();
        QCOMPARE(m_fake.lastRequest("/api/notifications").header("Authorization"),
                 "Bearer " + m_fake.currentToken().toUtf8());
        QCOMPARE(m_personal.titles(), QStringList{"Hello"});
    }

    // With no sign-in at all, the fetch empties both lists at once (the seeded personal row, and
    // the public list through clearRows) and turns the dot off. The 50 ms wait gives any request
    // that did go out time to reach the fake before the count.
    void withoutATokenNothingIsSentAndTheListsEmpty()
    {
        m_personal.addRow(NotificationEntry{"old", "Old", {}, {}, true});
        QSignalSpy dot(m_service.get(), &NotificationService::unreadChanged);
        m_service->fetchNotifications();
        QCOMPARE(m_personal.rows.size(), size_t(0));
        QCOMPARE(m_public.clears, 1);
        QVERIFY(!dot.isEmpty());
        QCOMPARE(dot.last().at(0).toBool(), false);
        QTest::qWait(50);
        QCOMPARE(m_fake.requestCount("/api/notifications"), 0);
    }

    // Worked through mixed: a (no unread key), b (1), c ("yes") and e (true) list as unread, and d
    // (false) lists as read. "stored" has unread true, but its id is in the read list the test
    // stores, so it lists as read. f and g have blank titles and are dropped. That gives six
    // titles and four unread.
    void entriesListedAndCounted_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<bool>>("unread");
        QTest::addColumn<int>("count");

        const QJsonArray mixed{note("a", "A"),        note("b", "B", 1),    note("c", "C", "yes"),
                               note("d", "D", false), note("e", "E", true), note("stored", "S", true),
                               note("f", "  "),       note("g", "", true)};
        const QStringList titles{"A", "B", "C", "D", "E", "S"};
        const QList<bool> unread{true, true, true, false, true, false};
        QTest::newRow("items object")
            << QJsonValue(QJsonObject{{"items", mixed}}) << 200 << titles << unread << 4;
        QTest::newRow("bare array") << QJsonValue(mixed) << 200 << titles << unread << 4;
        // A page whose items are not an array, and a 401, both end with nothing listed: the seeded
        // Old row is cleared, unlike in the 500 row below.
        QTest::newRow("items not an array")
            << QJsonValue(QJsonObject{{"items", "x"}}) << 200 << QStringList() << QList<bool>() << 0;
        QTest::newRow("401") << QJsonValue(QJsonObject{{"items", mixed}}) << 401 << QStringList()
                             << QList<bool>() << 0;
        // A server error says nothing about the notifications: the rows listed before stay.
        QTest::newRow("500") << QJsonValue(mixed) << 500 << QStringList{"Old"} << QList<bool>{true} << 0;
        // Items that are not objects are skipped. The object with a numeric id is still listed,
        // its title kept as sent, and, having no unread key, it is counted unread.
        QJsonArray odd{QJsonValue(7), QJsonValue("text"), QJsonObject{{"id", 42}, {"title", "<b>x</b> & y"}}};
        QTest::newRow("not objects, numeric id, markup")
            << QJsonValue(odd) << 200 << QStringList{"<b>x</b> & y"} << QList<bool>{true} << 1;
    }
    // One scripted reply answers both scopes, so both counts equal the expected count and the dot
    // follows it. The Old row seeded into the personal list shows whether a reply replaced the
    // rows or left them.
    void entriesListedAndCounted()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(int, status);
        QFETCH(QStringList, titles);
        QFETCH(QList<bool>, unread);
        QFETCH(int, count);
        signIn(true);
        m_account->setValue(AccountStore::ReadIds, QStringList{"stored"});
        m_personal.addRow(NotificationEntry{"old", "Old", {}, {}, true});
        m_fake.script("GET", "/api/notifications", FakeReply::json(reply, status));
        fetchAndWait();
        QCOMPARE(m_personal.titles(), titles);
        QCOMPARE(m_personal.unread(), unread);
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), count);
        QCOMPARE(m_service->unreadCount(NotificationService::Public), count);
        QCOMPARE(m_service->hasUnread(), count > 0);
    }

    // A fetch the service does not answer with a list (no answer, one that
    // stalls, a server error, a page that is no list) keeps what the last
    // answer listed with its unread count, and says the scope failed; a
    // refusal (4xx) empties the scope, as signing out does. The next
    // answer ends the failure.
    void aFailedFetchKeepsTheList_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("kept");
        QTest::newRow("not JSON") << FakeReply::text("<html>", 200) << true;
        QTest::newRow("server error") << FakeReply::statusOnly(503) << true;
        QTest::newRow("no answer") << FakeReply::dropped() << true;
        QTest::newRow("stalled") << FakeReply::hanging() << true;
        QTest::newRow("refused") << FakeReply::statusOnly(401) << false;
    }
    // A good fetch first: personal lists A and B with B read, and public lists P, so each scope
    // counts one unread. After that, every request on the path gets the scripted failure.
    void aFailedFetchKeepsTheList()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, kept);
        signIn(true);
        m_fake.setNotifications("personal", {note("a", "A"), note("b", "B", false)});
        m_fake.setNotifications("public", {note("p", "P")});
        fetchAndWait();
        QCOMPARE(m_personal.titles(), (QStringList{"A", "B"}));
        QVERIFY(!m_service->fetchFailed(NotificationService::Personal));

        // After 150 ms without data, the hanging reply ends as a failure, well before the
        // conditions below give up waiting.
        m_client->setInactivityTimeout(150);
        m_fake.script("GET", "/api/notifications", reply);
        QSignalSpy dot(m_service.get(), &NotificationService::unreadChanged);
        fetchAndWait();
        for (NotificationService::Scope scope : {NotificationService::Personal, NotificationService::Public})
            QCOMPARE(m_service->fetchFailed(scope), kept);
        QCOMPARE(m_personal.titles(), (kept ? QStringList{"A", "B"} : QStringList()));
        QCOMPARE(m_public.titles(), (kept ? QStringList{"P"} : QStringList()));
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), kept ? 1 : 0);
        QCOMPARE(m_service->unreadCount(NotificationService::Public), kept ? 1 : 0);
        QCOMPARE(m_service->hasUnread(), kept);
        // Kept, the dot never went out on the way.
        for (const QList<QVariant> &shown : std::as_const(dot)) {
            if (kept)
                QVERIFY(shown.first().toBool());
        }

        // With the scripts cleared, the fake answers from its notification sets again, which still
        // hold A, B and P. The refused case therefore lists them anew, and every case's failure
        // flag clears.
        m_fake.clearScripts();
        fetchAndWait();
        QVERIFY(!m_service->fetchFailed(NotificationService::Personal));
        QVERIFY(!m_service->fetchFailed(NotificationService::Public));
        QCOMPARE(m_personal.titles(), (QStringList{"A", "B"}));
    }

    // Replies can land out of order; the list is the newest fetch's, whether
    // that fetch was answered or found nobody signed in.
    void anOlderFetchsLateReplyIsSetAside_data()
    {
        QTest::addColumn<bool>("signedOutBetween");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("newer fetch answered") << false << QStringList{"Newer"};
        QTest::newRow("signed out before the newer fetch") << true << QStringList{};
    }
    void anOlderFetchsLateReplyIsSetAside()
    {
        QFETCH(bool, signedOutBetween);
        QFETCH(QStringList, titles);
        signIn(true);
        FakeReply older = FakeReply::json(QJsonObject{{"items", QJsonArray{note("o", "Older")}}});
        older.held = true;
        // Only the first matching request is held; the second fetch falls through to the personal
        // set holding Newer.
        older.times = 1;
        m_fake.script("GET", "/api/notifications", older);
        const int before = m_fake.requestCount("/api/notifications");
        m_service->fetchScope(NotificationService::Personal);
        // The older request has to reach the fake before the newer fetch starts, so the held reply
        // really belongs to the older fetch.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount("/api/notifications"), before + 1, kConditionWaitMs);

        m_fake.setNotifications("personal", {note("n", "Newer")});
        if (signedOutBetween)
            m_account->signOut();
        m_service->fetchScope(NotificationService::Personal);
        // When signed out, the newer fetch sends nothing and empties the list at once, as the
        // no-token test shows, so there is nothing to wait for.
        if (!signedOutBetween)
            QTRY_COMPARE_WITH_TIMEOUT(m_personal.titles(), titles, kConditionWaitMs);

        // Capture starts only now, so the set-aside notice is the single line expected once the
        // held reply is let go.
        DebugLog log("[Notifs]");
        QCOMPARE(m_fake.releaseHeld(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(log.lines(),
                                  QStringList{"[Notifs] reply of an older fetch set aside, scope=personal"},
                                  kConditionWaitMs);
        QCOMPARE(m_personal.titles(), titles);
        // The count follows the kept list, not the late reply: one for Newer, or zero when signed
        // out.
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), int(titles.size()));
    }

    // Five hundred entries, one of them with a 10,000-character body. All are expected to be
    // listed in order, with that body kept whole.
    void manyEntriesAreAllListedInOrder()
    {
        signIn(true);
        QJsonArray many;
        QStringList titles;
        for (int i = 0; i < 500; ++i) {
            many.append(note(QString::number(i), "T" + QString::number(i)));
            titles << "T" + QString::number(i);
        }
        many[3] = QJsonObject{{"id", "long"}, {"title", "Long"}, {"body", QString(10000, 'x')}};
        titles[3] = "Long";
        m_fake.script("GET", "/api/notifications", FakeReply::json(QJsonObject{{"items", many}}));
        fetchAndWait();
        // The rows are listed a slice at a time from the event loop: the
        // first slice alone may be in when the fetch has signalled.
        QTRY_COMPARE_WITH_TIMEOUT(m_personal.titles(), titles, kConditionWaitMs);
        QCOMPARE(m_personal.rows[3]->entry.body.size(), 10000);
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), 500);
    }

    // parseEntries is called directly. The +02:00 timestamp comes back as 03:04:05 in UTC, an
    // unreadable created_at leaves an invalid time but keeps the entry, and a JSON string or a
    // cut-off document makes it return false.
    void entryFieldsAreRead()
    {
        QList<NotificationEntry> entries;
        QVERIFY(NotificationService::parseEntries(
            R"([{"id":"x","title":"T","body":"B","created_at":"2026-01-02T05:04:05+02:00"},
                {"created_at":"yesterday"}])",
            &entries));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].created, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QCOMPARE(entries[0].created.timeSpec(), Qt::UTC);
        QCOMPARE(entries[0].body, QStringLiteral("B"));
        QVERIFY(!entries[1].created.isValid());
        QVERIFY(!NotificationService::parseEntries("\"text\"", &entries));
        QVERIFY(!NotificationService::parseEntries("{", &entries));
    }

    // n1 is unread and n2 is read, so marking n1 turns the dot off, stores n1 in the read list and
    // posts its id once as JSON.
    void clickingRowsMarksReadOnceAndKeepsOneExpanded()
    {
        signIn(true);
        m_fake.setNotifications("personal", {note("n1", "One"), note("n2", "Two", false)});
        fetchAndWait();
        // The spy starts after the fetch, so its last entry is the click's change.
        QSignalSpy dot(m_service.get(), &NotificationService::unreadChanged);
        FakeRow *one = m_personal.rows[0].get();
        FakeRow *two = m_personal.rows[1].get();
        QVERIFY(m_service->hasUnread());

        m_service->markNotificationRead(NotificationService::Personal, one);
        QVERIFY(!one->isUnread());
        QVERIFY(one->expanded);
        QCOMPARE(dot.last().at(0).toBool(), false);
        QCOMPARE(m_account->value(AccountStore::ReadIds).toStringList(), QStringList{"n1"});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.markedReadIds(), QStringList{"n1"}, kConditionWaitMs);
        const RecordedRequest post = m_fake.lastRequest("/api/notifications/mark-read");
        QCOMPARE(post.body, QByteArray(R"({"ids":["n1"]})"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(post.header("User-Agent"), QByteArray("Quorlix/2.0.0"));

        // Another row collapses the first; clicking it again only collapses it.
        m_service->markNotificationRead(NotificationService::Personal, two);
        QVERIFY(!one->expanded);
        QVERIFY(two->expanded);
        m_service->markNotificationRead(NotificationService::Personal, two);
        QVERIFY(!two->expanded);
        // n1 is already read, so clicking it twice only opens and shuts it: after the 50 ms wait
        // the mark-read count is still one and the stored read list is unchanged.
        m_service->markNotificationRead(NotificationService::Personal, one);
        m_service->markNotificationRead(NotificationService::Personal, one);
        QTest::qWait(50);
        QCOMPARE(m_fake.requestCount("/api/notifications/mark-read"), 1);
        QCOMPARE(m_account->value(AccountStore::ReadIds).toStringList(), QStringList{"n1"});

        // The next fetch shows it read: the service was told.
        fetchAndWait();
        QCOMPARE(m_personal.unread(), (QList<bool>{false, false}));
    }

    // With 400 ids stored, adding "fresh" drops the oldest, old0. The list keeps 400 entries, with
    // old1 first and fresh last. Nobody is signed in here, and only the stored list is checked.
    void theReadListKeepsTheNewest400()
    {
        QStringList stored;
        for (int i = 0; i < 400; ++i)
            stored << "old" + QString::number(i);
        m_account->setValue(AccountStore::ReadIds, stored);
        FakeRow row;
        row.entry = NotificationEntry{"fresh", "F", {}, {}, true};
        m_service->markNotificationRead(NotificationService::Public, &row);
        const QStringList now = m_account->value(AccountStore::ReadIds).toStringList();
        QCOMPARE(now.size(), 400);
        QCOMPARE(now.first(), QStringLiteral("old1"));
        QCOMPARE(now.last(), QStringLiteral("fresh"));

        // Already stored: nothing written, however the list looks.
        m_account->setValue(AccountStore::ReadIds, QStringList{"b", "a", "b"});
        FakeRow again;
        again.entry = NotificationEntry{"a", "A", {}, {}, true};
        m_service->markNotificationRead(NotificationService::Public, &again);
        QCOMPARE(m_account->value(AccountStore::ReadIds).toStringList(), (QStringList{"b", "a", "b"}));
    }

    // With an empty id, the row is still marked read and expanded, but nothing is posted and
    // nothing is added to the stored list.
    void aRowWithoutIdIsReadLocallyOnly()
    {
        signIn(true);
        FakeRow row;
        row.entry = NotificationEntry{QString(), "No id", {}, {}, true};
        m_service->markNotificationRead(NotificationService::Personal, &row);
        QVERIFY(!row.isUnread());
        QVERIFY(row.expanded);
        QTest::qWait(50);
        QCOMPARE(m_fake.requestCount("/api/notifications/mark-read"), 0);
        QVERIFY(m_account->value(AccountStore::ReadIds).toStringList().isEmpty());
    }

    // A reply far longer than asked for: the list stops at its bound, rows
    // come a slice per turn of the event loop, the first slice at once, and
    // a new fetch drops what an older reply still had to list.
    void floodIsCutAndListedInSlices()
    {
        signIn(true);
        QJsonArray flood;
        // 100,000 entries, far past kMaxNotifications. Entry 0 has a 9,000-character title, which
        // the list is expected to hold cut to kMaxTextChars.
        for (int i = 0; i < 100000; ++i)
            flood.append(note(QString::number(i), i == 0 ? QString(9000, 't') : QStringLiteral("N")));
        m_fake.script("GET", "/api/notifications", FakeReply::json(QJsonObject{{"items", flood}}));
        // The rows listed each time the dot is set: one slice more each time.
        QList<int> listed;
        // probe is declared after listed, so it is destroyed first, which ends the connection
        // before the captured list goes away.
        QObject probe;
        connect(m_service.get(), &NotificationService::unreadChanged, &probe,
                [&]() { listed << int(m_personal.rows.size()); });
        m_service->fetchScope(NotificationService::Personal);
        QTRY_COMPARE_WITH_TIMEOUT(m_personal.rows.size(), size_t(ReplyBounds::kMaxNotifications),
                                  kConditionWaitMs);
        QCOMPARE(m_personal.rows.front()->entry.title.size(), ReplyBounds::kMaxTextChars);
        // Some change must have seen exactly one slice listed, and no two successive changes may
        // be more than one slice apart.
        QVERIFY(listed.contains(NotificationService::kRowsPerSlice));
        for (int i = 1; i < listed.size(); ++i)
            QVERIFY(listed.at(i) - listed.at(i - 1) <= NotificationService::kRowsPerSlice);
        // The last row's id is kMaxNotifications - 1, so the cut keeps the reply's first entries
        // in their order.
        QCOMPARE(m_personal.rows.back()->entry.id, QString::number(ReplyBounds::kMaxNotifications - 1));
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), ReplyBounds::kMaxNotifications);

        // A fetch while rows are still to come: the old ones stop.
        m_fake.script("GET", "/api/notifications", FakeReply::json(QJsonObject{{"items", flood}}));
        m_service->fetchScope(NotificationService::Personal);
        // The second flood clears the list a second time and starts listing. A third fetch then
        // arrives while that flood still has slices to go, and only its single row may remain.
        QTRY_COMPARE_WITH_TIMEOUT(m_personal.clears, 2, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_personal.rows.size() > 0, kConditionWaitMs);
        m_fake.script("GET", "/api/notifications",
                      FakeReply::json(QJsonObject{{"items", QJsonArray{note("x", "X")}}}));
        m_service->fetchScope(NotificationService::Personal);
        QTRY_COMPARE_WITH_TIMEOUT(m_personal.titles(), QStringList{"X"}, kConditionWaitMs);
        QCOMPARE(m_service->unreadCount(NotificationService::Personal), 1);
    }

private:
    // Signs the demo account in at the fake; kept in the store or for this run.
    void signIn(bool remembered)
    {
        // Logs in through the client so the fake issues a token, then places that token in the
        // store, either kept or for this run only. The final check confirms the store now reports
        // it.
        bool done = false;
        m_client->send(
            ServiceApi::Endpoint::UserLogin, [&done](const ServiceApi::Reply &) { done = true; },
            QJsonObject{{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}});
        QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
        AccountStore::Account account;
        account.token = m_fake.currentToken();
        if (remembered)
            m_account->storeSignIn(account);
        else
            m_account->keepForThisRun(account);
        QCOMPARE(m_account->token(), m_fake.currentToken());
    }

    void fetchAndWait()
    {
        // The count is taken relative to now because the fake's request log still holds earlier
        // fetches from the same test.
        const int before = m_fake.requestCount("/api/notifications");
        QSignalSpy fetched(m_service.get(), &NotificationService::scopeFetched);
        m_service->fetchNotifications();
        // (A connection closed without an answer may be tried once more.)
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.requestCount("/api/notifications") >= before + 2, kConditionWaitMs);
        // Each scope's answer (or failure) is handled once.
        QTRY_VERIFY_WITH_TIMEOUT(fetched.count() >= 2, kConditionWaitMs);
    }

    // One fake server serves every test; init clears its recorded requests and its scripts.
    FakeService m_fake;
    std::unique_ptr<AccountStore> m_account;
    std::unique_ptr<ServiceClient> m_client;
    std::unique_ptr<NotificationService> m_service;
    // Both lists are handed to each new service by address in init, and cleanup resets the service
    // first, so no service holds them past its test.
    FakeList m_personal;
    FakeList m_public;
};

QTEST_MAIN(TestNotificationService)
#include "tst_notificationservice.moc"
