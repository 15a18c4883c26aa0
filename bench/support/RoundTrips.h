#pragma once
// Round trips of 64-byte datagrams to the game server in the peer namespace
// (see tests/support/NetnsPeer.h), for the benchmarks between private network
// namespaces.

#include "support/NetnsPeer.h"

#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

// Round trips with `window` in flight: the rate, and the median latency
// (each trip's own when window is 1). Exits when an answer does not come.
inline void roundTrips(int fd, uint16_t port, int rounds, int window, double *rate, double *medianUs)
{
    using Clock = std::chrono::steady_clock;
    sockaddr_in dst = netnspeer::endpoint(netnspeer::kServer, port);
    std::vector<uint8_t> msg(64, 0xAB), buf(2048);
    std::vector<double> lat;
    lat.reserve(size_t(rounds));
    std::vector<Clock::time_point> sentAt;
    sentAt.resize(size_t(rounds));
    int sent = 0, got = 0;
    const auto t0 = Clock::now();
    while (got < rounds) {
        while (sent < rounds && sent - got < window) {
            sentAt[size_t(sent)] = Clock::now();
            sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
            ++sent;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) {
            fprintf(stderr, "round trip lost after %d answers (port %u)\n", got, unsigned(port));
            exit(1);
        }
        while (got < sent && recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
            lat.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sentAt[size_t(got)]).count());
            ++got;
        }
    }
    *rate = rounds / std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(lat.begin(), lat.end());
    *medianUs = lat[lat.size() / 2];
}
