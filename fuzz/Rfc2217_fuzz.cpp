// Fuzz target: the Telnet and com-port stream a remote server sends (Rfc2217Client). Whatever
// comes, the client must not read out of bounds or grow without bound, must give the same data,
// replies and events however the stream is cut into reads, must never give more data bytes than
// it got, and must answer only with whole option replies (IAC, WILL/WONT/DO/DONT, option). Data
// it encodes must come back unchanged from a binary session.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzChecks.h"
#include "platform/Rfc2217.h"

namespace {

using skos::BYTE;
using skos::detail::ComPortEvent;
using skos::detail::Rfc2217Client;
namespace telnet = skos::detail::telnet;

struct Output {
    std::vector<BYTE> data;
    std::vector<BYTE> replies;
    std::vector<ComPortEvent> events;
};

// Feeds `in` in reads whose lengths come from `cuts` (cycled); 0 means the rest at once.
Output Feed(const std::uint8_t* in, std::size_t size, const std::uint8_t* cuts,
            std::size_t cutCount) {
    Rfc2217Client client;
    std::vector<BYTE> hello;
    client.Start(&hello);
    Output o;
    std::size_t pos = 0;
    std::size_t c = 0;
    while (pos < size) {
        std::size_t n = size - pos;
        if (cutCount > 0) {
            n = cuts[c++ % cutCount] % 17 + 1;
            if (n > size - pos)
                n = size - pos;
        }
        client.Receive(in + pos, n, &o.data, &o.replies, &o.events);
        pos += n;
    }
    return o;
}

void RequireWholeReplies(const std::vector<BYTE>& replies) {
    skcomm::fuzz::Require(replies.size() % 3 == 0, "a reply is not three bytes long");
    for (std::size_t i = 0; i + 2 < replies.size(); i += 3) {
        const BYTE verb = replies[i + 1];
        skcomm::fuzz::Require(
            replies[i] == telnet::kIac && (verb == telnet::kWill || verb == telnet::kWont ||
                                           verb == telnet::kDo || verb == telnet::kDont),
            "a reply is not an option reply");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose how the stream is cut; the rest is the stream.
    const std::size_t cutCount = size > 0 ? data[0] % 8 : 0;
    if (size < 1 + cutCount)
        return 0;
    const std::uint8_t* cuts = data + 1;
    const std::uint8_t* stream = data + 1 + cutCount;
    const std::size_t length = size - 1 - cutCount;
    const std::vector<std::uint8_t> copy(stream, stream + length);  // exact bounds for ASan

    const Output whole = Feed(copy.data(), copy.size(), nullptr, 0);
    const Output pieces = Feed(copy.data(), copy.size(), cuts, cutCount);
    skcomm::fuzz::Require(whole.data == pieces.data, "the data depends on how reads are cut");
    skcomm::fuzz::Require(whole.replies == pieces.replies,
                          "the replies depend on how reads are cut");
    skcomm::fuzz::Require(whole.events == pieces.events, "the events depend on how reads are cut");
    skcomm::fuzz::Require(whole.data.size() <= copy.size(), "more data out than bytes in");
    RequireWholeReplies(whole.replies);

    // Encoding the input as data and decoding it in a binary session gives it back.
    std::vector<BYTE> wire;
    Rfc2217Client::EncodeData(copy.data(), copy.size(), true, &wire);
    Rfc2217Client binary;
    std::vector<BYTE> hello;
    binary.Start(&hello);
    std::vector<BYTE> ignored;
    std::vector<ComPortEvent> events;
    const BYTE agree[] = {telnet::kIac, telnet::kWill, telnet::kOptionBinary};
    std::vector<BYTE> back;
    binary.Receive(agree, sizeof agree, &back, &ignored, &events);
    binary.Receive(wire.data(), wire.size(), &back, &ignored, &events);
    skcomm::fuzz::Require(back == copy, "encoded data does not come back unchanged",
                          skcomm::fuzz::InputBytes(copy.data(), copy.size()));
    return 0;
}
