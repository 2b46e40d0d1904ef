// UTF-8 and code page 1252.
#include "transfer/SkCodePages.h"

namespace skcomm {

namespace {

// The 0x80-0x9F row of 1252 holds letters and signs that sit elsewhere in Unicode; 0 marks the
// bytes the code page leaves undefined.
constexpr char16_t Row80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Outside 0x80-0x9F a byte is its own Unicode value, so 0xE9 gives U+00E9. Inside the row, 0x80
// reads entry 0 and gives U+20AC, while 0x81 finds a 0 and falls through to U+0081.
char32_t Cp1252ToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0 && Row80[byte - 0x80] != 0)
        return Row80[byte - 0x80];
    return byte;
}

int UnicodeToCp1252(char32_t code) {
    for (int i = 0; i < 32; ++i) {
        // The index found gives the byte: U+2122 is entry 25, so 0x99. Without the test for 0,
        // U+0000 would match the first undefined entry and come back as 0x81.
        if (Row80[i] != 0 && Row80[i] == code)
            return 0x80 + i;
    }
    // These codes are not characters of the page, so U+0081 gives -1 although
    // Cp1252ToUnicode(0x81) yields it; the five undefined bytes do not make the round trip.
    if (code >= 0x80 && code < 0xA0)
        return -1;
    return code < 0x100 ? static_cast<int>(code) : -1;
}

// The code is not checked here: surrogates and values above U+10FFFF are the caller's to exclude.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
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

// `at` must lie inside the text, as the lead byte is read before any length check. `code` is
// written only on success.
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
        // A continuation byte (0x80-0xBF), 0xC0 or 0xC1 (overlong forms only) or anything from
        // 0xF5 up cannot start a sequence.
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    // Refuses, for example, E0 80 80 (value 0, below 0x800), ED A0 80 (the surrogate 0xD800) and
    // F4 90 80 80 (0x110000).
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
        return 0;
    code = value;
    return length;
}

}  // namespace skcomm
