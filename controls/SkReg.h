// The design-time registration of the library's components.
#pragma once

namespace skcomm {

// The palette page the components are registered on.
inline constexpr const char* sPalettePage = "Halvar Serlink32";

// Registers the library's components on the palette page "Halvar Serlink32", in palette order
// (skfw::RegisteredComponents lists them, with a factory for each). Calling it again changes
// nothing. TSkTimer is not on the palette: the modem creates its timers in code.
void Register();

}  // namespace skcomm
