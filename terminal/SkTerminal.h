// The terminal control: a character screen of Rows × Columns cells with a foreground and a
// background colour each, a scroll-back of older rows above it, text output at a caret, and a
// picture drawn incrementally from an off-screen image in a fixed-pitch font; a client of a comm
// component whose received blocks it captures, reports and hands to its emulation, which also
// turns typed keys into bytes for the port.
//
// Coordinates: column X from 0 at the left; row Y from 0 at the bottom of the screen (the
// newest row) upwards into the scroll-back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "framework/Streams.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/ExtCtrls.h"
#include "framework/gui/Font.h"
#include "framework/gui/StdCtrls.h"

namespace skcomm {

using skfw::TColor;

class TSkTerminal;

// --- emulations -------------------------------------------------------------------------------

// The base of the components that interpret a terminal's received data and keys: the terminal
// hands every received block and every key event to the emulation assigned to its Emulation.
// One emulation serves one terminal at a time, the one whose Emulation was set to it last; each
// hears of the other's destruction.
class ISkTerminalEmulation : public skfw::TComponent {
  public:
    explicit ISkTerminalEmulation(skfw::TComponent* owner);
    ~ISkTerminalEmulation() override;

    // A received block (count >= 1; the bytes are valid during the call only), after the
    // terminal's capture and OnDataReceived.
    virtual void DataArrived(PSkData data, std::int32_t count) = 0;
    // The terminal's key events, for a key that is not 0; KeyPress after the local echo.
    virtual void KeyDown(std::uint16_t& key, skfw::TShiftState shift) = 0;
    virtual void KeyPress(char16_t& key) = 0;
    virtual void KeyUp(std::uint16_t& key, skfw::TShiftState shift) = 0;

    // Called by the terminal's Emulation setter; applications do not call it.
    void SetTerminal(TSkTerminal* value);
    TSkTerminal* Terminal() const { return FTerminal; }

  protected:
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;
    // What both library emulations do with a typed character: Enter (13) goes out as CR LF,
    // any other character as its low 8 bits. Nothing without a terminal.
    void SendTypedCharacter(char16_t key);

    TSkTerminal* FTerminal = nullptr;  // not owned
};

// Received text shown as it is, in the terminal's colours (CR, LF, backspace and tab act as the
// terminal's text output says; every other byte, escape included, is a character); typed
// characters sent as they are.
class TSkTTYEmulation : public ISkTerminalEmulation {
  public:
    explicit TSkTTYEmulation(skfw::TComponent* owner);
    ~TSkTTYEmulation() override;

    void DataArrived(PSkData data, std::int32_t count) override;
    void KeyDown(std::uint16_t& key, skfw::TShiftState shift) override;
    void KeyPress(char16_t& key) override;
    void KeyUp(std::uint16_t& key, skfw::TShiftState shift) override;

  private:
    // The last byte of the previous block: an LF that starts a block after a CR that ended the
    // one before completes that CR's line step instead of making another.
    std::uint8_t FLastChar = ' ';
    std::u16string FText;  // the text of the block being shown (kept for its capacity)
};

// --- the screen buffer ------------------------------------------------------------------------

// One character cell.
struct TSkTerminalChar {
    std::uint8_t Ch = 0;  // the character code, drawn through the system's ANSI code page
    TColor FCol = 0;      // foreground (text) colour
    TColor BCol = 0;      // background colour
    friend bool operator==(const TSkTerminalChar&, const TSkTerminalChar&) = default;
};

// One row of cells: a shared handle. Copies of a handle refer to the same row, and a change
// made through any of them is seen through all; the row lives as long as one handle does.
class TSkTerminalLine {
  public:
    // A row without cells.
    TSkTerminalLine();
    // A row of `length` cells of character code 0 and colour 0.
    explicit TSkTerminalLine(std::int32_t length);

    std::int32_t Length() const { return static_cast<std::int32_t>(row_->cells.size()); }
    // Resizes the row itself (every handle sees it): new cells take `fill`.
    void SetLength(std::int32_t length, const TSkTerminalChar& fill = {});
    const TSkTerminalChar& operator[](std::int32_t i) const {
        return row_->cells[static_cast<std::size_t>(i)];
    }
    // Write access: counts as a change of the row (for the painter's comparison).
    TSkTerminalChar& operator[](std::int32_t i) {
        Written(i, i + 1);
        return row_->cells[static_cast<std::size_t>(i)];
    }
    const TSkTerminalChar* Cells() const { return row_->cells.data(); }
    // All cells, for writing.
    TSkTerminalChar* MutableCells() {
        Written(0, Length());
        return row_->cells.data();
    }
    // The `count` cells from `from` on, for writing (the row's first cell is returned: the
    // caller writes at from to from + count - 1 only).
    TSkTerminalChar* MutableCells(std::int32_t from, std::int32_t count) {
        Written(from, from + count);
        return row_->cells.data();
    }
    // Whether both handles refer to the same row.
    bool SameRow(const TSkTerminalLine& other) const { return row_ == other.row_; }
    // The number of handles of this row.
    long UseCount() const { return row_.use_count(); }

    // The row's identity (never reused) and the count of write accesses made to it.
    std::uint64_t Id() const { return row_->id; }
    std::uint64_t Version() const { return row_->version; }

    // Where the row was written since version `since`: the cells from `from` to `to` - 1 (none
    // when from == to), when the written stretch has been followed since then (it is, from the
    // last StartWrittenSpan on); false when that is not known.
    bool WrittenSince(std::uint64_t since, std::int32_t& from, std::int32_t& to) const {
        if (row_->spanBase != since)
            return false;
        from = row_->spanFrom;
        to = row_->spanTo;
        return true;
    }
    // Follows the written stretch from the present version on (bookkeeping of the shared row,
    // allowed through any handle).
    void StartWrittenSpan() const {
        row_->spanBase = row_->version;
        row_->spanFrom = row_->spanTo = 0;
    }

  private:
    struct Row {
        std::vector<TSkTerminalChar> cells;
        std::uint64_t id;
        std::uint64_t version = 0;
        // The cells written since version spanBase: spanFrom to spanTo - 1.
        std::uint64_t spanBase = 0;
        std::int32_t spanFrom = 0;
        std::int32_t spanTo = 0;
    };
    void Written(std::int32_t from, std::int32_t to) {
        Row& row = *row_;
        ++row.version;
        if (row.spanFrom == row.spanTo) {
            row.spanFrom = from;
            row.spanTo = to;
        } else {
            row.spanFrom = std::min(row.spanFrom, from);
            row.spanTo = std::max(row.spanTo, to);
        }
    }
    static std::shared_ptr<Row> NewRow(std::int32_t length);
    std::shared_ptr<Row> row_;
};

using TSkTerminalLineArray = std::vector<TSkTerminalLine>;

// The cells of a terminal's rows on screen and in the scroll-back: a ring of rows, so that
// scrolling by one line blanks one row and moves a position, never a row. Row Y is kept at
// physical index (WinPos − Y) mod Height. A blank cell is a space in the owner's font colour on
// the owner's Color, read when the cell is blanked.
class TSkTerminalBuffer : public skfw::TObject {
  public:
    // EInvalidPointer "Owner of TSkTerminalBuffer cannot be nil !" for a null owner. The rows are
    // zero cells (character code 0, colours 0).
    TSkTerminalBuffer(TSkTerminal* owner, std::int32_t width, std::int32_t height);
    ~TSkTerminalBuffer() override;

    // New row length: cut cells are gone, new ones are blank.
    void AdjustWidth(std::int32_t value);
    // New number of rows; the rows on the owner's screen keep their numbers.
    void AdjustHeight(std::int32_t value);
    // Takes another buffer's dimensions, owner, ring position and Modified flag, and copies the
    // cells of its rows on screen (the owner's Rows); the scroll-back rows keep theirs.
    void Assign(const TSkTerminalBuffer& value);
    // Every cell becomes blank.
    void ClearBuffer();
    // The screen rows move into the scroll-back; Rows blank rows take their place.
    void ClearScreen();
    // A blank row 0; every other row's number goes up by one; the oldest row is lost.
    void InsertLineAndScroll();

    // Cell access (range checked: "Line out of range in TSkTerminalBuffer.GetCh", "Column out
    // of range in TSkTerminalBuffer.GetCh"). Every setter marks the buffer modified, also when
    // it is refused.
    TSkTerminalChar GetCh(std::int32_t x, std::int32_t y) const;
    void SetCh(std::int32_t x, std::int32_t y, const TSkTerminalChar& value);
    std::uint8_t GetCharacter(std::int32_t x, std::int32_t y) const;
    void SetCharacter(std::int32_t x, std::int32_t y, std::uint8_t value);
    TColor GetColor(std::int32_t x, std::int32_t y) const;
    void SetColor(std::int32_t x, std::int32_t y, TColor value);
    TColor GetBackground(std::int32_t x, std::int32_t y) const;
    void SetBackground(std::int32_t x, std::int32_t y, TColor value);
    // The row itself, shared ("Line out of range in TSkTerminalBuffer.GetLine"); marks the
    // buffer modified (the caller may write into it).
    TSkTerminalLine GetLine(std::int32_t i);
    // Stores the row itself, shared, as row `i`. A row that is not Width cells long is refused
    // with the same range error (later accesses would read past it).
    void SetLine(std::int32_t i, const TSkTerminalLine& value);

    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    std::int32_t WinPos() const { return FWinPos; }
    TSkTerminal* Owner() const { return FOwner; }

    // Whether row `y` of this buffer holds the same cells as row `y` of `source` without a
    // comparison: this buffer copied them in its last Assign, and neither row was written since
    // (row ids are never reused: a match names the very row that was copied).
    bool RowInStep(std::int32_t y, const TSkTerminalBuffer& source) const {
        if (y < 0 || y >= FHeight || y >= source.FHeight || FWidth != source.FWidth)
            return false;
        const std::size_t p = Physical(y);
        const CopyRecord& copy = FCopies[p];
        const TSkTerminalLine& from = source.FBuf[source.Physical(y)];
        return copy.sourceId == from.Id() && copy.sourceVersion == from.Version() &&
               copy.ownVersion == FBuf[p].Version();
    }
    // The cells of row `y` that may differ from row `y` of `source`: all of them, or, when this
    // buffer copied that row in its last Assign and neither row was written since except the
    // source within a known stretch, that stretch (from to to - 1; none when from == to).
    void ChangedSpan(std::int32_t y, const TSkTerminalBuffer& source, std::int32_t& from,
                     std::int32_t& to) const {
        from = 0;
        to = source.FWidth;
        if (y < 0 || y >= FHeight || y >= source.FHeight || FWidth != source.FWidth)
            return;
        const std::size_t p = Physical(y);
        const CopyRecord& copy = FCopies[p];
        const TSkTerminalLine& row = source.FBuf[source.Physical(y)];
        if (copy.sourceId != row.Id() || copy.ownVersion != FBuf[p].Version())
            return;
        std::int32_t a = 0;
        std::int32_t b = 0;
        if (row.WrittenSince(copy.sourceVersion, a, b)) {
            from = std::clamp(a, 0, FWidth);
            to = std::clamp(b, from, FWidth);
        }
    }
    // Row `y` without a range check or a change of Modified (0 <= y < Height).
    const TSkTerminalLine& RowAt(std::int32_t y) const { return FBuf[Physical(y)]; }
    // Cell writes of the terminal's text output (range checked as SetCh; inline: every written
    // character takes this way).
    void WriteCell(std::int32_t x, std::int32_t y, const TSkTerminalChar& value) {
        CellForWrite(x, y) = value;
    }
    void WriteCharacter(std::int32_t x, std::int32_t y, std::uint8_t value) {
        CellForWrite(x, y).Ch = value;
    }
    // The `n` cells from (x, y) on, for writing (range checked as SetCh for the first and the
    // last; n >= 1).
    TSkTerminalChar* CellsForWrite(std::int32_t x, std::int32_t y, std::int32_t n) {
        FModified = true;
        CheckCell(x, y);
        CheckCell(x + n - 1, y);
        return FBuf[Physical(y)].MutableCells(x, n) + x;
    }

  private:
    // What Assign copied into the row at a physical index: the source row and its version, and
    // this row's version after the copy.
    struct CopyRecord {
        std::uint64_t sourceId = 0;
        std::uint64_t sourceVersion = 0;
        std::uint64_t ownVersion = 0;
    };

    std::size_t Physical(std::int32_t y) const {
        std::int32_t p = FWinPos - y;  // FHeight <= FWinPos < 3 * FHeight, 0 <= y < FHeight
        if (p >= FHeight)
            p -= FHeight;
        if (p >= FHeight)
            p -= FHeight;
        return static_cast<std::size_t>(p);
    }
    TSkTerminalChar Blank() const;
    // The cell after the range check of the cell accessors; a write access marks the buffer
    // modified first, so that a refused write does as well.
    TSkTerminalChar& CellForWrite(std::int32_t x, std::int32_t y) {
        FModified = true;
        CheckCell(x, y);
        return FBuf[Physical(y)][x];
    }
    const TSkTerminalChar& CellForRead(std::int32_t x, std::int32_t y) const {
        CheckCell(x, y);
        return FBuf[Physical(y)][x];
    }
    void CheckCell(std::int32_t x, std::int32_t y) const {
        if (y < 0 || y >= FHeight || x < 0 || x >= FWidth)
            RangeError(x, y);
    }
    [[noreturn]] void RangeError(std::int32_t x, std::int32_t y) const;
    void CheckLine(std::int32_t i) const;

    TSkTerminal* FOwner;
    TSkTerminalLineArray FBuf;
    std::int32_t FHeight;
    std::int32_t FWidth;
    std::int32_t FWinPos;
    bool FModified;
    std::vector<CopyRecord> FCopies;  // by physical index
};

// --- the terminal control ---------------------------------------------------------------------

enum TSkTerminalCursorType { crsBlock, crsUnderline, crsNone };

// A received block reported by the terminal (valid during the call only).
using TDataReceivedEvent =
    std::function<void(skfw::TObject* sender, PSkData data, std::int32_t count)>;

// The terminal runs on the thread that owns its window (debug builds end the program when it
// is used from another), and so relies on its comm component delivering on that thread (its
// default). Without focus it shows no caret.
class TSkTerminal : public skfw::TCustomPanel, public ISkCommUser {
  public:
    explicit TSkTerminal(skfw::TComponent* owner);
    // Closes a capture file that is still open and leaves the comm component's client list.
    ~TSkTerminal() override;

    // --- the data path (a client of the comm component)
    // Line events are ignored.
    void LineChanged(std::uint32_t evtMask) override;
    // A received block: written to the capture file while Capture is on (a failure raises
    // EInOutError naming the file and the system's reason, and the block goes no further), then
    // reported by OnDataReceived, then handed to the emulation.
    void DataChanged(PSkData data, std::int32_t count) override;

    TSkComm* Comm() const { return FComm; }
    // Leaves the previous comm component's client list and joins the new one's.
    void SetComm(TSkComm* value);
    ISkTerminalEmulation* Emulation() const { return FEmulation; }
    // The previous emulation is not told and keeps its reference to this terminal.
    void SetEmulation(ISkTerminalEmulation* value);
    const TDataReceivedEvent& OnDataReceived() const { return FOnDataReceived; }
    void SetOnDataReceived(TDataReceivedEvent handler) { FOnDataReceived = std::move(handler); }

    // Writes to the port through the comm component; false (0) without one, or at design time.
    bool WriteChar(char ch);
    std::int32_t WriteBuf(const void* buf, std::int32_t count);
    bool WriteText(const std::string& s);

    // --- capture: the received bytes as received, block after block
    bool Capture() const { return FCapture; }
    // Switching on opens CaptureFile (appended to with CaptureAppend, otherwise created or
    // emptied); a file that cannot be opened, or no file name, raises nothing here: the first
    // received block raises the error. Switching off closes the file.
    void SetCapture(bool value);
    const std::string& CaptureFile() const { return FCaptureFile; }
    // While capturing: the open file is closed and the new one opened at once; a failure raises
    // EInOutError and keeps the old name, with capture on and no file open.
    void SetCaptureFile(const std::string& value);
    bool CaptureAppend() const { return FCaptureAppend; }
    void SetCaptureAppend(bool value) { FCaptureAppend = value; }

    // --- keyboard
    // Typed characters are also written on the terminal's own screen, in LocalEchoColor.
    bool LocalEcho() const { return FLocalEcho; }
    void SetLocalEcho(bool value) { FLocalEcho = value; }
    TColor LocalEchoColor() const { return FLocalEchoColor; }
    void SetLocalEchoColor(TColor value) { FLocalEchoColor = value; }

    // --- text output
    // Writes `text` at the caret in the given colours: backspace (8) blanks the cell before the
    // caret, tab (9) writes 8 spaces, line feed (10) and carriage return (13) make a line step
    // (a CR LF or LF CR pair makes one); every other character is stored as its byte of the
    // ANSI code page (or its low 8 bits when the code page lacks it). Wraps at the last column.
    void AddControlText(const std::u16string& text, TColor color, TColor bkg);
    // Writes every byte at the caret as a character, in the colours the cells have.
    void AddText(const std::string& text);
    // Moves the caret, clamped to the screen.
    void GotoXY(std::int32_t x, std::int32_t y);
    // Scrolls the screen up by `nrLines` new blank bottom rows.
    void InsertAndScrollF(std::int32_t nrLines);
    // Moves the view by `nrLines` rows towards the newest rows (negative: back into the
    // scroll-back); returns the distance moved.
    std::int32_t Scroll(std::int32_t nrLines);
    void Clear();
    void ClearAll();
    void ClearScreenBuffer();
    void ClearAllBuffer();

    // --- cells (Y is a buffer row: 0 to Rows + ScrollBackRows − 1)
    std::uint8_t GetCharacter(std::int32_t x, std::int32_t y) const;
    TColor GetCharacterColor(std::int32_t x, std::int32_t y) const;
    TColor GetCharacterBackground(std::int32_t x, std::int32_t y) const;
    // Store and draw the cell at once.
    void SetCharacter(std::int32_t x, std::int32_t y, std::uint8_t value);
    void SetCharacterColor(std::int32_t x, std::int32_t y, TColor value);
    void SetCharacterBackground(std::int32_t x, std::int32_t y, TColor value);
    // Store only: shown at the next display update.
    void SetBufferChar(std::int32_t x, std::int32_t y, std::uint8_t value);
    void SetBufferColor(std::int32_t x, std::int32_t y, TColor value);
    void SetBufferBackground(std::int32_t x, std::int32_t y, TColor value);
    // Store only, the three fields of a cell at once; `count` cells from (x, y) on in the same
    // row, copied from `cells` or all `value` (nothing for a count below 1; range checked as
    // the cell setters): an emulation's way to write cells without a call per field and cell.
    void SetBufferCell(std::int32_t x, std::int32_t y, const TSkTerminalChar& value);
    void SetBufferCells(std::int32_t x, std::int32_t y, const TSkTerminalChar* cells,
                        std::int32_t count);
    void FillBufferCells(std::int32_t x, std::int32_t y, std::int32_t count,
                         const TSkTerminalChar& value);

    // --- properties
    std::int32_t CaretX() const { return FCaretX; }
    std::int32_t CaretY() const { return FCaretY; }
    void SetCaretX(std::int32_t value) { GotoXY(value, FCaretY); }
    void SetCaretY(std::int32_t value) { GotoXY(FCaretX, value); }
    std::int32_t Columns() const { return FColumns; }
    void SetColumns(std::int32_t value);
    std::int32_t Rows() const { return FRows; }
    void SetRows(std::int32_t value);
    std::int32_t ScrollBackRows() const { return FScrollBackRows; }
    void SetScrollBackRows(std::int32_t value);
    bool ScrollBack() const { return FScrollBack; }
    void SetScrollBack(bool value);
    // The background colour of blank cells; setting it gives every cell that background.
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    // Every cell of every row, screen and scroll-back, takes the foreground / background.
    void SetColorForAll(TColor value);
    void SetBackgroundForAll(TColor value);
    // Tab, the arrows and Enter reach the terminal inside a form instead of moving the focus.
    bool WantAllKeys() const { return FWantAllKeys; }
    void SetWantAllKeys(bool value) { FWantAllKeys = value; }

    // --- drawing
    // Draws the cells that changed since the last drawing, then shows the image.
    void UpdateDisplay();

    // --- font and caret
    skfw::TFont* Font() { return FFont.get(); }
    const skfw::TFont* Font() const { return FFont.get(); }
    // Takes the font (kept fixed-pitch) and gives every cell its colour.
    void SetFont(const skfw::TFont& value);
    TSkTerminalCursorType CursorType() const { return FCursorType; }
    void SetCursorType(TSkTerminalCursorType value);
    // The caret blink time applied while the terminal has the focus, in milliseconds.
    std::int32_t BlinkTime() const { return FBlinkTime; }
    void SetBlinkTime(std::int32_t value);

    // --- read-outs
    std::int32_t CharWidth() const { return FCharWidth; }
    std::int32_t LineHeight() const { return FLineHeight; }
    std::int32_t TextWidth() const { return FTextWidth; }
    std::int32_t TextHeight() const { return FTextHeight; }
    // Rows the view is scrolled back (0: the newest rows).
    std::int32_t ScrollPos() const { return FScrollPos; }
    const TSkTerminalBuffer& Buffer() const { return *FBuffer; }
    skfw::TScrollBar* ScrollBar() const { return FScrollBar; }
    // The off-screen image of the view.
    const skfw::TBitmap& Image() const { return *FDrawBuffer; }

  protected:
    // --- drawing
    void Paint() override;
    bool WMEraseBkgnd() override;
    void DrawScroll(std::int32_t a);
    void ScrollBarScroll(skfw::TObject* sender, skfw::TScrollCode code, int& scrollPos);
    std::int32_t CalculateWidth();
    std::int32_t CalculateHeight();
    void ReadjustWidth();
    void ReadjustHeight();
    void OnCanResizeEventHandler(skfw::TObject* sender, int& newWidth, int& newHeight,
                                 bool& resize);

    // --- font, caret and focus
    void SetupFont();
    bool FindFixedFont(skfw::TFont& font);
    void FontChanged(skfw::TObject* sender);
    void SaveAndSetCaretBlinkTime();
    void RestoreCaretBlinkTime();
    void PositionCaret();
    void WMSetFocus() override;
    void WMKillFocus() override;
    unsigned WMGetDlgCode() override;
    void MouseDown(skfw::TMouseButton button, skfw::TShiftState shift, int x, int y) override;

    // --- the data path and the keyboard
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;
    void KeyDown(std::uint16_t& key, skfw::TShiftState shift) override;
    void KeyPress(char16_t& key) override;
    void KeyUp(std::uint16_t& key, skfw::TShiftState shift) override;

  private:
    // The line step: the caret one row down, or the screen scrolled up at the bottom row.
    void LineStep();
    // The caret visibility rule around drawing: hidden before, shown after (positioned first
    // by the final steps of Paint and DrawScroll).
    void HideCaretForDrawing();
    void ShowCaretAfterDrawing();
    void ShowCaretAtItsCell();
    // Hides and destroys the caret (focus loss, a new shape).
    void DestroyCaretOfFocus();
    // Sets up the image's canvas for drawing rows: font and brush from cell (0, 0).
    void SetupImageCanvas(TColor& f, TColor& b);
    // Top edge of buffer row Y in the view.
    std::int32_t RowTop(std::int32_t y) const;
    void DrawRowRuns(std::int32_t y, TColor& f, TColor& b);
    void DrawChangedRuns(std::int32_t y, TColor& f, TColor& b);
    void OutputRun(std::int32_t x, std::int32_t y);
    bool SetCellAndDraw(std::int32_t x, std::int32_t y, const TSkTerminalChar& cell);
    template <class Store>
    void StoreAndDrawCell(std::int32_t x, std::int32_t y, Store store);
    void CreateCaretShape();
    void ResetFont();
    // The capture file: opened as SetCapture and SetCaptureFile say (the error, if any, is
    // returned and also kept for the next block); written; closed.
    std::string OpenCaptureFile(const std::string& name);
    void WriteCapture(PSkData data, std::int32_t count);
    void CloseCaptureFile();
    // Whether writes may go to the port: not at design time.
    bool DispatcherActive() const;

    bool FPainted = true;
    std::int32_t FBlinkTime = 200;
    std::int32_t FSavedBlinkTime = 0;
    bool FFromScroll = false;
    bool FDrawFinOK = true;
    std::unique_ptr<TSkTerminalBuffer> FBuffer;
    std::unique_ptr<skfw::TFileStream> FFileCapt;  // the capture file while it is open
    std::int32_t FCaretHeight = 0;
    std::unique_ptr<skfw::TBitmap> FDrawBuffer;
    std::unique_ptr<TSkTerminalBuffer> FOldBuffer;
    std::int32_t FColumns = 0;
    std::unique_ptr<TSkDispatcher> FDispatcher;
    std::int32_t FRows = 0;
    bool FCaretShown = false;
    bool FCaretCreated = false;
    TSkComm* FComm = nullptr;  // not owned
    TSkTerminalCursorType FCursorType = crsBlock;
    bool FLocalEcho = false;
    std::unique_ptr<skfw::TFont> FFont;
    bool FCapture = false;
    std::string FCaptureFile;
    std::int32_t FCharWidth = 0;
    std::int32_t FLineHeight = 0;
    bool FScrollBack = false;
    std::int32_t FScrollBackRows = 0;
    skfw::TScrollBar* FScrollBar = nullptr;  // owned as a child component
    std::int32_t FCaretX = 0;
    std::int32_t FCaretY = 0;
    bool FWantAllKeys = false;
    TColor FColor = 0;
    TColor FOldFontColor = 0;
    bool FInFontChanged = false;
    std::int32_t FScrollPos = 0;
    std::int32_t FTextWidth = 0;
    std::int32_t FTextHeight = 0;
    ISkTerminalEmulation* FEmulation = nullptr;  // not owned
    bool FCaptureAppend = false;
    TColor FLocalEchoColor = skfw::clWhite;
    TDataReceivedEvent FOnDataReceived;
    // Why the capture file is not open while Capture is on ("" when it is open): the message of
    // the error the next received block raises, and its system error number.
    std::string FCaptureFailure;
    int FCaptureFailureCode = 0;

    // The run being collected for one text output (FRunLength characters of FRun), and the
    // advances of its characters.
    std::vector<char16_t> FRun;
    std::int32_t FRunLength = 0;
    std::vector<int> FAdvances;
};

}  // namespace skcomm
