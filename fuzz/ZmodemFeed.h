// A ZMODEM worker that reads the fuzz input as the bytes received from the line, on the calling
// thread and without a port, so that a target can drive the header reader and the subpacket
// decoder directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transfer/SkZmodem.h"

namespace skcomm::fuzz {

// The component the worker belongs to; it has no comm component, so the worker's writes and
// purges go nowhere.
class FeedOwner final : public TSkZModem {
  public:
    FeedOwner();
    using TSkZModem::ExitCode;
};

// Never started: its framing operations run on the thread that calls them (the main thread,
// where the worker's hand-offs run at once). When the input is used up, the next read ends the
// operation in progress as a transfer ends, with the silent abort (exit code -1).
class FeedWorker final : public TSkZModemThread {
  public:
    // Inputs longer than this are cut.
    static constexpr std::int32_t MaxInput = 1 << 20;

    explicit FeedWorker(FeedOwner& owner);

    // Starts a new run on `size` bytes: queue, read-ahead and error count emptied, the CRC-32
    // flag as given.
    void Feed(const std::uint8_t* data, std::size_t size, bool useCrc32);
    // The next header's frame type, required to be one (0..255).
    std::int32_t Header(zHdrType& hdr);
    // The next subpacket into `buf` (capacity 1024, as every caller passes), required to end in
    // a frame end (GOTCRCE..GOTCRCW) or a failure (ZERROR) with a count within the buffer.
    std::int32_t Data(zBufType& buf, std::int32_t& count);
    bool UseCrc32() const { return FUseCRC32; }
    // The run ended because the input was used up.
    bool InputUsed() const { return FInputUsed; }
    // The cancel sequences sent in this run.
    int RemoteCans() const { return FRemoteCans; }

    // Requires the silent abort that ended the run to be one a hostile line may cause: the
    // input used up, five CAN in a row (-4), or a subpacket longer than the buffer (-23) after
    // the cancel sequence.
    void RequireSoundEnd() const;

  protected:
    std::int32_t ReadChar() override;
    // Counted only: the real sequence pauses 800 ms.
    void RemoteCan() override { ++FRemoteCans; }

  private:
    FeedOwner& FFeedOwner;
    bool FInputUsed = false;
    int FRemoteCans = 0;
};

}  // namespace skcomm::fuzz
