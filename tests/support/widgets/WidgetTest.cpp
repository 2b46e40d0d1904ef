/*
 * Gives widget tests a Qt window to host controls, a way to run pending events, a record of drawn
 * text and pixel checks on pictures. SetUp leaves the window hidden, so a test shows or activates
 * it before it relies on painting or focus. The text output hook lives outside these classes:
 * TextOutputs sets it, and both its destructor and TearDown clear it.
 */
#include "support/widgets/WidgetTest.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "framework/Application.h"

namespace sktest {

void WidgetTest::SetUp() {
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 500);
}

void WidgetTest::TearDown() {
    // The hook goes first, so that nothing set off by destroying the window reaches a recorder.
    // other_ is a child that dies with the window, so its pointer is only reset.
    skfw::SetTextOutputHook({});
    window_.reset();
    other_ = nullptr;
    ProcessEvents();
}

void WidgetTest::ProcessEvents() {
    skfw::Application().ProcessMessages();
}

void WidgetTest::ShowWindow() {
    window_->show();
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ProcessEvents();
}

void WidgetTest::ActivateWindow() {
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
}

QWidget& WidgetTest::OtherWidget() {
    if (other_ == nullptr) {
        other_ = new QLineEdit(window_.get());  // the window owns it
        other_->move(0, 450);
        other_->show();
    }
    return *other_;
}

void WidgetTest::FocusElsewhere() {
    OtherWidget().setFocus(Qt::OtherFocusReason);
    ProcessEvents();
}

TextOutputs::TextOutputs() {
    // The callback holds this object's address, so the recorder must stay in place until its
    // destructor clears the hook.
    skfw::SetTextOutputHook([this](const skfw::TTextOutput& out) { outputs_.push_back(out); });
}

TextOutputs::~TextOutputs() {
    skfw::SetTextOutputHook({});
}

std::vector<skfw::TTextOutput> TextOutputs::AtY(int y) const {
    std::vector<skfw::TTextOutput> found;
    for (const auto& out : outputs_) {
        if (out.Y == y)
            found.push_back(out);
    }
    return found;
}

bool AnyPixel(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color) {
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        for (int x = rect.Left; x < rect.Right; ++x) {
            if (image.Pixel(x, y) == color)
                return true;
        }
    }
    return false;
}

bool AllPixels(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color) {
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        for (int x = rect.Left; x < rect.Right; ++x) {
            if (image.Pixel(x, y) != color)
                return false;
        }
    }
    // An empty rectangle has no pixel that could fail the loop, so it is refused here instead of
    // passing unchecked.
    return !rect.IsEmpty();
}

bool AnyPixelNear(const skfw::TBitmap& image, const skfw::TRect& rect, skfw::TColor color,
                  int tolerance) {
    const auto near = [&](skfw::TColor c) {
        // The bound is inclusive: with a tolerance of 10, a red of 200 accepts 190 to 210.
        return std::abs(skfw::GetRValue(c) - skfw::GetRValue(color)) <= tolerance &&
               std::abs(skfw::GetGValue(c) - skfw::GetGValue(color)) <= tolerance &&
               std::abs(skfw::GetBValue(c) - skfw::GetBValue(color)) <= tolerance;
    };
    for (int y = rect.Top; y < rect.Bottom; ++y) {
        for (int x = rect.Left; x < rect.Right; ++x) {
            if (near(image.Pixel(x, y)))
                return true;
        }
    }
    return false;
}

std::string SavePicture(const skfw::TBitmap& image, const std::string& name) {
    const std::string path = (std::filesystem::temp_directory_path() / (name + ".png")).string();
    image.SaveToPng(path);
    return path;
}

}  // namespace sktest
