// The terminal's text output at the caret, the line step, the caret position, and scrolling of
// the screen and of the view.
#include "framework/gui/GuiThread.h"
#include "platform/CodePage.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

namespace {

constexpr char16_t kBackspace = 8;
constexpr char16_t kTab = 9;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kCarriageReturn = 13;
constexpr std::int32_t kTabWidth = 8;

// The byte a character is stored as: its byte in the ANSI code page, so that what the
// emulations converted from received bytes comes back as those bytes, else its low 8 bits.
std::uint8_t CellByte(char16_t c) {
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    const int byte = skos::UnicodeToCp1252(c);
    return static_cast<std::uint8_t>(byte >= 0 ? byte : c & 0xFF);
}

// The characters AddControlText acts on instead of storing them.
bool IsControl(char16_t c) {
    return c == kBackspace || c == kTab || c == kLineFeed || c == kCarriageReturn;
}

}  // namespace

void TSkTerminal::LineStep() {
    if (FCaretY > 0)
        --FCaretY;
    else
        InsertAndScrollF(1);
    FCaretX = 0;
}

void TSkTerminal::AddControlText(const std::u16string& text, TColor color, TColor bkg) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::AddControlText");
    HideCaretForDrawing();
    try {
        // A CR or LF that made a line step pairs with the next character when that is the
        // other one of the two (CR LF, LF CR: one step). A character that was itself the second
        // of a pair pairs with nothing, so CR LF CR LF is two steps and keeps its empty line.
        bool pairable = false;
        const std::size_t n = text.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = text[i];
            const bool paired = pairable && i > 0 &&
                                ((c == kLineFeed && text[i - 1] == kCarriageReturn) ||
                                 (c == kCarriageReturn && text[i - 1] == kLineFeed));
            pairable = false;
            switch (c) {
                case kBackspace:
                    if (FCaretX > 0) {
                        --FCaretX;
                        FBuffer->WriteCharacter(FCaretX, FCaretY, ' ');
                    }
                    break;
                case kTab:
                    for (std::int32_t k = 0; k < kTabWidth; ++k) {
                        FBuffer->WriteCharacter(FCaretX, FCaretY, ' ');
                        if (++FCaretX >= FColumns)
                            LineStep();
                    }
                    break;
                case kLineFeed:
                case kCarriageReturn:
                    if (!paired) {
                        LineStep();
                        pairable = true;
                    }
                    break;
                default: {
                    // The characters up to the next control character or the end of the row
                    // at once, as one character after the other would be.
                    std::size_t end = i + 1;
                    const std::size_t room =
                        FCaretX < FColumns ? static_cast<std::size_t>(FColumns - FCaretX) : 1;
                    while (end < n && end - i < room && !IsControl(text[end]))
                        ++end;
                    const auto count = static_cast<std::int32_t>(end - i);
                    TSkTerminalChar* cells = FBuffer->CellsForWrite(FCaretX, FCaretY, count);
                    for (std::int32_t k = 0; k < count; ++k)
                        cells[k] = TSkTerminalChar{CellByte(text[i + static_cast<std::size_t>(k)]),
                                                   color, bkg};
                    FCaretX += count;
                    i = end - 1;
                    if (FCaretX >= FColumns)
                        LineStep();
                    break;
                }
            }
        }
        PositionCaret();
        UpdateDisplay();
    } catch (...) {
        // The caret is not left hidden by a failed output (a caret outside a narrowed screen).
        ShowCaretAfterDrawing();
        throw;
    }
    ShowCaretAfterDrawing();
}

void TSkTerminal::AddText(const std::string& text) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::AddText");
    HideCaretForDrawing();
    try {
        for (const char byte : text) {
            FBuffer->WriteCharacter(FCaretX, FCaretY, static_cast<std::uint8_t>(byte));
            if (++FCaretX >= FColumns)
                LineStep();
        }
        PositionCaret();
        UpdateDisplay();
    } catch (...) {
        ShowCaretAfterDrawing();
        throw;
    }
    ShowCaretAfterDrawing();
}

void TSkTerminal::GotoXY(std::int32_t x, std::int32_t y) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::GotoXY");
    if (x >= FColumns)
        x = FColumns - 1;
    if (y >= FRows)
        y = FRows - 1;
    FCaretX = x < 0 ? 0 : x;
    FCaretY = y < 0 ? 0 : y;
    PositionCaret();
}

void TSkTerminal::InsertAndScrollF(std::int32_t nrLines) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::InsertAndScrollF");
    if (nrLines < 1)
        return;
    UpdateDisplay();
    for (std::int32_t i = 0; i < nrLines; ++i)
        FBuffer->InsertLineAndScroll();
    if (nrLines < FRows - 2)
        DrawScroll(-nrLines);
    else
        Invalidate();
}

std::int32_t TSkTerminal::Scroll(std::int32_t nrLines) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::Scroll");
    const std::int32_t old = FScrollPos;
    int p = FScrollBar->Position() + nrLines;
    if (p < 0)
        p = 0;
    ScrollBarScroll(FScrollBar, skfw::TScrollCode::scTrack, p);
    if (FScrollPos != old)
        FScrollBar->SetPosition(p);
    return old - FScrollPos;
}

}  // namespace skcomm
