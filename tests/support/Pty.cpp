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

std::string ReadUpTo(int fd, std::size_t count, int timeoutMs) {
    std::string got;
    char buf[4096];
    while (got.size() < count) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

namespace {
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

int CountOpenDescriptors() {
    return CountEntries("/proc/self/fd");
}

int CountThreads() {
    return CountEntries("/proc/self/task");
}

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
