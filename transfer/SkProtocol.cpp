// The transfer framework: the base component and its worker thread.
//
// Received bytes reach the worker through its input queue. When the queue is full, the delivery
// waits for room instead of dropping the block: on the main thread it serves the hand-offs of
// other threads meanwhile (the worker's events among them), elsewhere it sleeps until the worker
// has drained half of the queue. Only a worker that has taken no byte for Timeout ms is taken to
// have stopped reading; the block is dropped then and the next read ends the transfer with -14.
#include "transfer/SkProtocol.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "platform/Errors.h"
#include "platform/Sync.h"

namespace skcomm {

namespace {

const char* const sTransferActive = "Transfer already in progress...";

// The ticks since `start`, across the counter's wrap.
skos::DWORD Elapsed(skos::DWORD start) {
    return skos::GetTickCount() - start;
}

}  // namespace

// --- TSkProtocol ------------------------------------------------------------------------------

TSkProtocol::TSkProtocol(skfw::TComponent* owner) : TSkCommComponent(owner) {
    SetActive(false);
}

TSkProtocol::~TSkProtocol() {
    StopTransfer();
}

void TSkProtocol::StopTransfer() {
    if (FThread == nullptr)
        return;
    // The end-of-thread handler then only lets the worker go.
    Destroying();
    SetActive(false);
    FThread->Terminate();
    WaitForWorkerEnd();
}

void TSkProtocol::WaitForWorkerEnd() {
    skfw::TApplication& app = skfw::Application();
    if (app.IsMainThread()) {
        // The worker may be blocked in a hand-off right now; it ends once its end-of-thread
        // handler has run here.
        while (FThread != nullptr) {
            skfw::CheckSynchronize();
            app.RunPosted();
            if (FThread == nullptr)
                break;
            skos::WaitForSingleObject(app.WakeEvent(), skos::INFINITE);
        }
    } else {
        std::unique_lock<std::mutex> lock(FThreadLock);
        FThreadEnded.wait(lock, [this] { return FThread == nullptr; });
    }
}

void TSkProtocol::Execute() {
    CheckActive();
    // From the moment Initialize activates the relay until the worker exists, what a port that
    // delivers on its own threads hands over is kept for the worker (DataChanged).
    {
        std::lock_guard<std::mutex> lock(FThreadLock);
        FStarting = true;
        FWaitingInput.clear();
    }
    TSkProtocolThread* worker = nullptr;
    try {
        Initialize();
        worker = CreateThread();
    } catch (...) {
        SetActive(false);
        std::lock_guard<std::mutex> lock(FThreadLock);
        FStarting = false;
        FWaitingInput.clear();
        throw;
    }
    worker->SetOnTerminate([this](skfw::TObject* sender) { Terminate(sender); });
    {
        std::lock_guard<std::mutex> lock(FThreadLock);
        FThread = worker;
        FStarting = false;
        if (!FWaitingInput.empty())
            worker->PutBuf(FWaitingInput.data(), static_cast<std::int32_t>(FWaitingInput.size()));
        FWaitingInput.clear();
    }
    TransferStart();
    worker->Start();
}

void TSkProtocol::Cancel() {
    if (FThread != nullptr)
        FThread->Cancel();
}

void TSkProtocol::CheckActive() const {
    if (FThread != nullptr)
        throw skfw::Exception(sTransferActive);
}

void TSkProtocol::Initialize() {
    SetExitCode(tcSuccess);
    if (Mode() == tmUpload) {
        // A receiver that was started first has called this sender already, and may not call
        // again soon: its start character (a ZMODEM receiver's ZRINIT) waits in the port, with
        // no event to announce it, and is kept for the worker. A receive starts from an empty
        // queue, so nothing stale reaches a file.
        Dispatcher()->PurgeWrite();
        if (TSkCustomComm* comm = Dispatcher()->Comm()) {
            const std::string waiting = comm->ReadText();
            std::lock_guard<std::mutex> lock(FThreadLock);
            FWaitingInput = waiting;
        }
    } else {
        Dispatcher()->PurgeReadWrite();
    }
    SetActive(true);
}

void TSkProtocol::CallHandler(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        skfw::Application().HandleException(this);
    }
}

void TSkProtocol::TransferStart() {
    if (FOnTransferStart)
        CallHandler([this] { FOnTransferStart(this); });
}

void TSkProtocol::TransferEnd() {
    if (FOnTransferEnd)
        CallHandler([this] { FOnTransferEnd(this, ExitCode()); });
}

void TSkProtocol::ErrorEvent() {
    if (FOnError)
        CallHandler([this] { FOnError(this, GetErrorCode(), GetErrorCount()); });
}

void TSkProtocol::FileErrorEvent(const TSkProtocolThread& worker) {
    if (FOnFileError)
        CallHandler([&] {
            FOnFileError(this, worker.FailedFile(), worker.FailedCode(), worker.FailedReason());
        });
}

void TSkProtocol::Terminate(skfw::TObject* /*sender*/) {
    SetActive(false);
    {
        std::lock_guard<std::mutex> lock(FThreadLock);
        FThread = nullptr;
    }
    FThreadEnded.notify_all();
    if (InState(skfw::csDestroying))
        return;
    TransferEnd();
}

std::int32_t TSkProtocol::GetErrorCode() const {
    return FThread != nullptr ? FThread->FErrorCode.load() : 0;
}

std::int32_t TSkProtocol::GetErrorCount() const {
    return FThread != nullptr ? FThread->FErrorCount.load() : 0;
}

void TSkProtocol::LineChanged(std::uint32_t evtMask) {
    if ((evtMask & skos::EV_ERR) == 0 || Comm() == nullptr || Comm()->LostDeviceError() == 0)
        return;
    // As in DataChanged: off the main thread the lock keeps the worker from ending meanwhile.
    std::unique_lock<std::mutex> lock(FThreadLock, std::defer_lock);
    if (!skfw::Application().IsMainThread())
        lock.lock();
    if (FThread != nullptr)
        FThread->Cancel();
}

void TSkProtocol::DataChanged(PSkData data, std::int32_t count) {
    if (count <= 0)
        return;
    // On the main thread the worker may be waiting for this thread to run one of its events, so
    // the hand-offs are served while the room comes; the worker ends through one of them (its
    // end-of-thread handler forgets it) and is not touched after that. On another thread the
    // lock keeps the worker from ending while the block is handed over; a worker that leaves
    // its body drops the rest at once, so its end-of-thread handler is not held up.
    skfw::TApplication& app = skfw::Application();
    const bool onMainThread = app.IsMainThread();
    std::unique_lock<std::mutex> lock(FThreadLock, std::defer_lock);
    if (!onMainThread)
        lock.lock();
    TSkProtocolThread* const worker = FThread;
    if (worker == nullptr) {
        // A transfer being started: its worker gets these bytes when it exists. On the main
        // thread a start cannot be under way here (Execute runs there and delivers nothing).
        if (!onMainThread && FStarting)
            FWaitingInput.append(data, static_cast<std::size_t>(count));
        return;
    }
    std::uint64_t taken = worker->FTaken.load();
    skos::DWORD since = skos::GetTickCount();
    for (;;) {
        const std::int32_t put = worker->PutBuf(data, count);
        data += put;
        count -= put;
        if (count == 0)
            return;
        if (onMainThread) {
            skfw::CheckSynchronize();
            if (FThread != worker)
                return;
        }
        if (worker->FTaken.load() != taken) {
            taken = worker->FTaken.load();
            since = skos::GetTickCount();
        }
        // The same reading of Timeout as the worker's own wait for a byte.
        const auto limit = static_cast<skos::DWORD>(Timeout());
        const skos::DWORD waited = Elapsed(since);
        if (waited >= limit) {
            worker->SetOverrun();
            return;
        }
        if (!onMainThread)
            worker->FRoomEvent.WaitFor(limit - waited);
        else if (!skfw::SynchronizePending())
            skos::WaitForSingleObject(app.WakeEvent(), limit - waited);
    }
}

// --- TSkProtocolThread ------------------------------------------------------------------------

TSkProtocolThread::TSkProtocolThread(TSkProtocol* AOwner)
    : skfw::TThread(true), FOwner(AOwner), FCapacity(std::max(AOwner->BufferSize(), 1)) {
    SetFreeOnTerminate(true);
    FBuffer = std::make_unique<TSkCommBuffer>(FCapacity);
    SetPriority(skfw::TThreadPriority::tpHigher);
}

TSkProtocolThread::~TSkProtocolThread() = default;

void TSkProtocolThread::Cancel() {
    FAbortTransfer.store(true);
    FTimeEvent.SetEvent();
    Lock();
    ReleaseProducerLocked();
    Unlock();
}

void TSkProtocolThread::Terminate() {
    skfw::TThread::Terminate();
    Cancel();
}

void TSkProtocolThread::Execute() {
    while (!Terminated()) {
        try {
            Initialize();
            if (FOwner->Mode() == tmUpload)
                Upload();
            else
                Download();
        } catch (const skfw::EAbort&) {
            Terminate();
        } catch (...) {
            // Something failed underneath the protocol (the port refused a write, memory ran
            // out): the transfer did not complete, whatever exit code was stored before.
            FOwner->SetExitCode(tcCancelled);
            Terminate();
        }
    }
    CloseStream();
    FBodyEnded.store(true);
    Lock();
    ReleaseProducerLocked();
    Unlock();
}

void TSkProtocolThread::Lock() {
    FCriticalSection.Acquire();
}

void TSkProtocolThread::Unlock() {
    FCriticalSection.Release();
}

void TSkProtocolThread::ReleaseProducerLocked() {
    if (!FRoomWanted)
        return;
    FRoomWanted = false;
    FRoomEvent.SetEvent();
    skfw::Application().Wake();
}

void TSkProtocolThread::SetOverrun() {
    FBufferOverrun.store(true);
    FTimeEvent.SetEvent();
}

std::int32_t TSkProtocolThread::PutBuf(const void* buf, std::int32_t count) {
    if (count <= 0)
        return 0;
    if (FBufferOverrun.load() || FAbortTransfer.load() || FBodyEnded.load())
        return count;
    Lock();
    const std::int32_t put = std::min(count, FCapacity - QueuedLocked());
    if (put > 0) {
        if (FBuffer->Size() + put > FCapacity) {
            FBuffer->Remove(FHead);
            FHead = 0;
        }
        FBuffer->Write(buf, put);
        FQueued.store(QueuedLocked(), std::memory_order_release);
    }
    if (put < count) {
        FRoomWanted = true;
        FRoomEvent.ResetEvent();
    }
    Unlock();
    // Signalled once the lock is left: the worker it wakes takes the bytes at once instead of
    // waking only to wait for the lock.
    if (put > 0)
        FTimeEvent.SetEvent();
    return put;
}

bool TSkProtocolThread::InputReady() {
    return CharReceived() || FAbortTransfer.load() || FBufferOverrun.load();
}

bool TSkProtocolThread::WaitForInput() {
    return AwaitInput(static_cast<skos::DWORD>(FOwner->Timeout()));
}

bool TSkProtocolThread::AwaitInput(skos::DWORD ms) {
    while (!InputReady()) {
        FTimeEvent.ResetEvent();
        // Bytes that came between the look above and the reset set the event before the
        // reset: look again, so that they are not taken for a timeout.
        if (InputReady())
            break;
        if (FTimeEvent.WaitFor(ms) != wrSignaled)
            return InputReady();
    }
    return true;
}

void TSkProtocolThread::CheckOverrun() {
    if (FBufferOverrun.load()) {
        RemoteCan();
        SetExitCode(tcOverrun);
    }
}

std::int32_t TSkProtocolThread::TakeLocked(std::uint8_t* buf, std::int32_t max) {
    const std::int32_t taken = std::min(max, QueuedLocked());
    std::copy_n(FBuffer->DataPtr() + FHead, taken, reinterpret_cast<char*>(buf));
    FHead += taken;
    FTaken.fetch_add(static_cast<std::uint64_t>(taken), std::memory_order_relaxed);
    if (FHead == FBuffer->Size()) {
        FBuffer->Clear();
        FHead = 0;
    }
    FQueued.store(QueuedLocked(), std::memory_order_release);
    if (FRoomWanted && QueuedLocked() <= FCapacity / 2)
        ReleaseProducerLocked();
    return taken;
}

std::int32_t TSkProtocolThread::ReadChar() {
    for (;;) {
        Lock();
        if (QueuedLocked() > 0 && !FAbortTransfer.load() && !FBufferOverrun.load()) {
            std::uint8_t byte = 0;
            TakeLocked(&byte, 1);
            Unlock();
            return byte;
        }
        Unlock();
        while (!WaitForInput())
            ErrorEvent(tcTimeout, false);
        CheckOverrun();
        if (FAbortTransfer.load())
            return 0;
    }
}

std::int32_t TSkProtocolThread::TakeBuf(std::uint8_t* buf, std::int32_t max) {
    const bool ready = WaitForInput();
    CheckOverrun();
    if (FAbortTransfer.load())
        return -1;
    if (!ready)
        return 0;
    Lock();
    const std::int32_t taken = TakeLocked(buf, max);
    Unlock();
    return taken;
}

std::int32_t TSkProtocolThread::PeekChar() {
    Lock();
    const std::int32_t result =
        QueuedLocked() > 0 ? static_cast<std::uint8_t>(FBuffer->DataPtr()[FHead]) : -1;
    Unlock();
    return result;
}

bool TSkProtocolThread::CharReceived() {
    // The worker is the only consumer: a byte seen here stays until it takes it.
    return FQueued.load(std::memory_order_acquire) > 0;
}

void TSkProtocolThread::Initialize() {
    // The component purged the port just before the worker started, so what is queued before
    // the first run (a start character that came at once) belongs to this transfer and is kept;
    // a body that runs again starts with an empty queue.
    if (FBodyRan) {
        Lock();
        FBuffer->Clear();
        FHead = 0;
        FQueued.store(0, std::memory_order_release);
        ReleaseProducerLocked();
        Unlock();
    }
    FBodyRan = true;
    FErrorCount.store(0);
    FErrorCode.store(0);
}

void TSkProtocolThread::RemoteCan() {}

void TSkProtocolThread::WriteBuf(const void* buf, std::int32_t count) {
    if (Terminated())
        return;
    FOwner->Dispatcher()->WriteBuf(buf, count);
}

void TSkProtocolThread::WriteChar(std::uint8_t ch) {
    WriteBuf(&ch, 1);
}

void TSkProtocolThread::OpenStream(const std::string& fileName, bool writeAccess) {
    FStreamName = fileName;
    try {
        FStream = std::make_unique<skfw::TFileStream>(
            fileName, writeAccess ? skfw::fmOpenReadWrite : skfw::fmOpenRead);
    } catch (const skfw::EFileError& e) {
        RemoteCan();
        FileError(fileName, tcFileOpenError, e.SystemError());
        SetExitCode(tcFileOpenError);
    }
}

void TSkProtocolThread::CreateStream(const std::string& fileName) {
    FStreamName = fileName;
    try {
        FStream = std::make_unique<skfw::TFileStream>(fileName, skfw::fmCreate);
    } catch (const skfw::EFileError& e) {
        RemoteCan();
        FileError(fileName, tcFileCreateError, e.SystemError());
        SetExitCode(tcFileCreateError);
    }
}

void TSkProtocolThread::FileError(const std::string& name, std::int32_t code, int systemError) {
    FFailedFile = name;
    FFailedCode = code;
    FFailedReason = systemError != 0 ? skos::ErrnoText(systemError) : std::string();
    Synchronize([this] {
        if (!Terminated())
            FOwner->FileErrorEvent(*this);
    });
}

void TSkProtocolThread::StreamFailed(std::int32_t code) {
    const int systemError = FStream != nullptr ? FStream->LastError() : 0;
    RemoteCan();
    FileError(FStreamName, code, systemError);
    SetExitCode(code);
}

void TSkProtocolThread::CloseStream() {
    FStream.reset();
}

bool TSkProtocolThread::EndOfStream() {
    return FStream != nullptr && FStream->Position() == FStream->Size();
}

bool TSkProtocolThread::ReadStream(std::uint8_t* buf, std::int32_t size, std::int32_t& got) {
    got = 0;
    try {
        while (got < size) {
            const std::int64_t n = FStream->Read(buf + got, size - got);
            if (n <= 0)
                return FStream->LastError() == 0;  // the end of the file, or a failed read
            got += static_cast<std::int32_t>(n);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TSkProtocolThread::SetExitCode(std::int32_t code) {
    FOwner->SetExitCode(code);
    throw skfw::EAbort("Operation aborted");
}

void TSkProtocolThread::ErrorEvent(std::int32_t code, bool cancelRemote) {
    const std::int32_t count = FErrorCount.fetch_add(1) + 1;
    FErrorCode.store(code);
    if (FOwner->MaxErrors() == count) {
        if (cancelRemote)
            RemoteCan();
        SetExitCode(tcTooManyErrors);
    }
    Synchronize([this] { DoError(); });
}

void TSkProtocolThread::DoError() {
    if (!Terminated())
        FOwner->ErrorEvent();
}

}  // namespace skcomm
