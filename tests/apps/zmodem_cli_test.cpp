// skcomm send and skcomm receive with --protocol zmodem, run as a user runs them, with rz or sz at
// the other end of a pseudo-terminal pair: a batch moves intact both ways and the program exits 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

struct Finished {
    int status = -1;  // the exit status; -1 when the program did not end by itself in time
    std::string out;  // standard output, then standard error
};

// Runs the program until it ends by itself (the receiver may wait 10 s for a closing "OO" that
// sz lost as it exited), at most `limit`.
Finished RunToItsEnd(const std::vector<std::string>& args, std::chrono::seconds limit = 40s) {
    Finished f;
    sktest::SkcommProcess program(args);
    if (!program.Started())
        return f;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!program.Exited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const bool ended = program.Exited();
    const int status = program.Finish(ended ? 0 : SIGINT);
    f.status = ended ? status : -1;
    f.out = program.Rest() + program.Errors();
    return f;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Short waits, so a stall costs seconds.
const std::vector<std::string> kWaits = {"--timeout", "2500", "--max-errors", "10"};

struct Direction {
    const char* name;
    bool send;  // skcomm send to rz; otherwise sz to skcomm receive
};

class ZmodemCli : public ::testing::TestWithParam<Direction> {};

TEST_P(ZmodemCli, MovesABatchWithLrzsz) {
    SKTEST_SKIP_WITHOUT_LRZSZ();
    const bool send = GetParam().send;
    sktest::PtyPair pty;
    sktest::TempDir ours("skcomm-zcli-ours");
    sktest::TempDir theirs("skcomm-zcli-theirs");
    const std::vector<sktest::BatchFile> batch = sktest::MakeBatch();
    const sktest::TempDir& from = send ? ours : theirs;
    std::vector<std::string> names;
    for (const sktest::BatchFile& f : batch) {
        sktest::WriteFile(from.Path() / f.name, f.data);
        names.push_back(send ? ours.File(f.name) : f.name);
    }
    std::vector<std::string> args = {send ? "send" : "receive", pty.SlavePath(), "--protocol",
                                     "zmodem"};
    if (send)
        args.insert(args.end(), names.begin(), names.end());
    else
        args.insert(args.end(), {"--dir", ours.Path().string()});
    args.insert(args.end(), kWaits.begin(), kWaits.end());
    sktest::LrzszProcess peer(send ? "rz" : "sz", send ? std::vector<std::string>{} : names,
                              pty.MasterFd(), theirs.Path().string());
    const Finished r = RunToItsEnd(args);
    const std::string command = send ? "skcomm send" : "skcomm receive";
    EXPECT_EQ(r.status, 0) << r.out << "\n" << peer.Log();
    EXPECT_TRUE(Contains(r.out, command + ": transfer completed (exit code 0)")) << r.out;
    const sktest::TempDir& to = send ? theirs : ours;
    for (const sktest::BatchFile& f : batch) {
        const auto path = to.Path() / f.name;
        // rz may still be writing the last file out.
        sktest::WaitUntil([&] { return sktest::ReadFile(path).size() == f.data.size(); }, 2s);
        EXPECT_TRUE(sktest::ReadFile(path) == f.data) << f.name << " arrived changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ZmodemCli,
                         ::testing::Values(Direction{"SendToRz", true},
                                           Direction{"ReceiveFromSz", false}),
                         [](const ::testing::TestParamInfo<Direction>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
