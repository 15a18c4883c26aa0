/*
 * Builds the home page's hardware card and keeps it current: two load rings, each with two text
 * lines beside it, and three memory badges with captions. The constructor lays everything out in
 * English positions, applies the texts through retranslateHardwareCard, then takes a first
 * reading. After that, refreshHardwareCard runs on a timer that a VisibilityGate controls, reading
 * from the given reader or from the process-wide SystemInfo functions. Every reading and every
 * language switch ends by re-placing widgets: alignHardwareLabels moves the ring lines and
 * layoutHardwareCard moves the badges, each mirroring the English positions by hand for Persian.
 * Widgets are held through guarded pointers, and most methods check them before use.
 */
#include "ui/pages/home/HardwareCard.h"

#include "i18n/Language.h"
#include "platform/SystemInfo.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/widgets/Gauges.h"
#include "ui/widgets/Theme.h"
#include "ui/widgets/VisibilityGate.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kLineGap = 16; // gauge to its lines
// Pixel layout of the ring lines: two rows of kLineHeight form a block kLineWidth wide, and the
// GPU gauge's right edge sits kGpuRightInset from the card's right edge.
constexpr int kLineHeight = 20;
constexpr int kLineWidth = 120;
constexpr int kGpuRightInset = 146;
constexpr int kCaptionGap = 10; // caption to its badge, right to left
// Height of a badge caption and of the amount under it; the amount is placed one kCaptionLine
// below its caption.
constexpr int kCaptionLine = 18;
// Memory figures are binary gibibytes, so 17179869184 bytes show as 16.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Casts the int weights used throughout this file to QFont::Weight before asking
// PageWidgets::familyFont for the font.
QFont sizedFont(const QString &family, int px, int weight)
{
    return PageWidgets::familyFont(family, px, QFont::Weight(weight));
}

using Language::isPersian;

using Language::objectText;
using Language::windowText;

// The numbers are Latin with a point in both languages, never locale-formatted.
QString gibFigure(double gib)
{
    // Below 10 GiB one decimal is kept, from 10 up none: 7.94 gives "7.9" and 15.6 gives "16".
    return QString::number(gib, 'f', gib < 10.0 ? 1 : 0);
}

// The percentage text of a ring is a child of the gauge covering its whole 120 by 120 area, so
// centring puts it at the ring's centre.
QLabel *gaugeFigure(CircularGauge *gauge)
{
    auto *figure = new QLabel(gauge);
    figure->setGeometry(0, 0, 120, 120);
    figure->setAlignment(Qt::AlignCenter);
    figure->setFont(sizedFont(QStringLiteral(QX_FONT), 24, 600));
    figure->setStyleSheet(QStringLiteral("color: " QX_WHITE ";"));
    return figure;
}

// One of the two lines beside a ring; no geometry is set here, so the caller must place it.
QLabel *gaugeLine(QWidget *card, const QString &text, int weight, const char *colour)
{
    auto *line = new QLabel(text, card);
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setFont(sizedFont(QStringLiteral(QX_FONT), 14, weight));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return line;
}

} // namespace

HardwareCard::HardwareCard(QWidget *card, const QString &persianFontFamily, SystemInfo::Reader *reader,
                           int refreshMs, QObject *parent)
    : QObject(parent), m_reader(reader), m_persianFamily(persianFontFamily), m_card(card)
{
    // Without a card nothing is built and no first reading is taken; later calls then find their
    // guarded pointers null and return early or skip those widgets.
    if (!card)
        return;
    const int w = card->width();

    m_title = new QLabel(windowText("Hardwares"), card);
    m_title->setObjectName(QStringLiteral("HardwareCardTitle"));
    m_title->setGeometry(20, 20, 240, 28);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setFont(sizedFont(QStringLiteral(QX_FONT), 18, 600));
    m_title->setStyleSheet(Theme::text(QX_WHITE));

    m_allButton = new QPushButton(windowText("All"), card);
    m_allButton->setObjectName(QStringLiteral("HardwareCardAllBtn"));
    // Right-aligned with a 20 px margin: on a 680 px card the 62 px button starts at 598.
    m_allButton->setGeometry(w - 62 - 20, 18, 62, 32);
    m_allButton->setFont(sizedFont(QStringLiteral(QX_FONT), 14, 600));
    m_allButton->setFlat(true);
    m_allButton->setCursor(Qt::PointingHandCursor);
    m_allButton->setStyleSheet(QStringLiteral(
        "QPushButton {  color: " QX_WHITE ";  background: transparent;  border-radius: 16px;  border: 1px "
        "solid " QX_BORDER ";  padding-left: 12px;  padding-right: 24px;}QPushButton:hover {  "
        "background-color: rgba(" QX_BORDER_RGB ", 0.25);}"));
    // The caret sits inside the button at x 38, in the 24 px right padding the style sheet keeps
    // free of text; with the resource missing the button shows its text only.
    const QPixmap caret(QStringLiteral(":/icons/caret-right 1.png"));
    if (!caret.isNull()) {
        auto *caretLabel = new QLabel(m_allButton);
        caretLabel->setFixedSize(12, 12);
        caretLabel->move(38, 10);
        caretLabel->setStyleSheet(Theme::transparent());
        caretLabel->setPixmap(caret.scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::NoFrame);
    // A 600 px rule, centred horizontally at y 231, separating the rings from the badges.
    divider->setGeometry((w - 600) / 2, 231, 600, 1);
    divider->setStyleSheet(
        QStringLiteral("QFrame {  border-top: 1px solid " QX_RAISED ";  background: transparent;}"));

    m_cpuGauge = new CircularGauge(card);
    m_cpuGauge->setFixedSize(120, 120);
    m_cpuGauge->move(75, 87);
    m_cpuGauge->setAccentColor(QColor(QStringLiteral(QX_CPU_ACCENT)));
    // No ring until a reading gives the figure beside it.
    m_cpuGauge->setValue(0);
    m_cpuFigure = gaugeFigure(m_cpuGauge);
    m_cpuClock = gaugeLine(card, QString(), 600, QX_WHITE);
    m_cpuClock->setObjectName(QStringLiteral("HardwareCpuMhzLabel"));
    m_cpuName = gaugeLine(card, windowText("CPU"), 400, QX_GAUGE_NAME);
    m_cpuName->setObjectName(QStringLiteral("HardwareCpuNameLabel"));

    m_gpuGauge = new CircularGauge(card);
    m_gpuGauge->setFixedSize(120, 120);
    // Mirrors the CPU placement on the right at the CPU gauge's height: on a 680 px card the GPU
    // gauge starts at 680 - 146 - 120 = 414.
    m_gpuGauge->move(w - kGpuRightInset - 120, m_cpuGauge->y());
    m_gpuGauge->setAccentColor(QColor(QStringLiteral(QX_GPU_ACCENT)));
    m_gpuGauge->setValue(0);
    m_gpuFigure = gaugeFigure(m_gpuGauge);
    m_gpuTemperature = gaugeLine(card, QString(), 600, QX_WHITE);
    m_gpuTemperature->setObjectName(QStringLiteral("HardwareGpuMhzLabel"));
    m_gpuName = gaugeLine(card, windowText("Graphic"), 400, QX_GAUGE_NAME);
    m_gpuName->setObjectName(QStringLiteral("HardwareGpuNameLabel"));
    // placeHardwareValueLabels takes the row height from m_cpuGauge, so both gauges must exist
    // before this call; each pair of lines starts kLineGap right of its gauge.
    placeHardwareValueLabels(m_cpuGauge, m_cpuClock, m_cpuName, m_cpuGauge->x(),
                             m_cpuGauge->x() + 120 + kLineGap);
    placeHardwareValueLabels(m_gpuGauge, m_gpuTemperature, m_gpuName, m_gpuGauge->x(),
                             m_gpuGauge->x() + 120 + kLineGap);

    // The three badges run from left to right (used share, available share, total) and start with
    // placeholder texts that the first non-zero memory reading replaces.
    const int xs[3] = {60, 267, 474};
    const QString texts[3] = {windowText("48%"), windowText("52%"), QStringLiteral("32")};
    for (int i = 0; i < 3; ++i) {
        QLabel *badgeText = nullptr;
        m_badges[i] = makeMemoryCircle(card, xs[i], texts[i], &badgeText);
        m_badgeTexts[i] = badgeText;
    }
    QLabel *caption = nullptr;
    QLabel *amount = nullptr;
    // The first two badges get a caption above their centre line and an amount below it.
    makeHardwareValueLabel(card, m_badges[0], windowText("In use"), &caption, &amount);
    m_captions[0] = caption;
    m_amounts[0] = amount;
    makeHardwareValueLabel(card, m_badges[1], windowText("Available"), &caption, &amount);
    m_captions[1] = caption;
    m_amounts[1] = amount;
    // The hook below renames it "Total" before anyone sees it.
    makeHardwareValueLabel(card, m_badges[2], windowText("In use"), &caption, nullptr);
    m_captions[2] = caption;

    // Applies the English texts and positions, including the third caption's rename, before the
    // first reading fills in the figures.
    retranslateHardwareCard(QStringLiteral("en-US"));
    refreshHardwareCard();
    // Parented to the card rather than to this object. It is not started here; it is handed to
    // runWhileSeen below.
    m_timer = new QTimer(card);
    m_timer->setInterval(refreshMs);
    connect(m_timer, &QTimer::timeout, this, &HardwareCard::refreshHardwareCard);
    // The figures are read only while someone can see them; back in sight,
    // the card reads them at once rather than showing old ones until the
    // next tick.
    auto *visibility = new VisibilityGate(card);
    connect(visibility, &VisibilityGate::seenChanged, this, [this](bool seen) {
        if (seen)
            refreshHardwareCard();
    });
    visibility->runWhileSeen(m_timer);
}

QWidget *HardwareCard::makeMemoryCircle(QWidget *card, int x, const QString &text, QLabel **outText)
{
    auto *badge = new QWidget(card);
    badge->setFixedSize(kBadgeSize, kBadgeSize);
    // Pinned 32 px above the card's bottom: on a 300 px card the badge spans y 198 to 268.
    badge->move(x, card->height() - 32 - kBadgeSize);
    // A 35 px radius, half of kBadgeSize, makes the square widget a circle.
    badge->setStyleSheet(QStringLiteral(
        "QWidget {  background: qlineargradient(      x1:0, y1:0, x2:1, y2:1,      stop:0.0215 " QX_BORDER
        ", "
        "     stop:0.6116 " QX_PANEL "  );  border: 1px solid " QX_RAISED ";  border-radius: 35px;}"));
    auto *label = new QLabel(text, badge);
    label->setObjectName(QStringLiteral("memCircleLabel"));
    label->setFont(sizedFont(QStringLiteral(QX_FONT), 16, 600));
    label->setStyleSheet(QStringLiteral("color: " QX_WHITE ";"));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, kBadgeSize, kBadgeSize);
    // outText is optional; a caller that never changes the badge text may pass null.
    if (outText)
        *outText = label;
    return badge;
}

void HardwareCard::makeHardwareValueLabel(QWidget *card, QWidget *badge, const QString &caption,
                                          QLabel **outCaption, QLabel **outAmount)
{
    if (!card || !badge)
        return;
    // Captions start kLineGap right of the badge and are arranged around its vertical centre. For
    // a badge at y 198, the centre is 233: with an amount, the caption goes at 215 and the amount
    // at 233; alone, the caption goes at 224.
    const int left = badge->x() + badge->width() + kLineGap;
    const int centre = badge->y() + badge->height() / 2;
    // An empty caption or a null outCaption makes no caption label.
    if (!caption.isEmpty() && outCaption) {
        auto *label = new QLabel(caption, card);
        label->setFont(sizedFont(QStringLiteral(QX_FONT), 14, 400));
        label->setStyleSheet(Theme::text(QX_MUTED));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(left, outAmount ? centre - kCaptionLine : centre - kCaptionLine / 2, 120,
                           kCaptionLine);
        *outCaption = label;
    }
    if (outAmount) {
        // Until the first memory reading the amount shows "--"; showMemoryAmounts replaces it.
        auto *label = new QLabel(QStringLiteral("--"), card);
        label->setFont(sizedFont(QStringLiteral(QX_FONT), 13, 400));
        label->setStyleSheet(QStringLiteral("color: " QX_CAPTION ";"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(left, centre, 120, kCaptionLine);
        *outAmount = label;
    }
}

void HardwareCard::setMemoryCircleText(QLabel *badgeText, const QString &text)
{
    if (badgeText)
        badgeText->setText(text);
}

QString HardwareCard::gibibyteFigure(std::uint64_t bytes)
{
    // Bytes become GiB as a double: 8589934592 bytes is 8.0 GiB and shows as "8.0".
    return gibFigure(double(bytes) / kGiB);
}

QString HardwareCard::formatGigabytes(std::uint64_t bytes, bool persian)
{
    // The Persian unit word follows a Latin figure; the figure itself is never localised.
    return gibibyteFigure(bytes) + (persian ? QStringLiteral(" گیگابایت") : QStringLiteral(" gb"));
}

void HardwareCard::place(bool persian)
{
    // Maps the direction to a language code and lays the card out again through
    // retranslateHardwareCard.
    retranslateHardwareCard(persian ? QStringLiteral("fa-IR") : QStringLiteral("en-US"));
}

void HardwareCard::refreshHardwareCard()
{
    // With no reader given, each figure comes from the process-wide SystemInfo functions instead.
    SystemInfo::Reader *r = m_reader;
    const int cpu = r ? r->cpuUsagePercent() : SystemInfo::cpuUsagePercent();
    // The unsigned cast rejects negative results and results above 100 in one test; after such a
    // reading the ring and its figure keep their last values.
    if (unsigned(cpu) <= 100u) {
        if (m_cpuGauge)
            m_cpuGauge->setValue(cpu);
        if (m_cpuFigure)
            m_cpuFigure->setText(QString::number(cpu) + QLatin1Char('%'));
    }
    const int mhz = r ? r->cpuCurrentMhz() : SystemInfo::cpuCurrentMhz();
    // A clock of zero or less leaves the line as it was, which is empty before any good reading.
    if (mhz > 0 && m_cpuClock)
        m_cpuClock->setText(QString::number(mhz) + QStringLiteral(" MHz"));
    const int gpu = r ? r->gpuUsagePercent() : SystemInfo::gpuUsagePercent();
    if (unsigned(gpu) <= 100u) {
        // An idle GPU still shows a sliver of ring, so the card never looks dead.
        const int shown = gpu == 0 ? 1 : gpu;
        if (m_gpuGauge)
            m_gpuGauge->setValue(shown);
        if (m_gpuFigure)
            m_gpuFigure->setText(QString::number(shown) + QLatin1Char('%'));
    }
    const int celsius = r ? r->gpuTemperature() : SystemInfo::gpuTemperature();
    // Without a sensor the line says so rather than inventing a reading.
    if (m_gpuTemperature)
        m_gpuTemperature->setText(celsius > 0 ? QString::number(celsius) + QStringLiteral(" C")
                                              : QStringLiteral("--"));
    // Re-applies the ring and line positions for the current language on every reading.
    alignHardwareLabels(m_persian);

    const SystemInfo::MemoryInfo memory = r ? r->memoryUsage() : SystemInfo::memoryUsage();
    // A total of zero counts as no reading: badges and amounts keep what they showed, which is the
    // placeholders at first.
    if (memory.totalBytes == 0)
        return;
    // The used share is clamped to 0..100 and the available badge shows its complement: 63 used
    // gives "63%" and "37%".
    const int used = std::clamp<int>(memory.usedPercent, 0, 100);
    // Kept so that a later language switch can rewrite the amounts with the new unit without a
    // fresh reading.
    m_usedBytes = memory.usedBytes;
    m_availableBytes = memory.availableBytes;
    m_haveMemory = true;
    // Amounts are set before the layout because the Persian layout sizes each amount to the width
    // of its text.
    showMemoryAmounts();
    layoutHardwareCard(m_persian);
    setMemoryCircleText(m_badgeTexts[0], QString::number(used) + QLatin1Char('%'));
    setMemoryCircleText(m_badgeTexts[1], QString::number(100 - used) + QLatin1Char('%'));
    // The total badge shows the bare GiB figure, for example "16" for 16 GiB.
    setMemoryCircleText(m_badgeTexts[2], gibibyteFigure(memory.totalBytes));
}

void HardwareCard::showMemoryAmounts()
{
    // Before the first non-zero memory reading the amounts keep their "--".
    if (!m_haveMemory)
        return;
    if (m_amounts[0])
        m_amounts[0]->setText(formatGigabytes(m_usedBytes, m_persian));
    if (m_amounts[1])
        m_amounts[1]->setText(formatGigabytes(m_availableBytes, m_persian));
}

void HardwareCard::retranslateHardwareCard(const QString &languageCode)
{
    if (!m_card)
        return;
    // Stored for refreshHardwareCard and showMemoryAmounts, which run without a language argument.
    m_persian = isPersian(languageCode);
    const bool persian = m_persian;
    // The Persian face is used only when one was given; otherwise the default face serves both
    // languages.
    const QString family = persian && !m_persianFamily.isEmpty() ? m_persianFamily : QStringLiteral(QX_FONT);
    const int w = m_card->width();

    if (m_allButton) {
        // The All button moves first because the Persian title below uses its new position as its
        // left limit. It goes to x 20 in Persian and is right-aligned in English.
        const int x = persian ? 20 : std::max(0, w - m_allButton->width() - 20);
        m_allButton->move(x, m_allButton->y());
    }
    if (m_title) {
        m_title->setText(persian ? QStringLiteral("مشخصات سخت افزار") : objectText("Hardwares"));
        m_title->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
        if (persian) {
            QFont font(family);
            font.setStyleName(QStringLiteral("Medium"));
            font.setPixelSize(16);
            font.setWeight(QFont::Medium);
            m_title->setFont(font);
            m_title->adjustSize();
            // The Persian title is sized to its text and right-aligned to a 20 px margin, but
            // never starts left of the button's right edge plus 10. With w 680 and the button at
            // 20, the limit is 92 and the right edge 660: a 150 px title starts at 510, and a 600
            // px title is clamped to span 92..660.
            const int natural = m_title->width();
            const int right = std::max(0, w - 20);
            const int limit = m_allButton ? m_allButton->x() + m_allButton->width() + 10 : 20;
            if (right - natural < limit)
                m_title->setGeometry(limit, 20, std::max(10, right - limit), 24);
            else
                m_title->setGeometry(right - natural, 20, natural, 24);
            m_title->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        } else {
            // English restores the constructor's font and geometry, undoing the Persian fit.
            m_title->setFont(sizedFont(QStringLiteral(QX_FONT), 18, 600));
            m_title->setGeometry(20, 20, 240, 28);
            m_title->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        }
    }
    if (m_allButton) {
        m_allButton->setText(persian ? QStringLiteral("همه") : objectText("All"));
        m_allButton->setFont(sizedFont(family, 14, 600));
    }
    // Absolute: a label left right-to-left (the name lines keep that direction
    // after a switch back to English) would otherwise swap the two sides.
    const Qt::Alignment side =
        (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
    // Each label is paired with its Persian and English text; null labels are skipped, and the
    // third caption reads "Total" in English.
    const struct
    {
        QLabel *label;
        const char *persianText;
        const char *english;
    } texts[] = {
        {m_cpuName, "پردازنده", "CPU"},
        {m_gpuName, "گرافیک", "Graphic"},
        {m_captions[0], "در حال استفاده", "In use"},
        {m_captions[1], "در دسترس", "Available"},
        {m_captions[2], "حافظه کل", "Total"},
    };
    for (const auto &t : texts) {
        if (!t.label)
            continue;
        t.label->setText(persian ? QString::fromUtf8(t.persianText) : objectText(t.english));
        t.label->setFont(sizedFont(family, 14, 400));
        t.label->setAlignment(side);
    }
    // The amounts keep their text here; only their font and side follow the language.
    for (QLabel *amount : {m_amounts[0].data(), m_amounts[1].data()}) {
        if (!amount)
            continue;
        amount->setFont(sizedFont(family, 13, 400));
        amount->setAlignment(side);
    }
    // The unit follows the language: the first reading is taken before the
    // window's hook runs, and a switch would otherwise show the old unit
    // until the next reading.
    showMemoryAmounts();
    // Layout comes after the texts and fonts because the Persian layout measures caption and
    // amount widths.
    layoutHardwareCard(persian);
    alignHardwareLabels(persian);
}

void HardwareCard::placeHardwareValueLabels(QWidget *gauge, QLabel *topLine, QLabel *bottomLine, int gaugeX,
                                            int linesX)
{
    // The row always takes the CPU gauge's y, so both gauges share one height. The two lines are
    // centred on the gauge's middle: with y0 87 and a 120 px gauge, the lines sit at 127 and 147.
    const int y0 = m_cpuGauge->y();
    gauge->move(gaugeX, y0);
    const int top = y0 + gauge->height() / 2 - kLineHeight;
    topLine->setGeometry(linesX, top, kLineWidth, kLineHeight);
    bottomLine->setGeometry(linesX, top + kLineHeight, kLineWidth, kLineHeight);
}

void HardwareCard::alignHardwareLabels(bool persian)
{
    // Does nothing until every ring widget and line exists.
    if (!m_card || !m_cpuGauge || !m_gpuGauge || !m_cpuClock || !m_cpuName || !m_gpuTemperature || !m_gpuName)
        return;
    const int w = m_card->width();
    const int g = m_cpuGauge->width();
    QLabel *lines[] = {m_cpuClock, m_cpuName, m_gpuTemperature, m_gpuName};
    if (!persian) {
        // In English, the CPU gauge sits at 75 with its lines to its right, and the GPU gauge sits
        // kGpuRightInset plus the gauge width from the right edge, clamped at 0. For w 680 this
        // puts the GPU gauge at 414 and its lines at 550.
        placeHardwareValueLabels(m_cpuGauge, m_cpuClock, m_cpuName, 75, 75 + g + kLineGap);
        int b = w - (kGpuRightInset + g);
        if (b < 1)
            b = 0;
        placeHardwareValueLabels(m_gpuGauge, m_gpuTemperature, m_gpuName, b, b + g + kLineGap);
        for (QLabel *line : lines)
            line->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        return;
    }
    // In Persian, each gauge swaps places with its lines: the CPU lines take x 75 and the gauge
    // moves right of them to 211.
    placeHardwareValueLabels(m_cpuGauge, m_cpuClock, m_cpuName, kLineWidth + kLineGap + 75, 75);
    // The GPU gauge keeps a 20 px right margin, but goes no further right than its English
    // position plus the lines' block; its lines end kLineGap left of it. For w 680 and g 120, m =
    // min(540, 136 + 414) = 540, and the lines start at 404.
    int m = w - g < 21 ? 0 : w - g - 20;
    m = std::min(m, kLineGap + kLineWidth + std::max(0, w - g - kGpuRightInset));
    int linesX = m - (kLineGap + kLineWidth);
    if (linesX < 1)
        linesX = 0;
    placeHardwareValueLabels(m_gpuGauge, m_gpuTemperature, m_gpuName, m, linesX);
    for (QLabel *line : lines)
        line->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    // The figure lines stay left-to-right so that "1200 MHz" and "65 C" keep their order, while
    // the names read right-to-left.
    m_cpuClock->setLayoutDirection(Qt::LeftToRight);
    m_gpuTemperature->setLayoutDirection(Qt::LeftToRight);
    m_cpuName->setLayoutDirection(Qt::RightToLeft);
    m_gpuName->setLayoutDirection(Qt::RightToLeft);
}

void HardwareCard::placeHardwareCaption(QWidget *badge, QLabel *caption, QLabel *amount, int y)
{
    if (!badge || !caption)
        return;
    // The caption is sized to its text and placed left of its badge with kCaptionGap between, at
    // least 10 px wide and clamped at x 0. Raising it keeps it above sibling widgets.
    caption->adjustSize();
    caption->move(std::max(0, badge->x() - std::max(10, caption->width()) - kCaptionGap), y);
    caption->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    caption->setLayoutDirection(Qt::RightToLeft);
    caption->raise();
    if (!amount)
        return;
    // The amount's width is measured from its current text plus 2, so the text must already be
    // set; the amount goes one kCaptionLine under the caption.
    const int width = std::max(10, QFontMetrics(amount->font()).horizontalAdvance(amount->text()) + 2);
    amount->setGeometry(std::max(0, badge->x() - width - kCaptionGap), y + kCaptionLine, width,
                        std::max(10, amount->height()));
    amount->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    amount->setLayoutDirection(Qt::LeftToRight);
    amount->raise();
}

void HardwareCard::layoutHardwareCard(bool persian)
{
    if (!m_card || !m_badges[0] || !m_badges[1] || !m_badges[2])
        return;
    if (!persian) {
        // English restores the constructor's badge x positions and puts captions and amounts
        // kLineGap right of each badge, keeping their vertical positions.
        const int xs[3] = {60, 267, 474};
        for (int i = 0; i < 3; ++i) {
            QWidget *badge = m_badges[i];
            badge->move(xs[i], badge->y());
            const int x = badge->x() + badge->width() + kLineGap;
            if (QLabel *caption = m_captions[i]) {
                caption->move(x, caption->y());
                caption->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
                caption->setLayoutDirection(Qt::LeftToRight);
                caption->raise();
                if (QLabel *amount = m_amounts[i]) {
                    amount->setGeometry(x, caption->y() + kCaptionLine, 120, std::max(10, amount->height()));
                    amount->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
                    amount->setLayoutDirection(Qt::LeftToRight);
                    amount->raise();
                }
            }
        }
        return;
    }
    // Persian mirrors the badges from the right: the total badge sits 23 px from the right edge
    // and each other badge 137 px left of the next. For w 680 and 70 px badges this gives 587, 380
    // and 173, each clamped at 0.
    const int w = m_card->width();
    const int b = m_badges[2]->width();
    const auto positive = [](int x) { return x > 0 ? x : 0; };
    m_badges[2]->move(positive(w - b - 23), m_badges[2]->y());
    m_badges[1]->move(positive(m_badges[2]->x() - b - 137), m_badges[1]->y());
    m_badges[0]->move(positive(m_badges[1]->x() - b - 137), m_badges[0]->y());
    // All three Persian captions go on the row of the second caption, or of the first when the
    // second is missing; that is the upper row used by captions that have an amount.
    QLabel *row = m_captions[1] ? m_captions[1] : m_captions[0];
    if (!row)
        return;
    const int y = row->y();
    placeHardwareCaption(m_badges[0], m_captions[0], m_amounts[0], y);
    placeHardwareCaption(m_badges[1], m_captions[1], m_amounts[1], y);
    placeHardwareCaption(m_badges[2], m_captions[2], nullptr, y);
}
