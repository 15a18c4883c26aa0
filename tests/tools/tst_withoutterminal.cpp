// tools/run.sh and tools/install-deps.sh started without a terminal (from a
// desktop launcher): sudo cannot ask for a password there. The scripts try
// only a sudo that needs none and otherwise say what to run; run.sh still
// starts the client. They run here in a session of their own (no
// controlling terminal), against stand-ins for sudo, setcap, the build and
// the client.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A sudo that logs how it was called; with SUDO_NEEDS_PASSWORD=1 it fails as
// the real one does where it cannot ask.
const QByteArray kSudo =
    "#!/bin/sh\n"
    "echo \"sudo $*\" >>\"$CALLS\"\n"
    "if [ \"$1\" = -n ]; then\n"
    "  shift\n"
    "  [ \"$SUDO_NEEDS_PASSWORD\" = 1 ] && { echo 'sudo: a password is required' >&2; exit 1; }\n"
    "else\n"
    "  [ \"$SUDO_NEEDS_PASSWORD\" = 1 ] && { echo 'sudo: a terminal is required to read the "
    "password' >&2; exit 1; }\n"
    "fi\n"
    "exec \"$@\"\n";

// An ordinary user's bin folder with the stand-ins and the few real tools
// the scripts need.
bool makeBin(const QString &bin)
{
    if (!writeScript(bin + "/id", "#!/bin/sh\necho 1000\n") || !writeScript(bin + "/sudo", kSudo))
        return false;
    for (const char *tool : {"sed", "dirname", "grep", "true", "nproc"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
        if (found.isEmpty() || !QFile::link(found, bin + "/" + QLatin1String(tool)))
            return false;
    }
    return true;
}

struct Run
{
    int exitCode = -1;
    QString said;
};

// Runs `script` with bash in a new session: no controlling terminal.
Run runDetached(const QString &script, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([] { setsid(); });
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStandardPaths::findExecutable(QStringLiteral("bash")), {script});
    Run run;
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    run.said = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace

class TestWithoutTerminal : public QObject
{
    Q_OBJECT

private slots:
    void runGrantsOrSaysWhatToRun_data()
    {
        QTest::addColumn<bool>("needsPassword");
        QTest::newRow("sudo needs a password") << true;
        QTest::newRow("sudo needs none") << false;
    }
    void runGrantsOrSaysWhatToRun()
    {
        QFETCH(bool, needsPassword);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString tree = dir.filePath("tree");
        const QString bin = dir.filePath("bin");
        const QString build = tree + "/build";
        const QString calls = dir.filePath("calls.log");
        QVERIFY(QDir().mkpath(tree + "/tools") && QDir().mkpath(bin) && QDir().mkpath(build + "/app"));
        QVERIFY(makeBin(bin));

        // The tree as a clone that was built before: run.sh only builds again.
        QVERIFY(QFile::copy(qEnvironmentVariable("QUORLIX_SOURCE_DIR") + "/tools/run.sh",
                            tree + "/tools/run.sh"));
        QVERIFY(writeScript(tree + "/tools/install-deps.sh", "#!/bin/sh\nexit 0\n"));
        QVERIFY(writeScript(build + "/build.ninja", ""));
        QVERIFY(
            writeScript(build + "/CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=" + tree.toUtf8() + "\n"));
        QVERIFY(writeScript(bin + "/cmake", "#!/bin/sh\nexit 0\n"));
        const QString client = build + "/app/quorlix";
        QVERIFY(writeScript(client, "#!/bin/sh\necho \"client $*\" >>\"$CALLS\"\n"));
        // No capabilities yet; setcap logs what it was asked.
        QVERIFY(writeScript(bin + "/getcap", "#!/bin/sh\nexit 0\n"));
        QVERIFY(writeScript(bin + "/setcap", "#!/bin/sh\necho \"setcap $*\" >>\"$CALLS\"\n"));

        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", dir.path());
        env.insert("CALLS", calls);
        env.insert("QUORLIX_SERVICE_ORIGIN", "http://127.0.0.1:9");
        env.insert("SUDO_NEEDS_PASSWORD", needsPassword ? "1" : "0");
        const Run run = runDetached(tree + "/tools/run.sh", env);
        QVERIFY2(run.exitCode == 0, qPrintable(run.said));

        const QString grant = bin + "/setcap cap_net_admin,cap_net_raw+ep " + client;
        const QStringList ran = readFile(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Only a sudo that cannot ask was tried, and the client started.
        for (const QString &call : ran) {
            if (call.startsWith(QLatin1String("sudo ")))
                QVERIFY2(call.startsWith(QLatin1String("sudo -n ")), qPrintable(call));
        }
        QCOMPARE(ran.last(), QStringLiteral("client "));
        if (needsPassword) {
            QVERIFY2(!ran.contains("setcap cap_net_admin,cap_net_raw+ep " + client),
                     qPrintable(ran.join('\n')));
            // The exact command, on one line, to run in a terminal.
            const QString marker = QStringLiteral("in a terminal run: ");
            const int at = run.said.indexOf(marker);
            QVERIFY2(at >= 0, qPrintable(run.said));
            QCOMPARE(run.said.mid(at + marker.size()).trimmed(), "sudo " + grant);
        } else {
            QVERIFY2(ran.contains("setcap cap_net_admin,cap_net_raw+ep " + client),
                     qPrintable(ran.join('\n')));
            QVERIFY2(run.said.isEmpty(), qPrintable(run.said));
        }
    }

    void installDepsSaysWhatToRun()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath("bin");
        const QString calls = dir.filePath("calls.log");
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(makeBin(bin));
        // Nothing is installed.
        QVERIFY(writeScript(bin + "/dpkg-query", "#!/bin/sh\nexit 1\n"));
        QVERIFY(writeScript(bin + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>\"$CALLS\"\n"));

        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", dir.path());
        env.insert("CALLS", calls);
        env.insert("SUDO_NEEDS_PASSWORD", "1");
        const Run run = runDetached(
            qEnvironmentVariable("QUORLIX_SOURCE_DIR") + QStringLiteral("/tools/install-deps.sh"), env);
        QCOMPARE(run.exitCode, 1);
        const QString marker = QStringLiteral("as root run: ");
        const int at = run.said.indexOf(marker);
        QVERIFY2(at >= 0, qPrintable(run.said));
        QVERIFY(run.said.mid(at + marker.size()).startsWith(QLatin1String("apt-get update && ")));
        const QStringList ran = readFile(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(ran, QStringList{QStringLiteral("sudo -n true")});
    }
};

QTEST_GUILESS_MAIN(TestWithoutTerminal)
#include "tst_withoutterminal.moc"
