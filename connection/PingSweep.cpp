/*
 * Runs a relay ping sweep. start() asks the service for the relay list and pings up to
 * kMaxConcurrent relays at once through the process runner. It writes each relay's mean reply time
 * to a JSON results file. A timed progress animation runs alongside. finished is emitted once:
 * after both the animation and the pings are done, or at once when the list cannot be read. A
 * generation counter, raised by each start(), turns callbacks from an earlier sweep into no-ops.
 */
#include "connection/PingSweep.h"

#include "connection/PingOutput.h"

#include "platform/ProcessRunner.h"
#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"
#include "storage/StoredFile.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <memory>

PingSweep::PingSweep(ServiceClient *client, SystemTools::ProcessRunner *runner, const QString &resultsPath,
                     const PingSweepIntervals &intervals, QObject *parent)
    : QObject(parent), m_client(client), m_runner(runner), m_path(resultsPath), m_intervals(intervals)
{
    m_tickTimer.setParent(this);
    connect(&m_tickTimer, &QTimer::timeout, this, &PingSweep::tick);
}

int PingSweep::meanReplyTime(const QString &output)
{
    return replyTimeMean(output);
}

int PingSweep::pingFromResult(const SystemTools::ToolResult &result)
{
    // A tool that got no reply at all exits non-zero; only a clean exit is read.
    if (!result.succeeded())
        return -1;
    // -1 marks the relay as unmeasured. It is also what meanReplyTime gives when the output has no
    // reply lines.
    return meanReplyTime(result.output);
}

void PingSweep::start()
{
    // Raising the generation first makes every pending reply, timer and job callback of the
    // previous sweep return early. The started signal emitted below also kills that sweep's
    // still-running jobs, through the connection made in pingOne.
    ++m_generation;
    m_tickTimer.stop();
    m_active = true;
    m_total = 0;
    m_ticks = 0;
    m_results.clear();
    m_ip.clear();
    m_name.clear();
    m_queue.clear();
    m_running = 0;
    m_remaining = 0;
    m_animationDone = m_pingsDone = m_finishedEmitted = false;
    emit started();
    emit progress(0, 0, 0);

    const quint64 generation = m_generation;
    QPointer<PingSweep> self(this);
    if (m_client) {
        // The reply may arrive after this object is gone, so it is reached through a QPointer.
        m_client->send(ServiceApi::Endpoint::ServersSync, [self, generation](const ServiceApi::Reply &reply) {
            if (self)
                self->onList(generation, reply.ok(), reply.document());
        });
    } else {
        // Deferred to the event loop, so a sweep without a client still finishes after start() has
        // returned and never from inside it.
        QTimer::singleShot(0, this, [this, generation] { onList(generation, false, QJsonDocument()); });
    }
    // If no relay total is set by fallbackMs, the animation runs against kFallbackTotal so
    // progress still moves. When the list arrived empty, m_total is still 0 here, so this
    // animation is also what lets such a sweep finish.
    QTimer::singleShot(m_intervals.fallbackMs, this, [this, generation] { applyFallback(generation); });
}

void PingSweep::onList(quint64 generation, bool ok, const QJsonDocument &doc)
{
    if (generation != m_generation || !m_active)
        return;
    const QJsonValue servers = doc.isObject() ? doc.object().value(QStringLiteral("servers")) : QJsonValue();
    if (!ok || !servers.isArray()) {
        // Nothing can be measured; whoever waits on the sweep hears at once
        // instead of after an animation that leads nowhere.
        end();
        return;
    }
    // Each relay costs a ping: a list over the bound is cut, not swept.
    ReplyBounds::Report report;
    const QJsonArray list = ReplyBounds::bound(servers.toArray(), ReplyBounds::relayRules(), &report);
    if (report.any())
        qWarning().noquote() << "[PingSweep] relay list over its bounds:"
                             << report.summary(QStringLiteral("relays"));
    m_total = int(list.size());
    emit progress(0, m_total, 0);
    // A fallback animation already running is restarted from tick 0 against the real total.
    startAnimation();
    buildQueue(list);
}

void PingSweep::applyFallback(quint64 generation)
{
    if (generation != m_generation || !m_active || m_total != 0)
        return;
    m_total = kFallbackTotal;
    emit progress(0, m_total, 0);
    startAnimation();
}

void PingSweep::startAnimation()
{
    // A zero total starts no animation, so finishIfDone keeps waiting until applyFallback sets a
    // total.
    if (m_total <= 0)
        return;
    m_ticks = 0;
    m_animationDone = false;
    m_tickTimer.start(m_intervals.tickMs);
    emit animationStarted();
}

void PingSweep::tick()
{
    ++m_ticks;
    // Multiplying before dividing keeps small totals from truncating to 0. Halfway through the
    // steps, current is half of m_total.
    const int current = qMin(m_total * m_ticks / kAnimationSteps, m_total);
    const int percent = qMin(m_ticks * 100 / kAnimationSteps, 100);
    emit progress(current, m_total, percent);
    if (m_ticks < kAnimationSteps)
        return;
    m_tickTimer.stop();
    emit progress(m_total, m_total, 100);
    m_animationDone = true;
    const quint64 generation = m_generation;
    // The short pause lets the full bar show before finished. A newer sweep cancels the pending
    // finish through the generation check.
    QTimer::singleShot(m_intervals.finishDelayMs, this, [this, generation] {
        if (generation == m_generation)
            finishIfDone();
    });
}

void PingSweep::buildQueue(const QJsonArray &servers)
{
    for (const QJsonValue &value : servers) {
        if (!value.isObject())
            continue;
        const QJsonObject relay = value.toObject();
        const QString status = relay.value(QStringLiteral("status")).toString().trimmed().toLower();
        // A relay with no status counts as active. Any other status skips it.
        if (!status.isEmpty() && status != QLatin1String("active"))
            continue;
        const QString id = relay.value(QStringLiteral("id")).toString().trimmed();
        const QString ip = relay.value(QStringLiteral("ip_address")).toString().trimmed();
        if (id.isEmpty() || ip.isEmpty())
            continue;
        // A relay listed twice is measured once.
        if (!m_ip.contains(id))
            m_queue << id;
        // For a relay listed twice, the later entry's address and name win, but it is queued only
        // once.
        m_ip.insert(id, ip);
        m_name.insert(id, relay.value(QStringLiteral("name")).toString().trimmed());
    }
    m_remaining = int(m_queue.size());
    if (m_remaining > 0) {
        dispatch();
        return;
    }
    // With no relays to ping, nothing is written, so the previous results file stays in place.
    m_pingsDone = true;
    finishIfDone();
}

void PingSweep::dispatch()
{
    while (m_running < kMaxConcurrent && !m_queue.isEmpty()) {
        const QString id = m_queue.takeFirst();
        const QString ip = m_ip.value(id);
        // Checked here, before any run, so the relay still counts toward m_remaining and ends with
        // -1.
        if (!SystemTools::isIpv4Literal(ip)) {
            // Never handed to the tool, where it could read as an option or a name.
            m_results.insert(id, -1);
            m_remaining = qMax(0, m_remaining - 1);
            continue;
        }
        ++m_running;
        pingOne(id, ip);
    }
    // Reached when the IPv4 check took the last entries, since no run is left to call record().
    // The m_pingsDone check keeps the results from being saved twice.
    if (m_remaining == 0 && m_running == 0 && !m_pingsDone) {
        saveResults();
        m_pingsDone = true;
        finishIfDone();
    }
}

void PingSweep::pingOne(const QString &id, const QString &ip)
{
    SystemTools::ToolJob *job = m_runner ? m_runner->start(SystemTools::sweepPingCommand(ip), this) : nullptr;
    if (!job) {
        // Deferred rather than recorded here, so record() and its dispatch() do not run inside the
        // dispatch loop that called pingOne.
        QTimer::singleShot(0, this, [this, id, generation = m_generation] {
            if (generation == m_generation)
                record(id, -1);
        });
        return;
    }
    auto handled = std::make_shared<bool>(false);
    const quint64 generation = m_generation;
    connect(job, &SystemTools::ToolJob::finished, this,
            [this, handled, generation, id](const SystemTools::ToolResult &result) {
                // A run reports once; a second report, or one from an earlier
                // analysis, must not count against this one.
                if (*handled)
                    return;
                *handled = true;
                if (generation == m_generation)
                    record(id, pingFromResult(result));
            });
    // A later start() kills this job. Its result is then dropped by the generation check.
    connect(this, &PingSweep::started, job, &SystemTools::ToolJob::kill);
    QPointer<SystemTools::ToolJob> guard(job);
    // The timer has the job as its context and checks the guard, so it does nothing once the job
    // is gone or has ended.
    QTimer::singleShot(m_intervals.killMs, job, [guard] {
        if (guard && guard->isRunning())
            guard->kill();
    });
}

void PingSweep::record(const QString &id, int ping)
{
    // Every relay gets exactly one entry, -1 when it could not be measured.
    m_results.insert(id, ping);
    m_running = qMax(0, m_running - 1);
    m_remaining = qMax(0, m_remaining - 1);
    if (m_remaining > 0) {
        dispatch();
        return;
    }
    // Only the last outstanding result reaches this point, so the file is written once per sweep
    // with every relay's result.
    saveResults();
    m_pingsDone = true;
    finishIfDone();
}

void PingSweep::saveResults() const
{
    // The layout written here is {"updated_at", "servers": {id: {ping, ip, name}}}. parsePingJson
    // and RouteCache::updatedAt read it back.
    QJsonObject servers;
    for (auto it = m_results.cbegin(); it != m_results.cend(); ++it) {
        QJsonObject entry;
        entry.insert(QStringLiteral("ping"), it.value());
        if (m_ip.contains(it.key()))
            entry.insert(QStringLiteral("ip"), m_ip.value(it.key()));
        if (m_name.contains(it.key()))
            entry.insert(QStringLiteral("name"), m_name.value(it.key()));
        servers.insert(it.key(), entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("updated_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    root.insert(QStringLiteral("servers"), servers);

    // Readers never see half a file: it is written beside and renamed into place.
    QString error;
    if (!StoredFile::replaceWhole(m_path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                  StoredFile::WriteOptions(), &error))
        qWarning().noquote() << QStringLiteral("[PingSweep] could not write %1: %2").arg(m_path, error);
}

void PingSweep::finishIfDone()
{
    if (m_finishedEmitted || !m_animationDone || !m_pingsDone)
        return;
    end();
}

void PingSweep::end()
{
    // end() can also come straight from onList without any animation. The flag makes a second call
    // do nothing.
    if (m_finishedEmitted)
        return;
    m_finishedEmitted = true;
    m_active = false;
    m_tickTimer.stop();
    emit finished();
}
