// The base of the library's windowless controls: an update counter that holds repaints back,
// a repaint request that respects it, and hooks for the mouse entering and leaving, the font
// and the text changing.
#pragma once

#include <cstdint>

#include "framework/gui/Controls.h"

namespace skcomm {

using skfw::TNotifyEvent;

class TSkGraphicControl : public skfw::TGraphicControl {
  public:
    explicit TSkGraphicControl(skfw::TComponent* owner);
    ~TSkGraphicControl() override;

    // Changes between BeginUpdate and the matching EndUpdate repaint once, at EndUpdate. Calls
    // must be balanced: a count below 0 holds repaints back as well.
    void BeginUpdate();
    void EndUpdate();

    const TNotifyEvent& OnMouseEnter() const { return FOnMouseEnter; }
    void SetOnMouseEnter(TNotifyEvent f) { FOnMouseEnter = std::move(f); }
    const TNotifyEvent& OnMouseLeave() const { return FOnMouseLeave; }
    void SetOnMouseLeave(TNotifyEvent f) { FOnMouseLeave = std::move(f); }
    const TNotifyEvent& OnFontChanged() const { return FOnFontChanged; }
    void SetOnFontChanged(TNotifyEvent f) { FOnFontChanged = std::move(f); }
    const TNotifyEvent& OnTextChanged() const { return FOnTextChanged; }
    void SetOnTextChanged(TNotifyEvent f) { FOnTextChanged = std::move(f); }

  protected:
    // Repaints at once, unless the component is being loaded or an update is open.
    virtual void UpdateControlCanvas();
    // With AutoSize (and an alignment other than alClient or alCustom), applies the bounds
    // again (not while loading) and repaints only when they came out unchanged (a change of
    // size repaints by itself); otherwise repaints.
    virtual void UpdateControlBounds();
    // Not while loading: applies the bounds again and repaints when they came out unchanged.
    virtual void AdjustControlSize();
    // Raise OnMouseEnter, OnMouseLeave, OnFontChanged, OnTextChanged.
    virtual void MouseEnter();
    virtual void MouseLeave();
    virtual void FontChanged();
    virtual void TextChanged();

    bool Designing() const { return InState(skfw::csDesigning); }
    bool Loading() const { return InState(skfw::csLoading); }
    std::int32_t UpdateCount() const { return FUpdateCount; }
    // Fills the client area with Color.
    void ClearClientCanvas();
    // In the designer only: a dotted black frame round the control, with a clear brush.
    void ShowDesignFrame(skfw::TCanvas* canvas);

    // The framework's notifications: the inherited handling first, then the hook.
    void CMMouseEnter() override;
    void CMMouseLeave() override;
    void CMFontChanged() override;
    void CMTextChanged() override;

  private:
    // Re-applies the bounds; true when they came out as they were.
    bool ReapplyBounds();

    std::int32_t FUpdateCount = 0;
    TNotifyEvent FOnMouseEnter;
    TNotifyEvent FOnMouseLeave;
    TNotifyEvent FOnFontChanged;
    TNotifyEvent FOnTextChanged;
};

}  // namespace skcomm
