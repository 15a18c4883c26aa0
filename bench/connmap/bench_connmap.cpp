// Cost of one clean-up of the tunnel engine's connection map, which runs in
// the capture loop (nothing reads the capture's queue meanwhile), next to a
// plain read of both tables' memory.
//
//   ReadTables      sums one word of every 32-byte slot of two 2 MB tables:
//                   what any walk over every slot costs at least
//   Expire/N        tunnel_connection_expire with N flows stored, all still
//                   fresh (nothing freed, nothing moved: a clean-up's usual
//                   case in the middle of a session)
//   StoreKnown      tunnel_connection_store of a flow that is stored already,
//                   in a map of 4096 flows: a tunneled packet's usual case
//   StoreIntoFull   tunnel_connection_store of new flows into a map whose
//                   65536 sources are all live, a packet each, the clock one
//                   millisecond on per packet (1,000 new flows a second):
//                   every store is refused

#include "engine/tunnel/tunnel_connmap.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <vector>

namespace {

void BM_ReadTables(benchmark::State &state)
{
    std::vector<uint64_t> tables(2 * TUNNEL_CONNMAP_SLOTS * 4, 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < tables.size(); i += 4)
            sum += tables[i];
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Expire(benchmark::State &state)
{
    tunnel_connection_reset();
    const uint32_t flows = uint32_t(state.range(0));
    const uint32_t server = inet_addr("198.51.100.7");
    for (uint32_t i = 0; i < flows; ++i)
        tunnel_connection_store(htonl(0x0A000000u + i * 7919u), htons(uint16_t(1024 + i % 60000)), server,
                                htons(3074), 0x9E3779B9u * (i + 1), 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(tunnel_connection_expire(2000, TUNNEL_CONN_IDLE_MS));
    tunnel_connection_reset();
}

// Sources whose first two bytes run through all 65536 values each get their
// own home slot, so filling the map costs little.
void fillDistinctSources(uint32_t flows, uint64_t now)
{
    const uint32_t server = inet_addr("198.51.100.7");
    for (uint32_t i = 0; i < flows; ++i)
        tunnel_connection_store(i | 0x09090000u, htons(40000), server, htons(3074), 0x9E3779B9u * (i + 1),
                                now);
}

void BM_StoreKnown(benchmark::State &state)
{
    tunnel_connection_reset();
    fillDistinctSources(4096, 1000);
    const uint32_t server = inet_addr("198.51.100.7");
    uint64_t now = 1000;
    uint32_t i = 0;
    for (auto _ : state) {
        i = (i + 1) & 4095;
        benchmark::DoNotOptimize(tunnel_connection_store(i | 0x09090000u, htons(40000), server, htons(3074),
                                                         0x9E3779B9u * (i + 1), now));
        now += (i & 63) == 0;
    }
    tunnel_connection_reset();
}

void BM_StoreIntoFull(benchmark::State &state)
{
    tunnel_connection_reset();
    fillDistinctSources(TUNNEL_CONNMAP_SLOTS, 1000);
    const uint32_t server = inet_addr("198.51.100.7");
    uint64_t now = 1000;
    uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(
            tunnel_connection_store(htonl(0xC6336400u + i), htons(50000), server, htons(3074), i, now));
        ++now;
    }
    tunnel_connection_reset();
}

} // namespace

BENCHMARK(BM_ReadTables);
BENCHMARK(BM_StoreKnown);
BENCHMARK(BM_StoreIntoFull);
BENCHMARK(BM_Expire)->Arg(0)->Arg(16)->Arg(256)->Arg(4096)->Arg(60000);

BENCHMARK_MAIN();
