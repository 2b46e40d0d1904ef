/*
 * Exercises the window-message layer on real threads and a real clock: posting, filtered
 * retrieval, quit, quota, refused calls, window teardown, timers, waits and the queue hook. Posted
 * messages and timer ticks wait in the queue of the thread that owns the window, and reach the
 * window procedure when that thread retrieves and dispatches them. Recorder logs what its
 * procedure receives, so tests compare that log with what they sent. The queue outlives a single
 * test, so tests that count messages or watch timers drain it first.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

using namespace skos;

namespace {

using Clock = std::chrono::steady_clock;

struct Received {
    UINT message;
    WPARAM wParam;
    std::thread::id thread;
};

// A hidden window that records what reaches its procedure; destroyed with the fixture.
class Recorder {
  public:
    // The procedure captures this, so the object must stay at one address for as long as the
    // window lives. It returns wParam plus lParam, which lets a caller prove that the result came
    // from here: 40 and 2 give 42.
    Recorder()
        : hwnd(CreateMessageWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
              seen.push_back({m, w, std::this_thread::get_id()});
              return static_cast<LRESULT>(w) + l;
          })) {}
    ~Recorder() {
        // A test may already have destroyed the window. DestroyWindow runs the procedure with
        // WM_DESTROY, which appends to seen, so it has to happen here in the body while the
        // members still exist.
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    // A copy would leave the procedure writing to the first object, and both destructors would go
    // for the same window.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Received& r : seen)
            out.push_back(r.message);
        return out;
    }

    // Declared before hwnd so that it is constructed before the window whose procedure writes to
    // it.
    std::vector<Received> seen;  // touched on the owning thread only
    HWND hwnd;
};

// Takes and dispatches every message retrievable now.
int DrainQueue() {
    int n = 0;
    MSG msg;
    // Peeking with no window and a zero range takes everything, due timer ticks included, so the
    // returned count covers those too.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

// User plus system time of the calling thread alone, so other threads don't disturb the reading. 1
// s and 250000 us give 1250 ms.
double ThreadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Rounds down to whole milliseconds: 199.9 ms reads as 199. Lower bounds in the tests leave a
// little room for this.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(PlatformMessages, PostedFromAnotherThreadArriveInOrderOnTheWindowsThread) {
    DrainQueue();
    Recorder window;
    constexpr int kPosts = 200;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            ASSERT_TRUE(PostMessageW(window.hwnd, WM_USER + 1, static_cast<WPARAM>(i), 0));
    });
    MSG msg;
    // The messages are pumped while the other thread is still posting. GetMessageW sleeps when the
    // queue is empty, and each dispatch adds one entry to seen, which ends the loop.
    while (static_cast<int>(window.seen.size()) < kPosts) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        EXPECT_EQ(msg.hwnd, window.hwnd);
        DispatchMessageW(&msg);
    }
    poster.join();
    for (int i = 0; i < kPosts; ++i) {
        // Each post carries its index as wParam, so finding value i at position i rules out loss,
        // duplicates and reordering.
        const Received& r = window.seen[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.message, WM_USER + 1);
        EXPECT_EQ(r.wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(GetWindowThreadProcessId(window.hwnd, nullptr), GetCurrentThreadId());
    // Sent on the same thread: a direct call with the procedure's result.
    EXPECT_EQ(SendMessageW(window.hwnd, WM_USER + 2, 40, 2), 42);
    EXPECT_EQ(window.seen.back().message, WM_USER + 2);
}

TEST(PlatformMessages, FiltersQuitAndQuota) {
    DrainQueue();
    Recorder a;
    Recorder b;
    ASSERT_TRUE(PostMessageW(a.hwnd, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageW(b.hwnd, WM_USER + 5, 2, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 3, 0));  // a thread message
    // Quit is requested while three messages still wait; the filtered calls below must find those
    // first.
    PostQuitMessage(9);
    MSG msg;
    // The window filter reaches past the older message for a and leaves it in place.
    ASSERT_TRUE(PeekMessageW(&msg, b.hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    // This special handle selects only messages posted without a window.
    ASSERT_TRUE(PeekMessageW(&msg, HWND_THREAD_MESSAGES, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP);
    EXPECT_EQ(msg.hwnd, nullptr);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);  // still there after PM_NOREMOVE
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(DispatchMessageW(&msg), 1);
    // WM_QUIT comes once the posted messages are gone, whatever the filter.
    EXPECT_EQ(GetMessageW(&msg, a.hwnd, WM_USER, WM_USER), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);
    // The quit was reported once and does not come back.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // The queue is empty here, so exactly kMaxQueuedMessages posts fit and the next one is
    // refused. Draining makes room again.
    for (DWORD i = 0; i < kMaxQueuedMessages; ++i)
        ASSERT_TRUE(PostMessageW(a.hwnd, WM_USER, i, 0));
    EXPECT_FALSE(PostMessageW(a.hwnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(DrainQueue(), static_cast<int>(kMaxQueuedMessages));
    EXPECT_TRUE(PostMessageW(a.hwnd, WM_USER, 0, 0));
    DrainQueue();
}

TEST(PlatformMessages, RefusedCalls) {
    Recorder own;
    HWND foreign = nullptr;
    std::atomic<bool> release{false};
    std::atomic<bool> ready{false};
    std::thread other([&] {
        foreign = CreateMessageWindow(nullptr);
        // Set after foreign is written, so the main thread may read the handle once it sees ready.
        // The thread then stays alive until release, because its window would end with it.
        ready = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!ready.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HWND gone = CreateMessageWindow(nullptr);
    ASSERT_TRUE(DestroyWindow(gone));

    const struct {
        const char* call;
        std::function<bool()> run;  // true when the call succeeded
        DWORD error;
    } cases[] = {
        {"SetTimer null", [] { return SetTimer(nullptr, 1, 10, nullptr) != 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"SetTimer destroyed", [&] { return SetTimer(gone, 1, 10, nullptr) != 0; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"SetTimer foreign", [&] { return SetTimer(foreign, 1, 10, nullptr) != 0; },
         ERROR_ACCESS_DENIED},
        {"KillTimer unknown id", [&] { return KillTimer(own.hwnd, 77) != FALSE; },
         ERROR_INVALID_PARAMETER},
        {"KillTimer foreign", [&] { return KillTimer(foreign, 1) != FALSE; }, ERROR_ACCESS_DENIED},
        {"PostMessage destroyed", [&] { return PostMessageW(gone, WM_USER, 0, 0) != FALSE; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"PostThreadMessage unknown",
         [] { return PostThreadMessageW(0x7FFFFFFF, WM_USER, 0, 0) != FALSE; },
         ERROR_INVALID_THREAD_ID},
        {"DestroyWindow foreign", [&] { return DestroyWindow(foreign) != FALSE; },
         ERROR_ACCESS_DENIED},
        {"DestroyWindow twice", [&] { return DestroyWindow(gone) != FALSE; },
         ERROR_INVALID_WINDOW_HANDLE},
        {"SendMessage foreign", [&] { return SendMessageW(foreign, WM_USER, 0, 0) != 0; },
         ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Cleared before each call so that an error left by the previous case can't satisfy the
        // check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A foreign window still takes posted messages.
    EXPECT_TRUE(PostMessageW(foreign, WM_USER, 0, 0));
    release = true;
    other.join();
    // A thread's windows end with it.
    EXPECT_FALSE(IsWindow(foreign));
    EXPECT_FALSE(PostMessageW(foreign, WM_USER, 0, 0));
}

TEST(PlatformMessages, DestroyedWindowGetsNothingMore) {
    DrainQueue();
    std::vector<UINT> seen;
    HWND hwnd = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        seen.push_back(m);
        return 0;
    });
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 2, 0));
    ASSERT_NE(SetTimer(hwnd, 1, 10, nullptr), 0u);
    MSG taken;
    // One message is now in hand, the second is still queued and a timer is running: three ways
    // something could reach the window after its end.
    ASSERT_TRUE(PeekMessageW(&taken, nullptr, 0, 0, PM_REMOVE));  // taken before the end
    ASSERT_TRUE(DestroyWindow(hwnd));
    // WM_DESTROY is delivered inside DestroyWindow itself, without a dispatch.
    EXPECT_EQ(seen, std::vector<UINT>{WM_DESTROY});
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(DispatchMessageW(&taken), 0);
    // Three periods of the 10 ms timer, enough for a surviving one to tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(DrainQueue(), 0);
    EXPECT_EQ(seen, std::vector<UINT>{WM_DESTROY});
}

TEST(PlatformMessages, TimerTicksOnItsThreadAtRoughlyItsInterval) {
    DrainQueue();
    Recorder window;
    EXPECT_EQ(GetNextTimerTimeout(), INFINITE);
    ASSERT_EQ(SetTimer(window.hwnd, 7, 40, nullptr), 7u);
    const DWORD next = GetNextTimerTimeout();
    EXPECT_GT(next, 0u);
    EXPECT_LE(next, 40u);
    const auto start = Clock::now();
    MSG msg;
    while (window.seen.size() < 5) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        DispatchMessageW(&msg);
    }
    const long elapsed = MsSince(start);
    // Five periods of 40 ms make 200 ms. The 2 ms of slack covers rounding and the clock being
    // read after the timer was set. The upper bound is loose for busy machines.
    EXPECT_GE(elapsed, 5 * 40 - 2);
    EXPECT_LT(elapsed, 2000);
    for (const Received& r : window.seen) {
        EXPECT_EQ(r.message, WM_TIMER);
        EXPECT_EQ(r.wParam, 7u);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
    ASSERT_TRUE(KillTimer(window.hwnd, 7));
    EXPECT_EQ(GetNextTimerTimeout(), INFINITE);
}

TEST(PlatformMessages, ALateThreadGetsOneTickAndKillTimerDropsAPendingOne) {
    DrainQueue();
    Recorder window;
    ASSERT_NE(SetTimer(window.hwnd, 1, 10, nullptr), 0u);
    ASSERT_NE(SetTimer(window.hwnd, 2, 10, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a dozen periods
    EXPECT_EQ(GetNextTimerTimeout(), 0u);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    // Either timer may come first, so the test takes whichever did and kills the other.
    const WPARAM first = msg.wParam;
    ASSERT_TRUE(KillTimer(window.hwnd, first == 1 ? 2 : 1));  // its tick was due as well
    // Nothing is left: the missed periods of the first timer were merged into one tick, and the
    // other's due tick went with its timer.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(KillTimer(window.hwnd, first));
    EXPECT_FALSE(KillTimer(window.hwnd, first));
}

TEST(PlatformMessages, SettingATimerAgainStartsAFreshPeriodAndTimerProcsGetTheTick) {
    DrainQueue();
    Recorder window;
    ASSERT_NE(SetTimer(window.hwnd, 1, 300, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto restarted = Clock::now();
    ASSERT_NE(SetTimer(window.hwnd, 1, 300, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the first due time
    MSG msg;
    // 350 ms after the first call, its due time of 300 ms has passed, but the second call moved
    // the tick to about 500 ms.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_GE(MsSince(restarted), 298);
    ASSERT_TRUE(KillTimer(window.hwnd, 1));

    // Static because a TIMERPROC is a plain function pointer, so the lambda can't capture
    // anything.
    static std::atomic<int> procTicks{0};
    procTicks = 0;
    const TIMERPROC proc = [](HWND, UINT m, UINT_PTR id, DWORD) {
        if (m == WM_TIMER && id == 3)
            ++procTicks;
    };
    ASSERT_NE(SetTimer(window.hwnd, 3, 10, proc), 0u);
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
    DispatchMessageW(&msg);
    EXPECT_EQ(procTicks.load(), 1);
    // The tick went to the timer procedure instead of the window procedure. The earlier WM_TIMER
    // was retrieved but not dispatched, so it left no entry either.
    EXPECT_TRUE(window.seen.empty());
    KillTimer(window.hwnd, 3);
    // A WM_TIMER naming a procedure that no timer has is not a call.
    const MSG forged = [&] {
        MSG m;
        m.hwnd = window.hwnd;
        m.message = WM_TIMER;
        m.wParam = 3;
        m.lParam = reinterpret_cast<LPARAM>(proc);
        return m;
    }();
    DispatchMessageW(&forged);
    EXPECT_EQ(procTicks.load(), 1);
}

TEST(PlatformMessages, MsgWaitWakesForNewInputHandlesAndTimersWithoutSpinning) {
    DrainQueue();
    Recorder window;
    // Auto-reset and initially unset: a wait that succeeds on it also clears it.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    // Nothing comes: the wait sleeps for its whole timeout.
    const double cpuBefore = ThreadCpuMs();
    auto start = Clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 200, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 199);
    // A wait that polled for 200 ms would use far more processor time than this.
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 50.0);

    // A message posted from another thread, then an event set from another thread.
    std::thread poster([&] {
        // The pauses make the message arrive clearly before the event, so each wait below has one
        // cause.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessageW(window.hwnd, WM_USER, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(event);
    });
    // With one handle, index 0 means the event and index 1 means new input.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 2000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    // The message is known now: it does not wake the next wait, the event does.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 2000, QS_ALLINPUT), WAIT_OBJECT_0);
    poster.join();
    // The waits only reported the message; it stayed in the queue.
    EXPECT_EQ(DrainQueue(), 1);

    // A timer wakes a wait that asks for timers, at its due time.
    ASSERT_NE(SetTimer(window.hwnd, 1, 50, nullptr), 0u);
    start = Clock::now();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 2000, QS_TIMER), WAIT_OBJECT_0);
    EXPECT_GE(MsSince(start), 48);
    // The tick is still due, but this mask asks for posted messages only.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_TIMEOUT);
    KillTimer(window.hwnd, 1);
    CloseHandle(event);
}

TEST(PlatformMessages, QueueHookHearsPostsAndTimerChanges) {
    DrainQueue();
    Recorder window;
    std::atomic<int> calls{0};
    // The counter is atomic because the first post comes from another thread.
    SetMessageQueueHook([&] { ++calls; });
    std::thread([&] { PostMessageW(window.hwnd, WM_USER, 0, 0); }).join();
    EXPECT_EQ(calls.load(), 1);
    ASSERT_NE(SetTimer(window.hwnd, 1, 1000, nullptr), 0u);
    EXPECT_EQ(calls.load(), 2);
    ASSERT_TRUE(KillTimer(window.hwnd, 1));
    EXPECT_EQ(calls.load(), 3);
    // Removed before calls goes out of scope, since the hook holds a reference to it.
    SetMessageQueueHook(nullptr);
    PostMessageW(window.hwnd, WM_USER, 0, 0);
    EXPECT_EQ(calls.load(), 3);
    DrainQueue();
}
