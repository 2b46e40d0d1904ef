// Text output at the caret, the control characters, the caret position, the view's scrolling
// and the properties' limits.
#include <gtest/gtest.h>

#include <string>

#include "framework/Exceptions.h"
#include "support/widgets/TerminalTest.h"

namespace {

using namespace skcomm;
using skfw::clBlack;
using skfw::clWhite;

// Checks what the terminal stores in its cells, where the caret ends up and how far the view
// moves, without looking at pixels. Write sends text through AddControlText, which acts on CR, LF,
// tab and backspace, and the results are read back from the buffer. Rows count upwards from the
// bottom of the screen, so a line step at row 0 pushes older text to higher row numbers and, past
// row 24, into the scroll-back. RowOf follows text there, which lets a test measure line steps as
// a difference of rows.
class SkTerminalTextTest : public sktest::TerminalTest {
  protected:
    void Write(const std::u16string& text, TColor fg = clWhite, TColor bg = clBlack) {
        T().AddControlText(text, fg, bg);
    }
    // The row (from the bottom) that holds `ch` in column 0, or -1.
    int RowOf(char ch) {
        // Searches from the bottom row up through the scroll-back, so the lowest match wins. A
        // letter left over from earlier text could be found instead, hence the ClearAll between
        // cases that reuse letters.
        for (std::int32_t y = 0; y < T().Rows() + T().ScrollBackRows(); ++y) {
            if (T().GetCharacter(0, y) == static_cast<std::uint8_t>(ch))
                return y;
        }
        return -1;
    }
};

TEST_F(SkTerminalTextTest, ANewTerminalHasItsDefaults) {
    EXPECT_EQ(T().Columns(), 80);
    EXPECT_EQ(T().Rows(), 25);
    EXPECT_EQ(T().ScrollBackRows(), 250);
    EXPECT_FALSE(T().ScrollBack());
    EXPECT_EQ(T().Color(), clBlack);
    EXPECT_EQ(T().CursorType(), crsBlock);
    EXPECT_EQ(T().BlinkTime(), 200);
    EXPECT_EQ(T().Font()->Color(), clWhite);
    EXPECT_EQ(T().Font()->Size(), 10);
    EXPECT_EQ(T().Font()->Pitch(), skfw::TFontPitch::fpFixed);
    // Screen and scroll-back share one buffer: 25 + 250 = 275 rows, so the highest row index and
    // the bar's Max are 274.
    EXPECT_EQ(T().Buffer().Height(), 275);
    EXPECT_EQ(T().ScrollBar()->Max(), 274);
    EXPECT_EQ(T().ScrollBar()->PageSize(), 25);
    EXPECT_EQ(T().ScrollBar()->LargeChange(), 25);
    // The bar runs opposite to ScrollPos: Position is ScrollBackRows minus ScrollPos, here 250 -
    // 0.
    EXPECT_EQ(T().ScrollBar()->Position(), 250);
    EXPECT_EQ(T().Buffer().GetCh(0, 274), (TSkTerminalChar{' ', clWhite, clBlack}));
    EXPECT_GT(T().CharWidth(), 0);
    EXPECT_EQ(T().Width(), 80 * T().CharWidth());
    EXPECT_EQ(T().Height(), 25 * T().LineHeight());
}

TEST_F(SkTerminalTextTest, TextGoesToTheCaretInItsColours) {
    Write(u"AB", skfw::clYellow, skfw::clBlue);
    EXPECT_EQ(T().Buffer().GetCh(0, 0), (TSkTerminalChar{'A', skfw::clYellow, skfw::clBlue}));
    EXPECT_EQ(T().Buffer().GetCh(1, 0), (TSkTerminalChar{'B', skfw::clYellow, skfw::clBlue}));
    EXPECT_EQ(T().CaretX(), 2);
    EXPECT_EQ(T().CaretY(), 0);
}

TEST_F(SkTerminalTextTest, TheLastColumnWrapsAndScrolls) {
    std::u16string line;
    for (int i = 0; i < 80; ++i)
        line += static_cast<char16_t>('a' + i % 26);
    // Exactly 80 characters: the wrap comes with the last one, not with the next character, so the
    // full line already sits in row 1 and row 0 is blank.
    Write(line);
    EXPECT_EQ(T().CaretX(), 0);
    EXPECT_EQ(T().CaretY(), 0);
    EXPECT_EQ(T().GetCharacter(0, 1), 'a');
    EXPECT_EQ(T().GetCharacter(79, 1), 'a' + 79 % 26);
    EXPECT_EQ(T().GetCharacter(0, 0), ' ');
}

TEST_F(SkTerminalTextTest, CarriageReturnsAndLineFeedsPairWithinOneText) {
    struct Case {
        std::u16string text;
        int rowsBetween;  // rows from B up to A
    } cases[] = {
        {u"A\r\nB", 1},
        {u"A\n\rB", 1},
        {u"A\rB", 1},
        {u"A\nB", 1},
        {u"A\r\rB", 2},
        {u"A\n\nB", 2},
        {u"A\r\n\nB", 2},
        // An empty line between two CR LF ends stays (each character pairs once at most).
        {u"A\r\n\r\nB", 2},
        {u"A\n\r\n\rB", 2},
        {u"A\r\n\r\n\r\nB", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        T().ClearAll();
        // Starting at row 10 leaves room below, so the steps move the caret down instead of
        // scrolling: with one step A stays in row 10 and B lands in row 9.
        T().GotoXY(0, 10);
        Write(c.text);
        EXPECT_EQ(RowOf('A') - RowOf('B'), c.rowsBetween);
        EXPECT_EQ(T().CaretX(), 1);
    }
    // The pairing looks inside one text only: a line feed that starts a text always steps.
    T().ClearAll();
    T().GotoXY(0, 10);
    Write(u"A\r");
    Write(u"\nB");
    // The CR steps from row 10 to 9 and the LF of the second text to row 8, where one text holding
    // both would step once.
    EXPECT_EQ(RowOf('A') - RowOf('B'), 2);
}

TEST_F(SkTerminalTextTest, BackspaceBlanksTheCellBeforeTheCaretKeepingItsColours) {
    Write(u"\b");
    EXPECT_EQ(T().CaretX(), 0);
    Write(u"abcde", skfw::clRed, skfw::clGreen);
    Write(u"\b");
    EXPECT_EQ(T().CaretX(), 4);
    // The backspace was written with the default white on black, so red on green can only come
    // from the cell itself.
    EXPECT_EQ(T().Buffer().GetCh(4, 0), (TSkTerminalChar{' ', skfw::clRed, skfw::clGreen}));
    EXPECT_EQ(T().GetCharacter(3, 0), 'd');
    EXPECT_EQ(T().CaretY(), 0);
}

TEST_F(SkTerminalTextTest, ATabIsEightSpacesAcrossTheLineEnd) {
    T().GotoXY(0, 5);
    for (int i = 0; i < 80; ++i)
        T().SetBufferChar(i, 5, 'x');
    for (int i = 0; i < 80; ++i)
        T().SetBufferChar(i, 4, 'x');
    // Eight spaces from column 76 fill 76 to 79 of row 5 and 0 to 3 of row 4. A jump to the next
    // multiple of eight would stop after four.
    T().GotoXY(76, 5);
    Write(u"\t");
    for (int x = 76; x < 80; ++x)
        EXPECT_EQ(T().GetCharacter(x, 5), ' ');
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(T().GetCharacter(x, 4), ' ');
    EXPECT_EQ(T().GetCharacter(4, 4), 'x');
    EXPECT_EQ(T().CaretX(), 4);
    EXPECT_EQ(T().CaretY(), 4);
}

TEST_F(SkTerminalTextTest, GotoXYClampsToTheScreen) {
    struct Case {
        int x, y, caretX, caretY;
    } cases[] = {{100, -4, 79, 0}, {3, 30, 3, 24}, {-1, -1, 0, 0}, {5, 7, 5, 7}, {80, 25, 79, 24}};
    for (const Case& c : cases) {
        // Each coordinate is limited on its own: (3, 30) keeps column 3 and only the row drops to
        // 24.
        T().GotoXY(c.x, c.y);
        EXPECT_EQ(T().CaretX(), c.caretX) << c.x << "," << c.y;
        EXPECT_EQ(T().CaretY(), c.caretY) << c.x << "," << c.y;
    }
    T().SetCaretX(90);
    EXPECT_EQ(T().CaretX(), 79);
    T().SetCaretY(-2);
    EXPECT_EQ(T().CaretY(), 0);
}

TEST_F(SkTerminalTextTest, ControlCharactersOtherThanTheFourAndCodePageCharactersAreStored) {
    Write(u"\a\f\x7f\x1b");
    EXPECT_EQ(T().GetCharacter(0, 0), 7);
    EXPECT_EQ(T().GetCharacter(1, 0), 12);
    EXPECT_EQ(T().GetCharacter(2, 0), 127);
    EXPECT_EQ(T().GetCharacter(3, 0), 27);
    // A character of the ANSI code page is stored as its byte there; others as the low 8 bits.
    Write(u"\u20AC\u00E9\u0141");
    EXPECT_EQ(T().GetCharacter(4, 0), 0x80);
    EXPECT_EQ(T().GetCharacter(5, 0), 0xE9);
    // U+0141 is not in the code page, so 0x0141 keeps its low byte, 0x41.
    EXPECT_EQ(T().GetCharacter(6, 0), 0x41);
    // AddText takes every byte as a character.
    T().AddText(std::string("\r\n\t\b", 4));
    EXPECT_EQ(T().GetCharacter(7, 0), 13);
    EXPECT_EQ(T().GetCharacter(10, 0), 8);
    EXPECT_EQ(T().CaretX(), 11);
}

TEST_F(SkTerminalTextTest, ThirtyLinesInOneTextLeaveTheLastTwentyFiveOnScreen) {
    std::u16string text;
    for (int i = 0; i < 30; ++i) {
        text += static_cast<char16_t>('A' + i);
        if (i < 29)
            text += u"\r\n";
    }
    Write(text);
    // The last line has no line end, so 29 steps put line i in row 29 - i. The first five lines
    // are in rows 25 to 29, above the screen.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(RowOf(static_cast<char>('A' + i)), 29 - i);
}

TEST_F(SkTerminalTextTest, ScrollMovesTheViewAndReturnsTheDistance) {
    EXPECT_EQ(T().Scroll(-10), -10);
    EXPECT_EQ(T().ScrollPos(), 10);
    EXPECT_EQ(T().ScrollBar()->Position(), 240);
    // The result is the signed distance really moved: only 10 of the 20 rows were left before the
    // bottom.
    EXPECT_EQ(T().Scroll(20), 10);
    EXPECT_EQ(T().ScrollPos(), 0);
    EXPECT_EQ(T().Scroll(1), 0);
    EXPECT_EQ(T().Scroll(-1000), -250);
    EXPECT_EQ(T().ScrollPos(), 250);
    EXPECT_EQ(T().ScrollBar()->Position(), 0);
    EXPECT_EQ(T().Scroll(-1), 0);
    EXPECT_EQ(T().Scroll(1000), 250);
}

TEST_F(SkTerminalTextTest, PropertiesAreRaisedToTheirMinimum) {
    T().SetRows(2);
    EXPECT_EQ(T().Rows(), 3);
    T().SetColumns(0);
    EXPECT_EQ(T().Columns(), 3);
    T().SetScrollBackRows(0);
    EXPECT_EQ(T().ScrollBackRows(), 1);
    EXPECT_EQ(T().Buffer().Height(), 4);
    EXPECT_EQ(T().Buffer().Width(), 3);
    EXPECT_EQ(T().ScrollBar()->Max(), 3);
    EXPECT_EQ(T().Width(), 3 * T().CharWidth());
}

TEST_F(SkTerminalTextTest, ColorGivesEveryCellItsBackground) {
    Write(u"x", clWhite, skfw::clRed);
    T().SetBufferBackground(5, 200, skfw::clGreen);
    // Replaces the backgrounds set cell by cell too, in the scroll-back as on the screen, while
    // the characters stay.
    T().SetColor(skfw::clNavy);
    for (std::int32_t y : {0, 24, 200, 274})
        for (std::int32_t x : {0, 5, 79})
            ASSERT_EQ(T().GetCharacterBackground(x, y), skfw::clNavy);
    EXPECT_EQ(T().GetCharacter(0, 0), 'x');
}

TEST_F(SkTerminalTextTest, ACaretOutsideANarrowedScreenRaisesTheColumnError) {
    T().GotoXY(70, 0);
    T().SetColumns(40);
    EXPECT_EQ(T().CaretX(), 70);  // the setter leaves the caret alone
    try {
        // The caret still stands at column 70 of a 40-column buffer, so the first character
        // already fails.
        Write(u"ab");
        FAIL() << "no exception";
    } catch (const skfw::ERangeError& e) {
        EXPECT_STREQ(e.what(), "Column out of range in TSkTerminalBuffer.GetCh");
    }
    Write(u"\r\nok");  // a line step brings the caret back
    EXPECT_EQ(T().GetCharacter(0, 0), 'o');
}

}  // namespace
