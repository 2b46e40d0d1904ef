// Kernel objects behind handles: the handle table and the waitable-object machinery.
//
// Internal to the platform layer. Every HANDLE names a KernelObject held by shared pointer, so an
// object stays alive while an operation that uses it is still running even if its handle has
// been closed. Waitable objects (events, and later anything a thread can wait on) keep their
// signalled state under one mutex; each waiting thread registers its own condition variable
// with the objects it waits on, so setting an object wakes exactly its waiters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SpinningMutex.h"
#include "platform/WinTypes.h"

namespace skos::detail {

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Called once when the last handle to the object is closed.
    virtual void OnHandleClosed() {}
};

// One thread's registration while it waits on several objects. The sleep and the wake-up use the
// waiter's own lock, not the state mutex, and the sleeping thread is woken only once the setter
// has released the state mutex (FlushWakes): a thread woken while the setter still holds it
// would block on it at once, and, when it took the setter's processor, hold the setter up too.
// Each thread has one waiter for its waits (ForThisThread), which lives as long as the thread, so
// that a wake-up made after the state mutex was released never reaches a waiter that is gone; a
// late one only makes the thread look at what it waits for once more.
class Waiter {
  public:
    // The waiter of the calling thread's waits.
    static Waiter& ForThisThread();

    Waiter() = default;
    // A waiter for a thread that sleeps in poll() rather than in Sleep: a notification writes to
    // `fd` (an eventfd) at once, except one made on the thread `owner` itself, which looks at
    // what it waits for before it sleeps again anyway.
    Waiter(int fd, std::thread::id owner) : fd_(fd), owner_(owner) {}
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // Requires the state mutex held (which keeps the waiter registered). A sleeping waiter is
    // woken by the calling thread's next FlushWakes.
    void NotifyLocked();
    // Releases `stateLock` (the state mutex), sleeps until notified or until `deadline` (none:
    // no limit), and takes the state mutex again. A notification that came since the waiter was
    // registered or last woke ends the sleep at once.
    void Sleep(std::unique_lock<SpinningMutex>& stateLock,
               const std::chrono::steady_clock::time_point* deadline);

  private:
    friend void FlushWakes();

    std::mutex mutex_;
    std::condition_variable cv_;
    bool notified_ = false;
    int fd_ = -1;
    std::thread::id owner_;
    // Wake-ups marked and not yet made (by a setter between NotifyLocked and FlushWakes).
    std::atomic<int> pending_{0};
};

// Wakes the waiters that NotifyLocked marked on this thread. Every thread that notifies calls it
// once it has released the state mutex.
void FlushWakes();

class Waitable : public KernelObject {
  public:
    // The mutex that guards every waitable object's state and waiter lists.
    static SpinningMutex& StateMutex();

    // All below require StateMutex() held.
    virtual bool IsSignaledLocked() const = 0;
    // Called when a wait is satisfied by this object (auto-reset events clear themselves).
    virtual void ConsumeLocked() {}
    void AddWaiterLocked(Waiter* w);
    void RemoveWaiterLocked(Waiter* w);
    // Wakes every registered waiter.
    void NotifyLocked();

  private:
    std::vector<Waiter*> waiters_;
};

// Watches an event for a thread that sleeps in poll(): while the watch lives, setting the event
// makes `fd` (an eventfd, which the watching thread polls and drains) readable, unless the setter
// is the watching thread itself. Signaled() looks at the event without a lock.
class EventFdWatch {
  public:
    EventFdWatch(HANDLE event, int fd);
    ~EventFdWatch();
    EventFdWatch(const EventFdWatch&) = delete;
    EventFdWatch& operator=(const EventFdWatch&) = delete;

    // False when the handle names no event (nothing is watched then).
    bool Valid() const { return object_ != nullptr; }
    bool Signaled() const;

  private:
    std::shared_ptr<Waitable> object_;
    const std::atomic<bool>* state_ = nullptr;
    Waiter waiter_;
};

// The handle table.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
// Removes the handle; returns the object it named (null for an unknown handle).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// The waitable objects the handles name, in order, for a wait. False with ERROR_INVALID_HANDLE
// set when one of them names no waitable object.
bool LookupWaitables(DWORD count, const HANDLE* handles,
                     std::vector<std::shared_ptr<Waitable>>* objects);

}  // namespace skos::detail
