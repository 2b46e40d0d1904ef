// Character cells drawn once with Qt's text rasteriser and copied afterwards.
#include "framework/gui/private/GlyphCache.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "framework/gui/Font.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw::qt {

GlyphSet::GlyphSet(const TFont& font, QRgb foreground, QRgb background, int cellWidth)
    : face_(font.FaceKey()),
      foreground_(foreground),
      background_(background),
      cellWidth_(cellWidth),
      font_(font.QtFont()) {
    // The ascent is kept as the baseline for drawing. An ascent of 12 and a descent of 3 give 15
    // rows, so a cell 8 wide holds 120 pixels.
    const QFontMetrics metrics(font_);
    ascent_ = metrics.ascent();
    cellHeight_ = std::max(1, metrics.ascent() + metrics.descent());
    cellSize_ = static_cast<std::size_t>(cellWidth_) * static_cast<std::size_t>(cellHeight_);
    // Marks each entry as not yet drawn, which must stay distinct from null, the entry of a blank
    // cell.
    latin_.fill(kUnknown);
}

// Two levels of null: a null result means the character was never drawn, while a pointer to null
// means it was drawn and is blank.
const std::uint32_t* const* GlyphSet::Lookup(char16_t ch) const {
    const auto it = others_.find(ch);
    return it != others_.end() ? &it->second : nullptr;
}

const std::uint32_t* GlyphSet::Render(char16_t ch) {
    QImage cell(cellWidth_, cellHeight_, QImage::Format_RGB32);
    cell.fill(background_);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&cell);
        painter.setFont(font_);
        painter.setPen(QColor::fromRgb(foreground_));
        painter.drawText(QPointF(0, ascent_), QString(QChar(ch)));
    }
    bool blank = true;
    for (int y = 0; y < cellHeight_ && blank; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
        blank = std::all_of(line, line + cellWidth_, [&](QRgb p) { return p == background_; });
    }
    std::uint32_t* pixels = nullptr;
    if (!blank) {
        // A full chunk is never enlarged; a new one is added, so cell pointers already handed out
        // stay valid.
        if (used_ == kCellsPerChunk) {
            chunks_.push_back(std::make_unique<std::uint32_t[]>(kCellsPerChunk * cellSize_));
            used_ = 0;
        }
        // With 120 pixels to a cell and used_ at 2, the cell starts at pixel 240 and used_ becomes
        // 3.
        pixels = chunks_.back().get() + used_++ * cellSize_;
        for (int y = 0; y < cellHeight_; ++y) {
            std::memcpy(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(cellWidth_),
                        cell.constScanLine(y), static_cast<std::size_t>(cellWidth_) * 4);
        }
    }
    // Blank cells are recorded too, as null, so they take no chunk space.
    if (ch < 256)
        latin_[ch] = pixels;
    else
        others_[ch] = pixels;
    return pixels;
}

const std::shared_ptr<GlyphSet>& GlyphCache::Find(const TFont& font, QRgb foreground,
                                                  QRgb background, int cellWidth) {
    const std::uint64_t face = font.FaceKey();
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        if (sets_[i]->Matches(face, foreground, background, cellWidth)) {
            // Keeps the sets in order of last use: a match at index 2 of A, B, C gives C, A, B.
            if (i != 0)
                std::rotate(sets_.begin(), sets_.begin() + static_cast<std::ptrdiff_t>(i),
                            sets_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return sets_.front();
        }
    }
    // The sets hold Qt fonts, which must go before the Qt application does.
    AtApplicationExit([] { Glyphs().Clear(); });
    // The last set is the one unused for longest. The returned reference is to the front slot,
    // which a later Find may change, so a caller that keeps the set must copy the shared_ptr.
    if (sets_.size() >= kMostSets)
        sets_.pop_back();
    sets_.insert(sets_.begin(),
                 std::make_shared<GlyphSet>(font, foreground, background, cellWidth));
    return sets_.front();
}

GlyphCache& Glyphs() {
    static GlyphCache cache;
    return cache;
}

}  // namespace skfw::qt
