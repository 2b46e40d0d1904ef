// Text formatting with the framework's format specifiers.
//
// A specifier is  "%" [index ":"] ["-"] [width] ["." precision] type  with the types
//   d  signed decimal (precision: minimum digits, zero-padded)
//   u  unsigned decimal
//   x  hexadecimal, upper case (precision: minimum digits)
//   e  scientific, f fixed, g general, n fixed with thousands separators, m money
//   p  pointer (16 hex digits)
//   s  string (precision: maximum characters)
// Width and precision may be "*", taken from the next argument. "%%" is a percent sign.
// An argument of the wrong kind, or too few arguments, raises EConvertError with
// "Format '<pattern>' invalid or incompatible with argument". Unused arguments are ignored.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace skfw {

// One format argument.
class TVarRec {
  public:
    TVarRec(int v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(long v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(long long v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(unsigned long long v) : value_(static_cast<std::int64_t>(v)) {}
    TVarRec(double v) : value_(v) {}
    TVarRec(const char* v) : value_(std::string(v ? v : "")) {}
    TVarRec(std::string v) : value_(std::move(v)) {}
    TVarRec(std::string_view v) : value_(std::string(v)) {}
    TVarRec(char v) : value_(std::string(1, v)) {}
    TVarRec(const void* v) : value_(reinterpret_cast<std::uintptr_t>(v)) {}

    using Value = std::variant<std::int64_t, double, std::string, std::uintptr_t>;
    const Value& value() const { return value_; }

  private:
    Value value_;
};

std::string Format(std::string_view pattern, std::initializer_list<TVarRec> args);

}  // namespace skfw
