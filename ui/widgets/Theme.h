#pragma once
// The client's theme, in one place: the colours (Palette.h), the fonts, the
// corner radii, and the style sheet fragments the areas build their sheets
// from. The application style sheet (resources/style.qss) takes its colours
// and fonts from the same names when it is bundled, so a restyle changes
// this header and Palette.h and nothing else.
//
// A fragment is a run of declarations ("color: ...; background: ...;") for a
// sheet without selector, or a whole rule for a named widget. The fragments
// keep the declarations the areas wrote by hand, so a widget renders as it
// did; a sheet that is one of a kind stays a literal built from the names:
//
//   label->setStyleSheet(Theme::text(QX_MUTED, 14, 500));
//   card->setStyleSheet(Theme::card(QStringLiteral("QWidget#DashboardLowerRight")));
//   badge->setStyleSheet(QStringLiteral("QWidget#Badge { background: " QX_ACCENT "; }"));

#include "ui/widgets/Palette.h"

#include <QColor>
#include <QString>

// Fonts: Latin texts, and the bundled family of Persian texts.
#define QX_FONT "Inter"
#define QX_PERSIAN_FONT "Vazirmatn"

// Corner radii, in pixels: the number where code wants one, QX_PX(...) in a
// sheet literal ("border-radius: " QX_PX(QX_ROW_RADIUS) ";").
#define QX_CARD_RADIUS 20  // cards and panels of a page
#define QX_PILL_RADIUS 18  // 36-pixel-high buttons and toggles, rounded whole
#define QX_PANEL_RADIUS 12 // the progress panels and the route analysis page
#define QX_ROW_RADIUS 10   // rows, fields and small boxes on a card
#define QX_BUTTON_RADIUS 8 // outlined buttons, dialog buttons and menus
#define QX_TAG_RADIUS 6    // tags, small chips, tooltips and menu rows

#define QX_PX_TEXT(value) #value
#define QX_PX(value) QX_PX_TEXT(value) "px"

namespace Theme {

// A named colour, with an alpha from 0 to 255 when given.
QColor colour(const char *name, int alpha = 255);

// "background: transparent;": the widget paints nothing of its own, and a
// parent's sheet without selector does not paint its background on it.
QString transparent();

// "background: transparent; border: none;", for hit areas and plain buttons.
QString bare();

// The font declarations: family (left out when empty), pixel size and CSS
// weight (400, 500, 600 ...).
QString font(int pixelSize, int weight, const QString &family = QStringLiteral(QX_FONT));

// A label's look: its text colour on a transparent background.
QString text(const char *colour);

// A label's look with the font: colour, transparent background, family,
// pixel size and weight.
QString text(const char *colour, int pixelSize, int weight, const QString &family = QStringLiteral(QX_FONT));

// A filled shape: "background-color: <colour>; border-radius: <radius>px;".
QString fill(const char *colour, int radius);

// A page's card: the panel colour, the card radius and the border line, as
// the rule of one selector ("QWidget#Name").
QString card(const QString &selector, const QString &extra = QString());

} // namespace Theme
