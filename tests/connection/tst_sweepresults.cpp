// A finished sweep's results: which relay is chosen from them and stored,
// what is kept in the route cache, and what is sent on to be shown.

#include "connection/SweepResults.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The address is derived from the id, so a stored relay can be checked against its id: id "3"
// gives 127.0.0.3.
RelayRecord relay(const QString &id, const QString &name, int port = 50123)
{
    RelayRecord r;
    r.id = id;
    r.name = name;
    r.ipAddress = "127.0.0." + id;
    r.port = port;
    r.countryCode = QStringLiteral("DE");
    return r;
}

// The selected relay kept in memory instead of the settings file.
class MemoryStore : public RelayChoice::SelectedRelayStore
{
public:
    // Starts manual, so a test can see whether the automatic mode was stored.
    bool automatic = false;
    QString key, ip;
    int port = 0;
    // Counts setServer calls, which lets tests show that no relay was stored.
    int writes = 0;

    bool connectionMode() const override { return automatic; }
    QString serverIp() const override { return ip; }
    int serverPort() const override { return port; }
    // The third and fourth arguments are ignored; only the key and the address are kept.
    void setServer(const QString &k, const QString &i, const QString &, const QString &) override
    {
        key = k, ip = i;
        ++writes;
    }
    void setServerPort(int p) override { port = p; }
    void setConnectionMode(bool a) override { automatic = a; }
};

// One call of the keep source: what would go into the route cache.
struct Kept
{
    QString title, region, text;
};

// The sources read fileText and europe through this at call time, so a test can change either one
// after construction.
struct Fixture
{
    QString fileText;
    QList<RelayRecord> europe{relay("1", "Alpha"), relay("2", "Bravo"), relay("3", "Charlie")};
    QStringList regionsAsked;
    QList<Kept> kept;
    MemoryStore store;
    std::unique_ptr<SweepResults> results;

    Fixture()
    {
        SweepResults::Sources sources;
        sources.readPingsText = [this] { return fileText; };
        // Records each region asked for; only "Europe" has relays.
        sources.regionRelays = [this](const QString &region) {
            regionsAsked << region;
            return region == QLatin1String("Europe") ? europe : QList<RelayRecord>();
        };
        sources.relayStore = &store;
        sources.keep = [this](const QString &title, const QString &region, const QString &text) {
            kept.append({title, region, text});
        };
        results = std::make_unique<SweepResults>(sources);
    }
};

} // namespace

using Pings = QHash<QString, int>;

class TestSweepResults : public QObject
{
    Q_OBJECT
private slots:
    void shownSweep_data()
    {
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<Pings>("pings");
        QTest::addColumn<QString>("chosen");
        // The lowest ping that is not -1 wins: 80, -1 and 12 give relay "3".
        QTest::newRow("lowest known ping")
            << R"({"servers":{"1":{"ping":80},"2":{"ping":-1},"3":{"ping":12}}})"
            << Pings{{"1", 80}, {"2", -1}, {"3", 12}} << "3";
        // A non-integer ping counts as unknown and is reported as -1, so relay "1" at 40 is
        // chosen.
        QTest::newRow("fractional ping is unknown")
            << R"({"servers":{"1":{"ping":40},"2":{"ping":3.5}}})" << Pings{{"1", 40}, {"2", -1}} << "1";
        // Without usable pings the first relay of the region, "1", is chosen.
        QTest::newRow("no file: the first relay") << "" << Pings{} << "1";
        QTest::newRow("unreadable file: the first relay") << "{not json" << Pings{} << "1";
    }
    void shownSweep()
    {
        QFETCH(QString, fileText);
        QFETCH(Pings, pings);
        QFETCH(QString, chosen);
        Fixture f;
        f.fileText = fileText;
        QStringList order;
        RelayRecord shown;
        Pings measured;
        connect(f.results.get(), &SweepResults::automaticRelayChosen, this, [&](const RelayRecord &r) {
            order << "relay";
            shown = r;
        });
        connect(f.results.get(), &SweepResults::pingsMeasured, this, [&](const Pings &p) {
            order << "pings";
            measured = p;
        });

        // The third argument false means no connection is running, so a relay may be chosen and
        // stored.
        f.results->takeShownSweep("Some Game", "Europe", false);

        QCOMPARE(f.regionsAsked, QStringList{"Europe"});
        QCOMPARE(shown.id, chosen);
        QCOMPARE(f.store.key, chosen);
        QCOMPARE(f.store.ip, "127.0.0." + chosen);
        // The port comes from the chosen relay's record.
        QCOMPARE(f.store.port, 50123);
        QVERIFY(f.store.automatic);
        QCOMPARE(measured, pings);
        // The card first, then the pings on the picker's rows.
        QCOMPARE(order, (QStringList{"relay", "pings"}));
        QCOMPARE(f.kept.size(), 1);
        QCOMPARE(f.kept.at(0).title, QStringLiteral("Some Game"));
        QCOMPARE(f.kept.at(0).region, QStringLiteral("Europe"));
        QCOMPARE(f.kept.at(0).text, fileText);
    }

    // A running connection keeps its relay: nothing is chosen or stored, but
    // the sweep's results are still kept and shown.
    void relayInUseStays()
    {
        Fixture f;
        f.fileText = R"({"servers":{"2":{"ping":5}}})";
        QSignalSpy chosen(f.results.get(), &SweepResults::automaticRelayChosen);
        QSignalSpy measured(f.results.get(), &SweepResults::pingsMeasured);

        // With a connection in use nothing is chosen, even though a ping is known.
        QVERIFY(!f.results->chooseAutomatic({{"2", 5}}, true).has_value());
        f.results->takeShownSweep("Some Game", "Europe", true);

        QCOMPARE(chosen.count(), 0);
        QCOMPARE(f.store.writes, 0);
        QVERIFY(!f.store.automatic);
        // The region's relays are not even looked up.
        QVERIFY(f.regionsAsked.isEmpty());
        QCOMPARE(measured.count(), 1);
        QCOMPARE(f.kept.size(), 1);
    }

    void noEuropeRelayChoosesNothing()
    {
        Fixture f;
        f.europe.clear();
        QSignalSpy chosen(f.results.get(), &SweepResults::automaticRelayChosen);
        // An empty relay list yields no choice and no store write, even with pings.
        QVERIFY(!f.results->chooseAutomatic({{"1", 5}}, false).has_value());
        QCOMPARE(chosen.count(), 0);
        QCOMPARE(f.store.writes, 0);
    }

    // Back to the automatic choice after a relay picked by hand: the mode is
    // stored automatic, and the relay chosen by the latest results.
    void returnToAutomatic_data()
    {
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<bool>("europe");
        QTest::addColumn<QString>("chosen"); // empty: none
        QTest::newRow("lowest ping of the results file")
            << R"({"servers":{"1":{"ping":80},"3":{"ping":12}}})" << true << "3";
        QTest::newRow("no results yet: the first relay") << "" << true << "1";
        // With no Europe relay only the mode is switched; the stored manual relay stays.
        QTest::newRow("no Europe relay: the mode only") << R"({"servers":{"1":{"ping":5}}})" << false << "";
    }
    void returnToAutomatic()
    {
        QFETCH(QString, fileText);
        QFETCH(bool, europe);
        QFETCH(QString, chosen);
        Fixture f;
        f.fileText = fileText;
        if (!europe)
            f.europe.clear();
        // A manual pick is stored first, so the test can see whether it is overwritten.
        f.store.key = "manual-pick";
        f.store.ip = "127.0.0.99";
        QSignalSpy mode(f.results.get(), &SweepResults::automaticModeChosen);
        QSignalSpy sweep(f.results.get(), &SweepResults::automaticRelayChosen);

        const std::optional<RelayRecord> relay = f.results->returnToAutomatic();

        QVERIFY(f.store.automatic);
        QCOMPARE(relay.value_or(RelayRecord()).id, chosen);
        QCOMPARE(mode.count(), 1);
        // automaticModeChosen carries the chosen relay, or an empty record when there is none.
        QCOMPARE(mode.first().first().value<RelayRecord>().id, chosen);
        // Only a sweep's own choice goes out as automaticRelayChosen.
        QCOMPARE(sweep.count(), 0);
        QCOMPARE(f.store.key, chosen.isEmpty() ? QStringLiteral("manual-pick") : chosen);
        QCOMPARE(f.store.ip, chosen.isEmpty() ? QStringLiteral("127.0.0.99") : "127.0.0." + chosen);
        // Returning to automatic reads the results but keeps nothing in the cache.
        QVERIFY(f.kept.isEmpty());
    }

    // A sweep nobody watched is only kept: no relay changes, nothing shown.
    void hiddenSweepIsOnlyKept()
    {
        Fixture f;
        f.fileText = R"({"servers":{"2":{"ping":5}}})";
        QSignalSpy chosen(f.results.get(), &SweepResults::automaticRelayChosen);
        QSignalSpy measured(f.results.get(), &SweepResults::pingsMeasured);

        // A hidden sweep passes its text to keep unchanged, with no relay lookup or signal.
        f.results->takeHiddenSweep("Other Game", "Europe");

        QCOMPARE(chosen.count() + measured.count(), 0);
        QCOMPARE(f.store.writes, 0);
        QCOMPARE(f.kept.size(), 1);
        QCOMPARE(f.kept.at(0).title, QStringLiteral("Other Game"));
        QCOMPARE(f.kept.at(0).text, f.fileText);
    }
};

QTEST_GUILESS_MAIN(TestSweepResults)
#include "tst_sweepresults.moc"
