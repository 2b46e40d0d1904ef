/*
 * Exercises the application object's exception routing, its queue of posted work and its idle
 * loop. Work arrives as posted functions, window messages, timers and Synchronize calls, often
 * from a helper thread, while the test's own thread plays the main thread and runs it through
 * ProcessMessages, ProcessMessagesUntil or Run. Since Synchronize holds its caller until the main
 * thread has served it, helper threads are joined after a pass and not before. Time checks use a
 * lower bound to prove that a wait slept and a generous upper bound to prove that it was woken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/Thread.h"
#include "framework/UtilityWindow.h"
#include "platform/Messages.h"

using skfw::TApplication;

namespace {

// Raises `thrower` and hands the exception to the application, returning what reached stderr.
template <class F>
std::string Handle(TApplication& app, F thrower, skfw::TObject* sender = nullptr) {
    // HandleException is called inside the catch block because it finds the exception as the one
    // currently being handled, not as an argument. The capture surrounds both steps, so an empty
    // result means that nothing was printed.
    testing::internal::CaptureStderr();
    try {
        thrower();
    } catch (...) {
        app.HandleException(sender);
    }
    return testing::internal::GetCapturedStderr();
}

// Has no std::exception base, so there is no message to read from it.
struct NotAnException {};

}  // namespace

TEST(TApplicationHandleException, RoutesByKindOfException) {
    TApplication app;
    EXPECT_EQ(Handle(app, [] { throw skfw::EAbort("quiet"); }), "");
    // The line break inside the message becomes a space and one newline ends the output, so
    // "bad\nvalue" is printed as the single line "bad value".
    EXPECT_EQ(Handle(app, [] { throw skfw::EConvertError("bad\nvalue"); }), "bad value\n");
    EXPECT_EQ(Handle(app, [] { throw std::runtime_error("std"); }), "std\n");
    EXPECT_EQ(Handle(app, [] { throw NotAnException{}; }), "Unknown exception\n");
    EXPECT_EQ(Handle(app, [] { throw 42; }), "Unknown exception\n");
}

TEST(TApplicationHandleException, HandlerGetsSenderAndMessageAndCannotLeak) {
    TApplication app;
    skfw::TObject sender;
    std::vector<std::string> seen;
    app.SetOnException([&](skfw::TObject* s, const std::exception& e) {
        EXPECT_EQ(s, &sender);
        seen.push_back(e.what());
        // The size is checked after the push. The EAbort below never gets here, so the third call
        // is the one for "three", and that message is recorded before the handler throws.
        if (seen.size() == 3)
            throw std::logic_error("handler failed");
    });
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::Exception("one"); }, &sender),
              "");
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::EAbort("silent"); }, &sender),
              "");
    // An exception of a foreign type still reaches the handler, wrapped as a std::exception whose
    // text is "Unknown exception".
    EXPECT_EQ(Handle(
                  app, [] { throw NotAnException{}; }, &sender),
              "");
    // With a handler set, stderr stays empty unless the handler itself throws. Then its own
    // message is printed in place of "three", and the exception goes no further.
    EXPECT_EQ(Handle(
                  app, [] { throw skfw::Exception("three"); }, &sender),
              "handler failed\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "Unknown exception", "three"}));
}

TEST(TApplicationHandleException, OutsideACatchBlockDoesNothing) {
    TApplication app;
    bool called = false;
    app.SetOnException([&](skfw::TObject*, const std::exception&) { called = true; });
    // No exception is being handled here, so there is nothing to pass on and the handler must stay
    // uncalled.
    app.HandleException(nullptr);
    EXPECT_FALSE(called);
}

TEST(TApplicationProcessMessages, RunsWorkPostedFromAnotherThreadInOrder) {
    TApplication app;
    std::vector<int> ran;  // only touched on this (the main) thread
    constexpr int kPosts = 200;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            app.Post([&ran, i] { ran.push_back(i); });
    });
    // A false return means that the pass found nothing to run, and only then does the loop sleep.
    // A post that lands between the two calls must end the wait early, or the loop would lose up
    // to a second each time.
    while (static_cast<int>(ran.size()) < kPosts) {
        if (!app.ProcessMessages())
            app.WaitForWork(1000);
    }
    poster.join();
    ASSERT_EQ(static_cast<int>(ran.size()), kPosts);
    // Position i must hold i, which shows both that no post was lost or run twice and that they
    // ran first in, first out.
    for (int i = 0; i < kPosts; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(app.ProcessMessages());
}

TEST(TApplicationProcessMessages, WorkPostedWhileRunningWaitsAndExceptionsAreHandled) {
    TApplication app;
    std::vector<std::string> log;
    app.SetOnException([&](skfw::TObject*, const std::exception& e) {
        log.push_back(std::string("error: ") + e.what());
    });
    // Queues a function that posts another one while it runs. A pass takes only what was queued
    // when it started, so work that keeps reposting itself cannot trap the caller in one
    // ProcessMessages call.
    app.Post([&] {
        log.push_back("first");
        app.Post([&] { log.push_back("posted while running"); });
    });
    // The exception goes to the OnException handler and the pass carries on with the next
    // function.
    app.Post([] { throw skfw::Exception("boom"); });
    app.Post([&] { log.push_back("after the failure"); });
    EXPECT_TRUE(app.ProcessMessages());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "error: boom", "after the failure"}));
    EXPECT_TRUE(app.ProcessMessages());
    EXPECT_EQ(log.back(), "posted while running");
    EXPECT_FALSE(app.HasPendingWork());
}

TEST(TApplicationProcessMessages, WakeHookRunsForEachPost) {
    TApplication app;
    std::atomic<int> hooks{0};
    app.SetOnWake([&] { ++hooks; });
    // Joining the temporary thread at once finishes its post before the next one is made, so
    // exactly two hook calls are expected: one for a post from another thread, one for a post from
    // this thread.
    std::thread([&] { app.Post([] {}); }).join();
    app.Post([] {});
    EXPECT_EQ(hooks.load(), 2);
    EXPECT_TRUE(app.ProcessMessages());
}

namespace {

// A hidden window of the calling thread whose messages are recorded; destroyed at scope end.
struct TRecordingWindow {
    std::vector<skfw::TMessage> seen;
    std::function<void(skfw::TMessage&)> onMessage;
    // Declared last on purpose: members are initialised in order, so `seen` and `onMessage` exist
    // before the window can deliver a message. The lambda keeps `this`, so the object must stay
    // where it was built.
    skos::HWND hwnd = skfw::AllocateHWnd([this](skfw::TMessage& m) {
        seen.push_back(m);
        if (onMessage)
            onMessage(m);
    });
    // Runs before the members are destroyed, so a message delivered while the window goes away
    // still finds a live `seen`.
    ~TRecordingWindow() { skfw::DeallocateHWnd(hwnd); }
    int Count(skos::UINT msg) const {
        return static_cast<int>(std::count_if(
            seen.begin(), seen.end(), [&](const skfw::TMessage& m) { return m.Msg == msg; }));
    }
};

}  // namespace

TEST(TApplicationLoop, OnePassRunsPostedWorkMessagesTimersAndSynchronizeCalls) {
    TApplication app;
    std::vector<std::string> log;
    app.SetOnException([&](skfw::TObject*, const std::exception& e) {
        log.push_back(std::string("error: ") + e.what());
    });
    TRecordingWindow window;
    // Called after the message has been recorded, so a throw from here does not remove it from
    // `seen`.
    window.onMessage = [&](skfw::TMessage& m) {
        if (m.Msg == skos::WM_TIMER)
            return;  // counted below: it comes after the posted message
        log.push_back("message " + std::to_string(m.Msg - skos::WM_USER));
        if (m.Msg == skos::WM_USER + 1)
            throw skfw::Exception("from a window");
    };
    // With a period of 10 ms and a sleep of 20 ms, the timer is already due when the pass starts.
    ASSERT_NE(skos::SetTimer(window.hwnd, 1, 10, nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread other([&] {
        skos::PostMessageW(window.hwnd, skos::WM_USER + 1, 0, 0);
        skfw::TThread::Synchronize(nullptr, [&] { log.push_back("synchronized"); });
    });
    // The other thread posts its message before it calls Synchronize, so once a call is pending
    // the message is queued too and a single pass can find everything.
    while (!skfw::SynchronizePending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app.Post([&] { log.push_back("posted"); });
    EXPECT_TRUE(app.ProcessMessages());
    // Joining before the pass would deadlock, since the other thread sits in Synchronize until
    // this thread has run its function.
    other.join();
    skos::KillTimer(window.hwnd, 1);
    // Two periods may have gone by, but the missed ticks are merged into one WM_TIMER. It comes
    // after the posted message, hence the last place in `seen`.
    EXPECT_EQ(window.Count(skos::WM_TIMER), 1);
    EXPECT_EQ(window.seen.back().Msg, skos::WM_TIMER);
    // Fixes the order within a pass: posted functions, then window messages, then Synchronize
    // calls. The exception from the window is logged between them and does not stop the pass.
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "message 1", "error: from a window",
                                             "synchronized"}));
    EXPECT_FALSE(app.ProcessMessages());
}

TEST(TApplicationLoop, WaitingSleepsUntilWorkComesFromAnySource) {
    TApplication app;
    TRecordingWindow window;
    struct Case {
        const char* name;
        std::function<void()> cause;  // runs on another thread, after a pause
        std::size_t messages;         // what reaches the window
    };
    std::atomic<bool> synchronized{false};
    const Case cases[] = {
        {"posted work", [&] { app.Post([] {}); }, 0},
        {"posted message", [&] { skos::PostMessageW(window.hwnd, skos::WM_USER, 0, 0); }, 1},
        {"synchronize call",
         [&] { skfw::TThread::Synchronize(nullptr, [&] { synchronized = true; }); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = window.seen.size();
        app.WaitForWork(0);  // takes a wake left from earlier work
        std::thread cause([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.cause();
        });
        // The clock starts after the thread does, so a little of its 30 ms pause may already be
        // over; the lower bound of 25 ms allows for that.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(app.WaitForWork(5000));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(25));
        EXPECT_LT(waited, std::chrono::seconds(2));
        // This pass must come before the join, as the Synchronize case keeps its thread blocked
        // until it is served. The second pass picks up whatever arrived after the first.
        app.ProcessMessages();
        cause.join();
        app.ProcessMessages();
        EXPECT_FALSE(app.HasPendingWork());
        EXPECT_EQ(window.seen.size(), before + c.messages);
    }
    EXPECT_TRUE(synchronized.load());
    // With all work done and no wake left over, the wait runs out its 20 ms and returns false.
    EXPECT_FALSE(app.WaitForWork(20));
}

TEST(TApplicationLoop, ProcessMessagesUntilServesTimersAndStops) {
    TApplication app;
    TRecordingWindow window;
    ASSERT_NE(skos::SetTimer(window.hwnd, 1, 20, nullptr), 0u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.ProcessMessagesUntil([&] { return window.Count(skos::WM_TIMER) >= 3; }, 5000));
    // Three ticks of 20 ms take 60 ms. The 2 ms of slack cover the timer having been armed just
    // before the clock was read, and rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(58));
    skos::KillTimer(window.hwnd, 1);
    // False tells the caller that the time ran out with the condition unmet. The 30 ms are longer
    // than one period, so a timer that survived KillTimer would show up in the count below.
    EXPECT_FALSE(app.ProcessMessagesUntil([] { return false; }, 30));
    EXPECT_EQ(window.Count(skos::WM_TIMER), 3);
}

TEST(TApplicationLoop, ProcessMessagesUntilSeesAConditionSetOnAnotherThread) {
    TApplication app;
    // The second round sets the flag without waking the loop, so only the loop's own periodic
    // recheck can notice it.
    for (const bool wake : {true, false}) {
        SCOPED_TRACE(wake ? "with a Wake" : "without a Wake");
        std::atomic<bool> flag{false};
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            flag = true;
            if (wake)
                app.Wake();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(app.ProcessMessagesUntil([&] { return flag.load(); }, 20000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "seen long before the timeout";
        setter.join();
    }
}

// A caller whose conditions all come with a wake-up asks for no rechecks: the idle loop then
// looks at its condition only when woken, and a Wake has it seen at once.
TEST(TApplicationLoop, ProcessMessagesUntilWithoutRechecksLooksOnlyWhenWoken) {
    TApplication app;
    int looks = 0;
    EXPECT_FALSE(app.ProcessMessagesUntil(
        [&] {
            ++looks;
            return false;
        },
        300, skos::INFINITE));
    // Leaves room for one look before the sleep and one when the 300 ms are over. Periodic
    // rechecks would push the count higher.
    EXPECT_LE(looks, 2) << "no look without a wake-up";
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The flag must be set before the Wake: with rechecks off, a look that came too early
        // would not be repeated until the timeout.
        flag = true;
        app.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.ProcessMessagesUntil([&] { return flag.load(); }, 20000, skos::INFINITE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    setter.join();
}

TEST(TApplicationLoop, RunEndsOnTerminateFromAnotherThreadOrOnQuit) {
    {
        TApplication app;
        std::atomic<int> ran{0};
        // Run blocks this thread, so the end has to come from another one. The pause gives the
        // posted function time to run before Terminate.
        std::thread other([&] {
            app.Post([&] { ++ran; });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            app.Terminate();
        });
        app.Run();
        other.join();
        EXPECT_TRUE(app.Terminated());
        EXPECT_EQ(ran.load(), 1);
    }
    {
        TApplication app;
        // The quit message is meant for the thread that posts it, so it is posted from inside Run,
        // on the loop's own thread.
        app.Post([] { skos::PostQuitMessage(0); });
        app.Run();
        EXPECT_TRUE(app.Terminated());
    }
}

TEST(TApplicationLoop, AnotherEventLoopDrivesItThroughTheWakeHook) {
    // Stands in for a GUI toolkit's loop: it sleeps on its own condition (five seconds at most),
    // is woken only by the hook, calls ProcessMessages, and arms its own single-shot timer from
    // NextTimerTimeout. The process's application object, as Synchronize calls wake that one.
    TApplication& app = skfw::Application();
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    // May be called from several threads, so the count changes under the lock that the driver's
    // wait uses.
    app.SetOnWake([&] {
        std::lock_guard<std::mutex> lock(m);
        ++wakes;
        cv.notify_one();
    });
    const auto driveUntil = [&](const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        int handled = 0;  // the wakes that a pass has started after: a later one calls again
        while (!done()) {
            // INFINITE means that no timer is armed; the driver then sleeps for its own limit of
            // 5000 ms, which would overrun the two-second bounds below if a wake were missed.
            const skos::DWORD next = app.NextTimerTimeout();
            const auto sleep = std::chrono::milliseconds(next == skos::INFINITE ? 5000 : next);
            {
                std::unique_lock<std::mutex> lock(m);
                // Comparing counts keeps a wake that comes during a pass. If `handled` is 3 and
                // the hook raises `wakes` to 4 while ProcessMessages runs, the next wait returns
                // at once.
                cv.wait_for(lock, sleep, [&] { return wakes != handled; });
                // Taken before the pass and under the lock, so several wakes share one pass while
                // later ones still cause another.
                handled = wakes;
            }
            app.ProcessMessages();
        }
        return std::chrono::steady_clock::now() - start;
    };
    TRecordingWindow window;

    // Work from other threads: each arrival wakes the driver through the hook.
    std::atomic<bool> synchronized{false};
    std::atomic<bool> posted{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        skos::PostMessageW(window.hwnd, skos::WM_USER, 0, 0);
        skfw::TThread::Synchronize(nullptr, [&] { synchronized = true; });
        app.Post([&] { posted = true; });
    });
    EXPECT_LT(
        driveUntil([&] { return window.Count(skos::WM_USER) == 1 && synchronized && posted; }),
        std::chrono::seconds(2));
    other.join();

    // Timers: the driver's own timer, armed from NextTimerTimeout, brings the ticks.
    ASSERT_NE(skos::SetTimer(window.hwnd, 1, 30, nullptr), 0u);
    EXPECT_LT(driveUntil([&] { return window.Count(skos::WM_TIMER) >= 3; }),
              std::chrono::seconds(2));
    skos::KillTimer(window.hwnd, 1);
    {
        std::lock_guard<std::mutex> lock(m);
        // The message, the Synchronize call, the post, arming and killing the timer.
        EXPECT_GE(wakes, 5);
    }
    // The hook refers to locals of this test, but the application object outlives them, so the
    // hook must be removed before they go.
    app.SetOnWake(nullptr);
}
