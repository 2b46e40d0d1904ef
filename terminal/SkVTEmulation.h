// The VT emulation: what a Linux console, a router's shell or a full-screen program sends to a
// VT100/xterm, shown on the terminal. The received bytes are read by libvterm's state layer
// (after Latin-1 or code page 1252 bytes that are not UTF-8 have been made UTF-8), and what it
// reports is written into the terminal's cells with the terminal's own operations: characters in
// the pen's colours, erasing, the moves of rectangles, the caret; a scroll of the whole width
// that starts at the top row sends the rows that leave the screen into the terminal's
// scroll-back (the alternate screen's never do). Cells hold code page 1252 characters, with
// stand-ins for line drawing and a replacement for what the code page lacks. Colours: the 16
// ANSI colours as xterm shows them (bold as bright), the 256-colour palette, 24-bit colour, and
// the terminal's font colour and Color as the defaults. Answers to the remote's queries (device
// attributes, cursor position) and the keys go out through the terminal's writes. While the
// remote hides its cursor the terminal's CursorType is crsNone (its shape comes back after, or
// when the emulation is destroyed).
#pragma once

#include <cstdint>
#include <memory>

#include "terminal/SkTerminal.h"

namespace skcomm {

class TSkVTEmulation : public ISkTerminalEmulation {
  public:
    explicit TSkVTEmulation(skfw::TComponent* owner);
    ~TSkVTEmulation() override;

    // Without a terminal a block is dropped (nothing is shown, nothing answered).
    void DataArrived(PSkData data, std::int32_t count) override;
    // The cursor keys (ESC O A in application cursor mode, ESC [ A otherwise), Home, End,
    // Insert, Delete, Page Up, Page Down and F1 to F12 send xterm's sequences, with Shift, Alt
    // and Ctrl as xterm adds them; other keys send nothing here.
    void KeyDown(std::uint16_t& key, skfw::TShiftState shift) override;
    // A typed character: Enter sends CR (CR LF in newline mode), Backspace DEL (or BS, see
    // BackspaceSendsBS), other control characters as they are, anything else as UTF-8.
    void KeyPress(char16_t& key) override;
    void KeyUp(std::uint16_t& key, skfw::TShiftState shift) override;

    // Whether Backspace sends BS (8) instead of DEL (127); false after construction.
    bool BackspaceSendsBS() const { return FBackspaceSendsBS; }
    void SetBackspaceSendsBS(bool value) { FBackspaceSendsBS = value; }
    // Whether the remote has switched to the alternate screen.
    bool AlternateScreen() const;

  private:
    class Screen;
    std::unique_ptr<Screen> FScreen;
    bool FBackspaceSendsBS = false;
};

}  // namespace skcomm
