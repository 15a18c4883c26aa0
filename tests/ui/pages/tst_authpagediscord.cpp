// The sign-in page's Discord button: the dimmed page while the browser part
// runs, the hand-over to the sign-in flow, failures and "Cancel".

#include "services/DiscordSignIn.h"
#include "services/ServiceClient.h"
#include "support/TestOpeners.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "support/fakeservice/TestBrowser.h"
#include "ui/pages/common/LinkNotice.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/pages/signin/AuthProgressOverlay.h"
#include "ui/widgets/CardOverlay.h"
#include "ui/widgets/PaintedWidgetTest.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Finds a descendant of root with type T by object name. When nothing matches, it logs the name
// and returns null, so a renamed widget shows up by name in the test output.
template <typename T = QWidget> T *child(QWidget *root, const char *name)
{
    T *w = root->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no child named %s", name);
    return w;
}

// The page on screen with a Discord sign-in against the fake, on a free port;
// a test browser visits whatever the page opens.
struct DiscordPage
{
    // Every ServiceConfig address points at the fake's origin, and the credentials callback
    // returns empty credentials.
    ServiceClient client;
    DiscordSignIn signIn;
    AuthPage page;
    FakeService &fake;
    TestBrowser browser;
    // When false, the opener only records the address, so a test can inspect the dimmed page first
    // and then call browser.open itself.
    bool browse = true;
    bool browserOpens = true; // false: a machine without a browser
    // The last address the sign-in handed to the opener; the tests replay it with browser.open.
    QUrl opened;
    // Each loginRequested emission is recorded. Argument 0 holds the email and argument 1 the
    // second value, which the Discord path leaves empty.
    QSignalSpy login{&page, &AuthPage::loginRequested};
    // Set inside a handler that runs during the loginRequested emission, so it captures whether
    // the progress view was already showing at that instant.
    bool progressShownAtLogin = false;

    // The opener's lambda reads fake only when an address is opened, which happens after
    // construction has bound the reference, even though fake is declared after signIn.
    explicit DiscordPage(FakeService &service)
        : client(ServiceConfig(service.origin(), service.origin(), service.origin(), service.origin()),
                 [] { return ServiceApi::Credentials{}; }),
          signIn(&client, TestOpeners::opener([this](const QUrl &url) {
              // The port is read when the address is opened because setPort(0) leaves the choice
              // of port to the system, so the real port is only known once the listener is up. The
              // fake needs it to send the browser back to the page.
              fake.setDiscordListenerPort(signIn.listeningPort());
              opened = url;
              if (browse && browserOpens)
                  browser.open(url);
              // This return value tells the sign-in whether a browser opened; false leads to the
              // address notice tested below.
              return browserOpens;
          })),
          fake(service)
    {
        // Any free port, and no answer delay, so no test waits on a fixed pause.
        signIn.setPort(0);
        signIn.setAnswerDelay(0);
        page.setDiscordSignIn(&signIn);
        QObject::connect(&page, &AuthPage::loginRequested, &page,
                         [this] { progressShownAtLogin = page.isProgressViewShown(); });
        // The checks below use isVisible and geometry, so the page must be really shown and
        // exposed.
        page.resize(1440, 810);
        page.show();
        if (!QTest::qWaitForWindowExposed(&page))
            qWarning("page not exposed");
    }
    void clickDiscord() { QTest::mouseClick(child<QPushButton>(&page, "AuthV2DiscordBtn"), Qt::LeftButton); }
    // A page that has not created its overlay yet counts as not shown.
    bool overlayShown() const { return page.progressOverlay() && page.progressOverlay()->isVisible(); }
    bool formEnabled() { return child<QLineEdit>(&page, "AuthEmailInput")->isEnabled(); }
    QString bannerText() { return child<QLabel>(&page, "AuthLoginErrorText")->text(); }
    bool bannerShown() { return child<QFrame>(&page, "AuthLoginErrorBanner")->isVisible(); }
};

} // namespace

class TestAuthPageDiscord : public QObject
{
    Q_OBJECT

private:
    // One fake listens for the whole run; init restores its scripts, request log and sample data
    // before every test.
    FakeService m_fake;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fake.listen());
        LoopbackGuard::install();
    }

    void init()
    {
        PaintedWidgetTest::failOnPainterWarnings();
        m_fake.clearScripts();
        m_fake.clearRequests();
        m_fake.loadSampleData();
        LoopbackGuard::reset();
    }

    // Any violation the guard recorded during a test fails that test.
    void cleanup() { QVERIFY(LoopbackGuard::violations().isEmpty()); }

    void signsInThroughTheBrowser()
    {
        DiscordPage p(m_fake);
        p.browse = false; // the browser goes once the dimmed page has been looked at
        p.clickDiscord();
        // The overlay is already up right after the click, before any browser has visited.
        QVERIFY(p.overlayShown());
        QCOMPARE(p.page.progressOverlay()->message(), QStringLiteral("Connecting your Discord account..."));
        // The overlay covers the whole page, not just the form.
        QVERIFY(p.page.progressOverlay()->geometry() == p.page.rect());
        QVERIFY(!p.formEnabled());
        QVERIFY(!p.page.isProgressViewShown());

        // The test acts as the browser now, with the address the opener recorded.
        p.browser.open(p.opened);
        QTRY_COMPARE_WITH_TIMEOUT(p.login.size(), 1, kConditionWaitMs);
        QCOMPARE(p.login.first().at(0).toString(), QLatin1String(FakeService::kDemoDiscordEmail));
        // Discord sign-in supplies an email and no second value.
        QCOMPARE(p.login.first().at(1).toString(), QString());
        QVERIFY(p.progressShownAtLogin);
        // Once login is requested the overlay goes away, but the form stays disabled while the
        // progress view takes over.
        QVERIFY(!p.overlayShown());
        QVERIFY(!p.formEnabled());
    }

    void failureReturnsToTheForm_data()
    {
        // portBusy makes the sign-in try a port that is already taken; otherwise the scripted
        // token refusal is the failure.
        QTest::addColumn<bool>("portBusy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("port busy") << true << QStringLiteral("Unable to open port");
        QTest::newRow("token refused") << false << QStringLiteral("Error: invalid_grant");
    }

    void failureReturnsToTheForm()
    {
        QFETCH(bool, portBusy);
        QFETCH(QString, expected);
        // The token endpoint answers 400 with invalid_grant in both rows; each row expects its own
        // text in the banner.
        m_fake.script("POST", QStringLiteral("/api/v10/oauth2/token"),
                      FakeReply::json(QJsonObject{{"error", "invalid_grant"}}, 400));
        DiscordPage p(m_fake);
        QTcpServer taken;
        if (portBusy) {
            // Port 0 lets the system pick a free localhost port. Pointing the sign-in at that same
            // port then makes its own listen fail.
            QVERIFY(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
            p.signIn.setPort(taken.serverPort());
        }
        p.clickDiscord();
        // The failure arrives asynchronously, so the test waits for the banner, bounded by
        // kConditionWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(p.bannerShown(), kConditionWaitMs);
        QVERIFY2(p.bannerText().contains(expected), qPrintable(p.bannerText()));
        QVERIFY(!p.overlayShown());
        QVERIFY(p.formEnabled());
        // A failed attempt never requests a login.
        QCOMPARE(p.login.size(), 0);
    }

    // No browser could be opened: the spinner asking to continue in a
    // browser goes, and the address shows to be opened in a browser of this
    // computer, where Discord sends it back. The banner of an earlier
    // failure is gone. The address signs in whether it is opened while the
    // card shows or after the card was closed: closing the card takes the
    // page back to its wait, with "Cancel".
    void noBrowserGivesTheAddress_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("opened while the card shows") << false;
        QTest::newRow("opened after the card was closed") << true;
    }
    void noBrowserGivesTheAddress()
    {
        QFETCH(bool, closeFirst);
        DiscordPage p(m_fake);
        // The opener now reports that no browser opened.
        p.browserOpens = false;
        // An earlier failure banner is put up so the test can check that the notice hides it.
        p.page.showError(QStringLiteral("Login failed."));
        QVERIFY(p.bannerShown());
        p.clickDiscord();

        // The wait for the browser shows until the opener says it opened
        // nothing; then the address.
        QTRY_VERIFY_WITH_TIMEOUT(p.page.linkNotice() && p.page.linkNotice()->isShown(), kConditionWaitMs);
        LinkNotice *notice = p.page.linkNotice();
        QVERIFY(!p.overlayShown());
        QVERIFY(!p.bannerShown());
        QVERIFY(notice->overlay()->geometry() == p.page.rect());
        // The notice shows the recorded address in fully encoded form.
        QCOMPARE(notice->address()->text(), p.opened.toString(QUrl::FullyEncoded));
        QVERIFY(notice->address()->isReadOnly());
        QVERIFY(notice->text()->text().contains(QStringLiteral("this computer")));
        // The listener stays open while the notice shows, so a later visit to the address can
        // still finish the sign-in.
        QVERIFY(p.signIn.listeningPort() != 0);

        if (closeFirst) {
            // Closing the card takes the page back to the dimmed wait, with the same message as a
            // normal browser sign-in.
            QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
            QVERIFY(!notice->isShown());
            QVERIFY(p.overlayShown());
            QCOMPARE(p.page.progressOverlay()->message(),
                     QStringLiteral("Connecting your Discord account..."));
            QVERIFY(!p.formEnabled());
            QVERIFY(!p.bannerShown());
            QVERIFY(p.signIn.listeningPort() != 0);
        }
        // In both rows the sign-in finishes only when the address is opened.
        p.browser.open(p.opened);
        QTRY_COMPARE_WITH_TIMEOUT(p.login.size(), 1, kConditionWaitMs);
        QCOMPARE(p.login.first().at(0).toString(), QLatin1String(FakeService::kDemoDiscordEmail));
        QVERIFY(!notice->isShown());
        QVERIFY(!p.overlayShown());
        // Unlike the failure paths, success leaves the progress view on screen.
        QVERIFY(p.page.isProgressViewShown());
    }

    // "Cancel" in each phase: back to the enabled form, and nothing follows.
    void cancel_data()
    {
        QTest::addColumn<QString>("hangingPath");
        QTest::newRow("waiting for the browser") << QString();
        QTest::newRow("token request") << QStringLiteral("/api/v10/oauth2/token");
        QTest::newRow("user request") << QStringLiteral("/api/users/@me");
    }

    void cancel()
    {
        QFETCH(QString, hangingPath);
        // The request for this path never answers, so the sign-in stays in that phase. The users
        // path is fetched with GET and the token path with POST.
        if (!hangingPath.isEmpty())
            m_fake.script(hangingPath.startsWith(QLatin1String("/api/users")) ? "GET" : "POST", hangingPath,
                          FakeReply::hanging());
        DiscordPage p(m_fake);
        // With no hanging path, no browser visits, so the sign-in stays waiting for the browser.
        p.browse = !hangingPath.isEmpty();
        QSignalSpy failed(&p.signIn, &DiscordSignIn::failed);
        QSignalSpy email(&p.signIn, &DiscordSignIn::emailReceived);
        p.clickDiscord();
        if (!hangingPath.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(hangingPath), 1, kConditionWaitMs);
        QVERIFY(p.overlayShown());

        QTest::mouseClick(child<QPushButton>(p.page.progressOverlay(), "AuthProgressCancel"), Qt::LeftButton);
        QVERIFY(!p.overlayShown());
        QVERIFY(p.formEnabled());
        // The 100 ms pause gives any late reply or signal a chance to arrive before the checks
        // below.
        QTest::qWait(100);
        QCOMPARE(p.login.size(), 0);
        // After Cancel, the sign-in emits neither failed nor emailReceived.
        QCOMPARE(failed.size() + email.size(), 0);
        QVERIFY(!p.bannerShown());
        QVERIFY(!p.page.isProgressViewShown());
    }
};

QTEST_MAIN(TestAuthPageDiscord)
#include "tst_authpagediscord.moc"
