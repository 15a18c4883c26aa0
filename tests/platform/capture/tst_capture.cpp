// Capture handles over the simulated network: what gets captured, where sent
// packets go, and that closing from another thread is safe and prompt.

#include "PacketBuilder.h"
#include "platform/capture/capture.h"
#include "platform/capture/capture_sim.h"
#include "support/MachineStall.h"

#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

using namespace testpkt;

namespace {

const char *kEngineLike = "((outbound and ip and ip.DstAddr != 192.0.2.1) or "
                          "(inbound and udp.SrcPort == 50000 and (ip.SrcAddr == 192.0.2.1)))";

// Opens a handle on construction and closes it on destruction, so a failing QCOMPARE still leaves
// no open handle for the next test's init to find. If the open fails, h stays
// QUORLIX_CAPTURE_INVALID and the error code is dropped, so tests check cap.h themselves.
struct Handle
{
    quorlix_capture_handle h = QUORLIX_CAPTURE_INVALID;
    explicit Handle(const char *filter)
    {
        int err = -1;
        h = quorlix_capture_open(filter, &err);
    }
    // Closing QUORLIX_CAPTURE_INVALID after a failed open is accepted, as
    // closeIsIdempotentAndFinal checks.
    ~Handle() { quorlix_capture_close(h); }
};

// Takes one packet from a simulator sink (the wire or the stack) into a buffer of the largest
// packet size. Any result other than 1 gives an empty array, so an empty result means nothing
// arrived within timeoutMs. The default of 0 does not wait at all.
QByteArray takeSink(int sink, uint32_t *ifIndex = nullptr, uint32_t timeoutMs = 0)
{
    QByteArray buf(QUORLIX_CAPTURE_MAX_PACKET, '\0');
    size_t len = 0;
    if (quorlix_capsim_take(sink, buf.data(), size_t(buf.size()), &len, ifIndex, timeoutMs) != 1)
        return QByteArray();
    // Trims the buffer to the length the take reported.
    return buf.left(int(len));
}

// Receives one packet from a handle. Every status other than OK yields an empty array, so a caller
// that must tell errors apart passes rc. addr may be null when the direction and interface do not
// matter.
QByteArray recvOne(quorlix_capture_handle h, quorlix_capture_addr *addr, int *rc = nullptr)
{
    QByteArray buf(QUORLIX_CAPTURE_MAX_PACKET, '\0');
    size_t len = 0;
    int r = quorlix_capture_recv(h, buf.data(), size_t(buf.size()), &len, addr);
    if (rc)
        *rc = r;
    return r == QUORLIX_CAPTURE_OK ? buf.left(int(len)) : QByteArray();
}

} // namespace

class TestCapture : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Resetting first and then checking the count means a test that leaks a handle fails here,
        // at the start of the test after it.
        quorlix_capsim_reset();
        QCOMPARE(quorlix_capsim_open_handles(), size_t(0)); // every test closes what it opens
    }

    void openErrors()
    {
        int err = 0;
        // A filter cut off after "and" is refused with the syntax error, whose value the next line
        // pins to 87.
        QCOMPARE(quorlix_capture_open("outbound and", &err), QUORLIX_CAPTURE_INVALID);
        QCOMPARE(err, int(QUORLIX_CAPTURE_ERR_FILTER_SYNTAX));
        QCOMPARE(err, 87);
        // A null filter gets the same code as a syntax error.
        QCOMPARE(quorlix_capture_open(nullptr, &err), QUORLIX_CAPTURE_INVALID);
        QCOMPARE(err, 87);

        // Arms a one-shot failure, so only the next open reports UNAVAILABLE.
        quorlix_capsim_fail_next_open(QUORLIX_CAPTURE_ERR_UNAVAILABLE);
        QCOMPARE(quorlix_capture_open("ip", &err), QUORLIX_CAPTURE_INVALID);
        QCOMPARE(err, int(QUORLIX_CAPTURE_ERR_UNAVAILABLE));
        // The switch fires once.
        quorlix_capture_handle h = quorlix_capture_open("ip", &err);
        QVERIFY(h != QUORLIX_CAPTURE_INVALID);
        // A successful open sets err to 0 rather than leaving the old value.
        QCOMPARE(err, 0);
        quorlix_capture_close(h);
    }

    void captureAndPassThrough()
    {
        Handle cap(kEngineLike);
        QVERIFY(cap.h != QUORLIX_CAPTURE_INVALID);

        const QByteArray game = udp("10.0.0.2", 50000, "1.2.3.4", 3074);
        const QByteArray toRelay = udp("10.0.0.2", 41000, "192.0.2.1", 50000);
        const QByteArray reply = udp("192.0.2.1", 50000, "10.0.0.2", 41000);
        const QByteArray other = udp("1.2.3.4", 3074, "10.0.0.2", 50000);
        // A push returns 1 when a handle captured the packet and 0 when it went past every handle
        // to its sink. Here the game packet is captured, and the packet to the relay is excluded
        // by the DstAddr test.
        QCOMPARE(quorlix_capsim_push_outbound(game.constData(), size_t(game.size()), 7), 1);
        QCOMPARE(quorlix_capsim_push_outbound(toRelay.constData(), size_t(toRelay.size()), 7), 0);
        QCOMPARE(quorlix_capsim_push_inbound(reply.constData(), size_t(reply.size()), 9), 1);
        QCOMPARE(quorlix_capsim_push_inbound(other.constData(), size_t(other.size()), 9), 0);

        // Uncaptured outbound traffic lands on the wire sink and uncaptured inbound on the stack
        // sink.
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE), toRelay);
        QCOMPARE(takeSink(QUORLIX_CAPSIM_STACK), other);

        quorlix_capture_addr a;
        // Captured packets come back in push order, with the direction and interface index given
        // at push time.
        QCOMPARE(recvOne(cap.h, &a), game);
        QCOMPARE(int(a.outbound), 1);
        QCOMPARE(a.if_index, 7u);
        QCOMPARE(recvOne(cap.h, &a), reply);
        QCOMPARE(int(a.outbound), 0);
        QCOMPARE(a.if_index, 9u);
        // With no wait, this returns 1 only because both captured packets have already been read.
        QCOMPARE(quorlix_capsim_wait_idle(0), 1);
    }

    void sentPacketsAreNotRecaptured()
    {
        Handle cap("ip");
        const QByteArray out = udp("10.0.0.2", 1, "1.2.3.4", 2);
        const QByteArray in = udp("1.2.3.4", 2, "10.0.0.2", 1);
        quorlix_capture_addr a{};
        a.if_index = 3;
        a.outbound = 1;
        // A send marked outbound goes to the wire with addr's interface index; one marked inbound
        // goes to the stack.
        QCOMPARE(quorlix_capture_send(cap.h, out.constData(), size_t(out.size()), &a), 0);
        a.outbound = 0;
        QCOMPARE(quorlix_capture_send(cap.h, in.constData(), size_t(in.size()), &a), 0);
        uint32_t ifIndex = 0;
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE, &ifIndex), out);
        QCOMPARE(ifIndex, 3u);
        QCOMPARE(takeSink(QUORLIX_CAPSIM_STACK), in);
        // The "ip" handle matches both packets, so a 1 here shows a handle's own sends skip it.
        QCOMPARE(quorlix_capsim_wait_idle(0), 1); // nothing came back to the sender

        // Packets need not be IPv4 to be re-injected unchanged; empty ones are refused.
        const QByteArray junk(3, 'j');
        a.outbound = 1;
        QCOMPARE(quorlix_capture_send(cap.h, junk.constData(), size_t(junk.size()), &a), 0);
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE), junk);
        QCOMPARE(quorlix_capture_send(cap.h, junk.constData(), 0, &a), int(QUORLIX_CAPTURE_ERR_BAD_PACKET));
    }

    void handlesStandInOpeningOrder()
    {
        // While a filter is rebuilt two handles are open: the older one sees
        // traffic first, and what it re-injects may reach the newer one, but
        // what the newer one re-injects never goes back to the older.
        Handle older("udp");
        Handle newer("ip");
        const QByteArray u = udp("10.0.0.2", 1, "1.2.3.4", 2);
        const QByteArray t = tcp("10.0.0.2", 1, "1.2.3.4", 2);
        // Both pushes are captured: the UDP packet by the older "udp" handle, and the TCP packet,
        // which the older handle does not match, by the newer one.
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), 1);
        QCOMPARE(quorlix_capsim_push_outbound(t.constData(), size_t(t.size()), 1), 1);
        quorlix_capture_addr a;
        QCOMPARE(recvOne(older.h, &a), u);
        QCOMPARE(quorlix_capture_send(older.h, u.constData(), size_t(u.size()), &a), 0);
        // The TCP packet comes first because it was queued at push time, while the UDP packet
        // reached the newer handle only through the older one's re-injection.
        QCOMPARE(recvOne(newer.h, &a), t);
        QCOMPARE(recvOne(newer.h, &a), u);
        QCOMPARE(quorlix_capture_send(newer.h, u.constData(), size_t(u.size()), &a), 0);
        // The newer handle's re-injection goes straight to the wire, skipping the older handle.
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE), u);
        QCOMPARE(quorlix_capsim_wait_idle(0), 1);
    }

    void closeIsIdempotentAndFinal()
    {
        int err = 0;
        quorlix_capture_handle h = quorlix_capture_open("ip", &err);
        const QByteArray u = udp("10.0.0.2", 1, "1.2.3.4", 2);
        // Queues a packet on h so the test can see what closing does to queued traffic.
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), 1);
        quorlix_capture_close(h);
        // The second close of the same handle is a no-op.
        quorlix_capture_close(h);
        QCOMPARE(quorlix_capsim_open_handles(), size_t(0));
        int rc = 0;
        recvOne(h, nullptr, &rc);
        // A receive after close reports an invalid handle. ERR_CLOSED is only what a receiver
        // already blocked at close time gets (closeWakesBlockedReceive).
        QCOMPARE(rc, int(QUORLIX_CAPTURE_ERR_INVALID_HANDLE));
        quorlix_capture_addr a{};
        QCOMPARE(quorlix_capture_send(h, u.constData(), size_t(u.size()), &a),
                 int(QUORLIX_CAPTURE_ERR_INVALID_HANDLE));
        // Nothing is captured any more; the queued packet went with the handle.
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), 0);
        // The wire sink holds only this second push, so the packet queued before the close was not
        // re-injected.
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE), u);

        // A stale number never reaches the slot's next owner.
        quorlix_capture_handle h2 = quorlix_capture_open("ip", &err);
        // The new handle's number differs from the closed one even if it reuses the slot, so the
        // stale close below cannot reach it.
        QVERIFY(h2 != h);
        quorlix_capture_close(h);
        // The stale close left h2 open.
        QCOMPARE(quorlix_capsim_open_handles(), size_t(1));
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), 1);
        QCOMPARE(recvOne(h2, nullptr), u);
        quorlix_capture_close(h2);
        quorlix_capture_close(QUORLIX_CAPTURE_INVALID);
        QCOMPARE(quorlix_capsim_open_handles(), size_t(0));
    }

    void closeWakesBlockedReceive()
    {
        int err = 0;
        quorlix_capture_handle h = quorlix_capture_open("ip", &err);
        // Starts at -1 so a reader that never got a result cannot pass for ERR_CLOSED.
        std::atomic<int> rc{-1};
        std::thread reader([&] {
            QByteArray buf(100, '\0');
            size_t len = 0;
            rc = quorlix_capture_recv(h, buf.data(), size_t(buf.size()), &len, nullptr);
        });
        // Once the reader is blocked, close from this thread.
        const int blocked = quorlix_capsim_wait_receivers(1, 20000);
        quorlix_capture_close(h);
        // Joined before any assertion: a failing QCOMPARE returns early, and destroying a joinable
        // std::thread terminates the program.
        reader.join();
        QCOMPARE(blocked, 1);
        QCOMPARE(rc.load(), int(QUORLIX_CAPTURE_ERR_CLOSED));
    }

    void closeRacesWithReceivers()
    {
        // Many rounds of open / blocked receivers / close from another thread,
        // with traffic flowing, must neither hang nor touch a recycled slot.
        const QByteArray u = udp("10.0.0.2", 1, "1.2.3.4", 2);
        // Two hundred rounds give the close many chances to land before, during and after the
        // readers block and the pushes arrive.
        for (int round = 0; round < 200; ++round) {
            int err = 0;
            quorlix_capture_handle h = quorlix_capture_open("ip", &err);
            QVERIFY(h != QUORLIX_CAPTURE_INVALID);
            std::vector<std::thread> readers;
            std::atomic<int> finished{0};
            for (int r = 0; r < 3; ++r) {
                readers.emplace_back([&] {
                    char buf[128];
                    size_t len;
                    // Each reader drains packets until a receive fails, which only the close
                    // brings about.
                    while (quorlix_capture_recv(h, buf, sizeof buf, &len, nullptr) == QUORLIX_CAPTURE_OK) {
                    }
                    ++finished;
                });
            }
            std::thread pusher([&] {
                for (int i = 0; i < 20; ++i)
                    quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1);
            });
            // The closer is not ordered against the pusher or the readers; the race between them
            // is the point of the test.
            std::thread closer([&] { quorlix_capture_close(h); });
            closer.join();
            pusher.join();
            for (std::thread &t : readers)
                t.join();
            // All three readers returned, so none was left blocked by the close.
            QCOMPARE(finished.load(), 3);
            // Clears what the round left in the simulator before the next round opens a handle.
            quorlix_capsim_reset();
        }
        QCOMPARE(quorlix_capsim_open_handles(), size_t(0));
    }

    void smallBufferDropsThatPacketOnly()
    {
        Handle cap("ip");
        // The 500-byte payload cannot fit the 100-byte buffer below; the one-byte one can.
        const QByteArray big = udp("10.0.0.2", 1, "1.2.3.4", 2, QByteArray(500, 'b'));
        const QByteArray small = udp("10.0.0.2", 1, "1.2.3.4", 2, "s");
        quorlix_capsim_push_outbound(big.constData(), size_t(big.size()), 1);
        quorlix_capsim_push_outbound(small.constData(), size_t(small.size()), 1);
        char buf[100];
        size_t len = 0;
        // The oversized packet is reported as BUFFER_TOO_SMALL and discarded.
        QCOMPARE(quorlix_capture_recv(cap.h, buf, sizeof buf, &len, nullptr),
                 int(QUORLIX_CAPTURE_ERR_BUFFER_TOO_SMALL));
        // The next receive returns the small packet, so only the oversized one was lost.
        QCOMPARE(quorlix_capture_recv(cap.h, buf, sizeof buf, &len, nullptr), 0);
        QCOMPARE(QByteArray(buf, int(len)), small);
    }

    void pushLimits()
    {
        Handle cap("ip");
        const QByteArray u = udp("10.0.0.2", 1, "1.2.3.4", 2);
        // A zero length and a length one past the maximum are both refused with -1.
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), 0, 1), -1);
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), QUORLIX_CAPTURE_MAX_PACKET + 1, 1), -1);
        // Nothing reads the handle, so these pushes fill its queue to exactly the limit.
        for (unsigned i = 0; i < QUORLIX_CAPSIM_QUEUE_LIMIT; ++i)
            QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), 1);
        // One push past the limit is refused and counted once by quorlix_capsim_dropped.
        QCOMPARE(quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1), -1);
        QCOMPARE(quorlix_capsim_dropped(), uint64_t(1));
        QCOMPARE(quorlix_capsim_wait_idle(10), 0); // bounded: the queue is still full
    }

    void boundedWaits()
    {
        const MachineStall::Stretch t(MachineStall::Stretch::ThisThread);
        // Both waits run with nothing to find: an empty wire sink, and no handle open. Each must
        // give up after 30 ms.
        QCOMPARE(takeSink(QUORLIX_CAPSIM_WIRE, nullptr, 30), QByteArray());
        QCOMPARE(quorlix_capsim_wait_open_handles(1, 30), 0);
        const MachineStall::Verdict waited = t.judge("two 30 ms waits", 2000);
        QVERIFY2(waited.ok(), qPrintable(waited.message()));

        int err = 0;
        quorlix_capture_handle h = QUORLIX_CAPTURE_INVALID;
        // Opens after 20 ms, so the 5000 ms wait below has to wake on the open rather than time
        // out.
        std::thread opener([&] {
            QThread::msleep(20);
            h = quorlix_capture_open("ip", &err);
        });
        QCOMPARE(quorlix_capsim_wait_open_handles(1, 5000), 1);
        opener.join();
        // Closed only after the join, once the opener's write to h is complete.
        quorlix_capture_close(h);

        // No handle is open, so the delayed push goes to the wire sink, and the 5000 ms take must
        // wake when it arrives.
        std::thread sender([] {
            QThread::msleep(20);
            const QByteArray u = udp("10.0.0.2", 1, "1.2.3.4", 2);
            quorlix_capsim_push_outbound(u.constData(), size_t(u.size()), 1);
        });
        QVERIFY(!takeSink(QUORLIX_CAPSIM_WIRE, nullptr, 5000).isEmpty());
        sender.join();
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
