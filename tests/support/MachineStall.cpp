#include "support/MachineStall.h"

#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace MachineStall {

namespace {

using std::chrono::milliseconds;

// How long the ticks are kept: longer than any one test function.
constexpr std::chrono::minutes kKept(15);
// How long a judgement waits for an overdue reference thread to wake. A
// starved one on a machine loaded many times over its cores waits in the run
// queue for some hundred milliseconds.
constexpr std::chrono::seconds kCatchUp(5);

qint64 cpuNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A decimal number of at most 18 digits at *at, which is moved past it.
bool number(const char *&at, qint64 *value)
{
    qint64 v = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (++digits > 18)
            return false;
        v = v * 10 + (*at - '0');
    }
    *value = v;
    return digits > 0;
}

// A thread's figures from its schedstat file (time on a processor, time
// waiting for one, slices); false where the file holds anything else.
bool readSchedstat(int fd, ThreadClock *clock)
{
    char buf[128];
    const ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0)
        return false;
    buf[n] = 0;
    const char *at = buf;
    qint64 ran = 0, waited = 0;
    if (!number(at, &ran) || *at++ != ' ' || !number(at, &waited))
        return false;
    *clock = ThreadClock{ran, waited};
    return true;
}

// The same; zeros where the kernel keeps none.
ThreadClock schedstat(int fd)
{
    ThreadClock c;
    return readSchedstat(fd, &c) ? c : ThreadClock{};
}

// A thread's id from its folder's name under /proc/<pid>/task.
bool threadId(const char *name, int *id)
{
    const char *at = name;
    qint64 v = 0;
    if (!number(at, &v) || *at != 0 || v <= 0 || v > INT32_MAX)
        return false;
    *id = int(v);
    return true;
}

// A watched thread at a reading: its figures, and whether it was runnable
// (running or waiting for a processor) just before they were read.
struct ThreadReading
{
    ThreadClock clock;
    bool runnable = true;
};

// Whether the thread whose stat file is open was runnable: unless the file
// says plainly that it was not.
bool runnable(int fd)
{
    char buf[512];
    const ssize_t n = fd >= 0 ? pread(fd, buf, sizeof buf - 1, 0) : -1;
    if (n <= 0)
        return true;
    buf[n] = 0;
    // The state follows the name, which is in parentheses and may hold any.
    const char *end = strrchr(buf, ')');
    return !end || end[1] != ' ' || end[2] == 'R' || end[2] == 0;
}

// The figures of every thread of the process whose /proc folder `dir` is
// open, by thread id; none once the process is gone (a folder opened for a
// process that ended shows nothing, even when its id is used again). Its
// state is read before its figures: one not runnable then was waiting for
// no processor, so a wait it ends after its figures were read began after.
std::map<int, ThreadReading> threadsOf(int dir)
{
    std::map<int, ThreadReading> threads;
    const int task = dir >= 0 ? openat(dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (task < 0)
        return threads;
    DIR *listing = fdopendir(task);
    if (!listing) {
        close(task);
        return threads;
    }
    while (const dirent *e = readdir(listing)) {
        int id = 0;
        if (!threadId(e->d_name, &id))
            continue;
        char path[32];
        snprintf(path, sizeof path, "%d/stat", id);
        const int stat = openat(dirfd(listing), path, O_RDONLY | O_CLOEXEC);
        ThreadReading r;
        r.runnable = runnable(stat);
        if (stat >= 0)
            close(stat);
        snprintf(path, sizeof path, "%d/schedstat", id);
        const int fd = openat(dirfd(listing), path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && readSchedstat(fd, &r.clock))
            threads[id] = r;
        if (fd >= 0)
            close(fd);
    }
    closedir(listing);
    return threads;
}

qint64 toMs(Clock::duration d)
{
    return std::chrono::duration_cast<milliseconds>(d).count();
}

qint64 toMs(qint64 ns)
{
    return ns / 1000000;
}

class Reference
{
public:
    Reference()
    {
        // Never joined: it sleeps until the process ends. A stretch is
        // judged from its first sleep on: it has begun on return.
        std::unique_lock<std::mutex> lock(m_lock);
        std::thread([this] { run(); }).detach();
        m_woke.wait(lock, [this] { return m_started; });
    }

    void watch(int thread)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Watched &w = m_watched[thread];
        if (w.users++ == 0) {
            char path[64];
            snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", thread);
            w.fd = open(path, O_RDONLY | O_CLOEXEC);
        }
    }

    void unwatch(int thread)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto w = m_watched.find(thread);
        if (w == m_watched.end() || --w->second.users > 0)
            return;
        if (w->second.fd >= 0)
            close(w->second.fd);
        m_watched.erase(w);
    }

    void watchProcess(pid_t process)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        WatchedProcess &p = m_processes[process];
        // A folder still open for an earlier process of that id that ended
        // shows nothing: the id now stands for another.
        if (p.dir >= 0 && faccessat(p.dir, "stat", F_OK, 0) != 0) {
            close(p.dir);
            p.dir = -1;
            p.read = false;
            p.last.clear();
        }
        if (p.dir < 0) {
            char path[32];
            snprintf(path, sizeof path, "/proc/%d", int(process));
            p.dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        ++p.users;
    }

    void unwatchProcess(pid_t process)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto p = m_processes.find(process);
        if (p == m_processes.end() || --p->second.users > 0)
            return;
        if (p->second.dir >= 0)
            close(p->second.dir);
        m_processes.erase(p);
    }

    Figures during(Clock::time_point from, Clock::time_point to, int thread)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Overdue at `to`: held, or starved. Its wake tells which.
        const auto overdue = [&] {
            return m_ticks.empty() || to - m_ticks.back().woke > kTick + milliseconds(kStallAfterMs);
        };
        if (overdue())
            m_woke.wait_for(lock, kCatchUp, [&] { return !overdue(); });
        static const std::deque<ThreadSample> none;
        const auto w = m_watched.find(thread);
        Figures f = figuresOf(m_ticks, w == m_watched.end() ? none : w->second.samples, from, to, m_readings);
        if (f.processCpuMs < 0 && !m_ticks.empty() && m_ticks.back().woke <= to) {
            // No wake since `to`: the processor time so far stands for it.
            const auto before =
                std::upper_bound(m_ticks.begin(), m_ticks.end(), from,
                                 [](Clock::time_point at, const Tick &t) { return at < t.woke; });
            if (before != m_ticks.begin())
                f.processCpuMs = toMs(cpuNs(CLOCK_PROCESS_CPUTIME_ID) - std::prev(before)->processCpuNs);
        }
        return f;
    }

private:
    struct Watched
    {
        int users = 0;
        int fd = -1;
        std::deque<ThreadSample> samples;
    };

    struct WatchedProcess
    {
        int users = 0;
        int dir = -1;      // its /proc folder
        bool read = false; // at the reading before
        std::map<int, ThreadReading> last;
    };

    // Reads the watched processes' threads (under the lock): what each did
    // since the reading before, every figure checked.
    void readProcesses()
    {
        const Clock::time_point began = Clock::now();
        ProcessesSample sample;
        sample.from = m_lastReading;
        bool readBefore = false;
        std::vector<std::pair<int, std::map<int, ThreadReading>>> now;
        for (auto &[process, p] : m_processes)
            now.emplace_back(process, threadsOf(p.dir));
        sample.to = Clock::now();
        const qint64 spanNs = (sample.to - sample.from).count();
        auto next = now.begin();
        for (auto &[process, p] : m_processes) {
            std::map<int, ThreadReading> &threads = (next++)->second;
            if (p.read) {
                readBefore = true;
                for (const auto &[thread, r] : threads) {
                    const ThreadClock &c = r.clock;
                    const auto before = p.last.find(thread);
                    const bool born = before == p.last.end();
                    const qint64 ranNs = born ? c.ranNs : c.ranNs - before->second.clock.ranNs;
                    const qint64 waitedNs = born ? c.waitedNs : c.waitedNs - before->second.clock.waitedNs;
                    // Neither goes back; no thread runs longer than the
                    // time between (a slice's accounting aside), nor does a
                    // new one both run and wait longer; a wait may have begun
                    // long before. Anything else is not taken.
                    const qint64 slackNs = 100000000;
                    if (ranNs < 0 || waitedNs < 0 || ranNs > spanNs + slackNs ||
                        ranNs > qint64(INT32_MAX) * 1000 || waitedNs > qint64(INT32_MAX) * 1000 ||
                        (born && ranNs + waitedNs > spanNs + slackNs))
                        continue;
                    if (ranNs > 0 || waitedNs > 0 || born)
                        sample.steps.push_back(ThreadStep{qint32(process), qint32(thread),
                                                          qint32(ranNs / 1000), qint32(waitedNs / 1000), born,
                                                          !born && !before->second.runnable});
                }
            }
            p.last = std::move(threads);
            p.read = true;
        }
        if (readBefore && !sample.steps.empty())
            m_readings.push_back(std::move(sample));
        while (!m_readings.empty() && sample.to - m_readings.front().to > kKept)
            m_readings.pop_front();
        m_lastReading = began;
    }

    void run()
    {
        const int own = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        // Kept here while a judgement holds the lock: the reference thread
        // never waits for a judging thread (which a busy machine may keep
        // off its processor), or that wait would look like a hold.
        std::vector<Tick> pending;
        // Each tick runs from the wake before: a stop of the process while
        // the thread notes a wake falls in the next one.
        Clock::time_point slept = Clock::now();
        qint64 waited = schedstat(own).waitedNs;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_started = true;
        }
        m_woke.notify_all();
        for (;;) {
            std::this_thread::sleep_for(kTick);
            const Clock::time_point woke = Clock::now();
            const qint64 waitedNow = schedstat(own).waitedNs;
            pending.push_back({slept, woke, waitedNow - waited, cpuNs(CLOCK_PROCESS_CPUTIME_ID)});
            slept = woke;
            waited = waitedNow;
            std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
            if (!lock.owns_lock())
                continue;
            m_ticks.insert(m_ticks.end(), pending.begin(), pending.end());
            pending.clear();
            while (!m_ticks.empty() && woke - m_ticks.front().woke > kKept)
                m_ticks.pop_front();
            for (auto &[thread, w] : m_watched) {
                w.samples.push_back({woke, schedstat(w.fd)});
                while (!w.samples.empty() && woke - w.samples.front().at > kKept)
                    w.samples.pop_front();
            }
            if (!m_processes.empty())
                readProcesses();
            lock.unlock();
            m_woke.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_woke;
    std::deque<Tick> m_ticks;
    std::map<int, Watched> m_watched;
    std::map<pid_t, WatchedProcess> m_processes;
    std::deque<ProcessesSample> m_readings;
    Clock::time_point m_lastReading;
    bool m_started = false;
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

int currentThread()
{
    return int(gettid());
}

void watch(int thread)
{
    reference().watch(thread);
}

void unwatch(int thread)
{
    reference().unwatch(thread);
}

void watchProcess(pid_t process)
{
    reference().watchProcess(process);
}

void unwatchProcess(pid_t process)
{
    reference().unwatchProcess(process);
}

Figures during(Clock::time_point from, Clock::time_point to, int thread)
{
    return reference().during(from, to, thread);
}

Figures figuresOf(const std::deque<Tick> &ticks, const std::deque<ThreadSample> &thread,
                  Clock::time_point from, Clock::time_point to, const std::deque<ProcessesSample> &processes)
{
    Figures f;
    Clock::duration stalled{0}, took{0}, asked{0};
    const auto wokeBefore = [](const Tick &t, Clock::time_point at) { return t.woke < at; };
    const auto first = std::lower_bound(ticks.begin(), ticks.end(), from, wokeBefore);
    for (auto it = first; it != ticks.end() && it->slept < to; ++it) {
        // What of the lateness the run queue does not account for: the
        // thread could not even queue.
        const Clock::duration late = it->woke - it->slept - kTick;
        const Clock::duration held = late - std::chrono::nanoseconds(it->queuedNs);
        if (held > milliseconds(kStallAfterMs)) {
            // The run-queue wait comes after the hold: woken as it ends.
            const Clock::time_point a = std::max(it->slept + kTick, from);
            const Clock::time_point b = std::min(it->slept + kTick + held, to);
            if (b > a) {
                Hold h{a, b, toMs(it->queuedNs)};
                // The thread's figures as the reference thread went to sleep
                // (at its wake before) and as it woke after the hold.
                const auto after =
                    std::lower_bound(thread.begin(), thread.end(), it->woke,
                                     [](const ThreadSample &s, Clock::time_point at) { return s.at < at; });
                if (after != thread.end() && after != thread.begin() && after->at == it->woke) {
                    h.sampled = true;
                    h.before = *std::prev(after);
                    h.after = h.settled = *after;
                    // Where it went on asleep: the first of its samples after
                    // which it mostly neither ran nor waited to.
                    for (auto s = after;
                         s != thread.end() && std::next(s) != thread.end() && std::next(s)->at <= to; ++s) {
                        const qint64 spanNs = (std::next(s)->at - s->at).count();
                        const qint64 busyNs = std::next(s)->clock.ranNs - s->clock.ranNs +
                                              std::next(s)->clock.waitedNs - s->clock.waitedNs;
                        if (busyNs < spanNs / 2) {
                            h.settled = *s;
                            break;
                        }
                    }
                }
                f.holds.push_back(h);
                stalled += b - a;
            }
        } else if (it->slept >= from && it->woke <= to) {
            took += it->woke - it->slept;
            asked += kTick;
        }
    }
    f.stalledMs = toMs(stalled);
    if (asked.count() > 0)
        f.slowdown = std::max(1.0, double(took.count()) / double(asked.count()));
    // The processor time between the last wake before the stretch and the
    // first after it.
    const auto end = std::lower_bound(first, ticks.end(), to, wokeBefore);
    if (first != ticks.begin() && end != ticks.end() && std::prev(first)->processCpuNs >= 0 &&
        end->processCpuNs >= 0)
        f.processCpuMs = toMs(end->processCpuNs - std::prev(first)->processCpuNs);

    // The watched processes' threads, between readings inside the stretch. A
    // wait counts where it ended, whenever it began: only once the thread was
    // seen to run inside the stretch, or not to be runnable at a reading
    // there (or was born there), did any wait it ends later begin there
    // too. Counted twice: throughout, and apart from the holds (the stretch
    // may take those off already), after which each thread must be seen
    // again.
    struct Seen
    {
        bool anchored = false;
        qint64 waitedUs = 0;
    };
    std::map<std::pair<qint32, qint32>, Seen> seen[2];
    qint64 ranUs = 0, mostUs[2] = {0, 0};
    const auto begins =
        std::lower_bound(processes.begin(), processes.end(), from,
                         [](const ProcessesSample &s, Clock::time_point at) { return s.from < at; });
    for (auto r = begins; r != processes.end() && r->to <= to; ++r) {
        const bool held = std::any_of(f.holds.begin(), f.holds.end(),
                                      [&](const Hold &h) { return h.from < r->to && r->from < h.to; });
        if (held) {
            for (auto &s : seen[1])
                s.second.anchored = false;
        }
        for (const ThreadStep &step : r->steps)
            ranUs += step.ranUs;
        for (int apart = 0; apart < 2; ++apart) {
            if (apart == 1 && held)
                continue;
            for (const ThreadStep &step : r->steps) {
                Seen &s = seen[apart][{step.process, step.thread}];
                if (s.anchored || step.born || step.notRunnableBefore) {
                    s.waitedUs += step.waitedUs;
                    mostUs[apart] = std::max(mostUs[apart], s.waitedUs);
                }
                if (step.ranUs > 0 || step.born || step.notRunnableBefore)
                    s.anchored = true;
            }
        }
    }
    f.othersCpuMs = ranUs / 1000;
    f.othersWaitedMs = mostUs[0] / 1000;
    f.othersWaitedApartMs = mostUs[1] / 1000;
    return f;
}

ThreadClock ThreadClock::now()
{
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    ThreadClock c = schedstat(fd);
    if (fd >= 0)
        close(fd);
    // The processor time to the moment (the statistics may be a slice behind).
    c.ranNs = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    return c;
}

Verdict judge(const QString &what, qint64 boundMs, Clock::time_point from, Clock::time_point to,
              qint64 measuredMs, Work work, const ThreadTimes &thread)
{
    return verdictOf(what, boundMs, to, measuredMs, work, thread,
                     during(from, to, thread.known ? thread.thread : 0));
}

Verdict verdictOf(const QString &what, qint64 boundMs, Clock::time_point to, qint64 measuredMs, Work work,
                  const ThreadTimes &thread, const Figures &machine, Sanitizer sanitizer)
{
    Verdict v;
    v.what = what;
    v.measuredMs = measuredMs;
    v.work = work;
    v.thread = thread;
    v.machine = machine;
    v.boundMs = boundMs;
    v.sanitizer = sanitizer;

    // A hold lengthened the stretch when the thread wanted to run as it
    // ended: after it the thread ran or waited for a processor, and slept (on
    // something the hold delayed) no longer than a scheduler's slices. One
    // that went on asleep ended when it would have: neither the hold nor the
    // wait for a processor that the hold's start and end woke it to are its.
    // Nor is a hold of the reference thread alone (its page faults, say)
    // one of a thread that ran or queued through it.
    const qint64 waitedMs = thread.waitedMs();
    qint64 laterMs = 0, spuriousMs = 0;
    for (auto h = machine.holds.rbegin(); h != machine.holds.rend(); ++h) {
        qint64 heldMs = toMs(h->to - h->from);
        bool lengthened = false;
        qint64 queuedMs = 0;
        if (thread.known && h->sampled) {
            const auto busy = [](const ThreadClock &a, const ThreadClock &b) {
                return toMs(b.ranNs - a.ranNs) + toMs(b.waitedNs - a.waitedNs);
            };
            heldMs = qMin(heldMs, toMs(h->after.at - h->before.at) - busy(h->before.clock, h->after.clock));
            if (heldMs <= kStallAfterMs)
                continue; // it ran or queued through it
            const qint64 afterMs = toMs(to - h->after.at) - laterMs;
            lengthened = afterMs - busy(h->after.clock, thread.to) <= kHoldLengthenedWithinMs;
            queuedMs = toMs(h->settled.clock.waitedNs - h->before.clock.waitedNs);
        } else {
            // Without its figures around the hold: what came after the
            // reference thread's wake, and its wait for a processor standing
            // for the one the hold's end cost every thread.
            queuedMs = thread.known ? qMin(h->queuedAfterMs, waitedMs) : h->queuedAfterMs;
            const qint64 afterMs = toMs(to - h->to) - laterMs - h->queuedAfterMs;
            const qint64 busyMs = thread.known ? thread.ranMs() + waitedMs - queuedMs : 0;
            lengthened = afterMs - busyMs <= kHoldLengthenedWithinMs;
        }
        if (lengthened)
            v.heldMs += heldMs;
        else
            spuriousMs += queuedMs;
        laterMs += heldMs;
    }
    // Through a hold of the whole process the thread neither ran nor waited
    // for a processor: whatever it did of either bounds what any hold of
    // the stretch can have taken, where the reference thread's wake came
    // without the thread's figures beside it.
    if (thread.known)
        v.heldMs = qMin(v.heldMs, qMax<qint64>(0, measuredMs - thread.ranMs() - waitedMs));
    // A thread that waits for work elsewhere may queue for a processor while
    // that work goes on (once it forked a process, say): only the waits of
    // one that does the work are sure to lengthen it.
    if (work == ThisThread)
        v.waitedMs = qMax<qint64>(0, waitedMs - spuriousMs);
    // The watched processes' waits are the machine's where the thread waits
    // for their work.
    // Where a hold is taken off, only their waits apart from the holds.
    if (work == Elsewhere)
        v.othersWaitedMs = qMin(v.heldMs > 0 ? machine.othersWaitedApartMs : machine.othersWaitedMs,
                                qMax<qint64>(0, measuredMs - v.heldMs - v.waitedMs));

    // A sanitizer slows processor work of its build, not sleeps or waits:
    // its cost applies to the share of the stretch that was such work.
    const qint64 ownMs = v.ownMs();
    v.processorMs = work == ThisThread && thread.known ? thread.ranMs() : machine.processCpuMs;
    if (work == Elsewhere && v.processorMs >= 0)
        v.processorMs += machine.othersCpuMs;
    if (v.processorMs >= 0)
        v.processorMs = qMin(v.processorMs, ownMs);
    if (sanitizer.slowdown > 1) {
        const double share = v.processorMs < 0 ? 1.0 : ownMs > 0 ? double(v.processorMs) / ownMs : 0.0;
        v.sanitizerScale = 1.0 / (1.0 - share + share / sanitizer.slowdown);
    }
    v.scale = std::min(machine.slowdown * v.sanitizerScale, kMostScale);
    v.allowedMs = qint64(double(boundMs) * v.scale);
    return v;
}

QString Verdict::message() const
{
    QString s = QStringLiteral("%1: %2 ms").arg(what).arg(measuredMs);
    QStringList off;
    if (waitedMs > 0)
        off << QStringLiteral("%1 ms waiting for a processor").arg(waitedMs);
    if (heldMs > 0)
        off << QStringLiteral("%1 ms in which the machine held the whole process").arg(heldMs);
    if (othersWaitedMs > 0)
        off << QStringLiteral("%1 ms in which a watched process's thread waited for a processor")
                   .arg(othersWaitedMs);
    if (!off.isEmpty())
        s +=
            QStringLiteral(", less %1: %2 ms of its own").arg(off.join(QStringLiteral(" and "))).arg(ownMs());
    if (machine.stalledMs > heldMs) {
        s += QStringLiteral("; the machine held the whole process for %1 ms of it, which did not lengthen it")
                 .arg(machine.stalledMs - heldMs);
        if (work == ThisThread && thread.waitedMs() > waitedMs)
            s += QStringLiteral(", nor did the %1 ms it woke to wait for a processor")
                     .arg(thread.waitedMs() - waitedMs);
    }
    if (processorMs >= 0 && work == ThisThread)
        s += QStringLiteral("; %1 ms on a processor").arg(processorMs);
    else if (processorMs >= 0 && machine.othersCpuMs > 0)
        s += QStringLiteral("; %1 ms of processor time, the watched processes' %2 ms of it")
                 .arg(processorMs)
                 .arg(qMin(machine.othersCpuMs, processorMs));
    else if (processorMs >= 0)
        s += QStringLiteral("; %1 ms of the process's processor time").arg(processorMs);
    s += QStringLiteral("; bound %1 ms").arg(boundMs);
    QStringList scaled;
    if (machine.slowdown > 1.005)
        scaled << QStringLiteral("x%1 for the machine's slowdown").arg(machine.slowdown, 0, 'f', 2);
    if (sanitizer.name)
        scaled << QStringLiteral("x%1 for %2 (x%3 on processor work)")
                      .arg(sanitizerScale, 0, 'f', 2)
                      .arg(QLatin1String(sanitizer.name))
                      .arg(sanitizer.slowdown);
    if (!scaled.isEmpty()) {
        s += QLatin1Char(' ') + scaled.join(QLatin1Char(' '));
        if (machine.slowdown * sanitizerScale > kMostScale)
            s += QStringLiteral(", at most x%1").arg(kMostScale, 0, 'f', 2);
        s += QStringLiteral(" = %1 ms").arg(allowedMs);
    }
    s += ok() ? QStringLiteral(": within it") : QStringLiteral(": over it, a stop of the code's own");
    return s;
}

} // namespace MachineStall
