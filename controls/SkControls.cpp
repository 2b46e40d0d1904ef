/*
 * Sends repaint requests through one gate, UpdateControlCanvas, which drops them while the
 * component is loading or an update is open; EndUpdate makes up for dropped ones with a request of
 * its own. Changes that can affect the size go through UpdateControlBounds or AdjustControlSize,
 * which use ReapplyBounds to tell whether a repaint is still needed. Framework notifications enter
 * at the CM methods, pass through the virtual hooks and end at the handlers, if assigned.
 */
#include "controls/SkControls.h"

#include "framework/gui/Canvas.h"

namespace skcomm {

TSkGraphicControl::TSkGraphicControl(skfw::TComponent* owner) : skfw::TGraphicControl(owner) {}

TSkGraphicControl::~TSkGraphicControl() = default;

void TSkGraphicControl::BeginUpdate() {
    ++FUpdateCount;
}

void TSkGraphicControl::EndUpdate() {
    // With two nested updates the inner call takes the count from 2 to 1, so the request below is
    // dropped and the outer call repaints.
    --FUpdateCount;
    UpdateControlCanvas();
}

void TSkGraphicControl::UpdateControlCanvas() {
    if (Loading() || FUpdateCount != 0)
        return;
    Repaint();
}

bool TSkGraphicControl::ReapplyBounds() {
    const skfw::TRect before = BoundsRect();
    SetBounds(before.Left, before.Top, before.Width(), before.Height());
    return BoundsRect() == before;
}

void TSkGraphicControl::UpdateControlBounds() {
    const skfw::TAlign align = Align();
    if (!AutoSize() || align == skfw::TAlign::alClient || align == skfw::TAlign::alCustom) {
        UpdateControlCanvas();
        return;
    }
    // While loading, the bounds are left alone and UpdateControlCanvas returns at once too, so
    // nothing happens.
    if (Loading() || ReapplyBounds())
        UpdateControlCanvas();
}

void TSkGraphicControl::AdjustControlSize() {
    if (Loading())
        return;
    if (ReapplyBounds())
        UpdateControlCanvas();
}

void TSkGraphicControl::MouseEnter() {
    if (FOnMouseEnter)
        FOnMouseEnter(this);
}

void TSkGraphicControl::MouseLeave() {
    if (FOnMouseLeave)
        FOnMouseLeave(this);
}

void TSkGraphicControl::FontChanged() {
    if (FOnFontChanged)
        FOnFontChanged(this);
}

void TSkGraphicControl::TextChanged() {
    if (FOnTextChanged)
        FOnTextChanged(this);
}

void TSkGraphicControl::ClearClientCanvas() {
    skfw::TCanvas& canvas = *Canvas();
    canvas.Brush()->SetStyle(skfw::TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(Color());
    canvas.FillRect(ClientRect());
}

void TSkGraphicControl::ShowDesignFrame(skfw::TCanvas* canvas) {
    if (!Designing())
        return;
    canvas->Pen()->SetColor(skfw::clBlack);
    canvas->Pen()->SetStyle(skfw::TPenStyle::psDot);
    // With a solid brush Rectangle would also fill the inside and cover what was already drawn.
    canvas->Brush()->SetStyle(skfw::TBrushStyle::bsClear);
    canvas->Rectangle(0, 0, Width(), Height());
}

void TSkGraphicControl::CMMouseEnter() {
    skfw::TGraphicControl::CMMouseEnter();
    MouseEnter();
}

void TSkGraphicControl::CMMouseLeave() {
    skfw::TGraphicControl::CMMouseLeave();
    MouseLeave();
}

void TSkGraphicControl::CMFontChanged() {
    skfw::TGraphicControl::CMFontChanged();
    FontChanged();
}

void TSkGraphicControl::CMTextChanged() {
    skfw::TGraphicControl::CMTextChanged();
    TextChanged();
}

}  // namespace skcomm
