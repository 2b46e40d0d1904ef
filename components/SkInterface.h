// What the library's non-visual components need of the host framework: hidden windows whose
// messages go to a method of an object, and the passing of work to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "framework/UtilityWindow.h"

namespace skcomm {

// A new hidden window, owned by the calling thread, whose every message is passed to `method`.
skos::HWND Si_AllocateHWnd(skfw::TWndMethod method);
// Destroys a window made by Si_AllocateHWnd (its timers stop); a null handle is ignored.
void Si_DeallocateHWnd(skos::HWND wnd);

// Runs a component's work on the application's main thread: at once when called there, else
// posted to the main thread, where the pieces run in the order they were passed. A component
// whose comm component delivers on its event thread (SyncThreads false) passes each received
// block through its relay, so that its state, its timers and its events stay on the main thread.
// Work still waiting when the relay is destroyed is dropped, never run.
class TSkMainThreadRelay {
  public:
    TSkMainThreadRelay();
    ~TSkMainThreadRelay();
    TSkMainThreadRelay(const TSkMainThreadRelay&) = delete;
    TSkMainThreadRelay& operator=(const TSkMainThreadRelay&) = delete;

    void Run(std::function<void()> work);

  private:
    // Cleared by the destructor (on the main thread, where the posted work runs and checks it).
    const std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace skcomm
