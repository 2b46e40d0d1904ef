// The application object: the main thread's message processing and the global exception
// handler.
#include "framework/Application.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/Exceptions.h"
#include "framework/Thread.h"
#include "platform/Backoff.h"
#include "platform/Messages.h"
#include "platform/Sync.h"

namespace skfw {

namespace {

// One wake event for the main thread, whichever application object sets it: a Synchronize call
// wakes the process's application, and a loop of any application object rechecks what it serves.
skos::HANDLE MainThreadWakeEvent() {
    static const skos::HANDLE event =
        skos::CreateEventW(nullptr, skos::FALSE, skos::FALSE, nullptr);
    return event;
}

// A wait that starts within kBusySpan of the last hand-off spins up to kBusySpin first.
constexpr std::chrono::microseconds kBusySpan{200};
constexpr std::chrono::microseconds kBusySpin{50};
// After n missed spins in a row the next 2^n - 1 waits do not spin (n at most this).
constexpr int kMostSkippedSpins = 5;

}  // namespace

TApplication::TApplication()
    : mainThread_(std::this_thread::get_id()),
      wakeEvent_(MainThreadWakeEvent()),
      wakeProbe_(wakeEvent_) {}

TApplication::~TApplication() {
    if (queueHookSet_ && IsMainThread())
        skos::SetMessageQueueHook(nullptr);
}

void TApplication::HandleException(TObject* sender) {
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    const auto route = [&](const std::exception& e) {
        if (!onException_) {
            ShowException(e);
            return;
        }
        try {
            onException_(sender, e);
        } catch (const std::exception& inner) {
            ShowException(inner);
        } catch (...) {
            ShowException(Exception("Unknown exception"));
        }
    };
    try {
        std::rethrow_exception(current);
    } catch (const EAbort&) {
        // Silent by design: used to leave an operation without telling the user.
    } catch (const std::exception& e) {
        route(e);
    } catch (...) {
        route(Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& e) {
    std::string line = e.what();
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

bool TApplication::ProcessMessages() {
    const bool ranPosted = RunPosted();
    const bool ranMessages = DispatchMessages();
    const bool ranSync = CheckSynchronize();
    if (foreignLoop_.process)
        foreignLoop_.process();
    return ranPosted || ranMessages || ranSync;
}

bool TApplication::DispatchMessages() {
    // Messages that come while the pass runs wait for the next pass (the first of them ends
    // this one), so that a handler that keeps posting cannot hold the loop.
    const skos::DWORD start = skos::GetTickCount();
    bool any = false;
    skos::MSG msg;
    while (skos::PeekMessageW(&msg, nullptr, 0, 0, skos::PM_REMOVE)) {
        if (msg.message == skos::WM_QUIT) {
            terminated_.store(true);
            return true;
        }
        any = true;
        try {
            skos::DispatchMessageW(&msg);
        } catch (...) {
            HandleException(nullptr);
        }
        if (static_cast<skos::LONG>(msg.time - start) > 0)
            break;
    }
    return any;
}

bool TApplication::RunPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty())
            return false;
        batch.swap(posted_);
    }
    for (auto& work : batch) {
        try {
            work();
        } catch (...) {
            HandleException(nullptr);
        }
    }
    return !batch.empty();
}

void TApplication::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(work));
    }
    Wake();
}

bool TApplication::HasPendingWork() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!posted_.empty())
            return true;
    }
    skos::MSG msg;
    return SynchronizePending() || skos::PeekMessageW(&msg, nullptr, 0, 0, skos::PM_NOREMOVE);
}

bool TApplication::WaitForWork(unsigned timeoutMs) {
    if (HasPendingWork())
        return true;
    if (Terminated())
        return false;
    // Right after a hand-off the next one often follows within microseconds (data flowing in
    // both directions): a short spin catches it without a sleep and a wake-up. An idle loop does
    // not spin, since no hand-off ran recently. Spins that miss (hand-offs paced slower than the
    // spin, as bytes on a slow line) are skipped for a while, longer after each miss, so that
    // such a stream does not cost a spin per hand-off.
    // The spin watches the wake event, which every Synchronize call and Post sets, without a
    // lock; the full look, with its locks, is made only now and then.
    if (timeoutMs != 0 && SynchronizeRanWithin(kBusySpan)) {
        if (spinsToSkip_ > 0) {
            --spinsToSkip_;
        } else {
            unsigned looks = 0;
            if (skos::SpinUntil(
                    [&] {
                        return wakeProbe_.Signaled() || (++looks % 16 == 0 && HasPendingWork());
                    },
                    kBusySpin)) {
                missedSpins_ = 0;
                // The work is served now: the wake event (auto-reset) is taken, so that it does
                // not end the next spin at once.
                skos::ResetEvent(wakeEvent_);
                return true;
            }
            missedSpins_ = std::min(missedSpins_ + 1, kMostSkippedSpins);
            spinsToSkip_ = (1 << missedSpins_) - 1;
        }
    }
    // Input that comes after the look above wakes the wait: the wake event stays set, and the
    // queue counts what was posted or fell due since it was last looked at.
    asleep_.store(true, std::memory_order_relaxed);
    const bool woken = foreignLoop_.wait ? foreignLoop_.wait(timeoutMs)
                                         : skos::MsgWaitForMultipleObjects(
                                               1, &wakeEvent_, skos::FALSE, timeoutMs,
                                               skos::QS_ALLINPUT) != skos::WAIT_TIMEOUT;
    asleep_.store(false, std::memory_order_relaxed);
    return woken || HasPendingWork();
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs,
                                        unsigned recheckMs) {
    const skos::DWORD start = skos::GetTickCount();
    for (;;) {
        ProcessMessages();
        if (done && done())
            return true;
        if (Terminated())
            return false;
        skos::DWORD left = skos::INFINITE;
        if (timeoutMs != skos::INFINITE) {
            const skos::DWORD elapsed = skos::GetTickCount() - start;
            if (elapsed >= timeoutMs)
                return false;
            left = timeoutMs - elapsed;
        }
        // A condition set on another thread without a Wake is seen at the next look.
        if (done && recheckMs != skos::INFINITE)
            left = std::min<skos::DWORD>(left, recheckMs);
        WaitForWork(left);
    }
}

void TApplication::Run() {
    while (!Terminated()) {
        ProcessMessages();
        if (!Terminated())
            WaitForWork(skos::INFINITE);
    }
}

void TApplication::Terminate() {
    terminated_.store(true);
    Wake();
}

void TApplication::SetOnWake(std::function<void()> hook) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onWake_ = hook;
        hasWakeHook_.store(static_cast<bool>(hook), std::memory_order_release);
    }
    if (IsMainThread()) {
        queueHookSet_ = static_cast<bool>(hook);
        skos::SetMessageQueueHook(std::move(hook));
    }
}

skos::DWORD TApplication::NextTimerTimeout() const {
    return skos::GetNextTimerTimeout();
}

void TApplication::Wake() {
    if (!hasWakeHook_.load(std::memory_order_acquire)) {
        skos::SetEvent(wakeEvent_);
        return;
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = onWake_;
    }
    skos::SetEvent(wakeEvent_);
    if (hook)
        hook();
}

TApplication& Application() {
    static TApplication application;
    return application;
}

namespace {
// Created while the library loads, so that the main thread is the one that started the program
// even when a worker thread is the first to use the application object.
[[maybe_unused]] const TApplication& gApplicationAtLoad = Application();
}  // namespace

}  // namespace skfw
