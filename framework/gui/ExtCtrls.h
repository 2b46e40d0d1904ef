// The panel control.
#pragma once

#include <string>

#include "framework/gui/Controls.h"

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

}  // namespace skfw
