// Drawing: brush, pen, the canvas with its shapes, bitmap copies and text output, and the test
// hook that reports every text output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Object.h"
#include "framework/gui/Font.h"
#include "framework/gui/GuiTypes.h"

namespace skfw {

class TBitmap;

namespace qt {
class CanvasTarget;
struct CellPixels;
}  // namespace qt

enum class TBrushStyle { bsSolid, bsClear };

class TBrush : public TPersistent {
  public:
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TBrushStyle Style() const { return style_; }
    void SetStyle(TBrushStyle style);
    void Assign(const TPersistent* source) override;

  private:
    TColor color_ = clWhite;
    TBrushStyle style_ = TBrushStyle::bsSolid;
};

enum class TPenStyle { psSolid, psDash, psDot, psClear };

class TPen : public TPersistent {
  public:
    TColor Color() const { return color_; }
    void SetColor(TColor color) { color_ = color; }
    int Width() const { return width_; }
    void SetWidth(int width) { width_ = width < 1 ? 1 : width; }
    TPenStyle Style() const { return style_; }
    void SetStyle(TPenStyle style) { style_ = style; }
    void Assign(const TPersistent* source) override;

  private:
    TColor color_ = clBlack;
    int width_ = 1;
    TPenStyle style_ = TPenStyle::psSolid;
};

class TCanvas;

// One extended text output as the test hook sees it: where, on which canvas, which characters.
struct TTextOutput {
    const TCanvas* Canvas = nullptr;
    int X = 0;
    int Y = 0;
    std::u16string Text;
};
using TTextOutputHook = std::function<void(const TTextOutput&)>;
// Installs a hook that is called for every ExtTextOut (and so every TextOut) on any canvas, on
// the thread that draws; an empty hook removes it. For tests that count what is drawn.
void SetTextOutputHook(TTextOutputHook hook);

// A drawing surface: an image (TBitmap::Canvas) or a control on the screen (a control's Canvas,
// which draws only while the control paints; elsewhere drawing raises EInvalidOperation "Canvas
// does not allow drawing"). Coordinates are pixels from the top-left corner; rectangles exclude
// their right and bottom edges.
class TCanvas : public TPersistent {
  public:
    // A canvas that draws on `target` (a bitmap's or a control's; the target outlives it).
    explicit TCanvas(qt::CanvasTarget* target);
    ~TCanvas() override;

    TBrush* Brush() { return &brush_; }
    TPen* Pen() { return &pen_; }
    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    // The options every TextOut adds to its text output (ETO_OPAQUE, ETO_CLIPPED).
    unsigned TextFlags() const { return textFlags_; }
    void SetTextFlags(unsigned flags) { textFlags_ = flags; }

    // Whether the canvas can draw now.
    bool HandleAllocated() const;

    // Fills the rectangle with the brush (nothing with a clear brush).
    void FillRect(const TRect& rect);
    // Outlined with the pen, filled with the brush unless it is clear.
    void Rectangle(int left, int top, int right, int bottom);
    // The ellipse inscribed in the rectangle, outlined with the pen, filled with the brush.
    void Ellipse(int left, int top, int right, int bottom);
    void MoveTo(int x, int y) { penPos_ = TPoint{x, y}; }
    // A line from the pen position to (x, y), which becomes the pen position.
    void LineTo(int x, int y);
    // Copies the bitmap with its top-left corner at (x, y).
    void Draw(int x, int y, const TBitmap& bitmap);

    // Text in the font at (x, y) (the top of the character cells), through ExtTextOut with
    // TextFlags; the cells are filled with the brush colour unless the brush is clear.
    void TextOut(int x, int y, const std::string& text);
    // The extended text output: `count` characters at (x, y), the top of their cells, in the
    // font's colour. `dx`, when given, is each character's advance (else the font's own); with
    // ETO_OPAQUE, or a solid brush, the characters' boxes (their advances wide, the font's
    // height high) are filled with the brush colour first; with ETO_CLIPPED and `clip`, nothing
    // is drawn outside `clip`. Reports the output to the text output hook. Returns true.
    bool ExtTextOut(int x, int y, unsigned options, const TRect* clip, const char16_t* text,
                    int count, const int* dx);
    // Text in a rectangle by the DT_ flags (DT_SINGLELINE, DT_CENTER, DT_VCENTER, DT_NOPREFIX,
    // DT_CALCRECT, ...). Without DT_NOPREFIX "&" marks the next character as the mnemonic. With
    // DT_CALCRECT nothing is drawn and `rect` takes the text's size. Returns the text height.
    int DrawText(const std::string& text, TRect& rect, unsigned format);
    int TextWidth(const std::string& text) const;
    int TextHeight(const std::string& text) const;

    // The colour of a pixel of a bitmap's canvas (clNone elsewhere or outside the bitmap).
    TColor Pixel(int x, int y) const;

  private:
    static void FillBitmap(TBitmap& bitmap, const TRect& rect, std::uint32_t rgb);
    void DrawShape(int left, int top, int right, int bottom, bool ellipse);
    void DrawTextCells(int x, int y, unsigned options, const TRect* clip, const char16_t* text,
                       int count, const int* dx);

    qt::CanvasTarget* target_;
    TBrush brush_;
    TPen pen_;
    TFont font_;
    unsigned textFlags_ = 0;
    TPoint penPos_;
    // The cells of the text output being drawn.
    std::vector<qt::CellPixels> cells_;
};

}  // namespace skfw
