/*
 * Turns a console configuration record into a Policy, then uses it to classify Ethernet frames,
 * answer ARP requests for the gateway and build an nftables netdev script that drops the selected
 * frames on ingress. classify reads ports and addresses in network order as raw words, and the
 * Neighbours table it feeds through learn is later used by readdress to set each outgoing frame's
 * destination MAC and 802.1Q tag. Table names carry a process id and start time, which
 * parse_table_name, listed_tables and stat_start_time recover from an nft listing and a process
 * stat line.
 */
#include "platform/driver/console_wire.h"

#include "platform/driver/console_device.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace conwire {

namespace {

// parse_table_name matches names against this prefix, using sizeof minus the terminating NUL as
// its length.
const char kTablePrefix[] = "quorlix_console_";

uint16_t be16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Copies four bytes with no byte swap, so addresses stay in network order exactly as Policy and
// Frame store them; memcpy avoids an unaligned read.
uint32_t raw32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

std::string dotted(uint32_t netOrder)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&netOrder);
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// True only for a non-empty run of at most 20 decimal digits in [from, to).
bool digits(const std::string &s, size_t from, size_t to)
{
    if (from >= to || to - from > 20)
        return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

// The record must reach at least to the end of the TCP bitmap. The gateway MAC is the adapter's
// own, and classify later requires console frames to be addressed to it.
void policy_from_config(const uint8_t *record, const uint8_t adapter_mac[6], Policy *out)
{
    out->gateway_ip = raw32(record + CCFG_GATEWAY_IP);
    out->subnet_mask = raw32(record + CCFG_SUBNET_MASK);
    memcpy(out->gateway_mac, adapter_mac, 6);
    out->tunnel_all = record[CCFG_TUNNEL_ALL_PORTS] != 0;
    memcpy(out->udp_bitmap, record + CCFG_UDP_BITMAP, sizeof out->udp_bitmap);
    memcpy(out->tcp_bitmap, record + CCFG_TCP_BITMAP, sizeof out->tcp_bitmap);
}

// A frame whose needed headers are truncated, or whose IPv4 header is inconsistent, is kBad; other
// ethertypes and non-Ethernet/IPv4 ARP come back with Frame's default kind; kConsoleIp needs a
// console-subnet source and the gateway MAC as destination.
Frame classify(const Policy &policy, const uint8_t *frame, size_t len)
{
    Frame f;
    if (len < 14) {
        f.kind = kBad;
        return f;
    }
    uint16_t type = be16(frame + 12);
    size_t off = 14;
    // With an 802.1Q tag, the tag control word sits at 14 and the real type at 16, so the IP or
    // ARP header starts at 18 instead of 14.
    if (type == 0x8100) {
        if (len < 18) {
            f.kind = kBad;
            return f;
        }
        f.tagged = true;
        f.vlan_tci = be16(frame + 14);
        type = be16(frame + 16);
        off = 18;
    }
    f.l3 = off;
    if (type == 0x0806) {
        // An Ethernet/IPv4 ARP body is 28 bytes: sender MAC at 8, sender IP at 14, target MAC at
        // 18, target IP at 24.
        if (len < off + 28) {
            f.kind = kBad;
            return f;
        }
        const uint8_t *p = frame + off;
        // Only Ethernet/IPv4 ARP concerns the gateway.
        if (be16(p) != 1 || be16(p + 2) != 0x0800 || p[4] != 6 || p[5] != 4)
            return f;
        f.kind = kArp;
        f.arp_op = be16(p + 6);
        memcpy(f.arp_sender_mac, p + 8, 6);
        f.arp_sender_ip = raw32(p + 14);
        f.arp_target_ip = raw32(p + 24);
        return f;
    }
    if (type != 0x0800)
        return f;
    if (len < off + 20) {
        f.kind = kBad;
        return f;
    }
    const uint8_t *p = frame + off;
    // For a first byte of 0x45 this gives version 4 and a 20-byte header (5 words).
    const size_t ihl = size_t(p[0] & 0x0F) * 4;
    const size_t total = be16(p + 2);
    // Bytes after the packet (Ethernet padding) are allowed.
    if ((p[0] >> 4) != 4 || ihl < 20 || total < ihl || off + total > len) {
        f.kind = kBad;
        return f;
    }
    f.protocol = p[9];
    f.src_ip = raw32(p + 12);
    f.dst_ip = raw32(p + 16);
    if (!in_console_subnet(policy, f.src_ip) || memcmp(frame, policy.gateway_mac, 6) != 0)
        return f;
    f.kind = kConsoleIp;
    // The low 13 bits are the fragment offset; only the offset-zero fragment carries ports, and
    // only when the total length covers the 8-byte UDP or minimal 20-byte TCP header.
    const bool firstFragment = (be16(p + 6) & 0x1FFF) == 0;
    if (firstFragment && ((f.protocol == 17 && total >= ihl + 8) || (f.protocol == 6 && total >= ihl + 20))) {
        f.has_ports = true;
        f.src_port = be16(p + ihl);
        f.dst_port = be16(p + ihl + 2);
    }
    if (policy.tunnel_all) {
        f.selected = true;
    } else if (f.has_ports) {
        const uint8_t *set = f.protocol == 17 ? policy.udp_bitmap : policy.tcp_bitmap;
        // Either port counts, so both directions of a flow on a listed port are selected; frames
        // without ports are selected only under tunnel_all.
        f.selected = port_in(set, f.dst_port) || port_in(set, f.src_port);
    }
    return f;
}

bool in_console_subnet(const Policy &policy, uint32_t ip)
{
    return (ip & policy.subnet_mask) == (policy.gateway_ip & policy.subnet_mask) && ip != policy.gateway_ip;
}

// Returns true when the entry is new or its MAC, tagging or VLAN changed. A full table overwrites
// the entry seen longest ago.
bool Neighbours::learn(uint32_t ip, const uint8_t mac[6], bool tagged, uint16_t vlan_tci, uint32_t now)
{
    Neighbour *e = nullptr;
    for (size_t i = 0; i < m_count && !e; ++i) {
        if (m_entries[i].ip == ip)
            e = &m_entries[i];
    }
    bool changed = false;
    if (!e) {
        if (m_count < kCapacity) {
            e = &m_entries[m_count++];
        } else {
            e = &m_entries[0];
            for (size_t i = 1; i < m_count; ++i) {
                // Ticks wrap: the oldest is the one furthest behind now.
                if (uint32_t(now - m_entries[i].seen) > uint32_t(now - e->seen))
                    e = &m_entries[i];
            }
        }
        changed = true;
    } else {
        // The VLAN word is compared only for tagged entries, since untagged ones store 0.
        changed = memcmp(e->mac, mac, 6) != 0 || e->tagged != tagged || (tagged && e->vlan_tci != vlan_tci);
    }
    e->ip = ip;
    memcpy(e->mac, mac, 6);
    e->tagged = tagged;
    e->vlan_tci = tagged ? vlan_tci : 0;
    e->seen = now;
    return changed;
}

const Neighbour *Neighbours::find(uint32_t ip) const
{
    for (size_t i = 0; i < m_count; ++i) {
        if (m_entries[i].ip == ip)
            return &m_entries[i];
    }
    return nullptr;
}

// Looks up the IPv4 destination at l3 + 16 and sets the destination MAC and tag to the
// neighbour's; non-IPv4 frames, unknown destinations, or len above cap come back unchanged with
// the same length.
size_t readdress(const Neighbours &table, uint8_t *frame, size_t len, size_t cap)
{
    if (len < 14 || len > cap)
        return len;
    const bool tagged = be16(frame + 12) == 0x8100;
    const size_t l3 = tagged ? 18 : 14;
    if (len < l3 + 20 || be16(frame + l3 - 2) != 0x0800 || (frame[l3] >> 4) != 4)
        return len;
    const Neighbour *n = table.find(raw32(frame + l3 + 16));
    if (!n)
        return len;
    memcpy(frame, n->mac, 6);
    if (n->tagged && !tagged) {
        if (len + 4 > cap)
            return len; // no room for the tag: it goes as the engine built it
        // Moves everything from the ethertype onward four bytes right, opening bytes 12 to 15 for
        // the tag; its control word is written below.
        memmove(frame + 16, frame + 12, len - 12);
        len += 4;
        frame[12] = 0x81;
        frame[13] = 0x00;
    } else if (!n->tagged && tagged) {
        // Removes the tag by shifting the type and payload left; there is no control word to
        // write, so it returns here.
        memmove(frame + 12, frame + 16, len - 16);
        return len - 4;
    }
    if (n->tagged) {
        frame[14] = uint8_t(n->vlan_tci >> 8);
        frame[15] = uint8_t(n->vlan_tci);
    }
    return len;
}

bool arp_request_for_gateway(const Policy &policy, const Frame &f)
{
    return f.kind == kArp && f.arp_op == 1 && f.arp_target_ip == policy.gateway_ip &&
           f.arp_sender_ip != policy.gateway_ip;
}

size_t arp_reply(const Policy &policy, const uint8_t *request, const Frame &f, uint8_t *out, size_t cap)
{
    // The zeroed buffer supplies the padding: the ARP body ends at byte 42 untagged or 46 tagged.
    const size_t kLen = 60; // the shortest Ethernet frame without its check sum
    if (cap < kLen || f.kind != kArp)
        return 0;
    memset(out, 0, kLen);
    // request + 6 is the source MAC of the asking frame, not the ARP sender field.
    memcpy(out, request + 6, 6); // to the asker's Ethernet address
    memcpy(out + 6, policy.gateway_mac, 6);
    size_t off = 12;
    if (f.tagged) {
        out[12] = 0x81;
        out[13] = 0x00;
        out[14] = uint8_t(f.vlan_tci >> 8);
        out[15] = uint8_t(f.vlan_tci);
        off = 16;
    }
    out[off] = 0x08;
    out[off + 1] = 0x06;
    uint8_t *a = out + off + 2;
    a[0] = 0;
    a[1] = 1; // Ethernet
    a[2] = 0x08;
    a[3] = 0x00; // IPv4
    a[4] = 6;
    a[5] = 4;
    a[6] = 0;
    a[7] = 2; // reply
    memcpy(a + 8, policy.gateway_mac, 6);
    memcpy(a + 14, &policy.gateway_ip, 4);
    memcpy(a + 18, f.arp_sender_mac, 6);
    memcpy(a + 24, &f.arp_sender_ip, 4);
    return kLen;
}

// For ports 53, 80, 81 and 82 set this yields "53, 80-82"; p is unsigned so it can reach 65536
// without wrapping.
std::string port_ranges(const uint8_t *bitmap)
{
    std::string out;
    unsigned p = 0;
    while (p < 65536) {
        if (!port_in(bitmap, uint16_t(p))) {
            ++p;
            continue;
        }
        unsigned end = p;
        while (end + 1 < 65536 && port_in(bitmap, uint16_t(end + 1)))
            ++end;
        if (!out.empty())
            out += ", ";
        out += std::to_string(p);
        if (end != p)
            out += "-" + std::to_string(end);
        p = end + 1;
    }
    return out;
}

std::string drop_table_script(const std::string &table, const std::string &device, const Policy &policy)
{
    const uint8_t *m = policy.gateway_mac;
    char mac[18];
    snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    // The match mirrors classify's console test: gateway MAC as destination and a source inside
    // the subnet but not the gateway.
    const std::string console =
        std::string("ether daddr ") + mac + " ip saddr & " + dotted(policy.subnet_mask) +
        " == " + dotted(policy.gateway_ip & policy.subnet_mask) + " ip saddr != " + dotted(policy.gateway_ip);
    std::string rules;
    // tunnel_all drops every console frame; otherwise each non-empty port set gets a dport rule
    // and a sport rule, and with no ports the table only accepts.
    if (policy.tunnel_all) {
        rules += " " + console + " drop;";
    } else {
        const struct
        {
            const char *proto;
            const uint8_t *bitmap;
        } sets[] = {{"udp", policy.udp_bitmap}, {"tcp", policy.tcp_bitmap}};
        for (const auto &s : sets) {
            const std::string ports = port_ranges(s.bitmap);
            if (ports.empty())
                continue;
            // A frame goes when either of its ports is in the set.
            for (const char *dir : {"dport", "sport"})
                rules += " " + console + " " + s.proto + " " + dir + " { " + ports + " } drop;";
        }
    }
    return "add table netdev " + table +
           " { flags owner; chain ingress { type filter hook ingress device \"" + device +
           "\" priority -500; policy accept;" + rules + " }; }\n";
}

std::string table_name(long pid, unsigned long long start)
{
    // Pid 1234 with start 5678 gives "quorlix_console_1234_5678".
    return kTablePrefix + std::to_string(pid) + "_" + std::to_string(start);
}

bool parse_table_name(const std::string &name, long *pid, unsigned long long *start)
{
    const size_t n = sizeof kTablePrefix - 1;
    if (name.compare(0, n, kTablePrefix) != 0)
        return false;
    // The first underscore after the prefix splits the two numbers; both must be all digits, and
    // the pid must be positive.
    const size_t sep = name.find('_', n);
    if (sep == std::string::npos || !digits(name, n, sep) || !digits(name, sep + 1, name.size()))
        return false;
    *pid = strtol(name.c_str() + n, nullptr, 10);
    *start = strtoull(name.c_str() + sep + 1, nullptr, 10);
    return *pid > 0;
}

std::vector<std::string> listed_tables(const std::string &listing)
{
    std::vector<std::string> names;
    const std::string lead = "table netdev ";
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(at, end - at);
        long pid;
        unsigned long long start;
        // Only "table netdev" lines whose name parses are kept, in listing order; other tables are
        // ignored.
        if (line.compare(0, lead.size(), lead) == 0) {
            // The name is the next word ("table netdev NAME { # progname nft").
            const size_t stop = line.find_first_of(" \t\r{", lead.size());
            const std::string name =
                line.substr(lead.size(), stop == std::string::npos ? stop : stop - lead.size());
            if (parse_table_name(name, &pid, &start))
                names.push_back(name);
        }
        at = end + 1;
    }
    return names;
}

unsigned long long stat_start_time(const std::string &stat)
{
    // "pid (comm) state ppid ...": the name may hold anything, so count the
    // fields after its last parenthesis; the start time is field 22.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Field 3 (state) follows the closing parenthesis; each pass skips spaces and stops at the
    // field's end, and a missing or non-numeric field 22 gives 0.
    size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ')
            ++at;
        const size_t end = stat.find(' ', at);
        if (field == 22) {
            const std::string v = stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
            return digits(v, 0, v.size()) ? strtoull(v.c_str(), nullptr, 10) : 0;
        }
        if (end == std::string::npos)
            return 0;
        at = end;
    }
    return 0;
}

ClaimGroup claim_group(int ifindex, int candidate)
{
    // The index's low 14 bits give the number; its next 8 bits and the
    // candidate give the protocol. Each candidate steps the number by its
    // own odd stride, which the high bits change, so adapters that share the
    // low bits share at most some of their numbers.
    const unsigned index = unsigned(ifindex);
    const unsigned high = (index >> 14) & 0xFFu;
    const unsigned c = unsigned(candidate) & 3u;
    const unsigned stride = 0x1001u + 2u * high;
    ClaimGroup g;
    // Interface 5 with candidate 1 has high 0 and stride 0x1001, so the id is 0xC000 | 0x1006 =
    // 0xD006 and the protocol 0x0101.
    g.id = uint16_t(0xC000u | ((index + c * stride) & 0x3FFFu));
    g.protocol = uint16_t(0x0100u + (high << 2 | c));
    return g;
}

} // namespace conwire
