// Controls: bounds and the can-resize veto, alignment, painting through the canvas, the focus
// moved by the keys of a form, the scroll bar and the caret.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/gui/Caret.h"
#include "framework/gui/ExtCtrls.h"
#include "framework/gui/StdCtrls.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace skfw;

// Puts panels, a scroll bar and a self-painting control into the fixture's window as real Qt
// widgets, and checks that the framework's properties and the widgets behind them agree. A test
// gives a control its parent and bounds, and shows or activates the window where painting or focus
// depends on it. Input comes in as Qt key clicks and slider actions, and handlers record what
// reached the control. The caret is reached through free functions, so its blink time is set again
// at the end of the test that changes it.
class ControlsTest : public sktest::WidgetTest {};

// A control that paints a red square and counts its paints.
class Square : public TCustomControl {
  public:
    using TCustomControl::TCustomControl;
    int paints = 0;

  protected:
    void Paint() override {
        ++paints;
        // Set on each paint, so the square does not depend on a brush left over from an earlier
        // one.
        Canvas()->Brush()->SetColor(clRed);
        Canvas()->FillRect(Rect(2, 2, 8, 8));
    }
};

TEST_F(ControlsTest, TheCanResizeHandlerDecidesEverySizeChange) {
    TPanel panel(nullptr);
    panel.SetParentWidget(&Window());
    // The handler gets the proposed size by reference. 200 by 100 passes and becomes 200 by 50; a
    // width of 400 is above 300 and is refused.
    panel.SetOnCanResize([](TObject*, int& w, int& h, bool& resize) {
        resize = w <= 300;
        h = 50;  // and fixes the height
    });
    panel.SetBounds(10, 20, 200, 100);
    EXPECT_EQ(panel.BoundsRect(), Bounds(10, 20, 200, 50));
    panel.SetWidth(400);
    EXPECT_EQ(panel.Width(), 200);
    panel.SetLeft(30);  // a move asks nobody
    EXPECT_EQ(panel.Left(), 30);
    // The Qt widget has to follow both the corrected size and the later move.
    EXPECT_EQ(panel.Widget()->geometry(), QRect(30, 20, 200, 50));
}

TEST_F(ControlsTest, AQtLayoutShowsAControlAtItsOwnSize) {
    auto* layout = new QVBoxLayout(&Window());  // the window owns it
    TPanel panel(nullptr);
    panel.SetBounds(0, 0, 120, 30);
    // Adding it to the layout makes the window its Qt parent, so no SetParentWidget call is needed
    // here.
    layout->addWidget(panel.Widget());
    ShowWindow();
    EXPECT_TRUE(panel.Widget()->isVisible());
    EXPECT_EQ(panel.Widget()->size(), QSize(120, 30));
    panel.SetVisible(false);
    // Checked with the window on screen, because Qt reports a child as not visible until its
    // ancestors are shown.
    EXPECT_FALSE(panel.Widget()->isVisible());
    panel.SetVisible(true);
    EXPECT_TRUE(panel.Widget()->isVisible());
}

TEST_F(ControlsTest, PaintDrawsThroughTheCanvasOnlyWhilePainting) {
    Square square(nullptr);
    square.SetParentWidget(&Window());
    square.SetBounds(0, 0, 10, 10);
    ShowWindow();
    // A first show may paint more than once, so later checks count from this reading.
    const int before = square.paints;
    EXPECT_GE(before, 1);
    EXPECT_TRUE(sktest::AllPixels(*square.Snapshot(), Rect(2, 2, 8, 8), clRed));
    // The canvas has a handle only during a paint; drawing at another time raises instead of being
    // lost.
    EXPECT_FALSE(square.Canvas()->HandleAllocated());
    EXPECT_THROW(square.Canvas()->FillRect(Rect(0, 0, 1, 1)), EInvalidOperation);
    // Invalidate only asks for a later paint, so it adds nothing to the count by the next line.
    square.Invalidate();
    EXPECT_EQ(square.paints, before + 1);  // grabbed for the snapshot: one more
    ProcessEvents();
    square.Repaint();
    EXPECT_GE(square.paints, before + 2);
}

TEST_F(ControlsTest, AChildAlignedRightKeepsToTheRightEdge) {
    TPanel panel(nullptr);
    panel.SetParentWidget(&Window());
    panel.SetBounds(0, 0, 200, 100);
    // Declared after the panel and so destroyed before it, while its parent still exists.
    TScrollBar bar(nullptr);
    bar.SetKind(TScrollBarKind::sbVertical);
    bar.SetParent(&panel);
    bar.SetAlign(TAlign::alRight);
    // The alignment keeps the bar's own width and sets the rest: the left edge is 200 less that
    // width, and the height is the panel's 100.
    EXPECT_EQ(bar.BoundsRect(), Bounds(200 - bar.Width(), 0, bar.Width(), 100));
    // Resizing the parent must move the child without another call on the bar.
    panel.SetBounds(0, 0, 300, 80);
    EXPECT_EQ(bar.BoundsRect(), Bounds(300 - bar.Width(), 0, bar.Width(), 80));
    EXPECT_EQ(panel.ControlCount(), 1);
    EXPECT_EQ(bar.Widget()->parentWidget(), panel.Widget());
}

TEST_F(ControlsTest, TheArrowKeysMoveTheFocusUnlessTheControlWantsThem) {
    TPanel first(nullptr);
    TPanel second(nullptr);
    for (TPanel* p : {&first, &second}) {
        p->SetParentWidget(&Window());
        p->SetTabStop(true);
    }
    second.SetLeft(200);
    ActivateWindow();
    first.SetFocus();
    // The focus change arrives through events, and it needs the active window asked for above.
    ProcessEvents();
    ASSERT_TRUE(first.Focused());
    std::uint16_t seen = 0;
    first.SetOnKeyDown([&](TObject*, std::uint16_t& key, TShiftState) { seen = key; });
    // The form uses this key itself: the focus goes to the second panel and the first one's
    // handler is not called, so `seen` stays 0.
    QTest::keyClick(first.Widget(), Qt::Key_Down);
    EXPECT_TRUE(second.Focused());
    EXPECT_EQ(seen, 0);
    QTest::keyClick(second.Widget(), Qt::Key_Up);
    EXPECT_TRUE(first.Focused());
    // Keys that move nothing reach the control with their codes and characters.
    char16_t typed = 0;
    first.SetOnKeyPress([&](TObject*, char16_t& key) { typed = key; });
    QTest::keyClick(first.Widget(), Qt::Key_F5);
    // Function key codes follow one another, so F1 + 4 is F5. It has no character, and OnKeyPress
    // stays silent.
    EXPECT_EQ(seen, vk::VK_F1 + 4);
    EXPECT_EQ(typed, 0);
    // The key-down handler gets the letter's code, the key-press handler the control character: C
    // is the third letter, so 3.
    QTest::keyClick(first.Widget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(seen, 'C');
    EXPECT_EQ(typed, 3);
    // A hidden control cannot take the focus, and asking for it raises.
    EXPECT_THROW(
        {
            first.SetVisible(false);
            first.SetFocus();
        },
        EInvalidOperation);
}

TEST_F(ControlsTest, EnterGoesToTheDialogsDefaultButtonUnlessTheControlWantsAllKeys) {
    // A real dialog is needed because QDialog is what turns Enter into a click on its default
    // button.
    QDialog dialog;
    auto* ok = new QPushButton("OK", &dialog);  // the dialog owns it
    ok->setDefault(true);
    ok->move(0, 100);
    TPanel panel(nullptr);
    panel.SetParentWidget(&dialog);
    panel.SetTabStop(true);
    int clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicks; });
    std::uint16_t seen = 0;
    panel.SetOnKeyDown([&](TObject*, std::uint16_t& key, TShiftState) { seen = key; });
    dialog.show();
    dialog.activateWindow();
    // Activation is asynchronous; without the wait the panel might not have the focus when the key
    // is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    panel.SetFocus();
    ProcessEvents();
    QTest::keyClick(panel.Widget(), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen, 0);
    // A window that does nothing with Enter leaves it to the control.
    TPanel other(nullptr);
    other.SetParentWidget(&Window());
    other.SetTabStop(true);
    other.SetOnKeyDown([&](TObject*, std::uint16_t& key, TShiftState) { seen = key; });
    ActivateWindow();
    other.SetFocus();
    ProcessEvents();
    // `seen` is still 0 from the dialog's part, so a Return code can only come from this click.
    QTest::keyClick(other.Widget(), Qt::Key_Return);
    EXPECT_EQ(seen, vk::VK_RETURN);
}

TEST_F(ControlsTest, TheCaretBlinksAtTheBlinkTime) {
    TPanel owner(nullptr);
    owner.SetParentWidget(&Window());
    // Short phases keep the test quick. The 10000 ms limits below guard against a hang and are not
    // expected times.
    ASSERT_TRUE(SetCaretBlinkTime(20));
    ASSERT_TRUE(CreateCaret(&owner, 4, 4));
    ASSERT_TRUE(ShowCaret(&owner));
    EXPECT_TRUE(GetCaretInfo().BlinkOn);
    EXPECT_TRUE(
        skfw::Application().ProcessMessagesUntil([] { return !GetCaretInfo().BlinkOn; }, 10000));
    EXPECT_TRUE(
        skfw::Application().ProcessMessagesUntil([] { return GetCaretInfo().BlinkOn; }, 10000));
    // Moving it starts an "on" phase.
    ASSERT_TRUE(
        skfw::Application().ProcessMessagesUntil([] { return !GetCaretInfo().BlinkOn; }, 10000));
    // The wait above ended in the "off" phase, so an "on" right after this call comes from the
    // move.
    SetCaretPos(8, 0);
    EXPECT_TRUE(GetCaretInfo().BlinkOn);
    DestroyCaret();
    SetCaretBlinkTime(500);
}

TEST_F(ControlsTest, TheScrollBarKeepsItsRangeAndLetsTheHandlerCorrectAMove) {
    TScrollBar bar(nullptr);
    bar.SetKind(TScrollBarKind::sbVertical);
    bar.SetParentWidget(&Window());
    bar.SetPageSize(10);
    bar.SetParams(0, 0, 99);
    // The range 0 to 99 has 100 positions, and a page of 101 does not fit.
    EXPECT_THROW(bar.SetPageSize(101), EInvalidOperation);
    EXPECT_THROW(bar.SetMax(5), EInvalidOperation);  // below the page size
    // A refused change leaves the old range in place.
    EXPECT_EQ(bar.Max(), 99);
    bar.SetPosition(95);
    EXPECT_EQ(bar.Position(), 90);  // the highest: 99 − 10 + 1
    int changes = 0;
    bar.SetOnChange([&](TObject*) { ++changes; });
    // The handler can change the proposed position before it is stored: 90 less a page step of 10
    // is 80, and 5 less is 75.
    bar.SetOnScroll([](TObject*, TScrollCode code, int& pos) {
        if (code == TScrollCode::scPageUp)
            pos -= 5;  // the handler moves further
    });
    auto* qbar = static_cast<QScrollBar*>(bar.Widget());
    qbar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(bar.Position(), 75);
    // The corrected position must also reach Qt's slider, or the two would disagree at the next
    // move.
    EXPECT_EQ(qbar->value(), 75);
    // OnChange reports the final position once, not 80 and then 75.
    EXPECT_EQ(changes, 1);
    qbar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(bar.Position(), 76);
}

TEST_F(ControlsTest, TheCaretNestsItsHidingAndBelongsToOneControl) {
    TPanel owner(nullptr);
    TPanel other(nullptr);
    owner.SetParentWidget(&Window());
    EXPECT_FALSE(CreateCaret(nullptr, 5, 5));
    ASSERT_TRUE(CreateCaret(&owner, 8, 15));
    EXPECT_FALSE(GetCaretInfo().Shown);  // created hidden
    // Only the owning control can show the caret.
    EXPECT_FALSE(ShowCaret(&other));
    EXPECT_TRUE(ShowCaret(&owner));
    EXPECT_TRUE(GetCaretInfo().Shown);
    // Null stands for the caret whoever owns it, and the call counts as one of the two hides.
    EXPECT_TRUE(HideCaret(nullptr));
    EXPECT_TRUE(HideCaret(&owner));
    EXPECT_TRUE(ShowCaret(&owner));
    EXPECT_FALSE(GetCaretInfo().Shown);  // hidden twice: shown twice
    EXPECT_TRUE(ShowCaret(&owner));
    EXPECT_TRUE(ShowCaret(&owner));  // showing a shown caret does nothing
    // Surplus shows are not saved up: one hide is enough after them.
    EXPECT_TRUE(HideCaret(&owner));
    EXPECT_FALSE(GetCaretInfo().Shown);
    EXPECT_TRUE(SetCaretPos(16, 30));
    TPoint p;
    ASSERT_TRUE(GetCaretPos(p));
    EXPECT_EQ(p, (TPoint{16, 30}));
    // The position last set, with the size given at creation.
    EXPECT_EQ(GetCaretInfo().Rect, Bounds(16, 30, 8, 15));
    EXPECT_FALSE(SetCaretBlinkTime(0));
    EXPECT_TRUE(DestroyCaret());
    EXPECT_FALSE(DestroyCaret());
    EXPECT_FALSE(SetCaretPos(0, 0));
    // A control that goes takes its caret along.
    {
        TPanel temporary(nullptr);
        ASSERT_TRUE(CreateCaret(&temporary, 2, 2));
    }
    // Read after the panel's destructor, when a kept owner would be a dangling pointer.
    EXPECT_EQ(GetCaretInfo().Owner, nullptr);
}

}  // namespace
