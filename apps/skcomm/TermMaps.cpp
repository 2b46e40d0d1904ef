/*
 * Parses a comma-separated list of map names into flags, then rewrites bytes by those flags. Each
 * input byte is mapped once and the result is not mapped again, so crlf with lfcr swaps the two
 * characters.
 */
#include "apps/skcomm/TermMaps.h"

#include <stdexcept>

namespace skapp {

namespace {

constexpr char kNames[] = "crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, delbs, bsdel";

// Returns a pointer into the caller's `maps`, or null for an unknown name.
bool* Flag(ByteMaps& maps, std::string_view name) {
    struct Named {
        std::string_view name;
        bool ByteMaps::*flag;
    };
    static constexpr Named kFlags[] = {
        {"crlf", &ByteMaps::crlf},   {"crcrlf", &ByteMaps::crcrlf}, {"igncr", &ByteMaps::igncr},
        {"lfcr", &ByteMaps::lfcr},   {"lfcrlf", &ByteMaps::lfcrlf}, {"ignlf", &ByteMaps::ignlf},
        {"delbs", &ByteMaps::delbs}, {"bsdel", &ByteMaps::bsdel},
    };
    for (const Named& n : kFlags) {
        if (n.name == name)
            return &(maps.*n.flag);
    }
    return nullptr;
}

}  // namespace

ByteMaps ParseByteMaps(const std::string& option, const std::string& list) {
    ByteMaps maps;
    std::size_t start = 0;
    // Running while start equals the size makes a trailing comma count: "crlf," yields a last
    // empty name, which is refused. A wholly empty list sets no map.
    while (start <= list.size() && !list.empty()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        bool* flag = Flag(maps, name);
        if (flag == nullptr)
            throw std::invalid_argument(option + ": '" + name + "' is not one of " + kNames);
        *flag = true;
        start = comma + 1;
    }
    return maps;
}

std::string ApplyByteMaps(const ByteMaps& maps, std::string_view bytes) {
    if (!maps.Any())
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // When several maps for CR are set, crlf wins over crcrlf, and that over igncr; LF follows
        // the same pattern below.
        if (c == '\r' && (maps.crlf || maps.crcrlf || maps.igncr)) {
            out += maps.crlf ? "\n" : maps.crcrlf ? "\r\n" : "";
        } else if (c == '\n' && (maps.lfcr || maps.lfcrlf || maps.ignlf)) {
            out += maps.lfcr ? "\r" : maps.lfcrlf ? "\r\n" : "";
        } else if (c == 0x7F && maps.delbs) {
            out += '\b';
        } else if (c == '\b' && maps.bsdel) {
            out += static_cast<char>(0x7F);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace skapp
