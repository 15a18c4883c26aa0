#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "support/MachineStall.h"
#include "support/UserWithCapabilities.h"
#include "support/WaitLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString freshId()
{
    return QStringLiteral("test_") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(12);
}

// Names of our own per test, so tests never meet each other or a client the
// developer has running.
SingleInstanceNames freshNames()
{
    return SingleInstanceNames::placesForCurrentUser(freshId()).value(0);
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Helper modes of this same executable, run as child processes, each given
// the folder and the id of the names:
//   --hold-claim   claims and listens, starts a long-lived program of its own
//                  (its pid is said as "claimed <pid>"), waits to be killed
//   --second-start runs the second-instance hand-over with a notifier that
//                  prints "notifier ran"
//   --intrude      another user's attempts: take the claim, listen at the
//                  socket's path (each said as "claim 0|1", "listen 0|1"), then
//                  at the line "connect" on its input, send "SHOW" to the
//                  socket ("connect 0|1"); ends when its input closes
//   --claim-in     tries the places in the folder and in the folders after
//                  the id, in order, and says what it found ("taken <n>",
//                  "held <n>", "unavailable: <why>")
int runHelper(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (std::strcmp(argv[1], "--claim-in") == 0) {
        QList<SingleInstanceNames> places{
            SingleInstanceNames::inFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))};
        for (int i = 4; i < argc; ++i)
            places << SingleInstanceNames::inFolder(QString::fromLocal8Bit(argv[i]),
                                                    QString::fromLocal8Bit(argv[3]));
        SingleInstance instance(places);
        const SingleInstance::Claim claim = instance.claim();
        const int at = int(places.indexOf(instance.names()));
        if (claim == SingleInstance::Claim::Unavailable)
            say(("unavailable: " + instance.problem()).toLocal8Bit().constData());
        else
            say(QByteArray(claim == SingleInstance::Claim::Taken ? "taken " : "held ")
                    .append(QByteArray::number(at))
                    .constData());
        return 0;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const SingleInstanceNames names =
        SingleInstanceNames::inFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == QLatin1String("--hold-claim")) {
        SingleInstance instance(names);
        if (instance.claim() != SingleInstance::Claim::Taken || !instance.listen())
            return 2;
        // Outlives this process when it is killed, as a detached installer or
        // a ping still running would.
        qint64 pid = 0;
        if (!QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("60")}, QString(), &pid))
            return 3;
        std::printf("claimed %lld\n", static_cast<long long>(pid));
        std::fflush(stdout);
        for (;;)
            pause();
    }
    if (mode == QLatin1String("--intrude")) {
        SingleInstance instance(names);
        say(instance.claim() == SingleInstance::Claim::Taken ? "claim 1" : "claim 0");
        QLocalServer server;
        say(server.listen(names.serverName) ? "listen 1" : "listen 0");
        QTextStream in(stdin);
        QString line;
        while (in.readLineInto(&line)) {
            if (line == QLatin1String("connect"))
                say(SingleInstance::notifyRunningInstance(names.serverName) ? "connect 1" : "connect 0");
        }
        return 0;
    }
    StartupOptions options;
    options.places = {names};
    options.alreadyRunningNotifier = [] { say("notifier ran"); };
    return handOverToRunningInstance(options, names.serverName);
}

// What a child said so far, read as it comes.
struct ChildOutput
{
    QProcess &child;
    QByteArray said;

    bool has(const QByteArray &text)
    {
        said += child.readAllStandardOutput();
        return said.contains(text);
    }
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    // What this program's --claim-in says with `claimArgs`, run in a mount
    // namespace of its own (the mount goes with it) where a tmpfs mounted
    // with `options` lies on `mountPoint`. Nothing, and *why, where that
    // cannot be had (not root, no unshare, no tmpfs of our own).
    static std::optional<QByteArray> claimOnOwnMount(const QString &options, const QString &mountPoint,
                                                     const QStringList &claimArgs, QString *why)
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
            *why = QStringLiteral("needs root and unshare to mount a file system of its own");
            return std::nullopt;
        }
        QProcess child;
        child.start(
            QStringLiteral("unshare"),
            QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount -t tmpfs -o \"$1\" none \"$2\" && shift 2 && exec \"$@\""),
                        QStringLiteral("sh"), options, mountPoint, QCoreApplication::applicationFilePath(),
                        QStringLiteral("--claim-in")} +
                claimArgs);
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished();
            return QByteArray("<did not end>");
        }
        const QByteArray said = child.readAllStandardOutput();
        if (child.exitCode() != 0 && said.isEmpty()) {
            *why = QStringLiteral("no tmpfs of our own here: ") +
                   QString::fromLocal8Bit(child.readAllStandardError());
            return std::nullopt;
        }
        return said;
    }

private slots:
    // The runner gives every test a private runtime folder, as a login does.
    void namesLieInThisUsersRuntimeFolder()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(SingleInstanceNames::privateFolder(runtime));
        const SingleInstanceNames names = SingleInstanceNames::placesForCurrentUser().value(0);
        QCOMPARE(names.folder, runtime);
        QCOMPARE(names.claimPath, runtime + QStringLiteral("/Quorlix_SingleInstance_2024"));
        QCOMPARE(names.serverName, runtime + QStringLiteral("/QuorlixInstance"));
        QCOMPARE(SingleInstanceNames::placesForCurrentUser(QStringLiteral("x/y")).value(0).serverName,
                 runtime + QStringLiteral("/QuorlixInstance_x_y"));
    }

    // Every place a start of this user tries, in order; formed before the
    // application has its names, as main() forms them.
    void placesOfThisUser()
    {
        QStringList expected{qEnvironmentVariable("XDG_RUNTIME_DIR")};
        const QString login = QStringLiteral("/run/user/%1").arg(::geteuid());
        if (SingleInstanceNames::privateFolder(login))
            expected << login;
        expected << qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Quorlix/instance")
                 << qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quorlix/instance");
        QStringList folders;
        for (const SingleInstanceNames &place :
             SingleInstanceNames::placesForCurrentUser(QStringLiteral("x")))
            folders << place.folder;
        QCOMPARE(folders, expected);
    }

    void folderChoice_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("chosen");

        // Folders prepared in folderChoice(): "private" (0700, ours), "open"
        // (0755), "sticky" (1777, as /tmp), "others" (0700, another user's),
        // "link" (to "private"), "file", "missing".
        QTest::newRow("private") << "private"
                                 << ""
                                 << "private";
        QTest::newRow("open to others") << "open"
                                        << ""
                                        << "fallback";
        QTest::newRow("shared like /tmp") << "sticky"
                                          << ""
                                          << "fallback";
        QTest::newRow("another user's") << "others"
                                        << ""
                                        << "fallback";
        QTest::newRow("link to a private folder") << "link"
                                                  << ""
                                                  << "fallback";
        QTest::newRow("a file") << "file"
                                << ""
                                << "fallback";
        QTest::newRow("missing") << "missing"
                                 << ""
                                 << "fallback";
        QTest::newRow("relative") << "relative"
                                  << ""
                                  << "fallback";
        QTest::newRow("unset") << ""
                               << ""
                               << "fallback";
        QTest::newRow("second when the first is open") << "open"
                                                       << "private"
                                                       << "private";
    }

    // Only a folder no one else can use holds the claim; anything else falls
    // through to the next candidate and finally to our own folder.
    void folderChoice()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, chosen);

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString b = base.path();
        const auto make = [&b](const char *name, int mode) {
            const QString path = b + QLatin1Char('/') + QLatin1String(name);
            QDir().mkdir(path);
            ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        };
        make("private", 0700);
        make("open", 0755);
        make("sticky", 01777);
        make("others", 0700);
        QVERIFY(QFile::link(b + QStringLiteral("/private"), b + QStringLiteral("/link")));
        QFile file(b + QStringLiteral("/file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (first == QLatin1String("others") &&
            ::chown(QFile::encodeName(b + QStringLiteral("/others")).constData(), UserWithCapabilities::kUid,
                    UserWithCapabilities::kGid) != 0)
            QSKIP("needs root to give a folder to another user");

        const auto path = [&b](const QString &name) {
            if (name.isEmpty())
                return QString();
            if (name == QLatin1String("relative"))
                return QStringLiteral("private");
            return b + QLatin1Char('/') + name;
        };
        QStringList candidates;
        for (const QString &name : {first, second}) {
            if (!name.isEmpty())
                candidates << path(name);
        }
        const QString fallback = b + QStringLiteral("/fallback");
        QCOMPARE(SingleInstanceNames::candidateFolders(candidates, {fallback}).value(0),
                 chosen == QLatin1String("fallback") ? fallback : path(chosen));
    }

    void claimMakesItsFolderPrivate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("claimed");

        QTest::newRow("missing, parents too") << "missing" << true;
        QTest::newRow("ours but open") << "open" << true;
        QTest::newRow("another user's") << "others" << false;
        QTest::newRow("a link") << "link" << false;
    }

    // The claim makes the folder when it is missing and closes it to others;
    // it never uses a folder it cannot trust.
    void claimMakesItsFolderPrivate()
    {
        QFETCH(QString, kind);
        QFETCH(bool, claimed);

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString folder = base.path() + QStringLiteral("/a/b");
        if (kind != QLatin1String("missing")) {
            QVERIFY(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        }
        if (kind == QLatin1String("others") &&
            ::chown(QFile::encodeName(folder).constData(), UserWithCapabilities::kUid,
                    UserWithCapabilities::kGid) != 0)
            QSKIP("needs root to give a folder to another user");
        if (kind == QLatin1String("link")) {
            QVERIFY(QDir().rename(folder, folder + QStringLiteral("-real")));
            ::chmod(QFile::encodeName(folder + QStringLiteral("-real")).constData(), 0700);
            QVERIFY(QFile::link(folder + QStringLiteral("-real"), folder));
        }

        SingleInstance instance(SingleInstanceNames::inFolder(folder, freshId()));
        QCOMPARE(instance.claim(),
                 claimed ? SingleInstance::Claim::Taken : SingleInstance::Claim::Unavailable);
        if (claimed) {
            QCOMPARE(modeOf(folder), 0700);
        } else if (kind == QLatin1String("others")) {
            QCOMPARE(modeOf(folder), 0755); // left as it was
            QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        }
    }

    void placesAreTriedInOrder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("claim"); // SingleInstance::Claim
        QTest::addColumn<int>("at");    // the place of the claim, -1 for none

        const int taken = int(SingleInstance::Claim::Taken);
        const int held = int(SingleInstance::Claim::HeldByRunningInstance);
        const int none = int(SingleInstance::Claim::Unavailable);
        QTest::newRow("stale link at the claim, then a good place") << "link"
                                                                    << "good" << taken << 1;
        QTest::newRow("a folder at the claim, then one held") << "folder"
                                                              << "held" << held << 1;
        QTest::newRow("folder that cannot be made, then a good place") << "under a file"
                                                                       << "good" << taken << 1;
        QTest::newRow("another user's folder, then a good place") << "others"
                                                                  << "good" << taken << 1;
        QTest::newRow("a good place comes first") << "good"
                                                  << "link" << taken << 0;
        QTest::newRow("a held place ends the search") << "held"
                                                      << "good" << held << 0;
        QTest::newRow("no place can hold a claim") << "link"
                                                   << "under a file" << none << -1;
    }

    // A place that cannot hold a claim says nothing about other instances:
    // the next is tried. Only a claim another process holds is "running".
    void placesAreTriedInOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, claim);
        QFETCH(int, at);

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString id = freshId();
        std::vector<std::unique_ptr<SingleInstance>> holders;
        QList<SingleInstanceNames> places;
        for (const QString &kind : {first, second}) {
            QString folder = base.filePath(QStringLiteral("place%1").arg(places.size()));
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
            if (kind == QLatin1String("under a file")) {
                QFile file(folder + QStringLiteral("/file"));
                QVERIFY(file.open(QIODevice::WriteOnly));
                folder = file.fileName() + QStringLiteral("/instance");
            }
            if (kind == QLatin1String("others") &&
                ::chown(QFile::encodeName(folder).constData(), UserWithCapabilities::kUid,
                        UserWithCapabilities::kGid) != 0)
                QSKIP("needs root to give a folder to another user");
            const SingleInstanceNames names = SingleInstanceNames::inFolder(folder, id);
            if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(base.filePath(QStringLiteral("gone")), names.claimPath));
            if (kind == QLatin1String("folder"))
                QVERIFY(QDir().mkdir(names.claimPath));
            if (kind == QLatin1String("held")) {
                holders.push_back(std::make_unique<SingleInstance>(names));
                QCOMPARE(holders.back()->claim(), SingleInstance::Claim::Taken);
            }
            places << names;
        }

        SingleInstance instance(places);
        QCOMPARE(int(instance.claim()), claim);
        if (at >= 0) {
            QCOMPARE(instance.names(), places.at(at));
        } else {
            // Why, for each place, in one line.
            QVERIFY2(instance.problem().contains(places.at(0).claimPath), qPrintable(instance.problem()));
            QVERIFY2(instance.problem().contains(places.at(1).folder), qPrintable(instance.problem()));
        }
    }

    // A runtime folder whose file system has no free inode left: the claim
    // file cannot be made there, and the next place holds the claim.
    void fullRuntimeFolderGivesWayToTheNextPlace()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString full = base.filePath(QStringLiteral("runtime"));
        const QString next = base.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkdir(full));
        const QString id = freshId();
        QString why;
        const auto said =
            claimOnOwnMount(QStringLiteral("nr_inodes=1,mode=0700"), full, {full, id, next}, &why);
        if (!said)
            QSKIP(qPrintable(why));
        QCOMPARE(*said, QByteArray("taken 1\n"));
        QVERIFY(QFile::exists(SingleInstanceNames::inFolder(next, id).claimPath));
    }

    void folderThatCannotBeMadeNamesTheCause_data()
    {
        QTest::addColumn<QString>("mountOptions");
        QTest::addColumn<int>("cause"); // errno
        QTest::newRow("home without a free inode") << "nr_inodes=1" << ENOSPC;
        QTest::newRow("read-only home") << "ro" << EROFS;
    }

    // Where the claim's folder and the folders above it cannot be made, the
    // line says why: the error of the step that failed, not of a later
    // look at the folder that was never made.
    void folderThatCannotBeMadeNamesTheCause()
    {
        QFETCH(QString, mountOptions);
        QFETCH(int, cause);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString home = base.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        const QString folder = home + QStringLiteral("/.cache/Quorlix/instance");
        QString why;
        const auto said = claimOnOwnMount(mountOptions, home, {folder, freshId()}, &why);
        if (!said)
            QSKIP(qPrintable(why));
        QCOMPARE(*said, ("unavailable: " + folder +
                         " cannot be made: " + QString::fromLocal8Bit(std::strerror(cause)) + "\n")
                            .toLocal8Bit());
    }

    void onlyOneClaimAtATime()
    {
        const SingleInstanceNames names = freshNames();
        SingleInstance first(names);
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
        SingleInstance second(names);
        QCOMPARE(second.claim(), SingleInstance::Claim::HeldByRunningInstance);
        // Without the claim, nothing may take over the socket's path.
        QVERIFY(!second.listen());
        first.release();
        QCOMPARE(second.claim(), SingleInstance::Claim::Taken);
    }

    void serverSocketIsOnlyForThisUser()
    {
        SingleInstance first(freshNames());
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
        QVERIFY(first.listen());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        const QString path = first.serverPath();
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
        first.release();
        QVERIFY(!QFile::exists(path));
    }

    void secondStartHandsOver()
    {
        const QString id = freshId();
        const SingleInstanceNames names = SingleInstanceNames::placesForCurrentUser(id).value(0);
        SingleInstance first(names);
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
        QVERIFY(first.listen());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        QProcess second;
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--second-start"), names.folder, id});
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kConditionWaitMs);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray("notifier ran\n"));

        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kConditionWaitMs);
        QTest::qWait(100);
        QCOMPARE(shown.count(), 1);
    }

    void payloads_data()
    {
        QTest::addColumn<QByteArrayList>("parts");
        QTest::addColumn<int>("expectedShows");

        QTest::newRow("SHOW") << QByteArrayList{"SHOW"} << 1;
        QTest::newRow("SHOW with line feed") << QByteArrayList{"SHOW\n"} << 0;
        QTest::newRow("lower case") << QByteArrayList{"show"} << 0;
        QTest::newRow("nothing sent") << QByteArrayList{} << 0;
        QTest::newRow("split over two reads") << QByteArrayList{"SHO", "W"} << 0;
        QTest::newRow("longer message") << QByteArrayList{"SHOWSHOW"} << 0;
    }

    // Whatever a peer sends, it is answered by a disconnect; only the exact
    // four bytes bring the window forward.
    void payloads()
    {
        QFETCH(QByteArrayList, parts);
        QFETCH(int, expectedShows);

        const SingleInstanceNames names = freshNames();
        SingleInstance first(names);
        // Long enough that a busy machine never drops a peer before it read
        // the four bytes that were already sent.
        first.setIdleTimeout(1000);
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
        QVERIFY(first.listen());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        QLocalSocket peer;
        QSignalSpy dropped(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(names.serverName);
        QVERIFY(peer.waitForConnected(1000));
        if (!parts.isEmpty()) {
            peer.write(parts.first());
            peer.flush();
        }
        QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kConditionWaitMs);
        for (qsizetype i = 1; i < parts.size(); ++i) {
            peer.write(parts.at(i)); // too late: the server has hung up
            peer.flush();
        }
        QTest::qWait(50);
        QCOMPARE(shown.count(), expectedShows);
    }

    // The first instance has claimed but does not listen yet: the second
    // sends nothing, still tells the user, and exits 0 without hanging.
    void noListenerSendsNothing()
    {
        const SingleInstanceNames names = freshNames();
        SingleInstance first(names);
        QCOMPARE(first.claim(), SingleInstance::Claim::Taken);

        int notified = 0;
        StartupOptions options;
        options.places = {names};
        options.alreadyRunningNotifier = [&notified] { ++notified; };
        const MachineStall::Stretch clock(MachineStall::Stretch::ThisThread);
        QCOMPARE(handOverToRunningInstance(options, names.serverName), 0);
        const MachineStall::Verdict handOver = clock.judge("the hand-over", 1500);
        QVERIFY2(handOver.ok(), qPrintable(handOver.message()));
        QCOMPARE(notified, 1);
        QVERIFY(!SingleInstance::notifyRunningInstance(names.serverName));
    }

    // An instance killed outright leaves its claim file and its socket
    // behind, and a program it started may still run: the next start must
    // still become the first instance and take the hand-overs.
    void claimOfKilledInstanceIsReleased()
    {
        const QString id = freshId();
        const SingleInstanceNames names = SingleInstanceNames::placesForCurrentUser(id).value(0);
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-claim"), names.folder, id});
        QVERIFY(holder.waitForStarted(10000));
        ChildOutput out{holder, {}};
        QTRY_VERIFY2_WITH_TIMEOUT(out.has("\n") || holder.state() == QProcess::NotRunning,
                                  out.said.constData(), kConditionWaitMs);
        QVERIFY2(out.said.startsWith("claimed "), out.said.constData());
        const pid_t leftRunning = pid_t(out.said.mid(8).trimmed().toLongLong());
        QVERIFY(leftRunning > 0);
        struct Reaper
        {
            pid_t pid;
            ~Reaper() { ::kill(pid, SIGKILL); }
        } reaper{leftRunning};

        SingleInstance whileAlive(names);
        QCOMPARE(whileAlive.claim(), SingleInstance::Claim::HeldByRunningInstance);

        ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFile::exists(names.claimPath));
        QVERIFY(QFile::exists(names.serverName));
        QCOMPARE(::kill(leftRunning, 0), 0); // the program it started lives on

        SingleInstance next(names);
        QCOMPARE(next.claim(), SingleInstance::Claim::Taken);
        QVERIFY(next.listen());
        QSignalSpy shown(&next, &SingleInstance::showRequested);
        QVERIFY(SingleInstance::notifyRunningInstance(names.serverName));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kConditionWaitMs);
    }

    // Another user who knows where our claim lies, and tries first, can
    // neither take it nor listen in its place nor reach our socket; our own
    // starts carry on as usual.
    void anotherUserCannotTakeOrReachTheClaim()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a process as another user");
        const UserWithCapabilities other;
        if (!other.ok())
            QSKIP(qPrintable(other.why()));
        // A runtime folder as a login gets one: private, in a folder everyone
        // may pass through.
        const QString runtime = QFileInfo(other.copy()).path() + QStringLiteral("/runtime-of-root");
        QVERIFY(QDir().mkdir(runtime));
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        const QString id = freshId();
        const SingleInstanceNames names =
            SingleInstanceNames::inFolder(SingleInstanceNames::candidateFolders({runtime}, {}).value(0), id);
        QCOMPARE(names.folder, runtime);

        QProcess intruder;
        intruder.setProcessEnvironment(other.environment());
        QStringList command = other.command();
        const QString program = command.takeFirst();
        intruder.start(program, command << QStringLiteral("--intrude") << names.folder << id);
        QVERIFY(intruder.waitForStarted(10000));
        ChildOutput out{intruder, {}};
        QTRY_VERIFY2_WITH_TIMEOUT(out.has("listen ") || intruder.state() == QProcess::NotRunning,
                                  out.said.constData(), kConditionWaitMs);
        QCOMPARE(out.said, QByteArray("claim 0\nlisten 0\n"));

        SingleInstance ours(names);
        QCOMPARE(ours.claim(), SingleInstance::Claim::Taken);
        QVERIFY(ours.listen());
        QSignalSpy shown(&ours, &SingleInstance::showRequested);

        intruder.write("connect\n");
        QTRY_VERIFY2_WITH_TIMEOUT(out.has("connect ") || intruder.state() == QProcess::NotRunning,
                                  out.said.constData(), kConditionWaitMs);
        QCOMPARE(out.said, QByteArray("claim 0\nlisten 0\nconnect 0\n"));
        intruder.closeWriteChannel();
        QVERIFY(intruder.waitForFinished(10000));
        QCOMPARE(intruder.exitCode(), 0);
        QCOMPARE(shown.count(), 0);

        QVERIFY(SingleInstance::notifyRunningInstance(names.serverName));
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, kConditionWaitMs);
    }
};

int main(int argc, char *argv[])
{
    if (argc >= 4 &&
        (std::strcmp(argv[1], "--hold-claim") == 0 || std::strcmp(argv[1], "--second-start") == 0 ||
         std::strcmp(argv[1], "--intrude") == 0 || std::strcmp(argv[1], "--claim-in") == 0))
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
