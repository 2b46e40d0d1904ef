// The kernel's terminal settings of a tty (termios2) as plain data, the mapping between them and
// the device control block, and the few tty ioctls the POSIX device needs. Internal to the
// platform layer.
//
// The kernel's own header for termios2 clashes with <termios.h>, so it is included only by
// Termios.cpp; everything else works on TermiosState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Comm.h"

namespace skos::detail {

// Room for the control characters of every architecture's termios2 (19 on most).
inline constexpr std::size_t kTermiosCcMax = 32;

struct TermiosState {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::array<std::uint8_t, kTermiosCcMax> cc{};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// TCGETS2 / TCSETS2 on an open tty. False with errno set when the kernel refuses.
bool GetTermios(int fd, TermiosState* t);
bool SetTermios(int fd, const TermiosState& t);

// Raw mode: no input translation, no output processing, no echo, line editing or signals, no
// software flow control; 8 data bits, no parity, receiver on, carrier ignored; reads return at
// once with what is there (VMIN 0, VTIME 0). With `errorMarks`, PARMRK is on (and IGNBRK, BRKINT,
// IGNPAR off), so that the kernel marks breaks and error bytes in the input (TtyInput.h decodes
// them). Without, breaks and error bytes are ignored (IGNBRK, IGNPAR on; PARMRK, INPCK off): the
// kernel then passes input on untouched on its fastest path. That suits a device that can have no
// line errors (a pseudo-terminal).
void MakeRawTermios(TermiosState* t, bool errorMarks);

// Writes every part of `dcb` that the kernel is to enforce into `t` and leaves the rest of `t`
// alone: speed (any rate, through BOTHER), data bits, parity (mark and space through CMSPAR), stop
// bits, CRTSCTS for CTS output flow or RTS handshake (the UART driver acts on it per byte), and
// INPCK for parity checking. CLOCAL and CREAD are always set; IXON, IXOFF, IXANY, ISTRIP and
// BRKINT never: XON/XOFF flow control is the driver's, which must see those bytes. With
// `errorMarks` PARMRK is set and IGNPAR and IGNBRK are not; without, the input flags are those of
// MakeRawTermios without marks whatever `dcb` says (parity checking is then not the kernel's).
void DcbToTermios(const DCB& dcb, TermiosState* t, bool errorMarks);

// Overwrites the fields of `dcb` that the kernel holds (speed, framing, hardware flow, and with
// `errorMarks` fParity from INPCK) with what `t` says and keeps the rest of `dcb`. CRTSCTS reads
// back as the CTS/RTS setting `dcb` already has when that setting asks for it; otherwise as full
// RTS/CTS handshake. fBinary is always set.
void TermiosToDcb(const TermiosState& t, DCB* dcb, bool errorMarks);

// True when the device holds the parts of `wanted` that a driver may change or drop on its own:
// the speed (within 3 %, the tolerance of an asynchronous line) and CRTSCTS. Data bits and parity
// are not compared: a pseudo-terminal always forces 8 data bits without parity.
bool TermiosHonours(const TermiosState& wanted, const TermiosState& got);

// Modem-control outputs. -1 leaves a line alone, 0 lowers it, 1 raises it. A device without
// modem lines (a pseudo-terminal: TIOCMGET fails with ENOTTY or EINVAL) is left alone and counts
// as success. On any other failure the lines are put back as they were and false is returned
// with errno set.
bool SetModemLines(int fd, int dtr, int rts);

// Drops what the kernel still holds unsent (TCFLSH with TCOFLUSH).
void DropKernelOutput(int fd);

}  // namespace skos::detail
