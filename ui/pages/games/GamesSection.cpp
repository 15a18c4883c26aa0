/*
 * Builds and runs the Games panel: a framed section with a PC/Console toggle, a row of category
 * chips and a scroll area whose content the GamesGrid fills with tiles. The constructor builds
 * every widget and the grid in a fixed order, then wires the toggle and chips to the grid, so
 * these methods assume every member pointer except m_board is set. Two pieces of state decide what
 * sits above the tiles: m_loadFailed, set by setLoadFailed, and whether the grid holds tiles.
 * placeFailedLine combines them after each change and after every grid render, moving the scroll
 * area down while the failed-request line shows.
 */
#include "ui/pages/games/GamesSection.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/common/ThinScrollBar.h"
#include "ui/pages/games/GamesBoardState.h"
#include "ui/pages/games/GamesGrid.h"
#include "ui/pages/games/GamesGridRules.h"
#include "ui/widgets/Theme.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace {

// Stylesheet body for the chosen platform button, a gradient fill with background-coloured text;
// styleGamesPlatformToggle wraps it in a selector for one button.
const char kActiveLook[] =
    "background: qlineargradient(x1:0, y1:0, x2:1, y2:1,  stop:0.2315 " QX_SILVER_TOP
    ", stop:0.9793 " QX_MUTED ");border-radius:" QX_PX(QX_CARD_RADIUS) ";border:none;color:" QX_BACKGROUND
                                                                       ";font-family: " QX_FONT ";font-size: "
                                                                       "16px;font-weight: 600;";
// Look for the unchosen platform button: transparent, muted text, with left and top padding in
// place of centring.
const char kInactiveLook[] = "background: transparent;border-radius:" QX_PX(
    QX_CARD_RADIUS) ";border:none;color:" QX_MUTED ";font-family: " QX_FONT
                    ";font-size: 16px;font-weight: 600;text-align:left;padding-left:14px;"
                    "padding-top:4px;";

using Language::objectText;

// Shared setup for both toggle buttons; styling is left to styleGamesPlatformToggle, which
// restyles them on every switch.
QPushButton *platformButton(QWidget *toggle, const QString &name, const QString &text, const QRect &geometry)
{
    auto *button = new QPushButton(text, toggle);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setFont(PageWidgets::interFont(16, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// With the Setup defaults the frame top is 39 + 114 = 153 and its height min(750, 810 - 153 - 20)
// = 637.
GamesSection::GamesSection(QWidget *rootFrame, const Setup &setup, QObject *parent)
    : QObject(parent), m_catalogue(setup.catalogue), m_board(setup.board),
      m_persianFamily(setup.persianFontFamily)
{
    const int top = setup.gamesTitleHeight + 114;
    const int height = std::min(750, setup.windowHeight - top - 20);
    m_wrap = new QWidget(rootFrame);
    m_wrap->setObjectName(QStringLiteral("GamesSectionWrap"));
    m_wrap->setAttribute(Qt::WA_StyledBackground, true);
    m_wrap->setStyleSheet(QStringLiteral(
        "QWidget#GamesSectionWrap {  background: qlineargradient(x1:0, y1:0, "
        "x2:1, y2:1,                               stop:0.0217 " QX_BORDER ",         "
        "                      stop:0.4205 " QX_PANEL ");  border-radius: " QX_PX(QX_CARD_RADIUS) ";}"));
    // Clamped at zero because a short window can make the computed height negative.
    m_wrap->setFixedSize(1300, std::max(0, height));
    m_wrap->move(120, top);
    // Starts hidden; isShown reports this wrap's visibility.
    m_wrap->hide();
    m_wrap->raise();

    m_section = new QWidget(m_wrap);
    m_section->setObjectName(QStringLiteral("GamesSection"));
    m_section->setAttribute(Qt::WA_StyledBackground, true);
    m_section->setStyleSheet(QStringLiteral("QWidget#GamesSection {  background-color: " QX_PANEL
                                            ";  border-radius: "
                                            "19px;  padding: 20px;  border: none;}"));
    // Inset by one pixel on every side so the wrap's gradient shows as a thin border around the
    // panel.
    m_section->setGeometry(1, 1, 1298, std::max(0, m_wrap->height() - 2));

    auto *toggle = new QWidget(m_section);
    toggle->setObjectName(QStringLiteral("GamesPlatformToggle"));
    toggle->setAttribute(Qt::WA_StyledBackground, true);
    toggle->setStyleSheet(QStringLiteral("QWidget#GamesPlatformToggle{background-color:" QX_RAISED
                                         ";border: none;border-radius:" QX_PX(QX_PILL_RADIUS) ";}"));
    toggle->setGeometry(20, 20, 212, 48);
    m_consoleButton = platformButton(toggle, QStringLiteral("GamesConsoleBtn"), objectText("Console"),
                                     QRect(4, 4, 100, 40));
    m_pcButton =
        platformButton(toggle, QStringLiteral("GamesPcBtn"), objectText("PC"), QRect(108, 4, 100, 40));
    // The PC button starts active, and the board, if any, is put in PC mode before the grid
    // exists.
    styleGamesPlatformToggle(true);

    buildChips();

    m_scroll = new QScrollArea(m_section);
    m_scroll->setObjectName(QStringLiteral("GamesTilesScroll"));
    // The tiles start at y 90 and stop 20 px short of the bottom; placeFailedLine recomputes this
    // geometry later.
    m_scroll->setGeometry(0, 90, m_section->width(), std::max(0, m_section->height() - 110));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setStyleSheet(thinScrollAreaStyle(QStringLiteral("GamesTilesScroll")));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("GamesTilesContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(Theme::transparent());
    m_scroll->setWidget(content);
    // A child of the scroll content, so it scrolls with the tiles and sits where the grid would
    // draw them.
    m_loading = new QLabel(objectText("Loading..."), content);
    m_loading->setObjectName(QStringLiteral("GamesLoadingLabel"));
    m_loading->setGeometry(0, 20, m_section->width(), 40);
    m_loading->setStyleSheet(Theme::text(QX_MUTED, 14, 500));
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->hide();

    GamesGrid::Hosts hosts;
    hosts.section = m_section;
    hosts.scroll = m_scroll;
    hosts.content = content;
    hosts.message = m_loading;
    m_grid =
        new GamesGrid(hosts, m_catalogue, setup.board, setup.images, setup.timings, setup.hoverFilter, this);
    connect(m_grid, &GamesGrid::gameOpened, this, &GamesSection::gameOpened);
    // Built after the grid because placeFailedLine reads the grid's tiles, and connected to
    // rendered only once the line exists.
    buildFailedLine();
    connect(m_grid, &GamesGrid::rendered, this, &GamesSection::placeFailedLine);

    // The style call sets the board's mode before the grid reloads, so the reload runs with the
    // new platform.
    connect(m_consoleButton, &QPushButton::clicked, this, [this] {
        styleGamesPlatformToggle(false);
        m_grid->reloadGamesGrid();
    });
    connect(m_pcButton, &QPushButton::clicked, this, [this] {
        styleGamesPlatformToggle(true);
        m_grid->reloadGamesGrid();
    });
    // A chip's group id, its index from buildChips, is passed to the grid as the category.
    connect(m_chips, &QButtonGroup::idClicked, m_grid, &GamesGrid::selectGamesCategory);
}

// Each chip is its text's advance in the chip font plus 40, matching the 20 px left and right
// padding in the chip stylesheet; for example, a text 30 px wide gives 70, and an "All" text 10 px
// wide gives max(50, 58) = 58.
QList<int> GamesSection::chipWidths(const QStringList &texts, const QString &allText)
{
    const QFontMetrics metrics(PageWidgets::interFont(14, QFont::DemiBold));
    QList<int> widths;
    for (const QString &text : texts) {
        int w = metrics.horizontalAdvance(text) + 40;
        if (text == allText)
            w = std::max(w, 58);
        widths << w;
    }
    return widths;
}

// The row starts at kChipsX when it fits; otherwise it is pulled left, e.g. section 1298 and row
// 800 give 542 + 800 > 1298, so 1298 - 264 - 800 + 80 = 314.
int GamesSection::chipsX(int sectionWidth, int totalWidth)
{
    if (kChipsX + totalWidth > sectionWidth)
        return sectionWidth - 264 - totalWidth + 80;
    return kChipsX;
}

void GamesSection::buildChips()
{
    QStringList texts;
    for (int id = 0; id < GamesGridRules::kChipCount; ++id)
        texts << objectText(GamesGridRules::chipText(id));
    const QList<int> widths = chipWidths(texts, objectText("All"));
    // The total row width is the gaps between chips plus every chip width, and it sizes the wrap
    // exactly.
    int total = kChipGap * (int(widths.size()) - 1);
    for (int w : widths)
        total += w;

    m_chipsWrap = new QWidget(m_section);
    m_chipsWrap->setObjectName(QStringLiteral("GamesChipsWrap"));
    m_chipsWrap->setAttribute(Qt::WA_StyledBackground, true);
    m_chipsWrap->setStyleSheet(Theme::transparent());
    m_chipsWrap->setGeometry(chipsX(m_section->width(), total), 25, total, 38);
    // The group, not the buttons, enforces a single checked chip, which is why each chip turns
    // auto-exclusivity off.
    m_chips = new QButtonGroup(m_chipsWrap);
    m_chips->setExclusive(true);
    const QString look =
        QStringLiteral("QPushButton#GamesChipBtn{background: transparent;border: 1px solid " QX_BORDER
                       ";border-radius: %1px;color: " QX_MUTED ";font-family: " QX_FONT
                       ";font-size: 14px;font-weight: "
                       "600;padding-left: 20px;padding-right: 20px;}"
                       "QPushButton#GamesChipBtn:checked{background: " QX_RAISED ";border: 1px "
                       "solid " QX_BORDER ";border-radius: %1px;"
                       "color: " QX_WHITE ";}QPushButton#GamesChipBtn:hover{background: "
                       "rgba(" QX_RAISED_RGB ", 0.80);border-radius: %1px;}")
            .arg(19);
    int x = 0;
    // Chips are laid left to right with kChipGap between them; the first chip, id 0, starts
    // checked.
    for (int id = 0; id < texts.size(); ++id) {
        auto *chip = new QPushButton(texts[id], m_chipsWrap);
        chip->setObjectName(QStringLiteral("GamesChipBtn"));
        chip->setGeometry(x, 0, widths[id], 38);
        chip->setFont(PageWidgets::interFont(14, QFont::DemiBold));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setCheckable(true);
        chip->setChecked(id == 0);
        chip->setAutoExclusive(false);
        chip->setFlat(true);
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setAttribute(Qt::WA_StyledBackground, true);
        chip->setStyleSheet(look);
        m_chips->addButton(chip, id);
        x += widths[id] + kChipGap;
    }
}

// Sets the board's PC mode when a board was given, then gives the chosen button the active look
// and the other the inactive one.
void GamesSection::styleGamesPlatformToggle(bool pcActive)
{
    if (m_board)
        m_board->setPcMode(pcActive);
    const QString active = QString::fromLatin1(kActiveLook);
    const QString inactive = QString::fromLatin1(kInactiveLook);
    m_pcButton->setStyleSheet(QStringLiteral("QPushButton#GamesPcBtn{%1}").arg(pcActive ? active : inactive));
    m_consoleButton->setStyleSheet(
        QStringLiteral("QPushButton#GamesConsoleBtn{%1}").arg(pcActive ? inactive : active));
}

bool GamesSection::isShown() const
{
    return m_wrap->isVisible();
}

// Skips the render when there is no catalogue or no item list yet.
void GamesSection::renderGamesGrid()
{
    if (m_catalogue && m_catalogue->items)
        m_grid->renderGamesGrid(*m_catalogue->items);
}

void GamesSection::reloadGamesGrid()
{
    m_grid->reloadGamesGrid();
}

void GamesSection::showLoadingText(const QString &text)
{
    // Tiles the section shows stay as they are: the text would lie over
    // them, where a tile of the next column would be.
    if (!m_grid->tiles().isEmpty()) {
        m_loading->hide();
        return;
    }
    m_loading->setText(text);
    m_loading->show();
    m_loading->raise();
}

// Stores the result and immediately recomputes whether the failed-request line shows.
void GamesSection::setLoadFailed(bool failed)
{
    m_loadFailed = failed;
    placeFailedLine();
}

void GamesSection::buildFailedLine()
{
    // A rounded strip at y 84 spanning the section less 20 px each side; it starts hidden and is
    // shown only by placeFailedLine.
    m_failedLine = new QWidget(m_section);
    m_failedLine->setObjectName(QStringLiteral("GamesLoadFailedLine"));
    m_failedLine->setAttribute(Qt::WA_StyledBackground, true);
    m_failedLine->setStyleSheet(QStringLiteral("QWidget#GamesLoadFailedLine { background: " QX_RAISED
                                               "; border: none; border-radius: " QX_PX(QX_ROW_RADIUS) "; }"));
    m_failedLine->setGeometry(20, 84, m_section->width() - 40, 36);
    m_failedText = new QLabel(
        Language::windowText("Could not reach the service. These are the games it sent last."), m_failedLine);
    m_failedText->setObjectName(QStringLiteral("GamesLoadFailedText"));
    // Plain text, so the translated string is never read as rich text.
    m_failedText->setTextFormat(Qt::PlainText);
    m_failedText->setFont(PageWidgets::interFont(14, QFont::Medium));
    m_failedText->setStyleSheet(Theme::text(QX_SOFT));
    m_failedText->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_tryAgain = new QPushButton(Language::windowText("Try again"), m_failedLine);
    m_tryAgain->setObjectName(QStringLiteral("GamesTryAgainBtn"));
    m_tryAgain->setFont(PageWidgets::interFont(14, QFont::DemiBold));
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    m_tryAgain->setFlat(true);
    m_tryAgain->setFocusPolicy(Qt::NoFocus);
    m_tryAgain->setStyleSheet(
        QStringLiteral("QPushButton#GamesTryAgainBtn { background: transparent; border: "
                       "none; color: " QX_ACCENT "; }"
                       "QPushButton#GamesTryAgainBtn:hover { color: " QX_ACCENT_HOVER "; }"));
    // Runs once the button has text and font, since its width comes from them.
    layoutFailedLine();
    m_failedLine->hide();
    connect(m_tryAgain, &QPushButton::clicked, this, &GamesSection::retryRequested);
}

// Re-lays the line because the button's width follows its translated text.
void GamesSection::retranslate()
{
    m_failedText->setText(
        Language::windowText("Could not reach the service. These are the games it sent last."));
    m_tryAgain->setText(Language::windowText("Try again"));
    layoutFailedLine();
}

// Falls back to the default family when Persian is requested but no Persian family was supplied.
void GamesSection::place(bool persian)
{
    const QString family = persian && !m_persianFamily.isEmpty() ? m_persianFamily : QStringLiteral(QX_FONT);
    m_failedText->setFont(PageWidgets::familyFont(family, 14, QFont::Medium));
    m_tryAgain->setFont(PageWidgets::familyFont(family, 14, QFont::DemiBold));
    layoutFailedLine();
}

// Example: line width 1258 and a button text 60 px wide give a button 84 wide at x 1170, and a
// text label from x 16 that is 1146 wide, leaving 8 px before the button.
void GamesSection::layoutFailedLine()
{
    const int buttonWidth = QFontMetrics(m_tryAgain->font()).horizontalAdvance(m_tryAgain->text()) + 24;
    const int w = m_failedLine->width();
    m_tryAgain->setGeometry(w - buttonWidth - 4, 0, buttonWidth, m_failedLine->height());
    m_failedText->setGeometry(16, 0, std::max(0, w - buttonWidth - 4 - 16 - 8), m_failedLine->height());
}

// Shown only when the last request failed and the grid still holds tiles; with no tiles the
// failure is shown as loading text instead.
void GamesSection::placeFailedLine()
{
    const bool shown = m_loadFailed && !m_grid->tiles().isEmpty();
    m_failedLine->setVisible(shown);
    // The tiles move down below the line while it shows.
    const int top = shown ? m_failedLine->geometry().bottom() + 1 + 14 : 90;
    m_scroll->setGeometry(0, top, m_section->width(), std::max(0, m_section->height() - 20 - top));
}
