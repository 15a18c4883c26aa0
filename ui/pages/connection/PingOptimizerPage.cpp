/*
 * Full-window page that shows one ping sweep: a banner picture fills the background through the
 * layout, while the header band, separator and analyzing section are laid over it by fitOverlays.
 * The optional PingSweep drives it: progress updates the ring and bar, animationStarted lights the
 * region dots in turn, and the sweep's finished is passed on as the page's own. A non-spontaneous
 * show starts the analysis, so showing the page is how a visible sweep begins; startAnalysis also
 * runs while hidden. The header band doubles as a drag handle that moves the whole window.
 */
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/widgets/PlainText.h"

#include "connection/PingSweep.h"
#include "ui/widgets/Gauges.h"
#include "ui/widgets/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Loaded twice: once in the constructor and again in fitOverlays, which rescales from this source
// each time.
const char kBannerPicture[] = ":/icons/ping_optimiz_baner.png";
// On an 8 x 8 dot a 4-pixel radius makes a circle; idle is translucent white, lit the progress
// colour.
const char kDotIdle[] = "background-color: rgba(" QX_WHITE_RGB ", 0.3); border-radius: 4px;";
const char kDotLit[] = "background-color: " QX_PROGRESS "; border-radius: 4px;";

} // namespace

// The order sets both the row's left-to-right layout and the order animateRegionDots lights the
// dots; the names are m_regionDots' keys.
const QStringList &PingOptimizerPage::regions()
{
    static const QStringList names{QStringLiteral("North America"), QStringLiteral("South America"),
                                   QStringLiteral("Europe"),        QStringLiteral("Asia"),
                                   QStringLiteral("Africa"),        QStringLiteral("Oceania")};
    return names;
}

PingOptimizerPage::PingOptimizerPage(QWidget *parent, PingSweep *sweep) : QWidget(parent), m_sweep(sweep)
{
    setObjectName(QStringLiteral("PingOptimizerPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#PingOptimizerPage { background-color: " QX_OPTIMIZER_BACKGROUND
                                 "; border-radius: " QX_PX(QX_PANEL_RADIUS) "; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("pingOptimizerBanner"));
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setScaledContents(true);
    m_banner->setStyleSheet(QStringLiteral("border-radius: " QX_PX(QX_PANEL_RADIUS) ";"));
    // A missing resource leaves a text banner, and fitOverlays then finds no pixmap and never
    // rescales it.
    const QPixmap banner(QString::fromLatin1(kBannerPicture));
    if (!banner.isNull()) {
        m_banner->setPixmap(banner);
    } else {
        m_banner->setText(QStringLiteral("PING OPTIMIZER"));
        m_banner->setStyleSheet(QStringLiteral("color: " QX_WHITE "; font-size: 48px; font-weight: bold;"));
    }
    // Only the banner is in the layout; the other parts are positioned by fitOverlays and raised
    // above it.
    layout->addWidget(m_banner, 1);

    // Header band: logo in the middle, the window's two buttons on the right.
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("headerBar"));
    m_header->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(20, 10, 20, 10);
    headerLayout->setSpacing(0);
    headerLayout->addStretch();
    auto *logo = new QLabel(m_header);
    logo->setObjectName(QStringLiteral("pingOptimizerLogo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setFixedSize(120, 40);
    const QPixmap logoPicture(QStringLiteral(":/icons/quorlix_logo.png"));
    if (!logoPicture.isNull()) {
        logo->setPixmap(logoPicture.scaled(120, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        logo->setText(QStringLiteral("QUORLIX"));
        logo->setStyleSheet(QStringLiteral("color: " QX_WHITE
                                           "; font-size: 18px; font-weight: bold; background: transparent;"));
    }
    headerLayout->addWidget(logo);
    headerLayout->addStretch();
    auto *controls = new QWidget(m_header);
    // Room for the two 35-pixel buttons with 5 pixels between them.
    controls->setFixedSize(90, 40);
    controls->setStyleSheet(Theme::transparent());
    auto *controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 5, 0, 5);
    controlsLayout->setSpacing(5);
    m_minimize = new QPushButton(QStringLiteral("\u2014"), controls);
    m_minimize->setObjectName(QStringLiteral("windowControlBtn"));
    m_minimize->setFixedSize(35, 30);
    m_minimize->setStyleSheet(QStringLiteral(
        "QPushButton#windowControlBtn {background-color: transparent;border: none;border-radius: "
        "3px;color: " QX_WHITE
        ";font-size: 14px;font-weight: bold;}QPushButton#windowControlBtn:hover {background-color: "
        "rgba(" QX_WHITE_RGB ", 0.2);}"));
    m_close = new QPushButton(QStringLiteral("\u2715"), controls);
    m_close->setObjectName(QStringLiteral("windowControlBtnClose"));
    m_close->setFixedSize(35, 30);
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton#windowControlBtnClose {background-color: transparent;border: none;border-radius: "
        "3px;color: " QX_WHITE ";font-size: 12px;font-weight: bold;}QPushButton#windowControlBtnClose:hover "
        "{background-color: rgba(" QX_CLOSE_RED_RGB ", 0.7);}"));
    controlsLayout->addWidget(m_minimize);
    controlsLayout->addWidget(m_close);
    headerLayout->addWidget(controls);
    // Both buttons act on the top-level window of the page's parent; with no parent they do
    // nothing.
    connect(m_minimize, &QPushButton::clicked, this, [this] {
        if (QWidget *w = window_())
            w->showMinimized();
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (QWidget *w = window_())
            w->close();
    });

    m_separator = new QFrame(this);
    m_separator->setObjectName(QStringLiteral("headerSeparator"));
    m_separator->setFrameShape(QFrame::HLine);
    m_separator->setFrameShadow(QFrame::Plain);
    m_separator->setFixedHeight(1);
    m_separator->setStyleSheet(QStringLiteral("QFrame#headerSeparator { color: rgba(" QX_WHITE_RGB ", 0.2); "
                                              "background-color: rgba(" QX_WHITE_RGB ", 0.2); }"));

    m_section = new QWidget(this);
    m_section->setObjectName(QStringLiteral("analyzingSection"));
    m_section->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto *sectionLayout = new QVBoxLayout(m_section);
    // The section's contents sit well inside it: 50 pixels at the sides, 100 at top and bottom.
    sectionLayout->setContentsMargins(50, 100, 50, 100);
    sectionLayout->setSpacing(30);
    sectionLayout->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Analyzing routes"), m_section);
    title->setObjectName(QStringLiteral("analyzingTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel#analyzingTitle {color: " QX_WHITE
                                        ";font-size: 28px;font-weight: 500;background: transparent;}"));
    sectionLayout->addWidget(title, 0, Qt::AlignCenter);
    m_circle = new CircularProgressWidget(m_section);
    m_circle->setObjectName(QStringLiteral("circularProgress"));
    m_circle->setProgress(0);
    // The ring starts empty with zero of zero routes until the first progress arrives.
    m_circle->setRouteCounts(0, 0);
    sectionLayout->addWidget(m_circle, 0, Qt::AlignCenter);

    auto *block = new QWidget(m_section);
    block->setFixedHeight(60);
    block->setStyleSheet(Theme::transparent());
    auto *blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(15);
    m_track = new QWidget(block);
    m_track->setFixedHeight(4);
    m_track->setAttribute(Qt::WA_StyledBackground);
    m_track->setStyleSheet(
        QStringLiteral("background-color: rgba(" QX_WHITE_RGB ", 0.2); border-radius: 2px;"));
    // The fill is a child of the track with no layout, so only setProgress sizes it; it starts
    // zero wide.
    m_fill = new QWidget(m_track);
    m_fill->setObjectName(QStringLiteral("progressFill"));
    m_fill->setAttribute(Qt::WA_StyledBackground);
    m_fill->setStyleSheet(Theme::fill(QX_PROGRESS, 2));
    m_fill->setGeometry(0, 0, 0, 4);
    blockLayout->addWidget(m_track);
    auto *row = new QWidget(block);
    row->setFixedHeight(20);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(20);
    // Each region gets a dot and a name in its own cell; the dot is kept by name so it can be
    // relit.
    for (const QString &region : regions()) {
        auto *cell = new QWidget(row);
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(8);
        auto *dot = new QLabel(cell);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QString::fromLatin1(kDotIdle));
        auto *name = PlainText::label(new QLabel(cell));
        name->setText(region);
        name->setStyleSheet(QStringLiteral("color: rgba(" QX_WHITE_RGB ", 0.7); font-size: 11px;"));
        cellLayout->addWidget(dot);
        cellLayout->addWidget(name);
        rowLayout->addWidget(cell);
        m_regionDots.insert(region, dot);
    }
    blockLayout->addWidget(row);
    sectionLayout->addWidget(block);

    // Without a sweep the page shows zero progress and startAnalysis reports finished at once.
    if (m_sweep) {
        connect(m_sweep, &PingSweep::progress, this, &PingOptimizerPage::setProgress);
        connect(m_sweep, &PingSweep::animationStarted, this, &PingOptimizerPage::animateRegionDots);
        connect(m_sweep, &PingSweep::finished, this, &PingOptimizerPage::finished);
    }
    fitOverlays(true);
}

QWidget *PingOptimizerPage::window_() const
{
    // The parent's window is used because the page has no window of its own to move, minimise or
    // close; without a parent this is null and those actions are skipped.
    return parentWidget() ? parentWidget()->window() : nullptr;
}

void PingOptimizerPage::startAnalysis()
{
    // Dots and progress reset before every run, so a repeated analysis starts from empty.
    resetRegionDots();
    setProgress(0, 0, 0);
    if (m_sweep) {
        m_sweep->start();
        return;
    }
    // Nothing to measure with: the callers still hear the analysis end.
    QTimer::singleShot(0, this, &PingOptimizerPage::finished);
}

void PingOptimizerPage::setProgress(int current, int total, int percent)
{
    m_circle->setProgress(percent);
    m_circle->setRouteCounts(current, total);
    // The bar's width is the percent of the track's current width: 45 percent of a 600-pixel track
    // gives 45 * 600 / 100 = 270 pixels.
    m_fill->setGeometry(0, 0, percent * m_track->width() / 100, 4);
}

void PingOptimizerPage::resetRegionDots()
{
    for (QLabel *dot : qAsConst(m_regionDots))
        dot->setStyleSheet(QString::fromLatin1(kDotIdle));
}

// Each tick lights the next dot in regions() order; with six regions the seventh tick stops the
// timer and schedules its deletion. The index lives in a shared pointer because the handler is
// copied into the connection.
void PingOptimizerPage::animateRegionDots()
{
    auto *timer = new QTimer(this);
    auto index = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, this, [this, timer, index] {
        if (*index < regions().size()) {
            if (QLabel *dot = m_regionDots.value(regions().at(*index)))
                dot->setStyleSheet(QString::fromLatin1(kDotLit));
            ++*index;
            return;
        }
        timer->stop();
        timer->deleteLater();
    });
    // The tick comes from the sweep's regionDotMs, or the default PingSweepIntervals value with no
    // sweep.
    timer->start(m_sweep ? m_sweep->intervals().regionDotMs : PingSweepIntervals().regionDotMs);
}

void PingOptimizerPage::fitOverlays(bool withSection)
{
    // Rescaling from the resource, not the current pixmap, keeps repeated resizes from losing
    // detail; IgnoreAspectRatio stretches it over the whole page.
    if (m_banner->pixmap().isNull() == false) {
        const QPixmap banner(QString::fromLatin1(kBannerPicture));
        if (!banner.isNull())
            m_banner->setPixmap(banner.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    m_header->setGeometry(0, 0, width(), kHeaderHeight);
    m_header->raise();
    // The separator is one pixel tall, directly under the header band.
    m_separator->setGeometry(0, kHeaderHeight, width(), 1);
    m_separator->raise();
    if (withSection) {
        // The section starts 70 pixels down and takes the rest, never a negative height; resizes
        // skip it, so only construction and each show place it.
        m_section->setGeometry(0, 70, width(), qMax(0, height() - 70));
        m_section->raise();
    }
}

void PingOptimizerPage::mousePressEvent(QMouseEvent *event)
{
    QWidget *w = window_();
    // Only a left press within the top kHeaderHeight pixels starts a drag; the offset is taken
    // from the window's frame corner, so the window keeps its place relative to the cursor.
    if (w && event->button() == Qt::LeftButton && event->position().y() <= kHeaderHeight) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - w->frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PingOptimizerPage::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *w = window_();
    if (w && m_dragging && (event->buttons() & Qt::LeftButton)) {
        // Moves only while the left button stays down after a press that started a drag.
        w->move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PingOptimizerPage::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left release ends the drag; any other release goes to the base class.
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PingOptimizerPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A resize refits the banner, header and separator but not the section.
    fitOverlays(false);
}

void PingOptimizerPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitOverlays(true);
    // The window coming back from the task bar re-shows the page; that is no
    // request to measure again.
    if (!event->spontaneous())
        startAnalysis();
}
