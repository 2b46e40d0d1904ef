// The emulations the program offers, by name: one table that the options, the usage text and
// the modes read.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "terminal/SkTerminal.h"

namespace skterm {

struct EmulationKind {
    const char* name;
    const char* description;
    std::unique_ptr<skcomm::ISkTerminalEmulation> (*make)(skfw::TComponent* owner);
};

std::span<const EmulationKind> Emulations();
// The kind of that name, or null.
const EmulationKind* FindEmulation(const std::string& name);
// The names, joined by `separator` ("tty|ansi|vt").
std::string EmulationNames(const char* separator);

}  // namespace skterm
