// ZMODEM: the component, the worker's input path and events, and the module functions.
#include "transfer/SkZmodem.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include "platform/CodePage.h"

namespace skcomm {

namespace {

// The size of one bulk take from the input queue.
constexpr std::int32_t ReadAheadSize = 4096;

// One byte per character for the single-byte code pages: the character, or "?" when it is not
// in the code page.
char SingleByte(char32_t code, std::uint16_t codePage) {
    // Code page 1252 needs a lookup because it places characters such as the euro sign (U+20AC,
    // byte 0x80) at bytes other than their code points.
    if (codePage == 1252) {
        const int byte = skos::UnicodeToCp1252(code);
        return byte < 0 ? '?' : static_cast<char>(byte);
    }
    // In ISO 8859-1 the byte equals the code point, so U+00E9 gives 0xE9 and U+0100 gives "?".
    return code < 0x100 ? static_cast<char>(code) : '?';
}

}  // namespace

// --- module functions -------------------------------------------------------------------------

double GMTtoPACKT(std::int32_t seconds) {
    // A day is 86400 seconds: 54000 gives 86400 / 86400 = 1.0, and 0 gives 0.375.
    return (static_cast<double>(seconds) + 32400.0) / 86400.0;
}

double Zfromunixdate(const std::string& text) {
    // Unsigned, so that long text or characters below "0" wrap instead of overflowing. "17" gives
    // 1 * 8 + 7 = 15; empty text stays 0.
    std::uint32_t value = 0;
    for (const char c : text)
        value = value * 8 + static_cast<std::uint32_t>(static_cast<unsigned char>(c) - 48);
    return GMTtoPACKT(static_cast<std::int32_t>(value));
}

std::string WideStringToString(const std::u16string& text, std::uint16_t codePage) {
    std::string out;
    const bool utf8 = codePage == 0 || codePage == 65001;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // low half is then skipped, so a pair yields one character, or a single "?".
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            out += '?';  // a lone surrogate names no character
            continue;
        }
        if (utf8)
            skos::AppendUtf8(out, code);
        else
            out += SingleByte(code, codePage);
    }
    return out;
}

// --- TSkZModemThread: input and events --------------------------------------------------------

TSkZModemThread::TSkZModemThread(TSkProtocol* AOwner) : TSkProtocolThread(AOwner) {
    // ReadChar resizes FIn to this length before each bulk take; with the capacity reserved, that
    // allocates nothing.
    FIn.reserve(ReadAheadSize);
    FOut.reserve(2 * ZBufSize + 64);
}

TSkZModemThread::~TSkZModemThread() = default;

// The cast is unchecked: the owner given to the constructor must be a TSkZModem.
TSkZModem* TSkZModemThread::ZOwner() const {
    return static_cast<TSkZModem*>(Owner());
}

void TSkZModemThread::Initialize() {
    TSkProtocolThread::Initialize();
    std::fill(std::begin(FAttn), std::end(FAttn), std::uint8_t{0});
    FIn.clear();
    FInPos = 0;
}

std::int32_t TSkZModemThread::ReadChar() {
    // After a cancel the bytes still buffered are not handed out: control falls through to the
    // bulk take, which discards them.
    if (FInPos < FIn.size() && !AbortTransfer())
        return FIn[FInPos++];
    FIn.resize(ReadAheadSize);
    FInPos = 0;
    for (;;) {
        const std::int32_t taken = TakeBuf(FIn.data(), ReadAheadSize);
        if (taken > 0) {
            // Shrinking to the bytes taken keeps FIn.size() the end of valid data, the limit
            // FInPos is tested against.
            FIn.resize(static_cast<std::size_t>(taken));
            return FIn[FInPos++];
        }
        if (taken < 0) {
            FIn.clear();
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        // FIn still has its full length here. Left so, its stale contents would be read as
        // received bytes after the timeout is caught.
        FIn.clear();
        ErrorEvent(tcTimeout, true);
        throw ReadTimedOut{};
    }
}

bool TSkZModemThread::ZCharReceived() {
    return FInPos < FIn.size() || CharReceived();
}

std::int32_t TSkZModemThread::ZPeekChar() {
    return FInPos < FIn.size() ? FIn[FInPos] : PeekChar();
}

void TSkZModemThread::FileInfo(const std::string& name, std::int32_t size) {
    FFileName = name;
    FFileSize = size;
    // The fields are set before the hand-off because the component reads them through the worker
    // reference. Terminated is tested on the main thread, just before the event would be raised.
    Synchronize([this] {
        if (!Terminated())
            ZOwner()->FileInfo(*this);
    });
}

void TSkZModemThread::BeforeFileRead(const std::string& name, std::int32_t size) {
    FFileName = name;
    FFileSize = size;
    Synchronize([this] {
        if (!Terminated())
            ZOwner()->BeforeFileRead(*this);
    });
}

void TSkZModemThread::FileProgress(std::int32_t byteCount) {
    // Stored even without a handler, so ByteCount() stays current.
    FByteCount = byteCount;
    // A hand-off per subpacket would take a large share of a fast link's time: it is made only
    // when there is a handler to run.
    if (!ZOwner()->HasProgressHandler())
        return;
    Synchronize([this] {
        if (!Terminated())
            ZOwner()->FileProgress(*this);
    });
}

std::vector<std::string> TSkZModemThread::GetFiles() {
    std::vector<std::string> files;
    // Copying on the main thread keeps the worker from reading the list while its owner changes
    // it. Capturing the local by reference works because the worker waits for the hand-off.
    Synchronize([&] {
        const skfw::TStrings* list = ZOwner()->Files();
        for (int i = 0; i < list->Count(); ++i)
            files.push_back(list->Strings(i));
    });
    return files;
}

std::uint32_t TSkZModemThread::FreeSpace(const std::string& folder) {
    struct statvfs fs {};
    // An empty folder means the current directory. A failed query reports 0, the same as a full
    // disk.
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0)
        return 0;
    const unsigned long long bytes =
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
    // Capped, not truncated: 8 GiB free would otherwise wrap to 0.
    return static_cast<std::uint32_t>(
        std::min<unsigned long long>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

// --- TSkZModem --------------------------------------------------------------------------------

TSkZModem::TSkZModem(skfw::TComponent* owner)
    : TSkProtocol(owner), FFiles(std::make_unique<skfw::TStringList>()) {}

TSkZModem::~TSkZModem() {
    // Stopped here, while the file list and handlers that the worker uses still exist; they are
    // destroyed right after this body.
    StopTransfer();
}

void TSkZModem::SetFiles(const skfw::TStrings* value) {
    // The contents go into the existing list, so pointers obtained from Files() stay valid.
    FFiles->Assign(value);
}

TSkProtocolThread* TSkZModem::CreateThread() {
    return new TSkZModemThread(this);  // releases itself when it ends
}

void TSkZModem::FileInfo(const TSkZModemThread& worker) {
    if (FOnFileInfo)
        CallHandler([&] { FOnFileInfo(this, worker.FileName(), worker.FileSize()); });
}

void TSkZModem::BeforeFileRead(const TSkZModemThread& worker) {
    if (FOnBeforeFileRead)
        CallHandler([&] { FOnBeforeFileRead(this, worker.FileName(), worker.FileSize()); });
}

void TSkZModem::FileProgress(const TSkZModemThread& worker) {
    // Tested again although the worker asked first: the handler can be removed before the hand-off
    // runs.
    if (FOnFileProgress)
        CallHandler([&] { FOnFileProgress(this, worker.ByteCount()); });
}

}  // namespace skcomm
