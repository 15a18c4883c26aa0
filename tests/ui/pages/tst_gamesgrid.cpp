// The games grid and its tiles on the Games section's widgets at their real
// sizes: which entries show, in which order and where, the empty texts, the
// chips and the platform toggle, and what a tile's heart and click do.

#include "GamesTestSupport.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "ui/pages/games/GameTile.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesGridRules.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/HoverPartner.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

using namespace GamesGridRules;

// Registers QVector<int> so the ordering test can use it as a data column type.
Q_DECLARE_METATYPE(QVector<int>)

class TestGamesGrid : public QObject
{
    Q_OBJECT
private slots:
    // Any painter warning fails the current test function.
    void init() { TestSupport::failOnPainterWarnings(); }

    void categoryKey_data();
    void categoryKey();
    void clickKey_data();
    void clickKey();
    void ordering_data();
    void ordering();
    void chips();

    void hundredEntriesMakeSeventyTiles();
    void platformFilter();
    void emptyTexts_data();
    void emptyTexts();
    void loadingBeforeAList();
    void refreshedListShowsOnlyWhileOnScreen();
    void chipOutsideTheRowKeepsTheCategory();
    void translatedChipsStillFilter();
    void goneHostsMakeEverythingANoOp();
    void rendersDoNotPileUpWidgets();
    void clickedGamesLeadTheFirstRow();

    void daysLeft_data();
    void daysLeft();
    void longTitleIsElided();
    void heartFollowsFavourites();
    void heartTogglesTheFavourite();
    void filledHeartIsRed();
    void pcClickOpensAtOnce();
    void consoleClickWaitsForTheBar();
    void rerenderCancelsAConsoleOpening();
    void heartStaysWhileThePointerIsOnIt();

private:
    // Builds a grid on real host widgets, with a shared catalogue and a board state backed by an
    // in-memory store. Members are initialised in declaration order, so store, hosts, catalogue
    // and state all exist before grid's constructor uses them.
    struct Rig
    {
        // The tile timings {60, 80} are short, so the console-opening waits below fit within the
        // test timeouts.
        explicit Rig(const QList<GameApiItem> &list = {})
            : state(&store), grid({&hosts.section, hosts.scroll, hosts.content, hosts.message}, catalogue,
                                  &state, nullptr, GameTileTimings{60, 80}, nullptr, nullptr)
        {
            *catalogue->items = list;
            // An empty list leaves the catalogue unloaded, which is what makes the grid show
            // "Loading...".
            catalogue->catalogueLoaded = !list.isEmpty();
        }
        // QList::value returns nullptr for an index out of range instead of asserting.
        GameTile *tile(int i) const { return grid.tiles().value(i); }
        GameTile *tileTitled(const QString &title) const
        {
            // Returns the first tile with that title, or nullptr if there is none.
            for (GameTile *t : grid.tiles())
                if (t->data().title == title)
                    return t;
            return nullptr;
        }
        MemoryGameRecords store;
        GamesHosts hosts;
        std::shared_ptr<CatalogueState> catalogue = std::make_shared<CatalogueState>();
        GamesBoardState state;
        GamesGrid grid;
    };
};

void TestGamesGrid::categoryKey_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("key");
    // Tags are trimmed and matched without regard to case. When a type holds both "Browser" and
    // "Voice", browser wins. Blank tags fall back to "games", an "Audio" tag counts as voice, and
    // a launcher type wins over a PC category.
    QTest::newRow("app with voice chat tag") << "App" << QStringList{" Voice Chat "} << ""
                                             << "voice";
    QTest::newRow("emulators") << "" << QStringList{} << "Emulators"
                               << "emulator";
    QTest::newRow("browser before voice") << "Browser Voice" << QStringList{} << ""
                                          << "browser";
    QTest::newRow("nothing") << "" << QStringList{"", "  "} << ""
                             << "games";
    QTest::newRow("audio counts as voice") << "" << QStringList{"Audio"} << ""
                                           << "voice";
    QTest::newRow("stream") << "" << QStringList{} << "Live Stream"
                            << "streaming";
    QTest::newRow("launcher in type") << "LAUNCHER" << QStringList{} << "PC"
                                      << "launcher";
}

void TestGamesGrid::categoryKey()
{
    QFETCH(QString, type);
    QFETCH(QStringList, tags);
    QFETCH(QString, category);
    GameApiItem item;
    item.type = type;
    item.tags = tags;
    item.category = category;
    QTEST(gameCategoryKey(item), "key");
}

void TestGamesGrid::clickKey_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("key");
    // A trimmed id gives "id:<id>". A blank id falls back to "t:" plus the trimmed title, "|" and
    // the platform.
    QTest::newRow("id trimmed") << " 42 "
                                << "Apex"
                                << "PC"
                                << "id:42";
    QTest::newRow("no id, PC") << ""
                               << " Apex "
                               << "PC"
                               << "t:Apex|PC";
    QTest::newRow("blank id, Console") << "  "
                                       << "Apex"
                                       << "Console"
                                       << "t:Apex|Console";
}

void TestGamesGrid::clickKey()
{
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QString, platform);
    QTEST(gameClickKey(id, title, platform), "key");
}

void TestGamesGrid::ordering_data()
{
    QTest::addColumn<QVector<int>>("clicks");
    QTest::addColumn<QVector<int>>("order");
    // Clicks {0,5,0,2,5,0}: the clicked entries 1 and 4 (five clicks each, tie kept in catalogue
    // order) and 3 (two clicks) come first, then the unclicked 0, 2, 5. In the second row only the
    // top seven by clicks (9 down to 3) are lifted; entries 0, 1 and 2 fall back to catalogue
    // order.
    QTest::newRow("5, 5, 2 among unclicked")
        << QVector<int>{0, 5, 0, 2, 5, 0} << QVector<int>{1, 4, 3, 0, 2, 5};
    QTest::newRow("ten clicked: top seven first")
        << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0} << QVector<int>{9, 8, 7, 6, 5, 4, 3, 0, 1, 2, 10};
    QTest::newRow("nothing clicked keeps the catalogue") << QVector<int>{0, 0, 0} << QVector<int>{0, 1, 2};
    QTest::newRow("empty") << QVector<int>{} << QVector<int>{};
}

void TestGamesGrid::ordering()
{
    QFETCH(QVector<int>, clicks);
    QTEST(orderByClicks(clicks, 7), "order");
}

void TestGamesGrid::chips()
{
    // Chip ids 0–5 map to these keys, with id 0 giving the empty key. An id out of range returns
    // false and leaves the key unchanged.
    const QStringList keys{"", "games", "browser", "voice", "launcher", "streaming"};
    for (int id = 0; id < keys.size(); ++id) {
        QString key = QStringLiteral("x");
        QVERIFY(chipCategoryKey(id, &key));
        QCOMPARE(key, keys[id]);
    }
    QString key = QStringLiteral("kept");
    QVERIFY(!chipCategoryKey(6, &key));
    QVERIFY(!chipCategoryKey(-1, &key));
    QCOMPARE(key, QStringLiteral("kept"));
    // 1298 px of content fits 7 columns. Even a 100 px width still gets one column.
    QCOMPARE(gridColumns(1298), 7);
    QCOMPARE(gridColumns(100), 1);
}

void TestGamesGrid::hundredEntriesMakeSeventyTiles()
{
    // 100 entries produce 70 tiles: ten rows of seven.
    Rig rig(numberedGames(100));
    QSignalSpy rendered(&rig.grid, &GamesGrid::rendered);
    QSignalSpy filled(&rig.grid, &GamesGrid::filled);
    rig.grid.renderGamesGrid(*rig.catalogue->items);
    QCOMPARE(rendered.size(), 1);
    QVERIFY(rig.catalogue->gridRendered);
    // The rows the scroll area shows are there at once; the rest follow a
    // slice of rows per turn of the event loop.
    QCOMPARE(rig.grid.tiles().size(), rig.grid.rowsPerSlice() * 7);
    QVERIFY(rig.grid.isFilling());
    QCOMPARE(filled.size(), 0);
    // filled fires once, after the last slice has been added.
    QTRY_COMPARE_WITH_TIMEOUT(filled.size(), 1, kConditionWaitMs);
    const QList<GameTile *> tiles = rig.grid.tiles();
    QCOMPARE(tiles.size(), 70);
    for (GameTile *tile : tiles)
        QCOMPARE(tile->objectName(), QStringLiteral("GamesTile"));
    // Rows are 329 px apart (2961 − 329 = 8 × 329) and columns 180 px apart ((1100 − 20) / 6).
    // Tile 7 starts the second row and tile 69 ends the tenth.
    QCOMPARE(rig.hosts.content->minimumHeight(), 3286);
    QCOMPARE(rig.hosts.content->minimumWidth(), 1298);
    QCOMPARE(rig.tile(69)->data().title, QStringLiteral("Game 69"));
    QCOMPARE(rig.tile(69)->pos(), QPoint(1100, 2961));
    QCOMPARE(rig.tile(7)->pos(), QPoint(20, 329));
    QVERIFY(!rig.hosts.message->isVisible());

    // A short list keeps the scroll area's height.
    Rig few(numberedGames(3));
    few.grid.renderGamesGrid(*few.catalogue->items);
    QCOMPARE(few.hosts.content->minimumHeight(), 635 - 110);
}

void TestGamesGrid::platformFilter()
{
    // PS5 is a console platform, while both PC and a blank platform show in PC mode.
    Rig rig({gameEntry("1", "Spider", "PS5"), gameEntry("2", "Apex", "PC"), gameEntry("3", "Dota", "")});
    // setPcMode re-renders right away: the tiles can be counted straight after the call.
    rig.grid.setPcMode(true);
    QCOMPARE(rig.grid.tiles().size(), 2);
    QCOMPARE(rig.tile(0)->data().title, QStringLiteral("Apex"));
    QCOMPARE(rig.tile(1)->data().title, QStringLiteral("Dota"));
    rig.grid.setPcMode(false);
    QCOMPARE(rig.grid.tiles().size(), 1);
    QCOMPARE(rig.tile(0)->data().title, QStringLiteral("Spider"));
}

void TestGamesGrid::emptyTexts_data()
{
    QTest::addColumn<bool>("pc");
    QTest::addColumn<int>("chip");
    QTest::addColumn<QString>("category"); // of the catalogue's one game
    QTest::addColumn<QString>("text");
    // In each row, the one game fails the filter: it is on the other platform, or it has no voice
    // tag. The text names the platform for chip 0 and the category for chip 3.
    QTest::newRow("PC, All") << true << 0 << "PS5"
                             << "No PC items found";
    QTest::newRow("Console, All") << false << 0 << "PC"
                                  << "No Console items found";
    QTest::newRow("Voice") << true << 3 << "PC"
                           << "No items found in Voice";
}

void TestGamesGrid::emptyTexts()
{
    QFETCH(bool, pc);
    QFETCH(int, chip);
    QFETCH(QString, category);
    Rig rig({gameEntry("1", "Apex", category)});
    // The section must be shown, because a widget only reports isVisible when its ancestors are
    // visible.
    rig.hosts.section.show();
    rig.state.setPcMode(pc);
    rig.grid.selectGamesCategory(chip);
    QCOMPARE(rig.grid.tiles().size(), 0);
    QVERIFY(rig.hosts.message->isVisible());
    QTEST(rig.hosts.message->text(), "text");
}

void TestGamesGrid::loadingBeforeAList()
{
    Rig rig;
    rig.hosts.section.show();
    rig.grid.setPcMode(false);
    QCOMPARE(rig.hosts.message->text(), QStringLiteral("Loading..."));
    QVERIFY(rig.hosts.message->isVisible());
    // The mode is still recorded in the state before any list exists, but nothing counts as
    // rendered.
    QVERIFY(!rig.state.pcMode());
    QVERIFY(!rig.catalogue->gridRendered);
}

void TestGamesGrid::refreshedListShowsOnlyWhileOnScreen()
{
    Rig rig(numberedGames(3));
    // Nothing is rendered while the section is hidden.
    rig.grid.renderIfShown();
    QVERIFY(rig.grid.tiles().isEmpty());
    QVERIFY(!rig.catalogue->gridRendered);
    rig.hosts.section.show();
    rig.grid.renderIfShown();
    QCOMPARE(rig.grid.tiles().size(), 3);
    // A message appears over the grid without removing its tiles.
    rig.grid.showMessage(QStringLiteral("Failed to load games"));
    QVERIFY(rig.hosts.message->isVisible());
    QCOMPARE(rig.grid.tiles().size(), 3);
}

void TestGamesGrid::chipOutsideTheRowKeepsTheCategory()
{
    GameApiItem voice = gameEntry("v", "Talk", "PC");
    voice.tags = QStringList{"Voice"};
    Rig rig({voice, gameEntry("g", "Apex", "PC")});
    rig.grid.selectGamesCategory(3);
    QCOMPARE(rig.grid.tiles().size(), 1);
    QSignalSpy rendered(&rig.grid, &GamesGrid::rendered);
    // Chip 9 is outside the row. It still triggers one render, but the voice category stays
    // selected.
    rig.grid.selectGamesCategory(9);
    QCOMPARE(rendered.size(), 1);
    QCOMPARE(rig.state.categoryKey(), QStringLiteral("voice"));
    QCOMPARE(rig.grid.tiles().size(), 1);
}

// A translator that gives the chips and the empty text other words.
class ChipTranslator : public QTranslator
{
public:
    // Reports itself as non-empty, so it is consulted for translations.
    bool isEmpty() const override { return false; }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        if (qstrcmp(source, "Voice") == 0)
            return QStringLiteral("صدا");
        if (qstrcmp(source, "No items found in %1") == 0)
            return QStringLiteral("موردی در %1 نیست");
        // An empty result makes Qt fall back to the source text.
        return QString();
    }
};

void TestGamesGrid::translatedChipsStillFilter()
{
    ChipTranslator translator;
    QCoreApplication::installTranslator(&translator);
    GameApiItem voice = gameEntry("v", "Talk", "PC");
    // The "Voice" type puts the game in the voice category. Filtering goes by chip id, so the
    // translated chip label does not affect it.
    voice.type = QStringLiteral("Voice");
    Rig rig({voice});
    rig.grid.selectGamesCategory(3);
    QCOMPARE(rig.grid.tiles().size(), 1);
    rig.grid.setPcMode(false);
    QCOMPARE(rig.grid.tiles().size(), 0);
    // The empty text is built from the translated template and the translated chip name.
    QCOMPARE(rig.hosts.message->text(), QStringLiteral("موردی در صدا نیست"));
    // Removed so that later tests see untranslated texts.
    QCoreApplication::removeTranslator(&translator);
}

void TestGamesGrid::goneHostsMakeEverythingANoOp()
{
    Rig rig(numberedGames(5));
    rig.grid.renderGamesGrid(*rig.catalogue->items);
    // Every call after this must touch no deleted widget, emit nothing and leave no tiles.
    delete rig.hosts.scroll; // takes the content and its tiles
    QSignalSpy rendered(&rig.grid, &GamesGrid::rendered);
    rig.grid.renderGamesGrid(*rig.catalogue->items);
    rig.grid.reloadGamesGrid();
    rig.grid.clearGameTiles();
    rig.grid.setPcMode(false);
    QCOMPARE(rendered.size(), 0);
    QVERIFY(rig.grid.tiles().isEmpty());
}

void TestGamesGrid::rendersDoNotPileUpWidgets()
{
    Rig rig(numberedGames(20));
    rig.grid.renderGamesGrid(*rig.catalogue->items);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.grid.isFilling(), kConditionWaitMs);
    // The child count is taken after one complete fill, to use as a baseline.
    const int afterOne = rig.hosts.content->findChildren<QObject *>().size();
    // Renders that come while the last rows are still to be made drop them.
    for (int i = 0; i < 100; ++i) {
        rig.grid.renderGamesGrid(*rig.catalogue->items);
        // Every tenth render lets the event loop run some slices before the next render cuts them
        // off.
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.grid.isFilling(), kConditionWaitMs);
    QCOMPARE(rig.grid.tiles().size(), 20);
    // The same number of children as after one render: interrupted fills leave no widgets behind.
    QCOMPARE(rig.hosts.content->findChildren<QObject *>().size(), afterOne);
}

void TestGamesGrid::clickedGamesLeadTheFirstRow()
{
    Rig rig(numberedGames(10));
    rig.grid.renderGamesGrid(*rig.catalogue->items);
    // The click is recorded under the id key straight away, before any re-render.
    rig.tileTitled("Game 8")->hit()->click();
    QCOMPARE(rig.state.clicks("id:g8"), 1);
    // The order changes only at the next render.
    QCOMPARE(rig.tile(0)->data().title, QStringLiteral("Game 0"));
    rig.grid.reloadGamesGrid();
    QCOMPARE(rig.tile(0)->data().title, QStringLiteral("Game 8"));
    QCOMPARE(rig.tile(1)->data().title, QStringLiteral("Game 0"));
}

void TestGamesGrid::daysLeft_data()
{
    QTest::addColumn<bool>("isFree");
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("tag");
    QTest::addColumn<QString>("text"); // empty: no clock and no days
    // Days of -1 show no clock, a "global" source hides the days, and 0 days are still shown. The
    // tag is shown only for a free game.
    QTest::newRow("free, no days") << true << -1 << "" << true << "";
    QTest::newRow("free, global") << true << 5 << "global" << true << "";
    QTest::newRow("free, 0 days") << true << 0 << "promo" << true << "0 days left";
    QTest::newRow("free, 3 days") << true << 3 << "" << true << "3 days left";
    QTest::newRow("not free") << false << 5 << "" << false << "";
}

void TestGamesGrid::daysLeft()
{
    QFETCH(bool, isFree);
    QFETCH(int, days);
    QFETCH(QString, source);
    QFETCH(bool, tag);
    QFETCH(QString, text);
    QWidget content;
    // Fields in order: id, title, two empty strings, platform, free flag, days left, source.
    GameTileData data{"1", "Apex", "", "", "PC", isFree, days, source};
    GameTile tile(data, nullptr, nullptr, {}, nullptr, &content);
    content.show();
    QCOMPARE(tile.tag()->isVisible(), tag);
    QCOMPARE(tile.tag()->text(), QStringLiteral("Free"));
    QCOMPARE(tile.timeLeft()->isVisible(), !text.isEmpty());
    QCOMPARE(tile.clockIcon()->isVisible(), !text.isEmpty());
    if (!text.isEmpty())
        QCOMPARE(tile.timeLeft()->text(), text);
}

void TestGamesGrid::longTitleIsElided()
{
    QWidget content;
    GameTileData data;
    // 500 "W"s must end in an ellipsis (U+2026) and fit within 160 px.
    data.title = QString(500, QLatin1Char('W'));
    GameTile tile(data, nullptr, nullptr, {}, nullptr, &content);
    QVERIFY(tile.titleLabel()->text().endsWith(QChar(0x2026)));
    QVERIFY(tile.titleLabel()->fontMetrics().horizontalAdvance(tile.titleLabel()->text()) <= 160);
}

void TestGamesGrid::heartFollowsFavourites()
{
    Rig rig({gameEntry("1", "Apex", "PC"), gameEntry("2", "Zed", "PC")});
    rig.state.setFavorite("Apex", "PC", "", true);
    rig.grid.reloadGamesGrid();
    QVERIFY(rig.tileTitled("Apex")->heart()->isChecked());
    QVERIFY(!rig.tileTitled("Zed")->heart()->isChecked());
}

void TestGamesGrid::heartTogglesTheFavourite()
{
    // Same title on a PC and a console platform, so each mode shows one tile at index 0.
    Rig rig({gameEntry("1", "Apex", "PC"), gameEntry("2", "Apex", "PlayStation 5")});
    QSignalSpy changed(&rig.state, &GamesBoardState::favoritesChanged);
    rig.grid.setPcMode(true);
    rig.tile(0)->heart()->click();
    rig.grid.setPcMode(false);
    rig.tile(0)->heart()->click();
    QCOMPARE(changed.size(), 2);
    // The platform is kept as the literal name, whatever the toggle's text.
    QCOMPARE(rig.state.favorites().keys(), (QStringList{"Apex|Console", "Apex|PC"}));
    QCOMPARE(rig.store.calls, (QStringList{"add Apex|PC", "add Apex|Console"}));
    // Still in console mode, so this click removes the console favourite and only the PC one is
    // left.
    rig.tile(0)->heart()->click();
    QCOMPARE(rig.state.favorites().keys(), QStringList{"Apex|PC"});
    QCOMPARE(rig.store.favourites.size(), 1);
}

void TestGamesGrid::filledHeartIsRed()
{
    // Centre pixel (11, 13) must be within 12 of the fill colour on each channel, and the corner
    // must stay transparent.
    const QImage heart =
        GameTile::paintHeartFilledIcon(22, QColor(255, 59, 59, 235), QColor(255, 255, 255, 210), 1).toImage();
    const QColor centre = heart.pixelColor(11, 13);
    QVERIFY2(qAbs(centre.red() - 255) <= 12 && qAbs(centre.green() - 59) <= 12 &&
                 qAbs(centre.blue() - 59) <= 12,
             qPrintable(centre.name(QColor::HexArgb)));
    QCOMPARE(heart.pixelColor(1, 1).alpha(), 0);
    const QImage outline = GameTile::paintHeartOutlineIcon(22, QColor(255, 255, 255, 235), 2).toImage();
    QCOMPARE(outline.pixelColor(11, 13).alpha(), 0); // hollow
}

void TestGamesGrid::pcClickOpensAtOnce()
{
    // A blank id gives a click key built from the title. The signal carries title, id and
    // platform.
    Rig rig({gameEntry("", "Apex", "PC")});
    rig.grid.reloadGamesGrid();
    QSignalSpy opened(&rig.grid, &GamesGrid::gameOpened);
    rig.tile(0)->hit()->click();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0), (QVariantList{"Apex", "", "PC"}));
    QVERIFY(rig.tile(0)->hit()->isEnabled());
    QCOMPARE(rig.state.clicks("t:Apex|PC"), 1);
    QCOMPARE(rig.store.clicks.value("t:Apex|PC"), 1);
    // A PC click shows no progress bar and leaves the hit area enabled.
    QVERIFY(!rig.tile(0)->progressTrack()->isVisibleTo(rig.tile(0)));
}

void TestGamesGrid::consoleClickWaitsForTheBar()
{
    Rig rig({gameEntry("7", "Halo", "Xbox")});
    rig.hosts.section.show();
    rig.grid.setPcMode(false);
    GameTile *tile = rig.tile(0);
    QSignalSpy opened(&rig.grid, &GamesGrid::gameOpened);
    tile->hit()->click();
    tile->hit()->click(); // disabled while the bar runs: ignored
    QVERIFY(!tile->hit()->isEnabled());
    QVERIFY(tile->progressTrack()->isVisible());
    QCOMPARE(opened.size(), 0);
    // The game opens only once the bar has run.
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, kConditionWaitMs);
    QCOMPARE(opened.at(0).at(2).toString(), QStringLiteral("Xbox"));
    QVERIFY(tile->hit()->isEnabled());
    QVERIFY(!tile->progressTrack()->isVisible());
    // The fill ends at 140 px.
    QCOMPARE(tile->progressFill()->width(), 140);
    QCOMPARE(rig.state.clicks("id:7"), 1);
    // The extra 150 ms confirms that the ignored second click schedules no second opening.
    QTest::qWait(150);
    QCOMPARE(opened.size(), 1);
}

void TestGamesGrid::rerenderCancelsAConsoleOpening()
{
    Rig rig({gameEntry("7", "Halo", "Xbox")});
    rig.grid.setPcMode(false);
    QSignalSpy opened(&rig.grid, &GamesGrid::gameOpened);
    rig.tile(0)->hit()->click();
    // Reloading replaces the tile, and the pending opening never fires, even after 200 ms, well
    // past the 60/80 ms timings.
    rig.grid.reloadGamesGrid();
    QTest::qWait(200);
    QCOMPARE(opened.size(), 0);
}

// The heart lies over the hit area: moving onto it must not hide it.
class HoverRelay : public QObject
{
public:
    // Forwards enter and leave events to HoverPartner. Returning false lets the events still reach
    // the widgets.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        HoverPartner::handleEnterLeave(watched, event);
        return false;
    }
};

void TestGamesGrid::heartStaysWhileThePointerIsOnIt()
{
    HoverRelay relay;
    QWidget content;
    content.resize(400, 400);
    GameTileData data{"1", "Apex", "", "", "PC", false, -1, ""};
    // The relay is passed in as the tile's hover event filter.
    GameTile tile(data, nullptr, nullptr, {}, &relay, &content);
    content.show();
    QVERIFY(QTest::qWaitForWindowExposed(&content));
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);

    // The pointer is placed over the tile's body before the enter event, so the heart shows.
    QCursor::setPos(tile.mapToGlobal(QPoint(80, 100)));
    QCoreApplication::sendEvent(tile.hit(), &enter);
    QVERIFY(tile.heart()->isVisible());
    // Onto the heart: the hit area leaves, the pointer is still on the tile.
    QCursor::setPos(tile.heart()->mapToGlobal(QPoint(11, 11)));
    QCoreApplication::sendEvent(tile.hit(), &leave);
    QVERIFY(tile.heart()->isVisible());
    // Off the tile, from the heart.
    QCursor::setPos(content.mapToGlobal(QPoint(390, 390)));
    QCoreApplication::sendEvent(tile.heart(), &leave);
    QVERIFY(!tile.heart()->isVisible());
}

QTEST_MAIN(TestGamesGrid)
#include "tst_gamesgrid.moc"
