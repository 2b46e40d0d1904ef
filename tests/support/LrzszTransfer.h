// Our transfer components against an lrzsz program over a pseudo-terminal pair: a comm component
// on the slave side of the pair, lrzsz (through its own line) on the master side, each with a
// folder of its own, and a run loop that tells how the transfer ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "support/Lrzsz.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "transfer/SkProtocol.h"

namespace sktest {

// How a transfer against lrzsz ended.
struct LrzszOutcome {
    std::optional<std::int32_t> code;  // our exit code; nothing when it did not end in time
    bool peerFinished = false;         // lrzsz ended by itself with status 0
    bool cancelledAfterPeer = false;   // we were still waiting the grace time after lrzsz ended
    std::string details;               // our errors and lrzsz's log
};

// Our side completed; or lrzsz completed its side and ours was left waiting for lrzsz's last
// byte, which lrzsz lost when it exited: our side then reports the error limit (-9), or the
// test cancelled it (-3, or -10 while a YMODEM receiver calls for the next header block). The
// files are checked separately in every case.
::testing::AssertionResult EndedWell(const LrzszOutcome& o);

class LrzszTransferTest : public ::testing::Test {
  protected:
    // lrzsz's receivers answer within a second; their input flush after an answer can stall a
    // block for about 5 s, which costs a few timeouts of this length.
    static constexpr std::int32_t kTimeoutMs = 2500;
    static constexpr std::int32_t kMaxErrors = 10;
    // How long our side may still wait after lrzsz has finished, for a closing byte that lrzsz
    // may have lost on its way out.
    static constexpr std::chrono::milliseconds kGrace{3000};

    // Skips without lrzsz; opens the comm component.
    void SetUp() override;
    void TearDown() override;

    // Puts the transfer on the comm component with the short waits above, its errors recorded.
    void Attach(skcomm::TSkProtocol& transfer);

    // Runs the transfer on this thread's loop until it ends, or until it has waited `grace`
    // after lrzsz finished (it is then cancelled), or `limit` has passed.
    LrzszOutcome Run(skcomm::TSkProtocol& transfer, LrzszProcess& peer,
                     std::chrono::milliseconds limit = std::chrono::seconds(60),
                     std::chrono::milliseconds grace = kGrace);

    // Starts lrzsz in its folder, theirs_; our files live in ours_.
    LrzszProcess Start(const char* program, const std::vector<std::string>& args,
                       LrzszLine line = LrzszLine::Terminal);

    // The errors our side counted, for failure messages.
    std::string Errors() const;

    PtyPair pty_;
    skcomm::TSkComm comm_{nullptr};
    TempDir ours_{"skcomm-lrzsz-ours"};
    TempDir theirs_{"skcomm-lrzsz-theirs"};
    std::vector<std::string> errors_;
};

}  // namespace sktest
