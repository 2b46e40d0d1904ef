/*
 * Keeps a copy of the port's line states and paints from it, so that painting never queries the
 * port. UpdateDisplay stores the states and requests a repaint; if an update is open, they wait in
 * the Last fields until EndUpdate. Paint works out the LED width, has DrawLed draw each visible
 * LED into FLEDImage and copies the result to the screen, while SetBounds keeps that image as
 * large as the control.
 */
#include "controls/SkDisplay.h"

#include <QApplication>

#include "framework/gui/Canvas.h"

namespace skcomm {

namespace {

// Same order as the two arrays in Paint, which share its index; a new LED needs an entry in all
// three and a higher count wherever 9 is used.
constexpr const char* kCaptions[9] = {"CTS",  "DSR",  "RING", "RLSD", "CTSH",
                                      "DSRH", "LSDH", "XH",   "XS"};
// Single line, no prefix, centred; the rounded shape also centres vertically.
constexpr unsigned kCaptionFormat = skfw::DT_SINGLELINE | skfw::DT_NOPREFIX | skfw::DT_CENTER;

}  // namespace

// --- TSkDisplay -------------------------------------------------------------------------------

TSkDisplay::TSkDisplay(skfw::TComponent* owner) : TSkGraphicControl(owner) {}

TSkDisplay::~TSkDisplay() = default;

// --- TSkLEDDisplay ----------------------------------------------------------------------------

TSkLEDDisplay::TSkLEDDisplay(skfw::TComponent* owner)
    : TSkDisplay(owner), FLEDImage(std::make_unique<skfw::TBitmap>()) {
    SetColor(skfw::clWindow);
    Font()->SetColor(skfw::clWhite);
    // SetBounds resizes FLEDImage, so the image must already exist; the initialiser list creates
    // it.
    SetBounds(Left(), Top(), 316, 18);
}

TSkLEDDisplay::~TSkLEDDisplay() = default;

void TSkLEDDisplay::SetBounds(int left, int top, int width, int height) {
    TSkDisplay::SetBounds(left, top, width, height);
    // Read back from the control, so the image follows the size the inherited call settled on even
    // if it differs from the arguments.
    FLEDImage->SetSize(Width(), Height());
}

void TSkLEDDisplay::UpdateDisplay(skfw::TComponent* comm) {
    auto* c = dynamic_cast<TSkCustomComm*>(comm);
    if (c == nullptr) {
        QApplication::beep();
        return;
    }
    LastCTS = c->CTS();
    LastDSR = c->DSR();
    LastRING = c->RING();
    LastRLSD = c->RLSD();
    LastCTSHold = c->CTSHold();
    LastDSRHold = c->DSRHold();
    LastRLSDHold = c->RLSDHold();
    LastXOffHold = c->XOffHold();
    LastXOffSent = c->XOffSent();
    UpdateControlCanvas();
}

void TSkLEDDisplay::Paint() {
    TSkDisplay::Paint();
    const bool shown[9] = {FShowCTS,     FShowDSR,      FShowRING,     FShowRLSD,    FShowCTSHold,
                           FShowDSRHold, FShowRLSDHold, FShowXOffHold, FShowXOffSent};
    const bool on[9] = {LastCTS,     LastDSR,      LastRING,     LastRLSD,    LastCTSHold,
                        LastDSRHold, LastRLSDHold, LastXOffHold, LastXOffSent};
    visibleLeds = 0;
    for (bool s : shown)
        visibleLeds += s ? 1 : 0;
    // At the initial width of 316, nine LEDs get 35 pixels each and one pixel is left over at the
    // right; with five visible, ltScale gives 63 and ltHide still 35. The test for 0 avoids a
    // division by zero when every LED is hidden.
    int w = 0;
    if (FDisplayMode == ltScale)
        w = visibleLeds > 0 ? Width() / visibleLeds : 0;
    else
        w = Width() / 9;

    skfw::TCanvas& canvas = *FLEDImage->Canvas();
    canvas.Brush()->SetStyle(skfw::TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(Color());
    canvas.Pen()->SetStyle(skfw::TPenStyle::psSolid);
    // The pen has the background colour too, so the cleared area gets no visible outline.
    canvas.Pen()->SetColor(Color());
    canvas.Rectangle(0, 0, Width(), Height());
    int x = 0;
    for (int i = 0; i < 9; ++i) {
        if (!shown[i])
            continue;
        DrawLed(canvas, x, w, on[i], kCaptions[i]);
        x += w;
    }
    Canvas()->Draw(0, 0, *FLEDImage);
}

void TSkLEDDisplay::DrawLed(skfw::TCanvas& canvas, int x, int w, bool on, const char* caption) {
    canvas.Pen()->SetColor(skfw::clBlack);
    canvas.Brush()->SetStyle(skfw::TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(on ? FOnColor : FOffColor);
    // Right and bottom edges excluded: neighbours are two pixels of background apart.
    skfw::TRect r = skfw::Rect(x + 1, 0, x + w - 1, Height());
    if (FDisplayType == ltRectangle)
        canvas.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
    else
        canvas.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
    if (!FDisplaycaption)
        return;
    // A clear brush keeps the caption from painting a background box over the LED.
    canvas.Brush()->SetStyle(skfw::TBrushStyle::bsClear);
    canvas.Font()->Assign(Font());
    canvas.DrawText(caption, r,
                    FDisplayType == ltRounded ? kCaptionFormat | skfw::DT_VCENTER : kCaptionFormat);
}

}  // namespace skcomm
