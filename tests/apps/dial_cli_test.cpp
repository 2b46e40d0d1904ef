// skcomm dial and skcomm answer, run as a user runs them, on the device of a simulated modem
// that lives in this process behind a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "sim/ModemPeers.h"
#include "support/CommTest.h"
#include "support/Program.h"
#include "support/TempFiles.h"

namespace {

using sktest::RunResult;
using sktest::RunSkcomm;

sksim::HayesModemOptions Numbers() {
    sksim::HayesModemOptions options;
    options.numbers = {{"5551234", "CONNECT 9600", 50},
                       {"5550000", "BUSY", 50},
                       {"5559999", "", 0}};  // never answers
    options.ringIntervalMs = 150;
    options.answerDelayMs = 50;
    return options;
}

struct DialCase {
    const char* name;
    const char* arguments;  // after "dial DEVICE"
    int status;
    const char* out;
    const char* error;  // a part of standard error; "": nothing on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const DialCase& c, std::ostream* os) {
    *os << c.name;
}

class DialCli : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialCli, ReportsTheOutcome) {
    const DialCase& c = GetParam();
    sksim::PtyModemPeer modem(Numbers());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = RunSkcomm("dial " + modem.DevicePath() + " " + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    if (*c.error == '\0')
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // The number that never answers must end through the program's own 300 ms timeout, so a run
    // that ignores --timeout fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const auto log = modem.Modem().CommandLog();
    // Asserted before the index below: with fewer than two entries, size() - 2 would wrap round.
    // The dial command is the last entry, so the initialisation is the one before it.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].substr(0, 3), "ATZ");
}

// A call that fails still prints its outcome on standard output; the explanation goes to standard
// error and the status is 1. The Busy text stops at /dev/pts/ because the number of the
// pseudo-terminal differs from run to run.
const DialCase kDialCases[] = {
    {"Connect", "5551234", 0, "CONNECT 9600\n", ""},
    {"Busy", "5550000", 1, "BUSY\n", "skcomm dial: dialling 5550000 on /dev/pts/"},
    {"NoAnswerTimesOut", "5559999 --timeout 300", 1, "timeout\n", "no response within 300 ms"},
    {"OwnInitCommand", "5551234 --init ATZ^M --baud 9600", 0, "CONNECT 9600\n", ""},
};

// The case names become parts of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Skcomm, DialCli, ::testing::ValuesIn(kDialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialCli, InitCommandSentAsGiven) {
    sksim::PtyModemPeer modem(Numbers());
    const RunResult r = RunSkcomm("dial " + modem.DevicePath() + " 5551234 --init 'ATE0V1^M'");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto log = modem.Modem().CommandLog();
    ASSERT_EQ(log.size(), 2u);
    // The ^M of the argument is not part of the logged command, and two entries in all mean that
    // no ATZ went out besides the given command.
    EXPECT_EQ(log[0], "ATE0V1");
    EXPECT_EQ(log[1], "ATDT5551234");
}

// Status 2 is for arguments the program cannot use, 1 for a run that fails. /dev/null exists, so
// the refusal has to come from the arguments and not from a missing device.
TEST(DialCli, BadUsageExitsWithTwo) {
    for (const char* args : {"dial", "dial /dev/null", "dial /dev/null 1 --timeout soon",
                             "answer /dev/null --rings 0", "answer"}) {
        const RunResult r = RunSkcomm(args);
        EXPECT_EQ(r.status, 2) << args << ": " << r.err;
        EXPECT_NE(r.err.find("usage: skcomm"), std::string::npos) << r.err;
    }
}

TEST(DialCli, MissingDeviceNamed) {
    const RunResult r = RunSkcomm("dial /dev/ttyNOPE 5551234");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/ttyNOPE"), std::string::npos) << r.err;
}

TEST(AnswerCli, AnswersOnTheSecondRing) {
    // RunSkcomm returns only when the program has ended, so the call has to come from a second
    // thread.
    sksim::PtyModemPeer modem(Numbers());
    // The call comes once the program has initialised the modem.
    std::thread caller([&] {
        if (sktest::WaitUntil([&] { return !modem.Modem().CommandLog().empty(); })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            modem.Modem().IncomingCall(5);
        }
    });
    const RunResult r = RunSkcomm("answer " + modem.DevicePath() + " --rings 2");
    // Joined before the ASSERT below, which may leave the function: destroying a thread that is
    // still joinable ends the whole test program.
    caller.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "waiting for a call on " + modem.DevicePath() + "\nRING 1\nRING 2\nCONNECT 115200\n")
        << r.err;
    const auto log = modem.Modem().CommandLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "ATA");
}

}  // namespace
