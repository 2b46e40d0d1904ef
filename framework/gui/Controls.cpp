// Controls on Qt widgets: bounds, visibility, painting, mouse, keys, focus and alignment.
#include "framework/gui/Controls.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cstring>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/Caret.h"
#include "framework/gui/GuiThread.h"
#include "framework/gui/QtEventLoop.h"
#include "framework/gui/private/CanvasTarget.h"
#include "framework/gui/private/CaretPaint.h"
#include "framework/gui/private/ControlWidget.h"
#include "framework/gui/private/KeyCodes.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace qt {

// Joins controls to the Qt widgets that show them. Qt's events come in through ControlAccess,
// which runs the control's handlers under a guard that hands exceptions to the application. A
// control keeps its bounds, visibility and parent in its own fields; Widget() creates the widget
// on demand and SyncWidget copies the fields to it, so setters work before a widget exists.
// Painting is steered by paintPending_, blitPending_ and windowImage_, which decide whether
// PaintEvent runs Paint or shows a remembered image. TWinControl adds children, alignment, focus
// and keys.
void GuardedCall(TControl& control, void (*call)(TControl&, void*), void* data) {
    try {
        call(control, data);
    } catch (...) {
        Application().HandleException(&control);
    }
}

// Not guarded here: PaintEvent catches exceptions itself, because it has to take the painter back
// from the canvas first.
void ControlAccess::Paint(TControl& c, QPainter& painter, const QRect& rect) {
    c.PaintEvent(painter, rect);
}

void ControlAccess::WidgetDestroyed(TControl& c) {
    // Cleared before the virtual call, so that no handler reaches the dead widget, the destructor
    // does not delete it again and the next Widget() makes a new one.
    c.widget_ = nullptr;
    c.WidgetDestroyed();
}

namespace {

TMouseButton ButtonOf(const QMouseEvent& e) {
    if (e.button() == Qt::RightButton)
        return TMouseButton::mbRight;
    if (e.button() == Qt::MiddleButton)
        return TMouseButton::mbMiddle;
    return TMouseButton::mbLeft;
}

TShiftState MouseShift(const QMouseEvent& e) {
    // The button of the event is added to those held down. MouseRelease passes buttons() alone, in
    // which Qt no longer counts the button just released.
    return ShiftState(e.modifiers(), e.buttons() | e.button());
}

}  // namespace

void ControlAccess::MousePress(TControl& c, QMouseEvent& e, bool doubleClick) {
    const QPoint p = e.position().toPoint();
    Guarded(c, [&](TControl& control) {
        // Remembers that the left press began on this control; MouseRelease makes no click without
        // it.
        if (e.button() == Qt::LeftButton)
            control.pressedLeft_ = true;
        TShiftState shift = MouseShift(e);
        if (doubleClick)
            shift |= ssDouble;
        control.MouseDown(ButtonOf(e), shift, p.x(), p.y());
        // Comes after MouseDown. Qt sends the second press of a double click as an event of its
        // own, so with both styles set the order is MouseDown, MouseUp, Click, MouseDown,
        // DblClick, MouseUp, Click.
        if (doubleClick && e.button() == Qt::LeftButton &&
            (control.ControlStyle() & csDoubleClicks))
            control.DblClick();
    });
}

void ControlAccess::MouseRelease(TControl& c, QMouseEvent& e) {
    const QPoint p = e.position().toPoint();
    Guarded(c, [&](TControl& control) {
        // Decided before MouseUp runs, so a handler that resizes the control does not change the
        // outcome. A press dragged outside and released there is no click.
        const bool click = e.button() == Qt::LeftButton && control.pressedLeft_ &&
                           control.ClientRect().Contains(p.x(), p.y());
        // Cleared wherever the release happens, so that a later release without its own press
        // makes no click.
        if (e.button() == Qt::LeftButton)
            control.pressedLeft_ = false;
        control.MouseUp(ButtonOf(e), ShiftState(e.modifiers(), e.buttons()), p.x(), p.y());
        if (click && (control.ControlStyle() & csClickEvents))
            control.Click();
    });
}

void ControlAccess::MouseMove(TControl& c, QMouseEvent& e) {
    const QPoint p = e.position().toPoint();
    Guarded(c, [&](TControl& control) {
        control.MouseMove(ShiftState(e.modifiers(), e.buttons()), p.x(), p.y());
    });
}

void ControlAccess::Enter(TControl& c) {
    Guarded(c, [](TControl& control) { control.CMMouseEnter(); });
}

void ControlAccess::Leave(TControl& c) {
    Guarded(c, [](TControl& control) { control.CMMouseLeave(); });
}

void ControlAccess::Resized(TControl& c) {
    // Makes the next PaintEvent run Paint instead of serving the window from its remembered image.
    c.paintPending_ = true;
}

void ControlAccess::Shown(TControl& c) {
    c.paintPending_ = true;
}

bool ControlAccess::WantsTab(TControl& c) {
    auto* win = dynamic_cast<TWinControl*>(&c);
    if (win == nullptr)
        return false;
    // Stays 0 when WMGetDlgCode throws, which leaves Tab to move the focus.
    unsigned code = 0;
    Guarded(c, [&](TControl&) { code = win->WMGetDlgCode(); });
    return (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) != 0;
}

void ControlAccess::KeyPress(TControl& c, QKeyEvent& e) {
    if (auto* win = dynamic_cast<TWinControl*>(&c))
        Guarded(c, [&](TControl&) { win->HandleKeyPress(e); });
}

void ControlAccess::KeyRelease(TControl& c, QKeyEvent& e) {
    if (auto* win = dynamic_cast<TWinControl*>(&c))
        Guarded(c, [&](TControl&) { win->HandleKeyRelease(e); });
}

void ControlAccess::FocusIn(TControl& c, Qt::FocusReason reason) {
    auto* win = dynamic_cast<TWinControl*>(&c);
    if (win == nullptr)
        return;
    // Set before WMSetFocus, which reads it. Focus that returns because the window became active
    // or a popup closed did not move between controls, so DoEnter is not called for it.
    win->focusByActivation_ =
        reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    Guarded(c, [&](TControl&) { win->WMSetFocus(); });
}

void ControlAccess::FocusOut(TControl& c, Qt::FocusReason reason) {
    auto* win = dynamic_cast<TWinControl*>(&c);
    if (win == nullptr)
        return;
    // The counterpart of FocusIn: switching to another window and back runs neither DoExit nor
    // DoEnter.
    win->focusByActivation_ =
        reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    Guarded(c, [&](TControl&) { win->WMKillFocus(); });
}

}  // namespace qt

// --- TControl ---------------------------------------------------------------------------------

TControl::TControl(TComponent* owner)
    : TComponent(owner),
      painterTarget_(std::make_unique<qt::PainterTarget>()),
      canvas_(std::make_unique<TCanvas>(painterTarget_.get())) {
    // Drawing over the image the window shows means the window shows something else now.
    painterTarget_->SetOnDraw([this](const QRect& bounds) {
        // Only drawing that overlaps the image drops it; drawing beside it leaves it valid.
        // CopyImageToWindow does not come through here, as it uses the painter directly and not
        // the canvas.
        if (windowImage_ != nullptr &&
            bounds.intersects(QRect(windowImagePos_.X, windowImagePos_.Y, windowImage_->Width(),
                                    windowImage_->Height())))
            windowImage_ = nullptr;
    });
    SKFW_ASSERT_GUI_THREAD("TControl");
    // Qt widgets need a QApplication, so its absence is reported here and not at the first widget,
    // which may be created much later.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        throw EInvalidOperation(ClassName() +
                                " needs a Qt application object: create a QApplication first");
    }
    InstallQtEventLoop();
}

TControl::~TControl() {
    // The caret code holds pointers to the control whose window shows the caret; they must go
    // before the control does.
    qt::ForgetCaretWindow(*this);
    // Takes the control out of the parent's list, which would otherwise keep a pointer to a
    // destroyed object.
    if (parent_ != nullptr)
        parent_->RemoveControl(this);
    if (widget_ != nullptr) {
        if (auto* link = dynamic_cast<qt::WidgetLink*>(widget_))
            link->Unlink();
        // Deleting a QWidget deletes its child widgets too, which is why ~TWinControl has moved
        // the children's widgets out by now.
        delete widget_;
        widget_ = nullptr;
    }
}

void TControl::SetParent(TWinControl* parent) {
    SKFW_ASSERT_GUI_THREAD("TControl::SetParent");
    if (parent == parent_)
        return;
    if (parent == this)
        throw EInvalidOperation("A control cannot be its own parent");
    if (parent_ != nullptr) {
        parent_->RemoveControl(this);
        if (widget_ != nullptr)
            widget_->setParent(nullptr);  // out of the old parent's window
    }
    parent_ = parent;
    if (parent_ != nullptr) {
        // A control hangs either on a parent control or on a plain Qt widget; setting one clears
        // the other.
        parentWidget_ = nullptr;
        parent_->InsertControl(this);
        // A control appears with its parent: its widget exists once the parent's does.
        if (parent_->WidgetAllocated())
            Widget();
    }
    // Moves an existing widget into the new parent's widget and applies bounds and visibility
    // there; without a widget it does nothing.
    SyncWidget();
    if (parent_ != nullptr && align_ != TAlign::alNone)
        parent_->AlignControls();
}

void TControl::SetParentWidget(QWidget* parent) {
    SKFW_ASSERT_GUI_THREAD("TControl::SetParentWidget");
    // Leaves the parent control first, since SyncWidget prefers parent_ over parentWidget_.
    if (parent_ != nullptr) {
        parent_->RemoveControl(this);
        parent_ = nullptr;
    }
    parentWidget_ = parent;
    // A Qt parent creates the widget at once; null takes an existing widget out of its parent.
    if (parentWidget_ != nullptr)
        Widget();
    else if (widget_ != nullptr)
        widget_->setParent(nullptr);
    SyncWidget();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    SKFW_ASSERT_GUI_THREAD("TControl::SetBounds");
    width = std::max(width, 0);
    height = std::max(height, 0);
    const bool sized = width != width_ || height != height_;
    // CanResize gets the size by reference and may change it as well as refuse it. A refusal drops
    // the whole call, the move included.
    if (sized && !CanResize(width, height))
        return;
    if (left == left_ && top == top_ && width == width_ && height == height_)
        return;
    // Compared anew, since CanResize may have changed the size: asked for 120 by 50 at 100 by 50,
    // a handler that sets the width back to 100 leaves no resize.
    const bool resized = width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // Reads the fields, so it comes after they are set, and before Resize, whose handler then
    // finds the widget at its new size.
    ApplyBounds();
    // A mere move neither asks for a new Paint nor calls Resize.
    if (resized) {
        paintPending_ = true;
        Resize();
    }
    // The siblings share the space with this control. While AlignControls itself places a child it
    // sets the child's align_ to alNone, so this does not call it again.
    if (parent_ != nullptr && align_ != TAlign::alNone)
        parent_->AlignControls();
}

bool TControl::CanResize(int& newWidth, int& newHeight) {
    bool resize = true;
    if (onCanResize_)
        onCanResize_(this, newWidth, newHeight, resize);
    return resize;
}

void TControl::Resize() {
    if (onResize_)
        onResize_(this);
}

void TControl::SetVisible(bool value) {
    if (value == visible_)
        return;
    visible_ = value;
    SyncWidget();
    // AlignControls passes over hidden children, so the others take up or give back the space.
    if (parent_ != nullptr && align_ != TAlign::alNone)
        parent_->AlignControls();
}

void TControl::SetEnabled(bool value) {
    // Kept in the field even without a widget; SyncWidget applies it once there is one.
    enabled_ = value;
    if (widget_ != nullptr)
        widget_->setEnabled(value);
}

void TControl::SetAlign(TAlign value) {
    if (value == align_)
        return;
    align_ = value;
    if (parent_ != nullptr)
        parent_->AlignControls();
}

void TControl::SetColor(TColor value) {
    if (value == color_)
        return;
    color_ = value;
    Invalidate();
}

void TControl::SetShowHint(bool value) {
    showHint_ = value;
    if (widget_ != nullptr)
        widget_->setToolTip(showHint_ ? qt::ToQString(hint_) : QString());
}

void TControl::SetHint(const std::string& value) {
    hint_ = value;
    // Runs the setter with its present value to bring the widget's tooltip up to date; an empty
    // tooltip shows nothing.
    SetShowHint(showHint_);
}

void TControl::Invalidate() {
    SKFW_ASSERT_GUI_THREAD("TControl::Invalidate");
    // Sets this request apart from a bare widget update: without the flag, PaintEvent may answer
    // from the window image and not call Paint. The widget's update() only queues the repaint.
    paintPending_ = true;
    if (widget_ != nullptr)
        widget_->update();
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

void TControl::Update() {
    // repaint() paints before it returns. Update does not set paintPending_, so with a window
    // image and nothing pending it shows that image again.
    if (widget_ != nullptr && widget_->isVisible())
        widget_->repaint();
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (onMouseDown_)
        onMouseDown_(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (onMouseMove_)
        onMouseMove_(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (onMouseUp_)
        onMouseUp_(this, button, shift, x, y);
}

void TControl::Click() {
    if (onClick_)
        onClick_(this);
}

void TControl::DblClick() {
    if (onDblClick_)
        onDblClick_(this);
}

void TControl::CMMouseEnter() {}

void TControl::CMMouseLeave() {}

void TControl::Paint() {}

bool TControl::WMEraseBkgnd() {
    // False tells PaintEvent that the background is not dealt with, so it fills it with the
    // control's colour.
    return false;
}

void TControl::PaintEvent(QPainter& painter, const QRect& rect) {
    // Qt clips the painter to the part being painted (`rect`).
    painterTarget_->SetPainter(&painter);
    // From SetPainter until the painter is taken back, the control's canvas can draw; outside this
    // stretch drawing throws.
    try {
        // The window shows its image: a copy asked for since the last paint comes first (it
        // happened before the paint that may follow), and a paint that was not asked for
        // (the caret's blinking, a part of the window) is served from the image alone.
        if (windowImage_ != nullptr && (blitPending_ || !paintPending_))
            qt::DrawBitmap(painter, windowImagePos_.X, windowImagePos_.Y, *windowImage_);
        blitPending_ = false;
        // With an image and no paint pending, as for a caret blink, the image drawn above is the
        // whole picture and Paint is not called. Without an image Paint has to run, since there is
        // nothing else to show.
        if (paintPending_ || windowImage_ == nullptr) {
            // Cleared before Paint, so that an Invalidate from inside Paint is kept for the next
            // event.
            paintPending_ = false;
            if (!WMEraseBkgnd()) {
                // The fill goes to the painter directly and so past the canvas's draw callback;
                // the image it covers must be dropped here.
                windowImage_ = nullptr;
                painter.fillRect(QRect(0, 0, width_, height_), qt::ToQColor(color_));
            }
            Paint();
        }
    } catch (...) {
        // The painter is taken back before the exception is handled, so nothing that the handling
        // sets off can draw with it.
        painterTarget_->SetPainter(nullptr);
        Application().HandleException(this);
    }
    painterTarget_->SetPainter(nullptr);
    // Drawn last, on top of the picture, because the caret inverts the pixels below it.
    qt::PaintCaret(painter, *this, rect);
}

void TControl::CopyImageToWindow(const TBitmap& image, int x, int y) {
    // Inside a paint the image is drawn at once. Only its address is kept, so the image must live
    // until another takes its place or ForgetWindowImage is called.
    if (QPainter* painter = painterTarget_->Painter()) {
        qt::DrawBitmap(*painter, x, y, image);
        windowImage_ = &image;
        windowImagePos_ = TPoint{x, y};
        return;
    }
    // A copy of the same image to the same place that is still pending covers this one.
    if (blitPending_ && windowImage_ == &image && windowImagePos_ == TPoint{x, y})
        return;
    // The pixels are read when the window paints, not now: later changes to the image show as
    // well, and a copy of another image replaces one still pending.
    windowImage_ = &image;
    windowImagePos_ = TPoint{x, y};
    blitPending_ = true;
    if (widget_ != nullptr)
        widget_->update(QRect(x, y, image.Width(), image.Height()));
}

bool TControl::RepaintDue(const TRect& rect) const {
    // A pending Paint redraws the whole control, wherever the rectangle lies.
    if (paintPending_)
        return true;
    if (!blitPending_ || windowImage_ == nullptr)
        return false;
    const TRect image =
        Bounds(windowImagePos_.X, windowImagePos_.Y, windowImage_->Width(), windowImage_->Height());
    // The pending copy must cover the rectangle completely. With an image of 100 by 50 at (0, 0),
    // columns 90 to 92 are covered, while a rectangle from 99 to 101 is not and needs its own
    // repaint.
    return rect.Left >= image.Left && rect.Top >= image.Top && rect.Right <= image.Right &&
           rect.Bottom <= image.Bottom;
}

void TControl::UpdateWindowRect(const TRect& rect) {
    // Leaves paintPending_ alone, so a control with a window image redraws this part from the
    // image without running Paint.
    if (widget_ != nullptr)
        widget_->update(qt::ToQRect(rect));
}

void TControl::ForgetWindowImage() {
    // To be called before the image is destroyed. The next paint then finds no image and runs
    // Paint.
    windowImage_ = nullptr;
}

QWidget* TControl::Widget() {
    if (widget_ == nullptr) {
        SKFW_ASSERT_GUI_THREAD("TControl::Widget");
        widget_ = CreateWidget();
        // A new widget has shown nothing yet, so its first paint must be a full one.
        paintPending_ = true;
        SyncWidget();
    }
    return widget_;
}

QWidget* TControl::CreateWidget() {
    auto* widget = new qt::ControlWidget<QWidget>(this, false);
    return widget;
}

void TControl::WidgetDestroyed() {
    // The image was on the window that has gone; a later widget starts without it.
    windowImage_ = nullptr;
}

void TControl::ApplyBounds() {
    if (widget_ == nullptr)
        return;
    // A fixed size sets minimum and maximum alike, so a Qt layout holding the widget cannot
    // stretch it away from the control's bounds.
    widget_->setFixedSize(width_, height_);
    widget_->move(left_, top_);
}

void TControl::SyncWidget() {
    if (widget_ == nullptr)
        return;
    // The parent control's widget, the Qt parent given, or the one Qt code gave the widget
    // itself (a layout that took it in).
    QWidget* qtParent = parent_ != nullptr         ? parent_->Widget()
                        : parentWidget_ != nullptr ? parentWidget_
                                                   : widget_->parentWidget();
    // Changed only when different, because Qt's setParent hides the widget; setVisible at the end
    // brings it back.
    if (widget_->parentWidget() != qtParent)
        widget_->setParent(qtParent);
    ApplyBounds();
    widget_->setEnabled(enabled_);
    // The component's name, so that Qt code and tests find the widget (findChild).
    if (widget_->objectName() != qt::ToQString(Name()))
        widget_->setObjectName(qt::ToQString(Name()));
    widget_->setToolTip(showHint_ ? qt::ToQString(hint_) : QString());
    // Without a parent the control would become a window of its own: it is not shown (a widget
    // without a parent is hidden, but not on purpose: a Qt layout that takes it in shows it).
    if (qtParent != nullptr)
        widget_->setVisible(visible_);
}

TBitmap* TControl::Snapshot() {
    // The control owns the bitmap and reuses it: the next Snapshot overwrites the picture returned
    // by this one.
    if (!snapshot_)
        snapshot_ = std::make_unique<TBitmap>();
    QImage image = Widget()->grab().toImage();
    // A control's picture is opaque: its 32-bit pixels are 0xffRRGGBB whether Qt calls them
    // premultiplied or not. (A conversion would run on Qt's thread pool for a large picture.)
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    snapshot_->SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::uint32_t* to = snapshot_->ScanLine(y);
        // The top byte is forced to 0xff, so 0x00112233 is stored as 0xff112233.
        for (int x = 0; x < image.width(); ++x)
            to[x] = from[x] | 0xff000000u;
    }
    return snapshot_.get();
}

// --- TGraphicControl --------------------------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner) {
    // Changes made directly on the font object reach the control through this callback, which
    // leads to a repaint.
    font_.SetOnChange([this](TObject*) { CMFontChanged(); });
}

void TGraphicControl::SetText(const std::string& value) {
    if (value == text_)
        return;
    text_ = value;
    CMTextChanged();
}

void TGraphicControl::CMFontChanged() {
    Invalidate();
}

void TGraphicControl::CMTextChanged() {
    Invalidate();
}

bool TGraphicControl::WMEraseBkgnd() {
    // Without csOpaque it claims the background as done, so PaintEvent fills nothing and what lies
    // behind the control stays visible. With csOpaque the control's colour is filled in first.
    return (ControlStyle() & csOpaque) == 0;
}

QWidget* TGraphicControl::CreateWidget() {
    QWidget* widget = TControl::CreateWidget();
    widget->setFocusPolicy(Qt::NoFocus);
    return widget;
}

// --- TWinControl ------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
    // No widget exists yet, so this merely stores the colour and marks a paint as pending.
    SetColor(clBtnFace);
}

TWinControl::~TWinControl() {
    // Done while this object is still a whole TWinControl, since removing the caret asks its owner
    // for a repaint. The pointers left in the caret's picture are cleared later by ~TControl.
    if (GetCaretInfo().Owner == this)
        DestroyCaret();
    // The children are left without a parent (their owners destroy them); their widgets leave
    // this control's widget before it goes.
    while (!controls_.empty()) {
        TControl* child = controls_.back();
        RemoveControl(child);
        child->parent_ = nullptr;
        // Must happen before ~TControl deletes this widget, as Qt would delete the children's
        // widgets with it and leave the children with dead pointers.
        if (child->widget_ != nullptr)
            child->widget_->setParent(nullptr);
        child->SyncWidget();
    }
}

TControl* TWinControl::Controls(int index) const {
    if (index < 0 || index >= ControlCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return controls_[static_cast<std::size_t>(index)];
}

void TWinControl::InsertControl(TControl* control) {
    // Changes the list alone; SetParent sets the child's parent_. The order of insertion decides
    // which of two children with the same alignment is placed first.
    controls_.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) {
    // Leaves the child's parent_ as it is; a caller that keeps the child has to clear it. A
    // control not in the list changes nothing.
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void TWinControl::SetTabStop(bool value) {
    // Remembered for CreateWidget, which sets the same focus policy when the widget comes later.
    tabStop_ = value;
    if (WidgetAllocated())
        Widget()->setFocusPolicy(tabStop_ ? Qt::TabFocus : Qt::NoFocus);
}

bool TWinControl::CanFocus() const {
    // One hidden or disabled ancestor is enough to refuse the focus, even if this control itself
    // is visible and enabled.
    for (const TControl* c = this; c != nullptr; c = c->Parent()) {
        if (!c->Visible() || !c->Enabled())
            return false;
    }
    return true;
}

void TWinControl::SetFocus() {
    SKFW_ASSERT_GUI_THREAD("TWinControl::SetFocus");
    if (!CanFocus())
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    // This reason is neither activation nor popup, so FocusIn treats it as a real change of focus
    // and DoEnter runs.
    Widget()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
    // WidgetAllocated is asked first, because Widget() would create a widget just to answer the
    // question.
    return WidgetAllocated() && const_cast<TWinControl*>(this)->Widget()->hasFocus();
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
    const int oldWidth = Width();
    const int oldHeight = Height();
    TControl::SetBounds(left, top, width, height);
    // Compares the size actually reached, which CanResize may have changed or refused, and not the
    // one asked for.
    if (Width() != oldWidth || Height() != oldHeight)
        AlignControls();
}

void TWinControl::AlignControls() {
    // The aligned children in the order top, bottom, left, right, client, each taking its
    // side of what the ones before it left.
    TRect rest = ClientRect();
    const TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                            TAlign::alClient};
    // A copy, because placing a child can run its resize handlers, and these may add or remove
    // controls while the loop runs.
    const std::vector<TControl*> children = controls_;
    // In a client area of 200 by 100, a top child 20 high gets (0, 0) with 200 by 20, a left child
    // 50 wide gets (0, 20) with 50 by 80, and a client child gets the remaining 150 by 80 at (50,
    // 20).
    for (TAlign align : order) {
        for (TControl* c : children) {
            if (c->Align() != align || !c->Visible())
                continue;
            // The child's own SetBounds must not align the parent again.
            const TAlign saved = c->align_;
            c->align_ = TAlign::alNone;
            switch (align) {
                case TAlign::alTop:
                    c->SetBounds(rest.Left, rest.Top, rest.Width(), c->Height());
                    // Read again after SetBounds, since the child's CanResize may have settled on
                    // another height.
                    rest.Top += c->Height();
                    break;
                case TAlign::alBottom:
                    c->SetBounds(rest.Left, rest.Bottom - c->Height(), rest.Width(), c->Height());
                    rest.Bottom -= c->Height();
                    break;
                case TAlign::alLeft:
                    c->SetBounds(rest.Left, rest.Top, c->Width(), rest.Height());
                    rest.Left += c->Width();
                    break;
                case TAlign::alRight:
                    c->SetBounds(rest.Right - c->Width(), rest.Top, c->Width(), rest.Height());
                    rest.Right -= c->Width();
                    break;
                // The client case takes nothing off the rest, so several client children lie on
                // top of each other in the same rectangle.
                default:
                    c->SetBounds(rest.Left, rest.Top, rest.Width(), rest.Height());
                    break;
            }
            c->align_ = saved;
        }
    }
}

void TWinControl::KeyDown(std::uint16_t& key, TShiftState shift) {
    if (onKeyDown_)
        onKeyDown_(this, key, shift);
}

void TWinControl::KeyPress(char16_t& key) {
    if (onKeyPress_)
        onKeyPress_(this, key);
}

void TWinControl::KeyUp(std::uint16_t& key, TShiftState shift) {
    if (onKeyUp_)
        onKeyUp_(this, key, shift);
}

void TWinControl::DoEnter() {
    if (onEnter_)
        onEnter_(this);
}

void TWinControl::DoExit() {
    if (onExit_)
        onExit_(this);
}

void TWinControl::WMSetFocus() {
    // The flag comes from ControlAccess::FocusIn, which sets it just before this call.
    if (!focusByActivation_)
        DoEnter();
}

void TWinControl::WMKillFocus() {
    if (!focusByActivation_)
        DoExit();
}

unsigned TWinControl::WMGetDlgCode() {
    // Zero claims no special keys: Tab and the arrows move the focus, and Enter and Escape are
    // offered to the window first. A control that needs them overrides this.
    return 0;
}

bool TWinControl::WMEraseBkgnd() {
    return false;
}

QWidget* TWinControl::CreateWidget() {
    QWidget* widget = TControl::CreateWidget();
    // Tells Qt not to erase the background before the paint event, since PaintEvent covers it with
    // the image or the control's colour.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->setFocusPolicy(tabStop_ ? Qt::TabFocus : Qt::NoFocus);
    // Comes before Widget() has stored the returned pointer, which is why the function stores it
    // itself.
    CreateChildWidgets(widget);
    return widget;
}

void TWinControl::CreateChildWidgets(QWidget* widget) {
    // The children's widgets live inside this one (also a child's widget made before this one,
    // while the child asked for its parent's).
    widget_ = widget;
    // widget_ has to be set by now: a child's Widget() runs SyncWidget, which asks this control
    // for its widget and would otherwise start creating a second one. The second SyncWidget serves
    // children whose widgets already existed.
    for (TControl* child : controls_) {
        child->Widget();
        child->SyncWidget();
    }
}

void TWinControl::HandleKeyPress(QKeyEvent& event) {
    std::uint16_t key = qt::VirtualKey(event);
    const TShiftState shift = qt::ShiftState(event.modifiers(), Qt::NoButton);
    // Asked anew for each key, so a control may answer differently as its state changes.
    const unsigned code = WMGetDlgCode();
    QWidget* widget = Widget();
    const bool arrow =
        key == vk::VK_LEFT || key == vk::VK_RIGHT || key == vk::VK_UP || key == vk::VK_DOWN;
    if (arrow && !(code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS))) {
        // The arrows move the focus, as in a dialog.
        const bool next = key == vk::VK_RIGHT || key == vk::VK_DOWN;
        // A control whose widget is itself the window has no neighbours to move to.
        if (QWidget* window = widget->window(); window != widget) {
            QWidget* target = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
            // Qt's focus chain is a ring, so coming back to this widget means that no other
            // visible, enabled tab stop was found in the window.
            while (target != nullptr && target != widget &&
                   (!(target->focusPolicy() & Qt::TabFocus) || !target->isVisible() ||
                    !target->isEnabled() || target->window() != window)) {
                target = next ? target->nextInFocusChain() : target->previousInFocusChain();
            }
            if (target != nullptr && target != widget)
                target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        // The arrow is used up even if the focus did not move; KeyDown does not see it.
        return;
    }
    if ((key == vk::VK_RETURN || key == vk::VK_ESCAPE) && !(code & DLGC_WANTALLKEYS)) {
        // A dialog window's own keys first (its default and cancel buttons).
        QWidget* window = widget->window();
        // Sending the event to the widget itself would bring it back into this function.
        if (window != widget) {
            // Sent as Qt sends key events, accepted unless the window ignores it.
            QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.text(),
                           event.isAutoRepeat(), static_cast<ushort>(event.count()));
            QCoreApplication::sendEvent(window, &copy);
            if (copy.isAccepted())
                return;
        }
    }
    // Worked out before KeyDown, whose handler gets the key by reference and may change it.
    const char16_t typed = qt::KeyCharacter(event, key);
    // A key without a virtual key code skips KeyDown but can still type its character.
    if (key != 0)
        KeyDown(key, shift);
    if (typed != 0) {
        char16_t ch = typed;
        KeyPress(ch);
    }
}

void TWinControl::HandleKeyRelease(QKeyEvent& event) {
    // While a key is held, Qt sends repeated releases along with the repeated presses; dropping
    // them leaves one KeyUp, when the key is really let go.
    if (event.isAutoRepeat())
        return;
    std::uint16_t key = qt::VirtualKey(event);
    if (key != 0)
        KeyUp(key, qt::ShiftState(event.modifiers(), Qt::NoButton));
}

// --- TCustomControl ---------------------------------------------------------------------------

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {}

}  // namespace skfw
