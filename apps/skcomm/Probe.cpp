// skcomm probe PORT [settings] [--hold SECONDS]: open, configure, report, hold, close.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "apps/skcomm/PortSettings.h"
#include "framework/Application.h"

namespace skapp {

namespace {

void ProbeUsage() {
    std::fputs(
        "usage: skcomm probe PORT [--baud N] [--parity none|odd|even|mark|space]\n"
        "                         [--databits 5|6|7|8] [--stopbits 1|1.5|2]\n"
        "                         [--flow none|rtscts|xonxoff|dtrdsr] [--hold SECONDS]\n",
        stderr);
}

// Keeps the main thread's work running while the port is held open.
void Hold(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        skfw::Application().ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
        ProbeUsage();
        return 2;
    }

    skcomm::TSkComm comm(nullptr);
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, settings);
        comm.Open();
        std::printf("port      %s\n%s", port.c_str(), DescribeDeviceSettings(comm).c_str());
        std::fflush(stdout);
        if (hold > 0) {
            std::printf("holding   %g s\n", hold);
            std::fflush(stdout);
            Hold(hold);
        }
        comm.Close();
        std::printf("closed\n");
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace skapp
