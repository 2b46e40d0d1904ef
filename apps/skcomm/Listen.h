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
// the main thread until the input ends: `seconds` have passed (no limit without them) or the port
// fails (its message goes to standard error). Returns the exit code: 1 when the port cannot be
// opened or an event handler raised anything but the port's own error (the message on standard
// error), 0 at the end of the input.
int ListenUntilEnd(skcomm::TSkComm& comm, skcomm::TSkCommComponent& client, const std::string& port,
                   const PortSettings& settings, std::optional<double> seconds);

}  // namespace skapp
