/*
 * Builds the dashboard's lower-left card, which shows the last session in one of two states. The
 * empty state has an icon, two lines of text and an "Add connection" button. The filled state has
 * the game logo, name and duration plus four stat boxes. The constructor builds both states,
 * gathers the filled-state widgets in m_stats and starts empty; showLastSession switches states
 * and fills in the values. Logos come from resources, local files or HTTP(S); downloaded ones are
 * cached on disk under a name hashed from the URL, and each finished download emits logoSettled.
 * place runs the retranslation and then the mirroring of the fixed English geometry.
 */
#include "ui/pages/home/LastSessionCard.h"
#include "ui/widgets/PlainText.h"

#include "i18n/Language.h"
#include "services/ServiceApi.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/Theme.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace {

using Language::objectText;
using Language::windowText;

// std::llround rounds halves away from zero, so 12.5 with " ms" gives "13 ms" and 0.4 with " %"
// gives "0 %".
QString roundedText(double value, const char *unit)
{
    return QString::number(std::llround(value)) + QLatin1String(unit);
}

// The card's English layout; Persian mirrors it.
const QRect kTitleRect(20, 20, 260, 24);
// The logo, game name and duration rects are in m_row's coordinates, not the card's; mirror flips
// each one inside its own parent's width.
const QRect kLogoRect(14, 14, 54, 54);
const QRect kGameNameRect(80, 31, 260, 20);
const QRect kDurationLabelRect(308, 21, 200, 16);
const QRect kDurationValueRect(308, 41, 200, 20);
// The left x of each stat's caption and value box, in card coordinates, shared by the constructor
// and mirror; index i matches m_captions, m_valueBoxes and m_values.
const int kStatXs[] = {30, 171, 332, 482};

// An empty name leaves the object name unset; every label built here goes through PlainText::label
// first.
QLabel *textLabel(QWidget *parent, const QString &name, const QRect &geometry, const QString &style,
                  const QFont &font, Qt::Alignment alignment)
{
    auto *label = PlainText::label(new QLabel(parent));
    if (!name.isEmpty())
        label->setObjectName(name);
    label->setGeometry(geometry);
    label->setStyleSheet(style);
    label->setFont(font);
    label->setAlignment(alignment);
    return label;
}

} // namespace

// The logo folder is only a path here; it is created on the first remote logo load.
LastSessionCard::LastSessionCard(QWidget *rootFrame, int y, const ServiceConfig &config,
                                 const QString &dataFolder, QNetworkAccessManager *manager, int inactivityMs,
                                 const QString &persianFontFamily, QObject *parent)
    : QObject(parent), m_config(config), m_logoFolder(dataFolder + QStringLiteral("/session_logos")),
      m_manager(manager), m_inactivityMs(inactivityMs), m_persianFamily(persianFontFamily)
{
    const QString white = Theme::text(QX_WHITE);
    const QString grey = Theme::text(QX_SECONDARY);
    const Qt::Alignment leftMiddle = Qt::AlignLeft | Qt::AlignVCenter;

    m_card = new QWidget(rootFrame);
    m_card->setObjectName(QStringLiteral("DashboardLowerLeft"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setStyleSheet(Theme::card(QStringLiteral("QWidget#DashboardLowerLeft"),
                                      QStringLiteral("padding: 20px 20px 10px 20px;")));
    m_card->setFixedSize(kWidth, kHeight);
    m_card->move(120, y);
    m_card->raise();

    // m_empty covers the whole card, so showing it while m_stats is hidden gives the empty state.
    m_empty = new QWidget(m_card);
    m_empty->setObjectName(QStringLiteral("LastSessionEmpty"));
    m_empty->setAttribute(Qt::WA_StyledBackground, true);
    m_empty->setStyleSheet(Theme::transparent());
    m_empty->setGeometry(0, 0, kWidth, kHeight);
    auto *icon = new QLabel(m_empty);
    icon->setObjectName(QStringLiteral("LastSessionEmptyIcon"));
    icon->setStyleSheet(Theme::bare());
    icon->setFixedSize(72, 72);
    icon->move((kWidth - 72) / 2, 76);
    // A resource that does not load leaves the icon label blank.
    const QPixmap group(QStringLiteral(":/icons/connections-empty-group.png"));
    if (!group.isNull())
        icon->setPixmap(group.scaled(icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_emptyTitle = textLabel(m_empty, QStringLiteral("LastSessionEmptyTitle"), QRect(0, 166, kWidth, 28),
                             white, PageWidgets::interFont(20, QFont::DemiBold), Qt::AlignCenter);
    m_emptyTitle->setText(windowText("No connections yet!"));
    m_emptyDesc = textLabel(m_empty, QStringLiteral("LastSessionEmptyDesc"), QRect(0, 198, kWidth, 20), grey,
                            PageWidgets::interFont(14, QFont::Normal), Qt::AlignCenter);
    m_emptyDesc->setText(windowText("View data from your last session here and rate its quality."));
    m_addButton = new QPushButton(windowText("Add connection"), m_empty);
    m_addButton->setObjectName(QStringLiteral("LastSessionEmptyAddBtn"));
    m_addButton->setFont(PageWidgets::interFont(14, QFont::DemiBold));
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setFixedSize(148, 48);
    m_addButton->move((kWidth - 148) / 2, 258);
    m_addButton->setStyleSheet(QStringLiteral(
        "QPushButton#LastSessionEmptyAddBtn {  background-color: " QX_ACCENT ";  color: " QX_BACKGROUND
        ";  border: none;  "
        "border-radius: " QX_PX(
            QX_PILL_RADIUS) ";  padding-left: 20px;  padding-right: 20px;}"
                            "QPushButton#LastSessionEmptyAddBtn:hover { background-color: " QX_EMPTY_ADD_HOVER
                            "; }"
                            "QPushButton#LastSessionEmptyAddBtn:pressed { "
                            "background-color: " QX_EMPTY_ADD_PRESSED "; }"));
    // The click is passed on as this object's addConnectionClicked signal.
    connect(m_addButton, &QPushButton::clicked, this, &LastSessionCard::addConnectionClicked);

    m_title = textLabel(m_card, QStringLiteral("LastSessionTitle"), kTitleRect, white,
                        PageWidgets::interFont(16, QFont::DemiBold), leftMiddle);
    m_title->setText(windowText("Last session data"));

    m_row = new QWidget(m_card);
    m_row->setObjectName(QStringLiteral("LastSessionRow"));
    m_row->setAttribute(Qt::WA_StyledBackground, true);
    m_row->setStyleSheet(QStringLiteral("QWidget#LastSessionRow {  background-color: " QX_RAISED
                                        ";  border-radius: " QX_PX(QX_ROW_RADIUS) ";}"));
    m_row->setGeometry(20, 117, 599, 82);
    m_logo = new QLabel(m_row);
    m_logo->setStyleSheet(
        QStringLiteral("background: transparent; border-radius: " QX_PX(QX_BUTTON_RADIUS) ";"));
    m_logo->setFixedSize(kLogoRect.size());
    m_logo->move(kLogoRect.topLeft());
    // This is the placeholder logo until a session's logo arrives; showLogo ignores a null pixmap.
    showLogo(m_logo, QPixmap(QStringLiteral(":/icons/last-session-game.png")));
    m_gameName = textLabel(m_row, QString(), kGameNameRect, white,
                           PageWidgets::interFont(14, QFont::DemiBold), leftMiddle);
    m_gameName->setText(windowText("League of legend"));
    m_durationLabel = textLabel(m_row, QStringLiteral("LastSessionDurationLabel"), kDurationLabelRect, grey,
                                PageWidgets::interFont(12, QFont::Normal), leftMiddle);
    m_durationLabel->setText(windowText("Duration"));
    m_durationValue = textLabel(m_row, QStringLiteral("LastSessionDurationValue"), kDurationValueRect, white,
                                PageWidgets::interFont(14, QFont::DemiBold), leftMiddle);
    // Placeholder texts stay until showLastSession replaces them.
    m_durationValue->setText(windowText("03:03"));

    const int *xs = kStatXs;
    // The captions are created in stat order: lowest ping, average ping, jitter, packet loss.
    // showLastSession writes m_values by that same index.
    m_captions << makeStatCaption(xs[0], windowText("Lower ping"), QStringLiteral("LastSessionStatLowerPing"))
               << makeStatCaption(xs[1], windowText("Average ping"), QStringLiteral("LastSessionStatAvgPing"))
               << makeStatCaption(xs[2], windowText("Average Jitter"),
                                  QStringLiteral("LastSessionStatAvgJitter"))
               << makeStatCaption(xs[3], windowText("Packet loss"),
                                  QStringLiteral("LastSessionStatPacketLoss"));
    for (int i = 0; i < 4; ++i) {
        QLabel *value = nullptr;
        // The box's centered label comes back through the out parameter so it can be kept in
        // m_values.
        QWidget *box = makeStatValueBox(xs[i], &value);
        // Named after its caption, whose box it lines up with.
        box->setObjectName(m_captions.at(i)->objectName() + QStringLiteral("Value"));
        m_valueBoxes << box;
        m_values << value;
    }
    // Only jitter and loss get starting texts; the first two values stay empty until
    // showLastSession.
    m_values[2]->setText(QStringLiteral("5 ms"));
    m_values[3]->setText(QStringLiteral("0 %"));

    // m_stats is every filled-state widget that setLastSessionFilled toggles as a group. A new
    // filled-state widget must be added here or it will not be hidden with the rest.
    m_stats << m_title << m_row << m_logo << m_gameName << m_durationLabel << m_durationValue;
    for (QWidget *box : std::as_const(m_valueBoxes))
        m_stats << box;
    for (QLabel *caption : std::as_const(m_captions))
        m_stats << caption;
    // The card always starts in the empty state.
    setLastSessionFilled(false);
}

QLabel *LastSessionCard::makeStatCaption(int x, const QString &text, const QString &name)
{
    // Captions sit at y 235 and are 150 px wide; their value boxes sit 30 px lower at y 265.
    QLabel *label = textLabel(m_card, name, QRect(x, 235, 150, 20), Theme::text(QX_SECONDARY),
                              PageWidgets::interFont(14, QFont::Normal), Qt::AlignLeft | Qt::AlignVCenter);
    label->setText(text);
    return label;
}

QWidget *LastSessionCard::makeStatValueBox(int x, QLabel **outLabel)
{
    auto *box = new QWidget(m_card);
    box->setFixedSize(80, 34);
    box->move(x, 265);
    box->setStyleSheet(QStringLiteral("QWidget {  background-color: " QX_RAISED
                                      ";  border-radius: " QX_PX(QX_TAG_RADIUS) ";}"));
    QLabel *label = textLabel(box, QString(), QRect(0, 0, 80, 34), Theme::text(QX_WHITE),
                              PageWidgets::interFont(14, QFont::Normal), Qt::AlignCenter);
    // outLabel may be null, in which case the label is only reachable as the box's child.
    if (outLabel)
        *outLabel = label;
    return box;
}

// Negative input clamps to zero. Under an hour the result is mm:ss, otherwise hh:mm:ss, e.g. 125
// gives "02:05" and 3725 gives "01:02:05". The field width 2 is a minimum, so 100 hours print
// three hour digits.
QString LastSessionCard::formatDuration(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0)
        return two(m) + QLatin1Char(':') + two(s);
    return two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
}

QString LastSessionCard::logoCacheFileName(const QString &folder, const QUrl &url)
{
    // Hashing the fully encoded URL maps each URL to one file, so a repeated load finds the cached
    // copy.
    const QByteArray hash =
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Md5).toHex();
    // The suffix only picks the saved format; anything odd falls back to PNG.
    static const QRegularExpression plainSuffix(QStringLiteral("^[A-Za-z0-9]{1,5}$"));
    // The suffix is the last dot part of the decoded path: "/a/Logo.JPG" becomes "<hash>.jpg".
    // "/img" (empty) and "/x.webp?" kinds of odd suffixes that fail the 1–5 alphanumeric test
    // become "png".
    QString suffix = QFileInfo(url.path(QUrl::FullyDecoded)).suffix();
    if (!plainSuffix.match(suffix).hasMatch())
        suffix = QStringLiteral("png");
    return folder + QLatin1Char('/') + QString::fromLatin1(hash) + QLatin1Char('.') + suffix.toLower();
}

void LastSessionCard::setLastSessionFilled(bool filled)
{
    // The two states always have opposite visibility.
    m_empty->setVisible(!filled);
    for (QWidget *w : std::as_const(m_stats))
        w->setVisible(filled);
}

void LastSessionCard::showLastSession(const SessionData &session)
{
    // A title that is blank after trimming counts as no session. The early return leaves the
    // previous values in the hidden widgets.
    if (session.gameTitle.trimmed().isEmpty()) {
        setLastSessionFilled(false);
        return;
    }
    setLastSessionFilled(true);
    m_gameName->setText(session.gameTitle);
    m_durationValue->setText(formatDuration(session.duration));
    // A blank logo path keeps whatever logo is already shown, either the placeholder or the
    // previous session's.
    if (!session.gameLogoPath.trimmed().isEmpty())
        loadSessionGameLogo(session.gameLogoPath);

    // Without samples the three ping and jitter values show "--". A minimum ping of 999 or more
    // and averages of zero also show "--", e.g. 3 samples with minimumPing 999 gives "--". Packet
    // loss is always shown, even with no samples.
    const bool sampled = session.sampleCount > 0;
    const QString none = QStringLiteral("--");
    m_values[0]->setText(sampled && session.minimumPing < 999 ? roundedText(session.minimumPing, " ms")
                                                              : none);
    m_values[1]->setText(sampled && session.averagePing > 0 ? roundedText(session.averagePing, " ms") : none);
    m_values[2]->setText(sampled && session.averageJitter > 0 ? roundedText(session.averageJitter, " ms")
                                                              : none);
    m_values[3]->setText(roundedText(session.packetLoss, " %"));
}

void LastSessionCard::showLogo(QLabel *label, const QPixmap &pixmap)
{
    if (!label || pixmap.isNull())
        return;
    // Scaling by expanding fills the whole 54×54 square; the side that overshoots is cut off by
    // the label.
    label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
}

// Resolution order: "/uploads/" paths are turned into URLs by the config. Then a resource or an
// existing local file is shown directly. Then only http/https URLs with a host are fetched, and
// anything else is dropped silently. None of these early returns emits logoSettled.
void LastSessionCard::loadSessionGameLogo(const QString &rawPath)
{
    QString path = rawPath.trimmed();
    if (path.isEmpty())
        return;
    if (path.startsWith(QLatin1String("/uploads/")))
        path = m_config.resolveUploadsUrl(path);

    if (path.startsWith(QLatin1String(":/")) || QFileInfo(path).isFile()) {
        showLogo(m_logo, QPixmap(path));
        return;
    }
    if (!path.startsWith(QLatin1String("http://")) && !path.startsWith(QLatin1String("https://")))
        return;
    const QUrl url(path);
    if (!url.isValid() || url.host().isEmpty())
        return;

    // The folder is made before the cache lookup; mkpath also succeeds when it already exists.
    QDir().mkpath(m_logoFolder);
    const QString cacheFile = logoCacheFileName(m_logoFolder, url);
    if (QFileInfo::exists(cacheFile)) {
        const QImage cached = ImageCache::readImageFile(cacheFile);
        if (!cached.isNull()) {
            showLogo(m_logo, QPixmap::fromImage(cached));
            return;
        }
        // A file that no longer decodes is fetched again.
        QFile::remove(cacheFile);
    }
    // With no network manager, remote logos never load and logoSettled is not emitted.
    if (!m_manager)
        return;
    QNetworkReply *reply = m_manager->get(QNetworkRequest(url));
    // The helpers guard the reply against stalling and oversized bodies before the finished
    // handler runs.
    ServiceApi::watchInactivity(reply, m_inactivityMs);
    ImageCache::limitDownload(reply);
    // The label is captured as a QPointer so a reply that finishes after the logo widget is gone
    // reaches showLogo as null and does nothing.
    QPointer<QLabel> label(m_logo);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, cacheFile, label] { onSessionLogoReply(reply, cacheFile, label); });
}

void LastSessionCard::onSessionLogoReply(QNetworkReply *reply, const QString &cacheFile,
                                         QPointer<QLabel> label)
{
    // Body and URL are read before deleteLater queues the reply's deletion.
    const QByteArray body = ImageCache::downloadedBody(reply);
    const QString url = reply->url().toString();
    reply->deleteLater();
    const QImage image = ImageCache::decodeImage(body);
    if (!image.isNull()) {
        // A failed save is ignored; the image is still shown, and the next load downloads it
        // again.
        image.save(cacheFile);
        showLogo(label, QPixmap::fromImage(image));
    }
    // Emitted on every finished reply, whether or not the image decoded.
    emit logoSettled(url);
}

void LastSessionCard::retranslateLastSessionCard(const QString &languageCode)
{
    // Persian uses the injected font family and right-to-left direction; other languages use the
    // theme font and left-to-right.
    const bool persian = Language::isPersian(languageCode);
    const QString family = persian ? m_persianFamily : QStringLiteral(QX_FONT);
    const Qt::LayoutDirection direction = persian ? Qt::RightToLeft : Qt::LeftToRight;
    // Absolute: the labels are right-to-left in Persian, where a plain
    // "right" would be mirrored to the left.
    const Qt::Alignment side =
        (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;

    struct Line
    {
        QWidget *widget;
        const char *english;
        const char *persian;
        int px;
        QFont::Weight weight;
        bool align;
    };
    // Only the filled layout's labels take the side alignment. The empty-state labels stay
    // centered, and the button only gets text.
    const Line lines[] = {
        {m_title, "Last session data", "اطلاعات آخرین نشست", 16, QFont::DemiBold, true},
        {m_durationLabel, "Duration", "مدت زمان", 12, QFont::Normal, true},
        {m_captions[0], "Lower ping", "کمترین پینگ", 14, QFont::Normal, true},
        {m_captions[1], "Average ping", "میانگین پینگ", 14, QFont::Normal, true},
        {m_captions[2], "Average Jitter", "میانگین جیتر", 14, QFont::Normal, true},
        {m_captions[3], "Packet loss", "پکت لاس", 14, QFont::Normal, true},
        {m_emptyTitle, "No connections yet!", "هنوز اتصالی ندارید!", 20, QFont::DemiBold, false},
        {m_emptyDesc, "View data from your last session here and rate its quality.",
         "اینجا میتوانید اطلاعات آخرین نشست خود را ببینید و کیفیت آن را ارزیابی کنید.", 14, QFont::Normal,
         false},
        {m_addButton, "Add connection", "افزودن اتصال", 14, QFont::DemiBold, false},
    };
    for (const Line &line : lines) {
        // Persian text comes from the table's UTF-8 literal; any other language goes through
        // objectText with the English key.
        const QString text = persian ? QString::fromUtf8(line.persian) : objectText(line.english);
        if (auto *label = qobject_cast<QLabel *>(line.widget)) {
            label->setText(text);
            if (line.align)
                label->setAlignment(side);
        } else if (auto *button = qobject_cast<QPushButton *>(line.widget)) {
            button->setText(text);
        }
        // Every entry gets its font and direction, whatever its type.
        line.widget->setFont(PageWidgets::familyFont(family, line.px, line.weight));
        line.widget->setLayoutDirection(direction);
    }
}

void LastSessionCard::place(bool persian)
{
    // The bool becomes a language code for the retranslation. mirror runs second and also resets
    // the game name and duration alignment, which the table leaves out.
    retranslateLastSessionCard(persian ? QStringLiteral("fa-IR") : QStringLiteral("en-US"));
    mirror(persian);
}

void LastSessionCard::mirror(bool persian)
{
    // Read right to left, the card is its English layout seen in a mirror:
    // the title at the right edge, the logo at the row's right end, each
    // caption's right edge over its value box's.
    struct Spot
    {
        QWidget *widget;
        QRect english;
    };
    const QList<Spot> spots = {{m_title, kTitleRect},
                               {m_logo, kLogoRect},
                               {m_gameName, kGameNameRect},
                               {m_durationLabel, kDurationLabelRect},
                               {m_durationValue, kDurationValueRect}};
    for (const Spot &spot : spots) {
        QRect r = spot.english;
        // With right = left + width - 1, the new left keeps the English gap on the far side. The
        // title (20, width 260, right 279) moves to kWidth - 280, 20 px from the right edge. The
        // logo in the 599 px row moves to 531. A false argument restores the English rects.
        if (persian)
            r.moveLeft(spot.widget->parentWidget()->width() - r.right() - 1);
        spot.widget->setGeometry(r);
    }
    for (int i = 0; i < 4; ++i) {
        QWidget *box = m_valueBoxes.at(i);
        // Each box's x mirrors across the card: the first box at 30 becomes kWidth - 110.
        const int boxX = persian ? kWidth - kStatXs[i] - box->width() : kStatXs[i];
        box->move(boxX, box->y());
        QLabel *caption = m_captions.at(i);
        // In Persian the 150 px caption's right edge meets its 80 px box's right edge, so the
        // caption starts 70 px left of the box. For the first box that is kWidth - 180.
        caption->move(persian ? boxX + box->width() - caption->width() : kStatXs[i], caption->y());
    }
    const Qt::Alignment side =
        (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
    m_gameName->setAlignment(side);
    m_durationValue->setAlignment(side);
}
