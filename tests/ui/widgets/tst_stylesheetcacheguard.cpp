// A widget that comes to the address of a destroyed one is styled from its
// own sheet, not from the one Qt kept for the widget that was there before.

#include "ui/widgets/PaintedWidgetTest.h"
#include "ui/widgets/StyleSheetCacheGuard.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <memory>
#include <vector>

class TestStyleSheetCacheGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The client styles the whole application, so Qt's style sheet
        // caches live as long as it does.
        qApp->setStyleSheet(QStringLiteral("QToolTip { color: black; }"));
        StyleSheetCacheGuard::install(qApp);
    }

    void aWidgetAtAnOldAddressHasItsOwnLook_data()
    {
        QTest::addColumn<QString>("ownSheet");
        QTest::addColumn<QColor>("colour");
        // A layer named in its sheet, as the window's layers are, and one
        // whose sheet names no widget.
        QTest::newRow("named") << QStringLiteral("QWidget#Fresh { background: rgb(200, 0, 0); }")
                               << QColor(200, 0, 0);
        QTest::newRow("unnamed") << QStringLiteral("background: rgb(0, 160, 0);") << QColor(0, 160, 0);
    }

    void aWidgetAtAnOldAddressHasItsOwnLook()
    {
        QFETCH(QString, ownSheet);
        QFETCH(QColor, colour);
        QWidget window;
        window.resize(40, 40);

        // A holder with a sheet of its own, never polished, whose label's
        // look was worked out (the style asked about the label) before the
        // holder went.
        auto *old = new QWidget(&window);
        old->setObjectName(QStringLiteral("Old"));
        old->setStyleSheet(QStringLiteral("QWidget#Old { background: rgb(0, 0, 200); }"));
        auto *label = new QLabel(QStringLiteral("text"), old);
        label->style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, label);
        const auto oldAddress = reinterpret_cast<quintptr>(old);
        delete old;

        // The allocator hands the holder's memory to the next widget of its
        // size (with glibc, at once).
        std::vector<std::unique_ptr<QWidget>> others;
        QWidget *fresh = nullptr;
        for (int i = 0; i < 64 && !fresh; ++i) {
            auto w = std::make_unique<QWidget>(&window);
            if (reinterpret_cast<quintptr>(w.get()) == oldAddress)
                fresh = w.release();
            else
                others.push_back(std::move(w));
        }
        if (!fresh)
            QSKIP("no new widget came to the old one's address (an allocator that keeps freed memory back)");
        fresh->setObjectName(QStringLiteral("Fresh"));
        fresh->setAttribute(Qt::WA_StyledBackground, true);
        fresh->setStyleSheet(ownSheet);
        fresh->setGeometry(0, 0, 40, 40);
        fresh->raise();

        const QImage image = window.grab().toImage();
        QX_VERIFY_COLOUR(image, 20, 20, colour, 4);
    }
};

QTEST_MAIN(TestStyleSheetCacheGuard)
#include "tst_stylesheetcacheguard.moc"
