#include "support/MachineStall.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace MachineStall {

namespace {

using std::chrono::milliseconds;

// Short enough that a stall shows to a few milliseconds, long enough that the
// thread costs nothing a test would notice.
constexpr milliseconds kTick(10);
// How long the ticks are kept: longer than any one test function.
constexpr std::chrono::minutes kKept(15);

struct Tick
{
    Clock::time_point slept; // when the thread went to sleep
    Clock::time_point woke;  // when it ran again
};

class Reference
{
public:
    Reference()
    {
        m_sleeping = Clock::now();
        // Never joined: it sleeps until the process ends.
        std::thread([this] { run(); }).detach();
    }

    Figures during(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Figures f;
        Clock::duration stalled{0}, took{0}, asked{0};
        const auto late = [](const Tick &t) {
            return t.woke - t.slept - kTick > milliseconds(kStallAfterMs);
        };
        const auto overlap = [&](Clock::time_point a, Clock::time_point b) {
            return std::max(Clock::duration(0), std::min(b, to) - std::max(a, from));
        };
        auto it = std::lower_bound(m_ticks.begin(), m_ticks.end(), from,
                                   [](const Tick &t, Clock::time_point at) { return t.woke < at; });
        for (; it != m_ticks.end() && it->slept < to; ++it) {
            if (late(*it)) {
                stalled += overlap(it->slept + kTick, it->woke);
            } else if (it->slept >= from && it->woke <= to) {
                took += it->woke - it->slept;
                asked += kTick;
            }
        }
        // A stall still under way: the thread has not woken since (the
        // caller may well run before it once the machine lets go).
        const Clock::time_point due = m_sleeping + kTick;
        if (to - due > milliseconds(kStallAfterMs))
            stalled += overlap(due, to);
        f.stalledMs = std::chrono::duration_cast<milliseconds>(stalled).count();
        if (asked.count() > 0)
            f.slowdown = std::max(1.0, double(took.count()) / double(asked.count()));
        return f;
    }

private:
    void run()
    {
        for (;;) {
            Clock::time_point slept;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                slept = m_sleeping;
            }
            std::this_thread::sleep_for(kTick);
            const Clock::time_point woke = Clock::now();
            std::lock_guard<std::mutex> lock(m_lock);
            m_ticks.push_back({slept, woke});
            while (!m_ticks.empty() && woke - m_ticks.front().woke > kKept)
                m_ticks.pop_front();
            m_sleeping = Clock::now();
        }
    }

    std::mutex m_lock;
    std::deque<Tick> m_ticks;
    Clock::time_point m_sleeping;
};

Reference &reference()
{
    // Leaked on purpose: its thread runs to the end of the process.
    static Reference *const r = new Reference;
    return *r;
}

} // namespace

void start()
{
    reference();
}

Figures during(Clock::time_point from, Clock::time_point to)
{
    return reference().during(from, to);
}

Verdict judge(const QString &what, qint64 boundMs, Clock::time_point from, Clock::time_point to,
              qint64 measuredMs, qint64 waitedMs)
{
    Verdict v;
    v.what = what;
    v.measuredMs = measuredMs;
    v.waitedMs = waitedMs;
    v.machine = during(from, to);
    v.boundMs = boundMs;
    v.allowedMs = qint64(double(boundMs) * kSanitizer.slowdown * std::min(v.machine.slowdown, kMostScale));
    return v;
}

QString Verdict::message() const
{
    QString s = QStringLiteral("%1: %2 ms").arg(what).arg(measuredMs);
    QStringList off;
    if (waitedMs > 0)
        off << QStringLiteral("%1 ms waiting for a processor").arg(waitedMs);
    if (machine.stalledMs > 0)
        off << QStringLiteral("%1 ms in which the machine held the whole process").arg(machine.stalledMs);
    if (!off.isEmpty())
        s +=
            QStringLiteral(", less %1: %2 ms of its own").arg(off.join(QStringLiteral(" and "))).arg(ownMs());
    s += QStringLiteral("; bound %1 ms").arg(boundMs);
    QStringList scaled;
    if (machine.slowdown > 1.005)
        scaled << QStringLiteral("x%1 for the machine's slowdown")
                      .arg(std::min(machine.slowdown, kMostScale), 0, 'f', 2);
    if (kSanitizer.name)
        scaled << QStringLiteral("x%1 for %2").arg(kSanitizer.slowdown).arg(QLatin1String(kSanitizer.name));
    if (!scaled.isEmpty())
        s += QStringLiteral(" %1 = %2 ms").arg(scaled.join(QLatin1Char(' '))).arg(allowedMs);
    s += ok() ? QStringLiteral(": within it") : QStringLiteral(": over it, a stop of the code's own");
    return s;
}

qint64 waitedForCpuNs()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

} // namespace MachineStall
