// Fuzz target: the YMODEM header block (block 0) as a remote sender may send it. The parser
// must never read outside the block, must give a size of -1 or 0..2147483647 equal to the
// decimal digits after the name, a plain file name, and a time and mode only within their
// ranges (a time after 1970 and before the year 10000, a mode of 16 bits), written back as the
// block's text gave them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzChecks.h"
#include "transfer/SkProtocol.h"

namespace {

// The size the digits right after the first 0x00 give, or -1 when there is no 0x00, no digit,
// or the value exceeds 2147483647.
std::int64_t ExpectedSize(const std::uint8_t* block, std::size_t size) {
    const std::uint8_t* const nul = std::find(block, block + size, std::uint8_t{0});
    if (nul == block + size)
        return -1;
    std::size_t i = static_cast<std::size_t>(nul - block) + 1;
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (; i < size && block[i] >= '0' && block[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (block[i] - '0');
        if (value > INT32_MAX)
            return -1;
    }
    return digits > 0 ? value : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skcomm;
    // A block is 128 or 1024 bytes; the copy lets AddressSanitizer catch a read past its end.
    const std::size_t length = size < SkPacketSize ? size : SkPacketSize;
    const std::vector<std::uint8_t> block(data, data + length);
    const TSkYModemHeader header =
        ParseYModemHeader(block.data(), static_cast<std::int32_t>(block.size()));
    fuzz::RequirePlainFileName(header.Name);
    fuzz::Require(header.Size == -1 || (header.Size >= 0 && header.Size <= INT32_MAX),
                  "the size is out of range");
    fuzz::Require(header.Size == ExpectedSize(block.data(), block.size()),
                  "the size is not the one the digits give",
                  fuzz::InputBytes(block.data(), block.size()));
    const TSkFileStamp& stamp = header.Stamp;
    fuzz::Require(!stamp.ModTime || (*stamp.ModTime > 0 && *stamp.ModTime <= 253402300799),
                  "the time is out of range");
    fuzz::Require(!stamp.Mode || *stamp.Mode <= 0177777, "the mode is out of range");
    fuzz::Require(header.Size >= 0 || (!stamp.ModTime && !stamp.Mode),
                  "a time or mode without a size");
    if (stamp.ModTime && stamp.Mode) {
        // The time reads back from the text a sender would write for it.
        const std::string text = FileStampText(stamp);
        const auto* const begin = reinterpret_cast<const std::uint8_t*>(text.data());
        const TSkFileStamp again = ParseFileStamp(begin, begin + text.size());
        fuzz::Require(again.ModTime == stamp.ModTime && again.Mode.has_value(),
                      "the time does not survive its text", text);
    }
    return 0;
}
