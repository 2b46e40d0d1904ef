// The simulated modem on a wire: on end B of a virtual null-modem pair (the test is the computer
// on end A, through the serial API), and behind a new pseudo-terminal.
#include "sim/ModemPeers.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "support/CommPair.h"
#include "support/CommTest.h"
#include "support/SerialHandles.h"

namespace {

using std::chrono::milliseconds;

sksim::HayesModemOptions FastOptions() {
    sksim::HayesModemOptions options;
    options.numbers = {{"5551234", "CONNECT 115200", 50}};
    options.ringIntervalMs = 100;
    options.answerDelayMs = 50;
    return options;
}

// The computer's end A, opened with reads that return at once.
class ComputerEnd {
  public:
    explicit ComputerEnd(const std::string& name) : port_(name) {
        if (!port_.ok())
            return;
        const skos::COMMTIMEOUTS t{skos::MAXDWORD, 0, 0, 0, 0};
        skos::SetCommTimeouts(port_.get(), &t);
    }
    bool ok() const { return port_.ok(); }
    skos::HANDLE get() const { return port_.get(); }

    void Write(const std::string& bytes) {
        sktest::Overlapped ov;
        skos::DWORD n = 0;
        if (!skos::WriteFile(port_.get(), bytes.data(), static_cast<skos::DWORD>(bytes.size()), &n,
                             ov.get()))
            skos::GetOverlappedResult(port_.get(), ov.get(), &n, skos::TRUE);
    }
    // Reads until the input holds `text` (or 5 s passed); returns what came up to and with it.
    std::string ReadUntil(const std::string& text) {
        sktest::WaitUntil([&] {
            Drain();
            return buffer_.find(text) != std::string::npos;
        });
        const std::size_t at = buffer_.find(text);
        if (at == std::string::npos)
            return buffer_;
        std::string got = buffer_.substr(0, at + text.size());
        buffer_.erase(0, at + text.size());
        return got;
    }
    skos::DWORD ModemStatus() const {
        skos::DWORD s = 0;
        skos::GetCommModemStatus(port_.get(), &s);
        return s;
    }
    bool Carrier() const { return (ModemStatus() & skos::MS_RLSD_ON) != 0; }

  private:
    void Drain() {
        char b[256];
        sktest::Overlapped ov;
        skos::DWORD n = 0;
        while (skos::ReadFile(port_.get(), b, sizeof b, &n, ov.get()) && n > 0)
            buffer_.append(b, n);
    }

    sktest::OpenedPort port_;
    std::string buffer_;
};

TEST(VirtualModemPeer, DialRaisesCarrierOnTheComputerEndAndDtrDropHangsUp) {
    skos::VirtualNullModem wire("SIMV-A1", "SIMV-B1");
    sksim::VirtualModemPeer peer(wire, FastOptions());
    ComputerEnd a("SIMV-A1");
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(a.Carrier());
    EXPECT_NE(a.ModemStatus() & skos::MS_DSR_ON, 0u);  // the modem is ready

    a.Write("ATZE1M1\r");
    EXPECT_EQ(a.ReadUntil("OK\r\n"), "ATZE1M1\r\r\nOK\r\n");
    a.Write("ATDT5551234\r");
    EXPECT_EQ(a.ReadUntil("CONNECT 115200\r\n"), "ATDT5551234\r\r\nCONNECT 115200\r\n");
    EXPECT_TRUE(a.Carrier());  // raised before the connect line was sent
    a.Write("hello");
    EXPECT_EQ(a.ReadUntil("hello"), "hello");

    // The modem component's hang-up by DTR drop.
    ASSERT_TRUE(skos::EscapeCommFunction(a.get(), skos::CLRDTR));
    EXPECT_TRUE(sktest::WaitUntil([&] { return !peer.Modem().OnLine(); }));
    EXPECT_TRUE(sktest::WaitUntil([&] { return !a.Carrier(); }));
    EXPECT_NE(a.ModemStatus() & skos::MS_DSR_ON, 0u);
    ASSERT_TRUE(skos::EscapeCommFunction(a.get(), skos::SETDTR));
    a.Write("AT\r");
    EXPECT_EQ(a.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");  // command mode, nothing before it
}

TEST(VirtualModemPeer, RingsReachTheComputerAsRingEventsAndLines) {
    skos::VirtualNullModem wire("SIMV-A2", "SIMV-B2");
    sksim::VirtualModemPeer peer(wire, FastOptions());
    ComputerEnd a("SIMV-A2");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(skos::SetCommMask(a.get(), skos::EV_RING | skos::EV_RLSD));
    peer.Modem().IncomingCall();

    sktest::Overlapped ov;
    skos::DWORD mask = 0;
    if (!skos::WaitCommEvent(a.get(), &mask, ov.get())) {
        ASSERT_EQ(skos::GetLastError(), skos::ERROR_IO_PENDING);
        ASSERT_TRUE(ov.Signaled(5000));
        skos::DWORD ignored = 0;
        ASSERT_TRUE(skos::GetOverlappedResult(a.get(), ov.get(), &ignored, skos::FALSE));
    }
    EXPECT_EQ(mask, skos::EV_RING);
    EXPECT_EQ(a.ReadUntil("RING\r\n"), "\r\nRING\r\n");

    a.Write("ATA\r");
    EXPECT_NE(a.ReadUntil("CONNECT 115200\r\n").find("ATA\r"), std::string::npos);
    EXPECT_TRUE(a.Carrier());
    // The far end hangs up: carrier drops and NO CARRIER is reported.
    peer.Modem().RemoteHangup();
    EXPECT_EQ(a.ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(sktest::WaitUntil([&] { return !a.Carrier(); }));
}

TEST(VirtualModemPeer, ClosingTheComputerEndHangsUp) {
    skos::VirtualNullModem wire("SIMV-A3", "SIMV-B3");
    sksim::VirtualModemPeer peer(wire, FastOptions());
    {
        ComputerEnd a("SIMV-A3");
        ASSERT_TRUE(a.ok());
        a.Write("ATD5551234\r");
        EXPECT_NE(a.ReadUntil("CONNECT 115200\r\n").size(), 0u);
        EXPECT_TRUE(peer.Modem().OnLine());
    }
    EXPECT_TRUE(sktest::WaitUntil([&] { return !peer.Modem().OnLine(); }));
    ComputerEnd again("SIMV-A3");
    ASSERT_TRUE(again.ok());
    again.Write("AT\r");
    EXPECT_EQ(again.ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
}

// Reads from a descriptor until what came holds `text` or 5 s passed; returns what came.
std::string ReadFdUntil(int fd, const std::string& text) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char b[256];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0)
            break;
        got.append(b, static_cast<std::size_t>(n));
    }
    return got;
}

void WriteFd(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(PtyModemPeer, AProgramClosingTheDeviceHangsUpAndTheNextFindsCommandMode) {
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    sksim::PtyModemPeer peer(FastOptions(), sksim::MakeEchoParty(),
                             [&](bool isOpen) { ++(isOpen ? opened : closed); });
    ASSERT_EQ(peer.DevicePath().rfind("/dev/pts/", 0), 0u);

    int fd = ::open(peer.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteFd(fd, "ATDT5551234\r");
    EXPECT_EQ(ReadFdUntil(fd, "CONNECT 115200\r\n"), "ATDT5551234\r\r\nCONNECT 115200\r\n");
    EXPECT_TRUE(peer.Modem().DataMode());
    WriteFd(fd, "ping");
    EXPECT_EQ(ReadFdUntil(fd, "ping"), "ping");
    EXPECT_EQ(opened.load(), 1);
    ::close(fd);
    // The peer hangs up and then reports the close: wait for both.
    EXPECT_TRUE(sktest::WaitUntil([&] { return !peer.Modem().OnLine() && closed.load() > 0; }));
    EXPECT_EQ(closed.load(), 1);

    // The next program finds the modem in command mode, with nothing stale to read.
    fd = ::open(peer.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteFd(fd, "AT\r");
    EXPECT_EQ(ReadFdUntil(fd, "OK\r\n"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(opened.load(), 2);
    ::close(fd);
}

TEST(PtyModemPeer, AnIdleDeviceCostsNoBusyLoop) {
    sksim::PtyModemPeer peer(FastOptions());
    // While no program has the device open the reader only looks every few tens of ms: over
    // half a second the process uses a small fraction of that in CPU time.
    const std::clock_t start = std::clock();
    std::this_thread::sleep_for(milliseconds(500));
    const double cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_LT(cpuSeconds, 0.25);
}

TEST(PtyModemPeer, TheCommComponentTalksToItAndHangsUpByClosing) {
    sksim::PtyModemPeer peer(FastOptions());
    skcomm::TSkComm comm(nullptr);
    comm.SetDeviceName(peer.DevicePath());
    std::vector<std::string> log;
    skcomm::RecordingClient client("c", log);
    client.SetComm(&comm);
    const auto received = [&] {
        std::string all;
        for (const std::string& e : log) {
            if (e.rfind("c:data:", 0) == 0)
                all += e.substr(7);
        }
        return all;
    };
    for (int round = 0; round < 2; ++round) {
        log.clear();
        comm.Open();
        const std::string dial = "ATDT5551234\r";
        ASSERT_EQ(comm.WriteBuf(dial.data(), static_cast<std::int32_t>(dial.size())),
                  static_cast<std::int32_t>(dial.size()));
        EXPECT_TRUE(sktest::PumpUntil([&] {
            return received().find("CONNECT 115200\r\n") != std::string::npos;
        })) << "round "
            << round;
        EXPECT_EQ(received(), "ATDT5551234\r\r\nCONNECT 115200\r\n") << "round " << round;
        EXPECT_TRUE(peer.Modem().OnLine());
        comm.Close();
        EXPECT_TRUE(sktest::WaitUntil([&] { return !peer.Modem().OnLine(); })) << "round " << round;
    }
}

}  // namespace
