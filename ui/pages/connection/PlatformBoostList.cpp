/*
 * Builds a game's list of platform boost switches: build looks the title up in the game store,
 * parses its stored profiles, replaces the cards in the given layout, then sizes the scroll area,
 * the custom scroll track and the tap button to match. Each switch's state lives in QSettings
 * under a key per game and profile, read when the card is made and flipped on click, with the
 * profile's steam flag as default. Up to three cards show without scrolling; more give a
 * three-card viewport and a visible track whose thumb syncThumb places from the scroll bar's
 * value.
 */
#include "ui/pages/connection/PlatformBoostList.h"
#include "ui/widgets/PlainText.h"

#include "i18n/Language.h"
#include "services/GamePlatform.h"
#include "storage/DatabaseManager.h"
#include "storage/StoredFile.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/Theme.h"

#include <QDebug>
#include <QFontMetrics>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The texts are the window's: the translation files hold them under
// "MainWindow".
using Language::windowText;

} // namespace

// With the database closed, a name finds no id and an id finds no game.
GameLookup GameLookup::database()
{
    GameLookup lookup;
    lookup.findGameIdByName = [](const QString &name) {
        DatabaseManager *db = DatabaseManager::instance();
        return db->isOpen() ? db->findGameIdByName(name) : QString();
    };
    lookup.gameById = [](const QString &id) -> std::optional<GameRecord> {
        DatabaseManager *db = DatabaseManager::instance();
        return db->isOpen() ? db->gameRecordById(id) : std::nullopt;
    };
    return lookup;
}

PlatformBoostList::PlatformBoostList(const Widgets &widgets, GameLookup games, QObject *parent)
    : QObject(parent), m_w(widgets), m_games(std::move(games))
{}

// Static so the click handler can call it. The 16-pixel knob sits at x 21 when on and 3 when off
// inside the 40-wide track, so 3 pixels are left on the side it rests against.
void PlatformBoostList::styleSwitch(QWidget *track, QWidget *knob, bool on)
{
    if (!track || !knob)
        return;
    track->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 11px;")
                             .arg(on ? QStringLiteral(QX_ACCENT) : QStringLiteral(QX_BORDER)));
    knob->setStyleSheet(QStringLiteral("background-color: %1; border-radius: " QX_PX(QX_BUTTON_RADIUS) ";")
                            .arg(on ? QStringLiteral(QX_BACKGROUND) : QStringLiteral(QX_RAISED)));
    knob->move(on ? 21 : 3, 3);
    track->update();
}

// Maps the value linearly onto the free travel, rounds and clamps it; an empty or reversed range
// puts the thumb at the top. For range 0..200, value 50, track 100 and thumb 20: 50 / 200 of 80
// free pixels is 20. The 64-bit range keeps extreme bounds from overflowing.
int PlatformBoostList::thumbPosition(int minimum, int maximum, int value, int trackHeight, int thumbHeight)
{
    const qint64 range = qint64(maximum) - minimum;
    const int free = std::max(trackHeight - thumbHeight, 0);
    int position = 0;
    if (range >= 1)
        position = int(std::round(double(qint64(value) - minimum) / double(range) * free));
    return std::max(std::min(position, free), 0);
}

void PlatformBoostList::clearCards()
{
    // Runs until takeAt returns null, so the stretch item from the last build goes too.
    while (QLayoutItem *item = m_w.layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Gone for every lookup at once, though deleted only later.
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
}

QWidget *PlatformBoostList::makeCard(const QString &gameId, const GamePlatform::BoostProfile &profile,
                                     const QPixmap &info)
{
    const QString profileKey = profile.key;
    auto *card = new QWidget(m_w.content);
    card->setObjectName(QStringLiteral("PlatformBoostCard_%1").arg(profileKey));
    card->setFixedSize(299, kCardHeight);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(Theme::fill(QX_RAISED, QX_BUTTON_RADIUS));
    card->setProperty("profileId", profileKey);

    QString text = profile.title;
    if (text.isEmpty())
        text = windowText("Profile");
    auto *title = PlainText::label(new QLabel(card));
    title->setText(text);
    title->move(14, 16);
    title->setFont(PageLooks::interFont(14, 500));
    title->setStyleSheet(Theme::text(QX_WHITE));

    auto *mark = new QLabel(card);
    mark->setFixedSize(16, 16);
    // The mark lands 6 pixels past the end of the title's text, since the title starts at x 14.
    mark->move(QFontMetrics(title->font()).horizontalAdvance(text) + 20, 19);
    mark->setStyleSheet(Theme::transparent());
    PageLooks::setScaledPixmap(mark, info, QSize(16, 16));

    auto *track = new QWidget(card);
    track->setGeometry(245, 16, 40, 22);
    track->setAttribute(Qt::WA_StyledBackground, true);
    auto *knob = new QWidget(track);
    knob->setFixedSize(16, 16);
    knob->setAttribute(Qt::WA_StyledBackground, true);

    const QString settingsKey = GamePlatform::platformBoostSettingsKey(gameId, profileKey);
    const bool steam = profile.steam;
    // With no stored value the switch starts at the profile's steam flag.
    styleSwitch(track, knob, QSettings().value(settingsKey, steam).toBool());

    auto *hit = new QPushButton(card);
    // Named after its card, as the window's hit buttons are.
    hit->setObjectName(card->objectName() + QLatin1String("Hit"));
    // The flat button covers the whole card and is raised above its children, so a click anywhere
    // on the card toggles the switch.
    hit->setGeometry(0, 0, 299, kCardHeight);
    hit->setFlat(true);
    hit->setCursor(Qt::PointingHandCursor);
    hit->setFocusPolicy(Qt::NoFocus);
    hit->setStyleSheet(Theme::bare());
    hit->raise();
    // The value is read again at click time, not taken from the shown state; the opposite is
    // written and synced. The switch follows the new value even when the sync fails, which only
    // logs a warning; the card as context ends the connection with it.
    connect(hit, &QPushButton::clicked, card, [settingsKey, steam, track, knob] {
        QSettings settings;
        const bool on = !settings.value(settingsKey, steam).toBool();
        settings.setValue(settingsKey, on);
        QString error;
        if (!StoredFile::syncSettings(settings, &error))
            qWarning().noquote()
                << QStringLiteral("[Settings] could not write %1: %2").arg(settings.fileName(), error);
        styleSwitch(track, knob, on);
    });
    return card;
}

void PlatformBoostList::build(const QString &gameTitle)
{
    if (!m_w.scroll || !m_w.content || !m_w.layout)
        return;
    const QString title = gameTitle.trimmed();
    QString gameId;
    QList<GamePlatform::BoostProfile> profiles;
    // Without a title or either lookup, the list stays empty.
    if (!title.isEmpty() && m_games.findGameIdByName && m_games.gameById) {
        gameId = m_games.findGameIdByName(title);
        const std::optional<GameRecord> game = gameId.isEmpty() ? std::nullopt : m_games.gameById(gameId);
        // Anything but a list (a text, a number, null) lists nothing.
        const QVariant value = game ? GameRecord::parseList(game->profilesJson) : QVariant();
        if (value.typeId() == QMetaType::QVariantList)
            profiles = GamePlatform::boostProfiles(value.toList());
    }

    // Cleared even when no profiles were found, so such a title empties the list.
    clearCards();
    const int spacing = m_w.layout->spacing();
    const QPixmap info(QStringLiteral(":/icons/platform-info.png"));
    int count = 0;
    for (const GamePlatform::BoostProfile &profile : std::as_const(profiles)) {
        m_w.layout->addWidget(makeCard(gameId, profile, info), 0);
        ++count;
    }
    // The stretch keeps the cards packed at the top.
    m_w.layout->addStretch(1);
    m_count = count;

    // With spacing s and card height h, five cards need 5h + 4s against a viewport of 3h + 2s, so
    // they scroll; three fill it exactly and do not.
    const int contentHeight = count > 0 ? count * kCardHeight + (count - 1) * spacing : 0;
    const int viewportHeight = 2 * spacing + 3 * kCardHeight;
    const bool hasScroll = viewportHeight < contentHeight;
    m_w.scroll->setProperty("boostHasItems", count > 0);
    m_w.scroll->setProperty("boostHasScroll", hasScroll);
    qDebug().noquote() << "[PlatformBoostScrollBar] build" << title << "count" << count << "content"
                       << contentHeight << "viewport" << viewportHeight << "hasScroll" << hasScroll << "area"
                       << m_w.scroll->geometry() << "visible" << m_w.scroll->isVisible();

    if (count > 0) {
        m_w.scroll->show();
        const QRect g = m_w.scroll->geometry();
        // Fewer than four cards get an area exactly as tall as their content; four or more get the
        // three-card viewport.
        m_w.scroll->setGeometry(g.x(), g.y(), g.width(), count < 4 ? contentHeight : viewportHeight);
        // The content is pinned to its total height so the scroll range covers exactly the cards.
        m_w.content->setMinimumHeight(contentHeight);
        m_w.content->setMaximumHeight(contentHeight);
    } else {
        m_w.scroll->hide();
    }

    if (m_w.track) {
        qDebug().noquote() << "[PlatformBoostScrollBar] Widget exists." << m_w.track << "parent"
                           << m_w.track->parentWidget() << "area" << m_w.scroll->geometry()
                           << m_w.scroll->isVisible();
        updateScrollBar(hasScroll, count);
    }

    if (m_w.tapButton) {
        QRect g = m_w.tapButton->geometry();
        if (count > 0 && !m_w.scroll->isHidden()) {
            // The button goes 20 pixels under the visible list; without one it returns to its
            // stored tapBaseY when that is positive, and tapDynamicY records where it ended.
            g.moveTop(m_w.scroll->y() + (count < 4 ? contentHeight : viewportHeight) + 20);
        } else {
            const int base = m_w.tapButton->property("tapBaseY").toInt();
            if (base > 0)
                g.moveTop(base);
        }
        m_w.tapButton->setGeometry(g);
        m_w.tapButton->setProperty("tapDynamicY", g.y());
    }
}

// The track is 5 wide, 55 pixels in from the right edge of its parent (or else the scroll area's
// parent), and centred on the scroll area's height; without scrolling it is hidden.
void PlatformBoostList::updateScrollBar(bool hasScroll, int count)
{
    QWidget *track = m_w.track;
    if (!track)
        return;
    if (!hasScroll || count <= 0) {
        qDebug() << "[PlatformBoostScrollBar] updateNow: hide (no scroll)";
        track->hide();
        return;
    }
    QWidget *reference = track->parentWidget();
    if (!reference && m_w.scroll)
        reference = m_w.scroll->parentWidget();
    const int x = std::max(0, (reference ? reference->width() : 0) - 55);
    // For an area at y 100 and 300 tall with kTrackHeight 100, the track starts at 100 + 100 =
    // 200; a track taller than the area starts at the area's top.
    const int y = m_w.scroll ? m_w.scroll->y() + std::max(0, (m_w.scroll->height() - kTrackHeight) / 2) : 0;
    qDebug() << "[PlatformBoostScrollBar] updateNow: show" << x << y;
    track->setGeometry(x, y, 5, kTrackHeight);
    track->show();
    track->raise();
    qDebug() << "[PlatformBoostScrollBar] updateNow: after show" << track->geometry() << track->isVisible();
    // The thumb is placed after the track's new geometry, so its travel uses the current height.
    syncThumb();
    if (m_w.thumb && m_w.scroll) {
        const QScrollBar *bar = m_w.scroll->verticalScrollBar();
        qDebug() << "[PlatformBoostScrollBar] updateNow: thumb" << bar->maximum() - bar->minimum()
                 << bar->value() << bar->minimum() << bar->maximum() << m_w.thumb->geometry();
    }
}

void PlatformBoostList::syncThumb()
{
    if (!m_w.scroll || !m_w.track || !m_w.thumb)
        return;
    const QScrollBar *bar = m_w.scroll->verticalScrollBar();
    // Reads the real scroll bar's bounds and value; the custom thumb only mirrors them.
    const int position =
        thumbPosition(bar->minimum(), bar->maximum(), bar->value(), m_w.track->height(), m_w.thumb->height());
    m_w.thumb->move(0, position);
}
