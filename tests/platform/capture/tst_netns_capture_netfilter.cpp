// The netfilter capture backend with real packets, between two network
// namespaces of the test's own (see NetnsPeer.h): the tunnel engine runs here
// in a child process (this program started again with --engine-host), the
// test relay and the game's servers run in the peer namespace. The relay hands
// the game's UDP to the real servers and carries their answers back.
//
// The engines run as users run the client (see UserWithCapabilities.h): a
// copy of this program carrying cap_net_admin,cap_net_raw, started as nobody
// (or as a second user); root runs one client where clients of several users
// meet. What the test itself opens in this process (the backend's calls one
// by one) runs as root.

#include "engine/tunnel/quorlix_tunnel.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_netfilter.h"
#include "platform/capture/packet.h"
#include "support/LoggedChild.h"
#include "support/MachineStall.h"
#include "support/NetnsPeer.h"
#include "support/RelayTcpReturn.h"
#include "support/TestPackets.h"
#include "support/UserWithCapabilities.h"
#include "support/WaitLimits.h"
#include "support/testrelay/TestRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <errno.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace netnspeer;

namespace {

const uint16_t kGameUdpPort = 3074;
// The games of a second and a third client on the same machine.
const uint16_t kSecondGamePort = 3076;
const uint16_t kThirdGamePort = 3077;
const uint16_t kLearnedUdpPort = 4000;
const uint16_t kPlainUdpPort = 9999;
const uint16_t kPlainTcpPort = 8080;
// A game port the relay takes without answering: for floods.
const uint16_t kFloodPort = 5000;
// TCP of the game: a port mapping sends it through the relay, which hands it
// to a real server and carries that server's packets back unchanged.
const uint16_t kGameTcpPort = 27015;
// Where the server's packets wait in the peer namespace to be carried back.
const uint16_t kReturnQueue = 9;

// Bounds for waits on a real kernel path (queues, sockets, child processes,
// the iptables tools and the lock they share with every namespace of the
// machine). They only matter when something is wrong: a wait ends as soon
// as what it waits for happens.
const int kAnswerMs = 10000;
const int kToolMs = 30000;

// Bounds that do matter, judged with MachineStall.h: a hang of an engine of
// a second must fail them. The machine's other traffic (which passes every
// engine's queue) goes on: its longest stop on a quiet machine is a ping's
// interval, 100 ms, or about 450 ms where an echo is lost as engines come
// and go (its answer is awaited for 300 ms before the next is sent). A
// connected client clears a killed client's rules at its next look, every
// half second, in 0.1-0.6 s (the README promises about a second).
const int kFlowStopMs = 700;
const int kClearedMs = 900;
// The hang the bounds above must catch.
const int kFreezeMs = 1000;

// ---- the engine in a process of its own ----------------------------------------

// argv after "--engine-host": [UDP game port].
int engineHost(int argc, char **argv)
{
    const uint16_t gamePort = argc > 0 ? uint16_t(atoi(argv[0])) : kGameUdpPort;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    auto *cfg = static_cast<TunnelRuntimeConfig *>(calloc(1, sizeof(TunnelRuntimeConfig)));
    strcpy(cfg->entry_host, kRelay);
    cfg->entry_port = 50000;
    strcpy(cfg->game_profile, "netns");
    cfg->udp_ports[0] = gamePort;
    cfg->udp_port_count = 1;
    cfg->enable_tcp = 1;
    cfg->tcp_ports[0] = kGameTcpPort;
    cfg->tcp_port_count = 1;
    strcpy(cfg->app_domains[0], "*.game.test");
    cfg->app_domain_count = 1;
    quorlix_set_runtime_config(cfg);
    free(cfg);
    quorlix_add_port_server_mapping(kGameTcpPort, kRelay, 50000);
    quorlix_reset_stats();

    // SIGTERM stops the run the way the client does.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::atomic<int> result{-1};
    std::thread engine([&] {
        result.store(quorlix_tunnel_main());
        kill(getpid(), SIGTERM); // a failed start ends the wait below too
    });
    int sig = 0;
    sigwait(&set, &sig);
    if (result.load() < 0)
        quorlix_tunnel_stop();
    engine.join();
    printf("[HOST] capture bypassed %llu\n", (unsigned long long)quorlix_get_capture_bypassed());
    return result.load();
}

// ---- sockets -----------------------------------------------------------------

int udpSocket(const char *addr, uint16_t port, int timeoutMs = kAnswerMs)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = endpoint(addr, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

struct Datagram
{
    QByteArray payload;
    QString from;
    uint16_t fromPort = 0;
};

// Sends one datagram and waits for the answer.
bool exchange(int fd, const char *to, uint16_t port, const QByteArray &payload, Datagram *answer)
{
    sockaddr_in dst = endpoint(to, port);
    if (sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<sockaddr *>(&dst),
               sizeof dst) != payload.size())
        return false;
    char buf[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0)
        return false;
    char text[16];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    *answer = Datagram{QByteArray(buf, int(n)), QString(text), ntohs(from.sin_port)};
    return true;
}

void setReceiveTimeout(int fd, int timeoutMs)
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// True once the thread sits in poll (where a capture receive waits when
// nothing is queued): read from the kernel's record of its current call.
bool blockedInPoll(pid_t tid)
{
    QFile f(QString("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const long nr = f.readAll().split(' ').value(0).trimmed().toLong(&ok);
    if (!ok)
        return false; // "running"
#ifdef SYS_poll
    if (nr == SYS_poll)
        return true;
#endif
    return nr == SYS_ppoll;
}

int tcpConnect(const char *addr, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{kAnswerMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa = endpoint(addr, port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The game's servers in the peer namespace: UDP answers "pong:" + payload from
// the address and port asked; the TCP sinks count what they are sent and
// answer the count when the sender shuts its side.
class Servers
{
public:
    ~Servers() { stop(); }

    bool start()
    {
        m_udp = {udpSocket(kServer, kGameUdpPort), udpSocket(kLearned, kLearnedUdpPort),
                 udpSocket(kServer, kPlainUdpPort), udpSocket(kServer, kSecondGamePort),
                 udpSocket(kServer, kThirdGamePort)};
        for (uint16_t port : {kPlainTcpPort, kGameTcpPort}) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in sa = endpoint(kServer, port);
            m_tcp.push_back(fd);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0)
                return false;
        }
        for (int fd : m_udp) {
            if (fd < 0)
                return false;
        }
        if (pipe2(m_wake, O_CLOEXEC) != 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (m_thread.joinable()) {
            (void)!write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (std::thread &t : m_sinks)
            t.join();
        m_sinks.clear();
        for (int fd : m_udp)
            if (fd >= 0)
                close(fd);
        m_udp.clear();
        for (int fd : m_tcp)
            if (fd >= 0)
                close(fd);
        m_tcp.clear();
    }

    std::atomic<int> udpAnswers{0};

private:
    void run()
    {
        for (;;) {
            std::vector<pollfd> fds;
            for (int fd : m_udp)
                fds.push_back({fd, POLLIN, 0});
            for (int fd : m_tcp)
                fds.push_back({fd, POLLIN, 0});
            fds.push_back({m_wake[0], POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds.back().revents)
                return;
            for (size_t i = 0; i < m_udp.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                char buf[2048];
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(m_udp[i], buf + 5, sizeof buf - 5, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr *>(&from), &fl);
                if (n < 0)
                    continue;
                memcpy(buf, "pong:", 5);
                sendto(m_udp[i], buf, size_t(n) + 5, 0, reinterpret_cast<sockaddr *>(&from), fl);
                ++udpAnswers;
            }
            for (size_t i = 0; i < m_tcp.size(); ++i) {
                if (!(fds[m_udp.size() + i].revents & POLLIN))
                    continue;
                const int c = accept4(m_tcp[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    m_sinks.emplace_back([c] { sink(c); });
            }
        }
    }

    // One connection: counts until the sender shuts its side (or stalls past
    // the read time-out), then answers the count.
    static void sink(int c)
    {
        timeval tv{kAnswerMs / 1000 * 2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint64_t total = 0;
        std::vector<char> buf(65536);
        ssize_t n;
        while ((n = read(c, buf.data(), buf.size())) > 0)
            total += uint64_t(n);
        (void)!write(c, &total, sizeof total);
        close(c);
    }

    std::vector<int> m_udp;
    std::vector<int> m_tcp;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::vector<std::thread> m_sinks;
};

// The relay's way to a real TCP server and back, in the peer namespace (see
// RelayTcpReturn.h): the server's own packets to the game are queued on their
// way out and carried back through the relay, so the client sees them only as
// the relay delivers them, unchanged (no relay-side MSS clamp).
class TcpReturnPath
{
public:
    ~TcpReturnPath() { stop(); }

    // Called in the peer namespace.
    bool start(testrelay::TestRelay *relay, std::string *why)
    {
        const std::string rule =
            QString("OUTPUT -p tcp -s %1 --sport %2 -j NFQUEUE --queue-num %3 --queue-bypass")
                .arg(kServer)
                .arg(kGameTcpPort)
                .arg(kReturnQueue)
                .toStdString();
        m_nfq = nfq_open();
        m_queue = m_nfq ? nfq_create_queue(m_nfq, kReturnQueue, &TcpReturnPath::onPacket, this) : nullptr;
        RelayTcpReturn::Options options;
        if (m_queue && nfq_set_mode(m_queue, NFQNL_COPY_PACKET, 0xFFFF) >= 0) {
            options.source = nfq_fd(m_nfq);
            options.drain = [this] { drain(); };
        }
        options.setup = "iptables -w -A " + rule;
        options.undo = "iptables -w -D " + rule;
        options.failure = "raw socket or queue in the peer namespace";
        return m_path.start(relay, std::move(options), why);
    }

    // Called in the peer namespace.
    void stop()
    {
        m_path.stop();
        if (m_queue)
            nfq_destroy_queue(m_queue);
        if (m_nfq)
            nfq_close(m_nfq);
        m_queue = nullptr;
        m_nfq = nullptr;
    }

    std::atomic<int> carried{0};

private:
    static int onPacket(nfq_q_handle *q, nfgenmsg *, nfq_data *nfa, void *ctx)
    {
        auto *self = static_cast<TcpReturnPath *>(ctx);
        nfqnl_msg_packet_hdr *ph = nfq_get_msg_packet_hdr(nfa);
        unsigned char *data = nullptr;
        const int n = nfq_get_payload(nfa, &data);
        if (!ph)
            return 0;
        if (n > 0 && self->m_path.carry(data, size_t(n)))
            ++self->carried;
        nfq_set_verdict(q, ntohl(ph->packet_id), NF_DROP, 0, nullptr);
        return 0;
    }

    void drain()
    {
        const ssize_t n = recv(nfq_fd(m_nfq), m_buf.data(), m_buf.size(), MSG_DONTWAIT);
        if (n > 0)
            nfq_handle_packet(m_nfq, m_buf.data(), int(n));
    }

    nfq_handle *m_nfq = nullptr;
    nfq_q_handle *m_queue = nullptr;
    std::vector<char> m_buf = std::vector<char>(0x20000);
    RelayTcpReturn m_path;
};

// Who runs an engine: a user, as tools/run.sh sets the client up; a second
// user; or root.
enum class Who { User, OtherUser, Root };

// The engine host (this program started again with --engine-host) as a child
// process, its output in a file (see LoggedChild.h). Its stop() waits for the
// engine's own stop, which removes the rules with the iptables tools. From
// its start on it is watched (MachineStall.h): the bounded checks that wait
// for the engines take its waits for a processor off and count its
// processor work.
class EngineHost : public LoggedChild
{
public:
    EngineHost() = default;
    EngineHost(const EngineHost &) = delete;
    EngineHost &operator=(const EngineHost &) = delete;
    ~EngineHost() { watch(false); }

    // Whether it is watched: a check that must catch a hang of another engine
    // leaves this one out (while it works starved, its waits would be taken
    // off the hang).
    void watch(bool on)
    {
        if (m_watched > 0)
            MachineStall::unwatchProcess(m_watched);
        m_watched = on ? pid_t(process.processId()) : 0;
        if (m_watched > 0)
            MachineStall::watchProcess(m_watched);
    }

    // The copies of this program the two users start (initTestCase).
    static const UserWithCapabilities *users[2];

    // Starts it (hostArgs after "--engine-host"; `wrapper`, when given, runs
    // the command) and waits until its capture is open.
    bool start(QString *why, const QStringList &hostArgs = {}, Who who = Who::User,
               const QStringList &wrapper = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORLIX_CAPTURE", "netfilter");
        QStringList command;
        if (who == Who::Root) {
            command << QCoreApplication::applicationFilePath();
        } else {
            const UserWithCapabilities *user = users[who == Who::User ? 0 : 1];
            env = user->environment(env);
            command << user->command();
        }
        command << "--engine-host" << hostArgs;
        command = wrapper + command;
        process.setProcessEnvironment(env);
        launch("engine", command.first(), command.mid(1));
        watch(true);
        if (!waitLogged("[*] Tunneling", kToolMs)) {
            *why = "the engine did not start:\n" + QString::fromLocal8Bit(log());
            return false;
        }
        return true;
    }

private:
    pid_t m_watched = 0;
};

const UserWithCapabilities *EngineHost::users[2] = {nullptr, nullptr};

// Opens the real backend in this process (the runner's default is the
// simulator), optionally with the owner's relay socket.
quorlix_capture_handle openReal(const QString &filter, int *err, int socketFd = -1)
{
    qputenv("QUORLIX_CAPTURE", "netfilter");
    const QByteArray text = filter.toLatin1();
    const quorlix_capture_handle h = quorlix_capture_open_socket(text.constData(), socketFd, err);
    qputenv("QUORLIX_CAPTURE", "sim");
    return h;
}

// The filter the engine opens with for the test's relay.
QString engineFilter()
{
    return QString("((outbound and ip and ip.DstAddr != %1) or (inbound and udp.SrcPort == 50000 and "
                   "(ip.SrcAddr == %1)))")
        .arg(kRelay);
}

QString ourRules()
{
    std::string out;
    sh("iptables -w -S 2>/dev/null | grep QUORLIX || true", &out);
    return QString::fromStdString(out).trimmed();
}

// Our chains in the legacy tables (which root reads without their lock).
QString ourLegacyRules()
{
    std::string out;
    sh("iptables-legacy-save 2>/dev/null | grep QUORLIX || true", &out);
    return QString::fromStdString(out).trimmed();
}

// What a host that chose the legacy iptables has of iptables' nf_tables
// tools: there; missing; or there, but the kernel refuses their chains.
enum class NftTools { There, Missing, Refused };

// The command that runs a program (the arguments after it) as on a host whose
// administrator chose the legacy iptables (update-alternatives --set iptables
// /usr/sbin/iptables-legacy): a mount namespace of its own where the
// alternatives point at the legacy tools, with a /run of its own for their
// lock file, and the nf_tables tools as `nft` says.
QStringList onALegacyHost(NftTools nft)
{
    QString script = "set -e; d=$(mktemp -d); cp -a /etc/alternatives/. \"$d\"/; chmod 755 \"$d\"; "
                     "ln -sfn /usr/sbin/iptables-legacy \"$d/iptables\"; "
                     "ln -sfn /usr/sbin/iptables-legacy-restore \"$d/iptables-restore\"; "
                     "ln -sfn /usr/sbin/iptables-legacy-save \"$d/iptables-save\"; "
                     "mount --bind \"$d\" /etc/alternatives; mount -t tmpfs -o mode=755 tmpfs /run; "
                     "nft=$(readlink -f /usr/sbin/iptables-nft); ";
    if (nft == NftTools::Missing)
        script += "mount --bind /dev/null \"$nft\"; ";
    if (nft == NftTools::Refused)
        script += "r=$(mktemp); chmod 755 \"$r\"; printf '#!/bin/sh\\necho \"Could not fetch rule set "
                  "generation id: Protocol not supported\" >&2\\nexit 1\\n' > \"$r\"; "
                  "mount --bind \"$r\" \"$nft\"; ";
    script += "/usr/sbin/iptables -V | grep -q legacy || { echo 'no legacy iptables here'; exit 97; }; "
              "exec \"$@\"";
    return {"unshare", "-m", "sh", "-c", script, "sh"};
}

// Whether every thread of the process is stopped (SIGSTOP took hold: a thread
// runs to stop, and a starved one waits for a processor first) within ms.
bool stoppedWithin(pid_t pid, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const QString task = QString("/proc/%1/task").arg(pid);
    for (;;) {
        const QStringList threads = QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        bool all = !threads.isEmpty();
        for (const QString &thread : threads) {
            QFile f(task + "/" + thread + "/stat");
            const QByteArray stat = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            const int end = stat.lastIndexOf(") ");
            all = all && end >= 0 && stat.size() > end + 2 && stat[end + 2] == 'T';
        }
        if (all)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Installs chains as a client on `queue` would: for the engine's filter, or
// (`only`, an address) chains that queue nothing but packets to it; in the
// legacy tables when `legacy` (their lock file in a /run of its own).
bool plantChains(int queue, QString *why, const QString &only = QString(), bool legacy = false)
{
    char script[8192];
    if (only.isEmpty()) {
        const QByteArray filter = engineFilter().toLatin1();
        quorlix_filter *f = quorlix_filter_compile(filter.constData(), nullptr);
        quorlix_filter_scope scope;
        quorlix_filter_scope_of(f, &scope);
        quorlix_filter_free(f);
        if (quorlix_capture_nf_rules(&scope, uint16_t(queue), script, sizeof script) == 0) {
            *why = "the rules do not fit";
            return false;
        }
    } else {
        snprintf(script, sizeof script,
                 "*filter\n:QUORLIX_OUT_%d - [0:0]\n-A QUORLIX_OUT_%d -d %s/32 -j NFQUEUE --queue-num %d "
                 "--queue-bypass\n-I OUTPUT 1 -j QUORLIX_OUT_%d\nCOMMIT\n",
                 queue, queue, qPrintable(only), queue, queue);
    }
    QProcess restore;
    restore.setProcessChannelMode(QProcess::MergedChannels);
    if (legacy)
        restore.start("unshare",
                      {"-m", "sh", "-c",
                       "mount -t tmpfs -o mode=755 tmpfs /run && exec iptables-legacy-restore --noflush -w"});
    else
        restore.start("iptables-restore", {"--noflush", "-w"});
    restore.write(script);
    restore.closeWriteChannel();
    const bool ok = restore.waitForFinished(kToolMs) && restore.exitCode() == 0;
    *why = QString::fromLocal8Bit(restore.readAll());
    return ok;
}

// A capture of another program that runs: a queue bound in this process
// (root's) and never read, whose chain (plantChains with an address) the
// backend must leave alone.
class OtherProgramsQueue
{
public:
    explicit OtherProgramsQueue(int queue) : m_queue(queue)
    {
        m_nfq = nfq_open();
        m_bound = m_nfq ? nfq_create_queue(
                              m_nfq, uint16_t(queue),
                              [](nfq_q_handle *, nfgenmsg *, nfq_data *, void *) { return 0; }, nullptr)
                        : nullptr;
    }
    ~OtherProgramsQueue()
    {
        if (m_bound)
            nfq_destroy_queue(m_bound);
        if (m_nfq)
            nfq_close(m_nfq);
    }
    OtherProgramsQueue(const OtherProgramsQueue &) = delete;
    OtherProgramsQueue &operator=(const OtherProgramsQueue &) = delete;

    bool bound() const { return m_bound != nullptr; }

    // Its owner's part: removes the chain planted for it.
    bool removeItsChain() const
    {
        return sh(QString("iptables -w -D OUTPUT -j QUORLIX_OUT_%1 && iptables -w -F QUORLIX_OUT_%1 && "
                          "iptables -w -X QUORLIX_OUT_%1")
                      .arg(m_queue)
                      .toStdString());
    }

private:
    int m_queue;
    nfq_handle *m_nfq = nullptr;
    nfq_q_handle *m_bound = nullptr;
};

// The queues our chains send to, from their names.
std::vector<int> queuesOfOurChains()
{
    std::vector<int> queues;
    for (const QString &line : ourRules().split('\n')) {
        if (line.startsWith("-N QUORLIX_OUT_"))
            queues.push_back(line.mid(15).toInt());
    }
    return queues;
}

// The bound queues of this namespace: number -> (listener, last packet number).
std::map<int, std::pair<QByteArray, qint64>> boundQueues()
{
    std::map<int, std::pair<QByteArray, qint64>> queues;
    QFile f("/proc/net/netfilter/nfnetlink_queue");
    if (!f.open(QIODevice::ReadOnly))
        return queues;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8)
            queues[fields[0].toInt()] = {fields[1], fields[7].toLongLong()};
    }
    return queues;
}

// Traffic that is nobody's game, running the whole time in the test's
// namespace: a UDP echo, a bulk TCP transfer (paced, so that it does not take
// the machine's cores from the engines) and ping, each noting the longest
// time it made no progress.
class BackgroundFlows
{
public:
    ~BackgroundFlows() { stop(); }

    bool start(QString *why)
    {
        MachineStall::start();
        m_started = std::chrono::steady_clock::now();
        m_tcp = tcpConnect(kServer, kPlainTcpPort);
        m_icmp = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_udp = udpSocket(kHere, 0, 300);
        if (m_tcp < 0 || m_icmp < 0 || m_udp < 0) {
            *why = QString("background flows: %1").arg(strerror(errno));
            return false;
        }
        fcntl(m_tcp, F_SETFL, fcntl(m_tcp, F_GETFL) | O_NONBLOCK);
        for (int i = 0; i < 3; ++i) {
            m_last[i] = m_started;
            m_longest[i] = Gap{m_started, m_started, 0};
        }
        m_threads.emplace_back([this] { udpEcho(); });
        m_threads.emplace_back([this] { bulkTcp(); });
        m_threads.emplace_back([this] { ping(); });
        return true;
    }

    // Ends the flows; false (and why) when one stalled for longer than
    // maxStallMs or the transfer did not arrive whole. *worst: the verdict
    // on the stop that came nearest to its allowance, or went furthest past.
    bool stop(QString *why = nullptr, int maxStallMs = 0, MachineStall::Verdict *worst = nullptr)
    {
        if (m_threads.empty())
            return true;
        m_stop.store(true);
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
        const auto end = std::chrono::steady_clock::now();
        QStringList report;
        bool ok = true;
        static const char *const names[] = {"UDP echo", "bulk TCP", "ping"};
        for (int i = 0; i < 3; ++i) {
            // Judged less what the machine stalled in it, as each gap was.
            const Gap tail = gap(m_last[i], end);
            const Gap longest = tail.ownMs > m_longest[i].ownMs ? tail : m_longest[i];
            const MachineStall::Verdict v = MachineStall::judge(
                QString("%1's longest stop").arg(names[i]), maxStallMs, longest.from, longest.to,
                std::chrono::duration_cast<std::chrono::milliseconds>(longest.to - longest.from).count());
            report << (maxStallMs > 0 ? v.message() : QString("%1: %2 ms").arg(names[i]).arg(v.measuredMs));
            ok = ok && v.ok();
            if (worst && (i == 0 || v.ownMs() * worst->allowedMs > worst->ownMs() * v.allowedMs))
                *worst = v;
        }
        // The sink answers what it counted once our side is shut.
        fcntl(m_tcp, F_SETFL, fcntl(m_tcp, F_GETFL) & ~O_NONBLOCK);
        shutdown(m_tcp, SHUT_WR);
        uint64_t counted = 0;
        const bool whole = read(m_tcp, &counted, sizeof counted) == ssize_t(sizeof counted) &&
                           counted == m_written && m_written > 0;
        report << QString("TCP: %1 of %2 bytes arrived").arg(counted).arg(m_written);
        for (int *fd : {&m_tcp, &m_icmp, &m_udp}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        if (why)
            *why = "longest stalls: " + report.join(", ");
        return ok && whole;
    }

private:
    // A stretch between two signs of progress, and what of it was the flow's
    // own (the machine's stall taken off).
    struct Gap
    {
        std::chrono::steady_clock::time_point from, to;
        qint64 ownMs;
    };
    static Gap gap(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
    {
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
        return Gap{from, to, ms - MachineStall::during(from, to).stalledMs};
    }

    void progress(int i)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_lock);
        const Gap g = gap(m_last[i], now);
        if (g.ownMs > m_longest[i].ownMs)
            m_longest[i] = g;
        m_last[i] = now;
    }

    void udpEcho()
    {
        for (unsigned n = 0; !m_stop.load(); ++n) {
            const QByteArray tag = "echo-" + QByteArray::number(n);
            // A late answer to an earlier one is passed over.
            Datagram answer;
            bool ok = exchange(m_udp, kServer, kPlainUdpPort, tag, &answer);
            while (ok && answer.payload != "pong:" + tag) {
                char buf[256];
                const ssize_t got = recv(m_udp, buf, sizeof buf, 0);
                ok = got > 0;
                answer.payload = QByteArray(buf, int(std::max<ssize_t>(got, 0)));
            }
            if (ok)
                progress(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void bulkTcp()
    {
        std::vector<char> block(16 * 1024, 't');
        while (!m_stop.load()) {
            // 16 KB every 10 ms at most: about 1.6 MB/s.
            pollfd p{m_tcp, POLLOUT, 0};
            if (poll(&p, 1, 100) == 1 && (p.revents & POLLOUT)) {
                const ssize_t n = write(m_tcp, block.data(), block.size());
                if (n > 0) {
                    m_written += uint64_t(n);
                    progress(1);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ping()
    {
        sockaddr_in dst = endpoint(kServer, 0);
        for (uint16_t seq = 1; !m_stop.load(); ++seq) {
            icmphdr h{};
            h.type = ICMP_ECHO;
            h.un.echo.id = htons(uint16_t(getpid()));
            h.un.echo.sequence = htons(seq);
            h.checksum = htons(quorlix_inet_checksum(&h, sizeof h, 0));
            sendto(m_icmp, &h, sizeof h, 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count();
                pollfd p{m_icmp, POLLIN, 0};
                if (left <= 0 || poll(&p, 1, int(left)) != 1)
                    break;
                uint8_t buf[256];
                const ssize_t n = recv(m_icmp, buf, sizeof buf, MSG_DONTWAIT);
                const size_t ihl = n > 0 ? size_t(buf[0] & 0x0F) * 4 : 0;
                if (n >= ssize_t(ihl + sizeof(icmphdr)) && buf[ihl] == ICMP_ECHOREPLY &&
                    memcmp(buf + ihl + 4, &h.un.echo, 4) == 0) {
                    progress(2);
                    break;
                }
            }
            std::this_thread::sleep_until(until);
        }
    }

    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_last[3];
    Gap m_longest[3] = {};
    uint64_t m_written = 0;
    int m_tcp = -1, m_icmp = -1, m_udp = -1;
};

// The line a survivor logs once it removed the chains of the client that
// captured on `queue` and was killed.
QByteArray clearedLine(int queue)
{
    return QString("[CAPTURE] The capture on queue %1 ended without removing its rules: ")
        .arg(queue)
        .toUtf8();
}

// Waits until one of `survivors` says it cleared the chains of the client on
// `queue`, killed at `killedAt`, and judges how long that took.
MachineStall::Verdict waitUntilCleared(const QString &what, const std::vector<EngineHost *> &survivors,
                                       int queue, std::chrono::steady_clock::time_point killedAt)
{
    const QByteArray line = clearedLine(queue);
    const auto said = [&] {
        return std::any_of(survivors.begin(), survivors.end(),
                           [&](EngineHost *e) { return e->logged(line); });
    };
    while (!said() && std::chrono::steady_clock::now() - killedAt < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto clearedAt = std::chrono::steady_clock::now();
    return MachineStall::judge(
        what + ": clearing the killed client's rules", kClearedMs, killedAt, clearedAt,
        std::chrono::duration_cast<std::chrono::milliseconds>(clearedAt - killedAt).count());
}

// Packets that went all the way through OUTPUT or INPUT (once each: a packet
// our chains send on to the next handle reaches the end only on its last
// pass), counted by rules of the test's own at the end of both.
class EndCounter
{
public:
    bool start()
    {
        m_on = sh("iptables -w -A OUTPUT -m comment --comment qx-end && iptables -w -A INPUT -m comment "
                  "--comment qx-end");
        return m_on;
    }
    ~EndCounter()
    {
        if (m_on)
            sh("iptables -w -D OUTPUT -m comment --comment qx-end; iptables -w -D INPUT -m comment --comment "
               "qx-end");
    }
    static qint64 read()
    {
        std::string out;
        sh("iptables -w -S -v | grep qx-end", &out);
        qint64 total = 0;
        for (const QString &line : QString::fromStdString(out).split('\n')) {
            const int at = line.indexOf(" -c ");
            if (at >= 0)
                total += line.mid(at + 4).split(' ').value(0).toLongLong();
        }
        return total;
    }

private:
    bool m_on = false;
};

} // namespace

class TestNetnsCaptureNetfilter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void gameUdpGoesThroughTheRelayOthersPassUntouched();
    void dnsTeachesAnAddressAndTcpToItIsTunneled();
    void gameTcpFromAnUnclampedServerNeverStalls();
    void stopAndKillLeaveTheNetworkWorking();
    void aStartingClientRemovesAKilledClientsRules();
    void twoEnginesSideBySide_data();
    void twoEnginesSideBySide();
    void leftoverChainsGoOnlyWhenTheirOwnerIsKnownGone_data();
    void leftoverChainsGoOnlyWhenTheirOwnerIsKnownGone();
    void theNinthClientFindsEveryCaptureSlotInUse();
    void aClosingClientHoldsNoTrafficWhileItWaitsForTheRules();
    void enginesInAnyOrderKeepTheNetworkMoving_data();
    void enginesInAnyOrderKeepTheNetworkMoving();
    void aFrozenEngineFailsTheBoundedChecks_data();
    void aFrozenEngineFailsTheBoundedChecks();
    void anOverflowIsCountedAndShown();
    void withoutCapabilitiesNothingIsInstalled();
    void withoutIptablesOpenFailsWithTwo();
    void usersCaptureOnAHostThatChoseTheLegacyIptables();
    void withOnlyTheLegacyIptablesAUserIsToldWhy_data();
    void withOnlyTheLegacyIptablesAUserIsToldWhy();
    void rootClearsLeftoverChainsInTheLegacyTables();
    void onALegacyHostRootUsesTheLegacyTables_data();
    void onALegacyHostRootUsesTheLegacyTables();
    void anOrdinaryUserWithTheFileCapabilitiesCaptures();
    void badInputIsRefusedAndLeavesNoRule_data();
    void badInputIsRefusedAndLeavesNoRule();
    void aTakenQueueNumberIsSkipped();
    void aPacketLongerThanTheBufferIsDropped();
    void relayDatagramsAreTakenFromTheOwnersSocket();

private:
    // Starts the engine host and waits until its capture is open.
    bool startEngine(QString *why, Who who = Who::User) { return m_engine.start(why, {}, who); }
    int stopEngine() { return m_engine.stop(); }
    bool logged(const QString &needle) { return m_engine.logged(needle); }

    // Ten datagrams to the game's port, each answered, all of them through
    // the relay; *why says how many, and what `engine` logged.
    bool carriesGame(uint16_t port, const QString &tag, EngineHost &engine, QString *why)
    {
        const int fd = udpSocket(kHere, 0);
        const uint64_t before = m_relay->stats().accepted;
        int answered = 0;
        for (int i = 0; i < 10; ++i) {
            const QByteArray payload = QString("%1-%2").arg(tag).arg(i).toLatin1();
            Datagram answer;
            if (exchange(fd, kServer, port, payload, &answer) && answer.payload == "pong:" + payload)
                ++answered;
        }
        close(fd);
        const uint64_t relayed = m_relay->stats().accepted - before;
        *why = QString("%1: %2 of 10 answered, %3 through the relay\n%4")
                   .arg(tag)
                   .arg(answered)
                   .arg(relayed)
                   .arg(QString::fromLocal8Bit(engine.log()));
        return answered == 10 && relayed >= 10;
    }

    std::unique_ptr<UserWithCapabilities> m_users[2];
    Peer m_peer;
    Servers m_servers;
    std::unique_ptr<testrelay::TestRelay> m_relay;
    int m_forward = -1; // the relay's socket towards the servers
    EngineHost m_engine;
};

void TestNetnsCaptureNetfilter::initTestCase()
{
    // The real backend diverts every packet of the namespace it runs in.
    if (!inPrivateNamespace())
        QSKIP("needs a network namespace of its own (tests/support/isolated-run.sh --netns)");
    if (!sh("command -v iptables-restore && command -v nsenter"))
        QSKIP("needs iptables and nsenter");
    // The engines' users: nobody, and a second one.
    for (int i = 0; i < 2; ++i) {
        m_users[i] = std::make_unique<UserWithCapabilities>(QString(), UserWithCapabilities::kUid - uid_t(i));
        if (!m_users[i]->ok())
            QSKIP(qPrintable(m_users[i]->why()));
        EngineHost::users[i] = m_users[i].get();
    }
    std::string why;
    QVERIFY2(m_peer.start(&why), why.c_str());
    testrelay::TestRelay::Options options;
    options.address = kRelay;
    options.inPrivateNamespace = true;
    m_relay = std::make_unique<testrelay::TestRelay>(options);
    testrelay::DnsAnswer answer;
    answer.addresses = {kLearned};
    m_relay->setDnsAnswer("eu.game.test", answer);
    const bool started = m_peer.inside([&] {
        m_forward = udpSocket(kRelay, 0);
        return m_servers.start() && m_relay->start() && m_forward >= 0;
    });
    QVERIFY2(started, m_relay->errorString().c_str());
    // The relay hands UDP to the real server and returns its answer: the one
    // to this payload from that server, not one that came late to an
    // earlier exchange.
    const int fwd = m_forward;
    m_relay->setUdpResponder([fwd](const testrelay::RelayFlow &flow, const std::vector<uint8_t> &payload,
                                   std::vector<uint8_t> *reply) {
        if (flow.dstPort == kFloodPort)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        memcpy(&to.sin_addr, flow.dstAddr, 4);
        to.sin_port = htons(flow.dstPort);
        if (sendto(fwd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
            return false;
        std::vector<uint8_t> expected{'p', 'o', 'n', 'g', ':'};
        expected.insert(expected.end(), payload.begin(), payload.end());
        for (;;) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(fwd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0)
                return false;
            if (from.sin_addr.s_addr == to.sin_addr.s_addr && from.sin_port == to.sin_port &&
                std::equal(expected.begin(), expected.end(), buf, buf + n)) {
                reply->assign(buf, buf + n);
                return true;
            }
        }
    });
}

void TestNetnsCaptureNetfilter::cleanupTestCase()
{
    if (m_engine.running()) {
        m_engine.process.kill();
        m_engine.process.waitForFinished(kToolMs);
    }
    if (m_relay)
        m_relay->stop();
    m_servers.stop();
    if (m_forward >= 0)
        close(m_forward);
    m_peer.stop();
}

void TestNetnsCaptureNetfilter::cleanup()
{
    if (m_engine.running())
        stopEngine();
    // A test that failed half-way may leave a killed engine's chains: they
    // must not fail the tests after it too.
    if (QTest::currentTestFailed())
        sh("iptables -w -S | grep -E -- '-j QUORLIX' | cut -c4- | while read -r r; do iptables -w -D $r; "
           "done; "
           "iptables -w -S | grep -E '^-N QUORLIX' | cut -d' ' -f2 | while read -r c; do iptables -w -F $c; "
           "iptables -w -X $c; done");
}

void TestNetnsCaptureNetfilter::gameUdpGoesThroughTheRelayOthersPassUntouched()
{
    // What reaches the game's socket is copied here too, checksums and all.
    std::mutex tapLock;
    std::vector<std::vector<uint8_t>> tapped;
    testrelay::WireTap tap;
    std::string tapWhy;
    QVERIFY2(tap.start(
                 kGameUdpPort,
                 [&](const uint8_t *p, size_t len) {
                     std::lock_guard<std::mutex> lock(tapLock);
                     tapped.emplace_back(p, p + len);
                 },
                 &tapWhy),
             tapWhy.c_str());
    QString why;
    QVERIFY2(startEngine(&why), qPrintable(why));
    const testrelay::RelayStats before = m_relay->stats();

    const int game = udpSocket(kHere, 0);
    QVERIFY(game >= 0);
    Datagram answer;
    QVERIFY2(exchange(game, kServer, kGameUdpPort, "ping-1", &answer), m_engine.log());
    QCOMPARE(answer.payload, QByteArray("pong:ping-1"));
    QCOMPARE(answer.from, QString(kServer));
    QCOMPARE(int(answer.fromPort), int(kGameUdpPort));
    QVERIFY(m_relay->stats().accepted > before.accepted); // it went through the relay
    QTRY_VERIFY_WITH_TIMEOUT(logged("[GAME-UDP]"), kConditionWaitMs);
    // The copy comes from the tap's own thread.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 std::lock_guard<std::mutex> lock(tapLock);
                                 return !tapped.empty();
                             }()),
                             kConditionWaitMs);
    {
        std::lock_guard<std::mutex> lock(tapLock);
        QVERIFY(quorlix_packet_checksums_ok(tapped.back().data(), tapped.back().size()));
    }
    tap.stop();

    // Not the game's: straight to the server and back, the relay never sees it.
    const uint64_t relayed = m_relay->stats().accepted;
    QVERIFY(exchange(game, kServer, kPlainUdpPort, "plain", &answer));
    QCOMPARE(answer.payload, QByteArray("pong:plain"));
    QCOMPARE(answer.from, QString(kServer));
    const int tcp = tcpConnect(kServer, kPlainTcpPort);
    QVERIFY2(tcp >= 0, strerror(errno));
    std::vector<char> block(256 * 1024, 'q');
    for (int i = 0; i < 16; ++i)
        QCOMPARE(write(tcp, block.data(), block.size()), ssize_t(block.size()));
    shutdown(tcp, SHUT_WR);
    uint64_t counted = 0;
    QCOMPARE(read(tcp, &counted, sizeof counted), ssize_t(sizeof counted));
    QCOMPARE(counted, uint64_t(16 * block.size()));
    close(tcp);
    close(game);
    QCOMPARE(m_relay->stats().accepted, relayed);
    QCOMPARE(m_relay->stats().tcpSegments, before.tcpSegments);
    QCOMPARE(stopEngine(), 0);
}

void TestNetnsCaptureNetfilter::dnsTeachesAnAddressAndTcpToItIsTunneled()
{
    QString why;
    QVERIFY2(startEngine(&why), qPrintable(why));
    const int game = udpSocket(kHere, 0);
    QVERIFY(game >= 0);

    // Before the name is looked up, the address is nobody's game.
    const uint64_t relayed = m_relay->stats().accepted;
    Datagram answer;
    QVERIFY(exchange(game, kLearned, kLearnedUdpPort, "early", &answer));
    QCOMPARE(m_relay->stats().accepted, relayed);

    // The query goes to a resolver that does not exist: only the tunnel answers.
    const std::vector<uint8_t> q = testpackets::dnsQuery(0x4242, "eu.game.test");
    QVERIFY(exchange(game, "198.51.100.53", 53,
                     QByteArray(reinterpret_cast<const char *>(q.data()), int(q.size())), &answer));
    QCOMPARE(answer.from, QString("198.51.100.53"));
    QCOMPARE(int(answer.fromPort), 53);
    QCOMPARE(int(uint8_t(answer.payload[0])) << 8 | uint8_t(answer.payload[1]), 0x4242);
    QTRY_VERIFY_WITH_TIMEOUT(logged(QString("[APP-IP] \xE2\x9C\x93 Added %1").arg(kLearned)),
                             kConditionWaitMs);

    QVERIFY(exchange(game, kLearned, kLearnedUdpPort, "late", &answer));
    QCOMPARE(answer.payload, QByteArray("pong:late"));
    QCOMPARE(answer.from, QString(kLearned));
    QVERIFY(m_relay->stats().accepted > relayed);
    testrelay::RelayFlow flow;
    bool seen = false;
    for (const testrelay::RelayFlow &f : m_relay->flows())
        seen = seen || (f.dstPort == kLearnedUdpPort && f.proto == 17);
    QVERIFY(seen);
    close(game);

    // TCP to the learned address on any port: the relay completes the
    // handshake and echoes the request.
    const uint64_t segments = m_relay->stats().tcpSegments;
    const int tcp = tcpConnect(kLearned, 443);
    QVERIFY2(tcp >= 0, m_engine.log());
    QCOMPARE(write(tcp, "request", 7), ssize_t(7));
    char reply[16] = {};
    QCOMPARE(read(tcp, reply, sizeof reply), ssize_t(7));
    QCOMPARE(QByteArray(reply, 7), QByteArray("request"));
    QVERIFY(m_relay->stats().tcpSegments >= segments + 2);

    // A large write leaves the stack as one packet for the offload to cut up;
    // the capture cuts it into segments that fit a tunnel datagram, each with
    // valid checksums (the relay checks them), covering the data exactly once.
    const QByteArray bulk(48 * 1024, 'b');
    QCOMPARE(write(tcp, bulk.constData(), size_t(bulk.size())), ssize_t(bulk.size()));
    // Offsets are counted from the byte after the request; a retransmission
    // may cut the data differently, so coverage is counted byte by byte.
    bool sawCut = false;
    size_t missing = bulk.size();
    const auto covered = [&] {
        std::vector<bool> got(size_t(bulk.size()), false);
        bool haveBase = false;
        uint32_t base = 0;
        for (const std::vector<uint8_t> &dg : m_relay->lastDatagrams()) {
            if (dg.size() < 16 + 40 || dg[1] != 6)
                continue;
            const uint8_t *ip = &dg[16];
            const size_t total = size_t(ip[2] << 8 | ip[3]);
            const size_t hdr = 20 + size_t(ip[20 + 12] >> 4) * 4;
            const uint32_t seq = uint32_t(ip[24] << 24 | ip[25] << 16 | ip[26] << 8 | ip[27]);
            if (total == hdr + 7) { // the request
                haveBase = true;
                base = seq + 7;
                continue;
            }
            if (!haveBase || total <= hdr)
                continue;
            sawCut = sawCut || total - hdr == QUORLIX_CAPTURE_NF_SEGMENT_PAYLOAD;
            for (size_t k = 0; k < total - hdr; ++k) {
                const uint32_t off = seq + uint32_t(k) - base;
                if (off < got.size())
                    got[off] = true;
            }
        }
        missing = size_t(std::count(got.begin(), got.end(), false));
        return missing == 0;
    };
    // Lost segments come again after the stack's retransmission time-outs,
    // which grow with each loss: a loaded machine may need several seconds.
    const auto coverBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kToolMs);
    while (!covered() && std::chrono::steady_clock::now() < coverBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QVERIFY2(covered(), qPrintable(QString("%1 bytes never reached the relay").arg(missing)));
    QVERIFY(sawCut);
    QCOMPARE(m_relay->stats().rejected, uint64_t(0));
    close(tcp);
    // The SYN reached the relay with its MSS clamped.
    bool clamped = false;
    for (const std::vector<uint8_t> &dg : m_relay->lastDatagrams()) {
        if (dg.size() < 16 + 44 || dg[1] != 6 || !(dg[16 + 20 + 13] & 0x02))
            continue;
        const uint8_t *opt = &dg[16 + 20 + 20];
        clamped = opt[0] == 2 && opt[1] == 4 && (opt[2] << 8 | opt[3]) == 1000;
    }
    QVERIFY(clamped);
    QCOMPARE(stopEngine(), 0);
}

void TestNetnsCaptureNetfilter::gameTcpFromAnUnclampedServerNeverStalls()
{
    // The server announces the MSS of its own link (1460) and the relay
    // passes its SYN/ACK on as it is. Segments of that size no longer fit a
    // tunnel datagram: unless the announcement is lowered on the way in, the
    // stack here sends them, the tunnel drops them, and the connection
    // stalls; and the drops must not lower the safe MTU for the game's UDP.
    TcpReturnPath path;
    std::string pathWhy;
    const bool pathUp = m_peer.inside([&] { return path.start(m_relay.get(), &pathWhy); });
    struct Undo
    {
        Peer &peer;
        TcpReturnPath &path;
        ~Undo()
        {
            peer.inside([this] { path.stop(); });
        }
    } undo{m_peer, path};
    QVERIFY2(pathUp, pathWhy.c_str());
    QString why;
    QVERIFY2(startEngine(&why), qPrintable(why));

    const int tcp = tcpConnect(kServer, kGameTcpPort);
    QVERIFY2(tcp >= 0, m_engine.log());
    const int one = 1;
    setsockopt(tcp, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A lone segment larger than the clamp first, then a bulk transfer. A
    // stalled connection ends the writes at the send time-out.
    const QByteArray lone(1400, 'l');
    const QByteArray bulk(256 * 1024 + 777, 'b');
    size_t written = 0;
    for (const QByteArray *part : {&lone, &bulk}) {
        for (size_t off = 0; off < size_t(part->size());) {
            const ssize_t n = write(tcp, part->constData() + off, size_t(part->size()) - off);
            if (n <= 0)
                break;
            off += size_t(n);
            written += size_t(n);
        }
    }
    shutdown(tcp, SHUT_WR);
    uint64_t counted = 0;
    const ssize_t got =
        written == size_t(lone.size() + bulk.size()) ? read(tcp, &counted, sizeof counted) : 0;
    close(tcp);
    QVERIFY2(got == ssize_t(sizeof counted),
             qPrintable(QString("the transfer stalled after %1 bytes").arg(written)));
    QCOMPARE(counted, uint64_t(lone.size() + bulk.size()));
    QVERIFY(path.carried.load() > 0); // the server's packets came through the relay

    // The safe MTU stayed where it was: the game's larger datagrams still
    // go through.
    QVERIFY2(!logged("[MTU-ADAPT]"), m_engine.log());
    const int game = udpSocket(kHere, 0);
    Datagram answer;
    const QByteArray big(1200, 'g');
    QVERIFY2(exchange(game, kServer, kGameUdpPort, big, &answer), m_engine.log());
    QCOMPARE(answer.payload, "pong:" + big);
    close(game);
    QCOMPARE(stopEngine(), 0);
}

void TestNetnsCaptureNetfilter::stopAndKillLeaveTheNetworkWorking()
{
    const int game = udpSocket(kHere, 0);
    QVERIFY(game >= 0);
    Datagram answer;

    QString why;
    QVERIFY2(startEngine(&why), qPrintable(why));
    QVERIFY(ourRules().contains("NFQUEUE"));
    QCOMPARE(stopEngine(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(logged("[INFO] Stop requested"), kConditionWaitMs);
    QCOMPARE(ourRules(), QString());
    QVERIFY(exchange(game, kServer, kPlainUdpPort, "after-stop", &answer));
    QCOMPARE(answer.payload, QByteArray("pong:after-stop"));

    // A killed engine leaves its chains, but nothing listens on the queue:
    // packets pass.
    QVERIFY2(startEngine(&why), qPrintable(why));
    m_engine.process.kill();
    QVERIFY(m_engine.ended(kToolMs));
    QVERIFY(ourRules().contains("NFQUEUE"));
    QVERIFY(exchange(game, kServer, kPlainUdpPort, "after-kill", &answer));
    QCOMPARE(answer.payload, QByteArray("pong:after-kill"));
    QVERIFY(exchange(game, kServer, kGameUdpPort, "game-after-kill", &answer));
    QCOMPARE(answer.payload, QByteArray("pong:game-after-kill"));

    // The next client's open clears them: one jump each, then nothing after
    // its stop.
    QVERIFY2(startEngine(&why), qPrintable(why));
    const QString rules = ourRules();
    QCOMPARE(rules.count("-j QUORLIX_OUT"), 1);
    QCOMPARE(rules.count("-j QUORLIX_IN"), 1);
    QCOMPARE(stopEngine(), 0);
    QCOMPARE(ourRules(), QString());
    QVERIFY(exchange(game, kServer, kPlainUdpPort, "after-reopen", &answer));
    close(game);
}

void TestNetnsCaptureNetfilter::aStartingClientRemovesAKilledClientsRules()
{
    // A client killed while connected leaves its chains; nothing else of its
    // runs. The user opens the client again (the client itself, as run.sh
    // sets it up) and does not connect: its start removes them, and leaves
    // those of a capture that runs (here another program, root's, bound to
    // its queue; its chains queue nothing the test sends) alone.
    const QString program = qEnvironmentVariable("QUORLIX_BINARY_DIR") + "/app/quorlix";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    const UserWithCapabilities user(program);
    QVERIFY2(user.ok(), qPrintable(user.why()));
    const int living = int(QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES - 1);
    const OtherProgramsQueue other(living);
    QVERIFY(other.bound());
    QString why;
    QVERIFY2(plantChains(living, &why, "192.0.2.99"), qPrintable(why));

    QVERIFY2(startEngine(&why), qPrintable(why));
    std::vector<int> queues = queuesOfOurChains();
    queues.erase(std::remove(queues.begin(), queues.end(), living), queues.end());
    QCOMPARE(int(queues.size()), 1);
    const int killed = queues.front();
    m_engine.process.kill();
    QVERIFY(m_engine.ended(kToolMs));
    QCOMPARE(queuesOfOurChains().size(), size_t(2));

    LoggedChild client;
    QProcessEnvironment env = user.environment();
    env.insert("QUORLIX_CAPTURE", "netfilter");
    client.process.setProcessEnvironment(env);
    const QStringList command = user.command();
    client.launch("client", command.first(), command.mid(1));
    const QString line = QString("[CAPTURE] The capture on queue %1 ended without removing its rules");
    QTRY_VERIFY2_WITH_TIMEOUT(client.logged(line.arg(killed)), client.log(), kConditionWaitMs);
    QCOMPARE(queuesOfOurChains(), std::vector<int>{living});
    QVERIFY2(client.running(), client.log());
    QVERIFY2(!client.logged(line.arg(living)) && !client.logged("Cannot tell"), client.log());
    client.stop();
    QCOMPARE(queuesOfOurChains(), std::vector<int>{living});
    QVERIFY(other.removeItsChain());
}

void TestNetnsCaptureNetfilter::twoEnginesSideBySide_data()
{
    QTest::addColumn<int>("firstWho");
    QTest::addColumn<int>("secondWho");
    QTest::newRow("root's and a user's") << int(Who::Root) << int(Who::User);
    QTest::newRow("two users'") << int(Who::User) << int(Who::OtherUser);
    QTest::newRow("one user's twice") << int(Who::User) << int(Who::User);
}

void TestNetnsCaptureNetfilter::twoEnginesSideBySide()
{
    // Two clients on one machine (two users, or one started twice), each
    // with a game of its own. Each carries its own game while both run;
    // stopping either one leaves the other's capture in place; stopping both
    // leaves nothing behind.
    QFETCH(int, firstWho);
    QFETCH(int, secondWho);
    const QStringList firstGame{QString::number(kGameUdpPort)}, secondGame{QString::number(kPlainUdpPort)};
    EngineHost first, second;
    QString why;
    QVERIFY2(first.start(&why, firstGame, Who(firstWho)), qPrintable(why));
    QVERIFY2(second.start(&why, secondGame, Who(secondWho)), qPrintable(why));
    QVERIFY2(carriesGame(kGameUdpPort, "first, both running", first, &why), qPrintable(why));
    QVERIFY2(carriesGame(kPlainUdpPort, "second, both running", second, &why), qPrintable(why));

    // The newer one stops first.
    QCOMPARE(second.stop(), 0);
    QVERIFY2(carriesGame(kGameUdpPort, "first, alone", first, &why), qPrintable(why));
    // Then the older one, while a newer one runs.
    QVERIFY2(second.start(&why, secondGame, Who(secondWho)), qPrintable(why));
    QCOMPARE(first.stop(), 0);
    QVERIFY2(carriesGame(kPlainUdpPort, "second, alone", second, &why), qPrintable(why));
    QCOMPARE(second.stop(), 0);
    QCOMPARE(ourRules(), QString());
    // None took the other's chains for a dead client's.
    for (EngineHost *e : {&first, &second})
        QVERIFY2(!e->logged("ended without removing its rules"), e->log());
    const int game = udpSocket(kHere, 0);
    Datagram answer;
    QVERIFY(exchange(game, kServer, kPlainUdpPort, "after both", &answer));
    close(game);
}

void TestNetnsCaptureNetfilter::leftoverChainsGoOnlyWhenTheirOwnerIsKnownGone_data()
{
    QTest::addColumn<int>("who");
    QTest::newRow("a user's client") << int(Who::User);
    QTest::newRow("root's client") << int(Who::Root);
}

void TestNetnsCaptureNetfilter::leftoverChainsGoOnlyWhenTheirOwnerIsKnownGone()
{
    // A running client looks at the chains of others: those of a killed
    // client (whose queue nobody listens on) go, with a line; those of a
    // client that lives (here: another program of another user, root, that
    // listens on its queue) stay, and so do its own. A client run by a user
    // cannot read the kernel's list of bound queues, and tells as well as
    // root.
    QFETCH(int, who);
    const int killed = int(QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES - 1);
    const int living = killed - 1;
    const OtherProgramsQueue other(living);
    QVERIFY(other.bound());
    QString why;
    QVERIFY2(startEngine(&why, Who(who)), qPrintable(why));
    const std::vector<int> own = queuesOfOurChains();
    QCOMPARE(int(own.size()), 1);

    // Planted while the client runs: the rules change, and its watching
    // thread looks at whose chains are there. The living one's queue nothing
    // the test sends (its queue is never read).
    QVERIFY2(plantChains(living, &why, "192.0.2.99"), qPrintable(why));
    QVERIFY2(plantChains(killed, &why), qPrintable(why));
    const QString line = QString("[CAPTURE] The capture on queue %1 ended without removing its rules: ");
    QTRY_VERIFY_WITH_TIMEOUT(logged(line.arg(killed)), kConditionWaitMs);

    const std::vector<int> left = queuesOfOurChains();
    QVERIFY2(std::find(left.begin(), left.end(), own.front()) != left.end(), qPrintable(ourRules()));
    QVERIFY2(std::find(left.begin(), left.end(), living) != left.end(), qPrintable(ourRules()));
    QVERIFY2(std::find(left.begin(), left.end(), killed) == left.end(), qPrintable(ourRules()));
    QVERIFY2(!logged(line.arg(living)) && !logged(line.arg(own.front())), m_engine.log());
    QVERIFY2(!logged("Cannot tell"), m_engine.log());
    QVERIFY2(carriesGame(kGameUdpPort, "beside leftovers", m_engine, &why), qPrintable(why));

    QCOMPARE(stopEngine(), 0);
    QCOMPARE(queuesOfOurChains(), std::vector<int>{living});
    QVERIFY(other.removeItsChain());
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::theNinthClientFindsEveryCaptureSlotInUse()
{
    // Each capture has a bit of the packet mark of its own: eight at once.
    // A ninth client says that every slot is taken, and installs nothing.
    std::vector<std::unique_ptr<EngineHost>> engines;
    QString why;
    for (unsigned i = 0; i < QUORLIX_CAPTURE_NF_QUEUE_TRIES; ++i) {
        engines.push_back(std::make_unique<EngineHost>());
        QVERIFY2(engines.back()->start(&why, {}, i % 2 ? Who::OtherUser : Who::User), qPrintable(why));
    }
    const QString rules = ourRules();
    EngineHost ninth;
    QVERIFY(!ninth.start(&why));
    QVERIFY(ninth.ended(kToolMs));
    QCOMPARE(ninth.process.exitCode(), 1);
    QVERIFY2(ninth.logged("[CAPTURE] Every capture slot of this machine is in use"), ninth.log());
    QVERIFY2(ninth.logged("Open failed (4)\n"), ninth.log());
    QVERIFY2(!ninth.logged("Operation not permitted"), ninth.log());
    QCOMPARE(ourRules(), rules);
    for (auto &e : engines)
        QCOMPARE(e->stop(), 0);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::aClosingClientHoldsNoTrafficWhileItWaitsForTheRules()
{
    // A handle that closes removes its chains with the iptables tools, after
    // waiting for any other client of the namespace that changes the rules
    // (here the test holds their lock, an abstract socket name, as long as it
    // likes). Its chains stay first meanwhile, and every packet of the
    // namespace still comes to its queue, which nobody reads any more: other
    // traffic must go on all the same, not wait for the tools.
    int err = -1;
    const quorlix_capture_handle h = openReal(engineFilter(), &err);
    QCOMPARE(err, 0);
    const int lock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    static const char rules[] = "quorlix-capture-rules";
    memcpy(name.sun_path + 1, rules, sizeof rules - 1);
    QCOMPARE(bind(lock, reinterpret_cast<sockaddr *>(&name),
                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof rules - 1)),
             0);
    std::thread closer([h] { quorlix_capture_close(h); });
    // Closed for every call once the close began; it then waits for the lock.
    uint8_t packet[64] = {};
    quorlix_capture_addr addr{};
    QTRY_COMPARE_WITH_TIMEOUT(quorlix_capture_send(h, packet, 0, &addr),
                              int(QUORLIX_CAPTURE_ERR_INVALID_HANDLE), kConditionWaitMs);
    // Answered well before the close gives up waiting (10 s).
    const int plain = udpSocket(kHere, 0, kAnswerMs / 2);
    Datagram answer;
    const bool answered = exchange(plain, kServer, kPlainUdpPort, "while it closes", &answer);
    const bool waiting = !ourRules().isEmpty();
    close(lock);
    closer.join();
    close(plain);
    QVERIFY(waiting);
    QVERIFY(answered);
    QCOMPARE(answer.payload, QByteArray("pong:while it closes"));
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::enginesInAnyOrderKeepTheNetworkMoving_data()
{
    // Steps: +X starts client X (again), -X stops it as the client does, !X
    // kills it (kill -9). Each client has a game of its own. The last steps
    // stop the rest, the rows together in every order.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("the older of two restarts") << QStringList{"+A", "+B", "-A", "+A", "-A", "-B"};
    QTest::newRow("the middle of three restarts")
        << QStringList{"+A", "+B", "+C", "-B", "+B", "-A", "-B", "-C"};
    QTest::newRow("the newest is killed") << QStringList{"+A", "+B", "+C", "!C", "+C", "-A", "-C", "-B"};
    QTest::newRow("the oldest is killed") << QStringList{"+A", "+B", "+C", "!A", "+A", "-B", "-A", "-C"};
    QTest::newRow("the middle one is killed") << QStringList{"+A", "+B", "+C", "!B", "+B", "-B", "-C", "-A"};
    QTest::newRow("three stop, newest first") << QStringList{"+A", "+B", "+C", "-C", "-B", "-A"};
    QTest::newRow("three stop, newest, oldest, middle") << QStringList{"+A", "+B", "+C", "-C", "-A", "-B"};
}

void TestNetnsCaptureNetfilter::enginesInAnyOrderKeepTheNetworkMoving()
{
    // Several clients on one machine, started, stopped and killed in any
    // order, while the machine's other traffic goes on. After every step each
    // running client carries its own game through the relay; no packet goes
    // round between the queues; a killed client's rules are cleared by the
    // others within kClearedMs, with a line saying what went past them
    // meanwhile; and the other traffic never stops for longer than
    // kFlowStopMs.
    QFETCH(QStringList, steps);
    const std::map<QChar, uint16_t> games{{'A', kGameUdpPort}, {'B', kSecondGamePort}, {'C', kThirdGamePort}};
    // Two users' clients and root's.
    const std::map<QChar, Who> runBy{{'A', Who::User}, {'B', Who::Root}, {'C', Who::OtherUser}};
    std::map<QChar, std::unique_ptr<EngineHost>> engines;
    std::map<QChar, int> queueOf;
    EndCounter endCounter;
    QVERIFY(endCounter.start());
    BackgroundFlows flows;
    QString why;
    QVERIFY2(flows.start(&why), qPrintable(why));
    struct Stop
    {
        BackgroundFlows &flows;
        ~Stop() { flows.stop(); }
    } stopFlows{flows};

    const auto running = [&] {
        std::vector<QChar> live;
        for (auto &e : engines) {
            if (e.second && e.second->running())
                live.push_back(e.first);
        }
        return live;
    };
    for (int stepNo = 0; stepNo < steps.size(); ++stepNo) {
        const QString step = steps[stepNo];
        const QChar op = step[0], name = step[1];
        const QString where = QString("step %1 (%2)").arg(stepNo + 1).arg(step);
        if (op == '+') {
            const std::vector<int> before = queuesOfOurChains();
            engines[name] = std::make_unique<EngineHost>();
            QVERIFY2(engines[name]->start(&why, {QString::number(games.at(name))}, runBy.at(name)),
                     qPrintable(where + why));
            queueOf[name] = -1;
            for (int q : queuesOfOurChains()) {
                if (std::find(before.begin(), before.end(), q) == before.end())
                    queueOf[name] = q;
            }
            QVERIFY2(queueOf[name] >= 0, qPrintable(where + ": no chains of its own\n" + ourRules()));
        } else if (op == '-') {
            QCOMPARE(engines[name]->stop(), 0);
            const std::vector<int> left = queuesOfOurChains();
            QVERIFY2(std::find(left.begin(), left.end(), queueOf[name]) == left.end(),
                     qPrintable(where + ": its chains are left\n" + ourRules()));
        } else {
            const auto killedAt = std::chrono::steady_clock::now();
            engines[name]->process.kill();
            QVERIFY(engines[name]->ended(kToolMs));
            // One of the survivors clears the chains and says in one line
            // what went past them.
            const QByteArray line = clearedLine(queueOf[name]);
            const auto lines = [&] {
                int count = 0;
                for (QChar survivor : running())
                    count += engines[survivor]->logged(line)
                                 ? QByteArray(engines[survivor]->log()).count(line)
                                 : 0;
                return count;
            };
            std::vector<EngineHost *> survivors;
            for (QChar survivor : running())
                survivors.push_back(engines[survivor].get());
            const MachineStall::Verdict cleared = waitUntilCleared(where, survivors, queueOf[name], killedAt);
            const qint64 tookMs = cleared.measuredMs;
            QVERIFY2(lines() > 0, qPrintable(where + ": no survivor cleared the chains\n" + ourRules()));
            QVERIFY2(cleared.ok(), qPrintable(cleared.message()));
            for (QChar survivor : running()) {
                const QByteArray log(engines[survivor]->log());
                const int at = log.indexOf(line);
                if (at < 0)
                    continue;
                const long long went = log.mid(at + line.size()).split(' ').value(0).toLongLong();
                QVERIFY2(went > 0, log.mid(at, 200).constData()); // the other traffic never stops
                qInfo("%s: cleared by %c after %lld ms, %lld packets went past", qPrintable(where),
                      survivor.toLatin1(), tookMs, went);
            }
            QCOMPARE(lines(), 1);
            const std::vector<int> left = queuesOfOurChains();
            QVERIFY2(std::find(left.begin(), left.end(), queueOf[name]) == left.end(),
                     qPrintable(where + ": its chains are left\n" + ourRules()));
        }

        // Every running client carries its game; meanwhile no queue is
        // handed a packet more often than packets went through the hooks.
        // The queues' figures are read inside the span of the end counter's,
        // whose reads start a tool (slow on a busy machine): every packet
        // handed between the first two has gone through by the last.
        const qint64 endBefore = EndCounter::read();
        const auto queuesBefore = boundQueues();
        for (QChar live : running()) {
            QVERIFY2(carriesGame(games.at(live), QString("client %1").arg(live), *engines.at(live), &why),
                     qPrintable(where + ": " + why));
        }
        const auto queuesAfter = boundQueues();
        const qint64 passed = EndCounter::read() - endBefore;
        for (const auto &q : queuesAfter) {
            const auto b = queuesBefore.find(q.first);
            if (b == queuesBefore.end() || b->second.first != q.second.first)
                continue; // bound in between
            const qint64 handed = q.second.second - b->second.second;
            // The game datagrams a client takes never reach the end.
            QVERIFY2(handed <= passed + 10 * qint64(running().size()),
                     qPrintable(QString("%1: queue %2 was handed %3 packets while %4 went through")
                                    .arg(where)
                                    .arg(q.first)
                                    .arg(handed)
                                    .arg(passed)));
        }
    }

    QVERIFY(running().empty());
    QCOMPARE(ourRules(), QString());
    for (const auto &q : boundQueues()) {
        QVERIFY2(q.first < int(QUORLIX_CAPTURE_NF_QUEUE_FIRST) ||
                     q.first >= int(QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES),
                 qPrintable(QString("queue %1 is still bound").arg(q.first)));
    }
    QVERIFY2(flows.stop(&why, kFlowStopMs), qPrintable(why));
    qInfo("%s", qPrintable(why));
}

void TestNetnsCaptureNetfilter::aFrozenEngineFailsTheBoundedChecks_data()
{
    QTest::addColumn<bool>("killTheOther");
    QTest::newRow("the other traffic's longest stop") << false;
    QTest::newRow("clearing a killed client's rules") << true;
}

void TestNetnsCaptureNetfilter::aFrozenEngineFailsTheBoundedChecks()
{
    // The bounds of enginesInAnyOrderKeepTheNetworkMoving tell a slow machine
    // from an engine of its own that hangs: one stopped for a second (its
    // whole process, SIGSTOP) holds every packet of the machine in its queue,
    // or, the only one connected when another is killed, leaves that one's
    // rules in place. Judged as there, that must fail, wherever the machine
    // is not itself so slow that its allowance grows past the hang. The
    // frozen engine stays watched (stopped, it does not wait for a
    // processor); the other is not, as its waits while it works starved
    // beside the hang would be taken off it.
    QFETCH(bool, killTheOther);
    EngineHost frozen, other;
    QString why;
    QVERIFY2(frozen.start(&why, {QString::number(kGameUdpPort)}, Who::User), qPrintable(why));
    const std::vector<int> frozenQueues = queuesOfOurChains();
    QCOMPARE(int(frozenQueues.size()), 1);
    QVERIFY2(other.start(&why, {QString::number(kSecondGamePort)}, Who::OtherUser), qPrintable(why));
    other.watch(false);
    std::vector<int> otherQueues = queuesOfOurChains();
    otherQueues.erase(std::remove(otherQueues.begin(), otherQueues.end(), frozenQueues.front()),
                      otherQueues.end());
    QCOMPARE(int(otherQueues.size()), 1);
    BackgroundFlows flows;
    QVERIFY2(flows.start(&why), qPrintable(why));
    QVERIFY2(carriesGame(kGameUdpPort, "before the hang", frozen, &why), qPrintable(why));

    const pid_t pid = pid_t(frozen.process.processId());
    std::chrono::steady_clock::time_point killedAt;
    // Frozen for a second from when the stop took hold.
    QCOMPARE(kill(pid, SIGSTOP), 0);
    QVERIFY2(stoppedWithin(pid, kToolMs), "the engine did not stop");
    const auto frozenAt = std::chrono::steady_clock::now();
    if (killTheOther) {
        killedAt = frozenAt;
        other.process.kill();
        QVERIFY(other.ended(kToolMs));
    }
    std::this_thread::sleep_until(frozenAt + std::chrono::milliseconds(kFreezeMs));
    QCOMPARE(kill(pid, SIGCONT), 0);

    MachineStall::Verdict v;
    if (killTheOther) {
        v = waitUntilCleared("the only survivor frozen", {&frozen}, otherQueues.front(), killedAt);
        QVERIFY2(frozen.logged(clearedLine(otherQueues.front())), frozen.log());
    }
    QVERIFY2(carriesGame(kGameUdpPort, "after the hang", frozen, &why), qPrintable(why));
    MachineStall::Verdict flowsVerdict;
    const bool flowsOk = flows.stop(&why, kFlowStopMs, &flowsVerdict);
    if (!killTheOther)
        v = flowsVerdict;
    QCOMPARE(frozen.stop(), 0);
    if (!killTheOther)
        QCOMPARE(other.stop(), 0);
    QCOMPARE(ourRules(), QString());
    qInfo("%s", qPrintable(v.message()));
    // A bound of a second or more lets the hang pass on any machine: that
    // fails. Only a machine's own slowdown or stall may.
    if (v.ok() && v.boundMs < kFreezeMs && (v.allowedMs >= kFreezeMs || v.machine.stalledMs > 0))
        QSKIP(qPrintable("the machine is too slow to tell a hang of a second: " + v.message()));
    QVERIFY2(!v.ok(), qPrintable(v.message()));
    if (!killTheOther)
        QVERIFY2(!flowsOk, qPrintable(why));
}

void TestNetnsCaptureNetfilter::anOverflowIsCountedAndShown()
{
    // Many senders at once fill the queue faster than the engine reads it.
    // The kernel then lets game packets past, untunneled (rather than cut the
    // network): they must be counted, reach the engine's statistics, and be
    // told in one line when it starts and one when it stops.
    const QString counter =
        QString("INPUT -p udp -s %1 -d %2 --dport %3").arg(kHere).arg(kServer).arg(kFloodPort);
    int sink = -1;
    QVERIFY(m_peer.inside([&] {
        sink = udpSocket(kServer, kFloodPort); // never read: the kernel counts what arrives
        return sink >= 0 && sh("iptables -w -I " + counter.toStdString());
    }));
    QString why;
    QVERIFY2(m_engine.start(&why, {QString::number(kFloodPort)}), qPrintable(why));

    // Each sender may have as much queued as its send buffer holds: large
    // ones, so that together they outrun the queue's socket.
    struct Flood
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        void end()
        {
            stop.store(true);
            for (std::thread &t : senders)
                t.join();
            senders.clear();
        }
        ~Flood() { end(); }
    } flood;
    for (int i = 0; i < 20; ++i) {
        flood.senders.emplace_back([&flood] {
            const int fd = udpSocket(kHere, 0);
            const int big = 16 << 20;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
            sockaddr_in dst = endpoint(kServer, kFloodPort);
            const char payload[64] = {};
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
            while (!flood.stop.load() && std::chrono::steady_clock::now() < until)
                sendto(fd, payload, sizeof payload, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&dst),
                       sizeof dst);
            close(fd);
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(logged("[CAPTURE] The capture queue is full"), kConditionWaitMs);
    flood.end();
    QTRY_VERIFY_WITH_TIMEOUT(logged("[CAPTURE] The capture queue keeps up again"), kConditionWaitMs);
    QCOMPARE(stopEngine(), 0);
    QVERIFY(logged("[HOST] capture bypassed"));

    std::string counted;
    m_peer.inside([&] {
        sh("iptables -w -L INPUT -v -x -n | grep 'dpt:" + std::to_string(kFloodPort) + "'", &counted);
        sh("iptables -w -D " + counter.toStdString());
        close(sink);
    });
    const QByteArray log(m_engine.log());
    const auto numberAfter = [&](const char *text) {
        const int at = log.indexOf(text);
        return at < 0 ? -1 : log.mid(at + int(strlen(text))).split(' ').value(0).trimmed().toLongLong();
    };
    const long long shown = numberAfter("keeps up again: ");
    const long long stats = numberAfter("[HOST] capture bypassed ");
    const long long arrived = QString::fromStdString(counted).simplified().split(' ').value(0).toLongLong();
    qInfo("went around: %lld arrived at the server directly, %lld in the engine's statistics, %lld in the "
          "first episode's line",
          arrived, stats, shown);
    QVERIFY2(shown > 0 && stats >= shown, log.constData());
    QCOMPARE(stats, arrived);
    QCOMPARE(log.count("[CAPTURE] The capture queue is full"),
             log.count("[CAPTURE] The capture queue keeps up"));
}

void TestNetnsCaptureNetfilter::withoutCapabilitiesNothingIsInstalled()
{
    // A user whose client was never given the capabilities (this program
    // itself, whose file carries none).
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORLIX_CAPTURE", "netfilter");
    p.setProcessEnvironment(m_users[0]->environment(env));
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = m_users[0]->command(QCoreApplication::applicationFilePath())
                                << "--engine-host";
    p.start(command.first(), command.mid(1));
    QVERIFY(p.waitForFinished(kToolMs));
    const QByteArray out = p.readAll();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.contains("Open failed (5)\n"), out.constData());
    QVERIFY2(out.contains("cap_net_admin and cap_net_raw"), out.constData());
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::withoutIptablesOpenFailsWithTwo()
{
    // A machine without the iptables tools: the engine runs in a mount
    // namespace of its own where the tools' binary is covered up.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORLIX_CAPTURE", "netfilter");
    p.setProcessEnvironment(m_users[0]->environment(env));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("unshare",
            QStringList{"-m", "sh", "-c",
                        "mount --bind /dev/null \"$(readlink -f /usr/sbin/iptables-restore)\" && exec "
                        "\"$@\"",
                        "sh"} +
                m_users[0]->command() + QStringList{"--engine-host"});
    QVERIFY(p.waitForFinished(kToolMs));
    const QByteArray out = p.readAll();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.contains("Open failed (2)\n"), out.constData());
    QVERIFY2(out.contains("iptables-restore was not found"), out.constData());
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::usersCaptureOnAHostThatChoseTheLegacyIptables()
{
    // The legacy tools take a lock file only root may open: the capture's
    // chains go in through iptables' nf_tables tools, beside the legacy
    // tables. Two users' clients there capture side by side, one killed is
    // cleaned up by the other, and a client on the host's default tools
    // works beside them.
    const QStringList legacy = onALegacyHost(NftTools::There);
    const QStringList firstGame{QString::number(kGameUdpPort)}, secondGame{QString::number(kPlainUdpPort)};
    EngineHost first, second, beside;
    QString why;
    QVERIFY2(first.start(&why, firstGame, Who::User, legacy), qPrintable(why));
    QVERIFY2(second.start(&why, secondGame, Who::OtherUser, legacy), qPrintable(why));
    QVERIFY2(carriesGame(kGameUdpPort, "first, legacy host", first, &why), qPrintable(why));
    QVERIFY2(carriesGame(kPlainUdpPort, "second, legacy host", second, &why), qPrintable(why));
    QCOMPARE(ourRules().count("-j QUORLIX_OUT"), 2);
    QCOMPARE(ourLegacyRules(), QString());

    first.process.kill();
    QVERIFY(first.ended(kToolMs));
    QTRY_VERIFY2_WITH_TIMEOUT(second.logged("ended without removing its rules"), second.log(),
                              kConditionWaitMs);
    QCOMPARE(ourRules().count("-j QUORLIX_OUT"), 1);

    QVERIFY2(beside.start(&why, firstGame, Who::User), qPrintable(why));
    QVERIFY2(carriesGame(kGameUdpPort, "beside, default host", beside, &why), qPrintable(why));
    QVERIFY2(carriesGame(kPlainUdpPort, "second, beside it", second, &why), qPrintable(why));
    QCOMPARE(second.stop(), 0);
    QCOMPARE(beside.stop(), 0);
    QCOMPARE(ourRules(), QString());
    QCOMPARE(ourLegacyRules(), QString());
}

void TestNetnsCaptureNetfilter::withOnlyTheLegacyIptablesAUserIsToldWhy_data()
{
    // What the line that says why must hold, whatever order the tools ran
    // in: each tool that failed, with its own words; and then what works on
    // this machine (root's client, on the legacy tables; with the nf_tables
    // tools installed, a user's too).
    QTest::addColumn<int>("nft");
    QTest::addColumn<QStringList>("inOneLine");
    QTest::addColumn<QStringList>("nextStep");
    QTest::newRow("nf_tables tools missing")
        << int(NftTools::Missing)
        << QStringList{"iptables-restore: ", "can't open lock file", "iptables-nft, Debian package iptables"}
        << QStringList{"What works here: install them",
                       "or run the client as root (root's client uses the legacy tables)"};
    QTest::newRow("kernel refuses nf_tables")
        << int(NftTools::Refused)
        << QStringList{"iptables-restore: ", "can't open lock file",
                       "iptables-nft-restore: Could not fetch rule set generation id: Protocol not supported"}
        << QStringList{"What works here: run the client as root (root's client uses the legacy tables)"};
}

void TestNetnsCaptureNetfilter::withOnlyTheLegacyIptablesAUserIsToldWhy()
{
    // No nf_tables tools that work either: a user's client cannot install its
    // rules, and says so in other words than for missing capabilities, in
    // one line that names what each tool said.
    QFETCH(int, nft);
    QFETCH(QStringList, inOneLine);
    QFETCH(QStringList, nextStep);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORLIX_CAPTURE", "netfilter");
    p.setProcessEnvironment(m_users[0]->environment(env));
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command =
        onALegacyHost(NftTools(nft)) + m_users[0]->command() + QStringList{"--engine-host"};
    p.start(command.first(), command.mid(1));
    QVERIFY(p.waitForFinished(kToolMs));
    const QByteArray out = p.readAll();
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(out.contains("Open failed (50)\n"), out.constData());
    QVERIFY2(!out.contains("cap_net_admin"), out.constData());
    const QList<QByteArray> lines = out.split('\n');
    const auto holdsAll = [](const QByteArray &line, const QStringList &parts) {
        return std::all_of(parts.begin(), parts.end(),
                           [&](const QString &part) { return line.contains(part.toUtf8()); });
    };
    const auto why = std::find_if(lines.begin(), lines.end(),
                                  [&](const QByteArray &line) { return holdsAll(line, inOneLine); });
    QVERIFY2(why != lines.end(), out.constData());
    // The same line goes on to what to do.
    QVERIFY2(holdsAll(*why, nextStep), why->constData());
    QVERIFY2(!out.contains("the line above"), out.constData());
    QCOMPARE(ourRules(), QString());
    QCOMPARE(ourLegacyRules(), QString());
}

void TestNetnsCaptureNetfilter::rootClearsLeftoverChainsInTheLegacyTables()
{
    // Chains a killed client left in the legacy tables (one from before the
    // rules went in through the nf_tables tools): root's client on that host,
    // which may read those tables, removes them as it opens.
    const int dead = int(QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES - 1);
    QString why;
    QVERIFY2(plantChains(dead, &why, QString(), true), qPrintable(why));
    QVERIFY(ourLegacyRules().contains(QString("-A OUTPUT -j QUORLIX_OUT_%1").arg(dead)));
    EngineHost root;
    QVERIFY2(root.start(&why, {}, Who::Root, onALegacyHost(NftTools::There)), qPrintable(why));
    QVERIFY2(root.logged(QString("capture on queue %1 ended without removing its rules").arg(dead)),
             root.log());
    QCOMPARE(ourLegacyRules(), QString());
    QCOMPARE(root.stop(), 0);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::onALegacyHostRootUsesTheLegacyTables_data()
{
    // Where a user's client cannot capture (see above), root's can: it puts
    // its chains in the legacy tables and takes them out again when it stops.
    QTest::addColumn<int>("nft");
    QTest::addColumn<QString>("said"); // in its log, when anything
    // A kernel without nf_tables, where the host chose the legacy iptables
    // for that reason. Said as what it is: a capture that works, through
    // the legacy tables.
    QTest::newRow("kernel refuses nf_tables")
        << int(NftTools::Refused)
        << "[CAPTURE] The capture works through the legacy iptables tables (iptables-restore); "
           "iptables-nft-restore could not be used: Could not fetch rule set generation id: "
           "Protocol not supported\n";
    QTest::newRow("nf_tables tools missing") << int(NftTools::Missing) << QString();
}

void TestNetnsCaptureNetfilter::onALegacyHostRootUsesTheLegacyTables()
{
    QFETCH(int, nft);
    QFETCH(QString, said);
    EngineHost root;
    QString why;
    QVERIFY2(root.start(&why, {}, Who::Root, onALegacyHost(NftTools(nft))), qPrintable(why));
    if (!said.isEmpty())
        QVERIFY2(root.logged(said), root.log());
    QVERIFY2(!root.logged("Could not install"), root.log());
    QVERIFY(ourLegacyRules().contains("-A OUTPUT -j QUORLIX_OUT_"));
    QCOMPARE(ourRules(), QString());
    QVERIFY2(carriesGame(kGameUdpPort, "root, legacy tables", root, &why), qPrintable(why));
    QCOMPARE(root.stop(), 0);
    QCOMPARE(ourLegacyRules(), QString());
}

void TestNetnsCaptureNetfilter::anOrdinaryUserWithTheFileCapabilitiesCaptures()
{
    // As tools/run.sh sets the client up: the binary carries the two
    // capabilities, the user is nobody in particular. The iptables tools the
    // capture starts must get them too.
    QString why;
    const bool started = startEngine(&why, Who::User);
    const int game = udpSocket(kHere, 0);
    Datagram answer;
    const bool carried = started && exchange(game, kServer, kGameUdpPort, "as-nobody", &answer);
    close(game);
    const int result = started ? stopEngine() : -1;
    QVERIFY2(started, qPrintable(why));
    QVERIFY2(carried, m_engine.log());
    QCOMPARE(answer.payload, QByteArray("pong:as-nobody"));
    QCOMPARE(result, 0);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::badInputIsRefusedAndLeavesNoRule_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("error");
    QTest::newRow("names no relay") << "outbound and ip" << int(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX);
    QTest::newRow("relay not IPv4")
        << "(outbound and ip and ip.DstAddr != 2001:db8::1) or (inbound and udp.SrcPort == 50000)"
        << int(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX);
    QTest::newRow("empty") << "" << int(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX);
}

void TestNetnsCaptureNetfilter::badInputIsRefusedAndLeavesNoRule()
{
    QFETCH(QString, filter);
    QFETCH(int, error);
    int err = 0;
    const quorlix_capture_handle h = openReal(filter, &err);
    QCOMPARE(h, QUORLIX_CAPTURE_INVALID);
    QCOMPARE(err, error);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::aTakenQueueNumberIsSkipped()
{
    // Another program holds the first queue number.
    nfq_handle *other = nfq_open();
    QVERIFY(other);
    nfq_q_handle *taken = nfq_create_queue(
        other, QUORLIX_CAPTURE_NF_QUEUE_FIRST,
        [](nfq_q_handle *, nfgenmsg *, nfq_data *, void *) { return 0; }, nullptr);
    QVERIFY(taken);
    int err = -1;
    const quorlix_capture_handle h = openReal(QString("outbound and ip.DstAddr != %1").arg(kRelay), &err);
    QCOMPARE(err, 0);
    QVERIFY2(ourRules().contains(QString("--queue-num %1").arg(QUORLIX_CAPTURE_NF_QUEUE_FIRST + 1)),
             qPrintable(ourRules()));
    quorlix_capture_close(h);
    nfq_destroy_queue(taken);
    nfq_close(other);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::aPacketLongerThanTheBufferIsDropped()
{
    int err = -1;
    const quorlix_capture_handle h = openReal(
        QString("outbound and udp.DstPort == %1 and ip.DstAddr != %2").arg(kPlainUdpPort).arg(kRelay), &err);
    QCOMPARE(err, 0);
    const int fd = udpSocket(kHere, 0);
    sockaddr_in dst = endpoint(kServer, kPlainUdpPort);
    const QByteArray big(500, 'b'), small("s");
    sendto(fd, big.constData(), size_t(big.size()), 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
    sendto(fd, small.constData(), size_t(small.size()), 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
    uint8_t buf[200];
    size_t len = 0;
    quorlix_capture_addr addr{};
    QCOMPARE(quorlix_capture_recv(h, buf, sizeof buf, &len, &addr),
             int(QUORLIX_CAPTURE_ERR_BUFFER_TOO_SMALL));
    QCOMPARE(quorlix_capture_recv(h, buf, sizeof buf, &len, &addr), int(QUORLIX_CAPTURE_OK));
    QCOMPARE(len, size_t(20 + 8 + 1));
    QCOMPARE(int(addr.outbound), 1);
    // Sent back as it came: the server answers only the small one.
    QCOMPARE(quorlix_capture_send(h, buf, len, &addr), int(QUORLIX_CAPTURE_OK));
    char reply[600];
    QCOMPARE(recv(fd, reply, sizeof reply, 0), ssize_t(6));
    // Nothing more comes: the big one never left.
    setReceiveTimeout(fd, 300);
    QCOMPARE(recv(fd, reply, sizeof reply, 0), ssize_t(-1));

    // A close from another thread wakes a waiting receive. The close comes
    // once the receive waits: one that came first would make it a receive on
    // a closed handle, which is another case.
    const pid_t receiver = pid_t(syscall(SYS_gettid));
    std::atomic<bool> sawWait{false};
    std::thread closer([h, receiver, &sawWait] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
        while (!blockedInPoll(receiver) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawWait = blockedInPoll(receiver);
        quorlix_capture_close(h);
    });
    QCOMPARE(quorlix_capture_recv(h, buf, sizeof buf, &len, &addr), int(QUORLIX_CAPTURE_ERR_CLOSED));
    closer.join();
    QVERIFY(sawWait);
    close(fd);
    QCOMPARE(ourRules(), QString());
}

void TestNetnsCaptureNetfilter::relayDatagramsAreTakenFromTheOwnersSocket()
{
    // The owner's socket to its relay: what the relay sends there is handed
    // over as the captured packet it arrived as, without a trip through the
    // queue (no inbound rule), and only what the filter admits.
    const int own = udpSocket(kHere, 0);
    QVERIFY(own >= 0);
    sockaddr_in bound{};
    socklen_t bl = sizeof bound;
    getsockname(own, reinterpret_cast<sockaddr *>(&bound), &bl);
    const uint16_t ownPort = ntohs(bound.sin_port);
    int err = -1;
    const quorlix_capture_handle h = openReal(engineFilter(), &err, own);
    QCOMPARE(err, 0);
    close(own); // the handle keeps its own reference
    QVERIFY2(
        !ourRules().contains("QUORLIX_IN_" + QString::number(QUORLIX_CAPTURE_NF_QUEUE_FIRST) + " -p udp"),
        qPrintable(ourRules()));

    // From a stranger first, then from the relay.
    const int stranger = m_peer.inside([] { return udpSocket(kServer, 0); });
    sockaddr_in to = endpoint(kHere, ownPort);
    QCOMPARE(sendto(stranger, "nobody", 6, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), ssize_t(6));
    uint32_t here = 0;
    inet_pton(AF_INET, kHere, &here);
    QVERIFY(m_relay->sendRaw(here, ownPort, {'r', 'e', 'l', 'a', 'y'}));

    uint8_t buf[2048];
    size_t len = 0;
    quorlix_capture_addr addr{};
    QCOMPARE(quorlix_capture_recv(h, buf, sizeof buf, &len, &addr), int(QUORLIX_CAPTURE_OK));
    QCOMPARE(len, size_t(20 + 8 + 5));
    QCOMPARE(int(addr.outbound), 0);
    quorlix_packet_view v;
    QVERIFY(quorlix_packet_parse(buf, len, &v) && v.udp);
    char src[16], dst[16];
    inet_ntop(AF_INET, buf + 12, src, sizeof src);
    inet_ntop(AF_INET, buf + 16, dst, sizeof dst);
    QCOMPARE(QString(src), QString(kRelay));
    QCOMPARE(QString(dst), QString(kHere));
    QCOMPARE(int(v.udp[0] << 8 | v.udp[1]), 50000);
    QCOMPARE(int(v.udp[2] << 8 | v.udp[3]), int(ownPort));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(v.payload), int(v.payload_len)), QByteArray("relay"));
    QVERIFY(quorlix_packet_checksums_ok(buf, len));

    // Sent back unchanged it goes on to the socket, where it ends: it does
    // not come round again. Nothing else is waiting either (the stranger's
    // datagram was never the filter's); a close ends the wait.
    QCOMPARE(quorlix_capture_send(h, buf, len, &addr), int(QUORLIX_CAPTURE_OK));
    std::thread closer([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quorlix_capture_close(h);
    });
    QCOMPARE(quorlix_capture_recv(h, buf, sizeof buf, &len, &addr), int(QUORLIX_CAPTURE_ERR_CLOSED));
    closer.join();
    close(stranger);
    QCOMPARE(ourRules(), QString());
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--engine-host") == 0)
            return engineHost(argc - i - 1, argv + i + 1);
    }
    QCoreApplication app(argc, argv);
    TestNetnsCaptureNetfilter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns_capture_netfilter.moc"
