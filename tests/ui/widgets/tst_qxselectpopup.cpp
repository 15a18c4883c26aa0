/*
 * Exercises the select popup by opening it against plain top-level windows placed at known spots
 * on a 1920x1080 screen, then reading back its position, width, corner radii, masks, painted
 * pixels and callbacks. Each test builds a fresh popup, fills it through setItems, opens it with
 * showForAnchor (which picks a side and returns true when it opens above) or showBelow (which
 * always opens below), and inspects the result. Translucency is driven through a replaceable probe
 * that cleanup resets after every test. Deferred deletes are flushed by hand wherever a test
 * counts row widgets.
 */
#include "PaintedWidgetTest.h"
#include "resources/BundledFonts.h"
#include "support/WaitLimits.h"
#include "ui/widgets/QxSelectPopup.h"
#include "ui/widgets/WindowTranslucency.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <memory>

// The select popup against a stand-in field placed anywhere on the test
// runner's 1920x1080 screen.
class TestQxSelectPopup : public QObject
{
    Q_OBJECT

private:
    // A top-level window standing in for a select field at a global position.
    struct Field
    {
        QWidget window;
        // Being top-level, the window's geometry is in global screen coordinates, so the popup's
        // expected position can be computed straight from x and y; the window is shown at once so
        // the popup has a visible anchor.
        explicit Field(int x, int y, int width = 300, int height = 40)
        {
            window.setGeometry(x, y, width, height);
            window.show();
        }
    };

    // Every row gets an empty left text and "Choice i" on the right, so rows are told apart only
    // by index.
    static QList<QxPopupRow::Texts> items(int count)
    {
        QList<QxPopupRow::Texts> list;
        for (int i = 0; i < count; ++i)
            list.append({QString(), QStringLiteral("Choice %1").arg(i)});
        return list;
    }

    // The four corner radii the card's style sheet gives, as "tl tr bl br".
    static QString cardRadii(const QxSelectPopup &popup)
    {
        // The radii are read back from the card's style sheet text, which makes the check
        // independent of how the card paints.
        const QString sheet = popup.card()->styleSheet();
        QStringList radii;
        for (const char *corner : {"top-left", "top-right", "bottom-left", "bottom-right"}) {
            const QRegularExpression re(
                QStringLiteral("border-%1-radius: (\\d+)px;").arg(QLatin1String(corner)));
            const QRegularExpressionMatch match = re.match(sheet);
            // A corner the sheet does not mention shows as "?", so a missing rule fails the
            // comparison visibly instead of shifting the other three values.
            radii << (match.hasMatch() ? match.captured(1) : QStringLiteral("?"));
        }
        return radii.join(QLatin1Char(' '));
    }

private slots:
    void initTestCase()
    {
        registerBundledFonts();
        // Every expected position and every above/below case in these tests assumes this exact
        // available area, so a different screen stops the run here rather than failing tests at
        // random.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
    }
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }
    // The probe is reset after each test so that later tests use the default probe and never call
    // a lambda that captured a local of a finished test.
    void cleanup() { WindowTranslucency::setProbe({}); }

    void placesOnTheSideWithRoom_data()
    {
        QTest::addColumn<int>("fieldY");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<bool>("above");
        // Ten rows make a popup taller than either side has room for when
        // a 40 px field sits in the middle of the screen.
        QTest::newRow("room below") << 100 << 3 << false;
        // A field at y 1000 ends at 1040, leaving 40 px below, too little for three rows, so the
        // popup goes above.
        QTest::newRow("near the bottom") << 1000 << 3 << true;
        // Traced: room above is 600, room below is 1080 - 640 = 440, so the larger side, above,
        // wins.
        QTest::newRow("neither fits, more above") << 600 << 10 << true;
        // Room above is 300 and room below is 1080 - 340 = 740, so it opens below.
        QTest::newRow("neither fits, more below") << 300 << 10 << false;
        // Room above is 520 and room below is 1080 - 560 = 520; on an exact tie the popup opens
        // below.
        QTest::newRow("neither fits, a tie opens below") << 520 << 10 << false;
    }
    void placesOnTheSideWithRoom()
    {
        QFETCH(int, fieldY);
        QFETCH(int, rowCount);
        QFETCH(bool, above);
        Field field(200, fieldY);
        QxSelectPopup popup;
        popup.setItems(items(rowCount));

        // The return value and the style's openUp flag must agree, since the style is what later
        // drives the card's corners.
        QCOMPARE(popup.showForAnchor(&field.window, 0), above);
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.popupStyle().openUp, above);
        const int h = popup.height();
        // This guards the data: the ten-row cases only test the "neither fits" branch if the popup
        // really is taller than half the screen.
        QVERIFY(rowCount < 10 || h > 1080 / 2);
        // Detached by default: a 10 px gap on the chosen side.
        QCOMPARE(popup.pos(), QPoint(200, above ? fieldY - 10 - h : fieldY + 40 + 10));
    }

    void fitsExactlyBelow()
    {
        QxSelectPopup popup;
        popup.setItems(items(3));
        // adjustSize gives the popup its natural height before any show, so the field can be
        // placed to leave exactly that much room.
        popup.adjustSize();
        const int h = popup.height();
        // The field's bottom edge lands at 1080 - h, leaving exactly h pixels below; this must
        // still open below.
        Field fits(200, 1080 - 40 - h);
        QVERIFY(!popup.showForAnchor(&fits.window, 0));
        popup.hide();
        // One pixel further down leaves h - 1 pixels below, and the popup flips above.
        Field shortByOne(200, 1080 - 40 - h + 1);
        QVERIFY(popup.showForAnchor(&shortByOne.window, 0));
    }

    void showBelowIgnoresTheScreen()
    {
        Field field(200, 1000);
        QxSelectPopup popup;
        popup.setItems(items(3));
        popup.showBelow(&field.window, 0);
        QVERIFY(popup.isVisible());
        QVERIFY(!popup.popupStyle().openUp);
        // The field ends at 1040 and the 10 px gap puts the top at 1050, so the popup runs past
        // the bottom of the screen; showBelow does no fitting.
        QCOMPARE(popup.pos(), QPoint(200, 1050));
    }

    void widthIsTheWiderOfFieldAndMinimum_data()
    {
        QTest::addColumn<int>("fieldWidth");
        QTest::addColumn<int>("minWidth");
        QTest::addColumn<int>("expected");
        QTest::newRow("field wider") << 300 << 120 << 300;
        QTest::newRow("minimum wider") << 300 << 420 << 420;
        // A negative minimum is ignored and the field width of 250 wins.
        QTest::newRow("negative minimum") << 250 << -5 << 250;
    }
    void widthIsTheWiderOfFieldAndMinimum()
    {
        QFETCH(int, fieldWidth);
        QFETCH(int, minWidth);
        QFETCH(int, expected);
        Field field(100, 100, fieldWidth);
        QxSelectPopup popup;
        popup.setItems(items(2));
        // Both entry points must size the popup the same way, so the width is checked after each.
        popup.showForAnchor(&field.window, minWidth);
        QCOMPARE(popup.width(), expected);
        popup.hide();
        popup.showBelow(&field.window, minWidth);
        QCOMPARE(popup.width(), expected);
    }

    void withoutAnchorNothingOpens()
    {
        QxSelectPopup popup;
        popup.setItems(items(2));
        int hidden = 0;
        popup.setOnHidden([&] { ++hidden; });
        // With no anchor nothing is shown, showForAnchor reports below, and the hidden callback is
        // not fired since nothing was ever opened.
        QVERIFY(!popup.showForAnchor(nullptr, 200));
        popup.showBelow(nullptr, 200);
        QVERIFY(!popup.isVisible());
        QCOMPARE(hidden, 0);
    }

    void cornersAndOffsetsFollowTheSide_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<int>("fieldY");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QString>("radii");
        // Attached below: the top corners meet the field and are square, the bottom ones round.
        QTest::newRow("attached below") << true << 100 << false << QStringLiteral("0 0 12 12");
        QTest::newRow("attached above") << true << 1000 << true << QStringLiteral("12 12 0 0");
        QTest::newRow("detached below") << false << 100 << false << QStringLiteral("12 12 12 12");
        QTest::newRow("detached above") << false << 1000 << true << QStringLiteral("12 12 12 12");
    }
    void cornersAndOffsetsFollowTheSide()
    {
        QFETCH(bool, attached);
        QFETCH(int, fieldY);
        QFETCH(bool, above);
        QFETCH(QString, radii);
        QxSelectPopupStyle style;
        style.radius = 12;
        style.attached = attached;
        // The shadow is turned off so the popup has no margin and its height and position are the
        // card's own.
        style.hasShadow = false;
        QxSelectPopup popup;
        popup.setStyle(style);
        popup.setItems(items(3));
        Field field(200, fieldY);
        QCOMPARE(popup.showForAnchor(&field.window, 0), above);
        QCOMPARE(cardRadii(popup), radii);

        const int h = popup.height();
        int offset = 0;
        // Attached below, the popup starts at 39, overlapping the field's last pixel row; above,
        // its top sits at 1 - h so its bottom row overlaps the field's top row.
        if (attached)
            offset = above ? 1 - h : 40 - 1;
        else
            offset = above ? -10 - h : 40 + 10;
        QCOMPARE(popup.y() - fieldY, offset);

        // What is drawn agrees: a square corner is painted to its very
        // pixel, a round one leaves it clear.
        const QImage card = PaintedWidgetTest::paint(popup);
        // The painted image is of the card alone, so pixel (0, 0) is the card's own top-left
        // corner.
        QCOMPARE(card.size(), popup.card()->size());
        const bool squareTop = attached && !above;
        const bool squareBottom = attached && above;
        // The alpha threshold of 200 separates a fully painted corner from one left clear by
        // rounding.
        QCOMPARE(card.pixelColor(0, 0).alpha() > 200, squareTop);
        QCOMPARE(card.pixelColor(card.width() - 1, card.height() - 1).alpha() > 200, squareBottom);
    }

    void reopeningOnTheOtherSideRestylesTheCard()
    {
        QxSelectPopupStyle style;
        style.attached = true;
        QxSelectPopup popup;
        popup.setStyle(style);
        popup.setItems(items(3));
        Field low(200, 1000);
        QVERIFY(popup.showForAnchor(&low.window, 0));
        // With no radius set the default is 14; opening above squares the bottom corners.
        QCOMPARE(cardRadii(popup), QStringLiteral("14 14 0 0"));
        popup.hide();
        Field high(200, 100);
        // Reopening below must rewrite the sheet, so the radii swap to square top corners.
        QVERIFY(!popup.showForAnchor(&high.window, 0));
        QCOMPARE(cardRadii(popup), QStringLiteral("0 0 14 14"));
    }

    void clickingARowSelectsThenHides()
    {
        Field field(200, 100);
        QxSelectPopup popup;
        popup.setItems(items(4));
        QStringList calls;
        popup.setOnSelected([&](int index) { calls << QStringLiteral("selected %1").arg(index); });
        popup.setOnHidden([&] { calls << QStringLiteral("hidden"); });
        popup.showForAnchor(&field.window, 0);
        // Mouse events go to a window that is actually exposed; without this wait the press could
        // arrive before the popup is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&popup));

        // A press alone is enough; selection does not wait for a release.
        QTest::mousePress(popup.rows().at(2), Qt::LeftButton);
        // Order matters: the selection callback runs before the hidden callback.
        QCOMPARE(calls, QStringList({QStringLiteral("selected 2"), QStringLiteral("hidden")}));
        QVERIFY(!popup.isVisible());

        // Other buttons choose nothing.
        calls.clear();
        popup.showForAnchor(&field.window, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        // A right press neither selects nor hides the popup.
        QTest::mousePress(popup.rows().at(1), Qt::RightButton);
        QVERIFY(calls.isEmpty());
        QVERIFY(popup.isVisible());
    }

    void aPressOutsideOnlyHides()
    {
        Field field(200, 100);
        QxSelectPopup popup;
        popup.setItems(items(3));
        int selected = 0;
        int hidden = 0;
        popup.setOnSelected([&](int) { ++selected; });
        popup.setOnHidden([&] { ++hidden; });
        popup.showForAnchor(&field.window, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&popup));

        // The point lies 40 px left of and 40 px below the popup, outside it, so this is a press
        // that does not land on any row.
        QTest::mousePress(&popup, Qt::LeftButton, {}, QPoint(-40, popup.height() + 40));
        // Hiding after an outside press may happen later in the event loop, so the check polls up
        // to kConditionWaitMs.
        QTRY_VERIFY_WITH_TIMEOUT(!popup.isVisible(), kConditionWaitMs);
        QCOMPARE(selected, 0);
        QCOMPARE(hidden, 1);
    }

    void aCallbackMayRefillTheList()
    {
        // The settings fields rebuild their list from the selection callback;
        // the row being clicked must survive until its press is handled.
        Field field(200, 100);
        QxSelectPopup popup;
        popup.setItems(items(3));
        // QPointer clears itself when the row is destroyed, so it shows whether the clicked row
        // still exists.
        QPointer<QWidget> clicked = popup.rows().at(1);
        popup.setOnSelected([&](int index) {
            // Refilling inside the callback replaces all rows while the old row's press handler is
            // still on the stack.
            popup.setItems(items(5));
            popup.setCheckedIndex(index);
        });
        popup.showForAnchor(&field.window, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&popup));

        QTest::mousePress(clicked.data(), Qt::LeftButton);
        // Still alive after its own press was handled, out of the list and
        // out of sight; it goes once the event loop gets to it.
        QVERIFY(clicked);
        // The old row has left the list and is hidden even though the object itself still exists.
        QVERIFY(!popup.rows().contains(static_cast<QxPopupRow *>(clicked.data())));
        QVERIFY(!clicked->isVisibleTo(&popup));
        QCOMPARE(popup.rows().size(), 5);
        // The check index applies to the new rows, so new row 1 carries the mark.
        QVERIFY(popup.rows().at(1)->checkLabel()->isVisibleTo(popup.rows().at(1)));
        // Flushing deferred deletes runs the pending deleteLater calls, after which the old row is
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(clicked.isNull());
        // Rows are found by their object name; exactly the five new rows remain as children.
        QCOMPARE(popup.findChildren<QWidget *>(QStringLiteral("QxPopupRow")).size(), 5);
    }

    void setStyleLeavesExistingRowsAlone()
    {
        QxSelectPopup popup;
        popup.setItems(items(2));
        QxSelectPopupStyle style;
        style.rowHeight = 40;
        style.rowFontPx = 13;
        style.rowPaddingLeft = 5;
        style.rowPaddingRight = 6;
        style.rowInnerSpacing = 7;
        style.cardPadding = 3;
        style.rowSpacing = 2;
        popup.setStyle(style);

        QxPopupRow *old = popup.rows().at(0);
        // The row made before setStyle keeps the default metrics: 64 px high, a 28 px font, 20 and
        // 16 px side padding and 16 px spacing.
        QCOMPARE(old->minimumHeight(), 64);
        QCOMPARE(old->maximumHeight(), 64);
        QCOMPARE(old->rightLabel()->font().pixelSize(), 28);
        QCOMPARE(old->layout()->contentsMargins(), QMargins(20, 0, 16, 0));
        QCOMPARE(old->layout()->spacing(), 16);
        // The card itself takes the new metrics at once.
        QCOMPARE(popup.card()->layout()->contentsMargins(), QMargins(3, 3, 3, 3));
        QCOMPARE(popup.card()->layout()->spacing(), 2);

        // Rows made after the change take the new metrics.
        popup.setItems(items(2));
        QxPopupRow *fresh = popup.rows().at(0);
        QCOMPARE(fresh->maximumHeight(), 40);
        QCOMPARE(fresh->rightLabel()->font().pixelSize(), 13);
        // The family is Inter, which is available because initTestCase registers the bundled
        // fonts.
        QCOMPARE(fresh->rightLabel()->font().family(), QStringLiteral("Inter"));
        QCOMPARE(fresh->layout()->contentsMargins(), QMargins(5, 0, 6, 0));
        QCOMPARE(fresh->layout()->spacing(), 7);
    }

    void shadowFollowsTheStyle()
    {
        QxSelectPopup popup;
        // By default the card has a graphics effect and the popup a 10 px margin around it to
        // leave room for the shadow.
        QVERIFY(popup.card()->graphicsEffect());
        QCOMPARE(popup.layout()->contentsMargins(), QMargins(10, 10, 10, 10));
        QxSelectPopupStyle style;
        style.hasShadow = false;
        popup.setStyle(style);
        QVERIFY(!popup.card()->graphicsEffect());
        // With the shadow off, the effect is removed and the margin drops to zero, so the card
        // fills the popup.
        QCOMPARE(popup.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        style.hasShadow = true;
        style.shadowMargin = 4;
        popup.setStyle(style);
        QVERIFY(popup.card()->graphicsEffect());
        // The margin follows shadowMargin when the shadow is turned back on.
        QCOMPARE(popup.layout()->contentsMargins(), QMargins(4, 4, 4, 4));
    }

    void emptyLeftTextLeavesTheRowToTheRightText()
    {
        // A 500 px field gives the rows enough width that the label positions are not squeezed.
        Field field(200, 100, 500);
        QxSelectPopup popup;
        popup.setItems(
            {{QString(), QStringLiteral("Automatic")}, {QStringLiteral("DE"), QStringLiteral("Berlin")}});
        popup.showForAnchor(&field.window, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&popup));

        QxPopupRow *bare = popup.rows().at(0);
        // An empty left text hides the left label, so the right text moves to the 20 px left
        // padding.
        QVERIFY(!bare->leftLabel()->isVisible());
        QCOMPARE(bare->rightLabel()->x(), 20);
        QCOMPARE(bare->rightLabel()->text(), QStringLiteral("Automatic"));
        QxPopupRow *both = popup.rows().at(1);
        QVERIFY(both->leftLabel()->isVisible());
        QCOMPARE(both->leftLabel()->x(), 20);
        // With both texts shown, the right label starts no closer than the 16 px default spacing
        // after the left label.
        QVERIFY(both->rightLabel()->x() >= 20 + both->leftLabel()->width() + 16);
    }

    void leftMinimumWidthAppliesWhenPositive()
    {
        QxSelectPopupStyle style;
        style.leftMinWidth = 90;
        QxSelectPopup popup;
        popup.setStyle(style);
        popup.setItems({{QStringLiteral("A"), QStringLiteral("B")}});
        // Only a positive minimum is exercised here; it becomes the left label's minimum width.
        QCOMPARE(popup.rows().at(0)->leftLabel()->minimumWidth(), 90);
    }

    void checkMarkOnlyOnTheMarkedRow_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("first") << 0;
        QTest::newRow("last") << 2;
        QTest::newRow("past the end") << 99;
        // Out-of-range indices are stored as given and mark no row.
        QTest::newRow("negative") << -1;
    }
    void checkMarkOnlyOnTheMarkedRow()
    {
        QFETCH(int, index);
        QxSelectPopup popup;
        popup.setItems(items(3));
        // Marking row 1 first makes each case prove that a previous mark is cleared.
        popup.setCheckedIndex(1);
        popup.setCheckedIndex(index);
        QCOMPARE(popup.checkedIndex(), index);
        for (QxPopupRow *row : popup.rows()) {
            QCOMPARE(row->checkLabel()->isVisibleTo(row), row->index() == index);
            // The check label keeps a fixed 24x24 size on every row, marked or not, so the texts
            // do not shift when the mark moves.
            QCOMPARE(row->checkLabel()->size(), QSize(24, 24));
        }
        if (index == 0) {
            const QPixmap mark = popup.rows().at(0)->checkLabel()->pixmap();
            QVERIFY(!mark.isNull());
            QVERIFY(mark.width() <= 24 && mark.height() <= 24);
        }
    }

    void missingCheckPictureStillMarksTheRow()
    {
        // Unregistering the compiled resources makes the check picture impossible to load; the
        // scope guard registers them again when the test ends so later tests find it.
        Q_CLEANUP_RESOURCE(quorlix_assets);
        auto restore = qScopeGuard([] { Q_INIT_RESOURCE(quorlix_assets); });
        QxSelectPopup popup;
        popup.setItems(items(2));
        popup.setCheckedIndex(1);
        QVERIFY(popup.rows().at(1)->checkLabel()->isVisibleTo(popup.rows().at(1)));
        // The mark is still shown on the right row, just with an empty pixmap.
        QVERIFY(popup.rows().at(1)->checkLabel()->pixmap().isNull());
        QVERIFY(!popup.rows().at(0)->checkLabel()->isVisibleTo(popup.rows().at(0)));
    }

    void rowUnderThePointerShowsTheHoverColour()
    {
        QxPopupRow row(0, {QString(), QStringLiteral("x")}, QxSelectPopupStyle(), {}, nullptr);
        row.resize(200, 64);
        // Styled background means the row's style sheet background is painted, which the hover
        // check below relies on.
        QVERIFY(row.testAttribute(Qt::WA_StyledBackground));
        const QImage plain = PaintedWidgetTest::paint(row);
        QCOMPARE(plain.pixelColor(150, 32).alpha(), 0);
        // Setting the under-mouse attribute makes the row paint as hovered without moving the real
        // pointer.
        row.setAttribute(Qt::WA_UnderMouse);
        const QImage hovered = PaintedWidgetTest::paint(row);
        QX_VERIFY_COLOUR(hovered, 150, 32, QColor(QStringLiteral("#23262C")), 2);
        // The hover background is rounded: its corner pixel stays clear.
        QCOMPARE(hovered.pixelColor(0, 0).alpha(), 0);
    }

    // Rows that need more than the field is wide widen the popup: their
    // texts and the check mark show whole, apart.
    void widerRowsWidenThePopup()
    {
        QxSelectPopupStyle style;
        // A 58 px left padding with a 14 px font makes one row need more than the 162 px field
        // offers.
        style.rowPaddingLeft = 58;
        style.rowFontPx = 14;
        QxSelectPopup popup;
        popup.setStyle(style);
        popup.setItems({{QStringLiteral("Max."), QStringLiteral("1440*810")}});
        popup.setCheckedIndex(0);
        Field field(200, 100, 162, 43);
        popup.showBelow(&field.window, 0);
        QVERIFY(popup.width() > 162);
        QxPopupRow *row = popup.rows().first();
        // The row reaches its final width only after layout has run, so this polls.
        QTRY_VERIFY_WITH_TIMEOUT(row->width() > 162 - 2 * 16, kConditionWaitMs);
        for (QLabel *label : {row->leftLabel(), row->rightLabel()})
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->text()));
        // The texts must not overlap, and the right text must end before the check mark begins.
        QVERIFY(row->leftLabel()->geometry().right() < row->rightLabel()->x());
        QVERIFY(row->rightLabel()->x() + row->fontMetrics().horizontalAdvance(QStringLiteral("1440*810")) <=
                row->checkLabel()->x());
        // A field wider than the rows keeps its width.
        Field wide(200, 300, 400, 43);
        popup.hide();
        popup.showBelow(&wide.window, 0);
        // When the field is wider than any row needs, the popup takes the field's width, 400.
        QCOMPARE(popup.width(), 400);
    }

    // A desktop without a compositing manager never shows a translucent
    // window: the popup is then an opaque window cut to the card's outline,
    // in the card's colours, with no shadow margin around it.
    void opaqueWithoutACompositor_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<int>("fieldY");
        QTest::addColumn<bool>("roundTop");
        QTest::addColumn<bool>("roundBottom");
        // Attached below squares the top corners and rounds the bottom ones, so only the bottom
        // corners are cut from the mask.
        QTest::newRow("attached below") << true << 100 << false << true;
        QTest::newRow("attached above") << true << 1000 << true << false;
        QTest::newRow("detached") << false << 100 << true << true;
    }
    void opaqueWithoutACompositor()
    {
        QFETCH(bool, attached);
        QFETCH(int, fieldY);
        QFETCH(bool, roundTop);
        QFETCH(bool, roundBottom);
        // The probe reporting false makes the popup treat the desktop as having no compositor.
        WindowTranslucency::setProbe([] { return false; });
        QxSelectPopupStyle style;
        style.attached = attached;
        QxSelectPopup popup;
        popup.setStyle(style);
        popup.setItems(items(3));
        popup.setCheckedIndex(1);
        Field field(200, fieldY);
        popup.showForAnchor(&field.window, 0);

        QVERIFY(!popup.isTranslucent());
        QVERIFY(!popup.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!popup.card()->graphicsEffect());
        QCOMPARE(popup.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        // With no shadow margin the card covers the whole popup, so the window's mask can follow
        // the card's outline.
        QCOMPARE(popup.card()->geometry(), popup.rect());
        // The shape keeps the card's corners: round ones are cut away.
        const QRegion shape = popup.mask();
        QVERIFY(shape.contains(popup.rect().center()));
        QCOMPARE(!shape.contains(QPoint(0, 0)), roundTop);
        QCOMPARE(!shape.contains(QPoint(popup.width() - 1, popup.height() - 1)), roundBottom);
        // The middle of the top edge stays inside the shape in every case, so only the corners are
        // cut, not the edges.
        QVERIFY(shape.contains(QPoint(popup.width() / 2, 0)));

        // Painted as the window the screen shows: opaque, the card's colour
        // between the rows and the border.
        const QImage shown = popup.grab().toImage();
        // The pixel at x 8, halfway down, falls in the card's ground between the rows and the
        // border; it must be fully opaque and in the card's colour.
        const QColor ground = shown.pixelColor(8, popup.height() / 2);
        QCOMPARE(ground.alpha(), 255);
        QCOMPARE(ground.name(), QStringLiteral("#1a1e24"));
        QCOMPARE(shown.pixelColor(popup.width() / 2, 0).alpha(), 255);
    }

    void followsTheDesktopAtEveryShow()
    {
        bool composited = true;
        // The probe captures the local by reference, so flipping composited changes the answer at
        // the next show; translucency is decided at each show, not once at construction.
        WindowTranslucency::setProbe([&composited] { return composited; });
        QxSelectPopup popup;
        popup.setItems(items(3));
        Field field(200, 100);
        popup.showBelow(&field.window, 0);
        QVERIFY(popup.isTranslucent());
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(popup.card()->graphicsEffect());
        QCOMPARE(popup.layout()->contentsMargins(), QMargins(10, 10, 10, 10));
        // A translucent popup needs no mask, since its transparent pixels already hide everything
        // outside the card.
        QVERIFY(popup.mask().isEmpty());
        popup.hide();

        // The compositing manager went away: the next show is opaque, and
        // its rows still answer.
        composited = false;
        int chosen = -1;
        popup.setOnSelected([&chosen](int index) { chosen = index; });
        popup.showBelow(&field.window, 0);
        QVERIFY(popup.isVisible());
        QVERIFY(!popup.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!popup.card()->graphicsEffect());
        QVERIFY(!popup.mask().isEmpty());
        // A full click still selects row 2 and hides the popup on the opaque path.
        QTest::mouseClick(popup.rows().at(2), Qt::LeftButton);
        QCOMPARE(chosen, 2);
        QVERIFY(!popup.isVisible());

        composited = true;
        // Turning compositing back on restores the translucent window, shadow and empty mask at
        // the next show.
        popup.showBelow(&field.window, 0);
        QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(popup.card()->graphicsEffect());
        QVERIFY(popup.mask().isEmpty());
    }

    void listSizes_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two hundred") << 200;
    }
    void listSizes()
    {
        QFETCH(int, count);
        QxSelectPopup popup;
        // Starting from seven rows checks that replacing a list removes every old row, including
        // when the new list is empty.
        popup.setItems(items(7));
        popup.setItems(items(count));
        QCOMPARE(popup.rows().size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(popup.rows().at(i)->index(), i);
        // With no rows this passes -1, which marks nothing.
        popup.setCheckedIndex(count - 1);
        // Old rows are removed with deferred deletes, so they are flushed before the children are
        // counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(popup.findChildren<QWidget *>(QStringLiteral("QxPopupRow")).size(), count);
    }
};

// QTEST_MAIN supplies main, creating the application and running every private slot as a test; the
// moc include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestQxSelectPopup)
#include "tst_qxselectpopup.moc"
