// The reference: one thread, a non-blocking descriptor, poll, read and write.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Subject.h"

namespace skbench {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

class PlainSubject : public Subject {
  public:
    std::string Name() const override { return "plain poll/read/write"; }

    void Open(const std::string& devicePath) override {
        fd_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            Fail("open " + devicePath);
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            Fail("tcgetattr");
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &t) != 0)
            Fail("tcsetattr");
    }

    void Close() override {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void RoundTrips(int count, const Settings& settings, std::vector<double>& out) override {
        for (int i = 0; i < count; ++i) {
            const char sent = static_cast<char>(PatternByte(static_cast<std::uint64_t>(i)));
            const Clock::time_point start = Clock::now();
            while (::write(fd_, &sent, 1) != 1) {
                if (errno != EAGAIN && errno != EINTR)
                    Fail("write");
                WaitFor(POLLOUT, settings.timeoutMs);
            }
            char got = 0;
            for (;;) {
                WaitFor(POLLIN, settings.timeoutMs);
                const ssize_t n = ::read(fd_, &got, 1);
                if (n == 1)
                    break;
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    Fail("read");
            }
            out.push_back(MicrosecondsBetween(start, Clock::now()));
            if (got != sent)
                throw std::runtime_error("the echo differs from the byte sent");
        }
    }

    void Receive(std::uint64_t count, const Settings& settings) override {
        std::vector<char> buf(65536);
        for (std::uint64_t got = 0; got < count;) {
            WaitFor(POLLIN, settings.timeoutMs);
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                Fail("read");
            CheckPattern(buf.data(), static_cast<std::size_t>(n), got);
            got += static_cast<std::uint64_t>(n);
        }
    }

    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        std::vector<char> chunk;
        std::uint64_t sent = 0;
        std::size_t offset = 0;
        for (;;) {
            pollfd fds[2] = {{peer.ReplyFd(), POLLIN, 0},
                             {fd_, static_cast<short>(sent < count ? POLLOUT : 0), 0}};
            const int ready = ::poll(fds, 2, settings.timeoutMs);
            if (ready == 0)
                throw std::runtime_error("timed out sending");
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                Fail("poll");
            if (fds[0].revents != 0) {
                if (peer.WaitReply(0) != 'D')
                    throw std::runtime_error("the peer received other bytes than were sent");
                if (sent != count)
                    throw std::runtime_error("the peer finished before everything was sent");
                return;
            }
            if ((fds[1].revents & POLLOUT) == 0)
                continue;
            if (offset == chunk.size()) {
                FillPattern(chunk, sent,
                            static_cast<std::size_t>(std::min<std::uint64_t>(65536, count - sent)));
                offset = 0;
            }
            const ssize_t n = ::write(fd_, chunk.data() + offset, chunk.size() - offset);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                Fail("write");
            offset += static_cast<std::size_t>(n);
            sent += static_cast<std::uint64_t>(n);
        }
    }

  private:
    void WaitFor(short events, int timeoutMs) {
        for (;;) {
            pollfd fd = {fd_, events, 0};
            const int ready = ::poll(&fd, 1, timeoutMs);
            if (ready > 0)
                return;
            if (ready == 0)
                throw std::runtime_error("timed out waiting for the device");
            if (errno != EINTR)
                Fail("poll");
        }
    }

    int fd_ = -1;
};

}  // namespace

std::unique_ptr<Subject> MakePlainSubject() {
    return std::make_unique<PlainSubject>();
}

}  // namespace skbench
