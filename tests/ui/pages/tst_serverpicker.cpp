/*
 * Qt Test suite that drives a ServerPicker over a ServerRegionPage laid out on a fixed 1440x810
 * root widget. A Fixture feeds the picker its regions, relays, pings and a recording store through
 * lambdas that read the fixture's own fields on every call, so a test can change them after
 * construction. Tests click the page's buttons or set the search text, then read back which region
 * rows are unhidden, the relay rows sorted by on-screen y, exact geometries, stored relay fields
 * and emitted signals. Pings come either from the fixture's hash or from the file at
 * RelayChoice::serverPingsPath(), which cleanup deletes after each test so one test's file never
 * reaches the next.
 */
#include "connection/RelayChoice.h"
#include "support/ClientNames.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "ui/pages/servers/ServerPicker.h"
#include "ui/pages/servers/ServerRegionPage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

// Builds a relay with a derived IP, a fixed country code and a default port of 50000; callers
// overwrite fields as needed.
RelayRecord relay(const QString &id, const QString &name, const QString &region,
                  const QString &city = QString(), const QString &country = QString(), int port = 50000)
{
    RelayRecord r;
    r.id = id;
    r.name = name;
    r.ipAddress = QStringLiteral("127.0.0.%1").arg(id.size());
    r.region = region;
    r.city = city;
    r.country = country;
    // Every record gets DE; pickStoresTheRelay replaces it with CH to check that the store takes
    // the record's own code.
    r.countryCode = QStringLiteral("DE");
    r.port = port;
    return r;
}

// The selected relay as the pick leaves it.
class RecordingStore : public RelayChoice::SelectedRelayStore
{
public:
    // Starts true so that a pick's switch to manual mode shows up as false in the checks.
    bool automatic = true;
    QString key, ip, name, countryCode;
    int port = -1;
    // Counts setServer calls only; port and mode writes do not add to it, so zero means no relay
    // was chosen.
    int writes = 0;

    bool connectionMode() const override { return automatic; }
    QString serverIp() const override { return ip; }
    int serverPort() const override { return port; }
    // Keeps the last key, IP, name and country code handed over by a pick.
    void setServer(const QString &k, const QString &i, const QString &n, const QString &c) override
    {
        key = k;
        ip = i;
        name = n;
        countryCode = c;
        ++writes;
    }
    void setServerPort(int p) override { port = p; }
    void setConnectionMode(bool a) override { automatic = a; }
};

// The page on a plain root frame, its picker over relays and pings held here.
struct Fixture
{
    // Declared before the unique_ptr members, which are destroyed in reverse order, so the picker
    // goes first, then the page, and the root last.
    QWidget root;
    QList<RelayRecord> relays;
    QHash<QString, int> pings;
    bool pingsFromFile = false;
    QStringList regionsAsked;
    // Declared before picker so it outlives the picker that keeps a pointer to it.
    RecordingStore store;
    std::unique_ptr<ServerRegionPage> page;
    std::unique_ptr<ServerPicker> picker;

    // cached seeds the relay list; readPingFile makes the pings source read the ping file instead
    // of the pings hash.
    explicit Fixture(QList<RelayRecord> cached = {}, bool readPingFile = false)
        : relays(std::move(cached)), pingsFromFile(readPingFile)
    {
        // The same width is passed to the page, and every geometry the tests compare assumes this
        // size.
        root.resize(1440, 810);
        page = std::make_unique<ServerRegionPage>(&root, 1440, nullptr);
        ServerPicker::Sources sources;
        // Regions are the trimmed, non-blank relay regions in first-seen order; duplicates are
        // dropped case-sensitively, so "europe" and "Europe" both survive here.
        sources.regions = [this] {
            QStringList out;
            for (const RelayRecord &r : std::as_const(relays)) {
                const QString region = r.region.trimmed();
                if (!region.isEmpty() && !out.contains(region))
                    out << region;
            }
            return out;
        };
        // Returns the live list, so a search after a test edits relays sees the new contents.
        sources.activeServers = [this] { return relays; };
        // Logs every region asked for, which lets tests prove a click did or did not open a
        // region; matching is case-insensitive on the trimmed region.
        sources.serversInRegion = [this](const QString &region) {
            regionsAsked << region;
            QList<RelayRecord> out;
            for (const RelayRecord &r : std::as_const(relays)) {
                if (r.region.trimmed().compare(region, Qt::CaseInsensitive) == 0)
                    out << r;
            }
            return out;
        };
        // Evaluated on each call, so pings set after construction still apply, and a file source
        // is reread every time.
        sources.pings = [this] {
            return pingsFromFile ? RelayChoice::loadServerPings(RelayChoice::serverPingsPath()) : pings;
        };
        sources.store = &store;
        // Built only after every source is set; the lambdas capture this, so they stay valid only
        // as long as the fixture itself.
        picker = std::make_unique<ServerPicker>(page->pickerWidgets(), sources, nullptr);
        page->setShown(true);
        root.show();
    }

    // Recursive lookup by object name under root; yields nullptr when nothing matches, which some
    // tests check for on purpose.
    template <typename T = QWidget> T *named(const char *name) const
    {
        return root.findChild<T *>(QLatin1String(name));
    }
    QLineEdit *edit() const { return named<QLineEdit>("SrvSearchEdit"); }
    QWidget *serversPage() const { return named("SrvServersPage"); }
    QScrollArea *scroll() const { return named<QScrollArea>("SrvRegionScroll"); }

    // The English names of the region rows that are shown, in order.
    QStringList shownRegions() const
    {
        QStringList out;
        // Uses the page's row order and each row's own hidden flag, not whether an ancestor is
        // hidden.
        for (QPushButton *row : page->pickerWidgets().regionRows) {
            if (!row->isHidden())
                out << row->property("srvRegionName").toString();
        }
        return out;
    }
    QPushButton *row(const QString &englishName) const
    {
        for (QPushButton *r : page->pickerWidgets().regionRows) {
            if (r->property("srvRegionName").toString() == englishName)
                return r;
        }
        return nullptr;
    }
    // The relay list counts as open whenever its page is not explicitly hidden.
    bool showingRelays() const { return !serversPage()->isHidden(); }
    // The relay rows shown, top to bottom: name and ping text.
    QList<QPair<QString, QString>> relayRows() const
    {
        // Only direct children are rows; they are sorted by y because findChildren returns
        // creation order, not screen order.
        QList<QPushButton *> rows = serversPage()->findChildren<QPushButton *>(QStringLiteral("SrvServerRow"),
                                                                               Qt::FindDirectChildrenOnly);
        std::sort(rows.begin(), rows.end(), [](QPushButton *a, QPushButton *b) { return a->y() < b->y(); });
        QList<QPair<QString, QString>> out;
        for (QPushButton *r : rows) {
            out.append({r->findChild<QLabel *>(QStringLiteral("SrvServerName"))->text(),
                        r->findChild<QLabel *>(QStringLiteral("SrvServerPing"))->text()});
        }
        return out;
    }
    QPushButton *relayRow(int index) const
    {
        QList<QPushButton *> rows = serversPage()->findChildren<QPushButton *>(QStringLiteral("SrvServerRow"),
                                                                               Qt::FindDirectChildrenOnly);
        std::sort(rows.begin(), rows.end(), [](QPushButton *a, QPushButton *b) { return a->y() < b->y(); });
        // value() returns nullptr for an index past the end instead of failing.
        return rows.value(index);
    }
};

// Its first entry is the Auto row, which the Manual view leaves out.
const QStringList kAllRegions = ServerRegionPage::regionNames();
const QStringList kAllButAuto = kAllRegions.mid(1);

// Three regions, Europe holding two relays; all four ids have three letters, so all share
// 127.0.0.3.
QList<RelayRecord> sampleRelays()
{
    return {relay("fra", "Frankfurt 1", "Europe", "Frankfurt", "Germany"),
            relay("par", "Paris 1", "Europe", "Paris", "France"),
            relay("ist", "Istanbul 1", "Asia", "Istanbul", "Turkey"),
            relay("dxb", "Dubai 1", "Middle East", "Dubai", "United Arab Emirates")};
}

// Region names and a few picker texts in Persian, whatever the context.
class PersianRegions : public QTranslator
{
public:
    // Ignores context, disambiguation and plural count; a source outside the table yields a null
    // string, which Qt treats as untranslated, leaving the English text.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        static const QHash<QString, QString> names = {{"Auto", QString::fromUtf8("خودکار")},
                                                      {"Asia", QString::fromUtf8("آسیا")},
                                                      {"Europe", QString::fromUtf8("اروپا")},
                                                      {"Middle East", QString::fromUtf8("خاورمیانه")},
                                                      {"East Asia", QString::fromUtf8("آسیای شرقی")},
                                                      {"Central Asia", QString::fromUtf8("آسیای مرکزی")}};
        return names.value(QString::fromUtf8(source));
    }
    // Reports itself non-empty, since it has no loaded file behind it.
    bool isEmpty() const override { return false; }
};

} // namespace

class TestServerPicker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useClientNames();
        // Creates the data directory so the ping-file tests can open their file for writing.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    }
    // Runs before every test, so any painter warning during that test fails it.
    void init() { TestSupport::failOnPainterWarnings(); }
    void cleanup() { QFile::remove(RelayChoice::serverPingsPath()); }

    // Default state: Manual selected, its card and title highlighted, every region except Auto
    // listed.
    void opensInTheManualView()
    {
        Fixture f;
        QVERIFY(f.picker->isManual());
        QCOMPARE(f.shownRegions(), kAllButAuto);
        // Manual view leaves room for the recommended label: the list starts at 274 and ends at
        // 590.
        QCOMPARE(f.scroll()->geometry(), QRect(0, 274, 965, 316));
        QCOMPARE(f.edit()->placeholderText(), QStringLiteral("Search for a server"));
        QVERIFY(!f.named("SrvRecommendedLabel")->isHidden());
        QVERIFY(f.named("SrvAutoRecommendedTag")->isHidden());
        QVERIFY(!f.named("SrvManualCheckIcon")->isHidden());
        QVERIFY(f.named("SrvAutoCheckIcon")->isHidden());
        QVERIFY(f.named("SrvManualCard")->styleSheet().contains(QLatin1String("rgba(250, 130, 7, 0.10)")));
        QVERIFY(f.named("SrvAutoCard")->styleSheet().contains(QLatin1String("#1A1E24")));
        QVERIFY(f.named<QLabel>("SrvLeftManualTitle")->styleSheet().contains(QLatin1String("#FA8207")));
        // Visible rows stack from the top of the list at a 54 px pitch.
        QCOMPARE(f.row("Asia")->geometry(), QRect(10, 0, 945, 44));
        QCOMPARE(f.row("North America")->geometry(), QRect(10, 54, 945, 44));
        // Eleven rows of 44 px with 10 px gaps: 11 * 54 - 10 = 584.
        QCOMPARE(f.named("SrvRegionContent")->minimumHeight(), 11 * 54 - 10);
        QVERIFY(f.serversPage()->isHidden());
    }

    void automaticViewShowsTheAutoRow()
    {
        Fixture f;
        f.named<QPushButton>("SrvAutoClick")->click();
        QVERIFY(!f.picker->isManual());
        QCOMPARE(f.shownRegions(), kAllRegions);
        // With the label hidden the list moves up 40 px and grows by 40, still ending at 590.
        QCOMPARE(f.scroll()->geometry(), QRect(0, 234, 965, 356));
        QCOMPARE(f.edit()->placeholderText(), QStringLiteral("Search for a region"));
        QVERIFY(f.named("SrvRecommendedLabel")->isHidden());
        QVERIFY(!f.named("SrvAutoRecommendedTag")->isHidden());
        QVERIFY(!f.named("SrvAutoCheckIcon")->isHidden());
        QVERIFY(f.named("SrvManualCheckIcon")->isHidden());
        QVERIFY(f.named<QLabel>("SrvAutoTitle")->styleSheet().contains(QLatin1String("#FA8207")));
        // A row chevron stays hidden in this view, matching that region rows open nothing here.
        QVERIFY(f.named("SrvRegionRowChevron")->isHidden());
        // Back to Manual: the Auto row and its tag go again.
        f.named<QPushButton>("SrvManualClick")->click();
        QCOMPARE(f.shownRegions(), kAllButAuto);
        QVERIFY(f.named("SrvAutoRecommendedTag")->isHidden());
    }

    // Each cached region yields one relay named after it; manualRows is the expected Manual list,
    // with Auto added in front for the Automatic view.
    void regionSetChoosesTheRows_data()
    {
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<QStringList>("manualRows");
        QTest::newRow("two regions") << QStringList{"Europe", "Asia"} << QStringList{"Asia", "Europe"};
        // Only the exact-case "Asia" gets a row; "europe" does not match "Europe".
        QTest::newRow("exact match only") << QStringList{"europe", "Asia"} << QStringList{"Asia"};
        QTest::newRow("nothing cached") << QStringList() << kAllButAuto;
        QTest::newRow("blank region counts as none") << QStringList{"  "} << kAllButAuto;
        QTest::newRow("padded region") << QStringList{" Oceania "} << QStringList{"Oceania"};
        // A region no row carries leaves the Manual list empty.
        QTest::newRow("unknown region") << QStringList{"Moon"} << QStringList();
    }
    void regionSetChoosesTheRows()
    {
        QFETCH(QStringList, cached);
        QFETCH(QStringList, manualRows);
        QList<RelayRecord> relays;
        for (const QString &region : cached)
            relays << relay(region, "r-" + region, region);
        Fixture f(relays);
        QCOMPARE(f.shownRegions(), manualRows);
        f.named<QPushButton>("SrvAutoClick")->click();
        QCOMPARE(f.shownRegions(), QStringList{"Auto"} + manualRows);
    }

    // A reload after the relay list changed lays the rows out again.
    void reloadFollowsTheCache()
    {
        Fixture f;
        QCOMPARE(f.shownRegions(), kAllButAuto);
        f.relays = {relay("x", "X", "Africa")};
        f.picker->reloadServerPicker();
        // The fixture now reports only Africa, so its row moves to the top.
        QCOMPARE(f.shownRegions(), QStringList{"Africa"});
        QCOMPARE(f.row("Africa")->geometry(), QRect(10, 0, 945, 44));
        // One row needs only 1 * 54 - 10 = 44 px, so the content height stops at 316, the list's
        // own height in the Manual view.
        QCOMPARE(f.named("SrvRegionContent")->minimumHeight(), 316);
    }

    // Persian row texts: the rows are still chosen, searched and opened by
    // their English names, which the relays use.
    void persianRowsStillMatch()
    {
        PersianRegions persian;
        // Installed only while the page is built, so row texts come out in Persian but later
        // lookups run untranslated.
        QCoreApplication::installTranslator(&persian);
        Fixture f(sampleRelays());
        QCoreApplication::removeTranslator(&persian);
        QCOMPARE(f.row("Europe")->text(), QString::fromUtf8("اروپا"));
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Europe", "Middle East"}));
        f.row("Asia")->click();
        // Clicking the Persian row asks for "Asia" in English, the name relays carry.
        QCOMPARE(f.regionsAsked, QStringList{"Asia"});
        QCOMPARE(f.relayRows().size(), 1);

        f.named<QPushButton>("SrvAutoClick")->click();
        // With no relays cached, the reload brings back every region row.
        f.relays.clear();
        f.picker->reloadServerPicker();
        f.edit()->setText(QStringLiteral("asia"));
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Central Asia", "East Asia"}));
        // The Persian text finds the same rows as the English search, so the search matches the
        // displayed text as well as the English name.
        f.edit()->setText(QString::fromUtf8("آسیا"));
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Central Asia", "East Asia"}));
    }

    void manualSearchListsRelaysOfEveryRegion()
    {
        Fixture f(sampleRelays());
        f.row("Asia")->click();
        QVERIFY(f.showingRelays());
        // The servers page marks whether its list came from a search or from a region.
        QVERIFY(!f.serversPage()->property("srvSearchResults").toBool());
        // "fra" matches a name in Europe and a country there; the open
        // region is no limit.
        f.edit()->setText(QStringLiteral("  FRA "));
        QVERIFY(f.showingRelays());
        QVERIFY(f.serversPage()->property("srvSearchResults").toBool());
        QCOMPARE(f.relayRows().size(), 2);
        // Search results use the taller list geometry of the Automatic view and hide the
        // recommended label and every region row.
        QCOMPARE(f.scroll()->geometry(), QRect(0, 234, 965, 356));
        QVERIFY(f.named("SrvRecommendedLabel")->isHidden());
        QCOMPARE(f.shownRegions(), QStringList());
        f.edit()->setText(QStringLiteral("dubai"));
        // The fixture's pings are empty, so the ping reads "-1".
        QCOMPARE(f.relayRows(), (QList<QPair<QString, QString>>{{"Dubai 1", "-1"}}));
        // Clearing returns to the regions.
        f.edit()->clear();
        QVERIFY(!f.showingRelays());
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Europe", "Middle East"}));
        QCOMPARE(f.scroll()->geometry(), QRect(0, 274, 965, 316));
        // Only blanks: nothing is searched.
        f.edit()->setText(QStringLiteral("   "));
        QVERIFY(!f.showingRelays());
    }

    void automaticSearchFiltersRegionRows_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("tag");
        QTest::newRow("asia") << "asia" << QStringList{"Asia", "Central Asia", "East Asia"} << false;
        QTest::newRow("capitals and blanks")
            << " EUROPE " << QStringList{"Europe", "West Europe", "East Europe"} << false;
        // "ut" is inside Auto and South America; the recommended tag shows only while the Auto row
        // is listed.
        QTest::newRow("part of auto") << "ut" << QStringList{"Auto", "South America"} << true;
        // Blanks trim to nothing, so every row, Auto and its tag included, stays.
        QTest::newRow("blanks only") << "  " << kAllRegions << true;
        QTest::newRow("no match") << "xyz" << QStringList() << false;
        // A very long term simply matches nothing.
        QTest::newRow("a thousand characters") << QString(1000, QLatin1Char('a')) << QStringList() << false;
    }
    void automaticSearchFiltersRegionRows()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, rows);
        QFETCH(bool, tag);
        Fixture f;
        f.named<QPushButton>("SrvAutoClick")->click();
        f.edit()->setText(term);
        QCOMPARE(f.shownRegions(), rows);
        QCOMPARE(!f.named("SrvAutoRecommendedTag")->isHidden(), tag);
        QVERIFY(!f.showingRelays());
        // The first match always moves to the top slot.
        if (!rows.isEmpty())
            QCOMPARE(f.row(rows.first())->geometry(), QRect(10, 0, 945, 44));
    }

    void clicksThatDoNothing()
    {
        Fixture f(sampleRelays());
        // In the Automatic view a region row opens nothing.
        f.named<QPushButton>("SrvAutoClick")->click();
        f.row("Europe")->click();
        f.row("Auto")->click();
        QVERIFY(!f.showingRelays());
        QVERIFY(f.regionsAsked.isEmpty());
        // Neither does the round search button.
        f.named<QPushButton>("SrvSearchBtnHit")->click();
        f.named<QPushButton>("ServerRegionReadMoreHit")->click();
        QVERIFY(!f.showingRelays());
        // Nor the Auto row in the Manual view, were it clicked.
        f.named<QPushButton>("SrvManualClick")->click();
        // The slot is called directly because the Auto row is hidden in the Manual view and cannot
        // be clicked.
        f.picker->onRegionButtonClicked(f.row("Auto"));
        QVERIFY(!f.showingRelays());
        // No path in this test chose a relay.
        QCOMPARE(f.store.writes, 0);
    }

    void relaysOrderedByPing()
    {
        Fixture f({relay("a", "alpha", "Europe"), relay("b", "Bravo", "Europe"),
                   relay("c", "charlie", "Europe"), relay("z", "Zulu", "Europe"),
                   relay("d", "delta", "Europe"), relay("e", "echo", "Europe")});
        // z has no entry, and c and e are negative, so those three are unknown; b's 0 still counts
        // as a known ping.
        f.pings = {{"a", 30}, {"b", 0}, {"c", -1}, {"d", 7}, {"e", -5}};
        f.row("Europe")->click();
        // Known pings ascending; unknown ones (negative or missing) by name,
        // capitals first.
        QCOMPARE(f.relayRows(), (QList<QPair<QString, QString>>{{"Bravo", "0 ms"},
                                                                {"delta", "7 ms"},
                                                                {"alpha", "30 ms"},
                                                                {"Zulu", "-1"},
                                                                {"charlie", "-1"},
                                                                {"echo", "-1"}}));
        // Row 0 sits at y 54 because the back row takes 0..44.
        QCOMPARE(f.relayRow(0)->geometry(), QRect(0, 54, 965, 44));
        QCOMPARE(f.relayRow(5)->geometry(), QRect(0, 54 + 5 * 54, 965, 44));
        // Back row plus six rows at a 54 px pitch: 44 + 6 * 54 = 368.
        QCOMPARE(f.serversPage()->geometry(), QRect(0, 0, 965, 44 + 6 * 54));
        auto *known = f.relayRow(0)->findChild<QLabel *>(QStringLiteral("SrvServerPing"));
        auto *unknown = f.relayRow(3)->findChild<QLabel *>(QStringLiteral("SrvServerPing"));
        // Each ping label carries its relay's id.
        QCOMPARE(known->property("server_id").toString(), QStringLiteral("b"));
        QCOMPARE(unknown->property("server_id").toString(), QStringLiteral("z"));
        // What is drawn: white for a known ping, red for an unknown one.
        QTRY_VERIFY_WITH_TIMEOUT(f.serversPage()->isVisible(), kConditionWaitMs);
        // Scans every pixel of the grabbed widget and stops at the first one the test accepts.
        const auto hasColour = [](QWidget *w, auto test) {
            const QImage image = w->grab().toImage();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (test(QColor(image.pixel(x, y))))
                        return true;
                }
            }
            return false;
        };
        const auto reddish = [](const QColor &c) {
            return c.red() > 180 && c.green() < 120 && c.blue() < 80;
        };
        const auto whitish = [](const QColor &c) {
            return c.red() > 200 && c.green() > 200 && c.blue() > 200;
        };
        QVERIFY(hasColour(unknown, reddish));
        QVERIFY(!hasColour(unknown, whitish));
        QVERIFY(hasColour(known, whitish));
        QVERIFY(!hasColour(known, reddish));
        QVERIFY(hasColour(f.relayRow(0)->findChild<QLabel *>(QStringLiteral("SrvServerName")), whitish));
    }

    // The page's rows are refilled rather than rebuilt: a narrower list
    // leaves no stale row findable, a row's look follows its new ping, and a
    // click picks what the row shows now.
    void rowsAreRefilledInPlace()
    {
        Fixture f(
            {relay("a", "Alpha", "Europe"), relay("b", "Beta", "Europe"), relay("g", "Gamma", "Europe")});
        // Alpha has no ping and so sorts after Beta and Gamma.
        f.pings = {{"b", 10}, {"g", 20}};
        QSignalSpy spy(f.picker.get(), &ServerPicker::relayPicked);
        // Every name holds an "a", so all three relays match.
        f.edit()->setText(QStringLiteral("a"));
        QCOMPARE(f.relayRows(),
                 (QList<QPair<QString, QString>>{{"Beta", "10 ms"}, {"Gamma", "20 ms"}, {"Alpha", "-1"}}));
        QPushButton *first = f.relayRow(0);
        // Someone else restyles a ping label (the ping sweep does).
        f.relayRow(1)->findChild<QLabel *>(QStringLiteral("SrvServerPing"))->setStyleSheet("color: green;");

        // Narrowing to one match must leave exactly one name and ping label findable under the
        // page, and the row widget must be the one reused.
        f.edit()->setText(QStringLiteral("alpha"));
        QCOMPARE(f.relayRows(), (QList<QPair<QString, QString>>{{"Alpha", "-1"}}));
        QCOMPARE(f.serversPage()->findChildren<QLabel *>(QStringLiteral("SrvServerPing")).size(), 1);
        QCOMPARE(f.serversPage()->findChildren<QLabel *>(QStringLiteral("SrvServerName")).size(), 1);
        QCOMPARE(f.relayRow(0), first);
        auto *ping = first->findChild<QLabel *>(QStringLiteral("SrvServerPing"));
        QCOMPARE(ping->property("server_id").toString(), QStringLiteral("a"));
        // Waits for the label to be shown so grab() paints it.
        QTRY_VERIFY_WITH_TIMEOUT(ping->isVisible(), kConditionWaitMs);
        const QImage image = ping->grab().toImage();
        bool red = false;
        for (int y = 0; y < image.height() && !red; ++y) {
            for (int x = 0; x < image.width() && !red; ++x) {
                const QColor c(image.pixel(x, y));
                red = c.red() > 180 && c.green() < 120 && c.blue() < 80;
            }
        }
        // The restyle done above is gone: the reused label paints the unknown-ping red again.
        QVERIFY(red);
        first->click();
        QCOMPARE(spy.size(), 1);
        // The reused row picks the relay it now shows, not the one it showed before.
        QCOMPARE(f.store.key, QStringLiteral("a"));

        // Changing the text and back makes the search run again, refilling three rows.
        f.edit()->setText(QStringLiteral("a "));
        f.edit()->setText(QStringLiteral("a"));
        QCOMPARE(f.relayRows().size(), 3);
        const QList<QLabel *> pings =
            f.serversPage()->findChildren<QLabel *>(QStringLiteral("SrvServerPing"));
        QCOMPARE(pings.size(), 3);
        for (QLabel *label : pings)
            QVERIFY(label->styleSheet().isEmpty());
        // Order is now Beta, Gamma, Alpha, so row 2 picks a and row 1 picks g.
        f.relayRow(2)->click();
        QCOMPARE(f.store.key, QStringLiteral("a"));
        f.relayRow(1)->click();
        QCOMPARE(f.store.key, QStringLiteral("g"));
    }

    void emptyRegionSaysSo()
    {
        Fixture f(sampleRelays());
        // No relay has this region, so the list shows only the back row and the empty line.
        f.picker->showRegionServers(QStringLiteral("Oceania"));
        QVERIFY(f.showingRelays());
        // The empty line sits at y 62 with height 20, so the page ends at 82.
        QCOMPARE(f.serversPage()->height(), 82);
        auto *empty = f.named<QLabel>("SrvServerListEmpty");
        QVERIFY(empty);
        QCOMPARE(empty->text(), QStringLiteral("No servers found."));
        QCOMPARE(empty->geometry(), QRect(20, 62, 925, 20));
        QVERIFY(f.relayRows().isEmpty());
        // A new list drops the old rows and the empty line at once.
        f.picker->showRegionServers(QStringLiteral("Europe"));
        // The lookup yields nullptr, so the empty line is gone, not just hidden.
        QVERIFY(!f.named<QLabel>("SrvServerListEmpty"));
        QCOMPARE(f.relayRows().size(), 2);
        // A blank region opens nothing new.
        f.picker->showRegionServers(QStringLiteral("   "));
        // The blank region is never asked for.
        QCOMPARE(f.regionsAsked, (QStringList{"Oceania", "Europe"}));
    }

    void unreadablePingFileMeansUnknownPings_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{servers: nope");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("servers not an object") << QByteArray(R"({"servers": [1]})");
        // Bytes that are not valid text at all.
        QTest::newRow("binary") << QByteArray("\x00\xff\x01", 3);
    }
    void unreadablePingFileMeansUnknownPings()
    {
        QFETCH(QByteArray, content);
        QFile file(RelayChoice::serverPingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Pings come from the damaged file; each row still shows, with every ping unknown.
        Fixture f(
            {relay("1", "b-relay", "Asia"), relay("2", "a-relay", "Asia"), relay("3", "C-relay", "Asia")},
            true);
        f.row("Asia")->click();
        // With no known pings the order is by name, upper-case C first.
        QCOMPARE(f.relayRows(),
                 (QList<QPair<QString, QString>>{{"C-relay", "-1"}, {"a-relay", "-1"}, {"b-relay", "-1"}}));
    }

    void pingFileIsRead()
    {
        QFile file(RelayChoice::serverPingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Relay 3's ping is not a number, so it counts as unknown and sorts last.
        file.write(R"({"servers": {"1": {"ping": 40}, "2": {"ping": 12}, "3": {"ping": "x"}}})");
        file.close();
        Fixture f({relay("1", "one", "Asia"), relay("2", "two", "Asia"), relay("3", "three", "Asia")}, true);
        f.row("Asia")->click();
        QCOMPARE(f.relayRows(),
                 (QList<QPair<QString, QString>>{{"two", "12 ms"}, {"one", "40 ms"}, {"three", "-1"}}));
    }

    void pickStoresTheRelay_data()
    {
        // port is a raw map value so invalid forms can be passed to RelayRecord::fromMap.
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("region");
        QTest::addColumn<int>("storedPort");
        // card is the first relayPicked argument: the name, else the region when the name is
        // blank, else the search results title.
        QTest::addColumn<QString>("card");
        // In these rows every port that is zero, missing, negative or not a number ends up stored
        // as 50000.
        QTest::newRow("port 0") << QVariant(0) << "Frankfurt 1"
                                << "Europe" << 50000 << "Frankfurt 1";
        QTest::newRow("own port") << QVariant(7000) << "Frankfurt 1"
                                  << "Europe" << 7000 << "Frankfurt 1";
        QTest::newRow("no port") << QVariant() << "Frankfurt 1"
                                 << "Europe" << 50000 << "Frankfurt 1";
        QTest::newRow("negative port") << QVariant(-3) << "Frankfurt 1"
                                       << "Europe" << 50000 << "Frankfurt 1";
        QTest::newRow("port not a number") << QVariant("abc") << "Frankfurt 1"
                                           << "Europe" << 50000 << "Frankfurt 1";
        QTest::newRow("no name") << QVariant(50001) << ""
                                 << "Europe" << 50001 << "Europe";
        QTest::newRow("blank name") << QVariant(50001) << "  "
                                    << "Europe" << 50001 << "Europe";
        // Found by search: no name and no region leave the page's title.
        QTest::newRow("no name, no region") << QVariant(50001) << ""
                                            << "" << 50001 << "Search results";
    }
    void pickStoresTheRelay()
    {
        QFETCH(QVariant, port);
        QFETCH(QString, name);
        QFETCH(QString, region);
        QFETCH(int, storedPort);
        QFETCH(QString, card);
        // The port as the relay's map form holds it.
        const int portNumber = RelayRecord::fromMap({{"port", port}}).port;
        RelayRecord picked = relay("rel-7", name, region, "Zurich", "Switzerland", portNumber);
        picked.countryCode = QStringLiteral("CH");
        picked.flag = QStringLiteral("/uploads/flags/ch.png");
        Fixture f({picked});
        QSignalSpy spy(f.picker.get(), &ServerPicker::relayPicked);
        // Found by its city; the search spans every region.
        f.edit()->setText(QStringLiteral("zurich"));
        QCOMPARE(f.relayRows().size(), 1);
        f.relayRow(0)->click();
        QCOMPARE(f.store.key, QStringLiteral("rel-7"));
        QCOMPARE(f.store.ip, picked.ipAddress);
        QCOMPARE(f.store.name, name);
        QCOMPARE(f.store.countryCode, QStringLiteral("CH"));
        QCOMPARE(f.store.port, storedPort);
        // A pick switches the store to manual mode.
        QVERIFY(!f.store.automatic);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), card);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("CH"));
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("/uploads/flags/ch.png"));
        // The picker itself stays as it was.
        QVERIFY(f.picker->isManual());
        QVERIFY(f.showingRelays());
    }

    void backRowReturnsToTheRegions()
    {
        Fixture f(sampleRelays());
        // A search opens the relay list with the back row at the top.
        f.edit()->setText(QStringLiteral("paris"));
        auto *back = f.named<QPushButton>("SrvServersBackRow");
        QVERIFY(back);
        QCOMPARE(back->geometry(), QRect(0, 0, 965, 44));
        QCOMPARE(back->findChild<QLabel *>(QStringLiteral("SrvServersBackText"))->text(),
                 QStringLiteral("Back"));
        back->click();
        // Going back also empties the search field.
        QVERIFY(f.edit()->text().isEmpty());
        QVERIFY(!f.showingRelays());
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Europe", "Middle East"}));

        // From a region's relays, too; and with the search field gone the
        // back row still returns.
        f.row("Europe")->click();
        QVERIFY(f.showingRelays());
        // After this, edit() returns nullptr, so the rest of the test only clicks the back row.
        delete f.edit();
        f.named<QPushButton>("SrvServersBackRow")->click();
        QVERIFY(!f.showingRelays());
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Europe", "Middle East"}));
    }

    void switchingViewsClearsTheSearch()
    {
        // Switching views closes an open region and clears typed text, and the Manual placeholder
        // returns.
        Fixture f(sampleRelays());
        f.row("Europe")->click();
        QVERIFY(f.showingRelays());
        f.named<QPushButton>("SrvAutoClick")->click();
        QVERIFY(!f.showingRelays());
        f.edit()->setText(QStringLiteral("eur"));
        f.named<QPushButton>("SrvManualClick")->click();
        QVERIFY(f.edit()->text().isEmpty());
        QCOMPARE(f.edit()->placeholderText(), QStringLiteral("Search for a server"));
        QVERIFY(!f.showingRelays());
        QCOMPARE(f.shownRegions(), (QStringList{"Asia", "Europe", "Middle East"}));
    }

    // Blank names and regions, and many relays: rows by name, nothing lost.
    void manyAndBlankRelays()
    {
        QList<RelayRecord> relays;
        // 500 relays; every 50th has no name and every 7th has a blank region (i = 0, 7, ..., 497,
        // so 72 of them).
        for (int i = 0; i < 500; ++i)
            relays << relay(QStringLiteral("id%1").arg(i, 3, 10, QLatin1Char('0')),
                            i % 50 == 0 ? QString()
                                        : QStringLiteral("relay %1").arg(i, 3, 10, QLatin1Char('0')),
                            i % 7 == 0 ? QStringLiteral("  ") : QStringLiteral("Europe"));
        Fixture f(relays);
        // Blank regions add no row, so only Europe is listed.
        QCOMPARE(f.shownRegions(), QStringList{"Europe"});
        // The 490 named relays match "relay", including those with a blank region, since search
        // spans all relays.
        f.edit()->setText(QStringLiteral("relay"));
        // The rows the list shows come at once, the rest in later turns.
        QCOMPARE(f.relayRows().size(), ServerPicker::kRowsPerSlice);
        // The content height covers the back row and all 490 rows, 44 + 490 * 54 = 26504, before
        // every row exists.
        QCOMPARE(f.named("SrvRegionContent")->minimumHeight(), 44 + 490 * 54);
        QTRY_COMPARE_WITH_TIMEOUT(f.relayRows().size(), 490, kConditionWaitMs);
        // All pings are unknown, so rows sort by name and relay 001 comes first.
        QCOMPARE(f.relayRows().first().first, QStringLiteral("relay 001"));
        QCOMPARE(f.relayRows().last().second, QStringLiteral("-1"));
        QCOMPARE(f.named("SrvRegionContent")->minimumHeight(), 44 + 490 * 54);
        f.edit()->setText(QString(1000, QLatin1Char('r')));
        QCOMPARE(f.relayRows().size(), 0);
        QVERIFY(f.named<QLabel>("SrvServerListEmpty"));
        f.edit()->clear();
        // Clearing the search returns to the regions before Europe is opened.
        f.row("Europe")->click();
        // Europe holds the 500 - 72 = 428 relays with a non-blank region, eight of them nameless.
        QTRY_COMPARE_WITH_TIMEOUT(f.relayRows().size(), 500 - 72, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.relayRows().last().first, QStringLiteral("relay 499"), kConditionWaitMs);
        // Nameless relays sort first among the unknown pings.
        QCOMPARE(f.relayRows().first().first, QString());
    }
};

QTEST_MAIN(TestServerPicker)
#include "tst_serverpicker.moc"
