// tools/uncalled-methods.py on a small tree (tests/tools/uncalled-fixture):
// each free function a header of its libraries declares comes out as called
// from the product, called only from tests, exported, or never called. What
// a compiler would take for a use must never come out as never called.

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestUncalledFunctions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString source = qEnvironmentVariable("QUORLIX_SOURCE_DIR");
        QProcess script;
        script.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                     {source + "/tools/uncalled-methods.py", "--root",
                      source + "/tests/tools/uncalled-fixture", "--free-functions", "--verbose"});
        QVERIFY(script.waitForFinished(60000));
        m_report = QString::fromUtf8(script.readAllStandardOutput());
        QVERIFY2(script.exitCode() == 0, qPrintable(script.readAllStandardError()));
    }

    void status_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("status");
        const auto row = [](const char *name, const char *function, const char *status) {
            QTest::newRow(name) << QString::fromLatin1(function) << QString::fromLatin1(status);
        };
        row("called from another file", "things::calledElsewhere", "called");
        row("handed on as a pointer", "things::handedOnAsPointer", "called");
        row("called in a macro's body", "things::calledInAMacro", "called");
        row("a template, called with its arguments", "things::templateCalled", "called");
        row("called only from tests", "things::calledOnlyByTests", "tests-only");
        row("exported for callers outside", "fixture_exported", "exported");
        row("defined, never called", "things::neverCalled", "uncalled");
        row("calls only itself", "things::callsOnlyItself", "uncalled");
        row("defined with its namespace's name", "things::definedQualified", "uncalled");
        row("inline in its header", "things::inlineNeverCalled", "uncalled");
        row("C linkage, not exported", "fixture_c_never_called", "uncalled");
        row("declared in a header that includes the other", "useThings", "uncalled");
    }
    void status()
    {
        QFETCH(QString, function);
        QFETCH(QString, status);
        // The verbose table, last: function, status, product and test
        // mentions, where.
        const QStringList lines =
            m_report.mid(m_report.lastIndexOf(QLatin1String("\nfunction "))).split('\n');
        const auto row = std::find_if(lines.begin(), lines.end(), [&](const QString &line) {
            return line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty) == function;
        });
        QVERIFY2(row != lines.end(), qPrintable(m_report));
        QCOMPARE(row->section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty), status);
    }

    void nothingElseIsDeclared()
    {
        // Macros, variables, class members and main are no free functions of
        // a library header.
        QVERIFY2(m_report.contains(QLatin1String("Free functions of the libraries' headers: 12 declared")),
                 qPrintable(m_report));
    }

private:
    QString m_report;
};

QTEST_GUILESS_MAIN(TestUncalledFunctions)
#include "tst_uncalledfunctions.moc"
