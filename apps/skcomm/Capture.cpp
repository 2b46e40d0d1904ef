// skcomm capture PORT [settings] --start S --finish F [--max N] [--for SECONDS]: print each
// message found between the two markers.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "apps/skcomm/Listen.h"
#include "apps/skcomm/Usage.h"
#include "components/SkSystem.h"

namespace skapp {

namespace {

// The exception ends up in RunCapture's handler, which prints it with the usage text and returns
// 2.
std::string RequiredOption(Args& args, const std::string& name) {
    const auto v = TakeOption(args, name);
    if (!v)
        throw std::invalid_argument(name + " is required");
    return *v;
}

}  // namespace

int RunCapture(const Args& input) {
    // The parsing helpers work on a modifiable list, so they get a copy and the caller's arguments
    // stay as they were.
    Args args = input;
    PortSettings settings;
    std::string start;
    std::string finish;
    std::int64_t maxLen = 999;
    std::optional<double> seconds;
    std::string port;
    try {
        settings = ParsePortSettings(args);
        start = RequiredOption(args, "--start");
        finish = RequiredOption(args, "--finish");
        // Without --max the default of 999 stands. The upper bound of INT32_MAX is what lets the
        // later cast to 32 bits keep the value.
        maxLen =
            TakeWholeNumber(args, "--max", 0, INT32_MAX, "a number of characters").value_or(maxLen);
        seconds = TakeDuration(args);
        port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm capture: %s\n", e.what());
        PrintUsage("capture", stderr);
        return 2;
    }

    // The port is declared before the capture component, so it is destroyed after it.
    skcomm::TSkComm comm(nullptr);
    skcomm::TSkCapture capture(nullptr);
    capture.SetDataStart(start);
    capture.SetDataFinish(finish);
    capture.SetMaxMsgLen(static_cast<std::int32_t>(maxLen));
    capture.SetOnMessage([](skfw::TObject*, const std::string& data) { PrintLine(data); });
    // Parsing is finished by now; the exit code from here on is whatever ListenUntilEnd returns.
    return ListenUntilEnd(comm, capture, port, settings, seconds);
}

}  // namespace skapp
