// Remote ports against a scripted server on loopback: the negotiation, settings and their
// answers, control lines, notifications, purges, flow-control suspension, the Telnet byte
// stream cut at awkward places, lost and refused connections, and raw sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Comm.h"
#include "platform/CommDevice.h"
#include "platform/Errors.h"
#include "platform/Sync.h"
#include "support/ComPortServer.h"
#include "support/CommTest.h"
#include "support/SerialHandles.h"

using namespace skos;
using sktest::ComPortRequest;
using sktest::ComPortServer;
using sktest::OpenedPort;
using sktest::Overlapped;

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit in milliseconds for waits that are expected to succeed. It is generous for slow
// machines; only a failing test should use it up.
constexpr int kWaitMs = 5000;

// DCBlength is set before the call, as the Windows interface asks. If the call fails, the failure
// is recorded and a DCB with zeroed settings is returned.
DCB StateOf(HANDLE h) {
    DCB d{};
    d.DCBlength = sizeof d;
    EXPECT_TRUE(GetCommState(h, &d));
    return d;
}

// The com-port requests with `command`, in order.
std::vector<std::uint32_t> ValuesOf(ComPortServer& server, std::uint8_t command) {
    std::vector<std::uint32_t> out;
    for (const ComPortRequest& r : server.Requests()) {
        if (r.command == command)
            out.push_back(r.value);
    }
    return out;
}

// Gives 256 + 2 + 3 = 261 bytes with three 0xFF in a row. That value introduces Telnet commands,
// so it is the one most easily lost or doubled. "end" is a separate literal because its "e" is a
// hex digit and would be read as part of the escape.
std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s + "\xFF\xFF" + "end";
}

}  // namespace

TEST(RemotePort, SettingsGoToTheServerAndOnlyWhatChanged) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    // The session asks for every modem-state change and for errors and breaks, and the lines go
    // as the driver wants them from the start.
    EXPECT_TRUE(server.WaitForRequest(11, 0xFF, kWaitMs));
    // 0x1E is 0x02 + 0x04 + 0x08 + 0x10: overrun, parity, framing and break, the same bits that
    // the line-state test sends. Data-ready (0x01) and the transmitter bits (0x60) are not asked
    // for.
    EXPECT_TRUE(server.WaitForRequest(10, 0x1E, kWaitMs));
    // Command 5 carries flow control, break and the output lines under one number; here 8 raises
    // DTR and 11 raises RTS.
    EXPECT_TRUE(server.WaitForRequest(5, 8, kWaitMs));
    EXPECT_TRUE(server.WaitForRequest(5, 11, kWaitMs));

    const DCB first = sktest::Framing(19200, 7, EVENPARITY, TWOSTOPBITS, DCB_fOutxCtsFlow);
    ASSERT_TRUE(SetCommState(port.get(), &first));
    // The requests are read without waiting, so SetCommState may return only after the server has
    // received them. The list reaches back to the opening of the port, so a rate sent during
    // opening would show up here as a second entry.
    EXPECT_EQ(ValuesOf(server, 1), std::vector<std::uint32_t>({19200}));
    EXPECT_EQ(ValuesOf(server, 2), std::vector<std::uint32_t>({7}));
    // The parity code on the wire is the DCB value plus one: EVENPARITY is 2 and goes out as 3.
    EXPECT_EQ(ValuesOf(server, 3), std::vector<std::uint32_t>({3}));  // even
    // Stop bits do not follow a fixed offset: one is sent as 1, two as 2 and one and a half as 3,
    // while the DCB numbers them 0, 2 and 1.
    EXPECT_EQ(ValuesOf(server, 4), std::vector<std::uint32_t>({2}));  // two stop bits
    EXPECT_TRUE(server.WaitForRequest(5, 3, kWaitMs)) << "hardware flow control";
    const DCB got = StateOf(port.get());
    EXPECT_EQ(got.BaudRate, 19200u);
    EXPECT_EQ(got.ByteSize, 7);
    EXPECT_EQ(got.Parity, EVENPARITY);
    EXPECT_EQ(got.StopBits, TWOSTOPBITS);

    // A new rate alone sends the rate alone; 1.5 stop bits and XON/XOFF output have their codes.
    server.ClearRequests();
    DCB second = first;
    second.BaudRate = 31250;
    ASSERT_TRUE(SetCommState(port.get(), &second));
    EXPECT_EQ(server.Requests(), std::vector<ComPortRequest>({{1, 31250}}));
    server.ClearRequests();
    // The rate stays at 31250, so no command 1 is expected. The rest is 5 data bits, mark parity
    // (3 + 1 = 4), code 3 for 1.5 stop bits and code 2 for XON/XOFF. The comparison fixes the
    // order of the requests as well.
    DCB third = sktest::Framing(31250, 5, MARKPARITY, ONE5STOPBITS, DCB_fOutX);
    ASSERT_TRUE(SetCommState(port.get(), &third));
    EXPECT_EQ(server.Requests(), std::vector<ComPortRequest>({{2, 5}, {3, 4}, {4, 3}, {5, 2}}));
    // A change the server need not hear of (the special characters are the driver's) sends
    // nothing.
    server.ClearRequests();
    third.XonChar = 0x11;
    third.XoffChar = 0x13;
    third.EvtChar = '\n';
    ASSERT_TRUE(SetCommState(port.get(), &third));
    EXPECT_TRUE(server.Requests().empty());
    COMMPROP props{};
    ASSERT_TRUE(GetCommProperties(port.get(), &props));
    EXPECT_EQ(props.dwProvSubType, PST_TCPIP_TELNET);
}

// Each case changes one setting from a common starting state and lets the server object to that
// one. The call must then fail, the DCB must still show the old settings, and the port must stay
// usable.
TEST(RemotePort, ASettingTheServerRefusesOrAnswersOtherwiseFailsAndIsPutBack) {
    struct Case {
        const char* what;
        // Decides what the server replies to a request: the returned value is sent as its answer,
        // and nullopt means that it stays silent.
        ComPortServer::Answerer answerer;
        DCB wanted;
        DWORD error;
    } cases[] = {
        {"another baud rate",
         [](const ComPortRequest& r) -> std::optional<std::uint32_t> {
             // Only the request for 250000 is answered with another rate. Everything else is
             // echoed, so setting up 9600 and going back to it both succeed.
             return r.command == 1 && r.value == 250000 ? 115200 : r.value;
         },
         sktest::Framing(250000, 8, NOPARITY, ONESTOPBIT), ERROR_INVALID_PARAMETER},
        {"parity refused (answered with the current one)",
         [](const ComPortRequest& r) -> std::optional<std::uint32_t> {
             // Space parity is code 5 and the answer 1 means none, the parity already in force. An
             // answer that does not repeat the request counts as a refusal.
             return r.command == 3 && r.value == 5 ? 1 : r.value;
         },
         sktest::Framing(9600, 8, SPACEPARITY, ONESTOPBIT), ERROR_INVALID_PARAMETER},
        {"flow control refused",
         [](const ComPortRequest& r) -> std::optional<std::uint32_t> {
             // Hardware flow control is value 3; the answer 1 says that the server stays without
             // flow control.
             return r.command == 5 && r.value == 3 ? 1 : r.value;
         },
         sktest::Framing(9600, 8, NOPARITY, ONESTOPBIT, DCB_fOutxCtsFlow), ERROR_INVALID_PARAMETER},
        {"no answer",
         [](const ComPortRequest& r) -> std::optional<std::uint32_t> {
             // Silence applies only to a size of 6 bits, so the other requests of this case are
             // still answered. The wait ends through the 500 ms timeout in the port's name, with
             // an error different from that of a refusal.
             if (r.command == 2 && r.value == 6)
                 return std::nullopt;
             return r.value;
         },
         sktest::Framing(9600, 6, NOPARITY, ONESTOPBIT), WAIT_TIMEOUT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPortServer server;
        server.SetAnswerer(c.answerer);
        OpenedPort port(server.Name("?timeout=500"));
        ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
        const DCB before = sktest::Framing(9600, 8, NOPARITY, ONESTOPBIT);
        // Gives a known state to return to. The requests are cleared after it, so that the list
        // read later starts with the change that is refused.
        ASSERT_TRUE(SetCommState(port.get(), &before));
        server.ClearRequests();
        EXPECT_FALSE(SetCommState(port.get(), &c.wanted));
        // The error is read before the next device call, which could replace it.
        EXPECT_EQ(GetLastError(), c.error) << SystemErrorText(GetLastError());
        const DCB now = StateOf(port.get());
        EXPECT_EQ(now.BaudRate, 9600u);
        EXPECT_EQ(now.ByteSize, 8);
        EXPECT_EQ(now.Parity, NOPARITY);
        EXPECT_EQ(now.Flags & DCB_fOutxCtsFlow, 0u);
        if (c.error == ERROR_INVALID_PARAMETER) {
            // The server was asked for the previous values again.
            const std::vector<ComPortRequest> sent = server.Requests();
            ASSERT_GE(sent.size(), 2u);
            // The first request is the refused one and the last must be the restoring one: the
            // same command with the old value. For the baud rate case that is {1, 250000} first
            // and {1, 9600} last.
            const ComPortRequest restore = sent.back();
            EXPECT_EQ(restore.command, sent.front().command);
            // Expected old values by command: 9600 baud, 1 for no parity, 1 for no flow control.
            // The final 0 serves no case here, since the data-size case ends in a timeout and does
            // not come this way.
            EXPECT_EQ(restore.value, restore.command == 1   ? 9600u
                                     : restore.command == 3 ? 1u
                                     : restore.command == 5 ? 1u
                                                            : 0u);
        }
        // The port still works.
        EXPECT_TRUE(sktest::WritePort(port.get(), "ok"));
        EXPECT_EQ(server.WaitForData(2, kWaitMs), "ok");
    }
}

TEST(RemotePort, ControlLinesAndBreakReachTheServer) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    DCB d = sktest::Framing(9600, 8, NOPARITY, ONESTOPBIT);  // DTR and RTS enabled
    ASSERT_TRUE(SetCommState(port.get(), &d));
    EXPECT_TRUE(server.WaitForRequest(5, 8, kWaitMs)) << "DTR on";
    EXPECT_TRUE(server.WaitForRequest(5, 11, kWaitMs)) << "RTS on";
    // Pairs each Windows function with the value that command 5 must carry: 9 and 8 for DTR off
    // and on, 12 for RTS off, 5 and 6 for break on and off.
    struct Step {
        DWORD function;
        std::uint32_t control;
    } steps[] = {{CLRDTR, 9}, {SETDTR, 8}, {CLRRTS, 12}, {SETBREAK, 5}, {CLRBREAK, 6}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.control);
        // Cleared in each round, so that an older request cannot satisfy the wait. DTR on, for
        // example, was already sent when the port was opened.
        server.ClearRequests();
        ASSERT_TRUE(EscapeCommFunction(port.get(), s.function));
        EXPECT_TRUE(server.WaitForRequest(5, s.control, kWaitMs));
    }
    // Under RTS handshake the server's hardware flow control drives RTS: no RTS requests.
    server.ClearRequests();
    // The RTS mode is a two-bit field, so it is cleared before the new mode is put in. Merely
    // adding the handshake mode (2) to the enabled mode (1) would give 3, which is the toggle
    // mode.
    d.Flags = (d.Flags & ~DCB_fRtsControlMask) | (RTS_CONTROL_HANDSHAKE << DCB_fRtsControlShift);
    ASSERT_TRUE(SetCommState(port.get(), &d));
    EXPECT_TRUE(server.WaitForRequest(5, 3, kWaitMs));
    // Dropping DTR serves as a marker: once its request has arrived, an RTS request sent before it
    // on the same connection has arrived too, so the loop below can rely on its absence.
    ASSERT_TRUE(EscapeCommFunction(port.get(), CLRDTR));
    EXPECT_TRUE(server.WaitForRequest(5, 9, kWaitMs));
    for (const ComPortRequest& r : server.Requests())
        EXPECT_FALSE(r.command == 5 && (r.value == 11 || r.value == 12)) << r.value;
}

TEST(RemotePort, ModemStateNotificationsBecomeLineEventsAndStatus) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(SetCommMask(port.get(), EV_CTS | EV_DSR | EV_RLSD | EV_RING));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.get(), &status));
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON) << "as the server first reported them";

    // In the state byte the upper four bits are the levels and the lower four say what changed.
    // The first row keeps only the carrier level 0x80 and flags CTS (0x01) and DSR (0x02) as
    // changed, so two events are expected and carrier alone stays on.
    struct Step {
        const char* what;
        std::uint8_t state;
        DWORD events;
        DWORD status;
    } steps[] = {
        {"CTS and DSR drop, carrier stays", 0x80 | 0x01 | 0x02, EV_CTS | EV_DSR, MS_RLSD_ON},
        {"ring rises", 0x80 | 0x40, EV_RING, MS_RLSD_ON | MS_RING_ON},
        {"ring ends, carrier drops", 0x04 | 0x08, EV_RLSD, 0},
        {"CTS pulsed between reports (delta, same level)", 0x01, EV_CTS, 0},
        {"a whole ring between reports (trailing edge only)", 0x04, EV_RING, 0},
        {"all up", 0x10 | 0x20 | 0x80 | 0x01 | 0x02 | 0x08, EV_CTS | EV_DSR | EV_RLSD,
         MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON},
    };
    DWORD before = 0;  // a pulse's second edge may complete the next step's first wait
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Command 107 is the server's modem-state notification; the client's related command 11
        // set the mask for it.
        server.SendCommand(107, s.state);
        const DWORD seen = sktest::AwaitEvents(port.get(), s.events);
        EXPECT_EQ(seen & s.events, s.events);
        // Beyond the events of this step, only those of the step before are tolerated. Anything
        // else means that a bit was matched to the wrong line.
        EXPECT_EQ(seen & ~(s.events | before), 0u);
        before = s.events;
        // A pulse is passed on as its two edges: the event may come before the second edge has
        // set the level back, so the level is read once it has settled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            ASSERT_TRUE(GetCommModemStatus(port.get(), &status));
            if (status == s.status || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(status, s.status);
    }
}

TEST(RemotePort, LineStateNotificationsBecomeErrorsAndBreaks) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    // Parity errors count where parity is checked, as on a local port.
    const DCB checked = sktest::Framing(9600, 8, EVENPARITY, ONESTOPBIT, DCB_fParity);
    ASSERT_TRUE(SetCommState(port.get(), &checked));
    ASSERT_TRUE(SetCommMask(port.get(), EV_ERR | EV_BREAK));
    // Some rows add bits that report no error, data-ready (0x01) and the transmitter's (0x60).
    // They must not change which event or error is reported.
    struct Step {
        std::uint8_t state;
        DWORD events;
        DWORD errors;
    } steps[] = {
        {0x02, EV_ERR, CE_OVERRUN},
        {0x04 | 0x01, EV_ERR, CE_RXPARITY},
        {0x08 | 0x60, EV_ERR, CE_FRAME},
        {0x10, EV_BREAK, CE_BREAK},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        server.SendCommand(106, s.state);
        EXPECT_EQ(sktest::AwaitEvents(port.get(), s.events), s.events);
        DWORD errors = 0;
        COMSTAT stat{};
        // Reading the errors also clears them, so each step starts from none and the comparison
        // can be exact.
        ASSERT_TRUE(ClearCommError(port.get(), &errors, &stat));
        EXPECT_EQ(errors, s.errors);
    }
    // Data-ready and the transmitter's registers alone are no error.
    server.SendCommand(106, 0x61);
    // The byte follows the notification on the same connection, so once it has been read, the
    // notification has been handled as well. Checking the errors at once could pass simply by
    // being too early.
    server.SendData("x");
    ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
    EXPECT_EQ(sktest::ReadPort(port.get(), 1), "x");
    // Starts at 1 so that the check below passes only if the call really writes a zero.
    DWORD errors = 1;
    ASSERT_TRUE(ClearCommError(port.get(), &errors, nullptr));
    EXPECT_EQ(errors, 0u);
}

TEST(RemotePort, DataIsByteExactBothWaysAlsoCutInsideTelnetSequences) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
    const std::string all = AllByteValues();
    ASSERT_TRUE(sktest::WritePort(port.get(), all));
    // The server hands back decoded data, so equality means that each 0xFF was doubled by the port
    // and undone by the server exactly once.
    EXPECT_EQ(server.WaitForData(all.size(), kWaitMs), all);

    server.SendData(all);
    EXPECT_EQ(sktest::ReadPort(port.get(), all.size()), all);

    // One byte per segment: IAC IAC and a notification arrive cut apart, with data around them.
    const std::vector<std::uint8_t> stream = {'a', 255, 255, 'b', 255, 250, 44,  107, 0x30,
                                              255, 240, 'c', 255, 241, 'd', 255, 255};
    // The stream decodes as "a", an escaped 0xFF (255 255), "b", a com-port message (255 250 44 up
    // to 255 240) with modem state 0x30, "c", a Telnet command without data (255 241), "d" and
    // another escaped 0xFF. That leaves six data bytes.
    for (std::uint8_t b : stream) {
        server.SendRaw({b});
        // The pause lets each byte travel alone. Sent back to back, they could be merged into one
        // segment, and the sequences would no longer arrive cut apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The literal is split because "b", "c" and "d" are hex digits and would otherwise be taken
    // into the escape before them.
    EXPECT_EQ(sktest::ReadPort(port.get(), 6), std::string("a\xFF"
                                                           "bcd\xFF"));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.get(), &status));
    // 0x30 is 0x10 for CTS plus 0x20 for DSR, without carrier. The status therefore proves that
    // the message inside the data was understood and not just dropped.
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON);
}

TEST(RemotePort, AStreamFarLargerThanTheQueuesArrivesWholeAtAReadersPace) {
    // 1 MiB against a 4 KiB input queue and the device's 64 KiB backlog: TCP holds the server
    // back while the reader is behind, and nothing is lost or reordered.
    const std::string data = sktest::RandomBytes(1u << 20, 9);
    for (ComPortServer::Mode mode : {ComPortServer::Mode::rfc2217, ComPortServer::Mode::raw}) {
        ComPortServer server(mode);
        SCOPED_TRACE(server.Name());
        OpenedPort port(server.Name());
        ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
        ASSERT_TRUE(SetupComm(port.get(), 4096, 4096));
        ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
        // Sending needs its own thread: once the queues and the TCP buffers are full, the server
        // cannot send more until this thread reads, so doing both in turn would block forever.
        std::thread sender([&] { server.SendData(data); });
        std::string got;
        char buf[1000];
        for (int reads = 0; got.size() < data.size(); ++reads) {
            DWORD n = 0;
            if (!ReadFile(port.get(), buf, sizeof buf, &n, nullptr) || n == 0)
                break;
            got.append(buf, n);
            // Rests for a millisecond after every 64 reads, at most 64,000 bytes, so that the
            // reader keeps falling behind and the queues fill up.
            if (reads % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sender.join();
        EXPECT_EQ(got.size(), data.size());
        // Compared inside EXPECT_TRUE, so that a failure does not print two strings of a megabyte
        // each.
        EXPECT_TRUE(got == data);
    }
}

TEST(RemotePort, PurgesReachTheServerAfterWhatWasSent) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(sktest::WritePort(port.get(), "before"));
    EXPECT_EQ(server.WaitForData(6, kWaitMs), "before");
    // Input that arrived but was not read goes with the purge.
    server.SendData("stale");
    // Waits until all 5 bytes of "stale" are in the input queue. A purge that ran earlier would
    // miss them, and they would turn up in the later read.
    ASSERT_TRUE(sktest::WaitUntil([&] {
        COMSTAT stat{};
        DWORD errors = 0;
        return ClearCommError(port.get(), &errors, &stat) && stat.cbInQue == 5;
    }));
    server.ClearRequests();
    ASSERT_TRUE(PurgeComm(port.get(), PURGE_TXCLEAR | PURGE_RXCLEAR | PURGE_TXABORT));
    // Command 12 asks the server to purge: value 2 stands for its transmit buffer and 1 for its
    // receive buffer. The combined purge must ask for both.
    EXPECT_TRUE(server.WaitForRequest(12, 2, kWaitMs));
    EXPECT_TRUE(server.WaitForRequest(12, 1, kWaitMs));
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port.get(), &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
    server.SendData("fresh");
    // Reading exactly "fresh" shows two things: nothing of "stale" survived, and the purge did not
    // leave reception stopped.
    EXPECT_EQ(sktest::ReadPort(port.get(), 5), "fresh");
    // A read purge alone asks for the server's receive buffer only.
    server.ClearRequests();
    ASSERT_TRUE(PurgeComm(port.get(), PURGE_RXCLEAR));
    EXPECT_TRUE(server.WaitForRequest(12, 1, kWaitMs));
    // Waiting for the value 1 comes first; the whole list is then compared to show that the
    // transmit buffer was left alone.
    EXPECT_EQ(ValuesOf(server, 12), std::vector<std::uint32_t>({1}));
}

TEST(RemotePort, FlowControlSuspendHoldsDataButNotCommands) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(sktest::WritePort(port.get(), "1"));
    ASSERT_EQ(server.WaitForData(1, kWaitMs), "1");
    // Command 108 asks the client to stop sending data, and 109 further down lets it go on.
    server.SendCommand(108);
    // The suspension has arrived once a later notification has been read.
    ASSERT_TRUE(SetCommMask(port.get(), EV_RING));
    // Ring's trailing edge is used as a marker. Notifications are read in order, so when its event
    // arrives, the suspension sent before it is in effect.
    server.SendCommand(107, 0x04);
    ASSERT_EQ(sktest::AwaitEvents(port.get(), EV_RING), static_cast<DWORD>(EV_RING));
    server.ClearRequests();
    ASSERT_TRUE(sktest::WritePort(port.get(), "held"));
    ASSERT_TRUE(EscapeCommFunction(port.get(), CLRDTR));
    EXPECT_TRUE(server.WaitForRequest(5, 9, kWaitMs)) << "commands still go";
    // That nothing arrives cannot be waited for, so the test gives held data 100 ms to appear
    // wrongly before it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Data(), "1");
    server.SendCommand(109);
    // The server's data accumulates, so the 5 bytes are the "1" from the start plus the 4 held
    // ones, each delivered once.
    EXPECT_EQ(server.WaitForData(5, kWaitMs), "1held");
}

TEST(RemotePort, ALostConnectionEndsPendingOperationsAndLaterCalls) {
    ComPortServer server;
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(SetCommMask(port.get(), EV_RXCHAR));
    Overlapped wait;
    DWORD events = 0;
    // The wait must be pending before the connection is cut; otherwise the test would only cover
    // calls made after the loss.
    ASSERT_FALSE(WaitCommEvent(port.get(), &events, wait.get()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    server.Disconnect();
    ASSERT_TRUE(wait.Signaled(kWaitMs));
    DWORD n = 0;
    // The event is already signaled, so the result is fetched without waiting. The operation
    // completes as failed, with the same error that later calls report.
    EXPECT_FALSE(GetOverlappedResult(port.get(), wait.get(), &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_GRACEFUL_DISCONNECT);
    char buf[4];
    EXPECT_FALSE(ReadFile(port.get(), buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GRACEFUL_DISCONNECT);
    EXPECT_FALSE(sktest::WritePort(port.get(), "x"));
    DCB d = sktest::Framing(9600, 8, NOPARITY, ONESTOPBIT);
    EXPECT_FALSE(SetCommState(port.get(), &d));
    EXPECT_EQ(GetLastError(), ERROR_GRACEFUL_DISCONNECT);
    // Closing must still succeed after the connection is gone, so that the handle can be released
    // normally.
    EXPECT_TRUE(port.Close());
}

TEST(RemotePort, OpeningFailsWithTheReason) {
    // A port nobody listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string closedPort = std::to_string(ntohs(a.sin_port));
    ::close(probe);

    // Both servers accept the TCP connection but not the session: one declines the negotiation,
    // the other says nothing. They separate "not supported" from a timeout.
    ComPortServer refusing(ComPortServer::Mode::rfc2217, ComPortServer::Greeting::refuse);
    ComPortServer silent(ComPortServer::Mode::rfc2217, ComPortServer::Greeting::silent);
    // Each reason has its own error code. The silent server gets a timeout of 300 ms to keep the
    // test short, and the last name lacks a port number, so it is rejected as a name.
    struct Case {
        std::string name;
        DWORD error;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + closedPort, WSAECONNREFUSED},
        {"socket://127.0.0.1:" + closedPort, WSAECONNREFUSED},
        // A DNS label longer than 63 characters: the resolver refuses the name without asking a
        // server, so this does not depend on the machine's DNS.
        {"rfc2217://" + std::string(64, 'x') + ".invalid:4000", WSAHOST_NOT_FOUND},
        {refusing.Name(), ERROR_NOT_SUPPORTED},
        {silent.Name("?timeout=300"), WSAETIMEDOUT},
        {"rfc2217://127.0.0.1", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPort port(c.name);
        EXPECT_FALSE(port.ok());
        EXPECT_EQ(port.error(), c.error) << SystemErrorText(port.error());
    }
}

TEST(RemotePort, ConnectingGivesUpAtItsTimeout) {
    // A listener whose queue is full drops further connection requests unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fillers;
    // Several attempts are made because a backlog of 0 can still admit a connection. The sockets
    // are non-blocking, so connect returns at once even when its request gets no answer, and they
    // stay open to keep the queue full.
    for (int i = 0; i < 4; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(s);
    }
    // Gives the first handshakes time to finish, so that the queue is full before the port under
    // test tries to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    OpenedPort port("socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?timeout=400");
    const auto took = Clock::now() - start;
    EXPECT_FALSE(port.ok());
    EXPECT_EQ(port.error(), WSAETIMEDOUT) << SystemErrorText(port.error());
    // The lower limit lies 50 ms below the timeout of 400 to allow for timer differences. The
    // upper one is loose on purpose and only shows that the attempt ended in reasonable time on a
    // slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::seconds(20));
    for (int s : fillers)
        ::close(s);
    ::close(listener);
}

TEST(RemotePort, ReachesAServerByItsIpv6Address) {
    // Held by pointer because the server must be constructed inside the try block but live on
    // after it.
    std::unique_ptr<ComPortServer> server;
    try {
        server = std::make_unique<ComPortServer>(ComPortServer::Mode::rfc2217,
                                                 ComPortServer::Greeting::accept, true);
    } catch (const std::runtime_error& e) {
        // Without an IPv6 loopback there is nothing to test, so the failure to start the server
        // skips the test instead of failing it.
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1): " << e.what();
    }
    OpenedPort port(server->Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(sktest::WritePort(port.get(), "over v6"));
    EXPECT_EQ(server->WaitForData(7, kWaitMs), "over v6");
    EXPECT_EQ(GetDevicePath(port.get()), server->Name());
}

TEST(RemotePort, IsOpenedOnceAtATimeInAProcess) {
    ComPortServer server;
    OpenedPort first(server.Name());
    ASSERT_TRUE(first.ok()) << SystemErrorText(first.error());
    // The first port is still open here, so the second open of the same name must be denied,
    // although it is the same process that asks.
    OpenedPort second(server.Name());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), ERROR_ACCESS_DENIED);
    COMMCONFIG config{};
    DWORD size = sizeof config;
    // The default configuration must be available even while the port is in use, so the query
    // cannot depend on opening the device.
    ASSERT_TRUE(GetDefaultCommConfigW(server.Name(), &config, &size)) << "read from the name";
    EXPECT_EQ(config.dwProviderSubType, PST_TCPIP_TELNET);
}

TEST(RawSocketPort, CarriesBytesAsTheyAreAndKeepsSettingsLocally) {
    ComPortServer server(ComPortServer::Mode::raw);
    OpenedPort port(server.Name());
    ASSERT_TRUE(port.ok()) << SystemErrorText(port.error());
    ASSERT_TRUE(sktest::ReadsWaitForAByte(port.get()));
    const std::string all = AllByteValues();
    ASSERT_TRUE(sktest::WritePort(port.get(), all));
    EXPECT_EQ(server.WaitForData(all.size(), kWaitMs), all) << "0xFF is not doubled";
    server.SendData(all);
    EXPECT_EQ(sktest::ReadPort(port.get(), all.size()), all);

    // Without a negotiation there is no server that could refuse a setting, so even an unusual
    // rate is accepted and read back unchanged.
    const DCB wanted = sktest::Framing(1234567, 5, MARKPARITY, ONE5STOPBITS, DCB_fOutX);
    ASSERT_TRUE(SetCommState(port.get(), &wanted));
    const DCB got = StateOf(port.get());
    EXPECT_EQ(got.BaudRate, 1234567u);
    EXPECT_EQ(got.ByteSize, 5);
    EXPECT_EQ(got.StopBits, ONE5STOPBITS);
    // A raw socket has no way to carry a break, yet both calls must succeed, so that programs
    // using them keep working.
    ASSERT_TRUE(EscapeCommFunction(port.get(), SETBREAK));
    ASSERT_TRUE(EscapeCommFunction(port.get(), CLRBREAK));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.get(), &status));
    // No line states come over a raw connection; the port reports CTS, DSR and carrier as on.
    EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
    ASSERT_TRUE(sktest::WritePort(port.get(), "!"));
    // The "!" is sent last as a marker. The server must hold exactly the 261 bytes from before
    // plus this one, so anything the settings had sent would stand between them and fail the
    // comparison.
    EXPECT_EQ(server.WaitForData(all.size() + 1, kWaitMs), all + "!")
        << "settings and line changes put nothing on the wire";
}
