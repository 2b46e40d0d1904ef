// A scripted server for remote-port tests, on a free loopback port of this process: it accepts
// one connection and speaks the server side of Telnet with the com-port option (or raw bytes),
// records what the client sends and answers as the test says. For what a real server cannot be
// made to do on cue: notifications, refusals, odd answers, bytes cut at chosen places. Like
// ser2net, it reports the modem lines (CTS, DSR and carrier on) when the client asks for their
// changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sktest {

// One com-port command the client sent (its code and value; a baud rate as a number).
struct ComPortRequest {
    std::uint8_t command = 0;
    std::uint32_t value = 0;
    bool operator==(const ComPortRequest&) const = default;
};

class ComPortServer {
  public:
    enum class Mode {
        rfc2217,  // Telnet with the com-port option
        raw,      // bytes as they are
    };
    enum class Greeting {
        accept,  // agrees to binary, suppress-go-ahead and the com-port option
        refuse,  // refuses the com-port option
        silent,  // says nothing at all (a server that does not speak Telnet)
    };
    // The answer to a SET-* command (codes 1..5, 10..12): the value to answer with, or nothing
    // for no answer. By default every request is answered with its own value.
    using Answerer = std::function<std::optional<std::uint32_t>(const ComPortRequest&)>;

    // Listens on 127.0.0.1 (or ::1) on a free port; raises std::runtime_error naming the failing
    // call.
    explicit ComPortServer(Mode mode = Mode::rfc2217, Greeting greeting = Greeting::accept,
                           bool ipv6 = false);
    ~ComPortServer();
    ComPortServer(const ComPortServer&) = delete;
    ComPortServer& operator=(const ComPortServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "rfc2217://127.0.0.1:PORT" or "socket://127.0.0.1:PORT" ("[::1]" for IPv6), followed by
    // `suffix`.
    std::string Name(const std::string& suffix = "") const;

    void SetAnswerer(Answerer answerer);

    // Waits up to `timeoutMs` for `count` data bytes in all; returns what came.
    std::string WaitForData(std::size_t count, int timeoutMs);
    std::string Data();
    // Waits up to `timeoutMs` for a request with `command` (and `value`, when given) among those
    // received since the last ClearRequests.
    bool WaitForRequest(std::uint8_t command, std::optional<std::uint32_t> value, int timeoutMs);
    std::vector<ComPortRequest> Requests();
    void ClearRequests();

    // Sends data (0xFF doubled in rfc2217 mode), or bytes exactly as given, or a com-port command
    // of the server (code 100 and up) with a value of one byte or none.
    void SendData(const std::string& data);
    void SendRaw(const std::vector<std::uint8_t>& bytes);
    void SendCommand(std::uint8_t command, std::optional<std::uint8_t> value = std::nullopt);
    // Closes the connection (the client sees its end).
    void Disconnect();

  private:
    void Run();
    void Serve(int fd);
    void Take(std::uint8_t b);
    void EndSubnegotiation();
    void Send(const std::vector<std::uint8_t>& bytes);

    const Mode mode_;
    const Greeting greeting_;
    const bool ipv6_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int client_ = -1;
    std::string data_;
    std::vector<ComPortRequest> requests_;
    Answerer answerer_;

    // Telnet decoding, on the server's thread.
    enum class State { data, iac, verb, sb, sbIac } state_ = State::data;
    std::vector<std::uint8_t> sb_;
};

}  // namespace sktest
