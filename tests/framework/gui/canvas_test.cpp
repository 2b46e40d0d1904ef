// The canvas on a bitmap: fills, text outputs with their boxes and advances, text in a
// rectangle, and the bitmap's ring of strips.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/gui/Screen.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace skfw;

class CanvasTest : public sktest::WidgetTest {};

TEST_F(CanvasTest, FillRectFillsWithTheBrushAndAClearBrushFillsNothing) {
    TBitmap bitmap;
    bitmap.SetSize(20, 10);
    bitmap.Canvas()->Brush()->SetColor(clRed);
    bitmap.Canvas()->FillRect(Rect(2, 2, 5, 4));
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(2, 2, 5, 4), clRed));
    EXPECT_EQ(bitmap.Pixel(5, 2), clWhite);
    EXPECT_EQ(bitmap.Pixel(2, 4), clWhite);
    bitmap.Canvas()->Brush()->SetStyle(TBrushStyle::bsClear);
    bitmap.Canvas()->Brush()->SetColor(clBlue);
    bitmap.Canvas()->FillRect(Rect(0, 0, 20, 10));
    EXPECT_EQ(bitmap.Pixel(0, 0), clWhite);
}

TEST_F(CanvasTest, AnOpaqueTextOutputFillsItsCharacterBoxesAndKeepsToTheAdvances) {
    TBitmap bitmap;
    bitmap.SetSize(100, 30);
    TCanvas& c = *bitmap.Canvas();
    c.Font()->SetName("DejaVu Sans Mono");
    c.Font()->SetColor(clWhite);
    c.Brush()->SetColor(clNavy);
    const TTextMetric tm = GetTextMetrics(*c.Font());
    sktest::TextOutputs outputs;
    const int dx[3] = {12, 12, 12};
    c.ExtTextOut(10, 5, ETO_OPAQUE, nullptr, u"a b", 3, dx);
    ASSERT_EQ(outputs.Count(), 1u);
    EXPECT_EQ(outputs.All()[0].Text, u"a b");
    EXPECT_EQ(outputs.All()[0].X, 10);
    EXPECT_EQ(outputs.All()[0].Canvas, &c);
    // The boxes: 3 × 12 pixels wide, the font's height high, in the brush colour.
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(22, 5, 34, 5 + tm.tmHeight), clNavy));
    EXPECT_TRUE(sktest::AnyPixelNear(bitmap, Rect(10, 5, 22, 5 + tm.tmHeight), clWhite, 60));
    EXPECT_EQ(bitmap.Pixel(9, 5), clWhite);  // outside: untouched (white)
    EXPECT_EQ(bitmap.Pixel(46, 5), clWhite);
    EXPECT_EQ(bitmap.Pixel(10, 5 + tm.tmHeight), clWhite);
    // Varying advances draw the same way through Qt's painter.
    const int uneven[2] = {12, 20};
    c.Brush()->SetColor(clMaroon);
    c.ExtTextOut(10, 5, ETO_OPAQUE, nullptr, u"xy", 2, uneven);
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(38, 5, 42, 5 + tm.tmHeight), clMaroon));
    EXPECT_EQ(bitmap.Pixel(42, 5), clNavy);
}

TEST_F(CanvasTest, DrawTextCentresASingleLineWithoutPrefixes) {
    TBitmap bitmap;
    bitmap.SetSize(200, 40);
    TCanvas& c = *bitmap.Canvas();
    c.Brush()->SetColor(clBlack);
    c.FillRect(Rect(0, 0, 200, 40));
    c.Brush()->SetStyle(TBrushStyle::bsClear);
    c.Font()->SetColor(clWhite);
    TRect measured = Rect(0, 0, 200, 40);
    c.DrawText("&CTS", measured, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    EXPECT_EQ(measured.Width(), c.TextWidth("&CTS"));
    TRect r = Rect(0, 0, 200, 40);
    c.DrawText("&CTS", r, DT_SINGLELINE | DT_NOPREFIX | DT_CENTER | DT_VCENTER);
    // Text only in the middle: nothing in the left and right quarters, nor at the top.
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(0, 0, 50, 40), clBlack));
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(150, 0, 200, 40), clBlack));
    EXPECT_TRUE(sktest::AllPixels(bitmap, Rect(0, 0, 200, 8), clBlack));
    EXPECT_TRUE(sktest::AnyPixelNear(bitmap, Rect(50, 8, 150, 32), clWhite, 60));
}

TEST_F(CanvasTest, ScrollingAStripedBitmapMovesThePictureAsAPixelShiftDoes) {
    TBitmap striped;
    TBitmap plain;
    striped.SetStripHeight(10);
    for (TBitmap* b : {&striped, &plain}) {
        b->SetSize(30, 50);
        for (int y = 0; y < 50; ++y) {
            b->Canvas()->Brush()->SetColor(RGB(y * 5, 255 - y * 5, y));
            b->Canvas()->FillRect(Rect(0, y, 30, y + 1));
        }
    }
    EXPECT_EQ(striped.StripHeight(), 10);
    EXPECT_EQ(striped.Strips().size(), 5u);
    EXPECT_EQ(plain.StripHeight(), 0);
    for (int dy : {10, -20, 30, -10}) {
        SCOPED_TRACE(dy);
        striped.Scroll(dy);
        plain.Scroll(dy);
        // The rows still in the picture after the move match; the uncovered ones are redrawn.
        const int from = dy > 0 ? dy : 0;
        const int to = dy > 0 ? 50 : 50 + dy;
        for (int y = from; y < to; ++y)
            ASSERT_EQ(striped.Pixel(7, y), plain.Pixel(7, y)) << "row " << y;
        for (int y = 0; y < 50; ++y) {
            if (y >= from && y < to)
                continue;
            for (TBitmap* b : {&striped, &plain}) {
                b->Canvas()->Brush()->SetColor(RGB(y, y, y));
                b->Canvas()->FillRect(Rect(0, y, 30, y + 1));
            }
        }
    }
    EXPECT_EQ(striped.ToImage(), plain.ToImage());
    // Copies keep the picture, whatever the layout.
    TBitmap copy;
    copy.Assign(&striped);
    EXPECT_EQ(copy.ToImage(), plain.ToImage());
}

// A bitmap with a cell grid keeps whole cells for later; whatever is drawn, read or scrolled in
// between, its picture is that of a bitmap that draws everything at once.
TEST_F(CanvasTest, CellsKeptForLaterGiveThePictureOfImmediateDrawing) {
    TFont font;
    font.SetName("DejaVu Sans Mono");
    const TTextMetric tm = GetTextMetrics(font);
    const int w = tm.tmMaxCharWidth;
    const int h = tm.tmHeight;
    TBitmap grid;
    TBitmap plain;
    grid.SetStripHeight(h);
    grid.SetCellGrid(w);
    std::vector<int> dx(20, w);
    for (TBitmap* b : {&grid, &plain}) {
        b->SetSize(10 * w, 6 * h);
        b->Canvas()->Font()->Assign(&font);
    }
    ASSERT_EQ(grid.CellGridWidth(), w);
    const auto both = [&](const std::function<void(TCanvas&)>& draw) {
        draw(*grid.Canvas());
        draw(*plain.Canvas());
    };
    const auto text = [&](int x, int y, TColor fg, TColor bg, const std::u16string& t) {
        both([&](TCanvas& c) {
            c.Font()->SetColor(fg);
            c.Brush()->SetColor(bg);
            c.ExtTextOut(x, y, ETO_OPAQUE, nullptr, t.data(), static_cast<int>(t.size()),
                         dx.data());
        });
    };
    both([&](TCanvas& c) {
        c.Brush()->SetColor(clNavy);
        c.FillRect(Rect(0, 0, 10 * w, 6 * h));  // whole cells
    });
    text(0, 0, clWhite, clNavy, u"Hello, cells");  // runs past the right edge: drawn at once
    text(2 * w, h, clYellow, clRed, u"abc");
    text(3 * w, h, clLime, clBlack, u"X");           // over a kept cell
    EXPECT_EQ(grid.Pixel(0, 0), plain.Pixel(0, 0));  // a read writes what is kept
    text(w / 2, 2 * h, clWhite, clBlue, u"off grid");
    both([&](TCanvas& c) {
        c.Brush()->SetColor(clGreen);
        c.FillRect(Rect(w + 1, 3 * h + 2, 4 * w, 4 * h));  // not whole cells
    });
    // Kept again at both ends of the row drawn at once, around what it holds now.
    text(0, 3 * h, clWhite, clBlack, u"Q");
    text(9 * w, 3 * h, clWhite, clBlack, u"R");
    text(0, 4 * h, clWhite, clMaroon, u"   ");
    // The rows a scroll uncovers are drawn over (their pixels are unspecified until then).
    grid.Scroll(-h);
    plain.Scroll(-h);
    text(0, 5 * h, clAqua, clPurple, u"bottom row");
    grid.Scroll(2 * h);
    plain.Scroll(2 * h);
    both([&](TCanvas& c) {
        c.Brush()->SetColor(clOlive);
        c.FillRect(Rect(0, 0, 10 * w, 2 * h));
    });
    text(w, 0, clWhite, clTeal, u"top");
    EXPECT_EQ(grid.ToImage(), plain.ToImage());
    TBitmap copy;
    text(0, 3 * h, clRed, clWhite, u"copied");
    copy.Assign(&grid);
    EXPECT_EQ(copy.ToImage(), plain.ToImage());
}

TEST_F(CanvasTest, TheTextMetricsPitchBitIsSetForVariablePitch) {
    TFont mono;
    mono.SetName("DejaVu Sans Mono");
    TFont sans;
    sans.SetName("DejaVu Sans");
    EXPECT_EQ(GetTextMetrics(mono).tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    EXPECT_NE(GetTextMetrics(sans).tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    const TTextMetric tm = GetTextMetrics(mono);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    // The screen's list is sorted and holds the families.
    TStrings* fonts = Screen().Fonts();
    ASSERT_GT(fonts->Count(), 1);
    for (int i = 1; i < fonts->Count(); ++i)
        EXPECT_LE(QString::fromStdString(fonts->Strings(i - 1))
                      .compare(QString::fromStdString(fonts->Strings(i)), Qt::CaseInsensitive),
                  0);
    EXPECT_GE(fonts->IndexOf("DejaVu Sans Mono"), 0);
}

TEST_F(CanvasTest, AFontRaisesOnChangeAndAssignCopiesEverything) {
    TFont font;
    int changes = 0;
    font.SetOnChange([&](TObject* sender) {
        EXPECT_EQ(sender, &font);
        ++changes;
    });
    font.SetColor(clRed);
    font.SetColor(clRed);
    font.SetName("DejaVu Serif");
    EXPECT_EQ(changes, 2);
    TFont other;
    other.SetName("DejaVu Sans Mono");
    other.SetSize(14);
    other.SetStyle(fsBold | fsItalic);
    other.SetPitch(TFontPitch::fpFixed);
    other.SetColor(clLime);
    other.SetCharset(ANSI_CHARSET);
    font.Assign(&other);
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(font.SameFace(other));
    EXPECT_EQ(font.Color(), clLime);
    EXPECT_EQ(font.FaceKey(), other.FaceKey());
    EXPECT_EQ(font.Height(), -(14 * Screen().PixelsPerInch() + 36) / 72);
}

}  // namespace
