// Fuzz target: the YMODEM header block (block 0) as a remote sender may send it. The parser
// must never read outside the block, must give a size of -1 or 0..2147483647 equal to the
// decimal digits after the name, and a plain file name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
    return 0;
}
