// The Setting section on a plain root frame over the real cache database:
// switches and what they store, info icons and badges, the select fields'
// stored values, popups and looks, and the Preferences card.

#include "i18n/TranslationManager.h"
#include "resources/BundledFonts.h"
#include "storage/DatabaseManager.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "ui/pages/settings/SettingsControls.h"
#include "ui/pages/settings/SettingsSection.h"
#include "ui/pages/settings/SettingsStore.h"
#include "ui/widgets/HoverFilters.h"
#include "ui/widgets/PaintedWidgetTest.h"
#include "ui/widgets/QxSelectPopup.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// One switch as the tests see it: the stem that prefixes its widgets' object names and picks its
// hit button, the metadata key it is stored under, and the state it must show when that key is
// missing.
struct SwitchKey
{
    // Prefix for child object names such as stem + "SwitchKnob", "SwitchTrack", "HelpIcon" and
    // "Text", and the name passed to SettingsSection::switchHit.
    const char *stem;
    // Metadata key whose stored text the tests expect to be "1" for on and "0" for off.
    const char *key;
    // Expected state on a fresh database; it also fixes the expected knob position, x 21 when on
    // and x 3 when off, both at y 3.
    bool defaultOn;
};

// The nine switches in the order of the cards, with their defaults.
const SwitchKey kSwitches[] = {
    {"SettingsStartup", "settings/toggle_launch_on_windows_startup", true},
    {"SettingsTray", "settings/toggle_minimize_to_tray_on_close", true},
    {"SettingsNotifConn", "settings/toggle_notify_connection_start", false},
    {"SettingsNotifServer", "settings/toggle_notify_server_unavailable", true},
    {"SettingsOptRealtime", "settings/toggle_realtime_optimization", false},
    {"SettingsOptSmart", "settings/toggle_smart_optimization", true},
    {"SettingsOptDualRoutes", "settings/toggle_use_dual_routes", true},
    {"SettingsAdvHardware", "settings/toggle_hardware_data_monitoring", true},
    {"SettingsAdvShortcut", "settings/toggle_shortcut_restart_all_connections", false},
};

QString stored(const QString &key)
{
    QString value;
    if (!DatabaseManager::instance()->tryGetMetadata(key, &value))
        return QStringLiteral("<none>");
    return value;
}

// Plants a value in the database before a Page is built, because the section reads its settings
// while it is constructed. A failed write fails the test, but QVERIFY returns only from this
// helper, so the calling test keeps running.
void store(const QString &key, const QString &value)
{
    QVERIFY(DatabaseManager::instance()->setMetadata(key, value));
}

// Writes that fail, as a full disk would make them.
class FailingStore : public MetadataSettingsStore
{
public:
    // Both write paths report failure while reads are inherited, so stored values and defaults
    // still load and only the click-time stores fail.
    bool write(const QString &, const QString &) override { return false; }
    bool writeBool(const QString &, bool) override { return false; }
};

// The database's store, noting how the section reads and stores through it.
class BatchWatchingStore : public MetadataSettingsStore
{
public:
    // Number of inOneBatch calls; a first start must make exactly one.
    int batches = 0;
    int outsideBatch = 0; // reads and writes made outside a batch

    // Raises the flag around the base call so that every read or write made by the work counts as
    // inside the batch.
    void inOneBatch(const std::function<void()> &work) override
    {
        ++batches;
        m_inBatch = true;
        MetadataSettingsStore::inOneBatch(work);
        m_inBatch = false;
    }
    QString readOrInit(const QString &key, const QString &defaultValue) override
    {
        // Adding the negated flag counts 1 only when no batch is running, and 0 otherwise.
        outsideBatch += !m_inBatch;
        return MetadataSettingsStore::readOrInit(key, defaultValue);
    }
    bool readBool(const QString &key, bool defaultValue) override
    {
        outsideBatch += !m_inBatch;
        return MetadataSettingsStore::readBool(key, defaultValue);
    }
    bool write(const QString &key, const QString &value) override
    {
        outsideBatch += !m_inBatch;
        return MetadataSettingsStore::write(key, value);
    }

private:
    // True only while the base inOneBatch is running the work.
    bool m_inBatch = false;
};

// The section on a root frame in a shown window of the design size.
struct Page
{
    // Owns the top-level window; the frame and section are its children, so all are destroyed with
    // the Page.
    std::unique_ptr<QWidget> window;
    QWidget *frame = nullptr;
    SettingsSection *section = nullptr;

    // The store may be null, meaning no database. Building the section reads and initialises the
    // stored settings at once, so keys planted with store() must come before this. Tests that only
    // check geometry or stored values never call show().
    Page(SettingsStore *store, TranslationManager *translations = nullptr, int width = 1440)
    {
        window = std::make_unique<QWidget>();
        // 810 high, the design height. The frame below is 1100 high, so cards lower than 810, such
        // as the IP version box at frame y 903, still get geometry inside it.
        window->resize(width, 810);
        frame = new QWidget(window.get());
        frame->setObjectName(QStringLiteral("WindowFrame"));
        frame->setGeometry(0, 0, width, 1100);
        // The width is passed on as well; the reset button tests bear out that its x follows it,
        // at 1322 for 1440 and 962 for 1080, which is width − 118.
        section = new SettingsSection(frame, window.get(), store, translations, width, window.get());
        // Each card and the reset button is shown explicitly; they become visible on screen only
        // once show() shows the window.
        for (QWidget *w : {static_cast<QWidget *>(section->resetButton()),
                           static_cast<QWidget *>(section->preferencesCard()),
                           static_cast<QWidget *>(section->behaviorCard()),
                           static_cast<QWidget *>(section->notificationsCard()),
                           static_cast<QWidget *>(section->optimizationCard()),
                           static_cast<QWidget *>(section->advancedCard())})
            w->show();
    }
    // Clicks, hover popups and select popups need an exposed window, so tests that use them call
    // this first.
    void show()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // findChild searches the whole frame tree by object name and yields null when no child matches
    // the name and type.
    template <typename T = QWidget> T *named(const QString &name) const
    {
        return frame->findChild<T *>(name);
    }
    // The switch's clickable button; its "on" property holds the state the switch shows.
    QPushButton *hitOf(const char *stem) const { return section->switchHit(QLatin1String(stem)); }
};

} // namespace

// Each test slot gets its own fresh database from init(), so every test starts from missing keys
// unless it plants some.
class TestSettingsSection : public QObject
{
    Q_OBJECT

private:
    // Bumped before each test and each data row, giving database names settings1, settings2, and
    // so on, so no test sees keys stored by an earlier one.
    int m_folder = 0;
    // The plain database-backed store used by tests that neither count batches nor fail writes.
    MetadataSettingsStore m_store;

private slots:
    void initTestCase() { registerBundledFonts(); }

    // Runs before every test function and every data row: painter warnings are turned into
    // failures, then a new database is opened.
    void init()
    {
        PaintedWidgetTest::failOnPainterWarnings();
        QVERIFY(WindowFixture::openDatabase(QStringLiteral("settings%1").arg(++m_folder)));
    }

    // On an empty database every option is missing, so the section must fall back to each default
    // and store it.
    void firstStartStoresEveryOption()
    {
        // Every default is read and stored within one batch: one commit.
        BatchWatchingStore watching;
        Page page(&watching);
        // Exactly one batch, and no read or write outside it, means all loading and initialising
        // happened inside that single batch.
        QCOMPARE(watching.batches, 1);
        QCOMPARE(watching.outsideBatch, 0);
        for (const SwitchKey &s : kSwitches) {
            QCOMPARE(stored(QLatin1String(s.key)), s.defaultOn ? QStringLiteral("1") : QStringLiteral("0"));
            QCOMPARE(page.hitOf(s.stem)->property("on").toBool(), s.defaultOn);
            QCOMPARE(page.named(QLatin1String(s.stem) + QLatin1String("SwitchKnob"))->pos(),
                     s.defaultOn ? QPoint(21, 3) : QPoint(3, 3));
        }
        // Each select field stores a display name as its default: "High" for accuracy, "Automatic"
        // for the other three.
        QCOMPARE(stored(QStringLiteral("settings/route_accuracy_level")), QStringLiteral("High"));
        QCOMPARE(stored(QStringLiteral("settings/route_analysis_protocol")), QStringLiteral("Automatic"));
        QCOMPARE(stored(QStringLiteral("settings/ip_version_for_route_analysis")),
                 QStringLiteral("Automatic"));
        QCOMPARE(stored(QStringLiteral("settings/packet_redirection_method")), QStringLiteral("Automatic"));
        QCOMPARE(page.section->selectField(SettingsSection::Accuracy).text->text(), QStringLiteral("High"));
        // "High" is row 2 because the accuracy rows run Low 0, Medium 1, High 2, as the
        // stored-select rows also show.
        QCOMPARE(page.section->selectPopup(SettingsSection::Accuracy)->checkedIndex(), 2);
        // Both Preferences keys are written too: thirteen option keys in all
        // (the two Preferences keys besides).
        QCOMPARE(stored(QStringLiteral("settings/ui_language")), QStringLiteral("en-US"));
        QCOMPARE(stored(QStringLiteral("settings/window_size")), QStringLiteral("(1440 x 810)"));
    }

    // Each row plants a text for the real-time switch and expects the state it shows and the text
    // left stored afterwards.
    void storedSwitchText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("after");
        // The real-time switch defaults to off, so "on" can only come from the text.
        QTest::newRow("TRUE with blanks") << " TRUE " << true << " TRUE ";
        QTest::newRow("Yes") << "Yes" << true << "Yes";
        QTest::newRow("no") << "no" << false << "no";
        // Text that reads neither way shows the default (off) and is overwritten with the
        // default's "0", whereas recognised text such as "no" is kept unchanged.
        QTest::newRow("maybe reads as the default") << "maybe" << false << "0";
        QTest::newRow("empty reads as the default") << "" << false << "0";
    }
    void storedSwitchText()
    {
        QFETCH(QString, text);
        QFETCH(bool, shown);
        QFETCH(QString, after);
        // The value is planted before the Page is built, since the section reads it only while it
        // is constructed.
        store(QStringLiteral("settings/toggle_realtime_optimization"), text);
        Page page(&m_store);
        QCOMPARE(page.hitOf("SettingsOptRealtime")->property("on").toBool(), shown);
        QCOMPARE(stored(QStringLiteral("settings/toggle_realtime_optimization")), after);
    }

    // One row per switch, named by its stem, holding its index into kSwitches.
    void clickFlipsItsOwnKey_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kSwitches)); ++i)
            QTest::newRow(kSwitches[i].stem) << i;
    }
    void clickFlipsItsOwnKey()
    {
        QFETCH(int, row);
        const SwitchKey &s = kSwitches[row];
        Page page(&m_store);
        page.show();
        QPushButton *hit = page.hitOf(s.stem);
        QWidget *knob = page.named(QLatin1String(s.stem) + QLatin1String("SwitchKnob"));
        // The hit button covers the whole 40×22 track from its top-left corner.
        QCOMPARE(hit->geometry(), QRect(0, 0, 40, 22));
        // The corner of the track beside the knob: the hit button lies above all.
        QWidget *track = page.named(QLatin1String(s.stem) + QLatin1String("SwitchTrack"));
        QCOMPARE(track->size(), QSize(40, 22));
        // childAt returns the topmost child at a point, so the hit button must lie over the knob
        // both at the bottom-right corner and in the middle.
        QCOMPARE(track->childAt(38, 20), hit);
        QCOMPARE(track->childAt(25, 10), hit);
        // The click lands on the corner to prove the switch flips there too, not only at the
        // button's centre.
        QTest::mouseClick(hit, Qt::LeftButton, Qt::NoModifier, QPoint(38, 20));
        const bool on = !s.defaultOn;
        QCOMPARE(hit->property("on").toBool(), on);
        QCOMPARE(knob->pos(), on ? QPoint(21, 3) : QPoint(3, 3));
        QCOMPARE(stored(QLatin1String(s.key)), on ? QStringLiteral("1") : QStringLiteral("0"));
        // Only its own key changed.
        for (const SwitchKey &other : kSwitches) {
            // Rows are compared by address, which works because both loops walk the same kSwitches
            // array.
            if (&other != &s)
                QCOMPARE(stored(QLatin1String(other.key)),
                         other.defaultOn ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }

    // The row's label lies outside the hit button, so clicking it must leave the smart switch on
    // (its default) and its stored "1" unchanged.
    void rowTextDoesNotToggle()
    {
        Page page(&m_store);
        page.show();
        auto *text = page.named<QLabel>(QStringLiteral("SettingsOptSmartText"));
        QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(5, text->height() / 2));
        QVERIFY(page.hitOf("SettingsOptSmart")->property("on").toBool());
        QCOMPARE(stored(QStringLiteral("settings/toggle_smart_optimization")), QStringLiteral("1"));
    }

    // Tray defaults to on, so three clicks go on → off → on → off. Both the shown state and the
    // stored value must follow the last click.
    void quickClicksEndStoredAsShown()
    {
        Page page(&m_store);
        page.show();
        QPushButton *hit = page.hitOf("SettingsTray");
        QTest::mouseClick(hit, Qt::LeftButton);
        QTest::mouseClick(hit, Qt::LeftButton);
        QTest::mouseClick(hit, Qt::LeftButton);
        QCOMPARE(hit->property("on").toBool(), false);
        QCOMPARE(stored(QStringLiteral("settings/toggle_minimize_to_tray_on_close")), QStringLiteral("0"));
    }

    // Two rows: a null store, meaning no database, and a FailingStore whose writes all fail.
    void withoutOrFailingStoreClicksStillFlip_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("no database") << false;
        QTest::newRow("writes fail") << true;
    }
    void withoutOrFailingStoreClicksStillFlip()
    {
        QFETCH(bool, failing);
        FailingStore failingStore;
        // Both arms of the conditional are SettingsStore pointers, so the null row hands the
        // section no store at all.
        Page page(failing ? static_cast<SettingsStore *>(&failingStore) : nullptr);
        page.show();
        QPushButton *hit = page.hitOf("SettingsOptSmart");
        QVERIFY(hit->property("on").toBool());
        QTest::mouseClick(hit, Qt::LeftButton);
        QVERIFY(!hit->property("on").toBool());
        // (3, 3) is the off position, so the knob moved even though nothing could be stored.
        QCOMPARE(page.named(QStringLiteral("SettingsOptSmartSwitchKnob"))->pos(), QPoint(3, 3));
        // Only a missing key is stored with its default on the way in (when
        // there is a database); the click stored nothing.
        QCOMPARE(stored(QStringLiteral("settings/toggle_smart_optimization")),
                 failing ? QStringLiteral("1") : QStringLiteral("<none>"));
        // The choice of a select field shows, but is not stored either.
        page.section->chooseSelect(SettingsSection::RouteProtocol, 3);
        // Row 3 of the protocol field is "UDP", the same row the popup test clicks.
        QCOMPARE(page.section->selectField(SettingsSection::RouteProtocol).text->text(),
                 QStringLiteral("UDP"));
        QVERIFY(stored(QStringLiteral("settings/route_analysis_protocol")) != QStringLiteral("UDP"));
    }

    void infoIconTurnsWhiteAndShowsTheCard()
    {
        Page page(&m_store);
        page.show();
        auto *icon = page.named<QLabel>(QStringLiteral("SettingsOptSmartHelpIcon"));
        // The icon has no plain tooltip; its text comes from the TooltipHoverFilter popup instead.
        QVERIFY(icon->toolTip().isEmpty());
        QCOMPARE(icon->size(), QSize(21, 21));
        const QImage normal = icon->pixmap().toImage();
        QVERIFY(!normal.isNull());
        // The enter event is sent straight to the icon, so the hover picture is tested without
        // moving the real mouse.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), icon->mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(icon, &enter);
        const QImage hovered = icon->pixmap().toImage();
        // The brightest pixel of the hover picture is white; of the normal one dark.
        auto brightest = [](const QImage &image) {
            int best = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 200)
                        best = std::max(best, qGray(image.pixel(x, y)));
            return best;
        };
        QVERIFY(brightest(hovered) > 240);
        QVERIFY(brightest(normal) < 60);
        TooltipHoverFilter *tooltip = nullptr;
        // The filter is found among the icon's child objects; if there were several, the last one
        // would win.
        for (QObject *child : icon->children()) {
            if (auto *filter = dynamic_cast<TooltipHoverFilter *>(child))
                tooltip = filter;
        }
        QVERIFY(tooltip);
        // QTRY polls while processing events until the popup exists and is visible or
        // kConditionWaitMs runs out, since it need not appear at once.
        QTRY_VERIFY_WITH_TIMEOUT(tooltip->popup() && tooltip->popup()->isVisible(), kConditionWaitMs);
        QVERIFY(tooltip->popup()->label()->text().contains(QStringLiteral("Ignores routes")));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(icon, &leave);
        // After the leave event the pixmap must equal the first image exactly, not merely be dark
        // again.
        QCOMPARE(icon->pixmap().toImage(), normal);
    }

    // Each recommended badge must start 8 px to the right of its help icon. The notifications
    // badge goes beside the server-unavailable icon.
    void badgesBesideTheirIcons()
    {
        Page page(&m_store);
        for (const char *stem : {"SettingsOptSmart", "SettingsOptDualRoutes"}) {
            auto *icon = page.named(QLatin1String(stem) + QLatin1String("HelpIcon"));
            auto *badge = page.named<QLabel>(QLatin1String(stem) + QLatin1String("RecommendedBadge"));
            QVERIFY(badge);
            QCOMPARE(badge->x(), icon->x() + icon->width() + 8);
            QCOMPARE(badge->height(), 24);
        }
        auto *badge = page.named<QLabel>(QStringLiteral("SettingsNotifRecommendedBadge"));
        auto *icon = page.named(QStringLiteral("SettingsNotifServerHelpIcon"));
        QCOMPARE(badge->x(), icon->x() + icon->width() + 8);
    }

    // The rows bear out this rule: x = anchorX + 21 + 8 when the badge then ends by 620. For
    // example, 300 + 29 = 329, and 491 + 29 = 520 ends at exactly 620. Otherwise it goes before
    // the anchor at anchorX − 8 − width, so 560 − 108 = 452, clamped to no less than 20 (60 − 608
    // becomes 20). The y is 98 in every row.
    void badgePlacement_data()
    {
        QTest::addColumn<int>("anchorX");
        QTest::addColumn<int>("badgeWidth");
        QTest::addColumn<int>("x");
        // Card 640 wide (limit 620), anchor 21 wide.
        QTest::newRow("room after the anchor") << 300 << 100 << 329;
        QTest::newRow("just fits after") << 491 << 100 << 520;
        QTest::newRow("near the right edge: before it") << 560 << 100 << 452;
        QTest::newRow("before would start left of 20") << 60 << 600 << 20;
    }
    void badgePlacement()
    {
        QFETCH(int, anchorX);
        QFETCH(int, badgeWidth);
        QFETCH(int, x);
        // Bare widgets with no section or database, so only placeBadge's arithmetic is tested.
        QWidget card;
        card.resize(640, 200);
        QWidget anchor(&card);
        anchor.setGeometry(anchorX, 100, 21, 21);
        QWidget badge(&card);
        badge.resize(badgeWidth, 24);
        SettingsControls::placeBadge(&card, &anchor, &badge, 110);
        QCOMPARE(badge.pos(), QPoint(x, 98));
    }

    // Each row plants a stored text for one select field and expects the shown name, the checked
    // popup row and the text left stored.
    void storedSelectValue_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("after");
        // Stored text that matches a name regardless of case shows the proper name while the
        // stored text stays as written.
        QTest::newRow("IPv6 in lower case")
            << int(SettingsSection::IpVersion) << "settings/ip_version_for_route_analysis"
            << "ipv6"
            << "IPv6" << 2 << "ipv6";
        // Unknown accuracy text shows row 0, "Low", yet the stored text is not overwritten.
        QTest::newRow("accuracy unknown") << int(SettingsSection::Accuracy) << "settings/route_accuracy_level"
                                          << "bogus"
                                          << "Low" << 0 << "bogus";
        QTest::newRow("accuracy medium") << int(SettingsSection::Accuracy) << "settings/route_accuracy_level"
                                         << "MEDIUM"
                                         << "Medium" << 1 << "MEDIUM";
        QTest::newRow("protocol udp/tcp")
            << int(SettingsSection::RouteProtocol) << "settings/route_analysis_protocol"
            << "udp/tcp"
            << "UDP/TCP" << 4 << "udp/tcp";
        // This legacy text is the only row whose stored value is replaced, with "Automatic".
        QTest::newRow("legacy redirection")
            << int(SettingsSection::Redirect) << "settings/packet_redirection_method"
            << "ndis (LEGACY)"
            << "Automatic" << 0 << "Automatic";
        // "WFP" shows as "Automatic" but, unlike the legacy row, is kept in storage.
        QTest::newRow("WFP redirection kept")
            << int(SettingsSection::Redirect) << "settings/packet_redirection_method"
            << "WFP"
            << "Automatic" << 0 << "WFP";
        QTest::newRow("windivert") << int(SettingsSection::Redirect) << "settings/packet_redirection_method"
                                   << "windivert"
                                   << "WinDivert" << 1 << "windivert";
    }
    void storedSelectValue()
    {
        QFETCH(int, field);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        QFETCH(int, row);
        QFETCH(QString, after);
        store(key, value);
        Page page(&m_store);
        // The field travels through the data table as an int column and is cast back to the enum
        // here.
        const auto which = SettingsSection::Select(field);
        QCOMPARE(page.section->selectField(which).text->text(), shown);
        QCOMPARE(page.section->selectPopup(which)->checkedIndex(), row);
        QCOMPARE(stored(key), after);
    }

    // Each row gives the field's icon geometry (a null rect for no icon) and the x where its text
    // starts.
    void fieldIconRule_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<int>("textX");
        QTest::newRow("accuracy: no icon") << int(SettingsSection::Accuracy) << QRect() << 14;
        // Text x follows the icon: 12 + 22 + 10 = 44 here, 3 + 37 + 4 = 44 for IP version, 12 + 37
        // + 10 = 59 for redirection, and 14 with no icon.
        QTest::newRow("protocol (22, 0, 0)")
            << int(SettingsSection::RouteProtocol) << QRect(12, 10, 22, 22) << 44;
        QTest::newRow("IP version (44, 44, 6)")
            << int(SettingsSection::IpVersion) << QRect(3, 3, 37, 37) << 44;
        QTest::newRow("redirection (44, 0, 0)")
            << int(SettingsSection::Redirect) << QRect(12, 3, 37, 37) << 59;
    }
    void fieldIconRule()
    {
        QFETCH(int, field);
        QFETCH(QRect, icon);
        QFETCH(int, textX);
        Page page(&m_store);
        const auto which = SettingsSection::Select(field);
        const SettingsSelectField::Widgets &widgets = page.section->selectField(which);
        QCOMPARE(widgets.icon ? widgets.icon->geometry() : QRect(), icon);
        QCOMPARE(widgets.text->x(), textX);
        // The caret is 16×16 at y 13, with its left edge 28 px from the box's right edge.
        QCOMPARE(widgets.caret->geometry(), QRect(widgets.box->width() - 28, 13, 16, 16));
        const QxSelectPopupStyle &style = page.section->selectPopup(which)->popupStyle();
        QCOMPARE(style.rowHeight, 43);
        // The popup's rows are indented by the field's text x, so the list text lines up with the
        // closed field's text.
        QCOMPARE(style.rowPaddingLeft, textX);
        QVERIFY(style.attached);
        // Popups start hidden after construction.
        QVERIFY(!page.section->selectPopup(which)->isVisible());
    }

    // The marking translator is installed only while the Page is built, so only texts set during
    // construction can carry the "~" mark.
    void choiceStoresTheEnglishName()
    {
        // A catalogue that marks every text: the field's initial text is
        // translated, the stored and shown choice is not.
        struct Marking : QTranslator
        {
            // Every lookup is answered regardless of context, disambiguation or count, so any text
            // passed through translation gains a leading "~".
            QString translate(const char *, const char *source, const char *, int) const override
            {
                return QStringLiteral("~") + source;
            }
        } marking;
        QCoreApplication::installTranslator(&marking);
        Page page(&m_store);
        QCoreApplication::removeTranslator(&marking);
        QCOMPARE(page.named<QLabel>(QStringLiteral("SettingsOptRealtimeText"))->text(),
                 QStringLiteral("~Real-time Optimization"));
        page.show();
        page.section->toggleSelect(SettingsSection::RouteProtocol);
        QxSelectPopup *popup = page.section->selectPopup(SettingsSection::RouteProtocol);
        QVERIFY(popup->isVisible());
        // Row 3 is "UDP". Clicking it must close the popup and store the plain English name, not a
        // marked one.
        QTest::mouseClick(popup->rows().at(3), Qt::LeftButton);
        QVERIFY(!popup->isVisible());
        QCOMPARE(stored(QStringLiteral("settings/route_analysis_protocol")), QStringLiteral("UDP"));
        const SettingsSelectField::Widgets &widgets =
            page.section->selectField(SettingsSection::RouteProtocol);
        QCOMPARE(widgets.text->text(), QStringLiteral("UDP"));
        QCOMPARE(popup->checkedIndex(), 3);
        // Once closed, the box's stylesheet returns to the one kept in its "qxClosedStyle"
        // property.
        QCOMPARE(widgets.box->styleSheet(), widgets.box->property("qxClosedStyle").toString());
    }

    void openingOneFieldClosesTheOthers()
    {
        Page page(&m_store);
        page.show();
        SettingsSection *s = page.section;
        s->toggleSelect(SettingsSection::Accuracy);
        QVERIFY(s->selectPopup(SettingsSection::Accuracy)->isVisible());
        // Opening the protocol popup must hide the accuracy popup and put the accuracy box back in
        // its closed style.
        s->toggleSelect(SettingsSection::RouteProtocol);
        QVERIFY(!s->selectPopup(SettingsSection::Accuracy)->isVisible());
        QVERIFY(s->selectPopup(SettingsSection::RouteProtocol)->isVisible());
        QWidget *accuracyBox = s->selectField(SettingsSection::Accuracy).box;
        QCOMPARE(accuracyBox->styleSheet(), accuracyBox->property("qxClosedStyle").toString());
        // An Optimization field's toggle always ends with its own popup open.
        s->toggleSelect(SettingsSection::RouteProtocol);
        QVERIFY(s->selectPopup(SettingsSection::RouteProtocol)->isVisible());
        // The redirection popup is not among them: its toggle closes it.
        s->toggleSelect(SettingsSection::Redirect);
        QVERIFY(s->selectPopup(SettingsSection::Redirect)->isVisible());
        QVERIFY(!s->selectPopup(SettingsSection::RouteProtocol)->isVisible());
        // A second toggle of the redirection field closes its popup, unlike the repeated protocol
        // toggle above.
        s->toggleSelect(SettingsSection::Redirect);
        QVERIFY(!s->selectPopup(SettingsSection::Redirect)->isVisible());
        QWidget *box = s->selectField(SettingsSection::Redirect).box;
        QCOMPARE(box->styleSheet(), box->property("qxClosedStyle").toString());
    }

    // Each row gives the window's y and whether the popup must open upward.
    void openSheetFollowsTheSide_data()
    {
        QTest::addColumn<int>("windowY");
        QTest::addColumn<bool>("up");
        QTest::newRow("room below") << 0 << false;
        QTest::newRow("near the screen's bottom") << 1080 - 1100 + 200 << true;
    }
    void openSheetFollowsTheSide()
    {
        QFETCH(int, windowY);
        QFETCH(bool, up);
        Page page(&m_store);
        // The IP version box sits at frame y 903: move the window so it lands
        // near the bottom of the 1080-high screen, or well above it.
        page.window->move(0, up ? 1080 - 903 - 60 : windowY);
        page.show();
        SettingsSection *s = page.section;
        s->toggleSelect(SettingsSection::IpVersion);
        QxSelectPopup *popup = s->selectPopup(SettingsSection::IpVersion);
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->popupStyle().openUp, up);
        QWidget *box = s->selectField(SettingsSection::IpVersion).box;
        // The open style depends on direction: "qxOpenUpStyle" when the popup opens upward,
        // "qxOpenStyle" otherwise.
        QCOMPARE(box->styleSheet(), box->property(up ? "qxOpenUpStyle" : "qxOpenStyle").toString());
        // The popup is hidden directly rather than toggled, yet the box still returns to its
        // closed style, so the box follows the popup's visibility.
        popup->hide();
        QCOMPARE(box->styleSheet(), box->property("qxClosedStyle").toString());
    }

    // Each row plants a stored language and expects the value left after construction: both
    // Persian forms become "en-US", while other values such as "de-DE" are kept.
    void preferencesReconciledAtEveryStart_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("languageAfter");
        QTest::newRow("FA") << "FA"
                            << "en-US";
        QTest::newRow("fa-IR") << "fa-IR"
                               << "en-US";
        QTest::newRow("en-US") << "en-US"
                               << "en-US";
        QTest::newRow("something else kept") << "de-DE"
                                             << "de-DE";
    }
    // At each start the window size is rewritten to "(1440 x 810)" whatever was stored. The active
    // language of the translation manager is left as "fa-IR", while the Preferences fields show
    // English and the 1440*810 size, with row 0 checked in both popups.
    void preferencesReconciledAtEveryStart()
    {
        QFETCH(QString, language);
        QFETCH(QString, languageAfter);
        store(QStringLiteral("settings/ui_language"), language);
        store(QStringLiteral("settings/window_size"), QStringLiteral("(1080 x 608)"));
        TranslationManager translations;
        translations.setLanguage(QStringLiteral("fa-IR"), false);
        Page page(&m_store, &translations);
        QCOMPARE(stored(QStringLiteral("settings/ui_language")), languageAfter);
        QCOMPARE(stored(QStringLiteral("settings/window_size")), QStringLiteral("(1440 x 810)"));
        QCOMPARE(translations.currentLanguage(), QStringLiteral("fa-IR"));
        QCOMPARE(page.section->languageText()->text(), QStringLiteral("English(EN-US)"));
        QCOMPARE(page.section->screenText()->text(), QStringLiteral("1440*810"));
        QCOMPARE(page.section->languagePopup()->checkedIndex(), 0);
        QCOMPARE(page.section->screenPopup()->checkedIndex(), 0);
    }

    // Picking English from a Persian start must emit languageChanged exactly once, carrying
    // "en-US", store it, and close the popup.
    void languageRowSwitchesToEnglishOnce()
    {
        TranslationManager translations;
        translations.setLanguage(QStringLiteral("fa-IR"), false);
        Page page(&m_store, &translations);
        page.show();
        QSignalSpy changes(&translations, &TranslationManager::languageChanged);
        // The first popup is toggled, the second is closed, and the box is the one whose style
        // follows the toggle, as the reversed call at the end of the next test also shows.
        page.section->togglePreferenceSelectPopup(page.section->languagePopup(), page.section->screenPopup(),
                                                  page.section->languageBox());
        QVERIFY(page.section->languagePopup()->isVisible());
        QTest::mouseClick(page.section->languagePopup()->rows().at(0), Qt::LeftButton);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toString(), QStringLiteral("en-US"));
        QCOMPARE(stored(QStringLiteral("settings/ui_language")), QStringLiteral("en-US"));
        QVERIFY(!page.section->languagePopup()->isVisible());
    }

    void onePreferencePopupClosesTheOther()
    {
        Page page(&m_store);
        page.show();
        SettingsSection *s = page.section;
        // The real hit buttons inside the boxes are clicked, so the click wiring is tested and not
        // only the toggle method.
        QTest::mouseClick(s->languageBox()->findChild<QPushButton *>(QStringLiteral("SettingsLangBoxHit")),
                          Qt::LeftButton);
        QVERIFY(s->languagePopup()->isVisible());
        QCOMPARE(s->languageBox()->styleSheet(), s->languageBox()->property("qxOpenStyle").toString());
        QTest::mouseClick(s->screenBox()->findChild<QPushButton *>(QStringLiteral("SettingsScreenBoxHit")),
                          Qt::LeftButton);
        QVERIFY(!s->languagePopup()->isVisible());
        QVERIFY(s->screenPopup()->isVisible());
        QCOMPARE(s->languageBox()->styleSheet(), s->languageBox()->property("qxClosedStyle").toString());
        QCOMPARE(s->screenBox()->styleSheet(), s->screenBox()->property("qxOpenStyle").toString());
        // The same box again closes its popup.
        s->togglePreferenceSelectPopup(s->screenPopup(), s->languagePopup(), s->screenBox());
        QVERIFY(!s->screenPopup()->isVisible());
    }

    // Each row gives the window width and the reset button's expected x, which is width − 118 in
    // both rows.
    void resetWritesBothAndSwitchesToEnglish_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("buttonX");
        QTest::newRow("design window") << 1440 << 1322;
        QTest::newRow("small window") << 1080 << 962;
    }
    void resetWritesBothAndSwitchesToEnglish()
    {
        QFETCH(int, width);
        QFETCH(int, buttonX);
        TranslationManager translations;
        Page page(&m_store, &translations, width);
        page.show();
        QCOMPARE(page.section->resetButton()->geometry(), QRect(buttonX, 97, 98, 34));
        // The text fits inside the border and the right padding.
        QPushButton *reset = page.section->resetButton();
        // 98 − 2 − 10 = 86 px is the widest the text may be: the button width less its border on
        // both sides and its right padding.
        QVERIFY(reset->fontMetrics().horizontalAdvance(reset->text()) <= 98 - 2 - 10);
        // Language, stored values and shown text are all pushed away from the defaults after
        // construction, so the click alone must restore every one of them.
        translations.setLanguage(QStringLiteral("fa-IR"), false);
        store(QStringLiteral("settings/ui_language"), QStringLiteral("fa-IR"));
        store(QStringLiteral("settings/window_size"), QStringLiteral("(1080 x 608)"));
        page.section->languageText()->setText(QString());
        QTest::mouseClick(page.section->resetButton(), Qt::LeftButton);
        QCOMPARE(stored(QStringLiteral("settings/ui_language")), QStringLiteral("en-US"));
        QCOMPARE(stored(QStringLiteral("settings/window_size")), QStringLiteral("(1440 x 810)"));
        QCOMPARE(translations.currentLanguage(), QStringLiteral("en-US"));
        QCOMPARE(page.section->languageText()->text(), QStringLiteral("English(EN-US)"));
    }

    // The network reset button must leave the redirection value and every switch as they were, and
    // sits at (420, 267), 200×43.
    void resetNetworkButtonChangesNothing()
    {
        Page page(&m_store);
        page.show();
        const QString before = stored(QStringLiteral("settings/packet_redirection_method"));
        QTest::mouseClick(page.section->resetNetworkButton(), Qt::LeftButton);
        QCOMPARE(stored(QStringLiteral("settings/packet_redirection_method")), before);
        for (const SwitchKey &s : kSwitches)
            QCOMPARE(page.hitOf(s.stem)->property("on").toBool(), s.defaultOn);
        QCOMPARE(page.section->resetNetworkButton()->geometry(), QRect(420, 267, 200, 43));
    }

    // Paints the whole frame; init() has already made any painter warning fail the test.
    void paintsWithoutComplaint()
    {
        Page page(&m_store);
        page.show();
        PaintedWidgetTest::paint(*page.frame);
    }
};

// QTEST_MAIN supplies main(), creating the application and running every private slot. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSettingsSection)
#include "tst_settingssection.moc"
