// The scroll bar on Qt's QScrollBar.
#include "framework/gui/StdCtrls.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyle>

#include "framework/Exceptions.h"
#include "framework/gui/private/ControlWidget.h"

namespace skfw {

namespace {

constexpr const char* kRangeError = "Scrollbar property out of range";

TScrollCode CodeOf(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            return TScrollCode::scLineDown;
        case QAbstractSlider::SliderSingleStepSub:
            return TScrollCode::scLineUp;
        case QAbstractSlider::SliderPageStepAdd:
            return TScrollCode::scPageDown;
        case QAbstractSlider::SliderPageStepSub:
            return TScrollCode::scPageUp;
        case QAbstractSlider::SliderToMinimum:
            return TScrollCode::scTop;
        case QAbstractSlider::SliderToMaximum:
            return TScrollCode::scBottom;
        default:
            return TScrollCode::scTrack;
    }
}

}  // namespace

TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 121, SystemExtent());
}

int TScrollBar::SystemExtent() {
    return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void TScrollBar::SetKind(TScrollBarKind value) {
    if (value == kind_)
        return;
    kind_ = value;
    SetBounds(Left(), Top(), Height(), Width());
    if (auto* bar = WidgetAllocated() ? static_cast<QScrollBar*>(Widget()) : nullptr)
        bar->setOrientation(kind_ == TScrollBarKind::sbVertical ? Qt::Vertical : Qt::Horizontal);
}

void TScrollBar::SetParams(int position, int min, int max) {
    if (max < min || max < pageSize_)
        throw EInvalidOperation(kRangeError);
    min_ = min;
    max_ = max;
    const int clamped = std::clamp(position, min_, HighestPosition());
    const bool changed = clamped != position_;
    position_ = clamped;
    ApplyRange();
    if (changed)
        Change();
}

void TScrollBar::SetPageSize(int value) {
    if (value == pageSize_)
        return;
    if (value < 0 || value > max_ - min_ + 1)
        throw EInvalidOperation(kRangeError);
    pageSize_ = value;
    SetParams(position_, min_, max_);
}

void TScrollBar::SetLargeChange(int value) {
    largeChange_ = std::max(value, 1);
    ApplyRange();
}

void TScrollBar::SetSmallChange(int value) {
    smallChange_ = std::max(value, 1);
    ApplyRange();
}

void TScrollBar::Scroll(TScrollCode code, int& scrollPos) {
    if (onScroll_)
        onScroll_(this, code, scrollPos);
}

void TScrollBar::Change() {
    if (onChange_)
        onChange_(this);
}

void TScrollBar::ApplyRange() {
    if (WidgetAllocated())
        ApplyRangeTo(*static_cast<QScrollBar*>(Widget()));
}

void TScrollBar::ApplyRangeTo(QScrollBar& bar) {
    applying_ = true;
    bar.setRange(min_, HighestPosition());
    bar.setPageStep(pageSize_ > 0 ? pageSize_ : largeChange_);
    bar.setSingleStep(smallChange_);
    bar.setValue(position_);
    applying_ = false;
}

QWidget* TScrollBar::CreateWidget() {
    auto* bar = new qt::ControlWidget<QScrollBar>(this, true);
    bar->setOrientation(kind_ == TScrollBarKind::sbVertical ? Qt::Vertical : Qt::Horizontal);
    bar->setFocusPolicy(TabStop() ? Qt::TabFocus : Qt::NoFocus);
    // The user's move: the handler may change the position before the bar takes it.
    QObject::connect(bar, &QAbstractSlider::actionTriggered, [this, bar](int action) {
        if (applying_ || action == QAbstractSlider::SliderNoAction)
            return;
        qt::Guarded(*this, [&](TControl&) {
            int pos = bar->sliderPosition();
            Scroll(CodeOf(action), pos);
            pos = std::clamp(pos, min_, HighestPosition());
            bar->setSliderPosition(pos);
            if (pos != position_) {
                position_ = pos;
                Change();
            }
        });
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, [this]() {
        qt::Guarded(*this, [&](TControl&) {
            int pos = position_;
            Scroll(TScrollCode::scEndScroll, pos);
        });
    });
    ApplyRangeTo(*bar);
    return bar;
}

}  // namespace skfw
