#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/SpinningMutex.h"
#include "platform/Sync.h"

using namespace skos;

TEST(Sync, EventWaitsWithWindowsResults) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // An auto-reset event clears itself when a wait is satisfied.
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    // A manual-reset event stays signalled until reset.
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    HANDLE both[2] = {manual, automatic};
    std::thread setter([&] {
        Sleep(20);
        SetEvent(automatic);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
    setter.join();
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST(Sync, ProbeShowsAnEventsStateWithoutTakingIt) {
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const EventProbe probe(automatic);
    EXPECT_FALSE(probe.Signaled());
    SetEvent(automatic);
    EXPECT_TRUE(probe.Signaled());
    // Looking does not consume: the wait still finds the event set, and takes it.
    EXPECT_TRUE(probe.Signaled());
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(probe.Signaled());
    SetEvent(automatic);
    ResetEvent(automatic);
    EXPECT_FALSE(probe.Signaled());
    // The probe keeps the event alive after its handle is closed.
    SetEvent(automatic);
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_TRUE(probe.Signaled());
    // A handle that names no event gives a probe that never reads set.
    EXPECT_FALSE(EventProbe(automatic).Signaled());
    EXPECT_FALSE(EventProbe().Signaled());
}

// Two threads hand a turn to each other many times through auto-reset events, each waiting on
// two events at once (one of them never set): a wake-up lost between a setter and a thread going
// to sleep shows as a wait that runs out.
TEST(Sync, WaitersNeverMissAWakeUp) {
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    constexpr int kTurns = 20000;
    auto wait = [&](HANDLE h) {
        const HANDLE both[2] = {never, h};
        return WaitForMultipleObjects(2, both, FALSE, 10000);
    };
    int answered = 0;
    std::thread other([&] {
        for (int i = 0; i < kTurns; ++i) {
            if (wait(ping) != WAIT_OBJECT_0 + 1)
                return;
            ++answered;
            SetEvent(pong);
        }
    });
    int missed = 0;
    for (int i = 0; i < kTurns && missed == 0; ++i) {
        SetEvent(ping);
        if (wait(pong) != WAIT_OBJECT_0 + 1)
            ++missed;
    }
    if (missed != 0)
        SetEvent(ping);  // lets the other thread end
    other.join();
    EXPECT_EQ(missed, 0);
    EXPECT_GE(answered, kTurns - 1);
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(never);
}

namespace {

using Clock = std::chrono::steady_clock;

DWORD ElapsedMs(Clock::time_point since) {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

TEST(Sync, NamedEventsShareOneObjectWhileAHandleIsOpen) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, "skcomm-sync-test-named");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, "skcomm-sync-test-named");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(second, first);
    // The second creation opened the first event: its own arguments were ignored.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // still manual-reset
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, "skcomm-sync-test-other");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(other));
    // With every handle closed the name is free: a new, unsignalled event.
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, "skcomm-sync-test-named");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(fresh));
}

TEST(Sync, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
    HANDLE e[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    SetEvent(e[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        Sleep(20);
        SetEvent(e[1]);
    });
    // e[0] was not consumed by the failed wait, so the second one completes.
    EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 5000), WAIT_OBJECT_0);
    setter.join();
    // Both auto-reset events were consumed together.
    EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
    CloseHandle(e[0]);
    CloseHandle(e[1]);
}

TEST(Sync, TimeoutsWaitAtLeastTheGivenTime) {
    HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE pair[2] = {idle, set};
    const struct {
        const char* label;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
    } cases[] = {
        {"one object", 1, &idle, FALSE},
        {"all of two, one signalled", 2, pair, TRUE},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 60), WAIT_TIMEOUT)
            << c.label;
        EXPECT_GE(ElapsedMs(start), 60u) << c.label;
    }
    const auto start = Clock::now();
    const DWORD ticks = GetTickCount();
    Sleep(40);
    EXPECT_GE(ElapsedMs(start), 40u);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - ticks), 40u);
    CloseHandle(idle);
    CloseHandle(set);
}

TEST(Sync, BadWaitArgumentsFailWithTheirError) {
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : many)
        h = ev;
    HANDLE withBad[2] = {ev, 0xDEAD0};
    const struct {
        const char* label;
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    } cases[] = {
        {"zero count", 0, &ev, ERROR_INVALID_PARAMETER},
        {"too many objects", MAXIMUM_WAIT_OBJECTS + 1, many, ERROR_INVALID_PARAMETER},
        {"no array", 1, nullptr, ERROR_INVALID_PARAMETER},
        {"unknown handle", 2, withBad, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
    EXPECT_EQ(SetEvent(0xDEAD0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(ev);
}

TEST(Sync, CriticalSectionIsReentrantForItsOwnerAndExcludesOthers) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_EQ(TryEnterCriticalSection(&cs), TRUE);
    BOOL otherGot = TRUE;
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(otherGot, FALSE);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(otherGot, FALSE) << "still held once";
    LeaveCriticalSection(&cs);

    // Two threads updating a plain counter under the lock lose no update.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            EnterCriticalSection(&cs);
            counter = counter + 1;
            LeaveCriticalSection(&cs);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

TEST(Sync, TickCountWrapsAroundThirtyTwoBits) {
    const DWORD start = 0xFFFFFFFFu - 10;
    SetTickCountForTesting(start);
    Sleep(30);
    const DWORD now = GetTickCount();
    // It ran on past the top and started again from 0.
    EXPECT_LT(now, start);
    EXPECT_GE(static_cast<DWORD>(now - start), 30u);
}

TEST(Sync, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_INVALID_PARAMETER);
    DWORD initial = 1, seen = 0;
    std::thread([&] {
        initial = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        seen = GetLastError();
    }).join();
    EXPECT_EQ(initial, ERROR_SUCCESS);
    EXPECT_EQ(seen, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Threads that create, use and close handles at the same time get handles of their own: no value
// is handed out twice, each names the object it was made for, and a closed one names nothing.
TEST(Sync, HandlesMadeAndClosedByManyThreadsStayDistinct) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<HANDLE>> made(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Every other event starts set: a wait tells whose object the handle names.
                const bool set = i % 2 == 0;
                const HANDLE h = CreateEventW(nullptr, TRUE, set ? TRUE : FALSE, nullptr);
                const DWORD expected = set ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
                if (h == 0 || WaitForSingleObject(h, 0) != expected)
                    ++wrong[t];
                made[t].push_back(h);
                if (i % 3 == 0) {
                    CloseHandle(h);
                    if (SetEvent(h) != FALSE || GetLastError() != ERROR_INVALID_HANDLE)
                        ++wrong[t];
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    std::vector<HANDLE> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
        for (int i = 0; i < kEach; ++i) {
            all.push_back(made[t][i]);
            if (i % 3 != 0) {
                EXPECT_EQ(CloseHandle(made[t][i]), TRUE);
            }
        }
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle given twice";
}

TEST(Sync, SpinningMutexExcludesOtherThreads) {
    detail::SpinningMutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 50000; ++i) {
            std::lock_guard<detail::SpinningMutex> lock(mutex);
            counter = counter + 1;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 150000);
    // Held by this thread: another cannot take it.
    mutex.lock();
    bool otherGot = true;
    std::thread([&] { otherGot = mutex.try_lock(); }).join();
    EXPECT_FALSE(otherGot);
    mutex.unlock();
}
