// skcomm: serial ports from the command line.
#include <cstdio>
#include <exception>
#include <string>

#include "apps/skcomm/Commands.h"
#include "apps/skcomm/Signals.h"

namespace {

void Usage(std::FILE* out) {
    std::fputs(
        "usage: skcomm <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  ports                 list the serial ports this program can see\n"
        "  probe PORT [settings] [--hold SECONDS]\n"
        "                        open PORT, apply the settings, print what the device reports\n"
        "  demo                  show the library on virtual devices: a null-modem cable,\n"
        "                        a modem dialling a simulated modem, files sent by ZMODEM\n"
        "                        and received by YMODEM over a simulated noisy line\n"
        "  cat PORT [settings] [--idle MS]\n"
        "                        copy standard input to PORT and what PORT receives to\n"
        "                        standard output, until the input has ended and PORT has\n"
        "                        been idle for MS milliseconds (default 500)\n"
        "  watch PORT [settings] [--case] [--for SECONDS] STRING...\n"
        "                        print \"INDEX STRING\" each time one of the strings arrives\n"
        "  capture PORT [settings] --start S --finish F [--max N] [--for SECONDS]\n"
        "                        print each message that arrives between the markers S and F\n"
        "  dial PORT NUMBER [settings] [--timeout MS] [--init CMD]\n"
        "                        initialise the modem on PORT, dial NUMBER, print the\n"
        "                        connect line (or the response, or timeout: status 1)\n"
        "  answer PORT [settings] [--rings N] [--timeout MS] [--init CMD]\n"
        "                        wait for a call on the modem on PORT, answer on ring N\n"
        "                        (default 1), print the connect line\n"
        "  modem-sim [--numbers FILE] [--ring-after SECONDS]\n"
        "                        run a simulated Hayes modem on a new pseudo-terminal;\n"
        "                        prints the device path first, runs until interrupted\n"
        "  line [--baud N] [--frame 8N1|7E1|...] [--latency MS] [--ber RATE]\n"
        "       [--drop RATE] [--seed N] [--log FILE]\n"
        "                        simulate a serial line between two new pseudo-terminals;\n"
        "                        prints both device paths first, runs until interrupted,\n"
        "                        then prints the bytes carried and the errors injected\n"
        "  send PORT --protocol P [settings] [--timeout MS] [--max-errors N] FILE...\n"
        "                        send files by XMODEM, YMODEM or ZMODEM (P: xmodem,\n"
        "                        xmodem-1k, xmodem-g, ymodem, ymodem-g, zmodem)\n"
        "  receive PORT --protocol P [settings] [--timeout MS] [--max-errors N]\n"
        "          [--dir DIR] [--file NAME]\n"
        "                        receive files by XMODEM (into NAME), YMODEM or ZMODEM (the\n"
        "                        sender's names) into DIR\n"
        "\n"
        "PORT is a COMn name, an absolute device path (/dev/ttyUSB0, /dev/pts/3), a virtual\n"
        "port (VCOM1 and VCOM2 are a null-modem pair, VLOOP1 is a loopback plug), or a remote\n"
        "port: rfc2217://HOST:PORT (a terminal server speaking RFC 2217, such as ser2net) or\n"
        "socket://HOST:PORT (raw TCP); HOST is a name, an IPv4 address or [IPv6]; add\n"
        "?timeout=MS to wait longer or shorter than 5000 ms for the server.\n"
        "settings: --baud N  --parity none|odd|even|mark|space  --databits 5|6|7|8\n"
        "          --stopbits 1|1.5|2  --flow none|rtscts|xonxoff|dtrdsr\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts a thread: every thread leaves the two signals to the watcher.
    skapp::InstallStopSignals();
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    skapp::Args args(argv + 2, argv + argc);
    if (command == "-h" || command == "--help" || command == "help") {
        Usage(stdout);
        return 0;
    }
    try {
        skapp::RegisterBuiltinVirtualPorts();
        if (command == "ports")
            return skapp::RunPorts(args);
        if (command == "probe")
            return skapp::RunProbe(args);
        if (command == "demo")
            return skapp::RunDemo(args);
        if (command == "cat")
            return skapp::RunCat(args);
        if (command == "watch")
            return skapp::RunWatch(args);
        if (command == "capture")
            return skapp::RunCapture(args);
        if (command == "dial")
            return skapp::RunDial(args);
        if (command == "answer")
            return skapp::RunAnswer(args);
        if (command == "modem-sim")
            return skapp::RunModemSim(args);
        if (command == "line")
            return skapp::RunLine(args);
        if (command == "send")
            return skapp::RunSend(args);
        if (command == "receive")
            return skapp::RunReceive(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "skcomm: unknown command '%s'\n\n", command.c_str());
    Usage(stderr);
    return 2;
}
