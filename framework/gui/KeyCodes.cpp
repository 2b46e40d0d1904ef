// Qt's key codes mapped onto the virtual-key codes of a US keyboard layout.
#include "framework/gui/private/KeyCodes.h"

namespace skfw::qt {

namespace {

// Turns Qt's key and mouse state into virtual-key codes, TShiftState flags and typed characters.
// VirtualKey tries the keypad first, then finds letters, digits and function keys by arithmetic,
// and last searches the table of single keys; 0 means no match. KeyCharacter takes the virtual key
// as a parameter, so a caller finds the key before the character. Nothing here keeps state between
// calls.
struct KeyEntry {
    int qtKey;
    std::uint16_t virtualKey;
};

// Keys that are not letters, digits or function keys. The shifted symbols of the US layout
// give the virtual key of their key (Shift+1, "!", is the key "1").
constexpr KeyEntry kKeys[] = {
    {Qt::Key_Backspace, vk::VK_BACK},
    {Qt::Key_Tab, vk::VK_TAB},
    {Qt::Key_Backtab, vk::VK_TAB},
    {Qt::Key_Clear, vk::VK_CLEAR},
    {Qt::Key_Return, vk::VK_RETURN},
    {Qt::Key_Enter, vk::VK_RETURN},
    {Qt::Key_Shift, vk::VK_SHIFT},
    {Qt::Key_Control, vk::VK_CONTROL},
    {Qt::Key_Alt, vk::VK_MENU},
    {Qt::Key_Pause, vk::VK_PAUSE},
    {Qt::Key_CapsLock, vk::VK_CAPITAL},
    {Qt::Key_Escape, vk::VK_ESCAPE},
    {Qt::Key_Space, vk::VK_SPACE},
    {Qt::Key_PageUp, vk::VK_PRIOR},
    {Qt::Key_PageDown, vk::VK_NEXT},
    {Qt::Key_End, vk::VK_END},
    {Qt::Key_Home, vk::VK_HOME},
    {Qt::Key_Left, vk::VK_LEFT},
    {Qt::Key_Up, vk::VK_UP},
    {Qt::Key_Right, vk::VK_RIGHT},
    {Qt::Key_Down, vk::VK_DOWN},
    {Qt::Key_Print, vk::VK_SNAPSHOT},
    {Qt::Key_Insert, vk::VK_INSERT},
    {Qt::Key_Delete, vk::VK_DELETE},
    {Qt::Key_Help, vk::VK_HELP},
    {Qt::Key_Meta, vk::VK_LWIN},
    {Qt::Key_Menu, vk::VK_APPS},
    {Qt::Key_NumLock, vk::VK_NUMLOCK},
    {Qt::Key_ScrollLock, vk::VK_SCROLL},
    {Qt::Key_Semicolon, vk::VK_OEM_1},
    {Qt::Key_Colon, vk::VK_OEM_1},
    {Qt::Key_Equal, vk::VK_OEM_PLUS},
    {Qt::Key_Plus, vk::VK_OEM_PLUS},
    {Qt::Key_Comma, vk::VK_OEM_COMMA},
    {Qt::Key_Less, vk::VK_OEM_COMMA},
    {Qt::Key_Minus, vk::VK_OEM_MINUS},
    {Qt::Key_Underscore, vk::VK_OEM_MINUS},
    {Qt::Key_Period, vk::VK_OEM_PERIOD},
    {Qt::Key_Greater, vk::VK_OEM_PERIOD},
    {Qt::Key_Slash, vk::VK_OEM_2},
    {Qt::Key_Question, vk::VK_OEM_2},
    {Qt::Key_QuoteLeft, vk::VK_OEM_3},
    {Qt::Key_AsciiTilde, vk::VK_OEM_3},
    {Qt::Key_BracketLeft, vk::VK_OEM_4},
    {Qt::Key_BraceLeft, vk::VK_OEM_4},
    {Qt::Key_Backslash, vk::VK_OEM_5},
    {Qt::Key_Bar, vk::VK_OEM_5},
    {Qt::Key_BracketRight, vk::VK_OEM_6},
    {Qt::Key_BraceRight, vk::VK_OEM_6},
    {Qt::Key_Apostrophe, vk::VK_OEM_7},
    {Qt::Key_QuoteDbl, vk::VK_OEM_7},
    {Qt::Key_Exclam, '1'},
    {Qt::Key_At, '2'},
    {Qt::Key_NumberSign, '3'},
    {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},
    {Qt::Key_AsciiCircum, '6'},
    {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'},
    {Qt::Key_ParenLeft, '9'},
    {Qt::Key_ParenRight, '0'},
};

// The keypad's keys that are not digits.
std::uint16_t KeypadKey(int key) {
    // 0 is not an error here: it sends VirtualKey on to its general mapping. The keypad's Enter,
    // for example, gets 0 and is then found in kKeys as VK_RETURN.
    switch (key) {
        case Qt::Key_Asterisk:
            return vk::VK_MULTIPLY;
        case Qt::Key_Plus:
            return vk::VK_ADD;
        case Qt::Key_Minus:
            return vk::VK_SUBTRACT;
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return vk::VK_DECIMAL;
        case Qt::Key_Slash:
            return vk::VK_DIVIDE;
        default:
            return 0;
    }
}

}  // namespace

std::uint16_t VirtualKey(const QKeyEvent& event) {
    const int key = event.key();
    // Qt gives the keypad's digits and signs the same codes as the main block's and marks them
    // only by this modifier, so it is tested before the ranges below. Key_5 gives VK_NUMPAD0 + 5
    // with it and '5' without it.
    if (event.modifiers() & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return static_cast<std::uint16_t>(vk::VK_NUMPAD0 + (key - Qt::Key_0));
        if (const std::uint16_t k = KeypadKey(key))
            return k;
    }
    // Qt's code names the key, not the case typed, and the virtual keys are the capital letters:
    // Key_C gives 'A' + 2, which is 'C'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<std::uint16_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<std::uint16_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<std::uint16_t>(vk::VK_F1 + (key - Qt::Key_F1));
    for (const KeyEntry& entry : kKeys) {
        if (entry.qtKey == key)
            return entry.virtualKey;
    }
    return 0;
}

TShiftState ShiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState shift = 0;
    // The flags are independent and add up: Shift with the left button held gives ssShift |
    // ssLeft. Modifiers not tested here, such as Meta, leave no trace.
    if (modifiers & Qt::ShiftModifier)
        shift |= ssShift;
    if (modifiers & Qt::AltModifier)
        shift |= ssAlt;
    if (modifiers & Qt::ControlModifier)
        shift |= ssCtrl;
    if (buttons & Qt::LeftButton)
        shift |= ssLeft;
    if (buttons & Qt::RightButton)
        shift |= ssRight;
    if (buttons & Qt::MiddleButton)
        shift |= ssMiddle;
    return shift;
}

char16_t KeyCharacter(const QKeyEvent& event, std::uint16_t virtualKey) {
    // Keys that type nothing, whatever text the platform gives them.
    if (virtualKey == vk::VK_DELETE)
        return 0;
    const QString text = event.text();
    // Only the first UTF-16 unit is used; the rest of a longer text is dropped.
    char16_t ch = text.isEmpty() ? 0 : text.at(0).unicode();
    // Without a text, these four keys still give their control codes; other keys type nothing.
    if (ch == 0) {
        switch (virtualKey) {
            case vk::VK_RETURN:
                return 13;
            case vk::VK_ESCAPE:
                return 27;
            case vk::VK_BACK:
                return 8;
            case vk::VK_TAB:
                return 9;
            default:
                return 0;
        }
    }
    const bool ctrl = (event.modifiers() & Qt::ControlModifier) != 0;
    const bool alt = (event.modifiers() & Qt::AltModifier) != 0;
    // Ctrl with a letter becomes its control code in either case: 'c' (0x63) and 'C' (0x43) both
    // give 3. A text that already is the control code lies outside both ranges and passes
    // unchanged. Ctrl+Alt is left out, since AltGr may be reported as that pair and types real
    // characters.
    if (ctrl && !alt && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
        ch = static_cast<char16_t>(ch & 0x1F);
    return ch;
}

}  // namespace skfw::qt
