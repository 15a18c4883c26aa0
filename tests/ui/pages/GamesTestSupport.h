/*
 * Builds the fakes and widget trees that the games tests share. MemoryGameRecords stands in for
 * GameRecordsStore in memory and logs each change in order. The entry helpers make GameApiItem
 * lists, and pngBytes encodes a one-colour image. GamesHosts and HomeHosts build named widget
 * trees whose children are parented to the section widget, so destroying the host frees them.
 * Tests build a host, hand its pointers to the code under test, and then read the store's fields.
 */
#pragma once
// Shared pieces of the games grid, tile, favourites and image tests: a store
// kept in memory, catalogue entries, and the hosting widgets at the sizes the
// window gives them.

#include "services/GamesCatalogue.h"
#include "ui/pages/common/ThinScrollBar.h"
#include "ui/pages/games/GamesBoardState.h"

#include <QBuffer>
#include <QImage>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <memory>

// Favourites keep insertion order, and the fields are public so tests can seed them and read them
// back directly.
struct MemoryGameRecords : GameRecordsStore
{
    QList<FavoriteRecord> favourites;
    QHash<QString, int> clicks;
    // Holds "add t|p", "remove t|p" and "click key platform" lines in call order, so tests can
    // assert the exact sequence of store calls.
    QStringList calls;

    bool addFavorite(const QString &title, const QString &platform, const QString &logo) override
    {
        // Removing first keeps at most one entry per title and platform and moves a re-added game
        // to the end. Adding ("A", "pc") twice gives calls "add A|pc", "remove A|pc", "add A|pc"
        // and a single entry.
        removeFavorite(title, platform);
        calls << QStringLiteral("add %1|%2").arg(title, platform);
        // The fourth member is left as an empty string.
        favourites.append({title, platform, logo, QString()});
        return true;
    }
    bool removeFavorite(const QString &title, const QString &platform) override
    {
        // Walks backwards so that removeAt never shifts an index not yet visited. Each match logs
        // its own line, and the method returns true even when nothing matched.
        for (int i = favourites.size() - 1; i >= 0; --i) {
            if (favourites[i].gameTitle == title && favourites[i].platform == platform) {
                calls << QStringLiteral("remove %1|%2").arg(title, platform);
                favourites.removeAt(i);
            }
        }
        return true;
    }
    QList<FavoriteRecord> favoriteGames() override { return favourites; }
    // Only the key and the platform are used. operator[] starts an unseen key at 0, so the first
    // click stores 1.
    bool recordGameClick(const QString &key, const QString &, const QString &,
                         const QString &platform) override
    {
        calls << QStringLiteral("click %1 %2").arg(key, platform);
        clicks[key] += 1;
        return true;
    }
    QHash<QString, int> getGameClicks() override { return clicks; }
};

// A plain image of one colour as PNG bytes, as the service would send it.
inline QByteArray pngBytes(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before save can put the encoded bytes into the array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline GameApiItem gameEntry(const QString &id, const QString &title, const QString &category = QString(),
                             const QString &cover = QString())
{
    GameApiItem item;
    item.id = id;
    item.title = title;
    item.category = category;
    item.cover = cover;
    return item;
}

// Ids run g0 to g(count-1) and titles "Game 0" upward, so a count of 3 gives g0, g1 and g2. A
// count of zero or less gives an empty list.
inline QList<GameApiItem> numberedGames(int count, const QString &category = QString())
{
    QList<GameApiItem> out;
    for (int i = 0; i < count; ++i)
        out << gameEntry(QStringLiteral("g%1").arg(i), QStringLiteral("Game %1").arg(i), category);
    return out;
}

// "GamesSection" and its tile area as the Games section builds them.
struct GamesHosts
{
    GamesHosts()
    {
        section.setObjectName(QStringLiteral("GamesSection"));
        section.resize(1298, 635);
        scroll = new QScrollArea(&section);
        scroll->setObjectName(QStringLiteral("GamesTilesScroll"));
        // The scroll area starts 90 down and is 635 - 110 = 525 tall, so it ends at 615, 20 short
        // of the section's bottom. A resizable widget lets the content follow the viewport's
        // width.
        scroll->setGeometry(0, 90, 1298, 635 - 110);
        scroll->setWidgetResizable(true);
        content = new QWidget;
        content->setObjectName(QStringLiteral("GamesTilesContent"));
        scroll->setWidget(content);
        // Parented to the content, so the label scrolls with the tiles; it stays hidden until the
        // code under test shows it.
        message = new QLabel(content);
        message->setObjectName(QStringLiteral("GamesLoadingLabel"));
        message->setGeometry(0, 20, 1298, 40);
        message->hide();
    }
    QWidget section;
    QScrollArea *scroll;
    QWidget *content;
    QLabel *message;
};

// "ConnectionsSection" with its empty state and the favourites strip.
struct HomeHosts
{
    HomeHosts()
    {
        section.setObjectName(QStringLiteral("ConnectionsSection"));
        section.resize(640, 382);
        rocket = new QLabel(&section);
        rocket->setGeometry(281, 82, 78, 78);
        title = new QLabel(&section);
        hint = new QLabel(&section);
        hint->setWordWrap(true);
        addGame = new QPushButton(&section);
        addGame->setObjectName(QStringLiteral("HomeAddGameBtn"));
        // The wrap covers the whole section and starts hidden, leaving the rocket, title, hint and
        // add button as the empty state.
        wrap = new QWidget(&section);
        wrap->setGeometry(0, 0, 640, 382);
        wrap->hide();
        scroll = new QScrollArea(wrap);
        scroll->setObjectName(QStringLiteral("HomeFavScroll"));
        scroll->setGeometry(24, 72, 592, 286);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Only vertical scrolling remains, styled with the sheet thinScrollAreaStyle builds for
        // this scroll area's object name.
        scroll->setStyleSheet(thinScrollAreaStyle(QStringLiteral("HomeFavScroll")));
        host = new QWidget;
        host->setObjectName(QStringLiteral("HomeFavCardsHost"));
        scroll->setWidget(host);
    }
    QWidget section;
    QLabel *rocket, *title, *hint;
    QPushButton *addGame;
    QWidget *wrap;
    QScrollArea *scroll;
    QWidget *host;
};
