#pragma once
// Files the client keeps between runs are read with a bound that fits what
// the client itself writes to them. A larger one comes from disk damage or
// another program: it is set aside beside itself (name + ".damaged",
// replacing an older one), one line says so, and the caller starts that
// file clean, as it does for a file it cannot parse. A file damaged in
// another way its reader can tell (the cache database) is set aside the
// same way.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace StoredFile {

// The account store, its INI copy and the application settings: a few keys,
// each value cut to the reply bounds (64 KiB at most) and a list of at most a
// few hundred notification ids.
inline constexpr qint64 kMaxSettingsBytes = 4 * 1024 * 1024;
// The last session's JSON: a handful of short members.
inline constexpr qint64 kMaxSessionBytes = 1024 * 1024;
// The ping results: one small object per relay of a list of at most 5000.
inline constexpr qint64 kMaxPingsBytes = 16 * 1024 * 1024;

// The whole file when it holds at most maxBytes; empty when it is missing or
// cannot be opened, and when it is larger (it is then set aside; *setAside,
// when given, says so).
QByteArray readBounded(const QString &path, qint64 maxBytes, bool *setAside = nullptr);

// Sets the file aside as above, with the files beside it whose names are its
// own followed by one of companionEndings (a database's "-wal" and "-shm"):
// each goes under the set-aside name followed by its ending, so that they
// still open together. `why` follows the file's name in the line. True when
// the file is gone from its place, so that a new one can be made there.
bool setAside(const QString &path, const QString &why, const QStringList &companionEndings = {});

// The file a QSettings of this format, user scope and names uses, found
// without reading that file (opening a QSettings reads its file whole).
QString settingsPath(QSettings::Format format, const QString &organisation, const QString &application);

// Whether `text` is settings text as QSettings writes it: UTF-8 without
// control characters but tabs and line ends, every line blank, a comment, a
// "[group]" or a "key=value". Random bytes, a file cut inside a line or
// another program's file are not; *why, when given, says where.
bool isSettingsText(const QByteArray &text, QString *why = nullptr);

// True when the settings file is missing, or within kMaxSettingsBytes and
// settings text. Any other cannot be read: it is set aside (one line saying
// why), false is returned, and the caller starts that store clean.
bool settingsFileUsable(const QString &path);

// The text of the system's error `error` (an errno): "No space left on
// device", "Permission denied".
QString errorText(int error);

// How replaceWhole writes a file.
struct WriteOptions
{
    // Readable and writable by its owner only from the first byte (it holds
    // the sign-in token).
    bool ownerOnly = false;
    // On the disk, under its name, before the call returns (the file and its
    // folder synced). Without it the new file is in place, for readers, and
    // reaches the disk when the system writes it out.
    bool toDisk = true;
    // Where the new file is written before it takes the file's place:
    // the file's name + ".part" when empty.
    QString staged;
};

// The folder and those above it made where missing (mkdir -p); false and
// *error when one cannot be made.
bool makeFolder(const QString &folder, QString *error);

// Whether the file at `path` may be replaced: it is missing, or this
// process may write it. One it may not (mode 000, or on a read-only file
// system) is left alone, as QSettings and QSaveFile leave it; *error says why.
bool mayReplace(const QString &path, QString *error);

// `bytes` into a new file at `staged` (replacing one left there), with the
// mode of the file at `path` when it exists. False, and *error, when any step
// fails; nothing is left at `staged` then.
bool writeNew(const QString &path, const QString &staged, const QByteArray &bytes,
              const WriteOptions &options, QString *error);

// `staged` takes the place of `path`, with a time stamp later than the old
// file's (a QSettings that read the old file takes a file of the same size
// and time for the one it read). With `toDisk` the folder is synced too.
bool putInPlace(const QString &staged, const QString &path, bool toDisk, QString *error);

// The file at `path` replaced whole by `bytes`, its folder made when
// missing: readers find the old file or the new one, never a part of
// either. False, with *error naming the system's error, when that cannot be
// done; the old file then stays as it was.
bool replaceWhole(const QString &path, const QByteArray &bytes, const WriteOptions &options, QString *error);

// Syncs `settings` to its file. Where QSettings could not write it, the same
// values are written here (the text QSettings writes), which either works
// or says why not in *error: QSettings itself only tells that it failed.
bool syncSettings(QSettings &settings, QString *error);

} // namespace StoredFile
