/*
 * Checks the CRC-16 and CRC-32 steps, their tables and the byte views of the results. Two helpers
 * fold a text into a register one byte at a time, each passing the last result into the next step,
 * and the tests compare the outcome with known values or with a bitwise calculation.
 */
#include "transfer/SkCrc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace skcomm {
namespace {

const std::string kCheckText = "123456789";

std::uint16_t Crc16Of(const std::string& text) {
    std::uint16_t crc = 0;
    for (const char c : text)
        crc = CalcCRC16(static_cast<std::uint8_t>(c), crc);
    return crc;
}

// Starts from all ones and returns the raw register, so the caller complements it to get the usual
// CRC-32.
std::uint32_t Crc32RegisterOf(const std::string& text) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : text)
        crc = CalcCRC32(static_cast<std::uint8_t>(c), crc);
    return crc;
}

TEST(SkCrc32, CheckValuesOfTheStandardText) {
    EXPECT_EQ(Crc16Of(kCheckText), 0x31C3);
    EXPECT_EQ(~Crc32RegisterOf(kCheckText), 0xCBF43926u);
    // The whole-file reply sends the register without the final complement.
    EXPECT_EQ(Crc32RegisterOf(kCheckText), 0x340BC6D9u);
}

TEST(SkCrc32, KnownTableEntries) {
    EXPECT_EQ(Crc16Table[0], 0x0000);
    EXPECT_EQ(Crc16Table[1], 0x1021);
    EXPECT_EQ(Crc16Table[255], 0x1EF0);
    EXPECT_EQ(Crc32Table[0], 0x00000000u);
    EXPECT_EQ(Crc32Table[1], 0x77073096u);
    EXPECT_EQ(Crc32Table[2], 0xEE0E612Cu);
    EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

// Leading zero bytes leave a zero register unchanged, so a CRC started at 0 cannot detect them.
TEST(SkCrc32, ZeroByteOnZeroRegisterIsZero) {
    EXPECT_EQ(CalcCRC16(0, 0), 0);
    EXPECT_EQ(CalcCRC32(0, 0), 0u);
}

// The table step agrees with the bit-by-bit definition of the register (kept to 16 bits).
TEST(SkCrc32, Crc16StepMatchesTheBitwiseRegister) {
    // The step gives the high byte each value from 0x00 to 0xFF; a 16-bit counter would wrap past
    // 0xFFFF and never end the loop.
    for (std::uint32_t reg = 0; reg <= 0xFFFF; reg += 0x0101) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint16_t crc =
                CalcCRC16(static_cast<std::uint8_t>(byte), static_cast<std::uint16_t>(reg));
            // With register 0 and byte 1, 0x0100 shifts to 0x8000, and the eighth shift gives
            // 0x1021, which is Crc16Table[1].
            unsigned expect = reg ^ (byte << 8);
            for (int bit = 0; bit < 8; ++bit)
                expect = (expect & 0x8000) != 0 ? ((expect << 1) ^ 0x1021) & 0xFFFF
                                                : (expect << 1) & 0xFFFF;
            ASSERT_EQ(crc, expect) << "register " << reg << " byte " << byte;
        }
    }
}

TEST(SkCrc32, ByteViewsAreLowByteFirst) {
    TCRC16 crc16{0x31C3};
    EXPECT_EQ(crc16.Bytes()[0], 0xC3);
    EXPECT_EQ(crc16.Bytes()[1], 0x31);
    TCRC32 crc32{0xCBF43926};
    const auto bytes = crc32.Bytes();
    EXPECT_EQ(bytes[0], 0x26);
    EXPECT_EQ(bytes[1], 0x39);
    EXPECT_EQ(bytes[2], 0xF4);
    EXPECT_EQ(bytes[3], 0xCB);
    // SetBytes has to reverse Bytes, taking the low byte first.
    TCRC32 back;
    back.SetBytes(bytes);
    EXPECT_EQ(back.Value, 0xCBF43926u);
    TCRC16 back16;
    back16.SetBytes({0xC3, 0x31});
    EXPECT_EQ(back16.Value, 0x31C3);
}

}  // namespace
}  // namespace skcomm
