// The off-screen image: one image or a ring of strips, with its canvas target.
#include "framework/gui/Bitmap.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "framework/Exceptions.h"
#include "framework/gui/private/CanvasTarget.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace qt {

void BitmapTarget::Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) {
    TBitmap& b = *bitmap_;
    const QRect area = bounds.intersected(QRect(0, 0, b.Width(), b.Height()));
    if (area.isEmpty())
        return;
    const int stripHeight = b.Strips().empty() ? 0 : b.Strips().front().height();
    const int count = static_cast<int>(b.Strips().size());
    for (int k = area.top() / stripHeight; k * stripHeight <= area.bottom() && k < count; ++k) {
        // Strip k of the picture is image (first + k) mod count of the ring.
        auto& strip = const_cast<QImage&>(b.Strips()[(b.FirstStrip() + k) % count]);
        QPainter painter(&strip);
        painter.translate(0, -k * stripHeight);
        painter.setClipRect(QRect(0, k * stripHeight, b.Width(), stripHeight));
        draw(painter);
    }
}

void DrawBitmap(QPainter& painter, int x, int y, const TBitmap& bitmap) {
    const int count = static_cast<int>(bitmap.Strips().size());
    int top = y;
    for (int k = 0; k < count; ++k) {
        const QImage& strip = bitmap.Strips()[(bitmap.FirstStrip() + k) % count];
        painter.drawImage(x, top, strip);
        top += strip.height();
    }
}

}  // namespace qt

TBitmap::TBitmap()
    : target_(std::make_unique<qt::BitmapTarget>(this)),
      canvas_(std::make_unique<TCanvas>(target_.get())) {}

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    Relayout(width, height, stripRequest_);
}

void TBitmap::SetStripHeight(int height) {
    stripRequest_ = std::max(height, 0);
    const int wanted =
        stripRequest_ > 0 && height_ > 0 && height_ % stripRequest_ == 0 ? stripRequest_ : 0;
    if (wanted != stripHeight_)
        Relayout(width_, height_, stripRequest_);
}

// Lays the pixels out again at a new size and strip height, keeping the pixels that fit.
void TBitmap::Relayout(int width, int height, int stripHeight) {
    const int strip = stripHeight > 0 && height > 0 && height % stripHeight == 0 ? stripHeight : 0;
    const int pieceHeight = strip > 0 ? strip : height;
    const int count = strip > 0 ? height / strip : 1;
    std::vector<QImage> strips;
    strips.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        QImage image(std::max(width, 1), std::max(pieceHeight, 1), QImage::Format_RGB32);
        image.fill(Qt::white);
        strips.push_back(std::move(image));
    }
    // Copy what fits, row by row (the old layout may be any ring).
    const int rows = std::min(height, height_);
    const int bytes = std::min(width, width_) * 4;
    for (int y = 0; y < rows && bytes > 0; ++y) {
        std::memcpy(strips[static_cast<std::size_t>(y / pieceHeight)].scanLine(y % pieceHeight),
                    ScanLine(y), static_cast<std::size_t>(bytes));
    }
    strips_ = std::move(strips);
    width_ = width;
    height_ = height;
    stripHeight_ = strip;
    first_ = 0;
}

void TBitmap::Scroll(int dy) {
    if (dy == 0 || height_ == 0)
        return;
    if (dy >= height_ || -dy >= height_)
        return;  // nothing of the picture stays in view
    const int count = static_cast<int>(strips_.size());
    if (stripHeight_ > 0 && dy % stripHeight_ == 0) {
        // Moving down by n strips: picture strip k becomes strip k + n, so the ring starts n
        // strips earlier.
        const int n = dy / stripHeight_;
        first_ = ((first_ - n) % count + count) % count;
        return;
    }
    const auto bytes = static_cast<std::size_t>(width_) * 4;
    if (dy > 0) {
        for (int y = height_ - 1; y >= dy; --y)
            std::memcpy(ScanLine(y), ScanLine(y - dy), bytes);
    } else {
        for (int y = 0; y < height_ + dy; ++y)
            std::memcpy(ScanLine(y), ScanLine(y - dy), bytes);
    }
}

std::uint32_t* TBitmap::ScanLine(int y) {
    return const_cast<std::uint32_t*>(std::as_const(*this).ScanLine(y));
}

const std::uint32_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= height_ || width_ == 0)
        return nullptr;
    if (stripHeight_ == 0)
        return reinterpret_cast<const std::uint32_t*>(strips_.front().constScanLine(y));
    const int count = static_cast<int>(strips_.size());
    const QImage& strip = strips_[static_cast<std::size_t>((first_ + y / stripHeight_) % count)];
    return reinterpret_cast<const std::uint32_t*>(strip.constScanLine(y % stripHeight_));
}

TColor TBitmap::Pixel(int x, int y) const {
    const std::uint32_t* line = ScanLine(y);
    if (line == nullptr || x < 0 || x >= width_)
        return clNone;
    return qt::FromQRgb(line[x]);
}

void TBitmap::Assign(const TPersistent* source) {
    const auto* bitmap = dynamic_cast<const TBitmap*>(source);
    if (bitmap == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (bitmap == this)
        return;
    SetSize(bitmap->width_, bitmap->height_);
    const auto bytes = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_ && bytes > 0; ++y)
        std::memcpy(ScanLine(y), bitmap->ScanLine(y), bytes);
}

QImage TBitmap::ToImage() const {
    QImage image(std::max(width_, 1), std::max(height_, 1), QImage::Format_RGB32);
    image.fill(Qt::white);
    const auto bytes = static_cast<std::size_t>(width_) * 4;
    for (int y = 0; y < height_ && bytes > 0; ++y)
        std::memcpy(image.scanLine(y), ScanLine(y), bytes);
    return width_ > 0 && height_ > 0 ? image : QImage();
}

bool TBitmap::SaveToPng(const std::string& fileName) const {
    return ToImage().save(qt::ToQString(fileName), "PNG");
}

}  // namespace skfw
