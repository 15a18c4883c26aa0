// The home connection section: favourite cards or the empty state, their
// order and places, opening and removing a favourite, and the empty state's
// Persian face.

#include "GamesTestSupport.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "ui/pages/home/HomeFavorites.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

class TestHomeFavorites : public QObject
{
    Q_OBJECT
private slots:
    void init() { TestSupport::failOnPainterWarnings(); }

    void noFavouritesShowsTheEmptyState();
    void cardsInKeyOrder();
    void secondColumnBesideTheScrollBar();
    void removeBringsTheEmptyStateBack();
    void openingFollowsTheStoredPlatform_data();
    void openingFollowsTheStoredPlatform();
    void platformIsShownTranslated();
    void persianEmptyState();
    void rowsWithoutTitleOrPlatformStayOut();

private:
    struct Rig
    {
        // The rows are placed in the store before GamesBoardState is built, so the first layout
        // already has them. Members are destroyed in reverse order, favourites first.
        explicit Rig(const QList<FavoriteRecord> &rows = {})
        {
            store.favourites = rows;
            state = std::make_unique<GamesBoardState>(&store);
            // The hosts are passed in a fixed order, with nullptr in the eighth slot. place(false)
            // lays them out in English before the section is shown.
            favourites = std::make_unique<HomeFavorites>(
                HomeFavorites::Hosts{&hosts.section, hosts.wrap, hosts.host, hosts.rocket, hosts.title,
                                     hosts.hint, hosts.addGame, nullptr, hosts.scroll},
                state.get(), nullptr, QStringLiteral("Vazirmatn"), nullptr, nullptr);
            favourites->place(false);
            hosts.section.show();
        }
        // value(i) returns null for an index past the last card.
        QWidget *card(int i) const { return favourites->cards().value(i); }
        QString cardTitle(int i) const
        {
            return card(i)->findChild<QLabel *>(QStringLiteral("HomeFavCardTitle"))->text();
        }
        MemoryGameRecords store;
        HomeHosts hosts;
        std::unique_ptr<GamesBoardState> state;
        std::unique_ptr<HomeFavorites> favourites;
    };
    // The fourth record field is always left empty here.
    static FavoriteRecord row(const QString &title, const QString &platform, const QString &logo = QString())
    {
        return {title, platform, logo, QString()};
    }
};

void TestHomeFavorites::noFavouritesShowsTheEmptyState()
{
    Rig rig;
    QVERIFY(rig.favourites->cards().isEmpty());
    // With no favourites the card wrap is hidden, and the rocket, title, hint and add button are
    // visible.
    QVERIFY(!rig.hosts.wrap->isVisible());
    for (QWidget *w : {static_cast<QWidget *>(rig.hosts.rocket), static_cast<QWidget *>(rig.hosts.title),
                       static_cast<QWidget *>(rig.hosts.hint), static_cast<QWidget *>(rig.hosts.addGame)})
        QVERIFY(w->isVisible());
    QCOMPARE(rig.hosts.title->text(), QStringLiteral("Ready to optimize?"));
    QCOMPARE(rig.hosts.addGame->text(), QStringLiteral("Add a game"));
}

void TestHomeFavorites::cardsInKeyOrder()
{
    Rig rig({row("apex", "PC"), row("Zed", "PC"), row("Halo", "Console")});
    QVERIFY(rig.hosts.wrap->isVisible());
    QVERIFY(!rig.hosts.title->isVisible());
    QCOMPARE(rig.favourites->cards().size(), 3);
    // Cards follow key order, which compares code units. "Halo" and "Zed" come before "apex"
    // because upper-case letters sort first.
    QCOMPARE(rig.cardTitle(0), QStringLiteral("Halo"));
    QCOMPARE(rig.cardTitle(1), QStringLiteral("Zed")); // upper case before lower case
    QCOMPARE(rig.cardTitle(2), QStringLiteral("apex"));
    // Two columns over the 592 px viewport: the second ends at its right edge.
    QCOMPARE(rig.card(0)->geometry(), QRect(0, 0, 290, 82));
    QCOMPARE(rig.card(1)->pos(), QPoint(592 - 290, 0));
    QCOMPARE(rig.card(2)->pos(), QPoint(0, 102));
    QCOMPARE(rig.hosts.host->size(), QSize(592, 184));
    QCOMPARE(rig.hosts.host->minimumSize(), QSize(592, 184));
    QCOMPARE(rig.hosts.scroll->viewport()->width(), 592);

    Rig many;
    // Titles are zero-padded to three digits, from "Game 000" to "Game 499".
    for (int i = 0; i < 500; ++i)
        many.state->setFavorite(QStringLiteral("Game %1").arg(i, 3, 10, QLatin1Char('0')), "PC", "", true);
    // Favourites added through the board state appear after the event loop runs, so the count is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(many.favourites->cards().size(), 500, kConditionWaitMs);
    // 500 cards make 250 rows. The last row needs no gap below it: 250 * 102 - 20 = 25480.
    QCOMPARE(many.hosts.host->height(), 250 * 102 - 20);
}

void TestHomeFavorites::secondColumnBesideTheScrollBar()
{
    // Four rows are taller than the area: the thin bar takes its 6 px and
    // the second column moves in by as much, whole within the viewport.
    QList<FavoriteRecord> rows;
    // Seven cards make four rows, 4 * 102 - 20 = 388 px high.
    for (const char *title : {"A", "B", "C", "D", "E", "F", "G"})
        rows << row(QLatin1String(title), "PC");
    Rig rig(rows);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hosts.scroll->verticalScrollBar()->isVisible(), kConditionWaitMs);
    const int viewport = rig.hosts.scroll->viewport()->width();
    // The 6 px bar leaves a 586 px viewport. The host shrinks to match, and card 1 ends at column
    // 585.
    QCOMPARE(viewport, 592 - 6);
    QCOMPARE(rig.hosts.host->width(), viewport);
    for (QWidget *card : rig.favourites->cards())
        QVERIFY2(card->geometry().right() < viewport, qPrintable(card->findChild<QLabel *>()->text()));
    QCOMPARE(rig.card(1)->geometry().right(), viewport - 1);
    // The seventh card starts row four at y 3 * 102 = 306.
    QCOMPARE(rig.card(6)->pos(), QPoint(0, 3 * 102));
}

void TestHomeFavorites::removeBringsTheEmptyStateBack()
{
    Rig rig({row("Apex", "PC")});
    QCOMPARE(rig.favourites->cards().size(), 1);
    // One card alone sets the host to 592 x 82.
    QCOMPARE(rig.hosts.host->size(), QSize(592, 82));
    // A QPointer becomes null when the card is deleted, which lets the test see the removal happen
    // later.
    QPointer<QWidget> card = rig.card(0);
    auto *remove = card->findChild<QToolButton *>(QStringLiteral("HomeFavCardRemove"));
    // The remove button is shown explicitly before it is clicked.
    remove->show();
    // The card's own button removes it: the card must outlive the click.
    QTest::mouseClick(remove, Qt::LeftButton);
    // The card still exists right after the click. Its deletion comes later, so the next line
    // polls for the pointer to clear.
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(!card, kConditionWaitMs);
    QVERIFY(rig.state->favorites().isEmpty());
    // Removal empties both the board state and the underlying store, and the empty state returns.
    QVERIFY(rig.store.favourites.isEmpty());
    QVERIFY(rig.hosts.title->isVisible());
    QVERIFY(!rig.hosts.wrap->isVisible());
}

void TestHomeFavorites::openingFollowsTheStoredPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("category");
    // "Console" opens with category "Console", ignoring case and surrounding blanks. "PC" and a
    // translated label both give an empty category.
    QTest::newRow("Console") << "Console"
                             << "Console";
    QTest::newRow("console with blanks") << " console "
                                         << "Console";
    QTest::newRow("PC") << "PC"
                        << "";
    QTest::newRow("a translated label") << "کنسول"
                                        << "";
}

void TestHomeFavorites::openingFollowsTheStoredPlatform()
{
    QFETCH(QString, platform);
    // The logo path comes back unchanged as the signal's second argument.
    Rig rig({row("Halo", platform, "/uploads/logos/halo.png")});
    QSignalSpy opened(rig.favourites.get(), &HomeFavorites::gameOpened);
    rig.card(0)->findChild<QPushButton *>(QStringLiteral("HomeFavCardHit"))->click();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("Halo"));
    QCOMPARE(opened.at(0).at(1).toString(), QStringLiteral("/uploads/logos/halo.png"));
    QTEST(opened.at(0).at(2).toString(), "category");
}

// A translator that turns the two platform names into other words.
class PlatformTranslator : public QTranslator
{
public:
    // Reports itself as non-empty, so the application consults it for every lookup.
    bool isEmpty() const override { return false; }
    // Any other source text gets an empty result, which leaves that text untranslated.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        if (qstrcmp(source, "PC") == 0)
            return QStringLiteral("رایانه");
        if (qstrcmp(source, "Console") == 0)
            return QStringLiteral("کنسول");
        return QString();
    }
};

void TestHomeFavorites::platformIsShownTranslated()
{
    PlatformTranslator translator;
    QCoreApplication::installTranslator(&translator);
    Rig rig;
    // The favourite is added while the translator is installed. The card's platform label is
    // written then, so it keeps the translated word after the translator is removed.
    rig.state->setFavorite("Halo", GamesBoardState::platformName(false), "", true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.favourites->cards().size(), 1, kConditionWaitMs);
    QCoreApplication::removeTranslator(&translator);
    // Stored under the literal name, shown in the user's language.
    QCOMPARE(rig.store.favourites.value(0).platform, QStringLiteral("Console"));
    QCOMPARE(rig.state->favorites().firstKey(), QStringLiteral("Halo|Console"));
    QCOMPARE(rig.card(0)->findChild<QLabel *>(QStringLiteral("HomeFavCardPlatform"))->text(),
             QStringLiteral("کنسول"));
    QSignalSpy opened(rig.favourites.get(), &HomeFavorites::gameOpened);
    rig.card(0)->findChild<QPushButton *>(QStringLiteral("HomeFavCardHit"))->click();
    QCOMPARE(opened.at(0).at(2).toString(), QStringLiteral("Console"));
}

void TestHomeFavorites::persianEmptyState()
{
    Rig rig;
    // The Persian title contains U+200C, the zero-width non-joiner, and the title, hint and add
    // button all turn right to left.
    rig.favourites->retranslateHomeEmptyState(QStringLiteral("fa-IR"));
    QVERIFY(rig.hosts.title->text().contains(QChar(0x200C)));
    QCOMPARE(rig.hosts.addGame->text(), QStringLiteral("افزودن بازی"));
    for (QWidget *w : {static_cast<QWidget *>(rig.hosts.title), static_cast<QWidget *>(rig.hosts.hint),
                       static_cast<QWidget *>(rig.hosts.addGame)})
        QCOMPARE(w->layoutDirection(), Qt::RightToLeft);
    // The add button is as wide as its text plus 40 px, but never narrower than 126. It is centred
    // in 640 px: x = (640 - bw) / 2, at y 252, 48 high.
    const int bw = std::max(
        126, QFontMetrics(rig.hosts.addGame->font()).horizontalAdvance(rig.hosts.addGame->text()) + 40);
    QCOMPARE(rig.hosts.addGame->geometry(), QRect((640 - bw) / 2, 252, bw, 48));
    QCOMPARE(rig.hosts.addGame->font().family(), QStringLiteral("Vazirmatn"));
    QCOMPARE(rig.hosts.title->geometry(), QRect(24, 180, 592, 28));
    QCOMPARE(rig.hosts.hint->geometry(), QRect(24, 212, 592, 40));

    rig.favourites->retranslateHomeEmptyState(QStringLiteral("en-US"));
    QCOMPARE(rig.hosts.title->text(), QStringLiteral("Ready to optimize?"));
    QCOMPARE(rig.hosts.title->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(rig.hosts.addGame->font().family(), QStringLiteral("Inter"));
    // In English the width is the 126 px minimum, so x is (640 - 126) / 2 = 257.
    QCOMPARE(rig.hosts.addGame->width(), 126);
    QCOMPARE(rig.hosts.addGame->pos(), QPoint(257, 252));
}

void TestHomeFavorites::rowsWithoutTitleOrPlatformStayOut()
{
    // A row with an empty title or an empty platform gets no card, but all three rows stay in the
    // store.
    Rig rig({row("", "PC"), row("Apex", ""), row("Halo", "PC")});
    QCOMPARE(rig.favourites->cards().size(), 1);
    QCOMPARE(rig.store.favourites.size(), 3); // left in the store
}

QTEST_MAIN(TestHomeFavorites)
#include "tst_homefavorites.moc"
