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
}

// The pixels are kept as one image or, after SetStripHeight, as a ring of horizontal strips of
// equal height: scrolling the picture by a whole number of strips then only turns the ring and
// moves no pixel, however large the image.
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

    // Row `y` of pixels (0xffRRGGBB each), `Width()` long; null outside the image.
    std::uint32_t* ScanLine(int y);
    const std::uint32_t* ScanLine(int y) const;
    TColor Pixel(int x, int y) const;

    // Copies another TBitmap's size and pixels (the strip height stays this bitmap's own).
    void Assign(const TPersistent* source) override;

    // The picture as one Qt image.
    QImage ToImage() const;
    // Saves the picture as a PNG file; false when it cannot be written.
    bool SaveToPng(const std::string& fileName) const;

    // The strips in picture order, top first, and the first strip's index in the ring.
    const std::vector<QImage>& Strips() const { return strips_; }
    int FirstStrip() const { return first_; }

  private:
    void Relayout(int width, int height, int stripHeight);

    int width_ = 0;
    int height_ = 0;
    int stripRequest_ = 0;  // as asked for by SetStripHeight
    int stripHeight_ = 0;   // in use; 0: one image
    int first_ = 0;
    std::vector<QImage> strips_;
    std::unique_ptr<qt::BitmapTarget> target_;
    std::unique_ptr<TCanvas> canvas_;
};

}  // namespace skfw
