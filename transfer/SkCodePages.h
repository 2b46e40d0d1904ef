// Characters between the byte forms that file transfers meet: UTF-8 (the framework's strings)
// and the single-byte code page 1252 of names from senders that do not speak UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skcomm {

// The character of a byte in code page 1252; the five bytes the code page leaves undefined
// stand for the control characters of the same code, as the system's conversion gives them.
char32_t Cp1252ToUnicode(std::uint8_t byte);
// The byte of a character in code page 1252, or -1 when the code page lacks it.
int UnicodeToCp1252(char32_t code);

// Appends the UTF-8 form of `code`.
void AppendUtf8(std::string& out, char32_t code);
// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogate, at most
// U+10FFFF), its character in `code`; 0 when the bytes there are no such sequence.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t& code);

}  // namespace skcomm
