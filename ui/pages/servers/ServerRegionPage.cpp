/*
 * Builds the server region page's widgets on the root frame. The page has a back button and title,
 * a right panel of explanatory text with a read-more pill, and a left panel with the Automatic and
 * Manual cards, the search bar and a scrolling list of region rows over a hidden servers page. The
 * widgets the server picker works on are recorded in m_picker as they are made; region rows,
 * chevrons and English names are appended in step, so index i matches across the three lists.
 * Placement follows windowWidth: a 1340 px window puts the left panel at x 20 and the right one at
 * 1005, with 20 px between them and at the edge. Everything starts hidden, and setShown toggles
 * the page as a whole.
 */
#include "ui/pages/servers/ServerRegionPage.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/IconTint.h"
#include "ui/widgets/Theme.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

using PageLooks::flatButton;
using PageLooks::interFont;
using PageLooks::label;
using PageLooks::setScaledPixmap;
using PageLooks::styled;

namespace {

using Language::windowText;

// A small picture label at a fixed size, filled when the picture loads.
QLabel *iconLabel(QWidget *parent, const char *name, const char *path, int size, const QPoint &at)
{
    // A null name leaves the label unnamed.
    auto *l = new QLabel(parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    l->setFixedSize(size, size);
    l->move(at);
    l->setStyleSheet(Theme::transparent());
    setScaledPixmap(l, QLatin1String(path), QSize(size, size));
    return l;
}

// Text looks shared by the page's panels: grey body text and white 16 px and 14 px titles.
const char kGreyBody[] =
    "color: " QX_MUTED ";background: transparent;font-family: " QX_FONT ";font-size: 14px;font-weight: 400;";
const char kWhiteTitle16[] =
    "color: " QX_WHITE ";background: transparent;font-family: " QX_FONT ";font-size: 16px;font-weight: 600;";
const char kWhiteTitle14[] =
    "color: " QX_WHITE ";background: transparent;font-family: " QX_FONT ";font-size: 14px;font-weight: 400;";
// Body text shown in both right-panel sections.
const char kPlaceholder[] =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore "
    "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea "
    "commodo consequat.";

// The radios' check mark. The picture is drawn dark, so it shows on the
// orange of a selected radio; without it the label shows a text mark.
void setCheckMark(QLabel *check, const QPixmap &picture)
{
    // Tinted to the panel colour and scaled to fit the 12 x 12 check label, keeping its aspect
    // ratio.
    if (!picture.isNull()) {
        check->setPixmap(tintPixmap(picture, QColor(QStringLiteral(QX_PANEL)))
                             .scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        check->setStyleSheet(Theme::transparent());
    } else {
        check->setText(QString::fromUtf8("\u2713"));
        check->setAlignment(Qt::AlignCenter);
        check->setStyleSheet(Theme::text(QX_PANEL));
    }
}

} // namespace

const QStringList &ServerRegionPage::regionNames()
{
    // Built once on first call and shared: the English region names in row order, Auto first.
    // Relay regions are matched against these, so they stay untranslated here and each row
    // translates its own text.
    static const QStringList names = {
        QStringLiteral("Auto"),          QStringLiteral("Asia"),        QStringLiteral("North America"),
        QStringLiteral("South America"), QStringLiteral("Europe"),      QStringLiteral("Oceania"),
        QStringLiteral("Middle East"),   QStringLiteral("Africa"),      QStringLiteral("Central Asia"),
        QStringLiteral("East Asia"),     QStringLiteral("West Europe"), QStringLiteral("East Europe")};
    return names;
}

ServerRegionPage::ServerRegionPage(QWidget *rootFrame, int windowWidth, QObject *parent) : QObject(parent)
{
    m_back =
        flatButton(rootFrame, "ServerRegionBack",
                   QStringLiteral("QPushButton#ServerRegionBack {  background: transparent;  border: "
                                  "none;}QPushButton#ServerRegionBack:hover {  background: transparent;}"));
    m_back->setGeometry(120, 113, 32, 32);
    // The icon is set only if the resource loads; otherwise the button stays a bare 32 x 32 click
    // area.
    const QPixmap backIcon(QStringLiteral(":/icons/nack-icon.png"));
    if (!backIcon.isNull()) {
        m_back->setIcon(backIcon);
        m_back->setIconSize(QSize(32, 32));
    }
    // The page does not handle Back itself; it passes the click on as backClicked.
    connect(m_back, &QPushButton::clicked, this, &ServerRegionPage::backClicked);

    m_title = label(
        rootFrame, "ServerRegionPageTitle", windowText("Server region"), interFont(24, 600),
        QStringLiteral("color: " QX_WHITE ";background: transparent;font-size: 24px;font-weight: 600;"));
    // The title spans from x 170 to 60 px short of the window's right edge.
    m_title->setGeometry(170, 111, windowWidth - 230, 32);
    // Left on the page in every language, also for a right-to-left text.
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);

    buildRightPanel(rootFrame, windowWidth);
    buildLeftPanel(rootFrame, windowWidth);
    // The page starts hidden.
    setShown(false);
}

void ServerRegionPage::setShown(bool shown)
{
    // Only the four top-level pieces are toggled; every other widget is a child of one of them and
    // follows it.
    for (QWidget *w :
         {static_cast<QWidget *>(m_back), static_cast<QWidget *>(m_title), m_leftPanel, m_rightPanel})
        w->setVisible(shown);
}

void ServerRegionPage::buildRightPanel(QWidget *rootFrame, int windowWidth)
{
    m_rightPanel = styled(rootFrame, "ServerRegionRightPanel",
                          Theme::card(QStringLiteral("QWidget#ServerRegionRightPanel")));
    // 315 x 610, ending 20 px before the window's right edge, with the same height as the left
    // panel.
    m_rightPanel->setGeometry(windowWidth - 335, 180, 315, 610);

    QLabel *diff = label(m_rightPanel, "ServerRegionDiffTitle", windowText("The diffrence?"),
                         interFont(16, 600), QString::fromLatin1(kWhiteTitle16));
    diff->setGeometry(20, 26, 235, 24);
    diff->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);

    QWidget *questionBg =
        styled(m_rightPanel, "ServerRegionQuestionBg",
               QStringLiteral("QWidget#ServerRegionQuestionBg {  background-color: " QX_RAISED ";  "
                              "border-radius: " QX_PX(QX_PILL_RADIUS) ";}"));
    questionBg->setGeometry(249, 20, 36, 36);
    // The 16 px icon at (10, 10) is centred in the 36 px circle: (36 - 16) / 2 = 10.
    iconLabel(questionBg, "ServerRegionQuestionIcon", ":/icons/question 1.png", 16, QPoint(10, 10));

    // Builds one title-and-body pair at the given heights; both sections get the same title and
    // body text.
    const auto section = [this](const char *titleName, const char *bodyName, int titleY, int bodyY) {
        QLabel *title = label(m_rightPanel, titleName, windowText("Manual server"), interFont(14, 400),
                              QString::fromLatin1(kWhiteTitle14));
        title->setGeometry(20, titleY, 275, 20);
        title->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        QLabel *body = label(m_rightPanel, bodyName, windowText(kPlaceholder), interFont(14, 400),
                             QString::fromLatin1(kGreyBody));
        // Tall enough for the paragraph's seven lines (the 100 px of the
        // design cut the last one).
        body->setGeometry(20, bodyY, 275, 140);
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
    };
    // The first body runs from 116 to 256, above the separator at 266.
    section("ServerRegionManualTitle", "ServerRegionManualBody", 86, 116);

    auto *separator = new QFrame(m_rightPanel);
    separator->setObjectName(QStringLiteral("ServerRegionSeparator"));
    separator->setFrameShape(QFrame::NoFrame);
    separator->setStyleSheet(QStringLiteral(
        "QFrame#ServerRegionSeparator {  border-top: 1px dashed " QX_BORDER ";  background: transparent;}"));
    // A 1 px line drawn by its dashed top border, between the first body's end at 256 and the
    // second title at 296.
    separator->setGeometry(20, 266, 275, 1);

    section("ServerRegionManualTitle2", "ServerRegionManualBody2", 296, 321);

    QWidget *pill =
        styled(m_rightPanel, "ServerRegionReadMorePill",
               QStringLiteral("QWidget#ServerRegionReadMorePill {  background-color: " QX_RAISED ";  "
                              "border-radius: 16px;}"));
    // The pill ends at y 562, 48 px above the panel's bottom at 610.
    pill->setGeometry(20, 530, 120, 32);
    QLabel *more = label(pill, "ServerRegionReadMoreText", windowText("Read more"), interFont(14, 400),
                         Theme::text(QX_SOFT, 14, 400));
    more->setGeometry(14, 6, 92, 20);
    more->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    const QPixmap link(QStringLiteral(":/icons/linl.png"));
    if (!link.isNull()) {
        auto *linkIcon = new QLabel(pill);
        linkIcon->setFixedSize(9, 9);
        // The 9 px link icon sits right of the text and centred in the 32 px pill: (32 - 9) / 2
        // rounds to 11.
        linkIcon->move(97, 11);
        linkIcon->setStyleSheet(Theme::transparent());
        setScaledPixmap(linkIcon, link, QSize(9, 9));
    }
    QPushButton *hit =
        flatButton(pill, "ServerRegionReadMoreHit",
                   QStringLiteral("QPushButton#ServerRegionReadMoreHit {  background: transparent;  border: "
                                  "none;}QPushButton#ServerRegionReadMoreHit:hover {  background: "
                                  "rgba(" QX_WHITE_RGB ", 0.03);  border-radius: 16px;}"));
    // The hit button covers the whole pill; as its last child it lies above the text and icon for
    // clicks and hover.
    hit->setGeometry(0, 0, 120, 32);
}

void ServerRegionPage::buildLeftPanel(QWidget *rootFrame, int windowWidth)
{
    m_leftPanel = styled(rootFrame, "ServerRegionLeftPanel",
                         Theme::card(QStringLiteral("QWidget#ServerRegionLeftPanel")));
    // The size comes from ServerPicker's constants, so the picker's list geometry in placeList and
    // listHeight matches the panel.
    m_leftPanel->setGeometry(windowWidth - 1320, 180, ServerPicker::kPanelWidth, ServerPicker::kPanelHeight);
    // Cards, search bar and region list are built in this order, top to bottom.
    buildCards(m_leftPanel);
    buildSearch(m_leftPanel);
    buildRegionList(m_leftPanel);
}

void ServerRegionPage::buildCards(QWidget *panel)
{
    const QPixmap check(QStringLiteral(":/icons/check.png"));
    const QString description =
        QObject::tr("Choose the region you\u2019re going to play, and we will find your server.");
    // One entry per card: the object names of its parts, its title and its x position.
    struct Card
    {
        const char *card, *title, *desc, *radio, *check, *click;
        QString titleText;
        int x;
    };
    // Cards sit at x 20 and 493, each 452 wide: 20 + 452 + 21 + 452 leaves 20 px at the right of
    // the 965 px panel.
    const Card cards[] = {
        {"SrvAutoCard", "SrvAutoTitle", "SrvAutoDesc", "SrvAutoRadio", "SrvAutoCheckIcon", "SrvAutoClick",
         QObject::tr("Automatic server"), 20},
        {"SrvManualCard", "SrvLeftManualTitle", "SrvManualDesc", "SrvManualRadio", "SrvManualCheckIcon",
         "SrvManualClick", QObject::tr("Manual server"), 493},
    };
    for (const Card &c : cards) {
        // The Manual card is told apart by its x: any x other than 20 means Manual.
        const bool manual = c.x != 20;
        // Card and radio get empty style sheets here; applyServerModeStyle gives them their
        // selected or idle looks.
        QWidget *card = styled(panel, c.card, QString());
        card->setGeometry(c.x, 20, 452, 120);
        QLabel *title =
            label(card, c.title, c.titleText, interFont(16, 600), QString::fromLatin1(kWhiteTitle16));
        title->setGeometry(20, 20, 372, 24);
        title->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        QLabel *desc = label(card, c.desc, description, interFont(14, 400), QString::fromLatin1(kGreyBody));
        desc->setGeometry(20, 54, 412, 40);
        desc->setWordWrap(true);
        desc->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);
        QWidget *radio = styled(card, c.radio, QString());
        // The 20 px radio sits at the card's top right, 20 px in from the edge: 452 - 20 - 20 =
        // 412. The 12 px check at (4, 4) is centred inside it.
        radio->setGeometry(412, 20, 20, 20);
        auto *checkLabel = new QLabel(radio);
        checkLabel->setObjectName(QLatin1String(c.check));
        checkLabel->setGeometry(4, 4, 12, 12);
        setCheckMark(checkLabel, check);
        // The click button spans the whole card. Made last, it lies above the card's labels and
        // takes every click.
        QPushButton *click = flatButton(card, c.click, Theme::bare());
        click->setGeometry(0, 0, 452, 120);
        if (manual) {
            m_picker.manualCard = card;
            m_picker.manualTitle = title;
            m_picker.manualRadio = radio;
            m_picker.manualCheck = checkLabel;
            m_picker.manualClick = click;
        } else {
            m_picker.autoCard = card;
            m_picker.autoTitle = title;
            m_picker.autoRadio = radio;
            m_picker.autoCheck = checkLabel;
            m_picker.autoClick = click;
        }
    }
}

void ServerRegionPage::buildSearch(QWidget *panel)
{
    QWidget *bar = styled(panel, "SrvSearchBar",
                          QStringLiteral("QWidget#SrvSearchBar{background-color:" QX_PANEL
                                         ";border:1px solid " QX_BORDER ";border-radius:27px;}"));
    // 54 px tall with a 27 px radius, half its height, so both ends are round.
    bar->setGeometry(20, 160, 925, 54);
    // The search icon is centred vertically: (54 - 18) / 2 = 18.
    iconLabel(bar, "SrvSearchIcon", ":/icons/serc.png", 18, QPoint(20, 18));
    QWidget *button = styled(bar, "SrvSearchBtn",
                             QStringLiteral("QWidget#SrvSearchBtn{background-color:" QX_RAISED
                                            ";border-radius:" QX_PX(QX_PILL_RADIUS) ";}"));
    // The 36 px button sits 9 px from top and bottom, (54 - 36) / 2, and 10 px from the bar's
    // right end, 925 - 879 - 36.
    button->setGeometry(879, 9, 36, 36);
    iconLabel(button, "SrvSearchBtnIcon", ":/icons/caret-right 1.png", 16, QPoint(10, 10));

    auto *edit = new QLineEdit(bar);
    edit->setObjectName(QStringLiteral("SrvSearchEdit"));
    // The edit runs from x 48, right of the icon, to 869, 10 px before the button.
    edit->setGeometry(48, 17, 821, 20);
    edit->setFont(interFont(14, 400));
    edit->setTextMargins(0, 0, 0, 0);
    edit->setStyleSheet(QStringLiteral(
        "QLineEdit#SrvSearchEdit{background: transparent;border: none;padding: "
        "0px;color: " QX_WHITE ";font-family: " QX_FONT ";font-size: 14px;font-weight: 400;}"));
    // The placeholder colour is set through the palette, because the style sheet sets only the
    // typed text's colour.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(QStringLiteral(QX_BORDER)));
    edit->setPalette(palette);
    // This matches the Manual view the picker starts in; applyServerModeStyle changes it with the
    // view.
    edit->setPlaceholderText(QObject::tr("Search for a server"));
    m_picker.searchEdit = edit;

    QPushButton *hit =
        flatButton(button, "SrvSearchBtnHit",
                   QStringLiteral("QPushButton#SrvSearchBtnHit{background:transparent;border:none;}"
                                  "QPushButton#SrvSearchBtnHit:hover{background:rgba(" QX_WHITE_RGB ", 0.03);"
                                  "border-radius:" QX_PX(QX_PILL_RADIUS) ";}"));
    // The hit button covers the whole round button for hover and clicks.
    hit->setGeometry(0, 0, 36, 36);
}

void ServerRegionPage::buildRegionList(QWidget *panel)
{
    QLabel *recommended = label(panel, "SrvRecommendedLabel", QObject::tr("Recommended"), interFont(14, 400),
                                QString::fromLatin1(kGreyBody));
    // The label sits at y 234, the Automatic list top. In the Manual view the list starts 40 px
    // lower, at 274, below this label. In the Automatic view the label is hidden and the list
    // moves up into its place.
    recommended->setGeometry(20, 234, 200, 20);
    recommended->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_picker.recommendedLabel = recommended;

    auto *scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("SrvRegionScroll"));
    // 316 px tall, the list height at the Manual top: 610 - 274 - 20.
    scroll->setGeometry(0, ServerPicker::kListTopManual, ServerPicker::kPanelWidth, 316);
    scroll->setFrameShape(QFrame::NoFrame);
    // With a resizable widget the content always fills the viewport, and the minimum height the
    // picker sets decides when the list scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea#SrvRegionScroll{background: transparent;}QScrollArea#SrvRegionScroll "
        "QWidget{background: "
        "transparent;}QScrollBar:vertical{  background: transparent;  width: 6px;  margin: "
        "0px;}QScrollBar::handle:vertical{  background: rgba(" QX_WHITE_RGB ", 0.12);  border-radius: 3px;  "
        "min-height: "
        "24px;}QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical{height:0px;}QScrollBar::add-page:"
        "vertical, QScrollBar::sub-page:vertical{background: transparent;}"));
    m_picker.scroll = scroll;

    const QStringList &names = regionNames();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SrvRegionContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(Theme::transparent());
    content->setMinimumSize(ServerPicker::kPanelWidth,
                            std::max(int(names.size()) * ServerPicker::kRowPitch - 10, 316));
    m_picker.content = content;

    // The servers page is a sibling of the region rows inside the content widget, hidden until a
    // region or a search opens it. Its sheet styles every relay row.
    QWidget *serversPage = styled(content, "SrvServersPage", ServerPicker::serversPageLook());
    serversPage->setGeometry(0, 0, ServerPicker::kPanelWidth, 316);
    // The relay rows' labels take the page's font.
    serversPage->setFont(interFont(14, 400));
    serversPage->hide();
    m_picker.serversPage = serversPage;

    // 10 px of left padding; the 44 px on the right keeps the text clear of the chevron.
    const QString rowLook =
        QStringLiteral("QPushButton#SrvRegionRowBtn{background: transparent;border: none;border-radius: "
                       "10px;color: " QX_WHITE ";font-family: " QX_FONT
                       ";font-size: 14px;font-weight: 400;text-align: left;padding-left: "
                       "%1px;padding-right: 44px;}QPushButton#SrvRegionRowBtn:hover{background: " QX_RAISED
                       ";}")
            .arg(10);
    const QString autoText = QObject::tr("Auto");
    for (int i = 0; i < names.size(); ++i) {
        // Each row shows its translated name; the English name goes into srvRegionName below.
        const QString text = QObject::tr(names.at(i).toUtf8().constData());
        auto *row = new QPushButton(text, content);
        row->setObjectName(QStringLiteral("SrvRegionRowBtn"));
        row->setCursor(Qt::PointingHandCursor);
        row->setFlat(true);
        row->setFont(interFont(14, 400));
        row->setStyleSheet(rowLook);
        row->setGeometry(ServerPicker::kRowX, ServerPicker::kRowPitch * i, ServerPicker::kRowWidth,
                         ServerPicker::kRowHeight);
        // The English name: the relays' regions are English whatever the
        // row reads.
        row->setProperty("srvRegionName", names.at(i));
        QLabel *chevron =
            iconLabel(row, "SrvRegionRowChevron", ":/icons/caret-right 1.png", 16, QPoint(911, 14));
        // The Auto row is the first one, or any row whose translated text equals the translated
        // "Auto". It gets the property the picker checks and the Recommended tag.
        if (text == autoText || i == 0) {
            row->setProperty("srvIsAutoRegion", true);
            auto *tag = new QLabel(QObject::tr("Recommended"), row);
            tag->setObjectName(QStringLiteral("SrvAutoRecommendedTag"));
            tag->setFont(interFont(14, 400));
            tag->setStyleSheet(Theme::text(QX_MUTED));
            // The tag spans x 767 to 927, over the chevron's place; the picker shows the tag only
            // in the Automatic view and chevrons only in the Manual one.
            tag->setGeometry(767, 12, 160, 20);
            tag->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
            tag->hide();
            // m_picker keeps the tag of the last Auto row made.
            m_picker.autoTag = tag;
        }
        // The three lists grow together, so index i names the same row in each, as
        // layoutRegionRows expects.
        m_picker.regionRows.append(row);
        m_picker.chevrons.append(chevron);
        m_picker.regionNames.append(names.at(i));
    }
    // Set last, once the content holds every row and the servers page.
    scroll->setWidget(content);
}
