// The hero card: the logo trim on drawn images, the Persian mirror and its
// exact undo, and the link to the web site.

#include "support/PainterWarnings.h"
#include "support/TestOpeners.h"
#include "ui/pages/home/HeroCard.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

namespace {

// A transparent image with opaque bands [from, to) of columns.
QImage banded(int width, const QList<QPair<int, int>> &bands, int alpha = 255)
{
    // Ten rows tall with only row 5 painted, so a column counts as opaque through one pixel.
    QImage image(width, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (const auto &band : bands) {
        // Each band [first, second) paints columns first up to second - 1.
        for (int x = band.first; x < band.second; ++x)
            image.setPixel(x, 5, qRgba(250, 130, 7, alpha));
    }
    return image;
}

} // namespace

class TestHeroCard : public QObject
{
    Q_OBJECT
private slots:
    void init() { TestSupport::failOnPainterWarnings(); }

    // By these rows, clear leading columns are dropped, and a run of 20 or more clear columns ends
    // the logo. Columns 10 to 29 are 20 clear columns, so the first row keeps 10. Columns 10 to 28
    // are only 19, so the second row keeps everything up to the 40 clear columns after 60.
    void trim_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("width");
        QTest::newRow("gap of 20 cuts the word") << banded(100, {{0, 10}, {30, 60}}) << 10;
        QTest::newRow("gap of 19 keeps it") << banded(100, {{0, 10}, {29, 60}}) << 60;
        QTest::newRow("no gap") << banded(50, {{0, 50}}) << 50;
        QTest::newRow("leading clear columns") << banded(100, {{7, 17}, {50, 60}}) << 10;
        // Five leading clear columns are dropped. The 15 trailing ones are fewer than 20, so 30 -
        // 5 = 25 remain.
        QTest::newRow("trailing clear columns short of a gap") << banded(30, {{5, 15}}) << 25;
        // Alpha 5 counts as clear, and an image with no opaque column comes back at its full
        // width.
        QTest::newRow("alpha 5 is clear") << banded(40, {{3, 8}}, 5) << 40;
        QTest::newRow("fully clear") << banded(40, {}) << 40;
    }
    void trim()
    {
        QFETCH(QImage, image);
        QFETCH(int, width);
        // trimLogo is static, so it is checked directly without a card. Only the width may change;
        // the height is compared to the input.
        const QImage trimmed = HeroCard::trimLogo(image);
        QCOMPARE(trimmed.width(), width);
        QCOMPARE(trimmed.height(), image.height());
    }

    void columnOutsideTheImage()
    {
        const QImage image = banded(10, {{0, 10}});
        // Columns -1 and 10 lie outside a 10 px image and count as having no opaque pixel, as does
        // any column of a null image.
        QVERIFY(HeroCard::columnHasOpaquePixel(image, 0));
        QVERIFY(HeroCard::columnHasOpaquePixel(image, 9));
        QVERIFY(!HeroCard::columnHasOpaquePixel(image, -1));
        QVERIFY(!HeroCard::columnHasOpaquePixel(image, 10));
        QVERIFY(!HeroCard::columnHasOpaquePixel(QImage(), 0));
    }

    void mirrorsForPersianAndBack()
    {
        QWidget root;
        root.resize(1440, 900);
        // Built with y 154, an empty opener and an empty site. On a 1440 px root the card lands at
        // x 780.
        HeroCard hero(&root, 154, QStringLiteral("Vazirmatn"), {}, QUrl(), nullptr);
        // The picture and link must exist before place runs, or there is nothing of theirs to
        // position.
        hero.addPictureAndLink();
        hero.place(false);
        const int w = hero.card()->width();
        QCOMPARE(hero.card()->pos(), QPoint(780, 154));
        QCOMPARE(hero.logo()->pos(), QPoint(22, 22));
        QCOMPARE(hero.headline()->pos(), QPoint(40, 104));
        // In English the picture's left edge is 304 px in from the card's right edge, and the link
        // wrap ends 22 px from it.
        QCOMPARE(hero.picture()->pos(), QPoint(w - 304, 0));
        QCOMPARE(hero.linkWrap()->x() + hero.linkWrap()->width(), w - 22);
        QVERIFY(hero.logo()->width() > 0);
        QList<QRect> english;
        // The geometry of every direct child, plus linkHit, is recorded so the Persian round trip
        // can be compared in full.
        const QList<QWidget *> placed =
            hero.card()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly) << hero.linkHit();
        for (QWidget *child : placed)
            english << child->geometry();

        // In Persian the headline starts at w - 323, the picture moves to x 0, the link to (22,
        // 22), and the logo to 22 px from the right edge.
        hero.place(true);
        QCOMPARE(hero.headline()->pos(), QPoint(w - 323, 104));
        QCOMPARE(hero.picture()->pos(), QPoint(0, 0));
        QCOMPARE(hero.linkWrap()->pos(), QPoint(22, 22));
        QCOMPARE(hero.logo()->pos(), QPoint(w - hero.logo()->width() - 22, 22));
        QCOMPARE(hero.headline()->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(hero.headline()->text(), QStringLiteral("عملکرد اتصال خود را بهتر کنید."));

        // Back in English every recorded rectangle must equal its first value, and the headline's
        // English text returns.
        hero.place(false);
        QList<QRect> back;
        for (QWidget *child : placed)
            back << child->geometry();
        QCOMPARE(back, english);
        QCOMPARE(hero.headline()->text(), QStringLiteral("Connection is also\nPerformance"));
    }

    void linkOpensTheSiteAboveThePicture_data()
    {
        QTest::addColumn<bool>("persian");
        QTest::newRow("English") << false;
        QTest::newRow("Persian") << true;
    }
    void linkOpensTheSiteAboveThePicture()
    {
        QFETCH(bool, persian);
        QWidget root;
        root.resize(1440, 900);
        QList<QUrl> opened;
        // The opener only records the address and returns true, so nothing is opened.
        const QUrl site(QStringLiteral("http://127.0.0.1:9"));
        HeroCard hero(&root, 154, QStringLiteral("Vazirmatn"),
                      TestOpeners::opener([&opened](const QUrl &url) {
                          opened << url;
                          return true;
                      }),
                      site, nullptr);
        hero.addPictureAndLink();
        hero.place(persian);
        // The link lies over the picture: a press there must reach the link.
        const QPoint centre = hero.linkWrap()->geometry().center();
        // The link's centre lies on the picture. childAt must return linkHit, so the link is
        // stacked above the picture.
        QVERIFY(hero.picture()->geometry().contains(centre));
        QCOMPARE(hero.card()->childAt(centre), static_cast<QWidget *>(hero.linkHit()));
        QTest::mouseClick(hero.linkHit(), Qt::LeftButton);
        // One click opens exactly one address, the configured site.
        QCOMPARE(opened, QList<QUrl>{site});
    }
};

QTEST_MAIN(TestHeroCard)
#include "tst_herocard.moc"
