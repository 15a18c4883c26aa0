// The judgement every bounded check of the suite relies on: a stop of the
// code under test fails it however busy the machine is and in every build,
// while what a hold of the machine itself lengthened it by is taken off.
#include "support/MachineStall.h"
#include "support/WaitLimits.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kBoundMs = 500;

timespec after(const timespec &t, long ms)
{
    timespec r{t.tv_sec + ms / 1000, t.tv_nsec + (ms % 1000) * 1000000L};
    if (r.tv_nsec >= 1000000000L) {
        r.tv_sec += 1;
        r.tv_nsec -= 1000000000L;
    }
    return r;
}

timespec monotonicNow()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Sleeps until `until` on the monotonic clock, whatever stops the process in
// between (only calls a forked child of a threaded process may make).
void sleepUntil(const timespec &until)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

// Sleeps ms, however long a busy machine keeps the thread from starting the
// sleep.
void sleepMs(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

// Whether the process reaches the stopped state within ms (only calls a
// forked child of a threaded process may make).
bool stoppedWithin(pid_t pid, int ms)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    for (int waited = 0; waited < ms; waited += 5) {
        char buf[512];
        const int fd = open(path, O_RDONLY);
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
        if (fd >= 0)
            close(fd);
        if (n > 0) {
            buf[n] = 0;
            const char *end = strrchr(buf, ')');
            if (end && end[1] == ' ' && end[2] == 'T')
                return true;
        }
        sleepMs(5);
    }
    return false;
}

// When a child held this process: from the stop's start to its end.
struct Held
{
    timespec from{}, to{};
};

// A child of this process that stops the whole process for `forMs` (from
// once the stop took hold) at the time that comes on its pipe `go`, and
// writes to its pipe `told` when it held it, as it lets go. Its exit status
// says whether the stop took hold.
class Holder
{
public:
    explicit Holder(long forMs)
    {
        int go[2] = {-1, -1}, told[2] = {-1, -1};
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(told, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        const pid_t parent = getpid();
        m_child = fork();
        if (m_child == 0) {
            timespec at{};
            if (read(go[0], &at, sizeof at) != ssize_t(sizeof at))
                _exit(1);
            sleepUntil(at);
            Held held;
            held.from = monotonicNow();
            kill(parent, SIGSTOP);
            const int stopped = stoppedWithin(parent, 5000);
            sleepMs(forMs);
            held.to = monotonicNow();
            if (write(told[1], &held, sizeof held) != ssize_t(sizeof held))
                _exit(1);
            kill(parent, SIGCONT);
            _exit(stopped ? 0 : 1);
        }
        close(go[0]);
        close(told[1]);
        m_go = go[1];
        m_toldFd = told[0];
    }
    ~Holder()
    {
        close(m_go);
        close(m_toldFd);
        released();
    }
    // Stops this process at `at`.
    bool stopAt(const timespec &at) { return write(m_go, &at, sizeof at) == ssize_t(sizeof at); }
    // Whether it told when it held this process (without waiting).
    bool told()
    {
        m_heard = m_heard || read(m_toldFd, &m_held, sizeof m_held) == ssize_t(sizeof m_held);
        return m_heard;
    }
    // Waits until it told.
    bool waitTold()
    {
        const int flags = fcntl(m_toldFd, F_GETFL);
        fcntl(m_toldFd, F_SETFL, flags & ~O_NONBLOCK);
        const bool ok = told();
        fcntl(m_toldFd, F_SETFL, flags);
        return ok;
    }
    const Held &held() const { return m_held; }
    // Whether it ended, having held this process.
    bool released()
    {
        int status = -1;
        if (m_child > 0 && waitpid(m_child, &status, 0) == m_child)
            m_released = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        m_child = -1;
        return m_released;
    }

private:
    pid_t m_child = -1;
    int m_go = -1, m_toldFd = -1;
    bool m_heard = false, m_released = false;
    Held m_held;
};

MachineStall::Clock::time_point onTheClock(const timespec &t)
{
    return MachineStall::Clock::time_point(std::chrono::seconds(t.tv_sec) +
                                           std::chrono::nanoseconds(t.tv_nsec));
}

qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Processor work of the calling thread: ms of its own processor time.
void workMs(qint64 ms)
{
    const qint64 until = threadCpuMs() + ms;
    while (threadCpuMs() < until) {
    }
}

// Processes that keep every processor this process may use busy, eight
// loops to a core, as a machine running far more than it has cores does. A
// stop of this process leaves them running. One child starts them (so that
// this process is copied once, not once a loop) and ends them.
class BusyLoops
{
public:
    explicit BusyLoops(bool on)
    {
        cpu_set_t allowed;
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
        int stop[2], ready[2];
        if (!on || pipe2(stop, O_CLOEXEC) != 0)
            return;
        if (pipe2(ready, O_CLOEXEC) != 0) {
            close(stop[0]);
            close(stop[1]);
            return;
        }
        m_starter = fork();
        if (m_starter == 0) {
            close(stop[1]);
            close(ready[0]);
            pid_t loops[512];
            int started = 0;
            for (int i = 0; i < std::min(8 * cores, 512); ++i) {
                const pid_t loop = fork();
                if (loop == 0) {
                    volatile unsigned long turns = 0;
                    for (;;)
                        turns = turns + 1;
                }
                if (loop > 0)
                    loops[started++] = loop;
            }
            const char started1 = 1;
            if (write(ready[1], &started1, 1) != 1)
                started = -started;
            char end;
            while (read(stop[0], &end, 1) < 0 && errno == EINTR) {
            }
            for (int i = 0; i < std::abs(started); ++i)
                kill(loops[i], SIGKILL);
            for (int i = 0; i < std::abs(started); ++i)
                waitpid(loops[i], nullptr, 0);
            _exit(0);
        }
        close(stop[0]);
        close(ready[1]);
        m_stop = stop[1];
        char started;
        while (m_starter > 0 && read(ready[0], &started, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
    }
    ~BusyLoops()
    {
        if (m_stop >= 0)
            close(m_stop);
        if (m_starter > 0)
            waitpid(m_starter, nullptr, 0);
    }

private:
    pid_t m_starter = -1;
    int m_stop = -1;
};

// How a watched process the test waits for spends its time.
enum class Child { Asleep, StoppedWhileBusy };

// Runs fn once from the event loop and waits, turning the loop, until it ran.
void fromTheEventLoop(const std::function<void()> &fn)
{
    bool ran = false;
    QTimer::singleShot(20, [&] {
        fn();
        ran = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ran, kConditionWaitMs);
}

// How the GUI thread stops for a second.
enum class Block { Sleep, OwnWork, SleepThroughAHold };

// The machines a judgement must hold on.
void quietAndBusy(const char *what, int block)
{
    QTest::addRow("%s, quiet machine", what) << block << false;
    QTest::addRow("%s, 8 busy loops per core", what) << block << true;
}

using Times = QList<qint64>;

// The reference thread's ticks around a stretch of stretchMs from `at`: each
// sleep of 10 ms takes tickMs, but the one due at lateAtMs wakes lateMs late,
// queuedMs of that in the run queue. The process's processor time grows by
// processCpuMs over the stretch.
std::deque<MachineStall::Tick> ticksAround(MachineStall::Clock::time_point at, qint64 stretchMs,
                                           qint64 tickMs, qint64 lateAtMs, qint64 lateMs, qint64 queuedMs,
                                           qint64 processCpuMs)
{
    using std::chrono::milliseconds;
    const auto cpuAt = [&](MachineStall::Clock::time_point t) {
        const double done =
            std::clamp(double((t - at).count()) / double(milliseconds(stretchMs).count()), 0.0, 1.0);
        return qint64(done * double(processCpuMs) * 1e6);
    };
    std::deque<MachineStall::Tick> ticks;
    bool lateDone = lateMs == 0;
    for (auto slept = at - milliseconds(50); slept < at + milliseconds(stretchMs + 50);) {
        MachineStall::Tick t;
        t.slept = slept;
        t.woke = slept + milliseconds(tickMs);
        if (!lateDone && slept + MachineStall::kTick >= at + milliseconds(lateAtMs)) {
            t.woke = slept + MachineStall::kTick + milliseconds(lateMs);
            t.queuedNs = queuedMs * 1000000;
            lateDone = true;
        }
        t.processCpuNs = cpuAt(t.woke);
        ticks.push_back(t);
        slept = t.woke;
    }
    return ticks;
}

} // namespace

class TestMachineStall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { MachineStall::start(); }

    void aBlockOfTheGuiThreadFails_data()
    {
        QTest::addColumn<int>("block");
        QTest::addColumn<bool>("busy");
        quietAndBusy("asleep", int(Block::Sleep));
        quietAndBusy("its own processor work", int(Block::OwnWork));
        quietAndBusy("asleep, the whole process held for 400 ms of it", int(Block::SleepThroughAHold));
    }
    void aBlockOfTheGuiThreadFails()
    {
        // The reference thread does not wait for the GUI thread: a block of
        // the GUI thread is no stall of the machine, a busy machine scales
        // the bound by less than twice, and a sanitizer's cost on processor
        // work stays within that. A hold of the whole process inside a sleep
        // does not lengthen it: nothing is taken off.
        QFETCH(int, block);
        QFETCH(bool, busy);
        const BusyLoops load(busy);
        for (int attempt = 1;; ++attempt) {
            MachineStall::EventLoopGaps gaps(kBoundMs);
            bool held = true;
            fromTheEventLoop([block, &held] {
                switch (Block(block)) {
                case Block::Sleep:
                    sleepMs(1000);
                    break;
                case Block::OwnWork:
                    workMs(1000);
                    break;
                case Block::SleepThroughAHold: {
                    // A second at least, and on past the hold's end by 700 ms
                    // however late a busy machine lets the child end it.
                    Holder holder(400);
                    const timespec from = monotonicNow();
                    held = holder.stopAt(after(from, 50));
                    sleepUntil(after(from, 1000));
                    held = held && holder.waitTold();
                    if (held)
                        sleepUntil(after(holder.held().to, 700));
                    held = holder.released() && held;
                    break;
                }
                }
            });
            QVERIFY2(held, "the process was never stopped");
            const MachineStall::Verdict v = gaps.worst();
            qInfo("%s", qPrintable(v.message()));
            QVERIFY2(!v.ok(), qPrintable(v.message()));
            QVERIFY2(v.ownMs() >= 900, qPrintable(v.message()));
            QVERIFY(v.message().contains(QLatin1String("over it, a stop of the code's own")));
            // The hold shows only where the reference thread got a processor
            // to stop on before it ended; else it is the sleep of above.
            if (Block(block) != Block::SleepThroughAHold || v.machine.stalledMs >= 200)
                break;
            QVERIFY2(attempt < 3, qPrintable("the hold went unseen three times: " + v.message()));
        }
    }

    void aBlockInAnotherProcessFails_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("quiet machine") << false;
        QTest::newRow("8 busy loops per core") << true;
    }
    void aBlockInAnotherProcessFails()
    {
        // An engine in a process of its own that blocks for a second: this
        // process waits for it, but the machine did not stall.
        QFETCH(bool, busy);
        const BusyLoops load(busy);
        const MachineStall::Stretch stretch;
        const pid_t child = fork();
        if (child == 0) {
            sleepMs(1000);
            _exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        const MachineStall::Verdict v = stretch.judge(QStringLiteral("the engine's answer"), kBoundMs);
        qInfo("%s", qPrintable(v.message()));
        QVERIFY2(!v.ok(), qPrintable(v.message()));
        QVERIFY2(v.ownMs() >= 900, qPrintable(v.message()));
    }

    void aWatchedProcessIsJudgedOnItsOwnTime_data()
    {
        QTest::addColumn<int>("child");
        QTest::addColumn<bool>("busy");
        quietAndBusy("asleep a second", int(Child::Asleep));
        quietAndBusy("busy, stopped for a second", int(Child::StoppedWhileBusy));
    }
    void aWatchedProcessIsJudgedOnItsOwnTime()
    {
        // A process the test waits for, watched since it started: its waits
        // for a processor are taken off and its processor work gets a
        // sanitizer's allowance (judgesTheWatchedProcesses, on figures given:
        // a live starved process is judged there, for here the reference
        // thread of an overloaded machine reads too seldom to place its
        // waits). Its block (asleep, or stopped: a stopped process does not
        // queue) is neither, and a second of it fails, however busy the
        // process was before.
        QFETCH(int, child);
        QFETCH(bool, busy);
        const BusyLoops load(busy);
        int go[2] = {-1, -1}, worked[2] = {-1, -1};
        QVERIFY(pipe2(go, O_CLOEXEC) == 0 && pipe2(worked, O_CLOEXEC) == 0);
        const pid_t pid = fork();
        if (pid == 0) {
            char started = 0;
            while (read(go[0], &started, 1) < 0 && errno == EINTR) {
            }
            switch (Child(child)) {
            case Child::Asleep:
                sleepMs(1000);
                break;
            case Child::StoppedWhileBusy: {
                workMs(50);
                const char done = 1;
                if (write(worked[1], &done, 1) != 1)
                    _exit(1);
                for (;;)
                    workMs(1000);
            }
            }
            _exit(0);
        }
        QVERIFY(pid > 0);
        MachineStall::watchProcess(pid);
        close(go[0]);
        close(worked[1]);
        const MachineStall::Stretch stretch;
        const char started = 1;
        QCOMPARE(write(go[1], &started, 1), ssize_t(1));
        close(go[1]);
        int status = 0;
        if (Child(child) == Child::StoppedWhileBusy) {
            // Stopped once it worked, for a second from when the stop took
            // hold; then ended.
            char done = 0;
            while (read(worked[0], &done, 1) < 0 && errno == EINTR) {
            }
            QCOMPARE(kill(pid, SIGSTOP), 0);
            QCOMPARE(waitpid(pid, &status, WUNTRACED), pid);
            QVERIFY(WIFSTOPPED(status));
            sleepMs(1000);
            QCOMPARE(kill(pid, SIGKILL), 0);
        }
        close(worked[0]);
        QCOMPARE(waitpid(pid, &status, 0), pid);
        MachineStall::unwatchProcess(pid);
        const MachineStall::Verdict v = stretch.judge(QStringLiteral("the other process's answer"), kBoundMs);
        qInfo("%s", qPrintable(v.message()));
        // None of the second is taken off as the other process's.
        QVERIFY2(!v.ok(), qPrintable(v.message()));
        QVERIFY2(v.measuredMs - v.othersWaitedMs >= 1000, qPrintable(v.message()));
    }

    void workSlowedByTheMachinePasses_data()
    {
        QTest::addColumn<qint64>("workMs");
        QTest::addColumn<bool>("busy");
        // What a sanitizer's build takes for 300 ms of the ordinary build's
        // work, as far as the judgement allows for it.
        const qint64 sanitized = qint64(300 * std::min(2.5, double(MachineStall::kSanitizer.slowdown)));
        QTest::newRow("300 ms, 8 busy loops per core") << qint64(300) << true;
        QTest::newRow("a sanitizer's build's, quiet machine") << sanitized << false;
        QTest::newRow("a sanitizer's build's, 8 busy loops per core") << sanitized << true;
    }
    void workSlowedByTheMachinePasses()
    {
        // The GUI thread's own work on processors taken many times over
        // lasts far longer than the bound; its waits for a processor are the
        // machine's. A sanitizer's build does the same work slower.
        QFETCH(qint64, workMs);
        QFETCH(bool, busy);
        const BusyLoops load(busy);
        MachineStall::EventLoopGaps gaps(kBoundMs);
        fromTheEventLoop([workMs] { ::workMs(workMs); });
        const MachineStall::Verdict v = gaps.worst();
        qInfo("%s", qPrintable(v.message()));
        QVERIFY2(v.ok(), qPrintable(v.message()));
    }

    void aStopOfTheWholeProcessPasses_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("quiet machine") << false;
        QTest::newRow("8 busy loops per core") << true;
    }
    void aStopOfTheWholeProcessPasses()
    {
        // A child stops this whole process for a second (as a machine that
        // takes its processors away does) while the GUI thread's event loop
        // idles: the loop's gap holds that second, and so does the reference
        // thread's late wake (less what a busy machine kept it waiting for a
        // processor to stop on), and the loop runs on as the stop ends.
        // Far past its processors, the reference thread can still be queued
        // when the stop begins and see only part of it: the judgement then
        // takes off too little and fails a stretch it should pass, never the
        // other way. That is the one miss allowed here, so a stretch is
        // tried up to three times; a judgement that never takes the stop off
        // fails all three.
        QFETCH(bool, busy);
        const BusyLoops load(busy);
        QStringList misses;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QString miss;
            if (!wholeProcessStopAttempt(&miss))
                return;
            if (!miss.isEmpty())
                misses << miss;
            if (misses.size() == attempt)
                return; // passed
        }
        QFAIL(qPrintable(misses.join(QLatin1String("\n"))));
    }

private:
    // One stopped stretch. False when a check of the set-up itself failed
    // (already reported); `*miss` says how the judgement failed, empty
    // when it passed.
    bool wholeProcessStopAttempt(QString *miss)
    {
        Holder holder(1000);
        // From here on (the copy of this process made).
        MachineStall::EventLoopGaps gaps(kBoundMs);
        const MachineStall::ThreadClock waiting = MachineStall::ThreadClock::now();
        [&] { QVERIFY(holder.stopAt(monotonicNow())); }();
        if (QTest::currentTestFailed())
            return false;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(holder.told(), kConditionWaitMs); }();
        if (QTest::currentTestFailed())
            return false;
        const MachineStall::Verdict gap = gaps.worst();
        // The stretch from the stop on, as a check that waits for another
        // process judges it, with the waiting thread's figures from just
        // before the stop.
        const MachineStall::ThreadTimes times{true, MachineStall::currentThread(), waiting,
                                              MachineStall::ThreadClock::now()};
        const MachineStall::Clock::time_point from = onTheClock(holder.held().from);
        const MachineStall::Clock::time_point to = MachineStall::Clock::now();
        const MachineStall::Verdict whole =
            MachineStall::judge(QStringLiteral("the stretch"), kBoundMs, from, to,
                                std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(),
                                MachineStall::Elsewhere, times);
        [&] {
            QVERIFY2(holder.released(), "the process was never stopped");
            qInfo("%s", qPrintable(gap.message()));
            qInfo("%s", qPrintable(whole.message()));
            QVERIFY2(whole.measuredMs >= 1000, qPrintable(whole.message()));
        }();
        if (QTest::currentTestFailed())
            return false;
        if (whole.machine.stalledMs < 500 || !whole.ok() || !gap.ok() ||
            !whole.message().contains(QLatin1String("the machine held the whole process"))) {
            *miss = whole.message() + QLatin1String("; ") + gap.message();
        }
        return true;
    }

private slots:
    void judgesTheReferenceTicks_data()
    {
        QTest::addColumn<int>("work");
        QTest::addColumn<qint64>("stretchMs");
        QTest::addColumn<Times>("thread");  // ran, waited in the stretch; none: not known
        QTest::addColumn<Times>("samples"); // ran, waited at the reference's wakes before and after the hold
        QTest::addColumn<qint64>("processCpuMs");
        QTest::addColumn<qint64>("tickMs");
        QTest::addColumn<Times>("late"); // when, how late, of that queued
        QTest::addColumn<int>("sanitizerCost");
        QTest::addColumn<qint64>("ownMs");
        QTest::addColumn<bool>("ok");
        const int here = MachineStall::ThisThread, elsewhere = MachineStall::Elsewhere;
        const Times none, onTime;
        // A heavily loaded machine keeps the reference thread in the run
        // queue for 429 ms while the GUI thread sleeps a second.
        QTest::newRow("a starved reference thread is no hold")
            << here << qint64(1005) << Times{1, 4} << none << qint64(5) << qint64(10) << Times{300, 429, 427}
            << 1 << qint64(1001) << false;
        QTest::newRow("a hold the thread waited for")
            << here << qint64(1120) << Times{6, 95} << Times{1, 5, 3, 85} << qint64(8) << qint64(10)
            << Times{20, 1080, 80} << 1 << qint64(25) << true;
        // The stop and the release wake a sleeping thread only to queue for
        // a processor and sleep on.
        QTest::newRow("a hold inside a sleep")
            << here << qint64(1502) << Times{5, 350} << Times{1, 0, 3, 300} << qint64(5) << qint64(10)
            << Times{50, 550, 150} << 1 << qint64(1452) << false;
        QTest::newRow(
            "a hold inside a sleep, the release's wait for a processor after the reference thread's")
            << here << qint64(1100) << Times{5, 460} << Times{1, 0, 2, 150, 3, 420} << qint64(5) << qint64(20)
            << Times{50, 550, 150} << 1 << qint64(1060) << false;
        QTest::newRow("a late wake of the reference thread alone while the thread worked, under a sanitizer")
            << here << qint64(1000) << Times{990, 5} << Times{400, 2, 700, 3} << qint64(990) << qint64(10)
            << Times{400, 300, 0} << 4 << qint64(995) << false;
        QTest::newRow("a hold in the thread's own work")
            << here << qint64(1000) << Times{300, 20} << Times{100, 5, 100, 10} << qint64(300) << qint64(10)
            << Times{200, 605, 5} << 1 << qint64(380) << true;
        QTest::newRow("a hold inside a sleep, the thread not watched")
            << here << qint64(1010) << Times{5, 310} << none << qint64(5) << qint64(10)
            << Times{100, 700, 300} << 1 << qint64(1000) << false;
        QTest::newRow("a hold the thread waited for, not watched")
            << here << qint64(1430) << Times{5, 400} << none << qint64(5) << qint64(10)
            << Times{20, 1400, 400} << 1 << qint64(30) << true;
        QTest::newRow("a hold inside a block in another process")
            << elsewhere << qint64(1000) << none << none << qint64(3) << qint64(10) << Times{150, 602, 2} << 1
            << qint64(1000) << false;
        QTest::newRow("a hold the process waited for")
            << elsewhere << qint64(1030) << none << none << qint64(3) << qint64(10) << Times{20, 1002, 2} << 1
            << qint64(30) << true;
        // A busy machine scales the bound, below twice.
        QTest::newRow("a sleep of 900 ms on a machine three times slower")
            << here << qint64(900) << Times{1, 0} << none << qint64(1) << qint64(30) << onTime << 1
            << qint64(900) << true;
        QTest::newRow("a sleep of a second on a machine three times slower")
            << here << qint64(1000) << Times{1, 0} << none << qint64(1) << qint64(30) << onTime << 1
            << qint64(1000) << false;
        // A sanitizer's cost applies to processor work only, below twice.
        QTest::newRow("a second of processor work under a sanitizer")
            << here << qint64(1000) << Times{1000, 0} << none << qint64(1000) << qint64(10) << onTime << 4
            << qint64(1000) << false;
        QTest::newRow("900 ms of processor work under a sanitizer")
            << here << qint64(900) << Times{890, 0} << none << qint64(890) << qint64(10) << onTime << 4
            << qint64(900) << true;
        QTest::newRow("a sleep of 600 ms under a sanitizer")
            << here << qint64(600) << Times{5, 0} << none << qint64(600) << qint64(10) << onTime << 4
            << qint64(600) << false;
        QTest::newRow("a block in another process under a sanitizer")
            << elsewhere << qint64(1000) << none << none << qint64(20) << qint64(10) << onTime << 4
            << qint64(1000) << false;
        QTest::newRow("work of the process's threads under a sanitizer")
            << elsewhere << qint64(900) << none << none << qint64(1700) << qint64(10) << onTime << 5
            << qint64(900) << true;
    }
    void judgesTheReferenceTicks()
    {
        // The judgement itself on ticks given: a late wake the run queue
        // accounts for is a busy machine, a hold is taken off only where it
        // lengthened the stretch, and no scale reaches twice the bound.
        QFETCH(int, work);
        QFETCH(qint64, stretchMs);
        QFETCH(Times, thread);
        QFETCH(Times, samples);
        QFETCH(qint64, processCpuMs);
        QFETCH(qint64, tickMs);
        QFETCH(Times, late);
        QFETCH(int, sanitizerCost);
        QFETCH(qint64, ownMs);
        QFETCH(bool, ok);
        using namespace std::chrono;
        const MachineStall::Clock::time_point from{hours(1)};
        const MachineStall::Clock::time_point to = from + milliseconds(stretchMs);
        const std::deque<MachineStall::Tick> ticks =
            ticksAround(from, stretchMs, tickMs, late.value(0), late.value(1), late.value(2), processCpuMs);
        // The thread's figures at every wake: the first pair up to the hold,
        // the second from the wake that ends it on, the third (where given)
        // from the wake after that on.
        std::deque<MachineStall::ThreadSample> seen;
        int pair = 0;
        for (const MachineStall::Tick &t : ticks) {
            if (samples.isEmpty())
                break;
            if (pair > 0)
                pair = std::min(pair + 1, int(samples.size() / 2) - 1);
            else if (t.woke - t.slept - MachineStall::kTick > milliseconds(MachineStall::kStallAfterMs))
                pair = 1;
            seen.push_back(
                {t.woke, {samples.value(2 * pair) * 1000000, samples.value(2 * pair + 1) * 1000000}});
        }
        MachineStall::ThreadTimes times;
        if (!thread.isEmpty())
            times = {true, 0, {}, {thread.value(0) * 1000000, thread.value(1) * 1000000}};
        const MachineStall::Verdict v = MachineStall::verdictOf(
            QStringLiteral("the stop"), kBoundMs, to, stretchMs, MachineStall::Work(work), times,
            MachineStall::figuresOf(ticks, seen, from, to),
            MachineStall::Sanitizer{sanitizerCost > 1 ? "a sanitizer" : nullptr, sanitizerCost});
        qInfo("%s", qPrintable(v.message()));
        QCOMPARE(v.ownMs(), ownMs);
        QCOMPARE(v.ok(), ok);
        QVERIFY2(v.allowedMs < 2 * kBoundMs, qPrintable(v.message()));
        QVERIFY(v.message().endsWith(ok ? QLatin1String(": within it")
                                        : QLatin1String(": over it, a stop of the code's own")));
    }

    void judgesTheWatchedProcesses_data()
    {
        QTest::addColumn<qint64>("stretchMs");
        // Readings of one process's threads inside the stretch, the first
        // from its start: {at ms, thread, ran ms, waited ms, born (1), not
        // runnable at the reading before (1)}.
        QTest::addColumn<QList<Times>>("steps");
        QTest::addColumn<Times>("late"); // a wake of the reference thread: when, how late, of that queued
        QTest::addColumn<int>("sanitizerCost");
        QTest::addColumn<qint64>("othersWaitedMs");
        QTest::addColumn<qint64>("ownMs");
        QTest::addColumn<bool>("ok");
        const Times onTime;
        QTest::newRow("a starved thread's waits, once it ran in the stretch")
            << qint64(1300)
            << QList<Times>{{10, 1, 2, 300}, {400, 1, 100, 300}, {800, 1, 100, 300}, {1200, 1, 100, 300}}
            << onTime << 1 << qint64(900) << qint64(400) << true;
        QTest::newRow("two threads waiting at the same time count once")
            << qint64(1500)
            << QList<Times>{{10, 1, 2, 0}, {10, 2, 2, 0}, {700, 1, 100, 600}, {700, 2, 100, 650}} << onTime
            << 1 << qint64(650) << qint64(850) << false;
        QTest::newRow("a thread born in the stretch")
            << qint64(1200) << QList<Times>{{500, 3, 0, 0, 1}, {900, 3, 100, 380}} << onTime << 1
            << qint64(380) << qint64(820) << false;
        QTest::newRow("a thread not runnable at the reading before")
            << qint64(1000) << QList<Times>{{400, 1, 50, 300, 0, 1}, {800, 1, 50, 200}} << onTime << 1
            << qint64(500) << qint64(500) << true;
        QTest::newRow("a wait that began before the stretch")
            << qint64(1000) << QList<Times>{{20, 1, 5, 600}} << onTime << 1 << qint64(0) << qint64(1000)
            << false;
        QTest::newRow("waits across a hold that did not lengthen the stretch")
            << qint64(1500)
            << QList<Times>{{10, 1, 2, 0},
                            {700, 1, 50, 600},
                            {1100, 1, 50, 150},
                            {1150, 1, 50, 100},
                            {1400, 1, 50, 200}}
            << Times{400, 500, 0} << 1 << qint64(1050) << qint64(450) << true;
        QTest::newRow("waits across a hold taken off")
            << qint64(1500) << QList<Times>{{10, 1, 2, 0}, {900, 1, 100, 300}, {1200, 1, 50, 200}}
            << Times{1000, 450, 0} << 1 << qint64(300) << qint64(750) << false;
        // Their processor work is what a sanitizer slows.
        QTest::newRow("the watched processes' work under a sanitizer")
            << qint64(900) << QList<Times>{{10, 1, 2, 0}, {890, 1, 850, 0}} << onTime << 5 << qint64(0)
            << qint64(900) << true;
        QTest::newRow("a second of the watched processes' work under a sanitizer")
            << qint64(1000) << QList<Times>{{10, 1, 2, 0}, {990, 1, 980, 0}} << onTime << 5 << qint64(0)
            << qint64(1000) << false;
    }
    void judgesTheWatchedProcesses()
    {
        // What of the watched processes' waits is taken off a stretch that
        // waits for them: waits that began inside it, once however many
        // threads waited at the same time, none across a hold; and their
        // processor work gets a sanitizer's allowance, below twice.
        QFETCH(qint64, stretchMs);
        QFETCH(QList<Times>, steps);
        QFETCH(Times, late);
        QFETCH(int, sanitizerCost);
        QFETCH(qint64, othersWaitedMs);
        QFETCH(qint64, ownMs);
        QFETCH(bool, ok);
        using namespace std::chrono;
        const MachineStall::Clock::time_point from{hours(1)};
        const MachineStall::Clock::time_point to = from + milliseconds(stretchMs);
        const std::deque<MachineStall::Tick> ticks =
            ticksAround(from, stretchMs, 10, late.value(0), late.value(1), late.value(2), 2);
        std::deque<MachineStall::ProcessesSample> readings;
        for (const Times &step : steps) {
            const auto at = from + milliseconds(step.value(0));
            if (readings.empty() || readings.back().to != at)
                readings.push_back({readings.empty() ? from : readings.back().to, at, {}});
            readings.back().steps.push_back({7, qint32(step.value(1)), qint32(step.value(2) * 1000),
                                             qint32(step.value(3) * 1000), step.value(4) == 1,
                                             step.value(5) == 1});
        }
        const MachineStall::Figures figures = MachineStall::figuresOf(ticks, {}, from, to, readings);
        const MachineStall::Verdict v = MachineStall::verdictOf(
            QStringLiteral("the answer"), kBoundMs, to, stretchMs, MachineStall::Elsewhere, {}, figures,
            MachineStall::Sanitizer{sanitizerCost > 1 ? "a sanitizer" : nullptr, sanitizerCost});
        qInfo("%s", qPrintable(v.message()));
        QCOMPARE(v.othersWaitedMs, othersWaitedMs);
        QCOMPARE(v.ownMs(), ownMs);
        QCOMPARE(v.ok(), ok);
        QVERIFY2(v.allowedMs < 2 * kBoundMs, qPrintable(v.message()));
    }
};

QTEST_GUILESS_MAIN(TestMachineStall)
#include "tst_machinestall.moc"
