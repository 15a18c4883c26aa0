// The sign-in page: field checks and submit, the account store it reads and
// writes, its two views and where they sit, the error banner, the links and
// the page's own window handling.

#include "SteppedProgress.h"
#include "resources/BundledFonts.h"
#include "services/AccountStore.h"
#include "storage/AccountStoreFiles.h"
#include "support/MachineStall.h"
#include "support/TestOpeners.h"
#include "support/UserPress.h"
#include "support/WaitLimits.h"
#include "ui/pages/common/LinkNotice.h"
#include "ui/pages/signin/AuthPage.h"
#include "ui/pages/signin/AuthProgressOverlay.h"
#include "ui/pages/signin/LoginBannerText.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/CardOverlay.h"
#include "ui/widgets/PaintedWidgetTest.h"
#include "ui/widgets/StyleSheetCacheGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// Qt Test suite for the sign-in page AuthPage, driven through widgets found by object name,
// through its public calls and through a QSettings view of the account store file. QTest runs
// initTestCase once to register the bundled fonts and apply the application style sheet. It then
// runs init before every test, which deletes the store file, and each test builds its own page.
// ShownPage shows the page at 1440 x 810, which every fixed layout number below assumes. newStore
// waits for AccountStore's pending writes before opening the same file, so reads see what the page
// wrote. Host stands in for the owning window to count close requests and to be dragged or
// minimised.
QSettings *newStore()
{
    // What the page wrote is in the file first.
    AccountStore::waitForWrites();
    // Same organisation and application names as the account store, so this QSettings reads and
    // writes the page's file; the caller owns the returned object.
    return new QSettings(QLatin1String(AccountStoreFiles::Organisation),
                         QLatin1String(AccountStoreFiles::Application));
}

// Only the path is wanted; the settings object is dropped as soon as its file name is read.
QString storeFile()
{
    std::unique_ptr<QSettings> store(newStore());
    return store->fileName();
}

// findChild searches every level below root, not only direct children. A missing name is reported
// by a warning and yields null, so the warning names the widget before any use of it.
template <typename T = QWidget> T *child(QWidget *root, const char *name)
{
    T *w = root->findChild<T *>(QLatin1String(name));
    if (!w)
        qWarning("no child named %s", name);
    return w;
}

// The page at the window's size, shown on screen.
struct ShownPage
{
    // Constructed before the ShownPage body runs, so the page already exists when it is resized
    // and shown.
    AuthPage page;
    ShownPage()
    {
        // Every coordinate in the layout and glass tests is worked out for this size.
        page.resize(1440, 810);
        page.show();
        // A timeout only warns; the test goes on and its own checks decide.
        if (!QTest::qWaitForWindowExposed(&page))
            qWarning("page not exposed");
        QCoreApplication::processEvents(); // the deferred button marking
    }
    QLineEdit *email() { return child<QLineEdit>(&page, "AuthEmailInput"); }
    QLineEdit *password() { return child<QLineEdit>(&page, "AuthPasswordInput"); }
    QPushButton *login() { return child<QPushButton>(&page, "AuthV2LoginBtn"); }
    QFrame *card() { return child<QFrame>(&page, "AuthMainCard"); }
    // Maps the child's origin into the card's coordinates, so widgets nested in layouts compare
    // against card-relative numbers such as 433 for the "or" row.
    int yInCard(const char *name) { return child(&page, name)->mapTo(card(), QPoint(0, 0)).y(); }
};

// Delivers FocusOut straight to the field without moving real keyboard focus, so the page's
// focus-loss checks run on demand and in a fixed order.
void focusOut(QWidget *field)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &event);
}

// Positions are given globally and mapped to the target. A release carries no held buttons, while
// a press or move carries only the one button, matching what the page sees from real input.
// sendEvent delivers synchronously.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, const QPoint &global)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A window around the page that records how it is asked to close.
class Host : public QWidget
{
public:
    // Incremented once per closeEvent, whoever sent it.
    int closeRequests = 0;

protected:
    // Ignoring the event keeps the host open, so later steps in the same test still have a window
    // to drag and minimise.
    void closeEvent(QCloseEvent *event) override
    {
        ++closeRequests;
        event->ignore(); // as the window does: its own closing sequence follows
    }
};

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows its partner reads with
// QFETCH, one run per row.
class TestAuthPage : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests: fonts first, then the style sheet from resources applied to the
    // whole application, so pixel, size and text-width checks see the real look.
    void initTestCase()
    {
        registerBundledFonts();
        QFile sheet(QStringLiteral(":/style.qss"));
        // Without the sheet every look-based check would be meaningless, so the run stops here.
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        StyleSheetCacheGuard::install(qApp);
    }

    // Deleting the store file before every test means no test sees another's remembered account or
    // keep-logged-in flag.
    void init()
    {
        PaintedWidgetTest::failOnPainterWarnings();
        QFile::remove(storeFile());
    }

    // Rows trace the rule: five password characters still mark the button invalid, six clear it;
    // an email of blanks counts as empty.
    void loginButtonMarking_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("five characters") << "a@b.c"
                                         << "12345" << true;
        QTest::newRow("six characters") << "a@b.c"
                                        << "123456" << false;
        QTest::newRow("blank email") << "   "
                                     << "123456" << true;
        QTest::newRow("empty form") << ""
                                    << "" << true;
    }
    // The mark is read back from the button's "invalid" property and then from one drawn pixel, so
    // both the logic and the style rule keyed on it are covered.
    void loginButtonMarking()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, invalid);
        ShownPage s;
        // A new page starts with empty fields and so starts marked.
        QVERIFY(s.login()->property("invalid").toBool()); // empty at start
        s.email()->setText(email);
        s.password()->setText(password);
        QCOMPARE(s.login()->property("invalid").toBool(), invalid);
        // The mark is only a look: the button stays usable.
        QVERIFY(s.login()->isEnabled());
        // And the look follows it at once (the rule keys on the property).
        const QPoint inside = s.login()->mapTo(&s.page, QPoint(8, 24));
        // Grabs a single pixel 8 px in and 24 px down inside the button, in page coordinates, for
        // the colour test that follows.
        const QColor drawn = s.page.grab(QRect(inside, QSize(1, 1))).toImage().pixelColor(0, 0);
        // Ties the drawn colour to the property: a strong red channel only when the form is valid.
        QCOMPARE(drawn.red() > 200, !invalid);
    }

    // Validation messages appear on focus loss, not while typing, and hide with their field when
    // the progress view replaces the form.
    void fieldMessagesOnFocusLoss()
    {
        ShownPage s;
        QLabel *emailError = nullptr;
        QLabel *passwordError = nullptr;
        // Both message labels share one object name; the test takes the first found as the email's
        // and the second as the password's, so their creation order matters.
        const auto errors = s.card()->findChildren<QLabel *>(QStringLiteral("AuthV2FieldError"));
        QCOMPARE(errors.size(), 2);
        emailError = errors.at(0);
        passwordError = errors.at(1);

        // Three blanks count as empty, so the email is trimmed before the check.
        s.email()->setText(QStringLiteral("   "));
        focusOut(s.email());
        QVERIFY(emailError->isVisible());
        QCOMPARE(emailError->text(), QStringLiteral("Email cannot be empty"));
        QVERIFY(s.email()->property("hasError").toBool());
        // The message covers no control and leaves room for the text.
        QVERIFY(s.email()->geometry().contains(emailError->geometry()));
        // The field's right text margin is at least the message width, so typed text stops before
        // it reaches the message.
        QVERIFY(s.email()->textMargins().right() >= emailError->width());

        // Typing does not clear it; the next focus loss does.
        QTest::keyClicks(s.email(), QStringLiteral("a@b.c"));
        // Still shown after valid text is typed: messages update only on focus loss.
        QVERIFY(emailError->isVisible());
        QVERIFY(s.email()->property("hasError").toBool());
        focusOut(s.email());
        QVERIFY(!emailError->isVisible());
        QVERIFY(!s.email()->property("hasError").toBool());

        // The password is not trimmed: blanks are a password.
        s.password()->setText(QStringLiteral(" "));
        // One blank is a non-empty password, unlike the email.
        focusOut(s.password());
        QVERIFY(!passwordError->isVisible());
        s.password()->clear();
        focusOut(s.password());
        QVERIFY(passwordError->isVisible());
        QCOMPARE(passwordError->text(), QStringLiteral("Password cannot be empty"));

        // A message stays with its field: not over the progress view, back with the form.
        s.page.showLoginProgress();
        // Hidden together with the form while progress is shown.
        QVERIFY(!passwordError->isVisible());
        s.page.showLoginForm();
        // Brought back because the error itself was not cleared.
        QVERIFY(passwordError->isVisible());
    }

    // writesUnderWay is how many writes a second AccountStore makes to the same file from inside
    // the loginRequested handler, each carrying 4096 bytes of padding to make it slow.
    void submit_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("storedEmail");
        QTest::addColumn<int>("writesUnderWay");
        // Email padded with blanks: the stored copy is trimmed while the emitted signal carries
        // the text as typed.
        QTest::newRow("kept, stored trimmed") << " a@b.c "
                                              << "pw" << true << "a@b.c" << 0;
        // Without keep-logged-in no email is stored, and the remember flag is written as false.
        QTest::newRow("not kept") << " a@b.c "
                                  << "pw" << false << "" << 0;
        // The same empty pair that requestAutoLogin emits.
        QTest::newRow("empty pair, the automatic sign-in's") << ""
                                                             << "" << false << "" << 0;
        // Other writes of the account file (location, diagnostics) still on
        // their way as the form is sent: neither undoes the other.
        QTest::newRow("kept, beside other writes") << "a@b.c"
                                                   << "pw" << true << "a@b.c" << 40;
    }
    // Submit disables and hides the form at once, emits loginRequested after a delay, and writes
    // the remember flag, the email and owner-only permissions to the store.
    void submit()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, keep);
        QFETCH(QString, storedEmail);
        QFETCH(int, writesUnderWay);
        ShownPage s;
        // Spy attached before anything is clicked, so every emission is counted.
        QSignalSpy requested(&s.page, &AuthPage::loginRequested);
        s.email()->setText(email);
        s.password()->setText(password);
        // Clicking the label toggles the keep box, as keepMeLogin shows.
        if (keep)
            QTest::mouseClick(child<QPushButton>(&s.page, "AuthKeepLoginLabel"), Qt::LeftButton);

        // A separate AccountStore writing the same file while the page's own write is still under
        // way.
        AccountStore other;
        // Runs when the page emits, queuing writes numbered 1 to N; the store must end with count
        // N and the page's own keys intact.
        connect(&s.page, &AuthPage::loginRequested, &other, [&other, writesUnderWay] {
            for (int i = 1; i <= writesUnderWay; ++i)
                other.setValues({{QStringLiteral("diag/count"), i},
                                 {QStringLiteral("diag/padding"), QString(4096, 'x')}});
        });

        QTest::mouseClick(s.login(), Qt::LeftButton);
        // Checked right after the click, before the delayed emission.
        QVERIFY(!s.email()->isEnabled());
        QVERIFY(!s.login()->isEnabled());
        QVERIFY(s.page.isProgressViewShown());
        QVERIFY(child(&s.page, "AuthLoginBarTrack")->isVisible());
        QVERIFY(!s.email()->isVisible());
        QCOMPARE(requested.count(), 0); // 30 ms later

        // Waits up to the shared condition limit for the delayed emission.
        QVERIFY(requested.wait(kConditionWaitMs));
        QCOMPARE(requested.count(), 1);
        // Compared with the untrimmed input: trimming applies only to what is stored.
        QCOMPARE(requested.at(0).at(0).toString(), email);
        QCOMPARE(requested.at(0).at(1).toString(), password);

        // newStore waits for the queued writes to land first, so the values below are final.
        std::unique_ptr<QSettings> store(newStore());
        QCOMPARE(store->value(QStringLiteral("auth/remember")).toBool(), keep);
        QCOMPARE(store->value(QStringLiteral("auth/email")).toString(), storedEmail);
        // The last of the other store's writes survived next to the page's keys.
        if (writesUnderWay > 0)
            QCOMPARE(store->value(QStringLiteral("diag/count")).toInt(), writesUnderWay);
        // The store holds the token: owner-only.
        const QFile::Permissions permissions = QFile::permissions(store->fileName());
        // Owner must be able to read and write.
        QVERIFY(permissions.testFlag(QFile::ReadOwner) && permissions.testFlag(QFile::WriteOwner));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // No group or other bits at all.
        QCOMPARE(permissions & others, QFile::Permissions());
    }

    // Return and Enter in either field submit nothing; login goes only through the button.
    void enterSubmitsNothing()
    {
        ShownPage s;
        QSignalSpy requested(&s.page, &AuthPage::loginRequested);
        s.email()->setText(QStringLiteral("a@b.c"));
        s.password()->setText(QStringLiteral("123456"));
        for (QLineEdit *field : {s.email(), s.password()}) {
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter);
        }
        // A 100 ms wait gives any delayed emission time to show.
        QVERIFY(!requested.wait(100));
        QVERIFY(!s.page.isProgressViewShown());
        QVERIFY(s.email()->isEnabled());
    }

    // Three widgets keep one state: a label button and a check button the user clicks, and a
    // hidden QCheckBox that holds the value.
    void keepMeLogin()
    {
        ShownPage s;
        auto *label = child<QPushButton>(&s.page, "AuthKeepLoginLabel");
        auto *check = child<QPushButton>(&s.page, "AuthKeepLoginCheckBtn");
        auto *logic = child<QCheckBox>(&s.page, "AuthKeepLoginCheckLogic");
        // The hidden box is never shown.
        QVERIFY(!logic->isVisible());
        QVERIFY(!check->isChecked());
        QVERIFY(check->icon().isNull());

        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(check->isChecked());
        QVERIFY(logic->isChecked());
        QVERIFY(!check->icon().isNull());
        // The check mark is compared as a 14 x 14 image against the bundled check icon.
        QCOMPARE(check->icon().pixmap(14, 14).toImage(),
                 QIcon(QStringLiteral(":/icons/check.png")).pixmap(14, 14).toImage());

        QTest::mouseClick(label, Qt::LeftButton);
        // A second click clears all three, and the icon goes with it.
        QVERIFY(!check->isChecked());
        QVERIFY(!logic->isChecked());
        QVERIFY(check->icon().isNull());

        // The hidden box leads the button too.
        logic->setChecked(true);
        // State set on the hidden box alone is mirrored to the check button.
        QVERIFY(check->isChecked());
    }

    // setFormEnabled switches every listed control in both directions, and only the two text
    // fields ever take keyboard focus.
    void formEnabling()
    {
        ShownPage s;
        const char *controls[] = {"AuthEmailInput",         "AuthPasswordInput",  "AuthV2LoginBtn",
                                  "AuthV2RegisterBtn",      "AuthV2DiscordBtn",   "AuthGoogleBtn",
                                  "AuthV2Forgot",           "AuthKeepLoginLabel", "AuthKeepLoginCheckBtn",
                                  "AuthKeepLoginCheckLogic"};
        s.page.setFormEnabled(false);
        for (const char *name : controls)
            QVERIFY2(!child(&s.page, name)->isEnabled(), name);
        s.page.setFormEnabled(true);
        for (const char *name : controls)
            QVERIFY2(child(&s.page, name)->isEnabled(), name);
        // Only the fields take the keyboard.
        for (const char *name : controls) {
            // The two names ending in "Input" are the fields; every other control must have
            // NoFocus.
            const bool field = QByteArray(name).endsWith("Input");
            QCOMPARE(child(&s.page, name)->focusPolicy() != Qt::NoFocus, field);
        }
    }

    // Automatic sign-in shows progress and disables the form at once, then emits loginRequested
    // later with two empty strings.
    void requestAutoLogin()
    {
        ShownPage s;
        QSignalSpy requested(&s.page, &AuthPage::loginRequested);
        s.page.requestAutoLogin();
        QVERIFY(!s.email()->isEnabled());
        QVERIFY(s.page.isProgressViewShown());
        QCOMPARE(requested.count(), 0);
        QVERIFY(requested.wait(kConditionWaitMs));
        QCOMPARE(requested.at(0), (QList<QVariant>{QString(), QString()}));
    }

    // Rows trace the start-up rules: a remembered session needs the remember flag and a non-empty
    // token; the keep box follows the flag alone; a stored email fills the field whatever the
    // flag.
    void accountStoreAtStart_data()
    {
        QTest::addColumn<bool>("writeStore");
        QTest::addColumn<QVariant>("remember");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<bool>("keepChecked");
        QTest::newRow("no store file") << false << QVariant() << ""
                                       << "" << false << false;
        QTest::newRow("remembered with a token") << true << QVariant(true) << "t0k"
                                                 << "me@x.y" << true << true;
        QTest::newRow("remembered without a token") << true << QVariant(true) << ""
                                                    << "" << false << true;
        QTest::newRow("token but not remembered") << true << QVariant(false) << "t0k"
                                                  << "" << false << false;
        QTest::newRow("email fills the field anyway") << true << QVariant(false) << ""
                                                      << "old@x.y" << false << false;
        // The flag stored as the text "true" still reads as true, since QVariant converts that
        // string to a bool.
        QTest::newRow("remember stored as text") << true << QVariant("true") << "t0k"
                                                 << "" << true << true;
    }
    void accountStoreAtStart()
    {
        QFETCH(bool, writeStore);
        QFETCH(QVariant, remember);
        QFETCH(QString, token);
        QFETCH(QString, email);
        QFETCH(bool, remembered);
        QFETCH(bool, keepChecked);
        // Rows without a store leave the file absent, and empty emails leave no email key at all.
        if (writeStore) {
            std::unique_ptr<QSettings> store(newStore());
            store->setValue(QStringLiteral("auth/remember"), remember);
            store->setValue(QStringLiteral("auth/token"), token);
            if (!email.isEmpty())
                store->setValue(QStringLiteral("auth/email"), email);
            // Flushed to disk before the page is built, because the page reads the store in its
            // constructor.
            store->sync();
        }
        // Not shown: reading the store needs no window.
        AuthPage page;
        QCOMPARE(page.hasRememberedSession(), remembered);
        QCOMPARE(child<QLineEdit>(&page, "AuthEmailInput")->text(), email);
        QCOMPARE(child<QCheckBox>(&page, "AuthKeepLoginCheckLogic")->isChecked(), keepChecked);
        QCOMPARE(child<QPushButton>(&page, "AuthKeepLoginCheckBtn")->isChecked(), keepChecked);
        // Reading creates no store.
        QCOMPARE(QFile::exists(storeFile()), writeStore);
    }

    // At 1440 x 810 the card ends 96 px from the right edge (826 + 518 = 1344) and 25 px from the
    // bottom (146 + 639 = 785). The fields are 48 px tall with 10 px gaps: 209 + 48 + 10 = 267.
    void layout()
    {
        ShownPage s;
        QCOMPARE(s.card()->pos(), QPoint(826, 146));
        QCOMPARE(s.card()->size(), QSize(518, 639));
        QCOMPARE(s.email()->geometry(), QRect(79, 209, 360, 48));
        QCOMPARE(s.password()->geometry(), QRect(79, 267, 360, 48));
        QCOMPARE(child(&s.page, "AuthUnderPasswordRow")->geometry(), QRect(0, 325, 518, 24));
        // Below the 24 px row that ends at 349, leaving 16 px: 349 + 16 = 365.
        QCOMPARE(s.login()->geometry(), QRect(79, 365, 360, 48));
        QCOMPARE(s.yInCard("AuthV2Or"), 433);
        QCOMPARE(child(&s.page, "AuthGoogleBtn")->pos(), QPoint(79, 479));
        QCOMPARE(child(&s.page, "AuthV2DiscordBtn")->pos(), QPoint(264, 479));
        QCOMPARE(s.yInCard("AuthV2NoAccount"), 567);
        QCOMPARE(s.yInCard("AuthMainLogo"), 60);
        QCOMPARE(s.yInCard("AuthMainTitle"), 138);
        // The register line is centred as one piece.
        QWidget *noAccount = child(&s.page, "AuthV2NoAccount");
        QWidget *reg = child(&s.page, "AuthV2RegisterBtn");
        QCOMPARE(reg->x(), noAccount->x() + noAccount->width());
        // The gap left of the "no account" text equals the gap right of the register button within
        // 1 px; right() is inclusive, hence the -1.
        QVERIFY(qAbs(noAccount->x() - (518 - reg->geometry().right() - 1)) <= 1);

        // Window buttons: 20 px from the top right, minimise 10 px left of close.
        QWidget *close = child(&s.page, "AuthWinCloseBtn");
        QWidget *min = child(&s.page, "AuthWinMinBtn");
        // Close at x 1440 - 20 - 52 = 1368, so the button is 52 px wide.
        QCOMPARE(close->mapTo(&s.page, QPoint(0, 0)), QPoint(1440 - 20 - 52, 20));
        // Minimise at x 1306, one 52 px button and a 10 px gap further left.
        QCOMPARE(min->mapTo(&s.page, QPoint(0, 0)), QPoint(1440 - 20 - 52 - 10 - 52, 20));
        // Welcome panel and pill.
        QCOMPARE(child(&s.page, "AuthLeftWelcome")->pos(), QPoint(155, 292));
        QCOMPARE(child(&s.page, "AuthLeftHeadline")->pos(), QPoint(155, 343));
        QCOMPARE(child(&s.page, "AuthLangPill")->geometry(), QRect(260, 568, 180, 48));

        // The progress view reuses the card: the logo moves down and the welcome text, bar and
        // labels take the form's place.
        s.page.showLoginProgress();
        QCOMPARE(s.yInCard("AuthMainLogo"), 189);
        QCOMPARE(s.yInCard("AuthLoginWelcome"), 282);
        // The 318 px track starts at 100, leaving 100 px on each side of the 518 px card: centred.
        QCOMPARE(child(&s.page, "AuthLoginBarTrack")->geometry(), QRect(100, 353, 318, 5));
        QCOMPARE(s.yInCard("AuthLoginPercent"), 397);
        QCOMPARE(s.yInCard("AuthLoginStatus"), 429);
        for (const char *name :
             {"AuthMainTitle", "AuthEmailInput", "AuthPasswordInput", "AuthUnderPasswordRow",
              "AuthV2LoginBtn", "AuthV2Or", "AuthV2DiscordBtn", "AuthGoogleBtn", "AuthV2NoAccount",
              "AuthV2RegisterBtn", "AuthLoginErrorBanner"})
            QVERIFY2(!child(&s.page, name)->isVisible(), name);
        // Initial status text and percent before any progress is set.
        QCOMPARE(child<QLabel>(&s.page, "AuthLoginStatus")->text(), QStringLiteral("Logging in ..."));
        QCOMPARE(child<QLabel>(&s.page, "AuthLoginPercent")->text(), QStringLiteral("0%"));

        // The card stays put when the page is narrower, and never goes left of 0.
        s.page.resize(500, 810);
        // At width 500 the card's x is held at 0 rather than going negative.
        QCOMPARE(s.card()->pos(), QPoint(0, 146));
    }

    // The page paints its picture itself (decoded early, off the GUI thread),
    // exactly as a style sheet's stretched border image of it draws, at the
    // default window size and at a smaller stored one. The top-left corner
    // holds nothing but the picture.
    void backgroundIsThePictureStretchedAsABorderImage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1440 x 810") << QSize(1440, 810);
        QTest::newRow("1280 x 720") << QSize(1280, 720);
    }

    // startLoadingBackground is called before the page exists, so the picture is ready by the
    // first grab. A plain widget drawing the same resource as a stretched border image serves as
    // the reference at the same size.
    void backgroundIsThePictureStretchedAsABorderImage()
    {
        QFETCH(QSize, size);
        AuthPage::startLoadingBackground();
        AuthPage page;
        page.resize(size);
        QWidget styled;
        styled.setAttribute(Qt::WA_StyledBackground, true);
        styled.setStyleSheet(
            QStringLiteral("border-image: url(:/icons/auth-login-bg.png) 0 0 0 0 stretch stretch;"));
        styled.resize(size);
        const QRect corner(0, 0, 140, 270);
        // Both grabs are converted to RGB32 so a difference in pixel format or alpha does not fail
        // the comparison.
        const QImage painted = page.grab().toImage().copy(corner).convertToFormat(QImage::Format_RGB32);
        const QImage expected = styled.grab().toImage().copy(corner).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted, expected);
        // Not a blank corner compared with another.
        QVERIFY(painted.pixel(2, 2) != painted.pixel(130, 260));
    }

    // The glass is a pixmap of the background cut to the card's area, on the lowest of the card's
    // layers.
    void frostedGlassIsTheBackgroundUnderTheCard()
    {
        ShownPage s;
        auto *frost = child<QLabel>(&s.page, "AuthMainFrostBg");
        const QPixmap glass = frost->pixmap();
        QVERIFY(!glass.isNull());
        // Same size as the card in device-independent pixels, whatever the screen's pixel ratio.
        QCOMPARE(glass.deviceIndependentSize().toSize(), QSize(518, 639));
        // Fills the card exactly.
        QCOMPARE(frost->geometry(), s.card()->rect());
        // Lowest of the card's layers.
        QCOMPARE(s.card()->children().indexOf(frost) <
                     s.card()->children().indexOf(child(&s.page, "AuthMainLogo")),
                 true);

        // Far from the sun it is the page's picture; where the sun reaches under
        // the card, the sun is painted in.
        const QImage background = QImage(QStringLiteral(":/icons/auth-login-bg.png"))
                                      .scaled(1440, 810, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Glass coordinates are card-relative; the background is scaled to the window size, so a
        // glass point maps to that point plus the card's origin (826, 146).
        const QImage image = glass.toImage();
        // Card point (400, 600) maps to background point (1226, 746).
        QCOMPARE(image.pixelColor(400, 600), background.pixelColor(826 + 400, 146 + 600));
        QWidget *sun = child(&s.page, "AuthSun");
        // The sun is centred across the page, 178 px from the top.
        QCOMPARE(sun->pos(), QPoint((1440 - sun->width()) / 2, 178));
        // A point 4 px inside the card's left edge at the sun's vertical middle; it must fall
        // inside the sun, so the sun reaches under the card there.
        const QPoint ray(826 + 4, sun->y() + sun->height() / 2); // the sun's right ray
        QVERIFY(sun->geometry().contains(ray));
        const QColor painted = image.pixelColor(ray - QPoint(826, 146));
        // The glass at that point holds the sun's warm colour, not the bare picture.
        QVERIFY2(painted.red() > 200 && painted.blue() < 100, qPrintable(painted.name()));
    }

    // The card's frost and shadow are worked out for its first paint and
    // kept while the form is used; a new size works them out again.
    void frostAndShadowAreKeptWhileTheFormChanges()
    {
        // The frost and shadow effects count how often they are worked out, which shows whether
        // cached results are reused.
        ShownPage s;
        // dynamic_cast yields null unless the effects are the cached types, which the QVERIFY
        // below then catches.
        auto *frost = dynamic_cast<CachedBlurEffect *>(child(&s.page, "AuthMainFrostBg")->graphicsEffect());
        auto *shadow = dynamic_cast<CachedShadowEffect *>(s.card()->graphicsEffect());
        QVERIFY(frost && shadow);
        QCOMPARE(shadow->blurRadius(), 80.0);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 120));
        QCOMPARE(frost->blurRadius(), 100.0);
        // repaint paints synchronously, so the counters reflect the first paint before they are
        // checked.
        s.page.repaint();
        QCOMPARE(frost->blurCount(), 1);
        QCOMPARE(shadow->shadowCount(), 1);

        // Typing and the error banner change the card's contents but not its size.
        QTest::keyClicks(s.email(), QStringLiteral("sam@example.com"));
        s.page.showError(QStringLiteral("Unable to connect to server."));
        s.page.repaint();
        // Still one: the cached frost and shadow were reused.
        QCOMPARE(frost->blurCount(), 1);
        QCOMPARE(shadow->shadowCount(), 1);

        // The page is laid out again at another size: the card stays, the
        // picture under it is cut anew.
        s.page.resize(1300, 810);
        // A new width moves the card over a different part of the picture, so the frost is cut
        // again (2) while the shadow, whose card size is unchanged, is kept (1).
        s.page.repaint();
        QCOMPARE(frost->blurCount(), 2);
        QCOMPARE(shadow->shadowCount(), 1);
    }

    // Two-line banners are 72 px tall and one-line banners 64 px; the shown text has the breaks
    // the banner chose.
    void bannerLayout_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("height");
        QTest::newRow("mismatch breaks before its last word")
            << "Login failed. Email or password does not match."
            << "Login failed. Email or password does not\nmatch." << 72;
        QTest::newRow("fits one line") << "Unable to connect to server."
                                       << "Unable to connect to server." << 64;
        QTest::newRow("sentence break") << "Session ended elsewhere. Please sign in again."
                                        << "Session ended elsewhere.\nPlease sign in again." << 72;
    }
    void bannerLayout()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(int, height);
        ShownPage s;
        // showError is called while the form is visible, so the banner takes the "or" row's place.
        s.page.showError(message);
        auto *banner = child<QFrame>(&s.page, "AuthLoginErrorBanner");
        QVERIFY(banner->isVisible());
        QCOMPARE(child<QLabel>(&s.page, "AuthLoginErrorText")->text(), shown);
        // Placed where the "or" row was (y 433), as wide as the fields.
        QCOMPARE(banner->geometry(), QRect(79, 433, 360, height));
        QVERIFY(!child(&s.page, "AuthV2Or")->isVisible());
        // Everything below moves down by the banner height plus 26 px: a one-line banner puts the
        // buttons at 64 + 459 = 523 instead of 479.
        QCOMPARE(child(&s.page, "AuthGoogleBtn")->pos(), QPoint(79, height + 459));
        QCOMPARE(child(&s.page, "AuthV2DiscordBtn")->pos(), QPoint(264, height + 459));
        QCOMPARE(s.yInCard("AuthV2NoAccount"), height + 547);
        // The register button sits 1 px above its text line.
        QCOMPARE(s.yInCard("AuthV2RegisterBtn"), height + 546);
        // Every line of the message is drawn inside the banner.
        auto *text = child<QLabel>(&s.page, "AuthLoginErrorText");
        // Counts lines from the breaks the banner inserted.
        const int lines = int(shown.count(QLatin1Char('\n'))) + 1;
        QVERIFY(text->fontMetrics().lineSpacing() * lines <= text->height());
        QVERIFY(banner->geometry().bottom() < child(&s.page, "AuthGoogleBtn")->y());

        // Back to the form: the banner goes and the row positions return to their values without
        // it.
        s.page.showLoginForm();
        QVERIFY(!banner->isVisible());
        QVERIFY(child(&s.page, "AuthV2Or")->isVisible());
        QCOMPARE(child(&s.page, "AuthGoogleBtn")->pos(), QPoint(79, 479));
    }

    // A 2000-character message must still lay out within the time limit on this thread and stay a
    // two-line banner.
    void longErrorTextStaysABanner()
    {
        ShownPage s;
        QString text;
        // Builds numbered words until at least 2000 characters, then cuts to exactly 2000.
        for (int i = 0; text.size() < 2000; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        text.truncate(2000);
        // The stall timer judges the showError call's duration against the limit given to judge.
        const MachineStall::Stretch timer(MachineStall::Stretch::ThisThread);
        s.page.showError(text);
        const MachineStall::Verdict took = timer.judge("showing the error", 1000);
        QVERIFY2(took.ok(), qPrintable(took.message()));
        auto *banner = child<QFrame>(&s.page, "AuthLoginErrorBanner");
        QVERIFY(banner->isVisible());
        // Capped at the two-line height however long the text is.
        QCOMPARE(banner->height(), 72);
        auto *label = child<QLabel>(&s.page, "AuthLoginErrorText");
        const QString shown = label->text();
        QCOMPARE(shown.count(QLatin1Char('\n')), 1);
        QVERIFY(shown.startsWith(QStringLiteral("word0 word1")));
        // What does not fit the two lines is elided, not cut off mid-glyph,
        // and the whole message is still at hand.
        for (const QString &line : shown.split(QLatin1Char('\n')))
            QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->width());
        // Ends with the horizontal ellipsis character.
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // The full, untruncated message stays available as the tooltip.
        QCOMPARE(banner->toolTip(), text);
    }

    // Rows trace breakLoginBannerText: a break goes after a full stop followed by a blank;
    // otherwise at the last blank of the fitting prefix if it lies past index 10; otherwise
    // straight after the prefix. A full stop at either end does not count as a sentence break.
    void bannerLineBreaking_data()
    {
        // 10 px per character, 150 px available: 15 characters fit.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("fits") << "fifteen chars.."
                              << "fifteen chars.." << false;
        QTest::newRow("does not match") << "It does not match."
                                        << "It does not\nmatch." << true;
        // Sentence break: "Bad thing." ends the first line and the following blank is dropped.
        QTest::newRow("full stop and blank") << "Bad thing. Try again"
                                             << "Bad thing.\nTry again" << true;
        QTest::newRow("full stop at the end is no break") << "abcdefghijklmnopq. "
                                                          << "abcdefghijklmno\npq." << true;
        // The prefix ". abcdefghijklm" is 15 characters; its only blank, at index 1, is too early
        // to break at.
        QTest::newRow("full stop first is no break") << ". abcdefghijklmnopq"
                                                     << ". abcdefghijklm\nnopq" << true;
        // Prefix "abc defghijk lm" has its last blank at index 12, past 10, so the break goes
        // there.
        QTest::newRow("last blank after index 10") << "abc defghijk lmnop qrs"
                                                   << "abc defghijk\nlmnop qrs" << true;
        // The only blank, at index 3, is too early, so the cut comes after 15 characters.
        QTest::newRow("blank too early: cut after the prefix") << "abc defghijklmnopqrs"
                                                               << "abc defghijklmn\nopqrs" << true;
        // Text that already has a break is left as it is and counted as wrapped.
        QTest::newRow("line break already there") << "first line is long\nsecond"
                                                  << "first line is long\nsecond" << true;
    }
    // The measuring function is injected, making widths exact: 10 px per character against 150 px.
    void bannerLineBreaking()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, wrapped);
        const LoginBannerText laid =
            breakLoginBannerText(text, 150, [](const QString &s) { return int(s.size()) * 10; });
        QCOMPARE(laid.text, shown);
        QCOMPARE(laid.wrapped, wrapped);
        // The line count always agrees with the breaks in the text.
        QCOMPARE(laid.lines, int(shown.count(QLatin1Char('\n'))) + 1);
    }

    // Finding the break in 100000 characters must take fewer than 40 measurements, so the function
    // cannot measure every prefix length in turn.
    void bannerMeasuresAFewTimesOnly()
    {
        int calls = 0;
        const QString text(100000, QLatin1Char('x'));
        const LoginBannerText laid = breakLoginBannerText(text, 150, [&calls](const QString &s) {
            ++calls;
            return int(s.size()) * 10;
        });
        // The break lands after the 15 characters that fit.
        QCOMPARE(laid.text.indexOf(QLatin1Char('\n')), 15);
        QVERIFY2(calls < 40, qPrintable(QString::number(calls)));
        // Nothing fits at all: left as it is.
        const LoginBannerText none = breakLoginBannerText(
            QStringLiteral("abc"), 5, [](const QString &s) { return int(s.size()) * 10; });
        QCOMPARE(none.text, QStringLiteral("abc"));
        QCOMPARE(none.lines, 1);
        QVERIFY(none.wrapped);
    }

    // SteppedProgress drives the progress run in explicit steps instead of real time, so the shown
    // value can be checked mid-way.
    void progressIsDrawn()
    {
        ShownPage s;
        SteppedProgress stepped;
        s.page.setProgressRun(stepped.run);
        QSignalSpy finished(&s.page, &AuthPage::progressFinished);
        s.page.showLoginProgress();
        // Values below 0 and above 100 are both passed; the status text follows the latest call.
        s.page.setLoginProgress(-5, QStringLiteral("Checking for update ..."));
        s.page.setLoginProgress(250, QStringLiteral("Loading configuration ..."));
        // Steps the run until it shows at least 50.
        stepped.advanceUntil([&] { return stepped.run->shown() >= 50; });
        auto *percent = child<QLabel>(&s.page, "AuthLoginPercent");
        QCOMPARE(percent->text(), QStringLiteral("50%"));
        // At 50% the fill is 159 px, half of the 318 px track.
        QCOMPARE(child(&s.page, "AuthLoginBarFill")->geometry(), QRect(0, 0, 159, 5));
        QCOMPARE(child<QLabel>(&s.page, "AuthLoginStatus")->text(),
                 QStringLiteral("Loading configuration ..."));
        // Advancing far enough ends the run.
        stepped.advance(8000);
        QCOMPARE(percent->text(), QStringLiteral("100%"));
        QCOMPARE(child(&s.page, "AuthLoginBarFill")->width(), 318);
        // Reaching 100% emits progressFinished once.
        QCOMPARE(finished.count(), 1);

        // Back to the form: the run is put away.
        s.page.showLoginForm();
        // Leaving the progress view stops the run.
        QVERIFY(!stepped.run->isActive());
        QVERIFY(!child(&s.page, "AuthLoginBarTrack")->isVisible());
        QVERIFY(s.email()->isVisible());
    }

    // Links are built from the site origin plus a path and query, then passed to the injected
    // opener; the Google click adds nothing to the list.
    void links()
    {
        ShownPage s;
        QList<QUrl> opened;
        s.page.setUrlOpener(TestOpeners::opener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        }));
        // Every link is built from this origin.
        s.page.setSiteOrigin(QUrl(QStringLiteral("http://127.0.0.1:9")));
        QVERIFY(UserPress::click(child<QPushButton>(&s.page, "AuthV2Forgot")));
        QVERIFY(UserPress::click(child<QPushButton>(&s.page, "AuthV2RegisterBtn")));
        QTest::mouseClick(child<QPushButton>(&s.page, "AuthGoogleBtn"), Qt::LeftButton);
        QCOMPARE(opened,
                 (QList<QUrl>{
                     QUrl(QStringLiteral("http://127.0.0.1:9/password/reset?utm_source=Software_V5&utm_"
                                         "medium=Login&utm_campaign=button_password&utm_content=alwayson")),
                     QUrl(QStringLiteral("http://127.0.0.1:9/register?utm_source=Software_V5&utm_medium="
                                         "Login&utm_campaign=button_register&utm_content=alwayson"))}));

        // Without a usable site nothing is opened.
        opened.clear();
        // With an empty origin a warning is logged and no opener call is made.
        s.page.setSiteOrigin(QUrl());
        // ignoreMessage also fails the test if the warning is never logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no web site configured")));
        QVERIFY(UserPress::click(child<QPushButton>(&s.page, "AuthV2RegisterBtn")));
        QVERIFY(opened.isEmpty());
    }

    // A machine without a web browser: the link's address shows on a card
    // over the page, selectable and copyable, to be opened elsewhere.
    void linksWithoutABrowserShowTheAddress_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("opener"); // an opener that fails, or none at all
        QTest::newRow("Forgot password?") << "AuthV2Forgot"
                                          << "/password/reset" << true;
        QTest::newRow("Register") << "AuthV2RegisterBtn"
                                  << "/register" << true;
        QTest::newRow("Register, no opener") << "AuthV2RegisterBtn"
                                             << "/register" << false;
    }
    // When the opener fails or none is set, a notice with the address appears over the page once
    // the event loop has run.
    void linksWithoutABrowserShowTheAddress()
    {
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(bool, opener);
        ShownPage s;
        QList<QUrl> tried;
        if (opener) {
            s.page.setUrlOpener(TestOpeners::opener([&tried](const QUrl &url) {
                tried.append(url);
                return false;
            }));
        }
        s.page.setSiteOrigin(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // qPrintable's buffer lives until the end of this full expression, which covers the
        // lookup.
        QVERIFY(UserPress::click(child<QPushButton>(&s.page, qPrintable(button))));
        // The answer comes from the event loop, as the desktop's opener's.
        QTRY_VERIFY_WITH_TIMEOUT(s.page.linkNotice() && s.page.linkNotice()->isShown(), kConditionWaitMs);
        LinkNotice *notice = s.page.linkNotice();
        // The overlay covers the whole page.
        QCOMPARE(notice->overlay()->geometry(), s.page.rect());
        QVERIFY(notice->card()->geometry().intersects(s.page.rect()));
        const QUrl url = notice->url();
        QCOMPARE(url.path(), path);
        // A failing opener is tried exactly once with the notice's address; without one nothing is
        // tried.
        QCOMPARE(tried, (opener ? QList<QUrl>{url} : QList<QUrl>()));
        // The address is shown fully encoded.
        QCOMPARE(notice->address()->text(), url.toString(QUrl::FullyEncoded));
        QCOMPARE(notice->title()->text(), QStringLiteral("Your web browser could not be opened"));
        QVERIFY(notice->address()->isReadOnly());
        notice->address()->selectAll();
        QCOMPARE(notice->address()->selectedText(), url.toString(QUrl::FullyEncoded));
        // Copy puts the same encoded text on the clipboard and relabels the button.
        QTest::mouseClick(notice->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), url.toString(QUrl::FullyEncoded));
        QCOMPARE(notice->copyButton()->text(), QStringLiteral("Copied"));
        // Escape closes it; the form is as it was.
        QTest::keyClick(notice->overlay(), Qt::Key_Escape);
        QVERIFY(!notice->isShown());
        // Closing the notice leaves the form enabled.
        QVERIFY(s.email()->isEnabled());
    }

    // The page is a child of Host here, so the window buttons and dragging act on the host window.
    void windowButtonsAndDragging()
    {
        Host host;
        host.resize(1440, 810);
        auto *page = new AuthPage(&host);
        page->setGeometry(host.rect());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        QTest::mouseClick(child<QPushButton>(page, "AuthWinCloseBtn"), Qt::LeftButton);
        // The close button sends one close request to the window; Host ignores it.
        QCOMPARE(host.closeRequests, 1);

        // A left drag that starts on a label reaches the page and moves the window.
        host.move(100, 100);
        // Window moves can land later, so the test waits for the start position.
        QTRY_COMPARE_WITH_TIMEOUT(host.pos(), QPoint(100, 100), kConditionWaitMs);
        QWidget *label = child(page, "AuthLeftHeadline");
        const QPoint start = label->mapToGlobal(QPoint(5, 5));
        // Press on a label, then moves sent to the page: the host follows the pointer offset, (30,
        // 20) from 100, 100 giving 130, 120.
        sendMouse(label, QEvent::MouseButtonPress, Qt::LeftButton, start);
        sendMouse(page, QEvent::MouseMove, Qt::LeftButton, start + QPoint(30, 20));
        QTRY_COMPARE_WITH_TIMEOUT(host.pos(), QPoint(130, 120), kConditionWaitMs);
        sendMouse(page, QEvent::MouseMove, Qt::LeftButton, start + QPoint(40, 20));
        QTRY_COMPARE_WITH_TIMEOUT(host.pos(), QPoint(140, 120), kConditionWaitMs);
        sendMouse(page, QEvent::MouseButtonRelease, Qt::LeftButton, start + QPoint(40, 20));
        // After release, a move with no button held does not move the window.
        sendMouse(page, QEvent::MouseMove, Qt::NoButton, start + QPoint(90, 90));
        // A short pause lets any pending move land before the check.
        QTest::qWait(20);
        QCOMPARE(host.pos(), QPoint(140, 120));

        // A right drag does not.
        sendMouse(page, QEvent::MouseButtonPress, Qt::RightButton, start);
        // Same motion with the right button.
        sendMouse(page, QEvent::MouseMove, Qt::RightButton, start + QPoint(50, 50));
        sendMouse(page, QEvent::MouseButtonRelease, Qt::RightButton, start + QPoint(50, 50));
        QTest::qWait(20);
        QCOMPARE(host.pos(), QPoint(140, 120));

        QTest::mouseClick(child<QPushButton>(page, "AuthWinMinBtn"), Qt::LeftButton);
        // Minimising can apply later, so the state is polled.
        QTRY_VERIFY_WITH_TIMEOUT(host.windowState() & Qt::WindowMinimized, kConditionWaitMs);
    }

    // The progress overlay is created only when asked for, returned again on later calls, and
    // sized to the page once.
    void overlayKeepsItsFirstGeometry()
    {
        ShownPage s;
        QVERIFY(!s.page.progressOverlay());
        // Created on request, hidden and covering the page.
        AuthProgressOverlay *overlay = s.page.ensureProgressOverlay();
        QCOMPARE(overlay->geometry(), s.page.rect());
        QVERIFY(!overlay->isVisible());
        QCOMPARE(s.page.ensureProgressOverlay(), overlay);
        overlay->start(QStringLiteral("Waiting"));
        s.page.resize(1200, 700);
        // A later page resize leaves it at the first geometry.
        QCOMPARE(overlay->geometry(), QRect(0, 0, 1440, 810));
        // Going back to the form puts the overlay away.
        s.page.showLoginForm();
        QVERIFY(!overlay->isVisible());
        // showLoginForm hides the overlay and stops its spinner.
        QVERIFY(!overlay->isSpinning());
    }
};

// QTEST_MAIN creates the application object that widgets need and runs every test slot.
QTEST_MAIN(TestAuthPage)
#include "tst_authpage.moc"
