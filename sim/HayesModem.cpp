// The simulated modem: command interpreter, call states and the timer thread of its timed steps.
//
// Everything the modem does towards the outside (bytes to the computer, its lines, the far
// party's calls, log lines) is queued under the lock as an action and performed, in queue order,
// after the lock is released by whichever thread is draining the queue at the time. So the
// computer sees the modem's output in the order the modem produced it, whatever thread produced
// it, and no callback runs under the lock (a callback may call back into the modem).
#include "sim/HayesModem.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/ModemText.h"

namespace sksim {

namespace {

using Clock = std::chrono::steady_clock;

enum class CallState {
    kCommand,        // no call: commands are executed
    kDialling,       // waiting for the dialled number's result
    kAnswering,      // an answered call is connecting
    kData,           // connected; bytes pass to the far party
    kOnlineCommand,  // connected, escaped to command mode
};

struct Action {
    enum class Kind { kSend, kCarrier, kRing, kConnected, kReceived, kDisconnected, kLog };
    Kind kind;
    std::string text;
    bool on = false;
    std::uint64_t call = 0;
    std::uint64_t seq = 0;  // set when queued
};

// The longest command line kept; further characters are dropped until the terminator.
constexpr std::size_t kMaxLine = 256;

}  // namespace

struct HayesModem::Impl {
    Impl(HayesModemOptions o, HayesModemLines l, std::unique_ptr<FarParty> f)
        : options(std::move(o)), lines(std::move(l)), far(std::move(f)) {}

    const HayesModemOptions options;
    const HayesModemLines lines;
    const std::unique_ptr<FarParty> far;

    mutable std::mutex mutex;
    std::condition_variable wake;  // the timer thread: a timed step or stop
    std::thread timer;

    // Guarded by mutex.
    bool stop = false;
    CallState state = CallState::kCommand;
    bool echo = true;
    bool dtr = true;
    std::string line;
    std::vector<std::string> commandLog;
    std::map<long, long> registers;
    unsigned plusRun = 0;      // '+' bytes in a row in data mode
    std::string pendingToFar;  // data-mode bytes not yet queued for the far party
    std::string heldFromFar;   // far-party bytes that came while escaped to command mode
    std::string connectText;   // the connect line of the current call
    std::uint64_t call = 0;    // number of the current (or last) call
    std::optional<Clock::time_point> dialDue;
    std::string dialResult;
    bool ringing = false;
    unsigned ringsDone = 0;
    unsigned ringMax = 0;
    std::optional<Clock::time_point> ringDue;
    std::deque<Action> actions;
    std::uint64_t queued = 0;     // sequence number of the last action queued
    std::uint64_t performed = 0;  // ... and of the last one performed
    bool draining = false;
    std::thread::id drainer;
    std::condition_variable drained;  // `performed` moved on

    // ---- Actions (all *Locked functions require the lock held) ----

    void PushLocked(Action a) {
        a.seq = ++queued;
        if (a.kind == Action::Kind::kSend && !actions.empty() &&
            actions.back().kind == Action::Kind::kSend) {
            actions.back().text += a.text;
            actions.back().seq = a.seq;
            return;
        }
        actions.push_back(std::move(a));
    }
    void SendLocked(const std::string& bytes) {
        if (!bytes.empty())
            PushLocked({Action::Kind::kSend, bytes});
    }
    void ResultLocked(const std::string& text) { SendLocked("\r\n" + text + "\r\n"); }
    void LogLocked(const std::string& text) { PushLocked({Action::Kind::kLog, text}); }
    void CarrierLocked(bool on) { PushLocked({Action::Kind::kCarrier, "", on}); }

    // Performs the queued actions outside the lock, in order. When another thread is performing
    // actions already, that thread performs these too: with `wait`, the call returns once it
    // has (unless this thread is that one, called back from an action); without, at once.
    // Returns with the lock held again.
    void Drain(std::unique_lock<std::mutex>& lock, bool wait = true) {
        if (draining) {
            if (wait && drainer != std::this_thread::get_id()) {
                const std::uint64_t mine = queued;
                drained.wait(lock, [&] { return performed >= mine; });
            }
            return;
        }
        draining = true;
        drainer = std::this_thread::get_id();
        while (!actions.empty()) {
            Action a = std::move(actions.front());
            actions.pop_front();
            lock.unlock();
            Perform(a);
            lock.lock();
            performed = a.seq;
            drained.notify_all();
        }
        draining = false;
        drainer = std::thread::id();
    }

    void Perform(const Action& a) {
        switch (a.kind) {
            case Action::Kind::kSend:
                if (lines.send)
                    lines.send(a.text);
                break;
            case Action::Kind::kCarrier:
                if (lines.carrier)
                    lines.carrier(a.on);
                break;
            case Action::Kind::kRing:
                if (lines.ringPulse)
                    lines.ringPulse();
                break;
            case Action::Kind::kConnected:
                if (far) {
                    const std::uint64_t id = a.call;
                    far->Connected([this, id](const std::string& bytes) { FromFar(id, bytes); });
                }
                break;
            case Action::Kind::kReceived:
                if (far)
                    far->Received(a.text);
                break;
            case Action::Kind::kDisconnected:
                if (far)
                    far->Disconnected();
                break;
            case Action::Kind::kLog:
                if (options.log)
                    options.log(a.text);
                break;
        }
    }

    void FromFar(std::uint64_t id, const std::string& bytes) {
        std::unique_lock<std::mutex> lock(mutex);
        if (id != call)
            return;
        if (state == CallState::kData) {
            SendLocked(bytes);
            // The far party may call from a thread that its own callbacks wait for.
            Drain(lock, false);
        } else if (state == CallState::kOnlineCommand) {
            // Held until ATO, so that data never mixes with command results.
            heldFromFar += bytes;
        }
    }

    // ---- Call states ----

    bool OnLineLocked() const {
        return state == CallState::kData || state == CallState::kOnlineCommand;
    }

    void FlushToFarLocked() {
        if (pendingToFar.empty())
            return;
        PushLocked({Action::Kind::kReceived, std::move(pendingToFar)});
        pendingToFar.clear();
    }

    void ConnectLocked(const std::string& text) {
        state = CallState::kData;
        plusRun = 0;
        connectText = text;
        heldFromFar.clear();
        ++call;
        // Carrier comes up before the connect line, so a program that has read the line sees it.
        CarrierLocked(true);
        ResultLocked(text);
        LogLocked("connected: " + text);
        PushLocked({Action::Kind::kConnected, "", false, call});
    }

    // Ends a call, a dial or an answer in progress; back in command mode. `noCarrier`: the modem
    // reports the loss of the call (the far end hung up or the dial was cut short).
    void EndCallLocked(bool noCarrier) {
        dialDue.reset();
        if (OnLineLocked()) {
            FlushToFarLocked();
            CarrierLocked(false);
            PushLocked({Action::Kind::kDisconnected, ""});
        }
        state = CallState::kCommand;
        plusRun = 0;
        heldFromFar.clear();
        if (noCarrier)
            ResultLocked(kNoCarrier);
    }

    void StopRingingLocked() {
        ringing = false;
        ringDue.reset();
    }

    void ResetLocked() {
        if (OnLineLocked()) {
            EndCallLocked(false);
            LogLocked("hung up (reset)");
        }
        echo = true;
        registers.clear();
    }

    // ---- Bytes from the computer ----

    void ByteLocked(char c) {
        switch (state) {
            case CallState::kData:
                pendingToFar += c;
                plusRun = c == '+' ? plusRun + 1 : 0;
                if (plusRun == 3) {
                    FlushToFarLocked();
                    plusRun = 0;
                    state = CallState::kOnlineCommand;
                    ResultLocked(kOk);
                    LogLocked("escaped to command mode, still on line");
                }
                return;
            case CallState::kDialling:
            case CallState::kAnswering:
                // A line feed after the command's carriage return is no key press.
                if (c == '\n')
                    return;
                EndCallLocked(true);
                LogLocked("call attempt aborted by a character from the computer");
                return;
            case CallState::kCommand:
            case CallState::kOnlineCommand:
                CommandByteLocked(c);
                return;
        }
    }

    void CommandByteLocked(char c) {
        if (echo)
            SendLocked(std::string(1, c));
        if (c == '\n')
            return;
        if (c == '\b' || c == 0x7F) {
            if (!line.empty())
                line.pop_back();
            return;
        }
        if (c != '\r') {
            if (line.size() < kMaxLine)
                line += c;
            return;
        }
        std::string typed;
        typed.swap(line);
        if (typed.empty())
            return;
        commandLog.push_back(typed);
        LogLocked("command: " + typed);
        ExecuteLocked(typed);
    }

    // Runs the commands of one line, left to right, and answers OK, ERROR or the result of the
    // command that ends the line (D, A, O). A line without AT is ignored.
    void ExecuteLocked(const std::string& typed) {
        const std::size_t at = FindAt(typed);
        if (at == std::string::npos)
            return;
        const std::string cmd = typed.substr(at + 2);
        std::size_t i = 0;
        while (i < cmd.size()) {
            const char c = Upper(cmd[i++]);
            long value = 0;
            switch (c) {
                case ' ':
                    break;
                case 'D':
                    DialLocked(cmd.substr(i));
                    return;
                case 'A':
                    AnswerLocked();
                    return;
                case 'O':
                    ReadNumber(cmd, &i, &value);
                    BackOnLineLocked();
                    return;
                case 'E':
                    ReadNumber(cmd, &i, &value);
                    if (value > 1)
                        return ResultLocked(kError);
                    echo = value == 1;
                    break;
                case 'H':
                    ReadNumber(cmd, &i, &value);
                    if (value > 1)
                        return ResultLocked(kError);
                    if (value == 0 && OnLineLocked()) {
                        EndCallLocked(false);
                        LogLocked("hung up by command");
                    }
                    break;
                case 'Z':
                    ReadNumber(cmd, &i, &value);
                    ResetLocked();
                    break;
                case 'B':
                case 'C':
                case 'L':
                case 'M':
                case 'N':
                case 'Q':
                case 'V':
                case 'W':
                case 'X':
                case 'Y':
                    // Speaker, result-code and protocol settings: accepted, without effect here.
                    ReadNumber(cmd, &i, &value);
                    break;
                case 'S':
                    if (!RegisterLocked(cmd, &i))
                        return ResultLocked(kError);
                    break;
                case '&': {
                    const char what = i < cmd.size() ? Upper(cmd[i++]) : '\0';
                    if (std::string("CDFKQSWY").find(what) == std::string::npos || what == '\0')
                        return ResultLocked(kError);
                    ReadNumber(cmd, &i, &value);
                    if (what == 'F')
                        ResetLocked();
                    break;
                }
                default:
                    return ResultLocked(kError);
            }
        }
        ResultLocked(kOk);
    }

    // Sn=v sets a register, Sn? reports it (three digits, as modems do).
    bool RegisterLocked(const std::string& cmd, std::size_t* i) {
        long reg = 0;
        if (!ReadNumber(cmd, i, &reg))
            return false;
        if (*i < cmd.size() && cmd[*i] == '=') {
            ++*i;
            long value = 0;
            ReadNumber(cmd, i, &value);
            registers[reg] = value;
        } else if (*i < cmd.size() && cmd[*i] == '?') {
            ++*i;
            std::string text = std::to_string(registers[reg]);
            ResultLocked(std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text);
        }
        return true;
    }

    void DialLocked(const std::string& dialString) {
        if (OnLineLocked())
            return ResultLocked(kError);
        const std::string number = DialledNumber(dialString);
        if (number.empty())
            return ResultLocked(kError);
        std::string result = kConnect115200;
        unsigned delay = 1000;
        if (!options.numbers.empty()) {
            result = kNoCarrier;
            for (const DialEntry& e : options.numbers) {
                if (NormalizeNumber(e.number) == number) {
                    result = e.result;
                    delay = e.delayMs;
                    break;
                }
            }
        }
        StopRingingLocked();
        state = CallState::kDialling;
        dialResult = result;
        if (result.empty()) {
            dialDue.reset();
            LogLocked("dialling " + number + " (never answers)");
        } else {
            dialDue = Clock::now() + std::chrono::milliseconds(delay);
            LogLocked("dialling " + number + ": " + result + " in " + std::to_string(delay) +
                      " ms");
        }
        wake.notify_all();
    }

    void AnswerLocked() {
        if (OnLineLocked())
            return ResultLocked(kError);
        if (!ringing) {
            LogLocked("answer: no call is ringing");
            return ResultLocked(kNoCarrier);
        }
        StopRingingLocked();
        state = CallState::kAnswering;
        dialResult = kConnect115200;
        dialDue = Clock::now() + std::chrono::milliseconds(options.answerDelayMs);
        LogLocked("answering");
        wake.notify_all();
    }

    void BackOnLineLocked() {
        if (!OnLineLocked())
            return ResultLocked(kNoCarrier);
        state = CallState::kData;
        plusRun = 0;
        ResultLocked(connectText);
        SendLocked(heldFromFar);
        heldFromFar.clear();
        LogLocked("back to data mode");
    }

    // ---- Timed steps ----

    void DialDoneLocked() {
        if (state != CallState::kDialling && state != CallState::kAnswering)
            return;
        if (dialResult.rfind("CONNECT", 0) == 0) {
            ConnectLocked(dialResult);
            return;
        }
        state = CallState::kCommand;
        ResultLocked(dialResult);
        LogLocked("dial result: " + dialResult);
    }

    void RingStepLocked(Clock::time_point now) {
        if (!ringing) {
            ringDue.reset();
            return;
        }
        if (ringMax != 0 && ringsDone >= ringMax) {
            StopRingingLocked();
            LogLocked("the caller gave up after " + std::to_string(ringsDone) + " rings");
            return;
        }
        ++ringsDone;
        ResultLocked(kRing);
        PushLocked({Action::Kind::kRing, ""});
        LogLocked("ring " + std::to_string(ringsDone));
        ringDue = now + std::chrono::milliseconds(options.ringIntervalMs);
    }

    void TimerLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            const auto now = Clock::now();
            bool acted = false;
            if (dialDue && *dialDue <= now) {
                dialDue.reset();
                DialDoneLocked();
                acted = true;
            }
            if (ringDue && *ringDue <= now) {
                RingStepLocked(now);
                acted = true;
            }
            if (acted) {
                Drain(lock);
                continue;
            }
            std::optional<Clock::time_point> next = dialDue;
            if (ringDue && (!next || *ringDue < *next))
                next = ringDue;
            if (next)
                wake.wait_until(lock, *next);
            else
                wake.wait(lock);
        }
    }
};

HayesModem::HayesModem(HayesModemOptions options, HayesModemLines lines,
                       std::unique_ptr<FarParty> farParty)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(lines), std::move(farParty))) {
    impl_->timer = std::thread([impl = impl_.get()] { impl->TimerLoop(); });
}

HayesModem::~HayesModem() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    impl_->timer.join();
    // A call still connected ends for the far party too; the lines are left as they are.
    bool online = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        online = impl_->OnLineLocked();
    }
    if (online && impl_->far)
        impl_->far->Disconnected();
}

void HayesModem::ComputerSent(const char* data, std::size_t count) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (std::size_t i = 0; i < count; ++i)
        impl_->ByteLocked(data[i]);
    impl_->FlushToFarLocked();
    impl_->Drain(lock);
}

void HayesModem::ComputerDtr(bool on) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    const bool was = impl_->dtr;
    impl_->dtr = on;
    if (was == on)
        return;
    impl_->LogLocked(on ? "DTR on" : "DTR off");
    if (!on) {
        // Modems hang up on a DTR drop without a result line, and forget a half-typed command.
        if (impl_->state != CallState::kCommand) {
            impl_->EndCallLocked(false);
            impl_->LogLocked("hung up (DTR dropped)");
        }
        impl_->line.clear();
    }
    impl_->Drain(lock);
}

void HayesModem::IncomingCall(unsigned maxRings) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->state != CallState::kCommand || impl_->ringing) {
        impl_->LogLocked("incoming call ignored: the line is busy");
    } else {
        impl_->ringing = true;
        impl_->ringsDone = 0;
        impl_->ringMax = maxRings;
        impl_->ringDue = Clock::now();
        impl_->LogLocked("incoming call");
        impl_->wake.notify_all();
    }
    impl_->Drain(lock);
}

void HayesModem::EndIncomingCall() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->ringing) {
        impl_->StopRingingLocked();
        impl_->LogLocked("the caller hung up before the call was answered");
    } else if (impl_->state == CallState::kAnswering) {
        impl_->EndCallLocked(true);
        impl_->LogLocked("the caller hung up while the call was answered");
    }
    impl_->Drain(lock);
}

void HayesModem::RemoteHangup() {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->OnLineLocked()) {
        impl_->EndCallLocked(true);
        impl_->LogLocked("the far end hung up");
    }
    impl_->Drain(lock);
}

bool HayesModem::OnLine() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->OnLineLocked();
}

bool HayesModem::DataMode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state == CallState::kData;
}

bool HayesModem::Echo() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->echo;
}

std::vector<std::string> HayesModem::CommandLog() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->commandLog;
}

}  // namespace sksim
