// Checks the fuzz targets make on what a parser returns: a violation prints what was wrong and
// aborts, which the fuzzer records as a crash with its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skcomm::fuzz {

// Aborts with `what` and `detail` (shown as hex bytes) unless `ok`.
void Require(bool ok, const char* what, const std::string& detail = {});

// True when `s` is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool IsValidUtf8(const std::string& s);

// Requires `name` to be one plain file name: not empty, not "." or "..", no "/", "\" or ":", no
// control character (below 0x20, 0x7F, or U+0080 to U+009F), valid UTF-8.
void RequirePlainFileName(const std::string& name);

// The fuzz input as a string of bytes.
inline std::string InputBytes(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace skcomm::fuzz
