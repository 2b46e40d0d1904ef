// Uses the kernel's termios2 interface directly; <termios.h> is not included here because it
// clashes with <asm/termbits.h>.
#include "support/Pty.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sktest {

namespace {
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::strerror(errno));
}
}  // namespace

PtyPair::PtyPair() {
    // Close-on-exec keeps the master out of programs the test starts; an inherited copy would hold
    // the pair open after the destructor.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        Fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ::close(master_);
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        Fail("ptsname_r");
    }
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    if (master_ >= 0)
        ::close(master_);
}

// Changes only the flags below and writes the rest back as read, so speeds and control characters
// stay as they were.
void PtyPair::MakeRaw() {
    struct termios2 t {};
    if (ioctl(master_, TCGETS2, &t) != 0)
        Fail("TCGETS2 on the master");
    // With ICRNL left on, a received 0x0D would arrive as 0x0A, and IXON would swallow the XON and
    // XOFF bytes 0x11 and 0x13 of binary data.
    t.c_iflag &=
        ~static_cast<unsigned>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<unsigned>(OPOST);
    t.c_lflag &= ~static_cast<unsigned>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<unsigned>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    if (ioctl(master_, TCSETS2, &t) != 0)
        Fail("TCSETS2 on the master");
}

TtySettings PtyPair::SlaveSettings() const {
    struct termios2 t {};
    if (ioctl(master_, TCGETS2, &t) != 0)
        Fail("TCGETS2 on the master");
    TtySettings s;
    s.iflag = t.c_iflag;
    s.oflag = t.c_oflag;
    s.cflag = t.c_cflag;
    s.lflag = t.c_lflag;
    s.ispeed = t.c_ispeed;
    s.ospeed = t.c_ospeed;
    s.vstart = t.c_cc[VSTART];
    s.vstop = t.c_cc[VSTOP];
    return s;
}

MasterRelay::MasterRelay(int masterA, int masterB) : a_(masterA), b_(masterB) {
    for (const int fd : {a_, b_}) {
        // One thread serves both directions, so a write that blocked on a full side would stop the
        // other direction as well. The flags are read first to keep those already set.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            Fail("fcntl O_NONBLOCK");
    }
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        Fail("pipe2");
    // Started last, because Run uses both descriptors and the stop pipe at once.
    thread_ = std::thread([this] { Run(); });
}

MasterRelay::~MasterRelay() {
    const char stop = 1;
    (void)!::write(stopPipe_[1], &stop, 1);
    // The pipe may be closed only after the join, since the thread still polls its reading end
    // until then.
    thread_.join();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// Each round asks poll only for what can be used now, then reads and writes at most once per
// direction. Ends when the stop pipe becomes readable or poll fails for a reason other than an
// interruption.
void MasterRelay::Run() {
    // Bytes read from one side and not yet written to the other.
    constexpr std::size_t kHoldLimit = 64 * 1024;
    // One way through the relay. Bytes wait in pending until the other side takes them; fromHungUp
    // holds only from one round to the next.
    struct Direction {
        int from;
        int to;
        std::string pending;
        bool fromHungUp = false;
    };
    Direction aToB{a_, b_, {}};
    Direction bToA{b_, a_, {}};
    char buf[16384];
    for (;;) {
        // Slot 0: stop; 1: side A; 2: side B.
        pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {a_, 0, 0}, {b_, 0, 0}};
        bool hungUp = false;
        for (Direction* d : {&aToB, &bToA}) {
            // Each side has a single poll entry, shared by the direction that reads from it and
            // the one that writes to it, so the events are added up.
            pollfd& from = d->from == a_ ? fds[1] : fds[2];
            pollfd& to = d->to == a_ ? fds[1] : fds[2];
            // The limit is checked before the read, so pending can pass it by one buffer: 65535
            // bytes held plus 16384 read makes 81919.
            if (!d->fromHungUp && d->pending.size() < kHoldLimit)
                from.events |= POLLIN;
            if (!d->pending.empty())
                to.events |= POLLOUT;
            hungUp = hungUp || d->fromHungUp;
        }
        // A side whose slave is closed reports a hang-up at once; it is looked at again every
        // few milliseconds instead of being polled for.
        for (int i = 1; i <= 2; ++i) {
            // poll reports a hang-up even when no events are asked for, and would return at once
            // over and over. It ignores entries with a negative descriptor.
            if (fds[i].events == 0)
                fds[i].fd = -1;
        }
        if (::poll(fds, 3, hungUp ? 5 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        // Cleared after each wait, so the round after the 5 ms pause asks for that side again; if
        // the read still fails, the flag is set anew.
        aToB.fromHungUp = false;
        bToA.fromHungUp = false;
        for (Direction* d : {&aToB, &bToA}) {
            const pollfd& from = d->from == a_ ? fds[1] : fds[2];
            const pollfd& to = d->to == a_ ? fds[1] : fds[2];
            if ((from.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::read(d->from, buf, sizeof buf);
                if (n > 0)
                    d->pending.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    d->fromHungUp = true;
            }
            // A write may take only part of the bytes; the rest stays in order for a later round.
            if (!d->pending.empty() && (to.revents & (POLLOUT | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::write(d->to, d->pending.data(), d->pending.size());
                if (n > 0)
                    d->pending.erase(0, static_cast<std::size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    d->pending.clear();  // nobody has that side open: the bytes are lost
            }
        }
    }
}

// The time limit starts again with each piece that comes, so the whole call can last longer than
// timeoutMs. A closed or failing descriptor ends it early with what has come.
std::string ReadUpTo(int fd, std::size_t count, int timeoutMs) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        // Never asks for more than is missing: with 6 of 10 bytes read it asks for 4, and later
        // bytes stay for the next reader.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

namespace {
// Names starting with a dot are left out, which drops "." and "..". Returns -1 when the folder
// cannot be opened.
int CountEntries(const char* dir) {
    int n = 0;
    DIR* d = opendir(dir);
    if (d == nullptr)
        return -1;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.')
            ++n;
    }
    closedir(d);
    return n;
}
}  // namespace

// The descriptor that opendir uses is listed too, so the number is one too high each time;
// differences between two calls are right.
int CountOpenDescriptors() {
    return CountEntries("/proc/self/fd");
}

int CountThreads() {
    return CountEntries("/proc/self/task");
}

// These functions hand out the kernel's values so that a test can include <termios.h> and still
// compare with TtySettings.
unsigned int CflagCSTOPB() {
    return CSTOPB;
}
unsigned int CflagCRTSCTS() {
    return CRTSCTS;
}
unsigned int CflagPARENB() {
    return PARENB;
}
unsigned int CflagPARODD() {
    return PARODD;
}
unsigned int CflagCMSPAR() {
    return CMSPAR;
}
unsigned int CflagCSIZE() {
    return CSIZE;
}
unsigned int CflagCS(int bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        // Any number other than 5, 6 or 7 gives CS8.
        default:
            return CS8;
    }
}
unsigned int IflagIXON() {
    return IXON;
}
unsigned int IflagIXOFF() {
    return IXOFF;
}

}  // namespace sktest
