// A helper program run by a test as a child process (usually the test program
// itself started again in a helper role), its output in a log file the test
// reads back. A file, not a pipe: an engine writes a line per packet, and a
// pipe nobody drains while the test blocks in a transfer would stall it.
#pragma once

#include "support/WaitLimits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <thread>

class LoggedChild
{
public:
    ~LoggedChild()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kConditionWaitMs);
        }
    }

    // Starts `program` with `args` (this test program when `program` is
    // empty), its standard output and error merged into a new file
    // "<name>-<run>.log" under $QUORLIX_TEST_TMP (else /tmp).
    void launch(const QString &name, const QString &program, const QStringList &args)
    {
        static int runs = 0;
        m_log.clear();
        m_logPath = QString("%1/%2-%3.log")
                        .arg(qEnvironmentVariable("QUORLIX_TEST_TMP", "/tmp"), name, QString::number(++runs));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(m_logPath);
        process.start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program, args);
    }

    // Stops it as the client does; its exit code, -1 when it crashed.
    int stop()
    {
        process.terminate();
        process.waitForFinished(kConditionWaitMs);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    bool running() const { return process.state() != QProcess::NotRunning; }

    // Whether it has ended by now or ends within `timeoutMs`. (A wait above
    // may have seen it end already, and QProcess::waitForFinished answers
    // false for a process that has.)
    bool ended(int timeoutMs)
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    }

    // Whether the log holds `needle` by now (reading the file again).
    bool logged(const QString &needle)
    {
        QFile f(m_logPath);
        if (f.open(QIODevice::ReadOnly))
            m_log = f.readAll();
        return m_log.contains(needle.toUtf8());
    }

    // Waits until the log holds `needle`, at most `timeoutMs` and no longer
    // than the child runs.
    bool waitLogged(const QString &needle, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!logged(needle)) {
            if (process.state() == QProcess::NotRunning || std::chrono::steady_clock::now() > until)
                return logged(needle);
            // Waits a little and notes whether it ended (without an event
            // loop, nothing else would).
            process.waitForFinished(20);
        }
        return true;
    }

    // The log as last read.
    const char *log() const { return m_log.constData(); }

    QProcess process;

private:
    QString m_logPath;
    QByteArray m_log;
};
