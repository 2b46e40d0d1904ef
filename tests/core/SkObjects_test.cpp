/*
 * Checks the event and critical section wrappers from both the waiting and the signalling side.
 * Waits with a zero timeout read an event's state without blocking, so a second thread appears
 * only where a real wake-up or mutual exclusion has to be shown. Those threads capture local
 * objects by reference and are therefore joined before the test body ends.
 */
#include "core/SkObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Errors.h"

namespace skcomm {
namespace {

TEST(SkObjectsTest, WaitEventStartsClearAndStaysSet) {
    TSkWaitEvent ev;
    ASSERT_NE(ev.Handle(), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ev.WaitFor(0), wrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    ev.SetEvent();
    EXPECT_EQ(ev.WaitFor(0), wrSignaled);
    EXPECT_EQ(ev.WaitFor(0), wrSignaled) << "a manual-reset event stays set";
    ev.ResetEvent();
    EXPECT_EQ(ev.WaitFor(0), wrTimeout);
    EXPECT_EQ(ev.Error(), 0u);
}

TEST(SkObjectsTest, AutoResetEventClearsOnWait) {
    TSkEvent ev(nullptr, false, true, "");
    EXPECT_EQ(ev.WaitFor(0), wrSignaled);
    EXPECT_EQ(ev.WaitFor(0), wrTimeout);
}

TEST(SkObjectsTest, EventSetFromAnotherThreadWakesTheWaiter) {
    TSkWaitEvent ev;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ev.SetEvent();
    });
    // Whichever thread runs first, the result is the same: the event stays set, so a SetEvent that
    // comes before the wait is not lost.
    EXPECT_EQ(ev.WaitFor(skos::INFINITE), wrSignaled);
    setter.join();
}

TEST(SkObjectsTest, FailedWaitRecordsTheOsError) {
    // An event whose handle was never created waits on handle 0, which is no object.
    struct NoHandle : TSkEvent {
        NoHandle() : TSkEvent(nullptr, true, false, "") {
            // The base constructor has already created a real handle, so it is closed before the
            // field is overwritten and the handle value lost.
            skos::CloseHandle(FHandle);
            FHandle = 0;
        }
    } ev;
    EXPECT_EQ(ev.WaitFor(0), wrError);
    EXPECT_EQ(ev.Error(), skos::ERROR_INVALID_HANDLE);
}

TEST(SkObjectsTest, CriticalSectionIsReentrantAndExcludesOthers) {
    TSkCriticalSection cs;
    cs.Enter();
    cs.Acquire();  // the holder enters again without blocking
    std::atomic<bool> entered{false};
    std::thread other([&] {
        cs.Enter();
        entered = true;
        cs.Leave();
    });
    // Two entries less one release leave one hold, so the other thread stays blocked until Leave
    // below.
    cs.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered) << "still held once: the other thread must wait";
    cs.Leave();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(SkObjectsTest, LockGuardReleasesOnScopeExit) {
    TSkCriticalSection cs;
    { TSkLockGuard guard(cs); }
    std::atomic<bool> entered{false};
    // The check needs a second thread: the section is reentrant, so this thread could enter again
    // even if the first guard had kept its hold.
    std::thread other([&] {
        TSkLockGuard guard(cs);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace skcomm
