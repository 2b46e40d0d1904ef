// Fuzz target: ZMODEM frames built by an encoder independent of the library must read back
// exactly. The input chooses a header (type, four bytes, hex or binary with CRC-16 or CRC-32),
// line noise before it, and optionally a data subpacket after it (frame end, contents, every
// control character escaped or only the required ones). The header reader must return that
// type and those bytes with the CRC-32 flag of the encoding; the subpacket decoder the same
// contents and frame end, or -23 after the cancel sequence when they exceed 1024 bytes; and
// nothing may be left over.
//
// Input: mode, type, 4 header bytes, noise length N, N noise bytes, subpacket contents.
// Mode bits: 0-1 encoding (0 hex, 1 binary CRC-16, 2 and 3 binary CRC-32), 2 escape every
// control character, 3 the CRC-32 flag before the header, 4-5 frame end (ZCRCE + value),
// 6 a subpacket follows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/Exceptions.h"
#include "fuzz/FrameEncoder.h"
#include "fuzz/FuzzChecks.h"
#include "fuzz/ZmodemFeed.h"

namespace {

using namespace skcomm;

constexpr std::size_t kFixed = 7;  // mode, type, 4 header bytes, noise length

struct Frame {
    int encoding = 0;
    bool crcBefore = false;
    std::uint8_t frameEnd = ZCRCE;
    bool withData = false;
    std::uint8_t type = 0;
    std::uint8_t hdr[4] = {};
    std::vector<std::uint8_t> payload;
    bool CrcAfter() const { return encoding == 0 ? crcBefore : encoding >= 2; }
};

// The line bytes of `frame` after `noise`, which is first made unable to start a header
// (no ZPAD, no ZDLE in either parity).
std::string Encode(const Frame& frame, std::vector<std::uint8_t> noise, bool escapeAll) {
    for (std::uint8_t& b : noise) {
        if ((b & 0x7F) == ZPAD || (b & 0x7F) == ZDLE)
            b = 0;
    }
    fuzz::FrameEncoder encoder(escapeAll);
    encoder.Raw(noise.data(), noise.size());
    if (frame.encoding == 0)
        encoder.HexHeader(frame.type, frame.hdr);
    else
        encoder.BinaryHeader(frame.type, frame.hdr, frame.encoding >= 2);
    if (frame.withData)
        encoder.Subpacket(frame.payload.data(), frame.payload.size(), frame.frameEnd,
                          frame.CrcAfter());
    return encoder.Bytes();
}

void ReadBack(fuzz::FeedWorker& worker, const Frame& frame) {
    zHdrType hdr{};
    fuzz::Require(worker.Header(hdr) == frame.type, "the header came back with another type");
    fuzz::Require(std::memcmp(hdr, frame.hdr, sizeof hdr) == 0,
                  "the header came back with other bytes");
    fuzz::Require(worker.UseCrc32() == frame.CrcAfter(),
                  "the CRC-32 flag does not follow the header's encoding");
    if (frame.withData) {
        zBufType buf{};
        std::int32_t count = 0;
        const std::int32_t end = worker.Data(buf, count);
        fuzz::Require(frame.payload.size() <= ZBufSize, "a subpacket too long was accepted");
        fuzz::Require(end == (GOTOR | frame.frameEnd), "the subpacket came back with another end");
        fuzz::Require(static_cast<std::size_t>(count) == frame.payload.size() &&
                          std::equal(frame.payload.begin(), frame.payload.end(), buf),
                      "the subpacket came back with other contents");
    }
    worker.Header(hdr);
    fuzz::Require(false, "a header was read after the encoded frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kFixed)
        return 0;
    static fuzz::FeedOwner owner;
    static fuzz::FeedWorker worker(owner);
    const std::uint8_t mode = data[0];
    Frame frame;
    frame.encoding = mode & 3;
    frame.crcBefore = (mode & 8) != 0;
    frame.frameEnd = static_cast<std::uint8_t>(ZCRCE + ((mode >> 4) & 3));
    frame.withData = (mode & 0x40) != 0;
    frame.type = data[1];
    std::copy(data + 2, data + 6, frame.hdr);
    const std::size_t noise = std::min<std::size_t>(data[6], size - kFixed);
    const std::uint8_t* const rest = data + kFixed;
    frame.payload.assign(rest + noise, data + size);

    const std::string line = Encode(frame, {rest, rest + noise}, (mode & 4) != 0);
    worker.Feed(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), frame.crcBefore);
    try {
        ReadBack(worker, frame);
    } catch (const skfw::EAbort&) {
        if (frame.withData && frame.payload.size() > ZBufSize) {
            fuzz::Require(!worker.InputUsed() && owner.ExitCode() == tcSubpacketTooLong &&
                              worker.RemoteCans() > 0,
                          "a subpacket too long did not end the run with -23 and a cancel");
        } else {
            fuzz::Require(worker.InputUsed(), "the encoded frame did not read back to its end");
        }
    }
    return 0;
}
