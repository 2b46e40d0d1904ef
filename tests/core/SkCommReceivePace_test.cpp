// When a port on a tty hands received bytes on. While a stream comes no faster than the line's
// character rate and the application does not answer, arrivals are gathered for a few character
// times (one hand-off per window instead of one per byte); a byte after a pause, and every
// request of an exchange the application answers, is handed on as soon as it arrives. At 110
// baud a character takes 91 ms, so a gathering window is well over a second and any byte held
// back by one stands out from the scheduling delays of a loaded machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/SkComm.h"
#include "platform/TtyIo.h"
#include "support/CommTest.h"
#include "support/Pty.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One character at 110 baud, 8N1 (10 bits).
constexpr auto kCharTime = 91ms;

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

void WriteMaster(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// A port at 110 baud on a pseudo-terminal whose handlers run on the port's own threads; what
// it receives is recorded with the time of each hand-off.
class ReceivePace : public ::testing::Test {
  protected:
    void SetUp() override {
        pty_.MakeRaw();
        comm_.SetDeviceName(pty_.SlavePath());
        comm_.SetBaudrate(br110);
        comm_.SetSyncThreads(false);
        comm_.SetOnRxChar([this](skfw::TObject*, std::int32_t) {
            const std::string got = comm_.ReadText();
            std::lock_guard<std::mutex> lock(mutex_);
            received_ += got;
            deliveries_.push_back(Clock::now());
            if (answer_)
                comm_.WriteText(got);
            for (unblocked_ += got.size(); block_ > 0 && unblocked_ >= block_; unblocked_ -= block_)
                comm_.WriteText("k");
        });
    }
    void TearDown() override { comm_.Close(); }

    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::size_t Deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_.size();
    }
    // Waits until `count` bytes have been received; the time it took.
    std::chrono::milliseconds AwaitReceived(std::size_t count, Clock::time_point since) {
        EXPECT_TRUE(sktest::WaitUntil([&] { return Received().size() >= count; }, 10s));
        std::lock_guard<std::mutex> lock(mutex_);
        return deliveries_.empty() ? 0ms
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deliveries_.back() - since);
    }

    sktest::PtyPair pty_;
    TSkComm comm_{nullptr};
    std::atomic<bool> answer_{false};    // every delivery is echoed
    std::atomic<std::size_t> block_{0};  // otherwise "k" answers each block of this size
    std::size_t unblocked_ = 0;
    std::mutex mutex_;
    std::string received_;
    std::vector<Clock::time_point> deliveries_;
};

// A stream at the line's rate is handed on in a few large pieces, every byte in order; after it
// stops, a byte that comes alone is handed on at once, not at the end of a window.
TEST_F(ReceivePace, AStreamIsGatheredAndALoneByteAfterAPauseIsNot) {
    if (!skos::detail::TtyIo::kEventWaiterReads)
        GTEST_SKIP() << "the event waiter does not read the input, so nothing is gathered";
    comm_.Open();
    const std::string stream = "the quick brown fox jumps over";
    for (char c : stream) {
        WriteMaster(pty_.MasterFd(), std::string(1, c));
        std::this_thread::sleep_for(kCharTime);
    }
    AwaitReceived(stream.size(), Clock::now());
    EXPECT_EQ(Received(), stream);
    // One hand-off per byte would make 30; a window of several characters makes a handful.
    EXPECT_LE(Deliveries(), stream.size() / 3) << "the stream was handed on byte by byte";

    // Two lone bytes, each after a silence longer than any window (the first one also outlasts
    // the window that follows the stream's last piece).
    std::string expected = stream;
    for (const int pause : {40, 24}) {
        std::this_thread::sleep_for(pause * kCharTime);
        const auto sent = Clock::now();
        WriteMaster(pty_.MasterFd(), "!");
        expected += "!";
        const auto delay = AwaitReceived(expected.size(), sent);
        EXPECT_EQ(Received(), expected);
        // Held for a window it would wait up to sixteen character times.
        EXPECT_LT(delay, 4 * kCharTime)
            << "a byte after a pause of " << pause << " characters waited for a window";
    }
}

// Requests that the application answers are each handed on at once: the exchange runs at the
// pace of the two sides, not of the gathering window.
TEST_F(ReceivePace, AnExchangeIsNotSlowedByGathering) {
    answer_ = true;
    comm_.Open();
    constexpr int kRounds = 12;
    const auto start = Clock::now();
    std::string answers;
    for (int i = 0; i < kRounds; ++i) {
        const std::string request(1, static_cast<char>('a' + i));
        WriteMaster(pty_.MasterFd(), request);
        const std::string answer = sktest::ReadUpTo(pty_.MasterFd(), 1, 10000);
        ASSERT_EQ(answer, request) << "round " << i;
        answers += answer;
    }
    const auto took = Since(start);
    EXPECT_EQ(Received(), answers);
    // Held for a window each, the rounds would take more than 12 windows (about 17 s); answered
    // at once they take milliseconds.
    EXPECT_LT(took, 4 * kRounds * kCharTime) << "the exchange waited for gathering windows";
}

// A receiver that answers blocks of one size, as a block protocol's does: once it has answered
// a block, the last byte of the next one is handed on when it comes, not at the end of a window
// (which would make it wait for up to sixteen character times, most of the time more than four).
TEST_F(ReceivePace, TheEndOfABlockOfTheAnsweredSizeIsNotHeldBack) {
    constexpr std::size_t kBlock = 12;
    block_ = kBlock;
    comm_.Open();
    for (int block = 0; block < 4; ++block) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(kCharTime);
            WriteMaster(pty_.MasterFd(), std::string(1, static_cast<char>('A' + i)));
        }
        const auto sent = Clock::now();
        ASSERT_EQ(sktest::ReadUpTo(pty_.MasterFd(), 1, 10000), "k") << "block " << block;
        const auto delay = Since(sent);
        // The first block teaches the size.
        if (block > 0) {
            EXPECT_LT(delay, 4 * kCharTime) << "the end of block " << block << " was held back";
        }
    }
    EXPECT_EQ(Received().size(), 4 * kBlock);
}

// Bytes that come much faster than the line's rate (a pseudo-terminal relays them at once, the
// port is set to a low rate) are never held back, even when they come in small pieces: a block
// protocol over such a link runs at the link's pace, not one block per window.
TEST_F(ReceivePace, SmallPiecesFasterThanTheLineAreNotGathered) {
    constexpr std::size_t kBlock = 100;
    constexpr int kBlocks = 5;
    block_ = kBlock;
    comm_.Open();
    const auto start = Clock::now();
    for (int block = 0; block < kBlocks; ++block) {
        for (std::size_t piece = 0; piece < kBlock / 10; ++piece) {
            WriteMaster(pty_.MasterFd(), std::string(10, static_cast<char>('a' + block)));
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(sktest::ReadUpTo(pty_.MasterFd(), 1, 10000), "k") << "block " << block;
    }
    // Gathered, each block would wait for a window (1.5 s) at least once.
    EXPECT_LT(Since(start), 16 * kCharTime) << "pieces faster than the line were gathered";
    EXPECT_EQ(Received().size(), kBlocks * kBlock);
}

}  // namespace
}  // namespace skcomm
