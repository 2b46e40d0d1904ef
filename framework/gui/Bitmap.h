// An off-screen image of 32-bit pixels with its canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/Object.h"
#include "framework/gui/Canvas.h"

class QImage;

namespace skfw {

namespace qt {
class BitmapTarget;
struct CellPixels;
}  // namespace qt

// The pixels are kept as one image or, after SetStripHeight, as a ring of horizontal strips of
// equal height: scrolling the picture by a whole number of strips then only turns the ring and
// moves no pixel, however large the image.
//
// With a cell grid as well (SetCellGrid), text outputs and fills that cover whole cells of the
// grid are kept as the cells they put there, and their pixels are written when the picture is
// next looked at (drawn, read, copied): a cell written several times before that, or scrolled
// out unseen, costs its pixels once or not at all. What the picture shows is the same.
class TBitmap : public TPersistent {
  public:
    TBitmap();
    ~TBitmap() override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    // A new size keeps the pixels that fit; new pixels are white. Negative sizes count as 0.
    void SetSize(int width, int height);

    TCanvas* Canvas() { return canvas_.get(); }

    // Keeps the picture as strips `height` pixels high whenever the image's height is a multiple
    // of it (at this and every later size); otherwise, and for 0, as one image. The pixels stay
    // as they are.
    void SetStripHeight(int height);
    int StripHeight() const { return stripHeight_; }
    // Moves the picture down by `dy` pixels (up for a negative `dy`). The rows it uncovers hold
    // unspecified pixels, for the caller to draw over. A whole number of strips turns the ring.
    void Scroll(int dy);

    // A grid of cells `width` pixels wide and one strip high, from the left edge (0: none). Needs
    // strips; kept across new sizes.
    void SetCellGrid(int width);
    int CellGridWidth() const { return cellWidth_; }

    // Row `y` of pixels (0xffRRGGBB each), `Width()` long; null outside the image.
    std::uint32_t* ScanLine(int y) {
        if (y < 0 || y >= height_ || width_ == 0)
            return nullptr;
        if (pendingStrips_ != 0)
            ComposeStrip(StripOf(y));
        return lines_[static_cast<std::size_t>(firstLine_ + y)];
    }
    const std::uint32_t* ScanLine(int y) const { return const_cast<TBitmap*>(this)->ScanLine(y); }
    TColor Pixel(int x, int y) const;

    // Copies another TBitmap's size and pixels (the strip height stays this bitmap's own).
    void Assign(const TPersistent* source) override;

    // The picture as one Qt image.
    QImage ToImage() const;
    // Saves the picture as a PNG file; false when it cannot be written.
    bool SaveToPng(const std::string& fileName) const;

    // The strips in picture order, top first, and the first strip's index in the ring.
    const std::vector<QImage>& Strips() const {
        const_cast<TBitmap*>(this)->ComposeAll();
        return strips_;
    }
    int FirstStrip() const { return first_; }

  private:
    friend class TCanvas;

    // A cell whose pixels are still to be written: a glyph's pixels (CellWidth × StripHeight),
    // or null for a cell all of `background` (0xffRRGGBB; 0 marks a cell with nothing pending).
    struct PendingCell {
        const std::uint32_t* glyph = nullptr;
        std::uint32_t background = 0;
        bool Pending() const { return background != 0; }
    };
    struct StripCells {
        std::vector<PendingCell> cells;
        int first = 0;  // the pending ones are within [first, last)
        int last = 0;
    };

    void Relayout(int width, int height, int stripHeight);
    void IndexLines();
    void ResetCells();
    // The ring index of the strip that holds row `y` of the picture.
    std::size_t StripOf(int y) const {
        return static_cast<std::size_t>((first_ + y / stripHeight_) % stripCount_);
    }
    // Writes the pending cells' pixels (of one strip, of all).
    void ComposeStrip(std::size_t strip);
    void ComposeAll();
    // The `count` cells side by side from (x, y), to be filled in by the caller and written
    // later (`owner` keeps what they point to alive); null when they are not whole cells of
    // the grid inside the picture.
    PendingCell* DeferCells(int x, int y, int count, const std::shared_ptr<const void>& owner);
    // Keeps a fill of whole cells; false when `rect` is not made of whole cells.
    bool DeferFill(int left, int top, int right, int bottom, std::uint32_t color);

    int width_ = 0;
    int height_ = 0;
    int stripRequest_ = 0;  // as asked for by SetStripHeight
    int stripHeight_ = 0;   // in use; 0: one image
    int first_ = 0;
    int stripCount_ = 0;
    std::vector<QImage> strips_;
    // Every row's pixels twice over in ring order, so that the row `y` of the picture is
    // lines_[firstLine_ + y] whatever the ring's turn.
    std::vector<std::uint32_t*> lines_;
    int firstLine_ = 0;
    int cellWidth_ = 0;
    std::vector<StripCells> stripCells_;                  // by ring index, while there is a grid
    int pendingStrips_ = 0;                               // strips with pending cells
    std::vector<std::shared_ptr<const void>> keepAlive_;  // what pending cells point into
    std::vector<qt::CellPixels> composeRun_;              // the cells being composed
    std::unique_ptr<qt::BitmapTarget> target_;
    std::unique_ptr<TCanvas> canvas_;
};

}  // namespace skfw
