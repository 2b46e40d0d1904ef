// Remote ports against the real ser2net, serving the slave side of a pseudo-terminal pair whose
// master the test holds: the settings the device takes, data both ways, control lines, breaks,
// purges, modem-line reports, a port in use, and ser2net ending under an open port.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "support/CommTest.h"
#include "support/Pty.h"
#include "support/Ser2net.h"
#include "support/SerialHandles.h"

using namespace skos;
using sktest::OpenedPort;
using sktest::Overlapped;

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit in milliseconds for waits on the device log, comm events and a lost connection. It
// has to stay well above the second or so that ser2net takes to notice a changed modem line.
constexpr int kWaitMs = 10000;

// The Linux termios bits the tests look for in what ser2net asked of the device.
constexpr unsigned kCsize = 0x30, kCs7 = 0x20, kCstopb = 0x40, kParenb = 0x100, kParodd = 0x200,
                   kCrtscts = 0x80000000u;
// Modem-line bits in the Linux numbering, for SetModemInputs only. They differ from the Win32 MS_
// values that GetCommModemStatus returns: 0x020 is CTS here but DSR there.
constexpr int kTiocmCts = 0x020, kTiocmCar = 0x040, kTiocmRng = 0x080, kTiocmDsr = 0x100;

// The cflag and speed of the last termios setting ser2net made.
bool LastSettings(const sktest::Ser2net& server, unsigned* cflag, unsigned* speed) {
    // Reads the log from the start and lets each matching line overwrite the outputs, so the
    // values of the latest setting remain.
    std::istringstream lines(server.DeviceLog());
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
        // Both numbers must be read for a line to count. A line cut off after cflag gives 1 and
        // does not set found, though it has already overwritten *cflag.
        if (std::sscanf(line.c_str(), "termios cflag=0x%x speed=%u", cflag, speed) == 2)
            found = true;
    }
    return found;
}

// Writes all of `data` to a pseudo-terminal master, waiting for room.
void WriteMaster(int fd, const std::string& data) {
    std::size_t done = 0;
    // Past this deadline the function returns with part of the data unwritten and reports nothing;
    // the reader's comparison of what came through is what fails then.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < data.size() && Clock::now() < deadline) {
        // A write may take only part of the data, so the next one starts at the first byte not yet
        // taken.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            // Room appears only as ser2net reads the slave side, so a write that took nothing is
            // tried again after a short pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Gives each test a pseudo-terminal pair and a ser2net serving its slave side, so no device log or
// line state carries over between tests.
class Ser2netTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to come before the next line, which needs ser2net to be there.
        SKTEST_SKIP_WITHOUT_SER2NET();
        server_ = std::make_unique<sktest::Ser2net>(pty_.SlavePath());
    }

    // Declared before server_ and so destroyed after it: the pair outlives the server that uses
    // its slave path.
    sktest::PtyPair pty_;
    // Held by pointer because it is made only after the skip check, and because a test that ends
    // the server puts a new one here.
    std::unique_ptr<sktest::Ser2net> server_;
};

}  // namespace

TEST_F(Ser2netTest, SettingsReachTheDevice) {
    OpenedPort port(server_->Rfc2217Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
    struct Case {
        DCB dcb;
        // size and parity are compared with the request in the device log, twoStop and rtscts with
        // what the pseudo-terminal kept.
        unsigned size;
        unsigned parity;
        bool twoStop;
        bool rtscts;
    } cases[] = {
        {sktest::Framing(19200, 7, EVENPARITY, TWOSTOPBITS, DCB_fOutxCtsFlow), kCs7, kParenb, true,
         true},
        {sktest::Framing(115200, 8, ODDPARITY, ONESTOPBIT), kCsize, kParenb | kParodd, false,
         false},
        {sktest::Framing(57600, 8, NOPARITY, ONESTOPBIT, DCB_fOutX), kCsize, 0, false, false},
    };
    // All rows go through the one open port, so each also shows that bits left by the row before
    // are cleared, such as two stop bits going back to one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dcb.BaudRate);
        ASSERT_TRUE(SetCommState(port.get(), &c.dcb)) << SystemErrorText(GetLastError());
        DCB got{};
        ASSERT_TRUE(GetCommState(port.get(), &got));
        EXPECT_EQ(got.BaudRate, c.dcb.BaudRate);
        EXPECT_EQ(got.ByteSize, c.dcb.ByteSize);
        EXPECT_EQ(got.Parity, c.dcb.Parity);
        EXPECT_EQ(got.StopBits, c.dcb.StopBits);
        // What ser2net asked of the device; a pseudo-terminal keeps its speed, stop bits and
        // flow flag (and forces 8 data bits, no parity).
        unsigned cflag = 0;
        unsigned speed = 0;
        // The log is read without waiting, so this relies on SetCommState returning only after
        // ser2net has applied the settings.
        ASSERT_TRUE(LastSettings(*server_, &cflag, &speed)) << server_->DeviceLog();
        EXPECT_EQ(speed, c.dcb.BaudRate);
        // The size is a two-bit field: 7 data bits are 0x20 and 8 are 0x30, so the whole field is
        // compared and not a single bit.
        EXPECT_EQ(cflag & kCsize, c.size);
        EXPECT_EQ(cflag & kParenb, c.parity & kParenb);
        // The odd flag matters only with parity on. Even parity expects 0x100 alone, odd parity
        // 0x300; with no parity the flag is not looked at.
        if ((c.parity & kParenb) != 0) {
            EXPECT_EQ(cflag & kParodd, c.parity & kParodd);
        }
        const sktest::TtySettings took = pty_.SlaveSettings();
        EXPECT_EQ(took.ospeed, c.dcb.BaudRate);
        EXPECT_EQ((took.cflag & kCstopb) != 0, c.twoStop);
        // Only CTS output flow sets this flag. The DCB_fOutX row asks for XON/XOFF and expects it
        // clear.
        EXPECT_EQ((took.cflag & kCrtscts) != 0, c.rtscts);
    }
}

TEST_F(Ser2netTest, DataIsByteExactBothWays) {
    // Every byte value, 0xFF runs among them, through the Telnet accepter and the raw one.
    const std::string toDevice = sktest::RandomBytes(96 * 1024, 7) + std::string(300, '\xFF');
    // A seed other than that of toDevice makes the two directions differ, so data echoed back
    // cannot pass for data from the device. The closing run of 300 0xFF bytes takes 600 on the
    // Telnet connection, where each is doubled.
    const std::string fromDevice = sktest::RandomBytes(96 * 1024, 8) + std::string(300, '\xFF');
    for (const std::string& name : {server_->Rfc2217Name(), server_->SocketName()}) {
        SCOPED_TRACE(name);
        OpenedPort port(name);
        ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
        ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
        // Each direction carries 98604 bytes, more than the 65536 asked for here, so a transfer
        // cannot simply sit in one queue.
        ASSERT_TRUE(SetupComm(port.get(), 65536, 65536));
        // Writing runs beside the read below because the data may not fit in the buffers between
        // them; a write on this thread could wait for a reader that never starts.
        std::thread writer([&] { EXPECT_TRUE(sktest::WritePort(port.get(), toDevice)); });
        const std::string got = sktest::ReadFd(pty_.MasterFd(), toDevice.size());
        writer.join();
        EXPECT_EQ(got.size(), toDevice.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print both long strings; the
        // size check above tells loss from corruption.
        EXPECT_TRUE(got == toDevice);
        std::thread feeder([&] { WriteMaster(pty_.MasterFd(), fromDevice); });
        const std::string back = sktest::ReadPort(port.get(), fromDevice.size());
        feeder.join();
        EXPECT_EQ(back.size(), fromDevice.size());
        EXPECT_TRUE(back == fromDevice);
        // Closed by hand, since the destructor would run only after the pause below and the pause
        // would then be of no use.
        port.Close();
        // The next connection starts once ser2net has let the device go.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST_F(Ser2netTest, ControlLinesAndBreakReachTheDevice) {
    OpenedPort port(server_->Rfc2217Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
    // A new port has DTR and RTS on.
    EXPECT_TRUE(server_->WaitForDeviceLog("lines dtr=1 rts=1", kWaitMs)) << server_->DeviceLog();
    // The order matters, as each line step expects the state left by the one before: 1/1, then
    // 0/1, 0/0, 0/1 and back to 1/1.
    struct Step {
        DWORD function;
        const char* logged;
    } steps[] = {
        {CLRDTR, "lines dtr=0 rts=1"}, {CLRRTS, "lines dtr=0 rts=0"}, {SETRTS, "lines dtr=0 rts=1"},
        {SETDTR, "lines dtr=1 rts=1"}, {SETBREAK, "break on"},        {CLRBREAK, "break off"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.logged);
        // Some states occur twice, such as "lines dtr=0 rts=1" after CLRDTR and again after
        // SETRTS. Without clearing, an old entry would satisfy the later wait.
        server_->ClearDeviceLog();
        ASSERT_TRUE(EscapeCommFunction(port.get(), s.function));
        EXPECT_TRUE(server_->WaitForDeviceLog(s.logged, kWaitMs)) << server_->DeviceLog();
    }
}

TEST_F(Ser2netTest, PurgesReachTheDeviceAndDropUnreadInput) {
    OpenedPort port(server_->Rfc2217Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
    WriteMaster(pty_.MasterFd(), "stale");
    // All five bytes of "stale" must be in the input queue before the purge. Any still on their
    // way could arrive after it and be read in front of "fresh".
    ASSERT_TRUE(sktest::WaitUntil([&] {
        COMSTAT stat{};
        DWORD errors = 0;
        return ClearCommError(port.get(), &errors, &stat) && stat.cbInQue == 5;
    }));
    // Keeps flushes made while opening the port out of the count of two below.
    server_->ClearDeviceLog();
    ASSERT_TRUE(PurgeComm(port.get(), PURGE_RXCLEAR | PURGE_TXCLEAR));
    // One flush of the device for each of the server's buffers; the next data may only come
    // after both, or the second would drop it.
    EXPECT_TRUE(server_->WaitForDeviceLog("flush", kWaitMs, 2)) << server_->DeviceLog();
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port.get(), &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    // The port goes on as before.
    ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
    WriteMaster(pty_.MasterFd(), "fresh");
    // Exactly five bytes are read, so even one stale byte in front would make the text differ.
    EXPECT_EQ(sktest::ReadPort(port.get(), 5), "fresh");
    ASSERT_TRUE(sktest::WritePort(port.get(), "after"));
    EXPECT_EQ(sktest::ReadFd(pty_.MasterFd(), 5), "after");
}

TEST_F(Ser2netTest, ModemLinesTheDeviceReportsBecomeEvents) {
    OpenedPort port(server_->Rfc2217Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
    // Set before any line changes, because changes outside the mask raise no event.
    ASSERT_TRUE(SetCommMask(port.get(), EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    // ser2net looks at the lines about once a second and reports what changed.
    server_->SetModemInputs(kTiocmCts | kTiocmDsr | kTiocmCar);
    EXPECT_EQ(sktest::AwaitEvents(port.get(), EV_CTS | EV_DSR | EV_RLSD, kWaitMs),
              static_cast<DWORD>(EV_CTS | EV_DSR | EV_RLSD));
    // The whole status is compared, so this also requires the ring line to be off.
    ASSERT_TRUE(sktest::WaitUntil([&] {
        DWORD status = 0;
        return GetCommModemStatus(port.get(), &status) &&
               status == (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    }));
    // SetModemInputs replaces the whole set of lines, so the three already on are given again and
    // only ring changes.
    server_->SetModemInputs(kTiocmCts | kTiocmDsr | kTiocmCar | kTiocmRng);
    EXPECT_EQ(sktest::AwaitEvents(port.get(), EV_RING, kWaitMs), static_cast<DWORD>(EV_RING));
    // Leaves DSR alone on. A line going off raises its event just as one coming on does, so CTS
    // and RLSD are awaited again.
    server_->SetModemInputs(kTiocmDsr);
    EXPECT_EQ(sktest::AwaitEvents(port.get(), EV_CTS | EV_RLSD, kWaitMs),
              static_cast<DWORD>(EV_CTS | EV_RLSD));
    ASSERT_TRUE(sktest::WaitUntil([&] {
        DWORD status = 0;
        return GetCommModemStatus(port.get(), &status) && status == MS_DSR_ON;
    }));
}

TEST_F(Ser2netTest, APortInUseIsRefused) {
    // Another client (not of this process) holds the port.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port and the address go into the structure in network byte order.
    a.sin_port = htons(server_->TelnetPort());
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A completed connect does not yet mean that ser2net has given this client the device; the
    // pause lets that happen before the second client arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OpenedPort port(server_->Rfc2217Name());
    EXPECT_FALSE(port.ok());
    EXPECT_EQ(port.error(), ERROR_ACCESS_DENIED) << SystemErrorText(port.error());
    ::close(other);
}

TEST_F(Ser2netTest, Ser2netEndingUnderAnOpenPortIsALostDevicePromptly) {
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        // The SIGTERM round has ended the fixture's server, so the second round starts a new one
        // on the same pseudo-terminal.
        if (sig == SIGKILL)
            server_ = std::make_unique<sktest::Ser2net>(pty_.SlavePath());
        OpenedPort port(server_->Rfc2217Name());
        ASSERT_TRUE(port.ok()) << SystemErrorText(port.error()) << "\n" << server_->Log();
        ASSERT_TRUE(SetCommMask(port.get(), EV_RXCHAR));
        Overlapped wait;
        DWORD events = 0;
        // The wait must already be pending when the server ends: the test is that losing the
        // connection completes it. FALSE with ERROR_IO_PENDING shows that it was queued and did
        // not fail.
        ASSERT_FALSE(WaitCommEvent(port.get(), &events, wait.get()));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        const auto start = Clock::now();
        server_->End(sig);
        ASSERT_TRUE(wait.Signaled(kWaitMs));
        // Tighter than the 10 seconds allowed above: that limit stops a hang, this one checks
        // promptness.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        DWORD n = 0;
        // FALSE asks for the result without waiting, as the event has already been signaled.
        EXPECT_FALSE(GetOverlappedResult(port.get(), wait.get(), &n, FALSE));
        // Saved at once, before another call can replace it; the read below is compared with it.
        const DWORD error = GetLastError();
        // Either code is accepted because the connection may end with an orderly close or with a
        // reset.
        EXPECT_TRUE(error == ERROR_GRACEFUL_DISCONNECT || error == WSAECONNRESET)
            << SystemErrorText(error);
        char buf[8];
        // The loss is lasting: a new read fails with the same code as the wait did, and closing
        // the port still succeeds.
        EXPECT_FALSE(ReadFile(port.get(), buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), error);
        EXPECT_TRUE(port.Close());
    }
}
