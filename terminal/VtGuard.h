// What the VT emulation keeps from reaching libvterm's parser: the version Debian ships
// (0.1.4) writes past its array of control-sequence parameters when a sequence has more than 16
// of them (ESC [ followed by 16 separators crashes the program), and lets a parameter's digits
// run past the range of its integer. The guard drops the separators (';' and ':') after the
// 15th of a control sequence, and every parameter byte after them, and the digits of a
// parameter after the 9th, so that every sequence reaches the parser with at most 16
// parameters below 10^9; everything else passes unchanged. It follows where a control sequence
// ends as that parser does: at a final byte (0x40 to 0x7E), at CAN or SUB, at a byte above
// 0x7F, or at an escape (which may begin the next one); other control characters and DEL leave
// it open. A pure unit, tested from tables and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skcomm::vt {

inline constexpr int kMaxSequenceSeparators = 15;
inline constexpr int kMaxParameterDigits = 9;

class SequenceGuard {
  public:
    // The bytes that may go on to the parser: `text` itself when nothing is dropped, otherwise
    // text held here. Valid until the next call. A sequence cut by the end goes on in the next
    // call.
    std::string_view Filter(std::string_view text);

  private:
    enum class State { Text, Escape, Sequence };
    // Whether byte `b` goes on; moves the state.
    bool Pass(std::uint8_t b);

    State state_ = State::Text;
    int separators_ = 0;
    int digits_ = 0;
    std::string out_;
};

}  // namespace skcomm::vt
