/*
 * Builds the home page's metrics strip, with four figures, their subtitles and dashed dividers,
 * and below it three help cards, each with a round icon, a title, a body and a "Go to" button.
 * Every container is recorded in m_containers next to the four upper containers the caller passes
 * in, so layoutHomeMetrics can move them all by the single column table in containerX. place()
 * moves the containers first, then retranslates the subtitles, card texts and buttons, mirroring
 * each button's arrow and padding for Persian. A button click opens its link through the injected
 * opener and reports a failure as linkNotOpened.
 */
#include "ui/pages/home/HomeMetrics.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/widgets/Theme.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kCardWidth = 420;
constexpr int kCardHeight = 294;
// The strip is 160 px tall, so cards 180 px below its top leave a 20 px gap.
constexpr int kCardsBelowStrip = 180;
constexpr int kButtonWidth = 81;
constexpr int kButtonHeight = 32;
constexpr int kArrowSize = 14;
// A label that is only moved keeps a new child widget's width.
constexpr int kLabelWidth = 100;

using Language::windowText;

// For DemiBold the style name is set as well as the weight, so a family that exposes DemiBold as a
// named style picks it.
QFont hookFont(const QString &family, bool demiBold, int pixelSize, int weight)
{
    QFont font(family);
    if (demiBold)
        font.setStyleName(QStringLiteral("DemiBold"));
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A centred one-line label keeps the centre of its design width and grows to
// its text: the longer subtitles ("Total connections") are wider than the
// design width and would otherwise be cut at both ends.
void fitCentred(QLabel *label, int designX)
{
    // The label keeps the centre of its 100 px design box. For designX 806 the centre is 856; a
    // 160 px text gives width 168 and x 772, while a short text keeps width 100 and x 806.
    const int centre = designX + kLabelWidth / 2;
    const int width = std::max(kLabelWidth, QFontMetrics(label->font()).horizontalAdvance(label->text()) + 8);
    label->setGeometry(centre - width / 2, label->y(), width, label->height());
}

struct CardSpec
{
    const char *name;
    int x;
    const char *icon;
    const char *title;
    const char *persianTitle;
};

// The order matters: the constructor stores card i at HelpCardTutorials + i, and the x values 120,
// 560 and 1000 equal the last three English columns in containerX.
const CardSpec kCards[HomeMetrics::CardCount] = {
    {"HelpCardTutorials", 120, ":/icons/clipboard-text-fill 1.png",
     QT_TRANSLATE_NOOP("MainWindow", "Tutorials"), "آموزشها"},
    {"HelpCardSupport", 560, ":/icons/headset-fill 1.png", QT_TRANSLATE_NOOP("MainWindow", "Support"),
     "پشتیبانی"},
    {"HelpCardDiscord", 1000, ":/icons/discord-logo-fill 1.png", QT_TRANSLATE_NOOP("MainWindow", "Discord"),
     "دیسکورد"},
};

struct MetricSpec
{
    int x;
    const char *figure;
    const char *subtitle;
    const char *persianSubtitle;
};

// Each 100 px box centres at x + 50, giving 206, 531, 856 and 1181, 325 apart. The dividers at
// 368, 693 and 1018 sit midway between them, since (206 + 531) / 2 = 368.5. The figures are fixed
// strings that pass through windowText like the subtitles.
const MetricSpec kMetrics[4] = {
    {156, QT_TRANSLATE_NOOP("MainWindow", "16"), QT_TRANSLATE_NOOP("MainWindow", "Game added"),
     "بازی اضافهشده"},
    {481, QT_TRANSLATE_NOOP("MainWindow", "+2k"), QT_TRANSLATE_NOOP("MainWindow", "Active users"),
     "کاربران فعال"},
    {806, QT_TRANSLATE_NOOP("MainWindow", "+1k"), QT_TRANSLATE_NOOP("MainWindow", "Total connections"),
     "مجموع اتصالها"},
    {1131, QT_TRANSLATE_NOOP("MainWindow", "16"), QT_TRANSLATE_NOOP("MainWindow", "Servers"), "سرورها"},
};

const char kBody[] = QT_TRANSLATE_NOOP("MainWindow", "Discover tutorials to enhance your gaming experience");
const char kPersianBody[] = "برای بهبود تجربه بازی، راهنماها را مشاهده کنید.";

QString buttonStyle(int paddingLeft, int paddingRight)
{
    // Only the left and right padding change, so the same rule serves both the left-to-right and
    // the mirrored button.
    return QStringLiteral("QPushButton {  color: " QX_WHITE
                          ";  background: transparent;  border-radius: 16px;  "
                          "border: 1px solid " QX_BORDER ";  padding-left: %1px;  padding-right: %2px;}"
                          "QPushButton:hover {  background-color: rgba(" QX_BORDER_RGB ", 0.25);}")
        .arg(paddingLeft)
        .arg(paddingRight);
}

} // namespace

int HomeMetrics::containerX(Container container, bool persian)
{
    // Entries follow the Container enum's order. An out-of-range value gives 0, and Persian shifts
    // every column 100 px left, so 1000 becomes 900.
    static const int english[ContainerCount] = {120, 780, 120, 781, 120, 120, 560, 1000};
    if (container < 0 || container >= ContainerCount)
        return 0;
    return english[container] - (persian ? 100 : 0);
}

HomeMetrics::HomeMetrics(QWidget *rootFrame, const Setup &setup, QObject *parent)
    : QObject(parent), m_persianFamily(setup.persianFontFamily), m_openUrl(setup.openUrl)
{
    // The caller's four upper containers take the first four slots; the strip and cards fill the
    // rest below.
    for (int i = 0; i < 4; ++i)
        m_containers[i] = setup.upperContainers[i];
    buildStrip(rootFrame, setup.y);

    // The strip is built first, and the cards hang 180 px below the same y.
    const int cardsY = setup.y + kCardsBelowStrip;
    for (int i = 0; i < CardCount; ++i) {
        m_cards[i] = makeHelpCard(rootFrame, QString::fromLatin1(kCards[i].name), kCards[i].x, cardsY);
        m_containers[HelpCardTutorials + i] = m_cards[i];
    }
    m_containers[BottomBreakerSection] = m_strip;
    // Icons, texts and buttons are added in separate passes once every card exists.
    for (int i = 0; i < CardCount; ++i)
        makeRoundIconHolder(m_cards[i], QString::fromUtf8(kCards[i].icon));
    for (int i = 0; i < CardCount; ++i) {
        QLabel *title = nullptr;
        QLabel *body = nullptr;
        makeHelpCardTexts(m_cards[i], windowText(kCards[i].title), &title, &body);
        m_titles[i] = title;
        m_bodies[i] = body;
    }
    // Tutorials gets an empty link, so makeHelpCardButton connects no click to its button.
    const QUrl links[CardCount] = {QUrl(), setup.supportLink, setup.discordLink};
    for (int i = 0; i < CardCount; ++i) {
        QLabel *arrow = nullptr;
        m_buttons[i] = makeHelpCardButton(m_cards[i], links[i], &arrow);
        m_arrows[i] = arrow;
    }
}

void HomeMetrics::buildStrip(QWidget *rootFrame, int y)
{
    m_strip = new QWidget(rootFrame);
    m_strip->setObjectName(QStringLiteral("BottomBreakerSection"));
    m_strip->setAttribute(Qt::WA_StyledBackground, true);
    m_strip->setStyleSheet(Theme::card(QStringLiteral("QWidget#BottomBreakerSection")));
    m_strip->setFixedSize(1300, 160);
    m_strip->move(120, y);
    // The row layout keeps no margins or spacing and gets no widgets; every label is placed by
    // coordinates.
    auto *row = new QHBoxLayout(m_strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    const int dividerXs[3] = {368, 693, 1018};
    for (int i = 0; i < 4; ++i) {
        auto *figure = new QLabel(windowText(kMetrics[i].figure), m_strip);
        figure->setFixedHeight(40);
        // The geometry starts from the 100 px design box, then fitCentred widens it around the
        // same centre to fit the text.
        figure->setGeometry(kMetrics[i].x, 40, kLabelWidth, 40);
        figure->setAlignment(Qt::AlignCenter);
        figure->setFont(PageWidgets::interFont(32, QFont::DemiBold));
        figure->setStyleSheet(Theme::text(QX_ACCENT, 32, 600));
        fitCentred(figure, kMetrics[i].x);
        m_figures[i] = figure;

        auto *subtitle = new QLabel(windowText(kMetrics[i].subtitle), m_strip);
        subtitle->setObjectName(QStringLiteral("HomeMetric%1Subtitle").arg(i + 1));
        subtitle->setFixedHeight(24);
        subtitle->setGeometry(kMetrics[i].x, 90, kLabelWidth, 24);
        subtitle->setAlignment(Qt::AlignCenter);
        subtitle->setFont(PageWidgets::interFont(16, QFont::DemiBold));
        subtitle->setStyleSheet(
            QStringLiteral("font-weight: 600;font-size: 16px;color: " QX_MUTED ";background: transparent;"));
        fitCentred(subtitle, kMetrics[i].x);
        m_subtitles[i] = subtitle;

        if (i < 3)
            m_dividers[i] = makeDashedDivider(m_strip, dividerXs[i]);
    }
}

QFrame *HomeMetrics::makeDashedDivider(QWidget *strip, int x)
{
    auto *divider = new QFrame(strip);
    // 1 px wide and 80 tall from y 40, the divider spans the figure row (40 to 80) and the
    // subtitle row (90 to 114).
    divider->setGeometry(x, 40, 1, 80);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setStyleSheet(
        QStringLiteral("QFrame {  border-left: 1px dashed " QX_BORDER ";  background: transparent;}"));
    return divider;
}

QWidget *HomeMetrics::makeHelpCard(QWidget *rootFrame, const QString &name, int x, int y)
{
    auto *card = new QWidget(rootFrame);
    card->setObjectName(name);
    card->setFixedSize(kCardWidth, kCardHeight);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->move(x, y);
    card->setStyleSheet(Theme::card(QStringLiteral("QWidget#") + name));
    // Kept empty: the card's children are placed by coordinates.
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 30, 20, 30);
    column->setSpacing(30);
    return card;
}

QWidget *HomeMetrics::makeRoundIconHolder(QWidget *card, const QString &iconPath)
{
    auto *holder = new QWidget(card);
    holder->setFixedSize(68, 68);
    // 176 + 68 / 2 = 210, half the card's 420 width. The elliptical mask clips the square holder
    // to a circle, and the 36 px icon at 16 shares its centre at 34.
    holder->move(176, 30);
    holder->setAttribute(Qt::WA_StyledBackground, true);
    holder->setStyleSheet(Theme::fill(QX_RAISED, 34));
    holder->setMask(QRegion(0, 0, 68, 68, QRegion::Ellipse));
    auto *icon = new QLabel(holder);
    icon->setFixedSize(36, 36);
    icon->move(16, 16);
    icon->setStyleSheet(Theme::transparent());
    icon->setAlignment(Qt::AlignCenter);
    const QPixmap picture(iconPath);
    if (!picture.isNull())
        icon->setPixmap(picture.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return holder;
}

void HomeMetrics::makeHelpCardTexts(QWidget *card, const QString &title, QLabel **outTitle, QLabel **outBody)
{
    // The heading spans the card's full width. The body runs from 20 to w - 20 with room for two
    // wrapped lines. Both take names from the card's, such as HelpCardSupportTitle.
    const int w = card->width();
    auto *heading = new QLabel(title, card);
    heading->setObjectName(card->objectName() + QStringLiteral("Title"));
    heading->setFont(PageWidgets::interFont(16, QFont::DemiBold));
    heading->setGeometry(0, 128, w, 24);
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(
        QStringLiteral("font-weight: 600;font-size: 16px;color: " QX_WHITE ";background: transparent;"));

    auto *body = new QLabel(windowText(kBody), card);
    body->setObjectName(card->objectName() + QStringLiteral("Body"));
    body->setFont(PageWidgets::interFont(14, QFont::Normal));
    body->setGeometry(20, 162, w - 40, 40);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    body->setStyleSheet(
        QStringLiteral("font-weight: 400;font-size: 14px;color: " QX_MUTED ";background: transparent;"));
    if (outTitle)
        *outTitle = heading;
    if (outBody)
        *outBody = body;
}

QPushButton *HomeMetrics::makeHelpCardButton(QWidget *card, const QUrl &link, QLabel **outArrow)
{
    auto *button = new QPushButton(windowText("Go to"), card);
    button->setObjectName(card->objectName() + QStringLiteral("Btn"));
    button->setCursor(Qt::PointingHandCursor);
    // Centred horizontally at (420 - 81) / 2 = 169, and 294 - 62 = 232 from the top.
    button->setGeometry((card->width() - kButtonWidth) / 2, card->height() - 62, kButtonWidth, kButtonHeight);
    button->setFlat(true);
    button->setFont(PageWidgets::interFont(14, QFont::DemiBold));
    button->setStyleSheet(buttonStyle(12, 24));

    QLabel *arrow = nullptr;
    const QPixmap arrowIcon(QStringLiteral(":/icons/arrow-up-right 1.png"));
    // The arrow exists only when its resource loads. Otherwise *outArrow is null and
    // retranslateHomeCards skips placing it. At x 55 it ends at 69, 12 px from the 81 px button's
    // right edge.
    if (!arrowIcon.isNull()) {
        arrow = new QLabel(button);
        arrow->setObjectName(button->objectName() + QStringLiteral("Arrow"));
        arrow->setFixedSize(kArrowSize, kArrowSize);
        arrow->move(55, 9);
        arrow->setPixmap(
            arrowIcon.scaled(kArrowSize, kArrowSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        arrow->setStyleSheet(Theme::transparent());
    }
    if (outArrow)
        *outArrow = arrow;
    // An invalid or empty link gets no connection, so clicking that button does nothing.
    if (link.isValid() && !link.isEmpty())
        connect(button, &QPushButton::clicked, this, [this, link] { openHelpCardLink(link); });
    return button;
}

void HomeMetrics::styleHelpCardButton(QPushButton *button, const QString &persianText,
                                      const QString &englishText, bool persian, const QString &family)
{
    if (!button)
        return;
    button->setText(persian ? persianText : englishText);
    button->setFont(hookFont(family, persian, 14, 600));
    // The direction stays left-to-right in Persian too, so the arrow's explicit move in
    // retranslateHomeCards, not Qt's mirroring, decides its side.
    button->setLayoutDirection(Qt::LeftToRight);
    // The wider padding lies on the arrow's side.
    button->setStyleSheet(persian ? buttonStyle(24, 12) : buttonStyle(12, 24));
}

void HomeMetrics::openHelpCardLink(const QUrl &link)
{
    // An empty link returns without any signal. With an opener, its failure callback emits
    // linkNotOpened; without one, the signal is emitted at once.
    if (link.isEmpty())
        return;
    if (m_openUrl)
        m_openUrl(link, this, [this, link] { emit linkNotOpened(link); });
    else
        emit linkNotOpened(link);
}

void HomeMetrics::layoutHomeMetrics(const QString &languageCode)
{
    const bool persian = Language::isPersian(languageCode);
    // Only x changes. Then every container is raised in table order, so later entries end up above
    // earlier ones.
    for (int i = 0; i < ContainerCount; ++i) {
        if (QWidget *w = m_containers[i])
            w->move(containerX(Container(i), persian), w->y());
    }
    for (const QPointer<QWidget> &w : m_containers) {
        if (w)
            w->raise();
    }
}

void HomeMetrics::retranslateHomeCards(const QString &languageCode)
{
    const bool persian = Language::isPersian(languageCode);
    // If no Persian family was given, the default font is used even in Persian.
    const QString family = persian && !m_persianFamily.isEmpty() ? m_persianFamily : QStringLiteral(QX_FONT);
    const Qt::LayoutDirection direction = persian ? Qt::RightToLeft : Qt::LeftToRight;
    // Null labels are skipped. Alignment is set again because the layout direction changes with
    // the text.
    const auto apply = [&](QLabel *label, const QString &text, bool demiBold, int px, int weight) {
        if (!label)
            return;
        label->setText(text);
        label->setFont(hookFont(family, demiBold, px, weight));
        label->setLayoutDirection(direction);
        label->setAlignment(Qt::AlignCenter);
    };
    for (int i = 0; i < 4; ++i) {
        apply(m_subtitles[i],
              persian ? QString::fromUtf8(kMetrics[i].persianSubtitle) : windowText(kMetrics[i].subtitle),
              persian, 16, 600);
        // The subtitle is refitted after the new text and font, because its width depends on both.
        if (m_subtitles[i])
            fitCentred(m_subtitles[i], kMetrics[i].x);
    }
    for (int i = 0; i < CardCount; ++i) {
        apply(m_titles[i], persian ? QString::fromUtf8(kCards[i].persianTitle) : windowText(kCards[i].title),
              persian, 16, 600);
        // The body is never set to DemiBold, in either language.
        apply(m_bodies[i], persian ? QString::fromUtf8(kPersianBody) : windowText(kBody), false, 14, 400);
    }
    for (int i = 0; i < CardCount; ++i) {
        QPushButton *button = m_buttons[i];
        styleHelpCardButton(button, QStringLiteral("مشاهده"), windowText("Go to"), persian, family);
        QLabel *arrow = m_arrows[i];
        if (!button || !arrow)
            continue;
        // In English x = 81 - 12 - 14 = 55, where the arrow was first placed; in Persian it sits 6
        // px from the left. The y is (32 - 14) / 2 = 9, using the width because the arrow is
        // square.
        const int margin = persian ? 6 : 12;
        const int x = persian ? margin : button->width() - margin - arrow->width();
        arrow->move(x, (button->height() - arrow->width()) / 2);
        arrow->raise();
    }
}

void HomeMetrics::place(bool persian)
{
    // Containers are moved before the texts change, each with the same language code built from
    // the flag.
    const QString code = persian ? QStringLiteral("fa-IR") : QStringLiteral("en-US");
    layoutHomeMetrics(code);
    retranslateHomeCards(code);
}
