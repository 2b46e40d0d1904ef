// Character cells drawn once and copied after: the pixels of one character in a font, on its
// background colour, in a cell of a fixed width and the font's height. Text outputs with a
// fixed advance and an opaque background copy these cells instead of rasterising each glyph.
#pragma once

#include <QFont>
#include <QRgb>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace skfw {
class TFont;
}

namespace skfw::qt {

// The cells of one font in one pair of colours and one cell width.
class GlyphSet {
  public:
    GlyphSet(const TFont& font, QRgb foreground, QRgb background, int cellWidth);

    bool Matches(std::uint64_t face, QRgb foreground, QRgb background, int cellWidth) const {
        return face == face_ && foreground == foreground_ && background == background_ &&
               cellWidth == cellWidth_;
    }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    // The cell's pixels, CellHeight rows of CellWidth pixels.
    const std::uint32_t* Cell(char16_t ch) {
        int index = ch < 256 ? latin_[ch] : Lookup(ch);
        if (index < 0)
            index = Render(ch);  // grows the pixels: take their address after it
        return pixels_.data() + static_cast<std::size_t>(index) * cellSize_;
    }

  private:
    int Lookup(char16_t ch) const;
    int Render(char16_t ch);

    std::uint64_t face_;
    QRgb foreground_;
    QRgb background_;
    int cellWidth_;
    int cellHeight_;
    int ascent_;
    std::size_t cellSize_;
    QFont font_;
    std::array<int, 256> latin_;
    std::unordered_map<char16_t, int> others_;
    std::vector<std::uint32_t> pixels_;
};

// The sets in use, the latest first; the oldest go when there are too many.
class GlyphCache {
  public:
    GlyphSet& Find(const TFont& font, QRgb foreground, QRgb background, int cellWidth);
    void Clear() { sets_.clear(); }

  private:
    static constexpr std::size_t kMostSets = 64;
    std::vector<std::unique_ptr<GlyphSet>> sets_;
};

// The process's cache (the main thread's: all drawing happens there).
GlyphCache& Glyphs();

}  // namespace skfw::qt
