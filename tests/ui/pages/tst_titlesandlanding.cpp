// The section titles and the Connections landing on a plain root frame: where
// things sit, the Dashboard title's language placement against the
// application style sheet, the banner's backdrop, corners and links, and
// its look under kept effects, which its running outline does not redo.

#include "support/WaitLimits.h"
#include "ui/pages/common/TitlesAndLanding.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/PaintedWidgetTest.h"
#include "ui/widgets/StyleSheetCacheGuard.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The font family handed to every fixture's area; the Persian placement test expects the title to
// report this family, so the two stay tied through this one constant.
const QString kPersianFamily = QStringLiteral("Vazirmatn");

// Walks up the parent chain from w, so a hit on any banner child (text, rocket, button) still
// counts as the banner; a null w, which childAt gives over empty space, returns false.
bool isWithin(QWidget *w, QWidget *ancestor)
{
    for (; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

// A root frame of the design size holding the area.
struct Fixture
{
    // Owns the root frame; the area and every widget a test adds are its children, so they all go
    // when the fixture leaves scope.
    std::unique_ptr<QWidget> frame;
    // Not owned here: the frame deletes it as its child.
    TitlesAndLanding *area = nullptr;

    // 1440 by 810 is the size the expected coordinates assume, e.g. the Persian title's right edge
    // at 1440 - 120.
    explicit Fixture(int width = 1440)
    {
        frame = std::make_unique<QWidget>();
        frame->setObjectName(QStringLiteral("WindowFrame"));
        frame->resize(width, 810);
        // The frame goes in twice: first as the frame the area places against (a narrower frame
        // moves the Persian title, see persianTitleWiderThanTheFrame), last as the area's parent.
        area = new TitlesAndLanding(frame.get(), kPersianFamily, frame.get());
    }
};

// A page with detail for a frosted banner to show: bright diagonal stripes
// on a gradient.
QPixmap stripes(const QSize &size, int shift = 0)
{
    // The image is never cleared because the gradient fill below covers every pixel.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    // shift changes the colours as well as the stripes' place, e.g. shift 90 starts the gradient
    // at (20, 30, 150), so a shifted page differs everywhere.
    gradient.setColorAt(0, QColor(20, 30, 60 + shift));
    gradient.setColorAt(1, QColor(230, 120 + shift, 10));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(250, 250, 240), 9));
    // Starting one height to the left lets the diagonals, which run one height right as they go
    // down, cover the bottom-left corner too; they are 61 px apart and 9 px wide.
    for (int x = -size.height() + shift; x < size.width(); x += 61)
        painter.drawLine(x, 0, x + size.height(), size.height());
    // The painter is ended before the image is converted, so all drawing has landed in it.
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

// Each slot builds its own Fixture, so frames, effects and timers do not carry over between tests;
// only the application style sheet set in initTestCase is shared.
class TestTitlesAndLanding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed open fails the whole run, since the title's look checks depend on this sheet.
        QFile sheet(QStringLiteral(":/style.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        StyleSheetCacheGuard::install(qApp);
    }

    // Runs before each test function and each data row, so every one fails on a painter warning.
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void builtPlaces()
    {
        Fixture f;
        TitlesAndLanding *a = f.area;
        // The Dashboard title sits one pixel lower than the other titles, at y 95 against 94.
        QCOMPARE(a->dashboardTitle()->pos(), QPoint(120, 95));
        // The other four titles all start hidden at 32 px; only Dashboard shows on a fresh area.
        for (QLabel *title : {a->gamesTitle(), a->settingsTitle(), a->profileTitle(), a->landingTitle()}) {
            QCOMPARE(title->pos(), QPoint(120, 94));
            QVERIFY(title->isHidden());
            QCOMPARE(title->font().pixelSize(), 32);
        }
        QVERIFY(!a->dashboardTitle()->isHidden());
        QCOMPARE(a->settingsTitle()->text(), QStringLiteral("General Sittings"));

        const QLabel *landing = a->landingTitle();
        // The banner hangs 20 px under the landing title, whatever that title's height, and the
        // body 16 px under the banner's 83 px height; both are 1300 wide.
        QCOMPARE(a->banner()->geometry(), QRect(120, landing->y() + landing->height() + 20, 1300, 83));
        QCOMPARE(a->body()->geometry(), QRect(120, a->banner()->y() + 83 + 16, 1300, 500));
        QVERIFY(a->banner()->isHidden());
        QVERIFY(a->body()->isHidden());
        QCOMPARE(a->addButton()->geometry(), QRect(1188, 23, 92, 36));
        // With no focus policy a click on the button leaves keyboard focus where it was.
        QCOMPARE(a->addButton()->focusPolicy(), Qt::NoFocus);
        QVERIFY(!a->addButton()->icon().isNull());
        QCOMPARE(a->emptyCircle()->geometry(), QRect(612, 130, 75, 75));
        QCOMPARE(a->bannerBorder()->segmentLength(), 800);
        QCOMPARE(a->bannerBorder()->speed(), 10);
        // Banner children are found by object name, so renaming them in the area breaks these
        // lookups and the paint filters below.
        auto *rocket = a->banner()->findChild<QLabel *>(QStringLiteral("ConnectionsLandingRocket"));
        QVERIFY(rocket && !rocket->pixmap().isNull());
        // The heading's x of 90 leaves 20 px after the rocket's 20 + 50.
        QCOMPARE(rocket->geometry(), QRect(20, 16, 50, 51));
        auto *heading = a->banner()->findChild<QLabel *>(QStringLiteral("ConnectionsLandingBannerTitle"));
        QCOMPARE(heading->pos(), QPoint(90, 19));
        QCOMPARE(heading->height(), 24);
    }

    // Both rows first place the title in Persian, so the English row checks that the Persian look
    // is undone.
    void dashboardTitlePlacement_data()
    {
        QTest::addColumn<bool>("persian");
        QTest::newRow("English") << false;
        QTest::newRow("Persian") << true;
    }
    void dashboardTitlePlacement()
    {
        QFETCH(bool, persian);
        Fixture f;
        f.frame->show();
        QLabel *title = f.area->dashboardTitle();
        // Persian first and back again: English must shed the Persian look.
        f.area->placeDashboardTitle(true);
        f.area->placeDashboardTitle(persian);
        // Polishing now applies the application style sheet, so the font and palette read below
        // are the sheet's.
        title->ensurePolished();
        if (persian) {
            QCOMPARE(title->text(), QStringLiteral("داشبورد"));
            QCOMPARE(title->alignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
            QCOMPARE(title->layoutDirection(), Qt::RightToLeft);
            QCOMPARE(title->height(), 40);
            // right() is inclusive, so +1 gives the edge: 1320, the 120 px left margin mirrored on
            // the right.
            QCOMPARE(title->geometry().right() + 1, 1440 - 120);
            QCOMPARE(title->font().family(), kPersianFamily);
        } else {
            QCOMPARE(title->text(), QStringLiteral("Dashboard"));
            QCOMPARE(title->alignment(), Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
            QCOMPARE(title->layoutDirection(), Qt::LeftToRight);
            // An empty own sheet and the default height limits (16777215 is Qt's maximum widget
            // size) show that the Persian sheet and fixed 40 px height were taken off again.
            QCOMPARE(title->styleSheet(), QString());
            QCOMPARE(title->maximumHeight(), 16777215);
            QCOMPARE(title->minimumHeight(), 0);
            QCOMPARE(title->x(), 120);
            // The application style sheet's look.
            QCOMPARE(title->font().family(), QStringLiteral("Inter"));
            QCOMPARE(title->font().pixelSize(), 32);
            QCOMPARE(title->palette().color(QPalette::WindowText), QColor(QStringLiteral("#FFFFFF")));
        }
        // Both directions keep the title at y 95.
        QCOMPARE(title->y(), 95);
    }

    void persianTitleWiderThanTheFrame()
    {
        Fixture f(200);
        f.area->placeDashboardTitle(true);
        // At 200 px the Persian title would need to fit in 80 px to end at 200 - 120; it is wider,
        // and the expected x is 0, not 80 minus its width.
        QVERIFY(f.area->dashboardTitle()->width() > 200 - 120);
        QCOMPARE(f.area->dashboardTitle()->x(), 0);
    }

    void addAndTutorialAskForGames()
    {
        Fixture f;
        f.frame->show();
        f.area->banner()->show();
        f.area->body()->show();
        // Waiting for exposure lets the simulated clicks reach shown widgets.
        QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
        // Both the add button and the tutorial link must emit this one signal.
        QSignalSpy games(f.area, &TitlesAndLanding::gamesRequested);
        QTest::mouseClick(f.area->addButton(), Qt::LeftButton);
        QCOMPARE(games.count(), 1);

        // A click on the link, found at the end of the centred text.
        QLabel *guide = f.area->guide();
        const QFontMetrics metrics(guide->font());
        const int whole = metrics.horizontalAdvance(QStringLiteral("Need guidance? Tutorial"));
        const int link = metrics.horizontalAdvance(QStringLiteral("Tutorial"));
        // Centred text spans (w - whole)/2 to (w + whole)/2, and the link is its last word, so its
        // middle is the right end less half its width: w 300, whole 160, link 60 gives x 230 - 30
        // = 200.
        const QPoint onLink((guide->width() + whole) / 2 - link / 2, guide->height() / 2);
        QTest::mouseClick(guide, Qt::LeftButton, Qt::NoModifier, onLink);
        QCOMPARE(games.count(), 2);
        // The plain text beside it is no link.
        QTest::mouseClick(guide, Qt::LeftButton, Qt::NoModifier,
                          QPoint((guide->width() - whole) / 2 + 4, onLink.y()));
        // The click 4 px into the text's left end, in the plain words, adds no request.
        QCOMPARE(games.count(), 2);
    }

    void bannerCornersLetPressesThrough()
    {
        Fixture f;
        f.frame->show();
        QWidget *banner = f.area->banner();
        banner->show();
        const QPoint origin = banner->pos();
        // 1299 and 82 are the last column and row of the 1300 by 83 banner; at these corner pixels
        // childAt must find something other than the banner.
        for (const QPoint &corner : {QPoint(0, 0), QPoint(1299, 0), QPoint(0, 82), QPoint(1299, 82)})
            QVERIFY2(!isWithin(f.frame->childAt(origin + corner), banner),
                     qPrintable(QString::number(corner.x())));
        // Points away from the extreme corners, such as the top edge's middle (650, 0) and the
        // left edge's (0, 41), stay the banner's.
        for (const QPoint &inside : {QPoint(7, 7), QPoint(650, 0), QPoint(0, 41)})
            QVERIFY(isWithin(f.frame->childAt(origin + inside), banner));
    }

    // Off screen the two frames must grab identically, so the area's kept effects have to
    // reproduce exactly what Qt's effects draw.
    void bannerLooksAsUnderQtsOwnEffects()
    {
        // The same landing twice over a colourful page, one banner under
        // Qt's own shadow, blur and opacity effects.
        Fixture ours;
        Fixture qts;
        for (Fixture *f : {&ours, &qts}) {
            auto *page = new QLabel(f->frame.get());
            page->setGeometry(f->frame->rect());
            page->setPixmap(stripes(f->frame->size()));
            // Lowered beneath the area's widgets, the page is what the banner's backdrop snapshot
            // captures.
            page->lower();
            // Hidden while the backdrop is snapshotted, so the capture holds the page rather than
            // the banner itself.
            f->area->banner()->hide();
            f->area->snapshotBannerBackground();
            f->area->banner()->show();
            // The segment along the top and bottom and across the left side.
            for (int i = 0; i < 20; ++i)
                f->area->bannerBorder()->advance();
        }
        QWidget *banner = qts.area->banner();
        // Qt's effects go onto the qts frame only, with the settings the area's own effects must
        // match.
        auto *shadow = new QGraphicsDropShadowEffect;
        shadow->setOffset(0, 12);
        shadow->setBlurRadius(40);
        shadow->setColor(QColor(0, 0, 0, 64));
        banner->setGraphicsEffect(shadow);
        auto *blur = new QGraphicsBlurEffect;
        blur->setBlurRadius(40);
        qts.area->bannerBackdrop()->setGraphicsEffect(blur);
        auto *faint = new QGraphicsOpacityEffect;
        faint->setOpacity(0.0006);
        banner->findChild<QWidget *>(QStringLiteral("ConnectionsLandingBannerFill"))
            ->setGraphicsEffect(faint);

        // A second grab paints over results already kept, and must still match Qt's effects, which
        // work everything out on each paint.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ours.frame->grab().toImage(), qts.frame->grab().toImage());
        // A new backdrop (the page beneath changed) is frosted and shadowed anew.
        for (Fixture *f : {&ours, &qts}) {
            f->frame->findChild<QLabel *>()->setPixmap(stripes(f->frame->size(), 90));
            f->area->banner()->hide();
            f->area->snapshotBannerBackground();
            f->area->banner()->show();
        }
        QCOMPARE(ours.frame->grab().toImage(), qts.frame->grab().toImage());

        // On screen, where the running outline repaints its strips alone
        // (and the children's effects draw inside the banner's): stopped
        // at one place, the two windows show the same.
        for (Fixture *f : {&ours, &qts}) {
            f->frame->show();
            QVERIFY(QTest::qWaitForWindowExposed(f->frame.get()));
        }
        // The timer runs the outline past 600 before both timers are stopped.
        QTRY_VERIFY_WITH_TIMEOUT(ours.area->bannerBorder()->position() > 600, kConditionWaitMs);
        AnimatedStrokeBorder *a = ours.area->bannerBorder();
        AnimatedStrokeBorder *b = qts.area->bannerBorder();
        for (AnimatedStrokeBorder *border : {a, b})
            const_cast<QTimer *>(border->timer())->stop();
        // Advances whichever outline is behind, a step at a time, until both sit at one position.
        while (a->position() != b->position())
            (a->position() < b->position() ? a : b)->advance();
        const auto onScreen = [](QWidget *window) {
            // Pending repaints are processed first, then the real screen is grabbed, showing what
            // the partial outline repaints left rather than a fresh full paint.
            QCoreApplication::processEvents();
            return window->screen()->grabWindow(window->winId()).toImage();
        };
        // The kept shadow was cast with the outline elsewhere, Qt's just
        // now: where the outline lets less through, a level or two apart.
        QVERIFY(PaintedWidgetTest::largestDifference(onScreen(ours.frame.get()), onScreen(qts.frame.get())) <=
                2);
    }

    void runningOutlineRedrawsNothingElseOfTheBanner()
    {
        Fixture f;
        f.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
        QWidget *banner = f.area->banner();
        f.area->snapshotBannerBackground();
        banner->show();
        // A null from either cast means the area set some other effect, which fails at once below.
        auto *blur = dynamic_cast<CachedBlurEffect *>(f.area->bannerBackdrop()->graphicsEffect());
        auto *shadow = qobject_cast<AnimatedShadowEffect *>(banner->graphicsEffect());
        QVERIFY(blur && shadow);
        AnimatedStrokeBorder *border = f.area->bannerBorder();
        // The first show works out the blur and shadow once each; the counts must stay at 1 while
        // the outline runs.
        QTRY_VERIFY_WITH_TIMEOUT(blur->blurCount() == 1 && shadow->shadowCount() == 1, kConditionWaitMs);

        PaintedWidgetTest::PaintCounter texts;
        PaintedWidgetTest::PaintCounter outline;
        for (const char *name : {"ConnectionsLandingBannerTitle", "ConnectionsLandingBannerSub",
                                 "ConnectionsLandingRocket", "ConnectionsLandingAddBtn"})
            banner->findChild<QWidget *>(QLatin1String(name))->installEventFilter(&texts);
        // A paint of the texts, rocket or button would mean the outline's movement repainted the
        // banner beneath it.
        border->installEventFilter(&outline);
        // The segment runs the banner's length, crossing both sides.
        const double start = border->position();
        // Either more than 1300, the banner's length, past the start, or below the start once the
        // position has wrapped round.
        QTRY_VERIFY_WITH_TIMEOUT(border->position() > start + 1300 || border->position() < start,
                                 kConditionWaitMs * 4);
        // Over ten outline paints prove it moved while the other counts stayed put.
        QVERIFY(outline.paints > 10);
        QCOMPARE(texts.paints, 0);
        QCOMPARE(blur->blurCount(), 1);
        QCOMPARE(shadow->shadowCount(), 1);
    }

    void backdropIsWhatLiesBeneath()
    {
        Fixture f;
        QWidget *banner = f.area->banner();
        // Something red under the banner's left half, blue under its right.
        auto *red = new QWidget(f.frame.get());
        red->setStyleSheet(QStringLiteral("background: #FF0000;"));
        // Red lies under the banner's left 650 px, blue under its right 650 px.
        red->setGeometry(banner->x(), banner->y(), 650, 83);
        auto *blue = new QWidget(f.frame.get());
        blue->setStyleSheet(QStringLiteral("background: #0000FF;"));
        blue->setGeometry(banner->x() + 650, banner->y(), 650, 83);
        f.frame->show();
        // Hidden so the snapshot holds the red and blue widgets, not the banner.
        banner->hide();
        f.area->snapshotBannerBackground();
        const QImage backdrop = f.area->bannerBackdrop()->pixmap().toImage();
        QCOMPARE(backdrop.size(), QSize(1300, 83));
        // x 100 lies in the red half and x 1200 in the blue, each within 8 levels per channel.
        QX_VERIFY_COLOUR(backdrop, 100, 40, QColor(Qt::red), 8);
        QX_VERIFY_COLOUR(backdrop, 1200, 40, QColor(Qt::blue), 8);

        // The landing with its effects paints without a painter complaint.
        banner->show();
        banner->raise();
        f.area->body()->show();
        // Rendered without the event loop; a painter warning here fails the test through init's
        // hook.
        PaintedWidgetTest::paint(*f.frame);
    }
};

// Creates the QApplication that initTestCase's qApp refers to, then runs every slot in order.
QTEST_MAIN(TestTitlesAndLanding)
#include "tst_titlesandlanding.moc"
