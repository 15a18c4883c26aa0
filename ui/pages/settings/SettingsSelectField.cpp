/*
 * Builds and drives dropdown-style settings fields. makeSelectField creates a rounded box with an
 * optional icon, a text label and a caret, and stores three stylesheet variants on the box as
 * dynamic properties. addOptionHitArea lays a transparent button over the box that runs a toggle
 * callback. toggleSelectPopup hides a group of popups, then opens one against the box and switches
 * the box to the open-below or open-above stylesheet. choose writes the picked name to the
 * SettingsStore, updates the label and the popup check mark, and puts the closed stylesheet back.
 */
#include "ui/pages/settings/SettingsSelectField.h"
#include "ui/widgets/PlainText.h"

#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/settings/SettingsStore.h"
#include "ui/widgets/QxSelectPopup.h"
#include "ui/widgets/Theme.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

namespace SettingsSelectField {

namespace {

// Names of the dynamic properties holding the closed, open-below and open-above stylesheets;
// toggleSelectPopup and choose read them back, so a box without them yields an empty stylesheet
// string.
const char *const kClosed = "qxClosedStyle";
const char *const kOpen = "qxOpenStyle";
const char *const kOpenUp = "qxOpenUpStyle";

} // namespace

IconPlace iconPlace(bool hasIcon, int boxHeight, int iconSize, int iconLeft, int iconGap)
{
    IconPlace place;
    if (!hasIcon)
        return place;
    // Size is capped at boxHeight - 6 but never below 12; e.g. iconSize 20 in a 22 px box gives
    // min(20, 16) = 16.
    place.size = std::max(std::min(iconSize, boxHeight - 6), 12);
    // With no explicit iconLeft the icon sits at x 12; otherwise it is placed left of the text
    // start, e.g. iconGap 0, iconLeft 40, size 16 gives 40 - 16 - 10 = 14.
    place.x = iconLeft < 1 ? 12 : iconGap + iconLeft - place.size - 10;
    // Without iconLeft the text starts past the icon: size 16 gives 38.
    place.textX = iconLeft > 0 ? iconLeft : place.size + 22;
    return place;
}

Widgets makeSelectField(const QFont &textFont, const QString &textSheet, QWidget *card,
                        const QString &boxName, int x, int y, int w, int h, const QString &iconPath,
                        const QString &initialText, const QString &iconName, const QString &textName,
                        const QString &caretName, int iconSize, int iconLeft, int iconGap)
{
    Widgets widgets;
    widgets.box = new QWidget(card);
    widgets.box->setObjectName(boxName);
    widgets.box->setGeometry(x, y, w, h);
    widgets.box->setAttribute(Qt::WA_StyledBackground, true);
    const QString closed =
        QStringLiteral("QWidget#%1 {  background: " QX_RAISED ";  border-radius: " QX_PX(QX_TAG_RADIUS) ";}")
            .arg(boxName);
    widgets.box->setProperty(kClosed, closed);
    // Open variants square off the corners that face the popup, so the attached popup reads as one
    // shape with the box.
    widgets.box->setProperty(
        kOpen, QStringLiteral("QWidget#%1 {  background: " QX_RAISED ";  border-top-left-radius: 6px;  "
                              "border-top-right-radius: 6px;  border-bottom-left-radius: 0px;  "
                              "border-bottom-right-radius: 0px;}")
                   .arg(boxName));
    widgets.box->setProperty(
        kOpenUp, QStringLiteral("QWidget#%1 {  background: " QX_RAISED ";  border-top-left-radius: 0px;  "
                                "border-top-right-radius: 0px;  border-bottom-left-radius: 6px;  "
                                "border-bottom-right-radius: 6px;}")
                     .arg(boxName));
    widgets.box->setStyleSheet(closed);

    // Without an icon path, iconPlace returns a default IconPlace, so the text starts at its
    // default textX.
    const IconPlace place = iconPlace(!iconPath.isEmpty(), h, iconSize, iconLeft, iconGap);
    if (!iconPath.isEmpty()) {
        widgets.icon =
            PageWidgets::pictureLabel(widgets.box, iconName, iconPath, QSize(place.size, place.size));
        widgets.icon->move(place.x, (h - place.size) / 2);
    }
    // The value comes from the database on disk.
    widgets.text = PlainText::label(new QLabel(widgets.box));
    widgets.text->setText(initialText);
    widgets.text->setObjectName(textName);
    widgets.text->setFont(textFont);
    widgets.text->setStyleSheet(textSheet);
    widgets.text->setLayoutDirection(Qt::LeftToRight);
    widgets.text->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    // Keeps 36 px free on the right for the caret, which is 16 px wide at w - 28.
    widgets.text->setGeometry(place.textX, 0, w - place.textX - 36, h);
    widgets.caret = PageWidgets::pictureLabel(widgets.box, caretName,
                                              QStringLiteral(":/icons/caret-down.png"), QSize(16, 16));
    widgets.caret->move(w - 28, (h - 16) / 2);
    return widgets;
}

QWidget *addOptionHitArea(QObject *context, QWidget *box, std::function<void()> toggle)
{
    // A null box yields nullptr and no connection.
    if (!box)
        return nullptr;
    auto *hit = new QPushButton(box);
    hit->setObjectName(box->objectName() + QLatin1String("Hit"));
    // Covers the whole box; raise() puts it above the icon and label so every click reaches the
    // button.
    hit->setGeometry(box->rect());
    hit->setCursor(Qt::PointingHandCursor);
    hit->setFocusPolicy(Qt::NoFocus);
    hit->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    hit->raise();
    // Using context as receiver drops the connection when context is destroyed.
    QObject::connect(hit, &QPushButton::clicked, context, std::move(toggle));
    return hit;
}

void applyDefaultSelectStyle(QxSelectPopup *popup, int inset)
{
    if (!popup)
        return;
    QxSelectPopupStyle style;
    style.hasShadow = false;
    style.shadowMargin = 0;
    style.radius = 6;
    // Attached with a 1 px overlap and radius 6 to match the open stylesheets' rounded corners.
    style.attached = true;
    style.attachOverlap = 1;
    style.detachedGap = 0;
    style.background = QStringLiteral(QX_RAISED);
    style.borderWidth = 0;
    style.cardPadding = 0;
    style.rowSpacing = 0;
    style.rowHeight = 43;
    style.rowFontPx = 14;
    style.rowHoverRadius = 0;
    // inset lets the row text line up with the field's own text.
    style.rowPaddingLeft = inset;
    style.rowPaddingRight = 12;
    style.rowInnerSpacing = 0;
    style.checkSize = 16;
    popup->setStyle(style);
}

void restoreSelectFieldStyle(QWidget *box, const QString &closedSheet)
{
    if (box)
        box->setStyleSheet(closedSheet);
}

void hideOptionPopups(const QList<QxSelectPopup *> &group)
{
    for (QxSelectPopup *other : group) {
        if (other && other->isVisible())
            other->hide();
    }
}

void toggleSelectPopup(QxSelectPopup *popup, QWidget *box, const QList<QxSelectPopup *> &group)
{
    // Runs before the null checks, so the group is hidden even when popup or box is null.
    hideOptionPopups(group);
    if (!popup || !box)
        return;
    if (popup->isVisible()) {
        popup->hide();
        return;
    }
    // The returned flag selects the open-above stylesheet when true and the open-below one when
    // false.
    const bool up = popup->showForAnchor(box, 0);
    box->setStyleSheet(box->property(up ? kOpenUp : kOpen).toString());
}

QString readDbSetting(SettingsStore *store, const QString &key, const QString &defaultValue)
{
    // With no store, the default is returned and nothing is written.
    return store ? store->readOrInit(key, defaultValue) : defaultValue;
}

int indexAmongThree(const QString &value, const QString &first, const QString &second, const QString &third)
{
    // Case-insensitive; a value matching none of the three also returns 0, the same as first.
    if (value.compare(first, Qt::CaseInsensitive) == 0)
        return 0;
    if (value.compare(second, Qt::CaseInsensitive) == 0)
        return 1;
    if (value.compare(third, Qt::CaseInsensitive) == 0)
        return 2;
    return 0;
}

int routeProtocolIndex(const QString &value)
{
    // E.g. "udp/tcp" gives 4; any unknown value falls back to 0, "Automatic".
    const QStringList names = {QStringLiteral("Automatic"), QStringLiteral("ICMP"), QStringLiteral("TCP"),
                               QStringLiteral("UDP"), QStringLiteral("UDP/TCP")};
    for (int i = 0; i < names.size(); ++i) {
        if (value.compare(names.at(i), Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

QString choiceName(const QStringList &names, int index)
{
    if (names.isEmpty())
        return QString();
    // Out-of-range indexes fall back to the first name; an empty list gives an empty string.
    return index >= 0 && index < names.size() ? names.at(index) : names.first();
}

void choose(const Choice &choice, int index, const Widgets &field, QxSelectPopup *popup, SettingsStore *store)
{
    const QString value = choiceName(choice.names, index);
    if (store)
        store->write(choice.key, value);
    if (field.text)
        field.text->setText(value);
    // Gets the raw index even when choiceName fell back to the first name.
    if (popup)
        popup->setCheckedIndex(index);
    // Restores the closed stylesheet stored by makeSelectField.
    if (field.box)
        restoreSelectFieldStyle(field.box, field.box->property(kClosed).toString());
}

} // namespace SettingsSelectField
