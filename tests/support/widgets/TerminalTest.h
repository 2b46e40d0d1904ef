// A fixture with a terminal in the test window.
#pragma once

#include <memory>

#include "support/widgets/WidgetTest.h"
#include "terminal/SkTerminal.h"

namespace sktest {

// Gives each test a fresh terminal inside the base fixture's window. It is made after the base's
// SetUp and destroyed before its TearDown, so the window is there for its whole life.
class TerminalTest : public WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        terminal_ = std::make_unique<skcomm::TSkTerminal>(nullptr);
        terminal_->SetParentWidget(&Window());
    }
    void TearDown() override {
        terminal_.reset();
        WidgetTest::TearDown();
    }
    skcomm::TSkTerminal& T() { return *terminal_; }
    // T, Cw and Lh must not be called after this.
    void DestroyTerminal() { terminal_.reset(); }
    int Cw() { return T().CharWidth(); }
    int Lh() { return T().LineHeight(); }

  private:
    std::unique_ptr<skcomm::TSkTerminal> terminal_;
};

}  // namespace sktest
