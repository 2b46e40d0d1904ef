// The standard controls: the scroll bar on Qt's QScrollBar, the label drawn on its canvas, the
// drop-down list on QComboBox and the push button on QPushButton.
#include "framework/gui/StdCtrls.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include "framework/Exceptions.h"
#include "framework/gui/Forms.h"
#include "framework/gui/private/ControlWidget.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

// Puts framework controls in front of Qt widgets and keeps their state in fields. Setters store a
// value and pass it on if the widget exists; CreateWidget copies the stored fields to a new
// widget, so properties can be set before there is one. In the other direction the widget's
// signals update the fields and raise the events through qt::Guarded. applying_ marks the time
// when the scroll bar or combo box writes to its own widget, so that the handlers ignore the
// signals this causes. The label instead measures and draws its caption on its canvas.
constexpr const char* kRangeError = "Scrollbar property out of range";

TScrollCode CodeOf(int action) {
    // Positions grow downwards, so Qt's Add steps are the Down codes. Dragging (SliderMove) falls
    // to the default, scTrack.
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
    // Width and height change places, so the bar keeps its length and thickness: 121 by 17 becomes
    // 17 by 121.
    SetBounds(Left(), Top(), Height(), Width());
    if (auto* bar = WidgetAllocated() ? static_cast<QScrollBar*>(Widget()) : nullptr)
        bar->setOrientation(kind_ == TScrollBarKind::sbVertical ? Qt::Vertical : Qt::Horizontal);
}

void TScrollBar::SetParams(int position, int min, int max) {
    // Checked before this method writes any field, so a refused call leaves the range and position
    // as they were.
    if (max < min || max < pageSize_)
        throw EInvalidOperation(kRangeError);
    min_ = min;
    max_ = max;
    const int clamped = std::clamp(position, min_, HighestPosition());
    const bool changed = clamped != position_;
    position_ = clamped;
    ApplyRange();
    // Raised last, when fields and widget agree, and for changes made by the program too, unlike
    // the spin edit's OnChange.
    if (changed)
        Change();
}

void TScrollBar::SetPageSize(int value) {
    if (value == pageSize_)
        return;
    if (value < 0 || value > max_ - min_ + 1)
        throw EInvalidOperation(kRangeError);
    pageSize_ = value;
    // The old position goes through SetParams again to be clamped with the new page in force;
    // Change runs if it had to move.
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
    // The large change counts only while the page size is 0.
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
            // During this signal Qt has moved sliderPosition but not yet the value, so the handler
            // can still change where the bar goes.
            int pos = bar->sliderPosition();
            Scroll(CodeOf(action), pos);
            pos = std::clamp(pos, min_, HighestPosition());
            bar->setSliderPosition(pos);
            // A handler that puts the old position back cancels the move: at 10 a step offers 11,
            // the handler writes 10, and Change is not raised.
            if (pos != position_) {
                position_ = pos;
                Change();
            }
        });
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, [this]() {
        qt::Guarded(*this, [&](TControl&) {
            // A copy: what the handler writes to it is not applied.
            int pos = position_;
            Scroll(TScrollCode::scEndScroll, pos);
        });
    });
    ApplyRangeTo(*bar);
    return bar;
}

// --- TLabel -----------------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
    // This size lasts until AdjustBounds first measures the caption. The base class's SetAutoSize
    // is named below because the label's own may measure at once.
    SetBounds(0, 0, 65, 17);
    TControl::SetAutoSize(true);
}

void TLabel::SetShowAccelChar(bool value) {
    if (value == showAccelChar_)
        return;
    showAccelChar_ = value;
    // AdjustBounds does nothing with auto-size off and may find the same size, so the repaint is
    // asked for separately.
    AdjustBounds();
    Invalidate();
}

void TLabel::SetAutoSize(bool value) {
    if (value == AutoSize())
        return;
    TControl::SetAutoSize(value);
    AdjustBounds();
}

unsigned TLabel::TextFormat() const {
    // Shared by Paint and AdjustBounds, so that the label is measured as it is drawn. Without
    // DT_NOPREFIX an ampersand marks the accelerator: "&File" shows as File with the F underlined.
    return DT_LEFT | DT_SINGLELINE | (showAccelChar_ ? 0u : DT_NOPREFIX);
}

void TLabel::Paint() {
    TCanvas& canvas = *Canvas();
    canvas.Font()->Assign(Font());
    canvas.Brush()->SetStyle(TBrushStyle::bsClear);
    TRect rect = ClientRect();
    canvas.DrawText(Caption(), rect, TextFormat());
}

void TLabel::Loaded() {
    TGraphicControl::Loaded();
    // Makes up for the measuring that AdjustBounds skips while csLoading is set.
    AdjustBounds();
}

void TLabel::CMFontChanged() {
    AdjustBounds();
    TGraphicControl::CMFontChanged();
}

void TLabel::CMTextChanged() {
    AdjustBounds();
    TGraphicControl::CMTextChanged();
}

void TLabel::AdjustBounds() {
    if (!AutoSize() || InState(csLoading))
        return;
    TCanvas& canvas = *Canvas();
    canvas.Font()->Assign(Font());
    // An empty caption is measured as one blank, so that the label keeps its line's height.
    TRect rect = Rect(0, 0, 0, 0);
    canvas.DrawText(Caption().empty() ? std::string(" ") : Caption(), rect,
                    TextFormat() | DT_CALCRECT);
    SetBounds(Left(), Top(), rect.Width(), rect.Height());
}

// --- TComboBox --------------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner), items_(std::make_unique<TStringList>()) {
    items_->SetOnChange([this](TObject*) { ItemsChanged(); });
    SetColor(clWindow);
    SetTabStop(true);
    SetBounds(0, 0, 145, 21);
}

TComboBox::~TComboBox() {
    // The list may outlive the destructor's body by a moment; without its handler it can no longer
    // call ItemsChanged on a control being destroyed.
    items_->SetOnChange({});
}

void TComboBox::SetItemIndex(int value) {
    // An index out of range clears the selection instead of throwing: with three items, 3 and -5
    // both give -1.
    if (value < 0 || value >= items_->Count())
        value = -1;
    if (value == itemIndex_)
        return;
    itemIndex_ = value;
    ApplyIndex();
}

std::string TComboBox::Text() const {
    if (style_ == TComboBoxStyle::csDropDown)
        return editText_;
    return itemIndex_ >= 0 ? items_->Strings(itemIndex_) : std::string();
}

void TComboBox::SetStyle(TComboBoxStyle value) {
    if (value == style_)
        return;
    style_ = value;
    if (WidgetAllocated())
        static_cast<QComboBox*>(Widget())->setEditable(style_ == TComboBoxStyle::csDropDown);
    // A text typed earlier is dropped: the edit text starts again from the selected item, or empty
    // at -1.
    editText_ = itemIndex_ >= 0 ? items_->Strings(itemIndex_) : std::string();
}

std::string TComboBox::ItemHint(int index) const {
    if (index < 0 || index >= items_->Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    return hints_[static_cast<std::size_t>(index)];
}

void TComboBox::SetItemHint(int index, const std::string& hint) {
    if (index < 0 || index >= items_->Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    hints_[static_cast<std::size_t>(index)] = hint;
    if (WidgetAllocated()) {
        static_cast<QComboBox*>(Widget())->setItemData(index, qt::ToQString(hint), Qt::ToolTipRole);
    }
}

void TComboBox::Change() {
    if (onChange_)
        onChange_(this);
}

void TComboBox::ItemsChanged() {
    // Which entries stayed is not known: the hints go with any change of the items.
    hints_.assign(static_cast<std::size_t>(items_->Count()), std::string());
    // The selection is kept by number, not by text: index 2 survives a cut to three items and
    // becomes -1 at two.
    if (itemIndex_ >= items_->Count())
        itemIndex_ = -1;
    if (WidgetAllocated())
        ApplyItems(*static_cast<QComboBox*>(Widget()));
}

void TComboBox::ApplyItems(QComboBox& box) {
    // Clearing the box and adding its first item move Qt's current index. Without the flag the
    // handler would copy those passing values over itemIndex_ and editText_.
    applying_ = true;
    box.clear();
    for (int i = 0; i < items_->Count(); ++i) {
        box.addItem(qt::ToQString(items_->Strings(i)));
        const std::string& hint = hints_[static_cast<std::size_t>(i)];
        if (!hint.empty())
            box.setItemData(i, qt::ToQString(hint), Qt::ToolTipRole);
    }
    box.setCurrentIndex(itemIndex_);
    // Comes after setCurrentIndex, which replaces the text in the edit.
    if (style_ == TComboBoxStyle::csDropDown)
        box.setEditText(qt::ToQString(editText_));
    applying_ = false;
}

void TComboBox::ApplyIndex() {
    if (itemIndex_ >= 0)
        editText_ = items_->Strings(itemIndex_);
    if (!WidgetAllocated())
        return;
    applying_ = true;
    static_cast<QComboBox*>(Widget())->setCurrentIndex(itemIndex_);
    applying_ = false;
}

QWidget* TComboBox::CreateWidget() {
    auto* box = new qt::ControlWidget<QComboBox>(this, true);
    box->setFocusPolicy(TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    box->setEditable(style_ == TComboBoxStyle::csDropDown);
    ApplyItems(*box);
    // The selection follows the widget whatever changed it; OnChange only the user's choice.
    QObject::connect(box, &QComboBox::currentIndexChanged, [this](int index) {
        if (!applying_) {
            itemIndex_ = index;
            if (index >= 0)
                editText_ = items_->Strings(index);
        }
    });
    // Qt emits this also when the user picks the entry already selected, so Change runs then too.
    // currentIndexChanged comes first, so itemIndex_ is already up to date.
    QObject::connect(box, &QComboBox::activated, [this](int) {
        if (!applying_)
            qt::Guarded(*this, [&](TControl&) { Change(); });
    });
    QObject::connect(box, &QComboBox::editTextChanged, [this, box](const QString& text) {
        if (applying_ || style_ != TComboBoxStyle::csDropDown)
            return;
        // Stored whether typed or not. Qt clears the line edit's modified flag when the text is
        // set by code, so picking an entry does not raise Change here as well.
        editText_ = qt::FromQString(text);
        // A text typed into the edit is the user's change.
        if (box->lineEdit() != nullptr && box->lineEdit()->isModified())
            qt::Guarded(*this, [&](TControl&) { Change(); });
    });
    return box;
}

// --- TButton ----------------------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    // The push button reports its own clicks (mouse, Space, a dialog's Enter or Escape).
    SetControlStyle(ControlStyle() & ~csClickEvents);
    SetTabStop(true);
    SetBounds(0, 0, 75, 25);
}

void TButton::SetCaption(const std::string& value) {
    caption_ = value;
    // Before the widget exists the caption is only stored; CreateWidget hands it over.
    if (WidgetAllocated())
        static_cast<QPushButton*>(Widget())->setText(qt::ToQString(caption_));
}

void TButton::SetDefault(bool value) {
    default_ = value;
    if (WidgetAllocated())
        static_cast<QPushButton*>(Widget())->setDefault(default_);
}

void TButton::Click() {
    // Runs before modalResult_ is read, so a change that the click makes to it still counts. A
    // result of 0 leaves the form alone.
    TWinControl::Click();
    if (modalResult_ == 0)
        return;
    if (TCustomForm* form = GetParentForm(this))
        form->SetModalResult(modalResult_);
}

QWidget* TButton::CreateWidget() {
    auto* button = new qt::ControlWidget<QPushButton>(this, true);
    button->setFocusPolicy(TabStop() ? Qt::StrongFocus : Qt::NoFocus);
    button->setText(qt::ToQString(caption_));
    button->setDefault(default_);
    QObject::connect(button, &QAbstractButton::clicked, [this]() {
        qt::Guarded(*this, [](TControl& c) { static_cast<TButton&>(c).Click(); });
    });
    return button;
}

}  // namespace skfw
