#pragma once
// Tells a stop of the code under test from a stop of the machine it runs on.
//
// A reference thread of the test's process sleeps in short ticks and notes
// when each wake comes and how much of its lateness it spent waiting in the
// run queue. On a machine with processors to spare it wakes on time. On a
// busy one every wake comes a little late, and the ticks as a whole run
// slower than asked: that ratio is the machine's slowdown. A starved wake
// (late, but runnable and waiting for a processor the whole time) is the
// same busy machine. When the machine holds the whole process (stopped, its
// virtual processors taken away) the thread cannot even queue: a wake far too
// late that the run queue does not account for is the machine's hold. A
// block of the code under test (a GUI thread that stops, an engine in another
// process that hangs) delays neither, since the reference thread is not
// waiting for it.
//
// A bounded check takes off its thread's own waits for a processor and what
// the machine's holds lengthened it by, and scales its bound by the
// machine's slowdown and, under a sanitizer, by that build's cost on the
// processor work done in the stretch (never on time the thread slept or was
// blocked): all together at most kMostScale, below twice. So in every build
// the repository's scripts make (tools/build.sh; tools/asan.sh; tools/tsan.sh
// with clang and with gcc), on a quiet or an overloaded machine, a 1 s block
// fails a 500 ms bound: a sleep, a second of the thread's own processor work,
// a block of a process the test waits for (watched or not, see below), or a
// sleep the machine held the process for part of. In a sanitizer's build, a
// stretch that was mostly processor work passes up to 950 ms of the thread's
// own time.
//
// A check that waits for work of other processes (an engine the test
// started, say) may have them watched (watchProcess()). The reference thread
// then reads their threads' scheduler figures at each wake too, and a stretch
// that waits elsewhere takes off their waits for a processor and counts their
// processor time as processor work a sanitizer slows (they are of the same
// build). Waits of several threads at the same time lengthen it only once, so
// what is taken off is the most one thread of theirs waited in the stretch,
// and only waits that began inside it (those a thread ends after it was seen
// to run there or not to be runnable at a reading there, or was born there),
// and apart from any hold the stretch takes off. A block
// of the watched processes (asleep, or stopped: a stopped process does not
// wait for a processor) neither waits nor runs, so it stays whole in what is
// judged, and a second of it fails a 500 ms bound in every build and at any
// load. A watched process that works but is starved of a processor passes a
// bound its work fits, where the reference thread wakes often enough to place
// its waits: on a machine loaded far past its cores a wait it cannot place
// inside the stretch is not taken off (the check may then fail; it never
// passes a block). Where one watched thread or process blocks while
// another works starved, the other's waits in that time are taken off as
// well: a check that must catch such a block watches only what blocks.
//
// A hold is taken off only where it lengthened the stretch: where the
// measured thread wanted to run when it ended. The reference thread notes
// the measured thread's scheduler figures at each wake, so a thread that went
// on asleep after a hold (a 1 s sleep with a stop of 400 ms inside it ends at
// 1 s anyway) shows, and nothing is taken off, nor the wait for a processor
// that the hold's start and end woke it to. Nor is more taken off than the
// measured thread neither ran nor waited for a processor in the stretch:
// through a hold of the whole process it does neither. A reference thread
// still waiting for a processor as a hold starts sees only the part after
// that wait: on a machine loaded far past its cores a hold may then be taken
// off short (never long).
//
// The verdict says every figure, so a reader tells a client's freeze from a
// slow machine without the log.

#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <deque>
#include <vector>

#include <sys/types.h>

namespace MachineStall {

// How many times longer a sanitizer's build takes for the same processor
// work. ThreadSanitizer's own documentation gives 5x-15x; AddressSanitizer's
// about 2x, twice that here with UBSan and leak checks beside it. A stretch
// never gets all of it (see kMostScale).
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

// The reference thread's sleep.
constexpr std::chrono::milliseconds kTick(10);
// A wake this much later than asked, beyond what the thread waited in the
// run queue, is a hold of the whole process: a timer of a running machine
// fires on time, and a woken thread waits for nothing but a processor.
constexpr qint64 kStallAfterMs = 100;
// A measured thread that slept no longer than this after a hold (it was
// waiting for something the hold delayed, a scheduler's slice behind) wanted
// to run when the hold ended: the hold lengthened its stretch.
constexpr qint64 kHoldLengthenedWithinMs = 100;
// The most a bound is scaled by, the machine's slowdown and a sanitizer's
// cost together: below twice, so that a stop of twice the bound fails even
// when it is all processor work.
constexpr double kMostScale = 1.9;

// One sleep of the reference thread.
struct Tick
{
    Clock::time_point slept;  // when it went to sleep for kTick
    Clock::time_point woke;   // when it ran again
    qint64 queuedNs = 0;      // of the time between, waiting in the run queue
    qint64 processCpuNs = -1; // the process's processor time at the wake
};

// A thread's scheduler figures so far, in nanoseconds.
struct ThreadClock
{
    qint64 ranNs = 0;    // on a processor
    qint64 waitedNs = 0; // runnable, waiting for one (0 where the kernel keeps no scheduler statistics)
    static ThreadClock now();
};

// A watched thread's figures at a wake of the reference thread.
struct ThreadSample
{
    Clock::time_point at;
    ThreadClock clock;
};

// A stretch in which the machine held the whole process.
struct Hold
{
    Clock::time_point from, to;
    // What the reference thread then waited for a processor: every thread of
    // the process lets go at once.
    qint64 queuedAfterMs = 0;
    // The measured thread's figures at the reference thread's wakes before
    // and after the hold, and at the first after which it slept again (or
    // after), where it was watched.
    bool sampled = false;
    ThreadSample before, after, settled;
};

// What one thread of a watched process did between two readings of the
// reference thread (in microseconds).
struct ThreadStep
{
    qint32 process = 0;
    qint32 thread = 0;
    qint32 ranUs = 0;               // on a processor
    qint32 waitedUs = 0;            // waits for a processor that ended in between (whenever they began)
    bool born = false;              // it was not there at the reading before: all it did is in between
    bool notRunnableBefore = false; // at the reading before: its waits here began in between
};

// A reading of the watched processes' threads: what they did since the
// reading before (the threads that did nothing left out).
struct ProcessesSample
{
    Clock::time_point from; // as the reading before began
    Clock::time_point to;   // as this one ended
    std::vector<ThreadStep> steps;
};

// What the machine did in a stretch of time, as the reference thread saw it.
struct Figures
{
    qint64 stalledMs = 0;     // the machine held the whole process (whether or not it lengthened a stop)
    std::vector<Hold> holds;  // those holds, cut to the stretch, in order
    double slowdown = 1.0;    // how much longer the other ticks took than asked (>= 1)
    qint64 processCpuMs = -1; // the processor time of the process's threads (-1: unknown)
    // The watched processes' threads, between the readings inside the
    // stretch: their processor time, and the most one of them waited for a
    // processor, only waits that began inside the stretch (and of those,
    // only waits apart from the holds).
    qint64 othersCpuMs = 0;
    qint64 othersWaitedMs = 0;
    qint64 othersWaitedApartMs = 0;
};

// Starts the reference thread (once per process; later calls do nothing).
// A stretch can only be judged from the reference thread's start on.
void start();

// The calling thread's id, for watch().
int currentThread();

// While a thread is watched (counted: each watch() needs its unwatch()), the
// reference thread notes its scheduler figures at each wake.
void watch(int thread);
void unwatch(int thread);

// While a process is watched (counted, as watch()), the reference thread
// reads its threads' scheduler figures at each wake (see the top). Watch a
// child before it can have been reaped: the watch holds on to the process
// itself, so a later process with the same id is not read for it (watching
// that id again then reads the new one).
void watchProcess(pid_t process);
void unwatchProcess(pid_t process);

// The machine's figures for [from, to] (start() first), with the figures of
// `thread` (when watched) around each hold. When the reference thread is
// overdue at `to`, waits (a few seconds at most) until it wakes: only its
// wake tells a hold from a starved thread.
Figures during(Clock::time_point from, Clock::time_point to, int thread = 0);

// The same out of ticks, samples of the thread given and readings of the
// watched processes (each in order).
Figures figuresOf(const std::deque<Tick> &ticks, const std::deque<ThreadSample> &thread,
                  Clock::time_point from, Clock::time_point to,
                  const std::deque<ProcessesSample> &processes = {});

// The measured thread's figures at the ends of a stretch, where known.
struct ThreadTimes
{
    bool known = false;
    int thread = 0; // its id where it is watched
    ThreadClock from, to;
    qint64 ranMs() const { return known ? (to.ranNs - from.ranNs) / 1000000 : -1; }
    qint64 waitedMs() const { return known ? (to.waitedNs - from.waitedNs) / 1000000 : 0; }
};

// Whether the measured thread does the work itself (its own waits for a
// processor are the machine's, and its own processor time is what a
// sanitizer slows) or waits for work done elsewhere (then the processor time
// of the whole process and of the watched processes stands for that work,
// and the watched processes' waits for a processor are the machine's: work
// in processes not watched gets neither).
enum Work { Elsewhere, ThisThread };

// The verdict on one measured stretch against its bound.
struct Verdict
{
    QString what;          // "the GUI thread stopped", "cleared"
    qint64 measuredMs = 0; // wall time
    Work work = Elsewhere;
    ThreadTimes thread; // the measured (or waiting) thread's
    Figures machine;
    qint64 waitedMs = 0;       // taken off: the thread's waits for a processor that lengthened the stretch
    qint64 heldMs = 0;         // taken off: what the machine's holds lengthened it by
    qint64 othersWaitedMs = 0; // taken off (Elsewhere): a watched thread's waits for a processor
    qint64 processorMs = -1;   // of its own time, processor work a sanitizer slows (-1: not known)
    Sanitizer sanitizer = kSanitizer;
    double sanitizerScale = 1.0;
    double scale = 1.0;   // all together, at most kMostScale
    qint64 boundMs = 0;   // as the test states it
    qint64 allowedMs = 0; // the bound scaled
    qint64 ownMs() const { return qMax<qint64>(0, measuredMs - waitedMs - heldMs - othersWaitedMs); }
    bool ok() const { return ownMs() <= allowedMs; }
    QString message() const;
};

// Judges measuredMs over [from, to] against boundMs. `thread`: the figures
// of the thread that did the work (ThisThread) or waited for it (Elsewhere),
// when known.
Verdict judge(const QString &what, qint64 boundMs, Clock::time_point from, Clock::time_point to,
              qint64 measuredMs, Work work = Elsewhere, const ThreadTimes &thread = {});

// The same on the machine's figures given, as if built with `sanitizer`.
Verdict verdictOf(const QString &what, qint64 boundMs, Clock::time_point to, qint64 measuredMs, Work work,
                  const ThreadTimes &thread, const Figures &machine, Sanitizer sanitizer = kSanitizer);

// A stretch of wall time from its construction (or restart) on, judged on
// the thread that constructed it.
//
//   const MachineStall::Stretch t(MachineStall::ThisThread);
//   ...the work...
//   const MachineStall::Verdict v = t.judge("the stop", 100);
//   QVERIFY2(v.ok(), qPrintable(v.message()));
class Stretch
{
public:
    // ThisThread: the calling thread does the measured work itself.
    // Elsewhere: it waits for work of other threads or processes.
    static constexpr Work Elsewhere = MachineStall::Elsewhere;
    static constexpr Work ThisThread = MachineStall::ThisThread;
    explicit Stretch(Work work = Elsewhere) : m_work(work), m_thread(currentThread())
    {
        start();
        watch(m_thread);
        restart();
    }
    ~Stretch() { unwatch(m_thread); }
    Stretch(const Stretch &) = delete;
    Stretch &operator=(const Stretch &) = delete;
    // The thread's figures are taken inside the stretch's ends: a wait for
    // a processor just outside it is not taken off it.
    void restart()
    {
        m_from = Clock::now();
        m_times = ThreadClock::now();
    }
    qint64 elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_from).count();
    }
    Verdict judge(const QString &what, qint64 boundMs) const
    {
        ThreadTimes times;
        if (currentThread() == m_thread)
            times = ThreadTimes{true, m_thread, m_times, ThreadClock::now()};
        const Clock::time_point to = Clock::now();
        return MachineStall::judge(what, boundMs, m_from, to,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(to - m_from).count(),
                                   m_work, times);
    }

private:
    Work m_work;
    int m_thread;
    ThreadClock m_times;
    Clock::time_point m_from;
};

// The stops of the calling thread's event loop: a precise 10 ms timer ticks
// on it, and each gap between two ticks is judged as a stretch of the
// thread's own work against the bound.
class EventLoopGaps : public QObject
{
public:
    explicit EventLoopGaps(qint64 boundMs) : m_boundMs(boundMs), m_thread(currentThread())
    {
        start();
        watch(m_thread);
        m_worst.what = QStringLiteral("the event loop's longest stop");
        m_worst.boundMs = boundMs;
        m_worst.allowedMs = boundMs;
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_last = Clock::now();
        m_lastTimes = ThreadClock::now();
        m_timer.start();
    }
    ~EventLoopGaps() override { unwatch(m_thread); }
    // The gap that came nearest to its allowance, or went furthest past it.
    Verdict worst()
    {
        tick();
        return m_worst;
    }

private:
    void tick()
    {
        const ThreadTimes times{true, m_thread, m_lastTimes, ThreadClock::now()};
        const Clock::time_point now = Clock::now();
        const Verdict v = judge(m_worst.what, m_boundMs, m_last, now,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count(),
                                ThisThread, times);
        if (m_gaps++ == 0 || v.ownMs() * m_worst.allowedMs > m_worst.ownMs() * v.allowedMs)
            m_worst = v;
        // The next gap starts once this one is judged: a wait for the
        // reference thread is the meter's, not the code's.
        m_last = Clock::now();
        m_lastTimes = ThreadClock::now();
    }

    qint64 m_boundMs;
    int m_thread;
    int m_gaps = 0;
    QTimer m_timer;
    Clock::time_point m_last;
    ThreadClock m_lastTimes;
    Verdict m_worst;
};

} // namespace MachineStall
