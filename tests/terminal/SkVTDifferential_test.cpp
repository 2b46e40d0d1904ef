// The VT emulation against libvterm's own screen layer: generated streams (fixed seeds) of
// console output, full-screen programs' output, colour sequences of every kind, UTF-8 text and
// random mixes of all of them, handed over in blocks of random sizes (sequences and characters
// cut between blocks); the terminal's final 80 × 25 screen, its caret and the rows its
// scroll-back received must equal libvterm's screen, cursor and pushed rows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/widgets/VtReference.h"
#include "support/widgets/WidgetTest.h"
#include "terminal/SkVTEmulation.h"

namespace {

using namespace skcomm;

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // From `low` to `high`, both included.
    int Between(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }
    template <class T, std::size_t N>
    const T& Pick(const std::array<T, N>& items) {
        return items[static_cast<std::size_t>(Between(0, static_cast<int>(N) - 1))];
    }

  private:
    std::uint64_t state_;
};

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::size_t kStreamBytes = 48 * 1024;

std::string Csi(const std::string& body) {
    return "\x1b[" + body;
}
std::string N(int n) {
    return std::to_string(n);
}

constexpr std::array<const char*, 16> kWords = {
    "eth0",  "link", "up",     "router#", "show", "interface", "OK",   "error",
    "retry", "port", "115200", "baud",    "done", "status",    "file", "buffer"};

// UTF-8 characters: in code page 1252, composed with a mark, line drawing, outside the code
// page (narrow and wide), and a character of four bytes.
constexpr std::array<const char*, 18> kUtf8 = {
    "\xc3\xa9",     "\xc3\xbc",     "\xc3\x9f",     "\xe2\x82\xac", "\xe2\x80\x94",
    "\xd0\xb6",     "e\xcc\x81",    "a\xcc\x88",    "\xe2\x94\x80", "\xe2\x94\x82",
    "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x86\x92", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
    "\xce\xbb",     "\xc2\xa0",     "\xef\xbd\x81"};

std::string Words(Random& r, int columns) {
    std::string line;
    while (static_cast<int>(line.size()) < columns) {
        if (!line.empty())
            line += ' ';
        line += r.Pick(kWords);
    }
    return line;
}

std::string Sgr(Random& r) {
    std::string p;
    const int parts = r.Between(1, 3);
    for (int i = 0; i < parts; ++i) {
        if (i > 0)
            p += ';';
        switch (r.Between(0, 12)) {
            case 0:
                p += N(r.Between(30, 37));
                break;
            case 1:
                p += N(r.Between(40, 47));
                break;
            case 2:
                p += N(r.Between(90, 97));
                break;
            case 3:
                p += N(r.Between(100, 107));
                break;
            case 4:
                p += "38;5;" + N(r.Between(0, 255));
                break;
            case 5:
                p += "48;5;" + N(r.Between(0, 255));
                break;
            case 6:
                p += "38;2;" + N(r.Between(0, 255)) + ";" + N(r.Between(0, 255)) + ";" +
                     N(r.Between(0, 255));
                break;
            case 7:
                p += "48;2;" + N(r.Between(0, 255)) + ";" + N(r.Between(0, 255)) + ";" +
                     N(r.Between(0, 255));
                break;
            case 8:
                p += r.Chance(50) ? "1" : "22";
                break;
            case 9:
                p += r.Chance(50) ? "7" : "27";
                break;
            case 10:
                p += r.Chance(50) ? "39" : "49";
                break;
            case 11:
                p += "0";
                break;
            default:
                p += r.Chance(50) ? "4" : "";  // underline has no form in a cell; empty resets
                break;
        }
    }
    return Csi(p + "m");
}

// A line of a console or a router's shell: words, colours, tabs, a typed-and-rubbed-out word, a
// progress count rewritten after a bare CR, a long line that wraps; CR LF at the end.
std::string ConsoleLine(Random& r) {
    std::string line;
    const int kind = r.Between(1, 100);
    if (kind <= 25) {
        for (int s = r.Between(1, 3); s > 0; --s)
            line += Sgr(r) + Words(r, r.Between(3, 25));
        line += Csi("0m");
    } else if (kind <= 32) {
        for (int p = 0; p <= 100; p += r.Between(15, 40))
            line += "progress " + N(p) + "%\r";
        line += "progress 100%";
    } else if (kind <= 36) {
        line += Words(r, r.Between(81, 200));  // wraps
    } else {
        line += Words(r, r.Between(5, 79));
        if (r.Chance(15))
            line.insert(static_cast<std::size_t>(r.Between(0, static_cast<int>(line.size()))),
                        "\t");
        if (r.Chance(8))
            line += "xx\b\b  \b\b";
    }
    if (r.Chance(5))
        line += Csi("2J") + Csi("H");
    return line + "\r\n";
}

// What full-screen programs send: cursor addressing and moves, erasing, scroll regions with
// line feeds and reverse indexes at their edges, inserting and deleting lines and characters,
// the alternate screen, saved cursors, tab stops, auto-wrap and insert mode.
std::string ScreenOperation(Random& r) {
    switch (r.Between(0, 25)) {
        case 0:
            return Csi(N(r.Between(1, kRows)) + ";" + N(r.Between(1, kColumns)) + "H");
        case 1:
            return Csi(N(r.Between(0, 2)) + "J");
        case 2:
            return Csi(N(r.Between(0, 2)) + "K");
        case 3: {
            // Regions of at least 6 rows: each scroll below moves at most 5 rows.
            const int top = r.Chance(40) ? 1 : r.Between(1, kRows - 6);
            const int bottom = r.Chance(40) ? kRows : r.Between(top + 5, kRows);
            return Csi(N(top) + ";" + N(bottom) + "r");
        }
        case 4:
            return Csi("r");
        case 5:
            return std::string(static_cast<std::size_t>(r.Between(1, 30)), '\n');
        case 6:
            return "\x1bM";  // reverse index
        case 7:
            return "\x1b"
                   "D";  // index
        case 8:
            return "\x1b"
                   "E";  // next line
        case 9:
            return Csi(N(r.Between(1, 5)) + "L");
        case 10:
            return Csi(N(r.Between(1, 5)) + "M");
        case 11:
            return Csi(N(r.Between(1, 10)) + "@");
        case 12:
            return Csi(N(r.Between(1, 10)) + "P");
        case 13:
            return Csi(N(r.Between(1, 20)) + "X");
        case 14: {
            const char moves[] = "ABCDEFGd`";
            return Csi(N(r.Between(0, 30)) + moves[r.Between(0, 8)]);
        }
        case 15:
            return r.Chance(50) ? Csi("?1049h") : Csi("?1049l");
        case 16:
            return r.Chance(50) ? Csi("?1047h") : Csi("?1047l");
        case 17:
            return r.Chance(50) ? "\x1b"
                                  "7"
                                : "\x1b"
                                  "8";
        case 18:
            return r.Chance(50) ? "\x1bH" : Csi(r.Chance(50) ? "g" : "3g");
        case 19:
            return std::string(static_cast<std::size_t>(r.Between(1, 3)), '\t');
        case 20:
            return r.Chance(50) ? Csi("?7l") : Csi("?7h");
        case 21:
            return r.Chance(50) ? Csi("4h") : Csi("4l");
        case 22:
            return Csi(N(r.Between(1, 5)) + (r.Chance(50) ? "S" : "T"));
        case 23:
            return r.Chance(50) ? Csi("?6h") : Csi("?6l");
        case 24:
            return Csi(N(r.Between(1, 100)) + "b");  // the last character repeated
        default:
            return "\r";
    }
}

std::string Text(Random& r) {
    std::string t;
    for (int i = r.Between(1, 12); i > 0; --i)
        t += r.Chance(70) ? std::string(1, static_cast<char>(r.Between(0x21, 0x7E)))
                          : std::string(r.Pick(kUtf8));
    return t;
}

std::string ConsoleStream(Random& r) {
    std::string s;
    while (s.size() < kStreamBytes)
        s += ConsoleLine(r);
    return s;
}

std::string FullScreenStream(Random& r) {
    std::string s;
    while (s.size() < kStreamBytes) {
        s += ScreenOperation(r);
        if (r.Chance(60))
            s += Words(r, r.Between(1, 40));
        if (r.Chance(20))
            s += Sgr(r);
    }
    return s;
}

std::string ColourStream(Random& r) {
    std::string s;
    while (s.size() < kStreamBytes) {
        s += Sgr(r) + Words(r, r.Between(1, 12));
        if (r.Chance(10))
            s += Csi(N(r.Between(0, 2)) + (r.Chance(50) ? "K" : "J"));
        if (r.Chance(15))
            s += "\r\n";
    }
    return s;
}

// UTF-8 text, also in the line-drawing character set (ESC ( 0).
std::string Utf8Stream(Random& r) {
    std::string s;
    while (s.size() < kStreamBytes) {
        s += Text(r);
        if (r.Chance(10))
            s += r.Chance(50) ? "\x1b(0lqqk" : "\x1b(B";
        if (r.Chance(10))
            s += "\r\n";
    }
    return s;
}

std::string MixedStream(Random& r) {
    std::string s;
    while (s.size() < kStreamBytes) {
        switch (r.Between(0, 5)) {
            case 0:
                s += ConsoleLine(r);
                break;
            case 1:
                s += ScreenOperation(r);
                break;
            case 2:
                s += Sgr(r);
                break;
            case 3:
                s += Text(r);
                break;
            case 4:
                // A C0 control of the ones a terminal acts on, or one it ignores.
                s += static_cast<char>(r.Pick(std::array<int, 8>{7, 8, 9, 10, 11, 12, 13, 0}));
                break;
            default:
                s += Words(r, r.Between(1, 100));
                break;
        }
    }
    return s;
}

struct StreamKind {
    const char* name;
    std::function<std::string(Random&)> make;
};

const StreamKind kKinds[] = {
    {"console", ConsoleStream}, {"full-screen", FullScreenStream},
    {"colours", ColourStream},  {"utf-8", Utf8Stream},
    {"mixed", MixedStream},
};

constexpr std::uint64_t kSeeds[] = {1, 2, 3, 20261226};

class SkVTDifferentialTest : public sktest::WidgetTest {};

TEST_F(SkVTDifferentialTest, EveryStreamEndsOnLibvtermsScreen) {
    for (const StreamKind& kind : kKinds) {
        for (const std::uint64_t seed : kSeeds) {
            SCOPED_TRACE(std::string(kind.name) + " stream, seed " + std::to_string(seed));
            Random random(seed);
            const std::string stream = kind.make(random);
            TSkTerminal terminal(nullptr);
            terminal.SetParentWidget(&Window());
            ASSERT_EQ(terminal.Rows(), kRows);
            ASSERT_EQ(terminal.Columns(), kColumns);
            TSkVTEmulation emulation(nullptr);
            terminal.SetEmulation(&emulation);
            sktest::MarkScrollBack(terminal);
            sktest::VtReference reference(kRows, kColumns, terminal.Font()->Color(),
                                          terminal.Color());
            // The emulation has given libvterm a first character (a space, returned from), so
            // that a repeat before any other has one; the reference gets the same.
            reference.Write(" \r");
            for (std::size_t at = 0; at < stream.size();) {
                const std::size_t n = std::min<std::size_t>(
                    static_cast<std::size_t>(random.Between(1, 700)), stream.size() - at);
                terminal.DataChanged(stream.data() + at, static_cast<std::int32_t>(n));
                reference.Write(stream.substr(at, n));
                at += n;
            }
            EXPECT_EQ(sktest::CompareWithReference(terminal, reference), "");
            terminal.SetEmulation(nullptr);
        }
    }
}

}  // namespace
