// skcomm send and skcomm receive, run as a user runs them, with lrzsz at the other end of a
// pseudo-terminal pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

namespace {

using namespace std::chrono_literals;

struct RunResult {
    int status = -1;
    std::string out;  // standard output and standard error together
};

RunResult RunSkcomm(const std::string& arguments) {
    const std::string command = std::string(SKCOMM_APP_PATH) + " " + arguments + " 2>&1";
    RunResult r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(random() & 0xFF);
    return data;
}

struct BatchFile {
    std::string name;
    std::string data;
};

std::vector<BatchFile> MakeBatch() {
    return {{"empty.bin", ""},
            {"blocks.bin", RandomBytes(4 * 1024, 31)},
            {"large.bin", RandomBytes(200 * 1024 + 77, 32)}};
}

// Short waits, so a stall of lrzsz costs seconds.
const std::string kWaits = " --timeout 2500 --max-errors 10";

// Runs the program with `args`, its output going to a file, while `peer` runs; when the peer has
// finished and the program is still at work a few seconds later (waiting for a closing byte
// that lrzsz lost when it exited), it gets SIGINT, as from Ctrl-C.
struct Interrupted {
    RunResult result;
    bool interrupted = false;
};

Interrupted RunSkcommBeside(const std::vector<std::string>& args, sktest::LrzszProcess& peer,
                            const sktest::TempDir& folder) {
    using Clock = std::chrono::steady_clock;
    Interrupted r;
    const std::string outPath = folder.File("skcomm-output.txt");
    std::vector<std::string> strings = {SKCOMM_APP_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0)
        return r;
    const auto limit = Clock::now() + 60s;
    std::optional<Clock::time_point> peerEnded;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(20ms);
        if (!peerEnded && peer.WaitForExit(0ms))
            peerEnded = Clock::now();
        const bool lingering = peerEnded && Clock::now() - *peerEnded >= 3s;
        if (!r.interrupted && (lingering || Clock::now() >= limit)) {
            r.interrupted = true;
            ::kill(pid, SIGINT);
        }
    }
    r.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.result.out = sktest::ReadFile(outPath);
    return r;
}

TEST(TransferCli, SendMovesABatchToRb) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-send-ours");
    sktest::TempDir theirs("skcomm-send-theirs");
    const std::vector<BatchFile> batch = {{"short.bin", RandomBytes(1000, 30)},
                                          {"blocks.bin", RandomBytes(4 * 1024, 31)},
                                          {"large.bin", RandomBytes(200 * 1024 + 77, 32)}};
    std::vector<std::string> args = {"send",      pty.SlavePath(), "--protocol",   "ymodem",
                                     "--timeout", "2500",          "--max-errors", "10"};
    for (const BatchFile& f : batch) {
        sktest::WriteFile(ours.Path() / f.name, f.data);
        args.push_back(ours.File(f.name));
    }
    sktest::LrzszProcess rb("rb", {}, pty.MasterFd(), theirs.Path().string());
    const Interrupted r = RunSkcommBeside(args, rb, ours);
    const bool rbFinished = rb.WaitForExit(0ms) && rb.ExitedCleanly();
    if (r.interrupted) {
        // rb lost the answer to our closing block when it exited; Ctrl-C then cancels.
        EXPECT_TRUE(rbFinished) << r.result.out << "\n" << rb.Log();
        EXPECT_EQ(r.result.status, 1) << r.result.out;
        EXPECT_NE(r.result.out.find("skcomm send: cancelled on this side (exit code -3)"),
                  std::string::npos)
            << r.result.out;
    } else if (r.result.status != 0 && rbFinished) {
        // The same loss, seen by the error limit.
        EXPECT_NE(r.result.out.find("skcomm send: error limit reached (exit code -9)"),
                  std::string::npos)
            << r.result.out;
    } else {
        EXPECT_EQ(r.result.status, 0) << r.result.out << "\n" << rb.Log();
        EXPECT_NE(r.result.out.find("skcomm send: transfer completed (exit code 0)"),
                  std::string::npos)
            << r.result.out;
    }
    for (const BatchFile& f : batch) {
        const auto path = theirs.Path() / f.name;
        sktest::WaitUntil([&] { return sktest::ReadFile(path) == f.data; }, 2s);
        EXPECT_TRUE(sktest::ReadFile(path) == f.data) << f.name << " arrived changed";
    }
}

TEST(TransferCli, ReceiveTakesABatchFromSb) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-receive-ours");
    sktest::TempDir theirs("skcomm-receive-theirs");
    const std::vector<BatchFile> batch = MakeBatch();
    std::vector<std::string> args = {"-k"};
    for (const BatchFile& f : batch) {
        sktest::WriteFile(theirs.Path() / f.name, f.data);
        args.push_back(f.name);
    }
    sktest::LrzszProcess sb("sb", args, pty.MasterFd(), theirs.Path().string());
    const RunResult r = RunSkcomm("receive " + pty.SlavePath() + " --protocol ymodem" + kWaits +
                                  " --dir " + ours.Path().string());
    EXPECT_EQ(r.status, 0) << r.out << "\n" << sb.Log();
    EXPECT_NE(r.out.find("skcomm receive: transfer completed (exit code 0)"), std::string::npos)
        << r.out;
    for (const BatchFile& f : batch) {
        const std::string got = sktest::ReadFile(ours.Path() / f.name);
        EXPECT_EQ(got.size(), f.data.size()) << f.name;
        EXPECT_TRUE(got == f.data) << f.name << " arrived changed";
    }
}

TEST(TransferCli, ArgumentErrorsAreRefusedBeforeThePortIsOpened) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"receive VCOM1 --protocol xmodem", "XMODEM carries no file name: give it with --file"},
        {"send VCOM1 --protocol zmodem a.bin", "--protocol: 'zmodem' is not one of"},
        {"send VCOM1 --protocol xmodem a.bin b.bin", "XMODEM sends one file"},
        {"send VCOM1 --protocol ymodem --timeout soon a.bin", "--timeout: 'soon' is not"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunSkcomm(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find("usage: skcomm"), std::string::npos) << r.out;
    }
}

}  // namespace
