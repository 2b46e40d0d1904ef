/*
 * Holds the input and output queues, line state, errors and events of a serial device and runs
 * reads, writes and event waits against them. Bytes a backend hands to Receive fill the waiting
 * reads; bytes of the writes pass through the output queue, from which the backend takes them with
 * PeekOutput and ConsumeOutput. One mutex guards this state, and what the backend must hear is
 * gathered as notice bits that Deliver passes on after unlocking. A timer thread, started when an
 * operation first needs a time limit, completes those whose time is up. Close ends the pending
 * operations, drops the backend and stops that thread.
 */
#include "platform/CommDriver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/SpinningMutex.h"
#include "platform/Sync.h"

namespace skos::detail {

namespace {

using Clock = std::chrono::steady_clock;

// The two default sizes also stand in for a stored size of 0, see InCap and OutCap.
constexpr DWORD kDefaultInQueue = 4096;
constexpr DWORD kDefaultOutQueue = 2048;
// The errors that belong to a received byte or to ReceiveError. Breaks and input overflow are left
// out because they come in through methods of their own.
constexpr DWORD kByteErrors = CE_RXPARITY | CE_FRAME | CE_OVERRUN;
// The events a backend may raise directly through SignalEvents. The others are derived here from
// bytes, lines and queues.
constexpr DWORD kBackendEvents = EV_PERR | EV_EVENT1 | EV_EVENT2;

// Notifications collected under the core's lock and delivered after it is released.
enum Notice : unsigned {
    // Separate bits, so that a notification asked for several times during one call is delivered
    // once.
    kNoticeLines = 1,
    kNoticePurged = 2,
    kNoticeOutput = 4,
    kNoticeInputRoom = 8,
    kNoticeReset = 16,
    kNoticeInputPurged = 32,
};

// A ticket of PeekOutput: the purge epoch, whether a flow-control character came first, and
// which one.
constexpr std::uint64_t kTicketFlowBit = 0x100;
// Bits 0 to 7 hold the character, bit 8 the flag and the bits from 9 up the epoch. Epoch 3 with a
// pending character 19 gives 3 * 512 + 256 + 19 = 1811.
constexpr int kTicketEpochShift = 9;

}  // namespace

// The state is held by shared_ptr so that the timer thread can keep it alive on its own. Methods
// whose names end in Locked expect the caller to hold mu; several of them only set bits in notes,
// which reach the backend when a caller ends with Deliver.
struct CommDriver::Impl {
    // A read that is still waiting for bytes. The buffer and the record belong to the caller and
    // must stay valid until Complete has run, because the bytes are copied in on whichever thread
    // calls ServeReadsLocked.
    struct ReadOp {
        BYTE* buffer;
        DWORD want;
        DWORD got;
        OVERLAPPED* ov;
        std::optional<Clock::time_point> deadline;
        // Takes effect once got is above 0, so a silent line does not end a read through it.
        DWORD interval;  // ms between bytes, 0 for none
        Clock::time_point lastByte;
        bool anyByte;  // complete as soon as there is at least one byte
    };
    // A write whose bytes have not all fitted into the output queue. The caller's buffer is read
    // again each time room appears, so it must stay unchanged until the record completes.
    struct WriteOp {
        const BYTE* buffer;
        DWORD want;
        DWORD taken;
        OVERLAPPED* ov;
        std::optional<Clock::time_point> deadline;
    };
    // The one event wait there can be. The mask it points to is filled just before the record
    // completes.
    struct WaitOp {
        DWORD* mask;
        OVERLAPPED* ov;
    };

    // Released around calls into the backend, because a backend may call straight back into the
    // driver and those methods take this mutex themselves.
    mutable SpinningMutex mu;
    std::condition_variable_any doneCv;  // an operation completed
    // Taken before mu and held across the backend's ApplyState, which mu must not be.
    std::mutex configMu;                 // serialises ApplyState
    std::shared_ptr<CommBackend> backend;
    BackendTraits traits;
    bool closed = false;
    // The first error given to DeviceLost. Once it is set, UsableLocked fails new operations with
    // this same code.
    DWORD lost = ERROR_SUCCESS;
    unsigned notes = 0;

    DCB dcb = CommDevice::DefaultDcb();
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    // Events seen since the last report that matched the mask at the time. They let a wait started
    // too late still learn of them.
    DWORD history = 0;
    DWORD errors = 0;
    DWORD inSize = kDefaultInQueue;
    DWORD outSize = kDefaultOutQueue;
    std::deque<BYTE> in;
    std::deque<BYTE> out;
    std::deque<ReadOp> reads;
    std::deque<WriteOp> writes;
    std::optional<WaitOp> wait;

    ModemInputs modem;
    bool xoffHold = false;   // output held as if XOFF had been received
    bool rxStopped = false;  // input flow stopped at the XoffLim mark
    // Kept as the unsigned value of the character, so that -1 can mean none.
    int flowChar = -1;       // XON or XOFF waiting to be sent
    // The last flow-control character that went out was XOFF, so the other side still has to be
    // sent an XON.
    bool xoffSent = false;
    bool dtrLevel = true;
    bool rtsLevel = true;
    bool breakOn = false;
    // Remembers on which side of the 80 percent mark the input queue was, so that EV_RX80FULL is
    // raised on crossing it and not for each later byte.
    bool above80 = false;
    bool roomAwaited = false;   // Receive took fewer bytes than offered, or InputRoom() said 0
    bool drainAwaited = false;  // the queue was handed over; the device has yet to drain
    // Goes up with each purge of the output queue, which makes older PeekOutput tickets
    // recognisable.
    std::uint64_t outEpoch = 0;
    // What the backend was last told about or assumed to have; UpdateOutputsLocked compares
    // against it.
    ControlOutputs lastOutputs;

    std::thread timer;
    std::condition_variable_any timerCv;
    bool timerStop = false;
    // Weak, since a shared pointer to itself would keep the state from ever being freed.
    // EnsureTimerLocked turns it into the reference the timer thread holds.
    std::weak_ptr<Impl> self;

    // Starts lastOutputs at the levels of the default block, so that a notice arises only when the
    // lines move away from them.
    Impl() {
        AdoptLevelsLocked();
        lastOutputs = OutputsLocked();
    }

    // ---- Common checks and completion ----

    bool UsableLocked() const {
        // A closed handle is reported ahead of a lost device, and both ahead of a missing backend,
        // so the caller sees the most final reason.
        if (closed) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (lost != ERROR_SUCCESS) {
            SetLastError(lost);
            return false;
        }
        if (!backend) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return false;
        }
        return true;
    }
    // The test for calls from the backend side: it leaves the thread's last error alone and does
    // not ask for an attached backend.
    bool FeedableLocked() const { return !closed && lost == ERROR_SUCCESS; }

    // Publishes the result of an operation. The count and status are stored before the event is
    // set, because a caller woken by the event may read them at once, and the record is not
    // touched afterwards since its owner may then reuse it. Callers blocked in Synchronous or
    // GetResult wake through doneCv.
    void Complete(OVERLAPPED* ov, DWORD status, DWORD count) {
        ov->Internal = status;
        ov->InternalHigh = count;
        if (ov->hEvent != 0)
            SetEvent(ov->hEvent);
        doneCv.notify_all();
    }

    // A transfer needs a buffer unless it moves nothing; clears the caller's count.
    static bool CheckBuffer(const void* buffer, DWORD count, DWORD* done) {
        if (done != nullptr)
            *done = 0;
        if (buffer == nullptr && count > 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return true;
    }

    // Starts an operation on the record: pending, its event reset.
    bool BeginLocked(OVERLAPPED* ov) {
        // A failed check leaves the record untouched, so it does not look pending when nothing was
        // started.
        if (!UsableLocked())
            return false;
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
        if (ov->hEvent != 0)
            ResetEvent(ov->hEvent);
        return true;
    }

    // End the pending operations started with `ov` (all of them for null) with `status`; each
    // returns whether there was one.
    template <class Op>
    bool EndOpsLocked(std::deque<Op>& ops, DWORD Op::*transferred, OVERLAPPED* ov, DWORD status) {
        bool found = false;
        for (auto it = ops.begin(); it != ops.end();) {
            if (ov == nullptr || it->ov == ov) {
                Complete(it->ov, status, (*it).*transferred);
                it = ops.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        return found;
    }
    bool EndReadsLocked(OVERLAPPED* ov, DWORD status) {
        return EndOpsLocked(reads, &ReadOp::got, ov, status);
    }
    bool EndWritesLocked(OVERLAPPED* ov, DWORD status) {
        const bool found = EndOpsLocked(writes, &WriteOp::taken, ov, status);
        if (found) {
            // A later write may take its turn; toggled RTS follows the pending output.
            FeedWritesLocked();
            UpdateOutputsLocked();
        }
        return found;
    }
    bool EndWaitLocked(OVERLAPPED* ov, DWORD status) {
        // A record that belongs to a read or write does not match here, so Cancel can try the same
        // record against all three kinds.
        if (!wait || (ov != nullptr && wait->ov != ov))
            return false;
        *wait->mask = 0;
        Complete(wait->ov, status, 0);
        wait.reset();
        return true;
    }
    void FailAllLocked(DWORD status) {
        EndReadsLocked(nullptr, status);
        EndWritesLocked(nullptr, status);
        EndWaitLocked(nullptr, status);
    }

    // Hands the collected notifications to the backend with the lock released.
    void Deliver(std::unique_lock<SpinningMutex>& lock) {
        // The bits are taken and cleared while the lock is still held, so that two threads do not
        // deliver the same notice. The shared pointer copy keeps the backend alive through the
        // calls below even if Close drops it meanwhile.
        const unsigned n = notes;
        notes = 0;
        std::shared_ptr<CommBackend> b = closed ? nullptr : backend;
        lock.unlock();
        if (!b || n == 0)
            return;
        // Lines come first and purges precede OutputAvailable, so the backend discards its old
        // bytes before it is told to fetch new ones.
        if (n & kNoticeLines)
            b->ControlLinesChanged();
        if (n & kNoticePurged)
            b->OutputPurged();
        if (n & kNoticeInputPurged)
            b->InputPurged();
        if (n & kNoticeReset)
            b->ResetDevice();
        if (n & kNoticeOutput)
            b->OutputAvailable();
        if (n & kNoticeInputRoom)
            b->InputSpaceAvailable();
    }

    // The backend to ask for fresh modem levels, or null when the core is not usable (last error
    // set).
    std::shared_ptr<CommBackend> HookLocked() const { return UsableLocked() ? backend : nullptr; }

    // ---- Events ----

    void RaiseLocked(DWORD events) {
        // Events outside the mask are dropped here and not remembered, so widening the mask later
        // does not bring them back.
        events &= mask;
        if (events == 0)
            return;
        history |= events;
        // A waiting caller gets everything gathered since the last report, and the history is
        // emptied so that a later wait does not report it again. The mask is written before
        // Complete because the waiter may read it as soon as the record is done.
        if (wait) {
            *wait->mask = history;
            history = 0;
            Complete(wait->ov, ERROR_SUCCESS, 0);
            wait.reset();
        }
    }

    // ---- Lines and flow control ----

    DWORD InCap() const { return inSize == 0 ? kDefaultInQueue : inSize; }
    DWORD OutCap() const { return outSize == 0 ? kDefaultOutQueue : outSize; }
    DWORD DtrMode() const { return DcbDtrControl(dcb); }
    DWORD RtsMode() const { return DcbRtsControl(dcb); }
    bool Flag(DWORD f) const { return (dcb.Flags & f) != 0; }

    // Counts the queued bytes plus what the pending writes still hold back. With 2048 bytes queued
    // from a write of 5000, the result is 2048 + 2952 = 5000.
    std::size_t OutputPendingLocked() const {
        std::size_t n = out.size();
        for (const WriteOp& w : writes)
            n += w.want - w.taken;
        return n;
    }

    // Works out the levels the lines should have now. With handshake a line follows rxStopped, and
    // with toggle RTS is up while output is pending; the levels set through Escape count only in
    // the other modes, though they are stored in each.
    ControlOutputs OutputsLocked() const {
        ControlOutputs o;
        o.dtr = DtrMode() == DTR_CONTROL_HANDSHAKE ? !rxStopped : dtrLevel;
        switch (RtsMode()) {
            case RTS_CONTROL_HANDSHAKE:
                o.rts = !rxStopped;
                break;
            case RTS_CONTROL_TOGGLE:
                o.rts = OutputPendingLocked() > 0;
                break;
            default:
                o.rts = rtsLevel;
                break;
        }
        o.breakOn = breakOn;
        return o;
    }

    // To be called after a change to anything OutputsLocked reads: the modes, rxStopped, the
    // pending output, the levels or the break. A call that changes nothing costs the backend no
    // notice.
    void UpdateOutputsLocked() {
        const ControlOutputs now = OutputsLocked();
        if (now.dtr != lastOutputs.dtr || now.rts != lastOutputs.rts ||
            now.breakOn != lastOutputs.breakOn) {
            lastOutputs = now;
            notes |= kNoticeLines;
        }
    }

    // The line levels that SetCommState sets from the control modes.
    void AdoptLevelsLocked() {
        // DTR counts as up for both enable and handshake, RTS for enable alone. This overwrites
        // levels set earlier through Escape.
        dtrLevel = DtrMode() != DTR_CONTROL_DISABLE;
        rtsLevel = RtsMode() == RTS_CONTROL_ENABLE;
    }

    bool CtsHoldLocked() const { return Flag(DCB_fOutxCtsFlow) && !modem.cts; }
    bool DsrHoldLocked() const { return Flag(DCB_fOutxDsrFlow) && !modem.dsr; }
    // Data may not go out (a pending flow-control character still may, except during a break).
    bool OutputHeldLocked() const {
        return breakOn || xoffHold || CtsHoldLocked() || DsrHoldLocked() ||
               (Flag(DCB_fInX) && xoffSent && !Flag(DCB_fTXContinueOnXoff));
    }

    // Replaces a character that is still waiting, so at most one is pending and the newest
    // decision wins. The cast keeps characters above 127 from turning negative and being taken for
    // none.
    void QueueFlowCharLocked(char c) {
        flowChar = static_cast<BYTE>(c);
        notes |= kNoticeOutput;
    }

    // Stops input flow when the free room falls to XoffLim, resumes it when the count falls to
    // XonLim: by XOFF/XON with fInX, by the handshake lines with DTR or RTS handshake.
    bool InputFlowOnLocked() const {
        return Flag(DCB_fInX) || DtrMode() == DTR_CONTROL_HANDSHAKE ||
               RtsMode() == RTS_CONTROL_HANDSHAKE;
    }

    // Moves rxStopped between its two marks. With a queue of 4096, XoffLim 512 and XonLim 2048,
    // input stops at 3584 bytes, where 512 are free, and resumes once 2048 or fewer are left. The
    // gap between the marks keeps the state from flipping with each byte.
    void UpdateInputFlowLocked() {
        const bool flowOn = InputFlowOnLocked();
        const long long count = static_cast<long long>(in.size());
        // Signed on purpose: Setup can shrink the queue below what it already holds, which makes
        // the room negative and still has to compare as below the mark.
        const long long room = static_cast<long long>(InCap()) - count;
        // Requiring at least one queued byte keeps an XoffLim as large as the queue from stopping
        // input while there is nothing to drain, a stop that no read could lift.
        if (flowOn && !rxStopped && count > 0 && room <= dcb.XoffLim) {
            rxStopped = true;
            if (Flag(DCB_fInX))
                QueueFlowCharLocked(dcb.XoffChar);
        } else if (rxStopped && (!flowOn || count <= dcb.XonLim)) {
            rxStopped = false;
            // Input may resume before the backend has fetched the XOFF; it is then withdrawn, and
            // no XON is needed. If an XOFF did go out, an XON must follow, also when flow control
            // has just been switched off, or the sender would stay halted.
            if (flowChar == static_cast<BYTE>(dcb.XoffChar) && !xoffSent) {
                flowChar = -1;  // the XOFF never went out: nothing to take back
            } else if (xoffSent) {
                QueueFlowCharLocked(dcb.XonChar);
            }
        }
        if (!Flag(DCB_fInX) && xoffSent && !rxStopped) {
            xoffSent = false;  // software input flow was switched off
        }
        UpdateOutputsLocked();
    }

    // Compares count * 5 with size * 4 to avoid fractions, in 64 bits so that large sizes do not
    // overflow. For 4096 the mark lies at 3277 bytes: 16385 reaches 16384, while 3276 gives 16380.
    // A null pointer only updates the remembered side.
    void UpdateRx80Locked(DWORD* events) {
        const bool above =
            static_cast<std::uint64_t>(in.size()) * 5 >= static_cast<std::uint64_t>(InCap()) * 4;
        if (above && !above80 && events != nullptr)
            *events |= EV_RX80FULL;
        above80 = above;
    }

    // After bytes left the input queue.
    void InputDrainedLocked() {
        UpdateRx80Locked(nullptr);
        UpdateInputFlowLocked();
        // Clearing the flag makes this a single notice per request; a backend that was never
        // refused room is not disturbed.
        if (roomAwaited && in.size() < InCap()) {
            roomAwaited = false;
            notes |= kNoticeInputRoom;
        }
    }

    // ---- Reads ----

    static bool ReadDone(const ReadOp& r) { return r.got == r.want || (r.anyByte && r.got > 0); }

    // Moves queued bytes into the pending reads, oldest first, and completes the full ones.
    void ServeReadsLocked() {
        // The oldest read takes bytes until it is done, so a later one gets none before that.
        // Wants of 10 and 5 with 12 bytes queued complete the first and leave the second waiting
        // with 2.
        bool moved = false;
        while (!reads.empty() && !in.empty()) {
            ReadOp& r = reads.front();
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(r.want - r.got, in.size()));
            std::copy_n(in.begin(), n, r.buffer + r.got);
            in.erase(in.begin(), in.begin() + n);
            r.got += n;
            moved = moved || n > 0;
            // The timer may be sleeping without a deadline or towards an outdated one, because the
            // gap between bytes starts to count only now. Waking it makes it compute its next
            // deadline afresh.
            if (n > 0 && r.interval != 0) {
                r.lastByte = Clock::now();
                timerCv.notify_one();
            }
            if (!ReadDone(r))
                break;
            Complete(r.ov, ERROR_SUCCESS, r.got);
            reads.pop_front();
        }
        // Done once after the loop, so that flow control sees the final count and not the steps in
        // between.
        if (moved)
            InputDrainedLocked();
    }

    // ---- Writes ----

    // Takes bytes of the pending writes into the output queue, oldest first, and completes the
    // writes whose bytes were all taken.
    void FeedWritesLocked() {
        // A write completes when its last byte is in the queue, not when the device has sent it.
        // With a queue of 2048, a write of 5000 hands over 2048 at once and stays pending with
        // 2952 until the backend consumes output.
        bool fed = false;
        while (!writes.empty()) {
            WriteOp& w = writes.front();
            // After Setup has shrunk the queue it can hold more than its size; the test keeps the
            // subtraction from wrapping round.
            const std::size_t room = out.size() < OutCap() ? OutCap() - out.size() : 0;
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(w.want - w.taken, room));
            out.insert(out.end(), w.buffer + w.taken, w.buffer + w.taken + n);
            w.taken += n;
            fed = fed || n > 0;
            if (w.taken < w.want)
                break;
            Complete(w.ov, ERROR_SUCCESS, w.taken);
            writes.pop_front();
        }
        if (fed)
            notes |= kNoticeOutput;
    }

    // ---- Timeouts ----

    std::optional<Clock::time_point> EarliestDeadlineLocked() const {
        // Must use the same conditions as ExpireLocked. A deadline counted here that did not
        // expire there would leave the timer thread spinning.
        std::optional<Clock::time_point> best;
        auto consider = [&](Clock::time_point t) {
            if (!best || t < *best)
                best = t;
        };
        for (const ReadOp& r : reads) {
            if (r.deadline)
                consider(*r.deadline);
            if (r.interval != 0 && r.got > 0)
                consider(r.lastByte + std::chrono::milliseconds(r.interval));
        }
        for (const WriteOp& w : writes) {
            if (w.deadline)
                consider(*w.deadline);
        }
        return best;
    }

    // Completes the operations whose time is up (with what they have transferred so far).
    void ExpireLocked(Clock::time_point now) {
        // Running out of time is a success with a short count, possibly 0, and not an error. The
        // total limit and the gap between bytes are tested separately, and either one ends the
        // read.
        for (auto it = reads.begin(); it != reads.end();) {
            const bool total = it->deadline && now >= *it->deadline;
            const bool gap = it->interval != 0 && it->got > 0 &&
                             now >= it->lastByte + std::chrono::milliseconds(it->interval);
            if (total || gap) {
                Complete(it->ov, ERROR_SUCCESS, it->got);
                it = reads.erase(it);
            } else {
                ++it;
            }
        }
        bool writesEnded = false;
        for (auto it = writes.begin(); it != writes.end();) {
            if (it->deadline && now >= *it->deadline) {
                Complete(it->ov, ERROR_SUCCESS, it->taken);
                it = writes.erase(it);
                writesEnded = true;
            } else {
                ++it;
            }
        }
        if (writesEnded) {
            // A later write may now take its turn; toggled RTS follows the pending output.
            FeedWritesLocked();
            UpdateOutputsLocked();
        }
        ServeReadsLocked();
    }

    // The notice makes a running timer thread look at the new operation, whose deadline may be
    // earlier than the one it sleeps towards.
    void EnsureTimerLocked() {
        timerCv.notify_one();
        // Without the test for closed, a thread could start after Close had already collected the
        // old one, and nobody would stop it.
        if (timer.joinable() || closed)
            return;
        // The lambda owns a reference to the state, so the thread can outlive the CommDriver when
        // Close had to detach it.
        timer = std::thread([keep = self.lock()] { keep->TimerLoop(); });
    }

    // Sleeps until the earliest deadline, or until notified when there is none. Early and spurious
    // wake-ups do no harm, since ExpireLocked checks the times again and the loop then computes a
    // new deadline.
    void TimerLoop() {
        std::unique_lock<SpinningMutex> lock(mu);
        while (!timerStop) {
            const auto next = EarliestDeadlineLocked();
            if (next) {
                timerCv.wait_until(lock, *next);
            } else {
                timerCv.wait(lock);
            }
            if (timerStop)
                break;
            ExpireLocked(Clock::now());
            // Expired writes can make room for later ones or drop a toggled RTS, so the backend
            // has to hear of it from here. Deliver releases the lock, which the loop needs back.
            Deliver(lock);
            lock.lock();
        }
    }

    // Ends a call that started an operation: completed at once (TRUE, the count filled in),
    // pending for a caller with a record (FALSE, ERROR_IO_PENDING), or waited for when the
    // caller passed none. Either way the backend first hears of what the call changed (bytes to
    // send, room made), which a blocked caller may be waiting for.
    BOOL FinishCall(std::unique_lock<SpinningMutex>& lock, OVERLAPPED* ov, bool pending,
                    bool blocking, DWORD* count) {
        // The backend may complete the operation during Deliver, before the lock is back. That is
        // harmless because Synchronous tests the record's status before it sleeps.
        if (pending && blocking) {
            Deliver(lock);
            lock.lock();
            const BOOL r = Synchronous(lock, ov, count);
            Deliver(lock);
            return r;
        }
        // Read before Deliver gives up the lock. For a pending record nothing is read after that
        // point, as it may complete and return to its owner at any time.
        if (!pending && count != nullptr)
            *count = static_cast<DWORD>(ov->InternalHigh);
        Deliver(lock);
        if (pending) {
            // Set after Deliver, so that calls made by the backend cannot replace the code.
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        return TRUE;
    }

    // Runs an operation to its end for a caller that passed no record.
    BOOL Synchronous(std::unique_lock<SpinningMutex>& lock, OVERLAPPED* ov, DWORD* count) {
        // The record lives on the caller's stack, so this must not return while a list still
        // refers to it. It has no time limit of its own: a deadline, a cancel, Close or DeviceLost
        // ends the operation through Complete.
        doneCv.wait(lock, [&] { return ov->Internal != STATUS_PENDING; });
        if (count != nullptr)
            *count = static_cast<DWORD>(ov->InternalHigh);
        if (ov->Internal != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(ov->Internal));
            return FALSE;
        }
        return TRUE;
    }
};

CommDriver::CommDriver() : impl_(std::make_shared<Impl>()) {
    // Cannot happen in the Impl constructor, because the shared pointer that owns the state does
    // not exist until that has finished.
    impl_->self = impl_;
}

// Needed even though the state is reference counted: a running timer thread holds a reference
// itself and would otherwise go on for ever.
CommDriver::~CommDriver() {
    Close();
}

// Once the driver is closed the backend is not kept, so a late Attach cannot bring it back to
// life.
void CommDriver::Attach(std::shared_ptr<CommBackend> backend, const BackendTraits& traits) {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    if (!impl_->closed) {
        impl_->backend = std::move(backend);
        impl_->traits = traits;
    }
}

// May run more than once, as when a handle is closed and the destructor follows. The later call
// finds the operations ended and the backend and thread already moved out.
void CommDriver::Close() {
    Impl& d = *impl_;
    std::shared_ptr<CommBackend> released;
    std::thread timer;
    {
        std::lock_guard<SpinningMutex> lock(d.mu);
        if (!d.closed) {
            d.closed = true;
            d.FailAllLocked(ERROR_OPERATION_ABORTED);
        }
        // Moved into a local declared outside the locked block, so that if this was the last
        // reference the backend is destroyed without the lock held.
        released = std::move(d.backend);
        d.timerStop = true;
        d.timerCv.notify_all();
        timer = std::move(d.timer);
    }
    // Joined without the lock, because the timer thread needs it to leave its wait and see
    // timerStop.
    if (timer.joinable()) {
        if (timer.get_id() == std::this_thread::get_id()) {
            timer.detach();  // closed from a notification on the timer thread: it ends by itself
        } else {
            timer.join();
        }
    }
}

// ---- Configuration ----

bool CommDriver::SetState(const DCB& dcb) {
    // Keeps two callers from configuring the device in one order and recording the blocks in the
    // other, which would leave State describing settings the device does not have.
    std::lock_guard<std::mutex> config(impl_->configMu);
    std::shared_ptr<CommBackend> backend;
    {
        std::lock_guard<SpinningMutex> lock(impl_->mu);
        if (impl_->lost != ERROR_SUCCESS) {
            SetLastError(impl_->lost);
            return false;
        }
        backend = impl_->backend;
    }
    // The device goes first: if it refuses the block, the recorded state stays as it was. Without
    // a backend the block is only recorded.
    if (backend && !backend->ApplyState(dcb))
        return false;
    AdoptState(dcb);
    return true;
}

void CommDriver::AdoptState(const DCB& dcb) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    // Has to be read before the block is replaced.
    const bool outXWasOn = d.Flag(DCB_fOutX);
    d.dcb = dcb;
    d.AdoptLevelsLocked();
    // With output flow control switched off, Receive no longer recognises an XON, so a hold left
    // over from an XOFF would have no end. A hold set by Escape while the flag was already off
    // stays.
    if (outXWasOn && !d.Flag(DCB_fOutX))
        d.xoffHold = false;
    d.UpdateInputFlowLocked();
    d.UpdateOutputsLocked();
    d.notes |= kNoticeOutput;  // the holds may have changed
    d.Deliver(lock);
}

DCB CommDriver::State() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->dcb;
}

COMMTIMEOUTS CommDriver::Timeouts() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->timeouts;
}

// Affects operations started afterwards; pending ones keep the deadlines computed when they began.
bool CommDriver::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    impl_->timeouts = timeouts;
    return true;
}

bool CommDriver::Setup(DWORD inQueue, DWORD outQueue) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (d.lost != ERROR_SUCCESS) {
        SetLastError(d.lost);
        return false;
    }
    // A size of 0 leaves that queue as it is: Setup(0, 8192) changes the output queue alone.
    if (inQueue != 0)
        d.inSize = inQueue;
    if (outQueue != 0)
        d.outSize = outQueue;
    // A larger queue may take more of the waiting writes, and may lift an input stop or end a
    // shortage of room. Shrinking discards no bytes, so the queues can stay above their size until
    // they drain.
    d.FeedWritesLocked();
    d.InputDrainedLocked();
    d.Deliver(lock);
    return true;
}

DWORD CommDriver::InQueueSize() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->inSize;
}

DWORD CommDriver::OutQueueSize() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->outSize;
}

DWORD CommDriver::Mask() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->mask;
}

bool CommDriver::SetMask(DWORD mask) {
    if ((mask & ~EV_ALL) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    if (d.lost != ERROR_SUCCESS) {
        SetLastError(d.lost);
        return false;
    }
    d.mask = mask;
    d.history = 0;
    // A pending wait ends successfully with a mask of 0, which is how its caller tells a mask
    // change from an event.
    d.EndWaitLocked(nullptr, ERROR_SUCCESS);
    return true;
}

DWORD CommDriver::LostError() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->lost;
}

// ---- Overlapped operations ----

BOOL CommDriver::Read(void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* overlapped) {
    Impl& d = *impl_;
    // Done before the lock, so the caller's count is 0 on each failure path that follows.
    if (!Impl::CheckBuffer(buffer, toRead, read))
        return FALSE;
    OVERLAPPED local{};
    OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.BeginLocked(ov))
        return FALSE;

    const COMMTIMEOUTS& t = d.timeouts;
    const auto now = Clock::now();
    Impl::ReadOp op{static_cast<BYTE*>(buffer), toRead, 0, ov, std::nullopt, 0, now, false};
    // An interval of MAXDWORD with both totals 0 means: return what is queued, even if that is
    // nothing.
    const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                        t.ReadTotalTimeoutConstant == 0;
    // This combination waits for the first byte but no longer than the constant, and then returns
    // whatever is there without filling the buffer.
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD) {
        op.anyByte = true;
        op.deadline = now + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
    } else if (!atOnce) {
        // Computed in 64 bits since multiplier times length can exceed 32. A multiplier of 10, 100
        // bytes and a constant of 500 give 1500 ms. A total of 0 means no overall limit.
        const std::uint64_t total =
            static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * toRead +
            t.ReadTotalTimeoutConstant;
        if (total > 0)
            op.deadline = now + std::chrono::milliseconds(total);
        // MAXDWORD in a combination not handled above leaves op.interval at 0, so only the total
        // limits the read.
        if (t.ReadIntervalTimeout != MAXDWORD)
            op.interval = t.ReadIntervalTimeout;
    }

    d.reads.push_back(op);
    d.ServeReadsLocked();
    // Reads are served in order, so the new one has completed exactly when it is no longer at the
    // back. Older pending reads come first even for a read that does not wait, which then returns
    // 0 bytes.
    bool pending = !d.reads.empty() && d.reads.back().ov == ov;
    if (pending && atOnce) {
        // Nothing more is waited for: complete with what the queue held.
        d.Complete(ov, ERROR_SUCCESS, d.reads.back().got);
        d.reads.pop_back();
        pending = false;
    } else if (pending && (d.reads.back().deadline || d.reads.back().interval != 0)) {
        d.EnsureTimerLocked();
    }
    return d.FinishCall(lock, ov, pending, overlapped == nullptr, read);
}

BOOL CommDriver::Write(const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
    Impl& d = *impl_;
    if (!Impl::CheckBuffer(buffer, toWrite, written))
        return FALSE;
    OVERLAPPED local{};
    OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.BeginLocked(ov))
        return FALSE;

    const COMMTIMEOUTS& t = d.timeouts;
    Impl::WriteOp op{static_cast<const BYTE*>(buffer), toWrite, 0, ov, std::nullopt};
    // The same formula as for reads, but without an interval. It limits the time until the bytes
    // are queued, not until they are sent.
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.WriteTotalTimeoutMultiplier) * toWrite +
        t.WriteTotalTimeoutConstant;
    if (total > 0)
        op.deadline = Clock::now() + std::chrono::milliseconds(total);
    d.writes.push_back(op);
    d.FeedWritesLocked();
    // With toggled RTS the line has to rise as soon as output is pending. The notice goes out in
    // Deliver ahead of OutputAvailable.
    d.UpdateOutputsLocked();
    const bool pending = !d.writes.empty() && d.writes.back().ov == ov;
    if (pending && d.writes.back().deadline)
        d.EnsureTimerLocked();
    return d.FinishCall(lock, ov, pending, overlapped == nullptr, written);
}

BOOL CommDriver::WaitEvent(DWORD* eventMask, OVERLAPPED* overlapped) {
    Impl& d = *impl_;
    if (eventMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    OVERLAPPED local{};
    OVERLAPPED* ov = overlapped != nullptr ? overlapped : &local;
    std::unique_lock<SpinningMutex> lock(d.mu);
    // UsableLocked comes first so that a closed or lost device keeps its own error code, which
    // BeginLocked then reports. A second wait is refused, and so is a wait with an empty mask,
    // which no event could end.
    if (d.UsableLocked() && (d.wait || d.mask == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!d.BeginLocked(ov))
        return FALSE;
    // Events that came before the call complete it at once, so nothing is missed between two
    // waits.
    if ((d.history & d.mask) != 0) {
        *eventMask = d.history & d.mask;
        d.history = 0;
        d.Complete(ov, ERROR_SUCCESS, 0);
        return TRUE;
    }
    d.wait = Impl::WaitOp{eventMask, ov};
    return d.FinishCall(lock, ov, true, overlapped == nullptr, nullptr);
}

BOOL CommDriver::GetResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    // Read under the lock because Complete changes the record under it. The state of the device is
    // not checked, so the result of an operation that Close ended can still be fetched.
    if (overlapped->Internal == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        d.doneCv.wait(lock, [&] { return overlapped->Internal != STATUS_PENDING; });
    }
    if (transferred != nullptr)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return FALSE;
    }
    return TRUE;
}

BOOL CommDriver::Cancel(OVERLAPPED* overlapped) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    // All three are tried without short-circuiting, since null means every pending operation. For
    // a cancelled write the bytes already taken stay queued and are still sent; the record's count
    // says how many.
    const bool reads = d.EndReadsLocked(overlapped, ERROR_OPERATION_ABORTED);
    const bool writes = d.EndWritesLocked(overlapped, ERROR_OPERATION_ABORTED);
    const bool wait = d.EndWaitLocked(overlapped, ERROR_OPERATION_ABORTED);
    // Bytes that arrived for a cancelled read stay queued for the next one.
    d.ServeReadsLocked();
    d.Deliver(lock);
    if (!reads && !writes && !wait) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

// ---- Status and line control ----

BOOL CommDriver::ClearError(DWORD* errors, COMSTAT* stat) {
    Impl& d = *impl_;
    // Asked for before taking the lock, because the backend answers by calling back into the
    // driver. The usability check comes afterwards, so it also covers a device lost in the
    // meantime.
    if (stat != nullptr) {
        RefreshModemInputs();
        RefreshInput();
    }
    std::lock_guard<SpinningMutex> lock(d.mu);
    if (!d.UsableLocked())
        return FALSE;
    if (errors != nullptr)
        *errors = d.errors;
    // The errors are cleared even when the caller passed no place to store them.
    d.errors = 0;
    if (stat != nullptr) {
        DWORD flags = 0;
        if (d.CtsHoldLocked())
            flags |= COMSTAT_fCtsHold;
        if (d.DsrHoldLocked())
            flags |= COMSTAT_fDsrHold;
        if (d.xoffHold)
            flags |= COMSTAT_fXoffHold;
        if (d.xoffSent)
            flags |= COMSTAT_fXoffSent;
        stat->Flags = flags;
        stat->cbInQue = static_cast<DWORD>(d.in.size());
        stat->cbOutQue = static_cast<DWORD>(d.OutputPendingLocked());
    }
    return TRUE;
}

BOOL CommDriver::ModemStatus(DWORD* modemStat) {
    if (modemStat == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Impl& d = *impl_;
    RefreshModemInputs();
    std::lock_guard<SpinningMutex> lock(d.mu);
    if (!d.UsableLocked())
        return FALSE;
    DWORD s = 0;
    if (d.modem.cts)
        s |= MS_CTS_ON;
    if (d.modem.dsr)
        s |= MS_DSR_ON;
    if (d.modem.ring)
        s |= MS_RING_ON;
    if (d.modem.rlsd)
        s |= MS_RLSD_ON;
    *modemStat = s;
    return TRUE;
}

void CommDriver::RefreshModemInputs() {
    std::shared_ptr<CommBackend> b;
    {
        std::lock_guard<SpinningMutex> lock(impl_->mu);
        b = impl_->HookLocked();
    }
    // Called without the lock, as the backend may report through SetModemInputs, which takes it.
    if (b)
        b->RefreshModemInputs();
}

void CommDriver::RefreshInput() {
    std::shared_ptr<CommBackend> b;
    {
        std::lock_guard<SpinningMutex> lock(impl_->mu);
        // Uses the quiet check, so a refresh that cannot happen leaves the last error alone.
        b = impl_->FeedableLocked() ? impl_->backend : nullptr;
    }
    if (b)
        b->RefreshInput();
}

BOOL CommDriver::Escape(DWORD function) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.UsableLocked())
        return FALSE;
    switch (function) {
        case SETXOFF:
            // Needs no notice: PeekOutput checks the hold and hands out no more data. Lifting the
            // hold does need one, or the backend would not know to ask again.
            d.xoffHold = true;
            break;
        case SETXON:
            d.xoffHold = false;
            d.notes |= kNoticeOutput;
            break;
        case SETRTS:
        case CLRRTS:
            // Stored in each mode but visible only where OutputsLocked uses it; with handshake or
            // toggle the call succeeds and the line does not move.
            d.rtsLevel = function == SETRTS;
            break;
        case SETDTR:
        case CLRDTR:
            d.dtrLevel = function == SETDTR;
            break;
        case SETBREAK:
        case CLRBREAK:
            d.breakOn = function == SETBREAK;
            d.notes |= kNoticeOutput;
            break;
        case RESETDEV:
            d.notes |= kNoticeReset;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    d.UpdateOutputsLocked();
    d.Deliver(lock);
    return TRUE;
}

BOOL CommDriver::Purge(DWORD flags) {
    if ((flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.UsableLocked())
        return FALSE;
    // Aborting comes before clearing. With both flags the writes are gone when FeedWritesLocked
    // runs, so the queue stays empty; with PURGE_TXCLEAR alone, the pending writes continue into
    // the freed room.
    if (flags & PURGE_TXABORT)
        d.EndWritesLocked(nullptr, ERROR_OPERATION_ABORTED);
    if (flags & PURGE_RXABORT)
        d.EndReadsLocked(nullptr, ERROR_OPERATION_ABORTED);
    if (flags & PURGE_TXCLEAR) {
        d.out.clear();
        // Outdates the tickets of bytes a backend has peeked but not yet consumed, see
        // ConsumeOutput.
        ++d.outEpoch;
        d.notes |= kNoticePurged;
        d.FeedWritesLocked();
    }
    if (flags & PURGE_RXCLEAR) {
        d.in.clear();
        d.notes |= kNoticeInputPurged;
        // An empty queue may lift the input stop and gives a waiting backend its room back.
        d.InputDrainedLocked();
    }
    d.UpdateOutputsLocked();
    d.Deliver(lock);
    return TRUE;
}

// ---- Feed from the backend ----

std::size_t CommDriver::Receive(const BYTE* data, const BYTE* marks, std::size_t count) {
    // Returns how many bytes were dealt with, which includes flow-control characters and stripped
    // nulls. When that is less than count, the backend has to offer the rest again, and
    // InputSpaceAvailable tells it when.
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.FeedableLocked())
        return 0;
    const bool outX = d.Flag(DCB_fOutX);
    const bool parity = d.Flag(DCB_fParity);
    const bool errorChar = d.Flag(DCB_fErrorChar);
    const bool stripNull = d.Flag(DCB_fNull);
    const BYTE xon = static_cast<BYTE>(d.dcb.XonChar);
    const BYTE xoff = static_cast<BYTE>(d.dcb.XoffChar);
    const BYTE evtChar = static_cast<BYTE>(d.dcb.EvtChar);
    const BYTE replacement = static_cast<BYTE>(d.dcb.ErrorChar);
    if (d.Flag(DCB_fDsrSensitivity) && !d.modem.dsr)
        return count;  // the device ignores what arrives while DSR is low
    DWORD events = 0;
    std::size_t taken = 0;
    // With parity checking off, a parity mark is ignored and its byte treated like any other.
    const DWORD markedErrors = parity ? kByteErrors : kByteErrors & ~CE_RXPARITY;
    // A byte that needs nothing but queueing: no error, no flow-control character, no null to
    // strip.
    auto plain = [&](std::size_t i) {
        const BYTE b = data[i];
        return (marks == nullptr || (marks[i] & markedErrors) == 0) &&
               !(outX && (b == xoff || b == xon)) && !(stripNull && b == 0);
    };
    // Spares the test of each byte when nothing could make one special.
    const bool allPlain = marks == nullptr && !outX && !stripNull;
    while (taken < count) {
        // Runs of plain bytes go into the queue at once, as far as it has room.
        const std::size_t room = d.in.size() < d.InCap() ? d.InCap() - d.in.size() : 0;
        // With no room left the limit equals taken, so the loop falls through to the single-byte
        // path, which can make room by serving reads.
        const std::size_t limit = taken + std::min(room, count - taken);
        std::size_t end = allPlain ? limit : taken;
        while (end < limit && plain(end))
            ++end;
        if (end > taken) {
            d.in.insert(d.in.end(), data + taken, data + end);
            events |= EV_RXCHAR;
            if (std::find(data + taken, data + end, evtChar) != data + end)
                events |= EV_RXFLAG;
            taken = end;
            continue;
        }

        BYTE b = data[taken];
        const DWORD m = marks != nullptr ? marks[taken] & markedErrors : 0;
        // Handled before the room check, so an XON or XOFF takes effect even when the input queue
        // is full. A character with a marked error is not trusted to steer output and is queued as
        // data.
        if (outX && m == 0 && (b == xoff || b == xon)) {
            // Flow-control characters steer the output and are not data.
            const bool wasHeld = d.xoffHold;
            d.xoffHold = b == xoff;
            if (wasHeld && !d.xoffHold)
                d.notes |= kNoticeOutput;
            ++taken;
            continue;
        }
        if ((m & CE_RXPARITY) != 0 && errorChar)
            b = replacement;
        // Tested after the replacement: a null with a parity error that became another character
        // is kept.
        const bool drop = stripNull && b == 0;
        if (!drop && d.in.size() >= d.InCap()) {
            // Bytes of this same call may be filling the queue while a read is waiting for them;
            // handing them over first avoids refusing input without need.
            d.ServeReadsLocked();
            if (d.in.size() >= d.InCap()) {
                d.roomAwaited = true;
                break;
            }
        }
        // Recorded only now that the byte is certain to be taken. Before the break above, the
        // error would count again when the byte is offered a second time.
        if (m != 0) {
            d.errors |= m;
            events |= EV_ERR;
        }
        ++taken;
        if (drop)
            continue;
        d.in.push_back(b);
        events |= EV_RXCHAR;
        if (b == evtChar)
            events |= EV_RXFLAG;
    }
    // Reads are served before the marks are checked, so bytes that go straight to a waiting reader
    // neither raise EV_RX80FULL nor stop the input. The events come last and are raised together,
    // which gives a waiter one combined mask.
    d.ServeReadsLocked();
    d.UpdateRx80Locked(&events);
    d.UpdateInputFlowLocked();
    d.RaiseLocked(events);
    d.Deliver(lock);
    return taken;
}

void CommDriver::ReceiveError(DWORD errors) {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    if (!d.FeedableLocked())
        return;
    errors &= kByteErrors;
    // The same parity rule as in Receive, for errors that are not tied to a particular byte.
    if (!d.Flag(DCB_fParity))
        errors &= ~CE_RXPARITY;
    if (errors == 0)
        return;
    d.errors |= errors;
    d.RaiseLocked(EV_ERR);
}

void CommDriver::ReceiveBreak() {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    if (!d.FeedableLocked())
        return;
    // Signalled by its own event and not by EV_ERR.
    d.errors |= CE_BREAK;
    d.RaiseLocked(EV_BREAK);
}

void CommDriver::ReportInputOverflow() {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    // Leaves a trace for ClearError but raises no event.
    if (d.FeedableLocked())
        d.errors |= CE_RXOVER;
}

void CommDriver::SetModemInputs(const ModemInputs& inputs) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.FeedableLocked())
        return;
    // Taken before the new levels are stored, so that the end of a CTS or DSR hold can be
    // recognised and the backend told to fetch output again.
    const bool wasHeld = d.OutputHeldLocked();
    DWORD events = 0;
    if (inputs.cts != d.modem.cts)
        events |= EV_CTS;
    if (inputs.dsr != d.modem.dsr)
        events |= EV_DSR;
    if (inputs.rlsd != d.modem.rlsd)
        events |= EV_RLSD;
    // Ring is reported when it starts and not when it stops, unlike the other three, which report
    // both edges.
    if (inputs.ring && !d.modem.ring)
        events |= EV_RING;
    d.modem = inputs;
    if (wasHeld && !d.OutputHeldLocked())
        d.notes |= kNoticeOutput;
    d.RaiseLocked(events);
    d.Deliver(lock);
}

void CommDriver::SignalEvents(DWORD events) {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    // Masked so that a backend cannot raise events the driver derives itself, such as EV_RXCHAR.
    if (d.FeedableLocked())
        d.RaiseLocked(events & kBackendEvents);
}

// Copies output without removing it, so that the backend can write to its device without the lock
// and then confirm through ConsumeOutput what really went out. The ticket ties the two calls
// together.
std::size_t CommDriver::PeekOutput(BYTE* buffer, std::size_t max, std::uint64_t* ticket) {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    std::uint64_t t = d.outEpoch << kTicketEpochShift;
    std::size_t n = 0;
    if (d.FeedableLocked() && !d.breakOn && max > 0) {
        // Goes ahead of the data and past the other holds: an XOFF must reach the sender even
        // while our own output is stopped.
        if (d.flowChar >= 0) {
            buffer[n++] = static_cast<BYTE>(d.flowChar);
            t |= kTicketFlowBit | static_cast<std::uint64_t>(d.flowChar);
        }
        if (!d.OutputHeldLocked()) {
            const std::size_t data = std::min(max - n, d.out.size());
            std::copy_n(d.out.begin(), data, buffer + n);
            n += data;
        }
    }
    if (ticket != nullptr)
        *ticket = t;
    return n;
}

// Removes what was sent out of a PeekOutput with the same ticket; count covers the flow-control
// character, if there was one, plus the data bytes.
void CommDriver::ConsumeOutput(std::size_t count, std::uint64_t ticket) {
    Impl& d = *impl_;
    std::unique_lock<SpinningMutex> lock(d.mu);
    if (!d.FeedableLocked() || count == 0)
        return;
    if ((ticket & kTicketFlowBit) != 0) {
        // The flow-control character went out, even if another one has been asked for since.
        const BYTE sent = static_cast<BYTE>(ticket & 0xFF);
        const bool wasHeld = d.OutputHeldLocked();
        d.xoffSent = sent == static_cast<BYTE>(d.dcb.XoffChar);
        // If an XON replaced the XOFF while that was being sent, the XON stays pending and goes
        // out next.
        if (d.flowChar == sent)
            d.flowChar = -1;
        if (wasHeld && !d.OutputHeldLocked())
            d.notes |= kNoticeOutput;
        // The rest of count then refers to bytes in the output queue.
        --count;
    }
    // A purge since the peek means those bytes are already gone. If 100 bytes were peeked, then
    // purged, and 50 new ones queued, consuming 100 without this test would delete the 50 unsent
    // ones.
    if ((ticket >> kTicketEpochShift) == d.outEpoch && count > 0) {
        count = std::min(count, d.out.size());
        d.out.erase(d.out.begin(), d.out.begin() + static_cast<std::ptrdiff_t>(count));
        d.FeedWritesLocked();
        // Looked at after the writes were fed, so EV_TXEMPTY is not raised between two pieces of
        // one large write.
        if (count > 0 && d.out.empty() && d.writes.empty()) {
            // A device that reports its own end of transmission raises the event later through
            // OutputDrained; for others, handing over the last byte counts as the end.
            if (d.traits.reportsTxEmpty) {
                d.drainAwaited = true;
            } else {
                d.RaiseLocked(EV_TXEMPTY);
            }
        }
        d.UpdateOutputsLocked();
    }
    // The backend may take less than there is, so it is told again while something can still be
    // sent.
    if (d.flowChar >= 0 || (!d.out.empty() && !d.OutputHeldLocked()))
        d.notes |= kNoticeOutput;
    d.Deliver(lock);
}

std::size_t CommDriver::TakeOutput(BYTE* buffer, std::size_t max) {
    std::uint64_t ticket = 0;
    // The lock is released between the two calls; the ticket covers a purge that falls in between.
    const std::size_t n = PeekOutput(buffer, max, &ticket);
    ConsumeOutput(n, ticket);
    return n;
}

void CommDriver::OutputDrained() {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    // If new output was queued since, the flag stays set and the event waits until that has
    // drained too.
    if (!d.FeedableLocked() || !d.drainAwaited || !d.out.empty() || !d.writes.empty())
        return;
    d.drainAwaited = false;
    d.RaiseLocked(EV_TXEMPTY);
}

std::size_t CommDriver::OutputPending() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->OutputPendingLocked();
}

std::size_t CommDriver::InputRoom() {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    const std::size_t cap = d.InCap();
    // Asking while the queue is full has a side effect: it arranges the InputSpaceAvailable
    // notice, like a short Receive does.
    if (d.in.size() >= cap) {
        d.roomAwaited = true;  // the asker waits for InputSpaceAvailable
        return 0;
    }
    return cap - d.in.size();
}

std::size_t CommDriver::InputRoomBeforeFlowStop() const {
    const Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    const std::size_t cap = d.InCap();
    const std::size_t room = d.in.size() < cap ? cap - d.in.size() : 0;
    // Without flow control, or once the stop has been triggered, the mark no longer matters and
    // the whole room counts.
    if (!d.InputFlowOnLocked() || d.rxStopped)
        return room;
    // For an empty queue of 4096 with XoffLim 512 this gives 3584, the amount that just reaches
    // the mark. Unlike InputRoom, a result of 0 arranges no notice.
    return room > d.dcb.XoffLim ? room - d.dcb.XoffLim : 0;
}

ControlOutputs CommDriver::Outputs() const {
    std::lock_guard<SpinningMutex> lock(impl_->mu);
    return impl_->OutputsLocked();
}

void CommDriver::DeviceLost(DWORD error) {
    Impl& d = *impl_;
    std::lock_guard<SpinningMutex> lock(d.mu);
    // The first error stays; a later report, or one after Close, changes nothing.
    if (d.closed || d.lost != ERROR_SUCCESS)
        return;
    // Set before the operations are ended, so a caller woken by that finds the device lost when it
    // tries again. The backend stays attached until Close.
    d.lost = error;
    d.FailAllLocked(error);
}

}  // namespace skos::detail
