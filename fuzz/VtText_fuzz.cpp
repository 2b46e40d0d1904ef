// What the VT emulation does to received bytes before libvterm reads them (terminal/VtText.h,
// terminal/VtGuard.h), on arbitrary input. The first byte chooses where to cut the rest; mending
// and guarding whole and in two blocks must give the same output. Also checked: the mended text
// is well-formed UTF-8 (as far as nothing waits), plain ASCII passes unchanged, the guard's output
// is what a second guard lets through unchanged, and every character becomes a cell byte that
// is not a control character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzChecks.h"
#include "platform/CodePage.h"
#include "terminal/VtGuard.h"
#include "terminal/VtText.h"

namespace {

using namespace skcomm::vt;
using skcomm::fuzz::Require;

std::string Mend(Utf8Mender& mender, const std::string& bytes) {
    return std::string(
        mender.Mend(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string input = skcomm::fuzz::InputBytes(data + 1, size - 1);
    const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);

    Utf8Mender whole;
    const std::string mended = Mend(whole, input);
    Utf8Mender split;
    const std::string mendedInTwo =
        Mend(split, input.substr(0, cut)) + Mend(split, input.substr(cut));
    Require(mended == mendedInTwo, "mended differently in two blocks", input);
    Require(whole.Waiting() == split.Waiting(), "different bytes waiting", input);
    Require(skcomm::fuzz::IsValidUtf8(mended), "mended text that is not UTF-8", mended);
    bool ascii = true;
    for (const char c : input)
        ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
    Require(!ascii || mended == input, "ASCII changed", input);

    const std::size_t guardCut = cut % (mended.size() + 1);
    SequenceGuard guard;
    const std::string guarded(guard.Filter(mended));
    SequenceGuard guardInTwo;
    const std::string guardedInTwo = std::string(guardInTwo.Filter(mended.substr(0, guardCut))) +
                                     std::string(guardInTwo.Filter(mended.substr(guardCut)));
    Require(guarded == guardedInTwo, "guarded differently in two blocks", mended);
    SequenceGuard again;
    Require(std::string(again.Filter(guarded)) == guarded, "a second guard drops more", guarded);

    for (std::size_t at = 0; at < mended.size();) {
        char32_t code = 0;
        const std::size_t n = skos::Utf8SequenceAt(mended, at, code);
        Require(n > 0, "no character in mended text", mended.substr(at));
        at += n;
        if (code < 0xA0)
            continue;  // controls never reach a cell; ASCII is itself
        const std::uint32_t chars[2] = {static_cast<std::uint32_t>(code), 0x301};
        for (std::size_t count = 1; count <= 2; ++count) {
            const std::uint8_t cell = CellCharacter(chars, count);
            Require(cell >= 0x20 && cell != 0x7F, "a control character in a cell",
                    mended.substr(at - n, n));
        }
    }
    return 0;
}
