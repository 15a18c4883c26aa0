/*
 * Builds a drop-down list of clickable rows in a frameless popup window and places it against an
 * anchor widget. setItems makes one QxPopupRow per entry; a left press on a row reaches
 * handleRowClicked, which passes the index to m_onSelected and hides the popup, and any hide then
 * calls m_onHidden. showForAnchor and showBelow follow the desktop's translucency and size the
 * window from its rows. placeAndShow then squares the corners facing the anchor and moves the
 * window into place; an opaque window is also trimmed by a mask of the card's outline.
 */
#include "ui/widgets/QxSelectPopup.h"

#include "ui/widgets/Theme.h"
#include "ui/widgets/WindowTranslucency.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const char kCheckPicture[] = ":/icons/check.png";

// The shadow falls 12 px below the card and spreads 40 px; applyShadow uses it only when the
// window has a margin for it.
QGraphicsDropShadowEffect *makeCardShadow(QWidget *card)
{
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setOffset(0, 12);
    shadow->setBlurRadius(40);
    shadow->setColor(Theme::colour(QX_BLACK, 120));
    return shadow;
}

} // namespace

// Every style value is copied in here, so a later setStyle changes only the rows that setItems
// makes after it.
QxPopupRow::QxPopupRow(int index, const Texts &texts, const QxSelectPopupStyle &style,
                       std::function<void(int)> onClick, QWidget *parent)
    : QWidget(parent), m_index(index), m_rowFontPx(style.rowFontPx), m_rowHoverRadius(style.rowHoverRadius),
      m_rowPaddingLeft(style.rowPaddingLeft), m_rowPaddingRight(style.rowPaddingRight),
      m_rowInnerSpacing(style.rowInnerSpacing), m_checkSize(style.checkSize),
      m_leftMinWidth(style.leftMinWidth), m_hoverColor(style.hoverColor), m_onClick(std::move(onClick))
{
    setObjectName(QStringLiteral("QxPopupRow"));
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
    // A plain QWidget subclass only paints style-sheet backgrounds with this
    // set; the hover look must not depend on how the class is declared.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(m_rowPaddingLeft, 0, m_rowPaddingRight, 0);
    layout->setSpacing(m_rowInnerSpacing);

    m_left = new QLabel(this);
    m_left->setObjectName(QStringLiteral("QxPopupRowLeft"));
    m_left->setStyleSheet(Theme::transparent());
    m_right = new QLabel(this);
    m_right->setObjectName(QStringLiteral("QxPopupRowRight"));
    m_right->setStyleSheet(Theme::transparent());
    m_check = new QLabel(this);
    m_check->setObjectName(QStringLiteral("QxPopupRowCheck"));
    m_check->setFixedSize(m_checkSize, m_checkSize);
    m_check->setStyleSheet(Theme::transparent());
    m_check->hide();
    if (m_leftMinWidth > 0)
        m_left->setMinimumWidth(m_leftMinWidth);

    layout->addWidget(m_left, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Only the right label stretches, which keeps the check mark against the right padding
    // whatever the texts' widths.
    layout->addWidget(m_right, 1, Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_check, 0, Qt::AlignRight | Qt::AlignVCenter);

    m_left->setText(texts.left);
    m_right->setText(texts.right);
    // With no left text the label is hidden, so the layout adds no spacing for it and the right
    // text starts at the left padding.
    m_left->setVisible(!texts.left.isEmpty());

    applyLabelFonts();
    // The :hover rule needs the WA_Hover attribute set above; the radius rounds the hover colour
    // inside the card.
    setStyleSheet(QStringLiteral("QWidget#QxPopupRow {  background: transparent;  border-radius: %1px;}"
                                 "QWidget#QxPopupRow:hover {  background: %2;}")
                      .arg(m_rowHoverRadius)
                      .arg(m_hoverColor));
}

void QxPopupRow::applyLabelFonts()
{
    QFont font(QStringLiteral(QX_FONT));
    font.setPixelSize(m_rowFontPx);
    font.setWeight(QFont::Normal);
    for (QLabel *label : {m_left, m_right}) {
        label->setFont(font);
        label->setStyleSheet(Theme::text(QX_WHITE));
    }
}

// The picture is loaded and scaled once, on the first call where it loads; a failed load is tried
// again on the next call, and the mark's visibility is set either way.
void QxPopupRow::setChecked(bool checked)
{
    if (!m_checkLoaded) {
        QPixmap picture(QString::fromLatin1(kCheckPicture));
        if (!picture.isNull()) {
            m_checkPixmap = picture.scaled(m_check->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            m_checkLoaded = true;
        }
    }
    // Without the picture the row is still marked, only with nothing drawn.
    if (m_checkLoaded)
        m_check->setPixmap(m_checkPixmap);
    m_check->setVisible(checked);
}

// Adds up what the layout puts across the row, measured in the labels' own fonts. With padding 12
// and 12, a 100 px right text, spacing 8 and a 16 px check: 12 + 100 + 8 + 16 + 12 + 2 = 150; a 40
// px left text with a 60 px minimum adds 60 + 8.
int QxPopupRow::neededWidth() const
{
    const QFontMetrics metrics(m_right->font());
    int width = m_rowPaddingLeft + metrics.horizontalAdvance(m_right->text()) + m_rowInnerSpacing +
                m_checkSize + m_rowPaddingRight;
    if (!m_left->text().isEmpty())
        width += std::max(m_leftMinWidth, QFontMetrics(m_left->font()).horizontalAdvance(m_left->text())) +
                 m_rowInnerSpacing;
    return width + 2; // a glyph may reach a fraction past its advance
}

void QxPopupRow::mousePressEvent(QMouseEvent *event)
{
    // The choice is made on the press, not the release, and passes the row's position in the list.
    if (event->button() == Qt::LeftButton && m_onClick)
        m_onClick(m_index);
    QWidget::mousePressEvent(event);
}

QxSelectPopup::QxSelectPopup(QWidget *parent) : QFrame(parent)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("QxSelectPopup"));
    setStyleSheet(QStringLiteral("QFrame#QxSelectPopup { background: transparent; }"));

    m_outerLayout = new QVBoxLayout(this);
    m_outerLayout->setContentsMargins(m_style.shadowMargin, m_style.shadowMargin, m_style.shadowMargin,
                                      m_style.shadowMargin);
    m_outerLayout->setSpacing(0);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("QxSelectPopupCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    updateCardStyle();
    applyShadow();

    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(m_style.cardPadding, m_style.cardPadding, m_style.cardPadding,
                                     m_style.cardPadding);
    m_cardLayout->setSpacing(m_style.rowSpacing);

    m_rowsContainer = new QWidget(m_card);
    m_rowsContainer->setAttribute(Qt::WA_StyledBackground);
    m_rowsContainer->setStyleSheet(Theme::transparent());
    m_rowsLayout = new QVBoxLayout(m_rowsContainer);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(m_style.rowSpacing);

    m_cardLayout->addWidget(m_rowsContainer);
    m_outerLayout->addWidget(m_card);
}

void QxSelectPopup::applyShadow()
{
    // setGraphicsEffect deletes the effect it replaces. The shadow falls on
    // the window's transparent margin, which only a translucent window has.
    const bool shadow = m_style.hasShadow && m_translucent;
    m_card->setGraphicsEffect(shadow ? makeCardShadow(m_card) : nullptr);
    const int margin = shadow ? m_style.shadowMargin : 0;
    m_outerLayout->setContentsMargins(margin, margin, margin, margin);
}

void QxSelectPopup::followDesktop()
{
    const bool translucent = WindowTranslucency::shown();
    // While the reported state is unchanged nothing is redone, so each show costs only the query.
    if (translucent == m_translucent)
        return;
    m_translucent = translucent;
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // The window's visual is chosen when its native window is made: set the
    // flags again, which makes it anew at the next show.
    if (testAttribute(Qt::WA_WState_Created))
        setWindowFlags(windowFlags());
    // Opaque, the window itself wears the card's colour where the card's
    // rounded corners leave it (the shape mask trims the rest).
    setStyleSheet(translucent
                      ? QStringLiteral("QFrame#QxSelectPopup { background: transparent; }")
                      : QStringLiteral("QFrame#QxSelectPopup { background: %1; }").arg(m_style.background));
    applyShadow();
    // A mask left from an opaque show would clip the shadow margin; placeAndShow sets one again
    // only for an opaque window.
    if (translucent)
        clearMask();
}

// Traces the window's outline clockwise from the top-left, each corner a quarter arc of its
// radius. When attached, the corners facing the anchor are square: opening down with radius 8
// gives 0, 0, 8, 8 for top-left, top-right, bottom-right, bottom-left.
QRegion QxSelectPopup::cardShape() const
{
    int radius[4] = {m_style.radius, m_style.radius, m_style.radius, m_style.radius}; // tl, tr, br, bl
    if (m_style.attached) {
        if (m_style.openUp)
            radius[2] = radius[3] = 0;
        else
            radius[0] = radius[1] = 0;
    }
    const QRectF r = rect();
    QPainterPath path;
    path.moveTo(r.left() + radius[0], r.top());
    path.lineTo(r.right() + 1 - radius[1], r.top());
    path.arcTo(r.right() + 1 - 2 * radius[1], r.top(), 2 * radius[1], 2 * radius[1], 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1 - radius[2]);
    path.arcTo(r.right() + 1 - 2 * radius[2], r.bottom() + 1 - 2 * radius[2], 2 * radius[2], 2 * radius[2], 0,
               -90);
    path.lineTo(r.left() + radius[3], r.bottom() + 1);
    path.arcTo(r.left(), r.bottom() + 1 - 2 * radius[3], 2 * radius[3], 2 * radius[3], 270, -90);
    path.lineTo(r.left(), r.top() + radius[0]);
    path.arcTo(r.left(), r.top(), 2 * radius[0], 2 * radius[0], 180, -90);
    path.closeSubpath();
    // The arcs are flattened into straight segments and rounded to whole pixels, the only unit a
    // region holds.
    return QRegion(path.toFillPolygon().toPolygon());
}

// The corners follow the same rule as cardShape, so the painted card and the window's mask round
// the same corners.
void QxSelectPopup::updateCardStyle()
{
    int topLeft = m_style.radius;
    int topRight = m_style.radius;
    int bottomLeft = m_style.radius;
    int bottomRight = m_style.radius;
    if (m_style.attached) {
        if (m_style.openUp)
            bottomLeft = bottomRight = 0;
        else
            topLeft = topRight = 0;
    }
    // QString::arg fills the lowest-numbered placeholder left, so the border width, written as %7,
    // takes the last arg.
    m_card->setStyleSheet(
        QStringLiteral("QFrame#QxSelectPopupCard {  background: %1;  border: %7px solid %2;  "
                       "border-top-left-radius: %3px;  border-top-right-radius: %4px;  "
                       "border-bottom-left-radius: %5px;  border-bottom-right-radius: %6px;}")
            .arg(m_style.background, m_style.borderColor)
            .arg(topLeft)
            .arg(topRight)
            .arg(bottomLeft)
            .arg(bottomRight)
            .arg(m_style.borderWidth));
}

// Rows already made keep their fonts, heights and hover look; the new style reaches them only
// through the next setItems. The next placement overwrites openUp.
void QxSelectPopup::setStyle(const QxSelectPopupStyle &style)
{
    m_style = style;
    updateCardStyle();
    applyShadow();
    if (!m_translucent)
        setStyleSheet(QStringLiteral("QFrame#QxSelectPopup { background: %1; }").arg(m_style.background));
    m_cardLayout->setContentsMargins(m_style.cardPadding, m_style.cardPadding, m_style.cardPadding,
                                     m_style.cardPadding);
    m_cardLayout->setSpacing(m_style.rowSpacing);
    m_rowsLayout->setSpacing(m_style.rowSpacing);
}

void QxSelectPopup::setItems(const QList<QxPopupRow::Texts> &items)
{
    // The old rows go later, not now: this may run from a selection callback
    // while one of them is still handling its own mouse press.
    for (QxPopupRow *row : std::as_const(m_rows)) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();

    // Each row's index is its position in items, and that index is what the selection callback
    // receives.
    for (int i = 0; i < items.size(); ++i) {
        auto *row = new QxPopupRow(
            i, items.at(i), m_style, [this](int index) { handleRowClicked(index); }, m_rowsContainer);
        row->setFixedHeight(m_style.rowHeight);
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
    }
    adjustSize();
}

// An index matching no row, such as -1, unchecks every row. setItems does not apply it again, so
// call this after it.
void QxSelectPopup::setCheckedIndex(int index)
{
    m_checkedIndex = index;
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setChecked(i == index);
}

void QxSelectPopup::handleRowClicked(int index)
{
    // The selection callback runs while the popup is still shown; the hide that follows runs
    // m_onHidden, so the two come in that order.
    if (m_onSelected)
        m_onSelected(index);
    hide();
}

void QxSelectPopup::hideEvent(QHideEvent *event)
{
    // Runs on every hide, including the one a Qt::Popup gets when a click lands outside it, not
    // only after a selection.
    if (m_onHidden)
        m_onHidden();
    QFrame::hideEvent(event);
}

// Returns true when the popup opened above the anchor.
bool QxSelectPopup::showForAnchor(QWidget *anchor, int minWidth)
{
    if (!anchor)
        return false;
    followDesktop();
    setFixedWidth(fittingWidth(anchor, minWidth));
    adjustSize();

    const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
    const int top = topLeft.y();
    const int bottom = anchor->mapToGlobal(QPoint(0, anchor->height())).y();
    QScreen *screen = QGuiApplication::screenAt(topLeft);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the room is measured against a 1920 by 1080 area.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);

    const int spaceBelow = area.y() + area.height() - bottom;
    const int spaceAbove = top - area.y();
    const int h = height();
    // Below wins when the popup fits there; otherwise above wins if it fits or has more room. A
    // 200 px popup with 150 px below and 400 above opens up; with 150 below and 100 above it opens
    // down.
    const bool below = spaceBelow >= h || (spaceAbove < h && spaceBelow >= spaceAbove);
    placeAndShow(anchor, !below);
    return !below;
}

void QxSelectPopup::showBelow(QWidget *anchor, int minWidth)
{
    if (!anchor)
        return;
    followDesktop();
    setFixedWidth(fittingWidth(anchor, minWidth));
    adjustSize();
    placeAndShow(anchor, false);
}

// For example, with a shadow shown, rows needing 150 px, a 16 px shadow margin, padding 6 and a 1
// px border give 150 + 2 × 23 = 196, then the widest of that, the anchor and minWidth.
int QxSelectPopup::fittingWidth(const QWidget *anchor, int minWidth) const
{
    // Never narrower than its rows need: a row squeezed below its texts and
    // check mark runs them together and cuts the last one.
    int needed = 0;
    for (const QxPopupRow *row : m_rows)
        needed = std::max(needed, row->neededWidth());
    const int margin = m_translucent && m_style.hasShadow ? m_style.shadowMargin : 0;
    needed += 2 * (margin + m_style.cardPadding + m_style.borderWidth);
    return std::max({anchor->width(), minWidth, needed});
}

void QxSelectPopup::placeAndShow(QWidget *anchor, bool above)
{
    // Recorded in the style so that updateCardStyle and cardShape square the corners facing the
    // anchor.
    m_style.openUp = above;
    updateCardStyle();
    int offset;
    // Attached, the popup overlaps the anchor by attachOverlap; detached, it leaves detachedGap.
    // Opening above uses height(), so both callers fix the width and call adjustSize before this.
    if (above)
        offset = m_style.attached ? m_style.attachOverlap - height() : -m_style.detachedGap - height();
    else
        offset = m_style.attached ? anchor->height() - m_style.attachOverlap
                                  : anchor->height() + m_style.detachedGap;
    move(anchor->mapToGlobal(QPoint(0, offset)));
    // Opaque, the window is cut to the card's outline so that nothing of its square corners shows.
    if (!m_translucent)
        setMask(cardShape());
    show();
    raise();
    activateWindow();
}
