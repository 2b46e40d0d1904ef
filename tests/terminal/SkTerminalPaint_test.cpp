// Drawing: text outputs counted through the canvas hook, the image and the window's picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>

#include <string>

#include "support/widgets/TerminalTest.h"

namespace {

using namespace skcomm;
using skfw::Bounds;
using skfw::clBlack;
using skfw::clBlue;
using skfw::clRed;
using skfw::clWhite;

class SkTerminalPaintTest : public sktest::TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        ShowWindow();      // the first full paint
        FocusElsewhere();  // no caret over the pictures
    }
    // Top edge of view row v (0: the bottom row).
    int ViewTop(int v) { return (T().Rows() - 1 - v) * Lh(); }
    // Whether the window shows exactly the image in the text area.
    bool WindowShowsImage() {
        const skfw::TBitmap& shot = *T().Snapshot();
        const skfw::TBitmap& image = T().Image();
        for (int y = 0; y < image.Height(); ++y) {
            for (int x = 0; x < image.Width(); ++x) {
                if (shot.Pixel(x, y) != image.Pixel(x, y))
                    return false;
            }
        }
        return true;
    }
};

TEST_F(SkTerminalPaintTest, AFullPaintDrawsARowInOneOutputPerRunOfEqualColours) {
    for (int x = 0; x < 80; ++x)
        T().SetBufferColor(x, 0, (x / 10) % 2 == 0 ? clWhite : clRed);
    sktest::TextOutputs outputs;
    T().Repaint();
    const auto row = outputs.AtY(ViewTop(0));
    ASSERT_EQ(row.size(), 8u);
    for (std::size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].X, static_cast<int>(i) * 10 * Cw());
        EXPECT_EQ(row[i].Text.size(), 10u);
    }
    // Every other row is of one colour: one output each; nothing is drawn outside the view.
    EXPECT_EQ(outputs.Count(), 8u + 24u);
    for (const auto& out : outputs.All()) {
        EXPECT_GE(out.Y, 0);
        EXPECT_LT(out.Y, T().TextHeight());
        EXPECT_LE(out.X + static_cast<int>(out.Text.size()) * Cw(), T().TextWidth());
    }
}

TEST_F(SkTerminalPaintTest, AnUpdateDrawsOnlyWhatChanged) {
    sktest::TextOutputs outputs;
    T().SetBufferChar(10, 3, 'x');
    EXPECT_EQ(outputs.Count(), 0u);  // stored only
    T().UpdateDisplay();
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(outputs.All()[0].Text, u"x");
    EXPECT_EQ(outputs.All()[0].X, 10 * Cw());
    EXPECT_EQ(outputs.All()[0].Y, ViewTop(3));
    outputs.Clear();
    T().UpdateDisplay();
    EXPECT_EQ(outputs.Count(), 0u);
    // Two changed stretches of a row: two outputs; the bottom row's top edge is 24 rows down.
    T().SetBufferChar(2, 0, 'a');
    T().SetBufferChar(3, 0, 'b');
    T().SetBufferChar(9, 0, 'c');
    T().UpdateDisplay();
    ASSERT_EQ(outputs.Count(), 2u);
    EXPECT_EQ(outputs.All()[0].Text, u"ab");
    EXPECT_EQ(outputs.All()[1].Text, u"c");
    EXPECT_EQ(outputs.All()[0].Y, 24 * Lh());
    ProcessEvents();
    EXPECT_TRUE(WindowShowsImage());
}

TEST_F(SkTerminalPaintTest, AnUpdateDrawsEveryCellWrittenSinceTheLastDrawingWhicheverWay) {
    sktest::TextOutputs outputs;
    // Writes far apart in one row, by the text output and by the cell setters.
    T().GotoXY(70, 0);
    T().AddControlText(u"end", clWhite, clBlack);
    outputs.Clear();
    T().SetBufferChar(1, 0, 'a');
    T().SetBufferChar(75, 0, 'z');
    T().GotoXY(40, 0);
    T().AddControlText(u"mid", clRed, clBlack);
    ASSERT_EQ(outputs.Count(), 3u);
    EXPECT_EQ(outputs.All()[0].Text, u"a");
    EXPECT_EQ(outputs.All()[1].Text, u"mid");
    EXPECT_EQ(outputs.All()[2].Text, u"z");
    // A cell drawn at once writes the mirror too; a later change elsewhere in the row is drawn.
    outputs.Clear();
    T().SetCharacter(5, 0, 'q');
    T().SetBufferChar(60, 0, 'r');
    T().UpdateDisplay();
    ASSERT_EQ(outputs.Count(), 2u);
    EXPECT_EQ(outputs.All()[1].Text, u"r");
    // Every cell written through whole rows (recolouring): each row drawn in full.
    outputs.Clear();
    T().SetColorForAll(clBlue);
    T().UpdateDisplay();
    EXPECT_EQ(outputs.Count(), 25u);
    for (const auto& out : outputs.All())
        EXPECT_EQ(out.Text.size(), 80u);
    ProcessEvents();
    EXPECT_TRUE(WindowShowsImage());
}

TEST_F(SkTerminalPaintTest, CharacterDrawsAtOnceAndBufferCharAtTheNextUpdate) {
    sktest::TextOutputs outputs;
    T().SetCharacter(0, 0, 'y');
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(outputs.All()[0].Text, u"y");
    outputs.Clear();
    T().UpdateDisplay();  // the mirror has the cell already
    EXPECT_EQ(outputs.Count(), 0u);
    T().SetCharacterColor(0, 0, clRed);
    T().SetCharacterBackground(0, 0, clBlue);
    EXPECT_EQ(outputs.Count(), 2u);
    ProcessEvents();
    const skfw::TBitmap& shot = *T().Snapshot();
    const skfw::TRect cell = Bounds(0, ViewTop(0), Cw(), Lh());
    EXPECT_TRUE(sktest::AnyPixel(shot, cell, clBlue));
    EXPECT_TRUE(sktest::AnyPixelNear(shot, cell, clRed, 100));
    // Scrolled back, row 0 is below the view: nothing is drawn.
    T().Scroll(-3);
    outputs.Clear();
    T().SetCharacter(0, 0, 'z');
    EXPECT_EQ(outputs.Count(), 0u);
    EXPECT_EQ(T().GetCharacter(0, 0), 'z');
}

TEST_F(SkTerminalPaintTest, AOneRowScrollShiftsTheImageAndDrawsOneRow) {
    T().AddControlText(u"top\r\nbottom", clWhite, clRed);
    ProcessEvents();
    sktest::TextOutputs outputs;
    EXPECT_EQ(T().Scroll(-1), -1);
    ProcessEvents();
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(outputs.All()[0].Y, 0);  // the uncovered top row
    EXPECT_EQ(outputs.All()[0].Text.size(), 80u);
    // The shifted image is the picture a full paint gives, and the window shows it.
    const QImage shifted = T().Image().ToImage();
    EXPECT_TRUE(WindowShowsImage());
    T().Repaint();
    EXPECT_EQ(shifted, T().Image().ToImage());
    // Back by one row: the bottom row is drawn again.
    outputs.Clear();
    EXPECT_EQ(T().Scroll(1), 1);
    ProcessEvents();
    ASSERT_EQ(outputs.Count(), 2u);  // "bottom" on red, then the rest of the row
    EXPECT_EQ(outputs.All()[0].Y, ViewTop(0));
    EXPECT_EQ(outputs.All()[0].Text, u"bottom");
}

TEST_F(SkTerminalPaintTest, ALongMoveRepaintsTheWholeView) {
    sktest::TextOutputs outputs;
    EXPECT_EQ(T().Scroll(-(T().Rows() - 2)), -23);
    EXPECT_EQ(outputs.Count(), 0u);  // a repaint request only
    ProcessEvents();
    EXPECT_EQ(outputs.Count(), 25u);
    outputs.Clear();
    EXPECT_EQ(T().Scroll(-1000), -227);
    ProcessEvents();
    EXPECT_EQ(outputs.Count(), 25u);
    EXPECT_TRUE(WindowShowsImage());
}

TEST_F(SkTerminalPaintTest, ALineStepAtTheBottomScrollsTheImageByOneRow) {
    T().AddControlText(u"first", clWhite, clBlack);
    sktest::TextOutputs outputs;
    T().AddControlText(u"\r\nsecond", clWhite, clBlack);
    // The new bottom row (blank, one output), then "second" on it.
    ASSERT_EQ(outputs.Count(), 2u);
    EXPECT_EQ(outputs.All()[0].Text.size(), 80u);
    EXPECT_EQ(outputs.All()[1].Text, u"second");
    EXPECT_EQ(T().GetCharacter(0, 1), 'f');
    ProcessEvents();
    EXPECT_TRUE(WindowShowsImage());
    const QImage incremental = T().Image().ToImage();
    T().Repaint();
    EXPECT_EQ(incremental, T().Image().ToImage());
}

TEST_F(SkTerminalPaintTest, CellsShowTheirColoursInTheWindow) {
    T().GotoXY(2, 0);
    T().AddControlText(u"X", clRed, clBlue);
    ProcessEvents();
    const skfw::TBitmap& shot = *T().Snapshot();
    sktest::SavePicture(shot, "skcomm-terminal-cells");
    const skfw::TRect cell = Bounds(2 * Cw(), ViewTop(0), Cw(), Lh());
    EXPECT_TRUE(sktest::AnyPixel(shot, cell, clBlue));
    EXPECT_TRUE(sktest::AnyPixelNear(shot, cell, clRed, 100));
    EXPECT_TRUE(sktest::AllPixels(shot, Bounds(3 * Cw(), ViewTop(0), Cw(), Lh()), clBlack));
    EXPECT_TRUE(sktest::AllPixels(shot, Bounds(0, 0, T().TextWidth(), Lh()), clBlack));
}

TEST_F(SkTerminalPaintTest, TheSizeFollowsTheCharacterGridOnly) {
    const int textWidth = 80 * Cw();
    EXPECT_EQ(T().Width(), textWidth);
    T().SetWidth(500);
    T().SetHeight(100);
    T().SetBounds(0, 0, 300, 300);
    EXPECT_EQ(T().Width(), textWidth);
    EXPECT_EQ(T().Height(), 25 * Lh());
    T().SetScrollBack(true);
    EXPECT_EQ(T().Width(), textWidth + T().ScrollBar()->Width() + 2);
    EXPECT_TRUE(T().ScrollBar()->Visible());
    EXPECT_EQ(T().ScrollBar()->Left(), T().Width() - T().ScrollBar()->Width());
    EXPECT_EQ(T().ScrollBar()->Height(), T().Height());
    T().SetWidth(textWidth);
    EXPECT_EQ(T().Width(), textWidth + T().ScrollBar()->Width() + 2);
    // A Qt layout or a direct resize of the widget cannot change it either.
    T().Widget()->resize(200, 200);
    EXPECT_EQ(T().Widget()->width(), T().Width());
    T().SetRows(10);
    T().SetColumns(40);
    EXPECT_EQ(T().Height(), 10 * Lh());
    EXPECT_EQ(T().Width(), 40 * Cw() + T().ScrollBar()->Width() + 2);
    T().SetScrollBack(false);
    EXPECT_EQ(T().Width(), 40 * Cw());
}

TEST_F(SkTerminalPaintTest, TheScrollBarMovesTheViewAndMayBeCorrected) {
    T().SetScrollBack(true);
    ProcessEvents();
    auto* bar = static_cast<QScrollBar*>(T().ScrollBar()->Widget());
    ASSERT_EQ(bar->value(), 250);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(T().ScrollPos(), 1);
    EXPECT_EQ(T().ScrollBar()->Position(), 249);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(T().ScrollPos(), 26);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(T().ScrollPos(), 0);
    ProcessEvents();
    EXPECT_TRUE(WindowShowsImage());
}

TEST_F(SkTerminalPaintTest, AtDesignTimeTheTerminalIsAPlainRectangleOfItsColour) {
    T().SetDesigning(true);
    T().SetColor(skfw::clNavy);
    T().AddControlText(u"hidden", clWhite, skfw::clNavy);
    T().Repaint();
    const skfw::TBitmap& shot = *T().Snapshot();
    EXPECT_TRUE(sktest::AllPixels(shot, Bounds(0, 0, shot.Width(), shot.Height()), skfw::clNavy));
}

}  // namespace
