/*
 * Moves standard input from a background thread to the main thread through a string guarded by a
 * mutex. The thread sleeps in poll, appends what it reads and wakes the application's loop, where
 * the main thread takes the whole string at once. An eventfd in the same poll lets the destructor
 * end the thread.
 */
#include "apps/skcomm/Keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "framework/Application.h"

namespace skapp {

// `thread_` is the last member declared, so Run starts when the others are already constructed.
KeyboardReader::KeyboardReader()
    : stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { Run(); }) {}

// The descriptor is closed only after the join, since the thread polls it until then.
KeyboardReader::~KeyboardReader() {
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
    }
    thread_.join();
    if (stopFd_ >= 0)
        close(stopFd_);
}

std::string KeyboardReader::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string keys;
    keys.swap(keys_);
    // Cleared under the lock that Run sets it under, so the flag always agrees with `keys_`.
    hasKeys_ = false;
    return keys;
}

void KeyboardReader::Run() {
    char buf[512];
    for (;;) {
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full = keys_.size() >= kMaxWaiting;
        }
        pollfd p[2] = {{STDIN_FILENO, static_cast<short>(full ? 0 : POLLIN), 0},
                       {stopFd_, POLLIN, 0}};
        // While the main thread is behind, look again now and then for room.
        const int r = poll(p, 2, full ? kRoomLookMs : -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & POLLIN) != 0)
            break;
        if (p[0].revents == 0)
            continue;
        // The limit is checked before the read, so 65535 waiting bytes can still grow to 66047.
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            ended_ = true;
            skfw::Application().Wake();
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            keys_.append(buf, static_cast<std::size_t>(n));
            hasKeys_ = true;
        }
        skfw::Application().Wake();
    }
}

}  // namespace skapp
