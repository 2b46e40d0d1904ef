/*
 * Drives one transfer component against an lrzsz process and judges how it ended. A test attaches
 * the transfer to the open comm component, starts the peer on the master side, and passes both to
 * Run, which pumps the event loop until the end handler stores a code. EndedWell then turns that
 * outcome into a test result, with the recorded errors and the peer's log as the failure text.
 */
#include "support/LrzszTransfer.h"

#include "support/CommTest.h"

namespace sktest {

using namespace std::chrono_literals;

::testing::AssertionResult EndedWell(const LrzszOutcome& o) {
    if (o.code == skcomm::tcSuccess)
        return ::testing::AssertionSuccess();
    const bool cancelled = o.code == skcomm::tcCancelled || o.code == skcomm::tcNoStartup;
    // With the peer finished, -9 passes by itself, but -3 passes only if Run cancelled after the
    // grace time; a -3 from any other cause still fails.
    const bool lostClosingByte = o.peerFinished && (o.code == skcomm::tcTooManyErrors ||
                                                    (o.cancelledAfterPeer && cancelled));
    if (lostClosingByte)
        return ::testing::AssertionSuccess() << "lrzsz lost its closing byte";
    return ::testing::AssertionFailure()
           << "exit code " << (o.code ? std::to_string(*o.code) : std::string("none"))
           << (o.peerFinished ? ", lrzsz finished" : ", lrzsz did not finish") << "\n"
           << o.details;
}

void LrzszTransferTest::SetUp() {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    comm_.SetDeviceName(pty_.SlavePath());
    comm_.Open();
}

void LrzszTransferTest::TearDown() {
    // GoogleTest calls TearDown even when SetUp skipped, so the component may not be open here.
    if (comm_.Active())
        comm_.Close();
}

void LrzszTransferTest::Attach(skcomm::TSkProtocol& transfer) {
    transfer.SetComm(&comm_);
    transfer.SetTimeout(kTimeoutMs);
    transfer.SetMaxErrors(kMaxErrors);
    transfer.SetOnError([this](skfw::TObject*, std::int32_t code, std::int32_t count) {
        errors_.push_back(std::to_string(code) + "#" + std::to_string(count));
    });
}

LrzszOutcome LrzszTransferTest::Run(skcomm::TSkProtocol& transfer, LrzszProcess& peer,
                                    std::chrono::milliseconds limit,
                                    std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    LrzszOutcome o;
    // Set before Execute, so that an end during Execute is caught too.
    transfer.SetOnTransferEnd([&](skfw::TObject*, std::int32_t c) { o.code = c; });
    transfer.Execute();
    const auto deadline = Clock::now() + limit;
    std::optional<Clock::time_point> peerEnded;
    while (!o.code && Clock::now() < deadline) {
        // Short slices let the loop notice the peer's exit, from which the grace time is counted.
        PumpUntil([&] { return o.code.has_value(); }, 50ms);
        if (!peerEnded && peer.WaitForExit(0ms))
            peerEnded = Clock::now();
        if (!o.code && peerEnded && Clock::now() - *peerEnded >= grace) {
            o.cancelledAfterPeer = true;
            break;
        }
    }
    if (!o.code) {
        transfer.Cancel();
        PumpUntil([&] { return o.code.has_value(); }, 10s);
        // The code that Cancel produced is dropped after a missed limit, so EndedWell reports
        // "none" and fails.
        if (!o.cancelledAfterPeer)
            o.code.reset();  // it did not end in time
    }
    // The handler captures this frame: it must not outlive it.
    transfer.SetOnTransferEnd(nullptr);
    o.peerFinished = peer.WaitForExit(0ms) && peer.ExitedCleanly();
    o.details = Errors() + "\n" + peer.Log();
    return o;
}

LrzszProcess LrzszTransferTest::Start(const char* program, const std::vector<std::string>& args,
                                      LrzszLine line) {
    return LrzszProcess(program, args, pty_.MasterFd(), theirs_.Path().string(), line);
}

std::string LrzszTransferTest::Errors() const {
    std::string all = "our errors:";
    for (const std::string& e : errors_)
        all += " " + e;
    return all;
}

}  // namespace sktest
