// The protected games list on disk: round trip, the three older forms taken
// over once, copies that must not open here, and replacement that never
// loses the old copy.

#include "services/GamesCache.h"
#include "storage/DeviceId.h"
#include "support/faketools/DebugLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// Checks GamesCache, which keeps the games list reply on disk in a protected form tied to a
// per-device entropy and to a secret held by DataProtection. When loaded, it fills a
// CatalogueState and hands the parsed games to a database callback. Each test builds a Disk, a
// temporary folder with its own secret and cache whose load resets the state and captures the log
// lines and database writes. The tests cover a save and read-back, one-time takeover of three
// older forms, and refusal of damaged or foreign copies without touching them. They also cover
// keeping the old file when writing or protecting fails, size and count bounds, and saves from two
// threads.
static const QByteArray kBody =
    R"({"data":[{"id":"arena","title":"Arena Strike","coverImage":"/uploads/a.png"},)"
    R"({"id":"kart","title":"Kart Rally"}]})";

// Keeps the ids in item order, so comparisons check order as well as content.
static QStringList ids(const QList<GameApiItem> &items)
{
    QStringList out;
    for (const GameApiItem &item : items)
        out << item.id;
    return out;
}

// A missing or unreadable file reads as empty, so it can be compared with expected bytes without a
// separate existence check.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders first, so legacy and cache paths can be seeded before the cache
// has written anything. A failing QVERIFY here returns only from this helper, not from the calling
// test.
static void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A cache folder and a secret of its own.
struct Disk
{
    // Members are built in declaration order: dir exists before protection and cache take paths
    // inside it, and protection exists before cache is handed it.
    Disk() : protection(dir.filePath("keys")), cache(dir.filePath("cache"), protection) {}

    // Loads into a fresh state; records the database writes and the log.
    bool load(QStringList *logLines = nullptr)
    {
        // Reset before every load, so a second load in one test sees only its own results.
        state = CatalogueState();
        dbWrites.clear();
        // The log capture lives only for this call, so lines from saves made outside load are not
        // collected.
        DebugLog log(QStringLiteral("[GamesAPI]"));
        const bool ok =
            cache.loadGamesCache(&state, [this](const QList<GameRecord> &games) { dbWrites << games; });
        if (logLines)
            *logLines = log.lines();
        return ok;
    }

    QTemporaryDir dir;
    DataProtection protection;
    GamesCache cache;
    CatalogueState state;
    QList<QList<GameRecord>> dbWrites;
};

class TestGamesCache : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void roundTrip();
    void plainDatIsMigratedOnce();
    void entropyFreeBlobIsUpgraded();
    void plainJsonIsMigratedAndRemoved();
    void unusableJsonStays();
    void copiesThatMustNotOpen_data();
    void copiesThatMustNotOpen();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void failedProtectionWritesNothing();
    void olderFormsStayWhenProtectionFails_data();
    void olderFormsStayWhenProtectionFails();
    void entropyFollowsTheDeviceId();
    void overBoundFileIsNeverRead();
    void copyOverTheBoundsIsCut_data();
    void copyOverTheBoundsIsCut();
    void savesFromTwoThreadsTakeTurns();
};

void TestGamesCache::cleanup()
{
    // Restores the real device-id inputs after every test, because some tests swap them and the
    // entropy depends on them.
    DeviceId::setInputReaderForTesting({});
}

void TestGamesCache::roundTrip()
{
    Disk disk;
    QVERIFY(!disk.load()); // nothing there yet
    QVERIFY(disk.cache.saveGamesCache(disk.cache.path(), kBody));
    QCOMPARE(QFileInfo(disk.cache.path()).dir().dirName(), QString("cache"));
    // Saving writes through a .part file, which must be gone once the save has finished.
    QVERIFY(!QFile::exists(disk.cache.path() + ".part"));
    const QByteArray blob = readFile(disk.cache.path());
    QVERIFY(!blob.contains("Arena Strike"));
    // Neither a title nor the first 8 bytes of the JSON appear in the file, so the file is not
    // plain text.
    QVERIFY(!blob.contains(kBody.left(8)));

    QByteArray plain;
    bool legacy = true;
    // legacy starts true, so the check proves that decryption sets it false for the current
    // format.
    QVERIFY(disk.cache.decryptGamesCache(blob, &plain, &legacy));
    QCOMPARE(plain, kBody);
    QVERIFY(!legacy);

    QStringList log;
    QVERIFY(disk.load(&log));
    QVERIFY(disk.state.catalogueLoaded);
    QCOMPARE(ids(*disk.state.items), (QStringList{"arena", "kart"}));
    QCOMPARE(log, QStringList{"[GamesAPI] loaded from disk (encrypted): 2"});
    // A successful load hands the games to the database once, with fields such as coverImage
    // carried over.
    QCOMPARE(disk.dbWrites.size(), 1);
    QCOMPARE(disk.dbWrites.first().first().coverImage, QString("/uploads/a.png"));
}

void TestGamesCache::plainDatIsMigratedOnce()
{
    Disk disk;
    writeFile(disk.cache.path(), kBody);
    QStringList log;
    QVERIFY(disk.load(&log));
    // The first load reads plain JSON from the .dat, rewrites it protected and logs the migration;
    // the second load finds the protected form and logs only the load.
    QCOMPARE(log, (QStringList{"[GamesAPI] migrated plaintext games_list.dat -> encrypted (DPAPI)",
                               "[GamesAPI] loaded from disk (encrypted): 2"}));
    QVERIFY(!readFile(disk.cache.path()).contains("Arena Strike"));

    QVERIFY(disk.load(&log));
    QCOMPARE(log, QStringList{"[GamesAPI] loaded from disk (encrypted): 2"});
}

void TestGamesCache::entropyFreeBlobIsUpgraded()
{
    Disk disk;
    QByteArray old;
    // An empty entropy makes the older protected form. The load must notice that the file opens
    // without the device entropy and rewrite it with that entropy.
    QVERIFY(disk.protection.protect(kBody, QByteArray(), &old));
    writeFile(disk.cache.path(), old);

    QStringList log;
    QVERIFY(disk.load(&log));
    QCOMPARE(log, (QStringList{"[GamesAPI] upgraded encrypted cache to entropy-based DPAPI",
                               "[GamesAPI] loaded from disk (encrypted): 2"}));
    QByteArray plain;
    bool legacy = true;
    QVERIFY(disk.cache.decryptGamesCache(readFile(disk.cache.path()), &plain, &legacy));
    QVERIFY(!legacy);
    QCOMPARE(plain, kBody);
    // The rewritten file opens with GamesCache::entropy directly, which shows the upgrade used
    // that entropy.
    QVERIFY(disk.protection.unprotect(readFile(disk.cache.path()), GamesCache::entropy(), &plain));
}

void TestGamesCache::plainJsonIsMigratedAndRemoved()
{
    Disk disk;
    // The older JSON keeps three games under a games key. Afterwards the decrypted .dat holds
    // these exact bytes, and the .json is deleted.
    const QByteArray underGames = R"({"games":[{"id":"arena"},{"id":"kart"},{"id":"moto"}]})";
    writeFile(disk.cache.legacyJsonPath(), underGames);
    QStringList log;
    QVERIFY(disk.load(&log));
    QCOMPARE(log, (QStringList{"[GamesAPI] migrated plaintext games_list.json -> encrypted games_list.dat",
                               "[GamesAPI] loaded from disk (encrypted): 3"}));
    QVERIFY(!QFile::exists(disk.cache.legacyJsonPath()));
    QByteArray plain;
    QVERIFY(disk.cache.decryptGamesCache(readFile(disk.cache.path()), &plain));
    QCOMPARE(plain, underGames);
}

void TestGamesCache::unusableJsonStays()
{
    Disk disk;
    // Truncated JSON makes the load fail without logging, keeps the .json and writes no .dat, so
    // nothing is lost.
    writeFile(disk.cache.legacyJsonPath(), "{\"games\":[{\"id\":");
    QStringList log;
    QVERIFY(!disk.load(&log));
    QVERIFY(log.isEmpty());
    QVERIFY(QFile::exists(disk.cache.legacyJsonPath()));
    QVERIFY(!QFile::exists(disk.cache.path()));
    QVERIFY(!disk.state.catalogueLoaded);
    QVERIFY(disk.dbWrites.isEmpty());
}

void TestGamesCache::copiesThatMustNotOpen_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another device") << "device";
    QTest::newRow("another user's secret") << "secret";
    QTest::newRow("one byte flipped") << "flip";
    QTest::newRow("cut") << "cut";
    QTest::newRow("empty") << "empty";
    QTest::newRow("another format") << "magic";
    QTest::newRow("protected empty list") << "emptylist";
}

void TestGamesCache::copiesThatMustNotOpen()
{
    QFETCH(QString, change);
    Disk disk;
    // The protected empty list case saves an empty array, which must also fail to load rather than
    // count as a loaded catalogue.
    QVERIFY(disk.cache.saveGamesCache(disk.cache.path(), change == "emptylist" ? QByteArray("[]") : kBody));
    QByteArray blob = readFile(disk.cache.path());
    if (change == "device") {
        // Other device inputs change the entropy, so a copy written under the real inputs must no
        // longer open.
        DeviceId::setInputReaderForTesting([]() {
            DeviceInputs inputs;
            inputs.hasComputerName = true;
            inputs.computerName = QStringLiteral("another-pc");
            return inputs;
        });
    } else if (change == "secret") {
        // Deleting the secret and then protecting anything makes a new secret, so the secret the
        // saved copy needs is gone.
        QVERIFY(QFile::remove(disk.protection.secretPath()));
        QByteArray unrelated;
        QVERIFY(disk.protection.protect("x", "y", &unrelated)); // a fresh secret
    } else if (change == "flip") {
        // Flips bit 0x40 of the middle byte, so even a single changed bit must make the copy
        // refuse to open.
        blob[blob.size() / 2] = char(blob.at(blob.size() / 2) ^ 0x40);
    } else if (change == "cut") {
        blob.chop(5);
    } else if (change == "empty") {
        blob.clear();
    } else if (change == "magic") {
        // Overwrites the leading four bytes, so a file of an unknown format must be refused.
        blob.replace(0, 4, "XXXX");
    }
    writeFile(disk.cache.path(), blob);

    QStringList log;
    QVERIFY(!disk.load(&log));
    QCOMPARE(log, QStringList());
    QVERIFY(!disk.state.catalogueLoaded);
    QVERIFY(disk.state.items->isEmpty());
    QVERIFY(disk.dbWrites.isEmpty());
    QCOMPARE(readFile(disk.cache.path()), blob); // left for the next good reply to replace
}

void TestGamesCache::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the disk is full") << "full";
    QTest::newRow("the temporary file cannot be made") << "blocked";
}

void TestGamesCache::failedWriteKeepsTheOldFile()
{
    QFETCH(QString, how);
    Disk disk;
    QVERIFY(disk.cache.saveGamesCache(disk.cache.path(), kBody));
    const QByteArray before = readFile(disk.cache.path());
    const QString part = disk.cache.path() + ".part";
    // A full disk, as the writer meets it: the new file takes a few bytes,
    // then no more (a file size limit of this process stands in for it).
    struct rlimit unlimited;
    // The current limits are saved, and the scope guard restores them even when a QVERIFY below
    // ends the test early.
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
    const auto restoreLimit = [&unlimited] {
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, SIG_DFL);
    };
    const auto restoreOnFailure = qScopeGuard(restoreLimit);
    if (how == "full") {
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with the
        // signal ignored, the write fails instead.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = unlimited;
        // 16 bytes lets the temporary file start but not take the whole protected body.
        small.rlim_cur = 16;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    } else {
        // A non-empty folder at the .part path means the temporary file cannot be created.
        QVERIFY(QDir().mkpath(part + "/inside"));
    }

    QVERIFY(!disk.cache.saveGamesCache(disk.cache.path(), "[{\"id\":\"new\"}]"));
    // Restores the limit straight after the save, before the file is read or loaded.
    restoreLimit();
    QCOMPARE(readFile(disk.cache.path()), before);
    // Only the full-disk case checks that the partial .part is removed; in the blocked case the
    // folder of that name stays.
    if (how == "full")
        QVERIFY(!QFileInfo::exists(part));
    QVERIFY(disk.load());
    QCOMPARE(ids(*disk.state.items), (QStringList{"arena", "kart"}));
}

void TestGamesCache::failedProtectionWritesNothing()
{
    QTemporaryDir dir;
    // The secret's folder cannot be made: a file stands where it would go.
    writeFile(dir.filePath("blocked"), "not a folder");
    // The path of the secret's folder runs through a file, so protection cannot create its secret.
    GamesCache cache(dir.filePath("cache"), DataProtection(dir.filePath("blocked/keys")));
    writeFile(cache.path(), "old copy");
    // Declares the warning as expected, so it is not reported as unexpected output; the old copy
    // must stay and no .part may be left.
    QTest::ignoreMessage(QtWarningMsg, "[GamesAPI] DPAPI encryption failed for games list cache");
    QVERIFY(!cache.saveGamesCache(cache.path(), kBody));
    QCOMPARE(readFile(cache.path()), QByteArray("old copy"));
    QVERIFY(!QFile::exists(cache.path() + ".part"));
}

void TestGamesCache::olderFormsStayWhenProtectionFails_data()
{
    QTest::addColumn<bool>("json"); // the older copy is games_list.json (else a plain games_list.dat)
    QTest::newRow("plain games_list.dat") << false;
    QTest::newRow("plain games_list.json") << true;
}

void TestGamesCache::olderFormsStayWhenProtectionFails()
{
    QFETCH(bool, json);
    QTemporaryDir dir;
    writeFile(dir.filePath("blocked"), "not a folder");
    GamesCache cache(dir.filePath("cache"), DataProtection(dir.filePath("blocked/keys")));
    // Seeds either the older .json or a plain .dat at the cache path, depending on the row.
    const QString older = json ? cache.legacyJsonPath() : cache.path();
    writeFile(older, kBody);

    CatalogueState state;
    QTest::ignoreMessage(QtWarningMsg, "[GamesAPI] DPAPI encryption failed for games list cache");
    QStringList lines;
    {
        DebugLog log(QStringLiteral("[GamesAPI]"));
        // An empty callback is passed. The load still succeeds, with the games taken from the
        // older copy even though it could not be rewritten.
        QVERIFY(cache.loadGamesCache(&state, {}));
        lines = log.lines();
    }
    // The games are there, but no migration is claimed and the older copy is kept for the next start.
    QCOMPARE(ids(*state.items), (QStringList{"arena", "kart"}));
    QCOMPARE(lines, QStringList{"[GamesAPI] loaded from disk (encrypted): 2"});
    QCOMPARE(readFile(older), kBody);
}

void TestGamesCache::entropyFollowsTheDeviceId()
{
    DeviceId::setInputReaderForTesting([]() {
        DeviceInputs inputs;
        inputs.hasMachineGuid = true;
        inputs.machineGuid = QStringLiteral("0123456789abcdef0123456789abcdef");
        return inputs;
    });
    // Computed here independently, so any change to the prefix, the hash or the device id input
    // shows up as a mismatch.
    const QByteArray expected = QCryptographicHash::hash(
        "Devored|TitlesListBlob|v3|" + DeviceId::get().toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(GamesCache::entropy(), expected);
    QCOMPARE(GamesCache::entropy().size(), 32);
}

// A file larger than any copy within the bounds (disk damage, or a client
// that kept whatever the service sent) is not read at all: it is set aside,
// and the next good reply writes a new one.
void TestGamesCache::overBoundFileIsNeverRead()
{
    Disk disk;
    // One byte over the file bound, so the load must refuse the file on size alone.
    const QByteArray huge(int(GamesCache::kMaxFileBytes + 1), 'z');
    writeFile(disk.cache.path(), huge);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("set aside .*games_list.dat"));
    CatalogueState state;
    bool stored = false;
    QVERIFY(!disk.cache.loadGamesCache(&state, [&stored](const QList<GameRecord> &) { stored = true; }));
    // The file is moved aside to a .damaged name with every byte kept, and nothing reaches the
    // database or the state.
    QCOMPARE(readFile(disk.cache.path() + ".damaged").size(), huge.size());
    QVERIFY(!QFile::exists(disk.cache.path()));
    QVERIFY(!stored);
    QVERIFY(state.items->isEmpty());
}

// A copy within the body bound whose games are not (every form a start
// takes over) is cut when read and written back cut, protected.
void TestGamesCache::copyOverTheBoundsIsCut_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("protected") << "protected";
    QTest::newRow("plain games_list.dat") << "plain dat";
    QTest::newRow("plain games_list.json") << "plain json";
}

void TestGamesCache::copyOverTheBoundsIsCut()
{
    QFETCH(QString, form);
    Disk disk;
    QJsonArray games;
    // Adds five games over the count bound and gives the first game a 9000-character title over
    // the text bound, while the whole body stays under the body bound.
    for (int i = 0; i < ReplyBounds::kMaxGames + 5; ++i)
        games.append(QJsonObject{{"id", QString::number(i)}, {"title", i == 0 ? QString(9000, 'x') : "g"}});
    const QByteArray body = QJsonDocument(games).toJson(QJsonDocument::Compact);
    QVERIFY(body.size() < ReplyBounds::kMaxBodyBytes);
    if (form == "protected")
        QVERIFY(disk.cache.saveGamesCache(disk.cache.path(), body));
    else
        writeFile(form == "plain dat" ? disk.cache.path() : disk.cache.legacyJsonPath(), body);

    // In every form the list is cut to kMaxGames items and the long title to kMaxTextChars, and
    // the database gets the cut list.
    QVERIFY(disk.load());
    QCOMPARE(disk.state.items->size(), ReplyBounds::kMaxGames);
    QCOMPARE(disk.state.items->first().title.size(), ReplyBounds::kMaxTextChars);
    QCOMPARE(disk.dbWrites.first().size(), ReplyBounds::kMaxGames);

    QByteArray plain;
    QVERIFY(disk.cache.decryptGamesCache(readFile(disk.cache.path()), &plain));
    // Preparing the rewritten copy again finds nothing to report, so the kept copy is already
    // within bounds, and the .json form has been removed.
    const PreparedCatalogue kept = prepareCatalogue(plain);
    QVERIFY(!kept.report.any());
    QCOMPARE(kept.items.size(), ReplyBounds::kMaxGames);
    QVERIFY(!QFile::exists(disk.cache.legacyJsonPath()));

    // Read again, nothing more to cut: nothing is written.
    const QByteArray blob = readFile(disk.cache.path());
    QVERIFY(disk.load());
    QCOMPARE(readFile(disk.cache.path()), blob);
}

// Replies are kept and copies read on worker threads: two copies of the
// cache writing at once still leave one whole file.
void TestGamesCache::savesFromTwoThreadsTakeTurns()
{
    Disk disk;
    // Bodies of about 200 KB and 300 KB make each save long enough for the two threads to overlap.
    const QByteArray a = QByteArray(R"([{"id":"a","title":")") + QByteArray(200000, 'a') + R"("}])";
    const QByteArray b = QByteArray(R"([{"id":"b","title":")") + QByteArray(300000, 'b') + R"("}])";
    std::atomic<int> failures{0};
    auto writer = [&](const QByteArray &body) {
        // Each thread saves through its own copy of the cache, so the turn-taking must hold across
        // copies, not only within one object.
        const GamesCache copy = disk.cache;
        for (int i = 0; i < 20; ++i)
            failures += copy.saveGamesCache(copy.path(), body) ? 0 : 1;
    };
    std::thread one(writer, a), two(writer, b);
    one.join();
    two.join();
    QCOMPARE(failures.load(), 0);
    QByteArray plain;
    QVERIFY(disk.cache.decryptGamesCache(readFile(disk.cache.path()), &plain));
    // The final file decrypts to one whole body, either a or b, never a mix of both.
    QVERIFY(plain == a || plain == b);
    QVERIFY(!QFile::exists(disk.cache.path() + ".part"));
}

QTEST_GUILESS_MAIN(TestGamesCache)
#include "tst_gamescache.moc"
