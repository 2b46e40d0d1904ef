#include "apps/skcomm-term/TermOptions.h"

#include <stdexcept>

#include "apps/skcomm-term/Emulations.h"

namespace skterm {

namespace {

std::optional<std::string> TakeFileName(skapp::Args& args, const std::string& name) {
    auto file = skapp::TakeOption(args, name);
    if (file && file->empty())
        throw std::invalid_argument(name + ": no file name given");
    return file;
}

void ParseRenderOptions(skapp::Args& args, TermOptions& o) {
    if (auto v = skapp::TakeWholeNumber(args, "--rows", kMinRows, kMaxRows, "a number of rows"))
        o.rows = static_cast<std::int32_t>(*v);
    if (auto v = skapp::TakeWholeNumber(args, "--columns", kMinColumns, kMaxColumns,
                                        "a number of columns"))
        o.columns = static_cast<std::int32_t>(*v);
    if (auto v = skapp::TakeWholeNumber(args, "--block-size", 1, kMaxBlockSize, "a block size"))
        o.blockSize = static_cast<std::size_t>(*v);
    o.json = skapp::TakeFlag(args, "--json");
    o.png = TakeFileName(args, "--png");
    if (!args.empty())
        throw std::invalid_argument("unexpected argument '" + args.front() + "'");
}

void ParseWindowOptions(skapp::Args& args, TermOptions& o) {
    o.settings = skapp::ParsePortSettings(args);
    if (auto dir = skapp::TakeOption(args, "--receive-dir")) {
        if (dir->empty())
            throw std::invalid_argument("--receive-dir: no folder given");
        o.receiveDir = *dir;
    }
    o.screenshot = TakeFileName(args, "--screenshot");
    o.quitAfterMs = skapp::TakeWholeNumber(args, "--quit-after", 0, kMaxQuitAfterMs,
                                           "a number of milliseconds");
    if (!args.empty())
        o.port = skapp::TakePort(args);
}

}  // namespace

TermOptions ParseTermOptions(skapp::Args args) {
    TermOptions o;
    o.mode = skapp::TakeFlag(args, "--render") ? TermMode::Render : TermMode::Window;
    if (auto name = skapp::TakeOption(args, "--emulation")) {
        if (FindEmulation(*name) == nullptr)
            throw std::invalid_argument("--emulation: '" + *name + "' is not one of " +
                                        EmulationNames(", "));
        o.emulation = *name;
    }
    if (o.mode == TermMode::Render)
        ParseRenderOptions(args, o);
    else
        ParseWindowOptions(args, o);
    return o;
}

void TermUsage(std::FILE* out) {
    const std::string names = EmulationNames("|");
    std::fprintf(
        out,
        "usage: skcomm-term [PORT] [--baud N] [--parity none|odd|even|mark|space]\n"
        "                   [--databits 5|6|7|8] [--stopbits 1|1.5|2]\n"
        "                   [--flow none|rtscts|xonxoff|dtrdsr] [--emulation %s]\n"
        "                   [--receive-dir DIR] [--screenshot FILE] [--quit-after MS]\n"
        "       skcomm-term --render [--emulation %s] [--rows N] [--columns N]\n"
        "                   [--json] [--png FILE] [--block-size N] < STREAM\n"
        "\n"
        "Without --render: a terminal window on PORT (a COMn name, a device path such as\n"
        "/dev/ttyUSB0, or rfc2217://HOST:PORT or socket://HOST:PORT), with the line states in\n"
        "the status bar and menus for the port, file transfers, capture, local echo, the modem\n"
        "and the scroll-back. Without PORT the stored port is opened. The port's settings and\n"
        "the window's choices are kept between runs in %s.\n"
        "A ZMODEM sender's start received in the terminal starts a download by itself.\n"
        "  --receive-dir DIR  where received files go (default: the stored folder, else the\n"
        "                     current one)\n"
        "  --screenshot FILE  save a picture of the window (PNG) at the end of --quit-after,\n"
        "                     or one second after the start without it\n"
        "  --quit-after MS    end the program after MS milliseconds\n"
        "\n"
        "--render feeds standard input through a terminal and its emulation without a\n"
        "display, in blocks as a serial port delivers them, and prints the final screen:\n"
        "its rows as text, top row first, or with --json one object with the size, the\n"
        "caret (column, row from the bottom), the rows and the cells' colours.\n"
        "\n"
        "  --emulation E    how received bytes are read (default %s; in the window %s):\n",
        names.c_str(), names.c_str(), "$XDG_CONFIG_HOME/skcomm/skcomm-term.ini",
        kDefaultRenderEmulation, kDefaultEmulation);
    for (const EmulationKind& kind : Emulations())
        std::fprintf(out, "                     %-5s %s\n", kind.name, kind.description);
    std::fprintf(out,
                 "  --rows N         rows on the screen, %d to %d (default 25)\n"
                 "  --columns N      columns, %d to %d (default 80)\n"
                 "  --json           print the screen as JSON\n"
                 "  --png FILE       also save the terminal's picture as PNG\n"
                 "  --block-size N   bytes handed to the terminal at a time, 1 to %lld\n"
                 "                   (default 4096)\n",
                 kMinRows, kMaxRows, kMinColumns, kMaxColumns,
                 static_cast<long long>(kMaxBlockSize));
}

}  // namespace skterm
