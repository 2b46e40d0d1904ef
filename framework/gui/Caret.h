// The system caret as the platform gives it: one per process, owned by a windowed control (as
// a rule the focused one), with a shape, a position in the owner's window and a visibility
// that nests (a new caret is hidden; each HideCaret needs one more ShowCaret before the caret
// shows again). Qt has no system caret: the layer draws it over its owner's window, inverting
// the pixels of its rectangle, and blinks it at the process's caret blink time.
#pragma once

#include <cstdint>

#include "framework/gui/GuiTypes.h"

namespace skfw {

class TWinControl;

// A caret of `width` × `height` pixels for `owner`, hidden, at (0, 0); a caret that exists is
// destroyed first. False for a null owner or an empty shape.
bool CreateCaret(TWinControl* owner, int width, int height);
// False when there is no caret.
bool DestroyCaret();
// Shows and hides the caret of `owner` (null: whoever owns it); false when `owner` does not own
// the caret. Showing a caret that is not hidden does nothing.
bool ShowCaret(TWinControl* owner);
bool HideCaret(TWinControl* owner);
// Moves the caret (its top-left corner, in its owner's coordinates); false without a caret.
bool SetCaretPos(int x, int y);
bool GetCaretPos(TPoint& point);

// The time of one phase of the blink, in milliseconds, for every caret of the process; INFINITE
// (0xFFFFFFFF) stops the blinking. At first Qt's cursor flash time (half of its cycle).
unsigned GetCaretBlinkTime();
// False for 0.
bool SetCaretBlinkTime(unsigned milliseconds);

// The caret as it is now: its owner (null: there is none), its rectangle in the owner's
// window, whether it is shown (created and not hidden) and whether the blink shows it now.
struct TCaretInfo {
    TWinControl* Owner = nullptr;
    TRect Rect;
    bool Shown = false;
    bool BlinkOn = false;
};
TCaretInfo GetCaretInfo();

}  // namespace skfw
