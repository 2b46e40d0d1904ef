// The port configuration dialog: a component that shows a modal dialog in which the user picks
// the port, the baud rate, the framing and the flow control of a comm component, and writes the
// choices back to it when the user confirms.
#pragma once

#include <string>

#include "core/SkComm.h"
#include "framework/gui/ExtCtrls.h"
#include "framework/gui/Forms.h"
#include "framework/gui/Spin.h"
#include "framework/gui/StdCtrls.h"

namespace skcomm {

// The dialog's form. Its layout is the Qt Designer description stored in the library as the
// form resource TSKCONFIGFORM (controls/SkConfigDialog.ui), read when the form is created; the
// fields are its controls (owned by the form), in tab order from COMPORTS to USERBAUDRATE.
class TSkConfigForm : public skfw::TForm {
  public:
    // Raises what reading the form resource raises (EResNotFound, EReadError), or EReadError
    // when it lacks one of the controls below.
    explicit TSkConfigForm(skfw::TComponent* owner);
    ~TSkConfigForm() override;

    // Shows USERBAUDRATE while the "user" baud rate (index 0) is selected, hides it otherwise.
    void BAUDRATESChange(skfw::TObject* sender);
    // Shows which device the selected port entry stands for (its hint), or, when there is no
    // entry at all, that no port was found; OK is then disabled, since nothing can be applied.
    void COMPORTSChange(skfw::TObject* sender);

    skfw::TLabel* Label1 = nullptr;
    skfw::TLabel* Label2 = nullptr;
    // Right of the port list: the device of the selected entry.
    skfw::TLabel* PORTDEVICE = nullptr;
    skfw::TComboBox* COMPORTS = nullptr;
    skfw::TComboBox* BAUDRATES = nullptr;
    skfw::TButton* Button1 = nullptr;
    skfw::TButton* Button2 = nullptr;
    skfw::TRadioGroup* PARITYSETTING = nullptr;
    skfw::TRadioGroup* STOPBITS = nullptr;
    skfw::TRadioGroup* DATABITS = nullptr;
    skfw::TRadioGroup* FLOWSETTING = nullptr;
    skfw::TSpinEdit* USERBAUDRATE = nullptr;

  private:
    template <class T>
    T* Field(const char* name);
};

// What is shown when the port list is empty.
inline constexpr const char* sNoPortFound = "No serial port found";

class TSkConfigDialog : public skfw::TComponent {
  public:
    explicit TSkConfigDialog(skfw::TComponent* owner);
    ~TSkConfigDialog() override;

    TSkComm* Comm() const { return FSkComm; }
    // Not owned; cleared when that comm component is destroyed.
    void SetComm(TSkComm* value);

    // Shows the dialog with the comm component's settings and returns its modal result: mrOk
    // (1) once the choices were written back, mrCancel (2) for Cancel, Escape or closing the
    // window, which change nothing. Raises skfw::Exception "No TSkComm instance assigned."
    // without a comm component. The choices are written through the comm component's setters,
    // every one whether it changed or not, the port number first: on an open port its open-port
    // error leaves Execute with nothing written. Without a selected port entry (no port found)
    // nothing can be written: the dialog says so and OK cannot be chosen; should the form be
    // confirmed all the same (by the program), Execute raises sNoPortSelected and writes
    // nothing.
    int Execute();

  protected:
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;

  private:
    void Fill(TSkConfigForm& form) const;
    void WriteBack(TSkConfigForm& form) const;

    TSkComm* FSkComm = nullptr;
};

inline constexpr const char* sNoComm = "No TSkComm instance assigned.";
inline constexpr const char* sNoPortSelected =
    "No COM port is selected: the port settings were not changed.";

}  // namespace skcomm
