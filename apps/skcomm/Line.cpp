// skcomm line [--baud N] [--frame 8N1|7E1|...] [--latency MS] [--ber RATE] [--drop RATE]
// [--seed N] [--log FILE]: a simulated serial line between two new pseudo-terminals, until
// SIGINT or SIGTERM.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/skcomm/Commands.h"
#include "apps/skcomm/LineRelay.h"
#include "apps/skcomm/PortSettings.h"
#include "apps/skcomm/Signals.h"
#include "apps/skcomm/Usage.h"
#include "platform/Errors.h"

namespace skapp {

namespace {

// A missing rate is 0, which turns that kind of error off.
double TakeRate(Args& args, const std::string& name) {
    return TakeNumber(args, name, 0, 1, "a rate").value_or(0);
}

void PrintCounters(const char* direction, const skos::LineCounters& c) {
    std::printf("%s %llu bytes, %llu bits flipped, %llu bytes dropped\n", direction,
                static_cast<unsigned long long>(c.bytesSent),
                static_cast<unsigned long long>(c.bitsFlipped),
                static_cast<unsigned long long>(c.bytesDropped));
}

}  // namespace

int RunLine(const Args& args) {
    Args rest = args;
    skos::LineModelOptions options;
    options.baud = 115200;
    std::optional<std::string> logPath;
    try {
        // 0 is accepted and means an unpaced line; the upper bound is the largest value a DWORD
        // holds.
        if (const auto baud = TakeWholeNumber(rest, "--baud", 0, 0xFFFFFFFFLL, "a bit rate"))
            options.baud = static_cast<skos::DWORD>(*baud);
        if (const auto text = TakeOption(rest, "--frame")) {
            const auto frame = skos::ParseLineFrame(*text);
            if (!frame)
                throw std::invalid_argument("--frame: '" + *text +
                                            "' is not a frame such as 8N1 or 7E2");
            options.frame = *frame;
        }
        // Fractions of a millisecond count: 2.5 becomes 2500000 ns. The limit is one hour.
        if (const auto ms = TakeNumber(rest, "--latency", 0, 3600000, "a number of milliseconds"))
            options.latency = std::chrono::nanoseconds(std::llround(*ms * 1e6));
        options.bitErrorRate = TakeRate(rest, "--ber");
        options.dropRate = TakeRate(rest, "--drop");
        // The relay gives the B>A direction the seed plus one, so --seed 7 runs A>B with 7 and B>A
        // with 8 and the two get different noise.
        if (const auto seed = TakeWholeNumber(rest, "--seed", 0, INT64_MAX, "a seed"))
            options.seed = static_cast<std::uint64_t>(*seed);
        logPath = TakeOption(rest, "--log");
        // Every known option has been taken out by now, so whatever is left is a mistake.
        if (!rest.empty())
            throw std::invalid_argument("unexpected argument '" + rest.front() + "'");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "skcomm line: %s\n\n", e.what());
        PrintUsage("line", stderr);
        return 2;
    }

    // Closes the file on every return and does nothing while null. It is declared before the
    // relay, which keeps the bare pointer, and so outlives it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
    if (logPath) {
        log.reset(std::fopen(logPath->c_str(), "w"));
        if (!log) {
            // Saved at once, because later calls may change errno before the message is built.
            const int error = errno;
            std::fprintf(stderr, "skcomm line: cannot write the log %s: %s\n", logPath->c_str(),
                         skos::ErrnoText(error).c_str());
            return 1;
        }
    }

    // SIGINT and SIGTERM end the relay through a descriptor it polls; the summary follows.
    StopRequest stop;

    // The constructor already creates both pseudo-terminals, so their paths can be printed before
    // the relay runs.
    LineRelay relay(options, log.get());
    // Standard output starts with just the two paths, one on each line, and is flushed so that a
    // script can read them and open the devices while the relay runs. The description goes to
    // standard error.
    std::printf("%s\n%s\n", relay.PathA().c_str(), relay.PathB().c_str());
    std::fflush(stdout);
    if (options.baud > 0) {
        std::fprintf(stderr, "line: %s <-> %s at %u baud %s", relay.PathA().c_str(),
                     relay.PathB().c_str(), static_cast<unsigned>(options.baud),
                     options.frame.Name().c_str());
    } else {
        std::fprintf(stderr, "line: %s <-> %s unpaced", relay.PathA().c_str(),
                     relay.PathB().c_str());
    }
    // Completes the line that either branch above began without a newline.
    std::fprintf(stderr, ", latency %.3f ms, bit error rate %g, drop rate %g, seed %llu\n",
                 std::chrono::duration<double, std::milli>(options.latency).count(),
                 options.bitErrorRate, options.dropRate,
                 static_cast<unsigned long long>(options.seed));

    // Blocks until the stop descriptor has something to report, so the counters below are read
    // when no more bytes move.
    relay.Run(stop.Fd());

    PrintCounters("A>B", relay.AToB());
    PrintCounters("B>A", relay.BToA());
    // These bytes crossed the line but found the receiving device closed. They are counted apart
    // from the bytes the line itself dropped at the --drop rate.
    if (relay.LostToClosedSides() > 0) {
        std::printf("%llu bytes arrived for a side no program had open (lost)\n",
                    relay.LostToClosedSides());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace skapp
