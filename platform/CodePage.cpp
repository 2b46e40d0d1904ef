// Code page 1252: bytes 0x00-0x7F and 0xA0-0xFF are the Unicode characters of the same value;
// the row 0x80-0x9F holds letters and signs that sit elsewhere in Unicode.
#include "platform/CodePage.h"

namespace skos {

namespace {

// 0 marks a byte that the code page leaves undefined.
constexpr char16_t kRow80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

char16_t Cp1252ToUnicode(std::uint8_t byte) {
    if (byte < 0x80 || byte >= 0xA0)
        return byte;
    const char16_t code = kRow80[byte - 0x80];
    return code != 0 ? code : byte;
}

int UnicodeToCp1252(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code < 0x100))
        return static_cast<int>(code);
    for (int i = 0; i < 32; ++i) {
        if (kRow80[i] != 0 && kRow80[i] == code)
            return 0x80 + i;
    }
    return -1;
}

}  // namespace skos
