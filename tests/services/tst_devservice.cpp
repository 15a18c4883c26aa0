// The standalone development service starts, tells where it listens and serves
// the sample catalogue, relays and demo account.

#include "DevServiceProcess.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

class TestDevService : public QObject
{
    Q_OBJECT
private slots:
    void servesTheSampleData();
    void refusesABadPort();
};

// Starts the service on port 0 and waits until its standard output contains the demo password;
// only then is the origin read, so origin() runs on output that already holds the startup report.
void TestDevService::servesTheSampleData()
{
    if (!QFile::exists(DevServiceProcess::program()))
        QSKIP("quorlix-devservice is not built");
    DevServiceProcess service;
    // Port 0 instead of a fixed port; the port actually used is read back through origin() below.
    QVERIFY(service.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")}));
    QTRY_VERIFY_WITH_TIMEOUT(service.standardOutput().contains(QByteArray(FakeService::kDemoPassword)),
                             kConditionWaitMs);
    const QUrl origin = service.origin();

    const QJsonArray servers =
        DevServiceProcess::request(origin, QStringLiteral("/api/servers")).value("servers").toArray();
    QVERIFY(!servers.isEmpty());
    // Every listed server address must be a loopback host, or the check fails for that entry.
    for (const QJsonValue &s : servers)
        QVERIFY(TestNet::isLoopbackHost(s.toObject().value("ip_address").toString()));
    QVERIFY(
        !DevServiceProcess::request(origin, QStringLiteral("/api/games")).value("data").toArray().isEmpty());
    const QJsonObject login = DevServiceProcess::request(
        origin, QStringLiteral("/api/auth/user-login"),
        {{"email", FakeService::kDemoEmail}, {"password", FakeService::kDemoPassword}, {"remember", true}},
        true);
    QVERIFY(login.value("success").toBool());
    // A successful demo login must return both success true and a non-empty token.
    QVERIFY(!login.value("token").toString().isEmpty());
    // Without --relays, no relay is started.
    QVERIFY(!service.standardOutput().contains("\n  relay "));

    // After stop() the QProcess must be NotRunning, which ends the test without a process left
    // behind.
    service.stop();
    QCOMPARE(service.process().state(), QProcess::NotRunning);
}

// Port 70000 is above the 16-bit port range (largest 65535), so start() must report failure and
// the program must exit with status 2.
void TestDevService::refusesABadPort()
{
    if (!QFile::exists(DevServiceProcess::program()))
        QSKIP("quorlix-devservice is not built");
    DevServiceProcess service;
    QVERIFY(!service.start({QStringLiteral("--port"), QStringLiteral("70000")}));
    QCOMPARE(service.waitForExit(), 2);
}

QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
