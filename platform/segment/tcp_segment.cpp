/*
 * Cuts one oversized TCP/IPv4 packet into segments of a given payload size, written back to back
 * into the caller's buffer. be16 and put16 read and write big-endian fields. sum16 adds up one's
 * complement words, and fold turns that sum into a checksum. quorlix_tcp_segment checks every
 * header length first. For each segment it then copies the headers and one payload slice, and
 * rewrites the length, identification, sequence number, flags and both checksums.
 */
#include "platform/segment/tcp_segment.h"

#include <string.h>

namespace {

uint16_t be16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The one's complement sum of 16-bit words (RFC 1071), not yet folded.
uint32_t sum16(const uint8_t *p, size_t len, uint32_t sum)
{
    for (; len > 1; p += 2, len -= 2)
        sum += uint32_t((p[0] << 8) | p[1]);
    if (len)
        sum += uint32_t(p[0] << 8);
    return sum;
}

uint16_t fold(uint32_t sum)
{
    // A carry can cause a new carry, so folding repeats. For example, 0x2FFFF becomes 0x10001,
    // then 0x0002, and is then complemented.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace

extern "C" size_t quorlix_tcp_segment(const uint8_t *frame, size_t len, size_t l3, size_t max_payload,
                                      uint8_t *out, size_t out_cap, size_t *seg_len, size_t max_segs)
{
    if (!frame || !out || !seg_len || max_payload == 0 || l3 > len || len - l3 < 20)
        return 0;
    const uint8_t *ip = frame + l3;
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    const size_t total = be16(ip + 2);
    if ((ip[0] >> 4) != 4 || ihl < 20 || total < ihl + 20 || total > len - l3 || ip[9] != 6)
        return 0;
    // The mask 0x3FFF keeps the more-fragments flag and the 13-bit offset, and ignores the
    // don't-fragment bit.
    if ((be16(ip + 6) & 0x3FFF) != 0)
        return 0; // a fragment (more to come, or not the first)
    const uint8_t *tcp = ip + ihl;
    const size_t thl = size_t(tcp[12] >> 4) * 4;
    if (thl < 20 || ihl + thl > total)
        return 0;
    const size_t headers = l3 + ihl + thl;
    const size_t payload = total - ihl - thl;
    if (payload <= max_payload)
        return 0;
    // This rounds up. For example, 3000 payload bytes with max_payload 1448 give 2999/1448 + 1 = 3
    // segments: 1448, 1448 and 104 bytes.
    const size_t count = (payload - 1) / max_payload + 1;
    // out must hold the payload once plus the headers once per segment. The division form keeps
    // count * headers from overflowing.
    if (count > max_segs || payload > out_cap || count > (out_cap - payload) / headers)
        return 0;
    const uint16_t id = be16(ip + 4);
    const uint32_t seq =
        (uint32_t(tcp[4]) << 24) | (uint32_t(tcp[5]) << 16) | (uint32_t(tcp[6]) << 8) | uint32_t(tcp[7]);
    const uint8_t kFin = 0x01, kPsh = 0x08, kCwr = 0x80;
    uint8_t *o = out;
    for (size_t i = 0; i < count; ++i) {
        const size_t done = i * max_payload;
        const size_t take = payload - done < max_payload ? payload - done : max_payload;
        memcpy(o, frame, headers);
        memcpy(o + headers, frame + headers + done, take);
        uint8_t *pip = o + l3;
        uint8_t *ptcp = pip + ihl;
        put16(pip + 2, uint16_t(ihl + thl + take));
        put16(pip + 4, uint16_t(id + i));
        // The checksum field is zeroed before the header is summed, so its old value does not
        // count.
        put16(pip + 10, 0);
        put16(pip + 10, fold(sum16(pip, ihl, 0)));
        // Each segment's sequence number is the first one plus the payload bytes before it.
        // uint32_t wraps as TCP sequence numbers do.
        const uint32_t s = seq + uint32_t(done);
        ptcp[4] = uint8_t(s >> 24);
        ptcp[5] = uint8_t(s >> 16);
        ptcp[6] = uint8_t(s >> 8);
        ptcp[7] = uint8_t(s);
        if (i + 1 < count)
            ptcp[13] &= uint8_t(~(kFin | kPsh));
        if (i > 0)
            ptcp[13] &= uint8_t(~kCwr);
        put16(ptcp + 16, 0);
        // The pseudo-header: the addresses, the protocol and the TCP length.
        const uint32_t pseudo = sum16(pip + 12, 8, 0) + 6 + uint32_t(thl + take);
        put16(ptcp + 16, fold(sum16(ptcp, thl + take, pseudo)));
        seg_len[i] = headers + take;
        o += headers + take;
    }
    return count;
}
