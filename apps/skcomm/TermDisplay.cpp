/*
 * Builds the text to print and leaves the writing to the caller, so returned strings must be
 * written in call order. The flag atLineStart_ stands for the cursor's position, and received
 * bytes, messages and prompts share it. Through EndLine it decides whether a line break is needed
 * before something new starts.
 */
#include "apps/skcomm/TermDisplay.h"

#include <cstdio>
#include <ctime>

namespace skapp {

std::string TermDisplay::SetHex(bool on) {
    if (on == hex_)
        return std::string();
    hex_ = on;
    return EndLine();
}

// Needs no line break: the change shows from the next line start on.
std::string TermDisplay::SetTimestamps(bool on) {
    timestamps_ = on;
    return std::string();
}

std::string TermDisplay::Show(std::string_view bytes, Clock::time_point now) {
    std::string out;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char c : bytes) {
        // The stamp waits for a line's first byte, so it tells when that byte was shown, not when
        // the previous line ended.
        if (atLineStart_ && timestamps_)
            out += Stamp(now);
        atLineStart_ = false;
        if (hex_) {
            const auto code = static_cast<unsigned char>(c);
            out += kDigits[code >> 4];
            out += kDigits[code & 15];
            out += ' ';
            if (++hexColumn_ == kHexPerLine) {
                out += "\r\n";
                hexColumn_ = 0;
                atLineStart_ = true;
            }
        } else {
            out += c;
            atLineStart_ = c == '\n';
        }
    }
    return out;
}

std::string TermDisplay::Message(std::string_view text) {
    std::string out = EndLine();
    for (const char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    // Closes an unfinished last line: "a\nb" becomes "a\r\nb\r\n", while empty text adds nothing
    // here.
    if (!text.empty() && text.back() != '\n')
        out += "\r\n";
    atLineStart_ = true;
    return out;
}

std::string TermDisplay::Prompt(std::string_view label) {
    std::string out = EndLine() + std::string(label);
    // Leaves the line open, so that the next Message breaks it first.
    atLineStart_ = false;
    return out;
}

std::string TermDisplay::EndLine() {
    hexColumn_ = 0;
    if (atLineStart_)
        return std::string();
    atLineStart_ = true;
    return "\r\n";
}

std::string TermDisplay::Stamp(Clock::time_point now) const {
    const std::time_t seconds = Clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char text[32];
    std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace skapp
