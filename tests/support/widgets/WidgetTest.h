// Shared parts of the widget tests: a shown, active top-level window to put controls in, the
// loop to run, a recorder of text outputs, and pixel checks on a control's picture.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/Controls.h"

namespace sktest {

class WidgetTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The window controls are put into (SetParentWidget); shown and active.
    QWidget& Window() { return *window_; }
    // Runs the framework's loop, and with it Qt's, for what is pending now.
    static void ProcessEvents();
    // Shows the window and waits until it is on the screen (its first paint done).
    void ShowWindow();
    // Shows the window and waits until it is the active window (focus needs it).
    void ActivateWindow();
    // A line edit in the window (created on first use), focusable by Tab.
    QWidget& OtherWidget();
    // Gives the input focus to OtherWidget.
    void FocusElsewhere();

  private:
    std::unique_ptr<QWidget> window_;
    QWidget* other_ = nullptr;
};

// Records every text output while it lives.
class TextOutputs {
  public:
    TextOutputs();
    ~TextOutputs();
    const std::vector<skfw::TTextOutput>& All() const { return outputs_; }
    std::size_t Count() const { return outputs_.size(); }
    // The outputs whose top edge is at `y`.
    std::vector<skfw::TTextOutput> AtY(int y) const;
    void Clear() { outputs_.clear(); }

  private:
    std::vector<skfw::TTextOutput> outputs_;
};

// Whether some pixel of the rectangle has `color` / whether all have it.
bool AnyPixel(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color);
bool AllPixels(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color);
// Whether some pixel is within `tolerance` of `color` in each of red, green and blue (text is
// drawn smoothed: few of its pixels have exactly the text's colour).
bool AnyPixelNear(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color,
                  int tolerance);
// Saves a picture under the system's temporary folder (for looking at it); returns the path.
std::string SavePicture(const skfw::TBitmap& image, const std::string& name);

}  // namespace sktest
