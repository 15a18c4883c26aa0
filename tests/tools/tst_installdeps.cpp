// tools/install-deps.sh on a machine where packages are missing and the user
// has neither root nor sudo: it stops and prints the one line to run as root.
// That line is run here as printed, against a stand-in apt-get, to see what
// apt-get is handed.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestInstallDeps : public QObject
{
    Q_OBJECT

private slots:
    void lineForRootRunsApt()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // An ordinary user without sudo, on whose machine nothing is installed.
        QVERIFY(writeScript(bin.filePath("id"), "#!/bin/sh\necho 1000\n"));
        QVERIFY(writeScript(bin.filePath("dpkg-query"), "#!/bin/sh\nexit 1\n"));
        // What the script and the printed line need besides, and nothing more
        // (no sudo, no npm, no real apt-get).
        for (const char *tool : {"sed", "dirname"}) {
            const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
            QVERIFY2(!found.isEmpty(), tool);
            QVERIFY(QFile::link(found, bin.filePath(QLatin1String(tool))));
        }
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        QVERIFY(!bash.isEmpty());

        QProcess script;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), bin.path());
        env.insert(QStringLiteral("HOME"), bin.path());
        script.setProcessEnvironment(env);
        script.start(bash,
                     {qEnvironmentVariable("QUORLIX_SOURCE_DIR") + QStringLiteral("/tools/install-deps.sh")});
        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitCode(), 1);
        const QString said = QString::fromUtf8(script.readAllStandardError());
        const QString marker = QStringLiteral("as root run: ");
        const int at = said.indexOf(marker);
        QVERIFY2(at >= 0, qPrintable(said));
        const QString line = said.mid(at + marker.size()).trimmed();
        QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));

        // The line as root would run it: the install gets its questions
        // answered without a terminal dialogue.
        QTemporaryDir rootBin;
        QVERIFY(rootBin.isValid());
        const QString log = rootBin.filePath(QStringLiteral("apt.log"));
        QVERIFY(writeScript(rootBin.filePath("apt-get"),
                            "#!/bin/sh\necho \"frontend=${DEBIAN_FRONTEND:-} $1\" >>\"$APT_LOG\"\n"));
        QProcess asRoot;
        QProcessEnvironment rootEnv;
        rootEnv.insert(QStringLiteral("PATH"), rootBin.path());
        rootEnv.insert(QStringLiteral("APT_LOG"), log);
        asRoot.setProcessEnvironment(rootEnv);
        asRoot.start(bash, {QStringLiteral("-c"), line});
        QVERIFY(asRoot.waitForFinished(30000));
        QCOMPARE(asRoot.exitCode(), 0);
        QFile ran(log);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        const QStringList calls =
            QString::fromUtf8(ran.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(calls.size(), 2);
        QVERIFY2(calls.first().endsWith(QLatin1String(" update")), qPrintable(calls.first()));
        QCOMPARE(calls.last(), QStringLiteral("frontend=noninteractive install"));
    }
};

QTEST_GUILESS_MAIN(TestInstallDeps)
#include "tst_installdeps.moc"
