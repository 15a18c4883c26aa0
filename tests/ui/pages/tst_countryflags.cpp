// Country flags: bundled pictures first, then the database's cache, then one
// download per country that the cache keeps.

#include "GamesTestSupport.h"
#include "storage/DatabaseManager.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/pages/servers/CountryFlags.h"

#include <QBuffer>
#include <QIcon>
#include <QLabel>
#include <QtTest>

namespace {

// The label's picture shows `flag` centred.
bool showsCentred(const QPixmap &shown, const QPixmap &flag)
{
    // Both pictures go to the same pixel format first, so the equality below compares pixels
    // rather than two storage formats of the same picture.
    const QImage a = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage b = flag.toImage().convertToFormat(QImage::Format_ARGB32);
    // The flag is expected in the middle of the label's picture: a 24×24 picture holding a 16×16
    // flag gives offset (4, 4). An odd size difference rounds down.
    const QPoint offset((a.width() - b.width()) / 2, (a.height() - b.height()) / 2);
    // A null flag never counts as shown, even when the label's picture is also null.
    return !flag.isNull() && a.copy(QRect(offset, b.size())) == b;
}

} // namespace

class TestCountryFlags : public QObject
{
    Q_OBJECT

private:
    // Holds the database for the whole run. Rows saved by one test function are still there in the
    // next, which is why every function uses its own country code (Q0, Q1, …).
    QTemporaryDir m_dir;
    FakeService m_service;
    // Made again before each test function, so downloadsStarted() counts only that function's
    // downloads.
    std::unique_ptr<CountryFlags> m_flags;

    ServiceConfig config() const
    {
        // All three arguments get the fake service's origin, so a relative upload path resolves
        // against the fake service.
        return ServiceConfig(m_service.origin(), m_service.origin(), m_service.origin());
    }

private slots:
    void initTestCase()
    {
        // The database is a shared instance, set up once for all test functions against the
        // temporary directory.
        QVERIFY(DatabaseManager::instance()->initialize(m_dir.path()));
        QVERIFY(m_service.listen());
    }
    void init()
    {
        TestSupport::failOnPainterWarnings();
        m_flags = std::make_unique<CountryFlags>(config());
        // Scripts and request counts are reset here, so requestCount() sees only the current
        // function's requests.
        m_service.clearScripts();
        m_service.clearRequests();
    }

    void bundledFlag_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<QSize>("drawn");
        // The code is trimmed and case-folded before the bundled picture is looked up. A label
        // with no width gets the 16×16 fallback size.
        QTest::newRow("spaces around") << " de " << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("capitals") << "DE" << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("label without a size") << "de" << QSize(0, 24) << QSize(16, 16);
    }
    void bundledFlag()
    {
        QFETCH(QString, code);
        QFETCH(QSize, labelSize);
        QFETCH(QSize, drawn);
        QLabel label(QStringLiteral("text"));
        label.resize(labelSize);
        // The upload path is never used, because a bundled picture takes priority; the check on
        // downloadsStarted below confirms this.
        m_flags->loadCountryFlag(&label, code, QStringLiteral("/uploads/de.png"));
        const QPixmap expected = QIcon(QStringLiteral(":/flag-svg/resources/flag-svg/de.svg"))
                                     .pixmap(drawn, QIcon::Normal, QIcon::Off);
        QCOMPARE(label.pixmap().size(), drawn);
        QVERIFY(showsCentred(label.pixmap(), expected));
        // Setting a picture on a QLabel clears its text.
        QVERIFY(label.text().isEmpty());
        QCOMPARE(m_flags->downloadsStarted(), 0);
    }

    void blankCodeLeavesLabel()
    {
        QLabel label(QStringLiteral("keep"));
        // A code that is blank after trimming changes nothing and fetches nothing, even with a
        // valid service address.
        m_flags->loadCountryFlag(&label, QStringLiteral("  "), m_service.url("/uploads/x.png").toString());
        QCOMPARE(label.text(), QStringLiteral("keep"));
        QCOMPARE(m_flags->downloadsStarted(), 0);
    }

    void cachedFlagNeedsNoRequest()
    {
        // The row is seeded under "Q0" and looked up as "q0 ", so the code is normalised before
        // the cache lookup. The 8×8 red picture is scaled up to the 24×24 label.
        QVERIFY(
            DatabaseManager::instance()->saveFlagImage(QStringLiteral("Q0"), pngBytes(QSize(8, 8), Qt::red)));
        QLabel label;
        label.resize(24, 24);
        m_flags->loadCountryFlag(&label, QStringLiteral("q0 "), QStringLiteral("/uploads/q0.png"));
        QCOMPARE(label.pixmap().size(), QSize(24, 24));
        QCOMPARE(label.pixmap().toImage().pixelColor(12, 12), QColor(Qt::red));
        QCOMPARE(m_flags->downloadsStarted(), 0);
    }

    // A relative upload path goes to the service; an absolute address is used as it is.
    void downloadIsStoredOnce_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("uploads path") << "Q1" << false;
        QTest::newRow("absolute address") << "Q2" << true;
    }
    void downloadIsStoredOnce()
    {
        QFETCH(QString, code);
        QFETCH(bool, absolute);
        const QString path = QStringLiteral("/uploads/%1.png").arg(code);
        m_service.setUpload(path, pngBytes(QSize(8, 8), Qt::blue));
        // The absolute case passes the full URL of the same fake upload.
        const QString address = absolute ? m_service.url(path).toString() : path;
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        QLabel label(QStringLiteral("before"));
        label.resize(24, 24);
        m_flags->loadCountryFlag(&label, code, address);
        // loadCountryFlag returns before the download ends, so the label still has its text at
        // this point.
        QCOMPARE(label.text(), QStringLiteral("before"));
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, kConditionWaitMs);
        // Exactly one request reached the service.
        QCOMPARE(m_service.requestCount(path), 1);
        // The cache keeps the served bytes unchanged.
        QCOMPARE(DatabaseManager::instance()->getFlagImage(code), pngBytes(QSize(8, 8), Qt::blue));
        QCOMPARE(label.pixmap().toImage().pixelColor(12, 12), QColor(Qt::blue));

        // The second load uses the lowercased code and is served from the cache: it is drawn at
        // the new label's 16×16 size, and the counter stays at one.
        QLabel again;
        again.resize(16, 16);
        m_flags->loadCountryFlag(&again, code.toLower(), address);
        QCOMPARE(again.pixmap().size(), QSize(16, 16));
        QCOMPARE(m_flags->downloadsStarted(), 1);
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        // None of these addresses is fetched: a file URL, a qrc URL, a blank address, and a
        // relative path with no leading slash.
        QTest::newRow("file") << "file:///etc/hostname";
        QTest::newRow("qrc") << "qrc:/flag-svg/resources/flag-svg/de.svg";
        QTest::newRow("blank") << "   ";
        QTest::newRow("other path on no origin") << "relative/x.png";
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        QLabel label(QStringLiteral("keep"));
        // Q3 has no bundled picture and no cache row, so only the address decides whether a
        // download starts.
        m_flags->loadCountryFlag(&label, QStringLiteral("Q3"), address);
        QCOMPARE(m_flags->downloadsStarted(), 0);
        QCOMPARE(label.text(), QStringLiteral("keep"));
    }

    void failedOrEmptyDownloadStoresNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The 404 row carries a valid PNG, so the status alone has to stop it from being stored.
        QTest::newRow("not found") << 404 << pngBytes(QSize(8, 8), Qt::green);
        QTest::newRow("empty body") << 200 << QByteArray();
    }
    void failedOrEmptyDownloadStoresNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        FakeReply reply;
        reply.status = status;
        reply.body = body;
        reply.contentType = "image/png";
        m_service.script("GET", "/uploads/q4.png", reply);
        QLabel label(QStringLiteral("keep"));
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        m_flags->loadCountryFlag(&label, QStringLiteral("Q4"), QStringLiteral("/uploads/q4.png"));
        // The test waits for the request to arrive, then gives it another 100 ms so a late store
        // or signal would be caught.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount("/uploads/q4.png"), 1, kConditionWaitMs);
        QTest::qWait(100);
        QCOMPARE(stored.size(), 0);
        // Nothing was cached, so a later load would try the download again.
        QVERIFY(DatabaseManager::instance()->getFlagImage(QStringLiteral("Q4")).isEmpty());
        QCOMPARE(label.text(), QStringLiteral("keep"));
    }

    // Bytes that are no picture are kept, shown nowhere, and fetched again next time.
    void nonImageIsStoredAndRefetched()
    {
        // HTML served as text/html on a .png path.
        m_service.setUpload("/uploads/q5.png", "<html>not a flag</html>", "text/html");
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        QLabel label(QStringLiteral("keep"));
        m_flags->loadCountryFlag(&label, QStringLiteral("Q5"), QStringLiteral("/uploads/q5.png"));
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, kConditionWaitMs);
        // Looking up with a lower-case code finds the row saved for "Q5".
        QCOMPARE(DatabaseManager::instance()->getFlagImage(QStringLiteral("q5")),
                 QByteArray("<html>not a flag</html>"));
        QCOMPARE(label.text(), QStringLiteral("keep"));
        // The cached bytes do not decode into a picture, so the next load downloads again. This
        // gives a second flagStored and a second request.
        m_flags->loadCountryFlag(&label, QStringLiteral("Q5"), QStringLiteral("/uploads/q5.png"));
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 2, kConditionWaitMs);
        QCOMPARE(m_service.requestCount("/uploads/q5.png"), 2);
    }

    // A flag beyond the picture bounds (a body too long, or a picture of too
    // many pixels) is neither stored nor drawn.
    void flagBeyondTheBoundsIsDropped_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("body");
        // 1024 bytes over the byte limit.
        QTest::newRow("body too long")
            << "Q7" << FakeService::paddedPicture(ImageCache::kMaxImageBytes + 1024);
        QTest::newRow("too many pixels")
            << "Q9" << FakeService::picturePixels(QSize(8000, int(ImageCache::kMaxImagePixels / 8000) + 1));
    }
    void flagBeyondTheBoundsIsDropped()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, body);
        const QString path = QStringLiteral("/uploads/%1.png").arg(code);
        m_service.setUpload(path, body);
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        // flagStored never fires for a dropped flag, so the test waits on flagSettled instead.
        QSignalSpy settled(m_flags.get(), &CountryFlags::flagSettled);
        QLabel label(QStringLiteral("keep"));
        label.resize(24, 24);
        m_flags->loadCountryFlag(&label, code, path);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, kConditionWaitMs);
        QCOMPARE(stored.size(), 0);
        QVERIFY(DatabaseManager::instance()->getFlagImage(code).isEmpty());
        QCOMPARE(label.text(), QStringLiteral("keep"));
        QVERIFY(label.pixmap().isNull());
    }

    // One kept before the bounds were kept is not drawn, and is fetched again.
    void cachedFlagBeyondTheBoundsIsNotDrawn_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("cached");
        QTest::newRow("too long") << "Q8" << FakeService::paddedPicture(ImageCache::kMaxImageBytes + 1024);
        QTest::newRow("too many pixels")
            << "QX" << FakeService::picturePixels(QSize(8000, int(ImageCache::kMaxImagePixels / 8000) + 1));
    }
    void cachedFlagBeyondTheBoundsIsNotDrawn()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, cached);
        // The oversized bytes are written straight into the cache, without going through the
        // download.
        QVERIFY(DatabaseManager::instance()->saveFlagImage(code, cached));
        const QString path = QStringLiteral("/uploads/%1.png").arg(code);
        m_service.setUpload(path, pngBytes(QSize(8, 8), Qt::blue));
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        QLabel label(QStringLiteral("keep"));
        label.resize(24, 24);
        m_flags->loadCountryFlag(&label, code, path);
        QCOMPARE(label.text(), QStringLiteral("keep"));
        // The oversized row is skipped and the flag is fetched again. The valid download replaces
        // the row and is drawn.
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, kConditionWaitMs);
        QCOMPARE(DatabaseManager::instance()->getFlagImage(code), pngBytes(QSize(8, 8), Qt::blue));
        QCOMPARE(label.pixmap().toImage().pixelColor(12, 12), QColor(Qt::blue));
    }

    void labelGoneMidDownloadStillStores()
    {
        FakeReply reply;
        reply.body = pngBytes(QSize(8, 8), Qt::yellow);
        reply.contentType = "image/png";
        // The 150 ms delay leaves time to delete the label before the reply arrives.
        reply.delayMs = 150;
        m_service.script("GET", "/uploads/q6.png", reply);
        QSignalSpy stored(m_flags.get(), &CountryFlags::flagStored);
        auto *label = new QLabel;
        m_flags->loadCountryFlag(label, QStringLiteral("Q6"), QStringLiteral("/uploads/q6.png"));
        // The label is destroyed while the request is still pending. The flag must still be
        // stored.
        delete label;
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, kConditionWaitMs);
        QCOMPARE(DatabaseManager::instance()->getFlagImage(QStringLiteral("Q6")),
                 pngBytes(QSize(8, 8), Qt::yellow));
    }
};

QTEST_MAIN(TestCountryFlags)
#include "tst_countryflags.moc"
