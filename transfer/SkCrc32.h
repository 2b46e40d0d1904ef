// The checksum primitives of the transfer protocols: a one-byte step of the 16-bit CCITT CRC
// (MSB first, polynomial 0x1021) and of the 32-bit CRC (reflected, polynomial 0x04C11DB7), each
// driven by a 256-entry table built at compile time from its polynomial. The functions hold no
// state, apply no start or final value (the callers do) and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace skcomm {

// A 16-bit CRC as a number or as its two bytes in memory order (low byte first).
struct TCRC16 {
    std::uint16_t Value = 0;

    std::array<std::uint8_t, 2> Bytes() const;
    void SetBytes(const std::array<std::uint8_t, 2>& bytes);
};

// A 32-bit CRC as a number or as its four bytes in memory order (lowest byte first).
struct TCRC32 {
    std::uint32_t Value = 0;

    std::array<std::uint8_t, 4> Bytes() const;
    void SetBytes(const std::array<std::uint8_t, 4>& bytes);
};

// Entry i is the CRC-16 of byte i shifted through the register from the top.
extern const std::array<std::uint16_t, 256> Crc16Table;
// Entry i is the reflected CRC-32 of byte i.
extern const std::array<std::uint32_t, 256> Crc32Table;

// The register after `byte` has been shifted in, MSB first.
std::uint16_t CalcCRC16(std::uint8_t byte, std::uint16_t crc);
// The register after `byte` has been shifted in, reflected (LSB first).
std::uint32_t CalcCRC32(std::uint8_t byte, std::uint32_t crc);

}  // namespace skcomm
