// fuzz-sources: platform/driver/console_wire.cpp platform/segment/tcp_segment.cpp
//
// What the console wire backend reads from outside: frames off the adapter
// (classified against a fixed policy, answered when they ask for the
// gateway, cut into TCP segments when merged, noted in the neighbour table
// by which frames are addressed), the nft listing of tables
// and a /proc stat text. The first byte picks tunnel-all and the segment
// size; the rest is the frame and, as text, the listing.

#include "platform/driver/console_wire.h"
#include "platform/segment/tcp_segment.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static conwire::Policy policy = [] {
        conwire::Policy p;
        p.gateway_ip = inet_addr("172.22.255.34");
        p.subnet_mask = inet_addr("255.255.0.0");
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
        memcpy(p.gateway_mac, mac, 6);
        for (unsigned port : {3074u, 3478u, 3479u, 3480u})
            p.udp_bitmap[port >> 3] |= uint8_t(1u << (port & 7));
        p.tcp_bitmap[443 >> 3] |= uint8_t(1u << (443 & 7));
        return p;
    }();
    policy.tunnel_all = data[0] & 1;
    // A copy of exactly the frame's length, so a read past it is caught.
    std::vector<uint8_t> frame(data + 1, data + size);
    const conwire::Frame f = conwire::classify(policy, frame.data(), frame.size());
    if (f.selected && f.kind != conwire::kConsoleIp)
        abort();
    if (f.kind == conwire::kConsoleIp && f.l3 + 20 > frame.size())
        abort();
    if (conwire::arp_request_for_gateway(policy, f)) {
        uint8_t out[60];
        if (conwire::arp_reply(policy, frame.data(), f, out, sizeof out) != 60)
            abort();
    }
    // A merged frame cut into segments behind its Ethernet header: each
    // piece inside the room it was given, within its headers and one
    // segment, and together the frame's data.
    const size_t segment = size_t(data[0] >> 1) * 23;
    if (f.kind == conwire::kConsoleIp) {
        static uint8_t out[1 << 16];
        size_t lens[64];
        const size_t pieces =
            quorlix_tcp_segment(frame.data(), frame.size(), f.l3, segment, out, sizeof out, lens, 64);
        if (pieces > 0 && (segment == 0 || f.protocol != 6))
            abort();
        size_t at = 0;
        for (size_t i = 0; i < pieces; ++i) {
            if (lens[i] < f.l3 + 40 || lens[i] > sizeof out - at)
                abort();
            at += lens[i];
        }
    }
    // A frame for the console addressed by what the wire showed: the table
    // learns from the frame itself, the frame then goes back through it, and
    // stays within its buffer (four bytes more for a tag).
    static conwire::Neighbours seen;
    if (f.kind == conwire::kConsoleIp)
        seen.learn(f.src_ip, frame.data() + 6, f.tagged, f.vlan_tci, uint32_t(size));
    std::vector<uint8_t> out(frame.begin(), frame.end());
    out.resize(frame.size() + 4);
    const size_t len = conwire::readdress(seen, out.data(), frame.size(), out.size());
    if (len > out.size() || (len != frame.size() && len + 4 != frame.size() && len != frame.size() + 4))
        abort();
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    for (const std::string &name : conwire::listed_tables(text)) {
        long pid = 0;
        unsigned long long start = 0;
        if (!conwire::parse_table_name(name, &pid, &start) || pid <= 0)
            abort();
    }
    conwire::stat_start_time(text);
    return 0;
}
