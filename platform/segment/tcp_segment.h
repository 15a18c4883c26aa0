#pragma once
// Cutting a long TCP/IPv4 packet back into segments, as the sender's own
// segmentation would have cut it. Both real packet backends meet such
// packets: the capture gets the stack's outbound packets before its
// segmentation offload cuts them, the console wire backend gets a console's
// segments that the adapter merged (GRO). Every length is checked before a
// byte is read.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Cuts the TCP/IPv4 packet that begins `l3` bytes into `frame` (0 for a bare
// packet; behind an Ethernet header, which every segment then keeps, 14 or
// 18) into segments of at most `max_payload` TCP payload bytes: the headers
// copied, each segment with its own IPv4 total length, identification (the
// first's plus the segment's index), sequence number and checksums; FIN and
// PSH kept for the last segment, CWR for the first. The segments are written
// one after the other into `out`, their lengths into `seg_len`. Returns their
// number, or 0 when the bytes hold no whole, unfragmented TCP/IPv4 packet,
// its payload is no longer than `max_payload` (nothing to cut), or the
// segments do not fit in `out_cap` bytes / `max_segs` entries. Bytes after
// the packet (Ethernet padding) are left out.
size_t quorlix_tcp_segment(const uint8_t *frame, size_t len, size_t l3, size_t max_payload, uint8_t *out,
                           size_t out_cap, size_t *seg_len, size_t max_segs);

#ifdef __cplusplus
}
#endif
