// Serving a port's events until the end of the input.
#include "apps/skcomm/Listen.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "apps/skcomm/Signals.h"
#include "framework/Application.h"
#include "platform/Sync.h"

namespace skapp {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::optional<double> TakeDuration(Args& args) {
    return TakeNumber(args, "--for", 0, kMaxSeconds, "a number of seconds");
}

void PrintLine(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
        throw std::runtime_error("cannot write to standard output");
}

int ListenUntilEnd(skcomm::TSkComm& comm, skcomm::TSkCommComponent& client, const std::string& port,
                   const PortSettings& settings, std::optional<double> seconds) {
    std::signal(SIGPIPE, SIG_IGN);
    // How the run ends before its time: the port failed, which ends the input, or a handler
    // failed (a print that standard output refused), which ends the run as a failure.
    std::optional<std::string> portFailure;
    std::optional<std::string> failure;
    const auto report = [&](const std::exception& e) {
        if (portFailure || failure)
            return;
        if (dynamic_cast<const skcomm::ESkCommError*>(&e) != nullptr)
            portFailure = e.what();
        else
            failure = e.what();
    };
    const auto ended = [&] { return portFailure.has_value() || failure.has_value(); };
    skfw::TApplication& app = skfw::Application();
    // Errors raised while an event is served (also a device that went in the middle of one)
    // reach the application's handler.
    app.SetOnException([&](skfw::TObject*, const std::exception& e) { report(e); });
    client.SetComm(&comm);
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, settings);
        comm.Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        app.SetOnException(nullptr);
        return 1;
    }
    try {
        // The device reports only what arrives once the port watches for received bytes: what
        // came while it was being opened waits without an event, so it is handed on now. Later
        // events run on this thread after this, and find the bytes already taken.
        const std::string early = comm.ReadText();
        if (!early.empty())
            client.DataChanged(early.data(), static_cast<std::int32_t>(early.size()));
    } catch (const std::exception& e) {
        report(e);
    }

    // A signal ends the run as the end of its time does, with the signal's status.
    StopRequest stop;
    const auto over = [&] { return ended() || stop.Requested(); };
    std::optional<Clock::time_point> deadline;
    if (seconds)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*seconds));
    // A device that goes away is reported through the application's exception handler (the
    // port's own report, or a call of an event being served that found it gone).
    while (!over()) {
        unsigned slice = skos::INFINITE;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0)
                break;
            slice = static_cast<unsigned>(std::min<long long>(left.count() + 1, INT32_MAX));
        }
        app.ProcessMessagesUntil(over, slice);
    }
    int status = 0;
    if (stop.Requested() && !ended())
        status = stop.ExitStatus();
    if (portFailure) {
        std::fprintf(stderr, "%s\n", portFailure->c_str());
        status = 1;
    }
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        status = 1;
    }
    if (!ClosePort(comm))
        status = 1;
    app.SetOnException(nullptr);
    return status;
}

}  // namespace skapp
