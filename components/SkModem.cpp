// The modem component.
#include "components/SkModem.h"

#include <algorithm>

#include "core/SkUtils.h"
#include "framework/Application.h"
#include "platform/Comm.h"
#include "platform/Sync.h"

namespace skcomm {

namespace {

// Turns modem operations into command strings and received bytes into events, with two timers
// covering silence. An operation first checks that no response is awaited, records its action,
// purges the comm buffers, sends its command and starts the action timer; only the DTR hangup
// skips the last two steps. Received bytes pass through the relay into Resp, and at TermChar the
// line is compared with texts cached from the configuration list. A recognised line stops the
// action timer before its event is raised, while a timeout picks its event by the recorded action.
// Rings from the line or from a response meet in HandleRingEvent.
constexpr const char* kWaitingMessage = "Waiting for previous operation to complete.";
constexpr const char* kWriteErrorMessage = "TSkModem: error writing to comm.";

// ConfigValue looks these entries up by the name before the equals sign, so a renamed key must
// change there and in its callers. Control characters stay in caret form until StrCtrl decodes
// them.
constexpr const char* kDefaultConfig[] = {
    "RESETCMD=ATZ^M",
    "DIALCMD=ATDT",
    "DIALTERM=^M",
    "HANGUPCMD=+++~~~ATH0^M",
    "INITCMD=ATZE1M1^M",
    "ANSWERCMD=ATA^M",
    "ROK=OK",
    "RCONNECT=CONNECT",
    "RBUSY=BUSY",
    "RVOICE=VOICE",
    "RNOCARRIER=NO CARRIER",
    "RNODIALTONE=NO DIALTONE",
    "RERROR=ERROR",
    "RRING=RING",
    "RTERM=^M",
};

}  // namespace

TSkCustomModem::TSkCustomModem(skfw::TComponent* owner)
    : TSkCommComponent(owner), FConfig(std::make_unique<skfw::TStringList>()) {
    // Assigned before InitConfig so that filling the list reaches ConfigChanged, which loads the
    // cached response texts and TermChar.
    FConfig->SetOnChange([this](skfw::TObject* sender) { ConfigChanged(sender); });
    InitConfig();
    FRingTimer = std::make_unique<TSkTimer>(nullptr);
    FRingTimer->SetEnabled(false);
    FRingTimer->SetInterval(5000);
    FRingTimer->SetOnTimer([this](skfw::TObject* sender) { RingWaitTimeoutEvent(sender); });
    FActionTimer = std::make_unique<TSkTimer>(nullptr);
    FActionTimer->SetEnabled(false);
    FActionTimer->SetInterval(5000);
    FActionTimer->SetOnTimer([this](skfw::TObject* sender) { ActionWaitTimeoutEvent(sender); });
}

// FRelay is the last member declared and so the first destroyed: queued work that captures this is
// dropped before the timers and the list go.
TSkCustomModem::~TSkCustomModem() {
    // The list's handler must not run on a half-destroyed component.
    FConfig->SetOnChange(nullptr);
}

TSkModem::~TSkModem() = default;

// --- configuration ----------------------------------------------------------------------------

void TSkCustomModem::InitConfig() {
    FConfig->BeginUpdate();
    try {
        FConfig->Clear();
        for (const char* line : kDefaultConfig)
            FConfig->Add(line);
    } catch (...) {
        FConfig->EndUpdate();
        throw;
    }
    FConfig->EndUpdate();
}

void TSkCustomModem::SetConfig(const skfw::TStrings* value) {
    FConfig->Assign(value);
}

// The list's strings are taken byte for byte as the 8-bit text the modem sees: the framework's
// strings are already 8-bit (UTF-8), and there is no code page to convert through.
std::string TSkCustomModem::ConfigValue(const std::string& key) const {
    const int index = FConfig->IndexOfName(key);
    if (index < 0)
        return std::string();
    return AnsiTrim(FConfig->ValueFromIndex(index));
}

void TSkCustomModem::ConfigChanged(skfw::TObject* /*sender*/) {
    FOK = ConfigValue("ROK");
    FRing = ConfigValue("RRING");
    FBusy = ConfigValue("RBUSY");
    FVoice = ConfigValue("RVOICE");
    FNoCarrier = ConfigValue("RNOCARRIER");
    FNoDialTone = ConfigValue("RNODIALTONE");
    FError = ConfigValue("RERROR");
    FConnect = ConfigValue("RCONNECT");
    // Only the first decoded character counts: the default ^M gives '\r'. Without an RTERM value,
    // a zero byte ends the line.
    const std::string term = StrCtrl(ConfigValue("RTERM"));
    TermChar = term.empty() ? '\0' : term[0];
}

// --- sending ----------------------------------------------------------------------------------

void TSkCustomModem::PutCommand(const std::string& cmd) {
    // Decoding comes first, so ^M goes out as one byte: ATZ^M is four writes, and a CharDelay of
    // 50 adds 200 ms. A failed write throws midway; the bytes before it stay sent, and a calling
    // operation never reaches its wait, so the next one is not refused.
    for (const char ch : StrCtrl(cmd)) {
        if (!Dispatcher()->WriteChar(ch))
            throw ESkModemException(kWriteErrorMessage);
        if (FCharDelay > 0)
            SysDelay(static_cast<skos::DWORD>(FCharDelay), false);
    }
}

void TSkCustomModem::WaitForResponse(std::int32_t delay) {
    FActionTimer->SetInterval(static_cast<std::uint32_t>(delay));
    FActionTimer->SetEnabled(true);
}

// --- operations -------------------------------------------------------------------------------

void TSkCustomModem::CheckWaiting() const {
    if (FActionTimer->Enabled())
        throw ESkModemException(kWaitingMessage);
}

// The purge has to precede the command, or it could discard the command's own bytes. The wait
// starts after the last byte, so CharDelay pauses do not use up the timeout.
void TSkCustomModem::RunCommand(TSkModemAction action, const char* key, std::int32_t timeout) {
    CheckWaiting();
    FModemAction = action;
    Dispatcher()->PurgeReadWrite();
    PutCommand(ConfigValue(key));
    WaitForResponse(timeout);
}

void TSkCustomModem::Init() {
    RunCommand(maInit, "INITCMD", FCommandTimeout);
}

void TSkCustomModem::Reset() {
    RunCommand(maReset, "RESETCMD", FCommandTimeout);
}

void TSkCustomModem::Answer() {
    RunCommand(maAnswer, "ANSWERCMD", FAnswerTimeout);
}

void TSkCustomModem::Dial(const std::string& phoneNumber) {
    CheckWaiting();
    FModemAction = maDial;
    // The number is decoded by StrCtrl together with the rest: 5550100 with the default list gives
    // ATDT5550100^M, and a caret inside the number is treated as notation too.
    const std::string command = ConfigValue("DIALCMD") + phoneNumber + ConfigValue("DIALTERM");
    Dispatcher()->PurgeReadWrite();
    PutCommand(command);
    WaitForResponse(FDialTimeout);
}

void TSkCustomModem::Hangup(bool dropDtr) {
    CheckWaiting();
    FModemAction = maHangup;
    Dispatcher()->PurgeReadWrite();
    if (dropDtr) {
        Dispatcher()->SetDTRState(false);
        // The action timer stays off on this path, so neither a response nor a timeout is needed
        // to complete the hangup.
        HoldWhileDispatching(FDtrDropDelay);
        Dispatcher()->SetDTRState(true);
        return;
    }
    PutCommand(ConfigValue("HANGUPCMD"));
    WaitForResponse(FCommandTimeout);
}

// Received data, timers and user input are handled while the line is down. The wait lasts the
// whole delay also in an application that is ending (whose message loop no longer sleeps).
void TSkCustomModem::HoldWhileDispatching(std::int32_t delayMs) {
    if (delayMs <= 0)
        return;
    skfw::TApplication& app = skfw::Application();
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ticks. At 990 of 1000 ms the next wait is at most 11 ms, and since elapsed
    // never exceeds delay there, it is at least 1.
    const skos::DWORD start = skos::GetTickCount();
    const auto delay = static_cast<skos::DWORD>(delayMs);
    for (;;) {
        app.ProcessMessages();
        // Strictly more ticks than the delay: the first tick may have been nearly over.
        const skos::DWORD elapsed = skos::GetTickCount() - start;
        if (elapsed > delay)
            return;
        if (app.Terminated())
            skos::Sleep(std::min<skos::DWORD>(delay + 1 - elapsed, 10));
        else
            app.WaitForWork(delay + 1 - elapsed);
    }
}

// A late answer still raises its event, because CheckResponse does not look at the action.
void TSkCustomModem::Cancel() {
    FActionTimer->SetEnabled(false);
    FModemAction = maNone;
}

// --- receiving --------------------------------------------------------------------------------

void TSkCustomModem::DataChanged(PSkData data, std::int32_t count) {
    if (count <= 0)
        return;
    FRelay.Run([this, block = std::string(data, static_cast<std::size_t>(count))] {
        for (const char ch : block)
            ReceiveChar(ch);
    });
}

void TSkCustomModem::LineChanged(std::uint32_t evtMask) {
    if ((evtMask & skos::EV_RING) == 0)
        return;
    FRelay.Run([this] {
        // Tested inside the relayed work, so RingDetect is read on the main thread and its value
        // at that moment decides.
        if (FRingDetect == rdLine)
            HandleRingEvent();
    });
}

void TSkCustomModem::ReceiveChar(char ch) {
    if (ch == TermChar) {
        // A terminator with nothing collected is skipped, so blank lines never reach the
        // comparison.
        if (!Resp.empty())
            CheckResponse();
        Resp.clear();
        return;
    }
    Resp += CN(ch);
}

void TSkCustomModem::Raise(const TNotifyEvent& event, skfw::TObject* sender) {
    if (event)
        event(sender);
}

// Every text must match exactly and in the same letter case, except the connect text, which only
// has to begin the line: CONNECT 9600 matches CONNECT, but CON does not. An unrecognised line
// returns before the timer is touched, so an echoed command does not end the wait. For the others
// the timer stops first, which lets a handler start the next operation, such as Dial from OnOK,
// without being refused by CheckWaiting.
void TSkCustomModem::CheckResponse() {
    Resp = AnsiTrim(Resp);
    const TNotifyEvent* event = nullptr;
    bool ring = false;
    bool connect = false;
    if (Resp == FOK) {
        event = &FOnOK;
    } else if (Resp == FRing) {
        ring = true;
    } else if (Resp == FBusy) {
        event = &FOnBusy;
    } else if (Resp == FVoice) {
        event = &FOnVoice;
    } else if (Resp == FNoCarrier) {
        event = &FOnNoCarrier;
    } else if (Resp == FNoDialTone) {
        event = &FOnNoDialTone;
    } else if (Resp == FError) {
        event = &FOnError;
    } else if (Resp.compare(0, FConnect.size(), FConnect) == 0) {
        FConnectString = Resp;
        connect = true;
    } else {
        return;  // echoed commands and informational lines
    }

    // The pending operation counts as answered.
    FActionTimer->SetEnabled(false);
    if (event != nullptr) {
        Raise(*event, this);
    } else if (ring) {
        if (FRingDetect == rdMsg)
            HandleRingEvent();
    } else if (connect && FOnConnect) {
        // A copy: the handler may start the next line's collection.
        const std::string line = Resp;
        FOnConnect(this, line);
    }
}

// --- timeouts and rings -----------------------------------------------------------------------

void TSkCustomModem::ActionWaitTimeoutEvent(skfw::TObject* /*sender*/) {
    // Stopping the timer first makes the timeout fire once and lets the handler retry the
    // operation at once. The default branch covers Init, Reset and Hangup, and also a wait started
    // directly while no action is set.
    FActionTimer->SetEnabled(false);
    switch (FModemAction) {
        case maDial:
            Raise(FOnDialTimeout, this);
            break;
        case maAnswer:
            FRingCount = 0;
            Raise(FOnAnswerTimeout, this);
            break;
        default:
            Raise(FOnCommandTimeout, this);
            break;
    }
}

std::int32_t TSkCustomModem::RingWaitTimeout() const {
    return static_cast<std::int32_t>(FRingTimer->Interval());
}

void TSkCustomModem::SetRingWaitTimeout(std::int32_t value) {
    FRingTimer->SetInterval(static_cast<std::uint32_t>(value));
}

// The ring timer is stopped while the handler decides and restarted afterwards, so each unanswered
// ring gets the full interval. At 5000 ms, rings at 0 s and 4 s are counted as 1 and 2; silence
// until 9 s ends the sequence, and the next ring is 1 again.
void TSkCustomModem::HandleRingEvent() {
    FRingTimer->SetEnabled(false);
    ++FRingCount;
    bool acceptCall = false;
    if (FOnRingDetect)
        FOnRingDetect(this, FRingCount, acceptCall);
    if (acceptCall) {
        Answer();
        return;
    }
    FRingTimer->SetEnabled(true);
}

void TSkCustomModem::RingWaitTimeoutEvent(skfw::TObject* /*sender*/) {
    FRingTimer->SetEnabled(false);
    FRingCount = 0;
    Raise(FOnRingWaitTimeout, this);
}

}  // namespace skcomm
