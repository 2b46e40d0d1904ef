// The client side of a Telnet session with the com-port option, as a pure unit: bytes from the
// server go in, data bytes, replies to send and events come out. No threads, no I/O, no clock.
// Internal to the platform layer.
//
// What it speaks:
// - Telnet (RFC 854) commands and option negotiation (RFC 855), with the rules of RFC 1143 that
//   keep two sides from looping: a request is answered only when it changes an option's state.
//   The client asks for binary transmission both ways (RFC 856), suppress-go-ahead both ways
//   (RFC 858) and offers the com-port option (RFC 2217); it refuses every other option.
// - Data: 0xFF (IAC) is doubled on the wire both ways. While a direction is not binary the NVT
//   rule for carriage return applies to it: a CR goes out as CR NUL, and a NUL after a received
//   CR is dropped.
// - Subnegotiations (IAC SB ... IAC SE) with doubled IACs inside; one longer than
//   kMaxSubnegotiation bytes is read to its end and ignored, so hostile input cannot grow it.
// - The server's com-port commands (the client's codes plus 100): the answers to the SET-*
//   commands, the line-state and modem-state notifications, FLOWCONTROL-SUSPEND and -RESUME.
//   Malformed ones (a value of the wrong length) are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

namespace skos::detail {

namespace telnet {
inline constexpr BYTE kIac = 255;
inline constexpr BYTE kDont = 254;
inline constexpr BYTE kDo = 253;
inline constexpr BYTE kWont = 252;
inline constexpr BYTE kWill = 251;
inline constexpr BYTE kSb = 250;
inline constexpr BYTE kSe = 240;

inline constexpr BYTE kOptionBinary = 0;
inline constexpr BYTE kOptionEcho = 1;
inline constexpr BYTE kOptionSuppressGoAhead = 3;
inline constexpr BYTE kOptionComPort = 44;
}  // namespace telnet

// The com-port option's commands, as the client sends them; the server's carry 100 more.
enum class ComPortCommand : BYTE {
    signature = 0,
    setBaudRate = 1,
    setDataSize = 2,
    setParity = 3,
    setStopSize = 4,
    setControl = 5,
    notifyLineState = 6,
    notifyModemState = 7,
    flowControlSuspend = 8,
    flowControlResume = 9,
    setLineStateMask = 10,
    setModemStateMask = 11,
    purgeData = 12,
};
inline constexpr BYTE kServerCommandOffset = 100;

// Values of the com-port option.
namespace comport {
// SET-PARITY
inline constexpr BYTE kParityNone = 1;
inline constexpr BYTE kParityOdd = 2;
inline constexpr BYTE kParityEven = 3;
inline constexpr BYTE kParityMark = 4;
inline constexpr BYTE kParitySpace = 5;
// SET-STOPSIZE
inline constexpr BYTE kStopBits1 = 1;
inline constexpr BYTE kStopBits2 = 2;
inline constexpr BYTE kStopBits15 = 3;
// SET-CONTROL
inline constexpr BYTE kFlowRequest = 0;
inline constexpr BYTE kFlowNone = 1;
inline constexpr BYTE kFlowXonXoff = 2;
inline constexpr BYTE kFlowHardware = 3;
inline constexpr BYTE kBreakRequest = 4;
inline constexpr BYTE kBreakOn = 5;
inline constexpr BYTE kBreakOff = 6;
inline constexpr BYTE kDtrRequest = 7;
inline constexpr BYTE kDtrOn = 8;
inline constexpr BYTE kDtrOff = 9;
inline constexpr BYTE kRtsRequest = 10;
inline constexpr BYTE kRtsOn = 11;
inline constexpr BYTE kRtsOff = 12;
inline constexpr BYTE kInboundFlowRequest = 13;
inline constexpr BYTE kInboundFlowNone = 14;
inline constexpr BYTE kInboundFlowXonXoff = 15;
inline constexpr BYTE kInboundFlowHardware = 16;
inline constexpr BYTE kFlowDcd = 17;
inline constexpr BYTE kInboundFlowDtr = 18;
inline constexpr BYTE kFlowDsr = 19;
// NOTIFY-LINESTATE / SET-LINESTATE-MASK
inline constexpr BYTE kLineTimeoutError = 0x80;
inline constexpr BYTE kLineShiftRegisterEmpty = 0x40;
inline constexpr BYTE kLineHoldingRegisterEmpty = 0x20;
inline constexpr BYTE kLineBreak = 0x10;
inline constexpr BYTE kLineFramingError = 0x08;
inline constexpr BYTE kLineParityError = 0x04;
inline constexpr BYTE kLineOverrunError = 0x02;
inline constexpr BYTE kLineDataReady = 0x01;
// NOTIFY-MODEMSTATE / SET-MODEMSTATE-MASK
inline constexpr BYTE kModemCd = 0x80;
inline constexpr BYTE kModemRi = 0x40;
inline constexpr BYTE kModemDsr = 0x20;
inline constexpr BYTE kModemCts = 0x10;
inline constexpr BYTE kModemDeltaCd = 0x08;
inline constexpr BYTE kModemRiTrailingEdge = 0x04;
inline constexpr BYTE kModemDeltaDsr = 0x02;
inline constexpr BYTE kModemDeltaCts = 0x01;
// PURGE-DATA
inline constexpr BYTE kPurgeReceive = 1;   // the server's buffer of data from the device
inline constexpr BYTE kPurgeTransmit = 2;  // the server's buffer of data for the device
inline constexpr BYTE kPurgeBoth = 3;
}  // namespace comport

struct ComPortEvent {
    enum class Kind : std::uint8_t {
        comPortAccepted,  // the server agreed to the com-port option
        comPortRefused,   // the server refused it, or turned it off
        reply,            // the server's answer to a SET-* or PURGE-DATA command
        lineState,        // NOTIFY-LINESTATE
        modemState,       // NOTIFY-MODEMSTATE
        suspend,          // FLOWCONTROL-SUSPEND: send no data until resumed
        resume,           // FLOWCONTROL-RESUME
    };
    Kind kind = Kind::reply;
    ComPortCommand command = ComPortCommand::signature;  // what a reply answers
    std::uint32_t value = 0;  // a reply's value (a baud rate, a code), or the state byte

    bool operator==(const ComPortEvent&) const = default;
};

class Rfc2217Client {
  public:
    // Longest subnegotiation (option and payload) that is kept; longer ones are ignored.
    static constexpr std::size_t kMaxSubnegotiation = 512;

    // The client's requests that open the session: binary both ways, suppress-go-ahead both
    // ways, the com-port option.
    void Start(std::vector<BYTE>* out);

    // Takes `n` bytes from the server: data bytes are appended to `*data`, the replies the
    // negotiation needs to `*out`, and what happened to `*events`.
    void Receive(const BYTE* in, std::size_t n, std::vector<BYTE>* data, std::vector<BYTE>* out,
                 std::vector<ComPortEvent>* events);

    // Appends `n` data bytes as they go on the wire; `binary`: the server has agreed to binary
    // data from the client (BinaryToServer()).
    static void EncodeData(const BYTE* in, std::size_t n, bool binary, std::vector<BYTE>* out);

    // Appends a com-port command with a value of one byte, or of four (a baud rate, in network
    // byte order).
    static void EncodeCommand(ComPortCommand command, BYTE value, std::vector<BYTE>* out);
    static void EncodeBaudRate(std::uint32_t rate, std::vector<BYTE>* out);

    bool ComPortActive() const { return local_[kComPort] == Q::yes; }
    bool BinaryToServer() const { return local_[kBinary] == Q::yes; }
    bool BinaryFromServer() const { return remote_[kBinary] == Q::yes; }

  private:
    // Option states after RFC 1143 (the client never asks to turn an option off).
    enum class Q : std::uint8_t { no, yes, wantYes };
    // The options the client takes part in, as indexes into local_ and remote_.
    enum Option : std::uint8_t { kBinary, kSuppressGoAhead, kComPort, kOptions };
    static constexpr BYTE kOptionCodes[kOptions] = {
        telnet::kOptionBinary, telnet::kOptionSuppressGoAhead, telnet::kOptionComPort};
    enum class State : std::uint8_t { data, afterCr, iac, verb, sb, sbIac };

    static int OptionIndex(BYTE option);
    void Negotiate(BYTE verb, BYTE option, std::vector<BYTE>* out,
                   std::vector<ComPortEvent>* events);
    void EndSubnegotiation(std::vector<ComPortEvent>* events);
    // Takes a byte in the data state: data, or the start of a command.
    void DataByte(BYTE b, std::vector<BYTE>* data);
    // Takes the byte after an IAC: a doubled 0xFF, a verb, the start of a subnegotiation or a
    // command without effect here.
    void CommandByte(BYTE b, std::vector<BYTE>* data);
    // Keeps a payload byte of a subnegotiation, up to kMaxSubnegotiation.
    void SubnegotiationByte(BYTE b);

    State state_ = State::data;
    BYTE verb_ = 0;
    std::vector<BYTE> sb_;
    bool sbOverflow_ = false;
    Q local_[kOptions] = {Q::no, Q::no, Q::no};   // what the client does (WILL/WONT)
    Q remote_[kOptions] = {Q::no, Q::no, Q::no};  // what the server does (DO/DONT)
};

}  // namespace skos::detail
