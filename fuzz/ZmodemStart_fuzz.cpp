// Fuzz target: a terminal's received stream, fed to the ZMODEM start detector in pieces whose
// sizes the input chooses. Whatever the bytes and however they are cut: the bytes shown are the
// stream as it came up to a start (all of it, once released, when there is none), what lies
// between them and the start is one hex ZRQINIT header after "rz" CR, it never holds more than
// one header, and the pieces do not change the outcome.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzChecks.h"
#include "transfer/SkZmodemStart.h"

namespace {

struct Outcome {
    std::string shown;
    std::optional<std::size_t> startedAt;
};

// Feeds `stream` in pieces of the sizes `cuts` gives in turn (1 to 16 bytes each).
Outcome Feed(const std::string& stream, const std::string& cuts) {
    skcomm::TSkZmodemStartDetector detector;
    Outcome o;
    std::size_t cut = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t piece =
            cuts.empty() ? stream.size()
                         : 1 + static_cast<unsigned char>(cuts[cut++ % cuts.size()]) % 16;
        const std::string block = stream.substr(at, piece);
        const auto r = detector.Feed(block, o.shown);
        if (r.Started) {
            skcomm::fuzz::Require(r.Consumed >= 1 && r.Consumed <= block.size(),
                                  "a start outside its block", block);
            o.startedAt = at + r.Consumed;
            return o;
        }
        skcomm::fuzz::Require(
            o.shown.size() + skcomm::TSkZmodemStartDetector::MaxHeld >= at + block.size(),
            "more than one header held back", stream);
        at += block.size();
    }
    detector.Release(o.shown);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using skcomm::fuzz::Require;
    // The first byte says how much of the rest gives the cuts.
    const std::string input = skcomm::fuzz::InputBytes(data, size);
    const std::size_t cutLength = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 8;
    const std::string cuts = input.substr(input.empty() ? 0 : 1, cutLength);
    const std::string stream = input.size() > 1 + cutLength ? input.substr(1 + cutLength) : "";

    const Outcome whole = Feed(stream, "");
    const Outcome pieces = Feed(stream, cuts);
    Require(whole.shown == pieces.shown && whole.startedAt == pieces.startedAt,
            "the cuts changed the outcome", stream);
    if (!whole.startedAt) {
        Require(whole.shown == stream, "bytes were lost or changed", stream);
        return 0;
    }
    const std::size_t end = *whole.startedAt;
    Require(whole.shown.size() < end && stream.compare(0, whole.shown.size(), whole.shown) == 0,
            "what was shown is not the stream before the start", stream);
    Require(whole.shown.size() >= 3 && whole.shown.compare(whole.shown.size() - 3, 3, "rz\r") == 0,
            "a start without rz CR before it", stream);
    const std::string header = stream.substr(whole.shown.size(), end - whole.shown.size());
    const bool onePad = header.size() == 17 && header.compare(0, 3,
                                                              "*\x18"
                                                              "B") == 0;
    const bool twoPads = header.size() == 18 && header.compare(0, 4,
                                                               "**\x18"
                                                               "B") == 0;
    Require(onePad || twoPads, "a start that is no hex header", header);
    Require(header.compare(header.size() - 14, 2, "00") == 0, "a start that is no ZRQINIT", header);
    return 0;
}
