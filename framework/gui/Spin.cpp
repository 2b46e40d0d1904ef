// The spin edit on QSpinBox.
#include "framework/gui/Spin.h"

#include <QSpinBox>

#include <algorithm>
#include <limits>

#include "framework/gui/private/ControlWidget.h"

namespace skfw {

// Keeps an integer and its limits in fields and mirrors them to a QSpinBox once that exists. The
// setters of the limits go through SetValue, which clamps and then applies the range; the widget's
// valueChanged brings the user's edits back into value_ and raises Change.
TSpinEdit::TSpinEdit(TComponent* owner) : TWinControl(owner) {
    SetColor(clWindow);
    SetTabStop(true);
    SetBounds(0, 0, 121, 22);
}

std::int32_t TSpinEdit::CheckValue(std::int32_t value) const {
    if (!Limited())
        return value;
    // std::clamp needs an upper limit not below the lower one. With MinValue 10 and MaxValue still
    // 0, the range is 10 to 10 and any value becomes 10.
    return std::clamp(value, minValue_, std::max(minValue_, maxValue_));
}

void TSpinEdit::SetValue(std::int32_t value) {
    value_ = CheckValue(value);
    ApplyRange();
}

void TSpinEdit::SetMinValue(std::int32_t value) {
    minValue_ = value;
    SetValue(value_);
}

void TSpinEdit::SetMaxValue(std::int32_t value) {
    maxValue_ = value;
    SetValue(value_);
}

void TSpinEdit::SetIncrement(std::int32_t value) {
    increment_ = value;
    ApplyRange();
}

void TSpinEdit::Change() {
    if (onChange_)
        onChange_(this);
}

void TSpinEdit::ApplyRange() {
    if (WidgetAllocated())
        ApplyRangeTo(*static_cast<QSpinBox*>(Widget()));
}

void TSpinEdit::ApplyRangeTo(QSpinBox& box) {
    // setRange and setValue can emit valueChanged; the flag keeps that from overwriting value_ or
    // raising OnChange.
    applying_ = true;
    if (Limited())
        box.setRange(minValue_, std::max(minValue_, maxValue_));
    else
        box.setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    box.setSingleStep(increment_);
    box.setValue(value_);
    applying_ = false;
}

QWidget* TSpinEdit::CreateWidget() {
    auto* box = new qt::ControlWidget<QSpinBox>(this, true);
    box->setFocusPolicy(TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    QObject::connect(box, &QSpinBox::valueChanged, [this](int value) {
        if (applying_)
            return;
        value_ = value;
        qt::Guarded(*this, [](TControl& c) { static_cast<TSpinEdit&>(c).Change(); });
    });
    ApplyRangeTo(*box);
    return box;
}

}  // namespace skfw
