/*
 * Runs libvterm beside the terminal under test and describes where the two differ. Write feeds
 * bytes to libvterm, which updates its own screen and hands lines scrolled off the top to
 * PushLine. Live cells and pushed lines both go through CellOf, so they compare directly with the
 * terminal's cells. Rows count upwards from 0 at the bottom, while libvterm counts down from the
 * top. MarkScrollBack has to run before the input is written, because CompareWithReference looks
 * for a mark left untouched.
 */
#include "support/widgets/VtReference.h"

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "terminal/VtColors.h"
#include "terminal/VtText.h"

namespace sktest {

namespace {

// libvterm puts this value in the cell to the right of a double-width character; CellOf shows it
// as a blank.
constexpr std::uint32_t kWideCharacterContinuation = 0xFFFFFFFF;

skcomm::TColor ColourOf(const VTermColor& c, skcomm::TColor defaultFg, skcomm::TColor defaultBg) {
    // The default flags come on top of an indexed or RGB colour, so they are tested first;
    // otherwise the colour stored beneath would be used.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c))
        return defaultFg;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c))
        return defaultBg;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return skcomm::vt::XtermColor(c.indexed.idx);
    return skcomm::vt::RgbColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

skcomm::TSkTerminalChar CellOf(const VTermScreenCell& c, skcomm::TColor defaultFg,
                               skcomm::TColor defaultBg) {
    skcomm::TSkTerminalChar cell;
    cell.Ch = ' ';
    if (c.chars[0] != 0 && c.chars[0] != kWideCharacterContinuation) {
        // A cell using all VTERM_MAX_CHARS_PER_CELL entries has no closing zero, so the count is
        // bounded as well.
        std::size_t count = 0;
        while (count < VTERM_MAX_CHARS_PER_CELL && c.chars[count] != 0)
            ++count;
        cell.Ch = skcomm::vt::CellCharacter(c.chars, count);
    }
    cell.FCol = ColourOf(c.fg, defaultFg, defaultBg);
    cell.BCol = ColourOf(c.bg, defaultFg, defaultBg);
    // libvterm keeps reverse as an attribute, so the colours are swapped here, after defaults are
    // resolved: a reversed default cell gets defaultBg as its foreground.
    if (c.attrs.reverse)
        std::swap(cell.FCol, cell.BCol);
    return cell;
}

std::string Describe(const skcomm::TSkTerminalChar& c) {
    char text[64];
    std::snprintf(text, sizeof text, "'%c' (0x%02X) fg %06X bg %06X",
                  c.Ch >= 0x20 && c.Ch < 0x7F ? c.Ch : '.', c.Ch, static_cast<unsigned>(c.FCol),
                  static_cast<unsigned>(c.BCol));
    return text;
}

}  // namespace

VtReference::VtReference(int rows, int columns, skcomm::TColor defaultFg, skcomm::TColor defaultBg)
    : vt_(vterm_new(rows, columns)), rows_(rows), defaultFg_(defaultFg), defaultBg_(defaultBg) {
    vterm_set_utf8(vt_, 1);
    // Bold text in one of the eight low colours takes the bright one: bold with index 1 is shown
    // as index 9.
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
    screen_ = vterm_obtain_screen(vt_);
    // The table is static because libvterm keeps the pointer to it. Only the callback for lines
    // pushed to the scroll-back is set.
    static const VTermScreenCallbacks callbacks = {
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [](int cols, const VTermScreenCell* cells, void* user) {
            return PushLine(cols, cells, user);
        },
        nullptr,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
}

VtReference::~VtReference() {
    vterm_free(vt_);
}

void VtReference::Write(const std::string& bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

// Lines are appended, so pushed_ runs from oldest to newest.
int VtReference::PushLine(int cols, const void* cells, void* user) {
    auto& self = *static_cast<VtReference*>(user);
    const auto* c = static_cast<const VTermScreenCell*>(cells);
    std::vector<skcomm::TSkTerminalChar> row;
    for (int i = 0; i < cols; ++i)
        row.push_back(CellOf(c[i], self.defaultFg_, self.defaultBg_));
    self.pushed_.push_back(std::move(row));
    return 1;
}

skcomm::TSkTerminalChar VtReference::Cell(int x, int y) const {
    VTermScreenCell cell;
    // With 24 rows, y 0 is libvterm's row 23 and y 23 its row 0.
    vterm_screen_get_cell(screen_, VTermPos{rows_ - 1 - y, x}, &cell);
    return CellOf(cell, defaultFg_, defaultBg_);
}

int VtReference::CursorX() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

int VtReference::CursorY() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return rows_ - 1 - pos.row;
}

// Fills the rows above the visible ones with the mark, so that a row the terminal writes there
// later can be told from an untouched one.
void MarkScrollBack(skcomm::TSkTerminal& terminal) {
    for (int y = terminal.Rows(); y < terminal.Rows() + terminal.ScrollBackRows(); ++y) {
        for (int x = 0; x < terminal.Columns(); ++x)
            terminal.SetBufferChar(x, y, kScrollBackMark);
    }
}

std::string CompareWithReference(const skcomm::TSkTerminal& terminal, const VtReference& ref) {
    std::string out;
    int shown = 0;
    for (int y = terminal.Rows() - 1; y >= 0; --y) {
        for (int x = 0; x < terminal.Columns(); ++x) {
            const skcomm::TSkTerminalChar ours = terminal.Buffer().GetCh(x, y);
            const skcomm::TSkTerminalChar theirs = ref.Cell(x, y);
            // Equal cells do not raise the counter, so the first five differences are listed and
            // the rest are left out.
            if (ours == theirs || ++shown > 5)
                continue;
            out += "cell (" + std::to_string(x) + ", " + std::to_string(y) + "): ours " +
                   Describe(ours) + ", libvterm " + Describe(theirs) + "\n";
        }
    }
    if (terminal.CaretX() != ref.CursorX() || terminal.CaretY() != ref.CursorY())
        out += "caret (" + std::to_string(terminal.CaretX()) + ", " +
               std::to_string(terminal.CaretY()) + "), libvterm's cursor (" +
               std::to_string(ref.CursorX()) + ", " + std::to_string(ref.CursorY()) + ")\n";
    // The newest pushed row is the terminal's row Rows, the one before it Rows + 1, and so on,
    // as far as the scroll-back reaches.
    const auto& pushed = ref.Pushed();
    const std::size_t kept =
        std::min(pushed.size(), static_cast<std::size_t>(terminal.ScrollBackRows()));
    // k 0 is the newest line: with 24 visible rows it is compared with row 24, and k 1 with row
    // 25. Pushed lines must be at least as wide as the terminal, since they are indexed by its
    // columns.
    for (std::size_t k = 0; k < kept; ++k) {
        const auto& row = pushed[pushed.size() - 1 - k];
        const int y = terminal.Rows() + static_cast<int>(k);
        for (int x = 0; x < terminal.Columns(); ++x) {
            if (terminal.Buffer().GetCh(x, y) == row[static_cast<std::size_t>(x)])
                continue;
            out += "scroll-back row " + std::to_string(y) + " (pushed " + std::to_string(k + 1) +
                   " from the newest of " + std::to_string(pushed.size()) + "), cell " +
                   std::to_string(x) + ": ours " + Describe(terminal.Buffer().GetCh(x, y)) +
                   ", libvterm " + Describe(row[static_cast<std::size_t>(x)]) + "\n";
            // One missing or extra line shifts all those above it, so the first difference ends
            // the comparison.
            return out;
        }
    }
    // The first row beyond the pushed lines must still hold the mark. With 24 visible rows and 3
    // lines pushed that is row 27. When the lines fill the scroll-back, no such row exists and the
    // check is skipped.
    const int above = terminal.Rows() + static_cast<int>(kept);
    if (above < terminal.Rows() + terminal.ScrollBackRows() &&
        terminal.GetCharacter(0, above) != kScrollBackMark)
        out += "scroll-back row " + std::to_string(above) + " was written, but libvterm pushed " +
               std::to_string(pushed.size()) + " rows\n";
    return out;
}

}  // namespace sktest
