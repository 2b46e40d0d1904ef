#include <memory>
#include <stdexcept>
#include <string>

#include "Subject.h"
#include "support/Pty.h"

namespace skbench {

namespace {

double MegabytesPerSecond(std::uint64_t bytes, Clock::time_point from, Clock::time_point to) {
    return static_cast<double>(bytes) / MicrosecondsBetween(from, to);  // bytes/µs = MB/s
}

// One subject with its pseudo-terminal pair and its peer, open while it takes part.
struct Station {
    Subject* subject = nullptr;
    Result* result = nullptr;
    std::unique_ptr<sktest::PtyPair> pty;
    std::unique_ptr<Peer> peer;
    bool open = false;

    // Opens a fresh pair, forks its peer (before the subject opens the slave, so that the peer
    // holds no slave handle) and opens the subject.
    bool Start() {
        return Guard("open", [&] {
            pty = std::make_unique<sktest::PtyPair>();
            peer = std::make_unique<Peer>(pty->MasterFd());
            subject->Open(pty->SlavePath());
            open = true;
        });
    }

    void Stop() {
        if (open) {
            open = false;
            Guard("close", [&] { subject->Close(); });
        }
        peer.reset();
        pty.reset();
    }

    // Runs one step; a failure is recorded (the first one only) and takes the subject out.
    template <typename F>
    bool Guard(const char* phase, F step) {
        try {
            step();
            return true;
        } catch (const std::exception& e) {
            if (result->failure.empty())
                result->failure = std::string(phase) + ": " + e.what();
        }
        Stop();
        return false;
    }
};

}  // namespace

std::vector<Result> MeasureAll(const std::vector<Subject*>& subjects,
                               const std::vector<bool>& measureIdle, const Settings& settings) {
    std::vector<Result> results(subjects.size());
    std::vector<Station> stations(subjects.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        results[i].name = subjects[i]->Name();
        results[i].note = subjects[i]->Note();
        stations[i].subject = subjects[i];
        stations[i].result = &results[i];
    }
    // Each turn visits every open station once, starting one further along than the last.
    std::size_t first = 0;
    const auto turn = [&](const auto& step) {
        for (std::size_t k = 0; k < stations.size(); ++k) {
            Station& s = stations[(first + k) % stations.size()];
            if (s.open)
                step(s);
        }
        ++first;
    };

    for (Station& s : stations)
        s.Start();
    turn([&](Station& s) {
        s.Guard("round trips", [&] {
            s.peer->Echo();
            std::vector<double> warmup;
            s.subject->RoundTrips(settings.warmup, settings, warmup);
        });
    });
    for (int block = 0; block < settings.blocks; ++block) {
        const int count = settings.roundTrips / settings.blocks +
                          (block < settings.roundTrips % settings.blocks ? 1 : 0);
        turn([&](Station& s) {
            s.Guard("round trips", [&] {
                s.peer->Echo();
                s.subject->RoundTrips(count, settings, s.result->roundTripUs);
                s.peer->Idle();
            });
        });
    }
    for (int run = 0; run < settings.bulkRuns; ++run) {
        turn([&](Station& s) {
            if (!s.subject->MovesBulk())
                return;
            s.Guard("receiving", [&] {
                const Clock::time_point start = Clock::now();
                s.peer->Source(settings.bulkBytes);
                s.subject->Receive(settings.bulkBytes, settings);
                s.result->receiveMBps.push_back(
                    MegabytesPerSecond(settings.bulkBytes, start, Clock::now()));
            });
        });
    }
    for (int run = 0; run < settings.bulkRuns; ++run) {
        turn([&](Station& s) {
            if (!s.subject->MovesBulk())
                return;
            s.Guard("sending", [&] {
                s.peer->Sink(settings.bulkBytes);
                const Clock::time_point start = Clock::now();
                s.subject->Send(settings.bulkBytes, *s.peer, settings);
                s.result->sendMBps.push_back(
                    MegabytesPerSecond(settings.bulkBytes, start, Clock::now()));
            });
        });
    }
    for (Station& s : stations)
        s.Stop();

    // Alone, so that the process's CPU time is this one port's.
    for (std::size_t i = 0; i < stations.size(); ++i) {
        Station& s = stations[i];
        if (!measureIdle[i] || !results[i].failure.empty() || !s.Start())
            continue;
        s.Guard("idle", [&] {
            s.subject->Idle(0.2);  // lets the threads an open starts reach their first wait
            const double before = ProcessCpuMicroseconds();
            if (s.subject->Idle(settings.idleSeconds))
                results[i].idleCpuMsPerS =
                    (ProcessCpuMicroseconds() - before) / 1000.0 / settings.idleSeconds;
        });
        s.Stop();
    }
    return results;
}

}  // namespace skbench
