#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Backoff.h"

using namespace skos;
using Clock = std::chrono::steady_clock;

TEST(Backoff, SpinSeesAConditionAnotherThreadSets) {
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag.store(true); });
    // Generous: the setter needs only to be scheduled once.
    const bool seen = SpinUntil([&] { return flag.load(); }, std::chrono::seconds(2));
    setter.join();
    EXPECT_TRUE(seen);
}

TEST(Backoff, SpinGivesUpAfterItsLimit) {
    int looks = 0;
    const Clock::time_point start = Clock::now();
    const bool seen = SpinUntil(
        [&] {
            ++looks;
            return false;
        },
        std::chrono::microseconds(2000));
    const auto spent = Clock::now() - start;
    EXPECT_FALSE(seen);
    EXPECT_GE(spent, std::chrono::microseconds(2000));
    EXPECT_LT(spent, std::chrono::seconds(2));
    EXPECT_GT(looks, 1);
}

TEST(Backoff, PollingPausesGrowToAboutAMillisecond) {
    PollBackoff backoff;
    // Once the sleeps have grown, every pause takes at least 1 ms: a long wait costs about one
    // wake-up per millisecond.
    for (int i = 0; i < 28; ++i)
        backoff.Pause();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 5; ++i)
        backoff.Pause();
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(5 * 1000));
}
