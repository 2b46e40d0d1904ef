// Status displays: the abstract display that a comm component refreshes on every port event,
// and the LED display of the port's modem-status and flow-control lines.
#pragma once

#include <cstdint>
#include <memory>

#include "controls/SkControls.h"
#include "core/SkComm.h"
#include "framework/gui/Bitmap.h"

namespace skcomm {

using skfw::TColor;

// A status display: a windowless control that a comm component (its Display) calls with itself
// on every port event, on the main thread (the comm component passes the call there when its
// events are delivered on its event thread).
class TSkDisplay : public TSkGraphicControl, public ISkDisplay {
  public:
    explicit TSkDisplay(skfw::TComponent* owner);
    ~TSkDisplay() override;

    void UpdateDisplay(skfw::TComponent* comm) override = 0;
};

enum TGxDisplayType : std::uint8_t { ltRounded = 0, ltRectangle = 1 };
enum TGxDisplayMode : std::uint8_t { ltHide = 0, ltScale = 1 };

// A row of up to nine LEDs with captions, left to right: CTS, DSR, RING, RLSD (carrier), CTSH,
// DSRH, LSDH (transmission waiting for CTS, DSR, RLSD), XH (held by a received XOFF), XS (held
// after an XOFF was sent). A LED is OnColor while its line is on, OffColor otherwise; hidden
// LEDs leave no gap. With ltScale the visible LEDs share the width; with ltHide each takes a
// ninth of it. Every paint draws the row into an off-screen image of the control's size and
// copies it to the screen at once, so the LEDs do not flicker.
//
// The LEDs change only through UpdateDisplay, which reads the line state from the comm component
// and repaints at once.
class TSkLEDDisplay : public TSkDisplay {
  public:
    explicit TSkLEDDisplay(skfw::TComponent* owner);
    ~TSkLEDDisplay() override;

    // Reads the nine line states of a comm component (anything else: a beep, nothing changes)
    // and repaints. Main thread only.
    void UpdateDisplay(skfw::TComponent* comm) override;
    // Also resizes the off-screen image.
    void SetBounds(int left, int top, int width, int height) override;

    bool ShowCTS() const { return FShowCTS; }
    void SetShowCTS(bool value) { Change(FShowCTS, value); }
    bool ShowDSR() const { return FShowDSR; }
    void SetShowDSR(bool value) { Change(FShowDSR, value); }
    bool ShowRING() const { return FShowRING; }
    void SetShowRING(bool value) { Change(FShowRING, value); }
    bool ShowRLSD() const { return FShowRLSD; }
    void SetShowRLSD(bool value) { Change(FShowRLSD, value); }
    bool ShowCTSHold() const { return FShowCTSHold; }
    void SetShowCTSHold(bool value) { Change(FShowCTSHold, value); }
    bool ShowDSRHold() const { return FShowDSRHold; }
    void SetShowDSRHold(bool value) { Change(FShowDSRHold, value); }
    bool ShowRLSDHold() const { return FShowRLSDHold; }
    void SetShowRLSDHold(bool value) { Change(FShowRLSDHold, value); }
    bool ShowXOffHold() const { return FShowXOffHold; }
    void SetShowXOffHold(bool value) { Change(FShowXOffHold, value); }
    bool ShowXOffSent() const { return FShowXOffSent; }
    void SetShowXOffSent(bool value) { Change(FShowXOffSent, value); }
    TColor OnColor() const { return FOnColor; }
    void SetOnColor(TColor value) { Change(FOnColor, value); }
    TColor OffColor() const { return FOffColor; }
    void SetOffColor(TColor value) { Change(FOffColor, value); }
    TGxDisplayType DisplayType() const { return FDisplayType; }
    void SetDisplayType(TGxDisplayType value) { Change(FDisplayType, value); }
    TGxDisplayMode DisplayMode() const { return FDisplayMode; }
    void SetDisplayMode(TGxDisplayMode value) { Change(FDisplayMode, value); }
    bool DisplayCaption() const { return FDisplaycaption; }
    void SetDisplayCaption(bool value) { Change(FDisplaycaption, value); }

    // The off-screen image of the last paint.
    const skfw::TBitmap& Image() const { return *FLEDImage; }

  protected:
    void Paint() override;

    // The line states read at the last UpdateDisplay.
    bool LastCTS = false;
    bool LastDSR = false;
    bool LastRING = false;
    bool LastRLSD = false;
    bool LastCTSHold = false;
    bool LastDSRHold = false;
    bool LastRLSDHold = false;
    bool LastXOffHold = false;
    bool LastXOffSent = false;
    // The number of visible LEDs, counted at each paint.
    std::int32_t visibleLeds = 0;

  private:
    template <class T>
    void Change(T& field, T value) {
        if (field == value)
            return;
        field = value;
        UpdateControlCanvas();
    }
    void DrawLed(skfw::TCanvas& canvas, int x, int w, bool on, const char* caption);

    bool FShowCTS = true;
    bool FShowDSR = true;
    bool FShowXOffHold = true;
    bool FShowRLSD = true;
    bool FShowRLSDHold = true;
    bool FShowXOffSent = true;
    bool FShowRING = true;
    bool FShowCTSHold = true;
    bool FShowDSRHold = true;
    TColor FOnColor = skfw::clBlue;
    TColor FOffColor = skfw::clNavy;
    TGxDisplayType FDisplayType = ltRounded;
    TGxDisplayMode FDisplayMode = ltScale;
    bool FDisplaycaption = true;
    std::unique_ptr<skfw::TBitmap> FLEDImage;
};

}  // namespace skcomm
