// The console-like stream: a small fixed generator (splitmix64), so that the bytes do not
// depend on the standard library's distributions.
#include "ConsoleStream.h"

#include <array>

namespace skbench {

namespace {

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from `low` to `high`, both included.
    int Between(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

  private:
    std::uint64_t state_;
};

constexpr std::array<const char*, 24> kWords = {
    "the",   "port",   "opened", "at",      "115200",  "baud", "reading",  "block",
    "done",  "error",  "retry",  "modem",   "CONNECT", "OK",   "transfer", "file",
    "bytes", "status", "line",   "carrier", "ring",    "dial", "timeout",  "buffer"};

void AppendWords(Random& random, std::string& line, int columns) {
    while (static_cast<int>(line.size()) < columns) {
        if (!line.empty())
            line += ' ';
        line += kWords[static_cast<std::size_t>(random.Between(0, kWords.size() - 1))];
    }
    line.resize(static_cast<std::size_t>(columns));
}

std::string Colour(int code) {
    return "\x1b[" + std::to_string(code) + "m";
}

}  // namespace

std::string MakeConsoleStream(const ConsoleStreamOptions& options, ConsoleStreamCounts* counts) {
    Random random(options.seed);
    ConsoleStreamCounts seen;
    std::string out;
    out.reserve(options.bytes + 256);
    while (out.size() < options.bytes) {
        if (seen.lines > 0 && options.linesPerClear > 0 &&
            seen.lines % static_cast<std::size_t>(options.linesPerClear) == 0) {
            out += "\x1b[2J\x1b[H";
            ++seen.clears;
        }
        const int kind = random.Between(1, 100);
        std::string line;
        if (kind <= 20) {
            // A coloured line: a few stretches in the eight colours, then the colours reset.
            const int stretches = random.Between(1, 4);
            for (int s = 0; s < stretches; ++s) {
                line += Colour(random.Between(30, 37));
                if (random.Chance(30))
                    line += Colour(random.Between(40, 47));
                std::string words;
                AppendWords(random, words, random.Between(5, 30));
                line += words;
            }
            line += Colour(0);
            ++seen.colourLines;
        } else if (kind <= 25) {
            // A progress line, rewritten in place with a bare CR, then ended.
            for (int percent = 0; percent <= 100; percent += random.Between(10, 35)) {
                line += "progress " + std::to_string(percent) + "%\r";
            }
            line += "progress 100%";
            ++seen.progressLines;
        } else if (kind <= 28) {
            // The cursor moved somewhere on the screen, then some text.
            line += "\x1b[" + std::to_string(random.Between(1, 25)) + ";" +
                    std::to_string(random.Between(1, 80)) + "H";
            AppendWords(random, line, static_cast<int>(line.size()) + random.Between(10, 40));
            ++seen.cursorMoves;
        } else {
            AppendWords(random, line, random.Between(10, 130));
            if (random.Chance(10)) {
                const auto at = static_cast<std::size_t>(random.Between(0, line.size() - 1));
                line.insert(at, "\t");
            }
            if (random.Chance(5))
                line += "xx\b\b  \b\b";  // typed, then rubbed out
        }
        out += line;
        out += "\r\n";
        ++seen.lines;
    }
    out.resize(options.bytes);
    if (counts != nullptr)
        *counts = seen;
    return out;
}

}  // namespace skbench
