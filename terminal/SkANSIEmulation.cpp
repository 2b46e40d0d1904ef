// The ANSI emulation: the received stream split into text and escape sequences (AnsiParser.h),
// the text drawn at the caret in the rendition's colours, and the two sequences it carries out.
#include "terminal/SkANSIEmulation.h"

#include "platform/CodePage.h"
#include "terminal/AnsiParser.h"

namespace skcomm {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;

}  // namespace

// What the scanner finds in a block, acted on: text gathered until the next drawing, the
// drawing before a sequence begins, and each sequence so far offered to IsANSICommand.
class TSkANSIEmulation::Reader {
  public:
    explicit Reader(TSkANSIEmulation& emulation) : e_(emulation) {}

    void Text(const std::uint8_t* bytes, std::size_t count) {
        skos::AppendCp1252AsUnicode(e_.FPending, bytes, count);
    }
    // Text received before a sequence is drawn with the caret and colours in force before it.
    void SequenceBegins() {
        if (!e_.FPending.empty())
            e_.DrawPending();
    }
    bool Offer(std::string_view command) {
        // One byte more than last time, unless the sequence is new.
        std::u16string& cmd = e_.FCommand;
        if (command.size() == 1 || command.size() != cmd.size() + 1)
            cmd.clear();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.data());
        skos::AppendCp1252AsUnicode(cmd, bytes + cmd.size(), command.size() - cmd.size());
        return e_.IsANSICommand(cmd);
    }
    void Dropped(std::string_view /*command*/, ansi::DropReason /*reason*/) {}

  private:
    TSkANSIEmulation& e_;
};

TSkANSIEmulation::TSkANSIEmulation(skfw::TComponent* owner) : ISkTerminalEmulation(owner) {}

TSkANSIEmulation::~TSkANSIEmulation() = default;

void TSkANSIEmulation::DrawPending() {
    if (FTerminal != nullptr)
        FTerminal->AddControlText(FPending, FLastColor, FLastBkg);
    FPending.clear();
}

void TSkANSIEmulation::DataArrived(PSkData data, std::int32_t count) {
    if (count < 1)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // A CR that ended the previous block and an LF that starts this one are one line step.
    const std::int32_t s = FLastChar == kCarriageReturn && bytes[0] == kLineFeed ? 1 : 0;
    if (FTerminal != nullptr) {
        if (FLastColor == skfw::clNone)
            FLastColor = FTerminal->Font()->Color();
        if (FLastBkg == skfw::clNone)
            FLastBkg = FTerminal->Color();
    }
    FPending.clear();
    Reader reader(*this);
    ansi::Scan(FCommandMode, FLastCommand, bytes + s, static_cast<std::size_t>(count - s), reader);
    FLastChar = bytes[count - 1];
    // Also with nothing to draw: the caret is placed and the display brought up to date after
    // every block (after a cursor position, say).
    DrawPending();
}

bool TSkANSIEmulation::IsANSICommand(const std::u16string& cmd) {
    std::int32_t column = 0;
    std::int32_t row = 0;
    switch (ansi::ParseCursorPosition(cmd, column, row)) {
        case ansi::CursorPosition::Stay:
            return true;
        case ansi::CursorPosition::Move:
            if (FTerminal != nullptr) {
                FTerminal->SetCaretX(column);
                FTerminal->SetCaretY(row);
            }
            return true;
        case ansi::CursorPosition::Malformed:
            return false;
        case ansi::CursorPosition::NotThis:
            break;
    }
    if (!ansi::IsRendition(cmd))
        return false;
    ansi::Rendition rendition{FLastColor, FLastBkg};
    if (FTerminal != nullptr) {
        const ansi::Rendition defaults{FTerminal->Font()->Color(), FTerminal->Color()};
        ansi::ApplyRendition(cmd, rendition, &defaults);
    } else {
        ansi::ApplyRendition(cmd, rendition, nullptr);
    }
    FLastColor = rendition.fg;
    FLastBkg = rendition.bg;
    return true;
}

void TSkANSIEmulation::KeyDown(std::uint16_t& /*key*/, skfw::TShiftState /*shift*/) {}

void TSkANSIEmulation::KeyPress(char16_t& key) {
    SendTypedCharacter(key);
}

void TSkANSIEmulation::KeyUp(std::uint16_t& /*key*/, skfw::TShiftState /*shift*/) {}

}  // namespace skcomm
