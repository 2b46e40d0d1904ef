// The application object: the main thread's message processing and the global exception
// handler.
#include "framework/Application.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "framework/Exceptions.h"
#include "framework/Thread.h"
#include "platform/Sync.h"

namespace skfw {

TApplication::TApplication()
    : mainThread_(std::this_thread::get_id()),
      wakeEvent_(skos::CreateEventW(nullptr, skos::FALSE, skos::FALSE, nullptr)) {}

TApplication::~TApplication() {
    skos::CloseHandle(wakeEvent_);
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
    const bool ranSync = CheckSynchronize();
    return ranPosted || ranSync;
}

bool TApplication::RunPosted() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(work));
    }
    postedChanged_.notify_all();
    Wake();
}

void TApplication::Wake() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = onPosted_;
    }
    skos::SetEvent(wakeEvent_);
    if (hook)
        hook();
}

bool TApplication::WaitForPosted(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return postedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return !posted_.empty(); });
}

void TApplication::SetOnPosted(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onPosted_ = std::move(hook);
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
