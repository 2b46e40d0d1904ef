// Port settings given on the command line, applied through the comm component's properties, and
// the description of a port's settings as read back from its device.
#pragma once

#include <optional>
#include <string>

#include "apps/skcomm/Commands.h"
#include "core/SkComm.h"

namespace skapp {

struct PortSettings {
    std::optional<long> baud;
    std::optional<skcomm::TSkParity> parity;
    std::optional<skcomm::TSkDatabits> databits;
    std::optional<skcomm::TSkStopbits> stopbits;
    std::optional<std::string> flow;  // none, rtscts, xonxoff, dtrdsr
};

// Takes the settings options out of `args` (leaving the rest in order). Raises
// std::invalid_argument with a clear message for an unknown value or a missing argument.
PortSettings ParsePortSettings(Args& args);

// Points the component at PORT: a COMn name, an absolute device path or a virtual port name.
void SelectPort(skcomm::TSkCustomComm& comm, const std::string& port);

// Sets the component's properties from the settings (those given; the rest keep their values).
void ApplyPortSettings(skcomm::TSkCustomComm& comm, const PortSettings& settings);

// The settings the open device reports, read back through the comm component's own mapping,
// as a few aligned lines.
std::string DescribeDeviceSettings(skcomm::TSkCustomComm& comm);

}  // namespace skapp
