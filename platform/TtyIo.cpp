#include "platform/TtyIo.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "platform/Errors.h"
#include "platform/KernelObject.h"

namespace skos::detail {

namespace {

// Set while this thread holds a TtyIo's writers' lock, or its readers' lock.
thread_local bool tWriting = false;
thread_local bool tReading = false;

// Marks the calling thread as a writer (or reader) for the life of the object.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

struct WritingScope : FlagScope {
    WritingScope() : FlagScope(tWriting) {}
};
struct ReadingScope : FlagScope {
    ReadingScope() : FlagScope(tReading) {}
};

bool DeviceGone(int err) {
    return err == EIO || err == ENODEV || err == ENXIO || err == EBADF;
}

void WriteWake(int fd) {
    const std::uint64_t one = 1;
    // A full counter already means "wake up", so a failed write loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void DrainFd(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

// poll() with a timeout in nanoseconds (none for a negative one), EINTR counted as nothing.
int PollFor(pollfd* fds, nfds_t count, std::int64_t timeoutNs) {
    timespec ts{};
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
    }
    const int ready = ::ppoll(fds, count, timeoutNs >= 0 ? &ts : nullptr, nullptr);
    return ready < 0 ? 0 : ready;
}

}  // namespace

bool ReadModemInputs(int fd, bool hasModemLines, ModemInputs* inputs) {
    if (!hasModemLines) {
        *inputs = ModemInputs{true, true, true, false};
        return true;
    }
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0)
        return false;
    inputs->cts = (lines & TIOCM_CTS) != 0;
    inputs->dsr = (lines & TIOCM_DSR) != 0;
    inputs->rlsd = (lines & TIOCM_CAR) != 0;
    inputs->ring = (lines & TIOCM_RNG) != 0;
    return true;
}

bool ReadLineCounters(int fd, TtyLineCounters* counters) {
    struct serial_icounter_struct ic {};
    if (ioctl(fd, TIOCGICOUNT, &ic) != 0)
        return false;
    auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    counters->frame = u(ic.frame);
    counters->parity = u(ic.parity);
    counters->overrun = u(ic.overrun);
    counters->brk = u(ic.brk);
    counters->bufOverrun = u(ic.buf_overrun);
    counters->cts = u(ic.cts);
    counters->dsr = u(ic.dsr);
    counters->rng = u(ic.rng);
    counters->dcd = u(ic.dcd);
    return true;
}

void TtyRxBacklog::FillPlain(const BYTE* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        items_.push_back({data[i], 0});
}

bool TtyRxBacklog::Deliver(TtyIoSink* sink) {
    while (next_ < items_.size()) {
        if (items_[next_].error == CE_BREAK) {
            sink->ReceiveBreak();
            ++next_;
            continue;
        }
        data_.clear();
        marks_.clear();
        for (std::size_t i = next_; i < items_.size() && items_[i].error != CE_BREAK; ++i) {
            data_.push_back(items_[i].byte);
            marks_.push_back(static_cast<BYTE>(items_[i].error));
        }
        const std::size_t taken =
            std::min(sink->Receive(data_.data(), marks_.data(), data_.size()), data_.size());
        next_ += taken;
        if (taken < data_.size())
            return false;
    }
    items_.clear();
    next_ = 0;
    return true;
}

std::vector<ModemInputs> TtyLineWatch::Look(const ModemInputs& now, const TtyLineCounters* counts) {
    std::vector<ModemInputs> report;
    if (watching_ && haveCounts_ && counts != nullptr) {
        ModemInputs pulse = last_;
        bool pulsed = false;
        auto edge = [&](bool level, bool before, std::uint32_t count, std::uint32_t lastCount,
                        bool* shown) {
            if (level == before && count != lastCount) {
                *shown = !before;
                pulsed = true;
            }
        };
        edge(now.cts, last_.cts, counts->cts, lastCounts_.cts, &pulse.cts);
        edge(now.dsr, last_.dsr, counts->dsr, lastCounts_.dsr, &pulse.dsr);
        edge(now.rlsd, last_.rlsd, counts->dcd, lastCounts_.dcd, &pulse.rlsd);
        edge(now.ring, last_.ring, counts->rng, lastCounts_.rng, &pulse.ring);
        if (pulsed)
            report.push_back(pulse);
    }
    const bool changed = !watching_ || now.cts != last_.cts || now.dsr != last_.dsr ||
                         now.rlsd != last_.rlsd || now.ring != last_.ring;
    if (changed || !report.empty())
        report.push_back(now);
    watching_ = true;
    last_ = now;
    haveCounts_ = counts != nullptr;
    if (counts != nullptr)
        lastCounts_ = *counts;
    return report;
}

TtyIo::TtyIo(int fd, TtyIoSink* sink, const TtyIoOptions& options)
    : fd_(fd), sink_(sink), options_(options) {}

TtyIo::~TtyIo() {
    Stop();
}

bool TtyIo::Start() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return false;
    guestFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (guestFd_ < 0) {
        const int err = errno;
        ::close(wakeFd_);
        wakeFd_ = -1;
        errno = err;
        return false;
    }
    TtyLineCounters counters;
    hasCounters_ = ReadLineCounters(fd_, &counters);
    if (hasCounters_)
        decoder_.SetCounterBaseline(counters);
    decoder_.Configure(parityCheck_.load(), parityBit_.load());
    // The sink starts with the lines as they are, so that output flow by a line knows its state.
    ModemInputs lines;
    if (ReadModemInputs(fd_, options_.modemLines, &lines))
        sink_->SetModemInputs(lines);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TtyIo::Stop() {
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        linesStopped_ = true;
    }
    stop_ = true;
    if (thread_.joinable()) {
        Wake();
        thread_.join();
    }
    // An event waiter, a writer or a reader on another thread finishes before the descriptors
    // may go.
    if (guestFd_ >= 0) {
        WriteWake(guestFd_);
        std::lock_guard<std::mutex> lock(guestMutex_);
    }
    { std::lock_guard<std::mutex> lock(writeMutex_); }
    { std::lock_guard<std::mutex> lock(readMutex_); }
    for (int* fd : {&wakeFd_, &guestFd_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void TtyIo::Wake() {
    WriteWake(wakeFd_);
}

void TtyIo::DrainWake() {
    DrainFd(wakeFd_);
}

void TtyIo::WakeInputWatchers() {
    Wake();
    if (guestAttached_.load())
        WriteWake(guestFd_);
}

void TtyIo::DrainGuestWake() {
    DrainFd(guestFd_);
}

void TtyIo::InputWanted() {
    if (guestAttached_.load())
        Wake();
}

void TtyIo::ReportLost() {
    if (!lost_.exchange(true))
        sink_->DeviceLost(ERROR_DEVICE_NOT_CONNECTED);
}

void TtyIo::ConfigureInput(bool parityCheck, bool parityBit) {
    parityCheck_ = parityCheck;
    parityBit_ = parityBit;
    reconfigure_ = true;
    Wake();
}

TtyIo::Pull TtyIo::ReadInput(std::size_t room, std::size_t* got) {
    *got = 0;
    if (reconfigure_.exchange(false))
        decoder_.Configure(parityCheck_.load(), parityBit_.load());
    std::uint8_t* const buf = readBuf_.data();
    ssize_t n = -1;
    do {
        n = ::read(fd_, buf, std::min(room, kChunk));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return DeviceGone(errno) ? Pull::failed : Pull::nothing;
    if (n == 0)
        return Pull::nothing;
    const auto count = static_cast<std::size_t>(n);
    *got = count;
    bytesRead_.fetch_add(count, std::memory_order_relaxed);
    if (!options_.errorMarks) {
        // No marks to decode: the bytes go to the sink as read, and only what it refuses is kept.
        const std::size_t taken = std::min(sink_->Receive(buf, nullptr, count), count);
        if (taken < count)
            backlog_.FillPlain(buf + taken, count - taken);
        return Pull::moved;
    }
    // Counters read after the data are level with or ahead of the marks in it.
    TtyLineCounters counters;
    const bool haveCounters = hasCounters_ && ReadLineCounters(fd_, &counters);
    DWORD lineErrors = 0;
    decoder_.Decode(buf, count, haveCounters ? &counters : nullptr, backlog_.Fill(), &lineErrors);
    if (lineErrors != 0)
        sink_->ReceiveError(lineErrors);
    backlog_.Deliver(sink_);
    return Pull::moved;
}

bool TtyIo::WriteOutput(bool* more) {
    *more = false;
    std::uint64_t ticket = 0;
    const std::size_t n = sink_->PeekOutput(writeBuf_.data(), writeBuf_.size(), &ticket);
    if (n == 0)
        return true;
    const ssize_t w = ::write(fd_, writeBuf_.data(), n);
    if (w < 0) {
        if (DeviceGone(errno))
            return false;
        *more = true;  // the kernel's queue is full (EAGAIN): wait until it takes more
        return true;
    }
    if (w > 0) {
        inFlight_ = true;
        sink_->ConsumeOutput(static_cast<std::size_t>(w), ticket);
    }
    *more = true;  // look again: the rest, or whatever was queued meanwhile
    return true;
}

void TtyIo::WriteNow() {
    // The application answers: an event waiter that is gathering input reads what has come now
    // and gathers no more until the next read (the answer to this write comes at once).
    readAtWrite_.store(bytesRead_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    writes_.fetch_add(1);
    if (guestSleeping_.load())
        WriteWake(guestFd_);
    // Handing output on can make the driver announce more output on the same thread; the
    // writer that is already running takes it with its next look.
    if (tWriting) {
        Wake();
        return;
    }
    std::unique_lock<std::mutex> lock(writeMutex_, std::try_to_lock);
    if (!lock.owns_lock() || stop_) {
        // The I/O thread (or another caller) is writing: it looks again when it is done.
        Wake();
        return;
    }
    const WritingScope writing;
    for (;;) {
        std::uint64_t ticket = 0;
        const std::size_t n = sink_->PeekOutput(writeBuf_.data(), writeBuf_.size(), &ticket);
        if (n == 0)
            break;
        const ssize_t w = ::write(fd_, writeBuf_.data(), n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A full kernel queue waits for POLLOUT; a failing device is found out by the
            // thread's own write.
            Wake();
            return;
        }
        inFlight_ = true;
        sink_->ConsumeOutput(static_cast<std::size_t>(w), ticket);
        if (static_cast<std::size_t>(w) < n) {
            Wake();
            return;
        }
    }
    if (options_.drainWatch && inFlight_)
        Wake();  // the thread watches the kernel's queue drain
}

TtyIo::Pull TtyIo::PullInputLocked() {
    if (!backlog_.Deliver(sink_))
        return Pull::full;
    const std::size_t room = sink_->InputRoom();
    std::size_t got = 0;
    return room == 0 ? Pull::full : ReadInput(room, &got);
}

bool TtyIo::ReadReadyLocked(short revents, std::size_t* got) {
    *got = 0;
    const bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
    // With no room left the next look watches without POLLIN, and a hang-up shows then.
    const std::size_t room = backlog_.Deliver(sink_) ? sink_->InputRoom() : 0;
    if (room == 0)
        return hungUp && (revents & POLLIN) == 0;
    // Read before believing a hang-up, so that what the kernel still holds is kept.
    int before = 0;
    if (hungUp)
        ioctl(fd_, FIONREAD, &before);
    return ReadInput(room, got) == Pull::failed || (hungUp && before == 0);
}

void TtyIo::ReadNow() {
    // Making room can come from inside a delivery of input on the same thread; the reader that
    // is already running takes the new room with its next look.
    if (tReading) {
        WakeInputWatchers();
        return;
    }
    std::unique_lock<std::mutex> lock(readMutex_, std::try_to_lock);
    if (!lock.owns_lock() || stop_) {
        WakeInputWatchers();
        return;
    }
    const ReadingScope reading;
    const Pull pulled = PullInputLocked();
    // A full queue asks for room again (InputRoom), so the next room comes back here; otherwise
    // whoever watches for input looks again with the room there is now.
    if (pulled == Pull::full || (pulled == Pull::moved && sink_->InputRoom() == 0))
        return;
    WakeInputWatchers();
}

bool TtyIo::PumpInput() {
    if (watchingInput_.load(std::memory_order_acquire))
        return true;
    if (tReading)
        return false;
    std::unique_lock<std::mutex> lock(readMutex_);
    if (stop_)
        return false;
    const ReadingScope reading;
    switch (PullInputLocked()) {
        case Pull::moved:
        case Pull::nothing:
            return true;
        case Pull::full:
            return false;
        case Pull::failed:
            break;
    }
    Wake();  // the I/O thread finds out about the failure and reports it
    return false;
}

int TtyIo::WatchDrain() {
    if (!options_.drainWatch || !inFlight_)
        return -1;
    int queued = 0;
    if (options_.queuedOutput) {
        queued = options_.queuedOutput(fd_);
    } else if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        queued = -1;
    }
    if (queued > 0)
        return kDrainPollMs;
    // Drained, or the device cannot tell: either way nothing more is to be waited for.
    inFlight_ = false;
    sink_->OutputDrained();
    return -1;
}

void TtyIo::RefreshLines() {
    std::lock_guard<std::mutex> lock(linesMutex_);
    if (!linesStopped_ && options_.modemLines)
        CheckLinesLocked();
}

void TtyIo::CheckLinesLocked() {
    ModemInputs lines;
    if (!ReadModemInputs(fd_, options_.modemLines, &lines))
        return;
    TtyLineCounters counts;
    const bool haveCounts = hasCounters_ && ReadLineCounters(fd_, &counts);
    for (const ModemInputs& levels : lineWatch_.Look(lines, haveCounts ? &counts : nullptr))
        sink_->SetModemInputs(levels);
}

void TtyIo::Run() {
    while (!stop_) {
        const bool lost = lost_.load();
        int timeout = -1;
        short events = 0;
        if (!lost) {
            bool more = false;
            bool written = false;
            {
                std::lock_guard<std::mutex> lock(writeMutex_);
                const WritingScope writing;
                written = WriteOutput(&more);
            }
            if (!written) {
                ReportLost();
                continue;
            }
            if (more) {
                events |= POLLOUT;
            } else {
                // Under the writers' lock, so that a direct write cannot slip in between the
                // look at the kernel's queue and the report that it has drained.
                std::lock_guard<std::mutex> lock(writeMutex_);
                const WritingScope writing;
                timeout = WatchDrain();
            }
            if (sink_->WantsLines()) {
                std::lock_guard<std::mutex> lock(linesMutex_);
                CheckLinesLocked();
                if (options_.modemLines)
                    timeout = timeout < 0 ? kLinePollMs : std::min(timeout, kLinePollMs);
            } else {
                std::lock_guard<std::mutex> lock(linesMutex_);
                lineWatch_.Reset();
            }
            // Decoded input still waiting for room goes first; the kernel keeps the rest. With
            // the queue full nothing is read: the driver wakes this thread once there is room.
            // Input is left to the event waiters once there are any, unless it is wanted as it
            // comes (a hang-up still shows without POLLIN).
            const bool leftToWaiters = guestAttached_.load() && !sink_->InputNeedsWatching();
            std::lock_guard<std::mutex> lock(readMutex_);
            const ReadingScope reading;
            if (backlog_.Deliver(sink_) && !leftToWaiters && sink_->InputRoom() > 0)
                events |= POLLIN;
        }
        watchingInput_.store((events & POLLIN) != 0, std::memory_order_release);
        struct pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, events, 0}};
        const int ready = ::poll(fds, lost ? 1 : 2, timeout);
        if (ready < 0)
            continue;  // EINTR: look again
        if ((fds[0].revents & POLLIN) != 0)
            DrainWake();
        if (lost)
            continue;
        const short got = fds[1].revents;
        bool gone = (got & POLLNVAL) != 0;
        if (!gone && (got & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Another reader may have taken the input, or the room, since the look above.
            std::lock_guard<std::mutex> lock(readMutex_);
            const ReadingScope reading;
            std::size_t read = 0;
            gone = ReadReadyLocked(got, &read);
        }
        if (gone)
            ReportLost();
    }
}

bool TtyIo::ServeEventWait(HANDLE event) {
    if (!kEventWaiterReads)
        return false;
    std::lock_guard<std::mutex> guest(guestMutex_);
    if (stop_ || lost_ || sink_->InputNeedsWatching())
        return false;
    EventFdWatch watch(event, guestFd_);
    if (!watch.Valid()) {
        // The caller sleeps on something that is not an event: the I/O thread reads again.
        if (guestAttached_.exchange(false))
            Wake();
        return false;
    }
    if (!guestAttached_.exchange(true))
        Wake();  // the I/O thread leaves input to the event waiters from now on
    const std::int64_t charTime = sink_->CharacterTimeNs();
    const std::int64_t window = kCoalesceChars * charTime;
    while (!watch.Signaled()) {
        if (stop_ || lost_)
            return false;
        // While a stream comes at the line's rate and the application does not answer, bytes
        // are gathered for the window after the last read; then what has come is read at once.
        if (gathering_ && window > 0 && writes_.load() == writesAtRead_) {
            Clock::time_point until = lastRead_ + std::chrono::nanoseconds(window);
            // An application that answers blocks of one size (a block protocol's receiver)
            // waits for the end of the block: the window ends when its last byte is due.
            const std::uint64_t inBlock = bytesRead_.load(std::memory_order_relaxed) - blockStart_;
            if (inBlock < blockBytes_) {
                const auto rest = static_cast<std::int64_t>(blockBytes_ - inBlock) * charTime;
                until = std::min(until, lastRead_ + std::chrono::nanoseconds(rest));
            }
            if (Clock::now() < until) {
                GuestSleep(until);
                continue;
            }
            GuestRead(0, charTime);
            if (gathering_ || watch.Signaled())
                continue;
        }
        GuestPoll(charTime);
    }
    return true;
}

void TtyIo::GuestSleep(Clock::time_point until) {
    guestSleeping_.store(true);
    // A write after this look wakes the sleep (WriteNow); one before it is seen here.
    if (writes_.load() == writesAtRead_) {
        pollfd fds[1] = {{guestFd_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
        if (left > 0 && PollFor(fds, 1, left) > 0)
            DrainGuestWake();
    }
    guestSleeping_.store(false);
}

void TtyIo::GuestPoll(std::int64_t charTime) {
    // With the queue full only the wake-up is watched: room comes back through ReadNow, which
    // reads on its own thread and wakes this one for the rest.
    const std::size_t room = sink_->InputRoom();
    pollfd fds[2] = {{guestFd_, POLLIN, 0}, {fd_, static_cast<short>(room > 0 ? POLLIN : 0), 0}};
    if (PollFor(fds, 2, -1) == 0)
        return;
    if ((fds[0].revents & POLLIN) != 0)
        DrainGuestWake();
    const short got = fds[1].revents;
    if ((got & POLLNVAL) != 0) {
        ReportLost();
        return;
    }
    if ((got & (POLLIN | POLLHUP | POLLERR)) != 0)
        GuestRead(got, charTime);
}

void TtyIo::GuestRead(short revents, std::int64_t charTime) {
    const std::uint64_t writes = writes_.load();
    if (writes != writesAtRead_) {
        // The application has written since the last read: what was read until that write was
        // the block it answered, and a new one began there.
        const std::uint64_t atWrite = readAtWrite_.load(std::memory_order_relaxed);
        blockBytes_ = atWrite - blockStart_;
        blockStart_ = atWrite;
    }
    std::size_t got = 0;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        const ReadingScope reading;
        gone = ReadReadyLocked(revents, &got);
    }
    if (gone) {
        ReportLost();
        return;
    }
    // Bytes that came no faster than the line brings them (at most twice its rate since the
    // last read, and fewer than two windows' worth) are a stream worth gathering. Nothing means
    // a pause (the next byte is read as it comes); more, or faster, means a link quicker than
    // the line's rate (an unpaced pseudo-terminal), and nothing is held back. The first read
    // after the application has written starts no gathering: its answer may be followed at
    // once by the whole of the next block, and the next read tells.
    const Clock::time_point now = Clock::now();
    const std::int64_t since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastRead_).count();
    const bool lineRate = got > 0 && got < static_cast<std::size_t>(2 * kCoalesceChars) &&
                          static_cast<std::int64_t>(got - 1) * charTime <= 2 * since;
    gathering_ = lineRate && writes == writesAtRead_;
    lastRead_ = now;
    writesAtRead_ = writes;
}

}  // namespace skos::detail
