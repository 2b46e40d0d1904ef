// Writing from several threads at once, writers waiting for room in the write buffer, and purges
// of the output from wherever they are called.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/SkComm.h"
#include "core/SkPrst.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Voluntary context switches of the calling thread so far: a thread that polls with short
// sleeps makes one per pause, a thread that sleeps until it is woken makes one per wake-up.
long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// A block of kBlockSize bytes that says which writer wrote it and when: "wWsssss" and a filler
// derived from both, so that a block that was cut or overwritten cannot read back as whole.
constexpr std::size_t kBlockSize = 40;

std::string Block(int writer, int seq) {
    std::string b = "w" + std::to_string(writer) + std::to_string(100000 + seq).substr(1);
    for (std::size_t i = b.size(); i < kBlockSize; ++i)
        b += static_cast<char>('a' + (writer * 7 + seq + static_cast<int>(i)) % 26);
    return b;
}

struct WriterMode {
    const char* name;
    bool sync;    // the write thread's hand-offs run on the main thread, which pumps meanwhile
    bool direct;  // DirectWrite: every call writes to the device under the write lock
};

class ConcurrentWriters : public CommPairTest, public ::testing::WithParamInterface<WriterMode> {};

// Four threads write 150 blocks each while the peer reads and writes back, and another thread
// reads what the port receives: every block arrives whole and contiguous, each writer's blocks
// in its order, nothing is lost.
TEST_P(ConcurrentWriters, EveryBlockArrivesWholeAndInOrder) {
    constexpr int kWriters = 4;
    constexpr int kBlocks = 150;
    const WriterMode mode = GetParam();
    comm.SetSyncThreads(mode.sync);
    comm.SetDirectWrite(mode.direct);
    comm.SetMonitorEvents({});  // the reader below takes what arrives
    comm.Buffers()->SetWriteTimeout(20000);
    peer.Open();
    comm.Open();

    std::atomic<bool> done{false};
    std::string received;
    std::thread peerReader([&] {
        const std::size_t total = kWriters * kBlocks * kBlockSize;
        const auto until = Clock::now() + 60s;
        while (received.size() < total && Clock::now() < until) {
            const std::string got = peer.ReadText();
            if (got.empty()) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            received += got;
            peer.WriteText(got.substr(0, 1));  // traffic the other way, for the reader
        }
    });
    std::atomic<std::size_t> echoed{0};
    std::thread commReader([&] {
        char buf[256];
        while (!done) {
            const std::int32_t n = comm.ReadBuf(buf, sizeof(buf));
            if (n > 0)
                echoed += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(1ms);
        }
    });
    std::atomic<int> finished{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int seq = 0; seq < kBlocks; ++seq) {
                const std::string b = Block(w, seq);
                try {
                    if (comm.WriteBuf(b.data(), static_cast<std::int32_t>(b.size())) !=
                        static_cast<std::int32_t>(b.size()))
                        ++refused;
                } catch (const ESkCommError&) {
                    ++refused;
                }
            }
            ++finished;
        });
    }
    // The main thread serves the write thread's hand-offs (with Sync) while the writers run.
    EXPECT_TRUE(sktest::PumpUntil([&] { return finished == kWriters; }, 60s));
    for (std::thread& t : writers)
        t.join();
    EXPECT_TRUE(sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; }, 30s));
    peerReader.join();
    done = true;
    commReader.join();

    EXPECT_EQ(refused, 0);
    ASSERT_EQ(received.size(), kWriters * kBlocks * kBlockSize);
    std::map<int, int> next;
    int whole = 0;
    for (std::size_t at = 0; at + kBlockSize <= received.size(); at += kBlockSize) {
        const std::string b = received.substr(at, kBlockSize);
        const int writer = b[1] - '0';
        const int seq = std::atoi(b.substr(2, 5).c_str());
        if (writer < 0 || writer >= kWriters || b != Block(writer, seq)) {
            ADD_FAILURE() << "block at " << at << " is not whole: " << b;
            break;
        }
        EXPECT_EQ(seq, next[writer]) << "writer " << writer << "'s blocks in order";
        next[writer] = seq + 1;
        ++whole;
    }
    EXPECT_EQ(whole, kWriters * kBlocks);
    EXPECT_GT(echoed.load(), 0u) << "the reader ran at the same time";
}

INSTANTIATE_TEST_SUITE_P(Modes, ConcurrentWriters,
                         ::testing::Values(WriterMode{"Queued", true, false},
                                           WriterMode{"QueuedOnThreads", false, false},
                                           WriterMode{"Direct", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The output held by CTS: the peer's RTS is low, so what the port writes stays in its device's
// output queue (2048 bytes, as large as the write buffer) until the test raises it.
class HeldOutputTest : public CommPairTest {
  protected:
    void OpenHeld() {
        TSkFlowControl flow;
        flow.SetOutCtsFlow(true);
        comm.SetFlowControl(&flow);
        TSkBuffers big;
        big.SetReadSize(65536);
        peer.SetBuffers(&big);
        peer.Open();
        peer.SetRTS(false);
        comm.Open();
    }
    // Fills the device's queue (the first block, written on this thread) and the write buffer.
    void Fill() {
        for (char c : {'a', 'b'}) {
            const std::string block = Pattern(2048, c);
            ASSERT_EQ(comm.WriteBuf(block.data(), 2048), 2048);
            expected += block;
        }
        ASSERT_TRUE(sktest::PumpUntil([&] { return comm.UARTWriteBufUsed() >= 2048; }));
    }

    std::string expected;
};

// Close while other threads write: writers that wait for room in the full buffer and writers
// that come while the port closes all return (a refused write, or the port's error) instead of
// waiting out their timeout, none of them touches the write thread after it has gone, and the
// port opens and carries data again afterwards. Several rounds, with the hand-offs on the main
// thread and on the port's own threads.
TEST_F(HeldOutputTest, CloseWhileOtherThreadsWriteEndsTheirWrites) {
    constexpr int kWriters = 3;
    comm.Buffers()->SetWriteTimeout(20000);
    for (const bool sync : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(sync ? "sync" : "threads") + " round " +
                         std::to_string(round));
            comm.SetSyncThreads(sync);
            if (!peer.Active())
                OpenHeld();
            else
                comm.Open();
            Fill();
            std::atomic<bool> closed{false};
            std::atomic<int> waiting{0};
            std::vector<std::future<void>> writers;
            for (int w = 0; w < kWriters; ++w) {
                writers.push_back(std::async(std::launch::async, [&] {
                    const std::string block = Pattern(100, 'w');
                    ++waiting;
                    while (!closed) {
                        try {
                            comm.WriteBuf(block.data(), 100);
                        } catch (const ESkCommError&) {
                            // The close ended the write; the port is closing.
                            std::this_thread::sleep_for(1ms);
                        }
                        comm.WriteBufUsed();
                    }
                }));
            }
            ASSERT_TRUE(sktest::PumpUntil([&] { return waiting == kWriters; }));
            std::this_thread::sleep_for(50ms);
            comm.Close();
            closed = true;
            for (auto& w : writers)
                EXPECT_EQ(w.wait_for(10s), std::future_status::ready) << "a writer still waits";
            for (auto& w : writers)
                w.wait();
            comm.PurgeReadWrite();
            peer.PurgeReadWrite();
            expected.clear();
        }
    }
    // The port still works: with the line released, what it writes arrives.
    peer.SetRTS(true);
    comm.Open();
    comm.PurgeReadWrite();
    peer.PurgeReadWrite();
    ASSERT_EQ(comm.WriteBuf("after", 5), 5);
    EXPECT_EQ(PeerReceives(5), "after");
}

// With the write buffer and the device's queue full, a writer waits for room. It sleeps
// meanwhile (a few wake-ups, not one per millisecond), and resumes once the line is released,
// long before its timeout.
class WaitingWriter : public HeldOutputTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WaitingWriter, SleepsUntilTheThreadMakesRoomAndResumesAtOnce) {
    const bool onMainThread = GetParam();
    comm.SetSyncThreads(onMainThread);
    comm.Buffers()->SetWriteTimeout(20000);
    OpenHeld();
    Fill();
    const std::string last = Pattern(100, 'c');
    struct Outcome {
        std::int32_t written = -1;
        long switches = -1;
        std::chrono::milliseconds afterRelease{0};
    };
    std::atomic<bool> released{false};
    Clock::time_point releasedAt;
    const auto write = [&] {
        Outcome o;
        const long before = VoluntarySwitches();
        o.written = comm.WriteBuf(last.data(), 100);
        o.switches = VoluntarySwitches() - before;
        o.afterRelease = released ? Since(releasedAt) : -1ms;
        return o;
    };
    std::thread releaser([&] {
        std::this_thread::sleep_for(600ms);
        releasedAt = Clock::now();
        released = true;
        peer.SetRTS(true);
    });
    Outcome o;
    if (onMainThread) {
        o = write();
    } else {
        auto pending = std::async(std::launch::async, write);
        o = pending.get();
    }
    releaser.join();
    EXPECT_EQ(o.written, 100);
    EXPECT_GE(o.afterRelease, 0ms) << "the write waited for the line";
    EXPECT_LT(o.afterRelease, 5000ms) << "and went on once there was room";
    // Polling with pauses of up to 1 ms would make hundreds in 600 ms.
    EXPECT_LT(o.switches, 60) << "the writer slept while it waited";
    expected += last;
    sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; });
    EXPECT_EQ(PeerReceives(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, WaitingWriter, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "MainThread" : "OtherThread");
                         });

// A purge of the output empties the write buffer at once wherever it is called from: on the main
// thread right after a write (the write thread held in its transmit-empty hand-off, which the
// purge does not serve), from the write thread's own handler, or while a device write of the
// buffer is in flight. Nothing purged reaches the peer, and what is written next does.
struct PurgeCase {
    const char* name;
    bool sync;
    bool fromHandler;  // the purge is made by the OnTxEmpty handler on the write thread
    bool inFlight;     // a second full block makes the thread's device write pend
    void (TSkCustomComm::*purge)();
};

class PurgeOfTheOutput : public HeldOutputTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeOfTheOutput, EmptiesTheBufferAtOnce) {
    const PurgeCase c = GetParam();
    comm.SetSyncThreads(c.sync);
    std::atomic<bool> armed{c.fromHandler};
    std::atomic<long long> purgeMs{-1};
    std::atomic<std::int32_t> leftInHandler{-1};
    const std::string queued = Pattern(500, 'q');
    comm.SetOnTxEmpty([&](skfw::TObject*) {
        if (!armed.exchange(false))
            return;
        comm.WriteBuf(queued.data(), 500);  // queued: the thread is in this hand-off
        const auto start = Clock::now();
        (comm.*c.purge)();
        const long long took = Since(start).count();
        // Stored before purgeMs, which the test waits for.
        leftInHandler = comm.WriteBufUsed();
        purgeMs = took;
    });
    OpenHeld();
    const std::string first = Pattern(2048, 'a');
    ASSERT_EQ(comm.WriteBuf(first.data(), 2048), 2048);  // taken by the device, held there
    if (c.fromHandler) {
        ASSERT_TRUE(sktest::PumpUntil([&] { return purgeMs >= 0; }));
        EXPECT_LT(purgeMs.load(), 1500) << "no stall";
        EXPECT_EQ(leftInHandler.load(), 0);
    } else {
        if (c.inFlight) {
            // The drain is reported; the next block then pends in the thread's device write.
            sktest::PumpFor(100ms);
            ASSERT_EQ(comm.WriteBuf(first.data(), 2048), 2048);
            sktest::PumpFor(100ms);
        } else {
            // Right after the first write, without the main thread's loop in between: the write
            // thread waits in its transmit-empty hand-off for this thread.
            ASSERT_EQ(comm.WriteBuf(queued.data(), 500), 500);
        }
        const auto start = Clock::now();
        (comm.*c.purge)();
        EXPECT_LT(Since(start), 1500ms) << "no stall";
        EXPECT_EQ(comm.WriteBufUsed(), 0);
        if (c.inFlight) {
            // A second purge waits for its own answer, not the first one's.
            ASSERT_EQ(comm.WriteBuf(first.data(), 2048), 2048);
            sktest::PumpFor(100ms);
            (comm.*c.purge)();
            EXPECT_EQ(comm.WriteBufUsed(), 0);
        }
    }
    peer.SetRTS(true);
    sktest::PumpFor(300ms);
    EXPECT_EQ(peer.ReadText(), "") << "nothing purged reaches the peer";
    const std::string after = Pattern(300, 'z');
    ASSERT_EQ(comm.WriteBuf(after.data(), 300), 300);
    sktest::PumpUntil([&] { return comm.WriteBufUsed() == 0; });
    EXPECT_EQ(PeerReceives(300), after);
    comm.Close();  // no hand-off reaches the handler's captures after the test
}

INSTANTIATE_TEST_SUITE_P(Callers, PurgeOfTheOutput,
                         ::testing::Values(PurgeCase{"MainThreadAfterAWrite", true, false, false,
                                                     &TSkCustomComm::PurgeWrite},
                                           PurgeCase{"MainThreadAfterAWriteBothWays", true, false,
                                                     false, &TSkCustomComm::PurgeReadWrite},
                                           PurgeCase{"WriteInFlight", false, false, true,
                                                     &TSkCustomComm::PurgeWrite},
                                           PurgeCase{"WriteInFlightOnTheMainThread", true, false,
                                                     true, &TSkCustomComm::PurgeReadWrite},
                                           PurgeCase{"WriteThreadsOwnHandler", false, true, false,
                                                     &TSkCustomComm::PurgeWrite}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skcomm
