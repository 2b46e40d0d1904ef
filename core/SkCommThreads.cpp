// The comm component's background threads: the event thread, the write thread with its buffer,
// the wait thread of WaitChar, and the starting and stopping of the threads.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "framework/Thread.h"
#include "platform/Backoff.h"
#include "platform/Comm.h"
#include "platform/Errors.h"
#include "platform/Sync.h"

namespace skcomm {

namespace {

// Waits, without a time limit, for the first of the events (the earliest wins when several are
// set); returns its index, or -1 when the wait failed.
template <std::size_t N>
int WaitFirstOf(const std::array<skos::HANDLE, N>& handles) {
    const skos::DWORD r = skos::WaitForMultipleObjects(static_cast<skos::DWORD>(N), handles.data(),
                                                       skos::FALSE, skos::INFINITE);
    if (r >= skos::WAIT_OBJECT_0 && r < skos::WAIT_OBJECT_0 + N)
        return static_cast<int>(r - skos::WAIT_OBJECT_0);
    return -1;
}

// How long a thread that has just handed something on spins for its next event before it
// sleeps: while data flows the next event usually comes sooner than a sleeping thread wakes.
constexpr std::chrono::microseconds kBusySpin{40};

// The event thread's spin after a hand-off follows the pace of the events: about twice as long
// as the last event took to come (so a steady exchange of short messages, each answered within
// a round trip, is served without a sleep and a wake-up), at least kBusySpin, at most
// kLongestEventSpin. An event that took longer than that gives the short spin again.
using SpinClock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kLongestEventSpin{200};

std::chrono::microseconds EventSpin(std::chrono::microseconds waited) {
    if (waited >= kLongestEventSpin)
        return kBusySpin;
    return std::clamp(2 * waited, kBusySpin, kLongestEventSpin);
}

// Deliveries of received data one event hand-off makes at most.
constexpr int kDataRounds = 32;

// How long a writer that found no room looks for it before it sleeps: a streaming writer (a
// transfer's sender) finds room within microseconds of the write thread's next write far more
// often than not, and a sleep and a wake-up cost more than that. 0 switches the spin off.
constexpr std::chrono::microseconds kRoomSpin{40};

// How long a purge waits for the write thread to end a device write in flight.
constexpr skos::DWORD kPurgeAcknowledgeMs = 2000;

// Lock-free looks at the events of a wait, for the spin before it.
template <std::size_t N>
std::array<skos::EventProbe, N> ProbesOf(const std::array<skos::HANDLE, N>& handles) {
    std::array<skos::EventProbe, N> probes;
    for (std::size_t i = 0; i < N; ++i)
        probes[i] = skos::EventProbe(handles[i]);
    return probes;
}

// Spins for up to kBusySpin until one of the events is set, looking without consuming them.
template <std::size_t N>
void SpinForAny(const std::array<skos::EventProbe, N>& probes) {
    skos::SpinUntil(
        [&] {
            return std::any_of(probes.begin(), probes.end(),
                               [](const skos::EventProbe& p) { return p.Signaled(); });
        },
        kBusySpin);
}

// WaitFirstOf, after SpinForAny.
template <std::size_t N>
int SpinThenWaitFirstOf(const std::array<skos::HANDLE, N>& handles) {
    SpinForAny(ProbesOf(handles));
    return WaitFirstOf(handles);
}

// Cancels an overlapped operation and waits for it to complete, so its record may go; returns
// the count it had transferred.
skos::DWORD CancelAndAwait(skos::HANDLE device, skos::OVERLAPPED& overlapped) {
    skos::CancelIoEx(device, &overlapped);
    skos::DWORD transferred = 0;
    skos::GetOverlappedResult(device, &overlapped, &transferred, skos::TRUE);
    return transferred;
}

// Stops a thread and releases it. The reference is cleared only once the thread has ended, so
// that handlers still running on it (without Sync) see the component as it was. A thread whose
// hand-off handler runs on this very thread (the handler called Close) cannot end before that
// handler has returned: it is told to stop and releases itself when it ends; after its handler
// it touches neither the owner nor the device.
template <class T>
void ReleaseThread(std::unique_ptr<T>& thread) {
    if (!thread)
        return;
    if (thread->Suspended()) {
        // Never started (a failed Open): its destructor ends it.
        thread.reset();
        return;
    }
    if (thread->HandlerRunsHere()) {
        // Set before the stop request: until then the thread cannot end.
        thread->SetFreeOnTerminate(true);
        thread->StopThread();
        thread.release();  // owned by the thread from here on
        return;
    }
    thread->StopThread();
    thread->WaitFor();
    thread.reset();
}

}  // namespace

// --- TSkCommBuffer ----------------------------------------------------------------------------

TSkCommBuffer::TSkCommBuffer(std::int32_t bufSize)
    : FData(std::make_unique<char[]>(static_cast<std::size_t>(bufSize > 0 ? bufSize : 0))) {}

void TSkCommBuffer::Write(const void* buf, std::int32_t count) {
    if (count > 0)
        std::memcpy(FData.get() + FSize, buf, static_cast<std::size_t>(count));
    FSize += count;
}

void TSkCommBuffer::Peek(void* buf, std::int32_t count) const {
    if (count > 0)
        std::memcpy(buf, FData.get(), static_cast<std::size_t>(count));
}

void TSkCommBuffer::Read(void* buf, std::int32_t count) {
    Peek(buf, count);
    Remove(count);
}

void TSkCommBuffer::Remove(std::int32_t count) {
    if (count > 0 && count < FSize)
        std::memmove(FData.get(), FData.get() + count, static_cast<std::size_t>(FSize - count));
    FSize -= count;
}

// --- the hand-off -----------------------------------------------------------------------------

TSkCommThread::TSkCommThread(TSkCustomComm* owner)
    : skfw::TThread(true), FOwner(owner), FDevice(owner->Handle()) {}

void TSkCommThread::EndBeforeMembersGo() {
    if (ThreadID() == std::this_thread::get_id())
        return;
    StopThread();
    if (Suspended())
        Start();
    WaitFor();
}

void TSkCommThread::StopThread() {
    Terminate();
    WakeToStop();
}

void TSkCommThread::HandOff(const std::function<void()>& handler) {
    auto guarded = [this, &handler] {
        FHandlerThread.store(std::this_thread::get_id());
        try {
            handler();
        } catch (const ESkCommError&) {
            // A call of a handler that failed because the device has gone (a status query in the
            // middle of a data event, say) is the lost device, reported as such and once.
            skos::DWORD error = 0;
            if (!Terminated() && DeviceGone(&error)) {
                if (FOwner->NoteDeviceLost(error))
                    FOwner->HandleDeviceLost(error);
            } else {
                skfw::Application().HandleException(this);
            }
        } catch (...) {
            // A handler's exception never ends the thread.
            skfw::Application().HandleException(this);
        }
        FHandlerThread.store(std::thread::id{});
    };
    if (FSync)
        Synchronize(guarded);
    else
        guarded();
}

bool TSkCommThread::DeviceGone(skos::DWORD* error) const {
    // The modem status is the one query without side effects (it clears no error flags) that
    // every device answers while it is there.
    skos::DWORD modem = 0;
    if (skos::GetCommModemStatus(FDevice, &modem))
        return false;
    *error = skos::GetLastError();
    return true;
}

void TSkCommThread::ReportDeviceLost(skos::DWORD error) {
    if (Terminated() || !FOwner->NoteDeviceLost(error))
        return;
    HandOff([this, error] { FOwner->HandleDeviceLost(error); });
    // Run on this thread, the handlers may have set what the main thread's loop waits for.
    if (!FSync)
        skfw::Application().Wake();
}

// --- TSkCommEventThread -----------------------------------------------------------------------

TSkCommEventThread::TSkCommEventThread(TSkCustomComm* owner) : TSkCommThread(owner) {
    SetFreeOnTerminate(false);
}

TSkCommEventThread::~TSkCommEventThread() {
    EndBeforeMembersGo();
}

void TSkCommEventThread::Execute() {
    skos::OVERLAPPED overlapped{};
    const skos::EventProbe eventSet(FEvent.Handle());
    // A device that reads its input on the thread that waits for its events completes the wait
    // for received bytes on this very thread: a spin for another thread's completion would only
    // put off that reading.
    skos::COMMPROP properties{};
    const bool waiterReads = skos::GetCommProperties(FDevice, &properties) &&
                             (properties.dwProvSpec1 & skos::PROVSPEC1_WAITER_READS) != 0;
    // How long the next wait spins first: nothing unless the last pass handed an event on.
    std::chrono::microseconds spin{0};
    // How long the last wait took: a stream nobody answers is spun for only while its events
    // come within the short spin (a slower one, a paced line, would cost a spin per event).
    std::chrono::microseconds lastWaited{0};
    std::uint64_t writesAtHandOff = 0;
    for (;;) {
        overlapped = skos::OVERLAPPED{};
        overlapped.hEvent = FEvent.Handle();
        FEvtMask = 0;
        bool pending = false;
        bool ready = skos::WaitCommEvent(FDevice, &FEvtMask, &overlapped) != skos::FALSE;
        if (!ready) {
            pending = skos::GetLastError() == skos::ERROR_IO_PENDING;
            if (!pending && !Terminated() && WaitFailed())
                return;
            // Starting the wait resets FEvent: a stop request made just before is seen here.
            // A wait the device refused leaves the thread here until it is stopped.
            std::chrono::microseconds waited{0};
            if (!Terminated()) {
                const SpinClock::time_point start = SpinClock::now();
                // Past the short spin, the next event is worth waiting for only while the
                // application answers what it receives (it wrote since the last event was
                // handed on): a steady stream nobody answers would keep the thread spinning.
                const std::chrono::microseconds unanswered =
                    lastWaited < kBusySpin ? kBusySpin : std::chrono::microseconds{0};
                if (spin.count() > 0 && !waiterReads)
                    skos::SpinUntil(
                        [&] {
                            return eventSet.Signaled() ||
                                   (SpinClock::now() - start >= unanswered &&
                                    FOwner->FWriteRequests.load(std::memory_order_relaxed) ==
                                        writesAtHandOff);
                        },
                        spin);
                // The event resets by hand: set when the spin saw it, it is set still. The
                // wait for the completion may read the device on this thread; it ends when the
                // event is set, by the completion or by StopThread.
                if (!eventSet.Signaled()) {
                    skos::DWORD unused = 0;
                    skos::GetOverlappedResult(FDevice, &overlapped, &unused, skos::TRUE);
                }
                ready = eventSet.Signaled();
                waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(SpinClock::now() - start);
            }
            spin = EventSpin(waited);
            lastWaited = waited;
            // Set and not stopped: the wait has completed. The device wrote FEvtMask and the
            // record's status before it set the event, so there is nothing left to collect.
            if (ready && !Terminated())
                pending = false;
        }
        if (!ready || Terminated())
            spin = std::chrono::microseconds{0};
        if (ready && !Terminated()) {
            // A wait completed with no event: the mask was changed, or the wait failed (the
            // device has gone).
            skos::DWORD unused = 0;
            if (FEvtMask == 0 &&
                !skos::GetOverlappedResult(FDevice, &overlapped, &unused, skos::FALSE) &&
                WaitFailed())
                return;
            writesAtHandOff = FOwner->FWriteRequests.load(std::memory_order_relaxed);
            HandOff([this] { DoEvent(); });
            FEvent.ResetEvent();
        }
        if (Terminated()) {
            if (pending)
                CancelAndAwait(FDevice, overlapped);
            return;
        }
    }
}

bool TSkCommEventThread::WaitFailed() {
    skos::DWORD error = 0;
    if (!DeviceGone(&error))
        return false;
    ReportDeviceLost(error);
    WaitForStop();
    return true;
}

void TSkCommEventThread::WaitForStop() {
    // StopThread sets the termination flag before the event, so a reset here loses no request.
    while (!Terminated()) {
        FEvent.ResetEvent();
        if (!Terminated())
            FEvent.WaitFor(skos::INFINITE);
    }
}

void TSkCommEventThread::DoEvent() {
    // A handler that closed the port ends the hand-off: nothing more reaches the owner.
    if (Terminated())
        return;
    FOwner->UpdateDisplay();
    if (Terminated())
        return;
    if ((FEvtMask & skos::EV_RXCHAR) != 0) {
        // While data stream in (a delivery took at least half the input queue) and the handlers
        // take what they are given, what arrived meanwhile is delivered in the same hand-off:
        // the input queue refills while it is read, and each round spares a pass through the
        // event wait and a hand-off. Bounded, so that the main thread's other work is not held
        // up while data keep coming; a small delivery ends the hand-off at once.
        const std::uint64_t streaming =
            static_cast<std::uint64_t>(std::max(FOwner->Buffers()->ReadSize() / 2, 1));
        for (int round = 0; round < kDataRounds; ++round) {
            const std::uint64_t before = FOwner->FBytesRead.load(std::memory_order_relaxed);
            FOwner->HandleDataEvent();
            if (Terminated())
                return;
            if (FOwner->FBytesRead.load(std::memory_order_relaxed) - before < streaming)
                break;
        }
        FEvtMask &= ~skos::EV_RXCHAR;
    }
    if (Terminated())
        return;
    if (FEvtMask != 0)
        FOwner->HandleLineEvent(FEvtMask);
}

// --- TSkCommWriteThread -----------------------------------------------------------------------

TSkCommWriteThread::TSkCommWriteThread(TSkCustomComm* owner)
    : TSkCommThread(owner),
      FBuffer(std::make_unique<TSkCommBuffer>(owner->Buffers()->WriteSize())) {
    SetFreeOnTerminate(false);
}

TSkCommWriteThread::~TSkCommWriteThread() {
    EndBeforeMembersGo();
}

void TSkCommWriteThread::Execute() {
    const std::array<skos::HANDLE, 4> events = {FCloseEvent.Handle(), FFlushEvent.Handle(),
                                                FTxEmptyEvent.Handle(), FWriteEvent.Handle()};
    const std::array<skos::EventProbe, 4> probes = ProbesOf(events);
    // Whether the last pass wrote: a writer that refills on transmit-empty does so at once, so
    // the next wait spins briefly first. Bytes that come during the spin are left to this
    // thread, which then writes while the writer goes on; only once it sleeps does a writer
    // hand its bytes to the device itself.
    bool busy = false;
    while (!Terminated()) {
        if (DeviceLost()) {
            WaitForClose();
            break;
        }
        if (busy)
            SpinForAny(probes);
        SetIdle(true);
        const int first = WaitFirstOf(events);
        SetIdle(false);
        busy = first == 3;
        switch (first) {
            case 1:
                AcknowledgePurge();
                break;
            case 2:
                ReportTxEmpty();
                break;
            case 3:
                WritePass();
                break;
            default:
                // The close request (or a wait that cannot be made at all) ends the thread.
                // Bytes still queued are discarded with the buffer.
                Terminate();
                break;
        }
    }
}

void TSkCommWriteThread::WakeToStop() {
    WakeWriters();
    FCloseEvent.SetEvent();
}

void TSkCommWriteThread::WakeWriters() {
    // Under the lock: a writer clears the room event under it before it sleeps, so the wake-up
    // cannot fall between its look and its sleep.
    FOwner->WriteLock();
    FRoomWanted = false;
    FRoomEvent.SetEvent();
    FOwner->WriteUnlock();
}

void TSkCommWriteThread::WaitForClose() {
    while (!Terminated()) {
        if (FCloseEvent.WaitFor(skos::INFINITE) != wrTimeout)
            Terminate();
    }
}

void TSkCommWriteThread::SetIdle(bool value) {
    FOwner->WriteLock();
    FIdle = value;
    FOwner->WriteUnlock();
}

void TSkCommWriteThread::ReportTxEmpty() {
    FOwner->WriteLock();
    FTxEmptyDue = false;
    FTxEmptyEvent.ResetEvent();
    FOwner->WriteUnlock();
    HandOff([this] { DoTxEmpty(); });
}

void TSkCommWriteThread::WriteOnCaller() {
    FIdle = false;
    FCallerOverlapped = skos::OVERLAPPED{};
    FCallerOverlapped.hEvent = FCallerEvent.Handle();
    skos::DWORD written = 0;
    const auto size = static_cast<skos::DWORD>(FBuffer->Size());
    if (!skos::WriteFile(FDevice, FBuffer->DataPtr(), size, &written, &FCallerOverlapped)) {
        // Pending: the device's queue is full. It keeps (and sends) what it has taken; the
        // thread writes the rest. Any other failure leaves everything to the thread, whose own
        // write reports it.
        written = skos::GetLastError() == skos::ERROR_IO_PENDING
                      ? CancelAndAwait(FDevice, FCallerOverlapped)
                      : 0;
    }
    FBuffer->Remove(static_cast<std::int32_t>(std::min(written, size)));
    if (written > 0)
        RoomMadeLocked();
    if (FBuffer->Size() > 0) {
        FWriteEvent.SetEvent();
    } else {
        FTxEmptyDue = true;
        FTxEmptyEvent.SetEvent();
    }
}

void TSkCommWriteThread::WritePass() {
    FOwner->WriteLock();
    const auto size = static_cast<skos::DWORD>(FBuffer->Size());
    const char* const data = FBuffer->DataPtr();
    if (size == 0) {
        // A purge emptied the buffer after the write request was seen: nothing to write, and no
        // drain to report.
        FWriteEvent.ResetEvent();
        FOwner->WriteUnlock();
        return;
    }
    // From here until the write has ended only this thread may empty the buffer: the device
    // reads the bytes from it.
    FWriteInFlight = true;
    FOwner->WriteUnlock();

    FOverlapped = skos::OVERLAPPED{};
    FOverlapped.hEvent = FOverlappedEvent.Handle();
    skos::DWORD written = 0;
    if (skos::WriteFile(FDevice, data, size, &written, &FOverlapped)) {
        Completed(written);
        return;
    }
    if (skos::GetLastError() != skos::ERROR_IO_PENDING) {
        WriteFailed(true);
        return;
    }
    // The device takes the bytes soon unless its queue is full.
    const std::array<skos::HANDLE, 3> events = {FCloseEvent.Handle(), FFlushEvent.Handle(),
                                                FOverlappedEvent.Handle()};
    switch (SpinThenWaitFirstOf(events)) {
        case 1:
            // A purge: the bytes the device has not taken yet are dropped with the buffer.
            CancelAndAwait(FDevice, FOverlapped);
            FOwner->WriteLock();
            EndWriteLocked();
            FOwner->WriteUnlock();
            break;
        case 2:
            if (skos::GetOverlappedResult(FDevice, &FOverlapped, &written, skos::TRUE))
                Completed(written);
            else
                WriteFailed(false);
            break;
        default:
            CancelAndAwait(FDevice, FOverlapped);
            FOwner->WriteLock();
            FWriteInFlight = false;
            FOwner->WriteUnlock();
            Terminate();
            break;
    }
}

void TSkCommWriteThread::WriteFailed(bool immediate) {
    FOwner->WriteLock();
    EndWriteLocked();
    FOwner->WriteUnlock();
    skos::DWORD error = 0;
    if (DeviceGone(&error)) {
        // Retrying would fail at once, over and over: the device is reported lost instead and
        // left alone.
        ReportDeviceLost(error);
        return;
    }
    // The line refused the bytes. They stay queued and FWriteEvent stays set: the next pass
    // tries again. Only an immediate failure is reported.
    if (immediate)
        HandOff([this] { DoWriteError(); });
}

void TSkCommWriteThread::Completed(skos::DWORD written) {
    FOwner->WriteLock();
    FBuffer->Remove(static_cast<std::int32_t>(written));
    RoomMadeLocked();
    const bool drained = FBuffer->Size() == 0;
    if (!EndWriteLocked()) {
        if (drained)
            FWriteEvent.ResetEvent();
        else
            FWriteEvent.SetEvent();
    }
    FOwner->WriteUnlock();
    if (drained)
        HandOff([this] { DoTxEmpty(); });
}

bool TSkCommWriteThread::EndWriteLocked() {
    FWriteInFlight = false;
    if (!FPurgeWanted)
        return false;
    FPurgeWanted = false;
    ClearLocked();
    FFlushEvent.ResetEvent();
    FFlushDoneEvent.SetEvent();
    return true;
}

void TSkCommWriteThread::ClearLocked() {
    FBuffer->Clear();
    FWriteEvent.ResetEvent();
    RoomMadeLocked();
}

void TSkCommWriteThread::RoomMadeLocked() {
    if (!FRoomWanted)
        return;
    FRoomWanted = false;
    FRoomEvent.SetEvent();
}

// A purge request is taken in the pass of the write it asked to end; one still standing when
// the thread is between passes is served here.
void TSkCommWriteThread::AcknowledgePurge() {
    FOwner->WriteLock();
    if (!EndWriteLocked())
        FFlushEvent.ResetEvent();
    FOwner->WriteUnlock();
}

void TSkCommWriteThread::DoTxEmpty() {
    FOwner->HandleLineEvent(skos::EV_TXEMPTY);
}

void TSkCommWriteThread::DoWriteError() {
    FOwner->HandleLineEvent(skos::EV_ERR);
}

bool TSkCommWriteThread::AppendLocked(const void* buf, std::int32_t count, bool* refused) {
    if (Terminated() || DeviceLost()) {
        *refused = true;
        return false;
    }
    if (FBuffer->Size() + count > FOwner->Buffers()->WriteSize())
        return false;
    FBuffer->Write(buf, count);
    // With the thread idle and nothing queued before, the bytes go to the device at once on
    // this thread: a hand-over to the thread and its wake-up would only delay them.
    if (FIdle && !FTxEmptyDue && FBuffer->Size() == count)
        WriteOnCaller();
    else
        FWriteEvent.SetEvent();
    return true;
}

bool TSkCommWriteThread::WriteData(const void* buf, std::int32_t count) {
    bool refused = false;
    FOwner->WriteLock();
    const bool appended = AppendLocked(buf, count, &refused);
    FOwner->WriteUnlock();
    if (appended || refused)
        return appended;
    return WaitForRoom(buf, count);
}

bool TSkCommWriteThread::WaitForRoom(const void* buf, std::int32_t count) {
    skfw::TApplication& app = skfw::Application();
    const auto timeout = static_cast<skos::DWORD>(FOwner->Buffers()->WriteTimeout());
    const skos::DWORD start = skos::GetTickCount();
    // On the main thread, the write thread may be waiting for the main thread to run its
    // transmit-empty hand-off, and writes nothing more until then: waiting without running it
    // would only end in a full-buffer failure. So the main thread serves the pending hand-offs
    // while it waits. A handler may close the port meanwhile; this thread object is then no
    // longer the owner's and may be gone, so nothing of it is touched again.
    const bool serve = Sync() && app.IsMainThread();
    TSkCustomComm* const owner = FOwner;
    const TSkCommWriteThread* const self = this;
    // More than the buffer holds never fits: such a write only waits out its time (or the
    // thread's end), without holding up the writers that can be served.
    const bool fits = count <= FOwner->Buffers()->WriteSize();
    // A handler that this thread runs while its own writer waits (served hand-offs) writes as
    // the holder of the turn it already has.
    const bool nested = FTurnHolder.load() == std::this_thread::get_id();
    bool turn = nested;
    bool result = false;
    for (;;) {
        skos::HANDLE awaited = FCloseEvent.Handle();
        if (fits && !turn) {
            awaited = FRoomTurn.Handle();
        } else if (fits) {
            bool refused = false;
            FOwner->WriteLock();
            result = AppendLocked(buf, count, &refused);
            if (!result && !refused) {
                FRoomWanted = true;
                FRoomEvent.ResetEvent();
            }
            FOwner->WriteUnlock();
            if (result || refused)
                break;
            awaited = FRoomEvent.Handle();
            if (kRoomSpin.count() > 0)
                skos::SpinUntil([this] { return FRoomProbe.Signaled(); }, kRoomSpin);
        }
        const skos::DWORD elapsed = skos::GetTickCount() - start;
        if (elapsed >= timeout)
            break;
        const std::array<skos::HANDLE, 2> handles = {awaited, app.WakeEvent()};
        const skos::DWORD r = skos::WaitForMultipleObjects(serve ? 2 : 1, handles.data(),
                                                           skos::FALSE, timeout - elapsed);
        if (r == skos::WAIT_OBJECT_0) {
            if (!fits)
                break;  // the thread stops
            if (!turn) {
                turn = true;
                FTurnHolder.store(std::this_thread::get_id());
            }
            continue;
        }
        if (r == skos::WAIT_OBJECT_0 + 1) {
            if (skfw::SynchronizePending()) {
                skfw::CheckSynchronize(0);
                if (owner->WriteThread() != self)
                    return false;
            }
            continue;
        }
        break;  // the time ran out
    }
    if (turn && !nested) {
        FTurnHolder.store(std::thread::id{});
        FRoomTurn.SetEvent();
    }
    return result;
}

void TSkCommWriteThread::PurgeWrite() {
    FOwner->WriteLock();
    if (!FWriteInFlight) {
        // Whatever the thread is doing (waiting, held in a hand-off, stopped on a lost device),
        // it is not reading the buffer: it is emptied here and now.
        ClearLocked();
        FOwner->WriteUnlock();
        return;
    }
    FPurgeWanted = true;
    FFlushDoneEvent.ResetEvent();
    FFlushEvent.SetEvent();
    FOwner->WriteUnlock();
    if (FFlushDoneEvent.WaitFor(kPurgeAcknowledgeMs) == wrSignaled)
        return;
    // Not acknowledged in time: withdraw the request so that the queued bytes stay in place,
    // unless the thread took it in the meantime.
    FOwner->WriteLock();
    if (FPurgeWanted) {
        FPurgeWanted = false;
        FFlushEvent.ResetEvent();
    }
    FOwner->WriteUnlock();
}

// --- TWaitThread ------------------------------------------------------------------------------

TWaitThread::TWaitThread(TSkCustomComm* comm, std::shared_ptr<TWaitState> state)
    : skfw::TThread(true), FComm(comm), FState(std::move(state)) {
    // Started once fully constructed, so Execute never meets a half-built object.
    Start();
}

void TWaitThread::Execute() {
    SetFreeOnTerminate(true);
    const std::shared_ptr<TWaitState> state = FState;
    try {
        while (FComm->ReadBufUsed() <= 0 && !state->Done.load())
            skos::Sleep(1);
    } catch (...) {
        // A failing device ends the wait instead of leaving the waiting side blocked.
        state->Failed.store(true);
    }
    // The last use of the comm component and of anything the waiting side owns.
    state->Ended.SetEvent();
}

// --- starting and stopping --------------------------------------------------------------------

// Both threads exist before either runs: a handler on the event thread (without Sync) may write
// as soon as the event thread runs.
void TSkCustomComm::CreateThreads() {
    if (FEventMask != 0) {
        FEventThread = std::make_unique<TSkCommEventThread>(this);
        FEventThread->SetPriority(FEventPriority);
        FEventThread->SetSync(FSyncThreads);
    }
    if (!FDirectWrite) {
        auto writer = std::make_unique<TSkCommWriteThread>(this);
        writer->SetPriority(FWritePriority);
        writer->SetSync(FSyncThreads);
        TSkLockGuard lock(FWriteSection);
        FWriteThread = std::move(writer);
    }
    if (FEventThread)
        FEventThread->Start();
    if (FWriteThread)
        FWriteThread->Start();
}

void TSkCustomComm::DestroyThreads() {
    ReleaseThread(FEventThread);
    // Writers on other threads may be using the write thread: no new one finds it, those in it
    // are woken by the stop (their writes are refused from then on), and it goes once they have
    // left.
    std::unique_ptr<TSkCommWriteThread> writer;
    {
        TSkLockGuard lock(FWriteSection);
        writer = std::move(FWriteThread);
    }
    if (!writer)
        return;
    if (!writer->Suspended()) {
        writer->StopThread();
        AwaitWriters();
    }
    ReleaseThread(writer);
}

void TSkCustomComm::SetEventPriority(skfw::TThreadPriority value) {
    if (value == FEventPriority)
        return;
    FEventPriority = value;
    if (FEventThread)
        FEventThread->SetPriority(value);
}

void TSkCustomComm::SetWritePriority(skfw::TThreadPriority value) {
    if (value == FWritePriority)
        return;
    FWritePriority = value;
    if (FWriteThread)
        FWriteThread->SetPriority(value);
}

}  // namespace skcomm
