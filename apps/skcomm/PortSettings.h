// Port settings given on the command line, applied through the comm component's properties, and
// the description of a port's settings as read back from its device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/common/Options.h"
#include "apps/skcomm/Commands.h"
#include "core/SkComm.h"

namespace skapp {

struct PortSettings {
    std::optional<std::int32_t> baud;
    std::optional<skcomm::TSkParity> parity;
    std::optional<skcomm::TSkDatabits> databits;
    std::optional<skcomm::TSkStopbits> stopbits;
    std::optional<std::string> flow;  // none, rtscts, xonxoff, dtrdsr
};

// Takes the settings options out of `args` (leaving the rest in order). Raises
// std::invalid_argument with a clear message for an unknown value or a missing argument.
PortSettings ParsePortSettings(Args& args);

// The longest span, in seconds, that an option of seconds takes (a year).
inline constexpr double kMaxSeconds = 365.0 * 24 * 3600;

// The single PORT argument that is left in `args`; raises std::invalid_argument when there is
// none, more than one, an unknown option, or a remote port name that is not valid.
std::string TakePort(const Args& args);

// Points the component at PORT: a COMn name, an absolute device path, a virtual port name or a
// remote port (rfc2217://HOST:PORT, socket://HOST:PORT).
void SelectPort(skcomm::TSkCustomComm& comm, const std::string& port);

// Sets the component's properties from the settings (those given; the rest keep their values).
void ApplyPortSettings(skcomm::TSkCustomComm& comm, const PortSettings& settings);

// Closes the port at the end of a command; a failure is printed on standard error and gives
// false.
bool ClosePort(skcomm::TSkCustomComm& comm);

// The settings the open device reports, read back through the comm component's own mapping,
// as a few aligned lines.
std::string DescribeDeviceSettings(skcomm::TSkCustomComm& comm);
// The same in one short line: "115200 8N1, flow none".
std::string ShortDeviceSettings(skcomm::TSkCustomComm& comm);

}  // namespace skapp
