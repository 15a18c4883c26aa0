#pragma once
// The compressed bodies the client takes in, and their inflating. The client
// asks for gzip and deflate and inflates the body itself, on a worker thread
// and within a bound on the inflated size: a few kilobytes of gzip can
// inflate to gigabytes. Plain, it runs on any thread.

#include <QByteArray>

namespace ReplyEncoding {

// The "Accept-Encoding" of the requests whose bodies are inflated here.
extern const char kAccepted[]; // "gzip, deflate"

enum class Outcome {
    AsIs,       // no content coding (or "identity"): the body is what was sent
    Inflated,   // the body was inflated
    TooLarge,   // it inflates to more than the bound allows
    Unreadable, // a coding that is not taken, or a body that is no such stream
};

// Whether a body with this "Content-Encoding" needs decode().
bool isEncoded(const QByteArray &contentEncoding);

// The body sent with this "Content-Encoding", inflated into *out. Inflating
// stops as soon as the output would pass maxBytes. *out is empty unless the
// outcome is AsIs or Inflated.
Outcome decode(const QByteArray &contentEncoding, const QByteArray &body, qint64 maxBytes, QByteArray *out);

} // namespace ReplyEncoding
