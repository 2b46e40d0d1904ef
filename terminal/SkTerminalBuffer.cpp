// The terminal's screen buffer: a ring of shared rows with range-checked cell access.
#include <atomic>
#include <utility>

#include "framework/Exceptions.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

namespace {

// Keeps the terminal's text in a ring of FHeight rows, with row 0 the newest and higher numbers
// older. FWinPos marks where the newest row lies, so a scroll blanks the oldest row and moves the
// mark on, and no cells are shifted. The drawing code holds a second buffer as a mirror, which
// Assign brings up to date, using row ids and versions to pass over rows untouched since the last
// copy. Scrolling, resizing, clearing and handing out a row set FModified, which the display
// update tests before drawing.
constexpr const char* kLineError = "Line out of range in TSkTerminalBuffer.GetCh";
constexpr const char* kColumnError = "Column out of range in TSkTerminalBuffer.GetCh";
constexpr const char* kGetLineError = "Line out of range in TSkTerminalBuffer.GetLine";

}  // namespace

// --- rows -------------------------------------------------------------------------------------

std::shared_ptr<TSkTerminalLine::Row> TSkTerminalLine::NewRow(std::int32_t length) {
    // Ids only have to be unique, so a relaxed counter is enough. They let a copy record tell one
    // row from another that later takes the same slot.
    static std::atomic<std::uint64_t> nextId{1};
    auto row = std::make_shared<Row>();
    row->cells.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
    row->id = nextId.fetch_add(1, std::memory_order_relaxed);
    return row;
}

TSkTerminalLine::TSkTerminalLine() : row_(NewRow(0)) {}

TSkTerminalLine::TSkTerminalLine(std::int32_t length) : row_(NewRow(length)) {}

void TSkTerminalLine::SetLength(std::int32_t length, const TSkTerminalChar& fill) {
    // The new version makes copy records of this row stale. Cells within the new length keep their
    // content, and fill goes only into added ones.
    ++row_->version;
    row_->cells.resize(static_cast<std::size_t>(length < 0 ? 0 : length), fill);
}

// --- the buffer -------------------------------------------------------------------------------

TSkTerminalBuffer::TSkTerminalBuffer(TSkTerminal* owner, std::int32_t width, std::int32_t height)
    : FOwner(owner), FHeight(height), FWidth(width), FWinPos(height), FModified(true) {
    if (FOwner == nullptr)
        throw skfw::EInvalidPointer("Owner of TSkTerminalBuffer cannot be nil !");
    FBuf.reserve(static_cast<std::size_t>(height));
    // Built one by one, so that no two slots share a row.
    for (std::int32_t i = 0; i < height; ++i)
        FBuf.emplace_back(width);
    FCopies.resize(static_cast<std::size_t>(height));
}

TSkTerminalBuffer::~TSkTerminalBuffer() = default;

// Takes the colours at the time of the call, so rows blanked earlier keep the older ones.
TSkTerminalChar TSkTerminalBuffer::Blank() const {
    return TSkTerminalChar{0x20, FOwner->Font()->Color(), FOwner->Color()};
}

void TSkTerminalBuffer::AdjustWidth(std::int32_t value) {
    // Set before the comparison, so the next display update runs even when the width stays the
    // same.
    FModified = true;
    if (value == FWidth)
        return;
    const TSkTerminalChar blank = Blank();
    for (TSkTerminalLine& row : FBuf)
        row.SetLength(value, blank);
    FWidth = value;
}

void TSkTerminalBuffer::AdjustHeight(std::int32_t value) {
    FModified = true;
    const std::int32_t h = FHeight;
    const std::int32_t n = value;
    if (n == h)
        return;
    // The slot of row 0, the newest row.
    const std::int32_t p = FWinPos % h;
    // The top screen row's physical index; FWinPos - Rows + 1 may be below zero when Rows
    // exceeds the ring (while the terminal sets its first size), hence the sign correction.
    const std::int32_t r = ((FWinPos - FOwner->Rows() + 1) % h + h) % h;
    if (n > h) {
        const TSkTerminalChar blank = Blank();
        for (std::int32_t i = h; i < n; ++i) {
            TSkTerminalLine row(FWidth);
            for (std::int32_t x = 0; x < FWidth; ++x)
                row[x] = blank;
            FBuf.push_back(std::move(row));
        }
        // Example: h = 4, n = 6, FWinPos = 5 and 3 screen rows give p = 1 and r = 3. Slots 3 and 2
        // move to 5 and 4, leaving the blank rows between the newest and the oldest. Going
        // downwards matters when n - h is smaller than the number of rows moved, as the targets
        // then overlap the sources.
        if (p < r) {
            // The screen rows wrap around the end of the ring: the older part moves to the end.
            for (std::int32_t i = h - 1; i >= (FWinPos + 1) % h; --i)
                std::swap(FBuf[static_cast<std::size_t>(i)],
                          FBuf[static_cast<std::size_t>(i + (n - h))]);
        }
        // Slot p stays the newest: in the example FWinPos becomes 7, and 7 % 6 is 1 again.
        FWinPos = p + n;
    } else {
        // Physical index n - 1 - k holds the old row k; the oldest rows are dropped.
        TSkTerminalLineArray ring(static_cast<std::size_t>(n));
        for (std::int32_t k = 0; k < n; ++k)
            ring[static_cast<std::size_t>(n - 1 - k)] = FBuf[Physical(k)];
        FBuf = std::move(ring);
        // The remainder by n is n - 1, the slot just filled with row 0.
        FWinPos = 2 * n - 1;
    }
    FHeight = n;
    // Records belong to slots, and the slots now hold other rows, so the next Assign starts
    // afresh.
    FCopies.assign(static_cast<std::size_t>(n), CopyRecord{});
}

void TSkTerminalBuffer::Assign(const TSkTerminalBuffer& value) {
    if (&value == this)
        return;
    if (value.FHeight != FHeight || value.FWidth != FWidth) {
        FBuf.resize(static_cast<std::size_t>(value.FHeight));
        for (TSkTerminalLine& row : FBuf) {
            if (row.Length() != value.FWidth)
                row.SetLength(value.FWidth);
        }
        FCopies.resize(static_cast<std::size_t>(value.FHeight));
    }
    FHeight = value.FHeight;
    FWidth = value.FWidth;
    FOwner = value.FOwner;
    // With equal height and FWinPos, a row has the same slot in both rings, so one index serves
    // both below.
    FWinPos = value.FWinPos;
    FModified = value.FModified;
    // Only rows 0 to Rows - 1 are copied; older rows of this buffer may differ from the source.
    const std::int32_t rows = std::min(FOwner->Rows(), FHeight);
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::size_t p = Physical(y);
        const TSkTerminalLine& source = value.FBuf[p];
        TSkTerminalLine& row = FBuf[p];
        CopyRecord& copy = FCopies[p];
        if (copy.sourceId == source.Id() && copy.sourceVersion == source.Version() &&
            copy.ownVersion == row.Version())
            continue;  // copied before and neither row written since
        // Only what may differ: the stretch the source row was written in since the last copy,
        // when that is known.
        std::int32_t from = 0;
        std::int32_t to = FWidth;
        ChangedSpan(y, value, from, to);
        if (from < to)
            std::copy(source.Cells() + from, source.Cells() + to,
                      row.MutableCells(from, to - from) + from);
        // The own version is read after the cells are written, so this copy is not taken for a
        // later change.
        copy = CopyRecord{source.Id(), source.Version(), row.Version()};
        source.StartWrittenSpan();
    }
}

// Blanks the whole ring, scrollback included, and leaves FWinPos alone.
void TSkTerminalBuffer::ClearBuffer() {
    const TSkTerminalChar blank = Blank();
    for (TSkTerminalLine& row : FBuf) {
        TSkTerminalChar* cells = row.MutableCells();
        std::fill(cells, cells + row.Length(), blank);
    }
    FModified = true;
}

// Scrolls the screen away instead of wiping it: with 25 rows in a ring of 100, the old row 0
// becomes row 25 and stays readable by scrolling back.
void TSkTerminalBuffer::ClearScreen() {
    const std::int32_t rows = FOwner->Rows();
    for (std::int32_t i = 0; i < rows; ++i)
        InsertLineAndScroll();
}

void TSkTerminalBuffer::InsertLineAndScroll() {
    FModified = true;
    // The slot after the newest holds the oldest row, which is reused as the new row 0.
    TSkTerminalLine& oldest = FBuf[static_cast<std::size_t>((FWinPos + 1) % FHeight)];
    const TSkTerminalChar blank = Blank();
    if (oldest.Length() != FWidth)
        oldest.SetLength(FWidth);
    TSkTerminalChar* cells = oldest.MutableCells();
    std::fill(cells, cells + FWidth, blank);
    ++FWinPos;
    // Keeps FWinPos from growing without end while its slot stays the same: with a height of 25,
    // 75 goes back to 25. It stays at least FHeight, so subtracting a row number never gives a
    // negative index.
    if (FWinPos >= 3 * FHeight)
        FWinPos = FHeight + (FWinPos % FHeight);
}

void TSkTerminalBuffer::RangeError(std::int32_t x, std::int32_t y) const {
    (void)x;
    // The line is tested first, so it is the one reported when both are out of range.
    throw skfw::ERangeError(y < 0 || y >= FHeight ? kLineError : kColumnError);
}

TSkTerminalChar TSkTerminalBuffer::GetCh(std::int32_t x, std::int32_t y) const {
    return CellForRead(x, y);
}

void TSkTerminalBuffer::SetCh(std::int32_t x, std::int32_t y, const TSkTerminalChar& value) {
    CellForWrite(x, y) = value;
}

std::uint8_t TSkTerminalBuffer::GetCharacter(std::int32_t x, std::int32_t y) const {
    return CellForRead(x, y).Ch;
}

void TSkTerminalBuffer::SetCharacter(std::int32_t x, std::int32_t y, std::uint8_t value) {
    CellForWrite(x, y).Ch = value;
}

TColor TSkTerminalBuffer::GetColor(std::int32_t x, std::int32_t y) const {
    return CellForRead(x, y).FCol;
}

void TSkTerminalBuffer::SetColor(std::int32_t x, std::int32_t y, TColor value) {
    CellForWrite(x, y).FCol = value;
}

TColor TSkTerminalBuffer::GetBackground(std::int32_t x, std::int32_t y) const {
    return CellForRead(x, y).BCol;
}

void TSkTerminalBuffer::SetBackground(std::int32_t x, std::int32_t y, TColor value) {
    CellForWrite(x, y).BCol = value;
}

void TSkTerminalBuffer::CheckLine(std::int32_t i) const {
    if (i < 0 || i >= FHeight)
        throw skfw::ERangeError(kGetLineError);
}

TSkTerminalLine TSkTerminalBuffer::GetLine(std::int32_t i) {
    // The caller can write cells through the returned row unnoticed by the buffer, so it counts as
    // modified from here on.
    FModified = true;
    CheckLine(i);
    return FBuf[Physical(i)];
}

void TSkTerminalBuffer::SetLine(std::int32_t i, const TSkTerminalLine& value) {
    FModified = true;
    CheckLine(i);
    // A row of another length is refused, since the drawing code reads a full width of cells from
    // each row.
    if (value.Length() != FWidth)
        throw skfw::ERangeError(kGetLineError);
    FBuf[Physical(i)] = value;
}

}  // namespace skcomm
