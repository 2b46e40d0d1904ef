// The comm component's data and line-control interface: writing (queued or direct), reading,
// queue sizes, purges, status queries and the line functions.
#include <algorithm>
#include <mutex>
#include <vector>

#include "core/SkComm.h"
#include "core/SkConst.h"
#include "framework/Application.h"
#include "platform/Errors.h"
#include "platform/Sync.h"

namespace skcomm {

namespace {

// A negative timeout means wait without limit; 0 becomes a single check that does not block.
skos::DWORD Millis(std::int32_t timeout) {
    return timeout < 0 ? skos::INFINITE : static_cast<skos::DWORD>(timeout);
}

// Waits up to `timeout` ms for an overlapped operation that is pending. Completed: the count
// the device reports (0 when it reports a failure). Not completed in time: cancelled, its
// completion awaited, and 0.
skos::DWORD AwaitOverlapped(skos::HANDLE device, skos::OVERLAPPED& overlapped, TSkWaitEvent& done,
                            std::int32_t timeout) {
    skos::DWORD count = 0;
    if (done.WaitFor(Millis(timeout)) == wrSignaled) {
        if (!skos::GetOverlappedResult(device, &overlapped, &count, skos::FALSE))
            count = 0;
        return count;
    }
    // The operation still refers to the caller's OVERLAPPED and buffer, so it may not be left
    // running when this returns.
    skos::CancelIoEx(device, &overlapped);
    // The last argument TRUE blocks until the cancelled operation has really ended; only then may
    // the caller's stack frame go away.
    skos::GetOverlappedResult(device, &overlapped, &count, skos::TRUE);
    return 0;
}

}  // namespace

// --- writing ----------------------------------------------------------------------------------

std::int32_t TSkCustomComm::WriteBuf(const void* buf, std::int32_t count) {
    if (!Active())
        return 0;
    // Relaxed order is enough for a plain counter: no other data is published through it.
    FWriteRequests.fetch_add(1, std::memory_order_relaxed);
    if (FDirectWrite)
        return WriteDirect(buf, count);
    bool queued = false;
    {
        // A Close on another thread waits for this writer before it frees the thread.
        TSkCommWriteThread* const writer = EnterWriter();
        // A destructor does the leaving, so the writer count also drops when WriteData exits by an
        // exception; otherwise AwaitWriters would wait forever.
        struct Leave {
            TSkCustomComm& comm;
            ~Leave() { comm.LeaveWriter(); }
        } leave{*this};
        // A null writer means there is no write thread at the moment, and counts as not queued.
        queued = writer != nullptr && writer->WriteData(buf, count);
    }
    if (!queued) {
        // A handler run while waiting for room may have closed the port.
        if (!Active())
            return 0;
        // A recorded device error explains the failure better than a full queue, so it is reported
        // first, with its own code.
        if (const skos::DWORD lost = FLostError.load())
            Error(sWriteError, lost);
        Error(sOutputFull);
    }
    // On the queued path this is the number of bytes accepted, not the number already sent.
    return count;
}

namespace {

// The components whose WriteBuf runs on this thread, innermost last: a handler that a waiting
// writer runs may close the port, and the close must not wait for that writer.
thread_local std::vector<const TSkCustomComm*> tWritingTo;

}  // namespace

// Registers the calling thread as a writer and hands out the write thread. The pointer is read and
// the count raised under one hold of FWriteSection, so whoever holds that lock never finds a
// writer that has the pointer but is not yet counted. The lock is released on return, which leaves
// it free while WriteData waits for room. Each call needs one LeaveWriter on the same thread.
TSkCommWriteThread* TSkCustomComm::EnterWriter() {
    tWritingTo.push_back(this);
    TSkLockGuard lock(FWriteSection);
    {
        std::lock_guard<std::mutex> count(FWritersMutex);
        ++FWriters;
    }
    return FWriteThread.get();
}

void TSkCustomComm::LeaveWriter() {
    // Calls on one thread nest, so the last entry is the one that belongs to this call.
    tWritingTo.pop_back();
    {
        std::lock_guard<std::mutex> count(FWritersMutex);
        --FWriters;
    }
    // Waiters may accept different counts, so all of them are woken to check their own condition.
    FWritersLeft.notify_all();
}

// Blocks until the only writers left are those further up this thread's own call stack. With
// FWriters at 3 and one of them on this thread, `here` is 1 and the wait ends once the two others
// have left. Waiting for 0 would deadlock, as this thread's own WriteBuf cannot return before this
// does.
void TSkCustomComm::AwaitWriters() {
    const auto here = static_cast<int>(std::count(tWritingTo.begin(), tWritingTo.end(), this));
    std::unique_lock<std::mutex> count(FWritersMutex);
    FWritersLeft.wait(count, [&] { return FWriters <= here; });
}

std::int32_t TSkCustomComm::WriteDirect(const void* buf, std::int32_t count) {
    // Held until the operation ends, because all direct writes share one event and a second one
    // would disturb the wait.
    TSkLockGuard lock(FWriteSection);
    const skos::HANDLE device = FHandle;
    skos::OVERLAPPED overlapped{};
    overlapped.hEvent = FDirectWriteEvent.Handle();
    skos::DWORD written = 0;
    // A negative count is raised to 0; cast directly, -1 would ask for 4294967295 bytes.
    if (skos::WriteFile(device, buf, static_cast<skos::DWORD>(std::max(count, 0)), &written,
                        &overlapped))
        return static_cast<std::int32_t>(written);
    if (skos::GetLastError() != skos::ERROR_IO_PENDING)
        Error(sWriteError);
    return static_cast<std::int32_t>(
        AwaitOverlapped(device, overlapped, FDirectWriteEvent, FBuffers->WriteTimeout()));
}

// True only if the whole text was taken. With the port closed WriteBuf gives 0, so any text but an
// empty one yields false.
bool TSkCustomComm::WriteText(const std::string& s) {
    return WriteBuf(s.data(), static_cast<std::int32_t>(s.size())) ==
           static_cast<std::int32_t>(s.size());
}

bool TSkCustomComm::WriteChar(char ch) {
    return WriteBuf(&ch, 1) == 1;
}

// --- reading ----------------------------------------------------------------------------------

std::int32_t TSkCustomComm::ReadBuf(void* buf, std::int32_t count) {
    if (!Active())
        return 0;
    // Reads share FEvent, so one must finish before the next starts.
    TSkLockGuard lock(FGlobalSection);
    const skos::HANDLE device = FHandle;
    skos::OVERLAPPED overlapped{};
    overlapped.hEvent = FEvent.Handle();
    skos::DWORD read = 0;
    if (!skos::ReadFile(device, buf, static_cast<skos::DWORD>(std::max(count, 0)), &read,
                        &overlapped)) {
        if (skos::GetLastError() != skos::ERROR_IO_PENDING)
            Error(sReadError);
        read = AwaitOverlapped(device, overlapped, FEvent, FBuffers->ReadTimeout());
    }
    FBytesRead.fetch_add(read, std::memory_order_relaxed);
    return static_cast<std::int32_t>(read);
}

bool TSkCustomComm::ReadChar(char& ch) {
    return ReadBuf(&ch, 1) == 1;
}

bool TSkCustomComm::WaitChar(std::int32_t timeOut) {
    // The thread releases itself; what is waited on is the state it shares with this call.
    const auto state = std::make_shared<TWaitThread::TWaitState>();
    new TWaitThread(this, state);  // owned by the thread itself (it releases itself)
    if (state->Ended.WaitFor(Millis(timeOut)) == wrSignaled)
        return !state->Failed.load();
    // Asks the thread to stop, then waits for it without limit: it was given a pointer to this
    // component and must be done with it before the caller goes on.
    state->Done.store(true);
    state->Ended.WaitFor(skos::INFINITE);
    return false;
}

bool TSkCustomComm::ReadCharWait(char& ch, std::int32_t timeOut) {
    // The result is ignored on purpose: the read below decides, and still finds a character that
    // came in just as the wait ran out.
    WaitChar(timeOut);
    return ReadChar(ch);
}

std::string TSkCustomComm::ReadText() {
    const std::int32_t waiting = ReadBufUsed();
    if (waiting <= 0)
        return {};
    std::string s(static_cast<std::size_t>(waiting), '\0');
    const std::int32_t n = ReadBuf(s.data(), waiting);
    // The read may deliver fewer bytes than were reported waiting, so the unused tail is cut off.
    s.resize(static_cast<std::size_t>(std::max(n, 0)));
    return s;
}

// --- queue sizes ------------------------------------------------------------------------------

std::int32_t TSkCustomComm::ReadBufUsed() {
    return static_cast<std::int32_t>(QueryCommStatus().Status.cbInQue);
}

std::int32_t TSkCustomComm::ReadBufFree() {
    if (!Active())
        return 0;
    return FBuffers->ReadSize() - ReadBufUsed();
}

std::int32_t TSkCustomComm::UARTReadBufUsed() {
    return ReadBufUsed();
}

std::int32_t TSkCustomComm::UARTWriteBufUsed() {
    return static_cast<std::int32_t>(QueryCommStatus().Status.cbOutQue);
}

std::int32_t TSkCustomComm::WriteBufUsed() {
    if (!Active())
        return 0;
    // Direct writes bypass the write thread's buffer, so the driver's output queue is the one to
    // measure.
    if (FDirectWrite)
        return UARTWriteBufUsed();
    TSkLockGuard lock(FWriteSection);
    return FWriteThread ? FWriteThread->Buffer()->Size() : 0;
}

std::int32_t TSkCustomComm::WriteBufFree() {
    if (!Active())
        return 0;
    return FBuffers->WriteSize() - WriteBufUsed();
}

// --- purging ----------------------------------------------------------------------------------

void TSkCustomComm::PurgeRead() {
    PurgeBuffers(skos::PURGE_RXABORT | skos::PURGE_RXCLEAR);
}

void TSkCustomComm::PurgeWrite() {
    PurgeBuffers(skos::PURGE_TXABORT | skos::PURGE_TXCLEAR);
}

void TSkCustomComm::PurgeReadWrite() {
    PurgeBuffers(skos::PURGE_TXABORT | skos::PURGE_TXCLEAR | skos::PURGE_RXABORT |
                 skos::PURGE_RXCLEAR);
}

void TSkCustomComm::PurgeBuffers(skos::DWORD flags) {
    if (!Active())
        return;
    TSkLockGuard lock(FGlobalSection);
    // Any flags other than the pure read pair include the output side, so the bytes still queued
    // in the write thread are dropped too, before the driver's own queue.
    if (flags != (skos::PURGE_RXABORT | skos::PURGE_RXCLEAR) && FWriteThread)
        FWriteThread->PurgeWrite();
    Watch(skos::PurgeComm(FHandle, flags), sPurgeError);
}

// --- line control -----------------------------------------------------------------------------

void TSkCustomComm::SetDTR(bool value) {
    // Under handshake the driver runs this line itself. The check comes before the one for an open
    // port, so it throws on a closed port as well.
    if (FFlowControl->ControlDtr() == dtrHandshake)
        throw ESkCommError(sDtrHandshake);
    ToggleCommState(value ? skos::SETDTR : skos::CLRDTR);
}

void TSkCustomComm::SetRTS(bool value) {
    const TSkControlRts rts = FFlowControl->ControlRts();
    if (rts == rtsHandshake || rts == rtsToggle)
        throw ESkCommError(sRtsHandshake);
    ToggleCommState(value ? skos::SETRTS : skos::CLRRTS);
}

void TSkCustomComm::SetBreak(bool value) {
    ToggleCommState(value ? skos::SETBREAK : skos::CLRBREAK);
}

void TSkCustomComm::SetXon(bool value) {
    ToggleCommState(value ? skos::SETXON : skos::SETXOFF);
}

void TSkCustomComm::ResetDev() {
    ToggleCommState(skos::RESETDEV);
}

void TSkCustomComm::ToggleCommState(skos::DWORD func) {
    if (!Active())
        return;
    Watch(skos::EscapeCommFunction(FHandle, func), sCommFunctionError);
}

// --- status -----------------------------------------------------------------------------------

TSkCommStatus TSkCustomComm::GetCommStatus() {
    // Keeps the query and the reset of the collected errors together, so none recorded in between
    // is lost. QueryCommStatus takes the same lock again, which therefore has to be re-entrant.
    TSkLockGuard lock(FGlobalSection);
    TSkCommStatus status = QueryCommStatus();
    status.Errors = FUnreportedErrors;
    FUnreportedErrors = 0;
    return status;
}

TSkCommStatus TSkCustomComm::QueryCommStatus() {
    TSkLockGuard lock(FGlobalSection);
    TSkCommStatus status;
    if (!Active())
        return status;
    skos::DWORD errors = 0;
    Watch(skos::ClearCommError(FHandle, &errors, &status.Status), sStatusError);
    // ClearCommError resets the device's error flags on every call, even one made just for a queue
    // size. They are gathered here until GetCommStatus hands them out: 0x8 from one query and 0x2
    // from the next give 0xA.
    FUnreportedErrors |= errors;
    return status;
}

bool TSkCustomComm::GetComStat(int index) {
    const TSkCommStatus status = QueryCommStatus();
    if (index < 1 || index > 8)
        return false;
    // Index 1 is the lowest bit. With flags 0x05, index 3 shifts by 2 and gives true, while index
    // 2 gives false.
    return ((status.Status.Flags & 0xFF) >> (index - 1) & 1) != 0;
}

bool TSkCustomComm::GetModemStatus(int index) {
    // Stays 0 on a closed port, so every line then reads as off.
    skos::DWORD modem = 0;
    if (Active())
        Watch(skos::GetCommModemStatus(FHandle, &modem), sModemStateError);
    static constexpr skos::DWORD kLines[4] = {skos::MS_CTS_ON, skos::MS_DSR_ON, skos::MS_RING_ON,
                                              skos::MS_RLSD_ON};
    if (index < 1 || index > 4)
        return false;
    return (modem & kLines[index - 1]) != 0;
}

bool TSkCustomComm::ClearLineErrors() {
    // Taking the errors also resets them, so each is reported once.
    const TSkCommStatus status = GetCommStatus();
    if (status.Errors == 0)
        return false;
    if (FOnError) {
        try {
            FOnError(this, static_cast<std::int32_t>(status.Errors));
        } catch (...) {
            // An exception from the handler stops here, so the caller can still pass the line
            // event on to its clients.
            skfw::Application().HandleException(this);
        }
    }
    return true;
}

}  // namespace skcomm
