// The panel, and the radio group on QGroupBox with QRadioButtons.
#include "framework/gui/ExtCtrls.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QRadioButton>

#include <algorithm>

#include "framework/gui/private/ControlWidget.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

// The style flags are added to those the base class has already set, so ControlStyle() has to be
// read before it is replaced.
TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
    SetControlStyle(ControlStyle() | csAcceptsControls | csOpaque | csSetCaption);
    SetBounds(0, 0, 185, 41);
    // Changing any property of Font() repaints the panel through this handler. The handler
    // captures this, which holds because font_ is a member and goes away with the panel.
    font_.SetOnChange([this](TObject*) { Invalidate(); });
}

void TCustomPanel::SetCaption(const std::string& value) {
    if (value == caption_)
        return;
    caption_ = value;
    Invalidate();
}

void TCustomPanel::SetBevelOuter(TBevelCut value) {
    if (value == bevelOuter_)
        return;
    bevelOuter_ = value;
    Invalidate();
}

// Paints back to front: background, bevel, then caption, so that the later steps are not covered
// by the fill.
void TCustomPanel::Paint() {
    TCanvas& canvas = *Canvas();
    TRect rect = ClientRect();
    // The style is set on every paint, because the caption step below leaves the brush at bsClear.
    canvas.Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas.Brush()->SetColor(Color());
    canvas.FillRect(rect);
    // The bevel is left out for a client area one pixel wide or high, where its opposite edges
    // would fall on the same pixels.
    if (bevelOuter_ != TBevelCut::bvNone && rect.Width() > 1 && rect.Height() > 1) {
        const bool raised = bevelOuter_ == TBevelCut::bvRaised;
        canvas.Pen()->SetColor(raised ? clBtnHighlight : clBtnShadow);
        // Right and Bottom lie just outside the area, hence the - 1. The pen runs from the bottom
        // left corner over the top left to the top right in one colour, then goes on from there in
        // the other colour, down the right side and back along the bottom.
        canvas.MoveTo(rect.Left, rect.Bottom - 1);
        canvas.LineTo(rect.Left, rect.Top);
        canvas.LineTo(rect.Right - 1, rect.Top);
        canvas.Pen()->SetColor(raised ? clBtnShadow : clBtnHighlight);
        canvas.LineTo(rect.Right - 1, rect.Bottom - 1);
        canvas.LineTo(rect.Left, rect.Bottom - 1);
    }
    if (!caption_.empty()) {
        // Assign copies into the canvas's own font and raises that font's OnChange, not the one of
        // font_, so painting does not request another paint through the handler set in the
        // constructor.
        canvas.Font()->Assign(&font_);
        canvas.Brush()->SetStyle(TBrushStyle::bsClear);
        canvas.DrawText(caption_, rect, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
}

// --- TRadioGroup -----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<TStringList>()) {
    // Every change of the list, whether made through Items() or SetItems, ends in ItemsChanged,
    // which keeps the index and the buttons in step with the strings.
    items_->SetOnChange([this](TObject*) { ItemsChanged(); });
    SetTabStop(true);
    // This already runs ArrangeButtons, which is harmless here: the list is empty, so ButtonBounds
    // returns before it needs a font.
    SetBounds(0, 0, 185, 105);
}

TRadioGroup::~TRadioGroup() {
    // The handler captures this. It is removed first so that no notification from the list can
    // reach a group that is partly destroyed.
    items_->SetOnChange({});
}

// Without a widget the caption is only stored; CreateWidget puts it into the title later.
void TRadioGroup::SetCaption(const std::string& value) {
    caption_ = value;
    if (WidgetAllocated())
        static_cast<QGroupBox*>(Widget())->setTitle(qt::ToQString(caption_));
}

void TRadioGroup::SetColumns(int value) {
    // Clamped before the comparison, so asking for 40 columns when there are 16 changes nothing.
    value = std::clamp(value, 1, 16);
    if (value == columns_)
        return;
    columns_ = value;
    ArrangeButtons();
}

// Does not call Click. Without buttons only the number is stored, and MakeButtons applies it once
// they exist.
void TRadioGroup::SetItemIndex(int value) {
    if (value < 0 || value >= items_->Count())
        value = -1;
    if (value == itemIndex_)
        return;
    itemIndex_ = value;
    ApplyIndex();
}

void TRadioGroup::SetBounds(int left, int top, int width, int height) {
    const int oldWidth = Width();
    const int oldHeight = Height();
    TWinControl::SetBounds(left, top, width, height);
    // The size is read back after the base call, so what counts is the size really taken. A mere
    // move needs no work, since the buttons are placed relative to the group.
    if (Width() != oldWidth || Height() != oldHeight)
        ArrangeButtons();
}

// Works with or without a widget; without one, the line height comes from a default TFont, which
// needs the GUI application.
std::vector<TRect> TRadioGroup::ButtonBounds() const {
    std::vector<TRect> bounds;
    const int count = items_->Count();
    if (count == 0)
        return bounds;
    const int lineHeight = WidgetAllocated()
                               ? const_cast<TRadioGroup*>(this)->Widget()->fontMetrics().height()
                               : QFontMetrics(TFont().QtFont()).height();
    // The rows share the height below the caption line; what does not divide evenly is split
    // above and below them.
    const int perColumn = (count + columns_ - 1) / columns_;
    const int width = (Width() - 10) / columns_;
    // With a height of 105 and a line height of 15, rest is 85. Three rows get 28 each, and the 1
    // left over halves to 0, so top is 16. In a group 185 wide with 2 columns, item 4 is in column
    // 1, row 1, at left 95 and top 44.
    const int rest = Height() - lineHeight - 5;
    // At least one pixel, also when the group is lower than its caption and rest is negative.
    const int height = std::max(rest / perColumn, 1);
    const int top = lineHeight + 1 + (rest % perColumn) / 2;
    for (int i = 0; i < count; ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        bounds.push_back(Bounds(8 + column * width, top + row * height, width, height));
    }
    return bounds;
}

void TRadioGroup::ItemsChanged() {
    // The index is kept, not the string: with item 2 of four checked, deleting item 0 leaves 2,
    // which is now the former last item.
    if (itemIndex_ >= items_->Count())
        itemIndex_ = -1;
    MakeButtons();
}

void TRadioGroup::MakeButtons() {
    // Needs the widget as parent; until there is one, the strings alone hold the state.
    if (!WidgetAllocated())
        return;
    QWidget* box = Widget();
    // Deleting a child takes it out of its parent's list, so the box does not delete it a second
    // time.
    for (QRadioButton* button : buttons_)
        delete button;
    buttons_.clear();
    for (int i = 0; i < items_->Count(); ++i) {
        auto* button = new QRadioButton(qt::ToQString(items_->Strings(i)), box);  // box owns it
        button->setObjectName(qt::ToQString(Name() + "_" + std::to_string(i)));
        // Qt emits clicked for a click but not for setChecked, so ApplyIndex never gets here. The
        // captured i stays right because any change of the items rebuilds all buttons.
        QObject::connect(button, &QAbstractButton::clicked, [this, i]() {
            // Clicking the button that is already checked is no new choice and raises nothing.
            if (i == itemIndex_)
                return;
            // Stored before Click, so that a handler reading ItemIndex sees the new choice.
            itemIndex_ = i;
            qt::Guarded(*this, [](TControl& c) { static_cast<TRadioGroup&>(c).Click(); });
        });
        // A child added to a parent that is already visible stays hidden until it is shown.
        button->show();
        buttons_.push_back(button);
    }
    ArrangeButtons();
    ApplyIndex();
}

// Both lengths are checked because there may be bounds without buttons, as before the widget
// exists.
void TRadioGroup::ArrangeButtons() {
    const std::vector<TRect> bounds = ButtonBounds();
    for (std::size_t i = 0; i < buttons_.size() && i < bounds.size(); ++i)
        buttons_[i]->setGeometry(qt::ToQRect(bounds[i]));
}

// Brings each button in line with itemIndex_; with -1 all end up unchecked. Buttons already in the
// right state are left alone.
void TRadioGroup::ApplyIndex() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QRadioButton* button = buttons_[i];
        const bool checked = static_cast<int>(i) == itemIndex_;
        if (button->isChecked() == checked)
            continue;
        // A checked button of an exclusive set cannot be unchecked by itself.
        button->setAutoExclusive(false);
        button->setChecked(checked);
        button->setAutoExclusive(true);
    }
}

QWidget* TRadioGroup::CreateWidget() {
    auto* box = new qt::ControlWidget<QGroupBox>(this, true);
    box->setTitle(qt::ToQString(caption_));
    box->setFocusPolicy(Qt::NoFocus);  // the buttons take the focus
    CreateChildWidgets(box);
    // Comes after the title and the child widgets; it creates buttons only if WidgetAllocated()
    // already holds at this point.
    MakeButtons();
    return box;
}

}  // namespace skfw
