// Forms whose layout is a Qt Designer description (a .ui file), stored as a Qt resource and read
// when the form is created, so the layout stays editable with Qt's own tools.
//
// What is read: the root widget (a QDialog or QWidget: the form) with its geometry (the size of
// the client area), windowTitle (Caption) and font (family, point size, bold, italic), and the
// dynamic properties borderStyle ("bsDialog", "bsSizeable") and position ("poScreenCenter",
// "poDesigned"); the form's child widgets, each made into the control of the class it stands for,
// named and owned by the form, with its geometry:
//   QLabel       TLabel       text (Caption); dynamic: autoSize (AutoSize)
//   QComboBox    TComboBox    items (Items), editable (Style), currentIndex (ItemIndex)
//   QPushButton  TButton      text (Caption), default (Default); dynamic: cancel (Cancel),
//                             modalResult (ModalResult)
//   QGroupBox    TRadioGroup  title (Caption), its QRadioButton children's texts (Items) and the
//                             one checked (ItemIndex); dynamic: columns (Columns)
//   QSpinBox     TSpinEdit    value, minimum and maximum (the whole 32-bit range stands for no
//                             limit), singleStep (Increment)
// and, for every control, enabled (Enabled), visible (Visible) and toolTip (Hint, shown). The
// order of the children is their order in the description, which is also the tab order unless a
// <tabstops> list gives another. Other properties (Qt's own, such as sizePolicy) are skipped;
// layouts and other widget classes are refused.
#pragma once

#include <string>

#include "framework/Exceptions.h"

namespace skfw {

class TCustomForm;

// A stored resource that does not exist.
class EResNotFound : public Exception {
  public:
    using Exception::Exception;
};

// A form description that cannot be read: its message names the description and the reason.
class EReadError : public Exception {
  public:
    using Exception::Exception;
};

// A form description that names a widget class with no control for it.
class EClassNotFound : public EReadError {
  public:
    using EReadError::EReadError;
};

// Reads the form description stored as the Qt resource ":/skcomm/forms/<name>" into `form`:
// the form's own settings, and its controls. EResNotFound "Resource <name> not found" when there
// is no such resource; EReadError or EClassNotFound when the description cannot be read.
void ReadFormResource(TCustomForm& form, const std::string& name);

// The same from the text of a description; `source` names it in the messages.
void ReadForm(TCustomForm& form, const std::string& ui, const std::string& source);

}  // namespace skfw
