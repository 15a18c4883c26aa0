// tools/run.sh at a terminal, for a client that lacks its capabilities: sudo
// asks for the password and grants them; a user sudo refuses is given the
// setcap line to run as root, as where sudo is absent, and the client still
// starts. Against stand-ins for sudo, setcap, the build and the client.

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
        QTest::addColumn<bool>("granted");
        QTest::newRow("a sudoer") << "sudoer" << true;
        QTest::newRow("not in the sudoers file") << "not-in-sudoers" << false;
        QTest::newRow("sudo for other commands only") << "other-commands" << false;
    }
    void grantOrLineForRoot()
    {
        QFETCH(QString, mode);
        QFETCH(bool, granted);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RunTree t;
        QVERIFY(t.make(dir.path()));
        const Run run =
            SetUpScripts::run(t.tree + "/tools/run.sh", t.environment(mode), Terminal::OwnTerminal);
        QVERIFY2(run.exitCode == 0, qPrintable(run.said));
        const QStringList ran = t.ran();
        QCOMPARE(ran.last(), QStringLiteral("client "));
        const QString setcap = "setcap cap_net_admin,cap_net_raw+ep " + t.client;
        QCOMPARE(ran.contains(setcap), granted);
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
