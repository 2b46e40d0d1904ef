// SIGINT and SIGTERM, for every command of the program in one place.
//
// main() installs the handling before anything can start a thread: both signals are blocked in
// every thread and taken by one watcher thread. While no command asks for them, a signal ends the
// program at once, as its default action would. A command that has something to finish first
// (close its port, cancel a transfer, put a terminal back, print a summary) holds a StopRequest
// while it runs: the first signal then only sets the request, wakes the main thread's loop and
// runs the command's callback. A second signal, or the command still running kStopGraceMs after
// the first, ends the program at once: the signals always end it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace skapp {

// How long a command may take to stop after the first signal before the program ends anyway.
inline constexpr int kStopGraceMs = 5000;

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it) and
// starts the watcher thread. Call it once, first thing in main.
void InstallStopSignals();

// The current command's claim on SIGINT and SIGTERM, for its lifetime (one at a time).
class StopRequest {
  public:
    // `onStop` runs on the watcher thread when the first signal comes; `beforeForcedEnd` runs
    // there just before the program is ended at once (to put a terminal back, say). Either may
    // be empty.
    explicit StopRequest(std::function<void()> onStop = {},
                         std::function<void()> beforeForcedEnd = {});
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Whether a signal asked the command to stop (any thread).
    bool Requested() const { return signal_.load() != 0; }
    // SIGINT or SIGTERM once requested, else 0.
    int Signal() const { return signal_.load(); }
    // The exit status of a command that ended on the signal: 128 and its number.
    int ExitStatus() const { return 128 + Signal(); }
    // A descriptor that becomes readable once the stop is requested, for a poll loop.
    int Fd() const { return fd_; }
    // Sleeps until the stop is requested or `ms` milliseconds have passed; true when requested.
    bool WaitFor(int ms) const;

  private:
    friend struct StopSignalsWatcher;
    void Deliver(int sig);

    std::function<void()> onStop_;
    std::function<void()> beforeForcedEnd_;
    std::atomic<int> signal_{0};
    int fd_ = -1;
    std::uint64_t serial_ = 0;
    StopRequest* previous_ = nullptr;
};

}  // namespace skapp
