// The framework's thread class and the hand-off of calls to the main thread.
#include "framework/Thread.h"

#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "framework/Application.h"
#include "platform/Backoff.h"
#include "platform/Sync.h"

namespace skfw {

namespace {

// One Synchronize call waiting for the main thread. It lives on the calling thread's stack; the
// caller stays blocked until `done` is set, so the main thread may use it until then.
struct SyncRequest {
    const std::function<void()>* method;
    TThread* source;
    std::exception_ptr error;
    // Set under the queue's mutex; atomic so that the caller may look at it while spinning.
    std::atomic<bool> done{false};
    std::condition_variable finished;
};

struct SyncQueue {
    std::mutex mutex;
    std::deque<SyncRequest*> pending;
};

SyncQueue& Queue() {
    static SyncQueue queue;
    return queue;
}

std::atomic<TThread*> gSyncSource{nullptr};

// How long a Synchronize caller spins before it sleeps until its call has run.
constexpr std::chrono::microseconds kSyncSpin{50};

// When the main thread last ran a Synchronize call (steady clock, in nanoseconds).
std::atomic<std::int64_t> gLastSyncRun{0};

std::int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nice offsets for the seven levels, relative to the nice value the thread started with.
int NiceOffset(TThreadPriority p) {
    switch (p) {
        case TThreadPriority::tpIdle:
            return 19;
        case TThreadPriority::tpLowest:
            return 10;
        case TThreadPriority::tpLower:
            return 5;
        case TThreadPriority::tpNormal:
            return 0;
        case TThreadPriority::tpHigher:
            return -5;
        case TThreadPriority::tpHighest:
            return -10;
        case TThreadPriority::tpTimeCritical:
            return -20;
    }
    return 0;
}

}  // namespace

struct TThread::State {
    TThread* owner = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;    // Start was called (the thread may run Execute)
    bool abandoned = false;  // destroyed before it was started: end without running Execute
    bool finished = false;
    bool freeOnTerminate = false;
    std::atomic<bool> terminated{false};
    TThreadPriority priority = TThreadPriority::tpNormal;
    pid_t tid = 0;  // the kernel's id of the thread, once it runs
    int baseNice = 0;
    TNotifyEvent onTerminate;
    int returnValue = 0;
    std::exception_ptr fatal;
    skos::HANDLE finishedEvent = skos::CreateEventW(nullptr, skos::TRUE, skos::FALSE, nullptr);
    std::thread thread;
    std::thread::id id;

    ~State() {
        if (finishedEvent != 0)
            skos::CloseHandle(finishedEvent);
    }

    // Gives the stored priority to the running thread through its own nice value (Linux keeps
    // one per thread; elsewhere the priority is only stored). An unprivileged process may lower
    // a thread's priority but not raise it, not even back to where it was; a refusal leaves the
    // thread as it is and the stored value unchanged.
    void ApplyPriorityLocked() const {
        if (tid == 0)
            return;
        const int nice = std::clamp(baseNice + NiceOffset(priority), -20, 19);
        const int saved = errno;
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
        errno = saved;
    }

    static void Main(const std::shared_ptr<State>& st);
};

void TThread::State::Main(const std::shared_ptr<State>& st) {
    {
        std::unique_lock<std::mutex> lock(st->mutex);
        st->changed.wait(lock, [&] { return st->started || st->abandoned; });
        if (!st->started) {
            st->finished = true;
            lock.unlock();
            skos::SetEvent(st->finishedEvent);
            return;
        }
#ifdef __linux__
        st->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(st->tid));
        st->baseNice = errno == 0 ? nice : 0;
        st->ApplyPriorityLocked();
#endif
    }
    TThread* self = st->owner;
    std::exception_ptr fatal;
    try {
        self->Execute();
    } catch (...) {
        fatal = std::current_exception();
    }
    const auto report = [self](const std::exception_ptr& error) {
        Synchronize(self, [&] {
            try {
                std::rethrow_exception(error);
            } catch (...) {
                Application().HandleException(self);
            }
        });
    };
    if (fatal) {
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            st->fatal = fatal;
        }
        report(fatal);
    }
    try {
        self->DoTerminate();
    } catch (...) {
        report(std::current_exception());
    }
    bool freeSelf = false;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        st->finished = true;
        freeSelf = st->freeOnTerminate;
    }
    // Once the event is set a waiter may destroy the object: `self` is not touched after it
    // unless the object releases itself.
    skos::SetEvent(st->finishedEvent);
    if (freeSelf) {
        // No one waits for a thread that releases itself. Its event goes before the object, so
        // that whoever sees the object gone sees the thread done with the process's handles.
        skos::CloseHandle(std::exchange(st->finishedEvent, skos::HANDLE{0}));
        delete self;
    }
}

TThread::TThread(bool createSuspended) : state_(std::make_shared<State>()) {
    state_->owner = this;
    state_->thread = std::thread(&State::Main, state_);
    state_->id = state_->thread.get_id();
    if (!createSuspended)
        Start();
}

TThread::~TThread() {
    const std::shared_ptr<State> st = state_;
    if (std::this_thread::get_id() == st->id) {
        // Self-release after Execute: the thread function still holds the state and ends next.
        st->thread.detach();
        return;
    }
    StopAndWait();
    if (st->thread.joinable())
        st->thread.join();
}

void TThread::StopAndWait() {
    Terminate();
    if (std::this_thread::get_id() == state_->id)
        return;  // a thread releasing itself has already left Execute
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->started && !state_->finished) {
            state_->abandoned = true;
            state_->changed.notify_all();
        }
    }
    WaitFor();
}

void TThread::Start() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->started || state_->abandoned)
        return;
    state_->started = true;
    state_->changed.notify_all();
}

void TThread::Terminate() {
    state_->terminated.store(true);
}

bool TThread::Terminated() const {
    return state_->terminated.load();
}

int TThread::WaitFor() {
    const std::shared_ptr<State> st = state_;
    if (std::this_thread::get_id() == st->id)
        throw EThread("A thread cannot wait for itself");
    TApplication& app = Application();
    if (app.IsMainThread()) {
        // Serve the hand-offs of all threads until this one has ended: it may be blocked in a
        // Synchronize call right now.
        // A thread that has already ended is not waited for, and nothing is run then.
        const skos::HANDLE handles[2] = {st->finishedEvent, app.WakeEvent()};
        while (skos::WaitForSingleObject(st->finishedEvent, 0) != skos::WAIT_OBJECT_0) {
            CheckSynchronize();
            app.RunPosted();
            if (skos::WaitForMultipleObjects(2, handles, skos::FALSE, skos::INFINITE) ==
                skos::WAIT_OBJECT_0)
                break;
        }
    } else {
        skos::WaitForSingleObject(st->finishedEvent, skos::INFINITE);
    }
    std::lock_guard<std::mutex> lock(st->mutex);
    return st->returnValue;
}

bool TThread::FreeOnTerminate() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->freeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->freeOnTerminate = value;
}

TThreadPriority TThread::Priority() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->priority;
}

void TThread::SetPriority(TThreadPriority value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->priority = value;
    if (!state_->finished)
        state_->ApplyPriorityLocked();
}

const TThread::TNotifyEvent& TThread::OnTerminate() const {
    return state_->onTerminate;
}

void TThread::SetOnTerminate(TNotifyEvent handler) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->onTerminate = std::move(handler);
}

bool TThread::Suspended() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->started && !state_->finished;
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

std::thread::id TThread::ThreadID() const {
    return state_->id;
}

std::exception_ptr TThread::FatalException() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->fatal;
}

int TThread::ReturnValue() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->returnValue;
}

void TThread::SetReturnValue(int value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->returnValue = value;
}

void TThread::DoTerminate() {
    TNotifyEvent handler;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        handler = state_->onTerminate;
    }
    if (handler)
        Synchronize([&] { handler(this); });
}

void TThread::Synchronize(TThread* thread, const std::function<void()>& method) {
    TApplication& app = Application();
    if (app.IsMainThread()) {
        method();
        return;
    }
    SyncRequest request;
    request.method = &method;
    request.source = thread;
    SyncQueue& queue = Queue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.pending.push_back(&request);
    lock.unlock();
    app.Wake();
    // Most hand-offs are short: spinning through one briefly spares this thread a sleep and a
    // wake-up. The lock is taken afterwards in any case, so the main thread has finished with
    // the request (it sets `done` and notifies under the lock) before the caller returns.
    // A main thread that was asleep takes longer to wake than the spin lasts.
    if (!app.MainThreadAsleep())
        skos::SpinUntil([&] { return request.done.load(std::memory_order_acquire); }, kSyncSpin);
    lock.lock();
    request.finished.wait(lock, [&] { return request.done.load(); });
    lock.unlock();
    if (request.error)
        std::rethrow_exception(request.error);
}

TThread* TThread::CurrentSynchronizeSource() {
    return gSyncSource.load();
}

bool CheckSynchronize(unsigned timeoutMs) {
    TApplication& app = Application();
    if (!app.IsMainThread())
        throw EThread("CheckSynchronize called from a thread that is not the main thread");
    SyncQueue& queue = Queue();
    const auto waiting = [&] {
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.pending.size();
    };
    // The calls made before this point run now; later ones wait for the next call.
    std::size_t budget = waiting();
    const skos::DWORD start = skos::GetTickCount();
    while (budget == 0 && timeoutMs > 0) {
        // The wake event is also set for posted work, so wait again until a call came or the
        // time is up.
        const skos::DWORD elapsed = skos::GetTickCount() - start;
        if (elapsed >= timeoutMs)
            break;
        skos::WaitForSingleObject(app.WakeEvent(), timeoutMs - elapsed);
        budget = waiting();
    }
    std::size_t ran = 0;
    while (ran < budget) {
        // Taken one at a time: a method that waits for another thread (WaitFor, a destructor)
        // serves the queue in a nested call, and the thread it waits for may be next in line.
        SyncRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.pending.empty())
                break;
            request = queue.pending.front();
            queue.pending.pop_front();
        }
        ++ran;
        TThread* const previous = gSyncSource.exchange(request->source);
        std::exception_ptr error;
        try {
            (*request->method)();
        } catch (...) {
            error = std::current_exception();
        }
        gSyncSource.store(previous);
        // Set and notified under the lock: the caller may return (and free the request) as soon
        // as it sees `done`. The exception is moved, so that only the caller still refers to it.
        std::lock_guard<std::mutex> lock(queue.mutex);
        request->error = std::move(error);
        request->done.store(true, std::memory_order_release);
        request->finished.notify_one();
    }
    if (ran > 0)
        gLastSyncRun.store(NowNanos(), std::memory_order_relaxed);
    return ran > 0;
}

bool SynchronizeRanWithin(std::chrono::microseconds span) {
    const std::int64_t last = gLastSyncRun.load(std::memory_order_relaxed);
    return last != 0 &&
           NowNanos() - last <= std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
}

bool SynchronizePending() {
    SyncQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    return !queue.pending.empty();
}

}  // namespace skfw
