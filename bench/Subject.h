// One way of driving a serial port that the benchmark measures, and the measurements it gets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Peer.h"
#include "Stats.h"

namespace skbench {

struct Settings {
    int warmup = 200;                     // round trips run before the measured ones
    int roundTrips = 5000;                // measured round trips
    std::uint64_t bulkBytes = 32u << 20;  // bytes per throughput run
    int bulkRuns = 5;                     // throughput runs per direction
    int blocks = 10;                      // turns the round trips are split into
    int timeoutMs = 30000;                // longest wait for any one phase
    double idleSeconds = 5;               // length of the idle CPU measurement
    bool waitingWrites = false;           // also measure ours with WriteBuf waiting for room
    bool remote = false;                  // measure remote ports through ser2net instead
    bool charDelay = true;                // ser2net's chardelay (remote ports)
};

// The side under measurement. Every operation raises std::runtime_error on a timeout, a lost or
// altered byte, or a failure of the port; the harness then reports that subject as failed.
class Subject {
  public:
    virtual ~Subject() = default;

    virtual std::string Name() const = 0;
    // A line printed with the results (how the subject is driven, any shim), or empty.
    virtual std::string Note() const { return {}; }

    virtual void Open(const std::string& devicePath) = 0;
    virtual void Close() = 0;
    // Sends one byte at a time to the echoing peer and appends each round trip (from the call
    // that sends the byte to the delivery of its echo) in microseconds.
    virtual void RoundTrips(int count, const Settings& settings, std::vector<double>& out) = 0;
    // Receives `count` bytes that the peer is sending, checking each against PatternByte.
    virtual void Receive(std::uint64_t count, const Settings& settings) = 0;
    // Sends `count` pattern bytes to the peer, which is sinking them, and returns once the peer
    // has reported (through Peer::ReplyFd) that it has them all.
    virtual void Send(std::uint64_t count, Peer& peer, const Settings& settings) = 0;
    // Keeps the open port idle for `seconds`, running the subject's event loop as an
    // application would. Subjects without an idle measurement return false.
    virtual bool Idle(double /*seconds*/) { return false; }
    // Whether the subject takes part in the throughput runs; one whose port does not lead to
    // the peer measures round trips only.
    virtual bool MovesBulk() const { return true; }
};

struct Result {
    std::string name;
    std::string note;
    std::string failure;  // empty when every phase ran
    std::vector<double> roundTripUs;
    std::vector<double> receiveMBps;
    std::vector<double> sendMBps;
    double idleCpuMsPerS = -1;  // negative when not measured
};

// Runs every phase for all subjects at once, each on its own pseudo-terminal pair with its own
// peer, in turns: the round trips in blocks and the throughput runs one by one, the subject
// that goes first moving on with every turn, so that a change in the machine's load during the
// run reaches every subject alike. A subject that fails drops out; the others go on. Then, with
// every other port closed, the idle CPU of each subject that has an idle measurement and
// `measureIdle` set.
std::vector<Result> MeasureAll(const std::vector<Subject*>& subjects,
                               const std::vector<bool>& measureIdle, const Settings& settings);

// The subjects; each factory returns null when that subject is not built in.
std::unique_ptr<Subject> MakePlainSubject();
// The same loop as a TCP client: opens "socket://127.0.0.1:PORT" names.
std::unique_ptr<Subject> MakePlainTcpSubject();
std::unique_ptr<Subject> MakeQtSubject(int& argc, char** argv);
std::unique_ptr<Subject> MakeLibSerialPortSubject();
struct CommOptions {
    bool client = false;  // received data go to an attached client instead of OnRxChar
    int queueBytes = 0;   // size of the input queue and the write buffer; 0 keeps the defaults
    // Sends blocks of half the write buffer and lets WriteBuf wait for room, instead of
    // writing what WriteBufFree allows and waiting for transmit-empty.
    bool waitingWrites = false;
    // Opens an in-process loopback plug instead of the pseudo-terminal: round trips only, with
    // no kernel and no peer process in them, so they show the engine's own share.
    bool loopback = false;
};
std::unique_ptr<Subject> MakeCommSubject(const CommOptions& options);

// `inner` on a remote port served by ser2net (see RemoteSubject.cpp); null when ser2net is not
// installed.
enum class RemoteAccepter { rfc2217, raw };
struct RemoteOptions {
    RemoteAccepter accepter = RemoteAccepter::rfc2217;
    bool charDelay = true;
};
std::unique_ptr<Subject> MakeRemoteSubject(std::unique_ptr<Subject> inner,
                                           const RemoteOptions& options);

}  // namespace skbench
