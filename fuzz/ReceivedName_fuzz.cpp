// Fuzz target: a name received from a remote sender, made safe for the target folder. Whatever
// the bytes, the result must be one plain file name that stays inside the folder.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzChecks.h"
#include "transfer/SkFileNames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skcomm;
    const std::string raw = fuzz::InputBytes(data, size);
    const std::string name = SafeReceivedName(raw);
    fuzz::RequirePlainFileName(name);
    // A name that is already plain (no separator, no control character, no byte above 0x7F, not
    // empty, "." or "..") is kept as it is.
    bool plain = !raw.empty() && raw != "." && raw != "..";
    for (const char c : raw) {
        const auto code = static_cast<unsigned char>(c);
        plain = plain && code >= 0x20 && code < 0x7F && c != '/' && c != '\\' && c != ':';
    }
    if (plain)
        fuzz::Require(name == raw, "a plain name was changed", raw);
    return 0;
}
