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

} // namespace StoredFile
