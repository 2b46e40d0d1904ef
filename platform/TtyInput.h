// Decoding of what a tty delivers with PARMRK on: the kernel's inline marks for bytes received
// with a parity or framing error and for breaks, and the line counters (TIOCGICOUNT) that tell
// the kinds of error apart. Pure data processing, internal to the platform layer.
//
// With PARMRK (and neither IGNPAR nor IGNBRK nor BRKINT) the kernel writes into the input:
//   0xFF 0x00 c     the byte c, received with a parity or framing error;
//   0xFF 0x00 0x00  a break (a NUL byte with an error looks the same);
//   0xFF 0xFF       a data byte 0xFF.
// A mark may be split across two reads; the decoder keeps the unfinished part for the next one.
//
// The marks do not say which error a byte had. Where the driver keeps line counters (real UARTs,
// most USB adapters), the counters read after each read are ahead of or level with the marks in
// it (the driver counts an error before the byte reaches the input), so their increments are kept
// as credits that the marks then use up: a mark takes a parity credit first, then a framing one.
// A break-shaped mark with no break credit but an error credit is a NUL byte with that error.
// Without counters (a pseudo-terminal has none, and produces no marks but 0xFF 0xFF) a mark is a
// parity error when the frame carries a parity bit, else a framing error, and a break-shaped mark
// is a break. Overruns are never marked in the input: they come from the counters only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Comm.h"

namespace skos::detail {

// The error counters of a serial line (the kernel's serial_icounter_struct fields that matter).
struct TtyLineCounters {
    std::uint32_t frame = 0;
    std::uint32_t parity = 0;
    std::uint32_t overrun = 0;     // the UART's receiver overran
    std::uint32_t brk = 0;         // breaks
    std::uint32_t bufOverrun = 0;  // bytes the kernel's tty buffer could not take
    // Transitions of the modem input lines (not used by the decoder).
    std::uint32_t cts = 0;
    std::uint32_t dsr = 0;
    std::uint32_t rng = 0;
    std::uint32_t dcd = 0;
};

// One received unit: a byte (error 0, CE_RXPARITY or CE_FRAME) or a break (error CE_BREAK, byte 0).
struct TtyRxItem {
    std::uint8_t byte = 0;
    DWORD error = 0;

    bool operator==(const TtyRxItem&) const = default;
};

class TtyInputDecoder {
  public:
    // `parityCheck`: INPCK is on, so the kernel marks bytes with parity and framing errors (off:
    // framing errors come from the counters alone and parity errors are ignored). `parityBit`:
    // the frame carries a parity bit. Credits left from earlier reads are dropped.
    void Configure(bool parityCheck, bool parityBit);

    // The counters as the device is opened; errors counted before them are not reported. Without
    // a baseline the first counters given to Decode serve as one.
    void SetCounterBaseline(const TtyLineCounters& counters);

    // Decodes `n` raw bytes read from the tty, appending to `out`. `counters` are the line
    // counters read after the read, or null when the driver has none. Line errors that belong to
    // no byte of the input (overruns; framing errors while INPCK is off) are ORed into
    // `*lineErrors` as CE_OVERRUN, CE_RXOVER and CE_FRAME.
    void Decode(const std::uint8_t* raw, std::size_t n, const TtyLineCounters* counters,
                std::vector<TtyRxItem>* out, DWORD* lineErrors);

    // Bytes of an unfinished mark kept for the next read (0, 1 or 2).
    std::size_t Pending() const { return static_cast<std::size_t>(state_); }

    // Forgets an unfinished mark (after the input was purged).
    void ResetMark() { state_ = State::Plain; }

  private:
    enum class State : std::uint8_t { Plain = 0, SawFF = 1, SawFF00 = 2 };

    void TakeCounters(const TtyLineCounters& now, DWORD* lineErrors);
    TtyRxItem ErrorByte(std::uint8_t c);
    TtyRxItem BreakShaped();

    State state_ = State::Plain;
    bool parityCheck_ = false;
    bool parityBit_ = false;
    bool haveBaseline_ = false;
    bool haveCounters_ = false;  // the current Decode has counters
    TtyLineCounters last_;
    std::uint32_t parityCredit_ = 0;
    std::uint32_t frameCredit_ = 0;
    std::uint32_t breakCredit_ = 0;
};

}  // namespace skos::detail
