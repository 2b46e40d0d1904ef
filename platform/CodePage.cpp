// Code page 1252 from Unicode.
#include "platform/CodePage.h"

namespace skos {

int UnicodeToCp1252(char32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code < 0x100))
        return static_cast<int>(code);
    for (int b = 0x80; b < 0xA0; ++b) {
        if (kCp1252ToUnicode[static_cast<std::size_t>(b)] == code && code >= 0x100)
            return b;
    }
    return -1;
}

}  // namespace skos
