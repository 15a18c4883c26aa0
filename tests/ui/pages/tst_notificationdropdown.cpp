// The notification row, a scope's list of rows, and the texts they show.

#include "support/PainterWarnings.h"
#include "ui/pages/notifications/NotificationDropdown.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {
// The brightest colour drawn in a part of a picture (a line's text).
QColor brightestIn(const QImage &image, const QRect &part)
{
    // best starts as 0, black with alpha 0, so a part with no pixel above grey 0 yields black;
    // qGray reads only red, green and blue, so a transparent pixel competes by its colour alone.
    QRgb best = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The strict comparison keeps the first of several equally bright pixels, scanning
            // rows top to bottom and each row left to right.
            if (qGray(p) > qGray(best))
                best = p;
        }
    }
    // Building a QColor from a QRgb ignores its alpha, so the result compares equal to an opaque
    // colour like "#FFFFFF" whatever alpha the pixel had.
    return QColor(best);
}

// A fixed instant in UTC that every test passes in as "now", so relative times come out the same
// whatever the machine's clock and time zone.
const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0, 0), Qt::UTC);

// The time lies ageSeconds before kNow, so the default of 300 reads as five minutes ago; the body
// is always "Body of " plus the title, which readAndUnreadLooks checks word for word.
NotificationEntry entry(const QString &id, const QString &title, bool unread, qint64 ageSeconds = 300)
{
    return NotificationEntry{id, title, "Body of " + title, kNow.addSecs(-ageSeconds), unread};
}
} // namespace

class TestNotificationDropdown : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before every test function, so each test starts with painter warnings
    // turned into failures.
    void init() { TestSupport::failOnPainterWarnings(); }

    // The rows pin each bucket edge: under 60 s is "Just now", 60 starts minutes, 3600 starts
    // hours, 86400 starts days, and there is no bucket past days (400 days stays in days). A
    // negative age, a time in the future, also reads as "Just now". The Persian rows check the
    // same buckets with Persian digits.
    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("persian");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 s") << qint64(0) << false << "Just now";
        QTest::newRow("59 s") << qint64(59) << false << "Just now";
        QTest::newRow("60 s") << qint64(60) << false << "1 min ago";
        QTest::newRow("3599 s") << qint64(3599) << false << "59 min ago";
        QTest::newRow("3600 s") << qint64(3600) << false << "1 hrs ago";
        QTest::newRow("86399 s") << qint64(86399) << false << "23 hrs ago";
        QTest::newRow("86400 s") << qint64(86400) << false << "1 days ago";
        QTest::newRow("400 days") << qint64(400) * 86400 << false << "400 days ago";
        QTest::newRow("future") << qint64(-3600) << false << "Just now";
        QTest::newRow("fa 30 s") << qint64(30) << true << "همین الان";
        QTest::newRow("fa 300 s") << qint64(300) << true << "۵ دقیقه پیش";
        QTest::newRow("fa 2 h") << qint64(7200) << true << "۲ ساعت پیش";
        QTest::newRow("fa 12 days") << qint64(12) * 86400 << true << "۱۲ روز پیش";
    }
    void relativeTimes()
    {
        QFETCH(qint64, age);
        QFETCH(bool, persian);
        QFETCH(QString, text);
        // kNow goes in as the present, so the age is the only input that varies; a negative age
        // puts the time after it.
        QCOMPARE(NotificationTexts::relativeTime(kNow.addSecs(-age), kNow, persian), text);
    }

    void anInvalidTimeIsJustNow()
    {
        // A null QDateTime lands in the same bucket as a time of zero age, in both languages.
        QCOMPARE(NotificationTexts::relativeTime(QDateTime(), kNow, false), QStringLiteral("Just now"));
        QCOMPARE(NotificationTexts::relativeTime(QDateTime(), kNow, true), QStringLiteral("همین الان"));
    }

    // Only a leading "ticket answered" phrase is replaced, matched regardless of case after
    // trimming. What follows it is kept, with the run of spaces after a colon cut to one ("
    // ticket ANSWERED:   #42  " gives the Persian phrase, then ": #42"). Other titles, and any
    // title when persian is false, are only trimmed.
    void titles_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("persian");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with rest") << "Ticket answered: X" << true << "پاسخ تیکت: X";
        QTest::newRow("rest trimmed") << "  ticket ANSWERED:   #42  " << true << "پاسخ تیکت: #42";
        QTest::newRow("upper, alone") << "TICKET ANSWERED" << true << "پاسخ تیکت";
        QTest::newRow("colon alone") << "Ticket answered:" << true << "پاسخ تیکت:";
        QTest::newRow("no colon, rest") << "Ticket answered again" << true << "پاسخ تیکت again";
        QTest::newRow("other title") << " New relays " << true << "New relays";
        QTest::newRow("english") << "  Ticket answered: X " << false << "Ticket answered: X";
    }
    void titles()
    {
        QFETCH(QString, raw);
        QFETCH(bool, persian);
        QFETCH(QString, shown);
        QCOMPARE(NotificationTexts::localizeTitle(raw, persian), shown);
    }

    // Four one-pixel cases: opaque orange is the dot and is cleared; white and the bell's grey
    // stay; orange at alpha 5 is too faint to count and keeps its pixel.
    void theBellLosesOnlyItsOrangeDot()
    {
        QImage picture(4, 1, QImage::Format_ARGB32);
        picture.setPixel(0, 0, qRgba(255, 130, 40, 255)); // the dot
        picture.setPixel(1, 0, qRgba(255, 255, 255, 255));
        picture.setPixel(2, 0, qRgba(173, 173, 173, 255)); // the bell's grey
        picture.setPixel(3, 0, qRgba(255, 130, 40, 5));    // nearly transparent: left alone
        const QImage out = NotificationLooks::withoutOrangeDot(picture);
        // 0u is transparent black, all four channels zero, so the dot is erased rather than
        // recoloured.
        QCOMPARE(out.pixel(0, 0), 0u);
        QCOMPARE(out.pixel(1, 0), qRgba(255, 255, 255, 255));
        QCOMPARE(out.pixel(2, 0), qRgba(173, 173, 173, 255));
        QCOMPARE(qAlpha(out.pixel(3, 0)), 5);
        // The bell icon itself must load; withoutOrangeDot is checked on a hand-made picture
        // instead.
        QVERIFY(!NotificationLooks::bellIcon().isNull());
    }

    // Presses at y 15, 30 and 60 fall in the row's top lines and emit clicked. At y 70 the press
    // is in the expanded body and emits nothing, and a right-button press emits nothing anywhere.
    void rowPresses_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("title line") << 15 << Qt::LeftButton << 1;
        QTest::newRow("time line") << 30 << Qt::LeftButton << 1;
        QTest::newRow("last top pixel") << 60 << Qt::LeftButton << 1;
        QTest::newRow("expanded body") << 70 << Qt::LeftButton << 0;
        QTest::newRow("right button") << 30 << Qt::RightButton << 0;
    }
    void rowPresses()
    {
        QFETCH(int, y);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, clicks);
        // The host gives the row a layout and a window, so it gets a real height when shown.
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *item =
            new NotifItem("T", "now", "A body long enough to wrap over a second line of the row", true);
        layout->addWidget(item);
        // Expanding before showing makes the wrapped body part of the laid-out height.
        item->setExpanded(true);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // This guards the data: unless the row is taller than 70, the "expanded body" row would
        // press outside the item and prove nothing.
        QVERIFY(item->height() > 70);
        QSignalSpy clicked(item, &NotifItem::clicked);
        // The press is sent with no release, so clicked must be emitted on the press itself.
        QTest::mousePress(item, button, Qt::NoModifier, QPoint(100, y));
        QCOMPARE(clicked.count(), clicks);
    }

    // What the two looks draw: the row's ground, its title's colour and the
    // dot, before and after the row is read, with its body made only when
    // it is first opened.
    void readAndUnreadLooks()
    {
        QWidget parent;
        // The list takes a host object name and a font family; the row it makes reads its time
        // from the clock set next.
        NotifListView list(&parent, "NotifListHostPersonal", "Vazirmatn", nullptr);
        // setClock replaces the list's idea of now, so row times come from kNow.
        list.setClock([] { return kNow; });
        list.addRow(entry("a", "IIIIIIIIIIIIIIIIIIII", true));
        NotifItem &item = *list.rows().first();
        parent.resize(300, 200);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // A row built unread is named NotifItemUnread, which names it for styling by object name.
        QCOMPARE(item.objectName(), QStringLiteral("NotifItemUnread"));
        QVERIFY(!item.unreadDot()->isHidden());
        QImage shot = item.grab().toImage();
        // Pixel (150, 45) lies on the row's ground, which is opaque #1A1E24 while the row is
        // unread.
        QCOMPARE(QColor(shot.pixel(150, 45)), QColor("#1A1E24"));
        QCOMPARE(QColor(shot.pixel(item.unreadDot()->geometry().center())), QColor("#FA8207"));
        // brightestIn finds the title's ink inside kTitleRect, which is pure white while unread.
        QCOMPARE(brightestIn(shot, NotifItem::kTitleRect), QColor("#FFFFFF"));
        // A closed row has no QLabel at all: its title and time are painted, and the body label is
        // made only when the row first opens.
        QVERIFY(item.findChildren<QLabel *>().isEmpty());

        item.markRead();
        QVERIFY(!item.isUnread());
        QVERIFY(item.unreadDot()->isHidden());
        shot = item.grab().toImage();
        // Once read, the ground at the same pixel is fully transparent.
        QCOMPARE(qAlpha(shot.pixel(150, 45)), 0);
        // A read title's ink dims to #707174.
        QCOMPARE(brightestIn(shot, NotifItem::kTitleRect), QColor("#707174"));
        // The name stays what it was built with.
        QCOMPARE(item.objectName(), QStringLiteral("NotifItemUnread"));

        // The body stays hidden until setExpanded(true), which shows it holding the entry's body
        // text.
        QVERIFY(item.bodyContainer()->isHidden());
        item.setExpanded(true);
        QVERIFY(!item.bodyContainer()->isHidden());
        QCOMPARE(item.bodyLabel()->text(), QStringLiteral("Body of IIIIIIIIIIIIIIIIIIII"));
        // A row read when it was made has no dot to hide.
        list.addRow(entry("b", "Read", false));
        // unreadDot() is nullptr for a row built read, so only rows made unread pay for a dot
        // widget.
        QVERIFY(list.rows().last()->unreadDot() == nullptr);
    }

    // A reply may list a thousand notifications. Each widget costs about
    // what a label does, and one with a style sheet of its own several
    // times that (Qt parses and keeps every widget's own sheet), so a
    // closed row stays one widget, two while it shows the unread dot, and
    // no part of a list has a sheet but the list itself.
    void aThousandRowsStayLight()
    {
        QWidget parent;
        NotifListView list(&parent, "NotifListHostPersonal", "Vazirmatn", nullptr);
        list.setClock([] { return kNow; });
        int unread = 0;
        for (int i = 0; i < 1000; ++i) {
            // i % 3 != 0 makes two rows in three unread. Of the 1000 values, the 334 multiples of
            // 3 (0 to 999) are read, so unread ends at 666.
            list.addRow(entry(QString::number(i), "Title", i % 3 != 0));
            unread += i % 3 != 0;
        }
        const QList<QWidget *> widgets = list.host()->findChildren<QWidget *>();
        // 1000 + 666 = 1666: one widget per row plus one dot per unread row. findChildren searches
        // at every depth, so any extra inner widget would break the count.
        QCOMPARE(widgets.size(), 1000 + unread);
        // The object name of a widget carrying its own sheet is printed as the failure message.
        for (QWidget *w : widgets)
            QVERIFY2(w->styleSheet().isEmpty(), qPrintable(w->objectName()));
    }

    void rowsKeepOrderAndShowTextLiterally()
    {
        QWidget parent;
        NotifListView list(&parent, "NotifListHostPersonal", "Vazirmatn", nullptr);
        list.setClock([] { return kNow; });
        // Markup and an ampersand in the title test that text is shown as written, not as rich
        // text.
        list.addRow(entry("a", "<b>bold</b> & co", true));
        list.addRow(entry("b", "Second", false, 7200));
        // A null time must still produce a row, reading "Just now".
        list.addRow(NotificationEntry{"c", "Third", "x", QDateTime(), true});
        const QList<NotifItem *> rows = list.rows();
        QCOMPARE(rows.size(), 3);
        // The layout ends in a stretch, so addRow inserts each row before it and the rows stay in
        // the order they were added.
        QCOMPARE(list.layout()->count(), 4); // and the trailing stretch
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list.layout()->itemAt(i)->widget(), rows[i]);
        // titleText returns the markup unchanged, and the body label is plain text, so tags and
        // "&" are shown as written.
        QCOMPARE(rows[0]->titleText(), QStringLiteral("<b>bold</b> & co"));
        QCOMPARE(rows[0]->bodyLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(rows[0]->property("qx_notif_item").toBool(), true);
        QCOMPARE(rows[1]->objectName(), QStringLiteral("NotifItemRead"));
        // 7200 s is two whole hours, so "2 hrs ago".
        QCOMPARE(rows[1]->timeText(), QStringLiteral("2 hrs ago"));
        QCOMPARE(rows[2]->timeText(), QStringLiteral("Just now"));
        QCOMPARE(rows[1]->notificationId(), QStringLiteral("b"));

        // clearRows deletes the rows but keeps the stretch (count 1), and a new row then goes at
        // index 0, ahead of it.
        list.clearRows();
        QVERIFY(list.rows().isEmpty());
        QCOMPARE(list.layout()->count(), 1);
        list.addRow(entry("d", "Fourth", true));
        QCOMPARE(list.layout()->itemAt(0)->widget(), list.rows().first());
    }

    void rowsFollowTheLanguage()
    {
        QWidget parent;
        NotifListView list(&parent, "NotifListHostPublic", "Vazirmatn", nullptr);
        list.setClock([] { return kNow; });
        list.addRow(entry("a", "Ticket answered: #7", true, 300));
        NotifItem *row = list.rows().first();
        QCOMPARE(row->titleText(), QStringLiteral("Ticket answered: #7"));
        QCOMPARE(row->timeText(), QStringLiteral("5 min ago"));
        // English rows use the Inter family; Persian rows switch to the family given to the
        // constructor.
        QCOMPARE(row->titleFont().family(), QStringLiteral("Inter"));

        // setPersian relocalizes existing rows in place: title, time, direction and font all
        // change. The alignments add AlignAbsolute because under right-to-left Qt otherwise reads
        // AlignRight as the leading edge, which would put the text back on the left.
        list.setPersian(true);
        QCOMPARE(row->titleText(), QStringLiteral("پاسخ تیکت: #7"));
        QCOMPARE(row->timeText(), QStringLiteral("۵ دقیقه پیش"));
        QCOMPARE(row->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(row->lineAlignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
        QCOMPARE(row->bodyLabel()->alignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
        QCOMPARE(row->titleFont().family(), QStringLiteral("Vazirmatn"));

        // Rows added while Persian is on come out Persian.
        list.addRow(entry("b", "TICKET ANSWERED", true));
        // A row added while Persian is on gets localizeTitle at once; the all-capitals title
        // matches too.
        QCOMPARE(list.rows().last()->titleText(), QStringLiteral("پاسخ تیکت"));

        list.setPersian(false);
        // Switching back restores the raw title, left-to-right direction and plain AlignLeft
        // without AlignAbsolute.
        QCOMPARE(row->titleText(), QStringLiteral("Ticket answered: #7"));
        QCOMPARE(row->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(row->lineAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    }

    void persianTextsAreDrawnAtTheRightEdge_data()
    {
        QTest::addColumn<QString>("title");
        // One title that localizeTitle rewrites into Persian and one it leaves in Latin letters;
        // both must sit at the right edge.
        QTest::newRow("Persian title") << "Ticket answered";
        QTest::newRow("Latin title") << "News";
    }
    void persianTextsAreDrawnAtTheRightEdge()
    {
        QFETCH(QString, title);
        QWidget parent;
        NotifListView list(&parent, "NotifListHostPublic", "Vazirmatn", nullptr);
        list.setClock([] { return kNow; });
        // Persian is set before addRow, so the row is built Persian rather than switched
        // afterwards.
        list.setPersian(true);
        list.addRow(entry("a", title, false, 30));
        NotifItem *row = list.rows().first();
        // adjustSize lays out the host and its row before anything is grabbed, giving the lines a
        // real width.
        list.host()->adjustSize();
        // The title's and the time's ink lies in the right half of their lines.
        for (const QRect &line : {NotifItem::kTitleRect, NotifItem::kTimeRect}) {
            // grab(line) renders only that rectangle, so x in the shot is counted from the line's
            // left edge.
            const QImage shot = row->grab(line).toImage();
            int left = -1;
            // Columns are scanned left to right until one holds a pixel that is not transparent
            // and has grey above 60, ink rather than the dark ground. left stays -1 when there is
            // no ink, which fails the check below.
            for (int x = 0; x < shot.width() && left < 0; ++x) {
                for (int y = 0; y < shot.height(); ++y) {
                    if (qAlpha(shot.pixel(x, y)) > 0 && qGray(shot.pixel(x, y)) > 60) {
                        left = x;
                        break;
                    }
                }
            }
            // The first inked column must lie past half the line's width; the message gives the
            // line, the column found and the width.
            QVERIFY2(left > shot.width() / 2, qPrintable(QStringLiteral("line at y %1: ink from x %2 of %3")
                                                             .arg(line.y())
                                                             .arg(left)
                                                             .arg(shot.width())));
        }
    }

    void theTabsLookAndColumn()
    {
        QPushButton tab;
        tab.setObjectName("NotifTabBtn");
        // styleTab sets a sheet on the button whose selector is its object name.
        NotificationLooks::styleTab(&tab);
        QVERIFY(tab.styleSheet().startsWith("QPushButton#NotifTabBtn {"));
        // A null button must be accepted without crashing.
        NotificationLooks::styleTab(nullptr);
        QVBoxLayout *layout = nullptr;
        QWidget parent;
        // The column is returned and its layout is written through the last argument.
        QWidget *column = NotificationLooks::makeTransparentColumn(&parent, "Col", &layout);
        QCOMPARE(column->objectName(), QStringLiteral("Col"));
        QCOMPARE(layout->spacing(), 2);
        QCOMPARE(layout->count(), 1);
        // A new column has spacing 2 and one item, a spacer, for content to go above.
        QVERIFY(layout->itemAt(0)->spacerItem());
    }
};

// QTEST_MAIN creates the application and runs every private slot in order; the moc include is
// needed because this Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(TestNotificationDropdown)
#include "tst_notificationdropdown.moc"
