// skcomm term as a person uses it: the program in a tmux pane (keys typed, the screen read back)
// on the slave side of a pseudo-terminal pair, the test at the master side as the far end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Program.h"
#include "support/Pty.h"
#include "support/TempFiles.h"
#include "support/Tmux.h"
#include "transfer/SkCrc32.h"

namespace {

using namespace std::chrono_literals;
using sktest::TmuxPane;

constexpr long long kTime = 1420122617;  // 2015-01-01 14:30:17 UTC

// An XMODEM/YMODEM block of 128 bytes with its CRC-16, as a sender writes it.
std::string Block128(int number, std::string data) {
    data.resize(128, '\0');
    std::uint16_t crc = 0;
    for (const char c : data)
        crc = skcomm::CalcCRC16(static_cast<std::uint8_t>(c), crc);
    std::string out = "\x01";
    out += static_cast<char>(number);
    out += static_cast<char>(255 - number);
    out += data;
    out += static_cast<char>(crc >> 8);
    out += static_cast<char>(crc & 0xFF);
    return out;
}

class TermTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxPane::Available())
            GTEST_SKIP() << "tmux is not installed (scripts/setup.sh installs it)";
        pty_.emplace();
        pty_->MakeRaw();
    }

    // Runs skcomm term on the pair's slave with `options` in a pane. The shell around it keeps
    // the terminal's settings from before and after, the program's process ID, and shows its
    // exit status as "[exit N]". Waits for the banner unless `banner` is false.
    void Start(const std::string& options, bool banner = true) {
        const std::string command =
            "cd " + sktest::ShellQuote(dir_.Path().string()) +
            " && stty -g > before && sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " +
            sktest::ShellQuote(SKCOMM_APP_PATH) + " term " + pty_->SlavePath() + " " + options +
            "; echo \"[exit $?]\"; stty -g > after";
        pane_.emplace(command);
        if (banner) {
            ASSERT_TRUE(pane_->WaitFor("Escape key Ctrl-A")) << pane_->Screen();
        }
    }

    // What the far end receives, up to `text` (waiting as long as `deadline` for it).
    std::string FarEndReceives(const std::string& text, std::chrono::milliseconds deadline = 20s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (received_.find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            received_ += sktest::ReadUpTo(pty_->MasterFd(), 4096, 50);
        const std::size_t at = received_.find(text);
        if (at == std::string::npos)
            return received_;
        const std::string got = received_.substr(0, at + text.size());
        received_.erase(0, got.size());
        return got;
    }
    void FarEndSends(const std::string& text) {
        ASSERT_EQ(::write(pty_->MasterFd(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

    // Quits with the escape key and q, and checks that the terminal is as it was.
    void QuitAndExpectTheTerminalBack() {
        pane_->Press({"C-a", "q"});
        ASSERT_TRUE(pane_->WaitFor("[exit 0]")) << pane_->Screen();
        ExpectTheTerminalBack();
    }
    void ExpectTheTerminalBack() {
        ASSERT_TRUE(
            sktest::WaitUntil([&] { return !sktest::ReadFile(dir_.File("after")).empty(); }));
        EXPECT_EQ(sktest::ReadFile(dir_.File("after")), sktest::ReadFile(dir_.File("before")))
            << "the terminal's settings are back";
    }
    pid_t ProgramId() const {
        return static_cast<pid_t>(std::stol(sktest::ReadFile(dir_.File("pid"))));
    }

    std::optional<sktest::PtyPair> pty_;
    sktest::TempDir dir_{"skcomm-term"};
    std::optional<TmuxPane> pane_;
    std::string received_;
};

// Text both ways, the escape menu and quit, with the terminal put back.
TEST_F(TermTest, TextGoesBothWaysAndTheEscapeMenuAnswers) {
    Start("--baud 115200");
    EXPECT_TRUE(pane_->WaitFor(", 115200 8N1, flow none")) << pane_->Screen();
    FarEndSends("hello from the far end\r\n");
    EXPECT_TRUE(pane_->WaitFor("hello from the far end")) << pane_->Screen();
    pane_->Type("typed text");
    pane_->Press({"Enter"});
    EXPECT_EQ(FarEndReceives("\r"), "typed text\r");

    pane_->Press({"C-a", "?"});
    EXPECT_TRUE(pane_->WaitFor("s  send files")) << pane_->Screen();
    // The escape key twice sends it once; a Ctrl-C typed goes to the port as a byte.
    pane_->Press({"C-a", "C-a", "C-c"});
    EXPECT_EQ(FarEndReceives("\x03"), "\x01\x03");
    pane_->Press({"C-a", "i"});
    EXPECT_TRUE(pane_->WaitFor("bytes     received 24, sent 13")) << pane_->Screen();
    pane_->Press({"C-a", "z"});
    EXPECT_TRUE(pane_->WaitFor("unknown command key z")) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// Another escape key, and quiet: no banner and no confirmations, but what was asked for is
// shown. Ctrl-A is then an ordinary key.
TEST_F(TermTest, AnotherEscapeKeyAndQuietKeepTheSessionSilent) {
    Start("--escape t --quiet", false);
    // Shown once the session runs (the terminal is raw by then).
    FarEndSends("ready\r\n");
    ASSERT_TRUE(pane_->WaitFor("ready")) << pane_->Screen();
    pane_->Press({"C-a", "C-t", "C-t", "C-t", "e"});
    pane_->Type("zq9");
    EXPECT_EQ(FarEndReceives("zq9"), "\x01\x14zq9");
    EXPECT_TRUE(pane_->WaitFor("zq9")) << "echoed\n" << pane_->Screen();
    pane_->Press({"C-t", "i"});
    EXPECT_TRUE(pane_->WaitFor("bytes     received 7, sent 5")) << pane_->Screen();
    const std::string screen = pane_->Screen();
    EXPECT_EQ(screen.find("Escape key"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("local echo on"), std::string::npos) << screen;
    pane_->Press({"C-t", "q"});
    ASSERT_TRUE(pane_->WaitFor("[exit 0]")) << pane_->Screen();
    ExpectTheTerminalBack();
}

// A line the flow control drives is shown as such, and the key that would switch it is refused
// with the component's reason; DTR stays ours to switch.
TEST_F(TermTest, TheStatusShowsALineTheFlowControlDrives) {
    Start("--flow rtscts");
    pane_->Press({"C-a", "d", "C-a", "i"});
    EXPECT_TRUE(pane_->WaitFor("lines     DTR off  RTS handshake")) << pane_->Screen();
    pane_->Press({"C-a", "r"});
    EXPECT_TRUE(pane_->WaitFor("RTS line updates not allowed")) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// Local echo and the maps: what is typed is shown, and the maps change what crosses each way.
TEST_F(TermTest, EchoAndMapsChangeWhatIsShownAndSent) {
    Start("--echo --omap crcrlf,delbs --imap lfcrlf");
    pane_->Type("echoed");
    pane_->Press({"BSpace", "D", "Enter"});
    EXPECT_EQ(FarEndReceives("\n"),
              "echoed\x08"
              "D\r\n");
    EXPECT_TRUE(pane_->WaitFor("echoeD")) << pane_->Screen();
    // LF alone starts a line of its own at the left only through the map.
    FarEndSends("left\nright\n");
    EXPECT_TRUE(pane_->WaitFor("\nright")) << pane_->Screen();
    pane_->Press({"C-a", "e"});
    EXPECT_TRUE(pane_->WaitFor("local echo off")) << pane_->Screen();
    pane_->Type("unseen");
    EXPECT_EQ(FarEndReceives("unseen"), "unseen");
    EXPECT_EQ(pane_->Screen().find("unseen"), std::string::npos) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// Hex display and time stamps, switched on by option and off by key.
TEST_F(TermTest, HexAndTimeStampsShowEachLine) {
    Start("--hex --timestamps");
    FarEndSends("AB\r\n");
    EXPECT_TRUE(pane_->WaitFor("41 42 0d 0a")) << pane_->Screen();
    const std::regex stamped(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] 41 42 0d 0a)");
    EXPECT_TRUE(std::regex_search(pane_->Screen(), stamped)) << pane_->Screen();
    pane_->Press({"C-a", "h"});
    ASSERT_TRUE(pane_->WaitFor("hex display off")) << pane_->Screen();
    FarEndSends("plain text\r\n");
    EXPECT_TRUE(pane_->WaitFor("plain text")) << pane_->Screen();
    EXPECT_TRUE(std::regex_search(pane_->Screen(), std::regex(R"(\] plain text)")))
        << pane_->Screen();
    pane_->Press({"C-a", "t"});
    ASSERT_TRUE(pane_->WaitFor("time stamps off")) << pane_->Screen();
    FarEndSends("no stamp\r\n");
    EXPECT_TRUE(pane_->WaitFor("\nno stamp")) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// The log holds the bytes received as they came, while logging is on.
TEST_F(TermTest, LogKeepsWhatIsReceivedWhileOn) {
    const std::string log = dir_.File("session.log");
    sktest::WriteFile(log, "earlier\n");
    Start("--log " + log);
    FarEndSends("logged\r\n");
    ASSERT_TRUE(pane_->WaitFor("logged")) << pane_->Screen();
    pane_->Press({"C-a", "l"});
    ASSERT_TRUE(pane_->WaitFor("logging to " + log + " off")) << pane_->Screen();
    FarEndSends("not in the log\r\n");
    ASSERT_TRUE(pane_->WaitFor("not in the log")) << pane_->Screen();
    pane_->Press({"C-a", "l"});
    ASSERT_TRUE(pane_->WaitFor("logging to " + log + " on")) << pane_->Screen();
    FarEndSends("again\x01\xff\r\n");
    ASSERT_TRUE(pane_->WaitFor("again")) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
    EXPECT_EQ(sktest::ReadFile(log), "earlier\nlogged\r\nagain\x01\xff\r\n");
}

TEST_F(TermTest, ALogThatCannotBeOpenedIsNamedWithTheReason) {
    Start("--log " + dir_.File("missing/x.log"), false);
    EXPECT_TRUE(pane_->WaitFor("cannot open the log " + dir_.File("missing/x.log") +
                               ": No such file or directory"))
        << pane_->Screen();
    EXPECT_TRUE(pane_->WaitFor("[exit 1]")) << pane_->Screen();
    ExpectTheTerminalBack();
}

// The other side goes away: the session ends with the device's message and status 1.
TEST_F(TermTest, ALostDeviceEndsTheSessionWithStatus1) {
    Start("");
    pty_.reset();
    EXPECT_TRUE(pane_->WaitFor("Lost device")) << pane_->Screen();
    EXPECT_TRUE(pane_->WaitFor("[exit 1]")) << pane_->Screen();
    ExpectTheTerminalBack();
}

// The same while a transfer waits for the other side: the transfer gives up and the session
// ends, rather than waiting out the transfer's timeouts.
TEST_F(TermTest, ALostDeviceDuringATransferEndsTheSessionWithStatus1) {
    Start("--timeout 60000");
    pane_->Press({"C-a", "g"});
    ASSERT_TRUE(pane_->WaitFor("receive by (xmodem")) << pane_->Screen();
    pane_->Press({"Enter", "Enter"});  // zmodem, into the current folder
    ASSERT_NE(FarEndReceives("B0100000023be50").find("B0100000023be50"), std::string::npos);
    pty_.reset();
    EXPECT_TRUE(pane_->WaitFor("Lost device", 10s)) << pane_->Screen();
    EXPECT_TRUE(pane_->WaitFor("[exit 1]", 10s)) << pane_->Screen();
    ExpectTheTerminalBack();
}

// SIGTERM ends the session after it has put the terminal back, with 128 + the signal.
TEST_F(TermTest, ASignalEndsTheSessionWithTheTerminalBack) {
    Start("");
    ASSERT_EQ(::kill(ProgramId(), SIGTERM), 0);
    EXPECT_TRUE(pane_->WaitFor("[exit 143]")) << pane_->Screen();
    ExpectTheTerminalBack();
}

// Files sent from the menu by ZMODEM reach rz with their time and mode.
TEST_F(TermTest, ZmodemSendFromTheMenuReachesRz) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::TempDir theirs("skcomm-term-rz");
    const std::string content = sktest::RandomBytes(50000, 5);
    sktest::WriteFile(dir_.File("out.bin"), content);
    sktest::SetTimeAndMode(dir_.File("out.bin"), {kTime, 0640});
    Start("--timeout 3000");
    sktest::LrzszProcess rz("rz", {}, pty_->MasterFd(), theirs.Path().string(),
                            sktest::LrzszLine::Socket);
    pane_->Press({"C-a", "s"});
    ASSERT_TRUE(pane_->WaitFor("send by (xmodem")) << pane_->Screen();
    pane_->Press({"Enter"});  // zmodem
    ASSERT_TRUE(pane_->WaitFor("files to send:")) << pane_->Screen();
    pane_->Type("out.bin");
    pane_->Press({"Enter"});
    EXPECT_TRUE(pane_->WaitFor("ZMODEM: transfer completed (exit code 0)")) << pane_->Screen();
    const auto arrived = theirs.Path() / "out.bin";
    EXPECT_TRUE(sktest::WaitUntil([&] { return sktest::ReadFile(arrived) == content; }))
        << rz.Log();
    EXPECT_TRUE(sktest::WaitUntil([&] {
        return sktest::TimeAndMode(arrived) == sktest::FileTimeAndMode{kTime, 0640};
    })) << sktest::TimeAndMode(arrived);
    QuitAndExpectTheTerminalBack();
}

// sz on the other side starts sending: the terminal receives by itself into --dir, and carries
// on afterwards.
TEST_F(TermTest, ZmodemFromSzIsReceivedByItself) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::TempDir theirs("skcomm-term-sz");
    const std::string content = sktest::RandomBytes(70000, 6);
    sktest::WriteFile(theirs.Path() / "in.bin", content);
    sktest::SetTimeAndMode(theirs.Path() / "in.bin", {kTime, 0755});
    const sktest::ScopedUmask umask(022);
    const sktest::TempDir incoming("skcomm-term-in");
    Start("--dir " + incoming.Path().string() + " --timeout 3000");
    {
        sktest::LrzszProcess sz("sz", {"in.bin"}, pty_->MasterFd(), theirs.Path().string(),
                                sktest::LrzszLine::Socket);
        EXPECT_TRUE(pane_->WaitFor("ZMODEM: receiving into " + incoming.Path().string()))
            << pane_->Screen();
        EXPECT_TRUE(pane_->WaitFor("ZMODEM: transfer completed (exit code 0)")) << pane_->Screen();
    }
    EXPECT_TRUE(sktest::ReadFile(incoming.Path() / "in.bin") == content);
    EXPECT_EQ(sktest::TimeAndMode(incoming.Path() / "in.bin"),
              (sktest::FileTimeAndMode{kTime, 0755}));
    EXPECT_EQ(pane_->Screen().find("B00000000000000"), std::string::npos)
        << "the sender's start is not shown\n"
        << pane_->Screen();
    received_.clear();
    FarEndSends("after the transfer\r\n");
    EXPECT_TRUE(pane_->WaitFor("after the transfer")) << pane_->Screen();
    pane_->Type("still typing");
    EXPECT_NE(FarEndReceives("still typing").find("still typing"), std::string::npos);
    QuitAndExpectTheTerminalBack();
}

// Ctrl-C cancels a transfer (the far end gets the cancel sequence), and the terminal carries on.
TEST_F(TermTest, CtrlCCancelsATransferAndTheTerminalCarriesOn) {
    Start("");
    pane_->Press({"C-a", "g"});
    ASSERT_TRUE(pane_->WaitFor("receive by (xmodem")) << pane_->Screen();
    pane_->Press({"Enter"});  // zmodem
    ASSERT_TRUE(pane_->WaitFor("into folder [.]:")) << pane_->Screen();
    pane_->Press({"Enter"});
    ASSERT_TRUE(pane_->WaitFor("ZMODEM: receiving into .; Ctrl-C cancels")) << pane_->Screen();
    // The receiver calls the sender with its ZRINIT.
    EXPECT_NE(FarEndReceives("**\x18"
                             "B0100000023be50")
                  .find("B0100000023be50"),
              std::string::npos);
    pane_->Press({"C-c"});
    EXPECT_TRUE(pane_->WaitFor("ZMODEM: cancelled on this side (exit code -3)")) << pane_->Screen();
    EXPECT_NE(FarEndReceives("\x18\x18\x18\x18\x18\x18\x18\x18").find("\x18\x18\x18\x18"),
              std::string::npos);
    FarEndSends("back again\r\n");
    EXPECT_TRUE(pane_->WaitFor("back again")) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// A YMODEM receive from the menu, the test playing the sender: the progress line shows the whole
// file as soon as its last block is in, while the transfer still waits for the sender's end.
TEST_F(TermTest, YmodemReceiveFromTheMenuShowsTheWholeFileBeforeTheEnd) {
    const std::string ack = "\x06";
    Start("--timeout 5000");
    pane_->Press({"C-a", "g"});
    ASSERT_TRUE(pane_->WaitFor("receive by (xmodem")) << pane_->Screen();
    pane_->Type("ymodem");
    pane_->Press({"Enter"});
    ASSERT_TRUE(pane_->WaitFor("into folder [.]:")) << pane_->Screen();
    pane_->Press({"Enter"});
    ASSERT_EQ(FarEndReceives("C"), "C");
    const std::string content(100, 'y');
    FarEndSends(Block128(0, std::string("got.txt") + '\0' + "100"));
    ASSERT_EQ(FarEndReceives(ack + "C"), ack + "C");
    FarEndSends(Block128(1, content));
    ASSERT_EQ(FarEndReceives(ack), ack);
    EXPECT_TRUE(pane_->WaitFor("got.txt  100 of 100 bytes", 3s)) << pane_->Screen();
    FarEndSends("\x04");  // EOT
    ASSERT_EQ(FarEndReceives(ack), ack);
    ASSERT_EQ(FarEndReceives("C"), "C");
    FarEndSends(Block128(0, ""));  // the end of the batch
    EXPECT_TRUE(pane_->WaitFor("YMODEM: transfer completed (exit code 0)")) << pane_->Screen();
    EXPECT_EQ(sktest::ReadFile(dir_.File("got.txt")), content);
    QuitAndExpectTheTerminalBack();
}

// Without auto-receive a sender's start is only text.
TEST_F(TermTest, NoAutoZmodemShowsASendersStartAsText) {
    Start("--no-autozmodem");
    FarEndSends(
        "rz\r**\x18"
        "B00000000000000\r\nmarker\r\n");
    ASSERT_TRUE(pane_->WaitFor("marker")) << pane_->Screen();
    EXPECT_NE(pane_->Screen().find("B00000000000000"), std::string::npos) << pane_->Screen();
    EXPECT_EQ(pane_->Screen().find("ZMODEM:"), std::string::npos) << pane_->Screen();
    QuitAndExpectTheTerminalBack();
}

// A person dials the simulated modem, sees CONNECT and talks to the far end.
TEST_F(TermTest, DialsTheSimulatedModemAndTalksToTheFarEnd) {
    sktest::SkcommProcess sim({"modem-sim"});
    const std::string device = sim.FirstLine();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device << sim.Errors();
    const std::string command =
        sktest::ShellQuote(SKCOMM_APP_PATH) + " term " + device + "; echo \"[exit $?]\"";
    pane_.emplace(command);
    ASSERT_TRUE(pane_->WaitFor("Escape key Ctrl-A")) << pane_->Screen();
    pane_->Type("ATDT5551234");
    pane_->Press({"Enter"});
    EXPECT_TRUE(pane_->WaitFor("CONNECT 115200")) << pane_->Screen();
    pane_->Type("hello far end");
    pane_->Press({"Enter"});
    // The modem echoes the command line; connected, the far end echoes what it gets.
    EXPECT_TRUE(pane_->WaitFor("hello far end")) << pane_->Screen();
    pane_->Press({"C-a", "q"});
    EXPECT_TRUE(pane_->WaitFor("[exit 0]")) << pane_->Screen();
}

}  // namespace
