// What the library's non-visual components need of the host framework: hidden windows whose
// messages go to a method of an object, and the passing of work to the main thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/UtilityWindow.h"

namespace skcomm {

// A new hidden window, owned by the calling thread, whose every message is passed to `method`.
skos::HWND Si_AllocateHWnd(skfw::TWndMethod method);
// Destroys a window made by Si_AllocateHWnd (its timers stop); a null handle is ignored.
void Si_DeallocateHWnd(skos::HWND wnd);

// Runs a component's work on the application's main thread, in the order the pieces were
// passed: work passed from another thread waits in the relay's queue for the main thread; work
// passed on the main thread runs at once (its exceptions go to the caller), after whatever of
// this relay's work still waits. A component whose comm component delivers on its event thread
// (SyncThreads false) passes each received block through its relay, so that its state, its
// timers and its events stay on the main thread. Work still waiting when the relay is destroyed
// is dropped, never run.
class TSkMainThreadRelay {
  public:
    TSkMainThreadRelay();
    ~TSkMainThreadRelay();
    TSkMainThreadRelay(const TSkMainThreadRelay&) = delete;
    TSkMainThreadRelay& operator=(const TSkMainThreadRelay&) = delete;

    void Run(std::function<void()> work);

  private:
    // Shared with the drain requests posted to the main thread, which may outlive the relay.
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> pieces;
        bool alive = true;  // cleared by the destructor, which drops what waits
    };
    // Runs the waiting pieces one by one, on the main thread; an exception escaping a piece goes
    // to the application's exception handler, as for any posted work.
    static void Drain(Queue& queue);

    const std::shared_ptr<Queue> queue_;
};

}  // namespace skcomm
