/*
 * Wraps a prepared sqlite3 statement on the raw connection behind a QSqlDatabase that uses Qt's
 * SQLite driver. The constructor prepares the SQL. The bind calls followed by exec run one write
 * and reset the statement for the next round, while next() steps through rows that value, text and
 * the read calls turn into Qt types, taking a fast path for ASCII. Errors are kept as
 * QSqlError-style text, and statements are finalised by the destructor. Parameter indices here
 * start at 0, while SQLite's start at 1, hence index + 1.
 */
#include "storage/SqliteStatement.h"

#include <QSqlDriver>

#include <sqlite3.h>
#include <string.h>

namespace {

// ORs the bytes eight at a time, then the tail, and tests the high bit of every byte at once.
// memcpy avoids unaligned reads. An empty range counts as ASCII.
bool isAscii(const char *text, size_t size)
{
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, text + i, 8);
        any |= word;
    }
    for (; i < size; ++i)
        any |= uint8_t(text[i]);
    return (any & 0x8080808080808080ull) == 0;
}

} // namespace

// Returns null unless the database is open and its driver handle is typed "sqlite3*", so any other
// driver gives null.
sqlite3 *SqliteStatement::connectionOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

SqliteStatement::SqliteStatement(const QSqlDatabase &db, const char *sql) : m_db(connectionOf(db))
{
    // Only the error text is set here; no statement is prepared.
    if (!m_db) {
        m_error = QStringLiteral("Driver not loaded");
        return;
    }
    if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        // sqlite3_finalize accepts null, so this is harmless when prepare left no statement.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        fail("Unable to execute statement");
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

// Produces "<SQLite message> <what>", for example "no such table: servers Unable to execute
// statement".
void SqliteStatement::fail(const char *what)
{
    // QSqlError::text(): the database's message, a blank, the driver's words.
    m_failed = true;
    m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (!m_error.isEmpty() && !m_error.endsWith(QLatin1Char('\n')))
        m_error += QLatin1Char(' ');
    m_error += QLatin1String(what);
}

void SqliteStatement::bindText(int index, const QString &text)
{
    // A null QString binds SQL NULL, while an empty non-null one binds empty text.
    if (text.isNull()) {
        sqlite3_bind_null(m_stmt, index + 1);
        return;
    }
    // ASCII text is handed over as the UTF-8 it is: SQLite would otherwise
    // convert the UTF-16 a byte at a time. Anything else goes as UTF-16, as
    // the driver sends it, so SQLite's own conversion decides the stored
    // bytes (a lone surrogate, for one, is kept).
    if (index >= 0 && index < kAsciiSlots) {
        // One buffer per slot, because SQLITE_STATIC does not copy: the bytes must survive until
        // the step. Indices at or beyond kAsciiSlots always take the UTF-16 path.
        std::string &ascii = m_ascii[index];
        const qsizetype n = text.size();
        ascii.resize(size_t(n));
        const char16_t *u = reinterpret_cast<const char16_t *>(text.unicode());
        char16_t any = 0;
        for (qsizetype i = 0; i < n; ++i) {
            any |= u[i];
            ascii[size_t(i)] = char(u[i]);
        }
        if (any < 0x80) {
            sqlite3_bind_text(m_stmt, index + 1, ascii.data(), int(n), SQLITE_STATIC);
            return;
        }
    }
    // SQLITE_STATIC keeps a pointer into text, so the caller's string must stay alive and
    // unchanged until the statement runs.
    sqlite3_bind_text16(m_stmt, index + 1, text.unicode(), int(text.size() * sizeof(QChar)), SQLITE_STATIC);
}

void SqliteStatement::bindBytes(int index, const QByteArray &bytes)
{
    if (bytes.isNull())
        sqlite3_bind_null(m_stmt, index + 1);
    else
        sqlite3_bind_blob(m_stmt, index + 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
}

void SqliteStatement::bindInt(int index, int value)
{
    sqlite3_bind_int(m_stmt, index + 1, value);
}

// A returned row counts as success. The reset lets the next round rebind and run again, and SQLite
// keeps earlier bindings across a reset.
bool SqliteStatement::exec()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        sqlite3_reset(m_stmt);
        return true;
    }
    // The message belongs to the failed step; read it before the reset.
    fail("Unable to fetch row");
    sqlite3_reset(m_stmt);
    return false;
}

bool SqliteStatement::next()
{
    // Once a step has failed, further calls return false without stepping.
    if (!m_stmt || m_failed)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail("Unable to fetch row");
    return false;
}

int SqliteStatement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString SqliteStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

QVariant SqliteStatement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_BLOB:
        return QVariant(bytes(column));
    case SQLITE_NULL:
        // NULL becomes a null QString variant, as the driver returns it.
        return QVariant(QMetaType::fromType<QString>());
    default: {
        // The driver asks SQLite for UTF-16, which SQLite converts a byte at a
        // time. Qt converts ASCII far faster and identically; anything else
        // takes the driver's way, since the two decoders treat invalid
        // sequences and noncharacters differently.
        const char *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        if (isAscii(utf8, size_t(size)))
            return QVariant(QString::fromLatin1(utf8, size));
        const void *text = sqlite3_column_text16(m_stmt, column);
        const int size16 = sqlite3_column_bytes16(m_stmt, column);
        // The byte count is halved to get a count of UTF-16 units.
        return QVariant(QString(static_cast<const QChar *>(text), size16 / int(sizeof(QChar))));
    }
    }
}

// Same result as value(column).toString(), but ASCII text skips building a QVariant.
QString SqliteStatement::text(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_TEXT: {
        const char *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        if (isAscii(utf8, size_t(size)))
            return QString::fromLatin1(utf8, size);
        return value(column).toString();
    }
    default:
        return value(column).toString();
    }
}

void SqliteStatement::readText(int column, QString *to) const
{
    // Only when *to is already non-null and the cell is ASCII text are the characters written into
    // its own storage; every other case assigns text(column).
    if (sqlite3_column_type(m_stmt, column) == SQLITE_TEXT && !to->isNull()) {
        const char *utf8 = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        if (isAscii(utf8, size_t(size))) {
            to->resize(size);
            char16_t *out = reinterpret_cast<char16_t *>(to->data());
            for (int i = 0; i < size; ++i)
                out[i] = char16_t(uchar(utf8[i]));
            return;
        }
    }
    *to = text(column);
}

void SqliteStatement::readBytes(int column, QByteArray *to) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    // A NULL cell, an empty blob (null data), or a null target is assigned a fresh array.
    // Otherwise the target is resized and overwritten.
    if (!data || to->isNull()) {
        *to = QByteArray(static_cast<const char *>(data), size);
        return;
    }
    to->resize(size);
    memcpy(to->data(), data, size_t(size));
}

QByteArray SqliteStatement::bytes(int column) const
{
    // As the driver builds it: an empty blob comes back as a null array too.
    const void *data = sqlite3_column_blob(m_stmt, column);
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
}

// No copy: the array points into SQLite's buffer, which stays valid only until the next step,
// reset or finalize, so it must be copied before calling next().
QByteArray SqliteStatement::bytesInPlace(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    return QByteArray::fromRawData(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
}
