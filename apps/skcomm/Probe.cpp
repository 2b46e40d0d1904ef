// skcomm probe PORT [settings] [--hold SECONDS]: open, configure, report, hold, close.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/Usage.h"
#include "framework/Application.h"

namespace skapp {

namespace {

// Keeps the main thread's work running while the port is held open, until the time is up, a
// signal comes or `failed` holds (the port's device went away).
void Hold(double seconds, const StopRequest& stop, const std::function<bool()>& failed) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    const auto over = [&] { return stop.Requested() || failed(); };
    while (!over()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            break;
        skfw::Application().ProcessMessagesUntil(
            over, static_cast<unsigned>(std::min<long long>(left.count() + 1, INT32_MAX)));
    }
}

}  // namespace

int RunProbe(const Args& input) {
    Args args = input;
    PortSettings settings;
    double hold = 0;
    std::string port;
    try {
        settings = ParsePortSettings(args);
        hold = TakeNumber(args, "--hold", 0, kMaxSeconds, "a number of seconds").value_or(hold);
        port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm probe: %s\n", e.what());
        PrintUsage("probe", stderr);
        return 2;
    }

    // The port's failures that no call of this command sees (its device going away while it is
    // held) reach the application's exception handler.
    std::optional<std::string> failure;
    skfw::Application().SetOnException([&](skfw::TObject*, const std::exception& e) {
        if (!failure)
            failure = e.what();
    });
    struct ResetHandler {
        ~ResetHandler() { skfw::Application().SetOnException(nullptr); }
    } resetHandler;
    skcomm::TSkComm comm(nullptr);
    int status = 0;
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, settings);
        comm.Open();
        std::printf("port      %s\n%s", port.c_str(), DescribeDeviceSettings(comm).c_str());
        std::fflush(stdout);
        if (hold > 0) {
            std::printf("holding   %g s\n", hold);
            std::fflush(stdout);
            StopRequest stop;
            Hold(hold, stop, [&] { return failure.has_value(); });
            if (stop.Requested())
                status = stop.ExitStatus();
        }
        comm.Close();
        if (failure) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            return 1;
        }
        std::printf("closed\n");
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return status;
}

}  // namespace skapp
