// The account texts of the header and the Profile section, and the network
// location asked of the geolocation service (here the fake) at most once.

#include "ServiceTestSupport.h"
#include "services/AccountInfo.h"
#include "services/AccountStore.h"
#include "services/ReplyBounds.h"
#include "support/ClientNames.h"
#include "support/WaitLimits.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Opens the native-format user-scope settings for organisation Quorlix and application QuorlixApp,
// which these tests read as the account store's file. It waits for the store's pending writes
// first. Each call returns a new QSettings, so every read sees the file as it is at that moment.
std::unique_ptr<QSettings> native()
{
    // What the client wrote is in the file first.
    AccountStore::waitForWrites();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Quorlix"), QStringLiteral("QuorlixApp"));
}

// The fake's path for the location request. requestCount(kGeo) counts the location requests that
// reached the fake, and script("GET", kGeo, ...) sets how it answers them.
const QString kGeo = QStringLiteral("/json/");

} // namespace

// Registers FakeReply as a metatype so it can be a QTest data column in
// uselessOrFailedAnswersAreNotRepeated_data.
Q_DECLARE_METATYPE(FakeReply)

class TestAccountInfo : public QObject
{
    Q_OBJECT

private:
    FakeService m_fake;
    // Parent of the store, the client and the AccountInfo. Resetting it in cleanup deletes all
    // three, so each test function gets new ones from init.
    std::unique_ptr<QObject> m_owner;
    // m_account, m_client and m_info are owned by m_owner. They are valid only between init and
    // cleanup.
    AccountStore *m_account = nullptr;
    ServiceClient *m_client = nullptr;
    AccountInfo *m_info = nullptr;

    // Something to wait for that proves earlier requests reached the fake.
    void settle()
    {
        bool done = false;
        // done is captured by reference, so the reply has to arrive before settle returns. The
        // wait is bounded by kConditionWaitMs.
        m_client->send(ServiceApi::Endpoint::AppUpdates, [&](const ServiceApi::Reply &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kConditionWaitMs);
    }

private slots:
    void initTestCase()
    {
        useClientNames();
        // The fake listens once for the whole run. init resets only its scripts, its data and its
        // recorded requests.
        QVERIFY(m_fake.listen());
    }

    void init()
    {
        // Scripts are cleared and the sample data reloaded so that every test starts from the
        // fake's defaults. Requests are cleared so that counts such as requestCount(kGeo) start at
        // zero.
        m_fake.clearScripts();
        m_fake.loadSampleData();
        m_fake.clearRequests();
        // The file is emptied before the AccountStore is built, so nothing from an earlier test is
        // read.
        native()->clear();
        m_owner = std::make_unique<QObject>();
        m_account = new AccountStore(m_owner.get());
        // The client gets its credentials from the store through credentialsSource().
        m_client =
            new ServiceClient(ServiceTest::configFor(m_fake), m_account->credentialsSource(), m_owner.get());
        m_info = new AccountInfo(m_account, m_client, m_owner.get());
    }

    void cleanup() { m_owner.reset(); }

    void textsFromTheStore_data()
    {
        QTest::addColumn<QVariant>("firstName");
        QTest::addColumn<QVariant>("userEmail");
        QTest::addColumn<QVariant>("authEmail");
        QTest::addColumn<QVariant>("isp");
        QTest::addColumn<QVariant>("country");
        QTest::addColumn<QStringList>("expected"); // name, e-mail label, profile e-mail, isp, country
        const QVariant none;
        QTest::newRow("nothing") << none << none << none << none << none
                                 << QStringList{"Account", "Not signed in", "-", "-", "-"};
        QTest::newRow("only auth/email, blanks around")
            << none << none << QVariant(" sam@x.io ") << none << none
            << QStringList{"sam", "sam@x.io", "sam@x.io", "-", "-"};
        QTest::newRow("first name wins") << QVariant("Ana") << QVariant("sam@x.io") << none << none << none
                                         << QStringList{"Ana", "sam@x.io", "sam@x.io", "-", "-"};
        QTest::newRow("no at-sign") << none << QVariant("samx.io") << none << none << none
                                    << QStringList{"samx.io", "samx.io", "samx.io", "-", "-"};
        QTest::newRow("empty local part") << none << QVariant("@x.io") << none << none << none
                                          << QStringList{"Account", "@x.io", "@x.io", "-", "-"};
        QTest::newRow("user/email wins over auth/email")
            << none << QVariant("a@x.io") << QVariant("b@x.io") << none << none
            << QStringList{"a", "a@x.io", "a@x.io", "-", "-"};
        // Whitespace-only values must read as "-", exactly as if they were unset.
        QTest::newRow("blank location") << none << none << none << QVariant("   ") << QVariant(" ")
                                        << QStringList{"Account", "Not signed in", "-", "-", "-"};
        QTest::newRow("location trimmed") << none << none << none << QVariant(" Net Co ") << QVariant("Iran ")
                                          << QStringList{"Account", "Not signed in", "-", "Net Co", "Iran"};
    }
    void textsFromTheStore()
    {
        QFETCH(QVariant, firstName);
        QFETCH(QVariant, userEmail);
        QFETCH(QVariant, authEmail);
        QFETCH(QVariant, isp);
        QFETCH(QVariant, country);
        QFETCH(QStringList, expected);
        auto s = native();
        const std::pair<const char *, QVariant> values[] = {{"user/first_name", firstName},
                                                            {"user/email", userEmail},
                                                            {"auth/email", authEmail},
                                                            {"user/isp", isp},
                                                            {"user/country", country}};
        // Only valid values are written. sync() then flushes them to the file before texts() is
        // asked.
        for (const auto &[key, value] : values) {
            if (value.isValid())
                s->setValue(QLatin1String(key), value);
        }
        s->sync();
        const AccountTexts t = m_info->texts();
        // The extra parentheses keep the commas of the brace list from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{t.name, t.emailLabel, t.profileEmail, t.isp, t.country}), expected);
    }

    // With both isp and country stored, each refresh emits accountTextsChanged, giving two
    // signals, and sends nothing to kGeo. settle() makes sure a location request, had one gone
    // out, would already be counted.
    void knownLocationIsNotAsked()
    {
        native()->setValue("user/isp", "Net Co");
        native()->setValue("user/country", "Iran");
        QSignalSpy texts(m_info, &AccountInfo::accountTextsChanged);
        m_info->refreshAccountInfo();
        m_info->refreshAccountInfo();
        settle();
        QCOMPARE(texts.count(), 2);
        QCOMPARE(m_fake.requestCount(kGeo), 0);
        QVERIFY(!m_info->locationRequestRunning());
    }

    void locationIsAskedOnceAndStored_data()
    {
        QTest::addColumn<QString>("storedIsp"); // one of the two may be known already
        QTest::newRow("neither known") << QString();
        // Only the ISP is stored here. The country is still missing, so the location must be asked
        // anyway.
        QTest::newRow("provider known") << QStringLiteral("Old ISP");
    }
    void locationIsAskedOnceAndStored()
    {
        QFETCH(QString, storedIsp);
        if (!storedIsp.isEmpty())
            native()->setValue("user/isp", storedIsp);
        m_fake.setGeo({{"isp", " Net Co "}, {"country", "Iran"}, {"countryCode", "IR"}, {"city", "Tehran"}});
        QSignalSpy texts(m_info, &AccountInfo::accountTextsChanged);
        m_info->refreshAccountInfo();
        QVERIFY(m_info->locationRequestRunning());
        // A refresh while the request runs sends no second one.
        m_info->refreshAccountInfo();
        // Three signals are expected: one for each of the two refreshes and one after the answer
        // is stored.
        QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 3, kConditionWaitMs);
        QVERIFY(!m_info->locationRequestRunning());
        QVERIFY(m_info->locationRequestDone());
        QCOMPARE(m_fake.requestCount(kGeo), 1);
        const RecordedRequest r = m_fake.lastRequest(kGeo);
        QCOMPARE(r.method, QByteArray("GET"));
        // The request asks for exactly these four fields. The header loop then requires that it
        // carries none of the client's service headers: no token, no device id, no app version and
        // no content type.
        QCOMPARE(r.query.toString(QUrl::FullyDecoded), QStringLiteral("fields=isp,country,countryCode,city"));
        for (const QByteArray &header : {QByteArray("Authorization"), QByteArray("X-Device-Id"),
                                         QByteArray("X-App-Version"), QByteArray("Content-Type")})
            QVERIFY2(!r.hasHeader(header), header.constData());
        // The fake's " Net Co " must be stored trimmed. countryCode goes to user/country_code, and
        // city is not checked.
        QCOMPARE(native()->value("user/isp").toString(), QStringLiteral("Net Co"));
        QCOMPARE(native()->value("user/country").toString(), QStringLiteral("Iran"));
        QCOMPARE(native()->value("user/country_code").toString(), QStringLiteral("IR"));
        const AccountTexts last = texts.last().first().value<AccountTexts>();
        QCOMPARE(last.isp, QStringLiteral("Net Co"));
        QCOMPARE(last.country, QStringLiteral("Iran"));
    }

    // Whatever answers on the path may send texts of megabytes: they are
    // stored cut to the bound of a reply's texts, and a code that does not
    // fit is not stored at all. A copy kept whole by an earlier version is
    // cut at the next refresh.
    void hugeLocationIsKeptWithinTheBound()
    {
        // huge is 8 × 1024 × 1024 = 8388608 characters. The country and the code each get huge / 8
        // = 1048576. The two signals are the refresh itself and the stored answer.
        const int huge = 8 * 1024 * 1024;
        m_fake.setGeo({{"isp", QString(huge, QLatin1Char('i'))},
                       {"country", QString(huge / 8, QLatin1Char('c'))},
                       {"countryCode", QString(huge / 8, QLatin1Char('D'))}});
        QSignalSpy texts(m_info, &AccountInfo::accountTextsChanged);
        m_info->refreshAccountInfo();
        QTRY_COMPARE_WITH_TIMEOUT(texts.count(), 2, kConditionWaitMs);
        QCOMPARE(native()->value("user/isp").toString(),
                 QString(ReplyBounds::kMaxTextChars, QLatin1Char('i')));
        QCOMPARE(native()->value("user/country").toString(),
                 QString(ReplyBounds::kMaxTextChars, QLatin1Char('c')));
        QVERIFY(!native()->contains("user/country_code"));
        QCOMPARE(texts.last().first().value<AccountTexts>().isp.size(), ReplyBounds::kMaxTextChars);
        QVERIFY(QFileInfo(native()->fileName()).size() < 64 * 1024);

        // As an earlier version left it, within the store's own bound.
        const int large = 1024 * 1024;
        // The next part writes a 1 MiB ISP and a 128 Ki country code straight into the file,
        // bypassing AccountInfo.
        native()->setValue("user/isp", QString(large, QLatin1Char('o')));
        native()->setValue("user/country_code", QString(large / 8, QLatin1Char('D')));
        native()->sync();
        // later has no parent and lives on the stack until the function ends. It shares the store
        // and client owned by m_owner. Its texts() cuts the ISP before any refresh, and its
        // refresh writes the cut value back and empties the code.
        AccountInfo later(m_account, m_client);
        QCOMPARE(later.texts().isp.size(), ReplyBounds::kMaxTextChars);
        later.refreshAccountInfo();
        QCOMPARE(native()->value("user/isp").toString(),
                 QString(ReplyBounds::kMaxTextChars, QLatin1Char('o')));
        QVERIFY(native()->value("user/country_code").toString().isEmpty());
        QVERIFY(QFileInfo(native()->fileName()).size() < 64 * 1024);

        // Far over it (disk damage, another program): the store is set
        // aside unread and starts clean.
        native()->setValue("user/isp", QString(huge, QLatin1Char('o')));
        native()->sync();
        // The expected warning must be registered before the read that logs it. The pattern
        // matches the store's file name.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("set aside .*QuorlixApp.conf"));
        QVERIFY(m_account->value(AccountStore::Isp).toString().isEmpty());
        // The set-aside file keeps the whole 8 Mi-character value, so it is larger than huge.
        QVERIFY(QFileInfo(native()->fileName() + ".damaged").size() > huge);
    }

    // Rows that answer use a 30 s inactivity timeout, so they are ended by their answer. The
    // stalled row uses 100 ms, so the client's inactivity timeout ends the hanging request.
    void uselessOrFailedAnswersAreNotRepeated_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<int>("inactivityMs");
        // Blank isp and empty country make the answer useless even though countryCode is present.
        // Not even user/country_code may be stored.
        QTest::newRow("empty isp and country")
            << FakeReply::json(QJsonObject{{"isp", " "}, {"country", ""}, {"countryCode", "IR"}}) << 30000;
        QTest::newRow("not JSON") << FakeReply::text("<html>", 200) << 30000;
        QTest::newRow("server error") << FakeReply::statusOnly(500) << 30000;
        QTest::newRow("dropped") << FakeReply::dropped() << 30000;
        QTest::newRow("stalled") << FakeReply::hanging() << 100;
    }
    void uselessOrFailedAnswersAreNotRepeated()
    {
        QFETCH(FakeReply, reply);
        QFETCH(int, inactivityMs);
        m_client->setInactivityTimeout(inactivityMs);
        m_fake.script("GET", kGeo, reply);
        QSignalSpy texts(m_info, &AccountInfo::accountTextsChanged);
        m_info->refreshAccountInfo();
        // locationRequestDone must become true for failed and useless answers as well as for good
        // ones.
        QTRY_VERIFY_WITH_TIMEOUT(m_info->locationRequestDone(), kConditionWaitMs);
        QVERIFY(!m_info->locationRequestRunning());
        QCOMPARE(texts.count(), 1); // no refresh after the answer
        // Qt's network layer itself may send a dropped GET once more; the
        // client does not ask again.
        const int asked = m_fake.requestCount(kGeo);
        for (const char *key : {"user/isp", "user/country", "user/country_code"})
            QVERIFY2(!native()->contains(QLatin1String(key)), key);
        // A later refresh, followed by settle(), must leave the request count where it was.
        m_info->refreshAccountInfo();
        settle();
        QCOMPARE(m_fake.requestCount(kGeo), asked);
    }
};

// QTEST_MAIN runs the test functions inside an application object. The QTRY waits and the network
// replies need its event loop.
QTEST_MAIN(TestAccountInfo)
#include "tst_accountinfo.moc"
