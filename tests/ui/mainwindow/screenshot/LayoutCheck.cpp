#include "LayoutCheck.h"

#include "ui/widgets/FittedText.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <limits>

namespace {

// Widgets meant to lie over their siblings, or over the whole window: the
// transparent hit buttons of a composite (a card, a pill, a select box), the
// circle's button over its two discs, and the dimmed backdrops of the
// window's dialogs.
bool coversOnPurpose(const QWidget *w)
{
    // A picture filling its whole parent is that parent's backdrop.
    if (qobject_cast<const QLabel *>(w) && w->parentWidget() && w->geometry() == w->parentWidget()->rect())
        return true;
    const QString name = w->objectName();
    return name.endsWith(QLatin1String("Hit")) || name.endsWith(QLatin1String("ClickArea")) ||
           name.endsWith(QLatin1String("Click")) || name.endsWith(QLatin1String("Backdrop")) ||
           name == QLatin1String("ConnCircleButton");
}

// The part of `w` the window shows: its rectangle in the window's
// coordinates, cut by every ancestor's.
QRect shownRect(const QWidget *w, const QWidget *window)
{
    QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return r;
}

bool shownIn(const QWidget *w, const QWidget *window)
{
    return w->window() == window && w->isVisible() && !shownRect(w, window).isEmpty();
}

bool isRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

QString describe(const QWidget *w)
{
    QString name = w->objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(w->metaObject()->className());
        if (const QWidget *p = w->parentWidget())
            name +=
                QStringLiteral(" in ") + (p->objectName().isEmpty() ? QStringLiteral("?") : p->objectName());
    }
    if (const auto *label = qobject_cast<const QLabel *>(w))
        name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    return name;
}

// Where a label's text is drawn: its lines placed by the label's alignment
// (as the label aligns them for the text's direction); for one line, only
// the inked part of it, so stacked labels whose line boxes touch do not count.
QRect textRect(const QLabel *label)
{
    const QFontMetrics metrics(label->font());
    int width = 0;
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const QSize size(width, metrics.height() * int(lines.size()));
    const QRect area =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const Qt::LayoutDirection direction = label->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const QRect placed =
        QStyle::alignedRect(direction, QStyle::visualAlignment(direction, label->alignment()), size, area);
    QRect drawn = placed;
    if (lines.size() == 1) {
        const QRect ink = metrics.tightBoundingRect(label->text());
        drawn = ink.translated(placed.left(), placed.top() + metrics.ascent());
    }
    return drawn.translated(label->pos()) & label->geometry();
}

// Whether a sibling stacked above `w` covers it whole (a page over the
// whole window, such as the ping sweep's).
bool coveredFromAbove(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent)
        return false;
    const QObjectList &siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(w)) + 1; i < siblings.size(); ++i) {
        const auto *above = qobject_cast<const QWidget *>(siblings.at(i));
        if (above && !above->isWindow() && above->isVisible() && above->geometry().contains(w->geometry()) &&
            !above->testAttribute(Qt::WA_TransparentForMouseEvents))
            return true;
    }
    return false;
}

// Where a picture label inks its picture (not where it is transparent), as
// the label places it, in the label's parent's coordinates.
QRect pictureRect(const QLabel *label)
{
    const QImage image = label->pixmap().toImage();
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 16)
                ink |= QRect(x, y, 1, 1);
        }
    }
    const QSize size = label->pixmap().deviceIndependentSize().toSize();
    const QRect placed =
        QStyle::alignedRect(Qt::LeftToRight, label->alignment(), size, label->contentsRect());
    const qreal ratio = label->pixmap().devicePixelRatio();
    const QRect inked(placed.x() + int(ink.x() / ratio), placed.y() + int(ink.y() / ratio),
                      int(ink.width() / ratio), int(ink.height() / ratio));
    return inked.translated(label->pos());
}

void checkNavigation(QWidget *window, QStringList *faults)
{
    QList<QRect> navigation;
    QList<QWidget *> navigationWidgets;
    for (const char *name : {"HeaderNavDots", "FixedMiniLogo"}) {
        QWidget *w = window->findChild<QWidget *>(QLatin1String(name));
        if (w && shownIn(w, window) && !coveredFromAbove(w)) {
            navigation << shownRect(w, window);
            navigationWidgets << w;
        }
    }
    if (navigation.isEmpty())
        return;
    QList<QWidget *> controls;
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        controls << b;
    for (QLineEdit *e : window->findChildren<QLineEdit *>())
        controls << e;
    for (QWidget *control : std::as_const(controls)) {
        if (!shownIn(control, window) || !control->isEnabled() || coversOnPurpose(control))
            continue;
        const bool own =
            std::any_of(navigationWidgets.begin(), navigationWidgets.end(),
                        [control](QWidget *n) { return n == control || n->isAncestorOf(control); });
        if (own)
            continue;
        const QRect r = shownRect(control, window);
        for (const QRect &column : std::as_const(navigation)) {
            if (r.intersects(column))
                *faults << QStringLiteral("under the side navigation: %1 at %2,%3 %4x%5")
                               .arg(describe(control))
                               .arg(r.x())
                               .arg(r.y())
                               .arg(r.width())
                               .arg(r.height());
        }
    }
}

// The lines of a label's text as it draws them: its own lines, when each
// fits the label (a line that wraps further is not known here); empty else.
QStringList drawnLines(const QLabel *label)
{
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    const QFontMetrics metrics(label->font());
    const int room = label->contentsRect().width() - 2 * label->margin();
    for (const QString &line : lines) {
        if (metrics.horizontalAdvance(line) > room)
            return {};
    }
    return lines;
}

// A right-to-left text of several lines in a label aligned to one side but
// not absolutely: each line is drawn against the mirrored side, so lines of
// unequal length no longer start together where the page's other lines do.
void checkLinesMirrored(const QLabel *label, QStringList *faults)
{
    const Qt::Alignment side = label->alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignAbsolute);
    if ((side & Qt::AlignAbsolute) || !(side & (Qt::AlignLeft | Qt::AlignRight)) ||
        !label->text().isRightToLeft())
        return;
    const QStringList lines = drawnLines(label);
    if (lines.size() < 2)
        return;
    const QFontMetrics metrics(label->font());
    int shortest = std::numeric_limits<int>::max();
    int longest = 0;
    for (const QString &line : lines) {
        shortest = std::min(shortest, metrics.horizontalAdvance(line));
        longest = std::max(longest, metrics.horizontalAdvance(line));
    }
    if (longest - shortest > 4)
        *faults << QStringLiteral("lines drawn on the mirrored side: %1 aligned %2")
                       .arg(describe(label),
                            side & Qt::AlignLeft ? QStringLiteral("left") : QStringLiteral("right"));
}

void checkLabels(QWidget *window, QStringList *faults)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (shownIn(label, window) && label->text().isEmpty() && !label->pixmap().isNull()) {
            // A picture placed partly outside its parent, which would hold it
            // whole. (A picture larger than its parent, a cover or a
            // backdrop, is cut on purpose; what a scrolled list hides is not
            // the picture's fault.)
            const QRect ink = pictureRect(label) & label->geometry();
            const QRect room = label->parentWidget()->rect();
            const bool fits = ink.width() <= room.width() && ink.height() <= room.height();
            if (!ink.isEmpty() && fits && !room.adjusted(-1, -1, 1, 1).contains(ink))
                *faults << QStringLiteral("picture cut by its parent: %1 inks %2,%3 %4x%5 in %6x%7")
                               .arg(describe(label))
                               .arg(ink.x())
                               .arg(ink.y())
                               .arg(ink.width())
                               .arg(ink.height())
                               .arg(room.width())
                               .arg(room.height());
        }
        if (!shownIn(label, window) || label->text().isEmpty() || isRichText(label))
            continue;
        if (FittedText::isElidedOnPurpose(label))
            continue;
        checkLinesMirrored(label, faults);
        if (label->wordWrap()) {
            // The last line's descent may hang below the label unseen.
            const int needed = label->heightForWidth(label->width()) - QFontMetrics(label->font()).descent();
            if (needed > label->height() + 2)
                *faults << QStringLiteral("wrapped text taller than its label: %1 needs %2, has %3")
                               .arg(describe(label))
                               .arg(needed)
                               .arg(label->height());
            continue;
        }
        const QFontMetrics metrics(label->font());
        int needed = 0;
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            needed = std::max(needed, metrics.horizontalAdvance(line));
        // What of its contents the window shows: the label's own contents,
        // cut where an ancestor ends.
        const QRect contents = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
        const QRect shown = shownRect(label, window).translated(-label->mapTo(window, QPoint(0, 0)));
        const int room = (contents & shown).width();
        if (needed > room + 1)
            *faults << QStringLiteral("text wider than its label: %1 needs %2, shows %3")
                           .arg(describe(label))
                           .arg(needed)
                           .arg(room);
        // A label draws a right-to-left text with its side mirrored unless
        // the side is absolute: a left-aligned Persian text lands right.
        const Qt::Alignment side = label->alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignAbsolute);
        if (!(side & Qt::AlignAbsolute) && (side & (Qt::AlignLeft | Qt::AlignRight)) &&
            label->text().isRightToLeft() && needed + 4 < room &&
            label->width() > label->sizeHint().width() + 2)
            *faults << QStringLiteral("drawn on the mirrored side: %1 aligned %2")
                           .arg(describe(label),
                                side & Qt::AlignLeft ? QStringLiteral("left") : QStringLiteral("right"));
    }
}

// A child that takes part in the overlap check, and where it draws.
bool overlapRect(QWidget *w, QRect *rect)
{
    if (coversOnPurpose(w))
        return false;
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (label->text().isEmpty() && !label->pixmap().isNull()) {
            *rect = pictureRect(label) & label->geometry();
            return !rect->isEmpty();
        }
        if (label->text().isEmpty())
            return false;
        if (label->wordWrap() && !isRichText(label)) {
            // The wrapped lines' height, placed as the label aligns them.
            const QSize size(label->width(),
                             std::min(label->height(), label->heightForWidth(label->width())));
            const QRect placed = QStyle::alignedRect(
                Qt::LeftToRight, label->alignment() & Qt::AlignVertical_Mask, size, label->rect());
            *rect = placed.translated(label->pos());
            return true;
        }
        if (isRichText(label)) {
            *rect = label->geometry();
            return true;
        }
        *rect = textRect(label);
        return !rect->isEmpty();
    }
    if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)) {
        *rect = w->geometry();
        return true;
    }
    return false;
}

void checkSiblings(QWidget *window, QStringList *faults)
{
    QList<QWidget *> parents = window->findChildren<QWidget *>();
    parents.prepend(window);
    for (QWidget *parent : std::as_const(parents)) {
        if (parent != window && !shownIn(parent, window))
            continue;
        QList<QPair<QWidget *, QRect>> pieces;
        for (QObject *child : parent->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            QRect r;
            if (w && !w->isWindow() && w->isVisible() && overlapRect(w, &r))
                pieces << qMakePair(w, r);
        }
        // A list (a scroll area not filling its parent) takes part against
        // the lines of text beside it: a heading must end above it.
        QList<QPair<QWidget *, QRect>> lists;
        for (QObject *child : parent->children()) {
            auto *list = qobject_cast<QAbstractScrollArea *>(child);
            if (list && list->isVisible() && list->geometry() != parent->rect())
                lists << qMakePair(static_cast<QWidget *>(list), list->geometry());
        }
        for (const auto &list : std::as_const(lists)) {
            for (const auto &piece : std::as_const(pieces)) {
                auto *label = qobject_cast<QLabel *>(piece.first);
                if (!label || label->text().isEmpty())
                    continue;
                const QRect both = list.second & piece.second;
                if (both.width() > 2 && both.height() > 2)
                    *faults << QStringLiteral("over each other: %1 and %2 in %3")
                                   .arg(describe(piece.first), describe(list.first),
                                        parent->objectName().isEmpty() ? QStringLiteral("?")
                                                                       : parent->objectName());
            }
        }
        for (int i = 0; i < pieces.size(); ++i) {
            for (int j = i + 1; j < pieces.size(); ++j) {
                const QRect both = pieces[i].second & pieces[j].second;
                // A line box may touch its neighbour's by a pixel or two.
                if (both.width() <= 2 || both.height() <= 2)
                    continue;
                *faults << QStringLiteral("over each other: %1 and %2 in %3")
                               .arg(describe(pieces[i].first), describe(pieces[j].first),
                                    parent->objectName().isEmpty() ? QStringLiteral("?")
                                                                   : parent->objectName());
            }
        }
    }
}

// Where a value is seen: a label's drawn text, any other widget's box.
QRect valueRect(const QWidget *value)
{
    const auto *label = qobject_cast<const QLabel *>(value);
    if (label && !label->text().isEmpty() && !label->wordWrap() && !isRichText(label)) {
        const QRect text = textRect(label);
        if (!text.isEmpty())
            return text;
    }
    return value->geometry();
}

// A value "<name>Value" and its caption, the sibling "<name>Label" or
// "<name>": stacked, the caption's text lines up with the value on one side
// (the left, or for a Persian page mirrored the right) or both are centred on
// one line; side by side, the caption comes first in reading order.
void checkCaptions(QWidget *window, QStringList *faults)
{
    constexpr int kSlack = 4;
    for (QWidget *value : window->findChildren<QWidget *>()) {
        const QString name = value->objectName();
        if (!name.endsWith(QLatin1String("Value")) || name.size() == 5 || !shownIn(value, window))
            continue;
        QWidget *parent = value->parentWidget();
        if (!parent)
            continue;
        const QString base = name.chopped(5);
        // Several stats may share their names: the nearest caption is this value's.
        QLabel *caption = nullptr;
        int nearest = 0;
        for (QObject *child : parent->children()) {
            auto *label = qobject_cast<QLabel *>(child);
            if (!label || label == value || !label->isVisible() || label->text().isEmpty() ||
                isRichText(label) ||
                (label->objectName() != base + QLatin1String("Label") && label->objectName() != base))
                continue;
            const int distance = (label->geometry().center() - value->geometry().center()).manhattanLength();
            if (!caption || distance < nearest) {
                caption = label;
                nearest = distance;
            }
        }
        if (!caption)
            continue;
        const QRect c = caption->wordWrap() ? caption->geometry() : textRect(caption);
        const QRect v = valueRect(value);
        if (c.isEmpty() || v.isEmpty())
            continue;
        const bool rightToLeft = caption->text().isRightToLeft();
        QString wrong;
        if (c.top() < v.bottom() && v.top() < c.bottom()) {
            if (rightToLeft ? c.left() < v.right() - kSlack : c.right() > v.left() + kSlack)
                wrong = rightToLeft ? QStringLiteral("left of") : QStringLiteral("right of");
        } else {
            // Lined up on one side (a page not mirrored for Persian keeps
            // both on the left), or centred on one line.
            const bool lined =
                std::abs(c.right() - v.right()) <= kSlack || std::abs(c.left() - v.left()) <= kSlack;
            const bool centred = std::abs(c.center().x() - v.center().x()) <= kSlack;
            if (!lined && !centred)
                wrong = QStringLiteral("not lined up with");
        }
        if (!wrong.isEmpty())
            *faults << QStringLiteral("caption %1 its value: %2 at %3..%4, %5 at %6..%7")
                           .arg(wrong, describe(caption))
                           .arg(c.left())
                           .arg(c.right())
                           .arg(name)
                           .arg(v.left())
                           .arg(v.right());
    }
}

// With the side navigation at the window's right edge (Persian), a page
// starts where the navigation's column left room, 20 px from the left edge,
// as every page's neighbours do; one that still starts past the column's
// English place (x 120) was placed for the navigation on the left.
void checkPageSide(QWidget *window, QStringList *faults)
{
    QWidget *navigation = window->findChild<QWidget *>(QStringLiteral("HeaderNavDots"));
    QWidget *frame = window->findChild<QWidget *>(QStringLiteral("WindowFrame"));
    if (!navigation || !frame || !shownIn(navigation, window) || coveredFromAbove(navigation) ||
        !shownIn(frame, window))
        return;
    if (shownRect(navigation, window).center().x() < window->width() / 2)
        return;
    constexpr int kHeaderBottom = 90;
    QWidget *leftmost = nullptr;
    for (QObject *child : frame->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow() || !w->isVisible() || w->y() < kHeaderBottom || w->width() >= frame->width())
            continue;
        if (!leftmost || w->x() < leftmost->x())
            leftmost = w;
    }
    if (leftmost && leftmost->x() >= 100)
        *faults << QStringLiteral("page placed for the navigation on the left: %1 starts at x %2, with "
                                  "the navigation on the right")
                       .arg(describe(leftmost))
                       .arg(leftmost->x());
}

// Where a label inks its lines, in its parent's coordinates; empty when
// its lines are not known (rich text, a line that wraps further).
QRect inkRect(const QLabel *label)
{
    if (label->text().isEmpty() || isRichText(label))
        return QRect();
    const QStringList lines = drawnLines(label);
    if (lines.isEmpty())
        return QRect();
    const QFontMetrics metrics(label->font());
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const QSize block(width, metrics.lineSpacing() * int(lines.size() - 1) + metrics.height());
    const QRect area =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const Qt::LayoutDirection direction = label->text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const QRect placed =
        QStyle::alignedRect(direction, QStyle::visualAlignment(direction, label->alignment()), block, area);
    QRect ink;
    for (int i = 0; i < lines.size(); ++i) {
        const QRect line = metrics.tightBoundingRect(lines.at(i));
        ink |= QRect(placed.left(), placed.top() + i * metrics.lineSpacing() + metrics.ascent() + line.top(),
                     placed.width(), line.height());
    }
    return ink.translated(label->pos());
}

// A large line of text (a headline) and the text below it: the gap between
// their inked parts is at least half the headline's size, or the two read
// as one crowded block.
void checkCrowding(QWidget *window, QStringList *faults)
{
    QList<QWidget *> parents = window->findChildren<QWidget *>();
    parents.prepend(window);
    for (QWidget *parent : std::as_const(parents)) {
        if (parent != window && !shownIn(parent, window))
            continue;
        QList<QPair<QLabel *, QRect>> texts;
        for (QObject *child : parent->children()) {
            auto *label = qobject_cast<QLabel *>(child);
            if (!label || label->isWindow() || !label->isVisible())
                continue;
            const QRect ink = inkRect(label);
            if (!ink.isEmpty())
                texts << qMakePair(label, ink);
        }
        for (const auto &upper : std::as_const(texts)) {
            const int size = QFontInfo(upper.first->font()).pixelSize();
            if (size < 24)
                continue;
            for (const auto &lower : std::as_const(texts)) {
                if (lower.first == upper.first || lower.second.top() <= upper.second.center().y())
                    continue;
                const bool side =
                    lower.second.left() < upper.second.right() && upper.second.left() < lower.second.right();
                const int gap = lower.second.top() - upper.second.bottom() - 1;
                if (side && gap < size / 2)
                    *faults << QStringLiteral("text crowds the text below it: %1 and %2, %3 px apart")
                                   .arg(describe(upper.first), describe(lower.first))
                                   .arg(gap);
            }
        }
    }
}

// Whether a user can press `w`: a button, a label with a link, or anything
// that shows the pointing hand over itself.
bool pressable(const QWidget *w)
{
    if (qobject_cast<const QAbstractButton *>(w))
        return true;
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        if ((label->textInteractionFlags() & Qt::LinksAccessibleByMouse) && isRichText(label) &&
            label->text().contains(QLatin1String("<a "), Qt::CaseInsensitive))
            return true;
    }
    return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

// Every control a user can press takes the press at its middle: what the
// window finds there is the control or one of its children, not a picture
// or a panel stacked over it. Covers meant to take every press (a dialog's
// backdrop, a sheet over the whole window or a page, a composite's own hit
// button) and the side navigation (reported above) are left alone, and so
// is a backdrop under its own dialog.
void checkPressable(QWidget *window, QStringList *faults)
{
    const QRect whole = window->rect();
    for (QWidget *control : window->findChildren<QWidget *>()) {
        if (!pressable(control) || !shownIn(control, window) || !control->isEnabled() ||
            control->objectName().endsWith(QLatin1String("Backdrop")))
            continue;
        const QPoint middle = shownRect(control, window).center();
        QWidget *top = window->childAt(middle);
        if (!top || top == control || control->isAncestorOf(top))
            continue;
        // The cover: the child of the nearest common ancestor on the side of
        // what took the press.
        QWidget *cover = top;
        while (cover->parentWidget() && cover->parentWidget() != window &&
               !cover->parentWidget()->isAncestorOf(control))
            cover = cover->parentWidget();
        bool onPurpose = false;
        for (QWidget *w = top; w && w != window; w = w->parentWidget()) {
            const QString name = w->objectName();
            if (coversOnPurpose(w) || shownRect(w, window).contains(whole) ||
                name.endsWith(QLatin1String("Overlay")) || name == QLatin1String("HeaderNavDots") ||
                name == QLatin1String("FixedMiniLogo"))
                onPurpose = true;
            if (w == cover)
                break;
        }
        if (onPurpose)
            continue;
        *faults << QStringLiteral("pressed elsewhere: %1 at %2,%3 lies under %4")
                       .arg(describe(control))
                       .arg(middle.x())
                       .arg(middle.y())
                       .arg(describe(top));
    }
}

} // namespace

namespace LayoutCheck {

QStringList findFaults(QWidget *window)
{
    QStringList faults;
    checkNavigation(window, &faults);
    checkPageSide(window, &faults);
    checkLabels(window, &faults);
    checkCrowding(window, &faults);
    checkSiblings(window, &faults);
    checkCaptions(window, &faults);
    checkPressable(window, &faults);
    // The window's own popups (select lists, cards) are windows of their own.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->isWindow() && w->isVisible()) {
            checkLabels(w, &faults);
            checkSiblings(w, &faults);
            checkPressable(w, &faults);
        }
    }
    faults.removeDuplicates();
    return faults;
}

} // namespace LayoutCheck
