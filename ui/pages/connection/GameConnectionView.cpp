/*
 * Turns a game pick into page changes without touching the window directly: every effect leaves as
 * a signal, and every outside read (database, settings, clock, network, sweep page) goes through
 * the injected Services callbacks, each checked for being set before use. The three-argument
 * openGame routes by the caller's category and the two-argument one by the category the game
 * lookup stores; either ends in the console branch or the route-cache branch. Both call
 * updateConnectionGameHeader, whose cover download finishes later in onBannerCoverReply and then
 * setBannerCover. Each sweep the view starts hangs a one-shot connection on the sweep page's
 * finished signal.
 */
#include "ui/pages/connection/GameConnectionView.h"

#include "connection/NetworkFingerprint.h"
#include "connection/RelayChoice.h"
#include "i18n/Language.h"
#include "services/GamePlatform.h"
#include "services/ServiceConfig.h"
#include "storage/DatabaseManager.h"
#include "storage/SettingsManager.h"
#include "ui/pages/connection/PingOptimizerPage.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/widgets/FittedText.h"
#include "ui/widgets/Theme.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

// The texts are the window's: the translation files hold them under
// "MainWindow".
using Language::windowText;

} // namespace

// Binds services to the client's singletons; sweepPage, windowRect, network, hasConsoleNetwork,
// connectionGame and consoleSeen stay empty here, so the caller must fill them or the steps that
// need them are skipped.
GameConnectionView::Services GameConnectionView::Services::defaults()
{
    Services s;
    s.games = GameLookup::database();
    s.routeCache = [](const QString &gameId, const QString &region,
                      const QString &fingerprint) -> std::optional<RouteCacheRecord> {
        DatabaseManager *db = DatabaseManager::instance();
        // A closed database reads as no row, which cacheUse turns into a full sweep.
        return db->isOpen() ? db->routeCacheRecord(gameId, region, fingerprint) : std::nullopt;
    };
    s.networkFingerprint = [] { return ::networkFingerprint(); };
    s.nowUtc = [] { return QDateTime::currentDateTimeUtc(); };
    s.selectGame = [](const QString &title, const QString &logo) {
        SettingsManager::instance()->setGame(title, logo);
        SettingsManager::instance()->setShowGameDetails(true);
    };
    s.resolveLogoUrl = [](const QString &logo) { return ServiceConfig::instance().resolveUploadsUrl(logo); };
    // The folder need not exist yet; updateConnectionGameHeader creates it when a cover is first
    // needed.
    s.coversFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/covers");
    return s;
}

GameConnectionView::GameConnectionView(Services services, Intervals intervals, HeaderLabels labels,
                                       QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_intervals(intervals), m_labels(labels)
{}

// Sweep for a missing row, an empty ping list, an unparsable time, a time ahead of now or one
// older than kUsableSeconds (a week); otherwise Fresh up to kFreshSeconds (a day) and Refresh
// beyond. A row updated 30 hours ago is 108000 seconds old: under 604800 but over 86400, so
// Refresh.
GameConnectionView::CacheUse GameConnectionView::cacheUse(const std::optional<RouteCacheRecord> &row,
                                                          const QDateTime &nowUtc)
{
    if (!row || row->pingJson.isEmpty())
        return CacheUse::Sweep;
    QDateTime updated = QDateTime::fromString(row->updatedAt, Qt::ISODate);
    if (!updated.isValid())
        return CacheUse::Sweep;
    // Both sides go to UTC so a stored time with an offset compares with now correctly; a negative
    // age means the stored time lies in the future.
    const qint64 age = updated.toUTC().secsTo(nowUtc.toUTC());
    if (age < 0 || age > kUsableSeconds)
        return CacheUse::Sweep;
    return age > kFreshSeconds ? CacheUse::Refresh : CacheUse::Fresh;
}

QString GameConnectionView::coverFileName(const QString &logo)
{
    // The MD5 hex of the address gives a fixed 32-character name, so one logo always maps to one
    // file and no character of the address reaches the path.
    return QString::fromLatin1(QCryptographicHash::hash(logo.toUtf8(), QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".img");
}

// Both openGame forms start here: two analytics events, then the promotion refresh after
// promoRefreshMs.
void GameConnectionView::announceOpen()
{
    emit trackEvent(QStringLiteral("view_connections"));
    emit trackEvent(QStringLiteral("view_routing"));
    QTimer::singleShot(m_intervals.promoRefreshMs, this, &GameConnectionView::promotionRefreshDue);
}

void GameConnectionView::openGame(const QString &title, const QString &logo, const QString &category)
{
    announceOpen();
    const bool console = GamePlatform::isConsolePlatform(category);
    // Sent before branching, so the icon matches the caller's category even when that category is
    // a PC one.
    emit routingPcIconRequested(console);
    if (!console) {
        openGame(title, logo);
        return;
    }
    // The console branch selects the game and fills the header like a PC game, but shows page 2
    // without looking at the route cache.
    if (m_services.selectGame)
        m_services.selectGame(title, logo);
    updateConnectionGameHeader(title, logo);
    emit navigateToPage(2);
    // The connected game whose console is seen on the network needs no
    // set-up: its connected page shows as it is.
    const bool connectedHere =
        connectionGame() == title.trimmed() && m_services.consoleSeen && m_services.consoleSeen();
    // Only with no connection being made or running; a running one keeps the set-up as it is.
    if (connectionGame().isEmpty())
        emit consoleSetupRestarted();
    emit snapshotOverlayRequested(!connectedHere);
    qDebug().noquote() << "[ConsoleConn] Opening console mode for game:" << title;
    emit consoleModeOpened(title);
    // The network set-up is prepared only when the overlay is shown and the console network watch
    // exists.
    if (!connectedHere && m_services.hasConsoleNetwork && m_services.hasConsoleNetwork())
        QTimer::singleShot(m_intervals.consoleNetworkMs, this, &GameConnectionView::setupConsoleNetworkDue);
    // The title is captured by value; pressConnectFor checks the connection state when the timer
    // fires, not now.
    QTimer::singleShot(m_intervals.tapToConnectMs, this, [this, title] { pressConnectFor(title); });
}

QString GameConnectionView::connectionGame() const
{
    return m_services.connectionGame ? m_services.connectionGame() : QString();
}

void GameConnectionView::pressConnectFor(const QString &title)
{
    // While connecting or connected the button means Disconnect: the
    // running connection goes on until the user ends it.
    if (!connectionGame().isEmpty()) {
        qDebug().noquote() << "[ConsoleConn] A connection runs; opening" << title << "does not press connect";
        return;
    }
    emit tapToConnectDue();
}

void GameConnectionView::openGame(const QString &title, const QString &logo)
{
    announceOpen();
    // The overlay is hidden first; a console category found through the lookup shows it again and
    // stops before the route cache. An unknown game or a closed database yields an empty category
    // and the PC path.
    emit snapshotOverlayRequested(false);

    QString gameId;
    if (m_services.games.findGameIdByName)
        gameId = m_services.games.findGameIdByName(title);
    QString category;
    if (!gameId.isEmpty() && m_services.games.gameById) {
        if (const std::optional<GameRecord> game = m_services.games.gameById(gameId))
            category = game->category;
    }
    if (GamePlatform::isConsolePlatform(category)) {
        emit routingPcIconRequested(true);
        if (m_services.selectGame)
            m_services.selectGame(title, logo);
        updateConnectionGameHeader(title, logo);
        emit navigateToPage(2);
        emit snapshotOverlayRequested(true);
        return;
    }
    emit routingPcIconRequested(false);
    if (m_services.selectGame)
        m_services.selectGame(title, logo);
    updateConnectionGameHeader(title, logo);

    const QString region = QString::fromLatin1(kRegion);
    const QString fingerprint = m_services.networkFingerprint ? m_services.networkFingerprint() : QString();
    // A game missing from the lookup is cached under its trimmed title, so the same name reaches
    // the same row.
    const QString cacheId = gameId.isEmpty() ? title.trimmed() : gameId;
    const std::optional<RouteCacheRecord> row =
        m_services.routeCache ? m_services.routeCache(cacheId, region, fingerprint) : std::nullopt;
    const QDateTime now = m_services.nowUtc ? m_services.nowUtc() : QDateTime::currentDateTimeUtc();
    const CacheUse use = cacheUse(row, now);
    // Past this check row holds a value, since cacheUse returns Sweep for every missing row.
    if (use == CacheUse::Sweep) {
        showSweepPage(title, logo);
        return;
    }
    const QHash<QString, int> pings = RelayChoice::parsePingJson(row->pingJson.toUtf8());
    emit navigateToPage(2);
    // Cached pings apply at once; a Refresh sweep then runs hidden and reports through
    // backgroundSweepFinished.
    emit selectedRegionRequested(pings);
    if (use == CacheUse::Refresh)
        startBackgroundSweep(title);
}

void GameConnectionView::startBackgroundSweep(const QString &title)
{
    PingOptimizerPage *page = m_services.sweepPage ? m_services.sweepPage() : nullptr;
    // The qxBgPingSweep property marks a page already sweeping in the background; while it is set,
    // later calls do nothing.
    if (!page || page->property("qxBgPingSweep").toBool())
        return;
    page->setProperty("qxBgPingSweep", true);
    if (m_services.windowRect)
        page->setGeometry(m_services.windowRect());
    // A hidden page gets no showEvent, so the analysis is started explicitly below.
    page->hide();
    // The connection sits in a shared pointer so the handler can disconnect itself on the first
    // finished signal and report this title only once.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(page, &PingOptimizerPage::finished, this, [this, once, title] {
        disconnect(*once);
        emit backgroundSweepFinished(title, QString::fromLatin1(kRegion));
    });
    page->startAnalysis();
}

void GameConnectionView::showSweepPage(const QString &title, const QString &logo)
{
    PingOptimizerPage *page = m_services.sweepPage ? m_services.sweepPage() : nullptr;
    if (!page)
        return;
    if (m_services.windowRect)
        page->setGeometry(m_services.windowRect());
    // Raised over the window's other children; the show below triggers showEvent, which starts the
    // analysis.
    page->raise();
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(page, &PingOptimizerPage::finished, this, [this, once, title, logo] {
        disconnect(*once);
        emit applyServerPingsRequested(title, logo, QString::fromLatin1(kRegion));
    });
    page->show();
}

void GameConnectionView::updateConnectionGameHeader(const QString &title, const QString &logo)
{
    // boostSectionRequested goes out before the labels change and gameShown after them.
    emit boostSectionRequested(title);
    // Each title takes the width of its text, within the header; the
    // diagram's caption keeps its place under the game's node.
    if (QLabel *label = m_labels.title) {
        // Room runs from the label's left edge to its parent's right edge; without a parent, the
        // label's own width.
        const int room = label->parentWidget() ? label->parentWidget()->width() - label->x() : label->width();
        FittedText::fit(label, title.isEmpty() ? windowText("-") : title, room);
    }
    if (m_labels.routingLabel)
        FittedText::elide(m_labels.routingLabel, title.isEmpty() ? windowText("-") : title.toLower());
    emit gameShown(title);
    if (logo.isEmpty())
        return;
    // QPointer lets the reply handler skip labels deleted while the download runs.
    QList<QPointer<QLabel>> labels;
    for (const QPointer<QLabel> &label : {m_labels.icon, m_labels.routingIcon}) {
        if (label)
            labels.append(label);
    }
    if (labels.isEmpty())
        return;
    const QString folder = m_services.coversFolder;
    // Without a usable folder there is no cover at all, not even a download, since the fetched
    // copy is written inside it.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const QString path = folder + QLatin1Char('/') + coverFileName(logo);
    // A cached file that decodes wins over the network; one that does not falls through to a
    // download that replaces it.
    const QImage cached = ImageCache::readImageFile(path);
    if (!cached.isNull()) {
        setBannerCover(labels, QPixmap::fromImage(cached));
        return;
    }
    // Only a web address is fetched; a local file or resource named by the
    // catalogue is never read this way.
    const QUrl url(m_services.resolveLogoUrl ? m_services.resolveLogoUrl(logo) : logo);
    const QString scheme = url.scheme().toLower();
    if (!m_services.network || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    QNetworkReply *reply = m_services.network->get(QNetworkRequest(url));
    ImageCache::limitDownload(reply);
    // Path and labels are captured by value, so a later header update does not redirect this
    // reply's cover.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, path, labels] { onBannerCoverReply(reply, path, labels); });
}

void GameConnectionView::onBannerCoverReply(QNetworkReply *reply, const QString &filePath,
                                            const QList<QPointer<QLabel>> &labels)
{
    // The body is read before deleteLater, which only schedules deletion; data that does not
    // decode leaves both labels and cached file untouched.
    const QByteArray data = ImageCache::downloadedBody(reply);
    reply->deleteLater();
    const QImage image = ImageCache::decodeImage(data);
    if (image.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(image);
    // The old cover is replaced only by a complete, checked copy.
    QSaveFile file(filePath);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
        file.commit();
    else
        file.cancelWriting();
    setBannerCover(labels, pixmap);
}

void GameConnectionView::setBannerCover(const QList<QPointer<QLabel>> &labels, const QPixmap &pixmap)
{
    for (const QPointer<QLabel> &label : labels) {
        if (!label)
            continue;
        label->setFixedSize(60, 60);
        label->setStyleSheet(
            QStringLiteral("background: transparent; border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
        // Expanding fills the whole square and drawing starts at the corner, so a 120 x 60 image
        // becomes 120 x 60 and only its left 60 x 60 shows.
        const QPixmap scaled =
            pixmap.scaled(60, 60, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QPixmap rounded(60, 60);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 60, 60), 10, 10);
        painter.setClipPath(clip);
        painter.drawPixmap(0, 0, scaled);
        painter.end();
        label->setPixmap(rounded);
    }
}
