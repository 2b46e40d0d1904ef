// skcomm demo: both ends of a virtual null-modem cable, opened with different settings; a modem
// that dials a simulated modem; files sent and received over a simulated noisy line.
#include <cstdio>
#include <string>

#include "apps/skcomm/DemoTransfer.h"
#include "apps/skcomm/ModemSession.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Usage.h"
#include "framework/Application.h"
#include "platform/VirtualPorts.h"
#include "sim/ModemPeers.h"

namespace skapp {

namespace {

// Left of the arrow are the lines this end drives, right of it the ones it sees. The state is a
// snapshot taken by the caller.
void ShowLines(const char* name, const skos::VirtualLineState& l) {
    std::printf("  lines     %s: DTR %s, RTS %s  ->  sees CTS %s, DSR %s, RLSD %s\n", name,
                l.dtr ? "on" : "off", l.rts ? "on" : "off", l.cts ? "on" : "off",
                l.dsr ? "on" : "off", l.rlsd ? "on" : "off");
}

void ShowEnd(const char* title, skcomm::TSkComm& comm, skos::VirtualPort& port) {
    std::printf("%s\n", title);
    const std::string settings = DescribeDeviceSettings(comm);
    std::size_t start = 0;
    // Prints the settings line by line with an indent. For "a\nb" the first pass prints "a" and
    // moves start to 2; the second finds no newline, takes the rest and ends the loop. A newline
    // at the very end adds no empty line.
    while (start < settings.size()) {
        const auto end = settings.find('\n', start);
        std::printf("  %s\n", settings.substr(start, end - start).c_str());
        start = end == std::string::npos ? settings.size() : end + 1;
    }
    const skos::COMMPROP p = comm.Properties();
    std::printf("  queues    %u bytes in, %u bytes out\n",
                static_cast<unsigned>(p.dwCurrentRxQueue),
                static_cast<unsigned>(p.dwCurrentTxQueue));
    ShowLines(port.Name().c_str(), port.Lines());
}

// A modem component on DEMO-PC dials the simulated modem on the other end of a second cable,
// talks to the far party (which echoes) and hangs up. Returns false when a step fails.
bool ModemDemo() {
    std::printf("\nA second cable joins DEMO-PC and a simulated Hayes modem on DEMO-MODEM.\n");
    // Declared before the simulator and the session, so the cable is destroyed after both.
    skos::VirtualNullModem wire("DEMO-PC", "DEMO-MODEM");
    sksim::HayesModemOptions options;
    // The number has to stay the same as the one dialled below.
    options.numbers = {{"5551234", "CONNECT 57600", 100}};
    sksim::VirtualModemPeer sim(wire, options);

    ModemOptions modemOptions;
    modemOptions.port = "DEMO-PC";
    ModemSession session(modemOptions);
    skcomm::TSkComm& pc = session.Comm();
    skcomm::TSkModem& modem = session.Modem();
    pc.SetMonitorEvents({skcomm::ceError, skcomm::ceRxChar, skcomm::ceTxEmpty, skcomm::ceRlsd});
    std::string data;  // what the far party sends once connected
    // The block is appended by its count, so zero bytes in the data do not cut it short.
    pc.SetOnRxBuf([&](skfw::TObject*, skcomm::PSkData block, std::int32_t count) {
        data.append(block, static_cast<std::size_t>(count));
    });
    modem.SetCommandTimeout(2000);
    modem.SetDialTimeout(3000);
    modem.SetDtrDropDelay(200);

    pc.Open();
    std::printf("Opening DEMO-PC; the modem component sends its initialisation command:\n");
    // The command and reply lines shown for the modem's start and for dialling are fixed text, not
    // read back from the port, so they must be kept in step with what the component really sends.
    std::printf("  > ATZE1M1\n");
    if (!session.Init("demo"))
        return false;
    std::printf("  < OK\n");

    std::printf("Dialling 5551234:\n  > ATDT5551234\n");
    modem.Dial("5551234");
    // Whether the call succeeded is decided by Connected(); the returned text only serves the
    // failure report.
    const std::string result = session.Await();
    if (!session.Connected()) {
        session.Report("demo", "dialling 5551234", result, modem.DialTimeout());
        return false;
    }
    std::printf("  < %s\n", modem.ConnectString().c_str());
    std::printf("  DEMO-PC sees carrier (RLSD) %s\n", pc.RLSD() ? "on" : "off");

    std::printf("Connected: the far party echoes every line.\n");
    // Drops whatever arrived before this point, so that only the echo is searched.
    data.clear();
    for (const char* line : {"hello, far end", "second line"}) {
        const std::string sent = std::string(line) + "\r";
        pc.WriteText(sent);
        // Runs the message loop while waiting, which lets the receive handler fill data. The echo
        // counts once the whole line with its carriage return is there, even if it comes in
        // pieces.
        const bool echoed = skfw::Application().ProcessMessagesUntil(
            [&] { return data.find(sent) != std::string::npos; }, 2000);
        // Cuts at the first carriage return, so "hello, far end\r" is shown without its end.
        const std::string back = data.substr(0, data.find('\r'));
        std::printf("  sent: %-16s far party echoed: %s\n", line,
                    echoed ? back.c_str() : "(nothing within 2 s)");
        if (!echoed)
            return false;
        // Without this the text cut out for the second line would be the first line again.
        data.clear();
    }

    std::printf("Hanging up by dropping DTR for 200 ms.\n");
    modem.Hangup(true);
    // The outcome of this wait is not tested, because the lines after it read the carrier and the
    // modem's state directly.
    skfw::Application().ProcessMessagesUntil([&] { return !pc.RLSD(); }, 2000);
    std::printf("  DEMO-PC sees carrier (RLSD) %s; the modem is %s\n", pc.RLSD() ? "on" : "off",
                sim.Modem().OnLine() ? "still on line" : "back in command mode");
    pc.Close();
    // The verdict comes from the simulated modem itself, not from the component that was told to
    // hang up.
    return !sim.Modem().OnLine();
}

}  // namespace

// Returns 2 for any argument, 1 when an exception ends the demo or the modem or file transfer part
// fails, and 0 otherwise.
int RunDemo(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "skcomm demo: unexpected argument '%s'\n", args[0].c_str());
        PrintUsage("demo", stderr);
        return 2;
    }
    try {
        std::printf("A virtual null-modem cable joins DEMO-A and DEMO-B.\n\n");
        // Comes before the components that open its ends, so it outlives them and can still be
        // asked for its lines after they have closed.
        skos::VirtualNullModem cable("DEMO-A", "DEMO-B");

        skcomm::TSkComm a(nullptr);
        SelectPort(a, "DEMO-A");
        PortSettings sa;
        sa.baud = 115200;
        sa.flow = "rtscts";
        ApplyPortSettings(a, sa);

        skcomm::TSkComm b(nullptr);
        SelectPort(b, "DEMO-B");
        // The two ends differ in speed, framing and flow control; speed and framing are matched
        // further down, before the first text is sent.
        PortSettings sb;
        sb.baud = 31250;
        sb.parity = skcomm::paEven;
        sb.databits = skcomm::db7;
        sb.stopbits = skcomm::sb2;
        sb.flow = "xonxoff";
        ApplyPortSettings(b, sb);
        skcomm::TSkBuffers buffers;
        buffers.SetReadSize(8192);
        buffers.SetWriteSize(1024);
        b.SetBuffers(&buffers);

        std::printf("Opening DEMO-A at 115200 8N1 with RTS/CTS flow control.\n");
        a.Open();
        std::printf("Opening DEMO-B at 31250 7E2 with XON/XOFF and larger queues.\n\n");
        b.Open();

        ShowEnd("DEMO-A reports:", a, cable.A());
        std::printf("\n");
        ShowEnd("DEMO-B reports:", b, cable.B());

        std::printf("\nOpening DEMO-A a second time, while it is open, is refused:\n");
        skcomm::TSkComm intruder(nullptr);
        SelectPort(intruder, "DEMO-A");
        // Has its own handler because the refusal is the expected outcome: the message is printed
        // and the demo goes on.
        try {
            intruder.Open();
            std::printf("  (unexpectedly opened)\n");
        } catch (const skcomm::ESkCommError& e) {
            std::printf("  %s\n", e.Message().c_str());
        }

        std::printf("\nChanging DEMO-A to 57600 baud while open re-applies its settings:\n");
        a.SetBaudrate(skcomm::br57600);
        // Read from the cable's end rather than from the component, which shows that the new speed
        // has reached the device.
        std::printf("  DEMO-A device now: %u baud\n",
                    static_cast<unsigned>(cable.A().State().BaudRate));

        std::printf("\nDEMO-B takes the same framing (57600 8N1), and the two ends talk:\n");
        // Only speed and framing change; DEMO-B keeps XON/XOFF while DEMO-A stays on RTS/CTS.
        b.SetBaudrate(skcomm::br57600);
        b.SetParity(skcomm::paNone);
        b.SetDatabits(skcomm::db8);
        b.SetStopbits(skcomm::sb1);
        std::string atA, atB;
        bool answered = false;
        // Received data arrive on this (the main) thread, as OnRxChar events. DEMO-B answers
        // once a whole line has come.
        b.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
            atB += b.ReadText();
            // The line may arrive in several events, so the text is gathered until it ends in a
            // carriage return. The flag keeps the answer to one.
            if (!answered && !atB.empty() && atB.back() == '\r') {
                answered = true;
                std::printf("  DEMO-B received: %s\n", atB.substr(0, atB.size() - 1).c_str());
                b.WriteText("pong from DEMO-B\r");
            }
        });
        a.SetOnRxChar([&](skfw::TObject*, std::int32_t) { atA += a.ReadText(); });
        a.WriteText("ping from DEMO-A\r");
        // Both receive handlers run inside this call: DEMO-B gets the ping and answers, and the
        // wait ends when DEMO-A holds a full line or 3 s are over.
        const bool replied = skfw::Application().ProcessMessagesUntil(
            [&] { return !atA.empty() && atA.back() == '\r'; }, 3000);
        if (replied) {
            std::printf("  DEMO-A received: %s\n", atA.substr(0, atA.size() - 1).c_str());
        } else {
            std::printf("  DEMO-A received no answer within 3 s\n");
        }

        std::printf("\nClosing both ends.\n");
        a.Close();
        b.Close();
        ShowLines("DEMO-A", cable.A().Lines());
        ShowLines("DEMO-B", cable.B().Lines());
        // The file transfers run only if the modem part succeeded.
        if (!ModemDemo() || !FileTransferDemo())
            return 1;
        std::printf("\nDone.\n");
    } catch (const skfw::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace skapp
