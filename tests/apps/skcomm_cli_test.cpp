// The skcomm program, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "support/CommTest.h"
#include "support/Program.h"
#include "support/Pty.h"

namespace {

using sktest::RunResult;

// Runs the program with a shell command line; standard error comes with standard output.
RunResult RunSkcomm(const std::string& arguments) {
    // Messages therefore land in r.out whichever stream they were written to. Tests that must tell
    // the two streams apart call sktest::RunSkcomm directly.
    return sktest::RunSkcomm(arguments, true);
}

TEST(SkcommCli, PortsListsTheBuiltInVirtualPorts) {
    // This runs against the real machine, whose own ports are unknown, so the names are searched
    // for and the listing is not compared as a whole.
    const RunResult r = RunSkcomm("ports");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("VCOM1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VCOM2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VLOOP1"), std::string::npos) << r.out;
}

TEST(SkcommCli, ProbeOfAPseudoTerminalShowsWhatTheDeviceKept) {
    sktest::PtyPair pty;
    // 31250 is not one of the fixed termios speeds, so it gets through only if the program can set
    // an arbitrary rate. Even parity and 7 data bits are requested although the device will not
    // keep them: the probe must report what it reads back, not what it was asked for.
    const RunResult r = RunSkcomm("probe " + pty.SlavePath() +
                                  " --baud 31250 --parity even --databits 7 --stopbits 2");
    ASSERT_EQ(r.status, 0) << r.out;
    // A pseudo-terminal keeps speed and stop bits; the kernel forces 8 data bits, no parity.
    EXPECT_NE(r.out.find("baud      31250"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stopbits  2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("databits  8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parity    none"), std::string::npos) << r.out;
    // The terminal is asked directly, after the probe has exited, so the test does not rest on the
    // program's own report. In termios a set CSTOPB flag means two stop bits.
    const sktest::TtySettings t = pty.SlaveSettings();
    EXPECT_EQ(t.ospeed, 31250u);
    EXPECT_NE(t.cflag & sktest::CflagCSTOPB(), 0u);
}

TEST(SkcommCli, ProbeOfAVirtualPortKeepsTheWholeFrame) {
    // No kernel terminal is involved here, so the settings a pseudo-terminal would drop, 7 data
    // bits and parity, must come back as requested.
    const RunResult r = RunSkcomm(
        "probe VCOM1 --baud 250000 --parity mark --databits 7 --stopbits 2 "
        "--flow rtscts");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("baud      250000 (user rate)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("databits  7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parity    mark"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("flow      rtscts"), std::string::npos) << r.out;
}

TEST(SkcommCli, SecondProbeOfAHeldPortIsDenied) {
    sktest::PtyPair pty;
    const sktest::TempDir dir("skcomm-hold");
    // The first probe's output goes to a file because it has to be read while that program is
    // still running.
    const std::string report = dir.File("holder.out");
    const std::string holder = std::string(SKCOMM_APP_PATH) + " probe " + pty.SlavePath() +
                               " --hold 5 >" + report + " 2>&1";
    // std::system returns only when the probe has ended, about 5 seconds later, so it needs a
    // thread of its own. The thread uses holder by reference, which is fine as long as it is
    // joined before the test returns.
    std::thread first([&] { (void)std::system(holder.c_str()); });
    // The second probe starts only once the first one says it holds the device: probing before
    // that could take the device from under the first one's open.
    const auto holding = [&] {
        return sktest::ReadFile(report).find("holding") != std::string::npos;
    };
    // The result is kept and asserted only after the join. A failing ASSERT returns from the test,
    // and destroying a thread that is still joinable would terminate the whole test program.
    const bool held = sktest::WaitUntil(holding, std::chrono::seconds(20));
    // This has to run inside the 5 seconds of --hold; once the first probe lets go, the device
    // could be opened again.
    const RunResult r = RunSkcomm("probe " + pty.SlavePath());
    first.join();
    ASSERT_TRUE(held) << "the first probe never held the device";
    EXPECT_EQ(r.status, 1);
    // The whole output is compared: the refused probe prints this line and no settings.
    EXPECT_EQ(r.out,
              "Can't open specified device " + pty.SlavePath() + " (Error 5, Access is denied.)\n");
}

TEST(SkcommCli, FailuresPrintTheComponentsMessage) {
    // A well-formed request for a device that does not exist gives status 1; the bad value further
    // down gives 2, together with the values that are allowed.
    const RunResult missing = RunSkcomm("probe /dev/ttyNOPE");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Specified device not found (/dev/ttyNOPE).\n");

    const RunResult badValue = RunSkcomm("probe VCOM1 --databits 9");
    EXPECT_EQ(badValue.status, 2);
    EXPECT_NE(badValue.out.find("--databits: '9' is not one of 5, 6, 7, 8"), std::string::npos)
        << badValue.out;
}

// Every numeric option of every command takes only a number in its range; anything else (too
// large for its type, negative, not a number, not finite, spaces or signs around it) is refused
// with the option, the value and the range, the usage, and status 2, before any port is opened.
TEST(SkcommCli, EveryNumericOptionIsRangeChecked) {
    struct Case {
        const char* args;
        // A part of the expected output, not all of it. Several entries stop before or inside the
        // range, which is then spelled out in full by another entry for the same kind of value.
        const char* message;
    };
    // Many values lie just past a limit or would look valid after a careless conversion:
    // 2147483648 is 2^31, one above the largest signed 32-bit number, 4294967296 is 2^32, which
    // becomes 0 when cut to 32 bits, and 1e400 overflows a double to infinity. Ranges differ
    // between commands: line takes a baud of 0 and goes up to 4294967295, and --timeout may be 0
    // for dial but starts at 1 for send and term.
    const Case cases[] = {
        {"probe VCOM1 --baud 2147483648",
         "--baud: '2147483648' is not a bit rate (1 to 2147483647)"},
        {"probe VCOM1 --baud 4294967296", "--baud: '4294967296' is not a bit rate (1 to "},
        {"probe VCOM1 --baud 0", "--baud: '0' is not a bit rate (1 to "},
        {"probe VCOM1 --baud 1e3", "--baud: '1e3' is not a bit rate"},
        {"probe VCOM1 --baud +9600", "--baud: '+9600' is not a bit rate"},
        {"probe VCOM1 --baud ' 9600'", "--baud: ' 9600' is not a bit rate"},
        {"probe VCOM1 --hold inf", "--hold: 'inf' is not a number of seconds (0 to 31536000)"},
        {"probe VCOM1 --hold -1", "--hold: '-1' is not a number of seconds"},
        {"cat VCOM1 --idle 2147483648",
         "--idle: '2147483648' is not a number of milliseconds (0 to"},
        {"watch VCOM1 --for 1e400 OK", "--for: '1e400' is not a number of seconds"},
        {"watch VCOM1 --baud 99999999999 OK", "--baud: '99999999999' is not a bit rate"},
        {"capture VCOM1 --start a --finish b --max -1",
         "--max: '-1' is not a number of characters"},
        {"capture VCOM1 --start a --finish b --for nan", "--for: 'nan' is not a number of seconds"},
        {"dial VCOM1 123 --timeout 2147483648",
         "--timeout: '2147483648' is not a number of "
         "milliseconds (0 to 2147483647)"},
        {"answer VCOM1 --rings 1001", "--rings: '1001' is not a number of rings (1 to 1000)"},
        {"modem-sim --ring-after -0.5", "--ring-after: '-0.5' is not a number of seconds"},
        {"line --baud 4294967296", "--baud: '4294967296' is not a bit rate (0 to 4294967295)"},
        {"line --seed -1", "--seed: '-1' is not a seed (0 to 9223372036854775807)"},
        {"line --latency inf", "--latency: 'inf' is not a number of milliseconds (0 to 3600000)"},
        {"line --ber 1.5", "--ber: '1.5' is not a rate (0 to 1)"},
        {"line --drop -0.1", "--drop: '-0.1' is not a rate (0 to 1)"},
        {"send VCOM1 --protocol zmodem --timeout 2147483648 a.bin",
         "--timeout: '2147483648' is not a number of milliseconds (1 to 2147483647)"},
        {"send VCOM1 --protocol zmodem --timeout 0 a.bin", "--timeout: '0' is not a number of "},
        {"receive VCOM1 --protocol zmodem --max-errors 2147483648",
         "--max-errors: '2147483648' is not a number of errors (0 to 2147483647)"},
        {"receive VCOM1 --protocol zmodem --baud -9600", "--baud: '-9600' is not a bit rate"},
        {"term VCOM1 --baud 2147483648", "--baud: '2147483648' is not a bit rate"},
        {"term VCOM1 --timeout 0", "--timeout: '0' is not a number of milliseconds (1 to"},
        {"term VCOM1 --max-errors -1", "--max-errors: '-1' is not a number of errors (0 to"},
        // The other values term checks before it opens the port.
        {"term VCOM1 --escape 1", "--escape: '1' is not a letter a to z"},
        {"term VCOM1 --escape ab", "--escape: 'ab' is not a letter a to z"},
        {"term VCOM1 --imap crlf,bogus", "--imap: 'bogus' is not one of crlf, crcrlf, igncr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command(c.args);
        const RunResult r = RunSkcomm(command);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The command is the text before the first space, so "probe VCOM1 --baud 0" must show
        // "usage: skcomm probe". Every entry needs at least one argument for this to work.
        EXPECT_NE(r.out.find("usage: skcomm " + command.substr(0, command.find(' '))),
                  std::string::npos)
            << r.out;
    }
    // The ends of a range are taken.
    const RunResult edge = RunSkcomm("probe VCOM1 --baud 1 --hold 0");
    EXPECT_EQ(edge.status, 0) << edge.out;
    EXPECT_NE(edge.out.find("baud      1 (user rate)"), std::string::npos) << edge.out;
}

// Every command gives its usage on standard output for --help (or -h, or "help COMMAND") and
// exits 0; the program gives its version.
TEST(SkcommCli, EveryCommandAnswersHelpAndTheProgramItsVersion) {
    // The list is kept by hand, so a new command is covered only once it is added here.
    const char* const commands[] = {"term",  "ports",   "probe",  "demo",   "cat",
                                    "watch", "capture", "dial",   "answer", "modem-sim",
                                    "line",  "send",    "receive"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        // In the second form -h follows a port name, even for commands such as ports that take
        // none. Help must win over the complaint about an unexpected argument.
        for (const std::string& args :
             {std::string(command) + " --help", std::string(command) + " VCOM1 -h",
              std::string("help ") + command}) {
            // The streams are kept apart here, because help that was asked for belongs on standard
            // output and standard error must stay empty.
            const sktest::RunResult r = sktest::RunSkcomm(args);
            EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
            const std::string usage = std::string("usage: skcomm ") + command;
            // Searching backwards from position 0 can match only at the very start, so nothing may
            // be printed before the usage.
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << args << "\n" << r.out;
            // The name must end there: without this check, a usage that begins with the name of a
            // longer command would pass as well. The size is tested first so that the index is
            // valid.
            EXPECT_TRUE(r.out.size() > usage.size() &&
                        (r.out[usage.size()] == ' ' || r.out[usage.size()] == '\n'))
                << r.out;
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
    }
    const sktest::RunResult overview = sktest::RunSkcomm("help");
    EXPECT_EQ(overview.status, 0);
    EXPECT_NE(overview.out.find("commands:\n  term PORT"), std::string::npos)
        << "term comes first\n"
        << overview.out;
    const sktest::RunResult version = sktest::RunSkcomm("--version");
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the whole output, so exactly one line with three numbers and its
    // newline is accepted.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("skcomm [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    // This call goes to the helper above, which joins the streams, so the complaint is found in
    // out.
    const sktest::RunResult unknown = RunSkcomm("frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.out.find("unknown command 'frobnicate'"), std::string::npos) << unknown.out;
}

TEST(SkcommCli, DemoRunsToTheEnd) {
    const RunResult r = RunSkcomm("demo");
    EXPECT_EQ(r.status, 0) << r.out;
    // This refusal is part of a successful demo, which still has to exit with 0.
    EXPECT_NE(r.out.find("Can't open specified device DEMO-A (Error 5, Access is denied.)"),
              std::string::npos)
        << r.out;
    // Both lines are searched for as one text, which also pins their order: the ping arrives
    // before the pong.
    EXPECT_NE(
        r.out.find("DEMO-B received: ping from DEMO-A\n  DEMO-A received: pong from DEMO-B\n"),
        std::string::npos)
        << r.out;
    // The modem part: dial, connect, the echo of each line, hang-up by DTR drop.
    EXPECT_NE(r.out.find("  > ATZE1M1\n  < OK\nDialling 5551234:\n  > ATDT5551234\n"
                         "  < CONNECT 57600\n  DEMO-PC sees carrier (RLSD) on\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("far party echoed: hello, far end\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("far party echoed: second line\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DEMO-PC sees carrier (RLSD) off; the modem is back in command mode\n"),
              std::string::npos)
        << r.out;
    // The file transfers: dialled through the modem, ZMODEM out and YMODEM back over the noisy
    // line, every file compared, the call hung up, and the line's errors recovered.
    EXPECT_NE(r.out.find("Dialling 5550100:\n  < CONNECT 115200\n"), std::string::npos) << r.out;
    // The sizes add up to the total checked further down: 5532 + 9292 + 24576 = 39400 bytes. A
    // change to one of the demo's files has to be made in both places.
    for (const char* file : {"  notes.txt    5532", "  table.csv    9292", "  image.bin   24576"}) {
        EXPECT_NE(r.out.find(std::string(file) + " bytes at the far computer, identical\n"),
                  std::string::npos)
            << file;
    }
    EXPECT_NE(r.out.find("  reply.txt    8352 bytes at DEMO-PC2, identical\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DEMO-PC2 sees carrier (RLSD) off\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ZMODEM out    3 files, 39400 bytes in "), std::string::npos) << r.out;
    unsigned flipped = 0, recovered = 0;
    const auto line = r.out.find("  line          115200 baud 8N1: ");
    // A missing line must stop the test here, since npos would be used as an offset into the text
    // just below.
    ASSERT_NE(line, std::string::npos) << r.out;
    // %*u reads the 115200 and throws it away without counting it, so a full match returns 1 and
    // not 2. A space in the format matches any run of spaces, which makes the column width
    // irrelevant.
    EXPECT_EQ(std::sscanf(r.out.c_str() + line, "  line %*u baud 8N1: %u bits flipped", &flipped),
              1);
    const auto errors = r.out.find("  errors recovered  ");
    ASSERT_NE(errors, std::string::npos) << r.out;
    EXPECT_EQ(std::sscanf(r.out.c_str() + errors, "  errors recovered %u", &recovered), 1);
    // Both counts must be above zero. If the line had flipped no bits, or no error had been
    // recovered, files arriving intact would say nothing about the protocols' error recovery.
    EXPECT_GT(flipped, 0u);
    EXPECT_GT(recovered, 0u);
    EXPECT_NE(r.out.find("  every file arrived intact\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Done."), std::string::npos) << r.out;
}

TEST(SkcommCli, CatTalksToAPseudoTerminal) {
    sktest::PtyPair pty;
    // printf closes the input at once; the idle time of 1000 ms is what leaves cat open for the
    // answer written below.
    const std::string command = "printf hello | " + std::string(SKCOMM_APP_PATH) + " cat " +
                                pty.SlavePath() + " --baud 115200 --idle 1000 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Waiting for the 5 bytes first makes sure that cat has opened and set up the terminal before
    // the answer is written to it.
    EXPECT_EQ(sktest::ReadFd(pty.MasterFd(), 5), "hello");
    ASSERT_EQ(write(pty.MasterFd(), "world", 5), 5);
    std::string out;
    std::array<char, 256> buf{};
    std::size_t n;
    // fread returns 0 once cat has exited and its end of the pipe is closed, so everything it
    // printed is collected, error messages included.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    // The shell reports the status of the last command in the pipeline, which is cat.
    const int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out, "world");
}

TEST(SkcommCli, CatThroughALoopbackPlugReturnsTheInputUnchanged) {
    // mkdtemp replaces the six X in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/skcomm-cat-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in";
    const std::string out = std::string(dir) + "/out";
    // Ten times the write buffer, all 256 byte values.
    const std::string data = sktest::RandomBytes(20000, 7);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program reads it.
    std::ofstream(in, std::ios::binary) << data;

    // The port sends everything back, so what cat reads from the file returns to it as received
    // data. It ends after 300 ms without any, once the input is used up.
    const RunResult r = RunSkcomm("cat VLOOP1 --idle 300 < " + in + " > " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    std::ifstream back(out, std::ios::binary);
    // The extra parentheses around the first argument keep the compiler from reading this as the
    // declaration of a function.
    const std::string echoed((std::istreambuf_iterator<char>(back)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(echoed.size(), data.size());
    // The sizes are compared first to tell lost bytes from altered ones. A plain comparison inside
    // EXPECT_TRUE keeps a failure from printing 20000 bytes of binary data.
    EXPECT_TRUE(echoed == data) << "the bytes came back unchanged and in order";
    // Both files have to go first, because rmdir removes only an empty folder.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

TEST(SkcommCli, CatFromATerminalPassesEveryKeyUntilCtrlRightBracket) {
    sktest::PtyPair keyboard;  // the program's standard input is this terminal
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // A shell command line cannot make this terminal the standard input so directly, so the child
    // is set up by hand: the terminal's slave side becomes its input, and the pipe its output.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int in = open(keyboard.SlavePath().c_str(), O_RDWR);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(SKCOMM_APP_PATH, "skcomm", "cat", "VLOOP1", "--idle", "200",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the exit handlers or flushing
        // the buffers that the child copied from the test program.
        _exit(127);
    }
    // While the parent held this end too, the pipe would never report its end, and reading from it
    // could hang after the child had died.
    close(out[1]);
    // In raw mode Ctrl-C (3) is a byte like any other; Ctrl-] (0x1d) ends the input. Wait until
    // the program has put the terminal into raw mode.
    const int look = open(keyboard.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(look, 0);
    // Keys sent earlier would meet the terminal's normal mode, where input is held back until a
    // line ends and Ctrl-C is not delivered as data. A failure here does not return from the test,
    // so the child is still waited for below.
    EXPECT_TRUE(sktest::WaitUntil([&] {
        termios t{};
        return tcgetattr(look, &t) == 0 && (t.c_lflag & ICANON) == 0;
    })) << "the terminal is in raw mode";
    close(look);
    // Five bytes: a, b, 3, c and 0x1d. The literal is split because a hexadecimal escape takes
    // every hex digit that follows, so "\x03c" would be read as one character.
    ASSERT_EQ(write(keyboard.MasterFd(),
                    "ab\x03"
                    "c\x1d",
                    5),
              5);
    // Four bytes come back from the five typed: Ctrl-] ends the input and is not sent to the port
    // itself.
    const std::string echoed = sktest::ReadFd(out[0], 4);
    int status = 0;
    // This collects the child's exit status and leaves no zombie process behind; the output has
    // been read by then.
    waitpid(child, &status, 0);
    close(out[0]);
    EXPECT_EQ(echoed, std::string("ab\x03"
                                  "c"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SkcommCli, CatReportsTheComponentsMessage) {
    // The empty input keeps cat from waiting for keys. The message must be the same, word for
    // word, as the one probe gives for a missing device.
    const RunResult r = RunSkcomm("cat /dev/ttyNOPE < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Specified device not found (/dev/ttyNOPE).\n");
    // A word in place of a number is refused while the arguments are read, hence status 2 instead
    // of the 1 above.
    const RunResult usage = RunSkcomm("cat VCOM1 --idle soon");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.out.find("--idle: 'soon' is not a number of milliseconds"), std::string::npos)
        << usage.out;
}

}  // namespace
