// The lrzsz programs (sx, rx, sb, rb, sz, rz) as the peer of our transfers: finding them, and
// running one on the master side of a pseudo-terminal pair while the code under test has the slave.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/Pty.h"

namespace sktest {

// A file of a batch: its name without a folder, and its contents.
struct BatchFile {
    std::string name;
    std::string data;
};

// Three files as a YMODEM batch tests them: an empty one, one of whole 1 KiB blocks and one of a
// few hundred KiB.
std::vector<BatchFile> MakeBatch();

// The path of the lrzsz program `name` ("sx", "rx", "sb", "rb", "sz" or "rz"): that name, or the
// same with an "l" in front (lsx, lrx, ...), on PATH; nothing when neither is there.
std::optional<std::string> FindLrzsz(const std::string& name);

// Whether all six programs are there.
bool LrzszAvailable();

// Why the interoperability tests do not run, for GTEST_SKIP.
std::string LrzszMissingMessage();

// Skips the current test with a clear message when lrzsz is missing.
#define SKTEST_SKIP_WITHOUT_LRZSZ()                          \
    do {                                                     \
        if (!::sktest::LrzszAvailable())                     \
            GTEST_SKIP() << ::sktest::LrzszMissingMessage(); \
    } while (false)

// What an lrzsz program has as its standard input and output.
enum class LrzszLine {
    // A pseudo-terminal of its own, as on a serial line. Its last bytes are often lost when it
    // exits: it ends with tcdrain, which does not wait for a pseudo-terminal's reader, and a full
    // flush, which discards what the other side has not read yet.
    Terminal,
    // One end of a socket pair: no terminal modes and no flush, so nothing it wrote before it
    // exited is lost (the cancel sequence it sends when it is stopped by a signal among them).
    Socket,
};

// One lrzsz program, started in the folder `folder` (where rx and rb store what they receive)
// with standard error going to a log. It runs on the slave side of a pseudo-terminal pair of its
// own (or on a socket pair, see LrzszLine), and a relay thread copies bytes both ways between
// that pair's master side (or the other socket) and `masterFd`
// (the master side of the pair whose slave the code under test opens), like a cable between two
// serial ports. lrzsz sets the line modes of its own terminal (for YMODEM-g it turns on XON/XOFF
// and signal characters); on the master side of the shared pair those settings would land on the
// slave side under test, whose input would then lose its XON, XOFF and CAN bytes. `masterFd` is
// put into non-blocking mode. lrzsz often loses its last bytes when it exits, so a test never
// waits for it to end by itself: it checks the files and then lets the object go, which ends the
// program.
class LrzszProcess {
  public:
    // Raises std::runtime_error when the program is missing or cannot be started.
    LrzszProcess(const std::string& name, const std::vector<std::string>& args, int masterFd,
                 const std::string& folder, LrzszLine line = LrzszLine::Terminal);
    ~LrzszProcess();
    LrzszProcess(const LrzszProcess&) = delete;
    LrzszProcess& operator=(const LrzszProcess&) = delete;

    // Waits up to `timeout` for the program to end by itself; true when it has (also earlier).
    bool WaitForExit(std::chrono::milliseconds timeout);
    // Whether it ended by itself with status 0 (false while it runs).
    bool ExitedCleanly() const;
    // Ends the program (SIGTERM, then SIGKILL after a moment) and collects it.
    void Stop();
    // Sends `sig` to the program while it runs.
    void Signal(int sig);
    // The command line and what the program wrote to standard error, for failure messages.
    std::string Log() const;

  private:
    void Start(const std::string& name, const std::vector<std::string>& args,
               const std::string& folder, LrzszLine line);
    void CloseDescriptors();
    bool Reap(bool block);

    PtyPair own_;
    // The program's end of its line (the slave side, or its end of the socket pair), kept open
    // by the parent; and the parent's end of the socket pair.
    int ownSlave_ = -1;
    int ownSocket_ = -1;
    int masterFd_ = -1;
    std::optional<MasterRelay> relay_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string command_;
    std::string logPath_;
};

}  // namespace sktest
