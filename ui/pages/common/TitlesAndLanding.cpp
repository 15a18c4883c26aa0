/*
 * Builds, as children of the root frame, the page titles and the Connections landing. The landing
 * is a banner with a shadow, a frosted snapshot of what lies beneath, layered fills, a running
 * outline and an Add button, followed by a body card with the empty-state message. The
 * constructor's order matters, because the banner is placed from the landing title's geometry and
 * the body from the banner's. The banner and body start hidden. Both the Add button and the
 * Tutorial link emit gamesRequested. placeDashboardTitle switches the dashboard title between its
 * English and Persian looks. snapshotBannerBackground refreshes the frosted picture and tells the
 * cached effects to redo their work.
 */
#include "ui/pages/common/TitlesAndLanding.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/Theme.h"

#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QRegion>

using PageWidgets::interFont;

namespace {

// The largest height Qt allows a widget, used to lift the cap that setFixedHeight leaves behind.
constexpr int kUnboundedHeight = 16777215;

using Language::windowText;

// Creates a named widget that paints its style sheet's background and is placed at `geometry`
// right away.
QWidget *styledLayer(QWidget *parent, const char *name, const QString &sheet, const QRect &geometry)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(sheet);
    w->setGeometry(geometry);
    return w;
}

// The style rule is scoped by the object name. `colour` is inserted as the CSS colour text.
QLabel *textLabel(QWidget *parent, const char *name, const QString &text, const QFont &font,
                  const char *colour)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel#%1 { background: transparent; color: %2; }")
                             .arg(QLatin1String(name), QLatin1String(colour)));
    return label;
}

// Draws a 16×16 plus sign on a transparent pixmap: two 2-pixel round-capped strokes from 3 to 13
// that cross at (8, 8).
QIcon plusIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral(QX_WHITE)), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3, 8), QPointF(13, 8));
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// Order matters: buildBanner reads m_landingTitle and buildBody reads m_banner.
TitlesAndLanding::TitlesAndLanding(QWidget *rootFrame, const QString &persianFontFamily, QObject *parent)
    : QObject(parent), m_rootFrame(rootFrame), m_persianFamily(persianFontFamily)
{
    buildTitles();
    buildBanner();
    buildBody();
}

void TitlesAndLanding::buildTitles()
{
    const QFont titleFont = interFont(32, QFont::DemiBold);
    // Each title is sized to its text in the 32-pixel title font, placed at kTitleX and raised
    // above siblings created earlier.
    auto title = [&](const char *name, const QString &text, int y, bool shown) {
        auto *label = new QLabel(text, m_rootFrame);
        label->setObjectName(QLatin1String(name));
        label->setFont(titleFont);
        label->adjustSize();
        label->move(kTitleX, y);
        label->setVisible(shown);
        label->raise();
        return label;
    };
    // The application style sheet gives the Dashboard title its English look;
    // the Persian look is set on the label by placeDashboardTitle.
    m_dashboardTitle = title("DashboardTitle", windowText("Dashboard"), kDashboardTitleY, true);
    m_gamesTitle = title("GamesTitle", windowText("Games"), kTitleY, false);
    m_settingsTitle = title("SettingsTitle", QStringLiteral("General Sittings"), kTitleY, false);
    m_profileTitle = title("ProfileTitle", windowText("Profile"), kTitleY, false);
    m_landingTitle = title("ConnectionsLandingTitle", windowText("Connections"), kTitleY, false);
    // Sizes each title again after its style sheet is set, so the size matches the styled label.
    for (QLabel *label : {m_gamesTitle, m_settingsTitle, m_profileTitle, m_landingTitle}) {
        label->setStyleSheet(QStringLiteral("QLabel#%1 { background: transparent; color: " QX_WHITE "; }")
                                 .arg(label->objectName()));
        label->adjustSize();
    }
}

void TitlesAndLanding::buildBanner()
{
    // The banner starts 20 pixels below the landing title's bottom edge.
    const int bannerY = m_landingTitle->y() + m_landingTitle->height() + 20;
    const QRect whole(0, 0, kBannerWidth, kBannerHeight);
    m_banner = styledLayer(m_rootFrame, "ConnectionsLandingBanner",
                           QStringLiteral("QWidget#ConnectionsLandingBanner { background: transparent; }"),
                           QRect(kTitleX, bannerY, kBannerWidth, kBannerHeight));
    // The banner's shadow, its frosted picture and its faint fill are drawn
    // as Qt's drop shadow, blur and opacity effects draw them, pixel for
    // pixel, but the shadow and the blur are worked out once and kept: the
    // running outline inside repaints only the strips it moves along, where
    // Qt's effects would render and blur the whole banner twice on each tick.
    m_shadow = new AnimatedShadowEffect(40, 40, Theme::colour(QX_BLACK, 64), m_banner);
    // Moves the shadow 12 pixels down, so it falls below the banner.
    m_shadow->setOffset(QPointF(0, 12));
    m_banner->setGraphicsEffect(m_shadow);

    m_blur = new QLabel(m_banner);
    m_blur->setObjectName(QStringLiteral("ConnectionsLandingBannerBlurBg"));
    m_blur->setStyleSheet(
        QStringLiteral("QLabel#ConnectionsLandingBannerBlurBg { background: transparent; }"));
    m_blur->setGeometry(whole);
    m_blur->setScaledContents(true);
    m_blurEffect = new CachedBlurEffect(40, {}, m_blur);
    m_blurEffect->setExact(true);
    m_blur->setGraphicsEffect(m_blurEffect);

    styledLayer(m_banner, "ConnectionsLandingBannerDark",
                QStringLiteral("QWidget#ConnectionsLandingBannerDark { background: rgba(" QX_PANEL_RGB
                               ", 170); "
                               "border-radius: 7px; }"),
                whole);
    QWidget *fill =
        styledLayer(m_banner, "ConnectionsLandingBannerFill",
                    QStringLiteral("QWidget#ConnectionsLandingBannerFill { border-radius: 7px; background: "
                                   "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 " QX_WHITE
                                   ", stop:0.5 " QX_TITLE_SHADE_1 ", "
                                   "stop:0.75 " QX_TITLE_SHADE_2 ", stop:0.875 " QX_TITLE_SHADE_3
                                   ", stop:1 " QX_TITLE_SHADE_4 "); }"),
                    whole);
    auto *faint = new FaintOpacityEffect(fill);
    faint->setOpacity(0.0006);
    fill->setGraphicsEffect(faint);

    m_border = new AnimatedStrokeBorder(m_banner);
    m_border->setObjectName(QStringLiteral("ConnectionsLandingBannerBorder"));
    m_border->setGeometry(whole);
    m_border->setRadius(kBannerRadius);
    m_border->setStrokeWidth(2);
    m_border->setHighlightColor(QColor(QStringLiteral(QX_ACCENT)));
    m_border->setSegmentLength(800);
    m_border->setSpeed(10);

    // Inset by 1 on each side, so the 1-pixel border lies inside the banner's edge.
    styledLayer(m_banner, "ConnectionsLandingBannerInset",
                QStringLiteral("QWidget#ConnectionsLandingBannerInset { background: transparent; "
                               "border: 1px solid rgba(" QX_WHITE_RGB
                               ", 26); border-radius: " QX_PX(QX_TAG_RADIUS) "; }"),
                QRect(1, 1, kBannerWidth - 2, kBannerHeight - 2));

    QLabel *rocket =
        PageWidgets::pictureLabel(m_banner, QStringLiteral("ConnectionsLandingRocket"),
                                  QStringLiteral(":/icons/connections-ready-rocket.png"), QSize(50, 51));
    rocket->move(20, 16);
    // With the rocket at x 20 and 50 wide, the texts start at x 90.
    const int textX = rocket->x() + rocket->width() + 20;
    QLabel *heading = textLabel(m_banner, "ConnectionsLandingBannerTitle", windowText("Ready to optimize ?"),
                                interFont(16, QFont::DemiBold), QX_WHITE);
    heading->adjustSize();
    // The heading gets a 24-pixel row at y 19, and the subline follows directly at y 43.
    heading->setGeometry(textX, 19, heading->width(), 24);
    QLabel *sub = textLabel(m_banner, "ConnectionsLandingBannerSub",
                            windowText("Add a game or app and ensure the best connection route."),
                            interFont(14, QFont::Normal), QX_SECONDARY);
    sub->adjustSize();
    sub->setGeometry(textX, 43, sub->width(), 20);

    m_addButton = new QPushButton(windowText("Add"), m_banner);
    m_addButton->setObjectName(QStringLiteral("ConnectionsLandingAddBtn"));
    m_addButton->setFont(interFont(14, QFont::Medium));
    m_addButton->setStyleSheet(QStringLiteral(
        "QPushButton#ConnectionsLandingAddBtn { background: transparent; color: " QX_WHITE
        "; border: 1px solid " QX_BORDER "; border-radius: " QX_PX(
            QX_ROW_RADIUS) "; padding-left: 16px; padding-right: 16px; }"
                           "QPushButton#ConnectionsLandingAddBtn:hover { background: rgba(" QX_WHITE_RGB
                           ", 0.06); "
                           "border-color: " QX_GREY_HOVER "; }"
                           "QPushButton#ConnectionsLandingAddBtn:pressed { background: rgba(" QX_BLACK_RGB
                           ", 0.20); "
                           "border-color: " QX_GREY_PRESSED "; }"));
    m_addButton->setIcon(plusIcon());
    m_addButton->setIconSize(QSize(16, 16));
    m_addButton->setCursor(Qt::PointingHandCursor);
    // Keeps the button out of keyboard focus, so clicking it leaves focus where it was.
    m_addButton->setFocusPolicy(Qt::NoFocus);
    // The button is 92×36, with its right edge 20 pixels inside the banner and centred vertically.
    m_addButton->setGeometry(kBannerWidth - 20 - 92, (kBannerHeight - 36) / 2, 92, 36);
    connect(m_addButton, &QPushButton::clicked, this, &TitlesAndLanding::gamesRequested);

    // Presses in the rounded corners fall through to what lies beneath.
    QPainterPath shape;
    // The mask is a polygon from the rounded outline. It clips both painting and presses to the
    // rounded shape.
    shape.addRoundedRect(QRectF(whole), kBannerRadius, kBannerRadius);
    m_banner->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    m_banner->hide();
    m_banner->raise();
}

void TitlesAndLanding::buildBody()
{
    // bannerRect.bottom() + 1 is the first row below the banner, so the body starts 16 pixels
    // under it with a fixed height of 500.
    const QRect bannerRect = m_banner->geometry();
    m_body = styledLayer(m_rootFrame, "ConnectionsLandingBody",
                         QStringLiteral("QWidget#ConnectionsLandingBody { background: " QX_PANEL
                                        "; border: 1px solid " QX_BORDER
                                        "; border-radius: " QX_PX(QX_CARD_RADIUS) "; }"),
                         QRect(kTitleX, bannerRect.bottom() + 1 + 16, kBannerWidth, 500));
    const int w = m_body->width();

    m_emptyCircle = new QFrame(m_body);
    m_emptyCircle->setObjectName(QStringLiteral("ConnectionsLandingEmptyCircle"));
    m_emptyCircle->setAttribute(Qt::WA_StyledBackground, true);
    m_emptyCircle->setStyleSheet(
        QStringLiteral("QFrame#ConnectionsLandingEmptyCircle { background: transparent; "
                       "border: 1px solid " QX_MUTED "; border-radius: 37px; }"));
    // The 75-pixel square with a 37-pixel radius is drawn as a circle centred across the body. The
    // 30-pixel icon at (22, 22) sits centred within a pixel, since (75 − 30)/2 = 22.5.
    m_emptyCircle->setGeometry((w - 75) / 2, 130, 75, 75);
    PageWidgets::pictureLabel(m_emptyCircle, QStringLiteral("ConnectionsLandingEmptyIcon"),
                              QStringLiteral(":/icons/connections-empty-rocket.png"), QSize(30, 30))
        ->move(22, 22);

    const QFont emptyFont = interFont(16, QFont::DemiBold);
    // Each label spans the body's full width with centred text in a 24-pixel row. The rows at 221,
    // 251 and 281 are 30 pixels apart.
    auto centred = [&](const char *name, const QString &text, const char *colour, int y) {
        QLabel *label = textLabel(m_body, name, text, emptyFont, colour);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(0, y, w, 24);
        return label;
    };
    centred("ConnectionsLandingEmptyTitle", windowText("No active connections"), QX_WHITE, 221);
    centred("ConnectionsLandingEmptySub", windowText("Optimize for better performance. Data will appear."),
            QX_MUTED, 251);
    m_guide = centred(
        "ConnectionsLandingEmptyGuide",
        QStringLiteral("Need guidance? <a href=\"tutorial\" style=\"color:" QX_WHITE ";\">Tutorial</a>"),
        QX_MUTED, 281);
    // Rich text is needed for the anchor to show as a link. With external opening off, the link is
    // never handed to the system. Any activated link emits gamesRequested, and its href is not
    // looked at.
    m_guide->setTextFormat(Qt::RichText);
    m_guide->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_guide->setOpenExternalLinks(false);
    connect(m_guide, &QLabel::linkActivated, this, &TitlesAndLanding::gamesRequested);

    m_body->hide();
    m_body->raise();
}

// Persian gets the Persian family, a label style sheet and a fixed height of 40. English clears
// the label's sheet and lifts both height limits that setFixedHeight had set. The label is then
// sized to its text and placed.
void TitlesAndLanding::placeDashboardTitle(bool persian)
{
    QLabel *label = m_dashboardTitle;
    if (!label)
        return;
    label->setText(persian ? QStringLiteral("داشبورد") : windowText("Dashboard"));
    label->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
    label->setAlignment((persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
    if (persian) {
        QFont font(m_persianFamily);
        font.setPixelSize(32);
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
        label->setStyleSheet(
            QStringLiteral("QLabel#DashboardTitle {  font-family: \"%1\";  font-weight: 600;  "
                           "font-size: 32px;  color: " QX_WHITE ";}")
                .arg(m_persianFamily));
        label->setFixedHeight(40);
    } else {
        // The application style sheet's rule applies again.
        label->setStyleSheet(QString());
        label->setMaximumHeight(kUnboundedHeight);
        label->setMinimumHeight(0);
    }
    label->adjustSize();

    // The position is measured against the root frame, falling back to the label's parent and then
    // to the label itself.
    const QWidget *anchor = m_rootFrame ? m_rootFrame : label->parentWidget();
    const int referenceWidth = anchor ? anchor->width() : label->width();
    int x = kTitleX;
    if (persian) {
        // Persian mirrors the title to the right. For example, a 1000-pixel frame and a 150-pixel
        // title give x = 850 − kTitleX. A result below 1 is clamped to 0.
        x = referenceWidth - kTitleX - label->width();
        if (x < 1)
            x = 0;
    }
    label->move(x, kDashboardTitleY);
}

// Takes a picture of the parent's area under the banner. If it cannot, it returns early and keeps
// the previous picture.
void TitlesAndLanding::snapshotBannerBackground()
{
    if (!m_blur || !m_banner->parentWidget())
        return;
    const QPixmap beneath = m_banner->parentWidget()->grab(m_banner->geometry());
    if (beneath.isNull())
        return;
    // The picture is stretched to exactly the banner's size, ignoring aspect.
    m_blur->setPixmap(beneath.scaled(m_banner->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (m_blurEffect)
        m_blurEffect->contentChanged();
    // The picture may let more or less through than the one before.
    if (m_shadow)
        m_shadow->contentChanged();
}
