// The test relay's way to a real TCP server and back, set up in the relay's
// network namespace (see NetnsPeer.h): the relay hands each inner packet to
// the server's stack through a raw socket; the server's own packets come
// from a source (a TUN device the client's subnet is routed to, or a
// descriptor of the test's own, such as a netfilter queue) and a thread
// carries them back through the relay unchanged.
#pragma once

#include "support/NetnsPeer.h"
#include "support/testrelay/TestRelay.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace netnspeer {

class RelayTcpReturn
{
public:
    struct Options
    {
        // A TUN device to open and read the server's packets from; or, when
        // empty, the caller's own descriptor and what reads it when it is
        // ready (carrying through carry()).
        std::string tun;
        int source = -1;
        std::function<void()> drain;
        // A shell command run once the source is open (routes, a rule), and
        // the one that undoes it on stop (none when empty).
        std::string setup;
        std::string undo;
        // What start() reports when the source or the raw socket failed.
        std::string failure = "packet source or raw socket in the relay namespace";
    };

    ~RelayTcpReturn() { stop(); }

    // Called in the relay namespace.
    bool start(testrelay::TestRelay *relay, Options options, std::string *why)
    {
        m_relay = relay;
        m_options = std::move(options);
        int source = m_options.source;
        if (!m_options.tun.empty()) {
            m_tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq ifr{};
            ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
            strncpy(ifr.ifr_name, m_options.tun.c_str(), sizeof ifr.ifr_name - 1);
            source = m_tun >= 0 && ioctl(m_tun, TUNSETIFF, &ifr) == 0 ? m_tun : -1;
        }
        m_raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (source < 0 || m_raw < 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
            *why = m_options.failure;
            return false;
        }
        std::string out;
        if (!m_options.setup.empty() && !sh(m_options.setup, &out)) {
            *why = out;
            return false;
        }
        m_undo = m_options.undo;
        m_thread = std::thread([this, source] { run(source); });
        const int raw = m_raw;
        relay->setTcpForwarder([raw](const testrelay::RelayFlow &, const uint8_t *p, size_t len) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            memcpy(&to.sin_addr, p + 16, 4);
            sendto(raw, p, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        });
        return true;
    }

    // Called in the relay namespace.
    void stop()
    {
        if (m_relay)
            m_relay->setTcpForwarder(nullptr);
        m_relay = nullptr;
        if (!m_undo.empty())
            sh(m_undo);
        m_undo.clear();
        if (m_thread.joinable()) {
            (void)!write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int *fd : {&m_tun, &m_raw, &m_wake[0], &m_wake[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    // Carries one of the server's packets back to the client; false when
    // stopped or the relay would not take it.
    bool carry(const uint8_t *packet, size_t len)
    {
        return m_relay && m_relay->carryTcpToClient(packet, len);
    }

private:
    void run(int source)
    {
        std::vector<uint8_t> buf(65536);
        for (;;) {
            pollfd fds[2] = {{source, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (m_tun < 0 && m_options.drain) {
                m_options.drain();
                continue;
            }
            const ssize_t n = read(source, buf.data(), buf.size());
            if (n > 0)
                carry(buf.data(), size_t(n));
        }
    }

    testrelay::TestRelay *m_relay = nullptr;
    Options m_options;
    std::string m_undo;
    int m_tun = -1;
    int m_raw = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace netnspeer
