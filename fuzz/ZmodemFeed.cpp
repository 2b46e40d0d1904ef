// The ZMODEM worker fed from memory.
#include "fuzz/ZmodemFeed.h"

#include "fuzz/FuzzChecks.h"

namespace skcomm::fuzz {

// Runs the library's ZMODEM readers over a memory buffer and aborts when a result breaks their
// contract. Feed must come first: it queues the input that Header and Data then consume through
// ReadChar. Once an abort ends the run, RequireSoundEnd judges it by the owner's exit code and the
// marks kept since Feed.
FeedOwner::FeedOwner() : TSkZModem(nullptr) {
    // Unlimited: a garbled header never ends the run, only the end of the input does.
    SetMaxErrors(0);
    SetBufferSize(FeedWorker::MaxInput);
}

FeedWorker::FeedWorker(FeedOwner& owner) : TSkZModemThread(&owner), FFeedOwner(owner) {}

void FeedWorker::Feed(const std::uint8_t* data, std::size_t size, bool useCrc32) {
    Initialize();
    FUseCRC32 = useCrc32;
    // The fuzz targets reuse one static worker, so a mark left from the previous input would let
    // RequireSoundEnd accept a bad ending.
    FInputUsed = false;
    FRemoteCans = 0;
    const auto count = static_cast<std::int32_t>(size < MaxInput ? size : MaxInput);
    Require(PutBuf(data, count) == count, "the input queue did not take the whole input");
}

std::int32_t FeedWorker::Header(zHdrType& hdr) {
    const std::int32_t type = ReadHeader(hdr);
    Require(type >= 0 && type <= 0xFF, "the header reader returned no frame type");
    return type;
}

std::int32_t FeedWorker::Data(zBufType& buf, std::int32_t& count) {
    // An impossible count, so a decoder that returns without setting it fails the range check
    // below.
    count = -1;
    const std::int32_t end = ReadData(buf, ZBufSize, count);
    Require(count >= 0 && count <= ZBufSize, "a subpacket count is out of range");
    Require(end == GOTCRCE || end == GOTCRCG || end == GOTCRCQ || end == GOTCRCW || end == ZERROR,
            "the subpacket decoder returned no frame end and no failure");
    return end;
}

std::int32_t FeedWorker::ReadChar() {
    if (!ZCharReceived()) {
        // Marked before the base call, which may leave by exception.
        FInputUsed = true;
        SetExitCode(tcTimeout);
    }
    return TSkZModemThread::ReadChar();
}

void FeedWorker::RequireSoundEnd() const {
    if (FInputUsed)
        return;
    const std::int32_t code = FFeedOwner.ExitCode();
    Require(code == tcRemoteCancelled || code == tcSubpacketTooLong,
            "the run ended with an exit code a line cannot cause");
    // Five CAN in a row need no cancel sequence; only -23 does.
    Require(code != tcSubpacketTooLong || FRemoteCans > 0,
            "a subpacket too long ended the run without the cancel sequence");
}

}  // namespace skcomm::fuzz
