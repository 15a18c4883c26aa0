/*
 * Host-network helpers for the console gateway. They select the wired adapter and its MAC through
 * the host adapter listing, and derive a TCP MSS clamp from the path MTU toward the relay. That
 * clamp is stored in shared state for later use.
 */
#include "engine/console/console_host.h"

#include "engine/common/engine_log.h"
#include "engine/console/console_state.h"

#include <arpa/inet.h>
#include <string.h>

int gateway_choose_adapter(const QuorlixAdapter *list, int count)
{
    // The console wire backend picks its adapter by the same rule.
    return quorlix_host_choose_adapter(list, count);
}

unsigned gateway_mss_clamp_for_mtu(unsigned long mtu, int ipv6)
{
    // Per-packet overhead depends on the outer family, and the result is held in [500, 1460]. For
    // example, MTU 1500 gives 1416 over IPv4 and 1396 over IPv6, while MTU 576 over IPv4 gives
    // 492, raised to 500.
    const unsigned long overhead = ipv6 ? 104 : 84;
    const unsigned long v = mtu > overhead ? mtu - overhead : 0;
    return unsigned(v < 500 ? 500 : v > 1460 ? 1460 : v);
}

int gateway_find_local_mac(uint8_t mac[6])
{
    memset(mac, 0, 6);
    QuorlixAdapter list[64];
    const int count = quorlix_host_adapters(list, 64);
    // A negative count means the listing failed, and the array holds 64 entries, so the count is
    // clamped to [0, 64].
    const int i = gateway_choose_adapter(list, count < 0 ? 0 : count > 64 ? 64 : count);
    if (i < 0)
        return 0;
    const QuorlixAdapter &a = list[i];
    memcpy(mac, a.mac, 6);
    // The name may fill its field without a terminator, so it is copied into a buffer one byte
    // longer and terminated.
    char name[sizeof a.name + 1];
    memcpy(name, a.name, sizeof a.name);
    name[sizeof a.name] = '\0';
    quorlix_log("[CONFIG] Using adapter: %s  MAC=%02X:%02X:%02X:%02X:%02X:%02X\n",
                name[0] ? name : "(unknown)", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 1;
}

void gateway_update_mss_clamp(const char *relay)
{
    GatewayState &s = gateway_state();
    in_addr v4;
    in6_addr v6;
    const bool isV4 = inet_pton(AF_INET, relay, &v4) == 1;
    // IPv6 parsing is tried only when the text is not IPv4.
    const bool isV6 = !isV4 && inet_pton(AF_INET6, relay, &v6) == 1;
    unsigned long mtu = 0, index = 0;
    // This needs a literal address, a successful lookup, a nonzero interface index and an MTU of
    // at least 576. Otherwise mss_clamp keeps its current value, which the fallback line logs.
    if ((isV4 || isV6) && quorlix_host_path_mtu(relay, &mtu, &index) && index != 0 && mtu >= 576) {
        const unsigned clamp = gateway_mss_clamp_for_mtu(mtu, isV6);
        s.mss_clamp.store(clamp);
        quorlix_log("[CONFIG] Outbound MTU to %s: %lu (ifIndex=%lu, outer=%s) -> MSS clamp=%u\n", relay, mtu,
                    index, isV6 ? "IPv6" : "IPv4", clamp);
        return;
    }
    quorlix_log("[CONFIG] Outbound MTU lookup failed for %s; using default MSS clamp=%u\n", relay,
                unsigned(s.mss_clamp.load()));
}
