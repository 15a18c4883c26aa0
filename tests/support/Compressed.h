#pragma once
// Bodies compressed as a service (or whatever answers in its place) sends
// them, for the tests of the client's inflating.

#include <QByteArray>

namespace Compressed {

enum class Kind {
    Gzip,        // "Content-Encoding: gzip"
    Zlib,        // "deflate" as the standard names it
    BareDeflate, // "deflate" as some servers send it
};

QByteArray of(const QByteArray &data, Kind kind = Kind::Gzip);

// count bytes of zeros as one gzip member: a bomb of about a thousandth of
// its inflated size. Made once per size (a gibibyte takes a second or two).
QByteArray gzipOfZeros(qint64 count);

} // namespace Compressed
