// Property checks shared by the fuzz targets.
#include "fuzz/FuzzChecks.h"

#include <cstdio>
#include <cstdlib>

namespace skcomm::fuzz {

void Require(bool ok, const char* what, const std::string& detail) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s", what);
    if (!detail.empty()) {
        std::fprintf(stderr, " [");
        for (const char c : detail)
            std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
        std::fprintf(stderr, " ]");
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

bool IsValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The continuation bytes after the lead, the lead's payload bits and the smallest code
        // point of that length (a smaller one would be an overlong form).
        std::size_t extra = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07u;
            least = 0x10000;
        } else {
            return false;  // a continuation byte without a lead, or 0xF8..0xFF
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

void RequirePlainFileName(const std::string& name) {
    Require(!name.empty(), "the name is empty");
    Require(name != "." && name != "..", "the name is . or ..", name);
    Require(name.find_first_of("/\\:") == std::string::npos, "the name holds / or \\ or :", name);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto code = static_cast<unsigned char>(name[i]);
        Require(code >= 0x20 && code != 0x7F, "the name holds a control character", name);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        Require(
            code != 0xC2 || i + 1 == name.size() || static_cast<unsigned char>(name[i + 1]) >= 0xA0,
            "the name holds a C1 control character", name);
    }
    Require(IsValidUtf8(name), "the name is not valid UTF-8", name);
}

}  // namespace skcomm::fuzz
