// ZMODEM frames as a sender puts them on the line, built apart from the library's writers, so
// that a fuzz target can require the readers to give back exactly what was encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skcomm::fuzz {

class FrameEncoder {
  public:
    // With `escapeAll`, every control character (either parity) and 0x7F/0xFF go escaped as
    // well, as a sender may choose to do; otherwise only what must be: DLE, XON, XOFF, ZDLE
    // (either parity) and a CR after "@".
    explicit FrameEncoder(bool escapeAll) : FEscapeAll(escapeAll) {}

    // "**", ZDLE, "B", type, header and CRC-16 in lower-case hex, CR, LF.
    void HexHeader(std::uint8_t type, const std::uint8_t (&hdr)[4]);
    // "*", ZDLE, "A" with CRC-16 (high byte first), or "C" with CRC-32 (low byte first).
    void BinaryHeader(std::uint8_t type, const std::uint8_t (&hdr)[4], bool crc32);
    // The data escaped, ZDLE and the frame end, then the CRC of data and frame end.
    void Subpacket(const std::uint8_t* data, std::size_t size, std::uint8_t frameEnd, bool crc32);
    // Bytes that go to the line as they are.
    void Raw(const std::uint8_t* data, std::size_t size);

    const std::string& Bytes() const { return FOut; }

  private:
    void Escaped(std::uint8_t b);

    bool FEscapeAll;
    std::uint8_t FLast = 0;
    std::string FOut;
};

}  // namespace skcomm::fuzz
