/*
 * Builds the header's account pill (an avatar, an elided name and e-mail, a caret) and a frameless
 * pop-up window of three icon rows that opens just below it. Clicking the pill or its caret
 * toggles the pop-up. Opening squares the pill's lower corners through a matching style sheet and
 * mask, and a hide filter on the pop-up rounds them again however the pop-up closes. place() sets
 * the face and the rows' direction for a language, elides the account texts again and calls
 * retranslate(), which gives all three row texts one shared size.
 */
#include "ui/mainwindow/AccountPill.h"
#include "ui/widgets/PlainText.h"

#include "ui/widgets/Theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

namespace {

// One pop-up row: its object name, icon resource, English text marked for translation in the
// "MainWindow" context, and a Persian text that is used as it stands.
struct RowSpec
{
    const char *name;
    const char *icon;
    const char *english;
    const char *persian;
};
// The constructor and retranslate() both walk these with a fixed count of 3 into m_rows, so this
// order is the order on screen.
const RowSpec kRows[3] = {
    {"HeaderPopupItem1", ":/icons/kingz.png", QT_TRANSLATE_NOOP("MainWindow", "World Leading Technology"),
     "فناوری پیشرو در جهان"},
    {"HeaderPopupItem2", ":/icons/contorel.png", QT_TRANSLATE_NOOP("MainWindow", "2000+ Games included"),
     "2000+ بازی شامل میشود"},
    {"HeaderPopupItem3", ":/icons/supportt.png",
     QT_TRANSLATE_NOOP("MainWindow", "Exclusive Customer Support"), "پشتیبانی اختصاصی مشتریان"},
};

// What the layouts leave for texts: the pill's text column (264 less its
// margins, the avatar, the caret and three spacings) and a pop-up row's text
// (264 less the pop-up's margins, the icon and one spacing).
constexpr int kPillTextWidth = 264 - 8 - 20 - 44 - 24 - 3 * 10;
// Worked out: 264 − 8 − 20 − 44 − 24 − 30 = 138 pixels for the pill's texts, and 264 − 4 − 20 − 28
// − 12 = 200 for a row's text.
constexpr int kRowTextWidth = 264 - 4 - 20 - 28 - 12;

// The rows' font at its design size, made smaller only as far as a text
// needs to fit its row whole (a longer translation, a wider face).
QFont rowFont(const QString &family, const QString &text)
{
    QFont font(family);
    font.setPointSize(14);
    font.setWeight(QFont::Medium);
    // Steps down half a point at a time and never below 9, even if the text is still too wide
    // there; an empty text stays at 14.
    while (font.pointSizeF() > 9 && QFontMetrics(font).horizontalAdvance(text) > kRowTextWidth)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    return font;
}

// A long name or address ends in an ellipsis rather than a cut letter; the
// whole text is the label's tooltip then.
void setElided(QLabel *label, const QString &text)
{
    // Measured with the label's current font, so a change of face must come first; place() calls
    // showAccount() after setting the family for this reason.
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, kPillTextWidth);
    label->setText(shown);
    // The tooltip is cleared when nothing was cut, so an old tooltip does not outlive a shorter
    // name.
    label->setToolTip(shown == text ? QString() : PlainText::toolTip(text));
}

// A missing resource gives a null pixmap and callers then leave the label empty; a non-square
// image is fitted inside side × side.
QPixmap scaled(const QString &path, int side)
{
    const QPixmap pixmap(path);
    if (pixmap.isNull())
        return {};
    return pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// A radius of 27 is half the pill's 54-pixel height, giving fully round ends; it matches the
// closed mask in setAccountPillOpen().
const QString AccountPill::kClosedStyle =
    QStringLiteral("QWidget#AccountPill {  background-color: " QX_PANEL ";  border-radius: 27px;}");
// The 12-pixel top radii match the curves of the open mask path.
const QString AccountPill::kOpenStyle =
    QStringLiteral("QWidget#AccountPill {  background-color: " QX_PANEL ";  border-top-left-radius: 12px;  "
                   "border-top-right-radius: 12px;  border-bottom-left-radius: 0px;  "
                   "border-bottom-right-radius: 0px;}");

ProfilePopupHideFilter::ProfilePopupHideFilter(std::function<void()> onHide, QObject *parent)
    : QObject(parent), m_onHide(std::move(onHide))
{}

bool ProfilePopupHideFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Hide arrives both from toggleProfilePopup() and when Qt closes the pop-up after a click
    // outside it, so the pill closes in both cases.
    if (event->type() == QEvent::Hide && m_onHide)
        m_onHide();
    // The base filter returns false, so the pop-up still gets its hide event.
    return QObject::eventFilter(watched, event);
}

AccountPill::AccountPill(QWidget *headerBand, QWidget *window, const QString &persianFamily,
                         const AccountTexts &texts, QObject *parent)
    : QObject(parent), m_persianFamily(persianFamily)
{
    m_pill = new QWidget(headerBand);
    m_pill->setObjectName(QStringLiteral("AccountPill"));
    m_pill->setAttribute(Qt::WA_StyledBackground, true);
    m_pill->setFixedSize(264, 54);
    m_pill->move(1022, 20);
    // Has to follow setFixedSize(): the mask is built from the pill's width and height.
    setAccountPillOpen(false);
    auto *row = new QHBoxLayout(m_pill);
    row->setContentsMargins(8, 8, 20, 12);
    row->setSpacing(10);

    auto *avatar = new QLabel(m_pill);
    avatar->setFixedSize(44, 44);
    avatar->setStyleSheet(QStringLiteral("border-radius: 22px; background-color: transparent;"));
    const QPixmap avatarPixmap = scaled(QStringLiteral(":/icons/avatar-default.png"), 44);
    if (!avatarPixmap.isNull())
        avatar->setPixmap(avatarPixmap);
    row->addWidget(avatar);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_userName = PlainText::label(new QLabel(m_pill));
    m_userName->setObjectName(QStringLiteral("HeaderUserName"));
    QFont nameFont(QStringLiteral(QX_FONT));
    nameFont.setPointSize(14);
    nameFont.setWeight(QFont::Normal);
    m_userName->setFont(nameFont);
    m_userName->setStyleSheet(QStringLiteral("color: " QX_WHITE ";"));
    m_userEmail = PlainText::label(new QLabel(m_pill));
    m_userEmail->setObjectName(QStringLiteral("HeaderUserEmail"));
    QFont emailFont(QStringLiteral(QX_FONT));
    emailFont.setPointSize(12);
    emailFont.setWeight(QFont::Medium);
    m_userEmail->setFont(emailFont);
    m_userEmail->setStyleSheet(QStringLiteral("color: " QX_MUTED ";"));
    column->addWidget(m_userName);
    column->addWidget(m_userEmail);
    // The text column takes the free width, which is the space kPillTextWidth allows for.
    row->addLayout(column, 1);
    row->addStretch(0);

    m_caret = new QPushButton(m_pill);
    m_caret->setFixedSize(24, 24);
    m_caret->setFlat(true);
    m_caret->setCursor(Qt::PointingHandCursor);
    m_caret->setFocusPolicy(Qt::NoFocus);
    m_caret->setIcon(QIcon(QStringLiteral(":/icons/caret-down.png")));
    m_caret->setIconSize(QSize(32, 18));
    m_caret->setStyleSheet(QStringLiteral("QPushButton {  background: transparent;  border: none;}"));
    row->addWidget(m_caret, 0, Qt::AlignVCenter);

    // A top-level pop-up of the window, not a child of the pill, so it is placed in global
    // coordinates when it opens.
    m_popup = new QFrame(window, Qt::Popup | Qt::FramelessWindowHint);
    m_popup->setObjectName(QStringLiteral("HeaderProfilePopup"));
    m_popup->setAttribute(Qt::WA_StyledBackground, true);
    m_popup->setFixedSize(264, 194);
    m_popup->setStyleSheet(QStringLiteral("QFrame#HeaderProfilePopup {  background: " QX_PANEL
                                          ";  border-top-left-radius: 0px;  "
                                          "border-top-right-radius: 0px;  border-bottom-right-radius: 13px;  "
                                          "border-bottom-left-radius: 12px;}"));
    m_popup->hide();
    auto *popupLayout = new QVBoxLayout(m_popup);
    popupLayout->setContentsMargins(4, 12, 20, 12);
    popupLayout->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto *item = new QWidget(m_popup);
        item->setObjectName(QLatin1String(kRows[i].name));
        item->setAttribute(Qt::WA_StyledBackground, true);
        item->setStyleSheet(Theme::transparent());
        auto *itemLayout = new QHBoxLayout(item);
        itemLayout->setContentsMargins(0, 0, 0, 0);
        itemLayout->setSpacing(12);
        auto *icon = new QLabel(item);
        icon->setFixedSize(28, 28);
        icon->setStyleSheet(Theme::transparent());
        const QPixmap iconPixmap = scaled(QLatin1String(kRows[i].icon), 28);
        if (!iconPixmap.isNull())
            icon->setPixmap(iconPixmap);
        auto *text = new QLabel(item);
        text->setObjectName(QStringLiteral("HeaderPopupRowText"));
        // An empty text gives the 14-point design size; the rows have no text until place() runs
        // and calls retranslate().
        text->setFont(rowFont(QStringLiteral(QX_FONT), QString()));
        text->setStyleSheet(QStringLiteral("color: " QX_WHITE ";"));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        itemLayout->addWidget(icon, 0, Qt::AlignVCenter);
        itemLayout->addWidget(text, 0, Qt::AlignVCenter);
        itemLayout->addStretch(1);
        popupLayout->addWidget(item);
        m_rows[i] = {item, text};
    }

    m_hit = new QPushButton(m_pill);
    m_hit->setObjectName(QStringLiteral("AccountPillHit"));
    m_hit->setGeometry(0, 0, 264, 54);
    m_hit->setFlat(true);
    m_hit->setCursor(Qt::PointingHandCursor);
    m_hit->setFocusPolicy(Qt::NoFocus);
    m_hit->setStyleSheet(
        QStringLiteral("QPushButton#AccountPillHit { background: transparent; border: none; }"));
    // Raised over the avatar and labels so a click anywhere on the pill reaches it; the caret is
    // raised above it so its own clicks reach the caret. Both toggle the same slot.
    m_hit->raise();
    m_caret->raise();

    connect(m_hit, &QPushButton::clicked, this, &AccountPill::toggleProfilePopup);
    connect(m_caret, &QPushButton::clicked, this, &AccountPill::toggleProfilePopup);
    // The pop-up is a window of its own and may be torn down after the pill
    // (or the other way round): the callback holds the pill guarded.
    QPointer<AccountPill> self(this);
    QPointer<QWidget> pill(m_pill);
    // Parented to the pop-up, so the filter is destroyed with it.
    m_popup->installEventFilter(new ProfilePopupHideFilter(
        [self, pill] {
            if (self && pill)
                self->setAccountPillOpen(false);
        },
        m_popup));

    showAccount(texts);
}

void AccountPill::setAccountPillOpen(bool open)
{
    if (!m_pill)
        return;
    // The sheet paints the shape and the mask clips the widget, its hit button included, to the
    // same outline.
    m_pill->setStyleSheet(open ? kOpenStyle : kClosedStyle);
    const qreal w = m_pill->width();
    const qreal h = m_pill->height();
    QPainterPath path;
    if (open) {
        path.moveTo(12, 0);
        path.lineTo(w - 12, 0);
        path.quadTo(w, 0, w, 12);
        path.lineTo(w, h);
        path.lineTo(0, h);
        path.lineTo(0, 12);
        path.quadTo(0, 0, 12, 0);
        path.closeSubpath();
    } else {
        path.addRoundedRect(QRectF(0, 0, w, h), 27, 27, Qt::AbsoluteSize);
    }
    // The quadratic corners are flattened to a polygon and rounded to whole pixels for the region.
    m_pill->setMask(QRegion(path.toFillPolygon(QTransform()).toPolygon(), Qt::OddEvenFill));
}

void AccountPill::toggleProfilePopup()
{
    if (!m_popup || !m_pill)
        return;
    if (m_popup->isVisible()) {
        // No setAccountPillOpen(false) here: the hide filter does it.
        m_popup->hide();
        return;
    }
    const QPoint below = m_pill->mapToGlobal(QPoint(0, m_pill->height()));
    // One pixel up, so the pop-up's square top lies over the pill's bottom row.
    m_popup->move(below.x(), below.y() - 1);
    // Squared before the pop-up shows, so the two never show at once with the pill still round.
    setAccountPillOpen(true);
    m_popup->show();
    m_popup->raise();
}

void AccountPill::showAccount(const AccountTexts &texts)
{
    // Kept so place() can elide the same texts again in another face.
    m_shown = texts;
    setElided(m_userName, texts.name);
    setElided(m_userEmail, texts.emailLabel);
}

void AccountPill::retranslate()
{
    // One size for all three rows: the one the longest of them needs.
    const QString family = m_persian ? m_persianFamily : QStringLiteral(QX_FONT);
    QStringList texts;
    // The 14-point start is the largest size any row can get; each row can only lower it. If the
    // second row fits at 12.5 and the others at 14, all three get 12.5.
    QFont font = rowFont(family, QString());
    for (const RowSpec &row : kRows) {
        // The English text goes through translate() in the same context it was marked for with
        // QT_TRANSLATE_NOOP.
        texts << (m_persian ? QString::fromUtf8(row.persian)
                            : QCoreApplication::translate("MainWindow", row.english));
        const QFont fitted = rowFont(family, texts.last());
        if (fitted.pointSizeF() < font.pointSizeF())
            font = fitted;
    }
    for (int i = 0; i < 3; ++i) {
        m_rows[i].text->setFont(font);
        m_rows[i].text->setText(texts[i]);
    }
}

void AccountPill::place(bool persian)
{
    // Set first: retranslate() reads it at the end of this method.
    m_persian = persian;
    // The pill itself is not mirrored: name and e-mail stay next to the
    // avatar in either language, in the Persian face when Persian (the
    // window's Latin face has no Persian letters, and a fallback face draws
    // them apart).
    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    for (QLabel *label : {m_userName, m_userEmail}) {
        QFont font = label->font();
        font.setFamily(family);
        label->setFont(font);
        // AlignAbsolute keeps AlignLeft meaning the left edge even under a right-to-left layout.
        label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    }
    showAccount(m_shown); // elided again for the face now in use
    // The pop-up itself stays left-to-right; only its rows turn around.
    m_popup->setLayoutDirection(Qt::LeftToRight);
    // The same margins as the constructor's, which kRowTextWidth assumes.
    m_popup->layout()->setContentsMargins(4, 12, 20, 12);
    for (const Row &row : m_rows) {
        // Right-to-left puts the icon on the right of each row, with the text aligned right beside
        // it.
        row.row->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
        row.text->setAlignment((persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    retranslate();
}
