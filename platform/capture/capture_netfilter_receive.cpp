// The receive path of the netfilter queue behind the capture handles (see
// capture_netfilter.h): reading the queue and the owner's socket, handing
// packets over, and what goes back to the kernel.
//
// The queue's verdict for a packet the filter admits is kept back until the
// engine has decided: when it sends the same packet back (the usual fate of
// everything that is not the game's), the kernel lets the original go on,
// which costs no second trip through the stack and keeps the socket's own
// offloads; when it sends something else or nothing, the original is dropped
// at the next receive.
//
// Under load the work goes in batches: one read takes every message the
// queue holds (up to kBatch), and while packets of that read are still to be
// handed over, verdicts and packets of our own are gathered and go to the
// kernel together (one message with every verdict, one call for every
// packet), before the next read or wait.

#include "platform/capture/capture.h"
#include "platform/capture/capture_backend.h"
#include "platform/capture/capture_filter.h"
#include "platform/capture/capture_netfilter.h"
#include "platform/capture/capture_netfilter_setup.h"
#include "platform/capture/capture_netfilter_slot.h"
#include "platform/capture/packet.h"
#include "platform/segment/tcp_segment.h"

#include <arpa/inet.h>
#include <errno.h>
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
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace nfcapture {

std::mutex g_lock;
Slot g_slots[kSlots];

namespace {

uint64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

} // namespace

// The open slot a handle names, or nullptr. Caller holds g_lock.
Slot *find_open(quorlix_capture_handle h)
{
    const int idx = quorlix_capture_handle_index(h, QUORLIX_CAPTURE_NETFILTER_BIT, kIndexBits, kSlots);
    if (idx < 0)
        return nullptr;
    Slot &s = g_slots[idx];
    if (!s.in_use || !s.open || make_handle(unsigned(idx), s.generation) != h)
        return nullptr;
    return &s;
}

namespace {

// ---- what goes to the kernel: verdicts and packets of our own ----------------

// Sends the gathered verdicts and packets. Caller holds pending_lock.
void flush_locked(Slot *s)
{
    if (s->vlen > 0) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // A verdict the kernel refuses comes back as an error message, which
        // the receive side skips.
        sendto(s->fd, s->vbuf, s->vlen, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
        s->vlen = 0;
    }
    for (unsigned done = 0; done < s->s_out_count;) {
        const int n = sendmmsg(s->raw_fd, s->s_out + done, s->s_out_count - done, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            ++done; // that packet is refused (the kernel's reason is lost): go on with the rest
            continue;
        }
        done += unsigned(n);
    }
    s->s_out_count = 0;
    s->slen = 0;
}

// One verdict message, gathered until the batch is through (or sent at once
// when no batch is being worked through). Caller holds pending_lock.
// With set_mark, the packet's mark becomes `mark`.
void verdict_locked(Slot *s, uint32_t id, uint32_t v, size_t len = 0, const void *data = nullptr,
                    bool set_mark = false, uint32_t mark = 0)
{
    const size_t hdr = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(nfgenmsg));
    const size_t vattr = NLA_ALIGN(NLA_HDRLEN + sizeof(nfqnl_msg_verdict_hdr));
    const size_t mattr = set_mark ? NLA_ALIGN(NLA_HDRLEN + sizeof(uint32_t)) : 0;
    const size_t pattr = data ? NLA_ALIGN(NLA_HDRLEN + len) : 0;
    const size_t total = hdr + vattr + mattr + pattr;
    if (s->vlen + total > kVerdictBuffer || (data && NLA_HDRLEN + len > 0xFFFF))
        flush_locked(s);
    if (total > kVerdictBuffer ||
        (data && NLA_HDRLEN + len > 0xFFFF)) { // a changed packet too large to gather
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        if (set_mark)
            nfq_set_verdict2(s->qh, id, v, mark, uint32_t(len), bytes);
        else
            nfq_set_verdict(s->qh, id, v, uint32_t(len), bytes);
        return;
    }
    uint8_t *m = s->vbuf + s->vlen;
    memset(m, 0, total);
    nlmsghdr *nh = reinterpret_cast<nlmsghdr *>(m);
    nh->nlmsg_len = uint32_t(total);
    nh->nlmsg_type = uint16_t((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_VERDICT);
    nh->nlmsg_flags = NLM_F_REQUEST;
    nh->nlmsg_seq = ++s->vseq;
    nfgenmsg *g = reinterpret_cast<nfgenmsg *>(m + NLMSG_ALIGN(sizeof(nlmsghdr)));
    g->nfgen_family = AF_UNSPEC;
    g->version = NFNETLINK_V0;
    g->res_id = htons(s->queue_num);
    nlattr *a = reinterpret_cast<nlattr *>(m + hdr);
    a->nla_len = uint16_t(NLA_HDRLEN + sizeof(nfqnl_msg_verdict_hdr));
    a->nla_type = NFQA_VERDICT_HDR;
    nfqnl_msg_verdict_hdr vh{htonl(v), htonl(id)};
    memcpy(m + hdr + NLA_HDRLEN, &vh, sizeof vh);
    if (set_mark) {
        nlattr *ma = reinterpret_cast<nlattr *>(m + hdr + vattr);
        ma->nla_len = uint16_t(NLA_HDRLEN + sizeof(uint32_t));
        ma->nla_type = NFQA_MARK;
        const uint32_t be = htonl(mark);
        memcpy(m + hdr + vattr + NLA_HDRLEN, &be, sizeof be);
    }
    if (data) {
        nlattr *p = reinterpret_cast<nlattr *>(m + hdr + vattr + mattr);
        p->nla_len = uint16_t(NLA_HDRLEN + len);
        p->nla_type = NFQA_PAYLOAD;
        memcpy(m + hdr + vattr + mattr + NLA_HDRLEN, data, len);
    }
    s->vlen += total;
    if (!s->batching)
        flush_locked(s);
}

// Lets a packet through (as it came, or with the bytes given): it gets this
// handle's bit in its mark and runs through the hook again, past this
// handle's chains to whatever comes after them (another handle's, or its
// way). Caller holds pending_lock.
void pass_locked(Slot *s, uint32_t id, uint32_t mark, size_t len = 0, const void *data = nullptr)
{
    verdict_locked(s, id, NF_REPEAT, len, data, true, mark | s->bit);
}

// Sends a packet of our own: the kernel routes it by its destination, a
// remote one to the wire, a local one (an inbound packet) back into this
// machine's stack with its source as written. Our mark keeps the rules from
// queueing it again. Gathered like the verdicts. Caller holds pending_lock.
bool raw_send_locked(Slot *s, const uint8_t *p, size_t len)
{
    if (len < 20 || (p[0] & 0xF0) != 0x40)
        return false;
    if (s->s_out_count == kBatch || s->slen + len > kSendBuffer)
        flush_locked(s);
    if (len > kSendBuffer)
        return false;
    const unsigned i = s->s_out_count++;
    memcpy(s->sbuf + s->slen, p, len);
    s->s_out_iov[i] = iovec{s->sbuf + s->slen, len};
    s->slen += len;
    s->s_out_to[i] = sockaddr_in{};
    s->s_out_to[i].sin_family = AF_INET;
    memcpy(&s->s_out_to[i].sin_addr, p + 16, 4);
    msghdr &h = s->s_out[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &s->s_out_to[i];
    h.msg_namelen = sizeof s->s_out_to[i];
    h.msg_iov = &s->s_out_iov[i];
    h.msg_iovlen = 1;
    if (!s->batching)
        flush_locked(s);
    return true;
}

// ---- overflow --------------------------------------------------------------------

// The kernel numbers every packet it tries to hand to the queue; a number
// skipped is a packet it let past because the socket was full.
void count_bypassed(Slot *s, uint32_t skipped)
{
    if (skipped == 0)
        return;
    s->bypassed.fetch_add(skipped, std::memory_order_relaxed);
    s->last_gap_ms = now_ms();
    if (!s->overflowing) {
        s->overflowing = true;
        s->overflow_episode = 0;
        fprintf(stderr, "[CAPTURE] The capture queue is full: packets pass without the tunnel\n");
    }
    s->overflow_episode += skipped;
}

void note_packet_id(Slot *s, uint32_t id)
{
    const int32_t step = int32_t(id - s->last_id);
    if (step <= 0) // already counted as skipped by the look at the kernel's own count
        return;
    s->last_id = id;
    count_bypassed(s, uint32_t(step - 1));
}

// Ends an overflow once the queue has kept up for a while. Called with the
// socket read empty: packets let past after the last one read show only in
// the kernel's own count, nothing unread stands between.
void check_overflow_end(Slot *s, uint64_t now)
{
    if (!s->overflowing || now - s->last_gap_ms < kOverflowQuietMs)
        return;
    const int64_t last = nfsetup::last_packet_number(s->queue_num);
    if (last >= 0 && int32_t(uint32_t(last) - s->last_id) > 0) {
        const uint32_t trailing = uint32_t(last) - s->last_id;
        s->last_id = uint32_t(last);
        s->bypassed.fetch_add(trailing, std::memory_order_relaxed);
        s->overflow_episode += trailing;
    }
    s->overflowing = false;
    fprintf(stderr, "[CAPTURE] The capture queue keeps up again: %llu packets passed without the tunnel\n",
            (unsigned long long)s->overflow_episode);
}

} // namespace

// ---- handing packets over ------------------------------------------------------

// The engine went on without sending the packet it was given back: it took
// it. Caller holds pending_lock.
void drop_pending_locked(Slot *s)
{
    if (!s->pending)
        return;
    if (s->pending_source == FROM_GROUP)
        s->group.spoiled = true;
    else if (s->pending_source == FROM_QUEUE)
        verdict_locked(s, s->pending_id, NF_DROP);
    // A datagram from the owner's socket has reached its end already.
    s->pending = false;
}

namespace {

// Every segment of a group has been through the engine. Caller holds
// pending_lock.
void finish_group_locked(Slot *s)
{
    Group &g = s->group;
    if (!g.spoiled && g.unchanged == g.segments) {
        pass_locked(s, g.id, g.mark);
    } else {
        for (const std::vector<uint8_t> &seg : g.returned)
            raw_send_locked(s, seg.data(), seg.size());
        verdict_locked(s, g.id, NF_DROP);
    }
    g = Group{};
}

bool more_to_hand_over(const Slot *s)
{
    return !s->segments.empty() || s->rx_next < s->rx_count || s->s_next < s->s_count;
}

void settle_pending(Slot *s)
{
    std::lock_guard<std::mutex> guard(s->pending_lock);
    s->batching = more_to_hand_over(s);
    drop_pending_locked(s);
    if (s->group.active && s->segments.empty())
        finish_group_locked(s);
}

// Hands a packet to the waiting receive.
void deliver(Slot *s, Source source, uint32_t id, uint32_t mark, uint8_t outbound, uint32_t if_index,
             const uint8_t *data, size_t len)
{
    Slot::Target &t = s->target;
    t.delivered = true;
    if (!t.buf || len > t.cap) {
        std::lock_guard<std::mutex> guard(s->pending_lock);
        if (source == FROM_GROUP)
            s->group.spoiled = true;
        else if (source == FROM_QUEUE)
            verdict_locked(s, id, NF_DROP);
        t.result = QUORLIX_CAPTURE_ERR_BUFFER_TOO_SMALL;
        return;
    }
    memcpy(t.buf, data, len);
    if (t.len)
        *t.len = len;
    if (t.addr) {
        memset(t.addr, 0, sizeof *t.addr);
        t.addr->if_index = if_index;
        t.addr->outbound = outbound;
        t.addr->timestamp_ms = now_ms();
    }
    t.result = QUORLIX_CAPTURE_OK;
    std::lock_guard<std::mutex> guard(s->pending_lock);
    memcpy(s->pending_copy, t.buf, len);
    s->pending = true;
    s->pending_source = source;
    s->pending_id = id;
    s->pending_mark = mark;
    s->pending_outbound = outbound;
    s->pending_len = len;
    s->batching = more_to_hand_over(s);
}

// A packet message of the queue, read from its attributes.
struct QueuedPacket
{
    uint32_t id = 0;
    bool have_id = false;
    uint8_t hook = 0;
    uint32_t indev = 0, outdev = 0, skbinfo = 0;
    uint32_t mark = 0; // the kernel sends it only when it is not 0
    uint8_t *payload = nullptr;
    size_t len = 0;
};

// Parses one netlink message; false for anything but a queued packet.
bool parse_message(uint8_t *m, size_t len, QueuedPacket *p)
{
    if (len < NLMSG_HDRLEN + sizeof(nfgenmsg))
        return false;
    nlmsghdr nh;
    memcpy(&nh, m, sizeof nh);
    if (nh.nlmsg_len < NLMSG_HDRLEN + sizeof(nfgenmsg) || nh.nlmsg_len > len ||
        nh.nlmsg_type != ((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET))
        return false;
    size_t off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
    const size_t end = nh.nlmsg_len;
    while (off + NLA_HDRLEN <= end) {
        nlattr a;
        memcpy(&a, m + off, sizeof a);
        if (a.nla_len < NLA_HDRLEN || off + a.nla_len > end)
            break;
        uint8_t *v = m + off + NLA_HDRLEN;
        const size_t vlen = a.nla_len - NLA_HDRLEN;
        uint32_t be = 0;
        switch (a.nla_type & NLA_TYPE_MASK) {
        case NFQA_PACKET_HDR:
            if (vlen >= sizeof(nfqnl_msg_packet_hdr)) {
                nfqnl_msg_packet_hdr ph;
                memcpy(&ph, v, sizeof ph);
                p->id = ntohl(ph.packet_id);
                p->hook = ph.hook;
                p->have_id = true;
            }
            break;
        case NFQA_IFINDEX_INDEV:
        case NFQA_IFINDEX_OUTDEV:
        case NFQA_SKB_INFO:
        case NFQA_MARK:
            if (vlen >= 4) {
                memcpy(&be, v, 4);
                const uint32_t host = ntohl(be);
                if ((a.nla_type & NLA_TYPE_MASK) == NFQA_IFINDEX_INDEV)
                    p->indev = host;
                else if ((a.nla_type & NLA_TYPE_MASK) == NFQA_IFINDEX_OUTDEV)
                    p->outdev = host;
                else if ((a.nla_type & NLA_TYPE_MASK) == NFQA_MARK)
                    p->mark = host;
                else
                    p->skbinfo = host;
            }
            break;
        case NFQA_PAYLOAD:
            p->payload = v;
            p->len = vlen;
            break;
        default:
            break;
        }
        off += NLA_ALIGN(a.nla_len);
    }
    return p->have_id;
}

// Works through one message of the last read (the queue sends each packet
// as a message of its own): a packet the filter admits is handed over (a
// large TCP one as its segments), anything else goes on.
void take_queued(Slot *s, uint8_t *m, size_t n)
{
    QueuedPacket q;
    if (!parse_message(m, n, &q))
        return; // an error message for a refused verdict, or something unknown
    note_packet_id(s, q.id);
    // The rules hook OUTPUT and INPUT only; anything else is let through.
    const bool outbound = q.hook == NF_INET_LOCAL_OUT || q.hook == NF_INET_POST_ROUTING;
    if (!q.payload || q.len == 0 || !quorlix_filter_match(s->filter, q.payload, q.len, outbound ? 1 : 0)) {
        std::lock_guard<std::mutex> guard(s->pending_lock);
        pass_locked(s, q.id, q.mark);
        return;
    }
    const uint32_t info = s->gso ? q.skbinfo : 0;
    const uint32_t if_index = outbound ? q.outdev : q.indev;
    if ((info & NFQA_SKB_GSO) && outbound) {
        static thread_local std::vector<uint8_t> cut(2 * QUORLIX_CAPTURE_MAX_PACKET);
        size_t lens[QUORLIX_CAPTURE_MAX_PACKET / QUORLIX_CAPTURE_NF_SEGMENT_PAYLOAD + 1];
        const size_t count = quorlix_tcp_segment(q.payload, q.len, 0, QUORLIX_CAPTURE_NF_SEGMENT_PAYLOAD,
                                                 cut.data(), cut.size(), lens, sizeof lens / sizeof *lens);
        // One group at a time: another large packet (one that came in the
        // same read) is handed over whole.
        bool busy;
        {
            std::lock_guard<std::mutex> guard(s->pending_lock);
            busy = s->group.active;
            if (count > 0 && !busy) {
                s->group.active = true;
                s->group.id = q.id;
                s->group.mark = q.mark;
                s->group.segments = count;
            }
        }
        if (count > 0 && !busy) {
            const uint8_t *p = cut.data();
            for (size_t i = 0; i < count; ++i) {
                s->segments.push_back(Segment{if_index, std::vector<uint8_t>(p, p + lens[i])});
                p += lens[i];
            }
            Segment first = std::move(s->segments.front());
            s->segments.pop_front();
            deliver(s, FROM_GROUP, q.id, q.mark, 1, first.if_index, first.bytes.data(), first.bytes.size());
            return;
        }
    }
    // The stack would fill the checksums in later (offload); whoever reads
    // the packet now needs them. The bytes are our own receive buffer. (The
    // segments of a group get theirs as they are cut.)
    if (info & NFQA_SKB_CSUMNOTREADY)
        quorlix_packet_calc_checksums(q.payload, q.len);
    deliver(s, FROM_QUEUE, q.id, q.mark, uint8_t(outbound), if_index, q.payload, q.len);
}

// Presents a datagram read from the owner's socket as the captured inbound
// IPv4/UDP packet it arrived as: the owner's relay sent it to that socket.
void take_datagram(Slot *s, unsigned i)
{
    const size_t n = s->s_msgs[i].msg_len;
    if (s->s_msgs[i].msg_hdr.msg_flags & MSG_TRUNC)
        return; // longer than any IPv4 packet can carry whole
    in_addr dst{};
    uint32_t if_index = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&s->s_msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&s->s_msgs[i].msg_hdr, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi;
            memcpy(&pi, CMSG_DATA(c), sizeof pi);
            dst = pi.ipi_addr;
            if_index = uint32_t(pi.ipi_ifindex);
        }
    }
    if (s->sock_port == 0) {
        sockaddr_in own{};
        socklen_t ol = sizeof own;
        if (getsockname(s->sock_fd, reinterpret_cast<sockaddr *>(&own), &ol) == 0)
            s->sock_port = ntohs(own.sin_port);
    }
    // Built where the datagram lies: its buffer keeps room for the headers.
    uint8_t *p = s->srx + size_t(i) * kSockRxSize;
    const size_t total = n + kSockHeaders;
    if (total > QUORLIX_CAPTURE_MAX_PACKET)
        return;
    p[0] = 0x45;
    p[1] = 0;
    p[2] = uint8_t(total >> 8);
    p[3] = uint8_t(total);
    memset(p + 4, 0, 4);
    p[8] = 64;
    p[9] = 17;
    p[10] = p[11] = 0;
    memcpy(p + 12, &s->s_from[i].sin_addr, 4);
    memcpy(p + 16, &dst, 4);
    memcpy(p + 20, &s->s_from[i].sin_port, 2);
    p[22] = uint8_t(s->sock_port >> 8);
    p[23] = uint8_t(s->sock_port);
    p[24] = uint8_t((n + 8) >> 8);
    p[25] = uint8_t(n + 8);
    p[26] = p[27] = 0; // no UDP checksum: the datagram was checked on arrival
    const uint16_t sum = quorlix_inet_checksum(p, 20, 0);
    p[10] = uint8_t(sum >> 8);
    p[11] = uint8_t(sum);
    // Only what the filter would have captured; the owner never reads the
    // socket itself, so anything else ends here as it would have there.
    if (!quorlix_filter_match(s->filter, p, total, 0))
        return;
    deliver(s, FROM_SOCKET, 0, 0, 0, if_index, p, total);
}

// Fills the batches: every message the queue holds and every datagram the
// owner's socket holds, without waiting. Returns false on a fatal error.
bool refill(Slot *s)
{
    if (s->rx_next >= s->rx_count) {
        s->rx_count = s->rx_next = 0;
        const int n = recvmmsg(s->fd, s->rx_msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n > 0)
            s->rx_count = unsigned(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ENOBUFS)
            return false;
    }
    if (s->sock_fd >= 0 && s->s_next >= s->s_count) {
        s->s_count = s->s_next = 0;
        for (unsigned i = 0; i < kBatch; ++i) { // the kernel wrote what it found into these
            s->s_msgs[i].msg_hdr.msg_namelen = sizeof s->s_from[i];
            s->s_msgs[i].msg_hdr.msg_controllen = sizeof s->s_ctl[i];
        }
        const int n = recvmmsg(s->sock_fd, s->s_msgs, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (n > 0)
            s->s_count = unsigned(n);
    }
    return true;
}

} // namespace

// Lets everything that waits in the slot's queue go on, read now or left
// unread by the last read, as the handle would have let it through (noting
// its packet numbers when `note`, for the count of packets let past a full
// queue). Caller has the receive side to itself: a slot not handed out yet,
// or one nobody uses any more.
void pass_waiting(Slot *s, bool note)
{
    std::lock_guard<std::mutex> guard(s->pending_lock);
    const bool batching = s->batching;
    s->batching = true;
    for (int round = 0;; ++round) {
        for (; s->rx_next < s->rx_count; ++s->rx_next) {
            QueuedPacket q;
            const unsigned i = s->rx_next;
            if (!parse_message(s->rx + size_t(i) * kRxSize, s->rx_msgs[i].msg_len, &q))
                continue;
            if (note)
                note_packet_id(s, q.id);
            pass_locked(s, q.id, q.mark);
        }
        s->rx_count = s->rx_next = 0;
        if (round == 63) // a flood: the rest at the next call
            break;
        const int n = s->rx ? recvmmsg(s->fd, s->rx_msgs, kBatch, MSG_DONTWAIT, nullptr) : 0;
        if (n <= 0)
            break;
        s->rx_count = unsigned(n);
    }
    flush_locked(s);
    s->batching = batching;
}

namespace {

// Ends a call's use of a slot; the last user of a closed slot tears it down
// and removes its chains.
void leave(Slot *s)
{
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        --s->users;
        last = !s->open && s->users == 0 && s->in_use;
    }
    if (last)
        finish_close(s);
}

// Same flow, same datagram: the engine edited the packet it was given (an
// MSS clamp) rather than sending another one.
bool same_packet(const uint8_t *a, const uint8_t *b, size_t len)
{
    if (len < 20 || (a[0] & 0xF0) != 0x40)
        return false;
    const size_t ihl = size_t(a[0] & 0x0F) * 4;
    if (ihl < 20 || ihl + 4 > len)
        return memcmp(a, b, 20) == 0;
    // Addresses, protocol, identification and ports.
    return a[0] == b[0] && memcmp(a + 4, b + 4, 2) == 0 && a[9] == b[9] && memcmp(a + 12, b + 12, 8) == 0 &&
           memcmp(a + ihl, b + ihl, 4) == 0;
}

} // namespace

} // namespace nfcapture

using namespace nfcapture;

extern "C" int quorlix_capture_nf_recv(quorlix_capture_handle h, void *buf, size_t cap, size_t *len,
                                       quorlix_capture_addr *addr)
{
    Slot *s;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        s = find_open(h);
        if (!s)
            return QUORLIX_CAPTURE_ERR_INVALID_HANDLE;
        ++s->users;
    }
    int rc = QUORLIX_CAPTURE_ERR_CLOSED;
    {
        std::lock_guard<std::mutex> one(s->recv_lock);
        settle_pending(s);
        s->target = Slot::Target{buf, cap, len, addr, QUORLIX_CAPTURE_OK, false};
        bool from_socket_next = false; // turns between the two batches
        while (!s->target.delivered && !s->closing.load()) {
            if (!s->segments.empty()) {
                Segment seg = std::move(s->segments.front());
                s->segments.pop_front();
                deliver(s, FROM_GROUP, s->group.id, s->group.mark, 1, seg.if_index, seg.bytes.data(),
                        seg.bytes.size());
                continue;
            }
            const bool queued = s->rx_next < s->rx_count, datagram = s->s_next < s->s_count;
            if (queued && (!datagram || !from_socket_next)) {
                const unsigned i = s->rx_next++;
                take_queued(s, s->rx + size_t(i) * kRxSize, s->rx_msgs[i].msg_len);
                from_socket_next = true;
                continue;
            }
            if (datagram) {
                take_datagram(s, s->s_next++);
                from_socket_next = false;
                continue;
            }
            // Nothing left of the last read: what it gathered goes out, then
            // the next read, which under load finds more at once.
            {
                std::lock_guard<std::mutex> guard(s->pending_lock);
                flush_locked(s);
                s->batching = false;
            }
            if (!refill(s))
                break;
            if (s->rx_count > 0 || s->s_count > 0) {
                std::lock_guard<std::mutex> guard(s->pending_lock);
                s->batching = true;
                continue;
            }
            // An overflow's end is written on time even when the traffic
            // stops with it.
            int wait = -1;
            if (s->overflowing) {
                check_overflow_end(s, now_ms());
                const uint64_t quiet = now_ms() - s->last_gap_ms;
                wait = !s->overflowing ? -1 : quiet >= kOverflowQuietMs ? 0 : int(kOverflowQuietMs - quiet);
            }
            pollfd fds[3] = {{s->fd, POLLIN, 0}, {s->wake_fd, POLLIN, 0}, {s->sock_fd, POLLIN, 0}};
            if (poll(fds, s->sock_fd >= 0 ? 3 : 2, wait) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                break;
        }
        if (s->target.delivered)
            rc = s->target.result;
        s->target = Slot::Target{};
    }
    leave(s);
    return rc;
}

extern "C" int quorlix_capture_nf_send(quorlix_capture_handle h, const void *packet, size_t len,
                                       const quorlix_capture_addr *addr)
{
    Slot *s;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        s = find_open(h);
        if (!s)
            return QUORLIX_CAPTURE_ERR_INVALID_HANDLE;
        if (!packet || !addr || len == 0 || len > QUORLIX_CAPTURE_MAX_PACKET)
            return QUORLIX_CAPTURE_ERR_BAD_PACKET;
        ++s->users;
    }
    const uint8_t *p = static_cast<const uint8_t *>(packet);
    int rc = QUORLIX_CAPTURE_OK;
    {
        std::lock_guard<std::mutex> guard(s->pending_lock);
        bool released = false;
        if (s->pending && s->pending_outbound == (addr->outbound ? 1 : 0) && s->pending_len == len) {
            const bool unchanged = memcmp(p, s->pending_copy, len) == 0;
            if (s->pending_source == FROM_SOCKET) {
                // Going on means reaching the owner's socket, where it came from.
                released = unchanged;
            } else if (unchanged || (addr->outbound && same_packet(p, s->pending_copy, len))) {
                released = true;
                if (s->pending_source == FROM_GROUP) {
                    // Held back until the whole group is through.
                    s->group.returned.emplace_back(p, p + len);
                    if (unchanged)
                        ++s->group.unchanged;
                } else if (unchanged) {
                    pass_locked(s, s->pending_id, s->pending_mark);
                } else {
                    pass_locked(s, s->pending_id, s->pending_mark, len, p);
                }
            }
            if (released)
                s->pending = false;
        }
        if (!released && !raw_send_locked(s, p, len)) // anything else is a packet of its own
            rc = QUORLIX_CAPTURE_ERR_BAD_PACKET;
    }
    leave(s);
    return rc;
}

extern "C" uint64_t quorlix_capture_nf_bypassed(quorlix_capture_handle h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const Slot *s = find_open(h);
    return s ? s->bypassed.load(std::memory_order_relaxed) : 0;
}
