#pragma once
// Openers the tests hand in place of the desktop's. `opens` says for each
// address whether a browser took it (and may record it); one it did not take
// is answered as the desktop's opener answers, from the event loop and only
// while the asking object lives.

#include "services/UrlOpener.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

namespace TestOpeners {

inline UrlOpener opener(std::function<bool(const QUrl &)> opens)
{
    return [opens = std::move(opens)](const QUrl &url, QObject *context, std::function<void()> notOpened) {
        if (!opens(url))
            QTimer::singleShot(0, context, std::move(notOpened));
    };
}

} // namespace TestOpeners
