/*
 * Runs the prepared tool commands in one of two ways: as a self-deleting job driven by QProcess
 * signals, or synchronously by blocking on the child in short waits. Both paths check a command in
 * the same order (refusal, then builtin, then PATH lookup) before any child is started. Both turn
 * what the child printed into a ToolResult through resultFromOutput, which joins the two streams
 * and applies the Linux rewrite. A kill, cancel or time limit is only recorded at first. Once the
 * child has ended, it replaces the status, so the output gathered up to then is still returned.
 */
#include "platform/ProcessRunner.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace SystemTools {

// Maps each status to its enumerator's spelling; a value outside the enumeration, such as a cast
// integer, falls through to "Unknown".
const char *statusName(ToolResult::Status status)
{
    switch (status) {
    case ToolResult::Status::Finished:
        return "Finished";
    case ToolResult::Status::Crashed:
        return "Crashed";
    case ToolResult::Status::TimedOut:
        return "TimedOut";
    case ToolResult::Status::Killed:
        return "Killed";
    case ToolResult::Status::FailedToStart:
        return "FailedToStart";
    case ToolResult::Status::NotFound:
        return "NotFound";
    case ToolResult::Status::Refused:
        return "Refused";
    }
    return "Unknown";
}

ProcessRunner::~ProcessRunner() = default;

// A function-local static, built on the first call and returned to every later call; C++ runs that
// first construction once even when callers race.
ProcessRunner *ProcessRunner::system()
{
    static SystemProcessRunner runner;
    return &runner;
}

namespace {

// Only status and error text are set; exit code and both outputs keep the ToolResult defaults.
ToolResult failure(ToolResult::Status status, const QString &why)
{
    ToolResult result;
    result.status = status;
    result.errorText = why;
    return result;
}

// Normal tool runs get the C-locale environment so the normalisers see untranslated wording. A
// user-session run keeps the caller's environment and has all three standard streams tied to the
// null device, so its result carries no output.
void prepare(QProcess *process, const ToolCommand &command)
{
    if (!command.userSession) {
        process->setProcessEnvironment(toolEnvironment());
        return;
    }
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
}

// A tool run as a QProcess child, driven by its signals.
class SystemToolJob : public ToolJob
{
public:
    SystemToolJob(const ToolCommand &command, QObject *parent) : ToolJob(parent), m_command(command)
    {
        // Started from the event loop so the caller has connected `finished`
        // before anything, even a failure to start, can be reported.
        QTimer::singleShot(0, this, [this] { begin(); });
    }

    // Disconnecting first keeps the process's handlers from calling into this half-destroyed job
    // while the child is killed; the wait is capped at 500 ms, so destruction blocks no longer
    // than that.
    ~SystemToolJob() override
    {
        if (m_process) {
            m_process->disconnect(this);
            if (m_process->state() != QProcess::NotRunning) {
                m_process->kill();
                m_process->waitForFinished(500);
            }
        }
    }

    // Only the first kill or time limit counts: once m_endReason has left Finished, or the job has
    // reported, further calls do nothing.
    void kill() override
    {
        if (m_done || m_endReason != ToolResult::Status::Finished)
            return;
        m_endReason = ToolResult::Status::Killed;
        // A running child is killed and its `finished` handler then puts Killed in place of its
        // own outcome. Otherwise, if begin has run, a Killed report is posted for the next
        // event-loop turn; if another report gets there first, the m_done guard in finish turns
        // this one into nothing.
        if (m_process && m_process->state() != QProcess::NotRunning)
            m_process->kill(); // `finished` of the process reports it
        else if (m_started)
            QTimer::singleShot(0, this, [this] { finish(failure(ToolResult::Status::Killed, "killed")); });
        // Not started yet: begin() sees the kill.
    }

    // True from construction, even before begin has run, until finish reports.
    bool isRunning() const override { return !m_done; }

private:
    // The kill check comes first so a kill requested before the first event-loop turn wins over
    // everything; a refused, builtin or unfound command never creates a QProcess, and each early
    // exit reports through finish in this same turn.
    void begin()
    {
        m_started = true;
        if (m_endReason == ToolResult::Status::Killed) {
            finish(failure(ToolResult::Status::Killed, QStringLiteral("killed before start")));
            return;
        }
        if (!m_command.isValid()) {
            finish(failure(ToolResult::Status::Refused, m_command.refusal));
            return;
        }
        if (m_command.builtin) {
            // The builtin table is read synchronously here, on the thread running the event loop.
            finish(SystemProcessRunner::runBuiltin(m_command));
            return;
        }
        const QString path = findTool(m_command.program);
        if (path.isEmpty()) {
            finish(failure(ToolResult::Status::NotFound,
                           m_command.program + QStringLiteral(" not found on PATH")));
            return;
        }
        m_process = new QProcess(this);
        prepare(m_process, m_command);
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Other errors (a crash, a kill) are followed by `finished`.
            if (error == QProcess::FailedToStart)
                finish(failure(ToolResult::Status::FailedToStart, m_process->errorString()));
        });
        // The real exit code and both streams are read even for a killed or timed-out child, so
        // its partial output still reaches the caller; only status and error text are replaced.
        connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
            ToolResult result = SystemProcessRunner::resultFromOutput(
                m_command, exitCode, m_process->readAllStandardOutput(), m_process->readAllStandardError());
            if (m_endReason != ToolResult::Status::Finished) {
                result.status = m_endReason;
                result.errorText = m_endReason == ToolResult::Status::TimedOut
                                       ? QStringLiteral("time limit passed")
                                       : QStringLiteral("killed");
            } else if (exitStatus == QProcess::CrashExit) {
                result.status = ToolResult::Status::Crashed;
                result.errorText = QStringLiteral("crashed");
            }
            finish(result);
        });
        // A timeoutMs of 0 or below creates no timer, so the child runs until it ends or is
        // killed; the timer starts before the child, so the limit also covers start-up.
        if (m_command.timeoutMs > 0) {
            m_timer = new QTimer(this);
            m_timer->setSingleShot(true);
            connect(m_timer, &QTimer::timeout, this, [this] {
                // Same guard as kill: a limit reached after a kill, or after the report, changes
                // nothing; TimedOut itself is applied by the `finished` handler once the child
                // ends.
                if (m_done || m_endReason != ToolResult::Status::Finished)
                    return;
                m_endReason = ToolResult::Status::TimedOut;
                if (m_process->state() != QProcess::NotRunning)
                    m_process->kill();
            });
            m_timer->start(m_command.timeoutMs);
        }
        // ReadOnly opens no write channel, so nothing is ever written to the child.
        m_process->start(path, m_command.arguments, QIODevice::ReadOnly);
    }

    // Reports at most once. The timer is stopped so it cannot fire afterwards, and the job deletes
    // itself on a later event-loop turn, so a caller must not use its pointer after `finished`;
    // the QProcess and QTimer are its children and go with it.
    void finish(const ToolResult &result)
    {
        if (m_done)
            return;
        m_done = true;
        if (m_timer)
            m_timer->stop();
        emit finished(result);
        deleteLater();
    }

    ToolCommand m_command;
    // Guarded pointers read as null once their object is deleted; both stay null for builtin,
    // refused and unfound commands.
    QPointer<QProcess> m_process;
    QPointer<QTimer> m_timer;
    // Finished here means no kill or time limit was requested; any other value is the status that
    // overrides the child's own outcome.
    ToolResult::Status m_endReason = ToolResult::Status::Finished;
    // Set when begin runs; kill uses it to tell a job still waiting for its first event-loop turn
    // from one that has begun.
    bool m_started = false;
    bool m_done = false;
};

} // namespace

// The job starts on the next event-loop turn and deletes itself after reporting; deleting `parent`
// first destroys it and kills its child.
ToolJob *SystemProcessRunner::start(const ToolCommand &command, QObject *parent)
{
    return new SystemToolJob(command, parent);
}

// Standard error follows standard output, with a newline inserted when the output does not end in
// one: out "a" and err "b" give "a\nb". The rewrite is chosen by the command's os, not the
// build's, and the raw bytes are kept beside it unchanged.
ToolResult SystemProcessRunner::resultFromOutput(const ToolCommand &command, int exitCode,
                                                 const QByteArray &out, const QByteArray &err)
{
    ToolResult result;
    result.status = ToolResult::Status::Finished;
    result.exitCode = exitCode;
    result.rawStdout = out;
    result.rawStderr = err;
    QString text = QString::fromLocal8Bit(out);
    if (!err.isEmpty()) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QString::fromLocal8Bit(err);
    }
    result.output = command.os == HostOs::Linux ? normalizeOutput(command.kind, text) : text;
    return result;
}

// Only the ARP listing has a builtin. Its table is read in one call of at most 4 MiB (4 × 1024 ×
// 1024 bytes), and once the file opens the result always reports exit code 0.
ToolResult SystemProcessRunner::runBuiltin(const ToolCommand &command)
{
    if (command.kind != ToolKind::Arp)
        return failure(ToolResult::Status::FailedToStart, QStringLiteral("no builtin for this tool"));
    QFile table(command.tablePath);
    if (!table.open(QIODevice::ReadOnly))
        return failure(ToolResult::Status::FailedToStart, table.errorString());
    const QByteArray bytes = table.read(4 * 1024 * 1024);
    ToolResult result;
    result.status = ToolResult::Status::Finished;
    result.exitCode = 0;
    result.rawStdout = bytes;
    // What the console gateway has seen belongs to the host's listing too.
    result.output = renderArpTable(QString::fromLocal8Bit(bytes), ArpInterfaceLookup(), gatewayNeighbours());
    return result;
}

// Blocking counterpart of start: the calling thread waits until the child ends, the cancel flag is
// set or the limit passes; a null cancel means no cancel.
ToolResult SystemProcessRunner::run(const ToolCommand &command, const std::atomic<bool> *cancel)
{
    if (!command.isValid())
        return failure(ToolResult::Status::Refused, command.refusal);
    if (command.builtin)
        return runBuiltin(command);
    const QString path = findTool(command.program);
    if (path.isEmpty())
        return failure(ToolResult::Status::NotFound, command.program + QStringLiteral(" not found on PATH"));

    QProcess process;
    prepare(&process, command);
    process.start(path, command.arguments, QIODevice::ReadOnly);
    // A child not running after 5 s is killed and given at most 500 ms more before FailedToStart
    // is returned with the error text read before the kill.
    if (!process.waitForStarted(5000)) {
        const QString why = process.errorString();
        process.kill();
        process.waitForFinished(500);
        return failure(ToolResult::Status::FailedToStart, why);
    }
    QDeadlineTimer deadline =
        command.timeoutMs > 0 ? QDeadlineTimer(command.timeoutMs) : QDeadlineTimer::Forever;
    ToolResult::Status endReason = ToolResult::Status::Finished;
    // Short slices so a cancel or the time limit is noticed promptly.
    while (process.state() != QProcess::NotRunning) {
        if (cancel && cancel->load()) {
            endReason = ToolResult::Status::Killed;
            break;
        }
        if (deadline.hasExpired()) {
            endReason = ToolResult::Status::TimedOut;
            break;
        }
        const qint64 left = deadline.remainingTime(); // -1 when there is no limit
        // Each wait lasts 1 to 50 ms: 120 ms left waits 50, 3 left waits 3, 0 left waits 1;
        // without a limit remainingTime is -1 and 50 is used.
        process.waitForFinished(left < 0 ? 50 : int(std::min<qint64>(std::max<qint64>(left, 1), 50)));
    }
    // The killed child gets up to 1 s to end so its exit code and buffered output can still be
    // read below.
    if (endReason != ToolResult::Status::Finished) {
        process.kill();
        process.waitForFinished(1000);
    }
    ToolResult result = resultFromOutput(command, process.exitCode(), process.readAllStandardOutput(),
                                         process.readAllStandardError());
    // Unlike the asynchronous job, which says "killed", a cancel here is reported as "cancelled".
    if (endReason != ToolResult::Status::Finished) {
        result.status = endReason;
        result.errorText = endReason == ToolResult::Status::TimedOut ? QStringLiteral("time limit passed")
                                                                     : QStringLiteral("cancelled");
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.status = ToolResult::Status::Crashed;
        result.errorText = QStringLiteral("crashed");
    }
    return result;
}

} // namespace SystemTools
