#pragma once
// The console wire backend's decisions about single frames, as pure
// functions: what a frame from the adapter is (an ARP request for the
// gateway, a console frame the policy selects, something else), the ARP
// answer for the gateway, the kernel rule that keeps selected frames from the
// host's stack, and which rule tables a dead owner left behind. Every length
// is checked before a byte is read.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace conwire {

// What the backend was told in SET_CONSOLE_CONFIG, as the frame rules use it.
struct Policy
{
    uint32_t gateway_ip = 0;  // network order
    uint32_t subnet_mask = 0; // network order
    uint8_t gateway_mac[6] = {};
    bool tunnel_all = false;
    uint8_t udp_bitmap[8192] = {};
    uint8_t tcp_bitmap[8192] = {};
};

// Fills a policy from a ConsoleConfig record (16432 bytes); gateway_mac is
// the adapter's.
void policy_from_config(const uint8_t *record, const uint8_t adapter_mac[6], Policy *out);

enum Kind {
    kOther = 0,     // not ours: the host handles it as ever
    kBad = 1,       // cut short or inconsistent headers
    kArp = 2,       // an ARP packet (see arp_request_for_gateway)
    kConsoleIp = 3, // IPv4 from the console subnet to the gateway's MAC
};

struct Frame
{
    Kind kind = kOther;
    bool tagged = false;
    uint16_t vlan_tci = 0;
    size_t l3 = 0; // offset of the ARP or IPv4 packet
    // ARP
    uint16_t arp_op = 0;
    uint8_t arp_sender_mac[6] = {};
    uint32_t arp_sender_ip = 0; // network order
    uint32_t arp_target_ip = 0;
    // IPv4
    uint8_t protocol = 0;
    uint32_t src_ip = 0; // network order
    uint32_t dst_ip = 0;
    bool has_ports = false;
    uint16_t src_port = 0; // host order
    uint16_t dst_port = 0;
    bool selected = false; // the policy sends it to the receive ring
};

// Reads an Ethernet frame (optionally 802.1Q tagged) against the policy.
Frame classify(const Policy &policy, const uint8_t *frame, size_t len);

// An ARP request that asks for the gateway's address, from someone else.
bool arp_request_for_gateway(const Policy &policy, const Frame &f);

// Builds the ARP reply to a request for the gateway (the request's frame and
// its classification): from the gateway's MAC to the asker, tagged as the
// request was. Returns its length (42 or 46, padded to 60 bytes with 0), or 0
// when cap is too small.
size_t arp_reply(const Policy &policy, const uint8_t *request, const Frame &f, uint8_t *out, size_t cap);

// Whether an address lies in the console's subnet and is not the gateway's.
bool in_console_subnet(const Policy &policy, uint32_t ip);

// One address of the console's subnet as its latest frame showed it.
struct Neighbour
{
    uint32_t ip = 0; // network order
    uint8_t mac[6] = {};
    bool tagged = false;
    uint16_t vlan_tci = 0;
    uint32_t seen = 0; // tick of its latest frame
};

// The addresses of the console's subnet seen on the adapter, each with the
// MAC and the 802.1Q tag its latest frame came with: what a gateway's
// neighbour table holds. It keeps a fixed number; a new address takes the
// place of the one seen longest ago.
class Neighbours
{
public:
    static constexpr size_t kCapacity = 32;

    // Notes a frame from `ip`. True when the address is new to the table or
    // came with another MAC or tag than before.
    bool learn(uint32_t ip, const uint8_t mac[6], bool tagged, uint16_t vlan_tci, uint32_t now);
    const Neighbour *find(uint32_t ip) const;
    size_t size() const { return m_count; }
    const Neighbour &at(size_t i) const { return m_entries[i]; }
    void clear() { m_count = 0; }

private:
    Neighbour m_entries[kCapacity];
    size_t m_count = 0;
};

// Addresses a frame for the console's subnet the way its destination was
// last seen on the wire: to that address's MAC, tagged as its own frames
// came (the tag put in, changed or taken out). The frame's buffer has room
// for `cap` bytes. Returns the frame's new length; a frame that is no IPv4
// frame, or whose destination the table does not hold, keeps its bytes and
// length.
size_t readdress(const Neighbours &table, uint8_t *frame, size_t len, size_t cap);

// Whether a port is in a 65536-bit set (bit p of byte p / 8, least
// significant first).
inline bool port_in(const uint8_t *bitmap, uint16_t port)
{
    return (bitmap[port >> 3] >> (port & 7)) & 1;
}

// The set's ports as nft set elements ("3074, 3478-3480"); empty for none.
std::string port_ranges(const uint8_t *bitmap);

// The nft script that makes the drop table of one handle on a device: frames
// the policy selects stop at the device's ingress, after the raw socket has
// seen them. The table is owned by the nft session that creates it, so the
// kernel removes it when that session ends. One line: nft's interactive
// mode takes a command per line.
std::string drop_table_script(const std::string &table, const std::string &device, const Policy &policy);

// Table names: a prefix, the owner's pid and its start time (clock ticks
// since boot, from /proc/PID/stat), so a reused pid is not taken for the
// owner.
std::string table_name(long pid, unsigned long long start);
bool parse_table_name(const std::string &name, long *pid, unsigned long long *start);

// The tables of ours that `nft list tables netdev` shows.
std::vector<std::string> listed_tables(const std::string &listing);

// The start time field of a /proc/PID/stat text, or 0.
unsigned long long stat_start_time(const std::string &stat);

// A packet fanout group by which a gateway claims an adapter: its number and
// the protocol of the claim's socket. The kernel lets a socket join a group
// only with the group's own protocol, and a group number is one of 65536
// in a namespace while an interface index may run to 2^31, so the number
// and the protocol together name the adapter.
struct ClaimGroup
{
    uint16_t id = 0;
    uint16_t protocol = 0;
};

// The groups an adapter can be claimed by, tried in turn: a number another
// program (or the claim of an adapter whose index shares its low bits)
// holds leaves the others.
constexpr int kClaimGroups = 4;

// Group `candidate` (0 to kClaimGroups - 1) of the adapter with index
// `ifindex` (> 0): a number in 0xC000..0xFFFF, out of the low ones other
// programs pick, and a protocol in 0x0100..0x04FF, which no frame carries
// (those below 0x0600 are 802.3 lengths). The pair belongs to one adapter
// and candidate alone for every index below 2^22.
ClaimGroup claim_group(int ifindex, int candidate);

} // namespace conwire
