// The comm component's background threads: the write thread's buffer rules, transmit-empty,
// purges, the wait thread, the hand-off with and without the main thread, closing from a
// handler, and repeated open and close under traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/SkComm.h"
#include "support/CommPair.h"
#include "support/CommTest.h"
#include "support/Pty.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOutputFull = "Output buffer is full. Please check comm status.";

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(SkCommBufferTest, LinearBufferKeepsOrderAcrossRemove) {
    TSkCommBuffer b(8);
    b.Write("abcdef", 6);
    EXPECT_EQ(b.Size(), 6);
    char out[8] = {};
    b.Peek(out, 2);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(b.Size(), 6) << "Peek removes nothing";
    b.Read(out, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(std::string(b.DataPtr(), 3), "def") << "the rest moved to the front";
    b.Write("ghijk", 5);
    EXPECT_EQ(std::string(b.DataPtr(), static_cast<std::size_t>(b.Size())), "defghijk");
    b.Remove(8);
    EXPECT_EQ(b.Size(), 0);
    b.Write("xy", 2);
    b.Clear();
    EXPECT_EQ(b.Size(), 0);
}

// With SyncThreads false the handlers run on the event thread, and they may ask the port about its
// queues and lines, which takes the port's global lock. Close must not hold that lock while it
// waits for the event thread to end, or a handler that asks while Close waits never returns.
TEST_F(CommPairTest, CloseWhileAHandlerOnTheEventThreadAsksThePort) {
    peer.Open();
    comm.SetSyncThreads(false);
    comm.SetMonitorEvents({ceRxChar});
    std::atomic<bool> inHandler{false};
    std::atomic<bool> asked{false};
    comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
        if (inHandler.exchange(true))
            return;
        std::this_thread::sleep_for(300ms);  // Close begins meanwhile
        comm.ReadBufUsed();
        asked = true;
    });
    comm.Open();
    ASSERT_TRUE(peer.WriteText("abc"));
    ASSERT_TRUE(sktest::WaitUntil([&] { return inHandler.load(); }));
    // A close that never returns cannot be failed from this thread: the watchdog ends the test.
    std::promise<void> closed;
    std::thread watchdog([done = closed.get_future()]() mutable {
        if (done.wait_for(60s) != std::future_status::ready) {
            std::fprintf(stderr, "Close did not return while a handler asked the port\n");
            std::_Exit(1);
        }
    });
    comm.Close();
    closed.set_value();
    watchdog.join();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(comm.Active());
}

// With the main thread not running its work, the write thread stays in the hand-off of its
// transmit-empty event, so whatever is queued afterwards stays queued until the test pumps.
class WriteThreadTest : public CommPairTest {
  protected:
    void OpenAndHoldWriter() {
        comm.Open();
        peer.Open();
        ASSERT_TRUE(comm.WriteChar('x'));
        ASSERT_TRUE(sktest::WaitUntil([&] { return comm.WriteBufUsed() == 0; }));
        ASSERT_EQ(PeerReceives(1), "x");
    }
};

TEST_F(WriteThreadTest, RoomAndTimeoutRules) {
    OpenAndHoldWriter();
    struct Step {
        std::int32_t count;
        bool fits;
        std::int32_t queuedAfter;
    };
    // WriteSize 2048: a block fits when the queued bytes plus the block are at most 2048.
    const std::vector<Step> steps = {
        {2049, false, 0}, {1048, true, 1048}, {1001, false, 1048}, {1000, true, 2048}};
    std::string expected;
    char first = 'A';
    for (const Step& s : steps) {
        const std::string block = Pattern(static_cast<std::size_t>(s.count), first++);
        comm.Buffers()->SetWriteTimeout(s.fits ? 5000 : 300);
        const auto start = Clock::now();
        std::int32_t accepted = -1;
        // From another thread: a writer waiting for room on the main thread would run the held
        // hand-off and so set the write thread free.
        const std::string error = std::async(std::launch::async, [&] {
                                      return sktest::ErrorOf<ESkCommError>(
                                          [&] { accepted = comm.WriteBuf(block.data(), s.count); });
                                  }).get();
        if (s.fits) {
            EXPECT_EQ(error, "") << s.count;
            EXPECT_EQ(accepted, s.count);
            EXPECT_LT(Since(start), 2500ms) << "a block that fits does not wait for room";
            expected += block;
        } else {
            EXPECT_EQ(error, kOutputFull) << s.count;
            EXPECT_GE(Since(start), 300ms) << "waits WriteTimeout for room";
        }
        EXPECT_EQ(comm.WriteBufUsed(), s.queuedAfter) << s.count;
    }
    EXPECT_EQ(comm.WriteBufFree(), 0);
    sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; });
    EXPECT_EQ(PeerReceives(expected.size()), expected);
}

TEST_F(WriteThreadTest, MainThreadWaitingForRoomRunsTheHeldHandOff) {
    // The write thread is held in its transmit-empty hand-off; a full buffer written on the
    // main thread then needs that hand-off to run before the thread can make room.
    OpenAndHoldWriter();
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) { ++txEmpty; });
    comm.Buffers()->SetWriteTimeout(2000);
    std::string expected;
    for (char c : {'a', 'b', 'c'}) {
        const std::string block = Pattern(2048, c);
        const auto start = Clock::now();
        EXPECT_EQ(comm.WriteBuf(block.data(), 2048), 2048) << c;
        EXPECT_LT(Since(start), 1500ms) << "room came without waiting out the timeout";
        expected += block;
    }
    sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; });
    EXPECT_EQ(PeerReceives(expected.size()), expected);
    EXPECT_GE(txEmpty, 1);
    // The last drain's hand-off is usually still held here, and closing runs it: the port is
    // closed before the local its handler counts into goes.
    comm.Close();
}

TEST_F(WriteThreadTest, HandlerClosingThePortWhileTheMainThreadWaitsForRoom) {
    OpenAndHoldWriter();
    comm.SetOnTxEmpty([&](skfw::TObject*) { comm.Close(); });
    comm.Buffers()->SetWriteTimeout(2000);
    const std::string block = Pattern(2048, 'z');
    ASSERT_EQ(comm.WriteBuf(block.data(), 2048), 2048);  // fits: the buffer was empty
    std::int32_t second = -1;
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { second = comm.WriteBuf(block.data(), 2048); }),
              "");
    EXPECT_EQ(second, 0) << "the port was closed while the write waited";
    EXPECT_FALSE(comm.Active());
    EXPECT_EQ(comm.WriteThread(), nullptr);
}

TEST_F(WriteThreadTest, WriteWaitsUntilTheThreadMakesRoom) {
    OpenAndHoldWriter();
    const std::string first = Pattern(500, 'a');
    ASSERT_EQ(comm.WriteBuf(first.data(), 500), 500);
    EXPECT_EQ(comm.WriteBufFree(), 1548);
    const std::string second = Pattern(1000, 'b');
    ASSERT_EQ(comm.WriteBuf(second.data(), 1000), 1000);

    comm.Buffers()->SetWriteTimeout(5000);
    const std::string third = Pattern(1000, 'c');
    auto pending =
        std::async(std::launch::async, [&] { return comm.WriteBuf(third.data(), 1000); });
    EXPECT_EQ(pending.wait_for(150ms), std::future_status::timeout)
        << "1500 + 1000 bytes do not fit into 2048";
    EXPECT_TRUE(
        sktest::PumpUntil([&] { return pending.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(pending.get(), 1000);
    sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; });
    EXPECT_EQ(PeerReceives(2500), first + second + third);
}

TEST_F(CommPairTest, WriteTheDeviceTakesOnlyInPartIsFinishedInOrder) {
    // The peer reads nothing and its input queue is small, so the first block fills the device's
    // output queue. The second, written once the first has drained from the write buffer, is
    // taken by the device only in part; the write thread sends the rest after it, in order.
    peer.Buffers()->SetReadSize(512);
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) { ++txEmpty; });
    comm.Open();
    peer.Open();
    const std::string first = Pattern(2048, 'a');
    const std::string second = Pattern(2048, 'q');
    ASSERT_EQ(comm.WriteBuf(first.data(), 2048), 2048);
    ASSERT_TRUE(sktest::PumpUntil([&] { return txEmpty == 1 && comm.WriteBufUsed() == 0; }));
    sktest::PumpFor(50ms);
    ASSERT_EQ(comm.WriteBuf(second.data(), 2048), 2048);
    EXPECT_EQ(PeerReceives(4096), first + second);
    EXPECT_TRUE(sktest::PumpUntil([&] { return txEmpty == 2 && comm.WriteBufUsed() == 0; }));
}

TEST_F(CommPairTest, CloseDiscardsWhatIsStillQueued) {
    // The peer's small input queue holds the write back: the device write stays pending.
    peer.Buffers()->SetReadSize(64);
    comm.Open();
    peer.Open();
    const std::string block = Pattern(1000, 'a');
    ASSERT_EQ(comm.WriteBuf(block.data(), 1000), 1000);
    ASSERT_TRUE(sktest::WaitUntil([&] { return peer.ReadBufUsed() == 64; }));
    comm.Close();
    EXPECT_EQ(comm.WriteThread(), nullptr);
    std::this_thread::sleep_for(100ms);
    const std::string got = peer.ReadText();
    EXPECT_LT(got.size(), block.size()) << "the rest is not written after Close";
    EXPECT_EQ(got, block.substr(0, got.size()));
}

TEST_F(CommPairTest, TransmitEmptyOncePerDrainWhateverTheMask) {
    struct Case {
        TSkCommEvents events;
        bool eventThread;
    };
    // The write thread reports transmit-empty itself; EV_TXEMPTY is never in the device mask.
    const std::vector<Case> cases = {{{ceRxChar}, true}, {{}, false}, {{ceTxEmpty}, false}};
    peer.Open();
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) {
        EXPECT_TRUE(skfw::Application().IsMainThread());
        ++txEmpty;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events.ToBits());
        txEmpty = 0;
        log.clear();
        comm.SetMonitorEvents(c.events);
        comm.Open();
        EXPECT_EQ(comm.EventThread() != nullptr, c.eventThread);
        ASSERT_NE(comm.WriteThread(), nullptr);
        ASSERT_TRUE(comm.WriteText("hello"));
        EXPECT_TRUE(sktest::PumpUntil([&] { return txEmpty == 1; }));
        sktest::PumpFor(100ms);
        EXPECT_EQ(txEmpty, 1);
        EXPECT_EQ(log, std::vector<std::string>{"c:line:4"});
        EXPECT_EQ(PeerReceives(5), "hello");
        comm.Close();
    }
}

TEST_F(CommPairTest, ThreadsGetTheirPrioritiesAlsoWhileRunning) {
    using skfw::TThreadPriority;
    comm.SetEventPriority(TThreadPriority::tpLower);
    comm.Open();
    EXPECT_EQ(comm.EventThread()->Priority(), TThreadPriority::tpLower);
    EXPECT_EQ(comm.WriteThread()->Priority(), TThreadPriority::tpHighest);
    comm.SetEventPriority(TThreadPriority::tpHigher);
    comm.SetWritePriority(TThreadPriority::tpNormal);
    EXPECT_EQ(comm.EventThread()->Priority(), TThreadPriority::tpHigher);
    EXPECT_EQ(comm.WriteThread()->Priority(), TThreadPriority::tpNormal);
}

TEST_F(CommPairTest, ExceptionInOnTxEmptyReachesTheApplicationAndWritingGoesOn) {
    sktest::ExceptionCapture capture;
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) {
        if (++txEmpty == 1)
            throw std::runtime_error("handler failed");
    });
    comm.Open();
    peer.Open();
    ASSERT_TRUE(comm.WriteText("one"));
    ASSERT_TRUE(sktest::PumpUntil([&] { return txEmpty == 1; }));
    ASSERT_EQ(capture.Messages(), std::vector<std::string>{"handler failed"});
    EXPECT_EQ(capture.Senders()[0], comm.WriteThread()) << "the thread object is the sender";
    ASSERT_TRUE(comm.WriteText("two"));
    EXPECT_TRUE(sktest::PumpUntil([&] { return txEmpty == 2; }));
    EXPECT_EQ(PeerReceives(6), "onetwo");
    comm.Close();  // before the locals its handlers refer to go
}

TEST_F(CommPairTest, HandlersRunOnTheMainThreadOrOnTheReportingThread) {
    peer.Open();
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync);
        std::atomic<bool> rxOnMain{false}, txOnMain{false};
        std::atomic<int> rx{0}, tx{0};
        std::thread::id rxThread, txThread;
        comm.SetSyncThreads(sync);
        comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
            comm.ReadText();
            rxOnMain = skfw::Application().IsMainThread();
            rxThread = std::this_thread::get_id();
            ++rx;
        });
        comm.SetOnTxEmpty([&](skfw::TObject*) {
            txOnMain = skfw::Application().IsMainThread();
            txThread = std::this_thread::get_id();
            ++tx;
        });
        comm.Open();
        ASSERT_TRUE(peer.WriteText("in"));
        ASSERT_TRUE(comm.WriteText("out"));
        ASSERT_TRUE(sktest::PumpUntil([&] { return rx > 0 && tx > 0; }));
        comm.Close();
        EXPECT_EQ(rxOnMain, sync);
        EXPECT_EQ(txOnMain, sync);
        if (!sync) {
            EXPECT_NE(rxThread, txThread) << "event thread and write thread";
        }
    }
}

TEST_F(CommPairTest, PurgesOfInputAndOutput) {
    struct Case {
        const char* name;
        void (TSkCustomComm::*purge)();
        bool clearsInput;
        bool clearsOutput;
    };
    const std::vector<Case> cases = {
        {"PurgeRead", &TSkCustomComm::PurgeRead, true, false},
        {"PurgeWrite", &TSkCustomComm::PurgeWrite, false, true},
        {"PurgeReadWrite", &TSkCustomComm::PurgeReadWrite, true, true},
    };
    peer.Open();
    comm.SetSyncThreads(false);
    comm.SetMonitorEvents({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> hold{true};
        sktest::Gate gate;
        comm.SetOnTxEmpty([&](skfw::TObject*) {
            if (hold)
                gate.Pass();
        });
        comm.Open();
        ASSERT_TRUE(comm.WriteChar('x'));
        ASSERT_TRUE(sktest::WaitUntil([&] { return gate.Entered(); }));
        ASSERT_EQ(PeerReceives(1), "x");
        const std::string block = Pattern(100, 'a');
        ASSERT_EQ(comm.WriteBuf(block.data(), 100), 100);
        ASSERT_TRUE(peer.WriteText("abc"));
        ASSERT_TRUE(sktest::WaitUntil([&] { return comm.ReadBufUsed() == 3; }));

        // A write purge empties the write buffer at once, also while the thread is held in its
        // hand-off; a read purge leaves it alone.
        auto purge = std::async(std::launch::async, [&] { (comm.*c.purge)(); });
        std::this_thread::sleep_for(200ms);
        if (!c.clearsOutput) {
            EXPECT_EQ(purge.wait_for(0ms), std::future_status::ready);
            EXPECT_EQ(comm.WriteBufUsed(), 100);
        }
        hold = false;
        gate.Open();
        purge.get();

        EXPECT_EQ(comm.ReadBufUsed(), c.clearsInput ? 0 : 3);
        if (c.clearsOutput) {
            EXPECT_EQ(comm.WriteBufUsed(), 0);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(peer.ReadText(), "") << "the purged bytes are not written";
        } else {
            EXPECT_EQ(PeerReceives(100), block);
        }
        comm.Close();
        comm.SetOnTxEmpty(nullptr);
    }
}

TEST_F(CommPairTest, WaitCharWaitsForAByteWithoutTakingIt) {
    std::vector<std::string> log;
    RecordingClient client("c", log);
    client.SetComm(&comm);  // a served hand-off would take the byte away
    auto start = Clock::now();
    EXPECT_FALSE(comm.WaitChar(100)) << "closed port";
    EXPECT_GE(Since(start), 100ms);

    comm.Open();
    peer.Open();
    start = Clock::now();
    EXPECT_FALSE(comm.WaitChar(200));
    EXPECT_GE(Since(start), 200ms);

    std::thread sender([&] {
        std::this_thread::sleep_for(50ms);
        peer.WriteChar('z');
    });
    start = Clock::now();
    EXPECT_TRUE(comm.WaitChar(5000));
    EXPECT_LT(Since(start), 2500ms);
    sender.join();
    char ch = 0;
    EXPECT_TRUE(comm.ReadChar(ch));
    EXPECT_EQ(ch, 'z');
    EXPECT_TRUE(log.empty());
}

TEST_F(CommPairTest, CloseFromAHandlerStopsAndReleasesTheThread) {
    struct Case {
        bool sync;
        bool fromRx;  // OnRxChar (event thread) or OnTxEmpty (write thread)
    };
    const std::vector<Case> cases = {{true, true}, {true, false}, {false, true}, {false, false}};
    peer.Open();
    const int baseline = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sync ? "sync " : "direct ") + (c.fromRx ? "rx" : "tx"));
        std::atomic<int> closes{0};
        comm.SetSyncThreads(c.sync);
        comm.SetOnClose([&](skfw::TObject*) { ++closes; });
        comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
            if (c.fromRx)
                comm.Close();
        });
        comm.SetOnTxEmpty([&](skfw::TObject*) {
            if (!c.fromRx)
                comm.Close();
        });
        comm.Open();
        ASSERT_TRUE(c.fromRx ? peer.WriteText("go") : comm.WriteText("go"));
        EXPECT_TRUE(sktest::PumpUntil([&] { return !comm.Active(); }));
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(comm.EventThread(), nullptr);
        EXPECT_EQ(comm.WriteThread(), nullptr);
        EXPECT_TRUE(sktest::PumpUntil([&] { return ThreadCount() == baseline; }))
            << "no thread of the closed port is left running";
        peer.PurgeRead();
    }
    // The port opens again and works.
    comm.SetOnRxChar(nullptr);
    comm.SetOnTxEmpty(nullptr);
    comm.SetOnClose(nullptr);
    comm.Open();
    ASSERT_TRUE(comm.WriteText("again"));
    EXPECT_EQ(PeerReceives(5), "again");
}

TEST_F(CommPairTest, OpenAndCloseRepeatedlyUnderTraffic) {
    sktest::ExceptionCapture capture;
    peer.Open();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> echoed{0};
    std::thread traffic([&] {
        const std::string burst = Pattern(64, 'a');
        while (!stop) {
            try {
                peer.WriteBuf(burst.data(), 64);
            } catch (const ESkCommError&) {
                // The peer's queue may be full while the port is closed.
            }
            echoed += peer.ReadText().size();
            std::this_thread::sleep_for(1ms);
        }
    });
    // Answers every block with at most its first 16 bytes through its dispatcher (a block may
    // be larger than the whole write buffer).
    class Echo : public TSkCommComponent {
      public:
        using TSkCommComponent::TSkCommComponent;
        void DataChanged(PSkData data, std::int32_t count) override {
            Dispatcher()->WriteBuf(data, count < 16 ? count : 16);
        }
    } echo(nullptr);
    echo.SetComm(&comm);
    int txEmpty = 0;
    comm.SetOnTxEmpty([&](skfw::TObject*) { ++txEmpty; });
    for (const bool sync : {true, false, true}) {
        comm.SetSyncThreads(sync);
        const std::size_t before = echoed;
        comm.Open();
        EXPECT_TRUE(sktest::PumpUntil([&] { return echoed > before + 64; }));
        comm.Close();
        EXPECT_FALSE(comm.Active());
    }
    stop = true;
    traffic.join();
    EXPECT_GT(txEmpty, 0);
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
}

TEST(SkCommOpenFailureTest, ThreadsAlreadyStartedAreStoppedAndReleased) {
    class FailsAfterThreads : public TSkComm {
      public:
        using TSkComm::TSkComm;

      protected:
        void CreateThreads() override {
            TSkComm::CreateThreads();
            throw ESkCommError("late failure");
        }
    };
    skos::VirtualNullModem cable("LATE-A", "LATE-B");
    FailsAfterThreads comm(nullptr);
    comm.SetDeviceName("LATE-A");
    const int baseline = ThreadCount();
    EXPECT_EQ(sktest::ErrorOf<ESkCommError>([&] { comm.Open(); }), "late failure");
    EXPECT_FALSE(comm.Active());
    EXPECT_FALSE(cable.A().IsOpen());
    EXPECT_TRUE(sktest::WaitUntil([&] { return ThreadCount() == baseline; }));
}

}  // namespace
}  // namespace skcomm
