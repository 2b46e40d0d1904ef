// The bytes of every bulk transfer: position i carries i mod 251, so a lost, doubled or
// reordered block shows up at once. Checking and filling go through a precomputed table, so the
// check costs a memcmp and does not limit the throughput being measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skbench {

inline unsigned char PatternByte(std::uint64_t index) {
    return static_cast<unsigned char>(index % 251);
}

// The longest run PatternFrom gives in one piece.
inline constexpr std::size_t kPatternSpan = 65536;

// The pattern from stream position `offset`, valid for kPatternSpan bytes.
const unsigned char* PatternFrom(std::uint64_t offset);

// Fills `data` with `count` pattern bytes from stream position `offset`.
void FillPattern(std::vector<char>& data, std::uint64_t offset, std::size_t count);
// Whether `count` received bytes match the pattern from stream position `offset`.
bool MatchesPattern(const void* data, std::size_t count, std::uint64_t offset);
// MatchesPattern, raising std::runtime_error on a mismatch.
void CheckPattern(const void* data, std::size_t count, std::uint64_t offset);

}  // namespace skbench
