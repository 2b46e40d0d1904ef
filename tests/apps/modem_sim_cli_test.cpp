// skcomm modem-sim, run as a user runs it: a program opens the device it prints and talks to
// the modem there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Program.h"
#include "support/TempFiles.h"

namespace {

// Returns whatever has come when the text is found, the device closes or 6 seconds pass, so a
// failed comparison shows the partial answer. Bytes that arrive behind the text in the same read
// are returned as well, not kept for the next call.
std::string ReadUntil(int fd, const std::string& text) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is checked even when nothing arrives.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char b[256];
        const ssize_t n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        got.append(b, static_cast<std::size_t>(n));
    }
    return got;
}

bool Send(int fd, const std::string& text) {
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(ModemSimCli, DialsOnThePrintedDeviceAndStopsCleanlyOnSigint) {
    sktest::SkcommProcess sim({"modem-sim"});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, "ATDT5551234\r"));
    // The modem echoes the command with its CR, then sends its result between two CR LF pairs,
    // hence \r\r\n. The test sets no raw mode, so the exact match also needs a device that adds no
    // echo or translation of its own.
    EXPECT_EQ(ReadUntil(fd, "CONNECT 115200\r\n"), "ATDT5551234\r\r\nCONNECT 115200\r\n");
    close(fd);
    EXPECT_EQ(sim.Finish(SIGINT), 0);
    const std::string log = sim.Errors();
    EXPECT_NE(log.find("command: ATDT5551234"), std::string::npos) << log;
    EXPECT_NE(log.find("connected: CONNECT 115200"), std::string::npos) << log;
}

TEST(ModemSimCli, UsesTheNumbersFileAndRingsAfterAProgramOpens) {
    sktest::TempDir dir;
    const std::string numbers = dir.File("numbers");
    // The file writes the number with a hyphen while the test dials 5552000, so the two must match
    // without it.
    sktest::WriteFile(numbers, "555-2000 BUSY 10\n");
    sktest::SkcommProcess sim({"modem-sim", "--numbers", numbers, "--ring-after", "0.2"});
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty());
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Two commands in one write. ATE0 is still echoed because echo is on while it arrives; the
    // dial command after it is not, so only its result follows the OK.
    ASSERT_TRUE(Send(fd, "ATE0\rATDT5552000\r"));
    EXPECT_EQ(ReadUntil(fd, "BUSY\r\n"), "ATE0\r\r\nOK\r\n\r\nBUSY\r\n");
    EXPECT_EQ(ReadUntil(fd, "RING\r\n"), "\r\nRING\r\n");
    ASSERT_TRUE(Send(fd, "ATA\r"));
    // Only searched for, not compared whole, so another RING ahead of the result does no harm.
    EXPECT_NE(ReadUntil(fd, "CONNECT 115200\r\n").find("CONNECT 115200"), std::string::npos);
    close(fd);
    EXPECT_EQ(sim.Finish(SIGTERM), 0);
}

TEST(ModemSimCli, ReportsBadArgumentsAndABadNumbersFile) {
    sktest::SkcommProcess usage({"modem-sim", "--ring-after", "soon"});
    EXPECT_EQ(usage.Finish(), 2);
    EXPECT_NE(usage.Errors().find("--ring-after: 'soon' is not a number of seconds"),
              std::string::npos)
        << usage.Errors();

    sktest::TempDir dir;
    const std::string numbers = dir.File("numbers");
    sktest::WriteFile(numbers, "5551234 CONNECT 9600\n5552000 RINGING\n");
    sktest::SkcommProcess bad({"modem-sim", "--numbers", numbers});
    EXPECT_EQ(bad.Finish(), 1);
    EXPECT_NE(bad.Errors().find(numbers + ":2: cannot read \"5552000 RINGING\""), std::string::npos)
        << bad.Errors();
}

}  // namespace
