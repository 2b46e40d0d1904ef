// File times and modes between our ZMODEM and YMODEM components and lrzsz, both ways: the file
// arrives with its modification time to the second and its permission bits. lrzsz's receivers
// apply the mode as they get it (set-user-ID included, the umask ignored), so our senders leave
// out set-user-ID, set-group-ID and sticky; our receivers apply the bits within the umask.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/LrzszTransfer.h"
#include "support/TempFiles.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace {

using namespace std::chrono_literals;

constexpr long long kTime = 1420122617;  // 2015-01-01 14:30:17 UTC

struct StampCase {
    const char* name;
    bool zmodem;
    bool weSend;
    unsigned umask;     // ours, when we receive
    unsigned expected;  // the mode the received file has
};

std::string StampName(const ::testing::TestParamInfo<StampCase>& info) {
    return info.param.name;
}

class FileStampLrzsz : public sktest::LrzszTransferTest,
                       public ::testing::WithParamInterface<StampCase> {};

TEST_P(FileStampLrzsz, TheFileArrivesWithItsTimeAndMode) {
    const StampCase& c = GetParam();
    const sktest::ScopedUmask umask(c.umask);
    const auto& from = c.weSend ? ours_ : theirs_;
    const auto& to = c.weSend ? theirs_ : ours_;
    sktest::WriteFile(from.Path() / "tool.sh", "#!/bin/sh\necho stamped\n");
    sktest::SetTimeAndMode(from.Path() / "tool.sh", {kTime, 04755});

    std::unique_ptr<skcomm::TSkProtocol> transfer;
    skfw::TStrings* files = nullptr;
    if (c.zmodem) {
        auto z = std::make_unique<skcomm::TSkZModem>(nullptr);
        files = z->Files();
        z->SetTargetFolder(ours_.Path().string());
        transfer = std::move(z);
    } else {
        auto y = std::make_unique<skcomm::TSkYModem>(nullptr);
        files = y->Files();
        y->SetTargetFolder(ours_.Path().string());
        transfer = std::move(y);
    }
    Attach(*transfer);
    transfer->SetMode(c.weSend ? skcomm::tmUpload : skcomm::tmDownload);
    if (c.weSend)
        files->Add(ours_.File("tool.sh"));
    const char* program = c.zmodem ? (c.weSend ? "rz" : "sz") : (c.weSend ? "rb" : "sb");
    const std::vector<std::string> args =
        c.weSend ? std::vector<std::string>{} : std::vector<std::string>{"tool.sh"};
    sktest::LrzszProcess peer = Start(program, args, sktest::LrzszLine::Socket);
    const sktest::LrzszOutcome o = Run(*transfer, peer, 60s, 4 * kGrace);
    EXPECT_TRUE(sktest::EndedWell(o));

    const auto arrived = to.Path() / "tool.sh";
    const sktest::FileTimeAndMode expected{kTime, c.expected};
    // lrzsz sets them as it closes the file, which may be after its last answer.
    sktest::WaitUntil([&] { return sktest::TimeAndMode(arrived) == expected; }, 3s);
    EXPECT_EQ(sktest::ReadFile(arrived), "#!/bin/sh\necho stamped\n") << peer.Log();
    EXPECT_EQ(sktest::TimeAndMode(arrived), expected) << peer.Log();
}

INSTANTIATE_TEST_SUITE_P(Peers, FileStampLrzsz,
                         ::testing::Values(StampCase{"SzToOurZmodem", true, false, 027, 0750},
                                           StampCase{"OurZmodemToRz", true, true, 022, 0755},
                                           StampCase{"SbToOurYmodem", false, false, 077, 0700},
                                           StampCase{"OurYmodemToRb", false, true, 022, 0755}),
                         StampName);

}  // namespace
