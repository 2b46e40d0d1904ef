// skcomm send / skcomm receive: files by XMODEM, YMODEM or ZMODEM over a port.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/TransferProgress.h"
#include "framework/Application.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "transfer/SkProtocol.h"
#include "transfer/SkZmodem.h"

namespace skapp {

namespace {

enum class Family { XModem, YModem, ZModem };

struct ProtocolChoice {
    Family family = Family::XModem;
    skcomm::TSkXProtocol x = skcomm::XModem;
    skcomm::TSkYProtocol y = skcomm::YModem;
};

ProtocolChoice ParseProtocol(const std::string& name) {
    ProtocolChoice c;
    if (name == "xmodem") {
        c.x = skcomm::XModem;
    } else if (name == "xmodem-1k") {
        c.x = skcomm::XModem1K;
    } else if (name == "xmodem-g") {
        c.x = skcomm::XModemG;
    } else if (name == "ymodem") {
        c.family = Family::YModem;
        c.y = skcomm::YModem;
    } else if (name == "ymodem-g") {
        c.family = Family::YModem;
        c.y = skcomm::YModemG;
    } else if (name == "zmodem") {
        c.family = Family::ZModem;
    } else {
        throw std::invalid_argument("--protocol: '" + name +
                                    "' is not one of xmodem, xmodem-1k, xmodem-g, ymodem, "
                                    "ymodem-g, zmodem");
    }
    return c;
}

// The options both commands take (their own ones stay in `args`).
struct TransferOptions {
    PortSettings settings;
    ProtocolChoice protocol;
    std::optional<std::int64_t> timeoutMs;
    std::optional<std::int64_t> maxErrors;
};

TransferOptions ParseTransferOptions(Args& args) {
    TransferOptions o;
    o.settings = ParsePortSettings(args);
    const auto protocol = TakeOption(args, "--protocol");
    if (!protocol)
        throw std::invalid_argument("--protocol is required");
    o.protocol = ParseProtocol(*protocol);
    o.timeoutMs = TakeWholeNumber(args, "--timeout", 1, INT32_MAX, "a number of milliseconds");
    o.maxErrors = TakeWholeNumber(args, "--max-errors", 0, INT32_MAX, "a number of errors");
    return o;
}

// Raises std::invalid_argument for an option that is left in `args` (an unknown one).
void RejectOtherOptions(const Args& args) {
    for (const std::string& a : args) {
        if (a.rfind("--", 0) == 0)
            throw std::invalid_argument("unexpected argument '" + a + "'");
    }
}

// Builds the component for the protocol: files to send, or where received files go.
std::unique_ptr<skcomm::TSkProtocol> MakeComponent(const ProtocolChoice& protocol) {
    if (protocol.family == Family::ZModem)
        return std::make_unique<skcomm::TSkZModem>(nullptr);
    if (protocol.family == Family::XModem) {
        auto x = std::make_unique<skcomm::TSkXModem>(nullptr);
        x->SetProtocol(protocol.x);
        return x;
    }
    auto y = std::make_unique<skcomm::TSkYModem>(nullptr);
    y->SetProtocol(protocol.y);
    return y;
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

    Progress progress;
    std::optional<std::int32_t> exitCode;
    const auto onFile = [&](skfw::TObject*, const std::string& name, std::int32_t size) {
        progress.File(name, size);
    };
    // The byte counts only redraw the progress line: without one (standard error is not a
    // terminal) the worker is spared a hand-off to this thread per block.
    const bool counts = progress.Drawn();
    if (auto* xy = dynamic_cast<skcomm::TSkXYModem*>(&transfer)) {
        xy->SetOnFileInfo(onFile);
        if (counts)
            xy->SetOnPacketEvent(
                [&](skfw::TObject*, std::int32_t, std::int32_t bytes) { progress.Bytes(bytes); });
    } else if (auto* z = dynamic_cast<skcomm::TSkZModem*>(&transfer)) {
        z->SetOnFileInfo(onFile);
        if (counts)
            z->SetOnFileProgress(
                [&](skfw::TObject*, std::int32_t bytes) { progress.Bytes(bytes); });
    }
    transfer.SetOnError([&](skfw::TObject*, std::int32_t code, std::int32_t count) {
        progress.Error(code, count);
    });
    // A file the transfer could not use: named with the system's reason. A sender that passes
    // over a file has not sent everything, whatever the transfer's own result.
    bool fileFailed = false;
    transfer.SetOnFileError(
        [&](skfw::TObject*, const std::string& name, std::int32_t code, const std::string& reason) {
            fileFailed = true;
            progress.Finish();
            std::fprintf(stderr, "skcomm %s: %s: %s%s%s\n", command, name.c_str(),
                         CodeMeaning(code).c_str(), reason.empty() ? "" : ": ", reason.c_str());
        });
    transfer.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { exitCode = code; });
    if (options.timeoutMs)
        transfer.SetTimeout(static_cast<std::int32_t>(*options.timeoutMs));
    if (options.maxErrors)
        transfer.SetMaxErrors(static_cast<std::int32_t>(*options.maxErrors));

    // The first signal cancels the transfer (CAN CAN to the remote side) instead of the program
    // dying with a half-told peer; a second one, or a cancel that does not end the transfer in
    // time, ends the program at once.
    StopRequest stop;
    skcomm::TSkComm comm(nullptr);
    // The received bytes are handed to the transfer on the port's own threads, which spares two
    // hand-offs to this thread for every delivery (the transfer's queue takes deliveries from any
    // thread); the transfer's own events still come to this thread.
    comm.SetSyncThreads(false);
    transfer.SetComm(&comm);
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, options.settings);
        comm.Open();
        transfer.Execute();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    bool cancelled = false;
    while (!exitCode) {
        // The end comes through the main thread's loop and a signal wakes it, so the loop
        // sleeps until then.
        app.ProcessMessagesUntil(
            [&] { return exitCode.has_value() || (stop.Requested() && !cancelled); },
            skos::INFINITE, skos::INFINITE);
        if (stop.Requested() && !cancelled) {
            cancelled = true;
            transfer.Cancel();
        }
    }
    progress.Finish();
    int status = *exitCode == skcomm::tcSuccess && !fileFailed ? 0 : 1;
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
    std::fprintf(stderr, "skcomm %s: %s (exit code %d)\n", command, CodeMeaning(*exitCode).c_str(),
                 *exitCode);
    return status;
}

void SendUsage() {
    std::fputs(
        "usage: skcomm send PORT --protocol xmodem|xmodem-1k|xmodem-g|ymodem|ymodem-g|zmodem\n"
        "                   [--baud N] [--parity none|odd|even|mark|space] [--databits 5|6|7|8]\n"
        "                   [--stopbits 1|1.5|2] [--flow none|rtscts|xonxoff|dtrdsr]\n"
        "                   [--timeout MS] [--max-errors N] FILE...\n"
        "Sends FILE (XMODEM: one file; YMODEM and ZMODEM: one or more, with their names and\n"
        "sizes) to the receiver on PORT. The XMODEM/YMODEM block size and check follow the\n"
        "receiver's start character; ZMODEM streams, and a receiver that holds the start of a\n"
        "file gets only the rest.\n"
        "--timeout is the longest wait for one byte (default 60000 ms); the transfer gives up at\n"
        "the N-th error (default 10; 0 never gives up). Ctrl-C cancels the transfer.\n",
        stderr);
}

void ReceiveUsage() {
    std::fputs(
        "usage: skcomm receive PORT\n"
        "                      --protocol xmodem|xmodem-1k|xmodem-g|ymodem|ymodem-g|zmodem\n"
        "                      [--baud N] [--parity none|odd|even|mark|space]\n"
        "                      [--databits 5|6|7|8] [--stopbits 1|1.5|2]\n"
        "                      [--flow none|rtscts|xonxoff|dtrdsr] [--timeout MS]\n"
        "                      [--max-errors N] [--dir DIR] [--file NAME]\n"
        "Receives files from the sender on PORT into DIR (default: the current folder). XMODEM\n"
        "carries no name: give it with --file. YMODEM and ZMODEM take the names from the\n"
        "sender, without their folders. A file that exists is never overwritten: the new one\n"
        "gets a name of its own, except that ZMODEM resumes a file the sender asks to resume\n"
        "when it holds the start of the one announced (compared by CRC with the sender's).\n"
        "--timeout is the longest wait for one byte (default 60000 ms); the transfer gives up at\n"
        "the N-th error (default 10; 0 never gives up). Ctrl-C cancels the transfer.\n",
        stderr);
}

// Why `path` cannot be sent (the system's reason), or nothing when it can be read.
std::optional<std::string> UnreadableReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return skos::ErrnoText(errno);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder)
        return skos::ErrnoText(EISDIR);
    return std::nullopt;
}

// Why received files cannot be stored in `folder` (the system's reason), or nothing when they
// can.
std::optional<std::string> UnwritableReason(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return skos::ErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return skos::ErrnoText(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return skos::ErrnoText(errno);
    return std::nullopt;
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
        SendUsage();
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
    transfer->SetMode(skcomm::tmUpload);
    if (auto* x = dynamic_cast<skcomm::TSkXModem*>(transfer.get())) {
        x->SetFileName(readable[0]);
    } else if (auto* y = dynamic_cast<skcomm::TSkYModem*>(transfer.get())) {
        for (const std::string& f : readable)
            y->Files()->Add(f);
    } else if (auto* z = dynamic_cast<skcomm::TSkZModem*>(transfer.get())) {
        for (const std::string& f : readable)
            z->Files()->Add(f);
    }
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
        ReceiveUsage();
        return 2;
    }
    std::string path;
    std::string into = folder && !folder->empty() ? *folder : ".";
    if (name) {
        path = *name;
        if (folder && !folder->empty() && path.front() != '/')
            path = *folder + (folder->back() == '/' ? "" : "/") + path;
        const std::size_t slash = path.find_last_of('/');
        into = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
    // A folder that cannot take the files is named before the port is opened, rather than after
    // the sender has started.
    if (const auto reason = UnwritableReason(into)) {
        std::fprintf(stderr, "skcomm receive: cannot store files in %s: %s\n", into.c_str(),
                     reason->c_str());
        return 1;
    }
    std::unique_ptr<skcomm::TSkProtocol> transfer = MakeComponent(options.protocol);
    transfer->SetMode(skcomm::tmDownload);
    if (auto* x = dynamic_cast<skcomm::TSkXModem*>(transfer.get())) {
        x->SetFileName(path);
    } else if (auto* y = dynamic_cast<skcomm::TSkYModem*>(transfer.get())) {
        y->SetTargetFolder(folder.value_or(""));
    } else if (auto* z = dynamic_cast<skcomm::TSkZModem*>(transfer.get())) {
        z->SetTargetFolder(folder.value_or(""));
    }
    return RunTransfer("receive", port, options, *transfer);
}

}  // namespace skapp
