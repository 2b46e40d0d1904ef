// Hidden windows whose messages go to a method of an object: the way a non-visual component
// receives timer ticks and posted messages on the thread that created it.
#pragma once

#include <functional>

#include "platform/Messages.h"

namespace skfw {

// A message as a window method receives it; the method stores its answer in Result.
struct TMessage {
    skos::UINT Msg = 0;
    skos::WPARAM WParam = 0;
    skos::LPARAM LParam = 0;
    skos::LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& message)>;

// Creates a hidden window owned by the calling thread; every message it receives is passed to
// `method` (an empty method leaves the default processing). The window's messages are delivered
// while that thread processes its messages (on the main thread: the application's loop).
skos::HWND AllocateHWnd(TWndMethod method);
// Destroys a window made by AllocateHWnd; its timers stop and its pending messages are dropped.
// A null handle is ignored.
void DeallocateHWnd(skos::HWND wnd);

}  // namespace skfw
