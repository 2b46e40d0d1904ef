// The ZMODEM start detector: streams in, what a terminal shows and where a sender started out.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "transfer/SkZmodemStart.h"

namespace {

using skcomm::TSkZmodemStartDetector;

// What lrzsz's sz writes first: "rz" CR, a hex ZRQINIT, CR, LF with bit 7 set, XON.
const std::string kZrqinit =
    "**\x18"
    "B00000000000000";
const std::string kSzStart = "rz\r" + kZrqinit + "\r\x8a\x11";

struct Outcome {
    std::string shown;
    std::optional<std::size_t> startedAt;  // offset in the whole stream just after the start

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "shown \"";
    for (const char c : o.shown) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f)
            out << c;
        else
            out << "\\x" << std::hex << static_cast<int>(u) << std::dec;
    }
    out << "\"";
    if (o.startedAt)
        out << ", started at " << *o.startedAt;
    return out;
}

// Feeds `stream` in pieces of `piece` bytes until a start; at the end of a stream without one
// the held bytes are released, as a terminal does when the line pauses.
Outcome Detect(const std::string& stream, std::size_t piece) {
    TSkZmodemStartDetector detector;
    Outcome o;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::string block = stream.substr(at, piece);
        const auto r = detector.Feed(block, o.shown);
        EXPECT_LE(o.shown.size(), at + block.size());
        if (r.Started) {
            o.startedAt = at + r.Consumed;
            return o;
        }
    }
    detector.Release(o.shown);
    return o;
}

TEST(ZmodemStart, FindsASendersStartInAnyStreamCutAnywhere) {
    struct Case {
        const char* what;
        std::string stream;
        Outcome expected;
    } const cases[] = {
        {"sz's start", kSzStart, {"rz\r", 3 + kZrqinit.size()}},
        {"after a prompt",
         "$ sz f.txt\r\n" + kSzStart,
         {"$ sz f.txt\r\nrz\r", 15 + kZrqinit.size()}},
        {"one ZPAD",
         "rz\r*\x18"
         "B00000000000000",
         {"rz\r", 20}},
        {"header flags with their CRC",
         "rz\r**\x18"
         "B00000000011021",
         {"rz\r", 21}},
        {"rr before", "rrz\r" + kZrqinit, {"rrz\r", 4 + kZrqinit.size()}},
        {"rz twice", "rz\rrz\r" + kZrqinit, {"rz\rrz\r", 6 + kZrqinit.size()}},
        // Not a start: all of it is shown as it came.
        {"no rz before", kZrqinit + "\r\n", {kZrqinit + "\r\n", std::nullopt}},
        {"a receiver's ZRINIT",
         "rz\r**\x18"
         "B0100000023be50",
         {"rz\r**\x18"
          "B0100000023be50",
          std::nullopt}},
        {"bad CRC",
         "rz\r**\x18"
         "B00000000000001",
         {"rz\r**\x18"
          "B00000000000001",
          std::nullopt}},
        {"upper-case digits",
         "rz\r**\x18"
         "B0000000001A10E",
         {"rz\r**\x18"
          "B0000000001A10E",
          std::nullopt}},
        {"text between", "rz\r\n" + kZrqinit, {"rz\r\n" + kZrqinit, std::nullopt}},
        {"three ZPAD", "rz\r*" + kZrqinit, {"rz\r*" + kZrqinit, std::nullopt}},
        {"typed rz",
         "rz\r\nrz waiting to receive.",
         {"rz\r\nrz waiting to receive.", std::nullopt}},
        {"cut short",
         "rz\r**\x18"
         "B0000",
         {"rz\r**\x18"
          "B0000",
          std::nullopt}},
        {"broken then whole", "rz\r**x" + kSzStart, {"rz\r**xrz\r", 9 + kZrqinit.size()}},
    };
    for (const Case& c : cases) {
        for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(Detect(c.stream, piece), c.expected);
        }
    }
}

// A header is held back while it may be a start, and only as long as that.
TEST(ZmodemStart, HoldsBackOnlyWhatMayBeAHeader) {
    TSkZmodemStartDetector detector;
    std::string shown;
    detector.Feed("text rz\r", shown);
    EXPECT_EQ(shown, "text rz\r");
    EXPECT_FALSE(detector.Holding()) << "rz and CR are shown at once";
    detector.Feed(
        "**\x18"
        "B000",
        shown);
    EXPECT_EQ(shown, "text rz\r");
    EXPECT_TRUE(detector.Holding());
    detector.Feed("x", shown);
    EXPECT_EQ(shown,
              "text rz\r**\x18"
              "B000x");
    EXPECT_FALSE(detector.Holding());
    // A paused stream gives up what it holds; the start is then no longer awaited.
    detector.Feed("rz\r**", shown);
    detector.Release(shown);
    EXPECT_EQ(shown,
              "text rz\r**\x18"
              "B000xrz\r**");
    EXPECT_FALSE(detector
                     .Feed("\x18"
                           "B00000000000000",
                           shown)
                     .Started);
    // After a start, Reset looks for the next one.
    EXPECT_TRUE(detector.Feed(kSzStart, shown).Started);
    detector.Reset();
    shown.clear();
    EXPECT_TRUE(detector.Feed(kSzStart, shown).Started);
    EXPECT_EQ(shown, "rz\r");
}

}  // namespace
