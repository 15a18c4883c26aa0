/*
 * Reads the client's stored files within a size bound, sets aside files that are too large or
 * cannot be read as settings (with any companion files beside them), and replaces files whole by
 * writing a staged copy and renaming it over the old one. readBounded and settingsFileUsable call
 * setAside, which logs one warning line per file. replaceWhole chains mayReplace, makeFolder,
 * writeNew and putInPlace, stopping at the first that answers false, and each step fills *error
 * from errno through failed(). syncSettings falls back on replaceWhole, with SettingsText's
 * output, only when QSettings reports a write error.
 */
#include "storage/StoredFile.h"

#include "storage/SettingsText.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoredFile {

namespace {

// Moves path to aside; true when it moved. *replaced says whether an older
// set-aside copy was there.
bool moveAside(const QString &path, const QString &aside, bool *replaced)
{
    *replaced = QFile::exists(aside) && QFile::remove(aside);
    // The older copy is removed first because QFile::rename does not overwrite an existing file;
    // if that removal fails, this rename fails too and setAside falls back on removing path.
    return QFile::rename(path, aside);
}

QString overTheBound(qint64 size, qint64 maxBytes)
{
    // For example, a size of 5000000 against a bound of 4194304 gives "of 5000000 bytes (over the
    // bound of 4194304 bytes)", which setAside places after the file's name.
    return QStringLiteral("of %1 bytes (over the bound of %2 bytes)").arg(size).arg(maxBytes);
}

} // namespace

bool setAside(const QString &path, const QString &why, const QStringList &companionEndings)
{
    const QString aside = path + QStringLiteral(".damaged");
    bool replaced = false;
    QString outcome;
    // Stays true unless both the move and the removal failed; a file left in place keeps its
    // companions and gets no "starting it clean" in the line.
    bool gone = true;
    if (moveAside(path, aside, &replaced)) {
        outcome = QStringLiteral("as %1").arg(QFileInfo(aside).fileName());
    } else if (QFile::remove(path)) {
        outcome = QStringLiteral("by removing it");
    } else {
        outcome = QStringLiteral("in place (it cannot be moved); it is not read");
        gone = false;
    }
    if (gone) {
        // A companion left behind would be taken for the new file's own.
        QStringList moved;
        // Each existing companion is moved beside the set-aside file, else removed. For path
        // "cache.db" with endings "-wal" and "-shm", they go to "cache.db.damaged-wal" and
        // "cache.db.damaged-shm", so they still open with "cache.db.damaged".
        for (const QString &ending : companionEndings) {
            const QString companion = path + ending;
            bool companionReplaced = false;
            if (QFile::exists(companion) &&
                (moveAside(companion, aside + ending, &companionReplaced) || QFile::remove(companion))) {
                moved << ending;
                replaced = replaced || companionReplaced;
            }
        }
        if (!moved.isEmpty())
            outcome += QStringLiteral(" with its ") + moved.join(QStringLiteral(" and "));
        if (replaced)
            outcome += QStringLiteral(", replacing an older one");
        outcome += QStringLiteral("; starting it clean");
    }
    // For example: "[Storage] set aside /d/cache.db (why) as cache.db.damaged with its -wal and
    // -shm, replacing an older one; starting it clean".
    qWarning().noquote() << QStringLiteral("[Storage] set aside %1 %2 %3").arg(path, why, outcome);
    return gone;
}

QByteArray readBounded(const QString &path, qint64 maxBytes, bool *setAsideFlag)
{
    // Cleared first, so that every early return below leaves it false.
    if (setAsideFlag)
        *setAsideFlag = false;
    QFile file(path);
    // An empty path, or a file that cannot be opened, gives an empty result and is never set
    // aside.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // One byte over the bound tells a file that grew after the size was
    // taken from one that fits.
    const qint64 size = file.size();
    // A file already over the bound by its size is not read at all. Otherwise one byte more than
    // the bound is asked for: with maxBytes 10, a file sized 8 that grew to 12 gives 11 bytes,
    // which fails the test below.
    QByteArray bytes = size <= maxBytes ? file.read(maxBytes + 1) : QByteArray();
    if (size <= maxBytes && bytes.size() <= maxBytes)
        return bytes;
    // Closed before setAside, so the rename or removal acts on a file this object no longer holds
    // open.
    file.close();
    // The larger of the two sizes is reported; in the example above that is 11, not 8.
    setAside(path, overTheBound(qMax(size, qint64(bytes.size())), maxBytes));
    if (setAsideFlag)
        *setAsideFlag = true;
    return QByteArray();
}

QString settingsPath(QSettings::Format format, const QString &organisation, const QString &application)
{
    // A store of a name no one uses shows the folder and the ending.
    const QString probeName = application + QStringLiteral(".path-probe");
    // Example: the probe name gives "/h/.config/Org/App.path-probe.conf", whose folder is
    // "/h/.config/Org"; mid() skips that folder, the slash and the probe name, leaving ".conf", so
    // the answer is "/h/.config/Org/App.conf".
    const QString probe = QSettings(format, QSettings::UserScope, organisation, probeName).fileName();
    const QString folder = QFileInfo(probe).absolutePath();
    const QString ending = probe.mid(folder.size() + 1 + probeName.size());
    return folder + QLatin1Char('/') + application + ending;
}

bool isSettingsText(const QByteArray &text, QString *why)
{
    const auto fail = [why](const QString &what) {
        if (why)
            *why = what;
        return false;
    };
    // The whole text is decoded only so that hasError() reports whether it is valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    // Splitting on '\n' leaves any '\r' at the end of a line; it is allowed below and removed by
    // trimmed().
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        for (const char c : line) {
            // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be
            // negative, and so below 0x20, without it.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
                return fail(QStringLiteral("a control character on line %1").arg(i + 1));
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
            continue;
        // "[net]" is a group; "[net" and "x" are rejected, while "a=b" and "a b=" count as keys
        // because only the presence of '=' is checked.
        const bool group = trimmed.startsWith('[') && trimmed.endsWith(']');
        if (!group && (trimmed.startsWith('[') || !trimmed.contains('=')))
            return fail(QStringLiteral("line %1 is neither a group nor a key").arg(i + 1));
    }
    return true;
}

bool settingsFileUsable(const QString &path)
{
    // A missing file reads as empty, and empty text is a single blank line, so a missing file
    // counts as usable.
    bool overBound = false;
    const QByteArray text = readBounded(path, kMaxSettingsBytes, &overBound);
    if (overBound)
        return false;
    QString why;
    if (isSettingsText(text, &why))
        return true;
    // Settings files are set aside without companions.
    setAside(path, QStringLiteral("(it cannot be read as settings: %1)").arg(why));
    return false;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

// Sets *error to the text of errno and answers false.
bool failed(QString *error)
{
    // Reads errno at the time of the call, so callers restore errno before calling it whenever
    // another call may have changed it in between.
    if (error)
        *error = errorText(errno);
    return false;
}

// fdatasync of the file or folder at `path`.
bool syncPath(const QByteArray &path, QString *error)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed(error);
    const bool synced = ::fdatasync(fd) == 0;
    // close() may overwrite errno, so the fdatasync error is kept and put back before failed()
    // reads it.
    const int syncError = errno;
    ::close(fd);
    errno = syncError;
    return synced || failed(error);
}

qint64 modifiedMs(const struct stat &st)
{
    // Example: 5 s and 250000000 ns give 5250 ms; finer parts of a millisecond are dropped.
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

} // namespace

bool makeFolder(const QString &folder, QString *error)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(folder);
    if (::stat(name.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) || (errno = ENOTDIR, failed(error));
    const QString parent = QFileInfo(folder).absolutePath();
    // Parents are made first; the recursion stops where a folder's parent is the folder itself.
    if (parent != folder && !makeFolder(parent, error))
        return false;
    // EEXIST counts as success, covering a folder made by someone else between the stat() and the
    // mkdir().
    return ::mkdir(name.constData(), 0777) == 0 || errno == EEXIST || failed(error);
}

bool mayReplace(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // AT_EACCESS checks with the effective ids; ENOENT means no file is there, and a missing file
    // may always be replaced.
    if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) == 0 || errno == ENOENT)
        return true;
    return failed(error);
}

bool writeNew(const QString &path, const QString &staged, const QByteArray &bytes,
              const WriteOptions &options, QString *error)
{
    const QByteArray name = QFile::encodeName(staged);
    ::unlink(name.constData());
    // ownerOnly gives 0600; otherwise the existing file's permission bits are kept; with no file,
    // 0666 as the umask reduces it.
    mode_t mode = 0666;
    struct stat existing;
    if (options.ownerOnly)
        mode = 0600;
    else if (::stat(QFile::encodeName(path).constData(), &existing) == 0)
        mode = existing.st_mode & 07777;
    // O_EXCL makes the open fail if anything appeared at staged since the unlink, instead of
    // writing through it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return failed(error);
    // The error of the first step that fails.
    int stepError = 0;
    // The mode of an existing file, whatever the umask made of it.
    if ((options.ownerOnly || mode != 0666) && ::fchmod(fd, mode) != 0)
        stepError = errno;
    // Partial writes continue from done; EINTR retries; a write of 0 bytes ends the loop as EIO
    // rather than spinning.
    for (qsizetype done = 0; stepError == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            stepError = errno;
        else if (n == 0)
            stepError = EIO;
        else
            done += n;
    }
    if (stepError == 0 && options.toDisk && ::fdatasync(fd) != 0)
        stepError = errno;
    // A close error counts only when no earlier step failed.
    if (::close(fd) != 0 && stepError == 0)
        stepError = errno;
    if (stepError == 0)
        return true;
    ::unlink(name.constData());
    // The first step's error is put back after unlink(), so *error names that step and not the
    // cleanup.
    errno = stepError;
    return failed(error);
}

bool putInPlace(const QString &staged, const QString &path, bool toDisk, QString *error)
{
    const QByteArray stagedName = QFile::encodeName(staged);
    const QByteArray pathName = QFile::encodeName(path);
    struct stat older;
    struct stat newer;
    // When the staged file is not later than the old one, it is dated 1 ms after it: an old time
    // of 5250 ms gives 5251 ms, that is tv_sec 5 and tv_nsec 251000000. UTIME_OMIT leaves the
    // access time alone; a utimensat failure is ignored.
    if (::stat(pathName.constData(), &older) == 0 && ::stat(stagedName.constData(), &newer) == 0 &&
        modifiedMs(newer) <= modifiedMs(older)) {
        const qint64 ms = modifiedMs(older) + 1;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(ms / 1000);
        times[1].tv_nsec = long(ms % 1000) * 1000000;
        ::utimensat(AT_FDCWD, stagedName.constData(), times, 0);
    }
    // On POSIX, rename replaces path in one step, so readers see the old file or the new one.
    if (std::rename(stagedName.constData(), pathName.constData()) != 0) {
        // failed() runs before unlink() so *error keeps the rename's errno.
        failed(error);
        ::unlink(stagedName.constData());
        return false;
    }
    // Syncing the folder makes the rename itself reach the disk; without toDisk nothing more is
    // done.
    return !toDisk || syncPath(QFile::encodeName(QFileInfo(path).absolutePath()), error);
}

bool replaceWhole(const QString &path, const QByteArray &bytes, const WriteOptions &options, QString *error)
{
    const QString staged = options.staged.isEmpty() ? path + QStringLiteral(".part") : options.staged;
    // Evaluation stops at the first false, so an unwritable file or a folder that cannot be made
    // leaves nothing staged.
    return mayReplace(path, error) && makeFolder(QFileInfo(path).absolutePath(), error) &&
           writeNew(path, staged, bytes, options, error) && putInPlace(staged, path, options.toDisk, error);
}

bool syncSettings(QSettings &settings, QString *error)
{
    // A QSettings keeps the first error it met for good. One made for this
    // sync shares the values not yet written (all QSettings of a file in the
    // process do) and tells whether this write worked.
    QSettings sync(settings.fileName(), settings.format());
    // Only this fresh object's status reflects this write; settings may hold an error from an
    // earlier one.
    sync.sync();
    if (sync.status() == QSettings::NoError)
        return true;
    QVariantMap values;
    const QStringList keys = sync.allKeys();
    for (const QString &key : keys)
        values.insert(key, sync.value(key));
    // Every key is rewritten with default WriteOptions: synced to disk, and the mode of the
    // existing file kept.
    return replaceWhole(settings.fileName(), SettingsText::fromValues(values), WriteOptions(), error);
}

} // namespace StoredFile
