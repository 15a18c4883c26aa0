#include "storage/StoredFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace StoredFile {

namespace {

void setAside(const QString &path, qint64 size, qint64 maxBytes)
{
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    QString outcome;
    if (QFile::rename(path, aside))
        outcome = QStringLiteral("as %1; starting it clean").arg(QFileInfo(aside).fileName());
    else if (QFile::remove(path))
        outcome = QStringLiteral("by removing it; starting it clean");
    else
        outcome = QStringLiteral("in place (it cannot be moved); it is not read");
    qWarning().noquote() << QStringLiteral(
                                "[Storage] set aside %1 of %2 bytes (over the bound of %3 bytes) %4")
                                .arg(path)
                                .arg(size)
                                .arg(maxBytes)
                                .arg(outcome);
}

} // namespace

bool fitsOrSetAside(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile() || info.size() <= maxBytes)
        return true;
    setAside(path, info.size(), maxBytes);
    return false;
}

QByteArray readBounded(const QString &path, qint64 maxBytes, bool *setAsideFlag)
{
    if (setAsideFlag)
        *setAsideFlag = false;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    // One byte over the bound tells a file that grew after the size was
    // taken from one that fits.
    const qint64 size = file.size();
    QByteArray bytes = size <= maxBytes ? file.read(maxBytes + 1) : QByteArray();
    if (size <= maxBytes && bytes.size() <= maxBytes)
        return bytes;
    file.close();
    setAside(path, qMax(size, qint64(bytes.size())), maxBytes);
    if (setAsideFlag)
        *setAsideFlag = true;
    return QByteArray();
}

QString settingsPath(QSettings::Format format, const QString &organisation, const QString &application)
{
    // A store of a name no one uses shows the folder and the ending.
    const QString probeName = application + QStringLiteral(".path-probe");
    const QString probe = QSettings(format, QSettings::UserScope, organisation, probeName).fileName();
    const QString folder = QFileInfo(probe).absolutePath();
    const QString ending = probe.mid(folder.size() + 1 + probeName.size());
    return folder + QLatin1Char('/') + application + ending;
}

} // namespace StoredFile
