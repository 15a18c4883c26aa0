/*
 * Builds a style sheet that makes one named scroll area, its viewport and its content widget
 * transparent, and gives the vertical bar a 6-pixel translucent, rounded handle with no arrow
 * buttons.
 */
#include "ui/pages/common/ThinScrollBar.h"
#include "ui/widgets/Palette.h"

// Every rule starts with QScrollArea#%1, which is replaced by objectName. For "List", the rules
// reach only the scroll area named List and its children.
QString thinScrollAreaStyle(const QString &objectName)
{
    return QStringLiteral(
               "QScrollArea#%1{background: transparent;border: none;}"
               "QScrollArea#%1 > QWidget{background: transparent;}"
               "QScrollArea#%1 > QWidget > QWidget{background: transparent;}"
               "QScrollArea#%1 QScrollBar:vertical{background: transparent;width: 6px;margin: 0px;}"
               "QScrollArea#%1 QScrollBar::handle:vertical{background: rgba(" QX_WHITE_RGB ", 0.12);"
               "border-radius: 3px;min-height: 24px;}"
               "QScrollArea#%1 QScrollBar::add-line:vertical,"
               "QScrollArea#%1 QScrollBar::sub-line:vertical{height: 0px;}"
               "QScrollArea#%1 QScrollBar::add-page:vertical,"
               "QScrollArea#%1 QScrollBar::sub-page:vertical{background: transparent;}")
        .arg(objectName);
}
