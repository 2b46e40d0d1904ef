// A console-like byte stream, the same for the same seed on every machine: text lines of 10 to
// 130 columns ending in CR LF, a fifth of them with colour sequences, some with tabs and
// backspaces, progress lines that return with a bare CR, cursor positioning, and a clear screen
// every 1500 lines. For measuring terminals and emulations on one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skbench {

struct ConsoleStreamOptions {
    std::size_t bytes = 8u << 20;  // length of the stream
    std::uint64_t seed = 20261226;
    int linesPerClear = 1500;
};

// What a stream holds, counted while it is made.
struct ConsoleStreamCounts {
    std::size_t lines = 0;
    std::size_t colourLines = 0;
    std::size_t progressLines = 0;
    std::size_t cursorMoves = 0;
    std::size_t clears = 0;
};

std::string MakeConsoleStream(const ConsoleStreamOptions& options,
                              ConsoleStreamCounts* counts = nullptr);

}  // namespace skbench
