#include "services/AccountStore.h"

#include "services/ReplyBounds.h"
#include "storage/AccountStoreFiles.h"
#include "storage/DeviceId.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>

#include <cstdio>
#include <memory>

const QString AccountStore::Token = QStringLiteral("auth/token");
const QString AccountStore::SessionId = QStringLiteral("auth/session_id");
const QString AccountStore::AuthEmail = QStringLiteral("auth/email");
const QString AccountStore::Remember = QStringLiteral("auth/remember");
const QString AccountStore::UserId = QStringLiteral("user/id");
const QString AccountStore::UserEmail = QStringLiteral("user/email");
const QString AccountStore::FirstName = QStringLiteral("user/first_name");
const QString AccountStore::Isp = QStringLiteral("user/isp");
const QString AccountStore::Country = QStringLiteral("user/country");
const QString AccountStore::CountryCode = QStringLiteral("user/country_code");
const QString AccountStore::ReadIds = QStringLiteral("notifications/readIds");

namespace {

QSettings *openNative()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope,
                         QString::fromLatin1(AccountStoreFiles::Organisation),
                         QString::fromLatin1(AccountStoreFiles::Application));
}

// One change of the store: a value set, or (an invalid value) a key removed.
struct Change
{
    QString key;
    QVariant value;
};

// The store's writes, in order, on a thread of their own. A write through
// QSettings ends in fdatasync (of its lock file and of its new file), which
// on a busy disk takes from milliseconds to seconds; the calling thread (the
// GUI thread) only records the change, and reads through AccountStore see
// it at once until the file holds it.
//
// The file is written as QSettings would write it, to a new file beside it
// that then takes its place: while that new file is synced, no lock that
// QSettings keeps for the store's own file is held, so a read of the store
// on the GUI thread never waits for the disk either.
class StoreWriter
{
public:
    static StoreWriter &instance()
    {
        static StoreWriter *const writer = [] {
            auto *w = new StoreWriter;
            // Nothing written is lost when the application ends.
            qAddPostRoutine([] { StoreWriter::instance().waitForWrites(); });
            return w;
        }();
        return *writer;
    }

    // Removed keys are also removed from the INI copy when alsoFromCopy.
    void write(const QList<Change> &changes, bool alsoFromCopy = false)
    {
        if (changes.isEmpty())
            return;
        quint64 job = 0;
        {
            QMutexLocker lock(&m_mutex);
            job = ++m_jobs;
            for (const Change &c : changes)
                m_pending.insert(c.key, {job, c.value});
        }
        m_thread.start([this, changes, alsoFromCopy, job] {
            apply(changes, alsoFromCopy);
            QMutexLocker lock(&m_mutex);
            for (const Change &c : changes) {
                const auto it = m_pending.constFind(c.key);
                if (it != m_pending.constEnd() && it->first == job)
                    m_pending.erase(it);
            }
        });
    }

    // Whether a change of key is still on its way to the file; *value is
    // what it sets (invalid: the key is removed).
    bool pending(const QString &key, QVariant *value) const
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_pending.constFind(key);
        if (it == m_pending.constEnd())
            return false;
        *value = it->second;
        return true;
    }

    void waitForWrites() { m_thread.waitForDone(); }

private:
    StoreWriter() { m_thread.setMaxThreadCount(1); }

    static void apply(const QList<Change> &changes, bool alsoFromCopy)
    {
        QString path;
        QVariantMap all;
        {
            const std::unique_ptr<QSettings> current(openNative());
            path = current->fileName();
            const QStringList keys = current->allKeys();
            for (const QString &key : keys)
                all.insert(key, current->value(key));
        }
        QStringList removed;
        for (const Change &c : changes) {
            if (c.value.isValid()) {
                all.insert(c.key, c.value);
            } else {
                all.remove(c.key);
                removed << c.key;
            }
        }
        const QString next = path + QStringLiteral(".next");
        QFile::remove(next);
        // Owner-only before the first byte: it holds the token.
        AccountStoreFiles::precreateOwnerOnly(next);
        bool written = false;
        {
            QSettings out(next, QSettings::IniFormat);
            for (auto it = all.constBegin(); it != all.constEnd(); ++it)
                out.setValue(it.key(), it.value());
            out.sync();
            written = out.status() == QSettings::NoError;
        }
        if (!written ||
            std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) != 0) {
            qWarning().noquote() << "[Account] could not write the account store" << path;
            QFile::remove(next);
        }
        restrictAccountStoreFiles();
        if (alsoFromCopy && !removed.isEmpty())
            removeFromCopy(path, removed);
    }

    // The INI copy is only ever added to at start-up; a key removed from the
    // store must not live on there. A copy that does not exist is not
    // created: its absence means something to the next start.
    static void removeFromCopy(const QString &storePath, const QStringList &keys)
    {
        QSettings copy(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromLatin1(AccountStoreFiles::Organisation),
                       QString::fromLatin1(AccountStoreFiles::Application));
        if (copy.fileName() == storePath || !QFileInfo::exists(copy.fileName()))
            return;
        bool held = false;
        for (const QString &key : keys) {
            if (copy.contains(key)) {
                copy.remove(key);
                held = true;
            }
        }
        if (held)
            syncAccountStore(copy);
    }

    mutable QMutex m_mutex;
    // The latest change of each key not yet in the file, with its job.
    QHash<QString, QPair<quint64, QVariant>> m_pending;
    quint64 m_jobs = 0;
    QThreadPool m_thread;
};

void addIfNotEmpty(QList<Change> *changes, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        changes->append({key, value});
}

} // namespace

AccountStore::Account AccountStore::Account::fromReply(const QJsonObject &reply)
{
    // Everything here is kept in the account store and sent or shown again:
    // a token or id over its bound is refused (the sign-in then fails as
    // without one), the texts are cut.
    const QJsonObject user = reply.value(QStringLiteral("user")).toObject();
    Account a;
    a.token = ReplyBounds::wholeText(reply.value(QStringLiteral("token")));
    a.sessionId = ReplyBounds::wholeText(reply.value(QStringLiteral("session_id")));
    a.userId = ReplyBounds::wholeText(user.value(QStringLiteral("id")));
    a.email = ReplyBounds::text(user.value(QStringLiteral("email")));
    a.firstName = ReplyBounds::text(user.value(QStringLiteral("first_name")));
    return a;
}

AccountStore::AccountStore(QObject *parent) : QObject(parent) {}

QString AccountStore::read(const QString &key) const
{
    return value(key).toString().trimmed();
}

QString AccountStore::token() const
{
    return hasSessionForThisRun() ? m_session.token.trimmed() : read(Token);
}

QString AccountStore::sessionId() const
{
    return hasSessionForThisRun() ? m_session.sessionId.trimmed() : read(SessionId);
}

QString AccountStore::userId() const
{
    return hasSessionForThisRun() ? m_session.userId.trimmed() : read(UserId);
}

QString AccountStore::userEmail() const
{
    return hasSessionForThisRun() ? m_session.email.trimmed() : read(UserEmail);
}

QString AccountStore::firstName() const
{
    return hasSessionForThisRun() ? m_session.firstName.trimmed() : read(FirstName);
}

QString AccountStore::storedToken() const
{
    return read(Token);
}

QString AccountStore::authEmail() const
{
    return read(AuthEmail);
}

bool AccountStore::remember() const
{
    return value(Remember, false).toBool();
}

QVariant AccountStore::value(const QString &key, const QVariant &defaultValue) const
{
    QVariant pending;
    if (StoreWriter::instance().pending(key, &pending))
        return pending.isValid() ? pending : defaultValue;
    const std::unique_ptr<QSettings> store(openNative());
    return store->value(key, defaultValue);
}

void AccountStore::setValue(const QString &key, const QVariant &value)
{
    StoreWriter::instance().write({{key, value}});
}

void AccountStore::setValues(const QVariantMap &values)
{
    QList<Change> changes;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        changes.append({it.key(), it.value()});
    StoreWriter::instance().write(changes);
}

void AccountStore::waitForWrites()
{
    StoreWriter::instance().waitForWrites();
}

void AccountStore::storeSignIn(const Account &account)
{
    m_session = Account();
    QList<Change> changes;
    addIfNotEmpty(&changes, AuthEmail, account.email);
    addIfNotEmpty(&changes, UserEmail, account.email);
    addIfNotEmpty(&changes, Token, account.token);
    addIfNotEmpty(&changes, SessionId, account.sessionId);
    addIfNotEmpty(&changes, FirstName, account.firstName);
    addIfNotEmpty(&changes, UserId, account.userId);
    StoreWriter::instance().write(changes);
}

void AccountStore::storeValidation(const Account &account)
{
    QList<Change> changes;
    addIfNotEmpty(&changes, UserId, account.userId);
    addIfNotEmpty(&changes, UserEmail, account.email);
    addIfNotEmpty(&changes, AuthEmail, account.email);
    addIfNotEmpty(&changes, FirstName, account.firstName);
    addIfNotEmpty(&changes, SessionId, account.sessionId);
    StoreWriter::instance().write(changes);
}

void AccountStore::keepForThisRun(const Account &account)
{
    m_session = account;
}

void AccountStore::forgetSignIn()
{
    m_session = Account();
    StoreWriter::instance().write({{Remember, false}, {AuthEmail, QVariant()}, {Token, QVariant()}}, true);
}

void AccountStore::signOut()
{
    removeSessionKeys(true);
}

void AccountStore::expireSession()
{
    removeSessionKeys(false);
}

void AccountStore::removeSessionKeys(bool resetRemember)
{
    m_session = Account();
    QList<Change> changes;
    if (resetRemember)
        changes.append({Remember, false});
    for (const QString &key : {Token, SessionId, AuthEmail, UserId, UserEmail, FirstName})
        changes.append({key, QVariant()});
    StoreWriter::instance().write(changes, true);
}

ServiceClient::CredentialsSource AccountStore::credentialsSource()
{
    QPointer<AccountStore> self(this);
    return [self]() {
        ServiceApi::Credentials credentials;
        if (self)
            credentials.token = self->token();
        credentials.deviceId = DeviceId::get();
        return credentials;
    };
}
