/*
 * Provides a UDP relay for tests that speaks the tunnel's datagram format, plus a raw-socket tap
 * on its traffic. start() binds a socket and spawns run(), which drains datagrams into
 * handleDatagram(). There each datagram is counted, logged and checked by checkClientDatagram();
 * the ack policy may drop or hold it, and then processData() records the flow under its ConnID and
 * answers DNS, UDP and TCP. Replies go through reply(), which in ack mode adds per-peer
 * acknowledgement state from PeerState. Public setters and queries take m_mutex, which the worker
 * holds while it handles a datagram. WireTap hands every IPv4 packet from one UDP source port to a
 * sink.
 */
#include "TestRelay.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testrelay {

namespace {

// Big-endian readers and writers, because the tunnel header and the IP headers are in network
// order throughout.
uint16_t be16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Adds big-endian 16-bit words to a running sum without folding it. An odd last byte is padded
// with a zero low byte, so bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402.
uint32_t sumWords(const uint8_t *p, size_t len, uint32_t sum)
{
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (len & 1)
        sum += uint32_t(p[len - 1] << 8);
    return sum;
}

// Folds the carries back into the low 16 bits until none are left, then complements. For example,
// 0x1FFFE folds to 0xFFFF, and its complement 0 is what a valid checksum sums to.
uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// A UDP or TCP segment with a valid checksum sums to 0 together with its
// pseudo header (addresses from the IPv4 header at ip).
bool transportChecksumOk(const uint8_t *ip, uint8_t proto, const uint8_t *tp, size_t tlen)
{
    // Pseudo header in order: source address, destination address, a zero byte, the protocol and
    // the segment length.
    uint8_t pseudo[12];
    memcpy(pseudo, ip + 12, 4);
    memcpy(pseudo + 4, ip + 16, 4);
    pseudo[8] = 0;
    pseudo[9] = proto;
    put16(pseudo + 10, uint16_t(tlen));
    return fold(sumWords(tp, tlen, sumWords(pseudo, 12, 0))) == 0;
}

// The relay and the tap each read one socket on a worker thread that a byte
// on a pipe wakes for stopping.

// Blocks until the socket has an event and returns its poll flags; -1 once
// the wake pipe is written (or poll fails).
int waitForSocket(int fd, int wakeFd)
{
    // Retries on EINTR so that a signal does not look like a stop. The wake pipe is tested before
    // the socket, so a stop wins even when data is waiting.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (fds[1].revents)
            return -1;
        return fds[0].revents;
    }
}

// Wakes the worker, waits for it, and closes the socket and the wake pipe.
void stopSocketWorker(std::thread &worker, int &fd, int wakeFd[2])
{
    // The byte is never read. Its arrival only makes the pipe readable, so the worker's poll
    // returns and waitForSocket gives -1.
    const char c = 'q';
    (void)!write(wakeFd[1], &c, 1);
    if (worker.joinable())
        worker.join();
    // The descriptors are closed only after join, so the worker never polls a closed or reused
    // descriptor.
    close(fd);
    close(wakeFd[0]);
    close(wakeFd[1]);
    fd = wakeFd[0] = wakeFd[1] = -1;
}

// Appends a name in DNS wire form (no compression).
void appendName(std::vector<uint8_t> *out, const std::string &name)
{
    // Each dot-separated label is written as a length byte followed by its bytes. Empty labels,
    // from a leading, trailing or doubled dot, are dropped, and so are labels of 64 bytes or more.
    // For example, "a.bc" becomes 01 'a' 02 'b' 'c' 00.
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        const size_t n = dot - start;
        if (n > 0 && n < 64) {
            out->push_back(uint8_t(n));
            out->insert(out->end(), name.begin() + long(start), name.begin() + long(dot));
        }
        start = dot + 1;
    }
    out->push_back(0);
}

} // namespace

// Reads each field little-endian and mixes the four in with multiply-by-31 steps. Callers pass the
// inner packet's source address, source port, destination address and destination port, and
// checkClientDatagram compares the header's ConnID against this value.
uint32_t connIdFor(const uint8_t srcAddr[4], const uint8_t srcPort[2], const uint8_t dstAddr[4],
                   const uint8_t dstPort[2])
{
    auto le32 = [](const uint8_t *p) {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    };
    auto le16 = [](const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); };
    uint32_t h = le32(srcAddr);
    h = h * 31u + le16(srcPort);
    h = h * 31u + le32(dstAddr);
    h = h * 31u + le16(dstPort);
    return h;
}

// Wraps an IPv4 packet in a data datagram. Byte 0 is 0x18 (version 1, flags 8), followed by the
// protocol, the destination port, the ConnID, the header length, and the destination address at
// offset 12. Packets shorter than 20 bytes, or too short to reach the ports, give an empty vector.
std::vector<uint8_t> clientDatagram(const std::vector<uint8_t> &inner, uint32_t seq)
{
    if (inner.size() < 20)
        return {};
    const size_t ihl = size_t(inner[0] & 0x0F) * 4;
    if (ihl < 20 || inner.size() < ihl + 4)
        return {};
    // A zero seq selects the plain 16-byte header. Otherwise the 40-byte form is used with seq at
    // offset 16, and its acknowledgement fields from 20 on are left zero.
    const size_t hlen = seq ? 40 : 16;
    std::vector<uint8_t> d(hlen + inner.size(), 0);
    d[0] = 0x18;
    d[1] = inner[9];
    memcpy(&d[2], &inner[ihl + 2], 2);
    put32(&d[4], connIdFor(&inner[12], &inner[ihl], &inner[16], &inner[ihl + 2]));
    d[9] = uint8_t(hlen);
    memcpy(&d[12], &inner[16], 4);
    if (seq)
        put32(&d[16], seq);
    memcpy(&d[hlen], inner.data(), inner.size());
    return d;
}

// Turns the same framing into the console form: flags 0 and the ConnID from consoleConnIdFor. It
// passes no seq, so the header stays 16 bytes, which console datagrams require.
std::vector<uint8_t> consoleDatagram(const std::vector<uint8_t> &inner)
{
    std::vector<uint8_t> d = clientDatagram(inner);
    if (d.empty())
        return d;
    const size_t ihl = size_t(inner[0] & 0x0F) * 4;
    d[0] = 0x10;
    put32(&d[4], consoleConnIdFor(&inner[12], &inner[ihl], &inner[16], &inner[ihl + 2], inner[9]));
    return d;
}

// Over a header whose checksum field is zero, this gives the value to store. Over a header that
// already holds a valid checksum, it gives 0, which is how checkClientDatagram tests it.
uint16_t ipv4HeaderChecksum(const uint8_t *header, size_t len)
{
    return fold(sumWords(header, len, 0));
}

uint16_t transportChecksum(const uint8_t srcAddr[4], const uint8_t dstAddr[4], uint8_t proto,
                           const uint8_t *segment, size_t len)
{
    uint8_t pseudo[12];
    memcpy(pseudo, srcAddr, 4);
    memcpy(pseudo + 4, dstAddr, 4);
    pseudo[8] = 0;
    pseudo[9] = proto;
    put16(pseudo + 10, uint16_t(len));
    uint16_t c = fold(sumWords(segment, len, sumWords(pseudo, 12, 0)));
    // A UDP checksum of 0 means "not computed" on the wire, so a computed 0 is sent as 0xFFFF, its
    // equal in one's complement. TCP keeps 0.
    if (proto == 17 && c == 0)
        c = 0xFFFF;
    return c;
}

// Per-client acknowledgement state for ack mode. nextSeq numbers the relay's own replies from 1,
// and highest is the largest client sequence seen. Bit i of the 128-bit bitmap means that sequence
// highest - 1 - i has arrived.
struct TestRelay::PeerState
{
    uint32_t nextSeq = 1;
    bool hasReceived = false;
    uint32_t highest = 0;
    uint32_t bitmap[4] = {0, 0, 0, 0};

    // Moves the 128-bit bitmap, word 0 lowest, toward higher bit positions by n, so each recorded
    // sequence keeps its distance from a new highest. For example, n = 33 moves bit 5 of word 0 to
    // bit 6 of word 1. A shift of 128 or more clears everything.
    void shiftLeft(uint32_t n)
    {
        if (n == 0)
            return;
        if (n >= 128) {
            memset(bitmap, 0, sizeof bitmap);
            return;
        }
        uint32_t out[4] = {0, 0, 0, 0};
        const uint32_t words = n / 32, bits = n % 32;
        for (int i = 3; i >= 0; --i) {
            const int src = i - int(words);
            if (src < 0)
                continue;
            out[i] = bitmap[src] << bits;
            // The bits != 0 guard avoids shifting a 32-bit value by 32, which C++ leaves
            // undefined.
            if (bits && src - 1 >= 0)
                out[i] |= bitmap[src - 1] >> (32 - bits);
        }
        memcpy(bitmap, out, sizeof out);
    }
    void setBit(uint32_t i) { bitmap[i / 32] |= 1u << (i % 32); }

    // Sequence 0 is never recorded, and the first sequence only sets highest. A newer sequence
    // shifts by the gap and marks the old highest: with highest 5, receiving 8 shifts by 3 and
    // sets bit 2, which stands for 5. An older one sets bit highest - q - 1 if it is within 128,
    // so 7 after 8 sets bit 0. A repeat changes nothing.
    void receive(uint32_t q)
    {
        if (q == 0)
            return;
        if (!hasReceived) {
            hasReceived = true;
            highest = q;
            memset(bitmap, 0, sizeof bitmap);
        } else if (q == highest) {
        } else if (q > highest) {
            const uint32_t d = q - highest;
            shiftLeft(d);
            if (d - 1 <= 127)
                setBit(d - 1);
            highest = q;
        } else {
            const uint32_t d = highest - q - 1;
            if (d <= 127)
                setBit(d);
        }
    }
};

TestRelay::TestRelay() : TestRelay(Options()) {}

TestRelay::TestRelay(const Options &options) : m_options(options) {}

// stop() joins the worker first, so no handler can still be using m_peers when the peers are
// deleted.
TestRelay::~TestRelay()
{
    stop();
    for (auto &p : m_peers)
        delete p.second;
}

std::string TestRelay::errorString() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

// Returns true at once if the relay is already running. Only 127.x.x.x is accepted unless
// inPrivateNamespace is set. After bind, the actual port is read back into m_boundPort, which
// matters when the kernel chose it.
bool TestRelay::start()
{
    if (m_running.load())
        return true;
    in_addr addr{};
    if (inet_pton(AF_INET, m_options.address.c_str(), &addr) != 1 ||
        ((ntohl(addr.s_addr) >> 24) != 127 && !m_options.inPrivateNamespace)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = "relay address must be an IPv4 loopback address: " + m_options.address;
        return false;
    }
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = std::string("socket: ") + strerror(errno);
        return false;
    }
    // 4 MiB buffers give room for a burst from a test while the worker catches up. A failure to
    // set them is ignored.
    int big = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(m_options.port);
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error = "bind " + m_options.address + ":" + std::to_string(m_options.port) + ": " + strerror(errno);
        close(m_fd);
        m_fd = -1;
        return false;
    }
    socklen_t sl = sizeof sa;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    m_boundPort = ntohs(sa.sin_port);
    if (pipe2(m_wakeFd, O_CLOEXEC) != 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    // Set before the thread starts, so run()'s loop condition sees true from its first pass.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void TestRelay::stop()
{
    // The exchange lets only the first call after start tear down. A later call, such as the
    // destructor's after an explicit stop(), does nothing.
    if (!m_running.exchange(false))
        return;
    stopSocketWorker(m_thread, m_fd, m_wakeFd);
}

void TestRelay::run()
{
    // 65536 bytes holds any UDP datagram, so none is cut short.
    std::vector<uint8_t> buf(65536);
    while (m_running.load()) {
        const int events = waitForSocket(m_fd, m_wakeFd[0]);
        if (events < 0)
            break;
        if (!(events & POLLIN))
            continue;
        // After each wake-up it drains every queued datagram without blocking. The first recvfrom
        // error, EAGAIN once the queue is empty, sends it back to poll.
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0)
                break;
            handleDatagram(buf.data(), size_t(n), from.sin_addr.s_addr, ntohs(from.sin_port));
        }
    }
}

// Called only from handleDatagram, with m_mutex held.
void TestRelay::reject(const std::string &reason)
{
    m_stats.rejected++;
    m_stats.lastRejection = reason;
}

// A 32-bit FNV-1a hash over 13 bytes: each address and port in reversed byte order, then the
// protocol. Unlike connIdFor it includes the protocol, so a UDP flow and a TCP flow on the same
// addresses and ports get different IDs.
uint32_t consoleConnIdFor(const uint8_t srcAddr[4], const uint8_t srcPort[2], const uint8_t dstAddr[4],
                          const uint8_t dstPort[2], uint8_t proto)
{
    const uint8_t bytes[13] = {srcAddr[3], srcAddr[2], srcAddr[1], srcAddr[0], srcPort[1],
                               srcPort[0], dstAddr[3], dstAddr[2], dstAddr[1], dstAddr[0],
                               dstPort[1], dstPort[0], proto};
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x01000193u;
    return h;
}

// Tests a client datagram against the wire format and writes the first rule it breaks to reason.
// Console rules require flags 0 and a 16-byte header. Other datagrams must carry flags 8 for data,
// or be the exact keepalive with flags 4. After that, the header, the inner IPv4 packet and its
// UDP or TCP segment must agree, and the ConnID must be the hash of the inner flow.
bool TestRelay::checkClientDatagram(const uint8_t *d, size_t len, std::string *reason, bool consoleOnly)
{
    auto fail = [reason](const char *why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (len < 16)
        return fail("datagram shorter than 16 bytes");
    if ((d[0] >> 4) != 1)
        return fail("version is not 1");
    const uint8_t flags = d[0] & 0x0F;
    // With consoleOnly set, a datagram that has flags is still judged as console, and so it is
    // rejected.
    const bool consoleClient = consoleOnly || flags == 0;
    if (consoleClient) {
        if (flags != 0)
            return fail("console datagram with flags set");
        if (be16(d + 8) != 16)
            return fail("console header length is not 16");
    } else if (flags == 0x04) {
        // A keepalive must equal this fixed 16-byte pattern exactly; any other length fails too.
        static const uint8_t keepalive[16] = {0x14, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0};
        if (len != 16 || memcmp(d, keepalive, 16) != 0)
            return fail("malformed keepalive");
        return true;
    }
    if (!consoleClient && flags != 0x08)
        return fail("flags are neither data nor keepalive");
    const uint8_t proto = d[1];
    if (proto != 17 && proto != 6)
        return fail("protocol byte is not 17 or 6");
    const uint16_t hlen = be16(d + 8);
    if (hlen != 16 && hlen != 40)
        return fail("header length is not 16 or 40");
    // len is at least 16 here, so this only catches a 40-byte header on a shorter datagram.
    if (hlen > len)
        return fail("header length beyond the datagram");
    if (be16(d + 10) != 0)
        return fail("reserved field not zero");
    // Sequence 0 is not a valid number: PeerState::receive ignores it, and reply() uses 0 for
    // "nothing received".
    if (hlen == 40 && be32(d + 16) == 0)
        return fail("acknowledging header without a sequence number");
    const uint8_t *ip = d + hlen;
    const size_t ilen = len - hlen;
    if (ilen < 20)
        return fail("inner packet shorter than an IPv4 header");
    if ((ip[0] >> 4) != 4)
        return fail("inner packet is not IPv4");
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    if (ihl < 20 || ihl > ilen)
        return fail("inner IPv4 header length invalid");
    // The total length must equal exactly the bytes after the tunnel header, so padded or
    // truncated packets fail. ihl <= ilen was checked first.
    if (be16(ip + 2) != ilen)
        return fail("inner total length differs from the carried bytes");
    if (ip[9] != proto)
        return fail("inner protocol differs from the header's");
    if (ipv4HeaderChecksum(ip, ihl) != 0)
        return fail("inner IPv4 header checksum wrong");
    if (memcmp(ip + 16, d + 12, 4) != 0)
        return fail("destination address field differs from the inner packet");
    const uint8_t *tp = ip + ihl;
    const size_t tlen = ilen - ihl;
    if (proto == 17) {
        if (tlen < 8)
            return fail("inner UDP header truncated");
        if (be16(tp + 4) != tlen)
            return fail("inner UDP length differs from the carried bytes");
        // A zero UDP checksum means the sender computed none, so only nonzero ones are verified.
        // TCP checksums are always verified.
        if (be16(tp + 6) != 0) {
            if (!transportChecksumOk(ip, 17, tp, tlen))
                return fail("inner UDP checksum wrong");
        }
    } else {
        if (tlen < 20)
            return fail("inner TCP header truncated");
        const size_t doff = size_t(tp[12] >> 4) * 4;
        if (doff < 20 || doff > tlen)
            return fail("inner TCP data offset invalid");
        if (!transportChecksumOk(ip, 6, tp, tlen))
            return fail("inner TCP checksum wrong");
    }
    // This comes after the transport length checks, so tp + 2 lies inside the packet.
    if (memcmp(tp + 2, d + 2, 2) != 0)
        return fail("destination port field differs from the inner packet");
    const uint32_t expectedId = consoleClient ? consoleConnIdFor(ip + 12, tp, ip + 16, tp + 2, proto)
                                              : connIdFor(ip + 12, tp, ip + 16, tp + 2);
    if (expectedId != be32(d + 4))
        return fail("ConnID does not match the inner flow");
    return true;
}

// The address is shifted above the 16-bit port, so the 48 bits never overlap in the key. Zeroed
// state is created on the first sight of a peer and lives until the relay is destroyed.
TestRelay::PeerState &TestRelay::peer(uint32_t addr, uint16_t port)
{
    const uint64_t key = (uint64_t(addr) << 16) | port;
    auto it = m_peers.find(key);
    if (it == m_peers.end())
        it = m_peers.emplace(key, new PeerState).first;
    return *it->second;
}

// Runs on the worker. The copy dg owns its bytes after run() reuses its buffer, which the log and
// a held datagram need. Every datagram, valid or not, is counted and logged (the last 4096 are
// kept) before the check. Keepalives stop here once counted.
void TestRelay::handleDatagram(const uint8_t *data, size_t len, uint32_t fromAddr, uint16_t fromPort)
{
    std::vector<uint8_t> dg(data, data + len);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stats.datagrams++;
    m_stats.bytes += len;
    if (m_log.size() >= 4096)
        m_log.pop_front();
    m_log.push_back(dg);
    std::string why;
    if (!checkClientDatagram(data, len, &why, m_options.consoleClient)) {
        reject(why);
        return;
    }
    if ((data[0] & 0x0F) == 0x04) {
        m_stats.keepalives++;
        return;
    }
    m_stats.accepted++;
    const bool seqd = be16(data + 8) == 40;
    if (seqd)
        m_stats.withAckHeader++;
    // Only 40-byte datagrams go to the policy, and with no policy set they are delivered. Drop
    // records the sequence and discards the datagram. Hold sets one datagram aside until the next
    // one is processed. A second Hold while one is waiting is processed at once.
    if (m_options.ackMode && seqd) {
        const uint32_t seq = be32(data + 16);
        const AckAction action = m_ackPolicy ? m_ackPolicy(seq) : AckAction::Deliver;
        if (action == AckAction::Drop) {
            m_stats.dropped++;
            m_dropped.insert(seq);
            return;
        }
        if (action == AckAction::Hold && !m_hasHeld) {
            m_held = dg;
            m_heldAddr = fromAddr;
            m_heldPort = fromPort;
            m_hasHeld = true;
            return;
        }
    }
    processData(dg, fromAddr, fromPort);
    // The held datagram is processed after the current one, so its sequence reaches PeerState as
    // an older value. Holding 3 and then delivering 4 makes 4 the highest, and 3 then sets bit 0.
    if (m_hasHeld) {
        m_hasHeld = false;
        std::vector<uint8_t> held;
        held.swap(m_held);
        processData(held, m_heldAddr, m_heldPort);
    }
}

// Relies on checkClientDatagram having passed, so every header and inner offset below is in range.
// The flow entry for the ConnID is created on first use and then overwritten on each datagram with
// the latest client address and port, so replies follow a client that changes port.
void TestRelay::processData(const std::vector<uint8_t> &dg, uint32_t fromAddr, uint16_t fromPort)
{
    const uint8_t *d = dg.data();
    const uint16_t hlen = be16(d + 8);
    if (hlen == 40) {
        const uint32_t seq = be32(d + 16);
        m_received.insert(seq);
        peer(fromAddr, fromPort).receive(seq);
    }
    const uint8_t proto = d[1];
    const uint8_t *ip = d + hlen;
    const size_t ilen = dg.size() - hlen;
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    const uint8_t *tp = ip + ihl;
    const uint32_t connId = be32(d + 4);

    RelayFlow &f = m_flows[connId];
    f.connId = connId;
    f.console = isConsoleDatagram(d, dg.size());
    f.proto = proto;
    memcpy(f.srcAddr, ip + 12, 4);
    memcpy(f.dstAddr, ip + 16, 4);
    f.srcPort = be16(tp);
    f.dstPort = be16(tp + 2);
    f.clientAddr = fromAddr;
    f.clientPort = fromPort;
    f.datagrams++;

    std::vector<uint8_t> out;
    bool answer = false;
    if (proto == 17) {
        // The payload is the bytes after the 8-byte UDP header, up to the end of the inner packet.
        const std::vector<uint8_t> payload(tp + 8, ip + ilen);
        // Port 53 is answered from m_dns, and ports in silentPorts get no answer. Other ports go
        // to m_udpResponder if one is set; otherwise the payload is echoed back.
        if (f.dstPort == 53) {
            m_stats.dnsQueries++;
            answer = buildDnsReply(payload.data(), payload.size(), &out);
        } else if (!m_options.silentPorts.count(f.dstPort)) {
            if (m_udpResponder) {
                // The responder and the forwarder run with m_mutex held, so they must not call
                // TestRelay methods that take it. They get a const snapshot of the flow.
                const RelayFlow copy = f;
                answer = m_udpResponder(copy, payload, &out);
            } else {
                out = payload;
                answer = true;
            }
        }
    } else {
        m_stats.tcpSegments++;
        if (m_tcpForwarder) {
            const RelayFlow copy = f;
            m_tcpForwarder(copy, ip, ilen);
        } else {
            buildTcpReply(ip, ilen, &out);
            answer = !out.empty();
        }
    }
    // Console flows get their answer wrapped by replyToConsole. Other flows get a datagram
    // carrying the client's own destination port and address. If there is nothing to answer,
    // ackOnlyForSilent still sends a protocol-0 reply with no payload, so the client's sequence is
    // acknowledged.
    if (answer && f.console) {
        replyToConsole(f, out.data(), out.size());
    } else if (answer) {
        reply(fromAddr, fromPort, proto, d + 2, connId, d + 12, out.data(), out.size());
    } else if (m_options.ackMode && m_options.ackOnlyForSilent && !f.console) {
        reply(fromAddr, fromPort, 0, d + 2, connId, d + 12, nullptr, 0);
    }
}

// For UDP, unless consoleForm is UdpPayload, the payload is wrapped in a new IPv4/UDP packet whose
// addresses and ports are swapped relative to the flow, with TTL 64 and both checksums filled in.
// A 10-byte payload gives 38 bytes: 20 IP + 8 UDP + 10. TCP and UdpPayload pass the bytes through
// unchanged.
void TestRelay::replyToConsole(const RelayFlow &flow, const uint8_t *payload, size_t len)
{
    std::vector<uint8_t> packet;
    if (flow.proto == 17 && m_options.consoleForm != ConsoleForm::UdpPayload) {
        // The game server's datagram as it would reach the console.
        packet.assign(28 + len, 0);
        uint8_t *p = packet.data();
        p[0] = 0x45;
        put16(p + 2, uint16_t(packet.size()));
        p[8] = 64;
        p[9] = 17;
        memcpy(p + 12, flow.dstAddr, 4);
        memcpy(p + 16, flow.srcAddr, 4);
        // The IP checksum is taken while its own field is still zero. The UDP checksum comes last,
        // after the ports and the length are in place.
        put16(p + 10, ipv4HeaderChecksum(p, 20));
        put16(p + 20, flow.dstPort);
        put16(p + 22, flow.srcPort);
        put16(p + 24, uint16_t(8 + len));
        if (len)
            memcpy(p + 28, payload, len);
        put16(p + 26, transportChecksum(p + 12, p + 16, 17, p + 20, 8 + len));
    } else {
        packet.assign(payload, payload + len);
    }
    // EthIpv4 prepends the fixed 14-byte frame header kEthernet to whichever packet was built
    // above.
    if (m_options.consoleForm == ConsoleForm::EthIpv4) {
        static const uint8_t kEthernet[14] = {0x02, 0, 0, 0, 0, 0x09, 0x02, 0, 0, 0, 0, 0x0A, 0x08, 0x00};
        packet.insert(packet.begin(), kEthernet, kEthernet + sizeof kEthernet);
    }
    uint8_t port[2];
    put16(port, flow.dstPort);
    // The reply names the flow's destination port and address, so the client can match it to the
    // flow it opened.
    reply(flow.clientAddr, flow.clientPort, flow.proto, port, flow.connId, flow.dstAddr, packet.data(),
          packet.size(), true);
}

// Builds a datagram from the relay to a client. In ack mode the 40-byte header holds this peer's
// next reply sequence at offset 16, the highest client sequence at 20 (0 if none), and the four
// bitmap words at 24 to 39. For example, after client sequences 5 and 7, highest is 7 and bit 1 is
// set for 5.
void TestRelay::reply(uint32_t toAddr, uint16_t toPort, uint8_t proto, const uint8_t dstPort[2],
                      uint32_t connId, const uint8_t dstAddr[4], const uint8_t *payload, size_t len,
                      bool console)
{
    // The console engine reads a 16-byte header only, whatever the mode.
    const bool ack = m_options.ackMode && !console;
    const size_t hlen = ack ? 40 : 16;
    std::vector<uint8_t> dg(hlen + len, 0);
    // Version 1 sits in the high nibble and the flags in the low one: 8 as in client data, or 0
    // for the console form.
    dg[0] = console ? 0x10 : 0x18;
    dg[1] = proto;
    memcpy(&dg[2], dstPort, 2);
    put32(&dg[4], connId);
    put16(&dg[8], uint16_t(hlen));
    memcpy(&dg[12], dstAddr, 4);
    if (ack) {
        PeerState &p = peer(toAddr, toPort);
        // The post-increment gives each reply to this peer a fresh number, starting at 1.
        put32(&dg[16], p.nextSeq++);
        put32(&dg[20], p.hasReceived ? p.highest : 0);
        for (int i = 0; i < 4; ++i)
            put32(&dg[24 + 4 * i], p.bitmap[i]);
    }
    if (len)
        memcpy(&dg[hlen], payload, len);
    // Protocol 0 marks a reply that only acknowledges and carries no payload.
    if (proto == 0)
        m_stats.ackOnly++;
    sendDatagram(toAddr, toPort, dg);
}

// toAddr is in network order, as recvfrom delivered it. A reply counts only when sendto wrote the
// whole datagram; a failure is otherwise silent.
void TestRelay::sendDatagram(uint32_t toAddr, uint16_t toPort, const std::vector<uint8_t> &dg)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = toAddr;
    to.sin_port = htons(toPort);
    if (sendto(m_fd, dg.data(), dg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
        ssize_t(dg.size())) {
        m_stats.replies++;
        m_stats.replyBytes += dg.size();
    }
}

// Returns false, so no reply is sent, for a packet under 12 bytes, a response, a query with no
// question, or a malformed name. The reply copies the header and the first question, sets QR and
// RA, and keeps RD. Names that are unknown or marked nxdomain get NXDOMAIN with no answers.
bool TestRelay::buildDnsReply(const uint8_t *q, size_t len, std::vector<uint8_t> *out)
{
    if (len < 12 || (q[2] & 0x80) || be16(q + 4) < 1)
        return false;
    // Question name: plain labels only (a client's query is never compressed).
    std::string name;
    size_t pos = 12;
    for (;;) {
        if (pos >= len)
            return false;
        const uint8_t l = q[pos++];
        if (l == 0)
            break;
        // Limiting l to under 64 also rejects compression pointers, whose first byte is 0xC0 or
        // more.
        if (l >= 64 || pos + l > len)
            return false;
        if (!name.empty())
            name += '.';
        // The name is lowercased before the lookup, so setDnsAnswer keys only match if they are
        // written in lowercase.
        for (size_t i = 0; i < l; ++i)
            name += char(tolower(q[pos + i]));
        pos += l;
    }
    if (pos + 4 > len)
        return false;
    // The question ends after QTYPE and QCLASS, which take 2 bytes each.
    const size_t questionEnd = pos + 4;
    const uint16_t qtype = be16(q + pos);

    DnsAnswer answer;
    auto it = m_dns.find(name);
    const bool known = it != m_dns.end() && !it->second.nxdomain;
    if (known)
        answer = it->second;

    out->assign(q, q + questionEnd);
    (*out)[2] = uint8_t(0x80 | (q[2] & 0x01));   // response, keep RD
    (*out)[3] = uint8_t(0x80 | (known ? 0 : 3)); // RA, NOERROR / NXDOMAIN
    // The reply claims one question even if the query claimed more, because only the first one was
    // copied.
    put16(&(*out)[4], 1);
    put16(&(*out)[6], 0);
    put16(&(*out)[8], 0);
    put16(&(*out)[10], 0);
    if (!known)
        return true;
    uint16_t count = 0;
    std::string owner = name;
    bool ownerIsQuestion = true;
    // The first record's owner is the question name, written as a pointer to offset 12 where that
    // name starts. After each CNAME, the next owner is its target, written out in full.
    auto appendOwner = [&]() {
        if (ownerIsQuestion) {
            out->push_back(0xC0);
            out->push_back(0x0C);
        } else {
            appendName(out, owner);
        }
    };
    for (const std::string &target : answer.cnames) {
        appendOwner();
        std::vector<uint8_t> rdata;
        appendName(&rdata, target);
        // Fixed part: type 5 (CNAME), class IN, TTL 60 seconds, then the rdata length in
        // big-endian.
        const uint8_t fixed[10] = {
            0, 5, 0, 1, 0, 0, 0, 60, uint8_t(rdata.size() >> 8), uint8_t(rdata.size())};
        out->insert(out->end(), fixed, fixed + 10);
        out->insert(out->end(), rdata.begin(), rdata.end());
        owner = target;
        ownerIsQuestion = false;
        ++count;
    }
    // A records are written only for qtype A (1) or ANY (255); other types get the CNAME chain
    // alone. Strings that do not parse as IPv4 are skipped, so count covers only the records
    // actually written.
    if (qtype == 1 || qtype == 255) {
        for (const std::string &a : answer.addresses) {
            in_addr ia{};
            if (inet_pton(AF_INET, a.c_str(), &ia) != 1)
                continue;
            appendOwner();
            const uint8_t fixed[10] = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            out->insert(out->end(), fixed, fixed + 10);
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&ia.s_addr);
            out->insert(out->end(), b, b + 4);
            ++count;
        }
    }
    put16(&(*out)[6], count);
    return true;
}

// Acts as a TCP peer that keeps no per-connection state. A SYN gets a SYN-ACK numbered from
// m_tcpSeq. Data is echoed back with PSH+ACK, sent at the client's own ack number, and a FIN is
// answered with FIN+ACK. A bare ACK or any RST gets nothing.
void TestRelay::buildTcpReply(const uint8_t *ip, size_t len, std::vector<uint8_t> *out)
{
    out->clear();
    const size_t ihl = size_t(ip[0] & 0x0F) * 4;
    const uint8_t *tp = ip + ihl;
    const size_t doff = size_t(tp[12] >> 4) * 4;
    // Relies on checkClientDatagram having ensured doff <= the segment length, so this cannot
    // underflow.
    const size_t dataLen = len - ihl - doff;
    const uint8_t flags = tp[13];
    const bool syn = flags & 0x02, fin = flags & 0x01, rst = flags & 0x04;
    if (rst || (!syn && !fin && dataLen == 0))
        return; // nothing to answer to a bare ACK or a reset
    const uint32_t theirSeq = be32(tp + 4);
    const uint32_t theirAck = be32(tp + 8);
    uint8_t outFlags = 0x10; // ACK
    uint32_t seq = theirAck;
    if (syn) {
        outFlags |= 0x02;
        seq = m_tcpSeq;
        // Each SYN moves the next initial sequence by 0x01000000, so separate connections start
        // far apart.
        m_tcpSeq += 0x01000000;
    }
    if (fin)
        outFlags |= 0x01;
    if (dataLen)
        outFlags |= 0x08;
    // SYN and FIN each use one sequence number. A SYN with seq 1000 gets ack 1001, and 5 data
    // bytes at seq 1000 get ack 1005.
    const uint32_t ack = theirSeq + uint32_t(dataLen) + (syn ? 1 : 0) + (fin ? 1 : 0);
    // Data that arrives on a SYN is acknowledged but not echoed.
    const size_t echo = syn ? 0 : dataLen;
    const size_t total = 40 + echo;
    out->assign(total, 0);
    uint8_t *o = out->data();
    o[0] = 0x45;
    put16(o + 2, uint16_t(total));
    // A fixed IP identification and the don't-fragment bit. Neither header has options, hence 0x45
    // and 0x50, and the window is the largest one unscaled.
    put16(o + 4, 0x1234);
    put16(o + 6, 0x4000);
    o[8] = 64;
    o[9] = 6;
    memcpy(o + 12, ip + 16, 4);
    memcpy(o + 16, ip + 12, 4);
    uint8_t *t = o + 20;
    memcpy(t, tp + 2, 2);
    memcpy(t + 2, tp, 2);
    put32(t + 4, seq);
    put32(t + 8, ack);
    t[12] = 0x50;
    t[13] = outFlags;
    put16(t + 14, 65535);
    if (echo)
        memcpy(t + 20, tp + doff, echo);
    // The TCP checksum is computed over the zeroed checksum field, and the IP checksum last, over
    // the finished header.
    put16(t + 16, transportChecksum(o + 12, o + 16, 6, t, 20 + echo));
    put16(o + 10, ipv4HeaderChecksum(o, 20));
}

void TestRelay::setDnsAnswer(const std::string &name, const DnsAnswer &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dns[name] = answer;
}

void TestRelay::setUdpResponder(UdpResponder responder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_udpResponder = std::move(responder);
}

void TestRelay::setAckPolicy(AckPolicy policy)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackPolicy = std::move(policy);
}

TestRelay::AckPolicy TestRelay::dropEvery(uint32_t n)
{
    // Drops the multiples of n, so n = 3 drops 3, 6, 9 and so on. n = 0 drops nothing instead of
    // dividing by zero.
    return [n](uint32_t seq) { return n && seq % n == 0 ? AckAction::Drop : AckAction::Deliver; };
}

TestRelay::AckPolicy TestRelay::script(std::set<uint32_t> drop, std::set<uint32_t> hold)
{
    // The sets are captured by value. A sequence in both sets is dropped, because drop is tested
    // first.
    return [drop, hold](uint32_t seq) {
        if (drop.count(seq))
            return AckAction::Drop;
        if (hold.count(seq))
            return AckAction::Hold;
        return AckAction::Deliver;
    };
}

// The caller must hold m_mutex. This fails for an unknown ConnID or once stop() has closed the
// socket, and it works from a copy of the flow.
bool TestRelay::replyToFlow(uint32_t connId, uint8_t proto, const uint8_t *payload, size_t len)
{
    auto it = m_flows.find(connId);
    if (it == m_flows.end() || m_fd < 0)
        return false;
    const RelayFlow f = it->second;
    if (f.console) {
        if (proto == 0)
            return false; // no acknowledgements in the console's protocol
        replyToConsole(f, payload, len);
        return true;
    }
    uint8_t port[2];
    put16(port, f.dstPort);
    reply(f.clientAddr, f.clientPort, proto, port, connId, f.dstAddr, payload, len);
    return true;
}

void TestRelay::setConsoleForm(ConsoleForm form)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options.consoleForm = form;
}

bool TestRelay::sendUdpToFlow(uint32_t connId, const std::vector<uint8_t> &payload)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_flows.find(connId);
    if (it == m_flows.end() || it->second.proto != 17)
        return false;
    return replyToFlow(connId, 17, payload.data(), payload.size());
}

bool TestRelay::sendAckOnly(uint32_t connId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool ack = m_options.ackMode;
    // The caller's ackMode is restored straight after. m_mutex is held throughout, so the worker
    // never sees the temporary value.
    m_options.ackMode = true; // acknowledgement-only datagrams always carry the extension
    const bool sent = replyToFlow(connId, 0, nullptr, 0);
    m_options.ackMode = ack;
    return sent;
}

void TestRelay::setTcpForwarder(TcpForwarder forwarder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tcpForwarder = std::move(forwarder);
}

// Finds the flow a TCP packet from the far side belongs to by hashing its tuple reversed. A PC
// flow is used when consoleClient is off and one is known; otherwise the console ID must name a
// known console TCP flow. The hashes need no shared state, so they are computed before locking.
bool TestRelay::carryTcpToClient(const uint8_t *packet, size_t len)
{
    // 40 bytes is the smallest IPv4 header plus the smallest TCP header.
    if (!packet || len < 40 || (packet[0] >> 4) != 4 || packet[9] != 6)
        return false;
    const size_t ihl = size_t(packet[0] & 0x0F) * 4;
    if (ihl < 20 || ihl + 4 > len)
        return false;
    const uint8_t *tp = packet + ihl;
    // The flow the client opened: its source is this packet's destination.
    // (The console gateway names its flows its own way.)
    const uint32_t pcId = connIdFor(packet + 16, tp + 2, packet + 12, tp);
    const uint32_t consoleId = consoleConnIdFor(packet + 16, tp + 2, packet + 12, tp, 6);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto known = [this](uint32_t id, bool console) {
        auto it = m_flows.find(id);
        return it != m_flows.end() && it->second.console == console && it->second.proto == 6;
    };
    const uint32_t connId = !m_options.consoleClient && known(pcId, false) ? pcId : consoleId;
    if (!known(connId, connId == consoleId))
        return false;
    return replyToFlow(connId, 6, packet, len);
}

// Sends the bytes exactly as given, with no framing or acknowledgement fields. clientAddr is in
// network order, and a full send counts as a reply.
bool TestRelay::sendRaw(uint32_t clientAddr, uint16_t clientPort, const std::vector<uint8_t> &datagram)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return false;
    sendDatagram(clientAddr, clientPort, datagram);
    return true;
}

RelayStats TestRelay::stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

std::vector<RelayFlow> TestRelay::flows() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RelayFlow> v;
    for (const auto &f : m_flows)
        v.push_back(f.second);
    return v;
}

bool TestRelay::flow(uint32_t connId, RelayFlow *out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_flows.find(connId);
    if (it == m_flows.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

std::set<uint32_t> TestRelay::receivedSequences() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::set<uint32_t> TestRelay::droppedSequences() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

uint32_t TestRelay::highestReceived() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Covers every peer's sequences together, not just one PeerState, and gives 0 when none have
    // arrived.
    return m_received.empty() ? 0 : *m_received.rbegin();
}

std::vector<std::vector<uint8_t>> TestRelay::lastDatagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Gives up to the last 4096 datagrams, oldest first, including rejected ones and keepalives.
    return std::vector<std::vector<uint8_t>>(m_log.begin(), m_log.end());
}

bool TestRelay::waitFor(const std::function<bool(const RelayStats &)> &pred, int timeoutMs) const
{
    // Polls a fresh stats() snapshot every 2 ms. pred is checked at least once, even with a zero
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred(stats()))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// ---- WireTap ----

WireTap::~WireTap()
{
    stop();
}

// On a raw IPPROTO_UDP socket each received packet arrives with its IPv4 header. A failed filter
// attach is ignored, and run() still filters.
bool WireTap::start(uint16_t sourcePort, Sink sink, std::string *error)
{
    m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_fd < 0) {
        if (error)
            *error = std::string("raw socket: ") + strerror(errno);
        return false;
    }
    int big = 4 << 20;
    setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Only the relay's datagrams wake the tap: the kernel keeps the rest of
    // the loopback's UDP (a benchmark's own echo traffic, say) from it. The
    // check in run() stays for what was queued before the filter.
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0), // X = IPv4 header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),  // A = UDP source port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sourcePort, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // The instruction count is taken from the array, so it stays right if instructions are added
    // or removed.
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    if (pipe2(m_wakeFd, O_CLOEXEC) != 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    m_port = sourcePort;
    m_sink = std::move(sink);
    m_thread = std::thread([this] { run(); });
    return true;
}

void WireTap::stop()
{
    // m_fd < 0 means the tap never started or has already stopped, since stopSocketWorker sets it
    // to -1.
    if (m_fd < 0)
        return;
    stopSocketWorker(m_thread, m_fd, m_wakeFd);
}

void WireTap::run()
{
    std::vector<uint8_t> buf(65536);
    // Ends when the wake pipe is written or poll fails. Each wake-up drains the socket without
    // blocking.
    while (waitForSocket(m_fd, m_wakeFd[0]) >= 0) {
        for (;;) {
            const ssize_t n = recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            const size_t len = size_t(n);
            // 28 is the smallest IPv4 header plus a UDP header, and the ihl check keeps the UDP
            // header in range.
            if (len < 28 || (buf[0] >> 4) != 4)
                continue;
            const size_t ihl = size_t(buf[0] & 0x0F) * 4;
            if (ihl < 20 || ihl + 8 > len || buf[9] != 17)
                continue;
            // Reads the source port from the start of the UDP header, the same field the filter
            // tests.
            if (be16(&buf[ihl]) != m_port)
                continue;
            m_delivered++;
            // The sink runs on the tap's worker with the whole IPv4 packet. buf is reused for the
            // next packet, so the sink must copy anything it keeps.
            m_sink(buf.data(), len);
        }
    }
}

} // namespace testrelay
