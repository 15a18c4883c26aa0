/*
 * Moves WAL checkpoints off the committing thread: attach installs a commit hook that, once the
 * log holds kFramesBeforeCheckpoint frames, queues run() on a one-thread pool, and run() opens its
 * own connection to the same file for a passive checkpoint. m_queued folds requests made before
 * the queued task starts into one, and the destructor waits for a task under way.
 */
#include "storage/WalCheckpointer.h"

#include <QDebug>
#include <QFile>

#include <sqlite3.h>

WalCheckpointer::WalCheckpointer(const QString &databasePath) : m_path(databasePath)
{
    // One thread, so two checkpoints never run side by side.
    m_worker.setMaxThreadCount(1);
}

WalCheckpointer::~WalCheckpointer()
{
    waitForDone();
}

void WalCheckpointer::attach(sqlite3 *connection)
{
    if (connection)
        sqlite3_wal_hook(connection, &WalCheckpointer::onCommit, this);
}

void WalCheckpointer::detach(sqlite3 *connection)
{
    if (connection)
        sqlite3_wal_autocheckpoint(connection, kFramesBeforeCheckpoint);
}

int WalCheckpointer::onCommit(void *self, sqlite3 *, const char *, int frames)
{
    if (frames >= kFramesBeforeCheckpoint)
        static_cast<WalCheckpointer *>(self)->request();
    return SQLITE_OK;
}

void WalCheckpointer::request()
{
    if (m_queued.exchange(true))
        return;
    m_worker.start([this] {
        // Cleared before run(), so a commit during the checkpoint queues another.
        m_queued = false;
        run();
    });
}

void WalCheckpointer::waitForDone()
{
    m_worker.waitForDone();
}

void WalCheckpointer::run()
{
    sqlite3 *connection = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    if (sqlite3_open_v2(path.constData(), &connection, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        qWarning().noquote() << "[DB] checkpoint: cannot open the database:"
                             << (connection ? sqlite3_errmsg(connection) : "no memory");
        sqlite3_close(connection);
        return;
    }
    // A new connection learns that the file keeps a log when it first reads.
    sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    // Passive: copies what no reader still needs and waits for no one.
    int logFrames = 0;
    int copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
    // SQLITE_BUSY is expected when a writer holds the log and is not reported; a run counts as
    // completed only when every frame was copied.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        qWarning().noquote() << "[DB] checkpoint failed:" << sqlite3_errmsg(connection);
    else if (rc == SQLITE_OK && logFrames >= 0 && copied == logFrames)
        ++m_completed;
    sqlite3_close(connection);
}
