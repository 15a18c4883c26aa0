#include "services/ReplyEncoding.h"

#include <QByteArrayList>

#include <algorithm>

#include <zlib.h>

namespace ReplyEncoding {

const char kAccepted[] = "gzip, deflate";

namespace {

enum class Coding { None, Gzip, Deflate, Other };

Coding codingOf(const QByteArray &contentEncoding)
{
    // Codings listed in the order they were applied; "identity" adds none.
    Coding coding = Coding::None;
    for (const QByteArray &item : contentEncoding.split(',')) {
        const QByteArray name = item.trimmed().toLower();
        if (name.isEmpty() || name == "identity")
            continue;
        if (coding != Coding::None)
            return Coding::Other; // more than one coding: never asked for
        if (name == "gzip" || name == "x-gzip")
            coding = Coding::Gzip;
        else if (name == "deflate")
            coding = Coding::Deflate;
        else
            return Coding::Other;
    }
    return coding;
}

// Inflates body with zlib's window bits; Unreadable when it is not one
// whole stream of that kind (gzip may hold several members one after the
// other).
Outcome inflateAll(const QByteArray &body, int windowBits, qint64 maxBytes, QByteArray *out)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return Outcome::Unreadable;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    stream.avail_in = uInt(body.size());
    constexpr qint64 kChunk = 64 * 1024;
    Outcome outcome = Outcome::Inflated;
    bool ended = false;
    while (true) {
        // One byte over the bound is enough to know the body is too large.
        const qint64 room = std::min<qint64>(kChunk, maxBytes + 1 - out->size());
        if (room <= 0) {
            outcome = Outcome::TooLarge;
            break;
        }
        const qsizetype before = out->size();
        out->resize(before + room);
        stream.next_out = reinterpret_cast<Bytef *>(out->data() + before);
        stream.avail_out = uInt(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out->resize(before + (room - qsizetype(stream.avail_out)));
        if (out->size() > maxBytes) {
            outcome = Outcome::TooLarge;
            break;
        }
        if (status == Z_STREAM_END) {
            ended = true;
            // Another gzip member may follow; anything else after the end is
            // not part of a stream of ours.
            if (stream.avail_in == 0 || windowBits != 15 + 16)
                break;
            if (inflateReset(&stream) != Z_OK) {
                outcome = Outcome::Unreadable;
                break;
            }
            ended = false;
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the body ended inside a stream
        if (status != Z_OK) {
            outcome = Outcome::Unreadable;
            break;
        }
    }
    if (outcome == Outcome::Inflated && (!ended || stream.avail_in != 0))
        outcome = Outcome::Unreadable;
    inflateEnd(&stream);
    if (outcome != Outcome::Inflated)
        out->clear();
    return outcome;
}

} // namespace

bool isEncoded(const QByteArray &contentEncoding)
{
    return codingOf(contentEncoding) != Coding::None;
}

Outcome decode(const QByteArray &contentEncoding, const QByteArray &body, qint64 maxBytes, QByteArray *out)
{
    out->clear();
    const Coding coding = codingOf(contentEncoding);
    // A reply without a body (a status alone) has nothing to inflate.
    if (body.isEmpty() && coding != Coding::Other)
        return coding == Coding::None ? Outcome::AsIs : Outcome::Inflated;
    switch (coding) {
    case Coding::None:
        *out = body;
        return Outcome::AsIs;
    case Coding::Gzip:
        return inflateAll(body, 15 + 16, maxBytes, out);
    case Coding::Deflate: {
        // "deflate" is a zlib stream; some servers send a bare deflate
        // stream under that name.
        const Outcome zlibStream = inflateAll(body, 15, maxBytes, out);
        if (zlibStream != Outcome::Unreadable)
            return zlibStream;
        return inflateAll(body, -15, maxBytes, out);
    }
    case Coding::Other:
        break;
    }
    return Outcome::Unreadable;
}

} // namespace ReplyEncoding
