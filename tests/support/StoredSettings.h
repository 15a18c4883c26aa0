#pragma once
// What a settings store's file (the account store, its INI copy) holds on
// disk at this moment, whatever this process still has on its way there.

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace StoredSettings {

// The values in the file, read through a copy of it under a new name each
// time: a QSettings of a path it read before may answer from that reading.
inline QVariantMap onDisk(const QString &path)
{
    static int reads = 0;
    const QString copy = path + QStringLiteral(".read-%1").arg(++reads);
    QFile::remove(copy);
    QVariantMap values;
    if (!QFile::copy(path, copy))
        return values;
    {
        const QSettings read(copy, QSettings::IniFormat);
        for (const QString &key : read.allKeys())
            values.insert(key, read.value(key));
    }
    QFile::remove(copy);
    return values;
}

// The file's lines that hold a part of a sign-in (the token, an e-mail, the
// session id): what must not outlive a sign-out on disk.
inline QStringList signInLines(const QString &path)
{
    static const QRegularExpression line(QStringLiteral("^(token|email|session_id)=.*$"),
                                         QRegularExpression::MultilineOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    auto it = line.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext())
        found << it.next().captured(0);
    return found;
}

} // namespace StoredSettings
