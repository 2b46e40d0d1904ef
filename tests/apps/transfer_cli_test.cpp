// skcomm send and skcomm receive, run as a user runs them, with lrzsz at the other end of a
// pseudo-terminal pair.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/CommTest.h"
#include "support/Lrzsz.h"
#include "support/Program.h"
#include "support/Pty.h"
#include "support/TempFiles.h"

namespace {

using namespace std::chrono_literals;

struct RunResult {
    int status = -1;
    std::string out;  // standard output and standard error together
    bool interrupted = false;
};

// Runs the program with `args` until it ends; what it printed comes back in `out` (standard
// output, then standard error). With a `peer`: when the peer has finished and the program is
// still at work `linger` later (waiting for a closing byte that lrzsz lost when it exited), or
// after a minute, it gets SIGINT, as from Ctrl-C.
RunResult RunSkcomm(const std::vector<std::string>& args, sktest::LrzszProcess* peer = nullptr,
                    std::chrono::milliseconds linger = 3s) {
    using Clock = std::chrono::steady_clock;
    RunResult r;
    sktest::SkcommProcess program(args);
    if (!program.Started())
        return r;
    const auto limit = Clock::now() + 60s;
    std::optional<Clock::time_point> peerEnded;
    while (!program.Exited()) {
        std::this_thread::sleep_for(20ms);
        if (peer != nullptr && !peerEnded && peer->WaitForExit(0ms))
            peerEnded = Clock::now();
        const bool lingering = peerEnded && Clock::now() - *peerEnded >= linger;
        if (!r.interrupted && (lingering || Clock::now() >= limit)) {
            r.interrupted = true;
            program.Signal(SIGINT);
        }
    }
    const int status = program.Wait();
    r.status = status < 128 ? status : -1;
    r.out = program.Rest() + program.Errors();
    return r;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Short waits, so a stall of lrzsz costs seconds.
const std::vector<std::string> kWaits = {"--timeout", "2500", "--max-errors", "10"};

TEST(TransferCli, SendMovesABatchToRb) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-send-ours");
    sktest::TempDir theirs("skcomm-send-theirs");
    const std::vector<sktest::BatchFile> batch = sktest::MakeBatch();
    std::vector<std::string> args = {"send", pty.SlavePath(), "--protocol", "ymodem"};
    args.insert(args.end(), kWaits.begin(), kWaits.end());
    for (const sktest::BatchFile& f : batch) {
        sktest::WriteFile(ours.Path() / f.name, f.data);
        args.push_back(ours.File(f.name));
    }
    sktest::LrzszProcess rb("rb", {}, pty.MasterFd(), theirs.Path().string());
    // rb often loses its answer to our closing block as it exits: our sender then ends well
    // after one short wait (--timeout), within the time it is given here.
    const RunResult r = RunSkcomm(args, &rb, 10s);
    EXPECT_FALSE(r.interrupted) << r.out;
    EXPECT_EQ(r.status, 0) << r.out << "\n" << rb.Log();
    EXPECT_TRUE(Contains(r.out, "skcomm send: transfer completed (exit code 0)")) << r.out;
    for (const sktest::BatchFile& f : batch) {
        const auto path = theirs.Path() / f.name;
        sktest::WaitUntil([&] { return sktest::ReadFile(path) == f.data; }, 2s);
        EXPECT_TRUE(sktest::ReadFile(path) == f.data) << f.name << " arrived changed";
    }
}

TEST(TransferCli, ReceiveTakesABatchFromSb) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-receive-ours");
    sktest::TempDir theirs("skcomm-receive-theirs");
    sktest::TempDir into("skcomm-receive-into");
    const std::vector<sktest::BatchFile> batch = sktest::MakeBatch();
    std::vector<std::string> sbArgs = {"-k"};
    for (const sktest::BatchFile& f : batch) {
        sktest::WriteFile(theirs.Path() / f.name, f.data);
        sbArgs.push_back(f.name);
    }
    std::vector<std::string> args = {"receive", pty.SlavePath(), "--protocol",
                                     "ymodem",  "--dir",         into.Path().string()};
    args.insert(args.end(), kWaits.begin(), kWaits.end());
    sktest::LrzszProcess sb("sb", sbArgs, pty.MasterFd(), theirs.Path().string());
    const RunResult r = RunSkcomm(args, &sb);
    EXPECT_EQ(r.status, 0) << r.out << "\n" << sb.Log();
    EXPECT_TRUE(Contains(r.out, "skcomm receive: transfer completed (exit code 0)")) << r.out;
    for (const sktest::BatchFile& f : batch) {
        const std::string got = sktest::ReadFile(into.Path() / f.name);
        EXPECT_EQ(got.size(), f.data.size()) << f.name;
        EXPECT_TRUE(got == f.data) << f.name << " arrived changed";
    }
}

// XMODEM carries no name: the file goes to --file NAME inside --dir, padded to its last block.
TEST(TransferCli, ReceiveStoresAnXModemFileUnderTheGivenName) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-receive-x-ours");
    sktest::TempDir theirs("skcomm-receive-x-theirs");
    const std::string data = sktest::RandomBytes(20 * 1024 + 100, 33);
    sktest::WriteFile(theirs.Path() / "sent.bin", data);
    sktest::LrzszProcess sx("sx", {"-k", "sent.bin"}, pty.MasterFd(), theirs.Path().string());
    std::vector<std::string> args = {"receive", pty.SlavePath(),      "--protocol", "xmodem-1k",
                                     "--dir",   ours.Path().string(), "--file",     "got.bin"};
    args.insert(args.end(), kWaits.begin(), kWaits.end());
    const RunResult r = RunSkcomm(args, &sx);
    EXPECT_EQ(r.status, 0) << r.out << "\n" << sx.Log();
    EXPECT_TRUE(Contains(r.out, "skcomm receive: transfer completed (exit code 0)")) << r.out;
    const std::string got = sktest::ReadFile(ours.Path() / "got.bin");
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "the file arrived changed";
    EXPECT_EQ(got.size() % 128, 0u);
    EXPECT_LT(got.size() - data.size(), 1024u);
}

// Every file is looked at first: one that is missing, or a folder, is named with the system's
// reason and left out, the others are sent (a YMODEM batch does not end at the missing one),
// and the run fails because not everything was sent.
TEST(TransferCli, SendNamesEachFileItCannotSendAndFails) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    struct Case {
        const char* protocol;
        const char* peer;
    };
    for (const Case& c : {Case{"zmodem", "rz"}, Case{"ymodem", "rb"}}) {
        SCOPED_TRACE(c.protocol);
        sktest::PtyPair pty;
        sktest::TempDir ours("skcomm-send-missing-ours");
        sktest::TempDir theirs("skcomm-send-missing-theirs");
        sktest::WriteFile(ours.Path() / "small.txt", "small");
        std::filesystem::create_directory(ours.Path() / "folder");
        std::vector<std::string> args = {"send", pty.SlavePath(), "--protocol", c.protocol};
        args.insert(args.end(), kWaits.begin(), kWaits.end());
        for (const char* name : {"missing.bin", "folder", "small.txt"})
            args.push_back(ours.File(name));
        sktest::LrzszProcess peer(c.peer, {}, pty.MasterFd(), theirs.Path().string());
        const RunResult r = RunSkcomm(args, &peer, 10s);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, "skcomm send: cannot send " + ours.File("missing.bin") +
                                        ": No such file or directory"))
            << r.out;
        EXPECT_TRUE(
            Contains(r.out, "skcomm send: cannot send " + ours.File("folder") + ": Is a directory"))
            << r.out;
        EXPECT_TRUE(Contains(r.out, "skcomm send: transfer completed (exit code 0)")) << r.out;
        EXPECT_TRUE(Contains(r.out, "skcomm send: 2 of 3 files not sent")) << r.out;
        sktest::WaitUntil([&] { return sktest::ReadFile(theirs.Path() / "small.txt") == "small"; },
                          2s);
        EXPECT_EQ(sktest::ReadFile(theirs.Path() / "small.txt"), "small");
    }
}

// What cannot work is said before the port is opened (nothing to send, a folder that cannot
// take files), and a file that cannot be created is named with the reason.
TEST(TransferCli, FilesAndFoldersThatCannotBeUsedAreNamedWithTheReason) {
    sktest::TempDir dir("skcomm-transfer-files");
    std::filesystem::create_directory(dir.Path() / "folder");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"send", "VCOM1", "--protocol", "xmodem", dir.File("missing.bin")},
         {"skcomm send: cannot send " + dir.File("missing.bin") + ": No such file or directory",
          "skcomm send: nothing to send"}},
        {{"receive", "VCOM1", "--protocol", "zmodem", "--dir", dir.File("gone")},
         {"skcomm receive: cannot store files in " + dir.File("gone") +
          ": No such file or directory"}},
        {{"receive", "VCOM1", "--protocol", "ymodem", "--dir", dir.File("folder/../gone/x")},
         {"skcomm receive: cannot store files in " + dir.File("folder/../gone/x") +
          ": No such file or directory"}},
        {{"receive", "VCOM1", "--protocol", "xmodem", "--dir", dir.Path().string(), "--file",
          "folder"},
         {"skcomm receive: " + dir.File("folder") +
              ": the file could not be created: Is a directory",
          "skcomm receive: the file could not be created (exit code -11)"}},
    };
    for (const Case& c : cases) {
        const RunResult r = RunSkcomm(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Contains(r.out, line + "\n")) << line << "\n" << r.out;
    }
}

TEST(TransferCli, ArgumentErrorsAreRefusedBeforeThePortIsOpened) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"receive", "VCOM1", "--protocol", "xmodem"},
         "XMODEM carries no file name: give it with --file"},
        {{"send", "VCOM1", "--protocol", "kermit", "a.bin"}, "--protocol: 'kermit' is not one of"},
        {{"receive", "VCOM1", "--protocol", "zmodem", "--file", "a.bin"},
         "take the file names from the sender"},
        {{"send", "VCOM1", "--protocol", "xmodem", "a.bin", "b.bin"}, "XMODEM sends one file"},
        {{"send", "VCOM1", "--protocol", "ymodem", "--timeout", "soon", "a.bin"},
         "--timeout: 'soon' is not"},
    };
    sktest::TempDir folder("skcomm-transfer-args");
    for (const Case& c : cases) {
        const RunResult r = RunSkcomm(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[3] << "\n" << r.out;
        EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
        EXPECT_TRUE(Contains(r.out, "usage: skcomm " + c.args[0])) << r.out;
    }
}

// A person starts the receiver first and then the sender: the receiver's call is kept by the
// sender, which starts at once, whatever the variant.
TEST(TransferCli, XModemReceiverStartedBeforeTheSender) {
    for (const std::string protocol : {"xmodem", "xmodem-1k", "xmodem-g"}) {
        SCOPED_TRACE(protocol);
        // Raw from the start, as serial ports are: the receiver's call waits for the sender.
        sktest::PtyPair a, b;
        a.MakeRaw();
        b.MakeRaw();
        sktest::MasterRelay relay(a.MasterFd(), b.MasterFd());
        sktest::TempDir ours("skcomm-x-late-ours");
        sktest::TempDir theirs("skcomm-x-late-theirs");
        const std::string data = sktest::RandomBytes(3000, 41);
        sktest::WriteFile(ours.Path() / "sent.bin", data);
        std::vector<std::string> receive = {"receive", b.SlavePath(), "--protocol",
                                            protocol,  "--dir",       theirs.Path().string(),
                                            "--file",  "got.bin"};
        receive.insert(receive.end(), kWaits.begin(), kWaits.end());
        sktest::SkcommProcess receiver(receive);
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> send = {"send", a.SlavePath(), "--protocol", protocol};
        send.insert(send.end(), kWaits.begin(), kWaits.end());
        send.push_back(ours.File("sent.bin"));
        const RunResult sent = RunSkcomm(send);
        EXPECT_EQ(sent.status, 0) << sent.out;
        const int status = receiver.Wait();
        EXPECT_EQ(status, 0) << receiver.Rest() + receiver.Errors();
        const std::string got = sktest::ReadFile(theirs.Path() / "got.bin");
        EXPECT_TRUE(got.compare(0, data.size(), data) == 0) << "the file arrived changed";
    }
}

// ZMODEM from one skcomm program to another, each on its own end of two pseudo-terminal pairs
// joined by a relay: the batch arrives intact, both report the completed transfer and exit 0. A
// stale shorter file of one of the names in the target folder is not taken for the start of
// the file: it is kept, and the file arrives whole under a new name.
TEST(TransferCli, ZmodemBatchFromOneProgramToAnother) {
    sktest::PtyPair a, b;
    sktest::MasterRelay relay(a.MasterFd(), b.MasterFd());
    sktest::TempDir ours("skcomm-z-ours");
    sktest::TempDir theirs("skcomm-z-theirs");
    const std::vector<sktest::BatchFile> batch = sktest::MakeBatch();
    std::vector<std::string> send = {"send", a.SlavePath(), "--protocol", "zmodem"};
    send.insert(send.end(), kWaits.begin(), kWaits.end());
    for (const sktest::BatchFile& f : batch) {
        sktest::WriteFile(ours.Path() / f.name, f.data);
        send.push_back(ours.File(f.name));
    }
    const std::string stale(1000, '\0');
    sktest::WriteFile(theirs.Path() / "large.bin", stale);
    std::vector<std::string> receive = {"receive", b.SlavePath(), "--protocol",
                                        "zmodem",  "--dir",       theirs.Path().string()};
    receive.insert(receive.end(), kWaits.begin(), kWaits.end());
    sktest::SkcommProcess receiver(receive);
    std::this_thread::sleep_for(200ms);
    const RunResult sent = RunSkcomm(send);
    EXPECT_EQ(sent.status, 0) << sent.out;
    EXPECT_TRUE(Contains(sent.out, "skcomm send: transfer completed (exit code 0)")) << sent.out;
    const int status = receiver.Wait();
    const std::string received = receiver.Rest() + receiver.Errors();
    EXPECT_EQ(status, 0) << received;
    EXPECT_TRUE(Contains(received, "skcomm receive: transfer completed (exit code 0)")) << received;
    for (const sktest::BatchFile& f : batch) {
        const std::string stored = f.name == "large.bin" ? "large-1.bin" : f.name;
        EXPECT_TRUE(sktest::ReadFile(theirs.Path() / stored) == f.data) << stored;
        EXPECT_TRUE(Contains(received, stored)) << "the progress names " << stored;
    }
    EXPECT_EQ(sktest::ReadFile(theirs.Path() / "large.bin"), stale);
}

}  // namespace
