// Forms: the window that holds a dialog's controls, shown modally until a modal result is set.
#pragma once

#include <string>
#include <vector>

#include "framework/gui/Controls.h"
#include "framework/gui/Font.h"

class QDialog;

namespace skfw {

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

enum class TFormBorderStyle { bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

// A top-level window with controls in it (its children). The form's size is its client area:
// Width and Height (ClientWidth, ClientHeight) are the window's inside, without the frame the
// window system adds. Every form is shown modally (ShowModal); the window's size is fixed.
//
// Keys, as in a dialog: Enter clicks the default button (or the focused button), Escape the
// button whose Cancel is set (nothing when there is none); closing the window sets the modal
// result mrCancel. The form's Font is the font of the controls in it that have none of their
// own (Qt's font inheritance).
class TCustomForm : public TWinControl {
  public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& value);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle value);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition value) { position_ = value; }
    TFont* Font() { return &font_; }
    void SetFont(const TFont* value) { font_.Assign(value); }
    void SetClientWidth(int value) { SetWidth(value); }
    void SetClientHeight(int value) { SetHeight(value); }
    // The order in which Tab moves through the controls, by name (controls not named keep their
    // place after the named ones); applied when the form's window is made. An unknown name
    // raises EComponentError.
    void SetTabOrder(const std::vector<std::string>& names);

    // Shows the form modally and returns when a modal result is set (by a button, Escape,
    // closing the window, or the program). Raises EInvalidOperation "Cannot make a visible
    // window modal" when the form is already shown.
    TModalResult ShowModal();
    bool Modal() const { return modal_; }
    TModalResult ModalResult() const { return modalResult_; }
    // A modal form closes when the result is not mrNone; ShowModal returns it.
    void SetModalResult(TModalResult value);
    // Closes a modal form with mrCancel (no effect on a form that is not shown).
    void Close();

  protected:
    QWidget* CreateWidget() override;

  private:
    friend struct FormAccess;

    QDialog* Dialog();
    // Escape: the cancel button's click.
    void CancelKey();
    void ApplyWindowFlags();

    std::string caption_;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TPosition position_ = TPosition::poDesigned;
    TFont font_;
    std::vector<std::string> tabOrder_;
    TModalResult modalResult_ = mrNone;
    bool modal_ = false;
};

class TForm : public TCustomForm {
  public:
    using TCustomForm::TCustomForm;
};

// The form a control is on (its outermost parent, when that is a form), or null.
TCustomForm* GetParentForm(TControl* control);

}  // namespace skfw
