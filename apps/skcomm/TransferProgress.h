// The progress of a transfer on the terminal, and what the transfer codes mean, for the
// commands that run transfers (send, receive, the demo).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace skapp {

// What an exit or error code of a transfer means.
std::string CodeMeaning(std::int32_t code);

// The progress line on standard error (only when it is a terminal): file, bytes, rate, errors.
class Progress {
  public:
    // `lineEnd` ends every line: "\r\n" on a terminal in raw mode.
    explicit Progress(const char* lineEnd = "\n");

    void File(const std::string& name, std::int32_t size);
    void Bytes(std::int64_t bytes);
    void Error(std::int32_t code, std::int32_t count);
    // Whether a progress line is drawn (standard error is a terminal).
    bool Drawn() const { return terminal_; }
    // Ends the line, so what follows starts on a line of its own.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;

    void Draw(bool now);
    bool SizeKnown() const;
    // Whether the bytes counted are the whole of a file of known size.
    bool Complete() const;

    const bool terminal_;
    const char* const lineEnd_;
    std::string name_;
    std::int32_t size_ = 0;
    std::int64_t bytes_ = 0;
    std::int32_t errors_ = 0;
    std::string lastError_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
    bool drawn_ = false;
};

}  // namespace skapp
