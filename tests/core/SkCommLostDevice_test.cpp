// A device that goes away under an open port (a virtual device unplugged, the other side of a
// pseudo-terminal closed): reported once, to the application's exception handler and the clients,
// the threads leave the device alone and cost nothing until Close, and writes fail with the
// device's error.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "core/SkPrst.h"
#include "platform/VirtualPorts.h"
#include "support/CommPair.h"
#include "support/CommTest.h"
#include "support/Pty.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLost = "Lost device GONE-A (1167), The device is not connected.";
const std::string kWriteLost = "Write error (1167), The device is not connected.";

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::chrono::milliseconds ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Counts the EV_ERR line events it receives; its handlers may run on both of the port's threads
// at once (SyncThreads false).
class ErrorCountingClient : public TSkCommComponent {
  public:
    ErrorCountingClient() : TSkCommComponent(nullptr) {}
    void LineChanged(std::uint32_t evtMask) override {
        if ((evtMask & skos::EV_ERR) != 0)
            ++errors;
    }
    std::atomic<int> errors{0};
};

struct LostCase {
    const char* name;
    bool sync;
    bool directWrite;
    bool watchEvents;  // an event thread (otherwise only the write thread can notice)
    bool writeQueued;  // bytes wait in the write buffer (the line held by CTS) when it goes
};

class LostDevice : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostDevice, IsReportedOnceAndThePortWaitsQuietlyForClose) {
    const LostCase c = GetParam();
    sktest::ExceptionCapture capture;
    auto cable = std::make_unique<skos::VirtualNullModem>("GONE-A", "GONE-B");
    TestComm comm(nullptr);
    comm.SetDeviceName("GONE-A");
    comm.SetSyncThreads(c.sync);
    comm.SetDirectWrite(c.directWrite);
    if (!c.watchEvents)
        comm.SetMonitorEvents({});
    TSkFlowControl flow;
    flow.SetOutCtsFlow(true);  // nobody holds the other end, so CTS is low: output waits
    comm.SetFlowControl(&flow);
    ErrorCountingClient client;
    client.SetComm(&comm);
    int onError = 0;
    comm.SetOnError([&](skfw::TObject*, std::int32_t) { ++onError; });
    comm.Open();
    if (c.writeQueued) {
        const std::string block = Pattern(2048, 'a');
        ASSERT_EQ(comm.WriteBuf(block.data(), 2048), 2048);
        ASSERT_EQ(comm.WriteBuf(block.data(), 100), 100);
        ASSERT_GT(comm.WriteBufUsed(), 0);
    }
    cable.reset();  // unplugged under the open port

    if (c.watchEvents || c.writeQueued) {
        EXPECT_TRUE(sktest::PumpUntil([&] { return !capture.Messages().empty(); }))
            << "the loss is reported without a call of the application";
    } else {
        // Nothing of the port runs: the loss shows in the application's own calls.
        EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.ReadBufUsed(); }),
                  "Error retrieving statistics (1167), The device is not connected.");
    }
    const std::chrono::milliseconds cpuBefore = ProcessCpu();
    sktest::PumpFor(500ms);
    EXPECT_LT(ProcessCpu() - cpuBefore, 250ms) << "no thread spins on the lost device";
    if (c.watchEvents || c.writeQueued) {
        EXPECT_EQ(capture.Messages(), std::vector<std::string>{kLost});
        EXPECT_EQ(capture.Senders(), std::vector<skfw::TObject*>{&comm});
        EXPECT_EQ(client.errors.load(), 1) << "the clients hear of it once (EV_ERR)";
        EXPECT_EQ(comm.LostDeviceError(), 1167u);
    }
    EXPECT_EQ(onError, 0) << "the device's error is no line error";
    EXPECT_TRUE(comm.Active()) << "the port stays open until the application closes it";
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.WriteText("x"); }), kWriteLost);
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] {
                  char buf[4];
                  comm.ReadBuf(buf, 4);
              }),
              "Read error (1167), The device is not connected.");

    const auto start = Clock::now();
    comm.Close();
    EXPECT_FALSE(comm.Active());
    EXPECT_LT(Since(start), 3000ms);

    // Plugged in again, the port opens and works as before.
    cable = std::make_unique<skos::VirtualNullModem>("GONE-A", "GONE-B");
    const TSkFlowControl none;
    comm.SetFlowControl(&none);
    comm.Open();
    EXPECT_EQ(comm.LostDeviceError(), 0u);
    EXPECT_TRUE(comm.WriteText("again"));
    comm.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LostDevice,
    ::testing::Values(LostCase{"WriteQueued", true, false, true, true},
                      LostCase{"WriteQueuedHandlersOnThreads", false, false, true, true},
                      LostCase{"IdleWatchingEvents", true, false, true, false},
                      LostCase{"WriteThreadAlone", true, false, false, true},
                      LostCase{"WriteThreadAloneHandlersOnThreads", false, false, false, true},
                      LostCase{"DirectWriteWatchingEvents", false, true, true, false},
                      LostCase{"NothingRunning", true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer waiting for room when the device goes fails at once with the device's error, not
// after its timeout.
TEST(LostDeviceWriter, WaitingForRoomFailsAtOnce) {
    sktest::ExceptionCapture capture;
    auto cable = std::make_unique<skos::VirtualNullModem>("GONE-A", "GONE-B");
    TSkComm comm(nullptr);
    comm.SetDeviceName("GONE-A");
    comm.SetSyncThreads(false);
    TSkFlowControl flow;
    flow.SetOutCtsFlow(true);
    comm.SetFlowControl(&flow);
    comm.Buffers()->SetWriteTimeout(20000);
    comm.Open();
    const std::string block = Pattern(2048, 'a');
    ASSERT_EQ(comm.WriteBuf(block.data(), 2048), 2048);  // the device's queue
    ASSERT_EQ(comm.WriteBuf(block.data(), 2048), 2048);  // the write buffer
    auto writer = std::async(std::launch::async, [&] {
        return sktest::ErrorOf<ESkCommError>([&] { comm.WriteBuf(block.data(), 100); });
    });
    EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout) << "it waits for room";
    const auto start = Clock::now();
    cable.reset();
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_LT(Since(start), 5000ms);
    EXPECT_EQ(writer.get(), kWriteLost);
    comm.Close();
}

// The other side of a pseudo-terminal closes: the same single report, naming the device.
TEST(LostDevicePty, HangUpIsReportedOnce) {
    sktest::ExceptionCapture capture;
    auto pty = std::make_unique<sktest::PtyPair>();
    const std::string path = pty->SlavePath();
    TSkComm comm(nullptr);
    comm.SetDeviceName(path);
    comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) { comm.ReadText(); });
    comm.Open();
    ASSERT_TRUE(comm.WriteText("hello"));
    pty.reset();  // the other side hangs up
    EXPECT_TRUE(sktest::PumpUntil([&] { return !capture.Messages().empty(); }));
    sktest::PumpFor(300ms);
    EXPECT_EQ(
        capture.Messages(),
        std::vector<std::string>{"Lost device " + path + " (1167), The device is not connected."});
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.ReadBufUsed(); }),
              "Error retrieving statistics (1167), The device is not connected.");
    const auto start = Clock::now();
    comm.Close();
    EXPECT_FALSE(comm.Active());
    EXPECT_LT(Since(start), 3000ms);
}

}  // namespace
}  // namespace skcomm
