#include "app/SingleInstance.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray SingleInstance::kShowMessage = QByteArrayLiteral("SHOW");

namespace {

const char kClaimName[] = "Quorlix_SingleInstance_2024";
const char kServerName[] = "QuorlixInstance";

// Makes `folder` with any missing folder above it; 0 or the error of the
// step that failed (a full or read-only file system shows there, not in a
// later step that finds the folder above missing).
int makeFolderChain(const QByteArray &folder, mode_t mode)
{
    if (::mkdir(folder.constData(), mode) == 0)
        return 0;
    const int error = errno;
    if (error != ENOENT)
        return error == EEXIST ? 0 : error;
    const int slash = folder.lastIndexOf('/');
    if (slash <= 0)
        return error;
    // The folders above as mkdir -p makes them (the umask decides).
    const int above = makeFolderChain(folder.left(slash), 0777);
    if (above != 0)
        return above;
    if (::mkdir(folder.constData(), mode) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// Makes `folder` (and any missing parent) and leaves it private to this user.
// A folder that exists but belongs to someone else, or is a link, is refused.
bool makePrivateFolder(const QString &folder, QString *problem)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        *problem = QStringLiteral("no folder of this user for it");
        return false;
    }
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    const int made = makeFolderChain(path, 0700);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        const int error = made != 0 ? made : errno;
        *problem =
            folder + QStringLiteral(" cannot be made: ") + QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *problem = folder + QStringLiteral(" is not a folder of this user");
        return false;
    }
    // Ours but open to others (changed by hand): close it again.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *problem = folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// The claim file, open and ours, or -1. In a private folder only this user
// (or root) can have made it; one of root's is refused rather than taken over.
int openClaimFile(const SingleInstanceNames &names, QString *problem)
{
    if (!makePrivateFolder(names.folder, problem))
        return -1;
    const QByteArray path = QFile::encodeName(names.claimPath);
    // Close-on-exec: a program the client starts (a ping, a detached
    // installer) must not keep holding the claim after the client has gone.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = names.claimPath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        *problem = names.claimPath + QStringLiteral(" is not a file of this user");
        return -1;
    }
    return fd;
}

} // namespace

QList<SingleInstanceNames> SingleInstanceNames::placesForCurrentUser(const QString &id)
{
    QList<SingleInstanceNames> places;
    for (const QString &folder : candidateFolders(runtimeFolders(), {fallbackFolder(), dataFallbackFolder()}))
        places << inFolder(folder, id);
    return places;
}

SingleInstanceNames SingleInstanceNames::inFolder(const QString &folder, const QString &id)
{
    QString suffix;
    if (!id.isEmpty())
        suffix = QLatin1Char('_') + QString(id).replace(QLatin1Char('/'), QLatin1Char('_'));
    return {folder, folder + QLatin1Char('/') + QLatin1String(kClaimName) + suffix,
            folder + QLatin1Char('/') + QLatin1String(kServerName) + suffix};
}

QStringList SingleInstanceNames::runtimeFolders()
{
    QStringList folders;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        folders << runtime;
    folders << QStringLiteral("/run/user/") + QString::number(static_cast<qulonglong>(::geteuid()));
    return folders;
}

QString SingleInstanceNames::fallbackFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/Quorlix/instance");
}

QString SingleInstanceNames::dataFallbackFolder()
{
    // Formed before the application has its names, like the cache's.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Quorlix/instance");
}

QStringList SingleInstanceNames::candidateFolders(const QStringList &candidates, const QStringList &fallbacks)
{
    QStringList folders;
    for (const QString &candidate : candidates) {
        if (privateFolder(candidate) && !folders.contains(QDir::cleanPath(candidate)))
            folders << QDir::cleanPath(candidate);
    }
    for (const QString &fallback : fallbacks) {
        if (!fallback.isEmpty() && !folders.contains(fallback))
            folders << fallback;
    }
    return folders;
}

bool SingleInstanceNames::privateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

SingleInstance::SingleInstance(SingleInstanceNames names, QObject *parent)
    : SingleInstance(QList<SingleInstanceNames>{std::move(names)}, parent)
{}

SingleInstance::SingleInstance(QList<SingleInstanceNames> places, QObject *parent)
    : QObject(parent), m_places(std::move(places)), m_names(m_places.value(0))
{}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_claimFd >= 0)
        return Claim::Taken;
    QStringList problems;
    for (const SingleInstanceNames &place : std::as_const(m_places)) {
        QString problem;
        const int fd = openClaimFile(place, &problem);
        if (fd < 0) {
            problems << problem;
            continue;
        }
        // The lock goes with the last descriptor of this open file, so with
        // the process however it ends (kill -9 included); the file stays.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_claimFd = fd;
            m_names = place;
            m_problem.clear();
            return Claim::Taken;
        }
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            m_names = place;
            return Claim::HeldByRunningInstance;
        }
        // No locks on this file system (some network homes): not a sign of
        // another instance.
        problems << place.claimPath + QStringLiteral(": cannot lock: ") +
                        QString::fromLocal8Bit(std::strerror(error));
    }
    if (m_places.isEmpty())
        problems << QStringLiteral("no folder of this user for it");
    m_problem = problems.join(QStringLiteral("; "));
    return Claim::Unavailable;
}

bool SingleInstance::listen()
{
    // Only the claim's holder may replace what lies at the socket's path.
    if (m_claimFd < 0)
        return false;
    if (m_server)
        return m_server->isListening();
    m_server = new QLocalServer(this);
    // The folder is ours alone already; the socket says so too.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an instance that was killed.
    QLocalServer::removeServer(m_names.serverName);
    if (!m_server->listen(m_names.serverName))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

QString SingleInstance::serverPath() const
{
    return m_server && m_server->isListening() ? m_server->fullServerName() : QString();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_claimFd >= 0) {
        // The file is left in place: removing it could let a start that has
        // it open lock a file no later start finds.
        ::close(m_claimFd);
        m_claimFd = -1;
    }
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { onReadyRead(socket); });
        // The socket is the server's child; free it once the peer is gone
        // rather than keeping every hand-over until exit.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_idleTimeoutMs, socket, [socket] {
            if (socket->bytesAvailable() == 0)
                socket->disconnectFromServer();
        });
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    // One read decides: exactly the four bytes "SHOW" or nothing. Anything
    // else (a terminator, other case, a message split over reads) is
    // dropped, and the peer is disconnected either way.
    const QByteArray message = socket->readAll();
    if (message == kShowMessage)
        emit showRequested();
    socket->disconnectFromServer();
}

bool SingleInstance::notifyRunningInstance(const QString &serverName, int connectTimeoutMs,
                                           int writeTimeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    const bool written = socket.write(kShowMessage) == kShowMessage.size();
    socket.waitForBytesWritten(writeTimeoutMs);
    socket.disconnectFromServer();
    return written;
}
