// libvterm's own screen layer as the reference for the VT emulation: fed the same blocks, it
// gives each cell and the cursor in the terminal's terms (code page 1252 character, TColor
// foreground and background after reverse video, rows from the bottom), and records the rows it
// pushes into its scroll-back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/SkTerminal.h"

struct VTerm;
struct VTermScreen;

namespace sktest {

class VtReference {
  public:
    // A screen of `rows` × `columns`; the default colours are those a terminal gives blank
    // cells (its font colour and Color).
    VtReference(int rows, int columns, skcomm::TColor defaultFg, skcomm::TColor defaultBg);
    ~VtReference();
    VtReference(const VtReference&) = delete;
    VtReference& operator=(const VtReference&) = delete;

    void Write(const std::string& bytes);
    // Cell (x, y), y counted from the bottom row as the terminal counts.
    skcomm::TSkTerminalChar Cell(int x, int y) const;
    int CursorX() const;
    int CursorY() const;
    // The rows pushed into the scroll-back, oldest first.
    const std::vector<std::vector<skcomm::TSkTerminalChar>>& Pushed() const { return pushed_; }

  private:
    static int PushLine(int cols, const void* cells, void* user);

    VTerm* vt_;
    VTermScreen* screen_;
    int rows_;
    skcomm::TColor defaultFg_;
    skcomm::TColor defaultBg_;
    std::vector<std::vector<skcomm::TSkTerminalChar>> pushed_;
};

// The character every scroll-back row is given by MarkScrollBack: a row that still holds it
// was not pushed there.
inline constexpr std::uint8_t kScrollBackMark = '~';
void MarkScrollBack(skcomm::TSkTerminal& terminal);

// How the terminal's screen and scroll-back differ from the reference's: "" when they do not;
// otherwise the first few differing cells, the cursor, and the first differing pushed row. The
// terminal's scroll-back must have been marked before the stream: the row above the pushed ones
// must still hold the mark (no row more was pushed).
std::string CompareWithReference(const skcomm::TSkTerminal& terminal, const VtReference& ref);

}  // namespace sktest
