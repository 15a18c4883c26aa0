/*
 * Drives the promotion pill from two service calls. evaluatePromo resets the pill to the sign-up
 * text and, when a token and a client exist, asks for an evaluation; lookFromReply turns that
 * reply into label, badge and visibility signals. openPromoLink tracks usage events and requests a
 * personal link, which onPromoLinkReply opens only when it is a web address, otherwise falling
 * back to the site's pricing page. Each reply is written to the account store through
 * recordPromoReply before it is acted on, and a counter lets only the newest evaluation's reply
 * change the pill.
 */
#include "services/PromoService.h"

#include "services/AccountStore.h"
#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"
#include "services/UsageEvents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>

// Without a store nothing is written. The caller passes its own key prefix, so evaluation replies
// and link replies keep separate records.
void recordPromoReply(AccountStore *account, const QString &prefix, const ServiceApi::Reply &reply,
                      int rawLimit)
{
    if (!account)
        return;
    // One write of the store for all five: each write rewrites the whole file.
    account->setValues(
        {{prefix + QStringLiteral("http"), reply.httpStatus},
         {prefix + QStringLiteral("net_err"), int(reply.error)},
         {prefix + QStringLiteral("net_err_str"), reply.errorString},
         {prefix + QStringLiteral("raw"), QString::fromUtf8(reply.body.left(rawLimit))},
         {prefix + QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
}

namespace {

// Logs at most the body's first 512 bytes, far fewer than the kRawLimit bytes kept in the store,
// so a failed reply stays on one readable log line.
void warnReply(const char *what, const ServiceApi::Reply &reply)
{
    qWarning().noquote() << what << "http=" << reply.httpStatus << "netErr=" << int(reply.error)
                         << "err=" << reply.errorString << "raw=" << QString::fromUtf8(reply.body.left(512));
}

} // namespace

// The label comes from cta.title, or from labelForKind when the title is empty, and a shown badge
// overrides both. Example: cta {kind "manage_plan", title ""} with badge {percent 20, text "20%
// off"} gives kind "manage_plan", a shown badge "20% off" and the label "Upgrade Now". With
// percent 0 the badge is hidden and the label stays "Manage plan".
PromoService::Look PromoService::lookFromReply(const QJsonObject &reply)
{
    Look look;
    const QJsonObject cta = reply.value(QStringLiteral("cta")).toObject();
    look.kind = ReplyBounds::text(cta.value(QStringLiteral("kind")));
    const QString title = ReplyBounds::text(cta.value(QStringLiteral("title")));
    look.label = title.isEmpty() ? labelForKind(look.kind) : title;
    const QJsonObject badge = reply.value(QStringLiteral("badge")).toObject();
    const QString text = ReplyBounds::text(badge.value(QStringLiteral("text")));
    // A badge needs all three: a non-empty badge object, a percent of at least 1 (a missing
    // percent reads as 0) and non-empty text.
    look.badgeShown =
        !badge.isEmpty() && badge.value(QStringLiteral("percent")).toInt() >= 1 && !text.isEmpty();
    if (look.badgeShown) {
        look.badgeText = text;
        look.label = QStringLiteral("Upgrade Now");
    }
    return look;
}

// An unknown or empty kind yields empty text, so lookFromReply returns an empty label and the pill
// keeps its current text.
QString PromoService::labelForKind(const QString &kind)
{
    if (kind == QLatin1String("manage_plan"))
        return QStringLiteral("Manage plan");
    if (kind == QLatin1String("upgrade") || kind == QLatin1String("try_trial"))
        return QStringLiteral("Upgrade Now");
    return QString();
}

QString PromoService::signUpText()
{
    return QCoreApplication::translate("MainWindow", "Sign Up Now");
}

PromoService::PromoService(ServiceClient *client, AccountStore *account, UsageEvents *usage,
                           UrlOpener openUrl, QObject *parent)
    : QObject(parent), m_client(client), m_account(account), m_usage(usage), m_openUrl(std::move(openUrl))
{}

bool PromoService::appOpenSent() const
{
    return m_usage && m_usage->appOpenSent();
}

QString PromoService::token() const
{
    return m_account ? m_account->token() : QString();
}

void PromoService::evaluatePromo()
{
    // The number is taken before anything else, so every reply still in flight from an earlier
    // call becomes stale, even when this call returns early for lack of a token.
    const quint64 evaluation = ++m_evaluation;
    m_kind = QStringLiteral("none");
    emit labelChanged(signUpText());
    emit badgeChanged(false, QString());
    emit pillVisibleChanged(false);
    // When signed out or without a client, the pill stays reset and hidden, and no request goes
    // out.
    if (token().isEmpty() || !m_client)
        return;
    // A reply that arrives after this object is destroyed finds the guard empty and is dropped
    // without touching freed members.
    QPointer<PromoService> self(this);
    m_client->send(ServiceApi::Endpoint::PromoEvaluate, [self, evaluation](const ServiceApi::Reply &reply) {
        if (!self)
            return;
        // A stale reply is still recorded in the store for debugging, but it never reaches the
        // pill's signals.
        if (evaluation != self->m_evaluation) {
            recordPromoReply(self->m_account, QStringLiteral("debug/promo_last_"), reply, kRawLimit);
            return;
        }
        self->onPromoEvaluateReply(reply);
    });
}

void PromoService::onPromoEvaluateReply(const ServiceApi::Reply &reply)
{
    recordPromoReply(m_account, QStringLiteral("debug/promo_last_"), reply, kRawLimit);
    const Look look = lookFromReply(reply.object());
    // An empty kind keeps "none" from the reset. An empty label sends no labelChanged, so the
    // sign-up text set by evaluatePromo remains.
    if (!look.kind.isEmpty())
        m_kind = look.kind;
    if (!look.label.isEmpty())
        emit labelChanged(look.label);
    emit badgeChanged(look.badgeShown, look.badgeText);
    // The pill is visible exactly when the badge is shown.
    emit pillVisibleChanged(look.badgeShown);
    // A reply without a badge is logged, whether it failed or simply offered nothing.
    if (!look.badgeShown)
        warnReply("[Promo] evaluate:", reply);
}

void PromoService::openPromoLink()
{
    // When signed out, no events are tracked and no request is made; the UI is asked to sign in
    // instead.
    if (token().isEmpty()) {
        emit signInNeeded();
        return;
    }
    // Both events are tracked before the client check, so they are counted even when no link
    // request can be sent.
    trackEvent(QStringLiteral("click_promo_cta"));
    trackEvent(QStringLiteral("view_pricing"));
    if (!m_client)
        return;
    QPointer<PromoService> self(this);
    m_client->send(
        ServiceApi::Endpoint::PromoLinkCreate,
        [self](const ServiceApi::Reply &reply) {
            if (self)
                self->onPromoLinkReply(reply);
        },
        QJsonObject{});
}

void PromoService::onPromoLinkReply(const ServiceApi::Reply &reply)
{
    recordPromoReply(m_account, QStringLiteral("debug/promo_link_last_"), reply, kRawLimit);
    const QJsonObject body = reply.object();
    // An address over its bound is refused whole: a cut one leads elsewhere.
    const QString url = ReplyBounds::wholeText(body.value(QStringLiteral("url")));
    // The reply needs "ok" true and a non-empty url. Any other shape falls through to the warning
    // and the pricing page.
    if (body.value(QStringLiteral("ok")).toBool() && !url.isEmpty()) {
        const QUrl link(url, QUrl::StrictMode);
        // Only a web address goes to the browser; anything else a reply might
        // carry (file:, javascript:, a custom handler) is never opened.
        if (ServiceConfig::isWebAddress(link)) {
            open(link);
            return;
        }
    }
    warnReply("[PromoLink] create failed:", reply);
    openPricing();
}

void PromoService::openPricing()
{
    // The pricing address comes from the client's configuration, so without a client nothing opens
    // and no linkNotOpened is emitted.
    if (!m_client)
        return;
    const QUrl pricing = m_client->config().siteUrl(QStringLiteral("/pricing"));
    if (pricing.isValid() && !pricing.isEmpty())
        open(pricing);
}

void PromoService::open(const QUrl &link)
{
    if (!m_openUrl) {
        emit linkNotOpened(link);
        return;
    }
    // The opener is handed a callback that emits linkNotOpened if no browser takes the address.
    // With no opener at all, the signal is emitted at once.
    m_openUrl(link, this, [this, link] { emit linkNotOpened(link); });
}

void PromoService::trackEvent(const QString &eventName)
{
    if (m_usage)
        m_usage->track(eventName);
}
