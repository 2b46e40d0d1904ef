// Uses the kernel's termios2 interface directly, so that any baud rate can be set and read back.
// <termios.h> is not included here because it clashes with <asm/termbits.h>.
#include "platform/Termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace skos::detail {

namespace {

// ToKernel and FromKernel copy NCCS bytes to and from TermiosState::cc, so a larger NCCS would run
// past that array.
static_assert(NCCS <= kTermiosCcMax, "TermiosState has no room for this kernel's c_cc");

// Starts from a zeroed record, so nothing left in *k reaches the kernel. Bytes of s.cc from NCCS
// onwards are not passed on.
void ToKernel(const TermiosState& s, struct termios2* k) {
    *k = termios2{};
    k->c_iflag = s.iflag;
    k->c_oflag = s.oflag;
    k->c_cflag = s.cflag;
    k->c_lflag = s.lflag;
    k->c_line = s.line;
    std::memcpy(k->c_cc, s.cc.data(), NCCS);
    k->c_ispeed = s.ispeed;
    k->c_ospeed = s.ospeed;
}

void FromKernel(const struct termios2& k, TermiosState* s) {
    *s = TermiosState{};
    s->iflag = k.c_iflag;
    s->oflag = k.c_oflag;
    s->cflag = k.c_cflag;
    s->lflag = k.c_lflag;
    s->line = k.c_line;
    std::memcpy(s->cc.data(), k.c_cc, NCCS);
    s->ispeed = k.c_ispeed;
    s->ospeed = k.c_ospeed;
}

// Sizes other than 5, 6 and 7 all become 8 data bits, with no error for an odd value such as 9.
tcflag_t CsizeOf(BYTE byteSize) {
    switch (byteSize) {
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

BYTE ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// CMSPAR turns the odd/even choice into a fixed parity bit: with PARODD it is mark, without it
// space. Unknown values mean no parity.
tcflag_t ParityFlagsOf(BYTE parity) {
    switch (parity) {
        case ODDPARITY:
            return PARENB | PARODD;
        case EVENPARITY:
            return PARENB;
        case MARKPARITY:
            return PARENB | CMSPAR | PARODD;
        case SPACEPARITY:
            return PARENB | CMSPAR;
        default:
            return 0;
    }
}

// Reverses ParityFlagsOf. PARENB is tested first because the other two bits have no effect without
// it: PARODD alone reads as NOPARITY.
BYTE ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0)
        return NOPARITY;
    if ((cflag & CMSPAR) != 0)
        return (cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    return (cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
}

void SetFlag(DWORD* flags, DWORD bit, bool on) {
    if (on) {
        *flags |= bit;
    } else {
        *flags &= ~bit;
    }
}

// The RTS mode is a field of several bits, so the old mode is cleared before the new one is put
// in; a plain OR would mix the two.
void SetRtsControl(DCB* dcb, DWORD mode) {
    dcb->Flags = (dcb->Flags & ~DCB_fRtsControlMask) | (mode << DCB_fRtsControlShift);
}

// The input flags that say how the kernel treats breaks and bytes with errors.
void SetErrorInputFlags(TermiosState* t, bool errorMarks, bool parityCheck) {
    // All five flags are cleared first, so the result depends on the two arguments and not on
    // earlier settings. BRKINT is never set again.
    t->iflag &= ~static_cast<std::uint32_t>(INPCK | PARMRK | IGNPAR | IGNBRK | BRKINT);
    if (!errorMarks) {
        t->iflag |= IGNBRK | IGNPAR;
        return;
    }
    t->iflag |= PARMRK;
    if (parityCheck)
        t->iflag |= INPCK;
}

}  // namespace

// Leaves *t untouched when the ioctl fails.
bool GetTermios(int fd, TermiosState* t) {
    struct termios2 k {};
    if (ioctl(fd, TCGETS2, &k) != 0)
        return false;
    FromKernel(k, t);
    return true;
}

// TCSETS2 applies the settings at once, without waiting for queued output. Success does not prove
// that the driver took every value; read them back and compare with TermiosHonours.
bool SetTermios(int fd, const TermiosState& t) {
    struct termios2 k {};
    ToKernel(t, &k);
    return ioctl(fd, TCSETS2, &k) == 0;
}

// Changes an existing state, so call it on one read by GetTermios. The speeds, CSTOPB and CRTSCTS
// stay as they were.
void MakeRawTermios(TermiosState* t, bool errorMarks) {
    t->iflag &= ~static_cast<std::uint32_t>(ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                                            IUCLC | IMAXBEL);
    SetErrorInputFlags(t, errorMarks, false);
    t->oflag &= ~static_cast<std::uint32_t>(OPOST);
    t->lflag &= ~static_cast<std::uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB);
    t->cflag |= CS8 | CLOCAL | CREAD;
    t->cc[VMIN] = 0;
    t->cc[VTIME] = 0;
}

void DcbToTermios(const DCB& dcb, TermiosState* t, bool errorMarks) {
    const DWORD rts = DcbRtsControl(dcb);
    // The kernel has a single switch for hardware flow control, so asking for either direction
    // turns on both.
    const bool ctsFlow = (dcb.Flags & DCB_fOutxCtsFlow) != 0 || rts == RTS_CONTROL_HANDSHAKE;

    // The input speed follows the output speed (CIBAUD left at 0).
    t->cflag &= ~static_cast<std::uint32_t>(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR |
                                            CSTOPB | CRTSCTS);
    // BOTHER makes the kernel take the rate from the numeric speed fields instead of a fixed rate
    // code, so a rate like 250000 can be passed as it is.
    t->cflag |= BOTHER | CsizeOf(dcb.ByteSize) | ParityFlagsOf(dcb.Parity) | CLOCAL | CREAD;
    // Two stop bits, or one and a half with 5 data bits: the UART derives which from CSIZE.
    if (dcb.StopBits != ONESTOPBIT)
        t->cflag |= CSTOPB;
    if (ctsFlow)
        t->cflag |= CRTSCTS;
    t->ispeed = dcb.BaudRate;
    t->ospeed = dcb.BaudRate;

    // Software flow control runs in the driver, which sees the XON/XOFF bytes; with marks, breaks
    // and errors are always seen and INPCK is parity checking.
    t->iflag &= ~static_cast<std::uint32_t>(IXON | IXOFF | IXANY | ISTRIP);
    SetErrorInputFlags(t, errorMarks, (dcb.Flags & DCB_fParity) != 0);
}

// *dcb is input as well as output: its present RTS and CTS settings decide how CRTSCTS is read
// back, so pass the block last in use and not an empty one.
void TermiosToDcb(const TermiosState& t, DCB* dcb, bool errorMarks) {
    dcb->BaudRate = t.ospeed;
    dcb->ByteSize = ByteSizeOf(t.cflag);
    dcb->Parity = ParityOf(t.cflag);
    if ((t.cflag & CSTOPB) == 0) {
        dcb->StopBits = ONESTOPBIT;
    } else {
        // CSTOPB does not record which length was asked for, so the data bits decide: TWOSTOPBITS
        // set with 5 data bits reads back as ONE5STOPBITS.
        dcb->StopBits = (t.cflag & CSIZE) == CS5 ? ONE5STOPBITS : TWOSTOPBITS;
    }
    if (errorMarks)
        SetFlag(&dcb->Flags, DCB_fParity, (t.iflag & INPCK) != 0);

    const bool rtsHandshake = DcbRtsControl(*dcb) == RTS_CONTROL_HANDSHAKE;
    const bool ctsFlow = (dcb->Flags & DCB_fOutxCtsFlow) != 0;
    // If *dcb already asks for one direction, that choice is kept. A block with only the RTS
    // handshake does not gain CTS flow by being read back.
    if ((t.cflag & CRTSCTS) != 0) {
        // The kernel's CRTSCTS is both directions; without a stored choice it reads as both.
        if (!rtsHandshake && !ctsFlow) {
            dcb->Flags |= DCB_fOutxCtsFlow;
            SetRtsControl(dcb, RTS_CONTROL_HANDSHAKE);
        }
    } else {
        // The kernel does no hardware flow control here, so the block must not claim any. Only a
        // handshake is replaced; other RTS modes stay.
        dcb->Flags &= ~DCB_fOutxCtsFlow;
        if (rtsHandshake)
            SetRtsControl(dcb, RTS_CONTROL_ENABLE);
    }
    dcb->Flags |= DCB_fBinary;
}

bool TermiosHonours(const TermiosState& wanted, const TermiosState& got) {
    // Widened to 64 bits so that the multiplications below cannot overflow at high rates.
    const std::uint64_t w = wanted.ospeed;
    const std::uint64_t g = got.ospeed;
    const std::uint64_t diff = w > g ? w - g : g - w;
    // Compares in whole numbers without dividing. For 115200 the limit is 3456: 112000 is off by
    // 3200 and passes, 111000 is off by 4200 and fails.
    if (diff * 100 > w * 3)
        return false;
    return (wanted.cflag & CRTSCTS) == (got.cflag & CRTSCTS);
}

bool SetModemLines(int fd, int dtr, int rts) {
    int old = 0;
    // The old state is read first, both to detect a device without modem lines and to have
    // something to restore.
    if (ioctl(fd, TIOCMGET, &old) != 0) {
        return errno == ENOTTY || errno == EINVAL;
    }
    // Each line goes into at most one mask: dtr 1 with rts 0 gives raise = TIOCM_DTR and lower =
    // TIOCM_RTS. With -1 for both, the masks stay 0 and nothing is changed.
    int raise = 0;
    int lower = 0;
    if (dtr == 1)
        raise |= TIOCM_DTR;
    if (dtr == 0)
        lower |= TIOCM_DTR;
    if (rts == 1)
        raise |= TIOCM_RTS;
    if (rts == 0)
        lower |= TIOCM_RTS;
    // Setting and clearing bits by mask leaves the other modem lines alone. These are two separate
    // calls, so the first may have taken effect when the second fails.
    if ((raise == 0 || ioctl(fd, TIOCMBIS, &raise) == 0) &&
        (lower == 0 || ioctl(fd, TIOCMBIC, &lower) == 0)) {
        return true;
    }
    // The restoring ioctl can overwrite errno, so the first failure's value is kept for the
    // caller.
    const int err = errno;
    ioctl(fd, TIOCMSET, &old);
    errno = err;
    return false;
}

// Only unsent output is discarded; received bytes waiting to be read stay.
void DropKernelOutput(int fd) {
    ioctl(fd, TCFLSH, TCOFLUSH);
}

}  // namespace skos::detail
