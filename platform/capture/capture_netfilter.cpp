// The netfilter queue behind the capture handles (see capture_netfilter.h):
// the open, close and teardown of a handle's slot. What a slot holds is in
// capture_netfilter_slot.h; the receive path, which works on an open slot, is
// in capture_netfilter_receive.cpp.

#include "platform/capture/capture_netfilter.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/capture/capture_filter.h"
#include "platform/capture/capture_netfilter_setup.h"
#include "platform/capture/capture_netfilter_slot.h"

#include <errno.h>
#include <fcntl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif
#ifndef NETLINK_NO_ENOBUFS
#define NETLINK_NO_ENOBUFS 5
#endif

using namespace nfcapture;

namespace {

// While a handle opens or closes, its thread waits for the iptables tools,
// which take tens to hundreds of milliseconds on a busy machine (longer when
// another process holds the namespace's rules). Meanwhile its chains are in
// place, first in OUTPUT and INPUT, and every packet of the namespace comes
// to its queue, where nobody reads: a thread of its own lets them go on, as
// the handle would (the one opening is not handed out yet: nothing is
// captured before its open returns).
class QueuePump
{
public:
    explicit QueuePump(Slot *s) : m_slot(s)
    {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~QueuePump()
    {
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            if (write(m_wake, &one, sizeof one) < 0) {
                // The eventfd cannot be full after one write.
            }
            m_thread.join();
        }
        if (m_wake >= 0)
            close(m_wake);
    }
    QueuePump(const QueuePump &) = delete;
    QueuePump &operator=(const QueuePump &) = delete;

private:
    void run()
    {
        for (;;) {
            pass_waiting(m_slot, true);
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_slot->fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[0].revents & POLLIN)
                return;
        }
    }

    Slot *m_slot;
    int m_wake = -1;
    std::thread m_thread;
};

// Frees what a slot holds. Caller holds g_lock; the slot has no users.
void teardown(Slot &s)
{
    if (s.overflowing)
        fprintf(stderr,
                "[CAPTURE] The capture closes during an overflow: %llu packets passed without the tunnel\n",
                (unsigned long long)s.overflow_episode);
    if (s.fd >= 0) {
        // What the last batch left gathered; then what the queue still holds
        // (its chains are gone, nothing more comes) goes on its way, as does
        // whatever the last read left unread.
        {
            std::lock_guard<std::mutex> guard(s.pending_lock);
            drop_pending_locked(&s);
        }
        pass_waiting(&s, false);
    }
    if (s.qh)
        nfq_destroy_queue(s.qh); // the kernel drops what is still queued
    if (s.nfq)
        nfq_close(s.nfq);
    for (int fd : {s.wake_fd, s.raw_fd, s.sock_fd}) {
        if (fd >= 0)
            close(fd);
    }
    quorlix_filter_free(s.filter);
    free(s.rx);
    free(s.srx);
    free(s.pending_copy);
    free(s.vbuf);
    free(s.sbuf);
    s.qh = nullptr;
    s.nfq = nullptr;
    s.fd = s.wake_fd = s.raw_fd = s.sock_fd = -1;
    s.sock_port = 0;
    s.filter = nullptr;
    s.rx = s.srx = s.pending_copy = s.vbuf = s.sbuf = nullptr;
    s.rx_count = s.rx_next = s.s_count = s.s_next = 0;
    s.segments.clear();
    s.pending = false;
    s.batching = false;
    s.vlen = s.slen = 0;
    s.s_out_count = 0;
    s.group = Group{};
    s.last_id = 0;
    s.overflowing = false;
    s.in_use = false;
}

int on_unused_packet(nfq_q_handle *, nfgenmsg *, nfq_data *, void *)
{
    return 0; // messages are read and parsed by take_queued
}

// Opens the queue side of a claimed slot. Returns a capture error code.
int open_queue(Slot &s, int owner_socket)
{
    s.nfq = nfq_open();
    if (!s.nfq) {
        fprintf(stderr, "[CAPTURE] The kernel has no netfilter queue (%s)\n", strerror(errno));
        return errno == EPERM ? QUORLIX_CAPTURE_ERR_ACCESS_DENIED : QUORLIX_CAPTURE_ERR_UNAVAILABLE;
    }
    // Not handed to the tools the process starts: a queue stays bound as
    // long as any process holds its socket.
    fcntl(nfq_fd(s.nfq), F_SETFD, FD_CLOEXEC);
    // Needed by kernels before 3.8, refused as unsupported by later ones.
    nfq_bind_pf(s.nfq, AF_INET);
    int last_errno = 0;
    unsigned taken = 0;
    for (unsigned i = 0; i < QUORLIX_CAPTURE_NF_QUEUE_TRIES && !s.qh; ++i) {
        const uint16_t num = uint16_t(QUORLIX_CAPTURE_NF_QUEUE_FIRST + i);
        errno = 0;
        s.qh = nfq_create_queue(s.nfq, num, on_unused_packet, &s);
        if (s.qh) {
            s.queue_num = num;
            s.bit = quorlix_capture_nf_handle_bit(num);
            break;
        }
        // EPERM here means another socket owns the number (the capability
        // was checked before): try the next one.
        last_errno = errno;
        taken += errno == EPERM ? 1 : 0;
    }
    if (!s.qh && taken == QUORLIX_CAPTURE_NF_QUEUE_TRIES) {
        fprintf(stderr,
                "[CAPTURE] Every capture slot of this machine is in use: the netfilter queues %u to %u all "
                "have a listener (at most %u captures at once)\n",
                QUORLIX_CAPTURE_NF_QUEUE_FIRST,
                QUORLIX_CAPTURE_NF_QUEUE_FIRST + QUORLIX_CAPTURE_NF_QUEUE_TRIES - 1,
                QUORLIX_CAPTURE_NF_QUEUE_TRIES);
        return QUORLIX_CAPTURE_ERR_TOO_MANY;
    }
    if (!s.qh) {
        fprintf(stderr, "[CAPTURE] No netfilter queue could be bound (%s)\n", strerror(last_errno));
        return QUORLIX_CAPTURE_ERR_UNAVAILABLE;
    }
    if (nfq_set_mode(s.qh, NFQNL_COPY_PACKET, QUORLIX_CAPTURE_MAX_PACKET) < 0) {
        fprintf(stderr, "[CAPTURE] The netfilter queue refused to copy packets (%s)\n", strerror(errno));
        return QUORLIX_CAPTURE_ERR_UNAVAILABLE;
    }
    nfq_set_queue_maxlen(s.qh, kQueueMaxLen);
    // Packets the queue cannot hold (process slow or gone) pass instead of
    // being dropped. Large TCP packets come before the stack cuts them up:
    // one trip through the queue instead of dozens.
    const uint32_t flags = NFQA_CFG_F_FAIL_OPEN | NFQA_CFG_F_GSO;
    s.gso = nfq_set_queue_flags(s.qh, flags, flags) == 0;
    if (!s.gso && nfq_set_queue_flags(s.qh, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN) < 0)
        fprintf(stderr, "[CAPTURE] The kernel does not support fail-open queues; a full queue drops\n");
    s.fd = nfq_fd(s.nfq);
    const int one = 1;
    setsockopt(s.fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
    if (setsockopt(s.fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer) != 0)
        setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);

    s.raw_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (s.raw_fd < 0) {
        fprintf(stderr, "[CAPTURE] No raw socket for sending packets (%s)\n", strerror(errno));
        return errno == EPERM || errno == EACCES ? QUORLIX_CAPTURE_ERR_ACCESS_DENIED
                                                 : QUORLIX_CAPTURE_ERR_UNAVAILABLE;
    }
    const uint32_t mark = QUORLIX_CAPTURE_NF_MARK;
    if (setsockopt(s.raw_fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        fprintf(stderr, "[CAPTURE] Cannot mark sent packets (%s)\n", strerror(errno));
        return errno == EPERM ? QUORLIX_CAPTURE_ERR_ACCESS_DENIED : QUORLIX_CAPTURE_ERR_UNAVAILABLE;
    }
    // The owner's socket: a reference of our own, which also tells each
    // datagram's destination address.
    if (owner_socket >= 0) {
        int type = 0;
        socklen_t tl = sizeof type;
        sockaddr_in own{};
        socklen_t ol = sizeof own;
        if (getsockopt(owner_socket, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM &&
            getsockname(owner_socket, reinterpret_cast<sockaddr *>(&own), &ol) == 0 &&
            own.sin_family == AF_INET)
            s.sock_fd = fcntl(owner_socket, F_DUPFD_CLOEXEC, 0);
        if (s.sock_fd >= 0)
            setsockopt(s.sock_fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    }
    s.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s.rx = static_cast<uint8_t *>(malloc(kBatch * kRxSize));
    s.srx = s.sock_fd >= 0 ? static_cast<uint8_t *>(malloc(kBatch * kSockRxSize)) : nullptr;
    s.pending_copy = static_cast<uint8_t *>(malloc(QUORLIX_CAPTURE_MAX_PACKET));
    s.vbuf = static_cast<uint8_t *>(malloc(kVerdictBuffer));
    s.sbuf = static_cast<uint8_t *>(malloc(kSendBuffer));
    if (s.wake_fd < 0 || !s.rx || !s.pending_copy || !s.vbuf || !s.sbuf || (s.sock_fd >= 0 && !s.srx))
        return QUORLIX_CAPTURE_ERR_NO_MEMORY;
    // The read batches' descriptions, set once.
    for (unsigned i = 0; i < kBatch; ++i) {
        s.rx_iov[i] = iovec{s.rx + size_t(i) * kRxSize, kRxSize};
        s.rx_msgs[i].msg_hdr = msghdr{};
        s.rx_msgs[i].msg_hdr.msg_iov = &s.rx_iov[i];
        s.rx_msgs[i].msg_hdr.msg_iovlen = 1;
        if (!s.srx)
            continue;
        // Each datagram lands behind room for the headers it is presented with.
        s.s_iov[i] =
            iovec{s.srx + size_t(i) * kSockRxSize + kSockHeaders, QUORLIX_CAPTURE_MAX_PACKET - kSockHeaders};
        msghdr &h = s.s_msgs[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &s.s_from[i];
        h.msg_iov = &s.s_iov[i];
        h.msg_iovlen = 1;
        h.msg_control = s.s_ctl[i];
    }
    return QUORLIX_CAPTURE_OK;
}

} // namespace

// Tears down a closed slot nobody uses any more (nobody can start to: it is
// no longer open): first its chains go, while its queue still holds what
// they sent there, then what is left in the queue is let through and the
// queue unbound. The other way round, packets would go past the chains
// uncaptured meanwhile, and past every chain after them.
void nfcapture::finish_close(Slot *s)
{
    {
        QueuePump pump(s);
        nfsetup::remove_rules(s->queue_num);
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        teardown(*s);
    }
    nfsetup::stop_watching();
}

extern "C" quorlix_capture_handle quorlix_capture_nf_open(const char *filter, int owner_socket, int *error)
{
    int dummy;
    int &err = error ? *error : dummy;
    size_t error_pos = 0;
    quorlix_filter *compiled = quorlix_filter_compile(filter, &error_pos);
    if (!compiled) {
        err = error_pos == size_t(-1) ? QUORLIX_CAPTURE_ERR_NO_MEMORY : QUORLIX_CAPTURE_ERR_FILTER_SYNTAX;
        return QUORLIX_CAPTURE_INVALID;
    }
    quorlix_filter_scope scope;
    quorlix_filter_scope_of(compiled, &scope);
    if (scope.outbound && scope.skip_dst_count == 0) {
        // The owner's own datagrams to its relays would come back to it.
        fprintf(stderr, "[CAPTURE] The filter leaves no relay address out of the outbound capture\n");
        quorlix_filter_free(compiled);
        err = QUORLIX_CAPTURE_ERR_FILTER_SYNTAX;
        return QUORLIX_CAPTURE_INVALID;
    }
    if (!nfsetup::allowed_here()) {
        fprintf(stderr, "[CAPTURE] Tests may open the netfilter capture only in a network namespace "
                        "of their own\n");
        quorlix_filter_free(compiled);
        err = QUORLIX_CAPTURE_ERR_UNAVAILABLE;
        return QUORLIX_CAPTURE_INVALID;
    }
    if (!nfsetup::has_capabilities()) {
        fprintf(stderr, "[CAPTURE] Packet capture needs the capabilities cap_net_admin and cap_net_raw "
                        "(tools/run.sh grants them to the client)\n");
        quorlix_filter_free(compiled);
        err = QUORLIX_CAPTURE_ERR_ACCESS_DENIED;
        return QUORLIX_CAPTURE_INVALID;
    }

    unsigned idx = kSlots;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (unsigned i = 0; i < kSlots; ++i) {
            if (!g_slots[i].in_use) {
                idx = i;
                g_slots[i].in_use = true;
                break;
            }
        }
    }
    if (idx == kSlots) {
        quorlix_filter_free(compiled);
        err = QUORLIX_CAPTURE_ERR_TOO_MANY;
        return QUORLIX_CAPTURE_INVALID;
    }
    Slot &s = g_slots[idx];
    s.filter = compiled;
    s.closing.store(false);
    s.bypassed.store(0);
    s.target = Slot::Target{};
    int rc = open_queue(s, owner_socket);
    // What reaches the owner's socket is read there: the inbound rules need
    // not divert it.
    s.scope = scope;
    if (s.sock_fd >= 0)
        s.scope.inbound = 0;
    quorlix_capture_handle h = QUORLIX_CAPTURE_INVALID;
    if (rc == QUORLIX_CAPTURE_OK) {
        std::lock_guard<std::mutex> guard(g_lock);
        s.generation = (s.generation + 1) & ((1u << kGenerationBits) - 1);
        if (s.generation == 0)
            s.generation = 1;
        s.open = true;
        s.users = 0;
        h = make_handle(idx, s.generation);
    }
    if (rc == QUORLIX_CAPTURE_OK) {
        QueuePump pump(&s);
        rc = nfsetup::install_rules(s.scope, s.queue_num); // all or nothing
        if (rc == QUORLIX_CAPTURE_OK)
            nfsetup::start_watching();
        std::lock_guard<std::mutex> guard(g_lock);
        if (rc != QUORLIX_CAPTURE_OK)
            s.open = false;
    }
    if (rc != QUORLIX_CAPTURE_OK) {
        std::lock_guard<std::mutex> guard(g_lock);
        teardown(s);
        err = rc;
        return QUORLIX_CAPTURE_INVALID;
    }
    err = QUORLIX_CAPTURE_OK;
    return h;
}

extern "C" void quorlix_capture_nf_remove_leftovers(void)
{
    // Quietly nothing where an open would refuse: the client starts as
    // usual and says what is missing when it connects.
    if (nfsetup::allowed_here() && nfsetup::has_capabilities())
        nfsetup::remove_leftovers();
}

extern "C" void quorlix_capture_nf_close(quorlix_capture_handle h)
{
    Slot *gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Slot *s = find_open(h);
        if (!s)
            return;
        s->open = false;
        s->closing.store(true);
        const uint64_t one = 1;
        if (write(s->wake_fd, &one, sizeof one) < 0) {
            // The eventfd cannot be full after one write; nothing to do.
        }
        if (s->users == 0)
            gone = s;
    }
    if (gone)
        finish_close(gone);
}
