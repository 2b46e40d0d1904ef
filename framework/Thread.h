// The framework's thread class: a thread object with suspended creation, a termination flag, a
// priority, self-release, an OnTerminate event run on the main thread, WaitFor and Synchronize
// (a call run on the main thread while the calling thread waits for it).
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "framework/Exceptions.h"
#include "framework/Object.h"
#include "framework/ThreadPriority.h"

namespace skfw {

// A thread operation used wrongly (waiting for oneself, CheckSynchronize off the main thread).
class EThread : public Exception {
  public:
    using Exception::Exception;
};

class TThread : public TObject {
  public:
    using TNotifyEvent = std::function<void(TObject* sender)>;

    // Creates the thread; with `createSuspended` it does not run Execute until Start (or
    // Resume) is called. Without it Execute starts at once, possibly before a derived
    // constructor has finished (C++ builds the base first): a derived class is therefore created
    // suspended and calls Start at the end of its own constructor.
    explicit TThread(bool createSuspended);
    // Destroying a thread object that still runs sets the termination flag and waits for the
    // thread's end (serving Synchronize calls when called on the main thread); a thread that was
    // never started ends without running Execute. Must not be called by the thread itself
    // unless FreeOnTerminate releases it.
    //
    // The derived part of the object is already gone when this base destructor runs, so a
    // derived class whose Execute uses its own members calls StopAndWait first in its own
    // destructor.
    ~TThread() override;

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets a thread created suspended run. Start on a running or finished thread does nothing.
    void Start();
    void Resume() { Start(); }

    // What the destructor does before it releases the thread: Terminate, then wait for the end
    // as WaitFor does. A thread that was never started is ended without running Execute. On the
    // thread itself (self-release) it only sets the termination flag.
    void StopAndWait();

    // Sets the termination flag; Execute is expected to check Terminated and return.
    void Terminate();
    bool Terminated() const;

    // Waits for Execute to return and returns ReturnValue. Called on the main thread it keeps
    // running the Synchronize calls of all threads (and the application's posted work) while it
    // waits, so a thread blocked in Synchronize can finish; window messages are not dispatched
    // meanwhile. A thread may not wait for itself (EThread).
    int WaitFor();

    // With FreeOnTerminate true the thread object deletes itself after Execute has returned and
    // OnTerminate has run. Such an object must not be touched by others once it may have ended.
    bool FreeOnTerminate() const;
    void SetFreeOnTerminate(bool value);

    // Stored always; applied to the OS thread where the OS lets an unprivileged process do so.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority value);

    // Runs on the main thread (through Synchronize) after Execute has returned.
    const TNotifyEvent& OnTerminate() const;
    void SetOnTerminate(TNotifyEvent handler);

    bool Suspended() const;
    // True once Execute has returned (and OnTerminate has run).
    bool Finished() const;
    std::thread::id ThreadID() const;
    // The exception that escaped Execute, or null. Set before OnTerminate runs.
    std::exception_ptr FatalException() const;

    // Runs `method` on the main thread and blocks the calling thread until it has run; on the
    // main thread itself it runs at once. An exception thrown by `method` is rethrown in the
    // calling thread. `thread` may be null (a call from a thread that is not a TThread).
    static void Synchronize(TThread* thread, const std::function<void()>& method);

    // The thread object whose Synchronize call the main thread is running now, or null. Lets a
    // handler reached through Synchronize know which thread is blocked waiting for it.
    static TThread* CurrentSynchronizeSource();

  protected:
    // The thread's work. Exceptions escaping it are caught, kept in FatalException and reported
    // through the application's HandleException on the main thread.
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& method) { Synchronize(this, method); }
    // Called after Execute returns, on the thread; the default runs OnTerminate through
    // Synchronize.
    virtual void DoTerminate();

    int ReturnValue() const;
    void SetReturnValue(int value);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs the Synchronize calls waiting for the main thread, in the order they were made; calls
// made while it runs wait for the next time. The calls are taken one at a time, so a method that
// waits for a thread (WaitFor, a destructor) serves the ones behind it. With a timeout, waits up
// to that many milliseconds for a first call. Returns whether any call ran. Must be called on
// the main thread (the application's ProcessMessages calls it), else EThread.
bool CheckSynchronize(unsigned timeoutMs = 0);
// Whether a Synchronize call waits for the main thread. Any thread may ask.
bool SynchronizePending();
// Whether the main thread ran a Synchronize call within the last `span`: hand-offs come in runs
// while data flows, so a wait that starts right after one may spin briefly for the next.
bool SynchronizeRanWithin(std::chrono::microseconds span);

}  // namespace skfw
