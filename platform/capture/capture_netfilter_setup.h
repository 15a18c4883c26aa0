#pragma once
// The netfilter backend's dealings with the rest of the system (see
// capture_netfilter.h for what the chains do). Internal to this folder.

#include "platform/capture/capture_filter.h"

#include <stdint.h>

#include <vector>

namespace nfsetup {

// Installs the chains of a handle whose queue is bound, all or nothing, after
// removing the chains nobody owns any more (see remove_dead). Returns a
// capture error code.
int install_rules(const quorlix_filter_scope &scope, uint16_t queue);

// Removes the chains nobody owns any more (see remove_dead), as an open does
// first, without opening anything: a process that starts clears what a
// killed one left. Blocks while the iptables tools run.
void remove_leftovers();

// Removes the chains of a handle that is closing (before its queue is
// unbound, so that nothing goes past the chains meanwhile).
void remove_rules(uint16_t queue);

// While any handle of the process is open, a thread of its own looks twice a
// second at whether anyone listens on the queues of ours and at the rule
// set's generation (netlink requests only); when the rules changed it lists
// them (to learn whose chains are there), and when the owner of chains of
// ours is gone it removes the chains nobody owns.
// Its own thread, so that the iptables tools it may start never hold up the
// packets. Calls pair up: the first start starts it, the last stop ends it.
void start_watching();
void stop_watching();

// How often the watching thread looks.
constexpr uint64_t kWatchIntervalMs = 500;

// The process holds CAP_NET_ADMIN and CAP_NET_RAW.
bool has_capabilities();

// Under the test runner the real backend may only run in a network namespace
// the runner or a test made for itself.
bool allowed_here();

// The last packet number the kernel gave out on the queue, as far as it can be
// told: what our rules sent to it (their counters), or the number itself from
// the kernel's list of bound queues (which only root may read); -1 when
// neither tells.
int64_t last_packet_number(uint16_t queue);

} // namespace nfsetup
