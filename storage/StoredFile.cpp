#include "storage/StoredFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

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

bool isSettingsText(const QByteArray &text, QString *why)
{
    const auto fail = [why](const QString &what) {
        if (why)
            *why = what;
        return false;
    };
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(text);
    if (utf8.hasError())
        return fail(QStringLiteral("not UTF-8 text"));
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        for (const char c : line) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
                return fail(QStringLiteral("a control character on line %1").arg(i + 1));
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#'))
            continue;
        const bool group = trimmed.startsWith('[') && trimmed.endsWith(']');
        if (!group && (trimmed.startsWith('[') || !trimmed.contains('=')))
            return fail(QStringLiteral("line %1 is neither a group nor a key").arg(i + 1));
    }
    return true;
}

bool settingsFileUsable(const QString &path)
{
    bool overBound = false;
    const QByteArray text = readBounded(path, kMaxSettingsBytes, &overBound);
    if (overBound)
        return false;
    QString why;
    if (isSettingsText(text, &why))
        return true;
    setAside(path, QStringLiteral("(it cannot be read as settings: %1)").arg(why));
    return false;
}

} // namespace StoredFile
