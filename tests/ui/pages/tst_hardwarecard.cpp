// The hardware card: what each reading shows (and what a missing or wild one
// leaves alone), its placement left to right and mirrored, its texts in both
// languages and its refresh timer.

#include "ClickReceivers.h"
#include "support/FakeSystemInfo.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "ui/pages/home/HardwareCard.h"
#include "ui/widgets/Gauges.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// 2^30 bytes, so 8 * kGiB is 8589934592 bytes. The rows below build memory totals from it, which
// the card shows as figures such as "8.0" and "16".
constexpr quint64 kGiB = quint64(1) << 30;

// Owns a 641 x 382 parent widget, the FakeSystemInfo the card reads, and the card itself. Members
// are destroyed in reverse order, so the card goes first, while the widget and readings it points
// at still exist.
struct Rig
{
    // Readings first: the card reads them while it is being built.
    explicit Rig(const std::function<void(FakeSystemInfo &)> &readings = {})
    {
        if (readings)
            readings(fake);
        // The placement expectations depend on this size. For example, the Persian title must end
        // 20 px inside the 641 px width.
        card.resize(641, 382);
        // The fourth argument is the refresh interval in milliseconds; timerRefreshesTheCard
        // passes 5 and reads it back from timer(). The card is made in the body rather than in an
        // initialiser, so the readings set just above are already in place.
        area = std::make_unique<HardwareCard>(&card, QStringLiteral("Vazirmatn"), &fake, 500, nullptr);
    }
    FakeSystemInfo fake;
    QWidget card;
    // Declared last so it is destroyed first, before the widget it sits on and the readings it
    // holds a pointer to.
    std::unique_ptr<HardwareCard> area;
};

// Takes total, used, available and percent in reading order. It places them in MemoryInfo's field
// order: total, available, used, usedPercent. Call sites therefore never pass used and available
// the wrong way round.
SystemInfo::MemoryInfo memory(std::uint64_t total, std::uint64_t used, std::uint64_t available,
                              int usedPercent)
{
    return SystemInfo::MemoryInfo{total, available, used, usedPercent};
}

} // namespace

class TestHardwareCard : public QObject
{
    Q_OBJECT
private slots:
    // Qt runs init before every test function, so each one starts with failOnPainterWarnings from
    // TestSupport in effect.
    void init() { TestSupport::failOnPainterWarnings(); }

    void readingsShown_data();
    void readingsShown();
    void persianAmountsKeepLatinDigits();
    void placement_data();
    void placement();
    void persianThenEnglishRestoresPlaces();
    void hookTextsFollowTheLanguage();
    void timerRefreshesTheCard();
    void missingCardOrBadgeIsHarmless();
    void allButtonHasNoHandler();
    void linesAreDrawnOnTheirReadingSide();
};

// In the inputs, -1 means a reading that did not answer. The expected columns cover the gauge
// values, the figure texts, the clock and temperature lines, the three badge texts and the two
// memory amounts.
void TestHardwareCard::readingsShown_data()
{
    QTest::addColumn<int>("cpu");
    QTest::addColumn<int>("mhz");
    QTest::addColumn<int>("gpu");
    QTest::addColumn<int>("celsius");
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("used");
    QTest::addColumn<int>("usedPercent");
    // Expected: gauges, their figures, the two upper lines, badges, amounts.
    // A gauge without a figure read draws no ring (0).
    QTest::addColumn<int>("cpuGauge");
    QTest::addColumn<QString>("cpuFigure");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<int>("gpuGauge");
    QTest::addColumn<QString>("gpuFigure");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QStringList>("badges");
    QTest::addColumn<QStringList>("amounts");

    // The badge texts the card keeps while no memory total has been read, as every row with total
    // 0 expects.
    const QStringList design{"48%", "52%", "32"};
    const QStringList noAmounts{"--", "--"};
    // Every reading is missing, so both gauges stay at 0, the figures and clock stay empty, the
    // temperature reads "--" and the badges keep their built-in texts.
    QTest::newRow("nothing answers") << -1 << 0 << -1 << -1 << quint64(0) << quint64(0) << 0 << 0
                                     << QString("") << QString("") << 0 << QString("") << QString("--")
                                     << design << noAmounts;
    QTest::newRow("cpu 37, clock 2400")
        << 37 << 2400 << -1 << -1 << quint64(0) << quint64(0) << 0 << 37 << QString("37%")
        << QString("2400 MHz") << 0 << QString("") << QString("--") << design << noAmounts;
    // Loads of 250 leave the gauges at 0 and the figures empty, and -5 MHz gives no clock line. A
    // temperature of 0 is also treated as no reading, so the line stays "--".
    QTest::newRow("loads beyond 100 are ignored")
        << 250 << -5 << 250 << 0 << quint64(0) << quint64(0) << 0 << 0 << QString("") << QString("") << 0
        << QString("") << QString("--") << design << noAmounts;
    // A CPU load of 0 still writes "0%" while its gauge stays 0. A GPU load of 0 is shown as 1 on
    // both the gauge and the figure.
    QTest::newRow("idle gpu shows 1, 61 C")
        << 0 << 0 << 0 << 61 << quint64(0) << quint64(0) << 0 << 0 << QString("0%") << QString("") << 1
        << QString("1%") << QString("61 C") << design << noAmounts;
    // Used equals total, so available is 0. The badges read 100% in use and 0% available, the
    // total badge reads "8.0", and the amounts are "8.0 gb" and "0.0 gb".
    QTest::newRow("8 GiB fully used") << -1 << 0 << 100 << -1 << 8 * kGiB << 8 * kGiB << 100 << 0
                                      << QString("") << QString("") << 100 << QString("100%") << QString("--")
                                      << QStringList{"100%", "0%", "8.0"} << QStringList{"8.0 gb", "0.0 gb"};
    // 31% in use leaves 69% available. Five GiB used out of 16 leaves 11 GiB. In these rows,
    // amounts below 10 keep one decimal while 11 and 16 are shown whole.
    QTest::newRow("16 GiB") << -1 << 0 << -1 << -1 << 16 * kGiB << 5 * kGiB << 31 << 0 << QString("")
                            << QString("") << 0 << QString("") << QString("--")
                            << QStringList{"31%", "69%", "16"} << QStringList{"5.0 gb", "11 gb"};
    // A share of 250 becomes 100 in use and 0 available. The amounts still come from the byte
    // counts: 1 GiB used and 4 - 1 = 3 GiB available.
    QTest::newRow("share out of range is clamped")
        << -1 << 0 << -1 << -1 << 4 * kGiB << 1 * kGiB << 250 << 0 << QString("") << QString("") << 0
        << QString("") << QString("--") << QStringList{"100%", "0%", "4.0"}
        << QStringList{"1.0 gb", "3.0 gb"};
    // 2^63 bytes is 2^33 = 8589934592 GiB. A percentage of -1 becomes 0 in use and 100 available.
    // Used is 0, so the amounts are "0.0 gb" and the full 8589934592.
    QTest::newRow("absurd total") << -1 << 0 << -1 << -1 << (quint64(1) << 63) << quint64(0) << -1 << 0
                                  << QString("") << QString("") << 0 << QString("") << QString("--")
                                  << QStringList{"0%", "100%", "8589934592"}
                                  << QStringList{"0.0 gb", "8589934592 gb"};
}

void TestHardwareCard::readingsShown()
{
    QFETCH(int, cpu);
    QFETCH(int, mhz);
    QFETCH(int, gpu);
    QFETCH(int, celsius);
    QFETCH(quint64, total);
    QFETCH(quint64, used);
    QFETCH(int, usedPercent);
    // The lambda runs inside Rig's constructor, before the card exists. Available is passed as
    // total - used, which is 0 - 0 = 0 in the rows without memory.
    Rig rig([&](FakeSystemInfo &f) {
        f.cpuPercent = cpu;
        f.cpuMhz = mhz;
        f.gpuPercent = gpu;
        f.gpuCelsius = celsius;
        f.memory = memory(total, used, total - used, usedPercent);
    });
    HardwareCard &card = *rig.area;
    QTEST(card.cpuGauge()->value(), "cpuGauge");
    QTEST(card.cpuFigure()->text(), "cpuFigure");
    QTEST(card.cpuClockLine()->text(), "clock");
    QTEST(card.gpuGauge()->value(), "gpuGauge");
    QTEST(card.gpuFigure()->text(), "gpuFigure");
    QTEST(card.gpuTemperatureLine()->text(), "temperature");
    // The extra parentheses keep the commas of the braced list from being read as separate QTEST
    // macro arguments.
    QTEST((QStringList{card.badgeText(0)->text(), card.badgeText(1)->text(), card.badgeText(2)->text()}),
          "badges");
    QTEST((QStringList{card.amount(0)->text(), card.amount(1)->text()}), "amounts");

    // A later tick without answers keeps every figure it had.
    const QString clock = card.cpuClockLine()->text();
    // Saved so the second refresh can be compared against what the first reading wrote.
    const QString badge = card.badgeText(2)->text();
    FakeSystemInfo &f = rig.fake;
    // Comma expressions in one statement. A value-initialised memory has total 0, which the card
    // treats as no answer. gpuCelsius is left as it was.
    f.cpuPercent = -1, f.cpuMhz = 0, f.gpuPercent = -1, f.memory = {};
    // Calls the refresh directly instead of waiting for the timer, so the result is known as soon
    // as the call returns.
    card.refreshHardwareCard();
    QTEST(card.cpuGauge()->value(), "cpuGauge");
    QCOMPARE(card.cpuClockLine()->text(), clock);
    QCOMPARE(card.badgeText(2)->text(), badge);
}

// The available amount is taken from the available field, not total - used. memory(16, 5, 12, 31)
// shows "12" although 16 - 5 is 11.
void TestHardwareCard::persianAmountsKeepLatinDigits()
{
    Rig rig([](FakeSystemInfo &f) {
        f.cpuMhz = 2400;
        f.memory = memory(16 * kGiB, 5 * kGiB, 12 * kGiB, 31);
    });
    // place(true) switches the card to Persian. Only the unit word changes; the digits and the
    // clock line stay Latin.
    rig.area->place(true);
    rig.area->refreshHardwareCard();
    QCOMPARE(rig.area->amount(0)->text(), QStringLiteral("5.0 گیگابایت"));
    QCOMPARE(rig.area->amount(1)->text(), QStringLiteral("12 گیگابایت"));
    QCOMPARE(rig.area->badgeText(2)->text(), QStringLiteral("16"));
    QCOMPARE(rig.area->cpuClockLine()->text(), QStringLiteral("2400 MHz"));
    rig.area->place(false);
    rig.area->refreshHardwareCard();
    QCOMPARE(rig.area->amount(1)->text(), QStringLiteral("12 gb"));

    // The hook alone puts the amounts in its language: the window runs it
    // after the card's first reading, and a switch comes between readings.
    const int reads = rig.fake.calls;
    // fake.calls counts how often the card has read. Because it stays unchanged across these place
    // calls, place must reformat the stored reading rather than read again.
    rig.area->place(true);
    QCOMPARE(rig.area->amount(0)->text(), QStringLiteral("5.0 گیگابایت"));
    QCOMPARE(rig.area->amount(1)->text(), QStringLiteral("12 گیگابایت"));
    rig.area->place(false);
    QCOMPARE(rig.area->amount(0)->text(), QStringLiteral("5.0 gb"));
    QCOMPARE(rig.fake.calls, reads);
}

void TestHardwareCard::placement_data()
{
    QTest::addColumn<bool>("persian");
    // Eight x positions in the order listed in the trailing comment. Persian swaps the CPU gauge
    // and its lines: 75 and 211 become 211 and 75.
    QTest::addColumn<QList<int>>("xs"); // cpu gauge, cpu lines, gpu gauge, gpu lines, badges, "All"
    // Badges step 207 px: 60, 267, 474. The All button sits at 559.
    QTest::newRow("left to right") << false << QList<int>{75, 211, 375, 511, 60, 267, 474, 559};
    // Mirrored: the badges shift to 134, 341 and 548, still 207 apart, and All moves to x 20.
    QTest::newRow("right to left") << true << QList<int>{211, 75, 501, 365, 134, 341, 548, 20};
}

void TestHardwareCard::placement()
{
    QFETCH(bool, persian);
    QFETCH(QList<int>, xs);
    Rig rig([](FakeSystemInfo &f) { f.memory = memory(16 * kGiB, 5 * kGiB, 11 * kGiB, 31); });
    HardwareCard &card = *rig.area;
    // Placement runs before a refresh, so the refresh must keep the positions that place set.
    card.place(persian);
    card.refreshHardwareCard();
    const QList<int> got{
        card.cpuGauge()->x(), card.cpuClockLine()->x(), card.gpuGauge()->x(), card.gpuTemperatureLine()->x(),
        card.badge(0)->x(),   card.badge(1)->x(),       card.badge(2)->x(),   card.allButton()->x()};
    QCOMPARE(got, xs);
    // The CPU name line shares its x with the clock line in both directions.
    QCOMPARE(card.cpuNameLine()->x(), card.cpuClockLine()->x());
    QCOMPARE(card.cpuGauge()->y(), 87);
    QCOMPARE(card.gpuGauge()->y(), 87);
    // Both lines beside a gauge are 120 x 20. The GPU name line sits at y 147, 20 px below the
    // clock line's 127.
    QCOMPARE(card.cpuClockLine()->geometry(), QRect(xs[1], 127, 120, 20));
    QCOMPARE(card.gpuNameLine()->geometry(), QRect(xs[3], 147, 120, 20));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(card.badge(i)->y(), 280);
        const QRect caption = card.caption(i)->geometry();
        // In English the caption's left edge is 16 px past the badge: right() is the badge's last
        // column, so right() + 1 is the first column after it. In Persian the caption only has to
        // end before the badge starts.
        const QRect badge = card.badge(i)->geometry();
        // The caption sits beside its badge on the reading side, never over it.
        if (persian)
            QVERIFY2(caption.right() < badge.left(), qPrintable(QString::number(i)));
        else
            QCOMPARE(caption.left(), badge.right() + 1 + 16);
        if (i < 2) {
            const QRect amount = card.amount(i)->geometry();
            QCOMPARE(amount.top(), caption.top() + 18);
            // Each amount sits 18 px below its caption's top. It shares the caption's left edge in
            // English, and lies wholly left of the badge in Persian.
            QVERIFY(persian ? amount.right() < badge.left() : amount.left() == caption.left());
        }
    }
    // The expected alignment includes AlignAbsolute, so "right" means the physical right side
    // whatever the label's layout direction.
    const Qt::Alignment side = (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
    QCOMPARE(card.gpuNameLine()->alignment() & Qt::AlignHorizontal_Mask, side);
    QCOMPARE(card.caption(1)->alignment() & Qt::AlignHorizontal_Mask, side);
    if (persian) {
        const QRect title = card.title()->geometry();
        // right() + 1 is the title's end, which must be 641 - 20 = 621. It must also start at
        // least 10 px past the All button, which sits at x 20 in Persian.
        QCOMPARE(title.right() + 1, 641 - 20);
        QVERIFY(title.left() >= card.allButton()->geometry().right() + 10);
    }
}

void TestHardwareCard::persianThenEnglishRestoresPlaces()
{
    Rig rig([](FakeSystemInfo &f) { f.memory = memory(16 * kGiB, 5 * kGiB, 11 * kGiB, 31); });
    HardwareCard &card = *rig.area;
    // Captions are recorded only by their x, as a 1 x 1 rectangle. Their size can change with
    // their text, but their place must come back.
    const auto snapshot = [&card] {
        QList<QRect> out{card.title()->geometry(),        card.allButton()->geometry(),
                         card.cpuGauge()->geometry(),     card.gpuGauge()->geometry(),
                         card.cpuClockLine()->geometry(), card.gpuNameLine()->geometry()};
        // Badges and captions are interleaved for each of the three slots, so a difference points
        // to one slot.
        for (int i = 0; i < 3; ++i)
            out << card.badge(i)->geometry() << QRect(card.caption(i)->x(), 0, 1, 1);
        out << card.amount(0)->geometry() << card.amount(1)->geometry();
        return out;
    };
    const auto english = snapshot();
    card.place(true);
    // Proves the Persian placement moves something, so the final equality is not true merely
    // because nothing ever moved.
    QVERIFY(snapshot() != english);
    card.place(false);
    // The refresh after switching back must not move anything away from the first English places.
    card.refreshHardwareCard();
    QCOMPARE(snapshot(), english);
}

void TestHardwareCard::hookTextsFollowTheLanguage()
{
    Rig rig;
    HardwareCard &card = *rig.area;
    const auto texts = [&card] {
        return QStringList{card.title()->text(),       card.allButton()->text(), card.cpuNameLine()->text(),
                           card.gpuNameLine()->text(), card.caption(0)->text(),  card.caption(1)->text(),
                           card.caption(2)->text()};
    };
    // The English texts, in the order title, All button, CPU name, GPU name, and the three
    // captions.
    QCOMPARE(texts(), (QStringList{"Hardwares", "All", "CPU", "Graphic", "In use", "Available", "Total"}));
    card.place(true);
    QCOMPARE(texts(), (QStringList{QStringLiteral("مشخصات سخت افزار"), QStringLiteral("همه"),
                                   QStringLiteral("پردازنده"), QStringLiteral("گرافیک"),
                                   QStringLiteral("در حال استفاده"), QStringLiteral("در دسترس"),
                                   QStringLiteral("حافظه کل")}));
    // In Persian the captions take the family passed to the constructor, and the title is laid out
    // right to left.
    QCOMPARE(card.caption(0)->font().family(), QStringLiteral("Vazirmatn"));
    QCOMPARE(card.title()->layoutDirection(), Qt::RightToLeft);
    card.place(false);
    QCOMPARE(texts()[0], QStringLiteral("Hardwares"));
    // Switching back to English puts Inter on the captions, not the Persian family.
    QCOMPARE(card.caption(0)->font().family(), QStringLiteral("Inter"));

    // An empty Persian family falls back to Inter rather than to no family.
    QWidget bare;
    bare.resize(641, 382);
    // A second card on its own widget, sharing the same readings but with an empty family string.
    HardwareCard plain(&bare, QString(), &rig.fake, 500, nullptr);
    plain.place(true);
    QCOMPARE(plain.caption(0)->font().family(), QStringLiteral("Inter"));
}

void TestHardwareCard::timerRefreshesTheCard()
{
    FakeSystemInfo fake;
    QWidget window;
    window.resize(800, 500);
    auto *page = new QWidget(&window);
    page->setGeometry(window.rect());
    auto *card = new QWidget(page);
    card->resize(641, 382);
    // A 5 ms interval makes ticks frequent enough to see within short waits.
    HardwareCard area(card, QStringLiteral("Vazirmatn"), &fake, 5, nullptr);
    // The timer is a child of the card widget, not of the HardwareCard object.
    QCOMPARE(area.timer()->parent(), card);
    QCOMPARE(area.timer()->interval(), 5);
    // Read once when built; then not while nobody can see the card.
    QVERIFY(fake.calls > 0);
    // The window has not been shown, so the card is not visible and the timer stays stopped after
    // the one reading taken while the card was built.
    QVERIFY(!area.timer()->isActive());
    const int built = fake.calls;
    // Thirty milliseconds is six intervals. No read may happen in that time.
    QTest::qWait(30);
    QCOMPARE(fake.calls, built);

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The timer starts some time after the window is exposed, so the check polls up to
    // kConditionWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(area.timer()->isActive(), kConditionWaitMs);
    fake.cpuPercent = 42;
    fake.gpuCelsius = 70;
    // Polls until a tick has read the new load. The temperature written by that same read is then
    // checked once, without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(area.cpuFigure()->text(), QStringLiteral("42%"), kConditionWaitMs);
    QCOMPARE(area.gpuTemperatureLine()->text(), QStringLiteral("70 C"));

    // Another page shows, or the window is minimised: no reading at all.
    const QList<QPair<const char *, std::function<void(bool)>>> ways = {
        {"its page hidden", [&](bool out) { page->setVisible(!out); }},
        {"the window minimised",
         [&](bool out) {
             // true hides the card in the way being tested; false brings it back.
             if (out)
                 window.showMinimized();
             else
                 window.showNormal();
         }},
    };
    // Each way checks that the timer stops and no read happens, then that a read happens on
    // return.
    for (const auto &way : ways) {
        way.second(true);
        QVERIFY2(!area.timer()->isActive(), way.first);
        const int hidden = fake.calls;
        QTest::qWait(30);
        QVERIFY2(fake.calls == hidden, way.first);
        // Back in sight it reads at once, not a tick later.
        fake.cpuPercent += 1;
        // A one-hour interval means no tick can come within kConditionWaitMs. The new figure can
        // therefore only come from a read taken when the card becomes visible again.
        area.timer()->setInterval(3600 * 1000);
        way.second(false);
        QTRY_COMPARE_WITH_TIMEOUT(area.cpuFigure()->text(), QStringLiteral("%1%").arg(fake.cpuPercent),
                                  kConditionWaitMs);
        QVERIFY2(area.timer()->isActive(), way.first);
        // Restores the short interval so the next way starts from the same timer state.
        area.timer()->setInterval(5);
    }
}

void TestHardwareCard::missingCardOrBadgeIsHarmless()
{
    FakeSystemInfo fake;
    fake.cpuPercent = 10;
    // With a null parent no timer is made (timer() is null), and refresh and place must return
    // without touching any widget.
    HardwareCard none(nullptr, QString(), &fake, 500, nullptr);
    none.refreshHardwareCard();
    none.place(true);
    QVERIFY(!none.timer());
    // The static setter accepts both a null label and a label that belongs to no badge.
    HardwareCard::setMemoryCircleText(nullptr, QStringLiteral("1"));
    QLabel loose;
    HardwareCard::setMemoryCircleText(&loose, QStringLiteral("1"));
}

void TestHardwareCard::allButtonHasNoHandler()
{
    Rig rig;
    // ClickReceivers::of reports 0 for the All button, even though the button shows a
    // pointing-hand cursor.
    QCOMPARE(ClickReceivers::of(rig.area->allButton()), 0);
    QCOMPARE(rig.area->allButton()->cursor().shape(), Qt::PointingHandCursor);
}

// The first and last columns of a line where its text is drawn.
static QPair<int, int> inkColumns(QWidget *card, QLabel *line)
{
    // Grabs only the line's rectangle from the card. The top-left pixel is taken as the background
    // colour.
    const QImage image = card->grab(line->geometry()).toImage();
    const QColor background = image.pixelColor(0, 0);
    int first = -1;
    int last = -1;
    // Scans column by column and stops each column at its first differing pixel. first keeps the
    // earliest inked column and last the latest. Both stay -1 if nothing differs.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y) != background) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

void TestHardwareCard::linesAreDrawnOnTheirReadingSide()
{
    Rig rig([](FakeSystemInfo &f) { f.cpuMhz = 2400; });
    HardwareCard &card = *rig.area;
    card.place(true);
    // In Persian both lines beside a gauge end at the same right edge: a
    // right-to-left label aligned to the "right" without AlignAbsolute would
    // draw its text at the left.
    for (QLabel *line : {card.cpuClockLine(), card.cpuNameLine(), card.gpuNameLine()}) {
        // In Persian the ink must start past column 10 and reach to within 4 px of the line's
        // right edge.
        const QPair<int, int> ink = inkColumns(card.card(), line);
        QVERIFY2(ink.first > 10 && ink.second >= line->width() - 4,
                 qPrintable(line->text() + QStringLiteral(": %1..%2").arg(ink.first).arg(ink.second)));
    }
    // Back in English the name lines keep their right-to-left direction but
    // their text starts at the left again.
    card.place(false);
    // The name line keeps its right-to-left direction in English. Only its alignment brings the
    // text back to the left.
    QCOMPARE(card.cpuNameLine()->layoutDirection(), Qt::RightToLeft);
    for (QLabel *line : {card.cpuClockLine(), card.cpuNameLine()}) {
        const QPair<int, int> ink = inkColumns(card.card(), line);
        // In English the ink must start in columns 0 to 3 and end before the middle of the line
        // plus 20 px.
        QVERIFY2(ink.first >= 0 && ink.first <= 3 && ink.second < line->width() / 2 + 20,
                 qPrintable(line->text() + QStringLiteral(": %1..%2").arg(ink.first).arg(ink.second)));
    }
}

QTEST_MAIN(TestHardwareCard)
#include "tst_hardwarecard.moc"
