// fuzz-sources: services/ReplyEncoding.cpp
// fuzz-pkg: Qt6Core zlib
//
// A compressed reply body as the service (or whatever answers in its place)
// sends it, under each content coding the client may meet: whatever the
// bytes, the inflated body never passes its bound, and nothing but a body
// that was read whole comes back.

#include "services/ReplyEncoding.h"

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QByteArray kCodings[] = {"gzip",           "deflate", "x-gzip", "identity",
                                          "gzip, identity", "br",      ""};
    const QByteArray &coding = kCodings[data[0] % (sizeof kCodings / sizeof kCodings[0])];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    constexpr qint64 kBound = 1 << 20;
    QByteArray out;
    switch (ReplyEncoding::decode(coding, body, kBound, &out)) {
    case ReplyEncoding::Outcome::AsIs:
        if (out != body)
            abort();
        break;
    case ReplyEncoding::Outcome::Inflated:
        if (out.size() > kBound)
            abort();
        break;
    case ReplyEncoding::Outcome::TooLarge:
    case ReplyEncoding::Outcome::Unreadable:
        if (!out.isEmpty())
            abort();
        break;
    }
    return 0;
}
