// Echoes every byte a serial port receives back to the sender, through the comm component's
// OnRxChar event on the main thread.
//
//   skcomm_echo PORT [BAUD]   echo on a device (/dev/ttyUSB0, COM3, /dev/pts/4) until Ctrl-C
//   skcomm_echo               echo on one end of a built-in virtual null-modem cable, with a
//                             second comm component on the other end sending a few lines; exits
//                             0 when every line came back
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/SkComm.h"
#include "framework/Application.h"
#include "platform/VirtualPorts.h"

namespace {

volatile std::sig_atomic_t stop = 0;

void OpenEcho(skcomm::TSkComm& comm, const std::string& device, int baud) {
    comm.SetDeviceName(device);
    comm.SetUserBaudrate(baud);
    comm.SetOnRxChar([&comm](skfw::TObject*, std::int32_t) {
        const std::string got = comm.ReadText();  // everything received so far
        comm.WriteText(got);                      // queued; the write thread sends it
    });
    comm.Open();
}

// The built-in demonstration: ECHO-A echoes, ECHO-B talks to it.
int RunVirtual() {
    skos::VirtualNullModem cable("ECHO-A", "ECHO-B");
    skcomm::TSkComm echo(nullptr);
    OpenEcho(echo, "ECHO-A", 115200);

    skcomm::TSkComm peer(nullptr);
    peer.SetDeviceName("ECHO-B");
    peer.SetUserBaudrate(115200);
    std::string answer;
    peer.SetOnRxChar([&](skfw::TObject*, std::int32_t) { answer += peer.ReadText(); });
    peer.Open();

    for (const std::string line : {"hello\r\n", "echo over a virtual cable\r\n"}) {
        answer.clear();
        peer.WriteText(line);
        const bool back =
            skfw::Application().ProcessMessagesUntil([&] { return answer == line; }, 5000);
        std::printf("sent %-28s got %s\n", line.substr(0, line.size() - 2).c_str(),
                    back ? answer.substr(0, answer.size() - 2).c_str() : "(nothing)");
        if (!back)
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2)
            return RunVirtual();
        skcomm::TSkComm comm(nullptr);
        OpenEcho(comm, argv[1], argc > 2 ? std::atoi(argv[2]) : 115200);
        std::signal(SIGINT, [](int) { stop = 1; });
        std::printf("echoing on %s; Ctrl-C ends\n", argv[1]);
        while (!stop)
            skfw::Application().ProcessMessagesFor(200);  // the main thread delivers the events
        return 0;
    } catch (const skcomm::ESkCommError& e) {
        std::fprintf(stderr, "skcomm_echo: %s\n", e.Message().c_str());
        return 1;
    }
}
