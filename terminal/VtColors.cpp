/*
 * Maps a palette index to a colour by range: a table gives the first 16, base-6 digits pick the
 * levels of the next 216, and a linear step gives the greys.
 */
#include "terminal/VtColors.h"

namespace skcomm::vt {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb kAnsi[16] = {
    {0x00, 0x00, 0x00}, {0xCD, 0x00, 0x00}, {0x00, 0xCD, 0x00}, {0xCD, 0xCD, 0x00},
    {0x00, 0x00, 0xEE}, {0xCD, 0x00, 0xCD}, {0x00, 0xCD, 0xCD}, {0xE5, 0xE5, 0xE5},
    {0x7F, 0x7F, 0x7F}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x5C, 0x5C, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

}  // namespace

skfw::TColor XtermColor(std::uint8_t index) {
    if (index < 16) {
        const Rgb& c = kAnsi[index];
        return RgbColor(c.r, c.g, c.b);
    }
    if (index < 232) {
        // Index 110 leaves 94 = 2 × 36 + 3 × 6 + 4, so the levels are 135, 175 and 215.
        const int cube = index - 16;
        return RgbColor(kCubeLevels[cube / 36], kCubeLevels[(cube / 6) % 6], kCubeLevels[cube % 6]);
    }
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return RgbColor(grey, grey, grey);
}

}  // namespace skcomm::vt
