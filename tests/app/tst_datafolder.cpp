// The one-way move of older installs' data into the local data folder.

#include "app/DataFolder.h"
#include "support/ClientNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed time from which every test derives file times, so newer and older are exact offsets.
const QDateTime kBase = QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0));

// Makes the parent folders, writes content and dates the file mtime; false when the file cannot be
// opened or dated.
bool writeFile(const QString &rawPath, const QByteArray &content, const QDateTime &mtime = kBase)
{
    const QString path = QDir::cleanPath(rawPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.flush(); // a later flush would stamp the file with the current time
    return f.setFileTime(mtime, QFileDevice::FileModificationTime);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as "<missing>", so a comparison failure shows that the file was absent
    // rather than empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_DataFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void replaceOrKeep_data();
    void replaceOrKeep();
    void backupSurvivesTwoMigrations();
    void databaseMovesWithItsLog_data();
    void databaseMovesWithItsLog();
    void gapFillingAndLeftovers();
    void accountCopyMovesOnceAndNoneStaysBehind();
    void hiddenFilesKeepTheirFolder();
    void oddEntriesAreSkipped();
    void sourceHoldingTheTargetIsNeverWalked();
    void linkedSourceHoldingTheTarget_data();
    void linkedSourceHoldingTheTarget();
    void legacyFoldersAreVisited();
    void organisationFolderAroundDataFolderIsSafe();
    void emptyDataFolderDoesNothing();
    void linuxLocations();
};

void tst_DataFolder::initTestCase()
{
    useClientNames();
}

// Each row gives a file name and the two files' ages and sizes, and whether shouldReplaceFile
// should prefer the older install's copy.
void tst_DataFolder::replaceOrKeep_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("destExists");
    QTest::addColumn<int>("ageSeconds"); // source time minus destination time
    QTest::addColumn<int>("sourceSize");
    QTest::addColumn<int>("destSize");
    QTest::addColumn<bool>("replace");

    QTest::newRow("cache db, no destination") << "quorlix_cache.db" << false << 0 << 10 << 0 << true;
    // Not replaced, yet it still moves, because no destination exists.
    QTest::newRow("other file, no destination") << "notes.txt" << false << 0 << 10 << 0 << false;
    QTest::newRow("other file, newer") << "notes.txt" << true << 60 << 10 << 10 << false;
    QTest::newRow("cache db, newer") << "quorlix_cache.db" << true << 60 << 10 << 10 << true;
    // The name is matched without regard to case.
    QTest::newRow("cache db in capitals, newer") << "Quorlix_Cache.DB" << true << 60 << 10 << 10 << true;
    QTest::newRow("cache db, older") << "quorlix_cache.db" << true << -60 << 99 << 10 << false;
    // At equal times the larger source wins: 11 against 10 replaces, while 10 against 10 and 9
    // against 10 keep the destination.
    QTest::newRow("cache db, same time, larger") << "quorlix_cache.db" << true << 0 << 11 << 10 << true;
    QTest::newRow("cache db, same time, same size") << "quorlix_cache.db" << true << 0 << 10 << 10 << false;
    QTest::newRow("cache db, same time, smaller") << "quorlix_cache.db" << true << 0 << 9 << 10 << false;
    QTest::newRow("any ini, newer") << "Quorlix.INI" << true << 60 << 10 << 10 << true;
    // Only the exact ".ini" ending counts; ".ini.bak" is treated as an other file.
    QTest::newRow("ini backup is not ini") << "Quorlix.ini.bak" << true << 60 << 10 << 10 << false;
    QTest::newRow("session data, newer") << "session_data.json" << true << 60 << 10 << 10 << true;
    QTest::newRow("server pings, newer") << "server_pings.json" << true << 60 << 10 << 10 << true;
    QTest::newRow("games list dat, newer") << "games_list.dat" << true << 60 << 10 << 10 << true;
    // One second older is enough to keep the destination.
    QTest::newRow("games list json, older") << "games_list.json" << true << -1 << 10 << 10 << false;
    QTest::newRow("other json, newer") << "covers.json" << true << 60 << 10 << 10 << false;
}

void tst_DataFolder::replaceOrKeep()
{
    QFETCH(QString, name);
    QFETCH(bool, destExists);
    QFETCH(int, ageSeconds);
    QFETCH(int, sourceSize);
    QFETCH(int, destSize);
    QFETCH(bool, replace);

    QTemporaryDir dir;
    const QString src = dir.filePath("legacy/" + name);
    const QString dst = dir.filePath("data/" + name);
    // The source is dated ageSeconds from kBase and the destination at kBase, so a positive age
    // means the source is newer.
    QVERIFY(writeFile(src, QByteArray(sourceSize, 's'), kBase.addSecs(ageSeconds)));
    if (destExists)
        QVERIFY(writeFile(dst, QByteArray(destSize, 'd'), kBase));
    QCOMPARE(shouldReplaceFile(QFileInfo(src), QFileInfo(dst)), replace);

    // The move itself follows the same decision and keeps whatever it replaces.
    QVERIFY(moveFileWithBackup(src, dst, replace));
    const bool moved = replace || !destExists;
    QCOMPARE(readFile(dst), moved ? QByteArray(sourceSize, 's') : QByteArray(destSize, 'd'));
    QCOMPARE(QFile::exists(src), !moved);
    // A backup exists only when a destination was replaced, and it holds the destination's old
    // bytes.
    QCOMPARE(QFile::exists(dst + ".bak"), destExists && replace);
    if (destExists && replace)
        QCOMPARE(readFile(dst + ".bak"), QByteArray(destSize, 'd'));
}

void tst_DataFolder::backupSurvivesTwoMigrations()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    // Three versions dated 0, 10 and 20 seconds after kBase, so each migration brings a newer one.
    QVERIFY(writeFile(data + "/quorlix_cache.db", "v0", kBase));
    QVERIFY(writeFile(dir.filePath("first/quorlix_cache.db"), "v1", kBase.addSecs(10)));
    QVERIFY(writeFile(dir.filePath("second/quorlix_cache.db"), "v2", kBase.addSecs(20)));

    migrateFolder(data, dir.filePath("first"));
    QCOMPARE(readFile(data + "/quorlix_cache.db"), QByteArray("v1"));
    QCOMPARE(readFile(data + "/quorlix_cache.db.bak"), QByteArray("v0"));
    QVERIFY(!QFileInfo::exists(dir.filePath("first")));

    // The first replaced version stays the backup; the later one gives way.
    migrateFolder(data, dir.filePath("second"));
    QCOMPARE(readFile(data + "/quorlix_cache.db"), QByteArray("v2"));
    // After the second migration the backup is still v0; v1, which it replaced, is gone.
    QCOMPARE(readFile(data + "/quorlix_cache.db.bak"), QByteArray("v0"));
    QVERIFY(!QFileInfo::exists(dir.filePath("second")));
}

void tst_DataFolder::databaseMovesWithItsLog_data()
{
    // Files given as "name=content"; the legacy database is always newer.
    QTest::addColumn<QStringList>("legacy");
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("expected"); // in the data folder afterwards
    QTest::addColumn<QStringList>("left");     // still in the legacy folder

    // The replaced database takes its -wal and -shm along under .bak names, so backup and log stay
    // paired.
    QTest::newRow("newer database with its log replaces one with its log")
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log"}
        << QStringList{"quorlix_cache.db=old", "quorlix_cache.db-wal=old log",
                       "quorlix_cache.db-shm=old index"}
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log", "quorlix_cache.db.bak=old",
                       "quorlix_cache.db.bak-wal=old log", "quorlix_cache.db.bak-shm=old index"}
        << QStringList{};
    // The legacy database has no -wal, so the old log goes with the backup instead of staying
    // beside the new database.
    QTest::newRow("newer database alone takes no log that is not its own")
        << QStringList{"quorlix_cache.db=new"}
        << QStringList{"quorlix_cache.db=old", "quorlix_cache.db-wal=old log"}
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db.bak=old", "quorlix_cache.db.bak-wal=old log"}
        << QStringList{};
    // An existing backup is kept, so the replaced database and its log are removed rather than
    // backed up.
    QTest::newRow("second replacement removes the database with its log")
        << QStringList{"quorlix_cache.db=new"}
        << QStringList{"quorlix_cache.db=old", "quorlix_cache.db-wal=old log", "quorlix_cache.db.bak=first"}
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db.bak=first"} << QStringList{};
    // The current database is marked newer, so nothing moves and the legacy log and index stay
    // with their database.
    QTest::newRow("a log never moves to a database that stays")
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log", "quorlix_cache.db-shm=index"}
        << QStringList{"quorlix_cache.db=kept!!!!"} // newer (see below): it stays
        << QStringList{"quorlix_cache.db=kept!!!!"}
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log", "quorlix_cache.db-shm=index"};
    // A -wal without its database never moves into the data folder.
    QTest::newRow("a lone log is no database's")
        << QStringList{"quorlix_cache.db-wal=stray log"} << QStringList{"quorlix_cache.db=current"}
        << QStringList{"quorlix_cache.db=current"} << QStringList{"quorlix_cache.db-wal=stray log"};
    // Stray log files in the data folder are removed before the new database arrives with its own
    // log.
    QTest::newRow("database into an empty folder with a stray log")
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log"}
        << QStringList{"quorlix_cache.db-wal=stray log", "quorlix_cache.db-shm=stray index"}
        << QStringList{"quorlix_cache.db=new", "quorlix_cache.db-wal=new log"} << QStringList{};
}

// The cache keeps a write-ahead log beside the database: a database and a log
// that are not each other's must never be paired, whatever moves.
void tst_DataFolder::databaseMovesWithItsLog()
{
    QFETCH(QStringList, legacy);
    QFETCH(QStringList, current);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, left);

    QTemporaryDir tmp;
    const QString d = tmp.filePath("data");
    const QString l = tmp.filePath("legacy");
    // Each entry is split at '=' into a file name and content; content ending in "!!!!" is dated
    // one hour later.
    const auto lay = [](const QString &folder, const QStringList &files, const QDateTime &time) {
        for (const QString &file : files) {
            const QString name = file.section(QLatin1Char('='), 0, 0);
            // A database that must stay is the newer one.
            const QDateTime when = file.endsWith(QLatin1String("!!!!")) ? time.addSecs(3600) : time;
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, file.section(QLatin1Char('='), 1).toUtf8(),
                              when));
        }
    };
    // Legacy files are dated 60 s after the current ones, so only the "!!!!" database is newer.
    lay(l, legacy, kBase.addSecs(60));
    lay(d, current, kBase);
    // Makes the data folder even for a row with no current files.
    QDir().mkpath(d);

    migrateFolder(d, l);

    // Lists files, hidden ones included, as "name=content", sorted so that the comparison does not
    // depend on order.
    const auto contents = [](const QString &folder) {
        QStringList files;
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            files << name + QLatin1Char('=') + QString::fromUtf8(readFile(folder + QLatin1Char('/') + name));
        files.sort();
        return files;
    };
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    QStringList sortedLeft = left;
    sortedLeft.sort();
    QCOMPARE(contents(d), sortedExpected);
    QCOMPARE(contents(l), sortedLeft);
}

void tst_DataFolder::gapFillingAndLeftovers()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString legacy = dir.filePath("legacy");
    // The legacy de.png is newer, but flag images are not among the replaced kinds, so the current
    // one stays.
    QVERIFY(writeFile(data + "/flags/de.png", "current flag", kBase));
    QVERIFY(writeFile(legacy + "/flags/de.png", "legacy flag", kBase.addSecs(100)));
    QVERIFY(writeFile(legacy + "/flags/fr.png", "legacy fr", kBase));
    QVERIFY(writeFile(legacy + "/covers/a.jpg", "cover", kBase));
    QVERIFY(writeFile(legacy + "/server_pings.json", "{}", kBase));

    migrateFolder(data, legacy);

    QCOMPARE(readFile(data + "/flags/de.png"), QByteArray("current flag"));
    QCOMPARE(readFile(data + "/flags/fr.png"), QByteArray("legacy fr"));
    QCOMPARE(readFile(data + "/covers/a.jpg"), QByteArray("cover"));
    QCOMPARE(readFile(data + "/server_pings.json"), QByteArray("{}"));
    // The file that could not move keeps its folders; the folder it emptied
    // goes.
    QCOMPARE(readFile(legacy + "/flags/de.png"), QByteArray("legacy flag"));
    // The covers folder held only a.jpg, which moved, so it was removed.
    QVERIFY(!QFileInfo::exists(legacy + "/covers"));
    QVERIFY(QFileInfo(legacy).isDir());

    // A legacy folder without subfolders disappears once it is empty.
    QVERIFY(writeFile(dir.filePath("flat/games_list.dat"), "x", kBase));
    migrateFolder(data, dir.filePath("flat"));
    QVERIFY(!QFileInfo::exists(dir.filePath("flat")));
}

// The account copy (it holds the sign-in) moves to the data folder with the
// rest, so that the set-up finds it there; an older one where the data
// folder holds its own is a leftover nothing reads, and goes. Either way no
// copy stays behind in an older folder.
void tst_DataFolder::accountCopyMovesOnceAndNoneStaysBehind()
{
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString first = dir.filePath("first");
    const QString second = dir.filePath("second");
    // The first folder holds both account copies at kBase; the second holds newer ones 50 s later.
    QVERIFY(writeFile(first + "/QuorlixApp.ini", "[auth]\ntoken=a\n", kBase));
    QVERIFY(writeFile(first + "/Quorlix/QuorlixApp.INI", "[auth]\ntoken=b\n", kBase));
    QVERIFY(writeFile(second + "/QuorlixApp.ini", "[auth]\ntoken=c\n", kBase.addSecs(50)));
    QVERIFY(writeFile(second + "/Quorlix/QuorlixApp.ini", "[auth]\ntoken=d\n", kBase.addSecs(50)));

    migrateFolder(data, first);
    migrateFolder(data, second);

    // The second folder's newer copy did not replace the one the first migration brought.
    QCOMPARE(readFile(data + "/QuorlixApp.ini"), QByteArray("[auth]\ntoken=a\n"));
    // Under the name the set-up looks for.
    QCOMPARE(readFile(data + "/Quorlix/QuorlixApp.ini"), QByteArray("[auth]\ntoken=b\n"));
    // No .bak is listed, so the second folder's copies were removed rather than backed up.
    QCOMPARE(QDir(data).entryList(QDir::Files | QDir::Hidden), QStringList{"QuorlixApp.ini"});
    QCOMPARE(QDir(data + "/Quorlix").entryList(QDir::Files | QDir::Hidden), QStringList{"QuorlixApp.ini"});
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(second));
}

void tst_DataFolder::hiddenFilesKeepTheirFolder()
{
    QTemporaryDir dir;
    const QString legacy = dir.filePath("legacy");
    QVERIFY(writeFile(legacy + "/games_list.json", "[]", kBase));
    // A hidden file that the migration does not move.
    QVERIFY(writeFile(legacy + "/.hidden-notes", "keep me", kBase));
    migrateFolder(dir.filePath("data"), legacy);
    QCOMPARE(readFile(dir.filePath("data/games_list.json")), QByteArray("[]"));
    // The walk does not list hidden files, so it must not delete them either.
    QCOMPARE(readFile(legacy + "/.hidden-notes"), QByteArray("keep me"));
}

void tst_DataFolder::oddEntriesAreSkipped()
{
    QTemporaryDir dir;
    const QString legacy = dir.filePath("legacy");
    const QString data = dir.filePath("data");
    // The legacy folder gets a link to a file and one to a folder, both outside it, a dangling
    // link and a named pipe.
    QVERIFY(writeFile(dir.filePath("elsewhere/secret.txt"), "outside", kBase));
    QVERIFY(writeFile(legacy + "/session_data.json", "{}", kBase));
    QVERIFY(QFile::link(dir.filePath("elsewhere/secret.txt"), legacy + "/link.txt"));
    QVERIFY(QFile::link(dir.filePath("elsewhere"), legacy + "/linkdir"));
    QVERIFY(QFile::link(dir.filePath("nowhere"), legacy + "/dangling"));
    QCOMPARE(mkfifo(QFile::encodeName(legacy + "/pipe").constData(), 0600), 0);

    // Two warnings are expected, one for each link to an existing file or folder.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping link .*link.txt"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("skipping link .*linkdir"));
    migrateFolder(data, legacy);

    QCOMPARE(readFile(data + "/session_data.json"), QByteArray("{}"));
    QVERIFY(!QFileInfo(data + "/link.txt").exists());
    QVERIFY(!QFileInfo(data + "/linkdir").exists());
    // The linked file outside the legacy folder is untouched, and the link itself stays where it
    // was.
    QCOMPARE(readFile(dir.filePath("elsewhere/secret.txt")), QByteArray("outside"));
    QVERIFY(QFileInfo(legacy + "/link.txt").isSymLink());
    QVERIFY(QFileInfo(legacy + "/pipe").exists());
}

void tst_DataFolder::sourceHoldingTheTargetIsNeverWalked()
{
    QTemporaryDir dir;
    // The data folder lies inside a source folder of the same name.
    const QString outer = dir.filePath("Quorlix");
    const QString data = outer + "/Quorlix";
    QVERIFY(writeFile(data + "/quorlix_cache.db", "db", kBase));
    QVERIFY(writeFile(outer + "/games_list.dat", "outer", kBase));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("contains the data folder"));
    migrateFolder(data, outer);
    QCOMPARE(readFile(data + "/quorlix_cache.db"), QByteArray("db"));
    // Nothing from the outer folder entered the data folder, not even the data folder itself.
    QVERIFY(!QFileInfo::exists(data + "/Quorlix"));
    // The outer folder's own file stays, since the folder is not walked at all.
    QCOMPARE(readFile(outer + "/games_list.dat"), QByteArray("outer"));

    // The same folder, spelled differently, is the same folder.
    migrateFolder(data, outer + "/./Quorlix/");
    QCOMPARE(readFile(data + "/quorlix_cache.db"), QByteArray("db"));
}

void tst_DataFolder::linkedSourceHoldingTheTarget_data()
{
    QTest::addColumn<QString>("linkTo"); // relative to the temporary folder
    QTest::newRow("link to the folder above the data folder") << "Quorlix";
    QTest::newRow("link to the data folder itself") << "Quorlix/Quorlix";
}

void tst_DataFolder::linkedSourceHoldingTheTarget()
{
    // An older install's folder name that is only a link to the current
    // folders: walking it would move the data folder into itself.
    QFETCH(QString, linkTo);
    QTemporaryDir dir;
    const QString data = dir.filePath("Quorlix/Quorlix");
    QVERIFY(writeFile(data + "/quorlix_cache.db", "db", kBase));
    QVERIFY(writeFile(data + "/covers/a.jpg", "cover", kBase));
    QVERIFY(writeFile(dir.filePath("Quorlix/games_list.dat"), "outer", kBase));
    // A legacy name that is a link, either to the folder above the data folder or to the data
    // folder itself.
    const QString legacy = dir.filePath("Quorlyx");
    QVERIFY(QFile::link(dir.filePath(linkTo), legacy));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("contains the data folder"));
    migrateFolder(data, legacy);

    QCOMPARE(readFile(data + "/quorlix_cache.db"), QByteArray("db"));
    QCOMPARE(readFile(data + "/covers/a.jpg"), QByteArray("cover"));
    QVERIFY(!QFileInfo::exists(data + "/Quorlix"));
    QCOMPARE(readFile(dir.filePath("Quorlix/games_list.dat")), QByteArray("outer"));
    // The link survives, since migration refused to walk it.
    QVERIFY(QFileInfo(legacy).isSymLink());
}

void tst_DataFolder::legacyFoldersAreVisited()
{
    QTemporaryDir dir;
    const QString base = dir.filePath("share");
    // Locations laid out as on Linux: the roaming folder is the data folder, under the
    // organisation folder.
    DataFolderLocations where;
    where.dataFolder = base + "/Quorlix/Quorlix";
    where.roamingFolder = where.dataFolder;
    where.organisationFolder = base + "/Quorlix";
    where.applicationName = "Quorlix";

    // Three older app or organisation folder combinations, each with one file, plus an unrelated
    // folder that must stay.
    QVERIFY(writeFile(base + "/Quorlix/QuorlyxApp/games_list.dat", "a", kBase));
    QVERIFY(writeFile(base + "/Quorlyx/Quorlix/server_pings.json", "b", kBase));
    QVERIFY(writeFile(base + "/Quorlyx/QuorlyxApp/session_data.json", "c", kBase));
    QVERIFY(writeFile(base + "/Quorlyx/QuorlixApp/flags/it.png", "d", kBase));
    QVERIFY(writeFile(base + "/Unrelated/notes.txt", "e", kBase));

    migrateLegacyData(where);

    const QString d = where.dataFolder;
    QCOMPARE(readFile(d + "/games_list.dat"), QByteArray("a"));
    QCOMPARE(readFile(d + "/server_pings.json"), QByteArray("b"));
    QCOMPARE(readFile(d + "/session_data.json"), QByteArray("c"));
    QCOMPARE(readFile(d + "/flags/it.png"), QByteArray("d"));
    QVERIFY(!QFileInfo::exists(base + "/Quorlix/QuorlyxApp"));
    QVERIFY(!QFileInfo::exists(base + "/Quorlyx/Quorlix"));
    // Emptied, with its subfolders, and so is the older organisation folder.
    QVERIFY(!QFileInfo::exists(base + "/Quorlyx"));
    QVERIFY(QFileInfo(base + "/Unrelated").isDir());
    QCOMPARE(readFile(base + "/Unrelated/notes.txt"), QByteArray("e"));
}

void tst_DataFolder::organisationFolderAroundDataFolderIsSafe()
{
    // When the folder under the organisation folder is not the data folder,
    // the roaming folder and the organisation folder are migrated; the latter
    // holds the data folder and must be left alone.
    QTemporaryDir dir;
    DataFolderLocations where;
    where.organisationFolder = dir.filePath("share/Quorlix");
    where.dataFolder = where.organisationFolder + "/Quorlix";
    where.roamingFolder = dir.filePath("roaming/Quorlix/Quorlix");
    where.applicationName = "QuorlixOther";
    QVERIFY(writeFile(where.dataFolder + "/quorlix_cache.db", "current", kBase));
    QVERIFY(writeFile(where.roamingFolder + "/games_list.json", "roamed", kBase));
    QVERIFY(writeFile(where.organisationFolder + "/Quorlix.ini", "org", kBase));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("contains the data folder"));
    migrateLegacyData(where);

    QCOMPARE(readFile(where.dataFolder + "/quorlix_cache.db"), QByteArray("current"));
    QCOMPARE(readFile(where.dataFolder + "/games_list.json"), QByteArray("roamed"));
    // The organisation folder holds the data folder, so it is refused and nothing is copied into
    // the data folder from it.
    QVERIFY(!QFileInfo::exists(where.dataFolder + "/Quorlix"));
    QCOMPARE(readFile(where.organisationFolder + "/Quorlix.ini"), QByteArray("org"));
}

void tst_DataFolder::emptyDataFolderDoesNothing()
{
    QTemporaryDir dir;
    // Without a data folder, migration must leave the roaming files in place.
    DataFolderLocations where;
    where.roamingFolder = dir.filePath("roaming");
    QVERIFY(writeFile(where.roamingFolder + "/games_list.dat", "x", kBase));
    migrateLegacyData(where);
    QCOMPARE(readFile(where.roamingFolder + "/games_list.dat"), QByteArray("x"));
    // An empty data folder or an empty source makes migrateFolder do nothing.
    migrateFolder(QString(), where.roamingFolder);
    migrateFolder(dir.filePath("data"), QString());
    QCOMPARE(readFile(where.roamingFolder + "/games_list.dat"), QByteArray("x"));
}

void tst_DataFolder::linuxLocations()
{
    // On Linux the local and roaming folders are one, so the folder under the
    // organisation folder is the data folder itself.
    const DataFolderLocations where = DataFolderLocations::current();
    QVERIFY(!where.dataFolder.isEmpty());
    QCOMPARE(where.roamingFolder, where.dataFolder);
    QCOMPARE(where.organisationFolder + "/" + where.applicationName, where.dataFolder);
    QVERIFY(where.dataFolder.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));

    // Two levels up from the data folder, then the older organisation and application names: an
    // older install's folder beside the current one.
    QVERIFY(writeFile(where.dataFolder + "/../../Quorlyx/Quorlix/games_list.dat", "legacy", kBase));
    // The call without arguments must find that folder from the current locations.
    migrateLegacyData();
    QCOMPARE(readFile(where.dataFolder + "/games_list.dat"), QByteArray("legacy"));
}

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_DataFolder)
#include "tst_datafolder.moc"
