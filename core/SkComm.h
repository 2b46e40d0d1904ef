// The serial port component: port parameters and their device control block, the device's
// lifecycle (open, configure, close), the error reporting of every failed device call, the
// background event and write threads, reading, writing and line control, and the dispatch of
// received data and line events to attached client components.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/SkClasses.h"
#include "core/SkObjects.h"
#include "core/SkPrst.h"
#include "core/SkTypes.h"
#include "framework/Lists.h"
#include "framework/Strings.h"
#include "framework/Thread.h"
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
// The count is bounded by the driver's input queue, not by the declared size of TSkData.
inline constexpr int SkDataSize = 32768;
using TSkData = char[SkDataSize];
using PSkData = const char*;

class TSkCustomComm;
class TSkComm;
class TSkCommEventThread;
class TSkCommWriteThread;

using TSkCommLineEvent = std::function<void(skfw::TObject* sender, std::uint32_t evtMask)>;

// The device's error flags (CE_ bits, reported and cleared by the query) and queue status.
struct TSkCommStatus {
    std::uint32_t Errors = 0;
    skos::COMSTAT Status{};
};

// What a client of a comm component receives: line events (EV_ bits), then data blocks.
class ISkCommUser {
  public:
    virtual void LineChanged(std::uint32_t evtMask) = 0;
    virtual void DataChanged(PSkData data, std::int32_t count) = 0;

  protected:
    ~ISkCommUser() = default;
};

// Relays between one comm component and one client: the comm component calls DataEvent and
// LineEvent, the client writes and purges through it. Owned by the client.
class TSkDispatcher : public skfw::TObject {
  public:
    explicit TSkDispatcher(ISkCommUser* owner);
    // Detaches itself from the comm component it is attached to.
    ~TSkDispatcher() override;

    bool Active() const { return FActive.load(); }
    void SetActive(bool value) { FActive.store(value); }
    // Set by the comm component when it attaches or detaches the dispatcher.
    TSkCustomComm* Comm() const { return FComm; }
    void SetComm(TSkCustomComm* value) { FComm = value; }

    // Forwarded to the comm component; when not attached: nothing, 0 or false.
    std::int32_t WriteBuf(const void* buf, std::int32_t count);
    bool WriteText(const std::string& s);
    bool WriteChar(char ch);
    void PurgeRead();
    void PurgeWrite();
    void PurgeReadWrite();
    void SetDTRState(bool value);

    // Passed on to the client while Active.
    void DataEvent(PSkData data, std::int32_t count);
    void LineEvent(std::uint32_t evtMask);

  private:
    // Read by the port's threads when its hand-offs run on them (SyncThreads off), written by
    // the client on its own thread.
    std::atomic<bool> FActive{true};
    TSkCustomComm* FComm = nullptr;
    ISkCommUser* FOwner;
};

// What a comm component needs of an attached line-status display: one operation, called with
// the comm component on every delivered port event. The display must also be a component, so
// that its destruction clears the comm component's reference. The visual display
// (controls/SkDisplay.h: TSkDisplay, TSkLEDDisplay) implements it; this library stays free of
// any GUI toolkit.
class ISkDisplay {
  public:
    virtual void UpdateDisplay(skfw::TComponent* comm) = 0;

  protected:
    ~ISkDisplay() = default;
};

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
    // The error the device failed with while the port is open (ERROR_DEVICE_NOT_CONNECTED for a
    // device unplugged or hung up), or 0 while it serves. The port's threads find it out and
    // report it once: an ESkCommError "Lost device <name> (<code>), <text>" reaches the
    // application's exception handler with this component as the sender, after the clients'
    // LineChanged with EV_ERR. From then on the threads leave the device alone until Close, and
    // WriteBuf raises "Write error (%d), %s" with this error.
    skos::DWORD LostDeviceError() const { return FLostError.load(); }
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

    // --- writing (any thread) ---
    // Queues the bytes for the write thread (raising "Output buffer is full..." when there is
    // no room within Buffers.WriteTimeout), or with DirectWrite writes them itself and waits up
    // to WriteTimeout. Returns the count accepted; 0 on a closed port.
    std::int32_t WriteBuf(const void* buf, std::int32_t count);
    // True when every byte was accepted (an empty string gives true).
    bool WriteText(const std::string& s);
    bool WriteChar(char ch);

    // --- reading (any thread) ---
    // Takes up to `count` bytes of what the driver has queued, without waiting for more.
    std::int32_t ReadBuf(void* buf, std::int32_t count);
    bool ReadChar(char& ch);
    // Waits up to `timeOut` ms (-1: no limit) until a byte is queued; reads nothing.
    bool WaitChar(std::int32_t timeOut);
    bool ReadCharWait(char& ch, std::int32_t timeOut);
    // Everything queued now, or "" without a device read when nothing is.
    std::string ReadText();

    // --- queue sizes (0 on a closed port) ---
    std::int32_t ReadBufUsed();
    std::int32_t ReadBufFree();
    std::int32_t UARTReadBufUsed();
    std::int32_t UARTWriteBufUsed();
    std::int32_t WriteBufUsed();
    std::int32_t WriteBufFree();

    // --- purging ---
    void PurgeRead();
    void PurgeWrite();
    void PurgeReadWrite();

    // --- line control ---
    // Refused (also on a closed port) while the line is under handshake control.
    void SetDTR(bool value);
    void SetRTS(bool value);
    void SetBreak(bool value);
    void SetXon(bool value);
    void ResetDev();

    // The line state, read afresh from the device on every access (false when closed).
    bool CTS() { return GetModemStatus(1); }
    bool DSR() { return GetModemStatus(2); }
    bool RING() { return GetModemStatus(3); }
    bool RLSD() { return GetModemStatus(4); }
    bool CTSHold() { return GetComStat(1); }
    bool DSRHold() { return GetComStat(2); }
    bool RLSDHold() { return GetComStat(3); }
    bool XOffHold() { return GetComStat(4); }
    bool XOffSent() { return GetComStat(5); }

    // --- client dispatch ---
    // Attaches a dispatcher (at the end of the list) or detaches its first occurrence.
    void InsertClient(TSkDispatcher* client);
    void RemoveClient(TSkDispatcher* client);
    // While disabled no client receives data or line events; the component's own events go on.
    void EnableControls() { FControlsEnabled = true; }
    void DisableControls() { FControlsEnabled = false; }
    bool ControlsEnabled() const { return FControlsEnabled; }
    int ClientCount() const { return FClients.Count(); }

    // The attached display, refreshed first in every hand-off of the event thread, always on
    // the main thread: with SyncThreads false the refresh is passed there (see UpdateDisplay).
    // Set on the main thread; raises EInvalidOperation for a display that is not a component.
    ISkDisplay* Display() const { return FDisplay.load(); }
    void SetDisplay(ISkDisplay* value);

  protected:
    friend class TSkCommThread;
    friend class TSkCommEventThread;
    friend class TSkCommWriteThread;

    // The received data of one event: handed to the clients and OnRxBuf, or left to OnRxChar.
    virtual void HandleDataEvent();
    // Line events: errors first, then the clients, then the component's events in fixed order.
    virtual void HandleLineEvent(std::uint32_t evtMask);
    // Passes a block to every attached client (while enabled), then raises OnRxBuf.
    virtual void WriteEvents(std::uint32_t evtMask);
    virtual void WriteBuffer(PSkData data, std::int32_t count);
    // Refreshes the display: at once on the main thread; from the event thread (SyncThreads
    // false) the refresh is posted to the main thread, one at a time (a refresh reads the lines
    // when it runs, so one still on its way stands for later events too).
    void UpdateDisplay();
    void RefreshDisplay();
    // Detaches the clients, last first.
    void DestroyClients();

    void WriteLock() { FWriteSection.Acquire(); }
    void WriteUnlock() { FWriteSection.Release(); }
    void GlobalLock() { FGlobalSection.Acquire(); }
    void GlobalUnlock() { FGlobalSection.Release(); }

    void PurgeBuffers(skos::DWORD flags);
    // EscapeCommFunction on an open port; nothing when closed.
    void ToggleCommState(skos::DWORD func);
    // Reports and clears the device's error flags, together with those that a queue-count or
    // hold-flag query cleared since the last report; zeros on a closed port.
    TSkCommStatus GetCommStatus();
    // Bit `index` - 1 of the status flags (1..8), or a modem line (1..4: CTS, DSR, RING, RLSD).
    bool GetComStat(int index);
    bool GetModemStatus(int index);
    // Queries and clears the error flags; raises OnError (guarded) when there were any.
    bool ClearLineErrors();

    TSkCommEventThread* EventThread() const { return FEventThread.get(); }
    TSkCommWriteThread* WriteThread() const { return FWriteThread.get(); }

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
    std::int32_t WriteDirect(const void* buf, std::int32_t count);
    // Records that the device has failed with `error`; true for the first report since Open
    // (the one that is passed on), false when a thread has reported it already.
    bool NoteDeviceLost(skos::DWORD error);
    // The report of a lost device (run by the hand-off of the thread that found it): the clients'
    // LineChanged with EV_ERR, then the lost-device error to the application's exception handler.
    void HandleDeviceLost(skos::DWORD error);
    // The device status for a queue-count or hold-flag query. Reading the status clears the
    // device's error flags, so the flags it finds are kept for the next GetCommStatus: a count
    // read just before the error report (the data of an event is handled before its line
    // events) must not swallow the error.
    TSkCommStatus QueryCommStatus();

    // Written only by Open and Close; atomic because the read and write operations that any
    // thread may call test it.
    std::atomic<skos::HANDLE> FHandle = skos::INVALID_HANDLE_VALUE;
    // Bytes ReadBuf has returned since the port was created: the event thread sees from it
    // whether a data hand-off's handlers took what they were given.
    std::atomic<std::uint64_t> FBytesRead{0};
    // Counts the writes asked for (any thread): the event thread waits longer for the next event
    // only while the application is answering what it receives.
    std::atomic<std::uint64_t> FWriteRequests{0};
    // The error of a device that failed while open (LostDeviceError); set once, cleared by Open.
    std::atomic<skos::DWORD> FLostError{0};
    TSkCriticalSection FWriteSection;
    TSkCriticalSection FGlobalSection;
    skos::COMMPROP FProperties{};
    // Error flags cleared by QueryCommStatus and not yet reported; under the global lock.
    skos::DWORD FUnreportedErrors = 0;
    TSkWaitEvent FEvent;
    // The completion signal of direct writes, separate from FEvent so that a read and a direct
    // write on two threads never end each other's wait.
    TSkWaitEvent FDirectWriteEvent;
    std::unique_ptr<TSkCommEventThread> FEventThread;
    std::unique_ptr<TSkCommWriteThread> FWriteThread;
    skos::DWORD FEventMask = 0;
    bool FAutoOpen = false;
    TSkPortInt FPortNum = 0;
    std::string FDeviceName = "COM%d";
    TSkCommEvents FMonitorEvents{ceError, ceRxChar, ceTxEmpty};
    std::unique_ptr<TSkBuffers> FBuffers;
    skfw::TThreadPriority FEventPriority = skfw::TThreadPriority::tpNormal;
    skfw::TThreadPriority FWritePriority = skfw::TThreadPriority::tpHighest;
    bool FDirectWrite = false;
    bool FControlsEnabled = true;
    skfw::TListOf<TSkDispatcher> FClients;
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
    // Set on the main thread; the event thread only looks whether there is one.
    std::atomic<ISkDisplay*> FDisplay{nullptr};
    skfw::TComponent* FDisplayComponent = nullptr;  // the same object, for the removal notice
    // A refresh passed to the main thread: shared with the posted work, which may outlive the
    // component. `comm` is cleared by the destructor; both run on the main thread.
    struct TDisplayRefresh {
        TSkCustomComm* comm = nullptr;
        std::atomic<bool> pending{false};
    };
    std::shared_ptr<TDisplayRefresh> FDisplayRefresh;
    bool FSyncThreads = true;
    std::unique_ptr<TSettingsStore> FSettingsStore;
};

// The port component as placed on a form.
class TSkComm : public TSkCustomComm {
  public:
    using TSkCustomComm::TSkCustomComm;
    ~TSkComm() override;
};

// The base of the client components: owns a dispatcher that it attaches to Comm.
class TSkCommComponent : public TSkComponent, public ISkCommUser {
  public:
    explicit TSkCommComponent(skfw::TComponent* owner);
    ~TSkCommComponent() override;

    TSkComm* Comm() const { return FComm; }
    // Detaches from the previous comm component (if still attached to it) and attaches to the
    // new one, at the end of its client list; also when it is the same one.
    void SetComm(TSkComm* value);
    TSkDispatcher* Dispatcher() const { return FDispatcher.get(); }
    bool GetActive() const { return FDispatcher->Active(); }
    void SetActive(bool value) { FDispatcher->SetActive(value); }

    // What descendants override; both do nothing here.
    void DataChanged(PSkData data, std::int32_t count) override;
    void LineChanged(std::uint32_t evtMask) override;

  protected:
    void Notification(skfw::TComponent* component, skfw::TOperation operation) override;

  private:
    TSkComm* FComm = nullptr;
    std::unique_ptr<TSkDispatcher> FDispatcher;
};

// A linear byte buffer of fixed capacity. It checks no bounds: its callers keep Write within
// the capacity and Peek, Read and Remove within Size.
class TSkCommBuffer : public skfw::TObject {
  public:
    explicit TSkCommBuffer(std::int32_t bufSize);

    char* DataPtr() const { return FData.get(); }
    std::int32_t Size() const { return FSize; }
    void Clear() { FSize = 0; }
    void Write(const void* buf, std::int32_t count);
    void Peek(void* buf, std::int32_t count) const;
    void Read(void* buf, std::int32_t count);
    // Drops the first `count` bytes and moves the rest to the front.
    void Remove(std::int32_t count);

  private:
    std::unique_ptr<char[]> FData;
    std::int32_t FSize = 0;
};

// The common part of the event and write threads: the owner, the Sync flag and the hand-off of
// an event to the owner's handlers, inside an exception guard, on the main thread (Sync) or on
// this thread.
class TSkCommThread : public skfw::TThread {
  public:
    bool Sync() const { return FSync; }
    void SetSync(bool value) { FSync = value; }
    // True while a handler of this thread's hand-off runs on the calling thread: the thread
    // then cannot end before that handler has returned.
    bool HandlerRunsHere() const { return FHandlerThread.load() == std::this_thread::get_id(); }
    // Asks the thread to end: sets its termination flag at once and wakes it. The flag comes
    // first so that a thread released from inside its own hand-off (the handler closed the port)
    // leaves as soon as the handler returns, without touching its owner, which may be gone then.
    void StopThread();

  protected:
    explicit TSkCommThread(TSkCustomComm* owner);
    // Runs `handler` on the main thread (Sync) or here, inside the guard: an exception goes to
    // the application's handler with this thread as the sender, except an ESkCommError raised
    // while the device is gone, which is the lost device and is reported as such (once).
    void HandOff(const std::function<void()>& handler);
    // Whether the device no longer answers (unplugged, hung up): a failed wait or write is then
    // not the line's but the device's. Its error goes to `error`.
    bool DeviceGone(skos::DWORD* error) const;
    // Reports a lost device through a hand-off, unless the other thread has already done so
    // or the thread is stopping. The thread then leaves the device alone.
    void ReportDeviceLost(skos::DWORD error);
    // Whether the owner's device has been found lost (the thread then only waits for its stop).
    bool DeviceLost() const { return FOwner->LostDeviceError() != 0; }
    // Wakes the thread from any of its waits, for StopThread.
    virtual void WakeToStop() = 0;
    // For the destructors: the thread ends (a suspended one runs just to see the stop request)
    // before the members it uses go; nothing to do when the thread releases itself.
    void EndBeforeMembersGo();

    TSkCustomComm* FOwner;
    // The device, captured at creation: a thread released after Close never reads the owner's.
    const skos::HANDLE FDevice;
    bool FSync = true;

  private:
    std::atomic<std::thread::id> FHandlerThread{};
};

class TSkCommEventThread final : public TSkCommThread {
  public:
    explicit TSkCommEventThread(TSkCustomComm* owner);
    ~TSkCommEventThread() override;

  protected:
    void Execute() override;
    void WakeToStop() override { FEvent.SetEvent(); }
    // One hand-off: display refresh, data, then line events.
    void DoEvent();

  private:
    // A failed wait: the device is gone (reported, true) or the wait was only refused.
    bool WaitFailed();
    // After a lost device: sleeps until the stop request.
    void WaitForStop();

    skos::DWORD FEvtMask = 0;
    TSkWaitEvent FEvent;
};

class TSkCommWriteThread final : public TSkCommThread {
  public:
    explicit TSkCommWriteThread(TSkCustomComm* owner);
    ~TSkCommWriteThread() override;

    TSkCommBuffer* Buffer() const { return FBuffer.get(); }
    // Queues bytes, waiting up to Buffers.WriteTimeout for room; false when there was none, the
    // device is lost or the thread stops. The room check and the append are one step under the
    // write lock, so writers on several threads never overfill the buffer. A writer that waits
    // sleeps until the thread has taken bytes out (on the main thread with Sync it also serves
    // the pending hand-offs, since the thread may be held in one).
    bool WriteData(const void* buf, std::int32_t count);
    // Discards the queued bytes at once: the caller empties the buffer itself unless a device
    // write of it is in flight, in which case the thread cancels that write and empties it
    // (waiting at most 2000 ms for that).
    void PurgeWrite();
    // Wakes a writer that waits for room, so that it looks at the port again (it stops, or its
    // device was lost).
    void WakeWriters();

  protected:
    void Execute() override;
    void WakeToStop() override;
    void DoTxEmpty();
    void DoWriteError();

  private:
    // One write of everything queued.
    void WritePass();
    // A write that failed: the device is gone (reported) or the line refused it (reported as a
    // write error when `immediate`; the bytes stay queued).
    void WriteFailed(bool immediate);
    // Removes what was written; reports transmit-empty once the buffer has drained.
    void Completed(skos::DWORD written);
    // Under the write lock: the device write of the buffer has ended; serves a purge request
    // that came meanwhile. True when it emptied the buffer.
    bool EndWriteLocked();
    // Under the write lock: empties the buffer (for a purge) and wakes a waiting writer.
    void ClearLocked();
    // Under the write lock: appends the bytes when they fit (and the device and the thread are
    // still there), writing them on the caller's thread when the thread is idle. False when
    // they do not fit; `refused` is set when they never will on this port.
    bool AppendLocked(const void* buf, std::int32_t count, bool* refused);
    // Under the write lock: bytes left the buffer, so a writer waiting for room looks again.
    void RoomMadeLocked();
    // The slow path of WriteData: waits for room.
    bool WaitForRoom(const void* buf, std::int32_t count);
    // Empties the buffer for a purge request still standing, and acknowledges it.
    void AcknowledgePurge();
    // Marks the thread as waiting with nothing to do (or as busy again), under the write lock.
    void SetIdle(bool value);
    // Requires the write lock held, the thread idle and the buffer holding only the bytes just
    // queued: writes them on the calling thread as far as the device takes them at once. What
    // is left stays queued for the thread; a drain is reported by the thread.
    void WriteOnCaller();
    // Reports the drain of a write made on a caller's thread.
    void ReportTxEmpty();
    // After a lost device: sleeps until the stop request.
    void WaitForClose();

    std::unique_ptr<TSkCommBuffer> FBuffer;
    TSkWaitEvent FWriteEvent;
    TSkWaitEvent FCloseEvent;
    TSkWaitEvent FFlushEvent;
    TSkWaitEvent FFlushDoneEvent;
    TSkWaitEvent FOverlappedEvent;
    skos::OVERLAPPED FOverlapped{};
    // Set while a drain made by a caller's write waits for this thread to report it.
    TSkWaitEvent FTxEmptyEvent;
    // Under the write lock: the thread waits with nothing to do (no pass, no hand-off), so a
    // writer may hand the bytes to the device itself.
    bool FIdle = false;
    // Under the write lock: FTxEmptyEvent is set and not yet taken by the thread.
    bool FTxEmptyDue = false;
    // Under the write lock: a device write of the buffer's bytes runs on this thread (from
    // taking the bytes until it has completed or been cancelled); the buffer may then be
    // appended to but not emptied by anyone else.
    bool FWriteInFlight = false;
    // Under the write lock: a purge asked the thread to end its write and empty the buffer
    // (FFlushEvent wakes it for that, FFlushDoneEvent is the answer).
    bool FPurgeWanted = false;
    // A caller's device write, under the write lock.
    TSkWaitEvent FCallerEvent;
    skos::OVERLAPPED FCallerOverlapped{};
    // Writers that find no room take turns: the one holding FRoomTurn (an auto-reset event, set
    // while nobody holds it) waits on FRoomEvent, which it clears under the write lock when it
    // finds no room, and which this thread sets once bytes have left the buffer
    // (FRoomWanted, under the write lock, says that someone waits).
    TSkEvent FRoomTurn{nullptr, false, true, ""};
    TSkWaitEvent FRoomEvent;
    // A look at FRoomEvent without a lock, for the writer's short spin before it sleeps.
    const skos::EventProbe FRoomProbe{FRoomEvent.Handle()};
    bool FRoomWanted = false;
    // The thread whose writer holds the turn, so that a write made by a handler it runs while it
    // waits (on the main thread) does not wait for its own turn.
    std::atomic<std::thread::id> FTurnHolder{};
};

// Serves one WaitChar: polls the input count until a byte is queued or Done is set. Starts at
// once and releases itself when it ends.
class TWaitThread final : public skfw::TThread {
  public:
    // What the waiting side keeps: the stop request and the signal that polling has ended
    // (the thread object itself may be gone by then).
    struct TWaitState {
        std::atomic<bool> Done{false};
        // Set when the input count could not be queried (the device failed): no byte is known
        // to be waiting.
        std::atomic<bool> Failed{false};
        TSkWaitEvent Ended;
    };

    // Starts at once; `state` is created by the waiting side before the thread can end.
    TWaitThread(TSkCustomComm* comm, std::shared_ptr<TWaitState> state);

    TSkCustomComm* Comm() const { return FComm; }
    bool Done() const { return FState->Done.load(); }
    void SetDone(bool value) { FState->Done.store(value); }

  protected:
    void Execute() override;

  private:
    TSkCustomComm* FComm;
    std::shared_ptr<TWaitState> FState;
};

}  // namespace skcomm
