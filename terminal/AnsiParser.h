// Escape sequences in a received byte stream, as the ANSI emulation reads them: where a sequence
// ends, how long one may grow, and the parameters of the two sequences the emulation carries out
// (cursor position and graphic rendition). A pure unit: bytes in, events out, no terminal and no
// GUI toolkit, so that it can be tested from tables and fuzzed on its own.
//
// Where a sequence ends follows ECMA-48. A control sequence (ESC [) is parameter bytes (0x30 to
// 0x3F) and intermediate bytes (0x20 to 0x2F) up to its final byte (0x40 to 0x7E). Any other
// escape sequence is intermediate bytes up to a final byte (0x30 to 0x7E). A control string
// (ESC P, ESC X, ESC ], ESC ^, ESC _) runs to the string terminator ESC \ (the escape starts a
// new sequence, which the terminator completes); an operating-system command (ESC ]) also ends
// at BEL, as terminals accept. A byte that cannot be part of the sequence being collected (a
// control character inside ESC [, say) ends it unfinished; that byte is then read as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/gui/GuiTypes.h"

namespace skcomm::ansi {

inline constexpr std::uint8_t kEscape = 27;

// The longest sequence collected, escape included: far beyond any real one. A sequence that
// reaches it unfinished is dropped there, and the bytes after it are read as text, so a stream
// that opens a sequence and never ends it costs bounded memory and hides at most this much.
inline constexpr std::size_t kMaxSequenceLength = 256;

// What the next byte does to the sequence collected so far.
enum class SequenceByte {
    Part,     // the sequence goes on
    Final,    // the byte ends the sequence
    NotPart,  // the byte cannot be in the sequence: it ends unfinished, before the byte
};

// `collected` starts with the escape and holds at least it; `b` is not an escape (an escape
// always starts a new sequence).
SequenceByte ClassifySequenceByte(std::string_view collected, std::uint8_t b);

// Why a sequence was dropped without being carried out.
enum class DropReason {
    NotPerformed,  // complete, but not one the reader carries out
    Unfinished,    // ended by a byte that cannot be in it (the byte is read as text)
    TooLong,       // reached kMaxSequenceLength unfinished
    Interrupted,   // an escape began a new sequence before this one ended
};

// Splits `n` bytes into text and escape sequences, carrying an unfinished sequence over to the
// next call in `commandMode` and `command`. For each byte, in order:
//   - an escape: a sequence still being collected is dropped (Interrupted), sink.SequenceBegins(),
//     then a new sequence of the escape alone is offered;
//   - a byte of text (outside a sequence): passed on by sink.Text(bytes, count), in stretches
//     that never hold an escape;
//   - a byte inside a sequence: appended, and the sequence so far offered.
// Offering a sequence is sink.Offer(command): true when the sink carried it out (it is complete;
// the bytes after it are text). Otherwise a sequence that the byte completed, that the byte cannot
// belong to, or that reached the bound is dropped with sink.Dropped(command, reason) (for
// Unfinished without the byte, which is then read as text).
template <class Sink>
void Scan(bool& commandMode, std::string& command, const std::uint8_t* data, std::size_t n,
          Sink& sink) {
    std::size_t i = 0;
    while (i < n) {
        if (!commandMode) {
            const void* found = std::memchr(data + i, kEscape, n - i);
            const std::size_t at =
                found != nullptr
                    ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data)
                    : n;
            if (at > i)
                sink.Text(data + i, at - i);
            if (at == n)
                return;
            i = at;
        }
        const std::uint8_t b = data[i];
        if (b == kEscape) {
            if (commandMode)
                sink.Dropped(std::string_view(command), DropReason::Interrupted);
            sink.SequenceBegins();
            commandMode = true;
            command.assign(1, static_cast<char>(kEscape));
            if (sink.Offer(std::string_view(command)))
                commandMode = false;
            ++i;
            continue;
        }
        const SequenceByte kind = ClassifySequenceByte(command, b);
        command.push_back(static_cast<char>(b));
        if (sink.Offer(std::string_view(command))) {
            commandMode = false;
            ++i;
            continue;
        }
        if (kind == SequenceByte::NotPart) {
            command.pop_back();
            commandMode = false;
            sink.Dropped(std::string_view(command), DropReason::Unfinished);
            continue;  // the byte again, as text
        }
        ++i;
        if (kind == SequenceByte::Final) {
            commandMode = false;
            sink.Dropped(std::string_view(command), DropReason::NotPerformed);
        } else if (command.size() >= kMaxSequenceLength) {
            commandMode = false;
            sink.Dropped(std::string_view(command), DropReason::TooLong);
        }
    }
}

// --- the sequences carried out ---------------------------------------------------------------

// The colours of the rendition parameters 30 to 37 (foreground) and 40 to 47 (background):
// black, red, green (half intensity), yellow, blue, magenta, cyan, white.
inline constexpr skfw::TColor kColorTable[8] = {0x000000, 0x0000FF, 0x008000, 0x00FFFF,
                                                0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// A cursor-position sequence, ESC [ column ; row H, in the terminal's own coordinates (column
// first, then the row from the bottom, both from 0).
enum class CursorPosition {
    NotThis,    // not ESC [ ... H
    Stay,       // ESC [ H: the caret stays
    Move,       // column and row were read
    Malformed,  // ESC [ ... H whose parameters are not two whole numbers
};
// The text before the first ";" is the column and the rest the row; each must be a whole number
// (digits, a "-" in front for a negative one) that fits 32 bits.
CursorPosition ParseCursorPosition(std::u16string_view cmd, std::int32_t& column,
                                   std::int32_t& row);

// Whether `cmd` is a graphic rendition sequence, ESC [ ... m.
bool IsRendition(std::u16string_view cmd);

// The colours a rendition sequence sets.
struct Rendition {
    skfw::TColor fg;
    skfw::TColor bg;
};

// Applies the parameters of the rendition sequence `cmd` (IsRendition) in order: 0 the
// `defaults` (nothing when there are none), 7 exchanges the colours (reverse video), 8 the
// foreground takes the background (hidden text), 30 to 37 and 40 to 47 the table's colours. An
// empty parameter is 0; one that is not a whole number, and any other value, is ignored.
void ApplyRendition(std::u16string_view cmd, Rendition& rendition, const Rendition* defaults);

// A whole number (digits, a "-" in front for a negative one) that fits 32 bits, or false.
bool ReadWholeNumber(std::u16string_view text, std::int32_t& value);

}  // namespace skcomm::ansi
