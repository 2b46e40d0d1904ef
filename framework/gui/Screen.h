// The screen: its resolution and the list of installed font families.
#pragma once

#include <memory>

#include "framework/Strings.h"

namespace skfw {

class TScreen {
  public:
    TScreen();
    ~TScreen();
    TScreen(const TScreen&) = delete;
    TScreen& operator=(const TScreen&) = delete;

    // The names of the installed font families, sorted without regard to case (a stable order:
    // the same fonts give the same list), read on first use. Needs a QGuiApplication.
    TStrings* Fonts();
    // Reads the list again (after fonts were installed or removed).
    void ResetFonts();
    // Logical pixels per inch of the primary screen (96 without a Qt application).
    int PixelsPerInch() const;
    int Width() const;
    int Height() const;

  private:
    std::unique_ptr<TStringList> fonts_;
};

// The process's screen object.
TScreen& Screen();

}  // namespace skfw
