// The VT emulation's pure units, as tables: received bytes mended into UTF-8, characters into
// code page 1252 cells, the guard in front of the parser, and the palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/VtColors.h"
#include "terminal/VtGuard.h"
#include "terminal/VtText.h"

namespace {

using namespace skcomm::vt;

// Gives bytes, code points and colour indexes straight to the emulation's helper units, with no
// terminal or port, and compares the results exactly. The mender and the guard carry state from
// block to block, so each table case has its own object and joins the output of its blocks in
// order. Cells and palette colours are checked one call at a time. This helper passes a string's
// bytes to the mender and copies the output into a string of its own.
std::string Mend(Utf8Mender& mender, const std::string& block) {
    return std::string(
        mender.Mend(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

TEST(VtTextTest, BlocksAreMendedIntoWellFormedUtf8) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::string out;  // all blocks' output together
    };
    // A byte that is not part of well-formed UTF-8 is read as code page 1252 and written as UTF-8.
    // The surrogate ED A0 80 thus becomes three characters: C3 AD, C2 A0 and the euro sign E2 82
    // AC. Undefined bytes such as 0x90 become U+FFFD, EF BF BD. Literals are split before A and b
    // because a hex escape would take them in as digits.
    const Case cases[] = {
        {"ASCII and UTF-8 pass",
         {"abc \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
         "abc \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"Latin-1 letters", {"caf\xe9 \xfc"}, "caf\xc3\xa9 \xc3\xbc"},
        {"code page 1252's row 0x80 to 0x9F", {"\x80\x93\x9f"}, "\xe2\x82\xac\xe2\x80\x9c\xc5\xb8"},
        {"its undefined bytes",
         {"\x81\x8d\x8f\x90\x9d"},
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"a lead byte without its continuation",
         {"\xc3"
          "A"},
         "\xc3\x83"
         "A"},
        {"overlong forms, surrogates and beyond U+10FFFF are bytes",
         {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80"},
         "\xc3\x80\xc2\xaf \xc3\xad\xc2\xa0\xe2\x82\xac "
         "\xc3\xb4\xef\xbf\xbd\xe2\x82\xac\xe2\x82\xac"},
        {"a sequence cut between blocks",
         {"a\xe2\x82",
          "\xac"
          "b"},
         "a\xe2\x82\xac"
         "b"},
        {"cut three times", {"\xf0", "\x9f", "\x98", "\x80"}, "\xf0\x9f\x98\x80"},
        {"a cut that the next block shows was a Latin-1 byte",
         {"caf\xc3", " ok"},
         "caf\xc3\x83 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Mender mender;
        std::string out;
        for (const std::string& block : c.blocks)
            out += Mend(mender, block);
        EXPECT_EQ(out, c.out);
        // With every block read, nothing may still be held back, or text would be missing from the
        // screen.
        EXPECT_EQ(mender.Waiting(), 0u);
    }
    Utf8Mender mender;
    EXPECT_EQ(Mend(mender, "x\xe2\x82"), "x");
    // E2 82 begins a character of three bytes, so x comes out at once and the two bytes wait for
    // the third.
    EXPECT_EQ(mender.Waiting(), 2u);
}

TEST(VtTextTest, CharactersBecomeCodePage1252Cells) {
    struct Case {
        std::vector<std::uint32_t> chars;
        std::uint8_t cell;
    };
    // The first code point is the base, those after it are combining marks. Where base and mark
    // make one letter of the code page, its byte is expected: e with U+0301 gives 0xE9, Y with
    // U+0308 gives 0x9F. Otherwise the base stays, as with q. Line drawing falls back on ASCII by
    // shape: lines '-' and '|', corners and crossings '+', shades '#'.
    const Case cases[] = {
        {{'A'}, 'A'},         {{0xE9}, 0xE9},
        {{0x20AC}, 0x80},     {{0x2014}, 0x97},
        {{'e', 0x301}, 0xE9}, {{'E', 0x301}, 0xC9},
        {{'n', 0x303}, 0xF1}, {{'y', 0x308}, 0xFF},
        {{'Y', 0x308}, 0x9F}, {{'z', 0x30C}, 0x9E},
        {{'c', 0x327}, 0xE7}, {{'q', 0x301}, 'q'},  // no such letter: the base
        {{0x436}, '?'},       {{0x4E2D}, '?'},
        {{0x1F600}, '?'},     {{0x2500}, '-'},
        {{0x2551}, '|'},      {{0x250C}, '+'},
        {{0x253C}, '+'},      {{0x2571}, '/'},
        {{0x2588}, '#'},      {{0x2591}, '#'},
        {{0x2190}, '<'},      {{0x2193}, 'v'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chars[0]);
        EXPECT_EQ(CellCharacter(c.chars.data(), c.chars.size()), c.cell);
    }
}

TEST(VtTextTest, TheGuardBoundsParametersAndPassesEverythingElse) {
    // Sixteen parameters have fifteen separators between them, which is why the cases below that
    // send twenty separators expect fifteen to remain.
    const std::string sixteen = "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16";
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::string out;
    };
    // Semicolons and colons count alike, and a leading '?' does not count. Across blocks, ten
    // separators and then ten more leave 10 + 5. Nine digits make at most 999999999, which fits a
    // 32-bit integer; the parameter after an overlong one still passes whole.
    const Case cases[] = {
        {"text and ordinary sequences pass",
         {"a\x1b[1;31mb\x1b[?1049h\x1b]0;t\x07"},
         "a\x1b[1;31mb\x1b[?1049h\x1b]0;t\x07"},
        {"sixteen parameters pass", {"\x1b[" + sixteen + "m"}, "\x1b[" + sixteen + "m"},
        {"the 17th and after are dropped",
         {"\x1b[" + sixteen + ";17;18:19m"},
         "\x1b[" + sixteen + "m"},
        {"sub-parameters count",
         {"\x1b[38" + std::string(20, ':') + "m"},
         "\x1b[38" + std::string(15, ':') + "m"},
        {"after a private leader too",
         {"\x1b[?" + std::string(20, ';') + "h"},
         "\x1b[?" + std::string(15, ';') + "h"},
        {"the count goes on across blocks",
         {"\x1b[" + std::string(10, ';'), std::string(10, ';') + "m"},
         "\x1b[" + std::string(15, ';') + "m"},
        {"digits after the ninth are dropped", {"\x1b[12345678901234;2H"}, "\x1b[123456789;2H"},
        {"control characters and DEL leave the sequence open",
         {"\x1b[" + std::string(10, ';') + "\x05\x7f" + std::string(10, ';') + "m"},
         "\x1b[" + std::string(10, ';') + "\x05\x7f" + std::string(5, ';') + "m"},
        {"a final byte ends it",
         {"\x1b[" + std::string(20, ';') + "m" + std::string(20, ';')},
         "\x1b[" + std::string(15, ';') + "m" + std::string(20, ';')},
        {"CAN, SUB, a byte above 0x7F and an escape end it",
         {"\x1b[;;\x18;;\x1b[;\x1a;\x1b[\xc3\xa9;\x1b[;\x1b[;"},
         "\x1b[;;\x18;;\x1b[;\x1a;\x1b[\xc3\xa9;\x1b[;\x1b[;"},
        {"separators outside a sequence are text", {std::string(40, ';')}, std::string(40, ';')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One guard for all blocks of a case, because its count must go on where the block before
        // ended; a new one per case, so that a sequence left open does not reach the next.
        SequenceGuard guard;
        std::string out;
        for (const std::string& block : c.blocks)
            out += std::string(guard.Filter(block));
        EXPECT_EQ(out, c.out);
    }
}

TEST(VtTextTest, ThePaletteIsXterms) {
    struct Case {
        int index;
        skfw::TColor colour;
    };
    // Indexes 0 to 15 are the named colours, 16 to 231 the cube, 232 to 255 the greys. In the cube
    // 21 = 16 + 5 is full blue and 196 = 16 + 5 × 36 full red. The last grey is 8 + 10 × 23 = 238.
    // Both ends of the cube and of the ramp are in the table, to catch a boundary that is off by
    // one.
    const Case cases[] = {
        {0, RgbColor(0, 0, 0)},          {1, RgbColor(0xCD, 0, 0)},
        {4, RgbColor(0, 0, 0xEE)},       {7, RgbColor(0xE5, 0xE5, 0xE5)},
        {8, RgbColor(0x7F, 0x7F, 0x7F)}, {12, RgbColor(0x5C, 0x5C, 0xFF)},
        {15, RgbColor(255, 255, 255)},   {16, RgbColor(0, 0, 0)},
        {21, RgbColor(0, 0, 255)},       {196, RgbColor(255, 0, 0)},
        {208, RgbColor(255, 135, 0)},    {231, RgbColor(255, 255, 255)},
        {232, RgbColor(8, 8, 8)},        {255, RgbColor(238, 238, 238)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XtermColor(static_cast<std::uint8_t>(c.index)), c.colour) << c.index;
    // Fixes the byte order that the other colour checks rely on: red is the lowest byte, blue the
    // highest of the three.
    EXPECT_EQ(RgbColor(0x12, 0x34, 0x56), 0x563412);
}

}  // namespace
