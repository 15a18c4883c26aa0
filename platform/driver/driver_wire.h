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
//   MAC: the first one fills console_mac and console_detected; those whose
//   UDP or TCP destination or source port is in the record's set (every one
//   with tunnel_all_ports) go into the receive ring, a merged TCP frame
//   (GRO) as the console's own segments;
// - keeps those selected frames from the host's own stack with an nftables
//   table on the adapter's ingress, made by an nft session this handle owns:
//   the kernel removes the table when the session ends, which the handle's
//   close, the owner's exit or its kill -9 all bring about (an open also
//   removes tables whose owner process is gone);
// - sends the frames the engine writes into the U2C ring out of the adapter,
//   in order.
// It needs cap_net_raw and cap_net_admin; a process without them gets 5 at
// open, a host without an up Ethernet adapter 1167. Under the test runner it
// opens only in the namespace the runner made (nettool::allowed_here).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QUORLIX_DRVWIRE_ERR_ACCESS_DENIED = 5,
    QUORLIX_DRVWIRE_ERR_NO_ADAPTER = 1167, // "the device is not connected"
};

// Installs the backend behind the seam (replacing any other); uninstall
// removes it once no handle is open.
void quorlix_drvwire_install(void);
void quorlix_drvwire_uninstall(void);

// The error of the latest open that failed, 0 after one that succeeded.
int quorlix_drvwire_last_open_error(void);

#ifdef __cplusplus
}
#endif
