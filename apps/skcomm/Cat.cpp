// skcomm cat PORT [settings] [--idle MS]: standard input to the port, the port to standard output.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/RawTerminal.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/Usage.h"
#include "framework/Application.h"
#include "platform/Sync.h"

namespace skapp {

namespace {

using Clock = std::chrono::steady_clock;

// Typed at a terminal, this byte ends the input (every other byte goes to the port as it is).
constexpr char kEndOfInputKey = 0x1D;  // Ctrl-]

// What the input thread and the main thread share.
struct CatState {
    std::atomic<bool> stop{false};
    std::atomic<bool> inputEnded{false};
    std::mutex mutex;
    std::optional<std::string> failure;  // the first error message; ends the run

    void Fail(const std::string& message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = message;
        }
        stop = true;
        skfw::Application().Wake();
    }
};

// Reads standard input and queues it on the port (WriteBuf may be called from any thread).
void CopyInput(skcomm::TSkComm& comm, CatState& state, bool terminal) {
    // Smaller than the write buffer (2048 bytes), so a block always fits once there is room.
    char buf[1024];
    while (!state.stop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            continue;
        ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        bool last = false;
        if (terminal) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == kEndOfInputKey) {
                    n = i;
                    last = true;
                    break;
                }
            }
        }
        try {
            // Queued for the write thread: the whole count, or the component raises.
            if (n > 0)
                comm.WriteBuf(buf, static_cast<std::int32_t>(n));
        } catch (const std::exception& e) {
            state.Fail(e.what());
            return;
        }
        if (last)
            break;
    }
    state.inputEnded = true;
    skfw::Application().Wake();
}

}  // namespace

int RunCat(const Args& input) {
    Args args = input;
    PortSettings settings;
    std::int64_t idleMs = 500;
    std::string port;
    try {
        settings = ParsePortSettings(args);
        idleMs = TakeWholeNumber(args, "--idle", 0, INT32_MAX, "a number of milliseconds")
                     .value_or(idleMs);
        port = TakePort(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm cat: %s\n", e.what());
        PrintUsage("cat", stderr);
        return 2;
    }

    std::signal(SIGPIPE, SIG_IGN);
    CatState state;
    // The last byte received or the drain of the output; set on the port's threads.
    std::atomic<Clock::time_point> lastActivity{Clock::now()};
    // Errors raised in the component's handlers reach the application's exception handler.
    skfw::Application().SetOnException(
        [&state](skfw::TObject*, const std::exception& e) { state.Fail(e.what()); });

    skcomm::TSkComm comm(nullptr);
    // The handlers run on the port's own threads: what is received goes to standard output
    // without a hand-off to the main thread, which only watches for the end.
    comm.SetSyncThreads(false);
    comm.SetOnRxChar([&](skfw::TObject*, std::int32_t) {
        const std::string data = comm.ReadText();
        if (data.empty())
            return;
        if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
            std::fflush(stdout) != 0)
            state.Fail("cannot write to standard output");
        lastActivity = Clock::now();
    });
    comm.SetOnTxEmpty([&](skfw::TObject*) {
        lastActivity = Clock::now();
        skfw::Application().Wake();  // the main loop may wait for the drain
    });
    try {
        SelectPort(comm, port);
        ApplyPortSettings(comm, settings);
        comm.Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int status = 0;
    {
        RawTerminal terminal;
        // A signal ends the run as a failure does; a terminal is put back even when the program
        // has to be ended at once.
        StopRequest stop({}, [&terminal] { terminal.Restore(); });
        std::thread reader(CopyInput, std::ref(comm), std::ref(state), terminal.Active());
        skfw::TApplication& app = skfw::Application();
        const auto stopping = [&] { return state.stop.load() || stop.Requested(); };
        // Every condition below comes with a wake-up of the loop (the input thread, the signal
        // watcher, the drain of the output and a failure), so the loop sleeps until then; the
        // idle time is looked at again once it may have run out.
        constexpr unsigned kNoRecheck = skos::INFINITE;
        const auto idle = std::chrono::milliseconds(idleMs);
        bool inputSeenEnded = false;
        try {
            while (!stopping()) {
                if (!state.inputEnded) {
                    app.ProcessMessagesUntil([&] { return stopping() || state.inputEnded.load(); },
                                             skos::INFINITE, kNoRecheck);
                    continue;
                }
                if (!inputSeenEnded) {
                    inputSeenEnded = true;
                    lastActivity = Clock::now();
                }
                if (comm.WriteBufUsed() > 0) {
                    // The drain ends with OnTxEmpty, which counts as activity.
                    app.ProcessMessagesUntil([&] { return stopping() || comm.WriteBufUsed() == 0; },
                                             skos::INFINITE, kNoRecheck);
                    continue;
                }
                const auto quiet = Clock::now() - lastActivity.load();
                if (quiet >= idle)
                    break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
                app.ProcessMessagesUntil(stopping, static_cast<unsigned>(left), kNoRecheck);
            }
        } catch (const std::exception& e) {
            state.Fail(e.what());
        }
        state.stop = true;
        reader.join();
        // Closed while the stop request still stands: a handler stuck on a standard output that
        // nobody reads holds the close up, and the end of the time to stop ends the program.
        const bool closed = ClosePort(comm);
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.failure) {
            std::fprintf(stderr, "%s%s\n", terminal.Active() ? "\r\n" : "", state.failure->c_str());
            status = 1;
        } else if (!closed) {
            status = 1;
        } else if (stop.Requested()) {
            status = stop.ExitStatus();
        }
    }
    return status;
}

}  // namespace skapp
