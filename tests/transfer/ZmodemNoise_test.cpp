// ZMODEM from our sender to our receiver on two virtual ports whose line model inverts bits at a
// given rate, in both directions (unpaced, so a run takes a moment). Whatever the noise does, a
// transfer never reports success for a file that is not the one sent: it ends byte-identical with
// exit 0, or with a non-zero exit (the error limit). With no error limit it always completes
// intact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"
#include "transfer/SkZmodem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kFileSize = 48 * 1024;
// A lost header costs one wait of this length.
constexpr std::int32_t kTimeoutMs = 500;
// Longer than any run with no error limit takes; a run still going then has hung.
constexpr auto kLimit = 90s;

struct NoisyOutcome {
    std::optional<std::int32_t> sent;      // our sender's exit code
    std::optional<std::int32_t> received;  // our receiver's exit code
    bool intact = false;                   // the received file is the one sent
    std::uint64_t bitsInverted = 0;
    bool hung = false;                 // neither side ended by itself in time
    std::vector<std::int32_t> errors;  // the error codes the receiver counted
    std::string Describe() const {
        std::string s = "sender " + (sent ? std::to_string(*sent) : std::string("running")) +
                        ", receiver " +
                        (received ? std::to_string(*received) : std::string("running")) + ", " +
                        std::to_string(bitsInverted) + " bits inverted, receiver errors:";
        std::map<std::int32_t, int> counts;
        for (const std::int32_t e : errors)
            ++counts[e];
        for (const auto& [code, count] : counts)
            s += " " + std::to_string(count) + " x " + std::to_string(code);
        return s;
    }
};

// One file from our sender to our receiver over a fresh noisy line.
NoisyOutcome SendOverNoise(double bitErrorRate, unsigned seed, std::int32_t maxErrors) {
    skos::VirtualWireOptions line;
    line.bitErrorRate = bitErrorRate;
    line.seed = seed;
    skos::VirtualNullModem cable("ZNOISE-A", "ZNOISE-B", line);
    skcomm::TSkComm a(nullptr), b(nullptr);
    a.SetDeviceName("ZNOISE-A");
    b.SetDeviceName("ZNOISE-B");
    a.Open();
    b.Open();
    sktest::TempDir dir("skcomm-zmodem-noise");
    const std::string data = sktest::RandomBytes(kFileSize, seed);
    sktest::WriteFile(dir.Path() / "noisy.bin", data);
    fs::create_directory(dir.Path() / "in");

    NoisyOutcome o;
    skcomm::TSkZModem tx(nullptr), rx(nullptr);
    tx.SetComm(&a);
    rx.SetComm(&b);
    tx.SetMode(skcomm::tmUpload);
    rx.SetMode(skcomm::tmDownload);
    for (skcomm::TSkZModem* z : {&tx, &rx}) {
        z->SetTimeout(kTimeoutMs);
        z->SetMaxErrors(maxErrors);
    }
    tx.Files()->Add(dir.File("noisy.bin"));
    rx.SetTargetFolder(dir.File("in"));
    tx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { o.sent = code; });
    rx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { o.received = code; });
    rx.SetOnError(
        [&](skfw::TObject*, std::int32_t code, std::int32_t) { o.errors.push_back(code); });
    rx.Execute();
    tx.Execute();
    // Once one side has failed, the other can only fail too: it is cancelled then.
    const auto failed = [](const std::optional<std::int32_t>& code) {
        return code && *code != skcomm::tcSuccess;
    };
    sktest::PumpUntil(
        [&] { return (o.sent && o.received) || failed(o.sent) || failed(o.received); }, kLimit);
    o.hung = !o.sent && !o.received;
    tx.Cancel();
    rx.Cancel();
    sktest::PumpUntil([&] { return !tx.IsActive() && !rx.IsActive(); }, 10s);
    o.intact = sktest::ReadFile(dir.Path() / "in" / "noisy.bin") == data;
    o.bitsInverted = cable.A().SentCounters().bitsFlipped + cable.B().SentCounters().bitsFlipped;
    tx.SetOnTransferEnd(nullptr);
    rx.SetOnTransferEnd(nullptr);
    rx.SetOnError(nullptr);
    a.Close();
    b.Close();
    return o;
}

struct NoiseCase {
    const char* name;
    double bitErrorRate;
    std::int32_t maxErrors;  // 0: no limit
};

std::string NoiseName(const ::testing::TestParamInfo<NoiseCase>& info) {
    return info.param.name;
}

class ZmodemNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(ZmodemNoise, NeverACorruptedFileWithSuccess) {
    const NoiseCase& c = GetParam();
    int completed = 0;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const NoisyOutcome o = SendOverNoise(c.bitErrorRate, seed, c.maxErrors);
        std::printf("seed %u: %s\n", seed, o.Describe().c_str());
        ASSERT_FALSE(o.hung) << "the transfer hung: " << o.Describe();
        ASSERT_TRUE(o.sent && o.received) << o.Describe();
        EXPECT_GT(o.bitsInverted, 0u) << "the line inverted no bit";
        if (*o.received == skcomm::tcSuccess || *o.sent == skcomm::tcSuccess) {
            EXPECT_TRUE(o.intact) << "success reported for a changed file: " << o.Describe();
        }
        if (*o.received == skcomm::tcSuccess)
            ++completed;
        if (c.maxErrors == 0) {
            EXPECT_EQ(*o.received, skcomm::tcSuccess) << o.Describe();
            EXPECT_EQ(*o.sent, skcomm::tcSuccess) << o.Describe();
        } else if (*o.received != skcomm::tcSuccess && *o.sent != skcomm::tcSuccess) {
            // The side that failed first reached the error limit; the other was cancelled.
            EXPECT_TRUE(*o.received == skcomm::tcTooManyErrors ||
                        *o.sent == skcomm::tcTooManyErrors)
                << o.Describe();
        }
    }
    std::printf("bit error rate %g, error limit %d: %d of 3 completed\n", c.bitErrorRate,
                c.maxErrors, completed);
}

INSTANTIATE_TEST_SUITE_P(Rates, ZmodemNoise,
                         ::testing::Values(NoiseCase{"Rate1e5", 1e-5, 10},
                                           NoiseCase{"Rate1e4", 1e-4, 10},
                                           NoiseCase{"Rate1e4Unlimited", 1e-4, 0}),
                         NoiseName);

}  // namespace
