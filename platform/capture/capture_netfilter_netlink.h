#pragma once
// What the kernel tells the netfilter backend about queues and rules, asked
// over netfilter netlink (no tool started): whether anyone listens on a
// queue, what a queue's rules have sent it, and the rule set's generation.
// Internal to this folder; the parsers of the answers are in
// capture_netfilter.h.

#include <stddef.h>
#include <stdint.h>

namespace nfquery {

// Whether someone listens on the queue (see capture_netfilter.h): BOUND,
// UNBOUND, or UNKNOWN when the kernel's answer says neither (*why then says
// what it was).
int queue_state(uint16_t queue, char *why, size_t why_cap);

// What the rules of a queue have sent to it so far: from their counters, as
// the kernel tells them over netlink, or the last packet number of the
// kernel's list of bound queues (iptables' legacy back end, read by root); -1
// when neither tells.
int64_t queue_hits(uint16_t queue);

// The generation of the kernel's nf_tables rule set (it changes with every
// change of any rule, iptables' included on its nf_tables back end), asked
// of the kernel directly: no tool to start. -1 without nf_tables (iptables'
// legacy back end).
int64_t ruleset_generation();

} // namespace nfquery
