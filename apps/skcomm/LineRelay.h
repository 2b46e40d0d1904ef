// A simulated serial line between two new pseudo-terminal pairs: programs open the two slave
// devices as their serial ports, and the relay carries the bytes between the master sides
// through one line model per direction (pacing, latency, bit errors, dropped bytes).
//
// Back-pressure: a side is read only as fast as the line takes its bytes, and the line takes no
// more while what it holds cannot be written to the other side, so a program that does not
// read holds up its peer's writes (the kernel's pseudo-terminal buffers fill, then the writer
// blocks). Bytes for a side that no program has open are lost, as on a cable.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/LineModel.h"
#include "platform/UniqueFd.h"

namespace skapp {

class LineRelay {
  public:
    // Opens the two pseudo-terminal pairs; raises std::runtime_error naming a failing call.
    // The direction from B to A uses seed + 1. `log`, when given, receives a trace of the
    // bytes the line takes and the errors it injects.
    LineRelay(const skos::LineModelOptions& options, std::FILE* log);

    const std::string& PathA() const { return a_.path; }
    const std::string& PathB() const { return b_.path; }

    // Relays until `stopFd` is readable.
    void Run(int stopFd);

    const skos::LineCounters& AToB() const { return aToB_.line.Counters(); }
    const skos::LineCounters& BToA() const { return bToA_.line.Counters(); }
    // Bytes that arrived for a side that no program had open.
    unsigned long long LostToClosedSides() const { return aToB_.lost + bToA_.lost; }

  private:
    struct Side {
        skos::UniqueFd master;
        std::string path;
        bool hungUp = false;  // no program has the slave open
    };
    struct Direction {
        Direction(Side& f, Side& t, const skos::LineModelOptions& o, const char* n)
            : from(f), to(t), line(o), name(n) {}
        Side& from;
        Side& to;
        skos::LineModel line;
        const char* name;
        bool writeBlocked = false;  // the last write found the other side full
        unsigned long long lost = 0;
    };

    static void OpenSide(Side& side);
    static skos::LineModelOptions ReverseOptions(skos::LineModelOptions options);
    void Pump(Direction& d, skos::LineModel::Clock::time_point now, bool readable);
    void Deliver(Direction& d, skos::LineModel::Clock::time_point now);
    void Trace(const Direction& d, skos::LineModel::Clock::time_point now,
               const unsigned char* bytes, std::size_t count,
               const std::vector<skos::LineError>& errors);

    Side a_;
    Side b_;
    Direction aToB_;
    Direction bToA_;
    std::FILE* log_;
    skos::LineModel::Clock::time_point start_;
    std::vector<unsigned char> buffer_;
    std::vector<skos::LineError> errors_;
};

}  // namespace skapp
