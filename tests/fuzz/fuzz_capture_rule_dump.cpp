// fuzz-sources: platform/capture/capture_filter.cpp platform/capture/packet.cpp
// fuzz-sources: platform/capture/capture_netfilter_rules.cpp platform/capture/capture_netfilter_netlink.cpp
//
// The kernel's answer to a dump of nf_tables rules, from which the netfilter
// backend counts what the rules of a queue sent there, on hostile input: read
// whole or cut into reads at any point, it never reads outside its bytes, and
// it counts packets only of rules it found. The seeds are answers of the
// kernel for the chains of a capture and for a chain that is not there.

#include "platform/capture/capture_netfilter.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t queue = uint16_t(data[0] << 8 | data[1]);
    const size_t cut = data[2];
    data += 3;
    size -= 3;
    // Each read in a buffer of its own, so that a read past it shows.
    const std::vector<uint8_t> whole(data, data + size);
    uint64_t packets = 0;
    uint32_t rules = 0;
    const int ends = quorlix_capture_nf_dump_hits(whole.data(), whole.size(), queue, &packets, &rules);
    if (ends < -1 || ends > 1 || (rules == 0 && packets != 0))
        abort();
    if (cut > 0 && cut < size) {
        const std::vector<uint8_t> first(data, data + cut), second(data + cut, data + size);
        uint64_t again = 0;
        uint32_t found = 0;
        const int a = quorlix_capture_nf_dump_hits(first.data(), first.size(), queue, &again, &found);
        if (a == 0)
            (void)quorlix_capture_nf_dump_hits(second.data(), second.size(), queue, &again, &found);
    }
    (void)quorlix_capture_nf_dump_hits(whole.data(), 0, queue, &packets, &rules);
    return 0;
}
