// The font (fixed pitch, recolouring), the caret (shapes, position, visibility), the focus and
// the blink time, and the keys that reach the terminal inside a form.
#include <gtest/gtest.h>

#include <QTest>

#include <thread>

#include "framework/gui/Caret.h"
#include "framework/gui/Screen.h"
#include "support/widgets/TerminalTest.h"

namespace {

using namespace skcomm;
using skfw::Bounds;
using skfw::clBlack;
using skfw::clRed;
using skfw::clWhite;
using skfw::clYellow;

class SkTerminalFontTest : public sktest::TerminalTest {
  protected:
    // Shows the window and gives the terminal the focus; the caret does not blink meanwhile.
    void Focus() {
        // A blink time of a minute keeps the caret in its shown state while a test compares
        // pixels.
        T().SetBlinkTime(60000);
        ActivateWindow();
        T().SetFocus();
        ProcessEvents();
        ASSERT_TRUE(T().Focused());
    }
};

// The first font of the screen's list that the text metrics call fixed-pitch.
std::string FirstFixedFont() {
    // Asks for fixed pitch by name in the order of the screen's list, so the test can predict
    // which font the terminal will choose. An empty result means that none is installed.
    skfw::TStrings* fonts = skfw::Screen().Fonts();
    for (int i = 0; i < fonts->Count(); ++i) {
        skfw::TFont font;
        font.SetName(fonts->Strings(i));
        font.SetPitch(skfw::TFontPitch::fpFixed);
        // The flag reads backwards: TMPF_FIXED_PITCH set means variable pitch, and clear means
        // fixed.
        if (!(skfw::GetTextMetrics(font).tmPitchAndFamily & skfw::TMPF_FIXED_PITCH))
            return fonts->Strings(i);
    }
    return "";
}

TEST_F(SkTerminalFontTest, TheFontIsFixedPitchAndGivesTheCellSize) {
    const skfw::TTextMetric tm = skfw::GetTextMetrics(*T().Font());
    EXPECT_EQ(tm.tmPitchAndFamily & skfw::TMPF_FIXED_PITCH, 0);
    // The cell is as wide as the widest character and as high as a line with its external leading,
    // so neighbouring cells do not overlap.
    EXPECT_EQ(T().CharWidth(), tm.tmMaxCharWidth);
    EXPECT_EQ(T().LineHeight(), tm.tmHeight + tm.tmExternalLeading);
    EXPECT_EQ(T().Font()->Charset(), skfw::ANSI_CHARSET);
}

TEST_F(SkTerminalFontTest, AProportionalFontIsReplacedByTheFirstFixedOneAndRecoloursAll) {
    const std::string fixed = FirstFixedFont();
    ASSERT_FALSE(fixed.empty()) << "no fixed-pitch font installed";
    T().AddControlText(u"red", clRed, clBlack);
    // Row 100 lies above the 25 visible rows, in the scroll-back. Together with the red text it
    // gives cells whose colours differ from the font's old and new ones, or that are out of view.
    T().SetBufferColor(0, 100, clWhite);
    skfw::TFont proportional;
    proportional.SetName("DejaVu Sans");
    proportional.SetSize(12);
    proportional.SetColor(clYellow);
    ASSERT_NE(skfw::GetTextMetrics(proportional).tmPitchAndFamily & skfw::TMPF_FIXED_PITCH, 0)
        << "the test needs a proportional font";
    T().SetFont(proportional);
    // Just the typeface is replaced: the size of 12 and the yellow of the assigned font are kept.
    // The control's width follows from the new cell, 80 columns of it.
    EXPECT_EQ(T().Font()->Name(), fixed);
    EXPECT_EQ(T().Font()->Size(), 12);
    EXPECT_EQ(T().Font()->Charset(), skfw::ANSI_CHARSET);
    const skfw::TTextMetric tm = skfw::GetTextMetrics(*T().Font());
    EXPECT_EQ(T().CharWidth(), tm.tmMaxCharWidth);
    EXPECT_EQ(T().Width(), 80 * tm.tmMaxCharWidth);
    // Assigning the font gives every cell, screen and scroll-back, the new colour.
    EXPECT_EQ(T().GetCharacterColor(0, 0), clYellow);
    EXPECT_EQ(T().GetCharacterColor(0, 100), clYellow);
    EXPECT_EQ(T().GetCharacterColor(79, 274), clYellow);
}

TEST_F(SkTerminalFontTest, ChangingTheFontColourRecoloursOnlyTheScreensCellsOfTheOldColour) {
    T().AddControlText(u"white ", clWhite, clBlack);
    T().AddControlText(u"red", clRed, clBlack);
    T().SetBufferColor(0, 100, clWhite);  // scroll-back
    sktest::TextOutputs outputs;
    // Changes the colour of the font in place instead of assigning a font. This path compares old
    // colours and stays on the screen, so the red cells and the white cell in row 100 keep theirs.
    T().Font()->SetColor(clYellow);
    EXPECT_GE(outputs.Count(), 25u);  // a full paint at once
    EXPECT_EQ(T().GetCharacterColor(0, 0), clYellow);
    EXPECT_EQ(T().GetCharacterColor(79, 24), clYellow);
    // "white " is six characters long, so column 6 holds the first letter of "red".
    EXPECT_EQ(T().GetCharacterColor(6, 0), clRed);
    EXPECT_EQ(T().GetCharacterColor(0, 100), clWhite);
    // Back to white: the yellow screen cells follow again, the red ones stay.
    T().Font()->SetColor(clWhite);
    EXPECT_EQ(T().GetCharacterColor(0, 0), clWhite);
    EXPECT_EQ(T().GetCharacterColor(6, 0), clRed);
}

TEST_F(SkTerminalFontTest, TheCaretHasItsShapeAtTheCaretsCell) {
    T().SetBlinkTime(60000);
    ActivateWindow();
    // The heights are in pixels: a full cell for the block, two for the underline, and 0 for the
    // case in which no caret is created even with the focus.
    struct Case {
        TSkTerminalCursorType type;
        int height;  // of the inverted bar at the bottom of the cell; 0: no caret
    } cases[] = {{crsBlock, Lh()}, {crsUnderline, 2}, {crsNone, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        T().SetCursorType(c.type);
        T().SetFocus();
        ProcessEvents();
        T().GotoXY(4, 2);
        T().AddControlText(u"", clWhite, clBlack);  // the caret shows with the next output
        ProcessEvents();
        const skfw::TBitmap& shot = *T().Snapshot();
        sktest::SavePicture(shot, "skcomm-terminal-caret-" + std::to_string(c.type));
        // Pixel rows count from the top, screen rows from the bottom. With 25 rows, row 0 ends at
        // 25 cell heights and row 2 at 23, so the cell reaches from 22 to 23.
        const int top = (T().Rows() - 2) * Lh();  // the bottom of row 2's cell
        const skfw::TRect cell = Bounds(4 * Cw(), top - Lh(), Cw(), Lh());
        if (c.height == 0) {
            EXPECT_TRUE(sktest::AllPixels(shot, cell, clBlack));
            EXPECT_EQ(skfw::GetCaretInfo().Owner, nullptr);
            continue;
        }
        const skfw::TCaretInfo caret = skfw::GetCaretInfo();
        EXPECT_EQ(caret.Owner, &T());
        EXPECT_TRUE(caret.Shown);
        EXPECT_EQ(caret.Rect, Bounds(4 * Cw(), top - c.height, Cw(), c.height));
        // Black cells turn white under the caret; the rest of the cell stays black.
        EXPECT_TRUE(
            sktest::AllPixels(shot, Bounds(4 * Cw(), top - c.height, Cw(), c.height), clWhite));
        if (c.height < Lh()) {
            EXPECT_TRUE(sktest::AllPixels(shot, Bounds(4 * Cw(), top - Lh(), Cw(), Lh() - c.height),
                                          clBlack));
        }
        // The next cell, column 5, has to stay black: the caret is one cell wide.
        EXPECT_TRUE(sktest::AllPixels(shot, Bounds(5 * Cw(), top - Lh(), Cw(), Lh()), clBlack));
    }
}

TEST_F(SkTerminalFontTest, ScrolledBackTheCaretMovesDownWithItsRow) {
    Focus();
    T().AddControlText(u"x", clWhite, clBlack);
    const skfw::TRect before = skfw::GetCaretInfo().Rect;
    EXPECT_EQ(before.Bottom, T().Rows() * Lh());
    // Moves the view three rows back into the scroll-back. Row 0 and its caret then lie three cell
    // heights below the visible part, so neither the "x" nor the caret leaves a white pixel in
    // view.
    T().Scroll(-3);
    T().AddControlText(u"", clWhite, clBlack);
    const skfw::TRect after = skfw::GetCaretInfo().Rect;
    EXPECT_EQ(after.Top, before.Top + 3 * Lh());  // below the view
    EXPECT_EQ(after.Left, before.Left);
    ProcessEvents();
    const skfw::TBitmap& shot = *T().Snapshot();
    EXPECT_FALSE(sktest::AnyPixel(shot, Bounds(0, 0, T().TextWidth(), T().TextHeight()), clWhite));
    // A caret on row 3 is in the view's bottom row then.
    T().GotoXY(1, 3);
    T().AddControlText(u"", clWhite, clBlack);
    ProcessEvents();
    EXPECT_TRUE(sktest::AllPixels(*T().Snapshot(),
                                  Bounds(Cw(), (T().Rows() - 1) * Lh(), Cw(), Lh()), clWhite));
}

TEST_F(SkTerminalFontTest, TheFocusSetsTheBlinkTimeAndLosingItRestoresIt) {
    ActivateWindow();
    FocusElsewhere();
    // 777 stands for the process's own blink time. It differs from both times given to the
    // terminal, so each check can tell which of the two is in force.
    ASSERT_TRUE(skfw::SetCaretBlinkTime(777));
    T().SetBlinkTime(250);
    EXPECT_EQ(skfw::GetCaretBlinkTime(), 777u);  // not focused: the process's stays
    T().SetFocus();
    ProcessEvents();
    ASSERT_TRUE(T().Focused());
    EXPECT_EQ(skfw::GetCaretBlinkTime(), 250u);
    EXPECT_EQ(skfw::GetCaretInfo().Owner, &T());
    // While the terminal has the focus a new time applies at once. The value to restore stays the
    // one from before the focus, 777, not the 250 in between.
    T().SetBlinkTime(300);
    EXPECT_EQ(skfw::GetCaretBlinkTime(), 300u);
    FocusElsewhere();
    EXPECT_FALSE(T().Focused());
    EXPECT_EQ(skfw::GetCaretBlinkTime(), 777u);
    EXPECT_EQ(skfw::GetCaretInfo().Owner, nullptr);
    // Destroyed while focused: the process's blink time comes back as well.
    T().SetFocus();
    ProcessEvents();
    ASSERT_EQ(skfw::GetCaretBlinkTime(), 300u);
    // Destruction has to do what losing the focus does, since the blink time belongs to the whole
    // process and would otherwise stay at 300.
    DestroyTerminal();
    EXPECT_EQ(skfw::GetCaretBlinkTime(), 777u);
    EXPECT_EQ(skfw::GetCaretInfo().Owner, nullptr);
}

TEST_F(SkTerminalFontTest, AClickTakesTheFocus) {
    ActivateWindow();
    FocusElsewhere();
    ASSERT_FALSE(T().Focused());
    int downs = 0;
    T().SetOnMouseDown(
        [&](skfw::TObject*, skfw::TMouseButton, skfw::TShiftState, int, int) { ++downs; });
    QTest::mouseClick(T().Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ProcessEvents();
    EXPECT_TRUE(T().Focused());
    // The click that takes the focus is not used up by it: the mouse handler gets it as well,
    // once.
    EXPECT_EQ(downs, 1);
}

TEST_F(SkTerminalFontTest, WantAllKeysTakesTabArrowsAndEnterInsteadOfMovingTheFocus) {
    ActivateWindow();
    OtherWidget();
    T().SetFocus();
    ProcessEvents();
    std::vector<std::uint16_t> downs;
    std::u16string pressed;
    T().SetOnKeyDown(
        [&](skfw::TObject*, std::uint16_t& key, skfw::TShiftState) { downs.push_back(key); });
    T().SetOnKeyPress([&](skfw::TObject*, char16_t& key) { pressed += key; });
    QTest::keyClick(T().Widget(), Qt::Key_Tab);
    EXPECT_FALSE(T().Focused());  // Tab moved the focus on
    EXPECT_TRUE(downs.empty());
    T().SetFocus();
    T().SetWantAllKeys(true);
    QTest::keyClick(T().Widget(), Qt::Key_Tab);
    QTest::keyClick(T().Widget(), Qt::Key_Left);
    QTest::keyClick(T().Widget(), Qt::Key_Return);
    QTest::keyClick(T().Widget(), Qt::Key_A);
    EXPECT_TRUE(T().Focused());
    // The first Tab is missing because it moved the focus before the terminal saw a key. After
    // WantAllKeys all four keys arrive, in order.
    EXPECT_EQ(downs, (std::vector<std::uint16_t>{skfw::vk::VK_TAB, skfw::vk::VK_LEFT,
                                                 skfw::vk::VK_RETURN, 'A'}));
    // The left arrow has no character, so four key downs give three presses. Enter arrives as a
    // bare CR here; the LF is not part of the key event.
    EXPECT_EQ(pressed, u"\t\ra");
}

#ifndef NDEBUG
TEST_F(SkTerminalFontTest, UseFromAnotherThreadEndsTheProgramInDebugBuilds) {
    // The statement runs in a child process, so its abort does not end the test program. The call
    // has to come from a second thread there, and the message is matched against the child's error
    // output. The check exists in debug builds, hence the condition around the test.
    EXPECT_DEATH(
        {
            std::thread worker([&] { T().AddControlText(u"x", clWhite, clBlack); });
            worker.join();
        },
        "called on a thread other than the one that owns the window");
}
#endif

}  // namespace
