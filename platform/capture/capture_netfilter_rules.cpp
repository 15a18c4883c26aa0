// The pure parts of the netfilter backend: its rule text and the parsers of
// the iptables listings and of the kernel's list of bound queues, apart from
// the code that runs the tools. (The parsers of the kernel's netlink answers
// are in capture_netfilter_netlink.cpp.)

#include "platform/capture/capture.h"
#include "platform/capture/capture_netfilter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct Out
{
    char *buf;
    size_t cap;
    size_t len;
    bool overflow;

    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (overflow)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= cap - len) {
            overflow = true;
            return;
        }
        len += size_t(n);
    }
};

void dotted(uint32_t a, char out[16])
{
    snprintf(out, 16, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

} // namespace

extern "C" uint32_t quorlix_capture_nf_handle_bit(uint16_t queue_num)
{
    return 1u << (QUORLIX_CAPTURE_NF_HANDLE_SHIFT + queue_num % QUORLIX_CAPTURE_NF_QUEUE_TRIES);
}

extern "C" void quorlix_capture_nf_chain_names(uint16_t queue_num, char out[QUORLIX_CAPTURE_NF_CHAIN_LEN],
                                               char in[QUORLIX_CAPTURE_NF_CHAIN_LEN])
{
    snprintf(out, QUORLIX_CAPTURE_NF_CHAIN_LEN, "QUORLIX_OUT_%u", unsigned(queue_num));
    snprintf(in, QUORLIX_CAPTURE_NF_CHAIN_LEN, "QUORLIX_IN_%u", unsigned(queue_num));
}

extern "C" size_t quorlix_capture_nf_rules(const quorlix_filter_scope *s, uint16_t queue_num, char *buf,
                                           size_t cap)
{
    if (!buf || cap == 0)
        return 0;
    Out o{buf, cap, 0, false};
    buf[0] = 0;
    char queue[64];
    snprintf(queue, sizeof queue, "-j NFQUEUE --queue-num %u --queue-bypass", unsigned(queue_num));
    char out[QUORLIX_CAPTURE_NF_CHAIN_LEN], in[QUORLIX_CAPTURE_NF_CHAIN_LEN];
    quorlix_capture_nf_chain_names(queue_num, out, in);
    char a[16];

    // A packet this handle has let through carries its bit and comes through
    // the hook again: it goes on to the other handles' rules, never back to
    // this queue.
    char seen[64];
    const uint32_t bit = quorlix_capture_nf_handle_bit(queue_num);
    snprintf(seen, sizeof seen, "-m mark --mark 0x%x/0x%x -j RETURN", unsigned(bit), unsigned(bit));

    o.add("*filter\n:%s - [0:0]\n:%s - [0:0]\n", out, in);
    if (s->outbound) {
        o.add("-A %s -o lo -j RETURN\n", out);
        o.add("-A %s -m mark --mark 0x%08x -j RETURN\n", out, QUORLIX_CAPTURE_NF_MARK);
        o.add("-A %s %s\n", out, seen);
        for (size_t i = 0; i < s->skip_dst_count && i < QUORLIX_FILTER_SCOPE_MAX; ++i) {
            dotted(s->skip_dst[i], a);
            o.add("-A %s -d %s/32 -j RETURN\n", out, a);
        }
        o.add("-A %s %s\n", out, queue);
    }
    if (s->inbound) {
        o.add("-A %s %s\n", in, seen);
        const size_t nsrc =
            s->in_src_count < QUORLIX_FILTER_SCOPE_MAX ? s->in_src_count : QUORLIX_FILTER_SCOPE_MAX;
        // Rules that name their sources take only those senders' packets, so
        // they may look at loopback too: a relay on this machine (a local
        // development relay) answers there. Without sources, loopback stays
        // out of the queue.
        if (nsrc == 0)
            o.add("-A %s -i lo -j RETURN\n", in);
        const size_t nport = s->inbound_udp_only
                                 ? (s->in_sport_count < QUORLIX_FILTER_SCOPE_MAX ? s->in_sport_count
                                                                                 : QUORLIX_FILTER_SCOPE_MAX)
                                 : 0;
        // One rule per (source, port) pair; an empty list stands for "any".
        for (size_t i = 0; i < (nsrc ? nsrc : 1); ++i) {
            char src[24] = "";
            if (nsrc) {
                dotted(s->in_src[i], a);
                snprintf(src, sizeof src, " -s %s/32", a);
            }
            for (size_t j = 0; j < (nport ? nport : 1); ++j) {
                char port[24] = "";
                if (nport)
                    snprintf(port, sizeof port, " --sport %u", unsigned(s->in_sport[j]));
                o.add("-A %s%s%s%s %s\n", in, s->inbound_udp_only ? " -p udp" : "", src, port, queue);
            }
        }
    }
    o.add("-I OUTPUT 1 -j %s\n-I INPUT 1 -j %s\n", out, in);
    o.add("COMMIT\n");
    if (o.overflow) {
        buf[0] = 0;
        return 0;
    }
    return o.len;
}

namespace {

// One line of a listing, without its end.
struct Line
{
    const char *p;
    size_t n;
};

bool nextLine(const char **cursor, Line *line)
{
    const char *c = *cursor;
    if (!c || !*c)
        return false;
    const char *end = strchr(c, '\n');
    line->p = c;
    line->n = end ? size_t(end - c) : strlen(c);
    *cursor = end ? end + 1 : c + line->n;
    return true;
}

bool startsWith(const Line &l, const char *prefix)
{
    const size_t n = strlen(prefix);
    return l.n >= n && memcmp(l.p, prefix, n) == 0;
}

// The word at the start of text (up to a space or the line's end) into out;
// false when it does not fit.
bool word(const char *text, const char *end, char *out, size_t cap)
{
    size_t n = 0;
    while (text + n < end && text[n] != ' ')
        ++n;
    if (n == 0 || n >= cap)
        return false;
    memcpy(out, text, n);
    out[n] = 0;
    return true;
}

bool ourChain(const char *name)
{
    return strncmp(name, "QUORLIX_", 8) == 0;
}

// The queue a chain's name says it belongs to: the number after the last
// '_' of QUORLIX_OUT_<n> / QUORLIX_IN_<n>, or -1 (a name without one).
long queueInName(const char *name)
{
    const char *us = strrchr(name, '_');
    if (!us || !us[1])
        return -1;
    char *end = nullptr;
    const long n = strtol(us + 1, &end, 10);
    return *end == 0 && n >= 0 && n <= 65535 ? n : -1;
}

// The queue a rule line sends to ("--queue-num <n>"), or -1.
long queueInRule(const Line &l)
{
    static const char key[] = "--queue-num ";
    for (size_t i = 0; i + sizeof key - 1 < l.n; ++i) {
        if (memcmp(l.p + i, key, sizeof key - 1) == 0) {
            long n = 0;
            size_t k = i + sizeof key - 1;
            const size_t first = k;
            for (; k < l.n && l.p[k] >= '0' && l.p[k] <= '9' && n <= 65535; ++k)
                n = n * 10 + (l.p[k] - '0');
            return k > first && n <= 65535 && (k == l.n || l.p[k] == ' ') ? n : -1;
        }
    }
    return -1;
}

} // namespace

extern "C" size_t quorlix_capture_nf_listened(const char *proc_text, uint16_t *queues, uint32_t *last_ids,
                                              size_t max)
{
    // One line per bound queue: its number, the listener's port id, the
    // packets waiting, the copy mode and range, two drop counts and the last
    // packet number given out.
    size_t count = 0;
    const char *cursor = proc_text;
    Line l;
    while (count < max && nextLine(&cursor, &l)) {
        unsigned long fields[8] = {};
        size_t nfields = 0;
        size_t i = 0;
        bool ok = true;
        while (ok && nfields < 8) {
            while (i < l.n && l.p[i] == ' ')
                ++i;
            if (i >= l.n)
                break;
            const bool negative = l.p[i] == '-'; // a port id may print as negative
            if (negative)
                ++i;
            unsigned long n = 0;
            bool digits = false;
            for (; i < l.n && l.p[i] >= '0' && l.p[i] <= '9'; ++i) {
                digits = true;
                n = n * 10 + unsigned(l.p[i] - '0');
                if (n > 0xFFFFFFFFul) {
                    ok = false;
                    break;
                }
            }
            if (!digits || (i < l.n && l.p[i] != ' ') || (negative && nfields != 1)) {
                ok = nfields > 0; // the queue number alone is enough
                break;
            }
            fields[nfields++] = n;
        }
        if (!ok || nfields == 0 || fields[0] > 65535)
            continue;
        queues[count] = uint16_t(fields[0]);
        if (last_ids)
            last_ids[count] = nfields >= 8 ? uint32_t(fields[7]) : 0;
        ++count;
    }
    return count;
}

extern "C" size_t quorlix_capture_nf_chains(const char *listing, quorlix_capture_nf_chain *chains, size_t max)
{
    size_t count = 0;
    const char *cursor = listing;
    Line l;
    while (count < max && nextLine(&cursor, &l)) {
        if (!startsWith(l, "-N "))
            continue;
        char name[QUORLIX_CAPTURE_NF_CHAIN_LEN];
        if (!word(l.p + 3, l.p + l.n, name, sizeof name) || !ourChain(name))
            continue;
        quorlix_capture_nf_chain &c = chains[count++];
        memcpy(c.name, name, sizeof name);
        c.queue = int32_t(queueInName(name));
        if (c.queue >= 0)
            continue;
        // Named without its queue (an older client's): the queue its rules
        // point at owns it.
        char prefix[QUORLIX_CAPTURE_NF_CHAIN_LEN + 8];
        snprintf(prefix, sizeof prefix, "-A %s ", name);
        const char *inner = listing;
        Line r;
        while (c.queue < 0 && nextLine(&inner, &r)) {
            if (startsWith(r, prefix))
                c.queue = int32_t(queueInRule(r));
        }
    }
    return count;
}

extern "C" size_t quorlix_capture_nf_removal(const char *listing,
                                             const char (*chains)[QUORLIX_CAPTURE_NF_CHAIN_LEN], size_t count,
                                             char *buf, size_t cap)
{
    if (!buf || cap == 0)
        return 0;
    Out o{buf, cap, 0, false};
    buf[0] = 0;
    o.add("*filter\n");
    // Every jump to one of them, from wherever it comes.
    const char *cursor = listing;
    Line l;
    while (nextLine(&cursor, &l)) {
        if (!startsWith(l, "-A "))
            continue;
        const char *jump = nullptr;
        for (size_t i = 0; i + 4 <= l.n; ++i) {
            if (memcmp(l.p + i, " -j ", 4) == 0)
                jump = l.p + i + 4;
        }
        char target[QUORLIX_CAPTURE_NF_CHAIN_LEN];
        if (!jump || !word(jump, l.p + l.n, target, sizeof target))
            continue;
        for (size_t k = 0; k < count; ++k) {
            if (strcmp(target, chains[k]) == 0) {
                // A listing with counters shows them as " -c <packets> <bytes>",
                // which is no part of the rule to delete.
                const char *c = nullptr;
                for (size_t i = 3; i + 4 <= l.n && !c; ++i) {
                    if (memcmp(l.p + i, " -c ", 4) == 0)
                        c = l.p + i;
                }
                const char *after = c ? c + 4 : nullptr;
                for (int field = 0; after && field < 2; ++field) {
                    while (after < l.p + l.n && *after >= '0' && *after <= '9')
                        ++after;
                    if (field == 0 && after < l.p + l.n && *after == ' ')
                        ++after;
                }
                if (c)
                    o.add("-D %.*s%.*s\n", int(c - l.p - 3), l.p + 3, int(l.p + l.n - after), after);
                else
                    o.add("-D %.*s\n", int(l.n - 3), l.p + 3);
                break;
            }
        }
    }
    for (size_t k = 0; k < count; ++k)
        o.add("-F %s\n", chains[k]);
    for (size_t k = 0; k < count; ++k)
        o.add("-X %s\n", chains[k]);
    o.add("COMMIT\n");
    if (o.overflow) {
        buf[0] = 0;
        return 0;
    }
    return o.len;
}

extern "C" uint64_t quorlix_capture_nf_queued_packets(const char *listing, uint16_t queue_num)
{
    // "-A <chain> <match> -c <packets> <bytes> -j NFQUEUE --queue-num <n> ..."
    uint64_t total = 0;
    const char *cursor = listing;
    Line l;
    while (nextLine(&cursor, &l)) {
        if (!startsWith(l, "-A QUORLIX_") || queueInRule(l) != long(queue_num))
            continue;
        for (size_t i = 0; i + 4 <= l.n; ++i) {
            if (memcmp(l.p + i, " -c ", 4) != 0)
                continue;
            uint64_t n = 0;
            size_t k = i + 4;
            for (; k < l.n && l.p[k] >= '0' && l.p[k] <= '9' && n < (uint64_t(1) << 60); ++k)
                n = n * 10 + uint64_t(l.p[k] - '0');
            if (k > i + 4)
                total += n;
            break;
        }
    }
    return total;
}

extern "C" int quorlix_capture_nf_tool_error(int status, const char *err)
{
    if (status == 0)
        return QUORLIX_CAPTURE_OK;
    // The legacy tools' lock file, which only root may open: the process has
    // its capabilities (checked first), the host's tools refuse it.
    if (err && strstr(err, "lock file"))
        return QUORLIX_CAPTURE_ERR_RULES_REFUSED;
    if (err && (strstr(err, "Permission denied") || strstr(err, "Operation not permitted") ||
                strstr(err, "must be root")))
        return QUORLIX_CAPTURE_ERR_ACCESS_DENIED;
    return QUORLIX_CAPTURE_ERR_UNAVAILABLE;
}
