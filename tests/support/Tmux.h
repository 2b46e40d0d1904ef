// A terminal for a program under test, as a person would use it: a tmux server of its own (its
// socket in a temporary folder), one pane of a fixed size running a shell command line, keys
// sent as they are typed, and the screen read back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/TempFiles.h"

namespace sktest {

class TmuxPane {
  public:
    // Whether tmux is installed (Debian's tmux).
    static bool Available();

    // Starts `command` (a shell command line) in a new detached pane of `columns` x `rows`.
    // Raises std::runtime_error when tmux cannot start it.
    explicit TmuxPane(const std::string& command, int columns = 120, int rows = 40);
    // Ends the server and everything in the pane.
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Types `text` as it is.
    void Type(const std::string& text);
    // Presses the keys tmux names ("Enter", "C-a", "C-c").
    void Press(const std::vector<std::string>& keys);
    // The pane's lines now, those scrolled out of it first, joined by LF (trailing blank lines
    // left out). tmux leaves out the blanks at the end of each line: "files:" for "files: ".
    std::string Screen() const;
    // Waits until the screen shows `text`, up to `deadline`; whether it did.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    // The same, for `count` occurrences of `text`.
    bool WaitForCount(const std::string& text, std::size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  private:
    // Runs tmux with `args` on this server; its standard output, or nothing when it failed.
    bool Tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;

    TempDir dir_{"skcomm-tmux"};
    std::string socket_;
};

// `text` quoted for a POSIX shell.
std::string ShellQuote(const std::string& text);

}  // namespace sktest
