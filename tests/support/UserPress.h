#pragma once
// A press as a user makes it: at the middle of the part of a control the
// window shows, delivered to whatever the window finds there. When that is
// neither the control nor a child of it (a picture or a panel stacked over
// it), the user's press would not reach the control: the helper says so and
// presses nothing.

#include <QDebug>
#include <QPoint>
#include <QRect>
#include <QTest>
#include <QWidget>

namespace UserPress {

// Where a user presses `control`, in its window's coordinates: the middle of
// its rectangle cut by every ancestor's (the part a scroll area shows).
inline QPoint middle(const QWidget *control)
{
    const QWidget *window = control->window();
    QRect shown(control->mapTo(window, QPoint(0, 0)), control->size());
    for (const QWidget *p = control->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return shown.center();
}

// The widget the window finds where a user presses `control`.
inline QWidget *found(const QWidget *control)
{
    return control->window()->childAt(middle(control));
}

// Whether a press at `control`'s place reaches it (itself or a child).
inline bool reaches(const QWidget *control)
{
    QWidget *top = found(control);
    return top && (top == control || control->isAncestorOf(top));
}

// Clicks `control` where a user clicks it. Returns false, clicking nothing,
// when something else would take the click.
[[nodiscard]] inline bool click(QWidget *control, Qt::MouseButton button = Qt::LeftButton)
{
    if (!control->isVisible()) {
        qWarning().noquote() << "UserPress:" << control->objectName() << "is not shown";
        return false;
    }
    QWidget *top = found(control);
    if (!top || !(top == control || control->isAncestorOf(top))) {
        qWarning().noquote() << "UserPress: a press on" << control->objectName() << "lands on"
                             << (top ? top->objectName() + QLatin1Char(' ') + top->metaObject()->className()
                                     : QStringLiteral("nothing"));
        return false;
    }
    const QPoint at = top->mapFrom(control->window(), middle(control));
    QTest::mouseClick(top, button, Qt::NoModifier, at);
    return true;
}

} // namespace UserPress
