// skcomm watch and skcomm capture, run as a user runs them on a pseudo-terminal whose other end
// the test writes to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/CommTest.h"
#include "support/Program.h"
#include "support/Pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

using Program = sktest::SkcommProcess;

// Waits until the program has opened the pseudo-terminal (it then leaves canonical mode), so
// what the test writes is read as raw bytes.
bool Opened(const sktest::PtyPair& pty) {
    return sktest::WaitUntil([&] { return (pty.SlaveSettings().lflag & ICANON) == 0; });
}

void Send(const sktest::PtyPair& pty, const std::string& bytes) {
    ASSERT_EQ(write(pty.MasterFd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

// Hangs the pseudo-terminal up: its master side is closed (the descriptor number then stands for
// /dev/null, which the pair's own destructor closes).
void HangUp(const sktest::PtyPair& pty) {
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(nul, 0);
    ASSERT_GE(dup3(nul, pty.MasterFd(), O_CLOEXEC), 0);
    close(nul);
}

// The one line of standard error after a hang-up: the comm component's report of the lost
// device.
void ExpectDeviceGone(const std::string& errors) {
    const std::string gone = " (1167), The device is not connected.\n";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    ASSERT_GE(errors.size(), gone.size()) << errors;
    EXPECT_EQ(errors.substr(errors.size() - gone.size()), gone) << errors;
}

TEST(WatchCaptureCli, WatchPrintsEachStringAsItArrivesUntilThePortFails) {
    sktest::PtyPair pty;
    Program p({"watch", pty.SlavePath(), "--baud", "115200", "OK", "ERROR", "^M"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(Opened(pty));
    // Each line is there before the next bytes are sent: the output is flushed at once.
    Send(pty, "at ok");
    EXPECT_EQ(p.Output(5), "0 OK\n");
    Send(pty, "ERR");
    Send(pty, "OR\0\r"s);
    EXPECT_EQ(p.Output(13), "1 ERROR\n2 ^M\n");
    HangUp(pty);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Rest(), "");
    ExpectDeviceGone(p.Errors());
}

TEST(WatchCaptureCli, WatchWithCaseEndsAfterItsTime) {
    sktest::PtyPair pty;
    const auto started = Clock::now();
    Program p({"watch", pty.SlavePath(), "--case", "--for", "1", "OK"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(Opened(pty));
    Send(pty, "ok Ok OK");
    EXPECT_EQ(p.Output(5), "0 OK\n");
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(p.Rest(), "");
    EXPECT_EQ(p.Errors(), "");
}

TEST(WatchCaptureCli, CapturePrintsEachMessage) {
    sktest::PtyPair pty;
    Program p({"capture", pty.SlavePath(), "--start", "^B", "--finish", "^C", "--max", "5", "--for",
               "30"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(Opened(pty));
    Send(pty, "noise\x02hel");
    Send(pty, "lo\x03");
    EXPECT_EQ(p.Output(6), "hello\n");
    Send(pty,
         "\x02"
         "a\0b\x03\x02"
         "0123456789\x03"s);
    EXPECT_EQ(p.Output(10), "a b\n56789\n");
    HangUp(pty);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Rest(), "");
    ExpectDeviceGone(p.Errors());
}

// A print that fails ends the run with exit code 1, whether the component guards its handler (the
// capture) or lets the exception travel to the comm component's hand-off (the watch).
TEST(WatchCaptureCli, AFailedPrintEndsTheRun) {
    const std::vector<std::vector<std::string>> commands = {
        {"watch", "PORT", "OK"},
        {"capture", "PORT", "--start", "", "--finish", "K"},
    };
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        sktest::PtyPair pty;
        args[1] = pty.SlavePath();
        Program p(args);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(Opened(pty));
        p.CloseOutput();
        Send(pty, "OK");
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_EQ(p.Errors(), "cannot write to standard output\n");
    }
}

TEST(WatchCaptureCli, UsageAndOpeningErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"watch"}, 2, "skcomm watch: no PORT given"},
        {{"watch", "VCOM1"}, 2, "skcomm watch: no STRING given"},
        {{"watch", "VCOM1", "--for", "soon", "OK"}, 2, "--for: 'soon' is not a number of seconds"},
        {{"watch", "VCOM1", "--bogus", "OK"}, 2, "skcomm watch: unexpected argument '--bogus'"},
        {{"capture", "VCOM1", "--finish", "^C"}, 2, "skcomm capture: --start is required"},
        {{"capture", "VCOM1", "--start", "^B"}, 2, "skcomm capture: --finish is required"},
        {{"capture", "VCOM1", "--start", "", "--finish", "^M", "--max", "-1"},
         2,
         "--max: '-1' is not a number of characters"},
        {{"watch", "/dev/ttyNOPE", "OK"}, 1, "Specified device not found (/dev/ttyNOPE).\n"},
        {{"capture", "/dev/ttyNOPE", "--start", "", "--finish", "^M"},
         1,
         "Specified device not found (/dev/ttyNOPE).\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " '" + a + "'";
        SCOPED_TRACE(line);
        Program p(c.args);
        ASSERT_TRUE(p.Started());
        EXPECT_EQ(p.Wait(), c.status);
        const std::string errors = p.Errors();
        if (c.status == 1) {
            EXPECT_EQ(errors, c.message);
        } else {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
            EXPECT_NE(errors.find("usage: skcomm " + c.args[0]), std::string::npos) << errors;
        }
        EXPECT_EQ(p.Rest(), "");
    }
}

}  // namespace
