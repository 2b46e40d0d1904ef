// A pseudo-terminal pair for tests: the master side stays with the test, the slave path is what
// the code under test opens as its serial device.
#pragma once

#include <cstddef>
#include <string>

namespace sktest {

// What the kernel holds for a tty, read through TCGETS2 (so custom baud rates are visible).
struct TtySettings {
    unsigned int iflag = 0;
    unsigned int oflag = 0;
    unsigned int cflag = 0;
    unsigned int lflag = 0;
    unsigned int ispeed = 0;
    unsigned int ospeed = 0;
    unsigned char vstart = 0;
    unsigned char vstop = 0;
};

class PtyPair {
  public:
    // Opens a new pair; raises std::runtime_error naming the failing call.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    // The slave's termios as seen from the master (Linux gives the slave's settings there).
    TtySettings SlaveSettings() const;

  private:
    int master_ = -1;
    std::string slavePath_;
};

// Reads from `fd` until `count` bytes have come or `timeoutMs` has passed without any; returns
// what came.
std::string ReadUpTo(int fd, std::size_t count, int timeoutMs);

// Descriptors and threads this process has now (from /proc/self).
int CountOpenDescriptors();
int CountThreads();

// Flag values of the kernel's termios, for comparing with TtySettings.
unsigned int CflagCSTOPB();
unsigned int CflagCRTSCTS();
unsigned int CflagPARENB();
unsigned int CflagPARODD();
unsigned int CflagCMSPAR();
unsigned int CflagCSIZE();
unsigned int CflagCS(int bits);  // CS5..CS8
unsigned int IflagIXON();
unsigned int IflagIXOFF();

}  // namespace sktest
