#pragma once
// What the real packet backends (capture, console wire) share in their
// dealings with the system: the network tools they start with the process's
// network capabilities passed on, and the checks made before anything on the
// host is touched.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace nettool {

// Capability bits for has_capabilities (of CAP_NET_ADMIN and CAP_NET_RAW).
enum : uint32_t {
    kNetAdmin = 1u << 0,
    kNetRaw = 1u << 1,
};

// The tool's path in the system folders (never PATH: the binary may run with
// file capabilities, and the tools it starts get them too); null when absent.
const char *find_tool(const char *name, char *out, size_t cap);

// Lets the network capabilities this process holds reach the program about
// to be exec'd. For a forked child: raw system calls only.
void pass_capabilities_on();

// Runs a tool with `input` on its standard input and waits for it. Returns
// its exit status, or -1 when it could not run (err then says why, naming
// `package`). Its standard error lands in err as one line; its standard
// output in *out when asked for.
int run_tool(const char *name, const char *package, const char *const *args, const char *input, char *err,
             size_t err_cap, std::string *out = nullptr);

// Starts a tool that keeps running, talking to it over *channel: a stream
// socket that is the tool's standard input, output and error. This process's
// end closes on exec, so the tool sees the end of its input when this process
// ends, whatever way; writing to a tool that is gone returns an error (use
// MSG_NOSIGNAL), it raises no signal. Returns its pid, or -1 (err says why).
pid_t spawn_tool(const char *name, const char *package, const char *const *args, int *channel, char *err,
                 size_t err_cap);

// The process's effective set holds every capability of `want`.
bool has_capabilities(uint32_t want);

// Under the test runner the real backends may only run in a network
// namespace the runner or a test made for itself.
bool allowed_here();

} // namespace nettool
