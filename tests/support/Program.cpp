// The skcomm program run as a user runs it.
#include "support/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/CommTest.h"

namespace sktest {

namespace {

// Turns a wait status into one number: exit code 3 gives 3, an end by SIGKILL (9) gives 137. The
// result is -1 only for a status that is neither, so a collected program normally has a status of
// 0 or more, which the class relies on.
int StatusOf(int st) {
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return 128 + WTERMSIG(st);
    return -1;
}

// Blocks until every writing end of the pipe is closed, or a read fails.
std::string ReadAll(int fd) {
    std::string all;
    std::array<char, 512> buf{};
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        all.append(buf.data(), static_cast<std::size_t>(n));
    return all;
}

}  // namespace

RunResult RunSkcomm(const std::string& arguments, bool mergeErrors) {
    TempDir dir;
    const std::string errPath = dir.File("err");
    // The shell parses the arguments, so quoting is up to the caller. The redirection comes last
    // and applies to the last command of the fragment.
    const std::string command =
        std::string(SKCOMM_APP_PATH) + " " + arguments + (mergeErrors ? " 2>&1" : " 2>" + errPath);
    RunResult r;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    // Output is drained to its end before pclose; a program with more output than the pipe holds
    // would otherwise block and never end.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!mergeErrors)
        r.err = ReadFile(errPath);
    return r;
}

SkcommProcess::SkcommProcess(const std::vector<std::string>& args, bool pipeInput)
    : errPath_(dir_.File("err")) {
    int out[2];
    if (pipe(out) != 0)
        return;
    int in[2] = {-1, -1};
    // Close-on-exec keeps the child from holding a writing end of its own input, which would hide
    // the end of input after CloseInput. The copy that dup2 makes on standard input does not carry
    // the flag.
    if (pipeInput && pipe2(in, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (pipeInput)
            dup2(in[0], STDIN_FILENO);
        close(out[0]);
        close(out[1]);
        close(err);
        std::vector<char*> argv{const_cast<char*>("skcomm")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(SKCOMM_APP_PATH, argv.data());
        // Leaves without running the test process's exit handlers or flushing its copied stdio
        // buffers.
        _exit(127);
    }
    // With this copy open, reads from the pipe would never see the end of the output.
    close(out[1]);
    out_ = out[0];
    if (pipeInput) {
        close(in[0]);
        in_ = in[1];
    }
}

SkcommProcess::~SkcommProcess() {
    // A status of 0 or more means the process was already collected and its pid may belong to
    // another one by now.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    CloseInput();
}

std::string SkcommProcess::FirstLine() {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out_ >= 0 && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {out_, POLLIN, 0};
        // Waits in steps of 100 ms so that the 5 s limit is checked even when nothing comes.
        if (poll(&p, 1, 100) <= 0)
            continue;
        // Read byte by byte: whatever follows the newline stays in the pipe for Output and Rest.
        char c = 0;
        if (read(out_, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return "";
}

std::string SkcommProcess::Output(std::size_t count) const {
    return ReadFd(out_, count);
}

std::string SkcommProcess::Rest() const {
    return out_ >= 0 ? ReadAll(out_) : "";
}

void SkcommProcess::CloseOutput() {
    if (out_ >= 0)
        close(out_);
    out_ = -1;
}

void SkcommProcess::CloseInput() {
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

bool SkcommProcess::Exited() {
    // A program that was never started counts as ended, so loops waiting for the end do not hang.
    if (pid_ <= 0 || status_ >= 0)
        return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_)
        return false;
    status_ = StatusOf(st);
    return true;
}

void SkcommProcess::Signal(int sig) {
    if (pid_ > 0 && status_ < 0)
        kill(pid_, sig);
}

int SkcommProcess::Wait() {
    if (pid_ <= 0 || status_ >= 0)
        return status_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int st = 0;
        // waitpid has no time limit of its own, so it is polled every 10 ms. The status is stored
        // because a process can be collected only once.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = StatusOf(st);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

int SkcommProcess::Finish(int sig) {
    if (sig != 0)
        Signal(sig);
    return Wait();
}

std::string SkcommProcess::Errors() const {
    return ReadFile(errPath_);
}

}  // namespace sktest
