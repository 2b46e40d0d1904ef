#include "apps/skcomm-term/Render.h"

#include <unistd.h>

#include <QWidget>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "apps/skcomm-term/Emulations.h"
#include "apps/skcomm-term/ScreenDump.h"
#include "framework/Application.h"
#include "platform/Errors.h"
#include "platform/WinTypes.h"

namespace skterm {

namespace {

constexpr const char* kProgram = "skcomm-term";
constexpr auto kProgressInterval = std::chrono::seconds(1);

// Reads until `size` bytes came or the input ended; the count, or -1 with errno set.
long ReadBlock(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

// "12.3 MiB read" on standard error, redrawn at most once a second, only on a terminal.
class Progress {
  public:
    Progress() : shown_(::isatty(STDERR_FILENO) == 1), last_(Clock::now()) {}
    void Update(std::uint64_t bytes) {
        if (!shown_ || Clock::now() - last_ < kProgressInterval)
            return;
        last_ = Clock::now();
        std::fprintf(stderr, "\r%s: %.1f MiB read", kProgram,
                     static_cast<double>(bytes) / (1 << 20));
        drawn_ = true;
    }
    ~Progress() {
        if (drawn_)
            std::fputc('\n', stderr);
    }

  private:
    using Clock = std::chrono::steady_clock;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point last_;
};

int Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    return 1;
}

}  // namespace

int RunRender(const TermOptions& options) {
    // A picture that cannot be written is reported before the input is read.
    if (options.png) {
        std::FILE* probe = std::fopen(options.png->c_str(), "ab");
        if (probe == nullptr)
            return Fail("cannot write " + *options.png + ": " + skos::ErrnoText(errno));
        std::fclose(probe);
    }
    QWidget window;
    skcomm::TSkTerminal terminal(nullptr);
    terminal.SetParentWidget(&window);
    terminal.SetRows(options.rows);
    terminal.SetColumns(options.columns);
    // The caret shows where the next character goes; it does not blink, so that the picture
    // is the same on every run.
    terminal.SetBlinkTime(static_cast<std::int32_t>(skos::INFINITE));
    window.resize(terminal.Width(), terminal.Height());
    window.show();
    const std::unique_ptr<skcomm::ISkTerminalEmulation> emulation =
        FindEmulation(options.emulation)->make(nullptr);
    terminal.SetEmulation(emulation.get());
    skfw::Application().ProcessMessages();

    std::vector<char> block(options.blockSize);
    std::uint64_t total = 0;
    {
        Progress progress;
        try {
            for (;;) {
                const long n = ReadBlock(STDIN_FILENO, block.data(), block.size());
                if (n < 0)
                    return Fail("cannot read standard input: " + skos::ErrnoText(errno));
                if (n == 0)
                    break;
                // As a comm component delivers a block, and then lets its loop paint.
                terminal.DataChanged(block.data(), static_cast<std::int32_t>(n));
                skfw::Application().ProcessMessages();
                total += static_cast<std::uint64_t>(n);
                progress.Update(total);
            }
        } catch (const std::exception& e) {
            return Fail(std::string("the terminal failed after ") + std::to_string(total) +
                        " bytes: " + e.what());
        }
    }
    const std::string screen = options.json ? ScreenAsJson(terminal) : ScreenAsText(terminal);
    if (std::fwrite(screen.data(), 1, screen.size(), stdout) != screen.size() ||
        std::fflush(stdout) != 0)
        return Fail("cannot write standard output: " + skos::ErrnoText(errno));
    if (options.png && !terminal.Snapshot()->SaveToPng(*options.png))
        return Fail("cannot write " + *options.png + ": the picture could not be saved");
    return 0;
}

}  // namespace skterm
