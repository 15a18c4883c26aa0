#pragma once
// The set-up scripts run as an ordinary user runs them, against stand-ins:
// a bin folder with a sudo that plays the user's standing with it, and a
// run in a session of its own, with no controlling terminal (a desktop
// launcher) or with a terminal of its own (a user's terminal window).

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace SetUpScripts {

inline bool writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

inline QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A sudo that logs how it was called ("$CALLS") and answers as SUDO_MODE says:
//   nopassword      runs everything without asking
//   sudoer          asks for the password (so fails under -n or without a
//                   terminal), then runs everything
//   not-in-sudoers  refuses the user after the password, as the real one does
//   wrong-password  the password typed wrong three times
//   ctrl-c          waits at its password prompt on the terminal; Ctrl-C
//                   there is caught as the real one (Debian 12's) catches
//                   it: it says no password came and fails
//   other-commands  lets the user in (-v), but not to run what is asked
const QByteArray kSudo = R"(#!/bin/sh
echo "sudo $*" >>"$CALLS"
nonint=0 mode=run
while :; do
  case "$1" in
    -n) nonint=1 ;;
    -v) mode=validate ;;
    -l) mode=list ;;
    *) break ;;
  esac
  shift
done
if [ "$SUDO_MODE" != nopassword ]; then
  [ $nonint = 1 ] && { echo 'sudo: a password is required' >&2; exit 1; }
  ( : </dev/tty ) 2>/dev/null || { echo 'sudo: a terminal is required to read the password' >&2; exit 1; }
  case "$SUDO_MODE" in
    not-in-sudoers) echo 'user is not in the sudoers file.' >&2; exit 1 ;;
    wrong-password) echo 'sudo: 3 incorrect password attempts' >&2; exit 1 ;;
    ctrl-c)
      trap 'echo >/dev/tty; echo "sudo: a password is required" >&2; exit 1' INT
      printf '[sudo] password for user: ' >/dev/tty
      read -r password </dev/tty
      echo 'sudo: 1 incorrect password attempt' >&2; exit 1 ;;
    other-commands)
      [ $mode = validate ] && exit 0
      [ $mode = run ] && echo "Sorry, user user is not allowed to execute '$*' as root." >&2
      exit 1 ;;
  esac
fi
case $mode in
  validate) exit 0 ;;
  list) command -v "$1"; exit ;;
esac
exec "$@"
)";

// An ordinary user's bin folder: uid 1000, the sudo above (unless the
// machine has none), and the few real tools the scripts need.
inline bool makeBin(const QString &bin, bool withSudo = true)
{
    if (!QDir().mkpath(bin) || !writeScript(bin + "/id", "#!/bin/sh\necho 1000\n") ||
        (withSudo && !writeScript(bin + "/sudo", kSudo)))
        return false;
    for (const char *tool : {"sed", "dirname", "grep", "true", "nproc", "env"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(tool));
        if (found.isEmpty() || !QFile::link(found, bin + "/" + QLatin1String(tool)))
            return false;
    }
    return true;
}

// A clone built before, with the real run.sh in it: run.sh only builds
// again (through a stand-in cmake), and the client, whose capabilities are
// not granted yet, and setcap log their calls to `calls`.
struct RunTree
{
    QString tree, bin, client, calls;

    bool make(const QString &dir)
    {
        tree = dir + "/tree";
        bin = dir + "/bin";
        calls = dir + "/calls.log";
        const QString build = tree + "/build";
        client = build + "/app/quorlix";
        return QDir().mkpath(tree + "/tools") && QDir().mkpath(build + "/app") && makeBin(bin) &&
               QFile::copy(qEnvironmentVariable("QUORLIX_SOURCE_DIR") + "/tools/run.sh",
                           tree + "/tools/run.sh") &&
               writeScript(tree + "/tools/install-deps.sh", "#!/bin/sh\nexit 0\n") &&
               writeScript(build + "/build.ninja", "") &&
               writeScript(build + "/CMakeCache.txt",
                           "CMAKE_HOME_DIRECTORY:INTERNAL=" + tree.toUtf8() + "\n") &&
               writeScript(bin + "/cmake", "#!/bin/sh\nexit 0\n") &&
               writeScript(client, "#!/bin/sh\necho \"client $*\" >>\"$CALLS\"\n") &&
               writeScript(bin + "/getcap", "#!/bin/sh\nexit 0\n") &&
               writeScript(bin + "/setcap", "#!/bin/sh\necho \"setcap $*\" >>\"$CALLS\"\n");
    }
    QProcessEnvironment environment(const QString &sudoMode) const
    {
        QProcessEnvironment env;
        env.insert("PATH", bin);
        env.insert("HOME", QFileInfo(tree).path());
        env.insert("CALLS", calls);
        env.insert("QUORLIX_SERVICE_ORIGIN", "http://127.0.0.1:9");
        env.insert("SUDO_MODE", sudoMode);
        return env;
    }
    QStringList ran() const { return readFile(calls).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    // The grant as run.sh asks for it.
    QString grant() const { return bin + "/setcap cap_net_admin,cap_net_raw+ep " + client; }
};

struct Run
{
    int exitCode = -1; // -1: ended by a signal, or did not end
    QString said;      // standard error
    QByteArray shown;  // what the terminal showed (OwnTerminal)
};

enum class Terminal { None, OwnTerminal };

// What sudo shows on the terminal when it asks for the password, and the
// key a user presses there to give up (the terminal makes it SIGINT to the
// processes in its foreground).
const QByteArray kPasswordPrompt = "[sudo] password for ";
const QByteArray kCtrlC = "\x03";

// Runs `script` with bash in a new session. With OwnTerminal the session
// gets a pseudo-terminal as its controlling terminal, so /dev/tty opens as
// it does in a terminal window; its standard streams stay pipes either way.
// Once the terminal shows `prompt`, `keys` are typed on it.
inline Run run(const QString &script, const QProcessEnvironment &env, Terminal terminal,
               const QByteArray &prompt = QByteArray(), const QByteArray &keys = QByteArray())
{
    int master = -1;
    std::string slave;
    if (terminal == Terminal::OwnTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master)) {
            if (master >= 0)
                ::close(master);
            return {};
        }
        slave = ptsname(master);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([&slave] {
        // As a terminal's shell starts a script: Ctrl-C not ignored.
        signal(SIGINT, SIG_DFL);
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
        setsid();
        if (!slave.empty()) {
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd >= 0) {
                ioctl(fd, TIOCSCTTY, 0);
                ::close(fd);
            }
        }
    });
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(QStandardPaths::findExecutable(QStringLiteral("bash")), {script});
    Run result;
    const auto readTerminal = [&] {
        char buf[512];
        ssize_t n;
        while (master >= 0 && (n = ::read(master, buf, sizeof buf)) > 0)
            result.shown.append(buf, int(n));
    };
    bool typed = keys.isEmpty();
    QDeadlineTimer deadline(30000);
    bool ended = false;
    while (!ended && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        if (master >= 0) {
            pollfd shown{master, POLLIN, 0};
            poll(&shown, 1, 10);
            readTerminal();
            if (!typed && result.shown.contains(prompt))
                typed = ::write(master, keys.constData(), size_t(keys.size())) == keys.size();
        }
        ended = p.waitForFinished(master >= 0 ? 10 : int(deadline.remainingTime()));
    }
    if (ended && p.exitStatus() == QProcess::NormalExit)
        result.exitCode = p.exitCode();
    result.said = QString::fromUtf8(p.readAllStandardError());
    readTerminal();
    if (master >= 0)
        ::close(master);
    return result;
}

// What follows `marker` up to the end of the text, on one line; empty when
// the marker is not there.
inline QString after(const QString &said, const QString &marker)
{
    const int at = said.indexOf(marker);
    return at < 0 ? QString() : said.mid(at + marker.size()).trimmed();
}

} // namespace SetUpScripts
