// Kernel objects behind handles: the handle table and the waitable-object machinery.
//
// Internal to the platform layer. Every HANDLE names a KernelObject held by shared pointer, so an
// object stays alive while an operation that uses it is still running even if its handle has
// been closed. Waitable objects (events, and later anything a thread can wait on) keep their
// signalled state under one mutex; each waiting thread registers its own condition variable
// with the objects it waits on, so setting an object wakes exactly its waiters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
// waiter's own lock, not the state mutex: a thread woken while the setter still holds the state
// mutex would otherwise block on it at once, and every wake-up would cost two more system calls.
class Waiter {
  public:
    // Requires the state mutex held (which keeps the waiter registered, and so alive).
    void NotifyLocked();
    // Releases `stateLock` (the state mutex), sleeps until notified or until `deadline` (none:
    // no limit), and takes the state mutex again. A notification that came since the waiter was
    // registered or last woke ends the sleep at once.
    void Sleep(std::unique_lock<SpinningMutex>& stateLock,
               const std::chrono::steady_clock::time_point* deadline);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool notified_ = false;
};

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
