/*
 * Checks the window's placement and visibility rules as plain functions, without building any
 * widget: the data slots feed rows through QFETCH into WindowRules calls, and each result is
 * compared with the row's expected value. The local sectionName helper turns a Section back into
 * the object name the section table gives it, so rows can be named, and home places matched, by
 * those names. Before each test, init turns painter warnings into failures.
 */
#include "support/PainterWarnings.h"
#include "ui/mainwindow/WindowRules.h"

#include <QSet>
#include <QTest>

#include <algorithm>

using namespace WindowRules;

namespace {

// The object name the table gives a section ("" for one it leaves out).
const char *sectionName(Section section)
{
    // A linear scan in which the first entry with a matching section wins, so a section written
    // twice would hide the later entry's name; sectionTableNamesEverySectionOnce guards against
    // that.
    for (const SectionInfo &info : sectionTable()) {
        if (info.section == section)
            return info.objectName;
    }
    // A section the table lacks matches no real object name, so in homeSections the lookup by name
    // finds nothing and the QVERIFY on the iterator fails, rather than a wrong x being compared.
    return "";
}

} // namespace

// The placement and visibility rules of the window, read as tables.
class TestWindowRules : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSupport::failOnPainterWarnings(); }

    // The rows expect isPersian to trim spaces, ignore case, and accept a bare fa and an
    // underscore separator; fr-FR and the empty code are not Persian.
    void persianTest_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("persian");
        QTest::newRow("fa-IR") << "fa-IR" << true;
        QTest::newRow("padded upper case") << "  FA-ir " << true;
        QTest::newRow("bare fa") << "fa" << true;
        QTest::newRow("fa_IR") << "fa_IR" << true;
        QTest::newRow("en-US") << "en-US" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("fr is not fa") << "fr-FR" << false;
    }
    void persianTest()
    {
        QFETCH(QString, code);
        QFETCH(bool, persian);
        QCOMPARE(isPersian(code), persian);
    }

    // Only 1080 in the stored text picks the small size 1080x608, wherever it stands ("x1080"
    // counts); "108 0" split by a space does not, and empty or unreadable text falls back to
    // 1440x810.
    void windowSize_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default text") << "(1440 x 810)" << QSize(1440, 810);
        QTest::newRow("small text") << "(1080 x 608)" << QSize(1080, 608);
        QTest::newRow("1080 anywhere") << "x1080" << QSize(1080, 608);
        QTest::newRow("empty") << "" << QSize(1440, 810);
        QTest::newRow("garbage") << "big please" << QSize(1440, 810);
        QTest::newRow("108 0 split") << "108 0" << QSize(1440, 810);
    }
    void windowSize()
    {
        QFETCH(QString, stored);
        QFETCH(QSize, size);
        QCOMPARE(windowSizeForOption(stored), size);
    }

    // In English the close button sits at width minus 74 (1440 gives 1366) and minimise 64 further
    // left (1302); in Persian they are fixed at 20 and 84. The Persian side column is at width
    // minus 94 (1440 gives 1346), and width 50 expects 0 rather than -44.
    void placesForLanguage_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("persian");
        QTest::addColumn<QPoint>("close");
        QTest::addColumn<QPoint>("minimize");
        QTest::addColumn<int>("sideX");
        QTest::newRow("English 1440") << 1440 << false << QPoint(1366, 20) << QPoint(1302, 20) << 24;
        QTest::newRow("Persian 1440") << 1440 << true << QPoint(20, 20) << QPoint(84, 20) << 1346;
        QTest::newRow("English 1080") << 1080 << false << QPoint(1006, 20) << QPoint(942, 20) << 24;
        QTest::newRow("Persian 1080") << 1080 << true << QPoint(20, 20) << QPoint(84, 20) << 986;
        QTest::newRow("Persian narrower than the column")
            << 50 << true << QPoint(20, 20) << QPoint(84, 20) << 0;
    }
    void placesForLanguage()
    {
        QFETCH(int, width);
        QFETCH(bool, persian);
        QFETCH(QPoint, close);
        QFETCH(QPoint, minimize);
        QFETCH(int, sideX);
        const WindowButtonPlaces places = windowButtonPlaces(width, persian);
        QCOMPARE(places.close, close);
        QCOMPARE(places.minimize, minimize);
        QCOMPARE(sideNavX(width, persian), sideX);
    }

    void headerSpacer()
    {
        // The minimise button ends at 84 + 54; the row starts 24 in, after a 70 wide column.
        QCOMPARE(headerSpacerWidth(true, 138, 24, 70), 54);
        // The same arguments give 35 left-to-right, so the spacer depends on which side the
        // buttons stand.
        QCOMPARE(headerSpacerWidth(false, 138, 24, 70), 35);
        // A button edge at 10, left of where the row starts, gives 0 rather than a negative width.
        QCOMPARE(headerSpacerWidth(true, 10, 24, 70), 0);
    }

    void homeSections_data()
    {
        QTest::addColumn<bool>("persian");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("x");
        const struct
        {
            const char *name;
            int ltr;
            int rtl;
        } table[] = {
            // In Persian the columns move left but keep their order.
            {"ConnectionsSection", 120, 20},   {"ConnectionsSectionRight", 780, 680},
            {"DashboardLowerLeft", 120, 20},   {"DashboardLowerRight", 781, 681},
            {"BottomBreakerSection", 120, 20}, {"HelpCardTutorials", 120, 20},
            {"HelpCardSupport", 560, 460},     {"HelpCardDiscord", 1000, 900},
        };
        // Two rows per entry, named by section and language, so a failure names both; each Persian
        // x is the English one minus 100, e.g. HelpCardDiscord 1000 becomes 900.
        for (const auto &row : table) {
            QTest::addRow("%s en", row.name) << false << QString::fromLatin1(row.name) << row.ltr;
            QTest::addRow("%s fa", row.name) << true << QString::fromLatin1(row.name) << row.rtl;
        }
    }
    void homeSections()
    {
        QFETCH(bool, persian);
        QFETCH(QString, name);
        QFETCH(int, x);
        const auto places = homeSectionPlaces(persian);
        // Places are matched through the table's object name, so a section the table leaves out
        // can never match a row.
        const auto it = std::find_if(places.begin(), places.end(), [&](const SectionX &p) {
            return name == QLatin1String(sectionName(p.section));
        });
        // A missing section fails here instead of dereferencing end().
        QVERIFY(it != places.end());
        QCOMPARE(it->x, x);
    }

    void sectionTableNamesEverySectionOnce()
    {
        // A section left out of the table would silently never be shown or
        // hidden; a name written twice would switch the wrong widget.
        QSet<int> sections;
        QSet<QString> names;
        for (const SectionInfo &info : sectionTable()) {
            QVERIFY2(!sections.contains(int(info.section)), info.objectName);
            QVERIFY2(!names.contains(QLatin1String(info.objectName)), info.objectName);
            sections.insert(int(info.section));
            names.insert(QLatin1String(info.objectName));
            // The helper's first-match lookup must land on this same entry's name.
            QCOMPARE(sectionName(info.section), info.objectName);
        }
        // With duplicates already rejected, the number of distinct sections must equal
        // RouteSettingsPanel's integer value plus one.
        QCOMPARE(sections.size(), int(Section::RouteSettingsPanel) + 1);
    }

    // In Persian the side navigation stands at the right edge: every page
    // that keeps its left-to-right layout moves left by 100 px as a whole,
    // so its right edge (1420 at most) clears the column at 1346. Mirrored
    // home sections and the titles that mirror themselves stay put here.
    void persianShift_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("shift");
        const QList<Section> pages = {Section::GamesTitle,
                                      Section::GamesSectionWrap,
                                      Section::QuorlixConnLeft,
                                      Section::QuorlixConnRightScroll,
                                      Section::QuorlixConnHeader,
                                      Section::ConsoleConnOverlay,
                                      Section::ServerRegionBack,
                                      Section::ServerRegionPageTitle,
                                      Section::ServerRegionLeftPanel,
                                      Section::ServerRegionRightPanel,
                                      Section::ConnectionsLandingTitle,
                                      Section::ConnectionsLandingBanner,
                                      Section::ConnectionsLandingBody,
                                      Section::SettingsTitle,
                                      Section::SettingsResetDefaultButton,
                                      Section::SettingsPreferencesCard,
                                      Section::SettingsLeftSectionCard,
                                      Section::SettingsRightSectionCard,
                                      Section::SettingsBottomLeftSectionCard,
                                      Section::SettingsBottomRightSectionCard,
                                      Section::ProfileTitle,
                                      Section::ProfileLeftSection,
                                      Section::ProfileLogoutButton,
                                      Section::RouteSettingsPanel};
        // Each page in this list expects x 120 to become 20 in Persian.
        for (Section s : pages)
            QTest::newRow(sectionName(s)) << int(s) << -100;
        // These five expect sectionX to return 120 in both directions.
        for (Section s : {Section::DashboardTitle, Section::ConnectionsSection, Section::QuorlixConnRight,
                          Section::NotifDropdownOverlay, Section::LogoutConfirmOverlay})
            QTest::newRow(sectionName(s)) << int(s) << 0;
    }
    void persianShift()
    {
        QFETCH(int, section);
        QFETCH(int, shift);
        // Left-to-right, x passes through unchanged for every row; in Persian it is 120 plus the
        // row's shift.
        QCOMPARE(sectionX(Section(section), 120, false), 120);
        QCOMPARE(sectionX(Section(section), 120, true), 120 + shift);
        // For a shifted page the right edge 1420 minus 100 is 1320, left of the Persian side
        // column at design width; unshifted rows pass through the shift == 0 clause.
        QVERIFY(1420 + (shift ? shift : 0) < sideNavX(kDesignWidth, true) || shift == 0);
    }

    void placedOnlySectionsAreNeverShownOrHidden()
    {
        // Every nav id is asked only with programmatic set to true.
        for (int id : {int(NavHome), int(NavGames), int(NavNetwork), int(NavSetting), int(NavProfile)}) {
            // RouteSettingsPanel is placed but never switched, so no rule list may name it.
            for (const SectionVisibility &rule : sectionVisibility(id, true))
                QVERIFY(rule.section != Section::RouteSettingsPanel);
        }
    }

    // A Network click shows the landing and hides the connection panel, while a programmatic open
    // does the reverse. Id 7 matches no nav button, yet DashboardTitle is expected to be listed
    // and hidden, not absent, because the lookup must succeed.
    void sectionVisibilityPerView_data()
    {
        QTest::addColumn<int>("navId");
        QTest::addColumn<bool>("programmatic");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("visible");
        QTest::newRow("landing title on a Network click")
            << int(NavNetwork) << false << int(Section::ConnectionsLandingTitle) << true;
        QTest::newRow("no connection panel on a Network click")
            << int(NavNetwork) << false << int(Section::QuorlixConnLeft) << false;
        QTest::newRow("connection panel when a game opens")
            << int(NavNetwork) << true << int(Section::QuorlixConnLeft) << true;
        QTest::newRow("no landing when a game opens")
            << int(NavNetwork) << true << int(Section::ConnectionsLandingBody) << false;
        QTest::newRow("the connection title never shows")
            << int(NavNetwork) << true << int(Section::QuorlixConnectionTitle) << false;
        QTest::newRow("server region stays closed")
            << int(NavNetwork) << true << int(Section::ServerRegionLeftPanel) << false;
        QTest::newRow("Home shows the hero") << int(NavHome) << true << int(Section::ConnectionsHero) << true;
        QTest::newRow("an unknown id shows nothing") << 7 << false << int(Section::DashboardTitle) << false;
    }
    void sectionVisibilityPerView()
    {
        QFETCH(int, navId);
        QFETCH(bool, programmatic);
        QFETCH(int, section);
        QFETCH(bool, visible);
        const auto rules = sectionVisibility(navId, programmatic);
        const auto it = std::find_if(rules.begin(), rules.end(),
                                     [&](const SectionVisibility &r) { return int(r.section) == section; });
        // A section absent from the rules fails here: each row expects its section listed with an
        // explicit visibility.
        QVERIFY(it != rules.end());
        QCOMPARE(it->visible, visible);
    }

    void rootFrameHeight_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("height");
        QTest::newRow("home scrolls to its content") << int(NavHome) << 1500;
        QTest::newRow("games is one screen") << int(NavGames) << 810;
        QTest::newRow("network is one screen") << int(NavNetwork) << 810;
        QTest::newRow("setting scrolls to its content") << int(NavSetting) << 1100;
        QTest::newRow("profile is one screen") << int(NavProfile) << 810;
    }
    void rootFrameHeight()
    {
        QFETCH(int, id);
        QFETCH(int, height);
        // Home takes the first content height (1500) and Setting the second (1100); Games, Network
        // and Profile take the window height, 810.
        QCOMPARE(rootFrameMinimumHeight(id, 1500, 1100, 810), height);
    }
};

// QTEST_APPLESS_MAIN creates no QApplication, so these rule functions must work without one.
QTEST_APPLESS_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
