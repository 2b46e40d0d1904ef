// A transfer whose port loses its device (a virtual device unplugged in the middle) ends at once
// with -3, whichever side it is and wherever the port runs its handlers, instead of waiting out
// its timeouts.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/SkComm.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/TempFiles.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs file transfers over one end of a virtual cable, then destroys the cable while the transfer
// is still waiting for its silent peer. MakeTransfer picks the protocol object and its direction;
// the test body attaches it to an open port and pumps events until the end handler stores an exit
// code. The result is judged by that code, the time taken and the exact list of captured exception
// messages.
enum class Kind { XModemReceive, YModemSend, ZModemReceive, ZModemSend };

struct TransferCase {
    const char* name;
    Kind kind;
    bool sync;
};

// Sets only files and direction; the caller must add the port, timeout and end handler before
// Execute.
std::unique_ptr<TSkProtocol> MakeTransfer(Kind kind, const sktest::TempDir& dir) {
    switch (kind) {
        case Kind::XModemReceive: {
            auto x = std::make_unique<TSkXModem>(nullptr);
            x->SetFileName(dir.File("in.bin"));
            x->SetMode(tmDownload);
            return x;
        }
        case Kind::YModemSend: {
            auto y = std::make_unique<TSkYModem>(nullptr);
            y->Files()->Add(dir.File("out.bin"));
            y->SetMode(tmUpload);
            return y;
        }
        // Both ZMODEM kinds leave the switch to share the setup below, where only the mode
        // differs.
        case Kind::ZModemReceive:
        case Kind::ZModemSend:
            break;
    }
    auto z = std::make_unique<TSkZModem>(nullptr);
    z->SetTargetFolder(dir.Path().string() + "/");
    z->Files()->Add(dir.File("out.bin"));
    z->SetMode(kind == Kind::ZModemSend ? tmUpload : tmDownload);
    return z;
}

class TransferOnALostDevice : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferOnALostDevice, EndsAtOnceWithMinus3) {
    const TransferCase c = GetParam();
    sktest::ExceptionCapture capture;
    sktest::TempDir dir("skcomm-lost");
    sktest::WriteFile(dir.Path() / "out.bin", std::string(50000, 'x'));
    // Held by pointer so that the cable can be destroyed while the port is still open.
    auto cable = std::make_unique<skos::VirtualNullModem>("LOST-A", "LOST-B");
    TSkComm comm(nullptr);
    comm.SetDeviceName("LOST-A");
    comm.SetSyncThreads(c.sync);
    // Declared after comm, so it is destroyed first and its port outlives it.
    const std::unique_ptr<TSkProtocol> owned = MakeTransfer(c.kind, dir);
    TSkProtocol& transfer = *owned;
    // Long waits and the default error limit: without the fix the transfer would run for minutes.
    transfer.SetTimeout(60000);
    std::optional<std::int32_t> exitCode;
    transfer.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { exitCode = code; });
    transfer.SetComm(&comm);
    comm.Open();
    transfer.Execute();
    sktest::PumpFor(300ms);  // the transfer waits for the other side, which says nothing
    ASSERT_FALSE(exitCode.has_value());

    const auto start = Clock::now();
    cable.reset();
    // An end after 7 s would satisfy this wait but fail the 5 s check below; both limits are far
    // under the 60 s timeout.
    EXPECT_TRUE(sktest::PumpUntil([&] { return exitCode.has_value(); }, 10s));
    EXPECT_LT(Clock::now() - start, 5s);
    // If the transfer never ended, the fallback 1 differs from -3, so the check fails instead of
    // throwing.
    EXPECT_EQ(exitCode.value_or(1), tcCancelled);
    EXPECT_FALSE(transfer.IsActive());
    // Gives a late or repeated message time to show up, since the list must hold exactly one.
    sktest::PumpFor(100ms);
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Lost device LOST-A (1167), The device is not connected."});
    comm.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Sides, TransferOnALostDevice,
    ::testing::Values(TransferCase{"XModemReceive", Kind::XModemReceive, true},
                      TransferCase{"YModemSend", Kind::YModemSend, true},
                      TransferCase{"ZModemReceive", Kind::ZModemReceive, true},
                      TransferCase{"ZModemSend", Kind::ZModemSend, true},
                      TransferCase{"ZModemReceiveHandlersOnThreads", Kind::ZModemReceive, false},
                      TransferCase{"ZModemSendHandlersOnThreads", Kind::ZModemSend, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skcomm
