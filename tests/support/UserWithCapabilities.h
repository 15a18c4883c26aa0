#pragma once
// The client as tools/run.sh sets it up: a binary carrying the file
// capabilities cap_net_admin,cap_net_raw, started by an ordinary user. The
// namespace tests run as root; this makes a copy of a program with those
// capabilities in a folder the user can reach, and the command line that
// starts it as that user (uid and gid 65534, nobody, unless another is asked
// for; no groups, nothing inheritable), so that what runs there reads and
// writes only what a user could.
//
// A binary with file capabilities runs with AT_SECURE: glibc drops TMPDIR and
// LD_* from its environment, and /proc/self belongs to root. The copy's own
// folder holds a home and XDG folders owned by the user (environment()).
//
// A ThreadSanitizer build cannot run as such a binary: the kernel starts it
// as a privileged program, which drops the no-randomisation personality the
// sanitizer's memory layout needs and leaves /proc/self/maps unreadable to it.
// There the copy carries no file capabilities and the user gets the same two
// as ambient capabilities from setpriv instead, so the backends' threads still
// run as the user, with the same rights, under the race detector.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// gcc says __SANITIZE_THREAD__; clang says it through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define QUORLIX_TEST_TSAN 1
#elif defined(__clang__)
#if __has_feature(thread_sanitizer)
#define QUORLIX_TEST_TSAN 1
#endif
#endif
#ifndef QUORLIX_TEST_TSAN
#define QUORLIX_TEST_TSAN 0
#endif

class UserWithCapabilities
{
public:
    static constexpr uid_t kUid = 65534;
    static constexpr gid_t kGid = 65534;
    // The two capabilities come as ambient ones, not in the copy's file.
    static constexpr bool kAmbientCapabilities = QUORLIX_TEST_TSAN;

    // Copies `program` (this test program when empty) for the user `uid`
    // (whose group has the same number). ok() tells whether the copy carries
    // the capabilities; why() says what failed when it does not.
    explicit UserWithCapabilities(const QString &program = QString(), uid_t uid = kUid)
        : m_uid(uid), m_gid(uid == kUid ? kGid : gid_t(uid))
    {
        QByteArray folder = (reachableTempFolder() + "/quorlix-user.XXXXXX").toLocal8Bit();
        if (!mkdtemp(folder.data())) {
            m_why = "mkdtemp failed";
            return;
        }
        m_folder = QString::fromLocal8Bit(folder);
        chmod(folder.constData(), 0755);
        // This program is read through /proc/self/exe: its path cannot be
        // told once the process has a mount namespace of its own inside a
        // chroot (applicationFilePath() is then empty), the file still opens.
        const QString source = program.isEmpty() ? QStringLiteral("/proc/self/exe") : program;
        const QString name = program.isEmpty() ? QFileInfo(QCoreApplication::arguments().value(0)).fileName()
                                               : QFileInfo(program).fileName();
        m_copy = m_folder + "/" + (name.isEmpty() ? QStringLiteral("program") : name);
        if (!QFile::copy(source, m_copy)) {
            m_why = "could not copy " + source;
            return;
        }
        chmod(m_copy.toLocal8Bit().constData(), 0755);
        if (!kAmbientCapabilities && !grantFileCapabilities())
            return;
        // The user's own home and XDG folders, beside the copy.
        for (const char *sub :
             {"home", "home/data", "home/config", "home/cache", "home/runtime", "home/tmp"}) {
            const QByteArray path = (m_folder + "/" + sub).toLocal8Bit();
            mkdir(path.constData(), 0700);
            if (chown(path.constData(), m_uid, m_gid) != 0) {
                m_why = "chown failed";
                return;
            }
        }
        // The offscreen platform's screen file lives in the tree, which a
        // user need not reach (a clone in root's home): the copy reads its own.
        m_platform = qEnvironmentVariable("QT_QPA_PLATFORM");
        const int at = m_platform.indexOf(QLatin1String("configfile="));
        if (at >= 0) {
            const int from = at + int(qstrlen("configfile="));
            const int end = m_platform.indexOf(QLatin1Char(':'), from);
            const QString file = m_platform.mid(from, end < 0 ? -1 : end - from);
            const QString own = m_folder + "/" + QFileInfo(file).fileName();
            if (!QFile::copy(file, own)) {
                m_why = "could not copy " + file;
                return;
            }
            chmod(own.toLocal8Bit().constData(), 0644);
            m_platform.replace(from, file.size(), own);
        }
        m_ok = true;
    }

    ~UserWithCapabilities()
    {
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }

    UserWithCapabilities(const UserWithCapabilities &) = delete;
    UserWithCapabilities &operator=(const UserWithCapabilities &) = delete;

    bool ok() const { return m_ok; }
    QString why() const { return m_why; }
    QString copy() const { return m_copy; }
    uid_t uid() const { return m_uid; }

    // The program and arguments that start the copy as the user: "setpriv",
    // its options and the copy's path; the copy's own arguments go after.
    QStringList command() const { return command(m_copy); }

    // The same for another program, which has only the capabilities its own
    // file carries (a binary without them: a user whose client was never
    // given them).
    QStringList command(const QString &program) const
    {
        QStringList command{tool("setpriv"), "--reuid=" + QString::number(m_uid),
                            "--regid=" + QString::number(m_gid), "--clear-groups"};
        if (kAmbientCapabilities && program == m_copy)
            command << "--inh-caps=-all,+net_admin,+net_raw"
                    << "--ambient-caps=+net_admin,+net_raw";
        else
            command << "--inh-caps=-all";
        command << "--" << program;
        return command;
    }

    // `base` with HOME, the XDG folders and QUORLIX_TEST_TMP moved to folders
    // the user owns, and the offscreen platform reading the copy's screen file.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        const QString home = m_folder + "/home";
        base.insert("HOME", home);
        base.insert("XDG_DATA_HOME", home + "/data");
        base.insert("XDG_CONFIG_HOME", home + "/config");
        base.insert("XDG_CACHE_HOME", home + "/cache");
        base.insert("XDG_RUNTIME_DIR", home + "/runtime");
        base.insert("QUORLIX_TEST_TMP", home + "/tmp");
        base.insert("TMPDIR", home + "/tmp");
        if (!m_platform.isEmpty())
            base.insert("QT_QPA_PLATFORM", m_platform);
        return base;
    }

private:
    // The test's temporary folder when every folder above it lets others
    // pass (the runner's is private to root), else /tmp.
    static QString reachableTempFolder()
    {
        const QString temp = QDir::tempPath();
        for (QString folder = temp; !folder.isEmpty() && folder != QLatin1String("/");
             folder = QFileInfo(folder).path()) {
            struct stat st;
            if (stat(folder.toLocal8Bit().constData(), &st) != 0 || !(st.st_mode & S_IXOTH))
                return QStringLiteral("/tmp");
        }
        return temp;
    }

    // setcap lives in /usr/sbin or /sbin, which a plain PATH may lack.
    static QString tool(const QString &name)
    {
        for (const QString &dir : {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
            if (QFileInfo(dir + "/" + name).isExecutable())
                return dir + "/" + name;
        }
        return name;
    }

    // Gives the copy the two capabilities in its file, as tools/run.sh does.
    bool grantFileCapabilities()
    {
        QProcess setcap;
        setcap.setProcessChannelMode(QProcess::MergedChannels);
        setcap.start(tool("setcap"), {"cap_net_admin,cap_net_raw+ep", m_copy});
        if (!setcap.waitForFinished(30000) || setcap.exitStatus() != QProcess::NormalExit ||
            setcap.exitCode() != 0) {
            m_why = "setcap does not work here: " + QString::fromLocal8Bit(setcap.readAll()) +
                    setcap.errorString();
            return false;
        }
        return true;
    }

    uid_t m_uid;
    gid_t m_gid;
    QString m_folder;
    QString m_copy;
    QString m_platform;
    QString m_why;
    bool m_ok = false;
};
