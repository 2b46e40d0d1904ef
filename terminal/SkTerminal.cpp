// The terminal control: construction, destruction, the screen's dimensions and colours, and
// access to the cells.
#include "terminal/SkTerminal.h"

#include <algorithm>

#include "framework/gui/GuiThread.h"

namespace skcomm {

namespace {

// Builds the terminal control, keeps its cell buffer and scroll bar in step with the row counts,
// and passes cell reads and writes on to the buffer. The buffer is sized for the screen rows plus
// the scroll-back rows, so SetRows and SetScrollBackRows both resize it and put the bar back at
// the bottom. The size and cell setters must run on the GUI thread. The cell writers request no
// repaint, which is left to their caller; Clear and ClearAll do request one.
constexpr std::int32_t kInitialColumns = 80;
constexpr std::int32_t kInitialBufferRows = 26;
constexpr std::int32_t kMinimumColumns = 3;
constexpr std::int32_t kMinimumRows = 3;

}  // namespace

TSkTerminal::TSkTerminal(skfw::TComponent* owner) : skfw::TCustomPanel(owner) {
    SetControlStyle(ControlStyle() & ~skfw::csAcceptsControls);
    // Needed before SetRows below, which adds it to the row count for the buffer height and the
    // bar's range.
    FScrollBackRows = 250;
    FDrawFinOK = true;
    FFromScroll = false;
    FDrawBuffer = std::make_unique<skfw::TBitmap>();
    FScrollBack = false;
    FBuffer = std::make_unique<TSkTerminalBuffer>(this, kInitialColumns, kInitialBufferRows);
    FOldBuffer = std::make_unique<TSkTerminalBuffer>(this, kInitialColumns, kInitialBufferRows);

    FScrollBar = skfw::TComponent::CreateOwned<skfw::TScrollBar>(this);
    FScrollBar->SetKind(skfw::TScrollBarKind::sbVertical);
    FScrollBar->SetVisible(false);  // shown at run time while ScrollBack is on
    FScrollBar->SetParent(this);
    FScrollBar->SetAlign(skfw::TAlign::alRight);
    FScrollBar->SetTabStop(false);
    FScrollBar->SetDoubleBuffered(true);
    // Starting values only: SetRows and SetScrollBackRows work out the range, page and position
    // from the row counts.
    FScrollBar->SetPageSize(24);
    FScrollBar->SetMax(25);
    FScrollBar->SetLargeChange(24);
    FScrollBar->SetPosition(0);
    FScrollBar->SetOnScroll([this](skfw::TObject* sender, skfw::TScrollCode code, int& pos) {
        ScrollBarScroll(sender, code, pos);
    });
    FScrollPos = 0;
    SetTabStop(true);
    FLocalEchoColor = skfw::clWhite;

    FFont = std::make_unique<skfw::TFont>();
    ResetFont();
    FOldFontColor = FFont->Color();
    SetupFont();
    FInFontChanged = false;
    // Attached after the font is set up, so the changes made above do not call FontChanged on a
    // half-built terminal.
    FFont->SetOnChange([this](skfw::TObject* sender) { FontChanged(sender); });

    // The size and colour go through the setters, which use the buffer and the bar, so both must
    // exist by now.
    SetRows(25);
    SetColumns(80);
    // Follows the sizing, so that rows and columns added there get the background as well.
    SetColor(skfw::clBlack);
    FBuffer->ClearBuffer();

    // The relay to the comm component; at design time the terminal neither receives nor sends.
    FDispatcher = std::make_unique<TSkDispatcher>(this);
    FDispatcher->SetActive(!Designing());

    FTextWidth = Width();
    FTextHeight = Height();
    FCaretX = 0;
    FCaretY = 0;
    FCapture = false;
    FCaptureFile.clear();
    FPainted = true;
    FBlinkTime = 200;
    FEmulation = nullptr;
    // Installed last: the sizing done above runs without this check.
    SetOnCanResize([this](skfw::TObject* sender, int& w, int& h, bool& resize) {
        OnCanResizeEventHandler(sender, w, h, resize);
    });
}

TSkTerminal::~TSkTerminal() {
    if (Focused())
        RestoreCaretBlinkTime();
    FEmulation = nullptr;
    // What was written is in the file already (no buffer of our own): closing loses nothing.
    CloseCaptureFile();
    // Leaves the comm component's client list: no block reaches a terminal being destroyed.
    FDispatcher.reset();
    // Both handlers capture this terminal. They are cleared so that a late scroll or font change
    // cannot call into one that is partly destroyed.
    FScrollBar->SetOnScroll({});
    FFont->SetOnChange({});
    ForgetWindowImage();
}

void TSkTerminal::ResetFont() {
    FFont->SetName("Terminal");
    FFont->SetSize(10);
    FFont->SetStyle(0);
    // The screen is a grid of cells, which needs characters of equal width.
    FFont->SetPitch(skfw::TFontPitch::fpFixed);
    FFont->SetColor(skfw::clWhite);
    FFont->SetCharset(skfw::ANSI_CHARSET);
}

// --- dimensions -------------------------------------------------------------------------------

void TSkTerminal::SetColumns(std::int32_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetColumns");
    // Raised to the minimum before the comparison, so asking for 1 column when there are already 3
    // changes nothing.
    if (value < kMinimumColumns)
        value = kMinimumColumns;
    if (value == FColumns)
        return;
    // Stored before ReadjustWidth, which is not given the new count.
    FColumns = value;
    FBuffer->AdjustWidth(value);
    ReadjustWidth();
    Invalidate();
}

void TSkTerminal::SetRows(std::int32_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetRows");
    if (value < kMinimumRows)
        value = kMinimumRows;
    if (value == FRows)
        return;
    // The buffer keeps the screen rows by the row count still in force.
    FBuffer->AdjustHeight(value + FScrollBackRows);
    // Decides below whether the page is set before or after the range: shrinking sets the page
    // first, growing the range first.
    const std::int32_t old = FRows;
    // The row count, the height and the repaint follow whether or not the bar took its values.
    const auto finish = [this, value] {
        // Only here does the new count come into force, after the buffer has been resized.
        FRows = value;
        ReadjustHeight();
        Invalidate();
    };
    try {
        // The page never exceeds the bar's range on the way.
        if (old > value) {
            FScrollBar->SetLargeChange(value);
            FScrollBar->SetPageSize(value);
        }
        // Positions count from 0, so the maximum is the number of lines less one: 250 scroll-back
        // rows and 25 screen rows give 274.
        FScrollBar->SetMax(FScrollBackRows + value - 1);
        if (old < value) {
            FScrollBar->SetLargeChange(value);
            FScrollBar->SetPageSize(value);
        }
        FScrollPos = 0;
        FScrollBar->SetPosition(FScrollBackRows);
    } catch (...) {
        // The buffer already has its new height, so the row count must follow it even when the bar
        // throws; the caller still gets the exception.
        finish();
        throw;
    }
    finish();
}

void TSkTerminal::SetScrollBackRows(std::int32_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetScrollBackRows");
    if (value == FScrollBackRows)
        return;
    // Zero and negative values become 1, so this setter never stores an empty scroll-back.
    if (value <= 0)
        value = 1;
    FBuffer->AdjustHeight(value + FRows);
    // For 100 scroll-back rows and 25 screen rows: 125 lines, maximum 124, position 100.
    FScrollBar->SetMax(value + FRows - 1);
    FScrollBar->SetPosition(value);
    FScrollBar->SetLargeChange(FRows);
    FScrollBar->SetPageSize(FRows);
    // Goes with the bar at its bottom position, as in SetRows; a view scrolled back before the
    // change returns to the screen.
    FScrollPos = 0;
    // Stored last: the buffer is resized while the field still holds the old count.
    FScrollBackRows = value;
    Invalidate();
}

void TSkTerminal::SetScrollBack(bool value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetScrollBack");
    if (value == FScrollBack)
        return;
    // This setter does not resize the buffer: the scroll-back rows stay allocated while the bar is
    // hidden.
    FScrollBack = value;
    ReadjustWidth();
    if (!Designing())
        FScrollBar->SetVisible(value);
    Invalidate();
}

// --- colours ----------------------------------------------------------------------------------

void TSkTerminal::SetColor(TColor value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetColor");
    // There is no early return for an unchanged value: each call gives every cell this background,
    // replacing any that received text had set.
    FColor = value;
    SetBackgroundForAll(value);
    Invalidate();
}

void TSkTerminal::SetColorForAll(TColor value) {
    // Runs over the whole buffer height, scroll-back included, and changes only the text colour.
    // It neither checks the thread nor requests a repaint, so both are up to the caller.
    for (std::int32_t i = 0; i < FBuffer->Height(); ++i) {
        TSkTerminalLine line = FBuffer->GetLine(i);
        TSkTerminalChar* cells = line.MutableCells();
        for (std::int32_t x = 0; x < line.Length(); ++x)
            cells[x].FCol = value;
    }
}

void TSkTerminal::SetBackgroundForAll(TColor value) {
    // The same walk for the background; SetColor requests the repaint after it.
    for (std::int32_t i = 0; i < FBuffer->Height(); ++i) {
        TSkTerminalLine line = FBuffer->GetLine(i);
        TSkTerminalChar* cells = line.MutableCells();
        for (std::int32_t x = 0; x < line.Length(); ++x)
            cells[x].BCol = value;
    }
}

// --- cells ------------------------------------------------------------------------------------

std::uint8_t TSkTerminal::GetCharacter(std::int32_t x, std::int32_t y) const {
    // Coordinates go to the buffer unchanged; nothing is checked or converted here, nor in the two
    // readers below.
    return FBuffer->GetCharacter(x, y);
}

TColor TSkTerminal::GetCharacterColor(std::int32_t x, std::int32_t y) const {
    return FBuffer->GetColor(x, y);
}

TColor TSkTerminal::GetCharacterBackground(std::int32_t x, std::int32_t y) const {
    return FBuffer->GetBackground(x, y);
}

void TSkTerminal::SetBufferChar(std::int32_t x, std::int32_t y, std::uint8_t value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBufferChar");
    // Changes the character alone and leaves the cell's colours; no repaint is requested, so a
    // caller can write many cells and repaint once.
    FBuffer->SetCharacter(x, y, value);
}

void TSkTerminal::SetBufferColor(std::int32_t x, std::int32_t y, TColor value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBufferColor");
    FBuffer->SetColor(x, y, value);
}

void TSkTerminal::SetBufferBackground(std::int32_t x, std::int32_t y, TColor value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBufferBackground");
    FBuffer->SetBackground(x, y, value);
}

void TSkTerminal::SetBufferCell(std::int32_t x, std::int32_t y, const TSkTerminalChar& value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBufferCell");
    // Writes the character and both colours in one step, in place of three separate calls.
    FBuffer->WriteCell(x, y, value);
}

void TSkTerminal::SetBufferCells(std::int32_t x, std::int32_t y, const TSkTerminalChar* cells,
                                 std::int32_t count) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetBufferCells");
    // An empty or negative count ends here, before the buffer is asked for cells to write.
    if (count < 1)
        return;
    // The source must hold at least count cells; they are copied as one run starting at x, y.
    std::copy_n(cells, count, FBuffer->CellsForWrite(x, y, count));
}

void TSkTerminal::FillBufferCells(std::int32_t x, std::int32_t y, std::int32_t count,
                                  const TSkTerminalChar& value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::FillBufferCells");
    if (count < 1)
        return;
    // Like SetBufferCells, but with the one value repeated count times.
    std::fill_n(FBuffer->CellsForWrite(x, y, count), count, value);
}

// --- clearing ---------------------------------------------------------------------------------

void TSkTerminal::Clear() {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::Clear");
    FBuffer->ClearScreen();
    Invalidate();
}

void TSkTerminal::ClearAll() {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::ClearAll");
    FBuffer->ClearBuffer();
    Invalidate();
}

void TSkTerminal::ClearScreenBuffer() {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::ClearScreenBuffer");
    // What Clear does, without the repaint, for callers that go on drawing.
    FBuffer->ClearScreen();
}

void TSkTerminal::ClearAllBuffer() {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::ClearAllBuffer");
    // ClearAll without the repaint.
    FBuffer->ClearBuffer();
}

}  // namespace skcomm
