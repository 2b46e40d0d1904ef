// Confinement of received file names to the target folder.
#include "transfer/SkFileNames.h"

namespace skcomm {

std::string SafeReceivedName(const std::string& raw) {
    const std::size_t cut = raw.find_last_of("/\\:");
    const std::string last = cut == std::string::npos ? raw : raw.substr(cut + 1);
    std::string name;
    for (const char c : last) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) {
            name += '_';
        } else if (code < 0x80) {
            name += c;
        } else {
            name += static_cast<char>(0xC0 | (code >> 6));
            name += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    if (name.empty() || name == "." || name == "..")
        return "unnamed";
    return name;
}

}  // namespace skcomm
