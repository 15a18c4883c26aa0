// The header's game search on a plain window against the fake service: the
// debounce, matching, result rows and logos, opening a result, dismissing the
// drop-down, and the bar's two language layouts.

#include "WindowAgainstFake.h"
#include "services/ServiceClient.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"
#include "ui/mainwindow/HeaderSearch.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/Palette.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a catalogue in which each game's logo is the folder plus its name in lower case plus
// ".png". "Abc" gets "/uploads/logos/abc.png", which is the path the logo tests serve uploads
// under and expect in gameOpened.
QJsonArray gamesNamed(const QStringList &names, const QString &logoFolder = QStringLiteral("/uploads/logos/"))
{
    QJsonArray games;
    for (const QString &name : names)
        games.append(QJsonObject{{"name", name}, {"logo", logoFolder + name.toLower() + ".png"}});
    return games;
}

// Reads each row's title from HeaderSearch::kTitleRole, in row order. An empty list gives an empty
// list, so QTRY comparisons simply poll until the rows arrive.
QStringList rowTitles(QListWidget *list)
{
    QStringList titles;
    for (int i = 0; i < list->count(); ++i)
        titles << list->item(i)->data(HeaderSearch::kTitleRole).toString();
    return titles;
}

// Counts the key presses that reach a widget.
class KeyCounter : public QObject
{
public:
    // Zero after a key press means the press never reached this filter; the Escape test reads it
    // to tell a consumed press from a delivered one.
    int presses = 0;

protected:
    // Returning false means counting never swallows a press: the watched widget still handles
    // every press this filter sees.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

// Sends one synchronous MouseButtonPress with no release, so only press-driven dismissal is
// tested. The event carries both the local point and its global position from mapToGlobal.
void press(QWidget *target, const QPoint &local)
{
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(local), QPointF(global), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// One fake service and one cache folder serve the whole case. init resets their state before each
// test, build makes a fresh window per test, and cleanup destroys it.
class TestHeaderSearch : public QObject
{
    Q_OBJECT

private:
    // Listens once in initTestCase; its games, scripts and request record are reset in init.
    FakeService m_fake;
    // Handed to HeaderSearch as its logo folder on disk; init empties it so a logo from an earlier
    // test is never found there.
    QTemporaryDir m_cache;
    // Owns every widget and the client through parenting, so resetting it destroys the search, the
    // client and m_elsewhere together.
    std::unique_ptr<QWidget> m_window;
    // A widget at (600, 300), 100 × 50, well away from the bar: the target of a press outside the
    // search.
    QWidget *m_elsewhere = nullptr;
    // Owned by m_window; cleanup nulls it after the reset, so its wait runs only for a test that
    // built a window.
    ServiceClient *m_client = nullptr;
    HeaderSearch *m_search = nullptr;

    // persian selects the right-to-left placement through place(). Every origin of the client's
    // config is the fake's, and the credentials are empty, so requests go only to loopback.
    void build(bool persian = false)
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 400);
        auto *header = new QWidget(m_window.get());
        auto *row = new QHBoxLayout(header);
        m_elsewhere = new QWidget(m_window.get());
        m_elsewhere->setGeometry(600, 300, 100, 50);
        const QUrl origin = m_fake.origin();
        m_client = new ServiceClient(
            ServiceConfig(origin, origin, origin, origin), [] { return ServiceApi::Credentials{}; },
            m_window.get());
        m_search = new HeaderSearch(header, m_window.get(), m_client, m_cache.path(), 20, m_window.get());
        m_search->place(persian);
        row->addWidget(m_search->bar());
        m_window->show();
        // Waits until the window is mapped, so later visibility and geometry checks see real
        // sizes.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Sets the whole text at once: one textChanged, no key events.
    void type(const QString &text) { m_search->edit()->setText(text); }
    // How many catalogue requests the fake has recorded since init cleared its record.
    int gamesRequests() const { return m_fake.requestCount(QStringLiteral("/api/games")); }

private slots:
    void initTestCase()
    {
        // Installed before any window exists, so every request of the case is checked;
        // cleanupTestCase reads the violations.
        LoopbackGuard::install();
        QVERIFY(m_fake.listen());
        QVERIFY(m_cache.isValid());
    }
    // Pixmap cache and folder are both cleared, so each test starts with no logo in memory or on
    // disk.
    void init()
    {
        TestSupport::failOnPainterWarnings();
        m_fake.clearRequests();
        m_fake.clearScripts();
        // The default catalogue: "ab" matches "Abc" and "xAB" but not "Zed".
        m_fake.setGames(gamesNamed({"Abc", "xAB", "Zed"}));
        QPixmapCache::clear();
        QDir(m_cache.path()).removeRecursively();
    }
    // A download a test set going reaches the fake during that test, not
    // after the next one cleared the record.
    void cleanup()
    {
        // The check holds once every reply the client's manager owns has finished.
        if (m_client)
            QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        m_window.reset();
        m_client = nullptr;
    }
    // Fails the case if any test sent a request anywhere but loopback.
    void cleanupTestCase() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    void searchesAfterTheDebounceOnly()
    {
        build();
        type(QStringLiteral("ab"));
        // The drop-down and clear button show at once on text; only the request waits.
        QVERIFY(m_search->popup()->isVisible());
        QVERIFY(m_search->clearButton()->isVisible());
        // While open, the bar's bottom corners are square so that it joins the drop-down.
        QVERIFY(m_search->bar()->styleSheet().contains("border-bottom-left-radius: 0px"));
        // No request yet right after typing: the catalogue is asked for only once the debounce
        // fires.
        QCOMPARE(gamesRequests(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(m_search->results()), (QStringList{"Abc", "xAB"}),
                                  kConditionWaitMs);
        QCOMPARE(gamesRequests(), 1);
        // The first row is preselected, so Return can open it.
        QCOMPARE(m_search->results()->currentRow(), 0);
    }

    void blankTextStaysClosed()
    {
        build();
        // Whitespace only counts as blank: nothing opens.
        type(QStringLiteral("   "));
        QVERIFY(!m_search->popup()->isVisible());
        QVERIFY(!m_search->clearButton()->isVisible());
        // Gives a pending debounce time to fire before checking that none was sent; the next line
        // makes sure such a request would already be counted.
        QTest::qWait(80);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        QCOMPARE(gamesRequests(), 0);
    }

    void atMostSixRowsAndEnterOpensTheFirst()
    {
        QStringList names;
        // Ten names "Match 0" to "Match 9", all matching "match", against a cap of six rows.
        for (int i = 0; i < 10; ++i)
            names << QStringLiteral("Match %1").arg(i);
        m_fake.setGames(gamesNamed(names));
        build();
        QSignalSpy opened(m_search, &HeaderSearch::gameOpened);
        type(QStringLiteral("match"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 6, kConditionWaitMs);
        QCOMPARE(m_search->results()->currentRow(), 0);
        // All six rows fit the drop-down: no scroll bar would reach a hidden one.
        m_search->popup()->layout()->activate();
        QVERIFY(m_search->results()->visualItemRect(m_search->results()->item(5)).bottom() <
                m_search->results()->viewport()->height());
        QTest::keyClick(m_search->edit(), Qt::Key_Return);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().value(0).toString(), QStringLiteral("Match 0"));
        // The relative logo path is resolved against the origin; the space in "match 0" is kept as
        // it stands.
        QCOMPARE(opened.first().value(1).toString(),
                 m_fake.origin().toString() + "/uploads/logos/match 0.png");
        // A result clears the text and closes the drop-down.
        QCOMPARE(m_search->edit()->text(), QString());
        QVERIFY(!m_search->popup()->isVisible());
        // Closed, the bar has no radius rule at all, so its corners are the plain rounded ones
        // again.
        QVERIFY(!m_search->bar()->styleSheet().contains("border-bottom-left-radius"));
    }

    // The drop-down is as tall as its rows: nothing beneath an empty part of
    // it is hidden. A search that matches nothing says so in one row.
    void dropDownFollowsItsRows_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("persian");
        QTest::newRow("one match") << "zed" << 1 << false;
        QTest::newRow("two matches") << "ab" << 2 << false;
        // Seven of the eight names contain "a" in any case; the rows stop at six.
        QTest::newRow("six of eight matches") << "a" << 6 << false;
        QTest::newRow("no match") << "nothing like it" << 0 << false;
        // Checks the Persian no-results text and that it fits its row.
        QTest::newRow("no match, Persian") << "nothing like it" << 0 << true;
    }
    void dropDownFollowsItsRows()
    {
        QFETCH(QString, query);
        QFETCH(int, rows);
        QFETCH(bool, persian);
        m_fake.setGames(gamesNamed({"Abc", "xAB", "Zed", "Arena", "Astra", "Bravia", "Canal", "Dante"}));
        build(persian);
        type(query);
        // Waits for the catalogue to load first, so a zero count means no match rather than not
        // loaded yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_search->gamesLoaded(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), rows, kConditionWaitMs);
        QFrame *popup = m_search->popup();
        // Ten pixels of padding above and below, plus 32 per row, with at least one row. Two rows
        // give 84; no match gives 52, the height of the single message row.
        QCOMPARE(popup->height(), 10 + std::max(rows, 1) * 32 + 10);
        QCOMPARE(popup->width(), 362);
        QLabel *empty = m_search->noResults();
        // The message and the list swap: exactly one of them shows.
        QCOMPARE(empty->isVisibleTo(popup), rows == 0);
        QCOMPARE(m_search->results()->isVisibleTo(popup), rows > 0);
        popup->layout()->activate();
        if (rows == 0) {
            QCOMPARE(empty->text(), persian ? QStringLiteral("بازی‌ای پیدا نشد")
                                            : QStringLiteral("No games found"));
            // One row: its line inside the row, its text inside the drop-down.
            const QFontMetrics metrics(empty->font());
            // The label is no taller than a row yet holds a full line of its font.
            QVERIFY(empty->height() <= 32 && metrics.height() <= empty->height());
            QVERIFY(empty->geometry().bottom() < popup->height());
            // The message's width fits the label's contents rect, so it is not cut off.
            QVERIFY(metrics.horizontalAdvance(empty->text()) <= empty->contentsRect().width());
        } else {
            QListWidget *list = m_search->results();
            // The last row ends inside the viewport, so no row needs scrolling.
            QVERIFY(list->visualItemRect(list->item(rows - 1)).bottom() < list->viewport()->height());
        }

        // A search that finds rows again grows the drop-down back to them.
        type(QStringLiteral("ab"));
        // Back to two rows, the height returns to 10 + 64 + 10 = 84.
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 2, kConditionWaitMs);
        QCOMPARE(popup->height(), 10 + 2 * 32 + 10);
        QVERIFY(!empty->isVisibleTo(popup));
    }

    // The open bar and its drop-down read as one shape with an edge of the
    // header's drop-downs around both, so that a title beneath is cut by a
    // seen boundary: down both sides of the bar and the drop-down and along
    // the drop-down's bottom, but not where the two meet.
    void dropDownHasAnEdge_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("persian");
        // Each row is added once per language, so all four cases run for both layouts.
        for (bool persian : {false, true}) {
            const char *language = persian ? "Persian" : "English";
            QTest::addRow("%s, one row", language) << "zed" << 1 << persian;
            // With "Cab" in the catalogue, "ab" matches "Abc", "xAB" and "Cab".
            QTest::addRow("%s, three rows", language) << "ab" << 3 << persian;
            QTest::addRow("%s, six rows", language) << "a" << 6 << persian;
            QTest::addRow("%s, nothing found", language) << "nothing like it" << 0 << persian;
        }
    }
    void dropDownHasAnEdge()
    {
        QFETCH(QString, query);
        QFETCH(int, rows);
        QFETCH(bool, persian);
        m_fake.setGames(
            gamesNamed({"Abc", "xAB", "Zed", "Arena", "Astra", "Bravia", "Canal", "Dante", "Cab"}));
        build(persian);
        type(query);
        QTRY_VERIFY_WITH_TIMEOUT(m_search->gamesLoaded(), kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), rows, kConditionWaitMs);
        QFrame *popup = m_search->popup();
        popup->layout()->activate();
        // The expected edge and fill colours come from the palette macros.
        const QColor edge(QStringLiteral(QX_BELL_POPUP_BORDER));
        const QColor fill(QStringLiteral(QX_PANEL));
        // Allows for antialiasing. The three channel differences may sum to 12: off by 5, 4 and 3
        // is still near, while off by 13 in red alone is not.
        auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   12;
        };
        // The colour's hex name is shown in a failed check's message.
        auto describe = [](const QColor &c) { return c.name(); };

        const QImage drop = popup->grab().toImage();
        const int w = drop.width();
        const int h = drop.height();
        QCOMPARE(w, 362);
        // Every third pixel row down to 12 px above the bottom, skipping the rounded corners. Both
        // outer columns must be edge colour and x = 4 fill colour.
        for (int y = 0; y < h - 12; y += 3) {
            QVERIFY2(near(drop.pixelColor(0, y), edge), qPrintable(describe(drop.pixelColor(0, y))));
            QVERIFY2(near(drop.pixelColor(w - 1, y), edge), qPrintable(describe(drop.pixelColor(w - 1, y))));
            QVERIFY2(near(drop.pixelColor(4, y), fill), qPrintable(describe(drop.pixelColor(4, y))));
        }
        // Skips 14 px at each end for the rounded corners. The bottom row is edge and the top row
        // fill, so no line crosses where the drop-down meets the bar.
        for (int x = 14; x < w - 14; x += 3) {
            QVERIFY2(near(drop.pixelColor(x, h - 1), edge), qPrintable(describe(drop.pixelColor(x, h - 1))));
            // Where it meets the bar, no line across.
            QVERIFY2(near(drop.pixelColor(x, 0), fill), qPrintable(describe(drop.pixelColor(x, 0))));
        }
        const QImage bar = m_search->bar()->grab().toImage();
        QCOMPARE(bar.width(), w);
        // The bar's sides from y = 14 down, below its rounded top corners, carry the same edge.
        for (int y = 14; y < bar.height(); y += 3) {
            QVERIFY2(near(bar.pixelColor(0, y), edge), qPrintable(describe(bar.pixelColor(0, y))));
            QVERIFY2(near(bar.pixelColor(w - 1, y), edge), qPrintable(describe(bar.pixelColor(w - 1, y))));
        }
        // The bar's bottom middle is fill colour, continuing into the drop-down.
        QVERIFY(near(bar.pixelColor(w / 2, bar.height() - 1), fill));
        // The rows keep their places inside the edge.
        if (rows > 0) {
            QListWidget *list = m_search->results();
            // The list sits 10 px in from each side: 362 − 2 × 10 = 342 wide, and 32 px per row
            // tall.
            QCOMPARE(list->geometry(), QRect(10, 10, 342, rows * 32));
            QVERIFY(list->visualItemRect(list->item(rows - 1)).bottom() < list->viewport()->height());
        }

        // Closed, the bar is the plain rounded field again, the glass where
        // it was.
        const QRect glassOpen = m_search->glass()->geometry();
        // Clearing the text closes the drop-down; the bar's layout is then settled so the glass's
        // geometry can be compared with the open one.
        m_search->clearText();
        QVERIFY(!popup->isVisible());
        m_search->bar()->layout()->activate();
        QCOMPARE(m_search->glass()->geometry(), glassOpen);
        const QImage closed = m_search->bar()->grab().toImage();
        // The pixel at (1, 27) is not edge colour once closed.
        QVERIFY2(!near(closed.pixelColor(1, 27), edge), qPrintable(describe(closed.pixelColor(1, 27))));
    }

    void enterWithoutRowsOpensNothing()
    {
        build();
        QSignalSpy opened(m_search, &HeaderSearch::gameOpened);
        type(QStringLiteral("nothing like it"));
        // Waits for the request and then for the load, so the empty result comes from a read
        // catalogue.
        QTRY_COMPARE_WITH_TIMEOUT(gamesRequests(), 1, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_search->gamesLoaded(), kConditionWaitMs);
        QCOMPARE(m_search->results()->count(), 0);
        // With no rows, Return must emit nothing.
        QTest::keyClick(m_search->edit(), Qt::Key_Return);
        QCOMPARE(opened.count(), 0);
    }

    // A catalogue reply the search cannot read is dropped and asked for again
    // at the next search; once read, it is never asked for again.
    void unreadableCatalogueIsRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Three replies the search cannot use: a server error, a non-JSON body with status 200,
        // and an empty list.
        QTest::newRow("server error") << 500 << QByteArray("{\"error\":\"down\"}");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>");
        QTest::newRow("empty list") << 200 << QByteArray("[]");
    }
    void unreadableCatalogueIsRetried()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        build();
        // Overrides the catalogue reply for this test with the row's body and status.
        m_fake.script("GET", QStringLiteral("/api/games"), FakeReply::text(body, status, "application/json"));
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(gamesRequests(), 1, kConditionWaitMs);
        // Its answer taken in: the next search may ask again.
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        // Whether or not the reply counts as loaded, it shows no rows.
        QVERIFY(!m_search->gamesLoaded() || m_search->results()->count() == 0);
        QCOMPARE(m_search->results()->count(), 0);
        // With the script gone, the fake serves its catalogue, and the next search must ask again:
        // a second request.
        m_fake.clearScripts();
        type(QStringLiteral("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(m_search->results()), QStringList{"Abc"}, kConditionWaitMs);
        QCOMPARE(gamesRequests(), 2);
        type(QStringLiteral("ze"));
        QTRY_COMPARE_WITH_TIMEOUT(rowTitles(m_search->results()), QStringList{"Zed"}, kConditionWaitMs);
        // Once a catalogue is read, "ze" is answered from it with no third request.
        QCOMPARE(gamesRequests(), 2);
    }

    // Typing on while the catalogue is slow sends no second request, and the
    // rows are those of the text typed by the time it arrives.
    void slowCatalogueFillsForCurrentText()
    {
        build();
        // The games wrapped in an object under "games"; the search reads this form too.
        FakeReply slow = FakeReply::json(QJsonObject{{"games", gamesNamed({"Abc", "xAB", "Zed"})}});
        slow.delayMs = 250;
        m_fake.script("GET", QStringLiteral("/api/games"), slow);
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(gamesRequests(), 1, kConditionWaitMs);
        // Typed while the first reply is still delayed.
        type(QStringLiteral("zed"));
        // Gives the second debounce time to fire while the request is in flight; the count staying
        // at one shows it sent nothing new.
        QTest::qWait(60);
        QTRY_VERIFY_WITH_TIMEOUT(m_search->gamesLoaded(), kConditionWaitMs);
        QCOMPARE(rowTitles(m_search->results()), QStringList{"Zed"});
        QCOMPARE(gamesRequests(), 1);
    }

    void logoUrl_data()
    {
        QTest::addColumn<QJsonObject>("game");
        // Replaced in the test function by the fake's real origin.
        QTest::addColumn<QString>("url"); // "origin" stands for the service's origin
        // A relative path is prefixed with the origin, an https address is kept, a coverImage wins
        // over an icon when no logo is given, and an empty logo falls through to the icon.
        QTest::newRow("uploads path") << QJsonObject{{"logo", "/uploads/x.png"}} << "origin/uploads/x.png";
        QTest::newRow("absolute https")
            << QJsonObject{{"logo", "https://cdn.example.test/x.png"}} << "https://cdn.example.test/x.png";
        QTest::newRow("cover when no logo")
            << QJsonObject{{"coverImage", "/uploads/c.png"}, {"icon", "/uploads/i.png"}}
            << "origin/uploads/c.png";
        QTest::newRow("icon last") << QJsonObject{{"logo", ""}, {"icon", "/uploads/i.png"}}
                                   << "origin/uploads/i.png";
        // A non-web scheme is returned unchanged; a missing or non-string logo gives an empty
        // string.
        QTest::newRow("other scheme kept") << QJsonObject{{"logo", "file:/x"}} << "file:/x";
        QTest::newRow("none") << QJsonObject{{"name", "A"}} << "";
        QTest::newRow("not a string") << QJsonObject{{"logo", 5}} << "";
    }
    void logoUrl()
    {
        QFETCH(QJsonObject, game);
        QFETCH(QString, url);
        const QUrl origin = m_fake.origin();
        // The logo function is static: it needs only a config, no window.
        const ServiceConfig config(origin, origin, origin, origin);
        url.replace(QLatin1String("origin"), origin.toString());
        QCOMPARE(HeaderSearch::gameLogoUrl(game, config), url);
    }

    // A logo reply lands in memory, on disk at 24 x 24 under the address's
    // MD5 and on the rows; the next search finds it without a download.
    void logoIsCachedAndShown()
    {
        // A 64 × 48 red picture encoded as PNG in memory, so the served logo has a known colour at
        // its centre.
        QImage red(64, 48, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        m_fake.setUpload(QStringLiteral("/uploads/logos/abc.png"), png);
        // Served with an image type but a body that does not decode.
        m_fake.setUpload(QStringLiteral("/uploads/logos/xab.png"), "not an image", "image/png");
        build();
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/uploads/logos/abc.png")), 1,
                                  kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(QStringLiteral("/uploads/logos/xab.png")), 1,
                                  kConditionWaitMs);
        const QString url = m_fake.origin().toString() + QStringLiteral("/uploads/logos/abc.png");
        // The expected file is the hex MD5 of the full address's UTF-8 bytes plus ".png", under
        // the cache folder.
        const QString file = m_cache.filePath(
            QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()) +
            ".png");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), kConditionWaitMs);
        // Stored scaled to 24 × 24 from 64 × 48.
        QCOMPARE(QImage(file).size(), QSize(24, 24));
        QCOMPARE(HeaderSearch::logoFileName(url), QFileInfo(file).fileName());
        QPixmap cached;
        QVERIFY(QPixmapCache::find(HeaderSearch::logoCacheKey(url), &cached));
        const QImage shown =
            m_search->results()->item(0)->data(Qt::DecorationRole).value<QIcon>().pixmap(24, 24).toImage();
        // The centre pixel (12, 12) of the row's icon is the logo's red.
        QCOMPARE(QColor(shown.pixel(12, 12)), QColor(Qt::red));
        // The non-image keeps the default icon.
        const QImage fallback =
            m_search->results()->item(1)->data(Qt::DecorationRole).value<QIcon>().pixmap(24, 24).toImage();
        QVERIFY(QColor(fallback.pixel(12, 12)) != QColor(Qt::red));
        // Drawn rows paint without warnings.
        QVERIFY(!m_search->popup()->grab().isNull());

        // From memory, then from disk: no second download. Each search's
        // downloads (the non-image is asked for again) end before the counts.
        const auto rowIsRed = [this] {
            // Reads the first row's icon at the same 24 × 24 size as the shown check.
            const QIcon icon = m_search->results()->item(0)->data(Qt::DecorationRole).value<QIcon>();
            return QColor(icon.pixmap(24, 24).toImage().pixel(12, 12)) == QColor(Qt::red);
        };
        // "abc" leaves one row, whose logo comes from memory.
        type(QStringLiteral("abc"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 1, kConditionWaitMs);
        QVERIFY(rowIsRed());
        // Clearing memory means the next "ab" search must find the logo on disk.
        QPixmapCache::clear();
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 2, kConditionWaitMs);
        QVERIFY(rowIsRed());
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        // Still one download of the red logo across all three searches.
        QCOMPARE(m_fake.requestCount(QStringLiteral("/uploads/logos/abc.png")), 1);
        // The disk load puts the logo back in memory.
        QVERIFY(QPixmapCache::find(HeaderSearch::logoCacheKey(url), &cached));
    }

    // A logo beyond the picture bounds (a body too long, or a picture of too
    // many pixels) is neither shown nor kept.
    void logoBeyondTheBoundsIsDropped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("body too long")
            << "Huge" << FakeService::paddedPicture(ImageCache::kMaxImageBytes + 1024);
        QTest::newRow("too many pixels")
            << "Wide" << FakeService::picturePixels(QSize(8000, int(ImageCache::kMaxImagePixels / 8000) + 1));
    }
    void logoBeyondTheBoundsIsDropped()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        const QString path = QStringLiteral("/uploads/logos/%1.png").arg(name.toLower());
        m_fake.setGames(gamesNamed({name}));
        m_fake.setUpload(path, body);
        build();
        // The first two letters, "Hu" or "Wi", match the single game.
        type(name.left(2));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.requestCount(path), 1, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        const QString url = m_fake.origin().toString() + path;
        QPixmap cached;
        // An oversized logo is kept neither in memory nor on disk, and the row keeps an icon that
        // is not red.
        QVERIFY(!QPixmapCache::find(HeaderSearch::logoCacheKey(url), &cached));
        QVERIFY(!QFile::exists(m_cache.filePath(HeaderSearch::logoFileName(url))));
        const QImage shown =
            m_search->results()->item(0)->data(Qt::DecorationRole).value<QIcon>().pixmap(24, 24).toImage();
        QVERIFY(QColor(shown.pixel(12, 12)) != QColor(Qt::red));
    }

    void logosOnlyOverTheWeb()
    {
        m_fake.setGames(
            QJsonArray{QJsonObject{{"name", "Local"}, {"logo", "file:/x"}}, QJsonObject{{"name", "Bare"}}});
        build();
        // "l" matches "Local" only; "a" matches both.
        type(QStringLiteral("l"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 1, kConditionWaitMs);
        type(QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 2, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(WindowAgainstFake::nothingInFlight(m_client), kConditionWaitMs);
        // Only the catalogue request was recorded, so neither row tried a download.
        QCOMPARE(m_fake.requests().size(), 1); // the catalogue only
    }

    void escapeClosesOnlyWhileOpen()
    {
        build();
        KeyCounter counter;
        // Watches the edit, so the counter sees only the presses that reach it.
        m_search->edit()->installEventFilter(&counter);
        type(QStringLiteral("ab"));
        QVERIFY(m_search->popup()->isVisible());
        QTest::keyClick(m_search->edit(), Qt::Key_Escape);
        QVERIFY(!m_search->popup()->isVisible());
        QCOMPARE(counter.presses, 0); // consumed
        // Escape closes the drop-down but keeps the text.
        QCOMPARE(m_search->edit()->text(), QStringLiteral("ab"));
        QTest::keyClick(m_search->edit(), Qt::Key_Escape);
        QCOMPARE(counter.presses, 1); // closed: the edit has it
    }

    void pressesOutsideDismiss()
    {
        build();
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 2, kConditionWaitMs);
        // Presses on the bar, the edit and the list's viewport count as inside: the drop-down
        // stays open.
        press(m_search->bar(), QPoint(5, 5));
        press(m_search->edit(), QPoint(5, 5));
        press(m_search->results()->viewport(), QPoint(30, 10));
        QVERIFY(m_search->popup()->isVisible());
        // A press anywhere else closes it, squares nothing and keeps the text.
        press(m_elsewhere, QPoint(5, 5));
        QVERIFY(!m_search->popup()->isVisible());
        QVERIFY(!m_search->bar()->styleSheet().contains("border-bottom-left-radius"));
        QCOMPARE(m_search->edit()->text(), QStringLiteral("ab"));
    }

    void clickedRowOpensItsGame()
    {
        build();
        QSignalSpy opened(m_search, &HeaderSearch::gameOpened);
        type(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(m_search->results()->count(), 2, kConditionWaitMs);
        const QRect second = m_search->results()->visualItemRect(m_search->results()->item(1));
        // Clicks the centre of the second row, "xAB".
        QTest::mouseClick(m_search->results()->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().value(0).toString(), QStringLiteral("xAB"));
        QVERIFY(!m_search->popup()->isVisible());
    }

    void languageLayoutsBothWays()
    {
        build(true);
        // Lists the bar layout's items in order; an item without a widget, such as a spacer,
        // appears as nullptr.
        auto order = [this] {
            QList<QObject *> parts;
            QLayout *layout = m_search->bar()->layout();
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem *item = layout->itemAt(i);
                parts << (item->widget() ? static_cast<QObject *>(item->widget()) : nullptr);
            }
            return parts;
        };
        QWidget *edit = m_search->edit();
        // Right to left, the order is arrow, clear, a spacer, edit, glass. Margins are 10 left and
        // 20 right, mirrored to 20 and 10 in English.
        QCOMPARE(order(), (QList<QObject *>{m_search->arrowButton(), m_search->clearButton(), nullptr, edit,
                                            m_search->glass()}));
        QCOMPARE(m_search->bar()->layout()->contentsMargins(), QMargins(10, 12, 20, 12));
        QCOMPARE(m_search->edit()->placeholderText(), QStringLiteral("جستجو"));
        QVERIFY(m_search->edit()->styleSheet().contains("padding-right: 0px"));
        // The edit's alignment, resolved for right-to-left, is absolute right.
        QCOMPARE(QStyle::visualAlignment(Qt::RightToLeft, m_search->edit()->alignment()) &
                     Qt::AlignHorizontal_Mask,
                 Qt::AlignRight | Qt::AlignAbsolute);
        QVERIFY(m_search->persianSpacerInLayout());
        // What is typed shows: the edit's text area keeps room for it.
        type(QStringLiteral("Arena"));
        QCoreApplication::processEvents();
        // After typing "Arena", the cursor rectangle lies inside the edit, so the typed text has
        // room to show.
        const QRect cursor = m_search->edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        QVERIFY2(cursor.x() > 0 && cursor.right() <= m_search->edit()->width(),
                 qPrintable(
                     QStringLiteral("cursor at %1 in %2 px").arg(cursor.x()).arg(m_search->edit()->width())));
        // Empties the text, closing the drop-down before the layout is switched.
        type(QString());

        // Rebuilt in English: four widgets and no spacer in the layout.
        m_search->place(false);
        QCOMPARE(order(), (QList<QObject *>{m_search->glass(), edit, m_search->clearButton(),
                                            m_search->arrowButton()}));
        QCOMPARE(m_search->bar()->layout()->contentsMargins(), QMargins(20, 12, 10, 12));
        QCOMPARE(m_search->edit()->placeholderText(), QStringLiteral("Search"));
        QVERIFY(!m_search->persianSpacerInLayout());
        // Destroyed in English: the spacer outside the layout goes with the area.
    }
};

// Creates the application object and runs every private slot of the case.
QTEST_MAIN(TestHeaderSearch)
#include "tst_headersearch.moc"
