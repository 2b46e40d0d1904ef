/*
 * Steps a small state machine over the received bytes and keeps or drops each one. State and
 * counters live in the object, so a sequence split between two calls is counted as one. Text comes
 * back uncopied unless a byte is dropped; then the kept bytes are gathered in the object's own
 * buffer.
 */
#include "terminal/VtGuard.h"

namespace skcomm::vt {

namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kCancel = 0x18;
constexpr std::uint8_t kSubstitute = 0x1A;

}  // namespace

bool SequenceGuard::Pass(std::uint8_t b) {
    if (b == kEscape) {
        state_ = State::Escape;
        return true;
    }
    switch (state_) {
        case State::Text:
            return true;
        case State::Escape:
            if (b == '[') {
                state_ = State::Sequence;
                separators_ = 0;
                digits_ = 0;
            } else {
                state_ = State::Text;
            }
            return true;
        case State::Sequence:
            break;
    }
    if (b >= 0x30 && b <= 0x3F) {
        if (separators_ >= kMaxSequenceSeparators + 1)
            return false;  // past the last parameter kept
        if (b == ';' || b == ':') {
            digits_ = 0;
            // The 15th separator passes; the 16th raises the count to 16 and is dropped, and the
            // test above then drops every parameter byte until the sequence ends.
            return ++separators_ <= kMaxSequenceSeparators;
        }
        if (b >= '0' && b <= '9')
            return ++digits_ <= kMaxParameterDigits;
        return true;
    }
    if ((b >= 0x40 && b <= 0x7E) || b == kCancel || b == kSubstitute || b >= 0x80)
        state_ = State::Text;
    return true;  // intermediate bytes, other control characters and DEL leave it open
}

std::string_view SequenceGuard::Filter(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Text without an escape, and the sequences that drop nothing, pass as they are.
    for (; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (state_ == State::Text && b != kEscape)
            continue;
        if (!Pass(b))
            break;
    }
    if (i == n)
        return text;
    // Byte i was dropped but has already moved the state, so the loop resumes after it.
    out_.assign(text.data(), i);
    for (++i; i < n; ++i) {
        if (Pass(static_cast<std::uint8_t>(text[i])))
            out_ += text[i];
    }
    return out_;
}

}  // namespace skcomm::vt
