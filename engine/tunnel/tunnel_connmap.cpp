#include "engine/tunnel/tunnel_connmap.h"

#include "engine/common/engine_log.h"

#include <string.h>

namespace {

// One slot: the entry and its flags in 32 bytes on a 32-byte boundary, so a
// look-up that finds its key in the home slot reads one cache line.
struct alignas(32) Slot
{
    ConnectionEntry entry;
    uint8_t used;
    // By-ConnID table only: the by-source table's entry for this flow's source
    // holds this very flow, and storing the flow again refreshes it through
    // this slot (see tunnel_connection_store).
    uint8_t holdsSource;
};
static_assert(sizeof(Slot) == 32, "a slot must not straddle a cache line");

struct Table
{
    alignas(64) Slot slots[TUNNEL_CONNMAP_SLOTS];
    // One bit per slot, set while the slot is used: the clean-up visits the
    // used slots only, where reading every slot's flag would walk 2 MB.
    uint64_t occupied[TUNNEL_CONNMAP_SLOTS / 64];
    uint32_t used;
};

Table g_bySource;
Table g_byConnId;

const uint64_t kNever = ~uint64_t(0);
uint64_t g_lastFullSweep = kNever;

const uint32_t kMask = TUNNEL_CONNMAP_SLOTS - 1;

// A slot's flag and its bit change together, only here.
void occupy(Table &t, uint32_t s)
{
    t.slots[s].used = 1;
    t.occupied[s >> 6] |= uint64_t(1) << (s & 63);
}

void vacate(Table &t, uint32_t s)
{
    t.slots[s].used = 0;
    t.occupied[s >> 6] &= ~(uint64_t(1) << (s & 63));
}

// Moves the entry of the used slot `from` into the free slot `to`.
void moveSlot(Table &t, uint32_t from, uint32_t to)
{
    t.slots[to] = t.slots[from];
    occupy(t, to);
    vacate(t, from);
}

// Calls f(s) for every used slot s in [from, end), in order. Each group of 64
// bits is read when the walk reaches it, so f may free the slot it is given
// and move entries to slots before it, but not to slots after it.
template <typename F> void forEachUsed(const Table &t, uint32_t from, uint32_t end, F f)
{
    for (uint32_t w = from >> 6; w << 6 < end; ++w) {
        uint64_t bits = t.occupied[w];
        const uint32_t base = w << 6;
        if (from > base)
            bits &= ~uint64_t(0) << (from - base);
        if (end - base < 64)
            bits &= (uint64_t(1) << (end - base)) - 1;
        for (; bits; bits &= bits - 1)
            f(base + uint32_t(__builtin_ctzll(bits)));
    }
}

uint32_t le32(uint32_t raw)
{
    uint8_t b[4];
    memcpy(b, &raw, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint32_t le16(uint16_t raw)
{
    uint8_t b[2];
    memcpy(b, &raw, 2);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8);
}

uint32_t homeBySource(uint32_t addr, uint16_t port)
{
    // (A * 31153) XOR (P * -25033), both in 32-bit arithmetic.
    const uint32_t a = le32(addr) * 31153u;
    const uint32_t p = le16(port) * uint32_t(-25033);
    return (a ^ p) & kMask;
}

uint32_t homeByConnId(uint32_t connId)
{
    return (connId * 31153u) & kMask;
}

uint32_t homeOf(const Table &t, const ConnectionEntry &e)
{
    return &t == &g_bySource ? homeBySource(e.src_addr, e.src_port) : homeByConnId(e.conn_id);
}

bool sameSource(const ConnectionEntry &e, uint32_t addr, uint16_t port)
{
    return e.src_addr == addr && e.src_port == port;
}

bool sameFlow(const ConnectionEntry &a, const ConnectionEntry &b)
{
    return a.conn_id == b.conn_id && a.src_addr == b.src_addr && a.dst_addr == b.dst_addr &&
           a.src_port == b.src_port && a.dst_port == b.dst_port;
}

// Probes from home for a free slot or the slot holding the key; -1 when the
// whole table was probed without stopping.
template <typename Same> long findSlot(Table &t, uint32_t home, Same same)
{
    for (uint32_t i = 0; i < TUNNEL_CONNMAP_SLOTS; ++i) {
        const uint32_t s = (home + i) & kMask;
        if (!t.slots[s].used || same(t.slots[s].entry))
            return long(s);
    }
    return -1;
}

// The occupied slot holding the key, or null.
Slot *findSource(uint32_t addr, uint16_t port)
{
    const long s = findSlot(g_bySource, homeBySource(addr, port),
                            [&](const ConnectionEntry &e) { return sameSource(e, addr, port); });
    return s >= 0 && g_bySource.slots[s].used ? &g_bySource.slots[s] : nullptr;
}

Slot *findConnId(uint32_t connId)
{
    const long s = findSlot(g_byConnId, homeByConnId(connId),
                            [&](const ConnectionEntry &e) { return e.conn_id == connId; });
    return s >= 0 && g_byConnId.slots[s].used ? &g_byConnId.slots[s] : nullptr;
}

// The by-ConnID slot through which the source entry is refreshed, or null.
Slot *refresherOf(const Slot &source)
{
    Slot *c = findConnId(source.entry.conn_id);
    return c && c->holdsSource && sameFlow(c->entry, source.entry) ? c : nullptr;
}

// When the source entry was last stored: its own time, or a later store of
// the same flow that refreshed only the by-ConnID entry.
uint64_t sourceLastSeen(const Slot &source)
{
    const Slot *c = refresherOf(source);
    return c && c->entry.last_seen > source.entry.last_seen ? c->entry.last_seen : source.entry.last_seen;
}

bool expired(const Slot &slot, uint64_t now, uint64_t maxIdle)
{
    return slot.used && now > slot.entry.last_seen && now - slot.entry.last_seen > maxIdle;
}

// Frees slot s and moves later members of its probe chain back, so that every
// remaining entry is still reached from its home slot without meeting a hole.
// The slot is freed first: in a table with every slot taken the walk then
// still ends, at the hole it leaves behind.
void freeSlot(Table &t, uint32_t s)
{
    vacate(t, s);
    t.used--;
    uint32_t hole = s;
    for (uint32_t j = (s + 1) & kMask; t.slots[j].used; j = (j + 1) & kMask) {
        const uint32_t home = homeOf(t, t.slots[j].entry);
        // The entry at j may fill the hole when its home does not lie
        // cyclically in (hole, j].
        const uint32_t distHome = (j - home) & kMask;
        const uint32_t distHole = (j - hole) & kMask;
        if (distHome >= distHole) {
            moveSlot(t, j, hole);
            hole = j;
        }
    }
}

long firstFreeSlot(const Table &t)
{
    for (uint32_t w = 0; w < TUNNEL_CONNMAP_SLOTS / 64; ++w)
        if (const uint64_t free = ~t.occupied[w])
            return long(w * 64 + uint32_t(__builtin_ctzll(free)));
    return -1;
}

// Frees every expired entry in one sweep. Freeing them one by one would walk
// the rest of a long chain for each of them (minutes on a nearly full table);
// instead the sweep starts after a free slot, so every entry's home lies
// between that slot and the entry, and each survivor moves back to the first
// free slot from its home on. Slots are only vacated at the sweep's position,
// so no entry already placed ever gets a hole in front of it.
int expireTable(Table &t, uint64_t now, uint64_t maxIdle)
{
    int freed = 0;
    long start = firstFreeSlot(t);
    if (start < 0) {
        // Every slot taken: free one expired entry the ordinary way to get a
        // free slot to start from.
        for (uint32_t s = 0; s < TUNNEL_CONNMAP_SLOTS && start < 0; ++s) {
            if (expired(t.slots[s], now, maxIdle)) {
                freeSlot(t, s);
                ++freed;
                start = firstFreeSlot(t);
            }
        }
        if (start < 0)
            return 0;
    }
    // The used slots after start, then those before it (the walk wraps
    // around). Entries only move back to slots the walk has passed.
    const auto visit = [&](uint32_t j) {
        if (expired(t.slots[j], now, maxIdle)) {
            vacate(t, j);
            t.used--;
            ++freed;
            return;
        }
        for (uint32_t q = homeOf(t, t.slots[j].entry); q != j; q = (q + 1) & kMask) {
            if (!t.slots[q].used) {
                moveSlot(t, j, q);
                break;
            }
        }
    };
    forEachUsed(t, uint32_t(start) + 1, TUNNEL_CONNMAP_SLOTS, visit);
    forEachUsed(t, 0, uint32_t(start), visit);
    return freed;
}

// A full table takes no new flow until its idle entries are freed, and the
// clean-up that frees them can be up to its interval away: a run's first
// clean-up comes one interval after the run begins, so a reconnect after a run
// that filled the map would otherwise refuse every new flow until then. So a
// store that finds a table full sweeps first. A map full of live flows stays
// full, though, and a sweep of it takes milliseconds with the capture's queue
// unread: a flood of new flows gets one such sweep per interval, not one per
// packet. Returns whether the sweep freed anything.
bool sweepForRoom(uint64_t now)
{
    if (g_lastFullSweep != kNever && now >= g_lastFullSweep &&
        now - g_lastFullSweep < TUNNEL_CONNMAP_FULL_SWEEP_MS)
        return false;
    g_lastFullSweep = now;
    const uint32_t before = g_bySource.used + g_byConnId.used;
    const int removed = tunnel_connection_expire(now, TUNNEL_CONN_IDLE_MS);
    if (removed > 0)
        quorlix_log("[GC] Removed %d expired connections\n", removed);
    return g_bySource.used + g_byConnId.used < before;
}

__attribute__((noinline)) int storeBothTables(uint32_t src_addr, uint16_t src_port, uint32_t dst_addr,
                                              uint16_t dst_port, uint32_t conn_id, uint64_t now)
{
    ConnectionEntry e;
    memset(&e, 0, sizeof e);
    e.src_addr = src_addr;
    e.dst_addr = dst_addr;
    e.conn_id = conn_id;
    e.src_port = src_port;
    e.dst_port = dst_port;
    e.last_seen = now;

    const auto sourceSlot = [&] {
        return findSlot(g_bySource, homeBySource(src_addr, src_port),
                        [&](const ConnectionEntry &x) { return sameSource(x, src_addr, src_port); });
    };
    long s = sourceSlot();
    if (s < 0 && sweepForRoom(now))
        s = sourceSlot();
    if (s < 0) {
        quorlix_log_verbose("[WARNING] Map full, cannot store new connection\n");
        return 0;
    }
    Slot &bs = g_bySource.slots[s];
    if (bs.used) {
        if (Slot *previous = refresherOf(bs))
            previous->holdsSource = 0; // the source entry is about to be rewritten
    } else {
        g_bySource.used++;
    }
    occupy(g_bySource, uint32_t(s));
    bs.holdsSource = 0;
    bs.entry = e;

    // A sweep here may move the source entry just written; the slot found
    // below refers to it by its key, not by its place.
    const auto connIdSlot = [&] {
        return findSlot(g_byConnId, homeByConnId(conn_id),
                        [&](const ConnectionEntry &x) { return x.conn_id == conn_id; });
    };
    long c = connIdSlot();
    if (c < 0 && sweepForRoom(now))
        c = connIdSlot();
    if (c < 0) {
        quorlix_log_verbose("[WARNING] Connection map full, cannot store new connection\n");
        return 0;
    }
    Slot &bc = g_byConnId.slots[c];
    if (bc.used) {
        // Another flow with the same ConnID gives way: the source entry it
        // kept fresh takes its time first.
        if (bc.holdsSource && !sameFlow(bc.entry, e)) {
            if (Slot *source = findSource(bc.entry.src_addr, bc.entry.src_port)) {
                if (sameFlow(source->entry, bc.entry) && bc.entry.last_seen > source->entry.last_seen)
                    source->entry.last_seen = bc.entry.last_seen;
            }
        }
    } else {
        g_byConnId.used++;
    }
    occupy(g_byConnId, uint32_t(c));
    bc.holdsSource = 1;
    bc.entry = e;
    return 1;
}

} // namespace

// Both tables take every stored flow. The by-source entry of a flow that goes
// on sending is the same entry packet after packet, so it is refreshed
// lazily: while the by-ConnID slot of the flow is marked as holding its
// source, storing the flow again only refreshes that one slot (one cache line
// when it lies in its home slot), and the source entry's time is taken as the
// later of its own and that slot's wherever it is read. The mark is cleared
// whenever the source entry gets another flow, and the slot's time is handed
// to the source entry whenever the slot gets another flow.
int tunnel_connection_store(uint32_t src_addr, uint16_t src_port, uint32_t dst_addr, uint16_t dst_port,
                            uint32_t conn_id, uint64_t now)
{
    Slot &home = g_byConnId.slots[homeByConnId(conn_id)];
    if (home.used && home.holdsSource && home.entry.conn_id == conn_id && home.entry.src_addr == src_addr &&
        home.entry.dst_addr == dst_addr && home.entry.src_port == src_port &&
        home.entry.dst_port == dst_port) {
        home.entry.last_seen = now;
        return 1;
    }
    return storeBothTables(src_addr, src_port, dst_addr, dst_port, conn_id, now);
}

int tunnel_connection_find(uint32_t conn_id, ConnectionEntry *out)
{
    // A relay's reply names a flow that is nearly always in its home slot.
    const Slot &home = g_byConnId.slots[homeByConnId(conn_id)];
    const Slot *slot = home.used && home.entry.conn_id == conn_id ? &home : findConnId(conn_id);
    if (!slot)
        return 0;
    if (out)
        *out = slot->entry;
    return 1;
}

int tunnel_connection_find_source(uint32_t src_addr, uint16_t src_port, ConnectionEntry *out)
{
    const Slot *slot = findSource(src_addr, src_port);
    if (!slot)
        return 0;
    if (out) {
        *out = slot->entry;
        out->last_seen = sourceLastSeen(*slot);
    }
    return 1;
}

int tunnel_connection_expire(uint64_t now, uint64_t max_idle_ms)
{
    // The source entries first take the times their flows were last stored
    // at, so both sweeps judge every entry by its true age. A source entry
    // is then never younger than the slot that refreshes it, so whenever the
    // sweep frees a source entry it frees that slot too: no mark outlives the
    // entry it stands for.
    forEachUsed(g_byConnId, 0, TUNNEL_CONNMAP_SLOTS, [](uint32_t j) {
        const Slot &c = g_byConnId.slots[j];
        if (!c.holdsSource)
            return;
        Slot *source = findSource(c.entry.src_addr, c.entry.src_port);
        if (source && sameFlow(source->entry, c.entry) && c.entry.last_seen > source->entry.last_seen)
            source->entry.last_seen = c.entry.last_seen;
    });
    const int freed = expireTable(g_bySource, now, max_idle_ms);
    expireTable(g_byConnId, now, max_idle_ms);
    return freed;
}

void tunnel_connection_counts(uint32_t *by_source, uint32_t *by_conn_id)
{
    if (by_source)
        *by_source = g_bySource.used;
    if (by_conn_id)
        *by_conn_id = g_byConnId.used;
}

void tunnel_connection_reset(void)
{
    memset(&g_bySource, 0, sizeof g_bySource);
    memset(&g_byConnId, 0, sizeof g_byConnId);
    g_lastFullSweep = kNever;
}
