// The POSIX tty device's data path on real pseudo-terminals, through the overlapped serial API:
// data both ways, events, back-pressure with a small input queue, software flow control seen in
// the status, the other side closing, and closing with operations pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "support/Pty.h"
#include "support/SerialHandles.h"

using namespace skos;
using namespace std::chrono_literals;

namespace {

using sktest::Overlapped;

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + i / 253) & 0xFF);
    return s;
}

void WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

class PosixTtyIo : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = sktest::OpenPort(pty_->SlavePath());
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        // Reads complete at once with what is queued.
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(port_, &t));
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(port_));
        }
    }

    // Takes what the input queue holds now.
    std::string ReadNow() {
        std::string s(65536, '\0');
        Overlapped o;
        DWORD n = 0;
        if (!ReadFile(port_, s.data(), static_cast<DWORD>(s.size()), &n, o.get())) {
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
            EXPECT_TRUE(GetOverlappedResult(port_, o.get(), &n, TRUE));
        }
        s.resize(n);
        return s;
    }

    // Reads until `count` bytes have come or 10 s have passed.
    std::string ReadCount(std::size_t count) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            const std::string part = ReadNow();
            if (part.empty())
                std::this_thread::sleep_for(1ms);
            got += part;
        }
        return got;
    }

    // Starts a write, which completes at once or is left pending.
    void StartWrite(Overlapped* o, const std::string& data) {
        DWORD written = 0;
        if (!WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &written, o->get())) {
            EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
    }

    // Starts a wait for events; returns true when it is pending.
    bool StartWait(Overlapped* o, DWORD* events) {
        if (WaitCommEvent(port_, events, o->get()))
            return false;
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        return true;
    }

    std::unique_ptr<sktest::PtyPair> pty_ = std::make_unique<sktest::PtyPair>();
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(PosixTtyIo, DataBothWaysWithCharacterAndFlagEvents) {
    DCB d{};
    ASSERT_TRUE(GetCommState(port_, &d));
    d.EvtChar = '\n';
    ASSERT_TRUE(SetCommState(port_, &d));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR | EV_RXFLAG));

    struct Case {
        const char* what;
        std::string bytes;
        DWORD events;
    } cases[] = {
        {"plain bytes", "abc", EV_RXCHAR},
        {"the event character", "line\n", EV_RXCHAR | EV_RXFLAG},
        {"bytes that look like error marks", std::string("\xff\x00\xff\xff", 4), EV_RXCHAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Overlapped w;
        DWORD events = 0;
        const bool pending = StartWait(&w, &events);
        WriteAll(pty_->MasterFd(), c.bytes);
        if (pending) {
            ASSERT_EQ(WaitForSingleObject(w.event(), 5000), WAIT_OBJECT_0);
            DWORD unused = 0;
            EXPECT_TRUE(GetOverlappedResult(port_, w.get(), &unused, FALSE));
        }
        // The wait may end on the first bytes; the rest arrives in the same burst.
        std::this_thread::sleep_for(20ms);
        DWORD more = 0;
        Overlapped again;
        if (!StartWait(&again, &more)) {
            events |= more;
        } else {
            ASSERT_TRUE(CancelIoEx(port_, again.get()));
        }
        EXPECT_EQ(events & (EV_RXCHAR | EV_RXFLAG), c.events);
        EXPECT_EQ(ReadCount(c.bytes.size()), c.bytes);
    }

    // On a pseudo-terminal transmit-empty follows the hand-over to the kernel.
    ASSERT_TRUE(SetCommMask(port_, EV_TXEMPTY));
    Overlapped empty;
    DWORD emptyEvents = 0;
    ASSERT_TRUE(StartWait(&empty, &emptyEvents));
    const std::string out = std::string("to the master \xff\x00 end", 20);
    Overlapped o;
    DWORD written = 0;
    if (!WriteFile(port_, out.data(), static_cast<DWORD>(out.size()), &written, o.get())) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        ASSERT_TRUE(GetOverlappedResult(port_, o.get(), &written, TRUE));
    }
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(sktest::ReadUpTo(pty_->MasterFd(), out.size(), 5000), out);
    ASSERT_EQ(WaitForSingleObject(empty.event(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(emptyEvents, static_cast<DWORD>(EV_TXEMPTY));
}

TEST_F(PosixTtyIo, SmallInputQueueHoldsAFastWriterBackWithoutLoss) {
    ASSERT_TRUE(SetupComm(port_, 256, 256));
    const std::string data = Pattern(128 * 1024);
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        ::fcntl(pty_->MasterFd(), F_SETFL, ::fcntl(pty_->MasterFd(), F_GETFL) & ~O_NONBLOCK);
        WriteAll(pty_->MasterFd(), data);
        writerDone = true;
    });
    // Nobody reads yet: the queue fills to its size and stays there, the writer is held.
    std::this_thread::sleep_for(300ms);
    DWORD errors = 0;
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &st));
    EXPECT_EQ(st.cbInQue, 256u);
    EXPECT_FALSE(writerDone.load());

    std::string got;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (got.size() < data.size() && std::chrono::steady_clock::now() < until) {
        const std::string part = ReadNow();
        if (part.empty())
            std::this_thread::sleep_for(1ms);
        EXPECT_LE(part.size(), 256u);
        got += part;
    }
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "received bytes differ from those sent";
    ASSERT_TRUE(ClearCommError(port_, &errors, &st));
    EXPECT_EQ(errors, 0u);  // no overflow: nothing was dropped
}

TEST_F(PosixTtyIo, LargeWriteReachesTheOtherSideWhole) {
    const std::string data = Pattern(256 * 1024);
    Overlapped o;
    StartWrite(&o, data);
    DWORD written = 0;
    const std::string got = sktest::ReadUpTo(pty_->MasterFd(), data.size(), 5000);
    ASSERT_TRUE(GetOverlappedResult(port_, o.get(), &written, TRUE));
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(PosixTtyIo, SoftwareFlowControlRunsInTheDriverAndShowsInTheStatus) {
    DCB d{};
    ASSERT_TRUE(GetCommState(port_, &d));
    d.Flags |= DCB_fOutX;
    ASSERT_TRUE(SetCommState(port_, &d));

    WriteAll(pty_->MasterFd(), "\x13");  // XOFF
    COMSTAT st{};
    DWORD errors = 0;
    for (int i = 0; i < 500 && (st.Flags & COMSTAT_fXoffHold) == 0; ++i) {
        ASSERT_TRUE(ClearCommError(port_, &errors, &st));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_NE(st.Flags & COMSTAT_fXoffHold, 0u);

    Overlapped o;
    StartWrite(&o, "held");
    DWORD written = 0;
    EXPECT_EQ(sktest::ReadUpTo(pty_->MasterFd(), 4, 200), "");  // held back
    WriteAll(pty_->MasterFd(), "\x11");                         // XON
    EXPECT_EQ(sktest::ReadUpTo(pty_->MasterFd(), 4, 5000), "held");
    ASSERT_TRUE(GetOverlappedResult(port_, o.get(), &written, TRUE));
    ASSERT_TRUE(ClearCommError(port_, &errors, &st));
    EXPECT_EQ(st.Flags & COMSTAT_fXoffHold, 0u);
    EXPECT_EQ(st.cbInQue, 0u);  // the flow characters are not data
}

TEST_F(PosixTtyIo, PseudoTerminalModemLinesAndLineControl) {
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port_, &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    for (DWORD f : {CLRDTR, CLRRTS, SETDTR, SETRTS, SETBREAK, CLRBREAK}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(EscapeCommFunction(port_, f)) << "error " << GetLastError();
    }
    // Output flow by CTS and DSR does not hold on a pseudo-terminal.
    DCB d{};
    ASSERT_TRUE(GetCommState(port_, &d));
    d.Flags |= DCB_fOutxCtsFlow | DCB_fOutxDsrFlow;
    ASSERT_TRUE(SetCommState(port_, &d));
    Overlapped o;
    StartWrite(&o, "flow");
    EXPECT_EQ(sktest::ReadUpTo(pty_->MasterFd(), 4, 5000), "flow");
    COMSTAT st{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port_, &errors, &st));
    EXPECT_EQ(st.Flags & (COMSTAT_fCtsHold | COMSTAT_fDsrHold), 0u);
}

TEST_F(PosixTtyIo, OtherSideClosingEndsPendingOperationsWithTheError) {
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    COMMTIMEOUTS t{0, 0, 0, 0, 0};  // reads wait for all their bytes
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    Overlapped w;
    DWORD events = 0;
    ASSERT_TRUE(StartWait(&w, &events));
    Overlapped r;
    char buf[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port_, buf, sizeof buf, &n, r.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    pty_.reset();  // the master closes: the slave hangs up
    for (Overlapped* o : {&w, &r}) {
        ASSERT_EQ(WaitForSingleObject(o->event(), 5000), WAIT_OBJECT_0);
        DWORD count = 0;
        EXPECT_FALSE(GetOverlappedResult(port_, o->get(), &count, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    }
    // Later calls fail the same way; closing still works (TearDown).
    EXPECT_FALSE(ReadFile(port_, buf, sizeof buf, &n, r.get()));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    DCB d{};
    EXPECT_FALSE(GetCommState(port_, &d));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PosixTtyIo, CloseWithAPendingReadAbortsItAndReleasesTheDevice) {
    COMMTIMEOUTS t{0, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &t));
    const int descriptors = sktest::CountOpenDescriptors();
    const int threads = sktest::CountThreads();
    Overlapped r;
    char buf[16];
    DWORD n = 0;
    ASSERT_FALSE(ReadFile(port_, buf, sizeof buf, &n, r.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    ASSERT_EQ(WaitForSingleObject(r.event(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(r.get()->Internal, ERROR_OPERATION_ABORTED);
    // The tty and the wake-up descriptors (the I/O thread's and the event waiters') are closed,
    // the I/O thread has ended.
    EXPECT_EQ(sktest::CountOpenDescriptors(), descriptors - 3);
    EXPECT_EQ(sktest::CountThreads(), threads - 1);
    // The device is free again: a new open works and gets the data.
    port_ = sktest::OpenPort(pty_->SlavePath());
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    COMMTIMEOUTS now{MAXDWORD, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(port_, &now));
    WriteAll(pty_->MasterFd(), "again");
    EXPECT_EQ(ReadCount(5), "again");
}

}  // namespace
