/*
 * Takes options out of an argument vector and turns their text into checked numbers. TakeOption
 * and TakeFlag remove what they recognise, so a caller takes its options one after another and
 * whatever is left at the end is unknown. TakeWholeNumber and TakeNumber join TakeOption to the
 * readers, which accept a text only when all of it was read and the value lies within the limits.
 * Bad input leaves as std::invalid_argument through OptionValue or BadNumber.
 */
#include "apps/common/Options.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace skapp {

const std::string& OptionValue(const Args& args, std::size_t i) {
    if (i + 1 >= args.size())
        throw std::invalid_argument("option " + args[i] + " needs a value");
    return args[i + 1];
}

// The remaining arguments are gathered in `rest` and stored at the end, so `args` is unchanged
// when a missing value raises.
std::optional<std::string> TakeOption(Args& args, const std::string& name) {
    std::optional<std::string> value;
    Args rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            // The old `i` is looked up, then the increment steps over the value: with {"--rows",
            // "30", "--json"} the value is "30" and the loop goes on at index 2. A value that
            // looks like an option is still taken as the value.
            value = OptionValue(args, i++);
        } else {
            rest.push_back(args[i]);
        }
    }
    args = rest;
    return value;
}

bool TakeFlag(Args& args, const std::string& name) {
    const std::size_t before = args.size();
    std::erase(args, name);
    return args.size() != before;
}

namespace {

// "(1 to 2147483647)", "(0 to 1)".
template <class T>
std::string Range(T min, T max) {
    std::ostringstream out;
    // With the default precision of 6 a double limit of 2147483647 would print as 2.14748e+09.
    out.precision(15);  // whole numbers as they are, without an exponent
    out << "(" << min << " to " << max << ")";
    return out.str();
}

[[noreturn]] void BadNumber(const std::string& name, const std::string& text,
                            const std::string& what, const std::string& range) {
    throw std::invalid_argument(name + ": '" + text + "' is not " + what + " " + range);
}

}  // namespace

std::int64_t WholeNumberOption(const std::string& name, const std::string& text, std::int64_t min,
                               std::int64_t max, const std::string& what) {
    std::int64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "25x" reads as 25 and is refused
    // because `at` is not the end. It skips no blanks and takes no leading "+".
    if (text.empty() || error != std::errc() || at != end || value < min || value > max)
        BadNumber(name, text, what, Range(min, max));
    return value;
}

double NumberOption(const std::string& name, const std::string& text, double min, double max,
                    const std::string& what) {
    double value = 0;
    const char* const end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan". A NaN compares false with both limits, so the range
    // test alone would let it through.
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(value) || value < min ||
        value > max)
        BadNumber(name, text, what, Range(min, max));
    return value;
}

std::optional<std::int64_t> TakeWholeNumber(Args& args, const std::string& name, std::int64_t min,
                                            std::int64_t max, const std::string& what) {
    const auto text = TakeOption(args, name);
    if (!text)
        return std::nullopt;
    return WholeNumberOption(name, *text, min, max, what);
}

std::optional<double> TakeNumber(Args& args, const std::string& name, double min, double max,
                                 const std::string& what) {
    const auto text = TakeOption(args, name);
    if (!text)
        return std::nullopt;
    return NumberOption(name, *text, min, max, what);
}

}  // namespace skapp
