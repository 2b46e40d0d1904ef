// The CRC tables are computed by the compiler from their polynomials, so no entry is typed.
#include "transfer/SkCrc32.h"

namespace skcomm {

namespace {

// The x^16 term is implied by the bit shifted out, so only the low 16 bits are written.
constexpr std::uint16_t kCrc16Polynomial = 0x1021;
// 0x04C11DB7 with its bits in reverse order, for the reflected (LSB-first) register.
constexpr std::uint32_t kCrc32Polynomial = 0xEDB88320;

// Bits pushed above bit 15 do no harm, as only bit 15 is tested and the final cast drops the rest.
// Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ kCrc16Polynomial : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

// Mirror image of the 16-bit table: the byte starts at the low end and bit 0 decides. Entry 128
// reaches 1 after seven shifts and ends as 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
        table[i] = crc;
    }
    return table;
}

}  // namespace

// constinit makes the build fail unless the table is computed at compile time, so it is ready even
// for code that runs during static initialization.
constinit const std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();
constinit const std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();

// Shifts fix the order on any host: 0x1234 gives 0x34, 0x12.
std::array<std::uint8_t, 2> TCRC16::Bytes() const {
    return {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8)};
}

void TCRC16::SetBytes(const std::array<std::uint8_t, 2>& bytes) {
    Value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::array<std::uint8_t, 4> TCRC32::Bytes() const {
    return {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
            static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
}

void TCRC32::SetBytes(const std::array<std::uint8_t, 4>& bytes) {
    // Each byte is widened to unsigned first; as a plain int, a high byte of 0x80 or more would be
    // shifted into the sign bit.
    Value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
            (static_cast<std::uint32_t>(bytes[2]) << 16) |
            (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t CalcCRC16(std::uint8_t byte, std::uint16_t crc) {
    // The index stays below 256 because crc has 16 bits; the cast drops what crc << 8 pushes above
    // them.
    return static_cast<std::uint16_t>(Crc16Table[(crc >> 8) ^ byte] ^ (crc << 8));
}

std::uint32_t CalcCRC32(std::uint8_t byte, std::uint32_t crc) {
    // Here the mask is needed, since crc ^ byte still holds the upper 24 bits of the register.
    return Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace skcomm
