// The reference: one thread, a non-blocking descriptor, poll, read and write; on a
// pseudo-terminal, or as a plain TCP client of a remote port's server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Subject.h"

namespace skbench {

namespace {

// Call it straight after the failing system call, since the message is built from errno.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Apart from the name, the two kinds differ only in how Open gets the descriptor. After that it is
// non-blocking either way, so the transfer methods share one pattern: poll with the timeout, move
// what fits, go round again on EAGAIN or EINTR.
class PlainSubject : public Subject {
  public:
    explicit PlainSubject(bool tcp) : tcp_(tcp) {}

    std::string Name() const override {
        return tcp_ ? "plain TCP client" : "plain poll/read/write";
    }

    void Open(const std::string& devicePath) override {
        if (tcp_) {
            Connect(devicePath);
            return;
        }
        fd_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            Fail("open " + devicePath);
        termios t{};
        if (tcgetattr(fd_, &t) != 0)
            Fail("tcgetattr");
        // Raw mode stops the terminal from echoing, translating or acting on bytes; the pattern
        // runs through 0 to 250 and so includes control characters.
        cfmakeraw(&t);
        // With a minimum of 0 an empty read could return 0, which Receive treats as a failure;
        // with 1 it gives EAGAIN.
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
            // Neighbouring rounds send different bytes, so an echo left over from the round before
            // is noticed.
            const char sent = static_cast<char>(PatternByte(static_cast<std::uint64_t>(i)));
            const Clock::time_point start = Clock::now();
            // Writes first and polls only if the descriptor does not take the byte, so the usual
            // round has no extra poll in its time.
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
            // got is the stream position of the first byte in buf, so reads may split the stream
            // anywhere. The last read may go past count; its surplus is checked as well.
            CheckPattern(buf.data(), static_cast<std::size_t>(n), got);
            got += static_cast<std::uint64_t>(n);
        }
    }

    // Ends on the peer's verdict, not on the last write, so a normal return means that the bytes
    // arrived intact. The peer must already have been told to Sink the same count; nothing here
    // does it.
    void Send(std::uint64_t count, Peer& peer, const Settings& settings) override {
        std::vector<char> chunk;
        std::uint64_t sent = 0;
        std::size_t offset = 0;
        for (;;) {
            // Once all is sent, POLLOUT is no longer asked for: a writable descriptor would make
            // poll return at once instead of sleeping until the verdict.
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
            // Refills only when the chunk is used up, which makes sent the position of its first
            // byte. For 100000 bytes the chunks are 65536 and 34464; if a write takes just 4096,
            // offset moves to 4096 and the next write goes on from there.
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
    // Connects to the server of "socket://127.0.0.1:PORT" with the options a latency-minded
    // client sets (no Nagle delay), and no others.
    void Connect(const std::string& name) {
        const std::string prefix = "socket://127.0.0.1:";
        if (name.rfind(prefix, 0) != 0)
            throw std::runtime_error("not a loopback socket:// name: " + name);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(name.substr(prefix.size()))));
        // Still blocking here, so connect returns with the connection made or failed; O_NONBLOCK
        // follows once it stands.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            Fail("connect " + name);
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK) != 0)
            Fail("fcntl");
    }

    // Returns on an error or hangup too, leaving it to the following read or write to report it. A
    // signal restarts the wait with the full timeout.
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

    bool tcp_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<Subject> MakePlainSubject() {
    return std::make_unique<PlainSubject>(false);
}

std::unique_ptr<Subject> MakePlainTcpSubject() {
    return std::make_unique<PlainSubject>(true);
}

}  // namespace skbench
