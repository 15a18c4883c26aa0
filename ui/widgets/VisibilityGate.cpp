/*
 * Tracks whether a widget can be seen by filtering events on the widget, its top-level window and
 * that window's native handle. Each relevant event calls reconsider, which recomputes the state
 * and emits seenChanged only when it changes. Timers and animations hang on that signal, and
 * animations the gate paused carry a property so that only those are resumed.
 */
#include "ui/widgets/VisibilityGate.h"

#include <QAbstractAnimation>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Marks an animation this gate paused, so that it resumes only those.
const char kPausedByGate[] = "qxPausedUnseen";

} // namespace

VisibilityGate::VisibilityGate(QWidget *widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
    watchWindow();
    // Starting from unseen, the first reconsider emits only if the widget can already be seen.
    m_seen = false;
    reconsider();
}

void VisibilityGate::runWhileSeen(QTimer *timer)
{
    // Connected in the timer's context, so the connection ends with the timer.
    connect(this, &VisibilityGate::seenChanged, timer, [timer](bool seen) {
        if (seen)
            timer->start();
        else
            timer->stop();
    });
    // The signal fires only on changes, so the current state is applied here at once.
    if (m_seen)
        timer->start();
    else
        timer->stop();
}

void VisibilityGate::pauseWhileUnseen(QAbstractAnimation *animation)
{
    connect(this, &VisibilityGate::seenChanged, animation, [animation](bool seen) {
        if (!seen && animation->state() == QAbstractAnimation::Running) {
            // Marks the pause as the gate's, so an animation its owner paused stays paused when
            // the widget is seen again.
            animation->setProperty(kPausedByGate, true);
            animation->pause();
        } else if (seen && animation->state() == QAbstractAnimation::Paused &&
                   animation->property(kPausedByGate).toBool()) {
            animation->setProperty(kPausedByGate, false);
            animation->resume();
        }
    });
    // A stop clears the mark; a start or resume while unseen is paused at once.
    connect(animation, &QAbstractAnimation::stateChanged, this,
            [this, animation](QAbstractAnimation::State now, QAbstractAnimation::State) {
                if (now == QAbstractAnimation::Stopped) {
                    animation->setProperty(kPausedByGate, false);
                } else if (now == QAbstractAnimation::Running && !m_seen) {
                    // Qt allows a state change from within this signal.
                    animation->setProperty(kPausedByGate, true);
                    animation->pause();
                }
            });
    if (!m_seen && animation->state() == QAbstractAnimation::Running) {
        animation->setProperty(kPausedByGate, true);
        animation->pause();
    }
}

bool VisibilityGate::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        reconsider();
        break;
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
        // Another window, or the window's native handle made anew.
        watchWindow();
        reconsider();
        break;
    default:
        break;
    }
    // Events are only observed, never consumed.
    return QObject::eventFilter(watched, event);
}

void VisibilityGate::watchWindow()
{
    if (!m_widget)
        return;
    QWidget *window = m_widget->window();
    if (window != m_window) {
        // The widget's own filter, installed by the constructor, is never removed here nor
        // installed twice.
        if (m_window && m_window != m_widget)
            m_window->removeEventFilter(this);
        m_window = window;
        if (m_window != m_widget)
            m_window->installEventFilter(this);
    }
    // The handle is null before the window's first show; reconsider calls this again until it
    // exists.
    QWindow *handle = m_window->windowHandle();
    if (handle != m_handle) {
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        if (m_handle)
            m_handle->installEventFilter(this);
    }
}

void VisibilityGate::reconsider()
{
    if (!m_widget)
        return;
    // The native window may have been made since the last look (at the
    // window's first show).
    if (!m_handle || m_window != m_widget->window())
        watchWindow();
    // A visible widget in a minimised window, or in a window whose native handle is missing or not
    // exposed, counts as unseen.
    const bool seen =
        m_widget->isVisible() && m_window && !m_window->isMinimized() && m_handle && m_handle->isExposed();
    if (seen == m_seen)
        return;
    m_seen = seen;
    emit seenChanged(seen);
}
