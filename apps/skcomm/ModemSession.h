// A modem component on a port, for the program's modem commands and the demo: the port's comm
// component with DTR raised, the modem attached to it, and the outcome of each step awaited on
// the main thread's loop.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "components/SkModem.h"

namespace skapp {

// What the program asks of the modem, whatever the command.
struct ModemOptions {
    std::string port;
    PortSettings settings;
    std::optional<std::string> init;  // replaces INITCMD (caret notation)
    long timeoutMs = 30000;
};

// Raised by Await when a signal asked the program to stop; `status` is the program's exit status.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int exitStatus) : std::runtime_error("interrupted"), status(exitStatus) {}
    int status;
};

// The outcome of a step is the first event that ends it: the name of a response ("OK", "BUSY",
// "NO CARRIER", "NO DIALTONE", "VOICE", "ERROR"), "timeout", the connect line, or what the
// program passes to End. Exceptions raised in the component's handlers reach the application's
// exception handler, which this object takes over for its life; Await raises them again.
class ModemSession {
  public:
    // With `stop`, a signal ends the step in progress: Await raises Interrupted.
    explicit ModemSession(const ModemOptions& options, const StopRequest* stop = nullptr);
    ~ModemSession();
    ModemSession(const ModemSession&) = delete;
    ModemSession& operator=(const ModemSession&) = delete;

    skcomm::TSkComm& Comm() { return comm_; }
    skcomm::TSkModem& Modem() { return modem_; }
    const std::string& Port() const { return options_.port; }

    // Sends the initialisation command and awaits its answer; false, with the reason reported
    // for `program`, unless it is OK.
    bool Init(const char* program);
    // Runs the main thread's loop until the step in progress has an outcome; returns it and
    // makes way for the next step. Raises std::runtime_error for a handler's exception.
    std::string Await();
    // Whether a connect line has come.
    bool Connected() const { return connected_; }
    // Ends the step in progress with `result`, unless it has an outcome already.
    void End(const std::string& result);

    // A step ended otherwise than it should: the result on standard output, the reason (what
    // `program` was doing, on which port, and why) on standard error.
    void Report(const char* program, const std::string& step, const std::string& result,
                long timeoutMs) const;

  private:
    ModemOptions options_;
    const StopRequest* stop_;
    skcomm::TSkComm comm_{nullptr};
    skcomm::TSkModem modem_{nullptr};
    std::optional<std::string> outcome_;
    std::optional<std::string> failure_;
    bool connected_ = false;
};

}  // namespace skapp
