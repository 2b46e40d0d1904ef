// The terminal's command keys, typed after its escape key: one table for the terminal's own
// list of commands and for the program's usage.
#pragma once

#include <string>

namespace skapp {

enum class TermCommand {
    None,
    Quit,
    Help,
    Break,
    ToggleDtr,
    ToggleRts,
    Status,
    ToggleEcho,
    ToggleLog,
    ToggleHex,
    ToggleTimestamps,
    SendFiles,
    ReceiveFiles,
};

inline constexpr char kDefaultEscapeKey = 0x01;  // Ctrl-A

// "Ctrl-A" for 0x01.
std::string TermKeyName(char key);

// The escape key an option gives: a letter ("a" or "A" for Ctrl-A) or caret notation ("^A").
// Raises std::invalid_argument naming `option` for anything else.
char ParseEscapeKey(const std::string& option, const std::string& text);

// The command of a key typed after the escape key: its letter in either case, or Ctrl and the
// letter (so Ctrl-A Ctrl-Q quits as Ctrl-A q does); None for any other key.
TermCommand TermCommandOf(char key);

// The command keys, a line each, ending with what the escape key typed twice does; `escape`
// names the escape key.
std::string TermCommandList(const std::string& escape);

}  // namespace skapp
