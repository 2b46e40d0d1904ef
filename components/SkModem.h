// The modem component: drives a modem that speaks the Hayes command set over a comm component.
// Its commands and the responses it recognises come from a name=value list (Config); it sends
// commands byte by byte, cuts the received bytes into response lines, raises an event for each
// recognised line, times the response of the pending operation and counts incoming rings.
//
// Everything runs on the main thread: operations are called there, both timers tick there, and
// received data and line events are passed there through a relay when the comm component
// delivers them on its event thread (SyncThreads false).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/SkInterface.h"
#include "components/SkTriggers.h"
#include "core/SkComm.h"
#include "framework/Exceptions.h"
#include "framework/Strings.h"

namespace skcomm {

class ESkModemException : public skfw::Exception {
  public:
    using skfw::Exception::Exception;
};

// The last operation started.
enum TSkModemAction : std::uint8_t {
    maNone = 0,
    maInit = 1,
    maReset = 2,
    maDial = 3,
    maAnswer = 4,
    maHangup = 5
};

// Where incoming rings are taken from: the ring-indicator line event, the RING response line,
// or nowhere.
enum TSkRingDetect : std::uint8_t { rdLine = 0, rdMsg = 1, rdNone = 2 };

// A ring was detected; `rings` is the count of the current ring sequence. Setting `acceptCall`
// answers the call.
using TSkRingEvent =
    std::function<void(skfw::TObject* sender, std::int32_t rings, bool& acceptCall)>;
// A connect line came; `connectString` is the whole line (for example "CONNECT 9600").
using TSkConnectEvent =
    std::function<void(skfw::TObject* sender, const std::string& connectString)>;

class TSkCustomModem : public TSkCommComponent {
  public:
    // The default Config list, the default timeouts, and two stopped timers of its own.
    explicit TSkCustomModem(skfw::TComponent* owner);
    ~TSkCustomModem() override;

    // --- operations (main thread); each raises ESkModemException "Waiting for previous
    // operation to complete." while a response is awaited, before anything changes ---
    // INITCMD, then a response awaited for CommandTimeout.
    void Init();
    // RESETCMD, awaited for CommandTimeout.
    void Reset();
    // DIALCMD, the number and DIALTERM as one command, awaited for DialTimeout.
    void Dial(const std::string& phoneNumber);
    // ANSWERCMD, awaited for AnswerTimeout.
    void Answer();
    // With `dropDtr`: DTR low for DtrDropDelay while the application's messages are dispatched,
    // then high; nothing is awaited. Otherwise HANGUPCMD, awaited for CommandTimeout.
    void Hangup(bool dropDtr);
    // Stops awaiting; ModemAction becomes maNone. Rings and the partly received line stay.
    void Cancel();
    // Sends a command string in caret notation, byte by byte, pausing CharDelay ms after each
    // byte (a busy wait that dispatches nothing). Raises ESkModemException "TSkModem: error
    // writing to comm." when a byte cannot be written or no comm component is attached.
    void PutCommand(const std::string& cmd);
    // Awaits a response for `delay` ms (0: without limit) from now, or keeps the running wait
    // when it already has that interval.
    void WaitForResponse(std::int32_t delay);

    // --- properties ---
    // The owned list; editing it in place or assigning to it refreshes the response cache.
    skfw::TStringList* Config() const { return FConfig.get(); }
    void SetConfig(const skfw::TStrings* value);
    // The whole text of the last connect line; empty until the first.
    const std::string& ConnectString() const { return FConnectString; }
    TSkModemAction ModemAction() const { return FModemAction; }

    std::int32_t DialTimeout() const { return FDialTimeout; }
    void SetDialTimeout(std::int32_t value) { FDialTimeout = value; }
    std::int32_t AnswerTimeout() const { return FAnswerTimeout; }
    void SetAnswerTimeout(std::int32_t value) { FAnswerTimeout = value; }
    std::int32_t CommandTimeout() const { return FCommandTimeout; }
    void SetCommandTimeout(std::int32_t value) { FCommandTimeout = value; }
    // The ring timer's interval: a different value restarts a running ring wait.
    std::int32_t RingWaitTimeout() const;
    void SetRingWaitTimeout(std::int32_t value);
    std::int32_t CharDelay() const { return FCharDelay; }
    void SetCharDelay(std::int32_t value) { FCharDelay = value; }
    TSkRingDetect RingDetect() const { return FRingDetect; }
    void SetRingDetect(TSkRingDetect value) { FRingDetect = value; }
    std::int32_t DtrDropDelay() const { return FDtrDropDelay; }
    void SetDtrDropDelay(std::int32_t value) { FDtrDropDelay = value; }

    // --- events (raised on the main thread, only when assigned) ---
    const TSkRingEvent& OnRingDetect() const { return FOnRingDetect; }
    void SetOnRingDetect(TSkRingEvent f) { FOnRingDetect = std::move(f); }
    const TNotifyEvent& OnRingWaitTimeout() const { return FOnRingWaitTimeout; }
    void SetOnRingWaitTimeout(TNotifyEvent f) { FOnRingWaitTimeout = std::move(f); }
    const TNotifyEvent& OnOK() const { return FOnOK; }
    void SetOnOK(TNotifyEvent f) { FOnOK = std::move(f); }
    const TNotifyEvent& OnBusy() const { return FOnBusy; }
    void SetOnBusy(TNotifyEvent f) { FOnBusy = std::move(f); }
    const TNotifyEvent& OnVoice() const { return FOnVoice; }
    void SetOnVoice(TNotifyEvent f) { FOnVoice = std::move(f); }
    const TNotifyEvent& OnNoCarrier() const { return FOnNoCarrier; }
    void SetOnNoCarrier(TNotifyEvent f) { FOnNoCarrier = std::move(f); }
    const TNotifyEvent& OnNoDialTone() const { return FOnNoDialTone; }
    void SetOnNoDialTone(TNotifyEvent f) { FOnNoDialTone = std::move(f); }
    const TNotifyEvent& OnError() const { return FOnError; }
    void SetOnError(TNotifyEvent f) { FOnError = std::move(f); }
    const TSkConnectEvent& OnConnect() const { return FOnConnect; }
    void SetOnConnect(TSkConnectEvent f) { FOnConnect = std::move(f); }
    const TNotifyEvent& OnAnswerTimeout() const { return FOnAnswerTimeout; }
    void SetOnAnswerTimeout(TNotifyEvent f) { FOnAnswerTimeout = std::move(f); }
    const TNotifyEvent& OnDialTimeout() const { return FOnDialTimeout; }
    void SetOnDialTimeout(TNotifyEvent f) { FOnDialTimeout = std::move(f); }
    const TNotifyEvent& OnCommandTimeout() const { return FOnCommandTimeout; }
    void SetOnCommandTimeout(TNotifyEvent f) { FOnCommandTimeout = std::move(f); }

    // Each received byte goes into the response line being collected (main thread; passed
    // there from the comm component's event thread when it is not).
    void DataChanged(PSkData data, std::int32_t count) override;
    // A ring-indicator event is a ring while RingDetect is rdLine.
    void LineChanged(std::uint32_t evtMask) override;

  protected:
    // One detected ring: counts it, asks OnRingDetect whether to accept, then answers or waits
    // RingWaitTimeout for the next ring.
    virtual void HandleRingEvent();

    // A response is awaited exactly while this timer is enabled.
    TSkTimer* ActionTimer() const { return FActionTimer.get(); }
    TSkTimer* RingTimer() const { return FRingTimer.get(); }
    std::int32_t RingCount() const { return FRingCount; }

    // The response line being collected and the byte that ends it.
    std::string Resp;
    char TermChar = '\r';

  private:
    void InitConfig();
    void ConfigChanged(skfw::TObject* sender);
    // The trimmed value of the first line whose name equals `key` (any letter case); "" when
    // there is none.
    std::string ConfigValue(const std::string& key) const;
    void ReceiveChar(char ch);
    void CheckResponse();
    void CheckWaiting() const;
    // Init, Reset and Answer: the pending check, the action, a purge, the command and the wait.
    void RunCommand(TSkModemAction action, const char* key, std::int32_t timeout);
    // Waits `delayMs` while dispatching the application's messages.
    static void HoldWhileDispatching(std::int32_t delayMs);
    void ActionWaitTimeoutEvent(skfw::TObject* sender);
    void RingWaitTimeoutEvent(skfw::TObject* sender);
    static void Raise(const TNotifyEvent& event, skfw::TObject* sender);

    // Cached response texts, refreshed on every change of Config.
    std::string FOK, FRing, FBusy, FVoice, FNoCarrier, FNoDialTone, FError, FConnect;
    std::unique_ptr<skfw::TStringList> FConfig;
    std::int32_t FDialTimeout = 30000;
    std::int32_t FAnswerTimeout = 30000;
    std::int32_t FCommandTimeout = 5000;
    std::int32_t FCharDelay = 0;
    std::string FConnectString;
    TSkRingDetect FRingDetect = rdLine;
    std::int32_t FRingCount = 0;
    std::unique_ptr<TSkTimer> FRingTimer;
    std::unique_ptr<TSkTimer> FActionTimer;
    TSkModemAction FModemAction = maNone;
    std::int32_t FDtrDropDelay = 1000;
    TSkRingEvent FOnRingDetect;
    TNotifyEvent FOnRingWaitTimeout, FOnOK, FOnBusy, FOnVoice, FOnNoCarrier, FOnNoDialTone,
        FOnError;
    TSkConnectEvent FOnConnect;
    TNotifyEvent FOnAnswerTimeout, FOnDialTimeout, FOnCommandTimeout;
    // Passes received blocks and line events to the main thread; work still queued when the
    // component goes is dropped.
    TSkMainThreadRelay FRelay;
};

// The modem component as placed on a form.
class TSkModem : public TSkCustomModem {
  public:
    using TSkCustomModem::TSkCustomModem;
    ~TSkModem() override;
};

}  // namespace skcomm
