// The standard controls: scroll bar, label, drop-down list and push button.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Strings.h"
#include "framework/gui/Controls.h"

class QScrollBar;
class QComboBox;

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

// A line of text in its Font, drawn on what lies under it. With AutoSize (the default) the label
// takes the size of its text whenever the text or the font changes. With ShowAccelChar (the
// default) "&" marks the next character as the mnemonic and "&&" stands for "&".
class TLabel : public TGraphicControl {
  public:
    explicit TLabel(TComponent* owner);

    const std::string& Caption() const { return Text(); }
    void SetCaption(const std::string& value) { SetText(value); }
    bool ShowAccelChar() const { return showAccelChar_; }
    void SetShowAccelChar(bool value);
    void SetAutoSize(bool value) override;

  protected:
    void Loaded() override;
    void Paint() override;
    void CMFontChanged() override;
    void CMTextChanged() override;

  private:
    unsigned TextFormat() const;
    // Takes the size of the text (with AutoSize).
    void AdjustBounds();

    bool showAccelChar_ = true;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

// A drop-down list of Items, one of which is selected (ItemIndex; -1: none). With the style
// csDropDownList (the default) only the items can be chosen; csDropDown also takes free text.
// OnChange follows the user's choice of an entry (or, csDropDown, an edit of the text), not a
// change made by the program. An entry can have a hint of its own, shown over it in the list.
class TComboBox : public TWinControl {
  public:
    explicit TComboBox(TComponent* owner);
    ~TComboBox() override;

    // Changing the items keeps the selection when its index still exists (-1 otherwise) and
    // drops every entry's hint.
    TStrings* Items() { return items_.get(); }
    void SetItems(const TStrings* value) { items_->Assign(value); }
    int ItemIndex() const { return itemIndex_; }
    // An index outside the items selects nothing (-1).
    void SetItemIndex(int value);
    // The selected entry's text ("" when none is selected); with csDropDown, the edited text.
    std::string Text() const;
    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle value);
    // The hint of entry `index` ("" when none); EStringListError for an index out of range.
    std::string ItemHint(int index) const;
    void SetItemHint(int index, const std::string& hint);

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }

  protected:
    virtual void Change();
    QWidget* CreateWidget() override;

  private:
    void ItemsChanged();
    void ApplyItems(QComboBox& box);
    void ApplyIndex();

    std::unique_ptr<TStringList> items_;
    std::vector<std::string> hints_;  // one per item
    int itemIndex_ = -1;
    std::string editText_;
    TComboBoxStyle style_ = TComboBoxStyle::csDropDownList;
    bool applying_ = false;
    TNotifyEvent onChange_;
};

// A push button. Click raises OnClick and then, when ModalResult is not mrNone, sets the
// ModalResult of the form the button is on (which closes a modal form). In a form, Enter clicks
// the Default button (or the focused button) and Escape the Cancel button.
class TButton : public TWinControl {
  public:
    explicit TButton(TComponent* owner);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }

    // What a click of the button does (also when the program calls it).
    void Click() override;

  protected:
    QWidget* CreateWidget() override;

  private:
    std::string caption_;
    bool default_ = false;
    bool cancel_ = false;
    int modalResult_ = 0;
};

}  // namespace skfw
