// A simulated Hayes modem: the peer that the modem component, its tests, the demo and the
// modem-sim command talk to. It takes the computer's bytes, answers commands as a real modem
// does (result texts framed by CR LF), dials a table of numbers, rings for incoming calls,
// raises carrier while connected and, in data mode, passes bytes to and from a far party.
//
// The modem itself knows nothing of the wire: it reports what it sends and which lines it
// drives through the callbacks of HayesModemLines, and is told the computer's DTR. The peers
// below run it on one end of a virtual device or on the far side of a pseudo-terminal.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sksim {

// How a dialled number answers: `result` is "CONNECT <rate>", "BUSY", "NO CARRIER",
// "NO DIALTONE", "VOICE", or empty for a number that never answers; it comes `delayMs`
// milliseconds after the dial command.
struct DialEntry {
    std::string number;
    std::string result;
    unsigned delayMs = 1000;
};

// Reads a numbers file: one line per number, `<number> <result> [<delay ms>]`, the result being
// CONNECT <rate>, BUSY, NO CARRIER, NO DIALTONE, VOICE or none (never answers); blank lines and
// lines starting with '#' are skipped. Raises std::runtime_error naming the file and line of the
// first line it cannot read.
std::vector<DialEntry> LoadNumbers(const std::string& path);

struct HayesModemOptions {
    // Empty: every number answers "CONNECT 115200" after 1000 ms. Otherwise a number missing
    // from the table answers "NO CARRIER" after the same delay.
    std::vector<DialEntry> numbers;
    // Time between two RING lines (and ring-indicator pulses) of an incoming call.
    unsigned ringIntervalMs = 2000;
    // Time from ATA to the connect line of an answered call.
    unsigned answerDelayMs = 500;
    // Told each command line and each change of state, as one line of text without a
    // terminator (for a console); called on the modem's threads, never under its lock.
    std::function<void(const std::string&)> log;
};

// The party at the other end of a data connection.
class FarParty {
  public:
    virtual ~FarParty() = default;
    // A call has connected; `toCaller` sends bytes back through the modem to the computer
    // (callable from any thread until Disconnected returns).
    virtual void Connected(std::function<void(const std::string&)> toCaller) = 0;
    // Bytes the computer sent while connected in data mode.
    virtual void Received(const std::string& bytes) = 0;
    virtual void Disconnected() = 0;
};

// A far party that sends back whatever it receives.
std::unique_ptr<FarParty> MakeEchoParty();

// What the modem drives towards the computer. Callbacks run on the modem's own threads, never
// while the modem holds its lock.
struct HayesModemLines {
    std::function<void(const std::string&)> send;  // bytes to the computer
    std::function<void(bool on)> carrier;          // RLSD
    std::function<void()> ringPulse;               // one ring-indicator pulse
};

// Thread-safe: the Computer* calls may come from any thread. Timed steps (dial delays, ring
// intervals) run on a thread of the modem's own, stopped by the destructor. What the modem does
// towards the computer and the far party happens in the order the modem decided it, performed
// by one thread at a time outside the lock; each call returns once its own effects (the echo,
// the result line, the line changes, the far party's calls) have been performed. A far party's
// `toCaller` does not wait, so it may be called from a thread that the party's own callbacks
// wait for.
class HayesModem {
  public:
    HayesModem(HayesModemOptions options, HayesModemLines lines,
               std::unique_ptr<FarParty> farParty = MakeEchoParty());
    ~HayesModem();
    HayesModem(const HayesModem&) = delete;
    HayesModem& operator=(const HayesModem&) = delete;

    // Bytes from the computer.
    void ComputerSent(const char* data, std::size_t count);
    void ComputerSent(const std::string& bytes) { ComputerSent(bytes.data(), bytes.size()); }
    // The computer's DTR; dropping it hangs up and returns to command mode.
    void ComputerDtr(bool on);

    // An incoming call: the modem rings (RING line and ring pulse) every ringIntervalMs until
    // it is answered (ATA) or the caller gives up after `maxRings` rings (0: rings until
    // answered or EndIncomingCall).
    void IncomingCall(unsigned maxRings = 0);
    void EndIncomingCall();
    // The far end hangs up a connected call: carrier goes off and the modem sends NO CARRIER
    // and returns to command mode. Does nothing while no call is connected.
    void RemoteHangup();

    // State, for tests and the console.
    bool OnLine() const;    // a call is connected
    bool DataMode() const;  // connected and not escaped to command mode
    bool Echo() const;
    // The command lines received (as typed, without the terminator), oldest first.
    std::vector<std::string> CommandLog() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sksim
