/*
 * Builds the header's bell button with its unread dot, and a window-sized overlay that holds a
 * fixed 296 by 416 card. The card has two exclusive tabs that switch a stacked widget between the
 * personal and public list views inside a scroll area, plus a status line and a "see all" row.
 * When a service is given, it receives both lists, drives the dot through unreadChanged, marks
 * clicked rows read, and reports each scope's fetch result to showFetchState. The first fetch is
 * delayed, and every opening of the card fetches again. place() is the language pass: it sets
 * texts, fonts, direction and m_persian, which showFetchState then reads to choose the status
 * wording.
 */
#include "ui/mainwindow/NotificationBell.h"

#include "i18n/Language.h"
#include "ui/pages/notifications/NotificationDropdown.h"
#include "ui/widgets/CardOverlay.h"
#include "ui/widgets/Theme.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Card geometry; the list height, the see-all row and the card's x position are all derived from
// these.
constexpr int kCardWidth = 296;
constexpr int kCardHeight = 416;
constexpr int kCardRightGap = 264;
constexpr int kCardTop = 90;

// The status line's Persian texts: the last list is shown, or none was loaded.
const char kPersianKeptLine[] =
    "اتصال به سرویس برقرار نشد. "
    "این‌ها آخرین اعلان‌های دریافت‌شده هستند.";
const char kPersianNoneLine[] = "بارگیری اعلان‌ها ممکن نشد. "
                                "برای تلاش دوباره، این فهرست را دوباره باز کنید.";

// Each tab is 132 by 34 at y 3. With x 4 and 140, the pair spans 4 to 272 inside the 276 px
// background, leaving 4 px between the tabs and 4 px at the right.
QPushButton *makeTab(QWidget *parent, int x, bool checked)
{
    auto *tab = new QPushButton(parent);
    tab->setObjectName(QStringLiteral("NotifTabBtn"));
    tab->setFixedSize(132, 34);
    tab->move(x, 3);
    tab->setCheckable(true);
    tab->setAttribute(Qt::WA_StyledBackground, true);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setFocusPolicy(Qt::NoFocus);
    tab->setAutoDefault(false);
    tab->setDefault(false);
    tab->setChecked(checked);
    NotificationLooks::styleTab(tab);
    return tab;
}
} // namespace

NotificationBell::NotificationBell(QWidget *window, QWidget *headerBand, NotificationService *service,
                                   const QString &persianFontFamily, int firstFetchMs, QObject *parent)
    : QObject(parent), m_window(window), m_service(service), m_persianFamily(persianFontFamily)
{
    m_bell = new QPushButton(headerBand);
    m_bell->setObjectName(QStringLiteral("NotifBellButton"));
    m_bell->setFixedSize(54, 54);
    m_bell->move(958, 20);
    m_bell->setCursor(Qt::PointingHandCursor);
    m_bell->setFlat(true);
    m_bell->setFocusPolicy(Qt::NoFocus);
    m_bell->setAttribute(Qt::WA_StyledBackground, true);
    // The elliptical mask limits drawing and clicks to the 54 px circle.
    m_bell->setMask(QRegion(0, 0, 54, 54, QRegion::Ellipse));
    m_bell->setIcon(NotificationLooks::bellIcon());
    m_bell->setIconSize(QSize(24, 24));
    m_bell->setStyleSheet(QStringLiteral(
        "QPushButton#NotifBellButton {  background-color: " QX_PANEL
        ";  border-radius: 21px;  border: 1px solid " QX_RAISED
        ";  padding: 16px;  outline: none;}QPushButton#NotifBellButton:hover {  "
        "background-color: " QX_PANEL_HOVER ";}QPushButton#NotifBellButton:focus {  outline: none;}"));

    // The dot stays hidden until the service reports unread notifications through unreadChanged.
    m_dot = new QFrame(m_bell);
    m_dot->setObjectName(QStringLiteral("NotifBellDot"));
    m_dot->setFixedSize(8, 8);
    m_dot->move(34, 16);
    m_dot->setMask(QRegion(0, 0, 8, 8, QRegion::Ellipse));
    m_dot->setStyleSheet(QStringLiteral("background-color: " QX_ACCENT "; border: none;"));
    m_dot->hide();

    // The overlay is a child of the window, not of the header, sized to the window's rectangle and
    // hidden until the bell opens it.
    m_overlay = new CardOverlay(QStringLiteral("NotifDropdownOverlay"), window);
    m_overlay->setStyleSheet(Theme::transparent());
    m_overlay->setGeometry(window->rect());
    m_overlay->hide();
    m_overlay->raise();

    m_card = new QFrame(m_overlay);
    m_card->setObjectName(QStringLiteral("NotifDropdownCard"));
    m_card->setFixedSize(kCardWidth, kCardHeight);
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setFrameShape(QFrame::NoFrame);
    m_card->setLineWidth(0);
    m_card->setMidLineWidth(0);
    m_card->setStyleSheet(QStringLiteral("background-color: " QX_PANEL
                                         ";border: 1px solid " QX_BELL_POPUP_BORDER
                                         ";border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
    m_overlay->setCard(m_card);
    // placeDropdown needs the overlay, the card and m_window, so it can only run once all three
    // are set.
    placeDropdown();

    m_tabsBg = new QFrame(m_card);
    m_tabsBg->setObjectName(QStringLiteral("NotifTabsBg"));
    m_tabsBg->setFixedSize(276, 40);
    m_tabsBg->move(10, 10);
    m_tabsBg->setAttribute(Qt::WA_StyledBackground, true);
    m_tabsBg->setStyleSheet(QStringLiteral("background-color: " QX_RAISED
                                           ";border-radius: " QX_PX(QX_PILL_RADIUS) ";border: none;"));
    m_personalTab = makeTab(m_tabsBg, 4, true);
    m_publicTab = makeTab(m_tabsBg, 140, false);
    // Button ids 0 and 1 match the stack indices of the personal and public lists, which switchTab
    // relies on.
    m_tabs = new QButtonGroup(m_tabsBg);
    m_tabs->setExclusive(true);
    m_tabs->addButton(m_personalTab, 0);
    m_tabs->addButton(m_publicTab, 1);

    // With a 416 px card the list is 312 px tall; the max keeps it at 10 px or more if kCardHeight
    // ever drops below 114.
    const int listHeight = std::max(10, kCardHeight - 104);
    m_scroll = new QScrollArea(m_card);
    m_scroll->setObjectName(QStringLiteral("NotifListScroll"));
    m_scroll->setGeometry(10, 60, 276, listHeight);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(Theme::bare());
    // The host has no parent until setWidget below, where the scroll area takes ownership of it.
    auto *stackHost = new QWidget;
    stackHost->setObjectName(QStringLiteral("NotifListStackHost"));
    stackHost->setAttribute(Qt::WA_StyledBackground, true);
    stackHost->setStyleSheet(Theme::transparent());
    auto *hostLayout = new QVBoxLayout(stackHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(0);
    m_stack = new QStackedWidget(stackHost);
    m_stack->setObjectName(QStringLiteral("NotifListStack"));
    m_stack->setAttribute(Qt::WA_StyledBackground, true);
    m_stack->setStyleSheet(Theme::transparent());
    hostLayout->addWidget(m_stack);
    m_scroll->setWidget(stackHost);
    // Adding personal first makes it index 0 and public index 1; list(), switchTab and
    // showFetchState all depend on that order.
    m_personal = new NotifListView(m_stack, QStringLiteral("NotifListHostPersonal"), persianFontFamily, this);
    m_public = new NotifListView(m_stack, QStringLiteral("NotifListHostPublic"), persianFontFamily, this);
    m_stack->addWidget(m_personal->host());
    m_stack->addWidget(m_public->host());
    m_stack->setCurrentIndex(0);

    // Above the rows while the shown tab's last fetch failed.
    m_status = new QLabel(m_card);
    m_status->setObjectName(QStringLiteral("NotifStatusLine"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral(
        "QLabel#NotifStatusLine { background: " QX_RAISED "; border: none; border-radius: " QX_PX(
            QX_TAG_RADIUS) "; color: " QX_SOFT "; font-size: 12px; font-weight: 400; padding: 6px 10px; }"));
    m_status->hide();

    m_seeAll = new QLabel(m_card);
    m_seeAll->setObjectName(QStringLiteral("NotifSeeAll"));
    m_seeAll->setGeometry(0, kCardHeight - 34, kCardWidth, 20);
    m_seeAll->setAlignment(Qt::AlignCenter);
    m_seeAll->setFrameShape(QFrame::NoFrame);
    m_seeAll->setLineWidth(0);
    m_seeAll->setMidLineWidth(0);
    m_seeAll->setStyleSheet(QStringLiteral("color: " QX_WHITE
                                           ";background: transparent;border: none;font-size: "
                                           "14px;font-weight: 400;line-height: 20px;"));

    connect(m_overlay, &CardOverlay::dismissRequested, m_overlay, &QWidget::hide);
    connect(m_tabs, &QButtonGroup::idClicked, this, &NotificationBell::switchTab);
    // With no service, neither the fetch-state signal nor the lists, dot and read marks are wired,
    // so the tabs stay empty and the dot stays hidden.
    if (m_service)
        connect(m_service, &NotificationService::scopeFetched, this, &NotificationBell::showFetchState);
    connect(m_bell, &QPushButton::clicked, this, &NotificationBell::onBellClicked);
    if (m_service) {
        m_service->setList(NotificationService::Personal, m_personal);
        m_service->setList(NotificationService::Public, m_public);
        connect(m_service, &NotificationService::unreadChanged, m_dot, &QWidget::setVisible);
        // A clicked row is marked read in the scope of the list it came from.
        connect(m_personal, &NotifListView::rowClicked, m_service, [this](NotificationRow *row) {
            m_service->markNotificationRead(NotificationService::Personal, row);
        });
        connect(m_public, &NotifListView::rowClicked, m_service, [this](NotificationRow *row) {
            m_service->markNotificationRead(NotificationService::Public, row);
        });
    }
    // The first fetch is tied to m_bell, so it is dropped if the bell is destroyed before the
    // delay ends.
    QTimer::singleShot(firstFetchMs, m_bell, [this] { fetchNotifications(); });
}

NotifListView *NotificationBell::list(NotificationService::Scope scope) const
{
    // Any scope other than Personal yields the public list.
    return scope == NotificationService::Personal ? m_personal : m_public;
}

void NotificationBell::fetchNotifications()
{
    if (m_service)
        m_service->fetchNotifications();
}

void NotificationBell::placeDropdown()
{
    m_overlay->setGeometry(m_window->rect());
    // Example: a 1280 px window puts the card at x 1280 − 296 − 264 = 720; windows narrower than
    // 560 px clamp it to 0.
    m_card->move(std::max(0, m_window->width() - m_card->width() - kCardRightGap), kCardTop);
    if (m_overlay->isVisible())
        m_overlay->raise();
}

void NotificationBell::onBellClicked()
{
    qInfo() << "[Notifs] bell clicked";
    // A second click only hides the card and does not fetch.
    if (m_overlay->isVisible()) {
        m_overlay->hide();
        return;
    }
    // Placing the card before showing it picks up any window resize that happened while it was
    // hidden; each opening fetches again.
    placeDropdown();
    fetchNotifications();
    m_overlay->show();
    m_overlay->raise();
    m_overlay->setFocus(Qt::OtherFocusReason);
}

void NotificationBell::switchTab(int id)
{
    // Any id other than 0 shows the public list.
    m_stack->setCurrentIndex(id == 0 ? 0 : 1);
    // The status line follows the tab now shown, since each scope's fetch can fail on its own.
    showFetchState();
    m_scroll->viewport()->update();
}

void NotificationBell::showFetchState()
{
    const NotificationService::Scope scope =
        m_stack->currentIndex() == 0 ? NotificationService::Personal : NotificationService::Public;
    const bool failed = m_service && m_service->fetchFailed(scope);
    if (failed) {
        // The wording depends on whether the failed list still holds rows from an earlier fetch.
        const bool kept = !list(scope)->rows().isEmpty();
        if (m_persian) {
            m_status->setText(QString::fromUtf8(kept ? kPersianKeptLine : kPersianNoneLine));
        } else {
            m_status->setText(kept ? Language::windowText("Could not reach the service. These are the "
                                                          "notifications it sent last.")
                                   : Language::windowText("Could not load the notifications. Open this "
                                                          "list again to try once more."));
        }
        QFont font(m_persian ? m_persianFamily : QStringLiteral(QX_FONT));
        font.setPixelSize(12);
        m_status->setFont(font);
        // AlignAbsolute keeps right meaning the right edge even under a right-to-left layout
        // direction.
        m_status->setAlignment((m_persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                               Qt::AlignVCenter);
    }
    // The text is refreshed only on failure; on success the line is simply hidden.
    m_status->setVisible(failed);
    placeList();
}

void NotificationBell::placeList()
{
    // The rows start below the status line while it shows.
    constexpr int kListTop = 60;
    // The same 312 px as in the constructor.
    const int listHeight = std::max(10, kCardHeight - 104);
    if (m_status->isHidden()) {
        m_scroll->setGeometry(10, kListTop, 276, listHeight);
        return;
    }
    // Polishing first applies the style sheet's padding and font size before heightForWidth
    // measures the wrapped text.
    m_status->ensurePolished();
    const int lineHeight = m_status->heightForWidth(276);
    m_status->setGeometry(10, kListTop, 276, lineHeight);
    // Example: a 40 px status line puts the rows at 60 + 40 + 8 = 108 and shrinks them from 312 to
    // 264 px; the max keeps at least 10 px.
    const int top = kListTop + lineHeight + 8;
    m_scroll->setGeometry(10, top, 276, std::max(10, listHeight - (top - kListTop)));
}

void NotificationBell::place(bool persian)
{
    const Qt::LayoutDirection direction = persian ? Qt::RightToLeft : Qt::LeftToRight;
    // Direction is set only on the tab background and the two tabs.
    for (QWidget *w : {static_cast<QWidget *>(m_tabsBg), static_cast<QWidget *>(m_personalTab),
                       static_cast<QWidget *>(m_publicTab)})
        w->setLayoutDirection(direction);
    // The tabs keep their places whatever the direction.
    m_personalTab->move(4, 3);
    m_publicTab->move(140, 3);

    m_personalTab->setText(persian ? QStringLiteral("شخصی") : Language::windowText("Personal"));
    m_publicTab->setText(persian ? QStringLiteral("عمومی") : Language::windowText("Public"));
    m_seeAll->setText(persian ? QStringLiteral("مشاهده همه") : Language::windowText("See all"));
    QFont font(persian ? m_persianFamily : QStringLiteral(QX_FONT));
    font.setPointSize(14);
    font.setWeight(QFont::Normal);
    for (QWidget *w : {static_cast<QWidget *>(m_personalTab), static_cast<QWidget *>(m_publicTab),
                       static_cast<QWidget *>(m_seeAll)})
        w->setFont(font);

    m_personal->setPersian(persian);
    m_public->setPersian(persian);
    // Stored before showFetchState, which reads it to choose the status language.
    m_persian = persian;
    showFetchState();
}

void NotificationBell::coverWindow(const QRect &full, bool raiseShown)
{
    m_overlay->setGeometry(full);
    // Uses the same 264 px gap and 90 px top as kCardRightGap and kCardTop, measured against
    // `full` rather than the window.
    m_card->move(std::max(0, full.width() - m_card->width() - 264), 90);
    if (raiseShown && m_overlay->isVisible())
        m_overlay->raise();
}
