/*
 * Holds the table of emulations, each with its name, its description and a function that creates
 * it. Lookup, the list of names and the menu or usage text built from Emulations() follow this
 * table, so a new row is enough to offer another kind.
 */
#include "apps/skcomm-term/Emulations.h"

#include "terminal/SkANSIEmulation.h"
#include "terminal/SkVTEmulation.h"

namespace skterm {

namespace {

// Gives the constructors of different classes one function type, which the table can store.
template <class T>
std::unique_ptr<skcomm::ISkTerminalEmulation> Make(skfw::TComponent* owner) {
    return std::make_unique<T>(owner);
}

const EmulationKind kEmulations[] = {
    {"tty", "received text as it is, escape sequences shown as characters",
     &Make<skcomm::TSkTTYEmulation>},
    {"ansi", "cursor position and the eight colours; other sequences dropped",
     &Make<skcomm::TSkANSIEmulation>},
    {"vt", "VT100/xterm: cursor, erase, scroll regions, 256 and 24-bit colours, UTF-8",
     &Make<skcomm::TSkVTEmulation>},
};

}  // namespace

// The table has static storage, so the span and the pointers from FindEmulation stay valid.
std::span<const EmulationKind> Emulations() {
    return kEmulations;
}

// The comparison is exact, including case.
const EmulationKind* FindEmulation(const std::string& name) {
    for (const EmulationKind& kind : kEmulations) {
        if (name == kind.name)
            return &kind;
    }
    return nullptr;
}

std::string EmulationNames(const char* separator) {
    std::string names;
    for (const EmulationKind& kind : kEmulations) {
        if (!names.empty())
            names += separator;
        names += kind.name;
    }
    return names;
}

}  // namespace skterm
