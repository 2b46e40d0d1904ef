// What the commands that listen to a port share: the "--for SECONDS" limit, printing a line at
// once, and serving the port's events until the input ends.
#pragma once

#include <optional>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "core/SkComm.h"

namespace skapp {

// Takes "--for SECONDS" out of `args`: nothing when absent; raises std::invalid_argument when the
// value is not a number of seconds (0 or more).
std::optional<double> TakeDuration(Args& args);

// Writes `line` and a line end to standard output and flushes it; raises std::runtime_error when
// standard output cannot take it.
void PrintLine(const std::string& line);

// Attaches `client` to `comm`, opens `comm` on `port` with `settings` and serves its events on
// the main thread until `seconds` have passed (no limit without them), a SIGINT or SIGTERM comes,
// the port's device goes away or an event handler fails (the message on standard error). Returns
// the exit code: 0 when the time is up, 128 and the signal's number after a signal, 1 when the
// port cannot be opened, its device went away or a handler failed.
int ListenUntilEnd(skcomm::TSkComm& comm, skcomm::TSkCommComponent& client, const std::string& port,
                   const PortSettings& settings, std::optional<double> seconds);

}  // namespace skapp
