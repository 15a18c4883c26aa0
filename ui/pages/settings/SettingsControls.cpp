/*
 * Builds the small controls of the settings rows and keeps each switch's state. A switch is a 40 x
 * 22 track with a 16 x 16 knob inside it and a flat, transparent push button laid over the whole
 * track. The button's "on" property holds the state. styleSettingsSwitch paints the track and knob
 * through object-name selectors and moves the knob. A click flips the property, restyles the
 * switch and writes the new state through a QPointer, so a store that has been destroyed is simply
 * not written. Info icons share tinted pictures from the pixmap cache, and placeBadge fits a badge
 * beside its anchor inside the container's 20 px margins.
 */
#include "ui/pages/settings/SettingsControls.h"

#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/settings/SettingsStore.h"
#include "ui/widgets/HoverFilters.h"
#include "ui/widgets/IconTint.h"
#include "ui/widgets/Theme.h"

#include <QCoreApplication>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

namespace SettingsControls {

namespace {

// The property name that buildSwitch sets and toggleSettingsSwitch reads back, so both must use
// this one constant.
const char *const kOnProperty = "on";

// Rebuilds the object names that makeNamedSwitch gave the widgets, for example "SettingsTray"
// gives "SettingsTraySwitchTrack". A stem that differs from the one the switch was built with
// makes the style selectors miss, and the restyle then shows nothing.
SettingsSwitchWidgets namedWidgets(QWidget *track, QWidget *knob, const char *stem)
{
    return {track, knob, QLatin1String(stem) + QLatin1String("SwitchTrack"),
            QLatin1String(stem) + QLatin1String("SwitchKnob")};
}

// Every info icon shows the same two pictures: drawn from the vector icon
// once per process and colour, not once per icon.
QPixmap helpPicture(const QColor &colour)
{
    // One cache entry per colour, keyed by the colour's "#rrggbb" name, so the normal and the
    // hover picture sit side by side.
    const QString key = QStringLiteral("qx-settings-help-") + colour.name();
    QPixmap picture;
    // The cache may evict entries; the picture is then drawn again and re-inserted.
    if (QPixmapCache::find(key, &picture))
        return picture;
    const QPixmap source(QStringLiteral(":/icons/icons8_help_480px_1.png"));
    // A missing resource returns a null picture that is not cached, so each later call tries the
    // load again; makeInfoIcon then leaves the label empty and without a hover filter.
    if (source.isNull())
        return QPixmap();
    // Scaled to the 21 x 21 size that makeInfoIcon fixes for the label, so the picture fills it
    // exactly.
    picture = tintPixmap(source, colour).scaled(21, 21, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmapCache::insert(key, picture);
    return picture;
}

} // namespace

void styleSettingsSwitch(const SettingsSwitchWidgets &widgets, bool on)
{
    // A switch with either widget missing is left untouched.
    if (!widgets.track || !widgets.knob)
        return;
    // The selector names the widget, so the rule does not cascade to the knob or hit button inside
    // the track; a radius of 11 is half the 22 px height, which rounds the ends fully.
    widgets.track->setStyleSheet(
        QStringLiteral("QWidget#%1 {  background-color: %2;  border-radius: 11px;}")
            .arg(widgets.trackName, on ? QStringLiteral(QX_ACCENT) : QStringLiteral(QX_BORDER)));
    widgets.knob->setStyleSheet(
        QStringLiteral("QWidget#%1 {  background-color: %2;  border-radius: " QX_PX(QX_BUTTON_RADIUS) ";}")
            .arg(widgets.knobName, on ? QStringLiteral(QX_BACKGROUND) : QStringLiteral(QX_RAISED)));
    // The knob is 16 wide in a 40 wide track: x 3 leaves 3 px on the left and x 21 leaves 40 - 21
    // - 16 = 3 px on the right; y 3 is (22 - 16) / 2.
    widgets.knob->move(on ? 21 : 3, 3);
}

void toggleSettingsSwitch(QPushButton *hit, const SettingsSwitchWidgets &widgets, const QString &key,
                          SettingsStore *store)
{
    if (!hit)
        return;
    // A button without the property reads as off, so its first click turns it on; buildSwitch
    // always sets the property.
    const bool on = !hit->property(kOnProperty).toBool();
    hit->setProperty(kOnProperty, on);
    // The screen is updated before the store is asked to write, so the visible state never waits
    // on the write.
    styleSettingsSwitch(widgets, on);
    if (store)
        store->writeBool(key, on);
}

namespace {

// What buildSwitch hands back: the button that takes clicks, and the widgets and names needed to
// restyle them.
struct BuiltSwitch
{
    QPushButton *hit = nullptr;
    SettingsSwitchWidgets widgets;
};

BuiltSwitch buildSwitch(QWidget *card, const QString &trackName, const QString &knobName,
                        const QString &hitName, const QString &key, bool defaultOn, int x, int y,
                        SettingsStore *store)
{
    // The track is a child of the card and the knob a child of the track, so the knob's position
    // is track-relative and all of it is deleted with the card.
    auto *track = new QWidget(card);
    track->setObjectName(trackName);
    track->setGeometry(x, y, 40, 22);
    track->setAttribute(Qt::WA_StyledBackground, true);
    auto *knob = new QWidget(track);
    knob->setObjectName(knobName);
    knob->setFixedSize(16, 16);
    knob->setAttribute(Qt::WA_StyledBackground, true);
    // The shadow is owned by the knob and cast 3 px to its left.
    auto *shadow = new QGraphicsDropShadowEffect(knob);
    shadow->setOffset(-3, 0);
    shadow->setBlurRadius(4);
    shadow->setColor(Theme::colour(QX_BACKGROUND, 26));
    knob->setGraphicsEffect(shadow);

    // Without a store the switch starts at the given default.
    const bool on = store ? store->readBool(key, defaultOn) : defaultOn;
    const SettingsSwitchWidgets widgets{track, knob, trackName, knobName};
    styleSettingsSwitch(widgets, on);

    // Above the knob, so a click anywhere on the track lands here.
    auto *hit = new QPushButton(track);
    hit->setObjectName(hitName);
    hit->setFlat(true);
    hit->setCursor(Qt::PointingHandCursor);
    hit->setStyleSheet(
        QStringLiteral("QPushButton#%1 { background: transparent; border: none; }").arg(hitName));
    // The button covers the track's full 0, 0, 40, 22 rectangle.
    hit->setGeometry(track->rect());
    // The initial state lives on the button from the start, so the first click flips the state
    // that is actually shown.
    hit->setProperty(kOnProperty, on);
    return {hit, widgets};
}

} // namespace

QPushButton *makeSettingsSwitch(QWidget *card, const QString &trackName, const QString &knobName,
                                const QString &hitName, const QString &key, bool defaultOn, int x, int y,
                                SettingsStore *store, QObject *context)
{
    const BuiltSwitch s = buildSwitch(card, trackName, knobName, hitName, key, defaultOn, x, y, store);
    // If the store is destroyed before a click, the pointer reads null and the click only flips
    // and restyles.
    QPointer<SettingsStore> guardedStore(store);
    QPushButton *hit = s.hit;
    const SettingsSwitchWidgets widgets = s.widgets;
    // The connection ends when the context object is destroyed; without a context, the track is
    // used so the connection lives exactly as long as the switch. The lambda holds its own copy of
    // the widget names.
    QObject::connect(
        hit, &QPushButton::clicked, context ? context : widgets.track,
        [hit, widgets, key, guardedStore] { toggleSettingsSwitch(hit, widgets, key, guardedStore); });
    return hit;
}

// The names come from one stem here, and `toggle` must rebuild the same names from the same stem,
// for example "SettingsStartup" with toggleStartupSwitch.
QPushButton *makeNamedSwitch(QWidget *card, const QString &stem, const QString &key, bool defaultOn, int x,
                             int y, SettingsStore *store, QObject *context, NamedToggle toggle)
{
    const BuiltSwitch s =
        buildSwitch(card, stem + QLatin1String("SwitchTrack"), stem + QLatin1String("SwitchKnob"),
                    stem + QLatin1String("SwitchHit"), key, defaultOn, x, y, store);
    QPointer<SettingsStore> guardedStore(store);
    QPushButton *hit = s.hit;
    QWidget *track = s.widgets.track;
    QWidget *knob = s.widgets.knob;
    QObject::connect(
        hit, &QPushButton::clicked, context ? context : track,
        [hit, track, knob, key, guardedStore, toggle] { toggle(hit, track, knob, key, guardedStore); });
    return hit;
}

void toggleStartupSwitch(QPushButton *hit, QWidget *track, QWidget *knob, const QString &key,
                         SettingsStore *store)
{
    toggleSettingsSwitch(hit, namedWidgets(track, knob, "SettingsStartup"), key, store);
}

void toggleTraySwitch(QPushButton *hit, QWidget *track, QWidget *knob, const QString &key,
                      SettingsStore *store)
{
    toggleSettingsSwitch(hit, namedWidgets(track, knob, "SettingsTray"), key, store);
}

void toggleNotifConnSwitch(QPushButton *hit, QWidget *track, QWidget *knob, const QString &key,
                           SettingsStore *store)
{
    toggleSettingsSwitch(hit, namedWidgets(track, knob, "SettingsNotifConn"), key, store);
}

void toggleNotifServerSwitch(QPushButton *hit, QWidget *track, QWidget *knob, const QString &key,
                             SettingsStore *store)
{
    toggleSettingsSwitch(hit, namedWidgets(track, knob, "SettingsNotifServer"), key, store);
}

// Returns the label even when the picture could not be loaded; such a label has no picture and no
// hover change.
QLabel *makeInfoIcon(QWidget *card, const QString &name, int x, int y)
{
    auto *icon = new QLabel(card);
    icon->setObjectName(name);
    icon->setFixedSize(21, 21);
    icon->setStyleSheet(Theme::transparent());
    icon->setCursor(Qt::PointingHandCursor);
    icon->move(x, y);
    const QPixmap normal = helpPicture(QColor(QStringLiteral(QX_HELP_ICON)));
    if (!normal.isNull()) {
        icon->setPixmap(normal);
        // The filter receives both cached pictures, normal and white, for the pointer to switch
        // between.
        icon->installEventFilter(
            new PixmapHoverFilter(icon, normal, helpPicture(QColor(QStringLiteral(QX_WHITE)))));
    }
    return icon;
}

void setInfoTooltip(QLabel *icon, const QString &text)
{
    // The system tool tip is cleared so that only the filter's card appears. Each call installs
    // one more filter, so a second call on the same icon adds a second one.
    icon->setToolTip(QString());
    icon->installEventFilter(new TooltipHoverFilter(icon, text, QPoint(0, 0)));
}

QLabel *makeRecommendedBadge(QWidget *card, const QString &name, const char *context)
{
    // The text is looked up under the given catalogue context, so the translation must exist under
    // that context to be used.
    auto *badge = new QLabel(QCoreApplication::translate(context, "Recommended"), card);
    badge->setObjectName(name);
    badge->setFont(PageWidgets::interFont(12, QFont::Medium));
    badge->setStyleSheet(
        QStringLiteral("color: " QX_WHITE ";background: " QX_RAISED ";border: 1px solid " QX_GREY_PRESSED ";"
                       "border-radius: " QX_PX(QX_ROW_RADIUS) ";padding-left: 10px;padding-right: 10px;"));
    badge->setFixedHeight(24);
    // With the height fixed at 24, adjustSize only fits the width to the text plus the 10 px
    // paddings.
    badge->adjustSize();
    return badge;
}

// Worked example in a 640 wide card: limit is 620. With an anchor at x 300 and width 21, after =
// 329, and a 100 wide badge ends at 429, so it goes after. With the anchor at x 560, after = 589
// and 689 > 620, so it goes before at 560 - 8 - 100 = 452.
void placeBadge(QWidget *container, QWidget *anchor, QWidget *badge, int centreY)
{
    if (!container || !anchor || !badge)
        return;
    const int limit = container->width() - 20;
    const int after = anchor->x() + anchor->width() + 8;
    const int before = anchor->x() - 8 - badge->width();
    int x = after + badge->width() > limit ? before : after;
    // The right-edge clamp is applied first and the 20 px left margin last, so a badge wider than
    // limit - 20 sits at x 20 and runs past the right margin.
    x = std::max(std::min(x, limit - badge->width()), 20);
    // Top = centreY - height / 2; for example a 24 high badge centred on y 160 is placed at top
    // 148.
    badge->move(x, centreY - badge->height() / 2);
}

} // namespace SettingsControls
