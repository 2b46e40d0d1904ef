// The serial port component: port parameters and their device control block, the device's
// lifecycle (open, configure, close) and the error reporting of every failed device call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/SkClasses.h"
#include "core/SkObjects.h"
#include "core/SkPrst.h"
#include "core/SkTypes.h"
#include "framework/Strings.h"
#include "framework/ThreadPriority.h"
#include "platform/Comm.h"

namespace skcomm {

enum TSkBaudrate : std::uint8_t {
    brUser = 0,
    br110 = 1,
    br300 = 2,
    br600 = 3,
    br1200 = 4,
    br2400 = 5,
    br4800 = 6,
    br9600 = 7,
    br14400 = 8,
    br19200 = 9,
    br38400 = 10,
    br56000 = 11,
    br57600 = 12,
    br115200 = 13,
    br128000 = 14,
    br256000 = 15
};
enum TSkParity : std::uint8_t { paNone = 0, paOdd = 1, paEven = 2, paMark = 3, paSpace = 4 };
enum TSkDatabits : std::uint8_t { db4 = 0, db5 = 1, db6 = 2, db7 = 3, db8 = 4 };
enum TSkStopbits : std::uint8_t { sb1 = 0, sb15 = 1, sb2 = 2 };

enum TSkCommOption : std::uint8_t { coErrorChar = 0, coNullStrip = 1, coParityCheck = 2 };
using TSkCommOptions = TSkSet<TSkCommOption, std::uint8_t>;

// The monitorable port events; each stands for one OS event-mask bit (EV_...).
enum TSkCommEvent : std::uint8_t {
    ceBreak = 0,
    ceCts = 1,
    ceDsr = 2,
    ceError = 3,
    ceRing = 4,
    ceRlsd = 5,
    ceRxChar = 6,
    ceTxEmpty = 7,
    ceRxFlag = 8,
    cePErr = 9,
    ceRx80Full = 10,
    ceEvent1 = 11,
    ceEvent2 = 12
};
using TSkCommEvents = TSkSet<TSkCommEvent, std::uint16_t>;

// A received block: the first `count` bytes at the pointer are valid during the call only.
inline constexpr int SkDataSize = 32768;
using PSkData = const char*;

using TSkCommErrorEvent = std::function<void(skfw::TObject* sender, std::int32_t errors)>;
using TSkCommRxCharEvent = std::function<void(skfw::TObject* sender, std::int32_t count)>;
using TSkCommRxBufEvent =
    std::function<void(skfw::TObject* sender, PSkData data, std::int32_t count)>;

enum TSettingsLocation : std::uint8_t { slINIFile = 0, slRegistry = 1 };
enum TRegRootKey : std::uint8_t { rrCURRENTUSER = 0, rrLOCALMACHINE = 1 };

// Where the port settings are saved: an INI file and section, or a registry key and subkey.
class TSettingsStore : public skfw::TPersistent {
  public:
    // Copies the four values from another store; any other source is ignored.
    void Assign(const skfw::TPersistent* source) override;

    const std::string& Key() const { return FKey; }
    void SetKey(const std::string& value) { FKey = value; }
    TSettingsLocation Location() const { return FLocation; }
    void SetLocation(TSettingsLocation value) { FLocation = value; }
    TRegRootKey RegRoot() const { return FRegRoot; }
    void SetRegRoot(TRegRootKey value) { FRegRoot = value; }
    const std::string& Section() const { return FSection; }
    void SetSection(const std::string& value) { FSection = value; }

  private:
    std::string FKey;
    TSettingsLocation FLocation = slINIFile;
    TRegRootKey FRegRoot = rrCURRENTUSER;
    std::string FSection;
};

class TSkCustomComm : public TSkComponent {
  public:
    // Created closed with the default parameters; nothing touches a device.
    explicit TSkCustomComm(skfw::TComponent* owner);
    // Closes the port (without OnClose) and releases what the component owns.
    ~TSkCustomComm() override;

    // Opens and configures the device; raises ESkCommError and leaves the port closed (no
    // handle, no thread, no event) when any step fails.
    void Open();
    // Stops the threads, closes the device, raises OnClose and pauses 300 ms. Silent when closed.
    void Close();
    bool Active() const { return FHandle != skos::INVALID_HANDLE_VALUE; }
    // Loads the OS default configuration of the device into the parameters.
    void ResetPortParameters();

    skos::HANDLE Handle() const { return FHandle; }
    // The capabilities of the open device; raises on a closed port.
    skos::COMMPROP Properties() { return GetProperties(); }
    bool SyncThreads() const { return FSyncThreads; }
    void SetSyncThreads(bool value) { FSyncThreads = value; }
    TSettingsStore* SettingsStore() const { return FSettingsStore.get(); }
    // The port selection and framing in the place SettingsStore names (SkCommSettings.cpp):
    // SaveSettings writes the record; LoadSettings applies a complete record through the
    // property setters and returns whether there was one; GetComPortNames fills `list` with
    // the serial port names the system registry knows.
    void SaveSettings();
    bool LoadSettings();
    static void GetComPortNames(skfw::TStrings* list);
    // Reads "1.8.0.0"; assigning does nothing.
    std::string Version() const;
    void SetVersion(const std::string& value);
    std::uint32_t GetVersionNr() const;

    bool AutoOpen() const { return FAutoOpen; }
    void SetAutoOpen(bool value) { FAutoOpen = value; }

    // Framing: a change is stored and written to an open device.
    TSkBaudrate Baudrate() const { return FBaudrate; }
    void SetBaudrate(TSkBaudrate value);
    // A rate outside the table; setting it selects brUser.
    std::int32_t UserBaudrate() const { return FUserBaudrate; }
    void SetUserBaudrate(std::int32_t value);
    TSkParity Parity() const { return FParity; }
    void SetParity(TSkParity value);
    TSkDatabits Databits() const { return FDatabits; }
    void SetDatabits(TSkDatabits value);
    TSkStopbits Stopbits() const { return FStopbits; }
    void SetStopbits(TSkStopbits value);
    TSkCommOptions Options() const { return FOptions; }
    void SetOptions(TSkCommOptions value);

    // The owned settings objects; setting copies the given object's values into them.
    TSkFlowControl* FlowControl() const { return FFlowControl.get(); }
    void SetFlowControl(const TSkFlowControl* value);
    TSkEventChars* EventChars() const { return FEventChars.get(); }
    void SetEventChars(const TSkEventChars* value);
    // Refused while open.
    TSkBuffers* Buffers() const { return FBuffers.get(); }
    void SetBuffers(const TSkBuffers* value);

    // Refused while open (the open-port error, nothing stored).
    bool UpdateDCB() const { return FUpdateDCB; }
    void SetUpdateDCB(bool value);
    TSkPortInt PortNum() const { return FPortNum; }
    void SetPortNum(TSkPortInt value);
    const std::string& DeviceName() const { return FDeviceName; }
    void SetDeviceName(const std::string& value);
    TSkCommEvents MonitorEvents() const { return FMonitorEvents; }
    void SetMonitorEvents(TSkCommEvents value);
    bool DirectWrite() const { return FDirectWrite; }
    void SetDirectWrite(bool value);

    skfw::TThreadPriority EventPriority() const { return FEventPriority; }
    void SetEventPriority(skfw::TThreadPriority value);
    skfw::TThreadPriority WritePriority() const { return FWritePriority; }
    void SetWritePriority(skfw::TThreadPriority value);

    const TNotifyEvent& OnOpen() const { return FOnOpen; }
    void SetOnOpen(TNotifyEvent f) { FOnOpen = std::move(f); }
    const TNotifyEvent& OnClose() const { return FOnClose; }
    void SetOnClose(TNotifyEvent f) { FOnClose = std::move(f); }
    const TNotifyEvent& OnCts() const { return FOnCts; }
    void SetOnCts(TNotifyEvent f) { FOnCts = std::move(f); }
    const TNotifyEvent& OnDsr() const { return FOnDsr; }
    void SetOnDsr(TNotifyEvent f) { FOnDsr = std::move(f); }
    const TNotifyEvent& OnRlsd() const { return FOnRlsd; }
    void SetOnRlsd(TNotifyEvent f) { FOnRlsd = std::move(f); }
    const TNotifyEvent& OnRing() const { return FOnRing; }
    void SetOnRing(TNotifyEvent f) { FOnRing = std::move(f); }
    const TNotifyEvent& OnBreak() const { return FOnBreak; }
    void SetOnBreak(TNotifyEvent f) { FOnBreak = std::move(f); }
    const TSkCommErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TSkCommErrorEvent f) { FOnError = std::move(f); }
    const TSkCommRxCharEvent& OnRxChar() const { return FOnRxChar; }
    void SetOnRxChar(TSkCommRxCharEvent f) { FOnRxChar = std::move(f); }
    const TSkCommRxBufEvent& OnRxBuf() const { return FOnRxBuf; }
    void SetOnRxBuf(TSkCommRxBufEvent f) { FOnRxBuf = std::move(f); }
    const TNotifyEvent& OnRxFlag() const { return FOnRxFlag; }
    void SetOnRxFlag(TNotifyEvent f) { FOnRxFlag = std::move(f); }
    const TNotifyEvent& OnTxEmpty() const { return FOnTxEmpty; }
    void SetOnTxEmpty(TNotifyEvent f) { FOnTxEmpty = std::move(f); }
    const TNotifyEvent& OnPErr() const { return FOnPErr; }
    void SetOnPErr(TNotifyEvent f) { FOnPErr = std::move(f); }
    const TNotifyEvent& OnRx80Full() const { return FOnRx80Full; }
    void SetOnRx80Full(TNotifyEvent f) { FOnRx80Full = std::move(f); }
    const TNotifyEvent& OnEvent1() const { return FOnEvent1; }
    void SetOnEvent1(TNotifyEvent f) { FOnEvent1 = std::move(f); }
    const TNotifyEvent& OnEvent2() const { return FOnEvent2; }
    void SetOnEvent2(TNotifyEvent f) { FOnEvent2 = std::move(f); }

  protected:
    // Opens the device of GetDeviceName exclusively, for overlapped I/O.
    virtual void CreateHandle();
    void DestroyHandle();
    // Starts and stops the background threads; Open calls CreateThreads once the event mask
    // is set, Close (and a failed Open) call DestroyThreads under the global lock.
    virtual void CreateThreads();
    virtual void DestroyThreads();

    // DeviceName formatted with PortNum, with the device-namespace prefix on the NT platform.
    std::string GetDeviceName() const;
    void UpdateEventMask();
    void UpdateTimeouts();
    void UpdateBuffers();
    skos::COMMPROP GetProperties();
    void DoOpen();
    void DoClose();
    // Writes all parameters to the open device (nothing when closed or UpdateDCB is false).
    void SetDCB();
    // Loads the parameters from a device control block.
    void ReadDCB(const skos::DCB& dcb);

    // Raises ESkCommError with `pattern` formatted with the thread's last error and its text.
    [[noreturn]] void Error(const std::string& pattern) const;
    [[noreturn]] void Error(const std::string& pattern, skos::DWORD code) const;
    // Error(pattern) when `success` is false.
    void Watch(bool success, const std::string& pattern) const;
    // Raises the open-port error when the port is open.
    void CheckOpen() const;

    // The OS event mask computed by UpdateEventMask.
    skos::DWORD EventMask() const { return FEventMask; }

    void Loaded() override;
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;

  private:
    // The flags word of the device control block for the current switches and options.
    skos::DWORD DcbFlags() const;
    // Change handlers of the owned settings objects.
    void ParametersChanged(skfw::TObject* sender);
    void BuffersChanged(skfw::TObject* sender);
    // Stops the threads under the global lock and closes the device.
    void ReleaseDevice();

    skos::HANDLE FHandle = skos::INVALID_HANDLE_VALUE;
    TSkCriticalSection FWriteSection;
    TSkCriticalSection FGlobalSection;
    skos::COMMPROP FProperties{};
    TSkWaitEvent FEvent;
    skos::DWORD FEventMask = 0;
    bool FAutoOpen = false;
    TSkPortInt FPortNum = 0;
    std::string FDeviceName = "COM%d";
    TSkCommEvents FMonitorEvents{ceError, ceRxChar, ceTxEmpty};
    std::unique_ptr<TSkBuffers> FBuffers;
    skfw::TThreadPriority FEventPriority = skfw::TThreadPriority::tpNormal;
    skfw::TThreadPriority FWritePriority = skfw::TThreadPriority::tpHighest;
    bool FDirectWrite = false;
    TSkBaudrate FBaudrate = br1200;
    TSkParity FParity = paNone;
    TSkDatabits FDatabits = db8;
    TSkStopbits FStopbits = sb1;
    TSkCommOptions FOptions;
    std::unique_ptr<TSkFlowControl> FFlowControl;
    std::unique_ptr<TSkEventChars> FEventChars;
    bool FUpdateDCB = true;
    std::int32_t FUserBaudrate = 0;
    TNotifyEvent FOnOpen, FOnClose, FOnCts, FOnDsr, FOnRlsd, FOnRing, FOnBreak;
    TSkCommErrorEvent FOnError;
    TSkCommRxCharEvent FOnRxChar;
    TSkCommRxBufEvent FOnRxBuf;
    TNotifyEvent FOnRxFlag, FOnTxEmpty, FOnPErr, FOnRx80Full, FOnEvent1, FOnEvent2;
    bool FSyncThreads = true;
    std::unique_ptr<TSettingsStore> FSettingsStore;
};

// The port component as placed on a form.
class TSkComm : public TSkCustomComm {
  public:
    using TSkCustomComm::TSkCustomComm;
    ~TSkComm() override;
};

}  // namespace skcomm
