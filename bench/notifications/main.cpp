// Notification drop-down benchmark: a list of 20, 200 and 1,000 rows built as
// a reply builds them (NotifListView::addRow) in the client's open drop-down
// card, next to the baseline: a plain column of as many QLabels holding the
// same titles, in the same list of the same card. Each build is timed from
// its first row to the window painted with every widget polished and laid
// out; the heap it leaves (glibc's count of bytes in use) is divided by the
// rows. Rounds alternate the two lists so that both see the same load; the
// medians are printed with their ratios to the baseline.
//
//   quorlix_bench_notifications [rounds]      (default 7)

#include "bench/support/SampledCases.h"
#include "resources/BundledFonts.h"
#include "ui/mainwindow/NotificationBell.h"
#include "ui/pages/notifications/NotificationDropdown.h"
#include "ui/widgets/CardOverlay.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    malloc_trim(0);
}

NotificationEntry entry(int i, const QDateTime &now)
{
    NotificationEntry e;
    e.id = QStringLiteral("n-%1").arg(i);
    e.title = QStringLiteral("Ticket answered: #%1").arg(i);
    e.body = QStringLiteral("Your ticket about the relay in Frankfurt has an answer.");
    e.created = now.addSecs(-60 * (i % 500));
    e.unread = i % 3 != 0;
    return e;
}

// The client's drop-down: the bell's card, open over a 1440 x 810 window,
// with nothing fetched (no service).
struct Card
{
    QWidget window;
    QWidget *header = nullptr;
    std::unique_ptr<NotificationBell> bell;

    Card()
    {
        window.setFixedSize(1440, 810);
        header = new QWidget(&window);
        header->setGeometry(0, 0, 1440, 90);
        bell = std::make_unique<NotificationBell>(&window, header, nullptr, QStringLiteral("Vazirmatn"),
                                                  3600 * 1000, nullptr);
        bell->place(false);
        window.show();
        bell->overlay()->show();
        bell->overlay()->raise();
        QCoreApplication::processEvents();
    }
    NotifListView *list() const { return bell->list(NotificationService::Personal); }
    void finish()
    {
        // Every row polished and laid out, the visible ones painted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window.repaint();
    }
};

struct Sample
{
    double micros = 0;
    double bytesPerRow = 0;
};

Sample measure(int rows, const std::function<void(Card &, int)> &build)
{
    settle();
    auto card = std::make_unique<Card>();
    settle();
    const long long before = heapInUse();
    const auto t0 = Clock::now();
    build(*card, rows);
    card->finish();
    const auto t1 = Clock::now();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long long after = heapInUse();
    card.reset();
    settle();
    return Sample{std::chrono::duration<double, std::micro>(t1 - t0).count(), double(after - before) / rows};
}

// The baseline: plain labels with the rows' titles, in the same list.
void buildLabels(Card &card, int rows)
{
    QVBoxLayout *layout = card.list()->layout();
    QWidget *host = card.list()->host();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < rows; ++i)
        layout->insertWidget(layout->count() - 1, new QLabel(entry(i, now).title, host));
}

// The rows, added as a reply adds them.
void buildRows(Card &card, int rows)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    card.list()->setClock([now] { return now; });
    for (int i = 0; i < rows; ++i)
        card.list()->addRow(entry(i, now));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyBundledDefaultFont();
    QFile styleSheet(QStringLiteral(":/style.qss"));
    if (styleSheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    // Warm-up: fonts, style sheet and caches made once before anything counts.
    measure(20, buildLabels);
    measure(20, buildRows);

    std::printf("Notification drop-down rows (%d rounds, %u cores, QPA %s)\n\n", rounds,
                std::thread::hardware_concurrency(), qPrintable(QGuiApplication::platformName()));
    std::printf("| rows | labels: build | labels: heap/row | rows: build | rows: heap/row | build ratio | "
                "heap ratio |\n|---|---|---|---|---|---|---|\n");
    for (int rows : {20, 200, 1000}) {
        std::vector<double> labelTime, labelHeap, rowTime, rowHeap;
        for (int r = 0; r < rounds; ++r) {
            const Sample labels = measure(rows, buildLabels);
            const Sample built = measure(rows, buildRows);
            labelTime.push_back(labels.micros);
            labelHeap.push_back(labels.bytesPerRow);
            rowTime.push_back(built.micros);
            rowHeap.push_back(built.bytesPerRow);
        }
        const double lt = BenchCases::median(labelTime), lh = BenchCases::median(labelHeap);
        const double rt = BenchCases::median(rowTime), rh = BenchCases::median(rowHeap);
        std::printf("| %d | %.2f ms | %.1f KiB | %.2f ms | %.1f KiB | %.2f | %.2f |\n", rows, lt / 1000,
                    lh / 1024, rt / 1000, rh / 1024, rt / lt, rh / lh);
    }
    return 0;
}
