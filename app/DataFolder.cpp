#include "app/DataFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

DataFolderLocations DataFolderLocations::current()
{
    DataFolderLocations where;
    where.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    where.roamingFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!generic.isEmpty())
        where.organisationFolder = generic + QLatin1Char('/') + QCoreApplication::organizationName();
    where.applicationName = QCoreApplication::applicationName();
    return where;
}

namespace {

// The folder two levels above; formed textually so it does not depend on the
// folder existing.
QString twoUp(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    return QDir::cleanPath(QDir(folder).absolutePath() + QStringLiteral("/../.."));
}

// The cache database keeps a write-ahead log and its index beside itself,
// named after it. They belong to that database alone: they move, are set
// aside or go with it, and never on their own.
const char *const kDatabaseCompanions[] = {"-wal", "-shm"};

bool isDatabase(const QString &path)
{
    return QFileInfo(path).fileName().toLower() == QLatin1String("quorlix_cache.db");
}

bool isDatabaseCompanion(const QString &path)
{
    const QString name = QFileInfo(path).fileName().toLower();
    for (const char *ending : kDatabaseCompanions) {
        if (name == QLatin1String("quorlix_cache.db") + QLatin1String(ending))
            return true;
    }
    return false;
}

// Renames or removes the companions of database `from` (to those of `to`,
// when given). A leftover at the destination is no companion of the
// database arriving there and is removed first.
void carryCompanions(const QString &from, const QString &to)
{
    for (const char *ending : kDatabaseCompanions) {
        const QString source = from + QLatin1String(ending);
        if (!to.isEmpty()) {
            const QString destination = to + QLatin1String(ending);
            if (QFileInfo::exists(destination) && !QFile::remove(destination))
                qWarning().noquote() << "[DataFolder] could not remove" << destination;
            if (QFileInfo::exists(source) && !QFile::rename(source, destination) &&
                !(QFile::copy(source, destination) && QFile::remove(source)))
                qWarning().noquote() << "[DataFolder] could not move" << source << "to" << destination;
        } else if (QFileInfo::exists(source) && !QFile::remove(source)) {
            qWarning().noquote() << "[DataFolder] could not remove" << source;
        }
    }
}

bool isAccountCopy(const QFileInfo &entry)
{
    return entry.fileName().toLower() == QLatin1String("quorlixapp.ini");
}

// The account store's INI copy holds the sign-in. It moves with the rest,
// under the name the settings-store set-up looks for, so that the set-up
// finds it made and the user stays signed in. An older one where the data
// folder has its own is a leftover nothing reads: it goes, so that no copy
// of a token stays behind in an older folder.
void moveAccountCopy(const QString &source, const QString &destination)
{
    const QString target = QFileInfo(destination).absolutePath() + QStringLiteral("/QuorlixApp.ini");
    if (QFileInfo::exists(target)) {
        if (QFile::remove(source))
            qInfo().noquote() << "[DataFolder] removed the older account copy" << source
                              << "(the data folder holds its own)";
        else
            qWarning().noquote() << "[DataFolder] could not remove the older account copy" << source;
        return;
    }
    if (!moveFileWithBackup(source, target, false))
        qWarning().noquote() << "[DataFolder] could not move" << source << "to" << target;
}

bool isInside(const QString &inner, const QString &outer)
{
    if (outer == QLatin1String("/"))
        return inner.startsWith(outer) && inner != outer;
    return inner.startsWith(outer + QLatin1Char('/'));
}

} // namespace

void migrateLegacyData()
{
    migrateLegacyData(DataFolderLocations::current());
}

void migrateLegacyData(const DataFolderLocations &where)
{
    const QString d = where.dataFolder;
    if (d.isEmpty())
        return;
    if (!QDir().mkpath(d))
        qWarning().noquote() << "[DataFolder] could not create the data folder" << d;

    const QString r = where.roamingFolder;
    const QString o = where.organisationFolder;
    const QString l = o.isEmpty() ? QString() : o + QLatin1Char('/') + where.applicationName;

    if (!l.isEmpty() && QFileInfo(l).isDir()) {
        migrateFolder(d, l);
    } else {
        migrateFolder(d, r);
        migrateFolder(d, o);
    }

    struct Legacy
    {
        bool roaming;
        const char *relative;
    };
    static const Legacy legacy[] = {
        {false, "Quorlix/QuorlyxApp"}, {false, "Quorlyx/Quorlix"}, {false, "Quorlyx/QuorlyxApp"},
        {true, "Quorlix/QuorlyxApp"},  {true, "Quorlyx/Quorlix"},  {true, "Quorlyx/QuorlyxApp"},
        {true, "Quorlyx/QuorlixApp"},
    };
    const QString localBase = twoUp(d);
    const QString roamingBase = twoUp(r);
    for (const Legacy &entry : legacy) {
        const QString base = entry.roaming ? roamingBase : localBase;
        if (base.isEmpty())
            continue;
        migrateFolder(d, QDir(base).filePath(QString::fromLatin1(entry.relative)));
    }
    // The older organisation folder goes too once nothing is left in it.
    for (const QString &base : {localBase, roamingBase}) {
        const QString older = QDir(base).filePath(QStringLiteral("Quorlyx"));
        if (!base.isEmpty() && QFileInfo(older).isDir() && !QFileInfo(older).isSymLink())
            QDir().rmdir(older);
    }
}

void migrateFolder(const QString &target, const QString &source)
{
    if (source.isEmpty() || target.isEmpty())
        return;
    const QString cleanTarget = QDir::cleanPath(target);
    const QString cleanSource = QDir::cleanPath(source);
    if (cleanTarget == cleanSource)
        return;
    if (!QFileInfo(cleanSource).isDir())
        return;

    // A source that holds the target would move the data folder into itself.
    // Compare the written paths and, where the folders exist, the resolved
    // ones: a legacy folder may be a link to the data folder or one above it.
    const QString absTarget = QDir(cleanTarget).absolutePath();
    const QString absSource = QDir(cleanSource).absolutePath();
    const QString realTarget = QFileInfo(cleanTarget).canonicalFilePath();
    const QString realSource = QFileInfo(cleanSource).canonicalFilePath();
    const bool holdsTarget = absTarget == absSource || isInside(absTarget, absSource) ||
                             (!realTarget.isEmpty() && !realSource.isEmpty() &&
                              (realTarget == realSource || isInside(realTarget, realSource)));
    if (holdsTarget) {
        qWarning().noquote() << "[DataFolder] not migrating" << cleanSource << "- it contains the data folder"
                             << cleanTarget;
        return;
    }

    const QDir sourceDir(cleanSource);

    // Take the listing first: moving entries while iterating would change what
    // the iterator sees.
    QList<QFileInfo> entries;
    {
        QDirIterator it(cleanSource, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries.append(it.fileInfo());
        }
    }

    for (const QFileInfo &entry : entries) {
        const QString relative = sourceDir.relativeFilePath(entry.absoluteFilePath());
        const QString destination = cleanTarget + QLatin1Char('/') + relative;
        if (entry.isSymLink()) {
            // A link is not data of ours; moving it could carry a path that
            // points anywhere into the data folder.
            qWarning().noquote() << "[DataFolder] skipping link" << entry.absoluteFilePath();
            continue;
        }
        if (entry.isDir()) {
            if (!QDir().mkpath(destination))
                qWarning().noquote() << "[DataFolder] could not create" << destination;
        } else if (entry.isFile()) {
            if (isDatabaseCompanion(entry.absoluteFilePath()))
                continue; // moves with its database, or stays with it
            if (isAccountCopy(entry)) {
                moveAccountCopy(entry.absoluteFilePath(), destination);
                continue;
            }
            const bool replace = shouldReplaceFile(entry, QFileInfo(destination));
            if (!moveFileWithBackup(entry.absoluteFilePath(), destination, replace))
                qWarning().noquote() << "[DataFolder] could not move" << entry.absoluteFilePath() << "to"
                                     << destination;
        }
        // Anything else (devices, sockets, pipes) stays where it is.
    }

    // The folders the walk emptied (or found empty) go, deepest first. One
    // that still holds anything stays, hidden and system entries included,
    // and so do the folders above it.
    QStringList folders;
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            folders << entry.absoluteFilePath();
    }
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);

    // Hidden and system entries count too: a folder is removed only when
    // nothing at all is left in it.
    const QStringList left =
        sourceDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (left.isEmpty())
        QDir(cleanSource).removeRecursively();
}

bool shouldReplaceFile(const QFileInfo &source, const QFileInfo &destination)
{
    static const QStringList exact = {
        QStringLiteral("quorlix_cache.db"),  QStringLiteral("session_data.json"),
        QStringLiteral("server_pings.json"), QStringLiteral("games_list.dat"),
        QStringLiteral("games_list.json"),
    };
    const QString name = source.fileName().toLower();
    if (!exact.contains(name) && !name.endsWith(QLatin1String(".ini")))
        return false;

    QFileInfo dest(destination.absoluteFilePath());
    if (!dest.exists())
        return true;
    QFileInfo src(source.absoluteFilePath());
    const QDateTime srcTime = src.fileTime(QFileDevice::FileModificationTime);
    const QDateTime destTime = dest.fileTime(QFileDevice::FileModificationTime);
    if (srcTime > destTime)
        return true;
    if (srcTime == destTime)
        return src.size() > dest.size();
    return false;
}

bool moveFileWithBackup(const QString &source, const QString &destination, bool replace)
{
    if (QFileInfo::exists(destination)) {
        if (!replace || !shouldReplaceFile(QFileInfo(source), QFileInfo(destination)))
            return true;
        const QString backup = destination + QStringLiteral(".bak");
        // Only the first replaced version is kept; later ones give way.
        const bool keepBackup = !QFileInfo::exists(backup);
        const bool cleared = keepBackup ? QFile::rename(destination, backup) : QFile::remove(destination);
        if (!cleared)
            qWarning().noquote() << "[DataFolder] could not set aside" << destination;
        else if (isDatabase(destination))
            carryCompanions(destination, keepBackup ? backup : QString());
    }

    QDir().mkpath(QFileInfo(destination).absolutePath());
    const bool database = isDatabase(source);
    // A log left at the destination by a killed client is not the arriving
    // database's: it goes before the database arrives.
    if (database && !QFileInfo::exists(destination))
        carryCompanions(destination, QString());
    bool moved = QFile::rename(source, destination);
    if (!moved && QFile::copy(source, destination)) {
        QFile::remove(source);
        moved = true;
    }
    if (moved && database)
        carryCompanions(source, destination);
    return moved;
}
