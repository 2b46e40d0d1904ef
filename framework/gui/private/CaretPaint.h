// The caret drawn over its owner's window by the owner's widget.
#pragma once

#include <QPainter>

namespace skfw {
class TControl;
}

namespace skfw::qt {

// Inverts the caret's rectangle on `painter` when `control` owns the caret, it shows now and
// `area` (what the paint covers) holds it.
void PaintCaret(QPainter& painter, const TControl& control, const QRect& area);
// A control's window goes: the caret remembers nothing of it.
void ForgetCaretWindow(const TControl& control);

}  // namespace skfw::qt
