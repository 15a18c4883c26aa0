/*
 * Builds the xdg-open command for a web address and runs it through the process runner, turning
 * the run's end or the settle timer, whichever comes first, into one decided signal.
 */
#include "platform/LinkOpener.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <memory>

LinkOpener::LinkOpener(SystemTools::ProcessRunner *runner, int settleMs, QObject *parent)
    : QObject(parent), m_runner(runner), m_settleMs(settleMs)
{}

SystemTools::ToolCommand LinkOpener::command(const QUrl &url)
{
    SystemTools::ToolCommand command;
    command.kind = SystemTools::ToolKind::OpenLink;
    command.os = SystemTools::hostOs();
    command.program = QStringLiteral("xdg-open");
    command.userSession = true;
    const QString scheme = url.scheme().toLower();
    // Invalid, host-less and non-web addresses get a refusal, so nothing runs; the scheme is
    // compared lowercased.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        command.refusal = QStringLiteral("not a web address");
        return command;
    }
    // Starts with its scheme: never read as one of the opener's options.
    command.arguments = {url.toString(QUrl::FullyEncoded)};
    return command;
}

void LinkOpener::open(const QUrl &url, QObject *context, std::function<void()> notOpened)
{
    // What the log may show of the address: no query (it can carry a
    // sign-in's values), no user.
    const QString shown = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QPointer<QObject> receiver(context ? context : this);
    // Shared by the two handlers below: whichever runs first sets it and decides, the other
    // returns.
    auto done = std::make_shared<bool>(false);
    SystemTools::ToolJob *job = m_runner->start(command(url), this);
    connect(job, &SystemTools::ToolJob::finished, this,
            [this, url, shown, receiver, done, notOpened](const SystemTools::ToolResult &result) {
                if (*done)
                    return;
                *done = true;
                const bool opened = result.succeeded();
                if (!opened) {
                    qWarning().noquote()
                        << "[Links] the desktop's opener did not open" << shown << "-"
                        << SystemTools::statusName(result.status)
                        << (result.finished() ? QStringLiteral("exit %1").arg(result.exitCode)
                                              : result.errorText);
                }
                emit decided(url, opened);
                // receiver is a QPointer, null once context is destroyed, so notOpened is skipped
                // then; decided is still emitted.
                if (!opened && receiver && notOpened)
                    notOpened();
            });
    // The timer's context is the job, so it is cancelled if the job is destroyed; a job still
    // running at m_settleMs counts as opened, and its later finish is ignored through done.
    QTimer::singleShot(m_settleMs, job, [this, url, done] {
        if (*done)
            return;
        *done = true;
        emit decided(url, true);
    });
}
