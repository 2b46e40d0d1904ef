// skcomm send / skcomm receive: files by XMODEM, YMODEM or ZMODEM over a port.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/TransferProgress.h"
#include "apps/skcomm/TransferRun.h"
#include "apps/skcomm/Usage.h"
#include "framework/Application.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace skapp {

namespace {

// The longest wait for queued output to go out before the port closes at a transfer's end.
constexpr unsigned kDrainBeforeCloseMs = 2000;

// The options both commands take (their own ones stay in `args`).
struct TransferOptions {
    PortSettings settings;
    ProtocolChoice protocol;
    TransferLimits limits;
};

TransferOptions ParseTransferOptions(Args& args) {
    TransferOptions o;
    o.settings = ParsePortSettings(args);
    const auto protocol = TakeOption(args, "--protocol");
    if (!protocol)
        throw std::invalid_argument("--protocol is required");
    o.protocol = ParseProtocol(*protocol);
    o.limits = TakeTransferLimits(args);
    return o;
}

// Raises std::invalid_argument for an option that is left in `args` (an unknown one).
void RejectOtherOptions(const Args& args) {
    for (const std::string& a : args) {
        if (a.rfind("--", 0) == 0)
            throw std::invalid_argument("unexpected argument '" + a + "'");
    }
}

// Opens the port, runs the transfer on this thread's loop until it ends and reports the result.
// Returns the process exit code: 0 when the transfer completed, 1 otherwise.
int RunTransfer(const char* command, const std::string& port, const TransferOptions& options,
                skcomm::TSkProtocol& transfer) {
    std::signal(SIGPIPE, SIG_IGN);
    skfw::TApplication& app = skfw::Application();
    // The handlers of a port that runs them on its own threads (ZMODEM, below) report there.
    std::mutex failureMutex;
    std::optional<std::string> handlerFailure;
    app.SetOnException([&](skfw::TObject*, const std::exception& e) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!handlerFailure)
            handlerFailure = e.what();
    });
    struct ResetHandler {
        skfw::TApplication& app;
        ~ResetHandler() { app.SetOnException(nullptr); }
    } resetHandler{app};

    // The first signal cancels the transfer (CAN CAN to the remote side) instead of the program
    // dying with a half-told peer; a second one, or a cancel that does not end the transfer in
    // time, ends the program at once.
    StopRequest stop;
    skcomm::TSkComm comm(nullptr);
    // ZMODEM streams: its bytes are handed to the transfer on the port's own threads, which
    // spares two hand-offs to this thread per block of data (the transfer's queue takes
    // deliveries from any thread). XMODEM and YMODEM stay on this thread: delivered on the
    // port's threads, a block transfer sometimes stalled under load until its error limit.
    if (dynamic_cast<skcomm::TSkZModem*>(&transfer) != nullptr)
        comm.SetSyncThreads(false);
    // Attached before the port opens: with the port's threads delivering, the client list must
    // not change under them.
    transfer.SetComm(&comm);
    TransferResult result;
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, options.settings);
        comm.Open();
        result = RunTransferOn(command, comm, transfer, options.limits,
                               [&] { return stop.Requested(); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    int status = result.Completed() ? 0 : 1;
    // A transfer's last answer (the receiver's ACK of the end of the file) may still wait in the
    // write buffer when the transfer ends; closing at once would drop it and leave the sender
    // retrying to its error limit. So what was queued is given a moment to go out first.
    try {
        skfw::Application().ProcessMessagesUntil(
            [&] {
                return !comm.Active() || (comm.WriteBufUsed() == 0 && comm.UARTWriteBufUsed() == 0);
            },
            kDrainBeforeCloseMs);
    } catch (const std::exception&) {
        // A device that went away has nothing left to drain; Close below reports it.
    }
    // Closed first: once the port's threads have ended, everything they report has arrived (a
    // lost device is reported on the port's own threads, for ZMODEM while the transfer ends).
    if (!ClosePort(comm))
        status = 1;
    {
        // What went wrong underneath comes before the result.
        std::lock_guard<std::mutex> lock(failureMutex);
        if (handlerFailure) {
            std::fprintf(stderr, "%s\n", handlerFailure->c_str());
            status = 1;
        }
    }
    std::fprintf(stderr, "skcomm %s: %s (exit code %d)\n", command,
                 CodeMeaning(result.exitCode).c_str(), result.exitCode);
    return status;
}

}  // namespace

int RunSend(const Args& input) {
    Args args = input;
    TransferOptions options;
    std::string port;
    Args files;
    try {
        options = ParseTransferOptions(args);
        RejectOtherOptions(args);
        if (args.empty())
            throw std::invalid_argument("no PORT given");
        port = args[0];
        files.assign(args.begin() + 1, args.end());
        if (files.empty())
            throw std::invalid_argument("no FILE given");
        if (options.protocol.family == Family::XModem && files.size() != 1)
            throw std::invalid_argument("XMODEM sends one file");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm send: %s\n", e.what());
        PrintUsage("send", stderr);
        return 2;
    }
    // Every file is looked at before the port is opened: one that cannot be read is named with
    // the reason and left out (a YMODEM batch would end at it), and the run then fails.
    Args readable;
    for (const std::string& f : files) {
        if (const auto reason = UnreadableReason(f))
            std::fprintf(stderr, "skcomm send: cannot send %s: %s\n", f.c_str(), reason->c_str());
        else
            readable.push_back(f);
    }
    const std::size_t left = files.size() - readable.size();
    if (readable.empty()) {
        std::fprintf(stderr, "skcomm send: nothing to send\n");
        return 1;
    }
    std::unique_ptr<skcomm::TSkProtocol> transfer = MakeComponent(options.protocol);
    SetFilesToSend(*transfer, readable);
    const int status = RunTransfer("send", port, options, *transfer);
    if (left == 0)
        return status;
    std::fprintf(stderr, "skcomm send: %zu of %zu files not sent\n", left, files.size());
    return 1;
}

int RunReceive(const Args& input) {
    Args args = input;
    TransferOptions options;
    std::string port;
    std::optional<std::string> folder;
    std::optional<std::string> name;
    try {
        options = ParseTransferOptions(args);
        folder = TakeOption(args, "--dir");
        name = TakeOption(args, "--file");
        RejectOtherOptions(args);
        port = TakePort(args);
        if (options.protocol.family == Family::XModem && !name)
            throw std::invalid_argument("XMODEM carries no file name: give it with --file NAME");
        if (options.protocol.family != Family::XModem && name)
            throw std::invalid_argument(
                "YMODEM and ZMODEM take the file names from the sender; --file is "
                "for XMODEM");
        if (name && name->empty())
            throw std::invalid_argument("--file: the name is empty");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm receive: %s\n", e.what());
        PrintUsage("receive", stderr);
        return 2;
    }
    std::string path;
    std::string into = folder && !folder->empty() ? *folder : ".";
    if (name) {
        path = *name;
        if (folder && !folder->empty() && path.front() != '/')
            path = *folder + (folder->back() == '/' ? "" : "/") + path;
        into = FolderOf(path);
    }
    // A folder that cannot take the files is named before the port is opened, rather than after
    // the sender has started.
    if (const auto reason = UnwritableReason(into)) {
        std::fprintf(stderr, "skcomm receive: cannot store files in %s: %s\n", into.c_str(),
                     reason->c_str());
        return 1;
    }
    std::unique_ptr<skcomm::TSkProtocol> transfer = MakeComponent(options.protocol);
    SetReceiveTarget(*transfer, folder.value_or(""), path);
    return RunTransfer("receive", port, options, *transfer);
}

}  // namespace skapp
