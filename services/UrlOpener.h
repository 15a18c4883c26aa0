#pragma once
// How the client hands an address to the user's browser. The window passes the
// desktop's opener (LinkOpener); tests pass one that records what would have
// been opened.

#include <QUrl>

#include <functional>

class QObject;

// Hands `url` to the browser and returns at once. Whether a browser took it
// is known only later: when none did (no opener, or the opener found nothing
// to open it with, or what it started failed), `notOpened` runs, once, from
// the event loop (never inside the call), and only while `context` lives.
using UrlOpener = std::function<void(const QUrl &url, QObject *context, std::function<void()> notOpened)>;
