/*
 * Holds the window's layout decisions as stateless functions of their arguments: window size,
 * side-navigation and window-button positions, and header spacing. It also holds which sections
 * each navigation id shows, per-language section x values, raise orders and the root frame's
 * minimum height. The only stored data is the section table, built once on first use.
 * `sectionVisibility()` and `sectionX()` both read that table, so its order and shift column
 * decide both switching and Persian placement.
 */
#include "ui/mainwindow/WindowRules.h"

#include "ui/pages/home/HomeMetrics.h"

#include <algorithm>

namespace WindowRules {

QSize windowSizeForOption(const QString &sizeText)
{
    // Any text containing "1080" picks the small size, so "1920x1080" yields 1080×608 as well.
    if (sizeText.contains(QLatin1String("1080")))
        return QSize(kSmallWidth, kSmallHeight);
    return QSize(kDesignWidth, kDesignHeight);
}

int sideNavX(int windowWidth, bool persian)
{
    // Same rule as `SideNavigation::place()`. With width 1440 in Persian this gives 1346; with
    // width 80 it clamps to 0.
    return persian ? std::max(0, windowWidth - kSideNavLeftX - kSideNavWidth) : kSideNavLeftX;
}

WindowButtonPlaces windowButtonPlaces(int headerWidth, bool persian)
{
    // In Persian the buttons sit at fixed places on the left, close at 20 and minimize at 84.
    // Otherwise they are measured from the right edge: with a 1440 header, close is at 1366 and
    // minimize at 1302, 64 px apart in both cases.
    if (persian)
        return {QPoint(20, 20), QPoint(84, 20)};
    return {QPoint(headerWidth - 74, 20), QPoint(headerWidth - 138, 20)};
}

int headerSpacerWidth(bool persian, int minimizeRight, int rowLeftMargin, int miniLogoWrapWidth)
{
    if (!persian)
        return 35;
    // Spans from the row's start past the minimize button plus 10 px. For example, minimizeRight
    // 116, margin 20 and wrap 70 give 116 + 10 − 20 − 70 = 36. A negative result clamps to 0.
    return std::max(0, minimizeRight + 10 - rowLeftMargin - miniLogoWrapWidth);
}

View viewFor(int navId, bool programmatic)
{
    switch (navId) {
    case NavHome:
        return View::Home;
    case NavGames:
        return View::Games;
    case NavNetwork:
        // The same button yields two views: a user click lands on Landing, while a programmatic
        // switch opens the connection page.
        return programmatic ? View::Connection : View::Landing;
    case NavSetting:
        return View::Setting;
    case NavProfile:
        return View::Profile;
    default:
        // An unknown id maps to Never, which `sectionVisibility()` turns into hiding every Show
        // and HideOnly section.
        return View::Never;
    }
}

const QVector<SectionInfo> &sectionTable()
{
    using S = Section;
    const auto show = SectionRule::Show;
    const auto hideOnly = SectionRule::HideOnly;
    const int page = kPersianPageShift;
    // A function-local static, so it is built once on the first call and shared by reference
    // afterwards. Entries given the fifth field move by −100 px in Persian; the others default to
    // 0.
    static const QVector<SectionInfo> table = {
        {S::DashboardTitle, "DashboardTitle", View::Home, show},
        {S::ConnectionsLandingTitle, "ConnectionsLandingTitle", View::Landing, show, page},
        {S::QuorlixConnectionTitle, "QuorlixConnectionTitle", View::Never, show},
        {S::GamesTitle, "GamesTitle", View::Games, show, page},
        {S::ProfileTitle, "ProfileTitle", View::Profile, show, page},
        {S::SettingsTitle, "SettingsTitle", View::Setting, show, page},
        {S::SettingsResetDefaultButton, "SettingsResetDefaultButton", View::Setting, show, page},
        {S::SettingsPreferencesCard, "SettingsPreferencesCard", View::Setting, show, page},
        {S::SettingsLeftSectionCard, "SettingsLeftSectionCard", View::Setting, show, page},
        {S::SettingsRightSectionCard, "SettingsRightSectionCard", View::Setting, show, page},
        {S::SettingsBottomLeftSectionCard, "SettingsBottomLeftSectionCard", View::Setting, show, page},
        {S::SettingsBottomRightSectionCard, "SettingsBottomRightSectionCard", View::Setting, show, page},
        {S::ProfileLeftSection, "ProfileLeftSection", View::Profile, show, page},
        {S::ProfileLogoutButton, "ProfileLogoutButton", View::Profile, show, page},
        {S::LogoutConfirmOverlay, "LogoutConfirmOverlay", View::Profile, hideOnly},
        {S::ConnectionsSection, "ConnectionsSection", View::Home, show},
        {S::GamesSectionWrap, "GamesSectionWrap", View::Games, show, page},
        {S::ConnectionsSectionRight, "ConnectionsSectionRight", View::Home, show},
        {S::DashboardLowerLeft, "DashboardLowerLeft", View::Home, show},
        {S::DashboardLowerRight, "DashboardLowerRight", View::Home, show},
        {S::BottomBreakerSection, "BottomBreakerSection", View::Home, show},
        {S::HelpCardTutorials, "HelpCardTutorials", View::Home, show},
        {S::HelpCardSupport, "HelpCardSupport", View::Home, show},
        {S::HelpCardDiscord, "HelpCardDiscord", View::Home, show},
        {S::ConnectionsHero, "ConnectionsHero", View::Home, show},
        {S::QuorlixConnLeft, "QuorlixConnLeft", View::Connection, show, page},
        {S::QuorlixConnRightScroll, "QuorlixConnRightScroll", View::Connection, show, page},
        {S::QuorlixConnRight, "QuorlixConnRight", View::Connection, show},
        {S::QuorlixConnHeader, "QuorlixConnHeader", View::Connection, show, page},
        {S::ConsoleConnOverlay, "ConsoleConnOverlay", View::Connection, hideOnly, page},
        {S::ConnectionsLandingBanner, "ConnectionsLandingBanner", View::Landing, show, page},
        {S::ConnectionsLandingBody, "ConnectionsLandingBody", View::Landing, show, page},
        {S::ServerRegionBack, "ServerRegionBack", View::Never, show, page},
        {S::ServerRegionPageTitle, "ServerRegionPageTitle", View::Never, show, page},
        {S::ServerRegionLeftPanel, "ServerRegionLeftPanel", View::Never, show, page},
        {S::ServerRegionRightPanel, "ServerRegionRightPanel", View::Never, show, page},
        {S::NotifDropdownOverlay, "NotifDropdownOverlay", View::Never, hideOnly},
        // The route settings panel lies inside its own full-window overlay.
        {S::RouteSettingsPanel, "RouteSettingsPanel", View::Never, SectionRule::PlaceOnly, page},
    };
    return table;
}

QVector<SectionVisibility> sectionVisibility(int navId, bool programmatic)
{
    const View view = viewFor(navId, programmatic);
    QVector<SectionVisibility> rules;
    rules.reserve(sectionTable().size());
    for (const SectionInfo &info : sectionTable()) {
        // PlaceOnly entries are left out, so the result can be shorter than the table while
        // keeping its order.
        if (info.rule != SectionRule::PlaceOnly)
            rules.append({info.section, view != View::Never && info.shownIn == view, info.rule});
    }
    return rules;
}

int sectionX(Section section, int leftToRightX, bool persian)
{
    if (!persian)
        return leftToRightX;
    // A linear scan of the table. GamesTitle at x 200 gives 100 in Persian, while DashboardTitle
    // keeps its x because its shift is 0.
    for (const SectionInfo &info : sectionTable()) {
        if (info.section == section)
            return leftToRightX + info.persianShift;
    }
    // A section without a table entry keeps its left-to-right x.
    return leftToRightX;
}

QVector<SectionX> homeSectionPlaces(bool persian)
{
    // The home metrics' table is the one source of these x values.
    const auto x = [persian](HomeMetrics::Container c) { return HomeMetrics::containerX(c, persian); };
    return {
        {Section::ConnectionsSection, x(HomeMetrics::ConnectionsSection)},
        {Section::ConnectionsSectionRight, x(HomeMetrics::ConnectionsSectionRight)},
        {Section::DashboardLowerLeft, x(HomeMetrics::DashboardLowerLeft)},
        {Section::DashboardLowerRight, x(HomeMetrics::DashboardLowerRight)},
        {Section::BottomBreakerSection, x(HomeMetrics::BottomBreakerSection)},
        {Section::HelpCardTutorials, x(HomeMetrics::HelpCardTutorials)},
        {Section::HelpCardSupport, x(HomeMetrics::HelpCardSupport)},
        {Section::HelpCardDiscord, x(HomeMetrics::HelpCardDiscord)},
    };
}

QVector<Section> initialStackingOrder()
{
    using S = Section;
    // Raised in this order, so each later entry ends above the earlier ones; the titles come last
    // and sit on top.
    return {S::ConnectionsSection,  S::ConnectionsSectionRight, S::DashboardLowerLeft,
            S::DashboardLowerRight, S::BottomBreakerSection,    S::HelpCardTutorials,
            S::HelpCardSupport,     S::HelpCardDiscord,         S::ConnectionsHero,
            S::QuorlixConnLeft,     S::QuorlixConnRightScroll,  S::QuorlixConnRight,
            S::QuorlixConnHeader,   S::ServerRegionLeftPanel,   S::ServerRegionRightPanel,
            S::ServerRegionBack,    S::ServerRegionPageTitle,   S::DashboardTitle,
            S::GamesTitle,          S::SettingsPreferencesCard, S::SettingsTitle};
}

QVector<Section> connectionPageRaiseOrder()
{
    using S = Section;
    // The header is raised first and the server-region title last, so the region widgets cover the
    // connection panels where they overlap.
    return {S::QuorlixConnHeader, S::QuorlixConnLeft,       S::QuorlixConnRightScroll,
            S::QuorlixConnRight,  S::ServerRegionLeftPanel, S::ServerRegionRightPanel,
            S::ServerRegionBack,  S::ServerRegionPageTitle};
}

QVector<Section> gamesRaiseOrder()
{
    return {Section::GamesTitle, Section::GamesSectionWrap};
}

// Home and Setting scroll, so they take their content heights; any other id, including unknown
// ones, gets one screen. For example, Network in an 810 px window gives 810.
int rootFrameMinimumHeight(int navId, int homeContentHeight, int settingsContentHeight, int windowHeight)
{
    switch (navId) {
    case NavHome:
        return homeContentHeight;
    case NavSetting:
        return settingsContentHeight;
    default:
        return windowHeight;
    }
}

} // namespace WindowRules
