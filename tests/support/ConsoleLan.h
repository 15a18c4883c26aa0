#pragma once
// A console on the PC's wired network, for the namespace tests of the real
// console backend (see NetnsPeer.h for the relay's side):
//   console  qcb <address>/16, gateway 172.22.255.34 ---- qca (no address)  here
// The console uses ordinary sockets only. Beside it: the console gateway
// engine hosted in a child process of its own (this test program started
// again with --gateway-host), and what the host shows of the backend (its
// nft tables, its packet sockets).

#include "engine/console/console_gateway.h"
#include "platform/driver/driver_wire.h"
#include "support/LoggedChild.h"
#include "support/NetnsPeer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace consolelan {

inline const char *const kGateway = "172.22.255.34";
inline const uint16_t kGameUdpPort = 3074;
inline const uint16_t kGameTcpPort = 3075;

// The console's namespace and its link to this one.
class ConsoleLan
{
public:
    bool start(const char *address, std::string *why) { return console.start(why) && link(address, why); }

    // The link between the two, made (again, after "ip link del qca": a
    // USB adapter unplugged and plugged back in) with the console's address;
    // qca gets the interface index `index`, or the next free one when 0 (a
    // PC lists its adapters by index, and takes the first wired one).
    bool link(const char *address, std::string *why, int index = 0)
    {
        const std::string in = console.enter();
        const std::string at = index > 0 ? " index " + std::to_string(index) : std::string();
        for (const std::string &step : {
                 "ip link add qca" + at + " type veth peer name qcb && ip link set qcb netns " +
                     std::to_string(console.pid()),
                 std::string("ip link set qca up"),
                 in + "ip link set lo up",
                 in + "ip addr add " + address + "/16 dev qcb",
                 in + "ip link set qcb up",
                 in + "ip route add default via " + kGateway,
             }) {
            std::string out;
            if (!netnspeer::sh(step, &out)) {
                *why = step + ": " + out;
                return false;
            }
        }
        return true;
    }

    netnspeer::Namespace console;
};

// An Ethernet frame straight onto the console's link (qcb), sent in the
// console's namespace: what the console or another device on the subnet
// might send.
inline bool sendRawFrame(netnspeer::Namespace &console, const std::vector<uint8_t> &frame)
{
    return console.inside([&] {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = int(if_nametoindex("qcb"));
        to.sll_halen = 6;
        memcpy(to.sll_addr, frame.data(), 6);
        const bool sent =
            fd >= 0 && sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to),
                              sizeof to) == ssize_t(frame.size());
        if (fd >= 0)
            close(fd);
        return sent;
    });
}

// The MAC of `device` in the calling thread's namespace.
inline bool macOf(const char *device, uint8_t mac[6])
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, device, sizeof ifr.ifr_name - 1);
    const bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
    if (ok)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    if (fd >= 0)
        close(fd);
    return ok;
}

// A broadcast ARP frame of `op` (1 request, 2 reply) from `mac`, with the
// sender and target addresses given as text.
inline std::vector<uint8_t> arpFrame(uint16_t op, const uint8_t mac[6], const char *sender,
                                     const char *target)
{
    std::vector<uint8_t> f(42, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(f.data() + 6, mac, 6);
    const uint8_t head[10] = {0x08, 0x06, 0, 1, 0x08, 0x00, 6, 4, uint8_t(op >> 8), uint8_t(op)};
    memcpy(f.data() + 12, head, sizeof head);
    memcpy(f.data() + 22, mac, 6);
    inet_pton(AF_INET, sender, f.data() + 28);
    inet_pton(AF_INET, target, f.data() + 38);
    return f;
}

// ---- the engine host ---------------------------------------------------------

// argv after "--gateway-host": relay address, relay port, UDP ports, TCP ports.
inline int gatewayHost(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    quorlix_drvwire_install();
    quorlix_drvwire_set_stop_hook(console_gateway_stop); // as the client does
    console_gateway_set_runtime_config(argv[0], "netns", argv[2], argv[3], atoi(argv[1]), 0);
    // SIGTERM stops the run the way the client does; SIGUSR1 makes the
    // driver's watch of the adapter fail.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::atomic<int> result{-1};
    std::thread engine([&] {
        char self[] = "quorlix_console_gateway";
        char *args[] = {self, nullptr};
        result.store(console_gateway_main(1, args));
        kill(getpid(), SIGTERM); // a failed start ends the wait below too
    });
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && sig == SIGUSR1)
        quorlix_drvwire_inject_fault(QUORLIX_DRVWIRE_FAULT_WATCH_POLL);
    if (result.load() < 0)
        console_gateway_stop();
    engine.join();
    return result.load();
}

// The engine host as a child process, its output in a file (see
// LoggedChild.h).
class GatewayHost : public LoggedChild
{
public:
    // Starts it: this program, or `command` (a program and its leading
    // arguments, this program or a copy of it last) with the host's own
    // arguments after. With `waitReady`, waits until it reads the ring.
    bool start(QString *why, const QStringList &command = {}, bool waitReady = true)
    {
        const QStringList own = {"--gateway-host", netnspeer::kRelay, "50000", QString::number(kGameUdpPort),
                                 QString::number(kGameTcpPort)};
        if (command.isEmpty())
            launch("gateway", QString(), own);
        else
            launch("gateway", command.first(), command.mid(1) + own);
        if (!waitReady)
            return true;
        if (!waitLogged("[GATEWAY] Waiting for console packets", kConditionWaitMs)) {
            *why = "the gateway did not start:\n" + QString::fromLocal8Bit(log());
            return false;
        }
        return true;
    }

    // `wrapper` with this program after it.
    static QStringList wrapping(const QStringList &wrapper)
    {
        return wrapper + QStringList{QCoreApplication::applicationFilePath()};
    }
};

// ---- what the host shows -------------------------------------------------------

inline QString ourTables()
{
    std::string out;
    netnspeer::sh("nft list tables netdev | grep quorlix_console || true", &out);
    return QString::fromStdString(out).trimmed();
}

// Packet sockets of another program (a capture tool spreading an adapter's
// frames over its workers), each in a fanout group; closed with this.
class ForeignFanoutGroups
{
public:
    ForeignFanoutGroups() = default;
    ForeignFanoutGroups(const ForeignFanoutGroups &) = delete;
    ForeignFanoutGroups &operator=(const ForeignFanoutGroups &) = delete;
    ~ForeignFanoutGroups()
    {
        for (int fd : m_fds)
            close(fd);
    }

    // Joins the group `id`; false with errno when it cannot.
    bool hold(uint16_t id)
    {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        const int group = id | PACKET_FANOUT_LB << 16;
        if (fd >= 0 && setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &group, sizeof group) == 0) {
            m_fds.push_back(fd);
            return true;
        }
        const int e = errno;
        if (fd >= 0)
            close(fd);
        errno = e;
        return false;
    }

    // Leaves the group joined last.
    void releaseLast()
    {
        close(m_fds.back());
        m_fds.pop_back();
    }

    size_t size() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

// Raw packet sockets open in this namespace.
inline int packetSockets()
{
    QFile f("/proc/net/packet");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(f.readAll().trimmed().split('\n').size()) - 1;
}

inline bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ---- sockets -------------------------------------------------------------------

inline int udpSocket(const char *addr, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = netnspeer::endpoint(addr, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// One datagram within timeoutMs, or an empty array.
inline QByteArray receive(int fd, int timeoutMs, sockaddr_in *from = nullptr)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return {};
    char buf[2048];
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&sa), &len);
    if (from)
        *from = sa;
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

inline void sendTo(int fd, const char *addr, uint16_t port, const QByteArray &data)
{
    sockaddr_in to = netnspeer::endpoint(addr, port);
    sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

} // namespace consolelan
