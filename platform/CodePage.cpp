// Code page 1252 from Unicode, and UTF-8.
#include "platform/CodePage.h"

namespace skos {

int UnicodeToCp1252(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code < 0x100))
        return static_cast<int>(code);
    // Scans the one row that differs from Unicode: U+20AC gives 0x80. An undefined byte such as
    // 0x81 maps to itself in the table; the test against 0x100 keeps it from matching, so U+0081
    // ends at -1.
    for (int b = 0x80; b < 0xA0; ++b) {
        if (kCp1252ToUnicode[static_cast<std::size_t>(b)] == code && code >= 0x100)
            return b;
    }
    return -1;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// `at` must lie inside `text`. `code` is written only on success.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at, char32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t least = 0;  // the smallest character of that length: anything less is overlong
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        least = 0x10000;
    } else {
        // Continuation bytes cannot lead, C0 and C1 could only start overlong forms, and F5
        // upwards would exceed U+10FFFF.
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // Keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Refuses what the lead byte lets through: E0 80 80 is overlong, ED A0 80 a surrogate, F4 90
    // 80 80 is 0x110000.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
        return 0;
    code = value;
    return length;
}

}  // namespace skos
