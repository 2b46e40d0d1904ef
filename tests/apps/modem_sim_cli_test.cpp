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

#include "support/TempFiles.h"

namespace {

// The program running in a child process: standard output on a pipe, standard error in a file.
class ModemSimProcess {
  public:
    explicit ModemSimProcess(const std::vector<std::string>& args) : errPath_(dir_.File("err")) {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>("skcomm"), const_cast<char*>("modem-sim")};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(SKCOMM_APP_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~ModemSimProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    // The first line of standard output (without its newline); "" when none came within 5 s.
    std::string FirstLine() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(out_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return "";
    }
    // Sends `sig` (when given) and returns the exit status (-1 for anything but a normal exit).
    int Finish(int sig = 0) {
        if (sig != 0)
            kill(pid_, sig);
        int st = 0;
        waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    std::string Errors() const { return sktest::ReadFile(errPath_); }

  private:
    sktest::TempDir dir_;
    std::string errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

std::string ReadUntil(int fd, const std::string& text) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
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
    ModemSimProcess sim({});
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, "ATDT5551234\r"));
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
    sktest::WriteFile(numbers, "555-2000 BUSY 10\n");
    ModemSimProcess sim({"--numbers", numbers, "--ring-after", "0.2"});
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty());
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Send(fd, "ATE0\rATDT5552000\r"));
    EXPECT_EQ(ReadUntil(fd, "BUSY\r\n"), "ATE0\r\r\nOK\r\n\r\nBUSY\r\n");
    EXPECT_EQ(ReadUntil(fd, "RING\r\n"), "\r\nRING\r\n");
    ASSERT_TRUE(Send(fd, "ATA\r"));
    EXPECT_NE(ReadUntil(fd, "CONNECT 115200\r\n").find("CONNECT 115200"), std::string::npos);
    close(fd);
    EXPECT_EQ(sim.Finish(SIGTERM), 0);
}

TEST(ModemSimCli, ReportsBadArgumentsAndABadNumbersFile) {
    ModemSimProcess usage({"--ring-after", "soon"});
    EXPECT_EQ(usage.Finish(), 2);
    EXPECT_NE(usage.Errors().find("--ring-after: 'soon' is not a number of seconds"),
              std::string::npos)
        << usage.Errors();

    sktest::TempDir dir;
    const std::string numbers = dir.File("numbers");
    sktest::WriteFile(numbers, "5551234 CONNECT 9600\n5552000 RINGING\n");
    ModemSimProcess bad({"--numbers", numbers});
    EXPECT_EQ(bad.Finish(), 1);
    EXPECT_NE(bad.Errors().find(numbers + ":2: cannot read \"5552000 RINGING\""), std::string::npos)
        << bad.Errors();
}

}  // namespace
