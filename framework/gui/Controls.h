// Controls: the control base with owner, parent, bounds, visibility and painting, the
// windowless graphic control, the windowed control with focus and keys, and the custom control
// that paints itself. Each control is shown by a Qt widget of its own; every control is used on
// the Qt application's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Component.h"
#include "framework/gui/Canvas.h"
#include "framework/gui/GuiTypes.h"

class QWidget;
class QPainter;
class QRect;
class QKeyEvent;

namespace skfw {

class TWinControl;
class TBitmap;

namespace qt {
class PainterTarget;
struct ControlAccess;
}  // namespace qt

// alCustom: placed by its parent's own rule (AlignControls leaves it where it is).
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TControlStyleFlag : std::uint32_t {
    csAcceptsControls = 0x0001,
    csCaptureMouse = 0x0002,
    csDesignInteractive = 0x0004,
    csClickEvents = 0x0008,
    csFramed = 0x0010,
    csSetCaption = 0x0020,
    csOpaque = 0x0040,
    csDoubleClicks = 0x0080,
};
// A set of TControlStyleFlag values.
using TControlStyle = std::uint32_t;

using TMouseEvent =
    std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TObject* sender, std::uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, char16_t& key)>;
using TCanResizeEvent =
    std::function<void(TObject* sender, int& newWidth, int& newHeight, bool& resize)>;

// The base of all controls. The control's properties are the truth; its widget follows them
// (a Qt layout cannot give it another size: the widget's size is fixed to the control's).
class TControl : public TComponent {
  public:
    // Needs a QApplication (EInvalidOperation otherwise); installs the Qt event loop
    // integration (InstallQtEventLoop) on first use.
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    // Shows the control inside a plain Qt widget instead of a parent control (null: none).
    void SetParentWidget(QWidget* parent);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
    void SetTop(int value) { SetBounds(left_, value, width_, height_); }
    void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
    void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
    // Moves and sizes the control. A change of size is first put to CanResize (OnCanResize),
    // which may change or refuse it; a refused change leaves the bounds as they were.
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
    TRect ClientRect() const { return Rect(0, 0, width_, height_); }
    int ClientWidth() const { return width_; }
    int ClientHeight() const { return height_; }

    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign value);
    // Whether the control sizes itself to its contents (a label to its text). Controls that do
    // override SetAutoSize and SetBounds; here it is only stored.
    bool AutoSize() const { return autoSize_; }
    virtual void SetAutoSize(bool value) { autoSize_ = value; }
    TControlStyle ControlStyle() const { return controlStyle_; }
    void SetControlStyle(TControlStyle value) { controlStyle_ = value; }
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool value);
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& value);
    // Accepted for compatibility: every control is drawn double-buffered.
    bool DoubleBuffered() const { return doubleBuffered_; }
    void SetDoubleBuffered(bool value) { doubleBuffered_ = value; }

    // Requests a repaint: Paint runs when the control is next painted (Qt's next paint).
    virtual void Invalidate();
    // Paints at once: Invalidate, then the pending paint.
    virtual void Repaint();
    // Runs a pending paint now.
    void Update();

    // In the form designer.
    bool Designing() const { return InState(csDesigning); }

    const TNotifyEvent& OnClick() const { return onClick_; }
    void SetOnClick(TNotifyEvent handler) { onClick_ = std::move(handler); }
    const TNotifyEvent& OnDblClick() const { return onDblClick_; }
    void SetOnDblClick(TNotifyEvent handler) { onDblClick_ = std::move(handler); }
    const TMouseEvent& OnMouseDown() const { return onMouseDown_; }
    void SetOnMouseDown(TMouseEvent handler) { onMouseDown_ = std::move(handler); }
    const TMouseMoveEvent& OnMouseMove() const { return onMouseMove_; }
    void SetOnMouseMove(TMouseMoveEvent handler) { onMouseMove_ = std::move(handler); }
    const TMouseEvent& OnMouseUp() const { return onMouseUp_; }
    void SetOnMouseUp(TMouseEvent handler) { onMouseUp_ = std::move(handler); }
    const TCanResizeEvent& OnCanResize() const { return onCanResize_; }
    void SetOnCanResize(TCanResizeEvent handler) { onCanResize_ = std::move(handler); }
    const TNotifyEvent& OnResize() const { return onResize_; }
    void SetOnResize(TNotifyEvent handler) { onResize_ = std::move(handler); }

    // The Qt widget that shows the control, created on first use. A Qt program places it in its
    // windows; it is destroyed with the control (or by its Qt parent, after which the control
    // has no widget and draws nothing until one is asked for again).
    QWidget* Widget();
    bool WidgetAllocated() const { return widget_ != nullptr; }

    // The control's picture as it is shown now (its widget rendered off the screen).
    TBitmap* Snapshot();
    // Whether a repaint of the window that covers `rect` is already due (a requested paint, or
    // a copy of the window's image that holds `rect`).
    bool RepaintDue(const TRect& rect) const;

  protected:
    // Asks OnCanResize; returns whether the new size (possibly changed) is allowed.
    virtual bool CanResize(int& newWidth, int& newHeight);
    // Raises OnResize (after the size changed).
    virtual void Resize();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void Click();
    virtual void DblClick();
    // The mouse pointer came onto the control / left it.
    virtual void CMMouseEnter();
    virtual void CMMouseLeave();

    // Painting. Paint draws on Canvas (valid only while it runs). WMEraseBkgnd runs before it
    // and answers whether the background is taken care of: when it returns false the control
    // is first filled with Color (the windowed controls' default); a graphic control returns
    // true (what lies under it shows through), and a control that paints every pixel returns
    // true without drawing, so that its window is never erased before a paint (no flicker).
    virtual void Paint();
    virtual bool WMEraseBkgnd();
    TCanvas* Canvas() { return canvas_.get(); }
    // Shows `image` in the window with its top-left corner at (x, y). Inside Paint it is drawn
    // at once; elsewhere the window is marked for repainting from the image. Until the next
    // requested paint (Invalidate, show, resize), the control's window shows this image, so
    // updates of the window (the caret's blinking) need no Paint. The image must outlive that,
    // or be withdrawn with ForgetWindowImage.
    void CopyImageToWindow(const TBitmap& image, int x, int y);
    // Marks a part of the window for repainting from the image given to CopyImageToWindow.
    void UpdateWindowRect(const TRect& rect);
    void ForgetWindowImage();

    // Creates the control's widget; a derived control that needs another kind of widget makes
    // it here. Called on first use, after construction.
    virtual QWidget* CreateWidget();
    // Applies the control's bounds, visibility and parent to its widget.
    void SyncWidget();
    // Called when the widget is gone (destroyed by its Qt parent).
    virtual void WidgetDestroyed();

  private:
    friend struct qt::ControlAccess;
    friend class TWinControl;

    void PaintEvent(QPainter& painter, const QRect& rect);
    void ApplyBounds();

    TWinControl* parent_ = nullptr;
    QWidget* parentWidget_ = nullptr;  // a plain Qt parent, when set
    QWidget* widget_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    TAlign align_ = TAlign::alNone;
    TControlStyle controlStyle_ = csCaptureMouse | csClickEvents | csDoubleClicks;
    TColor color_ = clBtnFace;
    bool autoSize_ = false;
    bool showHint_ = false;
    std::string hint_;
    bool doubleBuffered_ = false;
    bool paintPending_ = true;
    bool pressedLeft_ = false;
    const TBitmap* windowImage_ = nullptr;  // what the window shows, when it shows an image
    bool blitPending_ = false;              // a copy of it was asked for outside a paint
    TPoint windowImagePos_;
    std::unique_ptr<qt::PainterTarget> painterTarget_;
    std::unique_ptr<TCanvas> canvas_;
    std::unique_ptr<TBitmap> snapshot_;
    TNotifyEvent onClick_;
    TNotifyEvent onDblClick_;
    TMouseEvent onMouseDown_;
    TMouseMoveEvent onMouseMove_;
    TMouseEvent onMouseUp_;
    TCanResizeEvent onCanResize_;
    TNotifyEvent onResize_;
};

// A control without a window of its own in the platform's sense: it takes no focus and no
// keys; it paints on its Canvas in Paint, with its Font and its Text (a caption).
class TGraphicControl : public TControl {
  public:
    explicit TGraphicControl(TComponent* owner);
    using TControl::Canvas;

    TFont* Font() { return &font_; }
    const TFont* Font() const { return &font_; }
    void SetFont(const TFont* value) { font_.Assign(value); }
    const std::string& Text() const { return text_; }
    void SetText(const std::string& value);

  protected:
    bool WMEraseBkgnd() override;
    QWidget* CreateWidget() override;
    // A change of Font (every change) / of Text; both request a repaint.
    virtual void CMFontChanged();
    virtual void CMTextChanged();

  private:
    TFont font_;
    std::string text_;
};

// A control with a window: child controls, the input focus, the keys, the tab order.
class TWinControl : public TControl {
  public:
    explicit TWinControl(TComponent* owner);
    // Leaves the child controls without a parent (their owners destroy them).
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const;

    // Part of the tab order (Tab moves the focus to it).
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool value);
    bool CanFocus() const;
    // Gives the control the input focus; EInvalidOperation "Cannot focus a disabled or
    // invisible window" when it cannot take it.
    void SetFocus();
    // Whether the control has the input focus (its window is active and it is the focused
    // widget).
    bool Focused() const;

    const TNotifyEvent& OnEnter() const { return onEnter_; }
    void SetOnEnter(TNotifyEvent handler) { onEnter_ = std::move(handler); }
    const TNotifyEvent& OnExit() const { return onExit_; }
    void SetOnExit(TNotifyEvent handler) { onExit_ = std::move(handler); }
    const TKeyEvent& OnKeyDown() const { return onKeyDown_; }
    void SetOnKeyDown(TKeyEvent handler) { onKeyDown_ = std::move(handler); }
    const TKeyPressEvent& OnKeyPress() const { return onKeyPress_; }
    void SetOnKeyPress(TKeyPressEvent handler) { onKeyPress_ = std::move(handler); }
    const TKeyEvent& OnKeyUp() const { return onKeyUp_; }
    void SetOnKeyUp(TKeyEvent handler) { onKeyUp_ = std::move(handler); }

    void SetBounds(int left, int top, int width, int height) override;

  protected:
    // Key down with the virtual-key code (raises OnKeyDown, which may set the key to 0), the
    // character of the key (OnKeyPress, which may change it or set it to 0) and key up.
    virtual void KeyDown(std::uint16_t& key, TShiftState shift);
    virtual void KeyPress(char16_t& key);
    virtual void KeyUp(std::uint16_t& key, TShiftState shift);
    // Raise OnEnter / OnExit.
    virtual void DoEnter();
    virtual void DoExit();
    // The input focus arrives or leaves. The defaults raise OnEnter / OnExit, unless the focus
    // only came or went with the activation of the control's window.
    virtual void WMSetFocus();
    virtual void WMKillFocus();
    // Which of the keys that move the focus in a form the control wants for itself
    // (DLGC_WANTARROWS, DLGC_WANTTAB, DLGC_WANTALLKEYS); the default wants none: Tab and the
    // arrow keys move the focus, Enter and Escape go first to a dialog window's own handling
    // (its default and cancel buttons) and reach the control only when that leaves them.
    virtual unsigned WMGetDlgCode();

    bool WMEraseBkgnd() override;
    QWidget* CreateWidget() override;
    // For a CreateWidget of a derived control: makes `widget` the control's widget and creates
    // the children's widgets inside it, in the order the children were inserted (Qt's tab order
    // follows it).
    void CreateChildWidgets(QWidget* widget);
    // Puts the children with an alignment at their places.
    virtual void AlignControls();

  private:
    friend class TControl;
    friend struct qt::ControlAccess;

    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void HandleKeyPress(QKeyEvent& event);
    void HandleKeyRelease(QKeyEvent& event);

    std::vector<TControl*> controls_;
    bool tabStop_ = false;
    bool focusByActivation_ = false;
    TNotifyEvent onEnter_;
    TNotifyEvent onExit_;
    TKeyEvent onKeyDown_;
    TKeyPressEvent onKeyPress_;
    TKeyEvent onKeyUp_;
};

// A windowed control that paints itself on its Canvas in Paint.
class TCustomControl : public TWinControl {
  public:
    explicit TCustomControl(TComponent* owner);
    using TControl::Canvas;
};

}  // namespace skfw
