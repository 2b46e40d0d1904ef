/*
 * Splits the server's Telnet byte stream into data, negotiation replies and com-port events, and
 * encodes what the client sends. Receive runs one byte at a time through state_, which lasts
 * between calls together with verb_ and sb_, so a command may be cut anywhere between two reads.
 * Verbs go to Negotiate, which updates local_ and remote_; finished subnegotiations go to
 * EndSubnegotiation. The encoders are static and only append, so the caller passes in whether the
 * direction is binary. Start comes first, since it marks the options whose answers need no reply.
 */
#include "platform/Rfc2217.h"

namespace skos::detail {

namespace {

using namespace telnet;

constexpr BYTE kCr = 0x0D;
constexpr BYTE kNul = 0x00;

void PutVerb(BYTE verb, BYTE option, std::vector<BYTE>* out) {
    out->push_back(kIac);
    out->push_back(verb);
    out->push_back(option);
}

// Appends a byte of a subnegotiation's payload, doubling IAC.
void PutEscaped(BYTE b, std::vector<BYTE>* out) {
    // The doubling keeps a payload byte of 255 from being read as the start of IAC SE: a value of
    // 255 goes out as 255 255.
    out->push_back(b);
    if (b == kIac)
        out->push_back(kIac);
}

void PutCommandHead(ComPortCommand command, std::vector<BYTE>* out) {
    out->push_back(kIac);
    out->push_back(kSb);
    out->push_back(kOptionComPort);
    out->push_back(static_cast<BYTE>(command));
}

void PutCommandTail(std::vector<BYTE>* out) {
    out->push_back(kIac);
    out->push_back(kSe);
}

// The length of the value each of the server's com-port commands carries (-1: none expected,
// any length ignored; -2: not a command the client acts on).
int ValueLength(BYTE serverCommand) {
    // The offset comes off first: 101 becomes setBaudRate and needs four bytes, 107 becomes
    // notifyModemState and needs one.
    switch (static_cast<ComPortCommand>(serverCommand - kServerCommandOffset)) {
        case ComPortCommand::setBaudRate:
            return 4;
        case ComPortCommand::setDataSize:
        case ComPortCommand::setParity:
        case ComPortCommand::setStopSize:
        case ComPortCommand::setControl:
        case ComPortCommand::notifyLineState:
        case ComPortCommand::notifyModemState:
        case ComPortCommand::setLineStateMask:
        case ComPortCommand::setModemStateMask:
        case ComPortCommand::purgeData:
            return 1;
        case ComPortCommand::flowControlSuspend:
        case ComPortCommand::flowControlResume:
            return -1;
        case ComPortCommand::signature:
            break;
    }
    return -2;
}

}  // namespace

void Rfc2217Client::Start(std::vector<BYTE>* out) {
    for (Option o : {kBinary, kSuppressGoAhead, kComPort}) {
        // wantYes records that the request is out, so the server's DO is taken as its answer and
        // Negotiate sends nothing back.
        local_[o] = Q::wantYes;
        PutVerb(kWill, kOptionCodes[o], out);
    }
    // The com-port option is not requested in this direction; a server that offers it with WILL
    // gets DONT from Negotiate.
    for (Option o : {kBinary, kSuppressGoAhead}) {
        remote_[o] = Q::wantYes;
        PutVerb(kDo, kOptionCodes[o], out);
    }
}

int Rfc2217Client::OptionIndex(BYTE option) {
    for (int i = 0; i < kOptions; ++i) {
        if (kOptionCodes[i] == option)
            return i;
    }
    return -1;
}

void Rfc2217Client::Negotiate(BYTE verb, BYTE option, std::vector<BYTE>* out,
                              std::vector<ComPortEvent>* events) {
    const int index = OptionIndex(option);
    const bool comPort = index == kComPort;
    if (verb == kDo || verb == kDont) {
        // About what the client does; it does the three options it knows.
        if (index < 0) {
            if (verb == kDo)
                PutVerb(kWont, option, out);
            return;
        }
        Q& q = local_[index];
        if (verb == kDo) {
            // Only a DO that finds the option off gets a WILL. In wantYes the DO answers Start's
            // own request, and in yes it repeats what is known; replying to either could loop.
            if (q == Q::no)
                PutVerb(kWill, option, out);
            if (q != Q::yes && comPort)
                events->push_back({ComPortEvent::Kind::comPortAccepted});
            q = Q::yes;
        } else {
            // From yes this is a switch-off and is confirmed with WONT; from wantYes it is the
            // refusal of Start's request, which needs no reply but still raises comPortRefused for
            // the com-port option.
            if (q == Q::yes)
                PutVerb(kWont, option, out);
            if (q != Q::no && comPort)
                events->push_back({ComPortEvent::Kind::comPortRefused});
            q = Q::no;
        }
        return;
    }
    // WILL or WONT: about what the server does; it may send binary data and leave out go-ahead.
    const bool known = index == kBinary || index == kSuppressGoAhead;
    if (!known) {
        if (verb == kWill)
            PutVerb(kDont, option, out);
        return;
    }
    Q& q = remote_[index];
    // The same rules with the roles swapped: a WILL that answers Start's DO only moves wantYes to
    // yes.
    if (verb == kWill) {
        if (q == Q::no)
            PutVerb(kDo, option, out);
        q = Q::yes;
    } else {
        if (q == Q::yes)
            PutVerb(kDont, option, out);
        q = Q::no;
    }
}

void Rfc2217Client::EndSubnegotiation(std::vector<ComPortEvent>* events) {
    const bool whole = !sbOverflow_;
    sbOverflow_ = false;
    // sb_ holds the option, then the command, then the value; it is left as it is here and emptied
    // at the next SB.
    if (!whole || sb_.size() < 2 || sb_[0] != kOptionComPort)
        return;
    const BYTE command = sb_[1];
    if (command < kServerCommandOffset)
        return;
    const int length = ValueLength(command);
    const std::size_t got = sb_.size() - 2;
    // A baud-rate answer of 44 101 0 0 37 128 has got = 4 and passes; with three value bytes it
    // would raise no event.
    if (length == -2 || (length >= 0 && got != static_cast<std::size_t>(length)))
        return;
    ComPortEvent e;
    e.command = static_cast<ComPortCommand>(command - kServerCommandOffset);
    // Network byte order: 0 0 37 128 builds up to 37 * 256 + 128 = 9600.
    for (std::size_t i = 2; i < sb_.size(); ++i)
        e.value = (e.value << 8) | sb_[i];
    switch (e.command) {
        case ComPortCommand::notifyLineState:
            e.kind = ComPortEvent::Kind::lineState;
            break;
        case ComPortCommand::notifyModemState:
            e.kind = ComPortEvent::Kind::modemState;
            break;
        case ComPortCommand::flowControlSuspend:
            e.kind = ComPortEvent::Kind::suspend;
            break;
        case ComPortCommand::flowControlResume:
            e.kind = ComPortEvent::Kind::resume;
            break;
        default:
            e.kind = ComPortEvent::Kind::reply;
            break;
    }
    events->push_back(e);
}

void Rfc2217Client::DataByte(BYTE b, std::vector<BYTE>* data) {
    if (b == kIac) {
        state_ = State::iac;
        return;
    }
    data->push_back(b);
    // The CR itself is already delivered; the state only remembers that a NUL right behind it is
    // padding, even if that NUL arrives in the next call.
    if (b == kCr && !BinaryFromServer())
        state_ = State::afterCr;
}

void Rfc2217Client::SubnegotiationByte(BYTE b) {
    if (sb_.size() < kMaxSubnegotiation) {
        sb_.push_back(b);
    } else {
        sbOverflow_ = true;
    }
}

void Rfc2217Client::CommandByte(BYTE b, std::vector<BYTE>* data) {
    if (b == kIac) {
        data->push_back(kIac);
        state_ = State::data;
    } else if (b == kDo || b == kDont || b == kWill || b == kWont) {
        verb_ = b;
        state_ = State::verb;
    } else if (b == kSb) {
        sb_.clear();
        sbOverflow_ = false;
        state_ = State::sb;
    } else {
        state_ = State::data;  // NOP, DM, BRK, GA, a stray SE, ...: nothing to do
    }
}

void Rfc2217Client::Receive(const BYTE* in, std::size_t n, std::vector<BYTE>* data,
                            std::vector<BYTE>* out, std::vector<ComPortEvent>* events) {
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE b = in[i];
        switch (state_) {
            case State::afterCr:
                // Set before DataByte runs, which may itself move on to iac or, for a second CR,
                // to afterCr; resetting afterwards would lose that.
                state_ = State::data;
                if (b == kNul)
                    break;  // the NUL of an NVT carriage return
                DataByte(b, data);
                break;
            case State::data:
                DataByte(b, data);
                break;
            case State::iac:
                CommandByte(b, data);
                break;
            case State::verb:
                Negotiate(verb_, b, out, events);
                state_ = State::data;
                break;
            case State::sb:
                if (b == kIac) {
                    state_ = State::sbIac;
                } else {
                    SubnegotiationByte(b);
                }
                break;
            case State::sbIac:
                if (b == kIac) {
                    SubnegotiationByte(kIac);
                    state_ = State::sb;
                } else if (b == kSe) {
                    EndSubnegotiation(events);
                    state_ = State::data;
                } else {
                    // A subnegotiation cut short by another command: it is dropped and the
                    // command is read as such.
                    sb_.clear();
                    sbOverflow_ = false;
                    // CommandByte sets state_ in each branch, so the parser leaves sbIac here: IAC
                    // SB 44 IAC WILL continues as a WILL waiting for its option byte.
                    CommandByte(b, data);
                }
                break;
        }
    }
}

void Rfc2217Client::EncodeData(const BYTE* in, std::size_t n, bool binary, std::vector<BYTE>* out) {
    out->reserve(out->size() + n + n / 64 + 8);
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE b = in[i];
        out->push_back(b);
        if (b == kIac) {
            out->push_back(kIac);
        } else if (b == kCr && !binary) {
            out->push_back(kNul);
        }
    }
}

void Rfc2217Client::EncodeCommand(ComPortCommand command, BYTE value, std::vector<BYTE>* out) {
    PutCommandHead(command, out);
    PutEscaped(value, out);
    PutCommandTail(out);
}

void Rfc2217Client::EncodeBaudRate(std::uint32_t rate, std::vector<BYTE>* out) {
    PutCommandHead(ComPortCommand::setBaudRate, out);
    // Highest byte first: 115200 goes out as 0 1 194 0. Each byte is escaped on its own, so more
    // than four value bytes may go on the wire.
    for (int shift = 24; shift >= 0; shift -= 8)
        PutEscaped(static_cast<BYTE>(rate >> shift), out);
    PutCommandTail(out);
}

}  // namespace skos::detail
