// skcomm line, run as a user runs it: programs open the two devices it prints and talk through
// the simulated line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "support/CommTest.h"
#include "support/Program.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using skos::UniqueFd;

// Opens a device the line printed, in raw mode.
int OpenRaw(const std::string& path, int flags = 0) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0)
        return fd;
    // Without raw mode the terminal layer would echo input, translate CR and NL, act on control
    // characters and hold bytes back until a line is complete, so random bytes would not arrive as
    // sent.
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// A single write: a short count is reported as failure, not continued, so this suits blocking
// descriptors.
bool WriteAll(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The line program with both its devices open.
struct RunningLine {
    // The program prints one device per line, so the order of the two reads decides which path is
    // side A and which is side B.
    explicit RunningLine(const std::vector<std::string>& args) : program(args) {
        pathA = program.FirstLine();
        pathB = program.FirstLine();
        a.Reset(OpenRaw(pathA));
        b.Reset(OpenRaw(pathB));
        // The relay looks at a side that was closed again every few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool ok() const { return a.Get() >= 0 && b.Get() >= 0; }

    // Declared first, so it is started before the paths are read and destroyed last, after both
    // descriptors have been closed.
    sktest::SkcommProcess program;
    std::string pathA, pathB;
    UniqueFd a, b;
};

}  // namespace

TEST(LineCli, CarriesBytesBothWaysAtTheBaudRateAndSummarisesOnSigint) {
    // 7E2 is 1 start, 7 data, 1 parity and 2 stop bits, and 38400 / 11 = 3490.9.
    RunningLine line({"line", "--baud", "38400", "--frame", "7E2"});  // 11 bits: 3490.9 B/s
    ASSERT_EQ(line.pathA.rfind("/dev/pts/", 0), 0u) << line.pathA;
    ASSERT_EQ(line.pathB.rfind("/dev/pts/", 0), 0u) << line.pathB;
    ASSERT_TRUE(line.ok());
    const std::string data = sktest::RandomBytes(1745, 3);  // half a second
    const auto start = Clock::now();
    ASSERT_TRUE(WriteAll(line.a.Get(), data));
    const std::string got = sktest::ReadUpTo(line.b.Get(), data.size(), 3000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Compared inside EXPECT_TRUE so that a failure prints the byte counts and not two blocks of
    // random bytes.
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    // 1745 bytes at 3490.9 B/s take 0.5 s. Arriving before 0.475 s would mean the line does not
    // keep to its rate; the upper bound leaves 2 s for scheduling delays.
    EXPECT_GE(seconds, 0.5 * 0.95);
    EXPECT_LT(seconds, 0.5 + 2.0);
    ASSERT_TRUE(WriteAll(line.b.Get(), "pong"));
    EXPECT_EQ(sktest::ReadUpTo(line.a.Get(), 4, 3000), "pong");
    EXPECT_EQ(line.program.Finish(SIGINT), 0);
    EXPECT_EQ(line.program.Rest(),
              "A>B 1745 bytes, 0 bits flipped, 0 bytes dropped\n"
              "B>A 4 bytes, 0 bits flipped, 0 bytes dropped\n");
    EXPECT_NE(line.program.Errors().find("at 38400 baud 7E2"), std::string::npos)
        << line.program.Errors();
}

TEST(LineCli, FlipsBitsAtTheSetRateAndLogsEachOne) {
    sktest::TempDir dir;
    const std::string logPath = dir.File("line.log");
    RunningLine line({"line", "--baud", "0", "--ber", "1e-3", "--seed", "7", "--log", logPath});
    ASSERT_TRUE(line.ok());
    const std::size_t count = 100000;
    const std::string data = sktest::RandomBytes(count, 5);
    // Written from its own thread, because a blocking write of 100000 bytes can fill the buffers
    // on the way and would then wait for the read below.
    std::thread writer([&] { EXPECT_TRUE(WriteAll(line.a.Get(), data)); });
    const std::string got = sktest::ReadUpTo(line.b.Get(), count, 3000);
    writer.join();
    // Must hold before the loop, which reads got at every index up to count.
    ASSERT_EQ(got.size(), count);
    unsigned long long flipped = 0;
    std::size_t bytesHit = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The casts matter where char is signed: 0x80 against 0x00 would be extended to 0xFFFFFF80
        // and count as 25 flipped bits instead of 1.
        const unsigned diff =
            static_cast<unsigned char>(data[i]) ^ static_cast<unsigned char>(got[i]);
        flipped += static_cast<unsigned>(std::popcount(diff));
        bytesHit += diff != 0 ? 1 : 0;
    }
    // 100000 bytes of 8 bits at 1e-3 give 800 flips. The standard deviation is about the square
    // root, 28.3, so five of them accept roughly 659 to 941.
    const double expected = 1e-3 * count * 8;
    EXPECT_NEAR(static_cast<double>(flipped), expected, 5 * std::sqrt(expected));
    EXPECT_EQ(line.program.Finish(SIGTERM), 0);
    // The program's summary must give exactly the number of flips counted from the data itself.
    EXPECT_EQ(line.program.Rest(), "A>B " + std::to_string(count) + " bytes, " +
                                       std::to_string(flipped) +
                                       " bits flipped, 0 bytes dropped\n"
                                       "B>A 0 bytes, 0 bits flipped, 0 bytes dropped\n");
    // The trace has the bytes and one line for each byte the errors hit.
    const std::string log = sktest::ReadFile(logPath);
    // Counts bytes, not bits: a byte with two flipped bits still has one line in the log, which is
    // why the total is compared with bytesHit and not with flipped.
    std::size_t errorLines = 0;
    for (std::size_t at = log.find("bits flipped"); at != std::string::npos;
         at = log.find("bits flipped", at + 1))
        ++errorLines;
    EXPECT_EQ(errorLines, bytesHit);
    // Two groups of a space and two hex digits make 6 characters, 7 with the terminating null. The
    // casts keep a negative char from printing as eight digits.
    char first[8];
    std::snprintf(first, sizeof first, " %02x %02x", static_cast<unsigned char>(data[0]),
                  static_cast<unsigned char>(data[1]));
    EXPECT_NE(log.find(std::string("A>B") + first), std::string::npos) << log.substr(0, 200);
}

TEST(LineCli, ASideThatDoesNotReadHoldsTheWriterAndNothingIsLost) {
    RunningLine line({"line", "--baud", "0"});
    ASSERT_TRUE(line.ok());
    // Nothing reads side B yet, so a blocking write would hang here once the buffers are full. The
    // flags already set are kept and O_NONBLOCK is added.
    ASSERT_EQ(fcntl(line.a.Get(), F_SETFL, fcntl(line.a.Get(), F_GETFL) | O_NONBLOCK), 0);
    // Write until the writes have been refused for 300 ms on end: everything on the way is full.
    const std::string chunk = sktest::RandomBytes(4096, 8);
    std::string written;
    auto refusedSince = Clock::now();
    // Each accepted write restarts the 300 ms. The 64 MiB cap ends the loop if writes are never
    // refused, and the size check below then fails.
    while (Clock::now() - refusedSince < std::chrono::milliseconds(300) &&
           written.size() < 64 * 1024 * 1024) {
        const ssize_t n = write(line.a.Get(), chunk.data(), chunk.size());
        if (n > 0) {
            // A write may take only part of the chunk. Just the accepted bytes are recorded, and
            // the next write starts at the chunk's beginning again, so written is exactly what the
            // line was given.
            written.append(chunk.data(), static_cast<std::size_t>(n));
            refusedSince = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Held up: only the buffers of the two pseudo-terminals and the line's own.
    EXPECT_LT(written.size(), 4u * 1024 * 1024);
    // Reading side B frees the buffers, and every byte accepted on side A must now come out, in
    // order.
    const std::string got = sktest::ReadUpTo(line.b.Get(), written.size(), 3000);
    EXPECT_TRUE(got == written) << got.size() << " of " << written.size() << " bytes";
    EXPECT_EQ(line.program.Finish(SIGINT), 0);
}

TEST(LineCli, RefusesBadArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"line", "--frame", "9Z1"}, "--frame: '9Z1' is not a frame such as 8N1 or 7E2"},
        {{"line", "--ber", "2"}, "--ber: '2' is not a rate (0 to 1)"},
        {{"line", "--drop", "x"}, "--drop: 'x' is not a rate (0 to 1)"},
        {{"line", "--baud", "-5"}, "--baud: '-5' is not a bit rate"},
        {{"line", "--latency", "soon"}, "--latency: 'soon' is not a number of milliseconds"},
        {{"line", "extra"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // No signal is sent: the program has to end by itself with status 2, and its message must
        // quote the value it refused.
        sktest::SkcommProcess p(c.args);
        EXPECT_EQ(p.Finish(), 2);
        EXPECT_NE(p.Errors().find(c.message), std::string::npos) << p.Errors();
    }
}
