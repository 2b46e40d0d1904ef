// The LED display: its layouts on the control's pixels, its repaints, and its refresh by a comm
// component's port events.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "controls/SkDisplay.h"
#include "platform/VirtualPorts.h"
#include "support/CommTest.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace skcomm;
using skfw::Rect;
using skfw::TColor;

// The display with its paints counted and its line states visible.
class TestLED : public TSkLEDDisplay {
  public:
    using TSkLEDDisplay::LastCTS;
    using TSkLEDDisplay::LastDSR;
    using TSkLEDDisplay::LastRLSD;
    using TSkLEDDisplay::TSkLEDDisplay;
    using TSkLEDDisplay::visibleLeds;
    int paints = 0;

  protected:
    void Paint() override {
        ++paints;
        TSkLEDDisplay::Paint();
    }
};

class SkDisplayTest : public sktest::WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        led.SetParentWidget(&Window());
        ShowWindow();
    }
    const skfw::TBitmap& Picture() { return *led.Snapshot(); }
    TColor Background() const { return skfw::ColorToRGB(skfw::clWindow); }
    // Whether the slot from x, w pixels wide, shows a LED of `fill`: filled above its caption,
    // background in the columns that separate it from its neighbours.
    void ExpectLed(int x, int w, TColor fill) {
        const auto& p = Picture();
        const int mid = led.Height() / 2;
        EXPECT_EQ(p.Pixel(x + w / 2, 2), fill) << "LED at " << x;
        EXPECT_EQ(p.Pixel(x, mid), Background()) << "left of the LED at " << x;
        EXPECT_EQ(p.Pixel(x + w - 1, mid), Background()) << "right of the LED at " << x;
    }
    void HideAll() {
        led.SetShowCTS(false);
        led.SetShowDSR(false);
        led.SetShowRING(false);
        led.SetShowRLSD(false);
        led.SetShowCTSHold(false);
        led.SetShowDSRHold(false);
        led.SetShowRLSDHold(false);
        led.SetShowXOffHold(false);
        led.SetShowXOffSent(false);
    }

    TestLED led{nullptr};
};

TEST_F(SkDisplayTest, ConstructionDefaults) {
    EXPECT_EQ(led.Width(), 316);
    EXPECT_EQ(led.Height(), 18);
    EXPECT_EQ(led.Color(), skfw::clWindow);
    EXPECT_EQ(led.Font()->Color(), skfw::clWhite);
    EXPECT_EQ(led.OnColor(), skfw::RGB(0, 0, 255));
    EXPECT_EQ(led.OffColor(), skfw::RGB(0, 0, 128));
    EXPECT_EQ(led.DisplayType(), ltRounded);
    EXPECT_EQ(led.DisplayMode(), ltScale);
    EXPECT_TRUE(led.DisplayCaption());
    EXPECT_TRUE(led.ShowCTS() && led.ShowDSR() && led.ShowRING() && led.ShowRLSD() &&
                led.ShowCTSHold() && led.ShowDSRHold() && led.ShowRLSDHold() &&
                led.ShowXOffHold() && led.ShowXOffSent());
    EXPECT_FALSE(led.LastCTS || led.LastDSR || led.LastRLSD);
}

TEST_F(SkDisplayTest, NineSlotsOf35PixelsWithTheLastColumnBackground) {
    sktest::SavePicture(Picture(), "led-default");
    EXPECT_EQ(led.visibleLeds, 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ExpectLed(i * 35, 35, skfw::clNavy);
        // A white caption on each LED.
        EXPECT_TRUE(sktest::AnyPixelNear(Picture(), Rect(i * 35 + 1, 0, i * 35 + 34, 18),
                                         skfw::clWhite, 80));
    }
    EXPECT_TRUE(sktest::AllPixels(Picture(), Rect(314, 0, 316, 18), Background()));
    EXPECT_EQ(led.Image().Width(), 316);
}

TEST_F(SkDisplayTest, TwoVisibleLedsByMode) {
    // CTS on (RTS of a loopback plug), RLSD off: CTS is the one on the left.
    skos::VirtualLoopback plug("LED-LOOP");
    TSkComm comm(nullptr);
    comm.SetDeviceName("LED-LOOP");
    comm.Open();
    comm.SetRTS(true);
    led.UpdateDisplay(&comm);
    ASSERT_TRUE(led.LastCTS);
    ASSERT_FALSE(led.LastRLSD);
    HideAll();
    led.SetShowCTS(true);
    led.SetShowRLSD(true);

    ExpectLed(0, 158, skfw::clBlue);
    ExpectLed(158, 158, skfw::clNavy);
    EXPECT_EQ(led.visibleLeds, 2);

    led.SetDisplayMode(ltHide);
    ExpectLed(0, 35, skfw::clBlue);
    ExpectLed(35, 35, skfw::clNavy);
    EXPECT_TRUE(sktest::AllPixels(Picture(), Rect(69, 0, 316, 18), Background()));
    comm.Close();
}

TEST_F(SkDisplayTest, NoVisibleLedShowsOnlyTheBackground) {
    HideAll();
    EXPECT_EQ(led.visibleLeds, 0);
    EXPECT_TRUE(sktest::AllPixels(Picture(), led.ClientRect(), Background()));
    // Also in ltHide mode, and on a colour of its own.
    led.SetDisplayMode(ltHide);
    led.SetColor(skfw::clGray);
    EXPECT_TRUE(sktest::AllPixels(Picture(), led.ClientRect(), skfw::clGray));
}

TEST_F(SkDisplayTest, ShapesAndCaptions) {
    // Taller than the caption, so that its place shows, and on grey, so that the white caption
    // stands out; a rectangle's corner is its black outline, an ellipse's corner is background.
    led.SetBounds(0, 0, 316, 60);
    led.SetColor(skfw::clGray);
    struct Case {
        TGxDisplayType type;
        bool caption;
        TColor corner;
        bool textAtTop;
        bool textInMiddle;
    };
    const Case cases[] = {
        {ltRectangle, true, skfw::clBlack, true, false},
        {ltRounded, true, skfw::clGray, false, true},
        {ltRectangle, false, skfw::clBlack, false, false},
        {ltRounded, false, skfw::clGray, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " caption " << c.caption);
        led.SetDisplayType(c.type);
        led.SetDisplayCaption(c.caption);
        const auto& p = Picture();
        for (int x : {0, 35, 280}) {
            EXPECT_EQ(p.Pixel(x + 1, 0), c.corner);
            EXPECT_EQ(p.Pixel(x + 17, 45), skfw::clNavy);
            // The caption's band: the top 16 rows, or the middle ones; never both.
            EXPECT_EQ(sktest::AnyPixelNear(p, Rect(x + 8, 1, x + 26, 16), skfw::clWhite, 80),
                      c.textAtTop);
            EXPECT_EQ(sktest::AnyPixelNear(p, Rect(x + 8, 22, x + 26, 38), skfw::clWhite, 80),
                      c.textInMiddle);
        }
        sktest::SavePicture(p, std::string("led-") + (c.type == ltRounded ? "round" : "rect") +
                                   (c.caption ? "" : "-nocaption"));
    }
}

TEST_F(SkDisplayTest, ResizingResizesTheImage) {
    led.SetBounds(0, 0, 200, 30);
    EXPECT_EQ(led.Image().Width(), 200);
    EXPECT_EQ(led.Image().Height(), 30);
    const auto& p = Picture();
    EXPECT_EQ(p.Width(), 200);
    ExpectLed(8 * 22, 22, skfw::clNavy);  // 200 / 9 = 22 pixels a slot
    EXPECT_TRUE(sktest::AllPixels(p, Rect(9 * 22 - 1, 0, 200, 30), Background()));
}

TEST_F(SkDisplayTest, RepaintsOnlyOnChangesAndOnceForAnUpdate) {
    ProcessEvents();
    led.paints = 0;
    // The same values again: nothing.
    led.SetShowCTS(true);
    led.SetOnColor(skfw::clBlue);
    led.SetOffColor(skfw::clNavy);
    led.SetDisplayType(ltRounded);
    led.SetDisplayMode(ltScale);
    led.SetDisplayCaption(true);
    ProcessEvents();
    EXPECT_EQ(led.paints, 0);
    // A change repaints at once.
    led.SetShowDSR(false);
    EXPECT_EQ(led.paints, 1);
    // Several changes in an update: one repaint, at EndUpdate.
    led.BeginUpdate();
    led.SetShowDSR(true);
    led.SetOnColor(skfw::clLime);
    led.SetDisplayType(ltRectangle);
    led.SetDisplayCaption(false);
    EXPECT_EQ(led.paints, 1);
    led.EndUpdate();
    EXPECT_EQ(led.paints, 2);
    ProcessEvents();
    EXPECT_EQ(led.paints, 2);
    // While the component is loaded, changes request no repaint.
    led.BeginLoading();
    led.SetDisplayMode(ltHide);
    led.EndLoading();
    EXPECT_EQ(led.paints, 2);
}

TEST_F(SkDisplayTest, UpdateDisplayWithAnythingButACommChangesNothing) {
    ProcessEvents();
    led.paints = 0;
    TSkComm comm(nullptr);  // closed: every line reads off
    skfw::TComponent other(nullptr);
    led.UpdateDisplay(&other);
    led.UpdateDisplay(nullptr);
    EXPECT_EQ(led.paints, 0);
    led.UpdateDisplay(&comm);
    EXPECT_EQ(led.paints, 1);
}

// The comm component refreshes the display on its port events: the other end of a null-modem
// cable drives the lines.
TEST_F(SkDisplayTest, FollowsTheLinesOnPortEvents) {
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "SyncThreads" : "event thread");
        skos::VirtualNullModem cable("LED-A", "LED-B");
        TSkComm comm(nullptr), peer(nullptr);
        comm.SetDeviceName("LED-A");
        comm.SetMonitorEvents({ceCts, ceDsr, ceRlsd});
        comm.SetSyncThreads(sync);
        comm.SetDisplay(&led);
        peer.SetDeviceName("LED-B");
        peer.SetMonitorEvents({});
        comm.Open();
        peer.Open();
        peer.SetRTS(true);  // the comm's CTS
        ASSERT_TRUE(sktest::PumpUntil([&] { return led.LastCTS; }));
        ExpectLed(0, 35, skfw::clBlue);
        peer.SetDTR(true);  // its DSR and RLSD
        ASSERT_TRUE(sktest::PumpUntil([&] { return led.LastDSR && led.LastRLSD; }));
        ExpectLed(35, 35, skfw::clBlue);
        ExpectLed(3 * 35, 35, skfw::clBlue);
        peer.SetRTS(false);
        ASSERT_TRUE(sktest::PumpUntil([&] { return !led.LastCTS; }));
        ExpectLed(0, 35, skfw::clNavy);
        comm.Close();
        peer.Close();
        comm.SetDisplay(nullptr);
        led.UpdateDisplay(&comm);  // closed: all off again
    }
}

// A display destroyed while the port delivers on its event thread: the comm component lets go
// of it first, and a refresh still on its way to the main thread is dropped. The port delivers
// line events (CTS follows the peer's RTS) and data, whose handler asks the port for its bytes
// on the event thread, also while Close ends that thread.
TEST(SkDisplayLifetimeTest, DestroyedWhileThePortDelivers) {
    skos::VirtualNullModem cable("LED-C", "LED-D");
    TSkComm comm(nullptr), peer(nullptr);
    comm.SetDeviceName("LED-C");
    comm.SetMonitorEvents({ceCts, ceRxChar});
    comm.SetSyncThreads(false);
    std::atomic<int> events{0};
    comm.SetOnCts([&](skfw::TObject*) { ++events; });
    comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) { comm.ReadText(); });
    peer.SetDeviceName("LED-D");
    peer.SetMonitorEvents({});
    comm.Open();
    peer.Open();
    for (int round = 0; round < 20; ++round) {
        auto led = std::make_unique<TSkLEDDisplay>(nullptr);
        comm.SetDisplay(led.get());
        peer.SetRTS(round % 2 == 0);
        peer.WriteText("x");
        led.reset();
        EXPECT_EQ(comm.Display(), nullptr);
        skfw::Application().ProcessMessages();
    }
    // The port did deliver while displays came and went.
    EXPECT_TRUE(sktest::WaitUntil([&] { return events.load() > 0; }));
    comm.Close();
}

}  // namespace
