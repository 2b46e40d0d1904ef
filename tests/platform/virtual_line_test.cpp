// Virtual null-modem pairs that carry their bytes through the line model: fixed pacing, latency,
// error rates per direction, determinism by seed, and back-pressure with nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/SerialHandles.h"

using namespace skos;
using namespace std::chrono_literals;
using sktest::OpenedPort;

namespace {

using Clock = std::chrono::steady_clock;

// ASSERT_EQ only returns from this function, so a failed write is recorded while the calling
// thread carries on.
void SendAll(HANDLE h, const std::string& bytes) {
    DWORD written = 0;
    ASSERT_EQ(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr), TRUE)
        << GetLastError();
    ASSERT_EQ(written, bytes.size());
}

// Reads until `count` bytes have come or 2 s pass without any.
std::string ReceiveUpTo(HANDLE h, std::size_t count) {
    // With the first two fields at MAXDWORD a read returns as soon as any bytes are there, and
    // waits up to 2000 ms only for the first one. A timeout is a successful read of 0 bytes, which
    // ends the loop below. The setting replaces the handle's earlier timeouts and stays after the
    // return.
    const COMMTIMEOUTS firstBytes{MAXDWORD, MAXDWORD, 2000, 0, 0};
    EXPECT_EQ(SetCommTimeouts(h, &firstBytes), TRUE);
    std::string got;
    std::string buf(65536, '\0');
    while (got.size() < count) {
        DWORD n = 0;
        // Capped at what is still missing, so bytes beyond `count` stay in the queue instead of
        // being taken and lost.
        const DWORD want = static_cast<DWORD>(std::min(buf.size(), count - got.size()));
        if (!ReadFile(h, buf.data(), want, &n, nullptr) || n == 0)
            break;
        got.append(buf.data(), n);
    }
    return got;
}

// Both ends of a pair opened, A's data sent from a thread while B reads.
struct Carried {
    std::string received;
    LineCounters fromA;
    LineCounters fromB;
    double ms = 0;
};

// Each call builds its own pair, so the counters and the error sequence start afresh and the port
// names can be used again by the next call.
Carried CarryAToB(const VirtualWireOptions& options, const std::string& data,
                  std::size_t expected) {
    // Declared before the ports, so it is destroyed after them.
    VirtualNullModem modem("VTLINE_A", "VTLINE_B", options);
    OpenedPort a("VTLINE_A");
    OpenedPort b("VTLINE_B");
    EXPECT_TRUE(a.ok() && b.ok());
    Carried c;
    const auto start = Clock::now();
    // The write may block until the line has taken the data, so it needs its own thread while this
    // one keeps B drained.
    std::thread writer([&] { SendAll(a.get(), data); });
    // Until the bytes expected have come, or all that the line kept of the data has.
    const COMMTIMEOUTS shortReads{MAXDWORD, MAXDWORD, 100, 0, 0};
    EXPECT_EQ(SetCommTimeouts(b.get(), &shortReads), TRUE);
    std::string buf(65536, '\0');
    auto lastByte = Clock::now();
    // The 5 s limit is on silence, not on the whole transfer: each byte that arrives restarts it.
    while (c.received.size() < expected && Clock::now() - lastByte < 5s) {
        DWORD n = 0;
        if (!ReadFile(b.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
            ADD_FAILURE() << "read failed: " << GetLastError();
            break;
        }
        c.received.append(buf.data(), n);
        if (n > 0)
            lastByte = Clock::now();
        const LineCounters sent = modem.A().SentCounters();
        // With drops `expected` is never reached: of 200000 bytes with 200 dropped, the loop ends
        // at 199800. The first test is needed because halfway through a transfer the receiver may
        // also have caught up with what was sent so far.
        if (sent.bytesSent == data.size() &&
            c.received.size() == sent.bytesSent - sent.bytesDropped)
            break;
    }
    // Taken before the join and the counter wait, so that neither adds to the measured time.
    c.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    writer.join();
    // The counters are published after the pass that moved the bytes.
    sktest::WaitUntil([&] { return modem.A().SentCounters().bytesDelivered >= c.received.size(); });
    c.fromA = modem.A().SentCounters();
    c.fromB = modem.B().SentCounters();
    return c;
}

}  // namespace

TEST(VirtualLine, FixedPacingAndLatencyDelayTheBytes) {
    struct Case {
        const char* label;
        VirtualWireOptions options;
        std::size_t count;
        double atLeastMs;
    };
    VirtualWireOptions fixed;
    fixed.pacing = true;
    fixed.baud = 9600;
    fixed.frame = ParseLineFrame("8E2");  // 12 bits; the ports stay at their 9600 8N1 default
    VirtualWireOptions late;
    late.latency = 150ms;
    const Case cases[] = {
        {"9600 8E2 fixed by the wire", fixed, 100, 100 * 12 * 1000.0 / 9600},
        {"150 ms latency, not paced", late, 1, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string data = sktest::RandomBytes(c.count, 2);
        const Carried got = CarryAToB(c.options, data, data.size());
        EXPECT_TRUE(got.received == data);
        // 100 bytes of 12 bits at 9600 baud take 125 ms, so the bound is 118.75 ms. At the ports'
        // own 8N1, 10 bits, they would take about 104 ms and fail here.
        EXPECT_GE(got.ms, c.atLeastMs * 0.95);
        EXPECT_LT(got.ms, c.atLeastMs + 2000);
        EXPECT_EQ(got.fromA.bytesSent, c.count);
        EXPECT_EQ(got.fromA.bytesDelivered, c.count);
    }
}

TEST(VirtualLine, ErrorsComeAtTheRateInTheDirectionTheyAreCountedFor) {
    const std::size_t count = 200000;
    const std::string data = sktest::RandomBytes(count, 9);
    struct Case {
        const char* label;
        double ber, drop;
    };
    // One kind of error per case, so each counter can be checked without the other disturbing it.
    const Case cases[] = {{"bit errors", 1e-3, 0}, {"drops", 0, 1e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VirtualWireOptions o;
        o.bitErrorRate = c.ber;
        o.dropRate = c.drop;
        o.seed = 77;
        const std::size_t dropsBound = static_cast<std::size_t>(c.drop * count * 2);
        const Carried got = CarryAToB(o, data, count);
        const LineCounters& n = got.fromA;
        EXPECT_EQ(n.bytesSent, count);
        ASSERT_EQ(got.received.size(), count - n.bytesDropped);
        // Without drops the bound is 0, which is stricter than the tolerance of 1 that the check
        // further down leaves.
        EXPECT_LE(n.bytesDropped, dropsBound);
        // 200000 bytes of 8 bits at 1e-3 give 1600 flips expected. The spread is about the square
        // root, 40, so five times that plus 1 allows 201 either way. For 200 drops it allows about
        // 72.
        const double flips = c.ber * count * 8;
        EXPECT_NEAR(static_cast<double>(n.bitsFlipped), flips, 5 * std::sqrt(flips) + 1);
        const double drops = c.drop * count;
        EXPECT_NEAR(static_cast<double>(n.bytesDropped), drops, 5 * std::sqrt(drops) + 1);
        // Only without drops does byte i received match byte i sent; one lost byte would shift all
        // that follow. XOR leaves a 1 for each differing bit, so 0x41 against 0x43 counts one.
        if (c.drop == 0) {
            std::uint64_t differing = 0;
            for (std::size_t i = 0; i < count; ++i) {
                differing += static_cast<unsigned>(std::popcount(static_cast<unsigned>(
                    static_cast<BYTE>(data[i]) ^ static_cast<BYTE>(got.received[i]))));
            }
            EXPECT_EQ(differing, n.bitsFlipped);
        }
        // Nothing went the other way.
        EXPECT_EQ(got.fromB.bytesSent, 0u);
    }
}

// Every run gets a new modem and so starts its errors from the seed. The last run changes nothing
// but the seed, which shows that the errors depend on it.
TEST(VirtualLine, TheSameSeedCarriesTheSameErrors) {
    const std::string data = sktest::RandomBytes(50000, 4);
    VirtualWireOptions o;
    o.bitErrorRate = 1e-3;
    o.dropRate = 1e-3;
    o.seed = 1234;
    const std::string first = CarryAToB(o, data, data.size()).received;
    const std::string second = CarryAToB(o, data, data.size()).received;
    // Compared whole, not printed: the strings are long.
    EXPECT_TRUE(first != data);
    EXPECT_TRUE(first == second);
    o.seed = 1235;
    EXPECT_TRUE(CarryAToB(o, data, data.size()).received != first);
}

TEST(VirtualLine, AFullReceiverHoldsTheSenderAndNothingIsLost) {
    VirtualWireOptions o;
    o.pacing = true;
    o.baud = 4000000;
    o.latency = 5ms;
    VirtualNullModem modem("VTLINE_FULL_A", "VTLINE_FULL_B", o);
    OpenedPort a("VTLINE_FULL_A");
    OpenedPort b("VTLINE_FULL_B");
    ASSERT_TRUE(a.ok() && b.ok());
    // Small queues at both ends, so that 64 KiB cannot fit in them and the sender has to wait.
    ASSERT_EQ(SetupComm(b.get(), 1024, 1024), TRUE);
    ASSERT_EQ(SetupComm(a.get(), 1024, 1024), TRUE);
    const std::string data = sktest::RandomBytes(64 * 1024, 6);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        SendAll(a.get(), data);
        // Set only once SendAll has returned, so false means that the write is still waiting.
        written = true;
    });
    // Nobody reads: the receiver's queue fills, the line fills, the sender waits.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(written.load());
    COMSTAT s{};
    ASSERT_EQ(ClearCommError(b.get(), nullptr, &s), TRUE);
    EXPECT_LE(s.cbInQue, 1024u);
    EXPECT_GT(s.cbInQue, 0u);
    // Reading makes room again, which lets the blocked write finish; the join has to come after
    // it.
    EXPECT_TRUE(ReceiveUpTo(b.get(), data.size()) == data);
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_TRUE(
        sktest::WaitUntil([&] { return modem.A().SentCounters().bytesDelivered == data.size(); }));
    const LineCounters n = modem.A().SentCounters();
    EXPECT_EQ(n.bytesDropped + n.bitsFlipped, 0u);
}
