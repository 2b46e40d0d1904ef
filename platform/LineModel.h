// A model of one direction of a serial line, as a clock-driven data structure (no threads).
//
// The line takes bytes from a sender at its character rate: each byte occupies the line for one
// frame (start bit, data bits, parity bit, stop bits) and is taken when its frame has been sent.
// It reaches the receiver a fixed one-way latency later. On the way, each data bit may be
// flipped (bit error rate) and each byte may be dropped (drop rate). The errors come from a
// generator seeded with `seed`: the same seed gives the same errors at the same places of the
// byte stream, however the stream is cut into calls. The gaps between errors are drawn from a
// geometric distribution, so the cost is per error, not per bit.
//
// Back-pressure: bytes the receiver has not taken stay in flight; once `maxInFlight` bytes are
// in flight the line takes nothing more from the sender. Nothing is lost except what the error
// model drops.
//
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Comm.h"

namespace skos {

// The shape of a character frame on the wire.
struct LineFrame {
    unsigned dataBits = 8;  // 5..8
    char parity = 'N';      // N, O, E, M or S
    double stopBits = 1;    // 1, 1.5 or 2

    // Bits on the wire per character: start bit, data bits, parity bit, stop bits.
    double Bits() const;
    // "8N1", "7E2", "5N1.5".
    std::string Name() const;
};

// Reads "8N1", "7E1", "7E2", "5O1.5" ... (data bits 5..8, parity N/O/E/M/S in either case,
// stop bits 1, 1.5 or 2); nothing when the text is not such a frame.
std::optional<LineFrame> ParseLineFrame(const std::string& text);

// The frame a device control block describes.
LineFrame FrameOfDcb(const DCB& dcb);

struct LineModelOptions {
    // Bits per second on the wire; 0 carries the bytes without pacing.
    DWORD baud = 0;
    LineFrame frame;
    std::chrono::nanoseconds latency{0};
    // Probability that a data bit is flipped; probability that a byte is dropped.
    double bitErrorRate = 0;
    double dropRate = 0;
    std::uint64_t seed = 1;
    // Bytes the line holds before it stops taking from the sender; 0 chooses: what the latency
    // keeps in flight at the character rate plus a little (64 KiB when not paced).
    std::size_t maxInFlight = 0;
};

struct LineCounters {
    std::uint64_t bytesSent = 0;       // taken from the sender
    std::uint64_t bytesDelivered = 0;  // taken by the receiver
    std::uint64_t bitsFlipped = 0;
    std::uint64_t bytesDropped = 0;
};

// An error the model injected into bytes just taken from the sender.
struct LineError {
    std::size_t offset = 0;  // index in the bytes of that Send call
    BYTE flipMask = 0;       // bits flipped (0 for a dropped byte)
    bool dropped = false;
};

class LineModel {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LineModel(const LineModelOptions& options);

    // Changes the rate and frame from now on (a port that was reconfigured); a baud of 0 stops
    // pacing.
    void SetPace(DWORD baud, const LineFrame& frame);
    DWORD Baud() const { return baud_; }
    const LineFrame& Frame() const { return frame_; }
    // One frame's time on the wire (zero without pacing).
    Clock::duration FrameTime() const { return frameTime_; }

    // How many bytes the line takes at `now` from a sender that has bytes waiting. An idle line
    // starts sending at `now`, so the first byte is taken one frame time later.
    std::size_t Room(Clock::time_point now);
    // Takes `count` bytes (at most what Room just gave). Taking fewer than Room gave means the
    // sender has no more: the line goes idle. Errors injected into them are appended to
    // `errors` when given.
    void Send(const BYTE* data, std::size_t count, Clock::time_point now,
              std::vector<LineError>* errors = nullptr);
    // The sender has nothing to send: the line goes idle.
    void Idle() { busy_ = false; }

    // The bytes that have reached the receiver's end by `now`, oldest first (a view that stays
    // valid until the next call); Consume removes what the receiver took.
    std::size_t Deliverable(Clock::time_point now, const BYTE** data) const;
    void Consume(std::size_t count);

    // When something can happen next without a new call from outside: the next byte of a busy
    // line that has room, or the next byte in flight reaching the receiver. Nothing when the
    // line is idle and empty, or everything in flight has already arrived (the receiver decides
    // then).
    std::optional<Clock::time_point> NextEvent(Clock::time_point now) const;

    // When a busy paced line takes its next byte; nothing when it is idle or not paced.
    std::optional<Clock::time_point> NextTake() const;

    std::size_t InFlight() const { return bytes_.size() - head_; }
    // Whether the line holds as many bytes as it may (it takes no more until some arrive).
    bool Full() const { return InFlight() >= maxInFlight_; }
    const LineCounters& Counters() const { return counters_; }

  private:
    // Bits or bytes until the next error, drawn geometrically with probability `p`.
    static std::uint64_t DrawGap(std::mt19937_64& generator, double p);
    // Puts the last `added` bytes of bytes_ in flight, arriving a latency after `now`.
    void Queue(std::size_t added, Clock::time_point now);

    DWORD baud_ = 0;
    LineFrame frame_;
    Clock::duration frameTime_{0};
    const Clock::duration latency_;
    const double bitErrorRate_;
    const double dropRate_;
    const std::size_t maxInFlightOption_;
    std::size_t maxInFlight_ = 0;

    std::mt19937_64 flipGenerator_;
    std::mt19937_64 dropGenerator_;
    std::uint64_t bitsToFlip_;   // data bits that pass before the next flipped one
    std::uint64_t bytesToDrop_;  // bytes that pass before the next dropped one

    // Pacing: whether a frame is on the line, and when it ends.
    bool busy_ = false;
    Clock::time_point frameEnd_;
    std::size_t room_ = 0;       // what the last Room call gave
    bool spaceLimited_ = false;  // whether the receiver's backlog cut it

    // Bytes in flight, from head_ on, with the times at which runs of them arrive.
    std::vector<BYTE> bytes_;
    std::size_t head_ = 0;
    struct Arrival {
        Clock::time_point due;
        std::uint64_t end;  // stream position (bytes ever queued) where the run ends
    };
    std::vector<Arrival> arrivals_;
    std::size_t arrivalHead_ = 0;
    std::uint64_t queued_ = 0;    // bytes ever put in flight
    std::uint64_t consumed_ = 0;  // bytes ever taken by the receiver

    LineCounters counters_;
};

}  // namespace skos
