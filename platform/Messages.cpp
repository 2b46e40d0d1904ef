// Windows, message queues and timers.
//
// All state lives under the mutex of the waitable objects (KernelObject.h), so that one wait
// can cover a thread's queue and kernel handles together: a queue is a waitable object that
// wakes its thread when a message is posted to it. Timers are not threads: a timer is a due
// time in its queue, turned into a WM_TIMER when the owning thread looks at its queue, and the
// waiting thread sleeps no longer than until the earliest due time.
#include "platform/Messages.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/Errors.h"
#include "platform/KernelObject.h"
#include "platform/Sync.h"

namespace skos {

namespace {

using Clock = std::chrono::steady_clock;
using detail::SpinningMutex;
using detail::Waitable;

// A timer is identified by its window and id together. TakeLocked moves due on when it removes a
// tick, and proc travels to DispatchMessageW in the lParam of the WM_TIMER.
struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    Clock::time_point due;
    TIMERPROC proc;
};

// One thread's message queue. Everything below is guarded by Waitable::StateMutex().
class MessageQueue final : public Waitable {
  public:
    explicit MessageQueue(DWORD id) : threadId(id), lastLook(Clock::now()) {}

    // A queue has no handle, so no ordinary wait meets it.
    bool IsSignaledLocked() const override { return false; }

    // Being const, it can be read without the state mutex, as OwnWindow and
    // GetWindowThreadProcessId do.
    const DWORD threadId;
    // Windows and posting threads hold shared pointers, so the queue object can outlive its
    // thread. PostToQueue checks this flag under the lock before it adds a message.
    bool alive = true;
    std::deque<MSG> posted;
    std::vector<Timer> timers;
    // Quitting is a flag and not a queued message, so matching posted messages come out first, and
    // a second PostQuitMessage before retrieval just replaces the exit code.
    bool quit = false;
    int quitCode = 0;
    // Input that arrived since the thread last looked at its queue: a posted message, or a
    // timer that fell due after lastLook.
    bool newPosted = false;
    Clock::time_point lastLook;
    std::function<void()> hook;

    void MarkLookedLocked(Clock::time_point now) {
        newPosted = false;
        lastLook = now;
    }
    // With lastLook at 100 ms and now at 130 ms, a timer due at 120 is new input, while one due at
    // 90 was already there at the last look and doesn't count again.
    bool NewTimerInputLocked(Clock::time_point now) const {
        return std::any_of(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.due > lastLook && t.due <= now; });
    }
};

struct Window {
    HWND hwnd;
    std::shared_ptr<MessageQueue> queue;
    WindowProc proc;
    bool destroying = false;
};

// Shared by all threads and used under the state mutex. The queues are held weakly so that the
// table doesn't keep a finished thread's queue alive. timerCount is the sum over all queues, so
// code that adds or removes timers has to adjust it in the same locked section.
struct Registry {
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::unordered_map<DWORD, std::weak_ptr<MessageQueue>> queues;
    std::uintptr_t nextWindow = 0x10000;
    DWORD timerCount = 0;
};

Registry& Reg() {
    static Registry registry;
    return registry;
}

SpinningMutex& StateMutex() {
    return Waitable::StateMutex();
}

std::uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

// Counting starts at 1 because 0 in tThreadId means that the thread has no id yet.
std::atomic<DWORD> gNextThreadId{1};
thread_local DWORD tThreadId = 0;

// The calling thread's queue; at the thread's end its windows and timers go with it.
struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;

    ~QueueHolder() {
        if (!queue)
            return;
        // Destroying a window procedure or hook can run destructors of whatever it captured, and
        // those may call back into functions that take the state mutex. Both locals are declared
        // before the locked block, so they go after it. The windows get no WM_DESTROY on this
        // path.
        std::vector<std::shared_ptr<Window>> gone;  // released outside the lock
        std::function<void()> hook;
        {
            std::lock_guard<SpinningMutex> lock(StateMutex());
            Registry& r = Reg();
            // Cleared in the same locked section that empties the queue, so a poster either got
            // its message in before the clearing or sees that the thread is gone.
            queue->alive = false;
            for (auto it = r.windows.begin(); it != r.windows.end();) {
                if (it->second->queue == queue) {
                    gone.push_back(std::move(it->second));
                    it = r.windows.erase(it);
                } else {
                    ++it;
                }
            }
            r.timerCount -= static_cast<DWORD>(queue->timers.size());
            queue->timers.clear();
            queue->posted.clear();
            r.queues.erase(queue->threadId);
            hook.swap(queue->hook);
        }
    }
};
thread_local QueueHolder tQueue;

// The queue is created on a thread's first use of it. That first call takes the state mutex, so
// callers fetch the queue before they lock.
std::shared_ptr<MessageQueue> OwnQueue() {
    if (!tQueue.queue) {
        auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
        std::lock_guard<SpinningMutex> lock(StateMutex());
        Reg().queues[queue->threadId] = queue;
        tQueue.queue = queue;
    }
    return tQueue.queue;
}

// Requires the state mutex held. The shared pointer keeps the window object alive for the caller
// even if the window leaves the table afterwards.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
    auto& windows = Reg().windows;
    auto it = windows.find(Key(hwnd));
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> Find(HWND hwnd) {
    std::lock_guard<SpinningMutex> lock(StateMutex());
    return FindLocked(hwnd);
}

// A null filter accepts everything, including thread messages, which have no window;
// HWND_THREAD_MESSAGES accepts just those.
bool WindowMatches(HWND messageWindow, HWND filter) {
    if (filter == HWND_THREAD_MESSAGES)
        return messageWindow == nullptr;
    return filter == nullptr || messageWindow == filter;
}

bool NumberMatches(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

// Translates a steady-clock time into the tick count by its age: a timer due 30 ms ago at tick
// 5000 gets 4970. A time in the future counts as now, and the unsigned subtraction stays right
// when the tick count wraps.
DWORD TickAt(Clock::time_point when, Clock::time_point now) {
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(now - when).count();
    return GetTickCount() - static_cast<DWORD>(std::max<std::int64_t>(ago, 0));
}

// Takes (or, without `remove`, copies) the first matching message: posted messages, then
// WM_QUIT, then the WM_TIMER of the timer that fell due first.
bool TakeLocked(MessageQueue& q, MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                Clock::time_point now) {
    // Messages that don't match are skipped and keep their place, so a filtered call can take a
    // later message ahead of an earlier one.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (WindowMatches(it->hwnd, filter) && NumberMatches(it->message, filterMin, filterMax)) {
            *msg = *it;
            if (remove)
                q.posted.erase(it);
            return true;
        }
    }
    if (q.quit) {
        // Retrieved whatever the filters say, as on Windows.
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(q.quitCode);
        msg->time = GetTickCount();
        if (remove)
            q.quit = false;
        return true;
    }
    if (!NumberMatches(WM_TIMER, filterMin, filterMax))
        return false;
    Timer* first = nullptr;
    for (Timer& t : q.timers) {
        // The strict comparison lets the timer that comes first in the list win when two are due
        // at the same time.
        if (t.due <= now && WindowMatches(t.hwnd, filter) && (!first || t.due < first->due))
            first = &t;
    }
    if (!first)
        return false;
    *msg = MSG{};
    msg->hwnd = first->hwnd;
    msg->message = WM_TIMER;
    msg->wParam = first->id;
    msg->lParam = reinterpret_cast<LPARAM>(first->proc);
    msg->time = TickAt(first->due, now);
    if (remove) {
        // One tick however late the thread is: the next one is a full period away.
        const auto period = std::chrono::milliseconds(first->interval);
        // With a period of 10, a tick due at 100 and taken at 104 is followed by one at 110, so
        // small delays don't add up. Taken at 125, 110 has passed too, so the next is 135 and the
        // ticks missed in between are gone.
        first->due += period;
        if (first->due <= now)
            first->due = now + period;
    }
    return true;
}

// The earliest due time, after `after`, of the timers that match the filter.
std::optional<Clock::time_point> NextDueLocked(const MessageQueue& q, HWND filter,
                                               Clock::time_point after) {
    std::optional<Clock::time_point> next;
    for (const Timer& t : q.timers) {
        if (t.due > after && WindowMatches(t.hwnd, filter) && (!next || t.due < *next))
            next = t.due;
    }
    return next;
}

// Queues a message and wakes the queue's thread; calls the queue's hook outside the lock.
BOOL PostToQueue(const std::shared_ptr<MessageQueue>& q, const MSG& msg, DWORD goneError) {
    // The hook is copied under the lock, since its thread may replace it at any moment, and called
    // after the lock is released, so that it may use the queue functions itself. It runs on the
    // posting thread, not on the queue's thread.
    std::function<void()> hook;
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        // The caller found the queue under an earlier lock, and the thread may have ended since.
        // goneError lets each caller report this in its own terms, as a bad window or a bad thread
        // id.
        if (!q->alive) {
            SetLastError(goneError);
            return FALSE;
        }
        if (q->posted.size() >= kMaxQueuedMessages) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        q->posted.push_back(msg);
        q->newPosted = true;
        q->NotifyLocked();
        hook = q->hook;
    }
    // NotifyLocked has just marked the sleeping waiters; without this call after the unlock they
    // would sleep on.
    detail::FlushWakes();
    if (hook)
        hook();
    return TRUE;
}

// For changes a thread makes to its own queue, as in PostQuitMessage, SetTimer and KillTimer. The
// thread is running and not asleep in a wait on this queue, so there is no waiter to notify, but
// an outer event loop may have to look again.
void CallHook(const std::shared_ptr<MessageQueue>& q) {
    std::function<void()> hook;
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        hook = q->hook;
    }
    if (hook)
        hook();
}

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg;
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

// The window, if it exists and belongs to the calling thread; else null with the last error
// set.
std::shared_ptr<Window> OwnWindow(HWND hwnd) {
    auto w = hwnd ? Find(hwnd) : nullptr;
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // DestroyWindow goes through this check as well, so once it passes, no other thread can
    // destroy the window while the caller works with it.
    if (w->queue->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

}  // namespace

DWORD GetCurrentThreadId() {
    if (tThreadId == 0)
        tThreadId = gNextThreadId.fetch_add(1);
    return tThreadId;
}

HWND CreateMessageWindow(WindowProc proc) {
    auto queue = OwnQueue();
    auto w = std::make_shared<Window>();
    w->queue = queue;
    w->proc = std::move(proc);
    std::lock_guard<SpinningMutex> lock(StateMutex());
    Registry& r = Reg();
    w->hwnd = reinterpret_cast<HWND>(r.nextWindow);
    r.nextWindow += 2;
    r.windows.emplace(Key(w->hwnd), w);
    SetLastError(ERROR_SUCCESS);
    return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = OwnWindow(hwnd);
    if (!w)
        return FALSE;
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        // A WM_DESTROY handler that calls DestroyWindow again ends here, so the message is sent
        // once. The window stays in the table while the handler runs, and IsWindow still reports
        // it.
        if (w->destroying)
            return TRUE;
        w->destroying = true;
    }
    // Called without the lock, because the handler may call functions here that take it.
    if (w->proc)
        w->proc(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard<SpinningMutex> lock(StateMutex());
    Registry& r = Reg();
    r.windows.erase(Key(hwnd));
    MessageQueue& q = *w->queue;
    const auto before = q.timers.size();
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    r.timerCount -= static_cast<DWORD>(before - q.timers.size());
    // Messages left behind would reach DispatchMessageW with a handle that no longer names a
    // window. w was declared before the lock, so if it holds the last reference, the procedure is
    // released after the unlock.
    std::erase_if(q.posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return hwnd && Find(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    auto w = hwnd ? Find(hwnd) : nullptr;
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = static_cast<DWORD>(::getpid());
    return w->queue->threadId;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == nullptr)
        return PostToQueue(OwnQueue(), MakeMessage(nullptr, message, wParam, lParam),
                           ERROR_INVALID_THREAD_ID);
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return PostToQueue(w->queue, MakeMessage(hwnd, message, wParam, lParam),
                       ERROR_INVALID_WINDOW_HANDLE);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<MessageQueue> q;
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        auto& queues = Reg().queues;
        auto it = queues.find(threadId);
        // A thread that has not used its queue yet has no entry, so posting to it fails. If the
        // thread ends after this block, PostToQueue finds the queue not alive and gives the same
        // error.
        if (it != queues.end())
            q = it->second.lock();
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return PostToQueue(q, MakeMessage(nullptr, message, wParam, lParam), ERROR_INVALID_THREAD_ID);
}

void PostQuitMessage(int exitCode) {
    auto q = OwnQueue();
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        q->quit = true;
        q->quitCode = exitCode;
        q->newPosted = true;
    }
    CallHook(q);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto w = hwnd ? Find(hwnd) : nullptr;
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The procedure is called directly, which has to happen on the window's own thread; a call
    // from another thread is refused and not queued.
    if (w->queue->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return w->proc ? w->proc(hwnd, message, wParam, lParam)
                   : DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = OwnQueue();
    const auto now = Clock::now();
    std::lock_guard<SpinningMutex> lock(StateMutex());
    const bool found =
        TakeLocked(*q, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0, now);
    // Marked even when nothing matched: messages left in the queue no longer count as new input
    // for MsgWaitForMultipleObjects. Using the same now as the search keeps a timer that falls due
    // after it counting as new.
    q->MarkLookedLocked(now);
    return found ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    // An error returns -1, which is also true in a condition, so a message loop has to test for a
    // result above 0.
    if (!msg || (hwnd && hwnd != HWND_THREAD_MESSAGES && !IsWindow(hwnd))) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = OwnQueue();
    detail::Waiter& waiter = detail::Waiter::ForThisThread();
    std::unique_lock<SpinningMutex> lock(StateMutex());
    // The lock is held from here through the search until Sleep releases it, so a post can't slip
    // in unseen between finding nothing and going to sleep.
    q->AddWaiterLocked(&waiter);
    for (;;) {
        const auto now = Clock::now();
        const bool found = TakeLocked(*q, msg, hwnd, filterMin, filterMax, true, now);
        q->MarkLookedLocked(now);
        if (found)
            break;
        const auto next = NumberMatches(WM_TIMER, filterMin, filterMax)
                              ? NextDueLocked(*q, hwnd, now)
                              : std::nullopt;
        // A wake-up proves nothing by itself: the loop searches again, and sleeps again if the
        // message is not one the filter accepts.
        waiter.Sleep(lock, next ? &*next : nullptr);
    }
    q->RemoveWaiterLocked(&waiter);
    return msg->message == WM_QUIT ? 0 : 1;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Called only for a timer of this thread that has this procedure: a posted WM_TIMER
        // with a made-up lParam must not become a call to an arbitrary address.
        const auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        auto q = OwnQueue();
        bool known = false;
        {
            std::lock_guard<SpinningMutex> lock(StateMutex());
            // A timer killed after its WM_TIMER was retrieved is no longer in the list, so its
            // procedure is not called. The call itself is made after the lock is released, since
            // the procedure may set or kill timers.
            known = std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
                return t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == proc;
            });
        }
        if (known)
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    auto w = OwnWindow(msg->hwnd);
    if (!w)
        return 0;
    return w->proc ? w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam)
                   : DefWindowProcW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
    auto w = OwnWindow(hwnd);
    if (!w)
        return 0;
    const UINT period = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    const auto due = Clock::now() + std::chrono::milliseconds(period);
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        MessageQueue& q = *w->queue;
        auto it = std::find_if(q.timers.begin(), q.timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        // Setting an existing timer again restarts its period from now and doesn't count against
        // the limit, which covers the timers of all threads together.
        if (it != q.timers.end()) {
            it->interval = period;
            it->due = due;
            it->proc = timerProc;
        } else {
            Registry& r = Reg();
            if (r.timerCount >= kMaxTimers) {
                SetLastError(ERROR_NO_SYSTEM_RESOURCES);
                return 0;
            }
            q.timers.push_back(Timer{hwnd, id, period, due, timerProc});
            ++r.timerCount;
        }
    }
    CallHook(w->queue);
    // Zero means failure, so a timer with id 0 reports 1. It is still stored under 0, and
    // KillTimer finds it by that id.
    return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto w = OwnWindow(hwnd);
    if (!w)
        return FALSE;
    {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        MessageQueue& q = *w->queue;
        auto it = std::find_if(q.timers.begin(), q.timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it == q.timers.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        q.timers.erase(it);
        --Reg().timerCount;
    }
    CallHook(w->queue);
    return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    // The result WAIT_OBJECT_0 + count stands for input, so one index has to stay free above the
    // handles.
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    if (!detail::LookupWaitables(count, handles, &objects))
        return WAIT_FAILED;
    auto q = OwnQueue();
    const bool infinite = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    const bool wantPosted = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    const bool wantTimers = (wakeMask & QS_TIMER) != 0;

    detail::Waiter& waiter = detail::Waiter::ForThisThread();
    std::unique_lock<SpinningMutex> lock(StateMutex());
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        const auto now = Clock::now();
        const bool input =
            (wantPosted && q->newPosted) || (wantTimers && q->NewTimerInputLocked(now));
        // Nothing is consumed until all objects are signalled and there is input in the same pass,
        // so an auto-reset event is not used up by a wait that goes on. Without handles, the other
        // branch handles this case.
        if (waitAll && count > 0) {
            const bool all = std::all_of(objects.begin(), objects.end(),
                                         [](const auto& o) { return o->IsSignaledLocked(); });
            if (all && input) {
                for (auto& o : objects)
                    o->ConsumeLocked();
                q->MarkLookedLocked(now);
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            // The lowest signalled index wins, and handles come before input. With two handles,
            // the second gives WAIT_OBJECT_0 + 1 and input gives WAIT_OBJECT_0 + 2.
            auto signalled = std::find_if(objects.begin(), objects.end(),
                                          [](const auto& o) { return o->IsSignaledLocked(); });
            if (signalled != objects.end()) {
                (*signalled)->ConsumeLocked();
                result = WAIT_OBJECT_0 + static_cast<DWORD>(signalled - objects.begin());
                break;
            }
            if (input) {
                // The same input will not end the next wait, so the caller should empty the queue
                // before waiting again, or older messages stay there unnoticed.
                q->MarkLookedLocked(now);
                result = WAIT_OBJECT_0 + count;
                break;
            }
        }
        // Tested after the objects and input, so something ready at the deadline still wins. A
        // timeout of 0 leaves here in the first pass, without registering or sleeping.
        if (!infinite && now >= deadline)
            break;
        // Registered once, and not before the first check has failed. The lock has been held since
        // that check, so no signal is missed in between.
        if (!registered) {
            for (auto& o : objects)
                o->AddWaiterLocked(&waiter);
            q->AddWaiterLocked(&waiter);
            registered = true;
        }
        std::optional<Clock::time_point> wake;
        if (!infinite)
            wake = deadline;
        if (wantTimers) {
            const auto due = NextDueLocked(*q, nullptr, q->lastLook);
            if (due && (!wake || *due < *wake))
                wake = due;
        }
        waiter.Sleep(lock, wake ? &*wake : nullptr);
    }
    if (registered) {
        for (auto& o : objects)
            o->RemoveWaiterLocked(&waiter);
        q->RemoveWaiterLocked(&waiter);
    }
    return result;
}

// The hook belongs to the calling thread's queue, but other threads that post to it run it too. An
// empty function removes it.
void SetMessageQueueHook(std::function<void()> hook) {
    auto q = OwnQueue();
    std::unique_lock<SpinningMutex> lock(StateMutex());
    q->hook.swap(hook);
    lock.unlock();
    // The previous hook is released here, outside the lock.
}

DWORD GetNextTimerTimeout() {
    auto q = OwnQueue();
    const auto now = Clock::now();
    std::lock_guard<SpinningMutex> lock(StateMutex());
    std::optional<Clock::time_point> next;
    for (const Timer& t : q->timers) {
        if (!next || t.due < *next)
            next = t.due;
    }
    if (!next)
        return INFINITE;
    if (*next <= now)
        return 0;
    // Rounded up, so that a loop woken at that time finds the timer due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    // Capped one below INFINITE so that a long wait is not taken for having no timer.
    return static_cast<DWORD>(std::min<std::int64_t>(wait, INFINITE - 1));
}

}  // namespace skos
