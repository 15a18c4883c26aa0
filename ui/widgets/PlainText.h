#pragma once
// Text from outside the client (the service, the location service, the
// catalogue, a file on disk) is shown as it stands, never as markup. A label
// or tooltip left to guess the format lays out anything that looks like HTML:
// it draws what it was sent, and twenty nested tables take it minutes.
//
// A label that shows such text is made with Qt::PlainText; a tooltip, whose
// format Qt always guesses, takes its text through toolTip().

#include <QString>

class QLabel;

namespace PlainText {

// label, set to show its text as it stands; returns it.
QLabel *label(QLabel *label);

// A tooltip that shows text as it stands: text that would be taken for
// markup is escaped into markup that draws it.
QString toolTip(const QString &text);

} // namespace PlainText
