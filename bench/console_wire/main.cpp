// The console wire backend with real frames, in one run, between network
// namespaces this program makes for itself (it unshares its own first, so
// nothing of the machine's is touched), laid out as in the namespace test:
//   console  qcb 172.22.0.10/16, gateway 172.22.255.34 ---- qca  here (the PC)
//   here     qxa 203.0.113.1/24 ---------------------------- qxb  relay
// Two paths of a 64-byte UDP round trip from the console's socket, measured
// in turns (each pair measures both, the order swapped from pair to pair):
//   wire    to the game's port: the backend rings it, the console gateway
//           engine tunnels it to the test relay, which answers it itself;
//           the answer comes back through the engine and the backend;
//   routed  to another port of the same address: the PC's kernel forwards it
//           to an echo server in the relay namespace and the answer back.
// Each path: 32 in flight (round trips per second) and one at a time (median
// latency).
//
//   quorlix_bench_console_wire [pairs] [round trips]
// Needs root (namespaces, nftables, raw sockets). Run it pinned
// (taskset -c ...) on a shared machine.

#include "bench/support/RoundTrips.h"
#include "engine/common/engine_log.h"
#include "engine/console/console_gateway.h"
#include "platform/driver/driver_wire.h"
#include "support/NetnsPeer.h"
#include "support/testrelay/TestRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace netnspeer;
using Clock = std::chrono::steady_clock;

namespace {

const char *const kConsole = "172.22.0.10";
const uint16_t kGamePort = 3074;   // tunneled
const uint16_t kRoutedPort = 9999; // forwarded by the PC

int udpSocket(const char *addr, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in sa = endpoint(addr, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        perror("bind");
        exit(1);
    }
    return fd;
}

struct Sample
{
    double rate = 0;
    double medianUs = 0;
};

Sample measure(int fd, uint16_t port, int trips)
{
    Sample s;
    double unused;
    roundTrips(fd, port, std::max(100, trips / 10), 1, &unused, &s.medianUs);
    roundTrips(fd, port, trips, 32, &s.rate, &unused);
    return s;
}

struct Stats
{
    double min, median, max;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void quiet(int, const char *, size_t, void *) {}

bool run(const std::string &command)
{
    std::string out;
    if (sh(command, &out))
        return true;
    fprintf(stderr, "%s: %s\n", command.c_str(), out.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int trips = argc > 2 ? std::max(100, atoi(argv[2])) : 20000;
    if (geteuid() != 0) {
        fprintf(stderr, "needs root (network namespaces, nftables, raw sockets)\n");
        return 77;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        perror("unshare(CLONE_NEWNET)");
        return 1;
    }
    // The console's link first: the first Ethernet adapter is the one the
    // engine picks.
    Namespace console;
    Peer relayNs;
    std::string why;
    if (!console.start(&why)) {
        fprintf(stderr, "console namespace: %s\n", why.c_str());
        return 1;
    }
    const std::string in = console.enter();
    if (!run("ip link set lo up") ||
        !run("ip link add qca type veth peer name qcb && ip link set qcb netns " +
             std::to_string(console.pid())) ||
        !run("ip link set qca up") || !run(in + "ip link set lo up") ||
        !run(in + "ip addr add " + kConsole + "/16 dev qcb") || !run(in + "ip link set qcb up") ||
        !run(in + "ip route add default via 172.22.255.34"))
        return 1;
    if (!relayNs.start(&why)) {
        fprintf(stderr, "relay namespace: %s\n", why.c_str());
        return 1;
    }
    // The routed path: the PC forwards between the console and the relay side.
    if (!run(
            "sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.qca.rp_filter=0") ||
        !run("ip route add 172.22.0.0/16 dev qca") ||
        !relayNs.inside([] { return run("ip route add 172.22.0.0/16 via 203.0.113.1"); }))
        return 1;

    cpu_set_t cpus;
    sched_getaffinity(0, sizeof cpus, &cpus);
    double load[3] = {};
    getloadavg(load, 3);
    printf("cores: %ld online, %d allowed; load average %.1f %.1f %.1f; %d pairs of %d round trips\n",
           sysconf(_SC_NPROCESSORS_ONLN), CPU_COUNT(&cpus), load[0], load[1], load[2], pairs, trips);

    testrelay::TestRelay::Options options;
    options.address = kRelay;
    options.inPrivateNamespace = true;
    options.consoleClient = true;
    testrelay::TestRelay relay(options);
    std::atomic<bool> stop{false};
    int echo = -1;
    std::thread echoThread;
    const bool up = relayNs.inside([&] {
        echo = udpSocket(kServer, kRoutedPort);
        echoThread = std::thread([&] {
            uint8_t buf[2048];
            while (!stop.load()) {
                pollfd p{echo, POLLIN, 0};
                if (poll(&p, 1, 100) != 1)
                    continue;
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    recvfrom(echo, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
                if (n > 0)
                    sendto(echo, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
            }
        });
        return relay.start();
    });
    if (!up) {
        fprintf(stderr, "relay: %s\n", relay.errorString().c_str());
        return 1;
    }

    // The console gateway engine on the real backend, in this process.
    quorlix_log_set_sink(quiet, nullptr);
    quorlix_drvwire_install();
    console_gateway_set_runtime_config(kRelay, "bench", std::to_string(kGamePort).c_str(), "", 50000, 0);
    std::atomic<int> result{-1};
    std::thread engine([&] {
        char self[] = "quorlix_bench_console_wire";
        char *args[] = {self, nullptr};
        result.store(console_gateway_main(1, args));
    });

    const int wireFd = console.inside([] { return udpSocket(kConsole, 40000); });
    const int routedFd = console.inside([] { return udpSocket(kConsole, 40001); });
    // Wait until the first round trip comes back through the engine (its
    // start, the console's ARP for its gateway).
    {
        sockaddr_in dst = endpoint(kServer, kGamePort);
        bool ok = false;
        for (int i = 0; i < 100 && !ok && result.load() < 0; ++i) {
            sendto(wireFd, "x", 1, 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
            pollfd p{wireFd, POLLIN, 0};
            ok = poll(&p, 1, 100) == 1;
        }
        char drain[2048];
        while (recv(wireFd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        if (!ok) {
            fprintf(stderr, "the console gateway did not carry a datagram (engine result %d)\n",
                    result.load());
            return 1;
        }
    }
    // Warm-up of both paths.
    measure(wireFd, kGamePort, trips / 10);
    measure(routedFd, kRoutedPort, trips / 10);

    std::vector<double> wireRate, routedRate, ratio, wireLat, routedLat;
    for (int i = 0; i < pairs; ++i) {
        Sample w, r;
        if (i % 2 == 0) {
            w = measure(wireFd, kGamePort, trips);
            r = measure(routedFd, kRoutedPort, trips);
        } else {
            r = measure(routedFd, kRoutedPort, trips);
            w = measure(wireFd, kGamePort, trips);
        }
        wireRate.push_back(w.rate);
        routedRate.push_back(r.rate);
        ratio.push_back(w.rate / r.rate);
        wireLat.push_back(w.medianUs);
        routedLat.push_back(r.medianUs);
    }
    console_gateway_stop();
    engine.join();
    stop.store(true);
    echoThread.join();
    relayNs.inside([&] {
        relay.stop();
        return 0;
    });

    printf("\n  64-byte UDP round trips     min      median   max   (32 in flight, per second)\n");
    const Stats wr = stats(wireRate), rr = stats(routedRate), q = stats(ratio);
    printf("  %-24s %8.0f %8.0f %8.0f\n", "routed by the PC", rr.min, rr.median, rr.max);
    printf("  %-24s %8.0f %8.0f %8.0f\n", "console wire + engine", wr.min, wr.median, wr.max);
    printf("  %-24s %8.2f %8.2f %8.2f\n", "ratio (pair by pair)", q.min, q.median, q.max);
    const Stats wl = stats(wireLat), rl = stats(routedLat);
    printf("\n  median latency, one at a time (us)\n");
    printf("  %-24s %8.1f %8.1f %8.1f\n", "routed by the PC", rl.min, rl.median, rl.max);
    printf("  %-24s %8.1f %8.1f %8.1f\n", "console wire + engine", wl.min, wl.median, wl.max);
    close(wireFd);
    close(routedFd);
    close(echo);
    return result.load() == 0 ? 0 : 1;
}
