#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// Where a running instance is found: a claim file and a local socket, both in
// a folder that belongs to this user alone. Another user of the machine can
// neither take the claim first nor listen or connect on the socket, as they
// could with names in the shared temporary folder.
struct SingleInstanceNames
{
    QString folder;     // this user's alone; made by SingleInstance::claim when missing
    QString claimPath;  // the file the running instance holds locked
    QString serverName; // the full path of the local socket

    bool operator==(const SingleInstanceNames &other) const
    {
        return folder == other.folder && claimPath == other.claimPath && serverName == other.serverName;
    }

    // Every place this user's claim may lie, in the order every start tries
    // them: the private runtime folders, then fallbackFolder(), then
    // dataFallbackFolder(); the names ending in "_<id>" when `id` is not empty.
    static QList<SingleInstanceNames> placesForCurrentUser(const QString &id = QString());
    // The names in `folder`, ending in "_<id>" when `id` is not empty.
    static SingleInstanceNames inFolder(const QString &folder, const QString &id = QString());

    // $XDG_RUNTIME_DIR, then /run/user/<uid>: the login's runtime folders,
    // used as they are when private.
    static QStringList runtimeFolders();
    // A folder of our own under the user's cache folder, for a login without
    // a private runtime folder.
    static QString fallbackFolder();
    // A folder of our own under the user's data folder, for a login whose
    // cache folder cannot be used either.
    static QString dataFallbackFolder();
    // Those of `candidates` that are privateFolder(), then the fallbacks
    // (the empty ones left out), each once.
    static QStringList candidateFolders(const QStringList &candidates, const QStringList &fallbacks);
    // An absolute path to a real folder (not a link) owned by this user that
    // no one else may read, write or enter.
    static bool privateFolder(const QString &path);
};

// Makes sure only one client runs per user. The first instance locks a claim
// file and listens on a local socket; a later start finds the claim taken and
// asks the first, over the socket, to bring its window to the front.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kShowMessage;

    // What claim() found.
    enum class Claim {
        Taken,                 // this process is now the only instance
        HeldByRunningInstance, // another instance holds it: hand over and quit
        Unavailable,           // no place could hold a claim; run without one
    };

    explicit SingleInstance(SingleInstanceNames names, QObject *parent = nullptr);
    // Places tried in order: one that cannot be used (its folder cannot be
    // made private to this user, its claim file cannot be made or locked)
    // gives way to the next.
    explicit SingleInstance(QList<SingleInstanceNames> places, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the claim at the first place that can hold one. The claim is a
    // lock the system drops with the process however it ends, so a crash
    // never locks the user out; programs the client starts do not inherit
    // it. Only a lock held by another process means another instance runs.
    Claim claim();

    // The place of the claim: ours after Taken, the running instance's after
    // HeldByRunningInstance; else the first place.
    SingleInstanceNames names() const { return m_names; }
    // Why each place could not be used, after Unavailable (one line).
    QString problem() const { return m_problem; }

    // Starts accepting hand-overs. False when the socket cannot listen; the
    // instance then runs on without them.
    bool listen();

    // The listening socket's full path while listening, else empty.
    QString serverPath() const;

    // Closes the server and gives up the claim (also done on destruction).
    void release();

    // A peer that connects and sends nothing is dropped after this long, so
    // a stray connection cannot hold a socket for the life of the client.
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }

    // Second start: connect to the running instance (up to connectTimeoutMs)
    // and send "SHOW" (waiting up to writeTimeoutMs). True when the message
    // was written.
    static bool notifyRunningInstance(const QString &serverName, int connectTimeoutMs = 500,
                                      int writeTimeoutMs = 500);

signals:
    // The running instance was asked to show its window.
    void showRequested();

private:
    void onNewConnection();
    void onReadyRead(QLocalSocket *socket);

    QList<SingleInstanceNames> m_places;
    SingleInstanceNames m_names;
    QString m_problem;
    int m_claimFd = -1;
    QLocalServer *m_server = nullptr;
    int m_idleTimeoutMs = 2000;
};
