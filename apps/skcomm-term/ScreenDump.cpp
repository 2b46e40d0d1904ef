#include "apps/skcomm-term/ScreenDump.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace skterm {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kControlPictures = 0x2400;  // U+2400 SYMBOL FOR NULL, then one per control
constexpr char32_t kDeletePicture = 0x2421;

// Red is in the lowest byte: 0xFF8000 gives "#0080FF". The buffer holds exactly the seven
// characters and the closing zero.
std::string HexColour(skfw::TColor color) {
    const auto rgb = static_cast<std::uint32_t>(skfw::ColorToRGB(color));
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF,
                  (rgb >> 16) & 0xFF);
    return text;
}

// The character a cell shows as text on a terminal: control characters as their pictures.
char32_t Printable(std::uint8_t byte) {
    const char16_t c = skos::Cp1252ToUnicode(byte);
    // The pictures lie in the order of the controls, so ESC, 0x1B, becomes U+241B.
    if (c < 0x20)
        return kControlPictures + c;
    if (c == 0x7F)
        return kDeletePicture;
    // A result still in this range is a C1 control, which a terminal could act on.
    if (c >= 0x80 && c < 0xA0)
        return kReplacement;
    return c;
}

void AppendJsonCharacter(std::string& out, char16_t c) {
    switch (c) {
        case u'"':
            out += "\\\"";
            return;
        case u'\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        char text[8];
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(c));
        out += text;
        return;
    }
    skos::AppendUtf8(out, c);
}

// Writes the brackets and the separators between rows; `cell` appends the row's own content. With
// 25 rows y runs from 24 to 0, and only row 24 has no comma before it.
template <class Cell>
void AppendRows(std::string& out, const skcomm::TSkTerminal& terminal, Cell cell) {
    out += "[";
    for (std::int32_t y = terminal.Rows() - 1; y >= 0; --y) {
        out += y == terminal.Rows() - 1 ? "\n  " : ",\n  ";
        cell(out, y);
    }
    out += "]";
}

}  // namespace

std::string ScreenAsText(const skcomm::TSkTerminal& terminal) {
    std::string out;
    for (std::int32_t y = terminal.Rows() - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < terminal.Columns(); ++x)
            skos::AppendUtf8(out, Printable(terminal.GetCharacter(x, y)));
        out += '\n';
    }
    return out;
}

std::string ScreenAsJson(const skcomm::TSkTerminal& terminal) {
    const std::int32_t columns = terminal.Columns();
    std::string out = "{\"columns\": " + std::to_string(columns) +
                      ", \"rows\": " + std::to_string(terminal.Rows()) +
                      ", \"caret\": {\"x\": " + std::to_string(terminal.CaretX()) +
                      ", \"y\": " + std::to_string(terminal.CaretY()) + "},\n\"lines\": ";
    AppendRows(out, terminal, [&](std::string& o, std::int32_t y) {
        o += '"';
        for (std::int32_t x = 0; x < columns; ++x)
            AppendJsonCharacter(o, skos::Cp1252ToUnicode(terminal.GetCharacter(x, y)));
        o += '"';
    });
    // Returns the row writer for one of the two colour planes. `foreground` is captured by value
    // because the parameter is gone by the time AppendRows calls the writer.
    const auto colours = [&](bool foreground) {
        return [&terminal, columns, foreground](std::string& o, std::int32_t y) {
            o += '[';
            for (std::int32_t x = 0; x < columns; ++x) {
                if (x > 0)
                    o += ", ";
                o += '"';
                o += HexColour(foreground ? terminal.GetCharacterColor(x, y)
                                          : terminal.GetCharacterBackground(x, y));
                o += '"';
            }
            o += ']';
        };
    };
    out += ",\n\"fg\": ";
    AppendRows(out, terminal, colours(true));
    out += ",\n\"bg\": ";
    AppendRows(out, terminal, colours(false));
    out += "}\n";
    return out;
}

}  // namespace skterm
