// tools/install-deps.sh on a machine where packages are missing, for an
// ordinary user: without sudo it stops and prints the one line to run as
// root; at a terminal it asks sudo, and a user sudo refuses gets that same
// line. The line is run here as printed, against a stand-in apt-get, to see
// what apt-get is handed.

#include "SetUpScripts.h"

#include <QTemporaryDir>
#include <QTest>

using namespace SetUpScripts;

namespace {

const QString kForRoot = QStringLiteral("as root run: ");

// A copy of the script in a tree of its own (no npm packages to fetch), a
// bin folder where nothing is installed and apt-get logs its calls.
struct InstallTree
{
    QString script, bin, calls;

    bool make(const QString &dir, bool withSudo)
    {
        script = dir + "/tree/tools/install-deps.sh";
        bin = dir + "/bin";
        calls = dir + "/calls.log";
        return QDir().mkpath(dir + "/tree/tools") &&
               QFile::copy(qEnvironmentVariable("QUORLIX_SOURCE_DIR") + "/tools/install-deps.sh", script) &&
               makeBin(bin, withSudo) && writeScript(bin + "/dpkg-query", "#!/bin/sh\nexit 1\n") &&
               writeScript(bin + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>\"$CALLS\"\n");
    }
    // `keys` are typed at sudo's password prompt.
    Run run(const QString &sudoMode, Terminal terminal, const QByteArray &keys = QByteArray()) const
    {
        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", bin);
        env.insert("CALLS", calls);
        env.insert("SUDO_MODE", sudoMode);
        return SetUpScripts::run(script, env, terminal, kPasswordPrompt, keys);
    }
    QStringList ran(const QString &prefix) const
    {
        QStringList calls;
        for (const QString &call : readFile(this->calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (call.startsWith(prefix))
                calls << call;
        }
        return calls;
    }
};

} // namespace

class TestInstallDeps : public QObject
{
    Q_OBJECT

private slots:
    void lineForRootRunsApt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An ordinary user without sudo, on whose machine nothing is installed.
        InstallTree t;
        QVERIFY(t.make(dir.path(), false));
        const Run run = t.run(QString(), Terminal::OwnTerminal);
        QCOMPARE(run.exitCode, 1);
        const QString line = after(run.said, kForRoot);
        QVERIFY2(!line.isEmpty(), qPrintable(run.said));
        QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
        QVERIFY(t.ran(QStringLiteral("apt-get")).isEmpty());

        // The line as root would run it: the install gets its questions
        // answered without a terminal dialogue.
        QProcess asRoot;
        QProcessEnvironment rootEnv;
        rootEnv.insert(QStringLiteral("PATH"), t.bin);
        rootEnv.insert(QStringLiteral("CALLS"), t.calls);
        rootEnv.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("readline"));
        QVERIFY(writeScript(t.bin + "/apt-get",
                            "#!/bin/sh\necho \"apt-get frontend=${DEBIAN_FRONTEND:-} $1\" >>\"$CALLS\"\n"));
        asRoot.setProcessEnvironment(rootEnv);
        asRoot.start(QStandardPaths::findExecutable(QStringLiteral("bash")), {QStringLiteral("-c"), line});
        QVERIFY(asRoot.waitForFinished(30000));
        QCOMPARE(asRoot.exitCode(), 0);
        const QStringList calls = t.ran(QStringLiteral("apt-get"));
        QCOMPARE(calls.size(), 2);
        QVERIFY2(calls.first().endsWith(QLatin1String(" update")), qPrintable(calls.first()));
        QCOMPARE(calls.last(), QStringLiteral("apt-get frontend=noninteractive install"));
    }

    // At a terminal sudo asks for the password. A user it lets in gets the
    // packages; a user it refuses gets the same one line for root as where
    // sudo is absent, and a failure. Ctrl-C at the prompt only stops it, as
    // an interrupted command: sudo takes it as no password given and fails,
    // and the script must not take that for a refusal.
    void sudoAtATerminal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("typed"); // at the password prompt
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("lineForRoot");
        QTest::newRow("a sudoer") << "sudoer" << QByteArray() << 0 << false;
        QTest::newRow("not in the sudoers file") << "not-in-sudoers" << QByteArray() << 1 << true;
        QTest::newRow("the password wrong three times") << "wrong-password" << QByteArray() << 1 << true;
        QTest::newRow("sudo for other commands only") << "other-commands" << QByteArray() << 1 << true;
        QTest::newRow("Ctrl-C at the password prompt") << "ctrl-c" << kCtrlC << 130 << false;
    }
    void sudoAtATerminal()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, typed);
        QFETCH(int, status);
        QFETCH(bool, lineForRoot);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        InstallTree t;
        QVERIFY(t.make(dir.path(), true));
        const Run run = t.run(mode, Terminal::OwnTerminal, typed);
        if (!typed.isEmpty())
            QVERIFY2(run.shown.contains(kPasswordPrompt), run.shown.constData());

        const QStringList apt = t.ran(QStringLiteral("apt-get"));
        QVERIFY2(run.exitCode == status, qPrintable(QString("exit %1: %2").arg(run.exitCode).arg(run.said)));
        if (status == 0) {
            QCOMPARE(apt.size(), 2);
            QCOMPARE(apt.first(), QStringLiteral("apt-get update -q"));
            QVERIFY2(apt.last().startsWith(
                         QLatin1String("apt-get install -y -q --no-install-recommends build-essential")),
                     qPrintable(apt.last()));
            QVERIFY2(!run.said.contains(kForRoot), qPrintable(run.said));
            return;
        }
        QVERIFY2(apt.isEmpty(), qPrintable(apt.join('\n')));
        if (!lineForRoot) {
            QVERIFY2(!run.said.contains(kForRoot), qPrintable(run.said));
            return;
        }
        InstallTree noSudo;
        QVERIFY(noSudo.make(dir.path() + "/nosudo", false));
        const QString expected = after(noSudo.run(QString(), Terminal::OwnTerminal).said, kForRoot);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(after(run.said, kForRoot), expected);
    }
};

QTEST_GUILESS_MAIN(TestInstallDeps)
#include "tst_installdeps.moc"
