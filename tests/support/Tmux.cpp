/*
 * Drives a private tmux server by running a tmux client process for each action. Tmux passes the
 * same socket path every time, so later calls reach the server the constructor started, and it
 * gathers the client's output through a pipe. Type and Press drop the result, so a failed key
 * press shows up only later, as a wait that runs out.
 */
#include "support/Tmux.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace sktest {

namespace {

// Counts matches that do not overlap: "aa" is found once in "aaa". `part` must not be empty,
// because the search moves on by its length.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace

bool TmuxPane::Available() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

TmuxPane::TmuxPane(const std::string& command, int columns, int rows)
    : socket_(dir_.File("tmux.sock")) {
    // The pane stays after its program has ended, so that its last words can be read.
    if (!Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
               std::to_string(rows), command, ";", "set-option", "-g", "remain-on-exit", "on"}))
        throw std::runtime_error("tmux cannot start: " + command);
}

TmuxPane::~TmuxPane() {
    // This runs before the members are destroyed, so the socket's folder still exists when the
    // server is told to end.
    Tmux({"kill-server"});
}

void TmuxPane::Type(const std::string& text) {
    // With -l tmux takes the text literally: "Enter" is typed as five letters, not pressed as a
    // key.
    Tmux({"send-keys", "-l", text});
}

void TmuxPane::Press(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
}

std::string TmuxPane::Screen() const {
    std::string out;
    // The lines scrolled out of the pane count too.
    Tmux({"capture-pane", "-p", "-S", "-"}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool TmuxPane::WaitFor(const std::string& text, std::chrono::milliseconds deadline) const {
    return WaitForCount(text, 1, deadline);
}

bool TmuxPane::WaitForCount(const std::string& text, std::size_t count,
                            std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The screen is looked at before the clock, so even a zero deadline gets one look. Text
    // already there counts too: to wait for a second prompt, ask for two.
    for (;;) {
        if (Occurrences(Screen(), text) >= count)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool TmuxPane::Tmux(const std::vector<std::string>& args, std::string* out) const {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        std::string program = "tmux", dashS = "-S";
        argv.push_back(program.data());
        argv.push_back(dashS.data());
        argv.push_back(const_cast<char*>(socket_.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("tmux", argv.data());
        _exit(127);
    }
    // The parent's write end must be closed, or the read loop would never see the end of the
    // output.
    close(pipeFds[1]);
    std::string text;
    std::array<char, 4096> buf{};
    ssize_t n;
    // The output is drained before waitpid; a child with more to say than the pipe holds would
    // otherwise block and never exit.
    while ((n = read(pipeFds[0], buf.data(), buf.size())) > 0)
        text.append(buf.data(), static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace sktest
