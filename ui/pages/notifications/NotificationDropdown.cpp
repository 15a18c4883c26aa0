/*
 * Turns notification entries into clickable, collapsible rows held in a transparent column.
 * NotifListView::addRow makes a NotifItem and keeps the raw id, title, body and creation time on
 * it as dynamic properties. render() derives the shown title, relative time, font and direction
 * from those properties, the list's language flag and its clock, so setPersian can redraw every
 * row without a new fetch. A NotifItem paints its title and time itself and makes its body widgets
 * only when first expanded. Its looks come from the single style sheet on the column, chosen by
 * the "notif_unread" property and re-polished whenever that flag changes.
 */
#include "ui/pages/notifications/NotificationDropdown.h"

#include "i18n/Language.h"
#include "ui/widgets/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QStyle>
#include <QVBoxLayout>

namespace {
// kUnreadProperty must keep the name "notif_unread" that rowsStyleSheet's selectors test;
// kIdProperty is what notificationId reads back.
const char kItemProperty[] = "qx_notif_item";
const char kIdProperty[] = "notif_id";
const char kTitleProperty[] = "notif_title_raw";
const char kBodyProperty[] = "notif_body_raw";
const char kTimeProperty[] = "notif_dt_utc";
const char kUnreadProperty[] = "notif_unread";

// The unread dot at x 261, 5 px wide, ends at 266, leaving a 10 px margin in this width. Presses
// at y up to kTopHeight count as clicks on the top part.
constexpr int kRowWidth = 276;
constexpr int kTopHeight = 60;

using Language::windowText;

QString persianNumber(qint64 n)
{
    // The Persian/Iran locale writes the number in Persian digits, with that locale's grouping.
    return QLocale(QLocale::Persian, QLocale::Iran).toString(n);
}

// An unmatched prefix also yields an empty string, so callers must test `matched`, not emptiness.
QString stripPrefix(const QString &t, const QString &prefix, bool *matched)
{
    *matched = t.startsWith(prefix, Qt::CaseInsensitive);
    return *matched ? t.mid(prefix.size()).trimmed() : QString();
}
} // namespace

namespace NotificationTexts {

QString localizeTitle(const QString &rawTitle, bool persian)
{
    const QString t = rawTitle.trimmed();
    if (!persian)
        return t;
    bool matched = false;
    // The colon form must be tried first. Otherwise "Ticket answered: #12" would match the shorter
    // prefix, leave ": #12", and show "پاسخ تیکت : #12".
    QString rest = stripPrefix(t, QStringLiteral("Ticket answered:"), &matched);
    if (matched)
        return rest.isEmpty() ? QStringLiteral("پاسخ تیکت:") : QStringLiteral("پاسخ تیکت: ") + rest;
    rest = stripPrefix(t, QStringLiteral("Ticket answered"), &matched);
    if (matched)
        return rest.isEmpty() ? QStringLiteral("پاسخ تیکت") : QStringLiteral("پاسخ تیکت ") + rest;
    return t;
}

QString relativeTime(const QDateTime &created, const QDateTime &nowUtc, bool persian)
{
    const QString justNow = persian ? QStringLiteral("همین الان") : windowText("Just now");
    if (!created.isValid())
        return justNow;
    // A created time after nowUtc gives a negative difference, clamped to 0, so it reads "just
    // now".
    const qint64 s = std::max<qint64>(0, created.secsTo(nowUtc));
    if (s <= 59)
        return justNow;
    // For example, 3599 s gives m = 59, "59 min ago"; 3600 s gives m = 60 and falls through to h =
    // 1.
    const qint64 m = s / 60;
    if (m <= 59)
        return persian ? persianNumber(m) + QStringLiteral(" دقیقه پیش") : windowText("%1 min ago").arg(m);
    const qint64 h = m / 60;
    if (h <= 23)
        return persian ? persianNumber(h) + QStringLiteral(" ساعت پیش") : windowText("%1 hrs ago").arg(h);
    // Days are whole minutes over 1440. For example, 90000 s gives m = 1500, h = 25, so days = 1.
    const qint64 days = m / 1440;
    return persian ? persianNumber(days) + QStringLiteral(" روز پیش") : windowText("%1 days ago").arg(days);
}

} // namespace NotificationTexts

namespace NotificationLooks {

QImage withoutOrangeDot(const QImage &picture)
{
    // In ARGB32 each scanline is an array of unpremultiplied QRgb, so the channel limits test the
    // real colour. Writing 0 makes a pixel fully transparent.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            // The test keeps orange only: (255,140,0) is cleared, while (255,200,0) fails g <= 170
            // and stays.
            if (qAlpha(p) >= 10 && r >= 200 && g >= 80 && g <= 170 && b <= 90 && r > g && g > b)
                line[x] = 0;
        }
    }
    return image;
}

QIcon bellIcon()
{
    // The static local is built on the first call only; a missing resource caches the empty icon
    // as well.
    static const QIcon icon = [] {
        const QImage picture(QStringLiteral(":/icons/notif.png"));
        if (picture.isNull())
            return QIcon();
        return QIcon(QPixmap::fromImage(withoutOrangeDot(picture)));
    }();
    return icon;
}

void styleTab(QPushButton *tab)
{
    if (!tab)
        return;
    // The QX_* macros are string literals joined at compile time. The rules match only a button
    // whose object name is "NotifTabBtn".
    tab->setStyleSheet(QStringLiteral(
        "QPushButton#NotifTabBtn {  background: transparent;  border: none;  border-radius: 16px;  "
        "color: " QX_MUTED ";  font-size: 14px;  font-weight: 400;  line-height: 20px;  outline: none;}"
        "QPushButton#NotifTabBtn:checked {  background: qlineargradient(spread:pad, x1:0, y1:0, x2:1, "
        "y2:1,    stop:0.2315 " QX_SILVER_TOP ", stop:0.9793 " QX_MUTED
        ");  border-radius: 16px;  color: " QX_BACKGROUND ";}"));
}

QString rowsStyleSheet()
{
    // A row's look reaches its parts as well (the unread dot is rounded by
    // it), and each part then sets what it draws itself.
    return QStringLiteral(
        "* { background: transparent; }"
        "NotifItem[notif_unread=\"true\"], NotifItem[notif_unread=\"true\"] * {"
        " background-color: " QX_RAISED "; border-radius: 4px; border-bottom: 1px solid " QX_PANEL "; }"
        "NotifItem[notif_unread=\"false\"], NotifItem[notif_unread=\"false\"] * {"
        " background-color: transparent; border-radius: 4px; border-bottom: 1px solid " QX_RAISED "; }"
        "QWidget#NotifItemBodyBox { background: transparent; border: none; }"
        "QFrame#NotifItemDot { background-color: " QX_ACCENT "; border: none; }"
        "QLabel#NotifItemBody { color: " QX_WHITE "; background: transparent; border: none;"
        " font-size: 14px; font-weight: 400; line-height: 20px; }");
}

QWidget *makeTransparentColumn(QWidget *parent, const QString &objectName, QVBoxLayout **layout)
{
    // WA_StyledBackground makes a plain QWidget paint the style-sheet background. The stretch
    // comes first, and addRow inserts rows in front of it.
    auto *column = new QWidget(parent);
    column->setObjectName(objectName);
    column->setAttribute(Qt::WA_StyledBackground, true);
    column->setStyleSheet(Theme::transparent());
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addStretch(1);
    if (layout)
        *layout = v;
    return column;
}

} // namespace NotificationLooks

// The title ends at x 254, clear of the dot at 261. The time line runs to 266.
const QRect NotifItem::kTitleRect(10, 10, 244, 20);
const QRect NotifItem::kTimeRect(10, 34, 256, 20);

NotifItem::NotifItem(const QString &title, const QString &timeText, const QString &body, bool unread,
                     QWidget *parent)
    : QWidget(parent), m_unread(unread), m_titleText(title), m_timeText(timeText), m_bodyText(body)
{
    // The object name reflects only the state at construction; markRead leaves it as it is, and
    // styling goes by the property.
    setObjectName(unread ? QStringLiteral("NotifItemUnread") : QStringLiteral("NotifItemRead"));
    setFixedWidth(kRowWidth);
    setAttribute(Qt::WA_StyledBackground, true);
    setMouseTracking(true);
    // The top part takes the pointing hand; the body, when made, sets its own.
    setCursor(Qt::PointingHandCursor);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // This spacing reserves the top part that paintEvent draws on. The body box, when made, is
    // added below it.
    m_layout->addSpacing(kTopHeight);
    if (unread) {
        m_dot = new QFrame(this);
        m_dot->setObjectName(QStringLiteral("NotifItemDot"));
        // The dot sits outside the layout at a fixed place. The elliptical mask turns the 5×5
        // frame into a circle.
        m_dot->setGeometry(261, 27, 5, 5);
        m_dot->setFrameShape(QFrame::NoFrame);
        m_dot->setMask(QRegion(0, 0, 5, 5, QRegion::Ellipse));
    }
    // Sets the title and time fonts before the first paint; render later calls setLook again with
    // the language's font.
    setLook(QFont(), Qt::AlignLeft);
    setAccessibleName(title);
    setAccessibleDescription(timeText);
    updateGeometry();
    applyStyle();
}

QWidget *NotifItem::bodyContainer()
{
    // Made when first asked for: most rows are never opened.
    if (!m_bodyBox) {
        m_bodyBox = new QWidget(this);
        m_bodyBox->setObjectName(QStringLiteral("NotifItemBodyBox"));
        m_bodyBox->setAttribute(Qt::WA_StyledBackground, true);
        m_bodyBox->setCursor(Qt::ArrowCursor);
        m_bodyBox->hide();
        auto *bv = new QVBoxLayout(m_bodyBox);
        bv->setContentsMargins(10, 0, 10, 10);
        bv->setSpacing(0);
        m_body = new QLabel(m_bodyBox);
        m_body->setObjectName(QStringLiteral("NotifItemBody"));
        // Whatever the service sends is shown as it stands, never as markup.
        m_body->setTextFormat(Qt::PlainText);
        m_body->setText(m_bodyText);
        m_body->setFrameShape(QFrame::NoFrame);
        m_body->setLineWidth(0);
        m_body->setMidLineWidth(0);
        m_body->setWordWrap(true);
        m_body->setFont(m_bodyFont);
        m_body->setAlignment(m_side | Qt::AlignTop);
        bv->addWidget(m_body);
        // Added after the top spacing, so the body lies below the 60 px top part.
        m_layout->addWidget(m_bodyBox);
    }
    return m_bodyBox;
}

QLabel *NotifItem::bodyLabel()
{
    bodyContainer();
    return m_body;
}

void NotifItem::setTexts(const QString &title, const QString &timeText)
{
    m_titleText = title;
    m_timeText = timeText;
    setAccessibleName(title);
    setAccessibleDescription(timeText);
    update();
}

void NotifItem::setLook(const QFont &font, Qt::Alignment side)
{
    m_side = side;
    // The sizes are the pixel sizes the row's style sheet gives its texts.
    m_bodyFont = font;
    // resolve() fills every field the given font leaves unset from the row's own font, before the
    // pixel sizes are forced.
    m_titleFont = font.resolve(this->font());
    m_titleFont.setPixelSize(14);
    m_titleFont.setWeight(QFont::Normal);
    m_timeFont = m_titleFont;
    m_timeFont.setPixelSize(12);
    if (m_body) {
        m_body->setFont(m_bodyFont);
        m_body->setAlignment(side | Qt::AlignTop);
    }
    update();
}

QColor NotifItem::titleColour() const
{
    return QColor(m_unread ? QStringLiteral(QX_WHITE) : QStringLiteral(QX_MUTED));
}

void NotifItem::drawLine(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                         const QColor &colour) const
{
    if (text.isEmpty())
        return;
    // As a plain-text label draws its line: aligned for the text's own
    // direction, clipped to the line.
    const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int flags = int(QStyle::visualAlignment(direction, lineAlignment())) |
                      (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    painter.save();
    painter.setClipRect(rect);
    painter.setFont(font);
    // Keeps the current pen width and changes only its colour.
    painter.setPen(QPen(QBrush(colour), painter.pen().widthF()));
    painter.drawText(rect, flags, text);
    painter.restore();
}

void NotifItem::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only lines that meet the dirty rectangle are drawn again.
    if (event->rect().intersects(kTitleRect))
        drawLine(painter, kTitleRect, m_titleText, m_titleFont, titleColour());
    if (event->rect().intersects(kTimeRect))
        drawLine(painter, kTimeRect, m_timeText, m_timeFont, QColor(QStringLiteral(QX_MUTED)));
}

QString NotifItem::notificationId() const
{
    // The id is empty for a row that addRow did not make.
    return property(kIdProperty).toString();
}

void NotifItem::applyStyle()
{
    // The looks are the list's style sheet, chosen by this property: one
    // sheet for every row, where a sheet of each row's own would be parsed
    // and kept once per row and per part.
    setProperty(kUnreadProperty, m_unread);
    // The casts give the initializer list one element type. Null parts (no dot, body never made)
    // are skipped. Unpolish then polish makes the style re-read the property selectors.
    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_dot), m_bodyBox,
                       static_cast<QWidget *>(m_body)}) {
        if (w && w->style()) {
            w->style()->unpolish(w);
            w->style()->polish(w);
        }
    }
    // A row that was read when made has no dot, so marking it read only changes the property.
    if (m_dot)
        m_dot->setVisible(m_unread);
    update();
}

void NotifItem::markRead()
{
    if (!m_unread)
        return;
    m_unread = false;
    applyStyle();
}

void NotifItem::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // Collapsing a row that was never opened makes no body widgets. updateGeometry lets the column
    // take the new height.
    if (expanded || m_bodyBox)
        bodyContainer()->setVisible(expanded);
    updateGeometry();
}

void NotifItem::mousePressEvent(QMouseEvent *event)
{
    // Presses below the top part, on the body, go to the base class and report no click.
    if (event->button() == Qt::LeftButton && event->position().y() <= kTopHeight) {
        emit clicked(this);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

NotifListView::NotifListView(QWidget *parent, const QString &objectName, const QString &persianFontFamily,
                             QObject *owner)
    : QObject(owner), m_persianFamily(persianFontFamily),
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_host = NotificationLooks::makeTransparentColumn(parent, objectName, &m_layout);
    // One sheet on the host cascades to every row and its parts.
    m_host->setStyleSheet(NotificationLooks::rowsStyleSheet());
}

QList<NotifItem *> NotifListView::rows() const
{
    QList<NotifItem *> out;
    for (const QPointer<NotifItem> &row : m_rows) {
        if (row)
            out.append(row);
    }
    return out;
}

void NotifListView::clearRows()
{
    // takeAt removes the trailing stretch too, so it is added again afterwards. Widgets are hidden
    // at once and deleted later through the event loop.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_layout->addStretch(1);
    m_rows.clear();
}

NotificationRow *NotifListView::addRow(const NotificationEntry &entry)
{
    // Title and time start empty; render fills them from the properties set next. An invalid
    // creation time is stored as an empty string and later shows "Just now".
    auto *item = new NotifItem(QString(), QString(), entry.body, entry.unread, m_host);
    item->setProperty(kItemProperty, true);
    item->setProperty(kIdProperty, entry.id);
    item->setProperty(kTitleProperty, entry.title);
    item->setProperty(kBodyProperty, entry.body);
    item->setProperty(kTimeProperty,
                      entry.created.isValid() ? entry.created.toString(Qt::ISODate) : QString());
    render(item);
    // Just before the trailing stretch, so rows keep the reply's order.
    m_layout->insertWidget(std::max(0, m_layout->count() - 1), item);
    m_rows.append(item);
    // Re-emits the click as the NotificationList's row type.
    connect(item, &NotifItem::clicked, this, [this](NotifItem *row) { emit rowClicked(row); });
    return item;
}

void NotifListView::setPersian(bool persian)
{
    m_persian = persian;
    // rows() skips rows whose QPointer has gone null after clearRows deleted them.
    for (NotifItem *item : rows())
        render(item);
}

void NotifListView::render(NotifItem *item)
{
    // Right means the right edge for Persian: in a right-to-left row a
    // plain AlignRight would put Persian texts on the left.
    const Qt::Alignment side = m_persian ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft;
    const QString family = m_persian ? m_persianFamily : QStringLiteral(QX_FONT);
    item->setLayoutDirection(m_persian ? Qt::RightToLeft : Qt::LeftToRight);

    // The stored time is parsed back and converted to UTC, to match the clock's UTC time.
    QDateTime created = QDateTime::fromString(item->property(kTimeProperty).toString(), Qt::ISODate);
    if (created.isValid())
        created = created.toUTC();
    item->setTexts(NotificationTexts::localizeTitle(item->property(kTitleProperty).toString(), m_persian),
                   NotificationTexts::relativeTime(created, m_clock(), m_persian));

    QFont font(family);
    // This point size reaches the body only; setLook gives the title and time fixed pixel sizes.
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    item->setLook(font, side);
}
