// One session of the interactive terminal: the keys typed go to the port (the escape key and a
// command key aside), what the port receives is shown, the command keys act, and file transfers
// run on the open port, from the menu or when a ZMODEM sender starts on the other side. Every
// call comes on the main thread; the session writes to the user's terminal itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/TermCommands.h"
#include "apps/skcomm/TermDisplay.h"
#include "apps/skcomm/TermMaps.h"
#include "apps/skcomm/TransferRun.h"
#include "core/SkComm.h"
#include "transfer/SkZmodemStart.h"

namespace skapp {

class KeyboardReader;

struct TermOptions {
    std::string port;
    PortSettings settings;
    char escape = kDefaultEscapeKey;
    bool echo = false;
    bool timestamps = false;
    bool hex = false;
    bool quiet = false;
    bool autoZmodem = true;
    std::optional<std::string> logPath;
    ByteMaps imap;
    ByteMaps omap;
    // Where received files go; "" is the current folder.
    std::string dir;
    TransferLimits limits;
};

class TermSession {
  public:
    // `comm` is open. `keyboard` gives the keys typed while a transfer runs (Ctrl-C cancels
    // it); `stopRequested` says whether a signal asked the program to stop.
    TermSession(skcomm::TSkComm& comm, const TermOptions& options, KeyboardReader& keyboard,
                std::function<bool()> stopRequested);
    ~TermSession();
    TermSession(const TermSession&) = delete;
    TermSession& operator=(const TermSession&) = delete;

    // Opens the log file of --log; false, with the reason shown, when it cannot be opened.
    bool StartLog();
    // The port, its settings and the escape key (unless quiet).
    void Banner();

    // Bytes the port received.
    void Received(std::string_view bytes);
    // Keys typed.
    void Keys(std::string_view keys);
    // The keyboard has gone (standard input ended): the session ends as by quit.
    void InputEnded();

    // Work that needs the main thread's loop to itself (a transfer, a break), asked for by a key
    // or by the port: whether there is some, and running it.
    bool HasWork() const { return !work_.empty(); }
    void RunWork();

    // Bytes held back because they may start a ZMODEM sender's header: shown once the port
    // has been quiet for `quiet`.
    bool Holding() const { return detector_.Holding(); }
    void ReleaseIfQuiet(std::chrono::milliseconds quiet);

    // Ends the session with exit status 1 and `message` (the port failed, the device went).
    void Fail(const std::string& message);
    bool Over() const { return over_; }
    const std::optional<std::string>& Failure() const { return failure_; }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Normal, Escape, Prompt };
    struct Prompt {
        std::string text;
        std::function<void(const std::string&)> done;
    };

    // Writes `text` to the user's terminal; a terminal that takes nothing more ends the session.
    void Put(std::string_view text);
    // A message of the terminal's own; `always` also when quiet (errors, answers to requests).
    void Say(std::string_view text, bool always = false);
    // The received bytes `bytes`, mapped and shown; while a prompt waits for an answer they are
    // kept (up to kMaxKeptWhileAsking) and shown after it, so they do not run into the answer.
    void Show(std::string_view bytes);
    void ShowKept();
    void EndPrompt();
    void SendToPort(std::string_view bytes);
    void Command(char key);
    void Ask(const std::string& label, std::function<void(const std::string&)> done);
    void PromptKey(char key);

    void ShowStatus();
    void ToggleLine(bool dtr);
    void ToggleLog();
    bool OpenLog(const std::string& path);
    void CloseLog();
    void Log(std::string_view bytes);
    void SendBreak();

    // The menu's transfers: the protocol first, then the files or the folder.
    void AskProtocol(const std::string& verb, std::function<void(const ProtocolChoice&)> then);
    void AskSend();
    void AskReceive();
    void Transfer(bool send, const ProtocolChoice& protocol, const Args& files,
                  const std::string& folder, const std::string& xmodemPath);
    void AutoReceive();
    // Whether a key typed during a transfer asks to cancel it (Ctrl-C); the others are dropped.
    bool CancelTyped();

    skcomm::TSkComm& comm_;
    TermOptions options_;
    KeyboardReader& keyboard_;
    std::function<bool()> stopRequested_;
    TermDisplay display_;
    skcomm::TSkZmodemStartDetector detector_;
    Mode mode_ = Mode::Normal;
    Prompt prompt_;
    static constexpr std::size_t kMaxKeptWhileAsking = 64 * 1024;
    std::deque<std::pair<TermDisplay::Clock::time_point, std::string>> kept_;
    std::size_t keptBytes_ = 0;
    std::deque<std::function<void()>> work_;
    bool over_ = false;
    std::optional<std::string> failure_;
    // The state set on DTR and RTS (when the flow control leaves them to us).
    bool dtr_;
    bool rts_;
    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
    Clock::time_point lastReceived_ = Clock::now();
    // A sender's start was seen: what follows is its, until the transfer takes over.
    bool autoPending_ = false;
    int logFd_ = -1;
    std::string logPath_;
};

}  // namespace skapp
