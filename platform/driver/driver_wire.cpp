// The console driver on a real Ethernet adapter (see driver_wire.h).
//
// One handle at a time. While console mode is on, a session holds the raw
// socket, the nft session whose table keeps the selected frames from the
// host's stack, and two threads: one reads the adapter (ARP answers, console
// detection, the receive ring), one empties the U2C ring onto the adapter.
// A new record or the switch-off ends the session first. A watch thread of
// the handle follows the adapter: when the device goes away (a USB adapter
// unplugged), it ends the session, and when one of that name comes back it
// starts another there with the same record.

#include "platform/driver/driver_wire.h"

#include "platform/driver/console_device.h"
#include "platform/driver/console_wire.h"
#include "platform/driver/driver.h"
#include "platform/driver/host_net.h"
#include "platform/nettool/nettool.h"
#include "platform/segment/tcp_segment.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRegionAlloc = (REGION_SIZE + 4095) / 4096 * 4096;
constexpr uint32_t kMagic = 0x51574952; // "QWIR"
const char kStamp[] = "quorlix-wire af_packet 1";
static_assert(sizeof kStamp <= DBUILD_STAMP_MAX, "stamp fits");

// Frames read per call, and the room for each: a frame the adapter merged
// (GRO) may be far longer than the ring takes; it is read whole and counted.
constexpr unsigned kBatch = 32;
constexpr size_t kFrameRoom = 65536 + 4;
// A merged frame is cut into at most this many of the console's segments
// (64 kB in segments of the smallest MSS a link offers, 536 bytes).
constexpr size_t kMaxPieces = 128;

// What a packet socket with PACKET_VNET_HDR puts in front of each frame: the
// kernel's struct virtio_net_hdr (linux/virtio_net.h, which a C++ file cannot
// include), in the machine's byte order.
struct VnetHeader
{
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;
    uint16_t gso_size;
    uint16_t csum_start;
    uint16_t csum_offset;
};
static_assert(sizeof(VnetHeader) == 10, "the kernel's layout");
constexpr uint8_t kGsoTcpV4 = 1;
constexpr uint8_t kGsoEcn = 0x80;

uint32_t tickMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void sleepUs(long us)
{
    timespec ts = {0, us * 1000L};
    nanosleep(&ts, nullptr);
}

std::string readFile(const char *path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fd);
    return text;
}

unsigned long long startTimeOf(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    return conwire::stat_start_time(readFile(path));
}

// Removes the drop tables whose owner process is gone: a table normally
// leaves with its nft session, but one made by a session that outlived its
// owner, or by hand, would go on cutting the console off.
void removeDeadOwnersTables()
{
    char err[256];
    std::string listing;
    const char *list[] = {"list", "tables", "netdev", nullptr};
    if (nettool::run_tool("nft", "nftables", list, nullptr, err, sizeof err, &listing) != 0)
        return;
    for (const std::string &name : conwire::listed_tables(listing)) {
        long pid = 0;
        unsigned long long start = 0;
        if (!conwire::parse_table_name(name, &pid, &start))
            continue;
        const unsigned long long now = startTimeOf(pid);
        if (now != 0 && now == start)
            continue; // its owner lives
        const char *del[] = {"delete", "table", "netdev", name.c_str(), nullptr};
        if (nettool::run_tool("nft", "nftables", del, nullptr, err, sizeof err) == 0)
            fprintf(stderr, "[CONSOLE] Removed %s, left by a process that is gone\n", name.c_str());
    }
}

// Reads the nft session's answer: the listing of `table` (ok) or an error.
// Returns 1, or 0 with the error text in err.
int awaitTable(int channel, const std::string &table, std::string *err)
{
    std::string got;
    const std::string head = "table netdev " + table;
    for (int waited = 0; waited < 10000;) {
        pollfd p = {channel, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            waited += 100;
            // An error is followed by the command and a marker line; take
            // them all before reporting.
            if (got.find("Error:") != std::string::npos)
                break;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(channel, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        const size_t at = got.find(head);
        if (got.find("Error:") == std::string::npos && at != std::string::npos && got.size() >= 2 &&
            got.compare(got.size() - 2, 2, "}\n") == 0)
            return 1;
    }
    const size_t e = got.find("Error:");
    *err = e != std::string::npos ? got.substr(e, got.find('\n', e) - e) : "no answer from nft";
    return 0;
}

struct Session
{
    conwire::Policy policy;
    uint8_t mac[6] = {};
    // The MAC the engine was given for the adapter: its frames carry it as
    // their source, also after the adapter came back with another one.
    uint8_t engineMac[6] = {};
    int ifindex = 0;
    char ifname[IF_NAMESIZE] = {};
    int fd = -1;      // reads the adapter's frames, each behind a virtio header
    int sender = -1;  // sends frames onto the adapter
    bool gso = false; // the reads say how the kernel merged a frame
    int wake = -1;
    pid_t nft = -1;
    int nftChannel = -1;
    std::string table;
    // What the reader has seen of the console's subnet (its own copy), and
    // the console's MAC as it last told the engine.
    conwire::Neighbours seen;
    uint8_t reportedMac[6] = {};
    bool reported = false;
    // The reader's room for the pieces of a merged frame.
    std::vector<uint8_t> cut = std::vector<uint8_t>(kFrameRoom + kMaxPieces * 144);
    size_t cutLens[kMaxPieces] = {};
    std::atomic<bool> stop{false};
    std::thread rx;
    std::thread tx;
};

struct Watch
{
    std::thread thread;
    int wake = -1;
    std::atomic<bool> stop{false};
};

struct Wire
{
    std::mutex lock; // everything below but the atomics
    quorlix_driver_handle open = QUORLIX_DRIVER_INVALID;
    quorlix_driver_handle lastHandle = 0;
    uint8_t *region = nullptr;
    uint8_t config[CCFG_SIZE] = {};
    std::unique_ptr<Session> session;
    // The adapter this handle holds against other processes' gateways.
    int claim = -1;
    int claimedIndex = 0;
    // Console mode as the engine last set it on (its record), kept while
    // the session's adapter is away so it can start again when it is back.
    bool wanted = false;
    uint8_t record[CCFG_SIZE] = {};
    char lostName[IF_NAMESIZE] = {}; // the adapter waited for, empty when none
    std::atomic<bool> lost{false};
    int lostError = 0; // the latest error of a start there, said once
    // The watch thread of the open handle, and the error it stopped with
    // (0 while it runs).
    std::unique_ptr<Watch> watch;
    int watchError = 0;
    std::atomic<uint64_t> recvCb{0};
    std::atomic<uint64_t> procCalls{0};
    std::atomic<uint64_t> parseFails{0};
    // The latest failure of an open or a console-mode start, 0 after a success.
    std::atomic<int> lastError{0};
};

Wire g_wire;

// What to call when console mode stops on its own (quorlix_drvwire_set_stop_hook).
std::atomic<void (*)(void)> g_stopHook{nullptr};

// The step a test made fail next (quorlix_drvwire_inject_fault).
std::atomic<int> g_fault{QUORLIX_DRVWIRE_FAULT_NONE};

bool injected(int step)
{
    int armed = step;
    return g_fault.load(std::memory_order_relaxed) == step &&
           g_fault.compare_exchange_strong(armed, QUORLIX_DRVWIRE_FAULT_NONE);
}

// The console's subnet as the running session's reader has seen it, for
// the sender (which addresses each frame by it) and for the host's
// neighbour listing. A lock of its own: the listing must not wait for a
// session that is being set up.
struct Seen
{
    std::mutex lock;
    const void *owner = nullptr;    // the session that published it
    char device[IF_NAMESIZE] = {};  // empty while no session runs
    char awaited[IF_NAMESIZE] = {}; // the adapter console mode waits for
    conwire::Neighbours table;
    std::atomic<uint32_t> generation{0};
};

Seen g_seen;

// `owner`'s view; with no device, it withdraws what it published (a session
// ending while the next already runs leaves the next one's).
void publishSeen(const void *owner, const char *device, const conwire::Neighbours *table)
{
    std::lock_guard<std::mutex> l(g_seen.lock);
    if (!device && g_seen.owner != owner)
        return;
    g_seen.owner = device ? owner : nullptr;
    memset(g_seen.device, 0, sizeof g_seen.device);
    if (device)
        memcpy(g_seen.device, device, strnlen(device, sizeof g_seen.device - 1));
    if (table)
        g_seen.table = *table;
    else
        g_seen.table.clear();
    g_seen.generation.fetch_add(1);
}

// One group of an adapter's claim (see claimAdapter). Returns the socket, or
// -1 with errno.
int joinClaimGroup(const conwire::ClaimGroup &claim)
{
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(claim.protocol));
    if (fd < 0)
        return -1;
    sock_filter dropAll = BPF_STMT(BPF_RET | BPF_K, 0);
    const sock_fprog program = {1, &dropAll};
    fanout_args group{};
    group.id = claim.id;
    group.type_flags = PACKET_FANOUT_HASH;
    group.max_num_members = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &group, sizeof group) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Claims an adapter for this process's gateway: one gateway per adapter,
// whichever process runs it. The claim is a packet socket in a fanout group
// of one member: only a process holding cap_net_raw can open one, and the
// group goes with its last socket, however its owner ends. (A name any
// process could bind, as an abstract socket's, let any local user block
// every console on the adapter.) The adapter has a few groups
// (conwire::claim_group), each of a number and a protocol that name it:
// a second gateway's join of the group a gateway holds fails with ENOSPC,
// while a group of another adapter's gateway or of another program refuses
// it with EINVAL, and the next group is tried. Every group is tried, so a
// gateway holding a later one is found however the earlier ones came free
// since; the first one joined is kept. The socket is bound to no device, so
// the claim does not depend on the adapter being up or still there; its
// protocol is none a frame carries, and it keeps nothing.
// Returns the claim, or -1 with errno: ENOSPC when another gateway holds
// the adapter, EADDRINUSE when other programs hold all its groups (their
// numbers in `taken`).
int claimAdapter(int ifindex, std::string *taken)
{
    int joined[conwire::kClaimGroups];
    int count = 0;
    int error = 0;
    for (int c = 0; c < conwire::kClaimGroups && error == 0; ++c) {
        const conwire::ClaimGroup group = conwire::claim_group(ifindex, c);
        const int fd = joinClaimGroup(group);
        if (fd >= 0)
            joined[count++] = fd;
        else if (errno == EINVAL)
            *taken += (taken->empty() ? "" : ", ") + std::to_string(group.id);
        else
            error = errno;
    }
    for (int i = error == 0 ? 1 : 0; i < count; ++i)
        close(joined[i]);
    if (error == 0 && count > 0)
        return joined[0];
    errno = error != 0 ? error : EADDRINUSE;
    return -1;
}

void releaseClaim()
{
    if (g_wire.claim >= 0)
        close(g_wire.claim);
    g_wire.claim = -1;
    g_wire.claimedIndex = 0;
}

// Holds `ifindex` for this handle (letting go of another adapter it held).
// Returns 0 or the driver error to report. Called with the lock held.
int holdAdapter(int ifindex, const char *ifname)
{
    if (g_wire.claim >= 0 && g_wire.claimedIndex == ifindex)
        return 0;
    std::string taken;
    const int fd = claimAdapter(ifindex, &taken);
    if (fd < 0) {
        if (errno == ENOSPC) {
            fprintf(stderr,
                    "[CONSOLE] The adapter %s is in use by another gateway (another Quorlix "
                    "runs a console on it)\n",
                    ifname);
            return QUORLIX_DRVWIRE_ERR_ADAPTER_IN_USE;
        }
        if (errno == EADDRINUSE) {
            fprintf(stderr,
                    "[CONSOLE] Cannot claim the adapter %s: another program holds the packet fanout "
                    "groups by which Quorlix claims it (%s)\n",
                    ifname, taken.c_str());
            return QUORLIX_DRVWIRE_ERR_CLAIM_TAKEN;
        }
        fprintf(stderr, "[CONSOLE] Cannot claim the adapter %s: %s\n", ifname, strerror(errno));
        return QUORLIX_DRIVER_ERR_GEN_FAILURE;
    }
    releaseClaim();
    g_wire.claim = fd;
    g_wire.claimedIndex = ifindex;
    return 0;
}

void count(uint8_t *region, size_t off)
{
    region_add64(region, off, 1);
}

// The driver's side of the receive ring. Returns false when it is full.
bool ringFrame(uint8_t *region, const uint8_t *frame, size_t len)
{
    const uint32_t w = region_load32(region, REGION_RX_RING + RING_W);
    const uint32_t r = region_load32(region, REGION_RX_RING + RING_R);
    if (w >= RING_SLOTS || (w + 1) % RING_SLOTS == r)
        return false;
    region_publish_slot(region, REGION_RX_RING, w, tickMs(), frame, uint16_t(len));
    region_add64(region, REGION_KERNEL_TOTAL, 1);
    return true;
}

void dropRx(uint8_t *region)
{
    // Only this thread writes the count.
    const size_t off = REGION_RX_RING + RING_DROPS;
    region_store32(region, off, region_load32(region, off) + 1);
}

// Rings one frame the policy selected; false when it is too long or the ring
// is full (counted).
bool ringSelected(uint8_t *region, const uint8_t *frame, size_t len)
{
    if (len > RING_MAX_FRAME) {
        count(region, REGION_CON_COUNTERS + 4 * 8); // TooLarge
        dropRx(region);
        return false;
    }
    if (!ringFrame(region, frame, len)) {
        count(region, REGION_CON_COUNTERS + 6 * 8); // RingFull
        dropRx(region);
        return false;
    }
    count(region, REGION_CON_COUNTERS + 7 * 8); // Written
    return true;
}

// Notes the MAC and tag a frame from the console's subnet came with, and
// hands a change on to the sender and the host's neighbour listing.
void noteNeighbour(Session &s, uint32_t ip, const uint8_t *mac, const conwire::Frame &f)
{
    if (s.seen.learn(ip, mac, f.tagged, f.vlan_tci, tickMs()))
        publishSeen(&s, s.ifname, &s.seen);
}

// segment: the payload of each TCP segment the kernel merged into this frame
// (GRO, or an offloaded send on a virtual link), 0 when it merged none.
void handleFrame(Session &s, uint8_t *region, const uint8_t *frame, size_t len, size_t segment)
{
    const conwire::Frame f = conwire::classify(s.policy, frame, len);
    switch (f.kind) {
    case conwire::kBad:
        g_wire.parseFails.fetch_add(1);
        return;
    case conwire::kOther:
        return;
    case conwire::kArp: {
        count(region, REGION_ARP_COUNTERS + 0 * 8); // Seen
        region_store_addr4(region, REGION_LAST_SENDER, &f.arp_sender_ip);
        region_store_addr4(region, REGION_LAST_TARGET, &f.arp_target_ip);
        if (conwire::in_console_subnet(s.policy, f.arp_sender_ip))
            noteNeighbour(s, f.arp_sender_ip, f.arp_sender_mac, f);
        if (f.arp_op != 1)
            return;
        count(region, REGION_ARP_COUNTERS + 1 * 8); // Req
        if (!conwire::arp_request_for_gateway(s.policy, f))
            return;
        count(region, REGION_ARP_COUNTERS + 2 * 8); // ForGw
        uint8_t reply[64];
        const size_t n = conwire::arp_reply(s.policy, frame, f, reply, sizeof reply);
        if (n && send(s.sender, reply, n, MSG_NOSIGNAL) == ssize_t(n))
            count(region, REGION_ARP_COUNTERS + 3 * 8); // ReplySent
        else
            count(region, REGION_ARP_COUNTERS + 5 * 8); // AllocFail: could not send
        return;
    }
    case conwire::kConsoleIp:
        break;
    }
    count(region, REGION_CON_COUNTERS + 0 * 8); // SubnetHit
    noteNeighbour(s, f.src_ip, frame + 6, f);
    if (!s.reported || memcmp(s.reportedMac, frame + 6, 6) != 0) {
        // The console as its latest frame shows it: a console that changed
        // its MAC is found again at the engine's next look.
        memcpy(s.reportedMac, frame + 6, 6);
        s.reported = true;
        std::lock_guard<std::mutex> l(g_wire.lock);
        if (g_wire.session.get() == &s) {
            memcpy(g_wire.config + CCFG_CONSOLE_MAC, frame + 6, 6);
            g_wire.config[CCFG_CONSOLE_DETECTED] = 1;
        }
    }
    count(region, REGION_CON_COUNTERS + 1 * 8); // PolicyChk
    count(region, REGION_PROTO_COUNTERS + (f.protocol == 17 ? 0 : f.protocol == 6 ? 8 : 16));
    region_store32(region, REGION_LAST_PROTO, f.protocol);
    region_store32(region, REGION_LAST_PROTO + 4, f.src_port);
    region_store32(region, REGION_LAST_PROTO + 8, f.dst_port);
    if (!f.selected) {
        count(region, REGION_CON_COUNTERS + 3 * 8); // Miss
        return;
    }
    count(region, REGION_CON_COUNTERS + 2 * 8); // Hit
    if (segment > 0 && f.protocol == 6) {
        // The console sent these as segments of its link's size: they go
        // into the ring as it sent them, whatever length the merged frame
        // came to.
        const size_t pieces =
            quorlix_tcp_segment(frame, len, f.l3, segment, s.cut.data(), s.cut.size(), s.cutLens, kMaxPieces);
        const uint8_t *piece = s.cut.data();
        for (size_t i = 0; i < pieces; ++i) {
            ringSelected(region, piece, s.cutLens[i]);
            piece += s.cutLens[i];
        }
        if (pieces > 0)
            return;
    }
    ringSelected(region, frame, len);
}

void rxLoop(Session *s, uint8_t *region)
{
    std::vector<uint8_t> room(size_t(kBatch) * kFrameRoom);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch][2];
    VnetHeader vnet[kBatch];
    alignas(cmsghdr) uint8_t control[kBatch][CMSG_SPACE(sizeof(tpacket_auxdata))];
    while (!s->stop.load()) {
        pollfd p[2] = {{s->fd, POLLIN, 0}, {s->wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (s->stop.load())
            break;
        for (;;) {
            memset(msgs, 0, sizeof msgs);
            for (unsigned i = 0; i < kBatch; ++i) {
                // Four bytes of room in front for a tag the kernel took off.
                iov[i][0] = {&vnet[i], sizeof vnet[i]};
                iov[i][1] = {room.data() + i * kFrameRoom + 4, kFrameRoom - 4};
                msgs[i].msg_hdr.msg_iov = s->gso ? iov[i] : iov[i] + 1;
                msgs[i].msg_hdr.msg_iovlen = s->gso ? 2 : 1;
                msgs[i].msg_hdr.msg_control = control[i];
                msgs[i].msg_hdr.msg_controllen = sizeof control[i];
            }
            const int n = recvmmsg(s->fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                break;
            g_wire.procCalls.fetch_add(1, std::memory_order_relaxed);
            for (int i = 0; i < n; ++i) {
                g_wire.recvCb.fetch_add(1, std::memory_order_relaxed);
                uint8_t *frame = room.data() + size_t(i) * kFrameRoom + 4;
                size_t len = msgs[i].msg_len;
                size_t segment = 0;
                if (s->gso) {
                    len = len >= sizeof vnet[i] ? len - sizeof vnet[i] : 0;
                    if ((vnet[i].gso_type & ~kGsoEcn) == kGsoTcpV4)
                        segment = vnet[i].gso_size;
                }
                if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)
                    len = 0; // longer than any frame; nothing of it is used
                for (cmsghdr *c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c && len >= 12;
                     c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                    if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA ||
                        c->cmsg_len < CMSG_LEN(sizeof(tpacket_auxdata)))
                        continue;
                    tpacket_auxdata aux;
                    memcpy(&aux, CMSG_DATA(c), sizeof aux);
                    if (!(aux.tp_status & TP_STATUS_VLAN_VALID))
                        continue;
                    // Put the tag back where the console sent it.
                    memmove(frame - 4, frame, 12);
                    frame -= 4;
                    const uint16_t tpid =
                        (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : 0x8100;
                    frame[12] = uint8_t(tpid >> 8);
                    frame[13] = uint8_t(tpid);
                    frame[14] = uint8_t(aux.tp_vlan_tci >> 8);
                    frame[15] = uint8_t(aux.tp_vlan_tci);
                    len += 4;
                }
                if (len)
                    handleFrame(*s, region, frame, len, segment);
                else
                    g_wire.parseFails.fetch_add(1, std::memory_order_relaxed);
            }
            if (n < int(kBatch))
                break;
        }
    }
}

// Sends the U2C ring's frames out of the adapter. The engine gives no
// signal when it writes, so an empty ring is looked at again soon after:
// at once for a while after traffic, then every 50 µs, then every 500 µs.
void txLoop(Session *s, uint8_t *region)
{
    const size_t ring = REGION_U2C_RING;
    // Four bytes more than a slot: a frame may gain a tag on its way out.
    uint8_t frames[kBatch][RING_MAX_FRAME + 4];
    conwire::Neighbours seen;
    uint32_t seenGeneration = g_seen.generation.load() - 1;
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    unsigned idle = 0;
    while (!s->stop.load()) {
        unsigned taken = 0;
        while (taken < kBatch) {
            const uint32_t w = region_load32(region, ring + RING_W);
            const uint32_t r = region_load32(region, ring + RING_R);
            if (w == r || r >= RING_SLOTS)
                break;
            region_fence();
            const size_t slot = ring + RING_SLOT0 + size_t(r) * SLOT_SIZE;
            uint16_t n = region_load16(region, slot + SLOT_LENGTH);
            if (n == 0) {
                // The length may be just on its way.
                region_fence();
                n = region_load16(region, slot + SLOT_LENGTH);
                if (n == 0)
                    break;
            }
            if (n >= 14 && n <= RING_MAX_FRAME) {
                region_fence();
                memcpy(frames[taken], region + slot + SLOT_DATA, n);
                static const uint8_t zero[6] = {};
                // The engine knew no MAC of ours, or the one of the adapter
                // before it was plugged in again.
                if (memcmp(frames[taken] + 6, zero, 6) == 0 ||
                    memcmp(frames[taken] + 6, s->engineMac, 6) == 0)
                    memcpy(frames[taken] + 6, s->mac, 6);
                // The engine knows one MAC and one tag for the console; the
                // wire says where each address is now (a console that
                // changed its MAC, a stray tagged frame from another).
                const uint32_t generation = g_seen.generation.load();
                if (generation != seenGeneration) {
                    std::lock_guard<std::mutex> l(g_seen.lock);
                    seen = g_seen.table;
                    seenGeneration = generation;
                }
                const size_t len = conwire::readdress(seen, frames[taken], n, sizeof frames[taken]);
                iov[taken] = {frames[taken], len};
                ++taken;
            } else {
                const size_t drop = ring + RING_DROPS;
                region_store32(region, drop, region_load32(region, drop) + 1);
            }
            region_fence();
            region_store32(region, ring + RING_R, (r + 1) % RING_SLOTS);
        }
        unsigned sent = 0;
        while (sent < taken && !s->stop.load()) {
            memset(msgs, 0, sizeof(mmsghdr) * (taken - sent));
            for (unsigned i = sent; i < taken; ++i) {
                msgs[i - sent].msg_hdr.msg_iov = &iov[i];
                msgs[i - sent].msg_hdr.msg_iovlen = 1;
            }
            const int n = sendmmsg(s->sender, msgs, taken - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += unsigned(n);
            } else if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
                sleepUs(50); // the device's queue is full: wait, lose nothing
            } else {
                // This frame cannot go (the adapter went down, say): count it.
                const size_t drop = ring + RING_DROPS;
                region_store32(region, drop, region_load32(region, drop) + 1);
                ++sent;
            }
        }
        if (taken) {
            idle = 0;
        } else if (++idle < 200) {
            sched_yield();
        } else {
            sleepUs(idle < 2000 ? 50 : 500);
        }
    }
}

void endSession(std::unique_ptr<Session> s)
{
    if (!s)
        return;
    s->stop.store(true);
    if (s->wake >= 0) {
        const uint64_t one = 1;
        (void)!write(s->wake, &one, sizeof one);
    }
    if (s->rx.joinable())
        s->rx.join();
    if (s->tx.joinable())
        s->tx.join();
    publishSeen(s.get(), nullptr, nullptr);
    if (s->nft > 0) {
        // The table leaves with the session; asking first makes it leave now.
        const std::string del = "delete table netdev " + s->table + "\n";
        (void)!send(s->nftChannel, del.data(), del.size(), MSG_NOSIGNAL);
        shutdown(s->nftChannel, SHUT_WR);
        int ws = 0;
        pid_t done = 0;
        for (int i = 0; i < 200 && (done = waitpid(s->nft, &ws, WNOHANG)) == 0; ++i)
            sleepUs(10000);
        if (done == 0) {
            kill(s->nft, SIGKILL);
            waitpid(s->nft, &ws, 0);
        }
    }
    if (s->nftChannel >= 0)
        close(s->nftChannel);
    if (s->fd >= 0)
        close(s->fd);
    if (s->sender >= 0)
        close(s->sender);
    if (s->wake >= 0)
        close(s->wake);
}

// The adapter for a record: the one with its local_mac, or the engine's
// choice when that is 0; with `byName`, the Ethernet adapter of that name
// (one plugged in again may bring another MAC). Returns 0 or an error.
int findAdapter(const uint8_t *record, Session *s, const char *byName)
{
    QuorlixAdapter list[64];
    const int got = quorlix_host_adapters(list, 64);
    const int count = got < 0 ? 0 : got > 64 ? 64 : got;
    static const uint8_t zero[6] = {};
    const uint8_t *want = record + CCFG_LOCAL_MAC;
    int pick = -1;
    if (byName) {
        for (int i = 0; i < count && pick < 0; ++i)
            if (list[i].ethernet && list[i].up && list[i].mac_len == 6 &&
                strncmp(list[i].name, byName, IF_NAMESIZE) == 0)
                pick = i;
        if (pick < 0)
            return QUORLIX_DRVWIRE_ERR_NO_ADAPTER;
    } else if (memcmp(want, zero, 6) == 0) {
        pick = quorlix_host_choose_adapter(list, count);
    } else {
        for (int i = 0; i < count && pick < 0; ++i)
            if (list[i].ethernet && list[i].mac_len == 6 && memcmp(list[i].mac, want, 6) == 0)
                pick = i;
    }
    if (pick < 0) {
        fprintf(stderr, "[CONSOLE] No Ethernet adapter %s\n",
                memcmp(want, zero, 6) == 0 ? "is up" : "has the MAC the engine gave");
        return QUORLIX_DRVWIRE_ERR_NO_ADAPTER;
    }
    memcpy(s->mac, list[pick].mac, 6);
    memcpy(s->ifname, list[pick].name, sizeof s->ifname - 1);
    s->ifindex = int(if_nametoindex(s->ifname));
    if (s->ifindex <= 0) {
        fprintf(stderr, "[CONSOLE] Adapter %s has no index\n", s->ifname);
        return QUORLIX_DRVWIRE_ERR_NO_ADAPTER;
    }
    return 0;
}

// What a packet socket's failure on the adapter means for the user.
int socketError(int error)
{
    if (error == EPERM || error == EACCES)
        return QUORLIX_DRVWIRE_ERR_ACCESS_DENIED;
    if (error == ENODEV || error == ENXIO)
        return QUORLIX_DRVWIRE_ERR_NO_ADAPTER; // gone since it was chosen
    return QUORLIX_DRVWIRE_ERR_ADAPTER_SOCKET;
}

int openSocket(Session *s)
{
    s->fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (s->fd < 0) {
        const int e = errno;
        fprintf(stderr, "[CONSOLE] Raw socket: %s\n", strerror(e));
        return socketError(e);
    }
    const int on = 1;
    int big = 4 << 20;
    setsockopt(s->fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    setsockopt(s->fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
    // Each read then says whether the kernel merged the frame from several
    // TCP segments, and their size; the sends need their own socket.
    s->gso = setsockopt(s->fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) == 0;
    if (setsockopt(s->fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = s->ifindex;
    if (bind(s->fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        const int e = errno;
        fprintf(stderr, "[CONSOLE] Binding to %s: %s\n", s->ifname, strerror(e));
        return socketError(e);
    }
    // Protocol 0: this one receives nothing.
    s->sender = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll out{};
    out.sll_family = AF_PACKET;
    out.sll_ifindex = s->ifindex;
    if (s->sender < 0 || bind(s->sender, reinterpret_cast<sockaddr *>(&out), sizeof out) != 0) {
        const int e = errno;
        fprintf(stderr, "[CONSOLE] Sending on %s: %s\n", s->ifname, strerror(e));
        return socketError(e);
    }
    s->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return s->wake < 0 ? int(QUORLIX_DRIVER_ERR_GEN_FAILURE) : 0;
}

int installTable(Session *s)
{
    s->table = conwire::table_name(long(getpid()), startTimeOf(long(getpid())));
    char err[256];
    const char *args[] = {"-i", nullptr};
    char path[64];
    const bool installed = nettool::find_tool("nft", path, sizeof path) != nullptr;
    s->nft = nettool::spawn_tool("nft", "nftables", args, &s->nftChannel, err, sizeof err);
    if (s->nft < 0) {
        fprintf(stderr, "[CONSOLE] Cannot start nft: %s\n", err);
        return installed ? QUORLIX_DRVWIRE_ERR_NFT_FAILED : QUORLIX_DRVWIRE_ERR_NO_NFT;
    }
    const std::string script =
        conwire::drop_table_script(s->table, s->ifname, s->policy) + "list table netdev " + s->table + "\n";
    std::string why;
    if (send(s->nftChannel, script.data(), script.size(), MSG_NOSIGNAL) != ssize_t(script.size()) ||
        !awaitTable(s->nftChannel, s->table, &why)) {
        fprintf(stderr, "[CONSOLE] Cannot install the console rule on %s: %s\n", s->ifname,
                why.empty() ? strerror(errno) : why.c_str());
        return QUORLIX_DRVWIRE_ERR_NFT_FAILED;
    }
    return 0;
}

// Console mode on with a record: a new session, on the adapter named
// `byName` when given. Called with the lock held.
int startSession(const uint8_t *record, const char *byName = nullptr)
{
    uint32_t gw, mask;
    memcpy(&gw, record + CCFG_GATEWAY_IP, 4);
    memcpy(&mask, record + CCFG_SUBNET_MASK, 4);
    // A gateway that is no address, or no subnet at all, would take the
    // host's own traffic.
    if (gw == 0 || gw == 0xFFFFFFFFu || mask == 0) {
        fprintf(stderr, "[CONSOLE] The console's gateway or subnet is not usable\n");
        return QUORLIX_DRIVER_ERR_INVALID_PARAMETER;
    }
    auto s = std::make_unique<Session>();
    memcpy(s->engineMac, record + CCFG_LOCAL_MAC, 6);
    int rc = findAdapter(record, s.get(), byName);
    if (rc == 0)
        rc = holdAdapter(s->ifindex, s->ifname);
    if (rc == 0) {
        conwire::policy_from_config(record, s->mac, &s->policy);
        rc = openSocket(s.get());
    }
    if (rc == 0)
        rc = installTable(s.get());
    if (rc == 0) {
        try {
            uint8_t *region = g_wire.region;
            Session *raw = s.get();
            s->rx = std::thread([raw, region] { rxLoop(raw, region); });
            s->tx = std::thread([raw, region] { txLoop(raw, region); });
        } catch (const std::system_error &) {
            rc = QUORLIX_DRIVER_ERR_GEN_FAILURE;
        }
    }
    if (rc != 0) {
        endSession(std::move(s));
        return rc;
    }
    memcpy(g_wire.config, record, CCFG_SIZE);
    memcpy(g_wire.config + CCFG_LOCAL_MAC, s->mac, 6);
    memset(g_wire.config + CCFG_CONSOLE_MAC, 0, 6);
    g_wire.config[CCFG_CONSOLE_DETECTED] = 0;
    fprintf(stderr, "[CONSOLE] Console mode on %s (table %s)\n", s->ifname, s->table.c_str());
    publishSeen(s.get(), s->ifname, nullptr);
    g_wire.session = std::move(s);
    return 0;
}

// Takes the session out under the lock; it is ended outside, since its
// reader thread takes the lock for the console detection.
std::unique_ptr<Session> takeSession()
{
    std::unique_ptr<Session> s = std::move(g_wire.session);
    memset(g_wire.config, 0, CCFG_SIZE);
    return s;
}

// One look at the session's adapter (see the top of the file). Called by
// the watch thread without the lock.
void followAdapter()
{
    std::unique_ptr<Session> gone;
    {
        std::lock_guard<std::mutex> l(g_wire.lock);
        if (!g_wire.wanted)
            return;
        Session *s = g_wire.session.get();
        if (s) {
            // The device is there as long as its index is (a rename keeps
            // it); one made again under the name has another index.
            char now[IF_NAMESIZE];
            if (if_indextoname(unsigned(s->ifindex), now))
                return;
            fprintf(stderr, "[CONSOLE] The adapter %s is gone: console mode waits for it to come back\n",
                    s->ifname);
            memcpy(g_wire.lostName, s->ifname, sizeof g_wire.lostName);
            g_wire.lost.store(true);
            g_wire.lostError = 0;
            g_wire.config[CCFG_CONSOLE_DETECTED] = 0;
            gone = std::move(g_wire.session);
            std::lock_guard<std::mutex> seen(g_seen.lock);
            memcpy(g_seen.awaited, g_wire.lostName, sizeof g_seen.awaited);
        } else if (g_wire.lost.load()) {
            const int rc = startSession(g_wire.record, g_wire.lostName);
            if (rc == 0) {
                g_wire.lost.store(false);
                g_wire.lostError = 0;
                fprintf(stderr, "[CONSOLE] The adapter %s is back: console mode carries on there\n",
                        g_wire.lostName);
                memset(g_wire.lostName, 0, sizeof g_wire.lostName);
                std::lock_guard<std::mutex> seen(g_seen.lock);
                memset(g_seen.awaited, 0, sizeof g_seen.awaited);
            } else if (rc != g_wire.lostError && rc != QUORLIX_DRVWIRE_ERR_NO_ADAPTER) {
                g_wire.lostError = rc;
                fprintf(stderr,
                        "[CONSOLE] The adapter %s is back but console mode cannot start there: error %d\n",
                        g_wire.lostName, rc);
            }
        }
    }
    // Its reader takes the lock: ended outside it.
    endSession(std::move(gone));
}

// The watch cannot go on (its wait failed). Console mode stops now rather
// than run on an adapter nobody follows, it cannot start again on this
// handle, and the owner hears of it through the stop hook. Called by the
// watch thread without the lock.
void watchFailed(int error)
{
    std::unique_ptr<Session> gone;
    char name[IF_NAMESIZE] = {};
    {
        std::lock_guard<std::mutex> l(g_wire.lock);
        if (g_wire.session)
            memcpy(name, g_wire.session->ifname, sizeof name);
        else if (g_wire.lostName[0])
            memcpy(name, g_wire.lostName, sizeof name);
        else if (g_wire.claimedIndex <= 0 || !if_indextoname(unsigned(g_wire.claimedIndex), name))
            snprintf(name, sizeof name, "%s", "?");
        g_wire.watchError = QUORLIX_DRVWIRE_ERR_WATCH_STOPPED;
        g_wire.lastError.store(QUORLIX_DRVWIRE_ERR_WATCH_STOPPED);
        g_wire.wanted = false;
        g_wire.lost.store(false);
        gone = takeSession();
        std::lock_guard<std::mutex> seen(g_seen.lock);
        memset(g_seen.awaited, 0, sizeof g_seen.awaited);
    }
    fprintf(stderr, "[CONSOLE] Watching the adapter %s failed (%s): console mode stops\n", name,
            strerror(error));
    endSession(std::move(gone));
    if (void (*hook)(void) = g_stopHook.load())
        hook();
}

// Looks at the adapter on every change of the host's links, and each second
// in case a change notice was lost.
void watchLoop(Watch *w)
{
    const int wake = w->wake;
    const int nl = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK;
    const bool notices = nl >= 0 && bind(nl, reinterpret_cast<sockaddr *>(&groups), sizeof groups) == 0;
    while (!w->stop.load()) {
        pollfd p[2] = {{wake, POLLIN, 0}, {notices ? nl : -1, POLLIN, 0}};
        const int r = injected(QUORLIX_DRVWIRE_FAULT_WATCH_POLL) ? (errno = ENOMEM, -1) : poll(p, 2, 1000);
        if (r < 0 && errno != EINTR) {
            const int error = errno;
            if (!w->stop.load())
                watchFailed(error);
            break;
        }
        char buf[8192];
        while (notices && recv(nl, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        if (w->stop.load())
            break;
        followAdapter();
    }
    if (nl >= 0)
        close(nl);
}

// Ends a watch taken out of the handle; without the lock, which it takes.
void endWatch(std::unique_ptr<Watch> w)
{
    if (!w)
        return;
    w->stop.store(true);
    const uint64_t one = 1;
    (void)!write(w->wake, &one, sizeof one);
    if (w->thread.joinable())
        w->thread.join();
    close(w->wake);
}

// The region and the watch of a handle being opened. Returns 0 or the
// error. Called with the lock held.
int openRegionAndWatch()
{
    // The previous run's region stays valid until now: a finished run may
    // still hold its address.
    if (g_wire.region)
        munmap(g_wire.region, kRegionAlloc);
    void *region =
        injected(QUORLIX_DRVWIRE_FAULT_REGION)
            ? MAP_FAILED
            : mmap(nullptr, kRegionAlloc, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    g_wire.region = region == MAP_FAILED ? nullptr : static_cast<uint8_t *>(region);
    if (!g_wire.region)
        return QUORLIX_DRIVER_ERR_GEN_FAILURE;
    memset(g_wire.config, 0, CCFG_SIZE);
    g_wire.wanted = false;
    g_wire.lost.store(false);
    memset(g_wire.lostName, 0, sizeof g_wire.lostName);
    g_wire.lostError = 0;
    g_wire.watchError = 0;
    auto watch = std::make_unique<Watch>();
    watch->wake = injected(QUORLIX_DRVWIRE_FAULT_WATCH_EVENTFD) ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->wake < 0)
        return QUORLIX_DRIVER_ERR_GEN_FAILURE;
    try {
        if (injected(QUORLIX_DRVWIRE_FAULT_WATCH_THREAD))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        Watch *raw = watch.get();
        watch->thread = std::thread([raw] { watchLoop(raw); });
    } catch (const std::system_error &) {
        close(watch->wake);
        return QUORLIX_DRIVER_ERR_GEN_FAILURE;
    }
    g_wire.watch = std::move(watch);
    return 0;
}

quorlix_driver_handle wireOpen(void *, const char *name, int *error)
{
    auto fail = [&](int e) {
        g_wire.lastError.store(e);
        *error = e;
        return QUORLIX_DRIVER_INVALID;
    };
    if (strcmp(name, QUORLIX_CONSOLE_DEVICE_NAME) != 0)
        return fail(QUORLIX_DRIVER_ERR_NOT_FOUND);
    if (!nettool::allowed_here()) {
        fprintf(stderr, "[CONSOLE] Tests may open the console driver only in a network namespace of "
                        "their own\n");
        return fail(QUORLIX_DRIVER_ERR_NOT_FOUND);
    }
    if (!nettool::has_capabilities(nettool::kNetAdmin | nettool::kNetRaw)) {
        fprintf(stderr, "[CONSOLE] The console connection needs the capabilities cap_net_admin and "
                        "cap_net_raw (tools/run.sh grants them to the client)\n");
        return fail(QUORLIX_DRVWIRE_ERR_ACCESS_DENIED);
    }
    QuorlixAdapter list[64];
    const int got = quorlix_host_adapters(list, 64);
    const int pick = quorlix_host_choose_adapter(list, got < 0 ? 0 : got > 64 ? 64 : got);
    if (pick < 0) {
        fprintf(stderr, "[CONSOLE] No Ethernet adapter is up: connect the PC to the console's network "
                        "by cable\n");
        return fail(QUORLIX_DRVWIRE_ERR_NO_ADAPTER);
    }
    char ifname[IF_NAMESIZE] = {};
    memcpy(ifname, list[pick].name, strnlen(list[pick].name, sizeof ifname - 1));
    std::lock_guard<std::mutex> l(g_wire.lock);
    if (g_wire.open != QUORLIX_DRIVER_INVALID)
        return fail(QUORLIX_DRIVER_ERR_SHARING);
    // Another process's gateway on the same adapter would take the same
    // frames and answer the console twice.
    const int ifindex = int(if_nametoindex(ifname));
    if (ifindex > 0) {
        const int held = holdAdapter(ifindex, ifname);
        if (held != 0)
            return fail(held);
    }
    removeDeadOwnersTables();
    const int opened = openRegionAndWatch();
    if (opened != 0) {
        // Nothing of a failed open stays: a claim kept would refuse every
        // other client's gateway on the adapter.
        releaseClaim();
        return fail(opened);
    }
    g_wire.open = ++g_wire.lastHandle;
    if (g_wire.open == QUORLIX_DRIVER_INVALID)
        g_wire.open = ++g_wire.lastHandle;
    g_wire.lastError.store(0);
    return g_wire.open;
}

int wireControl(void *, quorlix_driver_handle h, uint32_t code, const void *in, uint32_t inLen, void *out,
                uint32_t outLen, uint32_t *returned)
{
    std::unique_lock<std::mutex> l(g_wire.lock);
    if (h == QUORLIX_DRIVER_INVALID || h != g_wire.open)
        return QUORLIX_DRIVER_ERR_INVALID_HANDLE;
    auto reply = [&](const void *data, uint32_t len) {
        if (!out || outLen < len)
            return int(QUORLIX_DRIVER_ERR_INSUFFICIENT_BUFFER);
        memcpy(out, data, len);
        if (returned)
            *returned = len;
        return int(QUORLIX_DRIVER_OK);
    };
    switch (code) {
    case CONSOLE_IOCTL_SET_CONSOLE_CONFIG: {
        if (!in || inLen < CCFG_SIZE)
            return QUORLIX_DRIVER_ERR_INVALID_PARAMETER;
        std::unique_ptr<Session> old = takeSession();
        g_wire.wanted = false;
        g_wire.lost.store(false);
        l.unlock();
        endSession(std::move(old));
        l.lock();
        if (h != g_wire.open)
            return QUORLIX_DRIVER_ERR_INVALID_HANDLE;
        const uint8_t *record = static_cast<const uint8_t *>(in);
        if (record[CCFG_ENABLED] == 0)
            return QUORLIX_DRIVER_OK; // console mode off
        if (g_wire.watchError != 0) {
            // Nothing would follow the adapter.
            g_wire.lastError.store(g_wire.watchError);
            return g_wire.watchError;
        }
        const int started = startSession(record);
        g_wire.lastError.store(started);
        if (started == 0) {
            memcpy(g_wire.record, record, CCFG_SIZE);
            g_wire.wanted = true;
        }
        return started;
    }
    case CONSOLE_IOCTL_GET_CONSOLE_CONFIG:
        return reply(g_wire.config, CCFG_SIZE);
    case CONSOLE_IOCTL_GET_STATUS: {
        uint8_t rec[DSTATUS_SIZE] = {};
        const uint32_t attached = g_wire.session ? 1 : 0;
        rec[DSTATUS_FILTERING_ACTIVE] = uint8_t(attached);
        memcpy(rec + DSTATUS_ATTACHED, &attached, 4);
        const uint64_t counters[3] = {g_wire.recvCb.load(), g_wire.procCalls.load(),
                                      g_wire.parseFails.load()};
        memcpy(rec + DSTATUS_RECV_CB, counters, sizeof counters);
        return reply(rec, DSTATUS_SIZE);
    }
    case CONSOLE_IOCTL_GET_BUILD_INFO: {
        uint8_t rec[DBUILD_SIZE] = {};
        memcpy(rec + DBUILD_MAGIC, &kMagic, 4);
        memcpy(rec + DBUILD_STAMP, kStamp, sizeof kStamp);
        return reply(rec, DBUILD_SIZE);
    }
    case CONSOLE_IOCTL_MAP_SHARED_MEMORY: {
        const uint64_t addr = uint64_t(uintptr_t(g_wire.region));
        return reply(&addr, 8);
    }
    default:
        return QUORLIX_DRIVER_ERR_INVALID_FUNCTION;
    }
}

void wireClose(void *, quorlix_driver_handle h)
{
    std::unique_ptr<Session> old;
    std::unique_ptr<Watch> watch;
    {
        std::lock_guard<std::mutex> l(g_wire.lock);
        if (h == QUORLIX_DRIVER_INVALID || h != g_wire.open)
            return;
        g_wire.open = QUORLIX_DRIVER_INVALID;
        g_wire.wanted = false;
        g_wire.lost.store(false);
        old = takeSession();
        watch = std::move(g_wire.watch);
    }
    endWatch(std::move(watch));
    endSession(std::move(old));
    std::lock_guard<std::mutex> l(g_wire.lock);
    if (g_wire.open == QUORLIX_DRIVER_INVALID)
        releaseClaim();
}

const QuorlixDriverBackend kBackend = {wireOpen, wireControl, wireClose};

} // namespace

extern "C" void quorlix_drvwire_install(void)
{
    quorlix_driver_set_backend(&kBackend, nullptr);
}

extern "C" void quorlix_drvwire_set_stop_hook(void (*hook)(void))
{
    g_stopHook.store(hook);
}

extern "C" void quorlix_drvwire_inject_fault(int step)
{
    g_fault.store(step);
}

extern "C" int quorlix_drvwire_last_error(void)
{
    return g_wire.lastError.load();
}

extern "C" int quorlix_drvwire_adapter_lost(void)
{
    return g_wire.lost.load() ? 1 : 0;
}

extern "C" int quorlix_drvwire_neighbours(QuorlixWireNeighbour *out, int cap)
{
    std::lock_guard<std::mutex> l(g_seen.lock);
    if (!out || cap <= 0 || !g_seen.device[0])
        return 0;
    int n = 0;
    for (size_t i = 0; i < g_seen.table.size() && n < cap; ++i, ++n) {
        const conwire::Neighbour &e = g_seen.table.at(i);
        QuorlixWireNeighbour &o = out[n];
        memset(&o, 0, sizeof o);
        memcpy(o.device, g_seen.device, sizeof o.device - 1);
        o.ipv4 = e.ip;
        memcpy(o.mac, e.mac, 6);
    }
    return n;
}

extern "C" int quorlix_drvwire_adapter(char *name, size_t cap)
{
    if (!name || cap == 0)
        return 0;
    name[0] = 0;
    {
        std::lock_guard<std::mutex> l(g_seen.lock);
        const char *shown = g_seen.device[0] ? g_seen.device : g_wire.lost.load() ? g_seen.awaited : "";
        if (shown[0]) {
            snprintf(name, cap, "%s", shown);
            return 1;
        }
    }
    QuorlixAdapter list[64];
    const int got = quorlix_host_adapters(list, 64);
    const int pick = quorlix_host_choose_adapter(list, got < 0 ? 0 : got > 64 ? 64 : got);
    if (pick < 0)
        return 0;
    snprintf(name, cap, "%.*s", int(sizeof list[pick].name), list[pick].name);
    return 1;
}
