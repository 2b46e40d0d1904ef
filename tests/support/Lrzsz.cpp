#include "support/Lrzsz.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

namespace sktest {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> SearchPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (IsExecutable(candidate))
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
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
    static const bool available =
        FindLrzsz("sx") && FindLrzsz("rx") && FindLrzsz("sb") && FindLrzsz("rb");
    return available;
}

std::string LrzszMissingMessage() {
    return "lrzsz is not installed (sx, rx, sb and rb, or lsx, lrx, lsb and lrb, are not on "
           "PATH): the interoperability tests with it do not run. Install the Debian package "
           "lrzsz (scripts/setup.sh does, as root).";
}

LrzszProcess::LrzszProcess(const std::string& name, const std::vector<std::string>& args,
                           int masterFd, const std::string& folder)
    : masterFd_(masterFd) {
    try {
        Start(name, args, folder);
    } catch (...) {
        CloseDescriptors();
        if (!logPath_.empty())
            ::unlink(logPath_.c_str());
        throw;
    }
}

void LrzszProcess::CloseDescriptors() {
    for (int* fd : {&stopPipe_[0], &stopPipe_[1], &ownSlave_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void LrzszProcess::Start(const std::string& name, const std::vector<std::string>& args,
                         const std::string& folder) {
    const auto program = FindLrzsz(name);
    if (!program)
        throw std::runtime_error(LrzszMissingMessage());
    // The parent keeps the slave side open as long as the object lives, so the relay never sees
    // the line hang up when lrzsz exits.
    ownSlave_ = ::open(own_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ownSlave_ < 0)
        Fail("open of the lrzsz terminal");
    termios raw{};
    if (::tcgetattr(ownSlave_, &raw) != 0)
        Fail("tcgetattr of the lrzsz terminal");
    ::cfmakeraw(&raw);
    if (::tcsetattr(ownSlave_, TCSANOW, &raw) != 0)
        Fail("tcsetattr of the lrzsz terminal");
    for (const int fd : {masterFd_, own_.MasterFd()}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            Fail("fcntl O_NONBLOCK");
    }
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        Fail("pipe2");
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
        if (::chdir(folder.c_str()) != 0 || ::dup2(ownSlave_, STDIN_FILENO) < 0 ||
            ::dup2(ownSlave_, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0)
            ::_exit(126);
        // The test process's other descriptors (the pairs' master sides among them) stay with it.
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    relay_ = std::thread([this] { Relay(); });
}

void LrzszProcess::Relay() {
    // Bytes read from one side and not yet written to the other. Reading stops while a side
    // has this much waiting, so a side that does not read holds up the other, as on a cable
    // with flow control.
    constexpr std::size_t kHoldLimit = 64 * 1024;
    struct Direction {
        int from;
        int to;
        std::string pending;
        bool fromHungUp = false;
    };
    Direction toPeer{masterFd_, own_.MasterFd(), {}};
    Direction toTest{own_.MasterFd(), masterFd_, {}};
    char buf[16384];
    for (;;) {
        // Slot 0: stop; 1: the test's master side; 2: lrzsz's master side.
        pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {masterFd_, 0, 0}, {own_.MasterFd(), 0, 0}};
        bool hungUp = false;
        for (Direction* d : {&toPeer, &toTest}) {
            pollfd& from = d->from == masterFd_ ? fds[1] : fds[2];
            pollfd& to = d->to == masterFd_ ? fds[1] : fds[2];
            if (!d->fromHungUp && d->pending.size() < kHoldLimit)
                from.events |= POLLIN;
            if (!d->pending.empty())
                to.events |= POLLOUT;
            hungUp = hungUp || d->fromHungUp;
        }
        // A side whose slave is closed reports a hang-up at once; it is looked at again every
        // few milliseconds instead of being polled for.
        for (int i = 1; i <= 2; ++i) {
            if (fds[i].events == 0)
                fds[i].fd = -1;
        }
        if (::poll(fds, 3, hungUp ? 5 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        toPeer.fromHungUp = false;
        toTest.fromHungUp = false;
        for (Direction* d : {&toPeer, &toTest}) {
            const pollfd& from = d->from == masterFd_ ? fds[1] : fds[2];
            const pollfd& to = d->to == masterFd_ ? fds[1] : fds[2];
            if ((from.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::read(d->from, buf, sizeof buf);
                if (n > 0)
                    d->pending.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    d->fromHungUp = true;
            }
            if (!d->pending.empty() && (to.revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::write(d->to, d->pending.data(), d->pending.size());
                if (n > 0)
                    d->pending.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    d->pending.clear();  // nobody has that side open: the bytes are lost
            }
        }
    }
}

LrzszProcess::~LrzszProcess() {
    Stop();
    if (relay_.joinable()) {
        const char stop = 1;
        (void)!::write(stopPipe_[1], &stop, 1);
        relay_.join();
    }
    CloseDescriptors();
    if (!logPath_.empty())
        ::unlink(logPath_.c_str());
}

bool LrzszProcess::Reap(bool block) {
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
    if (!WaitForExit(std::chrono::milliseconds(500))) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
}

std::string LrzszProcess::Log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // lrzsz redraws its progress on one line; the end of the log is what tells.
    constexpr std::size_t kShown = 1500;
    if (text.size() > kShown)
        text = "..." + text.substr(text.size() - kShown);
    return command_ + "\n" + text;
}

}  // namespace sktest
