#pragma once
// A handle slot of the netfilter backend and what its two halves share: the
// receive path (capture_netfilter_receive.cpp) and the open, close and
// teardown of a slot (capture_netfilter.cpp). Internal to this folder.
//
// Handle slots live in a static table for the whole process, as in the
// simulator: a handle closed while a receive waits on it is only torn down by
// the last call still using it, so nothing is freed under a blocked receive.

#include "platform/capture/capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/capture/capture_filter.h"

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

// Shared by this library's files only: hidden, so that the calls between them
// are as direct (and as open to inlining) as within one file.
#pragma GCC visibility push(hidden)

namespace nfcapture {

constexpr unsigned kSlots = 16;
constexpr unsigned kIndexBits = 5;
constexpr unsigned kGenerationBits = 31 - kIndexBits;
// The read buffers lie back to back; each starts on an 8-byte boundary, as
// the netlink headers read from its start and the packets handed on expect.
constexpr size_t aligned8(size_t n)
{
    return (n + 7) & ~size_t(7);
}
constexpr size_t kRxSize = aligned8(QUORLIX_CAPTURE_MAX_PACKET + 4096); // one packet and its netlink framing
// A datagram of the owner's socket, behind the 28 bytes of the IPv4 and UDP
// headers it is presented with.
constexpr size_t kSockHeaders = 28;
constexpr size_t kSockRxSize = aligned8(QUORLIX_CAPTURE_MAX_PACKET + kSockHeaders);
// Messages taken from the queue, and datagrams from the owner's socket, in one read.
constexpr unsigned kBatch = 32;
// Far more than the socket buffer holds: a process that falls behind fills
// the socket first, and the kernel numbers the packets it then lets past (the
// numbers it skips), where a full queue would let them past unnumbered.
constexpr uint32_t kQueueMaxLen = 1u << 20;
// How long the queue must keep up before an overflow counts as over.
constexpr uint64_t kOverflowQuietMs = 1000;
constexpr int kSocketBuffer = 8 << 20;
// Gathered verdicts and packets of our own, bytes.
constexpr size_t kVerdictBuffer = 128 * 1024;
constexpr size_t kSendBuffer = 256 * 1024;

// A segment cut from a large TCP packet, waiting to be handed over.
struct Segment
{
    uint32_t if_index;
    std::vector<uint8_t> bytes;
};

// A large TCP packet handed to the engine as segments. If every segment
// comes back unchanged, the original goes on as the kernel gave it (with its
// offloads); otherwise what came back is sent segment by segment and the
// original is dropped.
struct Group
{
    bool active = false;
    uint32_t id = 0;
    uint32_t mark = 0;
    size_t segments = 0;
    size_t unchanged = 0;
    bool spoiled = false;
    std::vector<std::vector<uint8_t>> returned;
};

// Where the packet last handed over came from.
enum Source { FROM_QUEUE, FROM_GROUP, FROM_SOCKET };

struct Slot
{
    // Guarded by g_lock.
    bool in_use = false;
    bool open = false;
    uint32_t generation = 0;
    unsigned users = 0; // receives and sends running on the slot
    quorlix_filter_scope scope{};
    uint16_t queue_num = 0;
    uint32_t bit = 0; // of the packet mark: this handle has let the packet through

    // Packets the kernel let past the full queue (fail-open), seen as gaps
    // in its packet numbers. Receive side, but readable from any thread.
    uint32_t last_id = 0;
    std::atomic<uint64_t> bypassed{0};
    bool overflowing = false;
    uint64_t overflow_episode = 0;
    uint64_t last_gap_ms = 0;

    // Set up at open, torn down by the last user after close.
    quorlix_filter *filter = nullptr;
    nfq_handle *nfq = nullptr;
    nfq_q_handle *qh = nullptr;
    int fd = -1;
    int wake_fd = -1;
    int raw_fd = -1;
    int sock_fd = -1; // the owner's socket (our own reference), or -1
    uint16_t sock_port = 0;
    bool gso = false; // the queue hands over large TCP packets before segmentation
    std::atomic<bool> closing{false};

    // Receive side: one receive at a time.
    std::mutex recv_lock;
    uint8_t *rx = nullptr; // kBatch buffers of kRxSize
    mmsghdr rx_msgs[kBatch];
    iovec rx_iov[kBatch];
    unsigned rx_count = 0, rx_next = 0;
    uint8_t *srx = nullptr; // kBatch datagram buffers of QUORLIX_CAPTURE_MAX_PACKET
    mmsghdr s_msgs[kBatch];
    iovec s_iov[kBatch];
    sockaddr_in s_from[kBatch];
    char s_ctl[kBatch][64];
    unsigned s_count = 0, s_next = 0;
    std::deque<Segment> segments; // of the group being worked through
    struct Target
    {
        void *buf;
        size_t cap;
        size_t *len;
        quorlix_capture_addr *addr;
        int result;
        bool delivered;
    } target{};

    // The admitted packet whose verdict is held back, with its bytes as
    // taken, and what is gathered for the kernel.
    std::mutex pending_lock;
    bool pending = false;
    Source pending_source = FROM_QUEUE;
    Group group;
    uint32_t pending_id = 0;
    uint32_t pending_mark = 0;
    uint8_t pending_outbound = 0;
    size_t pending_len = 0;
    uint8_t *pending_copy = nullptr;
    bool batching = false; // more of the last read is still to be handed over
    uint8_t *vbuf = nullptr;
    size_t vlen = 0;
    uint32_t vseq = 0;
    uint8_t *sbuf = nullptr;
    size_t slen = 0;
    mmsghdr s_out[kBatch];
    iovec s_out_iov[kBatch];
    sockaddr_in s_out_to[kBatch];
    unsigned s_out_count = 0;
};

extern std::mutex g_lock;
extern Slot g_slots[kSlots];

inline quorlix_capture_handle make_handle(unsigned idx, uint32_t generation)
{
    return quorlix_capture_make_handle(QUORLIX_CAPTURE_NETFILTER_BIT, kIndexBits, idx, generation);
}

// The open slot a handle names, or nullptr. Caller holds g_lock.
Slot *find_open(quorlix_capture_handle h);

// The engine went on without sending the packet it was given back: it took
// it. Caller holds pending_lock.
void drop_pending_locked(Slot *s);

// Lets everything that waits in the slot's queue go on, read now or left
// unread by the last read, as the handle would have let it through (noting
// its packet numbers when `note`, for the count of packets let past a full
// queue). Caller has the receive side to itself: a slot not handed out yet,
// or one nobody uses any more.
void pass_waiting(Slot *s, bool note);

// Tears down a closed slot nobody uses any more and removes its chains
// (capture_netfilter.cpp).
void finish_close(Slot *s);

} // namespace nfcapture

#pragma GCC visibility pop
