// File transfer: the base component of every transfer protocol with its worker thread (input
// queue, waits, error counting, the end of a transfer, the events on the main thread), and the
// XMODEM and YMODEM components with their workers.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/SkComm.h"
#include "core/SkObjects.h"
#include "framework/Streams.h"
#include "framework/Strings.h"
#include "framework/Thread.h"
#include "transfer/SkFileNames.h"
#include "transfer/SkFileStamp.h"

namespace skcomm {

enum TSkTransferMode : std::uint8_t { tmUpload = 0, tmDownload = 1 };

using TSkTransferEndEvent = std::function<void(skfw::TObject* sender, std::int32_t exitCode)>;
using TSkTransferErrorEvent =
    std::function<void(skfw::TObject* sender, std::int32_t errorCode, std::int32_t errorCount)>;

// The XMODEM/YMODEM block buffer.
inline constexpr std::int32_t SkPacketSize = 1024;
using TSkPacket = std::uint8_t[SkPacketSize];

// Exit codes (OnTransferEnd: the transfer has ended) and error codes (OnError, ErrorCode: counted,
// the transfer goes on) share one numbering.
enum TSkTransferCode : std::int32_t {
    tcSuccess = 0,             // exit: the transfer completed
    tcTimeout = -1,            // error: no byte within the wait time
    tcCancelled = -3,          // exit: cancelled on this side
    tcRemoteCancelled = -4,    // exit: cancelled by the remote side
    tcProtocolError = -5,      // exit (an error in the ZMODEM receiver): protocol violation
    tcFileReadError = -7,      // exit: reading the file failed
    tcFileWriteError = -8,     // exit: writing the file failed
    tcTooManyErrors = -9,      // exit: the error count reached MaxErrors
    tcNoStartup = -10,         // exit: the remote side did not answer the start-up
    tcFileCreateError = -11,   // exit: the file could not be created
    tcFileOpenError = -12,     // exit: the file could not be opened
    tcOverrun = -14,           // exit: the input queue overflowed
    tcBadBlock = -15,          // error: a block failed its check or was rejected
    tcHandshakeError = -16,    // error: unexpected byte during a strict handshake
    tcSeekError = -17,         // exit in the ZMODEM sender, error in its receiver
    tcBadHeader = -19,         // error: a ZMODEM header garbled or not expected
    tcRemoteNak = -20,         // error: the remote side sent ZNAK
    tcRemoteFileError = -21,   // exit: the ZMODEM receiver reported a file error
    tcSubpacketTooLong = -23,  // exit: a ZMODEM data subpacket was longer than the buffer
    tcCommandRefused = -25,    // error: a ZMODEM remote command was refused
};

class TSkProtocolThread;

// A file that a transfer could not open, create, read or write, or that a sender passed over:
// its path, the transfer code of the failure (-12, -11, -7 or -8) and the system's reason
// ("No such file or directory"; empty when the system gave none).
using TSkFileErrorEvent = std::function<void(skfw::TObject* sender, const std::string& name,
                                             std::int32_t code, const std::string& reason)>;

// A file size or position as the transfer events report it (32-bit, clamped).
inline std::int32_t SizeField(std::int64_t value) {
    return value > INT32_MAX   ? INT32_MAX
           : value < INT32_MIN ? INT32_MIN
                               : static_cast<std::int32_t>(value);
}

// The base of the transfer components. Execute starts one transfer on a worker thread (created
// by the concrete protocol's CreateThread); the bytes the comm component receives go into the
// worker's input queue; the worker's events and the end of the transfer are raised on the main
// thread.
class TSkProtocol : public TSkCommComponent {
  public:
    explicit TSkProtocol(skfw::TComponent* owner);
    // Stops a running worker and waits until it can no longer reach the component.
    ~TSkProtocol() override;

    // Starts a transfer in the direction of Mode; raises "Transfer already in progress..." while
    // one runs.
    virtual void Execute();
    // Asks a running transfer to stop (it ends with -3); does nothing when none runs.
    virtual void Cancel();

    TSkTransferMode Mode() const { return FMode.load(); }
    void SetMode(TSkTransferMode value) { FMode.store(value); }
    // Longest wait for one incoming byte, in ms; read at every wait.
    std::int32_t Timeout() const { return FTimeout.load(); }
    void SetTimeout(std::int32_t value) { FTimeout.store(value); }
    // The error count that ends a transfer (an equality test: 0 or less never ends one).
    std::int32_t MaxErrors() const { return FMaxErrors.load(); }
    void SetMaxErrors(std::int32_t value) { FMaxErrors.store(value); }
    // Capacity of the worker's input queue, in bytes; read when the worker is created.
    std::int32_t BufferSize() const { return FBufferSize.load(); }
    void SetBufferSize(std::int32_t value) { FBufferSize.store(value); }
    bool Strict() const { return FStrict.load(); }
    void SetStrict(bool value) { FStrict.store(value); }

    const TNotifyEvent& OnTransferStart() const { return FOnTransferStart; }
    void SetOnTransferStart(TNotifyEvent handler) { FOnTransferStart = std::move(handler); }
    const TSkTransferEndEvent& OnTransferEnd() const { return FOnTransferEnd; }
    void SetOnTransferEnd(TSkTransferEndEvent handler) { FOnTransferEnd = std::move(handler); }
    const TSkTransferErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TSkTransferErrorEvent handler) { FOnError = std::move(handler); }
    // Raised on the main thread for a file the transfer could not use, before the transfer ends
    // for it (or goes on without it, when a sender passes over a file it cannot find).
    const TSkFileErrorEvent& OnFileError() const { return FOnFileError; }
    void SetOnFileError(TSkFileErrorEvent handler) { FOnFileError = std::move(handler); }

    std::int32_t ErrorCode() const { return GetErrorCode(); }
    std::int32_t ErrorCount() const { return GetErrorCount(); }
    bool IsActive() const { return GetIsActive(); }

    // Hands a received block to the running worker's input queue, waiting for room while the
    // worker reads (see SkProtocol.cpp); ignored when the count is 0 or less or no transfer
    // runs.
    void DataChanged(PSkData data, std::int32_t count) override;
    // A port whose device has gone (EV_ERR with the comm component's LostDeviceError set) can
    // carry no transfer: a running one is cancelled at once, and ends with -3 as its writes to
    // the port fail. Other line events change nothing.
    void LineChanged(std::uint32_t evtMask) override;

  protected:
    // The concrete protocol's worker, created suspended.
    virtual TSkProtocolThread* CreateThread() = 0;
    virtual void TransferStart();
    virtual void TransferEnd();
    // Exit code 0, the port's buffers purged, the data relay active. An upload keeps what has
    // been received (a start character waiting for the sender) for its worker's queue.
    virtual void Initialize();

    void CheckActive() const;
    // Raises OnError with ErrorCode and ErrorCount (main thread).
    void ErrorEvent();
    // Raises OnFileError with the worker's stored failure (main thread).
    void FileErrorEvent(const TSkProtocolThread& worker);
    void SetExitCode(std::int32_t code) { FExitCode.store(code); }
    std::int32_t ExitCode() const { return FExitCode.load(); }
    // The worker's end-of-thread handler, run on the main thread.
    void Terminate(skfw::TObject* sender);
    std::int32_t GetErrorCode() const;
    std::int32_t GetErrorCount() const;
    bool GetIsActive() const { return FThread != nullptr; }
    TSkProtocolThread* Thread() const { return FThread; }

    // Calls a handler inside the guard every transfer event has: an exception that escapes it
    // goes to the application's exception handler.
    void CallHandler(const std::function<void()>& call);

    // Stops a running worker and waits until it no longer reaches the component, serving the
    // hand-offs to the main thread meanwhile. A descendant whose worker uses the descendant's own
    // members calls it first in its destructor; calling it again does nothing.
    void StopTransfer();

  private:
    friend class TSkProtocolThread;

    // Waits, serving hand-offs on the main thread, until the worker in FThread has ended.
    void WaitForWorkerEnd();

    std::atomic<bool> FStrict{true};
    TSkProtocolThread* FThread = nullptr;
    std::atomic<std::int32_t> FTimeout{60000};
    std::atomic<TSkTransferMode> FMode{tmUpload};
    std::atomic<std::int32_t> FExitCode{0};
    std::atomic<std::int32_t> FMaxErrors{10};
    std::atomic<std::int32_t> FBufferSize{4096};
    TNotifyEvent FOnTransferStart;
    TSkTransferEndEvent FOnTransferEnd;
    TSkTransferErrorEvent FOnError;
    TSkFileErrorEvent FOnFileError;
    // What an upload found received at its start, and what is delivered from the moment the
    // relay is active until the worker exists (FStarting), handed to the worker before it
    // starts. Under FThreadLock.
    std::string FWaitingInput;
    bool FStarting = false;

    // Guards FThread against a delivery on the comm component's event thread while the worker
    // ends on the main thread.
    std::mutex FThreadLock;
    // Notified when the end-of-thread handler has cleared FThread.
    std::condition_variable FThreadEnded;
};

// The worker of one transfer: it runs the protocol body, reads the bytes the component queues,
// writes through the component's relay and reports errors and the end of the transfer. It frees
// itself when it has ended.
class TSkProtocolThread : public skfw::TThread {
  public:
    // Created suspended, released when it ends, one priority step above normal, with an input
    // queue of the owner's BufferSize.
    explicit TSkProtocolThread(TSkProtocol* AOwner);
    ~TSkProtocolThread() override;

    // Sets the abort flag and wakes a waiting read.
    void Cancel();
    // The termination request, then the abort flag, and a waiting read woken.
    void Terminate();

    // The last file failure, read by the component on the main thread.
    const std::string& FailedFile() const { return FFailedFile; }
    std::int32_t FailedCode() const { return FFailedCode; }
    const std::string& FailedReason() const { return FFailedReason; }

    // Appends as much of the block as the queue has room for and returns how many bytes it took
    // (any thread). A block that finds the overrun flag set, or a worker that has stopped
    // reading, is taken whole and dropped.
    std::int32_t PutBuf(const void* buf, std::int32_t count);

  protected:
    void Execute() override;

    // Takes the oldest queued byte (0 to 255), waiting for one; 0 once the transfer is aborted.
    virtual std::int32_t ReadChar();
    virtual void Upload() = 0;
    virtual void Download() = 0;
    // Empties the queue (except before the first run of the body), clears the error count and
    // code.
    virtual void Initialize();
    // Tells the remote side that the transfer is cancelled; nothing here.
    virtual void RemoteCan();

    // Takes up to `max` queued bytes, oldest first, waiting up to Timeout ms for the first one.
    // Returns how many were taken; 0 when the wait ran out (nothing is counted), -1 when the
    // transfer is aborted. An overrun sends RemoteCan and ends with -14, as ReadChar does.
    std::int32_t TakeBuf(std::uint8_t* buf, std::int32_t max);
    // Waits up to `ms` until a byte is queued or the transfer is aborted or overrun, taking
    // nothing; false when the time ran out first (nothing is counted).
    bool AwaitInput(skos::DWORD ms);

    void Lock();
    void Unlock();
    // The oldest queued byte without taking it, or -1; does not wait.
    std::int32_t PeekChar();
    bool CharReceived();
    // Writes through the owner's relay unless the worker is terminated.
    void WriteBuf(const void* buf, std::int32_t count);
    void WriteChar(std::uint8_t ch);

    // Opens an existing file (read-write or read only); on failure RemoteCan, OnFileError and
    // exit -12.
    void OpenStream(const std::string& fileName, bool writeAccess);
    // Creates or truncates a file for writing; on failure RemoteCan, OnFileError and exit -11.
    void CreateStream(const std::string& fileName);
    void CloseStream();
    bool EndOfStream();
    // Reads from the file stream into `buf` until `size` bytes came or the file ended; `got` is
    // how many came. False when the read failed.
    bool ReadStream(std::uint8_t* buf, std::int32_t size, std::int32_t& got);
    // Raises OnFileError on the main thread for `name` and waits until it has run; the reason
    // is the text of the system's error number `systemError` (none for 0).
    void FileError(const std::string& name, std::int32_t code, int systemError);
    // A read or write of the open file failed: RemoteCan, OnFileError with the stream's own
    // reason, and exit `code`.
    [[noreturn]] void StreamFailed(std::int32_t code);

    // Closes the file stream however the sending or receiving of a file ends.
    struct StreamCloser {
        TSkProtocolThread& worker;
        ~StreamCloser() { worker.CloseStream(); }
    };
    skfw::TFileStream* Stream() const { return FStream.get(); }

    // Stores the exit code in the owner and unwinds the body with the silent abort exception.
    [[noreturn]] void SetExitCode(std::int32_t code);
    // Counts an error; at MaxErrors (cancelling the remote side when asked) ends with -9,
    // otherwise raises OnError on the main thread and waits until it has run.
    void ErrorEvent(std::int32_t code, bool cancelRemote);
    // Main thread: the owner's ErrorEvent, unless the worker is terminated.
    void DoError();

    TSkProtocol* Owner() const { return FOwner; }
    bool AbortTransfer() const { return FAbortTransfer.load(); }
    bool BufferOverrun() const { return FBufferOverrun.load(); }

  private:
    friend class TSkProtocol;

    // Queued bytes; under the lock.
    std::int32_t QueuedLocked() const { return FBuffer->Size() - FHead; }
    // A byte is queued, or the transfer is aborted or overrun.
    bool InputReady();
    // Waits up to Timeout ms for InputReady; false when the time ran out first.
    bool WaitForInput();
    // After an overrun: RemoteCan and exit -14.
    void CheckOverrun();
    // Takes up to `max` queued bytes; under the lock.
    std::int32_t TakeLocked(std::uint8_t* buf, std::int32_t max);
    // Wakes a producer waiting for room (the owner's DataChanged).
    void ReleaseProducerLocked();
    // Sets the overrun flag and wakes the worker.
    void SetOverrun();

    std::unique_ptr<TSkCommBuffer> FBuffer;
    std::unique_ptr<skfw::TFileStream> FStream;
    // The file of FStream, for the reports of its failures.
    std::string FStreamName;
    std::string FFailedFile;
    std::int32_t FFailedCode = 0;
    std::string FFailedReason;
    std::atomic<std::int32_t> FErrorCode{0};
    std::atomic<std::int32_t> FErrorCount{0};
    std::atomic<bool> FAbortTransfer{false};
    std::atomic<bool> FBufferOverrun{false};
    TSkCriticalSection FCriticalSection;
    TSkWaitEvent FTimeEvent;
    TSkProtocol* FOwner;

    // The queue is a linear buffer read from FHead on; the bytes before FHead are dropped when
    // room is needed at the end.
    std::int32_t FHead = 0;
    std::int32_t FCapacity;
    // QueuedLocked() as of the last change, for the looks without the lock (CharReceived).
    std::atomic<std::int32_t> FQueued{0};
    // A producer waits for room: woken through FRoomEvent (and the main thread's wake event)
    // once the queue has drained to half its capacity.
    bool FRoomWanted = false;
    TSkWaitEvent FRoomEvent;
    // Bytes taken so far: a producer that sees it move knows the worker is still reading.
    std::atomic<std::uint64_t> FTaken{0};
    // Set when the body loop has ended: no byte is read any more.
    std::atomic<bool> FBodyEnded{false};
    // Set by the first run of the body (worker thread only).
    bool FBodyRan = false;
};

// --- XMODEM and YMODEM ------------------------------------------------------------------------

enum TSkXProtocol : std::uint8_t { XModem = 0, XModem1K = 1, XModemG = 2 };
enum TSkYProtocol : std::uint8_t { YModem = 0, YModemG = 1 };

using TSkFileInfoEvent =
    std::function<void(skfw::TObject* sender, const std::string& name, std::int32_t size)>;
using TSkPacketEvent =
    std::function<void(skfw::TObject* sender, std::int32_t packet, std::int32_t byteCount)>;

class TSkXYModem;
class TSkXModem;
class TSkYModem;

// What a YMODEM header block announces: the confined file name, the size (-1 when the block
// carries no valid size: a missing field, no digits, or more than 2147483647), and the file's
// modification time and mode when the block gives them.
struct TSkYModemHeader {
    std::string Name;
    std::int64_t Size = -1;
    TSkFileStamp Stamp;
};

// Reads the header block's first `size` bytes: the name up to the first 0x00 (made safe by
// SafeReceivedName), then the decimal size after it, then, after a space, the octal time and
// mode (ParseFileStamp).
TSkYModemHeader ParseYModemHeader(const std::uint8_t* block, std::int32_t size);

// The common worker of XMODEM and YMODEM: blocks, handshakes, the end-of-file exchange and
// whole-file sending and receiving.
class TSkXYModemThread : public TSkProtocolThread {
  public:
    using TSkProtocolThread::TSkProtocolThread;

    // The values of the last file and block events, read by the component on the main thread.
    std::int32_t PacketNum() const { return FPacketNum; }
    std::int32_t ByteCount() const { return FByteCount; }
    const std::string& FileName() const { return FFileName; }
    std::int32_t FileSize() const { return FFileSize; }

  protected:
    // Sends CAN CAN.
    void RemoteCan() override;

    void ResetPacket();
    // Receives one block of number `expected` into the block buffer, answering a bad one with
    // NAK until it comes whole; checks by 8-bit sum when `mode` is NAK, else by CRC-16. Returns
    // false when an EOT came instead, which it has answered (the file is complete).
    bool ReadPacket(std::int32_t expected, std::int32_t& size, std::uint8_t mode);
    // Sends `size` bytes of the block buffer as block `number` until it is acknowledged (with
    // "G" it goes unacknowledged). The block that ends a batch is also done when the receiver
    // stays silent for ShortWait.
    void WritePacket(std::int32_t number, std::int32_t size, std::uint8_t mode,
                     bool endOfBatch = false);
    // Sender: waits for the receiver's start character.
    void RemoteTxStartup(std::uint8_t& start);
    // YMODEM receiver: calls the sender with the start character until input arrives, at most
    // ten times 10 s; then exit -10.
    void RemoteRxStartup(std::uint8_t start);
    // Receiver, before a file's first block: sends the start character, and again at every wait
    // for the sender's first byte that runs out (10 s, or Timeout when that is shorter), each
    // counted as a timeout.
    void CallSender(std::uint8_t start);
    // 10 s, or Timeout when that is shorter: how long a receiver is given to answer before it
    // is called again (or, after the end of a batch, taken to have gone).
    skos::DWORD ShortWait() const;
    // Sender: EOT until it is acknowledged.
    void WriteEOT();
    // Sends one file; returns when its EOT has been acknowledged.
    void WriteFile(const std::string& fileName);
    // Receives one file into `fileName`, or into a new unique name when that file exists;
    // `expectedSize` is the size the sender announced, or -1 when it is unknown (every block is
    // then stored whole). Returns when the file is complete.
    void ReadFile(const std::string& fileName, std::int64_t expectedSize, std::uint8_t start);
    void FileInfo(const std::string& name, std::int32_t size);
    void PacketEvent(std::int32_t packetNum, std::int32_t byteCount);

    TSkPacket FPacket{};
    std::int32_t FPacketNum = 0;
    std::int32_t FByteCount = 0;
    std::string FFileName;
    std::int32_t FFileSize = 0;
    // The protocol is a streaming one (XMODEM-G, YMODEM-G): a sender then accepts "G" also when
    // not Strict.
    bool FStreaming = false;
    // The name the last received file was stored under.
    std::string FStoredName;
    // The announced size of the file being received, -1 when unknown.
    std::int64_t FExpectedSize = -1;
    // Each file's size is announced in a header block (YMODEM).
    bool FHeaderAnnouncesSize = false;
    // The modification time and mode the header gave for the file being received; applied to
    // it once it is complete.
    TSkFileStamp FStamp;

  private:
    // Answers the EOT that ends a received file: ACK when the file is whole; when the sender
    // announced a size that has not arrived, CAN CAN and exit -5.
    void AcceptEndOfFile();
};

class TSkXModemThread final : public TSkXYModemThread {
  public:
    using TSkXYModemThread::TSkXYModemThread;

  protected:
    void Upload() override;
    void Download() override;

  private:
    // Takes the owner's file name and protocol, on the main thread.
    void TakeSettings();

    std::string FTarget;
    TSkXProtocol FProtocol = XModem;
};

class TSkYModemThread final : public TSkXYModemThread {
  public:
    using TSkXYModemThread::TSkXYModemThread;

  protected:
    void Upload() override;
    void Download() override;

  private:
    // Takes the owner's files, target folder and protocol, on the main thread.
    void TakeSettings();

    std::vector<std::string> FNames;
    std::string FFolder;
    TSkYProtocol FProtocol = YModem;
};

// The common base of the XMODEM and YMODEM components: the file events.
class TSkXYModem : public TSkProtocol {
  public:
    explicit TSkXYModem(skfw::TComponent* owner);

    const TSkFileInfoEvent& OnFileInfo() const { return FOnFileInfo; }
    void SetOnFileInfo(TSkFileInfoEvent handler) { FOnFileInfo = std::move(handler); }
    const TSkPacketEvent& OnPacketEvent() const { return FOnPacketEvent; }
    void SetOnPacketEvent(TSkPacketEvent handler) {
        FHasPacketHandler.store(static_cast<bool>(handler));
        FOnPacketEvent = std::move(handler);
    }
    // Whether OnPacketEvent is set; the worker may ask from its thread.
    bool HasPacketHandler() const { return FHasPacketHandler.load(); }

  protected:
    friend class TSkXYModemThread;

    // Main thread: raise the events with the worker's stored values.
    void FileInfo(const TSkXYModemThread& worker);
    void PacketEvent(const TSkXYModemThread& worker);

  private:
    TSkFileInfoEvent FOnFileInfo;
    TSkPacketEvent FOnPacketEvent;
    std::atomic<bool> FHasPacketHandler{false};
};

// One file by XMODEM (checksum, 1K with CRC-16, or streaming G).
class TSkXModem : public TSkXYModem {
  public:
    explicit TSkXModem(skfw::TComponent* owner);
    ~TSkXModem() override;

    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    TSkXProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TSkXProtocol value) { FProtocol = value; }

  protected:
    TSkProtocolThread* CreateThread() override;

  private:
    std::string FFileName;
    TSkXProtocol FProtocol = XModem;
};

// A batch of files by YMODEM (or streaming YMODEM-G).
class TSkYModem : public TSkXYModem {
  public:
    explicit TSkYModem(skfw::TComponent* owner);
    ~TSkYModem() override;

    // The files to send, or, after a download, the files received.
    skfw::TStrings* Files() const { return FFiles.get(); }
    // Copies the list's contents.
    void SetFiles(const skfw::TStrings* value);
    TSkYProtocol Protocol() const { return FProtocol; }
    void SetProtocol(TSkYProtocol value) { FProtocol = value; }
    const std::string& TargetFolder() const { return FTargetFolder; }
    void SetTargetFolder(const std::string& value) { FTargetFolder = value; }

  protected:
    TSkProtocolThread* CreateThread() override;

  private:
    std::unique_ptr<skfw::TStrings> FFiles;
    std::string FTargetFolder;
    TSkYProtocol FProtocol = YModem;
};

}  // namespace skcomm
