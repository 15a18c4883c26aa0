#include "services/AccountStore.h"

#include "services/ReplyBounds.h"
#include "storage/AccountStoreFiles.h"
#include "storage/DeviceId.h"
#include "storage/StoredFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QThreadPool>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What tells one file at the store's path from another: a file replaced by
// rename has another inode, one rewritten in place another size or time.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;

    static FileIdentity of(const QString &path)
    {
        FileIdentity id;
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            id.device = st.st_dev;
            id.inode = st.st_ino;
            id.size = st.st_size;
            id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        return id;
    }
    bool operator==(const FileIdentity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity &o) const { return !(*this == o); }
};

// The store's INI text with the keys ("group/name") in `removed` taken out
// and those in `set` given their value, as QSettings writes them: a
// "[group]" line, then one "name=value" line per key.
QByteArray withoutKeys(const QByteArray &text, const QSet<QString> &removed, QHash<QString, QByteArray> set)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QList<QByteArray> out;
    QString group;
    const auto keyOf = [&group](const QByteArray &name) {
        const QString n = QString::fromUtf8(name.trimmed());
        return group.isEmpty() || group == QLatin1String("General") ? n : group + QLatin1Char('/') + n;
    };
    const auto addMissing = [&out, &set, &group]() {
        for (auto it = set.begin(); it != set.end();) {
            if (it.key().section(QLatin1Char('/'), 0, -2) == group) {
                out << it.key().section(QLatin1Char('/'), -1).toUtf8() + '=' + it.value();
                it = set.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (const QByteArray &line : std::as_const(lines)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            addMissing();
            group = QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2));
            out << line;
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals > 0) {
            const QString key = keyOf(line.left(equals));
            if (removed.contains(key))
                continue;
            const auto it = set.find(key);
            if (it != set.end()) {
                out << line.left(equals + 1) + it.value();
                set.erase(it);
                continue;
            }
        }
        out << line;
    }
    addMissing();
    for (auto it = set.constBegin(); it != set.constEnd(); ++it) {
        out << QByteArray() << '[' + it.key().section(QLatin1Char('/'), 0, -2).toUtf8() + ']';
        out << it.key().section(QLatin1Char('/'), -1).toUtf8() + '=' + it.value();
    }
    return out.join('\n') + '\n';
}

QString nativePath()
{
    return StoredFile::settingsPath(QSettings::NativeFormat,
                                    QString::fromLatin1(AccountStoreFiles::Organisation),
                                    QString::fromLatin1(AccountStoreFiles::Application));
}

// The store's values, and their writes to its file in order on a thread of
// their own. The values live here: every AccountStore reads them, and a
// write only ever writes them out, never reading the file back (a QSettings
// of the file would take a file replaced within one time-stamp tick, at the
// same size, for the one it read before, and write that older copy back).
// The file is read again only when someone else has replaced it.
//
// A write through QSettings ends in fdatasync (of its lock file and of its
// new file), which on a busy disk takes from milliseconds to seconds; the
// calling thread (the GUI thread) never waits for it. The file is written as
// QSettings would write it, to a new file beside it that then takes its
// place. A removal is also put into the file, and for the sign-in removals
// into the INI copy, at once, before the call returns (without waiting for
// the disk, which the writer's thread then does): a process killed right
// after a sign-out must find no part of the sign-in in either file.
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

    QVariant value(const QString &key, const QVariant &defaultValue)
    {
        QMutexLocker lock(&m_mutex);
        ensureCurrent();
        return m_values.value(key, defaultValue);
    }

    // Removed keys are also removed from the INI copy when alsoFromCopy; a
    // removal reaches the files before this returns.
    void write(const QList<Change> &changes, bool alsoFromCopy = false)
    {
        if (changes.isEmpty())
            return;
        QStringList removed;
        bool heldRemoved = false;
        {
            QMutexLocker lock(&m_mutex);
            ensureCurrent();
            for (const Change &c : changes) {
                if (c.value.isValid()) {
                    m_values.insert(c.key, c.value);
                } else {
                    heldRemoved = heldRemoved || m_values.contains(c.key);
                    m_values.remove(c.key);
                    removed << c.key;
                }
            }
            ++m_generation;
            ++m_inFlight;
        }
        if (heldRemoved)
            removeFromStoreNow(changes);
        if (alsoFromCopy && !removed.isEmpty())
            removeFromCopyNow(removed);
        m_thread.start([this, removed, alsoFromCopy] {
            writeFile();
            if (alsoFromCopy && !removed.isEmpty())
                removeFromCopy(removed);
            QMutexLocker lock(&m_mutex);
            --m_inFlight;
        });
    }

    void waitForWrites() { m_thread.waitForDone(); }

private:
    StoreWriter() { m_thread.setMaxThreadCount(1); }

    // With m_mutex held: the values are those of the store's file, read
    // again when the file is not the one last read or written here (another
    // program's, or a test's), unless writes of ours are still on their way.
    void ensureCurrent()
    {
        const QString path = nativePath();
        if (m_loaded && path == m_path && (m_inFlight > 0 || FileIdentity::of(path) == m_known))
            return;
        m_values.clear();
        StoredFile::settingsFileUsable(path);
        {
            const std::unique_ptr<QSettings> store(openNative());
            const QStringList keys = store->allKeys();
            for (const QString &key : keys)
                m_values.insert(key, store->value(key));
        }
        m_path = path;
        m_known = FileIdentity::of(path);
        m_fileGeneration = m_generation;
        m_loaded = true;
    }

    // With m_fileMutex held: puts `next` in the store's place. Its time
    // stamp is made later than the file's it replaces (a QSettings that read
    // the older file would otherwise take it for unchanged).
    bool replaceFile(const QString &next, const QString &path, quint64 generation)
    {
        struct stat older;
        struct stat newer;
        const QByteArray nextName = QFile::encodeName(next);
        const QByteArray pathName = QFile::encodeName(path);
        if (::stat(pathName.constData(), &older) == 0 && ::stat(nextName.constData(), &newer) == 0) {
            const qint64 olderMs = qint64(older.st_mtim.tv_sec) * 1000 + older.st_mtim.tv_nsec / 1000000;
            const qint64 newerMs = qint64(newer.st_mtim.tv_sec) * 1000 + newer.st_mtim.tv_nsec / 1000000;
            if (newerMs <= olderMs) {
                const qint64 ms = olderMs + 1;
                struct timespec times[2];
                times[0].tv_sec = 0;
                times[0].tv_nsec = UTIME_OMIT;
                times[1].tv_sec = time_t(ms / 1000);
                times[1].tv_nsec = long(ms % 1000) * 1000000;
                ::utimensat(AT_FDCWD, nextName.constData(), times, 0);
            }
        }
        const FileIdentity written = FileIdentity::of(next);
        if (std::rename(nextName.constData(), pathName.constData()) != 0)
            return false;
        QMutexLocker lock(&m_mutex);
        if (path == m_path) {
            m_known = written;
            m_fileGeneration = generation;
        }
        return true;
    }

    // The values as they are now, written whole with QSettings (which syncs
    // them to disk) and put in place, unless a newer state is there already.
    void writeFile()
    {
        QVariantMap values;
        QString path;
        quint64 generation = 0;
        {
            QMutexLocker lock(&m_mutex);
            values = m_values;
            path = m_path;
            generation = m_generation;
        }
        const QString next = path + QStringLiteral(".next");
        QFile::remove(next);
        // Owner-only before the first byte: it holds the token.
        AccountStoreFiles::precreateOwnerOnly(next);
        bool written = false;
        {
            QSettings out(next, QSettings::IniFormat);
            out.clear();
            for (auto it = values.constBegin(); it != values.constEnd(); ++it)
                out.setValue(it.key(), it.value());
            out.sync();
            written = out.status() == QSettings::NoError;
        }
        bool placed = false;
        if (written) {
            QMutexLocker fileLock(&m_fileMutex);
            quint64 inPlace = 0;
            {
                QMutexLocker lock(&m_mutex);
                inPlace = m_fileGeneration;
            }
            if (generation < inPlace) {
                // A later state reached the file first (a removal put there
                // at once); the write that follows it brings the rest.
                QFile::remove(next);
                return;
            }
            placed = replaceFile(next, path, generation);
        }
        if (!placed) {
            qWarning().noquote() << "[Account] could not write the account store" << path;
            QFile::remove(next);
        }
        restrictAccountStoreFiles();
    }

    // The file as it is, less the keys these changes remove (and with the
    // values they set to false, "auth/remember"), put in place at once. The
    // whole store follows, synced, on the writer's thread.
    void removeFromStoreNow(const QList<Change> &changes)
    {
        QMutexLocker fileLock(&m_fileMutex);
        QString path;
        quint64 generation = 0;
        {
            QMutexLocker lock(&m_mutex);
            path = m_path;
            generation = m_generation;
        }
        QSet<QString> removed;
        QHash<QString, QByteArray> setFalse;
        for (const Change &c : changes) {
            if (!c.value.isValid())
                removed.insert(c.key);
            else if (c.value.typeId() == QMetaType::Bool && !c.value.toBool())
                setFalse.insert(c.key, QByteArrayLiteral("false"));
        }
        const QString now = path + QStringLiteral(".now");
        if (stageWithoutKeys(path, removed, setFalse, now) && !replaceFile(now, path, generation)) {
            QFile::remove(now);
            qWarning().noquote() << "[Account] could not remove the sign-in from the account store at once"
                                 << path;
        }
    }

    // The same for the INI copy, which is only ever added to at start-up: a
    // key removed from the store must not live on there, not even until the
    // writer's thread comes to it.
    void removeFromCopyNow(const QStringList &keys)
    {
        const QString path = copyPath();
        if (path == nativePath() || !QFileInfo::exists(path))
            return;
        QMutexLocker copyLock(&m_copyMutex);
        const QString now = path + QStringLiteral(".now");
        const QSet<QString> removed(keys.cbegin(), keys.cend());
        if (stageWithoutKeys(path, removed, {}, now) &&
            std::rename(QFile::encodeName(now).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile::remove(now);
            qWarning().noquote() << "[Account] could not remove the sign-in from the account copy at once"
                                 << path;
        }
    }

    // Writes the file at `path` less the keys in `removed` and with those in
    // `setFalse` so set, to the new owner-only file `staged` (not synced:
    // the writer's thread syncs). False when the file holds none of them,
    // cannot be read, or the new file cannot be written (said in the log).
    static bool stageWithoutKeys(const QString &path, const QSet<QString> &removed,
                                 const QHash<QString, QByteArray> &setFalse, const QString &staged)
    {
        const QByteArray text = StoredFile::readBounded(path, StoredFile::kMaxSettingsBytes);
        if (text.isEmpty())
            return false;
        const QByteArray edited = withoutKeys(text, removed, setFalse);
        if (edited == text)
            return false;
        QFile::remove(staged);
        AccountStoreFiles::precreateOwnerOnly(staged);
        QFile out(staged);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(edited) != edited.size() ||
            !out.flush()) {
            qWarning().noquote() << "[Account] could not remove the sign-in from" << path
                                 << "at once:" << out.errorString();
            out.close();
            QFile::remove(staged);
            return false;
        }
        out.close();
        return true;
    }

    static QString copyPath()
    {
        return StoredFile::settingsPath(QSettings::IniFormat,
                                        QString::fromLatin1(AccountStoreFiles::Organisation),
                                        QString::fromLatin1(AccountStoreFiles::Application));
    }

    // On the writer's thread, after a removal from the INI copy: whatever
    // it still holds of the removed keys goes, and the copy is synced to
    // disk (what was put there at once was not). A copy that does not exist
    // is not created: its absence means something to the next start.
    void removeFromCopy(const QStringList &keys)
    {
        const QString path = copyPath();
        QMutexLocker copyLock(&m_copyMutex);
        if (path == nativePath() || !QFileInfo::exists(path) || !StoredFile::settingsFileUsable(path))
            return;
        QSettings copy(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromLatin1(AccountStoreFiles::Organisation),
                       QString::fromLatin1(AccountStoreFiles::Application));
        bool held = false;
        for (const QString &key : keys) {
            if (copy.contains(key)) {
                copy.remove(key);
                held = true;
            }
        }
        if (held)
            syncAccountStore(copy);
        else
            syncToDisk(path);
    }

    // fdatasync of the file and of its folder (which holds its name).
    static void syncToDisk(const QString &path)
    {
        for (const QString &name : {path, QFileInfo(path).absolutePath()}) {
            const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            ::fdatasync(fd);
            ::close(fd);
        }
    }

    mutable QMutex m_mutex;
    QVariantMap m_values;
    bool m_loaded = false;
    QString m_path;
    FileIdentity m_known;
    quint64 m_generation = 0;     // of m_values
    quint64 m_fileGeneration = 0; // of the values the file in place holds
    int m_inFlight = 0;           // writes not yet done
    QMutex m_fileMutex;           // one replacement of the file at a time
    QMutex m_copyMutex;           // one change of the INI copy at a time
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
    return StoreWriter::instance().value(key, defaultValue);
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
