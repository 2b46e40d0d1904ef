// Where escape sequences end, and the parameters of cursor position and graphic rendition.
#include "terminal/AnsiParser.h"

#include <limits>
#include <utility>

namespace skcomm::ansi {

namespace {

// Tells byte by byte whether an escape sequence goes on, ends or breaks, and reads the numbers of
// finished ones. ansi::Scan asks ClassifySequenceByte about each byte inside a sequence before
// appending it; the emulation then passes the widened text to ParseCursorPosition, IsRendition and
// ApplyRendition. Nothing is kept between calls: the collected text and the colours belong to the
// caller.
constexpr std::uint8_t kBell = 7;

bool Intermediate(std::uint8_t b) {
    return b >= 0x20 && b <= 0x2F;
}

// ESC P (device control string), ESC X (start of string), ESC ] (operating-system command),
// ESC ^ (privacy message), ESC _ (application program command).
bool OpensControlString(std::uint8_t b) {
    return b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_';
}

}  // namespace

SequenceByte ClassifySequenceByte(std::string_view collected, std::uint8_t b) {
    // No state is kept apart from the text itself: the second byte, once collected, tells which
    // kind of sequence this is.
    if (collected.size() <= 1) {
        // The byte after the escape.
        if (b == '[' || Intermediate(b) || OpensControlString(b))
            return SequenceByte::Part;
        // The openers "[", "P", "X", "]", "^" and "_" lie in this range too, so the test above
        // must come first, or ESC [ would end at once.
        return b >= 0x30 && b <= 0x7E ? SequenceByte::Final : SequenceByte::NotPart;
    }
    const auto second = static_cast<std::uint8_t>(collected[1]);
    if (second == '[') {
        // In ESC [ 1 H the "1" (0x31) is Part and the "H" (0x48) Final; a carriage return (0x0D)
        // is NotPart.
        if (b >= 0x20 && b <= 0x3F)
            return SequenceByte::Part;
        return b >= 0x40 && b <= 0x7E ? SequenceByte::Final : SequenceByte::NotPart;
    }
    if (OpensControlString(second))
        return second == ']' && b == kBell ? SequenceByte::Final : SequenceByte::Part;
    // ESC, intermediate bytes, a final byte.
    if (Intermediate(b))
        return SequenceByte::Part;
    return b >= 0x30 && b <= 0x7E ? SequenceByte::Final : SequenceByte::NotPart;
}

bool ReadWholeNumber(std::u16string_view text, std::int32_t& value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative)
        i = 1;
    // Empty text and a lone "-" are no numbers.
    if (i == text.size())
        return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        // Tested after each digit, so v cannot overflow 64 bits however long the text. The 1 extra
        // lets 2147483648 through, needed for the smallest negative value.
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    // Here 2147483648 without a minus sign is refused, and -2147483648 passes.
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

namespace {

// ESC [ ... `final`: the parameters between "[" and the final character, or false.
bool ControlSequenceParameters(std::u16string_view cmd, char16_t final,
                               std::u16string_view& parameters) {
    if (cmd.size() < 3 || cmd[0] != kEscape || cmd[1] != u'[' || cmd.back() != final)
        return false;
    // A view into cmd, valid only as long as its text: the 7 characters of ESC [ 12;5 H give the 4
    // characters "12;5".
    parameters = cmd.substr(2, cmd.size() - 3);
    return true;
}

}  // namespace

CursorPosition ParseCursorPosition(std::u16string_view cmd, std::int32_t& column,
                                   std::int32_t& row) {
    std::u16string_view p;
    if (!ControlSequenceParameters(cmd, u'H', p))
        return CursorPosition::NotThis;
    // Must come before the search for ";", or ESC [ H would count as malformed.
    if (p.empty())
        return CursorPosition::Stay;
    const std::size_t semicolon = p.find(u';');
    if (semicolon == std::u16string_view::npos)
        return CursorPosition::Malformed;
    // Read into locals so that column and row change together or not at all.
    std::int32_t a = 0;
    std::int32_t b = 0;
    if (!ReadWholeNumber(p.substr(0, semicolon), a) || !ReadWholeNumber(p.substr(semicolon + 1), b))
        return CursorPosition::Malformed;
    column = a;
    row = b;
    return CursorPosition::Move;
}

bool IsRendition(std::u16string_view cmd) {
    std::u16string_view p;
    // Only the frame is checked: ESC [ 99 m is a rendition too, though it changes no colour.
    return ControlSequenceParameters(cmd, u'm', p);
}

void ApplyRendition(std::u16string_view cmd, Rendition& rendition, const Rendition* defaults) {
    std::u16string_view p;
    if (!ControlSequenceParameters(cmd, u'm', p))
        return;
    // Every parameter up to a ";" (one more is read after the last: "ESC [m" is a 0).
    for (;;) {
        const std::size_t semicolon = p.find(u';');
        const std::u16string_view text = p.substr(0, semicolon);
        std::int32_t v = 0;
        if (text.empty() || ReadWholeNumber(text, v)) {
            if (v == 0) {
                if (defaults != nullptr)
                    rendition = *defaults;
            } else if (v == 7) {
                // Works on the colours reached so far, so order counts: from white on black,
                // "7;31" gives red on white and "31;7" black on red.
                std::swap(rendition.fg, rendition.bg);
            } else if (v == 8) {
                rendition.fg = rendition.bg;
            } else if (v >= 30 && v <= 37) {
                rendition.fg = kColorTable[v - 30];
            } else if (v >= 40 && v <= 47) {
                rendition.bg = kColorTable[v - 40];
            }
        }
        if (semicolon == std::u16string_view::npos)
            return;
        // After a trailing ";" the rest is empty and read as 0: "31;" sets red, then the defaults.
        p.remove_prefix(semicolon + 1);
    }
}

}  // namespace skcomm::ansi
