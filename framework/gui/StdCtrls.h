// The scroll bar control.
#pragma once

#include <algorithm>
#include <functional>

#include "framework/gui/Controls.h"

class QScrollBar;

namespace skfw {

enum class TScrollBarKind { sbHorizontal, sbVertical };

enum class TScrollCode {
    scLineUp,
    scLineDown,
    scPageUp,
    scPageDown,
    scPosition,
    scTrack,
    scTop,
    scBottom,
    scEndScroll
};

// Called before the user's move takes effect; the handler may change the position it gets.
using TScrollEvent = std::function<void(TObject* sender, TScrollCode code, int& scrollPos)>;

// A scroll bar on Qt's. Positions run from Min to Max − PageSize + 1 (the thumb is PageSize of
// Max − Min + 1 long); a page step moves LargeChange, a line SmallChange.
class TScrollBar : public TWinControl {
  public:
    explicit TScrollBar(TComponent* owner);

    TScrollBarKind Kind() const { return kind_; }
    void SetKind(TScrollBarKind value);
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    int PageSize() const { return pageSize_; }
    int LargeChange() const { return largeChange_; }
    int SmallChange() const { return smallChange_; }
    // Max below Min or below PageSize, or PageSize above the range, raise EInvalidOperation
    // "Scrollbar property out of range" and change nothing. Position is kept within its range.
    void SetMin(int value) { SetParams(position_, value, max_); }
    void SetMax(int value) { SetParams(position_, min_, value); }
    void SetPosition(int value) { SetParams(value, min_, max_); }
    void SetParams(int position, int min, int max);
    void SetPageSize(int value);
    void SetLargeChange(int value);
    void SetSmallChange(int value);

    const TScrollEvent& OnScroll() const { return onScroll_; }
    void SetOnScroll(TScrollEvent handler) { onScroll_ = std::move(handler); }
    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

    // The width of a vertical bar (the height of a horizontal one) in the current style.
    static int SystemExtent();

  protected:
    // The user moved the bar: raises OnScroll, then takes the (possibly changed) position.
    virtual void Scroll(TScrollCode code, int& scrollPos);
    virtual void Change();
    QWidget* CreateWidget() override;

  private:
    void ApplyRange();
    void ApplyRangeTo(QScrollBar& bar);
    int HighestPosition() const { return std::max(min_, max_ - std::max(pageSize_ - 1, 0)); }

    TScrollBarKind kind_ = TScrollBarKind::sbHorizontal;
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
    int pageSize_ = 0;
    int largeChange_ = 1;
    int smallChange_ = 1;
    bool applying_ = false;
    TScrollEvent onScroll_;
    TNotifyEvent onChange_;
};

}  // namespace skfw
