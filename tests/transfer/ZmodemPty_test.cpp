// ZMODEM from our sender to our receiver over an unthrottled pseudo-terminal link: a long file
// arrives intact in each direction across the link. The rate is printed, not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "core/SkComm.h"
#include "support/CommTest.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "transfer/SkZmodem.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 64 MiB (4 MiB under the sanitizers, which slow every byte by an order of magnitude).
constexpr std::size_t kLongSize = sktest::kSanitizedBuild ? 4u << 20 : 64u << 20;

class ZmodemPty : public ::testing::TestWithParam<bool> {
  protected:
    ZmodemPty() {
        a_.SetDeviceName(link_.PathA());
        b_.SetDeviceName(link_.PathB());
        a_.Open();
        b_.Open();
    }
    void TearDown() override {
        a_.Close();
        b_.Close();
    }

    sktest::PtyLink link_;
    skcomm::TSkComm a_{nullptr};
    skcomm::TSkComm b_{nullptr};
    sktest::TempDir dir_{"skcomm-zmodem-pty"};
};

// The parameter: the file goes from end B to end A instead of from A to B.
TEST_P(ZmodemPty, LongFileArrivesIntact) {
    const bool reverse = GetParam();
    const std::string data = sktest::RandomBytes(kLongSize, reverse ? 71 : 70);
    sktest::WriteFile(dir_.Path() / "long.bin", data);
    fs::create_directory(dir_.Path() / "in");
    skcomm::TSkZModem tx(nullptr), rx(nullptr);
    tx.SetComm(reverse ? &b_ : &a_);
    rx.SetComm(reverse ? &a_ : &b_);
    tx.SetMode(skcomm::tmUpload);
    rx.SetMode(skcomm::tmDownload);
    tx.SetTimeout(5000);
    rx.SetTimeout(5000);
    tx.Files()->Add(dir_.File("long.bin"));
    rx.SetTargetFolder(dir_.File("in"));
    std::optional<std::int32_t> txCode, rxCode;
    tx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { txCode = code; });
    // Timed from the start to the receiver's end: the file is complete by then.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> took{};
    rx.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) {
        rxCode = code;
        took = std::chrono::steady_clock::now() - start;
    });
    rx.Execute();
    tx.Execute();
    sktest::PumpUntil([&] { return txCode && rxCode; }, 120s);
    tx.Cancel();
    rx.Cancel();
    sktest::PumpUntil([&] { return !tx.IsActive() && !rx.IsActive(); }, 10s);
    EXPECT_EQ(txCode, skcomm::tcSuccess);
    EXPECT_EQ(rxCode, skcomm::tcSuccess);
    ASSERT_EQ(rx.Files()->Count(), 1);
    EXPECT_EQ(rx.Files()->Strings(0), dir_.File("in/long.bin"));
    const std::string got = sktest::ReadFile(dir_.Path() / "in" / "long.bin");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the file arrived changed";
    std::printf("ZMODEM %s over a pseudo-terminal link: %zu MiB in %.2f s, %.1f MB/s\n",
                reverse ? "B to A" : "A to B", kLongSize >> 20, took.count(),
                static_cast<double>(kLongSize) / took.count() / 1e6);
    tx.SetOnTransferEnd(nullptr);
    rx.SetOnTransferEnd(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Directions, ZmodemPty, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BToA") : std::string("AToB");
                         });

}  // namespace
