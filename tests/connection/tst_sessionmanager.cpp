// The session statistics: averages from ping samples, loss from the tunnel's
// counters against their values at the start, the saved record (periodic,
// final, on destruction) and tolerant loading of the last session.

#include "connection/SessionManager.h"
#include "engine/qt/TunnelClient.h"
#include "storage/DatabaseManager.h"
#include "support/WaitLimits.h"
#include "support/faketools/FakeRunner.h"
#include "support/faketunnel/FakeTunnelEngine.h"

#include <QtTest>

#include <memory>

namespace {

// Reads the session file as a JSON object; a missing or unparsable file gives an empty object,
// which lets the timer test poll until the first periodic save appears.
QJsonObject readSessionFile()
{
    QFile file(SessionManager::sessionFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestSessionManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sessionWithoutSamples();
    void pingSamples_data();
    void pingSamples();
    void lossFromCounters_data();
    void lossFromCounters();
    void timersRefreshAndSaveWhileActive();
    void endKeepsLastUpdateAndSavesInactive();
    void startWhileActiveEndsTheOldSession();
    void destructorEndsActiveSession();
    void jsonRoundTrip();
    void loadLastSession_data();
    void loadLastSession();

private:
    // Points the client at a loopback relay, starts it and waits until the fake engine has run, so
    // counters set through the fake controls are read from a running tunnel.
    bool startTunnel();

    QTemporaryDir m_dbDir;
    // The client is built with a raw pointer to this runner, so the runner is created first and
    // destroyed last.
    std::unique_ptr<FakeRunner> m_runner;
    std::unique_ptr<TunnelClient> m_client;
};

void TestSessionManager::initTestCase()
{
    QVERIFY(m_dbDir.isValid());
    QVERIFY(DatabaseManager::instance()->initialize(m_dbDir.path()));
}

void TestSessionManager::init()
{
    // Each test starts with a fresh fake engine, blank stored metadata and no session file, so
    // nothing a previous test saved is loaded as the last session.
    FakeTunnelEngine::reset();
    DatabaseManager::instance()->setMetadata(SessionManager::metadataKey(), QString());
    QFile::remove(SessionManager::sessionFilePath());
    m_runner = std::make_unique<FakeRunner>();
    m_client = std::make_unique<TunnelClient>(FakeTunnelEngine::api(), m_runner.get());
}

void TestSessionManager::cleanup()
{
    // The client goes before the runner it points to.
    m_client.reset();
    m_runner.reset();
}

bool TestSessionManager::startTunnel()
{
    m_client->setServer(QStringLiteral("127.0.0.1"), 50000);
    if (!m_client->start())
        return false;
    QDeadlineTimer deadline(3000);
    // Polls every 5 ms for up to three seconds until the engine's main loop has been entered at
    // least once.
    while (FakeTunnelEngine::record().mainsEntered.load() < 1 && !deadline.hasExpired())
        QTest::qWait(5);
    return m_client->isRunning();
}

void TestSessionManager::sessionWithoutSamples()
{
    // No tunnel client is set, so the statistics come only from ping samples.
    SessionManager sessions;
    QSignalSpy ended(&sessions, &SessionManager::sessionEnded);
    sessions.startSession(QStringLiteral("Game"), QStringLiteral("game.exe"), QStringLiteral("/logo.png"));
    QVERIFY(sessions.isActive());
    sessions.endSession();
    QCOMPARE(ended.size(), 1);
    const SessionData last = sessions.lastSession();
    QCOMPARE(last.averagePing, 0.0);
    // With no samples the minimum keeps its starting value of 999, while the average ping and the
    // jitter stay zero.
    QCOMPARE(last.minimumPing, 999.0);
    QCOMPARE(last.averageJitter, 0.0);
    QCOMPARE(last.sampleCount, 0);
    QVERIFY(!last.isActive);
    QVERIFY(last.endTime.isValid());
    QVERIFY(!sessions.isActive());
    // Samples outside a session are not counted.
    sessions.addPingSample(20, 1);
    QCOMPARE(sessions.currentSession().sampleCount, 0);
}

void TestSessionManager::pingSamples_data()
{
    QTest::addColumn<QList<double>>("pings");
    QTest::addColumn<QList<double>>("jitters");
    QTest::addColumn<double>("average");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("jitter");

    QTest::newRow("three samples") << QList<double>{40, 60, 50} << QList<double>{4, 8, 6} << 50.0 << 40.0
                                   << 6.0;
    // The minimum starts at 999 and only moves down, so a single sample of 1200 leaves it at 999
    // while the average becomes 1200.
    QTest::newRow("one sample above the initial minimum")
        << QList<double>{1200} << QList<double>{0} << 1200.0 << 999.0 << 0.0;
    // Mean of 10 and 11 is 10.5; jitter is averaged the same way, (1 + 2) / 2 = 1.5.
    QTest::newRow("fractional mean") << QList<double>{10, 11} << QList<double>{1, 2} << 10.5 << 10.0 << 1.5;
}

void TestSessionManager::pingSamples()
{
    QFETCH(QList<double>, pings);
    QFETCH(QList<double>, jitters);
    SessionManager sessions;
    QSignalSpy updated(&sessions, &SessionManager::sessionUpdated);
    sessions.startSession(QStringLiteral("Game"), QString(), QString());
    for (int i = 0; i < pings.size(); ++i)
        sessions.addPingSample(pings.at(i), jitters.at(i));
    // Each accepted sample emits exactly one sessionUpdated.
    QCOMPARE(updated.size(), pings.size());
    const SessionData s = sessions.currentSession();
    QTEST(s.averagePing, "average");
    QTEST(s.minimumPing, "minimum");
    QTEST(s.averageJitter, "jitter");
    QCOMPARE(s.sampleCount, int(pings.size()));
}

void TestSessionManager::lossFromCounters_data()
{
    QTest::addColumn<quint64>("ackedAtStart");
    QTest::addColumn<quint64>("lostAtStart");
    QTest::addColumn<quint64>("ackedNow");
    QTest::addColumn<quint64>("lostNow");
    QTest::addColumn<double>("loss");

    // Loss is the lost delta over the acknowledged plus lost deltas, as a percentage: acked 138 −
    // 100 = 38, lost 9 − 7 = 2, 2 / 40 = 5%.
    QTest::newRow("2 lost of 40") << quint64(100) << quint64(7) << quint64(138) << quint64(9) << 5.0;
    // No traffic at all gives zero loss rather than a division by zero.
    QTest::newRow("relay never acknowledges") << quint64(0) << quint64(0) << quint64(0) << quint64(0) << 0.0;
    // One lost and two acknowledged give 100/3 percent, compared exactly with no rounding.
    QTest::newRow("not rounded") << quint64(0) << quint64(0) << quint64(2) << quint64(1) << 100.0 / 3.0;
    // An engine reset below the baselines reads as no change, not a wrap.
    QTest::newRow("counters below the baseline")
        << quint64(500) << quint64(50) << quint64(3) << quint64(1) << 0.0;
}

void TestSessionManager::lossFromCounters()
{
    QFETCH(quint64, ackedAtStart);
    QFETCH(quint64, lostAtStart);
    QFETCH(quint64, ackedNow);
    QFETCH(quint64, lostNow);
    QFETCH(double, loss);

    QVERIFY(startTunnel());
    // The counters are set before startSession so that these values become the session's
    // baselines.
    auto &c = FakeTunnelEngine::controls();
    c.txAcked = ackedAtStart;
    c.txLost = lostAtStart;
    SessionManager sessions;
    sessions.setTunnelClient(m_client.get());
    sessions.startSession(QStringLiteral("Game"), QString(), QString());
    c.txAcked = ackedNow;
    c.txLost = lostNow;
    c.bytesSent = 1234;
    c.bytesReceived = 5678;
    // A manual refresh reads the current counters; the byte totals are then compared as set just
    // above.
    sessions.updateSessionStats();
    const SessionData s = sessions.currentSession();
    QCOMPARE(s.packetLoss, loss);
    QCOMPARE(s.bytesSent, qint64(1234));
    QCOMPARE(s.bytesReceived, qint64(5678));
}

void TestSessionManager::timersRefreshAndSaveWhileActive()
{
    QVERIFY(startTunnel());
    SessionManager sessions;
    // Short intervals so that both the refresh timer and the save timer fire within the wait.
    sessions.setIntervals({20, 60});
    sessions.setTunnelClient(m_client.get());
    QSignalSpy updated(&sessions, &SessionManager::sessionUpdated);
    sessions.startSession(QStringLiteral("Game"), QStringLiteral("game.exe"), QStringLiteral("logo.png"));
    FakeTunnelEngine::controls().bytesSent = 42;
    // At least two updates, so a timer refresh has run after bytesSent was set.
    QTRY_VERIFY_WITH_TIMEOUT(updated.size() >= 2, kConditionWaitMs);
    QCOMPARE(sessions.currentSession().bytesSent, qint64(42));

    // The periodic save holds the running session.
    QTRY_VERIFY_WITH_TIMEOUT(!readSessionFile().isEmpty(), kConditionWaitMs);
    const QJsonObject saved = readSessionFile();
    QCOMPARE(saved.value(QStringLiteral("isActive")).toBool(), true);
    QCOMPARE(saved.value(QStringLiteral("endTime")).toString(), QString());
    QCOMPARE(saved.value(QStringLiteral("gameExecutable")).toString(), QStringLiteral("game.exe"));
    QString stored;
    // The same JSON is also kept in the database metadata, and the two copies must match.
    QVERIFY(DatabaseManager::instance()->tryGetMetadata(SessionManager::metadataKey(), &stored));
    QCOMPARE(QJsonDocument::fromJson(stored.toUtf8()).object(), saved);

    // After the end nothing refreshes or saves any more.
    sessions.endSession();
    const int updatesAtEnd = int(updated.size());
    // 120 ms is twice the longer interval, so a timer still running would have emitted at least
    // one more update.
    QTest::qWait(120);
    QCOMPARE(int(updated.size()), updatesAtEnd);
    // Ending the session rewrites the file with isActive false.
    QCOMPARE(readSessionFile().value(QStringLiteral("isActive")).toBool(), false);
}

void TestSessionManager::endKeepsLastUpdateAndSavesInactive()
{
    QVERIFY(startTunnel());
    SessionManager sessions;
    sessions.setTunnelClient(m_client.get());
    sessions.startSession(QStringLiteral("Game"), QString(), QString());
    FakeTunnelEngine::controls().bytesReceived = 900;
    sessions.updateSessionStats();
    sessions.addPingSample(30, 2);
    // The flow stops the tunnel first; its counters then read 0.
    m_client->stop();
    QSignalSpy ended(&sessions, &SessionManager::sessionEnded);
    // The tunnel is already stopped, so the received bytes can only come from the last refresh;
    // ending keeps that value instead of re-reading zero.
    sessions.endSession();
    QCOMPARE(ended.size(), 1);
    // The first argument of sessionEnded is the finished SessionData.
    const SessionData carried = ended.first().first().value<SessionData>();
    QCOMPARE(carried.bytesReceived, qint64(900));
    QCOMPARE(carried.averagePing, 30.0);
    QVERIFY(!carried.isActive);
    QCOMPARE(sessions.lastSession().bytesReceived, qint64(900));
    const QJsonObject saved = readSessionFile();
    QCOMPARE(saved.value(QStringLiteral("bytesReceived")).toInteger(), qint64(900));
    QVERIFY(!saved.value(QStringLiteral("endTime")).toString().isEmpty());
    // The file is replaced whole: no temporary copy is left beside it.
    const QDir dir = QFileInfo(SessionManager::sessionFilePath()).dir();
    QCOMPARE(dir.entryList({QStringLiteral("session_data*")}, QDir::Files), QStringList{"session_data.json"});
}

void TestSessionManager::startWhileActiveEndsTheOldSession()
{
    SessionManager sessions;
    QSignalSpy ended(&sessions, &SessionManager::sessionEnded);
    QSignalSpy started(&sessions, &SessionManager::sessionStarted);
    sessions.startSession(QStringLiteral("First"), QString(), QString());
    sessions.addPingSample(70, 3);
    // Starting while active first ends the running session, emitting sessionEnded for "First",
    // then begins the second one with fresh statistics.
    sessions.startSession(QStringLiteral("Second"), QString(), QString());
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().value<SessionData>().gameTitle, QStringLiteral("First"));
    QCOMPARE(started.size(), 2);
    QCOMPARE(sessions.lastSession().gameTitle, QStringLiteral("First"));
    QCOMPARE(sessions.currentSession().gameTitle, QStringLiteral("Second"));
    QCOMPARE(sessions.currentSession().sampleCount, 0);
    QCOMPARE(sessions.currentSession().minimumPing, 999.0);
}

void TestSessionManager::destructorEndsActiveSession()
{
    {
        // The destructor ends and saves the open session, and a new manager loads it as the last
        // session.
        SessionManager sessions;
        sessions.startSession(QStringLiteral("Left open"), QString(), QString());
    }
    const QJsonObject saved = readSessionFile();
    QCOMPARE(saved.value(QStringLiteral("gameTitle")).toString(), QStringLiteral("Left open"));
    QCOMPARE(saved.value(QStringLiteral("isActive")).toBool(), false);
    SessionManager reloaded;
    QCOMPARE(reloaded.lastSession().gameTitle, QStringLiteral("Left open"));
}

void TestSessionManager::jsonRoundTrip()
{
    SessionData s;
    s.gameTitle = QStringLiteral("T");
    s.gameExecutable = QStringLiteral("t.exe");
    s.gameLogoPath = QStringLiteral("/uploads/t.png");
    s.startTime = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0));
    s.endTime = QDateTime(QDate(2026, 3, 1), QTime(11, 30, 5));
    s.duration = 5405;
    s.bytesSent = 5000000000LL; // beyond 32 bits
    s.bytesReceived = 7;
    s.averagePing = 41.5;
    s.minimumPing = 33;
    s.averageJitter = 2.25;
    s.packetLoss = 1.125;
    s.sampleCount = 12;
    s.isActive = true;
    const QJsonObject o = s.toJson();
    // Fourteen keys, one for each field set above.
    QCOMPARE(o.size(), 14);
    const SessionData r = SessionData::fromJson(o);
    // Comparing the reserialized object checks that every field survives; bytesSent and startTime
    // are also compared directly.
    QCOMPARE(r.toJson(), o);
    QCOMPARE(r.bytesSent, s.bytesSent);
    QCOMPARE(r.startTime, s.startTime);
}

void TestSessionManager::loadLastSession_data()
{
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("minimumPing");

    const QString stored = QStringLiteral(
        R"({"gameTitle":"Stored","minimumPing":35,"isActive":true,"startTime":"2026-01-01T10:00:00"})");
    // Stored as active, but a loaded session is always reported inactive, as the checks below
    // require.
    QTest::newRow("metadata, saved while active") << stored << QByteArray() << "Stored" << 35.0;
    // Metadata is tried first; the file is consulted only when the metadata yields nothing.
    QTest::newRow("metadata wins over the file")
        << stored << QByteArray(R"({"gameTitle":"File"})") << "Stored" << 35.0;
    // This session has no minimumPing, so it reads 0 rather than the 999 of an empty session.
    QTest::newRow("file when metadata is blank")
        << QStringLiteral("  ") << QByteArray(R"({"gameTitle":"File","isActive":true})") << "File" << 0.0;
    // A failed parse leaves the default session: empty title and a minimum of 999.
    QTest::newRow("corrupt metadata, no file") << QStringLiteral("{not json") << QByteArray() << "" << 999.0;
    QTest::newRow("no metadata, corrupt file") << QString() << QByteArray("\x01garbage") << "" << 999.0;
    // Valid JSON that is not an object is rejected in the same way.
    QTest::newRow("a JSON array is no session") << QStringLiteral("[1,2]") << QByteArray() << "" << 999.0;
    QTest::newRow("nothing stored") << QString() << QByteArray() << "" << 999.0;
    // Far over anything the client writes: set aside, never parsed.
    QTest::newRow("file over its bound") << QString()
                                         << QByteArray(R"({"gameTitle":"File","pad":")") +
                                                QByteArray(2 * 1024 * 1024, 'x') + QByteArray(R"("})")
                                         << "" << 999.0;
}

void TestSessionManager::loadLastSession()
{
    QFETCH(QString, metadata);
    QFETCH(QByteArray, file);
    DatabaseManager::instance()->setMetadata(SessionManager::metadataKey(), metadata);
    // The file is written only for rows that have one, since init has already removed the previous
    // file.
    if (!file.isEmpty()) {
        QDir().mkpath(QFileInfo(SessionManager::sessionFilePath()).absolutePath());
        QFile f(SessionManager::sessionFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    SessionManager sessions;
    const SessionData last = sessions.lastSession();
    const QString aside = SessionManager::sessionFilePath() + QStringLiteral(".damaged");
    // A file over 1 MiB is moved aside to ".damaged" with its size intact; otherwise no such file
    // exists and its size reads 0.
    QCOMPARE(QFileInfo(aside).size(), file.size() > 1024 * 1024 ? file.size() : qint64(0));
    // Removed so that the next row does not find it.
    QFile::remove(aside);
    QTEST(last.gameTitle, "title");
    QTEST(last.minimumPing, "minimumPing");
    QVERIFY(!last.isActive);
    QVERIFY(!sessions.isActive());
}

QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
