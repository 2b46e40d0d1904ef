/*
 * Hosts a control in a QWidget: the constructor gives the control its parent widget and moves it
 * to the origin, and each resize event passes the new size on.
 */
#include "controls/SkQtWidgets.h"

#include <QResizeEvent>

namespace skcomm {

// The size is read through control_, as the parameter is empty after the move; control_ must
// therefore stay declared before hint_.
TSkControlHost::TSkControlHost(std::unique_ptr<skfw::TControl> control, QWidget* parent)
    : QWidget(parent), control_(std::move(control)), hint_(control_->Width(), control_->Height()) {
    control_->SetParentWidget(this);
    control_->SetBounds(0, 0, control_->Width(), control_->Height());
    resize(hint_);
}

// The control goes first, with its widget (a child of this one).
TSkControlHost::~TSkControlHost() = default;

void TSkControlHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    control_->SetBounds(0, 0, width(), height());
}

TSkLEDDisplayWidget::TSkLEDDisplayWidget(QWidget* parent)
    : TSkControlHost(std::make_unique<TSkLEDDisplay>(nullptr), parent) {}

TSkTerminalWidget::TSkTerminalWidget(QWidget* parent)
    : TSkControlHost(std::make_unique<TSkTerminal>(nullptr), parent) {}

}  // namespace skcomm
