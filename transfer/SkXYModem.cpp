// XMODEM and YMODEM: the block reader and writer, the start-up handshakes, the end-of-file
// exchange, whole-file sending and receiving, and the bodies of the two components' workers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <string>

#include "core/SkUtils.h"
#include "framework/SysUtils.h"
#include "transfer/SkCrc32.h"
#include "transfer/SkProtocol.h"

namespace skcomm {

namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t StartCrc = 'C';
constexpr std::uint8_t StartStream = 'G';

// How long a receiver waits for the sender after each start character (the file's start waits
// no longer than Timeout either), and how many start characters the YMODEM receiver sends before
// each header.
constexpr skos::DWORD RxStartupWaitMs = 10000;
constexpr int RxStartupTries = 10;

// The start character of the XMODEM receiver by protocol variant.
std::uint8_t XStart(TSkXProtocol protocol) {
    return protocol == XModem ? NAK : protocol == XModem1K ? StartCrc : StartStream;
}

// The check of `count` bytes: their 8-bit sum in checksum mode (start character NAK), else their
// CRC-16 from 0.
std::uint16_t BlockCheck(const std::uint8_t* data, std::int32_t count, std::uint8_t mode) {
    std::uint16_t check = 0;
    if (mode == NAK) {
        for (std::int32_t i = 0; i < count; ++i)
            check = static_cast<std::uint8_t>(check + data[i]);
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            check = CalcCRC16(data[i], check);
    }
    return check;
}

}  // namespace

TSkYModemHeader ParseYModemHeader(const std::uint8_t* block, std::int32_t size) {
    const std::uint8_t* const begin = block;
    const std::uint8_t* const end = std::find(begin, begin + size, std::uint8_t{0});
    TSkYModemHeader header;
    header.Name = SafeReceivedName(std::string(begin, end));
    if (end < begin + size) {
        const std::uint8_t* digit = end + 1;
        std::int64_t value = 0;
        for (; digit < begin + size && *digit >= '0' && *digit <= '9'; ++digit) {
            value = value * 10 + (*digit - '0');
            if (value > INT32_MAX)
                break;
        }
        if (digit > end + 1 && value <= INT32_MAX) {
            header.Size = value;
            if (digit < begin + size && *digit == ' ')
                header.Stamp = ParseFileStamp(digit + 1, begin + size);
        }
    }
    return header;
}

// --- TSkXYModemThread -------------------------------------------------------------------------

void TSkXYModemThread::ResetPacket() {
    std::fill(std::begin(FPacket), std::end(FPacket), std::uint8_t{0});
}

bool TSkXYModemThread::ReadPacket(std::int32_t expected, std::int32_t& size, std::uint8_t mode) {
    ResetPacket();
    size = 0;
    for (;;) {
        switch (ReadChar()) {
            case SOH:
                size = 128;
                break;
            case STX:
                size = SkPacketSize;
                break;
            case EOT:
                AcceptEndOfFile();
                return false;
            case CAN:
                SetExitCode(tcRemoteCancelled);
            case 0x00:  // a NUL, or a cancelled read: the abort check below tells them apart
                break;
            default:
                SetExitCode(tcProtocolError);
        }
        const std::int32_t number = ReadChar();
        ReadChar();  // the complement, not checked: the number itself decides
        for (std::int32_t i = 0; i < size; ++i)
            FPacket[i] = static_cast<std::uint8_t>(ReadChar());
        std::int32_t sent = ReadChar();
        if (mode != NAK)
            sent = (sent << 8) | ReadChar();
        if (AbortTransfer()) {
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        if (number != (expected & 0xFF)) {
            RemoteCan();
            SetExitCode(tcProtocolError);
        }
        if (sent == BlockCheck(FPacket, size, mode))
            return true;
        ErrorEvent(tcBadBlock, true);
        WriteChar(NAK);
    }
}

void TSkXYModemThread::AcceptEndOfFile() {
    // A sender that ends before the size its header announced has not delivered the file: its
    // EOT is then refused and the transfer fails.
    if (FExpectedSize >= 0 && Stream() && Stream()->Position() < FExpectedSize) {
        RemoteCan();
        SetExitCode(tcProtocolError);
    }
    WriteChar(ACK);
}

skos::DWORD TSkXYModemThread::ShortWait() const {
    // A Timeout of 0 or less gives no wait to go by: the start characters would flood the line.
    const std::int32_t timeout = Owner()->Timeout();
    return timeout > 0 ? std::min(RxStartupWaitMs, static_cast<skos::DWORD>(timeout))
                       : RxStartupWaitMs;
}

void TSkXYModemThread::WritePacket(std::int32_t number, std::int32_t size, std::uint8_t mode,
                                   bool endOfBatch) {
    // The whole block goes to the port in one write, so that it crosses the line in one piece
    // and reaches the receiver in as few deliveries as possible.
    std::uint8_t block[3 + SkPacketSize + 2];
    block[0] = size == 128 ? SOH : STX;
    block[1] = static_cast<std::uint8_t>(number & 0xFF);
    block[2] = static_cast<std::uint8_t>(255 - (number & 0xFF));
    std::copy_n(FPacket, size, block + 3);
    const std::uint16_t check = BlockCheck(FPacket, size, mode);
    std::int32_t length = 3 + size;
    if (mode == NAK) {
        block[length++] = static_cast<std::uint8_t>(check);
    } else {
        block[length++] = static_cast<std::uint8_t>(check >> 8);
        block[length++] = static_cast<std::uint8_t>(check & 0xFF);
    }
    for (;;) {
        if (AbortTransfer()) {
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        WriteBuf(block, length);
        if (mode == StartStream) {
            if (PeekChar() == CAN)
                SetExitCode(tcRemoteCancelled);
            return;
        }
        for (bool resend = false; !resend;) {
            // Every file of the batch has been acknowledged: a receiver that says nothing more
            // has gone with the batch complete (rb, for one, often loses its last ACK as it
            // exits), and waiting for it to the error limit would report a failure.
            if (endOfBatch && !AwaitInput(ShortWait()))
                return;
            const std::int32_t reply = ReadChar();
            // A receiver in CRC mode that did not get the block asks for it again with its
            // start character, as it asked for it the first time: rb, for one, empties its input
            // right after sending "C", and so drops a block that arrives at once.
            const bool askedAgain = mode == StartCrc && reply == StartCrc;
            switch (askedAgain ? NAK : reply) {
                case ACK:
                    return;
                case NAK:
                    ErrorEvent(tcBadBlock, true);
                    resend = true;
                    break;
                case CAN:
                    SetExitCode(tcRemoteCancelled);
                case 0x00:  // a NUL or a cancelled read: the abort check above tells
                    resend = true;
                    break;
                default:
                    if (Owner()->Strict())
                        SetExitCode(tcProtocolError);
            }
        }
    }
}

void TSkXYModemThread::RemoteTxStartup(std::uint8_t& start) {
    const int tries = Owner()->Strict() ? 10 : 1000;
    for (int i = 0; i < tries; ++i) {
        start = static_cast<std::uint8_t>(ReadChar());
        if (start == 0x00 && AbortTransfer()) {
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        if (start == NAK || start == StartCrc)
            return;
        if (start == StartStream) {
            if (Owner()->Strict() || FStreaming)
                return;
        } else if (Owner()->Strict()) {
            ErrorEvent(tcHandshakeError, false);
        }
    }
    SetExitCode(tcProtocolError);
}

void TSkXYModemThread::RemoteRxStartup(std::uint8_t start) {
    for (int i = 0; i < RxStartupTries; ++i) {
        WriteChar(start);
        // A cancel ends the wait at once; the tries then run out quickly, without CAN.
        if (!AwaitInput(RxStartupWaitMs) && !AbortTransfer())
            ErrorEvent(tcTimeout, false);
        if (CharReceived())
            return;
    }
    SetExitCode(tcNoStartup);
}

void TSkXYModemThread::CallSender(std::uint8_t start) {
    for (;;) {
        WriteChar(start);
        if (AwaitInput(ShortWait()))
            return;  // a byte of the sender, or a cancel that the block read turns into -3
        ErrorEvent(tcTimeout, false);
    }
}

void TSkXYModemThread::WriteEOT() {
    const int tries = Owner()->Strict() ? 10 : 1000;
    for (int i = 0; i < tries; ++i) {
        WriteChar(EOT);
        const std::int32_t reply = ReadChar();
        if (reply == ACK)
            return;
        if (reply == 0x00 && AbortTransfer()) {
            RemoteCan();
            SetExitCode(tcCancelled);
        }
        if (Owner()->Strict())
            ErrorEvent(tcHandshakeError, false);
    }
    SetExitCode(tcProtocolError);
}

void TSkXYModemThread::WriteFile(const std::string& fileName) {
    // However the transfer ends, the file is closed here (the exit code unwinds through).
    const StreamCloser closer{*this};
    OpenStream(fileName, false);
    FileInfo(fileName, SizeField(Stream()->Size()));
    std::uint8_t start = 0;
    RemoteTxStartup(start);
    // An empty file that the header announced with its size 0 gets no data block: a receiver
    // that takes a size of 0 for "unknown" would store the block's padding as the file.
    if (FHeaderAnnouncesSize && EndOfStream()) {
        WriteEOT();
        return;
    }
    const std::int32_t size = start == NAK ? 128 : SkPacketSize;
    for (std::int32_t block = 1;; ++block) {
        ResetPacket();
        std::int32_t got = 0;  // the rest of the block stays zero
        if (!ReadStream(FPacket, size, got))
            StreamFailed(tcFileReadError);
        WritePacket(block, size, start);
        PacketEvent(block, SizeField(Stream()->Position()));
        if (EndOfStream()) {
            WriteEOT();
            return;
        }
    }
}

void TSkXYModemThread::ReadFile(const std::string& fileName, std::int64_t expectedSize,
                                std::uint8_t start) {
    const StreamCloser closer{*this};
    // An existing file is never overwritten.
    FStoredName = skfw::FileExists(fileName)
                      ? ReceivedFilePath(AddPathSlash(skfw::ExtractFilePath(fileName)),
                                         skfw::ExtractFileName(fileName), true)
                      : fileName;
    FExpectedSize = expectedSize;
    CreateStream(FStoredName);
    // An unknown size is reported as 0 by XMODEM, as 2147483647 by YMODEM (a header without it).
    FileInfo(FStoredName, SizeField(expectedSize >= 0      ? expectedSize
                                    : FHeaderAnnouncesSize ? INT32_MAX
                                                           : 0));
    // A sender that was not listening yet (started after this receiver, or its input emptied
    // as it started) is called again until it answers.
    CallSender(start);
    for (std::int32_t block = 1;; ++block) {
        std::int32_t size = 0;
        if (!ReadPacket(block, size, start)) {
            // The file is complete: it takes the sender's time and mode, as far as the file
            // system allows (a refusal loses no data and is not reported).
            ApplyFileStamp(Stream()->Handle(), FStamp);
            return;
        }
        std::int64_t store = size;
        if (expectedSize >= 0)  // the padding after the announced size is dropped
            store = std::clamp<std::int64_t>(expectedSize - Stream()->Position(), 0, size);
        try {
            Stream()->WriteBuffer(FPacket, store);
        } catch (const std::exception&) {
            StreamFailed(tcFileWriteError);
        }
        PacketEvent(block, SizeField(Stream()->Position()));
        if (start != StartStream)
            WriteChar(ACK);
    }
}

void TSkXYModemThread::RemoteCan() {
    const std::uint8_t cancel[2] = {CAN, CAN};
    WriteBuf(cancel, 2);
}

void TSkXYModemThread::FileInfo(const std::string& name, std::int32_t size) {
    FFileName = name;
    FFileSize = size;
    Synchronize([this] {
        if (!Terminated())
            static_cast<TSkXYModem*>(Owner())->FileInfo(*this);
    });
}

void TSkXYModemThread::PacketEvent(std::int32_t packetNum, std::int32_t byteCount) {
    FPacketNum = packetNum;
    FByteCount = byteCount;
    // One hand-off per block is a large part of a block's round trip on a fast link: it is made
    // only when there is a handler to run.
    if (!static_cast<TSkXYModem*>(Owner())->HasPacketHandler())
        return;
    Synchronize([this] {
        if (!Terminated())
            static_cast<TSkXYModem*>(Owner())->PacketEvent(*this);
    });
}

// --- TSkXModemThread --------------------------------------------------------------------------

void TSkXModemThread::TakeSettings() {
    Synchronize([this] {
        const auto* owner = static_cast<TSkXModem*>(Owner());
        FTarget = owner->FileName();
        FProtocol = owner->Protocol();
    });
    FStreaming = FProtocol == XModemG;
}

void TSkXModemThread::Upload() {
    TakeSettings();
    WriteFile(FTarget);
    SetExitCode(tcSuccess);
}

void TSkXModemThread::Download() {
    TakeSettings();
    // No announced size: every block is stored whole, padding included.
    ReadFile(FTarget, -1, XStart(FProtocol));
    SetExitCode(tcSuccess);
}

// --- TSkYModemThread --------------------------------------------------------------------------

void TSkYModemThread::TakeSettings() {
    Synchronize([this] {
        const auto* owner = static_cast<TSkYModem*>(Owner());
        FNames.clear();
        for (int i = 0; i < owner->Files()->Count(); ++i)
            FNames.push_back(owner->Files()->Strings(i));
        FFolder = AddPathSlash(owner->TargetFolder());
        FProtocol = owner->Protocol();
    });
    FStreaming = FProtocol == YModemG;
}

void TSkYModemThread::Upload() {
    TakeSettings();
    FHeaderAnnouncesSize = true;
    for (const std::string& name : FNames) {
        std::uint8_t start = 0;
        RemoteTxStartup(start);
        ResetPacket();
        std::string header = skfw::ExtractFileName(name) + '\0' + std::to_string(GetFileSize(name));
        // The time and mode follow when they are known and fit whole, with a 0x00 after them.
        const TSkFileStamp fileStamp = FileStampOf(name);
        const std::string stamp = ' ' + FileStampText(fileStamp);
        if ((fileStamp.ModTime || fileStamp.Mode) && header.size() + stamp.size() < 128)
            header += stamp;
        std::copy_n(header.begin(), std::min<std::size_t>(header.size(), 128), FPacket);
        WritePacket(0, 128, start);
        WriteFile(name);
    }
    std::uint8_t start = 0;
    RemoteTxStartup(start);
    ResetPacket();
    WritePacket(0, 128, start, true);
    SetExitCode(tcSuccess);
}

void TSkYModemThread::Download() {
    TakeSettings();
    FHeaderAnnouncesSize = true;
    Synchronize([this] { static_cast<TSkYModem*>(Owner())->Files()->Clear(); });
    const std::uint8_t start = FProtocol == YModemG ? StartStream : StartCrc;
    for (;;) {
        RemoteRxStartup(start);
        std::int32_t size = 0;
        FExpectedSize = -1;
        if (!ReadPacket(0, size, StartCrc))  // an EOT instead of a header
            SetExitCode(tcSuccess);
        if (FPacket[0] == 0x00) {  // the empty header block: the end of the batch
            if (start != StartStream)
                WriteChar(ACK);
            SetExitCode(tcSuccess);
        }
        const TSkYModemHeader header = ParseYModemHeader(FPacket, size);
        FStamp = header.Stamp;
        if (start != StartStream)
            WriteChar(ACK);
        ReadFile(ReceivedFilePath(FFolder, header.Name, false), header.Size, start);
        // The name the file was stored under, which differs from the header's when a file of
        // that name existed.
        Synchronize([this] { static_cast<TSkYModem*>(Owner())->Files()->Add(FStoredName); });
    }
}

// --- the components ----------------------------------------------------------------------------

TSkXYModem::TSkXYModem(skfw::TComponent* owner) : TSkProtocol(owner) {}

void TSkXYModem::FileInfo(const TSkXYModemThread& worker) {
    if (FOnFileInfo)
        CallHandler([&] { FOnFileInfo(this, worker.FileName(), worker.FileSize()); });
}

void TSkXYModem::PacketEvent(const TSkXYModemThread& worker) {
    if (FOnPacketEvent)
        CallHandler([&] { FOnPacketEvent(this, worker.PacketNum(), worker.ByteCount()); });
}

TSkXModem::TSkXModem(skfw::TComponent* owner) : TSkXYModem(owner) {}

TSkXModem::~TSkXModem() {
    StopTransfer();
}

TSkProtocolThread* TSkXModem::CreateThread() {
    return new TSkXModemThread(this);  // releases itself when it ends
}

TSkYModem::TSkYModem(skfw::TComponent* owner)
    : TSkXYModem(owner), FFiles(std::make_unique<skfw::TStringList>()) {}

TSkYModem::~TSkYModem() {
    StopTransfer();
}

void TSkYModem::SetFiles(const skfw::TStrings* value) {
    FFiles->Assign(value);
}

TSkProtocolThread* TSkYModem::CreateThread() {
    return new TSkYModemThread(this);  // releases itself when it ends
}

}  // namespace skcomm
