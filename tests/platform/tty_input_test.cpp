// Decoding of the kernel's PARMRK marks and the line counters of a tty.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/TtyInput.h"

using namespace skos;
using skos::detail::TtyInputDecoder;
using skos::detail::TtyLineCounters;
using skos::detail::TtyRxItem;
using Bytes = std::vector<std::uint8_t>;
using Items = std::vector<TtyRxItem>;

namespace {

// Feeds one read to the decoder and returns just the items that read completed. The decoder keeps
// an unfinished mark between calls, so repeated calls with the same d stand for successive reads
// of one stream. With null counters, errors are classified from the marks and the configuration
// alone.
Items Decode(TtyInputDecoder& d, const Bytes& raw, const TtyLineCounters* counters = nullptr,
             DWORD* lineErrors = nullptr) {
    Items out;
    DWORD errors = 0;
    d.Decode(raw.data(), raw.size(), counters, &out, &errors);
    if (lineErrors != nullptr)
        *lineErrors = errors;
    return out;
}

TEST(TtyInputDecoder, DecodesMarksWithoutCounters) {
    // 0xFF 0xFF stands for one data byte 0xFF, 0xFF 0x00 followed by a byte marks that byte as
    // faulty, and 0xFF 0x00 0x00 is a break. A mark does not say which error occurred, so without
    // counters parityBit decides: CE_RXPARITY when the frame has a parity bit, CE_FRAME otherwise.
    struct Case {
        const char* what;
        bool parityBit;
        Bytes raw;
        Items expected;
    } cases[] = {
        {"plain bytes", false, {'a', 0x00, 0xFE, 0x11}, {{'a', 0}, {0, 0}, {0xFE, 0}, {0x11, 0}}},
        {"escaped 0xFF", false, {0xFF, 0xFF, 'x', 0xFF, 0xFF}, {{0xFF, 0}, {'x', 0}, {0xFF, 0}}},
        {"framing error without parity bit", false, {0xFF, 0x00, 'A'}, {{'A', CE_FRAME}}},
        {"parity error with a parity bit",
         true,
         {'z', 0xFF, 0x00, 'A'},
         {{'z', 0}, {'A', CE_RXPARITY}}},
        {"an error byte 0xFF", true, {0xFF, 0x00, 0xFF}, {{0xFF, CE_RXPARITY}}},
        {"break", true, {'a', 0xFF, 0x00, 0x00, 'b'}, {{'a', 0}, {0, CE_BREAK}, {'b', 0}}},
        {"0xFF before a byte that makes no mark", false, {0xFF, 'q'}, {{0xFF, 0}, {'q', 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TtyInputDecoder d;
        d.Configure(true, c.parityBit);
        DWORD lineErrors = 1;
        EXPECT_EQ(Decode(d, c.raw, nullptr, &lineErrors), c.expected);
        EXPECT_EQ(lineErrors, 0u);
        EXPECT_EQ(d.Pending(), 0u);
    }
}

TEST(TtyInputDecoder, MarksSplitAcrossReadsDecodeAsWhole) {
    // The 12 bytes form six items of 1, 2, 3, 3, 2 and 1 bytes. No Configure call is made in this
    // test, and the faulty 'E' is expected as a framing error.
    const Bytes stream = {'a', 0xFF, 0xFF, 0xFF, 0x00, 'E', 0xFF, 0x00, 0x00, 0xFF, 0xFF, 'z'};
    const Items whole = {{'a', 0}, {0xFF, 0}, {'E', CE_FRAME}, {0, CE_BREAK}, {0xFF, 0}, {'z', 0}};
    // Every cut into two reads, and one byte per read.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TtyInputDecoder d;
        // A cut of 5 ends the first read after 0xFF 0x00, and the 'E' that opens the second read
        // must complete that mark. Cuts of 0 and 12 make one of the reads empty.
        Items got = Decode(d, Bytes(stream.begin(), stream.begin() + cut));
        const Items rest = Decode(d, Bytes(stream.begin() + cut, stream.end()));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, whole);
    }
    TtyInputDecoder d;
    Items got;
    for (std::uint8_t b : stream) {
        const Items one = Decode(d, {b});
        got.insert(got.end(), one.begin(), one.end());
    }
    EXPECT_EQ(got, whole);
    // An unfinished mark is held back, and a purge forgets it.
    TtyInputDecoder held;
    EXPECT_TRUE(Decode(held, {'a', 0xFF, 0x00}) == Items({{'a', 0}}));
    EXPECT_EQ(held.Pending(), 2u);
    held.ResetMark();
    // Without the reset, 'b' would complete the held 0xFF 0x00 and come out as a faulty byte.
    EXPECT_TRUE(Decode(held, {'b'}) == Items({{'b', 0}}));
}

TEST(TtyInputDecoder, CountersTellTheErrorsApart) {
    // The starting counts are not zero, so a decoder that used absolute values instead of the
    // growth since the baseline would report errors that never happened.
    TtyLineCounters base;
    base.frame = 10;
    base.parity = 20;
    base.brk = 3;
    base.overrun = 7;
    base.bufOverrun = 1;

    // In delta the first value is frame, the second parity and the fourth brk. Counts that belong
    // to a marked byte show up as that item's flag, while overruns have no byte to attach to and
    // go to lineErrors. Without parity checking, framing errors arrive unmarked too, so they are
    // also reported through lineErrors.
    struct Case {
        const char* what;
        bool parityCheck;
        TtyLineCounters delta;
        Bytes raw;
        Items expected;
        DWORD lineErrors;
    } cases[] = {
        {"one parity and one framing error",
         true,
         {1, 1, 0, 0, 0},
         {0xFF, 0x00, 'p', 0xFF, 0x00, 'f'},
         {{'p', CE_RXPARITY}, {'f', CE_FRAME}},
         0},
        {"framing error although the frame has parity",
         true,
         {1, 0, 0, 0, 0},
         {0xFF, 0x00, 'f'},
         {{'f', CE_FRAME}},
         0},
        {"a NUL with a framing error, not a break",
         true,
         {1, 0, 0, 0, 0},
         {0xFF, 0x00, 0x00},
         {{0, CE_FRAME}},
         0},
        {"a break counted as one", true, {0, 0, 0, 1, 0}, {0xFF, 0x00, 0x00}, {{0, CE_BREAK}}, 0},
        {"overrun and a full kernel buffer",
         true,
         {0, 0, 2, 0, 1},
         {'a'},
         {{'a', 0}},
         CE_OVERRUN | CE_RXOVER},
        {"no parity checking: framing from the counter, parity ignored",
         false,
         {2, 5, 0, 0, 0},
         {'a', 'b'},
         {{'a', 0}, {'b', 0}},
         CE_FRAME},
        {"no parity checking still sees breaks",
         false,
         {0, 0, 0, 1, 0},
         {0xFF, 0x00, 0x00},
         {{0, CE_BREAK}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TtyInputDecoder d;
        d.Configure(c.parityCheck, true);
        // The baseline has to be set before the first Decode, since the errors of a read are the
        // difference from it. With frame at 10 and a delta of 1, now.frame is 11 and one framing
        // error is new.
        d.SetCounterBaseline(base);
        TtyLineCounters now = base;
        now.frame += c.delta.frame;
        now.parity += c.delta.parity;
        now.overrun += c.delta.overrun;
        now.brk += c.delta.brk;
        now.bufOverrun += c.delta.bufOverrun;
        DWORD lineErrors = 0;
        EXPECT_EQ(Decode(d, c.raw, &now, &lineErrors), c.expected);
        EXPECT_EQ(lineErrors, c.lineErrors);
        // The same counters again report nothing new.
        EXPECT_EQ(Decode(d, {}, &now, &lineErrors), Items());
        // In the overrun case the count went from 7 to 9 and was reported by the first call. A
        // zero here shows that the call also moved the baseline, so an old error is not reported
        // again with each read.
        EXPECT_EQ(lineErrors, 0u);
    }
}

TEST(TtyInputDecoder, CountsAheadOfTheMarksAreKeptForTheNextRead) {
    TtyInputDecoder d;
    d.Configure(true, false);
    TtyLineCounters c;
    c.parity = 0xFFFFFFFF;  // about to wrap
    d.SetCounterBaseline(c);
    // Unsigned subtraction makes 0 - 0xFFFFFFFF equal to 1 in 32 bits, so the wrap still counts as
    // one new error.
    c.parity = 0;  // one parity error, counted before its byte is read
    // The read ends inside a mark, so only 'a' comes out. The parity count has no byte to go with
    // yet and must be kept along with the held 0xFF.
    EXPECT_EQ(Decode(d, {'a', 0xFF}, &c), Items({{'a', 0}}));
    // The byte comes in the next read, with no new counts: still a parity error, although the
    // frame carries no parity bit (without the count it would read as a framing error).
    EXPECT_EQ(Decode(d, {0x00, 'X'}, &c), Items({{'X', CE_RXPARITY}}));
    // 'X' has used up the kept count, so this mark is judged by the configuration again, and with
    // no parity bit it means a framing error.
    EXPECT_EQ(Decode(d, {0xFF, 0x00, 'Y'}, &c), Items({{'Y', CE_FRAME}}));
}

}  // namespace
