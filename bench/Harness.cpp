#include <stdexcept>
#include <string>

#include "Subject.h"
#include "support/Pty.h"

namespace skbench {

namespace {

double MegabytesPerSecond(std::uint64_t bytes, Clock::time_point from, Clock::time_point to) {
    return static_cast<double>(bytes) / MicrosecondsBetween(from, to);  // bytes/µs = MB/s
}

}  // namespace

Result Measure(Subject& subject, const Settings& settings, bool measureIdle) {
    Result result;
    result.name = subject.Name();
    result.note = subject.Note();
    try {
        sktest::PtyPair pty;
        // The peer is forked before the subject opens the slave, so it holds no slave handle.
        Peer peer(pty.MasterFd());
        subject.Open(pty.SlavePath());
        try {
            peer.Echo();
            std::vector<double> warmup;
            subject.RoundTrips(settings.warmup, settings, warmup);
            subject.RoundTrips(settings.roundTrips, settings, result.roundTripUs);

            peer.Idle();
            for (int run = 0; run < settings.bulkRuns; ++run) {
                const Clock::time_point start = Clock::now();
                peer.Source(settings.bulkBytes);
                subject.Receive(settings.bulkBytes, settings);
                result.receiveMBps.push_back(
                    MegabytesPerSecond(settings.bulkBytes, start, Clock::now()));
            }
            for (int run = 0; run < settings.bulkRuns; ++run) {
                peer.Sink(settings.bulkBytes);
                const Clock::time_point start = Clock::now();
                subject.Send(settings.bulkBytes, peer, settings);
                result.sendMBps.push_back(
                    MegabytesPerSecond(settings.bulkBytes, start, Clock::now()));
            }
            peer.Idle();
            if (measureIdle) {
                const double before = ProcessCpuMicroseconds();
                if (subject.Idle(settings.idleSeconds)) {
                    const double used = ProcessCpuMicroseconds() - before;
                    result.idleCpuMsPerS = used / 1000.0 / settings.idleSeconds;
                }
            }
        } catch (...) {
            subject.Close();
            throw;
        }
        subject.Close();
    } catch (const std::exception& e) {
        result.failure = e.what();
    }
    return result;
}

}  // namespace skbench
