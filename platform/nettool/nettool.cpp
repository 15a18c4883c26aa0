// Starting the network tools with the process's network capabilities, and
// the checks made before a real backend touches the host.

#include "platform/nettool/nettool.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// No tool keeps files of its own: an interactive nft keeps its history in
// $HOME/.nft.history (in / without HOME) and writes it as it ends. A home
// that is no folder leaves it nowhere to write.
const char *const kToolEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "HOME=/dev/null", nullptr};

// Maps this module's own bits (kNetAdmin bit 0, kNetRaw bit 1) onto the kernel's positions in the
// first capability word. For example, kNetAdmin|kNetRaw gives (1<<12)|(1<<13).
uint32_t kernel_bits(uint32_t want)
{
    uint32_t bits = 0;
    if (want & nettool::kNetAdmin)
        bits |= 1u << CAP_NET_ADMIN;
    if (want & nettool::kNetRaw)
        bits |= 1u << CAP_NET_RAW;
    return bits;
}

// argv for a tool: its path, then args (at most 14).
void build_argv(const char *path, const char *const *args, const char **argv)
{
    size_t argc = 0;
    argv[argc++] = path;
    // argv has 16 slots: the path, at most 14 args and the terminating null. So the loop stops
    // once argc reaches 15, and any further args are dropped.
    for (size_t i = 0; args && args[i] && argc < 15; ++i)
        argv[argc++] = args[i];
    argv[argc] = nullptr;
}

} // namespace

namespace nettool {

const char *find_tool(const char *name, char *out, size_t cap)
{
    // The folders are tried in this order, so /usr/sbin wins over /bin for the same name. out is
    // overwritten on each try.
    static const char *const dirs[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    for (const char *d : dirs) {
        snprintf(out, cap, "%s/%s", d, name);
        if (access(out, X_OK) == 0)
            return out;
    }
    return nullptr;
}

void pass_capabilities_on()
{
    // A version 3 header takes two data words. Only the first is used, since both capabilities sit
    // below bit 32.
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return;
    const uint32_t want = (1u << CAP_NET_ADMIN) | (1u << CAP_NET_RAW);
    // The kernel raises an ambient capability only when it is both permitted and inheritable. So
    // the inheritable bits are committed with capset before the prctl calls. Ambient bits then
    // survive execve of a tool without file capabilities.
    data[0].inheritable |= data[0].permitted & want;
    if (syscall(SYS_capset, &hdr, data) != 0)
        return;
    if (data[0].permitted & (1u << CAP_NET_ADMIN))
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
    if (data[0].permitted & (1u << CAP_NET_RAW))
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_RAW, 0, 0);
}

int run_tool(const char *name, const char *package, const char *const *args, const char *input, char *err,
             size_t err_cap, std::string *out)
{
    err[0] = 0;
    char path[64];
    if (!find_tool(name, path, sizeof path)) {
        snprintf(err, err_cap, "%s was not found (the %s package)", name, package);
        return -1;
    }
    const char *argv[16];
    build_argv(path, args, argv);

    // Files in memory for both ends: no pipe to fill up, no SIGPIPE.
    const int in_fd = syscall(SYS_memfd_create, "quorlix-tool-in", MFD_CLOEXEC);
    const int err_fd = syscall(SYS_memfd_create, "quorlix-tool-err", MFD_CLOEXEC);
    const int out_fd = out ? int(syscall(SYS_memfd_create, "quorlix-tool-out", MFD_CLOEXEC)) : -1;
    if (in_fd < 0 || err_fd < 0 || (out && out_fd < 0)) {
        snprintf(err, err_cap, "memfd_create: %s", strerror(errno));
        for (int fd : {in_fd, err_fd, out_fd}) {
            if (fd >= 0)
                close(fd);
        }
        return -1;
    }
    // All input is written before the fork and the offset is rewound, so the child reads it from
    // the start and then meets end of file. A failed write stops the copy early.
    size_t left = input ? strlen(input) : 0;
    const char *p = input;
    while (left > 0) {
        const ssize_t n = write(in_fd, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    lseek(in_fd, 0, SEEK_SET);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_fd, 0);
        dup2(err_fd, 2);
        // Without out, the child's standard output goes to /dev/null. If that cannot be opened,
        // the child keeps the parent's standard output.
        const int devnull = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        // This runs only in the forked child, so the raised capability sets change the child alone
        // before execve.
        pass_capabilities_on();
        execve(path, const_cast<char *const *>(argv), const_cast<char *const *>(kToolEnv));
        // Exit status 127 reports that execve failed.
        _exit(127);
    }
    int status = -1;
    if (pid < 0) {
        snprintf(err, err_cap, "fork: %s", strerror(errno));
    } else {
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        // A tool ended by a signal reports 128. So -1 means only that the tool never ran.
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
        // The child's writes moved the shared file offset, so pread reads from offset 0. err_cap -
        // 1 leaves room for the terminator.
        const ssize_t n = pread(err_fd, err, err_cap - 1, 0);
        err[n > 0 ? n : 0] = 0;
        // One line is enough for a log.
        for (char *c = err; *c; ++c) {
            // Inner newlines become spaces and a final newline ends the text. For example,
            // "a\nb\n" becomes "a b".
            if (*c == '\n') {
                *c = *(c + 1) ? ' ' : 0;
            }
        }
        if (out) {
            out->clear();
            char buf[4096];
            off_t at = 0;
            ssize_t got;
            // Reads the whole output from offset 0 in 4096-byte pieces, using its own offset.
            while ((got = pread(out_fd, buf, sizeof buf, at)) > 0) {
                out->append(buf, size_t(got));
                at += got;
            }
        }
    }
    close(in_fd);
    close(err_fd);
    if (out_fd >= 0)
        close(out_fd);
    return status;
}

pid_t spawn_tool(const char *name, const char *package, const char *const *args, int *channel, char *err,
                 size_t err_cap)
{
    err[0] = 0;
    char path[64];
    if (!find_tool(name, path, sizeof path)) {
        snprintf(err, err_cap, "%s was not found (the %s package)", name, package);
        return -1;
    }
    const char *argv[16];
    build_argv(path, args, argv);
    int ends[2];
    // dup2 copies clear close-on-exec, so the tool keeps descriptors 0, 1 and 2. Both original
    // socket ends still close at execve.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        snprintf(err, err_cap, "socketpair: %s", strerror(errno));
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 0);
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        pass_capabilities_on();
        execve(path, const_cast<char *const *>(argv), const_cast<char *const *>(kToolEnv));
        _exit(127);
    }
    // The parent drops the child's end, so its own end sees end of file once the tool exits.
    close(ends[1]);
    if (pid < 0) {
        snprintf(err, err_cap, "fork: %s", strerror(errno));
        close(ends[0]);
        return -1;
    }
    *channel = ends[0];
    return pid;
}

bool has_capabilities(uint32_t want)
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0)
        return false;
    const uint32_t bits = kernel_bits(want);
    // Only the effective set counts; a capability that is merely permitted does not. A want of 0
    // always yields true.
    return (data[0].effective & bits) == bits;
}

// Diverting the machine's own traffic from a test would take every program's
// network hostage. The runner names the namespace it made in
// QUORLIX_PRIVATE_NETNS ("net:[inode]", as the namespace's link reads).
bool allowed_here()
{
    const char *t = getenv("QUORLIX_TEST");
    // Outside the test runner (QUORLIX_TEST unset or empty), any namespace is allowed.
    if (!t || !*t)
        return true;
    const char *made = getenv("QUORLIX_PRIVATE_NETNS");
    char own[64] = {};
    // One byte is kept spare so own stays terminated. A missing variable or an unreadable link
    // refuses.
    if (!made || readlink("/proc/self/ns/net", own, sizeof own - 1) <= 0)
        return false;
    return strcmp(own, made) == 0;
}

} // namespace nettool
