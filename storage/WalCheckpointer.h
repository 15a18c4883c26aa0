#pragma once
// Copies the cache database's write-ahead log back into the database on a
// worker thread. The cache keeps its log in WAL mode with synchronous=NORMAL:
// a commit appends to the log and waits for no sync to disk; the syncs come
// when the log is copied back (a checkpoint). SQLite would run that
// checkpoint inside the commit that fills the log, on the committing thread,
// the GUI thread; once attached, the connection's commits only report the
// log's length here, and a connection of the worker's own does the copying.

#include <QString>
#include <QThreadPool>

#include <atomic>

struct sqlite3;

class WalCheckpointer
{
public:
    // Frames in the log after which a commit asks for a checkpoint; SQLite's
    // own default.
    static constexpr int kFramesBeforeCheckpoint = 1000;

    explicit WalCheckpointer(const QString &databasePath);
    // Waits for a checkpoint under way.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Replaces SQLite's automatic checkpoint on connection: its commits no
    // longer run one.
    void attach(sqlite3 *connection);
    // Gives connection its automatic checkpoint back.
    static void detach(sqlite3 *connection);

    // Runs a checkpoint on the worker soon; requests made before it starts
    // are one checkpoint.
    void request();
    void waitForDone();
    // Checkpoints that ran to the end of the log.
    int completed() const { return m_completed.load(); }

private:
    static int onCommit(void *self, sqlite3 *connection, const char *database, int frames);
    void run();

    QString m_path;
    QThreadPool m_worker;
    std::atomic<bool> m_queued{false};
    std::atomic<int> m_completed{0};
};
