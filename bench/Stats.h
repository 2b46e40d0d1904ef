// Timing and order statistics of the benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace skbench {

using Clock = std::chrono::steady_clock;

inline double MicrosecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// The value below which `fraction` (0..1) of the samples lie, by linear interpolation between
// the nearest ranks; 0 for no samples.
double Percentile(std::vector<double> samples, double fraction);

struct Summary {
    double median = 0;
    double p10 = 0;
    double p90 = 0;
    std::size_t count = 0;
};

Summary Summarise(const std::vector<double>& samples);

// Process CPU time (user + system, all threads) in microseconds.
double ProcessCpuMicroseconds();

}  // namespace skbench
