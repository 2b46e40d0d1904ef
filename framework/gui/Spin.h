// The spin edit: an integer entry with up and down buttons.
#pragma once

#include <cstdint>

#include "framework/gui/Controls.h"

class QSpinBox;

namespace skfw {

// An integer entry with up and down buttons that step it by Increment. MinValue and MaxValue
// limit it only when they are not both 0; by default any 32-bit integer can be entered. OnChange
// follows the user's changes of the value (typing or stepping), not those made by the program.
class TSpinEdit : public TWinControl {
  public:
    explicit TSpinEdit(TComponent* owner);

    std::int32_t Value() const { return value_; }
    // Kept within the limits, when there are any.
    void SetValue(std::int32_t value);
    std::int32_t MinValue() const { return minValue_; }
    void SetMinValue(std::int32_t value);
    std::int32_t MaxValue() const { return maxValue_; }
    void SetMaxValue(std::int32_t value);
    std::int32_t Increment() const { return increment_; }
    void SetIncrement(std::int32_t value);

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

  protected:
    virtual void Change();
    QWidget* CreateWidget() override;

  private:
    bool Limited() const { return minValue_ != 0 || maxValue_ != 0; }
    std::int32_t CheckValue(std::int32_t value) const;
    void ApplyRange();
    void ApplyRangeTo(QSpinBox& box);

    std::int32_t value_ = 0;
    std::int32_t minValue_ = 0;
    std::int32_t maxValue_ = 0;
    std::int32_t increment_ = 1;
    bool applying_ = false;
    TNotifyEvent onChange_;
};

}  // namespace skfw
