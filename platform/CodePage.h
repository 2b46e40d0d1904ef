// The system's ANSI code page: Windows-1252 on POSIX. One 8-bit character of it is one UTF-16
// code unit. Also the UTF-8 forms of characters, which the framework's strings use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace skos {

// The ANSI code page of the system (GetACP).
constexpr std::uint16_t kAnsiCodePage = 1252;

namespace detail {

// Bytes 0x00-0x7F and 0xA0-0xFF are the Unicode characters of the same value; the row
// 0x80-0x9F holds letters and signs that sit elsewhere in Unicode. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the control character of the same value,
// as Windows does.
constexpr std::array<char16_t, 256> MakeCp1252Table() {
    const char16_t row80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::array<char16_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char16_t special = b >= 0x80 && b < 0xA0 ? row80[b - 0x80] : 0;
        table[static_cast<std::size_t>(b)] = special != 0 ? special : static_cast<char16_t>(b);
    }
    return table;
}

}  // namespace detail

// The UTF-16 characters of the 256 bytes of code page 1252.
inline constexpr std::array<char16_t, 256> kCp1252ToUnicode = detail::MakeCp1252Table();

// The UTF-16 character of a byte of code page 1252 (inline: drawing a terminal's cells looks up
// every byte).
inline char16_t Cp1252ToUnicode(std::uint8_t byte) {
    return kCp1252ToUnicode[byte];
}

// Appends the UTF-16 characters of `count` bytes of code page 1252 (received bytes as the
// terminal's text).
inline void AppendCp1252AsUnicode(std::u16string& out, const std::uint8_t* bytes,
                                  std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count);
    for (std::size_t i = 0; i < count; ++i)
        out[at + i] = kCp1252ToUnicode[bytes[i]];
}

// The byte of code page 1252 that stands for `code`, or -1 when the code page lacks it (also
// for the control characters 0x80-0x9F, which the code page does not define).
int UnicodeToCp1252(char32_t code);

// Appends the UTF-8 form of `code`.
void AppendUtf8(std::string& out, char32_t code);
// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogate, at most
// U+10FFFF), its character in `code`; 0 when the bytes there are no such sequence.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t& code);

}  // namespace skos
