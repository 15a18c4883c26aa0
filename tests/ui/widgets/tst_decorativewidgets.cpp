/*
 * Paints a GradientBorderCard, an AnimatedStrokeBorder and a ConsoleSpinner into images with
 * paint() and checks chosen pixels. Beside the pixels it checks the setters' floors and the
 * stroke's position arithmetic, which runs one advance() at a time. Each stroke test starts from
 * the default position of -120 or from wrapOnce(). init() runs before every test slot, so each
 * test also runs under the painter-warning check.
 */
#include "PaintedWidgetTest.h"
#include "support/WaitLimits.h"
#include "ui/widgets/DecorativeWidgets.h"

#include <QTest>

using PaintedWidgetTest::paint;

// The painted card border, the running stroke of the landing banner and the
// console spinner, painted into images and read back pixel by pixel.
class TestDecorativeWidgets : public QObject
{
    Q_OBJECT

private:
    // (250,130,7) passes: alpha is opaque, 250 > 130+40 and 130 > 7+40. Transparent or grey pixels
    // fail.
    static bool lit(const QImage &image, int x, int y)
    {
        const QColor c = image.pixelColor(x, y);
        // Orange: clearly visible, red well above green well above blue.
        return c.alpha() > 60 && c.red() > c.green() + 40 && c.green() > c.blue() + 40;
    }

    // A banner as the landing uses it, its segment just wrapped to -800.
    static void wrapOnce(AnimatedStrokeBorder &banner)
    {
        banner.resize(1300, 83);
        banner.setSegmentLength(800);
        banner.setSpeed(10);
        for (int i = 0; i < 1000 && banner.position() >= 0; ++i)
            banner.advance();
        // From -120 in steps of 10 this takes 223 advances: 222 reach 2100 and one more wraps. The
        // 1000 cap on each loop ends a stroke that never reaches -800, so the caller's QCOMPARE
        // fails instead of the test hanging.
        for (int i = 0; i < 1000 && banner.position() != -800; ++i)
            banner.advance();
    }

private slots:
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void cardPaintsFillCornersAndGradient()
    {
        GradientBorderCard card;
        card.resize(300, 200);
        const QColor fill(17, 19, 23);
        const QColor start(255, 0, 0);
        const QColor end(0, 0, 255);
        card.setFillColor(fill);
        card.setBorderGradient(start, end, 0.42);
        const QImage image = paint(card);

        // Tolerance 0: the inner fill must match exactly. The transparent corners at 51 and 52
        // show the card's shape is rounded.
        QX_VERIFY_COLOUR(image, 150, 100, fill, 0);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(299, 199).alpha(), 0);
        // The left edge near the top is close to the start colour, the right
        // edge near the bottom (past the middle stop) is the end colour.
        QX_VERIFY_COLOUR(image, 0, 30, start, 40);
        // The end colour is checked tightly (4) because past the 0.42 stop the gradient has
        // already reached it. The left edge sits between the start and the middle, hence 40.
        QX_VERIFY_COLOUR(image, 299, 170, end, 4);
        QX_VERIFY_COLOUR(image, 150, 199, end, 4);
    }

    void cardMiddleStopIsKeptWithinTheGradient_data()
    {
        QTest::addColumn<double>("stop");
        QTest::addColumn<double>("actsAs");
        QTest::newRow("above one") << 5.0 << 1.0;
        QTest::newRow("below zero") << -1.0 << 0.0;
    }
    void cardMiddleStopIsKeptWithinTheGradient()
    {
        QFETCH(double, stop);
        QFETCH(double, actsAs);
        // Any QGradient warning fails the row, so an out-of-range stop must be clamped before it
        // reaches the gradient.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QGradient")));
        GradientBorderCard card;
        card.resize(240, 160);
        card.setBorderWidth(3);
        card.setBorderGradient(Qt::red, Qt::blue, stop);
        const QImage odd = paint(card);
        card.setBorderGradient(Qt::red, Qt::blue, actsAs);
        QCOMPARE(odd, paint(card));
        card.setBorderGradient(Qt::red, Qt::blue, 0.42);
        // Makes sure the stop changes the picture at all, so the equality at 78 is not trivially
        // true.
        QVERIFY(odd != paint(card));
    }

    void cardShapeInsetIsHalfTheBorderButAtLeastHalfAPixel_data()
    {
        QTest::addColumn<int>("border");
        QTest::addColumn<double>("inset");
        QTest::newRow("no border") << 0 << 0.5;
        QTest::newRow("one") << 1 << 0.5;
        QTest::newRow("two") << 2 << 1.0;
        QTest::newRow("five") << 5 << 2.5;
        QTest::newRow("negative") << -4 << 0.5;
    }
    void cardShapeInsetIsHalfTheBorderButAtLeastHalfAPixel()
    {
        QFETCH(int, border);
        QFETCH(double, inset);
        // Inset is max(border / 2, 0.5). For example border 5 gives 2.5, so (2.5, 2.5, 95, 55).
        // Border 0, 1 and -4 all fall to 0.5.
        QCOMPARE(GradientBorderCard::shapeRect(QRectF(0, 0, 100, 60), border),
                 QRectF(inset, inset, 100 - 2 * inset, 60 - 2 * inset));
        // Every border width paints cleanly.
        GradientBorderCard card;
        card.resize(100, 60);
        card.setBorderWidth(border);
        const QImage image = paint(card);
        // No fill was set, so #111317 (17,19,23) is the card's default fill.
        QX_VERIFY_COLOUR(image, 50, 30, QColor(QStringLiteral("#111317")), 0);
    }

    void cardIgnoresStyleSheetBackgrounds()
    {
        GradientBorderCard card;
        card.resize(100, 60);
        // A translucent background with no styled background means a style sheet's background is
        // not painted under the card.
        QVERIFY(card.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!card.testAttribute(Qt::WA_StyledBackground));
    }

    void strokeSettersKeepTheirFloors_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("storedSegment");
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("storedSpeed");
        QTest::newRow("too short, stopped") << 5 << 20 << 0 << 1;
        QTest::newRow("negative") << -30 << 20 << -5 << 1;
        QTest::newRow("at the floors") << 20 << 20 << 1 << 1;
        QTest::newRow("landing banner") << 800 << 800 << 10 << 10;
    }
    void strokeSettersKeepTheirFloors()
    {
        QFETCH(int, segment);
        QFETCH(int, storedSegment);
        QFETCH(int, speed);
        QFETCH(int, storedSpeed);
        AnimatedStrokeBorder border;
        QCOMPARE(border.segmentLength(), 120);
        QCOMPARE(border.speed(), 6);
        // The default position equals minus the default segment length, so the stroke starts just
        // off the left end.
        QCOMPARE(border.position(), -120.0);
        border.setSegmentLength(segment);
        border.setSpeed(speed);
        // The floors are 20 for the segment and 1 for the speed. A speed of 0 or below becomes 1,
        // so the stroke always moves.
        QCOMPARE(border.segmentLength(), storedSegment);
        QCOMPARE(border.speed(), storedSpeed);
    }

    void strokeWrapsOnceItsLeftEndPassesTheFarSide()
    {
        AnimatedStrokeBorder banner;
        banner.resize(1300, 83);
        banner.setSegmentLength(800);
        banner.setSpeed(10);
        // From -120 in steps of 10: 222 steps reach 2100 = width + segment,
        // which is not yet past it.
        for (int i = 0; i < 222; ++i)
            banner.advance();
        // -120 + 222*10 = 2100 = 1300 + 800. Wrapping needs the position to go past this, not just
        // reach it.
        QCOMPARE(banner.position(), 2100.0);
        banner.advance();
        // 2110 would be past, so the position jumps to minus the segment length instead.
        QCOMPARE(banner.position(), -800.0);
        banner.advance();
        QCOMPARE(banner.position(), -790.0);
    }

    void strokeWithoutWidthNeverWraps()
    {
        AnimatedStrokeBorder border;
        border.resize(0, 83);
        for (int i = 0; i < 100; ++i)
            border.advance();
        // With width 0 there is no far side to pass: 100 advances at the default speed of 6 add
        // 600.
        QCOMPARE(border.position(), -120.0 + 600);
    }

    void strokeLightsTheSidesOnlyWhileCrossingThem()
    {
        AnimatedStrokeBorder banner;
        wrapOnce(banner);
        QCOMPARE(banner.position(), -800.0);

        for (int i = 0; i < 40; ++i)
            banner.advance();
        // -800 + 40*10. The segment spans -400..400, so it covers the left side and x=200 on the
        // top and bottom edges, but not x=700 or the right side.
        QCOMPARE(banner.position(), -400.0);
        QImage image = paint(banner);
        QVERIFY(lit(image, 0, 41));
        QVERIFY(lit(image, 200, 0));
        QVERIFY(lit(image, 200, 82));
        QVERIFY(!lit(image, 1299, 41));
        QCOMPARE(image.pixelColor(700, 0).alpha(), 0);

        for (int i = 0; i < 100; ++i)
            banner.advance();
        // -400 + 100*10. The segment now spans 600..1400: it has left the left side, reaches
        // x=1000, and crosses the right side at 1300.
        QCOMPARE(banner.position(), 600.0);
        image = paint(banner);
        QCOMPARE(image.pixelColor(0, 41).alpha(), 0);
        QVERIFY(lit(image, 1000, 0));
        QVERIFY(lit(image, 1299, 41));
        QCOMPARE(image.pixelColor(300, 0).alpha(), 0);

        // Fully gone past the right side: nothing is drawn at all.
        for (int i = 0; i < 140; ++i)
            banner.advance();
        // 600 + 140*10 = 2000 is still not past 2100, so no wrap. The segment 2000..2800 lies
        // wholly beyond the width.
        QCOMPARE(banner.position(), 2000.0);
        image = paint(banner);
        QImage clear(image.size(), image.format());
        clear.fill(Qt::transparent);
        QCOMPARE(image, clear);
    }

    void strokeWaitsOutOfSight()
    {
        AnimatedStrokeBorder border;
        QCOMPARE(border.timer()->interval(), 16);
        QVERIFY(border.testAttribute(Qt::WA_TransparentForMouseEvents));
        border.resize(400, 60);
        QVERIFY(!border.isVisible());
        // Never shown, it never ticks; tst_visibilitygate follows it into
        // sight and out again.
        QVERIFY(!border.timer()->isActive());
        QTest::qWait(50);
        QCOMPARE(border.position(), -120.0);
    }

    void spinnerTurnsOnceIn60Ticks()
    {
        ConsoleSpinner spinner;
        QCOMPARE(spinner.size(), QSize(34, 34));
        QVERIFY(!spinner.timer().isActive()); // not shown
        QCOMPARE(spinner.timer().interval(), 16);
        for (int i = 0; i < 15; ++i)
            spinner.advance();
        // 90 degrees after 15 ticks means 6 degrees per tick. 60 ticks make 360, which wraps to 0
        // at 228.
        QCOMPARE(spinner.angle(), 90.0);
        for (int i = 15; i < 60; ++i)
            spinner.advance();
        QCOMPARE(spinner.angle(), 0.0);
    }

    void spinnerArcTurnsClockwise()
    {
        ConsoleSpinner spinner;
        const QColor orange(250, 130, 7);
        const QColor grey(65, 66, 69);
        QImage image = paint(spinner);
        // At rest the arc runs from 12 to 3 o'clock.
        QX_VERIFY_COLOUR(image, 27, 6, orange, 30);
        QX_VERIFY_COLOUR(image, 6, 27, grey, 30);
        QX_VERIFY_COLOUR(image, 6, 6, grey, 30);
        for (int i = 0; i < 30; ++i)
            spinner.advance();
        image = paint(spinner);
        // 30 ticks of 6 degrees turn the arc by 180, so it now lies lower left and the upper right
        // is grey. The transparent centre shows the spinner is a hollow ring.
        QX_VERIFY_COLOUR(image, 6, 27, orange, 30);
        QX_VERIFY_COLOUR(image, 27, 6, grey, 30);
        QCOMPARE(image.pixelColor(17, 17).alpha(), 0);
    }
};

// QTEST_MAIN builds main() to run every private slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestDecorativeWidgets)
#include "tst_decorativewidgets.moc"
