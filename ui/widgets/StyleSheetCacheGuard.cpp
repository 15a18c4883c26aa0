#include "ui/widgets/StyleSheetCacheGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {

class Guard : public QObject
{
public:
    explicit Guard(QObject *parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The polish event comes just before QWidget's own handler polishes
        // the widget with its style.
        if (event->type() != QEvent::Polish || !object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        if (widget->testAttribute(Qt::WA_WState_Polished) || widget->styleSheet().isEmpty())
            return false;
        // The style sheet style drops all it holds under a widget's address
        // when it unpolishes a widget it takes for styled; the polish that
        // follows styles it afresh.
        widget->setAttribute(Qt::WA_StyleSheet, true);
        widget->style()->unpolish(widget);
        return false;
    }
};

// The guard of the application it was installed on; it goes with it.
QPointer<Guard> g_installed;

} // namespace

namespace StyleSheetCacheGuard {

void install(QCoreApplication *app)
{
    if (!app || (g_installed && g_installed->parent() == app))
        return;
    g_installed = new Guard(app);
    app->installEventFilter(g_installed);
}

} // namespace StyleSheetCacheGuard
