// The Qt widget of a control: it forwards painting, the mouse, the keys, the focus and its
// destruction to the control. Exceptions from the control's handlers go to the application's
// exception handler (Qt's event dispatch cannot carry them).
#pragma once

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWidget>

#include "framework/gui/Controls.h"

namespace skfw::qt {

// Calls into the controls' private parts for their widgets.
struct ControlAccess {
    static void Paint(TControl& c, QPainter& painter, const QRect& rect);
    static void WidgetDestroyed(TControl& c);
    static void MousePress(TControl& c, QMouseEvent& e, bool doubleClick);
    static void MouseRelease(TControl& c, QMouseEvent& e);
    static void MouseMove(TControl& c, QMouseEvent& e);
    static void Enter(TControl& c);
    static void Leave(TControl& c);
    static void Resized(TControl& c);
    static void Shown(TControl& c);
    // Windowed controls only (the others ignore these).
    static bool WantsTab(TControl& c);
    static void KeyPress(TControl& c, QKeyEvent& e);
    static void KeyRelease(TControl& c, QKeyEvent& e);
    static void FocusIn(TControl& c, Qt::FocusReason reason);
    static void FocusOut(TControl& c, Qt::FocusReason reason);
    static QSize Size(const TControl& c) { return QSize(c.Width(), c.Height()); }
};

// Runs a control's handler; an escaping exception goes to the application's handler.
void GuardedCall(TControl& control, void (*call)(TControl&, void*), void* data);

template <class F>
void Guarded(TControl& control, F&& f) {
    GuardedCall(
        control, [](TControl& c, void* data) { (*static_cast<F*>(data))(c); }, &f);
}

// The link from a widget back to its control, cleared when the control goes first.
class WidgetLink {
  public:
    explicit WidgetLink(TControl* control) : control_(control) {}
    virtual ~WidgetLink() = default;
    TControl* LinkedControl() const { return control_; }
    void Unlink() { control_ = nullptr; }

  protected:
    TControl* control_;
};

// `Base` is QWidget for the controls that paint themselves, or a Qt control (QScrollBar) whose
// own painting and input handling stay (`native`).
template <class Base>
class ControlWidget : public Base, public WidgetLink {
  public:
    ControlWidget(TControl* control, bool native) : WidgetLink(control), native_(native) {}
    ~ControlWidget() override {
        if (control_ != nullptr)
            ControlAccess::WidgetDestroyed(*control_);
    }
    QSize sizeHint() const override {
        return control_ != nullptr ? ControlAccess::Size(*control_) : Base::sizeHint();
    }

  protected:
    bool event(QEvent* e) override {
        if (control_ != nullptr && e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                ControlAccess::WantsTab(*control_)) {
                keyPressEvent(key);
                return true;
            }
        }
        return Base::event(e);
    }
    void paintEvent(QPaintEvent* e) override {
        if (native_ || control_ == nullptr) {
            Base::paintEvent(e);
            return;
        }
        QPainter painter(this);
        ControlAccess::Paint(*control_, painter, e->rect());
    }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        if (control_ != nullptr)
            ControlAccess::Resized(*control_);
    }
    void showEvent(QShowEvent* e) override {
        Base::showEvent(e);
        if (control_ != nullptr)
            ControlAccess::Shown(*control_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (control_ != nullptr)
            ControlAccess::MousePress(*control_, *e, false);
        if (native_)
            Base::mousePressEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (control_ != nullptr)
            ControlAccess::MousePress(*control_, *e, true);
        if (native_)
            Base::mouseDoubleClickEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (control_ != nullptr)
            ControlAccess::MouseRelease(*control_, *e);
        if (native_)
            Base::mouseReleaseEvent(e);
    }
    void enterEvent(QEnterEvent* e) override {
        Base::enterEvent(e);
        if (control_ != nullptr)
            ControlAccess::Enter(*control_);
    }
    void leaveEvent(QEvent* e) override {
        Base::leaveEvent(e);
        if (control_ != nullptr)
            ControlAccess::Leave(*control_);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (control_ != nullptr)
            ControlAccess::MouseMove(*control_, *e);
        if (native_)
            Base::mouseMoveEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (native_ || control_ == nullptr) {
            Base::keyPressEvent(e);
            return;
        }
        ControlAccess::KeyPress(*control_, *e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (native_ || control_ == nullptr) {
            Base::keyReleaseEvent(e);
            return;
        }
        ControlAccess::KeyRelease(*control_, *e);
    }
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (control_ != nullptr)
            ControlAccess::FocusIn(*control_, e->reason());
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (control_ != nullptr)
            ControlAccess::FocusOut(*control_, e->reason());
    }

  private:
    bool native_;
};

}  // namespace skfw::qt
