/*
 * Starts an lrzsz program as a child process and connects its standard input and output to the
 * test's line. Start prepares the child's terminal or socket, its log file and its arguments,
 * forks, and then lets the relay carry bytes to and from masterFd_. Reap is the one place that
 * collects the child, and ended_ records that for WaitForExit, Stop and Signal. The destructor
 * stops the child first, then the relay, and closes the descriptors last.
 */
#include "support/Lrzsz.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/CommTest.h"
#include "support/ProgramPath.h"

namespace sktest {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

}  // namespace

std::vector<BatchFile> MakeBatch() {
    return {{"empty.bin", ""},
            {"whole-blocks.bin", RandomBytes(8 * 1024, 21)},
            {"large.bin", RandomBytes(300 * 1024 + 321, 22)}};
}

std::optional<std::string> FindLrzsz(const std::string& name) {
    if (auto found = SearchPath(name))
        return found;
    return SearchPath("l" + name);
}

bool LrzszAvailable() {
    // Searched once per process; a later change of PATH is not noticed.
    static const bool available = FindLrzsz("sx") && FindLrzsz("rx") && FindLrzsz("sb") &&
                                  FindLrzsz("rb") && FindLrzsz("sz") && FindLrzsz("rz");
    return available;
}

std::string LrzszMissingMessage() {
    return "lrzsz is not installed (sx, rx, sb, rb, sz and rz, or lsx, lrx, lsb, lrb, lsz and "
           "lrz, are not on PATH): the interoperability tests with it do not run. Install the "
           "Debian package lrzsz (scripts/setup.sh does, as root).";
}

LrzszProcess::LrzszProcess(const std::string& name, const std::vector<std::string>& args,
                           int masterFd, const std::string& folder, LrzszLine line)
    : masterFd_(masterFd) {
    // A constructor that throws gets no destructor call, so whatever Start had opened or created
    // is released here.
    try {
        Start(name, args, folder, line);
    } catch (...) {
        CloseDescriptors();
        if (!logPath_.empty())
            ::unlink(logPath_.c_str());
        throw;
    }
}

// Resetting to -1 makes a second call harmless. masterFd_ is left alone, as it belongs to the
// caller.
void LrzszProcess::CloseDescriptors() {
    for (int* fd : {&ownSlave_, &ownSocket_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void LrzszProcess::Start(const std::string& name, const std::vector<std::string>& args,
                         const std::string& folder, LrzszLine line) {
    const auto program = FindLrzsz(name);
    if (!program)
        throw std::runtime_error(LrzszMissingMessage());
    if (line == LrzszLine::Socket) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            Fail("socketpair for lrzsz");
        ownSlave_ = ends[0];
        ownSocket_ = ends[1];
    } else {
        // The parent keeps the slave side open as long as the object lives, so the relay never
        // sees the line hang up when lrzsz exits.
        ownSlave_ = ::open(own_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ownSlave_ < 0)
            Fail("open of the lrzsz terminal");
        termios raw{};
        if (::tcgetattr(ownSlave_, &raw) != 0)
            Fail("tcgetattr of the lrzsz terminal");
        ::cfmakeraw(&raw);
        if (::tcsetattr(ownSlave_, TCSANOW, &raw) != 0)
            Fail("tcsetattr of the lrzsz terminal");
    }
    char logTemplate[] = "/tmp/skcomm-lrzsz-log-XXXXXX";
    const int log = ::mkostemp(logTemplate, O_CLOEXEC);
    if (log < 0)
        Fail("mkostemp for the lrzsz log");
    logPath_ = logTemplate;
    command_ = *program;
    // Everything the child needs is prepared here: after fork only async-signal-safe calls.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(*program);
    for (const std::string& a : args) {
        argvStrings.push_back(a);
        command_ += " " + a;
    }
    // The pointers refer to the strings' own buffers, so argvStrings must be complete first:
    // growing it could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(log);
        Fail("fork");
    }
    if (pid_ == 0) {
        // dup2 gives copies without the close-on-exec flag, so these three survive execv. A
        // failure here ends the child with 126, and a failed execv with 127, so neither passes for
        // a clean exit.
        if (::chdir(folder.c_str()) != 0 || ::dup2(ownSlave_, STDIN_FILENO) < 0 ||
            ::dup2(ownSlave_, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0)
            ::_exit(126);
        // The test process's other descriptors (the pairs' master sides among them) stay with it.
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    // The relay gets the parent's end of the line: the second socket when there is one, otherwise
    // the master side of own_.
    relay_.emplace(masterFd_, ownSocket_ >= 0 ? ownSocket_ : own_.MasterFd());
}

LrzszProcess::~LrzszProcess() {
    Stop();
    // The relay has to go before the descriptors, because it may still be using ownSocket_.
    relay_.reset();
    CloseDescriptors();
    if (!logPath_.empty())
        ::unlink(logPath_.c_str());
}

bool LrzszProcess::Reap(bool block) {
    // A child can be collected once, so later calls answer from ended_. With `block` false, a
    // running child gives false at once.
    if (ended_ || pid_ <= 0)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_ || r < 0) {
        ended_ = true;
        status_ = status;
    }
    return ended_;
}

bool LrzszProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks before looking at the clock, so a zero timeout still notices a child that has ended.
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool LrzszProcess::ExitedCleanly() const {
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void LrzszProcess::Stop() {
    if (ended_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the program half a second to finish; SIGKILL cannot be ignored, so the
    // blocking Reap after it does not wait on the program's cooperation.
    if (!WaitForExit(std::chrono::milliseconds(500))) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
}

void LrzszProcess::Signal(int sig) {
    // Until Reap has collected the child, its process number stays reserved, so the signal cannot
    // reach an unrelated process.
    if (!ended_ && pid_ > 0)
        ::kill(pid_, sig);
}

std::string LrzszProcess::Log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // lrzsz redraws its progress on one line; the end of the log is what tells.
    constexpr std::size_t kShown = 1500;
    // A log of 4000 characters is shown as "..." and the characters from 2500 on.
    if (text.size() > kShown)
        text = "..." + text.substr(text.size() - kShown);
    return command_ + "\n" + text;
}

}  // namespace sktest
