// Uses the kernel's termios2 interface directly; <termios.h> is not included here because it
// clashes with <asm/termbits.h>.
#include "support/Pty.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
