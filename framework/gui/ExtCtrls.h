// The panel and the radio group.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/Strings.h"
#include "framework/gui/Controls.h"

class QRadioButton;

namespace skfw {

enum class TBevelCut { bvNone, bvLowered, bvRaised };

// A panel: its colour with a bevelled edge and a centred caption. Other controls may be placed
// in it (csAcceptsControls).
class TCustomPanel : public TCustomControl {
  public:
    explicit TCustomPanel(TComponent* owner);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut value);
    TFont* Font() { return &font_; }

  protected:
    void Paint() override;

  private:
    std::string caption_;
    TBevelCut bevelOuter_ = TBevelCut::bvRaised;
    TFont font_;
};

class TPanel : public TCustomPanel {
  public:
    using TCustomPanel::TCustomPanel;
};

// A framed group of radio buttons with a caption, one per string of Items, of which one at
// most is checked (ItemIndex; -1: none). The buttons fill Columns columns (1 to 16) top to
// bottom, then left to right, each column as wide as the others, the rows sharing the height
// below the caption. OnClick follows the user's choice of a button, not a change made by the
// program.
class TRadioGroup : public TWinControl {
  public:
    explicit TRadioGroup(TComponent* owner);
    ~TRadioGroup() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    // Changing the items keeps the checked button when its index still exists (-1 otherwise).
    TStrings* Items() { return items_.get(); }
    void SetItems(const TStrings* value) { items_->Assign(value); }
    int Columns() const { return columns_; }
    // Kept within 1 to 16.
    void SetColumns(int value);
    int ItemIndex() const { return itemIndex_; }
    // An index outside the items checks nothing (-1).
    void SetItemIndex(int value);

    void SetBounds(int left, int top, int width, int height) override;

    // The buttons' places inside the group, for the items as they are now.
    std::vector<TRect> ButtonBounds() const;

  protected:
    QWidget* CreateWidget() override;

  private:
    void ItemsChanged();
    void MakeButtons();
    void ArrangeButtons();
    void ApplyIndex();

    std::string caption_;
    std::unique_ptr<TStringList> items_;
    int columns_ = 1;
    int itemIndex_ = -1;
    std::vector<QRadioButton*> buttons_;  // owned by the widget
};

}  // namespace skfw
