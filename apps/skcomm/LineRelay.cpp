#include "apps/skcomm/LineRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace skapp {

namespace {

using Clock = skos::LineModel::Clock;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("cannot make the line's pseudo-terminals: " + what + ": " +
                             std::strerror(errno));
}

// How often a side that no program has open is looked at again.
constexpr auto kHangUpCheck = std::chrono::milliseconds(10);
// The shortest sleep of a paced line: it takes the bytes of that time in one go rather than
// waking for each frame.
constexpr auto kShortestWait = std::chrono::microseconds(250);

bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

}  // namespace

void LineRelay::OpenSide(Side& s) {
    s.master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (s.master.Get() < 0)
        Fail("posix_openpt");
    if (grantpt(s.master.Get()) != 0 || unlockpt(s.master.Get()) != 0)
        Fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(s.master.Get(), name, sizeof name) != 0)
        Fail("ptsname_r");
    s.path = name;
    // Raw mode for the device (on the master, termios calls act on the slave's settings), so
    // the line discipline neither echoes nor edits nor translates before a program sets it up.
    termios t{};
    if (tcgetattr(s.master.Get(), &t) != 0)
        Fail("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(s.master.Get(), TCSANOW, &t) != 0)
        Fail("tcsetattr");
    // Opening and closing the slave once puts the master in its hang-up state, which it leaves
    // when a program opens the device.
    const int slave = ::open(s.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        Fail("open " + s.path);
    ::close(slave);
    s.hungUp = true;
}

skos::LineModelOptions LineRelay::ReverseOptions(skos::LineModelOptions options) {
    options.seed += 1;
    return options;
}

LineRelay::LineRelay(const skos::LineModelOptions& options, std::FILE* log)
    : aToB_(a_, b_, options, "A>B"),
      bToA_(b_, a_, ReverseOptions(options), "B>A"),
      log_(log),
      start_(Clock::now()),
      buffer_(64 * 1024) {
    OpenSide(a_);
    OpenSide(b_);
}

void LineRelay::Trace(const Direction& d, Clock::time_point now, const unsigned char* bytes,
                      std::size_t count, const std::vector<skos::LineError>& errors) {
    if (log_ == nullptr)
        return;
    const double t = std::chrono::duration<double>(now - start_).count();
    constexpr std::size_t kPerLine = 32;
    for (std::size_t i = 0; i < count; i += kPerLine) {
        std::fprintf(log_, "%11.6f %s", t, d.name);
        for (std::size_t j = i; j < std::min(count, i + kPerLine); ++j)
            std::fprintf(log_, " %02x", bytes[j]);
        std::fputc('\n', log_);
    }
    for (const skos::LineError& e : errors) {
        if (e.dropped) {
            std::fprintf(log_, "%11.6f %s byte %zu (%02x) dropped\n", t, d.name, e.offset,
                         bytes[e.offset]);
        } else {
            std::fprintf(log_, "%11.6f %s byte %zu: %02x -> %02x (bits flipped %02x)\n", t, d.name,
                         e.offset, bytes[e.offset], bytes[e.offset] ^ e.flipMask, e.flipMask);
        }
    }
}

void LineRelay::Deliver(Direction& d, Clock::time_point now) {
    d.writeBlocked = false;
    for (;;) {
        const unsigned char* data = nullptr;
        const std::size_t n = d.line.Deliverable(now, &data);
        if (n == 0)
            return;
        if (d.to.hungUp) {
            d.line.Consume(n);
            d.lost += n;
            continue;
        }
        const ssize_t w = ::write(d.to.master.Get(), data, n);
        if (w > 0) {
            d.line.Consume(static_cast<std::size_t>(w));
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            d.writeBlocked = true;
            return;
        }
        // The other side has gone (no program has it open): the bytes are lost.
        d.to.hungUp = true;
    }
}

void LineRelay::Pump(Direction& d, Clock::time_point now, bool readable) {
    Deliver(d, now);
    if (!readable || d.from.hungUp || d.line.Full())
        return;
    for (std::size_t room = d.line.Room(now); room > 0; room = d.line.Room(now)) {
        const std::size_t want = std::min(room, buffer_.size());
        const ssize_t n = ::read(d.from.master.Get(), buffer_.data(), want);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                d.from.hungUp = true;
            d.line.Idle();
            return;
        }
        errors_.clear();
        d.line.Send(buffer_.data(), static_cast<std::size_t>(n), now,
                    log_ != nullptr ? &errors_ : nullptr);
        Trace(d, now, buffer_.data(), static_cast<std::size_t>(n), errors_);
        Deliver(d, now);
        if (static_cast<std::size_t>(n) < want || d.line.Full())
            return;
    }
}

void LineRelay::Run(int stopFd) {
    Direction* const directions[] = {&aToB_, &bToA_};
    bool readableA = false;
    bool readableB = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        for (Side* s : {&a_, &b_}) {
            if (s->hungUp)
                s->hungUp = HungUp(s->master.Get());
        }
        Pump(aToB_, now, readableA);
        Pump(bToA_, now, readableB);

        // Slot 0: stop; 1: side A; 2: side B.
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {a_.master.Get(), 0, 0}, {b_.master.Get(), 0, 0}};
        std::optional<Clock::time_point> wake;
        const auto wakeAt = [&](Clock::time_point t) {
            if (!wake || t < *wake)
                wake = t;
        };
        bool anyHungUp = false;
        for (Direction* d : directions) {
            pollfd& from = &d->from == &a_ ? fds[1] : fds[2];
            pollfd& to = &d->to == &a_ ? fds[1] : fds[2];
            const auto take = d->line.NextTake();
            if (take && *take > now)
                wakeAt(std::max(*take, now + kShortestWait));
            else if (!d->from.hungUp && !d->line.Full())
                from.events |= POLLIN;
            if (d->writeBlocked)
                to.events |= POLLOUT;
            if (const auto next = d->line.NextEvent(now); next && *next > now)
                wakeAt(*next);
            anyHungUp = anyHungUp || d->from.hungUp;
        }
        if (anyHungUp)
            wakeAt(now + kHangUpCheck);
        // A side no program has open reports a hang-up at once: it is looked at on the timer.
        for (int i = 1; i <= 2; ++i) {
            if ((i == 1 ? a_ : b_).hungUp)
                fds[i].fd = -1;
        }
        timespec timeout{};
        if (wake) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::max(*wake - now, Clock::duration::zero()))
                                .count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        if (::ppoll(fds, 3, wake ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        if (fds[0].revents != 0)
            return;
        readableA = (fds[1].revents & (POLLIN | POLLERR)) != 0;
        readableB = (fds[2].revents & (POLLIN | POLLERR)) != 0;
        if ((fds[1].revents & POLLHUP) != 0)
            a_.hungUp = true;
        if ((fds[2].revents & POLLHUP) != 0)
            b_.hungUp = true;
        // A paced line that waited for its next frame reads again without a new readiness
        // report: the sender's bytes were still there when it stopped.
        const auto due = Clock::now();
        for (Direction* d : directions) {
            const auto take = d->line.NextTake();
            if (take && *take <= due)
                (&d->from == &a_ ? readableA : readableB) = true;
        }
    }
}

}  // namespace skapp
