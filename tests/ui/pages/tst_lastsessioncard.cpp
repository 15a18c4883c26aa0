// The last-session card: its figures for a session record, the duration
// text, the empty and filled states, the game logo's sources and its disk
// cache against the fake service, and the Persian texts.

#include "GamesTestSupport.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "ui/pages/games/ImageCache.h"
#include "ui/pages/home/LastSessionCard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An 8 x 8 picture of one colour; the logo tests tell pictures apart by this colour.
QByteArray png(const QColor &color)
{
    return pngBytes(QSize(8, 8), color);
}

// The first and last columns a label's painting inks (against the colour of
// its top-left pixel), as the label draws itself.
QPair<int, int> inkedColumns(QWidget *label)
{
    // grab renders the label as it paints itself, alignment and layout direction included.
    const QImage image = label->grab().toImage();
    const QRgb ground = image.pixel(0, 0);
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != ground) {
                // Columns are scanned left to right and each column top to bottom; the first
                // differing pixel marks the column as inked, and the rest of that column is
                // skipped.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    // Both values are -1 when nothing differs from the top-left pixel.
    return {first, last};
}

QRgb centre(const QLabel *label)
{
    const QImage image = label->pixmap().toImage();
    // 0 when the label holds no pixmap, so "no logo" can be compared like any other colour.
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

class TestLastSessionCard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_fake.listen()); }
    void init()
    {
        TestSupport::failOnPainterWarnings();
        m_fake.clearRequests();
        m_fake.clearScripts();
        m_dir = std::make_unique<QTemporaryDir>();
        m_root = std::make_unique<QWidget>();
        // Large enough that the card is laid out at full size inside the root.
        m_root->resize(1440, 1000);
        m_manager = std::make_unique<QNetworkAccessManager>();
        // persianMirrorsTheCard expects the card at (120, 556) and the Persian captions in the
        // family passed here; the logo downloads use m_manager and the temporary folder.
        m_card = new LastSessionCard(m_root.get(), 556, ServiceConfig(m_fake.origin(), QUrl(), QUrl()),
                                     m_dir->path(), m_manager.get(), 30000, QStringLiteral("Vazirmatn"),
                                     m_root.get());
    }

    void figures_data();
    void figures();
    void durations_data();
    void durations();
    void blankTitleKeepsTheEmptyState();
    void uploadsLogoIsFetchedOnceAndCached();
    void logosOfTheSameNameKeepTheirOwnFiles();
    void corruptCachedLogoIsFetchedAgain();
    void logosThatAreNotFetched_data();
    void logosThatAreNotFetched();
    void failedReplyKeepsThePreviousImage();
    void logoBeyondTheBoundsIsDropped_data();
    void logoBeyondTheBoundsIsDropped();
    void persianMirrorsTheCard();

private:
    // A record with only a title set; every figure keeps its default.
    SessionData session(const QString &title = QStringLiteral("Arena Strike")) const
    {
        SessionData s;
        s.gameTitle = title;
        return s;
    }
    bool waitForLogo(QSignalSpy &spy, int count)
    {
        // Waits until the spy has seen at least count logoSettled signals, returning false after
        // kConditionWaitMs.
        return QTest::qWaitFor([&] { return spy.size() >= count; }, kConditionWaitMs);
    }

    FakeService m_fake;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    LastSessionCard *m_card = nullptr;
};

void TestLastSessionCard::figures_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("average");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<double>("loss");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("no samples hide non-zero figures")
        << 0 << 20.0 << 30.0 << 4.0 << 0.0 << QStringList{"--", "--", "--", "0 %"};
    // A zero average counts as no ping yet, so all three ping figures show "--" whatever the
    // minimum is.
    QTest::newRow("no ping yet") << 3 << 999.0 << 0.0 << 0.0 << 0.4 << QStringList{"--", "--", "--", "0 %"};
    // Halves round up: 998.6 to 999, 41.5 to 42, 2.5 to 3, 0.5 % to 1 %.
    QTest::newRow("rounded up") << 3 << 998.6 << 41.5 << 2.5 << 0.5
                                << QStringList{"999 ms", "42 ms", "3 ms", "1 %"};
    // Below a half rounds down: 20.49 to 20 and 12.3 % to 12 %.
    QTest::newRow("rounded down") << 7 << 12.4 << 20.49 << 1.2 << 12.3
                                  << QStringList{"12 ms", "20 ms", "1 ms", "12 %"};
}

void TestLastSessionCard::figures()
{
    QFETCH(int, samples);
    QFETCH(double, minimum);
    QFETCH(double, average);
    QFETCH(double, jitter);
    QFETCH(double, loss);
    QFETCH(QStringList, shown);
    SessionData s = session();
    s.sampleCount = samples;
    s.minimumPing = minimum;
    s.averagePing = average;
    s.averageJitter = jitter;
    s.packetLoss = loss;
    // 75 seconds shows as 01:15.
    s.duration = 75;
    m_card->showLastSession(s);

    QStringList texts;
    for (QLabel *value : m_card->values())
        texts << value->text();
    QCOMPARE(texts, shown);
    QCOMPARE(m_card->gameName()->text(), QStringLiteral("Arena Strike"));
    QCOMPARE(m_card->durationValue()->text(), QStringLiteral("01:15"));
    // isVisibleTo the root checks the card's own show and hide state without showing any window.
    QVERIFY(!m_card->emptyState()->isVisibleTo(m_root.get()));
    QVERIFY(m_card->gameName()->isVisibleTo(m_root.get()));
    for (QLabel *caption : m_card->captions())
        QVERIFY(caption->isVisibleTo(m_root.get()));
}

void TestLastSessionCard::durations_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00";
    QTest::newRow("minutes") << qint64(75) << "01:15";
    QTest::newRow("last second before an hour") << qint64(3599) << "59:59";
    // From one hour the text gains an hours field; below it, only minutes and seconds are shown.
    QTest::newRow("one hour") << qint64(3600) << "01:00:00";
    QTest::newRow("hours") << qint64(3725) << "01:02:05";
    // Hours are not capped at two digits.
    QTest::newRow("past 99 hours") << qint64(360000) << "100:00:00";
    // A negative duration reads as zero.
    QTest::newRow("negative") << qint64(-5) << "00:00";
}

void TestLastSessionCard::durations()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(LastSessionCard::formatDuration(seconds), text);
}

void TestLastSessionCard::blankTitleKeepsTheEmptyState()
{
    // A new card starts in its empty state, with no game name.
    QVERIFY(m_card->emptyState()->isVisibleTo(m_root.get()));
    QVERIFY(!m_card->gameName()->isVisibleTo(m_root.get()));
    // A title of only spaces counts as blank.
    m_card->showLastSession(session(QStringLiteral("   ")));
    QVERIFY(m_card->emptyState()->isVisibleTo(m_root.get()));
    // The boxes that hold the figure values stay hidden while the card is empty.
    QVERIFY(!m_card->values().first()->parentWidget()->isVisibleTo(m_root.get()));

    // Filled, then a blank record empties the card again.
    m_card->showLastSession(session());
    QVERIFY(!m_card->emptyState()->isVisibleTo(m_root.get()));
    // A blank record after a filled one empties the card again.
    m_card->showLastSession(session(QString()));
    QVERIFY(m_card->emptyState()->isVisibleTo(m_root.get()));

    QSignalSpy add(m_card, &LastSessionCard::addConnectionClicked);
    // The add button in the empty state emits addConnectionClicked once per click.
    m_card->addButton()->click();
    QCOMPARE(add.size(), 1);
}

void TestLastSessionCard::uploadsLogoIsFetchedOnceAndCached()
{
    m_fake.setUpload(QStringLiteral("/uploads/a.png"), png(Qt::red));
    QSignalSpy settled(m_card, &LastSessionCard::logoSettled);
    SessionData s = session();
    // The spaces around the path are trimmed before it is resolved against the service origin.
    s.gameLogoPath = QStringLiteral(" /uploads/a.png ");
    m_card->showLastSession(s);
    QVERIFY(waitForLogo(settled, 1));
    QCOMPARE(m_fake.requestCount(QStringLiteral("/uploads/a.png")), 1);
    QCOMPARE(QColor(centre(m_card->gameLogo())), QColor(Qt::red));
    const QStringList files = QDir(m_card->logoFolder()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The logo is kept as a .png file in the card's logo folder.
    QVERIFY(files.first().endsWith(QLatin1String(".png")));

    // Every later fill (a live session updates often) takes the file.
    m_card->showLastSession(s);
    m_card->showLastSession(s);
    // Leaves time for any stray request to reach the fake service before counting.
    QTest::qWait(50);
    QCOMPARE(m_fake.requestCount(QStringLiteral("/uploads/a.png")), 1);
}

void TestLastSessionCard::logosOfTheSameNameKeepTheirOwnFiles()
{
    m_fake.setUpload(QStringLiteral("/uploads/one/logo.png"), png(Qt::red));
    m_fake.setUpload(QStringLiteral("/uploads/two/logo.png"), png(Qt::blue));
    QSignalSpy settled(m_card, &LastSessionCard::logoSettled);
    // Two different addresses ending in the same file name.
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/one/logo.png"));
    QVERIFY(waitForLogo(settled, 1));
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/two/logo.png"));
    QVERIFY(waitForLogo(settled, 2));
    // Two files: the cache file name depends on more than the last part of the path.
    QCOMPARE(QDir(m_card->logoFolder()).entryList(QDir::Files).size(), 2);

    // Each game shows its own picture from its file.
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/one/logo.png"));
    // No wait here: a logo already on disk is shown at once, without a request.
    QCOMPARE(QColor(centre(m_card->gameLogo())), QColor(Qt::red));
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/two/logo.png"));
    QCOMPARE(QColor(centre(m_card->gameLogo())), QColor(Qt::blue));
    QCOMPARE(m_fake.requestCount(QStringLiteral("/uploads/one/logo.png")), 1);
}

void TestLastSessionCard::corruptCachedLogoIsFetchedAgain()
{
    m_fake.setUpload(QStringLiteral("/uploads/b.png"), png(Qt::green));
    const QUrl url = m_fake.url(QStringLiteral("/uploads/b.png"));
    QDir().mkpath(m_card->logoFolder());
    // The file name the card derives for this address, so the bad file sits exactly where a hit
    // would be read.
    const QString file = LastSessionCard::logoCacheFileName(m_card->logoFolder(), url);
    QFile corrupt(file);
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("not a picture");
    corrupt.close();

    QSignalSpy settled(m_card, &LastSessionCard::logoSettled);
    m_card->loadSessionGameLogo(url.toString());
    // The unreadable file counts as a miss, so one download follows and rewrites it.
    QVERIFY(waitForLogo(settled, 1));
    QCOMPARE(m_fake.requestCount(QStringLiteral("/uploads/b.png")), 1);
    QCOMPARE(QColor(centre(m_card->gameLogo())), QColor(Qt::green));
    // The file on disk now decodes.
    QVERIFY(!QImage(file).isNull());
}

void TestLastSessionCard::logosThatAreNotFetched_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("file URL") << "file:///x";
    // An absolute path to a file that does not exist, and below it a Qt resource path that does
    // not exist.
    QTest::newRow("missing file") << "/nowhere/logo.png";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/logo.png";
    // An http address with no host.
    QTest::newRow("no host") << "http:///logo.png";
    QTest::newRow("missing resource") << ":/icons/no-such-logo.png";
}

void TestLastSessionCard::logosThatAreNotFetched()
{
    QFETCH(QString, path);
    // The logo before the load; none of these paths may change it.
    const QRgb before = centre(m_card->gameLogo());
    m_card->loadSessionGameLogo(path);
    QTest::qWait(30);
    QCOMPARE(m_fake.requests().size(), 0);
    QCOMPARE(centre(m_card->gameLogo()), before);
    // Nothing is written: the logo folder is either never created or stays empty.
    QVERIFY(!QDir(m_card->logoFolder()).exists() || QDir(m_card->logoFolder()).isEmpty());
}

// A logo beyond the picture bounds (a body too long, or a picture of too
// many pixels) is neither shown nor kept.
void TestLastSessionCard::logoBeyondTheBoundsIsDropped_data()
{
    QTest::addColumn<QByteArray>("body");
    // A body 1024 bytes over kMaxImageBytes.
    QTest::newRow("body too long") << FakeService::paddedPicture(ImageCache::kMaxImageBytes + 1024);
    // 8000 columns times one row more than kMaxImagePixels / 8000 rows always exceeds
    // kMaxImagePixels.
    QTest::newRow("too many pixels") << FakeService::picturePixels(
        QSize(8000, int(ImageCache::kMaxImagePixels / 8000) + 1));
}

void TestLastSessionCard::logoBeyondTheBoundsIsDropped()
{
    QFETCH(QByteArray, body);
    m_fake.setUpload(QStringLiteral("/uploads/huge.png"), body);
    // The cache key identifies the pixmap itself, so an unchanged key shows the old pixmap was
    // never replaced.
    const qint64 before = m_card->gameLogo()->pixmap().cacheKey();
    QSignalSpy settled(m_card, &LastSessionCard::logoSettled);
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/huge.png"));
    // A rejected logo still emits logoSettled, so the wait ends.
    QVERIFY(waitForLogo(settled, 1));
    QCOMPARE(m_card->gameLogo()->pixmap().cacheKey(), before);
    QVERIFY(QDir(m_card->logoFolder()).entryList(QDir::Files).isEmpty());
}

void TestLastSessionCard::failedReplyKeepsThePreviousImage()
{
    const QRgb before = centre(m_card->gameLogo());
    QSignalSpy settled(m_card, &LastSessionCard::logoSettled);
    FakeReply notImage;
    notImage.body = "<html>oops</html>";
    notImage.contentType = "text/html";
    // The body is HTML, sent as text/html with the default status, so it does not decode as a
    // picture.
    m_fake.script("GET", QStringLiteral("/uploads/html.png"), notImage);
    FakeReply failing;
    failing.status = 404;
    // Answers 404.
    m_fake.script("GET", QStringLiteral("/uploads/gone.png"), failing);

    m_card->loadSessionGameLogo(QStringLiteral("/uploads/html.png"));
    m_card->loadSessionGameLogo(QStringLiteral("/uploads/gone.png"));
    // Both failures settle without changing the logo or writing a file.
    QVERIFY(waitForLogo(settled, 2));
    QCOMPARE(centre(m_card->gameLogo()), before);
    QVERIFY(QDir(m_card->logoFolder()).entryList(QDir::Files).isEmpty());
}

void TestLastSessionCard::persianMirrorsTheCard()
{
    QList<QRect> before;
    // Records every child's geometry so the switch back to English can be checked widget by
    // widget.
    const QList<QWidget *> widgets = m_card->card()->findChildren<QWidget *>();
    for (QWidget *w : widgets)
        before << w->geometry();

    // place(true) lays the card out in Persian.
    m_card->place(true);
    m_card->showLastSession(session());
    // In Persian, the captions and the add button take Persian text.
    QCOMPARE(m_card->captions().first()->text(), QStringLiteral("کمترین پینگ"));
    QCOMPARE(m_card->addButton()->text(), QStringLiteral("افزودن اتصال"));
    for (QLabel *caption : m_card->captions()) {
        QCOMPARE(caption->layoutDirection(), Qt::RightToLeft);
        QVERIFY(caption->alignment() & Qt::AlignRight);
        QCOMPARE(caption->font().family(), QStringLiteral("Vazirmatn"));
    }
    // Each caption's letters end at its value box's right edge, inside the
    // box's column: not one box further right.
    for (int i = 0; i < 4; ++i) {
        QLabel *caption = m_card->captions().at(i);
        QWidget *box = m_card->values().at(i)->parentWidget();
        const QPair<int, int> ink = inkedColumns(caption);
        const int inkRight = caption->x() + ink.second;
        const int inkLeft = caption->x() + ink.first;
        // The ink's right end must be within 3 px of the box's right edge, and its left end no
        // more than 80 px left of the box.
        QVERIFY2(std::abs(inkRight - box->geometry().right()) <= 3 && inkLeft >= box->x() - 80,
                 qPrintable(QStringLiteral("%1 inked %2..%3, its box %4..%5")
                                .arg(caption->objectName())
                                .arg(inkLeft)
                                .arg(inkRight)
                                .arg(box->x())
                                .arg(box->geometry().right())));
    }
    // The title ends 20 px from the card's right edge; the row's logo sits
    // at its right end.
    const QPair<int, int> titleInk = inkedColumns(m_card->title());
    // kWidth - 21 is the column 20 px in from the right edge, since the last column is kWidth - 1.
    QVERIFY(std::abs(m_card->title()->x() + titleInk.second - (LastSessionCard::kWidth - 21)) <= 3);
    // 599 - 14 - 54 puts the 54 x 54 logo at x = 531, 14 px down from the top.
    QCOMPARE(m_card->gameLogo()->geometry(), QRect(599 - 14 - 54, 14, 54, 54));
    // The duration's caption and value share their right edge.
    const QPair<int, int> durationInk = inkedColumns(m_card->durationValue());
    QVERIFY(std::abs(m_card->durationValue()->x() + durationInk.second -
                     m_card->durationValue()->geometry().right()) <= 3);

    // Back in English, every widget is where it was.
    m_card->place(false);
    QList<QLabel *> sided = m_card->captions();
    sided << m_card->title();
    for (QLabel *label : sided)
        QVERIFY2(inkedColumns(label).first <= 3, qPrintable(label->objectName()));
    QCOMPARE(m_card->captions().first()->text(), QStringLiteral("Lower ping"));
    QCOMPARE(m_card->captions().first()->layoutDirection(), Qt::LeftToRight);
    QVERIFY(m_card->captions().first()->alignment() & Qt::AlignLeft);
    // Relies on findChildren listing the widgets in the same order as the first time.
    for (int i = 0; i < widgets.size(); ++i)
        QCOMPARE(widgets[i]->geometry(), before[i]);
    QCOMPARE(m_card->card()->pos(), QPoint(120, 556));
}

QTEST_MAIN(TestLastSessionCard)
#include "tst_lastsessioncard.moc"
