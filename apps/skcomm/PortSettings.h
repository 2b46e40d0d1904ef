// Port settings given on the command line, applied through the comm component's properties, and
// the description of a port's settings as read back from its device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Reads `text`, the value of option `name`, as a whole number (decimal digits, a "-" in front
// for a negative one, nothing else) from `min` to `max`. Raises std::invalid_argument for
// anything else, naming the option, the value, `what` it must be and the range: "--baud:
// '2147483648' is not a bit rate (1 to 2147483647)".
std::int64_t WholeNumberOption(const std::string& name, const std::string& text, std::int64_t min,
                               std::int64_t max, const std::string& what);
// The same for a finite decimal number ("0.25", "1e-5"), within [min, max].
double NumberOption(const std::string& name, const std::string& text, double min, double max,
                    const std::string& what);
// Take "NAME VALUE" out of `args` and read VALUE as above; nothing when the option is absent.
std::optional<std::int64_t> TakeWholeNumber(Args& args, const std::string& name, std::int64_t min,
                                            std::int64_t max, const std::string& what);
std::optional<double> TakeNumber(Args& args, const std::string& name, double min, double max,
                                 const std::string& what);

// Takes a flag without a value out of `args`; whether it was there.
bool TakeFlag(Args& args, const std::string& name);

// Takes "NAME VALUE" out of `args` and returns VALUE (nothing when the option is absent).
// Raises std::invalid_argument when the value is missing.
std::optional<std::string> TakeOption(Args& args, const std::string& name);

// The single PORT argument that is left in `args`; raises std::invalid_argument when there is
// none, more than one, or an unknown option.
std::string TakePort(const Args& args);

// Points the component at PORT: a COMn name, an absolute device path or a virtual port name.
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
