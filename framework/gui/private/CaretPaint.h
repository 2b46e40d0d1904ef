// The caret drawn over its owner's window by the owner's widget.
#pragma once

#include <QPainter>

namespace skfw {
class TControl;
}

namespace skfw::qt {

// Inverts the caret's rectangle on `painter` when `control` owns the caret and it shows now.
void PaintCaret(QPainter& painter, const TControl& control);

}  // namespace skfw::qt
