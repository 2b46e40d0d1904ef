/*
 * Turns the command line into a TermOptions record and prints the usage text. ParseTermOptions
 * takes each known option out of its own copy of the arguments, starting with the mode, and
 * refuses whatever is left over. Options that are absent keep the record's defaults. The emulation
 * names in messages and usage come from the emulation table, and the limits printed are the
 * constants used for checking.
 */
#include "apps/skcomm-term/TermOptions.h"

#include <stdexcept>

#include "apps/skcomm-term/Emulations.h"

namespace skterm {

TermOptions ParseTermOptions(skapp::Args args) {
    TermOptions o;
    if (!skapp::TakeFlag(args, "--render"))
        throw std::invalid_argument("no mode given (--render)");
    o.mode = TermMode::Render;
    if (auto name = skapp::TakeOption(args, "--emulation")) {
        // RunRender uses the result of FindEmulation without a null test, so an unknown name has
        // to be stopped here.
        if (FindEmulation(*name) == nullptr)
            throw std::invalid_argument("--emulation: '" + *name + "' is not one of " +
                                        EmulationNames(", "));
        o.emulation = *name;
    }
    // The value is already within 3 to 250 when it returns, so the narrowing cast loses nothing.
    if (auto v = skapp::TakeWholeNumber(args, "--rows", kMinRows, kMaxRows, "a number of rows"))
        o.rows = static_cast<std::int32_t>(*v);
    if (auto v = skapp::TakeWholeNumber(args, "--columns", kMinColumns, kMaxColumns,
                                        "a number of columns"))
        o.columns = static_cast<std::int32_t>(*v);
    if (auto v = skapp::TakeWholeNumber(args, "--block-size", 1, kMaxBlockSize, "a block size"))
        o.blockSize = static_cast<std::size_t>(*v);
    o.json = skapp::TakeFlag(args, "--json");
    if (auto file = skapp::TakeOption(args, "--png")) {
        if (file->empty())
            throw std::invalid_argument("--png: no file name given");
        o.png = *file;
    }
    // Everything known has been removed by now: "--render --rows 30 extra" leaves "extra", which
    // is named in the message. A new option must be taken before this test.
    if (!args.empty())
        throw std::invalid_argument("unexpected argument '" + args.front() + "'");
    return o;
}

void TermUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: skcomm-term --render [--emulation %s] [--rows N] [--columns N]\n"
                 "                   [--json] [--png FILE] [--block-size N] < STREAM\n"
                 "\n"
                 "--render feeds standard input through a terminal and its emulation without a\n"
                 "display, in blocks as a serial port delivers them, and prints the final screen:\n"
                 "its rows as text, top row first, or with --json one object with the size, the\n"
                 "caret (column, row from the bottom), the rows and the cells' colours.\n"
                 "\n"
                 "  --emulation E    how received bytes are read (default ansi):\n",
                 EmulationNames("|").c_str());
    // The rows come from the table, printed between the two fixed parts of the text.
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
