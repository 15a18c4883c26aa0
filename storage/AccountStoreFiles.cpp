/*
 * Keeps the account store's files readable and writable by their owner only. paths finds the
 * native store and its INI copy without opening them. restrictFile tightens the permissions of a
 * file that already exists, and precreateOwnerOnly creates a missing file before QSettings first
 * writes to it.
 */
#include "storage/AccountStoreFiles.h"

#include "storage/StoredFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace AccountStoreFiles {

QStringList paths()
{
    // Found without opening the stores, which would read both files whole.
    const QString organisation = QString::fromLatin1(Organisation);
    const QString application = QString::fromLatin1(Application);
    QStringList out{StoredFile::settingsPath(QSettings::NativeFormat, organisation, application)};
    const QString ini = StoredFile::settingsPath(QSettings::IniFormat, organisation, application);
    // When both formats resolve to the same file, it is listed once.
    if (!out.contains(ini))
        out << ini;
    return out;
}

static constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool restrictFile(const QString &path)
{
    // An empty path, a missing path or anything that is not a regular file counts as success,
    // since there is nothing to restrict.
    if (path.isEmpty())
        return true;
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return true;
    // ReadUser/WriteUser may be set alongside ReadOwner; only look at the bits that matter.
    const QFileDevice::Permissions mask =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
        QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
        QFileDevice::ExeOther;
    // Already exactly owner read and write among the checked bits, so the file's metadata is left
    // untouched.
    if ((info.permissions() & mask) == kOwnerOnly)
        return true;
    if (!QFile::setPermissions(path, kOwnerOnly)) {
        qWarning().noquote() << "[Settings] could not make the account store owner-only:" << path;
        return false;
    }
    return true;
}

bool precreateOwnerOnly(const QString &path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return restrictFile(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // NewOnly fails if the file already exists, so a file that appeared after the check above is
    // never truncated.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Someone else created it meanwhile, or the folder is not writable.
        return restrictFile(path);
    }
    // This result is not checked; the closing restrictFile verifies the permissions and reports
    // failure.
    f.setPermissions(kOwnerOnly);
    f.close();
    return restrictFile(path);
}

} // namespace AccountStoreFiles

void restrictAccountStoreFiles()
{
    for (const QString &p : AccountStoreFiles::paths())
        AccountStoreFiles::restrictFile(p);
}
