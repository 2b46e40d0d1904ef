// The application object: the main thread's message processing and the global exception
// handler.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <deque>
#include <thread>

#include "framework/Object.h"

namespace skfw {

class TApplication {
public:
    // Called with the sender and the exception being handled.
    using TExceptionEvent = std::function<void(TObject* sender, const std::exception& e)>;

    TApplication();

    // Handles the exception currently being caught (call it inside a catch block): EAbort is
    // ignored; otherwise the OnException handler runs if one is assigned, else ShowException.
    // An exception that is not derived from std::exception is reported as "Unknown exception".
    void HandleException(TObject* sender);
    // Prints the exception's message to standard error, one line.
    void ShowException(const std::exception& e);

    const TExceptionEvent& OnException() const { return onException_; }
    void SetOnException(TExceptionEvent handler) { onException_ = std::move(handler); }

    // Runs every piece of work posted to the main thread so far; returns whether any ran.
    // Must be called on the main thread.
    bool ProcessMessages();
    // Queues work for the main thread (any thread may call it).
    void Post(std::function<void()> work);

    // The main thread is the thread that created the application object, unless set.
    std::thread::id MainThreadId() const { return mainThread_; }
    void SetMainThreadId(std::thread::id id) { mainThread_ = id; }
    bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

private:
    TExceptionEvent onException_;
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::thread::id mainThread_;
};

// The process's application object (created on first use).
TApplication& Application();

}  // namespace skfw
