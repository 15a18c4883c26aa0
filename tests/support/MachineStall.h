#pragma once
// Tells a stop of the code under test from a stop of the machine it runs on.
//
// A reference thread of the test's process sleeps in short ticks and notes
// when each wake comes. On a machine with processors to spare it wakes on
// time. On a busy one every wake comes a little late, and the ticks as a
// whole run slower than asked: that ratio is the machine's slowdown. When
// the machine holds the whole process (stopped, its virtual processors taken
// away, memory being reclaimed) a wake comes far too late: that stretch is
// the machine's stall. A block of the code under test (a GUI thread that
// stops, an engine in another process that hangs) delays neither, since the
// reference thread is not waiting for it.
//
// A bounded check takes the stall off what it measured and scales its bound
// by the slowdown (and by a sanitizer's known cost), never so far that a stop
// of twice the bound would pass: a 1 s block always fails a 500 ms bound. The
// verdict says every figure, so a reader tells a client's freeze from a slow
// machine without the log.

#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <chrono>

namespace MachineStall {

// How many times longer a sanitizer's build takes for the same work.
// ThreadSanitizer's own documentation gives 5x-15x; AddressSanitizer's about
// 2x, twice that here with UBSan and leak checks beside it.
#if defined(__SANITIZE_THREAD__)
#define QUORLIX_TEST_SANITIZER "ThreadSanitizer", 5
#elif defined(__SANITIZE_ADDRESS__)
#define QUORLIX_TEST_SANITIZER "AddressSanitizer", 4
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORLIX_TEST_SANITIZER "ThreadSanitizer", 5
#elif __has_feature(address_sanitizer)
#define QUORLIX_TEST_SANITIZER "AddressSanitizer", 4
#endif
#endif

struct Sanitizer
{
    const char *name;
    int slowdown;
};
#if defined(QUORLIX_TEST_SANITIZER)
constexpr Sanitizer kSanitizer{QUORLIX_TEST_SANITIZER};
#else
constexpr Sanitizer kSanitizer{nullptr, 1};
#endif

using Clock = std::chrono::steady_clock;

// A wake this much later than asked is a stall of the machine: a scheduler
// keeps a runnable thread of a merely busy machine waiting a few slices of a
// few milliseconds each, never this long.
constexpr qint64 kStallAfterMs = 250;
// The most a bound is scaled by the machine's slowdown: below twice it.
constexpr double kMostScale = 1.9;

// What the machine did in a stretch of time, as the reference thread saw it.
struct Figures
{
    qint64 stalledMs = 0;  // the machine held the whole process
    double slowdown = 1.0; // how much longer the other ticks took than asked (>= 1)
};

// Starts the reference thread (once per process; later calls do nothing).
// A stretch can only be judged from the reference thread's start on.
void start();

// The machine's figures for [from, to] (start() first).
Figures during(Clock::time_point from, Clock::time_point to);

// The verdict on one measured stretch against its bound.
struct Verdict
{
    QString what;          // "the GUI thread stopped", "cleared"
    qint64 measuredMs = 0; // wall time
    qint64 waitedMs = 0;   // of it, the measured thread's own wait for a processor
    Figures machine;
    qint64 boundMs = 0;   // as the test states it
    qint64 allowedMs = 0; // the bound scaled by the slowdown and the sanitizer
    qint64 ownMs() const { return qMax<qint64>(0, measuredMs - waitedMs - machine.stalledMs); }
    bool ok() const { return ownMs() <= allowedMs; }
    QString message() const;
};

// Judges measuredMs (and the measured thread's own run-queue wait in it, when
// the stretch is one thread's work) over [from, to] against boundMs.
Verdict judge(const QString &what, qint64 boundMs, Clock::time_point from, Clock::time_point to,
              qint64 measuredMs, qint64 waitedMs = 0);

// The calling thread's run-queue wait so far, in nanoseconds, from the
// kernel's scheduler statistics (0 where it keeps none).
qint64 waitedForCpuNs();

// A stretch of wall time from its construction (or restart) on.
//
//   const MachineStall::Stretch t(MachineStall::Stretch::ThisThread);
//   ...the work...
//   const MachineStall::Verdict v = t.judge("the stop", 100);
//   QVERIFY2(v.ok(), qPrintable(v.message()));
class Stretch
{
public:
    // ThisThread: the calling thread does the measured work itself, so its
    // own wait for a processor is the machine's too and is taken off.
    enum Work { Elsewhere, ThisThread };
    explicit Stretch(Work work = Elsewhere) : m_work(work)
    {
        start();
        restart();
    }
    void restart()
    {
        m_waitedAtStart = m_work == ThisThread ? waitedForCpuNs() : 0;
        m_from = Clock::now();
    }
    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_from).count();
    }
    Verdict judge(const QString &what, qint64 boundMs) const
    {
        const Clock::time_point to = Clock::now();
        const qint64 waited = m_work == ThisThread ? (waitedForCpuNs() - m_waitedAtStart) / 1000000 : 0;
        return MachineStall::judge(what, boundMs, m_from, to,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(to - m_from).count(),
                                   waited);
    }

private:
    Work m_work;
    qint64 m_waitedAtStart = 0;
    Clock::time_point m_from;
};

// The stops of the calling thread's event loop: a precise 10 ms timer ticks
// on it, and each gap between two ticks is judged as a stretch of the
// thread's own work against the bound.
class EventLoopGaps : public QObject
{
public:
    explicit EventLoopGaps(qint64 boundMs) : m_boundMs(boundMs)
    {
        start();
        m_worst.what = QStringLiteral("the event loop's longest stop");
        m_worst.boundMs = boundMs;
        m_worst.allowedMs = boundMs * kSanitizer.slowdown;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_lastWaited = waitedForCpuNs();
        m_last = Clock::now();
        m_timer.start();
    }
    // The gap that came nearest to its allowance, or went furthest past it.
    Verdict worst()
    {
        tick();
        return m_worst;
    }

private:
    void tick()
    {
        const Clock::time_point now = Clock::now();
        const qint64 waited = waitedForCpuNs();
        const Verdict v = judge(m_worst.what, m_boundMs, m_last, now,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count(),
                                (waited - m_lastWaited) / 1000000);
        if (v.ownMs() * m_worst.allowedMs > m_worst.ownMs() * v.allowedMs)
            m_worst = v;
        m_last = now;
        m_lastWaited = waited;
    }

    qint64 m_boundMs;
    QTimer m_timer;
    Clock::time_point m_last;
    qint64 m_lastWaited = 0;
    Verdict m_worst;
};

} // namespace MachineStall
