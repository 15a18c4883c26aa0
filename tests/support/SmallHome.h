#pragma once
// This test program started again in a helper role, in a mount namespace of
// its own whose home folder is a small tmpfs: a disk that fills up or turns
// read-only without touching the machine's. HOME and the XDG config, data and
// cache folders lie in it; the tmpfs and all written to it go with the
// namespace when the helper ends. Needs root and unshare; with a user (see
// UserWithCapabilities.h) the helper runs as that user, on a home it owns.

#include "support/LoggedChild.h"
#include "support/UserWithCapabilities.h"

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace SmallHome {

// Whether a helper can be started here; *why when not.
inline bool available(QString *why)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
        *why = QStringLiteral("needs root and unshare to mount a file system of its own");
        return false;
    }
    return true;
}

// Starts `args` (this program's, naming the helper role) in a mount
// namespace of its own where a tmpfs mounted with `options` ("size=2m") lies
// on the empty folder `home`; as `user` when given (its copy of this program,
// on its own home folder, which `home` must then be).
inline void launch(LoggedChild &child, const QString &name, const QString &home, const QString &options,
                   const QStringList &args, const UserWithCapabilities *user = nullptr)
{
    QProcessEnvironment env = user ? user->environment() : QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    child.process.setProcessEnvironment(env);

    QString mountOptions = options;
    QStringList program{QCoreApplication::applicationFilePath()};
    if (user) {
        mountOptions += QStringLiteral(",mode=0700,uid=%1,gid=%1").arg(user->uid());
        program = user->command();
    }
    // The folders are made by whoever the helper runs as: as a user, its own.
    const QString script = QStringLiteral("mount -t tmpfs -o \"$1\" none \"$2\" || exit 90\n"
                                          "shift 2\n"
                                          "exec \"$@\"");
    child.launch(name, QStringLiteral("unshare"),
                 QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                             QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                             mountOptions, home} +
                     program + args);
}

// Fills the file system of `folder` to the last byte: nothing more can be
// written there, not even a new file's first byte.
inline bool fillDisk(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray chunk(64 * 1024, 'x');
    for (qsizetype size = chunk.size(); size > 0;) {
        if (::write(fd, chunk.constData(), size_t(size)) < 0) {
            if (errno != ENOSPC)
                break;
            size /= 2;
        }
    }
    ::close(fd);
    return errno == ENOSPC;
}

} // namespace SmallHome
