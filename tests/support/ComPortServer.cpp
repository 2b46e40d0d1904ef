/*
 * Runs a one-connection TCP server on its own thread, so that a test can play the far end of a
 * networked serial port. The constructor binds and starts the thread; Run accepts a client, sends
 * the greeting and hands over to Serve, which puts received bytes into data_ directly or through
 * the Take state machine. Finished com-port subnegotiations are recorded in requests_ and may
 * trigger replies. Test threads and the server thread share the connection and the records under
 * mutex_, and changed_ wakes waiting tests after each received chunk.
 */
#include "support/ComPortServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sktest {

namespace {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       COMPORT = 44;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// CTS, DSR and carrier on.
constexpr std::uint8_t kInitialModemState = 0xB0;

// Commands outside these two ranges are recorded but get no reply of this kind. 11 is inside, so
// it gets one besides the modem-state notification.
bool AnswersWithValue(std::uint8_t command) {
    return (command >= 1 && command <= 5) || (command >= 10 && command <= 12);
}

}  // namespace

ComPortServer::ComPortServer(Mode mode, Greeting greeting, bool ipv6)
    : mode_(mode), greeting_(greeting), ipv6_(ipv6) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        Fail("socket");
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // below reads it back.
    sockaddr_storage a{};
    socklen_t len = 0;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(listener_);
        Fail("bind/listen");
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0)
        Fail("pipe2");
    // Started last, because Run polls the listener and the stop pipe straight away.
    thread_ = std::thread([this] { Run(); });
}

ComPortServer::~ComPortServer() {
    // Nobody reads this byte, so the pipe stays readable and stops the thread whether it polls in
    // Run or in Serve. The descriptors may be closed only after the join.
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listener_);
}

std::string ComPortServer::Name(const std::string& suffix) const {
    return std::string(mode_ == Mode::rfc2217 ? "rfc2217" : "socket") +
           (ipv6_ ? "://[::1]:" : "://127.0.0.1:") + std::to_string(port_) + suffix;
}

void ComPortServer::SetAnswerer(Answerer answerer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answerer_ = std::move(answerer);
}

std::string ComPortServer::WaitForData(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before sleeping, so data that came earlier counts. data_ is never
    // cleared, so `count` is a total since the start.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return data_.size() >= count; });
    return data_;
}

std::string ComPortServer::Data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

bool ComPortServer::WaitForRequest(std::uint8_t command, std::optional<std::uint32_t> value,
                                   int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const ComPortRequest& r : requests_) {
            if (r.command == command && (!value || r.value == *value))
                return true;
        }
        return false;
    });
}

std::vector<ComPortRequest> ComPortServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void ComPortServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

// Holds mutex_ for the whole message, so bytes from a test thread and the server thread cannot
// interleave; callers must not hold it already, as it is not recursive. Without a client the bytes
// are dropped silently.
void ComPortServer::Send(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (client_ >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error, where SIGPIPE would
        // by default end the test process. A partial send continues from `done`.
        const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void ComPortServer::SendData(const std::string& data) {
    std::vector<std::uint8_t> bytes;
    for (char c : data) {
        const auto b = static_cast<std::uint8_t>(c);
        bytes.push_back(b);
        if (b == IAC && mode_ == Mode::rfc2217)
            bytes.push_back(IAC);
    }
    Send(bytes);
}

void ComPortServer::SendRaw(const std::vector<std::uint8_t>& bytes) {
    Send(bytes);
}

void ComPortServer::SendCommand(std::uint8_t command, std::optional<std::uint8_t> value) {
    // For example, command 107 with value 0xB0 goes out as FF FA 2C 6B B0 FF F0. A value of 255 is
    // doubled so that it is not taken for the start of the closing IAC SE.
    std::vector<std::uint8_t> bytes = {IAC, SB, COMPORT, command};
    if (value) {
        bytes.push_back(*value);
        if (*value == IAC)
            bytes.push_back(IAC);
    }
    bytes.insert(bytes.end(), {IAC, SE});
    Send(bytes);
}

void ComPortServer::Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shuts down without closing: Serve then sees the end of input and Run closes the descriptor,
    // so its number cannot be reused while the server thread still polls it.
    if (client_ >= 0)
        ::shutdown(client_, SHUT_RDWR);
}

void ComPortServer::Run() {
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if ((fds[0].revents & POLLIN) != 0)
        return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = fd;
    }
    if (mode_ == Mode::rfc2217) {
        if (greeting_ == Greeting::accept) {
            Send({IAC, DO, COMPORT, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, WILL, 3});
        } else if (greeting_ == Greeting::refuse) {
            Send({IAC, DONT, COMPORT, IAC, DO, 0, IAC, WILL, 0});
        }
    }
    Serve(fd);
    // Closing and resetting under one lock keeps Send and Disconnect from using a descriptor that
    // is already closed.
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(client_);
    client_ = -1;
}

void ComPortServer::Serve(int fd) {
    std::uint8_t buf[4096];
    for (;;) {
        pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if ((fds[0].revents & POLLIN) != 0)
            return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (mode_ == Mode::raw) {
                std::lock_guard<std::mutex> lock(mutex_);
                data_ += static_cast<char>(buf[i]);
            } else {
                Take(buf[i]);
            }
        }
        changed_.notify_all();
    }
}

// state_ and sb_ outlive each recv call, so a sequence cut between two chunks is still decoded as
// one.
void ComPortServer::Take(std::uint8_t b) {
    switch (state_) {
        case State::data:
            if (b == IAC) {
                state_ = State::iac;
            } else {
                std::lock_guard<std::mutex> lock(mutex_);
                data_ += static_cast<char>(b);
            }
            return;
        case State::iac:
            if (b == IAC) {
                std::lock_guard<std::mutex> lock(mutex_);
                data_ += static_cast<char>(IAC);
                state_ = State::data;
            } else if (b == SB) {
                sb_.clear();
                state_ = State::sb;
            } else if (b == DO || b == DONT || b == WILL || b == WONT) {
                state_ = State::verb;  // the greeting answered the client's requests already
            } else {
                state_ = State::data;
            }
            return;
        case State::verb:
            // Swallows the option byte after the verb, which would otherwise land in data_.
            state_ = State::data;
            return;
        case State::sb:
            if (b == IAC) {
                state_ = State::sbIac;
            } else {
                sb_.push_back(b);
            }
            return;
        case State::sbIac:
            if (b == SE) {
                EndSubnegotiation();
                state_ = State::data;
            } else {
                sb_.push_back(b);
                state_ = State::sb;
            }
            return;
    }
}

void ComPortServer::EndSubnegotiation() {
    if (sb_.size() < 2 || sb_[0] != COMPORT)
        return;
    ComPortRequest r;
    r.command = sb_[1];
    // The first byte is the highest: 00 00 25 80 gives 0x2580, a baud rate of 9600.
    for (std::size_t i = 2; i < sb_.size(); ++i)
        r.value = (r.value << 8) | sb_[i];
    // As ser2net does, the lines are reported once the client asks for their changes.
    if (r.command == 11)
        SendCommand(107, kInitialModemState);
    std::optional<std::uint32_t> answer;
    {
        // The answerer runs with mutex_ held, so it must not call this object's locking methods.
        // Both sends stay outside this block because Send takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
        if (AnswersWithValue(r.command))
            answer = answerer_ ? answerer_(r) : std::optional<std::uint32_t>(r.value);
    }
    if (!answer)
        return;
    std::vector<std::uint8_t> reply = {IAC, SB, COMPORT,
                                       static_cast<std::uint8_t>(r.command + 100)};
    // Command 1 is answered with four bytes, the others with one. An answer of 9600 goes through
    // shifts 24, 16, 8 and 0 as 00 00 25 80; in a one-byte answer the higher bits are cut off.
    const int bytes = r.command == 1 ? 4 : 1;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        const auto v = static_cast<std::uint8_t>(*answer >> shift);
        reply.push_back(v);
        if (v == IAC)
            reply.push_back(IAC);
    }
    reply.insert(reply.end(), {IAC, SE});
    Send(reply);
}

}  // namespace sktest
