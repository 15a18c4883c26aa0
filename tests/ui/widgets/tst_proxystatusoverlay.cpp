#include "PaintedWidgetTest.h"
#include "support/MachineStall.h"
#include "support/WaitLimits.h"
#include "ui/widgets/HoverPartner.h"
#include "ui/widgets/ProxyStatusOverlay.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The busy overlay over a plain host window, as the main window uses it.
class TestProxyStatusOverlay : public QObject
{
    Q_OBJECT

private:
    // A fade this short lets the tests see fades end without waiting long.
    static constexpr int kFadeMs = 15;

    struct Host
    {
        QWidget window;
        ProxyStatusOverlay *overlay = nullptr;
        explicit Host(const QSize &size = QSize(400, 300))
        {
            window.resize(size);
            auto *label = new QLabel(QStringLiteral("beneath"), &window);
            label->move(10, 10);
            overlay = new ProxyStatusOverlay(&window, kFadeMs);
            overlay->setGeometry(window.rect());
            overlay->hide();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
    };

private slots:
    void init() { PaintedWidgetTest::failOnPainterWarnings(); }

    void titleIsDrawn_data()
    {
        QTest::addColumn<bool>("progress");
        QTest::newRow("message") << false;
        QTest::newRow("progress at 50 %") << true;
    }
    void titleIsDrawn()
    {
        // What the user sees once the fade-in is over: the title's white text
        // over the dimmed backdrop, not only a title that was set.
        QFETCH(bool, progress);
        Host host;
        if (progress)
            host.overlay->showProgress(QStringLiteral("Stopping Proxy"), 50, 5242880, 10485760);
        else
            host.overlay->showMessage(QStringLiteral("Stopping Proxy"));
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isFadingIn(), kConditionWaitMs);
        const QImage shot = host.window.grab().toImage();
        const auto *title = host.overlay->findChild<QLabel *>(QStringLiteral("ProxyStatusTitle"));
        QVERIFY(title);
        const QRect area = title->geometry().translated(host.overlay->pos());
        int white = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
            }
        }
        // "Stopping Proxy" at 20 px covers a few hundred pixels.
        QVERIFY2(white > 100, qPrintable(QStringLiteral("%1 white pixels").arg(white)));
    }

    void subtitle_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half of ten megabytes")
            << 50 << qint64(5242880) << qint64(10485760) << QStringLiteral("50% - 5.0 MB / 10.0 MB");
        QTest::newRow("no total shows only the percent")
            << 50 << qint64(5242880) << qint64(0) << QStringLiteral("50%");
        QTest::newRow("negative total") << 7 << qint64(10) << qint64(-1) << QStringLiteral("7%");
        // Whole-megabyte division would print 1.0 here.
        QTest::newRow("fractions are kept")
            << 3 << qint64(1572864) << qint64(52428800) << QStringLiteral("3% - 1.5 MB / 50.0 MB");
        QTest::newRow("beyond 2 GiB") << 99 << qint64(5368709120) << qint64(5421137920)
                                      << QStringLiteral("99% - 5120.0 MB / 5170.0 MB");
    }
    void subtitle()
    {
        QFETCH(int, percent);
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, expected);
        QCOMPARE(ProxyStatusOverlay::progressSubtitle(percent, received, total), expected);

        Host host;
        host.overlay->showProgress(QStringLiteral("Downloading update..."), percent, received, total);
        QVERIFY(host.overlay->isVisible());
        QVERIFY(host.overlay->isSubtitleShown());
        QCOMPARE(host.overlay->subtitleText(), expected);
        QCOMPARE(host.overlay->titleText(), QStringLiteral("Downloading update..."));
        QVERIFY(host.overlay->isProgressMode());
    }

    // Sharp text beneath never shows through the frosting, up to the last
    // row and column: over hard black and white stripes the edge bands
    // look as blurred as the middle does.
    void frostingCoversTheEdges_data()
    {
        QTest::addColumn<Qt::Orientation>("stripes");
        QTest::newRow("rows") << Qt::Horizontal;
        QTest::newRow("columns") << Qt::Vertical;
    }
    void frostingCoversTheEdges()
    {
        QFETCH(Qt::Orientation, stripes);
        Host host;
        QImage pattern(host.window.size(), QImage::Format_RGB32);
        for (int y = 0; y < pattern.height(); ++y) {
            for (int x = 0; x < pattern.width(); ++x) {
                const int along = stripes == Qt::Horizontal ? y : x;
                pattern.setPixel(x, y, (along / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        }
        auto *beneath = new QLabel(&host.window);
        beneath->setPixmap(QPixmap::fromImage(pattern));
        beneath->setGeometry(host.window.rect());
        beneath->show();
        host.overlay->raise();
        host.overlay->showMessage(QStringLiteral("Closing Quorlyx"));
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isFadingIn(), kConditionWaitMs);

        const QImage frosted = host.overlay->blurredBackdrop().toImage();
        QCOMPARE(frosted.size(), host.window.size());
        const QImage shot = host.window.grab().toImage();
        const int w = shot.width();
        const int h = shot.height();
        // The largest step in grey between neighbours across the stripes,
        // over the edge bands (30 pixels deep) and over two bands of the
        // middle clear of the spinner and the title.
        struct Step
        {
            int grey = 0;
            QPoint at;
        } edge, middle;
        int seeThrough = 0; // frosted pixels the sharp window shows through
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inEdge = x < 30 || y < 30 || x >= w - 30 || y >= h - 30;
                const bool inMiddle = !inEdge && (y < 60 || y >= h - 60);
                if (!inEdge && !inMiddle)
                    continue;
                seeThrough += qAlpha(frosted.pixel(x, y)) < 255;
                const int nx = stripes == Qt::Vertical ? x + 1 : x;
                const int ny = stripes == Qt::Horizontal ? y + 1 : y;
                if (nx >= w || ny >= h)
                    continue;
                Step &step = inEdge ? edge : middle;
                const int grey = std::abs(qGray(shot.pixel(x, y)) - qGray(shot.pixel(nx, ny)));
                if (grey > step.grey)
                    step = {grey, QPoint(x, y)};
            }
        }
        // Sharp stripes under the dimming differ by about a hundred grey levels.
        QVERIFY2(edge.grey <= middle.grey + 4,
                 qPrintable(QStringLiteral("stripes show at %1,%2 (%3 grey levels apart, %4 in the middle)")
                                .arg(edge.at.x())
                                .arg(edge.at.y())
                                .arg(edge.grey)
                                .arg(middle.grey)));
        QCOMPARE(seeThrough, 0);
    }

    // The overlay comes up at a press (Disconnect, closing the window) and
    // when the service refuses this version, over the whole window: its
    // frosted snapshot and first frames are no pause the user notices.
    void comingUpIsNoPause()
    {
        const QSize size(1440, 810); // the window's
        Host host(size);
        // Once before, unmeasured, as in a window that has run a while: the
        // first paint of a new window and a process's first large pictures
        // are no part of the overlay's own work.
        host.overlay->showMessage(QStringLiteral("Stopping Proxy"));
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isFadingIn(), kConditionWaitMs);
        host.overlay->fadeOut();
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isVisible(), kConditionWaitMs);
        // A message takes a new snapshot each time. Frosting the whole
        // snapshot held the loop for 150-230 ms on a quiet machine and
        // 600-830 ms beside busy loops; the smaller one takes 10-110 ms of
        // processor time, the most while other tests run beside it.
        MachineStall::EventLoopGaps meter(250);
        host.overlay->showMessage(QStringLiteral("Version Blocked"));
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isFadingIn(), kConditionWaitMs);
        const MachineStall::Verdict stop = meter.worst();
        QVERIFY2(stop.ok(), qPrintable(stop.message()));
        QCOMPARE(host.overlay->blurredBackdrop().size(), size);
    }

    void repeatedProgressKeepsSnapshotButMessageTakesNewOne()
    {
        Host host;
        host.overlay->showProgress(QStringLiteral("Downloading"), 1, 1, 100);
        const qint64 first = host.overlay->blurredBackdrop().cacheKey();
        QVERIFY(!host.overlay->blurredBackdrop().isNull());
        host.overlay->showProgress(QStringLiteral("Downloading"), 40, 40, 100);
        host.overlay->showProgress(QStringLiteral("Downloading"), 80, 80, 100);
        QCOMPARE(host.overlay->blurredBackdrop().cacheKey(), first);
        QCOMPARE(host.overlay->percent(), 80);

        host.overlay->showMessage(QStringLiteral("Installing update..."));
        QVERIFY(host.overlay->blurredBackdrop().cacheKey() != first);
        QVERIFY(!host.overlay->isSubtitleShown());
        QVERIFY(!host.overlay->isProgressMode());
    }

    void fadeOutEmitsFinishedOnceAndHides()
    {
        Host host;
        QSignalSpy finished(host.overlay, &ProxyStatusOverlay::finished);
        host.overlay->showMessage(QStringLiteral("Closing Quorlyx"));
        host.overlay->fadeOut();
        host.overlay->fadeOut(); // a second request while fading changes nothing
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isVisible(), kConditionWaitMs);
        QCOMPARE(finished.count(), 1);
        QTest::qWait(3 * kFadeMs);
        QCOMPARE(finished.count(), 1);
    }

    void showDuringFadeOutStaysVisible()
    {
        Host host;
        QSignalSpy finished(host.overlay, &ProxyStatusOverlay::finished);
        host.overlay->showMessage(QStringLiteral("Installing update..."));
        host.overlay->fadeOut();
        QVERIFY(host.overlay->isFadingOut());
        host.overlay->showMessage(QStringLiteral("Closing Quorlyx"));
        QVERIFY(!host.overlay->isFadingOut());
        QTest::qWait(3 * kFadeMs);
        QVERIFY(host.overlay->isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(host.overlay->titleText(), QStringLiteral("Closing Quorlyx"));

        // A progress tick during a fade-out brings the overlay back as well.
        host.overlay->fadeOut();
        host.overlay->showProgress(QStringLiteral("Downloading"), 10, 1, 10);
        QTest::qWait(3 * kFadeMs);
        QVERIFY(host.overlay->isVisible());
        QCOMPARE(finished.count(), 0);
    }

    void fadeOutDuringFadeInStillFinishes()
    {
        Host host;
        QSignalSpy finished(host.overlay, &ProxyStatusOverlay::finished);
        host.overlay->showMessage(QStringLiteral("Application Closing..."));
        host.overlay->fadeOut(); // the fade-in has only just begun
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kConditionWaitMs);
        QVERIFY(!host.overlay->isVisible());
    }

    void repaintTimerRunsOnlyWhileVisible()
    {
        Host host;
        QVERIFY(!host.overlay->isRepaintTimerActive());
        host.overlay->showMessage(QStringLiteral("Closing Quorlyx"));
        QVERIFY(host.overlay->isRepaintTimerActive());
        host.overlay->fadeOut();
        QTRY_VERIFY_WITH_TIMEOUT(!host.overlay->isVisible(), kConditionWaitMs);
        QVERIFY(!host.overlay->isRepaintTimerActive());
    }

    void clicksDoNotReachWidgetsBeneath()
    {
        Host host;
        auto *button = new QPushButton(QStringLiteral("beneath"), &host.window);
        button->setGeometry(100, 100, 80, 30);
        button->show();
        host.overlay->showMessage(QStringLiteral("Closing Quorlyx"));
        host.overlay->raise();
        QSignalSpy clicked(button, &QPushButton::clicked);
        QWidget *target = host.window.childAt(QPoint(140, 115));
        QVERIFY(target);
        QVERIFY(target == host.overlay || host.overlay->isAncestorOf(target));
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&host.window, QPoint(140, 115)));
        QCOMPARE(clicked.count(), 0);
    }

    void withoutParentPaintsWithoutSnapshot()
    {
        ProxyStatusOverlay overlay;
        overlay.resize(200, 200);
        overlay.captureBlurredBackground();
        QVERIFY(overlay.blurredBackdrop().isNull());
        overlay.showProgress(QStringLiteral("x"), 100, 1, 1);
        const QImage image = overlay.grab().toImage();
        QVERIFY(!image.isNull());
    }

    void hoverPartnerIsGuarded()
    {
        QWidget hit;
        auto *partner = new QWidget;
        HoverPartner::set(&hit, HoverPartner::kGamesFavOverlay, partner);
        QCOMPARE(HoverPartner::get(&hit, HoverPartner::kGamesFavOverlay), partner);
        delete partner;
        QCOMPARE(HoverPartner::get(&hit, HoverPartner::kGamesFavOverlay), nullptr);
        // A raw number stored by mistake is never taken as an address.
        hit.setProperty(HoverPartner::kHomeFavClose, QVariant::fromValue<quint64>(0xdeadbeef));
        QCOMPARE(HoverPartner::get(&hit, HoverPartner::kHomeFavClose), nullptr);
        QCOMPARE(HoverPartner::get(&hit, "noSuchProperty"), nullptr);
    }
};

QTEST_MAIN(TestProxyStatusOverlay)
#include "tst_proxystatusoverlay.moc"
