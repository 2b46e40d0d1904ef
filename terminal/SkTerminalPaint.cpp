// The terminal's drawing: the full paint, the incremental update against the mirror buffer, the
// scroll of the image, the scroll bar's view movement, single cells, and the control's size.
//
// Everything is drawn into the off-screen image FDrawBuffer, one text output per run of cells of
// equal colours; the window shows the image (Qt draws a widget only in its paint event, so
// "copying the image to the window" marks the window for repainting from it). The image is kept
// as a ring of row strips, so that scrolling it by whole rows moves no pixel, with a grid of
// character cells, so that a cell's pixels are written when the window shows them, once.
#include <QApplication>

#include <cstdlib>

#include "framework/gui/Caret.h"
#include "framework/gui/GuiThread.h"
#include "platform/CodePage.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

using skfw::TBrushStyle;
using skfw::TCanvas;

std::int32_t TSkTerminal::RowTop(std::int32_t y) const {
    return FTextHeight - (y - FScrollPos + 1) * FLineHeight;
}

void TSkTerminal::SetupImageCanvas(TColor& f, TColor& b) {
    TCanvas& canvas = *FDrawBuffer->Canvas();
    canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
    const TSkTerminalChar& first = FBuffer->RowAt(0)[0];
    f = first.FCol;
    b = first.BCol;
    canvas.Font()->Assign(FFont.get());
    canvas.Font()->SetColor(f);
    canvas.Brush()->SetColor(b);
    canvas.SetTextFlags(canvas.TextFlags() | skfw::ETO_OPAQUE);
    if (static_cast<std::int32_t>(FAdvances.size()) < FColumns || FAdvances.empty() ||
        FAdvances.front() != FCharWidth) {
        FAdvances.assign(static_cast<std::size_t>(std::max(FColumns, 1)), FCharWidth);
    }
    if (static_cast<std::int32_t>(FRun.size()) < FColumns)
        FRun.resize(static_cast<std::size_t>(FColumns));
    FRunLength = 0;
}

void TSkTerminal::OutputRun(std::int32_t x, std::int32_t y) {
    TCanvas& canvas = *FDrawBuffer->Canvas();
    canvas.ExtTextOut(x, y, canvas.TextFlags(), nullptr, FRun.data(), FRunLength, FAdvances.data());
    FRunLength = 0;
}

void TSkTerminal::DrawRowRuns(std::int32_t y, TColor& f, TColor& b) {
    TCanvas& canvas = *FDrawBuffer->Canvas();
    const TSkTerminalChar* cells = FBuffer->RowAt(y).Cells();
    const std::int32_t top = RowTop(y);
    char16_t* run = FRun.data();
    FRunLength = 0;
    std::int32_t x = 0;
    for (std::int32_t i = 0; i < FColumns; ++i) {
        const TSkTerminalChar& cell = cells[i];
        if (cell.FCol != f) {
            if (FRunLength > 0)
                OutputRun(x, top);
            f = cell.FCol;
            canvas.Font()->SetColor(f);
            x = i * FCharWidth;
        }
        if (cell.BCol != b) {
            if (FRunLength > 0)
                OutputRun(x, top);
            b = cell.BCol;
            canvas.Brush()->SetColor(b);
            canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
            x = i * FCharWidth;
        }
        run[FRunLength++] = skos::Cp1252ToUnicode(cell.Ch);
    }
    if (FRunLength > 0)
        OutputRun(x, top);
}

void TSkTerminal::DrawChangedRuns(std::int32_t y, TColor& f, TColor& b) {
    // A row the mirror copied in its last Assign and that nobody wrote since has no changes.
    if (FOldBuffer->RowInStep(y, *FBuffer))
        return;
    TCanvas& canvas = *FDrawBuffer->Canvas();
    const TSkTerminalChar* cells = FBuffer->RowAt(y).Cells();
    // Cells the mirror does not have (it keeps its old dimensions until the next full paint)
    // count as changed.
    const bool mirrored = y < FOldBuffer->Height();
    const TSkTerminalChar* old = mirrored ? FOldBuffer->RowAt(y).Cells() : nullptr;
    const std::int32_t oldLength = mirrored ? std::min(FOldBuffer->RowAt(y).Length(), FColumns) : 0;
    // Only the stretch written since the mirror took the row can differ from it.
    std::int32_t from = 0;
    std::int32_t to = FColumns;
    FOldBuffer->ChangedSpan(y, *FBuffer, from, to);
    to = std::min(to, FColumns);
    const std::int32_t top = RowTop(y);
    char16_t* run = FRun.data();
    FRunLength = 0;
    std::int32_t x = 0;
    for (std::int32_t i = from; i < to; ++i) {
        const TSkTerminalChar& cell = cells[i];
        if (i < oldLength && cell == old[i]) {
            if (FRunLength > 0)
                OutputRun(x, top);
            continue;
        }
        if (cell.FCol != f) {
            if (FRunLength > 0)
                OutputRun(x, top);
            f = cell.FCol;
            canvas.Font()->SetColor(f);
        }
        if (cell.BCol != b) {
            if (FRunLength > 0)
                OutputRun(x, top);
            b = cell.BCol;
            canvas.Brush()->SetColor(b);
            canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
        }
        if (FRunLength == 0)
            x = i * FCharWidth;
        run[FRunLength++] = skos::Cp1252ToUnicode(cell.Ch);
    }
    if (FRunLength > 0)
        OutputRun(x, top);
}

void TSkTerminal::Paint() {
    if (Designing()) {
        // At design time a plain rectangle of the terminal's colour.
        skfw::TCustomPanel::Paint();
        Canvas()->Brush()->SetStyle(TBrushStyle::bsSolid);
        Canvas()->Brush()->SetColor(FColor);
        Canvas()->FillRect(ClientRect());
        return;
    }
    if (FFromScroll) {
        FFromScroll = false;  // a scroll has drawn the window already
        return;
    }
    FDrawFinOK = false;
    // The final steps run also when drawing fails, so that the window, the caret and the
    // mirror are not left in a drawing state.
    const auto finish = [this] {
        HideCaretForDrawing();
        CopyImageToWindow(*FDrawBuffer, 0, 0);
        if (Canvas()->HandleAllocated() && Width() > FTextWidth) {
            // The window between the text and the scroll bar.
            Canvas()->Brush()->SetStyle(TBrushStyle::bsSolid);
            Canvas()->Brush()->SetColor(FColor);
            Canvas()->FillRect(skfw::Rect(FTextWidth, 0, Width(), Height()));
        }
        ShowCaretAtItsCell();
        FOldBuffer->Assign(*FBuffer);
        FBuffer->SetModified(false);
    };
    try {
        FDrawBuffer->SetStripHeight(FLineHeight);
        FDrawBuffer->SetCellGrid(FCharWidth);
        FDrawBuffer->SetSize(FTextWidth, FTextHeight);
        TColor f;
        TColor b;
        SetupImageCanvas(f, b);
        FDrawBuffer->Canvas()->FillRect(skfw::Rect(0, 0, FTextWidth, FTextHeight));
        for (std::int32_t y = FScrollPos; y < FScrollPos + FRows; ++y)
            DrawRowRuns(y, f, b);
        FDrawFinOK = true;
    } catch (...) {
        finish();
        throw;
    }
    finish();
    FPainted = true;
}

void TSkTerminal::UpdateDisplay() {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::UpdateDisplay");
    if (!FBuffer->Modified())
        return;
    HideCaretForDrawing();
    FDrawFinOK = false;
    try {
        TColor f;
        TColor b;
        SetupImageCanvas(f, b);
        for (std::int32_t y = FScrollPos; y < FScrollPos + FRows; ++y)
            DrawChangedRuns(y, f, b);
        CopyImageToWindow(*FDrawBuffer, 0, 0);
        FBuffer->SetModified(false);
        FDrawFinOK = true;
    } catch (...) {
        // FDrawFinOK stays false (the next scroll repaints fully); the caret shows again.
        ShowCaretAfterDrawing();
        throw;
    }
    ShowCaretAfterDrawing();
    FOldBuffer->Assign(*FBuffer);
}

void TSkTerminal::DrawScroll(std::int32_t a) {
    if (a >= FRows - 2 || !FDrawFinOK) {
        FFromScroll = false;
        Invalidate();  // a full repaint draws the view
        return;
    }
    FDrawFinOK = false;
    const auto finish = [this] {
        HideCaretForDrawing();
        CopyImageToWindow(*FDrawBuffer, 0, 0);
        ShowCaretAtItsCell();
        FDrawFinOK = true;
        FOldBuffer->Assign(*FBuffer);
        FBuffer->SetModified(false);
    };
    try {
        // The picture moves down by a rows (up for a negative a); the uncovered rows are drawn.
        FDrawBuffer->Scroll(a * FLineHeight);
        TColor f;
        TColor b;
        SetupImageCanvas(f, b);
        if (a <= 0) {
            for (std::int32_t y = FScrollPos; y <= FScrollPos - a - 1; ++y)
                DrawRowRuns(y, f, b);
        } else {
            for (std::int32_t y = FScrollPos + FRows - a; y <= FScrollPos + FRows - 1; ++y)
                DrawRowRuns(y, f, b);
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TSkTerminal::ScrollBarScroll(skfw::TObject* sender, skfw::TScrollCode code, int& scrollPos) {
    (void)sender;
    (void)code;
    const bool full = FFromScroll || !FPainted;
    const int m = FScrollBar->Max() - FScrollBar->PageSize() + 1;
    if (scrollPos > m)
        scrollPos = m;
    if (scrollPos == FScrollBar->Position())
        return;
    const std::int32_t d = (m - scrollPos) - FScrollPos;
    FScrollPos = m - scrollPos;
    if (FScrollPos < 0) {
        scrollPos += FScrollPos;
        FScrollPos = 0;
        QApplication::beep();
    }
    if (FScrollPos > FScrollBackRows) {
        scrollPos += FScrollPos - FScrollBackRows;
        FScrollPos = FScrollBackRows;
        QApplication::beep();
    }
    if (std::abs(d) < FRows - 2 && FDrawFinOK && !full) {
        FFromScroll = true;
        UpdateDisplay();
        DrawScroll(d);
    } else {
        FFromScroll = false;
        FPainted = false;
    }
    Invalidate();
}

bool TSkTerminal::WMEraseBkgnd() {
    return true;  // never erased: the paint draws every pixel from the image
}

// --- single cells -----------------------------------------------------------------------------

bool TSkTerminal::SetCellAndDraw(std::int32_t x, std::int32_t y, const TSkTerminalChar& cell) {
    const std::int32_t top = FTextHeight - (y - FScrollPos + 1) * FLineHeight;
    if (top < 0 || top >= FTextHeight)
        return false;  // the row is outside the view
    HideCaretForDrawing();
    TCanvas& canvas = *FDrawBuffer->Canvas();
    canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(cell.BCol);
    canvas.Font()->Assign(FFont.get());
    canvas.Font()->SetColor(cell.FCol);
    const char16_t ch = skos::Cp1252ToUnicode(cell.Ch);
    const int advance = FCharWidth;
    canvas.ExtTextOut(x * FCharWidth, top, canvas.TextFlags() | skfw::ETO_OPAQUE, nullptr, &ch, 1,
                      &advance);
    // The window shows the cell from the image.
    UpdateWindowRect(skfw::Bounds(x * FCharWidth, top, FCharWidth, FLineHeight));
    return true;
}

// Stores a cell and draws it at once: `store` writes the drawing buffer, then, when the cell is
// in view and drawn, the mirror (so the next update sees no difference there).
template <class Store>
void TSkTerminal::StoreAndDrawCell(std::int32_t x, std::int32_t y, Store store) {
    store(*FBuffer);
    if (!SetCellAndDraw(x, y, FBuffer->GetCh(x, y)))
        return;
    try {
        store(*FOldBuffer);
    } catch (...) {
        ShowCaretAfterDrawing();
        throw;
    }
    ShowCaretAfterDrawing();
}

void TSkTerminal::SetCharacter(std::int32_t x, std::int32_t y, std::uint8_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCharacter");
    StoreAndDrawCell(x, y, [&](TSkTerminalBuffer& b) { b.SetCharacter(x, y, value); });
}

void TSkTerminal::SetCharacterColor(std::int32_t x, std::int32_t y, TColor value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCharacterColor");
    StoreAndDrawCell(x, y, [&](TSkTerminalBuffer& b) { b.SetColor(x, y, value); });
}

void TSkTerminal::SetCharacterBackground(std::int32_t x, std::int32_t y, TColor value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCharacterBackground");
    StoreAndDrawCell(x, y, [&](TSkTerminalBuffer& b) { b.SetBackground(x, y, value); });
}

// --- size -------------------------------------------------------------------------------------

std::int32_t TSkTerminal::CalculateWidth() {
    FTextWidth = FColumns * FCharWidth;
    return FTextWidth + (FScrollBack ? FScrollBar->Width() + 2 : 0);
}

std::int32_t TSkTerminal::CalculateHeight() {
    FTextHeight = FRows * FLineHeight;
    return FTextHeight;
}

void TSkTerminal::ReadjustWidth() {
    SetWidth(CalculateWidth());
}

void TSkTerminal::ReadjustHeight() {
    SetHeight(CalculateHeight());
}

void TSkTerminal::OnCanResizeEventHandler(skfw::TObject* sender, int& newWidth, int& newHeight,
                                          bool& resize) {
    (void)sender;
    const std::int32_t cw = CalculateWidth();
    const std::int32_t ch = CalculateHeight();
    resize = (newWidth == cw && newHeight == ch) || (newWidth == cw && newHeight == Height()) ||
             (newWidth == Width() && newHeight == ch);
}

}  // namespace skcomm
