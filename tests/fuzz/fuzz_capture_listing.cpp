// fuzz-sources: platform/capture/capture_filter.cpp platform/capture/packet.cpp
// fuzz-sources: platform/capture/capture_netfilter_rules.cpp platform/capture/capture_netfilter_netlink.cpp
//
// What the netfilter backend reads from the system about the rules of other
// clients: a listing of the filter table (iptables -S), the kernel's list of
// bound queues and its answer about one queue, all on hostile input. The
// chains it finds are its own kind only and were declared in the listing, the
// removal text is bounded and complete, and what it counts is bounded. The input is the /proc text, a 0 byte,
// then the listing.

#include "platform/capture/capture_netfilter.h"

#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *zero = static_cast<const uint8_t *>(memchr(data, 0, size));
    const std::string proc(reinterpret_cast<const char *>(data), zero ? size_t(zero - data) : size);
    const std::string listing =
        zero ? std::string(reinterpret_cast<const char *>(zero + 1), size - proc.size() - 1) : std::string();

    uint16_t queues[64];
    uint32_t ids[64];
    const size_t nq = quorlix_capture_nf_listened(proc.c_str(), queues, ids, 64);
    if (nq > 64)
        abort();
    static quorlix_capture_nf_chain chains[32];
    const size_t nchains = quorlix_capture_nf_chains(listing.c_str(), chains, 32);
    if (nchains > 32)
        abort();
    // The chains of the queues nobody listens on, as a client would remove
    // them.
    static char names[32][QUORLIX_CAPTURE_NF_CHAIN_LEN];
    size_t stale = 0;
    for (size_t i = 0; i < nchains; ++i) {
        const quorlix_capture_nf_chain &c = chains[i];
        if (strnlen(c.name, sizeof c.name) == sizeof c.name || strncmp(c.name, "QUORLIX_", 8) != 0 ||
            listing.find(std::string("-N ") + c.name) == std::string::npos || c.queue < -1 || c.queue > 65535)
            abort();
        bool listened = false;
        for (size_t k = 0; k < nq; ++k)
            listened = listened || queues[k] == c.queue;
        if (!listened)
            memcpy(names[stale++], c.name, sizeof c.name);
    }
    // The kernel's answer about a queue's listener, from the same bytes.
    (void)quorlix_capture_nf_queue_state(data, size, 1);
    static char script[1 << 16];
    const size_t n = quorlix_capture_nf_removal(listing.c_str(), names, stale, script, sizeof script);
    if (n > 0 && (strlen(script) != n || memcmp(script + n - 7, "COMMIT\n", 7) != 0))
        abort();
    for (size_t i = 0; i < nq; ++i)
        (void)quorlix_capture_nf_queued_packets(listing.c_str(), queues[i]);
    return 0;
}
