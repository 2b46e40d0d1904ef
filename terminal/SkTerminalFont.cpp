// The terminal's font (kept fixed-pitch, the cell size taken from it), the caret (its shape,
// position and visibility), the focus, and the caret blink time while focused.
#include <QMessageBox>

#include "framework/Exceptions.h"
#include "framework/gui/Caret.h"
#include "framework/gui/GuiThread.h"
#include "framework/gui/Screen.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

namespace {

// Derives the size of a character cell from a fixed-pitch font and keeps the caret in step with
// that size and with the focus. A font change runs through FontChanged, which recolours cells, has
// SetupFont measure the font or find a replacement, then resizes and redraws the control. The
// caret exists only while the control has the focus: gaining it creates, places and shows the
// caret, losing it destroys it. FCaretCreated and FCaretShown record that state for the drawing
// code, which hides the caret around its output.
constexpr const char* kNoFixedFont = "Can't find a fixed font";
constexpr std::int32_t kUnderlineHeight = 2;

bool VariablePitch(const skfw::TTextMetric& tm) {
    // The platform sets this bit for fonts of variable pitch.
    return (tm.tmPitchAndFamily & skfw::TMPF_FIXED_PITCH) != 0;
}

}  // namespace

// --- font -------------------------------------------------------------------------------------

void TSkTerminal::SetupFont() {
    const skfw::TFontStyles style = FFont->Style();
    FFont->SetCharset(skfw::ANSI_CHARSET);
    // Measured without bold or italic, so the style does not affect the cell size; the style is
    // put back right after.
    FFont->SetStyle(0);
    skfw::TTextMetric tm = skfw::GetTextMetrics(*FFont);
    FFont->SetStyle(style);
    if (VariablePitch(tm)) {
        if (!FindFixedFont(*FFont)) {
            if (!Designing())
                throw skfw::Exception(kNoFixedFont);
            QMessageBox::critical(nullptr, QStringLiteral("Error"),
                                  QString::fromLatin1(kNoFixedFont));
        } else {
            // The cell size is that of the font that replaced the proportional one.
            tm = skfw::GetTextMetrics(*FFont);
        }
    }
    // Set last, so an exception above leaves the old cell size. A height of 16 with an external
    // leading of 1 gives rows of 17 pixels.
    FCharWidth = tm.tmMaxCharWidth;
    FLineHeight = tm.tmHeight + tm.tmExternalLeading;
}

// Tries the screen's fonts in list order on the given font itself, which keeps the first one that
// measures as fixed. If none does, the old name is put back.
bool TSkTerminal::FindFixedFont(skfw::TFont& font) {
    const std::string name = font.Name();
    skfw::TStrings* fonts = skfw::Screen().Fonts();
    for (int i = 0; i < fonts->Count(); ++i) {
        font.SetName(fonts->Strings(i));
        font.SetCharset(skfw::ANSI_CHARSET);
        font.SetStyle(0);
        font.SetPitch(skfw::TFontPitch::fpFixed);
        if (!VariablePitch(skfw::GetTextMetrics(font)))
            return true;
    }
    font.SetName(name);
    return false;
}

void TSkTerminal::FontChanged(skfw::TObject* sender) {
    // The font changes made below come back here and are ignored.
    if (FInFontChanged || dynamic_cast<skfw::TFont*>(sender) == nullptr)
        return;
    FInFontChanged = true;
    // The last step runs whatever happened before it.
    const auto finish = [this] {
        // Cleared first, so that a failure while resizing or painting cannot leave later font
        // changes ignored.
        FInFontChanged = false;
        ReadjustWidth();
        ReadjustHeight();
        // A full paint at once (in the form designer, where the control's own painting needs a
        // paint event, an immediate repaint).
        if (Designing())
            Repaint();
        else
            Paint();
    };
    try {
        if (FFont->Color() != FOldFontColor) {
            // Only the screen rows' cells in the old font colour follow the new one.
            const TColor color = FFont->Color();
            for (std::int32_t y = 0; y < FRows && y < FBuffer->Height(); ++y) {
                // The line shares its cells with the buffer, so writing to them recolours the
                // buffer without a SetLine.
                TSkTerminalLine line = FBuffer->GetLine(y);
                TSkTerminalChar* cells = line.MutableCells();
                for (std::int32_t x = 0; x < line.Length(); ++x) {
                    // Cells given another colour, by an emulation for instance, keep it.
                    if (cells[x].FCol == FOldFontColor)
                        cells[x].FCol = color;
                }
            }
            FOldFontColor = color;
        }
        FFont->SetPitch(skfw::TFontPitch::fpFixed);
        try {
            SetupFont();
        } catch (const skfw::Exception&) {
            // Second try with the reset font. Its colour becomes the one to compare with next
            // time, and a second failure goes to the outer handler, which finishes and passes it
            // on.
            ResetFont();
            FOldFontColor = FFont->Color();
            SetupFont();
            Invalidate();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TSkTerminal::SetFont(const skfw::TFont& value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetFont");
    skfw::TFont previous;
    previous.Assign(FFont.get());
    FFont->Assign(&value);
    FFont->SetPitch(skfw::TFontPitch::fpFixed);
    try {
        SetupFont();
    } catch (const skfw::Exception&) {
        // An unusable font is dropped without an error to the caller, but its colour is still
        // applied below.
        FFont->Assign(&previous);
    }
    SetColorForAll(value.Color());
    Invalidate();
}

// --- caret ------------------------------------------------------------------------------------

void TSkTerminal::HideCaretForDrawing() {
    // Testing FCaretShown keeps hide calls from piling up when several drawing steps ask for one.
    if (FCaretCreated && FCaretShown) {
        skfw::HideCaret(this);
        FCaretShown = false;
    }
}

void TSkTerminal::ShowCaretAfterDrawing() {
    if (FCaretCreated && FCursorType != crsNone) {
        skfw::ShowCaret(this);
        FCaretShown = true;
    }
}

void TSkTerminal::ShowCaretAtItsCell() {
    if (FCaretCreated && FCursorType != crsNone) {
        PositionCaret();
        skfw::ShowCaret(this);
        FCaretShown = true;
    }
}

void TSkTerminal::PositionCaret() {
    // FCaretY counts rows from the bottom, and the caret stands on the lower edge of its cell.
    // With 25 rows of 16 pixels, no scroll, FCaretY 0 and an underline of 2, y is 25 * 16 - 2 =
    // 398. Scrolled back by 3 rows it is 446, below the visible text.
    skfw::SetCaretPos(FCaretX * FCharWidth,
                      (FScrollPos + FRows - FCaretY) * FLineHeight - FCaretHeight);
}

// Also sets FCaretHeight, which PositionCaret needs, so this has to run first. For crsNone nothing
// is created and the flags stay as they are.
void TSkTerminal::CreateCaretShape() {
    switch (FCursorType) {
        case crsBlock:
            FCaretCreated = skfw::CreateCaret(this, FCharWidth, FLineHeight);
            FCaretHeight = FLineHeight;
            break;
        case crsUnderline:
            FCaretCreated = skfw::CreateCaret(this, FCharWidth, kUnderlineHeight);
            FCaretHeight = kUnderlineHeight;
            break;
        case crsNone:
            break;
    }
}

// Clears both flags as it goes, so a repeated call does nothing.
void TSkTerminal::DestroyCaretOfFocus() {
    if (FCaretShown) {
        skfw::HideCaret(this);
        FCaretShown = false;
    }
    if (FCaretCreated) {
        skfw::DestroyCaret();
        FCaretCreated = false;
    }
}

void TSkTerminal::SetCursorType(TSkTerminalCursorType value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCursorType");
    DestroyCaretOfFocus();
    FCursorType = value;
    // Without the focus only the type is stored; WMSetFocus creates the shape later.
    if (!Focused())
        return;
    CreateCaretShape();
    // Not shown here: the caret appears with the next drawing or text output.
    PositionCaret();
}

void TSkTerminal::SetBlinkTime(std::int32_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBlinkTime");
    FBlinkTime = value;
    // Without the focus the value waits for the next WMSetFocus. The saved time is not touched, so
    // losing the focus still brings back the earlier setting.
    if (Focused())
        skfw::SetCaretBlinkTime(static_cast<unsigned>(value));
}

void TSkTerminal::SaveAndSetCaretBlinkTime() {
    // The blink time is shared with other controls, so the current one is kept for
    // RestoreCaretBlinkTime.
    FSavedBlinkTime = static_cast<std::int32_t>(skfw::GetCaretBlinkTime());
    skfw::SetCaretBlinkTime(static_cast<unsigned>(FBlinkTime));
}

void TSkTerminal::RestoreCaretBlinkTime() {
    skfw::SetCaretBlinkTime(static_cast<unsigned>(FSavedBlinkTime));
}

// --- focus ------------------------------------------------------------------------------------

void TSkTerminal::WMSetFocus() {
    skfw::TCustomPanel::WMSetFocus();
    CreateCaretShape();
    PositionCaret();
    SaveAndSetCaretBlinkTime();
    // False for crsNone, which has no caret to show.
    if (FCaretCreated) {
        skfw::ShowCaret(this);
        FCaretShown = true;
    }
}

void TSkTerminal::WMKillFocus() {
    skfw::TCustomPanel::WMKillFocus();
    RestoreCaretBlinkTime();
    DestroyCaretOfFocus();
}

unsigned TSkTerminal::WMGetDlgCode() {
    unsigned code = skfw::TCustomPanel::WMGetDlgCode();
    // Asks for Tab and the arrow keys too, which a dialog would otherwise use to move the focus.
    // The inherited flags are kept.
    if (FWantAllKeys)
        code |= skfw::DLGC_WANTALLKEYS | skfw::DLGC_WANTTAB | skfw::DLGC_WANTARROWS;
    return code;
}

void TSkTerminal::MouseDown(skfw::TMouseButton button, skfw::TShiftState shift, int x, int y) {
    skfw::TCustomPanel::MouseDown(button, shift, x, y);
    // A click takes the focus, and with it the caret, unless the control already has it or cannot
    // take it.
    if (!Focused() && CanFocus())
        SetFocus();
}

}  // namespace skcomm
