// The serial driver core: the part of a serial device that behaves like a Windows serial driver,
// shared by every kind of device. Internal to the platform layer.
//
// The core keeps an input queue of the size given to SetupComm, an output queue, the event mask
// and its history, the line-error flags, the timeouts, the device control block and the state of
// the modem lines, and runs the overlapped operations (ReadFile, WriteFile, WaitCommEvent,
// GetOverlappedResult, CancelIoEx) and the status and line-control calls (ClearCommError,
// GetCommModemStatus, EscapeCommFunction, PurgeComm) on them. It applies the device control block
// to the data: software flow control (received XON/XOFF hold and release output and are not
// queued; XOFF/XON are sent at the XoffLim/XonLim marks), hardware input flow (RTS or DTR
// handshake lowered and raised at the same marks), output holds by CTS and DSR, the error
// character, null stripping and the event character.
//
// How a device kind plugs in
// --------------------------
// Every CommDevice owns one core (CommDevice::Driver()); the configuration calls of the serial API
// (timeouts, mask, queue sizes) already go to it. A device kind (the in-process virtual device,
// the POSIX tty device, ...) implements CommBackend and attaches it to its core with
// CommDriver::Attach, typically when the device is opened. From then on:
//
// - Received data: the backend calls Receive with the bytes and, optionally, one mark per byte
//   (the CE_RXPARITY, CE_FRAME and CE_OVERRUN bits that apply to that byte). Receive returns how
//   many bytes it took. When the input queue is full it takes fewer (possibly none): the backend
//   keeps the rest and offers it again after InputSpaceAvailable, which also comes whenever room
//   appears after InputRoom() answered 0. Nothing is dropped by the core, except that bytes
//   received while DSR is low are ignored when the block has fDsrSensitivity. Errors without a byte
//   (an overrun that lost bytes in the hardware) go to ReceiveError, a received break to
//   ReceiveBreak, and bytes the backend itself had to drop to ReportInputOverflow (CE_RXOVER).
// - Modem lines: the backend calls SetModemInputs with the current CTS, DSR, RLSD and ring
//   levels whenever it learns them; the core raises EV_CTS, EV_DSR, EV_RLSD and EV_RING for the
//   changes (EV_RING on the rising edge of the ring indicator). Before it answers
//   GetCommModemStatus, and ClearCommError with a COMSTAT (whose hold flags depend on the lines),
//   the core calls RefreshModemInputs, so that a backend that can read the lines at once feeds
//   the levels of that moment. Likewise it calls RefreshInput before ClearCommError reports the
//   input queue, so that a backend that can read its device at once moves what has arrived
//   (a reader that looks at the queue then takes all of it in one go). SignalEvents raises
//   device-specific events (EV_PERR, EV_EVENT1, EV_EVENT2).
// - Output: when the core has something to send it calls OutputAvailable. The backend then takes
//   bytes with TakeOutput (or PeekOutput followed by ConsumeOutput, when it learns only after
//   handing the bytes on how many were accepted) as far as the device can take them, and again
//   after the next OutputAvailable. The core gives out nothing while output is held (CTS, DSR,
//   received XOFF, break); a flow-control character it has to send comes first. EV_TXEMPTY is
//   raised when the core's queue has been handed over, unless the backend was attached with
//   `reportsTxEmpty`: the core then waits for OutputDrained (the device's own queue is empty)
//   with its queue still empty, and raises it once.
// - Control lines: the core calls ControlLinesChanged when the DTR, RTS or break level it wants
//   changed; the backend reads ControlOutputs() and drives the lines (reading the current value
//   makes repeated or crossing notifications harmless).
// - Device control block: the device's SetState calls CommDriver::SetState, which reaches
//   ApplyState; the backend applies the whole block or nothing, and after success the core adopts
//   the block. A device whose SetState applies the block itself calls AdoptState after success
//   instead: the core needs the flow-control switches, limits and special characters.
// - A device that disappears: the backend calls DeviceLost with an error code. Pending
//   operations complete with it, later calls fail with it, CloseHandle still works.
//
// Threading: the core never holds its own lock while it calls the backend, so a backend may call
// back into the core (also into the same core) from inside a notification. Notifications can come
// from any thread, also from several at once; ApplyState calls are serialised. The backend's feed
// calls may come from any thread. After Close the core makes no more calls into the backend and
// ignores the feed calls. Waiting for timeouts uses one timer thread per core, started with the
// first operation that has a time limit; an idle core runs no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Comm.h"

namespace skos::detail {

// Input levels of the modem lines as the device sees them.
struct ModemInputs {
    bool cts = false;
    bool dsr = false;
    bool rlsd = false;
    bool ring = false;
};

// Output levels the core wants on the device's control lines.
struct ControlOutputs {
    bool dtr = false;
    bool rts = false;
    bool breakOn = false;
};

// What the core asks of a device kind. See "How a device kind plugs in" above.
class CommBackend {
  public:
    virtual ~CommBackend() = default;

    // Applies a validated block to the device as a whole, or nothing (false, last error set).
    virtual bool ApplyState(const DCB& dcb) = 0;
    // The core has bytes (or a flow-control character) to send.
    virtual void OutputAvailable() = 0;
    // The input queue has room again after Receive took fewer bytes than offered.
    virtual void InputSpaceAvailable() = 0;
    // The wanted DTR, RTS or break level changed; read ControlOutputs().
    virtual void ControlLinesChanged() = 0;
    // PurgeComm dropped the output queue: the device may drop what it still holds unsent.
    virtual void OutputPurged() {}
    // PurgeComm dropped the input queue: the device may drop what it holds received and not yet
    // passed on.
    virtual void InputPurged() {}
    // EscapeCommFunction(RESETDEV).
    virtual void ResetDevice() {}
    // The core is about to report the modem lines: feed their present levels (SetModemInputs)
    // if the device can read them now. Not called with the core's lock held.
    virtual void RefreshModemInputs() {}
    // The core is about to report its input queue (ClearCommError with a COMSTAT): move what the
    // device has received into it now (Receive), if the device can. Not called with the core's
    // lock held.
    virtual void RefreshInput() {}
};

// How a backend works with the core, given to Attach.
struct BackendTraits {
    // The device tells when its own output queue has drained (CommDriver::OutputDrained), and
    // EV_TXEMPTY waits for that.
    bool reportsTxEmpty = false;
};

class CommDriver {
  public:
    CommDriver();
    ~CommDriver();
    CommDriver(const CommDriver&) = delete;
    CommDriver& operator=(const CommDriver&) = delete;

    // Connects the device kind. Before a backend is attached the data-path calls fail with
    // ERROR_INVALID_FUNCTION (the configuration calls work).
    void Attach(std::shared_ptr<CommBackend> backend, const BackendTraits& traits = {});
    // Ends the device's use (its handle was closed): pending operations complete with
    // ERROR_OPERATION_ABORTED, the timer thread ends and the backend is released.
    void Close();

    // ---- Configuration (each false with the last error set on failure) ----

    // Passes the block to the backend, then adopts it. Validation is the caller's.
    bool SetState(const DCB& dcb);
    // Adopts a block without passing it to the backend (for a backend that applied it itself).
    void AdoptState(const DCB& dcb);
    DCB State() const;
    COMMTIMEOUTS Timeouts() const;
    bool SetTimeouts(const COMMTIMEOUTS& timeouts);
    // Queue sizes; 0 leaves that size as it is.
    bool Setup(DWORD inQueue, DWORD outQueue);
    DWORD InQueueSize() const;
    DWORD OutQueueSize() const;
    DWORD Mask() const;
    // Also completes a pending WaitCommEvent with a mask of 0 and clears the event history.
    bool SetMask(DWORD mask);
    // ERROR_SUCCESS, or the error of a lost device.
    DWORD LostError() const;

    // ---- The calls of the serial API (Comm.h describes them) ----

    BOOL Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped);
    BOOL Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped);
    BOOL WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped);
    BOOL GetResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
    BOOL Cancel(OVERLAPPED* overlapped);
    BOOL ClearError(DWORD* errors, COMSTAT* stat);
    BOOL ModemStatus(DWORD* modemStat);
    BOOL Escape(DWORD function);
    BOOL Purge(DWORD flags);

    // ---- Feed from the backend ----

    // Takes received bytes in order (marks may be null) and returns how many it took.
    std::size_t Receive(const BYTE* data, const BYTE* marks, std::size_t count);
    // Line errors without a byte (CE_OVERRUN, CE_FRAME, CE_RXPARITY).
    void ReceiveError(DWORD errors);
    void ReceiveBreak();
    // The backend had to drop received bytes: CE_RXOVER.
    void ReportInputOverflow();
    void SetModemInputs(const ModemInputs& inputs);
    void SignalEvents(DWORD events);
    // Copies up to `max` bytes that are ready to send without removing them; `ticket` is
    // handed back to ConsumeOutput, which then removes `count` of them. A purge in between
    // voids the ticket (ConsumeOutput then removes nothing).
    std::size_t PeekOutput(BYTE* buffer, std::size_t max, std::uint64_t* ticket);
    void ConsumeOutput(std::size_t count, std::uint64_t ticket);
    // PeekOutput and ConsumeOutput of everything copied, in one step.
    std::size_t TakeOutput(BYTE* buffer, std::size_t max);
    // The device's own output queue is empty (for a backend that reports transmit-empty): raises
    // EV_TXEMPTY if the core's queue has been handed over since the last one and is still empty.
    void OutputDrained();
    // Bytes waiting to be sent (queued and not yet taken from pending writes).
    std::size_t OutputPending() const;
    // Free room in the input queue. After an answer of 0 the backend hears InputSpaceAvailable
    // once there is room.
    std::size_t InputRoom();
    // Bytes the input queue takes before its input flow control (XOFF, or the RTS or DTR
    // handshake) stops the sender; InputRoom() when no input flow control is on or it has
    // stopped already. A wire that moves bytes in bulk offers no more than this at a time, so
    // that the sender sees the stop where a real line would.
    std::size_t InputRoomBeforeFlowStop() const;
    ControlOutputs Outputs() const;
    void DeviceLost(DWORD error);

  private:
    // Asks the backend for the present modem levels before they are reported.
    void RefreshModemInputs();
    // Asks the backend for the input it holds before the queue is reported.
    void RefreshInput();

    struct Impl;
    // Shared with the core's timer thread, which may outlive a core closed from that thread.
    std::shared_ptr<Impl> impl_;
};

}  // namespace skos::detail
