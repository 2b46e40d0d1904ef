// Terminal throughput: a console-like stream written into an 80 × 25 terminal through
// AddControlText in blocks, painting included (the image and the window, on Qt's offscreen
// platform unless another is chosen), against libvterm's screen layer on the same bytes in the
// same run. Prints MB/s of each and the ratio; runs alternate which goes first.
//
//   skcomm_terminal_bench [--mib N] [--block BYTES] [--runs N] [--seed S] [--only ours|vterm]
// (--only measures one side, for profiling; no ratio then.)
#include <vterm.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleStream.h"
#include "framework/Application.h"
#include "platform/CodePage.h"
#include "terminal/SkTerminal.h"

namespace {

struct Options {
    std::size_t mib = 8;
    std::size_t block = 4096;
    int runs = 5;
    std::uint64_t seed = skbench::ConsoleStreamOptions{}.seed;
    std::string only;  // "ours", "vterm" or empty for both
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--mib")
            o.mib = std::strtoull(value, nullptr, 10);
        else if (arg == "--block")
            o.block = std::strtoull(value, nullptr, 10);
        else if (arg == "--runs")
            o.runs = std::atoi(value);
        else if (arg == "--seed")
            o.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--only" && (std::string(value) == "ours" || std::string(value) == "vterm"))
            o.only = value;
        else {
            std::fprintf(stderr, "skcomm_terminal_bench: unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    if (o.mib == 0 || o.block == 0 || o.runs <= 0) {
        std::fprintf(stderr, "skcomm_terminal_bench: --mib, --block and --runs must be positive\n");
        std::exit(2);
    }
    return o;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Ours: the blocks as an emulation hands them on (each byte one character of the ANSI code
// page), the window painted after each block as the event loop would between deliveries.
double RunOurs(const std::string& stream, std::size_t block, std::size_t& shown) {
    QWidget window;
    skcomm::TSkTerminal terminal(nullptr);
    terminal.SetParentWidget(&window);
    window.resize(terminal.Width(), terminal.Height());
    window.show();
    for (int i = 0; i < 20; ++i)
        skfw::Application().ProcessMessages();  // shown and painted once
    std::u16string text;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const std::size_t n = std::min(block, stream.size() - at);
        text.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            text[i] = skos::Cp1252ToUnicode(static_cast<std::uint8_t>(stream[at + i]));
        terminal.AddControlText(text, terminal.Font()->Color(), terminal.Color());
        skfw::Application().ProcessMessages();
    }
    const auto end = Clock::now();
    shown = 0;
    for (int y = 0; y < terminal.Rows(); ++y) {
        for (int x = 0; x < terminal.Columns(); ++x)
            shown += terminal.GetCharacter(x, y) != ' ';
    }
    return Seconds(end - start);
}

// libvterm's screen layer: every block written, then the damage flushed.
double RunVterm(const std::string& stream, std::size_t block, std::size_t& shown) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const std::size_t n = std::min(block, stream.size() - at);
        vterm_input_write(vt, stream.data() + at, n);
        vterm_screen_flush_damage(screen);
    }
    const auto end = Clock::now();
    shown = 0;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            VTermScreenCell cell;
            VTermPos pos{row, col};
            if (vterm_screen_get_cell(screen, pos, &cell) && cell.chars[0] != 0 &&
                cell.chars[0] != ' ')
                ++shown;
        }
    }
    vterm_free(vt);
    return Seconds(end - start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = Parse(argc, argv);
    skbench::ConsoleStreamOptions streamOptions;
    streamOptions.bytes = options.mib << 20;
    streamOptions.seed = options.seed;
    skbench::ConsoleStreamCounts counts;
    const std::string stream = skbench::MakeConsoleStream(streamOptions, &counts);
    std::printf(
        "stream: %zu bytes (seed %llu): %zu lines, %zu coloured, %zu progress, %zu cursor "
        "moves, %zu clears; blocks of %zu bytes; %d runs\n",
        stream.size(), static_cast<unsigned long long>(options.seed), counts.lines,
        counts.colourLines, counts.progressLines, counts.cursorMoves, counts.clears, options.block,
        options.runs);
    const double mb = static_cast<double>(stream.size()) / 1e6;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (int run = 0; run < options.runs; ++run) {
        std::size_t oursShown = 0;
        std::size_t theirsShown = 0;
        double a = 0;
        double b = 0;
        if (options.only == "ours") {
            a = RunOurs(stream, options.block, oursShown);
            std::printf("run %d: skcomm terminal %.1f MB/s\n", run + 1, mb / a);
            continue;
        }
        if (options.only == "vterm") {
            b = RunVterm(stream, options.block, theirsShown);
            std::printf("run %d: libvterm screen %.1f MB/s\n", run + 1, mb / b);
            continue;
        }
        if (run % 2 == 0) {
            a = RunOurs(stream, options.block, oursShown);
            b = RunVterm(stream, options.block, theirsShown);
        } else {
            b = RunVterm(stream, options.block, theirsShown);
            a = RunOurs(stream, options.block, oursShown);
        }
        ours.push_back(mb / a);
        theirs.push_back(mb / b);
        ratios.push_back(b / a);
        std::printf(
            "run %d: skcomm terminal %.1f MB/s (%zu characters on screen), libvterm "
            "screen %.1f MB/s (%zu), ratio %.2fx\n",
            run + 1, mb / a, oursShown, mb / b, theirsShown, b / a);
    }
    if (!options.only.empty())
        return 0;
    std::printf(
        "median: skcomm terminal %.1f MB/s, libvterm screen %.1f MB/s, ratio %.2fx "
        "(target at least 0.5x)\n",
        Median(ours), Median(theirs), Median(ratios));
    return 0;
}
