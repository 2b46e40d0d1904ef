// Forms on QDialog: modal showing, the dialog keys, the window's border and position.
#include "framework/gui/Forms.h"

#include <QCloseEvent>
#include <QDialog>
#include <QPainter>

#include <functional>

#include "framework/Exceptions.h"
#include "framework/gui/Screen.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/private/ControlWidget.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

// TCustomForm names this struct as its friend, so FormWidget, which is local to this file, reaches
// the private CancelKey without appearing in the header.
struct FormAccess {
    static void CancelKey(TCustomForm& form) { form.CancelKey(); }
    static void CloseRequested(TCustomForm& form) { form.Close(); }
};

namespace {

// The form's window: Qt's dialog keys (Enter for the default button), Escape for the cancel
// button, the close button for mrCancel, and the form's colour under its controls.
class FormWidget final : public qt::ControlWidget<QDialog> {
  public:
    explicit FormWidget(TCustomForm* form) : ControlWidget(form, true) {}

    // Qt calls this for Escape. The base version is deliberately not called, so the dialog stays
    // open unless the cancel button's click sets a modal result.
    void reject() override {
        if (control_ != nullptr)
            qt::Guarded(*control_,
                        [](TControl& c) { FormAccess::CancelKey(static_cast<TCustomForm&>(c)); });
    }

  protected:
    // QDialog's own handler would call reject() and so click the cancel button. This one goes
    // through Close to SetModalResult(mrCancel), whose done() ends the exec() in ShowModal.
    void closeEvent(QCloseEvent* e) override {
        if (control_ != nullptr)
            qt::Guarded(*control_, [](TControl& c) {
                FormAccess::CloseRequested(static_cast<TCustomForm&>(c));
            });
        e->accept();
    }
    void paintEvent(QPaintEvent* e) override {
        if (control_ != nullptr) {
            QPainter painter(this);
            painter.fillRect(e->rect(), qt::ToQColor(control_->Color()));
        }
    }
};

// The first visible and enabled control below `parent` (depth first) that `match` accepts.
TControl* FindControl(const TWinControl& parent, const std::function<bool(TControl&)>& match) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* c = parent.Controls(i);
        // A control is tested before its own children, so an outer match wins over one nested in
        // it.
        if (c->Visible() && c->Enabled() && match(*c))
            return c;
        if (auto* win = dynamic_cast<TWinControl*>(c)) {
            if (TControl* found = FindControl(*win, match))
                return found;
        }
    }
    return nullptr;
}

}  // namespace

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    // A change made before the window exists is only kept in font_; CreateWidget applies it later.
    font_.SetOnChange([this](TObject*) {
        if (WidgetAllocated())
            Widget()->setFont(font_.QtFont());
    });
    SetBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() {
    // The handler captures this, so it is removed before the members it uses are destroyed.
    font_.SetOnChange({});
}

void TCustomForm::SetCaption(const std::string& value) {
    caption_ = value;
    if (WidgetAllocated())
        Widget()->setWindowTitle(qt::ToQString(caption_));
}

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
    borderStyle_ = value;
    if (WidgetAllocated())
        ApplyWindowFlags();
}

void TCustomForm::SetTabOrder(const std::vector<std::string>& names) {
    // Every name is checked before tabOrder_ is assigned, so a throw leaves the previous order in
    // place. The named controls must already exist, and CreateWidget relies on this check for its
    // static_cast.
    for (const std::string& name : names) {
        if (dynamic_cast<TWinControl*>(FindComponent(name)) == nullptr)
            throw EComponentError("Tab order: " + name + " is not a windowed control of the form");
    }
    tabOrder_ = names;
}

QDialog* TCustomForm::Dialog() {
    // The cast holds because CreateWidget makes a FormWidget, which is built on QDialog.
    return static_cast<QDialog*>(Widget());
}

void TCustomForm::ApplyWindowFlags() {
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // A dialog border: no minimise or maximise button.
    if (borderStyle_ == TFormBorderStyle::bsDialog)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    else
        flags |= Qt::WindowMinMaxButtonsHint;
    Widget()->setWindowFlags(flags);
}

QWidget* TCustomForm::CreateWidget() {
    auto* dialog = new FormWidget(this);
    dialog->setWindowTitle(qt::ToQString(caption_));
    dialog->setFont(font_.QtFont());
    dialog->setModal(true);
    // The children's widgets come before the tab order, since QWidget::setTabOrder links widgets
    // that are in the same window.
    CreateChildWidgets(dialog);
    ApplyWindowFlags();
    QWidget* previous = nullptr;
    // Links neighbours pairwise: the names a, b, c give setTabOrder(a, b) and then setTabOrder(b,
    // c). A single name makes no call.
    for (const std::string& name : tabOrder_) {
        QWidget* next = static_cast<TWinControl*>(FindComponent(name))->Widget();
        if (previous != nullptr)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
    return dialog;
}

TModalResult TCustomForm::ShowModal() {
    if (modal_ || (WidgetAllocated() && Widget()->isVisible()))
        throw EInvalidOperation("Cannot make a visible window modal");
    QDialog* dialog = Dialog();
    // Centred at each showing from the current size: a 320 by 240 form on a 1920 by 1080 screen
    // goes to 800, 420.
    if (position_ == TPosition::poScreenCenter)
        SetBounds((Screen().Width() - Width()) / 2, (Screen().Height() - Height()) / 2, Width(),
                  Height());
    // Clears the result of an earlier showing, which would otherwise be returned when this one
    // ends without setting its own.
    modalResult_ = mrNone;
    modal_ = true;
    // Clears modal_ on every way out, an exception included; if it stayed set, the next ShowModal
    // would be refused.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{modal_};
    dialog->exec();
    // The return value of exec() is not used. A dialog that ended without a modal result counts as
    // cancelled.
    if (modalResult_ == mrNone)
        modalResult_ = mrCancel;
    return modalResult_;
}

void TCustomForm::SetModalResult(TModalResult value) {
    // Stored before done(), because ShowModal reads it once exec() returns. On a form that is not
    // modal the value is only stored, and the next ShowModal resets it.
    modalResult_ = value;
    if (modal_ && value != mrNone)
        Dialog()->done(value);
}

void TCustomForm::Close() {
    if (modal_)
        SetModalResult(mrCancel);
}

void TCustomForm::CancelKey() {
    // A hidden or disabled cancel button is passed over, so Escape then does nothing. The match
    // accepts only a TButton, which the static_cast below depends on.
    TControl* cancel = FindControl(*this, [](TControl& c) {
        auto* button = dynamic_cast<TButton*>(&c);
        return button != nullptr && button->Cancel();
    });
    if (cancel != nullptr)
        static_cast<TButton*>(cancel)->Click();
}

TCustomForm* GetParentForm(TControl* control) {
    // Stops at the outermost control, which may be the argument itself; a null argument falls
    // through to a null result.
    while (control != nullptr && control->Parent() != nullptr)
        control = control->Parent();
    return dynamic_cast<TCustomForm*>(control);
}

}  // namespace skfw
