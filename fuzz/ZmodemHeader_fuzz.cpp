// Fuzz target: the ZMODEM header reader on a received stream, as a receiver or sender meets it.
// Headers are read one after another; after a header that carries a data subpacket the
// subpackets are read up to the frame's end, as the transfer bodies do. The reader must skip
// noise and garbled headers (counted, never fatal), return only a frame type 0..255, and end
// only by the input running out, five CAN in a row or a subpacket too long.
#include <cstddef>
#include <cstdint>

#include "framework/Exceptions.h"
#include "fuzz/FuzzChecks.h"
#include "fuzz/ZmodemFeed.h"

namespace {

using namespace skcomm;

// Frame types followed by a data subpacket.
bool CarriesData(std::int32_t type) {
    return type == ZSINIT || type == ZFILE || type == ZDATA || type == ZCOMMAND;
}

void ReadFrames(fuzz::FeedWorker& worker) {
    zHdrType hdr{};
    zBufType buf{};
    for (;;) {
        if (!CarriesData(worker.Header(hdr)))
            continue;
        for (;;) {
            std::int32_t count = 0;
            const std::int32_t end = worker.Data(buf, count);
            if (end != GOTCRCG && end != GOTCRCQ)
                break;  // the frame ended (or failed): a header comes next
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FeedOwner owner;
    static fuzz::FeedWorker worker(owner);
    worker.Feed(data, size, false);
    try {
        ReadFrames(worker);
    } catch (const skfw::EAbort&) {
        worker.RequireSoundEnd();
    }
    return 0;
}
