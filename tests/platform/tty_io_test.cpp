// The I/O thread of a tty on real pseudo-terminals, against a driver stand-in with a small input
// queue: data both ways, back-pressure without loss, the other side closing, and a clean stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Termios.h"
#include "platform/TtyIo.h"
#include "support/Pty.h"

using namespace skos;
using namespace std::chrono_literals;
using skos::detail::ModemInputs;
using skos::detail::TtyIo;

namespace {

// A driver stand-in: an input queue of `capacity` bytes that the test empties, and an output
// queue that the test fills.
class QueueSink : public detail::TtyIoSink {
  public:
    explicit QueueSink(std::size_t capacity) : capacity_(capacity) {}

    std::size_t InputRoom() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++passes_;
        return capacity_ - input_.size();
    }
    std::size_t Receive(const BYTE* data, const BYTE* marks, std::size_t count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = std::min(count, capacity_ - input_.size());
        input_.append(reinterpret_cast<const char*>(data), n);
        for (std::size_t i = 0; i < n; ++i)
            marked_ += marks[i] != 0 ? 1 : 0;
        changed_.notify_all();
        return n;
    }
    void ReceiveBreak() override {}
    void ReceiveError(DWORD) override {}
    std::size_t PeekOutput(BYTE* buf, std::size_t max, std::uint64_t* ticket) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = std::min(max, output_.size());
        output_.copy(reinterpret_cast<char*>(buf), n);
        *ticket = 0;
        return n;
    }
    void ConsumeOutput(std::size_t count, std::uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.erase(0, count);
    }
    bool WantsLines() override { return false; }
    void SetModemInputs(const ModemInputs& in) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ = in;
    }
    void DeviceLost(DWORD error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lostError_ = error;
        ++lostCount_;
        changed_.notify_all();
    }

    // Takes what the input queue holds.
    std::string TakeInput() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s;
        s.swap(input_);
        return s;
    }
    std::size_t InputSize() {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_.size();
    }
    void Send(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_ += s;
    }
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(); });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t capacity_;
    std::string input_;
    std::string output_;
    int marked_ = 0;
    int passes_ = 0;
    ModemInputs lines_;
    DWORD lostError_ = 0;
    int lostCount_ = 0;
};

// The slave side opened as the tty device opens it: non-blocking and raw (which has PARMRK).
int OpenSlaveRaw(const sktest::PtyPair& pty) {
    const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    detail::TermiosState t;
    if (fd < 0 || !detail::GetTermios(fd, &t))
        return -1;
    detail::MakeRawTermios(&t);
    return detail::SetTermios(fd, t) ? fd : -1;
}

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr)
        ++n;
    if (d != nullptr)
        closedir(d);
    return n;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST(TtyIo, MovesDataBothWays) {
    sktest::PtyPair pty;
    const int fd = OpenSlaveRaw(pty);
    ASSERT_GE(fd, 0);
    QueueSink sink(4096);
    {
        TtyIo io(fd, &sink, false);
        ASSERT_TRUE(io.Start());
        {
            std::lock_guard<std::mutex> lock(sink.mutex_);
            EXPECT_TRUE(sink.lines_.cts && sink.lines_.dsr && sink.lines_.rlsd &&
                        !sink.lines_.ring);
        }

        const std::string in = std::string("from the master \xff\x00 side", 23);
        ASSERT_EQ(::write(pty.MasterFd(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
        EXPECT_TRUE(sink.WaitFor([&] { return sink.input_.size() >= in.size(); }));
        EXPECT_EQ(sink.TakeInput(), in);  // 0xFF came doubled from the kernel and is one byte
        EXPECT_EQ(sink.marked_, 0);

        sink.Send("to the master");
        io.Wake();
        EXPECT_EQ(sktest::ReadUpTo(pty.MasterFd(), 13, 2000), "to the master");
        EXPECT_TRUE(sink.WaitFor([&] { return sink.output_.empty(); }));
        io.Stop();
    }
    ::close(fd);
}

TEST(TtyIo, FullInputQueueHoldsTheWriterBackAndLosesNothing) {
    sktest::PtyPair pty;
    const int fd = OpenSlaveRaw(pty);
    ASSERT_GE(fd, 0);
    QueueSink sink(64);  // far smaller than what the writer sends at once
    TtyIo io(fd, &sink, false);
    ASSERT_TRUE(io.Start());

    const std::string data = Pattern(256 * 1024);
    std::atomic<std::size_t> sent{0};
    std::thread writer([&] {
        ::fcntl(pty.MasterFd(), F_SETFL, ::fcntl(pty.MasterFd(), F_GETFL) & ~O_NONBLOCK);
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(pty.MasterFd(), data.data() + done,
                                      std::min<std::size_t>(8192, data.size() - done));
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
            sent = done;
        }
    });
    // While nobody empties the queue, the queue fills and the kernel holds the writer back.
    EXPECT_TRUE(sink.WaitFor([&] { return sink.input_.size() == 64; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.InputSize(), 64u);
    EXPECT_LT(sent.load(), data.size());

    std::string got;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < data.size() && std::chrono::steady_clock::now() < until) {
        sink.WaitFor([&] { return !sink.input_.empty(); }, 100ms);
        got += sink.TakeInput();
        io.Wake();  // room again
    }
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "received bytes differ from those sent";
    io.Stop();
    ::close(fd);
}

TEST(TtyIo, OtherSideClosingIsReportedOnceAsDeviceNotConnected) {
    auto pty = std::make_unique<sktest::PtyPair>();
    const int fd = OpenSlaveRaw(*pty);
    ASSERT_GE(fd, 0);
    QueueSink sink(4096);
    TtyIo io(fd, &sink, false);
    ASSERT_TRUE(io.Start());
    pty.reset();
    EXPECT_TRUE(sink.WaitFor([&] { return sink.lostCount_ > 0; }));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(sink.mutex_);
        EXPECT_EQ(sink.lostCount_, 1);
        EXPECT_EQ(sink.lostError_, ERROR_DEVICE_NOT_CONNECTED);
    }
    io.Stop();
    ::close(fd);
}

TEST(TtyIo, IdleThreadSleepsAndStopLeavesNoDescriptor) {
    sktest::PtyPair pty;
    const int fd = OpenSlaveRaw(pty);
    ASSERT_GE(fd, 0);
    const int before = OpenDescriptors();
    QueueSink sink(4096);
    auto io = std::make_unique<TtyIo>(fd, &sink, false);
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
    EXPECT_EQ(OpenDescriptors(), before);
    ::close(fd);
}

}  // namespace
