// Interoperability with lrzsz (sx, rx, sb, rb) over pseudo-terminals: our XMODEM and YMODEM
// components at one end of a pair, an lrzsz program at the other, the files compared byte for
// byte. lrzsz's receivers flush their input after each answer and its programs often lose their
// last bytes when they exit, so the transfers run with short waits and a few errors allowed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/LrzszTransfer.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "transfer/SkProtocol.h"

namespace {

using namespace std::chrono_literals;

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

// One end of the pair: a comm component on the slave side and a transfer component on it; the
// other end: an lrzsz program in a folder of its own.
class LrzszInterop : public sktest::LrzszTransferTest {
  protected:
    // Our YMODEM sender sends the batch to rb; every file arrives as it was.
    void SendToRb(const std::vector<sktest::BatchFile>& batch) {
        skcomm::TSkYModem y(nullptr);
        Attach(y);
        y.SetMode(skcomm::tmUpload);
        for (const sktest::BatchFile& f : batch) {
            sktest::WriteFile(ours_.Path() / f.name, f.data);
            y.Files()->Add(ours_.File(f.name));
        }
        sktest::LrzszProcess peer = Start("rb", {});
        // rb often loses its ACK of the end-of-batch block as it exits: that costs our sender a
        // short wait (Timeout), well within the time it is given after rb has ended, and the
        // transfer still completes.
        const sktest::LrzszOutcome o = Run(y, peer, std::chrono::seconds(60), 4 * kGrace);
        EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
        for (const sktest::BatchFile& f : batch) {
            const auto path = theirs_.Path() / f.name;
            // rb may still be writing the last file out.
            sktest::WaitUntil([&] { return sktest::ReadFile(path) == f.data; }, 2s);
            const std::string got = sktest::ReadFile(path);
            EXPECT_EQ(got.size(), f.data.size()) << f.name << "\n" << peer.Log();
            EXPECT_TRUE(got == f.data) << f.name << " arrived changed";
        }
    }
};

// The first `size` bytes of `got` are `data`, and the rest is the padding of the last block,
// less than `block` bytes, all 0x00 or all 0x1A (lrzsz pads with 0x1A, we with 0x00).
::testing::AssertionResult IsPaddedCopy(const std::string& got, const std::string& data,
                                        std::size_t block) {
    if (got.size() < data.size() || got.compare(0, data.size(), data) != 0)
        return ::testing::AssertionFailure()
               << "the received file (" << got.size() << " bytes) does not start with the "
               << data.size() << " bytes sent";
    const std::string padding = got.substr(data.size());
    if (got.size() % 128 != 0 || padding.size() >= block)
        return ::testing::AssertionFailure()
               << got.size() << " bytes are not the file padded to its last block of " << block;
    if (padding.find_first_not_of(padding.empty() ? '\0' : padding[0]) != std::string::npos ||
        (!padding.empty() && padding[0] != '\0' && padding[0] != '\x1a'))
        return ::testing::AssertionFailure() << "the padding is not one filler byte";
    return ::testing::AssertionSuccess();
}

struct XCase {
    const char* name;
    std::vector<std::string> args;  // of the lrzsz program, before the file name
    skcomm::TSkXProtocol protocol;  // of our receiver (the start character)
    std::size_t lastBlock;          // the largest block the sender may pad
};

std::string XCaseName(const ::testing::TestParamInfo<XCase>& info) {
    return info.param.name;
}

// sx sends to our XMODEM receiver: 128-byte blocks (checksum after NAK, CRC after "C"), or
// 1024-byte blocks with -k.
class SxToOurXModem : public LrzszInterop, public ::testing::WithParamInterface<XCase> {};

TEST_P(SxToOurXModem, StoresTheFilePaddedToItsLastBlock) {
    const XCase& c = GetParam();
    const std::string data = sktest::RandomBytes(70000 + 37, 11);
    sktest::WriteFile(theirs_.Path() / "sent.bin", data);
    skcomm::TSkXModem x(nullptr);
    Attach(x);
    x.SetMode(skcomm::tmDownload);
    x.SetProtocol(c.protocol);
    x.SetFileName(ours_.File("got.bin"));
    std::vector<std::string> args = c.args;
    args.push_back("sent.bin");
    sktest::LrzszProcess peer = Start("sx", args);
    const sktest::LrzszOutcome o = Run(x, peer);
    EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    EXPECT_TRUE(IsPaddedCopy(sktest::ReadFile(ours_.Path() / "got.bin"), data, c.lastBlock));
}

INSTANTIATE_TEST_SUITE_P(Variants, SxToOurXModem,
                         ::testing::Values(XCase{"Checksum", {}, skcomm::XModem, 128},
                                           XCase{"Crc", {}, skcomm::XModem1K, 128},
                                           XCase{"OneK", {"-k"}, skcomm::XModem1K, 1024}),
                         XCaseName);

// Our XMODEM sender to rx: 128-byte blocks with a checksum when rx starts with NAK, 1024-byte
// blocks with CRC-16 when it starts with "C" (-c); our padding is 0x00.
class OurXModemToRx : public LrzszInterop, public ::testing::WithParamInterface<XCase> {};

TEST_P(OurXModemToRx, DeliversTheFilePaddedWithZeros) {
    const XCase& c = GetParam();
    const std::string data = sktest::RandomBytes(90000 + 5, 12);
    sktest::WriteFile(ours_.Path() / "sent.bin", data);
    skcomm::TSkXModem x(nullptr);
    Attach(x);
    x.SetMode(skcomm::tmUpload);
    x.SetProtocol(c.protocol);
    x.SetFileName(ours_.File("sent.bin"));
    std::vector<std::string> args = c.args;
    args.push_back("got.bin");
    sktest::LrzszProcess peer = Start("rx", args);
    EXPECT_TRUE(sktest::EndedWell(Run(x, peer)));
    // rx writes the file out when the end of file has come; it may still be at it.
    const auto path = theirs_.Path() / "got.bin";
    sktest::WaitUntil([&] { return IsPaddedCopy(sktest::ReadFile(path), data, c.lastBlock); });
    const std::string got = sktest::ReadFile(path);
    EXPECT_TRUE(IsPaddedCopy(got, data, c.lastBlock)) << peer.Log();
    EXPECT_EQ(got.size() % c.lastBlock, 0u) << "whole blocks of " << c.lastBlock;
    EXPECT_EQ(got.find_first_not_of('\0', data.size()), std::string::npos) << "zero padding";
}

INSTANTIATE_TEST_SUITE_P(Variants, OurXModemToRx,
                         ::testing::Values(XCase{"Checksum", {}, skcomm::XModem, 128},
                                           XCase{"Crc", {"-c"}, skcomm::XModem, 1024}),
                         XCaseName);

struct YCase {
    const char* name;
    std::vector<std::string> args;  // of the lrzsz program
    skcomm::TSkYProtocol protocol;  // of our receiver (the start character)
};

std::string YCaseName(const ::testing::TestParamInfo<YCase>& info) {
    return info.param.name;
}

// sb sends a batch to our YMODEM receiver: 128-byte blocks by default, 1024 with -k, streamed
// without acknowledgements when our receiver asks for YMODEM-G.
class SbToOurYModem : public LrzszInterop, public ::testing::WithParamInterface<YCase> {};

TEST_P(SbToOurYModem, StoresEveryFileWithItsExactSize) {
    const YCase& c = GetParam();
    const std::vector<sktest::BatchFile> batch = sktest::MakeBatch();
    std::vector<std::string> args = c.args;
    for (const sktest::BatchFile& f : batch) {
        sktest::WriteFile(theirs_.Path() / f.name, f.data);
        args.push_back(f.name);
    }
    skcomm::TSkYModem y(nullptr);
    Attach(y);
    y.SetMode(skcomm::tmDownload);
    y.SetProtocol(c.protocol);
    y.SetTargetFolder(ours_.Path().string());
    sktest::LrzszProcess peer = Start("sb", args);
    const sktest::LrzszOutcome o = Run(y, peer);
    // With YMODEM-G sb sends the closing empty header block and exits at once, without waiting
    // for an answer: that block may be lost, and our receiver then waits for it.
    if (c.protocol == skcomm::YModemG)
        EXPECT_TRUE(sktest::EndedWell(o));
    else
        EXPECT_EQ(o.code, skcomm::tcSuccess) << o.details;
    ASSERT_EQ(y.Files()->Count(), static_cast<int>(batch.size()));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto path = ours_.Path() / batch[i].name;
        EXPECT_EQ(y.Files()->Strings(static_cast<int>(i)), path.string());
        const std::string got = sktest::ReadFile(path);
        EXPECT_EQ(got.size(), batch[i].data.size()) << batch[i].name;
        EXPECT_TRUE(got == batch[i].data) << batch[i].name << " arrived changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SbToOurYModem,
                         ::testing::Values(YCase{"Blocks128", {}, skcomm::YModem},
                                           YCase{"Blocks1K", {"-k"}, skcomm::YModem},
                                           YCase{"G", {"-k"}, skcomm::YModemG}),
                         YCaseName);

// Our YMODEM sender to rb, with a batch of an empty file, a multiple of 1024 bytes and a few
// hundred KiB: rb stores every file with the size from its header block (the padding of a short
// last block dropped). An empty file goes as its header and EOT, with no data block: rb takes a
// size of 0 as unknown and would store a block of zeros.
TEST_F(LrzszInterop, OurYModemBatchToRb) {
    SendToRb(sktest::MakeBatch());
}

// The header carries the name's UTF-8 bytes, which rb stores as they are.
TEST_F(LrzszInterop, AUtf8NameReachesRbAsItIs) {
    SendToRb(
        {{"\xc3\xbc"
          "n\xc3\xaf"
          "c\xc3\xb8"
          "d\xc3\xa9_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt",  // "ünïcødé_файл.txt"
          "unicode"}});
}

}  // namespace
