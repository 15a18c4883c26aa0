/*
 * Builds the connection page the way the window does, over a 1440x810 root and a ConnectionPanels,
 * and checks its idle layout, signals, info dialog, relay labels, boost list and switches. Panels
 * are built first because the page is placed into panels->left(). Games come either from the
 * database opened once in initTestCase or from an in-memory GameLookup made by lookupOf. The
 * switch test runs a full path: saveGames writes a record, the page builds cards from it, clicks
 * store values in QSettings, and GamePorts::collectGameTraffic reads those same values back.
 */
#include "connection/GamePorts.h"
#include "services/GamePlatform.h"
#include "storage/DatabaseManager.h"
#include "support/PainterWarnings.h"
#include "support/WaitLimits.h"
#include "support/WindowFixture.h"
#include "ui/pages/connection/ConnectionPage.h"
#include "ui/pages/connection/ConnectionPanels.h"
#include "ui/widgets/FittedText.h"

#include <QDir>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

namespace {

// A profile map with only an id and a title, the two keys the boost cards are built from.
QVariantMap profile(const QString &id, const QString &title)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
}

// Gives ids p0, p1, … and titles "Launcher 0", "Launcher 1", …; for example, profiles(2) yields
// two cards.
QVariantList profiles(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << profile(QStringLiteral("p%1").arg(i), QStringLiteral("Launcher %1").arg(i));
    return list;
}

// The page over a root frame and left panel as the window builds them.
struct Fixture
{
    QWidget root;
    std::unique_ptr<ConnectionPanels> panels;
    std::unique_ptr<ConnectionPage> page;

    // By default, games are looked up in the database opened in initTestCase.
    explicit Fixture(GameLookup games = GameLookup::database())
    {
        root.resize(1440, 810);
        // The panels come first because the page is placed into panels->left().
        panels = std::make_unique<ConnectionPanels>(&root, root.size(), nullptr);
        page =
            std::make_unique<ConnectionPage>(&root, panels->left(), root.size(), std::move(games), nullptr);
    }

    QWidget *named(const QString &name) const { return root.findChild<QWidget *>(name); }
    // Cards are found by object name, "PlatformBoostCard_" followed by the profile key.
    QWidget *card(const QString &key) const { return named(QStringLiteral("PlatformBoostCard_") + key); }
    // A card's switch knob (the track's one child widget).
    QWidget *knob(const QString &key) const
    {
        // Takes the first 16x16 widget below the card that is not a direct child of the card. It
        // returns null if there is none, for example when the card itself is missing.
        QWidget *c = card(key);
        for (QWidget *w : c->findChildren<QWidget *>()) {
            if (w->size() == QSize(16, 16) && w->parentWidget() != c)
                return w;
        }
        return nullptr;
    }
    // The first push button under the card is its click target, used to flip the switch.
    QPushButton *hit(const QString &key) const { return card(key)->findChild<QPushButton *>(); }
};

// Games of a lookup with no database, each given as the catalogue delivers
// it and kept as the cache database would keep it.
GameLookup lookupOf(const QHash<QString, QVariantMap> &catalogue)
{
    // Games are keyed by catalogue name, and each map is turned into a GameRecord as the catalogue
    // delivers it.
    QHash<QString, GameRecord> games;
    for (auto it = catalogue.begin(); it != catalogue.end(); ++it)
        games.insert(it.key(), GameRecord::fromCatalogueMap(it.value()));
    GameLookup lookup;
    // Matches on the exact name and returns an empty id for an unknown name, which is how the
    // "unknown game" row gets no list.
    lookup.findGameIdByName = [games](const QString &name) {
        return games.contains(name) ? games.value(name).id : QString();
    };
    // A linear scan over the copied records by id; an id with no record gives nullopt.
    lookup.gameById = [games](const QString &id) -> std::optional<GameRecord> {
        for (const GameRecord &g : games) {
            if (g.id == id)
                return g;
        }
        return std::nullopt;
    };
    return lookup;
}

} // namespace

class TestConnectionPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The database is opened once for the whole run; the switch test writes its game into it.
        WindowFixture::useClientNames();
        QVERIFY(WindowFixture::openDatabase());
    }
    void init() { TestSupport::failOnPainterWarnings(); }

    void construction()
    {
        Fixture f;
        ConnectionPage &p = *f.page;
        // Header and left panel share x 120 and width 419, and the panel starts at 171, where the
        // header ends (61 + 110). The right area starts at 559, which is 120 + 419 + 20.
        QCOMPARE(p.header()->geometry(), QRect(120, 61, 419, 110));
        QCOMPARE(f.panels->left()->geometry(), QRect(120, 171, 419, 631));
        QCOMPARE(f.panels->rightScroll()->geometry(), QRect(559, 171, 861, 631));
        // The outer ring is 120x120; the inner circle and its button sit 10 px inside on each
        // side, at 159,76 and 100x100.
        QCOMPARE(p.outerCircle()->geometry(), QRect(149, 66, 120, 120));
        QCOMPARE(p.innerCircle()->geometry(), QRect(159, 76, 100, 100));
        QCOMPARE(p.circleButton()->geometry(), QRect(159, 76, 100, 100));
        QCOMPARE(p.regionCard()->geometry(), QRect(60, 206, 299, 76));
        QCOMPARE(p.tapButton()->geometry(), QRect(60, 518, 299, 48));
        // The tap button's base y is kept as a property; when there is no list, its position falls
        // back to this base.
        QCOMPARE(p.tapButton()->property("tapBaseY").toInt(), 518);
        QCOMPARE(p.tapButton()->text(), QStringLiteral("Tap to connect"));
        QCOMPARE(p.boostScroll()->geometry(), QRect(60, 328, 299, 170));
        // The custom scroll track sits at x 359, right after the boost area (60 + 299), and stays
        // hidden until the list scrolls.
        QCOMPARE(p.boostTrack()->geometry(), QRect(359, 328, 5, 157));
        QVERIFY(p.boostTrack()->isHidden());
        QVERIFY(p.boostOverlay()->isHidden());
        QVERIFY(p.statusLabel()->isHidden());
        QVERIFY(p.timerLabel()->isHidden());
        QVERIFY(!p.glow()->isEnabled());
        QCOMPARE(p.pulseAnimation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(p.outerCircle()->styleSheet(), ConnectionPage::outerCircleIdleStyle());
        QCOMPARE(p.gameTitle()->text(), QStringLiteral("League of legend"));
        QCOMPARE(p.regionValue()->text(), QStringLiteral("United States"));
        QCOMPARE(p.regionMode()->text(), QStringLiteral("Auto"));
        // The power symbol in its two colours; the idle one shows.
        QVERIFY(!p.powerIdle().isNull());
        QVERIFY(!p.powerConnected().isNull());
        // Both power pixmaps exist and differ, so switching state visibly changes the icon.
        QVERIFY(p.powerIdle().toImage() != p.powerConnected().toImage());
        QVERIFY(!p.powerIcon()->pixmap().isNull());
    }

    // The circle as the connected state draws it (the ring's pulse looks
    // kept as pictures over the panel's fill, the glow's shadows kept per
    // radius, a patch of the panel's fill beneath both) is, pixel for pixel,
    // what a ring given each look as its style sheet and Qt's own drop
    // shadow draw on the panel.
    void circleLooksAsStyleSheetsAndQtsShadowDrawIt_data()
    {
        QTest::addColumn<double>("pulse");
        QTest::addColumn<double>("glow");
        QTest::addColumn<bool>("active");
        // The half-way row is the midpoint of the other two: pulse (0.35 + 1.0) / 2 and glow (20 +
        // 55) / 2. A negative pulse means no ring look, and a zero glow means no shadow.
        QTest::newRow("connected, both at their start") << 0.35 << 20.0 << true;
        QTest::newRow("connected, half way") << 0.675 << 37.5 << true;
        QTest::newRow("connected, both at their end") << 1.0 << 55.0 << true;
        QTest::newRow("idle place, idle ring, no glow") << -1.0 << 0.0 << false;
    }
    void circleLooksAsStyleSheetsAndQtsShadowDrawIt()
    {
        QFETCH(double, pulse);
        QFETCH(double, glow);
        QFETCH(bool, active);
        Fixture f;
        ConnectionPage &p = *f.page;
        QWidget *left = f.panels->left();
        // Connected and idle place the circle at different tops, and the backdrop, ring, inner
        // circle and button follow that top.
        const int top = active ? ConnectionPage::kCircleTopActive : ConnectionPage::kCircleTopIdle;
        p.circleBackdrop()->setGeometry(ConnectionPage::circleBackdropRect(top));
        p.outerCircle()->setGeometry(ConnectionPage::kCircleX, top, 120, 120);
        p.innerCircle()->setGeometry(ConnectionPage::kCircleX + 10, top + 10, 100, 100);
        p.circleButton()->setGeometry(p.innerCircle()->geometry());
        // The pulse maps to two alphas. For example, 0.35 gives background int(0.35*60+40) = 61
        // and border int(0.35*120+80) = 122, while 1.0 gives 100 and 200.
        const QString look = pulse < 0
                                 ? QString()
                                 : QStringLiteral("QWidget#ConnOuterCircle {  background-color: rgba(250, "
                                                  "130, 7, %1);  border-radius: 60px;  border: 1px solid "
                                                  "rgba(250, 130, 7, %2);}")
                                       .arg(int(pulse * 60 + 40))
                                       .arg(int(pulse * 120 + 80));
        // This is the page's own drawing path: the look goes through showSheet, not through
        // setStyleSheet.
        p.outerCircle()->showSheet(look);
        if (glow > 0) {
            p.innerCircle()->setStyleSheet(ConnectionPage::innerCircleConnectedStyle());
            p.glow()->setEnabled(true);
            p.glow()->setBlurRadius(glow);
        }
        const QImage drawn = left->grab().toImage();

        // The same widgets the plain way: no patch, the look as the ring's
        // style sheet, Qt's drop shadow.
        p.circleBackdrop()->hide();
        p.outerCircle()->setPlainUnderlay(QColor());
        // Clearing the page-drawn look leaves only the real style sheet set below to paint the
        // ring.
        p.outerCircle()->showSheet(QString());
        if (!look.isEmpty())
            p.outerCircle()->setStyleSheet(look);
        if (glow > 0) {
            // Qt's shadow with zero offset, the same blur radius and colour rgba(250,130,7,115) is
            // the reference the page's cached glow must match. setGraphicsEffect gives the effect
            // to innerCircle.
            auto *qts = new QGraphicsDropShadowEffect;
            qts->setOffset(0, 0);
            qts->setBlurRadius(glow);
            qts->setColor(QColor(250, 130, 7, 115));
            p.innerCircle()->setGraphicsEffect(qts);
        }
        // The grab of the whole left panel must match pixel for pixel, patch and shadows included.
        QCOMPARE(drawn, left->grab().toImage());
    }

    void backAndRegionCardSignal()
    {
        Fixture f;
        QSignalSpy back(f.page.get(), &ConnectionPage::backClicked);
        QSignalSpy region(f.page.get(), &ConnectionPage::serverRegionClicked);
        f.page->backButton()->click();
        f.page->regionClickArea()->click();
        // Each click emits its own signal exactly once.
        QCOMPARE(back.count(), 1);
        QCOMPARE(region.count(), 1);
    }

    void infoDialogOpensAndCloses()
    {
        Fixture f;
        QWidget *overlay = f.page->boostOverlay();
        QWidget *dialog = f.named(QStringLiteral("PlatformBoostDialog"));
        auto *backdrop = qobject_cast<QPushButton *>(f.named(QStringLiteral("PlatformBoostBackdrop")));
        auto *gotIt = qobject_cast<QPushButton *>(f.named(QStringLiteral("PlatformBoostDialogGotIt")));
        // The overlay covers the whole root. The dialog is centred across it, since (1440 - 420) /
        // 2 = 510.
        QCOMPARE(overlay->geometry(), QRect(0, 0, 1440, 810));
        QCOMPARE(dialog->geometry(), QRect(510, 257, 420, 312));
        // Outside the dialog a click lands on the backdrop; on it, not.
        QCOMPARE(overlay->childAt(20, 20), backdrop);
        QVERIFY(overlay->childAt(dialog->geometry().center()) != backdrop);

        // The dialog opens from the info button or from showPlatformBoostInfo, and closes from the
        // backdrop or "Got it!".
        f.page->boostInfoButton()->click();
        QVERIFY(!overlay->isHidden());
        backdrop->click();
        QVERIFY(overlay->isHidden());
        f.page->showPlatformBoostInfo();
        QVERIFY(!overlay->isHidden());
        QCOMPARE(gotIt->text(), QStringLiteral("Got it!"));
        gotIt->click();
        QVERIFY(overlay->isHidden());
    }

    // The mode label sits right-aligned before the arrow whatever the
    // relay's name; the name has the room left of it, and a longer name
    // ends in an ellipsis with the whole name in its tooltip.
    void relayCardLabels_data()
    {
        QTest::addColumn<QString>("relayName");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("whole");
        QTest::newRow("Auto") << QString() << "Auto" << true;
        QTest::newRow("Manual") << QString() << "Manual" << true;
        QTest::newRow("manual, small letters") << QString() << "  manual " << true;
        QTest::newRow("short name") << "Paris 1"
                                    << "Manual" << true;
        QTest::newRow("longer than the first text") << "Frankfurt am Main 7"
                                                    << "Manual" << true;
        QTest::newRow("too long for the card") << "A very long relay server name indeed, longer still"
                                               << "Auto" << false;
    }
    void relayCardLabels()
    {
        QFETCH(QString, relayName);
        QFETCH(QString, mode);
        QFETCH(bool, whole);
        Fixture f;
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        QLabel *value = f.page->regionValue();
        QLabel *label = f.page->regionMode();
        // With no relay name, the card keeps the "United States" it was built with.
        const QString name = relayName.isEmpty() ? QStringLiteral("United States") : relayName;
        if (!relayName.isEmpty())
            f.page->showRelayName(relayName);
        f.page->showManualServerLabel(mode);

        // The label shows the mode trimmed, so "  manual " becomes "manual".
        const QString text = mode.trimmed();
        QCOMPARE(label->text(), text);
        // The comparison ignores case, so "manual" and "Manual" both get the manual placement.
        const bool manual = text.compare(QLatin1String("manual"), Qt::CaseInsensitive) == 0;
        QCOMPARE(label->width(), FittedText::neededWidth(label, text));
        // The label's right edge sits 6 px before x 267, and manual moves 6 px further left and 2
        // px up. For example, a 40 px wide manual label lands at (215, 43).
        QCOMPARE(label->pos(), QPoint(267 - label->width() - 6 - (manual ? 6 : 0), manual ? 43 : 45));

        QCOMPARE(value->x(), 50);
        // The name must end more than 9 px left of the label, whatever the mode.
        QVERIFY(value->geometry().right() < label->x() - 9);
        if (whole) {
            QCOMPARE(value->text(), name);
            QVERIFY(value->toolTip().isEmpty());
            QCOMPARE(value->width(), FittedText::neededWidth(value, name));
        } else {
            // U+2026 is the ellipsis; the full name moves to the tooltip.
            QVERIFY(value->text().endsWith(QChar(0x2026)));
            QCOMPARE(value->toolTip(), name);
            QVERIFY(FittedText::neededWidth(value, value->text()) <= value->width());
        }
        // As tall as their texts, so the texts keep their line.
        QCOMPARE(value->height(), value->sizeHint().height());
        QCOMPARE(label->height(), label->sizeHint().height());

        // A shorter mode afterwards gives the name its room back.
        f.page->showManualServerLabel(QStringLiteral("Auto"));
        QVERIFY(value->geometry().right() < label->x() - 9);
        QVERIFY(FittedText::neededWidth(value, value->text()) <= value->width());
    }

    void boostListSizes_data()
    {
        QTest::addColumn<QVariant>("profilesValue");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("withDatabase");
        QTest::addColumn<int>("areaHeight"); // 0: hidden
        QTest::addColumn<int>("buttonTop");
        QTest::addColumn<bool>("scrollBar");
        // The area grows by 58 per card (54, 112, 170) and stops at 170, after which it scrolls.
        // The tap button sits 20 px below the area: 328 + 54 + 20 = 402. With no list it stays at
        // 518.
        QTest::newRow("one card") << QVariant(profiles(1)) << "Game" << true << 54 << 402 << false;
        QTest::newRow("two cards") << QVariant(profiles(2)) << "Game" << true << 112 << 460 << false;
        QTest::newRow("three cards fit") << QVariant(profiles(3)) << "Game" << true << 170 << 518 << false;
        QTest::newRow("four cards scroll") << QVariant(profiles(4)) << "Game" << true << 170 << 518 << true;
        QTest::newRow("six cards scroll") << QVariant(profiles(6)) << "Game" << true << 170 << 518 << true;
        QTest::newRow("no database") << QVariant(profiles(2)) << "Game" << false << 0 << 518 << false;
        QTest::newRow("empty title") << QVariant(profiles(2)) << "  " << true << 0 << 518 << false;
        QTest::newRow("unknown game") << QVariant(profiles(2)) << "Other" << true << 0 << 518 << false;
        QTest::newRow("no profiles") << QVariant() << "Game" << true << 0 << 518 << false;
        QTest::newRow("profiles not a list")
            << QVariant(QStringLiteral("steam")) << "Game" << true << 0 << 518 << false;
    }
    void boostListSizes()
    {
        QFETCH(QVariant, profilesValue);
        QFETCH(QString, title);
        QFETCH(bool, withDatabase);
        QFETCH(int, areaHeight);
        QFETCH(int, buttonTop);
        QFETCH(bool, scrollBar);
        QVariantMap game{{QStringLiteral("id"), QStringLiteral("g1")}};
        if (profilesValue.isValid())
            game.insert(QStringLiteral("profiles"), profilesValue);
        // Without a database the lookup is empty, so no game is found. The game record under
        // "Game" has id g1.
        Fixture f(withDatabase ? lookupOf({{QStringLiteral("Game"), game}}) : GameLookup());
        f.root.show();
        // A list shown earlier is replaced whatever comes next.
        f.page->buildPlatformBoostSection(QStringLiteral("Game"));
        f.page->buildPlatformBoostSection(title);

        QScrollArea *area = f.page->boostScroll();
        QCOMPARE(!area->isHidden(), areaHeight > 0);
        QCOMPARE(area->property("boostHasItems").toBool(), areaHeight > 0);
        QCOMPARE(area->property("boostHasScroll").toBool(), scrollBar);
        if (areaHeight > 0)
            QCOMPARE(area->geometry(), QRect(60, 328, 299, areaHeight));
        QCOMPARE(f.page->tapButton()->geometry(), QRect(60, buttonTop, 299, 48));
        QCOMPARE(f.page->tapButton()->property("tapDynamicY").toInt(), buttonTop);
        QCOMPARE(!f.page->boostTrack()->isHidden(), scrollBar);
        if (scrollBar)
            QCOMPARE(f.page->boostTrack()->geometry(), QRect(364, 334, 5, 157));
        // Each profile gives one card; a hidden list has none.
        QCOMPARE(f.page->boostList()->cardCount(), areaHeight > 0 ? profilesValue.toList().size() : 0);
    }

    void thumbPosition_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("position");
        QTest::newRow("top") << 0 << 100 << 0 << 0;
        QTest::newRow("bottom") << 0 << 100 << 100 << 33;
        QTest::newRow("half: 16.5 goes away from zero") << 0 << 2 << 1 << 17;
        QTest::newRow("offset minimum") << 10 << 110 << 60 << 17;
        QTest::newRow("no range") << 10 << 10 << 10 << 0;
        QTest::newRow("reversed range") << 10 << 5 << 7 << 0;
        QTest::newRow("value past the end") << 0 << 100 << 150 << 33;
        QTest::newRow("value before the start") << 0 << 100 << -50 << 0;
    }
    void thumbPosition()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, position);
        // On a 157 px track with a 124 px thumb, the thumb travels 0..33. The position is the
        // value's share of the range times 33, rounded half away from zero; for example, 60 in
        // 10..110 is 0.5 * 33 = 16.5, which becomes 17. Values outside the range clamp, and an
        // empty or reversed range gives 0.
        QCOMPARE(PlatformBoostList::thumbPosition(minimum, maximum, value, 157, 124), position);
    }

    void thumbFollowsTheList()
    {
        Fixture f(lookupOf({{QStringLiteral("Game"), {{"id", "g1"}, {"profiles", profiles(6)}}}}));
        f.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.root));
        f.page->buildPlatformBoostSection(QStringLiteral("Game"));
        QScrollBar *bar = f.page->boostScroll()->verticalScrollBar();
        // The scroll range appears only after layout, so the test waits for a positive maximum.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kConditionWaitMs);
        QWidget *thumb = f.named(QStringLiteral("PlatformBoostScrollBarThumb"));
        bar->setValue(bar->maximum());
        // At the bottom the thumb is at 157 - 124 = 33.
        QCOMPARE(thumb->pos(), QPoint(0, 33));
        bar->setValue(bar->minimum());
        QCOMPARE(thumb->pos(), QPoint(0, 0));
    }

    void switchesAreStoredAndShared()
    {
        // The connect flow reads the same switches from the cache database's record.
        const QVariantList list = {
            QVariantMap{{"id", "steam"}, {"title", "STEAM Client"}, {"udp_ports", QVariantList{"27015"}}},
            QVariantMap{{"id", "discord"}, {"title", "Discord"}, {"udp_ports", QVariantList{"50000"}}},
            QVariantMap{{"id", "  "}, {"profile_id", "bnet"}, {"name", "Battle.net"}}, QVariant(42)};
        // Four profile entries, one of them a blank id with a profile_id "bnet" and a bare 42. The
        // checks below find the bnet card under profile_id and count four cards.
        QVERIFY(DatabaseManager::instance()->saveGames({QVariantMap{
            {"id", "g-switch"}, {"name", "Switch Game"}, {"status", "active"}, {"profiles", list}}}));
        // Stored switches from earlier runs are removed, so every card starts from its default.
        QSettings().remove(QStringLiteral("platform_boost"));
        Fixture f;
        f.page->buildPlatformBoostSection(QStringLiteral("Switch Game"));
        QCOMPARE(f.page->boostList()->cardCount(), 4);
        QVERIFY(f.card(QStringLiteral("bnet")));
        QCOMPARE(f.card(QStringLiteral("bnet"))->property("profileId").toString(), QStringLiteral("bnet"));
        // Steam is on until switched off; the others are off.
        QCOMPARE(f.knob(QStringLiteral("steam"))->pos(), QPoint(21, 3));
        QCOMPARE(f.knob(QStringLiteral("discord"))->pos(), QPoint(3, 3));
        // This reads the ports the connect flow would use for the game. Only switched-on profiles
        // contribute, so at first only Steam's 27015 appears.
        auto connectFlowUdp = [] {
            QStringList udp, tcp, domains;
            GamePorts::collectGameTraffic(QStringLiteral("Switch Game"), udp, tcp, domains);
            return udp;
        };
        QCOMPARE(connectFlowUdp(), QStringList{"27015"});

        // Each click flips one switch: Steam goes off and Discord on. Steam's false value is
        // stored under the key for game g-switch and profile steam.
        f.hit(QStringLiteral("steam"))->click();
        f.hit(QStringLiteral("discord"))->click();
        QCOMPARE(f.knob(QStringLiteral("steam"))->pos(), QPoint(3, 3));
        QCOMPARE(QSettings().value(GamePlatform::platformBoostSettingsKey("g-switch", "steam")),
                 QVariant(false));
        QCOMPARE(connectFlowUdp(), QStringList{"50000"});

        // A rebuild reads the stored values; the old cards are gone for
        // every lookup at once.
        QPointer<QWidget> oldSteam = f.card(QStringLiteral("steam"));
        f.page->buildPlatformBoostSection(QStringLiteral("Switch Game"));
        QVERIFY(oldSteam);
        // Right after the rebuild, the old card still exists but is hidden, so the name lookup
        // finds only the new card.
        QVERIFY(oldSteam->isHidden());
        QVERIFY(f.card(QStringLiteral("steam")) != oldSteam);
        QCOMPARE(f.root.findChildren<QWidget *>(QStringLiteral("PlatformBoostCard_steam")).size(), 1);
        QCOMPARE(f.knob(QStringLiteral("steam"))->pos(), QPoint(3, 3));
        QCOMPARE(f.knob(QStringLiteral("discord"))->pos(), QPoint(21, 3));
        // Processing deferred deletes destroys the old card, so it was scheduled with deleteLater
        // rather than deleted at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldSteam);
    }
};

QTEST_MAIN(TestConnectionPage)
#include "tst_connectionpage.moc"
