// The canvas: shapes, bitmap copies and text output on a bitmap or a painting control.
#include "framework/gui/Canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/private/CanvasTarget.h"
#include "framework/gui/private/CellRow.h"
#include "framework/gui/private/GlyphCache.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

// Draws fills, shapes, lines, bitmap copies and text on a target that is either a bitmap or a
// painter lent by a control. Where the target gives a bitmap, fills, copies and opaque text of
// equal advances go into its 32-bit rows directly or are left with the bitmap for later. The rest
// goes through the target's Paint as a function that gets a QPainter, together with the bounds it
// draws in. TextOut leads to ExtTextOut, which tells the hook and then calls DrawTextCells. Brush,
// pen, font and pen position are read at the moment of drawing, so they must be set before it.
TTextOutputHook& TextOutputHook() {
    static TTextOutputHook hook;
    return hook;
}

QPen ToQPen(const TPen& pen) {
    if (pen.Style() == TPenStyle::psClear)
        return QPen(Qt::NoPen);
    QPen q(qt::ToQColor(pen.Color()));
    q.setWidth(pen.Width());
    // Solid needs no branch, since a QPen made from a colour is solid already.
    if (pen.Style() == TPenStyle::psDash)
        q.setStyle(Qt::DashLine);
    else if (pen.Style() == TPenStyle::psDot)
        q.setStyle(Qt::DotLine);
    return q;
}

QBrush ToQBrush(const TBrush& brush) {
    if (brush.Style() == TBrushStyle::bsClear)
        return QBrush(Qt::NoBrush);
    return QBrush(qt::ToQColor(brush.Color()));
}

// The flags of Qt's text drawing for DT_ flags.
int QtTextFlags(unsigned format) {
    int flags = 0;
    // Centring wins when DT_CENTER and DT_RIGHT are both given.
    if (format & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (format & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    // The vertical flags count only together with DT_SINGLELINE: DT_VCENTER alone leaves the text
    // at the top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        flags |= Qt::AlignVCenter;
    else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    // Without DT_SINGLELINE the text wraps at the width of the rectangle.
    flags |= (format & DT_SINGLELINE) ? Qt::TextSingleLine : Qt::TextWordWrap;
    if (!(format & DT_NOPREFIX))
        flags |= Qt::TextShowMnemonic;
    if (format & DT_NOCLIP)
        flags |= Qt::TextDontClip;
    return flags;
}

// Text of fixed advance on an opaque background, on a bitmap: every character's cell is drawn
// once for this font and these colours and copied after. Cells that reach past the bitmap are
// cut at its edges.
void CopyCells(TBitmap& bitmap, const qt::CellPixels* cells, int w, int h, int x, int y,
               int count) {
    // The characters inside the bitmap, whole, and the cut ones at either edge.
    const int first = x < 0 ? (-x + w - 1) / w : 0;
    // With w = 8, x = -20, ten characters and a bitmap 50 wide, first is 27 / 8 = 3 and last is 70
    // / 8 = 8. Cells 3 to 7 cover pixels 4 to 43 and are copied whole; cell 2 (from -4) and cell 8
    // (44 to 51) are cut at the edges.
    const int last = std::min(count, (bitmap.Width() - x) / w);  // exclusive
    const int top = std::max(y, 0);
    const int bottom = std::min(y + h, bitmap.Height());
    for (int row = top; row < bottom; ++row) {
        std::uint32_t* line = bitmap.ScanLine(row);
        // Counted from the top of the cell, not of the bitmap: with y = -3 the first row drawn is
        // row 3 of the cell.
        const auto cellRow = static_cast<std::size_t>(row - y);
        if (first < last)
            qt::WriteCellRow(line + x + first * w, cells + first, last - first, cellRow, w);
        for (int i : {first - 1, last}) {
            if (i < 0 || i >= count || (i == last && last < first))
                continue;
            const int cx = x + i * w;
            const int from = std::max(cx, 0);
            const int to = std::min(cx + w, bitmap.Width());
            for (int px = from; px < to; ++px) {
                const qt::CellPixels& cell = cells[i];
                // A null glyph stands for a cell of plain background. Otherwise the column is px -
                // cx, so a cell starting at -4 is read from its column 4 for pixel 0.
                line[px] = cell.glyph == nullptr
                               ? cell.background
                               : cell.glyph[cellRow * static_cast<std::size_t>(w) +
                                            static_cast<std::size_t>(px - cx)];
            }
        }
    }
}

}  // namespace

// Fills a rectangle of a bitmap with one colour, clipped to the bitmap: whole cells of its grid
// are kept for later, anything else is written at once.
void TCanvas::FillBitmap(TBitmap& bitmap, const TRect& rect, std::uint32_t rgb) {
    const int left = std::max(rect.Left, 0);
    const int right = std::min(rect.Right, bitmap.Width());
    const int top = std::max(rect.Top, 0);
    const int bottom = std::min(rect.Bottom, bitmap.Height());
    // Also catches a rectangle turned inside out, which would give std::fill a range whose end
    // lies before its start.
    if (left >= right || top >= bottom)
        return;
    // The bitmap is asked after clipping, so it gets coordinates inside its own area. When it
    // takes the fill, no pixel is written here.
    if (bitmap.DeferFill(left, top, right, bottom, rgb))
        return;
    for (int y = top; y < bottom; ++y) {
        std::uint32_t* line = bitmap.ScanLine(y);
        std::fill(line + left, line + right, rgb);
    }
}

void SetTextOutputHook(TTextOutputHook hook) {
    TextOutputHook() = std::move(hook);
}

// --- brush and pen ----------------------------------------------------------------------------

void TBrush::SetColor(TColor color) {
    color_ = color;
}

void TBrush::SetStyle(TBrushStyle style) {
    style_ = style;
}

void TBrush::Assign(const TPersistent* source) {
    // The cast gives null for a null source as well as for an object of another class; both are
    // left to the base class.
    if (const auto* brush = dynamic_cast<const TBrush*>(source)) {
        color_ = brush->color_;
        style_ = brush->style_;
        return;
    }
    TPersistent::Assign(source);
}

void TPen::Assign(const TPersistent* source) {
    if (const auto* pen = dynamic_cast<const TPen*>(source)) {
        color_ = pen->color_;
        width_ = pen->width_;
        style_ = pen->style_;
        return;
    }
    TPersistent::Assign(source);
}

// --- canvas -----------------------------------------------------------------------------------

TCanvas::TCanvas(qt::CanvasTarget* target) : target_(target) {}

// Defined here and not in the header, because destroying cells_ needs the complete CellPixels,
// which the header only declares.
TCanvas::~TCanvas() = default;

bool TCanvas::HandleAllocated() const {
    return target_->CanDraw();
}

void TCanvas::FillRect(const TRect& rect) {
    if (brush_.Style() == TBrushStyle::bsClear || rect.IsEmpty())
        return;
    // A bitmap's pixels are filled without a painter; the painter below serves the other targets.
    if (TBitmap* bitmap = target_->Bitmap()) {
        FillBitmap(*bitmap, rect, qt::ToQRgb(brush_.Color()));
        return;
    }
    const QColor color = qt::ToQColor(brush_.Color());
    target_->Paint(qt::ToQRect(rect), [&](QPainter& p) { p.fillRect(qt::ToQRect(rect), color); });
}

// A shape in the rectangle (right and bottom excluded), outlined with the pen and filled with
// the brush. An ellipse is drawn as a path: Qt's own ellipse drawing (without antialiasing)
// fills the middle rows of a flat ellipse, some seven times wider than high, from edge to edge
// of the surface, whatever the clip.
void TCanvas::DrawShape(int left, int top, int right, int bottom, bool ellipse) {
    if (right - left <= 0 || bottom - top <= 0)
        return;
    // Qt's one-pixel outline reaches one pixel past the width and height it is given, so both are
    // reduced by one. Rectangle(0, 0, 10, 5) passes 9 by 4 and covers columns 0 to 9 and rows 0 to
    // 4.
    const QRect shape(left, top, right - left - 1, bottom - top - 1);
    target_->Paint(QRect(left, top, right - left, bottom - top), [&](QPainter& p) {
        p.setPen(ToQPen(pen_));
        p.setBrush(ToQBrush(brush_));
        if (ellipse) {
            QPainterPath path;
            path.addEllipse(QRectF(shape));
            p.drawPath(path);
        } else {
            p.drawRect(shape);
        }
    });
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
    DrawShape(left, top, right, bottom, false);
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
    DrawShape(left, top, right, bottom, true);
}

void TCanvas::LineTo(int x, int y) {
    const QPoint from(penPos_.X, penPos_.Y);
    const QPoint to(x, y);
    const int w = pen_.Width();
    // The line may run left or up, so the rectangle is normalized first. The margin of one pen
    // width, which SetWidth keeps at 1 or more, leaves room for the thickness of the stroke.
    target_->Paint(QRect(from, to).normalized().adjusted(-w, -w, w, w), [&](QPainter& p) {
        p.setPen(ToQPen(pen_));
        p.drawLine(from, to);
    });
    // Moved after the drawing: when Paint throws, the pen position stays where it was.
    penPos_ = TPoint{x, y};
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        return;
    if (TBitmap* dest = target_->Bitmap()) {
        // A bitmap drawn on its own canvas stays as it is; below, source and destination of memcpy
        // must not overlap.
        if (dest == &bitmap)
            return;
        // Row by row, clipped to both images.
        const int left = std::max(x, 0);
        const int right = std::min(x + bitmap.Width(), dest->Width());
        if (left >= right)
            return;
        // Four bytes a pixel. A source 20 wide at x = -5 on a bitmap 10 wide gives left 0 and
        // right 10, so 40 bytes are copied from source column 5 on.
        const auto bytes = static_cast<std::size_t>(right - left) * 4;
        // Starts at the first source row that falls on the destination: with y = -3 that is row 3.
        for (int row = std::max(0, -y); row < bitmap.Height() && y + row < dest->Height(); ++row)
            std::memcpy(dest->ScanLine(y + row) + left, bitmap.ScanLine(row) + (left - x), bytes);
        return;
    }
    target_->Paint(QRect(x, y, bitmap.Width(), bitmap.Height()),
                   [&](QPainter& p) { qt::DrawBitmap(p, x, y, bitmap); });
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    const QString q = qt::ToQString(text);
    const std::u16string units(reinterpret_cast<const char16_t*>(q.utf16()),
                               static_cast<std::size_t>(q.size()));
    // The count is in UTF-16 units, not bytes of the string. With a null clip ETO_CLIPPED in the
    // flags has no effect, and with a null dx the font's own advances apply.
    ExtTextOut(x, y, textFlags_, nullptr, units.data(), static_cast<int>(units.size()), nullptr);
}

bool TCanvas::ExtTextOut(int x, int y, unsigned options, const TRect* clip, const char16_t* text,
                         int count, const int* dx) {
    if (count < 0)
        count = 0;
    // Reported before drawing, so the hook also hears of text that lies outside the surface or
    // whose drawing then throws. It gets its own copy of the characters.
    if (const TTextOutputHook& hook = TextOutputHook())
        hook(TTextOutput{this, x, y, std::u16string(text, static_cast<std::size_t>(count))});
    DrawTextCells(x, y, options, clip, text, count, dx);
    return true;
}

void TCanvas::DrawTextCells(int x, int y, unsigned options, const TRect* clip, const char16_t* text,
                            int count, const int* dx) {
    const bool opaque = (options & ETO_OPAQUE) || brush_.Style() == TBrushStyle::bsSolid;
    const bool clipped = (options & ETO_CLIPPED) && clip != nullptr;
    // Advances of 8, 8, 8 qualify, 8, 9, 8 do not. The test for a positive advance also matters to
    // CopyCells, which divides by it.
    const bool fixedAdvance = dx != nullptr && count > 0 && dx[0] > 0 &&
                              std::all_of(dx, dx + count, [&](int d) { return d == dx[0]; });
    TBitmap* bitmap = target_->Bitmap();
    if (bitmap != nullptr && opaque && !clipped && fixedAdvance) {
        // The cells hold finished pixels, so the lookup takes both colours and the advance besides
        // the font; a change of one of them asks for another set.
        const std::shared_ptr<qt::GlyphSet>& glyphs =
            qt::Glyphs().Find(font_, qt::ToQRgb(font_.Color()), qt::ToQRgb(brush_.Color()), dx[0]);
        const std::uint32_t background = glyphs->Background();
        // Whole cells of the bitmap's grid are kept as cells; others are drawn now.
        if (bitmap->CellGridWidth() == dx[0] && glyphs->CellHeight() == bitmap->StripHeight()) {
            // Null means that the bitmap did not take this run; it is then copied at once below.
            if (TBitmap::PendingCell* cells = bitmap->DeferCells(x, y, count, glyphs)) {
                const std::uint32_t pending = background | 0xff000000u;
                for (int i = 0; i < count; ++i)
                    cells[i] = TBitmap::PendingCell{glyphs->Cell(text[i]), pending};
                return;
            }
        }
        // A member rather than a local vector, so its memory is reused from one text output to the
        // next.
        cells_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            cells_[static_cast<std::size_t>(i)] =
                qt::CellPixels{glyphs->Cell(text[i]), background, 1};
        CopyCells(*bitmap, cells_.data(), dx[0], glyphs->CellHeight(), x, y, count);
        return;
    }
    // Any other output: Qt's painter, character by character when the advances are given.
    const QFont& font = font_.QtFont();
    const QFontMetrics metrics(font);
    int width = 0;
    if (dx != nullptr) {
        for (int i = 0; i < count; ++i)
            width += dx[i];
    } else {
        width = metrics.horizontalAdvance(
            QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(count)));
    }
    // The box hangs down from y, the top of the cells, and is as wide as the sum of the advances.
    const QRect box(x, y, width, metrics.ascent() + metrics.descent());
    const QRect bounds = clipped ? box.intersected(qt::ToQRect(*clip)) : box;
    target_->Paint(bounds, [&](QPainter& p) {
        // Intersecting keeps a clip the painter already has, such as the part of the window being
        // painted.
        if (clipped)
            p.setClipRect(qt::ToQRect(*clip), Qt::IntersectClip);
        // The whole box is filled before the first character; filling cell by cell would erase
        // what a character draws beyond its own cell.
        if (opaque)
            p.fillRect(box, qt::ToQColor(brush_.Color()));
        p.setFont(font);
        p.setPen(qt::ToQColor(font_.Color()));
        if (dx == nullptr) {
            // Qt places text by its baseline, hence the ascent: with y = 10 and an ascent of 12
            // the baseline is at 22.
            p.drawText(
                QPointF(x, y + metrics.ascent()),
                QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(count)));
            return;
        }
        int cx = x;
        for (int i = 0; i < count; ++i) {
            p.drawText(QPointF(cx, y + metrics.ascent()), QString(QChar(text[i])));
            cx += dx[i];
        }
    });
}

int TCanvas::DrawText(const std::string& text, TRect& rect, unsigned format) {
    const QString q = qt::ToQString(text);
    const QFont& font = font_.QtFont();
    const QFontMetrics metrics(font);
    const int flags = QtTextFlags(format);
    const QRect area = qt::ToQRect(rect);
    const QRect used = metrics.boundingRect(area, flags, q);
    // Returns before Paint, so measuring works on a control's canvas even while it is not
    // painting. The top-left corner stays: at (10, 20) a text of 50 by 16 gives right 60 and
    // bottom 36.
    if (format & DT_CALCRECT) {
        rect.Right = rect.Left + used.width();
        rect.Bottom = rect.Top + used.height();
        return used.height();
    }
    // Unclipped text may reach past the rectangle, so the bounds then take in both.
    target_->Paint((format & DT_NOCLIP) ? used.united(area) : area, [&](QPainter& p) {
        if (!(format & DT_NOCLIP))
            p.setClipRect(area, Qt::IntersectClip);
        // The background covers the place of the text, not the whole rectangle.
        if (brush_.Style() == TBrushStyle::bsSolid)
            p.fillRect(used, qt::ToQColor(brush_.Color()));
        p.setFont(font);
        p.setPen(qt::ToQColor(font_.Color()));
        p.drawText(area, flags, q);
    });
    return used.height();
}

// Measured from the font alone, without the target, so it works while a control is not painting.
int TCanvas::TextWidth(const std::string& text) const {
    return QFontMetrics(font_.QtFont()).horizontalAdvance(qt::ToQString(text));
}

int TCanvas::TextHeight(const std::string& text) const {
    return QFontMetrics(font_.QtFont()).boundingRect(qt::ToQString(text)).height();
}

TColor TCanvas::Pixel(int x, int y) const {
    if (TBitmap* bitmap = target_->Bitmap())
        return bitmap->Pixel(x, y);
    return clNone;
}

// --- painter target ---------------------------------------------------------------------------

namespace qt {

void PainterTarget::Paint(const QRect& bounds, const std::function<void(QPainter&)>& draw) {
    // The painter is set while a control paints and null otherwise; drawing at other times ends
    // here.
    if (painter_ == nullptr)
        throw EInvalidOperation("Canvas does not allow drawing");
    // Called before the drawing with its bounds. TControl uses this to forget the window image
    // that the drawing touches, so bounds too small would leave it trusting an outdated image.
    if (onDraw_)
        onDraw_(bounds);
    // Saving and restoring keeps the pen, font and clip set by one drawing from reaching the next.
    painter_->save();
    draw(*painter_);
    painter_->restore();
}

}  // namespace qt

}  // namespace skfw
