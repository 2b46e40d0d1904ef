// ZMODEM framing: escaping and its decoding, hex and binary headers, data subpackets, the header
// search, the cancel sequence and the attention string.
//
// Every header and subpacket is built in FOut and goes to the port in one write: the bytes on
// the line are those of a byte-by-byte write, but the port's write path runs once per frame.
#include <algorithm>
#include <chrono>
#include <thread>

#include "transfer/SkCrc32.h"
#include "transfer/SkZmodem.h"

namespace skcomm {

namespace {

// Flow control bytes may appear anywhere on the line, so WriteZByte escapes them in data and
// ReadZChar drops them from input.
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr char HexDigits[] = "0123456789abcdef";

// The two checks of binary headers and subpackets: how the register starts, takes a byte and
// ends, and the order of its bytes on the line.
struct Crc16Kind {
    using Value = std::uint16_t;
    static constexpr Value Start = 0;
    static constexpr int Size = 2;
    static Value Step(std::uint8_t b, Value crc) { return CalcCRC16(b, crc); }
    static Value Final(Value crc) { return crc; }
    // High byte first.
    static std::uint8_t Byte(Value crc, int i) {
        // For 0x1234, i = 0 shifts by 8 and gives 0x12, then i = 1 gives 0x34.
        return static_cast<std::uint8_t>(crc >> (8 * (Size - 1 - i)));
    }
};

// The register starts with all bits set and is complemented at the end. A check of 0x12345678
// travels as 78 56 34 12, the reverse of the 16-bit order.
struct Crc32Kind {
    using Value = std::uint32_t;
    static constexpr Value Start = 0xFFFFFFFFu;
    static constexpr int Size = 4;
    static Value Step(std::uint8_t b, Value crc) { return CalcCRC32(b, crc); }
    static Value Final(Value crc) { return ~crc; }
    // Lowest byte first.
    static std::uint8_t Byte(Value crc, int i) { return static_cast<std::uint8_t>(crc >> (8 * i)); }
};

// The check of a header: over the type and the four header bytes.
template <class Kind>
typename Kind::Value HeaderCrc(std::uint8_t type, const zHdrType& hdr) {
    // Writers and readers share this function, and it takes the bytes as they are before escaping
    // or hex coding. The same header therefore has the same 16-bit check in hex and in binary
    // form.
    typename Kind::Value crc = Kind::Step(type, Kind::Start);
    for (const std::uint8_t b : hdr)
        crc = Kind::Step(b, crc);
    return Kind::Final(crc);
}

// GetZDLE also returns frame ends (with the GOTOR bit) and ZERROR. Both lie outside the byte
// range, so this test must come before a result is narrowed to a byte.
bool IsData(std::int32_t x) {
    return x >= 0 && x <= 0xFF;
}

// A pause of the cancel sequence or of an attention string.
void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// Lowest byte first: 0x00012345 becomes 45 23 01 00. LongintFromHeader undoes this by starting
// from the highest index.
void TSkZModemThread::LongintToHeader(std::uint32_t value, zHdrType& hdr) {
    for (int i = 0; i < 4; ++i)
        hdr[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t TSkZModemThread::LongintFromHeader(const zHdrType& hdr) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | hdr[i];
    return value;
}

void TSkZModemThread::FlushOut() {
    if (FOut.empty())
        return;
    WriteBuf(FOut.data(), static_cast<std::int32_t>(FOut.size()));
    FOut.clear();
}

// --- output -----------------------------------------------------------------------------------

void TSkZModemThread::WriteZByte(std::uint8_t value) {
    // Dropping the top bit makes the test cover both forms of a control byte: 0x91 is escaped like
    // 0x11, going out as ZDLE 0xD1, which GetZDLE turns back into 0x91. A CR needs escaping only
    // after "@" (0x40 or 0xC0), which is why the last byte sent is remembered.
    const std::uint8_t t = value & 0x7F;
    const bool escape =
        t == 0x10 || t == XON || t == XOFF || t == ZDLE || (t == CR && (FLastsent & 0x7F) == 0x40);
    if (escape) {
        FOut.push_back(ZDLE);
        // The escaped form is remembered, since the CR rule depends on what is really on the line.
        FLastsent = value ^ 0x40;
    } else {
        FLastsent = value;
    }
    FOut.push_back(FLastsent);
}

void TSkZModemThread::WriteHex(std::uint8_t value) {
    FOut.push_back(static_cast<std::uint8_t>(HexDigits[value >> 4]));
    FOut.push_back(static_cast<std::uint8_t>(HexDigits[value & 0x0F]));
}

void TSkZModemThread::WriteHexHeader(std::uint8_t type, const zHdrType& hdr) {
    // The lead-in goes out raw because ReadHeader searches for these very bytes. After it come 14
    // hex digits: two for the type, eight for the header and four for the check. Digits never need
    // escaping, so WriteZByte is not involved.
    FOut.insert(FOut.end(), {ZPAD, ZPAD, ZDLE, ZHEX});
    WriteHex(type);
    for (const std::uint8_t b : hdr)
        WriteHex(b);
    const std::uint16_t crc = HeaderCrc<Crc16Kind>(type, hdr);
    WriteHex(static_cast<std::uint8_t>(crc >> 8));
    WriteHex(static_cast<std::uint8_t>(crc & 0xFF));
    FOut.push_back(CR);
    FOut.push_back(LF);
    FlushOut();
}

template <class Kind>
void TSkZModemThread::WriteBinaryHeaderAs(std::uint8_t lead, std::uint8_t type,
                                          const zHdrType& hdr) {
    FOut.insert(FOut.end(), {ZPAD, ZDLE, lead});
    WriteZByte(type);
    for (const std::uint8_t b : hdr)
        WriteZByte(b);
    const typename Kind::Value crc = HeaderCrc<Kind>(type, hdr);
    for (int i = 0; i < Kind::Size; ++i)
        WriteZByte(Kind::Byte(crc, i));
    FlushOut();
}

// ReadHeader sets FUseCRC32 from the last binary header it met, so an answer uses the same width
// of check as the sender's frames.
void TSkZModemThread::WriteBinaryHeader(std::uint8_t type, const zHdrType& hdr) {
    if (FUseCRC32)
        WriteBinaryHeader32(type, hdr);
    else
        WriteBinaryHeaderAs<Crc16Kind>(ZBIN, type, hdr);
}

void TSkZModemThread::WriteBinaryHeader32(std::uint8_t type, const zHdrType& hdr) {
    WriteBinaryHeaderAs<Crc32Kind>(ZBIN32, type, hdr);
}

template <class Kind>
void TSkZModemThread::WriteDataAs(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd) {
    // Keeps the loop inside the buffer. A length of zero or less gives a valid empty subpacket:
    // just the frame end and its check.
    length = std::clamp(length, 0, ZBufSize);
    typename Kind::Value crc = Kind::Start;
    for (std::int32_t i = 0; i < length; ++i) {
        WriteZByte(buf[i]);
        crc = Kind::Step(buf[i], crc);
    }
    // The check covers the unescaped data and then the frame end byte, but not the ZDLE before it.
    // ReadDataAs must add them in the same order.
    crc = Kind::Final(Kind::Step(frameEnd, crc));
    FOut.push_back(ZDLE);
    FOut.push_back(frameEnd);
    for (int i = 0; i < Kind::Size; ++i)
        WriteZByte(Kind::Byte(crc, i));
    FlushOut();
}

void TSkZModemThread::WriteData(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd) {
    if (FUseCRC32)
        WriteData32(buf, length, frameEnd);
    else
        WriteDataAs<Crc16Kind>(buf, length, frameEnd);
}

void TSkZModemThread::WriteData32(const zBufType& buf, std::int32_t length, std::uint8_t frameEnd) {
    WriteDataAs<Crc32Kind>(buf, length, frameEnd);
}

// The string ends at the first zero byte or at the end of the buffer. An empty one writes nothing,
// as FlushOut ignores an empty FOut.
void TSkZModemThread::PutString(const zBufType& buf) {
    for (std::int32_t i = 0; i < ZBufSize && buf[i] != 0; ++i) {
        if (buf[i] == 0xDD)
            continue;
        if (buf[i] == 0xDE) {
            // Bytes gathered so far must leave before the pause, or the remote side would get them
            // only after it.
            FlushOut();
            Pause(2000);
            continue;
        }
        FOut.push_back(buf[i]);
    }
    FlushOut();
}

void TSkZModemThread::RemoteCan() {
    // A half-built frame must not stay behind and go out with the next flush.
    FOut.clear();
    Owner()->Dispatcher()->PurgeReadWrite();
    // Once the worker is terminated nothing reaches the line, so there is nothing to pace.
    for (int i = 0; i < 8 && !Terminated(); ++i) {
        WriteChar(ZDLE);
        Pause(100);
    }
    const std::uint8_t backspaces[10] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    WriteBuf(backspaces, sizeof backspaces);
}

// --- input ------------------------------------------------------------------------------------

std::int32_t TSkZModemThread::ReadZChar() {
    for (;;) {
        const std::int32_t c = NextChar() & 0x7F;
        if (c != XON && c != XOFF)
            return c;
    }
}

// Reads through NextChar rather than ReadZChar, so all eight bits are kept. A result is a data
// byte, a frame end marked with GOTOR, or ZERROR for an escape that stands for nothing.
std::int32_t TSkZModemThread::GetZDLE() {
    std::int32_t c = NextChar();
    if (c != ZDLE)
        return c;
    // Up to four bytes after the ZDLE: a fifth 0x18 in a row is the remote side's cancel.
    for (int i = 0; i < 4; ++i) {
        c = NextChar();
        if (c != ZDLE)
            break;
        if (i == 3)
            SetExitCode(tcRemoteCancelled);
    }
    switch (c) {
        case ZCRCE:
        case ZCRCG:
        case ZCRCQ:
        case ZCRCW:
            return GOTOR | c;
        case ZRUB0:
            return 0x7F;
        case ZRUB1:
            return 0xFF;
        default:
            // A valid escaped byte has bit 6 set and bit 5 clear: 0x51 passes and gives 0x11,
            // while 0x31 gives ZERROR.
            return (c & 0x60) == 0x40 ? c ^ 0x40 : ZERROR;
    }
}

// Only lowercase digits pass: "a" is 97 - 87 = 10, but "A" gives 65 - 87 = -22 and is refused.
// Both characters are read even when the first is bad, so the caller stays in step with the line.
std::int32_t TSkZModemThread::ReadHex() {
    std::int32_t value = 0;
    bool good = true;
    for (int i = 0; i < 2; ++i) {
        const std::int32_t c = ReadZChar();
        std::int32_t digit = c - 48;
        if (digit > 9)
            digit = c - 87;
        good = good && digit >= 0 && digit <= 15;
        value = (value << 4) | (digit & 0x0F);
    }
    return good ? value : ZERROR;
}

std::int32_t TSkZModemThread::ReadHexHeader(zHdrType& hdr) {
    const std::int32_t type = ReadHex();
    bool good = type != ZERROR;
    for (std::uint8_t& b : hdr) {
        const std::int32_t x = ReadHex();
        good = good && x != ZERROR;
        b = static_cast<std::uint8_t>(x);
    }
    const std::int32_t high = ReadHex();
    const std::int32_t low = ReadHex();
    if (!good || high == ZERROR || low == ZERROR ||
        ((high << 8) | low) != HeaderCrc<Crc16Kind>(static_cast<std::uint8_t>(type), hdr))
        return ZERROR;
    // The line end has to be consumed here: after a ZSINIT or ZFILE header the caller goes
    // straight to ReadData, which would take CR and LF as data. Peeking first leaves the next byte
    // alone when no line end follows.
    if (ZPeekChar() == CR) {
        ReadChar();
        ReadChar();
    }
    return type;
}

template <class Kind>
bool TSkZModemThread::ReadCrcAs(typename Kind::Value expected) {
    bool good = true;
    for (int i = 0; i < Kind::Size; ++i)
        good = GetZDLE() == Kind::Byte(expected, i) && good;
    return good;
}

template <class Kind>
std::int32_t TSkZModemThread::ReadBinaryHeaderAs(zHdrType& hdr) {
    const std::int32_t type = GetZDLE();
    bool good = IsData(type);
    for (std::uint8_t& b : hdr) {
        const std::int32_t x = GetZDLE();
        good = good && IsData(x);
        b = static_cast<std::uint8_t>(x);
    }
    // The check is read even if a header byte was bad, to consume the whole header; "good" still
    // forces ZERROR.
    const bool checked = ReadCrcAs<Kind>(HeaderCrc<Kind>(static_cast<std::uint8_t>(type), hdr));
    return good && checked ? type : ZERROR;
}

std::int32_t TSkZModemThread::ReadBinaryHeader16(zHdrType& hdr) {
    return ReadBinaryHeaderAs<Crc16Kind>(hdr);
}

std::int32_t TSkZModemThread::ReadBinaryHeader32(zHdrType& hdr) {
    return ReadBinaryHeaderAs<Crc32Kind>(hdr);
}

// Returns only a type whose check passed, or ZTIMEOUT. A damaged header is reported and the search
// goes on, so callers never see ZERROR.
std::int32_t TSkZModemThread::ReadHeader(zHdrType& hdr) {
    try {
        // The character before the current one, or -1: "*" before "A", "B" or "C" is a
        // lead-in. A ZDLE between them (the lead-in's own) leaves it as it is.
        std::int32_t previous = -1;
        int cans = 0;
        for (;;) {
            const std::int32_t c = ReadZChar();
            if (c == ZDLE) {
                if (++cans == 5)
                    SetExitCode(tcRemoteCancelled);
                continue;
            }
            cans = 0;
            std::int32_t type = ZTIMEOUT;  // no header here
            if (previous == ZPAD && c == ZHEX) {
                type = ReadHexHeader(hdr);
            } else if (previous == ZPAD && c == ZBIN) {
                // Set before the header is read, as ReadData picks its check for the following
                // subpackets from this flag. A hex header leaves it unchanged.
                FUseCRC32 = false;
                type = ReadBinaryHeader16(hdr);
            } else if (previous == ZPAD && c == ZBIN32) {
                FUseCRC32 = true;
                type = ReadBinaryHeader32(hdr);
            } else {
                previous = c;
                continue;
            }
            if (type != ZERROR)
                return type;
            // The "*" of the damaged header must not pair with a later letter.
            previous = -1;
            Owner()->Dispatcher()->PurgeWrite();
            ErrorEvent(tcBadHeader, true);
        }
    } catch (const ReadTimedOut&) {
        return ZTIMEOUT;
    }
}

void TSkZModemThread::SubpacketTooLong() {
    RemoteCan();
    SetExitCode(tcSubpacketTooLong);
}

template <class Kind>
std::int32_t TSkZModemThread::ReadDataAs(zBufType& buf, std::int32_t capacity,
                                         std::int32_t& count) {
    capacity = std::clamp(capacity, 0, ZBufSize);
    count = 0;
    try {
        typename Kind::Value crc = Kind::Start;
        bool tooLong = false;
        for (;;) {
            const std::int32_t x = GetZDLE();
            // Tested before the GOTOR bit, so that a bad escape is never taken for a frame end.
            if (x == ZERROR)
                return ZERROR;
            const auto byte = static_cast<std::uint8_t>(x);
            if (x & GOTOR) {
                if (!ReadCrcAs<Kind>(Kind::Final(Kind::Step(byte, crc))))
                    return ZERROR;
                // An oversized subpacket is read to its end and cancels the transfer only if its
                // check passes. One that merely looks long because its frame end was garbled gives
                // ZERROR, and the receiver can ask for the position again.
                if (tooLong)
                    SubpacketTooLong();
                return x;
            }
            crc = Kind::Step(byte, crc);
            // Bytes beyond the capacity still enter the check but are not stored. On ZERROR or
            // ZTIMEOUT, count may cover unchecked bytes, so the buffer is usable only after a
            // frame end is returned.
            if (count < capacity)
                buf[count++] = byte;
            else
                tooLong = true;
        }
    } catch (const ReadTimedOut&) {
        return ZTIMEOUT;
    }
}

std::int32_t TSkZModemThread::ReadData(zBufType& buf, std::int32_t capacity, std::int32_t& count) {
    if (FUseCRC32)
        return ReadData32(buf, capacity, count);
    return ReadDataAs<Crc16Kind>(buf, capacity, count);
}

std::int32_t TSkZModemThread::ReadData32(zBufType& buf, std::int32_t capacity,
                                         std::int32_t& count) {
    return ReadDataAs<Crc32Kind>(buf, capacity, count);
}

}  // namespace skcomm
