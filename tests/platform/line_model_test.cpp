// The line model on a clock of its own (time points chosen by the test): pacing, latency, error
// rates, determinism by seed and back-pressure.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/LineModel.h"
#include "support/CommTest.h"

using namespace skos;
using namespace std::chrono_literals;
using Clock = LineModel::Clock;

namespace {

std::vector<BYTE> Bytes(std::size_t count, unsigned seed) {
    const std::string s = sktest::RandomBytes(count, seed);
    return std::vector<BYTE>(s.begin(), s.end());
}

// Runs `data` through an unpaced line in runs of `chunk` bytes; returns what arrived.
std::vector<BYTE> Carry(LineModel& line, const std::vector<BYTE>& data, std::size_t chunk) {
    std::vector<BYTE> out;
    const Clock::time_point t{};
    for (std::size_t pos = 0; pos < data.size();) {
        const std::size_t n = std::min({chunk, data.size() - pos, line.Room(t)});
        line.Send(data.data() + pos, n, t);
        pos += n;
        const BYTE* arrived = nullptr;
        const std::size_t got = line.Deliverable(t, &arrived);
        out.insert(out.end(), arrived, arrived + got);
        line.Consume(got);
    }
    return out;
}

}  // namespace

TEST(LineModel, FramesParseAndCountTheirBits) {
    struct Case {
        const char* text;
        double bits;  // 0: not a frame
    };
    const Case cases[] = {
        {"8N1", 10}, {"7E1", 10}, {"7e2", 11}, {"8O1.5", 11.5}, {"5S1.5", 8.5},
        {"6M2", 10}, {"9N1", 0},  {"4N1", 0},  {"8X1", 0},      {"8N3", 0},
        {"8N", 0},   {"", 0},     {"8N1x", 0}, {"8N1.50", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto f = ParseLineFrame(c.text);
        ASSERT_EQ(f.has_value(), c.bits > 0);
        if (f) {
            EXPECT_DOUBLE_EQ(f->Bits(), c.bits);
            EXPECT_EQ(ParseLineFrame(f->Name())->Bits(), c.bits);
        }
    }
    DCB dcb{};
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    EXPECT_EQ(FrameOfDcb(dcb).Name(), "7E2");
}

TEST(LineModel, PacingTakesOneByteEachFrameAndNeverBanksIdleTime) {
    LineModelOptions o;
    o.baud = 9600;
    o.frame = *ParseLineFrame("7E2");  // 11 bits: 1.1458 ms a character
    LineModel line(o);
    const auto frame = line.FrameTime();
    EXPECT_NEAR(std::chrono::duration<double>(frame).count(), 11.0 / 9600, 1e-9);
    const std::vector<BYTE> data(1000, 0x55);
    const Clock::time_point t0{};
    std::size_t sent = 0;
    // Irregular looks at the line, as a thread woken late would make.
    Clock::time_point t = t0;
    for (int step = 0; sent < 500 && step < 100000; ++step) {
        const std::size_t room = line.Room(t);
        line.Send(data.data(), room, t);
        sent += room;
        const BYTE* arrived = nullptr;
        line.Consume(line.Deliverable(t, &arrived));
        // Never more than the frames that fit between the start and now.
        EXPECT_LE(sent, static_cast<std::size_t>((t - t0) / frame)) << "step " << step;
        EXPECT_GE(sent + 1, static_cast<std::size_t>((t - t0) / frame)) << "step " << step;
        t += frame / 3 + std::chrono::microseconds(step % 7 * 400);
    }
    // The sender runs dry; much later a byte comes: it takes a whole frame from then.
    line.Idle();
    t += 10s;
    EXPECT_EQ(line.Room(t), 0u);
    EXPECT_EQ(line.NextEvent(t), t + frame);
    EXPECT_EQ(line.Room(t + frame - 1ns), 0u);
    EXPECT_EQ(line.Room(t + frame), 1u);
}

TEST(LineModel, BytesArriveAfterTheLatency) {
    LineModelOptions o;
    o.latency = 20ms;
    LineModel line(o);
    const std::vector<BYTE> data = Bytes(100, 3);
    const Clock::time_point t{};
    line.Send(data.data(), 60, t);
    line.Send(data.data() + 60, 40, t + 5ms);
    const BYTE* arrived = nullptr;
    EXPECT_EQ(line.Deliverable(t + 20ms - 1ns, &arrived), 0u);
    EXPECT_EQ(line.NextEvent(t), t + 20ms);
    ASSERT_EQ(line.Deliverable(t + 20ms, &arrived), 60u);
    EXPECT_EQ(std::vector<BYTE>(arrived, arrived + 60),
              std::vector<BYTE>(data.begin(), data.begin() + 60));
    line.Consume(60);
    EXPECT_EQ(line.NextEvent(t + 20ms), t + 25ms);
    ASSERT_EQ(line.Deliverable(t + 25ms, &arrived), 40u);
    EXPECT_EQ(std::vector<BYTE>(arrived, arrived + 40),
              std::vector<BYTE>(data.begin() + 60, data.end()));
    line.Consume(40);
    EXPECT_EQ(line.NextEvent(t + 25ms), std::nullopt);
    EXPECT_EQ(line.Counters().bytesDelivered, 100u);
}

TEST(LineModel, ErrorsComeAtTheirRatesAndAreCountedAsInjected) {
    const std::size_t count = 1000000;
    const std::vector<BYTE> data = Bytes(count, 11);
    struct Case {
        const char* label;
        double ber, drop;
        unsigned dataBits;
    };
    const Case cases[] = {
        {"bit errors, 8 data bits", 1e-3, 0, 8},
        {"bit errors, 7 data bits", 1e-3, 0, 7},
        {"drops", 0, 1e-3, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LineModelOptions o;
        o.bitErrorRate = c.ber;
        o.dropRate = c.drop;
        o.frame.dataBits = c.dataBits;
        o.seed = 5;
        LineModel line(o);
        const std::vector<BYTE> out = Carry(line, data, 4096);
        const LineCounters& n = line.Counters();
        EXPECT_EQ(n.bytesSent, count);
        EXPECT_EQ(out.size(), count - n.bytesDropped);
        // Within five standard deviations of the expected counts.
        const double flips = c.ber * count * c.dataBits;
        EXPECT_NEAR(static_cast<double>(n.bitsFlipped), flips, 5 * std::sqrt(flips) + 1);
        const double drops = c.drop * count;
        EXPECT_NEAR(static_cast<double>(n.bytesDropped), drops, 5 * std::sqrt(drops) + 1);
        if (c.drop == 0) {
            // Every flipped bit is one the counters report, and only data bits are touched.
            std::uint64_t differing = 0;
            const unsigned outside = 0xFFu & ~((1u << c.dataBits) - 1);
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned diff = static_cast<unsigned>(data[i] ^ out[i]);
                differing += static_cast<unsigned>(std::popcount(diff));
                ASSERT_EQ(diff & outside, 0u) << "byte " << i;
            }
            EXPECT_EQ(differing, n.bitsFlipped);
        }
    }
}

TEST(LineModel, TheSeedAloneDecidesTheErrors) {
    const std::vector<BYTE> data = Bytes(200000, 17);
    LineModelOptions o;
    o.bitErrorRate = 1e-4;
    o.dropRate = 1e-4;
    o.seed = 42;
    LineModel a(o), b(o);
    // The same stream cut into different runs.
    const std::vector<BYTE> outA = Carry(a, data, 1);
    const std::vector<BYTE> outB = Carry(b, data, 3000);
    EXPECT_EQ(outA, outB);
    EXPECT_GT(a.Counters().bitsFlipped, 0u);
    EXPECT_GT(a.Counters().bytesDropped, 0u);
    o.seed = 43;
    LineModel c(o);
    EXPECT_NE(Carry(c, data, 3000), outA);
}

TEST(LineModel, AFullLineHoldsTheSenderAndLosesNothing) {
    LineModelOptions o;
    o.maxInFlight = 1000;
    o.latency = 1ms;
    LineModel line(o);
    const std::vector<BYTE> data = Bytes(10000, 23);
    std::vector<BYTE> out;
    Clock::time_point t{};
    std::size_t pos = 0;
    while (out.size() < data.size()) {
        const std::size_t room = line.Room(t);
        EXPECT_LE(line.InFlight() + room, 1000u);
        const std::size_t n = std::min(room, data.size() - pos);
        line.Send(data.data() + pos, n, t);
        pos += n;
        // A slow receiver: 100 bytes a look.
        const BYTE* arrived = nullptr;
        const std::size_t got = std::min<std::size_t>(100, line.Deliverable(t, &arrived));
        out.insert(out.end(), arrived, arrived + got);
        line.Consume(got);
        t += 1ms;
    }
    EXPECT_EQ(out, data);
    EXPECT_EQ(line.Room(t), 1000u);
}

TEST(LineModel, AFullPacedLineWakesItsOwnerWhenTheNextBytesArrive) {
    // A paced line that filled up takes nothing more until bytes reach the receiver: its next
    // event is that arrival, even after its next frame time has passed, or an owner that sleeps
    // until the next event would wait for an outside wake-up.
    LineModelOptions o;
    o.baud = 115200;
    o.latency = 20ms;
    o.maxInFlight = 10;
    LineModel line(o);
    const std::vector<BYTE> data = Bytes(10, 29);
    const Clock::duration frame = line.FrameTime();
    const Clock::time_point t{};
    EXPECT_EQ(line.Room(t), 0u);  // an idle line takes its first byte a frame later
    const Clock::time_point sent = t + 10 * frame;
    ASSERT_EQ(line.Room(sent), 10u);
    line.Send(data.data(), 10, sent);
    ASSERT_TRUE(line.Full());
    const Clock::time_point later = sent + 5 * frame;
    EXPECT_EQ(line.NextEvent(later), sent + 20ms);
}
