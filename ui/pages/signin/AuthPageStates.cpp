// What the sign-in page shows as a sign-in goes on: the stored account, the
// progress run and its view, the Discord sign-in, the form's state, its
// errors and their banner, the submit with its checks, and the site's pages
// it opens.
#include "ui/pages/signin/AuthPage.h"

#include "i18n/Language.h"
#include "services/AccountStore.h"
#include "services/DiscordSignIn.h"
#include "ui/pages/signin/AuthProgressOverlay.h"
#include "ui/pages/signin/LoginBannerText.h"
#include "ui/pages/signin/LoginProgressRun.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/Theme.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kFieldWidth = AuthPage::kFieldWidth;
constexpr int kFieldErrorWidth = AuthPage::kFieldErrorWidth;

const char kPasswordResetPath[] = "/password/reset?utm_source=Software_V5&utm_medium=Login&utm_campaign="
                                  "button_password&utm_content=alwayson";
const char kRegisterPath[] = "/register?utm_source=Software_V5&utm_medium=Login&utm_campaign=button_"
                             "register&utm_content=alwayson";

} // namespace

void AuthPage::readAccountStore()
{
    // Through the store, which also holds what is still on its way to the
    // file. Nothing stored yet (or no store at all): an empty form.
    const AccountStore store;
    const bool remember = store.remember();
    const QString email = store.value(AccountStore::AuthEmail).toString();
    const QString token = store.value(AccountStore::Token).toString();
    m_keepLogic->setChecked(remember);
    if (!email.isEmpty())
        m_email->setText(email);
    m_rememberedSession = remember && !token.isEmpty();
}

void AuthPage::setProgressRun(LoginProgressRun *run)
{
    if (!run || run == m_progress)
        return;
    if (m_progress)
        m_progress->deleteLater();
    m_progress = run;
    run->setParent(this);
    connect(run, &LoginProgressRun::changed, this, &AuthPage::drawProgress);
    connect(run, &LoginProgressRun::finished, this, &AuthPage::progressFinished);
    drawProgress();
}

void AuthPage::setUrlOpener(UrlOpener opener)
{
    m_openUrl = std::move(opener);
}

void AuthPage::setSiteOrigin(const QUrl &origin)
{
    m_siteOrigin = origin;
}

void AuthPage::setDiscordSignIn(DiscordSignIn *signIn)
{
    if (m_discord) {
        disconnect(m_discord, nullptr, this, nullptr);
        disconnect(m_discordBtn, &QPushButton::clicked, this, &AuthPage::startDiscordLogin);
    }
    m_discord = signIn;
    if (!signIn)
        return;
    connect(m_discordBtn, &QPushButton::clicked, this, &AuthPage::startDiscordLogin);
    connect(signIn, &DiscordSignIn::emailReceived, this, &AuthPage::onDiscordEmail);
    connect(signIn, &DiscordSignIn::failed, this, &AuthPage::onDiscordFailed);
    connect(signIn, &DiscordSignIn::browserNotOpened, this, &AuthPage::onDiscordBrowserNotOpened);
}

void AuthPage::startDiscordLogin()
{
    if (!m_discord)
        return;
    setFormEnabled(false);
    // An earlier failure's banner goes: this is a new attempt.
    m_banner->hide();
    m_or->show();
    placeCardContents();
    showDiscordWait();
    m_discord->startDiscordLogin();
}

void AuthPage::showDiscordWait()
{
    AuthProgressOverlay *overlay = ensureProgressOverlay();
    overlay->start(tr("Connecting your Discord account..."));
    overlay->raise();
    connect(overlay->cancelButton(), &QPushButton::clicked, this, &AuthPage::cancelDiscordLogin,
            Qt::UniqueConnection);
}

void AuthPage::cancelDiscordLogin()
{
    if (m_discord)
        m_discord->cancelDiscordLogin();
    if (m_progressOverlay)
        m_progressOverlay->stop();
    hideDiscordNotice();
    setFormEnabled(true);
}

void AuthPage::onDiscordEmail(const QString &email)
{
    if (m_progressOverlay)
        m_progressOverlay->stop();
    hideDiscordNotice();
    setFormEnabled(false);
    showLoginProgress();
    emit loginRequested(email, QString());
}

void AuthPage::onDiscordFailed(const QString &text)
{
    if (m_progressOverlay)
        m_progressOverlay->stop();
    hideDiscordNotice();
    showError(text);
    setFormEnabled(true);
}

void AuthPage::onDiscordBrowserNotOpened(const QUrl &url)
{
    // Nothing waits for a browser that never opened.
    if (m_progressOverlay)
        m_progressOverlay->stop();
    showLinkNotice(url, LinkNotice::Where::ThisComputer);
    m_noticeForDiscord = true;
}

void AuthPage::showLinkNotice(const QUrl &url, LinkNotice::Where where)
{
    if (!m_linkNotice) {
        m_linkNotice = new LinkNotice(this, QStringLiteral(QX_PERSIAN_FONT), this);
        connect(m_linkNotice, &LinkNotice::closed, this, &AuthPage::onLinkNoticeClosed);
    }
    m_noticeForDiscord = false;
    m_linkNotice->showFor(url, where);
}

void AuthPage::onLinkNoticeClosed()
{
    // The address may have been copied to a browser: the listener waits on,
    // and the page says so and offers "Cancel".
    if (!m_noticeForDiscord)
        return;
    m_noticeForDiscord = false;
    if (m_discord && m_discord->isRunning())
        showDiscordWait();
    else
        setFormEnabled(true);
}

void AuthPage::hideDiscordNotice()
{
    if (!m_noticeForDiscord)
        return;
    m_noticeForDiscord = false;
    if (m_linkNotice)
        m_linkNotice->hide();
}

AuthProgressOverlay *AuthPage::ensureProgressOverlay()
{
    if (!m_progressOverlay) {
        m_progressOverlay = new AuthProgressOverlay(this);
        m_progressOverlay->setGeometry(rect());
    }
    return m_progressOverlay;
}

AuthProgressOverlay *AuthPage::progressOverlay() const
{
    return m_progressOverlay;
}

void AuthPage::setFormEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_password),
                       static_cast<QWidget *>(m_loginBtn), static_cast<QWidget *>(m_registerBtn),
                       static_cast<QWidget *>(m_discordBtn), static_cast<QWidget *>(m_googleBtn),
                       static_cast<QWidget *>(m_keepLogic), static_cast<QWidget *>(m_forgot),
                       static_cast<QWidget *>(m_keepLabel), static_cast<QWidget *>(m_keepCheck)})
        w->setEnabled(enabled);
}

void AuthPage::setFormViewVisible(bool visible)
{
    for (QWidget *w : {static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_email),
                       static_cast<QWidget *>(m_password), static_cast<QWidget *>(m_underPasswordRow),
                       static_cast<QWidget *>(m_forgot), static_cast<QWidget *>(m_keepLabel),
                       static_cast<QWidget *>(m_keepCheck), static_cast<QWidget *>(m_loginBtn),
                       static_cast<QWidget *>(m_discordBtn), static_cast<QWidget *>(m_googleBtn),
                       static_cast<QWidget *>(m_noAccount), static_cast<QWidget *>(m_registerBtn)})
        w->setVisible(visible);
    // A field message belongs to the form: it must not float over the
    // progress view, and it comes back with its field.
    m_emailError->setVisible(visible && m_email->property("hasError").toBool());
    m_passwordError->setVisible(visible && m_password->property("hasError").toBool());
    if (!visible) {
        m_keepLogic->hide();
        m_or->hide();
    }
}

void AuthPage::showLoginProgress()
{
    m_progressView = true;
    m_progress->reset(true);
    setFormViewVisible(false);
    m_banner->hide();
    for (QWidget *w : {static_cast<QWidget *>(m_logo), static_cast<QWidget *>(m_loginWelcome),
                       static_cast<QWidget *>(m_barTrack), static_cast<QWidget *>(m_percent),
                       static_cast<QWidget *>(m_status)})
        w->show();
    setLoginProgress(0, tr("Logging in ..."));
    placeProgressView();
}

void AuthPage::setLoginProgress(int percent, const QString &text)
{
    m_progress->report(percent, text);
}

void AuthPage::drawProgress()
{
    const int shown = m_progress->shown();
    m_percent->setText(QString::number(shown) + QLatin1Char('%'));
    const int trackWidth = m_barTrack->width();
    const int fill = std::max(0, int(std::lround(shown * trackWidth / 100.0)));
    m_barFill->setGeometry(0, 0, fill, m_barTrack->height());
    m_barFill->setVisible(fill > 0);
    if (!m_progress->status().isEmpty())
        m_status->setText(m_progress->status());
}

void AuthPage::showLoginForm()
{
    if (m_progressOverlay)
        m_progressOverlay->stop();
    // A Discord attempt still waiting for its browser ends with the form.
    if (m_discord && m_discord->isRunning())
        m_discord->cancelDiscordLogin();
    hideDiscordNotice();
    m_progressView = false;
    m_progress->reset(false);
    for (QWidget *w : {static_cast<QWidget *>(m_loginWelcome), static_cast<QWidget *>(m_barTrack),
                       static_cast<QWidget *>(m_percent), static_cast<QWidget *>(m_status)})
        w->hide();
    m_banner->hide();
    setFormViewVisible(true);
    m_logo->show();
    m_or->setVisible(m_banner->isHidden());
    placeCardContents();
}

void AuthPage::showFreshForm(const QRect &cover)
{
    showLoginForm();
    forgetTypedCredentials();
    setFormEnabled(true);
    setGeometry(cover);
    raise();
    show();
}

void AuthPage::forgetTypedCredentials()
{
    m_password->clear();
    if (!m_keepLogic->isChecked())
        m_email->clear();
    // An emptied field is not a mistake of the user's: no error under it.
    setErrorShown(m_password, m_passwordError, QString());
    setErrorShown(m_email, m_emailError, QString());
}

void AuthPage::showError(const QString &text)
{
    if (!m_banner || !m_bannerText)
        return;
    const QPixmap icon = m_bannerIcon ? m_bannerIcon->pixmap() : QPixmap();
    const QSize iconSize = icon.isNull() ? QSize(16, 16) : m_bannerIcon->size();
    const int available = std::max(10, 308 - iconSize.width());

    m_bannerText->ensurePolished();
    const QFontMetrics metrics(m_bannerText->font());
    const LoginBannerText laid = breakLoginBannerText(
        text, available, [&metrics](const QString &s) { return metrics.horizontalAdvance(s); });
    // The banner's height counts the lines above; a line that is still too
    // wide would wrap into space the banner does not have and be cut off, so
    // it is elided and the whole message stays in the tooltip.
    QStringList lines = laid.text.split(QLatin1Char('\n'));
    bool elided = false;
    for (QString &line : lines) {
        if (metrics.horizontalAdvance(line) > available) {
            line = metrics.elidedText(line, Qt::ElideRight, available);
            elided = true;
        }
    }
    m_bannerText->setText(lines.join(QLatin1Char('\n')));
    m_banner->setToolTip(elided ? PlainText::toolTip(text) : QString());
    // A Persian message's lines start together at the right, whatever
    // side the page (never mirrored) gives its other texts.
    const Qt::Alignment side = text.isRightToLeft() ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft;
    if (!laid.wrapped) {
        m_bannerText->setWordWrap(false);
        m_bannerText->setAlignment(side | Qt::AlignVCenter);
        m_bannerHeight = std::max(iconSize.height() + 32, 52);
    } else {
        m_bannerText->setWordWrap(true);
        m_bannerText->setAlignment(side | Qt::AlignTop);
        // A script with taller lines than the page's own font (Persian)
        // takes the room its lines need.
        const int lineRoom = std::max(20 * std::max(laid.lines, 2), m_bannerText->heightForWidth(available));
        m_bannerHeight = std::max(lineRoom, iconSize.height()) + 32;
    }
    m_banner->setFixedSize(kFieldWidth, m_bannerHeight);
    m_banner->show();
    m_or->hide();
    placeCardContents();
}

void AuthPage::showSignOutNotSaved()
{
    showError(
        Language::windowText("Your sign-out could not be saved. You may still be signed in next time."));
}

void AuthPage::requestAutoLogin()
{
    setFormEnabled(false);
    showLoginProgress();
    QTimer::singleShot(kSubmitDelayMs, this, [this] { emit loginRequested(QString(), QString()); });
}

void AuthPage::onLoginClicked()
{
    m_banner->hide();
    setFormEnabled(false);
    showLoginProgress();
    QTimer::singleShot(kSubmitDelayMs, this, &AuthPage::submitLogin);
}

void AuthPage::submitLogin()
{
    const QString password = m_password->text();
    const QString email = m_email->text();
    const bool keep = m_keepLogic->isChecked();
    QPointer<AuthPage> self(this);
    emit loginRequested(email, password);
    if (!self)
        return;
    // Through the store's own writer, in order with every other write of
    // the file: a write of its own beside it could be undone by the next.
    AccountStore().setValues(
        {{AccountStore::Remember, keep}, {AccountStore::AuthEmail, keep ? email.trimmed() : QString()}});
}

void AuthPage::updateLoginButtonValidity()
{
    const bool valid = !m_email->text().trimmed().isEmpty() && m_password->text().size() >= 6;
    setDynamicProperty(m_loginBtn, "invalid", !valid);
}

void AuthPage::setDynamicProperty(QWidget *widget, const char *name, bool value)
{
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void AuthPage::setErrorShown(QLineEdit *field, QLabel *label, const QString &message)
{
    const bool shown = !message.isEmpty();
    label->setText(message);
    label->setVisible(shown && field->isVisibleTo(m_card));
    setDynamicProperty(field, "hasError", shown);
    field->setTextMargins(0, 0, shown ? kFieldErrorWidth : 0, 0);
}

void AuthPage::validateField(QLineEdit *field)
{
    if (field == m_email) {
        setErrorShown(m_email, m_emailError,
                      m_email->text().trimmed().isEmpty() ? tr("Email cannot be empty") : QString());
    } else if (field == m_password) {
        setErrorShown(m_password, m_passwordError,
                      m_password->text().isEmpty() ? tr("Password cannot be empty") : QString());
    }
}

bool AuthPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == m_email || watched == m_password))
        validateField(static_cast<QLineEdit *>(watched));
    return QWidget::eventFilter(watched, event);
}

void AuthPage::openSitePage(const QString &pathAndQuery)
{
    const QUrl url = ServiceConfig::join(m_siteOrigin, pathAndQuery);
    if (url.isEmpty()) {
        qWarning().noquote() << "[Auth] no web site configured; cannot open" << pathAndQuery;
        return;
    }
    // No browser took it: the address, to be opened elsewhere.
    const auto notOpened = [this, url] {
        qWarning().noquote() << "[Auth] no web browser took" << url.toString(QUrl::RemoveQuery);
        showLinkNotice(url, LinkNotice::Where::AnyDevice);
    };
    if (m_openUrl)
        m_openUrl(url, this, notOpened);
    else
        notOpened();
}

void AuthPage::openRegisterPage()
{
    openSitePage(QLatin1String(kRegisterPath));
}

void AuthPage::openPasswordResetPage()
{
    openSitePage(QLatin1String(kPasswordResetPath));
}
