#include "controls/SkConfigDialog.h"

#include <memory>

#include "framework/Exceptions.h"
#include "framework/SysUtils.h"
#include "framework/gui/FormResource.h"
#include "platform/PortMap.h"

namespace skcomm {

namespace {

constexpr const char* kBaudRates[16] = {"user",  "110",    "300",    "600",   "1200",  "2400",
                                        "4800",  "9600",   "14400",  "19200", "38400", "56000",
                                        "57600", "115200", "128000", "256000"};
enum TFlowItem { fiNone = 0, fiDtrRts = 1, fiXonXoff = 2 };

// How a user sees which device a port entry stands for: a device path, or, for a virtual port,
// what it is. Empty for a name the port map does not know.
std::string PortDevice(const std::vector<skos::PortEntry>& ports, const std::string& name) {
    for (const skos::PortEntry& p : ports) {
        if (skfw::SameText(p.name, name))
            return p.isVirtual ? p.description : p.device;
    }
    return std::string();
}

}  // namespace

// --- TSkConfigForm ----------------------------------------------------------------------------

TSkConfigForm::TSkConfigForm(skfw::TComponent* owner) : skfw::TForm(owner) {
    skfw::ReadFormResource(*this, "TSKCONFIGFORM");
    Label1 = Field<skfw::TLabel>("Label1");
    Label2 = Field<skfw::TLabel>("Label2");
    PORTDEVICE = Field<skfw::TLabel>("PORTDEVICE");
    COMPORTS = Field<skfw::TComboBox>("COMPORTS");
    BAUDRATES = Field<skfw::TComboBox>("BAUDRATES");
    Button1 = Field<skfw::TButton>("Button1");
    Button2 = Field<skfw::TButton>("Button2");
    PARITYSETTING = Field<skfw::TRadioGroup>("PARITYSETTING");
    STOPBITS = Field<skfw::TRadioGroup>("STOPBITS");
    DATABITS = Field<skfw::TRadioGroup>("DATABITS");
    FLOWSETTING = Field<skfw::TRadioGroup>("FLOWSETTING");
    USERBAUDRATE = Field<skfw::TSpinEdit>("USERBAUDRATE");
    BAUDRATES->SetOnChange([this](skfw::TObject* sender) { BAUDRATESChange(sender); });
    COMPORTS->SetOnChange([this](skfw::TObject* sender) { COMPORTSChange(sender); });
}

TSkConfigForm::~TSkConfigForm() = default;

template <class T>
T* TSkConfigForm::Field(const char* name) {
    auto* control = dynamic_cast<T*>(FindComponent(name));
    if (control == nullptr)
        throw skfw::EReadError(std::string("Form resource TSKCONFIGFORM has no ") + name +
                               " of the kind the dialog needs");
    return control;
}

void TSkConfigForm::BAUDRATESChange(skfw::TObject* /*sender*/) {
    USERBAUDRATE->SetVisible(BAUDRATES->ItemIndex() == 0);
}

void TSkConfigForm::COMPORTSChange(skfw::TObject* /*sender*/) {
    const bool none = COMPORTS->Items()->Count() == 0;
    const int index = COMPORTS->ItemIndex();
    PORTDEVICE->SetCaption(none         ? sNoPortFound
                           : index >= 0 ? COMPORTS->ItemHint(index)
                                        : std::string());
    PORTDEVICE->SetHint(PORTDEVICE->Caption());
    PORTDEVICE->SetShowHint(!PORTDEVICE->Caption().empty());
    Button1->SetEnabled(index >= 0);
}

// --- TSkConfigDialog --------------------------------------------------------------------------

TSkConfigDialog::TSkConfigDialog(skfw::TComponent* owner) : skfw::TComponent(owner) {}

TSkConfigDialog::~TSkConfigDialog() = default;

void TSkConfigDialog::SetComm(TSkComm* value) {
    FSkComm = value;
    if (value != nullptr)
        FreeNotification(value);
}

void TSkConfigDialog::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    skfw::TComponent::Notification(component, operation);
    if (operation == skfw::TOperation::opRemove && component == FSkComm)
        FSkComm = nullptr;
}

int TSkConfigDialog::Execute() {
    if (FSkComm == nullptr)
        throw skfw::Exception(sNoComm);
    // Freed on every way out, also when a step raises.
    auto form = std::make_unique<TSkConfigForm>(nullptr);
    Fill(*form);
    const int result = form->ShowModal();
    if (result == skfw::mrOk)
        WriteBack(*form);
    return result;
}

void TSkConfigDialog::Fill(TSkConfigForm& form) const {
    TSkComm& comm = *FSkComm;
    // The port list, each entry with the device it stands for as its hint.
    skfw::TStringList names;
    TSkCustomComm::GetComPortNames(&names);
    form.COMPORTS->Items()->Assign(&names);
    const std::vector<skos::PortEntry> ports = skos::EnumeratePorts();
    for (int i = 0; i < names.Count(); ++i)
        form.COMPORTS->SetItemHint(i, PortDevice(ports, names.Strings(i)));
    const int port = names.IndexOf("COM" + std::to_string(comm.PortNum()));
    form.COMPORTS->SetItemIndex(port >= 0 ? port : 0);
    form.COMPORTSChange(form.COMPORTS);

    form.BAUDRATES->Items()->Clear();
    for (const char* rate : kBaudRates)
        form.BAUDRATES->Items()->Add(rate);
    form.BAUDRATES->SetItemIndex(comm.Baudrate());

    form.STOPBITS->SetItemIndex(comm.Stopbits());
    form.PARITYSETTING->SetItemIndex(comm.Parity());
    form.DATABITS->SetItemIndex(comm.Databits());

    form.USERBAUDRATE->SetValue(comm.UserBaudrate());
    form.USERBAUDRATE->SetVisible(comm.Baudrate() == brUser);

    // Xon/Xoff in either direction shows as such; DTR or RTS enabled wins over it. Handshake
    // modes of DTR and RTS show as "None".
    const TSkFlowControl& flow = *comm.FlowControl();
    int item = fiNone;
    if (flow.XonXoffOut() || flow.XonXoffIn())
        item = fiXonXoff;
    if (flow.ControlDtr() == dtrEnabled || flow.ControlRts() == rtsEnabled)
        item = fiDtrRts;
    form.FLOWSETTING->SetItemIndex(item);
}

void TSkConfigDialog::WriteBack(TSkConfigForm& form) const {
    TSkComm& comm = *FSkComm;
    if (form.COMPORTS->ItemIndex() < 0)
        throw skfw::Exception(sNoPortSelected);
    // The entry's text without its first three characters ("COM"), as a decimal number; an
    // entry that is no COMn name raises the conversion error before anything is written.
    const std::string text = form.COMPORTS->Text();
    comm.SetPortNum(skfw::StrToInt(text.size() > 3 ? text.substr(3) : std::string()));
    const int rate = form.BAUDRATES->ItemIndex();
    comm.SetBaudrate(static_cast<TSkBaudrate>(rate));
    comm.SetStopbits(static_cast<TSkStopbits>(form.STOPBITS->ItemIndex()));
    comm.SetDatabits(static_cast<TSkDatabits>(form.DATABITS->ItemIndex()));
    comm.SetParity(static_cast<TSkParity>(form.PARITYSETTING->ItemIndex()));
    // A user rate switches the comm component to brUser, so it is written for "user" only.
    if (rate == 0)
        comm.SetUserBaudrate(form.USERBAUDRATE->Value());
    TSkFlowControl& flow = *comm.FlowControl();
    const int item = form.FLOWSETTING->ItemIndex();
    flow.SetControlDtr(item == fiDtrRts ? dtrEnabled : dtrDisabled);
    flow.SetControlRts(item == fiDtrRts ? rtsEnabled : rtsDisabled);
    flow.SetXonXoffOut(item == fiXonXoff);
    flow.SetXonXoffIn(item == fiXonXoff);
}

}  // namespace skcomm
