// The system's ANSI code page: Windows-1252 on POSIX. One 8-bit character of it is one UTF-16
// code unit.
#pragma once

#include <cstdint>

namespace skos {

// The ANSI code page of the system (GetACP).
constexpr std::uint16_t kAnsiCodePage = 1252;

// The UTF-16 character of a byte of code page 1252. The five bytes 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the control character of the same value, as Windows does.
char16_t Cp1252ToUnicode(std::uint8_t byte);

// The byte of code page 1252 that stands for `code`, or -1 when the code page lacks it (also
// for the control characters 0x80-0x9F, which the code page does not define).
int UnicodeToCp1252(char32_t code);

}  // namespace skos
