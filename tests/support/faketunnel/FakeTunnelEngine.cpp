/*
 * Stands in for the tunnel engine in tests. api() hands out a table of plain functions; each one
 * records its call by name, keeps the last config bytes and the run's working directory, or
 * returns traffic counters that the test sets in controls(). The run function blocks until a stop
 * call sets the stop flag, unless the test asked it to fail at startup or to ignore stops.
 * record() counts runs entered and returned, stops, configs and resets. reset() returns controls,
 * record and logs to zero between tests.
 */
#include "FakeTunnelEngine.h"

#include "support/FreshCopy.h"

#include <QDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace FakeTunnelEngine {

namespace {

// Guards g_calls, g_config and g_cwd, which the engine thread writes and the test thread reads.
std::mutex g_mutex;
QStringList g_calls;
QByteArray g_config;
QString g_cwd;
// Set by fakeStop and cleared when a run begins. It is atomic so that reset() and the loop
// condition can read it without g_runMutex.
std::atomic<bool> g_stopFlag{false};
// Wakes a run for a stop; a run that ignores stops looks again now and then
// for the test letting it end.
std::mutex g_runMutex;
std::condition_variable g_runWake;

void note(const char *what)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls << QString::fromLatin1(what);
}

int fakeMain()
{
    note("main");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_cwd = QDir::currentPath();
    }
    record().mainThread = QThread::currentThread();
    ++record().mainsEntered;
    if (controls().failStartup.load()) {
        ++record().mainsReturned;
        return 1;
    }
    if (controls().startupMs.load() > 0)
        QThread::msleep(controls().startupMs.load());
    g_stopFlag.store(false); // as the real engine does when its run begins
    {
        // Asleep while it runs, as the real engine is between packets: a
        // window held connected on this engine costs the process nothing here.
        std::unique_lock<std::mutex> lock(g_runMutex);
        // Waits in 20 ms slices, so clearing ignoreStops ends the run within about 20 ms even
        // though nothing notifies for it.
        while (!g_stopFlag.load() || controls().ignoreStops.load())
            g_runWake.wait_for(lock, std::chrono::milliseconds(20));
    }
    ++record().mainsReturned;
    return 0;
}

void fakeStop()
{
    note("stop");
    ++record().stops;
    {
        std::lock_guard<std::mutex> lock(g_runMutex);
        // Storing under g_runMutex means the run loop cannot test the flag and then begin waiting
        // between this store and the notify, so the wake is not lost.
        g_stopFlag.store(true);
    }
    g_runWake.notify_all();
}

void fakeSetConfig(const TunnelRuntimeConfig *config)
{
    note("config");
    ++record().configs;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Keeps the raw bytes of the whole struct, sizeof(TunnelRuntimeConfig) of them, so
    // lastConfig() lets a test compare fields byte for byte.
    g_config = QByteArray(reinterpret_cast<const char *>(config), sizeof(TunnelRuntimeConfig));
}

void fakeSetMtu(int mtu)
{
    note("mtu");
    record().lastMtuSafe = mtu;
}

void fakeReset()
{
    note("reset");
    ++record().resets;
}

uint64_t fakeBytesSent()
{
    return controls().bytesSent.load();
}
uint64_t fakeBytesReceived()
{
    return controls().bytesReceived.load();
}
uint64_t fakeTxSent()
{
    return controls().txSent.load();
}
uint64_t fakeTxAcked()
{
    return controls().txAcked.load();
}
uint64_t fakeTxLost()
{
    return controls().txLost.load();
}

} // namespace

Controls &controls()
{
    static Controls c;
    return c;
}

Record &record()
{
    static Record r;
    return r;
}

void reset()
{
    Controls &c = controls();
    c.startupMs = 0;
    c.failStartup = false;
    c.ignoreStops = false;
    c.bytesSent = c.bytesReceived = c.txSent = c.txAcked = c.txLost = 0;
    Record &r = record();
    // A zero lastMtuSafe stands for "no MTU set" until fakeSetMtu runs again.
    r.mainsEntered = r.mainsReturned = r.stops = r.configs = r.resets = r.lastMtuSafe = 0;
    r.mainThread = nullptr;
    g_stopFlag = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_config.clear();
    g_cwd.clear();
}

TunnelEngineApi api()
{
    return {fakeMain,      fakeStop,          fakeSetConfig, fakeSetMtu,  fakeReset,
            fakeBytesSent, fakeBytesReceived, fakeTxSent,    fakeTxAcked, fakeTxLost};
}

QStringList calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return freshCopy(g_calls);
}

QByteArray lastConfig()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_config;
}

QString mainWorkingDirectory()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_cwd;
}

} // namespace FakeTunnelEngine
