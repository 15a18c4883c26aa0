/*
 * Keeps the favourites strip in step with the board state's favourite list. Each change schedules
 * one deferred rebuild. The rebuild deletes the old cards, switches between the strip and the
 * empty-state widgets, and lays the favourites out two per row in the scroll area's host, sizing
 * the host so the area can scroll. A card click emits gameOpened, and its cross asks the board
 * state to drop the favourite, which comes back as favoritesChanged and a new rebuild. place()
 * retranslates the empty state and the strip heading for the language. The widgets are handed in
 * by the caller and held as QPointers, so every use tolerates a null one.
 */
#include "ui/pages/home/HomeFavorites.h"
#include "ui/widgets/PlainText.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/games/GamesBoardState.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/HoverPartner.h"
#include "ui/widgets/Theme.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace {

// Sizes in pixels rather than points, so these fonts match the px sizes in the stylesheets set
// beside them.
QFont sizedFont(const QString &family, int px, int weight)
{
    QFont font(family);
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

HomeFavorites::HomeFavorites(const Hosts &hosts, GamesBoardState *state, ImageCache *images,
                             const QString &persianFontFamily, QObject *hoverFilter, QObject *parent)
    : QObject(parent), m_section(hosts.section), m_wrap(hosts.wrap), m_host(hosts.cardsHost),
      m_scroll(hosts.scroll), m_stripTitle(hosts.stripTitle), m_rocket(hosts.rocket), m_title(hosts.title),
      m_hint(hosts.hint), m_addGame(hosts.addGame), m_state(state), m_images(images),
      m_persianFamily(persianFontFamily), m_hoverFilter(hoverFilter)
{
    // Without a board state there is no signal to follow, but the rebuild below still runs once
    // and shows the empty state.
    if (m_state)
        connect(m_state, &GamesBoardState::favoritesChanged, this, &HomeFavorites::scheduleRebuild);
    rebuildHomeFavorites();
}

QList<QWidget *> HomeFavorites::cards() const
{
    QList<QWidget *> out;
    // An entry turns null once its card has been destroyed, and such entries are skipped.
    for (const QPointer<QWidget> &card : m_cards) {
        if (card)
            out << card;
    }
    return out;
}

QPixmap HomeFavorites::removeIcon()
{
    // An 18 by 18 transparent pixmap with two 2 px round-capped strokes from 5 to 13 in each
    // direction, forming a cross centred at 9, 9.
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Theme::colour(QX_WHITE, 230), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(5, 5), QPointF(13, 13));
    painter.drawLine(QPointF(13, 5), QPointF(5, 13));
    return pixmap;
}

void HomeFavorites::scheduleRebuild()
{
    // The change may come from a card's own button: its card must outlive
    // the click, so the strip is rebuilt once control is back in the loop.
    if (m_rebuildPending)
        return;
    // The flag folds several changes in one pass of the event loop into a single rebuild. It is
    // cleared before rebuilding, so a change made during the rebuild schedules another one. The
    // lambda is bound to this object and is dropped if the object is destroyed first.
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuildHomeFavorites();
    });
}

void HomeFavorites::rebuildHomeFavorites()
{
    // Without a host there is nowhere to put cards, and nothing changes, visibility included.
    if (!m_host)
        return;
    // The cards are deleted directly; because rebuilds are deferred, this never runs inside a
    // card's own click handler.
    for (QWidget *card : cards())
        delete card;
    m_cards.clear();

    const bool hasFavourites = m_state && !m_state->favorites().isEmpty();
    if (m_wrap)
        m_wrap->setVisible(hasFavourites);
    for (QWidget *w : {static_cast<QWidget *>(m_rocket), static_cast<QWidget *>(m_title),
                       static_cast<QWidget *>(m_hint), static_cast<QWidget *>(m_addGame)}) {
        if (w)
            w->setVisible(!hasFavourites);
    }

    const int n = hasFavourites ? int(m_state->favorites().size()) : 0;
    // Rows are kRowPitch (102) apart, but the last row ends at its card's 82 px height. For n = 3
    // that gives 2 rows and h = 204 - 20 = 184; for n = 0 the max clamps the -20 to 0.
    const int h = std::max(0, ((n + 1) / 2) * kRowPitch - 20);
    // Two columns over the whole viewport: the second one ends at its right
    // edge, beside the scroll bar when the rows need one.
    const int width = viewportWidth(m_scroll, h);
    int i = 0;
    if (hasFavourites) {
        for (const HomeFavoriteItem &item : m_state->favorites()) {
            // Even indices go in the left column at x 0, odd ones against the right edge. With
            // width 592, i = 3 lands at (302, 102).
            addCard(item, QPoint(i % 2 ? width - kCardWidth : 0, (i / 2) * kRowPitch));
            ++i;
        }
    }
    // Both calls are needed because the area does not resize its widget: the minimum size keeps
    // the host from shrinking, and the resize applies the new size now.
    m_host->setMinimumSize(width, h);
    m_host->resize(width, h);
}

int HomeFavorites::viewportWidth(QScrollArea *scroll, int hostHeight)
{
    // With no scroll area the host falls back to the fixed 600 px width.
    if (!scroll)
        return kHostWidth;
    // Polishing first makes the stylesheet's frame width and the bar's size hint current before
    // they are measured.
    scroll->ensurePolished();
    const int frame = 2 * scroll->frameWidth();
    int width = scroll->width() - frame;
    // A bar is counted only when the rows are taller than the inner height. In the 592 by 286
    // area, 5 favourites give h = 286, which is not taller, so there is no bar; 7 give 388, so the
    // bar's width is taken off.
    const bool needsBar =
        scroll->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
        (scroll->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && hostHeight > scroll->height() - frame);
    if (needsBar) {
        QScrollBar *bar = scroll->verticalScrollBar();
        bar->ensurePolished();
        width -= bar->sizeHint().width();
    }
    // The result never drops below one card's 290 px width.
    return std::max(width, kCardWidth);
}

void HomeFavorites::addCard(const HomeFavoriteItem &item, const QPoint &place)
{
    auto *card = new QWidget(m_host);
    // The card is recorded before its children are built; the QPointer lets cards() skip it once
    // it is gone.
    m_cards << card;
    card->setObjectName(QStringLiteral("HomeFavCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("background:" QX_RAISED ";border-radius:" QX_PX(QX_ROW_RADIUS) ";"));
    card->setGeometry(QRect(place, QSize(kCardWidth, kCardHeight)));

    auto *icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("HomeFavCardIcon"));
    icon->setGeometry(14, 14, 54, 54);
    icon->setStyleSheet(Theme::transparent());
    icon->setAlignment(Qt::AlignCenter);
    if (m_images) {
        // The placeholder shows until loadFavoriteLogo fills the label; without an image cache the
        // icon stays blank.
        if (!m_images->logoPlaceholder().isNull())
            icon->setPixmap(m_images->logoPlaceholder());
        m_images->loadFavoriteLogo(icon, item.logo);
    }

    auto *title = PlainText::label(new QLabel(card));
    title->setObjectName(QStringLiteral("HomeFavCardTitle"));
    title->setGeometry(80, 22, 196, 20);
    const QFont titleFont = sizedFont(QStringLiteral(QX_FONT), 14, 600);
    title->setFont(titleFont);
    title->setStyleSheet(Theme::text(QX_WHITE, 14, 600));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The title is elided at 196 px, the label's width, measured with the same font the label
    // uses, so long names end in an ellipsis instead of being clipped.
    title->setText(QFontMetrics(titleFont).elidedText(item.title, Qt::ElideRight, 196));

    auto *platform = PlainText::label(new QLabel(card));
    platform->setText(GamesBoardState::platformLabel(item.platform));
    platform->setObjectName(QStringLiteral("HomeFavCardPlatform"));
    platform->setGeometry(80, 44, 196, 16);
    platform->setFont(sizedFont(QStringLiteral(QX_FONT), 12, 500));
    platform->setStyleSheet(Theme::text(QX_MUTED, 12, 500));
    platform->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The flat button spans the whole card and is raised over the icon and texts, so a click
    // anywhere on the card reaches it.
    auto *hit = new QPushButton(card);
    hit->setObjectName(QStringLiteral("HomeFavCardHit"));
    hit->setGeometry(0, 0, kCardWidth, kCardHeight);
    hit->setCursor(Qt::PointingHandCursor);
    hit->setFlat(true);
    hit->setFocusPolicy(Qt::NoFocus);
    hit->setStyleSheet(Theme::bare());
    hit->raise();

    // As a child of the hit button, the cross stacks above it. At x 258 it ends at 276, leaving 14
    // px to the card's right edge, the same inset as the icon. It starts hidden; without a hover
    // filter it is never shown.
    auto *remove = new QToolButton(hit);
    remove->setObjectName(QStringLiteral("HomeFavCardRemove"));
    remove->setCursor(Qt::PointingHandCursor);
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setStyleSheet(
        QStringLiteral("QToolButton#HomeFavCardRemove{background: rgba(" QX_BLACK_RGB ", 0.25);border: "
                       "none;border-radius: 9px;padding: 0px;}"
                       "QToolButton#HomeFavCardRemove:hover{background: rgba(" QX_BLACK_RGB ", 0.38);}"
                       "QToolButton#HomeFavCardRemove:pressed{background: rgba(" QX_BLACK_RGB ", 0.52);}"));
    remove->setGeometry(258, 14, 18, 18);
    remove->setIcon(QIcon(removeIcon()));
    remove->setIconSize(QSize(18, 18));
    remove->raise();
    remove->hide();

    // The strings are captured by value, so the click still has them after the favourites list
    // changes. Both connections use the card as context and are cut when the card is deleted.
    const QString t = item.title;
    const QString logo = item.logo;
    const QString p = item.platform;
    connect(hit, &QPushButton::clicked, card, [this, t, logo, p] { openGame(t, logo, p); });
    if (m_hoverFilter) {
        HoverPartner::set(hit, HoverPartner::kHomeFavClose, remove);
        hit->installEventFilter(m_hoverFilter);
    }
    connect(remove, &QToolButton::clicked, card, [this, item] { removeHomeFavorite(item); });
    card->show();
}

void HomeFavorites::removeHomeFavorite(const HomeFavoriteItem &item)
{
    // Clearing the favourite makes the state emit favoritesChanged, and the deferred rebuild then
    // deletes this very card after the click has returned.
    if (m_state)
        m_state->setFavorite(item.title, item.platform, item.logo, false);
}

void HomeFavorites::openGame(const QString &title, const QString &logo, const QString &platform)
{
    // The comparison ignores case and surrounding spaces, so " console " opens with category
    // "Console". Every other platform, including an empty one, opens with an empty category.
    if (platform.trimmed().compare(QLatin1String("Console"), Qt::CaseInsensitive) == 0)
        emit gameOpened(title, logo, QStringLiteral("Console"));
    else
        emit gameOpened(title, logo, QString());
}

void HomeFavorites::place(bool persian)
{
    // The language code built here is tested by Language::isPersian inside
    // retranslateHomeEmptyState.
    retranslateHomeEmptyState(persian ? QStringLiteral("fa-IR") : QStringLiteral("en-US"));
    retranslateStripTitle(persian);
}

void HomeFavorites::retranslateStripTitle(bool persian)
{
    if (!m_stripTitle)
        return;
    // Unlike the help cards in HomeMetrics, an empty Persian family is used as it is here, with no
    // fallback.
    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    m_stripTitle->setText(persian ? QStringLiteral("بازی\u200Cهای مورد علاقه")
                                  : Language::windowText("Favorite games"));
    m_stripTitle->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
    // Absolute: in a right-to-left label a plain right alignment is mirrored to the left.
    m_stripTitle->setAlignment((persian ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft) |
                               Qt::AlignVCenter);
    m_stripTitle->setFont(sizedFont(family, 16, 600));
    m_stripTitle->setStyleSheet(Theme::text(QX_WHITE, 16, 600, family) +
                                QStringLiteral("line-height: 24px;letter-spacing: 0px;"));
}

void HomeFavorites::retranslateHomeEmptyState(const QString &languageCode)
{
    // All four widgets are needed, so the method does nothing if any is gone.
    if (!m_section || !m_title || !m_hint || !m_addGame)
        return;
    const bool persian = Language::isPersian(languageCode);
    if (persian) {
        m_title->setText(QStringLiteral("آماده بهینه\u200Cسازی هستید؟"));
        m_hint->setText(QStringLiteral("برای اطمینان از بهترین مسیر اتصال، یک بازی اضافه کنید."));
        m_addGame->setText(QStringLiteral("افزودن بازی"));
    } else {
        m_title->setText(Language::windowText("Ready to optimize?"));
        m_hint->setText(Language::windowText("Add a game to ensure the best connection route."));
        m_addGame->setText(Language::windowText("Add a game"));
    }
    const Qt::LayoutDirection direction = persian ? Qt::RightToLeft : Qt::LeftToRight;
    m_title->setLayoutDirection(direction);
    m_hint->setLayoutDirection(direction);
    m_addGame->setLayoutDirection(direction);

    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    m_title->setFont(sizedFont(family, 20, 600));
    m_hint->setFont(sizedFont(family, 14, 400));
    const QFont buttonFont = sizedFont(family, 14, 600);
    m_addGame->setFont(buttonFont);
    m_title->setStyleSheet(Theme::text(QX_WHITE, 20, 600, family));
    m_hint->setStyleSheet(Theme::text(QX_SECONDARY, 14, 400, family) + QStringLiteral("line-height: 20px;"));
    // The font family goes into the stylesheet through %1 so that the stylesheet, which would
    // otherwise override the font set above, names the same family.
    m_addGame->setStyleSheet(
        QStringLiteral(
            "QPushButton#HomeAddGameBtn{background:" QX_ACCENT ";border:none;border-radius:" QX_PX(
                QX_PILL_RADIUS) ";padding:0px;"
                                "color:" QX_BACKGROUND
                                ";font-family: \"%1\";font-style: normal;font-size:14px;font-weight:600;"
                                "line-height:20px;letter-spacing:0px;}QPushButton#HomeAddGameBtn:hover{"
                                "background:" QX_ADD_GAME_HOVER ";}"
                                "QPushButton#HomeAddGameBtn:pressed{background:" QX_ADD_GAME_PRESSED ";}")
            .arg(family));

    const int w = m_section->width();
    m_title->setGeometry(24, 180, w - 48, 28);
    m_hint->setGeometry(24, 212, w - 48, 40);
    // The button fits its text plus 40 px, but is never narrower than 126. A text 100 px wide
    // gives bw = 140, placed at (640 - 140) / 2 = 250.
    const int bw = std::max(126, QFontMetrics(buttonFont).horizontalAdvance(m_addGame->text()) + 40);
    m_addGame->setFixedSize(bw, 48);
    m_addGame->move((w - bw) / 2, 252);
}
