#pragma once

#include <QObject>
#include <QPointer>

class QAbstractAnimation;
class QTimer;
class QWidget;
class QWindow;

// Whether anyone can see a widget: it is shown with all its ancestors, and
// its window is shown, not minimised and exposed (a window that is wholly
// covered is not exposed where the platform says so). An animation or a
// timer that only changes what a widget looks like follows it, so that it
// does nothing while nobody can see the result; shown again, the widget
// goes on from where it stopped.
class VisibilityGate : public QObject
{
    Q_OBJECT
public:
    // Watches `widget`, and goes with it.
    explicit VisibilityGate(QWidget *widget);

    bool isSeen() const { return m_seen; }

    // `timer` runs exactly while the widget is seen.
    void runWhileSeen(QTimer *timer);
    // `animation` is paused while the widget is not seen and resumed when it
    // is again; starting and stopping it stay its owner's. An animation that
    // is started while the widget is not seen is paused at once.
    void pauseWhileUnseen(QAbstractAnimation *animation);

signals:
    void seenChanged(bool seen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reconsider();
    void watchWindow();

    QPointer<QWidget> m_widget;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    bool m_seen = false;
};
