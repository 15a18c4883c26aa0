/*
 * Runs the header's game search: a bar in the header and a drop-down of matching games with their
 * logos, floated below it as a window of its own. Typing shows the drop-down at once and restarts
 * a single-shot timer; when it fires, runSearch matches the trimmed text against a catalogue copy
 * fetched once through the service client, and fillResults rebuilds the rows. Each row's logo
 * comes from the pixmap cache, then from a file in the cache folder, then from a download whose
 * reply fills both caches and every row with that address. Two event filters keep the drop-down
 * and the bar's look in step: one closes on Escape or an outside press, the other restores the
 * closed bar on any hide. Choosing a row clears the text, closes the drop-down and emits
 * gameOpened with the row's title and logo address.
 */
#include "ui/mainwindow/HeaderSearch.h"

#include "services/GamesCatalogue.h"
#include "services/ReplyBounds.h"
#include "services/ServiceClient.h"
#include "services/ServiceConfig.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/Theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageWriter>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A 27 px radius is half the bar's 54 px height, so the closed bar's ends are full half-circles.
const char kClosedBarStyle[] =
    "QWidget#HeaderSearchBar {  background-color: " QX_PANEL ";  border-radius: 27px;}";
// Open, the bar and its drop-down read as one panel with the edge of the
// header's other drop-downs around both: down both sides of the bar and of
// the drop-down, along the drop-down's bottom, none where they meet. Without
// it, a panel in the page's own colour cuts a title beneath into pieces
// with no line to show where.
const char kOpenBarStyle[] =
    "QWidget#HeaderSearchBar {  background-color: " QX_PANEL ";  border-top-left-radius: "
    "12px;  border-top-right-radius: 12px;  border-bottom-left-radius: 0px;  "
    "border-bottom-right-radius: 0px;  border: 1px solid " QX_BELL_POPUP_BORDER ";  border-bottom: none;}";
const char kEditStyle[] = "QLineEdit { background: transparent; border: none; color: " QX_MUTED "; "
                          "}QLineEdit::placeholder { color: " QX_MUTED "; }";
// The %1 is filled by place() with kPersianEditPadding, so the Persian edit differs from
// kEditStyle only in its horizontal padding.
const char kPersianEditStyle[] =
    "QLineEdit { background: transparent; border: none; color: " QX_MUTED "; "
    "padding-right: %1px; padding-left: 0px; }QLineEdit::placeholder { color: " QX_MUTED "; }";
const char kButtonStyle[] = "QPushButton { background: transparent; border: none; margin-top: -2px; }";
// The English clear button sits 2 px higher than the arrow, which keeps kButtonStyle's -2 px
// margin.
const char kEnglishClearStyle[] = "QPushButton { background: transparent; border: none; margin-top: -4px; }";
// In Persian the bar's right margin grows to this. The edit keeps no right
// padding: the bar leaves it about 200 px, so any larger padding (a 211 px
// one was once asked for) would hide both the placeholder and what is typed.
const int kPersianEditPadding = 0;
// It equals the English left margin of 20 px, so the glass, which ends the row in Persian and
// starts it in English, keeps the same distance from its edge in both languages.
const int kPersianRightMargin = 20;
// The drop-down holds its rows (32 px each, six at most) inside 10 px
// margins: no taller, so nothing under an empty part of it is hidden.
const int kRowHeight = 32;
const int kPopupMargin = 10;
// Shared by scaledLogo, the row delegate and defaultIcon, so every logo a row draws is cut to this
// one size.
const QSize kLogoSize(24, 24);

// Fills the 24 x 24 box: scaled until both sides cover it, the overhang cut
// evenly, so both caches hold exactly the size the rows draw.
QPixmap scaledLogo(const QPixmap &pixmap)
{
    // Example: a 48 x 32 logo scales to 36 x 24, then the copy starts at x = (36 - 24) / 2 = 6, y
    // = 0 and keeps 24 x 24.
    const QPixmap scaled = pixmap.scaled(kLogoSize, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - kLogoSize.width()) / 2, (scaled.height() - kLogoSize.height()) / 2,
                       kLogoSize.width(), kLogoSize.height());
}

// The arrow and the clear button: flat, 36 x 36, never taking the focus.
QPushButton *barButton(QWidget *bar, const QString &name)
{
    auto *button = new QPushButton(bar);
    button->setObjectName(name);
    button->setFixedSize(36, 36);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QLatin1String(kButtonStyle));
    return button;
}

} // namespace

// Closes the drop-down on Escape or on a press outside the bar and the
// drop-down, wherever in the application it lands. Installed on the
// application object.
class HeaderSearchDismissFilter : public QObject
{
public:
    // It reads the popup, bar and edit from the search, so it must be made after they exist (the
    // constructor installs it last); the QPointers make it inert once any of them is destroyed.
    HeaderSearchDismissFilter(HeaderSearch *search, QObject *parent)
        : QObject(parent), m_search(search), m_popup(search->popup()), m_bar(search->bar()),
          m_edit(search->edit())
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // While the drop-down is hidden, every event in the application passes through untouched.
        if (!m_popup || !m_bar || !m_search || !m_popup->isVisible())
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress) {
            if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape)
                return QObject::eventFilter(watched, event);
            m_search->closePopup();
            if (m_edit)
                m_edit->setFocus(Qt::OtherFocusReason);
            // Returning true consumes the Escape, so no other widget also reacts to it.
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            const QPoint global = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            const QRect barRect(m_bar->mapToGlobal(QPoint(0, 0)), m_bar->size());
            // The drop-down is a top-level window, so its frame geometry is already in screen
            // coordinates; the bar's rectangle is mapped there to compare. The press is never
            // consumed: it still reaches whatever was clicked.
            if (!m_popup->frameGeometry().contains(global) && !barRect.contains(global))
                m_search->closePopup();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<HeaderSearch> m_search;
    QPointer<QFrame> m_popup;
    QPointer<QWidget> m_bar;
    QPointer<QLineEdit> m_edit;
};

// Gives the bar back its closed look whenever the drop-down hides, by
// whatever path. Installed on the drop-down.
class HeaderSearchPopupSync : public QObject
{
public:
    HeaderSearchPopupSync(QWidget *bar, QObject *parent) : QObject(parent), m_bar(bar) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Catches hides that do not pass through closePopup, such as the owner window hiding the
        // tool window.
        if (event->type() == QEvent::Hide && m_bar)
            m_bar->setStyleSheet(QLatin1String(kClosedBarStyle));
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_bar;
};

// One result row: the logo at 24 x 24 and the game's name.
class HeaderSearchGameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The height matches kRowHeight, so the popup's computed height fits exactly the rows it
        // holds.
        return QSize(342, 32);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRect row = option.rect;
        // fillResults makes the first row current, so it is highlighted before the pointer reaches
        // any row.
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(row, QColor(QStringLiteral(QX_PANEL_HOVER)));
        const QVariant decoration = index.data(Qt::DecorationRole);
        QPixmap pixmap;
        // Rows store their logos as QIcon, so the first branch is the one fillResults' rows take;
        // a plain QPixmap is drawn as it is.
        if (decoration.canConvert<QIcon>() && decoration.userType() == QMetaType::QIcon)
            pixmap = decoration.value<QIcon>().pixmap(kLogoSize);
        else if (decoration.userType() == QMetaType::QPixmap)
            pixmap = decoration.value<QPixmap>();
        if (!pixmap.isNull()) {
            const QPixmap logo = pixmap.scaled(kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // With a 32 px row and a 24 px logo the logo starts (32 - 24) / 2 = 4 px below the
            // row's top, 20 px in from its left.
            painter->drawPixmap(row.left() + 20, row.top() + (row.height() - 24) / 2, logo);
        }
        QFont font(QStringLiteral(QX_FONT));
        font.setPixelSize(12);
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        painter->setPen(QColor(QStringLiteral(QX_WHITE)));
        // The name starts 54 px in, past the 20 px indent and the 24 px logo; in a 342 px row it
        // gets 342 - 66 = 276 px and is clipped there.
        painter->drawText(QRect(row.left() + 54, row.top(), row.width() - 66, row.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
};

HeaderSearch::HeaderSearch(QWidget *header, QWidget *window, ServiceClient *client,
                           const QString &cacheFolder, int debounceMs, QObject *parent)
    : QObject(parent), m_client(client), m_cacheFolder(cacheFolder)
{
    m_bar = new QWidget(header);
    m_bar->setObjectName(QStringLiteral("HeaderSearchBar"));
    m_bar->setAttribute(Qt::WA_StyledBackground, true);
    // The same 362 px width as the drop-down, so the open bar and the drop-down line up as one
    // panel.
    m_bar->setFixedSize(362, 54);
    setBarStyle(false);
    m_barLayout = new QHBoxLayout(m_bar);
    m_barLayout->setContentsMargins(20, 12, 10, 12);
    m_barLayout->setSpacing(10);
    // Made here but added to the layout only by place() for Persian; m_spacerInLayout records who
    // owns it.
    m_spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);

    m_glass = new QLabel(m_bar);
    m_glass->setFixedSize(18, 18);
    m_glass->setStyleSheet(Theme::transparent());
    const QPixmap glass(QStringLiteral(":/icons/search-glass.png"));
    if (!glass.isNull())
        m_glass->setPixmap(glass.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_barLayout->addWidget(m_glass);

    m_edit = new QLineEdit(m_bar);
    m_edit->setPlaceholderText(QStringLiteral("Search"));
    m_edit->setFrame(false);
    QFont font(QStringLiteral(QX_FONT));
    font.setPointSize(14);
    m_edit->setFont(font);
    m_edit->setStyleSheet(QLatin1String(kEditStyle));
    m_barLayout->addWidget(m_edit, 1);

    m_arrow = barButton(m_bar, QStringLiteral("HeaderSearchArrow"));
    const QPixmap arrow(QStringLiteral(":/icons/search-right.png"));
    if (!arrow.isNull()) {
        m_arrowPixmap = arrow.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The 180-degree turn gives the arrow place() shows in Persian, so it points the other
        // way.
        m_arrowMirrored = m_arrowPixmap.transformed(QTransform().rotate(180), Qt::SmoothTransformation);
        m_arrow->setIcon(QIcon(m_arrowPixmap));
    }
    m_arrow->setIconSize(QSize(36, 36));

    m_clear = barButton(m_bar, QStringLiteral("HeaderSearchClear"));
    QPixmap clear(QStringLiteral(":/icons/window-close-circle.png"));
    if (clear.isNull())
        clear = QPixmap(QStringLiteral(":/icons/window-close.png"));
    m_clear->setIcon(QIcon(clear));
    m_clear->setIconSize(QSize(36, 36));
    // Shown only while the trimmed text is non-empty (onTextChanged).
    m_clear->hide();
    m_barLayout->addWidget(m_clear);
    m_barLayout->addWidget(m_arrow);
    connect(m_clear, &QPushButton::clicked, this, &HeaderSearch::clearText);
    connect(m_arrow, &QPushButton::clicked, this, &HeaderSearch::focusEdit);

    // A frameless tool window owned by the main window rather than a child of the header, so it
    // can reach below the header's band and over the pages.
    m_popup = new QFrame(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    m_popup->setObjectName(QStringLiteral("HeaderSearchPopup"));
    m_popup->setAttribute(Qt::WA_StyledBackground, true);
    // The edit keeps the focus (and the window stays active) while it shows.
    m_popup->setAttribute(Qt::WA_ShowWithoutActivating, true);
    m_popup->setFocusPolicy(Qt::NoFocus);
    // Zero rows clamps to one, so the empty drop-down starts at 10 + 32 + 10 = 52 px.
    m_popup->setFixedSize(362, popupHeight(0));
    m_popup->setStyleSheet(QStringLiteral(
        "QFrame#HeaderSearchPopup {  background: " QX_PANEL ";  border-bottom-left-radius: 10px;  "
        "border-bottom-right-radius: 10px;  border-top-left-radius: 0px;  border-top-right-radius: 0px;  "
        "border: 1px solid " QX_BELL_POPUP_BORDER ";  border-top: none;}"));
    auto *popupLayout = new QVBoxLayout(m_popup);
    // The rows keep their places inside the edge: 10 px from the outside.
    popupLayout->setContentsMargins(kPopupMargin - 1, kPopupMargin, kPopupMargin - 1, kPopupMargin - 1);
    popupLayout->setSpacing(0);
    m_results = new QListWidget(m_popup);
    m_results->setObjectName(QStringLiteral("HeaderSearchResults"));
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setMouseTracking(true);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    // All rows share the delegate's 342 x 32 size hint, so the view need not measure each row.
    m_results->setUniformItemSizes(true);
    m_results->setCursor(Qt::PointingHandCursor);
    m_results->viewport()->setCursor(Qt::PointingHandCursor);
    // With the list never taking focus, Return goes to the edit, whose returnPressed opens the
    // current row.
    m_results->setFocusPolicy(Qt::NoFocus);
    m_results->setItemDelegate(new HeaderSearchGameDelegate(m_results));
    m_results->setStyleSheet(QStringLiteral(
        "QListWidget#HeaderSearchResults {  background: transparent;  border: none;  "
        "outline: none;}QListWidget#HeaderSearchResults::item {  padding: 0px;  margin: 0px;}"));
    popupLayout->addWidget(m_results, 1);
    // A search that found nothing says so in one row.
    m_noResults = new QLabel(m_popup);
    m_noResults->setObjectName(QStringLiteral("HeaderSearchEmpty"));
    QFont emptyFont(QStringLiteral("Inter"));
    emptyFont.setPixelSize(12);
    emptyFont.setWeight(QFont::Medium);
    m_noResults->setFont(emptyFont);
    m_noResults->setFixedHeight(kRowHeight);
    m_noResults->setContentsMargins(20, 0, 20, 0);
    m_noResults->setStyleSheet(
        QStringLiteral("QLabel#HeaderSearchEmpty { background: transparent; color: " QX_MUTED "; }"));
    m_noResults->hide();
    popupLayout->addWidget(m_noResults);

    // Single-shot: each keystroke's start() restarts the countdown, so only a pause of debounceMs
    // runs a search.
    m_debounce = new QTimer(m_bar);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(debounceMs);
    connect(m_edit, &QLineEdit::textChanged, this, &HeaderSearch::onTextChanged);
    connect(m_debounce, &QTimer::timeout, this, &HeaderSearch::runSearch);
    // The sync filter is a child of the drop-down and goes with it.
    m_popup->installEventFilter(new HeaderSearchPopupSync(m_bar, m_popup));
    // Owned by this object, so the application-wide filter lives exactly as long as the search.
    qApp->installEventFilter(new HeaderSearchDismissFilter(this, this));
    connect(m_results, &QListWidget::itemClicked, this, &HeaderSearch::openResult);
    // itemActivated covers activation the platform's way (such as a double click) besides the
    // single click.
    connect(m_results, &QListWidget::itemActivated, this, &HeaderSearch::openResult);
    connect(m_edit, &QLineEdit::returnPressed, this, &HeaderSearch::openCurrentResult);
}

HeaderSearch::~HeaderSearch()
{
    // In English the spacer lies outside the bar's layout, so nothing else frees it.
    if (!m_spacerInLayout)
        delete m_spacer;
}

QString HeaderSearch::gameLogoUrl(const QJsonObject &game, const ServiceConfig &config)
{
    // Example: an object with an empty "logo" but "coverImage": "/uploads/c.png" yields the
    // service's upload address for that path; with none of the three keys the result is empty.
    QString logo = game.value(QStringLiteral("logo")).toString();
    if (logo.isEmpty())
        logo = game.value(QStringLiteral("coverImage")).toString();
    if (logo.isEmpty())
        logo = game.value(QStringLiteral("icon")).toString();
    if (logo.startsWith(QLatin1String("/uploads/")))
        return config.resolveUploadsUrl(logo);
    return logo;
}

QString HeaderSearch::logoCacheKey(const QString &url)
{
    // The 32 hex digits of the MD5 keep the key the same for the same address in each session and
    // distinct for distinct addresses.
    return QStringLiteral("hdr_search_logo_") +
           QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString HeaderSearch::logoFileName(const QString &url)
{
    // Named by the address rather than its last component: two games whose
    // logos share a file name ("/a/logo.png", "/b/logo.png") keep two files,
    // and no name from the service can reach outside the folder.
    QString suffix = QFileInfo(QUrl(url).path(QUrl::FullyDecoded)).suffix().toLower();
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,5}$"));
    if (!plain.match(suffix).hasMatch())
        suffix = QStringLiteral("png");
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()) +
           QLatin1Char('.') + suffix;
}

void HeaderSearch::setBarStyle(bool open)
{
    // m_bar is a QPointer, so this is a no-op once the bar is gone, as when the drop-down hides
    // during teardown.
    if (m_bar)
        m_bar->setStyleSheet(QLatin1String(open ? kOpenBarStyle : kClosedBarStyle));
}

void HeaderSearch::place(bool persian)
{
    m_edit->setPlaceholderText(persian ? QStringLiteral("جستجو") : QStringLiteral("Search"));
    m_noResults->setText(persian ? QStringLiteral("بازی‌ای پیدا نشد")
                                 : QStringLiteral("No games found"));
    m_noResults->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
    // AlignAbsolute keeps the right alignment on the right even though the label's direction is
    // right-to-left.
    m_noResults->setAlignment((persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                              Qt::AlignVCenter);
    // Absolute: in a right-to-left edit a plain right alignment is mirrored
    // to the left, away from the glass the text belongs next to.
    m_edit->setAlignment((persian ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft) | Qt::AlignVCenter);
    m_edit->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
    m_edit->setTextMargins(0, 0, 0, 0);
    m_edit->setStyleSheet(persian ? QString::fromLatin1(kPersianEditStyle).arg(kPersianEditPadding)
                                  : QString::fromLatin1(kEditStyle));
    m_barLayout->setSpacing(10);
    if (!m_arrowPixmap.isNull())
        m_arrow->setIcon(QIcon(persian ? m_arrowMirrored : m_arrowPixmap));
    m_arrow->setIconSize(QSize(36, 36));

    // Everything is taken out before being put back, so place() can run any number of times, in
    // either language, without doubling entries; removeWidget leaves the widgets alive.
    m_barLayout->removeWidget(m_arrow);
    m_barLayout->removeWidget(m_clear);
    m_barLayout->removeWidget(m_edit);
    m_barLayout->removeWidget(m_glass);
    // Once in the layout the spacer belongs to it; taking it out returns ownership here, which the
    // destructor relies on.
    if (m_spacerInLayout) {
        m_barLayout->removeItem(m_spacer);
        m_spacerInLayout = false;
    }
    // The two sets of margins mirror each other: 20 px beside the glass and 10 px beside the arrow
    // in both languages.
    if (persian)
        m_barLayout->setContentsMargins(10, 12, kPersianRightMargin, 12);
    else
        m_barLayout->setContentsMargins(20, 12, 10, 12);
    // Clears any width limits so the edit can take whatever room the stretch gives it.
    m_edit->setMinimumWidth(0);
    m_edit->setMaximumWidth(QWIDGETSIZE_MAX);
    m_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_clear->setStyleSheet(QLatin1String(persian ? kButtonStyle : kEnglishClearStyle));
    if (persian) {
        // Persian reverses the English order, right to left: arrow, clear, spacer, edit and glass,
        // with the glass at the right edge.
        m_barLayout->addWidget(m_arrow, 0);
        m_barLayout->addWidget(m_clear, 0);
        m_barLayout->addItem(m_spacer);
        m_spacerInLayout = true;
        m_barLayout->addWidget(m_edit, 1);
        m_barLayout->addWidget(m_glass, 0);
    } else {
        m_barLayout->addWidget(m_glass, 0);
        m_barLayout->addWidget(m_edit, 1);
        m_barLayout->addWidget(m_clear, 0);
        m_barLayout->addWidget(m_arrow, 0);
    }
}

void HeaderSearch::onTextChanged(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Whitespace alone counts as empty: it hides the clear button and closes the drop-down.
    m_clear->setVisible(!trimmed.isEmpty());
    if (trimmed.isEmpty()) {
        closePopup();
        return;
    }
    setBarStyle(true);
    fitPopup();
    // The drop-down's top-left is placed at the bar's bottom-left in screen coordinates, 54 px
    // below the bar's top.
    m_popup->move(m_bar->mapToGlobal(QPoint(0, m_bar->height())));
    m_popup->show();
    m_popup->raise();
    // The drop-down does not take the focus, and focus is set back on the edit in case the show
    // moved it.
    m_edit->setFocus(Qt::OtherFocusReason);
    // The drop-down shows the previous rows until the timer fires and runSearch replaces them.
    m_debounce->start();
}

void HeaderSearch::runSearch()
{
    const QString query = m_edit->text().trimmed();
    if (query.isEmpty())
        return;
    // A loaded but empty catalogue does not count as loaded here, so the next search asks the
    // service again.
    if (m_loaded && !m_games.isEmpty()) {
        fillResults(query);
        return;
    }
    // One catalogue request at a time; its reply fills for whatever is typed then.
    if (m_gamesPending || !m_client)
        return;
    m_gamesPending = true;
    QPointer<HeaderSearch> self(this);
    // The reply may arrive after this object is destroyed; the QPointer turns that reply into a
    // no-op.
    m_client->send(ServiceApi::Endpoint::Games, [self](const ServiceApi::Reply &reply) {
        if (self)
            self->onGamesReply(reply);
    });
}

void HeaderSearch::onGamesReply(const ServiceApi::Reply &reply)
{
    // Cleared before the body is checked, so a reply without a usable list leaves m_loaded false
    // and lets the next search ask again.
    m_gamesPending = false;
    // A body that does not parse gives a null document, which holds no list.
    QJsonArray games;
    if (!selectGamesArray(reply.document(), &games))
        return;
    // Every keystroke walks the list: it is held to the catalogue's bounds.
    m_games = ReplyBounds::bound(games, ReplyBounds::gameRules(), nullptr);
    m_loaded = true;
    fillResults(m_edit->text().trimmed());
}

QPixmap HeaderSearch::defaultIcon() const
{
    QPixmap icon(QStringLiteral(":/icons/game.svg"));
    if (icon.isNull()) {
        icon = QPixmap(kLogoSize);
        icon.fill(Qt::transparent);
    }
    // The game icon, or a transparent square when the resource is missing, scaled to fit 24 x 24.
    return icon.scaled(kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void HeaderSearch::fillResults(const QString &query)
{
    if (!m_results)
        return;
    m_results->clear();
    // Reset first so the early return on an empty query leaves the "No games found" label hidden.
    m_foundNothing = false;
    if (query.isEmpty()) {
        fitPopup();
        return;
    }
    // Built once per fill and given to every row as its logo until a better one is found.
    const QIcon fallback(defaultIcon());
    // Without a client a default-constructed config is used to resolve "/uploads/" paths.
    const ServiceConfig config = m_client ? m_client->config() : ServiceConfig();
    int rows = 0;
    for (const QJsonValue &value : std::as_const(m_games)) {
        const QJsonObject game = value.toObject();
        const QString name = game.value(QStringLiteral("name")).toString();
        // Case-insensitive substring match: "craft" matches "Minecraft"; games without a name are
        // skipped.
        if (name.isEmpty() || !name.contains(query, Qt::CaseInsensitive))
            continue;
        auto *item = new QListWidgetItem(name);
        item->setData(Qt::DecorationRole, fallback);
        item->setData(kTitleRole, name);
        const QString logo = gameLogoUrl(game, config);
        item->setData(kLogoRole, logo);
        m_results->addItem(item);
        // Only addresses ServiceConfig::isWebAddress accepts are looked up: first the in-memory
        // cache, then the file on disk (scaled and put in memory), and only then a download.
        if (ServiceConfig::isWebAddress(QUrl(logo))) {
            const QString key = logoCacheKey(logo);
            QPixmap cached;
            const QString file = m_cacheFolder + QLatin1Char('/') + logoFileName(logo);
            if (QPixmapCache::find(key, &cached) && !cached.isNull()) {
                item->setData(Qt::DecorationRole, QIcon(cached));
            } else if (const QImage stored = ImageCache::readImageFile(file); !stored.isNull()) {
                cached = scaledLogo(QPixmap::fromImage(stored));
                QPixmapCache::insert(key, cached);
                item->setData(Qt::DecorationRole, QIcon(cached));
            } else {
                requestLogo(logo);
            }
        }
        // Counts only added rows, so the walk stops at the sixth match and later games are not
        // looked at.
        if (++rows == kMaxRows)
            break;
    }
    if (m_results->count() > 0)
        m_results->setCurrentRow(0);
    m_foundNothing = m_results->count() == 0;
    fitPopup();
}

int HeaderSearch::popupHeight(int rows)
{
    // Example: 0 rows gives 10 + 32 + 10 = 52 px (room for the "No games found" row), 6 rows give
    // 10 + 192 + 10 = 212 px, and 9 are clamped to 6, also 212.
    return kPopupMargin + std::clamp(rows, 1, kMaxRows) * kRowHeight + kPopupMargin;
}

void HeaderSearch::fitPopup()
{
    if (!m_popup || !m_results)
        return;
    m_noResults->setVisible(m_foundNothing);
    m_results->setVisible(!m_foundNothing);
    // Only the height changes; the width stays as the constructor set it, matching the bar.
    m_popup->setFixedSize(m_popup->width(), popupHeight(m_results->count()));
}

void HeaderSearch::requestLogo(const QString &url)
{
    // Keyed by address, so rows sharing a logo, or repeated searches while a download runs, cause
    // one request.
    if (!m_client || m_logosPending.contains(url))
        return;
    m_logosPending.insert(url);
    QPointer<HeaderSearch> self(this);
    m_client->get(ServiceApi::imageRequest(QUrl(url)), [self, url](const ServiceApi::Reply &reply) {
        if (self)
            self->onLogoReply(reply, url);
    });
}

void HeaderSearch::onLogoReply(const ServiceApi::Reply &reply, const QString &url)
{
    // Removed first, whatever the outcome, so a failed download is asked again at the next fill.
    m_logosPending.remove(url);
    if (!m_results || reply.body.isEmpty())
        return;
    // Within the bounds every downloaded picture keeps.
    const QImage image = ImageCache::decodeImage(reply.body);
    if (image.isNull())
        return;
    const QPixmap pixmap = scaledLogo(QPixmap::fromImage(image));
    // Cached in memory before the disk write, so later fills find it even if the folder cannot be
    // made.
    QPixmapCache::insert(logoCacheKey(url), pixmap);
    if (QDir().mkpath(m_cacheFolder)) {
        const QString name = logoFileName(url);
        const QByteArray format = QFileInfo(name).suffix().toLatin1();
        // The file name's suffix is used as the image format only when a writer for it is
        // available; otherwise the pixels are written as PNG under that name.
        const bool known = QImageWriter::supportedImageFormats().contains(format);
        pixmap.save(m_cacheFolder + QLatin1Char('/') + name, known ? format.constData() : "PNG");
    }
    const QIcon icon(pixmap);
    // Matched by address, so every current row with this logo is updated, including rows from
    // fills made after the request went out.
    for (int i = 0; i < m_results->count(); ++i) {
        QListWidgetItem *item = m_results->item(i);
        if (item->data(kLogoRole).toString() == url)
            item->setData(Qt::DecorationRole, icon);
    }
    // The rows' data changed without a repaint being asked, so the viewport is redrawn to show the
    // new logos.
    m_results->viewport()->update();
}

void HeaderSearch::openResult(QListWidgetItem *item)
{
    if (!item)
        return;
    // Both values are read before clearing the edit, since the clear changes the text and with it
    // the drop-down.
    const QString title = item->data(kTitleRole).toString();
    const QString logo = item->data(kLogoRole).toString();
    if (title.trimmed().isEmpty())
        return;
    // Clearing fires textChanged, which already closes the drop-down; closePopup afterwards also
    // sets the bar's closed look.
    m_edit->clear();
    closePopup();
    // Emitted last, so receivers see an empty bar and a closed drop-down.
    emit gameOpened(title, logo);
}

void HeaderSearch::openCurrentResult()
{
    // currentItem can still be null when no row is current; openResult returns on null.
    if (m_results && m_results->count() > 0)
        openResult(m_results->currentItem());
}

void HeaderSearch::clearText()
{
    // The cleared text reaches onTextChanged, which hides the clear button and closes the
    // drop-down; focus stays in the edit for new typing.
    m_edit->clear();
    m_edit->setFocus(Qt::OtherFocusReason);
}

void HeaderSearch::focusEdit()
{
    m_edit->setFocus(Qt::OtherFocusReason);
}

void HeaderSearch::closePopup()
{
    if (m_popup && m_popup->isVisible())
        m_popup->hide();
    // Runs even when the drop-down was already hidden, so the bar is always left in its closed
    // look.
    setBarStyle(false);
}
