// What the commands that move files share (send, receive, and the terminal's transfers): the
// protocol names, the components they stand for, the transfer limits, the checks of the files
// and folders before a transfer, and running a transfer on an open port with its progress line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/skcomm/Commands.h"
#include "core/SkComm.h"
#include "transfer/SkProtocol.h"

namespace skapp {

enum class Family { XModem, YModem, ZModem };

struct ProtocolChoice {
    Family family = Family::XModem;
    skcomm::TSkXProtocol x = skcomm::XModem;
    skcomm::TSkYProtocol y = skcomm::YModem;
};

// The names a protocol is given by, for messages: "xmodem, xmodem-1k, ..., zmodem".
extern const char* const kProtocolNames;

// The protocol named `name`; raises std::invalid_argument naming `option` and the names taken.
ProtocolChoice ParseProtocol(const std::string& name, const std::string& option = "--protocol");

// The component for the protocol, not attached to a port.
std::unique_ptr<skcomm::TSkProtocol> MakeComponent(const ProtocolChoice& protocol);

// Makes `transfer` send `files` (XMODEM: the first).
void SetFilesToSend(skcomm::TSkProtocol& transfer, const Args& files);
// Makes `transfer` receive into `folder` ("" is the current one); XMODEM into `path`.
void SetReceiveTarget(skcomm::TSkProtocol& transfer, const std::string& folder,
                      const std::string& path);

// --timeout MS and --max-errors N: the transfer's longest wait for a byte and its error limit.
struct TransferLimits {
    std::optional<std::int64_t> timeoutMs;
    std::optional<std::int64_t> maxErrors;
};
// Takes both out of `args`, range-checked (raises std::invalid_argument).
TransferLimits TakeTransferLimits(Args& args);

// Why `path` cannot be sent (the system's reason), or nothing when it can be read.
std::optional<std::string> UnreadableReason(const std::string& path);
// The folder a file of `path` goes into: "." for a bare name, "/" for one at the root.
std::string FolderOf(const std::string& path);
// Why received files cannot be stored in `folder` (the system's reason), or nothing.
std::optional<std::string> UnwritableReason(const std::string& folder);

struct TransferResult {
    std::int32_t exitCode = 0;
    // A file could not be opened, created, read or written (named on standard error).
    bool fileFailed = false;
    bool Completed() const { return exitCode == skcomm::tcSuccess && !fileFailed; }
};

// Attaches `transfer` to the open `comm`, starts it and serves this thread's loop until it has
// ended, with the progress line and the files it could not use on standard error (lines ended
// with `lineEnd`: "\r\n" on a terminal in raw mode). Once `cancelRequested` holds, the transfer
// is cancelled (the cancel sequence to the other side). Raises what Execute raises.
// The transfer stays attached: the caller detaches it, on this thread, only while the port's
// events come to this thread (SyncThreads); otherwise by closing the port first, since a port
// whose threads deliver themselves walks its client list on those threads.
TransferResult RunTransferOn(const char* command, skcomm::TSkComm& comm,
                             skcomm::TSkProtocol& transfer, const TransferLimits& limits,
                             const std::function<bool()>& cancelRequested,
                             const char* lineEnd = "\n");

}  // namespace skapp
