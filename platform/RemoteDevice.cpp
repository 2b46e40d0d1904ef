// Remote serial ports behind a serial handle: a TCP connection that carries raw bytes
// (socket://HOST:PORT) or a Telnet session with the com-port option (rfc2217://HOST:PORT).
//
// The device runs on the serial driver core (CommDriver.h) like every other kind, so queues,
// events, timeouts, purges and errors behave as they do on a local port; a backend connects the
// core to the socket through one I/O thread per open device, which sleeps in poll() on the socket
// and an eventfd (an idle port costs no CPU).
//
// - Input: the I/O thread reads the socket, decodes the Telnet stream (Rfc2217.h) and hands the
//   data to the core. What the core's queue cannot take waits in a backlog, from which the
//   reader that makes room refills the queue on its own thread; once the backlog holds
//   kBacklogLimit bytes the socket is left unread, so TCP holds the server back and nothing is
//   dropped. While a setting waits for the server's answer the backlog may grow to
//   kAwaitingBacklogLimit, so that an answer behind a stream nobody reads still arrives.
// - Output: the thread that queues output sends it at once (non-blocking, under the writers'
//   lock), as far as the socket takes it; the I/O thread sends the rest when the socket has room.
//   The com-port commands go out between chunks of data, never inside one. EV_TXEMPTY comes when
//   the data has been handed to the socket.
// - Settings (rfc2217): SetCommState sends SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE
//   and the outbound flow control (SET-CONTROL: none, XON/XOFF for fOutX, hardware for CTS
//   output flow or RTS handshake) for what changed, and waits for the server's answers: an
//   answer with another value is a refusal (ERROR_INVALID_PARAMETER) and the values the server
//   had before are sent back. The rest of the block (DSR output flow, DTR handshake, input
//   XON/XOFF, the special characters) is the core's, as on a local port.
// - Control lines (rfc2217): the DTR, RTS and break levels the core wants go out as SET-CONTROL;
//   RTS is left to the server while its hardware flow control drives it.
// - Notifications (rfc2217): the session asks for every modem-state change and for the
//   line-state errors and breaks; NOTIFY-MODEMSTATE feeds the core's modem inputs (a delta bit
//   with an unchanged level is reported as a pulse: the line went and came back), NOTIFY-
//   LINESTATE its line errors and breaks. Until the server reports, CTS, DSR and RLSD count as
//   on, so output flow by a line does not hold forever. FLOWCONTROL-SUSPEND stops the data
//   (commands still go) until FLOWCONTROL-RESUME.
// - Purges (rfc2217): PURGE_TXCLEAR and PURGE_RXCLEAR also ask the server to drop its buffers
//   (PURGE-DATA), after the data already sent.
// - socket://: raw bytes both ways; settings are accepted and kept by the core; the modem lines
//   read CTS, DSR and RLSD on, as on a pseudo-terminal, and DTR, RTS and break do nothing.
//
// Opening connects within the name's timeout and, for rfc2217, waits for the server to accept
// the com-port option within the same time; a server that ends the connection meanwhile refuses
// the port (ERROR_ACCESS_DENIED, as for a local port in use). A connection that ends later (the
// server closed it, reset it, or stopped answering) is a lost device: pending operations complete
// with, and later calls fail with, the network error (ERROR_GRACEFUL_DISCONNECT, WSAECONNRESET,
// WSAETIMEDOUT, ...).
// Within the process a remote port is opened once at a time, as every serial device; across
// processes the server decides.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Immortal.h"
#include "platform/RemotePortName.h"
#include "platform/Rfc2217.h"
#include "platform/TcpConnect.h"
#include "platform/UniqueFd.h"

namespace skos::detail {

namespace {

using Clock = std::chrono::steady_clock;
namespace cp = comport;

// Bytes moved per socket call.
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kReadChunk = 65536;
// Received bytes held beyond the core's input queue before the socket is left unread.
constexpr std::size_t kBacklogLimit = 65536;
constexpr std::size_t kAwaitingBacklogLimit = 4u << 20;
// How long opening waits for the server's first modem-state report (it usually comes with the
// acceptance of the com-port option), so that it sets the lines before the port is used.
constexpr auto kFirstModemStateWait = std::chrono::milliseconds(250);
constexpr BYTE kLineStateMask =
    cp::kLineBreak | cp::kLineFramingError | cp::kLineParityError | cp::kLineOverrunError;
constexpr BYTE kModemStateMask = 0xFF;
// The modem inputs of a port whose lines nobody reports.
constexpr ModemInputs kLinesOn{.cts = true, .dsr = true, .rlsd = true, .ring = false};

// What the core's block asks of the server, in the com-port option's codes.
struct ServerParams {
    std::uint32_t baud = 0;
    BYTE dataSize = 0;
    BYTE parity = 0;
    BYTE stopSize = 0;
    BYTE flow = 0;
};

// The settings the server answers, each waited for on its own.
enum Slot : std::uint8_t {
    kSlotBaud,
    kSlotDataSize,
    kSlotParity,
    kSlotStopSize,
    kSlotFlow,
    kSlots
};

struct Request {
    Slot slot;
    std::uint32_t value;
};

ServerParams ParamsOf(const DCB& dcb) {
    ServerParams p;
    p.baud = dcb.BaudRate;
    p.dataSize = dcb.ByteSize;
    static constexpr BYTE kParity[] = {cp::kParityNone, cp::kParityOdd, cp::kParityEven,
                                       cp::kParityMark, cp::kParitySpace};
    p.parity = kParity[std::min<BYTE>(dcb.Parity, SPACEPARITY)];
    p.stopSize = dcb.StopBits == ONE5STOPBITS
                     ? cp::kStopBits15
                     : (dcb.StopBits == TWOSTOPBITS ? cp::kStopBits2 : cp::kStopBits1);
    const bool hardware =
        (dcb.Flags & DCB_fOutxCtsFlow) != 0 || DcbRtsControl(dcb) == RTS_CONTROL_HANDSHAKE;
    p.flow = hardware ? cp::kFlowHardware
                      : ((dcb.Flags & DCB_fOutX) != 0 ? cp::kFlowXonXoff : cp::kFlowNone);
    return p;
}

std::uint32_t ValueOf(const ServerParams& p, Slot slot) {
    switch (slot) {
        case kSlotBaud:
            return p.baud;
        case kSlotDataSize:
            return p.dataSize;
        case kSlotParity:
            return p.parity;
        case kSlotStopSize:
            return p.stopSize;
        default:
            return p.flow;
    }
}

// The requests that bring the server from `from` (nothing known: all of them) to `to`.
std::vector<Request> Changes(const std::optional<ServerParams>& from, const ServerParams& to) {
    std::vector<Request> out;
    for (int s = 0; s < kSlots; ++s) {
        const Slot slot = static_cast<Slot>(s);
        if (!from || ValueOf(*from, slot) != ValueOf(to, slot))
            out.push_back({slot, ValueOf(to, slot)});
    }
    return out;
}

void EncodeRequest(const Request& r, std::vector<BYTE>* out) {
    switch (r.slot) {
        case kSlotBaud:
            Rfc2217Client::EncodeBaudRate(r.value, out);
            return;
        case kSlotDataSize:
            Rfc2217Client::EncodeCommand(ComPortCommand::setDataSize, static_cast<BYTE>(r.value),
                                         out);
            return;
        case kSlotParity:
            Rfc2217Client::EncodeCommand(ComPortCommand::setParity, static_cast<BYTE>(r.value),
                                         out);
            return;
        case kSlotStopSize:
            Rfc2217Client::EncodeCommand(ComPortCommand::setStopSize, static_cast<BYTE>(r.value),
                                         out);
            return;
        default:
            Rfc2217Client::EncodeCommand(ComPortCommand::setControl, static_cast<BYTE>(r.value),
                                         out);
            return;
    }
}

// The slot a reply answers, or -1 when nothing waits for it (DTR, RTS, break, inbound flow,
// masks, purges).
int SlotOf(const ComPortEvent& reply) {
    switch (reply.command) {
        case ComPortCommand::setBaudRate:
            return kSlotBaud;
        case ComPortCommand::setDataSize:
            return kSlotDataSize;
        case ComPortCommand::setParity:
            return kSlotParity;
        case ComPortCommand::setStopSize:
            return kSlotStopSize;
        case ComPortCommand::setControl:
            switch (reply.value) {
                case cp::kFlowNone:
                case cp::kFlowXonXoff:
                case cp::kFlowHardware:
                case cp::kFlowDcd:
                case cp::kFlowDsr:
                    return kSlotFlow;
                default:
                    return -1;
            }
        default:
            return -1;
    }
}

// Open remote ports of this process, by protocol and endpoint.
class OpenEndpoints {
  public:
    bool Claim(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.insert(key).second;
    }
    void Release(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.erase(key);
    }

  private:
    std::mutex mutex_;
    std::set<std::string> keys_;
};

// Never destroyed: handles closed while the process runs its static destructors still use it.
OpenEndpoints& TheOpenEndpoints() {
    static Immortal<OpenEndpoints> endpoints;
    return endpoints.Get();
}

std::string EndpointKey(const RemotePortName& name) {
    return (name.protocol == RemoteProtocol::rfc2217 ? "rfc2217://" : "socket://") +
           RemoteEndpoint(name);
}

// The device side of the core: owns the socket and the I/O thread.
class RemoteBackend final : public CommBackend {
  public:
    // Takes over the connected socket `fd`.
    RemoteBackend(int fd, CommDriver* driver, const RemotePortName& name)
        : socket_(fd),
          driver_(driver),
          telnet_(name.protocol == RemoteProtocol::rfc2217),
          timeout_(name.timeoutMs) {}
    ~RemoteBackend() override { Stop(); }
    RemoteBackend(const RemoteBackend&) = delete;
    RemoteBackend& operator=(const RemoteBackend&) = delete;

    // Starts the I/O thread and, for rfc2217, the session. False with the last error set.
    bool Start(Clock::time_point deadline) {
        wakeFd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (wakeFd_.Get() < 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        driver_->SetModemInputs(kLinesOn);
        if (telnet_) {
            std::vector<BYTE> hello;
            session_.Start(&hello);
            QueueCommands(hello);
        }
        thread_ = std::thread([this] { Run(); });
        if (!telnet_)
            return true;
        if (!AwaitComPort(deadline))
            return FailOpening();
        {
            std::unique_lock<std::mutex> lock(stateMutex_);
            stateCv_.wait_until(lock, std::min(deadline, Clock::now() + kFirstModemStateWait),
                                [&] { return modemReported_ || lost_ != ERROR_SUCCESS; });
        }
        if (lost_ != ERROR_SUCCESS)
            return FailOpening();
        ControlLinesChanged();  // the lines as the core wants them from the start
        return true;
    }

    // Ends the I/O thread and closes the connection. Idempotent.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            Wake();
            thread_.join();
        }
        // A writer on another thread finishes before the socket goes.
        std::lock_guard<std::mutex> lock(writeMutex_);
        socket_.Reset();
    }

    void Wake() {
        const std::uint64_t one = 1;
        // A full counter already means "wake up", so a failed write loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_.Get(), &one, sizeof one);
    }

    DWORD LostError() const { return lost_.load(); }

    // ---- CommBackend ----

    bool ApplyState(const DCB& dcb) override {
        if (const DWORD lost = lost_.load(); lost != ERROR_SUCCESS) {
            SetLastError(lost);
            return false;
        }
        if (!telnet_)
            return true;  // raw bytes: the settings are the core's alone
        const ServerParams want = ParamsOf(dcb);
        const DWORD error = Exchange(Changes(applied_, want), want);
        if (error == ERROR_SUCCESS) {
            applied_ = want;
            return true;
        }
        // The server may have taken some of the values, or answered with others: it is asked
        // for the ones the device reports again.
        if (error == ERROR_INVALID_PARAMETER && applied_)
            Exchange(Changes(want, *applied_), *applied_);
        SetLastError(error);
        return false;
    }

    void OutputAvailable() override { PumpOutput(); }

    // The reader that made room refills the queue from the backlog on its own thread, as a tty
    // device's reader does, so a stream larger than the input queue costs no hand-over to the
    // I/O thread per queueful. The I/O thread is woken only when it has to read the socket again
    // (it stopped at the backlog's limit) or another thread is delivering.
    void InputSpaceAvailable() override {
        if (tDelivering == this) {
            roomAgain_ = true;  // the delivery further up this thread goes on
            return;
        }
        std::unique_lock<std::mutex> lock(inputMutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            Wake();
            return;
        }
        DeliverLocked();
        lock.unlock();
        if (!watchingInput_.load() && BacklogHasRoom())
            Wake();
    }

    void ControlLinesChanged() override {
        if (!telnet_ || lost_.load() != ERROR_SUCCESS)
            return;
        const ControlOutputs want = driver_->Outputs();
        // With hardware flow control the server's UART drives RTS itself.
        const bool rtsByServer = DcbRtsControl(driver_->State()) == RTS_CONTROL_HANDSHAKE;
        {
            // Under the lock up to the queueing, so that crossing notifications leave the lines
            // as the core last wanted them.
            std::lock_guard<std::mutex> lock(linesMutex_);
            std::vector<BYTE> bytes;
            auto line = [&](std::optional<bool>& sent, bool level, BYTE on, BYTE off) {
                if (sent == level)
                    return;
                sent = level;
                Rfc2217Client::EncodeCommand(ComPortCommand::setControl, level ? on : off, &bytes);
            };
            line(sentDtr_, want.dtr, cp::kDtrOn, cp::kDtrOff);
            if (rtsByServer) {
                sentRts_.reset();
            } else {
                line(sentRts_, want.rts, cp::kRtsOn, cp::kRtsOff);
            }
            line(sentBreak_, want.breakOn, cp::kBreakOn, cp::kBreakOff);
            QueueCommands(bytes);
        }
        PumpOutput();
    }

    void OutputPurged() override {
        dropUnsent_ = true;
        if (telnet_)
            QueuePurge(cp::kPurgeTransmit);
        PumpOutput();
    }

    void InputPurged() override {
        {
            std::lock_guard<std::mutex> lock(inputMutex_);
            backlog_.clear();
            backlogPos_ = 0;
        }
        if (telnet_)
            QueuePurge(cp::kPurgeReceive);
        PumpOutput();
    }

  private:
    // Marks the calling thread as the one moving this backend's output.
    // Marks the calling thread as inside one of this backend's sections for the life of the
    // object: moving output (tPumping) or handing input to the core (tDelivering). A
    // notification the core sends back on the same thread then leaves the work to the section
    // further up instead of entering it again.
    class InsideScope {
      public:
        InsideScope(const RemoteBackend*& slot, const RemoteBackend* b)
            : slot_(slot), saved_(slot) {
            slot_ = b;
        }
        ~InsideScope() { slot_ = saved_; }
        InsideScope(const InsideScope&) = delete;
        InsideScope& operator=(const InsideScope&) = delete;

      private:
        const RemoteBackend*& slot_;
        const RemoteBackend* saved_;
    };
    static thread_local const RemoteBackend* tPumping;
    static thread_local const RemoteBackend* tDelivering;

    // ---- Session start ----

    // Opening failed (the last error says why). A server that ends the connection while it is
    // being opened refuses to serve it: ser2net does so for a port that another client holds
    // ("Port already in use") and for a client it does not allow, with a reset when our
    // requests were still unread. That is reported as a local port in use is.
    bool FailOpening() {
        const DWORD lost = lost_.load();
        if (lost == ERROR_GRACEFUL_DISCONNECT || lost == WSAECONNRESET) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else if (lost != ERROR_SUCCESS) {
            SetLastError(lost);
        }
        return false;
    }

    // Waits for the server's answer to the com-port option. False with the last error set.
    bool AwaitComPort(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(stateMutex_);
        const bool answered = stateCv_.wait_until(lock, deadline, [&] {
            return comPort_ != ComPortState::asked || lost_ != ERROR_SUCCESS;
        });
        if (lost_ != ERROR_SUCCESS) {
            SetLastError(lost_);
            return false;
        }
        if (!answered) {
            SetLastError(WSAETIMEDOUT);  // the server does not speak the com-port option
            return false;
        }
        if (comPort_ == ComPortState::refused) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        return true;
    }

    // ---- Settings ----

    // Sends the requests and waits for their answers; ERROR_SUCCESS when each came back with
    // the value asked for.
    DWORD Exchange(const std::vector<Request>& requests, const ServerParams& want) {
        if (requests.empty())
            return ERROR_SUCCESS;
        std::array<std::uint64_t, kSlots> before{};
        std::vector<BYTE> bytes;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            before = replySeq_;
            ++awaiting_;
        }
        for (const Request& r : requests)
            EncodeRequest(r, &bytes);
        QueueCommands(bytes);
        PumpOutput();
        Wake();  // the backlog may grow while the answers are awaited
        std::unique_lock<std::mutex> lock(stateMutex_);
        auto answered = [&] {
            for (const Request& r : requests) {
                if (replySeq_[r.slot] == before[r.slot])
                    return false;
            }
            return true;
        };
        const bool all =
            stateCv_.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_),
                                [&] { return answered() || lost_ != ERROR_SUCCESS; });
        --awaiting_;
        if (lost_ != ERROR_SUCCESS)
            return lost_;
        if (!all)
            return WAIT_TIMEOUT_ERROR;
        for (const Request& r : requests) {
            if (replyValue_[r.slot] != ValueOf(want, r.slot))
                return ERROR_INVALID_PARAMETER;
        }
        return ERROR_SUCCESS;
    }

    // ---- Output ----

    void QueueCommands(const std::vector<BYTE>& bytes) {
        if (bytes.empty())
            return;
        std::lock_guard<std::mutex> lock(commandMutex_);
        commands_.insert(commands_.end(), bytes.begin(), bytes.end());
    }

    void QueuePurge(BYTE which) {
        std::vector<BYTE> bytes;
        Rfc2217Client::EncodeCommand(ComPortCommand::purgeData, which, &bytes);
        QueueCommands(bytes);
    }

    // Sends what is queued as far as the socket takes it now, on the calling thread. A thread
    // that finds another one sending leaves its request to that one.
    void PumpOutput() {
        pumpRequested_.store(true);
        if (tPumping == this)
            return;  // the loop further up this thread looks again
        while (pumpRequested_.load() && !socketFull_.load() && lost_.load() == ERROR_SUCCESS) {
            std::unique_lock<std::mutex> lock(writeMutex_, std::try_to_lock);
            if (!lock.owns_lock() || socket_.Get() < 0)
                return;
            pumpRequested_.store(false);
            const InsideScope pumping(tPumping, this);
            PumpLocked();
        }
    }

    // Requires writeMutex_ held.
    void PumpLocked() {
        for (;;) {
            if (dropUnsent_.exchange(false) && sendingData_ && sendPos_ == 0)
                sending_.clear();  // purged before any of it went
            if (sendPos_ == sending_.size() && !NextSegmentLocked())
                break;
            const ssize_t w = ::send(socket_.Get(), sending_.data() + sendPos_,
                                     sending_.size() - sendPos_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    socketFull_ = true;
                    Wake();  // the I/O thread waits for room
                    return;
                }
                Lost(SocketError(errno));
                return;
            }
            sendPos_ += static_cast<std::size_t>(w);
        }
        // Everything the core handed over is in the socket.
        if (dataHandedOver_) {
            dataHandedOver_ = false;
            driver_->OutputDrained();
        }
    }

    // Requires writeMutex_ held. Takes the next thing to send: the commands queued, else data
    // from the core (none while the server has suspended it). False when there is nothing.
    bool NextSegmentLocked() {
        sending_.clear();
        sendPos_ = 0;
        sendingData_ = false;
        {
            std::lock_guard<std::mutex> lock(commandMutex_);
            sending_.swap(commands_);
        }
        if (!sending_.empty())
            return true;
        if (suspended_.load())
            return false;
        const std::size_t n = driver_->TakeOutput(raw_.data(), raw_.size());
        if (n == 0)
            return false;
        if (telnet_) {
            Rfc2217Client::EncodeData(raw_.data(), n, binaryToServer_.load(), &sending_);
        } else {
            sending_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        sendingData_ = true;
        dataHandedOver_ = true;
        return true;
    }

    // ---- Input ----

    // Reads what the socket holds. False when the connection has ended.
    bool ReadSocket() {
        ssize_t n = -1;
        do {
            n = ::recv(socket_.Get(), readBuf_.data(), readBuf_.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            Lost(ERROR_GRACEFUL_DISCONNECT);
            return false;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            Lost(SocketError(errno));
            return false;
        }
        const auto count = static_cast<std::size_t>(n);
        if (!telnet_) {
            AppendInput(readBuf_.data(), count);
            return true;
        }
        decoded_.clear();
        replies_.clear();
        events_.clear();
        session_.Receive(readBuf_.data(), count, &decoded_, &replies_, &events_);
        binaryToServer_ = session_.BinaryToServer();
        AppendInput(decoded_.data(), decoded_.size());
        if (!replies_.empty()) {
            QueueCommands(replies_);
            PumpOutput();
        }
        for (const ComPortEvent& e : events_)
            HandleEvent(e);
        return true;
    }

    void AppendInput(const BYTE* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(inputMutex_);
        if (backlogPos_ > 0 && backlogPos_ >= backlog_.size() / 2) {
            backlog_.erase(backlog_.begin(),
                           backlog_.begin() + static_cast<std::ptrdiff_t>(backlogPos_));
            backlogPos_ = 0;
        }
        backlog_.insert(backlog_.end(), data, data + n);
    }

    // Hands the backlog to the core as far as it takes it.
    void DeliverInput() {
        std::lock_guard<std::mutex> lock(inputMutex_);
        DeliverLocked();
    }

    // Requires inputMutex_ held.
    void DeliverLocked() {
        const InsideScope delivering(tDelivering, this);
        while (backlogPos_ < backlog_.size()) {
            const std::size_t left = backlog_.size() - backlogPos_;
            const std::size_t taken =
                std::min(driver_->Receive(backlog_.data() + backlogPos_, nullptr, left), left);
            backlogPos_ += taken;
            // Room that appeared meanwhile (a notification on this thread) is used at once.
            if (taken < left && !roomAgain_.exchange(false))
                break;
        }
        if (backlogPos_ == backlog_.size()) {
            backlog_.clear();
            backlogPos_ = 0;
        }
    }

    bool BacklogHasRoom() {
        std::size_t held = 0;
        {
            std::lock_guard<std::mutex> lock(inputMutex_);
            held = backlog_.size() - backlogPos_;
        }
        std::lock_guard<std::mutex> lock(stateMutex_);
        return held < (awaiting_ > 0 ? kAwaitingBacklogLimit : kBacklogLimit);
    }

    // ---- The server's notifications ----

    void HandleEvent(const ComPortEvent& e) {
        switch (e.kind) {
            case ComPortEvent::Kind::comPortAccepted:
            case ComPortEvent::Kind::comPortRefused: {
                const bool accepted = e.kind == ComPortEvent::Kind::comPortAccepted;
                if (accepted) {
                    // ser2net (4.3) drops the command that follows SET-MODEMSTATE-MASK, so a
                    // question whose answer nobody needs (the DTR state) comes after it.
                    std::vector<BYTE> bytes;
                    Rfc2217Client::EncodeCommand(ComPortCommand::setLineStateMask, kLineStateMask,
                                                 &bytes);
                    Rfc2217Client::EncodeCommand(ComPortCommand::setModemStateMask, kModemStateMask,
                                                 &bytes);
                    Rfc2217Client::EncodeCommand(ComPortCommand::setControl, cp::kDtrRequest,
                                                 &bytes);
                    QueueCommands(bytes);
                    PumpOutput();
                }
                std::lock_guard<std::mutex> lock(stateMutex_);
                comPort_ = accepted ? ComPortState::accepted : ComPortState::refused;
                stateCv_.notify_all();
                return;
            }
            case ComPortEvent::Kind::reply: {
                const int slot = SlotOf(e);
                if (slot < 0)
                    return;
                std::lock_guard<std::mutex> lock(stateMutex_);
                replyValue_[slot] = e.value;
                ++replySeq_[slot];
                stateCv_.notify_all();
                return;
            }
            case ComPortEvent::Kind::modemState:
                ReportModemState(static_cast<BYTE>(e.value));
                return;
            case ComPortEvent::Kind::lineState:
                ReportLineState(static_cast<BYTE>(e.value));
                return;
            case ComPortEvent::Kind::suspend:
                suspended_ = true;
                return;
            case ComPortEvent::Kind::resume:
                suspended_ = false;
                PumpOutput();
                return;
        }
    }

    void ReportModemState(BYTE state) {
        const ModemInputs now{.cts = (state & cp::kModemCts) != 0,
                              .dsr = (state & cp::kModemDsr) != 0,
                              .rlsd = (state & cp::kModemCd) != 0,
                              .ring = (state & cp::kModemRi) != 0};
        // A line that changed and changed back between two reports shows as a delta bit with
        // the level as before: both edges are passed on. A ring that ended shows as the
        // trailing-edge bit.
        ModemInputs pulse = lastModem_;
        bool pulsed = false;
        auto edge = [&](BYTE delta, bool level, bool before, bool* shown) {
            if ((state & delta) != 0 && level == before) {
                *shown = !before;
                pulsed = true;
            }
        };
        edge(cp::kModemDeltaCts, now.cts, lastModem_.cts, &pulse.cts);
        edge(cp::kModemDeltaDsr, now.dsr, lastModem_.dsr, &pulse.dsr);
        edge(cp::kModemDeltaCd, now.rlsd, lastModem_.rlsd, &pulse.rlsd);
        if ((state & cp::kModemRiTrailingEdge) != 0 && !now.ring && !lastModem_.ring) {
            pulse.ring = true;
            pulsed = true;
        }
        if (pulsed)
            driver_->SetModemInputs(pulse);
        driver_->SetModemInputs(now);
        lastModem_ = now;
        std::lock_guard<std::mutex> lock(stateMutex_);
        modemReported_ = true;
        stateCv_.notify_all();
    }

    void ReportLineState(BYTE state) {
        DWORD errors = 0;
        if ((state & cp::kLineOverrunError) != 0)
            errors |= CE_OVERRUN;
        if ((state & cp::kLineParityError) != 0)
            errors |= CE_RXPARITY;
        if ((state & cp::kLineFramingError) != 0)
            errors |= CE_FRAME;
        if (errors != 0)
            driver_->ReceiveError(errors);
        if ((state & cp::kLineBreak) != 0)
            driver_->ReceiveBreak();
    }

    // ---- Connection ----

    // The connection ended: reported once; the I/O thread then waits only for Stop.
    void Lost(DWORD error) {
        DWORD none = ERROR_SUCCESS;
        if (!lost_.compare_exchange_strong(none, error))
            return;
        driver_->DeviceLost(error);
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            stateCv_.notify_all();
        }
        Wake();
    }

    void Run() {
        while (!stop_) {
            short events = 0;
            const bool lost = lost_.load() != ERROR_SUCCESS;
            if (!lost) {
                PumpOutput();
                DeliverInput();
                if (BacklogHasRoom())
                    events |= POLLIN;
                if (socketFull_.load())
                    events |= POLLOUT;
            }
            watchingInput_ = (events & POLLIN) != 0;
            pollfd fds[2] = {{wakeFd_.Get(), POLLIN, 0}, {socket_.Get(), events, 0}};
            const int ready = ::poll(fds, lost ? 1 : 2, -1);
            if (ready < 0)
                continue;  // EINTR: look again
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wakeFd_.Get(), &count, sizeof count);
            }
            if (lost)
                continue;
            const short got = fds[1].revents;
            if ((got & POLLOUT) != 0)
                socketFull_ = false;
            if ((got & (POLLIN | POLLHUP | POLLERR)) != 0 && (events & POLLIN) != 0) {
                // Data first; an end of the connection shows as its end. What came goes to the
                // core at once, before anything else this thread does.
                if (ReadSocket())
                    DeliverInput();
            } else if ((got & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Reset or closed while the backlog is full: nothing more can be read.
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
                Lost(err != 0 ? SocketError(err) : WSAECONNRESET);
            }
        }
    }

    enum class ComPortState : std::uint8_t { asked, accepted, refused };

    UniqueFd socket_;
    UniqueFd wakeFd_;
    CommDriver* driver_;  // the device's core; outlives the I/O thread (stopped in Stop)
    const bool telnet_;
    const std::uint32_t timeout_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<DWORD> lost_{ERROR_SUCCESS};

    // The Telnet session; used by the I/O thread only once that runs.
    Rfc2217Client session_;
    std::atomic<bool> binaryToServer_{false};
    std::array<BYTE, kReadChunk> readBuf_{};
    std::vector<BYTE> decoded_;
    std::vector<BYTE> replies_;
    std::vector<ComPortEvent> events_;

    // Output. writeMutex_ makes one thread at a time the sender; it guards the fields below it.
    std::mutex writeMutex_;
    std::array<BYTE, kChunk> raw_{};
    std::vector<BYTE> sending_;  // the segment being sent (commands, or one chunk of data)
    std::size_t sendPos_ = 0;
    bool sendingData_ = false;
    bool dataHandedOver_ = false;  // data taken from the core since the last OutputDrained
    std::atomic<bool> pumpRequested_{false};
    std::atomic<bool> socketFull_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> dropUnsent_{false};
    std::mutex commandMutex_;  // guards commands_
    std::vector<BYTE> commands_;

    // Input not yet taken by the core.
    std::atomic<bool> watchingInput_{false};  // the I/O thread polls the socket for input
    std::atomic<bool> roomAgain_{false};      // room appeared while this thread delivered
    std::mutex inputMutex_;                   // guards backlog_ and backlogPos_
    std::vector<BYTE> backlog_;
    std::size_t backlogPos_ = 0;

    // The session's state as the server reports it.
    std::mutex stateMutex_;  // guards the fields below it
    std::condition_variable stateCv_;
    ComPortState comPort_ = ComPortState::asked;
    bool modemReported_ = false;
    int awaiting_ = 0;  // Exchange calls waiting for answers
    std::array<std::uint64_t, kSlots> replySeq_{};
    std::array<std::uint32_t, kSlots> replyValue_{};

    // Settings and lines as last sent (ApplyState calls are serialised by the core).
    std::optional<ServerParams> applied_;
    std::mutex linesMutex_;  // guards the sent levels
    std::optional<bool> sentDtr_;
    std::optional<bool> sentRts_;
    std::optional<bool> sentBreak_ = false;
    ModemInputs lastModem_ = kLinesOn;  // I/O thread only
};

thread_local const RemoteBackend* RemoteBackend::tPumping = nullptr;
thread_local const RemoteBackend* RemoteBackend::tDelivering = nullptr;

class RemoteDevice final : public CommDevice {
  public:
    RemoteDevice(std::string path, RemotePortName name)
        : CommDevice(std::move(path)), name_(std::move(name)), key_(EndpointKey(name_)) {}
    ~RemoteDevice() override { Close(); }

    // Connects and starts the session. False with the last error set.
    bool Open() {
        if (!TheOpenEndpoints().Claim(key_)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        claimed_ = true;  // from here on Close gives the endpoint back
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(name_.timeoutMs);
        const int fd = ConnectTcp(name_.host, name_.port, deadline);
        if (fd < 0)
            return false;
        backend_ = std::make_shared<RemoteBackend>(fd, &Driver(), name_);
        Driver().Attach(backend_, BackendTraits{.reportsTxEmpty = true});
        if (backend_->Start(deadline))
            return true;
        const DWORD error = GetLastError();
        Close();
        SetLastError(error);
        return false;
    }

    bool GetState(DCB* dcb) override {
        if (!CheckUsable())
            return false;
        DCB d = Driver().State();
        d.DCBlength = sizeof(DCB);
        d.Flags |= DCB_fBinary;
        *dcb = d;
        return true;
    }

    bool SetState(const DCB& dcb) override {
        if (!CheckUsable())
            return false;
        DCB d = dcb;
        d.DCBlength = sizeof(DCB);
        d.Flags |= DCB_fBinary;
        return Driver().SetState(d);
    }

    bool GetProperties(COMMPROP* p) override {
        if (!CheckUsable())
            return false;
        FillCommonProperties(p);
        p->dwProvSubType = PST_TCPIP_TELNET;
        return true;
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        if (!CheckUsable() || !CommDevice::Setup(inQueue, outQueue))
            return false;
        backend_->Wake();  // the input queue may have more room
        return true;
    }

    void Close() override {
        Driver().Close();
        if (backend_)
            backend_->Stop();
        if (claimed_.exchange(false))
            TheOpenEndpoints().Release(key_);
    }

  private:
    bool CheckUsable() {
        if (!backend_) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (const DWORD lost = backend_->LostError(); lost != ERROR_SUCCESS) {
            SetLastError(lost);
            return false;
        }
        return true;
    }

    RemotePortName name_;
    std::string key_;
    std::atomic<bool> claimed_{false};
    std::shared_ptr<RemoteBackend> backend_;
};

}  // namespace

bool IsRemotePortName(const std::string& name) {
    return HasRemoteScheme(name);
}

std::shared_ptr<CommDevice> OpenRemoteDevice(const std::string& name) {
    RemotePortName parsed;
    if (!ParseRemotePortName(name, &parsed)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto dev = std::make_shared<RemoteDevice>(name, parsed);
    if (!dev->Open())
        return nullptr;
    return dev;
}

bool RemoteDefaultConfig(const std::string& name, DCB* dcb) {
    RemotePortName parsed;
    if (!ParseRemotePortName(name, &parsed)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    *dcb = CommDevice::DefaultDcb();
    return true;
}

}  // namespace skos::detail
