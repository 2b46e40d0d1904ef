/*
 * Turns keys into commands and prints the list of them, both from the table kKeys, so an entry
 * added there is recognised and listed together. An escape key is parsed into its control code,
 * and that code can be named again for display. Lookup folds control codes and capitals to small
 * letters first, so table keys must be lower case or punctuation.
 */
#include "apps/skcomm/TermCommands.h"

#include <stdexcept>

namespace skapp {

namespace {

struct KeyEntry {
    char key;
    TermCommand command;
    const char* text;
};

// In the order of the list: the two columns of each line side by side.
constexpr KeyEntry kKeys[] = {
    {'q', TermCommand::Quit, "quit (also x)"},
    {'b', TermCommand::Break, "send a break"},
    {'?', TermCommand::Help, "this list"},
    {'d', TermCommand::ToggleDtr, "DTR on/off"},
    {'i', TermCommand::Status, "settings, lines, bytes"},
    {'r', TermCommand::ToggleRts, "RTS on/off"},
    {'e', TermCommand::ToggleEcho, "local echo on/off"},
    {'h', TermCommand::ToggleHex, "hex display on/off"},
    {'t', TermCommand::ToggleTimestamps, "time stamps on/off"},
    {'l', TermCommand::ToggleLog, "logging on/off"},
    {'s', TermCommand::SendFiles, "send files"},
    {'g', TermCommand::ReceiveFiles, "get (receive) files"},
    // Not listed: picocom's habit, Ctrl-A Ctrl-X.
    {'x', TermCommand::Quit, nullptr},
};

constexpr char kControlA = 0x01;
constexpr char kControlZ = 0x1A;

}  // namespace

std::string TermKeyName(char key) {
    const auto code = static_cast<unsigned char>(key);
    // Adding the code to '@' gives the letter: 0x01 becomes 'A', 0x11 becomes 'Q'.
    if (code < 0x20)
        return std::string("Ctrl-") + static_cast<char>('@' + code);
    if (code == 0x7F)
        return "Ctrl-?";
    return std::string(1, key);
}

char ParseEscapeKey(const std::string& option, const std::string& text) {
    std::string letter = text;
    // A lone "^" keeps its size of 1, and is then refused as not being a letter.
    if (letter.size() == 2 && letter[0] == '^')
        letter = letter.substr(1);
    if (letter.size() == 1) {
        const char c = letter[0];
        if (c >= 'a' && c <= 'z')
            return static_cast<char>(c - 'a' + 1);
        if (c >= 'A' && c <= 'Z')
            return static_cast<char>(c - 'A' + 1);
    }
    throw std::invalid_argument(option + ": '" + text +
                                "' is not a letter a to z (Ctrl and the letter) or ^A to ^Z");
}

TermCommand TermCommandOf(char key) {
    char letter = key;
    // Ctrl-Q is 0x11, so 'a' + 0x11 - 0x01 gives 'q'.
    if (key >= kControlA && key <= kControlZ)
        letter = static_cast<char>('a' + key - kControlA);
    else if (key >= 'A' && key <= 'Z')
        letter = static_cast<char>(key - 'A' + 'a');
    for (const KeyEntry& k : kKeys) {
        if (k.key == letter)
            return k.command;
    }
    return TermCommand::None;
}

std::string TermCommandList(const std::string& escape) {
    std::string out;
    std::size_t column = 0;
    for (const KeyEntry& k : kKeys) {
        if (k.text == nullptr)
            continue;
        std::string cell = std::string("  ") + k.key + "  " + k.text;
        if (column == 0) {
            // Pads the left column to a fixed width; a left cell longer than 34 characters would
            // be cut here.
            cell.resize(34, ' ');
            out += cell;
        } else {
            out += cell + "\n";
        }
        column = 1 - column;
    }
    // An odd number of listed entries leaves the last row open.
    if (column == 1)
        out += "\n";
    out += "  " + escape + " again sends " + escape + " itself\n";
    return out;
}

}  // namespace skapp
