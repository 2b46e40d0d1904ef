// How the terminal shows what it receives on the user's terminal (in raw mode, so every line
// end is written as CR LF): the bytes as they are or in hex, each line started with the time
// when asked, and the terminal's own messages on lines of their own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace skapp {

class TermDisplay {
  public:
    using Clock = std::chrono::system_clock;

    // Bytes in hex: two digits and a space each, 16 to a line.
    static constexpr int kHexPerLine = 16;

    bool Hex() const { return hex_; }
    bool Timestamps() const { return timestamps_; }
    // Each returns what ends the line being shown, when a change of mode needs it.
    std::string SetHex(bool on);
    std::string SetTimestamps(bool on);

    // The text that shows `bytes` at `now`: each line starts with "[HH:MM:SS.mmm] " (local
    // time) when time stamps are on; a line starts after an LF (in hex, every 16 bytes).
    std::string Show(std::string_view bytes, Clock::time_point now);

    // `text` (lines ended by LF) as a message of the terminal's own: on a line of its own,
    // every LF written as CR LF.
    std::string Message(std::string_view text);
    // A prompt of the terminal's own at the start of a line of its own; what is typed follows
    // it, and Message ends that line.
    std::string Prompt(std::string_view label);

  private:
    std::string Stamp(Clock::time_point now) const;
    // "\r\n" when the cursor is not at the start of a line, and it is then.
    std::string EndLine();

    bool hex_ = false;
    bool timestamps_ = false;
    bool atLineStart_ = true;
    int hexColumn_ = 0;
};

}  // namespace skapp
