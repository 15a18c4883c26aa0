/*
 * Shows a notice that a web address could not be opened in a browser. It puts a CardOverlay over
 * the cover widget, and the overlay holds a framed card with a title, an explanation, a read-only
 * address field, and Copy and Close buttons. The widgets are built once in the constructor. On
 * each showFor, the URL and Where are stored and applyLanguage re-translates, restyles and lays
 * out the card by hand at a fixed width. coverWindow then sizes the overlay and centres the card
 * before the overlay is shown and focused. The Close button and the overlay's dismiss request both
 * go through dismiss, which emits closed, while hide removes the notice silently.
 */
#include "ui/pages/common/LinkNotice.h"

#include "i18n/Language.h"
#include "i18n/TranslationManager.h"
#include "ui/widgets/CardOverlay.h"
#include "ui/widgets/Theme.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// Layout sizes in pixels, used by makeButton and by the hand layout in applyLanguage.
constexpr int kPadding = 24;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 32;
constexpr int kButtonGap = 10;
constexpr int kAddressHeight = 40;

// QT_TRANSLATE_NOOP only marks these English texts for the "MainWindow" translation context. The
// real lookup happens in Language::windowText each time the notice is shown, so the texts follow
// the language current at that moment.
const char kTitle[] = QT_TRANSLATE_NOOP("MainWindow", "Your web browser could not be opened");
const char kAnyDevice[] =
    QT_TRANSLATE_NOOP("MainWindow", "Open this address in a web browser, on this device or another one:");
const char kThisComputer[] = QT_TRANSLATE_NOOP(
    "MainWindow", "To sign in with Discord, open this address in a web browser on this computer:");
const char kCopy[] = QT_TRANSLATE_NOOP("MainWindow", "Copy");
const char kCopied[] = QT_TRANSLATE_NOOP("MainWindow", "Copied");
const char kClose[] = QT_TRANSLATE_NOOP("MainWindow", "Close");

// `colours` is a style sheet template whose %1 is replaced by the button's object name, so its
// rules reach only this button. Default and auto-default are off, so Enter inside the overlay does
// not press a button. The size is fixed here, and applyLanguage only moves the button.
QPushButton *makeButton(QWidget *parent, const char *name, const char *colours)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setStyleSheet(QString::fromLatin1(colours).arg(QLatin1String(name)));
    b->resize(kButtonWidth, kButtonHeight);
    return b;
}

} // namespace

// Texts, fonts and geometry are left empty here and are filled by applyLanguage at every showing.
LinkNotice::LinkNotice(QWidget *cover, const QString &persianFontFamily, QObject *parent)
    : QObject(parent), m_cover(cover), m_persianFamily(persianFontFamily)
{
    // The overlay is a child of `cover`, so it lives and dies with the cover. It starts with the
    // cover's rectangle and stays hidden until showFor.
    m_overlay = new CardOverlay(QStringLiteral("LinkNoticeOverlay"), cover);
    m_overlay->setStyleSheet(
        QStringLiteral("QWidget#LinkNoticeOverlay { background: rgba(" QX_BACKGROUND_RGB ", 204); }"));
    m_overlay->setGeometry(cover->rect());
    m_overlay->hide();

    m_card = new QFrame(m_overlay);
    m_card->setObjectName(QStringLiteral("LinkNoticeCard"));
    // Makes the frame paint the background, border and radius from its style sheet.
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setFrameShape(QFrame::NoFrame);
    m_card->setStyleSheet(QStringLiteral("QFrame#LinkNoticeCard { background: " QX_PANEL
                                         "; border: 1px solid " QX_BORDER
                                         "; border-radius: " QX_PX(QX_CARD_RADIUS) "; }"));
    m_overlay->setCard(m_card);

    m_title = new QLabel(m_card);
    m_title->setObjectName(QStringLiteral("LinkNoticeTitle"));
    // Translated texts are shown as plain text and never parsed as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_text = new QLabel(m_card);
    m_text->setObjectName(QStringLiteral("LinkNoticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);

    // Read-only, but its text can be selected and copied as any field's.
    m_address = new QLineEdit(m_card);
    m_address->setObjectName(QStringLiteral("LinkNoticeAddress"));
    m_address->setReadOnly(true);
    // The address is forced left to right and absolutely left-aligned, so a URL keeps its reading
    // order even when the window is laid out right to left for Persian.
    m_address->setLayoutDirection(Qt::LeftToRight);
    m_address->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_address->setTextMargins(12, 0, 12, 0);
    m_address->setStyleSheet(
        QStringLiteral("QLineEdit#LinkNoticeAddress { background: " QX_RAISED "; border: 1px solid " QX_BORDER
                       "; border-radius: " QX_PX(QX_ROW_RADIUS) "; color: " QX_WHITE "; font-family: " QX_FONT
                                                                "; font-size: 13px;"
                                                                " selection-background-color: " QX_ACCENT
                                                                "; selection-color: " QX_BACKGROUND "; }"));

    m_copy = makeButton(m_card, "LinkNoticeCopy",
                        "QPushButton#%1 { background: " QX_ACCENT
                        "; border: none; border-radius: 16px; color: " QX_BACKGROUND "; font-family: " QX_FONT
                        "; font-size: 14px; font-weight: 600; }"
                        "QPushButton#%1:hover { background: " QX_ACCENT_HOVER "; }"
                        "QPushButton#%1:pressed { background: " QX_ACCENT_PRESSED "; }");
    m_close = makeButton(m_card, "LinkNoticeClose",
                         "QPushButton#%1 { background: " QX_BORDER
                         "; border: none; border-radius: 16px; color: " QX_SOFT "; font-family: " QX_FONT
                         "; font-size: 14px; font-weight: 600; }"
                         "QPushButton#%1:hover { background: " QX_GREY_HOVER "; }"
                         "QPushButton#%1:pressed { background: " QX_GREY_PRESSED "; }");

    // Both closing paths meet in dismiss, so `closed` is emitted from one place.
    connect(m_copy, &QPushButton::clicked, this, &LinkNotice::copyAddress);
    connect(m_close, &QPushButton::clicked, this, &LinkNotice::dismiss);
    connect(m_overlay, &CardOverlay::dismissRequested, this, &LinkNotice::dismiss);
}

// Returns the untranslated English line. ThisComputer picks the sign-in wording, and any other
// value picks the generic one.
const char *LinkNotice::lineText(Where where)
{
    return where == Where::ThisComputer ? kThisComputer : kAnyDevice;
}

bool LinkNotice::isShown() const
{
    return m_overlay->isVisible();
}

// Order matters. m_where must be set before applyLanguage picks the line text, and applyLanguage
// must size the card before coverWindow centres it, or the centring would use the previous card
// size. m_cover is a QPointer, so placement is skipped if the cover has been destroyed.
void LinkNotice::showFor(const QUrl &url, Where where)
{
    m_url = url;
    m_where = where;
    // The fully encoded form is shown and later copied, so a space becomes %20 and the copied text
    // stays a usable address.
    m_address->setText(url.toString(QUrl::FullyEncoded));
    // Scrolls the field back to the start, so a long address shows its beginning.
    m_address->setCursorPosition(0);
    applyLanguage();
    if (m_cover)
        coverWindow(m_cover->rect());
    m_overlay->show();
    m_overlay->raise();
    m_overlay->setFocus(Qt::OtherFocusReason);
}

void LinkNotice::showAddress(const QUrl &url)
{
    showFor(url, Where::AnyDevice);
}

void LinkNotice::hide()
{
    m_overlay->hide();
}

// The visibility guard stops a second close request on a hidden notice from emitting `closed`
// again.
void LinkNotice::dismiss()
{
    if (!m_overlay->isVisible())
        return;
    m_overlay->hide();
    emit closed();
}

// If there is no clipboard, nothing is copied, but the text is still selected and the button still
// changes. The button keeps saying "Copied" until the next showFor, whose applyLanguage sets it
// back to "Copy".
void LinkNotice::copyAddress()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_address->text());
    m_address->selectAll();
    m_copy->setText(Language::windowText(kCopied));
}

// Centring uses integer division. For example, a 1000×700 cover and a 460×300 card put the card at
// (270, 200). A card larger than `full` gets a negative offset.
void LinkNotice::coverWindow(const QRect &full)
{
    m_overlay->setGeometry(full);
    m_card->move((full.width() - m_card->width()) / 2, (full.height() - m_card->height()) / 2);
}

// Without a TranslationManager the notice uses the English family and sides. AlignAbsolute keeps
// Left and Right meaning the physical edges under a right-to-left layout.
void LinkNotice::applyLanguage()
{
    const TranslationManager *translations = TranslationManager::instance();
    const bool persian = translations && Language::isPersian(translations->currentLanguage());
    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    // Right means the right edge for Persian, whatever the text's direction.
    const Qt::Alignment side = (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;

    m_title->setText(Language::windowText(kTitle));
    m_title->setStyleSheet(Theme::text(QX_WHITE, 16, 600, family) + QStringLiteral("border: none;"));
    m_title->setAlignment(side | Qt::AlignVCenter);
    m_text->setText(Language::windowText(lineText(m_where)));
    m_text->setStyleSheet(Theme::text(QX_SECONDARY, 14, 400, family) + QStringLiteral("border: none;"));
    m_text->setAlignment(side | Qt::AlignTop);
    m_copy->setText(Language::windowText(kCopy));
    m_close->setText(Language::windowText(kClose));
    QFont buttons(family);
    buttons.setPixelSize(14);
    buttons.setWeight(QFont::DemiBold);
    m_copy->setFont(buttons);
    m_close->setFont(buttons);

    // inner is 460 − 2·24 = 412. ensurePolished applies the style sheet fonts before measuring.
    // Because geometry().bottom() is y + height − 1, the +1 steps past the widget. For example, a
    // title 24 high at y 24 ends at 47, so the text starts at 56. The wrapped text takes its
    // height for 412 pixels, and the buttons sit 20 below the 40-high address.
    const int inner = kCardWidth - 2 * kPadding;
    m_title->ensurePolished();
    m_text->ensurePolished();
    int y = kPadding;
    m_title->setGeometry(kPadding, y, inner, std::max(24, QFontMetrics(m_title->font()).height()));
    y = m_title->geometry().bottom() + 1 + 8;
    m_text->setGeometry(kPadding, y, inner, m_text->heightForWidth(inner));
    y = m_text->geometry().bottom() + 1 + 16;
    m_address->setGeometry(kPadding, y, inner, kAddressHeight);
    y += kAddressHeight + 20;
    // The buttons end the reading line: right in English, left in Persian,
    // "Copy" next to the address's end.
    const int right = kCardWidth - kPadding;
    // With the card 460 wide, English puts Copy at x 340 and Close at x 234, while Persian puts
    // Copy at x 24 and Close at x 130.
    if (persian) {
        m_copy->move(kPadding, y);
        m_close->move(kPadding + kButtonWidth + kButtonGap, y);
    } else {
        m_copy->move(right - kButtonWidth, y);
        m_close->move(right - 2 * kButtonWidth - kButtonGap, y);
    }
    // The card's height follows its content: the button row, the button height and the bottom
    // padding.
    m_card->resize(kCardWidth, y + kButtonHeight + kPadding);
}
