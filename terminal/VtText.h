// Text for the VT emulation: received bytes made into well-formed UTF-8 before the VT parser
// reads them, and the characters the parser finds turned into the terminal's code page 1252
// cells. A pure unit (no terminal, no GUI toolkit, no parser), tested from tables and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skcomm::vt {

// What a cell shows for a character code page 1252 lacks (and has no stand-in for).
inline constexpr std::uint8_t kReplacementCharacter = '?';

// Received blocks as well-formed UTF-8. A well-formed sequence (shortest form, no surrogate, at
// most U+10FFFF) passes unchanged; a byte that does not begin one (serial devices often send
// Latin-1 or code page 1252) becomes the UTF-8 form of its code page 1252 character, or of the
// replacement character U+FFFD for the five bytes the code page leaves undefined. A sequence cut
// by the end of a block waits for the next block, which decides.
class Utf8Mender {
  public:
    // The block as well-formed UTF-8: the block itself when it is plain ASCII and nothing waits,
    // otherwise text held here. Valid until the next call.
    std::string_view Mend(const std::uint8_t* data, std::size_t n);
    // The bytes of a cut sequence waiting for the next block (0 to 3).
    std::size_t Waiting() const { return waitingCount_; }

  private:
    // Appends the mended form of `n` bytes; a cut sequence at their end goes to the waiting
    // bytes.
    void MendInto(const std::uint8_t* data, std::size_t n);

    std::string out_;
    std::string joined_;  // the waiting bytes and the next block, when a sequence was cut
    std::uint8_t waiting_[4] = {};
    std::size_t waitingCount_ = 0;
};

// The code page 1252 byte of a cell that holds `count` (at least 1) characters: a base and
// combining marks. The base and one mark that code page 1252 has as one letter give that
// letter; otherwise the base's byte, or for a box-drawing, block or arrow character an ASCII
// stand-in (- | + / \ X # < > ^ v), or kReplacementCharacter.
std::uint8_t CellCharacter(const std::uint32_t* chars, std::size_t count);

}  // namespace skcomm::vt
