/*
 * Exercises a timer whose ticks come through the creating thread's message loop, and a relay that
 * carries work from other threads to the main thread. Ticks and relayed work are delivered only
 * while the main thread pumps, so a test can sleep or join a worker and then examine the state
 * before anything has run. Many timer tests read the time left until the next due timer instead of
 * waiting for a tick. That reading covers the whole thread, so a test must leave no timer running
 * behind it.
 */
#include "components/SkTriggers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "components/SkInterface.h"
#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "platform/Messages.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Milliseconds until the main thread's next timer falls due; INFINITE when it holds none. The
// timer under test is the only timer of the main thread in these tests.
skos::DWORD NextDue() {
    // The value shrinks as time passes, so the tests compare it with a margin and never with an
    // exact number.
    return skos::GetNextTimerTimeout();
}

std::int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A timer that records when and on which thread each tick came.
class TickLog {
  public:
    // The handler keeps a plain pointer to this log, so no tick may be dispatched once the log is
    // gone. Tests that declare the log after the timer destroy it first, which works because
    // nothing pumps between the two destructors.
    TNotifyEvent Handler() {
        return [this](skfw::TObject* sender) {
            senders.push_back(sender);
            threads.push_back(std::this_thread::get_id());
            times.push_back(Clock::now());
        };
    }
    std::size_t Count() const { return times.size(); }

    // The three lists grow together: index i describes the same tick in each.
    std::vector<skfw::TObject*> senders;
    std::vector<std::thread::id> threads;
    std::vector<Clock::time_point> times;
};

TEST(SkTimer, StartsEnabledAt1000msWithAWindowButNoPlatformTimer) {
    TSkTimer timer(nullptr);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.OnTimer());
    EXPECT_TRUE(skos::IsWindow(timer.WindowHandle()));
    EXPECT_EQ(skos::GetWindowThreadProcessId(timer.WindowHandle(), nullptr),
              skos::GetCurrentThreadId());
    // Enabled with a nonzero interval is not enough: without a handler nothing is armed.
    EXPECT_EQ(NextDue(), skos::INFINITE);
}

TEST(SkTimer, PlatformTimerRunsExactlyWhenEnabledWithIntervalAndHandler) {
    struct Case {
        bool enabled;
        std::uint32_t interval;
        bool handler;
        bool runs;
    };
    const Case cases[] = {
        {true, 5000, true, true},   {true, 0, true, false},   {false, 5000, true, false},
        {true, 5000, false, false}, {false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " interval " << c.interval
                                          << " handler " << c.handler);
        TSkTimer timer(nullptr);
        TickLog ticks;
        timer.SetEnabled(c.enabled);
        timer.SetInterval(c.interval);
        if (c.handler)
            timer.SetOnTimer(ticks.Handler());
        if (c.runs) {
            // Checked first because INFINITE, a very large DWORD, would pass the comparison below
            // too. A period of 5000 just started leaves a slow machine almost a second before 4000
            // is reached.
            EXPECT_NE(NextDue(), skos::INFINITE);
            EXPECT_GT(NextDue(), 4000u);
        } else {
            EXPECT_EQ(NextDue(), skos::INFINITE);
        }
    }
    EXPECT_EQ(NextDue(), skos::INFINITE) << "destroyed timers hold no platform timer";
}

TEST(SkTimer, OnlyAnEffectiveChangeOrANewHandlerRestartsThePeriod) {
    TSkTimer timer(nullptr);
    TickLog ticks;
    timer.SetInterval(1000);
    timer.SetOnTimer(ticks.Handler());
    std::this_thread::sleep_for(150ms);
    const skos::DWORD left = NextDue();
    // At least 150 of the 1000 ms have gone by, so at most 850 remain. A restart would bring the
    // value back to about 1000, which is how the checks below tell the two apart.
    EXPECT_LE(left, 850u);

    timer.SetEnabled(true);   // already true
    timer.SetInterval(1000);  // the same value
    EXPECT_LE(NextDue(), left) << "no restart without a change";

    timer.SetOnTimer(timer.OnTimer());  // the same handler again
    EXPECT_GT(NextDue(), 900u) << "setting OnTimer re-arms";

    std::this_thread::sleep_for(150ms);
    timer.SetInterval(3000);
    EXPECT_GT(NextDue(), 2900u) << "a new interval starts a full period of its own";

    timer.SetEnabled(false);
    EXPECT_EQ(NextDue(), skos::INFINITE);
    std::this_thread::sleep_for(150ms);
    timer.SetEnabled(true);
    // Time spent disabled is not credited: after the 150 ms sleep a resumed period would show
    // about 2850, a fresh one about 3000.
    EXPECT_GT(NextDue(), 2900u);
    EXPECT_EQ(ticks.Count(), 0u);
}

TEST(SkTimer, TicksComeOnTheCreatingThreadEveryIntervalWithTheTimerAsSender) {
    TSkTimer timer(nullptr);
    TickLog ticks;
    timer.SetInterval(40);
    // Read before the handler is set, because that call arms the timer; a later reading could make
    // the measured time shorter than the real one. Three periods of 40 ms less 3 for rounding
    // require at least 117 ms up to the third tick.
    const Clock::time_point armed = Clock::now();
    timer.SetOnTimer(ticks.Handler());
    ASSERT_TRUE(sktest::PumpUntil([&] { return ticks.Count() >= 3; }));
    // Each tick comes a full period after the previous one (the clock's rounding aside).
    EXPECT_GE(MsBetween(armed, ticks.times[2]), 3 * 40 - 3);
    for (std::size_t i = 0; i < ticks.Count(); ++i) {
        EXPECT_EQ(ticks.threads[i], std::this_thread::get_id());
        EXPECT_EQ(ticks.senders[i], &timer);
    }

    // A longer interval set while running: the next tick waits for all of it.
    timer.SetInterval(250);
    const Clock::time_point changed = Clock::now();
    // Pumping may have delivered more than three ticks, so the count is taken here. With 3
    // recorded, times[3] is the first tick after the change.
    const std::size_t before = ticks.Count();
    ASSERT_TRUE(sktest::PumpUntil([&] { return ticks.Count() > before; }));
    EXPECT_GE(MsBetween(changed, ticks.times[before]), 250 - 3);
}

// Ticks reach the overridable Timer step, which calls OnTimer.
class CountingTimer : public TSkTimer {
  public:
    using TSkTimer::TSkTimer;
    // Counted before the inherited step runs, so it equals the handler's count only if that step
    // calls OnTimer once per tick.
    int steps = 0;

  protected:
    void Timer() override {
        ++steps;
        TSkTimer::Timer();
    }
};

TEST(SkTimer, ADescendantActsOnEachTickThroughTimer) {
    CountingTimer timer(nullptr);
    int handled = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&](skfw::TObject*) { ++handled; });
    ASSERT_TRUE(sktest::PumpUntil([&] { return timer.steps >= 2; }));
    EXPECT_EQ(handled, timer.steps);
}

TEST(SkTimer, ARaisingHandlerIsReportedAndTheNextTickStillComes) {
    sktest::ExceptionCapture errors;
    TSkTimer timer(nullptr);
    int calls = 0;
    timer.SetInterval(15);
    timer.SetOnTimer([&](skfw::TObject*) {
        // Only the first tick raises; reaching a second call shows that the period survived the
        // exception.
        if (++calls == 1)
            throw std::runtime_error("tick failed");
    });
    ASSERT_TRUE(sktest::PumpUntil([&] { return calls >= 2; }));
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"tick failed"});
    EXPECT_EQ(errors.Senders(), std::vector<skfw::TObject*>{&timer});
    EXPECT_TRUE(timer.Enabled());
}

TEST(SkTimer, NoTickAfterDestructionEvenWhenOneWasDue) {
    auto ticks = std::make_shared<int>(0);
    auto timer = std::make_unique<TSkTimer>(nullptr);
    timer->SetInterval(10);
    // The handler shares ownership of the counter, so the counter does not depend on the timer's
    // lifetime.
    timer->SetOnTimer([ticks](skfw::TObject*) { ++*ticks; });
    ASSERT_TRUE(sktest::PumpUntil([&] { return *ticks >= 1; }));
    std::this_thread::sleep_for(40ms);  // the next tick has fallen due, not yet retrieved
    const int seen = *ticks;
    // Saved now, since the timer can no longer be asked for its handle after the reset.
    const skos::HWND wnd = timer->WindowHandle();
    timer.reset();
    EXPECT_FALSE(skos::IsWindow(wnd));
    EXPECT_EQ(NextDue(), skos::INFINITE);
    sktest::PumpFor(60ms);
    EXPECT_EQ(*ticks, seen);
}

TEST(SkTimer, AHandlerMayDestroyItsOwnTimer) {
    auto timer = std::make_unique<TSkTimer>(nullptr);
    int ticks = 0;
    timer->SetInterval(10);
    timer->SetOnTimer([&](skfw::TObject*) {
        // Counted before the reset: destroying the timer may destroy this handler and its captures
        // too, so nothing captured is touched afterwards.
        ++ticks;
        timer.reset();
    });
    ASSERT_TRUE(sktest::PumpUntil([&] { return timer == nullptr; }));
    sktest::PumpFor(40ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(NextDue(), skos::INFINITE);
}

// Holds every timer the platform has left, on a window of its own, until destroyed.
class TimerExhaustion {
  public:
    TimerExhaustion() : wnd_(skfw::AllocateHWnd(nullptr)) {
        // The bound is one above the limit, so the loop ends at the first refusal, with no timer
        // left to take. The longest period keeps these timers from falling due during the test.
        for (skos::UINT_PTR id = 1; id <= skos::kMaxTimers + 1; ++id) {
            if (skos::SetTimer(wnd_, id, skos::USER_TIMER_MAXIMUM, nullptr) == 0)
                break;
        }
    }
    // Destroying the window also frees its timers, which the re-arm at the end of the exhaustion
    // test relies on.
    ~TimerExhaustion() { skfw::DeallocateHWnd(wnd_); }
    TimerExhaustion(const TimerExhaustion&) = delete;
    TimerExhaustion& operator=(const TimerExhaustion&) = delete;

  private:
    skos::HWND wnd_;
};

TEST(SkTimer, ExhaustedTimersRaiseOutOfResourcesAndKeepTheNewValue) {
    TSkTimer timer(nullptr);
    TickLog ticks;
    // No handler is set yet, so this arms nothing and cannot fail.
    timer.SetInterval(20);
    {
        TimerExhaustion allTaken;
        EXPECT_EQ(
            sktest::ErrorOf<skfw::EOutOfResources>([&] { timer.SetOnTimer(ticks.Handler()); }),
            "No timer resources available.");
        EXPECT_TRUE(timer.OnTimer()) << "the handler stays assigned";
        EXPECT_EQ(sktest::ErrorOf<skfw::EOutOfResources>([&] { timer.SetInterval(30); }),
                  "No timer resources available.");
        EXPECT_EQ(timer.Interval(), 30u);
        // NextDue would report the timers held by allTaken, so the timer's own window is asked
        // instead.
        EXPECT_FALSE(skos::KillTimer(timer.WindowHandle(), 1)) << "no platform timer runs";
    }
    // With timers free again, the next re-arm succeeds.
    timer.SetInterval(15);
    ASSERT_TRUE(sktest::PumpUntil([&] { return ticks.Count() >= 1; }));
}

// --- the main-thread relay ----------------------------------------------------------------------

TEST(SkMainThreadRelay, WorkPassedOnTheMainThreadRunsAtOnce) {
    TSkMainThreadRelay relay;
    bool ran = false;
    relay.Run([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(SkMainThreadRelay, WorkFromAnotherThreadRunsOnTheMainThreadInOrder) {
    TSkMainThreadRelay relay;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            // The number is captured by value, so each piece keeps its own; the vectors are shared
            // and touched only on the main thread.
            relay.Run([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "nothing runs until the main thread processes its work";
    ASSERT_TRUE(sktest::PumpUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], std::this_thread::get_id());
    }
}

TEST(SkMainThreadRelay, WorkPassedOnTheMainThreadRunsAfterWorkStillQueued) {
    TSkMainThreadRelay relay;
    std::vector<std::string> order;
    std::thread worker([&] { relay.Run([&] { order.push_back("queued"); }); });
    worker.join();
    // No pumping happens in between: this call itself works off the queue before running its own
    // piece, giving "queued" and then "main".
    relay.Run([&] { order.push_back("main"); });
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "main"}));
    // Gives a piece already run by the call above the chance to run again, which would add a third
    // entry.
    sktest::PumpFor(20ms);
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "main"})) << "each piece runs once";
}

TEST(SkMainThreadRelay, AQueuedPieceThatRaisesIsReportedAndTheNextStillRuns) {
    sktest::ExceptionCapture errors;
    TSkMainThreadRelay relay;
    std::vector<int> ran;
    std::thread worker([&] {
        // Raised later, on the main thread, so the worker goes on to queue the second piece.
        relay.Run([] { throw std::runtime_error("piece failed"); });
        relay.Run([&] { ran.push_back(2); });
    });
    worker.join();
    ASSERT_TRUE(sktest::PumpUntil([&] { return !ran.empty(); }));
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"piece failed"});
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST(SkMainThreadRelay, APieceThatDestroysTheRelayDropsWhatFollows) {
    auto relay = std::make_unique<TSkMainThreadRelay>();
    std::vector<std::string> ran;
    std::thread worker([&] {
        relay->Run([&] {
            ran.push_back("destroys");
            relay.reset();
        });
    });
    worker.join();
    // The call below runs the queued piece first, which deletes the relay while its own Run is
    // still executing. Run must notice this, drop "after" and return without using the relay
    // again.
    TSkMainThreadRelay* const raw = relay.get();
    raw->Run([&] { ran.push_back("after"); });
    EXPECT_EQ(ran, std::vector<std::string>{"destroys"});
    EXPECT_EQ(relay, nullptr);
}

TEST(SkMainThreadRelay, WorkStillQueuedWhenTheRelayGoesNeverRuns) {
    auto doomed = std::make_unique<TSkMainThreadRelay>();
    TSkMainThreadRelay survivor;
    std::atomic<int> doomedRan{0};
    bool survivorRan = false;
    std::thread worker([&] {
        doomed->Run([&] { ++doomedRan; });
        // Queued between the two doomed pieces, it shows that the main thread still handles work
        // around them. The extra pumping below gives the last doomed piece time to appear if it
        // had not been dropped.
        survivor.Run([&] { survivorRan = true; });
        doomed->Run([&] { ++doomedRan; });
    });
    worker.join();
    doomed.reset();
    ASSERT_TRUE(sktest::PumpUntil([&] { return survivorRan; }));
    sktest::PumpFor(20ms);
    EXPECT_EQ(doomedRan.load(), 0);
}

}  // namespace
}  // namespace skcomm
