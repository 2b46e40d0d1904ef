// Helpers for tests of the comm engine: the application's exception handler captured, the
// message of a refusal, the main thread's pending work run until a condition holds, and a gate
// that holds a handler on its thread until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Application.h"
#include "framework/Object.h"

namespace sktest {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which slow every byte by an
// order of magnitude: long tests move less data there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Captures what reaches the application's exception handler (from any thread); restores the
// previous handler.
class ExceptionCapture {
  public:
    ExceptionCapture();
    ~ExceptionCapture();
    ExceptionCapture(const ExceptionCapture&) = delete;
    ExceptionCapture& operator=(const ExceptionCapture&) = delete;

    std::vector<std::string> Messages() const;
    std::vector<skfw::TObject*> Senders() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<skfw::TObject*> senders_;
    skfw::TApplication::TExceptionEvent previous_;
};

// The message of the exception of type E that `action` raises; "" when it raises none (any
// other exception passes on).
template <class E>
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// Runs the main thread's pending work (posted work and hand-offs of other threads) until `done`
// returns true or `timeout` has passed; returns the last result of `done`.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Runs the main thread's pending work for `duration`.
void PumpFor(std::chrono::milliseconds duration);

// Polls `done` (without running the main thread's work) until it holds or `timeout` passed.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Test data: `size` bytes of every value (XON, XOFF and CAN among them), the same for the same
// seed.
std::string RandomBytes(std::size_t size, unsigned seed);

// Reads from a file descriptor (a pseudo-terminal's master side) until `count` bytes came or 5 s
// passed; returns what came.
std::string ReadFd(int fd, std::size_t count);

// Closed until Open; Pass blocks the calling thread while the gate is closed. Entered tells
// whether a thread has reached Pass.
class Gate {
  public:
    void Pass();
    void Open();
    bool Entered() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool entered_ = false;
};

}  // namespace sktest
