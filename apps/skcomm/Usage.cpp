/*
 * Answers which commands skcomm knows and prints their help from one constant table. The overview,
 * the per-command usage and the name check read the same entries, so a command added to the table
 * shows up in all three. Lookups go through Find, and output through Put to a stream the caller
 * chooses. Usage text is put together from the entry's own text plus blocks shared between
 * commands, picked by two flags in the entry; term also gets its key list and options. There is no
 * mutable state, so the functions can be called in any order.
 */
#include "apps/skcomm/Usage.h"

#include <string_view>

#include "apps/skcomm/TermCommands.h"

#ifndef SKCOMM_VERSION
// The fallback applies when neither the build nor a header included above has defined the macro. A
// definition has to expand to a string, quotes included, because VersionText appends it to a
// std::string; a bare number would not compile there.
#define SKCOMM_VERSION "unknown"
#endif

namespace skapp {

namespace {

// Shared by every command that opens a port.
constexpr std::string_view kPortText =
    "PORT is a COMn name, an absolute device path (/dev/ttyUSB0, /dev/pts/3), a virtual\n"
    "port (VCOM1 and VCOM2 are a null-modem pair, VLOOP1 is a loopback plug), or a remote\n"
    "port: rfc2217://HOST:PORT (a terminal server speaking RFC 2217, such as ser2net) or\n"
    "socket://HOST:PORT (raw TCP); HOST is a name, an IPv4 address or [IPv6]; add\n"
    "?timeout=MS to wait longer or shorter than 5000 ms for the server.\n"
    "settings: --baud N  --parity none|odd|even|mark|space  --databits 5|6|7|8\n"
    "          --stopbits 1|1.5|2  --flow none|rtscts|xonxoff|dtrdsr\n";

// Shared by the commands that run file transfers.
constexpr std::string_view kTransferLimits =
    "  --timeout MS     the longest wait for one byte (default 60000)\n"
    "  --max-errors N   the transfer gives up at the N-th error (default 10; 0 never)\n";

// One row of the help table. The rows are filled by position, so the order of the fields here is
// part of the table: the two flags at the end are both bool, and swapping them would still compile
// while printing the wrong blocks.
struct CommandHelp {
    // The exact word compared with the command typed, and also what PrintUsage tests to recognise
    // term. Renaming term in the table alone would drop its key list and options from the help.
    std::string_view name;
    // The overview's line or lines.
    std::string_view summary;
    // The usage line and what the command does.
    std::string_view usage;
    // Adds the explanation of PORT and the line settings to the usage. It is false for ports,
    // demo, modem-sim and line, whose usage lines take no PORT.
    bool opensPort;
    // Adds the --timeout and --max-errors block, so it stands for taking those two options rather
    // than for moving files. demo sends files but has it false, since its usage takes no options.
    // dial and answer have it false too: their --timeout has another meaning and a default of
    // 30000, which the shared block's 60000 would contradict.
    bool transfers;
};

// The order of the rows is the order of the overview. Summaries are printed back to back, so each
// has to end with its own newline; their descriptions start at column 24, on the synopsis line
// when it is short enough (ports) and otherwise on the next. The texts are plain literals that
// follow nothing in the code: a protocol added to ParseProtocol, or a changed default, has to be
// written in here as well. A row makes a name known to the help, but it does not run anything.
constexpr CommandHelp kCommands[] = {
    {"term",
     "  term PORT [settings] [options]\n"
     "                        an interactive terminal on PORT (escape key Ctrl-A, then ?\n"
     "                        for its commands); receives ZMODEM by itself\n",
     "usage: skcomm term PORT [settings] [--escape C] [--echo] [--log FILE] [--timestamps]\n"
     "                   [--hex] [--imap MAPS] [--omap MAPS] [--dir DIR] [--no-autozmodem]\n"
     "                   [--quiet] [--timeout MS] [--max-errors N]\n"
     "An interactive terminal on PORT: what you type goes to the port, what the port receives\n"
     "is shown. The escape key (Ctrl-A unless --escape says otherwise), then:\n",
     true, true},
    {"ports",
     "  ports [--json]        list the serial ports this program can see, with their\n"
     "                        /dev/serial/by-id names and USB IDs\n",
     "usage: skcomm ports [--json]\n"
     "Lists the ports this program can open: the COMn name, the device, a description, and\n"
     "where the system tells them, the device's /dev/serial/by-id name and its USB vendor and\n"
     "product IDs, serial number, manufacturer and product. --json prints the same as a JSON\n"
     "array of objects (name, device, description, virtual, by_id, usb).\n",
     false, false},
    {"probe",
     "  probe PORT [settings] [--hold SECONDS]\n"
     "                        open PORT, apply the settings, print what the device reports\n",
     "usage: skcomm probe PORT [settings] [--hold SECONDS]\n"
     "Opens PORT, applies the settings, prints the settings the device reports back, keeps\n"
     "the port open for SECONDS (default 0) and closes it.\n",
     true, false},
    {"demo",
     "  demo                  show the library on virtual devices: a null-modem cable,\n"
     "                        a modem dialling a simulated modem, files sent by ZMODEM\n"
     "                        and received by YMODEM over a simulated noisy line\n",
     "usage: skcomm demo\n"
     "Shows the library on virtual devices only: a null-modem cable, a modem dialling a\n"
     "simulated modem, files sent by ZMODEM and received by YMODEM over a simulated noisy\n"
     "line, and a summary.\n",
     false, false},
    {"cat",
     "  cat PORT [settings] [--idle MS]\n"
     "                        copy standard input to PORT and what PORT receives to\n"
     "                        standard output, until the input has ended and PORT has\n"
     "                        been idle for MS milliseconds (default 500)\n",
     "usage: skcomm cat PORT [settings] [--idle MS]\n"
     "Copies standard input to PORT and what PORT receives to standard output, until the\n"
     "input has ended and the port has been idle for MS milliseconds (default 500). From a\n"
     "terminal every key goes to the port as it is; Ctrl-] ends the input.\n",
     true, false},
    {"watch",
     "  watch PORT [settings] [--case] [--for SECONDS] STRING...\n"
     "                        print \"INDEX STRING\" each time one of the strings arrives\n",
     "usage: skcomm watch PORT [settings] [--case] [--for SECONDS] STRING...\n"
     "Prints \"INDEX STRING\" each time one of the strings arrives on PORT (INDEX counts the\n"
     "strings from 0). ^ and a letter stand for a control character (^M is carriage\n"
     "return). Letters match in either case unless --case is given. Ends after SECONDS,\n"
     "or when the port fails.\n",
     true, false},
    {"capture",
     "  capture PORT [settings] --start S --finish F [--max N] [--for SECONDS]\n"
     "                        print each message that arrives between the markers S and F\n",
     "usage: skcomm capture PORT [settings] --start S --finish F [--max N] [--for SECONDS]\n"
     "Prints, one a line, each message that arrives on PORT between the start marker S and\n"
     "the finish marker F (without the markers; an empty S starts a message right after the\n"
     "previous one). ^ and a letter stand for a control character (^M is carriage return).\n"
     "A message keeps its last N characters (default 999). Ends after SECONDS, or when the\n"
     "port fails.\n",
     true, false},
    {"dial",
     "  dial PORT NUMBER [settings] [--timeout MS] [--init CMD]\n"
     "                        initialise the modem on PORT, dial NUMBER, print the\n"
     "                        connect line (or the response, or timeout: status 1)\n",
     "usage: skcomm dial PORT NUMBER [settings] [--timeout MS] [--init CMD]\n"
     "Initialises the modem on PORT, dials NUMBER and prints the connect line. A response\n"
     "other than the connect line (BUSY, NO CARRIER, NO DIALTONE, VOICE, ERROR), or none\n"
     "within the timeout, is printed and ends the program with status 1.\n"
     "  --timeout MS  how long to wait for the answer to the dial (default 30000; 0: no\n"
     "                limit)\n"
     "  --init CMD    the initialisation command, caret notation for control characters\n"
     "                (default ATZE1M1^M)\n",
     true, false},
    {"answer",
     "  answer PORT [settings] [--rings N] [--timeout MS] [--init CMD]\n"
     "                        wait for a call on the modem on PORT, answer on ring N\n"
     "                        (default 1), print the connect line\n",
     "usage: skcomm answer PORT [settings] [--rings N] [--timeout MS] [--init CMD]\n"
     "Initialises the modem on PORT, waits for an incoming call (RING lines), prints each\n"
     "ring, answers on ring N (default 1) and prints the connect line. A caller who stops\n"
     "ringing, a response other than the connect line or none within the timeout ends the\n"
     "program with status 1.\n"
     "  --timeout MS  how long to wait for the connect line after answering (default 30000)\n"
     "  --init CMD    the initialisation command (default ATZE1M1^M)\n",
     true, false},
    {"modem-sim",
     "  modem-sim [--numbers FILE] [--ring-after SECONDS]\n"
     "                        run a simulated Hayes modem on a new pseudo-terminal;\n"
     "                        prints the device path first, runs until interrupted\n",
     "usage: skcomm modem-sim [--numbers FILE] [--ring-after SECONDS]\n"
     "Runs a simulated Hayes modem on a new pseudo-terminal and prints the device's path on\n"
     "the first line; a program opens that path as its modem. Commands and changes of state\n"
     "are logged on standard error. Runs until interrupted (SIGINT or SIGTERM).\n"
     "  --numbers FILE        how dialled numbers answer: lines of <number> <result>\n"
     "                        [<delay ms>], the result being CONNECT <rate>, BUSY,\n"
     "                        NO CARRIER, NO DIALTONE, VOICE or none; without a file every\n"
     "                        number answers CONNECT 115200 after one second\n"
     "  --ring-after SECONDS  an incoming call rings that long after a program opens the\n"
     "                        device (up to 10 rings; answer it with ATA)\n",
     false, false},
    {"line",
     "  line [--baud N] [--frame 8N1|7E1|...] [--latency MS] [--ber RATE]\n"
     "       [--drop RATE] [--seed N] [--log FILE]\n"
     "                        simulate a serial line between two new pseudo-terminals;\n"
     "                        prints both device paths first, runs until interrupted,\n"
     "                        then prints the bytes carried and the errors injected\n",
     "usage: skcomm line [--baud N] [--frame 8N1|7E1|...] [--latency MS] [--ber RATE]\n"
     "                   [--drop RATE] [--seed N] [--log FILE]\n"
     "Simulates a serial line between two new pseudo-terminals. Prints the two device\n"
     "paths, one per line, then carries the bytes between them as the line would, until\n"
     "interrupted (SIGINT or SIGTERM); then prints what it carried.\n"
     "  --baud N       bits per second (default 115200); 0 carries the bytes unpaced\n"
     "  --frame F      data bits, parity (N, O, E, M, S) and stop bits of a character\n"
     "                 (default 8N1): a character takes start + data + parity + stop bits\n"
     "  --latency MS   one-way delay in milliseconds (default 0)\n"
     "  --ber RATE     probability that a data bit is flipped (default 0)\n"
     "  --drop RATE    probability that a byte is lost (default 0)\n"
     "  --seed N       seed of the error generator (default 1); the same seed gives the\n"
     "                 same errors for the same bytes\n"
     "  --log FILE     write a trace: time, direction, the bytes in hex, injected errors\n",
     false, false},
    {"send",
     "  send PORT --protocol P [settings] [--timeout MS] [--max-errors N] FILE...\n"
     "                        send files by XMODEM, YMODEM or ZMODEM (P: xmodem,\n"
     "                        xmodem-1k, xmodem-g, ymodem, ymodem-g, zmodem)\n",
     "usage: skcomm send PORT --protocol P [settings] [--timeout MS] [--max-errors N] FILE...\n"
     "Sends FILE (XMODEM: one file; YMODEM and ZMODEM: one or more, with their names, sizes,\n"
     "times and modes) to the receiver on PORT. P is xmodem, xmodem-1k, xmodem-g, ymodem,\n"
     "ymodem-g or zmodem. The XMODEM/YMODEM block size and check follow the receiver's\n"
     "start character; ZMODEM streams, and a receiver that holds the start of a file gets\n"
     "only the rest. Ctrl-C cancels the transfer.\n",
     true, true},
    {"receive",
     "  receive PORT --protocol P [settings] [--timeout MS] [--max-errors N]\n"
     "          [--dir DIR] [--file NAME]\n"
     "                        receive files by XMODEM (into NAME), YMODEM or ZMODEM (the\n"
     "                        sender's names) into DIR\n",
     "usage: skcomm receive PORT --protocol P [settings] [--timeout MS] [--max-errors N]\n"
     "                      [--dir DIR] [--file NAME]\n"
     "Receives files from the sender on PORT into DIR (default: the current folder). P is\n"
     "xmodem, xmodem-1k, xmodem-g, ymodem, ymodem-g or zmodem. XMODEM carries no name: give\n"
     "it with --file. YMODEM and ZMODEM take the names from the sender, without their\n"
     "folders, and the files keep the sender's times and modes (within the umask). A file\n"
     "that exists is never overwritten: the new one gets a name of its own, except that\n"
     "ZMODEM resumes a file the sender asks to resume when it holds the start of the one\n"
     "announced (compared by CRC with the sender's). Ctrl-C cancels the transfer.\n",
     true, true},
};

// The term command's own options, after its command keys.
constexpr std::string_view kTermOptions =
    "Files a ZMODEM sender starts sending on the other side (sz) are received at once into\n"
    "DIR, with a progress line; Ctrl-C cancels a transfer.\n"
    "  --escape C       the escape key: Ctrl and the letter C (a to z), or ^C (default a)\n"
    "  --echo           show what you type (local echo)\n"
    "  --log FILE       append what the port receives to FILE, as received\n"
    "  --timestamps     start every line shown with the time\n"
    "  --hex            show the bytes received in hex\n"
    "  --imap MAPS      change received bytes before they are shown; --omap MAPS: typed\n"
    "                   bytes before they are sent. MAPS is a list of crlf (CR becomes LF),\n"
    "                   crcrlf (CR becomes CR LF), igncr (CR is dropped), lfcr, lfcrlf,\n"
    "                   ignlf, delbs (DEL becomes BS) and bsdel, separated by commas\n"
    "  --dir DIR        where received files go (default: the current folder)\n"
    "  --no-autozmodem  do not receive by itself when a ZMODEM sender starts\n"
    "  --quiet          no banner and no messages of the terminal's own, only errors\n";

// Returns a pointer into the constant table, so it stays valid for the whole run and the caller
// must not free it. A null result means the name is unknown, and callers have to test for it
// before reading a field.
const CommandHelp* Find(const std::string& command) {
    // Iterates by reference because the address of the element is returned; with a copy, the
    // pointer would refer to a loop variable that is gone after the return.
    for (const CommandHelp& c : kCommands) {
        // Compares the whole name, case included: "modem" does not find modem-sim, and "Send" does
        // not find send. The first match wins, so a second row with the same name would never be
        // reached here, though the overview would still list it.
        if (c.name == command)
            return &c;
    }
    // Reached after the last row without a match. IsCommand turns this into false, and PrintUsage
    // into the overview.
    return nullptr;
}

// Writes the text as it is, adding no newline, so blocks put one after another join up exactly as
// their literals end.
void Put(std::string_view text, std::FILE* out) {
    // The length is passed explicitly because a string_view need not end in a null character,
    // which fputs would rely on. No format string is involved, so a percent sign in a help text
    // needs no escaping. A failed write shows only in the stream's error state.
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

// The text has no newline at its end; a caller that prints it as a line adds one.
std::string VersionText() {
    // The left side is made a std::string first because two string literals cannot be joined with
    // +.
    return std::string("skcomm ") + SKCOMM_VERSION;
}

// Prints the general help: the forms of the command line, the summaries in table order, then the
// port and settings text once for all the commands that take a PORT.
void PrintOverview(std::FILE* out) {
    Put("usage: skcomm <command> [arguments]\n"
        "       skcomm <command> --help     the command's usage\n"
        "       skcomm --version\n"
        "\n"
        "commands:\n",
        out);
    for (const CommandHelp& c : kCommands)
        Put(c.summary, out);
    // The summaries run on without gaps, so this blank line is what sets the port text apart from
    // the last of them.
    Put("\n", out);
    Put(kPortText, out);
}

// Lets a caller tell an unknown command from a known one before asking for its usage, since
// PrintUsage returns nothing and falls back to the overview without saying so.
bool IsCommand(const std::string& command) {
    return Find(command) != nullptr;
}

// Prints the blocks in a fixed order: the command's own text, term's extras, the transfer limits,
// the port text. For send that gives usage, limits and port text; for probe, usage and port text;
// for ports, the usage alone.
void PrintUsage(const std::string& command, std::FILE* out) {
    const CommandHelp* c = Find(command);
    // This has to come before the first use of the entry, since everything below reads through the
    // pointer.
    if (c == nullptr) {
        PrintOverview(out);
        return;
    }
    Put(c->usage, out);
    // The usage text of term ends in "then:", so the key list must come directly after it, and the
    // options after the list.
    if (c->name == "term") {
        // The keys are shown with the default escape key, because this function gets the command's
        // name and not its arguments: an --escape given beside --help does not change the list.
        Put(TermCommandList(TermKeyName(kDefaultEscapeKey)), out);
        Put(kTermOptions, out);
    }
    // Comes after the command's own options, whose two-space indent this block shares, so for term
    // the limits read as the end of the same option list.
    if (c->transfers)
        Put(kTransferLimits, out);
    if (c->opensPort)
        Put(kPortText, out);
}

}  // namespace skapp
