// Fuzz target: the ZMODEM data subpacket decoder. The first input byte chooses CRC-16 (even)
// or CRC-32 (odd); the rest is decoded as subpackets, one after another, with the 1024-byte
// buffer every caller passes. Each must end in one of the four frame ends or a failure with a
// count within the buffer; the run ends only by the input running out, five CAN in a row, or a
// subpacket too long (-23, after the cancel sequence).
#include <cstddef>
#include <cstdint>

#include "framework/Exceptions.h"
#include "fuzz/FuzzChecks.h"
#include "fuzz/ZmodemFeed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skcomm;
    if (size == 0)
        return 0;
    static fuzz::FeedOwner owner;
    static fuzz::FeedWorker worker(owner);
    const bool useCrc32 = (data[0] & 1) != 0;
    worker.Feed(data + 1, size - 1, useCrc32);
    zBufType buf{};
    try {
        for (;;) {
            std::int32_t count = 0;
            worker.Data(buf, count);
            fuzz::Require(worker.UseCrc32() == useCrc32, "decoding changed the CRC-32 flag");
        }
    } catch (const skfw::EAbort&) {
        worker.RequireSoundEnd();
    }
    return 0;
}
