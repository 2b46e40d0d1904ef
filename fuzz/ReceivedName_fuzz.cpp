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
    // A name that is already plain (well-formed UTF-8, no separator, no control character, not
    // empty, "." or "..") is kept as it is.
    bool plain = !raw.empty() && raw != "." && raw != ".." && fuzz::IsValidUtf8(raw);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto code = static_cast<unsigned char>(raw[i]);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        const bool c1 =
            code == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) < 0xA0;
        plain = plain && code >= 0x20 && code != 0x7F && !c1 && code != '/' && code != '\\' &&
                code != ':';
    }
    if (plain)
        fuzz::Require(name == raw, "a plain name was changed", raw);
    // Shortened to any limit, the name stays one plain name within it, cut at a character.
    const std::size_t limit = 1 + (size > 0 ? data[0] % 64 : 0);
    const std::string shortened = ShortenFileName(name, limit);
    fuzz::RequirePlainFileName(shortened);
    fuzz::Require(shortened.size() <= limit, "a shortened name is too long", shortened);
    if (name.size() <= limit)
        fuzz::Require(shortened == name, "a name within the limit was changed", name);
    return 0;
}
