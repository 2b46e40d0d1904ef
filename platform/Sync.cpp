/*
 * Provides Windows-style events, waits, handles, critical sections and ticks on standard C++
 * primitives. A handle leads through the sharded table to a shared_ptr, so an object outlives
 * CloseHandle while a wait, probe or watch still holds it. Event state and the waiter lists change
 * under the one mutex from Waitable::StateMutex. Set marks the waiters under it, then FlushWakes
 * wakes them after it is released. A wait checks its objects under the same mutex, registers the
 * thread's Waiter, sleeps and checks again, since a wake-up only says that something changed.
 */
#include "platform/Sync.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "platform/Errors.h"
#include "platform/Immortal.h"
#include "platform/KernelObject.h"

namespace skos {

namespace detail {

// One mutex for all waitables lets a wait test and consume several objects as a single step.
SpinningMutex& Waitable::StateMutex() {
    static Immortal<SpinningMutex> m;
    return m.Get();
}

void Waitable::AddWaiterLocked(Waiter* w) {
    waiters_.push_back(w);
}

void Waitable::RemoveWaiterLocked(Waiter* w) {
    // Removes every entry of the waiter: a wait that lists the same object twice also registers
    // twice.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

void Waitable::NotifyLocked() {
    for (Waiter* w : waiters_)
        w->NotifyLocked();
}

namespace {

// The waiters whose wake-up this thread marked under the state mutex.
std::vector<Waiter*>& PendingWakes() {
    // Kept per thread, so it needs no lock. After NotifyLocked the same thread must call
    // FlushWakes, or the marked sleepers are not woken.
    thread_local std::vector<Waiter*> pending;
    return pending;
}

}  // namespace

Waiter& Waiter::ForThisThread() {
    thread_local Waiter waiter;
    return waiter;
}

Waiter::~Waiter() {
    // A setter that marked this waiter makes its wake-up within microseconds of releasing the
    // state mutex; only a thread that ends right after a wait can meet one still on its way.
    while (pending_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
}

void Waiter::NotifyLocked() {
    if (fd_ >= 0) {
        // The thread that set the event looks at it itself before it sleeps.
        if (std::this_thread::get_id() != owner_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    // Counted while the state mutex is held, so the owner, which takes that mutex before its wait
    // returns, sees the count in ~Waiter.
    pending_.fetch_add(1, std::memory_order_relaxed);
    PendingWakes().push_back(this);
}

void FlushWakes() {
    std::vector<Waiter*>& pending = PendingWakes();
    for (Waiter* w : pending) {
        w->cv_.notify_one();
        // The last touch of w: once the owner's ~Waiter reads zero, the waiter may be gone.
        // Release pairs with the acquire there, so notify_one is over by then.
        w->pending_.fetch_sub(1, std::memory_order_release);
    }
    pending.clear();
}

void Waiter::Sleep(std::unique_lock<SpinningMutex>& stateLock,
                   const std::chrono::steady_clock::time_point* deadline) {
    // A set that comes in after this unlock leaves notified_ true, so the wait below ends at once
    // instead of missing it.
    stateLock.unlock();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (deadline != nullptr)
            cv_.wait_until(lock, *deadline, [this] { return notified_; });
        else
            cv_.wait(lock, [this] { return notified_; });
        // A mark can still arrive after this and be left over for the thread's next wait; it costs
        // one extra pass through that wait's loop.
        notified_ = false;
    }
    // Retaken only after mutex_ is released: NotifyLocked takes mutex_ while holding the state
    // mutex, and the opposite order here could deadlock.
    stateLock.lock();
}

bool LookupWaitables(DWORD count, const HANDLE* handles,
                     std::vector<std::shared_ptr<Waitable>>* objects) {
    objects->clear();
    objects->reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto w = LookupHandleAs<Waitable>(handles[i]);
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        objects->push_back(std::move(w));
    }
    return true;
}

namespace {

// The handle table is looked up by every wait, event operation and device call of every thread,
// so it is split into shards, each with its own reader-writer lock: threads that look up at the
// same time (the usual case while data flow) neither exclude each other nor sleep on one shared
// lock, and only inserting and removing a handle takes a shard exclusively. Consecutive handles
// fall into different shards.
constexpr std::size_t kHandleShards = 64;
constexpr HANDLE kHandleStep = 4;

struct HandleShard {
    std::shared_mutex mutex;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

struct HandleTable {
    std::array<HandleShard, kHandleShards> shards;
    std::atomic<HANDLE> next{0x100};

    // Handle 0x100 gives 64 % 64 = shard 0, 0x104 gives shard 1, and the 65th handle is back in
    // shard 0.
    HandleShard& ShardOf(HANDLE h) { return shards[(h / kHandleStep) % kHandleShards]; }
};

HandleTable& Table() {
    static Immortal<HandleTable> t;
    return t.Get();
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    const HANDLE h = t.next.fetch_add(kHandleStep, std::memory_order_relaxed);
    HandleShard& shard = t.ShardOf(h);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.objects.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    HandleShard& shard = Table().ShardOf(h);
    std::shared_lock<std::shared_mutex> lock(shard.mutex);
    auto it = shard.objects.find(h);
    // The reference is copied under the lock, so a CloseHandle on another thread cannot destroy
    // the object before the caller holds it.
    return it == shard.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE h) {
    HandleShard& shard = Table().ShardOf(h);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    auto it = shard.objects.find(h);
    if (it == shard.objects.end())
        return nullptr;
    // Moved out so that a last reference is dropped by the caller, after the shard lock: ~Event
    // takes the names mutex, and CreateEventW takes that mutex before a shard lock.
    auto obj = std::move(it->second);
    shard.objects.erase(it);
    return obj;
}

}  // namespace detail

namespace {

using detail::SpinningMutex;
using detail::Waitable;

class Event final : public Waitable {
  public:
    Event(bool manual, bool initial, std::string name)
        : manual_(manual), signaled_(initial), name_(std::move(name)) {}
    ~Event() override;

    bool IsSignaledLocked() const override { return signaled_.load(std::memory_order_relaxed); }
    void ConsumeLocked() override {
        // An auto-reset event satisfies one wait: other threads woken by the same Set find it
        // clear and sleep again.
        if (!manual_)
            signaled_.store(false, std::memory_order_release);
    }
    void Set() {
        {
            std::lock_guard<SpinningMutex> lock(StateMutex());
            // Stored before the waiters are marked, both under the mutex; release lets a probe
            // that reads true see what was written before SetEvent.
            signaled_.store(true, std::memory_order_release);
            NotifyLocked();
        }
        detail::FlushWakes();
    }
    void Reset() {
        std::lock_guard<SpinningMutex> lock(StateMutex());
        signaled_.store(false, std::memory_order_release);
    }
    // The state for a probe: changed only under the state mutex, read without it.
    const std::atomic<bool>* State() const { return &signaled_; }

  private:
    bool manual_;
    std::atomic<bool> signaled_;
    std::string name_;
};

// Named events: the name table holds weak references, so a named event lives as long as one of
// its handles is open.
std::mutex& NamesMutex() {
    static detail::Immortal<std::mutex> m;
    return m.Get();
}
std::map<std::string, std::weak_ptr<Event>>& Names() {
    static detail::Immortal<std::map<std::string, std::weak_ptr<Event>>> names;
    return names.Get();
}

Event::~Event() {
    if (name_.empty())
        return;
    std::lock_guard<std::mutex> lock(NamesMutex());
    auto it = Names().find(name_);
    // By now CreateEventW may have put a new event under the same name; its reference has not
    // expired and must stay.
    if (it != Names().end() && it->second.expired())
        Names().erase(it);
}

std::shared_ptr<Event> EventOf(HANDLE h) {
    return detail::LookupHandleAs<Event>(h);
}

}  // namespace

HANDLE CreateEventW(const SECURITY_ATTRIBUTES* /*attributes*/, BOOL manualReset, BOOL initialState,
                    const char* name) {
    std::string n = name ? name : "";
    if (!n.empty()) {
        std::lock_guard<std::mutex> lock(NamesMutex());
        auto& slot = Names()[n];
        if (auto existing = slot.lock()) {
            SetLastError(ERROR_ALREADY_EXISTS);
            // The caller gets its own handle to the existing event; manualReset and initialState
            // are ignored, and each handle is closed separately.
            return detail::InsertHandle(existing);
        }
        auto ev = std::make_shared<Event>(manualReset != 0, initialState != 0, n);
        slot = ev;
        SetLastError(ERROR_SUCCESS);
        return detail::InsertHandle(ev);
    }
    SetLastError(ERROR_SUCCESS);
    return detail::InsertHandle(
        std::make_shared<Event>(manualReset != 0, initialState != 0, std::string()));
}

BOOL SetEvent(HANDLE event) {
    auto ev = EventOf(event);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ev->Set();
    return TRUE;
}

EventProbe::EventProbe(HANDLE event) {
    // The pointer aims at the flag but shares ownership of the event, so the probe works after the
    // handle is closed. With an invalid handle it stays empty and Signaled() is false.
    if (auto ev = EventOf(event))
        state_ = std::shared_ptr<const std::atomic<bool>>(ev, ev->State());
}

bool EventProbe::Signaled() const {
    return state_ && state_->load(std::memory_order_acquire);
}

namespace detail {

EventFdWatch::EventFdWatch(HANDLE event, int fd) : waiter_(fd, std::this_thread::get_id()) {
    auto ev = EventOf(event);
    if (!ev)
        return;
    state_ = ev->State();
    object_ = std::move(ev);
    std::lock_guard<SpinningMutex> lock(Waitable::StateMutex());
    // Registering writes nothing to fd for an event that is already set, so the owner must test
    // Signaled() before it sleeps on fd.
    object_->AddWaiterLocked(&waiter_);
}

EventFdWatch::~EventFdWatch() {
    if (!object_)
        return;
    std::lock_guard<SpinningMutex> lock(Waitable::StateMutex());
    object_->RemoveWaiterLocked(&waiter_);
}

bool EventFdWatch::Signaled() const {
    return state_ != nullptr && state_->load(std::memory_order_acquire);
}

}  // namespace detail

BOOL ResetEvent(HANDLE event) {
    auto ev = EventOf(event);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ev->Reset();
    return TRUE;
}

BOOL CloseHandle(HANDLE h) {
    auto obj = detail::RemoveHandle(h);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    obj->OnHandleClosed();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    if (!detail::LookupWaitables(count, handles, &objects))
        return WAIT_FAILED;

    using Clock = std::chrono::steady_clock;
    const bool infinite = milliseconds == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);

    detail::Waiter& waiter = detail::Waiter::ForThisThread();
    // Held from the check through registration until Sleep, so a set cannot fall between finding
    // nothing signaled and being registered.
    std::unique_lock<SpinningMutex> lock(Waitable::StateMutex());
    bool registered = false;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (waitAll) {
            const bool all = std::all_of(objects.begin(), objects.end(),
                                         [](const auto& o) { return o->IsSignaledLocked(); });
            if (all) {
                for (auto& o : objects)
                    o->ConsumeLocked();
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            bool found = false;
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->IsSignaledLocked()) {
                    // The lowest index wins: with objects 1 and 2 signaled the result is
                    // WAIT_OBJECT_0 + 1, and object 2 is left untouched.
                    objects[i]->ConsumeLocked();
                    result = WAIT_OBJECT_0 + i;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
        // Tested after the objects, so a timeout of 0 still takes one that is already signaled.
        if (!infinite && Clock::now() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!registered) {
            for (auto& o : objects)
                o->AddWaiterLocked(&waiter);
            registered = true;
        }
        waiter.Sleep(lock, infinite ? nullptr : &deadline);
    }
    if (registered) {
        // The Waiter belongs to the thread, so an entry left in a list would point at a dead
        // object once the thread ends.
        for (auto& o : objects)
            o->RemoveWaiterLocked(&waiter);
    }
    return result;
}

struct CriticalSectionImpl {
    // Recursive, so the owning thread may enter again and leaves once for each entry.
    std::recursive_mutex mutex;
};

void CriticalSectionImplDeleter::operator()(CriticalSectionImpl* impl) const {
    delete impl;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->impl.reset(new CriticalSectionImpl());
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    cs->impl.reset();
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    cs->impl->mutex.lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return cs->impl->mutex.try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    cs->impl->mutex.unlock();
}

namespace {
std::atomic<std::int64_t> gTickOffset{0};

std::int64_t RawTicks() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count wraps: 32 ms after SetTickCountForTesting(0xFFFFFFF0) it
    // reads 0x10.
    return static_cast<DWORD>(static_cast<std::uint64_t>(RawTicks() + gTickOffset.load()));
}

void SetTickCountForTesting(DWORD value) {
    // With raw ticks at 5000, a value of 100 stores -4900, and 20 ms later GetTickCount gives 120.
    gTickOffset.store(static_cast<std::int64_t>(value) - RawTicks());
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace skos
