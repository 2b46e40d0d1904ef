// Short waits that are cheaper to spin through than to sleep through: a thread that goes to sleep
// and is woken again costs tens of microseconds, more than many hand-offs between threads take.
// Both helpers bound what they spend awake, so that an idle thread never spins.
#pragma once

#include <chrono>
#include <functional>

namespace skos {

// Calls `ready` until it returns true or `limit` has passed, yielding the processor between
// calls (so that on a machine with few cores the thread being waited for can run). Returns
// whether `ready` held; the caller then blocks as it would have without the spin.
bool SpinUntil(const std::function<bool()>& ready, std::chrono::microseconds limit);

// The pause between two looks of a polling loop: the first few pauses only yield, later ones
// sleep for a time that doubles up to 1 ms. A condition that comes soon is seen promptly; a
// long wait costs about one wake-up per millisecond.
class PollBackoff {
  public:
    void Pause();

  private:
    int rounds_ = 0;
    std::chrono::microseconds sleep_{0};
};

}  // namespace skos
