// The application object: the main thread's message loop and the global exception handler.
#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/Object.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

namespace skfw {

class TApplication {
  public:
    // Called with the sender and the exception being handled.
    using TExceptionEvent = std::function<void(TObject* sender, const std::exception& e)>;

    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Handles the exception currently being caught (call it inside a catch block; outside one it
    // does nothing): EAbort is ignored; otherwise the OnException handler runs if one is
    // assigned, else ShowException. An exception that is not derived from std::exception is
    // handled as an Exception with the message "Unknown exception". An exception thrown by the
    // handler itself is shown with ShowException and goes no further. Meant for the main thread
    // (the handler is not guarded against a concurrent SetOnException).
    void HandleException(TObject* sender);
    // Prints the exception's message to standard error, one line.
    void ShowException(const std::exception& e);

    const TExceptionEvent& OnException() const { return onException_; }
    void SetOnException(TExceptionEvent handler) { onException_ = std::move(handler); }

    // One pass over what waits for the main thread: the work posted before the call, the
    // messages of the main thread's windows (due timers included) and the Synchronize calls of
    // other threads. An exception escaping a piece of work or a window procedure goes to
    // HandleException. A WM_QUIT ends the pass and sets Terminated. Returns whether anything
    // ran. Must be called on the main thread.
    bool ProcessMessages();
    // Runs every piece of work posted to the main thread before the call, in posting order;
    // work posted while it runs waits for the next call. An exception escaping a piece of work
    // goes to HandleException. Returns whether any work ran. Must be called on the main thread.
    bool RunPosted();
    // Queues work for the main thread (any thread may call it).
    void Post(std::function<void()> work);

    // Whether anything waits for the main thread now: posted work, a Synchronize call, a message
    // or a due timer. Main thread only.
    bool HasPendingWork();
    // Sleeps until something waits for the main thread (as HasPendingWork), a Wake comes,
    // Terminated is set or `timeoutMs` milliseconds have passed (INFINITE: no limit). Returns
    // false when the time ran out with nothing waiting. Main thread only.
    bool WaitForWork(unsigned timeoutMs);
    // Whether the main thread sleeps in WaitForWork now (a hint, from any thread: a thread that
    // hands work to a sleeping main thread waits for its wake-up as well and need not spin).
    bool MainThreadAsleep() const { return asleep_.load(std::memory_order_relaxed); }
    // The loop of a console program: processes and sleeps in turn until `done` returns true
    // (checked after each pass; may be empty) or `timeoutMs` milliseconds have passed, or
    // Terminated is set. Returns whether `done` held. While it sleeps, `done` is looked at again
    // at least every `recheckMs` (INFINITE: only when something wakes the loop), so a condition
    // that another thread makes true is seen within that time even when nothing wakes the loop;
    // a thread that calls Wake after making it true has it seen at once. A caller whose every
    // condition is made true with a wake-up (by the library's handlers, or with Wake) passes
    // INFINITE and spares the idle loop a wake-up every kConditionRecheckMs. Main thread only.
    bool ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs,
                              unsigned recheckMs = kConditionRecheckMs);
    // The longest sleep of ProcessMessagesUntil between two looks at its condition, unless the
    // caller gives another.
    static constexpr unsigned kConditionRecheckMs = 10;
    // Processes what comes for `timeoutMs` milliseconds.
    void ProcessMessagesFor(unsigned timeoutMs) { ProcessMessagesUntil(nullptr, timeoutMs); }
    // Processes until Terminate is called (or a WM_QUIT is retrieved).
    void Run();
    // Asks Run to return; any thread may call it.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }

    // Driving the loop from another event loop. The hook is called, on whatever thread causes
    // it, whenever something comes for the main thread: posted work, a Synchronize call, a
    // message posted to a main-thread window, a main-thread timer set or killed. It must not
    // process anything itself; it arranges for ProcessMessages to be called on the main thread
    // soon, after which the driver arms a single-shot timer of NextTimerTimeout milliseconds
    // (none for INFINITE) that calls ProcessMessages again. Set it on the main thread; an empty
    // hook removes it.
    void SetOnWake(std::function<void()> hook);
    // Another event loop that runs together with this one in the process (the Qt integration,
    // which also installs the wake hook above). `process` handles, without blocking, what waits
    // for that loop; every ProcessMessages pass ends with it, so a program that pumps this loop
    // also runs the other one's events. `wait` sleeps in the other loop until it has something,
    // this loop's wake hook fires or `timeoutMs` milliseconds (INFINITE: no limit) have passed,
    // and returns false when the time ran out; WaitForWork calls it where it would sleep itself.
    // Set on the main thread; empty functions remove it.
    struct TForeignLoop {
        std::function<void()> process;
        std::function<bool(unsigned timeoutMs)> wait;
    };
    void SetForeignLoop(TForeignLoop loop) { foreignLoop_ = std::move(loop); }

    // Milliseconds until the main thread's next timer falls due (0: due now), or INFINITE.
    // Main thread only.
    skos::DWORD NextTimerTimeout() const;

    // Tells the main thread that something is waiting for it (posted work, a Synchronize call)
    // or that a condition its loop waits for may have changed: sets WakeEvent and calls the wake
    // hook, so that a sleeping WaitForWork returns and ProcessMessagesUntil looks at its
    // condition at once. Any thread may call it; the library calls it after it ran handlers on
    // its own threads that may have set such a condition (a lost device's report, the room a
    // transfer's delivery waits for).
    void Wake();
    // An auto-reset event set by Wake (one for the process: every application object sets the
    // same); a main thread that sleeps waits on it.
    skos::HANDLE WakeEvent() const { return wakeEvent_; }

    // The main thread is the thread that created the application object, unless set.
    std::thread::id MainThreadId() const { return mainThread_.load(); }
    void SetMainThreadId(std::thread::id id) { mainThread_.store(id); }
    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

  private:
    TExceptionEvent onException_;
    // Runs the main thread's queued window messages; false when there were none.
    bool DispatchMessages();

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> onWake_;
    TForeignLoop foreignLoop_;  // main thread only
    // Whether onWake_ is set, for Wake's look without the lock (no hook is the usual case).
    std::atomic<bool> hasWakeHook_{false};
    bool queueHookSet_ = false;  // the wake hook is also the main thread queue's hook
    std::atomic<bool> terminated_{false};
    std::atomic<std::thread::id> mainThread_;
    skos::HANDLE wakeEvent_;
    skos::EventProbe wakeProbe_;
    // The main thread's spin before it sleeps (WaitForWork): misses in a row, and waits left
    // that do not spin.
    std::atomic<bool> asleep_{false};
    int missedSpins_ = 0;
    int spinsToSkip_ = 0;
};

// The process's application object (created on first use).
TApplication& Application();

}  // namespace skfw
