/*
 * Gives tests control over time and threads: waiting with or without running the application's
 * pending work, holding a thread at a gate, and collecting exceptions that reach the application's
 * handler. The waits measure against the steady clock, so changes of the system time do not affect
 * them.
 */
#include "support/CommTest.h"

#include <poll.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "framework/Thread.h"

namespace sktest {

ExceptionCapture::ExceptionCapture() : previous_(skfw::Application().OnException()) {
    // Replaces the previous handler without calling it. The lambda holds `this`, so the destructor
    // must put the old handler back; nested captures have to end in reverse order.
    skfw::Application().SetOnException([this](skfw::TObject* sender, const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        senders_.push_back(sender);
        messages_.push_back(e.what());
    });
}

ExceptionCapture::~ExceptionCapture() {
    skfw::Application().SetOnException(previous_);
}

std::vector<std::string> ExceptionCapture::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<skfw::TObject*> ExceptionCapture::Senders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return senders_;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Work runs before the first check, so even a zero timeout gives it one round.
        skfw::Application().ProcessMessages();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        skfw::CheckSynchronize(5);
    }
}

void PumpFor(std::chrono::milliseconds duration) {
    PumpUntil([] { return false; }, duration);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ReadFd(int fd, std::size_t count) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void Gate::Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The wait releases mutex_, which lets Open and Entered in. Once open, the gate stays open,
    // and a later Pass goes straight through.
    changed_.wait(lock, [this] { return open_; });
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

bool Gate::Entered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data)
        c = static_cast<char>(random() & 0xFF);
    return data;
}

}  // namespace sktest
