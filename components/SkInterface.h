// Hidden windows for the library's non-visual components: a window whose messages go to a
// method of an object, created on (and owned by) the calling thread.
#pragma once

#include "framework/UtilityWindow.h"

namespace skcomm {

// A new hidden window whose every message is passed to `method`.
skos::HWND Si_AllocateHWnd(skfw::TWndMethod method);
// Destroys a window made by Si_AllocateHWnd (its timers stop); a null handle is ignored.
void Si_DeallocateHWnd(skos::HWND wnd);

}  // namespace skcomm
