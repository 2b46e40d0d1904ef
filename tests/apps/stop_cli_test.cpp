// How the programs that keep a port open end, run as a user runs them on a pseudo-terminal: when
// the other side goes away they end by themselves with the device's message and a non-zero
// status; SIGINT and SIGTERM end them with their clean-up, and a second signal (or a clean-up
// that does not finish) ends them at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/CommTest.h"
#include "support/Program.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Command {
    const char* name;
    std::vector<std::string> args;  // after the port
    bool pipeInput;                 // standard input stays open
    int statusOnSignal;             // 0: 128 + the signal
};

const sktest::TempDir& Scratch() {
    static const sktest::TempDir dir("skcomm-stop");
    return dir;
}

std::string OutFile() {
    const std::string path = Scratch().File("out.bin");
    sktest::WriteFile(path, std::string(100000, 'x'));
    return path;
}

std::vector<Command> Commands() {
    return {
        {"cat", {}, true, 0},
        {"watch", {"OK"}, false, 0},
        {"capture", {"--start", "<", "--finish", ">"}, false, 0},
        {"probe", {"--hold", "120"}, false, 0},
        // A transfer stopped by a signal is cancelled: it did not complete.
        {"receive", {"--protocol", "zmodem", "--dir", Scratch().Path().string()}, false, 1},
        {"send", {"--protocol", "zmodem", OutFile()}, false, 1},
        {"receive", {"--protocol", "xmodem", "--file", Scratch().File("in.bin")}, false, 1},
    };
}

std::string Describe(const Command& c) {
    std::string text = c.name;
    for (const std::string& a : c.args)
        text += " " + a;
    return text;
}

std::vector<std::string> ArgsFor(const Command& c, const std::string& port) {
    std::vector<std::string> args = {c.name, port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return args;
}

// The program has opened the pseudo-terminal: it leaves canonical mode then.
bool Opened(const sktest::PtyPair& pty) {
    return sktest::WaitUntil([&] { return (pty.SlaveSettings().lflag & ICANON) == 0; });
}

// Waits up to `limit` for the program's end; the time it took, or `limit` when it did not end.
std::chrono::milliseconds TimeToEnd(sktest::SkcommProcess& p, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (!p.Exited() && Clock::now() - start < limit)
        std::this_thread::sleep_for(10ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(StopCli, TheDeviceGoingAwayEndsEveryProgramWithItsMessage) {
    for (const Command& c : Commands()) {
        SCOPED_TRACE(Describe(c));
        auto pty = std::make_unique<sktest::PtyPair>();
        const std::string port = pty->SlavePath();
        sktest::SkcommProcess p(ArgsFor(c, port), c.pipeInput);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(Opened(*pty));
        std::this_thread::sleep_for(200ms);
        pty.reset();  // the other side hangs up
        EXPECT_LT(TimeToEnd(p, 20s), 5000ms) << "ends by itself, promptly";
        EXPECT_EQ(p.Wait(), 1);
        const std::string errors = p.Errors();
        EXPECT_NE(errors.find("Lost device " + port + " (1167), The device is not connected.\n"),
                  std::string::npos)
            << errors;
    }
}

TEST(StopCli, SigintAndSigtermEndEveryProgramCleanly) {
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const Command& c : Commands()) {
            SCOPED_TRACE(Describe(c) + ", signal " + std::to_string(sig));
            sktest::PtyPair pty;
            sktest::SkcommProcess p(ArgsFor(c, pty.SlavePath()), c.pipeInput);
            ASSERT_TRUE(p.Started());
            ASSERT_TRUE(Opened(pty));
            std::this_thread::sleep_for(200ms);
            p.Signal(sig);
            EXPECT_LT(TimeToEnd(p, 20s), 4000ms) << "ends within its time to stop";
            EXPECT_EQ(p.Wait(), c.statusOnSignal != 0 ? c.statusOnSignal : 128 + sig) << p.Errors();
        }
    }
}

// cat's standard output is a pipe nobody reads while the other side keeps sending: the program
// is stuck in a write and cannot stop by itself. A second signal ends it at once; a single one
// ends it once its time to stop (5 s) is up.
TEST(StopCli, ASecondSignalOrTheEndOfTheTimeToStopEndsAStuckProgram) {
    for (const bool twice : {true, false}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        sktest::PtyPair pty;
        sktest::SkcommProcess p({"cat", pty.SlavePath()}, true);
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(Opened(pty));
        const int flags = fcntl(pty.MasterFd(), F_GETFL);
        ASSERT_EQ(fcntl(pty.MasterFd(), F_SETFL, flags | O_NONBLOCK), 0);
        const std::string chunk(4096, 'y');
        // Far more than the pipe and the port's queues hold.
        for (int i = 0; i < 2000; ++i) {
            if (write(pty.MasterFd(), chunk.data(), chunk.size()) < 0)
                std::this_thread::sleep_for(1ms);
        }
        p.Signal(SIGTERM);
        EXPECT_FALSE(p.Exited()) << "stuck, it cannot stop by itself at once";
        std::this_thread::sleep_for(300ms);
        if (twice) {
            p.Signal(SIGTERM);
            EXPECT_LT(TimeToEnd(p, 20s), 2000ms);
        } else {
            EXPECT_LT(TimeToEnd(p, 20s), 9000ms);
        }
        EXPECT_EQ(p.Wait(), 128 + SIGTERM);
    }
}

}  // namespace
