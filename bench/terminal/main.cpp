// Terminal throughput: a console-like stream into an 80 × 25 terminal, painting included (the
// image and the window, on Qt's offscreen platform unless another is chosen), against
// libvterm's screen layer on the same bytes in the same run. Subjects:
//   text   the blocks written with AddControlText (the terminal's text output, no emulation)
//   tty    the blocks handed to the terminal's data path with the TTY emulation
//   ansi   the same with the ANSI emulation
//   vt     the same with the VT emulation (libvterm's state layer writing into the cells)
//   path   the whole path: a comm component on a virtual null-modem delivering what the far
//          end writes to an attached terminal with the ANSI emulation
// Prints MB/s of each and its ratio to libvterm in the same run (libvterm's time over the
// subject's); the subjects take turns going first.
//
//   skcomm_terminal_bench [--mib N] [--block BYTES] [--runs N] [--seed S]
//                         [--only text|tty|ansi|vt|path|vterm]
// (--only measures one subject, for profiling; no ratio then.)
#include <vterm.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleStream.h"
#include "core/SkComm.h"
#include "framework/Application.h"
#include "platform/CodePage.h"
#include "platform/VirtualPorts.h"
#include "terminal/SkANSIEmulation.h"
#include "terminal/SkTerminal.h"
#include "terminal/SkVTEmulation.h"

namespace {

struct Options {
    std::size_t mib = 8;
    std::size_t block = 4096;
    int runs = 5;
    std::uint64_t seed = skbench::ConsoleStreamOptions{}.seed;
    std::string only;  // a subject's name, "vterm", or empty for all
};

const char* const kSubjects[] = {"text", "tty", "ansi", "vt", "path"};

bool KnownSubject(const std::string& name) {
    return name == "vterm" ||
           std::find(std::begin(kSubjects), std::end(kSubjects), name) != std::end(kSubjects);
}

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
        else if (arg == "--only" && KnownSubject(value))
            o.only = value;
        else {
            std::fprintf(stderr, "skcomm_terminal_bench: unknown option %s %s\n", arg.c_str(),
                         value);
            std::exit(2);
        }
    }
    if ((argc - 1) % 2 != 0) {
        std::fprintf(stderr, "skcomm_terminal_bench: option %s needs a value\n", argv[argc - 1]);
        std::exit(2);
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

// A shown 80 × 25 terminal in a window of its own, painted once before the clock starts.
class ShownTerminal {
  public:
    ShownTerminal() {
        terminal_.SetParentWidget(&window_);
        window_.resize(terminal_.Width(), terminal_.Height());
        window_.show();
        for (int i = 0; i < 20; ++i)
            skfw::Application().ProcessMessages();
    }
    skcomm::TSkTerminal& operator*() { return terminal_; }
    skcomm::TSkTerminal* operator->() { return &terminal_; }
    // Characters on the screen that are not blank.
    std::size_t Shown() const {
        std::size_t n = 0;
        for (int y = 0; y < terminal_.Rows(); ++y) {
            for (int x = 0; x < terminal_.Columns(); ++x)
                n += terminal_.GetCharacter(x, y) != ' ';
        }
        return n;
    }

  private:
    QWidget window_;
    skcomm::TSkTerminal terminal_{nullptr};
};

struct Result {
    double seconds = 0;
    std::size_t shown = 0;
};

// The terminal's text output alone: each byte one character of the ANSI code page, the window
// painted after each block as the event loop would between deliveries.
Result RunText(const std::string& stream, std::size_t block) {
    ShownTerminal terminal;
    std::u16string text;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const std::size_t n = std::min(block, stream.size() - at);
        text.clear();
        skos::AppendCp1252AsUnicode(text, reinterpret_cast<const std::uint8_t*>(stream.data()) + at,
                                    n);
        terminal->AddControlText(text, terminal->Font()->Color(), terminal->Color());
        skfw::Application().ProcessMessages();
    }
    return {Seconds(Clock::now() - start), terminal.Shown()};
}

// The blocks through the terminal's data path (as a comm component hands them on) and an
// emulation, the window painted after each block.
template <class Emulation>
Result RunEmulation(const std::string& stream, std::size_t block) {
    ShownTerminal terminal;
    Emulation emulation(nullptr);
    terminal->SetEmulation(&emulation);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += block) {
        const std::size_t n = std::min(block, stream.size() - at);
        terminal->DataChanged(stream.data() + at, static_cast<std::int32_t>(n));
        skfw::Application().ProcessMessages();
    }
    const double seconds = Seconds(Clock::now() - start);
    terminal->SetEmulation(nullptr);
    return {seconds, terminal.Shown()};
}

// The whole path: the far end of a virtual null-modem writes the stream in blocks (from a
// thread of its own, waiting while the line is full); the comm component on the near end hands
// what arrives to the attached terminal on the main thread, whose loop also paints.
Result RunPath(const std::string& stream, std::size_t block) {
    skos::VirtualNullModem cable("BENCH-TERM-A", "BENCH-TERM-B");
    skcomm::TSkComm near(nullptr);
    near.SetDeviceName("BENCH-TERM-A");
    skcomm::TSkComm far(nullptr);
    far.SetDeviceName("BENCH-TERM-B");
    far.SetMonitorEvents({});
    far.SetSyncThreads(false);
    far.SetDirectWrite(true);
    ShownTerminal terminal;
    skcomm::TSkANSIEmulation emulation(nullptr);
    terminal->SetEmulation(&emulation);
    terminal->SetComm(&near);
    std::size_t received = 0;
    terminal->SetOnDataReceived([&](skfw::TObject*, skcomm::PSkData, std::int32_t count) {
        received += static_cast<std::size_t>(count);
    });
    far.Open();
    near.Open();
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::thread writer([&] {
        try {
            for (std::size_t at = 0; at < stream.size();) {
                const std::size_t n = std::min(block, stream.size() - at);
                at += static_cast<std::size_t>(
                    far.WriteBuf(stream.data() + at, static_cast<std::int32_t>(n)));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "path: the far end's write failed: %s\n", e.what());
            failed = true;
        }
    });
    skfw::Application().ProcessMessagesUntil(
        [&] { return received >= stream.size() || failed.load(); }, 600000);
    const double seconds = Seconds(Clock::now() - start);
    writer.join();
    if (received < stream.size())
        std::fprintf(stderr, "path: %zu of %zu bytes arrived\n", received, stream.size());
    near.Close();
    far.Close();
    terminal->SetComm(nullptr);
    terminal->SetEmulation(nullptr);
    return {seconds, terminal.Shown()};
}

// libvterm's screen layer: every block written, then the damage flushed.
Result RunVterm(const std::string& stream, std::size_t block) {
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
    Result result{Seconds(Clock::now() - start), 0};
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            VTermScreenCell cell;
            VTermPos pos{row, col};
            if (vterm_screen_get_cell(screen, pos, &cell) && cell.chars[0] != 0 &&
                cell.chars[0] != ' ')
                ++result.shown;
        }
    }
    vterm_free(vt);
    return result;
}

Result RunSubject(const std::string& name, const std::string& stream, std::size_t block) {
    if (name == "text")
        return RunText(stream, block);
    if (name == "tty")
        return RunEmulation<skcomm::TSkTTYEmulation>(stream, block);
    if (name == "ansi")
        return RunEmulation<skcomm::TSkANSIEmulation>(stream, block);
    if (name == "vt")
        return RunEmulation<skcomm::TSkVTEmulation>(stream, block);
    if (name == "path")
        return RunPath(stream, block);
    return RunVterm(stream, block);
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
    if (!options.only.empty()) {
        for (int run = 0; run < options.runs; ++run) {
            const Result r = RunSubject(options.only, stream, options.block);
            std::printf("run %d: %s %.1f MB/s (%zu characters on screen)\n", run + 1,
                        options.only.c_str(), mb / r.seconds, r.shown);
        }
        return 0;
    }
    // Each run measures every subject and libvterm, in an order turned by one each run.
    std::vector<std::string> order(std::begin(kSubjects), std::end(kSubjects));
    order.push_back("vterm");
    const std::size_t subjects = order.size() - 1;
    std::vector<std::vector<double>> rates(subjects);
    std::vector<std::vector<double>> ratios(subjects);
    std::vector<double> vtermRates;
    for (int run = 0; run < options.runs; ++run) {
        std::vector<Result> results(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(run)) % order.size();
            results[i] = RunSubject(i < subjects ? kSubjects[i] : "vterm", stream, options.block);
        }
        const Result& vterm = results[subjects];
        vtermRates.push_back(mb / vterm.seconds);
        std::printf("run %d: libvterm screen %.1f MB/s (%zu characters on screen)", run + 1,
                    mb / vterm.seconds, vterm.shown);
        for (std::size_t i = 0; i < subjects; ++i) {
            rates[i].push_back(mb / results[i].seconds);
            ratios[i].push_back(vterm.seconds / results[i].seconds);
            std::printf("; %s %.1f MB/s (%zu) %.2fx", kSubjects[i], mb / results[i].seconds,
                        results[i].shown, vterm.seconds / results[i].seconds);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("median: libvterm screen %.1f MB/s", Median(vtermRates));
    for (std::size_t i = 0; i < subjects; ++i)
        std::printf("; %s %.1f MB/s %.2fx", kSubjects[i], Median(rates[i]), Median(ratios[i]));
    std::printf(" (ratios: libvterm's time over ours, median of the runs; target at least 0.5x)\n");
    return 0;
}
