/*
 * Runs a byte-at-a-time state machine over received data to find where a ZMODEM sender begins.
 * Feed passes each byte to Step, whose stage, match count and held bytes persist between calls, so
 * a start may be split across blocks. Once the final digit arrives, HeaderIsStart decides: a match
 * discards the held bytes through Reset, anything else returns them to the display through Drop.
 */
#include "transfer/SkZmodemStart.h"

#include "transfer/SkCrc32.h"
#include "transfer/SkZmodem.h"

namespace skcomm {

namespace {

constexpr char kRz[] = "rz\r";
constexpr std::size_t kRzLength = 3;
// Frame type, four header bytes and the CRC-16, two hex digits each.
constexpr std::size_t kHexDigits = 14;

// The value of a lower-case hex digit (as headers carry them), or -1.
int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

TSkZmodemStartDetector::TResult TSkZmodemStartDetector::Feed(const std::uint8_t* data,
                                                             std::size_t count,
                                                             std::string& shown) {
    for (std::size_t i = 0; i < count; ++i) {
        // The index is zero-based, so a start whose last digit is data[20] gives Consumed 21.
        if (Step(data[i], shown))
            return {true, i + 1};
    }
    return {};
}

bool TSkZmodemStartDetector::Step(std::uint8_t byte, std::string& shown) {
    switch (stage_) {
        case Stage::Rz:
            shown += static_cast<char>(byte);
            if (byte == static_cast<std::uint8_t>(kRz[rzMatched_]))
                ++rzMatched_;
            else
                rzMatched_ = byte == 'r' ? 1 : 0;
            if (rzMatched_ == kRzLength) {
                rzMatched_ = 0;
                stage_ = Stage::FirstPad;
            }
            return false;
        case Stage::FirstPad:
            if (byte != ZPAD)
                break;
            Hold(byte);
            stage_ = Stage::SecondPadOrDle;
            return false;
        case Stage::SecondPadOrDle:
        case Stage::Dle:
            // A third ZPAD fails here, because the stage is already Dle, and falls through to the
            // drop below.
            if (byte == ZPAD && stage_ == Stage::SecondPadOrDle) {
                Hold(byte);
                stage_ = Stage::Dle;
                return false;
            }
            if (byte != ZDLE)
                break;
            Hold(byte);
            stage_ = Stage::Kind;
            return false;
        case Stage::Kind:
            if (byte != ZHEX)
                break;
            Hold(byte);
            stage_ = Stage::Digits;
            digits_ = 0;
            return false;
        case Stage::Digits:
            // The frame type comes first: 00, ZRQINIT.
            if (HexValue(byte) < 0 || (digits_ < 2 && byte != '0'))
                break;
            Hold(byte);
            if (++digits_ < kHexDigits)
                return false;
            if (HeaderIsStart()) {
                Reset();
                return true;
            }
            // A whole header, but no start: shown as it came, the last digit with it.
            Drop(shown);
            // The byte must not go through Step again: it was held, so Drop has already shown it.
            return false;
    }
    // Not a start after all: what was held is shown, and the byte is looked at afresh.
    Drop(shown);
    // This recurses only once, since Drop sets stage Rz, which takes any byte.
    return Step(byte, shown);
}

bool TSkZmodemStartDetector::HeaderIsStart() const {
    // Counted from the end because the prefix is 3 or 4 bytes long, depending on whether one or
    // two ZPAD came.
    const std::uint8_t* const hex = held_ + heldCount_ - kHexDigits;
    std::uint8_t bytes[kHexDigits / 2];
    for (std::size_t i = 0; i < kHexDigits / 2; ++i)
        bytes[i] = static_cast<std::uint8_t>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < 5; ++i)
        crc = CalcCRC16(bytes[i], crc);
    // The CRC is sent high byte first: digits "12" and "34" give 0x1234.
    return crc == static_cast<std::uint16_t>(bytes[5] << 8 | bytes[6]);
}

void TSkZmodemStartDetector::Drop(std::string& shown) {
    shown.append(reinterpret_cast<const char*>(held_), heldCount_);
    heldCount_ = 0;
    rzMatched_ = 0;
    stage_ = Stage::Rz;
}

void TSkZmodemStartDetector::Release(std::string& shown) {
    // In stage Rz nothing is held, and a partly matched "rz" stays counted across the call.
    if (stage_ != Stage::Rz)
        Drop(shown);
}

// Unlike Drop, this discards held bytes without showing them.
void TSkZmodemStartDetector::Reset() {
    stage_ = Stage::Rz;
    rzMatched_ = 0;
    digits_ = 0;
    heldCount_ = 0;
}

}  // namespace skcomm
