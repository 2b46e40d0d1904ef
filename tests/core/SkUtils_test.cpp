/*
 * Tests the free helper functions: text and bit helpers, path and file helpers, tick timers,
 * delays, object release and port probing. The pure functions run through tables of input and
 * expected output, with the input printed on failure. The others need real surroundings: a tick
 * count set by the test, the application's queue of posted work, a pair of virtual ports, or a
 * temporary directory that the fixture creates and removes for each test.
 */
#include "core/SkUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "platform/Sync.h"
#include "platform/VirtualPorts.h"

namespace skcomm {
namespace {

struct StrCase {
    std::string in;
    std::string out;
};

TEST(SkUtilsTest, StrCtrlCaretNotation) {
    // A caret and a letter of either case become the letter's place in the alphabet, so ^M gives
    // 13 and ^Z gives 26. A caret at the end is dropped, and one before a digit or sign stays as
    // text. In ^^M the first two carets are taken together as one literal caret, which leaves M an
    // ordinary letter.
    const std::vector<StrCase> cases = {
        {"ATZ^M", std::string("ATZ") + '\r'},
        {"^m", "\r"},
        {"^A^a^Z", "\x01\x01\x1a"},
        {"a^", "a"},
        {"^%", "^%"},
        {"^1", "^1"},
        {"^[", "^["},
        {"^^M", "^M"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrCtrl(c.in), c.out) << "input: " << c.in;
}

TEST(SkUtilsTest, AnsiTrimRemovesControlAndSpace) {
    // The explicit length 5 keeps the zero bytes in the input; without it the string would end at
    // the first of them. Blanks inside the text are kept.
    const std::vector<StrCase> cases = {
        {"   \t", ""},
        {" x\r\n", "x"},
        {std::string("\0a b\0", 5), "a b"},
        {"\xA0y\xA0", "\xA0y\xA0"},  // bytes above 127 are text, not blanks
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsiTrim(c.in), c.out) << "input: " << c.in;
}

TEST(SkUtilsTest, SmallHelpers) {
    EXPECT_EQ(CN('\0'), ' ');
    EXPECT_EQ(CN('A'), 'A');
    EXPECT_EQ(MinInteger(3, -2), -2);
    EXPECT_EQ(MinInteger(-2, 3), -2);

    struct BitCase {
        std::int32_t a, b;
        bool on, off;
    };
    // The first row has a common bit, but the masked result is negative as a signed number, so it
    // is neither above zero nor equal to zero.
    const std::int32_t top = static_cast<std::int32_t>(0x80000000u);
    const std::vector<BitCase> cases = {
        {top, top, false, false},  // only bit 31 in common: not "on", yet not "off"
        {0x81, 0x80, true, false},
        {0x0F, 0xF0, false, true},
        {-1, 0x4, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitOn(c.a, c.b), c.on) << std::hex << c.a << " & " << c.b;
        EXPECT_EQ(BitOff(c.a, c.b), c.off) << std::hex << c.a << " & " << c.b;
    }
}

TEST(SkUtilsTest, AddPathSlash) {
    // An empty path stays empty, since adding a slash would turn it into the root directory.
    const std::vector<StrCase> cases = {
        {"", ""},
        {"/tmp", "/tmp/"},
        {"/tmp/", "/tmp/"},
        {"rel", "rel/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddPathSlash(c.in), c.out) << "input: " << c.in;
}

TEST(SkUtilsTest, TimerSurvivesTickCounterWrap) {
    // The timer starts at 4294967285, 11 ticks before the 32-bit count returns to 0. Adding 15
    // lands near 4, yet the elapsed time must still come out as 15, below the delay of 20; at 25
    // the timer has expired.
    skos::SetTickCountForTesting(0xFFFFFFFFu - 10);
    TSkTimeEvent timer;
    InitTimer(timer, 20);
    EXPECT_EQ(timer.Delay, 20u);

    skos::SetTickCountForTesting(timer.Ticks + 15);  // past the wrap
    EXPECT_LT(skos::GetTickCount(), 100u);
    EXPECT_FALSE(TimerExpired(timer));
    skos::SetTickCountForTesting(timer.Ticks + 25);
    EXPECT_TRUE(TimerExpired(timer));

    TSkTimeEvent forever;
    InitTimer(forever, 0xFFFFFFFFu);
    // This much elapsed time is still 15 ticks short of the largest possible delay.
    skos::SetTickCountForTesting(forever.Ticks + 0xFFFFFFF0u);
    EXPECT_FALSE(TimerExpired(forever));
}

TEST(SkUtilsTest, SysDelayWaitsAndRunsPostedWork) {
    int ran = 0;
    skfw::Application().Post([&] { ++ran; });
    const auto start = std::chrono::steady_clock::now();
    SysDelay(30, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(ran, 1);

    skfw::Application().Post([&] { ++ran; });
    SysDelay(5, false);
    EXPECT_EQ(ran, 1) << "posted work ran although message processing was off";
    // Draining the queue shows that the work was only postponed, and it also runs the lambda while
    // the local it refers to still exists.
    skfw::Application().ProcessMessages();
    EXPECT_EQ(ran, 2);
}

TEST(SkUtilsTest, FreeObjectEmptiesTheVariableBeforeDestroying) {
    struct Probe {
        std::unique_ptr<Probe>* holder;
        bool* sawEmpty;
        // Looks back through the holder at the owning variable, to record whether it was already
        // null when destruction began.
        ~Probe() { *sawEmpty = (*holder == nullptr); }
    };
    bool sawEmpty = false;
    std::unique_ptr<Probe> p;
    // The temporary Probe is destroyed at the end of this statement, when p is already filled, so
    // it writes false. A later true can come only from FreeObject.
    p = std::make_unique<Probe>(Probe{&p, &sawEmpty});
    FreeObject(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(sawEmpty);
    FreeObject(p);  // an empty variable is fine
}

TEST(SkUtilsTest, GetPortStateOnVirtualPorts) {
    skos::VirtualNullModem modem("COM81", "COM82");
    // The results told apart here are 1 for a port that can be opened, 0 for one that is already
    // open, and 2 for one that does not exist.
    EXPECT_EQ(GetPortState(81), 1);
    EXPECT_EQ(GetPortState(81), 1) << "the probe must release the port";

    TSkComm holder(nullptr);
    holder.SetPortNum(82);
    holder.Open();
    EXPECT_EQ(GetPortState(82), 0);
    holder.Close();
    EXPECT_EQ(GetPortState(82), 1);

    EXPECT_EQ(GetPortState(989), 2);
}

class SkUtilsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/skutils-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Make(const std::string& name, std::size_t size) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of the statement, so the file has its
        // full size when the path is returned.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

    std::string dir_;
};

TEST_F(SkUtilsFileTest, CreateUniqueFileNameCountsUp) {
    const std::string data = dir_ + "/data.bin";
    // A free name comes back unchanged. Once data.bin and data-1.bin are taken, the counter moves
    // on to 2, placed before the extension.
    EXPECT_EQ(CreateUniqueFileName(data), data);
    Make("data.bin", 1);
    Make("data-1.bin", 1);
    EXPECT_EQ(CreateUniqueFileName(data), dir_ + "/data-2.bin");

    Make("noext", 1);
    EXPECT_EQ(CreateUniqueFileName(dir_ + "/noext"), dir_ + "/noext-1");

    // An existing link target counts as existing, a dangling link does not.
    std::filesystem::create_symlink(dir_ + "/data.bin", dir_ + "/link.bin");
    EXPECT_EQ(CreateUniqueFileName(dir_ + "/link.bin"), dir_ + "/link-1.bin");
    std::filesystem::create_symlink(dir_ + "/gone", dir_ + "/dangling.bin");
    EXPECT_EQ(CreateUniqueFileName(dir_ + "/dangling.bin"), dir_ + "/dangling.bin");
}

TEST_F(SkUtilsFileTest, GetFileSize) {
    Make("five.txt", 5);
    Make("empty.txt", 0);
    EXPECT_EQ(GetFileSize(dir_ + "/five.txt"), 5);
    // An empty file gives 0, which keeps -1 free to mean that nothing was found, whether the file
    // or its folder is missing.
    EXPECT_EQ(GetFileSize(dir_ + "/empty.txt"), 0);
    EXPECT_EQ(GetFileSize(dir_ + "/missing.txt"), -1);
    EXPECT_EQ(GetFileSize(dir_ + "/nofolder/x"), -1);
    EXPECT_EQ(GetFileSize(dir_ + "/fiv?.txt"), 5) << "wildcards select the entry";
    EXPECT_EQ(GetFileSize(dir_ + "/./five.txt"), 5) << "the name is expanded";
}

}  // namespace
}  // namespace skcomm
