// The I/O thread of an open POSIX tty: one thread per device that moves bytes between the kernel
// and the driver's queues. Internal to the platform layer.
//
// The thread sleeps in poll() on the tty and an eventfd, so an idle port costs no CPU. It reads
// only while the driver's input queue has room (when the queue is full it stops reading and the
// kernel holds the data back: a pseudo-terminal then blocks its writer, a real UART reports its
// own overrun through the line counters); where the device is set up with error marks it decodes
// the kernel's PARMRK marks (TtyInput.h), else it hands the bytes on as read;
// writes what the driver's output queue offers (on a pseudo-terminal the driver raises
// transmit-empty when its queue has been handed to the kernel; on a real UART the thread tells it
// when the kernel's queue has drained too, looking every kDrainPollMs only while output is in
// flight); watches the modem lines while the driver asks for them; and
// reports the device lost (the other side of a pseudo-terminal closed, an adapter unplugged)
// once, after which it waits only for Stop.
//
// Input may also be read by the thread that waits for the device's events (ServeEventWait, on
// behalf of GetOverlappedResult): from the first such wait on, the I/O thread leaves input to
// those waiters unless the driver wants it watched regardless (InputNeedsWatching), so that a
// received byte wakes one thread, which completes its own wait. While bytes come at most at the
// line's rate and the application has not written since the last read, such a waiter gathers
// them for kCoalesceChars character times before it reads again (one wake-up per window rather
// than one per arrival); a byte after a pause, and everything while the application answers what
// it receives, is read as soon as it arrives. An application that answers blocks of a steady
// size (the input between two of its writes) has the window end when the rest of the current
// block is due, so the end of a block is not held back.
//
// Modem lines are watched by polling TIOCMGET and the transition counters of TIOCGICOUNT every
// kLinePollMs while line events are wanted. The counters count every edge, so a pulse shorter
// than the poll interval is still reported. TIOCMIWAIT is not used: it blocks the calling thread
// until a line changes, cannot be woken for Stop without a signal, and would take a second thread
// per device.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/CommDriver.h"
#include "platform/TtyInput.h"

namespace skos::detail {

// What the I/O thread needs from the driver (the serial driver core, CommDriver.h, whose feed
// calls these mirror). Called on the I/O thread only (SetModemInputs also from Start and
// RefreshLines), never with a lock of the I/O thread held except the lines' lock around
// SetModemInputs, so the driver may call Wake from inside (but not RefreshLines from inside
// SetModemInputs).
class TtyIoSink {
  public:
    virtual ~TtyIoSink() = default;

    // Bytes the input queue can take now; the thread reads no more than that from the kernel.
    // After an answer of 0 the driver calls Wake once there is room.
    virtual std::size_t InputRoom() = 0;
    // Received bytes with one error mark each (0, CE_RXPARITY or CE_FRAME; `marks` is null when
    // no byte has one); returns how many it took. The rest is kept and offered again after the next
    // Wake; nothing is read from the kernel meanwhile.
    virtual std::size_t Receive(const BYTE* data, const BYTE* marks, std::size_t count) = 0;
    virtual void ReceiveBreak() = 0;
    // Line errors that belong to no byte (CE_OVERRUN, CE_RXOVER, CE_FRAME).
    virtual void ReceiveError(DWORD errors) = 0;
    // Copies up to `max` bytes ready to send without removing them (0 when there is nothing to
    // send now: an empty queue or output held by flow control); ConsumeOutput then removes the
    // `count` the kernel took, unless `ticket` was voided by a purge.
    virtual std::size_t PeekOutput(BYTE* buf, std::size_t max, std::uint64_t* ticket) = 0;
    virtual void ConsumeOutput(std::size_t count, std::uint64_t ticket) = 0;
    // With TtyIoOptions::drainWatch: what was written has left the kernel's queue.
    virtual void OutputDrained() = 0;
    // Whether the modem lines are to be watched (line events in the mask, or output flow by a
    // line).
    virtual bool WantsLines() = 0;
    virtual void SetModemInputs(const ModemInputs& inputs) = 0;
    // The device is gone; `error` is the error code later calls fail with.
    virtual void DeviceLost(DWORD error) = 0;
    // Whether input is wanted as it arrives even while no thread waits for an event (a pending
    // read, flow control applied to received bytes). A sink that cannot tell says yes, which
    // leaves all input to the I/O thread.
    virtual bool InputNeedsWatching() { return true; }
    // The line's character time in nanoseconds (0: no rate, nothing gathered), for the window
    // in which an event waiter gathers input.
    virtual std::int64_t CharacterTimeNs() { return 0; }
};

// Decoded input on its way to the sink: runs of bytes go to Receive, breaks to ReceiveBreak, in
// the order they came. What the sink refuses stays here until the next Deliver.
class TtyRxBacklog {
  public:
    // Takes a new batch; requires Empty().
    std::vector<TtyRxItem>* Fill() { return &items_; }
    // Takes plain bytes (without errors or breaks) as a new batch; requires Empty().
    void FillPlain(const BYTE* data, std::size_t count);
    bool Empty() const { return next_ == items_.size(); }
    // Hands over as much as the sink takes; true when nothing is left.
    bool Deliver(TtyIoSink* sink);

  private:
    std::vector<TtyRxItem> items_;
    std::size_t next_ = 0;  // the first item not yet taken
    std::vector<BYTE> data_;
    std::vector<BYTE> marks_;
};

// Turns successive looks at the modem lines into the levels to report. The edge counters of
// TIOCGICOUNT show a pulse that went and came back between two looks; it is reported as the
// toggled levels followed by the current ones, so that the driver sees both changes.
class TtyLineWatch {
  public:
    // Forgets the previous look (watching stopped; the next look reports the levels as they are).
    void Reset() { watching_ = false; }
    // The levels to report after a look, oldest first (none when nothing changed). `counts` is
    // null when the driver keeps no counters.
    std::vector<ModemInputs> Look(const ModemInputs& now, const TtyLineCounters* counts);

  private:
    bool watching_ = false;
    bool haveCounts_ = false;
    ModemInputs last_;
    TtyLineCounters lastCounts_;
};

// The modem input lines of a tty. A pseudo-terminal has none: it reports CTS, DSR and RLSD on
// (its other side is there while the device is open), so that output flow by CTS or DSR does not
// hold forever. False with errno set when the device fails otherwise.
bool ReadModemInputs(int fd, bool hasModemLines, ModemInputs* inputs);

// The line counters of a tty; false when the driver keeps none.
bool ReadLineCounters(int fd, TtyLineCounters* counters);

// What kind of tty the I/O thread serves.
struct TtyIoOptions {
    // TIOCMGET works: the device has modem lines.
    bool modemLines = false;
    // The tty is set up with PARMRK (MakeRawTermios with error marks): the input is decoded.
    // Without, the bytes read are handed on as they are.
    bool errorMarks = false;
    // Tell the sink when written output has drained from the kernel's queue (TIOCOUTQ reaching
    // 0). Not for a pseudo-terminal, whose queue always reads as empty.
    bool drainWatch = false;
    // How many written bytes the device still holds; TIOCOUTQ when empty. Negative on failure.
    std::function<int(int fd)> queuedOutput;
};

class TtyIo {
  public:
    static constexpr int kLinePollMs = 10;
    static constexpr int kDrainPollMs = 5;
    // Bytes moved per read or write call.
    static constexpr std::size_t kChunk = 16384;
    // How many character times a waiter for events gathers arriving bytes while they come at
    // most at the line's rate and the application does not answer; 0 switches it off.
    static constexpr std::int64_t kCoalesceChars = 16;
    // Whether the thread that waits for the device's events reads the input itself (and gathers
    // it, above). Off: a YMODEM batch sent to lrzsz's rb on a pseudo-terminal stalled mid-file
    // (both sides timing out, the sender ending at its error limit) in about one run in seven
    // with many transfers at once, never with the I/O thread reading; until that is understood
    // the I/O thread reads, as it always did.
    static constexpr bool kEventWaiterReads = false;

    // `fd` is non-blocking and stays owned by the caller; it must outlive Stop.
    TtyIo(int fd, TtyIoSink* sink, const TtyIoOptions& options);
    ~TtyIo();
    TtyIo(const TtyIo&) = delete;
    TtyIo& operator=(const TtyIo&) = delete;

    // Starts the thread; false with errno set when the wake-up descriptor cannot be made.
    bool Start();
    // Stops and joins the thread. Safe to call more than once and from the sink's callbacks'
    // threads other than the I/O thread itself.
    void Stop();
    // Makes the thread look again at the queues and the line-event wish (more input room, new
    // output, a changed mask or flow state).
    void Wake();
    // New output: writes it on the calling thread as far as the kernel takes it without
    // blocking, and wakes the thread only for what is left (a full kernel queue), for the drain
    // watch, or when another thread is writing at the moment. A write to an idle output path
    // thus costs no hand-over to the I/O thread and no wake-up.
    void WriteNow();
    // Room in the input queue: reads what the kernel holds on the calling thread, as far as the
    // queue takes it, and wakes the thread only when it has to watch for more (room left over,
    // nothing there, a failure, or another reader busy at the moment). A reader that empties a
    // full queue thus refills it at once, with no hand-over to the I/O thread and no wake-up.
    void ReadNow();
    // For a look at the input queue's count: reads what the kernel holds, as ReadNow does, but
    // only while the I/O thread is not watching for input itself (the queue was full at its
    // last look); while it watches, it reads what arrives at once, and a read here would only
    // cost a system call and contend with it. Returns false once the queue is full, the device
    // failed or the thread stopped.
    bool PumpInput();

    // Parity checking as the device now has it (for the decoder), from any thread.
    void ConfigureInput(bool parityCheck, bool parityBit);

    // Looks at the modem lines now and reports what changed to the sink, from any thread (on a
    // device without modem lines it does nothing). After Stop it does nothing.
    void RefreshLines();

    // On the thread that waits for the device's events, until `event` (the wait's record's) is
    // set: reads the input as it arrives (gathering it while it streams, see above) and returns
    // true. False at once when input is to be left to the I/O thread (it must be watched
    // regardless, the thread stops, the device is gone); the caller then sleeps on the event.
    bool ServeEventWait(HANDLE event);
    // A read is pending: the I/O thread looks again at whether it has to watch for input.
    void InputWanted();

  private:
    using Clock = std::chrono::steady_clock;

    void Run();
    void DrainWake();
    // Wakes whoever watches for input: the I/O thread and, once there is one, the event waiter.
    void WakeInputWatchers();
    // Drains the event waiter's wake-up descriptor.
    void DrainGuestWake();
    // What a look at the input found.
    enum class Pull { moved, nothing, full, failed };
    // Requires readMutex_ held: delivers what is kept, then reads what the queue has room for.
    Pull PullInputLocked();
    // Requires readMutex_ held: reads up to `room` bytes into readBuf_ and hands them on; `got`
    // is how many bytes came from the kernel.
    Pull ReadInput(std::size_t room, std::size_t* got);
    // Requires readMutex_ held. After poll() reported `revents` for the tty: reads what the
    // queue has room for (`got` bytes). True when the device is gone: a failed read, or a
    // hang-up with nothing left to read (or, with no room, a hang-up alone).
    bool ReadReadyLocked(short revents, std::size_t* got);
    // The event waiter's steps: sleep through a coalescing window (cut short by a write, a stop
    // or the event), wait in poll() for input, and read, noting what the read found.
    void GuestSleep(Clock::time_point until);
    void GuestPoll(std::int64_t charTime);
    void GuestRead(short revents, std::int64_t charTime);
    // The device is gone: reported once, by whichever thread found it.
    void ReportLost();
    // Requires writeMutex_ held.
    bool WriteOutput(bool* more);
    // With drainWatch and output in flight: tells the sink once the kernel's queue is empty.
    // Returns the poll timeout to use until then (-1 for none).
    int WatchDrain();
    void CheckLinesLocked();

    int fd_;
    TtyIoSink* sink_;
    TtyIoOptions options_;
    bool hasCounters_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reconfigure_{false};
    std::atomic<bool> parityCheck_{false};
    std::atomic<bool> parityBit_{false};
    std::atomic<bool> watchingInput_{false};  // the I/O thread polls for input
    std::atomic<bool> lost_{false};           // the device is gone (reported)

    // Event waiters (ServeEventWait): one at a time, under guestMutex_, which also guards the
    // coalescing state below. guestFd_ is their wake-up descriptor: the wait's event, a write
    // during a coalescing sleep, room in a full queue and Stop make it readable.
    std::mutex guestMutex_;
    int guestFd_ = -1;
    std::atomic<bool> guestAttached_{false};  // input is left to event waiters (when allowed)
    std::atomic<bool> guestSleeping_{false};  // a waiter sleeps through a coalescing window
    std::atomic<std::uint64_t> writes_{0};    // output announced (WriteNow calls)
    Clock::time_point lastRead_{};            // when the waiter last read input
    std::uint64_t writesAtRead_ = 0;          // writes_ at that read
    bool gathering_ = false;                  // that read found a stream at the line's rate
    // The application's writes cut the input into blocks: the bytes read between its last two
    // writes (counted at each write), and the count of bytes read when the current one began.
    // A window ends early when the rest of a block that size is due.
    std::uint64_t blockBytes_ = 0;
    std::uint64_t blockStart_ = 0;
    std::atomic<std::uint64_t> bytesRead_{0};    // from the kernel, by any reader
    std::atomic<std::uint64_t> readAtWrite_{0};  // bytesRead_ at the last write (WriteNow)

    // Serialises the writers (the I/O thread and WriteNow's callers) from taking output to
    // handing it to the kernel, so that no byte is taken twice; guards writeBuf_.
    std::mutex writeMutex_;
    std::array<std::uint8_t, kChunk> writeBuf_{};
    std::atomic<bool> inFlight_{false};  // written bytes may still be in the kernel's queue

    std::mutex linesMutex_;  // guards lineWatch_ and linesStopped_; held while lines are reported
    TtyLineWatch lineWatch_;
    bool linesStopped_ = false;

    // Serialises the readers (the I/O thread, ReadNow's and PumpInput's callers) from reading
    // the kernel to handing the bytes to the sink, so that input reaches it in order; guards
    // readBuf_, decoder_ and backlog_. Only taken with no other lock of this object held, or by
    // try_lock.
    std::mutex readMutex_;
    std::array<std::uint8_t, kChunk> readBuf_{};
    TtyInputDecoder decoder_;
    TtyRxBacklog backlog_;
};

}  // namespace skos::detail
