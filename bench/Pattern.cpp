/*
 * Produces and checks a test sequence in which a byte follows from its stream offset alone, so
 * sender and receiver can agree on any piece without shared state. Filling and comparing both walk
 * the data in spans of one precomputed table, which spares computing every byte again.
 */
#include "Pattern.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace skbench {

namespace {

const std::array<unsigned char, kPatternSpan + 251>& Table() {
    static const auto table = [] {
        std::array<unsigned char, kPatternSpan + 251> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = PatternByte(i);
        return t;
    }();
    return table;
}

}  // namespace

const unsigned char* PatternFrom(std::uint64_t offset) {
    // Offsets 251 apart share a place: 1000 starts at 247. The start is at most 250, so the
    // table's extra 251 bytes keep kPatternSpan bytes readable from it.
    return Table().data() + offset % 251;
}

void FillPattern(std::vector<char>& data, std::uint64_t offset, std::size_t count) {
    data.resize(count);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kPatternSpan, count - done);
        std::memcpy(data.data() + done, PatternFrom(offset + done), n);
        done += n;
    }
}

bool MatchesPattern(const void* data, std::size_t count, std::uint64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kPatternSpan, count - done);
        if (std::memcmp(bytes + done, PatternFrom(offset + done), n) != 0)
            return false;
        done += n;
    }
    return true;
}

void CheckPattern(const void* data, std::size_t count, std::uint64_t offset) {
    if (!MatchesPattern(data, count, offset))
        throw std::runtime_error("received bytes " + std::to_string(offset) + " to " +
                                 std::to_string(offset + count) + " differ from what was sent");
}

}  // namespace skbench
