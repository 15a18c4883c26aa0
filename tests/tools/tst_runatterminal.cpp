// tools/run.sh at a terminal, for a client that lacks its capabilities: sudo
// asks for the password and grants them; a user sudo refuses is given the
// setcap line to run as root, as where sudo is absent, and the client still
// starts; Ctrl-C at the password prompt stops it there. Against stand-ins for sudo, setcap, the build and the
// client.

#include "SetUpScripts.h"

#include <QTemporaryDir>
#include <QTest>

using namespace SetUpScripts;

class TestRunAtTerminal : public QObject
{
    Q_OBJECT

private slots:
    void grantOrLineForRoot_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("typed"); // at the password prompt
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("starts");
        QTest::newRow("a sudoer") << "sudoer" << QByteArray() << true << true;
        QTest::newRow("not in the sudoers file") << "not-in-sudoers" << QByteArray() << false << true;
        QTest::newRow("sudo for other commands only") << "other-commands" << QByteArray() << false << true;
        // The user gives up: nothing more happens, the client included.
        QTest::newRow("Ctrl-C at the password prompt") << "ctrl-c" << kCtrlC << false << false;
    }
    void grantOrLineForRoot()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, typed);
        QFETCH(bool, granted);
        QFETCH(bool, starts);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RunTree t;
        QVERIFY(t.make(dir.path()));
        const Run run = SetUpScripts::run(t.tree + "/tools/run.sh", t.environment(mode),
                                          Terminal::OwnTerminal, kPasswordPrompt, typed);
        if (!typed.isEmpty())
            QVERIFY2(run.shown.contains(kPasswordPrompt), run.shown.constData());
        const QStringList ran = t.ran();
        const QString setcap = "setcap cap_net_admin,cap_net_raw+ep " + t.client;
        QCOMPARE(ran.contains(setcap), granted);
        if (!starts) {
            QVERIFY2(!ran.contains(QStringLiteral("client ")), qPrintable(ran.join('\n')));
            QVERIFY2(!run.said.contains(QStringLiteral("as root run: ")), qPrintable(run.said));
            QVERIFY2(run.exitCode == 130, qPrintable(QString("exit %1: %2").arg(run.exitCode).arg(run.said)));
            return;
        }
        QVERIFY2(run.exitCode == 0, qPrintable(run.said));
        QCOMPARE(ran.last(), QStringLiteral("client "));
        if (granted) {
            QVERIFY2(run.said.isEmpty(), qPrintable(run.said));
            return;
        }
        // The same line as where sudo is absent.
        QCOMPARE(after(run.said, QStringLiteral("as root run: ")), t.grant());
    }
};

QTEST_GUILESS_MAIN(TestRunAtTerminal)
#include "tst_runatterminal.moc"
