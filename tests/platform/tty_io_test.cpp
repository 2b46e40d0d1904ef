// The I/O thread of a tty against a driver stand-in: decoded input reaches it in order and what
// it refuses is kept; on real pseudo-terminals, the other side closing is reported once, an idle
// thread sleeps, and a stop leaves nothing behind. The data
// path through the driver core is tested on the tty device (posix_tty_io_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Termios.h"
#include "platform/TtyIo.h"
#include "support/Pty.h"

using namespace skos;
using namespace std::chrono_literals;
using skos::detail::ModemInputs;
using skos::detail::TtyIo;
using skos::detail::TtyRxItem;

namespace {

// A driver stand-in with an input queue that has room and nothing to send; it counts the
// thread's passes and the loss reports.
class CountingSink : public detail::TtyIoSink {
  public:
    std::size_t InputRoom() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++passes_;
        return 4096;
    }
    std::size_t Receive(const BYTE*, const BYTE*, std::size_t count) override { return count; }
    void ReceiveBreak() override {}
    void ReceiveError(DWORD) override {}
    std::size_t PeekOutput(BYTE*, std::size_t, std::uint64_t* ticket) override {
        *ticket = 0;
        return 0;
    }
    void ConsumeOutput(std::size_t, std::uint64_t) override {}
    void OutputDrained() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++drained_;
        changed_.notify_all();
    }
    bool WantsLines() override { return false; }
    void SetModemInputs(const ModemInputs&) override {}
    void DeviceLost(DWORD error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lostError_ = error;
        ++lostCount_;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int passes_ = 0;
    int drained_ = 0;
    DWORD lostError_ = 0;
    int lostCount_ = 0;
};

// Records what reaches it, as text: bytes as they are, a marked byte as "<c:mark>", a break as
// "|"; takes at most `room` bytes in all until the room is raised.
class RecordingSink : public CountingSink {
  public:
    std::size_t Receive(const BYTE* data, const BYTE* marks, std::size_t count) override {
        const std::size_t n = std::min(count, room);
        for (std::size_t i = 0; i < n; ++i) {
            if (marks[i] == 0) {
                log += static_cast<char>(data[i]);
            } else {
                log += "<" + std::string(1, static_cast<char>(data[i])) + ":" +
                       std::to_string(marks[i]) + ">";
            }
        }
        room -= n;
        return n;
    }
    void ReceiveBreak() override { log += "|"; }

    std::string log;
    std::size_t room = SIZE_MAX;
};

// Has bytes to send; records how many the thread consumed.
class SendingSink : public CountingSink {
  public:
    explicit SendingSink(std::string out) : out_(std::move(out)) {}
    std::size_t PeekOutput(BYTE* buf, std::size_t max, std::uint64_t* ticket) override {
        std::lock_guard<std::mutex> lock(mutex_);
        *ticket = 0;
        const std::size_t n = std::min(max, out_.size());
        std::copy_n(out_.begin(), n, buf);
        return n;
    }
    void ConsumeOutput(std::size_t count, std::uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.erase(0, count);
    }

  private:
    std::string out_;
};

// The slave side opened non-blocking and raw with error marks (PARMRK), as a real UART is opened.
int OpenSlaveRaw(const sktest::PtyPair& pty) {
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    detail::TermiosState t;
    if (fd < 0 || !detail::GetTermios(fd, &t))
        return -1;
    detail::MakeRawTermios(&t, true);
    return detail::SetTermios(fd, t) ? fd : -1;
}

TEST(TtyRxBacklog, DeliversInOrderAndKeepsWhatIsRefused) {
    const std::vector<TtyRxItem> batch = {{'a', 0}, {'b', CE_FRAME},    {0, CE_BREAK},
                                          {'c', 0}, {'d', CE_RXPARITY}, {0, CE_BREAK}};
    const std::string whole = "a<b:8>|c<d:4>|";
    {
        RecordingSink sink;
        detail::TtyRxBacklog backlog;
        *backlog.Fill() = batch;
        EXPECT_TRUE(backlog.Deliver(&sink));
        EXPECT_TRUE(backlog.Empty());
        EXPECT_EQ(sink.log, whole);
    }
    // A sink with room for one byte at a time gets the same, over several deliveries.
    RecordingSink sink;
    detail::TtyRxBacklog backlog;
    *backlog.Fill() = batch;
    int rounds = 0;
    sink.room = 1;
    while (!backlog.Deliver(&sink) && rounds < 10) {
        ++rounds;
        sink.room = 1;
    }
    EXPECT_EQ(sink.log, whole);
    EXPECT_EQ(rounds, 3);  // refused after "a", after "b", after "c"
    EXPECT_TRUE(backlog.Empty());
}

// Levels as text: the initials of the lines that are on ("CDRI" for CTS, DSR, RLSD, ring).
std::string Levels(const ModemInputs& m) {
    return std::string(m.cts ? "C" : "") + (m.dsr ? "D" : "") + (m.rlsd ? "R" : "") +
           (m.ring ? "I" : "");
}

TEST(TtyLineWatch, ReportsChangesAndThePulsesTheCountersShow) {
    auto counters = [](std::uint32_t cts, std::uint32_t dsr, std::uint32_t dcd, std::uint32_t rng) {
        detail::TtyLineCounters c;
        c.cts = cts;
        c.dsr = dsr;
        c.dcd = dcd;
        c.rng = rng;
        return c;
    };
    const detail::TtyLineCounters base = counters(5, 2, 0, 0);
    const detail::TtyLineCounters ctsDown = counters(6, 2, 0, 0);
    const detail::TtyLineCounters ringPulse = counters(6, 2, 0, 2);
    const detail::TtyLineCounters dcdPulse = counters(6, 2, 2, 2);
    struct Step {
        const char* what;
        ModemInputs now;
        const detail::TtyLineCounters* counts;
        bool resetFirst;
        std::vector<std::string> expected;
    } steps[] = {
        {"first look", {true, true, false, false}, &base, false, {"CD"}},
        {"nothing new", {true, true, false, false}, &base, false, {}},
        {"CTS drops", {false, true, false, false}, &ctsDown, false, {"D"}},
        {"a ring between two looks", {false, true, false, false}, &ringPulse, false, {"DI", "D"}},
        {"no counters this time", {false, true, false, false}, nullptr, false, {}},
        {"counters back: no baseline to compare",
         {false, true, false, false},
         &dcdPulse,
         false,
         {}},
        {"without counters a level change still shows",
         {false, false, false, false},
         nullptr,
         false,
         {""}},
        {"after a reset the levels as they are", {false, false, false, false}, &base, true, {""}},
    };
    detail::TtyLineWatch watch;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.resetFirst)
            watch.Reset();
        std::vector<std::string> got;
        for (const ModemInputs& m : watch.Look(step.now, step.counts))
            got.push_back(Levels(m));
        EXPECT_EQ(got, step.expected);
    }
}

TEST(TtyIo, OtherSideClosingIsReportedOnceAsDeviceNotConnected) {
    auto pty = std::make_unique<sktest::PtyPair>();
    const int fd = OpenSlaveRaw(*pty);
    ASSERT_GE(fd, 0);
    CountingSink sink;
    TtyIo io(fd, &sink, detail::TtyIoOptions{});
    ASSERT_TRUE(io.Start());
    pty.reset();
    {
        std::unique_lock<std::mutex> lock(sink.mutex_);
        EXPECT_TRUE(sink.changed_.wait_for(lock, 5s, [&] { return sink.lostCount_ > 0; }));
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        EXPECT_EQ(sink.lostCount_, 1);
        EXPECT_EQ(sink.lostError_, ERROR_DEVICE_NOT_CONNECTED);
    }
    io.Stop();
    ::close(fd);
}

TEST(TtyIo, DrainIsReportedOnceTheDeviceHoldsNoMoreOutput) {
    sktest::PtyPair pty;
    const int fd = OpenSlaveRaw(pty);
    ASSERT_GE(fd, 0);
    // A pseudo-terminal's queue always reads as empty: the device's count is played here.
    std::atomic<int> queued{5};
    detail::TtyIoOptions options;
    options.drainWatch = true;
    options.queuedOutput = [&](int) { return queued.load(); };
    SendingSink sink("hello");
    TtyIo io(fd, &sink, options);
    ASSERT_TRUE(io.Start());
    EXPECT_EQ(sktest::ReadUpTo(pty.MasterFd(), 5, 5000), "hello");

    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        EXPECT_EQ(sink.drained_, 0) << "reported while the device still held output";
    }
    queued = 0;
    int passesAtDrain = 0;
    {
        std::unique_lock<std::mutex> lock(sink.mutex_);
        EXPECT_TRUE(sink.changed_.wait_for(lock, 2s, [&] { return sink.drained_ > 0; }));
        passesAtDrain = sink.passes_;
    }
    // Reported once, and then the thread sleeps again.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        EXPECT_EQ(sink.drained_, 1);
        EXPECT_LE(sink.passes_ - passesAtDrain, 1) << "the thread kept polling after the drain";
    }
    io.Stop();
    ::close(fd);
}

TEST(TtyIo, IdleThreadSleepsAndStopLeavesNoDescriptor) {
    sktest::PtyPair pty;
    const int fd = OpenSlaveRaw(pty);
    ASSERT_GE(fd, 0);
    const int before = sktest::CountOpenDescriptors();
    CountingSink sink;
    auto io = std::make_unique<TtyIo>(fd, &sink, detail::TtyIoOptions{});
    ASSERT_TRUE(io->Start());
    std::this_thread::sleep_for(50ms);
    int passesBefore = 0;
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        passesBefore = sink.passes_;
    }
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        EXPECT_LE(sink.passes_ - passesBefore, 1) << "the idle I/O thread kept waking up";
    }
    io->Stop();
    io->Stop();  // a second stop does nothing
    io.reset();
    EXPECT_EQ(sktest::CountOpenDescriptors(), before);
    ::close(fd);
}

}  // namespace
