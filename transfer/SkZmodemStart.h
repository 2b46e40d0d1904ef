// The start of a ZMODEM sender in a terminal's received stream: what a terminal looks for to
// begin receiving by itself (lrzsz's sz and our sender both begin with "rz" CR and a hex ZRQINIT
// header). A pure unit: bytes in, the bytes to show and "a sender started here" out, no threads,
// no clock. Its state is bounded: it holds back at most the bytes of one header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skcomm {

class TSkZmodemStartDetector {
  public:
    // What a block of received bytes held.
    struct TResult {
        // A sender's start ended inside the block...
        bool Started = false;
        // ...this many bytes into it: the bytes after it belong to the transfer.
        std::size_t Consumed = 0;
    };

    // The longest header it holds back: two ZPAD, ZDLE, "B" and 14 hex digits.
    static constexpr std::size_t MaxHeld = 18;

    // Looks at the next `count` received bytes. Appends to `shown` every byte that is not part
    // of a sender's start: those of the block, and those held back from earlier blocks once they
    // turn out to be no start. The text "rz" CR is shown; the header that may follow it is held
    // back until it is complete (a start: its bytes are not shown) or broken (shown as they
    // came). A start is "rz" CR directly followed by ZPAD (once or twice), ZDLE, "B" and the
    // lower-case hex digits of the frame type ZRQINIT (00), four header bytes and their CRC-16,
    // which must match. After a start, feed nothing more before Reset.
    TResult Feed(const std::uint8_t* data, std::size_t count, std::string& shown);
    TResult Feed(const std::string& data, std::string& shown) {
        return Feed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), shown);
    }

    // Whether bytes are held back: the stream stopped inside what may be a sender's header.
    bool Holding() const { return heldCount_ > 0; }
    // Gives up the wait: appends the bytes held back to `shown` and forgets the partial start
    // (for a stream that has paused; a sender writes its start in one piece).
    void Release(std::string& shown);
    // Forgets everything seen (after a transfer, to look for the next start).
    void Reset();

  private:
    enum class Stage : std::uint8_t { Rz, FirstPad, SecondPadOrDle, Dle, Kind, Digits };

    // Takes one byte; true when it completed a start.
    bool Step(std::uint8_t byte, std::string& shown);
    // Whether the 14 hex digits held after "B" are a ZRQINIT with a good CRC.
    bool HeaderIsStart() const;
    void Hold(std::uint8_t byte) { held_[heldCount_++] = byte; }
    void Drop(std::string& shown);

    Stage stage_ = Stage::Rz;
    std::size_t rzMatched_ = 0;  // of "rz" CR
    std::size_t digits_ = 0;     // hex digits after "B"
    std::uint8_t held_[MaxHeld] = {};
    std::size_t heldCount_ = 0;
};

}  // namespace skcomm
