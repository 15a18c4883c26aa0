/*
 * Drives VersionGate against a scripted fake service and checks which app-version verdicts block
 * the client and what follows. Each test builds a Rig that starts the update-flow rig, loads
 * sample data, and wires the gate's overlay, window-controls and quit callbacks into recorded
 * lists and counters. The gate shares the rig's update controller and timer source, so tests read
 * the shutdown delays it asked for in timers.asked and see whether a forced update leads to a
 * download or to a quit. A block shows through isBlocked, the overlay messages and the controls
 * list, and resumes must stay zero under any block.
 */
#include "FlowTestSupport.h"
#include "ServiceTestSupport.h"
#include "services/UpdateController.h"
#include "services/VersionGate.h"
#include "support/FakeInstallerLauncher.h"
#include "support/WaitLimits.h"
#include "support/fakeservice/FakeService.h"
#include "support/fakeservice/LoopbackGuard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets FakeReply serve as a data-driven column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(FakeReply)

namespace {

const QString kValidate = QStringLiteral("/api/app-version/validate");
const QString kUpdates = QStringLiteral("/api/app-updates");

// The gate and the update flow it hands over to, with the window's part recorded.
struct Rig : UpdateFlowRig
{
    std::unique_ptr<VersionGate> gate;
    // Each value the gate passes to the window-controls callback, in order; a refusal is expected
    // to append a single false.
    QList<bool> controls;

    // Returns false if the base rig fails to start, leaving the gate unbuilt; callers wrap the
    // call in QVERIFY.
    bool start()
    {
        if (!UpdateFlowRig::start())
            return false;
        fake.loadSampleData();
        // Long enough that a busy machine never turns an answer into a stall.
        client->setInactivityTimeout(2000);
        // The gate shares the rig's client and update controller, so update requests it starts
        // reach the same fake and move the rig's resume and quit counters.
        gate = std::make_unique<VersionGate>(client, updates.get(), timers.source());
        gate->setOverlay(&overlay);
        gate->setWindowControlsCallback([this](bool enabled) { controls.append(enabled); });
        gate->setQuitCallback([this] { ++quits; });
        return true;
    }
    // Scripts the validation endpoint to answer with this JSON object.
    void verdict(const QJsonObject &answer) { fake.script("GET", kValidate, FakeReply::json(answer)); }
};

} // namespace

class TestVersionGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LoopbackGuard::install(); }
    void cleanup() { QCOMPARE(LoopbackGuard::violations(), QList<QUrl>()); }

    // Only a decisive refusal blocks: a true blocked flag, or a 200 body whose valid is not a JSON
    // true (an empty object, the string true, HTML). Error statuses, including a 500 saying
    // invalid, and network failures leave the client unblocked.
    void verdicts_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("refused");
        QTest::newRow("valid") << FakeReply::json(QJsonObject{{"valid", true}}) << false << false;
        QTest::newRow("valid, blocked false")
            << FakeReply::json(QJsonObject{{"valid", true}, {"blocked", false}}) << false << false;
        QTest::newRow("404") << FakeReply::statusOnly(404) << false << false;
        QTest::newRow("500 saying invalid")
            << FakeReply::json(QJsonObject{{"valid", false}}, 500) << false << false;
        QTest::newRow("connection refused") << FakeReply() << true << false;
        QTest::newRow("connection dropped") << FakeReply::dropped() << false << false;
        QTest::newRow("stalled") << FakeReply::hanging() << false << false;
        QTest::newRow("valid and blocked")
            << FakeReply::json(QJsonObject{{"valid", true}, {"blocked", true}}) << false << true;
        QTest::newRow("empty object") << FakeReply::json(QJsonObject{}) << false << true;
        QTest::newRow("valid as a string")
            << FakeReply::json(QJsonObject{{"valid", "true"}}) << false << true;
        QTest::newRow("html body") << FakeReply::text("<html>maintenance</html>", 200, "text/html") << false
                                   << true;
    }
    void verdicts()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, unreachable);
        QFETCH(bool, refused);
        Rig rig;
        QVERIFY(rig.start());
        rig.fake.script("GET", kValidate, reply);
        // The port is taken and released at once, so a connect to it is refused; the replacement
        // client and gate are built on that origin, so the scripted fake is never reached.
        if (unreachable) {
            // A client aimed at a loopback port nobody listens on.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
            closed.close();
            rig.client = new ServiceClient(ServiceConfig(origin, origin, origin), {}, &rig.owner);
            rig.gate = std::make_unique<VersionGate>(rig.client, rig.updates.get(), rig.timers.source());
        }

        // The reply's end, whatever it is (an answer, a refusal, a stall), is
        // handled within the same signal that the manager reports it with.
        QSignalSpy ended(rig.client->manager(), &QNetworkAccessManager::finished);
        rig.gate->validateAppVersion();
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kConditionWaitMs);
        QCOMPARE(rig.gate->isBlocked(), refused);
        // Headers are checked only when the fake received the request: the validation call carries
        // the app version and asks for JSON, with no Authorization or X-Device-Id header.
        if (!unreachable) {
            const RecordedRequest sent = rig.fake.lastRequest(kValidate);
            QCOMPARE(sent.header("X-App-Version"), QByteArray("2.0.0"));
            QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
            QVERIFY(!sent.hasHeader("Authorization"));
            QVERIFY(!sent.hasHeader("X-Device-Id"));
        }
        if (refused) {
            QCOMPARE(rig.controls, QList<bool>{false});
            QCOMPARE(rig.overlay.messages().value(0), QStringLiteral("Version Blocked"));
        } else {
            QVERIFY(rig.controls.isEmpty());
            QVERIFY(rig.overlay.shown.isEmpty());
        }
    }

    // Refused without an update demand: the closing notice 5 s later and the
    // quit 3 s after it; no further check is sent.
    void refusedQuits()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.verdict(QJsonObject{{"valid", false}});
        rig.gate->validateAppVersion();
        QTRY_VERIFY_WITH_TIMEOUT(rig.gate->isBlocked(), kConditionWaitMs);
        // An update check that ends under the block resumes no sign-in and
        // brings the shutdown no closer.
        QSignalSpy ended(rig.client->manager(), &QNetworkAccessManager::finished);
        // Started after the block is set, so its outcome must neither count as a resume nor change
        // the shutdown timing.
        rig.updates->checkForAppUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.requestCount(kUpdates), 1, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kConditionWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, kConditionWaitMs);
        QCOMPARE(rig.resumes, 0);
        QCOMPARE(rig.overlay.messages(),
                 QStringList({QStringLiteral("Version Blocked"), QStringLiteral("Application Closing...")}));
        // The timer source records each delay requested: 5000 ms before the closing notice, then
        // 3000 ms before the quit.
        QCOMPARE(rig.timers.asked, QList<int>({5000, 3000}));

        // Once blocked, a further validation sends nothing: the request count stays at one and no
        // second quit follows.
        rig.gate->validateAppVersion();
        QTest::qWait(100);
        QCOMPARE(rig.fake.requestCount(kValidate), 1);
        QCOMPARE(rig.quits, 1);
    }

    // A demanded update runs the update path; when it finds nothing required
    // the client shuts down instead of resuming a sign-in under the block.
    void forcedUpdate_data()
    {
        QTest::addColumn<FakeReply>("check");
        QTest::addColumn<bool>("downloads");
        // A required-update answer; forcedUpdate swaps its download marker for the fake's own
        // setup.exe address, so the download also hits the fake.
        const QByteArray required =
            QJsonDocument(QJsonObject{{"success", true},
                                      {"data", QJsonObject{{"version", "2.0.1"},
                                                           {"download_url", "{installer}"},
                                                           {"is_required", 1}}}})
                .toJson(QJsonDocument::Compact);
        QTest::newRow("latest is this version") << FakeReply() << false;
        QTest::newRow("check fails") << FakeReply::statusOnly(503) << false;
        QTest::newRow("required update") << FakeReply::text(required, 200, "application/json") << true;
    }
    void forcedUpdate()
    {
        QFETCH(FakeReply, check);
        QFETCH(bool, downloads);
        Rig rig;
        QVERIFY(rig.start());
        // Only a reply that is not an empty 200 is scripted, so a row whose reply is an empty 200
        // leaves the update endpoint unscripted.
        if (check.status != 200 || !check.body.isEmpty()) {
            check.body.replace("{installer}",
                               rig.fake.url(QStringLiteral("/files/setup.exe")).toString().toUtf8());
            rig.fake.script("GET", kUpdates, check);
        }
        // The installer download never answers, so a started download stays in progress and the
        // test can see it hold off the quit.
        rig.fake.script("GET", QStringLiteral("/files/setup.exe"), FakeReply::hanging());
        // valid false together with force_update sends the gate down the update path before any
        // closing notice.
        rig.verdict(QJsonObject{{"valid", false}, {"force_update", true}});

        rig.gate->validateAppVersion();
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.requestCount(kUpdates), 1, kConditionWaitMs);
        if (downloads) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.fake.requestCount(QStringLiteral("/files/setup.exe")), 1,
                                      kConditionWaitMs);
            QTest::qWait(150); // longer than the scaled shutdown waits
            QCOMPARE(rig.quits, 0);
            QVERIFY(rig.updates->updateRequired());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, kConditionWaitMs);
            QCOMPARE(rig.overlay.messages(), QStringList({QStringLiteral("Version Blocked"),
                                                          QStringLiteral("Application Closing...")}));
        }
        QCOMPARE(rig.resumes, 0);
        // In every row the block stays set and the window controls are disabled exactly once.
        QVERIFY(rig.gate->isBlocked());
        QCOMPARE(rig.controls, QList<bool>{false});
    }

    // Without a block the update check resumes the sign-in as before.
    void checkResumesWhileAllowed()
    {
        Rig rig;
        QVERIFY(rig.start());
        // No validation runs, so the gate never blocks and the check is free to resume the
        // sign-in.
        rig.updates->checkForAppUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(rig.resumes, 1, kConditionWaitMs);
        QCOMPARE(rig.quits, 0);
    }
};

QTEST_GUILESS_MAIN(TestVersionGate)
#include "tst_versiongate.moc"
