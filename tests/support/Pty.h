// A pseudo-terminal pair for tests: the master side stays with the test, the slave path is what
// the code under test opens as its serial device.
#pragma once

#include <cstddef>
#include <string>
#include <thread>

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
    // Puts the slave into raw mode from the master side, so that bytes that reach it before a
    // program opens it wait as they would on a serial port: neither echoed nor edited.
    void MakeRaw();

  private:
    int master_ = -1;
    std::string slavePath_;
};

// Copies bytes both ways between the master sides of two pseudo-terminal pairs, like a cable
// between two serial ports, until destroyed; both descriptors are put into non-blocking mode.
// Reading from a side stops while 64 KiB read from it wait to be written, so a side that does
// not read holds up the other, as on a cable with flow control. A side whose slave nobody has
// open is looked at again every few milliseconds; bytes for it are lost.
class MasterRelay {
  public:
    // Raises std::runtime_error naming the failing call.
    MasterRelay(int masterA, int masterB);
    ~MasterRelay();
    MasterRelay(const MasterRelay&) = delete;
    MasterRelay& operator=(const MasterRelay&) = delete;

  private:
    void Run();

    int a_;
    int b_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

// Two pseudo-terminal pairs joined master to master by a relay: each end of the link is a slave
// device that a comm component opens, and bytes cross unthrottled.
class PtyLink {
  public:
    PtyLink() : relay_(a_.MasterFd(), b_.MasterFd()) {}
    const std::string& PathA() const { return a_.SlavePath(); }
    const std::string& PathB() const { return b_.SlavePath(); }

  private:
    PtyPair a_;
    PtyPair b_;
    MasterRelay relay_;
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
