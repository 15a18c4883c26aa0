/*
 * Builds the settings page: a "Reset default" button and five hidden cards (Preferences,
 * Application behavior, Notifications, Optimization and Advanced option), placed at fixed
 * positions in the root frame, with every popup parented to popupParent. Switch rows come from
 * static SwitchRowSpec tables. The four select rows come from selectRow, indexed by Select, each
 * with a field in m_fields and a QxSelectPopup in m_popups that shows the stored value at build
 * and writes the choice back. The Preferences card offers only English and the design size, and
 * reconcilePreferences, selectLanguage, selectWindowSize and resetPreferences all bring the store
 * back to those two values. The constructor's order matters: reconcilePreferences uses the popups
 * and texts that buildPreferencesCard creates.
 */
#include "ui/pages/settings/SettingsSection.h"

#include "i18n/Language.h"
#include "i18n/TranslationManager.h"
#include "ui/pages/common/PageWidgets.h"
#include "ui/pages/settings/SettingsControls.h"
#include "ui/pages/settings/SettingsStore.h"
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/QxSelectPopup.h"
#include "ui/widgets/Theme.h"

#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

using namespace SettingsControls;
using namespace SettingsSelectField;
using PageWidgets::interFont;

namespace {

// Store keys of the two preferences; the other options' keys sit in the row tables below.
const QString kLanguageKey = QStringLiteral("settings/ui_language");
const QString kWindowSizeKey = QStringLiteral("settings/window_size");
const QString kEnglish = QStringLiteral("en-US");
// The stored window-size text differs from the shown label below; the store always gets this form,
// the box the other.
const QString kDesignSize = QStringLiteral("(1440 x 810)");
const QString kEnglishLabel = QStringLiteral("English(EN-US)");
const QString kDesignSizeLabel = QStringLiteral("1440*810");
// Shared by the row labels and the select fields' text, so both render alike.
const QString kRowTextSheet = Theme::text(QX_WHITE, 14, 400) + QStringLiteral("line-height: 20px;");

using Language::windowText;

void setupCard(GradientBorderCard *card)
{
    card->setRadius(20);
    card->setBorderWidth(1);
    card->setFillColor(QColor(QStringLiteral(QX_PANEL)));
    card->setBorderGradient(QColor(QStringLiteral(QX_BORDER)), QColor(QStringLiteral(QX_PANEL)), 0.4205);
}

QLabel *rowText(QWidget *card, const QString &name, const QString &text)
{
    auto *label = new QLabel(text, card);
    label->setObjectName(name);
    label->setFont(interFont(14, QFont::Normal));
    label->setStyleSheet(kRowTextSheet);
    // Together with AlignAbsolute, this keeps the text at the left edge even when the application
    // runs in a right-to-left layout.
    label->setLayoutDirection(Qt::LeftToRight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    return label;
}

// A switch row's text: the given width first, then fitted to the text.
QLabel *switchRowText(QWidget *card, const QString &name, const QString &text, int y, int width)
{
    QLabel *label = rowText(card, name, text);
    // x 80 is the switch's x 20, plus its 40 px width, plus a 20 px gap; the same y and 22 px
    // height as the track align the text with the switch.
    label->setGeometry(80, y, width, 22);
    label->adjustSize();
    return label;
}

// A select or button row's text at the card's left, 22 high.
QLabel *plainRowText(QWidget *card, const QString &name, const QString &text, int y)
{
    QLabel *label = rowText(card, name, text);
    // x 20 is the cards' inner margin, the same as the switches and dividers.
    label->move(20, y);
    label->setFixedHeight(22);
    label->adjustSize();
    return label;
}

void divider(QWidget *card, const char *name, int y)
{
    // The line spans the card minus 20 px on each side, for example 600 px in a 640 wide card, so
    // the card's geometry must be set before this is called.
    auto *line = new QWidget(card);
    line->setObjectName(QLatin1String(name));
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(
        QStringLiteral("QWidget#%1 { background: " QX_GREY_PRESSED "; }").arg(QLatin1String(name)));
    line->setGeometry(20, y, card->width() - 40, 1);
}

// The row's info icon after its text (at a fixed y when one is given).
QLabel *infoAfter(QWidget *card, const QString &name, QLabel *text, const QString &tooltip, int fixedY = -1)
{
    // Centring example: a text at y 85 that is 22 high gives 85 + (22 - 21) / 2 = 85. The behavior
    // rows pass 87 and 151 instead.
    const int y = fixedY >= 0 ? fixedY : text->y() + (text->height() - 21) / 2;
    // Placed 8 px after the text's right edge, so the text must already be fitted to its width.
    QLabel *icon = makeInfoIcon(card, name, text->x() + text->width() + 8, y);
    setInfoTooltip(icon, tooltip);
    return icon;
}

} // namespace

// The rows of the cards' switches, as they are laid out.
struct SwitchRowSpec
{
    // Prefix of every object name in the row and the key of the switch in m_switches.
    const char *stem;
    // Store key of the option.
    const char *key;
    // State shown when the store has no value, or when there is no store.
    bool defaultOn;
    // Top of the row in the card, shared by the switch and its text.
    int y;
    const char *text;
    // Width given before the label is fitted to its text.
    int textWidth;
    const char *tooltip;
    int iconY; // -1: centred on the text
};

namespace {

// Rows are 64 px apart (85, 149) with the card's divider at 127 between them; buildBehaviorCard
// pairs them by index with its toggles, so the order here fixes which toggle each row gets.
const SwitchRowSpec kBehaviorRows[] = {
    {"SettingsStartup", "settings/toggle_launch_on_windows_startup", true, 85,
     QT_TRANSLATE_NOOP("MainWindow", "Launch on Window startup"), 180,
     QT_TRANSLATE_NOOP("MainWindow", "Quorlyx starts automatically when you boot up\nyour PC"), 87},
    {"SettingsTray", "settings/toggle_minimize_to_tray_on_close", true, 149,
     QT_TRANSLATE_NOOP("MainWindow", "Minimize to tray on close"), 180,
     QT_TRANSLATE_NOOP("MainWindow", "Closing the window keeps Quorlyx running\nin the background."), 151},
};

// Paired by index with the toggles in buildNotificationsCard; the second row also gets the badge.
const SwitchRowSpec kNotificationRows[] = {
    {"SettingsNotifConn", "settings/toggle_notify_connection_start", false, 85,
     QT_TRANSLATE_NOOP("MainWindow", "Receive an alert when a connection start"), 420,
     QT_TRANSLATE_NOOP("MainWindow", "Get notified when an Quorlyx connection starts."), -1},
    {"SettingsNotifServer", "settings/toggle_notify_server_unavailable", true, 149,
     QT_TRANSLATE_NOOP("MainWindow", "Receive server unavailable alerts"), 320,
     QT_TRANSLATE_NOOP("MainWindow", "Get notified if your server goes down."), -1},
};

// Three rows at 85, 149 and 213, matching the dividers at 127 + 64 * i drawn in
// buildOptimizationCard; the second and third rows get a badge.
const SwitchRowSpec kOptimizationRows[] = {
    {"SettingsOptRealtime", "settings/toggle_realtime_optimization", false, 85,
     QT_TRANSLATE_NOOP("MainWindow", "Real-time Optimization"), 260,
     QT_TRANSLATE_NOOP("MainWindow",
                       "Monitors your network in real time and automatically switches routes when a "
                       "better path is detected."),
     -1},
    {"SettingsOptSmart", "settings/toggle_smart_optimization", true, 149,
     QT_TRANSLATE_NOOP("MainWindow", "Smart optimization"), 260,
     QT_TRANSLATE_NOOP("MainWindow",
                       "Ignores routes with low performance potential, focusing only on those that can "
                       "truly improve your connection. This makes optimization faster and more "
                       "efficient."),
     -1},
    {"SettingsOptDualRoutes", "settings/toggle_use_dual_routes", true, 213,
     QT_TRANSLATE_NOOP("MainWindow", "Use dual routes"), 260,
     QT_TRANSLATE_NOOP("MainWindow",
                       "Your connection gains an extra bridge along the way, allowing you to reach "
                       "your destination faster and reduce ping, but this additional hop may increase "
                       "the chance of packet loss."),
     -1},
};

// Rows at 85 and 149, matching the dividers at 127 and 191 drawn in buildAdvancedCard.
const SwitchRowSpec kAdvancedRows[] = {
    {"SettingsAdvHardware", "settings/toggle_hardware_data_monitoring", true, 85,
     QT_TRANSLATE_NOOP("MainWindow", "Hardwera data monitoring"), 420,
     QT_TRANSLATE_NOOP("MainWindow", "Show the PC performance on the home page (CPU, GPU, RAM)."), -1},
    {"SettingsAdvShortcut", "settings/toggle_shortcut_restart_all_connections", false, 149,
     QT_TRANSLATE_NOOP("MainWindow", "Shortcut to restart all connecttion"), 420,
     QT_TRANSLATE_NOOP("MainWindow", "When you press the shortcut, the connecttion\nwill quickly restart."),
     -1},
};

// The four select fields: where they sit, their icon rule and their choices.
struct SelectRow
{
    // Prefix of the field's object names.
    const char *stem;
    const char *key;
    // Stored text read when the key has none.
    const char *defaultValue;
    // Field position and size inside its card.
    QRect box;
    const char *icon;
    // Passed unchanged to makeSelectField as the picture's size and placement.
    int iconSize, iconLeft, iconGap;
    // Shown until showStoredSelect replaces it with the stored choice.
    const char *initialText;
    // Both the stored values and the popup's rows: a value's index in this list is its row in the
    // popup.
    QStringList names;
};

const SelectRow &selectRow(SettingsSection::Select which)
{
    // rows[which] uses the Select value as its index, so this order must follow the enum. The
    // first three fields sit in the Optimization card (y 267, 331, 395); the last sits in the
    // Advanced card at y 203.
    static const SelectRow rows[] = {
        {"SettingsOptAccuracy",
         "settings/route_accuracy_level",
         "High",
         QRect(480, 267, 140, 43),
         "",
         22,
         0,
         0,
         QT_TRANSLATE_NOOP("MainWindow", "High"),
         {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")}},
        {"SettingsOptRouteProtocol",
         "settings/route_analysis_protocol",
         "Automatic",
         QRect(420, 331, 200, 43),
         ":/icons/icons8_hierarchy_96px_1.png",
         22,
         0,
         0,
         QT_TRANSLATE_NOOP("MainWindow", "Automatic"),
         {QStringLiteral("Automatic"), QStringLiteral("ICMP"), QStringLiteral("TCP"), QStringLiteral("UDP"),
          QStringLiteral("UDP/TCP")}},
        {"SettingsOptIpVersion",
         "settings/ip_version_for_route_analysis",
         "Automatic",
         QRect(420, 395, 200, 43),
         ":/icons/icons8_hierarchy_96px_1_1.png",
         44,
         44,
         6,
         QT_TRANSLATE_NOOP("MainWindow", "Automatic"),
         {QStringLiteral("Automatic"), QStringLiteral("IPv4"), QStringLiteral("IPv6")}},
        {"SettingsAdvRedirect",
         "settings/packet_redirection_method",
         "Automatic",
         QRect(420, 203, 200, 43),
         ":/icons/marpixh_1.png",
         44,
         0,
         0,
         QT_TRANSLATE_NOOP("MainWindow", "Automatic"),
         {QStringLiteral("Automatic"), QStringLiteral("WinDivert")}},
    };
    return rows[which];
}

} // namespace

SettingsSection::SettingsSection(QWidget *rootFrame, QWidget *popupParent, SettingsStore *store,
                                 TranslationManager *translations, int windowWidth, QObject *parent)
    : QObject(parent), m_rootFrame(rootFrame), m_popupParent(popupParent), m_store(store),
      m_translations(translations)
{
    // The cards are built in screen order, and reconcilePreferences must run after
    // buildPreferencesCard, whose popups and texts it sets.
    const auto build = [this, windowWidth] {
        buildResetButton(windowWidth);
        buildPreferencesCard();
        reconcilePreferences();
        buildBehaviorCard();
        buildNotificationsCard();
        buildOptimizationCard();
        buildAdvancedCard();
    };
    // On a first start the cards store every option's default as they read
    // it: one commit for all of them.
    if (m_store)
        m_store->inOneBatch(build);
    else
        build();
}

void SettingsSection::buildResetButton(int windowWidth)
{
    // The button is hidden here and raised above the cards that are created after it.
    m_resetButton = new QPushButton(QStringLiteral("Reset  default"), m_rootFrame);
    m_resetButton->setObjectName(QStringLiteral("SettingsResetDefaultButton"));
    m_resetButton->setFont(interFont(12, QFont::Medium));
    // The text keeps 10 px to the right edge; the left padding is left out
    // because the text would otherwise not fit the 98 px and lose its "R".
    m_resetButton->setStyleSheet(
        QStringLiteral("QPushButton#SettingsResetDefaultButton { background: transparent; color: " QX_WHITE
                       "; border: 1px solid " QX_BORDER "; border-radius: " QX_PX(
                           QX_BUTTON_RADIUS) "; padding-left: 0px; padding-right: 10px; text-align: right; }"
                                             "QPushButton#SettingsResetDefaultButton:hover, "
                                             "QPushButton#SettingsResetDefaultButton:pressed { "
                                             "border-color: " QX_GREY_HOVER "; }"));
    m_resetButton->setCursor(Qt::PointingHandCursor);
    m_resetButton->setFocusPolicy(Qt::NoFocus);
    m_resetButton->setDefault(false);
    // With neither default flag set, Enter does not trigger a reset.
    m_resetButton->setAutoDefault(false);
    // Placed against the window's right edge with a 20 px margin, for example x 1440 - 118 = 1322.
    m_resetButton->setGeometry(windowWidth - 20 - 98, 97, 98, 34);
    m_resetButton->hide();
    m_resetButton->raise();
    // Resets only the two preferences; it leaves the switches and selects as they are.
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsSection::resetPreferences);
}

void SettingsSection::buildPreferencesCard()
{
    m_preferencesCard = new GradientBorderCard(m_rootFrame);
    m_preferencesCard->setObjectName(QStringLiteral("SettingsPreferencesCard"));
    setupCard(m_preferencesCard);
    m_preferencesCard->setGeometry(120, 154, 1300, 102);
    m_preferencesCard->hide();

    auto *title = new QLabel(QStringLiteral("Preferences"), m_preferencesCard);
    title->setObjectName(QStringLiteral("SettingsPreferencesTitle"));
    title->setFont(interFont(20, QFont::DemiBold));
    title->setStyleSheet(
        QStringLiteral("QLabel#SettingsPreferencesTitle { background: transparent; color: " QX_WHITE "; }"));
    title->adjustSize();
    // The width comes from adjustSize, and the height is then fixed at 28.
    title->setGeometry(20, 40, title->width(), 28);

    const QFont boxFont = interFont(14, QFont::Normal);
    // Each box keeps its closed and open style sheets as properties. The open style squares the
    // bottom corners so the box joins the popup shown below it; togglePreferenceSelectPopup
    // applies the open style, and the popup's hidden callback puts the closed style back.
    auto box = [&](const char *name, const QRect &geometry) {
        auto *w = new QWidget(m_preferencesCard);
        w->setObjectName(QLatin1String(name));
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->setGeometry(geometry);
        w->setProperty("qxClosedStyle", QStringLiteral("QWidget#%1 {  background: " QX_RAISED
                                                       ";  border-radius: " QX_PX(QX_TAG_RADIUS) ";}")
                                            .arg(QLatin1String(name)));
        w->setProperty("qxOpenStyle",
                       QStringLiteral("QWidget#%1 {  background: " QX_RAISED
                                      ";  border-top-left-radius: 6px;  "
                                      "border-top-right-radius: 6px;  border-bottom-left-radius: 0px;  "
                                      "border-bottom-right-radius: 0px;}")
                           .arg(QLatin1String(name)));
        w->setStyleSheet(w->property("qxClosedStyle").toString());
        return w;
    };
    auto boxText = [&](QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
        auto *label = new QLabel(text, parent);
        label->setObjectName(QLatin1String(name));
        label->setFont(boxFont);
        label->setStyleSheet(QStringLiteral("QLabel#%1 { background: transparent; color: " QX_WHITE "; }")
                                 .arg(QLatin1String(name)));
        label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        label->setGeometry(geometry);
        return label;
    };

    // The box spans x 862 to 1062. Its text starts at 58 and stops 38 px short of the right edge
    // to leave room for the caret at 200 - 12 - 16 = 172.
    m_languageBox = box("SettingsLangBox", QRect(862, 31, 200, 43));
    PageWidgets::pictureLabel(m_languageBox, QStringLiteral("SettingsLangIcon"),
                              QStringLiteral(":/icons/language.png"), QSize(48, 48))
        ->move(8, -2);
    m_languageText =
        boxText(m_languageBox, "SettingsLangText", kEnglishLabel, QRect(58, 0, 200 - 58 - 38, 43));
    PageWidgets::pictureLabel(m_languageBox, QStringLiteral("SettingsLangCaret"),
                              QStringLiteral(":/icons/caret-down.png"), QSize(16, 16))
        ->move(200 - 12 - 16, 13);

    auto *line = new QWidget(m_preferencesCard);
    line->setObjectName(QStringLiteral("SettingsPrefsDivider"));
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setStyleSheet(QStringLiteral("QWidget#SettingsPrefsDivider { background: " QX_GREY_PRESSED "; }"));
    // A 1 px vertical rule at x 1090, between the language box (ends at 1062) and the screen box
    // (starts at 1118).
    line->setGeometry(1090, 35, 1, 33);
    auto *shadow = new QGraphicsDropShadowEffect(line);
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(4);
    shadow->setColor(Theme::colour(QX_BLACK, 64));
    line->setGraphicsEffect(shadow);

    // Right-aligned with a 20 px margin: 1300 - 20 - 162 = 1118.
    m_screenBox = box("SettingsScreenBox", QRect(1300 - 20 - 162, 31, 162, 43));
    QLabel *screenIcon = PageWidgets::pictureLabel(m_screenBox, QStringLiteral("SettingsScreenIcon"),
                                                   QStringLiteral(":/icons/screnn.png"), QSize(80, 41));
    screenIcon->move(-12, 1);
    // The monitor is square: centred in its wide label it stays inside the box.
    screenIcon->setAlignment(Qt::AlignCenter);
    PageWidgets::pictureLabel(m_screenBox, QStringLiteral("SettingsScreenCaret"),
                              QStringLiteral(":/icons/caret-down.png"), QSize(16, 16))
        ->move(134, 13);
    m_screenText =
        boxText(m_screenBox, "SettingsScreenText", kDesignSizeLabel, QRect(50, 0, 162 - 50 - 28, 43));

    m_languagePopup = new QxSelectPopup(m_popupParent);
    m_screenPopup = new QxSelectPopup(m_popupParent);
    for (QxSelectPopup *popup : {m_languagePopup, m_screenPopup})
        applyDefaultSelectStyle(popup, 58);
    // Each popup has a single row, so the selection handlers below ignore the index they receive.
    m_languagePopup->setItems({{QString(), kEnglishLabel}});
    m_screenPopup->setItems({{QStringLiteral("Max."), kDesignSizeLabel}});
    m_languagePopup->setOnSelected([this](int index) { selectLanguage(index); });
    m_screenPopup->setOnSelected([this](int index) { selectWindowSize(index); });
    for (auto [popup, boxWidget] :
         {std::pair{m_languagePopup, m_languageBox}, std::pair{m_screenPopup, m_screenBox}}) {
        // The guard turns null if the box is destroyed before its popup hides.
        QPointer<QWidget> guarded(boxWidget);
        const QString closed = boxWidget->property("qxClosedStyle").toString();
        popup->setOnHidden([guarded, closed] { restoreSelectFieldStyle(guarded, closed); });
    }
    // Each box's hit area passes the other popup as well, so opening one closes the other.
    addOptionHitArea(this, m_languageBox,
                     [this] { togglePreferenceSelectPopup(m_languagePopup, m_screenPopup, m_languageBox); });
    addOptionHitArea(this, m_screenBox,
                     [this] { togglePreferenceSelectPopup(m_screenPopup, m_languagePopup, m_screenBox); });
}

void SettingsSection::reconcilePreferences()
{
    // The window size for this run was chosen from the stored option before
    // anything was built; from here on the design size is what is stored.
    m_screenPopup->setCheckedIndex(0);
    // Written only when it differs: the stored text ends up the same, and a
    // start spares itself a synchronous disk write.
    if (m_store && m_store->readOrInit(kWindowSizeKey, kDesignSize) != kDesignSize)
        m_store->write(kWindowSizeKey, kDesignSize);
    // The one-row popups can only ever be checked at index 0.
    m_screenText->setText(kDesignSizeLabel);

    // A stored Persian language is put back to English for the next start;
    // the running language stays as the start-up applied it.
    const QString language = readDbSetting(m_store, kLanguageKey, kEnglish);
    // For example, a stored "fa-IR" matches and is rewritten; without a store, nothing is written.
    if (language.contains(QLatin1String("fa"), Qt::CaseInsensitive) && m_store)
        m_store->write(kLanguageKey, kEnglish);
    m_languagePopup->setCheckedIndex(0);
    m_languageText->setText(kEnglishLabel);
}

// Writes English and also applies it to the running application through the translation manager.
void SettingsSection::selectLanguage(int)
{
    if (m_store)
        m_store->write(kLanguageKey, kEnglish);
    if (m_translations)
        m_translations->setLanguage(kEnglish, false);
    m_languageText->setText(kEnglishLabel);
    m_languagePopup->setCheckedIndex(0);
}

// Only the stored value and the shown label change here; the window is not resized.
void SettingsSection::selectWindowSize(int)
{
    if (m_store)
        m_store->write(kWindowSizeKey, kDesignSize);
    m_screenText->setText(kDesignSizeLabel);
    m_screenPopup->setCheckedIndex(0);
}

// Sets both preferences back, exactly as choosing each popup's only row would.
void SettingsSection::resetPreferences()
{
    if (m_store) {
        m_store->write(kLanguageKey, kEnglish);
        m_store->write(kWindowSizeKey, kDesignSize);
    }
    if (m_translations)
        m_translations->setLanguage(kEnglish, false);
    m_languageText->setText(kEnglishLabel);
    m_screenText->setText(kDesignSizeLabel);
    m_languagePopup->setCheckedIndex(0);
    m_screenPopup->setCheckedIndex(0);
}

void SettingsSection::togglePreferenceSelectPopup(QxSelectPopup *popup, QxSelectPopup *other, QWidget *box)
{
    // Hides the other popup first, so at most one of the pair is open.
    if (other && other->isVisible())
        other->hide();
    if (popup->isVisible()) {
        // An open popup's click closes it; the hidden callback restores the closed style.
        popup->hide();
        return;
    }
    // The open style is set before the popup appears under the box.
    box->setStyleSheet(box->property("qxOpenStyle").toString());
    popup->showBelow(box, 0);
}

GradientBorderCard *SettingsSection::makeCard(const char *name, const char *titleName, const QString &title,
                                              const QRect &geometry)
{
    auto *card = new GradientBorderCard(m_rootFrame);
    card->setObjectName(QLatin1String(name));
    setupCard(card);
    // The geometry is set before the title, whose width is the card's width minus 40.
    card->setGeometry(geometry);
    card->hide();
    auto *label = new QLabel(title, card);
    label->setObjectName(QLatin1String(titleName));
    label->setFont(interFont(16, QFont::DemiBold));
    label->setStyleSheet(Theme::text(QX_WHITE, 16, 600) + QStringLiteral("line-height: 24px;"));
    label->setGeometry(20, 20, geometry.width() - 40, 24);
    label->setLayoutDirection(Qt::LeftToRight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    return card;
}

void SettingsSection::buildBehaviorCard()
{
    m_behaviorCard = makeCard("SettingsLeftSectionCard", "SettingsLeftSectionTitle",
                              windowText("Application behavior"), QRect(120, 279, 640, 209));
    // Indexed together with kBehaviorRows: each toggle rebuilds its names from the stem of the row
    // at the same index.
    const NamedToggle toggles[] = {toggleStartupSwitch, toggleTraySwitch};
    for (int i = 0; i < 2; ++i) {
        const SwitchRowSpec &row = kBehaviorRows[i];
        const QString stem = QLatin1String(row.stem);
        // Switches go into m_switches keyed by their stem, and each click is tied to this
        // section's lifetime.
        m_switches.insert(stem, makeNamedSwitch(m_behaviorCard, stem, QLatin1String(row.key), row.defaultOn,
                                                20, row.y, m_store, this, toggles[i]));
        QLabel *text = switchRowText(m_behaviorCard, stem + QLatin1String("Text"), windowText(row.text),
                                     row.y, row.textWidth);
        infoAfter(m_behaviorCard, stem + QLatin1String("HelpIcon"), text, windowText(row.tooltip), row.iconY);
        // The divider at 127 lies between the first row, which ends at 107, and the second, which
        // starts at 149.
        if (i == 0)
            divider(m_behaviorCard, "SettingsLeftRowDivider", 127);
    }
}

void SettingsSection::buildNotificationsCard()
{
    m_notificationsCard = makeCard("SettingsRightSectionCard", "SettingsRightSectionTitle",
                                   windowText("Notifications"), QRect(780, 279, 640, 209));
    const NamedToggle toggles[] = {toggleNotifConnSwitch, toggleNotifServerSwitch};
    for (int i = 0; i < 2; ++i) {
        const SwitchRowSpec &row = kNotificationRows[i];
        const QString stem = QLatin1String(row.stem);
        m_switches.insert(stem, makeNamedSwitch(m_notificationsCard, stem, QLatin1String(row.key),
                                                row.defaultOn, 20, row.y, m_store, this, toggles[i]));
        QLabel *text = switchRowText(m_notificationsCard, stem + QLatin1String("Text"), windowText(row.text),
                                     row.y, row.textWidth);
        QLabel *icon =
            infoAfter(m_notificationsCard, stem + QLatin1String("HelpIcon"), text, windowText(row.tooltip));
        if (i == 0) {
            divider(m_notificationsCard, "SettingsRightRowDivider", 127);
        } else {
            QLabel *badge = makeRecommendedBadge(
                m_notificationsCard, QStringLiteral("SettingsNotifRecommendedBadge"), "MainWindow");
            // placeBadge first chooses the horizontal side; the move after it re-centres
            // vertically by another rounding. For a 22 high text at 149 and a 24 high badge, both
            // give 148. For a 23 high text, placeBadge gives 148 and the move gives 149.
            placeBadge(m_notificationsCard, icon, badge, text->y() + text->height() / 2);
            // Inline rule: the badge's top at the text's centre less half its height.
            badge->move(badge->x(), text->y() + (text->height() - badge->height()) / 2);
        }
    }
}

void SettingsSection::buildOptimizationCard()
{
    m_optimizationCard = makeCard("SettingsBottomLeftSectionCard", "SettingsBottomLeftSectionTitle",
                                  windowText("Optimization"), QRect(120, 508, 640, 451));
    QWidget *card = m_optimizationCard;
    const char *dividers[] = {"SettingsOptDivider1", "SettingsOptDivider2", "SettingsOptDivider3"};
    for (int i = 0; i < 3; ++i) {
        const SwitchRowSpec &row = kOptimizationRows[i];
        const QString stem = QLatin1String(row.stem);
        QLabel *text = addFactorySwitchRow(card, row);
        QLabel *icon = infoAfter(card, stem + QLatin1String("HelpIcon"), text, windowText(row.tooltip));
        // Only the second and third rows get a badge, looked up under the "QObject" context by
        // default.
        if (i > 0) {
            QLabel *badge = makeRecommendedBadge(card, stem + QLatin1String("RecommendedBadge"));
            placeBadge(card, icon, badge, text->y() + text->height() / 2);
        }
        // Dividers at 127, 191 and 255, each 42 px below its row's top.
        divider(card, dividers[i], 127 + 64 * i);
    }

    QLabel *accuracy = plainRowText(card, QStringLiteral("SettingsOptAccuracyText"),
                                    windowText("Optimization accuracy level"), 277);
    infoAfter(
        card, QStringLiteral("SettingsOptAccuracyHelpIcon"), accuracy,
        windowText("Higher precision optimization checks more paths to lock in the best route but can take a "
                   "bit longer."));
    divider(card, "SettingsOptDivider4", 319);
    plainRowText(card, QStringLiteral("SettingsOptRouteProtocolText"), windowText("Route analysis protocol"),
                 341);
    divider(card, "SettingsOptDivider5", 383);
    plainRowText(card, QStringLiteral("SettingsOptIpVersionText"),
                 windowText("IP version for route analysis"), 405);

    // wireSelect reads the field and popup that buildSelect stores, so each select is built before
    // it is wired.
    for (Select which : {Accuracy, RouteProtocol, IpVersion})
        buildSelect(which, card);
    for (Select which : {Accuracy, RouteProtocol, IpVersion})
        wireSelect(which);
}

void SettingsSection::buildAdvancedCard()
{
    m_advancedCard = makeCard("SettingsBottomRightSectionCard", "SettingsBottomRightSectionTitle",
                              windowText("Advanced option"), QRect(780, 508, 640, 327));
    QWidget *card = m_advancedCard;
    for (int i = 0; i < 2; ++i) {
        const SwitchRowSpec &row = kAdvancedRows[i];
        const QString stem = QLatin1String(row.stem);
        QLabel *text = addFactorySwitchRow(card, row);
        infoAfter(card, stem + QLatin1String("HelpIcon"), text, windowText(row.tooltip));
        // Dividers at 127 and 191 under the two switch rows.
        divider(card, i == 0 ? "SettingsAdvDivider1" : "SettingsAdvDivider2", 127 + 64 * i);
    }

    QLabel *redirect =
        plainRowText(card, QStringLiteral("SettingsAdvRedirectText"), windowText("Redirection method"), 213);
    infoAfter(
        card, QStringLiteral("SettingsAdvRedirectHelpIcon"), redirect,
        windowText(
            "Defines how Quorlyx redirects and optimizes your\nnetwork data.\n\nAutomatic: Quorlyx chooses "
            "the "
            "most suitable method.\n\nWFP: Current method compatible with all features.\n\nWinDivert: Packet "
            "interception/redirect method."));
    // The select's box (y 203, 43 high) sits between the second divider at 191 and this one at
    // 255.
    buildSelect(Redirect, card);
    wireSelect(Redirect);
    divider(card, "SettingsAdvDivider3", 255);

    QLabel *network = plainRowText(card, QStringLiteral("SettingsAdvWindowsNetText"),
                                   windowText("Windows network settings"), 277);
    infoAfter(card, QStringLiteral("SettingsAdvWindowsNetHelpIcon"), network,
              windowText("Resets your system's network settings\nto default."));
    // Kept as designed: the button has no action.
    m_resetNetworkButton = new QPushButton(windowText("Reset network settings"), card);
    m_resetNetworkButton->setObjectName(QStringLiteral("SettingsAdvResetNetworkButton"));
    m_resetNetworkButton->setFont(interFont(14, QFont::Normal));
    m_resetNetworkButton->setStyleSheet(QStringLiteral(
        "QPushButton#SettingsAdvResetNetworkButton { color: " QX_WHITE
        "; background: transparent; border: 1px "
        "solid " QX_BORDER "; border-radius: " QX_PX(
            QX_BUTTON_RADIUS) "; padding-left: 12px; padding-right: 12px; }"
                              "QPushButton#SettingsAdvResetNetworkButton:hover { border-color: " QX_GREY_HOVER
                              "; background: transparent; }"
                              "QPushButton#SettingsAdvResetNetworkButton:pressed { background: transparent; "
                              "}"));
    m_resetNetworkButton->setFixedSize(200, 43);
    // Right-aligned like the select boxes: 640 - 20 - 200 = 420, the same x as their boxes.
    m_resetNetworkButton->move(card->width() - 20 - 200, 267);
    m_resetNetworkButton->setCursor(Qt::PointingHandCursor);
}

QLabel *SettingsSection::addFactorySwitchRow(QWidget *card, const SwitchRowSpec &row)
{
    const QString stem = QLatin1String(row.stem);
    // No context is passed, so each click is tied to the switch's track, unlike the named
    // switches, which are tied to this section.
    m_switches.insert(stem, makeSettingsSwitch(card, stem + QLatin1String("SwitchTrack"),
                                               stem + QLatin1String("SwitchKnob"),
                                               stem + QLatin1String("SwitchHit"), QLatin1String(row.key),
                                               row.defaultOn, 20, row.y, m_store));
    return switchRowText(card, stem + QLatin1String("Text"), windowText(row.text), row.y, row.textWidth);
}

void SettingsSection::buildSelect(Select which, QWidget *card)
{
    const SelectRow &row = selectRow(which);
    const QString stem = QLatin1String(row.stem);
    m_fields[which] = makeSelectField(
        interFont(14, QFont::Normal), kRowTextSheet, card, stem + QLatin1String("SelectBox"), row.box.x(),
        row.box.y(), row.box.width(), row.box.height(), QLatin1String(row.icon), windowText(row.initialText),
        stem + QLatin1String("SelectIcon"), stem + QLatin1String("SelectText"),
        stem + QLatin1String("SelectCaret"), row.iconSize, row.iconLeft, row.iconGap);
    // Popups are parented outside the card, so they can extend past the card's edges.
    m_popups[which] = new QxSelectPopup(m_popupParent);
    // The rows' text lines up with the value in the box.
    applyDefaultSelectStyle(m_popups[which], std::max(14, m_fields[which].text->x()));
    QList<QxPopupRow::Texts> items;
    // Each popup row shows only its name, with an empty first text.
    for (const QString &name : row.names)
        items.append({QString(), name});
    m_popups[which]->setItems(items);
    showStoredSelect(which);
}

void SettingsSection::showStoredSelect(Select which)
{
    const SelectRow &row = selectRow(which);
    // The row's default is used when the key has no value.
    const QString value = readDbSetting(m_store, QLatin1String(row.key), QLatin1String(row.defaultValue));
    int index = 0;
    switch (which) {
    case Accuracy:
        index = indexAmongThree(value, row.names.at(0), row.names.at(1), row.names.at(2));
        break;
    case RouteProtocol:
        index = routeProtocolIndex(value);
        break;
    case IpVersion:
        index = indexAmongThree(value, row.names.at(0), row.names.at(1), row.names.at(2));
        break;
    case Redirect:
        // Only "WinDivert", in any case, selects row 1; any other value shows as "Automatic".
        index = value.compare(QLatin1String("WinDivert"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        // The legacy method is no longer offered; it becomes "Automatic".
        if (index == 0 && value.compare(QLatin1String("NDIS (legacy)"), Qt::CaseInsensitive) == 0 && m_store)
            m_store->write(QLatin1String(row.key), QStringLiteral("Automatic"));
        break;
    }
    // The check mark and the box text both come from the same index.
    m_popups[which]->setCheckedIndex(index);
    m_fields[which].text->setText(choiceName(row.names, index));
}

void SettingsSection::wireSelect(Select which)
{
    QxSelectPopup *popup = m_popups[which];
    // The guard lets the hidden callback skip a box that has been destroyed.
    QPointer<QWidget> box(m_fields[which].box);
    const QString closed = box->property("qxClosedStyle").toString();
    popup->setOnHidden([box, closed] { restoreSelectFieldStyle(box, closed); });
    // A choice is handed to chooseSelect with this select's row.
    popup->setOnSelected([this, which](int index) { chooseSelect(which, index); });
    addOptionHitArea(this, box, [this, which] { toggleSelect(which); });
}

void SettingsSection::chooseSelect(Select which, int index)
{
    const SelectRow &row = selectRow(which);
    // The row's key and names, together with the field, popup and store of this select, go to
    // choose, which works with the chosen index.
    choose({QLatin1String(row.key), row.names}, index, m_fields[which], m_popups[which], m_store);
}

void SettingsSection::toggleSelect(Select which)
{
    // The Optimization card's three close together; the redirection popup is
    // not among them, so its own toggle closes it when it is open.
    toggleSelectPopup(m_popups[which], m_fields[which].box,
                      {m_popups[Accuracy], m_popups[RouteProtocol], m_popups[IpVersion]});
}

void SettingsSection::hideOptionPopups()
{
    // Only the Optimization card's three popups are passed here; the redirection popup and the
    // preference popups are not.
    SettingsSelectField::hideOptionPopups({m_popups[Accuracy], m_popups[RouteProtocol], m_popups[IpVersion]});
}
