// The independent ZMODEM frame encoder of the round-trip target.
#include "fuzz/FrameEncoder.h"

#include "transfer/SkCrc32.h"

namespace skcomm::fuzz {

namespace {

constexpr char kZdle = 0x18;

// Passing an earlier result as `crc` continues a checksum over further bytes.
std::uint16_t Crc16Of(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0) {
    for (std::size_t i = 0; i < size; ++i)
        crc = CalcCRC16(data[i], crc);
    return crc;
}

// Returns the running value without the final inversion, so a caller can feed in more bytes first
// and apply ~ once at the end.
std::uint32_t Crc32Of(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0xFFFFFFFFu) {
    for (std::size_t i = 0; i < size; ++i)
        crc = CalcCRC32(data[i], crc);
    return crc;
}

}  // namespace

// Tests ignore the top bit, so 0x11 and 0x91 are both escaped: 0x11 goes out as 0x18 0x51, 0x91 as
// 0x18 0xD1. A carriage return is escaped only when FLast is '@' in its low seven bits.
void FrameEncoder::Escaped(std::uint8_t b) {
    const std::uint8_t low = b & 0x7F;
    const bool must = low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18 ||
                      (low == 0x0D && (FLast & 0x7F) == 0x40);
    // Flipping bit 6 would turn 0x7F into 0x3F, so these two values get letters instead.
    if (FEscapeAll && (b == 0x7F || b == 0xFF)) {
        FOut += kZdle;
        FOut += b == 0x7F ? 'l' : 'm';
        FLast = b;
    } else if (must || (FEscapeAll && low < 0x20)) {
        FOut += kZdle;
        FOut += static_cast<char>(b ^ 0x40);
        // Keeps the byte as sent: an escaped 0x00 leaves 0x40 here, and a carriage return after it
        // is then escaped too.
        FLast = b ^ 0x40;
    } else {
        FOut += static_cast<char>(b);
        FLast = b;
    }
}

void FrameEncoder::Raw(const std::uint8_t* data, std::size_t size) {
    FOut.append(reinterpret_cast<const char*>(data), size);
}

void FrameEncoder::HexHeader(std::uint8_t type, const std::uint8_t (&hdr)[4]) {
    const std::uint8_t fields[5] = {type, hdr[0], hdr[1], hdr[2], hdr[3]};
    // The checksum covers the five binary values, not their hex digits.
    const std::uint16_t crc = Crc16Of(fields, sizeof fields);
    const std::uint8_t all[7] = {type,
                                 hdr[0],
                                 hdr[1],
                                 hdr[2],
                                 hdr[3],
                                 static_cast<std::uint8_t>(crc >> 8),
                                 static_cast<std::uint8_t>(crc & 0xFF)};
    static const char digits[] = "0123456789abcdef";
    FOut += {'*', '*', kZdle, 'B'};
    for (const std::uint8_t b : all) {
        FOut += digits[b >> 4];
        FOut += digits[b & 0x0F];
    }
    FOut += "\r\n";
}

// The checksum bytes go through Escaped as well, since they can take any value.
void FrameEncoder::BinaryHeader(std::uint8_t type, const std::uint8_t (&hdr)[4], bool crc32) {
    const std::uint8_t fields[5] = {type, hdr[0], hdr[1], hdr[2], hdr[3]};
    FOut += {'*', kZdle, crc32 ? 'C' : 'A'};
    for (const std::uint8_t b : fields)
        Escaped(b);
    if (crc32) {
        const std::uint32_t crc = ~Crc32Of(fields, sizeof fields);
        // Low byte first, whereas the 16-bit checksum goes high byte first.
        for (int i = 0; i < 4; ++i)
            Escaped(static_cast<std::uint8_t>(crc >> (8 * i)));
    } else {
        const std::uint16_t crc = Crc16Of(fields, sizeof fields);
        Escaped(static_cast<std::uint8_t>(crc >> 8));
        Escaped(static_cast<std::uint8_t>(crc & 0xFF));
    }
}

// The checksum covers the unescaped data and then frameEnd, but not the kZdle between them. With
// size 0 it covers frameEnd alone.
void FrameEncoder::Subpacket(const std::uint8_t* data, std::size_t size, std::uint8_t frameEnd,
                             bool crc32) {
    for (std::size_t i = 0; i < size; ++i)
        Escaped(data[i]);
    FOut += kZdle;
    FOut += static_cast<char>(frameEnd);
    if (crc32) {
        const std::uint32_t crc = ~CalcCRC32(frameEnd, Crc32Of(data, size));
        for (int i = 0; i < 4; ++i)
            Escaped(static_cast<std::uint8_t>(crc >> (8 * i)));
    } else {
        const std::uint16_t crc = CalcCRC16(frameEnd, Crc16Of(data, size));
        Escaped(static_cast<std::uint8_t>(crc >> 8));
        Escaped(static_cast<std::uint8_t>(crc & 0xFF));
    }
}

}  // namespace skcomm::fuzz
