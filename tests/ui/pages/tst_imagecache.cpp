// Covers and logos against the fake service, counting its requests: one
// download per URL however many labels wait, the memory and disk caches,
// bad images and bad addresses, the folder's size bound, and the rounded
// pixmaps.

#include "GamesTestSupport.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "ui/pages/games/ImageCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns PNG bytes for a picture of the given size filled with one colour, by way of pngBytes.
QByteArray png(const QSize &size, const QColor &color)
{
    return pngBytes(size, color);
}

// Computes the bitwise, reflected CRC-32 that PNG chunk checksums use, so a header edited below
// still carries a valid checksum and the file is rejected for its size, not for a bad CRC.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A tiny PNG whose header claims 100000 x 100000 pixels.
QByteArray decompressionBomb()
{
    // Starts from a valid 1 x 1 PNG, so everything but the IHDR size fields stays decodable.
    QByteArray bytes = png(QSize(1, 1), Qt::red);
    // Writes v big-endian at byte offset at, the byte order PNG uses for its integers.
    auto put32 = [&bytes](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The 8-byte signature, the 4-byte chunk length and the 4-byte "IHDR" type put the width at
    // offset 16 and the height at offset 20.
    put32(16, 100000);
    put32(20, 100000);
    // The CRC covers the chunk type and the 13 data bytes (12 + 17 = 29) and sits right after them
    // at offset 29.
    put32(29, crc32(bytes.mid(12, 17)));
    return bytes;
}

} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_fake.listen()); }
    // Runs before every test function, so each one starts with an empty pixmap cache, no recorded
    // requests or scripted replies, a fresh folder and fresh network managers.
    void init()
    {
        TestSupport::failOnPainterWarnings();
        // Without this, a cover drawn in an earlier test would be a memory hit and the request
        // counts below would read 0.
        QPixmapCache::clear();
        m_fake.clearRequests();
        m_fake.clearScripts();
        m_dir = std::make_unique<QTemporaryDir>();
        m_covers = std::make_unique<QNetworkAccessManager>();
        m_logos = std::make_unique<QNetworkAccessManager>();
        // Covers and logos get separate managers; the last argument is the download time limit,
        // long here, so only hungDownloadGivesUp, which passes 100, sees a download abandoned.
        m_images = std::make_unique<ImageCache>(ServiceConfig(m_fake.origin(), QUrl(), QUrl()), m_dir->path(),
                                                m_covers.get(), m_logos.get(), 30000);
    }

    void resolvesUploads_data();
    void resolvesUploads();
    void oneDownloadServesEveryWaitingLabel();
    void aTileJoinsARunningPrefetch();
    void memoryAndDiskHitsSendNothing();
    void corruptFileIsReplaced();
    void prefetchFillsFilesForTheFirst35();
    void badBodiesGiveThePlaceholder_data();
    void badBodiesGiveThePlaceholder();
    void unfetchableAddressesAreLeftAlone();
    void labelDeletedBeforeItsReply();
    void failedWriteLeavesTheFolderAlone();
    void hungDownloadGivesUp();
    void logosStayInMemory();
    void pruneDeletesOldestFirst();
    void roundedPixmaps();
    void oddShapesCropBeforeScaling();

private:
    // Builds the server path of a cover under /uploads/covers/, the form loadGameCover is given.
    QString upload(const QString &name) const { return QStringLiteral("/uploads/covers/") + name; }
    // The full address on the fake service; the cache keys files, flight state and pixmap-cache
    // entries on this string, not on the bare path.
    QString url(const QString &name) const { return m_fake.url(upload(name)).toString(); }
    bool settled() const
    {
        // Waits until both the cover and the logo downloads have finished; false after
        // kConditionWaitMs, so QVERIFY(settled()) fails rather than hangs.
        return QTest::qWaitFor(
            [this] { return m_images->coversInFlight() == 0 && m_images->logosInFlight() == 0; },
            kConditionWaitMs);
    }
    // Compares the pixels, since a shown pixmap and the placeholder are separate objects even when
    // they look the same.
    static bool isPlaceholder(const QLabel &label, const QPixmap &placeholder)
    {
        return label.pixmap().toImage() == placeholder.toImage();
    }

    FakeService m_fake;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QNetworkAccessManager> m_covers;
    std::unique_ptr<QNetworkAccessManager> m_logos;
    std::unique_ptr<ImageCache> m_images;
};

void TestImageCache::resolvesUploads_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("resolved");
    // Only a path beginning with a slash, once the surrounding spaces are trimmed, is joined to
    // the service origin; a path without the slash and an absolute address come back as given, and
    // whitespace alone gives an empty string.
    QTest::newRow("uploads path") << "  /uploads/a.png "
                                  << "origin/uploads/a.png";
    QTest::newRow("no leading slash") << "uploads/a.png"
                                      << "uploads/a.png";
    QTest::newRow("absolute") << "https://cdn.example/a.png"
                              << "https://cdn.example/a.png";
    QTest::newRow("blank") << "   "
                           << "";
}

void TestImageCache::resolvesUploads()
{
    QFETCH(QString, raw);
    QFETCH(QString, resolved);
    resolved.replace(QStringLiteral("origin"), m_fake.origin().toString());
    QCOMPARE(m_images->resolveUploadsUrl(raw), resolved);
}

void TestImageCache::oneDownloadServesEveryWaitingLabel()
{
    QLabel a, b;
    // Both labels ask for the same address before any reply arrives, so the second must wait on
    // the first download instead of starting its own.
    m_images->loadGameCover(&a, upload("same.png"));
    m_images->loadGameCover(&b, upload("same.png"));
    // Until the reply lands, a waiting label shows the cover placeholder.
    QVERIFY(isPlaceholder(a, m_images->coverPlaceholder()));
    QVERIFY(settled());
    QCOMPARE(m_fake.requestCount(upload("same.png")), 1);
    QCOMPARE(m_fake.lastRequest(upload("same.png")).header("User-Agent"), QByteArray("Quorlix/2.0.0"));
    for (QLabel *label : {&a, &b}) {
        // The stored cover is scaled to 160 x 239 whatever size the fake service serves, and both
        // waiting labels get it.
        QCOMPARE(label->pixmap().size(), QSize(160, 239));
        QVERIFY(!isPlaceholder(*label, m_images->coverPlaceholder()));
    }
    QVERIFY(QFile::exists(m_images->coverCacheFileName(url("same.png"))));
    // The target size and corner radius form part of the disk file's name.
    QVERIFY(m_images->coverCacheFileName(url("same.png")).endsWith("_160x239_r12.img"));
}

void TestImageCache::aTileJoinsARunningPrefetch()
{
    auto items = std::make_shared<QList<GameApiItem>>();
    items->append(gameEntry("1", "A", "PC", upload("p.png")));
    m_images->setCatalogueItems(items);
    // The prefetch starts the download first; the tile asking for the same address afterwards must
    // join it.
    m_images->prefetchGameCovers();
    QLabel label;
    m_images->loadGameCover(&label, upload("p.png"));
    QVERIFY(settled());
    QCOMPARE(m_fake.requestCount(upload("p.png")), 1);
    QVERIFY(!isPlaceholder(label, m_images->coverPlaceholder()));
}

void TestImageCache::memoryAndDiskHitsSendNothing()
{
    QLabel first;
    m_images->loadGameCover(&first, upload("hit.png"));
    QVERIFY(settled());
    QLabel fromMemory;
    // Served from the in-memory pixmap cache.
    m_images->loadGameCover(&fromMemory, upload("hit.png"));
    // With memory emptied, the next load must come from the file the first download wrote.
    QPixmapCache::clear();
    QLabel fromDisk;
    m_images->loadGameCover(&fromDisk, upload("hit.png"));
    // Both hits complete at once, with nothing left in flight and no second request.
    QCOMPARE(m_images->coversInFlight(), 0);
    QCOMPARE(m_fake.requestCount(upload("hit.png")), 1);
    QCOMPARE(fromMemory.pixmap().toImage(), first.pixmap().toImage());
    QCOMPARE(fromDisk.pixmap().toImage(), first.pixmap().toImage());
}

void TestImageCache::corruptFileIsReplaced()
{
    const QString file = m_images->coverCacheFileName(url("bad.png"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // A file that exists but does not decode must count as a miss, not as a hit.
    out.write("not an image");
    out.close();
    QLabel label;
    m_images->loadGameCover(&label, upload("bad.png"));
    // The download starts at once, before any event loop runs.
    QVERIFY(m_images->coverInFlight(url("bad.png")));
    QVERIFY(settled());
    QCOMPARE(m_fake.requestCount(upload("bad.png")), 1);
    QVERIFY(!isPlaceholder(label, m_images->coverPlaceholder()));
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(!ImageCache::decodeImage(in.readAll()).isNull());
    // One file: the bad one was overwritten, with no temporary file left beside it.
    QVERIFY(QDir(m_images->coversFolder()).entryList(QDir::Files).size() == 1); // no leftovers
}

void TestImageCache::prefetchFillsFilesForTheFirst35()
{
    auto items = std::make_shared<QList<GameApiItem>>();
    // Fifty catalogue entries, each with its own cover address.
    for (int i = 0; i < 50; ++i)
        items->append(gameEntry(QString::number(i), "G", "PC", upload(QStringLiteral("c%1.png").arg(i))));
    m_images->setCatalogueItems(items);
    m_images->prefetchGameCovers();
    QVERIFY(settled());
    int requests = 0;
    for (int i = 0; i < 50; ++i)
        requests += m_fake.requestCount(upload(QStringLiteral("c%1.png").arg(i)));
    // The prefetch stops after the first 35 entries; entries 35 to 49 are never requested.
    QCOMPARE(requests, 35);
    QCOMPARE(QDir(m_images->coversFolder()).entryList(QDir::Files).size(), 35);
    QPixmap none;
    // Prefetching writes files only; it puts nothing in the pixmap cache under the key
    // "GamesCover:<address>:160x239:r12".
    QVERIFY(!QPixmapCache::find(QStringLiteral("GamesCover:%1:160x239:r12").arg(url("c0.png")), &none));
    // A second prefetch finds the files.
    m_images->prefetchGameCovers();
    QCOMPARE(m_images->coversInFlight(), 0);
}

void TestImageCache::badBodiesGiveThePlaceholder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("fileKept");
    // The fileKept column expects a non-empty body to reach the disk even when it fails to decode,
    // while an empty body or a dropped connection leaves no file.
    QTest::newRow("empty body") << QByteArray() << false << false;
    QTest::newRow("not an image") << QByteArray("<html>oops</html>") << false << true;
    // A valid small PNG whose header declares 100000 x 100000 pixels, built by decompressionBomb.
    QTest::newRow("decompression bomb") << decompressionBomb() << false << true;
    QTest::newRow("dropped connection") << QByteArray() << true << false;
}

void TestImageCache::badBodiesGiveThePlaceholder()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, dropped);
    QFETCH(bool, fileKept);
    m_fake.script("GET", upload("x.png"),
                  dropped ? FakeReply::dropped() : FakeReply::text(body, 200, "image/png"));
    QLabel label;
    m_images->loadGameCover(&label, upload("x.png"));
    QVERIFY(settled());
    // A failed download still leaves flight, so later loads are not stuck waiting on it.
    QVERIFY(!m_images->coverInFlight(url("x.png")));
    QVERIFY(isPlaceholder(label, m_images->coverPlaceholder()));
    QCOMPARE(QFile::exists(m_images->coverCacheFileName(url("x.png"))), fileKept);
}

void TestImageCache::unfetchableAddressesAreLeftAlone()
{
    // A path without a leading slash, a file address, an ftp address and an empty string: none of
    // them may reach the network.
    for (const QString &raw : {QStringLiteral("uploads/x.png"), QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("ftp://127.0.0.1/x.png"), QString()}) {
        QLabel label;
        label.setText(QStringLiteral("before"));
        m_images->loadGameCover(&label, raw);
        // For a cover, an address that cannot be fetched leaves the label exactly as it was, not
        // even showing the placeholder.
        QCOMPARE(label.text(), QStringLiteral("before"));
        QCOMPARE(m_images->coversInFlight(), 0);
        QLabel logo;
        m_images->loadFavoriteLogo(&logo, raw);
        // For a logo, the same addresses give the logo placeholder.
        QVERIFY(isPlaceholder(logo, m_images->logoPlaceholder()));
        QCOMPARE(m_images->logosInFlight(), 0);
    }
    // Checked after all four addresses: the fake service saw no request at all.
    QVERIFY(m_fake.requests().isEmpty());
}

void TestImageCache::labelDeletedBeforeItsReply()
{
    FakeReply slow = FakeReply::text(png(QSize(10, 10), Qt::blue), 200, "image/png");
    // Holding the reply back for 50 ms lets both labels be deleted before it arrives.
    slow.delayMs = 50;
    m_fake.script("GET", upload("slow.png"), slow);
    auto *label = new QLabel;
    auto *logo = new QLabel;
    m_images->loadGameCover(label, upload("slow.png"));
    m_images->loadFavoriteLogo(logo, upload("slow.png"));
    delete label;
    delete logo;
    // Both downloads must still finish and leave flight after their labels are gone.
    QVERIFY(settled());
    // The cover is written to disk even though no label is left to show it.
    QVERIFY(QFile::exists(m_images->coverCacheFileName(url("slow.png"))));
}

void TestImageCache::failedWriteLeavesTheFolderAlone()
{
    // Something that cannot be replaced sits where the cover's file goes.
    const QString file = m_images->coverCacheFileName(url("blocked.png"));
    // A directory with an entry inside, placed at the cover's file name, so the file cannot be
    // written there.
    QVERIFY(QDir().mkpath(file + "/inside"));
    QFile::remove(file); // not a file: nothing to remove
    QLabel label;
    m_images->loadGameCover(&label, upload("blocked.png"));
    QVERIFY(settled());
    // The write failure leaves the blocking directory in place.
    QVERIFY(QFileInfo(file + "/inside").isDir());
    // Hidden entries are listed too, so a temporary file left behind by the failed write would
    // show up.
    QCOMPARE(QDir(m_images->coversFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The picture still reaches its label.
    QVERIFY(!isPlaceholder(label, m_images->coverPlaceholder()));
}

void TestImageCache::hungDownloadGivesUp()
{
    // A second cache sharing the same folder and managers, with a time limit of 100.
    ImageCache quick(ServiceConfig(m_fake.origin(), QUrl(), QUrl()), m_dir->path(), m_covers.get(),
                     m_logos.get(), 100);
    // The hanging reply never answers, so only the time limit can end the download.
    m_fake.script("GET", upload("hang.png"), FakeReply::hanging());
    QLabel label;
    quick.loadGameCover(&label, upload("hang.png"));
    // Waits on the second cache alone: its download must leave flight once it gives up.
    QVERIFY(QTest::qWaitFor([&quick] { return quick.coversInFlight() == 0; }, kConditionWaitMs));
    QVERIFY(isPlaceholder(label, quick.coverPlaceholder()));
}

void TestImageCache::logosStayInMemory()
{
    QLabel a, b;
    m_images->loadFavoriteLogo(&a, QStringLiteral("/uploads/logos/l.png"));
    m_images->loadFavoriteLogo(&b, QStringLiteral("/uploads/logos/l.png"));
    QVERIFY(settled());
    QCOMPARE(m_fake.requestCount("/uploads/logos/l.png"), 1);
    // Logos are scaled to 54 x 54, and two labels asking at once share one request.
    QCOMPARE(a.pixmap().size(), QSize(54, 54));
    QVERIFY(!isPlaceholder(b, m_images->logoPlaceholder()));
    // Logos are never written to the covers folder.
    QCOMPARE(QDir(m_images->coversFolder()).entryList(QDir::Files).size(), 0);
    QLabel again;
    m_images->loadFavoriteLogo(&again, QStringLiteral("/uploads/logos/l.png"));
    // The third request is served from memory at once, with nothing put in flight.
    QCOMPARE(m_images->logosInFlight(), 0);
    QCOMPARE(again.pixmap().toImage(), a.pixmap().toImage());
}

void TestImageCache::pruneDeletesOldestFirst()
{
    const QString folder = m_dir->filePath("prune");
    QDir().mkpath(folder);
    // Starting one day back keeps every modification time in the past.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 5; ++i) {
        QFile f(folder + QStringLiteral("/f%1.img").arg(i));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Five 100-byte files, 500 bytes in all.
        f.write(QByteArray(100, 'x'));
        f.flush();
        // Written out of order: the times, not the names, decide.
        f.setFileTime(base.addSecs((i * 3) % 5 * 60), QFileDevice::FileModificationTime);
    }
    // A 250-byte bound deletes oldest first until the rest fits: f0, f2 and f4 go, leaving 200
    // bytes.
    ImageCache::pruneCoverCache(folder, 250);
    // Times: f0 0, f1 3, f2 1, f3 4, f4 2 minutes; the three oldest go.
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"f1.img", "f3.img"}));
    // 200 bytes already fit under 1000, so nothing more is deleted.
    ImageCache::pruneCoverCache(folder, 1000);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    // Pruning a folder that does not exist must simply return.
    ImageCache::pruneCoverCache(m_dir->filePath("missing"), 0);
}

void TestImageCache::roundedPixmaps()
{
    // Exactly twice the cover size, so scaling alone reaches 160 x 239.
    QImage source(320, 478, QImage::Format_RGB32);
    source.fill(Qt::green);
    const QImage cover = ImageCache::roundedCoverPixmap(source, QSize(160, 239), 12).toImage();
    QCOMPARE(cover.size(), QSize(160, 239));
    // The 12-pixel corner radius makes both the top-left and bottom-right corners fully
    // transparent.
    QCOMPARE(cover.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(cover.pixelColor(159, 238).alpha(), 0);
    QCOMPARE(cover.pixelColor(80, 120), QColor(Qt::green));

    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    // 200 x 100 fitted into 54 x 54 becomes 54 x 27, centred vertically with about 13 transparent
    // rows above and below.
    const QImage logo = ImageCache::roundedFitPixmap(wide, QSize(54, 54), 10).toImage();
    QCOMPARE(logo.size(), QSize(54, 54));
    QCOMPARE(logo.pixelColor(27, 5).alpha(), 0); // margin above the fitted image
    QCOMPARE(logo.pixelColor(27, 27), QColor(Qt::blue));
    // A null source gives a null pixmap instead of a drawn placeholder.
    QVERIFY(ImageCache::roundedCoverPixmap(QImage(), QSize(160, 239), 12).isNull());
}

void TestImageCache::oddShapesCropBeforeScaling()
{
    // Extreme aspect ratios, tall and wide: the middle must be cropped to the cover's shape before
    // scaling, or the strip would become a thin line with its centre empty.
    for (const QSize &size : {QSize(1, 100000), QSize(1, 20000), QSize(20000, 1)}) {
        QImage strip(size, QImage::Format_RGB32);
        strip.fill(Qt::red);
        const QImage out = ImageCache::roundedCoverPixmap(strip, QSize(160, 239), 12).toImage();
        QCOMPARE(out.size(), QSize(160, 239));
        QCOMPARE(out.pixelColor(80, 120), QColor(Qt::red));
    }
    // Served as a cover, a 1 x 20000 image still fills its label.
    m_fake.setUpload(upload("tall.png"), png(QSize(1, 20000), Qt::red));
    QLabel label;
    m_images->loadGameCover(&label, upload("tall.png"));
    QVERIFY(settled());
    QCOMPARE(label.pixmap().toImage().pixelColor(80, 120), QColor(Qt::red));
}

// Creates the application and runs the slots: initTestCase once, then init before each test
// function.
QTEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
