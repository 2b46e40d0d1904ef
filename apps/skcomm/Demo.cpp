// skcomm demo: both ends of a virtual null-modem cable, opened with different settings.
#include <cstdio>
#include <string>

#include "apps/skcomm/PortSettings.h"
#include "framework/Application.h"
#include "platform/VirtualPorts.h"

namespace skapp {

namespace {

void ShowLines(const char* name, const skos::VirtualLineState& l) {
    std::printf("  lines     %s: DTR %s, RTS %s  ->  sees CTS %s, DSR %s, RLSD %s\n", name,
                l.dtr ? "on" : "off", l.rts ? "on" : "off", l.cts ? "on" : "off",
                l.dsr ? "on" : "off", l.rlsd ? "on" : "off");
}

void ShowEnd(const char* title, skcomm::TSkComm& comm, skos::VirtualPort& port) {
    std::printf("%s\n", title);
    const std::string settings = DescribeDeviceSettings(comm);
    std::size_t start = 0;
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

}  // namespace

int RunDemo(const Args& args) {
    if (!args.empty()) {
        std::fprintf(stderr, "usage: skcomm demo\n");
        return 2;
    }
    try {
        std::printf("A virtual null-modem cable joins DEMO-A and DEMO-B.\n\n");
        skos::VirtualNullModem cable("DEMO-A", "DEMO-B");

        skcomm::TSkComm a(nullptr);
        SelectPort(a, "DEMO-A");
        PortSettings sa;
        sa.baud = 115200;
        sa.flow = "rtscts";
        ApplyPortSettings(a, sa);

        skcomm::TSkComm b(nullptr);
        SelectPort(b, "DEMO-B");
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
        try {
            intruder.Open();
            std::printf("  (unexpectedly opened)\n");
        } catch (const skcomm::ESkCommError& e) {
            std::printf("  %s\n", e.Message().c_str());
        }

        std::printf("\nChanging DEMO-A to 57600 baud while open re-applies its settings:\n");
        a.SetBaudrate(skcomm::br57600);
        std::printf("  DEMO-A device now: %u baud\n",
                    static_cast<unsigned>(cable.A().State().BaudRate));

        std::printf("\nDEMO-B takes the same framing (57600 8N1), and the two ends talk:\n");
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
            if (!answered && !atB.empty() && atB.back() == '\r') {
                answered = true;
                std::printf("  DEMO-B received: %s\n", atB.substr(0, atB.size() - 1).c_str());
                b.WriteText("pong from DEMO-B\r");
            }
        });
        a.SetOnRxChar([&](skfw::TObject*, std::int32_t) { atA += a.ReadText(); });
        a.WriteText("ping from DEMO-A\r");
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
        std::printf("\nDone.\n");
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
    return 0;
}

}  // namespace skapp
