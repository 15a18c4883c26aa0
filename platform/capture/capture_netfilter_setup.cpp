// The netfilter backend's dealings with the rest of the system: the
// iptables tools that install and remove a handle's chains, the watch for
// chains whose owner is gone (with what the kernel tells of queues and rules,
// capture_netfilter_netlink.cpp), and the checks made before anything is
// touched.

#include "platform/capture/capture_netfilter_setup.h"

#include "platform/capture/capture_netfilter_netlink.h"

#include "platform/capture/capture.h"
#include "platform/capture/capture_netfilter.h"
#include "platform/nettool/nettool.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace nfquery;

namespace {

// Serialises this process's changes of the kernel rules, and guards what
// the watching thread remembers.
std::mutex g_rules_lock;
struct Tools;
// The queues of this process's own open handles, with the tools their chains
// went in with.
std::map<uint16_t, const Tools *> g_own_queues;
// The queues of other owners whose chains the last listing showed.
std::set<uint16_t> g_owners;
// The queues of ours bound at the last look, and what their rules had sent
// them then (-1: not known): the packets a queue took while its owner lived.
std::map<uint16_t, int64_t> g_alive;
// The queues about whose owner a line said that it cannot be told.
std::set<uint16_t> g_told_unknown;
// The rule set's generation before the last listing (-2: never listed).
int64_t g_listed_generation = -2;

// Runs an iptables tool (see nettool::run_tool).
int run_tool(const char *name, const char *const *args, const char *input, char *err, size_t err_cap,
             std::string *out = nullptr)
{
    return nettool::run_tool(name, "iptables", args, input, err, err_cap, out);
}

// The iptables tools of one back end: the one that lists and changes single
// rules, and the one that applies a script.
struct Tools
{
    const char *iptables;
    const char *restore;
};

// The chains go in through iptables' nf_tables back end, named as such. A
// host whose administrator chose the legacy back end for `iptables` keeps it
// for its own rules, but the legacy tools take a lock file that only root may
// open, so a user's client could install nothing there; the kernel applies
// nf_tables chains beside the legacy tables (each packet goes through both
// once), and that lock guards only the legacy tables, which we leave alone.
// Without the nf_tables tools: whatever `iptables` is (see also
// rule_backends).
constexpr Tools kNftTools{"iptables-nft", "iptables-nft-restore"};
constexpr Tools kHostTools{"iptables", "iptables-restore"};

bool have_tool(const char *name)
{
    char path[64];
    return nettool::find_tool(name, path, sizeof path) != nullptr;
}

const Tools &rule_tools()
{
    return have_tool(kNftTools.iptables) && have_tool(kNftTools.restore) ? kNftTools : kHostTools;
}

// The program a tool's name leads to, through its links (the alternatives
// system's included); empty when there is none.
std::string program_of(const char *name)
{
    char path[64];
    if (!nettool::find_tool(name, path, sizeof path))
        return std::string();
    char *real = realpath(path, nullptr);
    const std::string program = real ? real : "";
    free(real);
    return program;
}

// Every back end where chains of ours may be, the one they go in with first,
// then the host's choice when that is another: the legacy one, where a
// client without the nf_tables tools, or an older one, put them, and where
// root's client puts them when the kernel refuses nf_tables chains. A user's
// client cannot read the legacy tables (their lock): only root's cleans them
// up.
std::vector<const Tools *> rule_backends()
{
    const Tools &tools = rule_tools();
    std::vector<const Tools *> all{&tools};
    if (&tools == &kNftTools) {
        const std::string host = program_of(kHostTools.iptables);
        if (!host.empty() && host != program_of(kNftTools.iptables))
            all.push_back(&kHostTools);
    }
    return all;
}

// The filter table as iptables -S lists it (with each rule's counters when
// asked); empty when it cannot be read.
std::string list_rules(const Tools &tools, bool counters = false)
{
    char err[256];
    std::string listing;
    const char *args[] = {"-w", "-S", counters ? "-v" : nullptr, nullptr};
    if (run_tool(tools.iptables, args, nullptr, err, sizeof err, &listing) != 0)
        listing.clear();
    return listing;
}

// Says once per queue that whether its owner still runs cannot be told.
void tell_unknown(uint16_t queue, const char *why)
{
    if (g_told_unknown.insert(queue).second)
        fprintf(stderr,
                "[CAPTURE] Cannot tell whether the capture on queue %u still runs (%s): its rules stay\n",
                unsigned(queue), why);
}

// Whether the owner of chains on `queue` is gone (own_queue: the queue the
// caller has just bound; chains named after it were left by a killed owner).
// What cannot be told is not gone.
bool owner_gone(int32_t queue, int own_queue)
{
    if (queue < 0 || queue == own_queue)
        return true;
    char why[160];
    const int state = queue_state(uint16_t(queue), why, sizeof why);
    if (state == QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN)
        tell_unknown(uint16_t(queue), why);
    return state == QUORLIX_CAPTURE_NF_QUEUE_UNBOUND;
}

// Removes the chains (and every jump to them). The one-step way fails as a
// whole when something changed since the listing; then one command at a
// time, whatever is still there.
void remove_chains(const Tools &tools, const std::string &listing,
                   const char (*chains)[QUORLIX_CAPTURE_NF_CHAIN_LEN], size_t count)
{
    if (count == 0)
        return;
    static char script[16384];
    char err[512];
    const char *args[] = {"--noflush", "-w", nullptr};
    if (quorlix_capture_nf_removal(listing.c_str(), chains, count, script, sizeof script) > 0 &&
        run_tool(tools.restore, args, script, err, sizeof err) == 0)
        return;
    for (size_t k = 0; k < count; ++k) {
        for (const char *hook : {"OUTPUT", "INPUT"}) {
            const char *del[] = {"-w", "-D", hook, "-j", chains[k], nullptr};
            for (int i = 0; i < 16 && run_tool(tools.iptables, del, nullptr, err, sizeof err) == 0; ++i) {
            }
        }
        const char *flush[] = {"-w", "-F", chains[k], nullptr};
        run_tool(tools.iptables, flush, nullptr, err, sizeof err);
        const char *drop[] = {"-w", "-X", chains[k], nullptr};
        run_tool(tools.iptables, drop, nullptr, err, sizeof err);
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

// Removes the chains nobody owns any more (own_queue: the queue the caller
// has just bound, whose chains were left by a killed owner), and writes for
// each owner gone how many packets went past its chains uncaptured. Caller
// holds g_rules_lock and a NamespaceLock.
void remove_dead(int own_queue)
{
    g_listed_generation = ruleset_generation();
    // Each owner asked once.
    std::map<int32_t, bool> gone;
    std::set<uint16_t> kept;
    std::string listings; // of every back end, for the counters of the chains gone
    for (const Tools *tools : rule_backends()) {
        const std::string listing = list_rules(*tools, true);
        static quorlix_capture_nf_chain chains[64];
        const size_t nchains = quorlix_capture_nf_chains(listing.c_str(), chains, 64);
        static char stale[64][QUORLIX_CAPTURE_NF_CHAIN_LEN];
        size_t nstale = 0;
        for (size_t i = 0; i < nchains; ++i) {
            const quorlix_capture_nf_chain &c = chains[i];
            const auto known = gone.find(c.queue);
            const bool dead =
                known != gone.end() ? known->second : (gone[c.queue] = owner_gone(c.queue, own_queue));
            if (!dead) {
                if (!g_own_queues.count(uint16_t(c.queue)))
                    kept.insert(uint16_t(c.queue));
                continue;
            }
            memcpy(stale[nstale++], c.name, sizeof c.name);
        }
        remove_chains(*tools, listing, stale, nstale);
        listings += listing;
    }
    // Said once they are gone.
    for (const auto &owner : gone) {
        if (!owner.second || owner.first < 0)
            continue;
        const uint16_t q = uint16_t(owner.first);
        uint64_t went = quorlix_capture_nf_queued_packets(listings.c_str(), q);
        const auto alive = g_alive.find(q);
        if (alive != g_alive.end() && alive->second >= 0) {
            // What its rules had sent to the queue while its owner lived.
            const uint64_t taken = uint64_t(alive->second);
            went = went > taken ? went - taken : 0;
        }
        g_alive.erase(q);
        fprintf(stderr,
                "[CAPTURE] The capture on queue %u ended without removing its rules: %llu packets went "
                "past them uncaptured; removed\n",
                unsigned(q), (unsigned long long)went);
    }
    // Whose chains are left: the next look knows them even if their owner
    // dies before it.
    g_owners = kept;
    for (auto it = g_told_unknown.begin(); it != g_told_unknown.end();) {
        if (!kept.count(*it))
            it = g_told_unknown.erase(it);
        else
            ++it;
    }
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
    // The nf_tables tools first; where the kernel refuses their chains, the
    // host's own choice. What each refused is said once the outcome is known
    // (the lines then name a working capture as such), each line naming the
    // tool and its own words, whatever order the tools ran in.
    struct Refusal
    {
        const Tools *tools;
        std::string why;
        int error;
    };
    std::vector<Refusal> refused;
    const auto refusal = [&](const Tools &tools) -> const Refusal * {
        for (const Refusal &r : refused) {
            if (r.tools == &tools)
                return &r;
        }
        return nullptr;
    };
    for (const Tools *tools : rule_backends()) {
        const int status = run_tool(tools->restore, args, script, err, sizeof err);
        if (status == 0) {
            g_own_queues[queue] = tools;
            g_alive.erase(queue);
            for (const Refusal &r : refused)
                fprintf(stderr, "[CAPTURE] The capture works through %s (%s); %s could not be used: %s\n",
                        tools == &kNftTools ? "iptables' nf_tables tools" : "the legacy iptables tables",
                        tools->restore, r.tools->restore, r.why.c_str());
            return QUORLIX_CAPTURE_OK;
        }
        refused.push_back(
            {tools, err[0] ? err : "it failed without saying why",
             status < 0 ? QUORLIX_CAPTURE_ERR_UNAVAILABLE : quorlix_capture_nf_tool_error(status, err)});
    }
    const Refusal *legacy = refusal(kHostTools);
    if (legacy && legacy->error == QUORLIX_CAPTURE_ERR_RULES_REFUSED) {
        // Then what does work on this machine: root's client, which may take
        // the legacy tables' lock, and, where the nf_tables tools are
        // missing rather than refused, a user's client once they are there.
        const Refusal *nft = refusal(kNftTools);
        const std::string others =
            nft ? "iptables' nf_tables tools could not install them either (" +
                      std::string(nft->tools->restore) + ": " + nft->why +
                      "). What works here: run the client as root"
                : "iptables' nf_tables tools (iptables-nft, Debian package iptables) are missing. What works "
                  "here: install them (the capture then puts its rules beside the legacy tables), or run the "
                  "client as root";
        fprintf(stderr,
                "[CAPTURE] The capture rules cannot be installed: this machine's iptables is the legacy one, "
                "whose lock only root may take (%s: %s), and %s (root's client uses the legacy tables)\n",
                legacy->tools->restore, legacy->why.c_str(), others.c_str());
        return legacy->error;
    }
    for (const Refusal &r : refused)
        fprintf(stderr, "[CAPTURE] %s could not install the capture rules: %s\n", r.tools->restore,
                r.why.c_str());
    return refused.empty() ? QUORLIX_CAPTURE_ERR_UNAVAILABLE : refused.back().error;
}

void remove_leftovers()
{
    std::lock_guard<std::mutex> rules(g_rules_lock);
    NamespaceLock others;
    remove_dead(-1);
}

void remove_rules(uint16_t queue)
{
    std::lock_guard<std::mutex> rules(g_rules_lock);
    NamespaceLock others;
    char chains[2][QUORLIX_CAPTURE_NF_CHAIN_LEN];
    quorlix_capture_nf_chain_names(queue, chains[0], chains[1]);
    const auto own = g_own_queues.find(queue);
    const Tools &tools = own != g_own_queues.end() ? *own->second : rule_tools();
    remove_chains(tools, list_rules(tools), chains, 2);
    g_own_queues.erase(queue);
}

} // namespace nfsetup

namespace {

void watch_queues()
{
    std::unique_lock<std::mutex> rules(g_rules_lock, std::try_to_lock);
    if (!rules.owns_lock())
        return; // a handle opens or closes: the next look
    // The owner of chains of ours is gone; or a queue of ours that was bound
    // is not (a handle closed, or was killed before this thread learnt of its
    // chains); or the rules changed: whose chains are there must be looked
    // at again.
    bool gone = false;
    std::set<uint16_t> asked;
    std::map<uint16_t, int64_t> alive;
    const auto look = [&](uint16_t q) {
        if (g_own_queues.count(q) || !asked.insert(q).second)
            return;
        char why[160];
        const int state = queue_state(q, why, sizeof why);
        const auto before = g_alive.find(q);
        if (state == QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN) {
            // As it was.
            if (g_owners.count(q))
                tell_unknown(q, why);
            if (before != g_alive.end())
                alive[q] = before->second;
            return;
        }
        if (state == QUORLIX_CAPTURE_NF_QUEUE_UNBOUND) {
            gone = gone || g_owners.count(q) > 0;
            return;
        }
        // What its rules have sent it by now: what it took while it lived,
        // should it die before the next look.
        const int64_t hits = queue_hits(q);
        alive[q] = hits >= 0 ? hits : before != g_alive.end() ? before->second : -1;
    };
    for (unsigned i = 0; i < QUORLIX_CAPTURE_NF_QUEUE_TRIES; ++i)
        look(uint16_t(QUORLIX_CAPTURE_NF_QUEUE_FIRST + i));
    for (uint16_t q : g_owners)
        look(q);
    for (const auto &was : g_alive)
        gone = gone || !alive.count(was.first);
    // The last figures of owners that died since are kept for the lines that
    // say what went past their chains.
    for (const auto &now : alive)
        g_alive[now.first] = now.second;
    const int64_t generation = ruleset_generation();
    if (gone || (generation >= 0 && generation != g_listed_generation)) {
        NamespaceLock others;
        remove_dead(-1);
    }
    for (auto it = g_alive.begin(); it != g_alive.end();) {
        if (!alive.count(it->first))
            it = g_alive.erase(it);
        else
            ++it;
    }
}

} // namespace

namespace {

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

int64_t last_packet_number(uint16_t queue)
{
    return queue_hits(queue);
}

} // namespace nfsetup
