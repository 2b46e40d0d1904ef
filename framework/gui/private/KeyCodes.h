// Qt's keys as the framework's virtual-key codes, shift states and key characters.
#pragma once

#include <QKeyEvent>
#include <QMouseEvent>

#include <cstdint>

#include "framework/gui/GuiTypes.h"

namespace skfw::qt {

// The virtual-key code of a key event (0 for a key that has none).
std::uint16_t VirtualKey(const QKeyEvent& event);
// The shift state of the modifiers and the mouse buttons held.
TShiftState ShiftState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
// The character a key press types (0 for none): the event's text, with Ctrl and a letter
// giving the control character, and Enter, Escape, Backspace and Tab their codes.
char16_t KeyCharacter(const QKeyEvent& event, std::uint16_t virtualKey);

}  // namespace skfw::qt
