/*
 * Runs a forked child on the master it is given and steers it over two pipes: nine-byte commands
 * go down one, one-byte verdicts come back on the other. The child's loop polls the command pipe
 * and the master together, and the last command decides whether bytes read from the master are
 * echoed, checked or dropped. Commands are not acknowledged, so the parent goes on as soon as the
 * pipe has taken them. Closing the command pipe is the signal to quit.
 */
#include "Peer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace skbench {

namespace {

// An op byte, then the count in the machine's own byte order; both ends are the same program, so
// nothing is converted.
constexpr std::size_t kCommandSize = 1 + sizeof(std::uint64_t);
constexpr std::size_t kChunk = kPatternSpan;

// Repeats `call` (read or write) until `count` bytes have moved; false at end of file or on an
// error.
template <typename Byte, typename Call>
bool MoveAll(Call call, int fd, Byte* p, std::size_t count) {
    while (count > 0) {
        const ssize_t n = call(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* buf, std::size_t count) {
    return MoveAll(::read, fd, static_cast<char*>(buf), count);
}

bool WriteAll(int fd, const void* buf, std::size_t count) {
    return MoveAll(::write, fd, static_cast<const char*>(buf), count);
}

// Closes every descriptor from 3 on except the three given, so that the peer holds none of the
// devices, pipes and event handles of the parent.
void CloseOthers(int a, int b, int c) {
    // Sorting turns the job into closing the gaps between neighbours. With 5, 7 and 8 kept, it
    // closes 3 to 4, then 6, finds no gap before 8, and finally closes 9 upwards.
    int keep[3] = {a, b, c};
    std::sort(keep, keep + 3);
    unsigned from = 3;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > from)
            ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = std::max(from, static_cast<unsigned>(fd) + 1);
    }
    ::close_range(from, ~0U, 0);
}

// The peer process. Only system calls from here on: the parent may have threads running.
[[noreturn]] void RunPeer(int master, int command, int reply) {
    CloseOthers(master, command, reply);
    enum class Mode { idle, echo, sink } mode = Mode::idle;
    std::uint64_t expected = 0;
    std::uint64_t seen = 0;
    bool intact = true;
    // Static storage, because another thread of the parent may have held the heap's lock at the
    // moment of the fork.
    static unsigned char buf[kChunk];
    for (;;) {
        pollfd fds[2] = {{command, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(2);
        }
        // Commands go before data. A closed pipe also sets revents (POLLHUP), and the read below
        // then meets end of file and ends the process.
        if (fds[0].revents != 0) {
            unsigned char cmd[kCommandSize];
            if (!ReadAll(command, cmd, sizeof cmd))
                ::_exit(0);
            std::uint64_t count = 0;
            std::memcpy(&count, cmd + 1, sizeof count);
            switch (cmd[0]) {
                case 'E':
                    mode = Mode::echo;
                    break;
                case 'I':
                    mode = Mode::idle;
                    break;
                case 'S':
                    mode = Mode::sink;
                    expected = count;
                    seen = 0;
                    intact = true;
                    break;
                case 'O':
                    // Runs to the end before the loop polls again: a count of 150000 goes out as
                    // 65536, 65536 and 18928 bytes, and later commands wait in the pipe.
                    mode = Mode::idle;
                    for (std::uint64_t sent = 0; sent < count;) {
                        const std::size_t n = count - sent < kChunk ? count - sent : kChunk;
                        if (!WriteAll(master, PatternFrom(sent), n))
                            ::_exit(3);
                        sent += n;
                    }
                    break;
                default:
                    ::_exit(0);
            }
            continue;  // a command may change what the bytes waiting on the master mean
        }
        if (fds[1].revents == 0)
            continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // With the slave closed, the main poll would return at once over and over; waiting up to
        // 50 ms on the command pipe alone prevents a busy loop and still wakes for a command.
        if (n <= 0) {
            // The slave side is closed (EIO): nothing to do until the next command.
            pollfd wait = {command, POLLIN, 0};
            ::poll(&wait, 1, 50);
            continue;
        }
        switch (mode) {
            case Mode::echo:
                if (!WriteAll(master, buf, static_cast<std::size_t>(n)))
                    ::_exit(3);
                break;
            case Mode::sink:
                if (!MatchesPattern(buf, static_cast<std::size_t>(n), seen))
                    intact = false;
                seen += static_cast<std::uint64_t>(n);
                // Surplus bytes count as damage: with 100 expected, reads of 60 and 50 bring seen
                // to 110 and the verdict is 'X'. Going idle afterwards keeps it to one verdict per
                // Sink.
                if (seen >= expected) {
                    const char done = intact && seen == expected ? 'D' : 'X';
                    if (!WriteAll(reply, &done, 1))
                        ::_exit(3);
                    mode = Mode::idle;
                }
                break;
            case Mode::idle:
                break;
        }
    }
}

}  // namespace

Peer::Peer(int masterFd) {
    int command[2];
    int reply[2];
    if (::pipe(command) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    if (::pipe(reply) != 0) {
        ::close(command[0]);
        ::close(command[1]);
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    PatternFrom(0);  // builds the pattern table here, not in the forked process
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::close(command[1]);
        ::close(reply[0]);
        RunPeer(masterFd, command[0], reply[1]);
    }
    ::close(command[0]);
    ::close(reply[1]);
    command_ = command[1];
    reply_ = reply[0];
}

Peer::~Peer() {
    ::close(command_);  // the peer leaves when its command pipe ends
    // A hundred tries 10 ms apart. A peer stuck writing to a master that nobody drains does not
    // get back to its command pipe, hence the kill.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ::close(reply_);
            return;
        }
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(reply_);
}

void Peer::Echo() {
    Command('E', 0);
}
void Peer::Sink(std::uint64_t count) {
    Command('S', count);
}
void Peer::Source(std::uint64_t count) {
    Command('O', count);
}
void Peer::Idle() {
    Command('I', 0);
}

// A return of 0 also covers a failed poll and a peer that has exited, whose closed pipe reads as
// end of file.
char Peer::WaitReply(int timeoutMs) const {
    pollfd fd = {reply_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return 0;
    char c = 0;
    return ::read(reply_, &c, 1) == 1 ? c : 0;
}

void Peer::Command(char op, std::uint64_t count) {
    unsigned char cmd[kCommandSize];
    cmd[0] = static_cast<unsigned char>(op);
    std::memcpy(cmd + 1, &count, sizeof count);
    if (!WriteAll(command_, cmd, sizeof cmd))
        throw std::runtime_error("the benchmark peer has gone");
}

}  // namespace skbench
