// The TTY and ANSI emulations through a terminal, as tables: blocks of received bytes in, the
// screen's bottom rows, their colours and the caret out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/widgets/TerminalTest.h"
#include "terminal/AnsiParser.h"
#include "terminal/SkANSIEmulation.h"

namespace {

using namespace skcomm;

// Colours by letter: k black, r red, g green (half intensity), y yellow, b blue, m magenta,
// c cyan, w white.
TColor ColourOf(char letter) {
    // The values hold blue in the high byte and red in the low one, so 0x0000FF is red and
    // 0xFF0000 blue. Letters not listed, w among them, give white.
    switch (letter) {
        case 'k':
            return 0x000000;
        case 'r':
            return 0x0000FF;
        case 'g':
            return 0x008000;
        case 'y':
            return 0x00FFFF;
        case 'b':
            return 0xFF0000;
        case 'm':
            return 0xFF00FF;
        case 'c':
            return 0xFFFF00;
        default:
            return 0xFFFFFF;
    }
}

struct Screen {
    // The bottom rows, top first (the last is row 0), without trailing spaces.
    std::vector<std::string> rows;
    // Their colours from column 0, as letters, for as many cells as given ("" checks nothing).
    std::vector<std::string> fg = {};
    std::vector<std::string> bg = {};
};

// Each string in `blocks` is handed over as one separate block, so a case can place a block
// boundary inside a CR LF pair or an escape sequence.
struct Case {
    const char* name;
    std::vector<std::string> blocks;
    Screen screen;
    // The pair is checked when caretX is 0 or more; setting caretY alone has no effect.
    int caretX = -1;  // -1: not checked
    int caretY = -1;
};

class SkTerminalEmulationTest : public sktest::TerminalTest {
  protected:
    // Bypasses the comm component, which could join or split what it receives. The cases that
    // depend on block boundaries need them kept exactly.
    void Receive(const std::string& block) {
        T().DataChanged(block.data(), static_cast<std::int32_t>(block.size()));
    }
    std::string Row(int y) {
        std::string row;
        for (int x = 0; x < T().Columns(); ++x)
            row += static_cast<char>(T().GetCharacter(x, y));
        return row.substr(0, row.find_last_not_of(' ') + 1);
    }
    void Check(const Case& c) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int>(c.screen.rows.size());
        for (int i = 0; i < n; ++i) {
            // Rows are listed from the top but numbered from the bottom. With three rows, index 0
            // is row 2 and index 2 is row 0.
            const int y = n - 1 - i;
            EXPECT_EQ(Row(y), c.screen.rows[static_cast<std::size_t>(i)]) << "row " << y;
            const auto colours = [&](const std::vector<std::string>& spec, bool fg) {
                // A case may give colours for fewer rows than it gives text; rows past the end of
                // the list are not checked.
                if (static_cast<std::size_t>(i) >= spec.size())
                    return;
                const std::string& letters = spec[static_cast<std::size_t>(i)];
                for (std::size_t x = 0; x < letters.size(); ++x) {
                    const auto cx = static_cast<std::int32_t>(x);
                    EXPECT_EQ(fg ? T().GetCharacterColor(cx, y) : T().GetCharacterBackground(cx, y),
                              ColourOf(letters[x]))
                        << (fg ? "foreground" : "background") << " of (" << x << ", " << y << ")";
                }
            };
            colours(c.screen.fg, true);
            colours(c.screen.bg, false);
        }
        if (c.caretX >= 0) {
            EXPECT_EQ(T().CaretX(), c.caretX);
            EXPECT_EQ(T().CaretY(), c.caretY);
        }
    }
    // A new emulation for each case starts without a remembered last byte, colours or unfinished
    // sequence. The screen is not cleared here, so the caller resets it between cases. The
    // emulation is local and is detached before it goes out of scope.
    template <class Emulation>
    void Run(const Case& c) {
        Emulation emulation(nullptr);
        T().SetEmulation(&emulation);
        for (const std::string& block : c.blocks)
            Receive(block);
        Check(c);
        T().SetEmulation(nullptr);
    }
    // A fresh screen for the next case.
    void Reset() {
        T().ClearAll();
        T().GotoXY(0, 0);
    }
};

TEST_F(SkTerminalEmulationTest, TheTtyEmulationShowsTextAsItIs) {
    // An LF directly after a CR belongs to it, even across blocks, while a CR after an LF makes a
    // second step and leaves an empty row. In the last case two backspaces take the caret from
    // column 3 to 1, where X overwrites "b". The tab then writes eight spaces over columns 2 to 9,
    // erasing "c", and Y lands in column 10; it does not go to the next multiple of eight.
    const Case cases[] = {
        {"two blocks on one row", {"AB", "C"}, {{"ABC"}, {"www"}, {"kkk"}}, 3, 0},
        {"CR ending a block and LF starting the next: one line step", {"A\r", "\nB"}, {{"A", "B"}}},
        {"LF ending a block and CR starting the next: two", {"A\n", "\rB"}, {{"A", "", "B"}}},
        {"a block of one LF after a CR writes nothing", {"A\r", "\n", "B"}, {{"A", "B"}}},
        {"escape is a character", {"\x1b[31mX"}, {{"\x1b[31mX"}, {"wwwwww"}}},
        {"backspace and tab",
         {"abc\b\bX\tY"},
         {{"aX"
           "        Y"}}},
    };
    for (const Case& c : cases) {
        Run<TSkTTYEmulation>(c);
        Reset();
    }
}

TEST_F(SkTerminalEmulationTest, TheAnsiEmulationCarriesOutCursorPositionAndColours) {
    // Parameters act from left to right: in 0;44 the reset comes first and the blue background
    // stays. Reverse swaps the current pair, red on blue becoming blue on red, and hidden text
    // takes its background as foreground. In 2;5H the first number is the column and the second
    // the row from the bottom, so the caret is at (2, 5); 99;99 ends at (79, 24) on 80 columns by
    // 25 rows. In "Hello", the move to (0, 0) puts X over the H.
    const Case cases[] = {
        {"colours in one block", {"A\x1b[31mB\x1b[32mC"}, {{"ABC"}, {"wrg"}, {"kkk"}}, 3, 0},
        {"a reset, then reverse after red on blue",
         {"\x1b[31;44mA\x1b[7mB\x1b[mC"},
         {{"ABC"}, {"rbw"}, {"brk"}}},
        {"1;31 is red, 0;44 the terminal's colours on blue",
         {"\x1b[1;31mA\x1b[0;44mB"},
         {{"AB"}, {"rw"}, {"kb"}}},
        {"hidden text", {"\x1b[33;41m\x1b[8mH"}, {{"H"}, {"r"}, {"r"}}},
        {"every colour of the table",
         {"\x1b[30;47mk\x1b[31mr\x1b[32mg\x1b[33my\x1b[34mb\x1b[35mm\x1b[36mc\x1b[37;40mw"},
         {{"krgybmcw"}, {"krgybmcw"}, {"wwwwwwwk"}}},
        {"a cursor position: column, then the row from the bottom", {"\x1b[2;5H"}, {}, 2, 5},
        {"clamped to the screen", {"\x1b[99;99H"}, {}, 79, 24},
        {"ESC [H leaves the caret", {"abc\x1b[H"}, {{"abc"}}, 3, 0},
        {"text before a move is drawn where the caret was", {"Hello\x1b[0;0HX"}, {{"Xello"}}, 1, 0},
        {"a sequence split over two blocks", {"\x1b[3", "1mX"}, {{"X"}, {"r"}}},
        {"CR ending a block and LF starting the next: one line step", {"A\r", "\nB"}, {{"A", "B"}}},
        {"LF ending a block and CR starting the next: two", {"A\n", "\rB"}, {{"A", "", "B"}}},
        {"colours last across blocks", {"\x1b[34m", "A", "\x1b[", "m", "B"}, {{"AB"}, {"bw"}}},
    };
    for (const Case& c : cases) {
        Run<TSkANSIEmulation>(c);
        Reset();
    }
}

TEST_F(SkTerminalEmulationTest, TheAnsiEmulationShowsTheTextAfterSequencesItDoesNotCarryOut) {
    // A sequence that is not carried out has to be consumed to its last byte, or its tail would
    // show as text. The end differs by kind: a letter after ESC [, one more byte after ESC (, and
    // BEL for the title. In the unfinished case CR LF cuts off "31" before its m, so the line step
    // happens and X stays white.
    const Case cases[] = {
        {"text after an erase", {"\x1b[2JLine one\r\nWelcome"}, {{"Line one", "Welcome"}}},
        {"text after a character-set choice", {"\x1b(Bok"}, {{"ok"}}},
        {"after a cursor move, and an erase of the line", {"a\x1b[3Cb\x1b[Kc\x1b[1Ad"}, {{"abcd"}}},
        {"after a cursor position with one number", {"\x1b[5Hok"}, {{"ok"}}, 2, 0},
        {"after one whose numbers are not numbers", {"\x1b[1;2;3Hok"}, {{"ok"}}},
        {"after a private mode", {"\x1b[?25lok\x1b[?25h!"}, {{"ok!"}}},
        {"after a title", {"\x1b]0;my title\x07prompt$ "}, {{"prompt$"}}},
        {"a control character ends an unfinished sequence and acts",
         {"\x1b[31\r\nX"},
         {{"", "X"}, {"", "w"}}},
        {"the colours stay when a sequence is dropped", {"\x1b[31m\x1b[2JA"}, {{"A"}, {"r"}}},
    };
    for (const Case& c : cases) {
        Run<TSkANSIEmulation>(c);
        Reset();
    }
}

TEST_F(SkTerminalEmulationTest, AnEndlessSequenceIsDroppedAtTheBoundAndWhatFollowsIsShown) {
    TSkANSIEmulation emulation(nullptr);
    T().SetEmulation(&emulation);
    // ESC [ and then parameter bytes only: the sequence reaches the bound, is dropped there, and
    // the bytes after it are text.
    const std::string digits(ansi::kMaxSequenceLength - 2, '1');
    // ESC, [ and the digits together are exactly kMaxSequenceLength bytes, so the last "1" fills
    // the sequence to the bound. "2" is the first byte after it and the first to appear.
    Receive("\x1b[" + digits + "23456");
    EXPECT_EQ(Row(0), "23456");
    EXPECT_FALSE(emulation.CommandMode());
    // A megabyte of one unfinished sequence after another keeps the collected part bounded and
    // shows what is past each bound.
    const std::string block = "\x1b]" + std::string(4094, 'x');
    // A block is 4096 bytes, so 256 of them make 1,048,576. After the bound the rest of a block is
    // text, and the ESC of the next one starts collecting again. The size is checked after each
    // block, not just at the end.
    for (int i = 0; i < 256; ++i) {
        Receive(block);
        ASSERT_LE(emulation.LastCommand().size(), ansi::kMaxSequenceLength);
    }
    // Row 1 is checked because it is full: the text has wrapped past it, whereas row 0 may be
    // filled in part.
    EXPECT_EQ(Row(1), std::string(80, 'x'));
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalEmulationTest, WithoutATerminalTheEmulationsOnlyFollowTheStream) {
    TSkANSIEmulation ansi(nullptr);
    const std::string block = "\x1b[31mA\x1b[0m\x1b[3";
    // The block ends in the middle of a sequence. The emulation keeps the red it has seen and the
    // collected "ESC [3", although there was no screen to draw the "A" on.
    ansi.DataArrived(block.data(), static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(ansi.LastColor(), 0x0000FF);  // 0 has no terminal's colours to go back to
    EXPECT_EQ(ansi.LastBkg(), skfw::clNone);
    EXPECT_TRUE(ansi.CommandMode());
    EXPECT_EQ(ansi.LastCommand(), "\x1b[3");
    // Attached later, the first block takes the terminal's background (the foreground is red).
    T().SetEmulation(&ansi);
    // Completes the kept part to ESC [32m, so the B is green. The colour and the unfinished
    // sequence both survive being attached to a terminal.
    Receive("2mB");
    EXPECT_EQ(T().GetCharacter(0, 0), 'B');
    EXPECT_EQ(T().GetCharacterColor(0, 0), 0x008000);
    EXPECT_EQ(ansi.LastBkg(), T().Color());

    // The TTY emulation without a terminal still remembers the last byte.
    TSkTTYEmulation tty(nullptr);
    tty.DataArrived("A\r", 2);
    T().SetEmulation(&tty);
    // The caret stands at column 1 after the earlier B. The second B lands there on row 0; a line
    // step would have put it on a new row.
    Receive("\nB");
    EXPECT_EQ(T().GetCharacter(1, 0), 'B');  // the LF was the CR's, no line step
    T().SetEmulation(nullptr);
}

TEST_F(SkTerminalEmulationTest, TheFontAndBackgroundColoursOfTheTerminalAreTheDefaults) {
    T().Font()->SetColor(skfw::clYellow);
    T().SetColor(skfw::clNavy);
    const Case tty{"terminal colours", {"A"}, {{"A"}, {"y"}}};
    Run<TSkTTYEmulation>(tty);
    // Checked apart from the table because ColourOf has no letter for navy.
    EXPECT_EQ(T().GetCharacterBackground(0, 0), skfw::clNavy);
    Reset();
    TSkANSIEmulation ansi(nullptr);
    T().SetEmulation(&ansi);
    // Red first, then a reset: the second character shows that the reset goes back to the
    // terminal's own font and background colours, not to fixed white on black.
    Receive("\x1b[31mA\x1b[mB");
    EXPECT_EQ(T().GetCharacterColor(1, 0), skfw::clYellow);
    EXPECT_EQ(T().GetCharacterBackground(1, 0), skfw::clNavy);
    T().SetEmulation(nullptr);
}

}  // namespace
