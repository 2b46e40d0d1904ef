// Text formatting with the framework's format specifiers.
#include "framework/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/Exceptions.h"

namespace skfw {

namespace {

constexpr int kDefaultFloatDigits = 15;  // e and g: significant digits
constexpr int kDefaultDecimals = 2;      // f, n and m: digits after the point
constexpr int kMaxFloatDigits = 18;

// Run walks the pattern and copies literal text. For each specifier it parses the prefix, has
// Convert make the field and then pads it. Both "*" counts and converted values come through
// NextArg, so next_ fixes the order in which arguments are used.
class Formatter {
  public:
    Formatter(std::string_view pattern, std::initializer_list<TVarRec> args)
        : pattern_(pattern), args_(args) {}

    std::string Run();

  private:
    [[noreturn]] void Fail() const {
        throw EConvertError("Format '" + std::string(pattern_) +
                            "' invalid or incompatible with argument");
    }
    const TVarRec::Value& NextArg() {
        // An explicit index can set next_ to any position, so the bound is tested at every fetch
        // and not once per pattern.
        if (next_ >= args_.size())
            Fail();
        return args_[next_++].value();
    }
    std::int64_t IntArg() {
        const auto* v = std::get_if<std::int64_t>(&NextArg());
        if (v == nullptr)
            Fail();
        return *v;
    }
    // A number, or "*" taking the next integer argument; -1 when neither is there.
    int ReadCount(std::size_t& pos);
    std::string Convert(char type, int precision);

    std::string_view pattern_;
    std::vector<TVarRec> args_;
    std::size_t next_ = 0;
};

int Formatter::ReadCount(std::size_t& pos) {
    if (pos < pattern_.size() && pattern_[pos] == '*') {
        ++pos;
        const std::int64_t v = IntArg();
        // A negative "*" argument counts as no number given.
        return v < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(v, 1 << 20));
    }
    if (pos >= pattern_.size() || pattern_[pos] < '0' || pattern_[pos] > '9')
        return -1;
    std::int64_t v = 0;
    while (pos < pattern_.size() && pattern_[pos] >= '0' && pattern_[pos] <= '9') {
        // Capping after each digit keeps the product small, so a long run of digits cannot
        // overflow.
        v = std::min<std::int64_t>(v * 10 + (pattern_[pos] - '0'), 1 << 20);
        ++pos;
    }
    return static_cast<int>(v);
}

// Integers formatted as unsigned or hexadecimal: a value that fits a signed 32-bit integer is
// taken as 32 bits wide (-1 gives FFFFFFFF), as the framework's integer arguments are.
std::uint64_t AsUnsigned(std::int64_t v) {
    // Values below the 32-bit range keep all 64 bits: -2147483649 gives FFFFFFFF7FFFFFFF in
    // hexadecimal.
    if (v < 0 && v >= INT32_MIN)
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
    return static_cast<std::uint64_t>(v);
}

// A missing precision arrives as -1 and adds nothing; "42" with a minimum of 5 becomes "00042".
std::string PadDigits(std::string digits, int minimum) {
    if (minimum > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<std::size_t>(minimum) - digits.size(), '0');
    return digits;
}

std::string Printf(const char* format, int precision, double value) {
    // The first call only measures. The second writes the text, and its size includes the
    // terminating null that the string already has room for.
    const int n = std::snprintf(nullptr, 0, format, precision, value);
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, format, precision, value);
    return out;
}

// Splits the "%.*e" output of snprintf into its mantissa and exponent.
void SplitExponent(const std::string& text, std::string& mantissa, int& exponent) {
    const auto e = text.find('e');
    mantissa = text.substr(0, e);
    exponent = std::atoi(text.c_str() + e + 1);
}

std::string NonFinite(double v) {
    // NaN has to be tested first: it compares false with 0 and would otherwise come out as "INF".
    if (std::isnan(v))
        return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// "1.23450000000000E+003": `digits` significant digits, exponent signed with at least three
// digits.
std::string Scientific(double v, int digits) {
    std::string mantissa;
    int exponent = 0;
    // One digit stands before the point, so the count of decimals is one less than the count of
    // significant digits.
    SplitExponent(Printf("%.*e", digits - 1, v), mantissa, exponent);
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return mantissa + buf;
}

void TrimZeros(std::string& s) {
    // Without a point the zeros are part of the number, so "100" stays whole, while "1.500"
    // becomes "1.5" and "2.00" becomes "2".
    if (s.find('.') == std::string::npos)
        return;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
}

// The shortest form with at most `digits` significant digits: fixed notation unless the value
// needs more digits before the point than that or is below 0.00001, then "1.5E-7" style.
std::string General(double v, int digits) {
    if (v == 0)
        return "0";
    std::string mantissa;
    int exponent = 0;
    // The exponent is read after rounding. With 3 digits, 999.9 becomes 1.00e+03, so its exponent
    // 3 reaches the limit and the result is "1E3".
    SplitExponent(Printf("%.*e", digits - 1, v), mantissa, exponent);
    if (exponent >= digits || exponent < -5) {
        TrimZeros(mantissa);
        return mantissa + "E" + std::to_string(exponent);
    }
    // The digits before the point use up part of the allowance: 1234.5 with 15 digits has exponent
    // 3, so 11 decimals are printed and the trailing zeros are then trimmed.
    std::string fixed = Printf("%.*f", std::max(0, digits - 1 - exponent), v);
    TrimZeros(fixed);
    return fixed == "-0" ? "0" : fixed;
}

// Fixed notation with "," between groups of three digits before the point.
std::string Grouped(double v, int decimals) {
    // The sign is left off until the end so that it is not counted as a digit when grouping.
    std::string s = Printf("%.*f", decimals, std::fabs(v));
    const auto point = s.find('.');
    std::size_t end = point == std::string::npos ? s.size() : point;
    // Working from right to left keeps the positions still to come valid: for 1234567 the commas
    // go in at 4 and then at 1, giving "1,234,567". Three digits or fewer get none.
    for (std::size_t i = end; i > 3; i -= 3)
        s.insert(i - 3, 1, ',');
    // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals gives "0.00".
    bool zero = s.find_first_not_of("0.,") == std::string::npos;
    return (v < 0 && !zero) ? "-" + s : s;
}

std::string Formatter::Convert(char type, int precision) {
    const TVarRec::Value& arg = NextArg();
    const auto* i = std::get_if<std::int64_t>(&arg);
    const auto* d = std::get_if<double>(&arg);
    switch (type) {
        case 'd': {
            if (i == nullptr)
                Fail();
            // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose
            // magnitude does not fit the signed type.
            const std::uint64_t magnitude =
                *i < 0 ? 0 - static_cast<std::uint64_t>(*i) : static_cast<std::uint64_t>(*i);
            // The sign is added after padding and does not count towards the precision: -5 with
            // precision 3 gives "-005".
            return (*i < 0 ? "-" : "") + PadDigits(std::to_string(magnitude), precision);
        }
        case 'u':
            if (i == nullptr)
                Fail();
            return PadDigits(std::to_string(AsUnsigned(*i)), precision);
        case 'x': {
            if (i == nullptr)
                Fail();
            char buf[24];
            std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(AsUnsigned(*i)));
            return PadDigits(buf, precision);
        }
        case 'p': {
            const auto* p = std::get_if<std::uintptr_t>(&arg);
            if (p == nullptr)
                Fail();
            char buf[24];
            std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(*p));
            return buf;
        }
        case 's': {
            const auto* s = std::get_if<std::string>(&arg);
            if (s == nullptr)
                Fail();
            if (precision >= 0 && static_cast<std::size_t>(precision) < s->size())
                return s->substr(0, static_cast<std::size_t>(precision));
            return *s;
        }
        default:
            break;
    }
    // The floating-point types.
    if (d == nullptr)
        Fail();
    // Infinities and NaN ignore the precision and, for money, get no currency sign.
    if (!std::isfinite(*d))
        return NonFinite(*d);
    // For e and g the precision counts significant digits, so 0 is raised to 1. For f, n and m it
    // counts decimals, where 0 is valid.
    const int digits =
        std::clamp(precision < 0 ? kDefaultFloatDigits : precision, 1, kMaxFloatDigits);
    const int decimals = std::min(precision < 0 ? kDefaultDecimals : precision, kMaxFloatDigits);
    switch (type) {
        case 'e':
            return Scientific(*d, digits);
        case 'g':
            return General(*d, digits);
        case 'f': {
            std::string s = Printf("%.*f", decimals, *d);
            if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
                s.erase(0, 1);  // no "-0.00"
            return s;
        }
        case 'n':
            return Grouped(*d, decimals);
        case 'm': {
            std::string s = Grouped(*d, decimals);
            // The minus goes before the currency sign: -1234.5 gives "-$1,234.50".
            return s[0] == '-' ? "-$" + s.substr(1) : "$" + s;
        }
        default:
            Fail();
    }
}

std::string Formatter::Run() {
    std::string out;
    std::size_t pos = 0;
    while (pos < pattern_.size()) {
        const auto percent = pattern_.find('%', pos);
        if (percent == std::string_view::npos) {
            out.append(pattern_.substr(pos));
            break;
        }
        out.append(pattern_.substr(pos, percent - pos));
        pos = percent + 1;
        if (pos < pattern_.size() && pattern_[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }
        // [index ":"] ["-"] [width] ["." precision] type
        int width = ReadCount(pos);
        if (pos < pattern_.size() && pattern_[pos] == ':') {
            if (width < 0)
                Fail();
            // The index counts from zero and later specifiers carry on from it: "%1:s %s" takes
            // the second argument and then the third.
            next_ = static_cast<std::size_t>(width);
            ++pos;
            width = -1;
        }
        bool left = false;
        // The minus is accepted only while no width has been read, as in "%-8d" or "%0:-8d".
        if (width < 0 && pos < pattern_.size() && pattern_[pos] == '-') {
            left = true;
            ++pos;
        }
        if (width < 0)
            width = ReadCount(pos);
        int precision = -1;
        if (pos < pattern_.size() && pattern_[pos] == '.') {
            ++pos;
            precision = ReadCount(pos);
            // A point with no number after it means precision 0, not the default: "%.f" prints no
            // decimals.
            if (precision < 0)
                precision = 0;
        }
        if (pos >= pattern_.size())
            Fail();
        const char type = static_cast<char>(pattern_[pos] | 0x20);  // either case
        ++pos;
        if (std::string_view("duxefgnmps").find(type) == std::string_view::npos)
            Fail();
        std::string field = Convert(type, precision);
        // The width is a minimum, so a longer field is kept whole. With 42, "%6d" puts four spaces
        // in front and "%-6d" puts them behind.
        if (width > static_cast<int>(field.size())) {
            const std::string pad(static_cast<std::size_t>(width) - field.size(), ' ');
            field = left ? field + pad : pad + field;
        }
        out += field;
    }
    return out;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args) {
    return Formatter(pattern, args).Run();
}

}  // namespace skfw
