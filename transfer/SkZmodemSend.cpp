// ZMODEM sending: the start-up handshake, the file information block, the streamed data phase
// with repositioning, the end-of-file exchange and the closing exchange.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <exception>
#include <string>
#include <thread>

#include "core/SkUtils.h"
#include "framework/SysUtils.h"
#include "platform/Backoff.h"
#include "transfer/SkCrc32.h"
#include "transfer/SkFileStamp.h"
#include "transfer/SkZmodem.h"

namespace skcomm {

namespace {

// How long the wait for an empty transmit buffer spins before it backs off to sleeping.
constexpr auto TransmitSpin = std::chrono::microseconds(200);

// The UTF-16 code units of a UTF-8 text; a byte that starts no valid sequence stands for the
// character of that code.
std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t code = lead & (0x3Fu >> extra);
        bool whole = extra > 0 && i + extra < text.size();
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!whole) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += extra + 1;
    }
    return out;
}

}  // namespace

void TSkZModemThread::Upload() {
    FLastsent = 0;
    const std::vector<std::string> files = GetFiles();
    RemoteStartup();
    for (const std::string& path : files) {
        // An entry that names no file is passed over, and reported with the system's reason.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            FileError(path, tcFileOpenError, errno);
        else if (S_ISDIR(st.st_mode))
            FileError(path, tcFileOpenError, EISDIR);
        else
            WriteFile(path);
    }
    WriteEot();
}

void TSkZModemThread::RemoteStartup() {
    const zHdrType zero{};
    WriteBuf("rz\r", 3);
    WriteHexHeader(ZRQINIT, zero);
    for (;;) {
        zHdrType hdr{};
        switch (ReadHeader(hdr)) {
            case ZRINIT:
                FRxBufSize = hdr[0] + 256 * hdr[1];
                FUseCRC32 = (hdr[ZF0] & CANFC32) != 0;
                return;
            case ZCHALLENGE:
                WriteHexHeader(ZACK, hdr);
                break;
            case ZTIMEOUT:  // the receiver may have missed the request: ask again
            case ZCOMMAND:
                WriteHexHeader(ZRQINIT, zero);
                break;
            case ZRQINIT:
                break;
            default:
                WriteHexHeader(ZNAK, hdr);
                ErrorEvent(tcBadHeader, true);
        }
    }
}

void TSkZModemThread::SendFileInfo(const std::string& path) {
    const std::string name =
        WideStringToString(Utf16(skfw::LowerCase(skfw::ExtractFileName(path))), 0);
    const std::string info =
        name + '\0' + std::to_string(Stream()->Size()) + ' ' + FileStampText(FileStampOf(path));
    std::fill(std::begin(FData), std::end(FData), std::uint8_t{0});
    std::copy_n(info.begin(), std::min<std::size_t>(info.size(), ZBufSize), FData);
    const zHdrType resume{0, 0, 0, ZCRESUM};
    WriteBinaryHeader(ZFILE, resume);
    WriteData(FData, ZBufSize, ZCRCW);
}

std::uint32_t TSkZModemThread::FileCrc(std::uint32_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // 0 asks for the whole file, as does a count past its end.
    std::int64_t left =
        count == 0 ? Stream()->Size() : std::min<std::int64_t>(count, Stream()->Size());
    Stream()->Seek(0, skfw::TSeekOrigin::soBeginning);
    while (left > 0) {
        std::int32_t got = 0;
        if (!ReadStream(FData, static_cast<std::int32_t>(std::min<std::int64_t>(left, ZBufSize)),
                        got))
            StreamFailed(tcFileReadError);
        if (got == 0)
            break;  // the file got shorter meanwhile
        for (std::int32_t i = 0; i < got; ++i)
            crc = CalcCRC32(FData[i], crc);
        left -= got;
    }
    return crc;
}

void TSkZModemThread::WriteFile(const std::string& path) {
    const StreamCloser closer{*this};
    OpenStream(path, false);
    FileInfo(path, SizeField(Stream()->Size()));
    for (bool positioned = false; !positioned;) {
        SendFileInfo(path);
        for (bool resend = false; !resend && !positioned;) {
            zHdrType hdr{};
            switch (ReadHeader(hdr)) {
                case ZSKIP:
                    SetExitCode(tcSuccess);
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    resend = true;
                    break;
                case ZTIMEOUT:  // the block or the answer was lost: send the block again
                    resend = true;
                    break;
                case ZRPOS:
                    NewFilePos(hdr);
                    FFrameCRCW = false;
                    positioned = true;
                    break;
                case ZCRC: {
                    // A receiver that holds part of the file asks whether it is the start of
                    // this one: the CRC of as many bytes as the request carries.
                    zHdrType crc{};
                    LongintToHeader(FileCrc(LongintFromHeader(hdr)), crc);
                    WriteHexHeader(ZCRC, crc);
                    break;
                }
                default:
                    break;
            }
        }
    }
    SendData();
}

void TSkZModemThread::SendDataHeader() {
    zHdrType pos{};
    LongintToHeader(static_cast<std::uint32_t>(Stream()->Position()), pos);
    WriteBinaryHeader(ZDATA, pos);
    FFrameOpen = true;
}

void TSkZModemThread::SendData() {
    FReceiverHasFile = false;
    const std::int32_t length = FRxBufSize >= 1 && FRxBufSize <= ZBufSize ? FRxBufSize : ZBufSize;
    for (;;) {
        // A receiver reads subpackets only inside a frame: one ended by ZCRCW (or by ZCRCE
        // before a repositioning) is opened again at the file position before data goes on.
        if (!FFrameOpen)
            SendDataHeader();
        std::fill(std::begin(FData), std::end(FData), std::uint8_t{0});
        std::int32_t got = 0;
        if (!ReadStream(FData, length, got))
            StreamFailed(tcFileReadError);
        std::uint8_t end = ZCRCG;
        if (FFrameCRCW) {
            end = ZCRCW;
            FFrameCRCW = false;
        } else if (EndOfStream()) {
            end = ZCRCE;
        }
        WriteData(FData, got, end);
        FFrameOpen = end == ZCRCG;
        FileProgress(SizeField(Stream()->Position()));
        // A repositioning below starts the data again from the new position, so that a ZEOF
        // never follows the ZDATA it sends.
        FRepositioned = false;
        if (end == ZCRCW) {
            SyncWithReceiver();
            FFrameCRCW = false;
            if (FReceiverHasFile)
                return;
        }
        while (ZCharReceived()) {
            const std::int32_t c = ZPeekChar();
            if (c == ZDLE || c == ZPAD) {
                Owner()->Dispatcher()->PurgeWrite();
                if (FFrameOpen) {
                    std::fill(std::begin(FData), std::end(FData), std::uint8_t{0});
                    WriteData(FData, 0, ZCRCE);
                    FFrameOpen = false;
                }
                SyncWithReceiver();
                if (FReceiverHasFile)
                    return;
            } else {
                ReadChar();
            }
        }
        WaitTransmitEmpty();
        if (AbortTransfer()) {
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        if (end != ZCRCE || FRepositioned)
            continue;
        for (bool more = false; !more;) {
            zHdrType pos{};
            LongintToHeader(static_cast<std::uint32_t>(Stream()->Position()), pos);
            WriteBinaryHeader(ZEOF, pos);
            zHdrType hdr{};
            switch (ReadHeader(hdr)) {
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    break;
                case ZRPOS:
                    NewFilePos(hdr);
                    more = true;
                    break;
                case ZFERR:
                    RemoteCan();
                    SetExitCode(tcRemoteFileError);
                case ZRINIT:
                    return;
                default:
                    break;
            }
        }
    }
}

void TSkZModemThread::WaitTransmitEmpty() {
    TSkCustomComm* const comm = Owner()->Dispatcher()->Comm();
    if (comm == nullptr)
        return;
    const auto empty = [&] { return comm->WriteBufUsed() == 0 || AbortTransfer(); };
    if (skos::SpinUntil(empty, TransmitSpin))
        return;
    // A receiver that has stopped reading holds the bytes back for good: every Timeout of it
    // counts as a timeout, so that the error limit ends the wait.
    skos::PollBackoff backoff;
    TSkTimeEvent wait;
    InitTimer(wait, static_cast<skos::DWORD>(Owner()->Timeout()));
    while (!empty()) {
        backoff.Pause();
        if (TimerExpired(wait)) {
            ErrorEvent(tcTimeout, true);
            InitTimer(wait, static_cast<skos::DWORD>(Owner()->Timeout()));
        }
    }
}

void TSkZModemThread::NewFilePos(const zHdrType& hdr) {
    Owner()->Dispatcher()->PurgeReadWrite();
    const std::uint32_t pos = LongintFromHeader(hdr);
    bool good = false;
    try {
        // A position past the end names no data of this file.
        good = pos <= Stream()->Size() && Stream()->Seek(pos, skfw::TSeekOrigin::soBeginning) ==
                                              static_cast<std::int64_t>(pos);
    } catch (const std::exception&) {
        good = false;
    }
    if (!good) {
        WriteHexHeader(ZFERR, hdr);
        SetExitCode(tcSeekError);
    }
    zHdrType data{};
    LongintToHeader(pos, data);
    WriteBinaryHeader(ZDATA, data);
    FFrameCRCW = true;
    FFrameOpen = true;
    FRepositioned = true;
}

void TSkZModemThread::SyncWithReceiver() {
    for (;;) {
        zHdrType hdr{};
        switch (ReadHeader(hdr)) {
            case ZACK:
                return;
            case ZRPOS:
                NewFilePos(hdr);
                return;
            case ZSKIP:
                SetExitCode(tcSuccess);
            case ZCAN:
                SetExitCode(tcRemoteCancelled);
            case ZABORT:
                WriteEot();
            case ZTIMEOUT:  // the receiver repeats its position when it waits
                break;
            case ZRINIT:
                // The receiver took the end of this file and waits for the next one (this wait
                // answered a stale request of its).
                FReceiverHasFile = true;
                return;
            default: {
                const zHdrType zero{};
                WriteBinaryHeader(ZNAK, zero);
            }
        }
    }
}

void TSkZModemThread::WriteEot() {
    const zHdrType zero{};
    for (;;) {
        WriteBinaryHeader(ZFIN, zero);
        for (bool resend = false; !resend;) {
            zHdrType hdr{};
            switch (ReadHeader(hdr)) {
                case ZFIN:
                    WriteBuf("OO", 2);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    SetExitCode(tcSuccess);
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    resend = true;
                    break;
                case ZTIMEOUT:
                // The receiver still waits for a file or the end: the ZFIN did not reach it.
                case ZRINIT:
                    resend = true;
                    break;
                default:
                    WriteBinaryHeader(ZNAK, zero);
                    ErrorEvent(tcBadHeader, true);
            }
        }
    }
}

}  // namespace skcomm
