/*
 * Supplies game cover and favourite logo pixmaps to labels, looking in Qt's global pixmap cache
 * first, then (for covers only) in a folder of downloaded files, then on the network. URLs are
 * resolved through the service config and only http or https ones are fetched. Requests are
 * de-duplicated per URL: while one is in flight, later labels join a waiter list of guarded
 * pointers, so labels deleted meanwhile are skipped. Downloaded cover bytes are written and the
 * folder pruned on a one-thread pool, and coverSettled or logoSettled fires once a URL's work is
 * finished.
 */
#include "ui/pages/games/ImageCache.h"

#include "services/GamesCatalogue.h"
#include "services/ServiceApi.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

const QSize ImageCache::kCoverSize(160, 239);
const QSize ImageCache::kLogoSize(54, 54);

// Qt resource image used, rounded to each size, while an image loads or when it cannot be decoded.
static const QString kPlaceholder = QStringLiteral(":/icons/games-tile.png");

ImageCache::ImageCache(const ServiceConfig &config, const QString &dataFolder,
                       QNetworkAccessManager *coverManager, QNetworkAccessManager *logoManager,
                       int inactivityMs, QObject *parent)
    : QObject(parent), m_config(config), m_coversFolder(dataFolder + QStringLiteral("/covers")),
      m_coverManager(coverManager), m_logoManager(logoManager), m_inactivityMs(inactivityMs)
{
    // One writer: a prune never races another write of the same folder.
    m_disk.setMaxThreadCount(1);
    QPixmapCache::setCacheLimit(kPixmapCacheKb);
    // Creates the covers folder so later writes into it can succeed.
    QDir().mkpath(m_coversFolder);
    const QImage raw(kPlaceholder);
    m_coverPlaceholder = roundedCoverPixmap(raw, kCoverSize, kCoverRadius);
    m_logoPlaceholder = roundedCoverPixmap(raw, kLogoSize, kLogoRadius);
}

QString ImageCache::resolveUploadsUrl(const QString &raw) const
{
    return m_config.resolveUploadsUrl(raw);
}

// Only absolute http and https URLs are requested; anything else is ignored for covers and gets
// the placeholder for logos.
bool ImageCache::fetchable(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// The key includes size and radius so a pixmap rendered for other dimensions is never reused.
QString ImageCache::coverKey(const QString &url)
{
    return QStringLiteral("GamesCover:%1:%2x%3:r%4")
        .arg(url)
        .arg(kCoverSize.width())
        .arg(kCoverSize.height())
        .arg(kCoverRadius);
}

QString ImageCache::logoKey(const QString &url)
{
    return QStringLiteral("HomeFavLogo:%1:%2x%3:r%4")
        .arg(url)
        .arg(kLogoSize.width())
        .arg(kLogoSize.height())
        .arg(kLogoRadius);
}

// Paints the image at the given offset into a transparent pixmap clipped to a rounded rectangle,
// leaving the corners transparent.
static QPixmap clippedOnto(const QImage &image, const QSize &size, int radius, const QPoint &at)
{
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(at, image);
    painter.end();
    return out;
}

// Fills the whole target, cropping overflow. Example: a 1000 x 1000 source for 160 x 239 has 1000
// * 239 > 1000 * 160, so a centred strip 669 wide starting at x 165 is kept before scaling.
QPixmap ImageCache::roundedCoverPixmap(const QImage &source, const QSize &size, int radius)
{
    if (source.isNull() || size.isEmpty())
        return QPixmap();
    // Crop to the target's aspect first: scaling a 1 x 100000 strip to cover
    // the size would otherwise ask for an image 100000 times too tall.
    const qint64 sw = source.width();
    // 64-bit sides keep the cross products below from overflowing int.
    const qint64 sh = source.height();
    QRect crop(0, 0, int(sw), int(sh));
    if (sw * size.height() > sh * size.width()) {
        const int w = int(std::max<qint64>(1, sh * size.width() / size.height()));
        crop = QRect(int((sw - w) / 2), 0, w, int(sh));
    } else {
        const int h = int(std::max<qint64>(1, sw * size.height() / size.width()));
        crop = QRect(0, int((sh - h) / 2), int(sw), h);
    }
    const QImage scaled =
        source.copy(crop).scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Negative offsets centre the scaled image so equal amounts are cut from both sides.
    return clippedOnto(
        scaled, size, radius,
        QPoint(-((scaled.width() - size.width()) / 2), -((scaled.height() - size.height()) / 2)));
}

QPixmap ImageCache::roundedCoverPixmap(const QPixmap &source, const QSize &size, int radius)
{
    return roundedCoverPixmap(source.toImage(), size, radius);
}

// Fits the whole image inside the size, centred, with transparent margins where the aspect ratios
// differ.
QPixmap ImageCache::roundedFitPixmap(const QImage &source, const QSize &size, int radius)
{
    if (source.isNull() || size.isEmpty())
        return QPixmap();
    const QImage scaled = source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return QPixmap();
    return clippedOnto(scaled, size, radius,
                       QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2));
}

// Names a cover file from the MD5 hex of its URL plus size and radius, so each URL maps to one
// file per rendering.
QString ImageCache::coverCacheFileName(const QString &folder, const QString &url, const QSize &size,
                                       int radius)
{
    const QByteArray md5 = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
    return folder + QLatin1Char('/') + QString::fromLatin1(md5) +
           QStringLiteral("_%1x%2_r%3.img").arg(size.width()).arg(size.height()).arg(radius);
}

QString ImageCache::coverCacheFileName(const QString &url) const
{
    return coverCacheFileName(m_coversFolder, url, kCoverSize, kCoverRadius);
}

// Deletes files oldest by modification time until the folder's total size is at most the limit; a
// file that cannot be removed does not lower the total, so deletion moves on to the next oldest.
void ImageCache::pruneCoverCache(const QString &folder, qint64 limit)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    qint64 total = 0;
    for (const QFileInfo &info : std::as_const(files))
        total += info.size();
    for (const QFileInfo &info : std::as_const(files)) {
        if (total <= limit)
            break;
        if (QFile::remove(info.absoluteFilePath()))
            total -= info.size();
    }
}

// Empty or oversized data gives a null image. The header size is checked against the pixel cap
// before decoding; when the header gives no size, decoding relies on the allocation limit, the
// pixel cap at four bytes per pixel expressed in megabytes.
QImage ImageCache::decodeImage(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int(kMaxImagePixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxImagePixels)
        return QImage();
    return reader.read();
}

// Applies the same byte and pixel caps as decodeImage without decoding; an unreadable header size
// counts as within bounds.
bool ImageCache::exceedsBounds(const QByteArray &bytes)
{
    if (bytes.size() > kMaxImageBytes)
        return true;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    return size.isValid() && qint64(size.width()) * size.height() > kMaxImagePixels;
}

QImage ImageCache::readImageFile(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxImageBytes)
        return QImage();
    // Reads one byte past the cap so a file that grew after the size check is still rejected by
    // decodeImage.
    return decodeImage(in.read(kMaxImageBytes + 1));
}

void ImageCache::limitDownload(QNetworkReply *reply)
{
    ServiceApi::limitBody(reply, kMaxImageBytes);
}

// Any network error or oversized body yields empty bytes, which callers treat as a failed
// download.
QByteArray ImageCache::downloadedBody(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > kMaxImageBytes)
        return QByteArray();
    const QByteArray body = reply->read(kMaxImageBytes + 1);
    return body.size() > kMaxImageBytes ? QByteArray() : body;
}

// A null label means prefetch: the memory hit is skipped, an existing file ends the call without
// reading it, and only a missing file starts a download.
void ImageCache::loadGameCover(QLabel *label, const QString &raw)
{
    const QString url = resolveUploadsUrl(raw);
    if (url.isEmpty() || !fetchable(url))
        return;

    const QString key = coverKey(url);
    QPixmap cached;
    if (label && QPixmapCache::find(key, &cached) && !cached.isNull()) {
        label->setPixmap(cached);
        return;
    }

    const QString file = coverCacheFileName(url);
    if (QFileInfo::exists(file)) {
        if (!label)
            return;
        // A file that cannot be decoded is removed below, so the call falls through to download it
        // again.
        const QPixmap rounded = roundedCoverPixmap(readImageFile(file), kCoverSize, kCoverRadius);
        if (!rounded.isNull()) {
            QPixmapCache::insert(key, rounded);
            label->setPixmap(rounded);
            return;
        }
        QFile::remove(file);
    }

    // The placeholder is shown while the download runs, and stays there if there is no network
    // manager.
    if (label && !m_coverPlaceholder.isNull())
        label->setPixmap(m_coverPlaceholder);

    if (m_coverRequestsInFlight.contains(url)) {
        if (label)
            m_coverWaiters[url].append(QPointer<QLabel>(label));
        return;
    }
    if (!m_coverManager)
        return;
    m_coverRequestsInFlight.insert(url);
    // The first caller's label, if any, opens the waiter list that the reply handler fills.
    m_coverWaiters[url] = label ? Waiters{QPointer<QLabel>(label)} : Waiters{};
    QNetworkReply *reply = m_coverManager->get(ServiceApi::imageRequest(QUrl(url)));
    ServiceApi::watchInactivity(reply, m_inactivityMs);
    limitDownload(reply);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, file] { onGameCoverReply(reply, url, file); });
}

// Uses QSaveFile so a failed or short write leaves any earlier file untouched.
void ImageCache::writeCoverFile(const QString &file, const QByteArray &data)
{
    // The old file is replaced only by a complete new one.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

// Runs for success and failure alike; either way the URL leaves the in-flight set so a later call
// can request it again.
void ImageCache::onGameCoverReply(QNetworkReply *reply, const QString &url, const QString &file)
{
    const QByteArray data = downloadedBody(reply);
    reply->deleteLater();

    const Waiters waiters = m_coverWaiters.value(url);
    // Decoding is skipped when every waiting label has been deleted, or there were none, as in
    // prefetch.
    const bool alive =
        std::any_of(waiters.begin(), waiters.end(), [](const QPointer<QLabel> &l) { return !l.isNull(); });

    bool writing = false;
    if (!data.isEmpty()) {
        writing = true;
        ++m_coverWrites;
        // m_coverWrites counts writes still pending; coverSettled fires only after the file is
        // written and the folder pruned.
        auto *watcher = new QFutureWatcher<void>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url] {
            watcher->deleteLater();
            --m_coverWrites;
            emit coverSettled(url);
        });
        watcher->setFuture(
            QtConcurrent::run(&m_disk, [file, data, folder = m_coversFolder, limit = m_coversLimit] {
                writeCoverFile(file, data);
                pruneCoverCache(folder, limit);
            }));
    }
    if (alive) {
        QPixmap image = m_coverPlaceholder;
        // A failed decode shows the placeholder and caches nothing, so the next load tries the
        // network again.
        const QPixmap rounded = roundedCoverPixmap(decodeImage(data), kCoverSize, kCoverRadius);
        if (!rounded.isNull()) {
            image = rounded;
            QPixmapCache::insert(coverKey(url), rounded);
        }
        for (const QPointer<QLabel> &label : waiters) {
            if (label)
                label->setPixmap(image);
        }
    }
    m_coverWaiters.remove(url);
    m_coverRequestsInFlight.remove(url);
    // With nothing to write, the URL is settled at once.
    if (!writing)
        emit coverSettled(url);
}

// Starts cover downloads with no labels for the first kPrefetchCount catalogue items, or fewer if
// the list is shorter.
void ImageCache::prefetchGameCovers()
{
    if (!m_items)
        return;
    const int n = std::min<int>(int(m_items->size()), kPrefetchCount);
    for (int i = 0; i < n; ++i)
        loadGameCover(nullptr, m_items->at(i).cover);
}

// Logos use the memory cache and network only; nothing is written to disk.
void ImageCache::loadFavoriteLogo(QLabel *label, const QString &raw)
{
    if (!label)
        return;
    const QString url = resolveUploadsUrl(raw);
    if (url.isEmpty() || !fetchable(url)) {
        if (!m_logoPlaceholder.isNull())
            label->setPixmap(m_logoPlaceholder);
        return;
    }
    const QString key = logoKey(url);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached) && !cached.isNull()) {
        label->setPixmap(cached);
        return;
    }
    if (!m_logoPlaceholder.isNull())
        label->setPixmap(m_logoPlaceholder);
    if (m_logoRequestsInFlight.contains(url)) {
        m_logoWaiters[url].append(QPointer<QLabel>(label));
        return;
    }
    if (!m_logoManager)
        return;
    m_logoRequestsInFlight.insert(url);
    m_logoWaiters[url] = Waiters{QPointer<QLabel>(label)};
    QNetworkReply *reply = m_logoManager->get(ServiceApi::imageRequest(QUrl(url)));
    ServiceApi::watchInactivity(reply, m_inactivityMs);
    limitDownload(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { onFavoriteLogoReply(reply, url); });
}

// Unlike covers, decoding always runs, and every surviving waiter gets the logo or the
// placeholder.
void ImageCache::onFavoriteLogoReply(QNetworkReply *reply, const QString &url)
{
    const QByteArray data = downloadedBody(reply);
    reply->deleteLater();

    QPixmap image = m_logoPlaceholder;
    const QPixmap fitted = roundedFitPixmap(decodeImage(data), kLogoSize, kLogoRadius);
    if (!fitted.isNull()) {
        image = fitted;
        QPixmapCache::insert(logoKey(url), fitted);
    }
    for (const QPointer<QLabel> &label : m_logoWaiters.value(url)) {
        if (label)
            label->setPixmap(image);
    }
    m_logoWaiters.remove(url);
    m_logoRequestsInFlight.remove(url);
    emit logoSettled(url);
}
