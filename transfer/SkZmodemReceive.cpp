// ZMODEM receiving: the start-up and between-files dialogue, one file with resume and
// repositioning, the closing exchange, and the refusal of remote commands.
#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/SkUtils.h"
#include "framework/SysUtils.h"
#include "platform/Backoff.h"
#include "transfer/SkCrc32.h"
#include "transfer/SkFileStamp.h"
#include "transfer/SkZmodem.h"

namespace skcomm {

namespace {

// The longest wait for the sender's "OO" after this side's ZFIN.
constexpr skos::DWORD ConfirmWaitMs = 10000;
constexpr int StartupAttempts = 11;
// How often the receiver asks for the CRC of the start of a file before it takes the sender for
// one that does not answer.
constexpr int CrcRequests = 2;
constexpr std::uint8_t ZRINITFlags = CANFDX | CANOVIO | CANFC32;

}  // namespace

void TSkZModemThread::Download() {
    Synchronize([this] {
        ZOwner()->Files()->Clear();
        FFolder = AddPathSlash(ZOwner()->TargetFolder());
    });
    FLastsent = 0;
    FGotZSInit = false;
    for (;;) {
        const std::string path = ReadFile(FFolder);
        if (!path.empty())
            Synchronize([&] { ZOwner()->Files()->Add(path); });
    }
}

void TSkZModemThread::SendZRINIT() {
    const zHdrType flags{0, 0, 0, ZRINITFlags};
    WriteHexHeader(ZRINIT, flags);
}

void TSkZModemThread::ExtractFileInfo() {
    FRxFileName.clear();
    FRxFileSize = 0;
    FRxFileTime = 0;
    FRxSize = -1;
    FRxStamp = TSkFileStamp();
    const std::uint8_t* const begin = FData;
    const std::uint8_t* const end = begin + ZBufSize;
    const std::uint8_t* p = std::find(begin, end, std::uint8_t{0});
    FRxFileName.assign(begin, p);
    if (p < end)
        ++p;
    const std::uint8_t* const sizeStart = p;
    std::int64_t size = 0;
    bool digits = true;
    for (; p<end&& * p> 0x20; ++p) {
        if (*p < '0' || *p > '9' || size > INT32_MAX)
            digits = false;
        else
            size = size * 10 + (*p - '0');
    }
    if (digits && p > sizeStart && size <= INT32_MAX) {
        FRxSize = size;
        FRxFileSize = static_cast<std::int32_t>(size);
    }
    if (p < end)
        ++p;
    FRxStamp = ParseFileStamp(p, end);
    std::uint32_t date = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        date = date * 8 + static_cast<std::uint32_t>(*p - '0');
    FRxFileTime = static_cast<std::int32_t>(date);
}

void TSkZModemThread::ReceiveStartup() {
    const zHdrType zero{};
    for (int attempt = 0; attempt < StartupAttempts; ++attempt) {
        SendZRINIT();
        for (bool ended = false; !ended;) {
            zHdrType hdr{};
            std::int32_t count = 0;
            switch (ReadHeader(hdr)) {
                case ZTIMEOUT:
                    // After the sender's ZFIN every file is complete: a sender that has gone
                    // silent since (its "OO" garbled) has ended the session.
                    if (FSenderClosed)
                        SetExitCode(tcSuccess);
                    SendZRINIT();  // the sender may have missed it: announce again
                    break;
                case ZRQINIT:
                    SendZRINIT();
                    break;
                case ZSINIT:
                    std::fill(std::begin(FAttn), std::end(FAttn), std::uint8_t{0});
                    if (ReadData(FAttn, ZBufSize, count) == GOTCRCW) {
                        FGotZSInit = true;
                        WriteHexHeader(ZACK, hdr);
                    } else {
                        WriteHexHeader(ZNAK, hdr);
                        ErrorEvent(tcBadBlock, true);
                    }
                    break;
                case ZFILE:
                    FCanResume = hdr[ZF0] == ZCRESUM;
                    std::fill(std::begin(FData), std::end(FData), std::uint8_t{0});
                    if (ReadData(FData, ZBufSize, count) == GOTCRCW)
                        return;
                    WriteHexHeader(ZNAK, zero);
                    ErrorEvent(tcBadBlock, true);
                    break;
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    ended = true;
                    break;
                case ZFIN:
                    FSenderClosed = true;
                    ReceiveConfirm();
                    WriteHexHeader(ZNAK, zero);
                    ErrorEvent(tcProtocolError, true);
                    break;
                case ZCAN:
                    SetExitCode(tcRemoteCancelled);
                case ZFREECNT: {
                    zHdrType free{};
                    LongintToHeader(FreeSpace(FFolder), free);
                    WriteHexHeader(ZACK, free);
                    break;
                }
                case ZCOMMAND:
                    ReceiveCommand();
                    WriteHexHeader(ZNAK, zero);
                    ErrorEvent(tcCommandRefused, true);
                    break;
                default:
                    ErrorEvent(tcBadHeader, true);
            }
        }
    }
    SetExitCode(tcNoStartup);
}

void TSkZModemThread::StoreData(std::int32_t count) {
    try {
        Stream()->WriteBuffer(FData, count);
    } catch (const std::exception&) {
        StreamFailed(tcFileWriteError);
    }
    FileProgress(SizeField(Stream()->Position()));
}

std::string TSkZModemThread::ReadFile(const std::string& folder) {
    ReceiveStartup();
    ExtractFileInfo();
    std::string target = ReceivedFilePath(folder, SafeReceivedName(FRxFileName), false);
    BeforeFileRead(target, FRxFileSize);
    const StreamCloser closer{*this};
    if (skfw::FileExists(target)) {
        // Only a file that is the start of the announced one is resumed: one that is longer, one
        // of an unknown size, and one whose bytes are not those the sender has at their place
        // (a stale file of the same name) keep their contents, and the new file gets a new name.
        std::error_code error;
        const auto have = std::filesystem::file_size(target, error);
        if (FCanResume && FRxSize >= 0 && !error && have <= static_cast<std::uintmax_t>(FRxSize) &&
            HoldsStartOfFile(target, static_cast<std::uint32_t>(have))) {
            OpenStream(target, true);
        } else {
            target = ReceivedFilePath(folder, skfw::ExtractFileName(target), true);
            CreateStream(target);
        }
    } else {
        CreateStream(target);
    }
    const zHdrType zero{};
    try {
        Stream()->Seek(0, skfw::TSeekOrigin::soEnd);
    } catch (const std::exception&) {
        WriteHexHeader(ZSKIP, zero);
        ErrorEvent(tcSeekError, true);
        return std::string();
    }
    FileInfo(target, FRxFileSize);
    const auto sendPosition = [this] {
        zHdrType pos{};
        LongintToHeader(static_cast<std::uint32_t>(Stream()->Position()), pos);
        WriteBinaryHeader(ZRPOS, pos);
    };
    sendPosition();
    for (;;) {
        zHdrType hdr{};
        switch (ReadHeader(hdr)) {
            case ZNAK:
                ErrorEvent(tcRemoteNak, true);
                sendPosition();
                break;
            case ZTIMEOUT:  // the sender waits for a position: give it again
            case ZFILE:     // the sender repeats its announcement: it missed the position
                sendPosition();
                break;
            case ZDATA: {
                // Data for another position (sent before the sender saw our ZRPOS) would be
                // stored in the wrong place: it is passed over and the position asked again.
                if (LongintFromHeader(hdr) != static_cast<std::uint32_t>(Stream()->Position())) {
                    ErrorEvent(tcBadHeader, true);
                    PutString(FAttn);
                    sendPosition();
                    break;
                }
                for (bool more = true; more;) {
                    std::int32_t count = 0;
                    const std::int32_t end = ReadData(FData, ZBufSize, count);
                    switch (end) {
                        case ZERROR:
                            ErrorEvent(tcBadBlock, true);
                            PutString(FAttn);
                            sendPosition();
                            more = false;
                            break;
                        case ZTIMEOUT:
                            sendPosition();
                            more = false;
                            break;
                        case GOTCRCG:
                            StoreData(count);
                            break;
                        case GOTCRCE:
                            StoreData(count);
                            more = false;
                            break;
                        default: {  // ZCRCQ (the frame goes on), ZCRCW (it ends)
                            StoreData(count);
                            // The answer carries the position reached, which is what a sender
                            // can check it against.
                            zHdrType pos{};
                            LongintToHeader(static_cast<std::uint32_t>(Stream()->Position()), pos);
                            WriteHexHeader(ZACK, pos);
                            more = end == GOTCRCQ;
                        }
                    }
                }
                break;
            }
            case ZEOF:
                // An end at another position means data went missing: ask for it.
                if (LongintFromHeader(hdr) == static_cast<std::uint32_t>(Stream()->Position())) {
                    // The file is complete: it takes the sender's time and mode, as far as the
                    // file system allows (a refusal loses no data and is not reported).
                    ApplyFileStamp(Stream()->Handle(), FRxStamp);
                    return target;
                }
                sendPosition();
                break;
            default:
                break;
        }
    }
}

bool TSkZModemThread::HoldsStartOfFile(const std::string& path, std::uint32_t length) {
    if (length == 0)
        return true;
    std::uint32_t held = 0xFFFFFFFFu;
    try {
        skfw::TFileStream file(path, skfw::fmOpenRead);
        zBufType buf{};
        for (std::uint32_t left = length; left > 0;) {
            const std::int64_t got = file.Read(buf, std::min<std::uint32_t>(left, ZBufSize));
            if (got <= 0)
                return false;
            for (std::int64_t i = 0; i < got; ++i)
                held = CalcCRC32(buf[i], held);
            left -= static_cast<std::uint32_t>(got);
        }
    } catch (const std::exception&) {
        return false;
    }
    for (int request = 0; request < CrcRequests; ++request) {
        zHdrType hdr{};
        LongintToHeader(length, hdr);
        WriteHexHeader(ZCRC, hdr);
        for (bool again = false; !again;) {
            zHdrType answer{};
            switch (ReadHeader(answer)) {
                case ZCRC: {
                    // lrzsz's sender complements its CRC; ours gives it as computed.
                    const std::uint32_t crc = LongintFromHeader(answer);
                    return crc == held || crc == ~held;
                }
                case ZFILE: {
                    // The announcement again: the sender took no notice of the request.
                    zBufType repeated{};
                    std::int32_t count = 0;
                    ReadData(repeated, ZBufSize, count);
                    again = true;
                    break;
                }
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    again = true;
                    break;
                case ZTIMEOUT:
                    again = true;
                    break;
                case ZCAN:
                    SetExitCode(tcRemoteCancelled);
                default:
                    break;
            }
        }
    }
    return false;
}

void TSkZModemThread::ReceiveConfirm() {
    Owner()->Dispatcher()->PurgeRead();
    int oCount = 0;
    // Whether anything came from the sender since its ZFIN was answered.
    bool heard = false;
    const zHdrType zero{};
    for (;;) {
        WriteHexHeader(ZFIN, zero);
        if (!ZCharReceived()) {
            TSkTimeEvent wait;
            InitTimer(wait, ConfirmWaitMs);
            skos::PollBackoff backoff;
            while (!ZCharReceived() && !AbortTransfer() && !TimerExpired(wait))
                backoff.Pause();
            if (AbortTransfer()) {
                RemoteCan();
                SetExitCode(tcCancelled);
            }
            if (!ZCharReceived()) {
                // Every file is complete once the sender's ZFIN came: a sender that has gone
                // without its "OO" (its last bytes lost as it closed the line) ended well.
                if (!heard)
                    SetExitCode(tcSuccess);
                return;
            }
        }
        while (ZCharReceived()) {
            heard = true;
            if (ReadZChar() == 'O') {
                if (++oCount == 2)
                    SetExitCode(tcSuccess);
            } else {
                oCount = 0;
            }
        }
    }
}

void TSkZModemThread::ReceiveCommand() {
    std::int32_t count = 0;
    if (ReadData(FData, ZBufSize, count) != GOTCRCW)
        return;
    const zHdrType zero{};
    for (;;) {
        WriteHexHeader(ZCOMPL, zero);
        for (bool resend = false; !resend;) {
            zHdrType hdr{};
            switch (ReadHeader(hdr)) {
                case ZNAK:
                    ErrorEvent(tcRemoteNak, true);
                    resend = true;
                    break;
                case ZTIMEOUT:
                    resend = true;
                    break;
                case ZFIN:
                    FSenderClosed = true;
                    ReceiveConfirm();
                    return;
                default:
                    break;
            }
        }
    }
}

}  // namespace skcomm
