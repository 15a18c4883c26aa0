// Every view of the window in English and Persian, looked at through its
// widget geometry: the screenshot helper stages each view as it does for a
// shot (tools/screenshots.sh), in a process with a home of its own, and
// instead of a picture reports what LayoutCheck finds: a control the side
// navigation covers, a label that cuts its text or draws it on the mirrored
// side, siblings lying over each other. First, the check itself on small
// widget trees that have each fault and its lookalikes that are fine.

#include "screenshot/LayoutCheck.h"
#include "support/PainterWarnings.h"
#include "ui/widgets/FittedText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThread>

#include <algorithm>

namespace {

// A stand-in of the window: 1440 wide, with the side navigation's column.
struct Window
{
    // Owns page and column as children, so both are deleted with it.
    QWidget window;
    // Object name HeaderNavDots; LayoutCheck treats the widget with this name as the side
    // navigation.
    QWidget *column;
    QWidget *page;
    explicit Window(bool persian)
    {
        window.resize(1440, 810);
        // page is created before column, so the column, as the later sibling, lies above the page.
        page = new QWidget(&window);
        page->setObjectName(QStringLiteral("Page"));
        page->setGeometry(0, 0, 1440, 810);
        column = new QWidget(&window);
        column->setObjectName(QStringLiteral("HeaderNavDots"));
        // The English column spans x 24 to 94; the Persian one starts at 1346, which is 1440 minus
        // 24 minus 70, the same gap mirrored from the right edge.
        column->setGeometry(persian ? 1346 : 24, 111, 70, 500);
    }
    // Each label and button is a child of page, so it lies under the column like a real page's
    // controls.
    QLabel *label(const QString &name, const QString &text, const QRect &geometry)
    {
        auto *l = new QLabel(text, page);
        l->setObjectName(name);
        l->setGeometry(geometry);
        return l;
    }
    QPushButton *button(const QString &name, const QRect &geometry)
    {
        auto *b = new QPushButton(QStringLiteral("Go"), page);
        b->setObjectName(name);
        b->setGeometry(geometry);
        return b;
    }
    // If the window never gets exposed, the only fault returned says so; the failure is then
    // readable, not just an empty or partial list.
    QStringList faults()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return {QStringLiteral("window not shown")};
        return LayoutCheck::findFaults(&window);
    }
};

// Views the layout cannot hold for reasons of their own design.
const char *const kLeftOut[][2] = {
    {"games-small", "the 1080 x 608 window keeps the design's 1440-wide positions, so its header and pages "
                    "overflow it whatever this check says"},
};

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSupport::failOnPainterWarnings(); }

    // Each row names one scene; fault is a piece of the single line LayoutCheck must report, and
    // an empty fault means no line at all.
    void checkFindsEachFault_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("fault"); // part of the one line expected; empty: none
        QTest::newRow("button under the Persian navigation") << "under"
                                                             << "under the side navigation: Add";
        QTest::newRow("the same button in English") << "under-en"
                                                    << "";
        QTest::newRow("label narrower than its text") << "cut"
                                                      << "text wider than its label: Title";
        QTest::newRow("label cut short on purpose") << "elided"
                                                    << "";
        QTest::newRow("label cut by its parent") << "clipped"
                                                 << "text wider than its label: Clipped";
        QTest::newRow("Persian text aligned left, not absolutely") << "mirrored"
                                                                   << "drawn on the mirrored side";
        QTest::newRow("Persian text aligned left absolutely") << "absolute"
                                                              << "";
        QTest::newRow("two buttons over each other") << "overlap"
                                                     << "over each other: One";
        QTest::newRow("a hit button over its card's texts") << "hit"
                                                            << "";
        QTest::newRow("stacked labels whose boxes touch") << "stacked"
                                                          << "";
        QTest::newRow("heading reaching into the list below") << "list"
                                                              << "over each other: Heading";
        QTest::newRow("picture cut by its box") << "picture"
                                                << "picture cut by its parent: Icon";
        QTest::newRow("English caption over its value") << "caption-en"
                                                        << "";
        QTest::newRow("Persian caption over its value, right edges lined up") << "caption-fa"
                                                                              << "";
        QTest::newRow("Persian caption one box to the right") << "caption-fa-off"
                                                              << "caption not lined up with its value";
        QTest::newRow("English caption one box to the right") << "caption-en-off"
                                                              << "caption not lined up with its value";
        QTest::newRow("captions centred over their values") << "caption-centred"
                                                            << "";
        QTest::newRow("English caption after its value on one line") << "caption-after"
                                                                     << "caption right of its value";
        QTest::newRow("Persian caption before its value on one line") << "caption-fa-line"
                                                                      << "";
        QTest::newRow("Persian page still at the English place")
            << "page-120"
            << "page placed for the navigation on the left";
        QTest::newRow("Persian page where its neighbours are") << "page-20"
                                                               << "";
        QTest::newRow("English page at its place") << "page-120-en"
                                                   << "";
        QTest::newRow("Persian lines aligned left, not absolutely") << "lines"
                                                                    << "lines drawn on the mirrored side";
        QTest::newRow("Persian lines aligned left absolutely") << "lines-absolute"
                                                               << "";
        QTest::newRow("headline close above the figures") << "crowded"
                                                          << "text crowds the text below it: Headline";
        QTest::newRow("headline well above the figures") << "spaced"
                                                         << "";
        QTest::newRow("picture raised over its card's link") << "pressed-picture"
                                                             << "pressed elsewhere: Visit";
        QTest::newRow("link raised over the picture") << "pressed-link-above"
                                                      << "";
        QTest::newRow("picture that lets presses through") << "pressed-through"
                                                           << "";
        QTest::newRow("text link under a panel") << "pressed-text-link"
                                                 << "pressed elsewhere: Guide";
        QTest::newRow("pointing-hand tile under a panel") << "pressed-tile"
                                                          << "pressed elsewhere: Tile";
        QTest::newRow("dialog's backdrop over the whole window") << "pressed-dialog"
                                                                 << "";
    }
    void checkFindsEachFault()
    {
        QFETCH(QString, scene);
        QFETCH(QString, fault);
        // Only under-en and page-120-en use the English layout with the column on the left. Every
        // other scene sits in the Persian layout, the English caption ones included.
        Window w(scene != QLatin1String("under-en") && scene != QLatin1String("page-120-en"));
        if (scene.startsWith(QLatin1String("under"))) {
            // The button spans x 1300 to 1400 and y 200 to 240. That overlaps the Persian column
            // (x 1346 to 1416, y 111 to 611) but not the English one at x 24 to 94.
            w.button(QStringLiteral("Add"), QRect(1300, 200, 100, 40));
        } else if (scene == QLatin1String("cut")) {
            // At 40 pixels wide the label is narrower than "Arena Strike" in the default font.
            w.label(QStringLiteral("Title"), QStringLiteral("Arena Strike"), QRect(200, 200, 40, 20));
        } else if (scene == QLatin1String("elided")) {
            // The text is set through FittedText::elide, and the row expects no fault for it.
            QLabel *l = w.label(QStringLiteral("Title"), QString(), QRect(200, 200, 60, 20));
            FittedText::elide(l, QStringLiteral("Arena Strike: the long edition"));
        } else if (scene == QLatin1String("clipped")) {
            // The label is 200 wide and starts at x 10 in a 60-wide box, so only 50 pixels of it
            // show: the label fits its text, but its parent cuts it.
            auto *box = new QWidget(w.page);
            box->setGeometry(200, 200, 60, 30);
            auto *l = new QLabel(QStringLiteral("Arena Strike"), box);
            l->setObjectName(QStringLiteral("Clipped"));
            l->setGeometry(10, 0, 200, 20);
        } else if (scene == QLatin1String("mirrored") || scene == QLatin1String("absolute")) {
            QLabel *l =
                w.label(QStringLiteral("Persian"), QStringLiteral("منطقه سرور"), QRect(200, 200, 300, 20));
            // Only AlignAbsolute separates the mirrored row from the absolute one: Persian text
            // aligned left is reported without the flag and accepted with it.
            l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter |
                            (scene == QLatin1String("absolute") ? Qt::AlignAbsolute : Qt::AlignmentFlag(0)));
        } else if (scene == QLatin1String("overlap")) {
            // One spans x 200 to 300 and y 200 to 240, Two x 260 to 360 and y 210 to 250, so they
            // share a 40 by 30 area. The fault names One.
            w.button(QStringLiteral("One"), QRect(200, 200, 100, 40));
            w.button(QStringLiteral("Two"), QRect(260, 210, 100, 40));
        } else if (scene == QLatin1String("hit")) {
            // The label lies wholly inside the larger button created after it, and the check
            // accepts a hit area lying over its card's texts.
            w.label(QStringLiteral("CardTitle"), QStringLiteral("Relay"), QRect(210, 210, 80, 20));
            w.button(QStringLiteral("CardHit"), QRect(200, 200, 200, 60));
        } else if (scene == QLatin1String("stacked")) {
            // The boxes are 24 high but placed 16 apart, so they share 8 pixels. A 14-pixel font
            // keeps the text apart, and no fault is expected.
            QFont font;
            font.setPixelSize(14);
            for (int i = 0; i < 2; ++i) {
                QLabel *l = w.label(QStringLiteral("Line%1").arg(i), QStringLiteral("ace"),
                                    QRect(200, 200 + 16 * i, 80, 24));
                l->setFont(font);
            }
        } else if (scene == QLatin1String("list")) {
            // The heading's box runs from y 302 to 332 and the list starts at 326, so the two
            // share 6 rows; this is reported.
            QFont font;
            font.setPixelSize(24);
            QLabel *heading =
                w.label(QStringLiteral("Heading"), QStringLiteral("Boost Setting"), QRect(60, 302, 300, 30));
            heading->setFont(font);
            auto *list = new QScrollArea(w.page);
            list->setObjectName(QStringLiteral("List"));
            list->setGeometry(60, 326, 299, 170);
        } else if (scene == QLatin1String("picture")) {
            // The icon starts at x -12 inside its box, so its left 12 pixels lie outside the box
            // that cuts the 41 by 41 picture.
            auto *box = new QWidget(w.page);
            box->setObjectName(QStringLiteral("Box"));
            box->setGeometry(200, 200, 162, 43);
            QPixmap square(41, 41);
            square.fill(Qt::white);
            auto *icon = new QLabel(box);
            icon->setObjectName(QStringLiteral("Icon"));
            icon->setGeometry(-12, 1, 80, 41);
            icon->setPixmap(square);
        } else if (scene.startsWith(QLatin1String("caption"))) {
            // A caption over (or beside) a value box, as the cards build them.
            const bool persian = scene.contains(QLatin1String("-fa"));
            const QString text = persian ? QStringLiteral("کمترین پینگ") : QStringLiteral("Lower ping");
            // By default the caption spans x 30 to 180 and the value x 30 to 110, so the English
            // caption, aligned left, lines up on their shared left edge.
            QRect captionBox(30, 235, 150, 20);
            QRect valueBox(30, 265, 80, 34);
            Qt::Alignment side = (persian ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
            // moveRight to the value's right edge, 109, lines up the right-aligned Persian
            // caption. Left at 179, as caption-fa-off leaves it, the caption is reported.
            if (scene == QLatin1String("caption-fa"))
                captionBox.moveRight(valueBox.right());
            if (scene == QLatin1String("caption-en-off"))
                captionBox.moveLeft(171);
            if (scene == QLatin1String("caption-centred")) {
                // Both boxes are 120 wide at x 30 and centred, so their centres line up.
                captionBox = QRect(30, 235, 120, 20);
                valueBox = QRect(30, 265, 120, 20);
                side = Qt::AlignHCenter;
            }
            if (scene == QLatin1String("caption-after") || scene == QLatin1String("caption-fa-line")) {
                // Both on the y 235 line: the English caption at x 120 comes after its value at
                // 20, which is reported. The Persian caption at 200 lies right of its value at
                // 120, which suits reading from the right and is accepted.
                captionBox = QRect(persian ? 200 : 120, 235, 100, 20);
                valueBox = QRect(persian ? 120 : 20, 235, 70, 20);
            }
            QLabel *caption = w.label(QStringLiteral("Stat"), text, captionBox);
            caption->setAlignment(side | Qt::AlignVCenter);
            auto *value = new QWidget(w.page);
            value->setObjectName(QStringLiteral("StatValue"));
            value->setGeometry(valueBox);
        }
        if (scene.startsWith(QLatin1String("page-"))) {
            // A page's card on the frame, below the header.
            auto *frame = new QWidget(w.page);
            frame->setObjectName(QStringLiteral("WindowFrame"));
            frame->setGeometry(0, 0, 1440, 810);
            auto *card = new QWidget(frame);
            card->setObjectName(QStringLiteral("ProfileCard"));
            card->setGeometry(scene == QLatin1String("page-20") ? 20 : 120, 154, 640, 390);
            // The frame was created after the column and would otherwise lie over it, so the
            // column is raised back on top.
            w.column->raise();
        } else if (scene.startsWith(QLatin1String("lines"))) {
            // Two lines of unequal length, as the sign-in page's headline.
            QLabel *l = w.label(QStringLiteral("Headline"),
                                QStringLiteral("پلتفرم آنلاین\nبهینه‌سازی بازی"),
                                QRect(155, 343, 300, 130));
            // Word wrap lays out the two lines of unequal length, so their placement depends on
            // the alignment flags set next.
            l->setWordWrap(true);
            l->setAlignment(
                Qt::AlignLeft | Qt::AlignTop |
                (scene == QLatin1String("lines-absolute") ? Qt::AlignAbsolute : Qt::AlignmentFlag(0)));
        } else if (scene == QLatin1String("crowded") || scene == QLatin1String("spaced")) {
            // The 40-pixel headline box ends at y 443. The figure then starts at 449 for crowded
            // and at 473 for spaced, and only the 6-pixel gap is reported.
            QFont big;
            big.setPixelSize(40);
            QLabel *headline =
                w.label(QStringLiteral("Headline"), QStringLiteral("The Online game\noptimization"),
                        QRect(155, 343, 400, 100));
            headline->setFont(big);
            headline->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            QFont figure;
            figure.setPixelSize(28);
            const int gap = scene == QLatin1String("crowded") ? 6 : 30;
            QLabel *value = w.label(QStringLiteral("Figure"), QStringLiteral("+2k"),
                                    QRect(155, 343 + 100 + gap, 100, 34));
            value->setFont(figure);
        }
        if (scene.startsWith(QLatin1String("pressed-"))) {
            // A card with a control, and something stacked over the control's
            // middle (as the hero card's picture over its link).
            auto *card = new QWidget(w.page);
            card->setObjectName(QStringLiteral("Card"));
            card->setGeometry(400, 200, 640, 380);
            QWidget *control = nullptr;
            if (scene == QLatin1String("pressed-text-link")) {
                auto *guide =
                    new QLabel(QStringLiteral("Need help? <a href=\"tutorial\">Tutorial</a>"), card);
                guide->setObjectName(QStringLiteral("Guide"));
                // TextBrowserInteraction makes the label's link pressable, so the check treats it
                // as a control.
                guide->setTextInteractionFlags(Qt::TextBrowserInteraction);
                control = guide;
            } else if (scene == QLatin1String("pressed-tile")) {
                control = new QWidget(card);
                control->setObjectName(QStringLiteral("Tile"));
                // The pointing-hand cursor is what marks this plain widget as pressable.
                control->setCursor(Qt::PointingHandCursor);
            } else {
                auto *visit = new QPushButton(QStringLiteral("Visit website"), card);
                visit->setObjectName(QStringLiteral("Visit"));
                control = visit;
            }
            control->setGeometry(480, 22, 140, 24);
            // Created after the control, the cover lies above it unless raised. For pressed-dialog
            // it covers the whole window, which is accepted.
            auto *cover = new QLabel(scene == QLatin1String("pressed-dialog") ? &w.window : card);
            cover->setObjectName(QStringLiteral("Picture"));
            cover->setGeometry(scene == QLatin1String("pressed-dialog") ? QRect(0, 0, 1440, 810)
                                                                        : QRect(336, 0, 304, 380));
            // A cover that ignores mouse events lets presses through, so the control underneath is
            // not reported.
            if (scene == QLatin1String("pressed-through"))
                cover->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (scene == QLatin1String("pressed-link-above"))
                control->raise();
        }
        // When no fault is expected, the failure message lists every line found.
        const QStringList faults = w.faults();
        if (fault.isEmpty()) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        } else {
            // Exactly one line is required, so a scene that also trips another rule fails.
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults.first().contains(fault), qPrintable(faults.first()));
        }
    }

    // Runs the screenshot tool once for each view and language and gathers every LAYOUT line it
    // prints.
    void everyViewInBothLanguages()
    {
        // The tool is looked up in the build tree; a missing tool fails at once with its path
        // rather than failing each run.
        const QString tool = qEnvironmentVariable("QUORLIX_BINARY_DIR") +
                             QStringLiteral("/tests/ui/mainwindow/screenshot/quorlix-screenshot");
        QVERIFY2(QFile::exists(tool), qPrintable(tool + QStringLiteral(" is not built")));
        QProcess lister;
        // --views prints one view name per line; more than 40 names are expected before the
        // left-out views are removed.
        lister.start(tool, {QStringLiteral("--views")});
        QVERIFY(lister.waitForFinished(30000));
        QStringList views =
            QString::fromUtf8(lister.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(views.size() > 40);
        // Removes each left-out view by its name, the first string of its entry.
        for (const auto &left : kLeftOut)
            views.removeAll(QLatin1String(left[0]));

        struct Run
        {
            QString view, language;
        };
        QList<Run> runs;
        // Each view runs twice, in en-US and then fa-IR; a run's index in runs names its folder
        // and tags its process.
        for (const QString &view : std::as_const(views))
            for (const char *language : {"en-US", "fa-IR"})
                runs.append({view, QLatin1String(language)});

        // A few at a time, each with a home and data folder of its own.
        const int parallel = std::clamp(QThread::idealThreadCount() / 2, 2, 4);
        QStringList faults;
        int next = 0;
        int finished = 0;
        QList<QProcess *> running;
        const QString scratch = qEnvironmentVariable("QUORLIX_TEST_TMP");
        // Run index n gets its own folders under layout-n with HOME and the XDG paths pointed at
        // them, so parallel runs share no settings or data.
        auto start = [&](int index) {
            const Run &run = runs.at(index);
            const QString home = scratch + QStringLiteral("/layout-%1").arg(index);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *folder : {"home", "data", "config", "cache", "runtime"})
                QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
            // Qt expects the runtime directory to be owner-only and warns about any other
            // permissions.
            QFile::setPermissions(home + QStringLiteral("/runtime"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
            // Holds both the test's process id and the run index, so no two runs, even from two
            // test processes, use the same id.
            env.insert(QStringLiteral("QUORLIX_SINGLE_INSTANCE_ID"),
                       QStringLiteral("layout-%1-%2").arg(QCoreApplication::applicationPid()).arg(index));
            env.insert(QStringLiteral("QUORLIX_SCREENSHOT_CHECK"), QStringLiteral("1"));
            env.insert(QStringLiteral("QUORLIX_SCREENSHOT_SETTLE_MS"), QStringLiteral("150"));
            env.insert(QStringLiteral("QUORLIX_SCREENSHOT_VIEW"), run.view);
            env.insert(QStringLiteral("QUORLIX_SCREENSHOT_LANGUAGE"), run.language);
            // Parented to the test object; each process is released with deleteLater once it has
            // been read.
            auto *process = new QProcess(this);
            process->setProcessEnvironment(env);
            // The run index is stored on the process, so a finished process can be matched back to
            // its view and language.
            process->setProperty("run", index);
            // Only standard output is read; error output is discarded.
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(tool, {});
            running << process;
        };
        // parallel is half the ideal thread count, held between 2 and 4: 12 threads give 4, and 2
        // threads give 2.
        while (next < runs.size() && running.size() < parallel)
            start(next++);
        // Waits until at least one process has stopped, then harvests every stopped one and starts
        // a new run for each, so no more than parallel run at once.
        while (!running.isEmpty()) {
            // Each view is ready within seconds; the ceiling is for a busy machine.
            QTRY_VERIFY_WITH_TIMEOUT(
                std::any_of(running.begin(), running.end(),
                            [](QProcess *p) { return p->state() == QProcess::NotRunning; }),
                90000);
            // Loops over a copy, because removeAll changes running inside the loop.
            for (QProcess *p : QList<QProcess *>(running)) {
                if (p->state() != QProcess::NotRunning)
                    continue;
                const Run &run = runs.at(p->property("run").toInt());
                const QString tag = QStringLiteral("[%1] ").arg(run.language);
                // A line beginning "LAYOUT " holds one fault after its first 7 characters; other
                // output is ignored.
                const QStringList lines = QString::fromUtf8(p->readAllStandardOutput())
                                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                for (const QString &line : lines) {
                    if (line.startsWith(QLatin1String("LAYOUT ")))
                        faults << tag + line.mid(7);
                }
                // A crash, or any exit code other than 0 and 3, is recorded as a run that did not
                // happen.
                if (p->exitStatus() != QProcess::NormalExit || (p->exitCode() != 0 && p->exitCode() != 3))
                    faults << tag + run.view + QStringLiteral(": did not run (exit %1)").arg(p->exitCode());
                // Only stopped processes reach here, so deleting one later is not deleting a
                // process still running.
                running.removeAll(p);
                p->deleteLater();
                ++finished;
                if (next < runs.size())
                    start(next++);
            }
        }
        // Every run must be harvested exactly once before the faults are judged.
        QCOMPARE(finished, runs.size());
        // Each on its own line: a long list would be cut in the failure message.
        for (const QString &fault : std::as_const(faults))
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
