#pragma once

class QCoreApplication;

// Qt's style sheets keep a widget's parsed sheet under the widget's address
// and let it go when the widget is destroyed, but only for a widget they
// have styled themselves. A widget with a sheet of its own that is destroyed
// before it was ever polished, while a child's look had been worked out from
// its sheet (a label measured for its size, say), leaves its parsed sheet
// behind; a new widget that comes to the same address is then styled from
// that old sheet: a layer shows the default grey instead of its own colour.
// Polishing a widget does not drop what is held under its address unless
// the style was asked about that widget before.
//
// The guard undoes, just before a widget's first polish, whatever the style
// sheets hold under the address of a widget that carries a sheet of its
// own, so that every such widget is styled from its own sheet. Installed once
// per application (later calls do nothing); it goes with the application.
namespace StyleSheetCacheGuard {
void install(QCoreApplication *app);
}
