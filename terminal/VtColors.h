// The colours of the VT emulation: the 256-colour palette as xterm sets it up, in the cells'
// TColor form (0x00BBGGRR). A pure unit.
#pragma once

#include <cstdint>

#include "framework/gui/GuiTypes.h"

namespace skcomm::vt {

// Palette entry `index`: 0 to 7 the ANSI colours, 8 to 15 their bright forms, 16 to 231 the
// 6 × 6 × 6 colour cube (levels 0, 95, 135, 175, 215, 255), 232 to 255 the grey ramp from 8 to
// 238 in steps of 10.
skfw::TColor XtermColor(std::uint8_t index);

// A 24-bit colour as a TColor.
constexpr skfw::TColor RgbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return static_cast<skfw::TColor>(red | (green << 8) | (blue << 16));
}

}  // namespace skcomm::vt
