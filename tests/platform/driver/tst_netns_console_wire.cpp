// The console wire backend with a real console's traffic, in namespaces of
// the test's own (see NetnsPeer.h):
//   console  qcb 172.22.0.10/16, gateway 172.22.255.34 ---- qca (no address)  here
//   here     qxa 203.0.113.1/24 --------------------------- qxb 203.0.113.2   relay
// "Here" is the PC: the console gateway engine runs in a child process (this
// program started again with --gateway-host, as a user with the
// capabilities tools/run.sh grants) on the real backend, and the
// host forwards packets, so anything the backend let through would also
// reach the relay namespace directly. The console runs ordinary sockets only.
// The relay namespace holds the test relay and the game's server
// (198.51.100.7); the relay hands the console's TCP to the server's stack and
// carries the server's packets back, taken from a TUN device the console
// subnet is routed to.

#include "engine/console/console_gateway.h"
#include "platform/driver/console_device.h"
#include "platform/driver/console_wire.h"
#include "platform/driver/driver.h"
#include "platform/driver/driver_wire.h"
#include "support/ConsoleLan.h"
#include "support/NetnsPeer.h"
#include "support/RelayTcpReturn.h"
#include "support/UserWithCapabilities.h"
#include "support/WaitLimits.h"
#include "support/testrelay/TestRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace netnspeer;
using namespace consolelan;

namespace {

const char *const kConsole = "172.22.0.10";
const uint16_t kPlainUdpPort = 9999;
const uint16_t kConsolePort = 40000;
// The clamp the engine derives from the relay link's MTU of 1500.
const int kClampedMss = 1416;
const size_t kTransfer = 300 * 1024;

// Bounds for waits on a real kernel path; they only matter when something
// is wrong.
const int kAnswerMs = kConditionWaitMs;
const int kToolMs = kConditionWaitMs;

// The relay's way to the game's TCP server and back, in the relay namespace
// (see RelayTcpReturn.h): the server's packets to the console subnet are
// routed into a TUN device, read there and carried back through the relay
// unchanged. The TUN's MTU keeps the server's segments within what fits in a
// tunnel datagram.
RelayTcpReturn::Options tcpReturnThroughTun()
{
    RelayTcpReturn::Options options;
    options.tun = "qtun";
    options.setup = "ip link set qtun mtu 1456 up && ip route add 172.22.0.0/16 dev qtun";
    options.failure = "TUN device or raw socket in the relay namespace";
    return options;
}

// The game's TCP server: echoes what each connection sends.
class EchoServer
{
public:
    ~EchoServer() { stop(); }

    // Called in the relay namespace.
    bool start()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa = endpoint(kServer, kGameTcpPort);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(m_fd, 4) != 0)
            return false;
        m_thread = std::thread([this] {
            for (;;) {
                const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                std::thread([c] {
                    char buf[65536];
                    ssize_t n;
                    while ((n = read(c, buf, sizeof buf)) > 0) {
                        for (ssize_t done = 0; done < n;) {
                            const ssize_t w = write(c, buf + done, size_t(n - done));
                            if (w <= 0)
                                break;
                            done += w;
                        }
                    }
                    close(c);
                }).detach();
            }
        });
        return true;
    }

    void stop()
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

// The MSS option of the first client SYN among the relay's datagrams (16-byte
// header, then the inner packet), or -1.
int tunneledSynMss(const std::vector<std::vector<uint8_t>> &datagrams)
{
    for (const std::vector<uint8_t> &d : datagrams) {
        if (d.size() < 16 + 40 || d[1] != 6)
            continue;
        const uint8_t *ip = d.data() + 16;
        const size_t ihl = size_t(ip[0] & 0x0F) * 4;
        const uint8_t *tcp = ip + ihl;
        const size_t doff = size_t(tcp[12] >> 4) * 4;
        if ((tcp[13] & 0x12) != 0x02 || 16 + ihl + doff > d.size())
            continue;
        for (size_t i = 20; i + 1 < doff;) {
            if (tcp[i] == 0)
                break;
            if (tcp[i] == 1) {
                ++i;
                continue;
            }
            if (tcp[i] == 2 && tcp[i + 1] == 4 && i + 4 <= doff)
                return tcp[i + 2] << 8 | tcp[i + 3];
            if (tcp[i + 1] < 2)
                break;
            i += tcp[i + 1];
        }
    }
    return -1;
}

// The console driver held as the client holds it, told what to do line by
// line on the standard input: "fault N" (the next attempt at step N fails,
// driver_wire.h), "open <tag>", "close". Each line is answered with the
// line and what came of it.
int driverHost()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    quorlix_drvwire_install();
    quorlix_driver_handle handle = QUORLIX_DRIVER_INVALID;
    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        int step = 0;
        if (sscanf(line, "fault %d", &step) == 1) {
            quorlix_drvwire_inject_fault(step);
            printf("%s: armed\n", line);
        } else if (strncmp(line, "open", 4) == 0) {
            int error = 0;
            handle = quorlix_driver_open(QUORLIX_CONSOLE_DEVICE_NAME, &error);
            if (handle != QUORLIX_DRIVER_INVALID)
                printf("%s: ok\n", line);
            else
                printf("%s: error %d\n", line, error);
        } else if (strcmp(line, "close") == 0) {
            quorlix_driver_close(handle);
            handle = QUORLIX_DRIVER_INVALID;
            printf("%s: closed\n", line);
        }
    }
    quorlix_driver_close(handle);
    return 0;
}

// Network links made for one test, deleted with it.
struct Links
{
    std::vector<std::string> names;
    ~Links()
    {
        for (const std::string &name : names)
            sh("ip link del " + name);
    }
    // A veth pair, both ends up, the first with the index `index`.
    bool add(const std::string &name, int index, std::string *out)
    {
        if (!sh("ip link add " + name + " index " + std::to_string(index) + " type veth peer name " + name +
                    "p && ip link set " + name + " up && ip link set " + name + "p up",
                out))
            return false;
        names.push_back(name);
        return true;
    }
};

} // namespace

class TestNetnsConsoleWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void gameUdpIsTunneledAndEveryAnswerFormComesBack();
    void theConsolesArpAnnouncementShowsInTheStatistics();
    void tcpCarries300kBWithItsSynClamped_data();
    void tcpCarries300kBWithItsSynClamped();
    void stopAndKillLeaveNothingBehind();
    void aSquatterWithoutTheCapabilitiesHoldsNoAdapter();
    void aFailedOpenLetsGoOfTheAdapter_data();
    void aFailedOpenLetsGoOfTheAdapter();
    void aStoppedWatchEndsTheRun();
    void adaptersFarApartAreClaimedEachByItself_data();
    void adaptersFarApartAreClaimedEachByItself();
    void claimGroupsTakenByAnotherProgramAreNamed();
    void theNftSessionKeepsNoHistory();
    // Last of those on the console's link: made again, it is no longer the
    // first Ethernet adapter.
    void theGatewayFollowsItsAdapterMadeAgain();
    void withoutTheCapabilitiesNothingIsInstalled();
    void withoutAnEthernetAdapterOpenFails();

private:
    // What a wait on the console's traffic gives back when the gateway has
    // ended under it (a sanitizer stopping it, say): nothing would answer
    // any more, so the wait ends at once and says why.
    QByteArray gatewayEnded()
    {
        m_gateway.logged(QString()); // reads the log again
        const QByteArray how = m_gateway.process.exitStatus() == QProcess::CrashExit ? "by signal " : "with ";
        return "the gateway ended " + how + QByteArray::number(m_gateway.process.exitCode()) + ":\n" +
               m_gateway.log();
    }

    // One datagram on the console's game socket within `timeoutMs`, or none;
    // none at once when the gateway has ended.
    QByteArray consoleReceive(int timeoutMs, sockaddr_in *from = nullptr)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        QByteArray got;
        while ((got = receive(m_consoleUdp, 50, from)).isEmpty() && !m_gateway.ended(0) &&
               std::chrono::steady_clock::now() < until) {
        }
        return got;
    }

    // A datagram from the console's game socket and the answer it gets.
    QByteArray consoleExchange(const QByteArray &payload, uint16_t port = kGameUdpPort)
    {
        sendTo(m_consoleUdp, kServer, port, payload);
        sockaddr_in from{};
        const QByteArray got = consoleReceive(kAnswerMs, &from);
        if (got.isEmpty() && m_gateway.ended(0))
            return gatewayEnded();
        if (!got.isEmpty() && (from.sin_addr.s_addr != inet_addr(kServer) || ntohs(from.sin_port) != port))
            return "from the wrong place: " + got;
        return got;
    }

    // The same, sent again every half second until answered: the first
    // ones may go while the console's link is on its way back.
    QByteArray consoleExchangeAgain(const QByteArray &payload)
    {
        QByteArray got;
        waitUntil(
            [&] {
                sendTo(m_consoleUdp, kServer, kGameUdpPort, payload);
                while (!(got = consoleReceive(500)).isEmpty() && got != payload) {
                }
                if (got != payload && m_gateway.ended(0)) {
                    got = gatewayEnded();
                    return true;
                }
                return got == payload;
            },
            kAnswerMs);
        return got;
    }

    // A second gateway, of `user`, on the same adapter: refused.
    void expectSecondGatewayRefused(const UserWithCapabilities &user)
    {
        GatewayHost second;
        second.process.setProcessEnvironment(user.environment());
        QString why;
        QVERIFY(second.start(&why, user.command(), false));
        QVERIFY(second.ended(kToolMs));
        QCOMPARE(second.process.exitCode(), 1);
        QVERIFY2(second.logged("[CONSOLE] The adapter qca is in use by another gateway"), second.log());
        QVERIFY2(second.logged("[ERROR] Failed to open driver: error 170"), second.log());
        QCOMPARE(ourTables().split('\n').size(), 1);
    }

    ConsoleLan m_lan;
    Namespace &m_console = m_lan.console;
    Peer m_peer;
    std::unique_ptr<testrelay::TestRelay> m_relay;
    RelayTcpReturn m_tcpPath;
    EchoServer m_echo;
    // The engine host runs as tools/run.sh sets the client up: a user, the
    // binary carrying the two capabilities.
    std::unique_ptr<UserWithCapabilities> m_user;
    GatewayHost m_gateway;
    int m_consoleUdp = -1;
    // Sockets on the game server's own ports in the relay namespace: what the
    // host forwarded directly, past the tunnel, lands here.
    int m_directGame = -1;
    int m_directPlain = -1;
};

void TestNetnsConsoleWire::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs a network namespace of its own (tests/support/isolated-run.sh --netns)");
    if (!sh("command -v nft && command -v nsenter && command -v capsh"))
        QSKIP("needs nft, nsenter and capsh");
    m_user = std::make_unique<UserWithCapabilities>();
    if (!m_user->ok())
        QSKIP(qPrintable(m_user->why()));
    m_gateway.process.setProcessEnvironment(m_user->environment());
    std::string why;
    // The console's link first: it is the first Ethernet adapter, the one
    // the engine picks.
    QVERIFY2(m_lan.start(kConsole, &why), why.c_str());
    QVERIFY2(m_peer.start(&why), why.c_str());
    // The PC forwards: what the backend failed to keep would go on.
    QVERIFY(
        sh("sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.qca.rp_filter=0"));

    testrelay::TestRelay::Options options;
    options.address = kRelay;
    options.inPrivateNamespace = true;
    options.consoleClient = true;
    m_relay = std::make_unique<testrelay::TestRelay>(options);
    const bool started = m_peer.inside([&] {
        m_directGame = udpSocket(kServer, kGameUdpPort);
        m_directPlain = udpSocket(kServer, kPlainUdpPort);
        return m_relay->start() && m_tcpPath.start(m_relay.get(), tcpReturnThroughTun(), &why) &&
               m_echo.start() && m_directGame >= 0 && m_directPlain >= 0;
    });
    QVERIFY2(started, (m_relay->errorString() + why).c_str());
    m_consoleUdp = m_console.inside([] { return udpSocket(kConsole, kConsolePort); });
    QVERIFY(m_consoleUdp >= 0);
    QCOMPARE(ourTables(), QString());
}

void TestNetnsConsoleWire::cleanupTestCase()
{
    for (int *fd : {&m_consoleUdp, &m_directGame, &m_directPlain}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_peer.inside([&] {
        m_tcpPath.stop();
        m_echo.stop();
        if (m_relay)
            m_relay->stop();
        return 0;
    });
    m_peer.stop();
    m_console.stop();
}

void TestNetnsConsoleWire::cleanup()
{
    if (m_gateway.process.state() != QProcess::NotRunning)
        m_gateway.stop();
}

void TestNetnsConsoleWire::gameUdpIsTunneledAndEveryAnswerFormComesBack()
{
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QVERIFY2(m_gateway.logged("[CONFIG] Using adapter: qca"), m_gateway.log());
    const testrelay::RelayStats before = m_relay->stats();

    const struct
    {
        testrelay::ConsoleForm form;
        QByteArray payload;
    } forms[] = {{testrelay::ConsoleForm::Ipv4, "ipv4"},
                 {testrelay::ConsoleForm::EthIpv4, "eth+ipv4"},
                 {testrelay::ConsoleForm::UdpPayload, "udp-payload"}};
    for (const auto &f : forms) {
        m_relay->setConsoleForm(f.form);
        QCOMPARE(consoleExchange(f.payload), f.payload);
    }

    // Tunneled as the relay expects it: every datagram passed its checks,
    // under the console's flow identifier.
    const testrelay::RelayStats after = m_relay->stats();
    QCOMPARE(after.rejected, before.rejected);
    QCOMPARE(after.accepted, before.accepted + 3);
    uint8_t src[4], dst[4], sport[2] = {kConsolePort >> 8, kConsolePort & 0xFF},
                            dport[2] = {kGameUdpPort >> 8, kGameUdpPort & 0xFF};
    inet_pton(AF_INET, kConsole, src);
    inet_pton(AF_INET, kServer, dst);
    const uint32_t connId = testrelay::consoleConnIdFor(src, sport, dst, dport, 17);
    testrelay::RelayFlow flow;
    QVERIFY(m_relay->flow(connId, &flow));
    QCOMPARE(int(flow.dstPort), int(kGameUdpPort));
    const std::vector<uint8_t> last = m_relay->lastDatagrams().back();
    QVERIFY(last.size() > 16);
    const uint8_t header[16] = {0x10,
                                17,
                                dport[0],
                                dport[1],
                                uint8_t(connId >> 24),
                                uint8_t(connId >> 16),
                                uint8_t(connId >> 8),
                                uint8_t(connId),
                                0,
                                16,
                                0,
                                0,
                                dst[0],
                                dst[1],
                                dst[2],
                                dst[3]};
    QVERIFY(memcmp(last.data(), header, 16) == 0);

    // Only the tunnel carried them, though the host forwards; a datagram on
    // a port outside the game's goes its ordinary way and is not tunneled.
    QCOMPARE(receive(m_directGame, 0), QByteArray());
    sendTo(m_consoleUdp, kServer, kPlainUdpPort, "plain");
    QCOMPARE(receive(m_directPlain, kAnswerMs), QByteArray("plain"));
    for (const testrelay::RelayFlow &f : m_relay->flows())
        QVERIFY(f.dstPort != kPlainUdpPort);

    // The statistics (every 5 s) show the console found and the backend's stamp.
    QVERIFY2(m_gateway.waitLogged("[DEBUG] ConsoleDetected=1 ConsoleMAC=", kAnswerMs), m_gateway.log());
    QVERIFY2(m_gateway.logged("[DRIVER] BuildStamp=quorlix-wire"), m_gateway.log());
    QVERIFY2(m_gateway.logged("FilteringActive=1"), m_gateway.log());
    QVERIFY(!m_gateway.logged("ForGw=0 "));
}

// A console announces its address on the link (a gratuitous ARP reply, as
// one does when its cable is plugged in). The statistics name the sender and
// the target of the latest ARP frame, each address in the order of its bytes.
// Under ThreadSanitizer this is also the check that the backend shares the
// two addresses as whole words: for a reply it writes nothing after them
// that the statistics read first, so nothing else orders the two sides.
void TestNetnsConsoleWire::theConsolesArpAnnouncementShowsInTheStatistics()
{
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    uint8_t mac[6];
    QVERIFY(m_console.inside([&] { return macOf("qcb", mac); }));
    QVERIFY(sendRawFrame(m_console, arpFrame(2, mac, kConsole, "172.22.1.2")));
    QVERIFY2(m_gateway.waitLogged("[ARPDBG2] LastSender=172.22.0.10 LastTarget=172.22.1.2", kAnswerMs),
             m_gateway.log());
    QVERIFY2(m_gateway.logged("[ARPDBG] Seen=1 Req=0 ForGw=0 "), m_gateway.log());
    QCOMPARE(m_gateway.stop(), 0);
}

// A console's link carries frames of at most 1514 bytes, but the PC's
// adapter may merge those of a TCP flow (GRO) before anyone reads them. The
// veth stands in for both: with its segmentation offload on it hands the PC
// the console's TCP in pieces of up to 64 kB, as a merging adapter would.
void TestNetnsConsoleWire::tcpCarries300kBWithItsSynClamped_data()
{
    QTest::addColumn<int>("segmentsPerFrame");
    QTest::newRow("frames as the wire carries them") << 1;
    QTest::newRow("segments merged into long frames") << 65535;
}

void TestNetnsConsoleWire::tcpCarries300kBWithItsSynClamped()
{
    QFETCH(int, segmentsPerFrame);
    const std::string link =
        m_console.enter() + "ip link set qcb gso_max_segs " + std::to_string(segmentsPerFrame);
    std::string out;
    QVERIFY2(sh(link, &out), (link + ": " + out).c_str());
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    const int fd = m_console.inside([] { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    QVERIFY(fd >= 0);
    timeval tv = {kAnswerMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to = endpoint(kServer, kGameTcpPort);
    QVERIFY2(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0, strerror(errno));

    QByteArray sent(int(kTransfer), Qt::Uninitialized);
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7 + i / 251) & 0xFF);
    std::thread writer([fd, &sent] {
        for (int done = 0; done < sent.size();) {
            const ssize_t n = send(fd, sent.constData() + done, size_t(sent.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += int(n);
        }
    });
    // Read until all came back, nothing came for kAnswerMs, or the gateway
    // ended (nothing more would come).
    QByteArray got;
    char buf[65536];
    auto lastData = std::chrono::steady_clock::now();
    while (got.size() < sent.size()) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
            lastData = std::chrono::steady_clock::now();
        } else if (m_gateway.ended(0) ||
                   std::chrono::steady_clock::now() - lastData > std::chrono::milliseconds(kAnswerMs)) {
            break;
        }
    }
    // A writer still waiting for room gives up now.
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
    if (got.size() < sent.size() && m_gateway.ended(0))
        QFAIL(gatewayEnded().constData());
    QCOMPARE(got.size(), sent.size());
    QVERIFY(got == sent);
    QCOMPARE(tunneledSynMss(m_relay->lastDatagrams()), kClampedMss);
    QCOMPARE(m_relay->stats().rejected, uint64_t(0));
    // Every frame went into the ring: a merged one as the console's segments.
    QVERIFY2(m_gateway.waitLogged("[CONDBG] ", kAnswerMs), m_gateway.log());
    const QString log = QString::fromLocal8Bit(m_gateway.log());
    const QString stats = log.mid(log.lastIndexOf("[CONDBG] ")).section('\n', 0, 0);
    QVERIFY2(stats.contains(" TooLarge=0 "), qPrintable(stats));
}

void TestNetnsConsoleWire::stopAndKillLeaveNothingBehind()
{
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QVERIFY(ourTables().contains("quorlix_console_"));
    QCOMPARE(m_gateway.stop(), 0);
    QCOMPARE(ourTables(), QString());
    QCOMPARE(packetSockets(), 0);

    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("before"), QByteArray("before"));
    m_gateway.process.kill();
    QVERIFY(m_gateway.ended(kToolMs));
    // The table goes with the nft session the dead owner held.
    QVERIFY2(waitUntil([] { return ourTables().isEmpty(); }, kToolMs), qPrintable(ourTables()));
    QCOMPARE(packetSockets(), 0);
    // The next start works.
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("after"), QByteArray("after"));
    QCOMPARE(m_gateway.stop(), 0);
    QCOMPARE(ourTables(), QString());
}

// A USB adapter unplugged and plugged back in, or "ip link del" and made
// again under the same name: the gateway leaves the device that went and
// carries on on the new one (its sockets, table and claim there) without a
// new start. A plain link down and up changes nothing.
void TestNetnsConsoleWire::theGatewayFollowsItsAdapterMadeAgain()
{
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("before"), QByteArray("before"));
    const QString table = ourTables();
    QVERIFY(table.contains("quorlix_console_"));

    QVERIFY(sh("ip link set qca down && ip link set qca up"));
    QCOMPARE(consoleExchangeAgain("down and up"), QByteArray("down and up"));
    QVERIFY2(!m_gateway.logged("is gone"), m_gateway.log());

    const unsigned before = if_nametoindex("qca");
    QVERIFY(sh("ip link del qca"));
    const bool left = m_gateway.waitLogged("[CONSOLE] The adapter qca is gone", kAnswerMs);
    std::string out;
    QVERIFY2(m_lan.link(kConsole, &out), out.c_str());
    QVERIFY(sh("sysctl -qw net.ipv4.conf.qca.rp_filter=0"));
    QVERIFY(if_nametoindex("qca") != before);
    QCOMPARE(consoleExchangeAgain("made again"), QByteArray("made again"));
    QVERIFY2(left, m_gateway.log());
    QVERIFY2(m_gateway.logged("[CONSOLE] The adapter qca is back"), m_gateway.log());
    // One table, the new device's; the claim moved with it. (The link made
    // again comes after the relay's: an address of the console's subnet
    // makes it the adapter a second gateway takes.)
    QCOMPARE(ourTables(), table);
    QVERIFY(sh("ip addr add 172.22.255.200/16 dev qca"));
    expectSecondGatewayRefused(*m_user);
    QVERIFY(sh("ip addr del 172.22.255.200/16 dev qca"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(consoleExchangeAgain("still"), QByteArray("still"));

    QCOMPARE(m_gateway.stop(), 0);
    QCOMPARE(ourTables(), QString());
    QCOMPARE(packetSockets(), 0);
}

// The claim on an adapter is for gateways only. A process of another user,
// without the capabilities, that takes first what it can reach (the abstract
// socket name the claim once was) keeps no console from playing; a real
// second gateway, of another user again, is still refused.
void TestNetnsConsoleWire::aSquatterWithoutTheCapabilitiesHoldsNoAdapter()
{
    const uid_t squatterUid = 65533;
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const int n = snprintf(at.sun_path + 1, sizeof at.sun_path - 1, "quorlix-console-gateway-%u",
                           if_nametoindex("qca"));
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n));
    int ready[2];
    QVERIFY(pipe2(ready, O_CLOEXEC) == 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A plain user: changing uid from root drops every capability.
        if (setgroups(0, nullptr) != 0 || setresgid(squatterUid, squatterUid, squatterUid) != 0 ||
            setresuid(squatterUid, squatterUid, squatterUid) != 0)
            _exit(1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), len) == 0 ? 'h' : 'n';
        if (socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0) >= 0)
            held = 'c'; // it should not have the capabilities
        (void)!write(ready[1], &held, 1);
        for (;;)
            pause();
    }
    QVERIFY(squatter > 0);
    close(ready[1]);
    char held = 0;
    const bool told = read(ready[0], &held, 1) == 1;
    close(ready[0]);
    struct Reap
    {
        pid_t pid;
        ~Reap()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{squatter};
    QVERIFY(told);
    QCOMPARE(held, 'h');

    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("not blocked"), QByteArray("not blocked"));
    UserWithCapabilities other(QString(), squatterUid);
    QVERIFY2(other.ok(), qPrintable(other.why()));
    expectSecondGatewayRefused(other);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_gateway.stop(), 0);
    QCOMPARE(ourTables(), QString());
}

void TestNetnsConsoleWire::aFailedOpenLetsGoOfTheAdapter_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("the region") << int(QUORLIX_DRVWIRE_FAULT_REGION);
    QTest::newRow("the watch's eventfd") << int(QUORLIX_DRVWIRE_FAULT_WATCH_EVENTFD);
    QTest::newRow("the watch's thread") << int(QUORLIX_DRVWIRE_FAULT_WATCH_THREAD);
}

// A client whose open failed after it had claimed the adapter (its region,
// the eventfd or the thread of its watch) holds nothing: another client's
// gateway plays on the adapter, and its own next open works.
void TestNetnsConsoleWire::aFailedOpenLetsGoOfTheAdapter()
{
    QFETCH(int, step);
    LoggedChild client;
    client.process.setProcessEnvironment(m_user->environment());
    const QStringList command = m_user->command();
    client.launch("driver", command.first(), command.mid(1) + QStringList{"--driver-host"});
    auto ask = [&](const QByteArray &line) {
        client.process.write(line + "\n");
        client.process.waitForBytesWritten(kToolMs);
        return client.waitLogged(line + ": ", kToolMs);
    };
    QVERIFY2(ask("fault " + QByteArray::number(step)), client.log());
    QVERIFY2(ask("open 1"), client.log());
    QVERIFY2(client.logged("open 1: error 31"), client.log());

    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("not held"), QByteArray("not held"));
    QCOMPARE(m_gateway.stop(), 0);

    QVERIFY2(ask("open 2"), client.log());
    QVERIFY2(client.logged("open 2: ok"), client.log());
    QVERIFY2(ask("close"), client.log());
    client.process.closeWriteChannel();
    QVERIFY(client.ended(kToolMs));
    QCOMPARE(packetSockets(), 0);
}

// The driver's watch of the adapter fails (its wait for the host's link
// changes): the run ends and says why, rather than playing on with nobody
// following the adapter.
void TestNetnsConsoleWire::aStoppedWatchEndsTheRun()
{
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("watched"), QByteArray("watched"));
    QVERIFY(kill(pid_t(m_gateway.process.processId()), SIGUSR1) == 0);
    QVERIFY2(m_gateway.waitLogged("[CONSOLE] Watching the adapter qca failed (Cannot allocate memory): "
                                  "console mode stops",
                                  kAnswerMs),
             m_gateway.log());
    QVERIFY(m_gateway.ended(kToolMs));
    QCOMPARE(m_gateway.process.exitCode(), 0);
    QVERIFY2(m_gateway.logged("[EXIT] Console gateway stopped"), m_gateway.log());
    QCOMPARE(ourTables(), QString());
    QCOMPARE(packetSockets(), 0);
}

void TestNetnsConsoleWire::adaptersFarApartAreClaimedEachByItself_data()
{
    QTest::addColumn<int>("apart");
    QTest::newRow("16,384 apart") << 16384;
    QTest::newRow("65,536 apart") << 65536;
    QTest::newRow("2,097,152 apart") << 2097152;
}

// Two clients, each with a gateway on its own adapter, whose interface
// indexes lie far apart: neither adapter's claim passes for the other's.
void TestNetnsConsoleWire::adaptersFarApartAreClaimedEachByItself()
{
    QFETCH(int, apart);
    Links links;
    std::string out;
    const int low = 5000;
    QVERIFY2(links.add("qlo", low, &out), out.c_str());
    QVERIFY2(links.add("qhi", low + apart, &out), out.c_str());
    // An address of the console's subnet makes an adapter the one a
    // gateway takes.
    QVERIFY(sh("ip addr add 172.22.255.201/16 dev qlo"));
    QString why;
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QVERIFY2(m_gateway.logged("[CONFIG] Using adapter: qlo"), m_gateway.log());
    QVERIFY(sh("ip addr del 172.22.255.201/16 dev qlo && ip addr add 172.22.255.201/16 dev qhi"));
    GatewayHost second;
    second.process.setProcessEnvironment(m_user->environment());
    QVERIFY2(second.start(&why, m_user->command()), qPrintable(why));
    QVERIFY2(second.logged("[CONFIG] Using adapter: qhi"), second.log());
    QCOMPARE(ourTables().split('\n').size(), 2);
    QCOMPARE(second.stop(), 0);
    QCOMPARE(m_gateway.stop(), 0);
    QCOMPARE(ourTables(), QString());
}

// Another program (a capture tool) holds every packet fanout group by which
// a gateway claims the adapter: the start fails and says so. With one of
// them free again, the gateway claims the adapter by that one, and a
// second gateway there is still refused.
void TestNetnsConsoleWire::claimGroupsTakenByAnotherProgramAreNamed()
{
    const int index = int(if_nametoindex("qca"));
    QVERIFY(index > 0);
    ForeignFanoutGroups held;
    for (int c = 0; c < conwire::kClaimGroups; ++c)
        QVERIFY2(held.hold(conwire::claim_group(index, c).id), strerror(errno));
    GatewayHost gateway;
    gateway.process.setProcessEnvironment(m_user->environment());
    QString why;
    QVERIFY(gateway.start(&why, m_user->command(), false));
    QVERIFY(gateway.ended(kToolMs));
    QCOMPARE(gateway.process.exitCode(), 1);
    QVERIFY2(gateway.logged("[ERROR] Failed to open driver: error 183"), gateway.log());
    QVERIFY2(gateway.logged("[CONSOLE] Cannot claim the adapter qca: another program holds the packet fanout "
                            "groups by which Quorlix claims it ("),
             gateway.log());
    QCOMPARE(ourTables(), QString());

    held.releaseLast();
    QVERIFY2(m_gateway.start(&why, m_user->command()), qPrintable(why));
    QCOMPARE(consoleExchange("claimed"), QByteArray("claimed"));
    expectSecondGatewayRefused(*m_user);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_gateway.stop(), 0);
}

// The table's nft session is interactive; it must not keep a history,
// also where it runs as root (without HOME, nft would write in /).
void TestNetnsConsoleWire::theNftSessionKeepsNoHistory()
{
    const QFileInfo before("/.nft.history");
    const qint64 size = before.exists() ? before.size() : -1;
    QString why;
    QVERIFY2(m_gateway.start(&why), qPrintable(why)); // as root
    QCOMPARE(consoleExchange("history"), QByteArray("history"));
    QCOMPARE(m_gateway.stop(), 0);
    const QFileInfo after("/.nft.history");
    QCOMPARE(after.exists() ? after.size() : -1, size);
    QVERIFY(!QFileInfo::exists(QDir::homePath() + "/.nft.history"));
    QVERIFY(!QFileInfo::exists(m_user->environment().value("HOME") + "/.nft.history"));
}

void TestNetnsConsoleWire::withoutTheCapabilitiesNothingIsInstalled()
{
    QString why;
    QVERIFY(m_gateway.start(&why,
                            GatewayHost::wrapping({"capsh", "--drop=cap_net_admin,cap_net_raw", "--", "-c",
                                                   "exec \"$0\" \"$@\""}),
                            false));
    QVERIFY(m_gateway.ended(kToolMs));
    QCOMPARE(m_gateway.process.exitCode(), 1);
    QVERIFY2(m_gateway.logged("[ERROR] Failed to open driver: error 5"), m_gateway.log());
    QVERIFY2(m_gateway.logged("cap_net_admin and cap_net_raw (tools/run.sh grants them"), m_gateway.log());
    QCOMPARE(ourTables(), QString());
    QCOMPARE(packetSockets(), 0);
}

// In a namespace of its own with only "lo", the engine finds no adapter.
void TestNetnsConsoleWire::withoutAnEthernetAdapterOpenFails()
{
    QString why;
    QVERIFY(m_gateway.start(&why,
                            GatewayHost::wrapping({"unshare", "-n", "sh", "-c",
                                                   "QUORLIX_PRIVATE_NETNS=$(readlink /proc/self/ns/net) exec "
                                                   "\"$0\" \"$@\""}),
                            false));
    QVERIFY(m_gateway.ended(kToolMs));
    QCOMPARE(m_gateway.process.exitCode(), 1);
    QVERIFY2(m_gateway.logged("[ERROR] Failed to open driver: error 1167"), m_gateway.log());
    QVERIFY2(m_gateway.logged("No Ethernet adapter is up"), m_gateway.log());
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--gateway-host") == 0)
            return gatewayHost(argc - i - 1, argv + i + 1);
        if (strcmp(argv[i], "--driver-host") == 0)
            return driverHost();
    }
    QCoreApplication app(argc, argv);
    TestNetnsConsoleWire test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netns_console_wire.moc"
