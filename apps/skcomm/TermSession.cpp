/*
 * Runs an interactive terminal session on an open port as a small state machine over the keys.
 * Keys passes typed bytes to SendToPort, hands a command key to Command or feeds a prompt,
 * depending on mode_. Received counts, logs and scans incoming bytes, and Show maps them and
 * either displays them or keeps them while a prompt is open. Breaks and transfers run the event
 * loop themselves, so the handlers put them on work_ and RunWork executes them later, outside the
 * handlers. Setting over_ ends the session: from then on Put, Received and SendToPort do nothing,
 * and failure_ tells a failure from a plain quit.
 */
#include "apps/skcomm/TermSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>

#include "apps/skcomm/Keyboard.h"
#include "apps/skcomm/TransferProgress.h"
#include "framework/Application.h"
#include "platform/Errors.h"

namespace skapp {

namespace {

constexpr char kCtrlC = 0x03;
constexpr char kCtrlU = 0x15;
constexpr char kEsc = 0x1B;
constexpr char kDel = 0x7F;
// How long a break lasts.
constexpr unsigned kBreakMs = 250;
// The ZMODEM cancel sequence, sent to a sender whose files cannot be stored.
constexpr char kZmodemCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

// Whether the port's flow control drives DTR or RTS itself: the line is then no switch of ours.
bool DtrByFlowControl(const skcomm::TSkComm& comm) {
    return comm.FlowControl()->ControlDtr() == skcomm::dtrHandshake;
}
// Two settings count here, handshake and toggle, while DTR has only one. In both, the status shows
// "handshake" instead of rts_.
bool RtsByFlowControl(const skcomm::TSkComm& comm) {
    const skcomm::TSkControlRts rts = comm.FlowControl()->ControlRts();
    return rts == skcomm::rtsHandshake || rts == skcomm::rtsToggle;
}

// The words of a line of file names: separated by blanks, '...' and "..." keep blanks inside
// a word, a backslash keeps the next character as it is.
Args SplitWords(const std::string& line) {
    Args words;
    std::string word;
    // Kept apart from word.empty() so that '' counts as an empty word, while a run of blanks
    // yields none.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested first, so inside quotes the blanks, the other quote character and the backslash
        // are plain text.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            // A backslash that ends the line has no next character to keep; it falls through to
            // the last branch and stays as a backslash.
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it. A quote left open ends here too, with the
    // rest of the line as part of its word.
    if (inWord)
        words.push_back(word);
    return words;
}

// What local echo shows of the bytes sent: a CR as a line end, DEL and BS as a rub-out.
std::string EchoForm(std::string_view sent) {
    // "ab", DEL, CR becomes "ab", back-blank-back, CR LF: the b disappears from the screen and the
    // cursor goes to a new line.
    std::string out;
    for (const char c : sent) {
        if (c == '\r')
            out += "\r\n";
        else if (c == kDel || c == '\b')
            out += "\b \b";
        else
            out += c;
    }
    return out;
}

}  // namespace

// The options are copied, so switching echo by key changes only this session. The port and the
// keyboard are held by reference and must outlive it.
TermSession::TermSession(skcomm::TSkComm& comm, const TermOptions& options,
                         KeyboardReader& keyboard, std::function<bool()> stopRequested)
    : comm_(comm),
      options_(options),
      keyboard_(keyboard),
      stopRequested_(std::move(stopRequested)),
      // The port opened with the lines its flow control gives them.
      dtr_(comm.FlowControl()->ControlDtr() == skcomm::dtrEnabled),
      rts_(comm.FlowControl()->ControlRts() == skcomm::rtsEnabled) {
    display_.SetHex(options.hex);
    display_.SetTimestamps(options.timestamps);
}

TermSession::~TermSession() {
    CloseLog();
}

// No log asked for counts as success; only a failed open gives false.
bool TermSession::StartLog() {
    return !options_.logPath || OpenLog(*options_.logPath);
}

void TermSession::Banner() {
    if (options_.quiet)
        return;
    const std::string escape = TermKeyName(options_.escape);
    Say("skcomm term: " + options_.port + ", " + ShortDeviceSettings(comm_) + "\n" + "Escape key " +
        escape + ": " + escape + " q quits, " + escape + " ? lists the commands.\n");
}

void TermSession::Put(std::string_view text) {
    // A write may take only part of the text, so the loop goes on with the rest. Once the session
    // is over nothing more is written, which also keeps messages that follow a failed write from
    // trying again.
    while (!text.empty() && !over_) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail("skcomm term: cannot write to the terminal: " + skos::ErrnoText(errno));
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TermSession::Say(std::string_view text, bool always) {
    if (always || !options_.quiet)
        Put(display_.Message(text));
}

void TermSession::Fail(const std::string& message) {
    // The first failure is the one reported; later ones are often only its consequences. A failure
    // also makes CancelTyped return true, so a running transfer stops.
    if (!failure_)
        failure_ = message;
    over_ = true;
}

void TermSession::InputEnded() {
    // No failure_ is set, so Failure() stays empty unless something failed earlier.
    over_ = true;
}

// --- what the port received -------------------------------------------------------------------

void TermSession::Received(std::string_view bytes) {
    // What follows a sender's start is the sender's: it goes to the transfer, not the screen.
    if (bytes.empty() || autoPending_ || over_)
        return;
    received_ += bytes.size();
    lastReceived_ = Clock::now();
    // The log gets the bytes as they came, before the imap and before the detector holds some
    // back, so it can contain what the screen does not show.
    Log(bytes);
    if (!options_.autoZmodem) {
        Show(bytes);
        return;
    }
    std::string shown;
    const auto found =
        detector_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), shown);
    Show(shown);
    if (found.Started) {
        // Set at once, not when the work runs: Received returns early from here on, so one start
        // queues one AutoReceive.
        autoPending_ = true;
        work_.push_back([this] { AutoReceive(); });
    }
}

void TermSession::Show(std::string_view bytes) {
    if (bytes.empty())
        return;
    // Taken on arrival and stored with kept bytes, so a time stamp tells when they came and not
    // when the prompt ended.
    const auto now = TermDisplay::Clock::now();
    if (mode_ == Mode::Prompt) {
        // With 65,000 bytes kept, 1,000 more would exceed the 65,536 allowed. The kept ones are
        // then shown first, to hold the order, and the new ones directly after; the count is back
        // at 0, so later bytes are kept again.
        if (keptBytes_ + bytes.size() <= kMaxKeptWhileAsking) {
            kept_.emplace_back(now, std::string(bytes));
            keptBytes_ += bytes.size();
            return;
        }
        ShowKept();
    }
    Put(display_.Show(ApplyByteMaps(options_.imap, bytes), now));
}

void TermSession::ShowKept() {
    for (const auto& [when, bytes] : kept_)
        Put(display_.Show(ApplyByteMaps(options_.imap, bytes), when));
    kept_.clear();
    keptBytes_ = 0;
}

void TermSession::EndPrompt() {
    // The mode is left before the kept bytes are written, and callers use this before they print
    // an answer's messages, so the output reads in order of arrival.
    mode_ = Mode::Normal;
    Put(display_.Message(""));
    ShowKept();
}

void TermSession::ReleaseIfQuiet(std::chrono::milliseconds quiet) {
    // Each arrival restarts the wait through lastReceived_. With a quiet time of 100 ms and the
    // last byte 40 ms ago, the held bytes stay held. Released ones go through Show, so the imap
    // and an open prompt apply to them as well.
    if (!detector_.Holding() || Clock::now() - lastReceived_ < quiet)
        return;
    std::string shown;
    detector_.Release(shown);
    Show(shown);
}

// --- keys ---------------------------------------------------------------------------------------

void TermSession::Keys(std::string_view keys) {
    // Plain keys are collected and sent in one write instead of one write per key.
    std::string toPort;
    const auto flush = [&] {
        SendToPort(toPort);
        toPort.clear();
    };
    for (const char c : keys) {
        if (over_)
            break;
        switch (mode_) {
            case Mode::Normal:
                if (c == options_.escape) {
                    // What was typed before the escape key goes out first, so that a command acts
                    // after it. For "ab", escape, q the port gets "ab" and then the session ends;
                    // without this the final flush would find over_ set and drop it.
                    flush();
                    mode_ = Mode::Escape;
                } else {
                    toPort += c;
                }
                break;
            case Mode::Escape:
                // Reset before Command, because Command may open a prompt and set Mode::Prompt,
                // which a later reset would undo. The mode is a member, so the escape key and its
                // command key may arrive in separate calls.
                mode_ = Mode::Normal;
                // The escape key typed twice sends it once to the port.
                if (c == options_.escape)
                    toPort += c;
                else
                    Command(c);
                break;
            case Mode::Prompt:
                PromptKey(c);
                break;
        }
    }
    flush();
}

void TermSession::SendToPort(std::string_view bytes) {
    if (bytes.empty() || over_)
        return;
    const std::string mapped = ApplyByteMaps(options_.omap, bytes);
    // The omap can drop everything, for example a lone LF under ignlf; then nothing is written,
    // counted or echoed.
    if (mapped.empty())
        return;
    try {
        // Queued for the write thread: the whole count, or the component raises.
        comm_.WriteBuf(mapped.data(), static_cast<std::int32_t>(mapped.size()));
        // Counts the bytes after mapping: a CR sent as CR LF adds 2. A refused write raises before
        // this line and adds nothing.
        sent_ += mapped.size();
    } catch (const std::exception& e) {
        // A device that went is reported on its own (and ends the session); other refusals,
        // such as a full output buffer, are shown.
        if (comm_.LostDeviceError() == 0)
            Say(e.what(), true);
        return;
    }
    // Reached only when the port took the bytes. In hex display the echo shows the mapped bytes
    // themselves, since rub-outs and line ends would appear there as extra codes.
    if (options_.echo)
        Put(display_.Show(display_.Hex() ? mapped : EchoForm(mapped), TermDisplay::Clock::now()));
}

void TermSession::Command(char key) {
    const std::string escape = TermKeyName(options_.escape);
    switch (TermCommandOf(key)) {
        case TermCommand::Quit:
            over_ = true;
            break;
        case TermCommand::Help:
            Say("Command keys, after " + escape + ":\n" + TermCommandList(escape), true);
            break;
        case TermCommand::Break:
            // Queued, not called: the break runs the event loop for its duration, which must not
            // happen in the middle of Keys.
            work_.push_back([this] { SendBreak(); });
            break;
        case TermCommand::ToggleDtr:
            ToggleLine(true);
            break;
        case TermCommand::ToggleRts:
            ToggleLine(false);
            break;
        case TermCommand::Status:
            ShowStatus();
            break;
        case TermCommand::ToggleEcho:
            options_.echo = !options_.echo;
            Say(std::string("local echo ") + OnOff(options_.echo));
            break;
        case TermCommand::ToggleLog:
            ToggleLog();
            break;
        case TermCommand::ToggleHex:
            Put(display_.SetHex(!display_.Hex()));
            Say(std::string("hex display ") + OnOff(display_.Hex()));
            break;
        case TermCommand::ToggleTimestamps:
            Put(display_.SetTimestamps(!display_.Timestamps()));
            Say(std::string("time stamps ") + OnOff(display_.Timestamps()));
            break;
        case TermCommand::SendFiles:
            AskSend();
            break;
        case TermCommand::ReceiveFiles:
            AskReceive();
            break;
        case TermCommand::None:
            Say("unknown command key " + TermKeyName(key) + " (" + escape + " ? lists them)", true);
            break;
    }
}

// --- prompts ------------------------------------------------------------------------------------

void TermSession::Ask(const std::string& label, std::function<void(const std::string&)> done) {
    // Returns at once. The answer comes through later calls of Keys, and PromptKey then calls
    // `done`, so whatever `done` captures must still be valid by then.
    mode_ = Mode::Prompt;
    prompt_ = Prompt{std::string(), std::move(done)};
    Put(display_.Prompt(label));
}

void TermSession::PromptKey(char key) {
    if (key == '\r' || key == '\n') {
        EndPrompt();
        // The answer may ask again, which replaces the prompt: take it first.
        const Prompt answered = std::move(prompt_);
        answered.done(answered.text);
    } else if (key == kCtrlC || key == kEsc) {
        // The prompt ends without its `done` being called, so a cancelled dialogue queues no work.
        EndPrompt();
        Say("cancelled", true);
    } else if (key == kDel || key == '\b') {
        if (prompt_.text.empty())
            return;
        // A character of several UTF-8 bytes goes as a whole.
        while (!prompt_.text.empty() && (prompt_.text.back() & 0xC0) == 0x80)
            prompt_.text.pop_back();
        prompt_.text.pop_back();
        Put("\b \b");
    } else if (key == kCtrlU) {
        // One rub-out per character, not per byte: UTF-8 continuation bytes (10xxxxxx) are
        // skipped, so "aé", three bytes long, is wiped with two.
        for (std::size_t i = 0; i < prompt_.text.size(); ++i) {
            if ((prompt_.text[i] & 0xC0) != 0x80)
                Put("\b \b");
        }
        prompt_.text.clear();
    } else if (static_cast<unsigned char>(key) >= 0x20) {
        prompt_.text += key;
        Put(std::string_view(&key, 1));
    }
}

// --- the command keys' work -------------------------------------------------------------------

void TermSession::ShowStatus() {
    std::string text = "port      " + options_.port + ", " + ShortDeviceSettings(comm_) + "\n";
    // Reading the lines can raise. Each statement builds its line whole before appending it, so an
    // error leaves no half line, and the counters and modes below are still shown.
    try {
        text += std::string("lines     DTR ") +
                (DtrByFlowControl(comm_) ? "handshake" : OnOff(dtr_)) + "  RTS " +
                (RtsByFlowControl(comm_) ? "handshake" : OnOff(rts_)) + "  CTS " +
                OnOff(comm_.CTS()) + "  DSR " + OnOff(comm_.DSR()) + "  RLSD " +
                OnOff(comm_.RLSD()) + "  RING " + OnOff(comm_.RING()) + "\n";
        text += std::string("holds     CTS ") + OnOff(comm_.CTSHold()) + "  DSR " +
                OnOff(comm_.DSRHold()) + "  RLSD " + OnOff(comm_.RLSDHold()) + "  XOFF " +
                OnOff(comm_.XOffHold()) + "  XOFF sent " + OnOff(comm_.XOffSent()) + "\n";
    } catch (const std::exception& e) {
        text += std::string("lines     cannot be read: ") + e.what() + "\n";
    }
    text += "bytes     received " + std::to_string(received_) + ", sent " + std::to_string(sent_) +
            "\n";
    text += std::string("modes     echo ") + OnOff(options_.echo) + ", hex " +
            OnOff(display_.Hex()) + ", time stamps " + OnOff(display_.Timestamps()) + ", log " +
            (logFd_ >= 0 ? logPath_ : std::string("off")) + ", ZMODEM auto-receive " +
            OnOff(options_.autoZmodem) + "\n";
    Say(text, true);
}

void TermSession::ToggleLine(bool dtr) {
    // A reference to the member, so the assignment after the port call updates dtr_ or rts_. If
    // the call raises, the state stays as it was and the status does not claim a change.
    bool& state = dtr ? dtr_ : rts_;
    try {
        if (dtr)
            comm_.SetDTR(!state);
        else
            comm_.SetRTS(!state);
        state = !state;
        Say(std::string(dtr ? "DTR " : "RTS ") + OnOff(state));
    } catch (const std::exception& e) {
        Say(e.what(), true);
    }
}

void TermSession::SendBreak() {
    try {
        comm_.SetBreak(true);
        // The port's events are served meanwhile; the keys wait for the loop.
        skfw::Application().ProcessMessagesFor(kBreakMs);
        comm_.SetBreak(false);
        Say("break sent");
    } catch (const std::exception& e) {
        Say(e.what(), true);
    }
}

bool TermSession::OpenLog(const std::string& path) {
    // Appends, so switching the log off and on again keeps what was written. O_NOCTTY keeps a path
    // that names a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        Say("skcomm term: cannot open the log " + path + ": " + skos::ErrnoText(errno), true);
        return false;
    }
    // The previous descriptor is not closed here: call this only while no log is open, as
    // ToggleLog does. A failed open leaves logFd_ and logPath_ untouched.
    logFd_ = fd;
    logPath_ = path;
    return true;
}

void TermSession::CloseLog() {
    if (logFd_ >= 0)
        ::close(logFd_);
    // Marks the log as off, which makes a second call harmless. logPath_ is left alone because the
    // messages after closing still name it.
    logFd_ = -1;
}

void TermSession::Log(std::string_view bytes) {
    while (logFd_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(logFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so "no space" is reported in its place.
            const int error = n < 0 ? errno : ENOSPC;
            CloseLog();
            Say("skcomm term: cannot write the log " + logPath_ + ": " + skos::ErrnoText(error) +
                    "; logging off",
                true);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TermSession::ToggleLog() {
    if (logFd_ >= 0) {
        CloseLog();
        Say("logging to " + logPath_ + " off");
        return;
    }
    // Captures only `this`, since the prompt may call it after ToggleLog has returned.
    const auto start = [this](const std::string& path) {
        if (path.empty()) {
            Say("no file named: logging stays off", true);
            return;
        }
        if (OpenLog(path))
            Say("logging to " + path + " on (appended)");
    };
    // The path given at the start is used again without asking. One typed at the prompt is not
    // stored in options_, so the next switch-on asks again.
    if (options_.logPath)
        start(*options_.logPath);
    else
        Ask("log to file: ", start);
}

// --- transfers ----------------------------------------------------------------------------------

void TermSession::AskProtocol(const std::string& verb,
                              std::function<void(const ProtocolChoice&)> then) {
    // An empty answer means zmodem. An unknown name ends the dialogue with the reason; `then` runs
    // only with a valid choice and may itself ask the next question.
    Ask(verb + " by (" + kProtocolNames + ") [zmodem]: ",
        [this, then = std::move(then)](const std::string& name) {
            ProtocolChoice protocol;
            try {
                protocol = ParseProtocol(name.empty() ? "zmodem" : name, "protocol");
            } catch (const std::invalid_argument& e) {
                Say(e.what(), true);
                return;
            }
            then(protocol);
        });
}

void TermSession::AskSend() {
    AskProtocol("send", [this](const ProtocolChoice& protocol) {
        Ask("files to send: ", [this, protocol](const std::string& line) {
            Args readable;
            for (const std::string& f : SplitWords(line)) {
                // An unreadable file is named and left out while the others still go.
                if (const auto reason = UnreadableReason(f))
                    Say("cannot send " + f + ": " + *reason, true);
                else
                    readable.push_back(f);
            }
            if (readable.empty()) {
                Say("nothing to send", true);
                return;
            }
            // Checked after the unreadable files are gone, so two names of which one can be read
            // are still accepted for XMODEM.
            if (protocol.family == Family::XModem && readable.size() > 1) {
                Say("XMODEM sends one file", true);
                return;
            }
            // The choices are captured by value: the work runs from RunWork, after this dialogue's
            // own objects are gone.
            work_.push_back(
                [this, protocol, readable] { Transfer(true, protocol, readable, "", ""); });
        });
    });
}

void TermSession::AskReceive() {
    AskProtocol("receive", [this](const ProtocolChoice& protocol) {
        const bool xmodem = protocol.family == Family::XModem;
        const std::string fallback = options_.dir.empty() ? "." : options_.dir;
        Ask(xmodem ? "store as file: " : "into folder [" + fallback + "]: ",
            [this, protocol, xmodem, fallback](const std::string& typed) {
                if (xmodem && typed.empty()) {
                    Say("no file named", true);
                    return;
                }
                // The folder to check: for XMODEM the one the typed file name lies in, otherwise
                // the typed folder, or the fallback shown in the prompt if nothing was typed.
                const std::string folder = xmodem          ? FolderOf(typed)
                                           : typed.empty() ? fallback
                                                           : typed;
                if (const auto reason = UnwritableReason(folder)) {
                    Say("cannot store files in " + folder + ": " + *reason, true);
                    return;
                }
                work_.push_back([this, protocol, xmodem, folder, typed] {
                    Transfer(false, protocol, {}, xmodem ? "" : folder, xmodem ? typed : "");
                });
            });
    });
}

void TermSession::AutoReceive() {
    // A prompt still open is dropped unanswered, as the sender is already waiting; what was kept
    // meanwhile is shown first.
    if (mode_ == Mode::Prompt)
        EndPrompt();
    const std::string folder = options_.dir.empty() ? "." : options_.dir;
    if (const auto reason = UnwritableReason(folder)) {
        // The sender is stopped rather than left to time out.
        try {
            // The size less one leaves out the string's closing NUL.
            comm_.WriteBuf(kZmodemCancel, static_cast<std::int32_t>(sizeof kZmodemCancel - 1));
        } catch (const std::exception&) {
            // A device that went is reported on its own.
        }
        Say("ZMODEM sender started, but files cannot be stored in " + folder + ": " + *reason,
            true);
    } else {
        ProtocolChoice zmodem;
        zmodem.family = Family::ZModem;
        Transfer(false, zmodem, {}, options_.dir, "");
    }
    // Only now may Received show bytes again; the detector starts afresh so that a later sender is
    // noticed too.
    autoPending_ = false;
    detector_.Reset();
}

bool TermSession::CancelTyped() {
    if (stopRequested_() || failure_)
        return true;
    // While a transfer runs, the keys are polled here and do not pass through Keys, so the escape
    // key has no effect during it.
    if (!keyboard_.HasKeys())
        return false;
    return keyboard_.Take().find(kCtrlC) != std::string::npos;
}

void TermSession::Transfer(bool send, const ProtocolChoice& protocol, const Args& files,
                           const std::string& folder, const std::string& xmodemPath) {
    // Indexed by the value of Family, so the names must stay in the order of that enumeration, and
    // a new family needs an entry here.
    const char* names[] = {"XMODEM", "YMODEM", "ZMODEM"};
    const std::string name = names[static_cast<int>(protocol.family)];
    if (send)
        Say(name + ": sending " + std::to_string(files.size()) + " file(s); Ctrl-C cancels", true);
    else if (protocol.family == Family::XModem)
        Say(name + ": receiving into " + xmodemPath + "; Ctrl-C cancels", true);
    else
        Say(name + ": receiving into " + (folder.empty() ? "." : folder) + "; Ctrl-C cancels",
            true);
    std::unique_ptr<skcomm::TSkProtocol> transfer = MakeComponent(protocol);
    // The terminal takes the port's data again once the transfer has ended. The port's events
    // come to this thread, so the client list may change here while it is open.
    struct Detach {
        // Declared after `transfer`, so it is destroyed first: the component leaves the port
        // before it is deleted, also when something raises.
        skcomm::TSkProtocol& transfer;
        ~Detach() { transfer.SetComm(nullptr); }
    } detach{*transfer};
    if (send)
        SetFilesToSend(*transfer, files);
    else
        SetReceiveTarget(*transfer, folder, xmodemPath);
    try {
        const TransferResult result = RunTransferOn(
            "term", comm_, *transfer, options_.limits, [this] { return CancelTyped(); }, "\r\n");
        std::string text = name + ": " + CodeMeaning(result.exitCode) + " (exit code " +
                           std::to_string(result.exitCode) + ")";
        if (result.fileFailed)
            text += "; not every file could be used (named above)";
        Say(text, true);
    } catch (const std::exception& e) {
        Say(e.what(), true);
    }
}

void TermSession::RunWork() {
    while (!work_.empty() && !over_) {
        // Taken out and popped before it runs: popping would destroy a function still running in
        // the queue, and the work may run the event loop, which can queue more. This loop then
        // picks that up too, unless the session has ended.
        const std::function<void()> work = std::move(work_.front());
        work_.pop_front();
        work();
    }
}

}  // namespace skapp
