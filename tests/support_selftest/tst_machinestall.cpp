// The judgement every bounded check of the suite relies on: a stop of the
// code under test fails it however busy the machine is, while a stall of the
// machine itself is taken off.
#include "support/MachineStall.h"
#include "support/WaitLimits.h"

#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 kBoundMs = 500;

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

qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Threads that keep every processor this process may use busy, as a
// machine running far more than it has cores does.
class BusyThreads
{
public:
    explicit BusyThreads(bool on)
    {
        cpu_set_t allowed;
        const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
        for (int i = 0; on && i < 3 * cores; ++i) {
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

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

} // namespace

class TestMachineStall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { MachineStall::start(); }

    void aBlockOfTheGuiThreadFails_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("quiet machine") << false;
        QTest::newRow("every core busy several times over") << true;
    }
    void aBlockOfTheGuiThreadFails()
    {
        // The reference thread does not wait for the GUI thread: a block of
        // the GUI thread is no stall of the machine, and a busy machine
        // scales the bound by less than twice.
        QFETCH(bool, busy);
        const BusyThreads load(busy);
        MachineStall::EventLoopGaps gaps(kBoundMs);
        fromTheEventLoop([] { sleepMs(1000); });
        const MachineStall::Verdict v = gaps.worst();
        qInfo("%s", qPrintable(v.message()));
        QVERIFY2(!v.ok(), qPrintable(v.message()));
        QVERIFY2(v.ownMs() >= 900, qPrintable(v.message()));
        QVERIFY(v.message().contains(QLatin1String("over it, a stop of the code's own")));
    }

    void workSlowedByABusyMachinePasses()
    {
        // 300 ms of the GUI thread's own work on processors taken many times
        // over lasts far longer than the bound; its waits for a processor
        // are the machine's.
        const BusyThreads load(true);
        MachineStall::EventLoopGaps gaps(kBoundMs);
        fromTheEventLoop([] {
            const qint64 until = threadCpuMs() + 300;
            while (threadCpuMs() < until) {
            }
        });
        const MachineStall::Verdict v = gaps.worst();
        qInfo("%s", qPrintable(v.message()));
        QVERIFY2(v.ok(), qPrintable(v.message()));
    }

    void aStopOfTheWholeProcessPasses()
    {
        // A child stops this whole process for a second (as a machine that
        // takes its processors away does): the GUI thread's gap holds that
        // second, and so does the reference thread's late wake.
        MachineStall::EventLoopGaps gaps(kBoundMs);
        const MachineStall::Stretch stretch;
        pid_t child = -1;
        int status = -1;
        fromTheEventLoop([&child, &status] {
            const pid_t parent = getpid();
            child = fork();
            if (child == 0) {
                kill(parent, SIGSTOP);
                // The second counts once the stop took hold.
                const int stopped = stoppedWithin(parent, 5000);
                sleepMs(1000);
                kill(parent, SIGCONT);
                _exit(stopped ? 0 : 1);
            }
            // Stopped here until the child lets go.
            waitpid(child, &status, 0);
        });
        QVERIFY(child > 0);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the process was never stopped");
        const MachineStall::Verdict gap = gaps.worst();
        const MachineStall::Verdict whole = stretch.judge(QStringLiteral("the stretch"), kBoundMs);
        qInfo("%s", qPrintable(gap.message()));
        qInfo("%s", qPrintable(whole.message()));
        QVERIFY2(whole.measuredMs >= 1000, qPrintable(whole.message()));
        QVERIFY2(whole.machine.stalledMs >= 700, qPrintable(whole.message()));
        QVERIFY2(whole.ok(), qPrintable(whole.message()));
        QVERIFY2(gap.ok(), qPrintable(gap.message()));
        QVERIFY(whole.message().contains(QLatin1String("the machine held the whole process")));
    }

    void aBlockInAnotherProcessFails()
    {
        // An engine in a process of its own that blocks for a second: this
        // process waits for it, but the machine did not stall.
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

    void theSanitizerScalesTheBound()
    {
        const MachineStall::Verdict v = MachineStall::Stretch().judge(QStringLiteral("nothing"), kBoundMs);
        QVERIFY(v.allowedMs >= kBoundMs * MachineStall::kSanitizer.slowdown);
        QVERIFY(v.allowedMs < 2 * kBoundMs * MachineStall::kSanitizer.slowdown);
        if (MachineStall::kSanitizer.name)
            QVERIFY(v.message().contains(QLatin1String(MachineStall::kSanitizer.name)));
    }
};

QTEST_GUILESS_MAIN(TestMachineStall)
#include "tst_machinestall.moc"
