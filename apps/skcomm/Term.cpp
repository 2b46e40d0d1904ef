// skcomm term PORT [settings] [options]: an interactive terminal on a port.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/Keyboard.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/RawTerminal.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/TermSession.h"
#include "apps/skcomm/TransferRun.h"
#include "apps/skcomm/Usage.h"
#include "framework/Application.h"
#include "platform/Sync.h"

namespace skapp {

namespace {

// Bytes held back as the possible start of a ZMODEM sender are shown once the port has been
// quiet this long: a sender writes its start in one piece.
constexpr std::chrono::milliseconds kHeldBytesWait{100};

TermOptions ParseTermOptions(Args& args) {
    TermOptions o;
    o.settings = ParsePortSettings(args);
    if (const auto escape = TakeOption(args, "--escape"))
        o.escape = ParseEscapeKey("--escape", *escape);
    o.echo = TakeFlag(args, "--echo");
    o.timestamps = TakeFlag(args, "--timestamps");
    o.hex = TakeFlag(args, "--hex");
    o.quiet = TakeFlag(args, "--quiet");
    o.autoZmodem = !TakeFlag(args, "--no-autozmodem");
    o.logPath = TakeOption(args, "--log");
    if (o.logPath && o.logPath->empty())
        throw std::invalid_argument("--log: the file name is empty");
    if (const auto maps = TakeOption(args, "--imap"))
        o.imap = ParseByteMaps("--imap", *maps);
    if (const auto maps = TakeOption(args, "--omap"))
        o.omap = ParseByteMaps("--omap", *maps);
    o.dir = TakeOption(args, "--dir").value_or("");
    o.limits = TakeTransferLimits(args);
    o.port = TakePort(args);
    return o;
}

}  // namespace

int RunTerm(const Args& input) {
    Args args = input;
    TermOptions options;
    try {
        options = ParseTermOptions(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm term: %s\n", e.what());
        PrintUsage("term", stderr);
        return 2;
    }
    // A folder that cannot take files is named now, rather than when a sender has started.
    if (!options.dir.empty()) {
        if (const auto reason = UnwritableReason(options.dir)) {
            std::fprintf(stderr, "skcomm term: cannot store files in %s: %s\n", options.dir.c_str(),
                         reason->c_str());
            return 1;
        }
    }

    std::signal(SIGPIPE, SIG_IGN);
    skfw::TApplication& app = skfw::Application();
    // What goes wrong before the session runs (opening the port) is printed at once.
    std::optional<std::string> earlyFailure;
    app.SetOnException([&](skfw::TObject*, const std::exception& e) {
        if (!earlyFailure)
            earlyFailure = e.what();
    });
    struct ResetHandlers {
        skfw::TApplication& app;
        ~ResetHandlers() { app.SetOnException(nullptr); }
    } resetHandlers{app};

    skcomm::TSkComm comm(nullptr);
    try {
        SelectPort(comm, options.port);
        ApplyPortSettings(comm, options.settings);
        comm.Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int status = 0;
    std::optional<std::string> failure;
    {
        RawTerminal terminal;
        // The first signal ends the session as quit does (a transfer is cancelled first); the
        // terminal is put back also when the program has to be ended at once.
        StopRequest stop({}, [&terminal] { terminal.Restore(); });
        KeyboardReader keyboard;
        TermSession session(comm, options, keyboard, [&stop] { return stop.Requested(); });
        // A device that goes away, and any error in the port's events, end the session.
        app.SetOnException(
            [&](skfw::TObject*, const std::exception& e) { session.Fail(e.what()); });
        comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) { session.Received(comm.ReadText()); });
        if (earlyFailure)
            session.Fail(*earlyFailure);
        if (session.StartLog()) {
            session.Banner();
            // What came while the port was being opened has no event of its own.
            try {
                session.Received(comm.ReadText());
            } catch (const std::exception& e) {
                session.Fail(e.what());
            }
        } else {
            status = 1;
        }
        const auto wake = [&] {
            return session.Over() || stop.Requested() || keyboard.HasKeys() || keyboard.Ended() ||
                   session.HasWork();
        };
        while (status == 0 && !session.Over() && !stop.Requested()) {
            app.ProcessMessagesUntil(wake, session.Holding()
                                               ? static_cast<unsigned>(kHeldBytesWait.count())
                                               : skos::INFINITE);
            if (keyboard.HasKeys())
                session.Keys(keyboard.Take());
            else if (keyboard.Ended())
                session.InputEnded();
            session.RunWork();
            session.ReleaseIfQuiet(kHeldBytesWait);
        }
        comm.SetOnRxChar(nullptr);
        app.SetOnException([&](skfw::TObject*, const std::exception& e) {
            if (!failure)
                failure = e.what();
        });
        if (session.Failure())
            failure = session.Failure();
        if (failure || status != 0)
            status = 1;
        else if (stop.Requested())
            status = stop.ExitStatus();
        if (!ClosePort(comm))
            status = 1;
        if (!options.quiet && status == 0 && terminal.Active())
            std::fputs("\r\n", stdout);
    }
    // The terminal is back as it was: the reason goes on a line of its own.
    if (failure)
        std::fprintf(stderr, "\n%s\n", failure->c_str());
    return status;
}

}  // namespace skapp
