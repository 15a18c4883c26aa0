// Every file the client keeps between runs, written where that cannot work
// (a file of mode 000, a folder that is read-only, a full disk): the warning
// names the file and the error; and a sign-out there still takes the sign-in
// off the disk where anything can. Each case runs as an ordinary user (root
// writes where a user may not) on a small home of its own.

#include "app/SettingsStores.h"
#include "connection/PingSweep.h"
#include "connection/RelayChoice.h"
#include "connection/SessionManager.h"
#include "platform/DataProtection.h"
#include "services/AccountStore.h"
#include "services/GamesCache.h"
#include "services/ServiceClient.h"
#include "services/ServiceConfig.h"
#include "storage/AccountStoreFiles.h"
#include "storage/SettingsManager.h"
#include "support/ClientNames.h"
#include "support/SmallHome.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

// One writer of a kept file: the file, and one write of it (each call
// writes something new).
struct Writer
{
    std::function<QString()> file;
    std::function<void(int round)> write;
};

Writer writerNamed(const QString &name)
{
    if (name == QLatin1String("account store"))
        return {[] { return AccountStoreFiles::paths().first(); },
                [](int round) {
                    AccountStore().setValue(AccountStore::Isp, QStringLiteral("Net %1").arg(round));
                    AccountStore::waitForWrites();
                }};
    if (name == QLatin1String("account copy at start-up"))
        // The start copies into the copy what the store holds and it lacks.
        return {[] { return AccountStoreFiles::paths().last(); },
                [](int round) {
                    if (round == 0) {
                        setupSettingsStorage(dataFolder());
                        AccountStore().setValue(AccountStore::Country, QStringLiteral("Iran"));
                        AccountStore::waitForWrites();
                    } else {
                        setupSettingsStorage(dataFolder());
                    }
                }};
    if (name == QLatin1String("settings"))
        return {[] { return QSettings().fileName(); },
                [](int round) {
                    SettingsManager::instance()->setGame(QStringLiteral("Game %1").arg(round), QString());
                }};
    if (name == QLatin1String("games list"))
        return {[] { return GamesCache().path(); },
                [](int round) {
                    GamesCache().saveGamesCache(
                        GamesCache().path(),
                        QStringLiteral(R"([{"id":"g%1","name":"Game"}])").arg(round).toUtf8());
                }};
    if (name == QLatin1String("last session"))
        return {[] { return SessionManager::sessionFilePath(); },
                [](int round) {
                    SessionData session;
                    session.gameTitle = QStringLiteral("Game %1").arg(round);
                    SessionManager().saveSession(session);
                }};
    if (name == QLatin1String("ping results"))
        return {[] { return RelayChoice::serverPingsPath(); },
                [](int) {
                    // Every relay of the fake's list, measured as unknown.
                    FakeService service;
                    service.listen();
                    service.loadSampleData();
                    ServiceClient client(ServiceConfig(service.origin(), service.origin(), service.origin()),
                                         [] { return ServiceApi::Credentials{}; });
                    PingSweepIntervals quick;
                    quick.tickMs = 1;
                    quick.finishDelayMs = 0;
                    PingSweep sweep(&client, nullptr, RelayChoice::serverPingsPath(), quick);
                    QSignalSpy finished(&sweep, &PingSweep::finished);
                    sweep.start();
                    finished.wait(kConditionWaitMs);
                }};
    if (name == QLatin1String("games list key"))
        // Made once, when there is none.
        return {[] { return DataProtection().secretPath(); },
                [](int round) {
                    QByteArray blob;
                    if (round == 0)
                        QDir().mkpath(QFileInfo(DataProtection().secretPath()).absolutePath());
                    else
                        DataProtection().protect("games", QByteArray(), &blob);
                }};
    return {};
}

// A helper role: `writer` writes its file once, `condition` is made, and the
// writer writes again. It first says which file that is.
int writeOnSmallHome(int argc, char **argv, const QString &name, const QString &condition)
{
    QCoreApplication app(argc, argv);
    useClientNames();
    QDir().mkpath(dataFolder());
    setupSettingsStorage(dataFolder());
    const Writer writer = writerNamed(name);
    if (!writer.write)
        return 2;
    writer.write(0);
    const QString file = writer.file();
    std::printf("file: %s\n", qPrintable(file));
    std::fflush(stdout);
    const QByteArray path = QFile::encodeName(file);
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    if (condition == QLatin1String("mode 000 file") && ::chmod(path.constData(), 0) != 0)
        return 3;
    if (condition == QLatin1String("read-only folder") && ::chmod(folder.constData(), 0555) != 0)
        return 4;
    if (condition == QLatin1String("full disk") && !SmallHome::fillDisk(QDir::homePath()))
        return 5;
    writer.write(1);
    return 0;
}

// The account's keys, as a remembered sign-in with a known location leaves
// them in the store and in its copy.
const QVariantMap kSignedIn = {
    {"auth/token", "tok-9"},  {"auth/session_id", "s1"},  {"auth/email", "ana@x.io"}, {"auth/remember", true},
    {"user/id", "7"},         {"user/email", "ana@x.io"}, {"user/first_name", "Ana"}, {"user/isp", "Net Co"},
    {"user/country", "Iran"}, {"user/country_code", "IR"}};

// What a start finds of the account in a store's file: "missing", or the
// sign-in's lines ("none" without) and the other keys.
QString whatIsLeft(const QString &file)
{
    QFile text(file);
    if (!text.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    const QString copy = file + QStringLiteral(".read");
    QFile::remove(copy);
    text.copy(copy);
    const QSettings read(copy, QSettings::IniFormat);
    QStringList signIn;
    QStringList kept;
    for (const QString &key : read.allKeys()) {
        if (key.startsWith(QLatin1String("auth/")) && key != QLatin1String("auth/remember"))
            signIn << key;
        else if (key.startsWith(QLatin1String("user/")) && key != QLatin1String("user/id") &&
                 key != QLatin1String("user/email") && key != QLatin1String("user/first_name"))
            kept << key;
        else if (key != QLatin1String("auth/remember"))
            signIn << key;
    }
    QFile::remove(copy);
    return QStringLiteral("sign-in %1, kept %2")
        .arg(signIn.isEmpty() ? QStringLiteral("none") : signIn.join(QLatin1Char(' ')),
             kept.join(QLatin1Char(' ')));
}

// A helper role: both account files hold a remembered sign-in, `condition`
// is made, and the user signs out. It says whether the sign-out reports the
// sign-in gone, and what each file holds then.
int signOutOnSmallHome(int argc, char **argv, const QString &condition)
{
    QCoreApplication app(argc, argv);
    useClientNames();
    QDir().mkpath(dataFolder());
    setupSettingsStorage(dataFolder());
    const QStringList files = AccountStoreFiles::paths();
    for (const QString &file : files) {
        QSettings store(file, QSettings::IniFormat);
        for (auto it = kSignedIn.cbegin(); it != kSignedIn.cend(); ++it)
            store.setValue(it.key(), it.value());
    }
    AccountStore store;
    if (store.storedToken() != QLatin1String("tok-9"))
        return 2;
    for (const QString &file : files) {
        std::printf("file: %s\n", qPrintable(file));
        const QByteArray path = QFile::encodeName(file);
        const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
        if (condition.contains(QLatin1String("files read-only")) && ::chmod(path.constData(), 0400) != 0)
            return 3;
        if (condition.contains(QLatin1String("read-only folder")) && ::chmod(folder.constData(), 0555) != 0)
            return 4;
    }
    if (condition.contains(QLatin1String("full disk")) && !SmallHome::fillDisk(QDir::homePath()))
        return 5;
    std::fflush(stdout);

    const bool gone = store.signOut();
    AccountStore::waitForWrites();
    QFile::remove(QDir::homePath() + QStringLiteral("/filler"));
    std::printf("signed out on disk: %s\n", gone ? "yes" : "no");
    for (const QString &file : files)
        std::printf("%s: %s\n", qPrintable(QFileInfo(file).fileName()), qPrintable(whatIsLeft(file)));
    return 0;
}

} // namespace

class TestWriteFailures : public QObject
{
    Q_OBJECT

private slots:
    void lineNamesTheFileAndTheError_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("line"); // %1 the file, %2 the error's text
        QTest::addColumn<int>("error");
        const QList<std::pair<const char *, const char *>> writers = {
            {"account store", "[Account] could not write the account store %1: %2"},
            {"account copy at start-up", "[Settings] could not write %1: %2"},
            {"settings", "[Settings] could not write %1: %2"},
            {"games list", "[GamesAPI] could not write %1: %2"},
            {"last session", "[Session] could not write %1: %2"},
            {"ping results", "[PingSweep] could not write %1: %2"},
            {"games list key", "[Protection] could not write %1: %2"},
        };
        const QList<std::pair<const char *, int>> conditions = {
            {"mode 000 file", EACCES}, {"read-only folder", EACCES}, {"full disk", ENOSPC}};
        // Where the client mends the file or folder first, nothing fails:
        // the start makes both account files owner-only before it writes
        // them, and the key's folder is made private and the key file
        // replaced whole.
        const QList<std::pair<QByteArray, QByteArray>> mended = {
            {"account copy at start-up", "mode 000 file"},
            {"games list key", "mode 000 file"},
            {"games list key", "read-only folder"}};
        for (const auto &[writer, line] : writers) {
            for (const auto &[condition, error] : conditions) {
                if (!mended.contains({writer, condition}))
                    QTest::addRow("%s, %s", writer, condition) << writer << condition << line << error;
            }
        }
    }
    void lineNamesTheFileAndTheError()
    {
        QFETCH(QString, writer);
        QFETCH(QString, condition);
        QFETCH(QString, line);
        QFETCH(int, error);
        QString why;
        if (!SmallHome::available(&why))
            QSKIP(qPrintable(why));
        const UserWithCapabilities user;
        if (!user.ok())
            QSKIP(qPrintable(user.why()));
        const QString home = user.environment().value(QStringLiteral("HOME"));

        LoggedChild helper;
        SmallHome::launch(helper, QStringLiteral("write"), home, QStringLiteral("size=1m"),
                          {QStringLiteral("--write-on-small-home"), writer, condition}, &user);
        // Longer than the helper's own waits.
        QVERIFY(helper.ended(2 * kConditionWaitMs));
        helper.logged(QString());
        QVERIFY2(helper.process.exitStatus() == QProcess::NormalExit && helper.process.exitCode() == 0,
                 helper.log());
        const QStringList lines = QString::fromUtf8(helper.log()).split(QLatin1Char('\n'));
        const QStringList files = lines.filter(QRegularExpression(QStringLiteral("^file: ")));
        QCOMPARE(files.size(), 1);
        const QString file = files.first().mid(6);
        const QString expected = line.arg(file, QString::fromLocal8Bit(std::strerror(error)));
        // The lines that speak of the file.
        QStringList said;
        for (const QString &l : lines) {
            if (l.contains(file) && !l.startsWith(QLatin1String("file: ")))
                said << l;
        }
        QVERIFY2(said.contains(expected),
                 qPrintable(QStringLiteral("expected \"%1\", said:\n%2").arg(expected, said.join('\n'))));
    }

    void signOutTakesTheSignInOffTheDisk_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("said"); // %1 the store's file, %2 its copy
        const QString kept = QStringLiteral("sign-in none, kept user/country user/country_code user/isp");
        const QString blanked =
            QStringLiteral("[Account] could not rewrite %1 without the sign-in (No space left "
                           "on device); its lines were blanked where they are");
        // The disk takes no new file, but the lines can be blanked where
        // they are: nothing but the sign-in goes.
        QTest::newRow("full disk") << "full disk"
                                   << QStringList{blanked, blanked.arg(QStringLiteral("%2")),
                                                  "signed out on disk: yes", "QuorlixApp.conf: " + kept,
                                                  "QuorlixApp.ini: " + kept};
        // A file that cannot be written where it is goes whole; the room
        // that frees takes the copy's rewrite.
        QTest::newRow("full disk, files read-only")
            << "full disk, files read-only"
            << QStringList{
                   "[Account] could not rewrite %1 without the sign-in (No space left on device) nor "
                   "blank its lines (Permission denied); the file was removed, and its other keys with it",
                   "signed out on disk: yes", "QuorlixApp.conf: missing", "QuorlixApp.ini: " + kept};
        // Nothing can change there: the sign-out says so.
        const QString stuck = QStringLiteral("[Account] could not rewrite %1 without the sign-in (Permission "
                                             "denied) nor blank its lines (Permission denied) nor remove it "
                                             "(Permission denied)");
        QTest::newRow("read-only folder, files read-only")
            << "read-only folder, files read-only"
            << QStringList{stuck, stuck.arg(QStringLiteral("%2")), "signed out on disk: no"};
    }
    void signOutTakesTheSignInOffTheDisk()
    {
        QFETCH(QString, condition);
        QFETCH(QStringList, said);
        QString why;
        if (!SmallHome::available(&why))
            QSKIP(qPrintable(why));
        const UserWithCapabilities user;
        if (!user.ok())
            QSKIP(qPrintable(user.why()));
        LoggedChild helper;
        SmallHome::launch(helper, QStringLiteral("sign-out"),
                          user.environment().value(QStringLiteral("HOME")), QStringLiteral("size=1m"),
                          {QStringLiteral("--sign-out-on-small-home"), condition}, &user);
        QVERIFY(helper.ended(2 * kConditionWaitMs));
        helper.logged(QString());
        QVERIFY2(helper.process.exitStatus() == QProcess::NormalExit && helper.process.exitCode() == 0,
                 helper.log());
        const QStringList lines = QString::fromUtf8(helper.log()).split(QLatin1Char('\n'));
        const QStringList files = lines.filter(QRegularExpression(QStringLiteral("^file: ")));
        QCOMPARE(files.size(), 2);
        for (const QString &expected : said) {
            const QString line = QString(expected)
                                     .replace(QStringLiteral("%1"), files.at(0).mid(6))
                                     .replace(QStringLiteral("%2"), files.at(1).mid(6));
            QVERIFY2(lines.contains(line),
                     qPrintable(
                         QStringLiteral("no line \"%1\" in:\n%2").arg(line, lines.join(QLatin1Char('\n')))));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--sign-out-on-small-home") == 0)
        return signOutOnSmallHome(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "--write-on-small-home") == 0)
        return writeOnSmallHome(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestWriteFailures test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_writefailures.moc"
