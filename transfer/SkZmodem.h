// ZMODEM: the component and its worker. The framing layer (escaping, the three header encodings,
// data subpackets, the header search, the cancel sequence, the attention string) is shared by
// the sending and the receiving body; the module functions convert dates and names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Strings.h"
#include "transfer/SkFileStamp.h"
#include "transfer/SkProtocol.h"

namespace skcomm {

// --- special bytes ------------------------------------------------------------------------------

inline constexpr std::uint8_t ZPAD = 0x2A;    // "*": header lead-in
inline constexpr std::uint8_t ZDLE = 0x18;    // escape character and header lead-in
inline constexpr std::uint8_t ZBIN = 0x41;    // "A": binary header with CRC-16 follows
inline constexpr std::uint8_t ZHEX = 0x42;    // "B": hex header follows
inline constexpr std::uint8_t ZBIN32 = 0x43;  // "C": binary header with CRC-32 follows
inline constexpr std::uint8_t ZCRCE = 0x68;   // "h": frame ends, header follows
inline constexpr std::uint8_t ZCRCG = 0x69;   // "i": frame continues, no acknowledgement
inline constexpr std::uint8_t ZCRCQ = 0x6A;   // "j": frame continues, ZACK expected
inline constexpr std::uint8_t ZCRCW = 0x6B;   // "k": frame ends, ZACK expected
inline constexpr std::uint8_t ZRUB0 = 0x6C;   // "l": escaped 0x7F
inline constexpr std::uint8_t ZRUB1 = 0x6D;   // "m": escaped 0xFF

// --- frame types ------------------------------------------------------------------------------

inline constexpr std::uint8_t ZRQINIT = 0;
inline constexpr std::uint8_t ZRINIT = 1;
inline constexpr std::uint8_t ZSINIT = 2;
inline constexpr std::uint8_t ZACK = 3;
inline constexpr std::uint8_t ZFILE = 4;
inline constexpr std::uint8_t ZSKIP = 5;
inline constexpr std::uint8_t ZNAK = 6;
inline constexpr std::uint8_t ZABORT = 7;
inline constexpr std::uint8_t ZFIN = 8;
inline constexpr std::uint8_t ZRPOS = 9;
inline constexpr std::uint8_t ZDATA = 10;
inline constexpr std::uint8_t ZEOF = 11;
inline constexpr std::uint8_t ZFERR = 12;
inline constexpr std::uint8_t ZCRC = 13;
inline constexpr std::uint8_t ZCHALLENGE = 14;
inline constexpr std::uint8_t ZCOMPL = 15;
inline constexpr std::uint8_t ZCAN = 16;
inline constexpr std::uint8_t ZFREECNT = 17;
inline constexpr std::uint8_t ZCOMMAND = 18;

// Header flag values.
inline constexpr std::uint8_t ZCRESUM = 3;     // ZFILE ZF0: resume an interrupted file
inline constexpr std::uint8_t CANFDX = 0x01;   // ZRINIT ZF0: full duplex
inline constexpr std::uint8_t CANOVIO = 0x02;  // ZRINIT ZF0: overlapped input and output
inline constexpr std::uint8_t CANFC32 = 0x20;  // ZRINIT ZF0: 32-bit CRC

// Header byte indexes: byte 3 is ZF0, byte 0 is ZF3 (a position is stored low byte first).
inline constexpr int ZF0 = 3;
inline constexpr int ZF1 = 2;
inline constexpr int ZF2 = 1;
inline constexpr int ZF3 = 0;

// The largest data subpacket and the data and attention buffers.
inline constexpr std::int32_t ZBufSize = 1024;
using zBufType = std::uint8_t[ZBufSize];
// The four data bytes of a header.
using zHdrType = std::uint8_t[4];

// What GetZDLE and ReadData return besides a data byte 0-255: a subpacket end (the frame-end
// character with bit 8 set), a failed decode or check, or a read that timed out.
inline constexpr std::int32_t GOTOR = 0x100;
inline constexpr std::int32_t GOTCRCE = GOTOR | ZCRCE;
inline constexpr std::int32_t GOTCRCG = GOTOR | ZCRCG;
inline constexpr std::int32_t GOTCRCQ = GOTOR | ZCRCQ;
inline constexpr std::int32_t GOTCRCW = GOTOR | ZCRCW;
inline constexpr std::int32_t ZERROR = -1;
inline constexpr std::int32_t ZTIMEOUT = -2;

using TSkFileProgressEvent = std::function<void(skfw::TObject* sender, std::int32_t byteCount)>;

// --- module functions -------------------------------------------------------------------------

// (seconds + 32400) / 86400, in floating point.
double GMTtoPACKT(std::int32_t seconds);
// GMTtoPACKT of the text read as octal digits (value := value * 8 + code - 48 for every
// character, digit or not).
double Zfromunixdate(const std::string& text);
// The UTF-16 text in the 8-bit characters of `codePage`: 0 (the system's code page) and 65001
// give UTF-8; 1252 and 28591 give one byte per character, "?" for a character the code page
// lacks. An unknown code page gives the same as 28591.
std::string WideStringToString(const std::u16string& text, std::uint16_t codePage);

class TSkZModem;

// The worker of one ZMODEM transfer. The framing operations are protected and ReadChar is
// virtual, so that a descendant can feed bytes from memory and drive the framing directly.
class TSkZModemThread : public TSkProtocolThread {
  public:
    explicit TSkZModemThread(TSkProtocol* AOwner);
    ~TSkZModemThread() override;

    // The values of the last file events, read by the component on the main thread.
    const std::string& FileName() const { return FFileName; }
    std::int32_t FileSize() const { return FFileSize; }
    std::int32_t ByteCount() const { return FByteCount; }

  protected:
    // The next received byte, taken in bulk from the input queue into a read-ahead. A cancel
    // sends the cancel sequence and ends with -3. A wait longer than Timeout counts error -1
    // and makes the header or subpacket being read return ZTIMEOUT, so that the side that
    // waits can repeat what the other side needs.
    std::int32_t ReadChar() override;
    void Upload() override;
    void Download() override;
    // The base reset, then the attention string emptied and the read-ahead dropped.
    void Initialize() override;
    // The cancel sequence: the port's buffers purged, eight CAN 100 ms apart, ten backspaces.
    void RemoteCan() override;

    // Received bytes not yet read: the read-ahead first, then the input queue. Virtual with
    // ReadChar, so that a descendant feeding bytes answers for them too.
    virtual bool ZCharReceived();
    // The oldest received byte not yet read, or -1; does not wait.
    virtual std::int32_t ZPeekChar();
    // The next byte as ReadChar gives it, taken straight from the read-ahead while that holds
    // bytes (the per-byte path of the framing, without a virtual call).
    std::int32_t NextChar() {
        return FInPos < FIn.size() && !AbortTransfer() ? FIn[FInPos++] : ReadChar();
    }
    // Raised by ReadChar when a wait runs past Timeout (after counting error -1).
    struct ReadTimedOut {};

    // --- framing ---
    // The next byte with bit 7 cleared, XON and XOFF skipped.
    std::int32_t ReadZChar();
    // A data byte 0-255, GOTCRCE..GOTCRCW, or ZERROR; ends with -4 at five CAN in a row.
    std::int32_t GetZDLE();
    // A byte from two lower-case hex digits, or ZERROR.
    std::int32_t ReadHex();
    void WriteHex(std::uint8_t value);
    // Appends one byte, escaped where it must be, to the frame being built.
    void WriteZByte(std::uint8_t value);
    // Sends the attention string of `buf`.
    void PutString(const zBufType& buf);
    void WriteHexHeader(std::uint8_t type, const zHdrType& hdr);
    // The 32-bit form when the CRC-32 flag is set.
    void WriteBinaryHeader(std::uint8_t type, const zHdrType& hdr);
    void WriteBinaryHeader32(std::uint8_t type, const zHdrType& hdr);
    // The frame type, or ZERROR (ZTIMEOUT is not returned: a timeout propagates).
    std::int32_t ReadHexHeader(zHdrType& hdr);
    std::int32_t ReadBinaryHeader16(zHdrType& hdr);
    std::int32_t ReadBinaryHeader32(zHdrType& hdr);
    // The type of the next good header, counting garbled ones as -19; ZTIMEOUT when the wait
    // for a byte ran past Timeout.
    std::int32_t ReadHeader(zHdrType& hdr);
    // WriteData32 when the CRC-32 flag is set.
    void WriteData(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd);
    void WriteData32(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd);
    // GOTCRCE..GOTCRCW, ZERROR, or ZTIMEOUT; ReadData32 when the CRC-32 flag is set. A
    // subpacket longer than `capacity` is read to its end: when its check holds, the sender
    // did send it so long, and the cancel sequence and exit -23 follow; when it fails, it is a
    // garbled one (line noise that hit a frame end merges two subpackets) and gives ZERROR.
    std::int32_t ReadData(zBufType& buf, std::int32_t capacity, std::int32_t& count);
    std::int32_t ReadData32(zBufType& buf, std::int32_t capacity, std::int32_t& count);
    // The cancel sequence and exit -23.
    [[noreturn]] void SubpacketTooLong();
    static void LongintToHeader(std::uint32_t value, zHdrType& hdr);
    static std::uint32_t LongintFromHeader(const zHdrType& hdr);
    // Writes the frame built so far in one piece.
    void FlushOut();

    // --- sending ---
    void RemoteStartup();
    void WriteFile(const std::string& path);
    void NewFilePos(const zHdrType& hdr);
    void SyncWithReceiver();
    void WriteEot();
    // The owner's Files, read on the main thread.
    std::vector<std::string> GetFiles();
    // Waits until the port's transmit buffer is empty or the transfer is cancelled.
    void WaitTransmitEmpty();

    // --- receiving ---
    // Receives one file; returns the path written, or "" when the file was passed over.
    std::string ReadFile(const std::string& folder);
    void ReceiveStartup();
    void ExtractFileInfo();
    void ReceiveConfirm();
    void ReceiveCommand();
    // The free space of the file system that holds `folder`, in bytes, at most 0xFFFFFFFF.
    static std::uint32_t FreeSpace(const std::string& folder);
    void SendZRINIT();

    // --- events, raised on the main thread while the worker waits ---
    void FileInfo(const std::string& name, std::int32_t size);
    void BeforeFileRead(const std::string& name, std::int32_t size);
    void FileProgress(std::int32_t byteCount);

    zBufType FData{};
    zBufType FAttn{};
    std::uint8_t FLastsent = 0;
    bool FUseCRC32 = false;
    std::int32_t FRxBufSize = 0;
    bool FFrameCRCW = false;
    bool FCanResume = false;
    bool FGotZSInit = false;
    std::string FRxFileName;
    std::int32_t FRxFileSize = 0;
    std::int32_t FRxFileTime = 0;
    std::string FFileName;
    std::int32_t FFileSize = 0;
    std::int32_t FByteCount = 0;

    // The received size as a 64-bit value, -1 when the size field was not a number.
    std::int64_t FRxSize = -1;
    // The modification time and mode the information block gave, applied to the file once it
    // is complete.
    TSkFileStamp FRxStamp;
    // The header bytes of the last header read.
    zHdrType FRxHdr{};
    // The target folder with its slash, taken when the download starts.
    std::string FFolder;
    // The sender moved the file position since the last subpacket was sent.
    bool FRepositioned = false;
    // The sender's wait for an answer met the receiver's ZRINIT: the file is complete there.
    bool FReceiverHasFile = false;
    // The receiver has had the sender's ZFIN: the session is over.
    bool FSenderClosed = false;
    // The sender's data frame is open: a ZDATA header or a ZCRCG subpacket went out last.
    bool FFrameOpen = false;

  private:
    // Sends the data phase of the open file from its position; returns at the end of the file.
    void SendData();
    // The framing shared by the 16-bit and the 32-bit check (Kind: the check's rules).
    template <class Kind>
    void WriteBinaryHeaderAs(std::uint8_t lead, std::uint8_t type, const zHdrType& hdr);
    template <class Kind>
    void WriteDataAs(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd);
    // Reads the check bytes of a header or subpacket; whether they are `expected`.
    template <class Kind>
    bool ReadCrcAs(typename Kind::Value expected);
    template <class Kind>
    std::int32_t ReadBinaryHeaderAs(zHdrType& hdr);
    template <class Kind>
    std::int32_t ReadDataAs(zBufType& buf, std::int32_t capacity, std::int32_t& count);

    // Opens a data frame: a binary ZDATA carrying the file position.
    void SendDataHeader();
    // Stores `count` bytes of the data buffer at the file position.
    void StoreData(std::int32_t count);
    // Builds and sends the information subpacket of `path`.
    void SendFileInfo(const std::string& path);
    // The CRC-32 of the open file's first `count` bytes, of all of it when `count` is 0 or
    // more than it holds (from 0xFFFFFFFF, not complemented).
    std::uint32_t FileCrc(std::uint32_t count);
    // Receiver: whether the `length` bytes of `path` are the start of the file being announced,
    // by the CRC the sender gives for as many bytes of its file (ZCRC). False when they differ,
    // when the file cannot be read, and when the sender gives no CRC.
    bool HoldsStartOfFile(const std::string& path, std::uint32_t length);

    TSkZModem* ZOwner() const;

    // The frame being built; written with one WriteBuf.
    std::vector<std::uint8_t> FOut;
    // Bytes taken from the input queue and not yet read.
    std::vector<std::uint8_t> FIn;
    std::size_t FInPos = 0;
};

// The ZMODEM component: sends the files of Files, or receives files into TargetFolder.
class TSkZModem : public TSkProtocol {
  public:
    explicit TSkZModem(skfw::TComponent* owner);
    ~TSkZModem() override;

    // Upload: the paths to send. Download: cleared at the start, then the paths written.
    skfw::TStrings* Files() const { return FFiles.get(); }
    // Copies the list's contents.
    void SetFiles(const skfw::TStrings* value);
    const std::string& TargetFolder() const { return FTargetFolder; }
    void SetTargetFolder(const std::string& value) { FTargetFolder = value; }

    const TSkFileInfoEvent& OnBeforeFileRead() const { return FOnBeforeFileRead; }
    void SetOnBeforeFileRead(TSkFileInfoEvent handler) { FOnBeforeFileRead = std::move(handler); }
    const TSkFileInfoEvent& OnFileInfo() const { return FOnFileInfo; }
    void SetOnFileInfo(TSkFileInfoEvent handler) { FOnFileInfo = std::move(handler); }
    const TSkFileProgressEvent& OnFileProgress() const { return FOnFileProgress; }
    void SetOnFileProgress(TSkFileProgressEvent handler) {
        FHasProgressHandler.store(static_cast<bool>(handler));
        FOnFileProgress = std::move(handler);
    }
    // Whether OnFileProgress is set; the worker asks from its thread.
    bool HasProgressHandler() const { return FHasProgressHandler.load(); }

  protected:
    friend class TSkZModemThread;

    TSkProtocolThread* CreateThread() override;

    // Main thread: raise the events with the worker's stored values.
    void FileInfo(const TSkZModemThread& worker);
    void BeforeFileRead(const TSkZModemThread& worker);
    void FileProgress(const TSkZModemThread& worker);

  private:
    std::unique_ptr<skfw::TStrings> FFiles;
    std::string FTargetFolder;
    TSkFileInfoEvent FOnBeforeFileRead;
    TSkFileInfoEvent FOnFileInfo;
    TSkFileProgressEvent FOnFileProgress;
    std::atomic<bool> FHasProgressHandler{false};
};

}  // namespace skcomm
