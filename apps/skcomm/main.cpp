// skcomm: serial ports from the command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "apps/skcomm/Commands.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/Usage.h"

namespace {

// Whether the command's arguments ask for its usage.
bool AsksForHelp(const skapp::Args& args) {
    // A match counts anywhere in the arguments, so `watch PORT -h` shows the usage and -h cannot
    // be a watched string.
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// Expects a name that IsCommand accepts. The last case is not tested: a name without a branch runs
// RunReceive, so a command added to IsCommand needs its own branch here.
int Run(const std::string& command, const skapp::Args& args) {
    if (command == "term")
        return skapp::RunTerm(args);
    if (command == "ports")
        return skapp::RunPorts(args);
    if (command == "probe")
        return skapp::RunProbe(args);
    if (command == "demo")
        return skapp::RunDemo(args);
    if (command == "cat")
        return skapp::RunCat(args);
    if (command == "watch")
        return skapp::RunWatch(args);
    if (command == "capture")
        return skapp::RunCapture(args);
    if (command == "dial")
        return skapp::RunDial(args);
    if (command == "answer")
        return skapp::RunAnswer(args);
    if (command == "modem-sim")
        return skapp::RunModemSim(args);
    if (command == "line")
        return skapp::RunLine(args);
    if (command == "send")
        return skapp::RunSend(args);
    return skapp::RunReceive(args);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts a thread: every thread leaves the two signals to the watcher.
    skapp::InstallStopSignals();
    // A missing or unknown command is a usage error, with the overview on stderr and status 2;
    // help that was asked for goes to stdout with status 0.
    if (argc < 2) {
        skapp::PrintOverview(stderr);
        return 2;
    }
    const std::string command = argv[1];
    // argc is at least 2 here, so the range is valid, and it is empty when only the command was
    // given.
    skapp::Args args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help" || command == "help") {
        if (!args.empty() && skapp::IsCommand(args[0]))
            skapp::PrintUsage(args[0], stdout);
        else
            skapp::PrintOverview(stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("%s\n", skapp::VersionText().c_str());
        return 0;
    }
    if (!skapp::IsCommand(command)) {
        std::fprintf(stderr, "skcomm: unknown command '%s'\n\n", command.c_str());
        skapp::PrintOverview(stderr);
        return 2;
    }
    // Tested before the command parses its arguments, so help works even when PORT is missing.
    if (AsksForHelp(args)) {
        skapp::PrintUsage(command, stdout);
        return 0;
    }
    try {
        // Inside the try, so that a failure here is also printed and ends with status 1.
        skapp::RegisterBuiltinVirtualPorts();
        return Run(command, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
