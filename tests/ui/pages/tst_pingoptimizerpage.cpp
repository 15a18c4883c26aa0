// The sweep page: it draws a sweep's progress, lights its region dots,
// forwards the end, and its header band drives the window under it.

#include "connection/PingSweep.h"
#include "services/ServiceClient.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/faketools/FakeRunner.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/widgets/Gauges.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

// The event is built by hand and delivered synchronously with sendEvent, so a move can carry a
// held button. The button is NoButton for a move and LeftButton for a press or release, and
// buttons gives the buttons held after the event. The global position comes from mapToGlobal, so
// code that drags from global points sees figures that match.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestPingOptimizerPage : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSupport::failOnPainterWarnings(); }

    void showingRunsAnAnalysisToItsEnd()
    {
        // A local fake service lists one server at 127.0.0.1. The fake runner answers each tool
        // command with exit code 0 and Linux ping output for that address.
        FakeService service;
        QVERIFY(service.listen());
        service.setServers(QJsonArray{QJsonObject{{"id", "a"}, {"ip_address", "127.0.0.1"}, {"name", "A"}}});
        QTemporaryDir dir;
        FakeRunner runner([](const SystemTools::ToolCommand &c) {
            return FakeRunner::reply(FakeRunner::exited(c, 0, FakeRunner::linuxPingText("127.0.0.1", {"8"})),
                                     1);
        });
        ServiceClient client(ServiceConfig(service.origin(), service.origin(), service.origin()),
                             [] { return ServiceApi::Credentials{}; });
        // Millisecond intervals let the whole sweep, its end delay and the region dots finish well
        // within kConditionWaitMs.
        PingSweepIntervals intervals;
        intervals.fallbackMs = 100;
        intervals.tickMs = 2;
        intervals.finishDelayMs = 10;
        intervals.regionDotMs = 2;
        PingSweep sweep(&client, &runner, dir.filePath("server_pings.json"), intervals);

        QWidget window;
        window.resize(1000, 700);
        auto *page = new PingOptimizerPage(&window, &sweep);
        page->setGeometry(window.rect());
        // The page is hidden before the window shows and shown afterwards, so the analysis is
        // started by page->show() itself.
        page->hide();
        window.show();
        QSignalSpy finished(page, &PingOptimizerPage::finished);
        page->show();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kConditionWaitMs);
        // At the end the fill spans its parent's full width.
        QCOMPARE(page->progressFill()->width(), page->progressFill()->parentWidget()->width());
        // Region dots light one at a time, every regionDotMs, after the sweep ends, so the test
        // waits for Oceania before checking every region.
        QTRY_VERIFY_WITH_TIMEOUT(page->regionDot("Oceania")->styleSheet().contains("#f57711"),
                                 kConditionWaitMs);
        for (const QString &region : PingOptimizerPage::regions())
            QVERIFY(page->regionDot(region)->styleSheet().contains("#f57711"));

        // A new analysis starts from dark dots and an empty bar.
        page->startAnalysis();
        // startAnalysis resets synchronously: the bar is empty and the dots are dark before any
        // tick runs.
        QCOMPARE(page->progressFill()->width(), 0);
        QVERIFY(!page->regionDot("North America")->styleSheet().contains("#f57711"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kConditionWaitMs);
    }

    // The window coming back from the task bar re-shows the page: no new analysis.
    void restoredWindowStartsNothing()
    {
        // A sweep with no client, runner or file; only its started signal is watched.
        PingSweep sweep(nullptr, nullptr, QString());
        QSignalSpy started(&sweep, &PingSweep::started);
        QWidget window;
        window.resize(800, 600);
        auto *page = new PingOptimizerPage(&window, &sweep);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Showing the window starts exactly one sweep.
        QCOMPARE(started.size(), 1);
        window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(window.windowState() & Qt::WindowMinimized, kConditionWaitMs);
        window.showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!(window.windowState() & Qt::WindowMinimized), kConditionWaitMs);
        QVERIFY(page->isVisible());
        // Queued events from the restore are flushed before the count, so a late start would still
        // be seen.
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 1);
    }

    // Without a sweep the page has nothing to run, yet it still emits finished.
    void withoutSweepFinishesAtOnce()
    {
        QWidget window;
        auto *page = new PingOptimizerPage(&window);
        QSignalSpy finished(page, &PingOptimizerPage::finished);
        page->startAnalysis();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kConditionWaitMs);
    }

    // Only a press in the header band (y up to 60) drags the window.
    void dragByHeaderBand_data()
    {
        // The band ends at y 60 inclusive, so 60 drags and 61 does not.
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("moves");
        QTest::newRow("header band") << 60 << true;
        QTest::newRow("below it") << 61 << false;
    }
    void dragByHeaderBand()
    {
        QFETCH(int, y);
        QFETCH(bool, moves);
        QWidget window;
        window.resize(800, 600);
        window.move(100, 100);
        auto *page = new PingOptimizerPage(&window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint start = window.frameGeometry().topLeft();
        // Press, move by (40, 25) and release: inside the band the window frame moves by the same
        // offset, below it the window stays put.
        sendMouse(page, QEvent::MouseButtonPress, QPoint(300, y), Qt::LeftButton);
        sendMouse(page, QEvent::MouseMove, QPoint(340, y + 25), Qt::LeftButton);
        sendMouse(page, QEvent::MouseButtonRelease, QPoint(340, y + 25), Qt::NoButton);
        QCOMPARE(window.frameGeometry().topLeft(), moves ? start + QPoint(40, 25) : start);
    }

    void headerButtonsActOnTheWindow()
    {
        QWidget window;
        window.resize(800, 600);
        auto *page = new PingOptimizerPage(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The minimize button shares the object name windowControlBtn, which styling can select.
        QCOMPARE(page->minimizeButton()->objectName(), QStringLiteral("windowControlBtn"));
        page->minimizeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.windowState() & Qt::WindowMinimized, kConditionWaitMs);
        window.showNormal();
        page->closeButton()->click();
        // The close button hides the window without waiting.
        QVERIFY(!window.isVisible());
    }
};

// QTEST_MAIN runs the slots; the moc include is needed for the Q_OBJECT class defined in this
// file.
QTEST_MAIN(TestPingOptimizerPage)
#include "tst_pingoptimizerpage.moc"
