// ser2net (Debian ser2net, 4.x) as the server of remote-port tests and benchmarks: started with
// a configuration written for it, on free loopback ports, serving one device (a pseudo-terminal
// slave) through an RFC 2217 accepter and a raw TCP accepter, and ended with the object.
//
// A pseudo-terminal has no modem lines, so ser2net would refuse every DTR and RTS change and
// report every line as low. With `modemLines` the tests load a small shim into ser2net
// (tests/shim/PtyModemLines.cpp, by LD_PRELOAD) that gives the device DTR and RTS, takes CTS,
// DSR, carrier and ring from SetModemInputs, and logs what ser2net does to the device: the
// lines, breaks, flushes and termios settings it asks for (DeviceLog).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/TempFiles.h"

namespace sktest {

// The path of ser2net (on PATH, or in /usr/sbin or /sbin); nothing when it is not installed.
std::optional<std::string> FindSer2net();

// Why the tests against ser2net do not run, for GTEST_SKIP.
std::string Ser2netMissingMessage();

#define SKTEST_SKIP_WITHOUT_SER2NET()                          \
    do {                                                       \
        if (!::sktest::FindSer2net())                          \
            GTEST_SKIP() << ::sktest::Ser2netMissingMessage(); \
    } while (false)

class Ser2net {
  public:
    struct Options {
        bool modemLines = true;  // load the modem-line shim
        // ser2net's default: it waits about two character times (at least 1 ms) after a byte
        // from the device before it sends what it has on to the network.
        bool charDelay = true;
        // The device's speed until a client sets another (8 data bits, no parity, 1 stop bit).
        unsigned baud = 9600;
    };

    // Starts ser2net on `device` and waits until both accepters listen. Raises
    // std::runtime_error (with ser2net's output) when it cannot be started.
    explicit Ser2net(const std::string& device) : Ser2net(device, Options{}) {}
    Ser2net(const std::string& device, const Options& options);
    // Ends ser2net (SIGTERM, then SIGKILL after a moment) if it still runs.
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::uint16_t TelnetPort() const { return telnetPort_; }
    std::uint16_t RawPort() const { return rawPort_; }
    // "rfc2217://127.0.0.1:PORT" and "socket://127.0.0.1:PORT", followed by `suffix`.
    std::string Rfc2217Name(const std::string& suffix = "") const;
    std::string SocketName(const std::string& suffix = "") const;

    // Ends ser2net now with `sig` and collects it.
    void End(int sig);

    // What the shim logged, one line per call (see tests/shim/PtyModemLines.cpp).
    std::string DeviceLog() const;
    // Waits up to `timeoutMs` for `count` lines starting with `prefix` in the log.
    bool WaitForDeviceLog(const std::string& prefix, int timeoutMs, int count = 1) const;
    // Waits up to `timeoutMs` for the last "termios" line to contain `text`.
    bool WaitForSettings(const std::string& text, int timeoutMs) const;
    void ClearDeviceLog();
    // The TIOCM_ bits of CTS, DSR, carrier and ring the device reports from now on.
    void SetModemInputs(int bits);

    // ser2net's own output, for failure messages.
    std::string Log() const;

  private:
    // Starts ser2net on the chosen ports; false when it could not listen on them (they were
    // taken meanwhile), with ser2net ended again.
    bool Launch(const std::string& device, const Options& options);

    TempDir dir_;
    std::uint16_t telnetPort_ = 0;
    std::uint16_t rawPort_ = 0;
    pid_t pid_ = -1;
};

}  // namespace sktest
