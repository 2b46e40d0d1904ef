// The terminal's byte maps, as picocom names them: what becomes of a CR, an LF, a DEL or a BS on
// the way from the port to the screen (--imap) or from the keyboard to the port (--omap).
#pragma once

#include <string>
#include <string_view>

namespace skapp {

struct ByteMaps {
    bool crlf = false;    // CR becomes LF
    bool crcrlf = false;  // CR becomes CR LF
    bool igncr = false;   // CR is dropped
    bool lfcr = false;    // LF becomes CR
    bool lfcrlf = false;  // LF becomes CR LF
    bool ignlf = false;   // LF is dropped
    bool delbs = false;   // DEL becomes BS
    bool bsdel = false;   // BS becomes DEL

    bool Any() const {
        return crlf || crcrlf || igncr || lfcr || lfcrlf || ignlf || delbs || bsdel;
    }
};

// The maps of a comma-separated list ("crlf,delbs"); raises std::invalid_argument naming
// `option` and the names it takes for an unknown one. An empty list maps nothing.
ByteMaps ParseByteMaps(const std::string& option, const std::string& list);

// `bytes` with the maps applied, each to the byte as it came (a CR that became LF is not mapped
// again as an LF). Of two maps of one byte the first in the order of ByteMaps holds.
std::string ApplyByteMaps(const ByteMaps& maps, std::string_view bytes);

}  // namespace skapp
