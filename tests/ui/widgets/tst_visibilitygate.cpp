// The visibility gate, and the animated widgets that follow it: a timer or
// an animation that only draws runs while its widget can be seen, waits
// while the widget, an ancestor or the window is hidden or the window is
// minimised, and goes on from where it stopped once seen again.

#include "PaintedWidgetTest.h"
#include "support/WaitLimits.h"
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/Gauges.h"
#include "ui/widgets/VisibilityGate.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>

namespace {

// One of the animated widgets, made in `parent`, with its timer and a
// reading of where its animation stands.
struct Animated
{
    QWidget *widget = nullptr;
    const QTimer *timer = nullptr;
    std::function<double()> phase;
};

Animated makeAnimated(const QString &kind, QWidget *parent)
{
    if (kind == QLatin1String("stroke border")) {
        auto *border = new AnimatedStrokeBorder(parent);
        border->resize(400, 60);
        return {border, border->timer(), [border] { return border->position(); }};
    }
    if (kind == QLatin1String("console spinner")) {
        auto *spinner = new ConsoleSpinner(parent);
        return {spinner, &spinner->timer(), [spinner] { return spinner->angle(); }};
    }
    auto *ring = new CircularProgressWidget(parent);
    return {ring, ring->timer(), [ring] { return ring->rotation(); }};
}

// A window with a panel between it and the widget, as a page is.
struct Stage
{
    QWidget window;
    QWidget *panel = nullptr;

    Stage()
    {
        window.resize(600, 400);
        panel = new QWidget(&window);
        panel->setGeometry(window.rect());
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

} // namespace

class TestVisibilityGate : public QObject
{
    Q_OBJECT

private slots:
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void animatedWidgetsTickOnlyWhileSeen_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("landing banner's stroke border") << QStringLiteral("stroke border");
        QTest::newRow("console spinner") << QStringLiteral("console spinner");
        QTest::newRow("sweep's progress ring") << QStringLiteral("progress ring");
    }
    void animatedWidgetsTickOnlyWhileSeen()
    {
        QFETCH(QString, kind);
        Stage stage;
        const Animated animated = makeAnimated(kind, stage.panel);
        QCOMPARE(animated.timer->interval(), 16);

        // Built, not yet shown: no ticks.
        QVERIFY(!animated.timer->isActive());
        const double atRest = animated.phase();
        QTest::qWait(50);
        QCOMPARE(animated.phase(), atRest);

        QVERIFY(stage.show());
        QTRY_VERIFY_WITH_TIMEOUT(animated.timer->isActive(), kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(animated.phase() != atRest, kConditionWaitMs);

        // Every way out of sight stops it where it is, and every way back
        // lets it go on.
        const QList<QPair<const char *, std::function<void(bool)>>> ways = {
            {"the widget hidden", [&](bool out) { animated.widget->setVisible(!out); }},
            {"its page hidden", [&](bool out) { stage.panel->setVisible(!out); }},
            {"the window minimised",
             [&](bool out) {
                 if (out)
                     stage.window.showMinimized();
                 else
                     stage.window.showNormal();
             }},
            {"the window hidden", [&](bool out) { stage.window.setVisible(!out); }},
        };
        for (const auto &way : ways) {
            way.second(true);
            QVERIFY2(!animated.timer->isActive(), way.first);
            const double stopped = animated.phase();
            QTest::qWait(50);
            QVERIFY2(animated.phase() == stopped, way.first);
            way.second(false);
            QTRY_VERIFY2_WITH_TIMEOUT(animated.timer->isActive(), way.first, kConditionWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(animated.phase() != stopped, way.first, kConditionWaitMs);
        }
    }

    void gateTellsEachChangeOnce()
    {
        Stage stage;
        auto *widget = new QWidget(stage.panel);
        auto *gate = new VisibilityGate(widget);
        QSignalSpy changes(gate, &VisibilityGate::seenChanged);
        QVERIFY(!gate->isSeen());

        QVERIFY(stage.show());
        QTRY_VERIFY_WITH_TIMEOUT(gate->isSeen(), kConditionWaitMs);
        QCOMPARE(changes.count(), 1);
        // Hiding an ancestor and then the widget itself is one change out of
        // sight; showing the ancestor again while the widget stays hidden is none.
        stage.panel->hide();
        widget->hide();
        stage.panel->show();
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.last().first().toBool(), false);
        widget->show();
        QCOMPARE(changes.count(), 3);
        QVERIFY(gate->isSeen());
    }

    void animationPausesOutOfSightAndResumesWhereItWas()
    {
        Stage stage;
        auto *widget = new QWidget(stage.panel);
        auto *gate = new VisibilityGate(widget);
        QVariantAnimation animation;
        animation.setStartValue(0.0);
        animation.setEndValue(1.0);
        animation.setDuration(100000);
        gate->pauseWhileUnseen(&animation);

        // Started while nobody can see it: it waits at once.
        animation.start();
        QCOMPARE(animation.state(), QAbstractAnimation::Paused);
        QVERIFY(stage.show());
        QTRY_COMPARE_WITH_TIMEOUT(animation.state(), QAbstractAnimation::Running, kConditionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(animation.currentTime() > 0, kConditionWaitMs);

        stage.panel->hide();
        QCOMPARE(animation.state(), QAbstractAnimation::Paused);
        const int pausedAt = animation.currentTime();
        QTest::qWait(50);
        QCOMPARE(animation.currentTime(), pausedAt);
        stage.panel->show();
        QCOMPARE(animation.state(), QAbstractAnimation::Running);
        // On from where it was, not from the start.
        QVERIFY(animation.currentTime() >= pausedAt);

        // One its owner paused or stopped stays so when the widget comes back.
        animation.pause();
        stage.panel->hide();
        stage.panel->show();
        QCOMPARE(animation.state(), QAbstractAnimation::Paused);
        animation.stop();
        stage.panel->hide();
        stage.panel->show();
        QCOMPARE(animation.state(), QAbstractAnimation::Stopped);
    }
};

QTEST_MAIN(TestVisibilityGate)
#include "tst_visibilitygate.moc"
