#include "storage/StoredFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace StoredFile {

namespace {

// Moves path to aside; true when it moved. *replaced says whether an older
// set-aside copy was there.
bool moveAside(const QString &path, const QString &aside, bool *replaced)
{
    *replaced = QFile::exists(aside) && QFile::remove(aside);
    return QFile::rename(path, aside);
}

QString overTheBound(qint64 size, qint64 maxBytes)
{
    return QStringLiteral("of %1 bytes (over the bound of %2 bytes)").arg(size).arg(maxBytes);
}

} // namespace

bool setAside(const QString &path, const QString &why, const QStringList &companionEndings)
{
    const QString aside = path + QStringLiteral(".damaged");
    bool replaced = false;
    QString outcome;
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
    qWarning().noquote() << QStringLiteral("[Storage] set aside %1 %2 %3").arg(path, why, outcome);
    return gone;
}

bool fitsOrSetAside(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile() || info.size() <= maxBytes)
        return true;
    setAside(path, overTheBound(info.size(), maxBytes));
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
    setAside(path, overTheBound(qMax(size, qint64(bytes.size())), maxBytes));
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
