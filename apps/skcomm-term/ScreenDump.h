// The screen of a terminal written out: its rows as text, or one JSON object with the size, the
// caret, the rows and the cells' colours.
#pragma once

#include <string>

#include "terminal/SkTerminal.h"

namespace skterm {

// The screen rows from the top (row Rows - 1) to the bottom (row 0), each Columns characters and
// a newline; each cell's byte as its character of code page 1252 in UTF-8. Control characters
// are shown as their pictures (U+2400 on) and the code page's undefined bytes as U+FFFD, so that
// what was received cannot act on the terminal this is printed on.
std::string ScreenAsText(const skcomm::TSkTerminal& terminal);

// {"columns": C, "rows": R, "caret": {"x": X, "y": Y}, "lines": [...], "fg": [[...]],
// "bg": [[...]]}: the lines top row first, each exactly Columns characters (code page 1252 in
// UTF-8, JSON escapes for control characters), the colours in the same order as "#RRGGBB", the
// caret in the terminal's coordinates (column, row from the bottom).
std::string ScreenAsJson(const skcomm::TSkTerminal& terminal);

}  // namespace skterm
