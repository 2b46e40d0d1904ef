// ZMODEM through a remote port: our component on rfc2217:// or socket:// to ser2net, lrzsz (sz,
// rz) on the pseudo-terminal ser2net serves; every file compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/CommTest.h"
#include "support/LrzszTransfer.h"
#include "support/Ser2net.h"
#include "support/TempFiles.h"
#include "transfer/SkZmodem.h"

namespace {

using namespace std::chrono_literals;

// sz may lose its closing "OO" when it exits; our receiver waits 10 s for it (see
// ZmodemLrzsz_test.cpp).
constexpr std::chrono::milliseconds kAfterSz = 13s;

struct RemoteCase {
    const char* name;
    bool rfc2217;  // else the raw accepter
};

// GoogleTest puts this text at the end of the test's name
// (Ports/ZmodemSer2net.OurSenderToRz/Rfc2217), so each case needs a unique name without spaces or
// punctuation.
std::string CaseName(const ::testing::TestParamInfo<RemoteCase>& info) {
    return info.param.name;
}

class ZmodemSer2net : public sktest::LrzszTransferTest,
                      public ::testing::WithParamInterface<RemoteCase> {
  protected:
    void SetUp() override {
        SKTEST_SKIP_WITHOUT_LRZSZ();
        SKTEST_SKIP_WITHOUT_SER2NET();
        // ser2net serves the slave side of the pseudo-terminal and must exist before it can be
        // asked for a port name; the component then opens that network name, never the terminal
        // itself.
        server_ = std::make_unique<sktest::Ser2net>(pty_.SlavePath());
        comm_.SetDeviceName(GetParam().rfc2217 ? server_->Rfc2217Name() : server_->SocketName());
        comm_.Open();
    }

    void Prepare(skcomm::TSkZModem& z, skcomm::TSkTransferMode mode) {
        Attach(z);
        z.SetMode(mode);
        // Only a receiver needs a folder; a sender gets full paths through Files().
        if (mode == skcomm::tmDownload)
            z.SetTargetFolder(ours_.Path().string());
    }

    static void ExpectArrived(const std::string& path, const std::string& data,
                              const std::string& log) {
        // The other side may still be writing when our transfer ends. The result of the wait is
        // not used: a file that stays short is reported by the checks below.
        sktest::WaitUntil([&] { return sktest::ReadFile(path).size() == data.size(); }, 2s);
        const std::string got = sktest::ReadFile(path);
        EXPECT_EQ(got.size(), data.size()) << log;
        // Compared as a bool so that a mismatch does not print the whole binary content.
        EXPECT_TRUE(got == data) << path << " arrived changed";
    }

    // Stays null until SetUp has passed the skip checks. As a member of the derived class it is
    // destroyed before the inherited pty_ and comm_.
    std::unique_ptr<sktest::Ser2net> server_;
};

TEST_P(ZmodemSer2net, OurSenderToRz) {
    // Sanitized builds run slower, so they send 98304 bytes instead of 524288.
    const std::string data =
        sktest::RandomBytes(sktest::kSanitizedBuild ? 96 * 1024 : 512 * 1024, 60);
    sktest::WriteFile(ours_.Path() / "remote.bin", data);
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmUpload);
    z.Files()->Add(ours_.File("remote.bin"));
    sktest::LrzszProcess rz = Start("rz", {});
    const sktest::LrzszOutcome o = Run(z, rz);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details << "\n" << server_->Log();
    ExpectArrived(theirs_.File("remote.bin"), data, rz.Log());
}

TEST_P(ZmodemSer2net, SzToOurReceiver) {
    const std::string data =
        sktest::RandomBytes(sktest::kSanitizedBuild ? 96 * 1024 : 512 * 1024, 61);
    sktest::WriteFile(theirs_.Path() / "from-sz.bin", data);
    skcomm::TSkZModem z(nullptr);
    Prepare(z, skcomm::tmDownload);
    sktest::LrzszProcess sz = Start("sz", {"from-sz.bin"});
    // The 13 s allowed after sz exits must stay longer than the receiver's own 10 s wait for "OO",
    // or a transfer that is about to end by itself would be cut off.
    const sktest::LrzszOutcome o = Run(z, sz, 60s, kAfterSz);
    EXPECT_TRUE(sktest::EndedWell(o)) << server_->Log();
    ExpectArrived(ours_.File("from-sz.bin"), data, sz.Log());
}

// Both tests run once for each port kind, four runs in all.
INSTANTIATE_TEST_SUITE_P(Ports, ZmodemSer2net,
                         ::testing::Values(RemoteCase{"Rfc2217", true},
                                           RemoteCase{"RawSocket", false}),
                         CaseName);

}  // namespace
