// A widget shown as another style sheet would show it looks exactly like a
// widget given that style sheet, and each sheet is parsed only once however
// often it comes back.

#include "PaintedWidgetTest.h"
#include "ui/widgets/RestyledWidget.h"

#include <QPaintEvent>
#include <QTest>

namespace {

QString pulseLook(int fill, int border)
{
    return QStringLiteral(
               "QWidget#ConnOuterCircle {  background-color: rgba(250, 130, 7, %1);  border-radius: "
               "60px;  border: 1px solid rgba(250, 130, 7, %2);}")
        .arg(fill)
        .arg(border);
}

const QString kIdle = QStringLiteral(
    "QWidget#ConnOuterCircle {  background: transparent;  border-radius: 60px;  border: 1px solid #414245;}");

// A card like the connection page's left panel with the ring on it: `ring`
// is either a plain widget with a style sheet or a RestyledWidget.
struct Panel
{
    QWidget panel;

    explicit Panel(QWidget *ring)
    {
        panel.setObjectName(QStringLiteral("QuorlixConnLeft"));
        panel.setAttribute(Qt::WA_StyledBackground);
        panel.setStyleSheet(QStringLiteral("QWidget#QuorlixConnLeft { background-color: #111317; "
                                           "border-radius: 20px; border: 1px solid #414245; }"));
        panel.resize(419, 300);
        ring->setParent(&panel);
        ring->setObjectName(QStringLiteral("ConnOuterCircle"));
        ring->setGeometry(149, 66, 120, 120);
    }
    QImage grab() { return panel.grab().toImage(); }
};

QWidget *styled(const QString &sheet)
{
    auto *w = new QWidget;
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(sheet);
    return w;
}

} // namespace

using PaintedWidgetTest::PaintCounter;

class TestRestyledWidget : public QObject
{
    Q_OBJECT

private slots:
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void looksExactlyAsTheSheetWould_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("asOwnSheet");
        QTest::newRow("pulse at its start") << pulseLook(61, 122) << false;
        QTest::newRow("pulse half way") << pulseLook(80, 161) << false;
        QTest::newRow("pulse at its end") << pulseLook(100, 200) << false;
        QTest::newRow("the idle ring") << kIdle << false;
        QTest::newRow("its own sheet, idle") << kIdle << true;
        QTest::newRow("its own sheet, a pulse look") << pulseLook(70, 140) << true;
    }
    void looksExactlyAsTheSheetWould()
    {
        QFETCH(QString, sheet);
        QFETCH(bool, asOwnSheet);
        Panel expected(styled(sheet));
        auto *ring = new RestyledWidget;
        Panel actual(ring);
        if (asOwnSheet) {
            ring->setStyleSheet(sheet);
        } else {
            // Whatever its own sheet says, the shown one is drawn alone.
            ring->setStyleSheet(pulseLook(100, 200));
            ring->showSheet(sheet);
        }
        QCOMPARE(actual.grab(), expected.grab());
    }

    void eachSheetIsParsedOnceAndAShownOneRepaintsNothing()
    {
        auto *ring = new RestyledWidget;
        Panel panel(ring);
        ring->setStyleSheet(kIdle);
        panel.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel.panel));
        PaintCounter counter;
        ring->installEventFilter(&counter);

        // A pulse's cycle, twice: the same looks come back.
        const QList<QPair<int, int>> cycle = {{61, 122}, {70, 140}, {85, 170}, {100, 200}};
        for (int round = 0; round < 2; ++round) {
            for (const auto &look : cycle) {
                ring->showSheet(pulseLook(look.first, look.second));
                ring->repaint();
            }
        }
        QCOMPARE(ring->standInCount(), 4);
        QCOMPARE(counter.paints, 8);

        // Shown again as it is: no repaint is asked for.
        ring->showSheet(pulseLook(100, 200));
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 8);

        // Its own sheet again: no stand-in is needed, and it looks as before.
        ring->showSheet(QString());
        QCOMPARE(ring->shownSheet(), QString());
        Panel expected(styled(kIdle));
        QCOMPARE(panel.grab(), expected.grab());
    }

    // On a plain area, each look is kept as a picture over its colour and
    // its stand-in let go; what shows is still what the sheet draws there.
    void onAPlainAreaLooksAreKeptAsPictures()
    {
        auto *ring = new RestyledWidget;
        Panel panel(ring);
        ring->setPlainUnderlay(QColor(0x11, 0x13, 0x17));
        QVERIFY(ring->testAttribute(Qt::WA_OpaquePaintEvent));
        const QList<QPair<int, int>> cycle = {{61, 122}, {80, 161}, {100, 200}};
        for (int round = 0; round < 2; ++round) {
            for (const auto &look : cycle) {
                ring->showSheet(pulseLook(look.first, look.second));
                Panel expected(styled(pulseLook(look.first, look.second)));
                QCOMPARE(panel.grab(), expected.grab());
            }
        }
        QCOMPARE(ring->keptLooks(), 3);
        QCOMPARE(ring->standInCount(), 0);
        // Back to its own sheet: the pictures go.
        ring->showSheet(QString());
        QCOMPARE(ring->keptLooks(), 0);
    }

    void standInsStayWithinTheirBound()
    {
        auto *ring = new RestyledWidget;
        Panel panel(ring);
        for (int i = 0; i <= RestyledWidget::kMostStandIns; ++i) {
            ring->showSheet(pulseLook(i % 256, i / 256));
            ring->grab(); // drawn, so its stand-in is made
        }
        QVERIFY(ring->standInCount() <= RestyledWidget::kMostStandIns);
        Panel expected(
            styled(pulseLook(RestyledWidget::kMostStandIns % 256, RestyledWidget::kMostStandIns / 256)));
        QCOMPARE(panel.grab(), expected.grab());
    }
};

QTEST_MAIN(TestRestyledWidget)
#include "tst_restyledwidget.moc"
