// The panel control.
#include "framework/gui/ExtCtrls.h"

namespace skfw {

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
    SetControlStyle(ControlStyle() | csAcceptsControls | csOpaque | csSetCaption);
    SetBounds(0, 0, 185, 41);
    font_.SetOnChange([this](TObject*) { Invalidate(); });
}

void TCustomPanel::SetCaption(const std::string& value) {
    if (value == caption_)
        return;
    caption_ = value;
    Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut value) {
    if (value == bevelOuter_)
        return;
    bevelOuter_ = value;
    Invalidate();
}

void TCustomPanel::Paint() {
    TCanvas& canvas = *Canvas();
    TRect rect = ClientRect();
    canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(Color());
    canvas.FillRect(rect);
    if (bevelOuter_ != TBevelCut::bvNone && rect.Width() > 1 && rect.Height() > 1) {
        const bool raised = bevelOuter_ == TBevelCut::bvRaised;
        canvas.Pen()->SetColor(raised ? clBtnHighlight : clBtnShadow);
        canvas.MoveTo(rect.Left, rect.Bottom - 1);
        canvas.LineTo(rect.Left, rect.Top);
        canvas.LineTo(rect.Right - 1, rect.Top);
        canvas.Pen()->SetColor(raised ? clBtnShadow : clBtnHighlight);
        canvas.LineTo(rect.Right - 1, rect.Bottom - 1);
        canvas.LineTo(rect.Left, rect.Bottom - 1);
    }
    if (!caption_.empty()) {
        canvas.Font()->Assign(&font_);
        canvas.Brush()->SetStyle(TBrushStyle::bsClear);
        canvas.DrawText(caption_, rect, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
}

}  // namespace skfw
