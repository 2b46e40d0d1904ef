// The keyboard (standard input) read on a thread of its own, so that the main thread can serve
// the port and the keys in one loop: the thread keeps what it reads and wakes the main thread's
// loop.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace skapp {

class KeyboardReader {
  public:
    // Starts reading.
    KeyboardReader();
    // Stops the thread (it is woken, not left to a timeout) and waits for it.
    ~KeyboardReader();
    KeyboardReader(const KeyboardReader&) = delete;
    KeyboardReader& operator=(const KeyboardReader&) = delete;

    // Whether keys wait to be taken (any thread).
    bool HasKeys() const { return hasKeys_.load(); }
    // Everything read since the last call.
    std::string Take();
    // Whether standard input has ended (or failed); keys read before stay to be taken.
    bool Ended() const { return ended_.load(); }

  private:
    // Stops reading while this much waits to be taken.
    static constexpr std::size_t kMaxWaiting = 64 * 1024;
    // While that much waits, how often the thread looks whether the main thread has taken it.
    static constexpr int kRoomLookMs = 10;

    void Run();

    int stopFd_ = -1;
    std::mutex mutex_;
    std::string keys_;
    std::atomic<bool> hasKeys_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace skapp
