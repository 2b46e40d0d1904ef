// The emulation base (the link to its terminal and the typed characters both library
// emulations send) and the TTY emulation.
#include "platform/CodePage.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

namespace {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;

}  // namespace

// --- ISkTerminalEmulation ---------------------------------------------------------------------

ISkTerminalEmulation::ISkTerminalEmulation(skfw::TComponent* owner) : skfw::TComponent(owner) {}

ISkTerminalEmulation::~ISkTerminalEmulation() = default;

void ISkTerminalEmulation::SetTerminal(TSkTerminal* value) {
    FTerminal = value;
    if (value != nullptr)
        value->FreeNotification(this);
}

void ISkTerminalEmulation::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    if (operation == skfw::TOperation::opRemove && FTerminal != nullptr &&
        component == static_cast<skfw::TComponent*>(FTerminal))
        FTerminal = nullptr;
    skfw::TComponent::Notification(component, operation);
}

void ISkTerminalEmulation::SendTypedCharacter(char16_t key) {
    if (FTerminal == nullptr)
        return;
    if (key == kCarriageReturn)
        FTerminal->WriteText("\r\n");
    else
        FTerminal->WriteChar(static_cast<char>(key & 0xFF));
}

// --- TSkTTYEmulation --------------------------------------------------------------------------

TSkTTYEmulation::TSkTTYEmulation(skfw::TComponent* owner) : ISkTerminalEmulation(owner) {}

TSkTTYEmulation::~TSkTTYEmulation() = default;

void TSkTTYEmulation::DataArrived(PSkData data, std::int32_t count) {
    if (count < 1)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // A CR that ended the previous block and an LF that starts this one are one line step.
    const std::int32_t s = FLastChar == kCarriageReturn && bytes[0] == kLineFeed ? 1 : 0;
    FLastChar = bytes[count - 1];
    if (FTerminal == nullptr)
        return;
    FText.clear();
    skos::AppendCp1252AsUnicode(FText, bytes + s, static_cast<std::size_t>(count - s));
    FTerminal->AddControlText(FText, FTerminal->Font()->Color(), FTerminal->Color());
    FText.clear();
}

void TSkTTYEmulation::KeyDown(std::uint16_t& /*key*/, skfw::TShiftState /*shift*/) {}

void TSkTTYEmulation::KeyPress(char16_t& key) {
    SendTypedCharacter(key);
}

void TSkTTYEmulation::KeyUp(std::uint16_t& /*key*/, skfw::TShiftState /*shift*/) {}

}  // namespace skcomm
