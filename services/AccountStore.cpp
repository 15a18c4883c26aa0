#include "services/AccountStore.h"

#include "services/ReplyBounds.h"
#include "storage/AccountStoreFiles.h"
#include "storage/DeviceId.h"
#include "storage/SettingsText.h"
#include "storage/StoredFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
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

// The key ("group/name") a line of a store's INI text sets within `group`;
// empty for a line that sets none (a group line, a comment, a blank).
QString keyOfLine(const QString &group, const QByteArray &line)
{
    const int equals = line.indexOf('=');
    const QByteArray trimmed = line.trimmed();
    if (equals <= 0 || trimmed.startsWith(';') || trimmed.startsWith('['))
        return QString();
    const QString name = QString::fromUtf8(line.left(equals).trimmed());
    return group.isEmpty() || group == QLatin1String("General") ? name : group + QLatin1Char('/') + name;
}

// The group a "[group]" line opens; empty for any other line.
QString groupOfLine(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('[') || !trimmed.endsWith(']'))
        return QString();
    return QString::fromUtf8(trimmed.mid(1, trimmed.size() - 2));
}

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
        const QString opened = groupOfLine(line);
        if (!opened.isEmpty()) {
            addMissing();
            group = opened;
            out << line;
            continue;
        }
        const QString key = keyOfLine(group, line);
        if (!key.isEmpty()) {
            if (removed.contains(key))
                continue;
            const auto it = set.find(key);
            if (it != set.end()) {
                out << line.left(line.indexOf('=') + 1) + it.value();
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

// Where in the text the lines setting one of `keys` lie: start and length,
// without the line's end.
QList<QPair<qsizetype, qsizetype>> linesOfKeys(const QByteArray &text, const QSet<QString> &keys)
{
    QList<QPair<qsizetype, qsizetype>> found;
    QString group;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        qsizetype length = end - start;
        if (length > 0 && text.at(end - 1) == '\r')
            --length;
        const QByteArray line = text.mid(start, length);
        const QString opened = groupOfLine(line);
        if (!opened.isEmpty())
            group = opened;
        else if (keys.contains(keyOfLine(group, line)))
            found.append({start, length});
        start = end + 1;
    }
    return found;
}

// Blanks, in the file at `path`, every line that sets one of `keys`: each
// is written over with as many ';' (a comment to every reader). The file
// does not grow, so this needs no free space on the disk. Not synced. False,
// and *error, when the file cannot be written where it is.
bool blankInPlace(const QString &path, const QSet<QString> &keys, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = StoredFile::errorText(errno);
        return false;
    }
    const auto ms = [](const struct stat &st) {
        return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    };
    // The error of the step that failed.
    int stepError = 0;
    struct stat before;
    QByteArray text;
    if (::fstat(fd, &before) != 0)
        stepError = errno;
    else if (before.st_size > StoredFile::kMaxSettingsBytes)
        stepError = EFBIG;
    if (stepError == 0) {
        text.resize(qsizetype(before.st_size));
        const ssize_t n = ::pread(fd, text.data(), size_t(text.size()), 0);
        if (n != ssize_t(text.size()))
            stepError = n < 0 ? errno : EIO;
    }
    const QList<QPair<qsizetype, qsizetype>> lines =
        stepError == 0 ? linesOfKeys(text, keys) : QList<QPair<qsizetype, qsizetype>>();
    for (const auto &[start, length] : lines) {
        const QByteArray comment(length, ';');
        const ssize_t n = ::pwrite(fd, comment.constData(), size_t(length), off_t(start));
        if (n != ssize_t(length)) {
            stepError = n < 0 ? errno : EIO;
            break;
        }
    }
    // Of the same size, it must not pass for the file a QSettings read
    // within the same millisecond.
    struct stat after;
    if (stepError == 0 && !lines.isEmpty() && ::fstat(fd, &after) == 0 && ms(after) <= ms(before)) {
        const qint64 later = ms(before) + 1;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(later / 1000);
        times[1].tv_nsec = long(later % 1000) * 1000000;
        ::futimens(fd, times);
    }
    ::close(fd);
    if (stepError != 0)
        *error = StoredFile::errorText(stepError);
    return stepError == 0;
}

QString nativePath()
{
    return StoredFile::settingsPath(QSettings::NativeFormat,
                                    QString::fromLatin1(AccountStoreFiles::Organisation),
                                    QString::fromLatin1(AccountStoreFiles::Application));
}

QString copyPath()
{
    return StoredFile::settingsPath(QSettings::IniFormat,
                                    QString::fromLatin1(AccountStoreFiles::Organisation),
                                    QString::fromLatin1(AccountStoreFiles::Application));
}

// How a removal left a store's file.
enum class Removal {
    NothingThere, // the file held none of the keys (or there is none)
    Rewritten,    // rewritten without them
    Blanked,      // their lines blanked where they are
    FileRemoved,  // the file removed, with its other keys
    Failed,       // the keys are still there
};

// Takes `removed` out of the settings file at `path`, and gives the keys in
// `setFalse` the value false, at once (the writer's thread syncs it to
// disk). A sign-out must not be undone by the disk: where the file cannot
// be rewritten beside itself (a full disk, a read-only folder), the keys'
// lines are blanked in place; where not even that (a file that cannot be
// written), the file is removed, losing its other keys. Each step that fails
// says so, naming the file and the error.
Removal takeOut(const QString &path, const QSet<QString> &removed, const QHash<QString, QByteArray> &setFalse)
{
    const QByteArray text = StoredFile::readBounded(path, StoredFile::kMaxSettingsBytes);
    if (text.isEmpty())
        return Removal::NothingThere;
    const QByteArray edited = withoutKeys(text, removed, setFalse);
    if (edited == text)
        return Removal::NothingThere;
    const QString staged = path + QStringLiteral(".now");
    StoredFile::WriteOptions options;
    options.ownerOnly = true;
    options.toDisk = false;
    QString error;
    if (StoredFile::writeNew(path, staged, edited, options, &error) &&
        StoredFile::putInPlace(staged, path, false, &error))
        return Removal::Rewritten;
    const QString cause =
        QStringLiteral("[Account] could not rewrite %1 without the sign-in (%2)").arg(path, error);
    // A key set to false is blanked too: a missing one reads as false.
    QSet<QString> keys = removed;
    for (auto it = setFalse.cbegin(); it != setFalse.cend(); ++it)
        keys.insert(it.key());
    QString blankError;
    if (blankInPlace(path, keys, &blankError)) {
        qWarning().noquote() << cause + QStringLiteral("; its lines were blanked where they are");
        return Removal::Blanked;
    }
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        qWarning().noquote() << cause + QStringLiteral(" nor blank its lines (%1); the file was removed, and "
                                                       "its other keys with it")
                                            .arg(blankError);
        return Removal::FileRemoved;
    }
    qWarning().noquote() << cause + QStringLiteral(" nor blank its lines (%1) nor remove it (%2)")
                                        .arg(blankError, StoredFile::errorText(errno));
    return Removal::Failed;
}

// The store's values, and their writes to its file in order on a thread of
// their own. The values live here: every AccountStore reads them, and a
// write only ever writes them out, never reading the file back (a QSettings
// of the file would take a file replaced within one time-stamp tick, at the
// same size, for the one it read before, and write that older copy back).
// The file is read again only when someone else has replaced it.
//
// A write ends in fdatasync of the new file and of its folder, which on a
// busy disk takes from milliseconds to seconds; the calling thread (the GUI
// thread) never waits for it. The file is written as QSettings would write
// it, to a new file beside it that then takes its place. A removal is also
// put into the file, and for the sign-in removals into the INI copy, at
// once, before the call returns (without waiting for the disk, which the
// writer's thread then does): a process killed right after a sign-out must
// find no part of the sign-in in either file.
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
    // removal reaches the files before this returns. False when a removed
    // key could not be taken out of a file at all.
    bool write(const QList<Change> &changes, bool alsoFromCopy = false)
    {
        if (changes.isEmpty())
            return true;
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
        bool gone = true;
        if (heldRemoved)
            gone = removeFromStoreNow(changes);
        if (alsoFromCopy && !removed.isEmpty())
            gone = removeFromCopyNow(removed) && gone;
        m_thread.start([this, removed, alsoFromCopy] {
            writeFile();
            if (alsoFromCopy && !removed.isEmpty())
                removeFromCopy(removed);
            QMutexLocker lock(&m_mutex);
            --m_inFlight;
        });
        return gone;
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

    // With m_fileMutex held: the file at `path` now holds (or, removed,
    // stands for) the state of `generation`.
    void noteFileChanged(const QString &path, quint64 generation)
    {
        QMutexLocker lock(&m_mutex);
        if (path == m_path) {
            m_known = FileIdentity::of(path);
            m_fileGeneration = generation;
        }
    }

    // Why the lock beside `staged` could not be made (QLockFile does not
    // say): what writing `bytes` there fails with.
    static QString whyNoLock(const QString &path, const QString &staged, const QByteArray &bytes)
    {
        QString error;
        StoredFile::WriteOptions options;
        options.ownerOnly = true;
        options.toDisk = false;
        if (StoredFile::writeNew(path, staged, bytes, options, &error)) {
            QFile::remove(staged);
            return QStringLiteral("its lock %1.lock could not be taken").arg(staged);
        }
        return error;
    }

    // `text` written beside the store's file at `path` (synced to disk) and
    // put in its place, unless a later state is there already (then
    // *superseded). False, and *error, when that cannot be done.
    bool place(const QString &path, const QByteArray &text, quint64 generation, bool *superseded,
               QString *error)
    {
        const QString next = path + QStringLiteral(".next");
        if (!StoredFile::makeFolder(QFileInfo(path).absolutePath(), error))
            return false;
        // One writer of the staged file at a time, of this process or another.
        QLockFile staging(next + QStringLiteral(".lock"));
        if (!staging.lock()) {
            *error = whyNoLock(path, next, text);
            return false;
        }
        StoredFile::WriteOptions options;
        // Owner-only before the first byte: it holds the token.
        options.ownerOnly = true;
        if (!StoredFile::mayReplace(path, error) || !StoredFile::writeNew(path, next, text, options, error))
            return false;
        QMutexLocker fileLock(&m_fileMutex);
        quint64 inPlace = 0;
        {
            QMutexLocker lock(&m_mutex);
            inPlace = m_fileGeneration;
        }
        if (generation < inPlace) {
            // A later state reached the file first (a removal put there at
            // once); the write that follows it brings the rest.
            QFile::remove(next);
            *superseded = true;
            return true;
        }
        if (!StoredFile::putInPlace(next, path, true, error))
            return false;
        noteFileChanged(path, generation);
        return true;
    }

    // The values as they are now, written whole and put in place.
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
        bool superseded = false;
        QString error;
        if (!place(path, SettingsText::fromValues(values), generation, &superseded, &error)) {
            qWarning().noquote()
                << QStringLiteral("[Account] could not write the account store %1: %2").arg(path, error);
            // What was put there at once (a removal) reaches the disk at least.
            syncToDisk(path);
        }
        if (!superseded)
            restrictAccountStoreFiles();
    }

    // The file as it is, less the keys these changes remove (and with the
    // values they set to false, "auth/remember"), put in place at once. The
    // whole store follows, synced, on the writer's thread. False when the
    // keys are still in the file.
    bool removeFromStoreNow(const QList<Change> &changes)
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
        const Removal removal = takeOut(path, removed, setFalse);
        if (removal != Removal::NothingThere && removal != Removal::Failed)
            noteFileChanged(path, generation);
        return removal != Removal::Failed;
    }

    // The same for the INI copy, which is only ever added to at start-up: a
    // key removed from the store must not live on there, not even until the
    // writer's thread comes to it. A copy removed for want of another way
    // makes the next start take the copy for new, which clears the stored
    // sign-in once more.
    bool removeFromCopyNow(const QStringList &keys)
    {
        const QString path = copyPath();
        if (path == nativePath() || !QFileInfo::exists(path))
            return true;
        QMutexLocker copyLock(&m_copyMutex);
        return takeOut(path, QSet<QString>(keys.cbegin(), keys.cend()), {}) != Removal::Failed;
    }

    // On the writer's thread, after a removal from the INI copy: whatever
    // it still holds of the removed keys goes, and the copy is synced to
    // disk (what was put there at once was not). A copy that does not exist
    // is not created: its absence means something to the next start.
    void removeFromCopy(const QStringList &keys)
    {
        const QString path = copyPath();
        QMutexLocker copyLock(&m_copyMutex);
        if (path == nativePath())
            return;
        if (!QFileInfo::exists(path) || !StoredFile::settingsFileUsable(path)) {
            // Removed at once (or set aside): that reaches the disk.
            syncToDisk(path);
            return;
        }
        const QByteArray text = StoredFile::readBounded(path, StoredFile::kMaxSettingsBytes);
        const QByteArray edited = withoutKeys(text, QSet<QString>(keys.cbegin(), keys.cend()), {});
        if (text.isEmpty() || edited == text) {
            syncToDisk(path);
            return;
        }
        StoredFile::WriteOptions options;
        options.ownerOnly = true;
        options.staged = path + QStringLiteral(".next");
        QString error;
        if (!StoredFile::replaceWhole(path, edited, options, &error)) {
            qWarning().noquote()
                << QStringLiteral("[Account] could not write the account copy %1: %2").arg(path, error);
            syncToDisk(path);
        }
        restrictAccountStoreFiles();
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

bool AccountStore::forgetSignIn()
{
    m_session = Account();
    return StoreWriter::instance().write({{Remember, false}, {AuthEmail, QVariant()}, {Token, QVariant()}},
                                         true);
}

bool AccountStore::signOut()
{
    return removeSessionKeys(true);
}

bool AccountStore::expireSession()
{
    return removeSessionKeys(false);
}

bool AccountStore::removeSessionKeys(bool resetRemember)
{
    m_session = Account();
    QList<Change> changes;
    if (resetRemember)
        changes.append({Remember, false});
    for (const QString &key : {Token, SessionId, AuthEmail, UserId, UserEmail, FirstName})
        changes.append({key, QVariant()});
    return StoreWriter::instance().write(changes, true);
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
