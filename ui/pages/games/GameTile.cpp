/*
 * Builds one games-grid tile out of child widgets and paints its heart icons. The constructor lays
 * out the cover label, a hidden progress bar on the cover, the heart button, the title, the Free
 * tag and the days-left line. It then lays a flat button over all of them and raises the heart
 * above that button, so both take clicks. Favourite state is read from and written to the shared
 * GamesBoardState under the platform captured at construction. A click records itself, then emits
 * openRequested at once, or for a console category fills the bar and emits it later from
 * finishTileClickAnimation, with m_navInProgress blocking further clicks until then.
 */
#include "ui/pages/games/GameTile.h"
#include "ui/widgets/PlainText.h"

#include "i18n/Language.h"
#include "services/GamePlatform.h"
#include "ui/pages/games/GamesBoardState.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/HoverPartner.h"
#include "ui/widgets/Theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kHeartSize = 22;
constexpr int kBarHeight = 6;
constexpr int kBarMargin = 10;

// Builds the heart in unit coordinates, scaled by the size: for size 22 the bottom tip lands at
// (11, 19.8) and the top dip at (11, 6.6). Sizes below 9 are drawn at scale 8, so a pixmap smaller
// than 8 clips the shape.
QPainterPath heartPath(int size)
{
    const qreal s = size < 9 ? 8 : size;
    auto p = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    QPainterPath path(p(0.5, 0.9));
    path.cubicTo(p(0.18, 0.72), p(0.06, 0.48), p(0.18, 0.3));
    path.cubicTo(p(0.28, 0.15), p(0.44, 0.18), p(0.5, 0.3));
    path.cubicTo(p(0.56, 0.18), p(0.72, 0.15), p(0.82, 0.3));
    path.cubicTo(p(0.94, 0.48), p(0.82, 0.72), p(0.5, 0.9));
    return path;
}

QPen roundPen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QFont interFont(int px, int weight)
{
    QFont font(QStringLiteral(QX_FONT));
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// Built once, on first use, and then shared by every tile. setHeartIcon relies on these staying
// alive, since it holds them by reference.
const QPixmap &outlineHeart()
{
    static const QPixmap heart = GameTile::paintHeartOutlineIcon(kHeartSize, Theme::colour(QX_WHITE, 235), 2);
    return heart;
}

const QPixmap &filledHeart()
{
    static const QPixmap heart = GameTile::paintHeartFilledIcon(kHeartSize, Theme::colour(QX_HEART, 235),
                                                                Theme::colour(QX_WHITE, 210), 1);
    return heart;
}

const QPixmap &clockPixmap()
{
    // When the resource cannot be loaded this stays a null pixmap, and the constructor then leaves
    // the clock label without a picture.
    static const QPixmap clock = [] {
        const QPixmap raw(QStringLiteral(":/icons/clock 1.png"));
        return raw.isNull() ? raw : raw.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }();
    return clock;
}

} // namespace

QPixmap GameTile::paintHeartOutlineIcon(int size, const QColor &color, int width)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath path = heartPath(size);
    painter.setBrush(Qt::NoBrush);
    // The dark copy is drawn one pixel wider (width 2 gives 3) and shifted 0.8 px down before the
    // real outline goes over it, so it shows only as a shadow under the lower edge.
    painter.setPen(roundPen(Theme::colour(QX_BLACK, 140), std::max(width + 1, 1)));
    painter.drawPath(path.translated(0, 0.8));
    painter.setPen(roundPen(color, width));
    painter.drawPath(path);
    return pixmap;
}

QPixmap GameTile::paintHeartFilledIcon(int size, const QColor &fill, const QColor &outline, int width)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath path = heartPath(size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::colour(QX_BLACK, 120));
    // The same shifted shadow as the outline icon, here filled rather than stroked. The outline is
    // stroked last and only when width is above 0.
    painter.drawPath(path.translated(0, 0.8));
    painter.setBrush(fill);
    painter.drawPath(path);
    if (width > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(roundPen(outline, width));
        painter.drawPath(path);
    }
    return pixmap;
}

bool GameTile::showsDaysLeft(bool isFree, int freeDaysLeft, const QString &freeSource)
{
    // A free game with the default freeDaysLeft of -1 shows no days line, and neither does one
    // whose freeSource is "global". Only then are both the clock and the text hidden.
    return isFree && freeDaysLeft >= 0 && freeSource != QLatin1String("global");
}

GameTile::GameTile(const GameTileData &data, GamesBoardState *state, ImageCache *images,
                   const GameTileTimings &timings, QObject *hoverFilter, QWidget *content)
    : QWidget(content), m_data(data), m_state(state), m_timings(timings)
{
    setObjectName(QStringLiteral("GamesTile"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(Theme::transparent());
    setCursor(Qt::PointingHandCursor);
    resize(kWidth, kHeight);

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("GamesTileImage"));
    m_image->setGeometry(0, 0, kWidth, kCoverHeight);
    m_image->setStyleSheet(Theme::transparent());

    m_track = new QWidget(m_image);
    m_track->setObjectName(QStringLiteral("GamesTileClickProgressTrack"));
    m_track->setAttribute(Qt::WA_StyledBackground, true);
    m_track->setGeometry(kBarMargin, kCoverHeight - 16, kWidth - 2 * kBarMargin, kBarHeight);
    m_track->setStyleSheet(QStringLiteral("background: rgba(" QX_WHITE_RGB ", 0.16);border-radius: 3px;"));
    m_track->hide();

    m_fill = new QWidget(m_track);
    m_fill->setObjectName(QStringLiteral("GamesTileClickProgressFill"));
    m_fill->setAttribute(Qt::WA_StyledBackground, true);
    m_fill->setGeometry(0, 0, 0, kBarHeight);
    m_fill->setStyleSheet(QStringLiteral("background: " QX_ACCENT ";border-radius: 3px;"));

    m_heart = new QToolButton(this);
    m_heart->setObjectName(QStringLiteral("GamesTileFav"));
    m_heart->setCursor(Qt::PointingHandCursor);
    m_heart->setCheckable(true);
    m_heart->setAutoRaise(true);
    m_heart->setFocusPolicy(Qt::NoFocus);
    m_heart->setStyleSheet(
        QStringLiteral("QToolButton#GamesTileFav{background: transparent;border: none;padding: 0px;}"));
    m_heart->setIconSize(QSize(kHeartSize, kHeartSize));
    m_heart->setGeometry(kWidth - 32, 10, kHeartSize, kHeartSize);
    m_heart->hide();

    m_title = PlainText::label(new QLabel(this));
    m_title->setObjectName(QStringLiteral("GamesTileTitle"));
    m_title->setGeometry(0, kCoverHeight + 10, kWidth, 20);
    const QFont titleFont = interFont(14, 600);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(Theme::text(QX_WHITE, 14, 600));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_title->setText(QFontMetrics(titleFont).elidedText(data.title, Qt::ElideRight, kWidth));

    m_tag = new QLabel(Language::objectText("Free"), this);
    m_tag->setObjectName(QStringLiteral("GamesTileTag"));
    m_tag->setGeometry(0, kCoverHeight + 40, 42, 24);
    m_tag->setFont(interFont(12, 500));
    m_tag->setAlignment(Qt::AlignCenter);
    m_tag->setStyleSheet(QStringLiteral("background-color: " QX_ACCENT ";border-radius: " QX_PX(
        QX_TAG_RADIUS) ";color: " QX_BACKGROUND ";"
                       "font-family: " QX_FONT ";font-size: 12px;font-weight: 500;"));
    m_tag->setVisible(data.isFree);

    // The clock sits 27 px right of the 42 px-wide Free tag (x 69). Its y, 239 + 40 + 4 = 283,
    // centres the 16 px icon on the 24 px tag.
    const int clockX = 42 + 27;
    const int clockY = kCoverHeight + 40 + (24 - 16) / 2;
    const bool showDays = showsDaysLeft(data.isFree, data.freeDaysLeft, data.freeSource);
    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("GamesTileClockIcon"));
    m_clock->setGeometry(clockX, clockY, 16, 16);
    m_clock->setStyleSheet(Theme::transparent());
    if (!clockPixmap().isNull())
        m_clock->setPixmap(clockPixmap());
    m_clock->setVisible(showDays);

    m_timeLeft = new QLabel(this);
    m_timeLeft->setObjectName(QStringLiteral("GamesTileTimeLeft"));
    m_timeLeft->setGeometry(clockX + 20, clockY, std::max(0, kWidth - clockX - 20), 16);
    m_timeLeft->setFont(interFont(12, 500));
    m_timeLeft->setStyleSheet(Theme::text(QX_MUTED, 12, 500));
    m_timeLeft->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    if (showDays) {
        m_timeLeft->setText(Language::objectText("%1 days left").arg(std::max(0, data.freeDaysLeft)));
    }
    m_timeLeft->setVisible(showDays);

    // Covers the whole tile, so a press anywhere opens the game. The heart is raised after it so
    // that clicks on the heart reach the heart instead.
    m_hit = new QPushButton(this);
    m_hit->setObjectName(QStringLiteral("GamesTileHit"));
    m_hit->setGeometry(0, 0, kWidth, kHeight);
    m_hit->setCursor(Qt::PointingHandCursor);
    m_hit->setFlat(true);
    m_hit->setFocusPolicy(Qt::NoFocus);
    m_hit->setStyleSheet(Theme::bare());
    m_hit->raise();
    m_heart->raise();

    // The placeholder goes in first; the cover load is then handed the label itself to fill.
    const QPixmap placeholder = images ? images->coverPlaceholder() : QPixmap();
    if (!placeholder.isNull())
        m_image->setPixmap(placeholder);
    if (images)
        images->loadGameCover(m_image, data.cover);

    // Without a hover filter, nothing in this file shows the heart, which starts hidden.
    if (hoverFilter) {
        HoverPartner::set(m_hit, HoverPartner::kGamesFavOverlay, m_heart);
        m_hit->installEventFilter(hoverFilter);
        // The heart lies over the hit area: leaving it for the outside must
        // hide it too.
        HoverPartner::set(m_heart, HoverPartner::kGamesFavOverlay, m_heart);
        m_heart->installEventFilter(hoverFilter);
    }

    // Captured once: a tile keeps the platform of the grid it was made for, falling back to "PC"
    // when there is no state.
    m_platform = m_state ? m_state->platform() : GamesBoardState::platformName(true);
    const bool checked = m_state && m_state->isFavorite(data.title, m_platform);
    // Setting the initial check must not write the favourite back to the store. Signals are
    // blocked here, and the toggled connection is made only further down, so the icon is set by
    // hand.
    m_heart->blockSignals(true);
    m_heart->setChecked(checked);
    m_heart->blockSignals(false);
    setHeartIcon(checked);

    connect(m_heart, &QToolButton::toggled, this, &GameTile::toggleFavoriteGame);
    connect(m_hit, &QPushButton::clicked, this, &GameTile::onGameTileClicked);
}

void GameTile::setHeartIcon(bool checked)
{
    const QPixmap &icon = checked ? filledHeart() : outlineHeart();
    // A null pixmap leaves whatever icon the button already has.
    if (icon.isNull())
        return;
    m_heart->setIcon(QIcon(icon));
    m_heart->setIconSize(QSize(kHeartSize, kHeartSize));
}

void GameTile::toggleFavoriteGame(bool checked)
{
    setHeartIcon(checked);
    // The favourite is written under m_platform, not the state's current platform, so it matches
    // the key isFavorite was checked with.
    if (m_state)
        m_state->setFavorite(m_data.title, m_platform, m_data.logo, checked);
}

void GameTile::onGameTileClicked()
{
    // A second click while a console opening is pending is dropped; the flag is cleared by
    // whichever path emits openRequested.
    if (m_navInProgress)
        return;
    m_navInProgress = true;
    m_hit->setProperty("qxNavInProgress", true);
    m_hit->setEnabled(false);

    // The click is counted before the console check, so both kinds of game count one click per
    // accepted press.
    if (m_state)
        m_state->recordClick(m_data.id, m_data.title, m_platform);

    // Non-console games skip the bar: the guard is lifted again right away and the signal goes out
    // from within the click.
    if (!GamePlatform::isConsolePlatform(m_data.category)) {
        m_hit->setEnabled(true);
        m_navInProgress = false;
        m_hit->setProperty("qxNavInProgress", false);
        emit openRequested(m_data.title, m_data.logo, m_data.category);
        return;
    }

    m_track->show();
    m_track->raise();
    m_fill->raise();
    // Reset to zero width so the bar always starts empty. The animation then widens it to the
    // track's width, 160 − 2·10 = 140 px.
    m_fill->setGeometry(0, 0, 0, kBarHeight);
    // Parented to the fill and deleted when stopped. It is kept only through a QPointer, so the
    // list entry turns null when the animation goes away.
    auto *animation = new QPropertyAnimation(m_fill, "geometry", m_fill);
    m_fillAnimations << animation;
    animation->setDuration(m_timings.consoleBarMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(QRect(0, 0, 0, kBarHeight));
    animation->setEndValue(QRect(0, 0, m_track->width(), kBarHeight));
    // Bound to this tile: if the tile is deleted before consoleOpenMs (3020 ms by default) passes,
    // the opening never happens. That is 20 ms after the default 3000 ms bar should have finished.
    QTimer::singleShot(m_timings.consoleOpenMs, this, &GameTile::finishTileClickAnimation);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GameTile::finishTileClickAnimation()
{
    // The bar and the opening run on two clocks; on a busy machine the open
    // can come before the bar's last frame. The bar always ends full.
    for (const QPointer<QPropertyAnimation> &animation : std::as_const(m_fillAnimations)) {
        // Stopping triggers DeleteWhenStopped; entries already deleted are null and skipped.
        if (animation)
            animation->stop();
    }
    m_fillAnimations.clear();
    // The bar is forced to its full 140 px even if the animation was stopped short, before the
    // track is hidden.
    m_fill->setGeometry(0, 0, m_track->width(), kBarHeight);
    m_track->hide();
    m_hit->setEnabled(true);
    m_navInProgress = false;
    m_hit->setProperty("qxNavInProgress", false);
    emit openRequested(m_data.title, m_data.logo, m_data.category);
}
