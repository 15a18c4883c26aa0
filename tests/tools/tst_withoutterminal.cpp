// tools/run.sh and tools/install-deps.sh started without a terminal (from a
// desktop launcher): sudo cannot ask for a password there. The scripts try
// only a sudo that needs none and otherwise say what to run; run.sh still
// starts the client. They run here in a session of their own (no
// controlling terminal), against stand-ins for sudo, setcap, the build and
// the client.

#include "SetUpScripts.h"

#include <QTemporaryDir>
#include <QTest>

using namespace SetUpScripts;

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
        RunTree t;
        QVERIFY(t.make(dir.path()));
        const Run run = SetUpScripts::run(
            t.tree + "/tools/run.sh", t.environment(needsPassword ? "sudoer" : "nopassword"), Terminal::None);
        QVERIFY2(run.exitCode == 0, qPrintable(run.said));

        const QStringList ran = t.ran();
        // Only a sudo that cannot ask was tried, and the client started.
        for (const QString &call : ran) {
            if (call.startsWith(QLatin1String("sudo ")))
                QVERIFY2(call.startsWith(QLatin1String("sudo -n ")), qPrintable(call));
        }
        QCOMPARE(ran.last(), QStringLiteral("client "));
        const QString granted = "setcap cap_net_admin,cap_net_raw+ep " + t.client;
        if (needsPassword) {
            QVERIFY2(!ran.contains(granted), qPrintable(ran.join('\n')));
            // The exact command, on one line, to run in a terminal.
            QCOMPARE(after(run.said, QStringLiteral("in a terminal run: ")), "sudo " + t.grant());
        } else {
            QVERIFY2(ran.contains(granted), qPrintable(ran.join('\n')));
            QVERIFY2(run.said.isEmpty(), qPrintable(run.said));
        }
    }

    void installDepsSaysWhatToRun()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath("bin");
        const QString calls = dir.filePath("calls.log");
        QVERIFY(makeBin(bin));
        // Nothing is installed.
        QVERIFY(writeScript(bin + "/dpkg-query", "#!/bin/sh\nexit 1\n"));
        QVERIFY(writeScript(bin + "/apt-get", "#!/bin/sh\necho \"apt-get $*\" >>\"$CALLS\"\n"));

        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", dir.path());
        env.insert("CALLS", calls);
        env.insert("SUDO_MODE", "sudoer");
        const Run run = SetUpScripts::run(qEnvironmentVariable("QUORLIX_SOURCE_DIR") +
                                              QStringLiteral("/tools/install-deps.sh"),
                                          env, Terminal::None);
        QCOMPARE(run.exitCode, 1);
        const QString line = after(run.said, QStringLiteral("as root run: "));
        QVERIFY2(line.startsWith(QLatin1String("apt-get update && ")), qPrintable(run.said));
        const QStringList ran = readFile(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(ran, QStringList{QStringLiteral("sudo -n true")});
    }
};

QTEST_GUILESS_MAIN(TestWithoutTerminal)
#include "tst_withoutterminal.moc"
