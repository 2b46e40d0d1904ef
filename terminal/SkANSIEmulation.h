// The ANSI emulation: received text shown through the terminal's text output with the escape
// sequences taken out of it; of those it carries out the cursor position (ESC [ column ; row H,
// in the terminal's own coordinates: column first, the row from the bottom, both from 0) and the
// graphic rendition (ESC [ ... m: the eight colours, reverse and hidden text). Every other
// complete sequence is dropped and the text after it shown. Typed characters are sent as they
// are (Enter as CR LF).
#pragma once

#include <cstdint>
#include <string>

#include "terminal/SkTerminal.h"

namespace skcomm {

class TSkANSIEmulation : public ISkTerminalEmulation {
  public:
    explicit TSkANSIEmulation(skfw::TComponent* owner);
    ~TSkANSIEmulation() override;

    void DataArrived(PSkData data, std::int32_t count) override;
    void KeyDown(std::uint16_t& key, skfw::TShiftState shift) override;
    void KeyPress(char16_t& key) override;
    void KeyUp(std::uint16_t& key, skfw::TShiftState shift) override;

    // Whether `cmd` (the escape first) is a complete sequence this emulation carries out, and if
    // so carries it out. Offered the sequence being collected after each of its bytes; a
    // descendant overrides it to carry out more sequences (and calls this one for the rest).
    virtual bool IsANSICommand(const std::u16string& cmd);

    // The rendition state: the colours received text is drawn in (clNone until the first block
    // that arrives with a terminal takes the terminal's colours).
    TColor LastColor() const { return FLastColor; }
    TColor LastBkg() const { return FLastBkg; }
    // Whether a sequence is being collected, and what of it has come.
    bool CommandMode() const { return FCommandMode; }
    const std::string& LastCommand() const { return FLastCommand; }

  private:
    class Reader;
    // Draws the text received since the last drawing at the caret, in the rendition's colours
    // (without a terminal it is only forgotten).
    void DrawPending();

    std::uint8_t FLastChar = ' ';  // the last byte of the previous block
    std::string FLastCommand;      // the sequence being collected, escape first
    TColor FLastColor = skfw::clNone;
    TColor FLastBkg = skfw::clNone;
    bool FCommandMode = false;
    std::u16string FPending;  // text of the block not drawn yet (kept for its capacity)
    std::u16string FCommand;  // FLastCommand as offered to IsANSICommand
};

}  // namespace skcomm
