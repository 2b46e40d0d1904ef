// The user's terminal on standard input in raw mode: every key reaches the program as it is
// (no line editing, no echo, no signal keys, no flow control) and output is not processed.
#pragma once

#include <termios.h>

namespace skapp {

// Raw mode for the life of the object, when standard input is a terminal.
class RawTerminal {
  public:
    RawTerminal();
    ~RawTerminal() { Restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // Puts the terminal back as it was (any thread: also from the signal watcher, before a
    // forced end). Safe to call more than once.
    void Restore();
    // Whether standard input is a terminal and now in raw mode.
    bool Active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace skapp
