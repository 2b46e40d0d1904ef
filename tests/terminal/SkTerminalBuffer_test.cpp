// The screen buffer: the ring, resizing, Assign, the range errors and shared rows.
#include <gtest/gtest.h>

#include <string>

#include "framework/Exceptions.h"
#include "support/widgets/TerminalTest.h"

namespace {

using namespace skcomm;

// Runs the buffer against the terminal of the base fixture, whose row count, font colour and
// background colour the buffer uses when it clears, scrolls and resizes.
class SkTerminalBufferTest : public sktest::TerminalTest {
  protected:
    TSkTerminal& Owner() { return T(); }

    // Marks every row with its own number in cell 0 (and column 1 with the row's check).
    static void MarkRows(TSkTerminalBuffer& b) {
        for (std::int32_t y = 0; y < b.Height(); ++y) {
            // One byte cannot number 275 rows, so the number is split over two cells: row 260
            // stores 4 in cell 0 and 'B' (1 + 'A') in cell 1.
            b.SetCharacter(0, y, static_cast<std::uint8_t>(y & 0xFF));
            b.SetCharacter(1, y, static_cast<std::uint8_t>((y >> 8) + 'A'));
        }
    }
    static int MarkOf(const TSkTerminalBuffer& b, std::int32_t y) {
        // Puts the number together again: 4 and 'B' give 4 | (1 << 8) = 260.
        return b.GetCharacter(0, y) | ((b.GetCharacter(1, y) - 'A') << 8);
    }
};

TEST_F(SkTerminalBufferTest, ANewBufferHasZeroCellsAndItsRingPositionAtItsHeight) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    EXPECT_EQ(b.Width(), 80);
    EXPECT_EQ(b.Height(), 26);
    EXPECT_EQ(b.WinPos(), 26);
    EXPECT_TRUE(b.Modified());
    EXPECT_EQ(b.GetCh(79, 25), (TSkTerminalChar{0, 0, 0}));
    // Row 25 is the oldest, at physical index 1: the next scroll blanks it and makes it row 0.
    const TSkTerminalLine oldest = b.GetLine(25);
    // The handle taken before the scroll shows that the row object itself is used again, not
    // replaced by a new one.
    b.InsertLineAndScroll();
    EXPECT_TRUE(b.GetLine(0).SameRow(oldest));
}

TEST_F(SkTerminalBufferTest, ANullOwnerIsRefused) {
    try {
        TSkTerminalBuffer b(nullptr, 80, 26);
        FAIL() << "no exception";
    } catch (const skfw::EInvalidPointer& e) {
        EXPECT_STREQ(e.what(), "Owner of TSkTerminalBuffer cannot be nil !");
    }
}

// The position starts at 26 and must stay from 26 to 77. It wraps after 52 steps, so 60 steps go 8
// past that point. From step 26 on all marked rows have left the buffer, the inner loop has
// nothing to compare, and only the two bounds are tested.
TEST_F(SkTerminalBufferTest, TheRingPositionWrapsWithoutMovingAnyRow) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    MarkRows(b);
    // 3 × 26 − 26 steps reach the wrap; go on a little past it. After n steps the row that was
    // y is row y + n, or gone.
    for (int n = 1; n <= 60; ++n) {
        b.InsertLineAndScroll();
        ASSERT_GE(b.WinPos(), b.Height());
        ASSERT_LT(b.WinPos(), 3 * b.Height());
        for (std::int32_t y = n; y < b.Height(); ++y)
            ASSERT_EQ(MarkOf(b, y), y - n) << "after " << n << " steps";
    }
}

// A scrolled-in row holds spaces in the owner's font colour and background, unlike the zero cells
// of a new buffer. Red and blue are set before the scroll so that the two can be told apart.
TEST_F(SkTerminalBufferTest, AScrolledInRowIsBlankInTheOwnersColours) {
    Owner().Font()->SetColor(skfw::clRed);
    Owner().SetColor(skfw::clBlue);
    TSkTerminalBuffer b(&Owner(), 80, 26);
    MarkRows(b);
    b.InsertLineAndScroll();
    for (std::int32_t x = 0; x < 80; ++x)
        ASSERT_EQ(b.GetCh(x, 0), (TSkTerminalChar{' ', skfw::clRed, skfw::clBlue}));
    EXPECT_EQ(MarkOf(b, 25), 24);  // the former oldest row (25) is gone
}

// The clear acts like 25 scrolls: old row 0 ends up at row 25 and old row 24 at row 49. A height
// of 100 leaves room for them.
TEST_F(SkTerminalBufferTest, ClearScreenMovesTheScreenRowsIntoTheScrollBack) {
    TSkTerminalBuffer b(&Owner(), 80, 100);
    MarkRows(b);
    b.ClearScreen();  // the owner has 25 rows
    for (std::int32_t y = 0; y < 25; ++y)
        ASSERT_EQ(b.GetCharacter(0, y), ' ');
    for (std::int32_t y = 25; y < 50; ++y)
        ASSERT_EQ(MarkOf(b, y), y - 25);
}

TEST_F(SkTerminalBufferTest, NarrowingCutsCellsAndWideningBringsBlanks) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    for (std::int32_t x = 0; x < 80; ++x)
        b.SetCharacter(x, 3, 'x');
    // SetCharacter has set the flag, so it is cleared to make sure that AdjustWidth is what sets
    // it again.
    b.SetModified(false);
    b.AdjustWidth(40);
    EXPECT_TRUE(b.Modified());
    EXPECT_EQ(b.GetLine(3).Length(), 40);
    // The cells cut off by the narrowing do not come back: columns 40 to 79 held x before and are
    // now blank.
    b.AdjustWidth(80);
    for (std::int32_t x = 0; x < 40; ++x)
        ASSERT_EQ(b.GetCharacter(x, 3), 'x');
    for (std::int32_t x = 40; x < 80; ++x)
        ASSERT_EQ(b.GetCh(x, 3), (TSkTerminalChar{' ', Owner().Font()->Color(), Owner().Color()}));
    b.SetModified(false);
    b.AdjustWidth(80);
    EXPECT_TRUE(b.Modified());  // also when nothing changes
}

// Shrinking keeps rows 0 to n − 1 by number; growing keeps at least the screen rows, with the
// ring in either shape (its screen rows wrapped around the end of the ring or not).
TEST_F(SkTerminalBufferTest, HeightChangesKeepTheRowNumbers) {
    // 500 steps take a ring of 275 rows more than once round. The marks are written after the
    // turning, since each step would move them by a row.
    for (int steps : {0, 10, 250, 260, 500}) {
        SCOPED_TRACE("ring turned by " + std::to_string(steps));
        TSkTerminalBuffer b(&Owner(), 80, 275);
        for (int i = 0; i < steps; ++i)
            b.InsertLineAndScroll();
        MarkRows(b);
        b.AdjustHeight(100);
        ASSERT_EQ(b.Height(), 100);
        // After shrinking, the position is 2 × 100 − 1, whatever it was before.
        ASSERT_EQ(b.WinPos(), 199);
        for (std::int32_t y = 0; y < 100; ++y)
            ASSERT_EQ(MarkOf(b, y), y);
        b.AdjustHeight(275);
        ASSERT_EQ(b.Height(), 275);
        ASSERT_GE(b.WinPos(), 275);
        ASSERT_LT(b.WinPos(), 3 * 275);
        // Only the screen rows are checked by number after growing; the count below covers the
        // rest.
        for (std::int32_t y = 0; y < Owner().Rows(); ++y)
            ASSERT_EQ(MarkOf(b, y), y);
        int blank = 0;
        for (std::int32_t y = 0; y < 275; ++y)
            blank += b.GetCharacter(0, y) == ' ' && b.GetCharacter(1, y) == ' ';
        // 275 − 100 = 175 rows are new, so none of the 100 kept rows was lost. Both cells are
        // tested because row 32 has the mark 32, a space, in cell 0; its cell 1 holds 'A'.
        EXPECT_EQ(blank, 175);
    }
}

// Unlike the shrink and regrow above, this grows a full, wrapped ring directly: all 26 rows keep
// their numbers, and the 14 new ones follow as rows 26 to 39.
TEST_F(SkTerminalBufferTest, GrowingAWrappedRingKeepsEveryRowNumber) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    for (int i = 0; i < 10; ++i)
        b.InsertLineAndScroll();  // the screen rows now wrap around the ring's end
    MarkRows(b);
    b.AdjustHeight(40);
    for (std::int32_t y = 0; y < 26; ++y)
        ASSERT_EQ(MarkOf(b, y), y);
    for (std::int32_t y = 26; y < 40; ++y)
        ASSERT_EQ(b.GetCharacter(0, y), ' ');
}

// The mirror starts at another size to show that Assign changes it. Rows from 25 on must hold zero
// cells although the source rows there are marked, so the scroll-back is not copied.
TEST_F(SkTerminalBufferTest, AssignTakesTheDimensionsAndCopiesTheScreenRowsOnly) {
    TSkTerminalBuffer source(&Owner(), 80, 275);
    MarkRows(source);
    TSkTerminalBuffer mirror(&Owner(), 40, 26);
    mirror.Assign(source);
    EXPECT_EQ(mirror.Width(), 80);
    EXPECT_EQ(mirror.Height(), 275);
    EXPECT_EQ(mirror.WinPos(), source.WinPos());
    for (std::int32_t y = 0; y < 25; ++y)
        ASSERT_EQ(MarkOf(mirror, y), y);
    for (std::int32_t y = 25; y < 275; ++y)
        ASSERT_EQ(mirror.GetCh(0, y), (TSkTerminalChar{})) << "row " << y;
    // A second Assign after a change copies the changed row.
    source.SetCharacter(5, 3, 'q');
    mirror.Assign(source);
    EXPECT_EQ(mirror.GetCharacter(5, 3), 'q');
    EXPECT_TRUE(mirror.RowInStep(3, source));
    // A write to the mirror alone puts its row out of step with the source.
    mirror.SetCharacter(5, 3, 'r');
    EXPECT_FALSE(mirror.RowInStep(3, source));
}

// The cell calls all report the name GetCh and the row calls GetLine, whichever was called. The
// line is checked before the column, so SetCh(-1, -1) names the line. A row of 79 cells is refused
// in a buffer 80 wide with the same message as a bad index.
TEST_F(SkTerminalBufferTest, RangeErrorsNameLineOrColumnAndLeaveTheCells) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    const char* line = "Line out of range in TSkTerminalBuffer.GetCh";
    const char* column = "Column out of range in TSkTerminalBuffer.GetCh";
    const char* getLine = "Line out of range in TSkTerminalBuffer.GetLine";
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"GetCharacter(0, H)", [&] { b.GetCharacter(0, 26); }, line},
        {"GetCharacter(-1, 0)", [&] { b.GetCharacter(-1, 0); }, column},
        {"GetCh(80, 0)", [&] { b.GetCh(80, 0); }, column},
        {"SetColor(W, 0)", [&] { b.SetColor(80, 0, 1); }, column},
        {"SetBackground(0, H)", [&] { b.SetBackground(0, 26, 1); }, line},
        {"SetCharacter(0, -1)", [&] { b.SetCharacter(0, -1, 'x'); }, line},
        {"SetCh(-1, -1)", [&] { b.SetCh(-1, -1, {}); }, line},
        {"GetLine(-1)", [&] { b.GetLine(-1); }, getLine},
        {"SetLine(H)", [&] { b.SetLine(26, TSkTerminalLine(80)); }, getLine},
        {"SetLine of a short row", [&] { b.SetLine(0, TSkTerminalLine(79)); }, getLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the flag seen below comes from this call alone.
        b.SetModified(false);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const skfw::ERangeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // rfind with position 0 tests whether the name starts with the text. Setters and GetLine
        // set the modified flag even when they throw; GetCharacter and GetCh leave it as it was.
        const bool setter = std::string(c.name).rfind("Set", 0) == 0;
        EXPECT_EQ(b.Modified(), setter || std::string(c.name).rfind("GetLine", 0) == 0);
    }
    // All cells still hold their first zero value, so no refused call wrote anything before it
    // threw.
    for (std::int32_t y = 0; y < 26; ++y) {
        for (std::int32_t x = 0; x < 80; ++x)
            ASSERT_EQ(b.GetCh(x, y), (TSkTerminalChar{}));
    }
}

TEST_F(SkTerminalBufferTest, RowsAreSharedHandles) {
    TSkTerminalBuffer b(&Owner(), 80, 26);
    TSkTerminalLine row = b.GetLine(5);
    // The handle refers to the buffer's own row, so a write through it shows in the buffer without
    // SetLine. After one scroll the same row is found at number 6.
    row[7].Ch = 'z';
    EXPECT_EQ(b.GetCharacter(7, 5), 'z');
    b.InsertLineAndScroll();
    EXPECT_TRUE(b.GetLine(6).SameRow(row));

    TSkTerminalLine given(80);
    given[0].Ch = 'g';
    b.SetLine(2, given);
    EXPECT_EQ(b.GetCharacter(0, 2), 'g');
    // One holder is the local handle, the other the buffer: SetLine shares the row and does not
    // copy it.
    EXPECT_EQ(given.UseCount(), 2);
    // The replaced row and the buffer's share are released: no row outlives its holders.
    {
        // Two buffers may hold the same row; the inner one gives up its share when the scope ends.
        TSkTerminalBuffer other(&Owner(), 80, 26);
        other.SetLine(0, given);
        EXPECT_EQ(given.UseCount(), 3);
    }
    EXPECT_EQ(given.UseCount(), 2);
    b.SetLine(2, TSkTerminalLine(80));
    EXPECT_EQ(given.UseCount(), 1);
}

}  // namespace
