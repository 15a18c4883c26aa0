#pragma once
// The Linux capture backend: the kernel's netfilter queue.
//
// Each open handle binds a queue number of its own and installs two chains
// named after it in iptables' "filter" table, jumped to first from OUTPUT and
// INPUT, that queue (NFQUEUE, with --queue-bypass and the queue's fail-open
// flag, so a dead or slow process never costs the machine its network):
//   QUORLIX_OUT_<queue>: outbound IPv4 not on loopback, not carrying
//     QUORLIX_CAPTURE_NF_MARK and not to a destination the handle's filter
//     can never admit (the relays);
//   QUORLIX_IN_<queue>: inbound IPv4 narrowed to what the filter can admit
//     (the relays' UDP from their source port); from loopback only when the
//     filter names its sources, so that a relay on this machine is heard.
// The rules only pre-select; the filter still decides every packet. One the
// filter does not admit is let through at once; one it admits is taken and
// handed to quorlix_capture_recv. Sending it back unchanged (or, outbound, as
// the same packet with edited bytes) releases the queued original; anything
// else sent goes out through a raw socket marked so it is not queued again:
// outbound to the wire, inbound addressed to the local stack. A large TCP
// packet the stack has not yet cut into segments (offload) is handed over as
// segments; when all of them come back unchanged, the original goes on whole.
//
// Several handles side by side (two clients on one machine, each with its own
// game, or one handle replacing another): each handle has a bit of the
// packet mark of its own (QUORLIX_CAPTURE_NF_HANDLE_MASK, one bit per queue
// number), and its chains let a packet carrying that bit go by. What a handle
// lets through it gives back with its bit added to the mark (the other bits
// as they were) and the verdict to run the hook again: the packet then
// passes this handle's chains and reaches the next handle's. So every live
// handle sees every packet once, whatever the order of their chains and of
// their opening and closing, and no packet goes round between queues.
// Closing a handle removes its own chains (before it unbinds its queue).
//
// A killed process leaves its chains, whose queue nobody listens on: there
// the kernel lets packets through (--queue-bypass) without the chains after
// them. Whether anyone listens on a queue is asked of the kernel with a
// configuration message for that queue that carries no command: it refuses
// it with EPERM when another socket has the queue bound, and with ENODEV when
// none has, and changes nothing either way. That needs only CAP_NET_ADMIN, so
// a client run by a user (with cap_net_admin,cap_net_raw, which do not open
// the kernel's list of bound queues in /proc to it) tells as well as root;
// the kernel unbinds a queue when its process ends in any way, kill -9
// included. An answer that says neither counts as "cannot tell", never as
// gone: those chains stay, and a line says so once.
//
// Every open handle looks twice a second at the queues of ours and at the
// rule set's generation (netlink requests only, no tool started); when the
// rules changed it lists them to learn whose chains are there, and when the
// owner of chains is gone, one of the open handles of the namespace removes
// the chains nobody owns any more and writes in one line how many packets
// went past them (from the rules' counters, less what they had sent to the
// queue when its owner was last seen alive). The next open does the same,
// and so does quorlix_capture_remove_leftovers (which a client calls as it
// starts) without opening anything.
//
// While a handle opens or closes, the iptables tools take their time (tens to
// hundreds of milliseconds on a busy machine), and its chains are in place
// with nobody reading its queue: meanwhile a thread of the process lets what
// comes there go on, so the machine's other traffic does not wait for the
// tools. (Nothing is captured before an open returns.)
//
// Marks the machine uses otherwise are kept; only the bits of the mask are
// ours, and a packet leaves with the bits of the handles it passed set.
// Running the hook again runs the filter table's rules for it again, up to
// our chains: ours come first, so the machine's own rules after them still
// see each packet once (a rule put in front of ours later would see it once
// more for each handle that let it through).
//
// When the process cannot keep up, the kernel lets packets past the full
// queue (fail-open). The queue numbers every packet it tries to hand over,
// so the packets that went around show as gaps in the numbers: they are
// counted (quorlix_capture_nf_bypassed), and a line on standard error says
// when it starts happening and when it stops.
//
// The chains go in with iptables' nf_tables tools (iptables-nft), also where
// the host chose the legacy iptables: the kernel runs them beside the legacy
// tables, and the legacy tools' lock file is root's alone. Without the
// nf_tables tools, or where the kernel refuses their chains, with whatever
// `iptables` is.
//
// Needs CAP_NET_ADMIN and CAP_NET_RAW (error 5 without them, before anything
// is installed). No netfilter queue, no NFQUEUE target or no iptables: error 2.
// Only the legacy iptables, run by a user: error 50 (its lock refused).
// Every queue number of ours taken (QUORLIX_CAPTURE_NF_QUEUE_TRIES captures
// already run in this network namespace): error 4.
//
// The pieces below are the backend's pure parts, exposed for tests.

#include "platform/capture/capture.h"
#include "platform/capture/capture_filter.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Mark carried by every packet the backend sends itself.
#define QUORLIX_CAPTURE_NF_MARK 0x51584c58u
// Queue numbers tried at open, from the first; one taken by another program
// is skipped. At most this many handles capture at once in one network
// namespace: one mark bit each.
#define QUORLIX_CAPTURE_NF_QUEUE_FIRST 4470u
#define QUORLIX_CAPTURE_NF_QUEUE_TRIES 8u
// The bits of the packet mark that say which handles have let a packet
// through: bits 24 to 31, one per queue number modulo 8 (so any 8 queue
// numbers in a row have bits of their own). Chosen away from the low bits
// and bits 16 to 23 that routing and VPN set-ups commonly use.
#define QUORLIX_CAPTURE_NF_HANDLE_SHIFT 24u
#define QUORLIX_CAPTURE_NF_HANDLE_MASK 0xff000000u

#define QUORLIX_CAPTURE_NF_CHAIN_LEN 32

// The names of the chains of the handle on queue_num: "QUORLIX_OUT_<n>" and
// "QUORLIX_IN_<n>".
uint32_t quorlix_capture_nf_handle_bit(uint16_t queue_num);

void quorlix_capture_nf_chain_names(uint16_t queue_num, char out[QUORLIX_CAPTURE_NF_CHAIN_LEN],
                                    char in[QUORLIX_CAPTURE_NF_CHAIN_LEN]);

// The iptables-restore text (for --noflush) that installs the handle's chains
// for the scope, pointing at its queue and passing packets that carry its
// bit, with their jumps first in OUTPUT and INPUT. Returns the text's length, or 0 when it does not fit in
// cap.
size_t quorlix_capture_nf_rules(const quorlix_filter_scope *scope, uint16_t queue_num, char *buf, size_t cap);

// The queue numbers with a listener, from the text of
// /proc/net/netfilter/nfnetlink_queue (one line per bound queue, its number
// first), and (last_ids may be NULL) the last packet number each has given
// out. Returns how many were written (at most max).
size_t quorlix_capture_nf_listened(const char *proc_text, uint16_t *queues, uint32_t *last_ids, size_t max);

// A chain of this backend, from a listing of the filter table (iptables -S).
typedef struct quorlix_capture_nf_chain
{
    char name[QUORLIX_CAPTURE_NF_CHAIN_LEN];
    // The queue of its owner: the one in its name or, for a chain named
    // without one (an older client's), the one its rules send to; -1 when
    // neither tells (nobody's).
    int32_t queue;
} quorlix_capture_nf_chain;

// The chains of this backend in a listing, in its order (at most max).
// Returns their count.
size_t quorlix_capture_nf_chains(const char *listing, quorlix_capture_nf_chain *chains, size_t max);

// Whether someone listens on a queue, from the kernel's answer to a
// configuration message for it without a command (see above): the netlink
// messages of one read.
#define QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN 0
#define QUORLIX_CAPTURE_NF_QUEUE_BOUND 1
#define QUORLIX_CAPTURE_NF_QUEUE_UNBOUND 2
int quorlix_capture_nf_queue_state(const uint8_t *reply, size_t len, uint32_t seq);

// The iptables-restore text (for --noflush) that removes the chains: every
// jump to them the listing shows, then the chains. 0 when it does not fit.
size_t quorlix_capture_nf_removal(const char *listing, const char (*chains)[QUORLIX_CAPTURE_NF_CHAIN_LEN],
                                  size_t count, char *buf, size_t cap);

// From a listing with counters (iptables -S -v): the packets that our rules
// sent to the queue, counted since the rules were made.
uint64_t quorlix_capture_nf_queued_packets(const char *listing, uint16_t queue_num);

// The same count, from the kernel's answer to a dump of nf_tables rules (the
// netlink messages of one read, back to back): adds to *packets the counters
// of the rules that send to queue_num (iptables' NFQUEUE target, or a native
// queue expression), and to *rules how many such rules there are (none: the
// answer tells nothing of the queue). Returns 1 when the answer ends here
// (NLMSG_DONE), 0 when more is to come, -1 for an error message or a message
// that does not parse.
int quorlix_capture_nf_dump_hits(const uint8_t *reply, size_t len, uint16_t queue_num, uint64_t *packets,
                                 uint32_t *rules);

// Packets that went past the handle's full queue (see above) since it was
// opened; 0 for a handle that is not open.
uint64_t quorlix_capture_nf_bypassed(quorlix_capture_handle h);

// Largest TCP payload of the segments a large outbound TCP packet (one the
// stack hands over before its segmentation offload cuts it) is cut into for
// the engine (platform/segment/tcp_segment.h): small enough that a tunnel datagram carrying one fits the safe
// MTU, large enough that a bulk transfer is not cut into too many pieces. (A
// peer that announced a smaller MSS gets these larger segments only when part
// of such a packet went through the tunnel and the rest is sent on by us.)
#define QUORLIX_CAPTURE_NF_SEGMENT_PAYLOAD 1000u

// The capture error for an iptables tool that exited with `status` and wrote
// `err` (may be NULL): QUORLIX_CAPTURE_ERR_RULES_REFUSED when the legacy
// tools could not take their lock, QUORLIX_CAPTURE_ERR_ACCESS_DENIED when it
// was refused permission otherwise, QUORLIX_CAPTURE_ERR_UNAVAILABLE else.
int quorlix_capture_nf_tool_error(int status, const char *err);

#ifdef __cplusplus
}
#endif
