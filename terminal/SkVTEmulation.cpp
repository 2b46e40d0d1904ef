// The VT emulation: libvterm's state layer reads the stream; its callbacks write into the
// terminal's cells. libvterm counts rows from the top, the terminal from the bottom: row r of
// libvterm is terminal row Rows - 1 - r.
#include "terminal/SkVTEmulation.h"

#include <vterm.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "terminal/VtColors.h"
#include "terminal/VtGuard.h"
#include "terminal/VtText.h"

namespace skcomm {

namespace {

constexpr int kStartRows = 25;
constexpr int kStartColumns = 80;
constexpr char16_t kBackspace = 8;
constexpr char16_t kCarriageReturn = 13;
constexpr char16_t kDelete = 127;
constexpr char kPrimer[] = " \r";

VTermModifier ModifiersOf(skfw::TShiftState shift) {
    int mod = VTERM_MOD_NONE;
    if (shift & skfw::ssShift)
        mod |= VTERM_MOD_SHIFT;
    if (shift & skfw::ssAlt)
        mod |= VTERM_MOD_ALT;
    if (shift & skfw::ssCtrl)
        mod |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mod);
}

// The key libvterm encodes for a virtual key, or VTERM_KEY_NONE.
VTermKey KeyOf(std::uint16_t key) {
    using namespace skfw::vk;
    if (key >= VK_F1 && key < VK_F1 + 12)
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - VK_F1 + 1));
    switch (key) {
        case VK_UP:
            return VTERM_KEY_UP;
        case VK_DOWN:
            return VTERM_KEY_DOWN;
        case VK_LEFT:
            return VTERM_KEY_LEFT;
        case VK_RIGHT:
            return VTERM_KEY_RIGHT;
        case VK_HOME:
            return VTERM_KEY_HOME;
        case VK_END:
            return VTERM_KEY_END;
        case VK_INSERT:
            return VTERM_KEY_INS;
        case VK_DELETE:
            return VTERM_KEY_DEL;
        case VK_PRIOR:
            return VTERM_KEY_PAGEUP;
        case VK_NEXT:
            return VTERM_KEY_PAGEDOWN;
        default:
            return VTERM_KEY_NONE;
    }
}

}  // namespace

// The libvterm state of one emulation and the callbacks that carry its reports into the
// terminal's cells.
class TSkVTEmulation::Screen {
  public:
    explicit Screen(TSkVTEmulation& owner) : owner_(owner) {
        vt_ = vterm_new(kStartRows, kStartColumns);
        vterm_set_utf8(vt_, 1);
        vterm_output_set_callback(vt_, &Screen::Output, this);
        state_ = vterm_obtain_state(vt_);
        vterm_state_set_callbacks(state_, &kCallbacks, this);
        vterm_state_set_bold_highbright(state_, 1);
        vterm_state_reset(state_, 1);
        // libvterm (0.1.4) repeats the last character for ESC [ n b, and loops for ever when
        // there has been none: a space, at once returned from, gives it one (nothing is drawn,
        // no terminal is attached yet).
        vterm_input_write(vt_, kPrimer, sizeof kPrimer - 1);
    }
    ~Screen() { vterm_free(vt_); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void Receive(const std::uint8_t* data, std::size_t n) {
        TSkTerminal* t = Terminal();
        FitToTerminal(*t);
        TakeDefaultColours(*t);
        const std::string_view text = guard_.Filter(mender_.Mend(data, n));
        vterm_input_write(vt_, text.data(), text.size());
        Guarded([&] {
            FlushRun();
            return 1;
        });
        RethrowFailure();
        ShowOrHideCaret(*t);
        t->GotoXY(cursor_.col, rows_ - 1 - cursor_.row);
        t->UpdateDisplay();
    }

    void Key(VTermKey key, VTermModifier mod) {
        vterm_keyboard_key(vt_, key, mod);
        RethrowFailure();
    }

    bool Alternate() const { return alternate_; }

    // The caret's shape back, when the remote had hidden it (the emulation is going).
    void GiveCaretBack(TSkTerminal& t) {
        if (caretHidden_)
            t.SetCursorType(shownCaret_);
        caretHidden_ = false;
    }

  private:
    TSkTerminal* Terminal() const { return owner_.FTerminal; }

    // libvterm takes the terminal's size (the rows and columns can change between blocks).
    void FitToTerminal(const TSkTerminal& t) {
        if (t.Rows() == rows_ && t.Columns() == columns_)
            return;
        rows_ = t.Rows();
        columns_ = t.Columns();
        vterm_set_size(vt_, rows_, columns_);
        vterm_state_get_cursorpos(state_, &cursor_);
    }

    // The remote hides the cursor (ESC [ ? 25 l) while it redraws, or for good: the terminal's
    // caret is then crsNone, and takes back the shape it had when the remote shows it again.
    void ShowOrHideCaret(TSkTerminal& t) {
        if (!cursorVisible_ && !caretHidden_) {
            shownCaret_ = t.CursorType();
            t.SetCursorType(crsNone);
            caretHidden_ = true;
        } else if (cursorVisible_ && caretHidden_) {
            t.SetCursorType(shownCaret_);
            caretHidden_ = false;
        }
    }

    // The default colours are the terminal's font colour and Color, read for every block.
    void TakeDefaultColours(const TSkTerminal& t) {
        const TColor fg = t.Font()->Color();
        const TColor bg = t.Color();
        if (fg == defaultFg_ && bg == defaultBg_)
            return;
        defaultFg_ = fg;
        defaultBg_ = bg;
        ResolvePen();
    }

    TColor ColourOf(const VTermColor& c) const {
        if (VTERM_COLOR_IS_DEFAULT_FG(&c))
            return defaultFg_;
        if (VTERM_COLOR_IS_DEFAULT_BG(&c))
            return defaultBg_;
        if (VTERM_COLOR_IS_INDEXED(&c))
            return vt::XtermColor(c.indexed.idx);
        return vt::RgbColor(c.rgb.red, c.rgb.green, c.rgb.blue);
    }

    // The colours characters and erased cells get: the pen's, exchanged in reverse video.
    void ResolvePen() {
        const TColor fg = ColourOf(penFg_);
        const TColor bg = ColourOf(penBg_);
        cellFg_ = reverse_ ? bg : fg;
        cellBg_ = reverse_ ? fg : bg;
    }

    // The terminal row of libvterm's row r.
    std::int32_t Y(int row) const { return rows_ - 1 - row; }

    void Put(TSkTerminal& t, int row, int col, const TSkTerminalChar& cell) {
        t.SetBufferCell(col, Y(row), cell);
    }
    // What erased cells become: a space in the pen's colours.
    TSkTerminalChar ErasedCell() const { return TSkTerminalChar{' ', cellFg_, cellBg_}; }

    // A rectangle cut to the screen; false when nothing of it is left.
    bool Clip(VTermRect& r) const {
        r.start_row = std::max(r.start_row, 0);
        r.start_col = std::max(r.start_col, 0);
        r.end_row = std::min(r.end_row, rows_);
        r.end_col = std::min(r.end_col, columns_);
        return r.start_row < r.end_row && r.start_col < r.end_col;
    }

    void EraseRect(TSkTerminal& t, VTermRect r) {
        if (!Clip(r))
            return;
        const TSkTerminalChar erased = ErasedCell();
        for (int row = r.start_row; row < r.end_row; ++row)
            t.FillBufferCells(r.start_col, Y(row), r.end_col - r.start_col, erased);
    }

    void CopyRow(TSkTerminal& t, int from, int to) {
        for (int col = 0; col < columns_; ++col) {
            Put(t, to, col, t.Buffer().GetCh(col, Y(from)));
        }
    }

    // --- the callbacks ------------------------------------------------------------------------

    // Characters written one after the other on a row are kept as a run and stored at once,
    // before any other change of the cells (FlushRun at the start of each callback that reads
    // or writes cells) and at the end of the block.
    void FlushRun() {
        TSkTerminal* t = Terminal();
        if (t != nullptr && !run_.empty())
            t->SetBufferCells(runCol_, Y(runRow_), run_.data(),
                              static_cast<std::int32_t>(run_.size()));
        run_.clear();
    }

    int PutGlyph(const VTermGlyphInfo& info, VTermPos pos) {
        if (Terminal() == nullptr || pos.row < 0 || pos.row >= rows_ || pos.col < 0 ||
            pos.col >= columns_)
            return 1;
        std::uint8_t ch;
        if (info.chars[0] < 0x80 && info.chars[1] == 0) {
            ch = info.chars[0] == 0 ? ' ' : static_cast<std::uint8_t>(info.chars[0]);
        } else {
            std::size_t count = 0;
            while (count < VTERM_MAX_CHARS_PER_CELL && info.chars[count] != 0)
                ++count;
            ch = vt::CellCharacter(info.chars, count);
        }
        if (pos.row != runRow_ || pos.col != runCol_ + static_cast<int>(run_.size())) {
            FlushRun();
            runRow_ = pos.row;
            runCol_ = pos.col;
        }
        run_.push_back(TSkTerminalChar{ch, cellFg_, cellBg_});
        if (info.width > 1) {
            // The second cell of a wide character is a space that keeps its colours.
            FlushRun();
            for (int k = 1; k < info.width && pos.col + k < columns_; ++k)
                Terminal()->SetBufferChar(pos.col + k, Y(pos.row), ' ');
        }
        return 1;
    }

    // A scroll of the whole width that starts at the top row on the main screen: the rows that
    // leave the top go into the terminal's scroll-back (its own scroll), the rows below the
    // scrolled region are put back where they were, and the rows uncovered at the region's
    // bottom are erased. Any other scroll libvterm does as moves and erases of rectangles.
    int ScrollRect(VTermRect rect, int downward, int rightward) {
        FlushRun();
        TSkTerminal* t = Terminal();
        if (t == nullptr || alternate_ || rightward != 0 || downward <= 0 || rect.start_row != 0 ||
            rect.start_col != 0 || rect.end_col != columns_ || rect.end_row > rows_)
            return 0;
        const int height = rect.end_row - rect.start_row;
        const int n = std::min(downward, height);
        t->InsertAndScrollF(n);
        for (int row = rows_ - 1; row >= rect.end_row; --row)
            CopyRow(*t, row - n, row);
        // The terminal's new rows are blank already (a space in the default colours): when the
        // region reaches the bottom and the pen has the default colours, they are what an erase
        // would write.
        const TSkTerminalChar blank{' ', defaultFg_, defaultBg_};
        if (rect.end_row < rows_ || !(ErasedCell() == blank))
            EraseRect(*t, VTermRect{rect.end_row - n, rect.end_row, 0, columns_});
        return 1;
    }

    int MoveRect(VTermRect dest, VTermRect src) {
        FlushRun();
        TSkTerminal* t = Terminal();
        if (t == nullptr)
            return 1;
        const int height = std::min(src.end_row - src.start_row, dest.end_row - dest.start_row);
        const int width = std::min(src.end_col - src.start_col, dest.end_col - dest.start_col);
        if (height <= 0 || width <= 0)
            return 1;
        // Read first, then written: the rectangles may overlap.
        moved_.clear();
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c) {
                const int row = src.start_row + r;
                const int col = src.start_col + c;
                const bool inside = row >= 0 && row < rows_ && col >= 0 && col < columns_;
                moved_.push_back(inside ? t->Buffer().GetCh(col, Y(row)) : TSkTerminalChar{});
            }
        }
        std::size_t i = 0;
        for (int r = 0; r < height; ++r) {
            for (int c = 0; c < width; ++c, ++i) {
                const int row = dest.start_row + r;
                const int col = dest.start_col + c;
                if (row >= 0 && row < rows_ && col >= 0 && col < columns_)
                    Put(*t, row, col, moved_[i]);
            }
        }
        return 1;
    }

    int Erase(VTermRect rect) {
        FlushRun();
        if (TSkTerminal* t = Terminal())
            EraseRect(*t, rect);
        return 1;
    }

    int InitPen() {
        vterm_state_get_default_colors(state_, &penFg_, &penBg_);
        reverse_ = false;
        ResolvePen();
        return 1;
    }

    int SetPenAttr(VTermAttr attr, const VTermValue& value) {
        switch (attr) {
            case VTERM_ATTR_FOREGROUND:
                penFg_ = value.color;
                break;
            case VTERM_ATTR_BACKGROUND:
                penBg_ = value.color;
                break;
            case VTERM_ATTR_REVERSE:
                reverse_ = value.boolean != 0;
                break;
            default:
                return 1;  // bold comes as a bright colour; the rest has no form in a cell
        }
        ResolvePen();
        return 1;
    }

    // The alternate screen: the main screen's cells are kept aside while it shows (libvterm then
    // erases the screen) and come back when it ends.
    int SetTermProp(VTermProp prop, const VTermValue& value) {
        FlushRun();
        if (prop == VTERM_PROP_CURSORVISIBLE)
            cursorVisible_ = value.boolean != 0;
        if (prop != VTERM_PROP_ALTSCREEN)
            return 1;
        TSkTerminal* t = Terminal();
        const bool on = value.boolean != 0;
        if (on == alternate_ || t == nullptr)
            return t != nullptr ? 1 : 0;
        if (on) {
            mainRows_ = rows_;
            mainColumns_ = columns_;
            mainScreen_.clear();
            for (int row = 0; row < rows_; ++row) {
                for (int col = 0; col < columns_; ++col)
                    mainScreen_.push_back(t->Buffer().GetCh(col, Y(row)));
            }
        } else {
            for (int row = 0; row < std::min(rows_, mainRows_); ++row) {
                for (int col = 0; col < std::min(columns_, mainColumns_); ++col) {
                    Put(*t, row, col,
                        mainScreen_[static_cast<std::size_t>(row * mainColumns_ + col)]);
                }
            }
            mainScreen_.clear();
        }
        alternate_ = on;
        return 1;
    }

    void Write(const char* bytes, std::size_t n) {
        if (TSkTerminal* t = Terminal())
            t->WriteBuf(bytes, static_cast<std::int32_t>(n));
    }

    // An error in a callback (a failed write to the port, say) must not unwind through
    // libvterm: it is kept and raised when libvterm has returned.
    template <class F>
    int Guarded(F f) {
        try {
            return f();
        } catch (...) {
            if (!failure_)
                failure_ = std::current_exception();
            return 1;
        }
    }
    void RethrowFailure() {
        if (failure_) {
            std::exception_ptr e = failure_;
            failure_ = nullptr;
            std::rethrow_exception(e);
        }
    }

    static Screen& Of(void* user) { return *static_cast<Screen*>(user); }
    static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        return Of(user).Guarded([&] { return Of(user).PutGlyph(*info, pos); });
    }
    static int OnMoveCursor(VTermPos pos, VTermPos /*oldpos*/, int /*visible*/, void* user) {
        Of(user).cursor_ = pos;
        return 1;
    }
    static int OnScrollRect(VTermRect rect, int downward, int rightward, void* user) {
        return Of(user).Guarded([&] { return Of(user).ScrollRect(rect, downward, rightward); });
    }
    static int OnMoveRect(VTermRect dest, VTermRect src, void* user) {
        return Of(user).Guarded([&] { return Of(user).MoveRect(dest, src); });
    }
    static int OnErase(VTermRect rect, int /*selective*/, void* user) {
        return Of(user).Guarded([&] { return Of(user).Erase(rect); });
    }
    static int OnInitPen(void* user) { return Of(user).InitPen(); }
    static int OnSetPenAttr(VTermAttr attr, VTermValue* value, void* user) {
        return Of(user).SetPenAttr(attr, *value);
    }
    static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user) {
        return Of(user).Guarded([&] { return Of(user).SetTermProp(prop, *value); });
    }
    static int OnBell(void* /*user*/) { return 1; }
    static int OnResize(int /*rows*/, int /*cols*/, VTermPos* /*delta*/, void* /*user*/) {
        return 1;
    }
    static int OnSetLineInfo(int /*row*/, const VTermLineInfo* /*newinfo*/,
                             const VTermLineInfo* /*oldinfo*/, void* /*user*/) {
        return 1;
    }
    static void Output(const char* bytes, std::size_t n, void* user) {
        Of(user).Guarded([&] {
            Of(user).Write(bytes, n);
            return 1;
        });
    }

    static constexpr VTermStateCallbacks kCallbacks = {
        &OnPutGlyph,   &OnMoveCursor,  &OnScrollRect, &OnMoveRect, &OnErase,       &OnInitPen,
        &OnSetPenAttr, &OnSetTermProp, &OnBell,       &OnResize,   &OnSetLineInfo,
    };

    TSkVTEmulation& owner_;
    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    vt::Utf8Mender mender_;
    vt::SequenceGuard guard_;
    int rows_ = kStartRows;
    int columns_ = kStartColumns;
    VTermPos cursor_{0, 0};
    // The pen as libvterm reports it, and the cell colours it gives.
    VTermColor penFg_{};
    VTermColor penBg_{};
    bool reverse_ = false;
    TColor cellFg_ = skfw::clWhite;
    TColor cellBg_ = skfw::clBlack;
    TColor defaultFg_ = skfw::clWhite;
    TColor defaultBg_ = skfw::clBlack;
    // Whether the remote shows the cursor; whether the caret is hidden for it, and its shape.
    bool cursorVisible_ = true;
    bool caretHidden_ = false;
    TSkTerminalCursorType shownCaret_ = crsBlock;
    // The alternate screen, and the main screen's cells (top row first) while it shows.
    bool alternate_ = false;
    std::vector<TSkTerminalChar> mainScreen_;
    int mainRows_ = 0;
    int mainColumns_ = 0;
    std::vector<TSkTerminalChar> run_;  // characters not stored yet, from (runCol_, runRow_)
    int runRow_ = -1;
    int runCol_ = 0;
    std::vector<TSkTerminalChar> moved_;  // the cells of a moved rectangle (kept for its capacity)
    std::exception_ptr failure_;
};

TSkVTEmulation::TSkVTEmulation(skfw::TComponent* owner)
    : ISkTerminalEmulation(owner), FScreen(std::make_unique<Screen>(*this)) {}

TSkVTEmulation::~TSkVTEmulation() {
    if (FTerminal != nullptr)
        FScreen->GiveCaretBack(*FTerminal);
}

bool TSkVTEmulation::AlternateScreen() const {
    return FScreen->Alternate();
}

void TSkVTEmulation::DataArrived(PSkData data, std::int32_t count) {
    if (count < 1 || FTerminal == nullptr)
        return;
    FScreen->Receive(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void TSkVTEmulation::KeyDown(std::uint16_t& key, skfw::TShiftState shift) {
    const VTermKey vtKey = KeyOf(key);
    if (vtKey != VTERM_KEY_NONE && FTerminal != nullptr)
        FScreen->Key(vtKey, ModifiersOf(shift));
}

void TSkVTEmulation::KeyPress(char16_t& key) {
    if (FTerminal == nullptr)
        return;
    if (key == kCarriageReturn) {
        FScreen->Key(VTERM_KEY_ENTER, VTERM_MOD_NONE);
    } else if (key == kBackspace) {
        FTerminal->WriteChar(static_cast<char>(FBackspaceSendsBS ? kBackspace : kDelete));
    } else if (key < 0x80) {
        FTerminal->WriteChar(static_cast<char>(key));
    } else if (key < 0xD800 || key > 0xDFFF) {
        // Half of a surrogate pair has no character of its own; it sends nothing.
        std::string utf8;
        skos::AppendUtf8(utf8, key);
        FTerminal->WriteText(utf8);
    }
}

void TSkVTEmulation::KeyUp(std::uint16_t& /*key*/, skfw::TShiftState /*shift*/) {}

}  // namespace skcomm
