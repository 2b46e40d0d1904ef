// The application object: the main thread's message processing and the global exception
// handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/Object.h"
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

    // One pass over what waits for the main thread: the posted work, then the Synchronize calls
    // of other threads. Returns whether anything ran. Must be called on the main thread.
    bool ProcessMessages();
    // Runs every piece of work posted to the main thread before the call, in posting order;
    // work posted while it runs waits for the next call. An exception escaping a piece of work
    // goes to HandleException. Returns whether any work ran. Must be called on the main thread.
    bool RunPosted();
    // Queues work for the main thread (any thread may call it).
    void Post(std::function<void()> work);
    // Blocks the calling thread until work is queued or `timeoutMs` milliseconds have passed;
    // returns whether work is waiting. Lets a main thread that waits for something sleep
    // instead of polling.
    bool WaitForPosted(unsigned timeoutMs);
    // Called (on the posting thread, outside the queue's lock) after each Post and each Wake, so
    // that another event loop can schedule a ProcessMessages on the main thread.
    void SetOnPosted(std::function<void()> hook);

    // Tells the main thread that something is waiting for it (posted work, a Synchronize call):
    // sets WakeEvent and calls the OnPosted hook. Any thread may call it.
    void Wake();
    // An auto-reset event set by Wake; a main thread that sleeps waits on it.
    skos::HANDLE WakeEvent() const { return wakeEvent_; }

    // The main thread is the thread that created the application object, unless set.
    std::thread::id MainThreadId() const { return mainThread_.load(); }
    void SetMainThreadId(std::thread::id id) { mainThread_.store(id); }
    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

  private:
    TExceptionEvent onException_;
    std::mutex mutex_;
    std::condition_variable postedChanged_;
    std::deque<std::function<void()>> posted_;
    std::function<void()> onPosted_;
    std::atomic<std::thread::id> mainThread_;
    skos::HANDLE wakeEvent_;
};

// The process's application object (created on first use).
TApplication& Application();

}  // namespace skfw
