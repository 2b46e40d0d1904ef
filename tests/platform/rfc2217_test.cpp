// The client side of a Telnet session with the com-port option: bytes from the server in, data,
// replies and events out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Rfc2217.h"

using namespace skos;
using namespace skos::detail;
using Bytes = std::vector<BYTE>;
using Events = std::vector<ComPortEvent>;
using Kind = ComPortEvent::Kind;

namespace {

constexpr BYTE IAC = telnet::kIac, DO = telnet::kDo, DONT = telnet::kDont, WILL = telnet::kWill,
               WONT = telnet::kWont, SB = telnet::kSb, SE = telnet::kSe;
constexpr BYTE BINARY = telnet::kOptionBinary, ECHO = telnet::kOptionEcho,
               SGA = telnet::kOptionSuppressGoAhead, COMPORT = telnet::kOptionComPort;

struct Output {
    Bytes data;
    Bytes replies;
    Events events;
};

Output Feed(Rfc2217Client& c, const Bytes& in) {
    Output o;
    c.Receive(in.data(), in.size(), &o.data, &o.replies, &o.events);
    return o;
}

// A client whose session the server has accepted in full (binary both ways).
Rfc2217Client Accepted() {
    Rfc2217Client c;
    Bytes hello;
    c.Start(&hello);
    Feed(c, {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, COMPORT});
    return c;
}

ComPortEvent Reply(ComPortCommand c, std::uint32_t v) {
    return {Kind::reply, c, v};
}

}  // namespace

TEST(Rfc2217Client, OpensWithItsRequestsAndAnswersOnlyWhatChangesState) {
    Rfc2217Client c;
    Bytes hello;
    c.Start(&hello);
    EXPECT_EQ(hello, Bytes({IAC, WILL, BINARY, IAC, WILL, SGA, IAC, WILL, COMPORT, IAC, DO, BINARY,
                            IAC, DO, SGA}));
    EXPECT_FALSE(c.ComPortActive());
    // What ser2net sends on connecting: its own requests, ECHO among them, before it has seen
    // ours. The answers to what the client asked for itself need no reply; ECHO is refused.
    const Output first =
        Feed(c, {IAC,  WILL, SGA, IAC,    DO,  SGA,  IAC,    WILL, ECHO, IAC,    DONT,
                 ECHO, IAC,  DO,  BINARY, IAC, WILL, BINARY, IAC,  DO,   COMPORT});
    EXPECT_EQ(first.replies, Bytes({IAC, DONT, ECHO}));
    EXPECT_EQ(first.events, Events({{Kind::comPortAccepted}}));
    EXPECT_TRUE(c.ComPortActive());
    EXPECT_TRUE(c.BinaryToServer());
    EXPECT_TRUE(c.BinaryFromServer());
    // Requests for states already in force get no answer, so two sides cannot loop.
    const Output again = Feed(c, {IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, COMPORT});
    EXPECT_TRUE(again.replies.empty());
    EXPECT_TRUE(again.events.empty());
    // Unknown options are refused once per request; a server turning binary off is answered.
    EXPECT_EQ(Feed(c, {IAC, DO, 24, IAC, WILL, 31, IAC, WONT, 99}).replies,
              Bytes({IAC, WONT, 24, IAC, DONT, 31}));
    EXPECT_EQ(Feed(c, {IAC, WONT, BINARY}).replies, Bytes({IAC, DONT, BINARY}));
    EXPECT_FALSE(c.BinaryFromServer());
}

TEST(Rfc2217Client, ReportsARefusedComPortOption) {
    struct Case {
        const char* what;
        Bytes answer;
        Bytes replies;
    } cases[] = {
        {"refused at once", {IAC, DONT, COMPORT}, {}},
        {"accepted, then turned off", {IAC, DO, COMPORT, IAC, DONT, COMPORT}, {IAC, WONT, COMPORT}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rfc2217Client c;
        Bytes hello;
        c.Start(&hello);
        const Output o = Feed(c, k.answer);
        EXPECT_EQ(o.replies, k.replies);
        ASSERT_FALSE(o.events.empty());
        EXPECT_EQ(o.events.back().kind, Kind::comPortRefused);
        EXPECT_FALSE(c.ComPortActive());
    }
}

TEST(Rfc2217Client, DataIsByteExactWithEveryValueAndEverySplit) {
    Bytes all;
    for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<BYTE>(v));
    Bytes wire;
    Rfc2217Client::EncodeData(all.data(), all.size(), true, &wire);
    ASSERT_EQ(wire.size(), all.size() + 1) << "0xFF is doubled, nothing else changes";
    EXPECT_EQ(wire[254], 0xFE);
    EXPECT_EQ(wire[255], IAC);
    EXPECT_EQ(wire[256], IAC);
    // What the server sends back, with notifications between the data, cut at every place
    // (inside IAC IAC and inside a subnegotiation too).
    Bytes stream = wire;
    const Bytes notify = {IAC, SB, COMPORT, 107, 0x30, IAC, SE};
    stream.insert(stream.begin() + 100, notify.begin(), notify.end());
    stream.insert(stream.end(), {IAC, SB, COMPORT, 106, IAC, IAC, IAC, SE});
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Rfc2217Client c = Accepted();
        Output a = Feed(c, Bytes(stream.begin(), stream.begin() + cut));
        const Output b = Feed(c, Bytes(stream.begin() + cut, stream.end()));
        a.data.insert(a.data.end(), b.data.begin(), b.data.end());
        a.events.insert(a.events.end(), b.events.begin(), b.events.end());
        EXPECT_EQ(a.data, all);
        EXPECT_EQ(a.events, Events({{Kind::modemState, ComPortCommand::notifyModemState, 0x30},
                                    {Kind::lineState, ComPortCommand::notifyLineState, 0xFF}}));
    }
}

TEST(Rfc2217Client, KeepsTheNvtCarriageReturnRuleWhileADirectionIsNotBinary) {
    const Bytes text = {'a', '\r', '\n', 'b', '\r', 'c', IAC};
    Bytes wire;
    Rfc2217Client::EncodeData(text.data(), text.size(), false, &wire);
    EXPECT_EQ(wire, Bytes({'a', '\r', 0, '\n', 'b', '\r', 0, 'c', IAC, IAC}));
    // From a server that has not agreed to send binary data: the NUL after a CR goes, also when
    // the two arrive apart; other bytes after a CR stay.
    Rfc2217Client c;
    Bytes hello;
    c.Start(&hello);
    EXPECT_EQ(Feed(c, {'x', '\r'}).data, Bytes({'x', '\r'}));
    EXPECT_EQ(Feed(c, {0, 'y', '\r', '\n', '\r', 0, 0}).data, Bytes({'y', '\r', '\n', '\r', 0}));
    // Once binary, a NUL after CR is data.
    Feed(c, {IAC, WILL, BINARY});
    EXPECT_EQ(Feed(c, {'\r', 0}).data, Bytes({'\r', 0}));
}

TEST(Rfc2217Client, ReadsTheServersComPortCommands) {
    struct Case {
        const char* what;
        Bytes in;
        Events events;
    } cases[] = {
        {"baud rate answer",
         {IAC, SB, COMPORT, 101, 0x00, 0x01, 0xC2, 0x00, IAC, SE},
         {Reply(ComPortCommand::setBaudRate, 115200)}},
        {"baud rate with a doubled 0xFF",
         {IAC, SB, COMPORT, 101, 0x00, 0x00, IAC, IAC, 0x01, IAC, SE},
         {Reply(ComPortCommand::setBaudRate, 0xFF01)}},
        {"data size, parity, stop size, control, purge",
         {IAC, SB, COMPORT, 102, 7,       IAC, SE,      IAC, SB, COMPORT, 103, 3,
          IAC, SE, IAC,     SB,  COMPORT, 104, 2,       IAC, SE, IAC,     SB,  COMPORT,
          105, 8,  IAC,     SE,  IAC,     SB,  COMPORT, 112, 3,  IAC,     SE},
         {Reply(ComPortCommand::setDataSize, 7), Reply(ComPortCommand::setParity, 3),
          Reply(ComPortCommand::setStopSize, 2), Reply(ComPortCommand::setControl, 8),
          Reply(ComPortCommand::purgeData, 3)}},
        {"flow control suspend and resume",
         {IAC, SB, COMPORT, 108, IAC, SE, IAC, SB, COMPORT, 109, IAC, SE},
         {{Kind::suspend, ComPortCommand::flowControlSuspend, 0},
          {Kind::resume, ComPortCommand::flowControlResume, 0}}},
        {"malformed: wrong value lengths, client codes, another option, a signature",
         {IAC,     SB,   COMPORT, 101, 0,       0,   0,  IAC, SE,  IAC, SB,  COMPORT, 102,
          IAC,     SE,   IAC,     SB,  COMPORT, 103, 1,  2,   IAC, SE,  IAC, SB,      COMPORT,
          7,       0x10, IAC,     SE,  IAC,     SB,  24, 0,   'x', IAC, SE,  IAC,     SB,
          COMPORT, 100,  's',     'e', 'r',     IAC, SE, IAC, SB,  IAC, SE},
         {}},
        {"a subnegotiation cut short by a command",
         {IAC, SB, COMPORT, 107, IAC, WILL, SGA, IAC, SB, COMPORT, 107, 0x80, IAC, SE},
         {{Kind::modemState, ComPortCommand::notifyModemState, 0x80}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rfc2217Client c = Accepted();
        const Output o = Feed(c, k.in);
        EXPECT_EQ(o.events, k.events);
        EXPECT_TRUE(o.data.empty());
    }
}

TEST(Rfc2217Client, IgnoresOtherCommandsAndBoundsSubnegotiations) {
    Rfc2217Client c = Accepted();
    // NOP, data mark, break, go-ahead, a stray SE: no data, no answer.
    const Output o = Feed(c, {'a', IAC, 241, IAC, 242, IAC, 243, IAC, 249, IAC, SE, 'b'});
    EXPECT_EQ(o.data, Bytes({'a', 'b'}));
    EXPECT_TRUE(o.replies.empty());
    // A subnegotiation far longer than is kept is read to its end and dropped, however long.
    Bytes huge = {IAC, SB, COMPORT, 107};
    huge.insert(huge.end(), 100000, 0x10);
    huge.insert(huge.end(), {IAC, SE, 'z'});
    const Output big = Feed(c, huge);
    EXPECT_TRUE(big.events.empty());
    EXPECT_EQ(big.data, Bytes({'z'}));
    EXPECT_EQ(Feed(c, {IAC, SB, COMPORT, 107, 0x20, IAC, SE}).events.size(), 1u)
        << "the next one is read as usual";
}

TEST(Rfc2217Client, EncodesCommandsWithTheirValues) {
    Bytes out;
    Rfc2217Client::EncodeBaudRate(0x0001C200, &out);
    EXPECT_EQ(out, Bytes({IAC, SB, COMPORT, 1, 0x00, 0x01, 0xC2, 0x00, IAC, SE}));
    out.clear();
    Rfc2217Client::EncodeBaudRate(0xFFFF, &out);
    EXPECT_EQ(out, Bytes({IAC, SB, COMPORT, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE}));
    out.clear();
    Rfc2217Client::EncodeCommand(ComPortCommand::setModemStateMask, 0xFF, &out);
    EXPECT_EQ(out, Bytes({IAC, SB, COMPORT, 11, IAC, IAC, IAC, SE}));
}
