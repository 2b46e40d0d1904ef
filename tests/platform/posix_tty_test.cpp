// The POSIX tty device: the DCB <-> termios mapping, and real pseudo-terminals opened through the
// serial API. The kernel's termios constants come from <asm/termbits.h>; <termios.h> is not
// included because the two clash.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/Termios.h"
#include "support/Pty.h"
#include "support/SerialHandles.h"

using namespace skos;
using skos::detail::TermiosState;

namespace {

// Checks the tty device at three levels: conversions between a DCB and a termios state in memory,
// ports opened on a pseudo-terminal through the serial API, and the device object used directly.
// The port tests set a block and look at it from two sides, the kernel's settings read through the
// PtyPair and the block GetCommState returns. The two may differ, because the device keeps fields
// the kernel has no place for. The fixture opens the port before each test and closes it
// afterwards, so a test that closes the handle itself must reset port_.
constexpr DWORD kRtsHandshake = RTS_CONTROL_HANDSHAKE << DCB_fRtsControlShift;
constexpr DWORD kRtsEnable = RTS_CONTROL_ENABLE << DCB_fRtsControlShift;
constexpr DWORD kDtrHandshake = DTR_CONTROL_HANDSHAKE << DCB_fDtrControlShift;
// The masks limit the comparisons to bits the mapping is responsible for. The speed bits are left
// out and checked on their own.
constexpr std::uint32_t kFramingBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
// Holds bits the mapping must clear, such as IXON, besides those it sets, so a stale bit shows up
// as a difference.
constexpr std::uint32_t kInputBits =
    IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR | ISTRIP | IGNBRK | BRKINT;

// Limits and special characters come from the default block, but Flags is replaced and not merged.
// A caller that passes no RTS control therefore gets a zero field, which is RTS_CONTROL_DISABLE.
DCB Block(DWORD baud, BYTE bits, BYTE parity, BYTE stop, DWORD flags = 0) {
    DCB d = detail::CommDevice::DefaultDcb();
    d.BaudRate = baud;
    d.ByteSize = bits;
    d.Parity = parity;
    d.StopBits = stop;
    d.Flags = DCB_fBinary | flags;
    return d;
}

struct MappingCase {
    const char* what;
    DCB dcb;
    std::uint32_t cflag;  // within kFramingBits
    std::uint32_t iflag;  // within kInputBits
    // Handed to both directions of the mapping. When false, the expected input flags are IGNBRK
    // and IGNPAR in place of PARMRK.
    bool errorMarks = true;
};

TEST(PosixTtyMapping, DcbToTermiosAndBack) {
    // CMSPAR turns parity into a fixed bit: with PARODD it is mark, without it space. CSTOPB
    // serves two settings, so the way back needs the data bits: with CS5 it reads as 1.5 stop
    // bits, with CS6 to CS8 as 2.
    const MappingCase cases[] = {
        {"8N1", Block(9600, 8, NOPARITY, ONESTOPBIT), CS8, PARMRK},
        {"7E2", Block(31250, 7, EVENPARITY, TWOSTOPBITS), CS7 | PARENB | CSTOPB, PARMRK},
        {"7O1", Block(300, 7, ODDPARITY, ONESTOPBIT), CS7 | PARENB | PARODD, PARMRK},
        {"8M1", Block(9600, 8, MARKPARITY, ONESTOPBIT), CS8 | PARENB | PARODD | CMSPAR, PARMRK},
        {"8S1", Block(9600, 8, SPACEPARITY, ONESTOPBIT), CS8 | PARENB | CMSPAR, PARMRK},
        {"5N1.5", Block(110, 5, NOPARITY, ONE5STOPBITS), CS5 | CSTOPB, PARMRK},
        {"6N2", Block(1200, 6, NOPARITY, TWOSTOPBITS), CS6 | CSTOPB, PARMRK},
        {"CTS out", Block(250000, 8, NOPARITY, ONESTOPBIT, DCB_fOutxCtsFlow | kRtsEnable),
         CS8 | CRTSCTS, PARMRK},
        {"RTS handshake", Block(9600, 8, NOPARITY, ONESTOPBIT, kRtsHandshake), CS8 | CRTSCTS,
         PARMRK},
        // Software flow control is the driver's: the kernel must pass XON and XOFF on.
        {"XON/XOFF", Block(9600, 8, NOPARITY, ONESTOPBIT, DCB_fOutX | DCB_fInX), CS8, PARMRK},
        {"parity check", Block(9600, 8, EVENPARITY, ONESTOPBIT, DCB_fParity), CS8 | PARENB,
         INPCK | PARMRK},
        // Without marks the kernel ignores breaks and error bytes and checks no parity; the
        // block's parity checking is kept as set.
        {"8N1 without marks", Block(9600, 8, NOPARITY, ONESTOPBIT), CS8, IGNBRK | IGNPAR, false},
        {"parity check without marks", Block(9600, 8, EVENPARITY, ONESTOPBIT, DCB_fParity),
         CS8 | PARENB, IGNBRK | IGNPAR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a termios with every mapped bit set, to see that the mapping clears them.
        TermiosState t;
        // B38400 is there to be replaced: the speed bits must end up as BOTHER.
        t.cflag = kFramingBits | B38400;
        t.iflag = kInputBits;
        detail::DcbToTermios(c.dcb, &t, c.errorMarks);
        EXPECT_EQ(t.cflag & kFramingBits, c.cflag);
        EXPECT_EQ(t.iflag & kInputBits, c.iflag);
        // With BOTHER the kernel takes the rate from ospeed as a plain number, which is how rates
        // without a B constant, such as 31250, can be set.
        EXPECT_EQ(t.cflag & CBAUD, static_cast<std::uint32_t>(BOTHER));
        EXPECT_EQ(t.cflag & (CLOCAL | CREAD), static_cast<std::uint32_t>(CLOCAL | CREAD));
        EXPECT_EQ(t.ospeed, c.dcb.BaudRate);

        // The copy keeps the stored flags, which TermiosToDcb needs to settle what termios cannot
        // express. The four fields below get values no case uses, so one that is not filled in is
        // noticed.
        DCB back = c.dcb;
        back.BaudRate = 0;
        back.ByteSize = 0;
        back.Parity = 0xff;
        back.StopBits = 0xff;
        detail::TermiosToDcb(t, &back, c.errorMarks);
        EXPECT_EQ(back.BaudRate, c.dcb.BaudRate);
        EXPECT_EQ(back.ByteSize, c.dcb.ByteSize);
        EXPECT_EQ(back.Parity, c.dcb.Parity);
        EXPECT_EQ(back.StopBits, c.dcb.StopBits);
        // In the last case INPCK is clear although the block asks for parity checking, so
        // DCB_fParity can only come from the stored flags.
        EXPECT_EQ(back.Flags, c.dcb.Flags);
    }
}

TEST(PosixTtyMapping, HardwareFlowReadsBackAsTheStoredChoice) {
    // CRTSCTS is one bit for two DCB settings, CTS output flow and RTS handshake. If it is set and
    // the stored block has at least one of them, the stored choice stands; if it has neither, both
    // are reported. If it is clear, both are dropped and RTS reads as enabled, while DTR control
    // is left alone.
    struct Case {
        const char* what;
        DWORD stored;
        bool crtscts;
        DWORD expected;
    } cases[] = {
        {"CRTSCTS set by someone else", kRtsEnable, true, DCB_fOutxCtsFlow | kRtsHandshake},
        {"CTS output flow only", DCB_fOutxCtsFlow | kRtsEnable, true,
         DCB_fOutxCtsFlow | kRtsEnable},
        {"RTS handshake only", kRtsHandshake, true, kRtsHandshake},
        {"CRTSCTS dropped", DCB_fOutxCtsFlow | kRtsHandshake | kDtrHandshake, false,
         kRtsEnable | kDtrHandshake},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TermiosState t;
        t.cflag = CS8 | (c.crtscts ? CRTSCTS : 0);
        DCB d = Block(9600, 8, NOPARITY, ONESTOPBIT, c.stored);
        detail::TermiosToDcb(t, &d, true);
        EXPECT_EQ(d.Flags, DCB_fBinary | c.expected);
    }
}

TEST(PosixTtyMapping, HonoursToleratesRoundingButNotLostFlowControl) {
    // The allowed deviation lies somewhere between the two rates tried: 250 of 31250 is accepted,
    // 2450 of 31250 is not.
    TermiosState wanted;
    wanted.ospeed = 31250;
    wanted.cflag = CS8 | CRTSCTS;
    TermiosState got = wanted;
    got.ospeed = 31000;  // 0.8 % off: what a UART divisor gives
    got.cflag = CS8 | CRTSCTS;
    EXPECT_TRUE(detail::TermiosHonours(wanted, got));
    got.ospeed = 28800;  // 7.8 % off: a different rate
    EXPECT_FALSE(detail::TermiosHonours(wanted, got));
    // The rate is exact again, so only the missing CRTSCTS can cause the refusal.
    got.ospeed = 31250;
    got.cflag = CS8;
    EXPECT_FALSE(detail::TermiosHonours(wanted, got));
}

using sktest::OpenPort;

// Forks a child that opens `path`; its exit status is 0 when the open worked, else the error.
int OpenInChildProcess(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const HANDLE h = OpenPort(path);
        // _exit skips the exit handlers and stream flushing the child inherited from the test
        // program. The mask keeps the code within the eight bits of an exit status;
        // ERROR_ACCESS_DENIED, 5, passes unchanged.
        _exit(h == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0x7f) : 0);
    }
    int status = 0;
    // A failed fork, a failed wait and a child ended by a signal all give -1, which no exit status
    // can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class PosixTtyPty : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = OpenPort(pty_->SlavePath());
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << pty_->SlavePath() << ": error " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and after tests that closed the
        // port themselves.
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
    }

    // Held by pointer so that a test can close the master in the middle with reset().
    std::unique_ptr<sktest::PtyPair> pty_ = std::make_unique<sktest::PtyPair>();
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(PosixTtyPty, OpensRawAndReportsTheDefaultDriverState) {
    const sktest::TtySettings s = pty_->SlaveSettings();
    EXPECT_EQ(s.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(s.iflag & (ICRNL | INLCR | IXON | IXOFF | ISTRIP | BRKINT), 0u);
    // A pseudo-terminal has no line errors: the kernel marks nothing and takes its raw path.
    EXPECT_EQ(s.iflag & (PARMRK | INPCK), 0u);
    // The same input flags as in the mapping cases without marks.
    EXPECT_EQ(s.iflag & (IGNBRK | IGNPAR), static_cast<unsigned>(IGNBRK | IGNPAR));
    EXPECT_EQ(s.oflag & OPOST, 0u);
    EXPECT_EQ(s.cflag & (CLOCAL | CREAD), static_cast<unsigned>(CLOCAL | CREAD));

    DCB d{};
    ASSERT_TRUE(GetCommState(port_, &d));
    const DCB def = detail::CommDevice::DefaultDcb();
    EXPECT_EQ(d.BaudRate, s.ospeed);  // the speed the device already had
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.Flags, def.Flags);
    EXPECT_EQ(d.XonLim, def.XonLim);
    EXPECT_EQ(d.XoffLim, def.XoffLim);
    // The block went in zeroed, so the length was filled in by the call.
    EXPECT_EQ(d.DCBlength, sizeof(DCB));

    COMMPROP p{};
    ASSERT_TRUE(GetCommProperties(port_, &p));
    EXPECT_EQ(p.dwProvSubType, PST_RS232);
    // Compared as a whole, so a capability that is added fails here just like one that is lost.
    EXPECT_EQ(p.dwProvCapabilities, PCF_DTRDSR | PCF_RTSCTS | PCF_RLSD | PCF_PARITY_CHECK |
                                        PCF_XONXOFF | PCF_SETXCHAR | PCF_TOTALTIMEOUTS |
                                        PCF_INTTIMEOUTS | PCF_SPECIALCHARS);
    EXPECT_EQ(p.dwServiceMask, SP_SERIALCOMM);
}

TEST_F(PosixTtyPty, SetsACustomRateWithHardwareFlowAndReadsItBack) {
    DCB d = Block(31250, 7, EVENPARITY, TWOSTOPBITS, DCB_fOutxCtsFlow | kRtsHandshake);
    // Fields termios has no place for are kept by the device and reported back.
    d.Flags |= kDtrHandshake | DCB_fDsrSensitivity | DCB_fTXContinueOnXoff | DCB_fNull |
               DCB_fErrorChar | DCB_fOutxDsrFlow;
    d.XonLim = 100;
    d.XoffLim = 200;
    d.ErrorChar = '?';
    d.EofChar = 26;
    d.EvtChar = '\n';
    // Succeeds although the pseudo-terminal does not take the 7 data bits and the parity. A device
    // that settles on another framing is not by itself a reason to refuse the block.
    ASSERT_TRUE(SetCommState(port_, &d)) << "error " << GetLastError();

    const sktest::TtySettings s = pty_->SlaveSettings();
    EXPECT_EQ(s.ospeed, 31250u);
    EXPECT_NE(s.cflag & CSTOPB, 0u);
    EXPECT_NE(s.cflag & CRTSCTS, 0u);

    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.BaudRate, 31250u);
    // A pseudo-terminal always has 8 data bits and no parity; the read-back says so.
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    // CRTSCTS is set and the stored block names both of its meanings, so the whole flag word comes
    // back unchanged.
    EXPECT_EQ(back.Flags, d.Flags);
    EXPECT_EQ(back.XonLim, 100);
    EXPECT_EQ(back.XoffLim, 200);
    EXPECT_EQ(back.ErrorChar, '?');
    EXPECT_EQ(back.EofChar, 26);
    EXPECT_EQ(back.EvtChar, '\n');
}

TEST_F(PosixTtyPty, AnyRateReachesTheKernelAndSoftwareFlowStaysWithTheDriver) {
    // 250000 and 12345 have no B constant, the others do; all must arrive as exact numbers.
    for (DWORD rate : {50u, 110u, 115200u, 250000u, 1000000u, 12345u}) {
        SCOPED_TRACE(rate);
        DCB d = Block(rate, 8, NOPARITY, ONESTOPBIT, DCB_fOutX | DCB_fInX | DCB_fParity);
        d.XonChar = 1;
        d.XoffChar = 2;
        ASSERT_TRUE(SetCommState(port_, &d)) << "error " << GetLastError();
        const sktest::TtySettings s = pty_->SlaveSettings();
        EXPECT_EQ(s.ospeed, rate);
        EXPECT_EQ(s.iflag & (IXON | IXOFF | INPCK | PARMRK), 0u);
        DCB back{};
        ASSERT_TRUE(GetCommState(port_, &back));
        EXPECT_EQ(back.BaudRate, rate);
        // The kernel has none of these switched on, as checked above, so they are reported from
        // the block the device keeps.
        EXPECT_EQ(back.Flags & (DCB_fOutX | DCB_fInX | DCB_fParity),
                  DCB_fOutX | DCB_fInX | DCB_fParity);
        EXPECT_EQ(back.XonChar, 1);
        EXPECT_EQ(back.XoffChar, 2);
    }
}

TEST_F(PosixTtyPty, RefusedBlockChangesNothing) {
    // Two stop bits live in the kernel's settings and XonLim only in the device's own block, so a
    // change on either side can be seen.
    DCB good = Block(19200, 8, NOPARITY, TWOSTOPBITS, DCB_fOutxCtsFlow | kRtsEnable);
    good.XonLim = 77;
    ASSERT_TRUE(SetCommState(port_, &good));
    const sktest::TtySettings before = pty_->SlaveSettings();

    struct Case {
        const char* what;
        DCB dcb;
    } cases[] = {
        {"4 data bits", Block(9600, 4, NOPARITY, ONESTOPBIT)},
        {"1.5 stop bits with 8 data bits", Block(9600, 8, NOPARITY, ONE5STOPBITS)},
        {"rate 0", Block(0, 8, NOPARITY, ONESTOPBIT)},
        {"parity code 5", Block(9600, 8, 5, ONESTOPBIT)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // If the block were stored before it is checked, the read-back below would give 1 and not
        // 77.
        c.dcb.XonLim = 1;
        // Clears the code left by the previous round, which would otherwise satisfy the check even
        // if this call set none.
        SetLastError(0);
        EXPECT_FALSE(SetCommState(port_, &c.dcb));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        const sktest::TtySettings after = pty_->SlaveSettings();
        EXPECT_EQ(after.cflag, before.cflag);
        EXPECT_EQ(after.iflag, before.iflag);
        EXPECT_EQ(after.ospeed, before.ospeed);
        DCB back{};
        ASSERT_TRUE(GetCommState(port_, &back));
        EXPECT_EQ(back.BaudRate, 19200u);
        EXPECT_EQ(back.StopBits, TWOSTOPBITS);
        EXPECT_EQ(back.Flags, good.Flags);
        EXPECT_EQ(back.XonLim, 77);
    }
}

TEST_F(PosixTtyPty, DeviceThatHangsUpFailsAndStillCloses) {
    pty_.reset();  // closing the master hangs up the slave
    DCB d = Block(9600, 8, NOPARITY, ONESTOPBIT);
    EXPECT_FALSE(SetCommState(port_, &d));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(GetCommState(port_, &d));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(port_));
    // Keeps TearDown from closing the same handle a second time.
    port_ = INVALID_HANDLE_VALUE;
}

TEST_F(PosixTtyPty, OpenIsExclusiveInThisProcessAndAcrossProcesses) {
    EXPECT_EQ(OpenPort(pty_->SlavePath()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenInChildProcess(pty_->SlavePath()), static_cast<int>(ERROR_ACCESS_DENIED));
    // The default configuration is read without opening the device, so it works while in use.
    COMMCONFIG cc{};
    // The call expects the size of the buffer on entry.
    DWORD size = sizeof cc;
    EXPECT_TRUE(GetDefaultCommConfigW(pty_->SlavePath(), &cc, &size));

    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    // The child's open ends with its process, and the helper waits for that, so the port can be
    // opened again right after.
    EXPECT_EQ(OpenInChildProcess(pty_->SlavePath()), 0);
    port_ = OpenPort(pty_->SlavePath());
    EXPECT_NE(port_, INVALID_HANDLE_VALUE) << "error " << GetLastError();
}

TEST_F(PosixTtyPty, ConcurrentSetAndGetSeeWholeBlocks) {
    // The blocks differ in rate, stop bits and flags. A mixture, for instance 9600 with two stop
    // bits, matches neither and counts as torn.
    const DCB a = Block(9600, 8, NOPARITY, ONESTOPBIT);
    const DCB b = Block(31250, 8, NOPARITY, TWOSTOPBITS, DCB_fOutxCtsFlow | kRtsHandshake);
    // Gives readers that run before the first write one of the two known blocks.
    ASSERT_TRUE(SetCommState(port_, &a));
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop variable changes while the threads run. It
        // shifts the order: the first writer starts with a, the second with b.
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                if (!SetCommState(port_, (n + i) % 2 == 0 ? &a : &b))
                    ++failed;
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < 200; ++n) {
                DCB d{};
                if (!GetCommState(port_, &d)) {
                    ++failed;
                    // A failed read leaves no block to judge, so it is counted as failed only and
                    // not also as torn.
                    continue;
                }
                const bool isA =
                    d.BaudRate == a.BaudRate && d.StopBits == a.StopBits && d.Flags == a.Flags;
                const bool isB =
                    d.BaudRate == b.BaudRate && d.StopBits == b.StopBits && d.Flags == b.Flags;
                if (!isA && !isB)
                    ++torn;
            }
        });
    }
    // The threads use the blocks and counters by reference, so they must end before the totals are
    // read and the locals go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(PosixTty, ClosedDeviceRefusesEveryCall) {
    sktest::PtyPair pty;
    // Uses the device object without a handle, so that the calls after Close reach the device
    // itself.
    auto dev = detail::OpenTtyDevice(pty.SlavePath());
    ASSERT_TRUE(dev) << pty.SlavePath() << ": error " << GetLastError();
    dev->Close();
    DCB d = Block(9600, 8, NOPARITY, ONESTOPBIT);
    COMMPROP p{};
    SetLastError(0);
    EXPECT_FALSE(dev->GetState(&d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Reset before each call, since the code expected is the same every time and an earlier one
    // would pass for it.
    SetLastError(0);
    EXPECT_FALSE(dev->SetState(d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(dev->GetProperties(&p));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(dev->Setup(1024, 1024));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Closed means released: the device opens again.
    EXPECT_TRUE(detail::OpenTtyDevice(pty.SlavePath()));
}

TEST(PosixTty, PathsThatAreNoTtyFailWithTheirReason) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/skcomm-tty-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string regular = std::string(dir) + "/plain";
    std::FILE* f = std::fopen(regular.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);

    // A path that does not exist is told apart from one that exists but is no tty. Opening and
    // asking for the default configuration must give the same reason.
    struct Case {
        std::string path;
        DWORD error;
    } cases[] = {
        {std::string(dir) + "/missing", ERROR_FILE_NOT_FOUND},
        {regular, ERROR_NOT_SUPPORTED},
        {dir, ERROR_NOT_SUPPORTED},
        {"/dev/null", ERROR_NOT_SUPPORTED},  // a character device, but not a tty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetLastError(0);
        EXPECT_EQ(OpenPort(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        COMMCONFIG cc{};
        DWORD size = sizeof cc;
        SetLastError(0);
        EXPECT_FALSE(GetDefaultCommConfigW(c.path, &cc, &size));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(regular.c_str());
    rmdir(dir);
}

TEST(PosixTty, DefaultConfigOfAPseudoTerminal) {
    sktest::PtyPair pty;
    COMMCONFIG cc{};
    DWORD size = sizeof cc;
    ASSERT_TRUE(GetDefaultCommConfigW(pty.SlavePath(), &cc, &size)) << GetLastError();
    const DCB def = detail::CommDevice::DefaultDcb();
    EXPECT_EQ(cc.dwProviderSubType, PST_RS232);
    // The rate is that of the default block, whereas an opened port reports the speed the device
    // already had.
    EXPECT_EQ(cc.dcb.BaudRate, def.BaudRate);
    EXPECT_EQ(cc.dcb.Flags, def.Flags);
    EXPECT_EQ(cc.dcb.ByteSize, 8);
}

}  // namespace
