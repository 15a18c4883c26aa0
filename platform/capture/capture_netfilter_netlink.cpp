// What the kernel tells the netfilter backend about queues and rules: the
// netlink requests and the parsers of their answers.

#include "platform/capture/capture_netfilter_netlink.h"

#include "platform/capture/capture.h"
#include "platform/capture/capture_netfilter.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nf_tables_compat.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

extern "C" int quorlix_capture_nf_queue_state(const uint8_t *reply, size_t len, uint32_t seq)
{
    if (!reply)
        return QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
    size_t off = 0;
    while (off < len && len - off >= NLMSG_HDRLEN) {
        nlmsghdr nh;
        memcpy(&nh, reply + off, sizeof nh);
        if (nh.nlmsg_len < NLMSG_HDRLEN || nh.nlmsg_len > len - off)
            return QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
        if (nh.nlmsg_type == NLMSG_ERROR && nh.nlmsg_seq == seq) {
            int32_t error = 0;
            if (nh.nlmsg_len < NLMSG_HDRLEN + sizeof error)
                return QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
            memcpy(&error, reply + off + NLMSG_HDRLEN, sizeof error);
            // EPERM: bound, by another socket than the asker's (a process
            // without CAP_NET_ADMIN gets it too, for any queue: never a
            // reason to take chains for dead). ENODEV: nobody's.
            if (error == -EPERM)
                return QUORLIX_CAPTURE_NF_QUEUE_BOUND;
            if (error == -ENODEV)
                return QUORLIX_CAPTURE_NF_QUEUE_UNBOUND;
            return QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
        }
        const size_t step = NLMSG_ALIGN(nh.nlmsg_len);
        if (step >= len - off)
            break;
        off += step;
    }
    return QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
}

namespace {

// One netlink attribute: its type (without the flags) and its payload.
struct Attr
{
    uint16_t type;
    const uint8_t *data;
    size_t len;
};

// Calls f for each attribute in [p, p + len); false when one does not fit.
template <typename F> bool eachAttr(const uint8_t *p, size_t len, F f)
{
    size_t off = 0;
    while (len - off >= NLA_HDRLEN) {
        nlattr a;
        memcpy(&a, p + off, sizeof a);
        if (a.nla_len < NLA_HDRLEN || a.nla_len > len - off)
            return false;
        f(Attr{uint16_t(a.nla_type & NLA_TYPE_MASK), p + off + NLA_HDRLEN, size_t(a.nla_len - NLA_HDRLEN)});
        const size_t step = NLA_ALIGN(a.nla_len);
        if (step >= len - off)
            break;
        off += step;
    }
    return true;
}

// A string attribute that holds exactly `name` (its ending 0 optional).
bool holds(const Attr &a, const char *name)
{
    const size_t n = strlen(name);
    return a.len >= n && memcmp(a.data, name, n) == 0 && (a.len == n || a.data[n] == 0);
}

// One rule's expressions: its counter, added when it sends to the queue.
bool ruleHits(const Attr &expressions, uint16_t queue_num, uint64_t *packets, uint32_t *rules)
{
    uint64_t counted = 0;
    bool queues = false;
    const bool ok = eachAttr(expressions.data, expressions.len, [&](const Attr &elem) {
        if (elem.type != NFTA_LIST_ELEM)
            return;
        Attr name{0, nullptr, 0}, data{0, nullptr, 0};
        eachAttr(elem.data, elem.len, [&](const Attr &a) {
            if (a.type == NFTA_EXPR_NAME)
                name = a;
            else if (a.type == NFTA_EXPR_DATA)
                data = a;
        });
        if (!name.data || !data.data)
            return;
        if (holds(name, "counter")) {
            eachAttr(data.data, data.len, [&](const Attr &a) {
                if (a.type == NFTA_COUNTER_PACKETS && a.len >= 8) {
                    uint64_t v = 0;
                    for (int i = 0; i < 8; ++i)
                        v = v << 8 | a.data[i];
                    counted = v;
                }
            });
        } else if (holds(name, "target")) {
            // iptables' NFQUEUE target: every revision of its info starts
            // with the queue number, in host order.
            bool nfqueue = false;
            uint16_t num = 0;
            bool haveNum = false;
            eachAttr(data.data, data.len, [&](const Attr &a) {
                if (a.type == NFTA_TARGET_NAME)
                    nfqueue = holds(a, "NFQUEUE");
                else if (a.type == NFTA_TARGET_INFO && a.len >= 2) {
                    memcpy(&num, a.data, 2);
                    haveNum = true;
                }
            });
            queues = queues || (nfqueue && haveNum && num == queue_num);
        } else if (holds(name, "queue")) {
            eachAttr(data.data, data.len, [&](const Attr &a) {
                if (a.type == NFTA_QUEUE_NUM && a.len >= 2)
                    queues = queues || (uint16_t(a.data[0] << 8 | a.data[1]) == queue_num);
            });
        }
    });
    if (ok && queues) {
        *packets += counted;
        ++*rules;
    }
    return ok;
}

} // namespace

extern "C" int quorlix_capture_nf_dump_hits(const uint8_t *reply, size_t len, uint16_t queue_num,
                                            uint64_t *packets, uint32_t *rules)
{
    if (!reply || !packets || !rules)
        return -1;
    size_t off = 0;
    while (off < len) {
        if (len - off < NLMSG_HDRLEN)
            return -1; // part of a message
        nlmsghdr nh;
        memcpy(&nh, reply + off, sizeof nh);
        if (nh.nlmsg_len < NLMSG_HDRLEN || nh.nlmsg_len > len - off)
            return -1;
        const uint8_t *body = reply + off + NLMSG_HDRLEN;
        const size_t blen = nh.nlmsg_len - NLMSG_HDRLEN;
        if (nh.nlmsg_type == NLMSG_DONE)
            return 1;
        if (nh.nlmsg_type == NLMSG_ERROR) {
            int32_t error = -1;
            if (blen >= sizeof error)
                memcpy(&error, body, sizeof error);
            return error == 0 ? 1 : -1; // 0: an acknowledgement
        }
        if (nh.nlmsg_type == ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWRULE)) {
            if (blen < NLMSG_ALIGN(sizeof(nfgenmsg)))
                return -1;
            bool ok = true;
            const size_t head = NLMSG_ALIGN(sizeof(nfgenmsg));
            const bool walked = eachAttr(body + head, blen - head, [&](const Attr &a) {
                if (a.type == NFTA_RULE_EXPRESSIONS)
                    ok = ruleHits(a, queue_num, packets, rules) && ok;
            });
            if (!walked || !ok)
                return -1;
        }
        const size_t step = NLMSG_ALIGN(nh.nlmsg_len);
        if (step >= len - off)
            break;
        off += step;
    }
    return 0;
}
namespace {

// Sends one request to the kernel's netfilter netlink (its header, then
// `attributes`, laid out already) and hands each read of the answer to
// `read` until it returns false or a read fails (a read waits 1 s at most).
// False, with *error set, when no socket could be made, the request was not
// sent, or a read failed.
template <typename Read>
bool nf_request(uint16_t type, uint16_t flags, uint8_t family, uint16_t res_id,
                const std::vector<uint8_t> &attributes, Read read, int *error = nullptr)
{
    int dummy = 0;
    int &e = error ? *error : dummy;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
    if (fd < 0) {
        e = errno;
        return false;
    }
    std::vector<uint8_t> req(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)));
    req.insert(req.end(), attributes.begin(), attributes.end());
    nlmsghdr nh{};
    nh.nlmsg_len = uint32_t(req.size());
    nh.nlmsg_type = type;
    nh.nlmsg_flags = uint16_t(NLM_F_REQUEST | flags);
    nh.nlmsg_seq = 1;
    memcpy(req.data(), &nh, sizeof nh);
    nfgenmsg g{};
    g.nfgen_family = family;
    g.version = NFNETLINK_V0;
    g.res_id = htons(res_id);
    memcpy(req.data() + NLMSG_HDRLEN, &g, sizeof g);
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
              ssize_t(req.size());
    if (!ok)
        e = errno;
    // Large enough for any one read of a dump (the kernel fills at most 32 KiB).
    std::vector<uint8_t> buf(ok ? 64 * 1024 : 0);
    while (ok) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            e = n < 0 ? errno : EIO;
            ok = false;
        } else if (!read(buf.data(), size_t(n))) {
            break;
        }
    }
    close(fd);
    return ok;
}

// The last packet number the kernel gave out on the queue, from its list of
// bound queues, or -1. Only root may read that list: cap_net_admin does not
// open it to a user.
int64_t listed_last_id(uint16_t queue)
{
    std::string text;
    const int fd = open("/proc/net/netfilter/nfnetlink_queue", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fd);
    std::vector<uint16_t> queues(4096);
    std::vector<uint32_t> ids(queues.size());
    const size_t count = quorlix_capture_nf_listened(text.c_str(), queues.data(), ids.data(), queues.size());
    for (size_t i = 0; i < count; ++i) {
        if (queues[i] == queue)
            return ids[i];
    }
    return -1;
}

// Asks nf_tables for the rules of one chain of iptables' filter table and
// adds to *packets the counters of those that send to the queue. False when
// the kernel does not tell (no such rule: no such chain, or iptables' legacy
// back end).
bool chain_hits(const char *chain, uint16_t queue, uint64_t *packets)
{
    std::vector<uint8_t> attributes;
    for (const auto &a : {std::make_pair(uint16_t(NFTA_RULE_TABLE), "filter"),
                          std::make_pair(uint16_t(NFTA_RULE_CHAIN), chain)}) {
        const size_t n = strlen(a.second) + 1;
        const nlattr head{uint16_t(NLA_HDRLEN + n), a.first};
        const size_t at = attributes.size();
        attributes.resize(at + NLA_ALIGN(NLA_HDRLEN + n));
        memcpy(attributes.data() + at, &head, sizeof head);
        memcpy(attributes.data() + at + NLA_HDRLEN, a.second, n);
    }
    int done = -1;
    uint64_t sum = 0;
    uint32_t rules = 0;
    nf_request(uint16_t((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETRULE), NLM_F_DUMP, NFPROTO_IPV4, 0,
               attributes, [&](const uint8_t *reply, size_t len) {
                   done = quorlix_capture_nf_dump_hits(reply, len, queue, &sum, &rules);
                   return done == 0;
               });
    if (done != 1 || rules == 0)
        return false;
    *packets += sum;
    return true;
}

} // namespace

namespace nfquery {

// Whether someone listens on the queue (see capture_netfilter.h): BOUND,
// UNBOUND, or UNKNOWN when the kernel's answer says neither (*why then says
// what it was).
int queue_state(uint16_t queue, char *why, size_t why_cap)
{
    int state = QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN;
    int32_t error = 0;
    int failed = 0;
    nf_request(
        uint16_t((NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_CONFIG), NLM_F_ACK, AF_UNSPEC, queue, {},
        [&](const uint8_t *reply, size_t len) {
            state = quorlix_capture_nf_queue_state(reply, len, 1);
            if (len >= NLMSG_HDRLEN + sizeof error)
                memcpy(&error, reply + NLMSG_HDRLEN, sizeof error);
            return false;
        },
        &failed);
    if (state == QUORLIX_CAPTURE_NF_QUEUE_UNKNOWN)
        snprintf(why, why_cap, "the kernel answered %s", strerror(failed ? failed : -error));
    return state;
}

// What the rules of a queue have sent to it so far: from their counters, as
// the kernel tells them over netlink, or the last packet number of the
// kernel's list of bound queues (iptables' legacy back end, read by root); -1
// when neither tells.
int64_t queue_hits(uint16_t queue)
{
    char chains[2][QUORLIX_CAPTURE_NF_CHAIN_LEN];
    quorlix_capture_nf_chain_names(queue, chains[0], chains[1]);
    uint64_t packets = 0;
    bool told = false;
    for (const char *chain : chains)
        told = chain_hits(chain, queue, &packets) || told;
    return told ? int64_t(packets) : listed_last_id(queue);
}

// The generation of the kernel's nf_tables rule set (it changes with every
// change of any rule, iptables' included on its nf_tables back end), asked
// of the kernel directly: no tool to start. -1 without nf_tables (iptables'
// legacy back end).
int64_t ruleset_generation()
{
    int64_t gen = -1;
    nf_request(uint16_t((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETGEN), 0, AF_UNSPEC, 0, {},
               [&](const uint8_t *buf, size_t n) {
                   nlmsghdr nh;
                   if (n < NLMSG_HDRLEN + sizeof(nfgenmsg))
                       return false;
                   memcpy(&nh, buf, sizeof nh);
                   if (nh.nlmsg_type != ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWGEN) || nh.nlmsg_len > n)
                       return false;
                   size_t off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg));
                   while (off + NLA_HDRLEN <= nh.nlmsg_len) {
                       nlattr a;
                       memcpy(&a, buf + off, sizeof a);
                       if (a.nla_len < NLA_HDRLEN || off + a.nla_len > nh.nlmsg_len)
                           break;
                       if ((a.nla_type & NLA_TYPE_MASK) == NFTA_GEN_ID && a.nla_len >= NLA_HDRLEN + 4) {
                           uint32_t be;
                           memcpy(&be, buf + off + NLA_HDRLEN, 4);
                           gen = ntohl(be);
                       }
                       off += NLA_ALIGN(a.nla_len);
                   }
                   return false;
               });
    return gen;
}

} // namespace nfquery
