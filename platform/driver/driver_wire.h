#pragma once
// The console driver on Linux: a backend behind the device seam of driver.h
// that plays the filter driver's part on a real Ethernet adapter.
//
// Console mode on (SET_CONSOLE_CONFIG with enabled 1) binds a raw packet
// socket to the adapter whose MAC the record carries in local_mac (when that
// is 0, the adapter the engine's own lookup picks, host_net.h), and then:
// - answers ARP requests for gateway_ip with the adapter's MAC, so the
//   console reaches its gateway without the address being on the host;
// - takes the IPv4 frames from the console subnet addressed to the adapter's
//   MAC: each fills console_mac (the latest one's) and console_detected;
//   those whose UDP or TCP destination or source port is in the record's
//   set (every one with tunnel_all_ports) go into the receive ring, a merged
//   TCP frame (GRO) as the console's own segments;
// - keeps those selected frames from the host's own stack with an nftables
//   table on the adapter's ingress, made by an nft session this handle owns:
//   the kernel removes the table when the session ends, which the handle's
//   close, the owner's exit or its kill -9 all bring about (an open also
//   removes tables whose owner process is gone);
// - sends the frames the engine writes into the U2C ring out of the adapter,
//   in order, each addressed to its destination's MAC and tagged as that
//   address's own frames came (the engine knows one MAC and one tag);
// - holds the adapter against other processes' gateways: a second one's
//   open fails with 170 (in use), and one where other programs hold what the
//   claim is made of (its packet fanout groups) with 183. Only a process
//   with cap_net_raw can take that claim, and it goes with its holder,
//   however that ends, or with an open that fails;
// - follows its adapter: when the device goes away (unplugged, or deleted)
//   console mode waits, and when an Ethernet adapter of that name is up
//   again it carries on there (socket, table and claim on the new device)
//   with the same record. When that watch fails, console mode stops, the
//   stop hook below is called and console mode does not start again on this
//   handle (995).
// It needs cap_net_raw and cap_net_admin; a process without them gets 5 at
// open, a host without an up Ethernet adapter 1167. Console mode's start
// fails with 126 without nft, 1627 when nft cannot make the table and 1231
// when the adapter's sockets cannot be had. Under the test runner it
// opens only in the namespace the runner made (nettool::allowed_here).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QUORLIX_DRVWIRE_ERR_ACCESS_DENIED = 5,
    QUORLIX_DRVWIRE_ERR_ADAPTER_IN_USE = 170, // "the requested resource is in use"
    QUORLIX_DRVWIRE_ERR_CLAIM_TAKEN = 183,    // another program holds the claim's groups ("already exists")
    QUORLIX_DRVWIRE_ERR_NO_ADAPTER = 1167,    // "the device is not connected"
    // Console mode could not start on the adapter, the driver being open:
    QUORLIX_DRVWIRE_ERR_NO_NFT = 126,          // nft is not installed ("module not found")
    QUORLIX_DRVWIRE_ERR_NFT_FAILED = 1627,     // nft did not make the table ("function failed")
    QUORLIX_DRVWIRE_ERR_ADAPTER_SOCKET = 1231, // the adapter's packet sockets ("not reachable")
    // Console mode stopped on its own: the watch of its adapter failed
    // ("the I/O operation has been aborted because of a thread exit").
    QUORLIX_DRVWIRE_ERR_WATCH_STOPPED = 995
};

// Installs the backend behind the seam (replacing any other).
void quorlix_drvwire_install(void);

// Called on a thread of the backend when console mode has stopped on its
// own while the handle stays open (the error is then
// quorlix_drvwire_last_error()), so that the owner ends its run: a gateway
// must not go on as if it carried the console. NULL: none.
void quorlix_drvwire_set_stop_hook(void (*hook)(void));

// The error of the latest open or console-mode start that failed (the
// adapter, its claim and sockets, nft and its table), or of console mode's
// stop on its own; 0 after an open or start that succeeded.
int quorlix_drvwire_last_error(void);

// 1 while console mode waits for its adapter to come back (see above), else 0.
int quorlix_drvwire_adapter_lost(void);

// One address of the console's subnet that console mode has seen on its
// adapter (the console among them): what the PC's neighbour table would
// hold for it, had the frames reached the host's stack.
typedef struct QuorlixWireNeighbour
{
    char device[16]; // the adapter's name
    uint32_t ipv4;   // network order
    uint8_t mac[6];
} QuorlixWireNeighbour;

// The addresses console mode has seen while it runs (at most cap); 0 when
// it does not run.
int quorlix_drvwire_neighbours(QuorlixWireNeighbour *out, int cap);

// The name of the adapter console mode runs on (or waits for, while it is
// away) or, while it does not run, of the one it would take. 1, or 0 (name empty) when there is none.
int quorlix_drvwire_adapter(char *name, size_t cap);

// For tests: the next attempt at `step` fails as its system call would (the
// region's mapping and the watch's eventfd and thread at open, the watch's
// wait for the adapter's changes while the handle is open). Once each.
enum {
    QUORLIX_DRVWIRE_FAULT_NONE = 0,
    QUORLIX_DRVWIRE_FAULT_REGION = 1,
    QUORLIX_DRVWIRE_FAULT_WATCH_EVENTFD = 2,
    QUORLIX_DRVWIRE_FAULT_WATCH_THREAD = 3,
    QUORLIX_DRVWIRE_FAULT_WATCH_POLL = 4
};
void quorlix_drvwire_inject_fault(int step);

#ifdef __cplusplus
}
#endif
