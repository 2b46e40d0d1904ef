// Measures round-trip latency and throughput of serial ports over the kernel's pseudo-terminals:
// the comm component against a plain poll loop, Qt's serial port and libserialport, each with
// an echoing or counting peer in a forked process on the master side. With --remote, the same
// through ser2net on loopback: the comm component on rfc2217:// and socket:// against a plain
// TCP client of the same ser2net.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Subject.h"

namespace {

using skbench::Result;
using skbench::Settings;
using skbench::Summary;

// Callers count on this not returning: ParseArguments reads the next argument right after its
// check for a missing value. Exit status 2 keeps a bad command line apart from the 1 that main
// returns when a run of ours failed.
void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--round-trips N] [--blocks N] [--bulk-mib N] [--runs N] "
                 "[--idle SECONDS] [--timeout MS] [--waiting-writes] [--remote "
                 "[--no-chardelay]]\n",
                 program);
    std::exit(2);
}

// Flags are matched first and leave the next argument alone; every other option takes the argument
// after it as its value. A name that is not known, or a last option without a value, ends the
// program through Usage. `warmup` has no option and keeps its default.
Settings ParseArguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--waiting-writes") {
            s.waitingWrites = true;
            continue;
        }
        if (arg == "--remote") {
            s.remote = true;
            continue;
        }
        if (arg == "--no-chardelay") {
            s.charDelay = false;
            continue;
        }
        // Checked before the name is compared, so the `++i` below stays inside argv.
        if (i + 1 >= argc)
            Usage(argv[0]);
        const char* value = argv[++i];
        // atoi and atof give 0 for text that is not a number, which the range check after the loop
        // then rejects. The MiB count is widened to 64 bits before the shift: 2048 << 20 is 2^31
        // and would not fit an int.
        if (arg == "--round-trips")
            s.roundTrips = std::atoi(value);
        else if (arg == "--blocks")
            s.blocks = std::atoi(value);
        else if (arg == "--bulk-mib")
            s.bulkBytes = static_cast<std::uint64_t>(std::atoi(value)) << 20;
        else if (arg == "--runs")
            s.bulkRuns = std::atoi(value);
        else if (arg == "--idle")
            s.idleSeconds = std::atof(value);
        else if (arg == "--timeout")
            s.timeoutMs = std::atoi(value);
        else
            Usage(argv[0]);
    }
    // More blocks than round trips would leave some turns with nothing to measure. As the defaults
    // take part in the check, `--round-trips 5` alone is refused because `blocks` is still 10; it
    // needs `--blocks 5` or fewer beside it.
    if (s.roundTrips < 1 || s.blocks < 1 || s.blocks > s.roundTrips || s.bulkBytes == 0 ||
        s.bulkRuns < 1 || s.idleSeconds <= 0 || s.timeoutMs < 1)
        Usage(argv[0]);
    return s;
}

// Width of the subject column: the longest name (at least 34).
int nameWidth = 34;

// A failed subject gets its reason in place of figures, even if some phases had finished before
// the failure. The second figure of each pair is the unfavourable tail: p90 for a time, where high
// is bad, and p10 for a rate, where low is bad.
void PrintRow(const Result& r) {
    if (!r.failure.empty()) {
        std::printf("%-*s failed: %s\n", nameWidth, r.name.c_str(), r.failure.c_str());
        return;
    }
    const Summary rtt = skbench::Summarise(r.roundTripUs);
    std::printf("%-*s %9.1f %9.1f", nameWidth, r.name.c_str(), rtt.median, rtt.p90);
    for (const std::vector<double>* rate : {&r.receiveMBps, &r.sendMBps}) {
        const Summary s = skbench::Summarise(*rate);
        // A subject without throughput runs, such as the in-process loopback, has empty vectors
        // here; the dashes take the same widths as the numbers, so the columns stay aligned.
        if (s.count > 0)
            std::printf("   %9.1f %9.1f", s.median, s.p10);
        else
            std::printf("   %9s %9s", "-", "-");
    }
    std::printf("\n");
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// One ratio of ours to another subject, with its target when it has one: a ceiling for a
// round trip (`lowerIsBetter`), a floor for a throughput.
void PrintRatio(const char* what, double ratio, double target, bool lowerIsBetter) {
    std::printf("%s %.3fx", what, ratio);
    // A target of 0 means that there is none, and the ratio is printed alone. The comparison uses
    // the unrounded ratio, so 2.0004 against a ceiling of 2.0 prints as 2.000x and still counts as
    // not met.
    if (target > 0) {
        const bool met = lowerIsBetter ? ratio <= target : ratio >= target;
        std::printf(" (target %s %.1fx: %s)", lowerIsBetter ? "<=" : ">=", target, Verdict(met));
    }
}

// Ratios of ours to one other subject (medians), with the targets that apply to that subject.
void PrintRatios(const Result& ours, const Result& other, double maxLatencyRatio,
                 double minThroughputRatio) {
    // Each ratio is ours divided by the other. With medians of 30 us against 20 us the round trip
    // is 1.500x, which meets a ceiling of 2.0; with 40 MB/s against 50 MB/s the throughput is
    // 0.800x, which meets a floor of 0.5 but not one of 1.0.
    std::printf("  vs %-22s ", other.name.c_str());
    if (!other.failure.empty()) {
        std::printf("no figures (it failed)\n");
        return;
    }
    const auto median = [](const std::vector<double>& v) { return skbench::Summarise(v).median; };
    PrintRatio("round trip", median(ours.roundTripUs) / median(other.roundTripUs), maxLatencyRatio,
               true);
    PrintRatio(", receive", median(ours.receiveMBps) / median(other.receiveMBps),
               minThroughputRatio, false);
    PrintRatio(", send", median(ours.sendMBps) / median(other.sendMBps), minThroughputRatio, false);
    std::printf("\n");
}

}  // namespace

namespace skbench {
#ifndef SKBENCH_HAVE_QT
// Stands in when the build has no Qt subject, so that main links and calls the factory the same
// way in every build; the null makes `add` list the subject as not measured.
std::unique_ptr<Subject> MakeQtSubject(int&, char**) {
    return nullptr;
}
#endif
#ifndef SKBENCH_HAVE_LIBSERIALPORT
std::unique_ptr<Subject> MakeLibSerialPortSubject() {
    return nullptr;
}
#endif
}  // namespace skbench

// Returns 0 when the benchmark ran, 1 when at least one run of ours failed. A missed target is
// only printed and leaves the status alone.
int main(int argc, char** argv) {
    const Settings settings = ParseArguments(argc, argv);
    if (settings.remote) {
        std::printf(
            "Remote serial port benchmark: ser2net on loopback serves a pseudo-terminal pair "
            "whose master side is a forked peer process; each subject has a ser2net of its "
            "own, chardelay %s.\n",
            settings.charDelay ? "on (ser2net's default)" : "off");
    } else {
        std::printf(
            "Serial port benchmark over pseudo-terminal pairs; the peer is a forked process "
            "on the master side.\n");
    }
    // `bulkBytes` is a whole number of MiB, by default and from the option, so shifting it back
    // loses nothing.
    std::printf(
        "%d round trips of one byte (after %d unmeasured) in %d turns, %d runs of %llu MiB each "
        "way; the subjects take turns, so a change in the machine's load reaches all alike.\n\n",
        settings.roundTrips, settings.warmup, settings.blocks, settings.bulkRuns,
        static_cast<unsigned long long>(settings.bulkBytes >> 20));

    // Ratios are given for each run of ours against plain, Qt and other; a diagnostic run of ours
    // is shown but compared with nothing.
    enum class Role { ours, diagnostic, plain, qt, other };
    struct Entry {
        Role role;
        Result result;
    };
    // `owned` keeps the subjects alive while `subjects` holds plain pointers to them for
    // MeasureAll. `subjects`, `idle` and `roles` run in parallel: one index means the same subject
    // in all three, so they must grow together.
    std::vector<std::unique_ptr<skbench::Subject>> owned;
    std::vector<skbench::Subject*> subjects;
    std::vector<bool> idle;
    std::vector<Role> roles;
    std::vector<std::string> missing;
    // The only place that fills the lists. A null subject goes to `missing` and takes no index;
    // `name` and `why` are used in that case alone.
    const auto add = [&](Role role, std::unique_ptr<skbench::Subject> subject, bool measureIdle,
                         const char* name, const char* why) {
        if (!subject) {
            missing.push_back(std::string(name) + ": not measured (" + why + ")");
            return;
        }
        // The pointer is taken before the move, which leaves `subject` null.
        subjects.push_back(subject.get());
        owned.push_back(std::move(subject));
        idle.push_back(measureIdle);
        roles.push_back(role);
    };
    if (settings.remote) {
        // Ours on both kinds of remote port against a plain TCP client of ser2net's raw
        // accepter; plain poll/read/write on the pseudo-terminal itself shows what ser2net
        // costs.
        const auto remote = [&](std::unique_ptr<skbench::Subject> inner,
                                skbench::RemoteAccepter accepter) {
            return skbench::MakeRemoteSubject(
                std::move(inner), {.accepter = accepter, .charDelay = settings.charDelay});
        };
        const char* noSer2net = "ser2net is not installed";
        // Only this one of our remote runs has its idle CPU measured.
        add(Role::ours, remote(skbench::MakeCommSubject({}), skbench::RemoteAccepter::rfc2217),
            true, "ours rfc2217://", noSer2net);
        add(Role::ours,
            remote(skbench::MakeCommSubject({.queueBytes = 65536}),
                   skbench::RemoteAccepter::rfc2217),
            false, "ours rfc2217:// (64 KiB queues)", noSer2net);
        add(Role::ours, remote(skbench::MakeCommSubject({}), skbench::RemoteAccepter::raw), false,
            "ours socket://", noSer2net);
        add(Role::plain, remote(skbench::MakePlainTcpSubject(), skbench::RemoteAccepter::raw),
            false, "plain TCP client", noSer2net);
        // Added as `other`, not `plain`: it bypasses ser2net, so its ratios are printed without
        // the targets meant for a client of the same server.
        add(Role::other, skbench::MakePlainSubject(), false, "", "");
    } else {
        add(Role::ours, skbench::MakeCommSubject({}), true, "", "");
        add(Role::ours, skbench::MakeCommSubject({.client = true}), false, "", "");
        add(Role::ours, skbench::MakeCommSubject({.queueBytes = 65536}), false, "", "");
        if (settings.waitingWrites)
            add(Role::ours, skbench::MakeCommSubject({.waitingWrites = true}), false, "", "");
        add(Role::diagnostic, skbench::MakeCommSubject({.loopback = true}), false, "", "");
        add(Role::plain, skbench::MakePlainSubject(), false, "", "");
        add(Role::qt, skbench::MakeQtSubject(argc, argv), true, "Qt QSerialPort",
            "built without Qt6 SerialPort");
        add(Role::other, skbench::MakeLibSerialPortSubject(), false, "libserialport",
            "built without libserialport");
    }

    // Results are matched to roles by index, so they must come back one for each subject, in the
    // order of `subjects`, failed ones included.
    std::vector<Result> measured = skbench::MeasureAll(subjects, idle, settings);
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < measured.size(); ++i)
        entries.push_back({roles[i], std::move(measured[i])});

    // Done before the first row is printed, since the headings and all rows share the width.
    for (const Entry& e : entries)
        nameWidth = std::max(nameWidth, static_cast<int>(e.result.name.size()));
    // Each heading spans a pair of columns: 9 + 1 + 9 = 19 characters, with three spaces between
    // pairs as in the rows.
    std::printf("%-*s %19s   %19s   %19s\n", nameWidth, "", "round trip (us)", "receive (MB/s)",
                "send (MB/s)");
    std::printf("%-*s %9s %9s   %9s %9s   %9s %9s\n", nameWidth, "subject", "median", "p90",
                "median", "p10", "median", "p10");
    for (const Entry& e : entries)
        PrintRow(e.result);
    for (const std::string& m : missing)
        std::printf("%s\n", m.c_str());

    std::printf("\n");
    for (const Entry& e : entries) {
        if (!e.result.note.empty())
            std::printf("%s: %s\n", e.result.name.c_str(), e.result.note.c_str());
    }
    std::printf(
        "p90 of a round trip: 90%% of round trips took at most this long; p10 of a "
        "throughput: 90%% of runs reached at least this.\n\n");

    // `anyOurs` is updated before the `continue`, so a run of ours without an idle figure still
    // counts. A measured 0 ms is printed; only negative values are skipped.
    bool anyOurs = false;
    for (const Entry& e : entries) {
        anyOurs = anyOurs || e.role == Role::ours;
        if (e.result.idleCpuMsPerS < 0)
            continue;
        std::printf("idle open port for %.0f s, %s: %.3f ms of CPU per second",
                    settings.idleSeconds, e.result.name.c_str(), e.result.idleCpuMsPerS);
        if (e.role == Role::ours)
            std::printf(" (target < 1 ms/s: %s)", Verdict(e.result.idleCpuMsPerS < 1));
        std::printf("\n");
    }
    // Happens with --remote when ser2net is not installed: all of ours are then in `missing`, and
    // only the plain loop on the pseudo-terminal was measured.
    if (!anyOurs) {
        std::printf("\nno ratios: ours was not measured\n");
        return 0;
    }

    int status = 0;
    for (const Entry& ours : entries) {
        if (ours.role != Role::ours)
            continue;
        // A failed run of ours has no usable medians, so it gets no ratios, but the remaining runs
        // of ours are still compared. Failures of other subjects and of the diagnostic run do not
        // change the status.
        if (!ours.result.failure.empty()) {
            status = 1;
            continue;
        }
        std::printf(
            "\nratios of %s to each (medians; round trip above 1: ours takes longer; "
            "throughput above 1: ours moves more):\n",
            ours.result.name.c_str());
        for (const Entry& e : entries) {
            switch (e.role) {
                case Role::ours:
                case Role::diagnostic:
                    break;
                case Role::plain:
                    // A remote port is held to a plain client of the same server more tightly:
                    // both pay for the server and the network alike.
                    if (settings.remote) {
                        PrintRatios(ours.result, e.result, 1.2, 0.9);
                    } else {
                        // A round trip of 36 us against 20 us for plain is 1.8x: within the 2.0
                        // allowed here, but beyond the 1.2 of a remote port.
                        PrintRatios(ours.result, e.result, 2.0, 0.5);
                    }
                    break;
                case Role::qt:
                    // Against Qt ours must be at least level: no slower in the round trip and no
                    // lower in either throughput.
                    PrintRatios(ours.result, e.result, 1.0, 1.0);
                    break;
                case Role::other:
                    // Zeros switch the targets off, so these ratios are for information only.
                    PrintRatios(ours.result, e.result, 0, 0);
                    break;
            }
        }
    }
    return status;
}
