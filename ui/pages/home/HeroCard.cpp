/*
 * Builds the home page's gradient hero card with a trimmed logo mark and a headline, and on
 * request a side picture with a website link over it. The constructor makes the card, logo and
 * headline, and addPictureAndLink adds the picture and link once. retranslateConnectionsHero,
 * reached through place(), sets texts, fonts and mirrored positions for the language, and it also
 * sizes the link's click area. A click there goes to openWebsite, which hands the site to the
 * given opener or reports it as not opened. An event filter on the picture keeps the link stacked
 * above it.
 */
#include "ui/pages/home/HeroCard.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/widgets/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

HeroCard::HeroCard(QWidget *rootFrame, int y, const QString &persianFontFamily, UrlOpener openUrl,
                   const QUrl &site, QObject *parent)
    : QObject(parent), m_persianFamily(persianFontFamily), m_openUrl(std::move(openUrl)), m_site(site)
{
    m_card = new QWidget(rootFrame);
    m_card->setObjectName(QStringLiteral("ConnectionsSectionRight"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setStyleSheet(QStringLiteral(
        "QWidget#ConnectionsSectionRight {  background: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:1,"
        "                               stop:0.1565 " QX_PANEL ", stop:1 " QX_HERO_BLUE
        ");  border-radius: " QX_PX(QX_CARD_RADIUS) ";  "
                                                    "padding: 20px;  border: 1px solid " QX_BORDER ";}"));
    // Fixed size at x 780 on the root frame; only y comes from the caller.
    m_card->setFixedSize(kWidth, kHeight);
    m_card->move(780, y);

    m_logo = new QLabel(m_card);
    m_logo->setObjectName(QStringLiteral("ConnectionsLogo"));
    m_logo->setStyleSheet(Theme::transparent());
    const QImage mark(QStringLiteral(":/icons/connections-logo.png"));
    if (!mark.isNull()) {
        // The mark is trimmed to its first opaque block of columns and the label takes exactly
        // that size, so the mirrored move keeps the 22 px margin to the visible mark.
        const QPixmap trimmed = QPixmap::fromImage(trimLogo(mark));
        m_logo->setPixmap(trimmed);
        m_logo->setFixedSize(trimmed.size());
    }
    m_logo->move(22, 22);

    m_headline = new QLabel(Language::windowText("Connection is also\nPerformance"), m_card);
    m_headline->setObjectName(QStringLiteral("ConnectionsHeroTitle"));
    m_headline->setFixedSize(283, 64);
    m_headline->move(40, 104);
    m_headline->setFont(PageWidgets::interFont(24, QFont::DemiBold));
    m_headline->setWordWrap(true);
}

void HeroCard::addPictureAndLink()
{
    // Runs once: a second call finds the picture already made and returns.
    if (m_picture)
        return;
    m_picture = new QLabel(m_card);
    m_picture->setObjectName(QStringLiteral("ConnectionsHero"));
    m_picture->setStyleSheet(Theme::transparent());
    m_picture->setFixedSize(304, kHeight);
    m_picture->move(336, 0);
    const QPixmap picture(QStringLiteral(":/icons/connections-hero.png"));
    if (!picture.isNull()) {
        // Expanding keeps the aspect ratio and fills the whole label; whatever lies beyond the
        // label's size is not shown.
        m_picture->setPixmap(
            picture.scaled(m_picture->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }

    m_linkWrap = new QWidget(m_card);
    m_linkWrap->setObjectName(QStringLiteral("ConnectionsVisitWrap"));
    m_linkWrap->setAttribute(Qt::WA_StyledBackground, true);
    m_linkWrap->setStyleSheet(Theme::transparent());
    auto *row = new QHBoxLayout(m_linkWrap);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_linkText = new QLabel(Language::objectText("Visit website"), m_linkWrap);
    m_linkText->setObjectName(QStringLiteral("ConnectionsVisitText"));
    m_linkText->setStyleSheet(Theme::text(QX_WHITE));
    auto *icon = PageWidgets::pictureLabel(m_linkWrap, QStringLiteral("ConnectionsVisitIcon"),
                                           QStringLiteral(":/icons/visit-website-icon.png"), QSize(24, 24));
    icon->setFixedSize(24, 24);
    row->addWidget(m_linkText, 0, Qt::AlignVCenter);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    // A flat transparent button laid over the link row gives the text and icon one click target.
    // Its size is set in retranslateConnectionsHero, which must run after this method for the
    // button to cover the row.
    m_hit = new QPushButton(m_linkWrap);
    m_hit->setObjectName(QStringLiteral("ConnectionsVisitHit"));
    m_hit->setFlat(true);
    m_hit->setCursor(Qt::PointingHandCursor);
    m_hit->setFocusPolicy(Qt::NoFocus);
    m_hit->setStyleSheet(
        QStringLiteral("QPushButton#ConnectionsVisitHit{ background: transparent; border: none; }"));
    connect(m_hit, &QPushButton::clicked, this, &HeroCard::openWebsite);
    // Watching the picture lets eventFilter restore the link's stacking whenever the picture's
    // z-order changes.
    m_picture->installEventFilter(this);
    m_card->raise();
}

bool HeroCard::eventFilter(QObject *watched, QEvent *event)
{
    // The link lies over the picture: raised under it, the picture would
    // hide the link and take its presses.
    if (watched == m_picture && event->type() == QEvent::ZOrderChange && m_linkWrap)
        m_linkWrap->raise();
    return QObject::eventFilter(watched, event);
}

bool HeroCard::columnHasOpaquePixel(const QImage &image, int x)
{
    // Columns outside the image count as clear.
    if (x < 0 || x >= image.width())
        return false;
    for (int y = 0; y < image.height(); ++y) {
        // A pixel counts as opaque only when its alpha exceeds kAlphaThreshold; pixels at or below
        // it count as clear.
        if (qAlpha(image.pixel(x, y)) > kAlphaThreshold)
            return true;
    }
    return false;
}

QImage HeroCard::trimLogo(const QImage &source)
{
    // Converted once so that every pixel read below sees the same format.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int first = -1;
    for (int x = 0; x < image.width(); ++x) {
        if (columnHasOpaquePixel(image, x)) {
            first = x;
            break;
        }
    }
    // An image with no opaque column is returned whole, in the converted format.
    if (first < 0)
        return image;
    int last = image.width() - 1;
    int clear = 0;
    // Scans right from the first opaque column; the first run of kGapColumns clear columns ends
    // the mark, and last is the opaque column just before that run. With opaque columns 5 to 40
    // and a clear run from 41, clear reaches kGapColumns at x = 40 + kGapColumns, giving last =
    // 40. Without such a run, last stays at the right edge.
    for (int x = first; x < image.width(); ++x) {
        if (columnHasOpaquePixel(image, x)) {
            clear = 0;
            continue;
        }
        if (++clear >= kGapColumns) {
            last = std::max(first, x - kGapColumns);
            break;
        }
    }
    // The full height is kept, and the width is at least 1 px.
    return image.copy(first, 0, std::max(1, last - first + 1), image.height());
}

void HeroCard::retranslateConnectionsHero(const QString &languageCode)
{
    const bool persian = Language::isPersian(languageCode);
    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    const int w = m_card->width();

    m_headline->setText(persian ? QStringLiteral("عملکرد اتصال خود را بهتر کنید.")
                                : Language::objectText("Connection is also\nPerformance"));
    m_headline->setLayoutDirection(persian ? Qt::RightToLeft : Qt::LeftToRight);
    // Right-to-left would turn a plain right alignment to the left.
    m_headline->setAlignment((persian ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft) |
                             Qt::AlignVCenter);
    m_headline->setContentsMargins(0, 0, 0, 0);
    m_headline->setIndent(0);
    m_headline->setMargin(0);
    m_headline->setFont(PageWidgets::familyFont(family, 24, QFont::DemiBold));
    m_headline->setStyleSheet(Theme::text(QX_WHITE, 24, 600, family) +
                              QStringLiteral("line-height: 32px;padding: 0px;margin: 0px;"));
    // The English text breaks at its line feed; the Persian line is wider
    // than the headline in the bundled face and wraps instead of being cut.
    m_headline->setWordWrap(persian);

    if (m_linkText) {
        m_linkText->setText(persian ? QStringLiteral("بازدید از وبسایت")
                                    : Language::objectText("Visit website"));
        m_linkText->setFont(PageWidgets::familyFont(family, 12, QFont::Normal));
    }

    // The logo's size is fixed to the trimmed mark.
    m_logo->move(persian ? std::max(0, w - m_logo->width() - 22) : 22, 22);
    m_logo->raise();

    if (m_picture) {
        // In English the picture sits flush with the right edge; in Persian it sits at the left.
        m_picture->move(persian ? 0 : w - m_picture->width(), 0);
        m_picture->raise();
    }
    // The link lies over the picture in both languages; it goes above it, or
    // the picture would hide it and take its clicks.
    if (m_linkWrap) {
        m_linkWrap->adjustSize();
        // adjustSize first so that the size hint gives the row's current width for the
        // right-aligned English position.
        const int x = persian ? 22 : std::max(0, w - m_linkWrap->sizeHint().width() - 22);
        m_linkWrap->move(x, 22);
        m_linkWrap->raise();
        // The click area is resized to the whole row each time the texts change.
        m_hit->setGeometry(0, 0, m_linkWrap->width(), m_linkWrap->height());
        m_hit->raise();
    }
    // 323 is the headline's 40 px English inset plus its 283 px width, so in Persian its right
    // edge lands 40 px from the card's right edge.
    m_headline->move(persian ? std::max(0, w - 323) : 40, 104);
    m_headline->raise();
}

void HeroCard::place(bool persian)
{
    retranslateConnectionsHero(persian ? QStringLiteral("fa-IR") : QStringLiteral("en-US"));
}

void HeroCard::openWebsite()
{
    // Without a valid site nothing happens and no signal is emitted.
    if (!m_site.isValid())
        return;
    const QUrl site = m_site;
    // The opener gets a copy of the site and a callback that emits linkNotOpened; without an
    // opener the link is reported as not opened at once.
    if (m_openUrl)
        m_openUrl(site, this, [this, site] { emit linkNotOpened(site); });
    else
        emit linkNotOpened(site);
}
