// The netfilter backend's dealings with the rest of the system: the
// iptables tools that install and remove a handle's chains, the kernel's
// list of bound queues, and the checks made before anything is touched.

#include "platform/capture/capture_netfilter_setup.h"

#include "platform/capture/capture.h"
#include "platform/capture/capture_netfilter.h"
#include "platform/nettool/nettool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serialises this process's changes of the kernel rules, and guards what
// watch_queues remembers.
std::mutex g_rules_lock;
// The queues of ours with a listener at the last look, and the last packet
// number each had given out then: what a queue took while its owner lived.
std::map<uint16_t, uint32_t> g_seen_queues;
// The queues whose chains the last listing showed, and the rule set's
// generation before it (-2: never listed).
std::vector<uint16_t> g_chain_queues;
int64_t g_listed_generation = -2;

// Runs an iptables tool (see nettool::run_tool).
int run_tool(const char *name, const char *const *args, const char *input, char *err, size_t err_cap,
             std::string *out = nullptr)
{
    return nettool::run_tool(name, "iptables", args, input, err, err_cap, out);
}

// The filter table as iptables -S lists it (with each rule's counters when
// asked); empty when it cannot be read.
std::string list_rules(bool counters = false)
{
    char err[256];
    std::string listing;
    const char *args[] = {"-w", "-S", counters ? "-v" : nullptr, nullptr};
    if (run_tool("iptables", args, nullptr, err, sizeof err, &listing) != 0)
        listing.clear();
    return listing;
}

// The queues of this network namespace that someone listens on, and the last
// packet number of each.
std::vector<uint16_t> listened_queues(std::vector<uint32_t> *last_ids = nullptr)
{
    std::vector<uint16_t> queues(4096);
    std::vector<uint32_t> ids(queues.size());
    std::string text;
    const int fd = open("/proc/net/netfilter/nfnetlink_queue", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        close(fd);
    }
    const size_t n = quorlix_capture_nf_listened(text.c_str(), queues.data(), ids.data(), queues.size());
    queues.resize(n);
    ids.resize(n);
    if (last_ids)
        *last_ids = ids;
    return queues;
}

// Removes the chains (and every jump to them). The one-step way fails as a
// whole when something changed since the listing; then one command at a
// time, whatever is still there.
void remove_chains(const std::string &listing, const char (*chains)[QUORLIX_CAPTURE_NF_CHAIN_LEN],
                   size_t count)
{
    if (count == 0)
        return;
    static char script[16384];
    char err[512];
    const char *args[] = {"--noflush", "-w", nullptr};
    if (quorlix_capture_nf_removal(listing.c_str(), chains, count, script, sizeof script) > 0 &&
        run_tool("iptables-restore", args, script, err, sizeof err) == 0)
        return;
    for (size_t k = 0; k < count; ++k) {
        for (const char *hook : {"OUTPUT", "INPUT"}) {
            const char *del[] = {"-w", "-D", hook, "-j", chains[k], nullptr};
            for (int i = 0; i < 16 && run_tool("iptables", del, nullptr, err, sizeof err) == 0; ++i) {
            }
        }
        const char *flush[] = {"-w", "-F", chains[k], nullptr};
        run_tool("iptables", flush, nullptr, err, sizeof err);
        const char *drop[] = {"-w", "-X", chains[k], nullptr};
        run_tool("iptables", drop, nullptr, err, sizeof err);
    }
}

// Serialises the rule changes of every process in this network namespace,
// so that of two clients that find the same chains left over, one removes
// them and says so, and the other finds them gone. An abstract socket name
// belongs to the namespace, and the kernel frees it when its holder dies.
class NamespaceLock
{
public:
    NamespaceLock()
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        static const char name[] = "quorlix-capture-rules";
        memcpy(a.sun_path + 1, name, sizeof name - 1);
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
        // Held only while a few iptables tools run: a bounded wait, then on
        // without it rather than never.
        for (int i = 0; m_fd >= 0 && i < 2000; ++i) {
            if (bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) == 0)
                return;
            if (errno != EADDRINUSE)
                break;
            usleep(5000);
        }
    }
    ~NamespaceLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    NamespaceLock(const NamespaceLock &) = delete;
    NamespaceLock &operator=(const NamespaceLock &) = delete;

private:
    int m_fd = -1;
};

// The generation of the kernel's nf_tables rule set (it changes with every
// change of any rule, iptables' included on its nf_tables back end), asked
// of the kernel directly: no tool to start. -1 without nf_tables (iptables'
// legacy back end).
int64_t ruleset_generation()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0)
        return -1;
    struct
    {
        nlmsghdr nh;
        nfgenmsg g;
    } req{};
    req.nh.nlmsg_len = sizeof req;
    req.nh.nlmsg_type = uint16_t((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETGEN);
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.g.nfgen_family = AF_UNSPEC;
    req.g.version = NFNETLINK_V0;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int64_t gen = -1;
    alignas(nlmsghdr) char buf[1024];
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        ssize_t(sizeof req)) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        nlmsghdr nh;
        if (n >= ssize_t(NLMSG_HDRLEN + sizeof(nfgenmsg))) {
            memcpy(&nh, buf, sizeof nh);
            if (nh.nlmsg_type == ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN) &&
                nh.nlmsg_len <= size_t(n)) {
                size_t off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
                while (off + NLA_HDRLEN <= nh.nlmsg_len) {
                    nlattr a;
                    memcpy(&a, buf + off, sizeof a);
                    if (a.nla_len < NLA_HDRLEN || off + a.nla_len > nh.nlmsg_len)
                        break;
                    if ((a.nla_type & NLA_TYPE_MASK) == NFTA_GEN_ID && a.nla_len >= NLA_HDRLEN + 4) {
                        uint32_t be;
                        memcpy(&be, buf + off + NLA_HDRLEN, 4);
                        gen = ntohl(be);
                    }
                    off += NLA_ALIGN(a.nla_len);
                }
            }
        }
    }
    close(fd);
    return gen;
}

bool ours(uint16_t queue)
{
    return queue >= QUORLIX_CAPTURE_NF_QUEUE_FIRST &&
           queue < QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES;
}

// Notes the last packet numbers of our queues that have a listener. Caller
// holds g_rules_lock.
void note_listened(const std::vector<uint16_t> &listened, const std::vector<uint32_t> &ids)
{
    for (size_t i = 0; i < listened.size() && i < ids.size(); ++i) {
        if (ours(listened[i]))
            g_seen_queues[listened[i]] = ids[i];
    }
}

// Removes the chains nobody owns any more (own_queue: the queue the caller
// has just bound, whose chains were left by a killed owner), and writes for
// each owner gone how many packets went past its chains uncaptured. Caller
// holds g_rules_lock and a NamespaceLock.
void remove_dead(int own_queue)
{
    g_listed_generation = ruleset_generation();
    const std::string listing = list_rules(true);
    std::vector<uint32_t> ids;
    const std::vector<uint16_t> listened = listened_queues(&ids);
    static char stale[64][QUORLIX_CAPTURE_NF_CHAIN_LEN];
    const size_t nstale =
        quorlix_capture_nf_stale(listing.c_str(), listened.data(), listened.size(), own_queue, stale, 64);
    std::vector<long> owners;
    for (size_t i = 0; i < nstale; ++i) {
        const char *us = strrchr(stale[i], '_');
        char *end = nullptr;
        const long q = us ? strtol(us + 1, &end, 10) : -1;
        if (q >= 0 && q <= 65535 && end && *end == 0 &&
            std::find(owners.begin(), owners.end(), q) == owners.end())
            owners.push_back(q);
    }
    for (long q : owners) {
        uint64_t went = quorlix_capture_nf_queued_packets(listing.c_str(), uint16_t(q));
        const auto seen = g_seen_queues.find(uint16_t(q));
        if (seen != g_seen_queues.end()) {
            // The queue took this many while its owner lived.
            went = went > seen->second ? went - seen->second : 0;
            g_seen_queues.erase(seen);
        }
        fprintf(stderr,
                "[CAPTURE] The capture on queue %ld ended without removing its rules: %llu packets went "
                "past them uncaptured; removed\n",
                q, (unsigned long long)went);
    }
    remove_chains(listing, stale, nstale);
    // Whose chains are left: the next look knows them even if their owner
    // dies before it.
    g_chain_queues.clear();
    for (const char *c = listing.c_str(); (c = strstr(c, "-N QUORLIX_OUT_")) != nullptr;) {
        c += 15;
        const long q = strtol(c, nullptr, 10);
        if (q >= 0 && q <= 65535 && std::find(owners.begin(), owners.end(), q) == owners.end())
            g_chain_queues.push_back(uint16_t(q));
    }
    for (auto it = g_seen_queues.begin(); it != g_seen_queues.end();) {
        if (std::find(listened.begin(), listened.end(), it->first) == listened.end())
            it = g_seen_queues.erase(it);
        else
            ++it;
    }
    note_listened(listened, ids);
}

} // namespace

namespace nfsetup {

int install_rules(const quorlix_filter_scope &scope, uint16_t queue)
{
    std::lock_guard<std::mutex> rules(g_rules_lock);
    NamespaceLock others;
    remove_dead(queue);

    static char script[16384];
    if (quorlix_capture_nf_rules(&scope, queue, script, sizeof script) == 0) {
        fprintf(stderr, "[CAPTURE] The capture rules do not fit in %zu bytes\n", sizeof script);
        return QUORLIX_CAPTURE_ERR_NO_MEMORY;
    }
    char err[512];
    const char *args[] = {"--noflush", "-w", nullptr};
    const int status = run_tool("iptables-restore", args, script, err, sizeof err);
    if (status != 0) {
        fprintf(stderr, "[CAPTURE] Could not install the capture rules: %s\n",
                err[0] ? err : "iptables-restore failed");
        return status < 0 ? QUORLIX_CAPTURE_ERR_UNAVAILABLE : quorlix_capture_nf_tool_error(status, err);
    }
    return QUORLIX_CAPTURE_OK;
}

void remove_rules(uint16_t queue)
{
    std::lock_guard<std::mutex> rules(g_rules_lock);
    NamespaceLock others;
    char chains[2][QUORLIX_CAPTURE_NF_CHAIN_LEN];
    quorlix_capture_nf_chain_names(queue, chains[0], chains[1]);
    remove_chains(list_rules(), chains, 2);
    g_seen_queues.erase(queue);
    g_chain_queues.erase(std::remove(g_chain_queues.begin(), g_chain_queues.end(), queue),
                         g_chain_queues.end());
}

} // namespace nfsetup

namespace {

void watch_queues()
{
    std::unique_lock<std::mutex> rules(g_rules_lock, std::try_to_lock);
    if (!rules.owns_lock())
        return; // a handle opens or closes: the next look
    std::vector<uint32_t> ids;
    const std::vector<uint16_t> listened = listened_queues(&ids);
    // A queue of ours lost its listener; or the rules changed (a client
    // opened or closed) and whose chains are there must be looked at again.
    bool gone = false;
    for (const auto &seen : g_seen_queues)
        gone = gone || std::find(listened.begin(), listened.end(), seen.first) == listened.end();
    for (uint16_t q : g_chain_queues)
        gone = gone || std::find(listened.begin(), listened.end(), q) == listened.end();
    const int64_t generation = ruleset_generation();
    if (gone || (generation >= 0 && generation != g_listed_generation)) {
        NamespaceLock others;
        remove_dead(-1);
    } else
        note_listened(listened, ids);
}

struct WatchState
{
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

std::mutex g_watch_lock;
unsigned g_watch_users = 0;
std::thread g_watch_thread;
std::shared_ptr<WatchState> g_watch_state;

} // namespace

namespace nfsetup {

void start_watching()
{
    std::lock_guard<std::mutex> guard(g_watch_lock);
    if (g_watch_users++ > 0)
        return;
    auto state = std::make_shared<WatchState>();
    g_watch_state = state;
    g_watch_thread = std::thread([state] {
        std::unique_lock<std::mutex> lock(state->lock);
        while (!state->wake.wait_for(lock, std::chrono::milliseconds(kWatchIntervalMs),
                                     [&] { return state->stop; })) {
            lock.unlock();
            watch_queues();
            lock.lock();
        }
    });
}

void stop_watching()
{
    std::thread thread;
    std::shared_ptr<WatchState> state;
    {
        std::lock_guard<std::mutex> guard(g_watch_lock);
        if (g_watch_users == 0 || --g_watch_users > 0)
            return;
        thread = std::move(g_watch_thread);
        state = std::move(g_watch_state);
    }
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->stop = true;
    }
    state->wake.notify_all();
    thread.join();
}

// ---- checks before anything is touched -----------------------------------------

bool has_capabilities()
{
    return nettool::has_capabilities(nettool::kNetAdmin | nettool::kNetRaw);
}

bool allowed_here()
{
    return nettool::allowed_here();
}

// The last packet number the kernel gave out on the queue (the id_sequence
// of /proc/net/netfilter/nfnetlink_queue), or -1.
int64_t kernel_last_id(uint16_t queue)
{
    char text[8192];
    const int fd = open("/proc/net/netfilter/nfnetlink_queue", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    for (char *line = text; line && *line;) {
        char *end = strchr(line, '\n');
        if (end)
            *end = 0;
        unsigned num, portid, total, mode, range, dropped, user_dropped, seq;
        if (sscanf(line, "%u %u %u %u %u %u %u %u", &num, &portid, &total, &mode, &range, &dropped,
                   &user_dropped, &seq) == 8 &&
            num == queue)
            return seq;
        line = end ? end + 1 : nullptr;
    }
    return -1;
}

} // namespace nfsetup
