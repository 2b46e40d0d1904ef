/*
 * Waits for another thread first by yielding and, in the polling helper, then by sleeping for
 * growing times.
 */
#include "platform/Backoff.h"

#include <algorithm>
#include <thread>

namespace skos {

namespace {

constexpr int kYieldRounds = 16;
constexpr std::chrono::microseconds kFirstSleep{20};
constexpr std::chrono::microseconds kLongestSleep{1000};

}  // namespace

bool SpinUntil(const std::function<bool()>& ready, std::chrono::microseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        // Tested before the clock, so a `limit` of zero still gives one look.
        if (ready())
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
}

void PollBackoff::Pause() {
    if (rounds_ < kYieldRounds) {
        ++rounds_;
        std::this_thread::yield();
        return;
    }
    // Reached after 16 yields: the sleeps run 20, 40, 80, 160, 320, 640 and then 1000
    // microseconds.
    sleep_ = sleep_.count() == 0 ? kFirstSleep : std::min(sleep_ * 2, kLongestSleep);
    std::this_thread::sleep_for(sleep_);
}

}  // namespace skos
