// Command-line options shared by the programs: "NAME VALUE" pairs taken out of the arguments,
// and numbers read whole and checked against the option's range. Nothing here needs the
// library or a GUI toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skapp {

using Args = std::vector<std::string>;

// The value after the option at `i`; raises std::invalid_argument ("option --x needs a value")
// when there is none.
const std::string& OptionValue(const Args& args, std::size_t i);

// Takes "NAME VALUE" out of `args` and returns VALUE (nothing when the option is absent; the
// last one when it is given more than once). Raises std::invalid_argument when the value is
// missing.
std::optional<std::string> TakeOption(Args& args, const std::string& name);

// Takes every NAME out of `args`; whether there was one.
bool TakeFlag(Args& args, const std::string& name);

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

}  // namespace skapp
