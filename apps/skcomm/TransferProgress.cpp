#include "apps/skcomm/TransferProgress.h"

#include <unistd.h>

#include <cstdio>

#include "transfer/SkProtocol.h"

namespace skapp {

namespace {

// How often the progress line is redrawn at most.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

}  // namespace

// What an exit or error code of a transfer means.
std::string CodeMeaning(std::int32_t code) {
    switch (code) {
        case skcomm::tcSuccess:
            return "transfer completed";
        case skcomm::tcTimeout:
            return "no byte within the wait time";
        case skcomm::tcCancelled:
            return "cancelled on this side";
        case skcomm::tcRemoteCancelled:
            return "cancelled by the remote side";
        case skcomm::tcProtocolError:
            return "protocol violation";
        case skcomm::tcFileReadError:
            return "reading the file failed";
        case skcomm::tcFileWriteError:
            return "writing the file failed";
        case skcomm::tcTooManyErrors:
            return "error limit reached";
        case skcomm::tcNoStartup:
            return "the remote side did not answer the start-up";
        case skcomm::tcFileCreateError:
            return "the file could not be created";
        case skcomm::tcFileOpenError:
            return "the file could not be opened";
        case skcomm::tcOverrun:
            return "input queue overrun";
        case skcomm::tcBadBlock:
            return "a block failed its check, or the receiver rejected a block";
        case skcomm::tcHandshakeError:
            return "unexpected byte during the handshake";
        case skcomm::tcSeekError:
            return "positioning in the file failed";
        case skcomm::tcBadHeader:
            return "a header was garbled or not expected";
        case skcomm::tcRemoteNak:
            return "the remote side sent ZNAK";
        case skcomm::tcRemoteFileError:
            return "the receiver reported a file error";
        case skcomm::tcSubpacketTooLong:
            return "a data subpacket was longer than the buffer";
        case skcomm::tcCommandRefused:
            return "a remote command was refused";
        default:
            return "error " + std::to_string(code);
    }
}

Progress::Progress(const char* lineEnd)
    : terminal_(isatty(STDERR_FILENO) != 0), lineEnd_(lineEnd) {}

void Progress::File(const std::string& name, std::int32_t size) {
    Finish();
    name_ = name;
    size_ = size;
    bytes_ = 0;
    start_ = Clock::now();
    if (terminal_) {
        Draw(true);
    } else if (SizeKnown()) {
        std::fprintf(stderr, "%s (%d bytes)%s", name.c_str(), size, lineEnd_);
    } else {
        std::fprintf(stderr, "%s%s", name.c_str(), lineEnd_);
    }
}

void Progress::Bytes(std::int64_t bytes) {
    bytes_ = bytes;
    // The count that completes the file is drawn at once: the transfer may wait a while after
    // it (for the other side's end), and the line would show an earlier count meanwhile.
    Draw(Complete());
}

bool Progress::SizeKnown() const {
    // A sender that does not know the size gives INT32_MAX.
    return size_ > 0 && size_ != INT32_MAX;
}

bool Progress::Complete() const {
    return SizeKnown() && bytes_ >= size_;
}

void Progress::Error(std::int32_t code, std::int32_t count) {
    errors_ = count;
    if (terminal_) {
        lastError_ = CodeMeaning(code);
        Draw(true);
    }
}

void Progress::Finish() {
    if (terminal_ && drawn_) {
        Draw(true);
        std::fputs(lineEnd_, stderr);
    }
    drawn_ = false;
}

void Progress::Draw(bool now) {
    if (!terminal_)
        return;
    const auto t = Clock::now();
    if (!now && drawn_ && t - lastDraw_ < kRedrawInterval)
        return;
    lastDraw_ = t;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(t - start_).count();
    // A rate over the first moments of a file says little; that of a whole file does.
    const bool measurable = seconds > 0.05 || (Complete() && seconds > 0);
    const double rate = measurable ? static_cast<double>(bytes_) / seconds / 1024.0 : 0.0;
    std::string size;
    if (SizeKnown())
        size = " of " + std::to_string(size_);
    std::string errors = "errors " + std::to_string(errors_);
    if (!lastError_.empty())
        errors += " (" + lastError_ + ")";
    std::fprintf(stderr, "\r\033[K%s  %lld%s bytes  %.1f KiB/s  %s", name_.c_str(),
                 static_cast<long long>(bytes_), size.c_str(), rate, errors.c_str());
    std::fflush(stderr);
}

}  // namespace skapp
