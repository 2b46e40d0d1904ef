// What a canvas draws on: a bitmap's strips or a control's widget while it paints.
#pragma once

#include <QPainter>
#include <QRect>

#include <functional>

namespace skfw {
class TBitmap;
}

namespace skfw::qt {

class CanvasTarget {
  public:
    virtual ~CanvasTarget() = default;
    // The bitmap drawn on, or null for a control.
    virtual TBitmap* Bitmap() { return nullptr; }
    // Whether drawing is possible now.
    virtual bool CanDraw() const = 0;
    // Calls `draw` with a painter for each piece of the surface that `bounds` (in the surface's
    // coordinates) touches; the painter's coordinates are the surface's, clipped to the piece.
    // Raises EInvalidOperation "Canvas does not allow drawing" when drawing is not possible.
    virtual void Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) = 0;
};

// The canvas target of a bitmap.
class BitmapTarget final : public CanvasTarget {
  public:
    explicit BitmapTarget(TBitmap* bitmap) : bitmap_(bitmap) {}
    TBitmap* Bitmap() override { return bitmap_; }
    bool CanDraw() const override { return true; }
    void Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) override;

  private:
    TBitmap* bitmap_;
};

// The canvas target of a control: a painter exists only while the control paints.
class PainterTarget final : public CanvasTarget {
  public:
    bool CanDraw() const override { return painter_ != nullptr; }
    void Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) override;
    void SetPainter(QPainter* painter) { painter_ = painter; }
    QPainter* Painter() const { return painter_; }
    // Called with the bounds of every drawing made through the target.
    void SetOnDraw(std::function<void(const QRect&)> onDraw) { onDraw_ = std::move(onDraw); }

  private:
    QPainter* painter_ = nullptr;
    std::function<void(const QRect&)> onDraw_;
};

// Draws `bitmap` on `painter` with its top-left corner at (x, y), strip by strip.
void DrawBitmap(QPainter& painter, int x, int y, const TBitmap& bitmap);

}  // namespace skfw::qt
