// Interoperability with lrzsz (sx, rx, sb, rb) over pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

namespace {

// The slave side of a pair in raw mode, as a serial port of the code under test would be.
class RawSlave {
  public:
    explicit RawSlave(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios t{};
        if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawSlave() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawSlave(const RawSlave&) = delete;
    RawSlave& operator=(const RawSlave&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

struct StartCase {
    const char* program;
    std::vector<std::string> args;
    char start;
};

// The relay carries lrzsz's first byte to the other side: the receivers' start characters.
TEST(LrzszPeer, ReceiversStartWithTheirStartCharacter) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    const StartCase cases[] = {
        {"rx", {"out.bin"}, 0x15},
        {"rx", {"-c", "out.bin"}, 'C'},
        {"rb", {}, 'C'},
    };
    for (const StartCase& c : cases) {
        sktest::PtyPair pty;
        RawSlave slave(pty.SlavePath());
        ASSERT_GE(slave.Fd(), 0);
        sktest::TempDir folder("skcomm-lrzsz");
        sktest::LrzszProcess peer(c.program, c.args, pty.MasterFd(), folder.Path().string());
        const std::string got = sktest::ReadUpTo(slave.Fd(), 1, 5000);
        EXPECT_EQ(got, std::string(1, c.start)) << peer.Log();
    }
}

}  // namespace
