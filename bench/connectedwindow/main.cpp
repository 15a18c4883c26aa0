// What the client's window costs its GUI thread while it is held still: the
// connection page with a game connected, against the signed-in home page at
// rest and an empty styled window of the same size, in one run.
//
//   quorlix_bench_connectedwindow [seconds] [rounds] [case...]
//   quorlix_bench_connectedwindow --hold CASE [seconds]
//
// The first form runs every case (or those named) once per round, each in a
// process of its own (started by this one with a throw-away home and data
// folder), the order turned by one each round, and prints per case the
// median of the GUI thread's CPU time per second of wall time (a share of
// one core) with its ratios to the empty window and to the home page. The
// second form holds one case for the given time and prints its figures; run
// it under `perf record` or valgrind to see where its time goes.
//
// Each figure is the CPU time of the GUI thread alone
// (CLOCK_THREAD_CPUTIME_ID, read on that thread before and after the hold),
// so other threads and other processes on a shared machine do not count;
// the whole process's CPU time and the children's (the live ping) are
// printed beside it. A hold begins after the case has settled for two
// seconds.
//
// Cases:
//   empty       the empty frameless 1440x810 window, the client's fonts and
//               style sheet (the start-up benchmark's baseline window)
//   home        the client's window, the sign-in page put aside, the home page
//               shown: its hardware card reads this machine
//   connected   the same window after a game was opened and "Tap to connect"
//               pressed: the connect flow runs on the fake tunnel engine with
//               scripted MTU and DNS checks and reaches "Disconnect"; the
//               live ping is the system's ping of the relay (127.0.0.11)
//   landing     the same window, the Network button pressed with no game
//               connected: the Connections landing with its running stroke
//   connected-minimised   connected, then the window minimised
//   connected-home        connected, then the Home button pressed
// and, to split the connected page's cost by elimination:
//   connected-nopulse     the ring's pulse animation stopped
//   connected-noglow      the glow's animation stopped (the glow stays on)
//   connected-noping      the live ping stopped
//   connected-still       all three stopped
//
// Needs a display: the offscreen platform (as the tests run) or X (under
// `xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb ...`).
// With QUORLIX_BENCH_PAINTS=1 a hold also prints, per widget, how many paint
// events it got per second and how many pixels they covered.

#include "app/ClientComposition.h"
#include "app/Startup.h"
#include "bench/support/SampledCases.h"
#include "connection/ConnectFlow.h"
#include "connection/ConsoleConnect.h"
#include "connection/DnsVerifier.h"
#include "connection/LivePing.h"
#include "connection/MtuProbe.h"
#include "connection/NetworkFingerprint.h"
#include "resources/BundledFonts.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "support/WindowUnderTest.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/FakeTunnelEngine.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/pages/connection/ConnectionPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using SystemTools::ToolCommand;
using SystemTools::ToolKind;

constexpr int kSettleMs = 2000;
const QString kGame = QStringLiteral("Arena Strike");

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double childrenCpuMs()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 +
           (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) / 1e3;
}

const QStringList &allCases()
{
    static const QStringList cases = {"empty",
                                      "home",
                                      "landing",
                                      "connected",
                                      "connected-minimised",
                                      "connected-home",
                                      "connected-nopulse",
                                      "connected-noglow",
                                      "connected-noping",
                                      "connected-still"};
    return cases;
}

// With QUORLIX_BENCH_PAINTS=1 a hold also counts the paint events each
// widget gets, and the area they cover, to show what is drawn again and again.
class PaintCounter : public QObject
{
public:
    struct Count
    {
        int events = 0;
        double pixels = 0;
    };
    std::map<QString, Count> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QString name = watched->objectName().isEmpty()
                                     ? QString::fromLatin1(watched->metaObject()->className())
                                     : watched->objectName();
            Count &c = counts[name];
            ++c.events;
            const QRect r = static_cast<QPaintEvent *>(event)->rect();
            c.pixels += double(r.width()) * r.height();
        }
        return false;
    }
};

// Holds the running case for `seconds` after the settle and prints its line;
// then ends the event loop.
void holdAndReport(QObject *context, const QString &name, double seconds)
{
    QTimer::singleShot(kSettleMs, context, [context, name, seconds] {
        PaintCounter *paints = nullptr;
        if (qEnvironmentVariableIntValue("QUORLIX_BENCH_PAINTS") == 1) {
            paints = new PaintCounter;
            qApp->installEventFilter(paints);
        }
        const double gui0 = threadCpuMs();
        const double proc0 = processCpuMs();
        const double kids0 = childrenCpuMs();
        auto wall = std::make_shared<QElapsedTimer>();
        wall->start();
        QTimer::singleShot(int(seconds * 1000), context, [name, gui0, proc0, kids0, wall, paints, seconds] {
            if (paints) {
                for (const auto &entry : paints->counts)
                    std::printf("paints %-32s %8.1f /s %12.0f px/s\n", qPrintable(entry.first),
                                entry.second.events / seconds, entry.second.pixels / seconds);
            }
            const double wallMs = double(wall->nsecsElapsed()) / 1e6;
            const double gui = threadCpuMs() - gui0;
            const double proc = processCpuMs() - proc0;
            const double kids = childrenCpuMs() - kids0;
            std::printf("held %s wall_ms=%.1f gui_cpu_ms=%.2f process_cpu_ms=%.2f children_cpu_ms=%.2f\n",
                        qPrintable(name), wallMs, gui, proc, kids);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
}

// The empty styled window: what any window of this size and style costs.
int holdEmpty(int &argc, char **argv, double seconds)
{
    QApplication app(argc, argv);
    applyBundledDefaultFont();
    applyStyleAndIcon(app);
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setFixedSize(1440, 810);
    window.show();
    holdAndReport(&window, QStringLiteral("empty"), seconds);
    return app.exec();
}

QVariantMap relay(const QString &id, const QString &name, const QString &address)
{
    return {{"id", id},           {"name", name},         {"ip_address", address}, {"port", 50000},
            {"region", "Europe"}, {"country", "Germany"}, {"country_code", "DE"},  {"status", "active"}};
}

// A game with a UDP port, two boost profiles, and fresh pings that favour the
// first relay, so its page opens at once and a press connects to it.
void storeGameAndRelays()
{
    DatabaseManager *db = DatabaseManager::instance();
    db->replaceServersCache(
        {relay("r1", "Frankfurt 1", "127.0.0.11"), relay("r2", "Amsterdam 1", "127.0.0.12")});
    db->saveGames({QVariantMap{
        {"id", "arena"},
        {"name", kGame},
        {"category", "Shooter"},
        {"status", "active"},
        {"udp_ports", QStringList{"3074"}},
        {"profiles", QVariantList{QVariantMap{{"title", "Steam"}}, QVariantMap{{"title", "Discord"}}}}}});
    QJsonObject servers{{"r1", QJsonObject{{"ping", 20}}}, {"r2", QJsonObject{{"ping", 60}}}};
    const QString fingerprint = networkFingerprint();
    db->saveRouteCache(QStringLiteral("arena|Europe|") + fingerprint, QStringLiteral("arena"),
                       QStringLiteral("Europe"), fingerprint,
                       QString::fromUtf8(QJsonDocument(QJsonObject{{"servers", servers}}).toJson()),
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    SettingsManager::instance()->setConnectionMode(true);
}

// The client's services on the fake tunnel engine. The MTU probe's pings and
// the DNS check are answered by script (the check needs a relay); the live
// ping stays the client's own, the system's ping.
ClientServices connectServices(FakeRunner *runner)
{
    FakeTunnelEngine::reset();
    const WindowIntervals intervals;
    ClientServices s = createClientServices(intervals, FakeTunnelEngine::api());
    const std::shared_ptr<ConnectFlowState> state = s.connectFlow->sharedState();
    delete s.connectFlow;
    delete s.mtuProbe;
    s.mtuProbe = new MtuProbe(runner);
    ConnectFlow::Services flow = ConnectFlow::defaultServices(s.tunnel, s.mtuProbe, s.sessions);
    flow.makeDnsVerifier = [runner](DnsVerifier::TunnelCheck check, QObject *parent) {
        return new DnsVerifier(runner, std::move(check), DnsVerifier::chatDomain(), parent);
    };
    s.connectFlow = new ConnectFlow(flow, state);
    s.connectFlow->setIntervals({intervals.failoverRetryMs, intervals.verifyDelayMs, intervals.noServerTextMs,
                                 intervals.connectFailureMs, intervals.noPortsTextMs});
    QObject::connect(s.connectFlow, &ConnectFlow::consoleConnectRequested, s.consoleConnect,
                     &ConsoleConnect::startConsoleBranch);
    QObject::connect(s.connectFlow, &ConnectFlow::consoleStopRequested, s.consoleConnect,
                     &ConsoleConnect::stopConsole);
    return s;
}

FakeRunner::Reply scriptedTools(const ToolCommand &c)
{
    if (c.kind == ToolKind::Ping)
        return FakeRunner::reply(
            FakeRunner::exited(c, 0, FakeRunner::linuxPingText(c.arguments.last(), {"0.05"}, 1)));
    return FakeRunner::reply(FakeRunner::exited(
        c, 0, FakeRunner::linuxNslookupAnswer(DnsVerifier::chatDomain(), "162.159.128.233")));
}

// Puts the connected page into the case's state once it is connected.
void shapeConnected(WindowUnderTest *window, const QString &name)
{
    ConnectionPage *page = window->connectionPageArea();
    if (name == QLatin1String("connected-minimised")) {
        window->showMinimized();
    } else if (name == QLatin1String("connected-home")) {
        window->navGroup()->button(0)->click();
    }
    const bool still = name == QLatin1String("connected-still");
    if (still || name == QLatin1String("connected-nopulse")) {
        if (QVariantAnimation *pulse = page->pulseAnimation())
            pulse->stop();
    }
    if (still || name == QLatin1String("connected-noglow")) {
        if (QPropertyAnimation *glow = page->glowAnimation())
            glow->stop();
    }
    if (still || name == QLatin1String("connected-noping"))
        window->services().livePing->reset();
}

int holdClient(int &argc, char **argv, const QString &name, double seconds)
{
    QApplication app(argc, argv);
    static FakeRunner runner(scriptedTools);
    StartupOptions options = StartupOptions::fromEnvironment();
    const bool connect = name.startsWith(QLatin1String("connected"));
    options.createWindow = [name, seconds, connect] {
        if (connect)
            storeGameAndRelays();
        const WindowIntervals intervals;
        auto window = std::make_unique<WindowUnderTest>(
            connect ? connectServices(&runner) : createClientServices(intervals, FakeTunnelEngine::api()),
            intervals);
        WindowUnderTest *raw = window.get();
        QTimer::singleShot(0, raw, [raw, name, seconds, connect] {
            raw->authPage()->hide();
            raw->buildPages();
            if (!connect) {
                if (name == QLatin1String("landing"))
                    raw->navGroup()->button(2)->click();
                holdAndReport(raw, name, seconds);
                return;
            }
            raw->gameView()->openGame(kGame, QString());
            raw->connectionPageArea()->tapButton()->click();
            auto waited = std::make_shared<QElapsedTimer>();
            waited->start();
            auto *poll = new QTimer(raw);
            QObject::connect(poll, &QTimer::timeout, raw, [raw, poll, waited, name, seconds] {
                if (raw->connectState()->connected) {
                    poll->deleteLater();
                    shapeConnected(raw, name);
                    holdAndReport(raw, name, seconds);
                } else if (waited->elapsed() > 20000) {
                    std::fprintf(stderr, "%s: the window did not connect\n", qPrintable(name));
                    QCoreApplication::exit(1);
                }
            });
            poll->start(20);
        });
        return window;
    };
    return runStartedClient(app, options);
}

struct Held
{
    double wallMs = 0, guiMs = 0, processMs = 0, childrenMs = 0;
};

// Runs one case in a process of its own with a throw-away home.
bool runCase(const QString &program, const QString &name, double seconds, Held &out)
{
    QTemporaryDir root;
    if (!root.isValid())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *dir : {"home", "data", "config", "cache", "runtime"})
        QDir(root.path()).mkpath(QLatin1String(dir));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QUORLIX_SINGLE_INSTANCE_ID"),
               QStringLiteral("bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(name));
    // Nothing reaches a real service: every origin is a closed loopback port.
    for (const char *origin :
         {"QUORLIX_SERVICE_ORIGIN", "QUORLIX_DISCORD_ORIGIN", "QUORLIX_GEO_ORIGIN", "QUORLIX_SITE_ORIGIN"})
        env.insert(QLatin1String(origin), QStringLiteral("http://127.0.0.1:9"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(program, {QStringLiteral("--hold"), name, QString::number(seconds)});
    if (!child.waitForFinished(int(seconds * 1000) + 60000)) {
        child.kill();
        child.waitForFinished();
        std::fprintf(stderr, "%s: no answer\n", qPrintable(name));
        return false;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("held "))
            continue;
        double wall = 0, gui = 0, proc = 0, kids = 0;
        char seen[64] = {};
        if (std::sscanf(line.constData(),
                        "held %63s wall_ms=%lf gui_cpu_ms=%lf process_cpu_ms=%lf children_cpu_ms=%lf", seen,
                        &wall, &gui, &proc, &kids) == 5 &&
            name == QLatin1String(seen) && wall > 0) {
            out = {wall, gui, proc, kids};
            return true;
        }
    }
    std::fprintf(stderr, "%s: exit %d, no figures\n%s\n", qPrintable(name), child.exitCode(),
                 child.readAllStandardError().right(2000).constData());
    return false;
}

int runAll(int &argc, char **argv, double seconds, int rounds, QStringList cases)
{
    QCoreApplication app(argc, argv);
    if (cases.isEmpty())
        cases = {"empty", "home", "connected"};
    for (const QString &c : cases) {
        if (!allCases().contains(c)) {
            std::fprintf(stderr, "unknown case %s\n", qPrintable(c));
            return 2;
        }
    }
    const QString program = QCoreApplication::applicationFilePath();
    std::map<QString, std::vector<double>> share, processShare, childShare;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < cases.size(); ++i) {
            const QString &name = cases.at((i + round) % cases.size());
            Held held;
            if (!runCase(program, name, seconds, held))
                return 1;
            share[name].push_back(held.guiMs / held.wallMs * 100.0);
            processShare[name].push_back(held.processMs / held.wallMs * 100.0);
            childShare[name].push_back(held.childrenMs / held.wallMs * 100.0);
            std::printf("round %d %-20s GUI thread %6.2f %% of a core, process %6.2f %%, children %5.2f %%\n",
                        round + 1, qPrintable(name), share[name].back(), processShare[name].back(),
                        childShare[name].back());
            std::fflush(stdout);
        }
    }
    using BenchCases::median;
    const auto of = [&](const char *name) {
        return share.count(QLatin1String(name)) ? median(share[QLatin1String(name)]) : 0.0;
    };
    std::printf(
        "\ncores %d, platform %s, %d rounds of %.0f s; medians, GUI thread CPU per second of wall time\n",
        QThread::idealThreadCount(), qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")), rounds,
        seconds);
    std::printf("%-20s %10s %8s %8s %8s %12s %10s\n", "case", "GUI %core", "min", "max", "/ empty", "/ home",
                "process %");
    for (const QString &name : cases) {
        const std::vector<double> &v = share[name];
        const double m = median(v);
        std::printf("%-20s %10.2f %8.2f %8.2f %8.2f %12.2f %10.2f\n", qPrintable(name), m,
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                    of("empty") > 0 ? m / of("empty") : 0.0, of("home") > 0 ? m / of("home") : 0.0,
                    median(processShare[name]));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--hold") == 0) {
        const QString name = QString::fromLatin1(argv[2]);
        const double seconds = argc > 3 ? std::max(1.0, std::atof(argv[3])) : 10.0;
        int qtArgc = 1;
        if (name == QLatin1String("empty"))
            return holdEmpty(qtArgc, argv, seconds);
        if (!allCases().contains(name)) {
            std::fprintf(stderr, "unknown case %s\n", argv[2]);
            return 2;
        }
        return holdClient(qtArgc, argv, name, seconds);
    }
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QStringList cases;
    for (int i = 3; i < argc; ++i)
        cases << QString::fromLatin1(argv[i]);
    int qtArgc = 1;
    return runAll(qtArgc, argv, seconds, rounds, cases);
}
