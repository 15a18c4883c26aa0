/*
 * Runs the server picker's two views on widgets built elsewhere. It restyles the Automatic and
 * Manual cards and filters and packs the region rows. In the Manual view it swaps the region list
 * for a servers page of relay rows sorted by ping. Widget signals arrive through the constructor's
 * connections, and every view change ends in searchServers, which decides from m_manual, the
 * search term and whether the servers page is showing what the list holds. Relays, pings, flags
 * and the selected-relay store are reached only through m_sources. Relay rows are kept across
 * lists, parked when surplus and refilled kRowsPerSlice per event-loop turn; a click on a row
 * stores its relay and emits relayPicked.
 */
#include "ui/pages/servers/ServerPicker.h"
#include "ui/widgets/PlainText.h"

#include "connection/RelayChoice.h"
#include "storage/DatabaseManager.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/pages/servers/CountryFlags.h"
#include "ui/widgets/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>

using PageLooks::interFont;

namespace {

// The idle border has the background's colour, so both states keep the same 1 px border and the
// card keeps its size when it switches.
const char kIdleCardLook[] =
    "background-color: " QX_RAISED ";border-radius: 14px;border: 1px solid " QX_RAISED ";";
const char kSelectedCardLook[] =
    "background-color: rgba(" QX_ACCENT_RGB ", 0.10);border-radius: 14px;border: 1px "
    "solid rgba(" QX_ACCENT_RGB ", 0.30);";
// %1 takes the title colour: accent for the selected card, white for the other.
const char kCardTitleLook[] =
    "color: %1;background: transparent;font-family: " QX_FONT ";font-size: 16px;font-weight: 600;";

// Either marker is enough: the srvIsAutoRegion property or the English name "Auto".
bool isAutoRow(const QPushButton *row, const QString &name)
{
    return row->property("srvIsAutoRegion").toBool() || name == QLatin1String("Auto");
}

// The servers page's left chevron, drawn rather than loaded.
QPixmap backChevron()
{
    // An 18 x 18 transparent canvas; the path runs from the top right to the middle point (6.3, 9)
    // and out to the bottom right, a chevron centred on y = 9 with round caps and joins.
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(QStringLiteral(QX_MUTED)), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(11.7, 3.6);
    path.lineTo(6.3, 9);
    path.lineTo(11.7, 14.4);
    painter.drawPath(path);
    return pixmap;
}

} // namespace

// Each source reaches its singleton at call time, not when the defaults are made, so every reload
// or search reads the current database and ping file. loadFlag ignores the flag URL and shows only
// the bundled flag for the country code.
ServerPicker::Sources ServerPicker::Sources::defaults()
{
    Sources sources;
    sources.regions = [] { return DatabaseManager::instance()->getServerRegions(); };
    sources.activeServers = [] { return DatabaseManager::instance()->activeRelays(); };
    sources.serversInRegion = [](const QString &region) {
        return DatabaseManager::instance()->activeRelaysInRegion(region);
    };
    sources.pings = [] { return RelayChoice::loadServerPings(RelayChoice::serverPingsPath()); };
    sources.store = RelayChoice::settingsStore();
    sources.loadFlag = [](QLabel *label, const QString &countryCode, const QString &) {
        CountryFlags::showResourceFlag(label, countryCode);
    };
    return sources;
}

ServerPicker::ServerPicker(const Widgets &widgets, Sources sources, QObject *parent)
    : QObject(parent), m_w(widgets), m_sources(std::move(sources))
{
    // Choosing Automatic restyles first and only then emits automaticChosen, so listeners find the
    // picker already in the Automatic view.
    if (m_w.autoClick)
        connect(m_w.autoClick, &QPushButton::clicked, this, [this] {
            applyServerModeStyle(false);
            emit automaticChosen();
        });
    if (m_w.manualClick)
        connect(m_w.manualClick, &QPushButton::clicked, this, [this] { applyServerModeStyle(true); });
    for (const QPointer<QPushButton> &row : std::as_const(m_w.regionRows)) {
        if (!row)
            continue;
        // The raw button is captured because the button is the connection's sender: Qt drops the
        // connection when the button is destroyed, so the lambda never runs on a dead button.
        QPushButton *button = row;
        connect(button, &QPushButton::clicked, this, [this, button] { onRegionButtonClicked(button); });
    }
    if (m_w.searchEdit)
        connect(m_w.searchEdit, &QLineEdit::textChanged, this, &ServerPicker::searchServers);
    // The Manual view is set while m_regions is still empty, so layoutRegionRows shows every
    // region row; reloadServerPicker then narrows them to the regions of active relays.
    applyServerModeStyle(true);
    reloadServerPicker();
}

QString ServerPicker::regionName(const QPushButton *row)
{
    if (!row)
        return {};
    // The English property wins over the button text, which may be translated; the trimmed text is
    // used only for rows without the property.
    const QString name = row->property("srvRegionName").toString();
    return name.isEmpty() ? row->text().trimmed() : name;
}

QString ServerPicker::searchText(const RelayRecord &relay)
{
    // Example: name "Tokyo-1", city "Tokyo", region "Asia", country "Japan" give "tokyo-1 tokyo
    // asia japan". Since the fields are joined by spaces, a term that spans two fields, such as
    // "tokyo asia", also matches.
    return (relay.name + QLatin1Char(' ') + relay.city + QLatin1Char(' ') + relay.region + QLatin1Char(' ') +
            relay.country)
        .trimmed()
        .toLower();
}

QList<RelayRecord> ServerPicker::matchingRelays(const QList<RelayRecord> &relays, const QString &term)
{
    QList<RelayRecord> kept;
    for (const RelayRecord &relay : relays) {
        // This is a plain substring test, so the term must already be lower-case. An empty term
        // keeps every relay, because every string contains the empty string.
        if (searchText(relay).contains(term))
            kept.append(relay);
    }
    return kept;
}

QString ServerPicker::cardText(const PickedRow &row)
{
    // Blank means empty after trimming: a name of spaces falls through to the region, and a blank
    // region falls through to the title.
    if (!row.name.trimmed().isEmpty())
        return row.name;
    if (!row.region.trimmed().isEmpty())
        return row.region;
    return row.title;
}

int ServerPicker::listTop() const
{
    return m_manual ? kListTopManual : kListTopAutomatic;
}

int ServerPicker::listHeight() const
{
    // Without a scroll area the height is derived: 610 - 274 - 20 = 316 in the Manual view and 356
    // in the Automatic one.
    return m_w.scroll ? m_w.scroll->height() : kPanelHeight - listTop() - kBottomMargin;
}

void ServerPicker::placeList(int top)
{
    // The list always ends kBottomMargin above the panel's bottom, so moving its top also changes
    // its height: 316 px at top 274, 356 px at top 234.
    if (m_w.scroll)
        m_w.scroll->setGeometry(0, top, kPanelWidth, kPanelHeight - top - kBottomMargin);
}

void ServerPicker::setContentHeight(int height)
{
    // The content is never shorter than the viewport, so a short list still fills the whole scroll
    // area.
    if (m_w.content)
        m_w.content->setMinimumSize(kPanelWidth, std::max(height, listHeight()));
}

void ServerPicker::scrollToTop()
{
    if (m_w.scroll && m_w.scroll->verticalScrollBar())
        m_w.scroll->verticalScrollBar()->setValue(0);
}

void ServerPicker::repaintList()
{
    if (m_w.scroll && m_w.scroll->viewport())
        m_w.scroll->viewport()->update();
}

void ServerPicker::applyServerModeStyle(bool manual)
{
    // Set first, because showRegionHeader, scrollServerList and searchServers below all read
    // m_manual.
    m_manual = manual;
    const QString chosen = QString::fromLatin1(kSelectedCardLook);
    const QString idle = QString::fromLatin1(kIdleCardLook);
    if (m_w.manualCard)
        m_w.manualCard->setStyleSheet(
            QStringLiteral("QWidget#SrvManualCard{%1}").arg(manual ? chosen : idle));
    if (m_w.autoCard)
        m_w.autoCard->setStyleSheet(QStringLiteral("QWidget#SrvAutoCard{%1}").arg(manual ? idle : chosen));

    // %1 takes the radio's object name, so one pair of templates styles both radios.
    const QString selectedRadio = QStringLiteral("QWidget#%1{background-color: " QX_ACCENT
                                                 ";border-radius: " QX_PX(QX_ROW_RADIUS) ";border: none;}");
    const QString idleRadio = QStringLiteral("QWidget#%1{background-color: transparent;border-radius: " QX_PX(
        QX_ROW_RADIUS) ";border: 1px solid " QX_MUTED ";}");
    if (m_w.manualRadio)
        m_w.manualRadio->setStyleSheet(
            (manual ? selectedRadio : idleRadio).arg(QLatin1String("SrvManualRadio")));
    if (m_w.autoRadio)
        m_w.autoRadio->setStyleSheet((manual ? idleRadio : selectedRadio).arg(QLatin1String("SrvAutoRadio")));
    if (m_w.manualCheck)
        m_w.manualCheck->setVisible(manual);
    if (m_w.autoCheck)
        m_w.autoCheck->setVisible(!manual);

    const QString titleLook = QString::fromLatin1(kCardTitleLook);
    if (m_w.manualTitle)
        m_w.manualTitle->setStyleSheet(
            titleLook.arg(manual ? QLatin1String(QX_ACCENT) : QLatin1String(QX_WHITE)));
    if (m_w.autoTitle)
        m_w.autoTitle->setStyleSheet(
            titleLook.arg(manual ? QLatin1String(QX_WHITE) : QLatin1String(QX_ACCENT)));

    // This goes back to the region list for the new view; scrollServerList also hides any open
    // servers page.
    showRegionHeader(manual);
    scrollServerList();
    if (m_w.searchEdit) {
        m_w.searchEdit->setPlaceholderText(manual ? QObject::tr("Search for a server")
                                                  : QObject::tr("Search for a region"));
        // Clearing emits textChanged only when there was text. The explicit searchServers after it
        // lays the list out for the empty term in either case.
        m_w.searchEdit->clear();
    }
    searchServers();
}

int ServerPicker::layoutRegionRows(bool manual, const QString &term, bool tagFollowsRow)
{
    // An empty region set means no regions are known yet. The region filter is then skipped, so
    // every row can show rather than none.
    const bool filtered = !m_regions.isEmpty();
    int visibleRows = 0;
    for (int i = 0; i < m_w.regionRows.size(); ++i) {
        QPushButton *row = m_w.regionRows.at(i);
        if (!row)
            continue;
        // The English name comes from regionNames when that list covers this index, else from the
        // row itself.
        const QString name = i < m_w.regionNames.size() ? m_w.regionNames.at(i) : regionName(row);
        const bool autoRow = isAutoRow(row, name);
        // The Auto row is hidden in the Manual view. It is never put through the region filter, so
        // in the Automatic view it shows even though no relay uses an "Auto" region.
        bool visible = !(manual && autoRow);
        if (filtered && !autoRow)
            visible = m_regions.contains(regionName(row));
        // The term may match either the row's displayed, possibly translated, text or its English
        // name.
        if (visible && !term.isEmpty()) {
            visible =
                row->text().trimmed().toLower().contains(term) || regionName(row).toLower().contains(term);
        }
        row->setVisible(visible);
        // Chevrons show only in the Manual view, where a row opens its relays.
        if (i < m_w.chevrons.size() && m_w.chevrons.at(i))
            m_w.chevrons.at(i)->setVisible(manual);
        // Only the search path makes the tag follow the Auto row; showRegionHeader sets the tag
        // from the view alone.
        if (autoRow && tagFollowsRow && m_w.autoTag)
            m_w.autoTag->setVisible(visible && !manual);
        if (visible) {
            // Visible rows are packed without gaps: the third visible row sits at y = 54 * 2 =
            // 108, whatever its index.
            row->setGeometry(kRowX, kRowPitch * visibleRows, kRowWidth, kRowHeight);
            ++visibleRows;
        }
    }
    return visibleRows;
}

void ServerPicker::showRegionHeader(bool manual)
{
    if (m_w.recommendedLabel)
        m_w.recommendedLabel->setVisible(manual);
    if (m_w.autoTag)
        m_w.autoTag->setVisible(!manual);
    const int visibleRows = layoutRegionRows(manual, QString(), false);
    placeList(manual ? kListTopManual : kListTopAutomatic);
    // n rows 44 px high at a 54 px pitch end at 54n - 10, because the last row has no gap below
    // it; 12 rows give 638.
    setContentHeight(visibleRows > 0 ? kRowPitch * visibleRows - 10 : 0);
}

void ServerPicker::reloadServerPicker()
{
    // Regions are trimmed, blank ones are dropped and duplicates merge in the set. With no regions
    // source the set stays empty and every row shows.
    m_regions.clear();
    if (m_sources.regions) {
        const QStringList regions = m_sources.regions();
        for (const QString &region : regions) {
            const QString trimmed = region.trimmed();
            if (!trimmed.isEmpty())
                m_regions.insert(trimmed);
        }
    }
    showRegionHeader(m_manual);
}

void ServerPicker::onRegionButtonClicked(QPushButton *row)
{
    // Region rows open nothing in the Automatic view, and the Auto row never opens a relay list.
    if (!m_manual || !row || row->property("srvIsAutoRegion").toBool())
        return;
    showRegionServers(regionName(row));
}

void ServerPicker::showRegionServers(const QString &region)
{
    // This needs the Manual view and a servers page, and a blank region name shows nothing.
    // Without a serversInRegion source the page gets an empty list and its empty label.
    if (!m_manual || !m_w.serversPage)
        return;
    const QString trimmed = region.trimmed();
    if (trimmed.isEmpty())
        return;
    const QList<RelayRecord> relays =
        m_sources.serversInRegion ? m_sources.serversInRegion(trimmed) : QList<RelayRecord>();
    // The region's name becomes the page title. That keeps the page from counting as search
    // results and is also cardText's last fallback.
    showServerSearchResults(relays, trimmed);
}

void ServerPicker::searchServers()
{
    // Trimmed and lower-cased once here, as matchingRelays and layoutRegionRows expect.
    const QString term = m_w.searchEdit ? m_w.searchEdit->text().trimmed().toLower() : QString();
    QWidget *page = m_w.serversPage;
    const bool pageShown = page && !page->isHidden();
    if (m_manual) {
        // The search text was cleared while search results show, so go back to the region list.
        // scrollServerList hides the page and calls this method again, which then falls through to
        // the region layout.
        if (term.isEmpty() && pageShown && page->property("srvSearchResults").toBool()) {
            scrollServerList();
            return;
        }
        // Any term in the Manual view searches every active relay, not just the open region.
        if (!term.isEmpty()) {
            const QList<RelayRecord> all =
                m_sources.activeServers ? m_sources.activeServers() : QList<RelayRecord>();
            showServerSearchResults(matchingRelays(all, term), QObject::tr("Search results"));
            return;
        }
        if (pageShown) {
            // A region's relays stay as they are, laid out again.
            if (m_backRow) {
                m_backRow->setGeometry(0, 0, kPanelWidth, kRowHeight);
                m_backRow->show();
            }
            for (int k = 0; k < m_relayRows.size(); ++k) {
                // Row k sits one pitch below the back row: y = 54 + 54k.
                m_relayRows.at(k).row->setGeometry(0, kRowPitch + kRowPitch * k, kPanelWidth, kRowHeight);
                m_relayRows.at(k).row->show();
            }
            if (m_emptyLabel)
                m_emptyLabel->hide();
            // This is the back row plus the relay rows: 3 relays give 44 + 54 * 3 = 206, the
            // bottom of the last row.
            const int height = kRowHeight + kRowPitch * int(m_relayRows.size());
            page->setGeometry(0, 0, kPanelWidth, height);
            setContentHeight(height);
            repaintList();
            return;
        }
    }

    // This path covers the Automatic view, or the Manual view with no servers page open. It
    // filters the region rows by the term and lets the Auto tag follow the Auto row.
    if (m_w.recommendedLabel)
        m_w.recommendedLabel->setVisible(m_manual);
    const int visibleRows = layoutRegionRows(m_manual, term, true);
    placeList(listTop());
    setContentHeight(visibleRows > 0 ? kRowPitch * visibleRows - 10 : 0);
    repaintList();
}

QPushButton *ServerPicker::backRow(QWidget *page)
{
    // The button is made once on first use and kept in a QPointer; later calls return it, so its
    // click is connected only once.
    if (m_backRow)
        return m_backRow;
    auto *back = new QPushButton(page);
    back->setObjectName(QStringLiteral("SrvServersBackRow"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setAttribute(Qt::WA_StyledBackground, true);
    back->setStyleSheet(QStringLiteral(
        "QPushButton#SrvServersBackRow{background:transparent;border:none;border-radius:" QX_PX(
            QX_ROW_RADIUS) ";}QPushButton#"
                           "SrvServersBackRow:hover{background:" QX_RAISED
                           ";}QPushButton#SrvServersBackRow:pressed{background:"
                           "transparent;}"));

    auto *icon = new QLabel(back);
    icon->setObjectName(QStringLiteral("SrvServersBackIcon"));
    // Icon and text are mouse-transparent so every click on the row reaches the button.
    icon->setGeometry(20, 13, 18, 18);
    icon->setStyleSheet(Theme::transparent());
    icon->setPixmap(backChevron());
    icon->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    auto *text = new QLabel(QStringLiteral("Back"), back);
    text->setObjectName(QStringLiteral("SrvServersBackText"));
    text->setFont(interFont(14, 400));
    text->setStyleSheet(Theme::text(QX_MUTED));
    text->setGeometry(48, 12, 220, 20);
    text->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    text->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    // The back row clears the search and returns to the region list.
    connect(back, &QPushButton::clicked, this, &ServerPicker::leaveServerSearch);
    m_backRow = back;
    return back;
}

// The looks of the servers page's rows, set once on the page: a style sheet
// of each row's own would be parsed again for each of hundreds of rows.
QString ServerPicker::serversPageLook()
{
    // The pingUnknown selector restyles a ping label by its dynamic property. Qt does not
    // re-evaluate property selectors by itself, so fillRelayRow re-polishes the label when that
    // property changes.
    return QStringLiteral(
        "QWidget#SrvServersPage{background: transparent;}"
        "QPushButton#SrvServerRow{background:transparent;border:none;border-radius:" QX_PX(
            QX_ROW_RADIUS) ";}"
                           "QPushButton#SrvServerRow:hover{background:" QX_RAISED ";}"
                           "QLabel#SrvServerFlag{background: transparent; border-radius: 3px;}"
                           "QLabel#SrvServerName{color: " QX_WHITE "; background: transparent;}"
                           "QLabel#SrvServerPing{color:" QX_WHITE "; background: transparent;}"
                           "QLabel#SrvServerPing[pingUnknown=\"true\"]{color:" QX_PING_UNKNOWN
                           "; background: transparent;}");
}

ServerPicker::RelayRow ServerPicker::createRelayRow(QWidget *page)
{
    // The row gets no style sheet of its own; the object names set here let the page's sheet style
    // it.
    RelayRow r;
    auto *row = new QPushButton(page);
    row->setObjectName(QStringLiteral("SrvServerRow"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    r.row = row;

    r.flag = new QLabel(row);
    r.flag->setObjectName(QStringLiteral("SrvServerFlag"));
    r.flag->setGeometry(30, 14, 16, 16);
    r.flag->setScaledContents(true);
    r.flag->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    r.name = PlainText::label(new QLabel(row));
    r.name->setObjectName(QStringLiteral("SrvServerName"));
    // The name label spans x 56 to 801 (965 - 220 = 745 wide), and the ping label spans x 845 to
    // 945, right-aligned. Both are 44 px high like the row, so their text centres vertically.
    r.name->setGeometry(56, -2, kPanelWidth - 220, 44);
    r.name->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    r.name->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    r.ping = new QLabel(row);
    r.ping->setObjectName(QStringLiteral("SrvServerPing"));
    r.ping->setGeometry(kPanelWidth - 120, 0, 100, 44);
    r.ping->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    r.ping->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    // What the row holds is looked up by its place in the list on click.
    connect(row, &QPushButton::clicked, this, [this, row] {
        // Both lists are bounded, so a click on a row whose pick is gone does nothing.
        for (int k = 0; k < m_relayRows.size() && k < m_picks.size(); ++k) {
            if (m_relayRows.at(k).row == row) {
                onServerRowClicked(m_picks.at(k));
                return;
            }
        }
    });
    return r;
}

// A row the list no longer needs waits hidden and nameless, so that nothing
// looking for the page's rows or ping labels by name finds it.
void ServerPicker::parkRelayRow(const RelayRow &r)
{
    r.row->hide();
    r.row->setObjectName(QString());
    r.flag->setObjectName(QString());
    r.name->setObjectName(QString());
    r.ping->setObjectName(QString());
    // Without a relay id, the parked row carries nothing of its last relay.
    r.ping->setProperty("server_id", QVariant());
}

void ServerPicker::unparkRelayRow(const RelayRow &r)
{
    // Only the names come back here; the relay id, text, ping and flag are set again by
    // fillRelayRow.
    r.row->setObjectName(QStringLiteral("SrvServerRow"));
    r.flag->setObjectName(QStringLiteral("SrvServerFlag"));
    r.name->setObjectName(QStringLiteral("SrvServerName"));
    r.ping->setObjectName(QStringLiteral("SrvServerPing"));
}

void ServerPicker::showSweepPings(const QHash<QString, int> &pings)
{
    // Rows without a relay id, or whose relay the sweep did not measure, keep their text. A
    // negative ping shows as "--".
    for (const RelayRow &r : std::as_const(m_relayRows)) {
        const QString id = r.ping->property("server_id").toString();
        if (id.isEmpty())
            continue;
        const auto ping = pings.constFind(id);
        if (ping == pings.constEnd())
            continue;
        r.ping->setText(*ping < 0 ? QStringLiteral("--") : QStringLiteral("%1 ms").arg(*ping));
    }
}

void ServerPicker::fillRelayRow(const RelayRow &r, int index, const RelayRecord &relay, int ping)
{
    // y = 54 + 54 * index, below the back row at y = 0.
    r.row->setGeometry(0, kRowPitch + kRowPitch * index, kPanelWidth, kRowHeight);

    // Flags drawn from the bundled pictures are kept by country, so a long
    // list draws each country once.
    const QString code = relay.countryCode.trimmed().toUpper();
    // Cleared first so a reused row never keeps the previous relay's flag when no flag is found
    // for the new one.
    r.flag->clear();
    const auto cached = m_flagCache.constFind(code);
    if (cached != m_flagCache.constEnd()) {
        r.flag->setPixmap(*cached);
    } else if (m_sources.loadFlag) {
        m_sources.loadFlag(r.flag, relay.countryCode, relay.flag);
        // The picture is cached only for a non-empty code and only when the loader produced one,
        // so a failed load is tried again for the next row of that country.
        if (!code.isEmpty() && !r.flag->pixmap().isNull())
            m_flagCache.insert(code, r.flag->pixmap());
    }

    r.name->setText(relay.name);
    r.ping->setProperty("server_id", relay.id);
    // Someone else (the ping sweep) may have restyled the label since.
    if (!r.ping->styleSheet().isEmpty())
        r.ping->setStyleSheet(QString());
    // A negative ping means unknown: the text becomes "-1", and pingUnknown switches the label to
    // the unknown colour.
    const bool unknown = ping < 0;
    r.ping->setText(unknown ? QStringLiteral("-1") : QString::number(ping) + QStringLiteral(" ms"));
    // Unpolish and polish make the style re-evaluate the property selector. Doing this only when
    // the flag changes keeps refills of unchanged rows cheap.
    if (r.ping->property("pingUnknown").toBool() != unknown) {
        r.ping->setProperty("pingUnknown", unknown);
        r.ping->style()->unpolish(r.ping);
        r.ping->style()->polish(r.ping);
    }
    r.row->show();
}

void ServerPicker::showServerSearchResults(const QList<RelayRecord> &servers, const QString &title)
{
    QWidget *page = m_w.serversPage;
    if (!page)
        return;
    // The page counts as search results when its title equals the translated "Search results",
    // ignoring case and outer spaces. searchServers uses this to return to the regions when the
    // term is cleared.
    page->setProperty("srvSearchResults",
                      title.trimmed().compare(QObject::tr("Search results"), Qt::CaseInsensitive) == 0);
    // The servers page uses the Automatic top, 234, because the Recommended label above the list
    // is hidden.
    placeList(kListTopAutomatic);
    if (m_w.recommendedLabel)
        m_w.recommendedLabel->hide();
    for (const QPointer<QPushButton> &row : std::as_const(m_w.regionRows)) {
        if (row)
            row->hide();
    }

    QPushButton *back = backRow(page);
    back->setGeometry(0, 0, kPanelWidth, kRowHeight);
    back->show();

    // Relays with no ping result get -1. The stable sort keeps relays that compare equal in their
    // input order.
    const QHash<QString, int> pings = m_sources.pings ? m_sources.pings() : QHash<QString, int>();
    QList<QPair<RelayRecord, int>> pairs;
    pairs.reserve(servers.size());
    for (const RelayRecord &relay : servers)
        pairs.append({relay, pings.value(relay.id, -1)});
    std::stable_sort(pairs.begin(), pairs.end(), RelayChoice::lessByPing);

    // The empty label is made on the first empty list and deleted once a list has relays. The
    // QPointer then reads null, so a later empty list makes a new label.
    if (pairs.isEmpty() && !m_emptyLabel) {
        m_emptyLabel = new QLabel(QStringLiteral("No servers found."), page);
        m_emptyLabel->setObjectName(QStringLiteral("SrvServerListEmpty"));
        m_emptyLabel->setFont(interFont(14, 400));
        m_emptyLabel->setStyleSheet(Theme::text(QX_MUTED));
        m_emptyLabel->setGeometry(20, 62, kPanelWidth - 40, 20);
        m_emptyLabel->show();
    } else if (!pairs.isEmpty() && m_emptyLabel) {
        delete m_emptyLabel;
    }

    // The page's rows are refilled in place: rows beyond the new list are
    // parked, and missing ones come back from the parked ones before new
    // ones are made. Making and styling a row costs far more than filling it.
    const int n = int(pairs.size());
    // Surplus rows are taken from the end, so the top rows stay in place.
    while (m_relayRows.size() > n) {
        m_spareRows.append(m_relayRows.takeLast());
        parkRelayRow(m_spareRows.last());
    }
    // Rows still showing the previous list wait hidden for their new relay.
    for (qsizetype k = kRowsPerSlice; k < m_relayRows.size(); ++k)
        m_relayRows.at(k).row->hide();
    // The picks are rebuilt in full before any row is filled, so a click on a row of the first
    // slice maps to its new relay.
    m_picks.clear();
    m_picks.reserve(n);
    for (int k = 0; k < n; ++k) {
        const RelayRecord &relay = pairs.at(k).first;
        PickedRow picked;
        picked.record = relay;
        picked.id = relay.id;
        picked.ipAddress = relay.ipAddress;
        picked.name = relay.name;
        picked.countryCode = relay.countryCode;
        picked.region = relay.region.trimmed();
        picked.flag = relay.flag;
        picked.title = title;
        m_picks.append(picked);
    }
    m_fill = std::move(pairs);
    m_fillNext = 0;
    // Bumping m_fillRun makes slices still queued for an earlier list return at once; the first
    // slice fills synchronously here.
    fillRows(++m_fillRun, page);

    // The height covers the whole list before its later rows exist: 30 relays give 44 + 54 * 30 =
    // 1664. An empty list leaves room for the label at y 62.
    const int height = n == 0 ? kEmptyPageHeight : kRowHeight + kRowPitch * n;
    page->setGeometry(0, 0, kPanelWidth, height);
    page->show();
    // Raised above the region rows, which share the content widget with the page.
    page->raise();
    setContentHeight(height);
    scrollToTop();
    repaintList();
}

void ServerPicker::fillRows(quint64 run, QWidget *page)
{
    // Stops when a newer list took over, or when the page was destroyed or replaced.
    if (run != m_fillRun || !page || page != m_w.serversPage)
        return;
    // Example: 60 relays fill rows 0-23 now, 24-47 on the next turn and 48-59 on the one after.
    const qsizetype end = std::min<qsizetype>(m_fill.size(), m_fillNext + kRowsPerSlice);
    for (; m_fillNext < end; ++m_fillNext) {
        const int k = int(m_fillNext);
        if (k >= m_relayRows.size()) {
            // A missing row comes from the spare rows before a new one is made.
            if (m_spareRows.isEmpty()) {
                m_relayRows.append(createRelayRow(page));
            } else {
                m_relayRows.append(m_spareRows.takeLast());
                unparkRelayRow(m_relayRows.last());
            }
        }
        fillRelayRow(m_relayRows.at(k), k, m_fill.at(k).first, m_fill.at(k).second);
    }
    if (m_fillNext < m_fill.size()) {
        // The zero-delay timer has the picker as context, so the slice is dropped if the picker is
        // gone. The QPointer hands fillRows a null page if the page is gone.
        QTimer::singleShot(0, this, [this, run, guard = QPointer<QWidget>(page)]() { fillRows(run, guard); });
        return;
    }
    // Done: the relays are released, and m_picks keeps what clicks need.
    m_fill.clear();
    m_fillNext = 0;
}

void ServerPicker::scrollServerList()
{
    if (m_w.serversPage)
        m_w.serversPage->hide();
    if (m_w.recommendedLabel)
        m_w.recommendedLabel->setVisible(m_manual);
    placeList(listTop());
    showRegionHeader(m_manual);
    scrollToTop();
    // With the page hidden, searchServers lays out the region rows for whatever term is left in
    // the search field.
    searchServers();
}

void ServerPicker::leaveServerSearch()
{
    // Clearing may already run searchServers through textChanged; scrollServerList then lays out
    // the regions either way.
    if (m_w.searchEdit)
        m_w.searchEdit->clear();
    scrollServerList();
}

void ServerPicker::onServerRowClicked(const PickedRow &row)
{
    // A port of zero or less is stored as kDefaultRelayPort, 50000.
    const int port = row.record.port;
    // The store is written before relayPicked is emitted, so a slot on that signal finds the new
    // relay already stored.
    if (m_sources.store) {
        m_sources.store->setServer(row.id, row.ipAddress, row.name, row.countryCode);
        m_sources.store->setServerPort(port <= 0 ? kDefaultRelayPort : port);
        m_sources.store->setConnectionMode(false);
    }
    emit relayPicked(cardText(row), row.countryCode, row.flag);
}
