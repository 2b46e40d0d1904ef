#include "apps/skcomm/Signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "framework/Application.h"

namespace skapp {

namespace {

using Clock = std::chrono::steady_clock;

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The request of the running command, if any; under the mutex, which the watcher holds while it
// runs a request's callbacks, so that a request is never destroyed in the middle of them.
std::mutex gMutex;
StopRequest* gCurrent = nullptr;
// Numbers the requests, so that a request made later at the same address is not taken for one
// whose time to stop has run out.
std::uint64_t gSerial = 0;

}  // namespace

// The watcher thread's side: waits for the signals and hands them to the current request.
struct StopSignalsWatcher {
    // Ends the program at once, with the signal's default action (after the request's last
    // words, if there is one).
    [[noreturn]] static void EndNow(int sig, StopRequest* request) {
        if (request != nullptr && request->beforeForcedEnd_)
            request->beforeForcedEnd_();
        ::signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
        _exit(128 + sig);
    }

    static void Run() {
        const sigset_t set = StopSignalSet();
        // After a first signal: the request it went to, and when its time to stop is up.
        StopRequest* stopping = nullptr;
        std::uint64_t stoppingSerial = 0;
        int firstSignal = 0;
        Clock::time_point deadline;
        for (;;) {
            int sig = 0;
            if (stopping != nullptr) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
                timespec wait{0, 0};
                if (left.count() > 0) {
                    wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
                    wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
                }
                sig = sigtimedwait(&set, nullptr, &wait);
                if (sig < 0) {
                    if (errno != EAGAIN)
                        continue;
                    // The command has not finished stopping in its time.
                    std::lock_guard<std::mutex> lock(gMutex);
                    if (gCurrent == stopping && stopping->serial_ == stoppingSerial)
                        EndNow(firstSignal, stopping);
                    stopping = nullptr;
                    continue;
                }
            } else if (sigwait(&set, &sig) != 0) {
                continue;
            }
            std::lock_guard<std::mutex> lock(gMutex);
            StopRequest* const request = gCurrent;
            if (request == nullptr || request->Requested())
                EndNow(sig, request);
            request->Deliver(sig);
            stopping = request;
            stoppingSerial = request->serial_;
            firstSignal = sig;
            deadline = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
        }
    }
};

void InstallStopSignals() {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(StopSignalsWatcher::Run).detach();
}

StopRequest::StopRequest(std::function<void()> onStop, std::function<void()> beforeForcedEnd)
    : onStop_(std::move(onStop)),
      beforeForcedEnd_(std::move(beforeForcedEnd)),
      fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    std::lock_guard<std::mutex> lock(gMutex);
    serial_ = ++gSerial;
    previous_ = gCurrent;
    gCurrent = this;
}

StopRequest::~StopRequest() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gCurrent = previous_;
    }
    if (fd_ >= 0)
        close(fd_);
}

void StopRequest::Deliver(int sig) {
    signal_.store(sig);
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
    }
    // The main thread's loop looks at Requested at once.
    skfw::Application().Wake();
    if (onStop_)
        onStop_();
}

bool StopRequest::WaitFor(int ms) const {
    if (!Requested() && fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, ms) < 0 && errno == EINTR) {
        }
    }
    return Requested();
}

}  // namespace skapp
