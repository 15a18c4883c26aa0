/*
 * Compresses byte arrays with zlib into gzip, zlib or headerless deflate streams for test bodies.
 * Both public functions drive deflateAll with a callback that hands out the next input piece. This
 * lets a long run of zeros be compressed from one reused 1 MiB buffer without ever building the
 * whole input. gzipOfZeros keeps each result by size behind a mutex.
 */
#include "support/Compressed.h"

#include <QHash>
#include <QMutex>

#include <algorithm>

#include <zlib.h>

namespace Compressed {

namespace {

int windowBits(Kind kind)
{
    // The 15 is zlib's largest window. Adding 16 asks for a gzip wrapper, and the negative value
    // asks for no header at all.
    switch (kind) {
    case Kind::Gzip:
        return 15 + 16;
    case Kind::Zlib:
        return 15;
    case Kind::BareDeflate:
        break;
    }
    return -15;
}

// Deflates `total` bytes taken from `next` (which hands out up to n bytes at
// a time) as `kind`.
template <typename Next> QByteArray deflateAll(qint64 total, Kind kind, Next next)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits(kind), 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return QByteArray();
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = total;
    int flush = Z_NO_FLUSH;
    do {
        // Input arrives in pieces of at most 1 MiB. With 3 MiB the third piece is finished with
        // Z_FINISH, and with 0 bytes one empty piece still yields a complete empty stream.
        const QByteArray in = next(std::min<qint64>(left, 1 << 20));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        stream.avail_in = uInt(in.size());
        left -= in.size();
        flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray of(const QByteArray &data, Kind kind)
{
    qint64 at = 0;
    return deflateAll(data.size(), kind, [&](qint64 n) {
        const QByteArray piece = data.mid(at, n);
        at += n;
        return piece;
    });
}

QByteArray gzipOfZeros(qint64 count)
{
    static QMutex mutex;
    // Entries are never removed; each size stays cached for the life of the process.
    static QHash<qint64, QByteArray> made;
    QMutexLocker lock(&mutex);
    const auto found = made.constFind(count);
    if (found != made.constEnd())
        return *found;
    static const QByteArray zeros(1 << 20, '\0');
    const QByteArray out = deflateAll(count, Kind::Gzip, [](qint64 n) { return zeros.left(n); });
    made.insert(count, out);
    return out;
}

} // namespace Compressed
