#include "apps/skcomm/TransferRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/TransferProgress.h"
#include "framework/Application.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "transfer/SkZmodem.h"

namespace skapp {

const char* const kProtocolNames = "xmodem, xmodem-1k, xmodem-g, ymodem, ymodem-g, zmodem";

ProtocolChoice ParseProtocol(const std::string& name, const std::string& option) {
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
        throw std::invalid_argument(option + ": '" + name + "' is not one of " + kProtocolNames);
    }
    return c;
}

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

void SetFilesToSend(skcomm::TSkProtocol& transfer, const Args& files) {
    transfer.SetMode(skcomm::tmUpload);
    if (auto* x = dynamic_cast<skcomm::TSkXModem*>(&transfer)) {
        if (!files.empty())
            x->SetFileName(files[0]);
    } else if (auto* y = dynamic_cast<skcomm::TSkYModem*>(&transfer)) {
        for (const std::string& f : files)
            y->Files()->Add(f);
    } else if (auto* z = dynamic_cast<skcomm::TSkZModem*>(&transfer)) {
        for (const std::string& f : files)
            z->Files()->Add(f);
    }
}

void SetReceiveTarget(skcomm::TSkProtocol& transfer, const std::string& folder,
                      const std::string& path) {
    transfer.SetMode(skcomm::tmDownload);
    if (auto* x = dynamic_cast<skcomm::TSkXModem*>(&transfer))
        x->SetFileName(path);
    else if (auto* y = dynamic_cast<skcomm::TSkYModem*>(&transfer))
        y->SetTargetFolder(folder);
    else if (auto* z = dynamic_cast<skcomm::TSkZModem*>(&transfer))
        z->SetTargetFolder(folder);
}

TransferLimits TakeTransferLimits(Args& args) {
    TransferLimits limits;
    limits.timeoutMs = TakeWholeNumber(args, "--timeout", 1, INT32_MAX, "a number of milliseconds");
    limits.maxErrors = TakeWholeNumber(args, "--max-errors", 0, INT32_MAX, "a number of errors");
    return limits;
}

std::optional<std::string> UnreadableReason(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return skos::ErrnoText(errno);
    struct stat st {};
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder)
        return skos::ErrnoText(EISDIR);
    return std::nullopt;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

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

TransferResult RunTransferOn(const char* command, skcomm::TSkComm& comm,
                             skcomm::TSkProtocol& transfer, const TransferLimits& limits,
                             const std::function<bool()>& cancelRequested, const char* lineEnd) {
    Progress progress(lineEnd);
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
    TransferResult result;
    transfer.SetOnFileError(
        [&](skfw::TObject*, const std::string& name, std::int32_t code, const std::string& reason) {
            result.fileFailed = true;
            progress.Finish();
            std::fprintf(stderr, "skcomm %s: %s: %s%s%s%s", command, name.c_str(),
                         CodeMeaning(code).c_str(), reason.empty() ? "" : ": ", reason.c_str(),
                         lineEnd);
        });
    transfer.SetOnTransferEnd([&](skfw::TObject*, std::int32_t code) { exitCode = code; });
    if (limits.timeoutMs)
        transfer.SetTimeout(static_cast<std::int32_t>(*limits.timeoutMs));
    if (limits.maxErrors)
        transfer.SetMaxErrors(static_cast<std::int32_t>(*limits.maxErrors));

    // A caller whose port delivers on its own threads attaches the transfer before it opens the
    // port; attaching it again would change the port's client list under those threads.
    if (transfer.Comm() != &comm)
        transfer.SetComm(&comm);
    transfer.Execute();
    skfw::TApplication& app = skfw::Application();
    // Asked once: the request may be a key that is taken when it is looked at.
    bool cancelAsked = false;
    const auto asked = [&] { return cancelAsked || (cancelAsked = cancelRequested()); };
    bool cancelled = false;
    while (!exitCode) {
        // The end comes through the main thread's loop, and a signal or a key (the keyboard
        // reader) wakes it; the loop still rechecks at its default interval, so that a wake-up
        // that goes astray costs milliseconds and not the transfer (block transfers sometimes
        // stalled to their error limit under load without it).
        app.ProcessMessagesUntil([&] { return exitCode.has_value() || (!cancelled && asked()); },
                                 skos::INFINITE);
        if (!exitCode && !cancelled && asked()) {
            cancelled = true;
            transfer.Cancel();
        }
    }
    progress.Finish();
    result.exitCode = *exitCode;
    return result;
}

}  // namespace skapp
