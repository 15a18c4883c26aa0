#include "services/AccountInfo.h"

#include "services/AccountStore.h"
#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>

const char AccountInfo::kGeoPathAndQuery[] = "/json/?fields=isp,country,countryCode,city";

AccountTexts AccountTexts::from(const QString &email, const QString &firstName, const QString &isp,
                                const QString &country)
{
    const QString dash = QStringLiteral("-");
    AccountTexts texts;
    texts.name = firstName;
    if (texts.name.isEmpty())
        texts.name = email.section(QLatin1Char('@'), 0, 0);
    if (texts.name.isEmpty())
        texts.name = QCoreApplication::translate("MainWindow", "Account");
    texts.emailLabel = email.isEmpty() ? QCoreApplication::translate("MainWindow", "Not signed in") : email;
    texts.profileEmail = email.isEmpty() ? dash : email;
    texts.isp = isp.isEmpty() ? dash : isp;
    texts.country = country.isEmpty() ? dash : country;
    return texts;
}

bool AccountTexts::operator==(const AccountTexts &other) const
{
    return name == other.name && emailLabel == other.emailLabel && profileEmail == other.profileEmail &&
           isp == other.isp && country == other.country;
}

AccountInfo::AccountInfo(AccountStore *account, ServiceClient *client, QObject *parent)
    : QObject(parent), m_account(account), m_client(client)
{}

AccountTexts AccountInfo::texts() const
{
    if (!m_account)
        return AccountTexts::from({}, {}, {}, {});
    // "user/email" wins while it is there at all, even blank; "auth/email"
    // stands in only for a missing one.
    QString email = m_account->userEmail();
    if (!m_account->hasSessionForThisRun() && !m_account->value(AccountStore::UserEmail).isValid())
        email = m_account->authEmail();
    return AccountTexts::from(email, m_account->firstName(), storedLocation(AccountStore::Isp),
                              storedLocation(AccountStore::Country));
}

QString AccountInfo::storedLocation(const QString &key) const
{
    // A copy stored before the answer was bounded is shown within the bound.
    return ReplyBounds::text(m_account->value(key).toString().trimmed());
}

void AccountInfo::boundStoredLocation()
{
    // Texts kept whole by an earlier version are cut once, so the account
    // file stops carrying them.
    for (const QString &key : {AccountStore::Isp, AccountStore::Country}) {
        const QString stored = m_account->value(key).toString();
        if (stored.size() > ReplyBounds::kMaxTextChars)
            m_account->setValue(key, ReplyBounds::text(stored.trimmed()));
    }
    const QString code = m_account->value(AccountStore::CountryCode).toString();
    if (code.size() > ReplyBounds::kMaxTextChars)
        m_account->setValue(AccountStore::CountryCode, QString());
}

void AccountInfo::refreshAccountInfo()
{
    if (m_account && !m_locationBounded) {
        m_locationBounded = true;
        boundStoredLocation();
    }
    const AccountTexts shown = texts();
    emit accountTextsChanged(shown);
    if (!m_account || !m_client)
        return;
    const bool known =
        !storedLocation(AccountStore::Isp).isEmpty() && !storedLocation(AccountStore::Country).isEmpty();
    if (known || m_locationRequestRunning || m_locationRequestDone)
        return;
    m_locationRequestRunning = true;
    // A plain request: the service's credentials are no business of the
    // geolocation service. A stalled one ends as a failure after the client's
    // inactivity time-out, like every request.
    QNetworkRequest request(m_client->config().geoUrl(QString::fromLatin1(kGeoPathAndQuery)));
    QPointer<AccountInfo> self(this);
    m_client->get(request, [self](const ServiceApi::Reply &reply) {
        if (self)
            self->onGeoLocationReply(reply);
    });
}

void AccountInfo::onGeoLocationReply(const ServiceApi::Reply &reply)
{
    m_locationRequestRunning = false;
    m_locationRequestDone = true;
    if (!reply.ok() || !m_account)
        return;
    // Whatever answers on the path may send texts of any length: they are
    // cut to the bound every text of a reply has before they are stored,
    // and a code that does not fit is no code.
    const QJsonObject object = reply.object();
    const QString isp = ReplyBounds::text(object.value(QStringLiteral("isp"))).trimmed();
    const QString country = ReplyBounds::text(object.value(QStringLiteral("country"))).trimmed();
    const QString code = ReplyBounds::wholeText(object.value(QStringLiteral("countryCode"))).trimmed();
    if (isp.isEmpty() && country.isEmpty())
        return;
    if (!isp.isEmpty())
        m_account->setValue(AccountStore::Isp, isp);
    if (!country.isEmpty())
        m_account->setValue(AccountStore::Country, country);
    if (!code.isEmpty())
        m_account->setValue(AccountStore::CountryCode, code);
    refreshAccountInfo();
}
