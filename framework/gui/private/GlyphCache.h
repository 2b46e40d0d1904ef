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

// The cells of one font in one pair of colours and one cell width. A cell's pixels stay where
// they are for as long as the set lives (bitmaps keep pointers to them).
class GlyphSet {
  public:
    GlyphSet(const TFont& font, QRgb foreground, QRgb background, int cellWidth);

    bool Matches(std::uint64_t face, QRgb foreground, QRgb background, int cellWidth) const {
        return face == face_ && foreground == foreground_ && background == background_ &&
               cellWidth == cellWidth_;
    }
    int CellWidth() const { return cellWidth_; }
    int CellHeight() const { return cellHeight_; }
    QRgb Background() const { return background_; }
    // The cell's pixels, CellHeight rows of CellWidth pixels, or null for a cell that is all
    // background (a blank: filled, not copied).
    const std::uint32_t* Cell(char16_t ch) {
        const std::uint32_t* const* known = ch < 256 ? &latin_[ch] : Lookup(ch);
        if (known == nullptr || *known == kUnknown)
            return Render(ch);
        return *known;
    }

  private:
    // A marker for a character not drawn yet (never a cell's address).
    static inline const std::uint32_t* const kUnknown =
        reinterpret_cast<const std::uint32_t*>(alignof(std::uint32_t));
    static constexpr std::size_t kCellsPerChunk = 64;

    const std::uint32_t* const* Lookup(char16_t ch) const;
    const std::uint32_t* Render(char16_t ch);

    std::uint64_t face_;
    QRgb foreground_;
    QRgb background_;
    int cellWidth_;
    int cellHeight_;
    int ascent_;
    std::size_t cellSize_;
    QFont font_;
    std::array<const std::uint32_t*, 256> latin_;
    std::unordered_map<char16_t, const std::uint32_t*> others_;
    std::vector<std::unique_ptr<std::uint32_t[]>> chunks_;
    std::size_t used_ = kCellsPerChunk;  // cells used in the last chunk
};

// The sets in use, the latest first; the oldest go when there are too many (a bitmap that still
// points into one keeps it alive).
class GlyphCache {
  public:
    const std::shared_ptr<GlyphSet>& Find(const TFont& font, QRgb foreground, QRgb background,
                                          int cellWidth);
    void Clear() { sets_.clear(); }

  private:
    static constexpr std::size_t kMostSets = 64;
    std::vector<std::shared_ptr<GlyphSet>> sets_;
};

// The process's cache (the main thread's: all drawing happens there).
GlyphCache& Glyphs();

}  // namespace skfw::qt
