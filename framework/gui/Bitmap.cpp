// The off-screen image: one image or a ring of strips, with its canvas target.
#include "framework/gui/Bitmap.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "framework/Exceptions.h"
#include "framework/gui/private/CanvasTarget.h"
#include "framework/gui/private/CellRow.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace qt {

// Draws into the strips that `bounds` touches. `draw` runs once per strip with picture
// coordinates, so it must be repeatable. With strips of 20 rows and an area covering rows 30 to
// 50, it runs for k = 1 and k = 2.
void BitmapTarget::Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) {
    TBitmap& b = *bitmap_;
    const QRect area = bounds.intersected(QRect(0, 0, b.Width(), b.Height()));
    if (area.isEmpty())
        return;
    // Strips() writes any pending cells first, so the drawing lands on top of them instead of
    // being overwritten when they are composed later.
    const int stripHeight = b.Strips().empty() ? 0 : b.Strips().front().height();
    const int count = static_cast<int>(b.Strips().size());
    for (int k = area.top() / stripHeight; k * stripHeight <= area.bottom() && k < count; ++k) {
        // Strip k of the picture is image (first + k) mod count of the ring.
        auto& strip = const_cast<QImage&>(b.Strips()[(b.FirstStrip() + k) % count]);
        QPainter painter(&strip);
        // Shifts picture row k * stripHeight to row 0 of the strip's own image; the clip below is
        // therefore given in picture coordinates too.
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

// Defined here because the header only forward-declares BitmapTarget, and unique_ptr needs the
// complete type to delete it.
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == width_ && height == height_)
        return;
    Relayout(width, height, stripRequest_);
}

void TBitmap::SetStripHeight(int height) {
    // The request is kept even when it does not divide the height, so a later SetSize can apply
    // it: 20 at height 110 gives one image, and growing to 120 gives six strips.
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
        // At least 1 x 1, since a QImage with a zero side is null; `width_` and `height_` still
        // hold the true size.
        QImage image(std::max(width, 1), std::max(pieceHeight, 1), QImage::Format_RGB32);
        image.fill(Qt::white);
        strips.push_back(std::move(image));
    }
    // Copy what fits, row by row (the old layout may be any ring).
    const int rows = std::min(height, height_);
    const int bytes = std::min(width, width_) * 4;
    // Must run before the members below change: ScanLine(y) still reads the old layout, and writes
    // out that row's pending cells before they are copied.
    for (int y = 0; y < rows && bytes > 0; ++y) {
        std::memcpy(strips[static_cast<std::size_t>(y / pieceHeight)].scanLine(y % pieceHeight),
                    ScanLine(y), static_cast<std::size_t>(bytes));
    }
    strips_ = std::move(strips);
    stripCount_ = static_cast<int>(strips_.size());
    width_ = width;
    height_ = height;
    stripHeight_ = strip;
    first_ = 0;
    IndexLines();
    ResetCells();
}

void TBitmap::SetCellGrid(int width) {
    width = std::max(width, 0);
    if (width == cellWidth_)
        return;
    // Pending cells are measured in the old cell width and ResetCells drops them unwritten, so
    // their pixels have to be written first.
    ComposeAll();
    cellWidth_ = width;
    ResetCells();
}

// Discards pending cells without writing them; callers have already composed them or replaced the
// pixels. Without both a grid and strips `stripCells_` stays empty, which turns deferring off.
void TBitmap::ResetCells() {
    pendingStrips_ = 0;
    keepAlive_.clear();
    stripCells_.clear();
    if (cellWidth_ == 0 || stripHeight_ == 0)
        return;
    stripCells_.resize(strips_.size());
    const auto cells = static_cast<std::size_t>(width_ / cellWidth_);
    for (StripCells& sc : stripCells_)
        sc.cells.assign(cells, PendingCell{});
}

void TBitmap::ComposeStrip(std::size_t strip) {
    if (strip >= stripCells_.size())
        return;
    StripCells& sc = stripCells_[strip];
    if (sc.first >= sc.last)
        return;
    // Runs of pending cells, row by row of the strip.
    std::vector<qt::CellPixels>& run = composeRun_;
    // `strip` is a ring index, and the first half of `lines_` is in ring order, so the ring's turn
    // (`firstLine_`) is not added here.
    const auto rowBase = strip * static_cast<std::size_t>(stripHeight_);
    for (int i = sc.first; i < sc.last;) {
        // [first, last) may span gaps between separate outputs; cells there have nothing pending
        // and keep their present pixels.
        if (!sc.cells[static_cast<std::size_t>(i)].Pending()) {
            ++i;
            continue;
        }
        // The stretch of pending cells from i, blanks of one colour merged into one fill.
        int end = i;
        run.clear();
        while (end < sc.last && sc.cells[static_cast<std::size_t>(end)].Pending()) {
            PendingCell& c = sc.cells[static_cast<std::size_t>(end)];
            if (c.glyph == nullptr && !run.empty() && run.back().glyph == nullptr &&
                run.back().background == c.background)
                ++run.back().span;
            else
                run.push_back(qt::CellPixels{c.glyph, c.background, 1});
            // Marks the cell as done; a zero background is what Pending() tests.
            c.background = 0;
            ++end;
        }
        const int entries = static_cast<int>(run.size());
        for (int row = 0; row < stripHeight_; ++row) {
            qt::WriteCellRow(lines_[rowBase + static_cast<std::size_t>(row)] + i * cellWidth_,
                             run.data(), entries, static_cast<std::size_t>(row), cellWidth_);
        }
        i = end;
    }
    sc.first = sc.last = 0;
    // The owners are shared by all strips, so they can be released only when the last pending
    // strip has been written.
    if (--pendingStrips_ == 0)
        keepAlive_.clear();
}

void TBitmap::ComposeAll() {
    for (std::size_t s = 0; s < stripCells_.size() && pendingStrips_ != 0; ++s)
        ComposeStrip(s);
}

TBitmap::PendingCell* TBitmap::DeferCells(int x, int y, int count,
                                          const std::shared_ptr<const void>& owner) {
    // The empty check comes first because it also rules out a zero cell width or strip height, by
    // which the next tests divide. Width 100 with cells of 8 gives 12 cells; the last 4 pixels are
    // outside the grid.
    if (stripCells_.empty() || count <= 0 || x < 0 || y < 0 || x % cellWidth_ != 0 ||
        y % stripHeight_ != 0 || y >= height_ || x + count * cellWidth_ > width_ ||
        x / cellWidth_ + count > static_cast<int>(stripCells_.front().cells.size()))
        return nullptr;
    StripCells& sc = stripCells_[StripOf(y)];
    const int at = x / cellWidth_;
    if (sc.first >= sc.last) {
        ++pendingStrips_;
        sc.first = at;
        sc.last = at + count;
    } else {
        sc.first = std::min(sc.first, at);
        sc.last = std::max(sc.last, at + count);
    }
    // Successive outputs often share an owner, so the last entry is compared before the whole list
    // is searched.
    if (owner && (keepAlive_.empty() || keepAlive_.back() != owner) &&
        std::find(keepAlive_.begin(), keepAlive_.end(), owner) == keepAlive_.end())
        keepAlive_.push_back(owner);
    return sc.cells.data() + at;
}

bool TBitmap::DeferFill(int left, int top, int right, int bottom, std::uint32_t color) {
    if (stripCells_.empty() || left % cellWidth_ != 0 || right % cellWidth_ != 0 ||
        top % stripHeight_ != 0 || bottom % stripHeight_ != 0 || left >= right || top >= bottom)
        return false;
    const int count = (right - left) / cellWidth_;
    // Everything is checked before the loop, so DeferCells cannot return null there and a refused
    // fill leaves no cell changed.
    if (left < 0 || top < 0 || right > width_ || bottom > height_ ||
        left / cellWidth_ + count > static_cast<int>(stripCells_.front().cells.size()))
        return false;
    for (int y = top; y < bottom; y += stripHeight_) {
        PendingCell* cells = DeferCells(left, y, count, nullptr);
        // The forced alpha bits keep the background non-zero, so even a black fill counts as
        // pending.
        std::fill(cells, cells + count, PendingCell{nullptr, color | 0xff000000u});
    }
    return true;
}

// Has to run whenever `strips_` is replaced, as it stores raw pointers into the images. With
// height 60, strips of 20 and `first_` 2, row 59 is entry 40 + 59 = 99, inside the 120 entries, so
// no wrap-around is needed.
void TBitmap::IndexLines() {
    lines_.assign(static_cast<std::size_t>(2 * height_), nullptr);
    int y = 0;
    for (QImage& strip : strips_) {
        for (int row = 0; row < strip.height() && y < height_; ++row, ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(strip.scanLine(row));
            lines_[static_cast<std::size_t>(y)] = line;
            lines_[static_cast<std::size_t>(y + height_)] = line;
        }
    }
    firstLine_ = first_ * (stripHeight_ > 0 ? stripHeight_ : height_);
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
        // Adding `count` keeps the remainder from being negative: five strips, `first_` 0 and n =
        // 2 give 3, so picture strip 2 is now ring strip 0, the former top. Pending cells are
        // stored by ring index and move along unwritten.
        first_ = ((first_ - n) % count + count) % count;
        firstLine_ = first_ * stripHeight_;
        return;
    }
    const auto bytes = static_cast<std::size_t>(width_) * 4;
    if (dy > 0) {
        // Goes from the bottom up, so each source row is read before it is overwritten; moving up
        // needs the opposite order.
        for (int y = height_ - 1; y >= dy; --y)
            std::memcpy(ScanLine(y), ScanLine(y - dy), bytes);
    } else {
        for (int y = 0; y < height_ + dy; ++y)
            std::memcpy(ScanLine(y), ScanLine(y - dy), bytes);
    }
}

TColor TBitmap::Pixel(int x, int y) const {
    const std::uint32_t* line = ScanLine(y);
    // ScanLine rejects rows outside the picture and composes pending cells; only the column is
    // left to check here.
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
    // Copied by picture row, because the two bitmaps may differ in strip height and ring position.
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
    // An empty picture gives a null QImage, which save() refuses, so the result is false.
    return ToImage().save(qt::ToQString(fileName), "PNG");
}

}  // namespace skfw
