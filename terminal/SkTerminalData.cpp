// The terminal as a client of a comm component: received blocks captured, reported and handed to
// the emulation; typed keys passed to the emulation (echoed first when asked); writes to the
// port; the capture file; the removal notifications of the comm component and the emulation.
#include <cerrno>

#include "framework/gui/GuiThread.h"
#include "platform/Errors.h"
#include "terminal/SkTerminal.h"

namespace skcomm {

namespace {

constexpr const char* kNoCaptureFile =
    "Cannot write to the capture file: Capture is on and no CaptureFile is named";

std::string CaptureError(const char* what, const std::string& name, int err) {
    return std::string("Cannot ") + what + " capture file \"" + name +
           "\": " + skos::ErrnoText(err);
}

}  // namespace

// --- the comm component and the emulation -----------------------------------------------------

void TSkTerminal::SetComm(TSkComm* value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetComm");
    // A comm component being destroyed has detached the dispatcher already: it is not touched.
    if (FComm != nullptr && FDispatcher->Comm() == FComm)
        FComm->RemoveClient(FDispatcher.get());
    FComm = value;
    if (FComm != nullptr) {
        FComm->InsertClient(FDispatcher.get());
        // So that Comm never names a comm component that is gone, whoever owns it.
        FreeNotification(FComm);
    }
}

void TSkTerminal::SetEmulation(ISkTerminalEmulation* value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetEmulation");
    FEmulation = value;
    if (value != nullptr)
        value->SetTerminal(this);
}

void TSkTerminal::Notification(skfw::TComponent* component, skfw::TOperation operation) {
    skfw::TCustomPanel::Notification(component, operation);
    if (operation != skfw::TOperation::opRemove)
        return;
    if (FComm != nullptr && component == static_cast<skfw::TComponent*>(FComm))
        SetComm(nullptr);
    if (FEmulation != nullptr && component == static_cast<skfw::TComponent*>(FEmulation))
        FEmulation = nullptr;
}

// --- received data ----------------------------------------------------------------------------

void TSkTerminal::LineChanged(std::uint32_t /*evtMask*/) {}

void TSkTerminal::DataChanged(PSkData data, std::int32_t count) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::DataChanged");
    if (count < 1)
        return;
    // A failed capture write ends the handling of this block: no event, nothing shown.
    if (FCapture)
        WriteCapture(data, count);
    if (FOnDataReceived)
        FOnDataReceived(this, data, count);
    if (FEmulation != nullptr)
        FEmulation->DataArrived(data, count);
}

// --- writes to the port -----------------------------------------------------------------------

bool TSkTerminal::DispatcherActive() const {
    return FDispatcher->Active() && !Designing();
}

bool TSkTerminal::WriteChar(char ch) {
    return DispatcherActive() && FDispatcher->WriteChar(ch);
}

std::int32_t TSkTerminal::WriteBuf(const void* buf, std::int32_t count) {
    return DispatcherActive() ? FDispatcher->WriteBuf(buf, count) : 0;
}

bool TSkTerminal::WriteText(const std::string& s) {
    return DispatcherActive() && FDispatcher->WriteText(s);
}

// --- keys -------------------------------------------------------------------------------------

void TSkTerminal::KeyDown(std::uint16_t& key, skfw::TShiftState shift) {
    skfw::TCustomPanel::KeyDown(key, shift);  // OnKeyDown, which may swallow the key
    if (key != 0 && FEmulation != nullptr)
        FEmulation->KeyDown(key, shift);
}

void TSkTerminal::KeyUp(std::uint16_t& key, skfw::TShiftState shift) {
    skfw::TCustomPanel::KeyUp(key, shift);
    if (key != 0 && FEmulation != nullptr)
        FEmulation->KeyUp(key, shift);
}

void TSkTerminal::KeyPress(char16_t& key) {
    skfw::TCustomPanel::KeyPress(key);  // OnKeyPress, which may change or swallow the key
    if (key == 0 || FEmulation == nullptr)
        return;
    if (FLocalEcho)
        AddControlText(std::u16string(1, key), FLocalEchoColor, FColor);
    FEmulation->KeyPress(key);
}

// --- capture ----------------------------------------------------------------------------------

std::string TSkTerminal::OpenCaptureFile(const std::string& name) {
    FFileCapt.reset();
    FCaptureFailure.clear();
    FCaptureFailureCode = 0;
    if (name.empty()) {
        FCaptureFailure = kNoCaptureFile;
        return FCaptureFailure;
    }
    try {
        if (FCaptureAppend) {
            FFileCapt = std::make_unique<skfw::TFileStream>(name, skfw::fmOpenReadWrite);
            if (FFileCapt->Seek(0, skfw::TSeekOrigin::soEnd) < 0) {
                const int err = FFileCapt->LastError();
                FFileCapt.reset();
                FCaptureFailureCode = err;
                FCaptureFailure = CaptureError("seek to the end of", name, err);
            }
        } else {
            FFileCapt = std::make_unique<skfw::TFileStream>(name, skfw::fmCreate);
        }
    } catch (const skfw::EFileError& e) {
        FCaptureFailureCode = e.SystemError();
        FCaptureFailure = CaptureError(FCaptureAppend ? "open" : "create", name, e.SystemError());
    }
    return FCaptureFailure;
}

void TSkTerminal::CloseCaptureFile() {
    FFileCapt.reset();  // a close error is of no use here: it is discarded
}

void TSkTerminal::WriteCapture(PSkData data, std::int32_t count) {
    if (!FFileCapt)
        throw skfw::EInOutError(FCaptureFailure.empty() ? kNoCaptureFile : FCaptureFailure,
                                FCaptureFailureCode);
    const char* p = data;
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = FFileCapt->Write(p, left);
        if (n <= 0) {
            const int err = FFileCapt->LastError() != 0 ? FFileCapt->LastError() : EIO;
            throw skfw::EInOutError(CaptureError("write to", FCaptureFile, err), err);
        }
        p += n;
        left -= n;
    }
}

void TSkTerminal::SetCapture(bool value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCapture");
    if (Designing()) {
        FCapture = value;  // no file is touched at design time
        return;
    }
    if (value == FCapture)
        return;
    if (value) {
        // A failure is not raised here: the first received block raises it.
        OpenCaptureFile(FCaptureFile);
    } else {
        CloseCaptureFile();
        FCaptureFailure.clear();
        FCaptureFailureCode = 0;
    }
    FCapture = value;
}

void TSkTerminal::SetCaptureFile(const std::string& value) {
    SKFW_ASSERT_GUI_THREAD("TSkTerminal::SetCaptureFile");
    if (Designing() || !FCapture) {
        FCaptureFile = value;
        return;
    }
    if (value == FCaptureFile)
        return;
    // Raised at once; the old name stays, capture stays on with no file open (the next block
    // raises the same error).
    const std::string failure = OpenCaptureFile(value);
    if (!failure.empty())
        throw skfw::EInOutError(failure, FCaptureFailureCode);
    FCaptureFile = value;
}

}  // namespace skcomm
