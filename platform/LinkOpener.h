#pragma once
// Hands web addresses to the desktop's opener (xdg-open) and tells an
// address that opened from one that did not. The opener starts whatever
// the desktop uses for the address and says through its exit status whether
// that worked: 0 when it handed the address on, anything else when it found
// nothing to open it with or what it started failed at once; a missing
// opener, or one that cannot be started, opened nothing either. On some
// desktops the opener runs the browser itself and returns only when the
// browser closes: an opener still running after the settle interval has
// opened the address, and how it ends later says nothing more.
//
// Nothing here waits: the opener runs as a child of its own, and the answer
// comes from the event loop.

#include "platform/ProcessRunner.h"

#include <QObject>
#include <QUrl>

#include <functional>

class LinkOpener : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSettleMs = 10000;

    LinkOpener(SystemTools::ProcessRunner *runner, int settleMs = kSettleMs, QObject *parent = nullptr);

    // The opener's run for `url`: refused (nothing runs) for anything but an
    // http or https address with a host.
    static SystemTools::ToolCommand command(const QUrl &url);

    // Starts the opener on `url` and returns at once. When the address was
    // not opened, `notOpened` runs, once, from the event loop (never inside
    // this call), and only while `context` lives.
    void open(const QUrl &url, QObject *context, std::function<void()> notOpened);

signals:
    // Once for every open(): whether the address opened, as soon as that is
    // known (the opener ended, or it was still running at the settle time).
    void decided(const QUrl &url, bool opened);

private:
    SystemTools::ProcessRunner *m_runner;
    int m_settleMs;
};
