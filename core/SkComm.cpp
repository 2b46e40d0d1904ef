#include "core/SkComm.h"

#include <array>
#include <exception>

#include "core/SkConst.h"
#include "framework/Application.h"
#include "framework/Format.h"
#include "framework/SysUtils.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "platform/System.h"

namespace skcomm {

namespace {

// The device rate of each TSkBaudrate member; brUser stands for rate 0 when a rate is looked up.
constexpr std::array<skos::DWORD, 16> kBaudRates{0,     110,    300,    600,   1200,  2400,
                                                 4800,  9600,   14400,  19200, 38400, 56000,
                                                 57600, 115200, 128000, 256000};

// The OS event-mask bit of each TSkCommEvent member.
constexpr std::array<skos::DWORD, 13> kEventBits{
    skos::EV_BREAK,    skos::EV_CTS,    skos::EV_DSR,     skos::EV_ERR,    skos::EV_RING,
    skos::EV_RLSD,     skos::EV_RXCHAR, skos::EV_TXEMPTY, skos::EV_RXFLAG, skos::EV_PERR,
    skos::EV_RX80FULL, skos::EV_EVENT1, skos::EV_EVENT2};

// A device path placed into a message pattern must not be read as format specifiers.
std::string EscapePercent(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

}  // namespace

// --- TSettingsStore ---------------------------------------------------------------------------

void TSettingsStore::Assign(const skfw::TPersistent* source) {
    const auto* src = dynamic_cast<const TSettingsStore*>(source);
    if (src == nullptr)
        return;
    FKey = src->FKey;
    FLocation = src->FLocation;
    FRegRoot = src->FRegRoot;
    FSection = src->FSection;
}

// --- construction ---------------------------------------------------------------------------

TSkCustomComm::TSkCustomComm(skfw::TComponent* owner)
    : TSkComponent(owner),
      FBuffers(std::make_unique<TSkBuffers>()),
      FFlowControl(std::make_unique<TSkFlowControl>()),
      FEventChars(std::make_unique<TSkEventChars>()),
      FDisplayRefresh(std::make_shared<TDisplayRefresh>()),
      FSettingsStore(std::make_unique<TSettingsStore>()) {
    FDisplayRefresh->comm = this;
    FBuffers->SetOnChange([this](skfw::TObject* sender) { BuffersChanged(sender); });
    FFlowControl->SetOnChange([this](skfw::TObject* sender) { ParametersChanged(sender); });
    FEventChars->SetOnChange([this](skfw::TObject* sender) { ParametersChanged(sender); });
}

TSkCustomComm::~TSkCustomComm() {
    // A display refresh still on its way to the main thread finds the component gone.
    FDisplayRefresh->comm = nullptr;
    // Marked first, so that closing raises no OnClose.
    Destroying();
    Close();
    // Every client is detached before the host framework tells it of the removal.
    DestroyClients();
}

TSkComm::~TSkComm() = default;

void TSkCustomComm::Loaded() {
    TSkComponent::Loaded();
    if (!InState(skfw::csDesigning) && FAutoOpen)
        Open();
}

void TSkCustomComm::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    if (operation == skfw::TOperation::opRemove && FDisplayComponent != nullptr &&
        component == FDisplayComponent) {
        FDisplay = nullptr;
        FDisplayComponent = nullptr;
    }
    TSkComponent::Notification(component, operation);
}

// --- open and close -------------------------------------------------------------------------

void TSkCustomComm::Open() {
    CheckOpen();
    CreateHandle();
    try {
        SetDCB();
        UpdateBuffers();
        UpdateTimeouts();
        UpdateEventMask();
        CreateThreads();
        DoOpen();
    } catch (...) {
        // Whatever the failed step left behind goes: the threads already started, then the
        // device, so the port is closed again and free for the next open.
        ReleaseDevice();
        throw;
    }
}

void TSkCustomComm::Close() {
    if (!Active())
        return;
    ReleaseDevice();
    DoClose();
    skos::Sleep(300);
}

void TSkCustomComm::ReleaseDevice() {
    // The threads end without the global lock held: with SyncThreads false a handler runs on the
    // event thread and may ask the port about its queues or lines, which takes that lock, so
    // waiting for the thread while holding it would never end. The handle stays valid until the
    // threads are gone.
    DestroyThreads();
    DestroyHandle();
}

void TSkCustomComm::CreateHandle() {
    FUnreportedErrors = 0;
    FLostError = 0;
    const std::string path = GetDeviceName();
    FHandle = skos::CreateFileW(path, skos::GENERIC_READ | skos::GENERIC_WRITE, 0, nullptr,
                                skos::OPEN_EXISTING, skos::FILE_FLAG_OVERLAPPED, 0);
    if (FHandle != skos::INVALID_HANDLE_VALUE)
        return;
    const skos::DWORD code = skos::GetLastError();
    const std::string shown = EscapePercent(path);
    if (code == skos::ERROR_FILE_NOT_FOUND)
        Error(skfw::Format(sDeviceNotFound, {shown}), code);
    Error(skfw::Format(sCantOpenDevice, {shown}) + sOpenErrorSuffix, code);
}

bool TSkCustomComm::NoteDeviceLost(skos::DWORD error) {
    skos::DWORD none = 0;
    if (!FLostError.compare_exchange_strong(none, error))
        return false;
    // A writer waiting for room will get none: it fails now with the device's error.
    TSkLockGuard lock(FWriteSection);
    if (FWriteThread)
        FWriteThread->WakeWriters();
    return true;
}

void TSkCustomComm::HandleDeviceLost(skos::DWORD error) {
    // The clients first (a transfer ends at once), so that an exception handler that closes
    // the port cannot leave them waiting; what they raise goes to the application's handler
    // too, after the report.
    std::exception_ptr clientFailure;
    if (FClients.Count() > 0) {
        try {
            WriteEvents(skos::EV_ERR);
        } catch (...) {
            clientFailure = std::current_exception();
        }
    }
    try {
        throw ESkCommError(
            skfw::Format(sDeviceLost, {GetDeviceName(), error, skfw::SysErrorMessage(error)}));
    } catch (...) {
        skfw::Application().HandleException(this);
    }
    if (clientFailure) {
        try {
            std::rethrow_exception(clientFailure);
        } catch (...) {
            skfw::Application().HandleException(this);
        }
    }
}

void TSkCustomComm::DestroyHandle() {
    skos::CloseHandle(FHandle);
    FHandle = skos::INVALID_HANDLE_VALUE;
}

std::string TSkCustomComm::GetDeviceName() const {
    const std::string name = skfw::Format(FDeviceName, {FPortNum});
    skos::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (skos::GetVersionExW(&info) && info.dwPlatformId == skos::VER_PLATFORM_WIN32_NT) {
        return "\\\\.\\" + name;
    }
    return name;
}

// --- device configuration -------------------------------------------------------------------

void TSkCustomComm::UpdateEventMask() {
    FEventMask = 0;
    for (std::size_t ord = 0; ord < kEventBits.size(); ++ord) {
        if (FMonitorEvents.Contains(static_cast<TSkCommEvent>(ord)))
            FEventMask |= kEventBits[ord];
    }
    // The write thread reports transmit-empty itself.
    if (!FDirectWrite)
        FEventMask &= ~skos::EV_TXEMPTY;
    if (Active())
        Watch(skos::SetCommMask(FHandle, FEventMask), sEventMaskError);
}

void TSkCustomComm::UpdateTimeouts() {
    // Reads return at once with what is queued; writes have no limit of their own (the
    // component bounds its waits itself).
    const skos::COMMTIMEOUTS timeouts{0xFFFFFFFFu, 0, 0, 0, 0};
    Watch(skos::SetCommTimeouts(FHandle, &timeouts), sTimeoutsError);
}

void TSkCustomComm::UpdateBuffers() {
    if (!Active())
        return;
    Watch(skos::SetupComm(FHandle, static_cast<skos::DWORD>(FBuffers->ReadSize()),
                          static_cast<skos::DWORD>(FBuffers->WriteSize())),
          sBuffersError);
}

skos::COMMPROP TSkCustomComm::GetProperties() {
    FProperties = skos::COMMPROP{};
    if (!Active())
        throw ESkCommError(sPortClosed);
    Watch(skos::GetCommProperties(FHandle, &FProperties), sPropertiesError);
    return FProperties;
}

skos::DWORD TSkCustomComm::DcbFlags() const {
    const TSkFlowControl& fc = *FFlowControl;
    skos::DWORD flags = skos::DCB_fBinary;
    if (fc.OutCtsFlow())
        flags |= skos::DCB_fOutxCtsFlow;
    if (fc.OutDsrFlow())
        flags |= skos::DCB_fOutxDsrFlow;
    flags |= static_cast<skos::DWORD>(fc.ControlDtr()) << skos::DCB_fDtrControlShift;
    if (fc.DsrSensitivity())
        flags |= skos::DCB_fDsrSensitivity;
    if (fc.TxContinueOnXoff())
        flags |= skos::DCB_fTXContinueOnXoff;
    if (fc.XonXoffOut())
        flags |= skos::DCB_fOutX;
    if (fc.XonXoffIn())
        flags |= skos::DCB_fInX;
    flags |= static_cast<skos::DWORD>(fc.ControlRts()) << skos::DCB_fRtsControlShift;
    if (FOptions.Contains(coErrorChar))
        flags |= skos::DCB_fErrorChar;
    if (FOptions.Contains(coNullStrip))
        flags |= skos::DCB_fNull;
    if (FOptions.Contains(coParityCheck))
        flags |= skos::DCB_fParity;
    return flags;
}

void TSkCustomComm::SetDCB() {
    if (!Active() || !FUpdateDCB)
        return;
    skos::DCB dcb{};
    dcb.DCBlength = sizeof(skos::DCB);
    // The reserved words keep what the device holds; the rest is rebuilt below.
    skos::GetCommState(FHandle, &dcb);
    dcb.BaudRate =
        FBaudrate == brUser ? static_cast<skos::DWORD>(FUserBaudrate) : kBaudRates[FBaudrate];
    dcb.ByteSize = static_cast<skos::BYTE>(4 + FDatabits);
    dcb.Parity = static_cast<skos::BYTE>(FParity);
    dcb.StopBits = static_cast<skos::BYTE>(FStopbits);
    dcb.XonChar = FEventChars->XonChar();
    dcb.XoffChar = FEventChars->XoffChar();
    dcb.ErrorChar = FEventChars->ErrorChar();
    dcb.EvtChar = FEventChars->EventChar();
    dcb.EofChar = FEventChars->EofChar();
    dcb.XonLim = static_cast<skos::WORD>(FBuffers->XonLimit() & 0xFFFF);
    dcb.XoffLim = static_cast<skos::WORD>(FBuffers->XoffLimit() & 0xFFFF);
    dcb.Flags = DcbFlags();
    Watch(skos::SetCommState(FHandle, &dcb), sWriteDcbError);
}

void TSkCustomComm::ReadDCB(const skos::DCB& dcb) {
    FBaudrate = brUser;
    FUserBaudrate = static_cast<std::int32_t>(dcb.BaudRate);
    for (std::size_t ord = 0; ord < kBaudRates.size(); ++ord) {
        if (kBaudRates[ord] == dcb.BaudRate) {
            FBaudrate = static_cast<TSkBaudrate>(ord);
            FUserBaudrate = 0;
            break;
        }
    }
    FParity = dcb.Parity <= paSpace ? static_cast<TSkParity>(dcb.Parity) : paNone;
    FDatabits =
        dcb.ByteSize >= 4 && dcb.ByteSize <= 8 ? static_cast<TSkDatabits>(dcb.ByteSize - 4) : db8;
    FStopbits = dcb.StopBits <= sb2 ? static_cast<TSkStopbits>(dcb.StopBits) : sb1;

    TSkFlowControl& fc = *FFlowControl;
    const skos::DWORD dtr = skos::DcbDtrControl(dcb);
    // The undefined DTR code 3 counts as handshake.
    fc.SetControlDtr(dtr >= skos::DTR_CONTROL_HANDSHAKE ? dtrHandshake
                                                        : static_cast<TSkControlDtr>(dtr));
    fc.SetControlRts(static_cast<TSkControlRts>(skos::DcbRtsControl(dcb)));
    fc.SetOutCtsFlow((dcb.Flags & skos::DCB_fOutxCtsFlow) != 0);
    fc.SetOutDsrFlow((dcb.Flags & skos::DCB_fOutxDsrFlow) != 0);
    fc.SetXonXoffOut((dcb.Flags & skos::DCB_fOutX) != 0);
    fc.SetXonXoffIn((dcb.Flags & skos::DCB_fInX) != 0);
    fc.SetDsrSensitivity((dcb.Flags & skos::DCB_fDsrSensitivity) != 0);
    fc.SetTxContinueOnXoff((dcb.Flags & skos::DCB_fTXContinueOnXoff) != 0);

    FEventChars->SetXonChar(dcb.XonChar);
    FEventChars->SetXoffChar(dcb.XoffChar);
    FEventChars->SetErrorChar(dcb.ErrorChar);
    FEventChars->SetEventChar(dcb.EvtChar);
    FEventChars->SetEofChar(dcb.EofChar);

    FBuffers->SetXonLimit(dcb.XonLim);
    FBuffers->SetXoffLimit(dcb.XoffLim);

    FOptions = TSkCommOptions{};
    if (dcb.Flags & skos::DCB_fErrorChar)
        FOptions.Include(coErrorChar);
    if (dcb.Flags & skos::DCB_fNull)
        FOptions.Include(coNullStrip);
    if (dcb.Flags & skos::DCB_fParity)
        FOptions.Include(coParityCheck);
}

void TSkCustomComm::ResetPortParameters() {
    skos::COMMCONFIG config{};
    config.dwSize = sizeof(skos::COMMCONFIG);
    skos::DWORD size = sizeof(skos::COMMCONFIG);
    if (!skos::GetDefaultCommConfigW(GetDeviceName(), &config, &size)) {
        throw ESkCommError(sDefaultParams);
    }
    ReadDCB(config.dcb);
}

// --- events and errors ----------------------------------------------------------------------

void TSkCustomComm::DoOpen() {
    if (!FOnOpen)
        return;
    try {
        FOnOpen(this);
    } catch (...) {
        // The port stays open; the application's handler reports the failure.
        skfw::Application().HandleException(this);
    }
}

void TSkCustomComm::DoClose() {
    if (FOnClose && !InState(skfw::csDestroying))
        FOnClose(this);
}

void TSkCustomComm::Error(const std::string& pattern) const {
    Error(pattern, skos::GetLastError());
}

void TSkCustomComm::Error(const std::string& pattern, skos::DWORD code) const {
    throw ESkCommError(skfw::Format(pattern, {code, skfw::SysErrorMessage(code)}));
}

void TSkCustomComm::Watch(bool success, const std::string& pattern) const {
    if (!success)
        Error(pattern);
}

void TSkCustomComm::CheckOpen() const {
    if (Active())
        throw ESkCommError(sPortOpen);
}

std::uint32_t TSkCustomComm::GetVersionNr() const {
    return SkVersionNr;
}

std::string TSkCustomComm::Version() const {
    const std::uint32_t v = GetVersionNr();
    return skfw::Format("%d.%d.%d.%d",
                        {(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF});
}

void TSkCustomComm::SetVersion(const std::string& /*value*/) {
    // The version is fixed; the setter only lets the property be stored with a form.
}

// --- property setters -----------------------------------------------------------------------

void TSkCustomComm::SetBaudrate(TSkBaudrate value) {
    if (value == FBaudrate)
        return;
    FBaudrate = value;
    if (value != brUser)
        FUserBaudrate = 0;
    SetDCB();
}

void TSkCustomComm::SetUserBaudrate(std::int32_t value) {
    if (value == FUserBaudrate)
        return;
    FUserBaudrate = value;
    FBaudrate = brUser;
    SetDCB();
}

void TSkCustomComm::SetParity(TSkParity value) {
    if (value == FParity)
        return;
    FParity = value;
    SetDCB();
}

void TSkCustomComm::SetDatabits(TSkDatabits value) {
    if (value == FDatabits)
        return;
    FDatabits = value;
    SetDCB();
}

void TSkCustomComm::SetStopbits(TSkStopbits value) {
    if (value == FStopbits)
        return;
    FStopbits = value;
    SetDCB();
}

void TSkCustomComm::SetOptions(TSkCommOptions value) {
    if (value == FOptions)
        return;
    FOptions = value;
    SetDCB();
}

void TSkCustomComm::SetFlowControl(const TSkFlowControl* value) {
    FFlowControl->Assign(value);
}

void TSkCustomComm::SetEventChars(const TSkEventChars* value) {
    FEventChars->Assign(value);
}

void TSkCustomComm::SetBuffers(const TSkBuffers* value) {
    CheckOpen();
    FBuffers->Assign(value);
}

void TSkCustomComm::SetUpdateDCB(bool value) {
    CheckOpen();
    FUpdateDCB = value;
}

void TSkCustomComm::SetPortNum(TSkPortInt value) {
    CheckOpen();
    FPortNum = value;
}

void TSkCustomComm::SetDeviceName(const std::string& value) {
    CheckOpen();
    FDeviceName = value;
}

void TSkCustomComm::SetMonitorEvents(TSkCommEvents value) {
    CheckOpen();
    FMonitorEvents = value;
}

void TSkCustomComm::SetDirectWrite(bool value) {
    CheckOpen();
    FDirectWrite = value;
}

void TSkCustomComm::ParametersChanged(skfw::TObject* /*sender*/) {
    SetDCB();
}

void TSkCustomComm::BuffersChanged(skfw::TObject* /*sender*/) {
    // Queue sizes and limits are applied by Open; an open port refuses the change.
    CheckOpen();
}

}  // namespace skcomm
